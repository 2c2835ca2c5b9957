#include "stores_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "ending_signals.h"
#include "file_changes.h"
#include "file_steps.h"

namespace mavikadm {
namespace {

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

}  // namespace

StoresLock::~StoresLock() {
  if (fd_ >= 0) close(fd_);
}

std::string StoresLock::Take(const Folder& folder, int seconds) {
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
        folder_ = folder.fd;
        fd_ = fd;
        path_ = path;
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
      folder_ = folder.fd;
      fd_ = fd;
      path_ = path;
      return std::string();
    }
    if (fd >= 0) close(fd);
    // A file system without locks: the caller looks again instead.
    if (waited != 0 && waited != EWOULDBLOCK) return std::string();
    if (std::chrono::steady_clock::now() >= deadline) return busy;
  }
}

void StoresLock::Remove(std::string* failures) const {
  if (fd_ >= 0 && StillNamed(fd_, folder_, kLockName) && unlinkat(folder_, kLockName, 0) != 0 && failures != nullptr)
    *failures += "; cannot remove " + path_ + ": " + SystemText(errno);
}

}  // namespace mavikadm
