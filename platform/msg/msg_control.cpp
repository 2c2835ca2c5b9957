// CryptMsgControl: adding signers and certificates, verifying a signer,
// decrypting an enveloped message.
#include <openssl/err.h>

#include <cstring>

#include "gost_structures.h"
#include "mavik_internal.h"
#include "msg_object.h"
#include "signed_attributes.h"

namespace mavik::msg {
namespace {

// The null test comes first because message.type means little until there is a decoded structure:
// on a decode handle it still holds the type the caller passed at opening. An encode handle passes
// too once its final update has built the structure.
BOOL NeedDecodedType(const Message& message, DWORD type) {
  if (!message.cms) return Fail(CRYPT_E_STREAM_MSG_NOT_READY);
  if (message.type != type) return Fail(CRYPT_E_INVALID_MSG_TYPE);
  return TRUE;
}

// The signature is made over the signed attributes, so both must be in place before
// CMS_SignerInfo_sign runs. The length of -1 tells OpenSSL that the value is an ASN1_OBJECT to
// duplicate, not a buffer of bytes.
bool SignAttributed(CMS_ContentInfo* cms, CMS_SignerInfo* signer, const std::vector<uint8_t>& hash) {
  return CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, hash.data(),
                                     static_cast<int>(hash.size())) == 1 &&
         CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT, CMS_get0_eContentType(cms),
                                     -1) == 1 &&
         CMS_SignerInfo_sign(signer) == 1;
}

// A failed change leaves the message as it was: it is restored from its
// encoding taken before the change.
class MessageBackup {
 public:
  // Encodes the whole message at once, so it must be constructed before the change it guards and
  // only when message.cms is set.
  explicit MessageBackup(Message& message) : message_(message), encoded_(EncodeCms(message.cms.get())) {}
  // Replaces the CMS object, so signer pointers taken from the old one are dead after this call.
  // The two carried indexes are dropped with it, while contentDigests stays, because adding
  // signers or certificates does not alter the content.
  void Restore() {
    const unsigned char* cursor = encoded_.data();
    message_.cms.reset(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(encoded_.size())));
    message_.carried.reset();
    message_.carriedCrls.reset();
  }

 private:
  Message& message_;
  std::vector<uint8_t> encoded_;
};

// Checks, key lookup and hashing all happen before the backup is taken, so a failure up to that
// point returns with the message unchanged and nothing to restore.
BOOL AddSigner(Message& message, const CMSG_SIGNER_ENCODE_INFO* info, SignerStyle style, DWORD* added) {
  if (info == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (!NeedDecodedType(message, CMSG_SIGNED)) return FALSE;
  SignerSpec spec;
  if (!ResolveSigner(*info, spec)) return FALSE;
  std::vector<uint8_t> hash;
  if (!ContentDigest(message, spec.digest, hash)) return FALSE;

  MessageBackup backup(message);
  CMS_SignerInfo* signer = CMS_add1_signer(message.cms.get(), spec.certificate.get(), spec.key.get(),
                                           spec.digest, SignerFlags(style));
  message.carried.reset();
  // A plain signer has no signed attributes and signs the content hash directly; the other style
  // signs attributes that contain the hash. A null signer short-circuits to failure before either
  // is tried.
  bool signed_ = signer != nullptr && (style == SignerStyle::plain
                                           ? SignPlain(signer, spec.key.get(), spec.digest, hash)
                                           : SignAttributed(message.cms.get(), signer, hash));
  ERR_clear_error();
  if (!signed_) {
    backup.Restore();
    return Fail(NTE_BAD_SIGNATURE);
  }
  // OpenSSL appends the new signer to the list, so its index is the count less one: with two
  // signers already present the count becomes 3 and the index is 2.
  if (added != nullptr)
    *added = static_cast<DWORD>(sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(message.cms.get())) - 1);
  return TRUE;
}

BOOL AddCertificate(Message& message, X509* certificate) {
  if (!NeedDecodedType(message, CMSG_SIGNED)) return FALSE;
  // A certificate that is already carried counts as success and leaves the message untouched, so
  // callers may add the same one repeatedly.
  if (CarriedCertificates(message)->Contains(certificate)) return TRUE;
  // The index describes the set before the addition; left in place, it would make later lookups
  // miss the new certificate.
  message.carried.reset();
  if (CMS_add1_cert(message.cms.get(), certificate) != 1) {
    ERR_clear_error();
    return Fail(CRYPT_E_MSG_ERROR);
  }
  return TRUE;
}

