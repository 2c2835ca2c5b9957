// A path followed by descriptors, as the kernel follows it, with one rule
// for what another account may have put on the way: the example host's
// --out and the support library's trace file are both found this way, so
// that neither writes through, nor hands its lines to, what another account
// planted in a folder it may write, nor follows another account's link.
//
// A static library of its own, with hidden names, linked by libortane and
// by the example host: the support library exports its documented
// functions only, and the host links no platform library but through the
// provider it loads.
#ifndef ORTANE_PATH_WALK_H
#define ORTANE_PATH_WALK_H

#include <sys/stat.h>

#include <string>

#include "file_owners.h"
#include "process_files.h"

namespace ortane {

// In a folder that accounts other than the caller (and root) may change,
// anything of theirs may have been put there for the caller to write
// through, or to hand what it writes to: only what belongs to the caller
// or to the folder's owner is followed, entered or written, as the
// kernel's protected links, FIFOs and files have it where they are on
// (also in a folder that is not sticky, where anyone may rename). Such a
// folder lets its group or others write, or belongs to another account.
// Anything but a folder with other hard links (a file, a FIFO, a device)
// is refused there whoever owns it: where fs.protected_hardlinks is off,
// any account may link there anything of the caller's on that file system.
// A link is followed only when it is the caller's or root's, in whatever
// folder: the kernel's exception for the folder's owner would let that
// owner lead the caller into a file of the caller's (FollowPath also
// follows /dev/stdout, /dev/stderr, /dev/stdin and /dev/fd of the caller's
// /dev where they lead to the caller's own descriptors). Whose an element
// is, and which folders others may write, is told as Owners tells it: in a
// user namespace that does not map every id, an owner shown as the
// overflow uid is none of these, and only the caller's root and /dev are
// judged by their mode where their owner is unknown.
// Why `element` (shown as `shown`) is refused in `folder`, or an empty text.
std::string PlantedFault(const std::string& shown, const struct stat& element, const struct stat& folder);

// Where a path leads: its last element in the folder that holds it, that
// folder held open (O_PATH), and what the element is when it exists.
struct PathEnd {
  Descriptor folder;
  struct stat folderStatus {};
  std::string name;   // of the last element, in `folder`
  std::string shown;  // the path to the last element as it was followed, for messages
  bool exists = false;
  struct stat status {};  // the last element, when it exists
  // The last element is a link of the process file system (/proc/self/fd/1,
  // which /dev/stdout leads to), of the caller's own process: it names an
  // open file, not a path, and is opened following it (the kernel does);
  // anything else is opened with O_NOFOLLOW. What it opens is the caller's
  // whoever owns it, and is to be the file judged (`status`).
  bool namesOpenFile = false;

  int noFollow() const;  // O_NOFOLLOW, or 0 for a link that names an open file
};

// Why a path could not be followed to its end.
struct PathFault {
  int error = 0;        // the errno of the step that failed, or 0
  std::string planted;  // an element PlantedFault refused, or empty
  bool onTheWay = false;  // the failed step came before the last element's folder was reached

  explicit operator bool() const { return error != 0 || !planted.empty(); }
  std::string text() const;  // the refusal, or the system's text of the error
};

// Follows `path` element by element, each folder held by a descriptor and
// each element judged (PlantedFault) on the descriptor it is then used by,
// so that nothing swapped in after it was judged is followed or entered;
// links are read and followed by hand, at most 40 as in one path of the
// kernel. The process file system is the kernel's: nothing there is judged
// by its owner, and its links, which only the kernel follows, are followed
// when they are its own (/proc/self) or belong to the caller's process,
// never another process's. A link of another account, or of an owner the
// caller's user namespace does not tell from another, is followed only
// where it is one of the entries stdin, stdout, stderr and fd of the
// caller's /dev, in a /dev no other account may write (as the root of a
// rootless container sees them: every owner there shows the overflow
// uid), and its target leads through the process file system alone to
// exactly what the entry names: stdin, stdout and stderr to the caller's
// descriptors 0, 1 and 2, fd to the folder of the caller's descriptors;
// anywhere else it is refused wherever it leads,
// since the caller's descriptors may be its files, which that account
// could not write itself: accounts outside the namespace share its file
// systems. A step that fails past one of those entries, whoever's, where
// /proc cannot show the caller's descriptors (ProcessFilesFault), fails
// for that reason. A missing last element is no fault: `end` then names
// the free place. The caller opens the end itself (O_NOFOLLOW, see PathEnd) and
// judges again what it opened.
PathFault FollowPath(const std::string& path, PathEnd& end);

}  // namespace ortane

#endif
