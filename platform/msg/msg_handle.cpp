// CryptoAPI message handles over OpenSSL's CMS: opening, updating, closing,
// and the making of signed, enveloped and hashed messages.
#include <openssl/err.h>

#include <climits>
#include <cstring>

#include "gost_structures.h"
#include "mavik_internal.h"
#include "msg_object.h"

namespace mavik::msg {
namespace {

// Only the message encoding bit counts: PKCS_7_ASN_ENCODING combined with X509_ASN_ENCODING
// passes, while X509_ASN_ENCODING alone is refused.
bool ValidEncoding(DWORD encoding) { return (encoding & PKCS_7_ASN_ENCODING) != 0; }

bool DecodeCertificateBlob(const CERT_BLOB& blob, X509Ptr& out) {
  const unsigned char* cursor = blob.pbData;
  // A null pointer in the blob ends as a decoding failure, with the same error code as malformed
  // bytes.
  out.reset(blob.pbData == nullptr ? nullptr : d2i_X509(nullptr, &cursor, blob.cbData));
  if (!out) SetLastError(CRYPT_E_ASN1_BADTAG);
  return static_cast<bool>(out);
}

// Copies the signer and certificate descriptions into the message for MakeSigned. Empty lists are
// valid, even with null arrays, so a message may carry certificates and no signer. A failure
// midway leaves earlier entries behind, which is harmless because OpenEncode then discards the
// message.
bool TakeSignedInfo(Message& message, const CMSG_SIGNED_ENCODE_INFO* info) {
  if (info == nullptr || info->cbSize < sizeof(CMSG_SIGNED_ENCODE_INFO) ||
      (info->cSigners > 0 && info->rgSigners == nullptr) ||
      (info->cCertEncoded > 0 && info->rgCertEncoded == nullptr)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return false;
  }
  for (DWORD i = 0; i < info->cSigners; ++i) {
    SignerSpec spec;
    if (!ResolveSigner(info->rgSigners[i], spec)) return false;
    message.signers.push_back(std::move(spec));
  }
  for (DWORD i = 0; i < info->cCertEncoded; ++i) {
    X509Ptr certificate;
    if (!DecodeCertificateBlob(info->rgCertEncoded[i], certificate)) return false;
    message.certificates.push_back(std::move(certificate));
  }
  return true;
}

bool TakeEnvelopedInfo(Message& message, const CMSG_ENVELOPED_ENCODE_INFO* info) {
  // Unlike a signed message with no signers, an enveloped one with no recipients is refused, since
  // nobody could open it.
  if (info == nullptr || info->cbSize < sizeof(CMSG_ENVELOPED_ENCODE_INFO) || info->cRecipients == 0 ||
      info->rgpRecipients == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return false;
  }
  // The cipher is settled at opening, so an unknown algorithm fails here and not at the final
  // update.
  message.cipher = CipherOfOid(info->ContentEncryptionAlgorithm.pszObjId);
  if (message.cipher == nullptr) {
    SetLastError(CRYPT_E_UNKNOWN_ALGO);
    return false;
  }
  for (DWORD i = 0; i < info->cRecipients; ++i) {
    X509* certificate = CertificateOfInfo(info->rgpRecipients[i]);
    if (certificate == nullptr) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return false;
    }
    message.recipients.push_back(ShareX509(certificate));
  }
  return true;
}

bool TakeHashedInfo(Message& message, const CMSG_HASHED_ENCODE_INFO* info) {
  if (info == nullptr || info->cbSize < sizeof(CMSG_HASHED_ENCODE_INFO)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return false;
  }
  const char* oid = info->HashAlgorithm.pszObjId;
  message.digest = DigestOfOid(oid);
  // MD2 is remembered by a flag because it is made without an OpenSSL digest. MakeHashed tests
  // this flag first and uses message.digest only when it is false.
  message.md2 = oid != nullptr && std::strcmp(oid, szOID_RSA_MD2) == 0;
  if (message.digest == nullptr && !message.md2) {
    SetLastError(CRYPT_E_UNKNOWN_ALGO);
    return false;
  }
  return true;
}

// This reflects the flag given at opening, not what a decoded message turns out to contain. It
// also decides whether a decode handle may take a second final update.
bool Detached(const Message& message) { return (message.flags & CMSG_DETACHED_FLAG) != 0; }

// A read-only BIO over the caller's bytes: nothing is copied.
BioPtr MemoryBio(const uint8_t* data, size_t size) {
  // BIO_new_mem_buf takes an int and treats a negative length as a request to use strlen, so a
  // size that does not fit must be refused before the cast.
  if (size > static_cast<size_t>(INT_MAX)) return nullptr;
  // Empty content is valid, but OpenSSL refuses a null buffer, so a zero size is given the address
  // of an empty literal.
  return BioPtr(BIO_new_mem_buf(size > 0 ? data : reinterpret_cast<const uint8_t*>(""), static_cast<int>(size)));
}

bool MakeSigned(Message& message, const uint8_t* data, size_t size) {
  unsigned int detached = Detached(message) ? CMS_DETACHED : 0;
  // CMS_PARTIAL leaves the structure open, so that certificates and signers can still be added
  // before CMS_final completes it.
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY | detached));
  if (!cms || CMS_set_detached(cms.get(), detached != 0) != 1) return false;
  for (const X509Ptr& certificate : message.certificates) {
    if (CMS_add1_cert(cms.get(), certificate.get()) != 1) return false;
  }
  for (const SignerSpec& signer : message.signers) {
    // The flags keep the signer unsigned for now, because its signature depends on the content,
    // which is not read until CMS_final.
    if (CMS_add1_signer(cms.get(), signer.certificate.get(), signer.key.get(), signer.digest,
                        SignerFlags(message.style)) == nullptr)
      return false;
  }
  BioPtr input = MemoryBio(data, size);
  // Reads the content once, computes the digests and signs for the signers added above. Anything
  // added after this call would not be covered by it.
  if (!input || CMS_final(cms.get(), input.get(), nullptr, CMS_BINARY | detached) != 1) return false;
  // The message takes the structure only when it is finished, so a failure on the way leaves
  // message.cms null and later calls still report the message as not ready.
  message.cms = std::move(cms);
  return true;
}

