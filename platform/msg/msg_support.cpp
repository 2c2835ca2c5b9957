// Helpers shared by the message functions: handle registry, algorithm
// look-up, encodings and the flat output structures.
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "mavik_internal.h"
#include "mavik_openssl.h"
#include "msg_object.h"

namespace mavik::msg {

namespace {

// A function-local static is constructed on first use, in a thread-safe way, so the registry also
// works for calls made during static initialisation elsewhere.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// The set holds addresses without owning them; a registered message belongs to its handle until
// `Unregister`. Access it only with `RegistryMutex` held.
std::unordered_set<const Message*>& LiveMessages() {
  static std::unordered_set<const Message*> live;
  return live;
}

// Rounds up to a multiple of 8, enough for the pointers and DWORDs of the flat structures: 13
// becomes 16, and 16 stays 16.
size_t AlignUp(size_t offset) { return (offset + 7) & ~size_t{7}; }

}  // namespace

// Takes an additional reference, so the result and the caller's pointer are released
// independently. Null gives an empty owner.
X509Ptr ShareX509(X509* certificate) {
  if (certificate != nullptr) X509_up_ref(certificate);
  return X509Ptr(certificate);
}

PkeyPtr SharePkey(EVP_PKEY* key) {
  if (key != nullptr) EVP_PKEY_up_ref(key);
  return PkeyPtr(key);
}

Message* FromHandle(HCRYPTMSG handle) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto* message = static_cast<Message*>(handle);
  // The address is only looked up in the set, never dereferenced, so a closed or made-up handle is
  // refused without touching its memory.
  if (handle == nullptr || LiveMessages().count(message) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The lock ends with this return and covers the look-up only. A handle must therefore not be
  // closed while another call is still using the message.
  return message;
}

HCRYPTMSG Register(std::unique_ptr<Message> message) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // The insertion comes before `release()`: if it throws, the unique_ptr still owns the message
  // and frees it.
  LiveMessages().insert(message.get());
  return message.release();
}

bool Unregister(HCRYPTMSG handle) {
  // Declared outside the locked block so that the message is destroyed after the mutex is
  // released, and freeing its contents does not hold up other handles.
  std::unique_ptr<Message> message;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto* candidate = static_cast<Message*>(handle);
    // Erasing and testing in one step lets just one of two competing closes take ownership; the
    // other gets false. No last error is set here.
    if (handle == nullptr || LiveMessages().erase(candidate) == 0) return false;
    message.reset(candidate);
  }
  return true;
}

std::shared_ptr<const CertificateIndex> CarriedCertificates(Message& message) {
  // Built once and then shared. Code that changes the message's certificates must reset `carried`,
  // or later calls keep answering from the old index.
  if (!message.carried) {
    auto carried = std::make_shared<CertificateIndex>(CertificateIndex::kMostCarried);
    // The get1 call returns a new stack with a reference on each certificate, so both are released
    // below. It returns null when there are none, which leaves an empty index.
    STACK_OF(X509)* certificates = CMS_get1_certs(message.cms.get());
    for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i)
      carried->Add(sk_X509_value(certificates, i));
    sk_X509_pop_free(certificates, X509_free);
    // Reading a message without certificates can leave entries in the thread's OpenSSL error
    // queue; clearing them keeps a later failure from being blamed on them.
    ERR_clear_error();
    message.carried = std::move(carried);
  }
  return message.carried;
}

std::shared_ptr<const CrlIndex> CarriedCrls(Message& message) {
  if (!message.carriedCrls) {
    STACK_OF(X509_CRL)* crls = CMS_get1_crls(message.cms.get());
    std::vector<X509_CRL*> list;
    for (int i = 0; crls != nullptr && i < sk_X509_CRL_num(crls); ++i) list.push_back(sk_X509_CRL_value(crls, i));
    // The index is built before the stack is freed, because `list` holds bare pointers whose
    // references belong to that stack.
    message.carriedCrls = std::make_shared<CrlIndex>(list);
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    ERR_clear_error();
  }
  return message.carriedCrls;
}

const EVP_MD* DigestOfOid(const char* oid) {
  if (oid == nullptr || !EnsureEngine()) return nullptr;
  // The 1 accepts dotted-decimal text only, so "2.16.840.1.101.3.4.2.1" finds SHA-256 while the
  // name "SHA256" is refused.
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  if (object == nullptr) return nullptr;
  const EVP_MD* digest = EVP_get_digestbyobj(object);
  // Only the parsed object is freed. The digest belongs to OpenSSL's own table and is not released
  // by callers.
  ASN1_OBJECT_free(object);
  return digest;
}

