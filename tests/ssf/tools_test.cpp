// The example host and mavikadm seen from a user: every failure names the
// option, file or name at fault and ends with a non-zero exit; a failed
// call points at the trace that has its reason; a record is printed only
// when the call reported on it; --help is an answer.
#include <gtest/gtest.h>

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
      {"folder as --in", SSFHOST, {"--lib", lib, "digest", "--in", folder, "--out", out}, 2,
       "cannot read " + folder + " (--in): Is a directory"},
      {"missing PIN file", SSFHOST,
       {"--lib", lib, "sign", "--in", document, "--out", out, "--id", "CN=Nobody", "--pin-file", missing}, 2,
       "cannot read the PIN file " + missing + " (--pin-file): No such file or directory"},
      // The bare hash: with the sanitizers, a PKCS7 digest in a host that
      // unloads the provider trips LeakSanitizer's scan of thread storage.
      {"unwritable --out", SSFHOST,
       {"--lib", lib, "digest", "--format", "RAW_GOST", "--in", document, "--out", unwritable}, 1,
       "cannot write " + unwritable + " (--out): No such file or directory", "SsfDigest: 0 (OK)", "", "trace"},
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

// mavikadm refuses what it cannot use, names it, and then has written
// nothing: above all no container marked as PIN-protected whose key is
// encrypted under a PIN it never read.
TEST(AdminTool, FailuresSayWhatFailed) {
  enum class Made { nothing, containerWithPin, containerWithoutPin };
  struct AdminCase {
    const char* name;
    // A shell command line; "$0" is mavikadm, "$1" a GOST key, "$2" a folder,
    // "$3" a PIN file "secret\n", "$4" the same without its line end, "$5" an
    // empty file, "$6" a file that is no certificate, "$7" a missing file.
    std::string command;
    int exitCode;
    std::string inErrors;  // a part of standard error, unless empty
    Made made;
  };
  const std::string folder = scratchFile("folder");
  ASSERT_EQ(runChild("/bin/mkdir", {folder}, {}).exitCode, 0);
  const std::vector<std::string> files{newGostKey("container"), folder,
                                       scratchWith("pin", "secret\n"), scratchWith("pin-no-end", "secret"),
                                       scratchWith("empty", ""), scratchWith("text.pem", "no certificate\n"),
                                       scratchFile("missing.pem")};
  const std::string missing = files[6];
  const std::string usesNoPin = "; a key without a PIN is made with --no-pin";
  const std::string newContainer = "\"$0\" new-container user/k --key \"$1\"";

  const AdminCase cases[] = {
      // The PIN.
      {"closed descriptor", newContainer + " --pin-fd 9 9<&-", 1,
       "mavikadm: cannot read the PIN from descriptor 9: Bad file descriptor\n", Made::nothing},
      {"descriptor of a folder", newContainer + " --pin-fd 3 3<\"$2\"", 1,
       "mavikadm: cannot read the PIN from descriptor 3: Is a directory\n", Made::nothing},
      {"empty input", newContainer + " < /dev/null", 1,
       "mavikadm: no PIN on standard input: the input is empty" + usesNoPin, Made::nothing},
      {"empty PIN file on a descriptor", newContainer + " --pin-fd 3 3<\"$5\"", 1,
       "mavikadm: no PIN on descriptor 3: the input is empty" + usesNoPin, Made::nothing},
      {"empty line", "printf '\\n' | " + newContainer, 1,
       "mavikadm: the PIN on standard input is empty" + usesNoPin, Made::nothing},
      {"empty line with a carriage return", "printf '\\r\\n' | " + newContainer, 1,
       "mavikadm: the PIN on standard input is empty" + usesNoPin, Made::nothing},
      {"descriptor that is no number", newContainer + " --pin-fd three", 1,
       "mavikadm: --pin-fd needs a descriptor number, not \"three\"", Made::nothing},
      {"PIN line ending in CR LF", "printf 'secret\\r\\n' | " + newContainer, 0, "", Made::containerWithPin},
      {"PIN file on standard input", newContainer + " < \"$3\"", 0, "", Made::containerWithPin},
      {"PIN file without a line end on a descriptor", newContainer + " --pin-fd 3 3<\"$4\"", 0, "",
       Made::containerWithPin},
      {"no PIN", newContainer + " --no-pin < /dev/null", 0, "", Made::containerWithoutPin},
      // Files.
      {"missing key", "\"$0\" new-container user/k --key \"$7\" --no-pin", 1,
       "mavikadm: cannot read " + missing + ": No such file or directory\n", Made::nothing},
      {"missing certificate", "\"$0\" add-cert user/Root \"$7\"", 1,
       "mavikadm: cannot read " + missing + ": No such file or directory\n", Made::nothing},
      {"folder as certificate", "\"$0\" add-cert user/Root \"$2\"", 1,
       "mavikadm: cannot read " + folder + ": Is a directory\n", Made::nothing},
      {"file that holds no certificate", "\"$0\" add-cert user/Root \"$6\"", 1,
       "mavikadm: cannot read a certificate from " + files[5] + "\n", Made::nothing},
      {"file that holds no CRL", "\"$0\" add-crl user/CA \"$1\"", 1,
       "mavikadm: cannot read a CRL from " + files[0] + "\n", Made::nothing},
      // The command line: what is missing or wrong comes first, then the usage.
      {"add-cert without its file", "\"$0\" add-cert user/Root", 1,
       "mavikadm: add-cert needs a certificate file\nusage:", Made::nothing},
      {"add-cert with an option for its file", "\"$0\" add-cert user/My --container k", 1,
       "mavikadm: add-cert needs a certificate file\nusage:", Made::nothing},
      {"add-crl without its file", "\"$0\" add-crl user/CA", 1, "mavikadm: add-crl needs a CRL file\nusage:",
       Made::nothing},
      {"command without its target", "\"$0\" new-container", 1,
       "mavikadm: new-container needs a target, <user|machine>/<name>\nusage:", Made::nothing},
      {"option of another command", newContainer + " --container k --no-pin", 1,
       "mavikadm: new-container takes no option --container\nusage:", Made::nothing},
      {"option without its value", "\"$0\" add-cert user/My \"$6\" --container", 1,
       "mavikadm: --container needs a value\nusage:", Made::nothing},
      {"extra argument", "\"$0\" add-crl user/CA \"$6\" \"$6\"", 1, "mavikadm: unexpected argument: ", Made::nothing},
      {"PIN from a descriptor and no PIN", newContainer + " --no-pin --pin-fd 0", 1,
       "mavikadm: --pin-fd and --no-pin exclude each other\n", Made::nothing},
  };
  for (const AdminCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir root;
    std::vector<std::string> arguments{"-c", c.command, MAVIKADM};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const auto run = runChild("/bin/sh", arguments, {{"MAVIK_ROOT", root.path()}}, ChildErrors::collected);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(contains(run.errors, c.inErrors)) << run.errors;
    if (c.made == Made::nothing) {
      EXPECT_TRUE(std::filesystem::is_empty(root.path())) << "mavikadm wrote into " << root.path();
      continue;
    }
    // The key is encrypted under exactly the PIN of the line, or not at all.
    const std::string container = root.file("keys/user/k");
    const bool withPin = c.made == Made::containerWithPin;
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
      EXPECT_EQ(with({"-passin", "pass:secret"}), 0);
      EXPECT_NE(with({"-passin", "pass:secret\r"}), 0);
    } else {
      EXPECT_EQ(with({"-nocrypt"}), 0);
    }
  }
}

}  // namespace
}  // namespace ssftest
