// Certificate context elements and the stores that hold them.
#ifndef MAVIK_CERTIFICATE_H
#define MAVIK_CERTIFICATE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mavik_internal.h"

namespace mavik {

struct Store;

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

// One certificate as CryptoAPI hands it out. The CERT_CONTEXT comes first so
// a PCCERT_CONTEXT of ours is a pointer to its element.
struct CertElement {
  CERT_CONTEXT context{};
  CERT_INFO info{};
  X509* x509 = nullptr;
  std::atomic<int> references{1};
  Store* store = nullptr;  // holds a reference when set

  std::mutex mutex;  // guards the properties
  std::unique_ptr<KeyProvInfo> keyProvInfo;
  HCRYPTPROV cachedProvider = 0;

  // Storage behind the pointers of `context` and `info`.
  std::vector<BYTE> encoded, serial, issuer, subject, signatureParams, keyParams, publicKey;
  std::vector<BYTE> issuerUniqueId, subjectUniqueId;
  std::string signatureOid, keyOid;
  std::vector<std::string> extensionOids;
  std::vector<std::vector<BYTE>> extensionValues;
  std::vector<CERT_EXTENSION> extensions;

  CertElement() = default;
  CertElement(const CertElement&) = delete;
  CertElement& operator=(const CertElement&) = delete;
  ~CertElement();
};

// Builds an element from a decoded certificate (takes a reference to it).
CertElement* NewCertElement(X509* certificate, Store* store);
// The live element of a context handed out by us, or null.
CertElement* LookupCertElement(PCCERT_CONTEXT context);
void AddRefElement(CertElement* element);
void ReleaseElement(CertElement* element);
void ReleaseCachedProvider(CertElement& element);

// A snapshot of one store directory, taken when the store is opened.
struct Store {
  std::atomic<int> references{1};
  std::mutex mutex;
  std::vector<CertElement*> elements;  // one reference each while open
  bool open = true;
};

void ReleaseStore(Store* store);

// 100-ns ticks since 1601 of an ASN.1 time; false when it does not parse.
bool Asn1TimeToFileTime(const ASN1_TIME* time, FILETIME& fileTime);

// The integer bytes of a CryptoAPI blob compared as little-endian numbers.
bool EqualIntegers(const CRYPT_INTEGER_BLOB& first, const CRYPT_INTEGER_BLOB& second);

// Reads every certificate and CRL of a store directory (used for chains).
void ReadStoreDirectory(const std::string& directory, std::vector<X509*>& certificates,
                        std::vector<X509_CRL*>* crls);
// The directory of a store, found case-insensitively; empty when absent.
std::string FindStoreDirectory(Location location, const std::string& name);

}  // namespace mavik

#endif
