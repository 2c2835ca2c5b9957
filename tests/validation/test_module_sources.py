"""Checks the validation module sources with the generator's own parser and
loader: each defines its types (the inner ones that get a name of their own
counted), its annotation file names only types and components that exist,
and its named identifiers carry their registered values.
"""

import os
import sys
import unittest

ROOT = os.environ.get("VELMORA_SOURCE_DIR",
                      os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(ROOT, "tools", "asn1gen"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))

from asn1gen.annotations import load_annotations  # noqa: E402
from asn1gen.driver import ModuleLoader  # noqa: E402
from asn1gen.parser import parse_module  # noqa: E402
from asn1_types import count_types  # noqa: E402


FOLDER = os.path.join(ROOT, "asn1", "validation")
FOLDERS = [FOLDER] + [os.path.join(ROOT, "asn1", f) for f in ("pkix", "extensions", "cms", "cmp")]
# Module, tagging, types (named and inner).
MODULES = [("PKIXOCSP", "EXPLICIT", 29), ("PKIXTSP", "IMPLICIT", 10),
           ("ETS-ElectronicSignatureFormats-97Syntax", "EXPLICIT", 44), ("PKIXDVCS", "IMPLICIT", 16)]

IDENTIFIERS = {
    "id-kp-OCSPSigning": "1.3.6.1.5.5.7.3.9", "id-pkix-ocsp": "1.3.6.1.5.5.7.48.1",
    "id-pkix-ocsp-basic": "1.3.6.1.5.5.7.48.1.1", "id-pkix-ocsp-nonce": "1.3.6.1.5.5.7.48.1.2",
    "id-pkix-ocsp-crl": "1.3.6.1.5.5.7.48.1.3", "id-pkix-ocsp-response": "1.3.6.1.5.5.7.48.1.4",
    "id-pkix-ocsp-nocheck": "1.3.6.1.5.5.7.48.1.5", "id-pkix-ocsp-archive-cutoff": "1.3.6.1.5.5.7.48.1.6",
    "id-pkix-ocsp-service-locator": "1.3.6.1.5.5.7.48.1.7",
    "id-Norvane-ocsp-treats-exp-key-or-exp-cert-rev": "1.2.643.2.2.47.1",
    "id-Norvane-ocsp-crl-locator": "1.2.643.2.2.47.2",
    "id-Norvane-ocsp-instant-revocation-indicator": "1.2.643.2.2.47.3",
    "id-Norvane-ocsp-revocation-announcement-reference": "1.2.643.2.2.47.4",
    "id-Norvane-ocsp-historical-request": "1.2.643.2.2.47.5",
    "id-aa-ets-commitmentType": "1.2.840.113549.1.9.16.2.16",
    "id-aa-ets-signerLocation": "1.2.840.113549.1.9.16.2.17",
    "id-aa-ets-signerAttr": "1.2.840.113549.1.9.16.2.18",
    "id-cti-ets-proofOfOrigin": "1.2.840.113549.1.9.16.6.1", "id-cti-ets-proofOfReceipt": "1.2.840.113549.1.9.16.6.2",
    "id-cti-ets-proofOfDelivery": "1.2.840.113549.1.9.16.6.3", "id-cti-ets-proofOfSender": "1.2.840.113549.1.9.16.6.4",
    "id-cti-ets-proofOfApproval": "1.2.840.113549.1.9.16.6.5",
    "id-cti-ets-proofOfCreation": "1.2.840.113549.1.9.16.6.6",
    "id-ct-TSTInfo": "1.2.840.113549.1.9.16.1.4", "id-ct-DVCSRequestData": "1.2.840.113549.1.9.16.1.7",
    "id-ct-DVCSResponseData": "1.2.840.113549.1.9.16.1.8",
}


def parsed(name):
    with open(os.path.join(FOLDER, f"{name}.asn"), encoding="utf-8") as f:
        return parse_module(f.read())


class ModuleSourceTest(unittest.TestCase):
    def test_types_tagging_and_annotations(self):
        for name, tagging, types in MODULES:
            with self.subTest(module=name):
                m = parsed(name)
                self.assertEqual(m.tag_default, tagging)
                self.assertEqual(count_types(m), types)
                ann = load_annotations(os.path.join(FOLDER, f"{name}.toml"))
                by_name = {a.name: a.type for a in m.types}
                for t in ann.types:
                    self.assertIn(t, by_name, f"annotation names an unknown type {t}")
                for c in ann.components:
                    type_name, *path = c.split(".")
                    t = by_name[type_name]
                    for component in path:
                        self.assertIn(component, {x.name for x in t.components}, c)
                        t = next(x for x in t.components if x.name == component).type

    def test_named_identifiers(self):
        loader = ModuleLoader(FOLDERS)
        values = {}
        for name, _, _ in MODULES:
            for v in loader.load_file(os.path.join(FOLDER, f"{name}.asn")).values:
                values[v.name] = ".".join(str(a) for a in v.arcs)
        for value, dotted in IDENTIFIERS.items():
            with self.subTest(value=value):
                self.assertEqual(values[value], dotted)


if __name__ == "__main__":
    unittest.main()