BOOL AddEncodedCertificate(Message& message, const CERT_BLOB* blob) {
  if (blob == nullptr || blob->pbData == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  // d2i_X509 advances the pointer it is given, so it gets a local copy and the caller's blob stays
  // as it was.
  const unsigned char* cursor = blob->pbData;
  X509Ptr certificate(d2i_X509(nullptr, &cursor, blob->cbData));
  if (!certificate) {
    ERR_clear_error();
    return Fail(CRYPT_E_ASN1_BADTAG);
  }
  return AddCertificate(message, certificate.get());
}

bool DigestAttributeMatches(CMS_SignerInfo* signer, const std::vector<uint8_t>& hash) {
  // The position -3 makes OpenSSL return null unless the attribute occurs exactly once and holds
  // exactly one value, so an ambiguous set of digests counts as no match.
  const ASN1_OCTET_STRING* value = static_cast<const ASN1_OCTET_STRING*>(
      CMS_signed_get0_data_by_OBJ(signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
  // Lengths are compared first, which keeps memcmp within both buffers: a 32-byte attribute
  // against a 64-byte hash fails before any byte is read.
  return value != nullptr && static_cast<size_t>(ASN1_STRING_length(value)) == hash.size() &&
         std::memcmp(ASN1_STRING_get0_data(value), hash.data(), hash.size()) == 0;
}

// Checks one signer against the certificate the caller chose. Signers without signed attributes
// are verified directly over the content hash; for the others the hash is matched to the attribute
// first and the signature over the attributes is checked after that.
BOOL VerifySigner(Message& message, CMS_SignerInfo* signer, X509* certificate) {
  if (!GostSignatureLengthFits(X509_get0_pubkey(certificate), CMS_SignerInfo_get0_signature(signer))) {
    ERR_clear_error();
    return Fail(NTE_BAD_SIGNATURE);
  }
  X509_ALGOR* digestAlgorithm = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
  const EVP_MD* digest = DigestOfAlgorithm(digestAlgorithm);
  if (digest == nullptr) return Fail(CRYPT_E_UNKNOWN_ALGO);
  std::vector<uint8_t> hash;
  if (!ContentDigest(message, digest, hash)) return FALSE;
  // The count is -1 when the signed attributes are absent. A set that is present but empty gives
  // 0, takes the attributed path and fails there for want of a digest attribute.
  if (CMS_signed_get_attr_count(signer) < 0) {
    bool good = VerifyPlain(signer, X509_get0_pubkey(certificate), digest, hash);
    ERR_clear_error();
    return good ? TRUE : Fail(NTE_BAD_SIGNATURE);
  }
  // CMS_SignerInfo_verify covers only the attributes, so this comparison is what ties the
  // signature to the content. Its own error code lets a caller tell changed content from a bad
  // signature.
  if (!DigestAttributeMatches(signer, hash)) return Fail(CRYPT_E_HASH_VALUE);
  CMS_SignerInfo_set1_signer_cert(signer, certificate);
  bool good = CMS_SignerInfo_verify(signer) == 1;
  // The certificate is the caller's choice for this check only; it must not
  // become the signer's certificate for later calls on the handle.
  CMS_SignerInfo_set1_signer_cert(signer, nullptr);
  ERR_clear_error();
  // What the signature covers must hold: a signed claim of another content
  // type or of another certificate fails as a bad signature does.
  good = good && ContentTypeAttributeHolds(message.cms.get(), signer) &&
         SigningCertificateAttributesName(signer, certificate);
  return good ? TRUE : Fail(NTE_BAD_SIGNATURE);
}

BOOL VerifySignatureEx(Message& message, const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA* para) {
  // The signer type is tested before pvSigner is used, because it decides what that untyped
  // pointer refers to; only a certificate context is accepted here.
  if (para == nullptr || para->dwSignerType != CMSG_VERIFY_SIGNER_CERT)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (!NeedDecodedType(message, CMSG_SIGNED)) return FALSE;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.cms.get());
  // The index counts from zero, so with two signers 0 and 1 are valid and 2 is reported as not
  // found.
  if (signers == nullptr || para->dwSignerIndex >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers)))
    return Fail(CRYPT_E_SIGNER_NOT_FOUND);
  X509* certificate = CertX509(static_cast<PCCERT_CONTEXT>(para->pvSigner));
  if (certificate == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  return VerifySigner(message, sk_CMS_SignerInfo_value(signers, static_cast<int>(para->dwSignerIndex)),
                      certificate);
}

bool DecryptWith(Message& message, CMS_RecipientInfo* recipient, EVP_PKEY* key) {
  // The recipient takes ownership of the key it is given: give it a reference.
  EVP_PKEY_up_ref(key);
  // The key must be set before the recipient is decrypted, since that step uses it to recover the
  // content key and keep it inside the CMS object.
  CMS_RecipientInfo_set0_pkey(recipient, key);
  bool opened = CMS_RecipientInfo_decrypt(message.cms.get(), recipient) == 1;
  BioPtr out(BIO_new(BIO_s_mem()));
  // The key and certificate are null because the content key has already been recovered; this call
  // only decrypts the content into the memory BIO.
  opened =
      opened && out && CMS_decrypt(message.cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_BINARY) == 1;
  // Setting null releases the reference taken above, on success and failure alike, so the
  // provider's key does not stay attached to the message.
  CMS_RecipientInfo_set0_pkey(recipient, nullptr);
  ERR_clear_error();
  if (!opened) return false;
  message.plaintext = std::move(out);
  return true;
}

BOOL Decrypt(Message& message, const CMSG_CTRL_DECRYPT_PARA* para) {
  if (para == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (!NeedDecodedType(message, CMSG_ENVELOPED)) return FALSE;
  // A message is decrypted once. The flag is set only after success, so a failed attempt can be
  // followed by one with another recipient index or provider.
  if (message.decrypted) return Fail(CRYPT_E_ALREADY_DECRYPTED);
  STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(message.cms.get());
  if (recipients == nullptr ||
      para->dwRecipientIndex >= static_cast<DWORD>(sk_CMS_RecipientInfo_num(recipients)))
    return Fail(CRYPT_E_INVALID_INDEX);
  CMS_RecipientInfo* recipient =
      sk_CMS_RecipientInfo_value(recipients, static_cast<int>(para->dwRecipientIndex));
  // Our keys are GOST keys: the engine would read any other recipient's
  // encrypted key as a GOST key transport, whose shape only the decoder's
  // check vouches for.
  X509_ALGOR* keyEncryption = nullptr;
  // The recipient type is tested first because the algorithm query applies to key transport
  // recipients only.
  if (CMS_RecipientInfo_type(recipient) != CMS_RECIPINFO_TRANS ||
      CMS_RecipientInfo_ktri_get0_algs(recipient, nullptr, nullptr, &keyEncryption) != 1 ||
      !IsGostKeyTransport(keyEncryption))
    return Fail(CRYPT_E_UNKNOWN_ALGO);
  EVP_PKEY* key = ProviderPrivateKey(para->hCryptProv);
  if (key == nullptr) return FALSE;  // the provider set the reason
  if (!DecryptWith(message, recipient, key)) return Fail(NTE_BAD_DATA);
  message.decrypted = true;
  return TRUE;
}

}  // namespace
}  // namespace mavik::msg

