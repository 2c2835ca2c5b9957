#include "owner_ids.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace mavikadm {

ActingAsOwner::ActingAsOwner(const std::string& directory) {
  struct stat status;
  if (geteuid() != 0 || stat(directory.c_str(), &status) != 0 || status.st_uid == 0) return;
  group_ = getegid();
  if (setegid(status.st_gid) != 0) return;
  acting_ = seteuid(status.st_uid) == 0;
  if (!acting_ && setegid(group_) != 0) std::abort();
}

ActingAsOwner::~ActingAsOwner() {
  if (acting_ && (seteuid(0) != 0 || setegid(group_) != 0)) std::abort();  // never go on as another account
}

}  // namespace mavikadm
