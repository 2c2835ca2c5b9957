"""Checks of the emitted object tables: the variants of the objects' operations
and the data of the information-object classes."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen import model as M  # noqa: E402
from asn1gen.annotations import AnnotationError, parse_annotations  # noqa: E402
from asn1gen.cpp_emitter import emit_module  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402
from generated_text import function  # noqa: E402

MODULE = """
Test DEFINITIONS ::= BEGIN
id-a OBJECT IDENTIFIER ::= { 1 2 3 }
id-b OBJECT IDENTIFIER ::= { 1 2 4 }
P ::= SEQUENCE { a INTEGER }
END
"""

CLASSES = """
[classes.ATTRIBUTE]
field = "Type"
"""


def build(annotations: str):
    return M.build_model(parse_module(MODULE), parse_annotations(annotations))


def tables(annotations: str):
    files = emit_module(build(annotations), "Test.asn")
    return files["TestTable.h"], files["TestTable.cpp"]


class TextObjectTest(unittest.TestCase):
    OBJECT = CLASSES + '[objects.country]\nclass = "ATTRIBUTE"\nid = "id-a"\ntype = "PrintableString"\n'

    def test_variant(self):
        m = build(self.OBJECT + '[objects.pair]\nclass = "ATTRIBUTE"\nid = "id-b"\ntype = "P"\n')
        self.assertEqual([o.variant for o in m.objects], ["text", "generated"])

    def test_operations_hold_a_bare_text(self):
        header, source = tables(self.OBJECT)
        # The operations, in slot order, are the run-time's for a bare text of the string's tag.
        declaration = header[header.index("class country : public ATTRIBUTE {"):]
        self.assertIn("using Operations = Asn1TextObject<ASN1RT_ID_PRINTABLE_STRING>;", declaration)
        slots = ["void* constructASN1TType(ASN1CTXT* pctxt) override { return Operations::construct(pctxt); }",
                 "ASN1CType* constructASN1CType(ASN1MessageBufferIF& msgBuf, void* pvalue) override {",
                 "void destructASN1CType(ASN1CType* control) override { Operations::destructControl(control); }",
                 "int encodeBERType(ASN1CTXT* pctxt, Asn1TObject& object) override { return Operations::encode(",
                 "int decodeBERType(ASN1CTXT* pctxt, Asn1TObject& object) override { return Operations::decode(",
                 "void copyType(ASN1CTXT* pctxt, Asn1TObject& source, Asn1TObject& destination) override {",
                 "void freeType(ASN1CTXT* pctxt, Asn1TObject& object) override { Operations::free(pctxt, object); }"]
        positions = [declaration.index(slot) for slot in slots]
        self.assertEqual(positions, sorted(positions))
        self.assertIn("country::country()", source)
        self.assertNotIn('#include "None.h"', source)

    def test_wide_strings_need_a_type(self):
        with self.assertRaises(M.ModelError) as e:
            build(self.OBJECT.replace("PrintableString", "BMPString"))
        self.assertIn("needs a type of the module", str(e.exception))


class ClassFieldsTest(unittest.TestCase):
    RULE = """
[classes.RULE]
field = "Type"
fields = [
    { name = "Parent", optional = true },
    { name = "Type", optional = true },
    { name = "marker", optional = true, held = "oid" },
]
[objects.typed]
class = "RULE"
id = "id-a"
type = "P"
[objects.bare]
class = "RULE"
id = "id-b"
"""

    def test_presence_bits_and_held_fields(self):
        header, source = tables(self.RULE)
        declaration = header[header.index("class RULE {"):]
        order = [declaration.index(member) for member in
                 ("uint8_t presence;", "ASN1TObjId marker;", "ASN1TObjId id;")]
        self.assertEqual(order, sorted(order))
        self.assertIn("// Presence bits: 0 Parent, 1 Type, 2 marker;", declaration)
        self.assertIn("RULE::RULE() : presence(0), marker(), id() {}", source)
        self.assertIn("presence = 2;", function(source, "typed::typed()"))
        self.assertNotIn("presence", function(source, "bare::bare()"))

    def test_default_fields_keep_bit_zero(self):
        m = build(CLASSES.replace('field = "Type"', 'field = "Type"\noptional = true'))
        self.assertEqual(m.classes[0].presence_bits, {"Type": 0})
        self.assertEqual(m.classes[0].held_fields, [])

    def test_field_errors(self):
        cases = [
            (self.RULE.replace('name = "Type"', 'name = "Other"'), "do not name the type field"),
            (self.RULE.replace('held = "oid"', 'held = "text"'), "only \"oid\""),
            (self.RULE.replace('name = "Parent"', 'name = "marker"'), "must differ"),
            (self.RULE.replace('field = "Type"\n', 'field = "Type"\noptional = false\n'), "contradicts"),
            (self.RULE.replace('optional = true, held', 'kind = 1, held'), "unknown key"),
        ]
        for annotations, message in cases:
            with self.subTest(message=message):
                with self.assertRaises((M.ModelError, AnnotationError)) as e:
                    build(annotations)
                self.assertIn(message, str(e.exception))


if __name__ == "__main__":
    unittest.main()
