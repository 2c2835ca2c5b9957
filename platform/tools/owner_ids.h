// The account mavikadm judges a key container for.
#ifndef MAVIKADM_OWNER_IDS_H
#define MAVIKADM_OWNER_IDS_H

#include <sys/types.h>

#include <string>

namespace mavikadm {

// The platform judges a key container for the account that signs with it,
// which is its owner: root linking a machine container that a service
// account owns judges it as that account, for as long as this lives.
class ActingAsOwner {
 public:
  explicit ActingAsOwner(const std::string& directory);
  ~ActingAsOwner();
  ActingAsOwner(const ActingAsOwner&) = delete;
  ActingAsOwner& operator=(const ActingAsOwner&) = delete;

 private:
  gid_t group_ = 0;
  bool acting_ = false;
};

}  // namespace mavikadm

#endif
