// The interpreter line of a script, split as the system splits it. Each
// head is also run by the system, as a file of its own, with echo as its
// interpreter: the system prints the line's argument and the script's
// path, or refuses to run the file as a script at all.
#include "interpreter_line.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "child_process.h"

namespace {

using mavik::InterpreterLine;
using mavik::ProgramHead;

// The echo program, named with slashes in front so that its name ends at
// byte `last` of the head.
std::string EchoEndingAt(size_t last) { return std::string(last - 1 - 8, '/') + "bin/echo"; }

ProgramHead HeadOf(const std::string& text) {
  ProgramHead head{};
  std::copy_n(text.begin(), std::min(text.size(), head.size()), head.begin());
  return head;
}

// What the system printed running the file `path` that starts with `head`,
// or nothing, with the errno of its refusal in `refusal`.
std::optional<std::string> RunBySystem(const std::string& path, const ProgramHead& head, int& refusal) {
  testing_support::writeFile(path, std::string(head.begin(), head.end()));
  refusal = chmod(path.c_str(), 0700) == 0 ? 0 : errno;
  int output[2];
  if (refusal != 0 || pipe(output) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  pid_t child = 0;
  refusal = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  std::string printed;
  char chunk[512];
  for (ssize_t got; refusal == 0 && (got = read(output[0], chunk, sizeof chunk)) > 0;) printed.append(chunk, size_t(got));
  close(output[0]);
  if (refusal != 0) return std::nullopt;
  int status = 0;
  waitpid(child, &status, 0);
  return printed;
}

TEST(InterpreterLine, SplitAsTheSystemSplitsIt) {
  ASSERT_EQ(access("/bin/echo", X_OK), 0) << "the system is asked with /bin/echo as the interpreter";
  const std::string echo = "/bin/echo";
  const std::string toByte254 = EchoEndingAt(254);  // the name's last byte
  const std::string toByte255 = EchoEndingAt(255);
  const std::string longArgument(255 - 12, 'a');  // from byte 12 up to the last byte
  struct Case {
    const char* name;
    std::string text;  // the file's first bytes, zeros after it
    std::optional<InterpreterLine> line;
  };
  const Case cases[] = {
      {"a line", "#!/bin/echo\n", InterpreterLine{echo, std::nullopt}},
      {"blanks around the name and the argument", "#! \t/bin/echo \t a b \t\n", InterpreterLine{echo, "a b"}},
      {"no line end, the file shorter", "#!/bin/echo a b", InterpreterLine{echo, "a b"}},
      {"an empty name", "#! \t\n/bin/echo\n", std::nullopt},
      // No line end within the 256 bytes the system reads.
      {"the name ends at 254, a zero byte at 255", "#!" + toByte254, InterpreterLine{toByte254, std::nullopt}},
      {"the name ends at 254, a blank at 255", "#!" + toByte254 + " ", InterpreterLine{toByte254, std::nullopt}},
      {"the name ends at 254, a tab at 255", "#!" + toByte254 + "\t", InterpreterLine{toByte254, std::nullopt}},
      {"the name ends at 255, which may cut it", "#!" + toByte255, std::nullopt},
      {"the name ends at 254, more of it at 255", "#!" + toByte254 + "x", std::nullopt},
      {"an argument cut at 255", "#!/bin/echo " + longArgument + "bc", InterpreterLine{echo, longArgument}},
      {"an argument before a blank at 255", "#!/bin/echo " + longArgument + " ", InterpreterLine{echo, longArgument}},
      {"an argument before a zero byte at 255", "#!/bin/echo " + longArgument, InterpreterLine{echo, longArgument}},
      {"blanks to 254, a name at 255", "#!" + std::string(253, ' ') + "x", std::nullopt},
      {"nothing but blanks", "#!" + std::string(254, ' '), std::nullopt},
  };
  testing_support::TempDir folder;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramHead head = HeadOf(c.text);
    const std::optional<InterpreterLine> line = mavik::SplitInterpreterLine(head);
    EXPECT_EQ(line.has_value(), c.line.has_value());
    if (line && c.line) {
      EXPECT_EQ(line->interpreter, c.line->interpreter);
      EXPECT_EQ(line->argument, c.line->argument);
    }
    const std::string script = folder.file("script" + std::to_string(++number));
    int refusal = 0;
    const std::optional<std::string> printed = RunBySystem(script, head, refusal);
    if (c.line) {
      EXPECT_EQ(printed, (c.line->argument ? *c.line->argument + " " : "") + script + "\n") << std::strerror(refusal);
    } else {
      EXPECT_EQ(refusal, ENOEXEC) << std::strerror(refusal);
    }
  }
}

}  // namespace
