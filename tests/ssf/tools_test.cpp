// The example host and mavikadm seen from a user: every failure names the
// option, file or name at fault and ends with a non-zero exit; a failed
// call points at the trace that has its reason; a record is printed only
// when the call reported on it; --help is an answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ssf_helpers.h"

namespace ssftest {
namespace {

using testing_support::ChildErrors;
using testing_support::runChild;

struct Case {
  const char* name;
  const char* program;
  std::vector<std::string> arguments;
  int exitCode;
  std::string inErrors = "";     // a part of standard error, unless empty
  std::string inOutput = "";     // a part of standard output, unless empty
  std::string notInOutput = "";  // never part of standard output, unless empty
  std::string notInErrors = "";  // never part of standard error, unless empty
  std::map<std::string, std::string> environment = {};  // besides the test's
};

void check(const Case& c, std::map<std::string, std::string> environment) {
  SCOPED_TRACE(c.name);
  environment.insert(c.environment.begin(), c.environment.end());
  const auto run = runChild(c.program, c.arguments, environment, ChildErrors::collected);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_TRUE(contains(run.errors, c.inErrors)) << run.errors;
  EXPECT_TRUE(contains(run.output, c.inOutput)) << run.output;
  if (!c.notInOutput.empty()) {
    EXPECT_FALSE(contains(run.output, c.notInOutput)) << run.output;
  }
  if (!c.notInErrors.empty()) {
    EXPECT_FALSE(contains(run.errors, c.notInErrors)) << run.errors;
  }
}

TEST(HostTool, FailuresSayWhatFailed) {
  const std::map<std::string, std::string> environment{{"MAVIK_ROOT", Pki::get().file("root")}};
  const std::string lib = LIBVELMORA;
  const std::string document = scratchWith("document.txt", "A document.\n");
  const std::string missing = scratchFile("missing.txt");
  const std::string folder = scratchFile("folder");
  ASSERT_EQ(runChild("/bin/mkdir", {folder}, {}).exitCode, 0);
  const std::string unwritable = folder + "/no-such-folder/out";
  const std::string out = scratchFile("out");
  // A message the provider decodes, but no signed one.
  const std::string data = scratchFile("data.p7");
  const auto made = testing_support::openssl({"cms", "-data_create", "-in", document, "-outform", "DER", "-out", data});
  ASSERT_EQ(made.exitCode, 0);
  const std::string trace = scratchFile("trace.log");
  // Sparse: 2 GiB and one byte that take no room.
  const std::string huge = scratchWith("huge.bin", "");
  std::filesystem::resize_file(huge, (std::uintmax_t{1} << 31) + 1);
  const std::string longPin = scratchWith("long.pin", std::string(1025, 'x') + "\n");
  const std::string zeroPin = scratchWith("zero.pin", std::string("se\0cret\n", 8));
  const std::string crlfPin = scratchWith("crlf.pin", Pki::get().pin("ee256") + "\r\n");
  const std::string unopenableTrace = folder + "/no-such-folder/trace.log";
  const std::string runAgain = "ssfhost: the reason is in the provider's trace: run again with ORTANE_TRACE=8";
  const std::string onStandardError =
      "ssfhost: the reason is in the provider's trace (level 8, ORTANE_TRACE=8) above, on standard error\n";
  const std::string lastTraceLine = "!!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!\n";

  const Case cases[] = {
      // The command line, refused before the provider is called.
      {"sign without --out", SSFHOST, {"--lib", lib, "sign", "--in", document, "--id", "CN=Nobody"}, 2,
       "sign needs --out FILE", "", "SsfSign"},
      {"digest without --out", SSFHOST, {"--lib", lib, "digest", "--in", document}, 2, "digest needs --out FILE", "",
       "SsfDigest"},
      {"verify without --in", SSFHOST, {"--lib", lib, "verify"}, 2, "verify needs --in FILE", "", "SsfVerify"},
      {"develope without a record", SSFHOST, {"--lib", lib, "develope", "--in", document, "--out", out}, 2,
       "develope needs a record: --id", "", "SsfDevelope"},
      {"add-sign with two records", SSFHOST,
       {"--lib", lib, "add-sign", "--in", document, "--out", out, "--id", "CN=A", "--id", "CN=B"}, 2,
       "add-sign takes one record (--id), not 2", "", "SsfAddSign"},
      {"unknown option", SSFHOST, {"--lib", lib, "digest", "--in", document, "--frob"}, 2, "unknown option --frob"},
      {"option of another command", SSFHOST, {"--lib", lib, "digest", "--alg", "X"}, 2, "digest takes no --alg"},
      {"option without its value", SSFHOST, {"--lib", lib, "digest", "--out", out, "--in"}, 2,
       "--in needs a value"},
      {"unknown command", SSFHOST, {"--lib", lib, "frob", "extra", "--frob"}, 2, "unknown command: frob"},
      {"help", SSFHOST, {"--help"}, 0, "", "ssfhost [--lib PATH] digest"},
      {"short help", SSFHOST, {"-h"}, 0, "", "usage:"},
      {"help needs no provider", SSFHOST, {"--lib", missing, "--help"}, 0, "", "usage:"},
      // Files and the provider's library.
      {"missing --in", SSFHOST, {"--lib", lib, "digest", "--in", missing, "--out", out}, 2,
       "cannot read " + missing + " (--in): No such file or directory", "", "SsfDigest"},
      {"--in larger than a call takes", SSFHOST, {"--lib", lib, "digest", "--in", huge, "--out", out}, 2,
       "cannot read " + huge + " (--in): it has more than 2147483647 bytes, the most an SSF call takes", "",
       "SsfDigest"},
      {"folder as --in", SSFHOST, {"--lib", lib, "digest", "--in", folder, "--out", out}, 2,
       "cannot read " + folder + " (--in): Is a directory"},
      {"missing PIN file", SSFHOST,
       {"--lib", lib, "sign", "--in", document, "--out", out, "--id", "CN=Nobody", "--pin-file", missing}, 2,
       "cannot read the PIN file " + missing + " (--pin-file): No such file or directory"},
      // The PIN is read as mavikadm reads it.
      {"PIN file that is a folder", SSFHOST,
       {"--lib", lib, "sign", "--in", document, "--out", out, "--id", "CN=Nobody", "--pin-file", folder}, 2,
       "cannot read the PIN file " + folder + " (--pin-file): Is a directory", "", "SsfSign"},
      {"PIN over the limit", SSFHOST,
       {"--lib", lib, "sign", "--in", document, "--out", out, "--id", "CN=Nobody", "--pin-file", longPin}, 2,
       "the PIN on " + longPin + " is too long: a PIN has at most 1024 bytes (--pin-file)", "", "SsfSign"},
      {"PIN with a zero byte", SSFHOST,
       {"--lib", lib, "sign", "--in", document, "--out", out, "--id", "CN=Nobody", "--pin-file", zeroPin}, 2,
       "the PIN on " + zeroPin + " holds a zero byte", "", "SsfSign"},
      {"PIN line ending in CR LF", SSFHOST,
       {"--lib", lib, "sign", "--in", document, "--out", out, "--id", testing_support::subjectOf("ee256"), "--pin-file", crlfPin}, 0,
       "", "SsfSign: 0 (OK)"},
      // The bare hash: with the sanitizers, a PKCS7 digest in a host that
      // unloads the provider trips LeakSanitizer's scan of thread storage.
      {"unwritable --out", SSFHOST,
       {"--lib", lib, "digest", "--format", "RAW_GOST", "--in", document, "--out", unwritable}, 1,
       "cannot write " + unwritable + " (--out): cannot create a file in its folder: No such file or directory",
       "SsfDigest: 0 (OK)", "", "trace"},
      {"missing library", SSFHOST, {"--lib", missing, "version"}, 1, "cannot load " + missing},
      // Names the provider refuses, with the records it never came to.
      {"bad format", SSFHOST,
       {"--lib", lib, "sign", "--format", "XYZ", "--in", document, "--out", out, "--id", "CN=Nobody"}, 1,
       "unknown format \"XYZ\" (--format)", "SsfSign: 2 (UNKNOWN_FORMAT)", "record 1"},
      {"bad hash", SSFHOST, {"--lib", lib, "digest", "--hash", "NOPE", "--in", document, "--out", out}, 1,
       "unknown hash \"NOPE\" (--hash)", "SsfDigest: 10 (UNKNOWN_HASHALG)"},
      {"bad algorithm", SSFHOST,
       {"--lib", lib, "envelope", "--alg", "AES", "--in", document, "--out", out, "--id", "CN=Nobody"}, 1,
       "unknown encryption algorithm \"AES\" (--alg)", "SsfEnvelope: 14 (UNKNOWN_ENCRALG)", "record 1"},
      {"known format, message of another kind", SSFHOST, {"--lib", lib, "verify", "--in", data}, 1,
       data + " (--in) is not a signed message", "SsfVerify: 2 (UNKNOWN_FORMAT)"},
      // A record the call did report on.
      {"unknown signer", SSFHOST, {"--lib", lib, "sign", "--in", document, "--out", out, "--id", "CN=Nobody"}, 1, "",
       "  record 1: 22 UNKNOWN\n    id: CN=Nobody\nSsfSign: 5 (NOSIGNER)"},
      // A failed call points at the trace, which has its reason; where the
      // trace is on, the line says what its context answers: where the lines
      // go, or that level 8 is off. The support library names a level list
      // or a trace file it cannot use itself.
      {"failed call, trace off", SSFHOST, {"--lib", lib, "verify", "--in", document}, 1,
       runAgain + " (and ORTANE_TRACE_FILE=PATH to write it to a file", "SsfVerify: 12 (DECODE_FAILED)"},
      {"failed call, trace on standard error", SSFHOST, {"--lib", lib, "verify", "--in", document}, 1,
       lastTraceLine + onStandardError, "", "", runAgain, {{"ORTANE_TRACE", "8"}}},
      {"failed call, trace on standard error, the pointer", SSFHOST, {"--lib", lib, "verify", "--in", document}, 1,
       onStandardError, "", "", "", {{"ORTANE_TRACE", "8"}, {"ORTANE_TRACE_FILE", "-"}}},
      {"failed call, level 8 off", SSFHOST, {"--lib", lib, "verify", "--in", document}, 1,
       "ssfhost: the reason is in the provider's trace at level 8, which is off (levels on: 1-7,9): run again "
       "with ORTANE_TRACE=8\n",
       "", "", "velmora[", {{"ORTANE_TRACE", "1-7,9"}}},
      {"failed call, ORTANE_TRACE names no level", SSFHOST, {"--lib", lib, "verify", "--in", document}, 1,
       "ortane: ORTANE_TRACE=\"eight\" names no trace level (\"all\", or levels 1 to 31 and ranges such as "
       "\"1-4,8\"): nothing is traced\n"
       "ssfhost: the reason is in the provider's trace at level 8, which is off (levels on: none): run again with "
       "ORTANE_TRACE=8\n",
       "", "", "velmora[", {{"ORTANE_TRACE", "eight"}}},
      {"failed call, trace file in a missing folder", SSFHOST, {"--lib", lib, "verify", "--in", document}, 1,
       "ortane: cannot open the trace file " + unopenableTrace +
           " (ORTANE_TRACE_FILE): No such file or directory; the trace goes to standard error\n",
       "", "", "", {{"ORTANE_TRACE", "8"}, {"ORTANE_TRACE_FILE", unopenableTrace}}},
      {"failed call, trace file in a missing folder, the pointer", SSFHOST,
       {"--lib", lib, "verify", "--in", document}, 1, lastTraceLine + onStandardError, "", "", "",
       {{"ORTANE_TRACE", "8"}, {"ORTANE_TRACE_FILE", unopenableTrace}}},
      {"failed call, trace in a file", SSFHOST,
       {"--lib", lib, "digest", "--hash", "NOPE", "--in", document, "--out", out}, 1, "ssfhost: the reason is in the provider's trace (level 8, ORTANE_TRACE=all), in " + trace + "\n", "", "",
       "velmora[8]", {{"ORTANE_TRACE", "all"}, {"ORTANE_TRACE_FILE", trace}}},
      {"successful call", SSFHOST, {"--lib", lib, "digest", "--format", "RAW_GOST", "--in", document, "--out", out}, 0,
       "", "SsfDigest: 0 (OK)", "", "trace"},
      // mavikadm.
      {"mavikadm help", MAVIKADM, {"--help"}, 0, "", "mavikadm new-container"},
      {"mavikadm short help", MAVIKADM, {"-h"}, 0, "", "usage:"},
      {"mavikadm unknown command", MAVIKADM, {"frob"}, 1, "mavikadm: unknown command: frob"},
      {"mavikadm unknown command with arguments", MAVIKADM, {"frob", "user/My", "a.pem"}, 1,
       "mavikadm: unknown command: frob"},
      {"mavikadm without arguments", MAVIKADM, {}, 1, "mavikadm: missing arguments"},
  };
  for (const Case& c : cases) check(c, environment);
  EXPECT_TRUE(contains(testing_support::readFile(trace), "SsfDigest:")) << "no trace in " << trace;
}

// ---- mavikadm -------------------------------------------------------------
//
// What mavikadm reports as done is what the platform reads and uses;
// whatever it refuses or fails, the root is left exactly as it was. Every
// case runs in a fresh root: its setup first, then the command. A refusal
// must leave the tree of the root (names, modes, contents) as the setup
// left it; a container made with a PIN must open with exactly that PIN.

enum class Made { nothing, something, containerWithPin, containerWithoutPin };

struct AdminCase {
  const char* name;
  std::string setup;    // shell commands run before the command, unless empty
  std::string command;  // a shell command line; see adminEnvironment for its variables
  int exitCode;
  std::string inErrors;       // a part of standard error, unless empty; $ROOT stands for the root
  Made made = Made::nothing;  // nothing: the root is as the setup left it
  std::string holds = "";     // a shell condition true afterwards, unless empty
  std::string inOutput = "";  // a part of standard output, unless empty; $ROOT stands for the root
  std::string pin = "secret";  // of Made::containerWithPin: the key opens with it
};

// Every entry below `root` with its type, mode and content (a file's
// bytes, a link's target).
std::map<std::string, std::string> treeOf(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const fs::file_status status = entry.symlink_status();
    std::string state = std::to_string(static_cast<unsigned>(status.permissions()));
    if (fs::is_symlink(status)) {
      state += " link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      state += " folder";
    } else {
      state += " file " + testing_support::readFile(entry.path().string());
    }
    tree[fs::relative(entry.path(), root).string()] = state;
  }
  return tree;
}

// The entries whose state differs between two trees.
std::vector<std::string> changedEntries(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& entry : before) {
    auto now = after.find(entry.first);
    if (now == after.end() || now->second != entry.second) changed.push_back(entry.first);
  }
  for (const auto& entry : after)
    if (before.count(entry.first) == 0) changed.push_back(entry.first);
  return changed;
}

