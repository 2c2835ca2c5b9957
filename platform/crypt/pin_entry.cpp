// The PIN-entry program: judged by its name and held as judged, started from
// the file held in a process group of its own, watched until it answers or
// a limit passes, and ended with whatever it left running. Its answer is the
// PIN of a key container.
#include <dirent.h>
#include <fcntl.h>
#include <linux/sched.h>  // clone_args, where the system's headers have it
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_owners.h"
#include "interpreter_line.h"
#include "loader_names.h"
#include "pin_line.h"
#include "process_files.h"
#include "provider.h"

extern char** environ;

namespace mavik {
namespace {

// How long the PIN-entry program has to answer: someone types at it.
constexpr int kPinEntrySeconds = 60;
constexpr int kLongestPinEntrySeconds = 600;

// The first bytes of the judged file `fd`, zero-filled past its end. Empty,
// or why they could not be read.
std::string ReadHead(int fd, ProgramHead& head) {
  head.fill('\0');
  std::string why;
  ReadFileAt(fd, head.data(), head.size(), 0, why);
  return why;
}

// The name a script's interpreter is handed the script by: the script's
// descriptor in the child, in the kernel's process file system.
constexpr int kScriptDescriptor = 3;
constexpr char kScriptName[] = "/proc/self/fd/3";

// Judges a program to run by its name and opens it as judged, for reading
// too: what it would load is read from the very file held, without the
// kernel's /proc, so that a program runs in a root without one. One that
// the caller may run but not read is refused (what it would load cannot be
// told). Non-blocking, so that a FIFO put in its place cannot hold the
// caller.
PathCheck OpenJudgedProgram(const std::string& name, int& fd, Refusal& refusal) {
  return OpenJudgedFile(name, Guard::shared, O_RDONLY | O_NONBLOCK | O_NOCTTY, fd, refusal);
}

// The depth of the folders within a library folder where the loader looks
// for a library as well, for the processor it runs on
// (glibc-hwcaps/x86-64-v3, tls/x86_64/x86_64, …).
constexpr int kLibraryFolderDepth = 3;

// Said of a name that the system looks up only as the program starts.
const char kLookedUpLater[] = ": the system would look for it as the program starts, and what is put there later "
                              "is not judged";

// What the loader takes as $ORIGIN of the file run, held at `fd`: the
// folder of what /proc/self/exe names in the program's process, the name
// the kernel gives that file, as /proc/self/fd/<fd> names it here. Empty,
// with why in `why`, where /proc could name something else there
// (ortane::DescriptorNameFault): the loader would take $ORIGIN from
// whoever made it.
std::string OriginOfHeld(int fd, std::string& why) {
  why = ortane::DescriptorNameFault(fd);
  if (!why.empty()) return std::string();
  const ortane::Descriptor processFiles = ortane::ProcessFiles();
  char target[PATH_MAX];
  const ssize_t size = processFiles.get() < 0 ? -1
                                              : readlinkat(processFiles.get(), ("self/fd/" + std::to_string(fd)).c_str(),
                                                           target, sizeof target);
  if (size <= 0 || size >= static_cast<ssize_t>(sizeof target) || target[0] != '/') {
    why = "/proc/self/fd/" + std::to_string(fd) + " names no file of a folder";
    return std::string();
  }
  const std::string path(target, static_cast<size_t>(size));
  return path.substr(0, std::max<size_t>(path.rfind('/'), 1));
}

// The folder part of the path `path` of a library, as the loader takes
// its $ORIGIN ("." for a name without one, "/" for one in the root).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, std::max<size_t>(slash, 1));
}

// Judges, before anything starts, every name that the kernel and the
// loader follow from the file run, as that file was judged (the layer's
// OpenJudgedFile and JudgePath), since the system looks each up by that
// name only as the program starts: its loader (PT_INTERP); each library
// folder it names (DT_RPATH, DT_RUNPATH), with $ORIGIN as the loader takes
// it, and an empty or relative one from the working folder, as the loader
// takes those; and each library it names by a path. In a library folder,
// the loader looks in folders within it too, for the processor
// (kLibraryFolderDepth): every file, folder and link down to there is
// judged, as no other account must be able to change any of them. Every
// library such a folder holds, and each it names by a path, is read
// through the descriptor judged and judged the same way, with its own
// folder as its $ORIGIN: not only those the program names, as the loader
// looks in the program's DT_RPATH folders for what every library needs,
// those it finds elsewhere too, which are not read here. What the loader
// finds elsewhere (its own folders, its cache, LD_LIBRARY_PATH) is the
// system's or the caller's.
class LoadedFiles {
 public:
  explicit LoadedFiles(Refusal& refusal) : refusal_(refusal) {}

