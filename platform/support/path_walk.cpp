#include "path_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <vector>

namespace ortane {

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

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

// The links of the process file system name an open file, not a path:
// only the kernel follows them.
bool namesOpenFiles(int folder) {
  struct statfs system {};
  return ::fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

Descriptor openFolder(int at, const char* path) {
  return Descriptor(::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
}
Descriptor openFolder(const char* path) { return openFolder(AT_FDCWD, path); }

// The number `text` is made of (a pid has at most 7 digits), or -1.
long numberIn(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  long number = 0;
  for (const char digit : text) number = number * 10 + (digit - '0');
  return number;
}

// The first `most` bytes of the file `name` in `folder` (not followed if
// it is a link), all of it where it is shorter; false where it cannot be
// read.
bool readHead(int folder, const char* name, size_t most, std::string& text) {
  const Descriptor file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return false;
  text.assign(most, '\0');
  size_t size = 0;
  while (size < most) {
    const ssize_t got = ::read(file.get(), &text[size], most - size);
    if (got < 0) return false;
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  text.resize(size);
  return true;
}

// The thread group of the process folder `folder` (its "Tgid:"), in the
// pid namespace its process file system shows, or -1 where it has none.
long threadGroupOf(int folder) {
  std::string text;
  // The group comes on the fourth line, after a name of at most 64 bytes.
  if (!readHead(folder, "status", 1024, text)) return -1;
  const char kGroup[] = "\nTgid:\t";
  const size_t start = text.find(kGroup);
  if (start == std::string::npos) return -1;
  const size_t from = start + sizeof kGroup - 1;
  const size_t lineEnd = text.find('\n', from);
  return lineEnd == std::string::npos ? -1 : numberIn(text.substr(from, lineEnd - from));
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
    if (at.get() < 0 || ::fstat(at.get(), &status) != 0 || !namesOpenFiles(at.get())) return Whose::other;
    if (status.st_ino == kRootFolder) {
      if (up == 0) return Whose::fileSystem;
      char self[16];
      const ssize_t size = ::readlinkat(at.get(), "self", self, sizeof self);
      const long caller = size > 0 ? numberIn(std::string(self, static_cast<size_t>(size))) : -1;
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

// The id the kernel shows for every owner that the caller's user
// namespace does not map (/proc/sys/kernel/overflowuid).
uid_t overflowId() {
  constexpr uid_t kUsual = 65534;
  const Descriptor kernel = openFolder("/proc/sys/kernel");
  std::string text;
  if (!readHead(kernel.get(), "overflowuid", 16, text) || text.empty() || text.back() != '\n') return kUsual;
  text.pop_back();
  const long id = numberIn(text);
  return id < 0 ? kUsual : static_cast<uid_t>(id);
}

// Whether the caller's user namespace maps every user id, as the initial
// namespace does ("0 0 4294967295"): only then is the overflow uid one
// account's (nobody's) and not also every account the namespace leaves
// unmapped. The kernel takes no map whose ranges overlap, so their counts
// add up to the ids mapped. A map that cannot be read whole, or that is
// not the process file system's, maps some ids only, for all it tells.
bool mapsEveryId() {
  // At most 340 ranges of three numbers of at most 10 digits.
  constexpr size_t kLongestMap = 340 * 33;
  constexpr unsigned long long kEveryId = 4294967295ULL;  // all but (uid_t)-1, which names no account
  const Descriptor self = openFolder("/proc/self");
  std::string map;
  if (self.get() < 0 || !namesOpenFiles(self.get()) || !readHead(self.get(), "uid_map", kLongestMap + 1, map) ||
      map.size() > kLongestMap) {
    return false;
  }
  unsigned long long mapped = 0;
  for (size_t start = 0; start < map.size();) {
    const size_t lineEnd = std::min(map.find('\n', start), map.size());
    unsigned long long inside = 0;
    unsigned long long outside = 0;
    unsigned long long count = 0;
    const std::string line = map.substr(start, lineEnd - start);
    if (std::sscanf(line.c_str(), "%llu %llu %llu", &inside, &outside, &count) != 3) return false;
    mapped += count;
    start = lineEnd + 1;
  }
  return mapped >= kEveryId;
}

bool samePlace(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The owners of what the walk meets, as the caller's user namespace shows
// them. Where it does not map every id, the overflow uid stands for any
// account it does not map, as well as for the one it may map to that id:
// an owner shown so is unknown, never taken for the caller, for root or
// for the owner of a folder, and where the caller's own id shows so,
// nothing is the caller's. Two folders are judged by place where their
// owner is unknown: the caller's root and its /dev, which show the
// overflow uid to the root of a rootless container, and which whoever
// laid out the caller's root chose along with all the caller runs. Their
// mode alone says whether others may write them, so that the caller's own
// descriptors are reached through /dev/stdout, /dev/stderr, /dev/stdin and
// /dev/fd there, and nothing of an unknown owner is taken anywhere else.
// They are known by what they are, not by the path that reaches them.
class Owners {
 public:
  Owners() : caller_(::geteuid()), overflow_(overflowId()), mapsEveryId_(mapsEveryId()) {
    const Descriptor root = openFolder("/");
    const Descriptor devices(::openat(root.get(), "dev", O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    rootKnown_ = root.get() >= 0 && ::fstat(root.get(), &root_) == 0;
    devicesKnown_ = devices.get() >= 0 && ::fstat(devices.get(), &devices_) == 0;
  }

  bool known(uid_t id) const { return id != overflow_ || mapsEveryId_; }
  bool callers(uid_t id) const { return id == caller_ && known(id); }
  bool same(uid_t one, uid_t other) const { return one == other && known(one); }
  bool roots(uid_t id) const { return same(id, 0); }

  // Whether accounts other than the caller (and root) may change what a
  // folder holds: its owner, or group and others by its mode.
  bool othersMayWrite(const struct stat& folder) const {
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
    if (callers(folder.st_uid) || roots(folder.st_uid)) return false;
    return known(folder.st_uid) || !(isRoot(folder) || isDevices(folder));
  }

  bool linkOfAnotherAccount(const struct stat& element) const {
    return S_ISLNK(element.st_mode) && !callers(element.st_uid) && !roots(element.st_uid);
  }

  // Whether `name` in `folder` is an entry of the caller's /dev that names
  // its own descriptors, in a /dev no other account may write: the one
  // place where a link of another account, or of an unknown one, may be
  // followed (if it leads there, which FollowPath checks).
  bool namesOwnDescriptors(const struct stat& folder, const std::string& name) const {
    static const char* const kEntries[] = {"stdin", "stdout", "stderr", "fd"};
    return isDevices(folder) && !othersMayWrite(folder) &&
           std::find(std::begin(kEntries), std::end(kEntries), name) != std::end(kEntries);
  }

  // Why `element` (shown as `shown`), of another account or of one that
  // cannot be told from another, is refused `where` it is.
  std::string refusal(const std::string& shown, const struct stat& element, const std::string& where) const {
    const std::string what = shown + " is " + kindOf(element.st_mode);
    if (known(element.st_uid)) return what + " of another account" + where;
    if (known(caller_)) return what + " of an account the user namespace does not map" + where;
    return what + where + ", and the user namespace does not map the caller: whose it is cannot be told";
  }

 private:
  bool isRoot(const struct stat& folder) const { return rootKnown_ && samePlace(folder, root_); }
  bool isDevices(const struct stat& folder) const { return devicesKnown_ && samePlace(folder, devices_); }

  uid_t caller_;
  uid_t overflow_;
  bool mapsEveryId_;
  bool rootKnown_ = false;
  struct stat root_ {};
  bool devicesKnown_ = false;
  struct stat devices_ {};
};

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
    return owners.refusal(shown, element, " in a folder that others may write");
  }
  if (!S_ISDIR(element.st_mode) && element.st_nlink > 1) {
    return shown + " is " + kindOf(element.st_mode) + " with other hard links in a folder that others may write";
  }
  return std::string();
}

}  // namespace

std::string PlantedFault(const std::string& shown, const struct stat& element, const struct stat& folder) {
  const Owners owners;
  const std::string fault = putThere(owners, shown, element, folder);
  if (!fault.empty() || !owners.linkOfAnotherAccount(element)) return fault;
  return owners.refusal(shown, element, "");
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
  // descriptors (/dev/stdout, /dev/fd) and its target leads to them: how
  // many elements come after its target, and the refusal where it leads
  // elsewhere. Innermost last.
  struct Pending {
    size_t after;
    std::string refusal;
  };
  std::vector<Pending> intoDescriptors;
  // What is refused, and every step that fails, in the target of such a
  // link is that link's refusal: where it leads is not the caller's.
  const auto refused = [&intoDescriptors](std::string why) {
    PathFault fault;
    fault.planted = intoDescriptors.empty() ? std::move(why) : intoDescriptors.back().refusal;
    return fault;
  };
  // Such a target enters no folder but those of the process file system
  // (and "/", where it starts), so that no link of another account makes
  // the caller look into a folder of its choosing, even to find no
  // descriptor there.
  const auto leavesProcessFiles = [&intoDescriptors](int entered) {
    return !intoDescriptors.empty() && !namesOpenFiles(entered);
  };
  for (int links = 0;;) {
    for (; !intoDescriptors.empty() && intoDescriptors.back().after == elements.size(); intoDescriptors.pop_back()) {
      if (!callersDescriptors(folder.get())) return refused(intoDescriptors.back().refusal);
    }
    const std::string name = elements.front();
    elements.pop_front();
    const bool last = elements.empty();
    const auto failed = [last, &intoDescriptors, &refused](int error) {
      if (!intoDescriptors.empty()) return refused(std::string());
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
      // A link whose target holds the end: the end must be one of the
      // caller's descriptors.
      if (!intoDescriptors.empty() && !callersDescriptors(folder.get())) {
        return refused(intoDescriptors.back().refusal);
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
    const bool processFiles = namesOpenFiles(folder.get());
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
      if (owners.linkOfAnotherAccount(status)) {
        std::string refusal = owners.refusal(element, status, "");
        if (!owners.namesOwnDescriptors(folderStatus, name)) return refused(std::move(refusal));
        intoDescriptors.push_back({elements.size(), std::move(refusal)});
      }
    }
    if (S_ISLNK(status.st_mode)) {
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
