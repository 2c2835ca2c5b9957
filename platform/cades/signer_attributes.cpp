/*
 * Reads a signer's attributes through OpenSSL and finds the certificates whose key verifies its
 * signature. The readers of unsigned attributes start from Instances, which gathers every
 * attribute of a type, so that repeated ones are seen and not passed over; one table of attribute
 * kinds drives both the check of their form and the list of evidence carried. The certificate
 * look-up uses two views of one message: OpenSSL's signer to name candidates, and the message
 * handle with an index to verify the signature. The caller must therefore pass a signer and an
 * index that mean the same SignerInfo.
 */
#include "signer_attributes.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "mavik_internal.h"
#include "mavik_openssl.h"
#include "signed_attributes.h"

namespace sellow {
namespace {

// The signer's unsigned attributes of the type `oid`, in the order it
// holds them.
std::vector<X509_ATTRIBUTE*> Instances(CMS_SignerInfo* signer, const char* oid) {
  // The pointers are borrowed from the signer: they are not to be freed, nor used after it is
  // gone.
  std::vector<X509_ATTRIBUTE*> found;
  // The 1 accepts only the dotted numeric form. An oid that does not parse gives an empty list,
  // the same as an attribute that is absent.
  std::unique_ptr<ASN1_OBJECT, mavik::OpenSslFree<ASN1_OBJECT, ASN1_OBJECT_free>> object(OBJ_txt2obj(oid, 1));
  if (!object) return found;
  // The search resumes after the index it is given, so -1 starts at the first attribute, and a
  // negative result ends the loop.
  for (int at = -1; (at = CMS_unsigned_get_attr_by_OBJ(signer, object.get(), at)) >= 0;)
    found.push_back(CMS_unsigned_get_attr(signer, at));
  return found;
}

Bytes EncodeType(const ASN1_TYPE* value) { return mavik::EncodeDer<ASN1_TYPE>(value, i2d_ASN1_TYPE); }
Bytes EncodeAttribute(const X509_ATTRIBUTE* attribute) {
  return mavik::EncodeDer<X509_ATTRIBUTE>(attribute, i2d_X509_ATTRIBUTE);
}

// The attributes of CAdES that a signer may carry unsigned, named as the
// traces name them.
struct CadesAttribute {
  const char* oid;
  const char* name;
  bool once;      // CAdES allows one value of it, in one attribute
  bool evidence;  // it rests on a signature time stamp
};
// The order of the rows is the order of the names in the traces. Signature time stamps may be
// several, so their row does not set `once`.
constexpr CadesAttribute kCadesAttributes[] = {{kSignatureTimeStampOid, "a signature time stamp", false, false},
                                               {kCertificateRefsOid, "certificate references", true, true},
                                               {kRevocationRefsOid, "revocation references", true, true},
                                               {kCertificateValuesOid, "certificate values", true, true},
                                               {kRevocationValuesOid, "revocation values", true, true},
                                               {kCadesCTimeStampOid, "a CAdES-C time stamp", false, true}};

void AddToList(std::string& list, const char* name) { list += (list.empty() ? "" : ", ") + std::string(name); }

// Whether the key of `certificate` verifies the signature of the signer at
// `index` of `message`.
bool SignatureVerifies(HCRYPTMSG message, DWORD index, X509* certificate) {
  // CryptMsgControl takes a CERT_CONTEXT, so one is made for this call and freed below, whether or
  // not the signature verifies.
  PCCERT_CONTEXT context = mavik::CertContextFromX509(certificate);
  if (context == nullptr) return false;
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para = {};
  para.cbSize = sizeof para;
  para.dwSignerIndex = index;
  // Tells CryptMsgControl that pvSigner points to a certificate context; the two must change
  // together.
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
  // EVP_get_digestbyobj finds only digests registered by then, so the engine is ensured first. An
  // algorithm without a registered digest gives null too.
  if (algorithm == nullptr || !mavik::EnsureEngine()) return nullptr;
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  return EVP_get_digestbyobj(object);
}

bool UnsignedValue(CMS_SignerInfo* signer, const char* oid, Bytes& value, Bytes* attribute) {
  const std::vector<X509_ATTRIBUTE*> found = Instances(signer, oid);
  // Both counts matter: two attributes of one value each and one attribute of two values are
  // equally ambiguous.
  if (found.size() != 1 || X509_ATTRIBUTE_count(found[0]) != 1) return false;
  value = EncodeType(X509_ATTRIBUTE_get0_type(found[0], 0));
  if (attribute != nullptr) {
    *attribute = EncodeAttribute(found[0]);
    // `value` has been written by now, so the outputs count only when the result is true.
    if (attribute->empty()) return false;
  }
  // A DER value has at least a tag and a length byte, so an empty one can only be a failed
  // encoding.
  return !value.empty();
}

std::vector<Bytes> UnsignedValues(CMS_SignerInfo* signer, const char* oid) {
  // The values are put in one flat list: two attributes with one and two values give three
  // entries, and which attribute held which is lost.
  std::vector<Bytes> values;
  for (X509_ATTRIBUTE* attribute : Instances(signer, oid))
    for (int i = 0; i < X509_ATTRIBUTE_count(attribute); ++i)
      values.push_back(EncodeType(X509_ATTRIBUTE_get0_type(attribute, i)));
  return values;
}

std::vector<Bytes> UnsignedAttributesInDerOrder(CMS_SignerInfo* signer, const char* oid) {
  std::vector<Bytes> encoded;
  for (X509_ATTRIBUTE* attribute : Instances(signer, oid)) encoded.push_back(EncodeAttribute(attribute));
  // OpenSSL's order of a SET OF: by the octets, a prefix first.
  std::sort(encoded.begin(), encoded.end());
  return encoded;
}

bool HasUnsigned(CMS_SignerInfo* signer, const char* oid) { return !Instances(signer, oid).empty(); }

bool AddUnsigned(CMS_SignerInfo* signer, const char* oid, const Bytes& value) {
  // V_ASN1_SEQUENCE means that `value` must be the whole DER of a SEQUENCE, its tag and length
  // included. OpenSSL copies the bytes.
  bool added = CMS_unsigned_add1_attr_by_txt(signer, oid, V_ASN1_SEQUENCE, value.data(),
                                             static_cast<int>(value.size())) == 1;
  // The result is saved first; a failure then leaves no error in the queue for a later reader to
  // mistake for its own.
  ERR_clear_error();
  return added;
}

std::string UnsignedFormFault(CMS_SignerInfo* signer) {
  std::string repeated;
  std::string empty;
  for (const CadesAttribute& kind : kCadesAttributes) {
    // Values are summed over the attributes of a kind, so either way of repeating gives 2. An
    // attribute without a value is noted on its own, even beside a filled one; two empty ones sum
    // to 0 and count as valueless, not as repeated.
    size_t values = 0;
    bool valueless = false;
    for (X509_ATTRIBUTE* attribute : Instances(signer, kind.oid)) {
      const int count = X509_ATTRIBUTE_count(attribute);
      values += static_cast<size_t>(count);
      valueless = valueless || count == 0;
    }
    if (kind.once && values > 1) AddToList(repeated, kind.name);
    if (valueless) AddToList(empty, kind.name);
  }
  if (!repeated.empty())
    return "it carries " + repeated + " more than once (CAdES allows one attribute of one value)";
  if (!empty.empty()) return "it carries an attribute without a value (" + empty + ")";
  return std::string();
}

std::string CarriedEvidence(CMS_SignerInfo* signer) {
  std::string carried;
  for (const CadesAttribute& kind : kCadesAttributes)
    if (kind.evidence && HasUnsigned(signer, kind.oid)) AddToList(carried, kind.name);
  return carried;
}

bool CarriedCertificates(CMS_SignerInfo* signer, std::vector<X509Ptr>& certificates) {
  // Stops at the first value that does not parse, so after false `certificates` is not the whole
  // set.
  for (const Bytes& value : UnsignedValues(signer, kCertificateValuesOid))
    if (!ParseCertificateValues(value, certificates)) return false;
  return true;
}

bool SigningTime(CMS_SignerInfo* signer, time_t& when) {
  int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
  if (index < 0) return false;
  // Only the first value is read; the pointer is null when the attribute has none.
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, index), 0);
  if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
    return false;
  struct tm fields = {};
  // Both types allowed above are ASN1_STRINGs that carry their own type, so the utctime member
  // serves for a GeneralizedTime as well.
  if (ASN1_TIME_to_tm(value->value.utctime, &fields) != 1) return false;
  // The fields are in UTC; mktime would shift them by the host's time zone.
  when = timegm(&fields);
  return true;
}

