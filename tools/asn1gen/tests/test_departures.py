"""The annotation kinds of the later modules' departures: what each makes the
writers say, and the misuses each refuses."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen import model as M  # noqa: E402
from asn1gen.annotations import parse_annotations  # noqa: E402
from asn1gen.cpp_emitter import emit_module  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402
from generated_text import function  # noqa: E402

MODULE = """
Test DEFINITIONS IMPLICIT TAGS ::= BEGIN
id-a OBJECT IDENTIFIER ::= { 1 2 3 }
P ::= SEQUENCE { a INTEGER }
Content ::= SEQUENCE { kind OBJECT IDENTIFIER, content [0] EXPLICIT ANY DEFINED BY kind }
Wrapped ::= SEQUENCE { kind OBJECT IDENTIFIER, octets [0] EXPLICIT OCTET STRING OPTIONAL }
Message ::= SEQUENCE {
    body INTEGER,
    extra [1] EXPLICIT SEQUENCE SIZE (1..MAX) OF P OPTIONAL,
    place [2] EXPLICIT CHOICE { text UTF8String, n INTEGER } OPTIONAL,
    plain [3] SEQUENCE OF P OPTIONAL
}
Protection ::= BIT STRING
Failure ::= BIT STRING { first (0), last (25) }
Versioned ::= SEQUENCE { version INTEGER DEFAULT 1, flag BOOLEAN }
Time ::= CHOICE { stamp [0] P, time GeneralizedTime, token P }
Status ::= ENUMERATED { ok (0), bad (1), later (3) }
Ref ::= SEQUENCE { other [2] EXPLICIT P OPTIONAL }
Boxed ::= SEQUENCE { digest OCTET STRING, inner P }
Attributes ::= SET OF P
END
"""

TABLES = """
[classes.THING]
field = "Type"

[objects.pThing]
class = "THING"
id = "id-a"
type = "P"

[sets.Things]
class = "THING"
members = ["pThing"]
"""

ANNOTATIONS = TABLES + """
[holders.Content]
set = "Things"
id = "kind"
value = "content"

[holders.Wrapped]
set = "Things"
id = "kind"
value = "octets"
kind = "wrapped"
typed_member = "octetsObject"
copy = "octets"

[components."Message.extra"]
type_owns_tag = true

[components."Message.place"]
type_owns_tag = true

[types.Failure]
decode_capacity = 26

[components."Versioned.version"]
big_integer = true
default_bit = false

[types.Time]
alternatives_by_tag = true

[types.Status]
accepted_range = [0, 8]

[components."Ref.other"]
held_encoded = true

[types.Attributes]
set_of_order = "received"

[types.Boxed]
comment = "Member-wise copies share every part."

[components."Boxed.inner"]
by_pointer = true
null_is_missing = true

