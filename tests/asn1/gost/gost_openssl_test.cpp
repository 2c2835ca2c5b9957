// Real data: keys and self-signed certificates that OpenSSL makes with its
// GOST engine at test time. Their public-key parameters, public keys and
// signatures are decoded, deep-copied and written back byte for byte.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "CodecTestSupport.h"
#include "child_process.h"
#include "GostR3410-2001-PKISyntax.h"
#include "GostR3410-2012-PKISyntax.h"

using namespace asn1data;
using namespace asn1test;

namespace {

// One element of a DER encoding, as a view into its octets.
struct Element {
  const uint8_t* start = nullptr;
  size_t headerLen = 0;
  size_t contentLen = 0;

  uint8_t tag() const { return start[0]; }
  const uint8_t* content() const { return start + headerLen; }
  Bytes whole() const { return Bytes(start, start + headerLen + contentLen); }
};

// The elements directly inside `content` (definite lengths only, as DER has).
std::vector<Element> children(const uint8_t* content, size_t length) {
  std::vector<Element> out;
  size_t pos = 0;
  while (pos + 2 <= length) {
    Element e;
    e.start = content + pos;
    size_t first = e.start[1];
    e.headerLen = 2;
    if (first < 0x80) {
      e.contentLen = first;
    } else {
      size_t octets = first & 0x7F;
      for (size_t i = 0; i < octets; ++i) e.contentLen = e.contentLen << 8 | e.start[2 + i];
      e.headerLen += octets;
    }
    if (pos + e.headerLen + e.contentLen > length) break;
    out.push_back(e);
    pos += e.headerLen + e.contentLen;
  }
  return out;
}

std::vector<Element> children(const Element& e) { return children(e.content(), e.contentLen); }

// A temporary folder with an OpenSSL configuration that loads the GOST engine.
class OpenSslWorkspace {
 public:
  OpenSslWorkspace() {
    testing_support::writeFile(dir_.file("gost.cnf"),
                               "openssl_conf = openssl_def\n"
                               "[openssl_def]\nengines = engine_section\n"
                               "[engine_section]\ngost = gost_section\n"
                               "[gost_section]\nengine_id = gost\ndefault_algorithms = ALL\n");
  }

