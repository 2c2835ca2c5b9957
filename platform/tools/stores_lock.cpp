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

// How long a wait for another command sleeps between its looks: no wait
// keeps a processor busy.
constexpr std::chrono::milliseconds kPause(20);

// Locks `fd`, waiting for another holder until `deadline`: 0, or
// EWOULDBLOCK when it is still held then, or the errno of a file system
// without locks.
int LockWithin(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(kPause);
  }
}

// The lock file `kLockName` of `folder` (`path`), judged before it is
// opened: only a regular file of the caller's or root's that nobody else
// can open, so that no other account can hold it, and no FIFO or device is
// opened. It is opened for writing, which an exclusive lock needs on NFS.
// -1 with `fault` empty when it went or changed meanwhile.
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
  const int fd = openat(folder.fd, kLockName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return -1;
    fault = "cannot open the lock file " + path + ": " + SystemText(error);
    // Root's, met by another account: root's commands take it, and the
    // next of them removes one that a killed command left.
    if (error == EACCES && status.st_uid != geteuid())
      fault += "; it is root's, and only root's commands take it: run mavikadm as root, or remove the file when "
               "none of them runs";
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) == 0 && SameObject(opened, status)) return fd;
  close(fd);
  return -1;
}

}  // namespace

StoresLock::~StoresLock() {
  if (fd_ >= 0) close(fd_);
}

std::string StoresLock::Take(const Folder& folder, int seconds) {
  const std::string path = folder.path + "/" + kLockName;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The errno of a lock file another command made that could not be
  // locked: a file system without locks, where that file is its lock.
  int withoutLocks = 0;
  for (;;) {
    int fd = -1;
    {
      // Made and taken at once, so that a signal never leaves it.
      endings::Hold hold;
      fd = openat(folder.fd, kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivate.file);
      // On a file system without locks, the file made is the lock: no
      // other command makes it while it is there.
      if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)) {
        Keep(folder, fd, path);
        return std::string();
      }
    }
    if (fd < 0) {
      if (errno != EEXIST) return "cannot make the lock file " + path + ": " + SystemText(errno);
      std::string fault;
      fd = OpenLockFile(folder, path, fault);
      if (!fault.empty()) return fault;
    }
    if (fd >= 0) {
      const int waited = LockWithin(fd, deadline);
      // Its holder removes it when done, so one taken after that locks
      // nothing: the one made since is taken instead.
      if (waited == 0 && StillNamed(fd, folder.fd, kLockName)) {
        endings::Hold hold;
        Keep(folder, fd, path);
        return std::string();
      }
      close(fd);
      if (waited != 0 && waited != EWOULDBLOCK) withoutLocks = waited;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string busy = "another command has held " + folder.path + " for " + std::to_string(seconds) +
                         " seconds: try again when it is done";
      if (withoutLocks != 0)
        busy += "; its file system cannot lock " + path + " (" + SystemText(withoutLocks) +
                "), so that file alone is the lock, and one that a killed command left stays: remove it when no "
                "mavikadm runs";
      return busy;
    }
    // The file went meanwhile, or its holder is still at work.
    std::this_thread::sleep_for(kPause);
  }
}

void StoresLock::Keep(const Folder& folder, int fd, const std::string& path) {
  folder_ = folder.fd;
  fd_ = fd;
  path_ = path;
}

void StoresLock::Remove(std::string* failures) const {
  if (fd_ >= 0 && StillNamed(fd_, folder_, kLockName) && unlinkat(folder_, kLockName, 0) != 0 && failures != nullptr)
    *failures += "; cannot remove " + path_ + ": " + SystemText(errno);
}

}  // namespace mavikadm