[objects.nothing]
class = "THING"
id = "id-a"
type = "NULL"
"""


def build(annotations=ANNOTATIONS):
    return M.build_model(parse_module(MODULE), parse_annotations(annotations))


class DepartureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        files = emit_module(build(), "Test.asn")
        cls.header, cls.source, cls.copy = files["Test.h"], files["Test.cpp"], files["TestCopy.cpp"]

    def test_holder_over_an_explicitly_tagged_open_type(self):
        encoder = function(self.source, "int asn1E_Content(")
        self.assertIn("asn1ETC_Content(pctxt, pvalue)", encoder)
        self.assertIn("xe_OpenType(pctxt, pvalue->content.encoded.data", encoder)
        self.assertIn("xe_tag_len(pctxt, 0xA0000000u,", encoder)
        self.assertIn("xd_OpenType(pctxt, &pvalue->content.encoded)", function(self.source, "int asn1D_Content("))

    def test_wrapped_holder_names_its_member_and_copies_octets_only(self):
        self.assertIn("Asn1TObject octetsObject;", self.header)
        copy = function(self.copy, "void asn1Copy_Wrapped(")
        self.assertIn("rtCopyDynOctStr(pctxt, &pSrcValue->octets, &pDstValue->octets);", copy)
        self.assertIn("pDstValue->octetsObject.decoded = nullptr;", copy)
        self.assertNotIn("copyType", copy)

    def test_inline_types_own_their_explicit_tags(self):
        # The inner types write the tag; the outer codes them as untagged components.
        self.assertIn("asn1CloseContents(pctxt, tagging, 0xA0000001u, encodeUntagged_Message_extra(",
                      function(self.source, "int asn1E_Message_extra("))
        for signature, identifier in (("int asn1D_Message_extra(", "0x81"), ("int asn1D_Message_place(", "0x82")):
            self.assertIn(f"asn1OpenContents(pctxt, tagging, {identifier}, &length)", function(self.source, signature))
        outer = function(self.source, "int asn1E_Message(")
        self.assertIn("asn1E_Message_extra(pctxt, &pvalue->extra, ASN1Explicit)", outer)
        self.assertNotIn("0xA0000001u", outer)
        decoder = function(self.source, "int asn1D_Message(")
        self.assertIn("asn1SkipAbsent(pctxt, stat, start, true)", decoder)  # the CHOICE's absence statuses
        self.assertIn("asn1NextIdIs(pctxt, 0x83)", decoder)  # a tag of the component stays the component's

    def test_bit_strings_and_their_capacities(self):
        # The bit-string base over the dynamic bits, or over 32 bits in line.
        self.assertIn("class ASN1C_Protection : public Asn1DynBitsControl<asn1E_Protection,", self.header)
        self.assertIn("asn1DecodeDynBits(pctxt, &(*pvalue), tagging, length)", self.source)
        decoder = function(self.source, "int asn1D_Failure(")
        self.assertIn("pvalue->numbits = 26;", decoder)
        self.assertIn("class ASN1C_Failure : public Asn1BitsControl<ASN1T_Failure, 32,", self.header)

    def test_big_integer_default_without_a_bit(self):
        encoder = function(self.source, "int asn1E_Versioned(")
        self.assertIn('rtBigIntStrCompare(pctxt, pvalue->version, "1") != 0', encoder)
        self.assertIn('pvalue->version = "1";', function(self.source, "int asn1D_Versioned("))
        self.assertIn('version("1")', function(self.source, "ASN1T_Versioned::ASN1T_Versioned()"))
        self.assertNotIn("versionPresent", self.header)

    def test_alternatives_numbered_by_tag_and_enumerated_ranges(self):
        model = build()
        time = next(t for t in model.types if t.name == "Time")
        self.assertEqual({c.name: c.selector for c in time.components}, {"token": 1, "time": 2, "stamp": 3})
        self.assertIn("if (*pvalue > 8u) {", function(self.source, "int asn1E_Status("))

    def test_component_held_encoded(self):
        self.assertIn("ASN1TOpenType other;", self.header)
        self.assertIn("xd_OpenType(pctxt, &pvalue->other)", function(self.source, "int asn1D_Ref("))

    def test_missing_pointer_comment_and_bare_null_object(self):
        encoder = function(self.source, "int asn1E_Boxed(")
        check = encoder.index("if (pvalue->inner == nullptr) return rtErrSetData(pctxt, ASN1RT_MISSING_ELEMENT);")
        self.assertLess(check, encoder.index("xe_octstr"))  # before anything is written
        self.assertNotIn("ASN1RT_INVALID_ARG", encoder)
        self.assertIn("// Member-wise copies share every part.\n//\n// Boxed ::=", self.header)
        self.assertIn("using Operations = Asn1BareNullObject;", emit_module(build(), "Test.asn")["TestTable.h"])

    def test_set_of_kept_in_received_order(self):
        self.assertIn("uint8_t received = 0;", self.header)
        encoder = function(self.source, "int asn1E_Attributes(")
        self.assertIn("kAttributesRules, pvalue->received == 0,", encoder)  # DER order only when built here
        self.assertIn("if (stat == 0) pvalue->received = 1;", function(self.source, "int asn1D_Attributes("))
        self.assertIn("pDstValue->received = pSrcValue->received;", function(self.copy, "void asn1Copy_Attributes("))

    def test_alias_in_a_recursive_group_follows_its_type(self):
        text = ("Rec DEFINITIONS EXPLICIT TAGS ::= BEGIN\nMsg ::= SEQUENCE { n INTEGER, body Body }\n"
                "Body ::= CHOICE { leaf [0] INTEGER, nested [1] Nested }\nNested ::= Msg\nEND")
        header = emit_module(M.build_model(parse_module(text), parse_annotations("")), "Rec.asn")["Rec.h"]
        self.assertLess(header.index("class ASN1C_Msg : public Asn1Control<ASN1T_Msg, "),
                        header.index("class ASN1C_Nested : public Asn1AliasControl<ASN1C_Msg, ASN1T_Msg, asn1E_Nested,"))
        self.assertIn("ASN1T_Msg* nested;", header)

    def test_misuses_are_refused(self):
        cases = [
            ('[components."Message.body"]\ntype_owns_tag = true\n', "type_owns_tag needs"),
            ('[components."Message.plain"]\ntype_owns_tag = true\n', "type_owns_tag needs"),
            ('[types.Status]\naccepted_range = [3, 1]\n', "accepted_range is [low, high]"),
            ('[types.P]\nalternatives_by_tag = true\n', "applies to CHOICE"),
            ('[types.Failure]\ndecode_capacity = 33\n', "within 1..32"),
            ('[types.Protection]\ndecode_capacity = 8\n', "held in line"),
            ('[components."Boxed.digest"]\nnull_is_missing = true\n', "mandatory by_pointer"),
            ('[types.P]\nset_of_order = "received"\n', "applies to SET OF"),
            ('[holders.Content]\nset = "Things"\nid = "kind"\nvalue = "content"\ncopy = "octets"\n',
             "apply to wrapped holders"),
            ('[holders.Wrapped]\nset = "Things"\nid = "kind"\nvalue = "octets"\nkind = "wrapped"\ncopy = "some"\n',
             "copy must be typed or octets"),
        ]
        for annotation, message in cases:
            with self.subTest(annotation):
                with self.assertRaises(M.ModelError) as e:
                    build(TABLES + annotation)
                self.assertIn(message, str(e.exception))


if __name__ == "__main__":
    unittest.main()
