// Asking for a PIN on a terminal: echo off while it is typed, and the
// terminal as it was whatever ends or interrupts the prompt.
#ifndef MAVIK_TERMINAL_PROMPT_H
#define MAVIK_TERMINAL_PROMPT_H

#include <termios.h>

#include <array>
#include <atomic>
#include <csignal>
#include <optional>

#include "ending_signals.h"
#include "pin_line.h"

namespace pinline {

// Echo off while a terminal is read, restored when it goes, and also when
// a signal ends the program meanwhile: a prompt left behind must not leave
// the user's terminal without echo.
//
// A stop (Ctrl-Z, or SIGTTIN and SIGTTOU) gives the terminal back as it
// was before the program stops; when the program is continued in the
// foreground, echo goes off again and the prompt is written again. The
// terminal dropped the half-typed line at the stop, so the whole PIN is
// typed anew. A stop signal that was ignored stays ignored. One at a time,
// on the thread that takes the program's signals: any other thread blocks
// them all (as the provider's host-name lookups in ssfhost do).
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd);
  ~QuietTerminal();
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  bool terminal() const { return terminal_; }

  // Writes `prompt` on standard error when the descriptor is a terminal,
  // then reads the PIN line from it.
  Reading Ask(const char* prompt, PinLine& line) const;

 private:
  // Async-signal-safe: the terminal as it was.
  static void Restore(const void* self);
  // The handlers of the stop signals and of SIGCONT.
  static void OnStop(int signal);
  static void OnContinue(int signal);
  static void Quieten(bool prompt);

  int fd_ = -1;
  bool terminal_ = false;
  struct termios saved_ {};
  struct termios quiet_ {};
  // The prompt on screen while a line is read, for OnContinue.
  mutable std::atomic<const char*> prompt_{nullptr};
  // What SIGTSTP, SIGTTIN, SIGTTOU and SIGCONT did before.
  std::array<struct sigaction, 4> previous_{};
  std::optional<endings::Step> restoring_;
};

}  // namespace pinline

#endif
