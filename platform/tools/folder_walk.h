// The folders mavikadm writes into. They are held by descriptors and
// everything is made relative to them, so that another account that races
// to put a folder or a link on the way (in a folder every account can
// write, as the system's temporary folder) cannot turn a write elsewhere: a
// folder that is not made here is judged as the platform judges it before
// it is entered, and entered without following a link.
#ifndef MAVIKADM_FOLDER_WALK_H
#define MAVIKADM_FOLDER_WALK_H

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

#include "mavik_internal.h"

namespace mavikadm {

// What the platform refused, with its reason and how to mend it:
// "<what> refused: <path> <reason>; the platform reads nothing from there
// (<fix>)".
std::string RefusalMessage(const std::string& what, const mavik::Refusal& refusal);

// A folder held open: what is made in it is made there, whatever its path
// names meanwhile.
struct Folder {
  int fd = -1;
  std::string what;  // what the platform keeps there, for its refusals
  std::string path;  // as it was named, for messages
  std::string real;  // without links: the base the platform's judging takes
};

// The folders one command opened, each held until it ends, and those it
// made, which go again when its changes are undone.
class OpenedFolders {
 public:
  OpenedFolders() = default;
  OpenedFolders(const OpenedFolders&) = delete;
  OpenedFolders& operator=(const OpenedFolders&) = delete;
  ~OpenedFolders();

  // The folder `path`, with the missing folders on the way to it made with
  // `mode`; null with what is wrong in `fault`. What exists is judged as
  // the platform judges the folders of `what` ("certificate store"); where
  // a part of the path is missing, the path is walked again from its start
  // one folder at a time, each judged as it is found, so that what another
  // account puts there meanwhile is refused rather than entered.
  const Folder* OpenFolders(const std::string& what, const std::string& path, mode_t mode, std::string& fault);
  // The folder `name` in `parent`, made when it is missing.
  const Folder* OpenFolder(const Folder& parent, const std::string& name, mode_t mode, std::string& fault);

  // Removes the folders made, the last made first; what failed is added to
  // `failures` unless it is null, as in a signal handler.
  void RemoveMade(std::string* failures) const;
  // Forgets the folders made: nothing removes them any more. Called under
  // endings::Hold.
  void ForgetMade();

 private:
  struct MadeFolder {
    int parent;
    std::string name;
    std::string path;
  };
  // The folder `path` (`real` without links) as the platform judged it
  // (`check`, `refusal`, `status`), held by the descriptor `held` that the
  // judging gave, which it takes: null where it is no folder that passed,
  // with what is wrong in `fault` unless it is missing.
  const Folder* Judged(mavik::PathCheck check, const mavik::Refusal& refusal, const std::string& what,
                       const std::string& path, const std::string& real, const struct stat& status, int held,
                       std::string& fault);
  // The walk of OpenFolders where a part of `path` is missing.
  const Folder* Walk(const std::string& what, const std::string& path, mode_t mode, std::string& fault);
  // The folder `name` made in `parent`, named `path` in messages; null
  // with `exists` set when something is there already, else with what
  // failed in `fault`.
  const Folder* MakeFolder(const Folder& parent, const std::string& name, const std::string& path, mode_t mode,
                           bool& exists, std::string& fault);

  std::deque<Folder> folders_;  // every folder opened, which holds its place
  // Read by the signal step of the changes: changed only under
  // endings::Hold.
  std::vector<MadeFolder> made_;
};

}  // namespace mavikadm

#endif
