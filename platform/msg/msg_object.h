// The object behind a CryptoAPI message handle, and the small owners and
// output helpers the message functions share.
#ifndef MAVIK_MSG_OBJECT_H
#define MAVIK_MSG_OBJECT_H

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "certificate_index.h"
#include "mavik/wincrypt.h"
#include "mavik_internal.h"
#include "mavik_msg.h"
#include "mavik_openssl.h"

namespace mavik::msg {

using mavik::BioPtr;
using mavik::CmsPtr;
using mavik::PkeyPtr;
using mavik::X509Ptr;

X509Ptr ShareX509(X509* certificate);
PkeyPtr SharePkey(EVP_PKEY* key);

// A signer of an encode handle, resolved when the handle is opened so that a
// wrong PIN or an unknown hash fails the open, not the final update.
struct SignerSpec {
  X509Ptr certificate;
  PkeyPtr key;
  const EVP_MD* digest = nullptr;
};

struct Message {
  bool encoding = false;
  DWORD flags = 0;
  DWORD type = 0;  // CMSG_SIGNED, CMSG_ENVELOPED, CMSG_HASHED, CMSG_DATA
  SignerStyle style = SignerStyle::plain;

  // What an encode handle was opened with.
  std::vector<SignerSpec> signers;
  std::vector<X509Ptr> certificates;
  std::vector<X509Ptr> recipients;
  const EVP_CIPHER* cipher = nullptr;
  const EVP_MD* digest = nullptr;
  bool md2 = false;  // MD2 is made by the platform: OpenSSL 3 has no MD2

  std::vector<uint8_t> pending;  // bytes of non-final updates, until the final one
  int finalUpdates = 0;
  CmsPtr cms;
  // The certificates of a signed message, indexed when first asked for and
  // dropped whenever they may change, so that look-ups among them cost the
  // message's size once, not once per question.
  std::shared_ptr<const CertificateIndex> carried;
  std::shared_ptr<const CrlIndex> carriedCrls;  // its CRLs, likewise

  // The content of a detached message: the final update after the message
  // (decode) or the one update (encode). It is not copied: a decoded
  // message keeps the digests its signers need, taken at that update; the
  // caller's bytes are read again only to add a signer whose digest the
  // message does not use yet, so they must stay valid until then.
  bool hasDetachedContent = false;
  const uint8_t* detachedData = nullptr;
  size_t detachedSize = 0;
  std::vector<uint8_t> ownedDetached;  // when the content came in several updates
  std::map<int, std::vector<uint8_t>> contentDigests;  // by digest NID

  bool decrypted = false;
  BioPtr plaintext;  // memory BIO of the decrypted content
};

HCRYPTMSG OpenEncode(DWORD flags, DWORD type, const void* info, SignerStyle style);

bool ResolveSigner(const CMSG_SIGNER_ENCODE_INFO& info, SignerSpec& spec);
unsigned int SignerFlags(SignerStyle style);
// The digest of the signed content (embedded, or the detached content of
// the message), hashed where it lies; false + last error without content.
bool ContentDigest(Message& message, const EVP_MD* digest, std::vector<uint8_t>& out);

// The certificates a signed message carries, in its order (CMSG_CERT_PARAM).
std::shared_ptr<const CertificateIndex> CarriedCertificates(Message& message);
// The CRLs a signed message carries, in its order.
std::shared_ptr<const CrlIndex> CarriedCrls(Message& message);

// The live message of a handle, or null + last error for anything else.
Message* FromHandle(HCRYPTMSG handle);
HCRYPTMSG Register(std::unique_ptr<Message> message);
bool Unregister(HCRYPTMSG handle);

// Algorithms named by the OIDs CryptoAPI callers pass.
const EVP_MD* DigestOfOid(const char* oid);
const EVP_MD* DigestOfAlgorithm(const X509_ALGOR* algorithm);
const EVP_CIPHER* CipherOfOid(const char* oid);

// The certificate behind a CERT_INFO the platform handed out.
X509* CertificateOfInfo(const CERT_INFO* info);

bool DigestBytes(const EVP_MD* digest, const uint8_t* data, size_t size, std::vector<uint8_t>& out);
std::vector<uint8_t> EncodeCms(CMS_ContentInfo* cms);
// The encoding of a message written straight into the caller's buffer,
// under CryptoAPI's size protocol.
BOOL EncodeCmsOut(CMS_ContentInfo* cms, void* pvData, DWORD* pcbData);
// Integer bytes least significant first, as CryptoAPI blobs hold them.
std::vector<uint8_t> LittleEndianInteger(const ASN1_INTEGER* value);
std::vector<uint8_t> EncodeName(const X509_NAME* name);

// Signs a SignerInfo without signed attributes: the signature goes over the
// content digest `hash` directly.
bool SignPlain(CMS_SignerInfo* signer, EVP_PKEY* key, const EVP_MD* digest, const std::vector<uint8_t>& hash);
bool VerifyPlain(CMS_SignerInfo* signer, EVP_PKEY* publicKey, const EVP_MD* digest,
                 const std::vector<uint8_t>& hash);

// Output of CryptMsgGetParam under CryptoAPI's size protocol.
BOOL CopyOut(const void* data, size_t size, void* pvData, DWORD* pcbData);

// A structure with pointers into its own tail (CERT_INFO, CMSG_SIGNER_INFO):
// built at offsets, the pointers fixed when it is copied to the caller.
class FlatBuffer {
 public:
  explicit FlatBuffer(size_t headSize) : bytes_(headSize, 0) {}
  size_t Append(const void* data, size_t size);
  size_t Reserve(size_t size);
  void SetDword(size_t field, DWORD value);
  void SetPointer(size_t field, size_t target);
  void SetBlob(size_t field, const std::vector<uint8_t>& data);
  void SetString(size_t field, const std::string& text);
  BOOL CopyTo(void* pvData, DWORD* pcbData) const;

 private:
  struct Fixup {
    size_t field;
    size_t target;
  };
  std::vector<uint8_t> bytes_;
  std::vector<Fixup> fixups_;
};

std::vector<uint8_t> EncodeAlgorithmParameters(const X509_ALGOR* algorithm);

}  // namespace mavik::msg

#endif
