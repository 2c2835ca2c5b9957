// Store snapshots kept per process. A store folder is read (certificates,
// key links, CRLs) when it is first opened and again whenever something it
// was read from may have changed, so that every open shows the store as it
// is on disk, whoever changed it and however:
// - the kernel reports every change in the store folder and its crl/ folder
//   (inotify): a file written, truncated, replaced, renamed, removed, or
//   given another owner or mode. The watch is set before the folder is read,
//   on the folder judged (by its held descriptor's name), and the reports
//   that came in are taken at the start of every open;
// - what such reports cannot show is compared at every open: which folders
//   the store's path and its crl/ path name now (a folder replaced, a link
//   changed, anything on the way), and the state of the entries whose
//   content lives elsewhere (links, files with further hard links);
// - where no report can be had (no inotify instance or no watch left, a
//   file system that does not report changes made by other machines or by
//   a user-space daemon, no name for the held folder that only a mount
//   could change), the state of the folders and of every file is
//   compared at every open instead; reports lost to a full queue make every
//   store be read again.
// The files and every folder on the way are judged as they are read (see
// JudgePath); the path to the store is judged again at every open, since
// a change to a folder above it raises no report.
#include "snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <openssl/err.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>

#include "file_owners.h"
#include "process_files.h"

namespace mavik {
namespace {

// File times come from a coarse clock, and some file systems keep whole (or
// even two) seconds: two changes close together may leave a file in a state
// that looks the same. Where states are compared, a snapshot read that soon
// after the last change of one of them is not trusted to show the next one;
// it is read again on the next open, until one is read after this window.
constexpr int64_t kUnsettledNs = 3'000'000'000;

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

// What stat shows of a file or folder, enough to tell that it changed; all
// zero for one that does not exist.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  nlink_t links = 0;
  off_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;

  static FileState Of(const struct stat& status) {
    return {status.st_dev,  status.st_ino,  status.st_mode, status.st_uid, status.st_nlink,
            status.st_size, Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim)};
  }
  bool SameObject(const FileState& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const FileState& other) const {
    return SameObject(other) && mode == other.mode && owner == other.owner && links == other.links &&
           size == other.size && modified == other.modified && changed == other.changed;
  }
  int64_t Latest() const { return std::max(modified, changed); }
};

// The store folder and its crl/ folder as their paths name them now: real
// paths and states.
struct Folders {
  std::string folder;
  FileState folderState;
  bool hasCrl = false;
  std::string crl;
  FileState crlState;
};

// Whom a store is judged for: the caller, or every account that can reach
// the root as well, for whom the folders of a store are listed and its
// files read.
enum class Readers { caller, everyAccount };

PathCheck JudgeFor(Readers readers, const std::string& path, Use use, Refusal& refusal, struct stat* status,
                   std::string* real, const Base& base, int* held) {
  if (readers == Readers::everyAccount) return JudgePathForEveryAccount(path, base, use, refusal, status, real, held);
  return JudgePath(path, Guard::shared, refusal, status, real, base, held);
}

// A store's folder and its crl/ folder, held while the store is judged and
// read: what is read is beneath the folders judged, whatever their paths
// lead to meanwhile.
struct HeldFolders {
  ortane::Descriptor folder;
  ortane::Descriptor crl;
};

// Judges the crl/ folder of the store folder `held.folder` (`now.folder`),
// held in `held.crl` where `hold` asks for it (to be read), else only
// looked at.
PathCheck CurrentCrlFolder(Folders& now, HeldFolders& held, Refusal& refusal, Readers readers, bool hold) {
  struct stat status;
  int fd = -1;
  const PathCheck check = JudgeFor(readers, "crl", Use::list, refusal, &status, &now.crl,
                                   Base(now.folder, held.folder.get()), hold ? &fd : nullptr);
  held.crl = ortane::Descriptor(fd);
  if (check == PathCheck::refused) return check;
  now.hasCrl = check == PathCheck::safe && S_ISDIR(status.st_mode);
  now.crlState = now.hasCrl ? FileState::Of(status) : FileState{};
  return PathCheck::safe;
}

