// Trace contexts of the support library. A context knows its module, the
// levels enabled for it and where its lines go; it is configured from the
// environment when it is opened, so several threads may print through one
// context. What changes afterwards is what the process knows of the places
// the lines go (see Destination).
//
// The trace runs inside somebody else's process, so nothing it writes to may
// stall, end or fool that process: the file is found by descriptors and
// opened without blocking, never through what another account planted; the
// places that take no lines keep the trace waiting 1 s in all for the
// process, together, and are given up then; and a signal a write raises
// (SIGPIPE from a reader that left, SIGXFSZ beyond the file-size limit) is
// taken back before the host could see it.
#include <ortane/support.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "path_walk.h"
#include "printable.h"

namespace {

// What the process knows of one place the trace writes to, shared by every
// context that writes there: whether it was given up. A place given up (a
// write failed, or it had no room once the trace had waited its second)
// gets no line again in this process.
struct Destination {
  std::atomic<bool> givenUp{false};
};

// Where a context's lines go.
enum class Sink { standardError, regularFile, fifo, nullDevice };

}  // namespace

struct TSupportDbContext_ {
  std::string module;
  uint32_t levels = 0;  // bit n set: level n enabled
  Sink sink = Sink::standardError;
  int fileFd = -1;   // the trace file, for a regular file or a FIFO
  std::string file;  // the trace file as ORTANE_TRACE_FILE named it
  // The trace file's, shared with the process's other contexts that write
  // to the same file; when it is given up, the lines go to standard error
  // and the context no longer names the file.
  Destination* fileDestination = nullptr;
  Destination ownDestination;  // the file's when the process knows too many files to share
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

// How long the trace may wait, in all, for the places that do not take its
// lines (a FIFO whose reader is slow or stopped, a full standard error):
// one second for the whole process over every place, so that a host call is
// held about a second at most however many places stall at once. A reader
// that is slow for a moment is waited for; a place that still has no room
// once the second is spent is given up, and one that takes lines at once
// is written on.
constexpr std::chrono::milliseconds kPatience{1000};
std::atomic<int64_t> waitedNs{0};

// A write that found no room once the trace had spent its second.
constexpr int kNoRoom = -1;

std::chrono::nanoseconds patienceLeft() { return kPatience - std::chrono::nanoseconds(waitedNs.load()); }

// Counts a wait that began at `start` to the trace's second.
void countWait(std::chrono::steady_clock::time_point start) {
  waitedNs.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                         .count());
}

// Signals a write raises that end a process by default: SIGPIPE for a pipe,
// a FIFO or a socket without a reader, SIGXFSZ for a file grown to the
// process's file-size limit (RLIMIT_FSIZE).
enum HeldSignals : unsigned { kHoldPipe = 1u, kHoldSize = 2u };

