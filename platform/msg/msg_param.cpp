// CryptMsgGetParam: what a message handle tells about its message.
#include <cstddef>

#include "mavik_internal.h"
#include "mavik_openssl.h"
#include "msg_object.h"

namespace mavik::msg {
namespace {

// Guards the helpers that go on to read `message.cms`. The pointer is null until the message has
// been built or parsed, and the caller then gets CRYPT_E_STREAM_MSG_NOT_READY.
BOOL NeedCms(const Message& message) {
  if (message.cms) return TRUE;
  return Fail(CRYPT_E_STREAM_MSG_NOT_READY);
}

// Checks readiness before type, so an unfinished message reports "not ready" whatever its type is.
// After TRUE, `message.cms` can be dereferenced without another check.
BOOL NeedType(const Message& message, DWORD type) {
  if (!NeedCms(message)) return FALSE;
  if (message.type != type) return Fail(CRYPT_E_INVALID_MSG_TYPE);
  return TRUE;
}

// What counts as content depends on the handle: the whole encoding for an encode handle, the
// decrypted bytes for an enveloped message being decoded, and the embedded octets otherwise.
BOOL Content(Message& message, void* pv, DWORD* pcb) {
  if (!NeedCms(message)) return FALSE;
  if (message.encoding) return EncodeCmsOut(message.cms.get(), pv, pcb);
  if (message.type == CMSG_ENVELOPED) {
    // `plaintext` is read only once `decrypted` is set, so this test must come before the BIO
    // access below.
    if (!message.decrypted) return Fail(CRYPT_E_NOT_DECRYPTED);
    char* bytes = nullptr;
    // The BIO lends its own buffer, so nothing is freed here and the bytes stay in place for a
    // repeated query. A size of zero or less is passed on as an empty result.
    long size = BIO_get_mem_data(message.plaintext.get(), &bytes);
    return CopyOut(bytes, size > 0 ? static_cast<size_t>(size) : 0, pv, pcb);
  }
  // A detached message has no content of its own: its size is 0.
  ASN1_OCTET_STRING** embedded = CMS_get0_content(message.cms.get());
  // CMS_get0_content can give no slot at all, or a slot holding null when the content is detached,
  // so both levels are tested before the octets are read.
  if (embedded == nullptr || *embedded == nullptr) return CopyOut(nullptr, 0, pv, pcb);
  return CopyOut(ASN1_STRING_get0_data(*embedded), static_cast<size_t>(ASN1_STRING_length(*embedded)), pv,
                 pcb);
}

// Gives the encoding for encode and decode handles alike, whereas `Content` gives it only for an
// encode handle.
BOOL EncodedMessage(Message& message, void* pv, DWORD* pcb) {
  if (!NeedCms(message)) return FALSE;
  return EncodeCmsOut(message.cms.get(), pv, pcb);
}

// Needs a message that has passed `NeedType`, since `cms` is dereferenced unchecked. The returned
// signer is borrowed from the message and must not be freed.
CMS_SignerInfo* SignerAt(Message& message, DWORD index) {
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.cms.get());
  // The unsigned comparison also covers an empty stack: with 0 signers even index 0 is refused.
  // With 2 signers, 0 and 1 pass, and the cast back to int below cannot overflow.
  if (signers == nullptr || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers))) {
    SetLastError(CRYPT_E_INVALID_INDEX);
    return nullptr;
  }
  return sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
}

BOOL SignerCount(Message& message, void* pv, DWORD* pcb) {
  if (!NeedType(message, CMSG_SIGNED)) return FALSE;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.cms.get());
  DWORD count = signers == nullptr ? 0 : static_cast<DWORD>(sk_CMS_SignerInfo_num(signers));
  return CopyOut(&count, sizeof count, pv, pcb);
}

// How a SignerInfo or a recipient names a certificate: issuer and serial,
// or a subject key identifier.
struct SignerId {
  // All three pointers are borrowed from the CMS structure and last no longer than it does. A set
  // `keyId` takes precedence over the other two in `SetIssuerSerial`.
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
};