// Judges the path of a store (`name` in the real folder `stores`), held,
// and of its crl/ folder, held where `holdCrl` asks for it.
PathCheck CurrentFolders(const Base& stores, const std::string& name, Folders& now, HeldFolders& held,
                         Refusal& refusal, Readers readers, bool holdCrl) {
  struct stat status;
  int fd = -1;
  PathCheck check = JudgeFor(readers, name, Use::list, refusal, &status, &now.folder, stores, &fd);
  held.folder = ortane::Descriptor(fd);
  if (check != PathCheck::safe) return check;
  if (!S_ISDIR(status.st_mode)) return PathCheck::missing;
  now.folderState = FileState::Of(status);
  return CurrentCrlFolder(now, held, refusal, readers, holdCrl);
}

// An entry compared at every open, by its path below the store folder.
struct CheckedEntry {
  std::string name;
  FileState state;
};

// What a snapshot was read from.
struct Source {
  Folders folders;
  bool watched = false;  // the kernel reports the changes of both folders
  std::vector<CheckedEntry> checked;
  bool settled = false;  // no state compared changed within the window before the reading
};

FileState EntryStateNow(const Base& folder, const std::string& name, PathCheck& check) {
  Refusal ignored;
  struct stat status;
  check = JudgePath(name, Guard::shared, ignored, &status, nullptr, folder);
  return check == PathCheck::safe ? FileState::Of(status) : FileState{};
}

// Whether the store is still what its snapshot was read from; `quiet`: no
// report came for its folders since the watch was set.
bool Unchanged(const Source& source, const Folders& now, const HeldFolders& held, bool quiet) {
  const Folders& then = source.folders;
  if (!source.settled || then.hasCrl != now.hasCrl) return false;
  if (source.watched) {
    if (!quiet || !then.folderState.SameObject(now.folderState)) return false;
    if (then.hasCrl && !then.crlState.SameObject(now.crlState)) return false;
  } else if (!(then.folderState == now.folderState) || (then.hasCrl && !(then.crlState == now.crlState))) {
    return false;
  }
  for (const CheckedEntry& entry : source.checked) {
    PathCheck check = PathCheck::safe;
    if (!(EntryStateNow(Base(now.folder, held.folder.get()), entry.name, check) == entry.state) ||
        check == PathCheck::refused)
      return false;
  }
  return true;
}

bool Settled(const Source& source, int64_t readAt) {
  int64_t latest = 0;
  if (!source.watched) {
    latest = std::max(source.folders.folderState.Latest(), source.folders.crlState.Latest());
  }
  for (const CheckedEntry& entry : source.checked) latest = std::max(latest, entry.state.Latest());
  return readAt - latest > kUnsettledNs;
}

// An entry of a folder; `linked`: what it holds may change without a
// report for the folder (a link, or a type readdir did not tell).
struct FolderEntry {
  std::string name;
  bool linked = false;
};

// The entries of the folder held by `folder`.
std::vector<FolderEntry> DirectoryEntries(int folder) {
  std::vector<ListedEntry> listed;
  ListFolder(folder, listed);
  std::vector<FolderEntry> entries;
  for (ListedEntry& entry : listed) entries.push_back({std::move(entry.name), entry.type != DT_REG});
  return entries;
}

bool EndsWith(const std::string& name, const char* suffix, size_t minimum) {
  size_t length = std::char_traits<char>::length(suffix);
  return name.size() >= minimum && name.compare(name.size() - length, length, suffix) == 0;
}

// Certificate files in insertion order: by the number before the dash.
std::vector<FolderEntry> CertificateFiles(const std::vector<FolderEntry>& entries) {
  std::vector<std::pair<unsigned long, const FolderEntry*>> numbered;
  for (const FolderEntry& entry : entries) {
    const std::string& name = entry.name;
    if (!EndsWith(name, ".cer", 6)) continue;
    char* end = nullptr;
    unsigned long number = std::strtoul(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '-') continue;
    numbered.emplace_back(number, &entry);
  }
  std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
  });
  std::vector<FolderEntry> files;
  for (auto& entry : numbered) files.push_back(*entry.second);
  return files;
}

// Reads the files of one store folder, each judged as it is read, and
// notes those that must be compared at every open.
class StoreReader {
 public:
  StoreReader(Source& source, const HeldFolders& held, Refusal& refusal, Readers readers)
      : source_(source), folder_(source.folders.folder, held.folder.get()), refusal_(refusal), readers_(readers) {}

