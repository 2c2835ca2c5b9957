// System certificate stores kept on disk:
//   <root>/stores/<user|machine>/<Store>/NNNN-<sha1>.cer   DER certificate
//   <root>/stores/<user|machine>/<Store>/NNNN-<sha1>.prov  its key container
//   <root>/stores/<user|machine>/<Store>/crl/<name>.crl    DER CRL
// NNNN is the insertion number, which gives the enumeration order. A store
// is read into memory when it is opened; nothing writes back.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "certificate.h"

namespace mavik {
namespace {

HandleRegistry<Store> stores;

const DWORD kKnownOpenFlags = CERT_SYSTEM_STORE_LOCATION_MASK | CERT_STORE_OPEN_EXISTING_FLAG |
                              CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG | CERT_STORE_READONLY_FLAG |
                              CERT_STORE_CREATE_NEW_FLAG;

std::string StoresDirectory(Location location) {
  std::string root = LocationRoot(location);
  if (root.empty()) return std::string();
  return root + (location == Location::machine ? "/stores/machine" : "/stores/user");
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* handle = opendir(directory.c_str());
  if (handle == nullptr) return names;
  while (dirent* entry = readdir(handle)) names.emplace_back(entry->d_name);
  closedir(handle);
  return names;
}

bool IsDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Certificate files in insertion order: by the number before the dash.
std::vector<std::string> CertificateFiles(const std::string& directory) {
  std::vector<std::pair<unsigned long, std::string>> numbered;
  for (const std::string& name : DirectoryEntries(directory)) {
    if (name.size() < 6 || name.compare(name.size() - 4, 4, ".cer") != 0) continue;
    char* end = nullptr;
    unsigned long number = std::strtoul(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '-') continue;
    numbered.emplace_back(number, name);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> files;
  for (auto& entry : numbered) files.push_back(directory + "/" + entry.second);
  return files;
}

X509* ReadCertificate(const std::string& path) {
  std::vector<unsigned char> der;
  if (!ReadFileBytes(path, der) || der.empty()) return nullptr;
  const unsigned char* cursor = der.data();
  std::unique_lock<std::mutex> lock = KeyDecodingLock();
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  ERR_clear_error();
  return certificate;
}

// "key=value" lines of a .prov file.
std::unique_ptr<KeyProvInfo> ReadProvFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return nullptr;
  auto info = std::make_unique<KeyProvInfo>();
  std::string line;
  while (std::getline(file, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    std::wstring wide;
    if (key == "container" && Utf8ToWide(value, wide)) info->containerName = wide;
    if (key == "provname" && Utf8ToWide(value, wide)) info->providerName = wide;
    if (key == "provtype") info->providerType = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    if (key == "keyspec") info->keySpec = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    if (key == "location" && value == "machine") info->flags |= CRYPT_MACHINE_KEYSET;
  }
  if (info->containerName.empty()) return nullptr;
  return info;
}

Store* LoadStore(const std::string& directory) {
  auto* store = new Store;
  for (const std::string& path : CertificateFiles(directory)) {
    X509* certificate = ReadCertificate(path);
    if (certificate == nullptr) continue;  // one damaged file does not hide the others
    CertElement* element = NewCertElement(certificate, store);
    X509_free(certificate);
    element->keyProvInfo = ReadProvFile(path.substr(0, path.size() - 4) + ".prov");
    store->elements.push_back(element);
  }
  return store;
}

Store* LookupStore(HCERTSTORE handle) { return stores.Contains(handle) ? static_cast<Store*>(handle) : nullptr; }

// The element after `previous` in store order (the first for null) that
// `matches` accepts, with a new reference; `previous` is released.
template <typename Match>
PCCERT_CONTEXT NextMatching(Store& store, PCCERT_CONTEXT previous, Match matches) {
  CertElement* previousElement = LookupCertElement(previous);
  // A stale previous context would restart the search and never end it.
  if (previous != nullptr && previousElement == nullptr)
    return FailNull<const CERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG));
  CertElement* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    size_t start = 0;
    if (previousElement != nullptr) {
      auto at = std::find(store.elements.begin(), store.elements.end(), previousElement);
      start = at == store.elements.end() ? store.elements.size() : static_cast<size_t>(at - store.elements.begin()) + 1;
    }
    for (size_t i = start; i < store.elements.size() && found == nullptr; ++i)
      if (matches(*store.elements[i])) found = store.elements[i];
    if (found != nullptr) AddRefElement(found);
  }
  if (previousElement != nullptr) ReleaseElement(previousElement);
  if (found == nullptr) return FailNull<const CERT_CONTEXT>(CRYPT_E_NOT_FOUND);
  return &found->context;
}

bool Sha1Equals(const CertElement& element, const CRYPT_HASH_BLOB* hash) {
  if (hash == nullptr || hash->cbData != 20 || hash->pbData == nullptr) return false;
  unsigned char digest[20];
  unsigned int size = 0;
  return X509_digest(element.x509, EVP_sha1(), digest, &size) == 1 && size == 20 &&
         std::memcmp(digest, hash->pbData, 20) == 0;
}