  // The names `names` of the file run, held at `run` and named `name`:
  // false with the refusal set where one is refused.
  bool Judge(int run, const std::string& name, const LoaderNames& names) {
    const std::string& loader = *names.loader;
    if (loader.empty() || loader[0] != '/')
      return Refuse(name, "needs the loader " + loader + ", which is not named by an absolute path");
    int held = -1;
    if (!Judged(OpenJudgedProgram(loader, held, refusal_), loader, " (the loader " + loader + " of " + name + ")"))
      return false;
    close(held);
    std::string origin;
    const bool tokens = std::any_of(names.folders.begin(), names.folders.end(), HasToken) ||
                        std::any_of(names.libraries.begin(), names.libraries.end(), HasToken);
    if (tokens) origin = OriginOfHeld(run, originFault_);
    return JudgeNames(names, name, originFault_.empty() ? &origin : nullptr) && JudgeLibraries();
  }

 private:
  // A library the loader would load, with what names it, for a refusal.
  struct Library {
    std::string path;
    std::string named;  // " (the library … of …)"
  };

  static bool HasToken(const std::string& text) { return text.find('$') != std::string::npos; }

  bool Refuse(const std::string& path, std::string reason) {
    refusal_ = {path, std::move(reason)};
    return false;
  }

  // Whether `path`, which `named` says what of, was judged safe as
  // `check` says; a refusal says what it is of, and a missing one is
  // refused.
  bool Judged(PathCheck check, const std::string& path, const std::string& named) {
    switch (check) {
      case PathCheck::missing:
        return Refuse(path, "is missing" + named + kLookedUpLater);
      case PathCheck::refused:
        refusal_.reason += named;
        return false;
      case PathCheck::safe:
        break;
    }
    return true;
  }

  // `text`, named in `object`, expanded into `expanded`, or refused.
  bool Expand(const std::string& object, const std::string& text, const std::string* origin, std::string& expanded,
              const std::string& named) {
    std::string why;
    if (ExpandTokens(text, origin, expanded, why)) return true;
    if (origin == nullptr) why += ", which the loader reads from /proc/self/exe, and " + originFault_;
    return Refuse(object, why + named);
  }

  // The library folders and libraries that `object`, whose $ORIGIN is
  // `origin`, names: each folder judged, each library queued.
  bool JudgeNames(const LoaderNames& names, const std::string& object, const std::string* origin) {
    for (const std::string& written : names.folders) {
      const std::string named = written.empty() ? " (an empty library folder of " + object +
                                                      ", which the loader takes as the working folder)"
                                                : " (the library folder " + written + " of " + object + ")";
      std::string folder = ".";
      if (!written.empty() && !Expand(object, written, origin, folder, named)) return false;
      if (folders_.insert(folder).second && !JudgeEntry(folder, kLibraryFolderDepth + 1, named)) return false;
    }
    for (const std::string& library : names.libraries) {
      // One named without a '/' is found in a library folder, all of
      // whose libraries are read, or elsewhere (LoadedFiles).
      if (library.find('/') == std::string::npos) continue;
      const std::string named = " (the library " + library + " of " + object + ")";
      std::string path;
      if (!Expand(object, library, origin, path, named)) return false;
      pending_.push_back({path, named});
    }
    return true;
  }

  // Judges `path`, within a library folder (`named` says which): a folder
  // is listed, and what it holds judged, down to `levels` below it; a file
  // is read as a library.
  bool JudgeEntry(const std::string& path, int levels, const std::string& named) {
    struct stat status;
    int held = -1;
    if (!Judged(JudgePath(path, Guard::shared, refusal_, &status, nullptr, Base(), &held), path, named)) return false;
    const ortane::Descriptor folder(held);
    const bool top = levels > kLibraryFolderDepth;
    if (S_ISREG(status.st_mode) && !top) pending_.push_back({path, named});
    if (!S_ISDIR(status.st_mode) || levels == 0 || !listed_.insert({status.st_dev, status.st_ino}).second) return true;
    const int listing = openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) {
      const int error = errno;
      if (listing >= 0) close(listing);
      return Refuse(path, std::string("cannot be listed: ") + std::strerror(error) + named);
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(entries)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(entries);
    const std::string within = path == "/" ? std::string() : path;
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
      return JudgeEntry(within + "/" + name, levels - 1, named);
    });
  }

  // Each library queued, opened as judged and read through that
  // descriptor, and what it names judged in turn: each file once.
  bool JudgeLibraries() {
    while (!pending_.empty()) {
      const Library library = std::move(pending_.front());
      pending_.pop_front();
      int fd = -1;
      struct stat status;
      const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
      if (!Judged(OpenJudgedFile(library.path, Guard::shared, flags, fd, refusal_, &status), library.path,
                  library.named))
        return false;
      const ortane::Descriptor file(fd);
      if (!read_.insert({status.st_dev, status.st_ino}).second) continue;
      LoaderNames names;
      const std::string why = ReadLoaderNames(file.get(), names);
      if (!why.empty())
        return Refuse(library.path, "cannot be read to tell what the loader would load for it: " + why + library.named);
      // The loader passes over a file that is no library of this
      // machine's kind, or fails on it: nothing of it runs.
      if (names.format != ProgramFormat::elf) continue;
      const std::string origin = FolderOf(library.path);
      if (!JudgeNames(names, library.path, &origin)) return false;
    }
    return true;
  }

  Refusal& refusal_;
  std::string originFault_;  // why $ORIGIN of the file run cannot be told; empty where it can
  std::set<std::string> folders_;  // the library folders judged, expanded
  std::set<std::pair<dev_t, ino_t>> listed_;  // the folders listed
  std::set<std::pair<dev_t, ino_t>> read_;    // the libraries read
  std::deque<Library> pending_;
};

