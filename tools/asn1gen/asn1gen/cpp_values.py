"""How one use of a type is coded: the calls and checks for a value expression.

A "use" is a type together with the C++ expression that holds its value,
such as `pvalue->macKey` or `*pvalue`. Named types are coded by their own
functions; built-in uses call the run-time directly.
"""

from typing import List, Optional

from . import model as M
from .code_writer import if_statement
from .syntax import MAX, Range

CHAR_STRING_IDS = {
    "UTF8String": "ASN1RT_ID_UTF8_STRING", "NumericString": "ASN1RT_ID_NUMERIC_STRING",
    "PrintableString": "ASN1RT_ID_PRINTABLE_STRING", "TeletexString": "ASN1RT_ID_TELETEX_STRING",
    "T61String": "ASN1RT_ID_TELETEX_STRING", "VideotexString": "ASN1RT_ID_VIDEOTEX_STRING",
    "IA5String": "ASN1RT_ID_IA5_STRING", "UTCTime": "ASN1RT_ID_UTC_TIME",
    "GeneralizedTime": "ASN1RT_ID_GENERALIZED_TIME", "GraphicString": "ASN1RT_ID_GRAPHIC_STRING",
    "VisibleString": "ASN1RT_ID_VISIBLE_STRING", "GeneralString": "ASN1RT_ID_GENERAL_STRING",
    "ObjectDescriptor": "7", "BMPString": "ASN1RT_ID_BMP_STRING",
    "UniversalString": "ASN1RT_ID_UNIVERSAL_STRING",
}


def function_name(t: M.GenType, prefix: str) -> str:
    """asn1E_T and the like; a NULL type's functions carry a trailing underscore."""
    return f"{prefix}_{t.name}{'_' if t.kind == M.NULL else ''}"


def tagging_name(explicit: bool) -> str:
    return "ASN1Explicit" if explicit else "ASN1Implicit"


# Run-time calls of built-in uses, (encoder, decoder): {v} is the value,
# {t} the tagging, {n} the length and {id} a character string's tag number.
BUILTIN_CALLS = {
    M.OCTETS_DYN: ("xe_octstr(pctxt, {v}.data, {v}.numocts, {t})", "xd_octstr(pctxt, &{v}, {t}, {n})"),
    M.BITS_DYN: ("xe_bitstr(pctxt, {v}.data, {v}.numbits, {t})", "asn1DecodeDynBits(pctxt, &{v}, {t}, {n})"),
    M.OID: ("xe_objid(pctxt, &{v}, {t})", "xd_objid(pctxt, &{v}, {t}, {n})"),
    M.BIGINT: ("xe_bigint(pctxt, {v}, {t})", "xd_bigint(pctxt, &{v}, {t}, {n})"),
    M.BOOL: ("xe_boolean(pctxt, {v}, {t})", "xd_boolean(pctxt, &{v}, {t}, {n})"),
    M.NULL: ("xe_null(pctxt, {t})", "xd_null(pctxt, {t}, {n})"),
    M.CHARSTR: ("xe_charstr(pctxt, {v}, {t}, {id})", "xd_charstr(pctxt, &{v}, {t}, {id}, {n})"),
    M.OPEN: ("xe_OpenType(pctxt, {v}.data, {v}.numocts)", "xd_OpenType(pctxt, &{v})"),
    M.TABLE_OPEN: ("xe_OpenType(pctxt, {v}.encoded.data, {v}.encoded.numocts)", "xd_OpenType(pctxt, &{v}.encoded)"),
}
INTEGER_CALLS = {
    "int32_t": ("xe_integer(pctxt, {v}, {t})", "xd_integer(pctxt, &{v}, {t}, {n})"),
    "uint32_t": ("xe_unsigned(pctxt, {v}, {t})", "xd_unsigned(pctxt, &{v}, {t}, {n})"),
    "uint16_t": ("xe_unsigned(pctxt, {v}, {t})", "asn1DecodeUInt16(pctxt, &{v}, {t}, {n})"),
}
WIDE_STRING_CALLS = {
    "BMPString": ("xe_16BitCharStr(pctxt, &{v}, {t}, {id})", "xd_16BitCharStr(pctxt, &{v}, {t}, {id}, {n})"),
    "UniversalString": ("xe_32BitCharStr(pctxt, &{v}, {t}, {id})",
                        "xd_32BitCharStr(pctxt, &{v}, {t}, {id}, {n})"),
}


def _builtin_call(t: M.GenType, direction: int, v: str, tagging: str, length: str = "") -> str:
    if t.kind == M.INT:
        calls = INTEGER_CALLS.get(t.int_ctype)
    elif t.is_wide_string:
        calls = WIDE_STRING_CALLS[t.string_kind]
    else:
        calls = BUILTIN_CALLS.get(t.kind)
    if calls is None:
        raise M.ModelError(f"no built-in coding for {t.kind}")
    return calls[direction].format(v=v, t=tagging, n=length, id=CHAR_STRING_IDS.get(t.string_kind, ""))