// GOST key transport needs the content cipher told to each recipient's key
// context before the message is finished; the one-step form fails for it.
bool MakeEnveloped(Message& message, const uint8_t* data, size_t size) {
  // The partial flag delays encryption until CMS_final, which leaves room to add recipients and
  // set up their key contexts.
  CmsPtr cms(CMS_encrypt(nullptr, nullptr, message.cipher, CMS_BINARY | CMS_PARTIAL));
  if (!cms) return false;
  for (const X509Ptr& recipient : message.recipients) {
    // CMS_KEY_PARAM makes OpenSSL create the recipient's key context now; without it the query
    // below would return null and the cipher could not be passed on.
    CMS_RecipientInfo* info = CMS_add1_recipient_cert(cms.get(), recipient.get(), CMS_KEY_PARAM);
    if (info == nullptr) return false;
    EVP_PKEY_CTX* context = CMS_RecipientInfo_get0_pkey_ctx(info);
    // The two -1 arguments place no restriction on key type or operation. An unsupported control
    // returns a negative value, hence the test for zero or less and not just for zero.
    if (context == nullptr || EVP_PKEY_CTX_ctrl(context, -1, -1, EVP_PKEY_CTRL_CIPHER,
                                                EVP_CIPHER_get_nid(message.cipher), nullptr) <= 0)
      return false;
  }
  BioPtr input = MemoryBio(data, size);
  if (!input || CMS_final(cms.get(), input.get(), nullptr, CMS_BINARY) != 1) return false;
  message.cms = std::move(cms);
  return true;
}

