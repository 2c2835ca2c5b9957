"""Checks the X.509 module sources and their object tables against each other.

The sources are read with the generator's own parser and annotation loader;
the object tables (`<Module>.objects.toml`) must name identifiers and types
that the sources define, and the sets must hold their members in the fixed
order that lookups and the later modules rely on.
"""

import os
import sys
import tomllib
import unittest

ROOT = os.environ.get("VELMORA_SOURCE_DIR",
                      os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(ROOT, "tools", "asn1gen"))

from asn1gen.annotations import load_annotations  # noqa: E402
from asn1gen.driver import ModuleLoader  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402

MODULE_DIRS = [os.path.join(ROOT, "asn1", "pkix"), os.path.join(ROOT, "asn1", "extensions")]

OURS = {
    "PKIX1Explicit88": "pkix",
    "Gost-Qualified-Certificate": "pkix",
    "CertificateExtensions": "extensions",
}

# Object sets of later modules whose members our sets name.
FOREIGN_OBJECTS = {
    "ETS-ElectronicSignatureFormats-97Syntax": {
        "otherSigningCertificate", "certificateRefs", "revocationRefs", "certValues",
        "revocationValues", "sigPolicyId", "contentTimestamp", "signatureTimeStampToken",
        "escTimeStamp", "certCRLTimestamp", "archiveTimestamp"},
    "PKIXOCSP": {
        "ocspCrl", "ocspHistoricalRequest", "ocspResponse", "ocspArchiveCutoff",
        "ocspServiceLocator", "ocspCRLLocator", "ocspInstantRevocationIndicator",
        "ocspInstantRevocationAnnouncementReference", "ocspTreatsExpKeyOrExpCertRev"},
}

ANONYMOUS_KINDS = {"SEQUENCE", "SET", "CHOICE", "SEQUENCE OF", "SET OF", "ENUMERATED"}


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


def count_types(module):
    """Named types plus the anonymous inner types that get a name of their own."""
    def inner(t, top):
        n = 0 if top else int(t.kind in ANONYMOUS_KINDS)
        for c in t.components:
            n += inner(c.type, False)
        if t.element is not None:
            n += inner(t.element, False)
        return n
    return sum(1 + inner(a.type, True) for a in module.types)


def load_objects(module_name):
    path = os.path.join(ROOT, "asn1", OURS[module_name], f"{module_name}.objects.toml")
    with open(path, "rb") as f:
        return tomllib.load(f)


def defined_types():
    return {a.name for m in MODULES.values() for a in m.types}


class ModuleSourceTest(unittest.TestCase):
    def test_modules_parse_with_their_annotations_and_tagging(self):
        cases = [("PKIX1Explicit88", "EXPLICIT", 128, 69),
                 ("Gost-Qualified-Certificate", "EXPLICIT", 6, 12),
                 ("CertificateExtensions", "IMPLICIT", 61, 39)]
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
                    type_name, component = c.split(".", 1)
                    self.assertIn(component, {x.name for x in next(
                        a for a in m.types if a.name == type_name).type.components})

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


class ObjectTableTest(unittest.TestCase):
    def test_objects_carry_their_values_and_name_defined_types(self):
        types = defined_types()
        for module in OURS:
            seen = set()
            for obj in load_objects(module).get("object", []):
                with self.subTest(module=module, object=obj["name"]):
                    self.assertNotIn(obj["name"], seen)
                    seen.add(obj["name"])
                    self.assertIn(obj["class"], {"ATTRIBUTE", "ALGORITHM_ID", "EXTENSION",
                                                 "CERT_POLICY_QUALIFIER", "MATCHING_RULE"})
                    if "value" in obj:
                        self.assertEqual(dotted(VALUES[obj["value"]]), obj["oid"])
                    variant = obj.get("variant", "generated")
                    self.assertIn(variant, {"generated", "null", "printable", "none"})
                    if variant in ("generated", "null"):
                        self.assertIn(obj["type"], types)
                    else:
                        self.assertNotIn("type", obj)
                    if variant == "null":
                        self.assertEqual(obj["type"], "NULLParams")

    def sets(self):
        objects, sets = {}, {}
        for module in OURS:
            table = load_objects(module)
            for obj in table.get("object", []):
                objects[f"{module}.{obj['name']}"] = obj
            for s in table.get("set", []):
                sets[s["name"]] = (module, s)
        return objects, sets

    def members(self, set_name):
        objects, sets = self.sets()
        module, s = sets[set_name]
        result = []
        for m in s["members"]:
            qualified = m if "." in m else f"{module}.{m}"
            owner, name = qualified.split(".", 1)
            if owner in FOREIGN_OBJECTS:
                self.assertIn(name, FOREIGN_OBJECTS[owner])
                result.append((name, None))
            else:
                obj = objects[qualified]
                self.assertEqual(obj["class"], s["class"], qualified)
                result.append((name, obj["oid"]))
        return result

    def test_set_sizes_and_member_positions(self):
        cases = [
            ("SupportedAttributes", 44, {1: "msEnrollmentCSP", 23: "otherSigningCertificate",
                                         28: "signingCertificateV2", 34: "archiveTimestamp",
                                         38: "ogrn", 39: "ogrnip", 40: "inn", 41: "snils",
                                         44: "postalAddress"}),
            ("SupportedAlgorithms", 20, {1: "gost2001PubKey", 17: "dsaSHA_1",
                                         20: "pbeGost28147And3411"}),
            ("ExtensionSet", 35, {1: "authorityKeyIdentifier", 12: "nameConstraints",
                                  24: "subjectInfoAccess", 25: "ocspCrl",
                                  33: "ocspTreatsExpKeyOrExpCertRev", 34: "subjectSignTool",
                                  35: "issuerSignTool"}),
            ("SupportedPolicyQualifiers", 2, {1: "qtCpsQualifier", 2: "qtUnoticeQualifier"}),
        ]
        for set_name, size, positions in cases:
            with self.subTest(set=set_name):
                members = self.members(set_name)
                self.assertEqual(len(members), size)
                for pos, name in positions.items():
                    self.assertEqual(members[pos - 1][0], name)
                oids = [oid for _, oid in members if oid is not None]
                self.assertEqual(len(oids), len(set(oids)), "two members share an identifier")

    def test_objects_outside_every_set(self):
        objects, sets = self.sets()
        in_sets = set()
        for module, s in sets.values():
            in_sets |= {m if "." in m else f"{module}.{m}" for m in s["members"]}
        outside = sorted(name.split(".", 1)[1] for name in objects if name not in in_sets)
        self.assertEqual(outside, sorted([
            "gost2012_256DH_PubKey", "gost2012_512DH_PubKey", "certificateExactMatch",
            "certificateMatch", "certificatePairExactMatch", "certificatePairMatch",
            "certificateListExactMatch", "certificateListMatch", "algorithmIdentifierMatch"]))


if __name__ == "__main__":
    unittest.main()
