#include "file_owners.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace ortane {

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

std::string RootFolderFault() {
  std::string why;
  JudgedRootFolder(why);
  return why;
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

// Where a file was reached: its device and inode and the mount it was
// reached on (statx; 0 where the kernel does not say).
struct Place {
  dev_t device = 0;
  ino_t inode = 0;
  unsigned long long mount = 0;
};

bool PlaceOf(int at, const char* path, int flags, Place& place) {
  struct statx status {};
  if (::statx(at, path, flags, STATX_INO | STATX_MNT_ID, &status) != 0 || (status.stx_mask & STATX_MNT_ID) == 0)
    return false;
  place = {static_cast<dev_t>(makedev(status.stx_dev_major, status.stx_dev_minor)), status.stx_ino,
           status.stx_mnt_id};
  return true;
}

bool SamePlace(const Place& one, const Place& other) {
  return one.device == other.device && one.inode == other.inode && one.mount == other.mount;
}

// The identity of the caller's user namespace, its file of the namespace
// file system, found as the map is: beneath the process file system held,
// crossing no mount on the way to self/ns; `place` is where that file was
// reached.
bool readNamespace(int processFiles, Place& place) {
  if (processFiles < 0) return false;
  const Descriptor namespaces = OpenBeneath(processFiles, "self/ns", O_PATH | O_DIRECTORY);
  if (namespaces.get() < 0) return false;
  const Descriptor user(::openat(namespaces.get(), "user", O_PATH | O_CLOEXEC));
  struct statfs system {};
  return user.get() >= 0 && ::fstatfs(user.get(), &system) == 0 && system.f_type == NSFS_MAGIC &&
         PlaceOf(user.get(), "", AT_EMPTY_PATH, place);
}

// The caller's uid_map, kept by each thread while the process stays in its
// user namespace (its self/ns/user): a map once written never changes, and
// reading it costs more than the walk of a path, which the platform does
// for every file it reads. An empty map (not written yet), or one that
// could not be read, is read again every time. The overflow id is not
// kept: the administrator may change it at any time.
//
// Where the map is kept, the namespace is looked up again by statx alone,
// beneath the process file system it was read through, held: only where
// /proc is still the root of that file system on the same mount, its
// self/ns is on that mount, and self/ns/user is the same file reached on
// the same mount (the kernel's own, which nothing mounted over a file of
// /proc has) is it the namespace the map was read for, as the careful
// reading would find.
struct NamespaceReading {
  bool keyed = false;
  std::vector<std::pair<unsigned long long, unsigned long long>> ranges;
  Descriptor processFiles;  // the one the map was read through
  Place processFilesPlace;
  Place user;
};
thread_local NamespaceReading lastReading;

// Whether the caller is still in the user namespace of `last`, told by
// where /proc, self/ns and self/ns/user are reached now.
bool StillIn(const NamespaceReading& last) {
  Place processFiles;
  Place namespaces;
  Place user;
  return last.keyed && PlaceOf(AT_FDCWD, "/proc", AT_SYMLINK_NOFOLLOW, processFiles) &&
         SamePlace(processFiles, last.processFilesPlace) &&
         PlaceOf(last.processFiles.get(), "self/ns", AT_SYMLINK_NOFOLLOW, namespaces) &&
         namespaces.device == processFiles.device && namespaces.mount == processFiles.mount &&
         PlaceOf(last.processFiles.get(), "self/ns/user", 0, user) && SamePlace(user, last.user);
}

}  // namespace

Owners::Owners() : caller_(::geteuid()) {
  NamespaceReading& last = lastReading;
  if (StillIn(last)) {
    ranges_ = last.ranges;
    mapRead_ = true;
  } else {
    last = NamespaceReading();
    Descriptor processFiles = ProcessFiles();
    Place user;
    Place processFilesPlace;
    const bool keyed = readNamespace(processFiles.get(), user) &&
                       PlaceOf(processFiles.get(), "", AT_EMPTY_PATH, processFilesPlace);
    mapRead_ = readMap(processFiles.get(), ranges_);
    if (!mapRead_) ranges_.clear();
    if (keyed && mapRead_ && !ranges_.empty())
      last = {true, ranges_, std::move(processFiles), processFilesPlace, user};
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

// The owners of the SharedReading that lives on this thread, if any, and
// its piece of work.
thread_local const Owners* sharedOwners = nullptr;
thread_local unsigned long long sharedWork = 0;
std::atomic<unsigned long long> works{0};

}  // namespace

SharedReading::SharedReading() {
  if (sharedOwners != nullptr) return;
  owners_.emplace();
  sharedOwners = &*owners_;
  sharedWork = ++works;
}

SharedReading::~SharedReading() {
  if (!owners_) return;
  sharedOwners = nullptr;
  sharedWork = 0;
}

unsigned long long SharedReading::Work() { return sharedWork; }

JudgementOwners::JudgementOwners() : shared_(sharedOwners) {
  if (shared_ == nullptr) own_.emplace();
}

}  // namespace ortane
