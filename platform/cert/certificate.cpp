// Certificate contexts: building CERT_INFO from a decoded certificate,
// reference counting, properties and comparisons.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <unordered_map>

#include "certificate.h"
#include "gost_structures.h"

namespace mavik {
namespace {

// Live contexts by the two pointers callers hand back to us.
class ElementRegistry {
 public:
  // Both maps are filled under one lock, so a lookup by either pointer sees the element or neither
  // does. The keys are addresses inside the element, which therefore must not move while
  // registered.
  void Add(CertElement* element) {
    std::lock_guard<std::mutex> lock(mutex_);
    byContext_[&element->context] = element;
    byInfo_[&element->info] = element;
  }
  void Remove(CertElement* element) {
    std::lock_guard<std::mutex> lock(mutex_);
    byContext_.erase(&element->context);
    byInfo_.erase(&element->info);
  }
  // The caller's pointer is only compared as a key, not read through, so an unknown pointer gives
  // nullptr instead of a bad read. The lock covers the lookup alone; it adds no reference to the
  // element.
  CertElement* ByContext(const CERT_CONTEXT* context) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = byContext_.find(context);
    return found == byContext_.end() ? nullptr : found->second;
  }
  CertElement* ByInfo(const CERT_INFO* info) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = byInfo_.find(info);
    return found == byInfo_.end() ? nullptr : found->second;
  }
  bool Empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return byContext_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<const CERT_CONTEXT*, CertElement*> byContext_;
  std::unordered_map<const CERT_INFO*, CertElement*> byInfo_;
};

// Returns the pointer by reference so that RegistryRelease can clear it after deleting the
// registry.
ElementRegistry*& RegistryPointer() {
  static ElementRegistry* registry = new ElementRegistry;  // outlives static destructors
  return registry;
}
ElementRegistry& Registry() { return *RegistryPointer(); }

// A host may unload the platform: the registry goes with it when no context
// is left. This object is destroyed after every other static object of the
// library (it is the first one made), so no context is freed after it.
struct RegistryRelease {
  ~RegistryRelease() {
    ElementRegistry*& registry = RegistryPointer();
    if (registry->Empty()) {
      delete registry;
      registry = nullptr;
    }
  }
} registryRelease;

const DWORD kCertEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Runs an i2d-style encoder twice: first with no output to learn the length, then into a buffer of
// that size. A null value or a failed length pass gives an empty vector.
template <typename T, typename Encoder>
std::vector<BYTE> Encode(const T* value, Encoder encoder) {
  std::vector<BYTE> bytes;
  if (value == nullptr) return bytes;
  int size = encoder(value, nullptr);
  if (size <= 0) return bytes;
  bytes.resize(static_cast<size_t>(size));
  // The encoder advances the pointer it is given, so it gets a separate cursor and not the
  // vector's own pointer.
  unsigned char* cursor = bytes.data();
  encoder(value, &cursor);
  return bytes;
}

// CryptoAPI integers are the two's-complement content octets, least
// significant first.
std::vector<BYTE> LittleEndianInteger(const ASN1_INTEGER* integer) {
  std::vector<BYTE> der = Encode(integer, [](const ASN1_INTEGER* v, unsigned char** out) {
    return i2d_ASN1_INTEGER(v, out);
  });
  if (der.size() < 2) return {0};
  // Skips the tag and length octets. In the long form the low seven bits of the length octet count
  // the octets that follow it: 02 02 00 80 (the number 128) has a header of 2, and its content 00
  // 80 is returned as 80 00. The 00 stays, since it keeps the number positive.
  size_t header = 2;
  if (der[1] & 0x80) header += der[1] & 0x7F;
  if (header >= der.size()) return {0};
  std::vector<BYTE> content(der.begin() + static_cast<long>(header), der.end());
  std::reverse(content.begin(), content.end());
  return content;
}

// The blob borrows the vector's memory. The vector must outlive the blob and must not be resized
// afterwards; an empty vector gives a null pointer with size 0.
void SetBlob(CRYPTOAPI_BLOB& blob, std::vector<BYTE>& bytes) {
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = bytes.empty() ? nullptr : bytes.data();
}

