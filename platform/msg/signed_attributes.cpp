#include "signed_attributes.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "der.h"
#include "mavik_internal.h"

namespace mavik {
namespace {

// A signer's signed attributes, in its order, whether OpenSSL decoded the
// signer as CMS (a message's) or as PKCS #7 (a time-stamp token's).
using SignedAttributes = std::vector<X509_ATTRIBUTE*>;

SignedAttributes SignedAttributesOf(CMS_SignerInfo* signer) {
  SignedAttributes attributes;
  for (int i = 0; i < CMS_signed_get_attr_count(signer); ++i) attributes.push_back(CMS_signed_get_attr(signer, i));
  return attributes;
}

SignedAttributes SignedAttributesOf(PKCS7_SIGNER_INFO* signer) {
  SignedAttributes attributes;
  STACK_OF(X509_ATTRIBUTE)* stack = PKCS7_get_signed_attributes(signer);
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(stack); ++i) attributes.push_back(sk_X509_ATTRIBUTE_value(stack, i));
  return attributes;
}

// The attributes of type `nid`, in the signer's order.
SignedAttributes OfType(const SignedAttributes& attributes, int nid) {
  SignedAttributes found;
  for (X509_ATTRIBUTE* attribute : attributes)
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)) == nid) found.push_back(attribute);
  return found;
}

// Calls `check` with each value of each signed attribute of type `nid`;
// false at the first value it refuses, or for an attribute without values.
template <typename Check>
bool EveryValueOf(const SignedAttributes& attributes, int nid, Check check) {
  for (X509_ATTRIBUTE* attribute : OfType(attributes, nid)) {
    const int count = X509_ATTRIBUTE_count(attribute);
    if (count <= 0) return false;
    for (int i = 0; i < count; ++i)
      if (!check(attribute, i)) return false;
  }
  return true;
}

// The parts of an ESSCertID (or ESSCertIDv2) that name a certificate, as
// whole DER elements; empty when absent.
struct CertId {
  der::Bytes hashAlgorithm;  // OBJECT IDENTIFIER of the v2 hash algorithm
  der::Reader hash;          // content of the certHash OCTET STRING
  der::Bytes issuer;         // Name
  der::Bytes serial;         // INTEGER
};

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber INTEGER },
// the issuer given as a single directoryName, the way a certificate names
// its issuer.
bool ReadIssuerSerial(der::Reader issuerSerial, CertId& id) {
  der::Reader names, directoryName, name, serial;
  return issuerSerial.Expect(der::kSequence, names) && names.Expect(der::kContext4, directoryName) &&
         names.empty() && directoryName.Expect(der::kSequence, name, &id.issuer) && directoryName.empty() &&
         issuerSerial.Expect(der::kInteger, serial, &id.serial) && issuerSerial.empty();
}

// SigningCertificate ::= SEQUENCE { certs SEQUENCE OF ESSCertID,
//   policies SEQUENCE OF PolicyInformation OPTIONAL }, and the v2 form with
// ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT
//   sha256, certHash OCTET STRING, issuerSerial IssuerSerial OPTIONAL }.
// Only the first identifier names the signer's certificate; the others
// (certificates of its path, of attribute authorities) are only required to
// be SEQUENCEs.
bool ReadFirstCertId(der::Reader value, bool v2, CertId& id) {
  der::Reader body, certs, first, other;
  if (!value.Expect(der::kSequence, body) || !value.empty() || !body.Expect(der::kSequence, certs)) return false;
  if (!body.empty() && (!body.Expect(der::kSequence, other) || !body.empty())) return false;
  if (!certs.Expect(der::kSequence, first)) return false;
  while (!certs.empty())
    if (!certs.Expect(der::kSequence, other)) return false;

  der::Reader algorithm, oid, parameters;
  if (v2 && first.Optional(der::kSequence, algorithm)) {
    uint8_t tag = 0;
    if (!algorithm.Expect(der::kOid, oid, &id.hashAlgorithm)) return false;
    if (!algorithm.empty() && (!algorithm.Next(tag, parameters) || !algorithm.empty())) return false;
  }
  if (!first.Expect(der::kOctetString, id.hash)) return false;
  der::Reader issuerSerial;
  if (first.Optional(der::kSequence, issuerSerial) && !ReadIssuerSerial(issuerSerial, id)) return false;
  return first.empty();
}

const EVP_MD* DigestOfCertId(const CertId& id, bool v2) {
  if (!v2) return EVP_sha1();
  if (id.hashAlgorithm.empty()) return EVP_sha256();
  const unsigned char* cursor = id.hashAlgorithm.data();
  ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(id.hashAlgorithm.size()));
  const EVP_MD* digest = object != nullptr && EnsureEngine() ? EVP_get_digestbyobj(object) : nullptr;
  ASN1_OBJECT_free(object);
  return digest;
}