// The Issuer and SerialNumber blobs callers find and compare certificates
// by. A key identifier takes CryptoAPI's form: the key-identifier name as
// issuer, the identifier itself as serial number.
bool SetIssuerSerial(FlatBuffer& flat, size_t issuerField, size_t serialField, const SignerId& id) {
  if (id.keyId != nullptr) {
    const unsigned char* keyId = ASN1_STRING_get0_data(id.keyId);
    const auto size = static_cast<size_t>(ASN1_STRING_length(id.keyId));
    flat.SetBlob(issuerField, KeyIdName(keyId, size));
    // The identifier goes in byte for byte, while a real serial number is reversed by
    // `LittleEndianInteger` in the other branch.
    flat.SetBlob(serialField, std::vector<uint8_t>(keyId, keyId + size));
    return true;
  }
  // With neither form of name complete, nothing has been written to the buffer and the caller
  // decides whether that is an error.
  if (id.issuer == nullptr || id.serial == nullptr) return false;
  flat.SetBlob(issuerField, EncodeName(id.issuer));
  flat.SetBlob(serialField, LittleEndianInteger(id.serial));
  return true;
}

// Issuer and serial number only: what callers compare certificates by.
BOOL IssuerSerialInfo(const SignerId& id, void* pv, DWORD* pcb) {
  // The head is zero-filled, so the other CERT_INFO fields reach the caller as zeros and null
  // pointers.
  FlatBuffer info(sizeof(CERT_INFO));
  if (!SetIssuerSerial(info, offsetof(CERT_INFO, Issuer), offsetof(CERT_INFO, SerialNumber), id))
    return Fail(CRYPT_E_ISSUER_SERIALNUMBER);
  return info.CopyTo(pv, pcb);
}

// The signer at `index` of a signed message, with its identifier.
CMS_SignerInfo* SignedSigner(Message& message, DWORD index, SignerId& id) {
  // The type check must run first because it also proves that `cms` exists, which `SignerAt`
  // relies on. On null the last error is already set and `id` is left as it was.
  if (!NeedType(message, CMSG_SIGNED)) return nullptr;
  CMS_SignerInfo* signer = SignerAt(message, index);
  if (signer != nullptr) CMS_SignerInfo_get0_signer_id(signer, &id.keyId, &id.issuer, &id.serial);
  return signer;
}

BOOL SignerCertInfo(Message& message, DWORD index, void* pv, DWORD* pcb) {
  SignerId id;
  if (SignedSigner(message, index, id) == nullptr) return FALSE;
  return IssuerSerialInfo(id, pv, pcb);
}

// One CRYPT_ATTRIBUTES block: the attribute array, then each attribute's
// value array, the values being DER.
void AddAttributes(FlatBuffer& flat, size_t field, int count,
                   X509_ATTRIBUTE* (*attributeAt)(const CMS_SignerInfo*, int), const CMS_SignerInfo* signer) {
  // OpenSSL counts an absent attribute set as -1. Returning here leaves the block zeroed: a count
  // of 0 and a null array.
  if (count <= 0) return;
  flat.SetDword(field + offsetof(CRYPT_ATTRIBUTES, cAttr), static_cast<DWORD>(count));
  // The entire array is reserved before any string or value is appended, because callers index it
  // as contiguous entries. What the entries point to lands behind it.
  size_t array = flat.Reserve(sizeof(CRYPT_ATTRIBUTE) * static_cast<size_t>(count));
  flat.SetPointer(field + offsetof(CRYPT_ATTRIBUTES, rgAttr), array);
  for (int i = 0; i < count; ++i) {
    X509_ATTRIBUTE* attribute = attributeAt(signer, i);
    // Entries are addressed by offset, since each append may move the buffer. If a CRYPT_ATTRIBUTE
    // takes 24 bytes, entry 2 starts at `array` + 48.
    size_t entry = array + sizeof(CRYPT_ATTRIBUTE) * static_cast<size_t>(i);
    flat.SetString(entry + offsetof(CRYPT_ATTRIBUTE, pszObjId),
                   OidText(X509_ATTRIBUTE_get0_object(attribute)));
    int values = X509_ATTRIBUTE_count(attribute);
    flat.SetDword(entry + offsetof(CRYPT_ATTRIBUTE, cValue), static_cast<DWORD>(values));
    // An attribute without values keeps its type OID and a null `rgValue`.
    if (values <= 0) continue;
    size_t blobs = flat.Reserve(sizeof(CRYPT_ATTR_BLOB) * static_cast<size_t>(values));
    flat.SetPointer(entry + offsetof(CRYPT_ATTRIBUTE, rgValue), blobs);
    for (int v = 0; v < values; ++v)
      flat.SetBlob(blobs + sizeof(CRYPT_ATTR_BLOB) * static_cast<size_t>(v),
                   EncodeDer<ASN1_TYPE>(X509_ATTRIBUTE_get0_type(attribute, v), i2d_ASN1_TYPE));
  }
}

