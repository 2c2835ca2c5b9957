/*
 * Follows a program that strace has stopped, by polling the trace file for stop lines and process
 * states for an end. reachedHolds finds the stopped process and stores it for lift to continue;
 * end and endHeld then collect strace through waitWithin. The wait status is kept once known, so a
 * reaped tracer is not waited for again, and the destructor cleans up only when no outcome was
 * recorded.
 */
#include "held_call.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "child_process.h"

namespace testing_support {

namespace {

// How often a wait looks again.
constexpr std::chrono::milliseconds kLookEvery{2};

// The process id a line of strace's begins with (under -f), or 0.
pid_t leadingPid(const std::string& line) {
  std::istringstream in(line);
  long pid = 0;
  // "1234 openat(" gives 1234; a line that starts with the call's name fails the extraction and
  // gives 0.
  return in >> pid && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// A line of strace's that is a call, not a signal or an exit.
bool isCall(const std::string& line) {
  // Skips the process id, if there is one, to look at what follows. A line of digits and spaces
  // alone is no call.
  const size_t start = line.find_first_not_of("0123456789 ");
  return start != std::string::npos && line.compare(start, 3, "---") != 0 && line.compare(start, 3, "+++") != 0;
}

}  // namespace

std::vector<std::string> holdAt(const std::string& call, int when, const std::string& signal) {
  // holdAt("rename", 2) gives "-e" and "inject=rename:signal=SIGSTOP:when=2".
  return {"-e", "inject=" + call + ":signal=" + signal + ":when=" + std::to_string(when)};
}

std::vector<pid_t> descendantsOf(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  // The kernel lists children per thread, so each task of the process is read. A process already
  // gone gives an empty iteration through `error`.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::istringstream children(readFile(task.path().string() + "/children"));
    for (long child = 0; children >> child;) {
      found.push_back(static_cast<pid_t>(child));
      const std::vector<pid_t> below = descendantsOf(static_cast<pid_t>(child));
      found.insert(found.end(), below.begin(), below.end());
    }
  }
  return found;
}

std::optional<int> waitWithin(pid_t child, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs. The deadline is tested after this look, so even a
    // patience of zero looks once.
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return status;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kLookEvery);
  }
  // The descendants are listed while `child` still lives: once it is dead they have another parent
  // and cannot be found from it.
  for (pid_t below : descendantsOf(child)) kill(below, SIGKILL);
  kill(child, SIGKILL);
  // Reaps the killed child so that no zombie remains; its status is dropped.
  waitpid(child, &status, 0);
  return std::nullopt;
}

CallsAroundHold callsAroundHold(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream text(readFile(trace));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  CallsAroundHold around;
  size_t stop = 0;
  while (stop < lines.size() && lines[stop].find("--- stopped by ") == std::string::npos) ++stop;
  if (stop == lines.size()) return around;
  // `i` stays one above the index it reads, so the unsigned counter stops at 0 without wrapping.
  for (size_t i = stop; i > 0; --i) {
    if (isCall(lines[i - 1])) {
      around.before = lines[i - 1];
      break;
    }
  }
  for (size_t i = stop + 1; i < lines.size() && around.after.empty(); ++i)
    if (isCall(lines[i])) around.after = lines[i];
  return around;
}

HeldProgram::HeldProgram(pid_t tracer, std::string trace) : tracer_(tracer), trace_(std::move(trace)) {}

HeldProgram::~HeldProgram() {
  if (ended_ || tracer_ <= 0) return;
  // Whatever the test left stopped goes on, and ends, or is ended.
  for (pid_t below : descendantsOf(tracer_)) kill(below, SIGCONT);
  waitWithin(tracer_);
}

bool HeldProgram::reachedHolds(size_t count, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::istringstream lines(readFile(trace_));
    // Each poll rereads the whole trace, so the count starts afresh. For `count` 2 the first stop
    // line is passed over and the second is taken.
    size_t holds = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("--- stopped by ") == std::string::npos || ++holds < count) continue;
      program_ = leadingPid(line);
      if (program_ == 0) {
        // Without a process id on the line, the program is taken to be strace's first child.
        const std::vector<pid_t> children = descendantsOf(tracer_);
        program_ = children.empty() ? 0 : children.front();
      }
      if (program_ != 0) return true;
    }
    int status = 0;
    if (waitpid(tracer_, &status, WNOHANG) == tracer_) {
      // This waitpid has reaped strace, so the status must be kept for end and the destructor.
      ended_ = status;
      why_ = "strace ended (wait status " + std::to_string(status) + ") before its program was held";
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      why_ = "the program was not held within " + std::to_string(patience.count()) + " s";
      return false;
    }
    std::this_thread::sleep_for(kLookEvery);
  }
}

void HeldProgram::lift() {
  // The guard matters: kill with process id 0 would signal this process's whole group.
  if (program_ > 0) kill(program_, SIGCONT);
}

std::optional<int> HeldProgram::end(std::chrono::seconds patience) {
  if (!ended_) lift();
  return endHeld(patience);
}

std::optional<int> HeldProgram::endHeld(std::chrono::seconds patience) {
  if (ended_) return ended_;
  ended_ = waitWithin(tracer_, patience);
  // Killed or not, it is gone.
  if (!ended_) tracer_ = 0;
  return ended_;
}

}  // namespace testing_support
