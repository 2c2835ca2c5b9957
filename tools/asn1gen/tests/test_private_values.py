import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen import model as M  # noqa: E402
from asn1gen.annotations import parse_annotations  # noqa: E402
from asn1gen.cpp_emitter import emit_module  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402

MODULE = """Test DEFINITIONS ::= BEGIN
id-base OBJECT IDENTIFIER ::= { 1 2 3 }
id-leaf OBJECT IDENTIFIER ::= { id-base 4 }
END"""


class PrivateValuesTest(unittest.TestCase):
    """`private_values`: a module's OID values stay inside its source."""

    def emit(self, annotations):
        return emit_module(M.build_model(parse_module(MODULE), parse_annotations(annotations)), "Test.asn")

    def test_private_values_are_not_declared_and_have_internal_linkage(self):
        files = self.emit("[module]\nprivate_values = true\n")
        self.assertNotIn("id_leaf", files["Test.h"])
        code = files["Test.cpp"]
        self.assertIn("namespace {", code)
        self.assertIn("[[maybe_unused]] const ASN1OBJID id_leaf = {4, {1, 2, 3, 4}};", code)
        self.assertLess(code.index("namespace {"), code.index("id_base"))

    def test_values_are_public_by_default(self):
        files = self.emit("")
        self.assertIn("extern const ASN1OBJID id_leaf;", files["Test.h"])
        self.assertIn("const ASN1OBJID id_leaf = {4, {1, 2, 3, 4}};", files["Test.cpp"])


if __name__ == "__main__":
    unittest.main()