std::string withRoot(std::string text, const std::string& root) {
  for (size_t at = text.find("$ROOT"); at != std::string::npos; at = text.find("$ROOT", at + root.size()))
    text.replace(at, 5, root);
  return text;
}

// The files the command lines use, as shell variables: $ADM is mavikadm;
// $KEY a GOST key and $CERT its certificate, $OTHER_KEY another key; $CA
// the CA's certificate, $CRL its CRL, $CHAIN a PEM file of $CA and $CERT,
// $DAMAGED one of $CA and a broken certificate; $PIN a PIN file "secret\n",
// $PIN_NO_END "secret"; $EMPTY an empty file, $TEXT one that holds no
// certificate, $MISSING a missing file, $FOLDER a folder, $HUGE a path for a
// large file; $TERMINAL runs a command on a terminal and acts at its prompts
// (tests/common/on_terminal.py). For the example host: $HOST and $LIB, the
// test PKI's root $PKI_ROOT, and the signer $SIGNER with its PIN file
// $SIGNER_PIN.
std::map<std::string, std::string> adminEnvironment() {
  const Pki& pki = Pki::get();
  const std::string folder = scratchFile("folder");
  EXPECT_EQ(runChild("/bin/mkdir", {"-p", folder}, {}).exitCode, 0);
  const std::string ca = testing_support::readFile(pki.pem("ca"));
  return {{"ADM", MAVIKADM},
          {"KEY", pki.key("ee256")},
          {"CERT", pki.pem("ee256")},
          {"OTHER_KEY", pki.key("ee512")},
          {"CA", pki.pem("ca")},
          {"CRL", pki.file("pki/ca.crl")},
          {"CHAIN", scratchWith("chain.pem", ca + testing_support::readFile(pki.pem("ee256")))},
          {"DAMAGED", scratchWith("damaged.pem", ca + "-----BEGIN CERTIFICATE-----\nMIIBAA==\n-----END CERTIFICATE-----\n")},
          {"PIN", scratchWith("pin", "secret\n")},
          {"PIN_NO_END", scratchWith("pin-no-end", "secret")},
          {"EMPTY", scratchWith("empty", "")},
          {"TEXT", scratchWith("text.pem", "no certificate\n")},
          {"MISSING", scratchFile("missing.pem")},
          {"FOLDER", folder},
          {"HUGE", scratchFile("huge.pem")},
          {"TERMINAL", ON_TERMINAL},
          {"HOST", SSFHOST},
          {"LIB", LIBVELMORA},
          {"PKI_ROOT", pki.file("root")},
          {"SIGNER", testing_support::subjectOf("ee256")},
          {"SIGNER_PIN", pki.file("pins/ee256")}};
}

