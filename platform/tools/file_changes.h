// mavikadm's file transactions. Whatever a command refuses or fails, the
// root is left as it was: store files are made under temporary names and
// renamed into place only when all of them are written, and a key container
// is built in a folder of its own that is renamed into place whole. A
// signal that ends the command meanwhile removes what was made, as a
// failure does; what a command that is killed outright leaves (SIGKILL, a
// power cut) is never read by the platform, and the building folder of a
// key container, which may hold the key, is removed by the next command
// that makes a container in that folder.
//
// Folders are held by descriptors and everything is made relative to them,
// so that another account that races to put a folder or a link on the way
// (in a folder every account can write, as the system's temporary folder)
// cannot turn a write elsewhere: a folder that is not made here is judged
// as the platform judges it before it is entered, and entered without
// following a link.
#ifndef MAVIKADM_FILE_CHANGES_H
#define MAVIKADM_FILE_CHANGES_H

#include <sys/types.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ending_signals.h"
#include "mavik_internal.h"

namespace mavikadm {

// Modes of what mavikadm creates: private to the account that runs it,
// except the machine's stores, which every account may read. Set
// explicitly, whatever the umask.
struct Modes {
  mode_t folder;
  mode_t file;
};
inline constexpr Modes kPrivate{0700, 0600};
inline constexpr Modes kReadable{0755, 0644};

// Fills a file just made (`fd`, closed here) with `data` and gives it
// `mode`: 0, or the errno of what failed.
int FillFile(int fd, const unsigned char* data, size_t size, mode_t mode);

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
  bool made = false;  // by the changes that opened it
};

// The changes of one command: folders made and files written under
// temporary names, put in place together by Commit. Until then, and when
// anything fails, none of it is left: files Commit replaced get their old
// content back, and the folders made go again.
class Changes {
 public:
  Changes();
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;
  ~Changes();

  // The folder `path`, with the missing folders on the way to it made with
  // `mode`; null with what is wrong in `fault`. What exists is judged as
  // the platform judges the folders of `what` ("certificate store"); where
  // a part of the path is missing, the path is walked again from its start
  // one folder at a time, each judged as it is found, so that what another
  // account puts there meanwhile is refused rather than entered.
  const Folder* OpenFolders(const std::string& what, const std::string& path, mode_t mode, std::string& fault);
  // The folder `name` in `parent`, made when it is missing.
  const Folder* OpenFolder(const Folder& parent, const std::string& name, mode_t mode, std::string& fault);

  // Takes the lock of `folder` for as long as these changes live, so that
  // two commands at once neither make one store under two names nor give
  // one insertion number twice; waits at most `seconds` for another
  // holder. The lock is a file of `folder` (kLockName) that only the
  // account that changes it can open, made when missing and removed when
  // the changes end; one the platform would not let be the caller's
  // private file (a link, a FIFO, another owner's, one others can open) is
  // refused. Where no file can be made there, there is no lock, and the
  // caller looks again after making its folder. What is wrong, or an empty
  // text.
  std::string Lock(const Folder& folder, int seconds);

  // Writes the file `name` of `folder` beside it. A file the platform
  // would read that already holds exactly these bytes is left alone; one
  // it would refuse (another owner, a mode others can write, a FIFO, a
  // device) refuses the write, and nothing is opened that could block.
  std::string Write(const Folder& folder, const std::string& name, const unsigned char* data, size_t size,
                    mode_t mode);
  std::string Write(const Folder& folder, const std::string& name, const std::string& text, mode_t mode);

  // Puts every file in place, in the order written; what failed, or an
  // empty text. A failure takes back what was put in place and removes
  // what was made; a step of that which fails is named. Afterwards
  // nothing is undone.
  std::string Commit();

  // Removes what was made and not committed: an empty text, or "; " and
  // what could not be removed, to follow the message of the failure.
  std::string Undo();

 private:
  struct File {
    int folder;
    std::string name;
    std::string temporary;
    std::string path;  // for messages
    bool replaces = false;
    std::string backup;
  };
  struct MadeFolder {
    int parent;
    std::string name;
    std::string path;
  };
  const Folder* Opened(const std::string& what, const std::string& path, const std::string& real,
                       const struct stat& judged, std::string& fault);
  // The walk of OpenFolders where a part of `path` is missing.
  const Folder* Walk(const std::string& what, const std::string& path, mode_t mode, std::string& fault);
  // The folder `name` made in `parent`, named `path` in messages; null
  // with `exists` set when something is there already, else with what
  // failed in `fault`.
  const Folder* MakeFolder(const Folder& parent, const std::string& name, const std::string& path, mode_t mode,
                           bool& exists, std::string& fault);
  // Removes the temporary files and made folders; what failed is added to
  // `failures` unless it is null, as in a signal handler.
  void Remove(std::string* failures) const;
  static void RemoveOnSignal(const void* self);

  std::deque<Folder> folders_;  // every folder opened, which holds its place
  // Read by the signal step: changed only under endings::Hold.
  std::vector<File> files_;
  std::vector<MadeFolder> made_;
  // The lock file held: removed with what was made, since a folder made
  // here holds it, and when the changes end.
  struct {
    int folder = -1;
    int fd = -1;
    std::string path;
  } lock_;
  std::optional<endings::Step> step_;
};

// The name of the lock file of a stores folder. The platform reads only
// the folders there as stores.
inline constexpr char kLockName[] = ".mavikadm-lock";

}  // namespace mavikadm

#endif
