#include "file_changes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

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

// Six letters or digits nobody can guess, for a name made anew.
std::string RandomSuffix() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Only the O_EXCL of the caller keeps such a name apart; it is then
    // tried again.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

constexpr int kNameAttempts = 100;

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
  if (opened.st_dev != judged.st_dev || opened.st_ino != judged.st_ino) {
    close(fd);
    fault = "the folder " + path + " was replaced while it was judged";
    return nullptr;
  }
  folders_.push_back({fd, what, path, real, false});
  return &folders_.back();
}

const Folder* Changes::OpenFolders(const std::string& what, const std::string& path, mode_t mode,
                                   std::string& fault) {
  const std::string cannot = "cannot create the folder " + path + ": ";
  mavik::Refusal refusal;
  struct stat status;
  std::string real;
  switch (mavik::JudgePath(path, mavik::Guard::shared, refusal, &status, &real)) {
    case mavik::PathCheck::refused:
      fault = RefusalMessage(what, refusal);
      return nullptr;
    case mavik::PathCheck::safe:
      if (S_ISDIR(status.st_mode)) return Opened(what, path, real, status, fault);
      fault = cannot + SystemText(ENOTDIR);
      return nullptr;
    case mavik::PathCheck::missing:
      break;
  }
  // Nothing on the way to the first element that is missing was refused:
  // the deepest folder that exists is entered, and the rest is made in it
  // one folder at a time.
  const std::vector<std::string> parts = Components(path);
  const bool absolute = !path.empty() && path[0] == '/';
  size_t have = parts.size();
  std::string existing;
  for (;; --have) {
    existing = absolute ? "/" : "";
    for (size_t i = 0; i < have; ++i) existing += (i == 0 ? "" : "/") + parts[i];
    if (existing.empty()) existing = ".";
    if (stat(existing.c_str(), &status) == 0 || have == 0) break;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(existing.c_str(), nullptr), &std::free);
  if (!resolved) {
    fault = cannot + SystemText(errno);
    return nullptr;
  }
  if (!S_ISDIR(status.st_mode)) {
    fault = cannot + SystemText(ENOTDIR);
    return nullptr;
  }
  const Folder* folder = Opened(what, existing, resolved.get(), status, fault);
  for (size_t i = have; folder != nullptr && i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      fault = cannot + SystemText(ENOENT);
      return nullptr;
    }
    folder = OpenFolder(*folder, parts[i], mode, fault);
  }
  return folder;
}

const Folder* Changes::OpenFolder(const Folder& parent, const std::string& name, mode_t mode, std::string& fault) {
  const std::string path = parent.path + "/" + name;
  const std::string cannot = "cannot create the folder " + path + ": ";
  struct stat status;
  int error = 0;
  if (fstatat(parent.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      fault = cannot + SystemText(errno);
      return nullptr;
    }
    // Made and registered at once, so that a signal never leaves it.
    endings::Hold hold;
    if (mkdirat(parent.fd, name.c_str(), mode) == 0) {
      made_.push_back({parent.fd, name, path});
    } else {
      error = errno;
    }
  } else {
    error = EEXIST;
  }
  if (error == 0) {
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
  if (error != EEXIST) {
    fault = cannot + SystemText(error);
    return nullptr;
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
      const std::string temporary = name + "." + RandomSuffix();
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

// ---- FolderLock ---------------------------------------------------------------

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

std::string FolderLock::Take(const Folder& folder, int seconds) {
  fd_ = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return std::string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return std::string();
    if (errno == EINTR) continue;
    // A file system without locks: the caller looks again instead.
    if (errno != EWOULDBLOCK) return std::string();
    if (std::chrono::steady_clock::now() >= deadline)
      return "another command has held " + folder.path + " for " + std::to_string(seconds) +
             " seconds: try again when it is done";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
  {
    endings::Hold hold;
    for (int attempt = 0; attempt < kNameAttempts && name_.empty(); ++attempt) {
      const std::string name = ".new-container." + RandomSuffix();
      if (mkdirat(parent.fd, name.c_str(), kPrivate.folder) == 0) {
        parent_ = parent.fd;
        parentPath_ = parent.path;
        name_ = name;
        path_ = parent.path + "/" + name;
      } else if (errno != EEXIST) {
        break;
      }
    }
    error = errno;
  }
  if (name_.empty()) return "cannot create a folder in " + parent.path + ": " + SystemText(error);
  fd_ = openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0 || fchmod(fd_, kPrivate.folder) != 0) return "cannot create " + path_ + ": " + SystemText(errno);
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

std::string BuildingFolder::Undo() {
  std::string failures;
  endings::Hold hold;
  Remove(&failures);
  name_.clear();
  files_.clear();
  return failures;
}

}  // namespace mavikadm
