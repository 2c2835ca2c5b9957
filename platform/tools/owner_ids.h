// The account mavikadm judges a key container for.
#ifndef MAVIKADM_OWNER_IDS_H
#define MAVIKADM_OWNER_IDS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace mavikadm {

// The platform judges a key container for the account that signs with it.
// A machine container that a service account owns is used by that
// account: root linking it judges it as its owner, with the owner's user
// and group ids and the owner's own supplementary groups (not root's), for
// as long as this lives. A container root owns, one whose owner the user
// namespace cannot tell from another account (see ortane::Owners), and any
// container when mavikadm does not run as root, is judged as the account
// that runs it.
class ActingAsOwner {
 public:
  explicit ActingAsOwner(const std::string& directory);
  ~ActingAsOwner();
  ActingAsOwner(const ActingAsOwner&) = delete;
  ActingAsOwner& operator=(const ActingAsOwner&) = delete;

  // Why the owner's ids could not be taken; empty when they were, or none
  // were needed.
  const std::string& fault() const { return fault_; }

 private:
  gid_t group_ = 0;
  std::vector<gid_t> groups_;
  bool acting_ = false;
  std::string fault_;
};

}  // namespace mavikadm

#endif
