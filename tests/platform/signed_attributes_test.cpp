// What a signer's signed attributes claim, checked against the content type
// and the certificate: signing-certificate values of both forms built here,
// the honest ones, the lying ones and the malformed ones.
#include "signed_attributes.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "der_tree.h"
#include "openssl_values.h"

namespace {

namespace der = testing_support::der;
using der::element;
using testing_support::encoded;

// The content must already be DER, since it is only wrapped. Callers join encoded parts with + and
// nest the calls from the inside out.
std::string sequence(const std::string& content) { return element(0x30, content); }
std::string octets(const std::string& content) { return element(0x04, content); }


// A self-signed certificate with its own key.
struct Certificate {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x509 = X509_new();

  // The serial becomes part of the IssuerSerial the tests build: 0x5101 is encoded as 02 02 51 01,
  // with no padding octet because the top bit of 0x51 is clear.
  Certificate(const char* commonName, long serial) {
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), serial);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The name is copied, so the subject has to be complete by now. Issuer equals subject, which
    // is why issuer() differs between certificates with different common names.
    X509_set_issuer_name(x509, X509_get_subject_name(x509));
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, key);
    // Signing comes last because the signature covers every field set above; a field changed
    // afterwards would no longer match it.
    X509_sign(x509, key, EVP_sha256());
  }
  // X509_set_pubkey takes its own reference to the key, so the one held here is still released
  // separately.
  ~Certificate() {
    X509_free(x509);
    EVP_PKEY_free(key);
  }
  // A copy would share both pointers, and the second destructor would free them again.
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // The digest is taken over the whole DER certificate, signature included. Its length depends on
  // the algorithm (20 octets for SHA-1, 32 for SHA-256, 64 for SHA-512) and it may contain zero
  // octets, so the string is built with an explicit size.
  std::string hash(const EVP_MD* digest) const {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    X509_digest(x509, digest, value, &size);
    return std::string(reinterpret_cast<const char*>(value), size);
  }
  // The complete encoding with tag and length, ready to be placed inside a GeneralName; the same
  // holds for serial().
  std::string issuer() const { return encoded<X509_NAME>(X509_get_issuer_name(x509), i2d_X509_NAME); }
  std::string serial() const { return encoded<ASN1_INTEGER>(X509_get0_serialNumber(x509), i2d_ASN1_INTEGER); }
  // IssuerSerial with the issuer as a directoryName.
  std::string issuerSerial() const { return sequence(sequence(element(0xA4, issuer())) + serial()); }
};

// Built once, on first use, and shared by the tests and SignerWith. The key is generated at
// random, so a second certificate made with the same arguments would have another hash, and
// identifiers computed from it would not match the signer.
const Certificate& signerCertificate() {
  static const Certificate certificate("Signer", 0x5101);
  return certificate;
}
const Certificate& otherCertificate() {
  static const Certificate certificate("Other", 0x5102);
  return certificate;
}