// The PIN-entry program: as named (empty: none is set), and the file that
// was judged, held open for running so that nothing put at its name
// afterwards is run instead. A program that is missing when it is judged
// has no file and is never looked for again. A script's interpreter is
// judged and held the same way, since the system would look it up by its
// name, judged by nobody, and a relative name from the working folder.
class PinEntryProgram {
 public:
  PinEntryProgram() = default;
  ~PinEntryProgram() {
    if (file_ >= 0) close(file_);
    if (interpreter_ >= 0) close(interpreter_);
  }
  PinEntryProgram(const PinEntryProgram&) = delete;
  PinEntryProgram& operator=(const PinEntryProgram&) = delete;

  // False (last error set, traced) when the settings file, the program or
  // its interpreter is refused: whoever could change it would be handed
  // the PIN, and run as the caller.
  bool Find() {
    const char* fromEnvironment = secure_getenv("MAVIK_PIN_ENTRY");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
      name_ = fromEnvironment;
    } else if (!ConfigValue("pin_entry_program", name_)) {
      return false;
    }
    if (name_.empty()) return true;
    Refusal refusal;
    switch (OpenJudgedProgram(name_, file_, refusal)) {
      case PathCheck::missing:
        return true;
      case PathCheck::safe:
        if (FindInterpreter(refusal) && JudgeWhatItLoads(refusal)) return true;
        break;
      case PathCheck::refused:
        break;
    }
    MAVIK_TRACE_REFUSAL("PIN-entry program", refusal);
    return Fail(static_cast<DWORD>(E_ACCESSDENIED));
  }

  const std::string& name() const { return name_; }
  // The judged file, or -1 when it was missing.
  int file() const { return file_; }
  // The interpreter line of a script.
  const std::optional<InterpreterLine>& script() const { return script_; }
  // A script's judged interpreter, or -1 when it was missing.
  int interpreter() const { return interpreter_; }

 private:
  // False with `refusal` set when the program is a script whose
  // interpreter is refused: one not named by an absolute path, one the
  // program itself would be refused as, or a script of its own (the
  // interpreter is run from its descriptor, which closes as it runs, so
  // the system would not run it anyway); or a script that its interpreter
  // could not be handed by a name that only the caller and root can turn
  // elsewhere (JudgeScriptName). A program whose first line cannot be
  // read is refused after (JudgeWhatItLoads), which cannot read it either.
  bool FindInterpreter(Refusal& refusal) {
    ProgramHead head;
    if (!ReadHead(file_, head).empty()) return true;
    script_ = SplitInterpreterLine(head);
    if (!script_) return true;
    const std::string& interpreter = script_->interpreter;
    if (interpreter.empty() || interpreter[0] != '/') {
      refusal = {name_, "names an interpreter that is not an absolute path: " + interpreter};
      return false;
    }
    const std::string of = " (the interpreter " + interpreter + " of " + name_ + ")";
    switch (OpenJudgedProgram(interpreter, interpreter_, refusal)) {
      case PathCheck::missing:
        return true;
      case PathCheck::refused:
        refusal.reason += of;
        return false;
      case PathCheck::safe:
        break;
    }
    if (ReadHead(interpreter_, head).empty() && head[0] == '#' && head[1] == '!') {
      refusal = {interpreter, "is a script, which cannot be the interpreter of another (" + name_ + ")"};
      return false;
    }
    return JudgeScriptName(refusal);
  }

  // The interpreter opens the script by the name it is handed,
  // /proc/self/fd/3, later, in the child, by a lookup from the child's
  // root: that name is judged here, from the host's own descriptor of the
  // script, as the file-owner layer judges it (ortane::DescriptorNameFault):
  // /proc the root of the kernel's process file system, in a root folder
  // that no account but the caller and root may change, and the name
  // leading to that very file. Past that, only a mount could turn the name
  // elsewhere before the interpreter opens it, and no other account can
  // mount in the caller's mount namespace; in the child, /proc/self/fd/3
  // is the child's descriptor 3, which is that file. Where it is not so (a
  // root of another account's, or of one the user namespace does not
  // map), the script is refused: its interpreter could be handed another
  // file. No name through /dev is ever handed.
  bool JudgeScriptName(Refusal& refusal) const {
    const std::string why = ortane::DescriptorNameFault(file_);
    if (why.empty()) return true;
    refusal = {name_, std::string("is a script, which its interpreter would read as ") + kScriptName + ", and " +
                          why +
                          "; a script is run only where /proc is the kernel's process file system, in a root folder "
                          "that no account but the caller and root can change"};
    return false;
  }

  // The system finds what the file it runs needs to start, a loader and,
  // through it, libraries, by their names as it starts the program, after
  // every judgement here: whoever could change what a name leads to could
  // put its own loader or library there, which would run as the caller and
  // be handed the PIN. The names of the file run (a script's interpreter)
  // are read from the file judged, as a script's first line is, and it is
  // run only where they can be told, so that:
  // - one that needs nothing but itself (a static program) runs;
  // - else the root folder is one that no account but the caller and root
  //   can change (ortane::RootFolderFault), as the names the system's own
  //   loader and libraries are found by (/lib64, /lib) start there;
  // - and each name that the program itself gives the kernel and the
  //   loader is judged as the program is (LoadedFiles). A file of a format
  //   the system hands to a program registered for it is the system's
  //   matter; an ELF file of another kind, whose loader cannot be told
  //   here, is refused.
  bool JudgeWhatItLoads(Refusal& refusal) const {
    const int run = script_ ? interpreter_ : file_;
    if (run < 0) return true;
    const std::string& runName = script_ ? script_->interpreter : name_;
    const std::string of = script_ ? " (the interpreter of " + name_ + ")" : "";
    LoaderNames names;
    const std::string unread = ReadLoaderNames(run, names);
    const bool elf = names.format == ProgramFormat::elf;
    if (elf && !names.loader) return true;
    if (const std::string why = ortane::RootFolderFault(); !why.empty()) {
      std::string needs = "is not an ELF program of this machine's, which the system hands to a program it finds";
      if (elf) {
        needs = "needs the loader " + *names.loader;
      } else if (!unread.empty()) {
        needs = "cannot be read to tell whether it needs a loader: " + unread;
      }
      refusal = {runName, needs + of + ", and " + why +
                              "; the system finds a program's loader and libraries by their names in the root folder, "
                              "so a program that needs them is run only where no account but the caller and root can "
                              "change it"};
      return false;
    }
    if (!unread.empty()) {
      refusal = {runName, "cannot be read to tell what the system would load for it: " + unread + of};
      return false;
    }
    if (names.format == ProgramFormat::other) return true;
    if (!elf) {
      refusal = {runName, "is an ELF file that the system does not run as a program of this machine's kind as it is, "
                          "so what it would load for it cannot be told" + of};
      return false;
    }
    return LoadedFiles(refusal).Judge(run, runName, names);
  }

  std::string name_;
  int file_ = -1;
  std::optional<InterpreterLine> script_;
  int interpreter_ = -1;
};