  // False when the file is refused; `bytes` is empty when it is gone.
  bool Read(const FolderEntry& entry, const std::string& below, std::vector<unsigned char>& bytes) {
    const std::string name = below + entry.name;
    struct stat status;
    switch (ReadJudgedFile(name, Guard::shared, bytes, refusal_, &status, folder_)) {
      case PathCheck::refused:
        return false;
      case PathCheck::missing:
        // Gone since the listing: the folder shows that, unless it was a
        // link whose target may come back.
        if (entry.linked || !source_.watched) source_.checked.push_back({name, FileState{}});
        return true;
      case PathCheck::safe:
        break;
    }
    if (readers_ == Readers::everyAccount &&
        JudgePathForEveryAccount(name, folder_, Use::read, refusal_) == PathCheck::refused)
      return false;
    // A write through another hard link is reported to that link's folder.
    if (entry.linked || status.st_nlink > 1 || !source_.watched)
      source_.checked.push_back({name, FileState::Of(status)});
    return true;
  }

 private:
  Source& source_;
  const Base folder_;
  Refusal& refusal_;
  const Readers readers_;
};

X509* DecodeCertificate(const std::vector<unsigned char>& der) {
  if (der.empty()) return nullptr;
  const unsigned char* cursor = der.data();
  std::unique_lock<std::mutex> lock = KeyDecodingLock();
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  ERR_clear_error();
  return certificate;
}

// "key=value" lines of a .prov file.
std::shared_ptr<const KeyProvInfo> DecodeProvFile(const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return nullptr;
  std::istringstream file(std::string(bytes.begin(), bytes.end()));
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

// The key link of a certificate file, when there is one; false: refused.
bool ReadKeyLink(StoreReader& reader, const std::unordered_map<std::string, const FolderEntry*>& keyLinkFiles,
                 const std::string& certificateName, std::shared_ptr<const KeyProvInfo>& keyLink) {
  auto found = keyLinkFiles.find(certificateName.substr(0, certificateName.size() - 4) + ".prov");
  if (found == keyLinkFiles.end()) return true;
  std::vector<unsigned char> bytes;
  if (!reader.Read(*found->second, "", bytes)) return false;
  keyLink = DecodeProvFile(bytes);
  return true;
}

bool ReadCrls(StoreReader& reader, int directory, std::vector<X509_CRL*>& crls) {
  for (const FolderEntry& entry : DirectoryEntries(directory)) {
    if (!EndsWith(entry.name, ".crl", 5)) continue;
    std::vector<unsigned char> der;
    if (!reader.Read(entry, "crl/", der)) return false;
    if (der.empty()) continue;
    const unsigned char* cursor = der.data();
    if (X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size()))) crls.push_back(crl);
    ERR_clear_error();
  }
  return true;
}

// Reads a store; null when a file of it is refused (`refusal` says which).
SnapshotPtr Load(const std::string& directory, Source& source, const HeldFolders& held, Refusal& refusal,
                 Readers readers = Readers::caller) {
  static std::atomic<uint64_t> generations{0};
  EnsureEngine();
  auto snapshot = std::make_shared<StoreSnapshot>();
  snapshot->directory = directory;
  snapshot->generation = ++generations;
  StoreReader reader(source, held, refusal, readers);
  const std::vector<FolderEntry> entries = DirectoryEntries(held.folder.get());
  std::unordered_map<std::string, const FolderEntry*> keyLinkFiles;
  for (const FolderEntry& entry : entries)
    if (EndsWith(entry.name, ".prov", 6)) keyLinkFiles.emplace(entry.name, &entry);
  for (const FolderEntry& file : CertificateFiles(entries)) {
    std::vector<unsigned char> der;
    if (!reader.Read(file, "", der)) return nullptr;
    X509* certificate = DecodeCertificate(der);
    if (certificate == nullptr) continue;  // one damaged file does not hide the others
    CertDataPtr data = NewCertData(certificate);
    X509_free(certificate);
    std::shared_ptr<const KeyProvInfo> keyLink;
    if (!ReadKeyLink(reader, keyLinkFiles, file.name, keyLink)) return nullptr;
    snapshot->Add(std::move(data), std::move(keyLink));
  }
  if (source.folders.hasCrl && !ReadCrls(reader, held.crl.get(), snapshot->crls)) return nullptr;
  return snapshot;
}

