#include "path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

namespace ortane {

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISREG(mode)) return "a file";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// The elements of a path; one that ends in "/" names a folder.
std::deque<std::string> elementsOf(const std::string& path) {
  std::deque<std::string> elements;
  for (size_t start = 0; start < path.size();) {
    const size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) elements.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (path.empty() || path.back() == '/') elements.emplace_back(".");
  return elements;
}

std::string within(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

Descriptor openFolder(int at, const char* path) {
  return Descriptor(::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
}
Descriptor openFolder(const char* path) { return openFolder(AT_FDCWD, path); }

// The thread group of the process folder `folder` (its "Tgid:"), in the
// pid namespace its process file system shows, or -1 where it has none.
long threadGroupOf(int folder) {
  std::string text;
  // The group comes on the fourth line, after a name of at most 64 bytes.
  if (!ReadProcessFile(folder, "status", 1024, text)) return -1;
  const char kGroup[] = "\nTgid:\t";
  const size_t start = text.find(kGroup);
  if (start == std::string::npos) return -1;
  const size_t from = start + sizeof kGroup - 1;
  const size_t lineEnd = text.find('\n', from);
  return lineEnd == std::string::npos ? -1 : NumberIn(text.substr(from, lineEnd - from));
}

// Whose entries a folder of the process file system holds: the file
// system's own (its root, whose links self and thread-self name the
// caller), the caller's (the folders of its thread group, reached by any
// of its threads' ids), or another process's. The owner the kernel shows
// says nothing here: a process that is not dumpable shows its entries as
// root's, and in a user namespace that does not map root the caller's own
// show as the overflow uid. So the thread group is read on the folders
// themselves, held from `folder` up to the root of the file system, and
// compared with the process that the root's self names: the ids of the pid
// namespace that file system was mounted for, which need not be the
// caller's (where it does not show the caller at all, self names nothing
// and no process there is the caller's). A folder whose root is not met
// within the depth of the process folders is nobody's the caller knows.
enum class Whose { fileSystem, caller, other };

Whose whoseProcessFolder(int folder) {
  constexpr int kDeepest = 4;  // /proc/<pid>/task/<tid>/fd
  constexpr ino_t kRootFolder = 1;  // the inode of every process file system's root
  Descriptor at = openFolder(folder, ".");
  long group = -1;
  for (int up = 0; up <= kDeepest; ++up) {
    struct stat status {};
    if (at.get() < 0 || ::fstat(at.get(), &status) != 0 || !OnProcessFiles(at.get())) return Whose::other;
    if (status.st_ino == kRootFolder) {
      if (up == 0) return Whose::fileSystem;
      char self[16];
      const ssize_t size = ::readlinkat(at.get(), "self", self, sizeof self);
      const long caller = size > 0 ? NumberIn(std::string(self, static_cast<size_t>(size))) : -1;
      return group >= 0 && group == caller ? Whose::caller : Whose::other;
    }
    if (group < 0) group = threadGroupOf(at.get());
    at = openFolder(at.get(), "..");
  }
  return Whose::other;
}

// Whether `folder` is the folder of the caller's open descriptors in a
// process file system (/proc/self/fd, or that of one of its threads).
bool callersDescriptors(int folder) {
  struct stat held {};
  struct stat descriptors {};
  return ::fstat(folder, &held) == 0 && ::fstatat(folder, "../fd", &descriptors, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == descriptors.st_dev && held.st_ino == descriptors.st_ino &&
         whoseProcessFolder(folder) == Whose::caller;
}

// Where `folder`, one that others may write, is, for refusals: by its
// mode, or as another account's, others may write it; where its owner is
// unknown, that is what is true of it (it may be a folder only its owner
// writes, of an account the caller cannot tell from another).
std::string inFolder(const Owners& owners, const struct stat& folder) {
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 && !owners.known(folder.st_uid)) {
    return " in a folder " + owners.unknownFolderOwner(folder.st_uid);
  }
  return " in a folder that others may write";
}

// Why `element` (shown as `shown`), of another account or of one that
// cannot be told from another, is refused: in `folder` where that is a
// folder others may write, anywhere where it is null.
std::string refusal(const Owners& owners, const std::string& shown, const struct stat& element,
                    const struct stat* folder) {
  std::string text = shown + " is " + kindOf(element.st_mode);
  const bool known = owners.known(element.st_uid);
  if (known) {
    text += " of another account";
  } else if (owners.callerKnown()) {
    text += " of " + owners.unknownOwner(element.st_uid);
  }
  if (folder != nullptr) text += inFolder(owners, *folder);
  if (!known && !owners.callerKnown()) text += ", and " + owners.unknownCaller() + ": whose it is cannot be told";
  return text;
}

bool linkOfAnotherAccount(const Owners& owners, const struct stat& element) {
  return S_ISLNK(element.st_mode) && !owners.trusted(element.st_uid);
}

// The entries of the caller's /dev that name its own descriptors, and the
// descriptor each names ("" for fd, which names their folder): the one
// place where a link of another account, or of an unknown one, may be
// followed, and only to exactly what it names.
struct OwnEntry {
  const char* name;
  const char* descriptor;
};
constexpr OwnEntry kOwnEntries[] = {{"stdin", "0"}, {"stdout", "1"}, {"stderr", "2"}, {"fd", ""}};

// The entry `name` in `folder` where `folder` is the caller's /dev; null
// anywhere else.
const OwnEntry* devicesEntry(const Owners& owners, const struct stat& folder, const std::string& name) {
  if (!owners.isDevices(folder)) return nullptr;
  for (const OwnEntry& entry : kOwnEntries)
    if (name == entry.name) return &entry;
  return nullptr;
}

// The same where no other account may write the caller's /dev.
const OwnEntry* ownEntry(const Owners& owners, const struct stat& folder, const std::string& name) {
  return owners.othersMayWrite(folder) ? nullptr : devicesEntry(owners, folder, name);
}

// Why `element` is refused in `folder` as what another account may have
// put there for the caller: anything of an account other than the caller
// and the folder's owner in a folder that others may write, and there also
// anything but a folder with other hard links, which may be any file,
// FIFO or device of the caller's (where fs.protected_hardlinks is 0, or
// the caller's file is on the file system of such a folder, any account
// may link what it cannot even read).
std::string putThere(const Owners& owners, const std::string& shown, const struct stat& element,
                     const struct stat& folder) {
  if (!owners.othersMayWrite(folder)) return std::string();
  if (!owners.callers(element.st_uid) && !owners.same(element.st_uid, folder.st_uid)) {
    return refusal(owners, shown, element, &folder);
  }
  if (!S_ISDIR(element.st_mode) && element.st_nlink > 1) {
    return shown + " is " + kindOf(element.st_mode) + " with other hard links" + inFolder(owners, folder);
  }
  return std::string();
}

PathFault plantedThere(std::string why) {
  PathFault fault;
  fault.planted = std::move(why);
  return fault;
}

}  // namespace

std::string PlantedFault(const std::string& shown, const struct stat& element, const struct stat& folder) {
  const Owners owners;
  const std::string fault = putThere(owners, shown, element, folder);
  if (!fault.empty() || !linkOfAnotherAccount(owners, element)) return fault;
  return refusal(owners, shown, element, nullptr);
}

int PathEnd::noFollow() const { return namesOpenFile ? 0 : O_NOFOLLOW; }

std::string PathFault::text() const { return planted.empty() ? std::strerror(error) : planted; }

PathFault FollowPath(const std::string& path, PathEnd& end) {
  constexpr int kMostLinks = 40;  // as the kernel follows in one path
  const bool absolute = !path.empty() && path[0] == '/';
  std::deque<std::string> elements = elementsOf(path);
  Descriptor folder = openFolder(absolute ? "/" : ".");
  std::string shown = absolute ? "/" : "";
  const Owners owners;
  // The links of other accounts followed on the way, each taken only
  // where it is an entry of the caller's /dev that names its own
  // descriptors (/dev/stdout, /dev/fd) and its target leads to exactly
  // what it names: how many elements come after its target, the entry,
  // and the refusal where it leads elsewhere. Innermost last.
  struct Pending {
    size_t after;
    const OwnEntry* entry;
    std::string refusal;
  };
  std::vector<Pending> intoDescriptors;
  // What is refused, and every step that fails, in the target of such a
  // link is that link's refusal: where it leads is not the caller's.
  const auto refused = [&intoDescriptors](std::string why) {
    return plantedThere(intoDescriptors.empty() ? std::move(why) : intoDescriptors.back().refusal);
  };
  // The first entry of the caller's /dev that names its descriptors
  // (/dev/stdout), whoever's, followed on the way: a step that fails after
  // it, where /proc cannot show the caller's descriptors, fails for that.
  std::string intoProcessFiles;
  // Such a target enters no folder but those of the process file system
  // (and "/", where it starts), so that no link of another account makes
  // the caller look into a folder of its choosing, even to find no
  // descriptor there.
  const auto leavesProcessFiles = [&intoDescriptors](int entered) {
    return !intoDescriptors.empty() && !OnProcessFiles(entered);
  };
  for (int links = 0;;) {
    // A target that more elements follow: fd's, which must be the
    // caller's descriptor folder itself (/dev/fd/1); stdout and the like
    // name one descriptor, and nothing below it.
    for (; !intoDescriptors.empty() && intoDescriptors.back().after == elements.size(); intoDescriptors.pop_back()) {
      const Pending& link = intoDescriptors.back();
      if (*link.entry->descriptor != '\0' || !callersDescriptors(folder.get())) return plantedThere(link.refusal);
    }
    const std::string name = elements.front();
    elements.pop_front();
    const bool last = elements.empty();
    const auto failed = [last, &intoDescriptors, &refused, &intoProcessFiles](int error) {
      if (!intoDescriptors.empty()) return refused(std::string());
      if (!intoProcessFiles.empty()) {
        if (std::string why = ProcessFilesFault(); !why.empty())
          return plantedThere(intoProcessFiles + " leads to the caller's descriptors through /proc, and " + why);
      }
      PathFault fault;
      fault.error = error;
      fault.onTheWay = !last;
      return fault;
    };
    struct stat folderStatus {};
    if (folder.get() < 0 || ::fstat(folder.get(), &folderStatus) != 0) return failed(errno);
    const std::string element = within(shown, name);
    Descriptor entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    const auto endHere = [&](bool exists, bool namesOpenFile) {
      // Links whose targets hold the end: the end must be the very
      // descriptor of the caller's that each names.
      const bool own = intoDescriptors.empty() || callersDescriptors(folder.get());
      for (const Pending& link : intoDescriptors) {
        if (!own || name != link.entry->descriptor) return plantedThere(link.refusal);
      }
      end.folder = std::move(folder);
      end.folderStatus = folderStatus;
      end.name = name;
      end.shown = element;
      end.exists = exists;
      end.status = status;
      end.namesOpenFile = namesOpenFile;
      return PathFault();
    };
    if (entry.get() < 0 || ::fstat(entry.get(), &status) != 0) {
      if (!last || errno != ENOENT) return failed(errno);
      return endHere(false, false);
    }
    // Nothing in the process file system was put there by an account: its
    // links are judged by the process they belong to, and only the kernel
    // follows them.
    const bool processFiles = OnProcessFiles(folder.get());
    if (processFiles && S_ISLNK(status.st_mode)) {
      if (whoseProcessFolder(folder.get()) == Whose::other) return refused(element + " is a link of another process");
      if (++links > kMostLinks) return failed(ELOOP);
      entry = Descriptor(::openat(folder.get(), name.c_str(), O_PATH | O_CLOEXEC));
      if (entry.get() < 0 || ::fstat(entry.get(), &status) != 0) return failed(errno);
      if (!S_ISDIR(status.st_mode)) return last ? endHere(true, true) : failed(ENOTDIR);
      if (leavesProcessFiles(entry.get())) return refused(std::string());
      if (last) elements.emplace_back(".");
      folder = std::move(entry);
      shown = element;
      continue;
    }
    if (!processFiles && name != "." && name != "..") {
      if (std::string fault = putThere(owners, element, status, folderStatus); !fault.empty()) return refused(fault);
      if (linkOfAnotherAccount(owners, status)) {
        std::string why = refusal(owners, element, status, nullptr);
        const OwnEntry* entry = ownEntry(owners, folderStatus, name);
        if (entry == nullptr) return refused(std::move(why));
        intoDescriptors.push_back({elements.size(), entry, std::move(why)});
      }
    }
    if (S_ISLNK(status.st_mode)) {
      if (intoProcessFiles.empty() && devicesEntry(owners, folderStatus, name) != nullptr) intoProcessFiles = element;
      if (++links > kMostLinks) return failed(ELOOP);
      char target[PATH_MAX];
      const ssize_t size = ::readlinkat(entry.get(), "", target, sizeof target);
      if (size < 0) return failed(errno);
      if (size == 0 || size == static_cast<ssize_t>(sizeof target)) return failed(size == 0 ? ENOENT : ENAMETOOLONG);
      const std::deque<std::string> ahead = elementsOf(std::string(target, static_cast<size_t>(size)));
      elements.insert(elements.begin(), ahead.begin(), ahead.end());
      if (target[0] == '/') {
        folder = openFolder("/");
        shown = "/";
      }
      continue;
    }
    if (last) return endHere(true, false);
    if (!S_ISDIR(status.st_mode)) return failed(ENOTDIR);
    if (leavesProcessFiles(entry.get())) return refused(std::string());
    folder = std::move(entry);
    shown = element;
  }
}

}  // namespace ortane
