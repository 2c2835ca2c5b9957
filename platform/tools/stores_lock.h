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
  // holder, asleep between its looks. The lock file is made whole under a
  // temporary name and then given its own, so that no command finds it
  // named and not yet held: locked, or, where the file system has no locks
  // (flock fails, as on NFS without its lock service), marked as held,
  // which a marked file is by itself, whatever the flock of the command
  // that finds it says. A command that finds a lock file waits for it to
  // go; one that a killed command left is taken when it is not marked and
  // can be locked, and a marked one stays until it is removed. Where no
  // lock can be had, a file that cannot be made or opened, there is none
  // and the caller changes nothing. What is wrong, or an empty text.
  std::string Take(const Folder& folder, int seconds);

  // Removes the lock file while it is the one held: once it is removed,
  // another command may make a new one; and one being made. What failed is
  // added to `failures` unless it is null, as in a signal handler.
  void Remove(std::string* failures) const;

 private:
  // Makes the lock file of `folder` (`path`), missing there, whole under a
  // temporary name and gives it its name: what is wrong, or an empty text
  // with the lock held when `taken` is set (else another command named one
  // first). A flock that fails is named by its errno in `withoutLocks`.
  std::string Make(const Folder& folder, const std::string& path, int& withoutLocks, bool& taken);
  // Holds `fd`, the lock file of `folder`; called under endings::Hold.
  void Keep(const Folder& folder, int fd);

  // Read by the signal step of the changes: changed only under
  // endings::Hold.
  int folder_ = -1;
  std::string folderPath_;  // for messages
  int fd_ = -1;
  std::string making_;  // the temporary name of a lock file being made
};

}  // namespace mavikadm

#endif
