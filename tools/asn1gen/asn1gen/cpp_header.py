"""Writes `<Module>.h`: identifier constants, value structures, the
declarations of each type's functions, and the control classes, whose
members forward to the run-time (asn1rt/generated.h).
"""

from typing import List

from . import model as M
from .code_writer import BANNER, LINE_LIMIT, file_text, guard_name, inline_member
from .cpp_module import ModuleWriter
from .cpp_values import function_name


class HeaderWriter(ModuleWriter):
    def text(self) -> str:
        return self.header()

    def header(self) -> str:
        out = [BANNER.format(source=self.source),
               f"#ifndef {guard_name(self.m.name)}", f"#define {guard_name(self.m.name)}", "",
               '#include "asn1rt/generated.h"']
        declared = self.declared_imports()
        out += [f'#include "{imp}.h"' for imp in self.m.imports if imp not in declared]
        out += ["", "namespace asn1data {", ""]
        for imp, names in declared.items():
            out.append(f"// Of {imp}, which includes this header: held here by pointer only.")
            out += [f"struct {n};" for n in names] + [""]
        out += self.value_declarations()
        forward = [f"struct ASN1T_{t.name};" for t in self.m.types if t.has_struct]
        if forward:
            out += ["// Value structures, declared first for members held by pointer."] + forward + [""]
            out += ["// Their control classes, which the value structures are constructed from."]
            out += [f"class ASN1C_{t.name};" for t in self.m.types if t.has_struct] + [""]
        for t in self.declaration_order():
            out += self.type_declarations(t)
        out += ["}  // namespace asn1data", "", f"#endif  // {guard_name(self.m.name)}", ""]
        return file_text(out)

    # -- object identifier values ------------------------------------------

    def declaration_order(self) -> List[M.GenType]:
        """The module's types, an alias after the type it names: in a recursive
        group an alias can be met before that type is complete, and its
        control class derives from that type's."""
        done, waiting, order = set(), {}, []

        def emit(t: M.GenType):
            order.append(t)
            done.add(t.name)
            for alias in waiting.pop(t.name, []):
                emit(alias)

        for t in self.m.types:
            base = t.alias_of if t.kind == M.ALIAS else None
            if base is not None and base.module == self.m.name and base.name not in done:
                waiting.setdefault(base.name, []).append(t)
            else:
                emit(t)
        return order + [t for aliases in waiting.values() for t in aliases]

    def value_declarations(self) -> List[str]:
        out = []
        for v in self.m.values:
            const = "" if v.same_as else "const "
            out.append(f"extern {const}ASN1OBJID {M.cname(v.name)};")
        return out + [""] if out else out

    # -- declarations ------------------------------------------------------

    def type_declarations(self, t: M.GenType) -> List[str]:
        definition = t.definition or f"{t.asn_name} (inner type)"
        lines = (t.comment.splitlines() + [""] if t.comment else []) + definition.splitlines()
        out = [f"// {line.rstrip()}" if line.strip() else "//" for line in lines] + [""]
        if t.kind == M.ENUM:
            out += self.enum_names(t)
        if t.has_struct:
            out += self.value_struct(t) + [""]
        V = t.value_type
        out.append(f"{self.encoder_signature(t)};")
        out.append(f"{self.decoder_signature(t)};")
        out.append(f"void {function_name(t, 'asn1Copy')}(ASN1CTXT* pctxt, {V}* pSrcValue, {V}* pDstValue);")
        if t.has_free:
            out.append(f"void asn1Free_{t.name}(ASN1CTXT* pctxt, {V}* pvalue);")
        if t.holder:
            out.append(f"int asn1ETC_{t.name}(ASN1CTXT* pctxt, {V}* pvalue);")
            out.append(f"int asn1DTC_{t.name}(ASN1CTXT* pctxt, {V}* pvalue);")
        if t.plain_form:
            out += ["// The same functions for a list held in line as a bare list, without a",
                    "// context reference of its own; those above forward to them."]
            out += [f"{self.plain_form_signature(t, prefix)};" for prefix in ("asn1E", "asn1D", "asn1Copy", "asn1Free")]
        return out + [""] + self.control_class(t) + [""]


    def enum_names(self, t: M.GenType) -> List[str]:
        out = [f"struct {t.name} {{", "  enum Root : uint32_t {"]
        out += [f"    {M.cname(n.name)} = {n.value}," for n in t.enum_values]
        return out + ["  };", "};", ""]

    def value_struct(self, t: M.GenType) -> List[str]:
        k = t.kind
        name = f"ASN1T_{t.name}"
        if k == M.OCTETS_FIXED:
            return [f"struct {name} {{", "  uint32_t numocts;", f"  uint8_t data[{t.cap}];", "",
                    f"  {name}() : numocts(0) {{}}",
                    f"  explicit {name}(ASN1C_{t.name}& control);", "};"]
        if k == M.BITS_FIXED:
            out = [f"struct {name} {{"]
            out += [f"  static constexpr uint32_t {M.cname(b.name)} = {b.value};" for b in t.named_bits]
            out += ["  uint32_t numbits;", f"  uint8_t data[{(t.cap + 7) // 8}];", "",
                    f"  {name}() : numbits(0) {{}}",
                    f"  explicit {name}(ASN1C_{t.name}& control);", "};"]
            return out
        if k == M.SEQUENCE:
            return self.sequence_struct(t)
        if k == M.CHOICE:
            return self.choice_struct(t)
        if k == M.LIST and t.array:
            return self.array_struct(t)
        if k == M.LIST:
            out = [f"struct {name} : public ASN1TPDUSeqOfList {{",
                   f"  // Elements: {t.element.value_type}."]
            if t.keeps_received_order:
                if t.plain_form:
                    raise M.ModelError(f"{t.asn_name}: a list kept in received order cannot be a plain list")
                out += ["  // Set by the decoder: the elements are written back in the order received",
                        "  // (a signature may cover them); a list built here is written in DER order.",
                        "  uint8_t received = 0;"]
            if t.has_free:
                out += [f"  {name}() = default;"] + self.copies_and_destructor(name)
            return out + ["};"]
        raise M.ModelError(f"{t.asn_name}: no value structure for {k}")

    def array_struct(self, t: M.GenType) -> List[str]:
        name = f"ASN1T_{t.name}"
        E = t.element.value_type
        held = f"  {E} elem[{t.cap}];" if t.cap else f"  {E}* elem;  // n elements in the context heap"
        return [f"struct {name} : public ASN1TPDU {{", "  uint32_t n;", held, "",
                f"  {name}();", f"  explicit {name}(ASN1C_{t.name}& control);"] + \
            self.copies_and_destructor(name) + ["};"]

    def member_type(self, c: M.GenComponent) -> str:
        if c.plain_list:
            return "ASN1TSeqOfList"
        return f"{c.type.value_type}*" if c.by_pointer else c.type.value_type

    def sequence_struct(self, t: M.GenType) -> List[str]:
        name = f"ASN1T_{t.name}"
        out = [f"struct {name} : public ASN1TPDU {{"]
        bits = [c for c in t.components if c.bit is not None]
        if bits:
            out.append("  struct {")
            out += [f"    unsigned {c.presence_name} : 1;" for c in bits]
            out.append(f"  }} {self.P};")
        for c in t.components:
            if c.plain_list:
                out.append(f"  {self.member_type(c)} {c.name};  // {c.type.base.element.value_type} elements,"
                           f" coded as {c.type.base.name}")
            elif not c.type.holds_nothing:
                out.append(f"  {self.member_type(c)} {c.name};")
            if t.holder and t.holder.wrapped and c is t.holder.value_component:
                out.append(f"  Asn1TObject {t.holder.open_type_member};  // the same octets, with the typed value")
        if t.extensible:
            out.append("  ASN1TSeqOfList extensionElements;  // elements after the extension marker")
        out += ["", f"  {name}();", f"  explicit {name}(ASN1C_{t.name}& control);"]
        if t.has_free:
            out += self.copies_and_destructor(name)
        return out + ["};"]

    def choice_struct(self, t: M.GenType) -> List[str]:
        name = f"ASN1T_{t.name}"
        out = [f"struct {name} : public ASN1TPDU {{",
               f"  uint32_t {self.S};  // 1-based alternative, 0 when none is chosen", "  union {"]
        for c in t.components:
            if c.type.holds_nothing:
                continue
            held = f"{c.type.value_type}*" if c.by_pointer else c.type.value_type
            out.append(f"    {held} {c.name};  // {c.selector}")
        if all(c.type.holds_nothing for c in t.components):
            out.append("    uint8_t none;  // every alternative is a NULL")
        out += ["  } u;", "", f"  {name}();", f"  explicit {name}(ASN1C_{t.name}& control);"]
        if t.has_free:
            out += self.copies_and_destructor(name)
        return out + ["};"]

    @staticmethod
    def copies_and_destructor(name: str) -> List[str]:
        """A structure with heap parts: member-wise copies declared, its
        destructor (defined with the codecs) frees the parts."""
        return [f"  {name}(const {name}&) = default;", f"  {name}& operator=(const {name}&) = default;",
                f"  ~{name}();"]

    def control_class(self, t: M.GenType) -> List[str]:
        """The control class; every member forwards to the run-time."""
        V = t.value_type
        C = f"ASN1C_{t.name}"
        if t.holds_nothing:
            return self.null_control_class(t)
        base = self.control_base(t)
        shared, arguments = self.shared_control(t)
        if shared:
            out = [f"class {C} : public {shared}<{arguments}> {{", " public:", f"  using {shared}::{shared};", "};"]
            return out + self.value_from_control(t)
        # Only the time types write their class out: it builds on the run-time's time class.
        out = [f"class {C} : public {base} {{", " protected:", f"  {V}* msgData;  // the bound value, null when none",
               "", " public:", f"  explicit {C}({V}& data) : {base}(data), msgData(&data) {{}}",
               f"  {C}(ASN1MessageBufferIF& msgBuf, {V}& data) : {base}(msgBuf, data), msgData(&data) {{}}",
               # A copy shares the context and binds the time string of its base.
               f"  {C}({C}& original) : {base}(original), msgData(&getTimeStringPtr()) {{}}",
               f"  {C}& operator=(const {C}& original) {{", f"    {base}::operator=(original);", "    return *this;",
               "  }", ""]
        out += self.codec_members(t, "msgData")
        out += inline_member(f"{V}* getCopy({V}* pDstData = nullptr)",
                             f"return asn1GetCopy(*this, msgData, pDstData, asn1Copy_{t.name});")
        out += inline_member(f"{V}* newCopy()", f"return asn1NewCopy(*this, msgData, asn1Copy_{t.name});")
        return out + ["};"] + self.value_from_control(t)

    def shared_control(self, t: M.GenType):
        """The run-time class that holds every member of the type's control
        class and its template arguments, or ("", "") when the class writes
        its own (the time types)."""
        codecs = f"{function_name(t, 'asn1E')}, {function_name(t, 'asn1D')}"
        functions = f"{codecs}, asn1Copy_{t.name}"
        if t.kind == M.ALIAS:
            return "Asn1AliasControl", f"{self.control_base(t)}, {t.value_type}, {codecs}"
        if t.kind == M.BITS_DYN:
            return "Asn1DynBitsControl", functions
        if t.kind == M.BITS_FIXED:
            return "Asn1BitsControl", f"{t.value_type}, {t.cap}, {functions}"
        if t.kind == M.LIST:
            return ("Asn1ArrayControl" if t.array else "Asn1ListControl"), f"{t.value_type}, {functions}"
        if self.control_base(t) == "ASN1CType":
            return "Asn1Control", f"{t.value_type}, {functions}"
        return "", ""

    def value_from_control(self, t: M.GenType) -> List[str]:
        """ASN1T_T(ASN1C_T&): a copy of the control object's value, once the class is complete."""
        if not t.has_struct or t.kind == M.LIST and not t.array:
            return []
        head = f"inline ASN1T_{t.name}::ASN1T_{t.name}(ASN1C_{t.name}& control)"
        body = f": ASN1T_{t.name}() {{ control.getCopy(this); }}"
        return [""] + ([f"{head} {body}"] if len(head) + len(body) < LINE_LIMIT else [head, f"    {body}"])

    def codec_members(self, t: M.GenType, data: str) -> List[str]:
        bound = "" if data == "nullptr" else f"{data}, "
        return inline_member("int EncodeTo(ASN1MessageBufferIF& msgBuf) override",
                             f"return asn1EncodeTo(*this, msgBuf, {bound}{function_name(t, 'asn1E')});") + \
            inline_member("int DecodeFrom(ASN1MessageBufferIF& msgBuf) override",
                          f"return asn1DecodeFrom(*this, msgBuf, {bound}{function_name(t, 'asn1D')});")

    def null_control_class(self, t: M.GenType) -> List[str]:
        C = f"ASN1C_{t.name}"
        return ["// A NULL has no value: the class binds none.", f"class {C} : public ASN1CType {{",
                " public:", f"  {C}() : ASN1CType() {{}}",
                f"  explicit {C}(ASN1MessageBufferIF& msgBuf) : ASN1CType(msgBuf) {{}}",
                f"  {C}({C}& original) : ASN1CType(original) {{}}", ""] + self.codec_members(t, "nullptr") + ["};"]