// A signer of a data message by the signer certificate, with the given
// signed attributes (type, DER value); nothing is signed, only read.
class SignerWith {
 public:
  // CMS_PARTIAL leaves the message unfinished, so no signature is made and attributes can still be
  // added to the signer. Pairs are added in the order given, and a type may appear more than once.
  explicit SignerWith(const std::vector<std::pair<int, std::string>>& attributes) {
    BIO* data = BIO_new_mem_buf("content", 7);
    const Certificate& certificate = signerCertificate();
    cms_ = CMS_sign(certificate.x509, certificate.key, nullptr, data, CMS_PARTIAL | CMS_BINARY);
    BIO_free(data);
    // CMS_sign added exactly one signer, at index 0. The pointer is borrowed from cms_ and is
    // valid only as long as cms_ is.
    signer_ = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms_), 0);
    for (const auto& [nid, value] : attributes) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
      if (nid == NID_pkcs9_contentType) {
        // d2i_ASN1_OBJECT advances the pointer it is given, so it gets a copy of its own.
        const unsigned char* cursor = bytes;
        ASN1_OBJECT* type = d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(value.size()));
        // An object identifier is passed as an ASN1_OBJECT with length -1, not as encoded octets.
        // The attribute keeps a copy, so the object is freed right after.
        CMS_signed_add1_attr_by_NID(signer_, nid, V_ASN1_OBJECT, type, -1);
        ASN1_OBJECT_free(type);
      } else {
        // The octets are stored as they are, outer tag and length included, without being parsed.
        // That lets a malformed value reach the code under test.
        CMS_signed_add1_attr_by_NID(signer_, nid, V_ASN1_SEQUENCE, bytes, static_cast<int>(value.size()));
      }
    }
  }
  // Frees signer_ too, since it belongs to the message.
  ~SignerWith() { CMS_ContentInfo_free(cms_); }
  SignerWith(const SignerWith&) = delete;
  SignerWith& operator=(const SignerWith&) = delete;

  // The check is made against the same certificate the constructor signed with, so a case changes
  // only the attributes.
  bool namesSigner() const { return mavik::SigningCertificateAttributesName(signer_, signerCertificate().x509); }
  bool contentTypeHolds() const { return mavik::ContentTypeAttributeHolds(cms_, signer_); }

 private:
  CMS_ContentInfo* cms_ = nullptr;
  CMS_SignerInfo* signer_ = nullptr;
};

// In the cases below a V1 identifier holds a bare SHA-1 hash, while a V2 identifier may name its
// algorithm and means SHA-256 when it names none.
constexpr int kV1 = NID_id_smime_aa_signingCertificate;
constexpr int kV2 = NID_id_smime_aa_signingCertificateV2;

// SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ESSCertID(v2) }
std::string signingCertificate(const std::string& certIds) { return sequence(sequence(certIds)); }
// An AlgorithmIdentifier, with its parameters either an explicit NULL or absent. The cases expect
// both spellings to be accepted.
std::string algorithm(const EVP_MD* digest, bool nullParameters) {
  return sequence(encoded<ASN1_OBJECT>(OBJ_nid2obj(EVP_MD_get_type(digest)), i2d_ASN1_OBJECT) +
                  (nullParameters ? element(0x05, "") : ""));
}

// Shared by both tests: `named` is the answer expected from namesSigner() in the first and from
// contentTypeHolds() in the second.
struct Case {
  const char* name;
  std::vector<std::pair<int, std::string>> attributes;
  bool named;
};

