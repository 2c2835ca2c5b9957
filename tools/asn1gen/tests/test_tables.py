import os
import sys
import tomllib
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen import model as M  # noqa: E402
from asn1gen import tables  # noqa: E402
from asn1gen.annotations import parse_annotations  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402

MODULE = """Test DEFINITIONS ::= BEGIN
Number ::= INTEGER
Words ::= SEQUENCE { first UTF8String, second UTF8String }
Params ::= NULL
END"""

TABLE = """
[[object]]
name = "words"
class = "ATTRIBUTE"
oid = "1.2.3.1"
type = "Words"

[[object]]
name = "number"
class = "ATTRIBUTE"
oid = "1.2.3.2"
type = "Number"

[[object]]
name = "country"
class = "ATTRIBUTE"
oid = "2.5.4.6"
variant = "printable"

[[object]]
name = "rule"
class = "MATCHING_RULE"
oid = "2.5.13.34"
type = "Words"

[[object]]
name = "bare"
class = "ALGORITHM_ID"
oid = "1.2.3.9"
variant = "none"

[[set]]
name = "Attributes"
class = "ATTRIBUTE"
members = ["number", "Later-Module.thing", "words", "country"]
"""


def emit(table_text, foreign=None):
    model = M.build_model(parse_module(MODULE), parse_annotations(""))
    table = tomllib.loads(table_text)
    return tables.emit_tables(model, table, "Test.objects.toml",
                              foreign if foreign is not None else {"Later-Module": None}, {})


class TableTest(unittest.TestCase):
    def test_objects_over_their_variants(self):
        files = emit(TABLE)
        header, source = files["TestTable.h"], files["TestTable.cpp"]
        self.assertIn("class words : public ATTRIBUTE_GeneratedType<ASN1T_Words, ASN1C_Words, asn1E_Words, "
                      "asn1D_Words, asn1Copy_Words, asn1Free_Words>", header)
        # A type that owns no heap parts frees nothing.
        self.assertIn("asn1Copy_Number, asn1NoFree<int32_t>>", header)
        self.assertIn("class country : public ATTRIBUTE_PrintableString", header)
        self.assertIn("class bare : public ALGORITHM_ID {", header)
        self.assertIn("static const uint32_t arcs[] = {2, 5, 13, 34};", source)
        self.assertIn("presence = 0x02;  // AssertionType present", source)
        self.assertNotIn("presence", source.split("bare::bare()")[1].split("}")[0])

    def test_set_members_in_order_with_later_ones_left_out(self):
        files = emit(TABLE)
        self.assertIn("class Attributes : public ObjectSet<ATTRIBUTE, 3>", files["TestTable.h"])
        body = files["TestTable.cpp"].split("Attributes::Attributes(ASN1CTXT*)")[1]
        self.assertLess(body.index("new number()"), body.index("Later-Module.thing"))
        self.assertIn("mMembers[1] = new words();  // position 3", body)
        self.assertIn("mMembers[2] = new country();  // position 4", body)

    def test_members_of_built_modules_are_included(self):
        later = {"object": [{"name": "thing", "class": "ATTRIBUTE", "oid": "1.9", "type": "X"}]}
        files = emit(TABLE, {"Later-Module": later})
        self.assertIn("ObjectSet<ATTRIBUTE, 4>", files["TestTable.h"])
        self.assertIn('#include "Later-ModuleTable.h"', files["TestTable.h"])

    def test_errors_name_the_object(self):
        cases = [
            (TABLE.replace('members = ["number"', 'members = ["rule"'), "class MATCHING_RULE"),
            (TABLE.replace('type = "Number"', 'type = "Nothing"'), "unknown type Nothing"),
            (TABLE.replace('"Later-Module.thing"', '"missing"'), "no such object"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(tables.TableError) as caught:
                    emit(text)
                self.assertIn(message, str(caught.exception))

    def test_load_checks_keys_and_variants(self):
        import tempfile
        for text in ('[[object]]\nname = "a"\nclass = "ATTRIBUTE"\noid = "1.2"\nvariant = "odd"\n',
                     '[[object]]\nname = "a"\nclass = "ATTRIBUTE"\noid = "1.2"\n',
                     '[[object]]\nname = "a"\nclass = "NOPE"\noid = "1.2"\ntype = "T"\n',
                     '[[object]]\nname = "a"\nclass = "ATTRIBUTE"\noid = "1.2"\ntype = "T"\ncolour = 1\n'):
            with self.subTest(text=text):
                with tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False) as f:
                    f.write(text)
                try:
                    with self.assertRaises(tables.TableError):
                        tables.load_table(f.name)
                finally:
                    os.unlink(f.name)


if __name__ == "__main__":
    unittest.main()
