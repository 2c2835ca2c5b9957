// A host that links libvelmora.so and runs one scenario named on its command
// line, printing what it saw; the tests start it with the environment of
// each case, since the provider reads its configuration when it loads.
#include <velmora/ssf.h>

#include <mavik/wincompat.h>
#include <mavik/wincrypt.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velmora.h"

namespace {

unsigned long hexArgument(const char* text) { return std::strtoul(text, nullptr, 16); }

int printConfig() {
  std::printf("verifyCertFlags=%08x\n", gConfig.verifyCertFlags);
  std::printf("verifyCertFlagsOnSelect=%08x\n", gConfig.verifyCertFlagsOnSelect);
  std::printf("verifyCertOnSign=%d\n", gConfig.verifyCertOnSign);
  std::printf("verifyCertAcceptableStatus=%08x\n", gConfig.verifyCertAcceptableStatus);
  std::printf("userIdIsCertHash=%d\n", gConfig.userIdIsCertHash);
  std::printf("askPinWhenEmpty=%d\n", gConfig.askPinWhenEmpty);
  std::printf("tspServices=%zu", gConfig.tspServices.size());
  for (const std::string& service : gConfig.tspServices) std::printf("[%s]", service.c_str());
  std::printf("\n");
  return 0;
}

// Calls SsfEncode with a format name of the given length: the name's text
// padded with 'A' (or cut) to that length.
int encodeWithFormat(const char* name, const char* lengthText) {
  std::string format(name);
  if (lengthText != nullptr) format.resize(std::strtoul(lengthText, nullptr, 10), 'A');
  const SAP_B8 data[] = {1, 2, 3};
  SAP_B8* output = nullptr;
  SsfOctetlen outputL = 0;
  const SAPRETURN result = SsfEncode(reinterpret_cast<const SAP_B8*>(format.data()),
                                     static_cast<SsfOctetlen>(format.size()), data, 3, &output, &outputL);
  std::printf("result=%d length=%d\n", result, outputL);
  SsfDELSsfOctetstring(&output, &outputL);
  return 0;
}

// The provider's trace context and one more, opened as the platform opens
// its own: whether each has level 8 on and where its lines go; then each
// with level 8 on writes a line.
int traceContexts() {
  TSupportDbContext_* platform = support_print_init(nullptr, "mavik", nullptr, 0);
  const std::pair<const char*, const TSupportDbContext_*> contexts[] = {{"velmora", velmora_db_ctx},
                                                                         {"mavik", platform}};
  for (const auto& [module, context] : contexts) {
    const char* file = support_print_file(context);
    std::printf("%s: level 8 %s, lines to %s\n", module, support_print_is(context, 8) != 0 ? "on" : "off",
                file != nullptr ? file : "standard error");
  }
  for (const auto& [module, context] : contexts) {
    if (support_print_is(context, 8) != 0) {
      support_dprint_print_(context, "a line of %s\n", __FILE__, __LINE__, "traceContexts", module);
    }
  }
  support_print_done(platform);
  return 0;
}

const char* destination(const TSupportDbContext_* context) {
  const char* file = support_print_file(context);
  return file != nullptr ? file : "standard error";
}

// A context of its own traces into the FIFO `path`, whose reader this
// program holds open: with "leaves" the reader takes the first line and
// goes; with "stalls" it never reads. Lines follow until the context says
// they go to standard error (at most 5000).
int traceToFifo(const char* path, const std::string& mode) {
  std::signal(SIGPIPE, SIG_DFL);  // a host that never thought of SIGPIPE
  const int reader = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return 3;
  setenv("ORTANE_TRACE_FILE", path, 1);
  TSupportDbContext_* context = support_print_init(nullptr, "probe", nullptr, 0);
  std::printf("lines to %s\n", destination(context));
  support_dprint_print_(context, "%s\n", __FILE__, __LINE__, "traceToFifo", "the first line");
  if (mode == "leaves") {
    pollfd ready{reader, POLLIN, 0};
    char line[256] = {};
    const ssize_t got = poll(&ready, 1, 1000) == 1 ? read(reader, line, sizeof line - 1) : -1;
    std::printf("read %s", got > 0 ? std::strchr(line, ' ') + 1 : "nothing\n");
    close(reader);
  }
  int count = 0;
  while (support_print_file(context) != nullptr && ++count <= 5000) {
    support_dprint_print_(context, "%s %d\n", __FILE__, __LINE__, "traceToFifo", "line", count);
  }
  std::printf("lines to %s\n", destination(context));
  std::fflush(stdout);
  support_print_done(context);
  if (mode != "leaves") close(reader);
  return 0;
}

// Fills the pipe or FIFO behind `fd`, opened without blocking, to the brim.
void fill(int fd) {
  const std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
}

// One call of a host that traces `lines` lines of `length` bytes through
// each of `contexts`; what it took, in ms.
long long tracedCall(const std::vector<TSupportDbContext_*>& contexts, int lines, size_t length) {
  const std::string text(length, '.');
  const auto start = std::chrono::steady_clock::now();
  for (int number = 1; number <= lines; ++number) {
    for (const TSupportDbContext_* context : contexts) {
      support_dprint_print_(context, "%d %s\n", __FILE__, __LINE__, "tracedCall", number, text.c_str());
    }
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Makes standard error a full pipe whose reader never reads, one that
// blocks or not: the reader's end, or -1.
int fullStandardError(bool blocking) {
  int ends[2];
  if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) return -1;
  fill(ends[1]);
  if ((blocking && fcntl(ends[1], F_SETFL, 0) != 0) || dup2(ends[1], STDERR_FILENO) < 0) return -1;
  close(ends[1]);
  return ends[0];
}

// A host traces into places that take its lines slowly or not at all, and
// reports where its lines go before and after one call, what the call took
// and whether the file status flags of its standard error are as they
// were. With "slow" the FIFO `path` is full and its reader takes a block
// every 400 ms while the call traces 30 lines of 2000 bytes; with "stopped"
// it is full and its reader takes nothing while one line goes through each
// of five contexts. The call traces five lines with "full" into a standard
// error that is a full pipe that does not block (ORTANE_TRACE_FILE=-),
// with "both" into the stopped FIFO and such a standard error at once, and
// with "blocking" into a standard error that is a full pipe that blocks.
// A call still held after 10 s ends the host (SIGALRM).
int traceIntoFullPlace(const std::string& mode, const char* path) {
  const bool toFifo = mode == "slow" || mode == "stopped" || mode == "both";
  int fifoReader = -1;
  if (toFifo) {
    fifoReader = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filler = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifoReader < 0 || filler < 0) return 3;
    fill(filler);
    close(filler);
    setenv("ORTANE_TRACE_FILE", path, 1);
  }
  int standardErrorReader = -1;
  if (mode == "full" || mode == "both" || mode == "blocking") {
    standardErrorReader = fullStandardError(mode == "blocking");
    if (standardErrorReader < 0) return 3;
  }
  const int flags = fcntl(STDERR_FILENO, F_GETFL);
  std::vector<TSupportDbContext_*> contexts(mode == "stopped" ? 5 : 1);
  for (TSupportDbContext_*& context : contexts) context = support_print_init(nullptr, "probe", nullptr, 0);
  std::printf("lines to %s\n", destination(contexts.front()));
  alarm(10);
  long long took = 0;
  if (mode == "slow") {
    std::atomic<bool> done{false};
    std::thread slowly([&] {
      char block[4096];
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (read(fifoReader, block, sizeof block) < 0) return;
      }
    });
    took = tracedCall(contexts, 30, 2000);
    done = true;
    slowly.join();
  } else {
    took = tracedCall(contexts, mode == "stopped" ? 1 : 5, 100);
  }
  alarm(0);
  std::printf("lines to %s\ntook %lld ms\nstandard error's flags %s\n", destination(contexts.front()), took,
              fcntl(STDERR_FILENO, F_GETFL) == flags ? "kept" : "changed");
  std::fflush(stdout);
  for (TSupportDbContext_* context : contexts) support_print_done(context);
  if (fifoReader >= 0) close(fifoReader);
  if (standardErrorReader >= 0) close(standardErrorReader);
  return 0;
}

