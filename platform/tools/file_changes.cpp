#include "file_changes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mavik_internal.h"

namespace mavikadm {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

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

Changes::~Changes() {
  for (auto file = files_.rbegin(); file != files_.rend(); ++file) unlink(file->temporary.c_str());
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) rmdir(folder->c_str());
}

std::string Changes::MakeFolders(const std::string& path, mode_t mode) {
  if (mavik::MakeDirectories(path, mode, &folders_)) return std::string();
  return "cannot create the folder " + path + ": " + SystemText(errno);
}

std::string Changes::Write(const std::string& path, const unsigned char* data, size_t size, mode_t mode) {
  std::vector<unsigned char> present;
  const bool exists = access(path.c_str(), F_OK) == 0;
  if (exists && mavik::ReadFileBytes(path, present) && present == std::vector<unsigned char>(data, data + size)) {
    return std::string();
  }
  // mkstemp makes the file anew under an unpredictable name: never
  // through a link or a file someone put there.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return "cannot write " + path + ": " + SystemText(errno);
  files_.push_back({temporary, path, exists, std::string()});
  const int error = FillFile(fd, data, size, mode);
  return error == 0 ? std::string() : "cannot write " + path + ": " + SystemText(error);
}

std::string Changes::Write(const std::string& path, const std::string& text, mode_t mode) {
  return Write(path, reinterpret_cast<const unsigned char*>(text.data()), text.size(), mode);
}

std::string Changes::Commit() {
  size_t placed = 0;
  std::string fault;
  for (; placed < files_.size() && fault.empty(); ++placed) {
    File& file = files_[placed];
    // The old content stays reachable until all are in place.
    file.backup = file.temporary + ".old";
    if (file.replaces && link(file.path.c_str(), file.backup.c_str()) != 0) {
      fault = "cannot keep " + file.path + " while it is replaced: " + SystemText(errno);
      file.backup.clear();
      break;
    }
    if (!file.replaces) file.backup.clear();
    if (rename(file.temporary.c_str(), file.path.c_str()) != 0) {
      fault = "cannot put " + file.path + " in place: " + SystemText(errno);
      break;
    }
  }
  if (!fault.empty()) {
    for (size_t i = placed; i-- > 0;) {
      const File& file = files_[i];
      if (!file.backup.empty()) {
        rename(file.backup.c_str(), file.path.c_str());
      } else {
        unlink(file.path.c_str());
      }
    }
    if (placed < files_.size() && !files_[placed].backup.empty()) unlink(files_[placed].backup.c_str());
    return fault;
  }
  for (const File& file : files_)
    if (!file.backup.empty()) unlink(file.backup.c_str());
  files_.clear();
  folders_.clear();
  return std::string();
}

BuildingFolder::~BuildingFolder() {
  if (path_.empty()) return;
  for (const std::string& file : files_) unlink((path_ + "/" + file).c_str());
  rmdir(path_.c_str());
}

std::string BuildingFolder::Make(const std::string& parent) {
  std::string path = parent + "/.new-container.XXXXXX";
  if (mkdtemp(&path[0]) == nullptr) return "cannot create a folder in " + parent + ": " + SystemText(errno);
  path_ = path;
  if (chmod(path_.c_str(), kPrivate.folder) != 0) return "cannot create " + path_ + ": " + SystemText(errno);
  return std::string();
}

std::string BuildingFolder::Write(const std::string& file, const unsigned char* data, size_t size) {
  const std::string path = path_ + "/" + file;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivate.file);
  if (fd < 0) return "cannot write " + path + ": " + SystemText(errno);
  files_.push_back(file);
  const int error = FillFile(fd, data, size, kPrivate.file);
  return error == 0 ? std::string() : "cannot write " + path + ": " + SystemText(error);
}

std::string BuildingFolder::MoveTo(const std::string& place) {
  int moved = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && errno == EINVAL) {
    // A file system without RENAME_NOREPLACE: rename would replace an
    // empty folder, so one that appeared is checked for first.
    struct stat status;
    if (lstat(place.c_str(), &status) == 0) {
      errno = EEXIST;
    } else {
      moved = rename(path_.c_str(), place.c_str());
    }
  }
  if (moved != 0 && errno == EEXIST) return "the container exists already: " + place;
  if (moved != 0) return "cannot put the container in place at " + place + ": " + SystemText(errno);
  path_.clear();
  return std::string();
}

}  // namespace mavikadm
