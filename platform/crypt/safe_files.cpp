// Whether a file the platform relies on could have been put there, or
// changed, by somebody else. The rule is that of careful tools (ssh's
// StrictModes, sudo): the file and every folder and link on the way to it
// from "/" belong to the caller or root, and nobody else can write them;
// a folder that others can write is acceptable only when it is sticky,
// since then nobody can rename or remove what belongs to another. A path is
// followed link by link, so a link's target is judged where it really is.
// Whose a file is, the caller's user namespace tells as ortane::Owners has
// it, as for every file the platform and its tools judge.
#include <ortane/support.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "mavik_internal.h"
#include "file_owners.h"
#include "printable.h"
#include "process_files.h"

namespace mavik {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMostLinks = 40;

const char kForeign[] = "belongs to another user";
const char kForeignLink[] = "is a link that belongs to another user";
// The start of a refusal for an owner the user namespace cannot tell from
// another account (Owners::unknownOwner follows), as a file's and as a
// link's.
const char kUnknown[] = "belongs to ";
const char kUnknownLink[] = "is a link that belongs to ";
const char kWritable[] = "is writable by group or others";
const char kOpen[] = "is open to group or others";
const char kNotEntered[] = "cannot be entered by every account";
const char kNotListed[] = "cannot be listed by every account";
const char kNotRead[] = "cannot be read by every account";
// What to do where /proc cannot show whether the caller runs in a user
// namespace (Owners::namespaceUnknown).
const char kMountProcessFiles[] = "mount the kernel's process file system on /proc (mount -t proc proc /proc)";

// Why what `status` is, as a folder on the way (`folder`) or as the object
// or a link, is not the caller's or root's; empty where it is.
std::string OwnerFault(const ortane::Owners& owners, const struct stat& status, bool folder) {
  if (folder ? owners.folderTrusted(status) : owners.trusted(status.st_uid)) return std::string();
  const bool link = S_ISLNK(status.st_mode);
  if (owners.known(status.st_uid)) return link ? kForeignLink : kForeign;
  return (link ? kUnknownLink : kUnknown) + owners.unknownOwner(status.st_uid);
}

std::string FolderFault(const ortane::Owners& owners, const struct stat& status) {
  if (std::string fault = OwnerFault(owners, status, true); !fault.empty()) return fault;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) return kWritable;
  return std::string();
}

std::string ObjectFault(const ortane::Owners& owners, const struct stat& status, Guard guard) {
  if (std::string fault = OwnerFault(owners, status, false); !fault.empty()) return fault;
  if (guard == Guard::secret && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) return kOpen;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return kWritable;
  return std::string();
}

// Where the caller's own id cannot be told from other accounts' (its
// user namespace does not map it, or shows it as the overflow id, or /proc
// cannot show whether it runs in one), nothing is the caller's or root's:
// every file is refused, and what to do said.
std::string CallerFault(const ortane::Owners& owners) {
  if (owners.callerKnown()) return std::string();
  std::string remedy = "; run as another id";
  if (!owners.namespaceUnknown().empty()) {
    remedy = std::string("; ") + kMountProcessFiles + ", or run as another id";
  } else if (owners.callerUnmapped()) {
    remedy = "; write the user namespace's maps first, or run outside it";
  }
  return "cannot be told to be the caller's or root's: " + owners.unknownCaller() + remedy;
}

// An account that is neither the owner nor root has the permissions of the
// group, or of others when it is not in the group: every account may do
// `what` (S_IROTH, S_IXOTH or both) only when both allow it.
bool EveryAccountMay(const struct stat& status, mode_t what) {
  return (status.st_mode & what) == what && (status.st_mode & (what << 3)) == (what << 3);
}

