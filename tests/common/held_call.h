// A system call of a program held while the test acts: strace makes the
// call bring a stop signal, and the program goes on only when the test
// lifts the hold, however long the test takes meanwhile. What the test
// does in between (another account planting a link, a signal) comes, for
// the program, between that call and its next. Every wait here is
// bounded: a child that outlasts it is killed, and the test is told.
#ifndef VELMORA_TESTS_HELD_CALL_H
#define VELMORA_TESTS_HELD_CALL_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// How long a test waits for a child to reach its hold or to end before it
// takes the child as hung.
inline constexpr std::chrono::seconds kPatience{60};

// strace's options that hold the program at the `when`th of its calls
// `call` among those it traces (-e trace and -P select them), with
// `signal`. strace queues the signal as the call begins, and the program
// takes it on its way back: a call that does its work at once (a stat, a
// mkdir, a rename) has done it when the program stops, one that would wait
// (a read, a write to a terminal) ends before it does anything and is made
// again when the program goes on, and a signal the program blocks waits
// until it unblocks it.
std::vector<std::string> holdAt(const std::string& call, int when, const std::string& signal = "SIGSTOP");

// The process ids of every process below `pid` (its children, theirs, ...).
std::vector<pid_t> descendantsOf(pid_t pid);

// Waits for the child `child` of this process at most `patience`: its wait
// status. A child that outlasts it is killed, with every process below it
// (a program strace held stays stopped when strace goes), and the result
// is empty.
std::optional<int> waitWithin(pid_t child, std::chrono::seconds patience = kPatience);

// The calls that the trace `trace` of strace shows right before its
// program was held and right after the program went on; empty where there
// is none.
struct CallsAroundHold {
  std::string before;
  std::string after;
};
CallsAroundHold callsAroundHold(const std::string& trace);

// A program that strace runs, started by the test with holdAt's options
// and its trace written to the file `trace` (strace -o). The object waits
// for the hold and lifts it; when it goes, it lifts the hold and ends what
// is left, so that a test that stops midway leaves no stopped program.
class HeldProgram {
 public:
  HeldProgram(pid_t tracer, std::string trace);
  ~HeldProgram();
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;

  // Waits until the program is stopped at its hold: true; false when strace
  // ended first or the wait outlasted `patience`, with the reason in why().
  bool reached(std::chrono::seconds patience = kPatience) { return reachedHolds(1, patience); }
  // The same for the `count`th hold of the trace, where strace holds more
  // than one call (under -f, of the program and the processes it makes).
  bool reachedHolds(size_t count, std::chrono::seconds patience = kPatience);
  // The program held last, once reached.
  pid_t program() const { return program_; }
  // What kept the hold from being reached.
  const std::string& why() const { return why_; }
  // Lets the program go on.
  void lift();
  // Lifts the hold and waits for strace to end: its wait status, or empty
  // when it outlasted `patience` and was killed.
  std::optional<int> end(std::chrono::seconds patience = kPatience);
  // The same without lifting the hold: the program stays stopped unless
  // another process (the one it was started by, say) ends or continues it.
  std::optional<int> endHeld(std::chrono::seconds patience = kPatience);

 private:
  pid_t tracer_;
  std::string trace_;
  pid_t program_ = 0;
  std::string why_;
  std::optional<int> ended_;
};

}  // namespace testing_support

#endif
