#include "file_owners.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace ortane {

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool OnProcessFiles(int folder) {
  struct statfs system {};
  return ::fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

namespace {

// The inode of every process file system's root.
constexpr ino_t kProcessFilesRoot = 1;

// The mount that `fd` is on, or 0 where the kernel does not say.
unsigned long long mountOf(int fd) {
  struct statx status {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 || (status.stx_mask & STATX_MNT_ID) == 0) return 0;
  return status.stx_mnt_id;
}

// `path` beneath `folder` as openat2 opens it with RESOLVE_NO_XDEV, where
// the kernel has no openat2 or a filter refuses it: element by element,
// each on the mount `folder` is on. Without the mount ids of statx to tell
// that, nothing is opened.
Descriptor openOnItsMount(int folder, const std::string& path, int flags) {
  const unsigned long long mount = mountOf(folder);
  if (mount == 0) return Descriptor();
  Descriptor at(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (size_t start = 0; at.get() >= 0;) {
    const size_t slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string name = path.substr(start, last ? std::string::npos : slash - start);
    // Only the process file system's own links are followed on the way
    // (self): one that names an open file leads off its mount.
    Descriptor next(last ? ::openat(at.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC)
                         : ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (next.get() < 0 || mountOf(next.get()) != mount) return Descriptor();
    if (last) return next;
    at = std::move(next);
    start = slash + 1;
  }
  return Descriptor();
}

// `path` beneath `folder`, crossing no mount point and following no link
// that names an open file.
Descriptor openBeneath(int folder, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const long opened = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  if (opened >= 0) return Descriptor(static_cast<int>(opened));
  if (errno != ENOSYS && errno != EPERM) return Descriptor();
  return openOnItsMount(folder, path, flags);
}

}  // namespace

Descriptor ProcessFiles() {
  Descriptor root(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (root.get() < 0 || !OnProcessFiles(root.get()) || ::fstat(root.get(), &status) != 0 ||
      status.st_ino != kProcessFilesRoot) {
    return Descriptor();
  }
  return root;
}

std::string ProcessFilesFault() {
  struct stat status {};
  if (::lstat("/proc", &status) != 0 && errno == ENOENT) return "there is no /proc";
  const Descriptor processFiles = ProcessFiles();
  if (processFiles.get() < 0) return "/proc is not the kernel's process file system";
  // self names nothing in a /proc of a pid namespace the caller is not in.
  char self[16];
  if (::readlinkat(processFiles.get(), "self", self, sizeof self) <= 0)
    return "/proc does not show the caller (it was mounted for another pid namespace)";
  return std::string();
}

Descriptor ReopenDescriptor(int folder, int fd, int flags) {
  struct stat held {};
  if (folder < 0 || !OnProcessFiles(folder) || ::fstat(fd, &held) != 0) {
    errno = ENOENT;
    return Descriptor();
  }
  const Descriptor descriptors = openBeneath(folder, "self/fd", O_PATH | O_DIRECTORY);
  if (descriptors.get() < 0) return Descriptor();
  // The link of the descriptor names the open file, not a path: the kernel
  // follows it.
  Descriptor opened(::openat(descriptors.get(), std::to_string(fd).c_str(), flags | O_CLOEXEC));
  struct stat status {};
  if (opened.get() < 0 || ::fstat(opened.get(), &status) != 0) return Descriptor();
  if (!SameFile(status, held)) {
    errno = EXDEV;
    return Descriptor();
  }
  return opened;
}

namespace {

// The caller's root folder, held, with why other accounts may change what
// it holds in `why` (empty where only the caller and root may).
Descriptor JudgedRootFolder(std::string& why) {
  Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (root.get() < 0 || ::fstat(root.get(), &status) != 0) {
    why = "the root folder / cannot be looked at";
    return root;
  }
  const JudgementOwners owners;
  why = owners.get().othersMayChange("the root folder /", status);
  return root;
}

}  // namespace

std::string RootFolderFault() {
  std::string why;
  JudgedRootFolder(why);
  return why;
}

std::string DescriptorNameFault(int fd) {
  if (std::string why = ProcessFilesFault(); !why.empty()) return why;
  std::string why;
  const Descriptor root = JudgedRootFolder(why);
  if (!why.empty()) return why;
  // /proc itself, not a link to it: a link's target may pass through
  // folders of anyone's.
  const Descriptor processFiles(::openat(root.get(), "proc", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (processFiles.get() < 0 || !OnProcessFiles(processFiles.get()) || ::fstat(processFiles.get(), &status) != 0 ||
      status.st_ino != kProcessFilesRoot) {
    struct stat link {};
    if (::fstatat(root.get(), "proc", &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
      return "/proc is a link";
    return "/proc is not the kernel's process file system";
  }
  // The name as the interpreter follows it, from the root.
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  const Descriptor named(::open(name.c_str(), O_PATH | O_CLOEXEC));
  struct stat held {};
  if (named.get() < 0 || ::fstat(named.get(), &status) != 0 || ::fstat(fd, &held) != 0 || !SameFile(status, held))
    return name + " does not lead to the file the caller holds there";
  return std::string();
}

bool ReadProcessFile(int folder, const char* path, size_t most, std::string& text) {
  if (folder < 0 || !OnProcessFiles(folder)) return false;
  const Descriptor file = openBeneath(folder, path, O_RDONLY);
  if (file.get() < 0) return false;
  text.assign(most, '\0');
  size_t size = 0;
  while (size < most) {
    const ssize_t got = ::read(file.get(), &text[size], most - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  text.resize(size);
  return true;
}

long NumberIn(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  long number = 0;
  for (const char digit : text) number = number * 10 + (digit - '0');
  return number;
}

namespace {

// The ranges of the caller's uid_map, as (first id inside, count); false
// where it cannot be read whole. At most 340 ranges of three numbers of at
// most 10 digits.
bool readMap(int processFiles, std::vector<std::pair<unsigned long long, unsigned long long>>& ranges) {
  constexpr size_t kLongestMap = 340 * 33;
  std::string map;
  if (!ReadProcessFile(processFiles, "self/uid_map", kLongestMap + 1, map) || map.size() > kLongestMap) return false;
  for (size_t start = 0; start < map.size();) {
    const size_t lineEnd = std::min(map.find('\n', start), map.size());
    unsigned long long inside = 0;
    unsigned long long outside = 0;
    unsigned long long count = 0;
    const std::string line = map.substr(start, lineEnd - start);
    if (std::sscanf(line.c_str(), "%llu %llu %llu", &inside, &outside, &count) != 3) return false;
    ranges.emplace_back(inside, count);
    start = lineEnd + 1;
  }
  return true;
}

// The overflow id, read through the sysctl folder of the process file
// system: a mount of its own in containers, which bind it read-only over
// itself, so it is taken where it is a folder of a process file system
// (none but the sysctl folder holds kernel/overflowuid).
bool readOverflow(int processFiles, uid_t& id) {
  if (processFiles < 0) return false;
  const Descriptor sysctl(::openat(processFiles, "sys", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::string text;
  if (sysctl.get() < 0 || !ReadProcessFile(sysctl.get(), "kernel/overflowuid", 16, text) || text.empty() ||
      text.back() != '\n') {
    return false;
  }
  text.pop_back();
  const long number = NumberIn(text);
  if (number < 0) return false;
  id = static_cast<uid_t>(number);
  return true;
}

// The identity of the caller's user namespace, its file of the namespace
// file system, found as the map is: beneath the process file system held,
// crossing no mount on the way to self/ns.
bool readNamespace(int processFiles, struct stat& space) {
  if (processFiles < 0) return false;
  const Descriptor namespaces = openBeneath(processFiles, "self/ns", O_PATH | O_DIRECTORY);
  if (namespaces.get() < 0) return false;
  const Descriptor user(::openat(namespaces.get(), "user", O_PATH | O_CLOEXEC));
  struct statfs system {};
  return user.get() >= 0 && ::fstatfs(user.get(), &system) == 0 && system.f_type == NSFS_MAGIC &&
         ::fstat(user.get(), &space) == 0;
}

}  // namespace

// The caller's uid_map, kept by each thread while the process stays in its
// user namespace (the inode of its self/ns/user): a map once written
// never changes, and reading it costs more than the walk of a path, which
// the platform does for every file it reads. An empty map (not written
// yet), or one that could not be read, is read again every time. The
// overflow id is not kept: the administrator may change it at any time.
struct NamespaceReading {
  bool keyed = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::pair<unsigned long long, unsigned long long>> ranges;
};
thread_local NamespaceReading lastReading;

Owners::Owners() : caller_(::geteuid()) {
  NamespaceReading& last = lastReading;
  const Descriptor processFiles = ProcessFiles();
  struct stat space {};
  const bool keyed = readNamespace(processFiles.get(), space);
  if (keyed && last.keyed && last.device == space.st_dev && last.inode == space.st_ino) {
    ranges_ = last.ranges;
    mapRead_ = true;
  } else {
    last = NamespaceReading();
    mapRead_ = readMap(processFiles.get(), ranges_);
    if (!mapRead_) ranges_.clear();
    if (keyed && mapRead_ && !ranges_.empty()) last = {true, space.st_dev, space.st_ino, ranges_};
  }
  // The kernel takes no map whose ranges overlap, so their counts add up
  // to the ids mapped; all but (uid_t)-1, which names no account, are
  // every id.
  constexpr unsigned long long kEveryId = 4294967295ULL;
  unsigned long long mapped = 0;
  for (const auto& range : ranges_) mapped += range.second;
  mapsEveryId_ = mapRead_ && mapped >= kEveryId;
}

// Read where an owner is judged in a namespace that does not map every id,
// once for each judgement (or piece of work, SharedReading); where it
// cannot be read, the id the kernel uses unless its administrator changes
// it (65534) stands for it, besides every owner outside the map.
uid_t Owners::overflow() const {
  if (!overflowLooked_) {
    overflowLooked_ = true;
    const Descriptor processFiles = ProcessFiles();
    if (!readOverflow(processFiles.get(), overflow_)) overflow_ = kUsualOverflow;
  }
  return overflow_;
}

bool Owners::inMap(uid_t id) const {
  for (const auto& [first, count] : ranges_)
    if (id >= first && id - first < count) return true;
  return false;
}

bool Owners::known(uid_t id) const {
  if (mapsEveryId_) return true;
  if (mapRead_ && !inMap(id)) return false;
  return id != overflow();
}

// Looked at only where an owner is not known, or an entry of /dev is met.
void Owners::findRoot() const {
  if (rootLooked_) return;
  rootLooked_ = true;
  const Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const Descriptor devices(::openat(root.get(), "dev", O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  rootKnown_ = root.get() >= 0 && ::fstat(root.get(), &root_) == 0;
  devicesKnown_ = devices.get() >= 0 && ::fstat(devices.get(), &devices_) == 0;
}

bool Owners::isRoot(const struct stat& folder) const {
  findRoot();
  return rootKnown_ && SameFile(folder, root_);
}

bool Owners::isDevices(const struct stat& folder) const {
  findRoot();
  return devicesKnown_ && SameFile(folder, devices_);
}

bool Owners::folderTrusted(const struct stat& folder) const {
  if (trusted(folder.st_uid)) return true;
  return (isRoot(folder) || isDevices(folder)) && (!known(folder.st_uid) || folder.st_uid == 0);
}

std::string Owners::othersMayChange(const std::string& shown, const struct stat& folder) const {
  if (!trusted(folder.st_uid)) {
    if (!callerKnown()) return shown + " cannot be told to be the caller's or root's: " + unknownCaller();
    if (known(folder.st_uid)) return shown + " belongs to another account";
    return shown + " belongs to " + unknownOwner(folder.st_uid);
  }
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return shown + " is writable by group or others";
  return std::string();
}

// Where /proc cannot show the map, an id shown as the overflow id is
// unknown only because the caller may run in a user namespace, which
// cannot be told: in the initial one every id is mapped, and is itself.
std::string Owners::namespaceUnknown() const {
  if (mapRead_) return std::string();
  const std::string why = ProcessFilesFault();
  if (why.empty()) return std::string();
  return "the overflow id, which every account a user namespace does not map shows, and whether the caller runs "
         "in one cannot be told where " + why;
}

std::string Owners::unknownOwner(uid_t id) const {
  if (std::string why = namespaceUnknown(); !why.empty())
    return "an account the id " + std::to_string(id) + " may stand for (" + why + ")";
  if (mapRead_ && !inMap(id)) return "an account the user namespace does not map";
  return "an account the overflow id " + std::to_string(id) +
         " stands for (any the user namespace does not map, or the one it maps to that id)";
}

std::string Owners::unknownFolderOwner(uid_t id) const {
  if (!namespaceUnknown().empty()) return "whose owner the id " + std::to_string(id) + " may stand for";
  if (mapRead_ && !inMap(id)) return "whose owner the user namespace does not map";
  return "whose owner the overflow id " + std::to_string(id) + " stands for";
}

bool Owners::callerUnmapped() const { return mapRead_ && !inMap(caller_); }

std::string Owners::unknownCaller() const {
  if (std::string why = namespaceUnknown(); !why.empty())
    return "the caller's id is " + std::to_string(caller_) + ", " + why;
  if (callerUnmapped()) return "the user namespace does not map the caller";
  return "the caller's id is the overflow id " + std::to_string(caller_) +
         ", which every account the user namespace does not map shows too";
}

namespace {

// The owners of the SharedReading that lives on this thread, if any.
thread_local const Owners* sharedOwners = nullptr;

}  // namespace

SharedReading::SharedReading() {
  if (sharedOwners != nullptr) return;
  owners_.emplace();
  sharedOwners = &*owners_;
}

SharedReading::~SharedReading() {
  if (owners_) sharedOwners = nullptr;
}

JudgementOwners::JudgementOwners() : shared_(sharedOwners) {
  if (shared_ == nullptr) own_.emplace();
}


}  // namespace ortane