// What is not a folder is never listed: the platform passes it over.
const char* UseFault(const struct stat& status, Use use) {
  if (use == Use::read) return EveryAccountMay(status, S_IROTH) ? nullptr : kNotRead;
  return !S_ISDIR(status.st_mode) || EveryAccountMay(status, S_IROTH | S_IXOTH) ? nullptr : kNotListed;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The target of the link held by `link` (O_PATH | O_NOFOLLOW).
bool ReadLink(int link, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t size = readlinkat(link, "", &buffer[0], buffer.size());
    if (size < 0) return false;
    if (static_cast<size_t>(size) < buffer.size()) {
      target.assign(buffer, 0, static_cast<size_t>(size));
      return !target.empty();
    }
    buffer.resize(buffer.size() * 2);
  }
}

// What was judged is not what is there a step later: its folder's owner,
// or the caller, changed it meanwhile.
const char kReplaced[] = "was replaced while it was being judged";

// A folder kept for the walks to come (KeptFolders): its descriptor, and
// the number that tells it from every other folder kept before or since.
// The descriptor is closed only where it still holds that folder and its
// number was not given out again since: a host that closed it behind the
// platform's back may hold the number for a file of its own by then, or
// the walk for the same folder opened anew.
class KeptFolder {
 public:
  KeptFolder(ortane::Descriptor fd, const struct stat& status, unsigned long long serial)
      : fd_(std::move(fd)), status_(status), serial_(serial) {}
  ~KeptFolder() {
    struct stat now {};
    if (lost_ || fstat(fd_.get(), &now) != 0 || !ortane::SameFile(now, status_)) fd_.release();
  }
  KeptFolder(const KeptFolder&) = delete;
  KeptFolder& operator=(const KeptFolder&) = delete;

  int fd() const { return fd_.get(); }
  unsigned long long serial() const { return serial_; }
  // Whether the descriptor, as statx showed it, still holds the folder.
  bool Holds(const struct statx& shown) const {
    return shown.stx_ino == status_.st_ino && makedev(shown.stx_dev_major, shown.stx_dev_minor) == status_.st_dev;
  }
  // The descriptor was closed behind the platform's back: its number is
  // no longer the platform's to close.
  void Lose() const { lost_ = true; }

 private:
  ortane::Descriptor fd_;
  struct stat status_;
  unsigned long long serial_;
  mutable std::atomic<bool> lost_{false};
};