// Whether the container user/k holds the key under exactly `pin`, or
// without a PIN.
void expectContainer(const std::string& root, bool withPin, const std::string& pin) {
  const std::string container = root + "/keys/user/k";
  EXPECT_TRUE(contains(testing_support::readFile(container + "/meta"), withPin ? "\npin=yes\n" : "\npin=no\n"));
  const std::vector<std::string> decrypt{"pkcs8", "-inform", "DER", "-in", container + "/private.p8", "-out",
                                         "/dev/null"};
  auto with = [&decrypt](std::vector<std::string> extra) {
    extra.insert(extra.begin(), decrypt.begin(), decrypt.end());
    return runChild("/usr/bin/openssl", extra, {{"OPENSSL_CONF", Pki::get().file("openssl.cnf")}},
                    ChildErrors::collected)
        .exitCode;
  };
  if (withPin) {
    EXPECT_EQ(with({"-passin", "pass:" + pin}), 0) << "the key does not open with its PIN";
    EXPECT_NE(with({"-passin", "pass:" + pin + "\r"}), 0);
  } else {
    EXPECT_EQ(with({"-nocrypt"}), 0);
  }
}

void runAdminCases(const std::vector<AdminCase>& cases) {
  const std::map<std::string, std::string> files = adminEnvironment();
  for (const AdminCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir root;
    std::map<std::string, std::string> environment = files;
    environment["MAVIK_ROOT"] = environment["ROOT"] = root.path();
    if (!c.setup.empty()) {
      const auto setup = runChild("/bin/sh", {"-c", "set -e; " + c.setup}, environment, ChildErrors::collected);
      ASSERT_EQ(setup.exitCode, 0) << setup.errors;
    }
    const std::map<std::string, std::string> before = treeOf(root.path());
    const auto run = runChild("/bin/sh", {"-c", c.command}, environment, ChildErrors::collected);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    EXPECT_TRUE(contains(run.errors, withRoot(c.inErrors, root.path()))) << run.errors;
    EXPECT_TRUE(contains(run.output, withRoot(c.inOutput, root.path()))) << run.output;
    if (c.made == Made::nothing) {
      EXPECT_EQ(changedEntries(before, treeOf(root.path())), std::vector<std::string>{}) << "changed in " << root.path();
    } else if (c.made != Made::something) {
      expectContainer(root.path(), c.made == Made::containerWithPin, c.pin);
    }
    if (!c.holds.empty()) {
      EXPECT_EQ(runChild("/bin/sh", {"-c", c.holds}, environment).exitCode, 0) << c.holds;
    }
  }
}

