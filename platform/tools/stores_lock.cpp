#include "stores_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "ending_signals.h"
#include "file_changes.h"
#include "file_steps.h"
#include "file_owners.h"
#include "process_files.h"
#include "unguessable_name.h"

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
// `marked` says whether it is marked as held by a command that could not
// lock it. -1 with `fault` empty when it is missing, or went or changed
// meanwhile.
int OpenLockFile(const Folder& folder, const std::string& path, std::string& fault, bool& marked) {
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
  switch (mavik::JudgePath(kLockName, mavik::Guard::secret, refusal, &status, nullptr, mavik::Base(folder.real, folder.fd))) {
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
    if (error == EACCES && !ortane::Owners().callers(status.st_uid))
      fault += "; it is root's, and only root's commands take it: run mavikadm as root, or remove the file when "
               "none of them runs";
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) == 0 && ortane::SameFile(opened, status)) {
    marked = opened.st_size > 0;
    return fd;
  }
  close(fd);
  return -1;
}

// The mark's text: what names the process that made the file.
constexpr char kMarkedBy[] = "held without a lock by mavikadm, process ";

// The process that the mark of the lock file `kLockName` of `folder` names,
// or 0 when there is no such file or mark, or it names none.
pid_t MarkedProcess(const Folder& folder) {
  const int fd = openat(folder.fd, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat status;
  char text[128];
  const ssize_t size = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? pread(fd, text, sizeof text, 0) : -1;
  close(fd);
  if (size <= 0) return 0;
  const std::string mark(text, static_cast<size_t>(size));
  const size_t digits = sizeof kMarkedBy - 1;
  if (mark.compare(0, digits, kMarkedBy) != 0) return 0;
  const size_t end = mark.find_first_not_of("0123456789", digits);
  if (end == digits || end == std::string::npos || end - digits > 9 || mark[end] != '\n') return 0;
  return static_cast<pid_t>(std::stol(mark.substr(digits, end - digits)));
}

// Whether mavikadm runs as the process `pid` here: one of that number that
// runs another program is not the one that made a mark. Its name is read
// from the kernel's process file system only (ortane::ReadProcessFile),
// never from what a folder bound over /proc holds, which could hold a
// FIFO there that no one writes.
bool MavikadmRuns(pid_t pid) {
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  const ortane::Descriptor processFiles = ortane::ProcessFiles();
  std::string name;
  // No process file system, or none that shows it: the number is all there is.
  if (!ortane::ReadProcessFile(processFiles.get(), (std::to_string(pid) + "/comm").c_str(), 32, name)) return true;
  return name.empty() || name == "mavikadm\n";
}

std::string Seconds(int seconds) { return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"); }

// Why the lock of `folder` (its file `path`) could not be had within
// `seconds`: what was last met there (see StoresLock::Take), and whether
// the process that a marked lock file names still runs.
std::string Busy(const Folder& folder, const std::string& path, int seconds, int withoutLocks, bool metMarked) {
  const std::string remove = "remove it when no mavikadm runs";
  const std::string alone = withoutLocks == 0 ? std::string()
                                              : "its file system cannot lock " + path + " (" +
                                                    SystemText(withoutLocks) + "), so that file alone is the lock";
  const pid_t marker = metMarked ? MarkedProcess(folder) : 0;
  if (marker > 0 && !MavikadmRuns(marker)) {
    return path + " has held off this command for " + Seconds(seconds) + ": it is marked as held by process " +
           std::to_string(marker) + ", and no mavikadm runs as that process on this machine, so a command that " +
           "was killed left it, unless one of another machine that shares the file system holds it; " +
           (alone.empty() ? std::string() : alone + "; ") + remove;
  }
  const std::string held = " has held " + folder.path + " for " + Seconds(seconds) + ": try again when it is done";
  if (marker > 0) {
    return "another command, mavikadm process " + std::to_string(marker) + "," + held + "; " +
           (alone.empty() ? path + " is marked as held by it, since its file system could not lock it" : alone);
  }
  const std::string killed = ", and one that a killed command left stays: " + remove;
  if (!alone.empty()) return "another command" + held + "; " + alone + killed;
  if (metMarked)
    return "another command" + held + "; " + path + " is marked as held by a command whose file system could not " +
           "lock it" + killed;
  return "another command" + held;
}

}  // namespace

StoresLock::~StoresLock() {
  if (fd_ >= 0) close(fd_);
}

std::string StoresLock::Take(const Folder& folder, int seconds) {
  const std::string path = folder.path + "/" + kLockName;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The errno of a flock that failed: a file system without locks, where
  // a lock file is the lock by itself.
  int withoutLocks = 0;
  // Whether a lock file marked as held without a lock was met.
  bool metMarked = false;
  for (;;) {
    std::string fault;
    bool marked = false;
    const int fd = OpenLockFile(folder, path, fault, marked);
    if (!fault.empty()) return fault;
    if (fd < 0) {
      bool taken = false;
      fault = Make(folder, path, withoutLocks, taken);
      if (!fault.empty() || taken) return fault;
    } else if (marked) {
      // Its holder has no lock on it, so a flock that works here says
      // nothing of it.
      metMarked = true;
      close(fd);
    } else {
      const int waited = LockWithin(fd, deadline);
      // Its holder removes it when done, so one taken after that locks
      // nothing: the one made since is taken instead. One still named is
      // the one a killed command left.
      if (waited == 0 && StillNamed(fd, folder.fd, kLockName)) {
        endings::Hold hold;
        Keep(folder, fd);
        return std::string();
      }
      close(fd);
      if (waited != 0 && waited != EWOULDBLOCK) withoutLocks = waited;
    }
    if (std::chrono::steady_clock::now() >= deadline) return Busy(folder, path, seconds, withoutLocks, metMarked);
    // The file went meanwhile, or its holder is still at work.
    std::this_thread::sleep_for(kPause);
  }
}

std::string StoresLock::Make(const Folder& folder, const std::string& path, int& withoutLocks, bool& taken) {
  int fd = -1;
  int error = 0;
  {
    // Registered as it is made, so that a signal never leaves it.
    endings::Hold hold;
    std::string name;
    fd = names::MakeUnguessableFile(folder.fd, kLockName, kPrivate.file, name);
    if (fd >= 0) {
      folder_ = folder.fd;
      folderPath_ = folder.path;
      making_ = name;
    } else {
      error = errno;
    }
  }
  if (fd < 0) return "cannot make the lock file " + path + ": " + SystemText(error);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The mark: any content. It says who holds the file, for whoever
    // finds one that a killed command left.
    withoutLocks = errno;
    const std::string mark = std::string(kMarkedBy) + std::to_string(getpid()) + "\n";
    error = WriteWhole(fd, reinterpret_cast<const unsigned char*>(mark.data()), mark.size());
  }
  {
    endings::Hold hold;
    if (error == 0) {
      // On NFS a link that was made may still be reported as failed: then
      // the name holds this file.
      if (linkat(folder.fd, making_.c_str(), folder.fd, kLockName, 0) == 0) {
        taken = true;
      } else {
        const int linkError = errno;
        taken = StillNamed(fd, folder.fd, kLockName);
        if (!taken && linkError != EEXIST) error = linkError;
      }
    }
    if (taken) Keep(folder, fd);
    if (unlinkat(folder.fd, making_.c_str(), 0) == 0 || errno == ENOENT) making_.clear();
  }
  if (!taken) close(fd);
  return error == 0 ? std::string() : "cannot make the lock file " + path + ": " + SystemText(error);
}

void StoresLock::Keep(const Folder& folder, int fd) {
  folder_ = folder.fd;
  folderPath_ = folder.path;
  fd_ = fd;
}

void StoresLock::Remove(std::string* failures) const {
  if (fd_ >= 0 && StillNamed(fd_, folder_, kLockName) && unlinkat(folder_, kLockName, 0) != 0 && failures != nullptr)
    *failures += "; cannot remove " + folderPath_ + "/" + kLockName + ": " + SystemText(errno);
  if (!making_.empty() && unlinkat(folder_, making_.c_str(), 0) != 0 && errno != ENOENT && failures != nullptr)
    *failures += "; cannot remove " + folderPath_ + "/" + making_ + ": " + SystemText(errno);
}

}  // namespace mavikadm
