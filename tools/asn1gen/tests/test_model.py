import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen import model as M  # noqa: E402
from asn1gen.annotations import AnnotationError, Annotations, parse_annotations  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402
from asn1gen.syntax import Range  # noqa: E402


def build(body: str, annotations: str = "", header: str = "DEFINITIONS ::=", imported=None,
          imports: str = ""):
    text = f"Test {header} BEGIN {imports}\n{body}\nEND"
    return M.build_model(parse_module(text), parse_annotations(annotations), imported)


def named(model, name):
    return next(t for t in model.types if t.name == name)


class RepresentationTest(unittest.TestCase):
    def test_shapes_of_primitive_types(self):
        cases = [
            ("OCTET STRING (SIZE (8))", M.OCTETS_FIXED, 8),
            ("OCTET STRING (SIZE (1..4))", M.OCTETS_FIXED, 4),
            ("OCTET STRING (SIZE (64 | 128))", M.OCTETS_FIXED, 128),
            ("OCTET STRING (SIZE (1..MAX))", M.OCTETS_DYN, 0),
            ("OCTET STRING", M.OCTETS_DYN, 0),
            ("BIT STRING (SIZE (256..512))", M.BITS_FIXED, 512),
            ("BIT STRING { a (0), i (8) }", M.BITS_FIXED, 16),
            ("BIT STRING { a (0), h (7) }", M.BITS_FIXED, 8),
            ("BIT STRING", M.BITS_DYN, 0),
            ("OBJECT IDENTIFIER", M.OID, 0),
            ("PrintableString (SIZE (1..64))", M.CHARSTR, 0),
        ]
        for text, kind, cap in cases:
            with self.subTest(text=text):
                t = named(build(f"A ::= {text}"), "A")
                self.assertEqual((t.kind, t.cap), (kind, cap))

    def test_integer_holders(self):
        cases = [
            ("INTEGER", "int32_t"),
            ("INTEGER (0..MAX)", "uint32_t"),
            ("INTEGER (0..65535)", "uint16_t"),
            ("INTEGER (-1..5)", "int32_t"),
            ("INTEGER { v1 (0), v2 (1) }", "int32_t"),
        ]
        for text, ctype in cases:
            with self.subTest(text=text):
                self.assertEqual(named(build(f"A ::= {text}"), "A").int_ctype, ctype)

    def test_defaults_held_without_a_bit(self):
        m = build("S ::= SEQUENCE { a [0] INTEGER { one (1), two (2) } DEFAULT two,"
                  " b BOOLEAN DEFAULT TRUE, c [1] INTEGER DEFAULT 7 }",
                  '[components."S.a"]\ndefault_bit = false\n[components."S.b"]\ndefault_bit = false\n')
        values = [(c.name, c.bit, c.default_value) for c in named(m, "S").components]
        self.assertEqual(values, [("a", None, 2), ("b", None, 1), ("c", 0, None)])

    def test_lists_held_as_arrays(self):
        m = build("A ::= SEQUENCE OF OBJECT IDENTIFIER\nB ::= SEQUENCE SIZE (1..4) OF PrintableString\n"
                  "C ::= SEQUENCE OF S\nS ::= SEQUENCE { a INTEGER }")
        self.assertEqual([(named(m, n).array, named(m, n).cap) for n in "ABC"],
                         [(True, 0), (True, 4), (False, 0)])

    def test_big_integer_annotation(self):
        m = build("A ::= INTEGER\nS ::= SEQUENCE { n INTEGER }",
                  '[types.A]\nbig_integer = true\n[components."S.n"]\nbig_integer = true\n')
        self.assertEqual(named(m, "A").kind, M.BIGINT)
        self.assertEqual(named(m, "S").components[0].type.kind, M.BIGINT)