// A folder the walk stands in: one it opened, one kept for the walks to
// come, or the base its caller holds, which it only borrows.
class HeldFolder {
 public:
  HeldFolder() = default;
  explicit HeldFolder(ortane::Descriptor owned) : owned_(std::move(owned)), fd_(owned_.get()) {}
  explicit HeldFolder(std::shared_ptr<const KeptFolder> kept) : kept_(std::move(kept)), fd_(kept_->fd()) {}
  HeldFolder(HeldFolder&& other) noexcept
      : owned_(std::move(other.owned_)), kept_(std::move(other.kept_)), fd_(std::exchange(other.fd_, -1)) {}
  HeldFolder& operator=(HeldFolder&& other) noexcept {
    owned_ = std::move(other.owned_);  // the other closes what this held
    kept_ = std::move(other.kept_);
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  static HeldFolder Borrowed(int fd) {
    HeldFolder folder;
    folder.fd_ = fd;
    return folder;
  }
  int get() const { return fd_; }
  // The serial of the kept folder this is, or 0.
  unsigned long long kept() const { return kept_ ? kept_->serial() : 0; }

 private:
  ortane::Descriptor owned_;
  std::shared_ptr<const KeptFolder> kept_;
  int fd_ = -1;
};

// What statx told of a file, as stat tells it: what the judgement reads.
struct stat StatusOf(const struct statx& told) {
  struct stat status {};
  status.st_dev = makedev(told.stx_dev_major, told.stx_dev_minor);
  status.st_ino = told.stx_ino;
  status.st_mode = told.stx_mode;
  status.st_nlink = told.stx_nlink;
  status.st_uid = told.stx_uid;
  status.st_gid = told.stx_gid;
  status.st_size = static_cast<off_t>(told.stx_size);
  return status;
}

// Folders that walks judged on their way, kept with their descriptors for
// the walks to come: the folders above the stores and key containers, from
// "/" to the user root, are then neither opened nor closed again by every
// call. A kept folder is taken only where it is shown to be what the walk
// would open there now: the element's name, looked at beneath the folder
// the walk holds, leads to the very folder kept (its device and inode, on
// the same mount: not a link, not another folder mounted over it, not the
// folder as another mount namespace shows it), and the descriptor kept
// still holds that folder (a host may have closed a descriptor it did not
// open); the walk judges what it looked at, as it is now. Within one call
// of the platform (SharedReading), a folder shown beneath the kept folder
// the walk stands in is taken again without a look: each is judged once
// per call. The caller's root is taken where "/" is that folder. At most
// kMostKept are kept; the one taken least recently goes first.
class KeptFolders {
 public:
  // The folder kept for the real path `real`, where `name` beneath
  // `parent` (null: the caller's root) leads to it now, with its state
  // now in `status`; null where none is.
  std::shared_ptr<const KeptFolder> Take(const std::string& real, const HeldFolder* parent, const char* name,
                                         struct stat& status) {
    std::shared_ptr<const KeptFolder> folder;
    const unsigned long long work = ortane::SharedReading::Work();
    const unsigned long long above = parent != nullptr ? parent->kept() : 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = folders_.find(real);
      if (found == folders_.end()) return nullptr;
      Kept& kept = found->second;
      kept.used = ++uses_;
      // Shown in this call beneath the very folder the walk stands in.
      if (work != 0 && kept.work == work && kept.above == above && (parent == nullptr || above != 0)) {
        status = kept.status;
        return kept.folder;
      }
      folder = kept.folder;
    }
    // The mount too: a descriptor kept from another mount namespace walks
    // the folders of that one, whatever the caller's mounts are now.
    struct statx now {};
    struct statx held {};
    const int at = parent != nullptr ? parent->get() : AT_FDCWD;
    constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_MNT_ID;
    if (statx(folder->fd(), "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &held) != 0 || !folder->Holds(held)) {
      folder->Lose();
      return nullptr;
    }
    if (statx(at, name, AT_SYMLINK_NOFOLLOW, kWanted, &now) != 0 || !S_ISDIR(now.stx_mode) ||
        (now.stx_mask & held.stx_mask & STATX_MNT_ID) == 0 || now.stx_mnt_id != held.stx_mnt_id ||
        now.stx_ino != held.stx_ino || now.stx_dev_major != held.stx_dev_major ||
        now.stx_dev_minor != held.stx_dev_minor) {
      return nullptr;
    }
    status = StatusOf(now);
    Shown(real, folder, status, parent);
    return folder;
  }

  // Keeps the folder `fd`, at the real path `real` in the state `status`,
  // found beneath `parent` (null: the caller's root).
  std::shared_ptr<const KeptFolder> Keep(const std::string& real, ortane::Descriptor fd, const struct stat& status,
                                         const HeldFolder* parent) {
    unsigned long long serial = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      serial = ++serials_;
    }
    auto folder = std::make_shared<const KeptFolder>(std::move(fd), status, serial);
    {
      // A number the kernel just gave out was free: a folder kept with it
      // lost its descriptor to a host that closed it.
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [path, kept] : folders_)
        if (kept.folder != nullptr && kept.folder->fd() == folder->fd()) kept.folder->Lose();
    }
    Shown(real, folder, status, parent);
    return folder;
  }

 private:
  static constexpr size_t kMostKept = 64;

  struct Kept {
    std::shared_ptr<const KeptFolder> folder;
    struct stat status {};
    unsigned long long work = 0;   // the call it was last shown in
    unsigned long long above = 0;  // the kept folder it was shown beneath then
    unsigned long long used = 0;
  };

  // `folder` is what `real` leads to, as shown in this call.
  void Shown(const std::string& real, const std::shared_ptr<const KeptFolder>& folder, const struct stat& status,
             const HeldFolder* parent) {
    std::shared_ptr<const KeptFolder> replaced;  // closed once the lock is left
    std::shared_ptr<const KeptFolder> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    Kept& kept = folders_[real];
    if (kept.folder != folder) replaced = std::exchange(kept.folder, folder);
    kept.status = status;
    kept.work = ortane::SharedReading::Work();
    kept.above = parent != nullptr ? parent->kept() : 0;
    kept.used = ++uses_;
    if (folders_.size() <= kMostKept) return;
    auto oldest = folders_.begin();
    for (auto at = folders_.begin(); at != folders_.end(); ++at)
      if (at->second.used < oldest->second.used) oldest = at;
    dropped = std::move(oldest->second.folder);
    folders_.erase(oldest);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Kept> folders_;
  unsigned long long uses_ = 0;
  unsigned long long serials_ = 0;
};