// Copies the bits into storage and points the blob there. An absent bit string leaves the blob as
// it was.
void SetBitBlob(CRYPT_BIT_BLOB& blob, const ASN1_BIT_STRING* bits, std::vector<BYTE>& storage) {
  if (bits == nullptr) return;
  storage.assign(bits->data, bits->data + bits->length);
  blob.cbData = static_cast<DWORD>(storage.size());
  blob.pbData = storage.empty() ? nullptr : storage.data();
  // OpenSSL keeps the number of unused bits in the low three bits of the flags, and it counts only
  // when ASN1_STRING_FLAG_BITS_LEFT is set.
  blob.cUnusedBits = (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) ? static_cast<DWORD>(bits->flags & 0x07) : 0;
}

// Rebuilds the DER of the parameters by wrapping type and value in a temporary ASN1_TYPE. Absent
// parameters give an empty vector, while an explicit NULL gives the two bytes 05 00, so the two
// cases stay distinct.
std::vector<BYTE> AlgorithmParameters(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  int type = V_ASN1_UNDEF;
  const void* value = nullptr;
  X509_ALGOR_get0(&object, &type, &value, algorithm);
  if (type == V_ASN1_UNDEF) return {};
  ASN1_TYPE* parameter = ASN1_TYPE_new();
  if (parameter == nullptr) return {};
  std::vector<BYTE> der;
  if (ASN1_TYPE_set1(parameter, type, value) == 1)
    der = Encode(parameter, [](const ASN1_TYPE* v, unsigned char** out) { return i2d_ASN1_TYPE(v, out); });
  ASN1_TYPE_free(parameter);
  return der;
}

// Fills only the strings and byte vectors; FillInfo points CERT_INFO at them afterwards, so this
// must run first. The objects read from OpenSSL here still belong to the certificate and are not
// freed.
void FillSignatureAndKey(CertData& element) {
  const X509_ALGOR* signature = nullptr;
  X509_get0_signature(nullptr, &signature, element.x509);
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, signature);
  element.signatureOid = OidText(object);
  element.signatureParams = AlgorithmParameters(signature);

  ASN1_OBJECT* keyObject = nullptr;
  const unsigned char* keyBytes = nullptr;
  int keySize = 0;
  X509_ALGOR* keyAlgorithm = nullptr;
  X509_PUBKEY_get0_param(&keyObject, &keyBytes, &keySize, &keyAlgorithm, X509_get_X509_PUBKEY(element.x509));
  element.keyOid = OidText(keyObject);
  if (keyAlgorithm != nullptr) element.keyParams = AlgorithmParameters(keyAlgorithm);
  if (keyBytes != nullptr) element.publicKey.assign(keyBytes, keyBytes + keySize);
}

// Works in two passes. The first fills the OID and value vectors completely; the second takes
// pointers into them. In a single pass, a later push_back could reallocate a vector and leave
// earlier pszObjId pointers dangling.
void FillExtensions(CertData& element) {
  int count = X509_get_ext_count(element.x509);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* extension = X509_get_ext(element.x509, i);
    element.extensionOids.push_back(OidText(X509_EXTENSION_get_object(extension)));
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
    element.extensionValues.emplace_back(value->data, value->data + value->length);
  }
  for (int i = 0; i < count; ++i) {
    CERT_EXTENSION extension{};
    extension.pszObjId = &element.extensionOids[static_cast<size_t>(i)][0];
    extension.fCritical = X509_EXTENSION_get_critical(X509_get_ext(element.x509, i)) ? TRUE : FALSE;
    SetBlob(extension.Value, element.extensionValues[static_cast<size_t>(i)]);
    element.extensions.push_back(extension);
  }
}