def plain_list_function(t: M.GenType, prefix: str) -> str:
    """asn1EList_T and the like: the functions of list type T on a bare list."""
    return f"{prefix}List_{t.base.name}"


def encode_call(t: M.GenType, v: str, tagging: str, plain: bool = False) -> str:
    """An expression that writes the value `v` and gives the length or a status.

    plain: `v` is a bare list (ASN1TSeqOfList) of the list type t."""
    if plain:
        return f"{plain_list_function(t, 'asn1E')}(pctxt, &{v}, {tagging})"
    if t.name:
        value = "nullptr" if t.holds_nothing else f"&{v}"
        return f"{function_name(t, 'asn1E')}(pctxt, {value}, {tagging})"
    return _builtin_call(t, 0, v, tagging)


def decode_call(t: M.GenType, v: str, tagging: str, length: str, plain: bool = False) -> str:
    """An expression that reads into `v` and gives 0 or a status."""
    if plain:
        return f"{plain_list_function(t, 'asn1D')}(pctxt, &{v}, {tagging}, {length})"
    if t.name:
        value = "nullptr" if t.holds_nothing else f"&{v}"
        return f"{function_name(t, 'asn1D')}(pctxt, {value}, {tagging}, {length})"
    return _builtin_call(t, 1, v, tagging, length)


# Decoders of built-in uses that take (context, value, tagging, length).
PLAIN_DECODERS = {
    M.OCTETS_DYN: "xd_octstr", M.BITS_DYN: "asn1DecodeDynBits", M.OID: "xd_objid", M.BIGINT: "xd_bigint",
    M.BOOL: "xd_boolean",
}
PLAIN_INTEGER_DECODERS = {"int32_t": "xd_integer", "uint32_t": "xd_unsigned", "uint16_t": "asn1DecodeUInt16"}


def decoder_function(t: M.GenType, plain: bool = False) -> Optional[str]:
    """The decoder of a use as a function of the shape (context, value,
    tagging, length), to be passed as such; None when it has another shape."""
    if plain:
        return plain_list_function(t, "asn1D")
    if t.name:
        return None if t.holds_nothing else function_name(t, "asn1D")
    if t.kind == M.INT:
        return PLAIN_INTEGER_DECODERS.get(t.int_ctype)
    if t.kind == M.CHARSTR and not t.is_wide_string:
        return f"asn1DecodeText<{CHAR_STRING_IDS[t.string_kind]}>"
    return PLAIN_DECODERS.get(t.kind)


def measure(t: M.GenType, v: str) -> str:
    """The number a SIZE or value constraint of the type is checked against."""
    k = t.base.kind
    if k in (M.OCTETS_FIXED, M.OCTETS_DYN):
        return f"{v}.numocts"
    if k in (M.BITS_FIXED, M.BITS_DYN):
        return f"{v}.numbits"
    if k == M.LIST:
        return f"{v}.n" if t.base.array else f"{v}.count"
    if k == M.CHARSTR and t.base.is_wide_string:
        return f"{v}.nchars"
    if k == M.CHARSTR:
        fn = "asn1UTF8Length" if t.base.string_kind == "UTF8String" else "asn1TextLength"
        return f"{fn}({v})"
    if k == M.INT:
        return v
    raise M.ModelError(f"no measure for {k}")


def measure_text(t: M.GenType, v: str) -> str:
    """How a constraint's parameter text names what was measured."""
    k = t.base.kind
    if k in (M.OCTETS_FIXED, M.OCTETS_DYN, M.BITS_FIXED, M.BITS_DYN, M.LIST) or t.base.is_wide_string:
        return measure(t, v)
    return v


def _int_literal(n: int, unsigned: bool) -> str:
    return f"{n}u" if unsigned else str(n)


HOLDER_LIMITS = {
    "int32_t": (-2**31, 2**31 - 1), "uint32_t": (0, 2**32 - 1), "uint16_t": (0, 65535),
}


def range_condition(expr: str, ranges: List[Range], holder: str) -> Optional[str]:
    """A C++ condition that holds when expr lies in the union; None when always true.

    Bounds that the holder type already guarantees are left out.
    """
    low_limit, high_limit = HOLDER_LIMITS[holder]
    unsigned = holder != "int32_t"
    parts = []
    for r in ranges:
        lo = None if r.lo == "MIN" or r.lo <= low_limit else r.lo
        hi = None if r.hi == MAX or r.hi >= high_limit else r.hi
        if lo is not None and lo == hi:
            parts.append(f"{expr} == {_int_literal(lo, unsigned)}")
            continue
        bounds = []
        if lo is not None:
            bounds.append(f"{expr} >= {_int_literal(lo, unsigned)}")
        if hi is not None:
            bounds.append(f"{expr} <= {_int_literal(hi, unsigned)}")
        if not bounds:
            return None
        parts.append(" && ".join(bounds))
    if len(parts) == 1:
        return parts[0]
    return " || ".join(f"({p})" for p in parts)