using Clock = std::chrono::steady_clock;

// The step at which the child could not run the program.
enum class Step : int {
  none,
  setUp,        // its descriptors and group
  program,      // the system refused the judged file (Permission denied, say)
  interpreter,  // the same for a script's interpreter
  refused,      // the system refused execveat itself, whatever it was to run
};

// What the child leaves where it could not run the program: the step and
// its errno (0: the program ran, or the child has not said).
struct ChildFailure {
  int error;
  int step;  // a Step
};

// The PIN-entry program as started: its pid, a pidfd of it where the system
// gives one (-1 elsewhere), the read end of its output, and the memory its
// child shares with the host, where the child leaves the step and errno of
// a start that failed. It is reaped by EndPinEntry, not here.
struct StartedProgram {
  StartedProgram() = default;
  ~StartedProgram() {
    if (pidfd >= 0) close(pidfd);
    if (output >= 0) close(output);
    if (failure != nullptr) munmap(const_cast<ChildFailure*>(failure), sizeof *failure);
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid = -1;
  int pidfd = -1;
  int output = -1;
  volatile ChildFailure* failure = nullptr;
};

enum class Exit { exited, running, stopped, unknown };

// What became of the PIN-entry program so far.
struct ProgramState {
  Exit exit = Exit::running;
  int stopSignal = 0;  // Exit::stopped: the signal that stopped it
  int error = 0;       // Exit::unknown: the errno of waitid
};

// waitid's P_PIDFD, which C libraries older than it do not name.
constexpr idtype_t kByPidfd = static_cast<idtype_t>(3);

// Looks at the program without reaping it: until it is reaped here, its
// pid, and with it its process group, cannot be taken by another process.
// It is looked at through its pidfd where it has one, which names it alone
// whoever reaped it. A stop is reported whatever the host does with
// SIGCHLD, since the system reaps only programs that have ended;
// Exit::unknown (ECHILD) is a program that has ended and been reaped by
// the system (the host ignores SIGCHLD) or by the host itself.
ProgramState LookAt(const StartedProgram& program) {
  constexpr int kLook = WEXITED | WSTOPPED | WNOHANG | WNOWAIT;
  bool byPidfd = program.pidfd >= 0;
  for (;;) {
    siginfo_t info{};
    const int looked = byPidfd ? waitid(kByPidfd, static_cast<id_t>(program.pidfd), &info, kLook)
                               : waitid(P_PID, static_cast<id_t>(program.pid), &info, kLook);
    if (looked == 0) {
      if (info.si_pid != program.pid) return {};
      if (info.si_code == CLD_STOPPED) return {Exit::stopped, info.si_status, 0};
      if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
        return {Exit::exited, 0, 0};
      return {};
    }
    if (errno == EINTR) continue;
    // A system that gives pidfds but cannot wait on one (5.3): its pid
    // names it as well while it is not reaped.
    if (errno == EINVAL && byPidfd) {
      byPidfd = false;
      continue;
    }
    return {Exit::unknown, 0, errno};
  }
}

// Whether the child has left the host's process group for one of its own.
// One stopped before (SIGSTOP to the host's group as it starts) goes on
// with the host's job, at the same SIGCONT; one stopped in its own group,
// the program or the child about to run it, is continued by nobody.
bool InGroupOfItsOwn(pid_t child) {
  const pid_t group = getpgid(child);
  return group < 0 || group == child;
}

// Looks at the program until the deadline passes, or it ends, or it is
// stopped in its own group, or, with `forOutput`, until its output can be
// read. A program in a process group of its own is stopped (SIGTTIN,
// SIGTTOU) when it turns to the terminal, and then answers nobody. Nothing
// wakes a wait when a child stops (SIGCHLD is the host's), so it is looked
// at between short waits; its end wakes the wait where it has a pidfd.
//
// Its group is read before its state: the child leaves the host's group
// once and never joins it again, so a stop seen after the child was found
// in its own group is a stop there. Read after, the group could be the one
// the child went to once the job's SIGCONT lifted a stop in the host's.
ProgramState Watch(const StartedProgram& program, bool forOutput, Clock::time_point deadline) {
  for (auto nap = std::chrono::milliseconds(1);; nap = std::min(nap * 2, std::chrono::milliseconds(20))) {
    const bool inGroupOfItsOwn = InGroupOfItsOwn(program.pid);
    const ProgramState state = LookAt(program);
    if (state.exit == Exit::exited || state.exit == Exit::unknown) return state;
    if (state.exit == Exit::stopped && inGroupOfItsOwn) return state;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return state;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(nap, deadline - now));
    pollfd watched[] = {{program.pidfd, POLLIN, 0}, {forOutput ? program.output : -1, POLLIN, 0}};
    const int ready = poll(watched, 2, static_cast<int>(wait.count()));
    // The read that follows tells what the output has. A stop seen above
    // was in the host's group, where the program never is: once its output
    // comes, the job's SIGCONT has lifted it, and the next look tells.
    if (watched[1].revents != 0 || (ready < 0 && errno != EINTR)) return {};
  }
}

