import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen.parser import Asn1SyntaxError, parse_module, tokenize  # noqa: E402
from asn1gen.syntax import CONTEXT, APPLICATION, MAX, Range  # noqa: E402


def module_text(body: str, header: str = "DEFINITIONS ::=", imports: str = "") -> str:
    return f"Test {{ 1 2 3 }} {header} BEGIN {imports}\n{body}\nEND"


def only_type(body: str, **kw):
    return parse_module(module_text(body, **kw)).types[0].type


class ModuleHeaderTest(unittest.TestCase):
    def test_tag_defaults(self):
        cases = [
            ("DEFINITIONS ::=", "EXPLICIT"),
            ("DEFINITIONS EXPLICIT TAGS ::=", "EXPLICIT"),
            ("DEFINITIONS IMPLICIT TAGS ::=", "IMPLICIT"),
        ]
        for header, expected in cases:
            with self.subTest(header=header):
                m = parse_module(module_text("A ::= NULL", header=header))
                self.assertEqual(m.tag_default, expected)
                self.assertEqual(m.oid, (1, 2, 3))

    def test_automatic_tags_refused(self):
        with self.assertRaises(Asn1SyntaxError):
            parse_module(module_text("A ::= NULL", header="DEFINITIONS AUTOMATIC TAGS ::="))

    def test_imports_from_several_modules(self):
        m = parse_module(module_text(
            "A ::= NULL",
            imports="IMPORTS a, B FROM M1 { 1 2 } C FROM M2;"))
        self.assertEqual([(i.module, i.symbols) for i in m.imports],
                         [("M1", ["a", "B"]), ("M2", ["C"])])

    def test_comments_are_ignored_and_lines_counted(self):
        text = "Test DEFINITIONS ::= BEGIN -- a comment -- A ::= NULL\n" \
               "/* block\ncomment */ B ::= -- to end of line\n BOOLEAN END"
        m = parse_module(text)
        self.assertEqual([t.name for t in m.types], ["A", "B"])
        self.assertEqual(m.types[1].line, 3)

    def test_errors_carry_the_line(self):
        with self.assertRaises(Asn1SyntaxError) as e:
            parse_module("Test DEFINITIONS ::= BEGIN\nA ::= SEQUENCE {\n x INTEGER OPTIONAL OPTIONAL }\nEND")
        self.assertEqual(e.exception.line, 3)


class TypeSyntaxTest(unittest.TestCase):
    def test_sequence_components(self):
        t = only_type("A ::= SEQUENCE { a INTEGER, b [0] IMPLICIT OCTET STRING OPTIONAL,"
                      " c [1] EXPLICIT BOOLEAN DEFAULT FALSE, ... }")
        self.assertEqual(t.kind, "SEQUENCE")
        self.assertTrue(t.extensible)
        a, b, c = t.components
        self.assertEqual((a.name, a.type.kind, a.optional, a.default), ("a", "INTEGER", False, None))
        self.assertEqual((b.type.tag.cls, b.type.tag.number, b.type.tag.mode), (CONTEXT, 0, "IMPLICIT"))
        self.assertTrue(b.optional)
        self.assertEqual((c.type.tag.mode, c.default), ("EXPLICIT", "FALSE"))

    def test_application_tag_and_reference(self):
        t = only_type("A ::= [APPLICATION 1] B")
        self.assertEqual((t.kind, t.reference, t.tag.cls, t.tag.number), ("REFERENCE", "B", APPLICATION, 1))

    def test_constraints(self):
        cases = [
            ("OCTET STRING (SIZE (8))", None, [Range(8, 8)]),
            ("OCTET STRING (SIZE (1..4))", None, [Range(1, 4)]),
            ("OCTET STRING (SIZE (64 | 128))", None, [Range(64, 64), Range(128, 128)]),
            ("BIT STRING (SIZE (256..512))", None, [Range(256, 512)]),
            ("INTEGER (0..MAX)", [Range(0, MAX)], None),
            ("INTEGER (1..10, ...)", [Range(1, 10)], None),
            ("Ref (SIZE (4))", None, [Range(4, 4)]),
        ]
        for text, values, sizes in cases:
            with self.subTest(text=text):
                t = only_type(f"A ::= {text}")
                self.assertEqual(t.constraint.values, values)
                self.assertEqual(t.constraint.sizes, sizes)

    def test_unchecked_constraints_are_kept_as_text(self):
        t = only_type('A ::= PrintableString (FROM ("A".."Z"))'.replace('"', ""))
        self.assertEqual(t.constraint.sizes, None)
        self.assertEqual(len(t.constraint.ignored), 1)

    def test_lists(self):
        cases = [
            ("SEQUENCE OF B", "SEQUENCE OF", None),
            ("SET SIZE (1..MAX) OF B", "SET OF", [Range(1, MAX)]),
            ("SEQUENCE (SIZE (1..4)) OF B", "SEQUENCE OF", [Range(1, 4)]),
        ]
        for text, kind, sizes in cases:
            with self.subTest(text=text):
                t = only_type(f"A ::= {text}")
                self.assertEqual((t.kind, t.constraint.sizes, t.element.reference), (kind, sizes, "B"))

    def test_named_numbers_and_enumerations(self):
        t = only_type("A ::= ENUMERATED { first (0), second (1) }")
        self.assertEqual([(n.name, n.value) for n in t.named_numbers], [("first", 0), ("second", 1)])
        t = only_type("A ::= BIT STRING { a (0), b (8) }")
        self.assertEqual([n.value for n in t.named_numbers], [0, 8])

    def test_choice(self):
        t = only_type("A ::= CHOICE { x UTCTime, y [0] EXPLICIT GeneralizedTime }")
        self.assertEqual([c.name for c in t.components], ["x", "y"])

    def test_choice_refuses_optional(self):
        with self.assertRaises(Asn1SyntaxError):
            only_type("A ::= CHOICE { x NULL OPTIONAL }")


class ValueSyntaxTest(unittest.TestCase):
    def test_oid_forms(self):
        m = parse_module(module_text(
            "a OBJECT IDENTIFIER ::= { iso(1) member-body(2) 643 }\n"
            "b OBJECT IDENTIFIER ::= { a 7 }\n"
            "c OBJECT IDENTIFIER ::= a"))
        a, b, c = m.values
        self.assertEqual([(x.number, x.name) for x in a.arcs], [(1, "iso"), (2, "member-body"), (643, None)])
        self.assertEqual([(x.number, x.name) for x in b.arcs], [(None, "a"), (7, None)])
        self.assertEqual(c.same_as, "a")

    def test_hyphenated_names_tokenize_whole(self):
        texts = [t.text for t in tokenize("id-tc26-gost-3412-2015-M ::= { 1 }")]
        self.assertEqual(texts[0], "id-tc26-gost-3412-2015-M")


if __name__ == "__main__":
    unittest.main()
