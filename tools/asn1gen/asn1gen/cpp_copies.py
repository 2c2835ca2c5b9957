"""Writes `<Module>Copy.cpp`: the deep copies `asn1Copy_`."""

from typing import List

from . import model as M
from .code_writer import forward
from .cpp_module import ModuleWriter
from .cpp_values import copy_lines, function_name


class CopyWriter(ModuleWriter):
    def text(self) -> str:
        return self.copy_source()

    def copy_source(self) -> str:
        body = []
        for t in self.m.types:
            body += self.copy_function(t) + [""]
        return self.source_file(body)

    # -- copies ------------------------------------------------------------

    def copy_function(self, t: M.GenType) -> List[str]:
        V = t.value_type
        if t.holds_nothing:
            return [f"void {function_name(t, 'asn1Copy')}(ASN1CTXT*, void*, void*)", "{",
                    "  // A NULL has nothing to copy.", "}"]
        sig = f"void asn1Copy_{t.name}(ASN1CTXT* pctxt, {V}* pSrcValue, {V}* pDstValue)"
        single = self.single_copy(t)
        if single:
            # The run-time call leaves a value copied onto itself alone.
            if "pctxt" not in single:
                sig = sig.replace("ASN1CTXT* pctxt", "ASN1CTXT*")
            return forward(sig, single)
        if t.plain_form:
            body = ["  if (pSrcValue == pDstValue) return;"] + self.list_copy(t)
            return self.plain_form_pair(t, "asn1Copy", sig, body)
        out = [sig, "{", "  if (pSrcValue == pDstValue) return;"]
        k = t.kind
        # Aliases and fixed strings were copied in a single statement above.
        if k == M.LIST and t.array:
            out += self.array_copy(t)
        elif k == M.SEQUENCE:
            out += self.sequence_copy(t)
        elif k == M.CHOICE:
            out += self.choice_copy(t)
        elif k == M.LIST:
            out += self.list_copy(t)
        else:
            plain = M.GenType(k, int_ctype=t.int_ctype, string_kind=t.string_kind)
            out += copy_lines(plain, "(*pSrcValue)", "(*pDstValue)", "  ")
        if not any("pctxt" in line for line in out[3:]):
            out.insert(3, "  (void)pctxt;  // nothing to take from the heap")
        return out + ["}"]

    @staticmethod
    def single_copy(t: M.GenType) -> str:
        """The one statement that copies a type held as a primitive, or ""."""
        k = t.kind
        if k == M.ALIAS:
            return f"asn1Copy_{t.alias_of.name}(pctxt, pSrcValue, pDstValue);"
        if k == M.OCTETS_FIXED:
            return ("rtCopyOctStr(pctxt, pSrcValue->numocts, pSrcValue->data, &pDstValue->numocts, pDstValue->data, "
                    "sizeof pDstValue->data);")
        if k == M.BITS_FIXED:
            return ("rtCopyBitStr(pctxt, pSrcValue->numbits, pSrcValue->data, &pDstValue->numbits, pDstValue->data, "
                    "sizeof pDstValue->data);")
        if k in (M.SEQUENCE, M.CHOICE, M.LIST):
            return ""
        plain = M.GenType(k, int_ctype=t.int_ctype, string_kind=t.string_kind)
        lines = copy_lines(plain, "(*pSrcValue)", "(*pDstValue)", "")
        if len(lines) != 1:
            return ""
        return lines[0].replace("&(*pSrcValue)", "pSrcValue").replace("&(*pDstValue)", "pDstValue") \
            .replace("(*pSrcValue)", "*pSrcValue").replace("(*pDstValue)", "*pDstValue")

    def array_copy(self, t: M.GenType) -> List[str]:
        E = t.element.value_type
        if t.cap:
            # Never more than the destination holds.
            out = [f"  uint32_t n = pSrcValue->n < {t.cap}u ? pSrcValue->n : {t.cap}u;"]
        else:
            out = ["  uint32_t n = pSrcValue->n;",
                   f"  pDstValue->elem = asn1HeapNewArray<{E}>(pctxt, n);",
                   "  if (pDstValue->elem == nullptr && n > 0) {", "    pDstValue->n = 0;",
                   "    return asn1CopyExhausted(pctxt);", "  }"]
        out += ["  pDstValue->n = n;", "  for (uint32_t xx1 = 0; xx1 < n; ++xx1) {"]
        out += copy_lines(t.element, "pSrcValue->elem[xx1]", "pDstValue->elem[xx1]", "    ")
        if t.element.copy_allocates:
            out.append("    if (asn1CopyStopped(pctxt)) return;")
        return out + ["  }"]

    def pointer_copy(self, c: M.GenComponent, src: str, dst: str, indent: str) -> List[str]:
        held = c.type.value_type
        return [f"{indent}if ({src} != nullptr) {{",
                f"{indent}  auto* copy = asn1HeapNew<{held}>(pctxt);",
                f"{indent}  {dst} = copy;",
                f"{indent}  if (copy == nullptr) return asn1CopyExhausted(pctxt);"] + \
            copy_lines(c.type, f"(*{src})", "(*copy)", indent + "  ") + [f"{indent}}}"]

    def sequence_copy(self, t: M.GenType) -> List[str]:
        """The components in order; after one that takes blocks from the heap,
        an exhausted heap ends the copy (the status stays in the context)."""
        blocks = self.sequence_copy_blocks(t)
        out = []
        for i, (lines, allocates) in enumerate(blocks):
            out += lines
            if allocates and i < len(blocks) - 1:
                out.append("  if (asn1CopyStopped(pctxt)) return;")
        return out

    def sequence_copy_blocks(self, t: M.GenType):
        """The copy's statements, a group per component: (lines, whether they take heap blocks)."""
        out = []
        if any(c.bit is not None for c in t.components):
            out.append(([f"  pDstValue->{self.P} = pSrcValue->{self.P};"], False))
        for c in t.components:
            src, dst = f"pSrcValue->{c.name}", f"pDstValue->{c.name}"
            ind = "    " if c.bit is not None else "  "
            if c.type.kind == M.TABLE_OPEN:
                body = self.typed_value_call(t, "Copy", "pSrcValue", f"{src}, {dst}", ind)
            elif t.holder and c is t.holder.value_component and t.holder.values_list:
                body = self.typed_value_call(t, "Copy", "pSrcValue", f"{src}, {dst}", ind, many=True)
            elif c.by_pointer:
                body = self.pointer_copy(c, src, dst, ind)
            else:
                body = copy_lines(c.type, src, dst, ind, c.plain_list)
            if not body:
                continue
            if c.bit is not None:
                body = self.guarded(f"pSrcValue->{self.P}.{c.presence_name}", body)
            allocates = c.by_pointer or c.plain_list or c.type.copy_allocates
            out.append((body, allocates))
        if t.holder and t.holder.octets_only:
            out.append((["  // The copy carries the octets alone: encoding it writes them unchanged."] +
                        self.open_type_cleared(f"pDstValue->{t.holder.open_type_member}"), False))
        elif t.holder and t.holder.wrapped:
            member = t.holder.open_type_member
            both = f"pSrcValue->{member}, pDstValue->{member}"
            out.append((self.typed_value_call(t, "Copy", "pSrcValue", both, "  "), True))
        if t.extensible:
            out.append((["  rtCopyOpenTypeExt(pctxt, &pSrcValue->extensionElements, &pDstValue->extensionElements);"],
                        True))
        return out

    def choice_copy(self, t: M.GenType) -> List[str]:
        out = [f"  pDstValue->{self.S} = pSrcValue->{self.S};", f"  switch (pSrcValue->{self.S}) {{"]
        for c in t.components:
            src, dst = f"pSrcValue->u.{c.name}", f"pDstValue->u.{c.name}"
            body = self.pointer_copy(c, src, dst, "      ") if c.by_pointer else copy_lines(c.type, src, dst, "      ")
            out += [f"    case {c.selector}:  // {c.name}"] + body + ["      break;"]
        return out + ["    default:", "      break;", "  }"]

    def list_copy(self, t: M.GenType) -> List[str]:
        E = t.element.value_type
        keep = ["  pDstValue->received = pSrcValue->received;"] if t.keeps_received_order else []
        lines = copy_lines(t.element, "source", "copy", "")
        return keep + self.call_with_lambda("  ", f"asn1CopyList<{E}>(pctxt, pSrcValue, pDstValue, ",
                                            f"[](ASN1CTXT* pctxt, {E}& source, {E}& copy)", " ".join(lines))