KeptFolders& Kept() {
  static KeptFolders folders;
  return folders;
}

// Where a walk ended: the object, in the folder that holds it under
// `name`, or, where the path ended in a folder already passed ("/", ".."),
// that folder itself (`name` empty); with `held`, also the object itself
// (O_PATH).
struct Reached {
  HeldFolder folder;
  std::string name;
  ortane::Descriptor object;
  struct stat status {};  // as judged
  std::string real;

  // The object opened with `flags` beneath the folder held, never by its
  // path, and its state in `opened`: -1 with errno where it cannot be, and
  // EXDEV where what opened is not what was judged. A terminal put there
  // never becomes the caller's controlling terminal.
  int Open(int flags, struct stat& opened) const {
    const int fd = name.empty() ? openat(folder.get(), ".", flags | O_NOCTTY | O_CLOEXEC)
                                : openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fd;
    if (fstat(fd, &opened) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (ortane::SameFile(opened, status)) return fd;
    close(fd);
    errno = EXDEV;
    return -1;
  }
};

// The walk of one path: `pending` holds the elements still to go, the
// next one last. Each folder on the way is held by a descriptor once it is
// judged, and the next element is looked at beneath it, so that nothing
// put on the way after a folder was judged, by whoever may change a folder
// above it, is looked at or opened instead. With `everyAccount`, it judges
// for every account that can reach its base as well: each folder it
// passes, the base among them, must let them all enter, and the object must
// let them all do what the platform does with it.
class Walk {
 public:
  Walk(const ortane::Owners& owners, Refusal& refusal, std::optional<Use> everyAccount = std::nullopt)
      : owners_(owners), refusal_(refusal), everyAccount_(everyAccount) {}

