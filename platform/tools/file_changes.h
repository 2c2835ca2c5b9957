// mavikadm's file transactions. Whatever a command refuses or fails, the
// root is left as it was: store files are made under temporary names and
// renamed into place only when all of them are written. A signal that ends
// the command meanwhile removes what was made, as a failure does; what a
// command that is killed outright leaves (SIGKILL, a power cut) is never
// read by the platform.
#ifndef MAVIKADM_FILE_CHANGES_H
#define MAVIKADM_FILE_CHANGES_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "ending_signals.h"
#include "folder_walk.h"
#include "stores_lock.h"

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

// Writes all of `data` into the file `fd` and syncs it: 0, or the errno of
// what failed.
int WriteWhole(int fd, const unsigned char* data, size_t size);

// Fills a file just made (`fd`, closed here) with `data` and gives it
// `mode`: 0, or the errno of what failed.
int FillFile(int fd, const unsigned char* data, size_t size, mode_t mode);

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

  // As OpenedFolders: the folders made go again when these changes are
  // undone.
  const Folder* OpenFolders(const std::string& what, const std::string& path, mode_t mode, std::string& fault) {
    return folders_.OpenFolders(what, path, mode, fault);
  }
  const Folder* OpenFolder(const Folder& parent, const std::string& name, mode_t mode, std::string& fault) {
    return folders_.OpenFolder(parent, name, mode, fault);
  }

  // Takes the lock of the stores folder `folder` (StoresLock::Take) for as
  // long as these changes live.
  std::string Lock(const Folder& folder, int seconds) { return lock_.Take(folder, seconds); }

  // Writes the file `name` of `folder` beside it. A file the platform
  // would read that already holds exactly these bytes is left alone; one
  // it would refuse (another owner, a mode others can write, a FIFO, a
  // device) refuses the write, and nothing is opened that could block.
  std::string Write(const Folder& folder, const std::string& name, const unsigned char* data, size_t size,
                    mode_t mode);
  std::string Write(const Folder& folder, const std::string& name, const std::string& text, mode_t mode);

  // Puts every file in place, in the order written, keeping what they
  // replace until Keep, so that Undo can still take them back; what
  // failed, or an empty text. A failure takes back what was put in place
  // and removes what was made; a step of that which fails is named.
  std::string Place();
  // Keeps what was put in place: afterwards nothing is undone.
  void Keep();
  // Place, then Keep when it went.
  std::string Commit();

  // Takes back what was put in place and not kept, and removes what was
  // made: an empty text, or "; " and what could not be taken back or
  // removed, to follow the message of the failure.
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
  // Takes back the first `placed` files put in place, in the order they
  // were placed: the old content where one was replaced, else none. A file
  // written first so that no reader sees the next without it (a key link
  // before its certificate) goes first again, so that a kill part way
  // leaves the next as it would be without it (a certificate without its
  // key link, as add-cert without --container adds it), never the file
  // alone, which the next file of its name would take up. What failed is
  // added to `failures`.
  void TakeBack(size_t placed, std::string& failures) const;
  // Removes the temporary files, the lock file and the made folders; what
  // failed is added to `failures` unless it is null, as in a signal
  // handler.
  void Remove(std::string* failures) const;
  // Forgets the files and the folders made; called under endings::Hold.
  void Forget();
  static void RemoveOnSignal(const void* self);

  OpenedFolders folders_;
  // The lock file held: removed with what was made, since a folder made
  // here holds it, and when the changes end.
  StoresLock lock_;
  // Read by the signal step: changed only under endings::Hold.
  std::vector<File> files_;
  size_t placed_ = 0;  // of files_, put in place and not kept
  std::optional<endings::Step> step_;
};

}  // namespace mavikadm

#endif
