// The lock of a stores folder, so that two commands at once neither make
// one store under two names nor give one insertion number twice.
#ifndef MAVIKADM_STORES_LOCK_H
#define MAVIKADM_STORES_LOCK_H

#include <string>

#include "folder_walk.h"

namespace mavikadm {

// The name of the lock file of a stores folder. The platform reads only
// the folders there as stores.
inline constexpr char kLockName[] = ".mavikadm-lock";

// The lock is a file of the folder (kLockName) that only the account that
// changes it can open, made when missing and removed when the changes that
// hold it end; one the platform would not let be the caller's private file
// (a link, a FIFO, another owner's, one others can open) is refused.
class StoresLock {
 public:
  StoresLock() = default;
  StoresLock(const StoresLock&) = delete;
  StoresLock& operator=(const StoresLock&) = delete;
  ~StoresLock();

  // Takes the lock of `folder`, waiting at most `seconds` for another
  // holder, asleep between its looks. Where the file system has no locks
  // (flock fails, as on NFS without its lock service), the file made is
  // the lock by itself: a command that finds one waits for it to go, and
  // one that a killed command left stays until it is removed. Where no
  // lock can be had, a file that cannot be made or opened, there is none
  // and the caller changes nothing. What is wrong, or an empty text.
  std::string Take(const Folder& folder, int seconds);

  // Removes the lock file while it is the one held: once it is removed,
  // another command may make a new one. What failed is added to `failures`
  // unless it is null, as in a signal handler.
  void Remove(std::string* failures) const;

 private:
  // Holds `fd`, the lock file of `folder`; called under endings::Hold.
  void Keep(const Folder& folder, int fd, const std::string& path);

  // Read by the signal step of the changes: changed only under
  // endings::Hold.
  int folder_ = -1;
  int fd_ = -1;
  std::string path_;
};

}  // namespace mavikadm

#endif
