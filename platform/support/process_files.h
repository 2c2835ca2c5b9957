// Descriptors the platform holds, and the kernel's process file system
// (/proc) that names them: a descriptor closed when it goes, whether two
// states are of one file, /proc held and judged to be the kernel's, a
// descriptor opened anew through it, whether /proc/self/fd/<fd> leads to
// the file held, and the kernel's files read beneath /proc without crossing
// a mount. The file-owner layer reads the user namespace through them.
//
// Part of the same static library as file_owners.h, with hidden names.
#ifndef ORTANE_PROCESS_FILES_H
#define ORTANE_PROCESS_FILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>

namespace ortane {

// A descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Whether `one` and `other` are the state of one file: its device and
// inode.
inline bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether `folder` is on a process file system, whose entries the kernel
// makes and whose links name open files rather than paths.
bool OnProcessFiles(int folder);

// The process file system as the caller's root names it (/proc), held
// only when it is the root of one; -1 otherwise.
Descriptor ProcessFiles();

// Why /proc cannot show the caller's own process as the kernel shows it:
// "there is no /proc", "/proc is not the kernel's process file system"
// (a tmpfs over it, say), or "/proc does not show the caller (it was
// mounted for another pid namespace)"; empty where it can.
std::string ProcessFilesFault();

// The file the caller holds at `fd`, opened anew with `flags` through the
// process file system `folder` (self/fd/<fd> beneath it, crossing no mount
// on the way) and held only where what opened is that very file (its
// device and inode): what an O_PATH descriptor names is read so, and never
// a file that something mounted over /proc put in its place. -1 otherwise,
// with errno (EXDEV for another file).
Descriptor ReopenDescriptor(int folder, int fd, int flags);

// Why the name /proc/self/fd/<fd>, as the caller's root names it, may
// lead, for the caller or a child of it that holds the same file at
// <fd>, elsewhere than to that file, by anything but a mount (which no
// other account can make in the caller's mount namespace): /proc is not
// the root of the kernel's process file system, or does not show the
// caller (ProcessFilesFault), or is a link; the caller's root is a folder
// that other accounts may change (RootFolderFault: whoever may
// write it could rename /proc away and put a folder of its own there);
// or /proc/self/fd/<fd> does not lead to the file the caller holds at
// `fd` (its device and inode). Past /proc, every element is the kernel's,
// and /proc/self names each process's own folder. A sentence's part,
// "the root folder / belongs to an account the user namespace does not
// map", or empty where the name leads to that file.
std::string DescriptorNameFault(int fd);

// The same for the names of several descriptors in one piece of work (the
// store folders one call watches): /proc and the caller's root are judged
// once, when it is made, and each name then only looked up.
class DescriptorNames {
 public:
  DescriptorNames();
  std::string fault(int fd) const;

 private:
  std::string shared_;  // why no name may be taken, or empty
};

// The first `most` bytes of the file `path` beneath `folder` (a folder of
// the process file system), all of it where it is shorter; false where it
// cannot be read. The file is opened crossing no mount point and following
// no link that names an open file (/proc/self, which names a process
// folder of the same file system, is followed): what the caller's own
// mount namespace put over a file of the kernel's is never read for it.
bool ReadProcessFile(int folder, const char* path, size_t most, std::string& text);

// `path` beneath `folder`, opened with `flags` crossing no mount point and
// following no link that names an open file; -1 with errno otherwise.
Descriptor OpenBeneath(int folder, const std::string& path, int flags);

// The decimal number `text` is made of (at most 9 digits), or -1.
long NumberIn(const std::string& text);

}  // namespace ortane

#endif
