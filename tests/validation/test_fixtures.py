"""Checks the made time-stamp and OCSP material: OpenSSL verifies every reply,
token and response, each fixture carries what the round-trip tests count on
(statuses, reasons, responder forms, nonces, certificate counts), and every
file is DER but the replies whose certificate SET OpenSSL writes unsorted,
whose sorted twin is DER.

Usage: test_fixtures.py FIXTURE_DIR (made by fixtures/make_fixtures.py)
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))

import der  # noqa: E402
from openssl_cli import OpenSSL  # noqa: E402

FIXTURES = None
# CMS signer attributes and certificate sets are context-tagged SETs.
CONTEXT_SETS = (0xA0, 0xA1)


def openssl(*args):
    result = OpenSSL(FIXTURES).run(*args, gost=True, check=False)
    if result.returncode != 0:
        raise AssertionError(f"openssl {' '.join(args)}: {result.stdout}{result.stderr}")
    return result.stdout + result.stderr


def ocsp_text(name, family):
    """The response as text, after its signature was verified: the responder
    certificate is given, as a response may carry none."""
    return openssl("ocsp", "-respin", name, "-resp_text", "-CAfile", f"{family}_ca.pem",
                   "-verify_other", f"{family}_responder.pem", "-no_nonce")


def listed():
    with open(os.path.join(FIXTURES, "fixtures.txt")) as f:
        return [line.split() for line in f if line.strip()]


def families():
    return sorted({family for _, _, family, _ in listed()})


def read(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


class FixtureTest(unittest.TestCase):
    def test_openssl_verifies_every_reply_token_and_response(self):
        for name, kind, family, request in listed():
            with self.subTest(fixture=name):
                ca = [f"-CAfile", f"{family}_ca.pem"]
                if kind in ("TimeStampResp", "TimeStampToken") and request != "-":
                    token = ["-token_in"] if kind == "TimeStampToken" else []
                    text = openssl("ts", "-verify", "-queryfile", request, "-in", name, *token, *ca,
                                   "-untrusted", f"{family}_tsa.pem")
                    self.assertIn("Verification: OK", text)
                elif kind == "OCSPResponse":
                    self.assertIn("Response verify OK", ocsp_text(name, family))
                elif kind == "OCSPRequest":
                    openssl("ocsp", "-reqin", name, "-req_text")
                elif kind == "TimeStampReq":
                    openssl("ts", "-query", "-in", name, "-text")
                else:
                    openssl("ts", "-reply", "-in", name, "-text")

    def test_every_file_is_der_but_the_unsorted_certificate_sets(self):
        for name, kind, family, request in listed():
            with self.subTest(fixture=name):
                problems = der.der_problems(read(name), CONTEXT_SETS)
                twin = name.replace(".der", ".sorted.der")
                if "_chain" in name:
                    # Two certificates, written CA first: out of DER order.
                    self.assertTrue(problems and all("SET not in DER order" in p for p in problems), problems)
                    self.assertEqual(der.der_problems(read(twin), CONTEXT_SETS), [])
                    self.assertEqual(len(read(twin)), len(read(name)))
                else:
                    self.assertEqual(problems, [])
                    self.assertFalse(os.path.exists(os.path.join(FIXTURES, twin)))

    def test_time_stamp_replies_carry_their_cases(self):
        for family in families():
            with self.subTest(family=family):
                granted = openssl("ts", "-reply", "-in", f"ts_{family}_resp_cert.der", "-text")
                self.assertIn("Status: Granted.", granted)
                self.assertIn("Nonce: 0x", granted)
                self.assertIn("Ordering: yes", granted)
                self.assertIn("TSA: DirName:", granted)
                chain = openssl("ts", "-reply", "-in", f"ts_{family}_resp_chain.der", "-text")
                self.assertIn("Ordering: no", chain)
                self.assertIn("TSA: unspecified", chain)
                policy = openssl("ts", "-reply", "-in", f"ts_{family}_resp_policy.der", "-text")
                self.assertIn("Policy OID: 1.2.3.4.5.7", policy)
                self.assertIn("Nonce: unspecified", policy)
                for name, failure in (("rejected_policy", "the requested TSA policy is not supported"),
                                      ("rejected_md5", "unrecognized or unsupported algorithm")):
                    text = openssl("ts", "-reply", "-in", f"ts_{family}_{name}.der", "-text")
                    self.assertIn("Status: Rejected.", text)
                    self.assertIn(failure, text)
                    self.assertIn("TST info:\nNot included.", text)

    def test_ocsp_responses_carry_their_cases(self):
        for family in families():
            with self.subTest(family=family):
                def text(name):
                    return ocsp_text(f"ocsp_{family}_resp_{name}.der", family)
                by_key = text("by_key")
                for expected in ("Responder Id: ", "Cert Status: good", "Cert Status: revoked",
                                 "Revocation Reason: keyCompromise (0x1)", "Cert Status: unknown",
                                 "OCSP Nonce:"):
                    self.assertIn(expected, by_key)
                by_name = text("by_name")
                self.assertIn("Responder Id: C = RU", by_name)
                self.assertIn("Next Update:", by_name)
                self.assertIn("Certificate:", by_name)
                self.assertNotIn("Certificate:", text("no_certs"))
                self.assertEqual(text("other_certs").count("Certificate:"), 2)
                signed = openssl("ocsp", "-reqin", f"ocsp_{family}_req_signed.der", "-req_text")
                self.assertIn("Requestor Name: DirName:", signed)
                self.assertIn("Signature Algorithm:", signed)
                self.assertEqual(openssl("ocsp", "-reqin", f"ocsp_{family}_req_three.der", "-req_text")
                                 .count("Certificate ID:"), 3)
        if "gost" in families():
            self.assertIn("GOST R 34.11-94 with GOST R 34.10-2001",
                          ocsp_text("ocsp_gost_resp_2001.der", "gost"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    FIXTURES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