// Each variable-length field of CERT_INFO points into a member of the same CertData, so that
// member is filled before its pointer is taken and must not change afterwards.
void FillInfo(CertData& element) {
  X509* x509 = element.x509;
  CERT_INFO& info = element.info;
  // OpenSSL's version number is zero-based, as is the CERT_INFO field: a v3 certificate gives 2.
  info.dwVersion = static_cast<DWORD>(X509_get_version(x509));
  element.serial = LittleEndianInteger(X509_get0_serialNumber(x509));
  SetBlob(info.SerialNumber, element.serial);
  FillSignatureAndKey(element);
  info.SignatureAlgorithm.pszObjId = &element.signatureOid[0];
  SetBlob(info.SignatureAlgorithm.Parameters, element.signatureParams);
  element.issuer = Encode(X509_get_issuer_name(x509), [](const X509_NAME* v, unsigned char** out) {
    return i2d_X509_NAME(v, out);
  });
  element.subject = Encode(X509_get_subject_name(x509), [](const X509_NAME* v, unsigned char** out) {
    return i2d_X509_NAME(v, out);
  });
  SetBlob(info.Issuer, element.issuer);
  SetBlob(info.Subject, element.subject);
  Asn1TimeToFileTime(X509_get0_notBefore(x509), info.NotBefore);
  Asn1TimeToFileTime(X509_get0_notAfter(x509), info.NotAfter);
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = &element.keyOid[0];
  SetBlob(info.SubjectPublicKeyInfo.Algorithm.Parameters, element.keyParams);
  info.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(element.publicKey.size());
  info.SubjectPublicKeyInfo.PublicKey.pbData = element.publicKey.empty() ? nullptr : element.publicKey.data();
  const ASN1_BIT_STRING* issuerUid = nullptr;
  const ASN1_BIT_STRING* subjectUid = nullptr;
  X509_get0_uids(x509, &issuerUid, &subjectUid);
  SetBitBlob(info.IssuerUniqueId, issuerUid, element.issuerUniqueId);
  SetBitBlob(info.SubjectUniqueId, subjectUid, element.subjectUniqueId);
  FillExtensions(element);
  // Taken only after FillExtensions has finished, because the array may move while it grows.
  info.cExtension = static_cast<DWORD>(element.extensions.size());
  info.rgExtension = element.extensions.empty() ? nullptr : element.extensions.data();
}

}  // namespace

// Drops redundant sign octets from the most significant end, which is the back of the vector, so
// that equal numbers get equal bytes. 05 00 becomes 05 and FF FF becomes FF, but 80 00 stays,
// because without the 00 it would read as negative. An empty or null blob counts as zero.
std::vector<BYTE> NormalisedInteger(const CRYPT_INTEGER_BLOB& blob) {
  std::vector<BYTE> bytes;
  if (blob.pbData != nullptr) bytes.assign(blob.pbData, blob.pbData + blob.cbData);
  if (bytes.empty()) bytes.push_back(0);
  while (bytes.size() > 1) {
    BYTE top = bytes.back();
    bool nextNegative = (bytes[bytes.size() - 2] & 0x80) != 0;
    if ((top == 0x00 && !nextNegative) || (top == 0xFF && nextNegative))
      bytes.pop_back();
    else
      break;
  }
  return bytes;
}

namespace {

// Compares the encoded bytes, so two encodings of the same name that differ in string type or case
// are unequal. Two empty names are equal, and memcmp is not reached with their possibly null
// pointers.
bool EqualNames(const CERT_NAME_BLOB& first, const CERT_NAME_BLOB& second) {
  if (first.cbData != second.cbData) return false;
  return first.cbData == 0 || std::memcmp(first.pbData, second.pbData, first.cbData) == 0;
}

BOOL GetSha1Property(const CertElement& element, void* data, DWORD* size) {
  return CopyOut(element.data->sha1, sizeof element.data->sha1, data, size);
}

// Flattens the information into one block, copies it out and then turns the stored offsets into
// addresses. The element's mutex is held throughout, so a concurrent property change cannot
// replace the information midway.
BOOL GetKeyProvInfoProperty(CertElement& element, void* data, DWORD* size) {
  std::lock_guard<std::mutex> lock(element.mutex);
  if (!element.keyProvInfo) {
    if (size != nullptr) *size = 0;
    return Fail(CRYPT_E_NOT_FOUND);
  }
  std::vector<BYTE> flat = element.keyProvInfo->Flatten();
  BOOL result = CopyOut(flat.data(), static_cast<DWORD>(flat.size()), data, size);
  // The flat copy may contain a PIN, so it is wiped before the vector gives its memory back.
  OPENSSL_cleanse(flat.data(), flat.size());
  // The copy's pointers were made for the local buffer; make them point
  // into the caller's.
  if (result && data != nullptr) {
    auto* info = static_cast<CRYPT_KEY_PROV_INFO*>(data);
    auto base = reinterpret_cast<uintptr_t>(data);
    auto relocate = [base](auto& pointer) {
      if (pointer != nullptr)
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(base + reinterpret_cast<uintptr_t>(pointer));
    };
    relocate(info->pwszContainerName);
    relocate(info->pwszProvName);
    // The array pointer must be relocated before the loop below, which reads the entries through
    // it. Null fields stay null: offset 0 belongs to the header, so no real item has it.
    relocate(info->rgProvParam);
    for (DWORD i = 0; i < info->cProvParam; ++i) relocate(info->rgProvParam[i].pbData);
  }
  return result;
}

}  // namespace

