"""Checks the object sets as the generator wrote them for a link unit: every
set holds its full membership, the members of the later modules at their
positions, and each member carries its identifier.

Usage: test_object_sets.py OBJECT_SETS_CPP... (the `<unit>ObjectSets.cpp`
files of units built with every module)
"""

import os
import re
import sys
import tomllib
import unittest

ROOT = os.environ.get("VELMORA_SOURCE_DIR",
                      os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(ROOT, "tools", "asn1gen"))

from asn1gen.driver import ModuleLoader  # noqa: E402

FOLDERS = [os.path.join(ROOT, "asn1", f) for f in ("pkix", "extensions", "cms", "cmp", "validation")]
FILES = []

# Every set, its members in their specified order with their identifiers.
EXPECTED = {
    "SupportedAttributes": [
        ("msEnrollmentCSP", "1.3.6.1.4.1.311.13.2.2"), ("msOsVersion", "1.3.6.1.4.1.311.13.2.3"),
        ("name", "2.5.4.41"), ("commonName", "2.5.4.3"), ("surname", "2.5.4.4"), ("givenName", "2.5.4.42"),
        ("initials", "2.5.4.43"), ("generationQualifier", "2.5.4.44"), ("dnQualifier", "2.5.4.46"),
        ("countryName", "2.5.4.6"), ("localityName", "2.5.4.7"), ("streetAddress", "2.5.4.9"),
        ("stateOrProvinceName", "2.5.4.8"), ("organizationName", "2.5.4.10"),
        ("organizationalUnitName", "2.5.4.11"), ("title", "2.5.4.12"), ("pkcs9email", "1.2.840.113549.1.9.1"),
        ("x520Pseudonym", "2.5.4.65"), ("contentType", "1.2.840.113549.1.9.3"),
        ("messageDigest", "1.2.840.113549.1.9.4"), ("signingTime", "1.2.840.113549.1.9.5"),
        ("signingCertificate", "1.2.840.113549.1.9.16.2.12"),
        ("otherSigningCertificate", "1.2.840.113549.1.9.16.2.19"),
        ("certificateRefs", "1.2.840.113549.1.9.16.2.21"), ("revocationRefs", "1.2.840.113549.1.9.16.2.22"),
        ("certValues", "1.2.840.113549.1.9.16.2.23"), ("revocationValues", "1.2.840.113549.1.9.16.2.24"),
        ("signingCertificateV2", "1.2.840.113549.1.9.16.2.47"), ("sigPolicyId", "1.2.840.113549.1.9.16.2.15"),
        ("contentTimestamp", "1.2.840.113549.1.9.16.2.20"),
        ("signatureTimeStampToken", "1.2.840.113549.1.9.16.2.14"),
        ("escTimeStamp", "1.2.840.113549.1.9.16.2.25"), ("certCRLTimestamp", "1.2.840.113549.1.9.16.2.26"),
        ("archiveTimestamp", "1.2.840.113549.1.9.16.2.27"),
        ("domainComponent", "0.9.2342.19200300.100.1.25"), ("msCertExtensions", "1.3.6.1.4.1.311.2.1.14"),
        ("extensionRequest", "1.2.840.113549.1.9.14"), ("ogrn", "1.2.643.100.1"), ("ogrnip", "1.2.643.100.5"),
        ("inn", "1.2.643.3.131.1.1"), ("snils", "1.2.643.100.3"),
        ("unstructuredName", "1.2.840.113549.1.9.2"), ("postalCode", "2.5.4.17"), ("postalAddress", "2.5.4.16"),
    ],
    "ExtensionSet": [
        ("authorityKeyIdentifier", "2.5.29.35"), ("subjectKeyIdentifier", "2.5.29.14"), ("keyUsage", "2.5.29.15"),
        ("extKeyUsage", "2.5.29.37"), ("privateKeyUsagePeriod", "2.5.29.16"),
        ("certificatePolicies", "2.5.29.32"), ("policyMappings", "2.5.29.33"), ("subjectAltName", "2.5.29.17"),
        ("issuerAltName", "2.5.29.18"), ("subjectDirectoryAttributes", "2.5.29.9"),
        ("basicConstraints", "2.5.29.19"), ("nameConstraints", "2.5.29.30.1"),
        ("policyConstraints", "2.5.29.36"), ("cRLNumber", "2.5.29.20"), ("reasonCode", "2.5.29.21"),
        ("instructionCode", "2.5.29.23"), ("invalidityDate", "2.5.29.24"),
        ("cRLDistributionPoints", "2.5.29.31"), ("issuingDistributionPoint", "2.5.29.28"),
        ("certificateIssuer", "2.5.29.29"), ("deltaCRLIndicator", "2.5.29.27"), ("freshestCrl", "2.5.29.46"),
        ("authorityInfoAccess", "1.3.6.1.5.5.7.1.1"), ("subjectInfoAccess", "1.3.6.1.5.5.7.1.11"),
        ("ocspCrl", "1.3.6.1.5.5.7.48.1.3"), ("ocspHistoricalRequest", "1.2.643.2.2.47.5"),
        ("ocspResponse", "1.3.6.1.5.5.7.48.1.4"), ("ocspArchiveCutoff", "1.3.6.1.5.5.7.48.1.6"),
        ("ocspServiceLocator", "1.3.6.1.5.5.7.48.1.7"), ("ocspCRLLocator", "1.2.643.2.2.47.2"),
        ("ocspInstantRevocationIndicator", "1.2.643.2.2.47.3"),
        ("ocspInstantRevocationAnnouncementReference", "1.2.643.2.2.47.4"),
        ("ocspTreatsExpKeyOrExpCertRev", "1.2.643.2.2.47.1"),
        ("subjectSignTool", "1.2.643.100.111"), ("issuerSignTool", "1.2.643.100.112"),
    ],
    "SupportedEContentTypes": [
        ("e_signedData", "1.2.840.113549.1.7.2"), ("e_envelopedData", "1.2.840.113549.1.7.3"),
        ("e_digestedData", "1.2.840.113549.1.7.5"), ("e_encryptedData", "1.2.840.113549.1.7.6"),
        ("e_authData", "1.2.840.113549.1.9.16.1.2"), ("e_tstInfo", "1.2.840.113549.1.9.16.1.4"),
        ("e_dvcsRequest", "1.2.840.113549.1.9.16.1.7"), ("e_dvcsResponse", "1.2.840.113549.1.9.16.1.8"),
    ],
    "SupportedOCSPResponseTypes": [("ocspBasicResponse", "1.3.6.1.5.5.7.48.1.1")],
    "SupportedSigPolicyQualifiers": [],
}


