"""Writes `<Module>Table.h` and `<Module>Table.cpp`: information-object classes,
the objects, and the object sets with their fixed member order.

Every object is a class of its own derived from its information-object
class; its seven operations forward to the run-time's operations for its
variant (a generated type, the NULL type shape, a bare text or NULL, or no
type at all). The constructors of the sets are written per link unit
(emit_object_sets), with the members every module of the unit gives.
"""

from typing import Dict, List

from . import model as M
from .code_writer import BANNER, file_text, guard_name, inline_member
from .cpp_values import CHAR_STRING_IDS, function_name

OPERATIONS = [
    ("void*", "constructASN1T{f}", "ASN1CTXT* pctxt", "return nullptr;"),
    ("ASN1CType*", "constructASN1C{f}", "ASN1MessageBufferIF& msgBuf, void* pvalue", "return nullptr;"),
    ("void", "destructASN1C{f}", "ASN1CType* control", ""),
    None,  # the destructor takes its place in the slot order
    ("int", "encodeBER{f}", "ASN1CTXT* pctxt, Asn1TObject& object", "return 0;"),
    ("int", "decodeBER{f}", "ASN1CTXT* pctxt, Asn1TObject& object", "return 0;"),
    ("void", "copy{f}", "ASN1CTXT* pctxt, Asn1TObject& source, Asn1TObject& destination", ""),
    ("void", "free{f}", "ASN1CTXT* pctxt, Asn1TObject& object", ""),
]


def unused_parameters(params: str) -> str:
    names = [p.split()[-1].lstrip("*&") for p in params.split(", ")]
    return " ".join(f"(void){n};" for n in names)


