#include "test_needs.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child_process.h"

namespace testing_support {

bool underCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

bool straceMayTrace() {
  static const bool may =
      ::access(kStrace, X_OK) == 0 && runChild(kStrace, {"-qq", "-o", "/dev/null", "/bin/true"}, {}).exitCode == 0;
  return may;
}

bool mayUnshareMounts() {
  static const bool may = runChild("/usr/bin/unshare", {"--mount", "true"}, {}).exitCode == 0;
  return may;
}

bool mayUnshareNetwork() {
  static const bool may = runChild("/usr/bin/unshare", {"--net", "--mount", "true"}, {}).exitCode == 0;
  return may;
}

bool mayUnsharePids() {
  static const bool may =
      runChild("/usr/bin/unshare", {"--pid", "--fork", "/bin/sh", "-c", "echo 1 > /proc/sys/kernel/ns_last_pid"}, {})
          .exitCode == 0;
  return may;
}

const passwd* nobodyAccount() { return ::getpwnam("nobody"); }

std::optional<std::string> whyNotBecoming(const passwd& account) {
  // The call that failed in the child (1 setgroups, 2 setgid, 3 setuid) and
  // its errno.
  int failed[2] = {0, 0};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::string("pipe2: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    failed[0] = setgroups(0, nullptr) != 0 ? 1 : setgid(account.pw_gid) != 0 ? 2 : setuid(account.pw_uid) != 0 ? 3 : 0;
    failed[1] = errno;
    _exit(write(report[1], failed, sizeof failed) == static_cast<ssize_t>(sizeof failed) ? 0 : 1);
  }
  const int forkError = errno;
  close(report[1]);
  const bool told = child > 0 && read(report[0], failed, sizeof failed) == static_cast<ssize_t>(sizeof failed);
  close(report[0]);
  if (child < 0) return std::string("fork: ") + std::strerror(forkError);
  waitpid(child, nullptr, 0);
  if (!told) return std::string("the child that tried said nothing");
  const auto [call, error] = failed;
  if (call == 0) return std::nullopt;
  if (call == 1 && error == EPERM && readFile("/proc/self/setgroups").rfind("deny", 0) == 0)
    return std::string("this user namespace denies setgroups (/proc/self/setgroups)");
  if (call != 1 && error == EINVAL)
    return "this user namespace does not map " + std::string(call == 2 ? "gid " : "uid ") +
           std::to_string(call == 2 ? account.pw_gid : account.pw_uid);
  return std::string(call == 1 ? "setgroups" : call == 2 ? "setgid" : "setuid") + ": " + std::strerror(error);
}

}  // namespace testing_support