bool StoreNameFromWide(const void* parameter, std::string& name) {
  if (parameter == nullptr) return false;
  const auto* wide = static_cast<const wchar_t*>(parameter);
  return WideToUtf8(wide, std::wcslen(wide), name) && IsSafeName(name);
}

}  // namespace

std::string FindStoreDirectory(Location location, const std::string& name) {
  std::string stores = StoresDirectory(location);
  if (stores.empty() || !IsSafeName(name)) return std::string();
  for (const std::string& entry : DirectoryEntries(stores))
    if (IsSafeName(entry) && strcasecmp(entry.c_str(), name.c_str()) == 0 && IsDirectory(stores + "/" + entry))
      return stores + "/" + entry;
  return std::string();
}

void ReadStoreDirectory(const std::string& directory, std::vector<X509*>& certificates,
                        std::vector<X509_CRL*>* crls) {
  for (const std::string& path : CertificateFiles(directory))
    if (X509* certificate = ReadCertificate(path)) certificates.push_back(certificate);
  if (crls == nullptr) return;
  std::string crlDirectory = directory + "/crl";
  for (const std::string& name : DirectoryEntries(crlDirectory)) {
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".crl") != 0) continue;
    std::vector<unsigned char> der;
    if (!ReadFileBytes(crlDirectory + "/" + name, der) || der.empty()) continue;
    const unsigned char* cursor = der.data();
    if (X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size()))) crls->push_back(crl);
    ERR_clear_error();
  }
}

void ReleaseStore(Store* store) {
  if (store->references.fetch_sub(1) != 1) return;
  stores.Remove(store);
  delete store;
}

}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                                   DWORD dwFlags, const void* pvPara) {
  (void)dwEncodingType;
  (void)hCryptProv;
  if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM_W) return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  if ((dwFlags & ~kKnownOpenFlags) != 0) return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  DWORD location = dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK;
  if (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE)
    return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  std::string name;
  if (!StoreNameFromWide(pvPara, name)) return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  EnsureEngine();
  Location where = location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? Location::machine : Location::user;
  std::string directory = FindStoreDirectory(where, name);
  if (directory.empty()) {
    if (dwFlags & (CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG))
      return FailNull<void>(MAVIK_E_STORE_NOT_FOUND);
    std::string stores = StoresDirectory(where);
    if (stores.empty()) return FailNull<void>(MAVIK_E_STORE_NOT_FOUND);
    directory = stores + "/" + name;
    if (!MakeDirectories(directory)) return FailNull<void>(MavikErrorFromErrno(errno));
  }
  Store* store = LoadStore(directory);
  stores.Add(store);
  return store;
}

// Contexts taken from the store keep it alive, so closing never invalidates
// them; the force flag changes nothing for that reason.
MAVIK_API BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  (void)dwFlags;
  if (hCertStore == nullptr) return TRUE;
  Store* store = LookupStore(hCertStore);
  if (store == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  std::vector<CertElement*> elements;
  {
    std::lock_guard<std::mutex> lock(store->mutex);
    if (!store->open) return Fail(static_cast<DWORD>(E_INVALIDARG));
    store->open = false;
    elements.swap(store->elements);
  }
  for (CertElement* element : elements) ReleaseElement(element);
  ReleaseStore(store);
  return TRUE;
}

MAVIK_API PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                    DWORD dwFindFlags, DWORD dwFindType, const void* pvFindPara,
                                                    PCCERT_CONTEXT pPrevCertContext) {
  (void)dwCertEncodingType;
  (void)dwFindFlags;
  Store* store = LookupStore(hCertStore);
  if (store == nullptr || (dwFindType != CERT_FIND_ANY && dwFindType != CERT_FIND_SHA1_HASH)) {
    CertFreeCertificateContext(pPrevCertContext);
    return FailNull<const CERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG));
  }
  if (dwFindType == CERT_FIND_ANY) return NextMatching(*store, pPrevCertContext, [](const CertElement&) { return true; });
  const auto* hash = static_cast<const CRYPT_HASH_BLOB*>(pvFindPara);
  return NextMatching(*store, pPrevCertContext, [hash](const CertElement& element) { return Sha1Equals(element, hash); });
}

MAVIK_API PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  return CertFindCertificateInStore(hCertStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr,
                                    pPrevCertContext);
}

MAVIK_API PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                            PCERT_INFO pCertId) {
  (void)dwCertEncodingType;
  Store* store = LookupStore(hCertStore);
  if (store == nullptr || pCertId == nullptr) return FailNull<const CERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG));
  return NextMatching(*store, nullptr, [pCertId](const CertElement& element) {
    return CertCompareCertificate(X509_ASN_ENCODING, const_cast<PCERT_INFO>(&element.info), pCertId) == TRUE;
  });
}

}  // extern "C"
