"""Checks the made certificates and CRLs: OpenSSL reads each one, and each
carries what the round-trip tests count on (every extension of the
extension set, the qualified attributes, the CRL entry extensions).

Usage: test_fixtures.py FIXTURE_DIR (made by fixtures/make_fixtures.py)
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))

from openssl_cli import OpenSSL  # noqa: E402

FIXTURES = None

# Identifiers as `openssl asn1parse` prints them.
EVERY_EXTENSION = [
    "X509v3 Key Usage", "X509v3 Extended Key Usage", "X509v3 Basic Constraints",
    "X509v3 Certificate Policies",
    "X509v3 Subject Alternative Name", "X509v3 Issuer Alternative Name",
    "X509v3 Name Constraints", "2.5.29.30.1", "X509v3 CRL Distribution Points",
    "X509v3 Freshest CRL", "X509v3 Authority Key Identifier", "X509v3 Subject Key Identifier",
    "Authority Information Access", "Subject Information Access",
    "X509v3 Private Key Usage Period", "X509v3 Subject Directory Attributes",
    "X509v3 Policy Mappings", "X509v3 Policy Constraints", "X509v3 Inhibit Any Policy",
    "Signing Tool of Subject", "Signing Tool of Issuer", "1.3.6.1.4.1.99999.1",
    # name attributes, the qualified ones among them
    "countryName", "stateOrProvinceName", "localityName", "streetAddress", "organizationName",
    "organizationalUnitName", "title", "commonName", "surname", "givenName", "initials",
    "generationQualifier", "pseudonym", "name", "dnQualifier", "postalCode", "serialNumber",
    "emailAddress", "domainComponent", "unstructuredName", "OGRN", "SNILS", "INN", "OGRNIP",
]

CRL_ENTRY_EXTENSIONS = ["X509v3 CRL Reason Code", "Invalidity Date", "Hold Instruction Code",
                        "X509v3 Certificate Issuer", "X509v3 CRL Number",
                        "X509v3 Issuing Distribution Point", "X509v3 Freshest CRL"]


def openssl(*args):
    result = OpenSSL(FIXTURES).run(*args, gost=True, check=False)
    if result.returncode != 0:
        raise AssertionError(f"openssl {' '.join(args)}: {result.stderr}")
    return result.stdout


def object_names(der_file):
    names = set()
    for line in openssl("asn1parse", "-inform", "DER", "-in", der_file).splitlines():
        if "prim: OBJECT" in line:
            names.add(line.rsplit(":", 1)[1].strip())
    return names


class FixtureTest(unittest.TestCase):
    def listed(self):
        with open(os.path.join(FIXTURES, "fixtures.txt")) as f:
            return [line.strip() for line in f if line.strip()]

    def test_openssl_reads_every_fixture(self):
        for name in self.listed():
            with self.subTest(fixture=name):
                kind = "crl" if name.startswith("crl_") else "x509"
                openssl(kind, "-inform", "DER", "-in", name, "-noout")

    def test_full_certificates_carry_every_extension_and_attribute(self):
        for name in ("full_extensions_rsa.der", "full_extensions_gost2012_256.der"):
            with self.subTest(fixture=name):
                missing = set(EVERY_EXTENSION) - object_names(name)
                self.assertFalse(missing, f"{name} lacks {sorted(missing)}")
                # The qualifiers lie inside the extension's octets.
                text = openssl("x509", "-inform", "DER", "-in", name, "-noout", "-text")
                for qualifier in ("CPS: http://cps.example.org/one", "User Notice:",
                                  "X400Name", "EdiPartyName", "othername:"):
                    self.assertIn(qualifier, text)

    def test_key_types_of_the_self_signed_certificates(self):
        cases = [("selfsigned_rsa.der", "rsaEncryption"), ("selfsigned_dsa.der", "dsaEncryption"),
                 ("selfsigned_ec.der", "id-ecPublicKey"),
                 ("selfsigned_gost2001.der", "GOST R 34.10-2001"),
                 ("selfsigned_gost2012_256.der", "GOST R 34.10-2012 with 256 bit modulus"),
                 ("selfsigned_gost2012_512.der", "GOST R 34.10-2012 with 512 bit modulus")]
        for name, algorithm in cases:
            with self.subTest(fixture=name):
                self.assertIn(algorithm, object_names(name))

    def test_crls_hold_their_entries_and_extensions(self):
        for name, entries in (("crl_rsa_entries.der", 12), ("crl_gost2012_256.der", 12)):
            with self.subTest(fixture=name):
                self.assertFalse(set(CRL_ENTRY_EXTENSIONS) - object_names(name))
                text = openssl("crl", "-inform", "DER", "-in", name, "-noout", "-text")
                self.assertEqual(text.count("Serial Number:"), entries)


if __name__ == "__main__":
    FIXTURES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
