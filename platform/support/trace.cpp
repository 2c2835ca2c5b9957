// Trace contexts of the support library. A context knows its module, the
// levels enabled for it and where its lines go; it is configured from the
// environment when it is opened, so several threads may print through one
// context. The one thing that changes afterwards is the switch from a trace
// file whose write failed to standard error.
//
// The trace runs inside somebody else's process, so neither its file nor
// standard error may stall or end that process: the file is opened without
// blocking, a FIFO is waited for a bounded time, and SIGPIPE from a reader
// that left is taken back before the host could see it.
#include <ortane/support.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>

#include "printable.h"

struct TSupportDbContext_ {
  std::string module;
  uint32_t levels = 0;  // bit n set: level n enabled
  int fileFd = -1;      // the trace file; -1: the lines go to standard error
  bool fileIsFifo = false;
  std::string file;  // the trace file as ORTANE_TRACE_FILE named it
  // Set by the first write to the file that fails; from then on the lines
  // go to standard error, and the context no longer names the file.
  mutable std::atomic<bool> fileFailed{false};
};

namespace {

constexpr unsigned kPrintLevel = 8;
constexpr unsigned kMaxLevel = 31;

bool parseLevel(const char*& cursor, unsigned& level) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(cursor, &end, 10);
  if (end == cursor || errno != 0 || value < 1 || value > kMaxLevel) return false;
  level = static_cast<unsigned>(value);
  cursor = end;
  return true;
}

// "all", or a comma-separated list of levels and ranges ("1-4,8"). Anything
// malformed enables nothing, so a typo never turns on more than was asked.
uint32_t parseLevels(const char* text) {
  if (std::strcmp(text, "all") == 0) return 0xFFFFFFFEu;
  uint32_t levels = 0;
  const char* cursor = text;
  while (*cursor != '\0') {
    unsigned first = 0;
    if (!parseLevel(cursor, first)) return 0;
    unsigned last = first;
    if (*cursor == '-') {
      ++cursor;
      if (!parseLevel(cursor, last) || last < first) return 0;
    }
    for (unsigned level = first; level <= last; ++level) levels |= 1u << level;
    if (*cursor == ',') {
      ++cursor;
    } else if (*cursor != '\0') {
      return 0;
    }
  }
  return levels;
}

// How long a write waits for room in a FIFO whose reader does not read. A
// reader that is slow for a moment is waited for; one that stopped costs the
// host this once, and then the lines go to standard error.
constexpr std::chrono::milliseconds kFifoPatience{1000};

// The failure of a write that found no room within kFifoPatience.
constexpr int kNoRoom = -1;

// SIGPIPE blocked in the calling thread for as long as it lives. A write to
// a pipe or FIFO without a reader raises SIGPIPE, whose default action ends
// the process: the one that write raises is taken back, unless one was
// already pending, which is the host's and stays. The thread's mask is given
// back as it was, so the host's own handling of SIGPIPE is untouched.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
    // Where the thread did not block SIGPIPE, one pending would have been
    // delivered to it already: only a blocked one can be waiting.
    sigset_t pending;
    pendingBefore_ = held_ && sigismember(&previous_, SIGPIPE) == 1 && sigpending(&pending) == 0 &&
                     sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  // After a write that failed with EPIPE.
  void takeBack() {
    if (!held_ || pendingBefore_) return;
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool held_ = false;
  bool pendingBefore_ = false;
};

// Waits until `fd` takes bytes again or `deadline` passes.
bool awaitRoom(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) return true;  // room, or an error the next write reports
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Writes the whole block in one call, so that lines of concurrent threads do
// not interleave (O_APPEND for files); 0, or the errno of the failure, or
// kNoRoom when a descriptor that does not block (the trace FIFO, a standard
// error made non-blocking) had no room for kFifoPatience. `mayBePipe`: the
// descriptor may be a pipe, a FIFO or a socket, which a regular trace file
// is not.
int writeAll(int fd, const char* data, size_t size, bool mayBePipe) {
  std::optional<PipeSignalHeld> held;
  if (mayBePipe) held.emplace();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written >= 0) {
      data += written;
      size -= static_cast<size_t>(written);
      continue;
    }
    const int failure = errno;
    if (failure == EINTR) continue;
    if (failure == EAGAIN || failure == EWOULDBLOCK) {
      if (!deadline) deadline = std::chrono::steady_clock::now() + kFifoPatience;
      if (awaitRoom(fd, *deadline)) continue;
      return kNoRoom;
    }
    if (failure == EPIPE && held) held->takeBack();
    return failure;
  }
  return 0;
}

// The text of a printf-style format; false when it cannot be formatted.
bool formatText(std::string& text, const char* format, va_list args) {
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length < 0) return false;
  text.assign(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return true;
}

std::string timestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%06ldZ", now.tv_nsec / 1000);
  return text;
}

// A fault of the trace configuration is said on standard error once per
// process, however many modules open a context from the same environment.
__attribute__((format(printf, 2, 3))) void sayOnce(std::atomic_flag& said, const char* format, ...) {
  if (said.test_and_set()) return;
  va_list args;
  va_start(args, format);
  std::string text;
  const bool formatted = formatText(text, format, args);
  va_end(args);
  if (formatted) writeAll(STDERR_FILENO, text.data(), text.size(), true);
}

std::atomic_flag levelsRefusalSaid = ATOMIC_FLAG_INIT;
std::atomic_flag fileRefusalSaid = ATOMIC_FLAG_INIT;
std::atomic_flag fileFailureSaid = ATOMIC_FLAG_INIT;

constexpr char kKindsTaken[] = " (only a regular file, or a FIFO with a reader, is taken)";

