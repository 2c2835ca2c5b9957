import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen import model as M  # noqa: E402
from asn1gen.annotations import parse_annotations  # noqa: E402
from asn1gen.cpp_emitter import emit_module  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402

MODULE = """Test DEFINITIONS ::= BEGIN
Text ::= CHOICE { bmp BMPString (SIZE (1..200)), universal UniversalString, utf8 UTF8String }
Info ::= SEQUENCE { keySpec INTEGER, name BMPString (SIZE (1..32768)) }
END"""


class WideStringTest(unittest.TestCase):
    """BMPString and UniversalString: a count of 16- or 32-bit characters."""

    def setUp(self):
        self.model = M.build_model(parse_module(MODULE), parse_annotations(""))
        self.files = emit_module(self.model, "Test.asn")

    def test_held_inline_as_character_arrays(self):
        text = next(t for t in self.model.types if t.name == "Text")
        bmp, universal, _ = text.components
        self.assertEqual((bmp.type.kind, bmp.type.value_type), (M.WIDESTR, "ASN1T16BitCharStr"))
        self.assertEqual(universal.type.value_type, "ASN1T32BitCharStr")
        self.assertFalse(bmp.by_pointer)
        # The characters go with the heap: nothing to free one by one.
        self.assertFalse(next(t for t in self.model.types if t.name == "Info").has_free)

    def test_codec_copy_and_constraint_text(self):
        code, copy = self.files["Test.cpp"], self.files["TestCopy.cpp"]
        self.assertIn("xe_16BitCharStr(pctxt, &pvalue->u.bmp, ASN1Explicit, ASN1RT_ID_BMP_STRING)", code)
        self.assertIn("xd_32BitCharStr(pctxt, &held, ASN1Implicit, ASN1RT_ID_UNIVERSAL_STRING, elemLen)", code)
        self.assertIn('"pvalue->u.bmp.nchars"', code)
        self.assertIn('"pvalue->name.nchars"', code)
        self.assertIn("rtCopy16BitCharStr(pctxt, &pSrcValue->u.bmp, &pDstValue->u.bmp);", copy)
        self.assertIn("rtCopy32BitCharStr(pctxt, &pSrcValue->u.universal, &pDstValue->u.universal);", copy)


if __name__ == "__main__":
    unittest.main()