// File systems that do not report changes made by other machines (or by
// a user-space daemon) to the watches of this one (statfs magic numbers),
// for the folder held by `folder`.
bool ReportsChanges(int folder) {
  struct statfs info;
  if (fstatfs(folder, &info) != 0) return false;
  switch (static_cast<uint32_t>(info.f_type)) {
    case 0x6969u:      // NFS
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x517Bu:      // SMB
    case 0x65735546u:  // FUSE
    case 0x00C36400u:  // Ceph
    case 0x5346414Fu:  // AFS
    case 0x6B414653u:  // kAFS
    case 0x01021997u:  // 9P
    case 0x73757245u:  // Coda
    case 0x7461636Fu:  // OCFS2
    case 0x01161970u:  // GFS2
    case 0x0BD00BD0u:  // Lustre
    case 0x47504653u:  // GPFS
    case 0x786F4256u:  // VirtualBox shared folders
      return false;
    default:
      return true;
  }
}

// The snapshot of one store folder with what it was read from.
struct CacheEntry {
  std::mutex mutex;  // one reading of the folder at a time; guards the two below
  SnapshotPtr snapshot;  // null until read, and after a refusal
  Source source;
  // Guarded by the cache's mutex: no report came for the folders since
  // their watches were set, and the watches.
  bool quiet = false;
  int folderWatch = -1;
  int crlWatch = -1;
};

class SnapshotCache {
 public:
  SnapshotCache() = default;
  SnapshotCache(const SnapshotCache&) = delete;
  SnapshotCache& operator=(const SnapshotCache&) = delete;
  ~SnapshotCache() {
    if (notify_ >= 0 && owner_ == getpid()) close(notify_);
  }

  // The store `name` of the real stores folder `stores`, which `directory`
  // names.
  StoreLookup Get(const std::string& directory, const Base& stores, const std::string& name) {
    StoreLookup result;
    Folders now;
    HeldFolders held;
    Refusal refusal;
    // The crl/ folder is only looked at: it is held where the store is read.
    switch (CurrentFolders(stores, name, now, held, refusal, Readers::caller, false)) {
      case PathCheck::missing:
        return result;
      case PathCheck::refused:
        MAVIK_TRACE_REFUSAL("certificate store", refusal);
        result.refused = true;
        result.refusal = refusal;
        return result;
      case PathCheck::safe:
        break;
    }
    const int64_t readAt = Now();
    std::shared_ptr<CacheEntry> entry = EntryOf(directory);
    // Opens of one directory wait for each other's reading, so a changed
    // store is read once.
    std::lock_guard<std::mutex> lock(entry->mutex);
    bool quiet = false;
    {
      std::lock_guard<std::mutex> reports(mutex_);
      TakeReports();
      quiet = entry->quiet;
    }
    if (entry->snapshot && Unchanged(entry->source, now, held, quiet)) {
      result.snapshot = entry->snapshot;
      return result;
    }
    entry->snapshot.reset();
    // A crl/ folder made after the look is seen by the next open's.
    if (now.hasCrl && CurrentCrlFolder(now, held, refusal, Readers::caller, true) == PathCheck::refused) {
      MAVIK_TRACE_REFUSAL("certificate store", refusal);
      result.refused = true;
      result.refusal = refusal;
      return result;
    }
    Source source;
    source.folders = now;
    {
      std::lock_guard<std::mutex> reports(mutex_);
      source.watched = Watch(*entry, now, held);
    }
    SnapshotPtr snapshot = Load(directory, source, held, refusal);
    if (!snapshot) {
      MAVIK_TRACE_REFUSAL("certificate store", refusal);
      result.refused = true;
      result.refusal = refusal;
      return result;
    }
    source.settled = Settled(source, readAt);
    entry->source = std::move(source);
    entry->snapshot = snapshot;
    result.snapshot = std::move(snapshot);
    return result;
  }

 private:
  static constexpr uint32_t kReported = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

  std::shared_ptr<CacheEntry> EntryOf(const std::string& directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<CacheEntry>& entry = entries_[directory];
    if (!entry) entry = std::make_shared<CacheEntry>();
    return entry;
  }

  // The members below run with mutex_ held.

  // Drops the instance and every watch: no entry is quiet any more.
  void Forget() {
    notify_ = -1;
    validIn_ = 0;
    watchers_.clear();
    for (auto& entry : entries_) {
      entry.second->quiet = false;
      entry.second->folderWatch = entry.second->crlWatch = -1;
    }
  }

