"""Writes `<Module>Copy.cpp`: the deep copies `asn1Copy_`."""

from typing import List

from . import model as M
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
        if t.plain_form:
            body = ["  if (pSrcValue == pDstValue) return;"] + self.list_copy(t)
            return self.plain_form_pair(t, "asn1Copy", sig, body)
        out = [sig, "{", "  if (pSrcValue == pDstValue) return;"]
        k = t.kind
        if k == M.LIST and t.array:
            out += self.array_copy(t)
        elif k == M.ALIAS:
            out.append(f"  asn1Copy_{t.alias_of.name}(pctxt, pSrcValue, pDstValue);")
        elif k == M.OCTETS_FIXED:
            out.append("  rtCopyOctStr(pctxt, pSrcValue->numocts, pSrcValue->data, &pDstValue->numocts,"
                       " pDstValue->data, sizeof pDstValue->data);")
        elif k == M.BITS_FIXED:
            out.append("  rtCopyBitStr(pctxt, pSrcValue->numbits, pSrcValue->data, &pDstValue->numbits,"
                       " pDstValue->data, sizeof pDstValue->data);")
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
        return out + ["  }"]

    def pointer_copy(self, c: M.GenComponent, src: str, dst: str, indent: str) -> List[str]:
        held = c.type.value_type
        return [f"{indent}if ({src} != nullptr) {{",
                f"{indent}  auto* copy = asn1HeapNew<{held}>(pctxt);",
                f"{indent}  {dst} = copy;",
                f"{indent}  if (copy == nullptr) return asn1CopyExhausted(pctxt);"] + \
            copy_lines(c.type, f"(*{src})", "(*copy)", indent + "  ") + [f"{indent}}}"]

    def sequence_copy(self, t: M.GenType) -> List[str]:
        out = []
        if any(c.bit is not None for c in t.components):
            out.append(f"  pDstValue->{self.P} = pSrcValue->{self.P};")
        for c in t.components:
            src, dst = f"pSrcValue->{c.name}", f"pDstValue->{c.name}"
            ind = "    " if c.bit is not None else "  "
            if c.type.kind == M.TABLE_OPEN:
                body = self.holder_value_copy(t, src, dst, ind)
            elif t.holder and c is t.holder.value_component and t.holder.values_list:
                body = self.holder_list_copy(t, src, dst, ind)
            elif c.by_pointer:
                body = self.pointer_copy(c, src, dst, ind)
            else:
                body = copy_lines(c.type, src, dst, ind, c.plain_list)
            if not body:
                continue
            if c.bit is not None:
                out += self.guarded(f"pSrcValue->{self.P}.{c.presence_name}", body)
            else:
                out += body
        if t.holder and t.holder.octets_only:
            member = f"pDstValue->{t.holder.open_type_member}"
            out += ["  // The copy carries the octets alone: encoding it writes them unchanged.",
                    f"  {member}.encoded.numocts = 0;", f"  {member}.encoded.data = nullptr;",
                    f"  {member}.decoded = nullptr;"]
        elif t.holder and t.holder.wrapped:
            member = t.holder.open_type_member
            out += self.holder_value_copy(t, f"pSrcValue->{member}", f"pDstValue->{member}", "  ")
        if t.extensible:
            out.append("  rtCopyOpenTypeExt(pctxt, &pSrcValue->extensionElements, &pDstValue->extensionElements);")
        return out

    def holder_list_copy(self, t: M.GenType, src: str, dst: str, indent: str) -> List[str]:
        return [f"{indent}{{", self.object_lookup(t, "pSrcValue", "nullptr", indent + "  "),
                f"{indent}  asn1CopyTypedValues(pctxt, object, {src}, {dst}, {self.typed_step(t, 'copy')});",
                f"{indent}}}"]

    def holder_value_copy(self, t: M.GenType, src: str, dst: str, indent: str) -> List[str]:
        return [f"{indent}{{", self.object_lookup(t, "pSrcValue", "nullptr", indent + "  "),
                f"{indent}  asn1CopyTypedValue(pctxt, object, {src}, {dst}, {self.typed_step(t, 'copy')});",
                f"{indent}}}"]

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