SignerCertificate LookUpSignerCertificate(HCRYPTMSG message, DWORD index, CMS_SignerInfo* signer,
                                          const EvidencePool& pool) {
  SignerCertificate found;
  // A signer identifier is either a key identifier or an issuer with a serial number; the pointers
  // of the other form stay null.
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) != 1) return found;
  // A certificate that a signing-certificate attribute names is looked up
  // by its hash: however many certificates of the signer's identifier come
  // before it, none of them pushes it out of the look-up. It must still be
  // the one the signer identifier names.
  const mavik::CertificateReference reference{keyId, issuer, serial, mavik::SigningCertificateHashOf(signer)};
  const mavik::TrustMaterial* trust = pool.trust.get();
  // The stores' anchors and other certificates are one source.
  const std::vector<std::vector<const mavik::CertificateIndex*>> sources = {
      {pool.message.get()},
      {&pool.own},
      {trust ? &trust->anchorIndex : nullptr, trust ? &trust->intermediateIndex : nullptr}};
  for (const std::vector<const mavik::CertificateIndex*>& indexes : sources) {
    const std::vector<X509*> named = mavik::SignerCandidates(indexes, reference, [signer](X509* candidate) {
      return CMS_SignerInfo_cert_cmp(signer, candidate) == 0 &&
             mavik::SigningCertificateAttributesName(signer, candidate);
    });
    // A later source never stands in for what an earlier one named.
    if (named.empty()) continue;
    // Set before any signature is verified, so a caller can tell a signer with no certificate
    // (null) from one whose named certificates do not verify (set, with no candidates).
    found.named = named.front();
    for (X509* candidate : named)
      if (SignatureVerifies(message, index, candidate)) found.candidates.push_back(candidate);
    // Returns even when no candidate verified, which is what keeps later sources out.
    return found;
  }
  return found;
}

}  // namespace sellow
