#include "report_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "file_steps.h"

namespace mavikadm {
namespace {

// Whether standard output, `output`, may be opened anew for the same
// output: a FIFO, or a terminal but the master of a pty. A master is the
// pty multiplexer's file, and every open of that makes a new pty, whose
// slave nobody holds; only a master answers TIOCGPTN. A socket cannot be
// opened.
bool OpensAsItself(const struct stat& output) {
  if (S_ISFIFO(output.st_mode)) return true;
  unsigned int pty = 0;
  return isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGPTN, &pty) != 0;
}

// The terminal behind `fd`, as the kernel reports it; empty for no
// terminal.
std::optional<unsigned int> TerminalDevice(int fd) {
  unsigned int device = 0;
  if (ioctl(fd, TIOCGDEV, &device) != 0) return std::nullopt;
  return device;
}

// Whether `opened`, standard output opened anew, is the same output as
// standard output, `output`. /dev/tty, /dev/console and /dev/tty0 are
// each one file whose open gives whichever terminal it stands for there
// and then (the opener's own, the console, the virtual terminal in
// front): as standard output another process may have opened /dev/tty of
// its terminal, which opened anew here is the command's own. So a
// terminal is the same only where the kernel reports the same device
// behind both.
bool SameOutput(int opened, const struct stat& output) {
  struct stat status;
  if (fstat(opened, &status) != 0 || !SameObject(status, output)) return false;
  if (S_ISFIFO(output.st_mode)) return true;
  const std::optional<unsigned int> device = TerminalDevice(opened);
  return device.has_value() && device == TerminalDevice(STDOUT_FILENO);
}

// Standard output for writes that never block.
class NonBlockingOutput {
 public:
  explicit NonBlockingOutput(const struct stat& output) {
    // A description of its own leaves the one of standard output, which
    // others may share, as it is.
    if (OpensAsItself(output)) {
      const int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0 && SameOutput(fd, output)) {
        fd_ = fd;
        return;
      }
      if (fd >= 0) close(fd);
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
