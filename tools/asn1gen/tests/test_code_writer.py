"""The formatter of the generated files: lines longer than the limit are
broken where a reader expects, and nothing is lost."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen.code_writer import CodeWriter, forward, inline_member  # noqa: E402


class CodeWriterTest(unittest.TestCase):
    CASES = [
        ("arguments of the outermost call, indented",
         "  if (!asn1AddLength(pctxt, len, xe_tag_len(pctxt, 0xA0000000u, xe_OpenType(pctxt, "
         "pvalue->content.encoded.data, pvalue->content.encoded.numocts)))) return len;",
         "      xe_tag_len("),
        ("a condition, after a logical operator",
         "  if (*pvalue != 0u && *pvalue != 1u && *pvalue != 2u && *pvalue != 3u && *pvalue != 4u && "
         "*pvalue != 5u && *pvalue != 6u && *pvalue != 7u) {", "      *pvalue != "),
        ("an initializer list, before its colon",
         "ASN1T_CertificateAssertion::ASN1T_CertificateAssertion() : serialNumber(nullptr), issuer(nullptr), "
         "subjectKeyIdentifier{0, nullptr}, certificateValid(nullptr)", "    subjectKeyIdentifier{0, nullptr}"),
        ("a qualified name longer than the line, as a last resort",
         "X" * 70 + "::" + "X" * 70 + "() {}", "    " + "X" * 70 + "() {}"),
        ("a comment, at its spaces", "// " + "word " * 40, "// word"),
    ]

    def test_long_lines_are_broken_and_keep_their_text(self):
        writer = CodeWriter()
        for what, line, continued in self.CASES:
            with self.subTest(what):
                wrapped = writer.wrap(line)
                self.assertGreater(len(wrapped), 1)
                self.assertTrue(all(len(part) <= writer.limit for part in wrapped), wrapped)
                self.assertIn(continued, "\n".join(wrapped[1:]))
                text = "".join(part.strip().removeprefix("//") if n else part
                               for n, part in enumerate(wrapped))
                self.assertEqual("".join(line.split()), "".join(text.split()))

    def test_quoted_commas_are_no_break_points(self):
        quoted = ", ".join("abcdefghijklmnopqrstuvwxyz")
        line = f'  return asn1ConstraintViolation(pctxt, "{quoted}", static_cast<int>(pvalue->count));'
        for part in CodeWriter().wrap(line)[1:]:
            self.assertFalse(part.lstrip().startswith(("b,", "c,")), part)

    def test_short_bodies_stay_on_one_line(self):
        self.assertEqual(forward("int f()", "return 0;"), ["int f() { return 0; }"])
        self.assertEqual(len(forward("int f(" + "x" * 110 + ")", "return 0;")), 4)
        self.assertEqual(inline_member("int g() override", "return 1;"), ["  int g() override { return 1; }"])


if __name__ == "__main__":
    unittest.main()
