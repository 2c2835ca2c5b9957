// Asking for a PIN on a terminal: echo off while it is typed, and the
// terminal as it was whatever ends the prompt.
#ifndef MAVIK_TERMINAL_PROMPT_H
#define MAVIK_TERMINAL_PROMPT_H

#include <termios.h>

#include <optional>

#include "ending_signals.h"
#include "pin_line.h"

namespace pinline {

// Echo off while a terminal is read, restored when it goes, and also when
// a signal ends the program meanwhile: a prompt left behind must not leave
// the user's terminal without echo.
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

  int fd_ = -1;
  bool terminal_ = false;
  struct termios saved_ {};
  std::optional<endings::Step> restoring_;
};

}  // namespace pinline

#endif
