"""Writes `<Module>.cpp`: identifier values, value constructors, encoders,
decoders, table-constraint steps and free functions.
"""

from typing import List

from . import model as M
from .code_writer import forward, if_statement
from .cpp_module import ModuleWriter
from .cpp_values import (
    constraint_check, decode_call, decoder_function, encode_call, free_lines, measure, member_init, narrow_checks,
    own_checks,
    tagging_name,
)


class CodecWriter(ModuleWriter):
    def text(self) -> str:
        return self.codec_source()

    def codec_source(self) -> str:
        body = self.value_definitions()
        for t in self.m.types:
            body += self.value_constructor(t)
            body += self.table_constraint_functions(t)
            body += self.list_rules_constant(t)
            body += self.encoder(t) + [""] + self.decoder(t) + [""]
            body += self.free_function(t)
        return self.source_file(body)

    def value_definitions(self) -> List[str]:
        out = []
        for v in self.m.values:
            if v.same_as:
                out.append(f"// Filled with {M.cname(v.same_as)} when the library is loaded.")
                out.append(f"ASN1OBJID {M.cname(v.name)} = {{0, {{0}}}};")
            else:
                arcs = ", ".join(str(a) for a in v.arcs)
                out.append(f"const ASN1OBJID {M.cname(v.name)} = {{{len(v.arcs)}, {{{arcs}}}}};")
        copies = [v for v in self.m.values if v.same_as]
        if copies:
            out += ["", "namespace {", "", "struct ValueCopies {", "  ValueCopies() {"]
            out += [f"    {M.cname(v.name)} = {M.cname(v.same_as)};" for v in copies]
            out += ["  }", "};", "", "const ValueCopies valueCopies;", "", "}  // namespace"]
        return out + [""] if out else out

    def value_constructor(self, t: M.GenType) -> List[str]:
        if t.kind == M.SEQUENCE:
            return self.sequence_constructor(t)
        if t.kind == M.LIST and t.array:
            init = "n(0), elem{}" if t.cap else "n(0), elem(nullptr)"
            return [f"ASN1T_{t.name}::ASN1T_{t.name}() : {init} {{}}", ""]
        if t.kind == M.CHOICE:
            # Every pointer of the union starts null, so a free of an unset value is harmless.
            return [f"ASN1T_{t.name}::ASN1T_{t.name}() : {self.S}(0) {{ std::memset(&u, 0, sizeof u); }}", ""]
        return []

    def sequence_constructor(self, t: M.GenType) -> List[str]:
        """Members initialised in their order: the presence bits cleared, the
        defaults held without a bit preset, pointers null, counts 0."""
        name = f"ASN1T_{t.name}"
        inits = [f"{self.P}{{}}"] if any(c.bit is not None for c in t.components) else []
        for c in t.components:
            if c.type.holds_nothing:
                continue
            if c.by_pointer:
                inits.append(f"{c.name}(nullptr)")
            elif c.default_without_bit:
                inits.append(f"{c.name}({self.default_literal(c)})")
            elif member_init(c.type, c.name):
                inits.append(member_init(c.type, c.name))
            if t.holder and t.holder.wrapped and c is t.holder.value_component:
                inits.append(f"{t.holder.open_type_member}{{{{0, nullptr}}, nullptr, 0}}")
        return [f"{name}::{name}()" + (" : " + ", ".join(inits) if inits else "") + " {}", ""]

    @staticmethod
    def codec_function(t: M.GenType, sig: str, own_tag, body) -> List[str]:
        """A codec; a type carrying its own tag wraps an untagged body."""
        if t.own_tag:
            return own_tag(t, sig)
        return [sig, "{"] + body(t) + ["}"]

    def encoder(self, t: M.GenType) -> List[str]:
        if t.plain_form:
            return self.plain_form_pair(t, "asn1E", self.encoder_signature(t), self.encoder_body(t))
        return self.codec_function(t, self.encoder_signature(t), self.own_tag_encoder, self.encoder_body)

    def own_tag_encoder(self, t: M.GenType, sig: str) -> List[str]:
        """A type whose definition carries a tag writes it itself under explicit tagging."""
        inner = self.untagged_name(t, "E")
        tag = t.own_tag
        word = tag.word(tag.explicit or t.constructed)
        out = []
        if t.kind != M.ALIAS:
            out += [f"static int {inner}(ASN1CTXT* pctxt, {t.value_type}* pvalue, ASN1TagType tagging)", "{"]
            out += self.encoder_body(t) + ["}", ""]
        written = f"{inner}(pctxt, pvalue, {tagging_name(tag.explicit)})"
        return out + [sig, "{", f"  return asn1CloseContents(pctxt, tagging, {word}, {written});", "}"]

    def encoder_body(self, t: M.GenType) -> List[str]:
        k = t.kind
        if k == M.ALIAS:
            return [f"  return asn1Recorded(pctxt, asn1E_{t.alias_of.name}(pctxt, pvalue, tagging));"]
        if k == M.SEQUENCE:
            return self.sequence_encoder(t)
        if k == M.CHOICE:
            return self.choice_encoder(t)
        if k == M.LIST:
            return self.list_encoder(t)
        if k == M.NULL:
            return ["  (void)pvalue;  // a NULL has no value", "  return asn1Recorded(pctxt, xe_null(pctxt, tagging));"]
        if k == M.ENUM:
            return self.enum_check("*pvalue", t) + ["  return asn1Recorded(pctxt, xe_enum(pctxt, *pvalue, tagging));"]
        return self.top_level_checks(t) + [f"  return asn1Recorded(pctxt, {self.primitive_encode_call(t)});"]

    def primitive_encode_call(self, t: M.GenType) -> str:
        k = t.kind
        if k == M.OCTETS_FIXED:
            return "xe_octstr(pctxt, pvalue->data, pvalue->numocts, tagging)"
        if k == M.BITS_FIXED:
            return "xe_bitstr(pctxt, pvalue->data, pvalue->numbits, tagging)"
        plain = M.GenType(k, int_ctype=t.int_ctype, string_kind=t.string_kind)
        return encode_call(plain, "(*pvalue)", "tagging")

    def top_level_checks(self, t: M.GenType) -> List[str]:
        """SIZE and range checks of a type's own constraint, named as the value holds it."""
        k = t.kind
        if k == M.OCTETS_FIXED:
            return constraint_check("pvalue->numocts", t.sizes or [M.Range(0, t.cap)], "pvalue->numocts")
        if k == M.BITS_FIXED:
            return constraint_check("pvalue->numbits", t.sizes or [M.Range(0, t.cap)], "pvalue->numbits")
        if k in (M.OCTETS_DYN, M.BITS_DYN):
            return constraint_check(measure(t, "(*pvalue)"), t.sizes,
                                    "pvalue->numocts" if k == M.OCTETS_DYN else "pvalue->numbits")
        if k == M.CHARSTR and t.is_wide_string:
            return constraint_check(measure(t, "(*pvalue)"), t.sizes, "pvalue->nchars")
        if k == M.CHARSTR:
            return constraint_check(measure(t, "*pvalue"), t.sizes, "*pvalue")
        if k == M.INT:
            return constraint_check("*pvalue", t.values, "*pvalue", t.int_ctype)
        return []

    def enum_check(self, v: str, t: M.GenType) -> List[str]:
        if t.accepted_range is not None:
            low, high = t.accepted_range
            cond = f"{v} > {high}u" if low == 0 else f"{v} < {low}u || {v} > {high}u"
        else:
            cond = " && ".join(f"{v} != {n.value}u" for n in t.enum_values)
        return [f"  if ({cond}) {{", "    return rtErrSetData(pctxt, ASN1RT_BAD_ENUM);", "  }"]

    def component_encode(self, c: M.GenComponent, v: str, indent: str) -> List[str]:
        """Writes one component (checks, value, tag); adds its length to len."""
        return narrow_checks(c, v, indent) + own_checks(c.type, v, v, indent) + [
            f"{indent}if (!asn1AddLength(pctxt, len, {self.component_written(c, v)})) return len;"]

    @staticmethod
    def component_written(c: M.GenComponent, v: str) -> str:
        """The expression that writes one component with its tag: its length or a status."""
        inner_tagging = "ASN1Explicit" if c.tag is None or c.tag.explicit else "ASN1Implicit"
        written = encode_call(c.type, v, inner_tagging, c.plain_list)
        if c.tag is None:
            return written
        # A failed component's status passes through the tag untouched.
        return f"xe_tag_len(pctxt, {c.tag.word(c.tag.explicit or c.type.constructed)}, {written})"

    def sequence_encoder(self, t: M.GenType) -> List[str]:
        out = []
        for c in t.components:
            if c.null_is_missing:
                out += [f"  // Without {c.name} nothing is written.",
                        f"  if (pvalue->{c.name} == nullptr) return rtErrSetData(pctxt, ASN1RT_MISSING_ELEMENT);"]
        if t.holder:
            out += ["  // The typed value, when its object is known, replaces the held octets.",
                    f"  int typed = asn1ETC_{t.name}(pctxt, pvalue);",
                    "  if (typed < 0) return typed;", ""]
        out += ["  int len = 0;"]
        if t.extensible:
            out += ["  if (!asn1AddLength(pctxt, len, xe_OpenTypeExt(pctxt, &pvalue->extensionElements))) return len;"]
        for c in reversed(t.components):
            v = f"(*pvalue->{c.name})" if c.by_pointer else f"pvalue->{c.name}"
            cond = self.presence_condition(c)
            ind = "    " if cond else "  "
            # A value that was never set (or whose decoding failed) holds no
            # block: refused, as a CHOICE refuses a null alternative.
            body = ([f"{ind}if (pvalue->{c.name} == nullptr) return rtErrSetData(pctxt, ASN1RT_INVALID_ARG);"]
                    if c.by_pointer and not c.null_is_missing else []) + self.component_encode(c, v, ind)
            if cond:
                out += [f"  if ({cond}) {{"] + body + ["  }"]
            else:
                out += body
        tag = "ASN1RT_TAG_SET" if t.is_set else "ASN1RT_TAG_SEQUENCE"
        return out + [f"  return asn1CloseContents(pctxt, tagging, {tag}, len);"]

    def choice_encoder(self, t: M.GenType) -> List[str]:
        out = ["  (void)tagging;  // a CHOICE has no tag of its own", f"  switch (pvalue->{self.S}) {{"]
        for c in t.components:
            out.append(f"    case {c.selector}:  // {c.name}")
            if c.by_pointer:
                out += [f"      if (pvalue->u.{c.name} == nullptr) return rtErrSetData(pctxt, ASN1RT_INVALID_ARG);"]
                v = f"(*pvalue->u.{c.name})"
            else:
                v = f"pvalue->u.{c.name}"
            out += narrow_checks(c, v, "      ") + own_checks(c.type, v, v, "      ")
            out.append(f"      return asn1Recorded(pctxt, {self.component_written(c, v)});")
        return out + ["    default:", "      return rtErrSetData(pctxt, ASN1RT_NO_ALTERNATIVE);", "  }"]

    def list_encoder(self, t: M.GenType) -> List[str]:
        if t.array:
            return self.array_encoder(t)
        E = t.element.value_type
        if not (t.is_set and self.m.annotations.sort_set_of):
            order = "false"
        else:
            order = "pvalue->received == 0" if t.keeps_received_order else "true"
        head = f"return asn1EncodeList<{E}>(pctxt, pvalue, tagging, k{t.name}Rules, {order}, "
        return self.call_with_lambda("  ", head,
                                     f"[](ASN1CTXT* pctxt, {E}& element)",
                                     f"return {encode_call(t.element, 'element', 'ASN1Explicit')};")

    def array_encoder(self, t: M.GenType) -> List[str]:
        """A list held as an array: the elements last first, a SET OF in DER order."""
        is_set = t.is_set and self.m.annotations.sort_set_of
        out = constraint_check("pvalue->n", t.sizes, "pvalue->n")
        if t.cap:
            out += constraint_check("pvalue->n", [M.Range(0, t.cap)], "pvalue->n")
        out += ["  int len = 0;", "  int ll;"]
        if is_set:
            out += ["  // DER writes the elements of a SET OF in ascending order of their encodings.",
                    "  ASN1SList locations;", "  rtSListInitEx(pctxt, &locations);"]
        out += ["  for (uint32_t xx1 = pvalue->n; xx1-- > 0;) {"]
        out += own_checks(t.element, "pvalue->elem[xx1]", "pvalue->elem[xx1]", "    ")
        out += [f"    ll = {encode_call(t.element, 'pvalue->elem[xx1]', 'ASN1Explicit')};",
                "    if (ll < 0) return rtErrSetData(pctxt, ll);"]
        if is_set:
            out += ["    auto* where = static_cast<ASN1BufLocDescr*>(rtMemHeapAlloc(pctxt, sizeof(ASN1BufLocDescr)));",
                    "    if (where == nullptr || rtSListAppend(&locations, where) == nullptr) {",
                    "      return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);", "    }",
                    "    xe_getBufLocDescr(pctxt, static_cast<size_t>(ll), where);"]
        out += ["    len += ll;", "  }"]
        if is_set:
            out += ["  len = xe_derCanonicalSort(pctxt, &locations);", "  if (len < 0) return rtErrSetData(pctxt, len);"]
        tag = "ASN1RT_TAG_SET" if t.is_set else "ASN1RT_TAG_SEQUENCE"
        return out + [f"  return asn1CloseContents(pctxt, tagging, {tag}, len);"]

    # -- decoders ----------------------------------------------------------

    def decoder(self, t: M.GenType) -> List[str]:
        if t.plain_form:
            return self.plain_form_pair(t, "asn1D", self.decoder_signature(t), self.decoder_body(t))
        return self.codec_function(t, self.decoder_signature(t), self.own_tag_decoder, self.decoder_body)

    def own_tag_decoder(self, t: M.GenType, sig: str) -> List[str]:
        inner = self.untagged_name(t, "D")
        tag = t.own_tag
        out = []
        if t.kind != M.ALIAS:
            out += [f"static int {inner}(ASN1CTXT* pctxt, {t.value_type}* pvalue, ASN1TagType tagging, int length)",
                    "{"] + self.decoder_body(t) + ["}", ""]
        out += [sig, "{", f"  int stat = asn1OpenContents(pctxt, tagging, 0x{tag.first_octet:02X}, &length);",
                "  if (stat != 0) return stat;"]
        if not tag.explicit:
            return out + [f"  return asn1Recorded(pctxt, {inner}(pctxt, pvalue, ASN1Implicit, length));", "}"]
        # The explicit tag wraps a complete element of the inner type.
        return out + self.call_with_lambda("  ", "return asn1DecodeWrapped(pctxt, length, ", "[&]",
                                           f"return {inner}(pctxt, pvalue, ASN1Explicit, 0);") + ["}"]

    def decoder_body(self, t: M.GenType) -> List[str]:
        k = t.kind
        if k == M.ALIAS:
            return [f"  return asn1Recorded(pctxt, asn1D_{t.alias_of.name}(pctxt, pvalue, tagging, length));"]
        if k == M.SEQUENCE:
            return self.set_decoder(t) if t.is_set else self.sequence_decoder(t)
        if k == M.CHOICE:
            return self.choice_decoder(t)
        if k == M.LIST:
            return self.array_decoder(t) if t.array else self.list_decoder(t)
        if k == M.NULL:
            return ["  (void)pvalue;  // a NULL has no value", "  return asn1Recorded(pctxt, xd_null(pctxt, tagging, length));"]
        if k == M.ENUM:
            return ["  int stat = xd_enum(pctxt, pvalue, tagging, length);",
                    "  if (stat != 0) return rtErrSetData(pctxt, stat);"] + self.enum_check("*pvalue", t) + [
                    "  return 0;"]
        if k == M.OCTETS_FIXED:
            out = [f"  pvalue->numocts = {t.cap};",
                   "  int stat = xd_octstr_s(pctxt, pvalue->data, &pvalue->numocts, tagging, length);"]
        elif k == M.BITS_FIXED:
            out = [f"  pvalue->numbits = {t.decode_capacity or t.cap};",
                   "  int stat = xd_bitstr_s(pctxt, pvalue->data, &pvalue->numbits, tagging, length);"]
        else:
            plain = M.GenType(k, int_ctype=t.int_ctype, string_kind=t.string_kind)
            call = decode_call(plain, '(*pvalue)', 'tagging', 'length')
            if not self.top_level_checks(t):
                return [f"  return asn1Recorded(pctxt, {call});"]
            out = [f"  int stat = {call};"]
        out.append("  if (stat != 0) return rtErrSetData(pctxt, stat);")
        return out + self.top_level_checks(t) + ["  return 0;"]

    def component_decode(self, c: M.GenComponent, v: str, indent: str, length: str) -> List[str]:
        """Reads one component whose tag, if any, was matched (length: the
        tag's); the caller sets its bit."""
        out = []
        if c.tag is None:
            out += [f"{indent}stat = {decode_call(c.type, v, 'ASN1Explicit', '0', c.plain_list)};",
                    f"{indent}if (stat != 0) return rtErrSetData(pctxt, stat);"]
        elif not c.tag.explicit:
            out += [f"{indent}stat = {decode_call(c.type, v, 'ASN1Implicit', length, c.plain_list)};",
                    f"{indent}if (stat != 0) return rtErrSetData(pctxt, stat);"]
        else:
            inner = decode_call(c.type, v, 'ASN1Explicit', '0', c.plain_list)
            out += self.call_with_lambda(indent, f"stat = asn1DecodeWrapped(pctxt, {length}, ", "[&]",
                                         f"return {inner};")
            out += [f"{indent}if (stat != 0) return stat;"]
        return out + own_checks(c.type, v, v, indent) + narrow_checks(c, v, indent)

    @staticmethod
    def open_contents(ident: int) -> List[str]:
        """Reads a constructed type's own tag under explicit tagging and opens its contents."""
        return [f"  int stat = asn1OpenContents(pctxt, tagging, 0x{ident:02X}, &length);",
                "  if (stat != 0) return stat;",
                "  ASN1DecodeScope scope(pctxt, length);",
                "  if (scope.status() != 0) return rtErrSetData(pctxt, scope.status());"]

    def preset_components(self, t: M.GenType) -> List[str]:
        """Clears the presence bits and presets the defaults held without a bit."""
        out = [f"  pvalue->{self.P} = {{}};"] if any(c.bit is not None for c in t.components) else []
        return out + [f"  pvalue->{c.name} = {self.default_literal(c)};" for c in t.components if c.default_without_bit]

    def sequence_decoder(self, t: M.GenType) -> List[str]:
        """The components through the run-time's loop (asn1DecodeComponents),
        one case of the step for each position."""
        if len(t.components) > 64:
            raise M.ModelError(f"{t.asn_name}: more than 64 components")
        mandatory = sum(1 << i for i, c in enumerate(t.components) if not c.optional and c.default is None)
        out = ["  int stat = asn1OpenContents(pctxt, tagging, 0x10, &length);", "  if (stat != 0) return stat;"]
        out += self.preset_components(t)
        if t.extensible:
            out.append("  rtDListInit(&pvalue->extensionElements);")
        start = " start" if any(c.tag is None and (c.optional or c.default) for c in t.components) else ""
        extensions = "&pvalue->extensionElements" if t.extensible else "nullptr"
        call = (f"asn1DecodeComponents(pctxt, length, 0x{mandatory:X}u, {extensions}, "
                f"[&](unsigned position, size_t{start}) {{")
        out += [f"  return {call}", "    switch (position) {"]
        for i, c in enumerate(t.components):
            out += self.sequence_position(i, c)
        out += ["      default:", "        return kAsn1NoPosition;", "    }"]
        if t.holder:
            return out + ["  }, [&] {", "    // The typed value is decoded from the held octets, inside the element.",
                          f"    return asn1DTC_{t.name}(pctxt, pvalue);", "  });"]
        return out + ["  });"]

    def table_constraint_functions(self, t: M.GenType) -> List[str]:
        """asn1ETC_T and asn1DTC_T: the typed value through the object the
        identifier selects; the run-time codes it in an input or output of its own."""
        if not t.holder:
            return []
        h = t.holder
        V = f"ASN1T_{t.name}"
        held = f"pvalue->{h.value_component.name}"
        if h.wrapped:
            what, held = "WrappedValue", f"{held}, pvalue->{h.open_type_member}"
        else:
            what = "TypedValues" if h.values_list else "TypedValue"
        encode, decode = self.typed_step(t, "encodeBER"), self.typed_step(t, "decodeBER")
        steps = (f"asn1Encode{what}(pctxt, object, {held}, {encode}, {decode})",
                 f"asn1Decode{what}(pctxt, object, {held}, {decode})")
        if not h.wrapped and not h.values_list:
            # A fresh decode has no typed value until the object gives one.
            decode_first = [f"  pvalue->{h.value_component.name}.decoded = nullptr;"]
        else:
            decode_first = []
        out = [f"int asn1ETC_{t.name}(ASN1CTXT* pctxt, {V}* pvalue)", "{"]
        out += self.holder_presence(t) + self.holder_lookup(t, "pctxt") + [f"  return {steps[0]};", "}", ""]
        out += [f"int asn1DTC_{t.name}(ASN1CTXT* pctxt, {V}* pvalue)", "{"]
        out += self.holder_presence(t) + decode_first + self.holder_lookup(t, "pctxt")
        return out + [f"  return {steps[1]};", "}", ""]

    def set_decoder(self, t: M.GenType) -> List[str]:
        """A SET takes its components in any order, each identified by its whole tag word."""
        required = [i for i, c in enumerate(t.components) if not c.optional and c.default is None]
        mask = sum(1 << i for i in required)
        out = self.open_contents(0x11)
        out += self.preset_components(t)
        out += ["  uint32_t seen = 0;  // one bit per component read", "  ASN1TAG tag;", "  int elemLen;",
                "  while (!scope.atEnd()) {", "    stat = xd_tag_len(pctxt, &tag, &elemLen);",
                "    if (stat != 0) return rtErrSetData(pctxt, stat);", "    switch (tag) {"]
        ind = "        "
        for i, c in enumerate(t.components):
            v = f"(*pvalue->{c.name})" if c.by_pointer else f"pvalue->{c.name}"
            out += [f"      case {self.alternative_tag_word(c)}: {{  // {c.name}",
                    f"{ind}if (seen & (1u << {i})) return rtErrSetData(pctxt, ASN1RT_SET_DUPLICATE);"]
            if c.by_pointer:
                out += self.allocate_pointer(c, ind)
            if c.tag is not None and c.tag.explicit:
                out += self.component_decode(c, v, ind, "elemLen")
            else:
                out += [f"{ind}stat = {decode_call(c.type, v, 'ASN1Implicit', 'elemLen', c.plain_list)};",
                        f"{ind}if (stat != 0) return rtErrSetData(pctxt, stat);"]
                out += own_checks(c.type, v, v, ind) + narrow_checks(c, v, ind)
            if c.bit is not None:
                out.append(f"{ind}pvalue->{self.P}.{c.presence_name} = 1;")
            out += [f"{ind}seen |= 1u << {i};", f"{ind}break;", "      }"]
        out += ["      default:", "        return rtErrSetData(pctxt, ASN1RT_UNKNOWN_SET_TAG);", "    }", "  }"]
        if mask:
            out.append(f"  if ((seen & 0x{mask:X}u) != 0x{mask:X}u) "
                       "return rtErrSetData(pctxt, ASN1RT_MISSING_ELEMENT);")
        out += ["  return asn1FinishContents(pctxt, scope);"]
        return out

    @staticmethod
    def allocate_pointer(c: M.GenComponent, ind: str) -> List[str]:
        """A component held by pointer gets its zero-filled block before it is
        decoded; an exhausted heap fails the decode."""
        return if_statement(ind, f"if (pvalue->{c.name} == nullptr)",
                            f"pvalue->{c.name} = asn1HeapNew<{c.type.value_type}>(pctxt);") + [
            f"{ind}if (pvalue->{c.name} == nullptr) return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);"]

    def sequence_position(self, i: int, c: M.GenComponent) -> List[str]:
        """One case of a SEQUENCE's step: 0 when the component was read,
        kAsn1Absent when an OPTIONAL one is not there, or the failure."""
        ind = "        "
        v = f"(*pvalue->{c.name})" if c.by_pointer else f"pvalue->{c.name}"
        label = c.name + (" OPTIONAL" if c.optional else "") + (f" DEFAULT {c.default}" if c.default else "")
        out = [f"      case {i}:  // {label}"]
        if c.by_pointer:
            out += self.allocate_pointer(c, ind)
        if c.tag is not None:
            absent = "kAsn1FoundByPosition" if c.found_by_position else "kAsn1Absent"
            if c.found_by_position:
                out.append(f"{ind}// Counted as found by its position: another element here is left to the next.")
            out.append(f"{ind}if (!asn1NextIdIs(pctxt, 0x{c.tag.first_octet:02X})) return {absent};")
            read = self.tagged_read(c, v, ind)
        else:
            read = [f"{ind}{decode_call(c.type, v, 'ASN1Explicit', '0', c.plain_list)};"]
        after = own_checks(c.type, v, v, ind) + narrow_checks(c, v, ind)
        absent_here = c.tag is None and (c.optional or c.default)
        if not after and c.bit is None and not absent_here:
            return out + [f"{ind}return {read[0].strip()}"] + read[1:]
        out += [f"{ind}stat = {read[0].strip()}"] + read[1:]
        if absent_here:
            is_choice = "true" if c.type.base.kind == M.CHOICE else "false"
            out.append(f"{ind}if (asn1SkipAbsent(pctxt, stat, start, {is_choice})) return kAsn1Absent;")
        if after:
            out += [f"{ind}if (stat != 0) return stat;"] + after
            if c.bit is not None:
                out.append(f"{ind}pvalue->{self.P}.{c.presence_name} = 1;")
            return out + [f"{ind}return 0;"]
        if c.bit is not None:
            out.append(f"{ind}pvalue->{self.P}.{c.presence_name} = stat == 0;")
        return out + [f"{ind}return stat;"]

    def tagged_read(self, c: M.GenComponent, v: str, ind: str) -> List[str]:
        """Reads the tag and length of a component whose tag was recognised,
        then the component: lines of one expression, ending in a semicolon."""
        explicit = "true" if c.tag.explicit else "false"
        function = decoder_function(c.type, c.plain_list)
        if function:
            return [f"{ind}asn1DecodeTagged(pctxt, {explicit}, {function}, &{v});"]
        tagging = "ASN1Explicit" if c.tag.explicit else "ASN1Implicit"
        call = decode_call(c.type, v, tagging, "elemLen" if not c.tag.explicit else "0", c.plain_list)
        param = "int" if c.tag.explicit else "int elemLen"
        return self.call_with_lambda(ind, f"asn1DecodeTagged(pctxt, {explicit}, ", f"[&]({param})", f"return {call};")

    @staticmethod
    def alternative_tag_word(c: M.GenComponent) -> str:
        found = M.identifying_tag(c)
        if found is None:
            raise M.ModelError(f"{c.name}: an untagged {c.type.base.kind} alternative has no tag of its own")
        tag, constructed = found
        return tag.word(constructed)

    def choice_decoder(self, t: M.GenType) -> List[str]:
        out = ["  (void)tagging;  // a CHOICE has no tag of its own", "  (void)length;",
               "  return asn1DecodeChoice(pctxt, [&](ASN1TAG tag, int elemLen) {", "    switch (tag) {"]
        for c in t.components:
            out.append(f"      case {self.alternative_tag_word(c)}:  // {c.name}")
            out += self.alternative_decode(t, c)
        return out + ["      default:", "        return kAsn1NoPosition;", "    }", "  });"]

    def alternative_decode(self, t: M.GenType, c: M.GenComponent) -> List[str]:
        """One alternative whose tag was read; the run-time sets selector and
        member together after success."""
        ind = "        "
        v = "value" if c.by_pointer else "held"
        if c.tag is not None and c.tag.explicit:
            inner = decode_call(c.type, v, 'ASN1Explicit', '0')
            decode = f"asn1DecodeWrapped(pctxt, elemLen, [&] {{ return {inner}; }})"
        else:
            decode = decode_call(c.type, v, 'ASN1Implicit', 'elemLen')
        if c.type.holds_nothing:
            return [f"{ind}if (int stat = {decode}) return stat;", f"{ind}pvalue->{self.S} = {c.selector};",
                    f"{ind}return 0;"]
        checks = own_checks(c.type, v, f"pvalue->u.{c.name}", ind + "  ")
        kind = "Pointer" if c.by_pointer else "Held"
        head = f"return asn1Decode{kind}Alternative(pctxt, pvalue->{self.S}, {c.selector}, pvalue->u.{c.name}, "
        function = decoder_function(c.type)
        if function and not checks:
            tagging = "ASN1Explicit" if c.tag is not None and c.tag.explicit else "ASN1Implicit"
            return [f"{ind}{head}{function}, {tagging}, elemLen);"]
        lambda_head = f"[&]({c.type.value_type}& {v})"
        if not checks:
            return self.call_with_lambda(ind, head, lambda_head, f"return {decode};")
        return [f"{ind}{head}{lambda_head} {{", f"{ind}  int stat = {decode};",
                f"{ind}  if (stat != 0) return stat;"] + checks + [f"{ind}  return 0;", f"{ind}}});"]

    def list_rules(self, t: M.GenType) -> str:
        """The identifier, count limit and SIZE bounds a list's codec checks."""
        ub = M.upper_bound(t.sizes)
        if ub is not None:
            limit = f"{min(ub, M.INT32_MAX)}u"
        else:
            limit = "kAsn1NoLimit" if t.no_count_limit else f"{M.INT32_MAX}u"
        if t.sizes and len(t.sizes) > 1:
            raise M.ModelError(f"{t.asn_name}: a list's SIZE must be one range")
        low = M.lower_bound(t.sizes) if t.sizes else 0
        high = "kAsn1NoLimit" if ub is None or ub >= 2**32 - 1 else f"{ub}u"
        return f"k{t.name}Rules{{0x{0x11 if t.is_set else 0x10:02X}, {limit}, {low}u, {high}}}"

    def list_rules_constant(self, t: M.GenType) -> List[str]:
        if t.kind != M.LIST or t.array:
            return []
        return [f"constexpr Asn1ListRules {self.list_rules(t)};", ""]

    def list_decoder(self, t: M.GenType) -> List[str]:
        E = t.element.value_type
        call = f"asn1DecodeList<{E}>(pctxt, pvalue, tagging, length, k{t.name}Rules, "
        lines = self.call_with_lambda("  ", ("int stat = " if t.keeps_received_order else "return ") + call,
                                      f"[](ASN1CTXT* pctxt, {E}& element)",
                                      f"return {decode_call(t.element, 'element', 'ASN1Explicit', '0')};")
        if t.keeps_received_order:
            return lines + ["  if (stat == 0) pvalue->received = 1;", "  return stat;"]
        return lines

    def array_decoder(self, t: M.GenType) -> List[str]:
        E = t.element.value_type
        ident = 0x11 if t.is_set else 0x10
        out = self.open_contents(ident)
        if t.cap:
            limit = f"{t.cap}u"
        else:
            out += ["  int count = 0;", "  stat = xd_count(pctxt, length, &count);",
                    "  if (stat != 0) return rtErrSetData(pctxt, stat);",
                    "  pvalue->n = 0;",
                    f"  pvalue->elem = asn1HeapNewArray<{E}>(pctxt, static_cast<size_t>(count));",
                    "  if (pvalue->elem == nullptr && count > 0) return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);"]
            limit = "static_cast<uint32_t>(count)"
        out += ["  uint32_t xx1 = 0;", "  while (!scope.atEnd()) {",
                f"    if (xx1 >= {limit}) return rtErrSetData(pctxt, ASN1RT_EXTRA_ELEMENT);",
                f"    stat = {decode_call(t.element, 'pvalue->elem[xx1]', 'ASN1Explicit', '0')};",
                "    if (stat != 0) return rtErrSetData(pctxt, stat);"]
        out += own_checks(t.element, "pvalue->elem[xx1]", "pvalue->elem[xx1]", "    ")
        out += ["    ++xx1;", "  }", "  pvalue->n = xx1;"]
        out += constraint_check("pvalue->n", t.sizes, "pvalue->n")
        out += ["  return asn1FinishContents(pctxt, scope);"]
        return out

    # -- free --------------------------------------------------------------

    def free_function(self, t: M.GenType) -> List[str]:
        if not t.has_free:
            return []
        V = t.value_type
        sig = f"void asn1Free_{t.name}(ASN1CTXT* pctxt, {V}* pvalue)"
        out = [sig, "{"]
        k = t.kind
        if t.plain_form:
            out = self.plain_form_pair(t, "asn1Free", sig, self.list_free(t))[:-1]
        elif k == M.ALIAS:
            out.append(f"  asn1Free_{t.alias_of.name}(pctxt, pvalue);")
        elif k == M.SEQUENCE:
            out += self.sequence_free(t)
        elif k == M.CHOICE:
            out += self.choice_free(t)
        elif k == M.LIST:
            out += self.list_free(t)
        else:
            plain = M.GenType(k, string_kind=t.string_kind)
            out += free_lines(plain, "(*pvalue)", "  ")
        out += ["}", ""]
        if t.has_struct:
            out += forward(f"ASN1T_{t.name}::~ASN1T_{t.name}()", f"asn1FreeAttached(this, asn1Free_{t.name});") + [""]
        return out

    def pointer_free(self, c: M.GenComponent, member: str, indent: str) -> List[str]:
        out = [f"{indent}if ({member} != nullptr) {{"]
        out += free_lines(c.type, f"(*{member})", indent + "  ")
        out += [f"{indent}  rtMemHeapFreePtr(pctxt, {member});", f"{indent}  {member} = nullptr;",
                f"{indent}}}"]
        return out

    def sequence_free(self, t: M.GenType) -> List[str]:
        out = []
        for c in t.components:
            if not (c.type.has_free or c.by_pointer):
                continue
            member = f"pvalue->{c.name}"
            if c.type.kind == M.TABLE_OPEN:
                body = self.typed_value_call(t, "Free", "pvalue", member, "    ")
            elif t.holder and c is t.holder.value_component and t.holder.values_list:
                body = self.typed_value_call(t, "Free", "pvalue", member, "    ", many=True)
            elif c.by_pointer:
                body = self.pointer_free(c, member, "    ")
            else:
                body = free_lines(c.type, member, "    ", c.plain_list)
            if c.bit is not None:
                out += self.guarded(f"pvalue->{self.P}.{c.presence_name}", body)
            else:
                out += [line[2:] for line in body]
        if t.holder and t.holder.wrapped:
            out += ["  // The open type shares the string's octets; its typed value goes with the heap."]
            out += self.open_type_cleared(f"pvalue->{t.holder.open_type_member}")
        if t.extensible:
            out.append("  rtMemFreeOpenSeqExt(pctxt, &pvalue->extensionElements);")
        return out

    def choice_free(self, t: M.GenType) -> List[str]:
        out = [f"  switch (pvalue->{self.S}) {{"]
        for c in t.components:
            member = f"pvalue->u.{c.name}"
            body = self.pointer_free(c, member, "      ") if c.by_pointer else free_lines(c.type, member, "      ")
            if body:
                out += [f"    case {c.selector}:  // {c.name}"] + body + ["      break;"]
        return out + ["    default:", "      break;", "  }"]

    def list_free(self, t: M.GenType) -> List[str]:
        E = t.element.value_type
        if t.array:
            out = []
            lines = free_lines(t.element, "pvalue->elem[xx1]", "    ")
            if lines:
                out += ["  for (uint32_t xx1 = 0; xx1 < pvalue->n; ++xx1) {"] + lines + ["  }"]
            if not t.cap:
                out += ["  rtMemHeapFreePtr(pctxt, pvalue->elem);", "  pvalue->elem = nullptr;"]
            return out + ["  pvalue->n = 0;"]
        lines = free_lines(t.element, "element", "")
        if not lines:
            return [f"  asn1FreeList<{E}>(pctxt, pvalue);"]
        return self.call_with_lambda("  ", f"asn1FreeList<{E}>(pctxt, pvalue, ", f"[](ASN1CTXT* pctxt, {E}& element)",
                                     " ".join(lines))