// Converts to 100-nanosecond ticks since 1601, reading the calendar fields as UTC through timegm.
// The Unix epoch itself becomes 116444736000000000. A null or unparsable time, or one before 1601,
// returns false and leaves fileTime untouched.
bool Asn1TimeToFileTime(const ASN1_TIME* time, FILETIME& fileTime) {
  struct tm calendar {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &calendar) != 1) return false;
  time_t seconds = timegm(&calendar);
  // 1601-01-01 lies 11644473600 seconds before the Unix epoch.
  int64_t ticks = (static_cast<int64_t>(seconds) + 11644473600LL) * 10000000LL;
  if (ticks < 0) return false;
  fileTime.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  fileTime.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return true;
}

// Makes a copy that no longer depends on the caller's structure. A null container or provider name
// becomes an empty string, and Flatten later hands it back as a pointer to an empty string, not as
// null.
KeyProvInfo KeyProvInfo::From(const CRYPT_KEY_PROV_INFO& info) {
  KeyProvInfo copy;
  if (info.pwszContainerName != nullptr) copy.containerName = info.pwszContainerName;
  if (info.pwszProvName != nullptr) copy.providerName = info.pwszProvName;
  copy.providerType = info.dwProvType;
  copy.flags = info.dwFlags;
  copy.keySpec = info.dwKeySpec;
  for (DWORD i = 0; i < info.cProvParam && info.rgProvParam != nullptr; ++i) {
    const CRYPT_KEY_PROV_PARAM& source = info.rgProvParam[i];
    Param param;
    param.id = source.dwParam;
    param.flags = source.dwFlags;
    // Kept apart from the data size, so that a null pointer and a pointer to zero bytes remain
    // different after Flatten.
    param.present = source.pbData != nullptr;
    if (source.pbData != nullptr) param.data.Assign(source.pbData, source.cbData);
    copy.params.push_back(std::move(param));
  }
  return copy;
}

