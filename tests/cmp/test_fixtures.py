"""Checks the made CMP messages and requests and the check that the C++
tests rely on: OpenSSL accepts each fixture as made and refuses a copy with
one bit changed, and the refused bodies carry the tags of RFC 4210.

Usage: test_fixtures.py FIXTURE_DIR (made by fixtures/make_fixtures.py)
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "fixtures"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))

import der  # noqa: E402
import make_fixtures  # noqa: E402

FIXTURES = None


def listed():
    with open(os.path.join(FIXTURES, "fixtures.txt")) as f:
        return [line.split() for line in f if line.strip()]


def read(name):
    with open(os.path.join(FIXTURES, name + ".der"), "rb") as f:
        return f.read()


def body_tag(message):
    """The identifier octet of a message's body (after the header)."""
    return der.elements(message)[0].children()[1].tag


class FixtureTest(unittest.TestCase):
    def setUp(self):
        if not listed():
            self.skipTest("no openssl command: no fixtures were made")
        self.ssl = make_fixtures.OpenSSL(FIXTURES)

    def check(self, name, data):
        path = os.path.join(FIXTURES, "checked.der")
        with open(path, "wb") as f:
            f.write(data)
        return make_fixtures.check(self.ssl, name, path)

    def test_the_check_accepts_the_fixtures_and_refuses_a_changed_bit(self):
        # One of each way of checking: a request read by the mock server, a
        # response read by the client (granted, rejected, an error), under
        # either protection, and the self-signature of a PKCS #10 request.
        for name in ("ir_pbm", "kur_sig", "cp_pbm", "ip_sig", "cp_rejected_sig", "error_pbm",
                     "pkiconf_sig", "ip_waiting_pbm", "p10_rsa", "p10_ec_extensions"):
            with self.subTest(fixture=name):
                data = bytearray(read(name))
                self.assertTrue(self.check(name, bytes(data)))
                data[len(data) // 3] ^= 0x01
                self.assertFalse(self.check(name, bytes(data)))

    def test_later_bodies_have_their_own_tags(self):
        tags = {"certconf": 0xB8, "pollreq": 0xB9, "pollrep": 0xBA}  # [24], [25], [26]
        for name, _, expectation in listed():
            if expectation == "unsupported":
                with self.subTest(fixture=name):
                    self.assertEqual(body_tag(read(name)), tags[name.rsplit("_", 1)[0]])


if __name__ == "__main__":
    FIXTURES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
