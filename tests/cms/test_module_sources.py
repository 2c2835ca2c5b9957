"""Checks the message-syntax, S/MIME and attribute-certificate module sources
and the content-type tables against each other.

The sources are read with the generator's own loader and annotation reader:
the content-type objects must carry the object identifiers registered for
them, the sets must hold their members in the fixed order that look-ups and
the later modules rely on, and the modules define the identifiers and types
their users import.
"""

import os
import sys
import tomllib
import unittest

ROOT = os.environ.get("VELMORA_SOURCE_DIR",
                      os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(ROOT, "tools", "asn1gen"))

from asn1gen.driver import ModuleLoader  # noqa: E402

FOLDERS = [os.path.join(ROOT, "asn1", name) for name in ("cms", "pkix", "extensions")]
CMS_TOML = os.path.join(ROOT, "asn1", "cms", "CryptographicMessageSyntax.toml")


def load(module):
    folder = "extensions" if module == "AuthenticationFramework" else "cms"
    return ModuleLoader(FOLDERS).load_file(os.path.join(ROOT, "asn1", folder, f"{module}.asn"))


CMS = load("CryptographicMessageSyntax")
SMIME = load("SecureMimeMessageV3")
FRAMEWORK = load("AuthenticationFramework")

with open(CMS_TOML, "rb") as f:
    TABLES = tomllib.load(f)


def dotted(model, name):
    return ".".join(str(a) for a in next(v.arcs for v in model.values if v.name == name))


def member_names(entry):
    return [m if isinstance(m, str) else m["object"] for m in entry["members"]]


PKCS7 = "1.2.840.113549.1.7"
CT = "1.2.840.113549.1.9.16.1"
OBJECTS = {
    "simpleData": PKCS7 + ".1", "signedData": PKCS7 + ".2", "envelopedData": PKCS7 + ".3",
    "digestedData": PKCS7 + ".5", "encryptedData": PKCS7 + ".6", "authData": CT + ".2",
    "contentInfo": CT + ".6", "e_signedData": PKCS7 + ".2", "e_envelopedData": PKCS7 + ".3",
    "e_digestedData": PKCS7 + ".5", "e_encryptedData": PKCS7 + ".6", "e_authData": CT + ".2",
    "e_contentInfo": CT + ".6",
}


class ContentTypeTablesTest(unittest.TestCase):
    def test_objects_carry_their_identifiers_and_types(self):
        objects = TABLES["objects"]
        self.assertEqual(sorted(objects), sorted(OBJECTS))
        for name, oid in OBJECTS.items():
            with self.subTest(object=name):
                self.assertEqual(dotted(CMS, objects[name]["id"]), oid)
        self.assertEqual(objects["simpleData"]["type"], "SimpleData-Type")
        self.assertEqual({o["type"] for n, o in objects.items() if n.endswith("contentInfo")}, {"ContentInfo"})

    def test_sets_hold_their_members_in_the_fixed_order(self):
        sets = TABLES["sets"]
        self.assertEqual(member_names(sets["SupportedContentTypes"]),
                         ["simpleData", "signedData", "envelopedData", "digestedData", "encryptedData",
                          "authData"])
        # The time-stamp and DVCS content types take positions 6 to 8 from
        # their modules; data has no member.
        econtent = sets["SupportedEContentTypes"]
        self.assertEqual(member_names(econtent),
                         ["e_signedData", "e_envelopedData", "e_digestedData", "e_encryptedData", "e_authData"])
        self.assertEqual(econtent["size"], 8)

    def test_content_information_in_no_set(self):
        in_sets = {m for s in TABLES["sets"].values() for m in member_names(s)}
        self.assertEqual(sorted(set(TABLES["objects"]) - in_sets), ["contentInfo", "e_contentInfo"])


class ModuleSourcesTest(unittest.TestCase):
    def test_tagging_and_the_types_other_modules_import(self):
        self.assertEqual(CMS.tag_default, "IMPLICIT")
        self.assertEqual(SMIME.tag_default, "IMPLICIT")
        self.assertEqual(FRAMEWORK.tag_default, "EXPLICIT")
        cms_types = {t.name for t in CMS.types}
        # What CRMF, CMP, the time-stamp, OCSP, DVCS and CAdES modules use.
        for name in ("ContentInfo", "SignedData", "EnvelopedData", "IssuerAndSerialNumber", "SignerInfos",
                     "UnsignedAttributes", "SignedAttributes", "EncapsulatedContentInfo"):
            self.assertIn(name, cms_types)
        self.assertIn("SMIMECapabilities", {t.name for t in SMIME.types})
        self.assertIn("AttributeCertificate", {t.name for t in FRAMEWORK.types})

    def test_inner_types_are_named_as_their_users_call_them(self):
        names = {t.name for t in CMS.types} | {t.name for t in FRAMEWORK.types}
        for name in ("_simpleData_Type", "PBKDF2_params_salt", "AES_IV", "_SeqOfAttribute",
                     "AttributeCertificateInfo_subject", "_SeqOfCertificatePair", "_SeqOfACPathData",
                     "AttributeCertificateAssertion_subject", "_SetOfAttributeType"):
            self.assertIn(name, names)

    def test_smime_identifiers(self):
        expected = {"smimeCapabilities": "1.2.840.113549.1.9.15", "id-aa": "1.2.840.113549.1.9.16.2",
                    "id-aa-encrypKeyPref": "1.2.840.113549.1.9.16.2.11",
                    "dES-EDE3-CBC": "1.2.840.113549.3.7", "rC2-CBC": "1.2.840.113549.3.2"}
        self.assertEqual(sorted(v.name for v in SMIME.values), sorted(expected))
        for name, oid in expected.items():
            with self.subTest(value=name):
                self.assertEqual(dotted(SMIME, name), oid)


if __name__ == "__main__":
    unittest.main()