// What the child of StartPinEntry is given, all made before it is: the
// child calls nothing but the system, since another thread of the host may
// have held a lock of the C library (the allocator's, say) as it was made.
struct Launch {
  int program;                   // the judged file
  int interpreter;               // a script's judged interpreter; else -1
  int output;                    // the write end of the answer's pipe
  char* const* argv;             // the program's
  char* const* interpreterArgv;  // a script's interpreter's
  sigset_t mask;                 // the host's signal mask, which the program gets
  long mostDescriptors;          // for closing them where close_range is missing
  volatile ChildFailure* failure;  // the step and errno of a start that failed go here
  const char* unreadable;        // memory no call may read, for ExecveatRefused
};

// `failure` is memory the child shares with the host, which reads it once
// it has seen the child end, after this.
[[noreturn]] void AbandonPinEntry(const Launch& launch, Step step) {
  const int error = errno;
  launch.failure->step = static_cast<int>(step);
  launch.failure->error = error;
  _exit(127);
}

// Runs the file held at `fd` by the kernel's own call for that, execveat
// with AT_EMPTY_PATH, made directly: never by a path. The C library's
// fexecve, where that call is answered with ENOSYS (a kernel before 3.19,
// or a filter), runs /proc/self/fd/<fd> by its path instead, which is
// whatever is at /proc. Returns only where the call failed, with errno.
void RunHeld(int fd, char* const* argv) { syscall(SYS_execveat, fd, "", argv, environ, AT_EMPTY_PATH); }

// Whether execveat, which failed as it was to run the file held at `fd`
// with `argv`, was refused as a call rather than for that file: the same
// call is made again with nothing changed but its path, empty for
// AT_EMPTY_PATH, now `unreadable`, a pointer the kernel cannot read. A
// filter cannot read a path either, so it sees the same call and answers
// as it did; where the call is allowed, the kernel fails it with EFAULT as
// it copies the path, before it looks at any file, and runs nothing. A
// kernel without execveat answers ENOSYS to both. errno is kept.
bool ExecveatRefused(int fd, char* const* argv, const char* unreadable) {
  const int error = errno;
  // One that returns without failing ran nothing either: a filter answered.
  const bool refused = syscall(SYS_execveat, fd, unreadable, argv, environ, AT_EMPTY_PATH) >= 0 || errno != EFAULT;
  errno = error;
  return refused;
}

