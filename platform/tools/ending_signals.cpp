#include "ending_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>

#include <array>
#include <cstdlib>
#include <initializer_list>

namespace endings {
namespace {

// Every signal whose default action ends the process, but for those of the
// program's own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT): after one of those nothing it holds can be trusted, and its core
// shows it as it was. The real-time signals end it too.
constexpr int kSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int kSlots = 32;

struct Slot {
  Action action = nullptr;
  const void* context = nullptr;
  unsigned long order = 0;  // when it was registered
};

// Changed only while the signals are held; read by the handler.
std::array<Slot, kSlots> slots;
unsigned long registered = 0;
bool installed = false;

sigset_t SignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}

void RunSteps(int signal) {
  // The last registered first: a file goes before the folder it is in.
  for (unsigned long below = ~0UL;;) {
    const Slot* next = nullptr;
    for (const Slot& slot : slots)
      if (slot.action != nullptr && slot.order < below && (next == nullptr || slot.order > next->order)) next = &slot;
    if (next == nullptr) break;
    next->action(next->context);
    below = next->order;
  }
  // The signal's own end: it is blocked while this handler runs, so it
  // arrives once the mask of the interrupted code is back.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// The signals of SignalSet whose present disposition passes `kept`.
sigset_t Disposed(bool (*kept)(const struct sigaction&)) {
  sigset_t set = SignalSet();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&set, signal) != 1) continue;
    struct sigaction present {};
    if (sigaction(signal, nullptr, &present) != 0 || !kept(present)) sigdelset(&set, signal);
  }
  return set;
}

// Called with the signals held.
void Install() {
  if (installed) return;
  installed = true;
  struct sigaction handler {};
  handler.sa_handler = RunSteps;
  handler.sa_mask = SignalSet();
  // The steps run to their end: a stop or continue handler (the terminal
  // prompt's) never comes between them to undo one.
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(&handler.sa_mask, signal);
  // Only where the default would end the process: an ignored signal stays
  // ignored, and a handler of someone else stays theirs.
  const sigset_t ending = Disposed([](const struct sigaction& present) { return present.sa_handler == SIG_DFL; });
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&ending, signal) == 1) sigaction(signal, &handler, nullptr);
}

}  // namespace

Blocked::Blocked(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, &before_); }

Blocked::Blocked(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, &before_);
}

Blocked::~Blocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

Hold::Hold() : blocked_(SignalSet()) {}

int Hold::PendingSignals() const {
  // A held signal stays pending whatever its disposition, and the
  // descriptor would show an ignored one too: only those that end the
  // process, by default or through the steps, are watched.
  sigset_t set = Disposed([](const struct sigaction& present) {
    return present.sa_handler == SIG_DFL || present.sa_handler == RunSteps;
  });
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&blocked_.before(), signal) == 1) sigdelset(&set, signal);
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

Step::Step(Action action, const void* context) {
  Hold hold;
  Install();
  for (int i = 0; i < kSlots; ++i) {
    if (slots[static_cast<size_t>(i)].action == nullptr) {
      slots[static_cast<size_t>(i)] = {action, context, ++registered};
      slot_ = i;
      return;
    }
  }
  std::abort();  // more steps at once than a tool ever has
}

Step::~Step() {
  Hold hold;
  slots[static_cast<size_t>(slot_)] = Slot();
}

}  // namespace endings
