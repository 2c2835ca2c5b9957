"""What the writers of one module's files share: the names and signatures of
a type's functions, its control base, the files' include lines, and the
look-up of a holder's information object.
"""

from typing import Dict, List

from . import model as M
from .code_writer import BANNER, LINE_LIMIT, file_text
from .cpp_values import function_name, plain_list_function

TIME_BASES = {"GeneralizedTime": "ASN1CGeneralizedTime", "UTCTime": "ASN1CUTCTime"}


class ModuleWriter:
    # Result type and parameters (after the context) of each bare-list function.
    PLAIN_FORMS = {
        "asn1E": ("int", (("ASN1TSeqOfList*", "pvalue"), ("ASN1TagType", "tagging"))),
        "asn1D": ("int", (("ASN1TSeqOfList*", "pvalue"), ("ASN1TagType", "tagging"), ("int", "length"))),
        "asn1Copy": ("void", (("ASN1TSeqOfList*", "pSrcValue"), ("ASN1TSeqOfList*", "pDstValue"))),
        "asn1Free": ("void", (("ASN1TSeqOfList*", "pvalue"),)),
    }

    def __init__(self, model: M.ModuleModel, source_name: str):
        self.m = model
        self.source = source_name
        self.P = model.presence_member
        self.S = model.selector_member

    def peer_includes(self) -> List[str]:
        return [f'#include "{imp}.h"' for imp in self.declared_imports()]

    def inline_structs(self, imp: str):
        """Value structures of module imp that this module's structures embed."""
        for t in self.m.types:
            if t.kind == M.ALIAS and t.alias_of.module == imp:
                yield t.alias_of.base.name
            for c in t.components:
                if not (c.by_pointer or c.plain_list) and c.type.module == imp and c.type.base.has_struct:
                    yield c.type.base.name

    def declared_imports(self) -> Dict[str, List[str]]:
        """Modules of the same import circle whose types this header only points to.

        Their headers include this one, so this one forward-declares what it
        names of them; the sources include them in full.
        """
        declared = {}
        for imp in self.m.peer_imports:
            if any(True for _ in self.inline_structs(imp)):
                continue
            names = []
            for t in self.m.types:
                used = [c.type for c in t.components] + ([t.element] if t.element is not None else [])
                for u in used:
                    if u.module == imp and u.base.has_struct and f"ASN1T_{u.base.name}" not in names:
                        names.append(f"ASN1T_{u.base.name}")
            declared[imp] = names
        return declared

    def source_file(self, body: List[str]) -> str:
        """A source file of the module: its header, the headers of modules of its
        import circle that the header only declares, the tables its holders use,
        then the body."""
        tables = sorted({t.holder.set.module for t in self.m.types if t.holder})
        out = [BANNER.format(source=self.source), f'#include "{self.m.name}.h"'] + self.peer_includes()
        out += [f'#include "{m}Table.h"' for m in tables]
        return file_text(out + ["", "namespace asn1data {", ""] + body + ["}  // namespace asn1data", ""])

    @classmethod
    def plain_form_signature(cls, t: M.GenType, prefix: str) -> str:
        result, params = cls.PLAIN_FORMS[prefix]
        listed = ", ".join(f"{kind} {name}" for kind, name in params)
        return f"{result} {plain_list_function(t, prefix)}(ASN1CTXT* pctxt, {listed})"

    def plain_form_pair(self, t: M.GenType, prefix: str, sig: str, body: List[str]) -> List[str]:
        """The bare-list function holding the body, then the typed one forwarding to it."""
        result, params = self.PLAIN_FORMS[prefix]
        call = f"{plain_list_function(t, prefix)}(pctxt, {', '.join(name for _, name in params)});"
        return [self.plain_form_signature(t, prefix), "{"] + body + ["}", "", sig, "{",
                f"  {'return ' if result == 'int' else ''}{call}", "}"]

    def control_base(self, t: M.GenType) -> str:
        if t.kind == M.ALIAS:
            return f"ASN1C_{t.alias_of.name}"
        if t.kind in (M.BITS_FIXED, M.BITS_DYN):
            return "ASN1CBitStr"
        if t.kind == M.LIST and not t.array:
            return "ASN1CSeqOfList"
        if t.kind == M.CHARSTR and t.string_kind in TIME_BASES:
            return TIME_BASES[t.string_kind]
        return "ASN1CType"

    # -- encoders ----------------------------------------------------------

    def encoder_signature(self, t: M.GenType) -> str:
        return f"int {function_name(t, 'asn1E')}(ASN1CTXT* pctxt, {t.value_type}* pvalue, ASN1TagType tagging)"

    def decoder_signature(self, t: M.GenType) -> str:
        return (f"int {function_name(t, 'asn1D')}(ASN1CTXT* pctxt, {t.value_type}* pvalue, "
                "ASN1TagType tagging, int length)")

    def untagged_name(self, t: M.GenType, direction: str) -> str:
        if t.kind == M.ALIAS:
            return f"asn1{direction}_{t.alias_of.name}"
        return f"{'encode' if direction == 'E' else 'decode'}Untagged_{t.name}"

    def presence_condition(self, c: M.GenComponent) -> str:
        if c.bit is not None:
            return f"pvalue->{self.P}.{c.presence_name}"
        if c.default_text is not None:
            return f"rtBigIntStrCompare(pctxt, pvalue->{c.name}, \"{c.default_text}\") != 0"
        if c.default_without_bit:
            return f"pvalue->{c.name} != {c.default_value}"
        return ""

    @staticmethod
    def default_literal(c: M.GenComponent) -> str:
        return f'"{c.default_text}"' if c.default_text is not None else str(c.default_value)

    # -- table constraints ---------------------------------------------------

    def holder_lookup(self, t: M.GenType, context: str) -> List[str]:
        """The line that finds the object for the holder's identifier."""
        return [f"  auto* object = {self.object_found(t, 'pvalue', context)};"]

    def holder_presence(self, t: M.GenType, indent: str = "  ") -> List[str]:
        v = t.holder.value_component
        if v.bit is None:
            return []
        return [f"{indent}if (!pvalue->{self.P}.{v.presence_name}) return 0;"]

    def typed_step(self, t: M.GenType, step: str) -> str:
        """The object class's operation a run-time holder step calls."""
        c = t.holder.set.info_class
        return f"&{c.name}::{step}{c.field}"

    @staticmethod
    def object_found(t: M.GenType, owner: str, context: str) -> str:
        """The object for the holder's identifier, as an expression."""
        h = t.holder
        return f"{h.set.name}::instance({context})->lookupObject({owner}->{h.id_component.name})"

    def typed_value_call(self, t: M.GenType, operation: str, owner: str, args: str, indent: str,
                         many: bool = False) -> List[str]:
        """The run-time's Free or Copy of a holder's typed value (many: of its
        list of values) through the object the identifier of owner selects."""
        object_ = self.object_found(t, owner, "nullptr")
        values = "TypedValues" if many else "TypedValue"
        return [f"{indent}asn1{operation}{values}(pctxt, {object_}, {args}, {self.typed_step(t, operation.lower())});"]

    @staticmethod
    def open_type_cleared(member: str) -> List[str]:
        """A wrapped holder's open type let go of the octets it shares and of its typed value."""
        return [f"  {member}.encoded.numocts = 0;", f"  {member}.encoded.data = nullptr;",
                f"  {member}.decoded = nullptr;"]

    @staticmethod
    def guarded(condition: str, body: List[str]) -> List[str]:
        """body under `if (condition)` at two spaces: one line for one short statement."""
        if len(body) == 1:
            line = f"  if ({condition}) {body[0].strip()}"
            if len(line) <= LINE_LIMIT:
                return [line]
        return [f"  if ({condition}) {{"] + body + ["  }"]

    @staticmethod
    def call_with_lambda(indent: str, head: str, lambda_head: str, body: str, tail: str = ");") -> List[str]:
        """A call whose last argument is a lambda: on one line when it fits,
        else with the lambda's body on lines of its own."""
        one = f"{indent}{head}{lambda_head} {{ {body} }}{tail}"
        if len(one) <= LINE_LIMIT:
            return [one]
        return [f"{indent}{head}{lambda_head} {{", f"{indent}  {body}", f"{indent}}}{tail}"]