// A lying case mostly departs from an honest one in a single respect, so that a failure points to
// one rule. For example, sha256Id + otherId is accepted and otherId + sha256Id is refused: only
// the first identifier has to be the signer's. A SHA-256 hash labelled SHA-512 is refused, being
// 32 octets where 64 are due.
TEST(SigningCertificateAttributes, NameTheSignersCertificateFirst) {
  const Certificate& signer = signerCertificate();
  const Certificate& other = otherCertificate();
  const std::string sha256Id = sequence(octets(signer.hash(EVP_sha256())));
  const std::string otherId = sequence(octets(other.hash(EVP_sha256())));
  const std::string withIssuerSerial = sequence(octets(signer.hash(EVP_sha256())) + signer.issuerSerial());
  // Both names are the signer's real issuer and the serial is right, so only the number of names
  // can cause the refusal.
  const std::string twoNames =
      sequence(sequence(element(0xA4, signer.issuer()) + element(0xA4, signer.issuer())) + signer.serial());
  // The explicit length 4 keeps the final zero octet, at which a plain C string would end.
  const std::string policies = sequence(sequence(element(0x06, std::string("\x55\x1D\x20\x00", 4))));  // anyPolicy
  // Used beside the signer's correct SHA-256 hash, so the algorithm alone decides the case.
  const std::string unknownAlgorithm = sequence(element(0x06, "\x2A\x03\x04") + element(0x05, ""));
  const Case cases[] = {
      {"no attribute", {}, true},
      {"v2, SHA-256 by default", {{kV2, signingCertificate(sha256Id)}}, true},
      {"v2, SHA-512 named", {{kV2, signingCertificate(sequence(algorithm(EVP_sha512(), true) +
                                                                 octets(signer.hash(EVP_sha512()))))}},
       true},
      {"v2, SHA-256 named without parameters",
       {{kV2, signingCertificate(sequence(algorithm(EVP_sha256(), false) + octets(signer.hash(EVP_sha256()))))}},
       true},
      {"v2 with issuer and serial", {{kV2, signingCertificate(withIssuerSerial)}}, true},
      {"v2, then the other certificate of the path", {{kV2, signingCertificate(sha256Id + otherId)}}, true},
      {"v2 with policies", {{kV2, sequence(sequence(sha256Id) + policies)}}, true},
      {"v1, SHA-1", {{kV1, signingCertificate(sequence(octets(signer.hash(EVP_sha1()))))}}, true},
      {"v2 naming another certificate", {{kV2, signingCertificate(otherId)}}, false},
      {"v2 naming another first", {{kV2, signingCertificate(otherId + sha256Id)}}, false},
      {"v2, the hash with another serial",
       {{kV2, signingCertificate(sequence(octets(signer.hash(EVP_sha256())) +
                                          sequence(sequence(element(0xA4, signer.issuer())) + other.serial())))}},
       false},
      {"v2, the hash with another issuer",
       {{kV2, signingCertificate(sequence(octets(signer.hash(EVP_sha256())) +
                                          sequence(sequence(element(0xA4, other.issuer())) + signer.serial())))}},
       false},
      {"v2, issuer given twice", {{kV2, signingCertificate(sequence(octets(signer.hash(EVP_sha256())) + twoNames))}},
       false},
      {"v2, SHA-512 named over a SHA-256 hash",
       {{kV2, signingCertificate(sequence(algorithm(EVP_sha512(), true) + octets(signer.hash(EVP_sha256()))))}},
       false},
      {"v2, unknown hash algorithm",
       {{kV2, signingCertificate(sequence(unknownAlgorithm + octets(signer.hash(EVP_sha256()))))}}, false},
      {"v1 with a SHA-256 hash", {{kV1, signingCertificate(sequence(octets(signer.hash(EVP_sha256()))))}}, false},
      {"v1 honest, v2 lying", {{kV1, signingCertificate(sequence(octets(signer.hash(EVP_sha1()))))},
                               {kV2, signingCertificate(otherId)}},
       false},
      {"a second v2 attribute lying", {{kV2, signingCertificate(sha256Id)}, {kV2, signingCertificate(otherId)}},
       false},
      {"no certificate identifier", {{kV2, signingCertificate("")}}, false},
      {"hash not an OCTET STRING", {{kV2, signingCertificate(sequence(element(0x03, signer.hash(EVP_sha256()))))}},
       false},
      {"octets after the identifier", {{kV2, signingCertificate(sequence(octets(signer.hash(EVP_sha256())) +
                                                                          signer.issuerSerial() + octets("")))}},
       false},
      // Signed attributes are DER: BER lengths are not read.
      {"indefinite length", {{kV2, "\x30\x80" + sequence(sha256Id) + std::string(2, '\0')}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh message, which lives until the end of this statement, so no
    // attributes carry over from one case to the next.
    EXPECT_EQ(SignerWith(c.attributes).namesSigner(), c.named);
  }
}

// CMS_sign makes a message whose content type is data, so an attribute naming data agrees with it
// and one naming signedData does not. A missing attribute is accepted, but a correct first one
// does not excuse a wrong second.
TEST(ContentTypeAttribute, NamesTheContentsType) {
  const std::string data = encoded<ASN1_OBJECT>(OBJ_nid2obj(NID_pkcs7_data), i2d_ASN1_OBJECT);
  const std::string signedData = encoded<ASN1_OBJECT>(OBJ_nid2obj(NID_pkcs7_signed), i2d_ASN1_OBJECT);
  const Case cases[] = {
      {"none", {}, true},
      {"the content's type", {{NID_pkcs9_contentType, data}}, true},
      {"another type", {{NID_pkcs9_contentType, signedData}}, false},
      {"a second attribute of another type",
       {{NID_pkcs9_contentType, data}, {NID_pkcs9_contentType, signedData}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SignerWith(c.attributes).contentTypeHolds(), c.named);
  }
}

}  // namespace
