// What a test needs of the machine it runs on beyond the build: root, the
// account nobody and root's leave to become it, another account to give a
// file to, strace allowed to trace, a mount, network, pid or user
// namespace. A test that lacks it is skipped here with its reason, but fails
// under CI (CI=true, which .ci/run exports), where the machine has it and
// the test must run.
#ifndef VELMORA_TESTS_TEST_NEEDS_H
#define VELMORA_TESTS_TEST_NEEDS_H

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// strace, where the tests that hold or fail a system call find it.
inline constexpr char kStrace[] = "/usr/bin/strace";

// Whether the tests run under CI (CI=true).
bool underCi();
// Whether strace is there and may trace a child of this process.
bool straceMayTrace();
// Whether this process may make a mount namespace of its own.
bool mayUnshareMounts();
// Whether it may make a network namespace with a mount namespace of its own.
bool mayUnshareNetwork();
// Whether it may make a user namespace as root's unshare -r does.
bool mayUnshareUsers();
// Whether it may make a pid namespace and choose the pids given there
// (/proc/sys/kernel/ns_last_pid).
bool mayUnsharePids();
// The account nobody, or null where the system has none.
const passwd* nobodyAccount();
// Why this process cannot become `account` (no other group, the account's
// group, then its user, as a test's child of another account starts), or
// nothing: a user namespace that denies setgroups, or that does not map the
// account's ids.
std::optional<std::string> whyNotBecoming(const passwd& account);

// An account: its uid and the gid of its group.
struct Account {
  uid_t uid;
  gid_t gid;
};
// The account whose files a test makes to be another account's: neither
// root nor this process (its effective uid, whom the platform takes for the
// caller), and one this process may give a file to as its owner and group
// (chown). nobody, or where nobody is this process or may not be given
// files, the first other such account of the passwd database. Where there
// is none, nothing, and `whyNone` (when given) says why: why nobody (else
// the first account tried) may not be given a file, as where this process
// is not root or a user namespace does not map its id, or that the system
// has no account but root and this process.
std::optional<Account> anotherAccount(std::string* whyNone = nullptr);

// Runs this program's tests `skipped` (each with the reason it skips for) as
// the root of root's unshare -r, after the shell command `first` (which ends
// in "&& " where it is not empty), outside CI and under it: outside, each
// skips, giving its reason; under CI, each fails instead.
void expectSkippedInUserNamespace(const std::string& first,
                                  const std::vector<std::pair<std::string, std::string>>& skipped);
// A `first` after which no user namespace can be made in that one: its own
// user.max_user_namespaces, which binds it alone.
inline constexpr char kNoUserNamespacesInside[] = "echo 0 > /proc/sys/user/max_user_namespaces && ";
// expectSkippedInUserNamespace of `tests`, which give a file to another
// account (NEED_TO_GIVE_FILES_TO_ANOTHER_ACCOUNT), each skipping because
// that namespace maps no account but root, nobody's uid 65534 first: after
// no command, and after kNoUserNamespacesInside.
void expectSkippedWhereUid65534IsUnmapped(const std::vector<std::string>& tests);

}  // namespace testing_support

// Skips the test with `why`, or fails it under CI. `why` may be a stream of
// values ("needs " << what).
#define SKIP_OUTSIDE_CI(why)                             \
  do {                                                   \
    if (::testing_support::underCi()) FAIL() << why;     \
    GTEST_SKIP() << why;                                 \
  } while (false)

#define NEED_ROOT(purpose)                                                \
  do {                                                                    \
    if (::geteuid() != 0) SKIP_OUTSIDE_CI("needs root " << (purpose));    \
  } while (false)

// Root that may start a process as `account`.
#define NEED_TO_BECOME(account, purpose)                                                            \
  do {                                                                                              \
    if (const std::optional<std::string> why = ::testing_support::whyNotBecoming(account))          \
      SKIP_OUTSIDE_CI("needs root able to become " << (account).pw_name << " " << (purpose)         \
                                                   << "; it cannot here: " << *why);                \
  } while (false)

// Root that may become nobody: to root, which is never nobody, another
// account, and the one a user namespace shows for the ids it does not map.
#define NEED_ROOT_AND_NOBODY(purpose)                                               \
  do {                                                                              \
    if (::geteuid() != 0 || ::testing_support::nobodyAccount() == nullptr)          \
      SKIP_OUTSIDE_CI("needs root and the account nobody " << (purpose));           \
    NEED_TO_BECOME(*::testing_support::nobodyAccount(), purpose);                   \
  } while (false)

// Root that may give a file to another account (anotherAccount).
#define NEED_TO_GIVE_FILES_TO_ANOTHER_ACCOUNT(purpose)                                              \
  do {                                                                                              \
    NEED_ROOT(purpose);                                                                             \
    std::string whyNoOtherAccount;                                                                  \
    if (!::testing_support::anotherAccount(&whyNoOtherAccount))                                     \
      SKIP_OUTSIDE_CI("needs root able to give a file to another account " << (purpose)             \
                                                                          << "; it cannot here: "   \
                                                                          << whyNoOtherAccount);    \
  } while (false)

#define NEED_STRACE(purpose)                                                           \
  do {                                                                                 \
    if (!::testing_support::straceMayTrace())                                          \
      SKIP_OUTSIDE_CI("needs strace, allowed to trace, " << (purpose));                \
  } while (false)

#define NEED_MOUNT_NAMESPACE(purpose)                                                  \
  do {                                                                                 \
    if (!::testing_support::mayUnshareMounts())                                        \
      SKIP_OUTSIDE_CI("needs a mount namespace of its own (unshare --mount) " << (purpose)); \
  } while (false)

#define NEED_NETWORK_NAMESPACE(purpose)                                                          \
  do {                                                                                           \
    if (!::testing_support::mayUnshareNetwork())                                                 \
      SKIP_OUTSIDE_CI("needs a network namespace of its own (unshare --net --mount) " << (purpose)); \
  } while (false)

#define NEED_PID_NAMESPACE(purpose)                                                                  \
  do {                                                                                               \
    if (!::testing_support::mayUnsharePids())                                                        \
      SKIP_OUTSIDE_CI("needs a pid namespace of its own whose pids it chooses (unshare --pid, "      \
                      "/proc/sys/kernel/ns_last_pid) " << (purpose));                                \
  } while (false)

#define NEED_USER_NAMESPACE_MAPPING_ROOT(purpose)                                                   \
  do {                                                                                              \
    if (!::testing_support::mayUnshareUsers())                                                      \
      SKIP_OUTSIDE_CI("needs a user namespace of its own (unshare --user --map-root-user) "         \
                      << (purpose));                                                                \
  } while (false)

#endif