// Offsets are stored in the pointer fields; the caller relocates them.
std::vector<BYTE> KeyProvInfo::Flatten() const {
  // Rounds up to a multiple of 8, for example 13 to 16 and 16 to 16. The block holds the header,
  // parameter array, container name, provider name and parameter data in that order, each starting
  // at such an offset.
  auto align = [](size_t offset) { return (offset + 7) & ~size_t{7}; };
  size_t paramsAt = align(sizeof(CRYPT_KEY_PROV_INFO));
  size_t containerAt = align(paramsAt + params.size() * sizeof(CRYPT_KEY_PROV_PARAM));
  size_t providerAt = align(containerAt + (containerName.size() + 1) * sizeof(wchar_t));
  size_t dataAt = align(providerAt + (providerName.size() + 1) * sizeof(wchar_t));
  size_t total = dataAt;
  for (const Param& param : params) total = align(total + param.data.size());
  // The zero fill also supplies the terminators of both names: the layout reserves one extra
  // wchar_t for each, and the copies below leave it out.
  std::vector<BYTE> flat(total, 0);

  CRYPT_KEY_PROV_INFO header{};
  header.pwszContainerName = reinterpret_cast<LPWSTR>(containerAt);
  header.pwszProvName = reinterpret_cast<LPWSTR>(providerAt);
  header.dwProvType = providerType;
  header.dwFlags = flags;
  header.cProvParam = static_cast<DWORD>(params.size());
  header.rgProvParam = params.empty() ? nullptr : reinterpret_cast<PCRYPT_KEY_PROV_PARAM>(paramsAt);
  header.dwKeySpec = keySpec;
  std::memcpy(flat.data(), &header, sizeof header);
  std::memcpy(flat.data() + containerAt, containerName.c_str(), containerName.size() * sizeof(wchar_t));
  std::memcpy(flat.data() + providerAt, providerName.c_str(), providerName.size() * sizeof(wchar_t));
  // Advances by the same rounding as the total computed above; the two must stay in step, or the
  // data copies would run past the block.
  size_t at = dataAt;
  for (size_t i = 0; i < params.size(); ++i) {
    CRYPT_KEY_PROV_PARAM param{};
    param.dwParam = params[i].id;
    param.dwFlags = params[i].flags;
    param.cbData = static_cast<DWORD>(params[i].data.size());
    if (params[i].present) {
      param.pbData = reinterpret_cast<BYTE*>(at);
      if (!params[i].data.empty()) std::memcpy(flat.data() + at, params[i].data.data(), params[i].data.size());
      at = align(at + params[i].data.size());
    }
    std::memcpy(flat.data() + paramsAt + i * sizeof param, &param, sizeof param);
  }
  return flat;
}

// Gives back the reference that NewCertData took.
CertData::~CertData() { X509_free(x509); }

// Takes its own reference to the certificate, so the caller keeps and must still free its own.
// FillInfo stores pointers into this object's members, so the finished CertData is shared through
// its pointer and must not be copied by value.
CertDataPtr NewCertData(X509* certificate) {
  auto data = std::make_shared<CertData>();
  X509_up_ref(certificate);
  data->x509 = certificate;
  data->encoded = Encode(certificate, [](const X509* v, unsigned char** out) { return i2d_X509(v, out); });
  unsigned int size = 0;
  X509_digest(certificate, EVP_sha1(), data->sha1, &size);
  FillInfo(*data);
  data->subjectAttributes = NameAttributes(X509_get_subject_name(certificate));
  if (const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(certificate)) {
    data->hasKeyId = true;
    data->keyId.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(keyId)),
                       static_cast<size_t>(ASN1_STRING_length(keyId)));
  }
  // Reading optional parts, such as the key identifier, can leave entries in OpenSSL's error
  // queue, which later calls on this thread could mistake for their own.
  ERR_clear_error();
  return data;
}

// Returns null with the last error set on failure. Input that fails the structure check, or has
// bytes left over, gives CRYPT_E_ASN1_CORRUPT; input that OpenSSL cannot parse gives
// CRYPT_E_ASN1_BADTAG.
CertDataPtr DecodeCertData(const BYTE* encoded, DWORD size) {
  auto refuse = [](DWORD error) {
    SetLastError(error);
    return CertDataPtr();
  };
  EnsureEngine();
  if (!GostStructuresWellFormed(encoded, size)) return refuse(CRYPT_E_ASN1_CORRUPT);
  const unsigned char* cursor = encoded;
  X509* certificate = nullptr;
  {
    // The inner block limits the lock to the d2i call; building CertData happens outside it.
    std::unique_lock<std::mutex> lock = KeyDecodingLock();
    certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size));
  }
  ERR_clear_error();
  if (certificate == nullptr) return refuse(CRYPT_E_ASN1_BADTAG);
  // d2i_X509 leaves the cursor after the last byte it consumed, so any other position than the end
  // means trailing data. NewCertData holds its own reference, so the free below is right on both
  // paths.
  CertDataPtr data = cursor == encoded + size ? NewCertData(certificate) : nullptr;
  X509_free(certificate);
  return data ? data : refuse(CRYPT_E_ASN1_CORRUPT);
}

