#include "test_needs.h"

#include <cstdlib>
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

}  // namespace testing_support