using namespace mavik::msg;
using mavik::Fail;

// The flags argument is ignored. The control type alone decides which structure pvCtrlPara is read
// as, so a mismatched pair would be misread; an unknown type fails without touching the pointer.
extern "C" MAVIK_API BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD, DWORD dwCtrlType,
                                          const void* pvCtrlPara) {
  Message* message = FromHandle(hCryptMsg);
  if (message == nullptr) return FALSE;
  switch (dwCtrlType) {
    case CMSG_CTRL_ADD_SIGNER:
      return AddSigner(*message, static_cast<const CMSG_SIGNER_ENCODE_INFO*>(pvCtrlPara),
                       mavik::SignerStyle::plain, nullptr);
    case CMSG_CTRL_ADD_CERT:
      return AddEncodedCertificate(*message, static_cast<const CERT_BLOB*>(pvCtrlPara));
    case CMSG_CTRL_VERIFY_SIGNATURE_EX:
      return VerifySignatureEx(*message, static_cast<const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA*>(pvCtrlPara));
    case CMSG_CTRL_DECRYPT:
      return Decrypt(*message, static_cast<const CMSG_CTRL_DECRYPT_PARA*>(pvCtrlPara));
    default:
      return Fail(CRYPT_E_CONTROL_TYPE);
  }
}

namespace mavik {

// Adds the signer, then the certificate, then runs the callback with the new signer's index; the
// three succeed together or the message goes back to its earlier state.
BOOL AddMessageSigner(HCRYPTMSG handle, const CMSG_SIGNER_ENCODE_INFO* signer, SignerStyle style,
                      X509* certificate, const std::function<BOOL(DWORD added)>& then) {
  msg::Message* message = msg::FromHandle(handle);
  if (message == nullptr || !msg::NeedDecodedType(*message, CMSG_SIGNED)) return FALSE;
  // AddSigner undoes only its own failure. This outer copy also covers a failing certificate or
  // callback, when the signer is already in the message. It must follow the check above, which
  // ensures there is a structure to encode.
  msg::MessageBackup backup(*message);
  DWORD added = 0;
  if (msg::AddSigner(*message, signer, style, &added) && msg::AddCertificate(*message, certificate) && then(added))
    return TRUE;
  // Saved before restoring, so that the caller sees the reason of the step that failed whatever
  // the decoding in Restore does to the last error.
  const DWORD error = GetLastError();
  backup.Restore();
  return Fail(error);
}

}  // namespace mavik
