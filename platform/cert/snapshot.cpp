// Store snapshots kept per process. A store directory is read (certificates,
// key links, CRLs) when it is first opened and again only when its state
// changed: the stat of the directory and of its crl/ folder. Every write of
// mavikadm goes through a rename in one of them, so it changes that state.
#include "snapshot.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <openssl/err.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace mavik {
namespace {

// File times come from a coarse clock, and some file systems keep whole (or
// even two) seconds: two changes close together may leave the directory in
// a state that looks the same. A snapshot taken that soon after the last
// change is not trusted to show the next one; it is read again on the next
// open, until one is taken after this window.
constexpr int64_t kUnsettledNs = 3'000'000'000;

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

struct DirectoryState {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  int64_t modified = 0;
  int64_t changed = 0;
  off_t size = 0;
  nlink_t links = 0;

  bool operator==(const DirectoryState& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           modified == other.modified && changed == other.changed && size == other.size && links == other.links;
  }
  int64_t Latest() const { return std::max(modified, changed); }
};

DirectoryState StateOf(const std::string& path) {
  DirectoryState state;
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return state;
  state.exists = true;
  state.device = status.st_dev;
  state.inode = status.st_ino;
  state.modified = Nanoseconds(status.st_mtim);
  state.changed = Nanoseconds(status.st_ctim);
  state.size = status.st_size;
  state.links = status.st_nlink;
  return state;
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* handle = opendir(directory.c_str());
  if (handle == nullptr) return names;
  while (dirent* entry = readdir(handle)) names.emplace_back(entry->d_name);
  closedir(handle);
  return names;
}

bool EndsWith(const std::string& name, const char* suffix, size_t minimum) {
  size_t length = std::char_traits<char>::length(suffix);
  return name.size() >= minimum && name.compare(name.size() - length, length, suffix) == 0;
}

// Certificate files in insertion order: by the number before the dash.
std::vector<std::string> CertificateFiles(const std::string& directory) {
  std::vector<std::pair<unsigned long, std::string>> numbered;
  for (const std::string& name : DirectoryEntries(directory)) {
    if (!EndsWith(name, ".cer", 6)) continue;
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
std::shared_ptr<const KeyProvInfo> ReadProvFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return nullptr;
  auto info = std::make_shared<KeyProvInfo>();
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

void ReadCrls(const std::string& directory, std::vector<X509_CRL*>& crls) {
  for (const std::string& name : DirectoryEntries(directory)) {
    if (!EndsWith(name, ".crl", 5)) continue;
    std::vector<unsigned char> der;
    if (!ReadFileBytes(directory + "/" + name, der) || der.empty()) continue;
    const unsigned char* cursor = der.data();
    if (X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size()))) crls.push_back(crl);
    ERR_clear_error();
  }
}

SnapshotPtr Load(const std::string& directory) {
  static std::atomic<uint64_t> generations{0};
  EnsureEngine();
  auto snapshot = std::make_shared<StoreSnapshot>();
  snapshot->directory = directory;
  snapshot->generation = ++generations;
  for (const std::string& path : CertificateFiles(directory)) {
    X509* certificate = ReadCertificate(path);
    if (certificate == nullptr) continue;  // one damaged file does not hide the others
    CertDataPtr data = NewCertData(certificate);
    X509_free(certificate);
    snapshot->Add(std::move(data), ReadProvFile(path.substr(0, path.size() - 4) + ".prov"));
  }
  ReadCrls(directory + "/crl", snapshot->crls);
  return snapshot;
}

// The snapshot of one directory with the state it was read in. `trusted`
// is false while the state may not yet show a change made after it.
struct CacheEntry {
  std::mutex mutex;
  DirectoryState directory;
  DirectoryState crl;
  SnapshotPtr snapshot;
  bool trusted = false;
};

class SnapshotCache {
 public:
  // `state` is the directory's, taken at `now`.
  SnapshotPtr Get(const std::string& directory, int64_t now, const DirectoryState& state) {
    if (!state.exists) return nullptr;
    std::shared_ptr<CacheEntry> entry = EntryOf(directory);
    const DirectoryState crlState = StateOf(directory + "/crl");
    // Opens of one directory wait for each other's reading, so a changed
    // store is read once.
    std::lock_guard<std::mutex> lock(entry->mutex);
    if (entry->snapshot && entry->trusted && entry->directory == state && entry->crl == crlState)
      return entry->snapshot;
    entry->snapshot = Load(directory);
    entry->directory = state;
    entry->crl = crlState;
    entry->trusted = now - std::max(state.Latest(), crlState.Latest()) > kUnsettledNs;
    return entry->snapshot;
  }

