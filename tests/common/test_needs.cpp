/*
 * Finds out what the machine allows by trying it, and says why where it refuses. The strace and
 * namespace probes run a short command once and keep the answer for the rest of the process; the
 * account probes try again at each call, in a forked child or on a temporary file, so this process
 * keeps its own ids. The last two functions check the skipping itself: they run this same program
 * in a user namespace and look for the reasons in its output.
 */
#include "test_needs.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "child_process.h"

namespace testing_support {

namespace {

// The reason where a user namespace refuses an id it does not map (EINVAL).
std::string unmapped(const char* kind, unsigned id) {
  // For example "this user namespace does not map uid 65534", which
  // expectSkippedWhereUid65534IsUnmapped looks for, so the two wordings must change together.
  return std::string("this user namespace does not map ") + kind + " " + std::to_string(id);
}

// Why this process cannot give `file` to `account` as its owner and its
// group, or nothing.
std::optional<std::string> whyNotGiving(int file, const Account& account) {
  // The owner, then the group, so that the one refused is named.
  const bool owner = fchown(file, account.uid, static_cast<gid_t>(-1)) == 0;
  // An id of -1 leaves that half unchanged. A refused owner stops the && before the group is
  // tried, so errno belongs to the call that `owner` points to.
  if (owner && fchown(file, static_cast<uid_t>(-1), account.gid) == 0) return std::nullopt;
  const int error = errno;
  const char* refused = owner ? "gid" : "uid";
  const unsigned id = owner ? account.gid : account.uid;
  if (error == EINVAL) return unmapped(refused, id);
  return std::string("chown to ") + refused + " " + std::to_string(id) + ": " + std::strerror(error);
}

}  // namespace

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

bool mayUnshareUsers() {
  static const bool may = runChild("/usr/bin/unshare", {"--user", "--map-root-user", "true"}, {}).exitCode == 0;
  return may;
}

bool mayUnsharePids() {
  // unshare itself stays in the old pid namespace and only its children enter the new one, hence
  // --fork. The write acts on the writer's namespace, and the shell fails where it is refused.
  static const bool may =
      runChild("/usr/bin/unshare", {"--pid", "--fork", "/bin/sh", "-c", "echo 1 > /proc/sys/kernel/ns_last_pid"}, {})
          .exitCode == 0;
  return may;
}

const passwd* nobodyAccount() { return ::getpwnam("nobody"); }

// Giving up root cannot be undone, so a forked child makes the calls and sends two ints back
// through a pipe.
std::optional<std::string> whyNotBecoming(const passwd& account) {
  // The call that failed in the child (1 setgroups, 2 setgid, 3 setuid) and
  // its errno.
  int failed[2] = {0, 0};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::string("pipe2: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    // Groups go first and the user last: once the uid is no longer root's, the other two calls
    // would be refused. The chain stops at the first failure, so its number and errno belong
    // together.
    failed[0] = setgroups(0, nullptr) != 0 ? 1 : setgid(account.pw_gid) != 0 ? 2 : setuid(account.pw_uid) != 0 ? 3 : 0;
    failed[1] = errno;
    // _exit leaves out the exit handlers and the flushing of stdio buffers inherited from the
    // parent, which could print its pending output twice.
    _exit(write(report[1], failed, sizeof failed) == static_cast<ssize_t>(sizeof failed) ? 0 : 1);
  }
  const int forkError = errno;
  // With this end still open here, the read below would wait for ever if the child died without
  // writing.
  close(report[1]);
  const bool told = child > 0 && read(report[0], failed, sizeof failed) == static_cast<ssize_t>(sizeof failed);
  close(report[0]);
  if (child < 0) return std::string("fork: ") + std::strerror(forkError);
  waitpid(child, nullptr, 0);
  if (!told) return std::string("the child that tried said nothing");
  const auto [call, error] = failed;
  if (call == 0) return std::nullopt;
  // EPERM alone could also mean that this process is not root; the file tells the two apart.
  if (call == 1 && error == EPERM && readFile("/proc/self/setgroups").rfind("deny", 0) == 0)
    return std::string("this user namespace denies setgroups (/proc/self/setgroups)");
  if (call != 1 && error == EINVAL)
    return call == 2 ? unmapped("gid", account.pw_gid) : unmapped("uid", account.pw_uid);
  return std::string(call == 1 ? "setgroups" : call == 2 ? "setgid" : "setuid") + ": " + std::strerror(error);
}

std::optional<Account> anotherAccount(std::string* whyNone) {
  std::string name = (std::filesystem::temp_directory_path() / "given-XXXXXX").string();
  const int file = mkstemp(name.data());
  if (file < 0) {
    if (whyNone != nullptr) *whyNone = "mkstemp " + name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // The open descriptor keeps the file usable for fchown until it is closed.
  unlink(name.c_str());
  // Neither root nor this process, whose own files a test would take for
  // another account's and then miss the refusal it expects.
  const uid_t caller = geteuid();
  std::vector<Account> candidates;
  // The ids are copied at once, since getpwent may reuse the storage behind `nobody`. Being first
  // in the list, nobody is preferred to the accounts read below.
  if (const passwd* nobody = nobodyAccount()) candidates.push_back({nobody->pw_uid, nobody->pw_gid});
  setpwent();
  for (const passwd* account; (account = getpwent()) != nullptr;)
    candidates.push_back({account->pw_uid, account->pw_gid});
  endpwent();
  std::optional<Account> chosen;
  std::string firstRefusal;
  for (const Account& candidate : candidates) {
    if (candidate.uid == 0 || candidate.uid == caller) continue;
    const std::optional<std::string> why = whyNotGiving(file, candidate);
    if (!why) {
      chosen = candidate;
      break;
    }
    if (firstRefusal.empty()) firstRefusal = *why;
  }
  close(file);
  if (!chosen && whyNone != nullptr)
    *whyNone = !firstRefusal.empty() ? firstRefusal : "the system has no account but root and this process";
  return chosen;
}

void expectSkippedInUserNamespace(const std::string& first,
                                  const std::vector<std::pair<std::string, std::string>>& skipped) {
  std::string filter;
  for (const auto& [test, reason] : skipped) filter += (filter.empty() ? "" : ":") + test;
  // Resolved here, because in the child's shell the link would name the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const bool ci : {false, true}) {
    SCOPED_TRACE(ci ? "under CI" : "outside CI");
    // The arguments after the script become its $0 and $1, so neither path nor filter is parsed as
    // shell text; exec makes the exit code the test program's own.
    const ChildResult run =
        runChild("/usr/bin/unshare",
                 {"--user", "--map-root-user", "/bin/sh", "-c", first + "exec \"$0\" --gtest_filter=\"$1\"", self,
                  filter},
                 {{"CI", ci ? "true" : "false"}}, ChildErrors::collected);
    // What the run printed, shown without GoogleTest's mark of a skipped
    // test, which CTest would take for this test's.
    std::string shown = run.output + run.errors;
    for (size_t at; (at = shown.find("SKIPPED")) != std::string::npos;) shown.replace(at, 7, "skipped");
    EXPECT_EQ(run.exitCode == 0, !ci) << shown;
    const std::string mark = ci ? "[  FAILED  ] " : std::string("[  SKIP") + "PED ] ";
    for (const auto& [test, reason] : skipped) {
      // Its reason, between its start and its mark.
      const size_t started = run.output.find("[ RUN      ] " + test);
      // The " (" before the elapsed time picks the test's own result line, not a longer name or
      // the closing summary.
      const size_t marked = started == std::string::npos ? started : run.output.find(mark + test + " (", started);
      EXPECT_TRUE(marked != std::string::npos &&
                  run.output.substr(started, marked - started).find(reason) != std::string::npos)
          << test << "\n" << shown;
    }
  }
}

void expectSkippedWhereUid65534IsUnmapped(const std::vector<std::string>& tests) {
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const std::string& test : tests)
    skipped.emplace_back(test, "it cannot here: this user namespace does not map uid 65534");
  for (const char* first : {"", kNoUserNamespacesInside}) {
    SCOPED_TRACE(first);
    expectSkippedInUserNamespace(first, skipped);
  }
}

}  // namespace testing_support