// The digested message of MD2, which CMS cannot make without an OpenSSL
// digest: built as a PKCS #7 digested message (the same encoding) around
// the platform's MD2 value.
CmsPtr Md2Hashed(const uint8_t* data, size_t size, bool detached) {
  // Both the content and digest setters take an int length, so larger input is refused before the
  // casts below.
  if (size > static_cast<size_t>(INT_MAX)) return nullptr;
  Pkcs7Ptr p7(PKCS7_new());
  if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_digest) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1)
    return nullptr;
  PKCS7_DIGEST* digested = p7->d.digest;
  if (X509_ALGOR_set0(digested->md, OBJ_nid2obj(NID_md2), V_ASN1_NULL, nullptr) != 1) return nullptr;
  // A reference to the pointer itself, so that clearing it in the detached case changes the
  // structure and not a local copy.
  ASN1_OCTET_STRING*& content = digested->contents->d.data;
  // Detached means that the content field is absent from the encoding, not that it is an empty
  // string; the digest below is still taken over the caller's bytes.
  if (detached) {
    ASN1_OCTET_STRING_free(content);
    content = nullptr;
  } else if (ASN1_OCTET_STRING_set(content, data, static_cast<int>(size)) != 1) {
    return nullptr;
  }
  const std::vector<unsigned char> value = Md2Digest(data, size);
  if (ASN1_OCTET_STRING_set(digested->digest, value.data(), static_cast<int>(value.size())) != 1) return nullptr;
  // The PKCS #7 object is encoded and read back as CMS, so the rest of the code deals with one
  // type. A failed encoding yields no bytes and so a null result.
  const std::vector<uint8_t> encoded = EncodeDer<PKCS7>(p7.get(), i2d_PKCS7);
  const unsigned char* cursor = encoded.data();
  return CmsPtr(encoded.empty() ? nullptr
                                : d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(encoded.size())));
}

bool MakeHashed(Message& message, const uint8_t* data, size_t size) {
  if (message.md2) {
    message.cms = Md2Hashed(data, size, Detached(message));
    return static_cast<bool>(message.cms);
  }
  unsigned int detached = Detached(message) ? CMS_DETACHED : 0;
  BioPtr input = MemoryBio(data, size);
  if (!input) return false;
  // Without a streaming or partial flag this call reads the input and completes the structure, so
  // no CMS_final follows as it does for signed and enveloped messages.
  CmsPtr cms(CMS_digest_create(input.get(), message.digest, CMS_BINARY | detached));
  if (!cms) return false;
  message.cms = std::move(cms);
  return true;
}

// Keeps where the caller's detached content lies (or the bytes gathered
// from several updates) and, for a decoded message, the digests its
// signers need, taken now while the bytes are surely there.
void TakeDetachedContent(Message& message, const uint8_t* data, size_t size) {
  // Gathered bytes are moved into ownedDetached because CryptMsgUpdate clears pending when it
  // returns. With a single update pending is empty and only the caller's pointer is kept, without
  // a copy.
  if (!message.pending.empty()) {
    message.ownedDetached.swap(message.pending);
    data = message.ownedDetached.data();
    size = message.ownedDetached.size();
  }
  message.hasDetachedContent = true;
  message.detachedData = data;
  message.detachedSize = size;
  // An encode handle computes digests later, when a signer is added through ContentDigest, so
  // content given in a single update must still be in the caller's memory then.
  if (message.encoding) return;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.cms.get());
  for (int i = 0; signers != nullptr && i < sk_CMS_SignerInfo_num(signers); ++i) {
    X509_ALGOR* algorithm = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, i), nullptr, nullptr, &algorithm, nullptr);
    const EVP_MD* digest = DigestOfAlgorithm(algorithm);
    std::vector<uint8_t> ignored;
    // The call is made for its side effect: the digest lands in contentDigests, where a later
    // verification finds it without reading the detached bytes again. Signers with an unknown
    // digest are skipped here, and the update still succeeds.
    if (digest != nullptr) ContentDigest(message, digest, ignored);
  }
  ERR_clear_error();
}

