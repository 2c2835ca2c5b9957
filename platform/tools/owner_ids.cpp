#include "owner_ids.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_owners.h"

namespace mavikadm {
namespace {

// The group and supplementary groups `owner` has when it logs in; for an
// account without an entry, the group of what it owns and no others.
void OwnerGroups(uid_t owner, gid_t fallback, gid_t& group, std::vector<gid_t>& groups) {
  group = fallback;
  groups.clear();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return;
  group = entry.pw_gid;
  int count = 32;
  for (int attempt = 0; attempt < 8; ++attempt) {
    groups.resize(static_cast<size_t>(count));
    const int wanted = count;
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return;
    }
    if (count <= wanted) count = wanted * 2;
  }
  groups.assign(1, entry.pw_gid);
}

}  // namespace

ActingAsOwner::ActingAsOwner(const std::string& directory) {
  // An owner the user namespace cannot tell from another account is no one
  // to act as: the container is judged as the caller's, and refused.
  const ortane::Owners owners;
  struct stat status;
  if (!owners.callers(0) || stat(directory.c_str(), &status) != 0 || owners.roots(status.st_uid) ||
      !owners.known(status.st_uid)) {
    return;
  }
  gid_t group = 0;
  std::vector<gid_t> groups;
  OwnerGroups(status.st_uid, status.st_gid, group, groups);
  const int saved = getgroups(0, nullptr);
  groups_.resize(saved > 0 ? static_cast<size_t>(saved) : 0);
  if (saved < 0 || getgroups(saved, groups_.data()) != saved) {
    fault_ = std::string("cannot read the groups of this process: ") + std::strerror(errno);
    return;
  }
  group_ = getegid();
  if (setgroups(groups.size(), groups.data()) != 0 || setegid(group) != 0 || seteuid(status.st_uid) != 0) {
    fault_ = "cannot take the ids of the owner of " + directory + " to judge it as the platform will: " +
             std::strerror(errno);
    // Never go on with some of another account's ids.
    if (setegid(group_) != 0 || setgroups(groups_.size(), groups_.data()) != 0) std::abort();
    return;
  }
  acting_ = true;
}

ActingAsOwner::~ActingAsOwner() {
  // Never go on as another account.
  if (acting_ && (seteuid(0) != 0 || setegid(group_) != 0 || setgroups(groups_.size(), groups_.data()) != 0))
    std::abort();
}

}  // namespace mavikadm