// Gives `AddAttributes` a function of the exact pointer type it takes, as does the unsigned
// counterpart. The attribute stays owned by the signer.
X509_ATTRIBUTE* SignedAttributeAt(const CMS_SignerInfo* signer, int i) {
  return CMS_signed_get_attr(signer, i);
}
X509_ATTRIBUTE* UnsignedAttributeAt(const CMS_SignerInfo* signer, int i) {
  return CMS_unsigned_get_attr(signer, i);
}

void SetAlgorithm(FlatBuffer& flat, size_t field, const X509_ALGOR* algorithm) {
  // A missing algorithm leaves the field zeroed, with a null OID pointer and an empty parameter
  // blob.
  if (algorithm == nullptr) return;
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  flat.SetString(field + offsetof(CRYPT_ALGORITHM_IDENTIFIER, pszObjId), OidText(object));
  flat.SetBlob(field + offsetof(CRYPT_ALGORITHM_IDENTIFIER, Parameters),
               EncodeAlgorithmParameters(algorithm));
}

BOOL SignerInfo(Message& message, DWORD index, void* pv, DWORD* pcb) {
  SignerId id;
  CMS_SignerInfo* signer = SignedSigner(message, index, id);
  if (signer == nullptr) return FALSE;
  X509_ALGOR* digest = nullptr;
  X509_ALGOR* signature = nullptr;
  // The algorithms are borrowed from the signer. The two null arguments skip its key and
  // certificate, which are not needed here.
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, &signature);

  FlatBuffer flat(sizeof(CMSG_SIGNER_INFO));
  // CMS ties the SignerInfo version to the kind of identifier: 3 for a subject key identifier, 1
  // for issuer and serial number. It is derived here from the identifier, not read from the
  // message.
  flat.SetDword(offsetof(CMSG_SIGNER_INFO, dwVersion), id.keyId != nullptr ? 3 : 1);
  SetIssuerSerial(flat, offsetof(CMSG_SIGNER_INFO, Issuer), offsetof(CMSG_SIGNER_INFO, SerialNumber), id);
  SetAlgorithm(flat, offsetof(CMSG_SIGNER_INFO, HashAlgorithm), digest);
  SetAlgorithm(flat, offsetof(CMSG_SIGNER_INFO, HashEncryptionAlgorithm), signature);
  const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
  const unsigned char* bytes = ASN1_STRING_get0_data(value);
  flat.SetBlob(offsetof(CMSG_SIGNER_INFO, EncryptedHash),
               std::vector<uint8_t>(bytes, bytes + ASN1_STRING_length(value)));
  // Both attribute sets go through the same code; only the count, the accessor and the target
  // field differ.
  AddAttributes(flat, offsetof(CMSG_SIGNER_INFO, AuthAttrs), CMS_signed_get_attr_count(signer),
                SignedAttributeAt, signer);
  AddAttributes(flat, offsetof(CMSG_SIGNER_INFO, UnauthAttrs), CMS_unsigned_get_attr_count(signer),
                UnsignedAttributeAt, signer);
  return flat.CopyTo(pv, pcb);
}

BOOL Certificates(Message& message, DWORD param, DWORD index, void* pv, DWORD* pcb) {
  if (!NeedType(message, CMSG_SIGNED)) return FALSE;
  // Holding the shared pointer keeps the index alive for this call even if the message drops its
  // own copy.
  std::shared_ptr<const CertificateIndex> certificates = CarriedCertificates(message);
  const auto count = static_cast<DWORD>(certificates->size());
  // The count is answered before the index is looked at, so `index` has no effect on this query
  // and an empty set succeeds with 0.
  if (param == CMSG_CERT_COUNT_PARAM) return CopyOut(&count, sizeof count, pv, pcb);
  if (index >= count) return Fail(CRYPT_E_INVALID_INDEX);
  std::vector<uint8_t> encoded = EncodeDer<X509>(certificates->at(index), i2d_X509);
  if (encoded.empty()) return Fail(CRYPT_E_BAD_ENCODE);
  return CopyOut(encoded.data(), encoded.size(), pv, pcb);
}

