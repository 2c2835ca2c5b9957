// What a tool undoes when a signal ends it: a terminal left without echo,
// temporary files, a half-built folder. Each piece of work that leaves
// such a state registers a Step for as long as it does; when a signal
// whose default action ends the process arrives, the steps run, the last
// registered first, and then the signal ends the process as it would have.
// A signal that was ignored when the first step was registered stays
// ignored, and one that had a handler keeps it.
//
// It serves mavikadm and the example host ssfhost (its new --out file, its
// PIN prompt). A Hold holds the signals of its own thread, so that thread
// must be the one that takes them: mavikadm runs one thread, and the other
// threads of ssfhost, the provider's host-name lookups, block every signal.
#ifndef MAVIK_ENDING_SIGNALS_H
#define MAVIK_ENDING_SIGNALS_H

#include <csignal>
#include <initializer_list>

namespace endings {

// Run from a signal handler: only async-signal-safe calls (unlink, rmdir,
// tcsetattr, ...), and only on data that Hold keeps still.
using Action = void (*)(const void* context);

// Registers `action` with `context` until it goes.
class Step {
 public:
  Step(Action action, const void* context);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  int slot_ = -1;
};

// Blocks the signals of `set` in the calling thread for as long as it
// lives. The mask from before comes back when it goes, so a signal that
// was blocked before stays blocked, and one that came meanwhile is taken
// then.
class Blocked {
 public:
  explicit Blocked(const sigset_t& set);
  explicit Blocked(std::initializer_list<int> signals);
  ~Blocked();
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;

  // The mask from before.
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};

// Defers the ending signals for as long as it lives, so that the data a
// step reads is changed while no step can run. A signal that arrives
// meanwhile ends the process when the hold is released; one that is
// ignored is dropped then, and one with a handler of someone else gets it
// then. A signal that the thread had blocked before the hold stays
// blocked after it: the hold does not hold it back.
class Hold {
 public:
  Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // A descriptor that is readable while a signal that this hold holds back
  // is pending and would end the process, by default or through the
  // steps, for a wait under the hold that such a signal must end (poll it
  // beside what is waited on): the signal stays pending, and ends the
  // process when the hold is released. A signal ignored when it is made
  // (as under nohup, or SIGINT in a background job) or with a handler of
  // someone else leaves it as it is, and so does one blocked before the
  // hold (in the mask a program inherits), which its release would not
  // deliver. -1, with errno, when none can be made. The caller closes it.
  int PendingSignals() const;

 private:
  Blocked blocked_;
};

}  // namespace endings

#endif