def object_identifiers():
    """Object name to dotted identifier, from the annotation files and the
    values of the modules as the generator resolves them."""
    loader = ModuleLoader(FOLDERS)
    values, ids = {}, {}
    for folder in FOLDERS:
        for name in sorted(os.listdir(folder)):
            if name.endswith(".asn"):
                for v in loader.load_file(os.path.join(folder, name)).values:
                    values[v.name] = ".".join(str(a) for a in v.arcs)
            if name.endswith(".toml"):
                with open(os.path.join(folder, name), "rb") as f:
                    for obj, entry in tomllib.load(f).get("objects", {}).items():
                        ids[obj] = entry["id"]
    return {obj: values[value] for obj, value in ids.items()}


def generated_sets(path):
    """Set name to its member count and its members in construction order."""
    with open(path) as f:
        text = f.read()
    sets = {}
    for m in re.finditer(r"^(\w+)::\1\(ASN1CTXT\* pctxt\) : mpObjects\(\), mCount\((\d+)\)\n\{\n(.*?)^\}", text,
                         re.M | re.S):
        members = re.findall(r"mpObjects\[\d+\] = new (\w+)\(\);", m.group(3))
        sets[m.group(1)] = (int(m.group(2)), members)
    return sets


class ObjectSetTest(unittest.TestCase):
    def test_every_set_holds_its_members_in_order(self):
        oids = object_identifiers()
        self.assertTrue(FILES)
        for path in FILES:
            sets = generated_sets(path)
            for name, expected in EXPECTED.items():
                with self.subTest(unit=os.path.basename(path), set=name):
                    self.assertIn(name, sets)
                    count, members = sets[name]
                    self.assertEqual(count, len(expected))
                    self.assertEqual(members, [obj for obj, _ in expected])
                    self.assertEqual([oids[obj] for obj in members], [oid for _, oid in expected])

    def test_no_check_extension_and_content_info_types_belong_to_no_set(self):
        oids = object_identifiers()
        for path in FILES:
            members = {m for _, ms in generated_sets(path).values() for m in ms}
            for outsider in ("ocspNoCheck", "contentInfo", "e_contentInfo"):
                self.assertIn(outsider, oids)
                self.assertNotIn(outsider, members)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    FILES.extend(sys.argv[1:])
    del sys.argv[1:]
    unittest.main()
