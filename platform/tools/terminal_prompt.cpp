#include "terminal_prompt.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pinline {
namespace {

// The signals of job control the prompt answers, in the order of
// QuietTerminal::previous_: the three stops, then the continue.
constexpr std::array<int, 4> kJobSignals{SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// The prompt the handlers look after; set and cleared with the signals
// held.
std::atomic<const QuietTerminal*> asking{nullptr};
static_assert(std::atomic<const QuietTerminal*>::is_always_lock_free, "read by signal handlers");

// Held while the handlers take over or give back, and while one of them
// runs, so that a stop and a continue never come between each other's
// steps. SIGTTIN and SIGTTOU are not held: a program that holds them may
// change the terminal from the background, which would take echo from the
// program in the foreground.
sigset_t HeldSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

// In the background the terminal belongs to another program: it is left
// alone, and a read stops this one (SIGTTIN) until it is in the foreground.
bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

}  // namespace

QuietTerminal::QuietTerminal(int fd) : fd_(fd) {
  terminal_ = isatty(fd) && tcgetattr(fd, &saved_) == 0;
  if (!terminal_) return;
  restoring_.emplace(Restore, this);
  quiet_ = saved_;
  quiet_.c_lflag &= static_cast<tcflag_t>(~ECHO);
  const sigset_t held = HeldSet();
  const endings::Blocked holding(held);
  tcsetattr(fd, TCSAFLUSH, &quiet_);
  asking.store(this);
  struct sigaction handler {};
  handler.sa_mask = held;
  handler.sa_flags = SA_RESTART;  // the read goes on
  for (size_t i = 0; i < kJobSignals.size(); ++i) {
    const int signal = kJobSignals[i];
    sigaction(signal, nullptr, &previous_[i]);
    if (signal != SIGCONT && previous_[i].sa_handler == SIG_IGN) continue;
    handler.sa_handler = signal == SIGCONT ? OnContinue : OnStop;
    sigaction(signal, &handler, nullptr);
  }
}

QuietTerminal::~QuietTerminal() {
  if (!terminal_) return;
  // A stop that comes meanwhile waits, and then finds the terminal restored
  // and the handlers of before.
  const endings::Blocked holding(HeldSet());
  for (size_t i = 0; i < kJobSignals.size(); ++i) sigaction(kJobSignals[i], &previous_[i], nullptr);
  asking.store(nullptr);
  tcsetattr(fd_, TCSAFLUSH, &saved_);
}

Reading QuietTerminal::Ask(const char* prompt, PinLine& line) const {
  if (!terminal_) return ReadPinLine(fd_, line);
  // The prompt goes on screen and becomes the one a continue writes again
  // in one step: a stop between the two would be continued without any
  // prompt, or with it twice.
  {
    const endings::Blocked holding(HeldSet());
    std::fputs(prompt, stderr);
    prompt_.store(prompt);
  }
  const Reading reading = ReadPinLine(fd_, line);
  const endings::Blocked holding(HeldSet());
  prompt_.store(nullptr);
  std::fputs("\n", stderr);
  return reading;
}

void QuietTerminal::Restore(const void* self) {
  const auto* quiet = static_cast<const QuietTerminal*>(self);
  // In the background the prompt gave the terminal back when it stopped.
  if (InForeground(quiet->fd_)) tcsetattr(quiet->fd_, TCSANOW, &quiet->saved_);
}

// The handlers do all the work themselves, with async-signal-safe calls
// only: a flag for the reading code to act on could be set just after it
// looked and before its read blocks, and then nothing would act on it.

void QuietTerminal::OnStop(int signal) {
  const int error = errno;
  const auto* quiet = asking.load();
  if (quiet != nullptr && InForeground(quiet->fd_)) tcsetattr(quiet->fd_, TCSANOW, &quiet->saved_);
  // The stop itself is the signal's default action, so that the shell sees
  // the program stopped by this signal.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  struct sigaction ours {};
  sigaction(signal, &stop, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // stopped here until continued
  sigaction(signal, &ours, nullptr);
  // The system drops a stop in a process group that no shell controls, and
  // then no SIGCONT comes.
  Quieten(false);
  errno = error;
}

void QuietTerminal::OnContinue(int) {
  const int error = errno;
  Quieten(true);
  errno = error;
}

void QuietTerminal::Quieten(bool prompt) {
  const auto* quiet = asking.load();
  if (quiet == nullptr || !InForeground(quiet->fd_)) return;
  tcsetattr(quiet->fd_, TCSANOW, &quiet->quiet_);
  const char* const text = prompt ? quiet->prompt_.load() : nullptr;
  // Without its prompt the read goes on all the same.
  if (text != nullptr) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
  }
}

}  // namespace pinline