// Descriptors 4 and above but `kept` (-1: none): none the host left open
// without close-on-exec (a key file) may reach the program.
void CloseHostDescriptors(int kept, long most) {
#ifdef SYS_close_range
  const unsigned above = kept < 0 ? 4u : static_cast<unsigned>(kept) + 1;
  const bool below = kept <= 4 || syscall(SYS_close_range, 4u, static_cast<unsigned>(kept - 1), 0u) == 0;
  if (below && syscall(SYS_close_range, above, ~0u, 0u) == 0) return;
#endif
  for (int fd = 4; fd < most; ++fd)
    if (fd != kept) close(fd);
}

// A stop signal sent to the host's process group (Ctrl-Z) before the child
// left it is pending in the child, where every signal is blocked: once the
// host's mask is restored it would stop the child in its own group, where
// continuing the host's job (fg) no longer reaches it, and the PIN entry
// would fail as stopped for a stop meant for the whole job. Setting the
// action of a pending signal to SIG_IGN discards it; a stop signal the
// host ignores stays ignored. SIGSTOP cannot be discarded (see Watch).
void DiscardStopSignals() {
  for (const int number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    struct sigaction action;
    if (sigaction(number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    struct sigaction discard {};
    discard.sa_handler = SIG_IGN;
    sigaction(number, &discard, nullptr);
    sigaction(number, &action, nullptr);
  }
}

// The child: the program's process group of its own, standard output the
// pipe, descriptor 3 the judged file, no other descriptor of the host and
// none of its signal handlers; then the judged file is run, from
// descriptor 3, which closes as it runs (RunHeld). The system refuses to
// run a script from there (ENOENT: its interpreter could not read it)
// before it looks for an interpreter, but after it has checked that the
// caller may run the script: then a script's judged interpreter is run
// instead, from its descriptor, with descriptor 3 left open for it. An
// interpreter that is a script after all, run from a descriptor that
// closes too, is refused alike. Where the system refuses execveat itself,
// nothing is run, and the child says so.
[[noreturn]] void BecomePinEntry(const Launch& launch) {
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action;
    if (sigaction(number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL)
      continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(number, &fallback, nullptr);
  }
  const bool script = launch.interpreter >= 0;
  // Each is moved above 3 first, where the moves below cannot meet it.
  const int program = fcntl(launch.program, F_DUPFD_CLOEXEC, 4);
  const int output = fcntl(launch.output, F_DUPFD_CLOEXEC, 4);
  const int interpreter = script ? fcntl(launch.interpreter, F_DUPFD_CLOEXEC, 4) : -1;
  if (program < 0 || output < 0 || (script && interpreter < 0) || dup2(output, STDOUT_FILENO) < 0 ||
      dup3(program, kScriptDescriptor, O_CLOEXEC) < 0 || setpgid(0, 0) != 0)
    AbandonPinEntry(launch, Step::setUp);
  DiscardStopSignals();
  CloseHostDescriptors(interpreter, launch.mostDescriptors);
  pthread_sigmask(SIG_SETMASK, &launch.mask, nullptr);
  RunHeld(kScriptDescriptor, launch.argv);
  if (ExecveatRefused(kScriptDescriptor, launch.argv, launch.unreadable)) AbandonPinEntry(launch, Step::refused);
  if (errno == ENOENT && script) {
    if (fcntl(kScriptDescriptor, F_SETFD, 0) != 0) AbandonPinEntry(launch, Step::setUp);
    RunHeld(interpreter, launch.interpreterArgv);
    AbandonPinEntry(launch, ExecveatRefused(interpreter, launch.interpreterArgv, launch.unreadable)
                                ? Step::refused
                                : Step::interpreter);
  }
  AbandonPinEntry(launch, Step::program);
}

// Makes the child, a copy of the host that the host does not wait for: a
// host that waited until its child ran the program (vfork, posix_spawn)
// would be held for as long as the child was stopped, and a child stopped
// in its own group is continued by nobody. The system call is made
// directly, so that none of the host's fork handlers runs, in the host or
// in the child: they are for a process that goes on as the host, and may
// take a lock that the asking thread holds. It gives a pidfd of the child
// in `pidfd`; where the system has no clone3 (before 5.3) or a filter of
// the host's refuses it, the child is made without one (-1). The child's
// pid, or -1 with errno.
pid_t StartChild(const Launch& launch, int& pidfd) {
  pidfd = -1;
  long child = -1;
  errno = ENOSYS;
#if defined(SYS_clone3) && defined(CLONE_ARGS_SIZE_VER0)
  clone_args arguments{};
  arguments.flags = CLONE_PIDFD;
  arguments.pidfd = reinterpret_cast<uintptr_t>(&pidfd);
  arguments.exit_signal = SIGCHLD;
  child = syscall(SYS_clone3, &arguments, sizeof arguments);
#endif
  if (child < 0 && (errno == ENOSYS || errno == EPERM)) {
    pidfd = -1;
#ifdef SYS_fork
    child = syscall(SYS_fork);
#else
    child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);  // its flags come first wherever there is no fork call
#endif
  }
  if (child == 0) BecomePinEntry(launch);
  return static_cast<pid_t>(child);
}

// Starts the judged program without a shell, in a process group of its
// own, with the host's standard input and error, its standard output the
// write end of a pipe, and no other descriptor but, for a script, its own
// file: true with `started` filled in, or false with the reason in
// `fault`. Nothing is looked up by name. A script's interpreter gets the
// arguments the system would give it: its name, the line's argument, if
// any, the script as /proc/self/fd/3 (JudgeScriptName), then the prompt. The host goes on at once:
// whether the child ran the program is told once it has ended
// (StartFailure).
bool StartPinEntry(const PinEntryProgram& program, const std::string& prompt, StartedProgram& started,
                   std::string& fault) {
  const std::optional<InterpreterLine>& script = program.script();
  if (program.file() < 0 || (script && program.interpreter() < 0)) {
    fault = std::strerror(ENOENT);
    if (script) fault = "its interpreter " + Printable(script->interpreter) + ": " + fault;
    return false;
  }
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) {
    fault = std::strerror(errno);
    return false;
  }
  started.output = answer[0];
  // The only memory the child shares with the host, the rest being a
  // copy. A child that another thread of the host forks meanwhile shares
  // it too but never writes it: unlike the end of a pipe, it keeps nobody
  // waiting.
  void* shared = mmap(nullptr, sizeof *started.failure, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    fault = std::strerror(errno);
    close(answer[1]);
    return false;
  }
  started.failure = static_cast<volatile ChildFailure*>(shared);
  std::string nameCopy = program.name();
  std::string promptCopy = prompt;
  char* argv[] = {&nameCopy[0], &promptCopy[0], nullptr};
  std::vector<std::string> interpreterArguments;
  if (script) {
    interpreterArguments.push_back(script->interpreter);
    if (script->argument) interpreterArguments.push_back(*script->argument);
    interpreterArguments.push_back(kScriptName);
    interpreterArguments.push_back(prompt);
  }
  std::vector<char*> interpreterArgv;
  for (std::string& argument : interpreterArguments) interpreterArgv.push_back(&argument[0]);
  interpreterArgv.push_back(nullptr);
  // A page no call may read: the child's copy of it outlives the host's.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* unreadable = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (unreadable == MAP_FAILED) {
    fault = std::strerror(errno);
    close(answer[1]);
    return false;
  }
  Launch launch{program.file(), program.interpreter(), answer[1], argv, interpreterArgv.data(), {},
                sysconf(_SC_OPEN_MAX), started.failure, static_cast<const char*>(unreadable)};
  // No signal is handled in the child before it has the default handlers.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &launch.mask);
  started.pid = StartChild(launch, started.pidfd);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &launch.mask, nullptr);
  munmap(unreadable, page);
  close(answer[1]);
  if (started.pid < 0) {
    fault = std::strerror(error);
    return false;
  }
  return true;
}