// Builds the structure for the message type from the complete content. Whatever step fails inside,
// the caller sees CRYPT_E_MSG_ERROR and the OpenSSL error queue is emptied.
BOOL FinishEncode(Message& message, const uint8_t* data, size_t size) {
  bool made = false;
  switch (message.type) {
    case CMSG_SIGNED:
      made = MakeSigned(message, data, size);
      break;
    case CMSG_ENVELOPED:
      made = MakeEnveloped(message, data, size);
      break;
    case CMSG_HASHED:
      made = MakeHashed(message, data, size);
      break;
    default:
      break;
  }
  ERR_clear_error();
  if (!made) return Fail(CRYPT_E_MSG_ERROR);
  // Runs only after the structure exists. Detached content is not stored in it, so its location
  // must be recorded for later digests.
  if (Detached(message)) TakeDetachedContent(message, data, size);
  return TRUE;
}

// Maps the outer content type to the CryptoAPI number; 0 is none of the mapped types and serves
// FinishDecode as the mark of an unsupported message.
DWORD TypeOfContent(const CMS_ContentInfo* cms) {
  switch (OBJ_obj2nid(CMS_get0_type(cms))) {
    case NID_pkcs7_data:
      return CMSG_DATA;
    case NID_pkcs7_signed:
      return CMSG_SIGNED;
    case NID_pkcs7_enveloped:
      return CMSG_ENVELOPED;
    case NID_pkcs7_digest:
      return CMSG_HASHED;
    default:
      return 0;
  }
}

BOOL FinishDecode(Message& message, const uint8_t* data, size_t size) {
  if (message.cms) {
    // The second final update of a detached decode carries the content.
    TakeDetachedContent(message, data, size);
    return TRUE;
  }
  // d2i_CMS_ContentInfo takes a long, so the size is checked before the cast. Where long has 32
  // bits the limit is 2147483647 bytes.
  if (size > static_cast<size_t>(LONG_MAX)) return Fail(CRYPT_E_BAD_LEN);
  EnsureEngine();
  // This check works on the raw bytes and must pass before OpenSSL decodes them, since later steps
  // rely on the GOST structures having the expected shape.
  if (!GostStructuresWellFormed(data, size)) return Fail(CRYPT_E_ASN1_CORRUPT);
  const unsigned char* cursor = data;
  message.cms.reset(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(size)));
  ERR_clear_error();
  if (!message.cms) return Fail(CRYPT_E_ASN1_BADTAG);
  // The type found in the message replaces the one given at opening, and later calls such as
  // adding a signer or decrypting are judged by it.
  message.type = TypeOfContent(message.cms.get());
  if (message.type == 0) {
    // A non-null cms is the sign of a usable message throughout, so a structure of an unsupported
    // type must not stay behind.
    message.cms.reset();
    return Fail(CRYPT_E_INVALID_MSG_TYPE);
  }
  return TRUE;
}

// An encode handle takes one final update. A decode handle also takes one, or two if opened as
// detached: the message, then its content. With the detached flag a count of 1 still accepts data
// and a count of 2 does not.
bool AcceptsMoreUpdates(const Message& message) {
  if (message.encoding) return message.finalUpdates == 0;
  return message.finalUpdates == 0 || (message.finalUpdates == 1 && Detached(message));
}

}  // namespace

// The certificate and the opened private key of one signer description.
bool ResolveSigner(const CMSG_SIGNER_ENCODE_INFO& info, SignerSpec& spec) {
  // The certificate and digest are resolved before the provider is asked for its key, so a bad
  // description fails without that request. The spec is meaningful only when true is returned, as
  // a failure can leave the digest already set.
  X509* certificate = CertificateOfInfo(info.pCertInfo);
  if (certificate == nullptr || info.hCryptProv == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return false;
  }
  spec.digest = DigestOfOid(info.HashAlgorithm.pszObjId);
  if (spec.digest == nullptr) {
    SetLastError(CRYPT_E_UNKNOWN_ALGO);
    return false;
  }
  EVP_PKEY* key = ProviderPrivateKey(info.hCryptProv);
  if (key == nullptr) return false;  // the provider set the reason
  spec.key = SharePkey(key);
  spec.certificate = ShareX509(certificate);
  return true;
}