// Wraps shared certificate data in a new context. Several elements can share one CertData, but
// each has its own mutex, key-provider information and cached provider.
CertElement* NewCertElement(CertDataPtr data, Store* store, size_t storeIndex) {
  auto* element = new CertElement;
  element->data = std::move(data);
  element->x509 = element->data->x509;
  // A copy of the structure only: its pointers still lead into the shared data. Having its own
  // copy gives each element a distinct CERT_INFO address, which the registry needs as a key.
  element->info = element->data->info;
  element->context.dwCertEncodingType = kCertEncoding;
  element->context.pbCertEncoded = const_cast<BYTE*>(element->data->encoded.data());
  element->context.cbCertEncoded = static_cast<DWORD>(element->data->encoded.size());
  element->context.pCertInfo = &element->info;
  if (store != nullptr) {
    // A context that came from a store keeps that store alive; ReleaseElement gives this reference
    // back.
    store->references.fetch_add(1);
    element->store = store;
    element->storeIndex = storeIndex;
    element->context.hCertStore = store;
  }
  Registry().Add(element);
  return element;
}

CertElement* LookupCertElement(PCCERT_CONTEXT context) { return context ? Registry().ByContext(context) : nullptr; }

void AddRefElement(CertElement* element) { element->references.fetch_add(1); }

// Clears the handle after releasing it, so a second call does nothing.
// CertSetCertificateContextProperty calls it with the element's mutex held; ReleaseElement calls
// it once the last reference is gone.
void ReleaseCachedProvider(CertElement& element) {
  if (element.cachedProvider != 0) CryptReleaseContext(element.cachedProvider, 0);
  element.cachedProvider = 0;
}

void ReleaseElement(CertElement* element) {
  if (element->references.fetch_sub(1) != 1) return;
  // Removed from the registry before anything is torn down, so that new lookups no longer find the
  // element.
  Registry().Remove(element);
  // Releasing the provider may change the last error; restoring it lets a caller free a context on
  // a failure path without losing the original code.
  DWORD savedError = GetLastError();
  ReleaseCachedProvider(*element);
  SetLastError(savedError);
  // Read before the delete, because the store must be released last and the element is gone by
  // then.
  Store* store = element->store;
  delete element;  // wipes the PIN of its key-provider information
  if (store != nullptr) ReleaseStore(store);
}

bool EqualIntegers(const CRYPT_INTEGER_BLOB& first, const CRYPT_INTEGER_BLOB& second) {
  return NormalisedInteger(first) == NormalisedInteger(second);
}

// The returned X509 is borrowed from the context, with no added reference, so it must not be freed
// and lasts only as long as the certificate data.
X509* CertX509(PCCERT_CONTEXT context) {
  CertElement* element = LookupCertElement(context);
  return element != nullptr ? element->x509 : nullptr;
}

PCCERT_CONTEXT CertContextFromX509(X509* certificate) {
  if (certificate == nullptr) return FailNull<const CERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG));
  return &NewCertElement(NewCertData(certificate), nullptr, 0)->context;
}

// Finds the data when name is the Subject field inside a live context's own CERT_INFO, by stepping
// back to the start of that structure. A name stored elsewhere finds nothing. The returned shared
// pointer keeps the data alive even if the context is freed.
CertDataPtr CertDataOfSubject(const CERT_NAME_BLOB* name) {
  // Only a lookup key until the registry knows it: never read through.
  const auto address = reinterpret_cast<uintptr_t>(name) - offsetof(CERT_INFO, Subject);
  CertElement* element = Registry().ByInfo(reinterpret_cast<const CERT_INFO*>(address));
  // The blob must still be the one FillInfo set, by address and size; a caller may have pointed
  // the field at other bytes.
  if (element == nullptr || name->pbData != element->data->subject.data() ||
      name->cbData != element->data->subject.size())
    return nullptr;
  return element->data;
}