  // With `reached`, where the walk ended; with `hold` as well, the object
  // is held in `reached->object` as it is judged.
  PathCheck Run(const std::string& path, const Base& base, Guard guard, struct stat* status, std::string* real,
                Reached* reached = nullptr, bool hold = false) {
    if (path.empty()) return PathCheck::missing;
    // The system would see the path end at the zero byte, and so act on
    // another file than the one judged.
    if (path.find('\0') != std::string::npos) return Refuse(path.c_str(), "holds a zero byte");
    if (std::string fault = CallerFault(owners_); !fault.empty()) return Refuse(path, fault);
    Push(path);
    if (path[0] != '/' && !base.real.empty()) {
      if (base.fd < 0) return Refuse(base.real, std::strerror(EBADF));
      current_ = base.real == "/" ? std::string() : base.real;
      folder_ = HeldFolder::Borrowed(base.fd);
      struct stat start;
      if (everyAccount_ && fstat(folder_.get(), &start) != 0) return Refuse(base.real, std::strerror(errno));
      if (everyAccount_ && !EveryAccountMay(start, S_IXOTH)) return Refuse(base.real, kNotEntered);
    } else {
      if (path[0] != '/') {
        std::unique_ptr<char, decltype(&std::free)> working(getcwd(nullptr, 0), &std::free);
        if (!working) return Refuse("(working folder)", std::strerror(errno));
        Push(working.get());
      }
      if (PathCheck check = FromRoot(); check != PathCheck::safe) return check;
    }
    struct stat found{};
    bool named = false;  // `found` is the element `last` of folder_
    std::string last;
    ortane::Descriptor entry;
    while (!pending_.empty()) {
      std::string name = std::move(pending_.back());
      pending_.pop_back();
      if (name == ".") continue;
      if (name == "..") {
        Up();
        if (folder_.get() < 0) return Refuse(current_.empty() ? "/" : current_, std::strerror(errno));
        continue;
      }
      std::string next = current_ + "/" + name;
      // A folder on the way is held (or taken where it is kept), and so
      // is the last element where it is to be; else it is only looked at.
      entry = ortane::Descriptor();
      const bool end = pending_.empty();
      const std::shared_ptr<const KeptFolder> kept =
          !end && Keeps() ? Kept().Take(next, &folder_, name.c_str(), found) : nullptr;
      const int looked = kept                ? 0
                         : end && !hold ? fstatat(folder_.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW)
                                        : Held(entry, name, found);
      if (looked != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return PathCheck::missing;
        return Refuse(next, std::strerror(errno));
      }
      if (S_ISLNK(found.st_mode)) {
        std::string target;
        // The link read is the one judged.
        struct stat judged = found;
        if (entry.get() < 0 && Held(entry, name, found) != 0) {
          if (errno == ENOENT || errno == ENOTDIR) return PathCheck::missing;
          return Refuse(next, std::strerror(errno));
        }
        if (!ortane::SameFile(judged, found)) return Refuse(next, kReplaced);
        if (std::string fault = OwnerFault(owners_, found, false); !fault.empty()) return Refuse(next, fault);
        if (++links_ > kMostLinks) return Refuse(next, "leads through too many links");
        if (!ReadLink(entry.get(), target)) return Refuse(next, "is a link that cannot be read");
        if (target[0] == '/') {
          current_.clear();
          if (PathCheck check = FromRoot(); check != PathCheck::safe) return check;
        }
        Push(target);
        continue;
      }
      if (end) {
        current_ = next;
        last = std::move(name);
        named = true;
        break;
      }
      if (!S_ISDIR(found.st_mode)) return PathCheck::missing;
      if (std::string fault = FolderFault(owners_, found); !fault.empty()) return Refuse(next, fault);
      if (everyAccount_ && !EveryAccountMay(found, S_IXOTH)) return Refuse(next, kNotEntered);
      above_.emplace_back(std::move(folder_), std::move(current_));
      if (kept) {
        folder_ = HeldFolder(kept);
      } else if (Keeps()) {
        folder_ = HeldFolder(Kept().Keep(next, std::move(entry), found, &above_.back().first));
      } else {
        folder_ = HeldFolder(std::move(entry));
      }
      current_ = next;
    }
    const std::string at = current_.empty() ? "/" : current_;
    // A path that ends in a folder already passed ("/", "..") is that folder.
    if (!named && fstat(folder_.get(), &found) != 0) return Refuse(at, std::strerror(errno));
    if (std::string fault = ObjectFault(owners_, found, guard); !fault.empty()) return Refuse(at, fault);
    if (everyAccount_)
      if (const char* fault = UseFault(found, *everyAccount_)) return Refuse(at, fault);
    if (status != nullptr) *status = found;
    if (real != nullptr) *real = at;
    if (reached != nullptr) {
      if (hold && !named) {
        entry = ortane::Descriptor(openat(folder_.get(), ".", kFolder));
        if (entry.get() < 0) return Refuse(at, std::strerror(errno));
      }
      reached->folder = std::move(folder_);
      reached->name = std::move(last);
      reached->object = std::move(entry);
      reached->status = found;
      reached->real = at;
    }
    return PathCheck::safe;
  }

  PathCheck Refuse(const std::string& path, std::string reason) {
    refusal_ = {path, std::move(reason)};
    return PathCheck::refused;
  }

 private:
  static constexpr int kFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;