// A host traces a line (PrintString, through the provider's context) where
// the write raises a signal whose default action ends the process, and
// reports what became of that signal. With "pipe" standard error is a pipe
// whose reader left (ORTANE_TRACE_FILE=-: SIGPIPE); with "size" the trace
// file is larger than the file-size limit the host sets (SIGXFSZ). Modes:
// "default" (the line must not end the host), "handler" (the host's handler
// must not run for the library's write), "pending" (the signal the host had
// blocked and pending before stays pending and blocked), "sent" (after that
// line, another thread of the host sends the tracing thread the signal 200
// times, each once the one before was handled, while it traces line after
// line: every one must reach the host's handler).
volatile sig_atomic_t handled = 0;

int sendWhileTracing(int signal) {
  PrintString("a line nobody reads", nullptr);
  const pthread_t tracer = pthread_self();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    constexpr int kSent = 200;
    int lost = 0;
    for (int sent = 0; sent < kSent && lost < 3; ++sent) {
      const int before = handled;
      pthread_kill(tracer, signal);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (handled == before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (handled == before) ++lost;
    }
    done = true;
  });
  while (!done) PrintString("a line nobody reads", nullptr);
  sender.join();
  std::printf("handled=%d\n", static_cast<int>(handled));
  return 0;
}

int traceWhereWritesRaise(const std::string& cause, const std::string& mode) {
  const int signal = cause == "size" ? SIGXFSZ : SIGPIPE;
  if (cause == "size") {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    limit.rlim_cur = 16384;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  } else {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0) return 3;
    close(ends[0]);
    close(ends[1]);
  }
  struct sigaction action {};
  action.sa_handler = mode == "default" ? SIG_DFL : [](int) { handled = handled + 1; };
  sigaction(signal, &action, nullptr);
  sigset_t raised;
  sigemptyset(&raised);
  sigaddset(&raised, signal);
  sigprocmask(SIG_UNBLOCK, &raised, nullptr);
  if (mode == "sent") return sendWhileTracing(signal);
  if (mode == "pending") {
    sigprocmask(SIG_BLOCK, &raised, nullptr);
    raise(signal);
  }
  PrintString("a line nobody reads", nullptr);
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  sigset_t pending;
  sigpending(&pending);
  std::printf("handled=%d blocked=%d pending=%d\n", static_cast<int>(handled), sigismember(&now, signal),
              sigismember(&pending, signal));
  sigprocmask(SIG_UNBLOCK, &raised, nullptr);
  std::printf("handled=%d\n", static_cast<int>(handled));
  return 0;
}