BOOL Recipients(Message& message, DWORD param, DWORD index, void* pv, DWORD* pcb) {
  if (!NeedType(message, CMSG_ENVELOPED)) return FALSE;
  STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(message.cms.get());
  DWORD count = recipients ? static_cast<DWORD>(sk_CMS_RecipientInfo_num(recipients)) : 0;
  // As with certificates, the count query ignores `index` and works with 0 recipients. Past the
  // next check the stack is known to be non-null.
  if (param == CMSG_RECIPIENT_COUNT_PARAM) return CopyOut(&count, sizeof count, pv, pcb);
  if (index >= count) return Fail(CRYPT_E_INVALID_INDEX);
  CMS_RecipientInfo* recipient = sk_CMS_RecipientInfo_value(recipients, static_cast<int>(index));
  // The ktri accessor below applies only to key-transport recipients, so other kinds, such as key
  // agreement, are turned away first.
  if (CMS_RecipientInfo_type(recipient) != CMS_RECIPINFO_TRANS) return Fail(CRYPT_E_ISSUER_SERIALNUMBER);
  SignerId id;
  if (CMS_RecipientInfo_ktri_get0_signer_id(recipient, &id.keyId, &id.issuer, &id.serial) != 1)
    return Fail(CRYPT_E_ISSUER_SERIALNUMBER);
  // Recipients named by key identifier have no issuer and serial number.
  id.keyId = nullptr;
  return IssuerSerialInfo(id, pv, pcb);
}

BOOL MessageType(Message& message, void* pv, DWORD* pcb) {
  if (!NeedCms(message)) return FALSE;
  return CopyOut(&message.type, sizeof message.type, pv, pcb);
}

// Choosing the parameter is all that happens here; each helper makes its own readiness, type and
// index checks. Related count and item queries share one helper, which receives `param` to tell
// them apart.
BOOL GetParam(Message& message, DWORD param, DWORD index, void* pv, DWORD* pcb) {
  switch (param) {
    case CMSG_TYPE_PARAM:
      return MessageType(message, pv, pcb);
    case CMSG_CONTENT_PARAM:
      return Content(message, pv, pcb);
    case CMSG_SIGNER_COUNT_PARAM:
      return SignerCount(message, pv, pcb);
    case CMSG_SIGNER_INFO_PARAM:
      return SignerInfo(message, index, pv, pcb);
    case CMSG_SIGNER_CERT_INFO_PARAM:
      return SignerCertInfo(message, index, pv, pcb);
    case CMSG_CERT_COUNT_PARAM:
    case CMSG_CERT_PARAM:
      return Certificates(message, param, index, pv, pcb);
    case CMSG_RECIPIENT_COUNT_PARAM:
    case CMSG_RECIPIENT_INFO_PARAM:
      return Recipients(message, param, index, pv, pcb);
    case CMSG_ENCODED_MESSAGE:
      return EncodedMessage(message, pv, pcb);
    default:
      return Fail(static_cast<DWORD>(E_INVALIDARG));
  }
}

}  // namespace
}  // namespace mavik::msg

using namespace mavik::msg;
using mavik::Fail;

extern "C" MAVIK_API BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex,
                                           void* pvData, DWORD* pcbData) {
  // This must come first: the failure path below writes through `pcbData`, even for a bad handle.
  if (pcbData == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  Message* message = FromHandle(hCryptMsg);
  // A bad handle stops at the null test, with the error set by `FromHandle`. For a good one,
  // `pvData` may be null to ask for the size only.
  BOOL done = message != nullptr && GetParam(*message, dwParamType, dwIndex, pvData, pcbData);
  // Callers read only the size of some failed queries: never leave a stale one.
  if (!done && GetLastError() != ERROR_MORE_DATA) *pcbData = 0;
  // After ERROR_MORE_DATA `*pcbData` still holds the required size, so the caller can allocate
  // that much and ask again.
  return done;
}