// The signals `held` blocked in the calling thread for as long as it lives,
// around one write: the one that write raises is taken back, unless one was
// already pending, which is the host's and stays. The thread's mask is given
// back as it was, so the host's own handling of these signals is untouched.
class SignalsHeld {
 public:
  explicit SignalsHeld(unsigned held) {
    sigemptyset(&held_);
    sigemptyset(&pendingBefore_);
    if ((held & kHoldPipe) != 0) sigaddset(&held_, SIGPIPE);
    if ((held & kHoldSize) != 0) sigaddset(&held_, SIGXFSZ);
    active_ = pthread_sigmask(SIG_BLOCK, &held_, &previous_) == 0;
    // Where the thread did not block a signal, one pending would have been
    // delivered to it already: only a blocked one can be waiting.
    if (active_ && (blockedBefore(SIGPIPE) || blockedBefore(SIGXFSZ))) sigpending(&pendingBefore_);
  }
  ~SignalsHeld() {
    if (active_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

  // After a write that failed with EPIPE (SIGPIPE) or EFBIG (SIGXFSZ).
  void takeBack(int signal) {
    if (!active_ || sigismember(&held_, signal) != 1) return;
    if (blockedBefore(signal) && sigismember(&pendingBefore_, signal) == 1) return;
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, signal);
    const timespec noWait{0, 0};
    while (sigtimedwait(&raised, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }

 private:
  bool blockedBefore(int signal) const {
    return sigismember(&held_, signal) == 1 && sigismember(&previous_, signal) == 1;
  }

  sigset_t held_;
  sigset_t previous_;
  sigset_t pendingBefore_;
  bool active_ = false;
};

// One write() with `held` signals held around it; the bytes written, or -1
// with errno.
ssize_t writeHolding(int fd, const char* data, size_t size, unsigned held) {
  SignalsHeld signals(held);
  const ssize_t written = ::write(fd, data, size);
  if (written < 0) {
    const int failure = errno;
    if (failure == EPIPE) signals.takeBack(SIGPIPE);
    if (failure == EFBIG) signals.takeBack(SIGXFSZ);
    errno = failure;
  }
  return written;
}

// Waits until `fd` takes bytes, within what is left of the trace's second.
// A look that finds room at once costs none of it; a wait counts what it
// took. 0 when there is room (or an error the next write reports), else
// kNoRoom or the errno of a failed wait.
int awaitRoom(int fd) {
  for (bool looked = false;; looked = true) {
    int timeout = 0;
    if (looked) {
      const auto left = patienceLeft();
      if (left.count() <= 0) return kNoRoom;
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    const auto start = std::chrono::steady_clock::now();
    pollfd watched{fd, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, timeout);
    const int failure = errno;
    if (looked) countWait(start);
    if (ready > 0) return 0;
    if (ready < 0 && failure != EINTR) return failure;
  }
}

// Writes the whole block in one call, so that lines of concurrent threads do
// not interleave (O_APPEND for files), with `held` signals held around each
// write; 0, or the errno of the failure, or a failure of awaitRoom when a
// descriptor that does not block (the trace FIFO, a standard error made
// non-blocking) had no room in time.
int writeAll(int fd, const char* data, size_t size, unsigned held) {
  while (size > 0) {
    const ssize_t written = writeHolding(fd, data, size, held);
    if (written >= 0) {
      data += written;
      size -= static_cast<size_t>(written);
      continue;
    }
    const int failure = errno;
    if (failure == EINTR) continue;
    if (failure != EAGAIN && failure != EWOULDBLOCK) return failure;
    if (const int waited = awaitRoom(fd); waited != 0) return waited;
  }
  return 0;
}

// Standard error as a place of the trace: its lines when no file takes
// them, and the support library's notes. It may be anything the host was
// given, blocking or not, and its file status flags are the host's, never
// changed here. So a pipe or a FIFO, which a supervisor or a pager may stop
// reading, is written only where it has room: the trace waits for room
// within its second, then writes at most PIPE_BUF bytes, which a pipe with
// room takes whole at once even where it blocks; a socket is sent to
// without waiting, and without SIGPIPE. Anything else (a file, a terminal,
// a device) is written as it is, and waited for only where a write that
// does not block found no room. Both signals are held around its writes.
// A write that fails, or finds no room once the trace spent its second,
// gives it up for the process, so that at most one write ever meets a
// reader that left: nothing is said then, since there is nowhere left to
// say it.
Destination standardError;

// Threads of the trace take turns at a pipe or socket, or two of them
// could find the same room and the second write wait for the reader. A
// thread that holds the turn waits for room within the trace's second, so
// the turn is waited for a second at most.
std::timed_mutex standardErrorTurn;

// A child of fork has only the thread that forked: the turn it inherits
// held by another thread would never be given back, and the child would
// give standard error up after a second. It starts with a turn of its own.
struct TurnNewInEveryChild {
  TurnNewInEveryChild() {
    pthread_atfork(nullptr, nullptr, [] { new (&standardErrorTurn) std::timed_mutex; });
  }
} turnNewInEveryChild;

// Writes the block to a pipe, FIFO or socket, a piece at a time where
// there is room; 0, or the errno of the failure, or kNoRoom.
int writeWhereRoom(int fd, const char* data, size_t size, bool socket) {
  while (size > 0) {
    if (const int waited = awaitRoom(fd); waited != 0) return waited;
    const ssize_t written = socket ? ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : writeHolding(fd, data, std::min(size, size_t{PIPE_BUF}), kHoldPipe | kHoldSize);
    if (written >= 0) {
      data += written;
      size -= static_cast<size_t>(written);
      continue;
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
  }
  return 0;
}

void writeToStandardError(const std::string& text) {
  if (standardError.givenUp.load()) return;
  struct stat status {};
  const bool mayStall = ::fstat(STDERR_FILENO, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
  int failure = 0;
  if (!mayStall) {
    failure = writeAll(STDERR_FILENO, text.data(), text.size(), kHoldPipe | kHoldSize);
  } else {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::timed_mutex> turn(standardErrorTurn, std::defer_lock);
    if (turn.try_lock_for(kPatience)) {
      failure = writeWhereRoom(STDERR_FILENO, text.data(), text.size(), S_ISSOCK(status.st_mode));
    } else {
      countWait(start);
      failure = kNoRoom;
    }
  }
  if (failure != 0) standardError.givenUp.store(true);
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

struct Date {
  long long year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The date of the day `days` after 1970-01-01 in the Gregorian calendar,
// reckoned here rather than by the C library, whose conversion takes the
// lock of its time zone: a child forked while another thread held it would
// wait for it at its first line for ever. Days are counted from a 1 March,
// so that a leap day ends its year, in eras of 400 years of 146097 days.
Date dateOf(long long days) {
  days += 719468;  // 0000-03-01 to 1970-01-01
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
  const unsigned month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  return {era * 400 + yearOfEra + (month <= 2 ? 1 : 0), month, dayOfYear - (153 * monthFromMarch + 2) / 5 + 1};
}

std::string timestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long seconds = now.tv_sec;
  const long long days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const long long ofDay = seconds - days * 86400;
  const Date date = dateOf(days);
  // Room for any year a time_t can hold, so the line is never cut short.
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06ldZ", date.year, date.month, date.day,
                ofDay / 3600, ofDay / 60 % 60, ofDay % 60, now.tv_nsec / 1000);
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
  if (formatted) writeToStandardError(text);
}

std::atomic_flag levelsRefusalSaid = ATOMIC_FLAG_INIT;
std::atomic_flag fileRefusalSaid = ATOMIC_FLAG_INIT;
std::atomic_flag fileFailureSaid = ATOMIC_FLAG_INIT;

constexpr char kKindsTaken[] = " (only a regular file, a FIFO with a reader, or /dev/null is taken)";

// The null device as the system makes it (character device 1:3), under any
// name: lines written there are discarded, which is what a host naming it
// asks for. Another device is never opened, since opening one may act on it.
bool isNullDevice(const struct stat& status) {
  return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

// Why a file of this kind is not taken as the trace file; null when it is.
const char* kindRefused(const struct stat& status) {
  if (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) || isNullDevice(status)) return nullptr;
  if (S_ISDIR(status.st_mode)) return "it is a folder";
  if (S_ISCHR(status.st_mode)) return "it is a character device";
  if (S_ISBLK(status.st_mode)) return "it is a block device";
  if (S_ISSOCK(status.st_mode)) return "it is a socket";
  return "it is neither a regular file nor a FIFO";
}

// The trace files of the process by identity, so that every context writing
// to one shares what the process knows of it. A process names one as a
// rule; past kFilesKnown a context keeps its own (null here).
constexpr size_t kFilesKnown = 8;

struct KnownFile {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
  Destination destination;
};

std::mutex knownFilesLock;
KnownFile knownFiles[kFilesKnown];

// A child of fork has only the thread that forked, and the list as it was
// then. The lock is held for a look through the list and never across a
// wait, so fork takes it first, however short a while that keeps it
// waiting: the child gets the list whole and the lock free, whichever
// thread was changing the list.
struct KnownFilesWholeInEveryChild {
  KnownFilesWholeInEveryChild() {
    pthread_atfork([] { knownFilesLock.lock(); }, [] { knownFilesLock.unlock(); }, [] { knownFilesLock.unlock(); });
  }
} knownFilesWholeInEveryChild;

Destination* sharedDestination(const struct stat& file) {
  const std::lock_guard<std::mutex> lock(knownFilesLock);
  for (KnownFile& entry : knownFiles) {
    if (!entry.known) {
      entry.device = file.st_dev;
      entry.inode = file.st_ino;
      entry.known = true;
    }
    if (entry.device == file.st_dev && entry.inode == file.st_ino) return &entry.destination;
  }
  return nullptr;
}

// A descriptor of the caller's that writes to the regular file `opened`:
// the one the path named (/dev/stdout, /proc/self/fd/N), or standard output
// or error; -1 when none does. The host writes its own output there at that
// descriptor's offset, which a shell that sent it to the file set to the
// file's start: lines appended through an open of the trace's own would be
// overwritten by that output, or overwrite it, and a line would be left
// begun or ended in the middle. Written through that very open file, the
// lines and the host's output follow each other whole.
int descriptorWritingTo(const ortane::PathEnd& end, const struct stat& opened) {
  int named = -1;
  if (end.namesOpenFile) {
    char* rest = nullptr;
    errno = 0;
    const long number = std::strtol(end.name.c_str(), &rest, 10);
    if (!end.name.empty() && *rest == '\0' && errno == 0 && number >= 0 && number <= INT_MAX) {
      named = static_cast<int>(number);
    }
  }
  for (const int fd : {named, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_dev != opened.st_dev || status.st_ino != opened.st_ino) {
      continue;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY) return fd;
  }
  return -1;
}

// The longest refusal said, which may hold the path twice.
constexpr size_t kLongestRefusal = 2 * PATH_MAX;

// Opens the trace file for appending: its descriptor and identity in
// `opened`, or -1 with the reason in `refusal`. The path is followed as
// the example host follows its --out (ortane::FollowPath): a link of
// another account, or of an owner the caller's user namespace does not
// tell from another, anywhere (but /dev/stderr and the like of the
// caller's /dev where they lead to the caller's own descriptors, as in a
// rootless container), a link of another process in /proc, and a
// FIFO or file that another account put in a folder others may write, or a
// FIFO or file there with other hard links, are refused, never written
// through or to; the last judged again on the descriptor the lines go to. The
// open cannot block (a FIFO without a reader fails with ENXIO instead of
// waiting for one), follow a link put in place since, nor make a terminal
// the process's controlling one; a path that already names something other
// than a regular file, a FIFO or the null device is not opened at all.
int openTraceFile(const char* path, struct stat& opened, std::string& refusal) {
  ortane::PathEnd end;
  if (const ortane::PathFault fault = ortane::FollowPath(path, end)) {
    refusal = fault.text();
    return -1;
  }
  if (end.exists) {
    if (const char* kind = kindRefused(end.status)) {
      refusal = std::string(kind) + kKindsTaken;
      return -1;
    }
  }
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | end.noFollow();
  ortane::Descriptor fd(::openat(end.folder.get(), end.name.c_str(), end.exists ? flags : flags | O_CREAT, 0600));
  if (fd.get() < 0) {
    if (errno == ENXIO && end.exists && S_ISFIFO(end.status.st_mode)) {
      refusal = std::string("it is a FIFO that nobody reads") + kKindsTaken;
    } else {
      refusal = std::strerror(errno);
    }
    return -1;
  }
  // Judged again as opened, on the descriptor the lines go to: another
  // account may have put something of its own at the name since.
  if (::fstat(fd.get(), &opened) != 0) {
    refusal = std::strerror(errno);
  } else if (const char* kind = kindRefused(opened)) {
    refusal = std::string(kind) + kKindsTaken;
  } else if (end.namesOpenFile) {
    // One of the caller's own descriptors, whoever owns what it names: it
    // must still be the one the walk judged.
    if (opened.st_dev != end.status.st_dev || opened.st_ino != end.status.st_ino) {
      refusal = "it was replaced as it was opened";
    }
  } else {
    refusal = ortane::PlantedFault(end.shown, opened, end.folderStatus);
  }
  if (!refusal.empty()) return -1;
  // A regular file is written as any file is, through the caller's own
  // open file where the caller writes to it too; its file status flags are
  // the caller's then, and stay as they are. A FIFO keeps O_NONBLOCK: a
  // full one is waited for within kPatience (see writeAll).
  if (S_ISREG(opened.st_mode)) {
    if (const int shared = descriptorWritingTo(end, opened); shared >= 0) {
      const int copy = ::fcntl(shared, F_DUPFD_CLOEXEC, 0);
      if (copy >= 0) return copy;
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status != -1) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  }
  return fd.release();
}

// The signal a write to the trace file may raise. A regular file raises
// SIGXFSZ only under a file-size limit, but the host may set one at any
// time, and looking at it costs as much as holding the signal.
unsigned heldFor(Sink sink) { return sink == Sink::fifo ? kHoldPipe : kHoldSize; }

// Why a write to the trace file failed, for the note.
std::string writeFault(int failure) {
  if (failure == kNoRoom) {
    return "it had no room once the trace had waited " + std::to_string(kPatience.count() / 1000) + " s in all";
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
  const char* levelsText = secure_getenv("ORTANE_TRACE");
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
  const char* file = secure_getenv("ORTANE_TRACE_FILE");
  if (file == nullptr || *file == '\0' || std::strcmp(file, "-") == 0) return context;
  std::string refusal;
  struct stat opened {};
  const int fd = openTraceFile(file, opened, refusal);
  if (fd < 0) {
    sayOnce(fileRefusalSaid,
            "ortane: cannot open the trace file %s (ORTANE_TRACE_FILE): %s; the trace goes to standard error\n",
            ortane::Printable(file, PATH_MAX).c_str(), ortane::Printable(refusal, kLongestRefusal).c_str());
    return context;
  }
  context->file = file;
  if (isNullDevice(opened)) {
    ::close(fd);
    context->sink = Sink::nullDevice;
    return context;
  }
  Destination* shared = sharedDestination(opened);
  context->fileDestination = shared != nullptr ? shared : &context->ownDestination;
  // A file the process gave up was said when it was.
  if (context->fileDestination->givenUp.load()) {
    ::close(fd);
    return context;
  }
  context->fileFd = fd;
  context->sink = S_ISFIFO(opened.st_mode) ? Sink::fifo : Sink::regularFile;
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
  if (context == nullptr || context->sink == Sink::standardError) return nullptr;
  if (context->sink != Sink::nullDevice && context->fileDestination->givenUp.load()) return nullptr;
  return context->file.c_str();
}

void support_dprint_print_(const TSupportDbContext_* context, const char* format, const char* file, int line,
                           const char* function, ...) {
  (void)file;
  if (context == nullptr || format == nullptr || context->sink == Sink::nullDevice) return;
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
  if (context->fileFd >= 0 && !context->fileDestination->givenUp.load()) {
    Destination& destination = *context->fileDestination;
    const int failure = writeAll(context->fileFd, record.data(), record.size(), heldFor(context->sink));
    if (failure == 0) return;
    // The first thread to fail gives the file up for every context and says
    // so; the file stays open until the context closes, since another
    // thread may be writing to it still.
    if (!destination.givenUp.exchange(true)) {
      sayOnce(fileFailureSaid,
              "ortane: cannot write the trace file %s (ORTANE_TRACE_FILE): %s; the trace goes to standard error\n",
              ortane::Printable(context->file, PATH_MAX).c_str(), writeFault(failure).c_str());
    }
  }
  writeToStandardError(record);
}
}