// A host thread holds the trace's turn at standard error, a pipe nobody
// reads, while another thread forks a child that traces a line into a pipe
// of its own: the child's line must reach it. The holding thread is held in
// its look for room (poll, or ppoll) for as long as the child runs: a
// seccomp filter of that thread alone turns the call into SIGSYS, whose
// handler says it holds and waits until it is let go; the call is skipped
// then, and the thread's line ends as the trace has it end. Prints "held",
// and then where the child's line went.
int heldAt[2] = {-1, -1};  // the held thread writes one byte here when it is held (0 when it cannot be)
int letGo[2] = {-1, -1};   // and reads one here before it goes on
std::atomic<bool> holding{true};

void holdInLook(int) {
  if (!holding.exchange(false)) return;
  const char held = 1;
  char go = 0;
  if (write(heldAt[1], &held, 1) != 1 || read(letGo[0], &go, 1) != 1) _exit(4);
}

bool holdTheLookOfThisThread() {
#ifdef __NR_poll
  constexpr unsigned kPoll = __NR_poll;
#else
  constexpr unsigned kPoll = __NR_ppoll;  // a system without poll has only ppoll
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kPoll, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ppoll, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The child: its trace line into a pipe of its own, and what that pipe got.
[[noreturn]] void traceInChild(const TSupportDbContext_* context) {
  int own[2];
  if (pipe(own) != 0 || dup2(own[1], STDERR_FILENO) < 0 || fcntl(own[0], F_SETFL, O_NONBLOCK) != 0) _exit(3);
  support_dprint_print_(context, "%s\n", __FILE__, __LINE__, "traceInChild", "the child's line");
  char got[512] = {};
  const ssize_t size = read(own[0], got, sizeof got - 1);
  const bool there = size > 0 && std::strstr(got, " the child's line\n") != nullptr;
  std::printf("the child's line %s\n", there ? "is on its standard error" : "was lost");
  std::fflush(stdout);
  _exit(0);
}

int forkWhileTheTurnIsHeld() {
  int unread[2];
  if (pipe(unread) != 0 || dup2(unread[1], STDERR_FILENO) < 0 || pipe(heldAt) != 0 || pipe(letGo) != 0) return 3;
  struct sigaction action {};
  action.sa_handler = holdInLook;
  if (sigaction(SIGSYS, &action, nullptr) != 0) return 3;
  TSupportDbContext_* context = support_print_init(nullptr, "probe", nullptr, 0);
  int holdFailure = 0;
  std::thread holder([context, &holdFailure] {
    if (!holdTheLookOfThisThread()) {
      holdFailure = errno;
      const char cannot = 0;
      if (write(heldAt[1], &cannot, 1) != 1) _exit(4);
      return;
    }
    support_dprint_print_(context, "%s\n", __FILE__, __LINE__, "forkWhileTheTurnIsHeld", "the held line");
  });
  char held = 0;
  if (read(heldAt[0], &held, 1) != 1 || held != 1) {
    holder.join();
    std::printf("not held: %s\n", std::strerror(holdFailure));
    return 0;
  }
  std::printf("held\n");
  std::fflush(stdout);
  alarm(10);
  const pid_t child = fork();
  if (child == 0) traceInChild(context);
  int status = 0;
  const bool ended = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  alarm(0);
  const char go = 1;
  if (write(letGo[1], &go, 1) != 1) return 3;
  holder.join();
  support_print_done(context);
  return ended ? 0 : 3;
}

std::string fileText(const char* path) {
  std::string text;
  if (std::FILE* file = std::fopen(path, "rb")) {
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
    std::fclose(file);
  }
  return text;
}

// SsfVerify of `message` in `format`: its result, and the first signer's
// (-1 where there is none).
std::pair<SAPRETURN, SAPRETURN> verifyOnce(const std::string& message, const std::string& format) {
  SigRcpSsfInformationListStruct* signers = nullptr;
  SAP_B8* content = nullptr;
  SsfOctetlen contentL = 0;
  const SAPRETURN result =
      SsfVerify(reinterpret_cast<const SAP_B8*>(format.data()), SsfOctetlen(format.size()), 0,
                reinterpret_cast<const SAP_B8*>(message.data()), SsfOctetlen(message.size()), nullptr, 0, nullptr, 0,
                0, 0, &signers, &content, &contentL);
  const SAPRETURN signer = signers != nullptr && signers->info != nullptr ? signers->info->sigRcpResult : -1;
  SsfDELSsfOctetstring(&content, &contentL);
  SsfDELSigRcpSsfInfoList(&signers);
  return {result, signer};
}

// A host thread is held inside a lock that the trace takes while another
// thread forks a child, which traces a line into the trace file: the line
// must be there. The child's wait for a lock nobody will give back ends
// with SIGALRM after 10 s. The lock, and how the thread is held in it:
// - "files", the list of the trace files the process knows: the thread
//   opens a trace context, and is held once it has taken that list's lock,
//   the first lock of libortane it takes (see pthread_mutex_lock below).
//   The fork may wait for it: the hold is lifted once another thread waits
//   for that lock, or once the child has ended.
// - "platform", the platform's trace context as it is opened: the thread
//   writes the platform's first line (a refused store, MAVIK_ROOT), and is
//   held as that line opens the context, before it takes the list's lock.
// - "time", the C library's time zone: the thread reads a time zone anew,
//   and is held as the C library opens its file (a seccomp filter of the
//   thread's own turns the open into SIGSYS, whose handler holds it).
// Prints "held", then what became of the child's line.
struct LockHold {
  std::atomic<pid_t> thread{0};                 // to be held at its first lock of libortane
  std::atomic<bool> taken{false};               // held once it has that lock, rather than before
  std::atomic<pthread_mutex_t*> lock{nullptr};  // the lock it was held at
  std::atomic<pid_t> process{0};                // where another thread's wait for that lock is told
} lockHold;
int waitedFor[2] = {-1, -1};  // one byte once another thread waits for the held lock
int childEnded[2] = {-1, -1};

bool calledFromTheTrace(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "libortane") != nullptr;
}

