import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen import model as M  # noqa: E402
from asn1gen.annotations import parse_annotations  # noqa: E402
from asn1gen.cpp_emitter import emit_module  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402

MODULE = """Test DEFINITIONS ::= BEGIN
CommonName-Type ::= CHOICE { printable PrintableString, utf8 UTF8String }
SeqOfEntry ::= SEQUENCE OF Entry
Entry ::= SEQUENCE { name CommonName-Type, inner SEQUENCE { a INTEGER } }
Holder ::= SEQUENCE { first SeqOfEntry, second SeqOfEntry OPTIONAL }
END"""

ANNOTATIONS = """[types.CommonName-Type]
name = "_commonName_Type"
[types.SeqOfEntry]
name = "_SeqOfEntry"
no_count_limit = true
"""


class TypeNameAnnotationTest(unittest.TestCase):
    """A named type may carry a code name that ASN.1 cannot spell (leading underscore)."""

    def setUp(self):
        self.model = M.build_model(parse_module(MODULE), parse_annotations(ANNOTATIONS))
        self.types = {t.asn_name: t for t in self.model.types}

    def test_named_types_take_the_annotated_name(self):
        self.assertEqual(self.types["CommonName-Type"].name, "_commonName_Type")
        self.assertEqual(self.types["SeqOfEntry"].name, "_SeqOfEntry")
        self.assertTrue(self.types["SeqOfEntry"].no_count_limit)
        self.assertEqual(self.types["Entry"].name, "Entry")

    def test_every_use_shares_the_one_renamed_type(self):
        holder = self.types["Holder"]
        self.assertIs(holder.components[0].type, holder.components[1].type)
        self.assertIs(self.types["Entry"].components[0].type, self.types["CommonName-Type"])

    def test_emitted_code_uses_the_code_name(self):
        header = emit_module(self.model, "Test.asn")["Test.h"]
        self.assertIn("ASN1T__commonName_Type", header)
        self.assertIn("asn1D__SeqOfEntry", header)
        self.assertNotIn("CommonName_Type", header)


if __name__ == "__main__":
    unittest.main()