// What the child of a start that failed left, once the program's state
// says that the child has ended, which comes after the child left it; no
// error for a program that ran, or a child not known to have ended.
ChildFailure StartFailure(const StartedProgram& started, const ProgramState& state) {
  if (state.exit != Exit::exited && state.exit != Exit::unknown) return {0, 0};
  return {started.failure->error, started.failure->step};
}

// The name of an errno with which a filter refuses a call, or its words.
std::string ErrorName(int error) {
  switch (error) {
    case ENOSYS:
      return "ENOSYS";
    case EPERM:
      return "EPERM";
    case EACCES:
      return "EACCES";
    case ENOENT:
      return "ENOENT";
    case EINVAL:
      return "EINVAL";
    case ENOEXEC:
      return "ENOEXEC";
    default:
      return std::strerror(error);
  }
}

// Why the child could not run the program, from what it left.
std::string StartFault(const PinEntryProgram& program, const ChildFailure& failure) {
  const int error = failure.error;
  if (failure.step == static_cast<int>(Step::refused)) {
    // Told as a refused clone3 is (platform/README.md): where the kernel
    // has none, or a filter refuses it, and what to do.
    return std::string("the system refused execveat (") + ErrorName(error) +
           "), the one call by which the platform runs the file it judged: " +
           (error == ENOSYS ? "the kernel has no execveat (before 3.19), or a filter refuses it"
                            : "a filter refuses it") +
           " (as some container runtimes do); let the filter allow execveat, or run the host where it is allowed";
  }
  const std::string fault = std::strerror(error);
  if (failure.step == static_cast<int>(Step::interpreter) && program.script())
    return "its interpreter " + Printable(program.script()->interpreter) + ": " + fault;
  return fault;
}