const EVP_MD* DigestOfAlgorithm(const X509_ALGOR* algorithm) {
  if (algorithm == nullptr || !EnsureEngine()) return nullptr;
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  // The object is borrowed from the algorithm, so unlike in `DigestOfOid` there is nothing to
  // free.
  return object == nullptr ? nullptr : EVP_get_digestbyobj(object);
}

const EVP_CIPHER* CipherOfOid(const char* oid) {
  if (oid == nullptr || !EnsureEngine()) return nullptr;
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  if (object == nullptr) return nullptr;
  const EVP_CIPHER* cipher = EVP_get_cipherbyobj(object);
  ASN1_OBJECT_free(object);
  return cipher;
}

X509* CertificateOfInfo(const CERT_INFO* info) {
  if (info == nullptr) return nullptr;
  PCCERT_CONTEXT context = CertContextOfInfo(info);
  return context == nullptr ? nullptr : CertX509(context);
}

bool DigestBytes(const EVP_MD* digest, const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int valueSize = 0;
  // `out` is assigned only after success, so a failed digest leaves the caller's vector as it was.
  if (EVP_Digest(data, size, value, &valueSize, digest, nullptr) != 1) return false;
  out.assign(value, value + valueSize);
  return true;
}

std::vector<uint8_t> EncodeCms(CMS_ContentInfo* cms) {
  return EncodeDer<CMS_ContentInfo>(cms, i2d_CMS_ContentInfo);
}

BOOL EncodeCmsOut(CMS_ContentInfo* cms, void* pvData, DWORD* pcbData) {
  if (pcbData == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  // A null output makes i2d measure without writing. A null message counts as size 0 and so ends
  // as CRYPT_E_BAD_ENCODE.
  const int size = cms != nullptr ? i2d_CMS_ContentInfo(cms, nullptr) : 0;
  if (size <= 0) return Fail(CRYPT_E_BAD_ENCODE);
  // The capacity must be saved before the required size overwrites it; the two share one variable
  // in this protocol.
  const DWORD available = *pcbData;
  *pcbData = static_cast<DWORD>(size);
  if (pvData == nullptr) return TRUE;
  if (available < static_cast<DWORD>(size)) return Fail(ERROR_MORE_DATA);
  // i2d advances the pointer it is given, so it gets a copy. A second pass that yields another
  // length than the first is treated as a failure.
  auto* cursor = static_cast<unsigned char*>(pvData);
  if (i2d_CMS_ContentInfo(cms, &cursor) != size) return Fail(CRYPT_E_BAD_ENCODE);
  return TRUE;
}

std::vector<uint8_t> LittleEndianInteger(const ASN1_INTEGER* value) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> der = EncodeDer<ASN1_INTEGER>(value, i2d_ASN1_INTEGER);
  const unsigned char* content = der.data();
  long length = 0;
  int tag = 0;
  int xclass = 0;
  // ASN1_get_object moves `content` past the tag and length and flags an error with 0x80. The
  // empty test comes first so that it never parses an empty buffer.
  if (der.empty() || ASN1_get_object(&content, &length, &tag, &xclass, static_cast<long>(der.size())) & 0x80)
    return out;
  out.assign(content, content + length);
  // A leading zero that DER adds to keep a number positive is kept and ends up last: serial 128
  // has content 00 80 and comes out as 80 00.
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<uint8_t> EncodeName(const X509_NAME* name) { return EncodeDer<X509_NAME>(name, i2d_X509_NAME); }

namespace {

using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

PkeyCtxPtr SignatureContext(EVP_PKEY* key) {
  return PkeyCtxPtr(EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
}

}  // namespace

bool SignPlain(CMS_SignerInfo* signer, EVP_PKEY* key, const EVP_MD* digest, const std::vector<uint8_t>& hash) {
  PkeyCtxPtr context = SignatureContext(key);
  // The digest must be the one that made `hash`: EVP_PKEY_sign hashes nothing itself, and the
  // setting tells the key type which digest the value comes from.
  if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), digest) <= 0)
    return false;
  size_t size = 0;
  // With a null output this call only reports the largest possible signature size.
  if (EVP_PKEY_sign(context.get(), nullptr, &size, hash.data(), hash.size()) <= 0) return false;
  std::vector<uint8_t> signature(size);
  if (EVP_PKEY_sign(context.get(), signature.data(), &size, hash.data(), hash.size()) <= 0) return false;
  ASN1_OCTET_STRING* field = CMS_SignerInfo_get0_signature(signer);
  // The second call may have lowered `size`, as ECDSA signatures vary in length, so `size` and not
  // the vector's length is stored. The bytes are copied into the signer.
  return ASN1_STRING_set(field, signature.data(), static_cast<int>(size)) == 1;
}