void holdHere() {
  const char held = 1;
  char go = 0;
  if (write(heldAt[1], &held, 1) != 1 || read(letGo[0], &go, 1) != 1) _exit(4);
}

}  // namespace

// Every pthread_mutex_lock of the process comes here first, the program's
// own coming before the C library's, and goes on to the next.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static std::atomic<Lock> next{nullptr};
  if (next.load() == nullptr) next.store(reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock")));
  if (lockHold.lock.load() == mutex && lockHold.process.load() == getpid()) {
    lockHold.process.store(0);
    const char waiting = 1;
    if (write(waitedFor[1], &waiting, 1) != 1) _exit(4);
  }
  const pid_t thread = lockHold.thread.load();
  if (thread == 0 || thread != gettid() || !calledFromTheTrace(__builtin_return_address(0))) return next.load()(mutex);
  lockHold.thread.store(0);
  lockHold.process.store(getpid());
  lockHold.lock.store(mutex);
  const bool taken = lockHold.taken.load();
  const int locked = taken ? next.load()(mutex) : 0;
  holdHere();
  return taken ? locked : next.load()(mutex);
}

namespace {

bool holdTheOpensOfThisThread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_open
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 2, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),  // a system without open has only openat
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The holding thread's part, up to where it is held and on once let go.
void holdInLock(const std::string& lock) {
  if (lock == "files") {
    lockHold.taken.store(true);
    lockHold.thread.store(gettid());
    support_print_done(support_print_init(nullptr, "probe", nullptr, 0));
  } else if (lock == "platform") {
    lockHold.thread.store(gettid());
    CertCloseStore(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                 CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"My"),
                   0);
  } else if (lock == "time") {
    struct sigaction action {};
    action.sa_handler = holdInLook;
    if (sigaction(SIGSYS, &action, nullptr) != 0 || !holdTheOpensOfThisThread()) {
      const char cannot = 0;
      if (write(heldAt[1], &cannot, 1) != 1) _exit(4);
      return;
    }
    setenv("TZ", ":probe/zone", 1);
    tzset();
  }
}