// Adds no reference: the result is valid only while the context that owns info lives.
PCCERT_CONTEXT CertContextOfInfo(const CERT_INFO* info) {
  CertElement* element = info ? Registry().ByInfo(info) : nullptr;
  return element != nullptr ? &element->context : nullptr;
}

}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                                      DWORD cbCertEncoded) {
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || pbCertEncoded == nullptr)
    return FailNull<const CERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG));
  CertDataPtr data = DecodeCertData(pbCertEncoded, cbCertEncoded);
  if (!data) return nullptr;
  return &NewCertElement(std::move(data), nullptr, 0)->context;
}

// Returns the same pointer with one more reference, so each successful duplicate needs its own
// CertFreeCertificateContext. Null gives null without setting an error; an unknown pointer gives
// E_INVALIDARG.
MAVIK_API PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  CertElement* element = LookupCertElement(pCertContext);
  if (element == nullptr) return pCertContext == nullptr ? nullptr : FailNull<const CERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG));
  AddRefElement(element);
  return pCertContext;
}

MAVIK_API BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (pCertContext == nullptr) return TRUE;
  CertElement* element = LookupCertElement(pCertContext);
  if (element == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  ReleaseElement(element);
  return TRUE;
}

MAVIK_API BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                                 DWORD* pcbData) {
  CertElement* element = LookupCertElement(pCertContext);
  if (element == nullptr || pcbData == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  switch (dwPropId) {
    case CERT_KEY_PROV_INFO_PROP_ID:
      return GetKeyProvInfoProperty(*element, pvData, pcbData);
    case CERT_SHA1_HASH_PROP_ID:
      return GetSha1Property(*element, pvData, pcbData);
    default:
      return Fail(CRYPT_E_NOT_FOUND);
  }
}

// Key-provider information is kept in memory only, whatever the flags: the
// administration command is the one writer of the stores.
MAVIK_API BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                                 const void* pvData) {
  (void)dwFlags;
  CertElement* element = LookupCertElement(pCertContext);
  if (element == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (dwPropId != CERT_KEY_PROV_INFO_PROP_ID) return Fail(static_cast<DWORD>(E_INVALIDARG));
  // The same mutex guards CryptAcquireCertificatePrivateKey, so an acquisition sees either the old
  // information and handle or the new, not a mixture.
  std::lock_guard<std::mutex> lock(element->mutex);
  // A new PIN or container must take effect on the next acquisition.
  ReleaseCachedProvider(*element);
  // Null removes the property; a later acquisition then fails with CRYPT_E_NO_KEY_PROPERTY.
  if (pvData == nullptr) {
    element->keyProvInfo.reset();
    return TRUE;
  }
  element->keyProvInfo = std::make_unique<KeyProvInfo>(KeyProvInfo::From(*static_cast<const CRYPT_KEY_PROV_INFO*>(pvData)));
  return TRUE;
}

// Compares values, not bytes: 05 and 05 00 are equal. FALSE for unequal numbers leaves the last
// error alone, unlike FALSE for a null argument.
MAVIK_API BOOL CertCompareIntegerBlob(PCRYPT_INTEGER_BLOB pInt1, PCRYPT_INTEGER_BLOB pInt2) {
  if (pInt1 == nullptr || pInt2 == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  return EqualIntegers(*pInt1, *pInt2) ? TRUE : FALSE;
}

MAVIK_API BOOL CertCompareCertificateName(DWORD dwCertEncodingType, PCERT_NAME_BLOB pCertName1,
                                          PCERT_NAME_BLOB pCertName2) {
  (void)dwCertEncodingType;
  if (pCertName1 == nullptr || pCertName2 == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  return EqualNames(*pCertName1, *pCertName2) ? TRUE : FALSE;
}

// Issuer and serial number together identify a certificate, so the remaining fields are ignored
// and callers need fill in only these two.
MAVIK_API BOOL CertCompareCertificate(DWORD dwCertEncodingType, PCERT_INFO pCertId1, PCERT_INFO pCertId2) {
  (void)dwCertEncodingType;
  if (pCertId1 == nullptr || pCertId2 == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  return EqualNames(pCertId1->Issuer, pCertId2->Issuer) &&
                 EqualIntegers(pCertId1->SerialNumber, pCertId2->SerialNumber)
             ? TRUE
             : FALSE;
}

}  // extern "C"