bool VerifyPlain(CMS_SignerInfo* signer, EVP_PKEY* publicKey, const EVP_MD* digest,
                 const std::vector<uint8_t>& hash) {
  PkeyCtxPtr context = SignatureContext(publicKey);
  if (!context || EVP_PKEY_verify_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), digest) <= 0)
    return false;
  const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(signer);
  // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative value for errors;
  // comparing with 1 makes both of the latter false.
  return EVP_PKEY_verify(context.get(), ASN1_STRING_get0_data(signature),
                         static_cast<size_t>(ASN1_STRING_length(signature)), hash.data(), hash.size()) == 1;
}

BOOL CopyOut(const void* data, size_t size, void* pvData, DWORD* pcbData) {
  if (pcbData == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  // Sizes are reported in a DWORD, so a larger one is refused instead of being cut to its low 32
  // bits.
  if (size > 0xFFFFFFFFu) {
    *pcbData = 0;
    SetLastError(CRYPT_E_BAD_LEN);
    return FALSE;
  }
  // Read before the next line replaces it with the required size. For 100 bytes and a capacity of
  // 40, the caller gets ERROR_MORE_DATA and 100, with nothing copied.
  DWORD available = *pcbData;
  *pcbData = static_cast<DWORD>(size);
  if (pvData == nullptr) return TRUE;
  if (available < size) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  // Empty results may come with a null `data`, which must not be handed to memcpy.
  if (size > 0) std::memcpy(pvData, data, size);
  return TRUE;
}

size_t FlatBuffer::Reserve(size_t size) {
  // Returns an offset because the resize may move the storage. With 21 bytes in use, reserving 5
  // returns 24 and leaves 29; padding and new space are zeroed.
  size_t offset = AlignUp(bytes_.size());
  bytes_.resize(offset + size, 0);
  return offset;
}

size_t FlatBuffer::Append(const void* data, size_t size) {
  size_t offset = Reserve(size);
  if (size > 0) std::memcpy(bytes_.data() + offset, data, size);
  return offset;
}

void FlatBuffer::SetDword(size_t field, DWORD value) {
  // `field` must lie inside space that is already reserved, since nothing is grown here.
  std::memcpy(bytes_.data() + field, &value, sizeof value);
}

// Only notes the pair of offsets; the real address is unknown until `CopyTo` has the caller's
// buffer.
void FlatBuffer::SetPointer(size_t field, size_t target) { fixups_.push_back({field, target}); }

void FlatBuffer::SetBlob(size_t field, const std::vector<uint8_t>& data) {
  SetDword(field + offsetof(CRYPTOAPI_BLOB, cbData), static_cast<DWORD>(data.size()));
  // Empty data keeps the zeroed null pointer. The offset is computed from `field`, so it stays
  // valid when `Append` moves the storage.
  if (!data.empty()) SetPointer(field + offsetof(CRYPTOAPI_BLOB, pbData), Append(data.data(), data.size()));
}

void FlatBuffer::SetString(size_t field, const std::string& text) {
  // The extra byte copies the terminating zero that callers of `pszObjId` rely on.
  SetPointer(field, Append(text.c_str(), text.size() + 1));
}

BOOL FlatBuffer::CopyTo(void* pvData, DWORD* pcbData) const {
  if (!CopyOut(bytes_.data(), bytes_.size(), pvData, pcbData)) return FALSE;
  // A size query succeeds with no buffer to patch.
  if (pvData == nullptr) return TRUE;
  auto* base = static_cast<uint8_t*>(pvData);
  for (const Fixup& fixup : fixups_) {
    // The pointers are absolute addresses in this very buffer: with base 0x1000, field 16 and
    // target 208, 0x10D0 is stored at 0x1010. A caller that moves the bytes elsewhere must adjust
    // them.
    uint8_t* target = base + fixup.target;
    std::memcpy(base + fixup.field, &target, sizeof target);
  }
  return TRUE;
}

std::vector<uint8_t> EncodeAlgorithmParameters(const X509_ALGOR* algorithm) {
  std::vector<uint8_t> out;
  const void* parameter = nullptr;
  int type = 0;
  X509_ALGOR_get0(nullptr, &type, &parameter, algorithm);
  // OpenSSL reports absent parameters as V_ASN1_UNDEF; they become an empty vector.
  if (parameter == nullptr || type == V_ASN1_UNDEF) return out;
  ASN1_TYPE* value = ASN1_TYPE_new();
  if (value == nullptr) return out;
  // set1 stores a copy, so freeing `value` below leaves the algorithm's own parameters intact.
  if (ASN1_TYPE_set1(value, type, parameter) == 1) out = EncodeDer<ASN1_TYPE>(value, i2d_ASN1_TYPE);
  ASN1_TYPE_free(value);
  return out;
}

}  // namespace mavik::msg
