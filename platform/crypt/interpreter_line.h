// The interpreter line of a script ("#!"), split as the system splits it
// when it runs the script, so that the platform runs the interpreter the
// system would run, with the same argument, or refuses what the system
// would not run.
#ifndef MAVIK_INTERPRETER_LINE_H
#define MAVIK_INTERPRETER_LINE_H

#include <array>
#include <optional>
#include <string>

namespace mavik {

// As many of a file's first bytes as the system reads to tell how to run
// it, zero-filled past the end of a shorter file.
using ProgramHead = std::array<char, 256>;

struct InterpreterLine {
  std::string interpreter;
  std::optional<std::string> argument;  // the one argument the line may give it
};

// The interpreter line at the start of `head`: the interpreter is what
// follows "#!" and blanks up to the next blank or zero byte, and the rest
// of the line, blanks around it dropped, is one argument, up to a zero
// byte. A line that does not end within `head` is taken only when a blank
// or a zero byte ends the interpreter's name within it, the last byte
// included, and that last byte is never part of the line: the system runs
// no interpreter whose name it may have cut, but cuts an argument. Nothing
// when `head` has no such line: the system does not run it as a script
// either.
std::optional<InterpreterLine> SplitInterpreterLine(const ProgramHead& head);

}  // namespace mavik

#endif
