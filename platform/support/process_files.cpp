#include "process_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_owners.h"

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

}  // namespace

Descriptor OpenBeneath(int folder, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const long opened = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  if (opened >= 0) return Descriptor(static_cast<int>(opened));
  if (errno != ENOSYS && errno != EPERM) return Descriptor();
  return openOnItsMount(folder, path, flags);
}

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
  const Descriptor descriptors = OpenBeneath(folder, "self/fd", O_PATH | O_DIRECTORY);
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

DescriptorNames::DescriptorNames() : shared_(ProcessFilesFault()) {
  if (!shared_.empty()) return;
  const Descriptor root = JudgedRootFolder(shared_);
  if (!shared_.empty()) return;
  // /proc itself, not a link to it: a link's target may pass through
  // folders of anyone's.
  const Descriptor processFiles(::openat(root.get(), "proc", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (processFiles.get() >= 0 && OnProcessFiles(processFiles.get()) && ::fstat(processFiles.get(), &status) == 0 &&
      status.st_ino == kProcessFilesRoot) {
    return;
  }
  struct stat link {};
  if (::fstatat(root.get(), "proc", &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
    shared_ = "/proc is a link";
  } else {
    shared_ = "/proc is not the kernel's process file system";
  }
}

std::string DescriptorNames::fault(int fd) const {
  if (!shared_.empty()) return shared_;
  // The name as the interpreter follows it, from the root.
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  const Descriptor named(::open(name.c_str(), O_PATH | O_CLOEXEC));
  struct stat status {};
  struct stat held {};
  if (named.get() < 0 || ::fstat(named.get(), &status) != 0 || ::fstat(fd, &held) != 0 || !SameFile(status, held))
    return name + " does not lead to the file the caller holds there";
  return std::string();
}

std::string DescriptorNameFault(int fd) { return DescriptorNames().fault(fd); }

bool ReadProcessFile(int folder, const char* path, size_t most, std::string& text) {
  if (folder < 0 || !OnProcessFiles(folder)) return false;
  const Descriptor file = OpenBeneath(folder, path, O_RDONLY);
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

}  // namespace ortane