// The signature is left pending and the signer's certificate is not embedded automatically;
// certificates get in only by explicit addition. The CAdES style keeps signed attributes and asks
// OpenSSL for the signing certificate attribute, while the plain style has no attributes at all.
unsigned int SignerFlags(SignerStyle style) {
  unsigned int flags = CMS_PARTIAL | CMS_BINARY | CMS_NOCERTS | CMS_NOSMIMECAP;
  return style == SignerStyle::cadesBes ? flags | CMS_CADES : flags | CMS_NOATTR;
}

// Returns the content hash for one digest and caches it by NID, so two signers with the same
// digest cause one pass over the content. The cache stays valid because the content does not
// change once the structure exists.
bool ContentDigest(Message& message, const EVP_MD* digest, std::vector<uint8_t>& out) {
  if (!message.cms) {
    SetLastError(CRYPT_E_STREAM_MSG_NOT_READY);
    return false;
  }
  const int nid = EVP_MD_get_type(digest);
  auto known = message.contentDigests.find(nid);
  if (known != message.contentDigests.end()) {
    out = known->second;
    return true;
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
  ASN1_OCTET_STRING** embedded = CMS_get0_content(message.cms.get());
  // Content inside the message takes precedence over detached bytes. The outer pointer can be null
  // for a type without such a field, and the inner one is null when the content is detached, so
  // both are tested.
  if (embedded != nullptr && *embedded != nullptr) {
    data = ASN1_STRING_get0_data(*embedded);
    size = static_cast<size_t>(ASN1_STRING_length(*embedded));
  } else if (message.hasDetachedContent) {
    data = message.detachedData;
    size = message.detachedSize;
  } else {
    SetLastError(CRYPT_E_STREAM_INSUFFICIENT_DATA);
    return false;
  }
  // Empty content has a valid digest, so a null pointer with size zero is replaced by a readable
  // address and is not treated as an error.
  if (!DigestBytes(digest, data != nullptr ? data : reinterpret_cast<const uint8_t*>(""), size, out)) {
    SetLastError(CRYPT_E_UNKNOWN_ALGO);
    return false;
  }
  message.contentDigests[nid] = out;
  return true;
}

// Common to the plain API and the internal opening with a chosen signer style. The description is
// fully read and checked here, but nothing is built until the final update. The handle is
// registered only on success; otherwise the unique pointer frees the partly filled message.
HCRYPTMSG OpenEncode(DWORD flags, DWORD type, const void* info, SignerStyle style) {
  auto message = std::make_unique<Message>();
  message->encoding = true;
  message->flags = flags;
  message->type = type;
  message->style = style;
  bool taken = false;
  switch (type) {
    case CMSG_SIGNED:
      taken = TakeSignedInfo(*message, static_cast<const CMSG_SIGNED_ENCODE_INFO*>(info));
      break;
    case CMSG_ENVELOPED:
      taken = TakeEnvelopedInfo(*message, static_cast<const CMSG_ENVELOPED_ENCODE_INFO*>(info));
      break;
    case CMSG_HASHED:
      taken = TakeHashedInfo(*message, static_cast<const CMSG_HASHED_ENCODE_INFO*>(info));
      break;
    default:
      SetLastError(CRYPT_E_INVALID_MSG_TYPE);
      break;
  }
  ERR_clear_error();
  if (!taken) return nullptr;  // the reason is set where it was found
  return Register(std::move(message));
}

}  // namespace mavik::msg

using namespace mavik::msg;
using mavik::Fail;
using mavik::FailNull;