const char kNewContainer[] = "\"$ADM\" new-container user/k --key \"$KEY\"";
const char kWithoutPin[] = "; a key without a PIN is made with --no-pin";

// The echo state after new-container was at its prompt on a terminal, where
// `steps` were taken (on_terminal.py), in a shell that first ran `trap`.
std::string atPrompt(const std::string& steps, const std::string& trap) {
  return "\"$TERMINAL\" " + steps + " -- /bin/sh -c '" + trap + "; " + kNewContainer +
         "; echo \"exit $?\"; stty -a | tr \" \" \"\\n\" | grep -x -e echo -e -echo'";
}

// The same in a bash script with job control: the echo state while the tool
// is stopped, then the tool in the foreground again (fg).
std::string stoppedAtPrompt(const std::string& steps) {
  return "\"$TERMINAL\" " + steps + " -- /bin/bash -c 'set -m; " + kNewContainer +
         "; echo \"stopped $?\"; stty -a | tr \" \" \"\\n\" | grep -x -e echo -e -echo; fg; echo \"exit $?\"'";
}

// The PIN of a new container: one reading of a PIN line for every tool,
// refused when the provider could never pass it, asked twice on a terminal.
TEST(AdminTool, NewContainerPins) {
  const std::string newContainer = kNewContainer;
  const std::string longPin(1024, 'x');
  const std::string longLine = "head -c 1024 /dev/zero | tr '\\0' x";
  runAdminCases({
      // What cannot be read.
      {"closed descriptor", "", newContainer + " --pin-fd 9 9<&-", 1,
       "mavikadm: cannot read the PIN from descriptor 9: Bad file descriptor\n"},
      {"descriptor of a folder", "", newContainer + " --pin-fd 3 3<\"$FOLDER\"", 1,
       "mavikadm: cannot read the PIN from descriptor 3: Is a directory\n"},
      {"empty input", "", newContainer + " < /dev/null", 1,
       std::string("mavikadm: no PIN on standard input: the input is empty") + kWithoutPin},
      {"empty PIN file on a descriptor", "", newContainer + " --pin-fd 3 3<\"$EMPTY\"", 1,
       std::string("mavikadm: no PIN on descriptor 3: the input is empty") + kWithoutPin},
      {"empty line", "", "printf '\\n' | " + newContainer, 1,
       std::string("mavikadm: the PIN on standard input is empty") + kWithoutPin},
      {"empty line with a carriage return", "", "printf '\\r\\n' | " + newContainer, 1,
       std::string("mavikadm: the PIN on standard input is empty") + kWithoutPin},
      {"descriptor that is no number", "", newContainer + " --pin-fd three", 1,
       "mavikadm: --pin-fd needs a descriptor number, not \"three\""},
      {"PIN from a descriptor and no PIN", "", newContainer + " --no-pin --pin-fd 0", 1,
       "mavikadm: --pin-fd and --no-pin exclude each other\n"},
      // What the provider could never pass, or would cut.
      {"PIN one byte over the limit", "", "{ " + longLine + "; printf 'x\\n'; } | " + newContainer, 1,
       "mavikadm: the PIN on standard input is too long: a PIN has at most 1024 bytes\n"},
      {"PIN with a zero byte", "", "printf 'se\\0cret\\n' | " + newContainer, 1,
       "mavikadm: the PIN on standard input holds a zero byte"},
      {"PIN \"!\"", "", "printf '!\\n' | " + newContainer, 1,
       "mavikadm: the PIN on standard input is \"!\" with up to two more bytes, which as a password leaves the PIN to "
       "the PIN-entry program"},
      {"PIN \"!ab\"", "", "printf '!ab\\n' | " + newContainer, 1, "which as a password leaves the PIN"},
      // Accepted, and the key opens with exactly the PIN of the line.
      {"PIN line ending in CR LF", "", "printf 'secret\\r\\n' | " + newContainer, 0, "", Made::containerWithPin},
      {"PIN file on standard input", "", newContainer + " < \"$PIN\"", 0, "", Made::containerWithPin},
      {"PIN file without a line end on a descriptor", "", newContainer + " --pin-fd 3 3<\"$PIN_NO_END\"", 0, "",
       Made::containerWithPin},
      {"PIN at the limit with CR LF", "", "{ " + longLine + "; printf '\\r\\n'; } | " + newContainer, 0, "",
       Made::containerWithPin, "", "", longPin},
      {"PIN of \"!\" and three more bytes", "", "printf '!abc\\n' | " + newContainer, 0, "", Made::containerWithPin,
       "", "", "!abc"},
      {"no PIN", "", newContainer + " --no-pin < /dev/null", 0, "", Made::containerWithoutPin},
      // On a terminal the PIN is asked twice, without echo.
      {"two different PINs on a terminal", "", "\"$TERMINAL\" one two -- \"$ADM\" new-container user/k --key \"$KEY\"",
       1, "", Made::nothing, "", "PIN: <one>\r\nPIN again: <two>\r\nmavikadm: the two PINs differ"},
      // Whatever ends the prompt gives the terminal its echo back; a signal
      // the tool was started with ignored stays ignored.
      {"interrupted at the prompt", "", atPrompt("^C", "trap : INT"), 0, "", Made::nothing, "",
       "exit 130\r\necho\r\n"},
      {"SIGHUP at the prompt", "", atPrompt("SIGHUP", "trap : HUP"), 0, "", Made::nothing, "", "exit 129\r\necho\r\n"},
      {"SIGTERM at the prompt", "", atPrompt("SIGTERM", "trap : TERM"), 0, "", Made::nothing, "",
       "exit 143\r\necho\r\n"},
      {"SIGALRM at the prompt", "", atPrompt("SIGALRM", "trap : ALRM"), 0, "", Made::nothing, "",
       "exit 142\r\necho\r\n"},
      {"SIGUSR2 at the prompt", "", atPrompt("SIGUSR2", "trap : USR2"), 0, "", Made::nothing, "",
       "exit 140\r\necho\r\n"},
      {"SIGPIPE at the prompt", "", atPrompt("SIGPIPE", "trap : PIPE"), 0, "", Made::nothing, "",
       "exit 141\r\necho\r\n"},
      {"ignored SIGTERM at the prompt", "", atPrompt("SIGTERM typed typed", "trap \"\" TERM"), 0, "",
       Made::containerWithPin, "", "PIN: <SIGTERM><typed>\r\nPIN again: <typed>\r\n$ROOT/keys/user/k\r\nexit 0\r\n",
       "typed"},
      // Stopped at the prompt (bash's job control: the script goes on while
      // the tool is stopped, then brings it back), the terminal has its
      // echo; continued, the prompt is asked again without echo.
      {"stopped at the first prompt", "", stoppedAtPrompt("^Z typed typed"), 0, "", Made::containerWithPin, "",
       "stopped 148\r\necho\r\n\"$ADM\" new-container user/k --key \"$KEY\"\r\nPIN: <typed>\r\nPIN again: <typed>\r\n",
       "typed"},
      {"stopped at the second prompt", "", stoppedAtPrompt("typed ^Z typed"), 0, "", Made::containerWithPin, "",
       "stopped 148\r\necho\r\n\"$ADM\" new-container user/k --key \"$KEY\"\r\nPIN again: <typed>\r\n", "typed"},
      {"the same PIN twice on a terminal", "",
       "\"$TERMINAL\" typed typed -- \"$ADM\" new-container user/k --key \"$KEY\"", 0, "", Made::containerWithPin, "",
       "PIN: <typed>\r\nPIN again: <typed>\r\n$ROOT/keys/user/k", "typed"},
  });
}

