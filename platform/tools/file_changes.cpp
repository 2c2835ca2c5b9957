/*
 * Writes a command's files so that they appear together or not at all. Write fills a temporary
 * file beside the target and records it in files_; Place renames the recorded files into place,
 * keeping replaced content as backups; then Keep drops the backups or Undo restores them. The
 * signal step reads the same records, so they change only while the ending signals are held.
 */
#include "file_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_steps.h"
#include "unguessable_name.h"

namespace mavikadm {
namespace {

// The path of `name` in the folder of the file `path`.
std::string Beside(const std::string& path, const std::string& name) {
  // For "a/b/c" this keeps "a/b/"; without a slash, npos + 1 wraps to 0 and only the name is left.
  return path.substr(0, path.rfind('/') + 1) + name;
}

}  // namespace

// One write may take only part: if 4 of 10 bytes go, the next call starts at offset 4 with 6. A
// result of 0 sets no errno, so it is reported as ENOSPC rather than looping forever. With size 0
// only the sync runs.
int WriteWhole(int fd, const unsigned char* data, size_t size) {
  for (size_t written = 0; written < size;) {
    const ssize_t result = write(fd, data + written, size - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return result == 0 ? ENOSPC : errno;
    written += static_cast<size_t>(result);
  }
  return fsync(fd) == 0 ? 0 : errno;
}

int FillFile(int fd, const unsigned char* data, size_t size, mode_t mode) {
  int error = fchmod(fd, mode) == 0 ? 0 : errno;
  if (error == 0) error = WriteWhole(fd, data, size);
  // Closed whatever failed before, and its own error counts only if nothing earlier did.
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

Changes::Changes() { step_.emplace(RemoveOnSignal, this); }

Changes::~Changes() {
  // Undone while the step is still registered, so a signal before this point still cleans up.
  // After Keep there are no files or made folders left to undo.
  Undo();
  step_.reset();
}

std::string Changes::Write(const Folder& folder, const std::string& name, const unsigned char* data, size_t size,
                           mode_t mode) {
  const std::string path = folder.path + "/" + name;
  // What is there is read as the platform reads it: judged, and opened
  // without blocking and without following a link, a regular file only.
  std::vector<unsigned char> present;
  mavik::Refusal refusal;
  const mavik::PathCheck check =
      mavik::ReadJudgedFile(name, mavik::Guard::shared, present, refusal, nullptr, mavik::Base(folder.real, folder.fd));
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
    // Held across making and recording: a signal in between would leave a file the step does not
    // know of.
    endings::Hold hold;
    std::string temporary;
    fd = names::MakeUnguessableFile(folder.fd, name, 0600, temporary);
    if (fd >= 0) {
      files_.push_back({folder.fd, name, temporary, path, replaces, std::string()});
    } else {
      error = errno;
    }
  }
  if (fd < 0) return "cannot write " + path + ": " + SystemText(error);
  // Outside the hold, so a signal can end a long write; the file is already recorded. After a
  // failure the record stays, so the caller must go on to Undo, not Place.
  error = FillFile(fd, data, size, mode);
  return error == 0 ? std::string() : "cannot write " + path + ": " + SystemText(error);
}

std::string Changes::Write(const Folder& folder, const std::string& name, const std::string& text, mode_t mode) {
  return Write(folder, name, reinterpret_cast<const unsigned char*>(text.data()), text.size(), mode);
}

std::string Changes::Place() {
  // A signal in the middle would leave a part in place: it waits until
  // the files are all in place, or all taken back.
  endings::Hold hold;
  std::string fault;
  size_t placed = 0;
  for (; placed < files_.size(); ++placed) {
    File& file = files_[placed];
    // The old content stays reachable until the files are kept.
    if (file.replaces) {
      // A second hard link to the old file, so its name exists throughout and the rename below
      // swaps the content in one step.
      file.backup = file.temporary + ".old";
      if (linkat(file.folder, file.name.c_str(), file.folder, file.backup.c_str(), 0) != 0) {
        const int error = errno;
        file.backup.clear();
        // The file went away since Write saw it: it is treated as new, and the cleared backup
        // makes TakeBack unlink it.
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
  if (fault.empty()) {
    placed_ = files_.size();
    return std::string();
  }
  std::string failures;
  // The file that failed was not renamed, so its backup and its name are links to one file.
  // Renaming one over the other would do nothing and leave both, hence the unlink. If the third of
  // three files fails, placed is 2: its backup goes here, and TakeBack handles the first two.
  if (placed < files_.size() && !files_[placed].backup.empty() &&
      unlinkat(files_[placed].folder, files_[placed].backup.c_str(), 0) != 0)
    failures += "; cannot remove " + Beside(files_[placed].path, files_[placed].backup) + ": " + SystemText(errno);
  TakeBack(placed, failures);
  // After TakeBack, since a made folder can go only once the files placed in it are gone.
  Remove(&failures);
  Forget();
  return fault + failures;
}

void Changes::Keep() {
  endings::Hold hold;
  for (size_t i = 0; i < placed_; ++i) {
    const File& file = files_[i];
    // Only a warning: the new content is already in place, and a leftover backup does not undo it.
    if (!file.backup.empty() && unlinkat(file.folder, file.backup.c_str(), 0) != 0)
      std::fprintf(stderr, "mavikadm: cannot remove %s, which kept the old %s: %s\n",
                   Beside(file.path, file.backup).c_str(), file.path.c_str(), std::strerror(errno));
  }
  Forget();
}

std::string Changes::Commit() {
  const std::string fault = Place();
  if (fault.empty()) Keep();
  return fault;
}

void Changes::TakeBack(size_t placed, std::string& failures) const {
  for (size_t i = 0; i < placed; ++i) {
    const File& file = files_[i];
    if (!file.backup.empty()) {
      if (renameat(file.folder, file.backup.c_str(), file.folder, file.name.c_str()) != 0)
        failures += "; cannot put back the old " + file.path + ", kept as " + Beside(file.path, file.backup) + ": " +
                    SystemText(errno);
    } else if (unlinkat(file.folder, file.name.c_str(), 0) != 0) {
      failures += "; cannot take back " + file.path + ": " + SystemText(errno);
    }
  }
}

void Changes::Remove(std::string* failures) const {
  for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
    // ENOENT is normal here, as a placed file no longer has its temporary name. The null test
    // comes before any text is built, because allocating is not allowed in a signal handler.
    if (unlinkat(file->folder, file->temporary.c_str(), 0) != 0 && errno != ENOENT && failures != nullptr)
      *failures += "; cannot remove " + Beside(file->path, file->temporary) + ": " + SystemText(errno);
  }
  lock_.Remove(failures);
  // Last, because a folder must be empty to be removed and may have held the files and the lock.
  folders_.RemoveMade(failures);
}

void Changes::RemoveOnSignal(const void* self) { static_cast<const Changes*>(self)->Remove(nullptr); }

void Changes::Forget() {
  files_.clear();
  placed_ = 0;
  folders_.ForgetMade();
}

std::string Changes::Undo() {
  std::string failures;
  endings::Hold hold;
  // placed_ is above 0 only between a successful Place and Keep; otherwise there is nothing to
  // take back. Forget then empties the records, so a second Undo does not touch the files again.
  TakeBack(placed_, failures);
  Remove(&failures);
  Forget();
  return failures;
}

}  // namespace mavikadm