extern "C" {

MAVIK_API HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                         const void* pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                                         PCMSG_STREAM_INFO pStreamInfo) {
  if (!ValidEncoding(dwMsgEncodingType)) return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  // A custom inner content type and streaming are refused openly, so a caller does not get an
  // ordinary message believing the request was honoured.
  if (pszInnerContentObjID != nullptr || pStreamInfo != nullptr)
    return FailNull<void>(static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  return OpenEncode(dwFlags, dwMsgType, pvMsgEncodeInfo, mavik::SignerStyle::plain);
}

// The provider and recipient arguments are ignored. The message type is kept only until the final
// update, where the type found in the data replaces it.
MAVIK_API HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                         HCRYPTPROV_LEGACY, PCERT_INFO, PCMSG_STREAM_INFO pStreamInfo) {
  if (!ValidEncoding(dwMsgEncodingType)) return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  if (pStreamInfo != nullptr) return FailNull<void>(static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  auto message = std::make_unique<Message>();
  message->flags = dwFlags;
  message->type = dwMsgType;
  return Register(std::move(message));
}

// Gathers or passes on content and finishes the message on the final call. Updates of 3 and then 4
// bytes, the second one final, leave 7 bytes in pending, and the message is made from those. A
// final call with no bytes just closes what was gathered.
MAVIK_API BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal) {
  Message* message = FromHandle(hCryptMsg);
  if (message == nullptr) return FALSE;
  if (pbData == nullptr && cbData > 0) return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (!AcceptsMoreUpdates(*message)) return Fail(CRYPT_E_MSG_ERROR);
  // Bytes are gathered only across several updates; the usual single final
  // update is read where the caller holds it.
  if (!fFinal || !message->pending.empty()) {
    if (cbData > 0) message->pending.insert(message->pending.end(), pbData, pbData + cbData);
    if (!fFinal) return TRUE;
  }
  // Counted before the work is done, so a failed final update is spent as well: an encode handle
  // then refuses further data.
  ++message->finalUpdates;
  const uint8_t* data = message->pending.empty() ? pbData : message->pending.data();
  const size_t size = message->pending.empty() ? cbData : message->pending.size();
  BOOL done = message->encoding ? FinishEncode(*message, data, size) : FinishDecode(*message, data, size);
  // Clearing lets the second final update of a detached decode start from nothing, so message
  // bytes do not mix with content. Detached bytes were swapped into ownedDetached by now and are
  // not lost.
  message->pending.clear();
  return done;
}

MAVIK_API BOOL CryptMsgClose(HCRYPTMSG hCryptMsg) {
  // Closing a null handle succeeds, so cleanup code may call this without a test; a handle that is
  // not registered is an error.
  if (hCryptMsg == nullptr) return TRUE;
  if (!Unregister(hCryptMsg)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

}  // extern "C"

namespace mavik {

// Lets internal callers choose the signer style, which the public opening function fixes as plain.
HCRYPTMSG OpenSignedToEncode(DWORD flags, const CMSG_SIGNED_ENCODE_INFO* info, SignerStyle style) {
  return msg::OpenEncode(flags, CMSG_SIGNED, info, style);
}

namespace {

// The message of a handle that holds one: a decoded message, or an encode
// handle after its final update; null + last error otherwise.
msg::Message* MessageHeld(HCRYPTMSG handle) {
  msg::Message* message = msg::FromHandle(handle);
  if (message != nullptr && !message->cms) {
    SetLastError(CRYPT_E_STREAM_MSG_NOT_READY);
    return nullptr;
  }
  return message;
}

}  // namespace

// The pointer is borrowed from the handle. It ends with the message, and also when a failed signer
// addition restores the message from its backup, so it should be fetched again after such calls.
CMS_ContentInfo* MessageCms(HCRYPTMSG handle) {
  msg::Message* message = MessageHeld(handle);
  return message != nullptr ? message->cms.get() : nullptr;
}

// The shared pointer keeps the index alive even if the message drops its own. Such a copy does not
// show certificates added later, so ask again after a change.
std::shared_ptr<const CertificateIndex> MessageCertificates(HCRYPTMSG handle) {
  msg::Message* message = MessageHeld(handle);
  return message != nullptr ? msg::CarriedCertificates(*message) : nullptr;
}

std::shared_ptr<const CrlIndex> MessageCrls(HCRYPTMSG handle) {
  msg::Message* message = MessageHeld(handle);
  return message != nullptr ? msg::CarriedCrls(*message) : nullptr;
}

}  // namespace mavik