  // The element `name` of the folder held, held in `entry` without
  // following it, and what it is: 0, or -1 with errno.
  int Held(ortane::Descriptor& entry, const std::string& name, struct stat& found) const {
    entry = ortane::Descriptor(openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return entry.get() >= 0 && fstat(entry.get(), &found) == 0 ? 0 : -1;
  }

  // The walks of the caller's own judgements keep the folders they pass
  // for the walks to come; those for every account, which judge more than
  // what the caller relies on, neither keep nor take them.
  bool Keeps() const { return !everyAccount_; }

  // Starts again from the caller's root, which is judged.
  PathCheck FromRoot() {
    above_.clear();
    struct stat top;
    if (std::shared_ptr<const KeptFolder> kept = Keeps() ? Kept().Take("/", nullptr, "/", top) : nullptr) {
      folder_ = HeldFolder(std::move(kept));
    } else {
      ortane::Descriptor root(open("/", kFolder));
      if (root.get() < 0 || fstat(root.get(), &top) != 0) return Refuse("/", std::strerror(errno));
      folder_ = Keeps() ? HeldFolder(Kept().Keep("/", std::move(root), top, nullptr)) : HeldFolder(std::move(root));
    }
    if (std::string fault = FolderFault(owners_, top); !fault.empty()) return Refuse("/", fault);
    if (everyAccount_ && !EveryAccountMay(top, S_IXOTH)) return Refuse("/", kNotEntered);
    return PathCheck::safe;
  }

  // "..": back to the folder held before the one entered last, or, above
  // where the walk began (a base judged before, or the root, which is its
  // own parent), the parent the kernel finds.
  void Up() {
    if (!above_.empty()) {
      folder_ = std::move(above_.back().first);
      current_ = std::move(above_.back().second);
      above_.pop_back();
      return;
    }
    folder_ = HeldFolder(ortane::Descriptor(openat(folder_.get(), "..", kFolder)));
    size_t slash = current_.rfind('/');
    current_.erase(slash == std::string::npos ? 0 : slash);
  }

  void Push(const std::string& path) {
    std::vector<std::string> parts = Components(path);
    pending_.insert(pending_.end(), parts.rbegin(), parts.rend());
  }

  const ortane::Owners& owners_;
  Refusal& refusal_;
  const std::optional<Use> everyAccount_;
  std::vector<std::string> pending_;
  HeldFolder folder_;    // the folder reached
  std::string current_;  // its real path; empty for "/"
  // The folders entered on the way to it, with their paths, for "..".
  std::vector<std::pair<HeldFolder, std::string>> above_;
  int links_ = 0;
};

std::string FileFault(const ortane::Owners& owners, const struct stat& status, Guard guard) {
  if (!S_ISREG(status.st_mode)) return "is not a regular file";
  return ObjectFault(owners, status, guard);
}

// Reads to the end. What is read may be a private key, so a block that is
// outgrown is wiped before it goes; the size a file claims only sizes the
// first block, and no more than kLargestFile is read (EFBIG), so neither a
// sparse file nor a pipe that never ends can exhaust the memory.
bool ReadDescriptor(int fd, std::vector<unsigned char>& bytes, const struct stat& status) {
  const bool regular = S_ISREG(status.st_mode);
  if (regular && static_cast<uintmax_t>(status.st_size) > kLargestFile) {
    errno = EFBIG;
    return false;
  }
  std::vector<unsigned char> block;
  size_t used = 0;
  int failure = 0;
  try {
    // One byte more than a regular file holds, so that its end is read
    // without growing.
    block.resize(regular ? static_cast<size_t>(status.st_size) + 1 : 4096);
    for (;;) {
      if (used == block.size()) {
        if (used > kLargestFile) {
          failure = EFBIG;
          break;
        }
        std::vector<unsigned char> larger(std::min(block.size() * 2, kLargestFile + 1));
        std::memcpy(larger.data(), block.data(), used);
        OPENSSL_cleanse(block.data(), block.size());
        block.swap(larger);
      }
      const ssize_t got = read(fd, block.data() + used, block.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failure = errno;
      if (got <= 0) break;
      used += static_cast<size_t>(got);
    }
  } catch (const std::bad_alloc&) {
    failure = ENOMEM;
  }
  if (failure != 0) {
    if (!block.empty()) OPENSSL_cleanse(block.data(), block.size());
    errno = failure;
    return false;
  }
  block.resize(used);  // shrinks in place: nothing is copied
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.swap(block);
  return true;
}

// The platform's trace context, opened when the first line is written,
// once, and closed when the library goes. It is opened without a lock, so
// that a child forked while another thread was opening it opens its own
// instead of waiting for that thread for ever; of two threads that open it
// at once, the first to be done is kept.
class PlatformTrace {
 public:
  constexpr PlatformTrace() = default;
  ~PlatformTrace() {
    opened_.store(true);
    support_print_done(context_.exchange(nullptr));
  }
  PlatformTrace(const PlatformTrace&) = delete;
  PlatformTrace& operator=(const PlatformTrace&) = delete;

  // Null when the trace is off, or the library is going.
  const TSupportDbContext_* get() {
    if (!opened_.load()) {
      TSupportDbContext_* context = support_print_init(nullptr, "mavik", nullptr, 0);
      TSupportDbContext_* none = nullptr;
      if (context != nullptr && !context_.compare_exchange_strong(none, context)) support_print_done(context);
      opened_.store(true);
    }
    return context_.load();
  }

 private:
  std::atomic<bool> opened_{false};
  std::atomic<TSupportDbContext_*> context_{nullptr};
};

PlatformTrace platformTrace;

// The walk of `path`, with the object held in `held` (O_PATH) where that
// is not null.
PathCheck JudgeHeld(Walk walk, const std::string& path, const Base& base, Guard guard, struct stat* status,
                    std::string* real, int* held) {
  if (held == nullptr) return walk.Run(path, base, guard, status, real);
  *held = -1;
  Reached reached;
  const PathCheck check = walk.Run(path, base, guard, status, real, &reached, true);
  if (check == PathCheck::safe) *held = reached.object.release();
  return check;
}

}  // namespace

PathCheck JudgePath(const std::string& path, Guard guard, Refusal& refusal, struct stat* status, std::string* real,
                    const Base& base, int* held) {
  const ortane::JudgementOwners owners;
  return JudgeHeld(Walk(owners.get(), refusal), path, base, guard, status, real, held);
}

PathCheck JudgePathForEveryAccount(const std::string& path, const Base& base, Use use, Refusal& refusal,
                                   struct stat* status, std::string* real, int* held) {
  const ortane::JudgementOwners owners;
  return JudgeHeld(Walk(owners.get(), refusal, use), path, base, Guard::shared, status, real, held);
}

namespace {

bool ReadBytes(int at, const std::string& path, int flags, bool regularOnly, std::vector<unsigned char>& bytes,
               int* error) {
  bytes.clear();
  const int fd = openat(at, path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  struct stat status;
  bool whole = fd >= 0 && fstat(fd, &status) == 0;
  if (whole && regularOnly && !S_ISREG(status.st_mode)) {
    errno = EINVAL;
    whole = false;
  }
  // A folder opens; its read fails with EISDIR.
  whole = whole && ReadDescriptor(fd, bytes, status);
  const int failure = whole ? 0 : errno;
  if (fd >= 0) close(fd);
  if (error != nullptr) *error = failure;
  return whole;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& bytes, int* error) {
  return ReadBytes(AT_FDCWD, path, 0, false, bytes, error);
}

bool ReadRegularFileBytes(const std::string& path, std::vector<unsigned char>& bytes, int* error) {
  return ReadBytes(AT_FDCWD, path, O_NONBLOCK, true, bytes, error);
}

bool ReadRegularFileBytesIn(int folder, const std::string& name, std::vector<unsigned char>& bytes, int* error) {
  return ReadBytes(folder, name, O_NONBLOCK, true, bytes, error);
}

namespace {

// JudgePath, then the object opened with `flags` beneath the folder the
// walk held, and judged again as opened, so that what is used is what
// passed.
PathCheck OpenJudged(const std::string& path, Guard guard, int flags, int& fd, Refusal& refusal, struct stat& status,
                     std::string& real, const Base& base) {
  fd = -1;
  const ortane::JudgementOwners judgement;
  const ortane::Owners& owners = judgement.get();
  Reached reached;
  PathCheck check = Walk(owners, refusal).Run(path, base, guard, nullptr, &real, &reached);
  if (check != PathCheck::safe) return check;
  const int opened = reached.Open(flags, status);
  if (opened < 0) {
    if (errno == ENOENT) return PathCheck::missing;
    refusal = {real, errno == EXDEV ? kReplaced : std::strerror(errno)};
    return PathCheck::refused;
  }
  if (std::string fault = FileFault(owners, status, guard); !fault.empty()) {
    close(opened);
    refusal = {real, std::move(fault)};
    return PathCheck::refused;
  }
  fd = opened;
  return PathCheck::safe;
}

}  // namespace

PathCheck OpenJudgedFile(const std::string& path, Guard guard, int flags, int& fd, Refusal& refusal,
                         struct stat* status, const Base& base) {
  struct stat opened;
  std::string real;
  const PathCheck check = OpenJudged(path, guard, flags, fd, refusal, opened, real, base);
  if (check == PathCheck::safe && status != nullptr) *status = opened;
  return check;
}

PathCheck ReadJudgedFile(const std::string& path, Guard guard, std::vector<unsigned char>& bytes, Refusal& refusal,
                         struct stat* status, const Base& base) {
  bytes.clear();
  int fd = -1;
  struct stat opened;
  std::string real;
  // Non-blocking, so that a FIFO put in its place cannot hold the caller.
  const PathCheck check = OpenJudged(path, guard, O_RDONLY | O_NONBLOCK, fd, refusal, opened, real, base);
  if (check != PathCheck::safe) return check;
  const bool whole = ReadDescriptor(fd, bytes, opened);
  close(fd);
  if (!whole) {
    refusal = {real, "cannot be read"};
    return PathCheck::refused;
  }
  if (status != nullptr) *status = opened;
  return PathCheck::safe;
}

std::string RefusalFix(const Refusal& refusal) {
  if (refusal.reason == kWritable) return "chmod go-w " + refusal.path;
  if (refusal.reason == kOpen) return "chmod go-rwx " + refusal.path;
  if (refusal.reason == kNotEntered) return "chmod a+x " + refusal.path;
  if (refusal.reason == kNotListed) return "chmod a+rx " + refusal.path;
  if (refusal.reason == kNotRead) return "chmod a+r " + refusal.path;
  if (refusal.reason == kForeign || refusal.reason == kForeignLink)
    return "make it yours or root's, or choose a path that is";
  if (refusal.reason.rfind(kUnknown, 0) == 0 || refusal.reason.rfind(kUnknownLink, 0) == 0) {
    if (!ortane::JudgementOwners().get().namespaceUnknown().empty())
      return kMountProcessFiles + std::string(", or choose a path of yours or root's");
    return "choose a path of yours or root's that the user namespace maps, or run outside it";
  }
  return std::string();
}

void TraceRefusal(const char* function, int line, const char* what, const Refusal& refusal) {
  // A reason may name paths too (two folders that differ only in case).
  TraceLine(function, line, "#error#: %s refused: %s %s", what, Printable(refusal.path, PATH_MAX).c_str(),
            Printable(refusal.reason, 2 * PATH_MAX).c_str());
}

void TraceLine(const char* function, int line, const char* format, ...) {
  const TSupportDbContext_* context = platformTrace.get();
  if (support_print_is(context, 8) == 0) return;
  va_list arguments;
  va_start(arguments, format);
  va_list sizing;
  va_copy(sizing, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  std::string text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size(), format, arguments);
  va_end(arguments);
  text.resize(text.size() - 1);
  support_dprint_print_(context, "%s\n", __FILE__, line, function, text.c_str());
}

std::string Printable(const std::string& text, size_t longest) { return ortane::Printable(text, longest); }

}  // namespace mavik