// A container is made whole or not at all, never over another, and not
// where the platform would refuse it.
TEST(AdminTool, NewContainerWritesAllOrNothing) {
  const std::string newContainer = kNewContainer;
  const std::string made = "\"$ADM\" new-container user/k --key \"$OTHER_KEY\" --no-pin >/dev/null";
  runAdminCases({
      {"container that exists", made, newContainer + " < \"$PIN\"", 1,
       "mavikadm: the container exists already: $ROOT/keys/user/k\n"},
      // The size limit lets the public key through, not the private one.
      {"write that fails part way", made + "; rm -r \"$ROOT/keys/user/k\"",
       "trap '' XFSZ; prlimit --fsize=150 " + newContainer + " < \"$PIN\"", 1, "private.p8: File too large\n"},
      {"root writable by group", "chmod 0775 \"$ROOT\"", newContainer + " < \"$PIN\"", 1,
       "mavikadm: key container refused: $ROOT is writable by group or others; the platform reads nothing from "
       "there (chmod go-w $ROOT)\n"},
      {"keys folder through a file", ": > \"$ROOT/keys\"", newContainer + " < \"$PIN\"", 1,
       "mavikadm: cannot create the folder $ROOT/keys/user: Not a directory\n"},
      {"a huge key file", "truncate -s 2G \"$HUGE\"", "\"$ADM\" new-container user/k --key \"$HUGE\" --no-pin", 1,
       ": it has 2147483648 bytes, more than a certificate, CRL or key file may have (1 GiB)\n"},
      {"a new container beside others", made + "; mv \"$ROOT/keys/user/k\" \"$ROOT/keys/user/j\"",
       newContainer + " < \"$PIN\"", 0, "", Made::containerWithPin, "[ -f \"$ROOT/keys/user/j/private.p8\" ]"},
  });
}