// The child: its line through `context`, or through a context of its own
// (null), or, with "platform", the platform's line; 0 when the line is in
// the trace file, 1 when it is not.
[[noreturn]] void traceInForkedChild(const std::string& lock, const TSupportDbContext_* context) {
  alarm(10);
  const char* file = std::getenv("ORTANE_TRACE_FILE");
  std::string line = " the child's line\n";
  if (lock == "platform") {
    line = "certificate store refused";
    CertCloseStore(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                 CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"My"),
                   0);
  } else {
    TSupportDbContext_* own = context == nullptr ? support_print_init(nullptr, "probe", nullptr, 0) : nullptr;
    support_dprint_print_(context != nullptr ? context : own, "%s\n", __FILE__, __LINE__, "traceInForkedChild",
                          "the child's line");
    support_print_done(own);
  }
  _exit(file != nullptr && fileText(file).find(line) != std::string::npos ? 0 : 1);
}

int forkWhileLocked(const std::string& lock) {
  if (pipe(heldAt) != 0 || pipe(letGo) != 0 || pipe(waitedFor) != 0 || pipe(childEnded) != 0) return 3;
  // With "time" the child writes through a context opened here: its line
  // needs nothing but its time.
  TSupportDbContext_* context = lock == "time" ? support_print_init(nullptr, "probe", nullptr, 0) : nullptr;
  std::thread holder([&lock] { holdInLock(lock); });
  char held = 0;
  if (read(heldAt[0], &held, 1) != 1 || held != 1) {
    holder.join();
    std::printf("not held\n");
    return 0;
  }
  std::printf("held\n");
  std::fflush(stdout);
  int status = 0;
  std::thread forker([&] {
    const pid_t child = fork();
    if (child == 0) traceInForkedChild(lock, context);
    if (child < 0 || waitpid(child, &status, 0) != child) status = -1;
    const char ended = 1;
    if (write(childEnded[1], &ended, 1) != 1) _exit(4);
  });
  pollfd either[] = {{waitedFor[0], POLLIN, 0}, {childEnded[0], POLLIN, 0}};
  while (poll(either, 2, -1) < 0 && errno == EINTR) {
  }
  const char go = 1;
  if (write(letGo[1], &go, 1) != 1) return 3;
  forker.join();
  holder.join();
  support_print_done(context);
  if (WIFSIGNALED(status)) {
    std::printf("the child waited for the lock until %s ended it\n", strsignal(WTERMSIG(status)));
  } else {
    std::printf("the child's line %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "is in the trace file"
                                                                                      : "is not in the trace file");
  }
  return 0;
}

