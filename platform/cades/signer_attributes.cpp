#include "signer_attributes.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <memory>
#include <vector>

#include "mavik_internal.h"
#include "mavik_openssl.h"
#include "signed_attributes.h"

namespace sellow {
namespace {

int AttributeIndex(CMS_SignerInfo* signer, const char* oid) {
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  if (object == nullptr) return -1;
  int index = CMS_unsigned_get_attr_by_OBJ(signer, object, -1);
  ASN1_OBJECT_free(object);
  return index;
}

Bytes EncodeType(const ASN1_TYPE* value) { return mavik::EncodeDer<ASN1_TYPE>(value, i2d_ASN1_TYPE); }

// Whether the key of `certificate` verifies the signature of the signer at
// `index` of `message`.
bool SignatureVerifies(HCRYPTMSG message, DWORD index, X509* certificate) {
  PCCERT_CONTEXT context = mavik::CertContextFromX509(certificate);
  if (context == nullptr) return false;
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para = {};
  para.cbSize = sizeof para;
  para.dwSignerIndex = index;
  para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
  para.pvSigner = const_cast<CERT_CONTEXT*>(context);
  const bool good = CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para) != FALSE;
  CertFreeCertificateContext(context);
  return good;
}

}  // namespace

CMS_SignerInfo* SignerAt(CMS_ContentInfo* cms, DWORD index) {
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  if (signers == nullptr || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers))) {
    SetLastError(CRYPT_E_SIGNER_NOT_FOUND);
    return nullptr;
  }
  return sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
}

Bytes SignatureValue(CMS_SignerInfo* signer) {
  const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(signer);
  const unsigned char* bytes = ASN1_STRING_get0_data(signature);
  return Bytes(bytes, bytes + ASN1_STRING_length(signature));
}

const EVP_MD* SignerDigest(CMS_SignerInfo* signer) {
  X509_ALGOR* algorithm = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &algorithm, nullptr);
  if (algorithm == nullptr || !mavik::EnsureEngine()) return nullptr;
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  return EVP_get_digestbyobj(object);
}

bool UnsignedValue(CMS_SignerInfo* signer, const char* oid, Bytes& value, Bytes* attribute) {
  int index = AttributeIndex(signer, oid);
  if (index < 0) return false;
  X509_ATTRIBUTE* found = CMS_unsigned_get_attr(signer, index);
  ASN1_TYPE* first = X509_ATTRIBUTE_get0_type(found, 0);
  if (first == nullptr) return false;
  value = EncodeType(first);
  if (attribute != nullptr) {
    *attribute = mavik::EncodeDer<X509_ATTRIBUTE>(found, i2d_X509_ATTRIBUTE);
    if (attribute->empty()) return false;
  }
  return !value.empty();
}

bool HasUnsigned(CMS_SignerInfo* signer, const char* oid) { return AttributeIndex(signer, oid) >= 0; }

bool AddUnsigned(CMS_SignerInfo* signer, const char* oid, const Bytes& value) {
  bool added = CMS_unsigned_add1_attr_by_txt(signer, oid, V_ASN1_SEQUENCE, value.data(),
                                             static_cast<int>(value.size())) == 1;
  ERR_clear_error();
  return added;
}

std::string CarriedEvidence(CMS_SignerInfo* signer) {
  static const struct {
    const char* oid;
    const char* name;
  } kEvidence[] = {{kCertificateRefsOid, "certificate references"},
                   {kRevocationRefsOid, "revocation references"},
                   {kCertificateValuesOid, "certificate values"},
                   {kRevocationValuesOid, "revocation values"},
                   {kCadesCTimeStampOid, "a CAdES-C time stamp"}};
  std::string carried;
  for (const auto& attribute : kEvidence)
    if (HasUnsigned(signer, attribute.oid)) carried += (carried.empty() ? "" : ", ") + std::string(attribute.name);
  return carried;
}

bool SigningTime(CMS_SignerInfo* signer, time_t& when) {
  int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
  if (index < 0) return false;
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, index), 0);
  if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
    return false;
  struct tm fields = {};
  if (ASN1_TIME_to_tm(value->value.utctime, &fields) != 1) return false;
  when = timegm(&fields);
  return true;
}

SignerCertificate LookUpSignerCertificate(HCRYPTMSG message, DWORD index, CMS_SignerInfo* signer, EvidencePool& pool) {
  Bytes values;
  std::vector<X509Ptr> carried;
  if (UnsignedValue(signer, kCertificateValuesOid, values) && ParseCertificateValues(values, carried))
    for (const X509Ptr& certificate : carried) pool.own.Add(certificate.get());
  SignerCertificate found;
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) != 1) return found;
  // A certificate that a signing-certificate attribute names is looked up
  // by its hash: however many certificates of the signer's identifier come
  // before it, none of them pushes it out of the look-up. It must still be
  // the one the signer identifier names.
  mavik::SigningCertificateHash claimed;
  const bool byHash = mavik::SigningCertificateHashOf(signer, claimed);
  const mavik::TrustMaterial* trust = pool.trust.get();
  // The stores' anchors and other certificates are one source.
  const std::vector<std::vector<const mavik::CertificateIndex*>> sources = {
      {pool.message.get()},
      {&pool.own},
      {trust ? &trust->anchorIndex : nullptr, trust ? &trust->intermediateIndex : nullptr}};
  for (const std::vector<const mavik::CertificateIndex*>& indexes : sources) {
    std::vector<X509*> named;
    for (const mavik::CertificateIndex* source : indexes) {
      if (source == nullptr) continue;
      const std::vector<size_t> positions =
          byHash ? source->WithDigest(claimed.digest, claimed.hash) : source->Named(keyId, issuer, serial);
      for (size_t position : positions) {
        X509* candidate = source->at(position);
        if (CMS_SignerInfo_cert_cmp(signer, candidate) == 0 && mavik::SigningCertificateAttributesName(signer, candidate))
          named.push_back(candidate);
      }
    }
    // A later source never stands in for what an earlier one named.
    if (named.empty()) continue;
    named = mavik::DistinctInDerOrder(named);
    if (named.size() > mavik::CertificateIndex::kMostCarried) named.resize(mavik::CertificateIndex::kMostCarried);
    found.named = named.front();
    for (X509* candidate : named)
      if (SignatureVerifies(message, index, candidate)) found.candidates.push_back(candidate);
    if (!found.candidates.empty()) found.signing = found.candidates.front();
    return found;
  }
  return found;
}

}  // namespace sellow
