/*
 * Builds a container's folder under a temporary name and then renames it into place, so that a
 * half-written one never stands under the final name. Make creates and locks the folder, Write
 * fills it, MoveTo renames it and Keep ends the claim on it; until Keep, the destructor or the
 * signal step removes what was made. That removal works from the folder's name and the list of
 * files, so both change only under endings::Hold. RemoveLeftovers deletes folders of the same
 * naming pattern whose lock it can take.
 */
#include "building_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_steps.h"
#include "unguessable_name.h"

namespace mavikadm {
namespace {

const char kBuildingPrefix[] = ".new-container.";

// Whether a name is one BuildingFolder gives.
bool IsBuildingName(const std::string& name) {
  // sizeof counts the terminating null, so prefix is 15 and the suffix letters are checked from
  // index 15 on.
  const size_t prefix = sizeof kBuildingPrefix - 1;
  return name.size() == prefix + names::kSuffixSize && name.compare(0, prefix, kBuildingPrefix) == 0 &&
         name.find_first_not_of(names::kSuffixLetters, prefix) == std::string::npos;
}

}  // namespace

BuildingFolder::BuildingFolder() { step_.emplace(RemoveOnSignal, this); }

BuildingFolder::~BuildingFolder() {
  // The signal step stays registered until nothing is left to remove, and fd_ closes last because
  // Remove unlinks the files through it. Closing it also gives up the lock.
  Undo();
  step_.reset();
  if (fd_ >= 0) close(fd_);
}

std::string BuildingFolder::Make(const Folder& parent) {
  int error = 0;
  for (int attempt = 0; attempt < names::kAttempts && fd_ < 0; ++attempt) {
    const std::string name = kBuildingPrefix + names::UnguessableSuffix();
    {
      // One Hold spans the creation and the record of it, so the signal step cannot run between
      // them and miss the new folder.
      endings::Hold hold;
      if (mkdirat(parent.fd, name.c_str(), kPrivate.folder) == 0) {
        // The descriptor is borrowed, not duplicated: the caller must keep the parent open until
        // this object is gone.
        parent_ = parent.fd;
        parentPath_ = parent.path;
        name_ = name;
        path_ = parent.path + "/" + name;
      } else {
        error = errno;
      }
    }
    // An empty name means mkdirat failed in this attempt, since a lost folder clears it below.
    // Only a name collision is worth another suffix.
    if (name_.empty()) {
      if (error != EEXIST) break;
      continue;
    }
    // Held while it is built. Another command that took it first takes it
    // for one a killed command left, and removes it: then it is given up.
    const int fd = openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) return "cannot create " + path_ + ": " + SystemText(errno);
    // Only EWOULDBLOCK means another holder; where locking fails otherwise, the folder is still
    // used.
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
  // mkdirat's mode was cut by the umask; this sets it exactly.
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
    // Listed only once O_EXCL has created it, so Remove never unlinks a file that was there
    // before. A file whose filling fails stays listed.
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
  // Remove now acts on the final name, so a container moved but not yet kept is still undone.
  name_ = name;
  path_ = place;
  return std::string();
}

void BuildingFolder::Keep() {
  endings::Hold hold;
  name_.clear();
  files_.clear();
}

void BuildingFolder::Remove(std::string* failures) const {
  if (name_.empty()) return;
  // Files go first, as AT_REMOVEDIR takes only an empty folder. With null failures, as on a
  // signal, no message is built.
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
  // A descriptor of its own, because closedir closes it while parent.fd is still needed below.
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
    // Unlike in Make, any flock failure leaves the folder alone, since it may be in use.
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
  // Cleared even after a failure, so the destructor does not try again.
  name_.clear();
  files_.clear();
  return failures;
}

}  // namespace mavikadm