  // Whether notify_ is still this process's instance. A child of fork
  // shares its parent's and would take the parent's reports, so it makes
  // its own; a host that closed the descriptor behind our back leaves a
  // number that may now be another file's. Told once in a call of the
  // platform (SharedReading), for all the stores it opens: neither happens
  // within one but by the host's other threads, as it could between the
  // look and the read.
  bool InstanceValid() {
    if (notify_ < 0) return false;
    const unsigned long long work = ortane::SharedReading::Work();
    if (work != 0 && work == validIn_) return true;
    if (owner_ != getpid()) {
      close(notify_);
      Forget();
      return false;
    }
    struct stat status;
    if (fstat(notify_, &status) != 0 || status.st_dev != notifyState_.st_dev || status.st_ino != notifyState_.st_ino) {
      Forget();
      return false;
    }
    validIn_ = work;
    return true;
  }

  bool Instance() {
    if (InstanceValid()) return true;
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0) return false;
    owner_ = getpid();
    if (fstat(notify_, &notifyState_) != 0) {
      close(notify_);
      notify_ = -1;
      return false;
    }
    return true;
  }

  // Reads the reports that came in: the entries whose folders they concern
  // are no longer quiet, all of them when reports were lost.
  void TakeReports() {
    if (!InstanceValid()) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      ssize_t got = read(notify_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return;
      if (got <= 0) {
        Forget();  // not closed: the number may no longer be ours
        return;
      }
      for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        at += sizeof event + event.len;
        if (event.mask & IN_Q_OVERFLOW) {
          for (auto& entry : entries_) entry.second->quiet = false;
          continue;
        }
        auto found = watchers_.find(event.wd);
        if (found == watchers_.end()) continue;
        for (CacheEntry* entry : found->second) {
          entry->quiet = false;
          if ((event.mask & IN_IGNORED) == 0) continue;
          if (entry->folderWatch == event.wd) entry->folderWatch = -1;
          if (entry->crlWatch == event.wd) entry->crlWatch = -1;
        }
        if (event.mask & IN_IGNORED) watchers_.erase(found);
      }
    }
  }

  // Sets the entry's watches on the folders about to be read; false when
  // their changes cannot be reported.
  bool Watch(CacheEntry& entry, const Folders& folders, const HeldFolders& held) {
    entry.quiet = false;
    int folderWatch = -1;
    int crlWatch = -1;
    const bool reported = ReportsChanges(held.folder.get()) && (!folders.hasCrl || ReportsChanges(held.crl.get())) &&
                          Nameable(held.folder.get()) && (!folders.hasCrl || Nameable(held.crl.get())) && Instance();
    if (reported) {
      const uint32_t mask = kReported | IN_ONLYDIR;
      folderWatch = inotify_add_watch(notify_, HeldName(held.folder.get()).c_str(), mask);
      if (folders.hasCrl && folderWatch >= 0)
        crlWatch = inotify_add_watch(notify_, HeldName(held.crl.get()).c_str(), mask);
    }
    const bool watched = folderWatch >= 0 && (!folders.hasCrl || crlWatch >= 0);
    Attach(entry, watched ? folderWatch : -1, watched ? crlWatch : -1);
    if (!watched) {
      if (folderWatch >= 0) Release(folderWatch);
      return false;
    }
    // Whatever was reported before now is older than the reading.
    TakeReports();
    entry.quiet = true;
    return true;
  }

  void Attach(CacheEntry& entry, int folderWatch, int crlWatch) {
    const int old[] = {entry.folderWatch, entry.crlWatch};
    entry.folderWatch = folderWatch;
    entry.crlWatch = crlWatch;
    for (int watch : {folderWatch, crlWatch}) {
      if (watch < 0) continue;
      std::vector<CacheEntry*>& list = watchers_[watch];
      if (std::find(list.begin(), list.end(), &entry) == list.end()) list.push_back(&entry);
    }
    for (int watch : old) {
      if (watch < 0 || watch == folderWatch || watch == crlWatch) continue;
      auto found = watchers_.find(watch);
      if (found == watchers_.end()) continue;
      found->second.erase(std::remove(found->second.begin(), found->second.end(), &entry), found->second.end());
      Release(watch);
    }
  }

  // A folder is watched by the name of the descriptor that holds it as it
  // was judged, and only where that name can lead nowhere else (the
  // kernel's /proc, in a root that no other account may change): a
  // watch put by its path could watch another folder that was put there
  // after the judgement, and then report nothing while the store changes.
  // A folder that cannot be watched so is compared at every open instead.
  // /proc and the root are judged once in a call of the platform, for the
  // names of every folder it watches.
  bool Nameable(int folder) {
    const unsigned long long work = ortane::SharedReading::Work();
    if (!names_ || work == 0 || work != namesIn_) {
      names_.emplace();
      namesIn_ = work;
    }
    return names_->fault(folder).empty();
  }
  static std::string HeldName(int folder) { return "/proc/self/fd/" + std::to_string(folder); }

  // Removes a watch no entry uses.
  void Release(int watch) {
    auto found = watchers_.find(watch);
    if (found != watchers_.end() && !found->second.empty()) return;
    if (found != watchers_.end()) watchers_.erase(found);
    if (notify_ >= 0) inotify_rm_watch(notify_, watch);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CacheEntry>> entries_;
  int notify_ = -1;  // the inotify instance
  pid_t owner_ = 0;  // the process that made it
  struct stat notifyState_ {};
  unsigned long long validIn_ = 0;  // the call of the platform that found it valid
  std::optional<ortane::DescriptorNames> names_;  // of the store folders' descriptors
  unsigned long long namesIn_ = 0;                // the call they were judged for
  std::unordered_map<int, std::vector<CacheEntry*>> watchers_;  // the entries of each watch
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

StoresFolder::StoresFolder(Location location) : named_(StoresDirectory(location)) {
  if (named_.empty()) return;
  struct stat status;
  int held = -1;
  const PathCheck check = JudgePath(named_, Guard::shared, refusal_, &status, &real_, Base(), &held);
  held_ = ortane::Descriptor(held);
  refused_ = check == PathCheck::refused;
  if (check != PathCheck::safe || !S_ISDIR(status.st_mode)) real_.clear();
  if (!real_.empty()) folders_ = StoreFolderNames(real_, held_.get());
}

StoreLookup StoresFolder::Open(const std::string& name) const {
  StoreLookup found;
  if (refused_) {
    MAVIK_TRACE_REFUSAL("certificate store", refusal_);
    found.refused = true;
    found.refusal = refusal_;
    return found;
  }
  if (real_.empty() || !IsSafeName(name)) return found;
  const std::vector<std::string> folders = StoreFolders(folders_, name);
  if (folders.size() > 1) {
    // Reading either would hide what the other holds: an anchor, a CRL.
    found.refusal = {named_ + "/" + folders[0],
                     "and " + named_ + "/" + folders[1] + " differ only in case; merge them into one"};
    MAVIK_TRACE_REFUSAL("certificate store", found.refusal);
    found.refused = true;
    return found;
  }
  if (folders.empty()) return found;
  return Cache().Get(named_ + "/" + folders[0], Base(real_, held_.get()), folders[0]);
}

StoreLookup StoreSnapshotOf(Location location, const std::string& name) {
  // The stores' folder and the store are judged by one reading of the user
  // namespace.
  const ortane::SharedReading reading;
  return StoresFolder(location).Open(name);
}

bool StoreRefused(Location location, const std::string& name, Refusal& refusal) {
  StoreLookup found = StoreSnapshotOf(location, name);
  refusal = std::move(found.refusal);
  return found.refused;
}

bool StoreRefusedForEveryAccount(Location location, const std::string& name, Refusal& refusal) {
  const std::string root = LocationRoot(location);
  const std::string stores = StoresDirectory(location);
  if (root.empty() || !IsSafeName(name)) return false;
  struct stat status;
  std::string real;
  int fd = -1;
  PathCheck check = JudgePath(root, Guard::shared, refusal, &status, &real, Base(), &fd);
  const ortane::Descriptor rootFolder(fd);
  fd = -1;
  // The stores folder is listed to find a store whose name differs in case.
  if (check == PathCheck::safe)
    check = JudgePathForEveryAccount(stores.substr(root.size() + 1), Base(real, rootFolder.get()), Use::list, refusal,
                                     &status, &real, &fd);
  const ortane::Descriptor storesFolder(fd);
  if (check != PathCheck::safe || !S_ISDIR(status.st_mode)) return check == PathCheck::refused;
  // Two folders of the name are refused to every account alike (StoreRefused).
  const std::vector<std::string> folders = StoreFolders(StoreFolderNames(real, storesFolder.get()), name);
  if (folders.size() != 1) return false;
  Source source;
  HeldFolders held;
  check = CurrentFolders(Base(real, storesFolder.get()), folders[0], source.folders, held, refusal,
                         Readers::everyAccount, true);
  if (check != PathCheck::safe) return check == PathCheck::refused;
  return !Load(stores + "/" + folders[0], source, held, refusal, Readers::everyAccount);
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