bool SameIssuerAndSerial(const CertId& id, X509* certificate) {
  const unsigned char* cursor = id.issuer.data();
  X509_NAME* issuer = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(id.issuer.size()));
  cursor = id.serial.data();
  ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &cursor, static_cast<long>(id.serial.size()));
  const bool same = issuer != nullptr && serial != nullptr &&
                    X509_NAME_cmp(issuer, X509_get_issuer_name(certificate)) == 0 &&
                    ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(certificate)) == 0;
  X509_NAME_free(issuer);
  ASN1_INTEGER_free(serial);
  return same;
}

// The certificate's digests by the hash algorithms the attributes name,
// each computed once however many values name it.
class CertificateDigests {
 public:
  explicit CertificateDigests(X509* certificate) : certificate_(certificate) {}

  bool Matches(const EVP_MD* digest, const der::Reader& hash) {
    auto found = digests_.find(digest);
    if (found == digests_.end()) {
      unsigned char value[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      if (X509_digest(certificate_, digest, value, &size) != 1) return false;
      found = digests_.emplace(digest, der::Bytes(value, value + size)).first;
    }
    const der::Bytes& value = found->second;
    return hash.size() == value.size() && std::memcmp(hash.data(), value.data(), value.size()) == 0;
  }

 private:
  X509* certificate_;
  std::map<const EVP_MD*, der::Bytes> digests_;
};

// The first identifier of a signing-certificate value; false when the value
// is not one.
bool ReadValue(const ASN1_TYPE* value, bool v2, CertId& id) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) return false;
  // A SEQUENCE held as ANY keeps its whole encoding, tag and length included.
  const ASN1_STRING* encoded = value->value.sequence;
  return ReadFirstCertId(
      der::Reader(ASN1_STRING_get0_data(encoded), static_cast<size_t>(ASN1_STRING_length(encoded))), v2, id);
}

bool NamesCertificate(const ASN1_TYPE* value, bool v2, X509* certificate, CertificateDigests& digests) {
  CertId id;
  if (!ReadValue(value, v2, id)) return false;
  const EVP_MD* digest = DigestOfCertId(id, v2);
  return digest != nullptr && digests.Matches(digest, id.hash) &&
         (id.issuer.empty() || SameIssuerAndSerial(id, certificate));
}

bool AttributesNameCertificate(const SignedAttributes& attributes, X509* certificate) {
  CertificateDigests digests(certificate);
  auto namedBy = [&](int nid, bool v2) {
    return EveryValueOf(attributes, nid, [&](X509_ATTRIBUTE* attribute, int i) {
      return NamesCertificate(X509_ATTRIBUTE_get0_type(attribute, i), v2, certificate, digests);
    });
  };
  const bool named = namedBy(NID_id_smime_aa_signingCertificate, false) &&
                     namedBy(NID_id_smime_aa_signingCertificateV2, true);
  ERR_clear_error();
  return named;
}

std::optional<CertificateHash> NamedHash(const SignedAttributes& attributes) {
  for (const auto& [nid, v2] : {std::pair{NID_id_smime_aa_signingCertificateV2, true},
                                std::pair{NID_id_smime_aa_signingCertificate, false}}) {
    const SignedAttributes found = OfType(attributes, nid);
    if (found.empty()) continue;
    CertificateHash named;
    CertId id;
    if (ReadValue(X509_ATTRIBUTE_get0_type(found.front(), 0), v2, id)) {
      named.digest = DigestOfCertId(id, v2);
      named.hash.assign(id.hash.data(), id.hash.data() + id.hash.size());
    }
    ERR_clear_error();
    return named;
  }
  return std::nullopt;
}

}  // namespace

bool ContentTypeAttributeHolds(CMS_ContentInfo* cms, CMS_SignerInfo* signer) {
  const ASN1_OBJECT* contentType = CMS_get0_eContentType(cms);
  return EveryValueOf(
      SignedAttributesOf(signer), NID_pkcs9_contentType, [contentType](X509_ATTRIBUTE* attribute, int i) {
        const auto* value =
            static_cast<const ASN1_OBJECT*>(X509_ATTRIBUTE_get0_data(attribute, i, V_ASN1_OBJECT, nullptr));
        return value != nullptr && contentType != nullptr && OBJ_cmp(value, contentType) == 0;
      });
}

bool SigningCertificateAttributesName(CMS_SignerInfo* signer, X509* certificate) {
  return AttributesNameCertificate(SignedAttributesOf(signer), certificate);
}

bool SigningCertificateAttributesName(PKCS7_SIGNER_INFO* signer, X509* certificate) {
  return AttributesNameCertificate(SignedAttributesOf(signer), certificate);
}

std::optional<CertificateHash> SigningCertificateHashOf(CMS_SignerInfo* signer) {
  return NamedHash(SignedAttributesOf(signer));
}

std::optional<CertificateHash> SigningCertificateHashOf(PKCS7_SIGNER_INFO* signer) {
  return NamedHash(SignedAttributesOf(signer));
}

}  // namespace mavik
