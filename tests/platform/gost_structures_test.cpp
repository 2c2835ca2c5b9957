// The check of GOST structures in outside bytes, on structures built here:
// public keys wherever they sit, signature lengths of signed X.509 objects,
// BER as well as DER, and certificates refused before they are decoded.
#include "gost_structures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "der_tree.h"
#include "mavik/wincrypt.h"

namespace {

namespace der = testing_support::der;
using der::element;

// The content is given already encoded, so a caller passes the octets of the identifier, not its
// dotted form. A literal given here must hold no zero octet, since its conversion to std::string
// would end there.
std::string oid(const std::string& content) { return element(0x06, content); }
std::string sequence(const std::string& content) { return element(0x30, content); }

// These constants are initialised in the order they stand in, and kGoodKey is put together from
// some of them, so each must stay above its first use.
const std::string kGost2012_256 = oid("\x2A\x85\x03\x07\x01\x01\x01\x01");
const std::string kGost2012_512 = oid("\x2A\x85\x03\x07\x01\x01\x01\x02");
const std::string kRsa = oid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01");
// The octets read as follows: 0x2A is 42 = 40 * 1 + 2, giving 1.2; 0x85 0x03 is 5 * 128 + 3 = 643;
// then 2, 2, 0x23 = 35 and 1.
const std::string kCurveA = oid("\x2A\x85\x03\x02\x02\x23\x01");                 // 1.2.643.2.2.35.1
const std::string kTc26Curve256A = oid("\x2A\x85\x03\x07\x01\x02\x01\x01\x01");  // 1.2.643.7.1.2.1.1.1
const std::string kTc26Curve512A = oid("\x2A\x85\x03\x07\x01\x02\x01\x02\x01");  // 1.2.643.7.1.2.1.2.1
// Differs from kCurveA in the last octet alone, 0x63 = 99, so a refusal comes from the curve being
// unknown and not from a broken encoding.
const std::string kUnknownCurve = oid("\x2A\x85\x03\x02\x02\x23\x63");           // 1.2.643.2.2.35.99
const std::string kDigest256 = oid("\x2A\x85\x03\x07\x01\x01\x02\x02");
const std::string kUnknownDigest = oid("\x2A\x85\x03\x07\x01\x01\x02\x63");
const std::string kSignature256 = oid("\x2A\x85\x03\x07\x01\x01\x03\x02");
const std::string kSignature512 = oid("\x2A\x85\x03\x07\x01\x01\x03\x03");
const std::string kRsaWithSha256 = oid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B");
const std::string kNull = element(0x05, "");

// The key is wrapped twice: a zero octet for no unused bits, then an OCTET STRING with the key
// itself. For 64 octets the inner element takes 2 + 64 = 66, so the BIT STRING holds 67. The zero
// is built by count because the literal "\0" would convert to an empty string.
std::string keyBits(size_t octets) {
  return element(0x03, std::string(1, '\0') + element(0x04, std::string(octets, '\x11')));
}
// An empty `parameters` leaves the field out altogether, which is a different case from passing
// kNull.
std::string publicKeyInfo(const std::string& algorithm, const std::string& parameters, const std::string& bits) {
  return sequence(sequence(algorithm + parameters) + bits);
}
// The well-formed baseline: the refused keys below depart from this shape. It also sits in every
// signedObject, so it must stay acceptable, or the signature cases would be refused for their key.
const std::string kGoodKey = publicKeyInfo(kGost2012_256, sequence(kCurveA + kDigest256), keyBits(64));

// A certificate-shaped element: to-be-signed part, algorithm, signature.
std::string signedObject(const std::string& algorithm, const std::string& signatureBits) {
  // Shaped like a certificate only as far as the check looks: the first part holds just the number
  // 1 and a key, with no names or validity, so a real decoder cannot take it.
  return sequence(sequence(element(0x02, "\x01") + kGoodKey) + sequence(algorithm + kNull) + signatureBits);
}
// Unlike in keyBits, the octets follow the unused-bits octet directly, with no OCTET STRING around
// them.
std::string signatureBits(size_t octets) { return element(0x03, std::string(1, '\0') + std::string(octets, '\x22')); }

// Passes the size along with the data, since the structures contain zero octets.
bool WellFormed(const std::string& der) {
  return mavik::GostStructuresWellFormed(reinterpret_cast<const unsigned char*>(der.data()), der.size());
}

// Bytes given to the check and whether it passes them.
struct Case {
  const char* name;
  std::string der;
  bool wellFormed;
};

// A pass means only that no malformed GOST key was found: an RSA key passes unjudged, and so do
// bytes that are not BER, here a length of 0xFFFFFFFF with nothing after it.
TEST(GostStructures, PublicKeys) {
  const Case cases[] = {
      {"2012-256, curve A of 1.2.643.2.2 with digest", kGoodKey, true},
      {"2012-256, TC26 A without digest", publicKeyInfo(kGost2012_256, sequence(kTc26Curve256A), keyBits(64)), true},
      {"2012-512", publicKeyInfo(kGost2012_512, sequence(kTc26Curve512A), keyBits(128)), true},
      {"RSA key, not ours to judge", publicKeyInfo(kRsa, kNull, element(0x03, std::string(1, '\0'))), true},
      {"unknown curve", publicKeyInfo(kGost2012_256, sequence(kUnknownCurve + kDigest256), keyBits(64)), false},
      {"512-bit curve for a 256-bit key", publicKeyInfo(kGost2012_256, sequence(kTc26Curve512A), keyBits(64)), false},
      {"unknown digest parameter set", publicKeyInfo(kGost2012_256, sequence(kCurveA + kUnknownDigest), keyBits(64)),
       false},
      {"four parameter sets",
       publicKeyInfo(kGost2012_256, sequence(kCurveA + kDigest256 + kDigest256 + kDigest256), keyBits(64)), false},
      {"parameters absent", publicKeyInfo(kGost2012_256, "", keyBits(64)), false},
      {"parameters NULL", publicKeyInfo(kGost2012_256, kNull, keyBits(64)), false},
      {"curve tagged OCTET STRING",
       publicKeyInfo(kGost2012_256, sequence(element(0x04, "\x2A\x85\x03\x02\x02\x23\x01")), keyBits(64)), false},
      {"key of 63 octets", publicKeyInfo(kGost2012_256, sequence(kCurveA), keyBits(63)), false},
      {"512-bit key length for a 256-bit key", publicKeyInfo(kGost2012_256, sequence(kCurveA), keyBits(128)), false},
      {"unused bits",
       publicKeyInfo(kGost2012_256, sequence(kCurveA), element(0x03, "\x01" + element(0x04, std::string(64, '\x11')))),
       false},
      {"key octets not an OCTET STRING",
       publicKeyInfo(kGost2012_256, sequence(kCurveA), element(0x03, std::string(1, '\0') + std::string(66, '\x11'))),
       false},
      {"octets after the key",
       publicKeyInfo(kGost2012_256, sequence(kCurveA),
                     element(0x03, std::string(1, '\0') + element(0x04, std::string(64, '\x11')) + kNull)),
       false},
      {"deep inside other structures",
       sequence(element(0x31, element(0xA0, publicKeyInfo(kGost2012_256, kNull, keyBits(64))))), false},
      // The same, in BER with indefinite lengths around it.
      {"inside indefinite lengths",
       std::string("\x30\x80\xA0\x80", 4) + publicKeyInfo(kGost2012_256, kNull, keyBits(64)) + std::string(4, '\0'),
       false},
      {"not BER at all", "\x30\x84\xFF\xFF\xFF\xFF", true},
  };
  for (const Case& c : cases) EXPECT_EQ(WellFormed(c.der), c.wellFormed) << c.name;
}

// The signature algorithm sets the length: 64 octets for a 256-bit signature, 128 for a 512-bit
// one. The same 65 octets are therefore refused under kSignature256 and pass under kRsaWithSha256.
TEST(GostStructures, SignatureLengthsOfSignedObjects) {
  const Case cases[] = {
      {"256-bit signature of 64 octets", signedObject(kSignature256, signatureBits(64)), true},
      {"512-bit signature of 128 octets", signedObject(kSignature512, signatureBits(128)), true},
      {"RSA signature of any length", signedObject(kRsaWithSha256, signatureBits(65)), true},
      {"256-bit signature with a trailing octet", signedObject(kSignature256, signatureBits(65)), false},
      {"256-bit signature one octet short", signedObject(kSignature256, signatureBits(63)), false},
      {"512-bit signature of 64 octets", signedObject(kSignature512, signatureBits(64)), false},
      {"unused bits", signedObject(kSignature256, element(0x03, "\x07" + std::string(64, '\x22'))), false},
  };
  for (const Case& c : cases) EXPECT_EQ(WellFormed(c.der), c.wellFormed) << c.name;
}

// The certificate is refused before OpenSSL decodes it (which would run the
// key through the engine): the error says so, unlike the decoder's.
TEST(GostStructures, CertificateContextRefusesMalformedKeys) {
  const std::string malformed = signedObject(kSignature256, signatureBits(65));
  // One signature octet shorter than `malformed` and otherwise built alike: it passes the check
  // and fails only in the decoder, which shows that the two errors can be told apart.
  const std::string undecodable = signedObject(kSignature256, signatureBits(64));
  const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  EXPECT_EQ(CertCreateCertificateContext(encoding, reinterpret_cast<const BYTE*>(malformed.data()),
                                         static_cast<DWORD>(malformed.size())),
            nullptr);
  // Read before the next call, which sets the error anew.
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_CORRUPT);
  EXPECT_EQ(CertCreateCertificateContext(encoding, reinterpret_cast<const BYTE*>(undecodable.data()),
                                         static_cast<DWORD>(undecodable.size())),
            nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

}  // namespace