// Certificates and CRLs go into the folder the platform reads for the
// store name, and only where the platform reads them.
TEST(AdminTool, StoresAreThePlatformsFolders) {
  runAdminCases({
      {"store named in another case", "\"$ADM\" add-crl user/CA \"$CRL\" >/dev/null",
       "\"$ADM\" add-cert user/ca \"$CA\"", 0, "", Made::something,
       "[ ! -e \"$ROOT/stores/user/ca\" ] && [ -f \"$ROOT\"/stores/user/CA/0001-*.cer ]",
       "$ROOT/stores/user/CA/0001-"},
      {"CRL into a store named in another case", "\"$ADM\" add-cert user/CA \"$CA\" >/dev/null",
       "\"$ADM\" add-crl user/ca \"$CRL\"", 0, "", Made::something,
       "[ ! -e \"$ROOT/stores/user/ca\" ] && [ -f \"$ROOT\"/stores/user/CA/crl/*.crl ]", "$ROOT/stores/user/CA/crl/"},
      {"two folders that differ only in case", "mkdir -p \"$ROOT/stores/user/CA\" \"$ROOT/stores/user/ca\"",
       "\"$ADM\" add-crl user/Ca \"$CRL\"", 1,
       "mavikadm: the store Ca is both $ROOT/stores/user/CA and $ROOT/stores/user/ca, which differ only in case: the "
       "platform refuses it until they are merged into one\n"},
      {"root writable by group", "chmod 0775 \"$ROOT\"", "\"$ADM\" add-cert user/Root \"$CA\"", 1,
       "mavikadm: certificate store refused: $ROOT is writable by group or others; the platform reads nothing from "
       "there (chmod go-w $ROOT)\n"},
      {"store writable by others", "mkdir -p \"$ROOT/stores/user/Root\"; chmod 0757 \"$ROOT/stores/user/Root\"",
       "\"$ADM\" add-cert user/root \"$CA\"", 1,
       "mavikadm: certificate store refused: $ROOT/stores/user/Root is writable by group or others"},
      {"CRL folder writable by group", "mkdir -p \"$ROOT/stores/user/CA/crl\"; chmod 0770 \"$ROOT/stores/user/CA/crl\"",
       "\"$ADM\" add-cert user/CA \"$CA\"", 1,
       "mavikadm: certificate store refused: $ROOT/stores/user/CA/crl is writable by group or others"},
      {"stores folder through a file", ": > \"$ROOT/stores\"", "\"$ADM\" add-cert user/Root \"$CA\"", 1,
       "mavikadm: cannot create the folder $ROOT/stores/user/Root: Not a directory\n"},
      {"write that fails", "\"$ADM\" add-crl user/CA \"$CRL\" >/dev/null",
       "trap '' XFSZ; prlimit --fsize=200 \"$ADM\" add-cert user/CA \"$CHAIN\"", 1, ".cer: File too large\n"},
      {"a certificate added again", "\"$ADM\" add-cert user/Root \"$CA\" >/dev/null",
       "\"$ADM\" add-cert user/Root \"$CA\"", 0, "", Made::nothing, "", "$ROOT/stores/user/Root/0001-"},
  });
}

