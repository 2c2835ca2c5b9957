/*
 * Spawns programs with a filtered environment, collects what they print, and offers small helpers
 * for whole files and temporary paths. runChild prepares argument and environment arrays, spawns,
 * drains the child's output to its end, reaps the child and only then reads back its standard
 * error; runOpenssl goes through it. TempDir and ScopedFile own their paths and remove them when
 * destroyed.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace testing_support {

namespace {

// rfind from position 0 can match only at the start, so this is a prefix test: "ORTANE_X=1"
// matches, "MY_ORTANE_X=1" does not.
bool isProviderSetting(const std::string& entry) {
  return entry.rfind("ORTANE_", 0) == 0 || entry.rfind("QX_SSF_", 0) == 0;
}

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // A variable given in `extra` replaces this process's: the first of
    // two entries is the one getenv finds.
    if (!isProviderSetting(text) && extra.count(text.substr(0, text.find('='))) == 0) entries.push_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers borrow the strings' buffers, so `texts` must outlive them and stay unchanged. The
// closing null is how posix_spawn finds the end of the array.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment, ChildErrors errors,
                     const std::string& folder) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = childEnvironment(environment);
  std::vector<char*> argPointers = pointersTo(argv);
  std::vector<char*> envPointers = pointersTo(envp);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they are added, before the program starts.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Standard error goes to a file: no second pipe to read alongside the first.
  std::unique_ptr<TempDir> errorDir;
  std::string errorFile;
  if (errors == ChildErrors::collected) {
    errorDir = std::make_unique<TempDir>();
    errorFile = errorDir->file("stderr");
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end, the read loop below would never see the end of the
  // output.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start " + program);
  }
  ChildResult result;
  char chunk[4096];
  // Reading comes before waitpid: a child that fills the pipe blocks until someone reads, and
  // would never exit.
  for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;) result.output.append(chunk, size_t(got));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (errorDir) result.errors = readFile(errorFile);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload taking an error code reports failure there, so a failed removal does not throw
  // from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened yields an empty string, not an exception; callers cannot tell it
// from an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  const auto failed = [&path](const char* step) {
    return std::runtime_error("cannot " + std::string(step) + " " + path + ": " + std::strerror(errno));
  };
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw failed("create");
  // write may take only part: of 10000 bytes with 4096 taken, the next round offers the remaining
  // 5904. Empty `bytes` skips the loop and leaves an empty file.
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t done = write(fd, bytes.data() + written, bytes.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      // The message is built before close, which may overwrite the errno it reports.
      const std::runtime_error error = failed("write");
      close(fd);
      throw error;
    }
    written += static_cast<size_t>(done);
  }
  // Some file systems report a failed write only at the close.
  if (close(fd) != 0) throw failed("write");
}

ScopedFile::ScopedFile(std::string path, const std::string& bytes) : path_(std::move(path)) {
  // `path` has been moved from by now, so the member is used.
  writeFile(path_, bytes);
}

ScopedFile::~ScopedFile() { std::remove(path_.c_str()); }

std::string readPin(const std::string& path) {
  // Line ends are stripped however many there are: "1234\r\n" gives "1234". Trailing spaces stay.
  std::string pin = readFile(path);
  while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
  return pin;
}

ChildResult runOpenssl(const std::string& config, const std::vector<std::string>& arguments,
                       const std::string& folder) {
  return runChild("/usr/bin/openssl", arguments, {{"OPENSSL_CONF", config}}, ChildErrors::passedOn, folder);
}

}  // namespace testing_support
