"""Checks of what the emitted C++ must say, on small modules.

These look for the lines that carry a rule of the pattern (constraint texts,
tag words, presence names, which functions exist), not at whole files; the
compiled behaviour is tested by the C++ tests of the generated modules.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from asn1gen.annotations import parse_annotations  # noqa: E402
from asn1gen.cpp_emitter import emit_module  # noqa: E402
from asn1gen.model import ModelError, build_model  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402
from generated_text import function  # noqa: E402

GOSTLIKE = """
Test DEFINITIONS ::= BEGIN
id-base OBJECT IDENTIFIER ::= { 1 2 643 }
id-same OBJECT IDENTIFIER ::= id-base
Key ::= OCTET STRING (SIZE (32))
MAC ::= OCTET STRING (SIZE (1..4))
Either ::= OCTET STRING (SIZE (64 | 128))
Sig ::= BIT STRING (SIZE (256..512))
EncryptedKey ::= SEQUENCE {
    encryptedKey Key,
    maskKey [0] IMPLICIT Key OPTIONAL,
    macKey MAC (SIZE (4))
}
Blob ::= SEQUENCE { id OBJECT IDENTIFIER, ... }
Ukm ::= SEQUENCE { ukm OCTET STRING }
Texts ::= SET OF Ukm
Choice ::= CHOICE { text PrintableString (SIZE (1..8)), key [1] Key }
END
"""


def emit(text: str, annotations: str = ""):
    model = build_model(parse_module(text), parse_annotations(annotations))
    files = emit_module(model, "Test.asn")
    return files["Test.h"], files["Test.cpp"], files["TestCopy.cpp"]


class EmitterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.header, cls.source, cls.copy = emit(GOSTLIKE)

    def test_files_and_names(self):
        files = emit_module(build_model(parse_module(GOSTLIKE), parse_annotations("")), "Test.asn")
        self.assertEqual(sorted(files), ["Test.cpp", "Test.h", "TestCopy.cpp", "TestTable.cpp", "TestTable.h"])
        for name in ["ASN1T_EncryptedKey", "ASN1C_EncryptedKey", "asn1E_EncryptedKey",
                     "asn1D_EncryptedKey", "asn1Copy_EncryptedKey", "asn1Free_Ukm", "asn1Free_Blob"]:
            self.assertIn(name, self.header)
        self.assertNotIn("asn1Free_EncryptedKey", self.header)  # nothing on the heap
        self.assertIn("unsigned maskKeyPresent : 1;", self.header)

    def test_constraint_texts(self):
        cases = [
            ("int asn1E_Key(", "pvalue->numocts == 32u", '"pvalue->numocts"'),
            ("int asn1E_MAC(", "pvalue->numocts >= 1u && pvalue->numocts <= 4u", '"pvalue->numocts"'),
            ("int asn1E_Either(", "(pvalue->numocts == 64u) || (pvalue->numocts == 128u)", '"pvalue->numocts"'),
            ("int asn1E_Sig(", "pvalue->numbits >= 256u && pvalue->numbits <= 512u", '"pvalue->numbits"'),
            ("int asn1E_EncryptedKey(", "pvalue->macKey.numocts == 4u", '"pvalue->macKey.numocts"'),
            ("int asn1D_EncryptedKey(", "pvalue->macKey.numocts == 4u", '"pvalue->macKey.numocts"'),
            ("int asn1E_Choice(", "asn1TextLength(pvalue->u.text)", '"pvalue->u.text"'),
        ]
        for signature, condition, text in cases:
            with self.subTest(signature=signature):
                body = function(self.source, signature)
                self.assertIn(condition, body)
                self.assertIn(text, body)

    def test_encoder_writes_backwards_with_tags(self):
        body = function(self.source, "int asn1E_EncryptedKey(")
        order = [body.index("&pvalue->macKey"), body.index("&pvalue->maskKey"), body.index("&pvalue->encryptedKey")]
        self.assertEqual(order, sorted(order))
        self.assertIn("xe_tag_len(pctxt, 0x80000000u, asn1E_Key(pctxt, &pvalue->maskKey, ASN1Implicit))", body)
        self.assertIn("return asn1CloseContents(pctxt, tagging, ASN1RT_TAG_SEQUENCE, len);", body)

    def test_decoder_positions(self):
        body = function(self.source, "int asn1D_EncryptedKey(")
        self.assertIn("asn1NextIdIs(pctxt, 0x80)", body)
        # The run-time's loop: mandatory positions 0 and 2, nothing after the last.
        self.assertIn("return asn1DecodeComponents(pctxt, length, 0x5u, nullptr, [&](unsigned position, size_t) {",
                      body)
        self.assertIn("default:\n        return kAsn1NoPosition;", body)
        self.assertIn("stat = asn1DecodeTagged(pctxt, false, asn1D_Key, &pvalue->maskKey);\n"
                      "        pvalue->presence.maskKeyPresent = stat == 0;", body)
        blob = function(self.source, "int asn1D_Blob(")
        self.assertIn("asn1DecodeComponents(pctxt, length, 0x1u, &pvalue->extensionElements,", blob)

    def test_set_of_is_sorted_and_choice_alternatives(self):
        self.assertIn("asn1EncodeList<ASN1T_Ukm>(pctxt, pvalue, tagging, kTextsRules, true,",
                      function(self.source, "int asn1E_Texts("))
        choice = function(self.source, "int asn1D_Choice(")
        self.assertIn("case 0xA0000001u:", choice)  # [1] EXPLICIT by the module default
        self.assertIn("default:\n        return kAsn1NoPosition;", choice)  # -11, rewound by the run-time
        # The run-time sets selector and value together, after success.
        self.assertIn("return asn1DecodePointerAlternative(pctxt, pvalue->alternative, 2, pvalue->u.key,", choice)

    def test_control_classes_take_their_members_from_the_run_time(self):
        text = GOSTLIKE.replace("END", "Alias ::= Ukm\nFlags ::= BIT STRING\nNumbers ::= SEQUENCE OF INTEGER\n"
                                       "When ::= GeneralizedTime\nEND")
        header, _, _ = emit(text)
        cases = [
            ("EncryptedKey", "Asn1Control<ASN1T_EncryptedKey, asn1E_EncryptedKey, asn1D_EncryptedKey,"),
            ("Key", "Asn1Control<ASN1T_Key, asn1E_Key, asn1D_Key, asn1Copy_Key>"),
            ("Texts", "Asn1ListControl<ASN1T_Texts, asn1E_Texts, asn1D_Texts, asn1Copy_Texts>"),
            ("Numbers", "Asn1ArrayControl<ASN1T_Numbers, asn1E_Numbers, asn1D_Numbers, asn1Copy_Numbers>"),
            ("Sig", "Asn1BitsControl<ASN1T_Sig, 512, asn1E_Sig, asn1D_Sig, asn1Copy_Sig>"),
            ("Flags", "Asn1DynBitsControl<asn1E_Flags, asn1D_Flags, asn1Copy_Flags>"),
            ("Alias", "Asn1AliasControl<ASN1C_Ukm, ASN1T_Ukm, asn1E_Alias, asn1D_Alias>"),
        ]
        for name, base in cases:
            with self.subTest(name=name):
                start = header.index(f"class ASN1C_{name} : public ")
                declaration = " ".join(header[start:header.index("};", start)].split())
                self.assertIn(base, declaration)
                self.assertIn(f"using {base.split('<')[0]}::{base.split('<')[0]};", declaration)
        # A time type keeps its own members over the time base.
        self.assertIn("class ASN1C_When : public ASN1CGeneralizedTime {", header)
        self.assertIn("msgData(&getTimeStringPtr())", header)

    def test_mandatory_components_fit_the_mask(self):
        components = ", ".join(f"c{i} INTEGER" for i in range(65))
        with self.assertRaisesRegex(ModelError, "S: more than 64 components"):
            emit(f"Test DEFINITIONS ::= BEGIN\nS ::= SEQUENCE {{ {components} }}\nEND")

    def test_copies_stop_where_the_heap_ran_out(self):
        text = ("Test DEFINITIONS ::= BEGIN\nE ::= SEQUENCE { a INTEGER }\n"
                "S ::= SEQUENCE { n INTEGER, list SEQUENCE OF E, text UTF8String, id OBJECT IDENTIFIER, last E }\n"
                "A ::= SEQUENCE OF OCTET STRING\nEND")
        _, _, copy = emit(text)
        body = function(copy, "void asn1Copy_S(")
        stop = "  if (asn1CopyStopped(pctxt)) return;"
        # After the list and the text (which take heap blocks), not after the number,
        # the identifier or the last component.
        self.assertIn(f"&pDstValue->list);\n{stop}\n  asn1CopyText(", body)
        self.assertIn(f"pDstValue->text);\n{stop}\n  rtCopyOID(", body)
        self.assertEqual(body.count(stop), 2)
        self.assertIn("    if (asn1CopyStopped(pctxt)) return;\n  }", function(copy, "void asn1Copy_A("))

    def test_copy_and_free(self):
        copy = function(self.copy, "void asn1Copy_EncryptedKey(")
        self.assertIn("if (pSrcValue == pDstValue) return;", copy)
        self.assertIn("pDstValue->presence = pSrcValue->presence;", copy)
        self.assertIn("if (pSrcValue->presence.maskKeyPresent)", copy)
        self.assertIn("rtCopyOpenTypeExt", function(self.copy, "void asn1Copy_Blob("))
        free = function(self.source, "void asn1Free_Choice(")
        self.assertIn("rtMemHeapFreePtr(pctxt, pvalue->u.key);", free)
        self.assertIn("pvalue->u.key = nullptr;", free)

    def test_value_filled_at_load(self):
        self.assertIn("extern ASN1OBJID id_same;", self.header)
        self.assertIn("extern const ASN1OBJID id_base;", self.header)
        self.assertIn("id_same = id_base;", self.source)

    def test_member_style_switch(self):
        header, source, _ = emit(GOSTLIKE, '[module]\nmember_style = "mt"\n')
        self.assertIn("} m;", header)
        self.assertIn("uint32_t t;", header)
        self.assertIn("pvalue->m.maskKeyPresent", source)

    def test_list_annotations(self):
        cases = [
            ("SEQUENCE OF", "[types.L]\nno_count_limit = true\n", "kLRules{0x10, 2147483647u, 0u, kAsn1NoLimit}"),
            ("SET OF", "[module]\nsort_set_of = false\n", "kLRules, true,"),
        ]
        for kind, annotations, pattern_line in cases:
            with self.subTest(annotations=annotations):
                text = f"Test DEFINITIONS ::= BEGIN\nE ::= SEQUENCE {{ a INTEGER }}\nL ::= {kind} E\nEND"
                _, by_rule, _ = emit(text)
                _, annotated, _ = emit(text, annotations)
                self.assertIn(pattern_line, by_rule)
                self.assertNotIn(pattern_line, annotated)

    def test_plain_list_member(self):
        text = ("Test DEFINITIONS ::= BEGIN\nE ::= SEQUENCE { a INTEGER }\nL ::= SEQUENCE SIZE (1..MAX) OF E\n"
                "P ::= SEQUENCE { l [0] IMPLICIT L OPTIONAL, k L }\nEND")
        header, source, copy = emit(text, '[components."P.l"]\nplain_list = true\n')
        self.assertIn("  ASN1TSeqOfList l;  // ASN1T_E elements, coded as L", header)
        self.assertIn("  ASN1T_L k;", header)
        self.assertIn("int asn1EList_L(ASN1CTXT* pctxt, ASN1TSeqOfList* pvalue, ASN1TagType tagging);", header)
        # The list type's own functions forward to the bare-list ones, which hold the checks.
        self.assertIn("return asn1EList_L(pctxt, pvalue, tagging);", function(source, "int asn1E_L("))
        self.assertIn("return asn1DList_L(pctxt, pvalue, tagging, length);", function(source, "int asn1D_L("))
        self.assertIn("constexpr Asn1ListRules kLRules{0x10, 2147483647u, 1u, kAsn1NoLimit};", source)
        self.assertIn("asn1DecodeList<ASN1T_E>(pctxt, pvalue, tagging, length, kLRules,",
                      function(source, "int asn1DList_L("))
        self.assertIn("asn1FreeList_L(pctxt, pvalue);", function(source, "void asn1Free_L("))
        self.assertIn("asn1CopyList_L(pctxt, pSrcValue, pDstValue);", function(copy, "void asn1Copy_L("))
        encoder, decoder = function(source, "int asn1E_P("), function(source, "int asn1D_P(")
        self.assertIn("asn1EList_L(pctxt, &pvalue->l, ASN1Implicit)", encoder)
        self.assertIn("asn1E_L(pctxt, &pvalue->k, ASN1Explicit)", encoder)
        self.assertIn("asn1DecodeTagged(pctxt, false, asn1DList_L, &pvalue->l)", decoder)
        self.assertIn("asn1CopyList_L(pctxt, &pSrcValue->l, &pDstValue->l);", function(copy, "void asn1Copy_P("))
        self.assertIn("asn1FreeList_L(pctxt, &pvalue->l);", function(source, "void asn1Free_P("))

    def test_component_found_by_position(self):
        text = "Test DEFINITIONS ::= BEGIN\nS ::= SEQUENCE { a [0] INTEGER, b [1] INTEGER OPTIONAL }\nEND"
        _, by_rule, _ = emit(text)
        _, source, _ = emit(text, '[components."S.a"]\nfound_by_position = true\n')
        self.assertIn("if (!asn1NextIdIs(pctxt, 0x80)) return kAsn1Absent;", function(by_rule, "int asn1D_S("))
        position = function(source, "int asn1D_S(")
        self.assertIn("if (!asn1NextIdIs(pctxt, 0x80)) return kAsn1FoundByPosition;", position)
        self.assertIn("if (!asn1NextIdIs(pctxt, 0x81)) return kAsn1Absent;", position)

    def test_inline_type_carries_its_tag(self):
        text = ("Test DEFINITIONS IMPLICIT TAGS ::= BEGIN\n"
                "G ::= CHOICE { other [0] SEQUENCE { id OBJECT IDENTIFIER }, dns [2] IA5String }\n"
                "N ::= SEQUENCE { forms [1] SET SIZE (1..MAX) OF OBJECT IDENTIFIER OPTIONAL }\nEND")
        _, by_rule, _ = emit(text)
        _, source, _ = emit(text, "[module]\ninline_types_carry_tag = true\n")
        cases = [  # function, identifier by the rule, identifier with the switch
            ("int asn1E_G_other(", "ASN1RT_TAG_SEQUENCE", "asn1CloseContents(pctxt, tagging, 0xA0000000u,"),
            ("int asn1D_G_other(", "asn1OpenContents(pctxt, tagging, 0x10, &length)",
             "asn1OpenContents(pctxt, tagging, 0x80, &length)"),
            ("int asn1E_N_forms(", "ASN1RT_TAG_SET", "asn1CloseContents(pctxt, tagging, 0xA0000001u,"),
            ("int asn1D_N_forms(", "asn1OpenContents(pctxt, tagging, 0x11, &length)",
             "asn1OpenContents(pctxt, tagging, 0x81, &length)"),
        ]
        for signature, universal, carried in cases:
            with self.subTest(signature=signature):
                self.assertIn(universal, function(by_rule, signature))
                self.assertIn(carried, function(source, signature))
        # The outer types code the same octets as before: the component's tag
        # around the inner type's contents.
        for signature in ("int asn1E_G(", "int asn1D_G(", "int asn1E_N(", "int asn1D_N("):
            with self.subTest(signature=signature):
                self.assertEqual(function(source, signature), function(by_rule, signature))
        self.assertIn("asn1E_G_other(pctxt, &(*pvalue->u.other), ASN1Implicit)", function(source, "int asn1E_G("))

    def test_null_type_shape(self):
        header, source, copy = emit("Test DEFINITIONS ::= BEGIN\nN ::= NULL\nEND")
        self.assertNotIn("ASN1T_N", header)
        self.assertIn("int asn1E_N_(ASN1CTXT* pctxt, void* pvalue, ASN1TagType tagging);", header)
        self.assertIn("void asn1Copy_N_(ASN1CTXT*, void*, void*)", copy)
        self.assertNotIn("getCopy", header)


    def test_pointer_components_are_checked_before_encoding(self):
        text = ("Test DEFINITIONS ::= BEGIN\nN ::= CHOICE { a [0] INTEGER, b [1] OCTET STRING }\n"
                "S ::= SEQUENCE { m N, o [2] N OPTIONAL }\nEND")
        _, source, _ = emit(text, '[components."S.m"]\nby_pointer = true\n[components."S.o"]\nby_pointer = true\n')
        encoder = function(source, "int asn1E_S(")
        for member in ("m", "o"):
            check = f"if (pvalue->{member} == nullptr) return rtErrSetData(pctxt, ASN1RT_INVALID_ARG);"
            self.assertIn(check, encoder)
            self.assertLess(encoder.index(check), encoder.index(f"asn1E_N(pctxt, &(*pvalue->{member})"))
        # The optional one only when its bit says it is there.
        self.assertLess(encoder.index("if (pvalue->presence.oPresent) {"), encoder.index("pvalue->o == nullptr"))

if __name__ == "__main__":
    unittest.main()