// Every certificate and CRL of a file is stored, or none, and a file that
// cannot be one is refused as such.
TEST(AdminTool, InputFiles) {
  runAdminCases({
      {"several certificates in a PEM file", "", "\"$ADM\" add-cert user/CA \"$CHAIN\"", 0, "", Made::something,
       "[ $(ls \"$ROOT\"/stores/user/CA/*.cer | wc -l) -eq 2 ]", "0002-"},
      {"a damaged certificate after a good one", "", "\"$ADM\" add-cert user/CA \"$DAMAGED\"", 1,
       ": certificate 2 is damaged\n"},
      {"a huge certificate file", "truncate -s 2G \"$HUGE\"", "\"$ADM\" add-cert user/CA \"$HUGE\"", 1,
       ": it has 2147483648 bytes, more than a certificate, CRL or key file may have (1 GiB)\n"},
      {"missing key", "", "\"$ADM\" new-container user/k --key \"$MISSING\" --no-pin", 1,
       ": No such file or directory\n"},
      {"missing certificate", "", "\"$ADM\" add-cert user/Root \"$MISSING\"", 1, ": No such file or directory\n"},
      {"folder as certificate", "", "\"$ADM\" add-cert user/Root \"$FOLDER\"", 1, ": Is a directory\n"},
      {"file that holds no certificate", "", "\"$ADM\" add-cert user/Root \"$TEXT\"", 1,
       "mavikadm: cannot read a certificate from "},
      {"file that holds no CRL", "", "\"$ADM\" add-crl user/CA \"$KEY\"", 1, "mavikadm: cannot read a CRL from "},
  });
}

// A key link names a container the platform opens, with the key of the
// certificate and values the platform takes.
TEST(AdminTool, KeyLinks) {
  const std::string container = "\"$ADM\" new-container user/k --key \"$KEY\" --no-pin >/dev/null";
  runAdminCases({
      {"container that does not exist", "", "\"$ADM\" add-cert user/My \"$CERT\" --container nosuch", 1,
       "mavikadm: no key container nosuch ($ROOT/keys/user/nosuch)"},
      {"container of another key", "\"$ADM\" new-container user/other --key \"$OTHER_KEY\" --no-pin >/dev/null",
       "\"$ADM\" add-cert user/My \"$CERT\" --container other", 1,
       "mavikadm: the key of container other is not the key of the certificate in "},
      {"container open to others", container + "; chmod 0755 \"$ROOT/keys/user/k\"",
       "\"$ADM\" add-cert user/My \"$CERT\" --container k", 1,
       "mavikadm: key container refused: $ROOT/keys/user/k is open to group or others; the platform reads nothing "
       "from there (chmod go-rwx $ROOT/keys/user/k)\n"},
      {"the link goes with the certificate of its key", container,
       "\"$ADM\" add-cert user/My \"$CHAIN\" --container k --provtype 80 --keyspec 2 --provname 'A provider'", 0, "",
       Made::something,
       "[ ! -e \"$ROOT\"/stores/user/My/0001-*.prov ] && "
       "printf 'container=k\\nlocation=user\\nprovtype=80\\nkeyspec=2\\nprovname=A provider\\n' | "
       "cmp - \"$ROOT\"/stores/user/My/0002-*.prov"},
      {"provider type outside the list", container, "\"$ADM\" add-cert user/My \"$CERT\" --container k --provtype 76",
       1, "mavikadm: --provtype takes 75, 80, 81, not \"76\"\nusage:"},
      {"key spec outside the list", container, "\"$ADM\" add-cert user/My \"$CERT\" --container k --keyspec 3", 1,
       "mavikadm: --keyspec takes 1, 2, not \"3\"\nusage:"},
      {"location outside the list", container,
       "\"$ADM\" add-cert user/My \"$CERT\" --container k --container-location elsewhere", 1,
       "mavikadm: --container-location takes user, machine, not \"elsewhere\"\nusage:"},
      {"provider name with a line end", container,
       "\"$ADM\" add-cert user/My \"$CERT\" --container k --provname \"$(printf 'a\\nkeyspec=2')\"", 1,
       "mavikadm: --provname takes UTF-8 text without line ends or other control characters\nusage:"},
      {"a link value without --container", "", "\"$ADM\" add-cert user/My \"$CERT\" --provtype 80", 1,
       "mavikadm: --provtype belongs to a key link: it needs --container\nusage:"},
      {"container name with a line end", "", "\"$ADM\" new-container \"$(printf 'user/a\\nb')\" --key \"$KEY\" --no-pin",
       1, "mavikadm: bad target user/a\nb\nusage:"},
  });
}

// Root links the machine's key containers that a service account owns and
// uses: a container is judged for its owner, as the platform judges it when
// that account signs.
TEST(AdminTool, RootLinksAContainerOfItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a container to another account";
  const std::string owned =
      "\"$ADM\" new-container user/k --key \"$KEY\" --no-pin >/dev/null; "
      "chmod 0755 \"$ROOT\" \"$ROOT/keys\" \"$ROOT/keys/user\"; chown -R 65534:65534 \"$ROOT/keys/user/k\"";
  runAdminCases({
      {"a container its owner can use", owned, "\"$ADM\" add-cert user/My \"$CERT\" --container k", 0, "",
       Made::something, "grep -qx container=k \"$ROOT\"/stores/user/My/0001-*.prov"},
      {"a container its owner's group can read", owned + "; chmod 0750 \"$ROOT/keys/user/k\"",
       "\"$ADM\" add-cert user/My \"$CERT\" --container k", 1,
       "mavikadm: key container refused: $ROOT/keys/user/k is open to group or others"},
  });
}