// Signs a file once per (id, password file) pair, each time for that one
// signer, and prints one result line per pair; the last output goes to a
// file. A password file holds the password on its first line ("-": none).
int signFile(int count, char** arguments) {
  const std::string format = arguments[0];
  const std::string profile = arguments[1];
  const std::string data = fileText(arguments[2]);
  const char* outPath = arguments[3];
  const auto bytes = [](const std::string& text) { return reinterpret_cast<const SAP_B8*>(text.data()); };
  for (int pair = 4; pair + 1 < count; pair += 2) {
    const std::string id = arguments[pair];
    std::string password = std::strcmp(arguments[pair + 1], "-") == 0 ? std::string() : fileText(arguments[pair + 1]);
    password.erase(password.find_last_not_of("\r\n") + 1);

    SigRcpSsfInformation* record = nullptr;
    SigRcpSsfInformationListStruct* signers = nullptr;
    if (SsfNEWSigRcpSsfInfo(bytes(id), SsfOctetlen(id.size()), nullptr, 0, bytes(profile), SsfOctetlen(profile.size()),
                            bytes(password), SsfOctetlen(password.size()), 0, &record) != 0 ||
        SsfINSSigRcpSsfInfo(record, &signers) != 0) {
      return 3;
    }
    SAP_B8* output = nullptr;
    SsfOctetlen outputL = 0;
    const SAPRETURN result = SsfSign(bytes(format), SsfOctetlen(format.size()), nullptr, 0, 1, 0, bytes(data),
                                     SsfOctetlen(data.size()), signers, &output, &outputL);
    std::printf("result=%d record=%d\n", result, signers->info->sigRcpResult);
    std::FILE* out = std::fopen(outPath, "wb");
    const bool written =
        out != nullptr && (outputL == 0 || std::fwrite(output, 1, size_t(outputL), out) == size_t(outputL));
    const bool closed = out != nullptr && std::fclose(out) == 0;
    const int error = errno;
    SsfDELSsfOctetstring(&output, &outputL);
    SsfDELSigRcpSsfInfoList(&signers);
    if (!written || !closed) {
      std::fprintf(stderr, "ssf_probe: cannot write %s: %s\n", outPath, std::strerror(error));
      return 4;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string scenario = argv[1];
  const char* first = argc > 2 ? argv[2] : nullptr;
  const char* second = argc > 3 ? argv[3] : nullptr;

  if (scenario == "config") return printConfig();
  if (scenario == "trace-contexts") return traceContexts();
  if (scenario == "trace-fifo" && second != nullptr) return traceToFifo(first, second);
  if (scenario == "trace-full-place" && first != nullptr) return traceIntoFullPlace(first, second);
  if (scenario == "trace-raising" && second != nullptr) return traceWhereWritesRaise(first, second);
  if (scenario == "trace-fork-while-held") return forkWhileTheTurnIsHeld();
  if (scenario == "trace-fork-while-locked" && first != nullptr) return forkWhileLocked(first);
  if (scenario == "error" && first != nullptr) {
    SetLastError(second != nullptr ? static_cast<DWORD>(hexArgument(second)) : 0);
    const int code = ErrorHandleEx(__FILE__, __LINE__, static_cast<int>(hexArgument(first)), static_cast<const char*>(nullptr));
    std::printf("result=%08x\n", static_cast<unsigned>(code));
    return 0;
  }
  if (scenario == "error-number" && second != nullptr) {
    const int code = ErrorHandleEx(__FILE__, __LINE__, static_cast<int>(hexArgument(first)), std::atoi(second));
    std::printf("result=%08x\n", static_cast<unsigned>(code));
    return 0;
  }
  if (scenario == "cades" && first != nullptr) {
    PrintCadesErrorMessage(std::atoi(first));
    return 0;
  }
  if (scenario == "message" && first != nullptr) {
    PrintMessage(std::atoi(first));
    return 0;
  }
  if (scenario == "print" && first != nullptr) {
    PrintString(first, nullptr);
    return 0;
  }
  if (scenario == "russian") {
    // "russian [LOCALE [LASTERROR]]": a message of the table, or the system's
    // text of LASTERROR, with RusCodePage set in LOCALE (default C.UTF-8,
    // where the Russian text converted from CP1251 arrives).
    if (std::setlocale(LC_ALL, first != nullptr ? first : "C.UTF-8") == nullptr) return 3;
    RusCodePage = 1;
    if (second != nullptr) {
      SetLastError(static_cast<DWORD>(hexArgument(second)));
      ErrorHandleEx(__FILE__, __LINE__, -1, static_cast<const char*>(nullptr));
    } else {
      ErrorHandleEx(__FILE__, __LINE__, 0x200001F6, static_cast<const char*>(nullptr));
    }
    return 0;
  }
  if (scenario == "check-rus" && first != nullptr) {
    if (std::setlocale(LC_MESSAGES, first) == nullptr) return 3;
    check_rus();
    std::printf("RusCodePage=%d\n", RusCodePage);
    return 0;
  }
  if (scenario == "sign" && argc >= 8) return signFile(argc - 2, argv + 2);
  if (scenario == "digest" && second != nullptr) {
    const SAP_B8 data[] = {'a', 'b', 'c'};
    SAP_B8* output = nullptr;
    SsfOctetlen outputL = 0;
    const SAPRETURN result = SsfDigest(reinterpret_cast<const SAP_B8*>(first), SsfOctetlen(std::strlen(first)), 0,
                                       data, 3, reinterpret_cast<const SAP_B8*>(second),
                                       SsfOctetlen(std::strlen(second)), &output, &outputL);
    std::printf("result=%d length=%d\n", result, outputL);
    SsfDELSsfOctetstring(&output, &outputL);
    return 0;
  }
  if (scenario == "encode" && first != nullptr) return encodeWithFormat(first, second);
  if (scenario == "verify" && first != nullptr) {
    std::printf("result=%d\n", verifyOnce(fileText(first), second != nullptr ? second : "PKCS7").first);
    return 0;
  }
  // A host that closes every descriptor but its standard ones before its
  // first call and between two calls, as a daemon may once it has started:
  // the platform opens again what it opened then, under the same numbers.
  if (scenario == "verify-closing" && first != nullptr) {
    const std::string message = fileText(first);
    for (int call = 0; call < 3; ++call) {
      if (call < 2) syscall(SYS_close_range, 3U, ~0U, 0U);
      const auto [result, signer] = verifyOnce(message, "PKCS7");
      std::printf("result=%d signer=%d\n", result, signer);
    }
    return 0;
  }
  if (scenario == "query" && first != nullptr) {
    SAP_B8* output = nullptr;
    SsfOctetlen outputL = 0;
    const SAPRETURN result = SsfQueryProperties(reinterpret_cast<const SAP_B8*>(first),
                                                static_cast<SsfOctetlen>(std::strlen(first)), nullptr, 0, &output,
                                                &outputL);
    std::printf("result=%d\n", result);
    SsfDELSsfOctetstring(&output, &outputL);
    return 0;
  }
  return 2;
}
