#include "path_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

namespace ortane {

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Whether accounts other than the caller (and root) may change what a
// folder holds: its owner, or group and others by its mode.
bool othersMayWrite(const struct stat& folder) {
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_uid != ::geteuid() && folder.st_uid != 0);
}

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

Descriptor openFolder(const char* path) { return Descriptor(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC)); }

}  // namespace

std::string PlantedFault(const std::string& shown, const struct stat& element, const struct stat& folder) {
  const bool callers = element.st_uid == ::geteuid();
  if (othersMayWrite(folder) && !callers && element.st_uid != folder.st_uid) {
    return shown + " is " + kindOf(element.st_mode) + " of another account in a folder that others may write";
  }
  if (S_ISLNK(element.st_mode) && !callers && element.st_uid != 0) return shown + " is a link of another account";
  return std::string();
}

int PathEnd::noFollow() const { return namesOpenFile ? 0 : O_NOFOLLOW; }

std::string PathFault::text() const { return planted.empty() ? std::strerror(error) : planted; }

PathFault FollowPath(const std::string& path, PathEnd& end) {
  constexpr int kMostLinks = 40;  // as the kernel follows in one path
  const bool absolute = !path.empty() && path[0] == '/';
  std::deque<std::string> elements = elementsOf(path);
  Descriptor folder = openFolder(absolute ? "/" : ".");
  std::string shown = absolute ? "/" : "";
  for (int links = 0;;) {
    const std::string name = elements.front();
    elements.pop_front();
    const bool last = elements.empty();
    const auto failed = [last](int error) {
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
    if (name != "." && name != "..") {
      PathFault fault;
      fault.planted = PlantedFault(element, status, folderStatus);
      if (fault) return fault;
    }
    if (S_ISLNK(status.st_mode) && namesOpenFiles(folder.get())) {
      if (++links > kMostLinks) return failed(ELOOP);
      entry = Descriptor(::openat(folder.get(), name.c_str(), O_PATH | O_CLOEXEC));
      if (entry.get() < 0 || ::fstat(entry.get(), &status) != 0) return failed(errno);
      if (!S_ISDIR(status.st_mode)) return last ? endHere(true, true) : failed(ENOTDIR);
      if (last) elements.emplace_back(".");
      folder = std::move(entry);
      shown = element;
      continue;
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
    folder = std::move(entry);
    shown = element;
  }
}

}  // namespace ortane
