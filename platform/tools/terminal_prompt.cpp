#include "terminal_prompt.h"

#include <unistd.h>

#include <cstdio>

namespace pinline {

QuietTerminal::QuietTerminal(int fd) : fd_(fd) {
  terminal_ = isatty(fd) && tcgetattr(fd, &saved_) == 0;
  if (!terminal_) return;
  restoring_.emplace(Restore, this);
  struct termios quiet = saved_;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  tcsetattr(fd, TCSAFLUSH, &quiet);
}

QuietTerminal::~QuietTerminal() {
  if (terminal_) tcsetattr(fd_, TCSAFLUSH, &saved_);
}

Reading QuietTerminal::Ask(const char* prompt, PinLine& line) const {
  if (terminal_) std::fputs(prompt, stderr);
  const Reading reading = ReadPinLine(fd_, line);
  if (terminal_) std::fputs("\n", stderr);
  return reading;
}

void QuietTerminal::Restore(const void* self) {
  const auto* quiet = static_cast<const QuietTerminal*>(self);
  tcsetattr(quiet->fd_, TCSANOW, &quiet->saved_);
}

}  // namespace pinline
