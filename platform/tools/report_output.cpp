#include "report_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <optional>

#include "file_steps.h"
#include "process_files.h"

namespace mavikadm {
namespace {

// The terminal behind `fd`, as the kernel reports it; empty for no
// terminal. The kernel gives it in its 32-bit encoding, which major() and
// minor() read.
std::optional<dev_t> TerminalDevice(int fd) {
  unsigned int device = 0;
  if (ioctl(fd, TIOCGDEV, &device) != 0) return std::nullopt;
  return makedev(major(device), minor(device));
}

// Whether standard output, `output`, may be opened anew for the same
// output: a FIFO, or a terminal whose own node is that terminal (its
// device the one the kernel reports behind it), but the master of a pty.
// /dev/tty, /dev/console and /dev/tty0 are nodes of their own that open
// whichever terminal they stand for there and then (the opener's own, the
// console, the virtual terminal in front): as standard output another
// process may have opened /dev/tty of its terminal, which opened anew here
// would be the command's own, and even the devices behind the two may look
// alike, since each devpts instance numbers its ptys from 0. A master is
// the pty multiplexer's file, and every open of that makes a new pty,
// whose slave nobody holds; only a master answers TIOCGPTN. A socket
// cannot be opened.
bool OpensAsItself(const struct stat& output) {
  if (S_ISFIFO(output.st_mode)) return true;
  unsigned int pty = 0;
  return S_ISCHR(output.st_mode) && TerminalDevice(STDOUT_FILENO) == output.st_rdev &&
         ioctl(STDOUT_FILENO, TIOCGPTN, &pty) != 0;
}

// Whether `opened`, standard output opened anew, is the same output as
// standard output, `output`: the same node, and for a terminal the same
// device behind it.
bool SameOutput(int opened, const struct stat& output) {
  struct stat status;
  if (fstat(opened, &status) != 0 || !ortane::SameFile(status, output)) return false;
  return S_ISFIFO(output.st_mode) || TerminalDevice(opened) == output.st_rdev;
}

// Standard output for writes that never block.
class NonBlockingOutput {
 public:
  explicit NonBlockingOutput(const struct stat& output) {
    // A description of its own leaves the one of standard output, which
    // others may share, as it is.
    // It is opened anew through the kernel's process file system only
    // (ortane::ReopenDescriptor), never through what a folder bound over
    // /proc holds at that name.
    if (OpensAsItself(output)) {
      const ortane::Descriptor processFiles = ortane::ProcessFiles();
      ortane::Descriptor opened =
          ortane::ReopenDescriptor(processFiles.get(), STDOUT_FILENO, O_WRONLY | O_NONBLOCK | O_NOCTTY);
      if (opened.get() >= 0 && SameOutput(opened.get(), output)) {
        fd_ = opened.release();
        return;
      }
    }
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0)
      restore_ = flags;
  }
  ~NonBlockingOutput() {
    if (fd_ != STDOUT_FILENO) close(fd_);
    if (restore_ >= 0) fcntl(STDOUT_FILENO, F_SETFL, restore_);
  }
  NonBlockingOutput(const NonBlockingOutput&) = delete;
  NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_ = STDOUT_FILENO;
  int restore_ = -1;  // the flags standard output had, when they were changed
};

// Closes a descriptor when it goes.
struct Closed {
  int fd;
  ~Closed() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

ReportWrite WriteReport(const std::string& report, std::chrono::seconds limit, const endings::Hold& hold) {
  using End = ReportWrite::End;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The stops a terminal brings on a process of a background job: SIGTTOU
  // as it writes there with tostop set, SIGTTIN as it reads. Blocked, they
  // are not sent: the write goes through, and a read fails with EIO. A stop
  // while the report is written would keep the work in place, and the lock
  // of the stores, until someone brought the job back, past any bound. The
  // report changes none of the terminal's modes, which a background process
  // could change too while they are blocked. A stop the command was started
  // with blocked stays blocked after.
  const endings::Blocked stops({SIGTTOU, SIGTTIN});
  struct stat output;
  if (fstat(STDOUT_FILENO, &output) != 0) return {End::failed, errno};
  // A file takes what is written without waiting on a reader.
  const bool file = S_ISREG(output.st_mode) || S_ISBLK(output.st_mode);
  std::optional<NonBlockingOutput> nonBlocking;
  if (!file) nonBlocking.emplace(output);
  const int fd = file ? STDOUT_FILENO : nonBlocking->fd();
  // Without it the wait still ends at the bound.
  const Closed signals{file ? -1 : hold.PendingSignals()};
  for (size_t written = 0; written < report.size();) {
    const ssize_t result = write(fd, report.data() + written, report.size() - written);
    if (result > 0) {
      written += static_cast<size_t>(result);
      continue;
    }
    if (result == 0) return {End::failed, ENOSPC};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {End::failed, errno};
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return {End::late, 0};
      pollfd waited[2] = {{fd, POLLOUT, 0}, {signals.fd, POLLIN, 0}};
      const int ready = poll(waited, signals.fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (ready < 0 && errno != EINTR) return {End::failed, errno};
      if (ready <= 0) continue;
      // A signal that came while it waited wins over room that came with it.
      if ((waited[1].revents & POLLIN) != 0) return {End::signalled, 0};
      // Room, or a fault that the next write names.
      if (waited[0].revents != 0) break;
    }
  }
  return {End::written, 0};
}

}  // namespace mavikadm
