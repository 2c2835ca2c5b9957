"""Object sets of a link unit: members at their positions in the specified
order, given by the set's module and by modules that contribute to it."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen.annotations import AnnotationError, parse_annotations  # noqa: E402
from asn1gen.driver import GeneratorError, generate, generate_object_sets  # noqa: E402

CORE = """Core DEFINITIONS ::= BEGIN
id-a OBJECT IDENTIFIER ::= { 1 2 1 }
id-b OBJECT IDENTIFIER ::= { 1 2 2 }
P ::= SEQUENCE { a INTEGER }
END"""

CORE_TOML = """
[classes.THING]
field = "Type"

[objects.a]
class = "THING"
id = "id-a"
type = "P"

[objects.b]
class = "THING"
id = "id-b"
type = "P"

[sets.Things]
class = "THING"
size = 6
members = ["a", { object = "b", position = 4 }]
"""

LATER = """Later DEFINITIONS ::= BEGIN
IMPORTS P, id-a FROM Core;
id-x OBJECT IDENTIFIER ::= { id-a 7 }
id-y OBJECT IDENTIFIER ::= { id-a 8 }
id-z OBJECT IDENTIFIER ::= { id-a 9 }
END"""

LATER_TOML = """
[objects.x]
class = "THING"
id = "id-x"
type = "P"

[objects.y]
class = "THING"
id = "id-y"
type = "P"

[objects.z]
class = "THING"
id = "id-z"
type = "P"

[contributions.Things]
members = [{ object = "x", position = 2 }, "y", { object = "z", position = 6 }]
"""


class ObjectSetTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "out")
        self.write("Core", CORE, CORE_TOML)
        self.write("Later", LATER, LATER_TOML)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, asn, toml):
        for ext, text in ((".asn", asn), (".toml", toml)):
            with open(os.path.join(self.dir.name, name + ext), "w") as f:
                f.write(text)

    def members(self, *modules):
        paths = [os.path.join(self.dir.name, f"{m}.asn") for m in modules]
        generate_object_sets(paths, self.out, [], "unit")
        with open(os.path.join(self.out, "unitObjectSets.cpp")) as f:
            text = f.read()
        return [line.split("new ")[1].split("(")[0] for line in text.splitlines() if " = new " in line], text

    def test_members_take_their_positions_with_or_without_the_later_module(self):
        alone, text = self.members("Core")
        self.assertEqual(alone, ["a", "b"])
        self.assertIn("mCount(2)", text)
        together, text = self.members("Core", "Later")
        self.assertEqual(together, ["a", "x", "y", "b", "z"])
        self.assertIn('#include "LaterTable.h"', text)
        # The set's capacity is its specified size, whoever contributes.
        generate(os.path.join(self.dir.name, "Core.asn"), self.out, [])
        with open(os.path.join(self.out, "CoreTable.h")) as f:
            self.assertIn("THING* mpObjects[6];", f.read())

    def test_contribution_errors(self):
        cases = [
            ("a shared position", LATER_TOML.replace("position = 2", "position = 4"), "share position 4"),
            ("beyond the size", LATER_TOML.replace("position = 6", "position = 7"), "beyond the set's size"),
            ("an object of another module", LATER_TOML.replace('"y"', '"a"'), "not an object of this module"),
            ("an unknown set", LATER_TOML.replace("[contributions.Things]", "[contributions.Others]"),
             "unknown object set Others"),
        ]
        for what, toml, message in cases:
            with self.subTest(what):
                self.write("Later", LATER, toml)
                with self.assertRaises(GeneratorError) as e:
                    self.members("Core", "Later")
                self.assertIn(message, str(e.exception))

    def test_member_entries_are_checked(self):
        for text in ('[sets.S]\nclass = "C"\nmembers = [{ object = "a" }]\n',
                     '[sets.S]\nclass = "C"\nmembers = [{ object = "a", position = 0 }]\n',
                     '[contributions.S]\nmembers = [{ name = "a", position = 1 }]\n'):
            with self.subTest(text):
                with self.assertRaises(AnnotationError):
                    parse_annotations(text)


if __name__ == "__main__":
    unittest.main()