// Why a file of this kind is not taken as the trace file; null when it is.
const char* kindRefused(const struct stat& status) {
  if (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode)) return nullptr;
  if (S_ISDIR(status.st_mode)) return "it is a folder";
  if (S_ISCHR(status.st_mode)) return "it is a character device";
  if (S_ISBLK(status.st_mode)) return "it is a block device";
  if (S_ISSOCK(status.st_mode)) return "it is a socket";
  return "it is neither a regular file nor a FIFO";
}

// Opens the trace file for appending: its descriptor, or -1 with the reason
// in `refusal`. The open cannot block (a FIFO without a reader fails with
// ENXIO instead of waiting for one) nor make a terminal the process's
// controlling one; a path that already names something other than a
// regular file or a FIFO is not opened at all, since opening a device may
// act on it.
int openTraceFile(const char* path, bool& fifo, std::string& refusal) {
  struct stat named {};
  const bool exists = ::stat(path, &named) == 0;
  if (exists) {
    if (const char* kind = kindRefused(named)) {
      refusal = std::string(kind) + kKindsTaken;
      return -1;
    }
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == ENXIO && exists && S_ISFIFO(named.st_mode)) {
      refusal = std::string("it is a FIFO that nobody reads") + kKindsTaken;
    } else {
      refusal = std::strerror(errno);
    }
    return -1;
  }
  // Judged again as opened: something else may have taken the name between.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    refusal = std::strerror(errno);
  } else if (const char* kind = kindRefused(opened)) {
    refusal = std::string(kind) + kKindsTaken;
  }
  if (!refusal.empty()) {
    ::close(fd);
    return -1;
  }
  fifo = S_ISFIFO(opened.st_mode);
  // A regular file is written as any file is. A FIFO keeps O_NONBLOCK: a
  // full one is waited for kFifoPatience at most (see writeAll).
  if (!fifo) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// Why a write to the trace file failed, for the note.
std::string writeFault(int failure) {
  if (failure == kNoRoom) {
    return "its reader took nothing for " + std::to_string(kFifoPatience.count() / 1000) + " s";
  }
  if (failure == EPIPE) return "nobody reads it any more";
  return std::strerror(failure);
}

}  // namespace

extern "C" {

TSupportDbContext_* support_print_init(const char* reserved, const char* module, const char* config,
                                       unsigned flags) {
  (void)reserved;
  (void)config;
  (void)flags;
  const char* levelsText = std::getenv("ORTANE_TRACE");
  if (levelsText == nullptr || *levelsText == '\0' || module == nullptr) return nullptr;

  auto* context = new (std::nothrow) TSupportDbContext_;
  if (context == nullptr) return nullptr;
  context->module = module;
  context->levels = parseLevels(levelsText);
  if (context->levels == 0) {
    sayOnce(levelsRefusalSaid,
            "ortane: ORTANE_TRACE=\"%s\" names no trace level (\"all\", or levels 1 to 31 and ranges such as "
            "\"1-4,8\"): nothing is traced\n",
            ortane::Printable(levelsText).c_str());
  }

  // A file that is not taken must not lose the lines, which may hold the
  // only reason of a failure: they go to standard error instead.
  const char* file = std::getenv("ORTANE_TRACE_FILE");
  if (file != nullptr && *file != '\0' && std::strcmp(file, "-") != 0) {
    std::string refusal;
    context->fileFd = openTraceFile(file, context->fileIsFifo, refusal);
    if (context->fileFd >= 0) {
      context->file = file;
    } else {
      sayOnce(fileRefusalSaid,
              "ortane: cannot open the trace file %s (ORTANE_TRACE_FILE): %s; the trace goes to standard error\n",
              ortane::Printable(file, PATH_MAX).c_str(), refusal.c_str());
    }
  }
  return context;
}

void support_print_done(TSupportDbContext_* context) {
  if (context == nullptr) return;
  if (context->fileFd >= 0) ::close(context->fileFd);
  delete context;
}

int support_print_is(const TSupportDbContext_* context, unsigned level) {
  if (context == nullptr || level > kMaxLevel) return 0;
  return (context->levels >> level) & 1u;
}

const char* support_print_file(const TSupportDbContext_* context) {
  if (context == nullptr || context->fileFd < 0 || context->fileFailed.load()) return nullptr;
  return context->file.c_str();
}

void support_dprint_print_(const TSupportDbContext_* context, const char* format, const char* file, int line,
                           const char* function, ...) {
  (void)file;
  if (context == nullptr || format == nullptr) return;
  va_list args;
  va_start(args, function);
  std::string text;
  const bool formatted = formatText(text, format, args);
  va_end(args);
  if (!formatted) return;

  std::string record = timestamp();
  record += ' ';
  record += context->module;
  record += '[';
  record += std::to_string(kPrintLevel);
  record += "] ";
  record += function != nullptr ? function : "?";
  record += ':';
  record += std::to_string(line);
  record += ' ';
  record += text;
  if (record.empty() || record.back() != '\n') record += '\n';
  if (context->fileFd >= 0 && !context->fileFailed.load()) {
    const int failure = writeAll(context->fileFd, record.data(), record.size(), context->fileIsFifo);
    if (failure == 0) return;
    // The first thread to fail switches the context and says so; the file
    // stays open until the context closes, since another thread may be
    // writing to it still.
    if (!context->fileFailed.exchange(true)) {
      sayOnce(fileFailureSaid,
              "ortane: cannot write the trace file %s (ORTANE_TRACE_FILE): %s; the trace goes to standard error\n",
              ortane::Printable(context->file, PATH_MAX).c_str(), writeFault(failure).c_str());
    }
  }
  writeAll(STDERR_FILENO, record.data(), record.size(), true);
}
}