class TableWriter:
    def __init__(self, model: M.ModuleModel, source_name: str):
        self.m = model
        self.source = source_name

    def files(self) -> Dict[str, str]:
        return {f"{self.m.name}Table.h": self.header(), f"{self.m.name}Table.cpp": self.source_file()}

    def includes(self) -> List[str]:
        """The header needs the classes its objects and sets derive from or
        point to. The members of the sets are created by the object-set file
        of the link unit, which includes every contributing module."""
        modules = {self.m.name}
        modules.update(o.info_class.module for o in self.m.objects)
        modules.update(s.info_class.module for s in self.m.sets)
        # The objects' operations need their types' functions (a module of the
        # same import circle only forward-declares them in its header).
        type_modules = sorted({o.type.base.module for o in self.m.objects
                               if o.type is not None and o.type.base.module not in (None, self.m.name)})
        return [f'#include "{self.m.name}.h"'] + [f'#include "{m}.h"' for m in type_modules] + \
            [f'#include "{m}Table.h"' for m in sorted(modules - {self.m.name})]

    def header(self) -> str:
        guard = guard_name(self.m.name + "Table")
        out = [BANNER.format(source=self.source), f"#ifndef {guard}", f"#define {guard}", ""]
        out += self.includes() + ["", "namespace asn1data {", ""]
        for c in self.m.classes:
            out += self.class_declaration(c) + [""]
        for o in self.m.objects:
            out += self.object_declaration(o) + [""]
        for s in self.m.sets:
            out += self.set_declaration(s) + [""]
        out += ["}  // namespace asn1data", "", f"#endif  // {guard}", ""]
        return file_text(out)

    def source_file(self) -> str:
        out = [BANNER.format(source=self.source), f'#include "{self.m.name}Table.h"']
        out += ["", "namespace asn1data {", ""]
        for c in self.m.classes:
            out += self.class_definitions(c)
        for o in self.m.objects:
            out += self.object_definitions(o)
        for s in self.m.sets:
            out += self.set_definitions(s)
        out += ["}  // namespace asn1data", ""]
        return file_text(out)

    # -- classes -----------------------------------------------------------

    def class_declaration(self, c: M.InfoClass) -> List[str]:
        kind = "concrete: operations do nothing by default" if c.optional else "abstract"
        out = [f"// Information-object class {c.name} ({kind}).", f"class {c.name} {{", " public:"]
        for op in OPERATIONS:
            if op is None:
                out.append(f"  virtual ~{c.name}();")
                continue
            result, name, params, _ = op
            tail = " = 0;" if not c.optional else ";"
            out.append(f"  virtual {result} {name.format(f=c.field)}({params}){tail}")
        out += ["", f"  {c.name}(const {c.name}&) = delete;", f"  {c.name}& operator=(const {c.name}&) = delete;", ""]
        if c.optional:
            bits = c.presence_bits
            if list(bits) == [c.field]:
                out.append("  uint8_t presence;  // bit 0: the object has a type")
            else:
                named = ", ".join(f"{bit} {name}" for name, bit in bits.items())
                out += [f"  // Presence bits: {named};", "  // an object sets only the bit of its type.",
                        "  uint8_t presence;"]
        for f in c.held_fields:
            out.append(f"  ASN1TObjId {f.name};  // no object defines it: left empty")
        out += ["  ASN1TObjId id;", "", " protected:", f"  {c.name}();", "};"]
        return out

    def class_definitions(self, c: M.InfoClass) -> List[str]:
        members = (["presence(0)"] if c.optional else []) + [f"{f.name}()" for f in c.held_fields] + ["id()"]
        init = ", ".join(members)
        out = [f"{c.name}::{c.name}() : {init} {{}}", "", f"{c.name}::~{c.name}() = default;", ""]
        if not c.optional:
            return out
        for op in OPERATIONS:
            if op is None:
                continue
            result, name, params, body = op
            out += [f"{result} {c.name}::{name.format(f=c.field)}({params})", "{",
                    f"  {unused_parameters(params)}"] + ([f"  {body}"] if body else []) + ["}", ""]
        return out

    # -- objects -----------------------------------------------------------

    def object_declaration(self, o: M.InfoObject) -> List[str]:
        """The object's class; its operations forward to the run-time's for its variant."""
        c = o.info_class
        out = [f"class {o.name} : public {c.name} {{", " public:", f"  {o.name}();"]
        if o.variant == "none":
            return out + ["};"]
        out += ["", f"  using Operations = {self.object_operations(o)};"]
        for op in OPERATIONS:
            if op is None:
                continue
            result, name, params, _ = op
            ret, static, args = self.FORWARDS[name]
            out += inline_member(f"{result} {name.format(f=c.field)}({params}) override",
                                 f"{ret}Operations::{static}({args});")
        return out + ["};"]

    # What each operation hands to the run-time's object operations.
    FORWARDS = {
        "constructASN1T{f}": ("return ", "construct", "pctxt"),
        "constructASN1C{f}": ("return ", "constructControl", "msgBuf, pvalue"),
        "destructASN1C{f}": ("", "destructControl", "control"),
        "encodeBER{f}": ("return ", "encode", "pctxt, object"),
        "decodeBER{f}": ("return ", "decode", "pctxt, object"),
        "copy{f}": ("", "copy", "pctxt, source, destination"),
        "free{f}": ("", "free", "pctxt, object"),
    }

    def object_operations(self, o: M.InfoObject) -> str:
        """The run-time's operations for the object's variant."""
        t = o.type
        if o.variant == "generated":
            V = t.value_type
            functions = [f"asn1E_{t.name}", f"asn1D_{t.name}", f"asn1Copy_{t.name}"]
            if t.has_free:
                functions.append(f"asn1Free_{t.name}")
            return f"Asn1TypedObject<{V}, ASN1C_{t.name}, {', '.join(functions)}>"
        if o.variant == "null":
            return f"Asn1NullObject<ASN1C_{t.name}, {function_name(t, 'asn1E')}, {function_name(t, 'asn1D')}>"
        if o.variant == "text":
            return f"Asn1TextObject<{CHAR_STRING_IDS[t.string_kind]}>"
        return "Asn1BareNullObject"

    def object_definitions(self, o: M.InfoObject) -> List[str]:
        c = o.info_class
        bit = c.presence_bits.get(c.field)
        presence = f"  presence = {1 << bit};" if c.optional and o.variant != "none" else None
        return [f"{o.name}::{o.name}()", "{"] + ([presence] if presence else []) + [f"  id = {o.oid};", "}", ""]

    # -- sets --------------------------------------------------------------

    def set_declaration(self, s: M.ObjectSet) -> List[str]:
        c = s.info_class.name
        capacity = max(s.size, 1)
        return [f"// Object set {s.name}: up to {s.size} members in their specified order, as many as the",
                "// modules of the link unit give (the unit's object-set file creates them).",
                f"class {s.name} {{", " public:", f"  explicit {s.name}(ASN1CTXT* pctxt);",
                f"  {s.name}(const {s.name}&) = delete;", f"  {s.name}& operator=(const {s.name}&) = delete;", "",
                "  // The process's one set, created on first use (also under concurrent first use).",
                f"  static {s.name}* instance(ASN1CTXT* pctxt);",
                "  // The first member whose identifier equals id (no prefix matching), or null.",
                f"  {c}* lookupObject(const ASN1TObjId& id) const;", "",
                f"  static {s.name}* mpInstance;", "", " private:",
                f"  {c}* mpObjects[{capacity}];", "  uint64_t mCount;",
                f"  ObjectSetIndex<{capacity}> mIndex;", "};"]

    def set_definitions(self, s: M.ObjectSet) -> List[str]:
        c = s.info_class.name
        out = [f"{s.name}* {s.name}::mpInstance = nullptr;", "",
                f"{s.name}* {s.name}::instance(ASN1CTXT* pctxt)", "{",
                "  (void)pctxt;",
                "  // A throwing constructor leaves no set behind, and the next call tries again.",
                f"  static {s.name}* const created = mpInstance = new {s.name}(nullptr);",
                "  return created;", "}", "",
                f"{c}* {s.name}::lookupObject(const ASN1TObjId& id) const", "{",
                "  for (size_t i = mIndex.first(id); i != mIndex.kEnd; i = mIndex.next(i)) {",
                "    if (mpObjects[i]->id == id) return mpObjects[i];", "  }",
                "  return nullptr;", "}", ""]
        return out


def set_constructor(s: M.ObjectSet, members: List[M.InfoObject]) -> List[str]:
    out = [f"{s.name}::{s.name}(ASN1CTXT* pctxt) : mpObjects(), mCount({len(members)})", "{",
           "  (void)pctxt;  // the members live outside every context heap"]
    out += [f"  mpObjects[{i}] = new {o.name}();" for i, o in enumerate(members)]
    out += ["  for (uint64_t i = 0; i < mCount; ++i) mIndex.add(i, mpObjects[i]->id);", "}", ""]
    return out


def emit_object_sets(models: List[M.ModuleModel], unit: str) -> str:
    """The constructors of every set of the link unit's modules, each with the
    members that the unit's modules give, in the set's specified order."""
    contributions = [c for m in models for c in m.contributions]
    sets = [s for m in models for s in m.sets]
    modules = sorted({m.name for m in models if m.has_table})
    out = [BANNER.format(source=f"the modules of {unit}")]
    out += [f'#include "{name}Table.h"' for name in modules]
    out += ["", "namespace asn1data {", ""]
    for s in sets:
        out += set_constructor(s, M.set_members(s, contributions))
    out += ["}  // namespace asn1data", ""]
    return file_text(out)


def emit_tables(model: M.ModuleModel, source_name: str) -> Dict[str, str]:
    return TableWriter(model, source_name).files()