 private:
  std::shared_ptr<CacheEntry> EntryOf(const std::string& directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<CacheEntry>& entry = entries_[directory];
    if (!entry) entry = std::make_shared<CacheEntry>();
    return entry;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CacheEntry>> entries_;
};

// Open stores and contexts share their snapshots: they outlive the cache,
// which goes with the library when a host unloads it.
SnapshotCache& Cache() {
  static SnapshotCache cache;
  return cache;
}

}  // namespace

StoreSnapshot::~StoreSnapshot() {
  for (X509_CRL* crl : crls) X509_CRL_free(crl);
}

namespace {

template <typename Map, typename Key>
void AddPosition(Map& index, Key&& key, uint32_t position) {
  StoreSnapshot::Positions& positions = index[std::forward<Key>(key)];
  if (positions.empty() || positions.back() != position) positions.push_back(position);
}

}  // namespace

void StoreSnapshot::Add(CertDataPtr data, std::shared_ptr<const KeyProvInfo> keyLink) {
  const auto position = static_cast<uint32_t>(certificates.size());
  AddPosition(bySha1, Sha1Key(data->sha1), position);
  AddPosition(byIssuerSerial, IssuerSerialKey(data->info.Issuer, data->info.SerialNumber), position);
  if (data->hasKeyId) AddPosition(bySubjectKeyId, data->keyId, position);
  for (const NameAttribute& attribute : data->subjectAttributes)
    AddPosition(bySubjectAttribute, SubjectAttributeKey(attribute.oid, attribute.text), position);
  certificates.push_back(std::move(data));
  keyLinks.push_back(std::move(keyLink));
}

std::string StoresDirectory(Location location) {
  std::string root = LocationRoot(location);
  if (root.empty()) return std::string();
  return root + (location == Location::machine ? "/stores/machine" : "/stores/user");
}

namespace {

// The directory of a store and its state: the exact name first, else the
// first name that matches without regard to case.
std::string ResolveStore(Location location, const std::string& name, DirectoryState& state) {
  std::string stores = StoresDirectory(location);
  if (stores.empty() || !IsSafeName(name)) return std::string();
  state = StateOf(stores + "/" + name);
  if (state.exists) return stores + "/" + name;
  for (const std::string& entry : DirectoryEntries(stores)) {
    if (!IsSafeName(entry) || strcasecmp(entry.c_str(), name.c_str()) != 0) continue;
    state = StateOf(stores + "/" + entry);
    if (state.exists) return stores + "/" + entry;
  }
  return std::string();
}

}  // namespace

SnapshotPtr StoreSnapshotOf(Location location, const std::string& name) {
  const int64_t now = Now();
  DirectoryState state;
  std::string directory = ResolveStore(location, name, state);
  return directory.empty() ? nullptr : Cache().Get(directory, now, state);
}

SnapshotPtr SnapshotOf(const std::string& directory) {
  const int64_t now = Now();
  return Cache().Get(directory, now, StateOf(directory));
}

std::string Sha1Key(const BYTE* sha1) { return std::string(reinterpret_cast<const char*>(sha1), 20); }

std::string IssuerSerialKey(const CERT_NAME_BLOB& issuer, const CRYPT_INTEGER_BLOB& serial) {
  std::vector<BYTE> number = NormalisedInteger(serial);
  std::string key = std::to_string(issuer.cbData) + ":";
  if (issuer.cbData > 0) key.append(reinterpret_cast<const char*>(issuer.pbData), issuer.cbData);
  key.append(reinterpret_cast<const char*>(number.data()), number.size());
  return key;
}

std::wstring SubjectAttributeKey(const std::string& oid, const std::wstring& text) {
  std::wstring key(oid.begin(), oid.end());
  key += L'\0';
  return key + text;
}

}  // namespace mavik