class ComponentTest(unittest.TestCase):
    def test_inner_types_are_named_after_their_place(self):
        m = build("P ::= SEQUENCE { salt OCTET STRING (SIZE (16)), count INTEGER, ukm OCTET STRING }")
        self.assertEqual([t.name for t in m.types], ["P_salt", "P"])
        salt, count, ukm = named(m, "P").components
        self.assertIs(salt.type, named(m, "P_salt"))
        self.assertEqual((count.type.kind, count.type.name), (M.INT, None))
        self.assertEqual((ukm.type.kind, ukm.type.name), (M.OCTETS_DYN, None))

    def test_inner_type_name_from_annotation(self):
        m = build("P ::= SEQUENCE { certs SEQUENCE OF E }\nE ::= SEQUENCE { a INTEGER }",
                  '[components."P.certs"]\nname = "_SeqOfE"\n')
        self.assertEqual(named(m, "P").components[0].type.name, "_SeqOfE")

    def test_presence_bits_and_defaults(self):
        m = build("S ::= SEQUENCE { a INTEGER OPTIONAL, b BOOLEAN DEFAULT FALSE,"
                  " c INTEGER DEFAULT 0, d [0] INTEGER DEFAULT v1, e OBJECT IDENTIFIER OPTIONAL }")
        bits = [(c.name, c.bit) for c in named(m, "S").components]
        self.assertEqual(bits, [("a", 0), ("b", None), ("c", None), ("d", 1), ("e", 2)])

    def test_tags_follow_the_module_default(self):
        body = "S ::= SEQUENCE { a [0] INTEGER, b [1] EXPLICIT INTEGER, c [2] IMPLICIT INTEGER, d [3] C }\n" \
               "C ::= CHOICE { x INTEGER, y BOOLEAN }"
        cases = [("DEFINITIONS ::=", [True, True, False, True]),
                 ("DEFINITIONS IMPLICIT TAGS ::=", [False, True, False, True])]
        for header, explicit in cases:
            with self.subTest(header=header):
                s = named(build(body, header=header), "S")
                self.assertEqual([c.tag.explicit for c in s.components], explicit)

    def test_narrowing_constraint_stays_on_the_component(self):
        m = build("MAC ::= OCTET STRING (SIZE (1..4))\nK ::= SEQUENCE { mac MAC (SIZE (4)) }")
        comp = named(m, "K").components[0]
        self.assertIs(comp.type, named(m, "MAC"))
        self.assertEqual(comp.narrow_sizes, [Range(4, 4)])

    def test_choice_alternatives_numbered_and_held(self):
        m = build("C ::= CHOICE { t UTCTime, o OBJECT IDENTIFIER, s S }\nS ::= SEQUENCE { a INTEGER }")
        alts = [(a.name, a.selector, a.by_pointer) for a in named(m, "C").components]
        self.assertEqual(alts, [("t", 1, False), ("o", 2, True), ("s", 3, True)])

    def test_recursive_members_are_held_by_pointer(self):
        m = build("Node ::= SEQUENCE { value INTEGER, next Node OPTIONAL, alt Alt OPTIONAL }\n"
                  "Alt ::= CHOICE { leaf INTEGER, node [0] Node }\n"
                  "Tree ::= SEQUENCE { kids SEQUENCE OF Tree }")
        node = named(m, "Node")
        self.assertEqual([(c.name, c.by_pointer) for c in node.components],
                         [("value", False), ("next", True), ("alt", False)])
        self.assertIs(node.components[1].type, node)
        self.assertTrue(node.has_free)  # its own block, behind the pointer
        self.assertIs(named(m, "Alt").components[1].type, node)
        self.assertIs(named(m, "Tree_kids").element, named(m, "Tree"))

    def test_plain_list_members(self):
        m = build("L ::= SEQUENCE SIZE (1..MAX) OF S\nS ::= SEQUENCE { a INTEGER }\nA ::= L\n"
                  "P ::= SEQUENCE { l [0] L OPTIONAL, k L, a A }",
                  '[components."P.l"]\nplain_list = true\n[components."P.a"]\nplain_list = true\n')
        self.assertEqual([c.plain_list for c in named(m, "P").components], [True, False, True])
        self.assertTrue(named(m, "L").plain_form)
        self.assertFalse(named(m, "A").plain_form)  # an alias codes through its list type

    def test_plain_list_errors(self):
        lists = "S ::= SEQUENCE { a INTEGER }\nL ::= SEQUENCE OF S\nT ::= [1] SEQUENCE OF S\n"
        plain = '[components."P.l"]\nplain_list = true\n'
        cases = [
            ("P ::= SEQUENCE { l SEQUENCE OF INTEGER }", "lists of structures"),
            ("P ::= SEQUENCE { l S }", "lists of structures"),
            ("P ::= SEQUENCE { l T }", "tag of its own"),
            ("P ::= CHOICE { l L }", "SEQUENCE and SET components"),
            ("P ::= SEQUENCE { l L }", "in line", "by_pointer = true\n"),
        ]
        for case in cases:
            body, message = case[0], case[1]
            annotations = plain + (case[2] if len(case) > 2 else "")
            with self.subTest(body=body):
                with self.assertRaises(M.ModelError) as e:
                    build(lists + body, annotations)
                self.assertIn(message, str(e.exception))

    def test_found_by_position(self):
        # Components of an inner type are keyed by their place in the ASN.1 text.
        m = build("C ::= CHOICE { other [0] SEQUENCE { id OBJECT IDENTIFIER, value [0] EXPLICIT ANY } }",
                  '[components."C.other.value"]\nfound_by_position = true\n')
        self.assertEqual([c.found_by_position for c in named(m, "C_other").components], [False, True])
        cases = [
            ("S ::= SEQUENCE { a INTEGER }", "tagged mandatory"),
            ("S ::= SEQUENCE { a [0] INTEGER OPTIONAL }", "tagged mandatory"),
            ("S ::= SET { a [0] INTEGER }", "SEQUENCE components"),
            ("S ::= CHOICE { a [0] INTEGER }", "SEQUENCE components"),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                with self.assertRaises(M.ModelError) as e:
                    build(body, '[components."S.a"]\nfound_by_position = true\n')
                self.assertIn(message, str(e.exception))

    def test_free_functions_only_for_heap_parts(self):
        m = build("A ::= SEQUENCE { a OBJECT IDENTIFIER, b OCTET STRING (SIZE (4)) }\n"
                  "B ::= SEQUENCE { a OCTET STRING }\n"
                  "C ::= SEQUENCE { a OBJECT IDENTIFIER, ... }\n"
                  "D ::= SEQUENCE { a B }\n")
        self.assertEqual([named(m, n).has_free for n in "ABCD"], [False, True, True, True])


class ErrorsTest(unittest.TestCase):
    def test_model_errors(self):
        cases = [
            ("A ::= SEQUENCE { a B }", "", "unknown type"),
            ("A ::= INTEGER (SIZE (1))", "", "SIZE does not apply"),
            ("A ::= INTEGER", "[types.A]\nbig_integer = 1\nbogus = 2\n", "unknown key"),
            ("A ::= OBJECT IDENTIFIER", "[types.A]\nbig_integer = true\n", "INTEGER types only"),
            ("A ::= SEQUENCE { a OBJECT IDENTIFIER (SIZE (4)) }", "", ""),
            ("A ::= SEQUENCE { a INTEGER }", '[components."A.a"]\ndefault_bit = true\n', "DEFAULT components"),
            ("A ::= SEQUENCE { a BOOLEAN DEFAULT v }", '[components."A.a"]\ndefault_bit = false\n',
             "without a presence bit"),
            ("A ::= SEQUENCE { a OBJECT IDENTIFIER }", '[components."A.a"]\nunsigned = true\n', "INTEGER"),
        ]
        for body, annotations, message in cases:
            with self.subTest(body=body, annotations=annotations):
                with self.assertRaises((M.ModelError, AnnotationError)) as e:
                    build(body, annotations)
                self.assertIn(message, str(e.exception))

    def test_member_style_switch(self):
        self.assertEqual(Annotations().presence_member, "presence")
        mt = parse_annotations('[module]\nmember_style = "mt"\n')
        self.assertEqual((mt.presence_member, mt.selector_member), ("m", "t"))
        with self.assertRaises(AnnotationError):
            parse_annotations('[module]\nmember_style = "other"\n')


TABLES = """
[classes.THING]
field = "Type"
optional = true
[objects.first]
class = "THING"
id = "id-first"
type = "P"
[objects.bare]
class = "THING"
id = "id-first"
[sets.Things]
class = "THING"
members = ["first", "bare"]
[holders.H]
set = "Things"
id = "kind"
value = "value"
"""
TABLE_MODULE = ("id-first OBJECT IDENTIFIER ::= { 1 2 3 }\nP ::= SEQUENCE { a INTEGER }\n"
                "H ::= SEQUENCE { kind OBJECT IDENTIFIER, value ANY DEFINED BY kind OPTIONAL }\n"
                "W ::= SEQUENCE { kind OBJECT IDENTIFIER, value OCTET STRING }\n"
                "L ::= SEQUENCE { kind OBJECT IDENTIFIER, values SET OF ANY }")


class InformationObjectTest(unittest.TestCase):
    def test_objects_sets_and_holders(self):
        m = build(TABLE_MODULE, TABLES + '[holders.W]\nset = "Things"\nid = "kind"\nvalue = "value"\nkind = "wrapped"\n')
        things = m.sets[0]
        self.assertEqual([o.name for o in things.members], ["first", "bare"])
        self.assertEqual([o.variant for o in things.members], ["generated", "none"])
        holder = named(m, "H").holder
        self.assertIs(holder.set, things)
        self.assertEqual(holder.value_component.type.kind, M.TABLE_OPEN)
        wrapped = named(m, "W").holder
        self.assertTrue(wrapped.wrapped)
        self.assertEqual(wrapped.open_type_member, "valueOpenType")
        m = build(TABLE_MODULE, TABLES + '[holders.L]\nset = "Things"\nid = "kind"\nvalue = "values"\n')
        listed = named(m, "L").holder
        self.assertTrue(listed.values_list)
        self.assertEqual(named(m, "L_values").element.kind, M.TABLE_OPEN)

    def test_table_errors(self):
        cases = [
            (TABLES.replace('class = "THING"\nid = "id-first"\ntype', 'class = "OTHER"\nid = "id-first"\ntype'),
             "unknown class"),
            (TABLES.replace('id = "id-first"\ntype', 'id = "id-none"\ntype'), "unknown identifier"),
            (TABLES.replace('members = ["first", "bare"]', 'members = ["first", "missing"]'), "unknown object"),
            (TABLES.replace('value = "value"', 'value = "kind"'), "open-type component"),
            (TABLES.replace('[holders.H]', '[holders.P]'), "OBJECT IDENTIFIER component"),
            (TABLES.replace('field = "Type"\n', ''), "missing field"),
            (TABLES + '[holders.W]\nset = "Things"\nid = "kind"\nvalue = "value"\nkind = "inside"\n',
             "direct or wrapped"),
        ]
        for annotations, message in cases:
            with self.subTest(message=message):
                with self.assertRaises((M.ModelError, AnnotationError)) as e:
                    build(TABLE_MODULE, annotations)
                self.assertIn(message, str(e.exception))


class ValuesTest(unittest.TestCase):
    def test_oid_values_resolve_through_other_values_and_imports(self):
        base = build("base OBJECT IDENTIFIER ::= { 1 2 643 }\nalias OBJECT IDENTIFIER ::= base")
        m = build("x OBJECT IDENTIFIER ::= { alias 7 }\ny OBJECT IDENTIFIER ::= { x 1 }\nA ::= NULL",
                  imports="IMPORTS alias FROM Base;", imported={"Base": base})
        self.assertEqual([v.arcs for v in m.values], [[1, 2, 643, 7], [1, 2, 643, 7, 1]])
        self.assertEqual(base.values[1].same_as, "base")


if __name__ == "__main__":
    unittest.main()
