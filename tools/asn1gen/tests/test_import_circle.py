import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen.driver import generate, generate_object_sets  # noqa: E402

BASE = """Base DEFINITIONS ::= BEGIN
IMPORTS Names, id-ext-thing FROM Ext;
id-base-thing OBJECT IDENTIFIER ::= { 1 2 3 }
Name ::= SEQUENCE { value UTF8String }
Holder ::= SEQUENCE { names Names, serial INTEGER }
END"""

EXT = """Ext DEFINITIONS IMPLICIT TAGS ::= BEGIN
IMPORTS Name, id-base-thing FROM Base;
id-ext-thing OBJECT IDENTIFIER ::= { id-base-thing 4 }
GeneralName ::= CHOICE { dns [2] IA5String, directory [4] Name }
Names ::= SEQUENCE OF GeneralName
END"""


class ImportCircleTest(unittest.TestCase):
    """Two modules that import each other are modelled and generated together."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        for name, text in (("Base", BASE), ("Ext", EXT)):
            with open(os.path.join(self.dir.name, f"{name}.asn"), "w") as f:
                f.write(text)
        # A set of Base holds an object of Ext, whose class is Base's.
        with open(os.path.join(self.dir.name, "Base.toml"), "w") as f:
            f.write('[classes.THING]\nfield = "Type"\n\n[objects.baseThing]\nclass = "THING"\n'
                    'id = "id-base-thing"\ntype = "Name"\n\n[sets.Things]\nclass = "THING"\n'
                    'members = ["baseThing", "extThing"]\n')
        with open(os.path.join(self.dir.name, "Ext.toml"), "w") as f:
            f.write('[objects.extThing]\nclass = "THING"\nid = "id-ext-thing"\ntype = "GeneralName"\n')
        self.out = os.path.join(self.dir.name, "out")

    def tearDown(self):
        self.dir.cleanup()

    def read(self, name):
        with open(os.path.join(self.out, name)) as f:
            return f.read()

    def test_either_module_generates_and_headers_include_one_way(self):
        for module in ("Ext", "Base"):
            generate(os.path.join(self.dir.name, f"{module}.asn"), self.out, [])
        base_h, ext_h = self.read("Base.h"), self.read("Ext.h")
        # Base embeds Names, so it includes Ext's header; Ext only points to Name.
        self.assertIn('#include "Ext.h"', base_h)
        self.assertNotIn('#include "Base.h"', ext_h)
        self.assertIn("struct ASN1T_Name;", ext_h)
        self.assertIn("ASN1T_Name* directory;", ext_h)
        self.assertIn('#include "Base.h"', self.read("Ext.cpp"))
        self.assertIn('#include "Base.h"', self.read("ExtCopy.cpp"))
        self.assertIn("ASN1T_Names names;", base_h)
        # Values resolve across the circle, and the set names the other's object.
        self.assertIn("id_ext_thing = {4, {1, 2, 3, 4}}", self.read("Ext.cpp"))
        paths = [os.path.join(self.dir.name, f"{m}.asn") for m in ("Base", "Ext")]
        generate_object_sets(paths, self.out, [], "unit")
        sets = self.read("unitObjectSets.cpp")
        self.assertIn('#include "ExtTable.h"', sets)
        self.assertLess(sets.index("new baseThing()"), sets.index("new extThing()"))
        # The class's header is included one way only: the set's members by the object-set file.
        self.assertIn('#include "BaseTable.h"', self.read("ExtTable.h"))
        self.assertNotIn('#include "ExtTable.h"', self.read("BaseTable.h"))


if __name__ == "__main__":
    unittest.main()
