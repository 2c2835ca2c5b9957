#include "file_changes.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "unguessable_name.h"

namespace mavikadm {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string Child(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

const char kBuildingPrefix[] = ".new-container.";

constexpr int kNameAttempts = 100;

// As many links as the kernel follows in one lookup.
constexpr int kMostLinks = 40;

// Whether a name is one BuildingFolder gives.
bool IsBuildingName(const std::string& name) {
  const size_t prefix = sizeof kBuildingPrefix - 1;
  return name.size() == prefix + names::kSuffixSize && name.compare(0, prefix, kBuildingPrefix) == 0 &&
         name.find_first_not_of(names::kSuffixLetters, prefix) == std::string::npos;
}

bool SameObject(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether nobody but the caller and root can move `status` out of a
// folder that passed the judging, or put something else in its place.
bool OnlyTrustedCanMove(const struct stat& status) { return status.st_uid == 0 || status.st_uid == geteuid(); }

// The target of the link `name` in the folder `folder`.
bool ReadLinkAt(int folder, const std::string& name, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t size = readlinkat(folder, name.c_str(), buffer, sizeof buffer);
  if (size <= 0 || static_cast<size_t>(size) == sizeof buffer) return false;
  target.assign(buffer, static_cast<size_t>(size));
  return true;
}

// Whether the file `fd` holds is still the one `name` in `folder` names.
bool StillNamed(int fd, int folder, const char* name) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameObject(held, named);
}

// Locks `fd`, waiting for another holder until `deadline`: 0, or
// EWOULDBLOCK when it is still held then, or the errno of a file system
// without locks.
int LockWithin(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The lock file `kLockName` of `folder` (`path`), judged before it is
// opened: only a regular file of the caller's or root's that nobody else
// can open, so that no other account can hold it, and no FIFO or device is
// opened. -1 with `fault` empty when it went or changed meanwhile.
int OpenLockFile(const Folder& folder, const std::string& path, std::string& fault) {
  const std::string refused = "the lock file ";
  const std::string fix = "; mavikadm takes none but a regular file of its own or root's that only its owner can "
                          "open (remove it: mavikadm makes it anew)";
  struct stat status;
  if (fstatat(folder.fd, kLockName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) fault = "cannot open " + path + ": " + SystemText(errno);
    return -1;
  }
  if (S_ISLNK(status.st_mode)) {
    fault = refused + path + " is a link" + fix;
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    fault = refused + path + " is not a regular file" + fix;
    return -1;
  }
  mavik::Refusal refusal;
  switch (mavik::JudgePath(kLockName, mavik::Guard::secret, refusal, &status, nullptr, folder.real)) {
    case mavik::PathCheck::refused:
      fault = refused + refusal.path + " " + refusal.reason + fix;
      return -1;
    case mavik::PathCheck::missing:
      return -1;
    case mavik::PathCheck::safe:
      break;
  }
  const int fd = openat(folder.fd, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat opened;
  if (fd >= 0 && fstat(fd, &opened) == 0 && SameObject(opened, status)) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The folder `real`, a path without links, entered from "/" element by
// element without following a link: a link put on the way meanwhile fails
// it. -1 with errno set.
int OpenWithoutLinks(const std::string& real) {
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& part : Components(real)) {
    if (fd < 0) break;
    const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    close(fd);
    fd = next;
    errno = error;
  }
  return fd;
}

}  // namespace

int FillFile(int fd, const unsigned char* data, size_t size, mode_t mode) {
  int error = fchmod(fd, mode) == 0 ? 0 : errno;
  for (size_t written = 0; error == 0 && written < size;) {
    const ssize_t result = write(fd, data + written, size - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      error = result == 0 ? ENOSPC : errno;
    } else {
      written += static_cast<size_t>(result);
    }
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::string RefusalMessage(const std::string& what, const mavik::Refusal& refusal) {
  const std::string fix = mavik::RefusalFix(refusal);
  return what + " refused: " + refusal.path + " " + refusal.reason + "; the platform reads nothing from there" +
         (fix.empty() ? std::string() : " (" + fix + ")");
}

// ---- Changes ----------------------------------------------------------------

Changes::Changes() { step_.emplace(RemoveOnSignal, this); }

Changes::~Changes() {
  Undo();
  step_.reset();
  if (lock_.fd >= 0) close(lock_.fd);
  for (const Folder& folder : folders_) close(folder.fd);
}

const Folder* Changes::Opened(const std::string& what, const std::string& path, const std::string& real,
                              const struct stat& judged, std::string& fault) {
  const int fd = OpenWithoutLinks(real);
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0) {
    fault = "cannot open the folder " + path + ": " + SystemText(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  if (!SameObject(opened, judged)) {
    close(fd);
    fault = "the folder " + path + " was replaced while it was judged";
    return nullptr;
  }
  folders_.push_back({fd, what, path, real, false});
  return &folders_.back();
}

const Folder* Changes::OpenFolders(const std::string& what, const std::string& path, mode_t mode,
                                   std::string& fault) {
  mavik::Refusal refusal;
  struct stat status;
  std::string real;
  switch (mavik::JudgePath(path, mavik::Guard::shared, refusal, &status, &real)) {
    case mavik::PathCheck::refused:
      fault = RefusalMessage(what, refusal);
      return nullptr;
    case mavik::PathCheck::safe:
      if (S_ISDIR(status.st_mode)) return Opened(what, path, real, status, fault);
      fault = "cannot create the folder " + path + ": " + SystemText(ENOTDIR);
      return nullptr;
    case mavik::PathCheck::missing:
      return Walk(what, path, mode, fault);
  }
  return nullptr;
}

// The path is never looked up again as a whole, since another account may
// have put a link or a folder of its own where a part was missing: it is
// walked from "/" one folder at a time, each held by its descriptor. What
// is there, or appears meanwhile, is judged before it is entered, as the
// platform judges the rest of the path from the folder before it (a folder
// on the way as such, the end as what it reads); what is missing is made
// in the folder held, and is the caller's.
const Folder* Changes::Walk(const std::string& what, const std::string& path, mode_t mode, std::string& fault) {
  const std::string cannot = "cannot create the folder " + path + ": ";
  // The elements still to go, the next one last, each with the path that
  // names it in messages; those a link leads to must be there.
  struct Element {
    std::string name;
    std::string shown;
    bool throughLink;
  };
  std::vector<Element> ahead;
  const bool absolute = !path.empty() && path[0] == '/';
  if (!absolute) {
    std::unique_ptr<char, decltype(&std::free)> working(getcwd(nullptr, 0), &std::free);
    if (!working) {
      fault = cannot + SystemText(errno);
      return nullptr;
    }
    std::string shown;
    for (const std::string& part : Components(working.get())) {
      shown += "/" + part;
      ahead.push_back({part, shown, false});
    }
  }
  std::string shown = absolute ? "/" : "";
  for (const std::string& part : Components(path)) {
    shown += (shown.empty() || shown == "/" ? "" : "/") + part;
    ahead.push_back({part, shown, false});
  }
  std::vector<Element> pending(ahead.rbegin(), ahead.rend());

  mavik::Refusal refusal;
  struct stat status;
  std::string real;
  switch (mavik::JudgePath("/", mavik::Guard::shared, refusal, &status, &real)) {
    case mavik::PathCheck::refused:
      fault = RefusalMessage(what, refusal);
      return nullptr;
    case mavik::PathCheck::missing:
      fault = cannot + SystemText(ENOENT);
      return nullptr;
    case mavik::PathCheck::safe:
      break;
  }
  // The folders from "/" to where the walk is, as ".." takes them.
  std::vector<const Folder*> trail{Opened(what, "/", real, status, fault)};
  bool made = false;
  int links = 0;
  while (!pending.empty() && trail.back() != nullptr) {
    const Element next = std::move(pending.back());
    pending.pop_back();
    if (next.name == ".") continue;
    if (next.name == "..") {
      // Out of a folder made here, which would be left for nothing.
      if (made) {
        fault = cannot + SystemText(ENOENT);
        return nullptr;
      }
      if (trail.size() > 1) trail.pop_back();
      continue;
    }
    const Folder& parent = *trail.back();
    bool exists = fstatat(parent.fd, next.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
      fault = cannot + SystemText(errno);
      return nullptr;
    }
    if (!exists && next.throughLink) {
      fault = cannot + "it is a link to nothing, or went while it was judged";
      return nullptr;
    }
    if (!exists) {
      const Folder* folder = MakeFolder(parent, next.name, next.shown, mode, exists, fault);
      if (!exists) {
        trail.push_back(folder);
        made = true;
        continue;
      }
      // Made by someone else since it was looked at.
      if (fstatat(parent.fd, next.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        fault = cannot + "it went while it was judged";
        return nullptr;
      }
    }
    std::string rest = next.name;
    for (auto after = pending.rbegin(); after != pending.rend(); ++after) rest += "/" + after->name;
    struct stat judged;
    switch (mavik::JudgePath(rest, mavik::Guard::shared, refusal, &judged, &real, parent.real)) {
      case mavik::PathCheck::refused:
        fault = RefusalMessage(what, refusal);
        return nullptr;
      case mavik::PathCheck::safe:
        // All the rest is there by now.
        if (S_ISDIR(judged.st_mode)) return Opened(what, path, real, judged, fault);
        fault = cannot + SystemText(ENOTDIR);
        return nullptr;
      case mavik::PathCheck::missing:
        break;
    }
    // It passed as a folder on the way, if it was there while it was
    // judged: it was when it is still what was looked at before and only
    // the caller or root could have moved that away and back.
    const std::string replaced = "the folder " + next.shown + " was replaced while it was judged";
    if (S_ISLNK(status.st_mode)) {
      std::string target;
      if (!OnlyTrustedCanMove(status) || !ReadLinkAt(parent.fd, next.name, target)) {
        fault = replaced;
        return nullptr;
      }
      if (++links > kMostLinks) {
        fault = cannot + SystemText(ELOOP);
        return nullptr;
      }
      if (target[0] == '/') trail.resize(1);
      const std::vector<std::string> parts = Components(target);
      for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.push_back({*part, next.shown, true});
      continue;
    }
    const int fd = openat(parent.fd, next.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0) {
      fault = cannot + SystemText(errno);
      if (fd >= 0) close(fd);
      return nullptr;
    }
    if (!SameObject(opened, status) || !OnlyTrustedCanMove(opened)) {
      close(fd);
      fault = replaced;
      return nullptr;
    }
    folders_.push_back({fd, what, next.shown, Child(parent.real, next.name), false});
    trail.push_back(&folders_.back());
  }
  return trail.back();
}

const Folder* Changes::MakeFolder(const Folder& parent, const std::string& name, const std::string& path,
                                  mode_t mode, bool& exists, std::string& fault) {
  const std::string cannot = "cannot create the folder " + path + ": ";
  int error = 0;
  {
    // Made and registered at once, so that a signal never leaves it.
    endings::Hold hold;
    if (mkdirat(parent.fd, name.c_str(), mode) == 0) {
      made_.push_back({parent.fd, name, path});
    } else {
      error = errno;
    }
  }
  exists = error == EEXIST;
  if (error != 0) {
    if (!exists) fault = cannot + SystemText(error);
    return nullptr;
  }
  // The umask has no say.
  const int fd = openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fchmod(fd, mode) != 0) {
    fault = cannot + SystemText(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  folders_.push_back({fd, parent.what, path, Child(parent.real, name), true});
  return &folders_.back();
}

const Folder* Changes::OpenFolder(const Folder& parent, const std::string& name, mode_t mode, std::string& fault) {
  const std::string path = parent.path + "/" + name;
  const std::string cannot = "cannot create the folder " + path + ": ";
  struct stat status;
  if (fstatat(parent.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      fault = cannot + SystemText(errno);
      return nullptr;
    }
    bool exists = false;
    const Folder* made = MakeFolder(parent, name, path, mode, exists, fault);
    if (!exists) return made;
  }
  // There already, or made by someone else since it was looked at: it is
  // judged as the platform judges it, and entered as it was judged.
  mavik::Refusal refusal;
  std::string real;
  switch (mavik::JudgePath(name, mavik::Guard::shared, refusal, &status, &real, parent.real)) {
    case mavik::PathCheck::refused:
      fault = RefusalMessage(parent.what, refusal);
      return nullptr;
    case mavik::PathCheck::missing:
      fault = cannot + "it is a link to nothing, or went while it was judged";
      return nullptr;
    case mavik::PathCheck::safe:
      break;
  }
  if (!S_ISDIR(status.st_mode)) {
    fault = cannot + SystemText(ENOTDIR);
    return nullptr;
  }
  return Opened(parent.what, path, real, status, fault);
}

std::string Changes::Lock(const Folder& folder, int seconds) {
  const std::string path = folder.path + "/" + kLockName;
  const std::string busy = "another command has held " + folder.path + " for " + std::to_string(seconds) +
                           " seconds: try again when it is done";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int fd = -1;
    {
      // Made and taken at once, so that a signal never leaves it.
      endings::Hold hold;
      fd = openat(folder.fd, kLockName, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivate.file);
      // On a file system without locks, the file alone is taken.
      if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)) {
        lock_ = {folder.fd, fd, path};
        return std::string();
      }
    }
    if (fd < 0) {
      // A folder this account cannot make anything in, so no store either.
      if (errno == EACCES || errno == EROFS) return std::string();
      if (errno != EEXIST) return "cannot make " + path + ": " + SystemText(errno);
      std::string fault;
      fd = OpenLockFile(folder, path, fault);
      if (!fault.empty()) return fault;
    }
    const int waited = fd >= 0 ? LockWithin(fd, deadline) : 0;
    // Its holder removes it when done, so one taken after that locks
    // nothing: the one made since is taken instead.
    if (fd >= 0 && waited == 0 && StillNamed(fd, folder.fd, kLockName)) {
      endings::Hold hold;
      lock_ = {folder.fd, fd, path};
      return std::string();
    }
    if (fd >= 0) close(fd);
    // A file system without locks: the caller looks again instead.
    if (waited != 0 && waited != EWOULDBLOCK) return std::string();
    if (std::chrono::steady_clock::now() >= deadline) return busy;
  }
}

std::string Changes::Write(const Folder& folder, const std::string& name, const unsigned char* data, size_t size,
                           mode_t mode) {
  const std::string path = folder.path + "/" + name;
  // What is there is read as the platform reads it: judged, and opened
  // without blocking and without following a link, a regular file only.
  std::vector<unsigned char> present;
  mavik::Refusal refusal;
  const mavik::PathCheck check =
      mavik::ReadJudgedFile(name, mavik::Guard::shared, present, refusal, nullptr, folder.real);
  if (check == mavik::PathCheck::refused) return RefusalMessage(folder.what, refusal);
  if (check == mavik::PathCheck::safe && present == std::vector<unsigned char>(data, data + size)) return std::string();
  // A link that leads nowhere is kept as well.
  struct stat status;
  const bool replaces = fstatat(folder.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  // Made anew under a name nobody can guess (never through a link or a
  // file someone put there), and registered at once.
  int fd = -1;
  int error = 0;
  {
    endings::Hold hold;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
      const std::string temporary = name + "." + names::UnguessableSuffix();
      fd = openat(folder.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        files_.push_back({folder.fd, name, temporary, path, replaces, std::string()});
      } else if (errno != EEXIST) {
        break;
      }
    }
    error = errno;
  }
  if (fd < 0) return "cannot write " + path + ": " + SystemText(error);
  error = FillFile(fd, data, size, mode);
  return error == 0 ? std::string() : "cannot write " + path + ": " + SystemText(error);
}

std::string Changes::Write(const Folder& folder, const std::string& name, const std::string& text, mode_t mode) {
  return Write(folder, name, reinterpret_cast<const unsigned char*>(text.data()), text.size(), mode);
}

std::string Changes::Commit() {
  // A signal in the middle would leave a part in place: it waits until
  // the files are all in place, or all taken back.
  endings::Hold hold;
  std::string fault;
  size_t placed = 0;
  for (; placed < files_.size(); ++placed) {
    File& file = files_[placed];
    // The old content stays reachable until all are in place.
    if (file.replaces) {
      file.backup = file.temporary + ".old";
      if (linkat(file.folder, file.name.c_str(), file.folder, file.backup.c_str(), 0) != 0) {
        const int error = errno;
        file.backup.clear();
        if (error != ENOENT) {
          fault = "cannot keep " + file.path + " while it is replaced: " + SystemText(error);
          break;
        }
      }
    }
    if (renameat(file.folder, file.temporary.c_str(), file.folder, file.name.c_str()) != 0) {
      fault = "cannot put " + file.path + " in place: " + SystemText(errno);
      break;
    }
  }
  auto beside = [](const File& file, const std::string& name) {
    return file.path.substr(0, file.path.rfind('/') + 1) + name;
  };
  if (fault.empty()) {
    for (const File& file : files_) {
      if (!file.backup.empty() && unlinkat(file.folder, file.backup.c_str(), 0) != 0)
        std::fprintf(stderr, "mavikadm: cannot remove %s, which kept the old %s: %s\n",
                     beside(file, file.backup).c_str(), file.path.c_str(), std::strerror(errno));
    }
    files_.clear();
    made_.clear();
    return std::string();
  }
  std::string failures;
  if (placed < files_.size() && !files_[placed].backup.empty() &&
      unlinkat(files_[placed].folder, files_[placed].backup.c_str(), 0) != 0)
    failures += "; cannot remove " + beside(files_[placed], files_[placed].backup) + ": " + SystemText(errno);
  for (size_t i = placed; i-- > 0;) {
    const File& file = files_[i];
    if (!file.backup.empty()) {
      if (renameat(file.folder, file.backup.c_str(), file.folder, file.name.c_str()) != 0)
        failures += "; cannot put back the old " + file.path + ", kept as " + beside(file, file.backup) + ": " +
                    SystemText(errno);
    } else if (unlinkat(file.folder, file.name.c_str(), 0) != 0) {
      failures += "; cannot take back " + file.path + ": " + SystemText(errno);
    }
  }
  Remove(&failures);
  files_.clear();
  made_.clear();
  return fault + failures;
}

void Changes::Remove(std::string* failures) const {
  for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
    if (unlinkat(file->folder, file->temporary.c_str(), 0) != 0 && errno != ENOENT && failures != nullptr)
      *failures += "; cannot remove " + file->path.substr(0, file->path.rfind('/') + 1) + file->temporary + ": " +
                   SystemText(errno);
  }
  // Only while it is the file held: once it is removed, another command
  // may make a new one.
  if (lock_.fd >= 0 && StillNamed(lock_.fd, lock_.folder, kLockName) && unlinkat(lock_.folder, kLockName, 0) != 0 &&
      failures != nullptr)
    *failures += "; cannot remove " + lock_.path + ": " + SystemText(errno);
  for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
    if (unlinkat(folder->parent, folder->name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && failures != nullptr)
      *failures += "; cannot remove the folder " + folder->path + ": " + SystemText(errno);
  }
}

void Changes::RemoveOnSignal(const void* self) { static_cast<const Changes*>(self)->Remove(nullptr); }

std::string Changes::Undo() {
  std::string failures;
  endings::Hold hold;
  Remove(&failures);
  files_.clear();
  made_.clear();
  return failures;
}

// ---- BuildingFolder -----------------------------------------------------------

BuildingFolder::BuildingFolder() { step_.emplace(RemoveOnSignal, this); }

BuildingFolder::~BuildingFolder() {
  Undo();
  step_.reset();
  if (fd_ >= 0) close(fd_);
}

std::string BuildingFolder::Make(const Folder& parent) {
  int error = 0;
  for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
    const std::string name = kBuildingPrefix + names::UnguessableSuffix();
    {
      endings::Hold hold;
      if (mkdirat(parent.fd, name.c_str(), kPrivate.folder) == 0) {
        parent_ = parent.fd;
        parentPath_ = parent.path;
        name_ = name;
        path_ = parent.path + "/" + name;
      } else {
        error = errno;
      }
    }
    if (name_.empty()) {
      if (error != EEXIST) break;
      continue;
    }
    // Held while it is built. Another command that took it first takes it
    // for one a killed command left, and removes it: then it is given up.
    const int fd = openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) return "cannot create " + path_ + ": " + SystemText(errno);
    const bool taken = fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) &&
                       StillNamed(fd, parent_, name_.c_str());
    endings::Hold hold;
    if (taken) {
      fd_ = fd;
    } else {
      error = EBUSY;
      if (fd >= 0) close(fd);
      name_.clear();
    }
  }
  if (fd_ < 0) return "cannot create a folder in " + parent.path + ": " + SystemText(error);
  if (fchmod(fd_, kPrivate.folder) != 0) return "cannot create " + path_ + ": " + SystemText(errno);
  return std::string();
}

std::string BuildingFolder::Write(const std::string& file, const unsigned char* data, size_t size) {
  const std::string path = path_ + "/" + file;
  int fd = -1;
  int error = 0;
  {
    endings::Hold hold;
    fd = openat(fd_, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivate.file);
    error = errno;
    if (fd >= 0) files_.push_back(file);
  }
  if (fd < 0) return "cannot write " + path + ": " + SystemText(error);
  error = FillFile(fd, data, size, kPrivate.file);
  return error == 0 ? std::string() : "cannot write " + path + ": " + SystemText(error);
}

std::string BuildingFolder::MoveTo(const std::string& name) {
  const std::string place = parentPath_ + "/" + name;
  endings::Hold hold;
  int moved = renameat2(parent_, name_.c_str(), parent_, name.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system or kernel without RENAME_NOREPLACE: rename would
    // replace an empty folder, so one that appeared is looked for first.
    struct stat status;
    if (fstatat(parent_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
    } else {
      moved = renameat(parent_, name_.c_str(), parent_, name.c_str());
    }
  }
  if (moved != 0 && (errno == EEXIST || errno == ENOTEMPTY)) return "the container exists already: " + place;
  if (moved != 0) return "cannot put the container in place at " + place + ": " + SystemText(errno);
  name_.clear();
  files_.clear();
  return std::string();
}

void BuildingFolder::Remove(std::string* failures) const {
  if (name_.empty()) return;
  for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
    if (unlinkat(fd_, file->c_str(), 0) != 0 && errno != ENOENT && failures != nullptr)
      *failures += "; cannot remove " + path_ + "/" + *file + ": " + SystemText(errno);
  }
  if (unlinkat(parent_, name_.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && failures != nullptr)
    *failures += "; cannot remove the folder " + path_ + ": " + SystemText(errno);
}

void BuildingFolder::RemoveOnSignal(const void* self) { static_cast<const BuildingFolder*>(self)->Remove(nullptr); }

std::vector<std::string> BuildingFolder::RemoveLeftovers(const Folder& parent) {
  std::vector<std::string> names;
  const int listing = openat(parent.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* handle = listing >= 0 ? fdopendir(listing) : nullptr;
  if (handle == nullptr && listing >= 0) close(listing);
  while (handle != nullptr) {
    const dirent* entry = readdir(handle);
    if (entry == nullptr) break;
    if (IsBuildingName(entry->d_name)) names.push_back(entry->d_name);
  }
  if (handle != nullptr) closedir(handle);
  std::vector<std::string> failures;
  for (const std::string& name : names) {
    const std::string path = parent.path + "/" + name;
    // Not a link, and not one that a running command holds.
    const int fd = openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, parent.fd, name.c_str())) {
      for (const char* file : kContainerFiles) {
        if (unlinkat(fd, file, 0) != 0 && errno != ENOENT)
          failures.push_back("cannot remove " + path + "/" + file + ", left by a command that was killed: " +
                             SystemText(errno));
      }
      if (unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        failures.push_back("cannot remove the folder " + path + ", left by a command that was killed: " +
                           SystemText(errno));
    }
    close(fd);
  }
  return failures;
}

std::string BuildingFolder::Undo() {
  std::string failures;
  endings::Hold hold;
  Remove(&failures);
  name_.clear();
  files_.clear();
  return failures;
}

}  // namespace mavikadm