  // A DER self-signed certificate over a fresh key, or empty when OpenSSL fails.
  Bytes certificate(const std::string& algorithm, const std::string& paramset) {
    std::string env = "OPENSSL_CONF='" + dir_.file("gost.cnf") + "' ";
    std::string key = dir_.file("key.pem"), cert = dir_.file("cert.der");
    std::string commands =
        env + OPENSSL_PROGRAM " genpkey -algorithm " + algorithm + " -pkeyopt paramset:" + paramset +
        " -out '" + key + "' 2>/dev/null && " + env + OPENSSL_PROGRAM " req -x509 -new -key '" + key +
        "' -subj /CN=asn1gen -days 1 -outform DER -out '" + cert + "' 2>/dev/null";
    if (std::system(commands.c_str()) != 0) return {};
    std::ifstream in(cert, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

 private:
  testing_support::TempDir dir_;
};

// The parts of a certificate the GOST modules describe.
struct GostCertificateParts {
  Bytes parameters;  // the public-key algorithm's parameters
  Bytes publicKey;   // the OCTET STRING inside subjectPublicKey
  Bytes signature;   // signatureValue
};

GostCertificateParts partsOf(const Bytes& certificate) {
  GostCertificateParts parts;
  std::vector<Element> top = children(certificate.data(), certificate.size());
  if (top.size() != 1) return parts;
  std::vector<Element> cert = children(top[0]);
  if (cert.size() != 3) return parts;
  std::vector<Element> tbs = children(cert[0]);
  size_t spkiIndex = (!tbs.empty() && tbs[0].tag() == 0xA0) ? 6 : 5;
  if (tbs.size() <= spkiIndex) return parts;
  std::vector<Element> spki = children(tbs[spkiIndex]);
  std::vector<Element> algorithm = children(spki[0]);
  parts.parameters = algorithm[1].whole();
  // The BIT STRING holds one unused-bits octet and then the encoded key.
  parts.publicKey = Bytes(spki[1].content() + 1, spki[1].content() + spki[1].contentLen);
  parts.signature = cert[2].whole();
  return parts;
}

// Decode, deep-copy into another heap, encode the copy: the octets must match.
template <class Control, class Value>
void expectCopyRoundTrip(const Bytes& encoding, void (*copyFunction)(ASN1CTXT*, Value*, Value*),
                         const char* what) {
  SCOPED_TRACE(what);
  DecodeSession session(encoding);
  Value decoded;
  ASSERT_EQ(session.decode<Control>(decoded).status, 0);
  EXPECT_EQ(session.consumed(), encoding.size());

  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  Value copy;
  copyFunction(heap->getPtr(), &decoded, &copy);
  EXPECT_EQ(encodeValue<Control>(copy).bytes, encoding);
  heap->_unref();
}

TEST(GostOpenSsl, CertificatePartsRoundTrip) {
  OpenSslWorkspace workspace;
  struct Case {
    const char* algorithm;
    const char* paramset;
    bool is2001;
    size_t keyOctets;
  } cases[] = {
      {"gost2001", "A", true, 64},
      {"gost2001", "XA", true, 64},
      {"gost2012_256", "A", false, 64},
      {"gost2012_256", "TCB", false, 64},
      {"gost2012_512", "A", false, 128},
  };
  for (const Case& c : cases) {
    std::string what = std::string(c.algorithm) + " paramset " + c.paramset;
    SCOPED_TRACE(what);
    Bytes certificate = workspace.certificate(c.algorithm, c.paramset);
    if (certificate.empty()) GTEST_SKIP() << "OpenSSL with the GOST engine is not available";
    GostCertificateParts parts = partsOf(certificate);
    ASSERT_FALSE(parts.parameters.empty());
    ASSERT_EQ(parts.publicKey.size(), tlv(0x04, Bytes(c.keyOctets)).size());

    if (c.is2001) {
      expectCopyRoundTrip<ASN1C_GostR3410_2001_PublicKeyParameters>(parts.parameters, asn1Copy_GostR3410_2001_PublicKeyParameters,
          "2001 parameters");
      expectCopyRoundTrip<ASN1C_GostR3410_2001_PublicKey>(parts.publicKey, asn1Copy_GostR3410_2001_PublicKey,
          "2001 public key");
    } else {
      expectCopyRoundTrip<ASN1C_GostR3410_2012_PublicKeyParameters>(parts.parameters, asn1Copy_GostR3410_2012_PublicKeyParameters,
          "2012 parameters");
    }
    if (!c.is2001 && c.keyOctets == 64) {
      expectCopyRoundTrip<ASN1C_GostR3410_2012_256_PublicKey>(parts.publicKey, asn1Copy_GostR3410_2012_256_PublicKey,
          "2012 256-bit public key");
    }
    if (c.keyOctets == 128) {
      expectCopyRoundTrip<ASN1C_GostR3410_2012_512_PublicKey>(parts.publicKey, asn1Copy_GostR3410_2012_512_PublicKey,
          "2012 512-bit public key");
    }
    expectCopyRoundTrip<ASN1C_GostR3410_PublicKey>(parts.publicKey, asn1Copy_GostR3410_PublicKey,
          "either public key");
    if (c.keyOctets == 64) {
      // 256-bit keys sign with 512 bits, the size the 2001 signature type holds.
      expectCopyRoundTrip<ASN1C_GostR3410_2001_CertificateSignature>(parts.signature, asn1Copy_GostR3410_2001_CertificateSignature,
          "signature");
    }
  }
}

}  // namespace
