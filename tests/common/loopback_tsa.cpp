/*
 * Runs a time-stamp server as a child process for the lifetime of an object and tells tests its
 * address and how many requests it counted. The constructor spawns the server and blocks until it
 * announces its port; the destructor terminates and reaps it. A failed pipe or spawn returns early
 * without an exception, leaving the process id and port unset by the constructor.
 */
#include "loopback_tsa.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "child_process.h"

extern char** environ;

namespace testing_support {

namespace {

std::vector<std::string> serverArguments(const TsaOptions& options) {
  return {TSA_SERVER,
          "--cert",       options.certificate,
          "--key",        options.key,
          "--mode",       options.mode,
          "--digest",     options.digest,
          "--count-file", options.countFile,
          "--delay",      std::to_string(options.delaySeconds),
          "--lifetime",   std::to_string(options.lifetimeSeconds),
          "--clock-offset", std::to_string(options.clockOffsetSeconds),
          "--with-certs", options.withCertificates};
}

// The server announces its port as "PORT <n>" on its standard output.
int announcedPort(int readEnd) {
  int port = 0;
  // From here the stream owns the descriptor, and fclose closes both; only when fdopen fails must
  // it be closed by hand.
  FILE* stream = fdopen(readEnd, "r");
  if (stream == nullptr) {
    close(readEnd);
    return 0;
  }
  // Waits for the announcement or the end of the output. "PORT 8080" gives 8080; anything else
  // gives 0.
  if (std::fscanf(stream, "PORT %d", &port) != 1) port = 0;
  std::fclose(stream);
  return port;
}

}  // namespace

LoopbackTsa::LoopbackTsa(const TsaOptions& options) : countFile_(options.countFile) {
  std::vector<std::string> arguments = serverArguments(options);
  std::vector<char*> argv;
  // These pointers borrow from `arguments`, which must stay unchanged until the spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int output[2];
  if (pipe(output) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, TSA_SERVER, &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // With this copy closed, a server that dies before announcing ends the read instead of leaving
  // it waiting.
  close(output[1]);
  if (!started) {
    close(output[0]);
    return;
  }
  pid_ = pid;
  port_ = announcedPort(output[0]);
}

LoopbackTsa::~LoopbackTsa() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string LoopbackTsa::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tsa"; }

int LoopbackTsa::requests() const {
  // The file is opened anew on each call, so the count is current; one that is absent or holds no
  // number gives 0.
  int count = 0;
  std::ifstream(countFile_) >> count;
  return count;
}

void writePlatformConfig(const std::string& path, int tspTimeoutSeconds, const std::string& defaultTsp) {
  // A timeout of 5 with an empty `defaultTsp` writes the single line "tsp_timeout=5".
  writeFile(path, "tsp_timeout=" + std::to_string(tspTimeoutSeconds) + "\n" +
                      (defaultTsp.empty() ? "" : "default_tsp=" + defaultTsp + "\n"));
  // The platform refuses a settings file others can write, whatever the umask.
  if (chmod(path.c_str(), 0600) != 0)
    throw std::runtime_error("cannot make " + path + " private: " + std::strerror(errno));
}

}  // namespace testing_support