// The command line: what is missing or wrong comes first, then the usage.
TEST(AdminTool, CommandLine) {
  runAdminCases({
      {"add-cert without its file", "", "\"$ADM\" add-cert user/Root", 1,
       "mavikadm: add-cert needs a certificate file\nusage:"},
      {"add-cert with an option for its file", "", "\"$ADM\" add-cert user/My --container k", 1,
       "mavikadm: add-cert needs a certificate file\nusage:"},
      {"add-crl without its file", "", "\"$ADM\" add-crl user/CA", 1, "mavikadm: add-crl needs a CRL file\nusage:"},
      {"command without its target", "", "\"$ADM\" new-container", 1,
       "mavikadm: new-container needs a target, <user|machine>/<name>\nusage:"},
      {"option of another command", "", std::string(kNewContainer) + " --container k --no-pin", 1,
       "mavikadm: new-container takes no option --container\nusage:"},
      {"option without its value", "", "\"$ADM\" add-cert user/My \"$TEXT\" --container", 1,
       "mavikadm: --container needs a value\nusage:"},
      {"extra argument", "", "\"$ADM\" add-crl user/CA \"$TEXT\" \"$TEXT\"", 1, "mavikadm: unexpected argument: "},
      {"the limits in the usage", "", "\"$ADM\" --help", 0, "", Made::nothing, "",
       "1 to 1024 bytes\nwithout the line end, no zero byte, and not \"!\" with up to two more bytes.\n"},
  });
}

// ---- The example host in a shell -------------------------------------------

const char kSign[] =
    "env MAVIK_ROOT=\"$PKI_ROOT\" \"$HOST\" --lib \"$LIB\" sign --id \"$SIGNER\" --pin-file \"$SIGNER_PIN\"";

// --out gets its file whole or not at all: the new content is renamed over
// it only when all of it is written, so a failure or a signal leaves the
// file as it was (also when it is --in) and nothing beside it. What is not
// a regular file is written directly.
TEST(HostTool, OutputReplacesItsFileWhole) {
  const std::string sign = kSign;
  const std::string digest = "\"$HOST\" --lib \"$LIB\" digest --format RAW_GOST --in \"$ROOT/F\"";
  const std::string document = "printf 'A document.\\n' > \"$ROOT/F\"; chmod 0640 \"$ROOT/F\"";
  const std::string entries = "[ \"$(ls -A \"$ROOT\" | tr '\\n' ' ')\" = ";
  runAdminCases({
      {"a write that fails", document,
       "trap '' XFSZ; prlimit --fsize=100 " + sign + " --in \"$ROOT/F\" --out \"$ROOT/F\"", 1,
       "ssfhost: cannot write $ROOT/F (--out): File too large\n"},
      {"ended by the file-size limit as it writes", document,
       "prlimit --fsize=100 " + sign + " --in \"$ROOT/F\" --out \"$ROOT/F\"; echo \"exit $?\"", 0, "", Made::nothing,
       "", "exit 153\n"},
      {"the file replaced", document, sign + " --in \"$ROOT/F\" --out \"$ROOT/F\"", 0, "", Made::something,
       entries + "'F ' ] && [ \"$(stat -c %a \"$ROOT/F\")\" = 640 ] && "
                 "MAVIK_ROOT=\"$PKI_ROOT\" \"$HOST\" --lib \"$LIB\" verify --in \"$ROOT/F\" --out \"$ROOT/G\" "
                 ">/dev/null && grep -qx 'A document.' \"$ROOT/G\"",
       "SsfSign: 0 (OK)"},
      {"a new file with the permissions the umask leaves", document,
       "umask 027; " + digest + " --out \"$ROOT/new\"", 0, "", Made::something,
       entries + "'F new ' ] && [ \"$(stat -c %a \"$ROOT/new\")\" = 640 ]"},
      {"a link, and the file it leads to replaced", document + "; ln -s F \"$ROOT/link\"",
       digest + " --out \"$ROOT/link\"", 0, "", Made::something,
       entries + "'F link ' ] && [ -L \"$ROOT/link\" ] && [ \"$(stat -c %s,%a \"$ROOT/F\")\" = 32,640 ]"},
      // The FIFO is made by the command: the tree of the root is never read
      // while it is there.
      {"a FIFO written directly", document,
       "mkfifo \"$ROOT/fifo\" && exec 3<>\"$ROOT/fifo\" && " + digest +
           " --out \"$ROOT/fifo\" >/dev/null && timeout 1 head -c 32 <&3 | wc -c && [ -p \"$ROOT/fifo\" ]",
       0, "", Made::something, "", "32\n"},
  });
}

// --pin-file - on a terminal asks for the PIN, without echo.
TEST(HostTool, PinAskedOnATerminal) {
  const std::string pin = Pki::get().pin("ee256");
  runAdminCases({
      {"the PIN typed at the prompt", "printf 'A document.\\n' > \"$ROOT/F\"",
       "MAVIK_ROOT=\"$PKI_ROOT\" \"$TERMINAL\" \"$(cat \"$SIGNER_PIN\")\" -- \"$HOST\" --lib \"$LIB\" sign "
       "--in \"$ROOT/F\" --out \"$ROOT/F\" --id \"$SIGNER\" --pin-file -",
       0, "", Made::something, "",
       "PIN for " + testing_support::subjectOf("ee256") + ": <" + pin + ">\r\n  record 1: 0 OK\r\n"},
  });
}

}  // namespace
}  // namespace ssftest