def constraint_check(expr: str, ranges: Optional[List[Range]], where: str,
                     holder: str = "uint32_t", indent: str = "  ") -> List[str]:
    """Lines that fail with -23 and the parameter text when expr is outside ranges."""
    if not ranges:
        return []
    cond = range_condition(expr, ranges, holder)
    if cond is None:
        return []
    return if_statement(indent, f"if (!({cond}))", f"return asn1ConstraintViolation(pctxt, \"{where}\", {expr});")


def own_checks(t: M.GenType, v: str, where: str, indent: str) -> List[str]:
    """Checks a built-in use carries itself (a constrained anonymous string or INTEGER)."""
    if t.name:
        return []
    if t.kind == M.INT and t.values:
        return constraint_check(v, t.values, where, t.int_ctype, indent)
    if t.sizes and t.kind in (M.CHARSTR, M.OCTETS_DYN, M.BITS_DYN):
        return constraint_check(measure(t, v), t.sizes, measure_text(t, where), "uint32_t", indent)
    return []


def narrow_checks(c: M.GenComponent, v: str, indent: str) -> List[str]:
    """Checks a component adds to its referenced type, named after the component."""
    lines = []
    if c.narrow_sizes:
        lines += constraint_check(measure(c.type, v), c.narrow_sizes, measure_text(c.type, v), "uint32_t", indent)
    if c.narrow_values:
        lines += constraint_check(v, c.narrow_values, f"pvalue->{c.name}", c.type.base.int_ctype, indent)
    return lines


def copy_lines(t: M.GenType, src: str, dst: str, indent: str, plain: bool = False) -> List[str]:
    """Deep copy of one use from src to dst, parts from pctxt's heap."""
    if t.holds_nothing:
        return []
    if plain:
        return [f"{indent}{plain_list_function(t, 'asn1Copy')}(pctxt, &{src}, &{dst});"]
    if t.name:
        return [f"{indent}asn1Copy_{t.name}(pctxt, &{src}, &{dst});"]
    k = t.kind
    if k == M.OCTETS_DYN:
        return [f"{indent}rtCopyDynOctStr(pctxt, &{src}, &{dst});"]
    if k == M.BITS_DYN:
        return [f"{indent}rtCopyDynBitStr(pctxt, &{src}, &{dst});"]
    if k == M.OID:
        return [f"{indent}rtCopyOID(pctxt, &{src}, &{dst});"]
    if k == M.OPEN:
        return [f"{indent}rtCopyOpenType(pctxt, &{src}, &{dst});"]
    if k == M.TABLE_OPEN:
        # Without the holder's identifier only the octets can be copied.
        return [f"{indent}rtCopyOpenType(pctxt, &{src}.encoded, &{dst}.encoded);", f"{indent}{dst}.decoded = nullptr;"]
    if t.is_wide_string:
        bits = "16" if t.string_kind == "BMPString" else "32"
        return [f"{indent}rtCopy{bits}BitCharStr(pctxt, &{src}, &{dst});"]
    if k in (M.CHARSTR, M.BIGINT):
        return [f"{indent}asn1CopyText(pctxt, {src}, {dst});"]
    if k in (M.INT, M.BOOL, M.ENUM):
        return [f"{indent}{dst} = {src};"]
    if k == M.NULL:
        return []
    raise M.ModelError(f"no built-in copy for {k}")


def free_lines(t: M.GenType, v: str, indent: str, plain: bool = False) -> List[str]:
    """Release of the heap parts of one use; nothing when it owns none."""
    if not t.has_free:
        return []
    if plain:
        return [f"{indent}{plain_list_function(t, 'asn1Free')}(pctxt, &{v});"]
    if t.name:
        return [f"{indent}asn1Free_{t.name}(pctxt, &{v});"]
    k = t.kind
    if k in (M.OCTETS_DYN, M.BITS_DYN, M.OPEN):
        return [f"{indent}asn1FreeOctets(pctxt, {v});"]
    if k == M.TABLE_OPEN:
        return [f"{indent}asn1FreeOctets(pctxt, {v}.encoded);", f"{indent}{v}.decoded = nullptr;"]
    if k == M.CHARSTR:
        return [f"{indent}asn1FreeText(pctxt, {v});"]
    raise M.ModelError(f"no built-in free for {k}")


def member_init(t: M.GenType, name: str) -> Optional[str]:
    """Initialiser of a member in the default constructor; None when its own constructor does it."""
    k = t.base.kind
    if t.base.has_struct or k == M.OID:
        return None
    if k in (M.OCTETS_DYN, M.OPEN) or t.base.is_wide_string:
        return f"{name}{{0, nullptr}}"
    if k == M.TABLE_OPEN:
        return f"{name}{{{{0, nullptr}}, nullptr, 0}}"
    if k == M.BITS_DYN:
        return f"{name}{{0, nullptr}}"
    if k in (M.CHARSTR, M.BIGINT):
        return f"{name}(nullptr)"
    if k in (M.INT, M.BOOL, M.ENUM):
        return f"{name}(0)"
    return None
