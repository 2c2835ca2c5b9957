// Small steps that mavikadm's file changes, the walk into a missing
// folder, the stores lock and the building folder of a container share.
#ifndef MAVIKADM_FILE_STEPS_H
#define MAVIKADM_FILE_STEPS_H

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "process_files.h"

namespace mavikadm {

inline std::string SystemText(int error) { return std::strerror(error); }

// Whether the file `fd` holds is still the one `name` in `folder` names.
inline bool StillNamed(int fd, int folder, const char* name) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ortane::SameFile(held, named);
}

}  // namespace mavikadm

#endif
