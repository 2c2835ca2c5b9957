/*
 * Moves pointers over the fixed-size head to find the two ends of the interpreter's name and of
 * its one argument, and copies text out only then.
 */
#include "interpreter_line.h"

#include <algorithm>
#include <cstring>

namespace mavik {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool EndsAName(char c) { return Blank(c) || c == '\0'; }

}  // namespace

std::optional<InterpreterLine> SplitInterpreterLine(const ProgramHead& head) {
  if (head[0] != '#' || head[1] != '!') return std::nullopt;
  const char* const first = head.data() + 2;
  const char* const all = head.data() + head.size();
  const char* end = static_cast<const char*>(std::memchr(head.data(), '\n', head.size()));
  if (end == nullptr) {
    // The name, and what ends it, are looked for up to the last byte, which
    // the line itself then leaves out.
    const char* const name = std::find_if_not(first, all, Blank);
    if (name == all || std::find_if(name, all, EndsAName) == all) return std::nullopt;
    end = all - 1;
  }
  while (end > first && Blank(end[-1])) --end;
  // Blanks at the end are already dropped, so a line of "#!" and blanks alone leaves nothing here
  // and is refused.
  const char* const name = std::find_if_not(first, end, Blank);
  if (name == end) return std::nullopt;
  const char* const separator = std::find_if(name, end, EndsAName);
  InterpreterLine line{std::string(name, separator), std::nullopt};
  // A zero byte right after the name means no argument. From "#! /bin/sh -e x " come "/bin/sh" and
  // "-e x", the blank inside kept.
  if (separator != end && *separator != '\0') {
    const char* const argument = std::find_if_not(separator, end, Blank);
    if (argument != end) line.argument.emplace(argument, std::find(argument, end, '\0'));
  }
  return line;
}

}  // namespace mavik
