"""Checks the X.509 module sources and their object tables against each other.

The sources are read with the generator's own parser, loader and annotation
reader; the information objects of the annotation files must carry the
object identifiers registered for them, and the sets must hold their
members in the fixed order that lookups and the later modules rely on.
"""

import os
import sys
import tomllib
import unittest

ROOT = os.environ.get("VELMORA_SOURCE_DIR",
                      os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(ROOT, "tools", "asn1gen"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))

from asn1gen.annotations import load_annotations  # noqa: E402
from asn1gen.driver import ModuleLoader  # noqa: E402
from asn1gen.model import set_members  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402
from asn1_types import count_types  # noqa: E402

MODULE_DIRS = [os.path.join(ROOT, "asn1", "pkix"), os.path.join(ROOT, "asn1", "extensions")]

OURS = {
    "PKIX1Explicit88": "pkix",
    "Gost-Qualified-Certificate": "pkix",
    "CertificateExtensions": "extensions",
}

def load_sources():
    modules = {}
    for folder in MODULE_DIRS:
        for name in sorted(os.listdir(folder)):
            if name.endswith(".asn"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    m = parse_module(f.read())
                modules[m.name] = m
    return modules


MODULES = load_sources()


def resolve_values():
    """Every OID value of every module, as a tuple of arcs, by value name: as
    the generator's own loader resolves them."""
    loader = ModuleLoader(MODULE_DIRS)
    known = {}
    for folder in MODULE_DIRS:
        for name in sorted(os.listdir(folder)):
            if name.endswith(".asn"):
                for v in loader.load_file(os.path.join(folder, name)).values:
                    known[v.name] = tuple(v.arcs)
    return known


VALUES = resolve_values()


def dotted(arcs):
    return ".".join(str(a) for a in arcs)


def load_objects(module_name):
    """The module's information objects and sets, from its annotation file."""
    path = os.path.join(ROOT, "asn1", OURS[module_name], f"{module_name}.toml")
    with open(path, "rb") as f:
        data = tomllib.load(f)
    objects = [dict(entry, name=name) for name, entry in data.get("objects", {}).items()]
    sets = [dict(entry, name=name) for name, entry in data.get("sets", {}).items()]
    return {"object": objects, "set": sets}


def load_models():
    loader = ModuleLoader(MODULE_DIRS)
    return [loader.load_file(os.path.join(ROOT, "asn1", folder, f"{name}.asn")) for name, folder in OURS.items()]


def defined_types():
    return {a.name for m in MODULES.values() for a in m.types}


class ModuleSourceTest(unittest.TestCase):
    def test_modules_parse_with_their_annotations_and_tagging(self):
        # 69 named in the module, and 4 GOST identifiers its objects name.
        cases = [("PKIX1Explicit88", "EXPLICIT", 128, 73),
                 ("Gost-Qualified-Certificate", "EXPLICIT", 6, 12),
                 ("CertificateExtensions", "IMPLICIT", 61, 34)]
        for name, tagging, types, values in cases:
            with self.subTest(module=name):
                m = MODULES[name]
                self.assertEqual(m.tag_default, tagging)
                self.assertEqual(count_types(m), types)
                self.assertEqual(len(m.values), values)
                folder = os.path.join(ROOT, "asn1", OURS[name])
                ann = load_annotations(os.path.join(folder, f"{name}.toml"))
                names = {a.name for a in m.types}
                for t in ann.types:
                    self.assertIn(t, names, f"annotation names an unknown type {t}")
                for c in ann.components:
                    # Type.component, or a deeper path through inner types.
                    type_name, *path = c.split(".")
                    t = next(a for a in m.types if a.name == type_name).type
                    for component in path:
                        self.assertIn(component, {x.name for x in t.components}, c)
                        t = next(x for x in t.components if x.name == component).type

    def test_imports_name_types_their_modules_define(self):
        for name in OURS:
            for imp in MODULES[name].imports:
                source = MODULES[imp.module]
                provided = {a.name for a in source.types} | {v.name for v in source.values}
                for symbol in imp.symbols:
                    with self.subTest(module=name, symbol=symbol):
                        self.assertIn(symbol, provided)

    def test_oid_constants_of_the_base_module(self):
        # A sample across every arc group: a slip in a relative definition
        # moves a whole group.
        expected = {
            "id-qt-unotice": "1.3.6.1.5.5.7.2.2", "id-ad-caRepository": "1.3.6.1.5.5.7.48.5",
            "id-ms-osVersion": "1.3.6.1.4.1.311.13.2.3",
            "id-aa-signingCertificateV2": "1.2.840.113549.1.9.16.2.47",
            "pkcs-9-at-extensionRequest": "1.2.840.113549.1.9.14",
            "id-at-pseudonym": "2.5.4.65", "id-at-domainComponent": "0.9.2342.19200300.100.1.25",
            "sha224WithRSAEncryption": "1.2.840.113549.1.1.14", "id-hmacWithSHA512": "1.2.840.113549.2.11",
            "id-sha224": "2.16.840.1.101.3.4.2.4", "mdc2": "2.10.67.4",
            "id-dsa-with-sha1": "1.2.840.10040.4.3", "dhpublicnumber": "1.2.840.10046.2.1",
            "id-ce-nameConstraint": "2.5.29.30.1", "id-ce-inhibitAnyPolicy": "2.5.29.54",
            "id-pe-subjectInfoAccess": "1.3.6.1.5.5.7.1.11", "id-mr-algorithmIdentifierMatch": "2.5.13.40",
            "id-inn-attribute": "1.2.643.3.131.1.1", "id-sign-tool-class-KA1": "1.2.643.100.113.6",
        }
        for name, oid in expected.items():
            with self.subTest(value=name):
                self.assertEqual(dotted(VALUES[name]), oid)


# The sets in their fixed lookup order. The members that the validation
# modules contribute (the CAdES attributes, the OCSP extensions) are not the
# X.509 modules' own: these give the others at their positions, and the sets
# of the whole link unit are checked in tests/validation.
CADES = ["otherSigningCertificate", "certificateRefs", "revocationRefs", "certValues",
         "revocationValues", "sigPolicyId", "contentTimestamp", "signatureTimeStampToken",
         "escTimeStamp", "certCRLTimestamp", "archiveTimestamp"]
OCSP = ["ocspCrl", "ocspHistoricalRequest", "ocspResponse", "ocspArchiveCutoff", "ocspServiceLocator",
        "ocspCRLLocator", "ocspInstantRevocationIndicator", "ocspInstantRevocationAnnouncementReference",
        "ocspTreatsExpKeyOrExpCertRev"]
SET_ORDER = {
    "SupportedAttributes": (
        ["msEnrollmentCSP", "msOsVersion", "name", "commonName", "surname", "givenName", "initials",
         "generationQualifier", "dnQualifier", "countryName", "localityName", "streetAddress",
         "stateOrProvinceName", "organizationName", "organizationalUnitName", "title", "pkcs9email",
         "x520Pseudonym", "contentType", "messageDigest", "signingTime", "signingCertificate"]
        + CADES[:5] + ["signingCertificateV2"] + CADES[5:]
        + ["domainComponent", "msCertExtensions", "extensionRequest", "ogrn", "ogrnip", "inn", "snils",
           "unstructuredName", "postalCode", "postalAddress"],
        set(CADES)),
    "SupportedAlgorithms": (
        ["gost2001PubKey", "gost2001DHPubKey", "gost2012_256_PubKey", "gost2012_512_PubKey",
         "gost94WithGostR34102001Sign", "gost12_256_WithGostR34102012_256_Sign",
         "gost12_512_WithGostR34102012_512_Sign", "gost2814789Params", "gostR341194DigestParams",
         "gostR341112_256_DigestParams", "gostR341112_512_DigestParams", "rsaPublicKey", "rsaSHA_1",
         "rsaMD5", "rsaMD2", "dssPublicKey", "dsaSHA_1", "dhPublicKey", "sha1DigestParams",
         "pbeGost28147And3411"], set()),
    "ExtensionSet": (
        ["authorityKeyIdentifier", "subjectKeyIdentifier", "keyUsage", "extKeyUsage",
         "privateKeyUsagePeriod", "certificatePolicies", "policyMappings", "subjectAltName",
         "issuerAltName", "subjectDirectoryAttributes", "basicConstraints", "nameConstraints",
         "policyConstraints", "cRLNumber", "reasonCode", "instructionCode", "invalidityDate",
         "cRLDistributionPoints", "issuingDistributionPoint", "certificateIssuer", "deltaCRLIndicator",
         "freshestCrl", "authorityInfoAccess", "subjectInfoAccess"] + OCSP
        + ["subjectSignTool", "issuerSignTool"], set(OCSP)),
    "SupportedPolicyQualifiers": (["qtCpsQualifier", "qtUnoticeQualifier"], set()),
}

# The identifiers the objects carry, as a sample across every set.
OBJECT_OIDS = {
    "msEnrollmentCSP": "1.3.6.1.4.1.311.13.2.2", "x520Pseudonym": "2.5.4.65",
    "pkcs9email": "1.2.840.113549.1.9.1", "domainComponent": "0.9.2342.19200300.100.1.25",
    "signingCertificateV2": "1.2.840.113549.1.9.16.2.47", "ogrn": "1.2.643.100.1",
    "inn": "1.2.643.3.131.1.1", "snils": "1.2.643.100.3", "postalAddress": "2.5.4.16",
    "gost2001DHPubKey": "1.2.643.2.2.98", "gost12_512_WithGostR34102012_512_Sign": "1.2.643.7.1.1.3.3",
    "gostR341112_256_DigestParams": "1.2.643.7.1.1.2.2", "gost2012_256DH_PubKey": "1.2.643.7.1.1.6.1",
    "rsaMD2": "1.2.840.113549.1.1.2", "dsaSHA_1": "1.2.840.10040.4.3",
    "pbeGost28147And3411": "1.2.643.2.2.1.1.969.1", "nameConstraints": "2.5.29.30.1",
    "freshestCrl": "2.5.29.46", "subjectInfoAccess": "1.3.6.1.5.5.7.1.11",
    "issuerSignTool": "1.2.643.100.112", "qtUnoticeQualifier": "1.3.6.1.5.5.7.2.2",
    "algorithmIdentifierMatch": "2.5.13.40",
}


class ObjectTableTest(unittest.TestCase):
    def objects(self):
        return {o["name"]: o for module in OURS for o in load_objects(module)["object"]}

    def test_objects_carry_the_identifiers_of_the_parts(self):
        objects = self.objects()
        for name, oid in OBJECT_OIDS.items():
            with self.subTest(object=name):
                self.assertEqual(dotted(VALUES[objects[name]["id"]]), oid)

    def test_members_stand_at_their_positions_of_the_fixed_order(self):
        # Every member, of the set's module or contributed by another, at the
        # position of the specified order; the positions of later modules free.
        models = load_models()
        contributions = [c for m in models for c in m.contributions]
        sets = {s.name: s for m in models for s in m.sets}
        for name, (order, later) in SET_ORDER.items():
            with self.subTest(set=name):
                s = sets[name]
                self.assertEqual(s.size, len(order))
                given = s.positioned + [p for c in contributions if c.set is s for p in c.positioned]
                self.assertEqual(sorted((p, o.name) for p, o in given),
                                 [(i, m) for i, m in enumerate(order, start=1) if m not in later])
                self.assertEqual([o.name for o in set_members(s, contributions)],
                                 [m for m in order if m not in later])

    def test_objects_outside_every_set(self):
        models = load_models()
        in_sets = {o.name for m in models for s in m.sets for _, o in s.positioned}
        in_sets |= {o.name for m in models for c in m.contributions for _, o in c.positioned}
        outside = sorted(name for name in self.objects() if name not in in_sets)
        self.assertEqual(outside, sorted([
            "gost2012_256DH_PubKey", "gost2012_512DH_PubKey", "certificateExactMatch",
            "certificateMatch", "certificatePairExactMatch", "certificatePairMatch",
            "certificateListExactMatch", "certificateListMatch", "algorithmIdentifierMatch"]))

if __name__ == "__main__":
    unittest.main()