// Ends the program's process group, with whatever the program left running
// there, and reaps the program; its wait status.
//
// The group's id is the program's pid. While the program is not reaped
// (running, stopped, or ended and waiting for us), that id is nobody
// else's, so the group is ended first and the program reaped after. When
// the system (a host that ignores SIGCHLD) or the host has reaped it
// already, the group is still ended: its id stays reserved for as long as
// any process in it lives, and those are what is left to end. Only when
// none is left could the id have been handed out again, which takes the
// system going round all of pid_max in the few milliseconds between the
// program's end and the look that saw it. A pidfd would not narrow this:
// it names the program, not its group, and waitid without reaping already
// tells whether the program is still there.
int EndPinEntry(pid_t child, Exit exit) {
  int status = 0;
  kill(-child, SIGKILL);
  if (exit == Exit::unknown) return status;
  if (exit != Exit::exited) kill(child, SIGKILL);  // in case it left its group, or has not joined its own yet
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs the PIN-entry program: the first line of its standard output is the
// answer, given within `seconds`, with an exit status of 0. False (traced)
// when it gave no PIN.
bool RunPinEntry(const PinEntryProgram& program, const std::string& prompt, int seconds, SecretBytes& answer) {
  const std::string shown = "PIN-entry program " + Printable(program.name());
  const std::string limit = " within " + std::to_string(seconds) + " s (pin_entry_timeout) and was ended";
  std::string fault;
  StartedProgram started;
  if (!StartPinEntry(program, prompt, started, fault)) {
    MAVIK_TRACE("#error#: %s cannot be run: %s", shown.c_str(), fault.c_str());
    return false;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  pinline::PinLine line;
  pinline::Reading reading;
  bool lineRead = false;
  // A program stopped before it begins its line is not waited for, nor is
  // the child that could not run it; one stopped part way through it is
  // ended at the limit.
  ProgramState state = Watch(started, true, deadline);
  if (state.exit != Exit::stopped && StartFailure(started, state).error == 0) {
    reading = pinline::ReadPinLine(started.output, line, deadline);
    // An output that ends before any byte is the empty PIN, as an empty line is.
    lineRead = reading.fault == pinline::Fault::none || reading.fault == pinline::Fault::noInput;
    // Nothing after the first line is read, so a child left holding the
    // pipe holds nobody; the pipe stays open until the program is done, so
    // that what it writes after the line does not end it with SIGPIPE. A
    // program whose answer is unusable is not waited for.
    state = Watch(started, false, lineRead ? deadline : Clock::now());
  }
  const int status = EndPinEntry(started.pid, state.exit);
  if (const ChildFailure failure = StartFailure(started, state); failure.error != 0) {
    fault = shown + " cannot be run: " + StartFault(program, failure);
  } else if (state.exit == Exit::stopped) {
    const int number = state.stopSignal;
    fault = shown + " was stopped by signal " + std::to_string(number) + " (" + strsignal(number) + ") and was ended";
    if (number == SIGTTIN || number == SIGTTOU)
      fault += ": it turned to the terminal, which it cannot use from a process group of its own";
  } else if (reading.fault == pinline::Fault::timedOut) {
    fault = shown + " gave no PIN" + limit;
  } else if (!lineRead) {
    fault = pinline::Describe(reading, "the output of " + shown);
  } else if (state.exit == Exit::running) {
    fault = shown + " did not exit" + limit;
  } else if (state.exit == Exit::unknown) {
    fault = shown + ": its exit status cannot be had: " + std::strerror(state.error);
  } else if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    fault = shown + " was ended by signal " + std::to_string(number) + " (" + strsignal(number) + ")";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fault = shown + " exited with status " + std::to_string(WEXITSTATUS(status));
  } else {
    answer.Assign(line.data(), line.size());
    return true;
  }
  MAVIK_TRACE("#error#: %s", fault.c_str());
  return false;
}

}  // namespace

bool AskPin(const ContainerRef& container, SecretBytes& pin) {
  PinEntryProgram program;
  if (!program.Find()) return false;
  if (program.name().empty()) {
    const std::string root = LocationRoot(Location::user);
    MAVIK_TRACE("#error#: no PIN-entry program is set (MAVIK_PIN_ENTRY, or pin_entry_program in %s), so the PIN "
                "for key container %s cannot be asked for",
                root.empty() ? "the settings file" : Printable(root + "/config").c_str(),
                Printable(container.name).c_str());
    return Fail(SCARD_W_CANCELLED_BY_USER);
  }
  int seconds = 0;
  if (!ConfigSeconds("pin_entry_timeout", 1, kLongestPinEntrySeconds, kPinEntrySeconds, seconds)) return false;
  if (!RunPinEntry(program, "PIN for key container " + container.name + ":", seconds, pin))
    return Fail(SCARD_W_CANCELLED_BY_USER);
  return true;
}

}  // namespace mavik
