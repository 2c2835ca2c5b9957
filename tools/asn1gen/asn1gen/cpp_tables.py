"""Writes `<Module>Table.h` and `<Module>Table.cpp`: information-object classes,
the objects, and the object sets with their fixed member order.

Every object is a class of its own derived from its information-object
class; its seven operations follow from its variant (a generated type, the
NULL type shape, or no type at all), so nothing here is written per object
by hand.
"""

from typing import Dict, List

from . import model as M
from .cpp_emitter import BANNER, guard_name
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


class TableEmitter:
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
        return [f'#include "{self.m.name}.h"'] + [f'#include "{m}Table.h"' for m in sorted(modules - {self.m.name})]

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
        return "\n".join(out)

    def source_file(self) -> str:
        out = [BANNER.format(source=self.source), f'#include "{self.m.name}Table.h"']
        # The codecs of value types of other modules (a module of the same
        # import circle only forward-declares them).
        type_modules = sorted({o.type.base.module for o in self.m.objects
                               if o.type is not None and o.type.base.module not in (None, self.m.name)})
        out += [f'#include "{m}.h"' for m in type_modules]
        out += ["", "namespace asn1data {", ""]
        for c in self.m.classes:
            out += self.class_definitions(c)
        for o in self.m.objects:
            out += self.object_definitions(o)
        for s in self.m.sets:
            out += self.set_definitions(s)
        out += ["}  // namespace asn1data", ""]
        return "\n".join(out)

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
        c = o.info_class
        out = [f"class {o.name} : public {c.name} {{", " public:", f"  {o.name}();"]
        if o.variant != "none":
            for op in OPERATIONS:
                if op is None:
                    continue
                result, name, params, _ = op
                out.append(f"  {result} {name.format(f=c.field)}({params}) override;")
        return out + ["};"]

    def object_definitions(self, o: M.InfoObject) -> List[str]:
        c = o.info_class
        f = c.field
        bit = c.presence_bits.get(c.field)
        presence = f"  presence = {1 << bit};" if c.optional and o.variant != "none" else None
        out = [f"{o.name}::{o.name}()", "{"] + ([presence] if presence else []) + [f"  id = {o.oid};", "}", ""]
        if o.variant == "none":
            return out
        variants = {"null": self.null_bodies, "text": self.text_bodies, "generated": self.generated_bodies,
                    "bare_null": self.bare_null_bodies}
        bodies = variants[o.variant](o)
        for op in OPERATIONS:
            if op is None:
                continue
            result, name, params, _ = op
            out += [f"{result} {o.name}::{name.format(f=f)}({params})", "{"] + bodies[name] + ["}", ""]
        return out

    def generated_bodies(self, o: M.InfoObject) -> Dict[str, List[str]]:
        t = o.type
        V, C = t.value_type, f"ASN1C_{t.name}"
        free = [f"  if (object.decoded != nullptr) asn1Free_{t.name}(pctxt, static_cast<{V}*>(object.decoded));"] \
            if t.has_free else ["  (void)pctxt;"]
        return {
            "constructASN1T{f}": [f"  return asn1HeapNew<{V}>(pctxt);"],
            "constructASN1C{f}": [
                f"  void* block = rtMemHeapAllocZ(msgBuf.getCtxtPtr(), sizeof({C}));",
                "  if (block == nullptr) return nullptr;",
                f"  return new (block) {C}(msgBuf, *static_cast<{V}*>(pvalue));"],
            "destructASN1C{f}": ["  // The memory stays in the heap it came from.",
                                 "  if (control != nullptr) control->~ASN1CType();"],
            "encodeBER{f}": [
                "  // Without a typed value the held octets are written unchanged.",
                "  if (object.decoded == nullptr) return xe_OpenType(pctxt, object.encoded.data, object.encoded.numocts);",
                f"  return asn1E_{t.name}(pctxt, static_cast<{V}*>(object.decoded), ASN1Explicit);"],
            "decodeBER{f}": [
                f"  auto* value = asn1HeapNew<{V}>(pctxt);",
                "  object.decoded = value;",
                "  if (value == nullptr) return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);",
                f"  return asn1D_{t.name}(pctxt, value, ASN1Explicit, 0);"],
            "copy{f}": [
                "  destination.decoded = nullptr;",
                "  if (source.decoded == nullptr) return;",
                f"  auto* copy = asn1HeapNew<{V}>(pctxt);",
                "  if (copy == nullptr) return asn1CopyExhausted(pctxt);",
                f"  asn1Copy_{t.name}(pctxt, static_cast<{V}*>(source.decoded), copy);",
                "  destination.decoded = copy;"],
            "free{f}": free + ["  object.decoded = nullptr;"],
        }

    def null_bodies(self, o: M.InfoObject) -> Dict[str, List[str]]:
        t = o.type
        return {
            "constructASN1T{f}": ["  (void)pctxt;", "  return nullptr;"],
            "constructASN1C{f}": [
                "  (void)pvalue;  // a NULL has no value",
                f"  void* block = rtMemHeapAllocZ(msgBuf.getCtxtPtr(), sizeof(ASN1C_{t.name}));",
                "  if (block == nullptr) return nullptr;",
                f"  return new (block) ASN1C_{t.name}(msgBuf);"],
            "destructASN1C{f}": ["  if (control != nullptr) control->~ASN1CType();"],
            "encodeBER{f}": ["  (void)object;  // a NULL is written whatever is held",
                             f"  return {function_name(t, 'asn1E')}(pctxt, nullptr, ASN1Explicit);"],
            "decodeBER{f}": ["  object.decoded = nullptr;",
                             f"  return {function_name(t, 'asn1D')}(pctxt, nullptr, ASN1Explicit, 0);"],
            "copy{f}": ["  (void)pctxt;", "  (void)source;", "  destination.decoded = nullptr;"],
            "free{f}": ["  (void)pctxt;", "  object.decoded = nullptr;"],
        }

    def bare_null_bodies(self, o: M.InfoObject) -> Dict[str, List[str]]:
        """The built-in NULL with no generated type: no value and no control class."""
        return {
            "constructASN1T{f}": ["  (void)pctxt;", "  return nullptr;"],
            "constructASN1C{f}": ["  (void)msgBuf;", "  (void)pvalue;  // a NULL has no value and no control class",
                                  "  return nullptr;"],
            "destructASN1C{f}": ["  (void)control;"],
            "encodeBER{f}": ["  (void)object;  // a NULL is written whatever is held",
                             "  int len = xe_null(pctxt, ASN1Explicit);",
                             "  return len < 0 ? rtErrSetData(pctxt, len) : len;"],
            "decodeBER{f}": ["  object.decoded = nullptr;", "  int stat = xd_null(pctxt, ASN1Explicit, 0);",
                             "  return stat != 0 ? rtErrSetData(pctxt, stat) : 0;"],
            "copy{f}": ["  (void)pctxt;", "  (void)source;", "  destination.decoded = nullptr;"],
            "free{f}": ["  (void)pctxt;", "  object.decoded = nullptr;"],
        }

    def text_bodies(self, o: M.InfoObject) -> Dict[str, List[str]]:
        """A built-in string with no generated type: the value is a cell holding a text."""
        tag = CHAR_STRING_IDS[o.type.string_kind]
        return {
            "constructASN1T{f}": ["  return asn1HeapNew<const char*>(pctxt);"],
            "constructASN1C{f}": ["  (void)msgBuf;", "  (void)pvalue;  // a bare text has no control class",
                                  "  return nullptr;"],
            "destructASN1C{f}": ["  (void)control;"],
            "encodeBER{f}": [
                "  // Without a typed value the held octets are written unchanged.",
                "  if (object.decoded == nullptr) return xe_OpenType(pctxt, object.encoded.data, object.encoded.numocts);",
                f"  return xe_charstr(pctxt, *static_cast<const char**>(object.decoded), ASN1Explicit, {tag});"],
            "decodeBER{f}": [
                "  auto* text = asn1HeapNew<const char*>(pctxt);",
                "  object.decoded = text;",
                "  if (text == nullptr) return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);",
                f"  return xd_charstr(pctxt, text, ASN1Explicit, {tag}, 0);"],
            "copy{f}": [
                "  destination.decoded = nullptr;",
                "  if (source.decoded == nullptr) return;",
                "  auto* copy = asn1HeapNew<const char*>(pctxt);",
                "  if (copy == nullptr) return asn1CopyExhausted(pctxt);",
                "  rtCopyCharStr(pctxt, *static_cast<const char**>(source.decoded), copy);",
                "  destination.decoded = copy;"],
            "free{f}": [
                "  if (object.decoded != nullptr) {",
                "    const char*& text = *static_cast<const char**>(object.decoded);",
                "    // A text set by hand may lie outside the heap.",
                "    if (text != nullptr && rtMemHeapCheckPtr(pctxt, text)) rtMemHeapFreePtr(pctxt, text);",
                "    text = nullptr;",
                "  }",
                "  object.decoded = nullptr;"],
        }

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
    return "\n".join(out)


def emit_tables(model: M.ModuleModel, source_name: str) -> Dict[str, str]:
    return TableEmitter(model, source_name).files()
