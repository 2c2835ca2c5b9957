// Certificate contexts, the decoded certificates behind them and the stores
// that hold them.
#ifndef MAVIK_CERTIFICATE_H
#define MAVIK_CERTIFICATE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "certificate_index.h"
#include "crl_index.h"
#include "mavik_internal.h"

namespace mavik {

struct Store;
struct StoreSnapshot;

// A deep copy of CRYPT_KEY_PROV_INFO; parameter data (the PIN) is wiped.
struct KeyProvInfo {
  struct Param {
    DWORD id = 0;
    DWORD flags = 0;
    bool present = false;  // pbData was not null
    SecretBytes data;
  };
  std::wstring containerName;
  std::wstring providerName;
  DWORD providerType = 0;
  DWORD flags = 0;
  DWORD keySpec = 0;
  std::vector<Param> params;

  static KeyProvInfo From(const CRYPT_KEY_PROV_INFO& info);
  // The CryptoAPI flat form: the structure followed by its arrays and texts.
  std::vector<BYTE> Flatten() const;
};

// One attribute of a subject name: its OID and its value as text (the text
// CertNameToStrW writes for it, before any quoting).
struct NameAttribute {
  std::string oid;
  std::wstring text;
  int set = 0;  // the RDN it belongs to
};

// A certificate decoded once: the OpenSSL object, its encoding and the
// CryptoAPI view of it. Nothing changes it after it is built, so every
// context made from it (in every store snapshot that holds it) shares it.
struct CertData {
  X509* x509 = nullptr;
  CERT_INFO info{};  // its pointers lead into the storage below
  unsigned char sha1[20] = {};
  std::vector<NameAttribute> subjectAttributes;
  bool hasKeyId = false;  // a subject key identifier extension
  std::string keyId;      // its value

  // Storage behind the pointers of `info` and of the contexts.
  std::vector<BYTE> encoded, serial, issuer, subject, signatureParams, keyParams, publicKey;
  std::vector<BYTE> issuerUniqueId, subjectUniqueId;
  std::string signatureOid, keyOid;
  std::vector<std::string> extensionOids;
  std::vector<std::vector<BYTE>> extensionValues;
  std::vector<CERT_EXTENSION> extensions;

  CertData() = default;
  CertData(const CertData&) = delete;
  CertData& operator=(const CertData&) = delete;
  ~CertData();
};
using CertDataPtr = std::shared_ptr<const CertData>;

// Decodes what CryptoAPI shows of a certificate (takes its own reference).
CertDataPtr NewCertData(X509* certificate);
// The data of an encoded certificate, or null + last error for bytes that
// are not exactly one well-formed certificate.
CertDataPtr DecodeCertData(const BYTE* encoded, DWORD size);

// One certificate as CryptoAPI hands it out. The CERT_CONTEXT comes first so
// a PCCERT_CONTEXT of ours is a pointer to its element. Properties (the key
// link with a caller's PIN, the cached provider) belong to the element: they
// are never shared with another open of the store.
struct CertElement {
  CERT_CONTEXT context{};
  CERT_INFO info{};  // a copy of data->info, so that its address names this context
  CertDataPtr data;
  X509* x509 = nullptr;  // data->x509
  std::atomic<int> references{1};
  Store* store = nullptr;  // holds a reference when set
  size_t storeIndex = 0;   // position in the store's snapshot

  std::mutex mutex;  // guards the properties
  std::unique_ptr<KeyProvInfo> keyProvInfo;
  HCRYPTPROV cachedProvider = 0;

  CertElement() = default;
  CertElement(const CertElement&) = delete;
  CertElement& operator=(const CertElement&) = delete;
};

// A context for decoded certificate data, registered as live.
CertElement* NewCertElement(CertDataPtr data, Store* store, size_t storeIndex);
// The live element of a context handed out by us, or null.
CertElement* LookupCertElement(PCCERT_CONTEXT context);
void AddRefElement(CertElement* element);
void ReleaseElement(CertElement* element);
void ReleaseCachedProvider(CertElement& element);

// An open store: a snapshot of its directory (or of what was added to a
// memory store), or the certificates and CRLs of a message, and the
// contexts handed out of it, made when first asked for (one per
// certificate while the store is open). What it holds is read under its mutex: a memory store
// grows, and a message store decodes a certificate for CryptoAPI when a
// search first needs it.
struct Store {
  std::atomic<int> references{1};
  std::mutex mutex;
  std::shared_ptr<const StoreSnapshot> snapshot;  // empty for a message store
  std::shared_ptr<StoreSnapshot> additions;       // the same snapshot, for a memory store only
  std::shared_ptr<const CertificateIndex> carried;  // a message store's certificates
  std::shared_ptr<const CrlIndex> carriedCrls;      // and its CRLs
  std::vector<CertDataPtr> carriedData;              // by position, made when needed
  std::unordered_map<size_t, CertElement*> elements;  // one reference each while open
  bool open = true;
};

void ReleaseStore(Store* store);

// What the store of a message holds: its certificates and its CRLs; both
// null for another store, or a handle that is no open store.
struct MessageMaterial {
  std::shared_ptr<const CertificateIndex> certificates;
  std::shared_ptr<const CrlIndex> crls;
};
MessageMaterial MessageStoreMaterial(HCERTSTORE store);

// 100-ns ticks since 1601 of an ASN.1 time; false when it does not parse.
bool Asn1TimeToFileTime(const ASN1_TIME* time, FILETIME& fileTime);

// The integer bytes of a CryptoAPI blob compared as little-endian numbers.
bool EqualIntegers(const CRYPT_INTEGER_BLOB& first, const CRYPT_INTEGER_BLOB& second);
// The integer bytes without the high-order bytes that only repeat the sign.
std::vector<BYTE> NormalisedInteger(const CRYPT_INTEGER_BLOB& blob);

// The text of a name attribute's value as the name texts show it; types
// that hold no text show their encoding in hexadecimal after '#'.
std::wstring AttributeValueText(const ASN1_STRING* value);
// The attributes of a name, in encoded order.
std::vector<NameAttribute> NameAttributes(const X509_NAME* name);
// The certificate data whose subject `name` is, when it is the Subject
// blob of a live context's CERT_INFO as handed out; else null.
CertDataPtr CertDataOfSubject(const CERT_NAME_BLOB* name);

}  // namespace mavik

#endif
