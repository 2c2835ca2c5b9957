// The example host and mavikadm seen from a user: every failure names the
// option, file or name at fault and ends with a non-zero exit; a failed
// call points at the trace that has its reason; a record is printed only
// when the call reported on it; --help is an answer.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "held_call.h"
#include "ssf_helpers.h"
#include "test_needs.h"

// The tests that run a program with no loader, which is built for x86-64
// and aarch64 only: elsewhere they skip, CI or not.
#define NEED_STATIC_PROGRAMS()                                                              \
  do {                                                                                      \
    if (std::string(STATIC_PIN_ENTRY).empty() || std::string(PLANTED_LOADER).empty())       \
      GTEST_SKIP() << "needs a program with no loader, built for x86-64 and aarch64 only"; \
  } while (false)

namespace ssftest {

namespace {

using testing_support::ChildErrors;
using testing_support::kStrace;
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
      // An unset shell variable as --out, which would lose the result.
      {"digest with an empty --out", SSFHOST, {"--lib", lib, "digest", "--in", document, "--out", ""}, 2,
       "ssfhost: digest needs --out FILE to keep the digest, not an empty name\n", "", "SsfDigest"},
      {"verify with an empty --out", SSFHOST, {"--lib", lib, "verify", "--in", data, "--out", ""}, 2,
       "ssfhost: verify needs --out FILE, not an empty name\n", "", "SsfVerify"},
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
// bytes, a link's target; a FIFO or device only as such).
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
    } else if (fs::is_regular_file(status)) {
      state += " file " + testing_support::readFile(entry.path().string());
    } else {
      state += " special";  // a FIFO is never opened: that would wait for a writer
    }
    tree[entry.path().lexically_relative(root).string()] = state;  // not following a link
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
// $DAMAGED_FIRST is a PEM file of a broken certificate and $CA; $TWO_DER
// holds $CA and $CERT in DER one after the other, $DER_AND_MORE $CA in DER
// and bytes that are no certificate, $CRL_AND_MORE the same for $CRL;
// $ENCRYPTED_KEY is $KEY encrypted in PEM, $ENCRYPTED_DER_KEY in DER.
// $FOREIGN_CRL is a CRL of the CA's name that another key signed,
// $CRL_THEN_FOREIGN $CRL and that one; $NO_CRL_SIGN_CA is a CA of the CA
// whose key usage lacks cRLSign, $NO_CRL_SIGN_CRL a CRL it signed.
// $CRL_SIGNER and $CRL_SIGNING_CA are certificates the CA issued with its
// own name and another key, one no CA, one a CA that may not sign
// certificates, both with cRLSign; $CRL_SIGNER_CRL and $CRL_SIGNING_CA_CRL
// are CRLs of the CA's name that they signed, listing the signer for key
// compromise. CRLs of the CA that the platform cannot use: $CRITICAL_CRL
// (a critical extension nobody reads), $ISSUER_ENTRY_CRL (an entry of
// another issuer's certificate), $INDIRECT_CRL, $ATTRIBUTES_CRL (of
// attribute certificates only). CRLs of the CA that list $CERT for key
// compromise: $REVOKING_CRL (current), and those the platform reads but
// takes to vouch for no certificate, $UNDATED_CRL and $UNISSUED_CRL (a
// nextUpdate, a thisUpdate that names no moment), $UNNUMBERED_DELTA_CRL (a
// delta CRL without a CRL number), $SAME_NUMBER_DELTA_CRL and
// $LOWER_NUMBER_DELTA_CRL (delta CRLs of base 5 numbered 5 and 3),
// $INVERTED_CRL and $INSTANT_CRL (a nextUpdate before its thisUpdate, and
// at it), $SOME_REASONS_CRL (of keyCompromise only) and $AHEAD_CRL (issued
// a year ahead); $DELTA_CRL, a delta CRL 6 of base 5, vouches beside its
// base.
std::map<std::string, std::string> adminEnvironment() {
  const Pki& pki = Pki::get();
  const std::string folder = scratchFile("folder");
  EXPECT_EQ(runChild("/bin/mkdir", {"-p", folder}, {}).exitCode, 0);
  const std::string ca = testing_support::readFile(pki.pem("ca"));
  const std::string caDer = derOfPem(pki.pem("ca"));
  const std::string damagedBlock = "-----BEGIN CERTIFICATE-----\nMIIBAA==\n-----END CERTIFICATE-----\n";
  const std::string encrypted = scratchFile("encrypted.pem");
  const std::string encryptedDer = scratchFile("encrypted.der");
  for (const auto& [path, form] : {std::pair{encrypted, "PEM"}, std::pair{encryptedDer, "DER"}})
    opensslOutput({"pkcs8", "-topk8", "-in", pki.key("ee256"), "-v2", "aes-256-cbc", "-passout", "pass:passphrase",
                   "-outform", form, "-out", path});
  const time_t now = time(nullptr);
  const std::string foreignCrl = crlOn({"ca", "stranger", now - 60, now + 86400, nullptr, 0});
  const std::string noCrlSignCrl = crlOn({"nocrlsignca", "nocrlsignca", now - 60, now + 86400, nullptr, 0});
  const std::string crlDer = opensslOutput({"crl", "-in", pki.file("pki/ca.crl"), "-outform", "DER"});
  const auto caCrl = [now](const char* signer) {
    return testing_support::CrlTerms{"ca", signer, now - 60, now + 86400, "ee256", now - 3600,
                                     CRL_REASON_KEY_COMPROMISE};
  };
  testing_support::CrlTerms critical = caCrl("ca");
  critical.foreignCritical = true;
  testing_support::CrlTerms issuerEntry = caCrl("ca");
  issuerEntry.otherIssuerFirst = true;
  testing_support::CrlTerms indirect = caCrl("ca");
  indirect.limits = testing_support::kIndirect;
  testing_support::CrlTerms attributes = caCrl("ca");
  attributes.limits = testing_support::kOnlyAttributes;
  testing_support::CrlTerms undated = caCrl("ca");
  undated.thisUpdate = now - 3 * 86400;
  undated.nextUpdateText = "991399999999Z";
  testing_support::CrlTerms unissued = caCrl("ca");
  unissued.thisUpdateText = "991399999999Z";
  testing_support::CrlTerms unnumberedDelta = caCrl("ca");
  unnumberedDelta.deltaOf = 5;
  const auto delta = [&caCrl](long number) {
    testing_support::CrlTerms terms = caCrl("ca");
    terms.number = number;
    terms.deltaOf = 5;
    return terms;
  };
  testing_support::CrlTerms inverted = caCrl("ca");
  inverted.nextUpdate = inverted.thisUpdate - 3600;
  testing_support::CrlTerms instant = caCrl("ca");
  instant.nextUpdate = instant.thisUpdate;
  testing_support::CrlTerms someReasons = caCrl("ca");
  someReasons.limits = testing_support::kSomeReasons;
  testing_support::CrlTerms ahead = caCrl("ca");
  ahead.thisUpdate = now + 365 * 86400;
  ahead.nextUpdate = ahead.thisUpdate + 86400;
  return {{"ADM", MAVIKADM},
          {"CRL_SIGNER", pki.pem("crlsigner")},
          {"CRL_SIGNER_CRL", scratchWith("crl-signer.crl", crlOn(caCrl("crlsigner")))},
          {"CRL_SIGNING_CA", pki.pem("crlsigningca")},
          {"CRL_SIGNING_CA_CRL", scratchWith("crl-signing-ca.crl", crlOn(caCrl("crlsigningca")))},
          {"CRITICAL_CRL", scratchWith("critical.crl", crlOn(critical))},
          {"ISSUER_ENTRY_CRL", scratchWith("issuer-entry.crl", crlOn(issuerEntry))},
          {"INDIRECT_CRL", scratchWith("indirect.crl", crlOn(indirect))},
          {"ATTRIBUTES_CRL", scratchWith("attributes.crl", crlOn(attributes))},
          {"UNDATED_CRL", scratchWith("undated.crl", crlOn(undated))},
          {"UNISSUED_CRL", scratchWith("unissued.crl", crlOn(unissued))},
          {"REVOKING_CRL", scratchWith("revoking.crl", crlOn(caCrl("ca")))},
          {"UNNUMBERED_DELTA_CRL", scratchWith("unnumbered-delta.crl", crlOn(unnumberedDelta))},
          {"DELTA_CRL", scratchWith("delta.crl", crlOn(delta(6)))},
          {"SAME_NUMBER_DELTA_CRL", scratchWith("same-number-delta.crl", crlOn(delta(5)))},
          {"LOWER_NUMBER_DELTA_CRL", scratchWith("lower-number-delta.crl", crlOn(delta(3)))},
          {"INVERTED_CRL", scratchWith("inverted.crl", crlOn(inverted))},
          {"INSTANT_CRL", scratchWith("instant.crl", crlOn(instant))},
          {"SOME_REASONS_CRL", scratchWith("some-reasons.crl", crlOn(someReasons))},
          {"AHEAD_CRL", scratchWith("ahead.crl", crlOn(ahead))},
          {"FOREIGN_CRL", scratchWith("foreign.crl", foreignCrl)},
          {"CRL_THEN_FOREIGN", scratchWith("then-foreign.crl", crlDer + foreignCrl)},
          {"NO_CRL_SIGN_CA", pki.pem("nocrlsignca")},
          {"NO_CRL_SIGN_CRL", scratchWith("no-crl-sign.crl", noCrlSignCrl)},
          {"DAMAGED_FIRST", scratchWith("damaged-first.pem", damagedBlock + ca)},
          {"TWO_DER", scratchWith("two.der", caDer + derOfPem(pki.pem("ee256")))},
          {"DER_AND_MORE", scratchWith("more.der", caDer + "more")},
          {"CRL_AND_MORE", scratchWith("more-crl.der", crlDer + "\n")},
          {"ENCRYPTED_KEY", encrypted},
          {"ENCRYPTED_DER_KEY", encryptedDer},
          {"KEY", pki.key("ee256")},
          {"CERT", pki.pem("ee256")},
          {"OTHER_KEY", pki.key("ee512")},
          {"CA", pki.pem("ca")},
          {"CRL", pki.file("pki/ca.crl")},
          {"CHAIN", scratchWith("chain.pem", ca + testing_support::readFile(pki.pem("ee256")))},
          {"DAMAGED", scratchWith("damaged.pem", ca + damagedBlock)},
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
      // Its line is waited for, not taken as failed by EAGAIN.
      {"PIN on a non-blocking descriptor", "",
       "python3 -c 'import os, subprocess, sys, time\n"
       "r, w = os.pipe(); os.set_blocking(r, False)\n"
       "child = subprocess.Popen(sys.argv[1:] + [\"--pin-fd\", str(r)], pass_fds=[r]); os.close(r)\n"
       "time.sleep(0.1); os.write(w, b\"secret\\n\"); os.close(w); sys.exit(child.wait())' " +
           newContainer,
       0, "", Made::containerWithPin},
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


// A stop the moment the second prompt is on screen, before the tool reads,
// as Ctrl-Z typed then would stop it: strace brings SIGTSTP with the write
// of the prompt, and the tool takes it once its prompt is on screen. strace
// runs out of the job, in a process group of its own (-DD), so that the
// shell sees the tool itself stopped. Brought back (fg), the tool asks
// again.
TEST(AdminTool, StoppedAsItsPromptAppears) {
  NEED_STRACE("to stop mavikadm after its prompt");
  // Only the writes to the terminal count: the sanitizers' run-time writes
  // into pipes of its own at times.
  const std::string held = std::string(kStrace) +
                           " -DD -qq -o /dev/null -P \"$(tty)\" -e trace=write "
                           "-e inject=write:signal=SIGTSTP:when=3 " +
                           kNewContainer;
  runAdminCases({
      {"stopped as the second prompt appears", "",
       "ASAN_OPTIONS=detect_leaks=0 \"$TERMINAL\" typed '@stopped ' typed -- /bin/bash -c 'set -m; " + held +
           "; echo \"stopped $?\"; fg; echo \"exit $?\"'",
       0, "", Made::containerWithPin, "",
       "stopped 148\r\n" + held + "\r\nPIN again: <typed>\r\n$ROOT/keys/user/k\r\nexit 0\r\n", "typed"},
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
      // The building folder goes before the folders made for it.
      {"write that fails part way in a new root", "",
       "trap '' XFSZ; prlimit --fsize=150 " + newContainer + " < \"$PIN\"", 1, "private.p8: File too large\n"},
      {"root writable by group", "chmod 0775 \"$ROOT\"", newContainer + " < \"$PIN\"", 1,
       "mavikadm: key container refused: $ROOT is writable by group or others; the platform reads nothing from "
       "there (chmod go-w $ROOT)\n"},
      {"keys folder through a file", ": > \"$ROOT/keys\"", newContainer + " < \"$PIN\"", 1,
       "mavikadm: cannot create the folder $ROOT/keys/user: Not a directory\n"},
      {"a huge key file", "truncate -s 2G \"$HUGE\"", "\"$ADM\" new-container user/k --key \"$HUGE\" --no-pin", 1,
       ": it has 2147483648 bytes, more than a certificate, CRL or key file may have (1 GiB)\n"},
      // A container is in place only once it is reported.
      {"a report that cannot be written", "", newContainer + " < \"$PIN\" > /dev/full", 1,
       "mavikadm: cannot report the container on standard output: No space left on device; it is not kept\n"},
      {"a new container beside others", made + "; mv \"$ROOT/keys/user/k\" \"$ROOT/keys/user/j\"",
       newContainer + " < \"$PIN\"", 0, "", Made::containerWithPin, "[ -f \"$ROOT/keys/user/j/private.p8\" ]"},
  });
}

// new-container ended at the rename that puts its container in place. A
// failure there leaves nothing, not even the folders made for the
// container; a kill leaves the building folder, key and all, which the
// next new-container in that folder removes.
TEST(AdminTool, NewContainerEndedAtItsRename) {
  NEED_STRACE("to fail mavikadm's rename");
  const std::string atRename = std::string("ASAN_OPTIONS=detect_leaks=0 ") + kStrace +
                               " -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:";
  const std::string noPin = " --no-pin < /dev/null";
  runAdminCases({
      {"a failure in a new root", "", atRename + "error=EIO " + kNewContainer + noPin, 1,
       "mavikadm: cannot put the container in place at $ROOT/keys/user/k: Input/output error\n"},
      {"a kill, then another container", "",
       atRename + "signal=SIGKILL " + kNewContainer + noPin +
           "; ls -A \"$ROOT/keys/user\" | grep -q '^\\.new-container\\.' && "
           "\"$ADM\" new-container user/j --key \"$OTHER_KEY\"" + noPin,
       0, "", Made::something, "[ \"$(ls -A \"$ROOT/keys/user\")\" = j ]", "$ROOT/keys/user/j\n"},
  });
}

// In a child process: runs `argv`, or ends with 127 where it cannot.
[[noreturn]] void execOrExit(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  execv(pointers[0], pointers.data());
  _exit(127);
}

// Starts `argv` (mavikadm, or strace that runs it) in the root `root`, with
// `environment` besides, standard input on /dev/null, standard error and
// output into the files `errors` and `output` (/dev/null when empty; output
// to the descriptor `outputFd` instead when it is given) and the PIN file
// `pin` on descriptor 3 (none when empty); its process id.
pid_t startAdmin(const std::vector<std::string>& argv, const std::string& root, const std::string& pin = "",
                 const std::string& errors = "", const std::map<std::string, std::string>& environment = {},
                 const std::string& output = "", int outputFd = -1) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("MAVIK_ROOT", root.c_str(), 1);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    if (outputFd >= 0) {
      dup2(outputFd, STDOUT_FILENO);
    } else {
      dup2(output.empty() ? null : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    }
    dup2(errors.empty() ? null : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    if (!pin.empty()) dup2(open(pin.c_str(), O_RDONLY), 3);
    execOrExit(argv);
  }
  return child;
}

// The options `options` and then `more`.
std::vector<std::string> plus(std::vector<std::string> options, const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// The command line of mavikadm with `arguments`, under strace with
// `options` when they are given.
std::vector<std::string> adminLine(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv;
  if (!options.empty()) argv.push_back(kStrace);
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(MAVIKADM);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// Runs mavikadm with `arguments` in the root `root`, the PIN file `pin` on
// descriptor 3 (none when empty), and sends it `signal` after `delay`
// unless it ended before; its wait status.
int runAndSignal(const std::vector<std::string>& arguments, const std::string& root, const std::string& pin,
                 int signal, std::chrono::microseconds delay) {
  const pid_t child = startAdmin(adminLine(arguments), root, pin);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + delay;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, signal);
      const std::optional<int> ended = testing_support::waitWithin(child);
      EXPECT_TRUE(ended) << "mavikadm did not end after signal " << signal << ": killed";
      status = ended.value_or(-1);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return status;
}

// Runs `first`, what a case needs done in the root before its command
// (nothing when it is empty), to its end; whether it did its work.
bool ranFirst(const std::vector<std::string>& first, const std::string& root) {
  if (first.empty()) return true;
  const int status = runAndSignal(first, root, "", SIGKILL, std::chrono::seconds(60));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::set<std::string> namesIn(const std::string& root) {
  std::set<std::string> names;
  for (const auto& entry : treeOf(root)) names.insert(entry.first);
  return names;
}

// A command ended by a signal at any point leaves the root as it was or
// with its work complete: never a building folder, a temporary file, or a
// part of what it was to store.
TEST(AdminTool, ASignalAtAnyPointLeavesNothingHalfDone) {
  const std::map<std::string, std::string> files = adminEnvironment();
  struct Command {
    std::vector<std::string> arguments;
    std::string pin;
    Made made;
    std::vector<std::string> first = {};  // a command run whole in the root before, unless empty
  };
  const Command commands[] = {
      {{"new-container", "user/k", "--key", files.at("KEY"), "--pin-fd", "3"}, files.at("PIN"), Made::containerWithPin},
      {{"new-container", "user/k", "--key", files.at("KEY"), "--no-pin"}, "", Made::containerWithoutPin},
      {{"add-cert", "user/CA", files.at("CHAIN")}, "", Made::something},
      {{"add-crl", "user/CA", files.at("CRL")}, "", Made::something, {"add-cert", "user/Root", files.at("CA")}},
  };
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  std::mt19937 random(std::random_device{}());
  for (const Command& command : commands) {
    SCOPED_TRACE(command.arguments[0]);
    // What a whole run makes, and how long it takes.
    testing_support::TempDir whole;
    ASSERT_TRUE(ranFirst(command.first, whole.path()));
    const auto start = std::chrono::steady_clock::now();
    const int status = runAndSignal(command.arguments, whole.path(), command.pin, SIGKILL, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const std::set<std::string> complete = namesIn(whole.path());
    for (int run = 0; run < 8; ++run) {
      testing_support::TempDir root;
      ASSERT_TRUE(ranFirst(command.first, root.path()));
      const std::set<std::string> before = namesIn(root.path());
      const int signal = signals[run % 3];
      const std::chrono::microseconds delay(std::uniform_int_distribution<long long>(0, took.count())(random));
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay.count()) + " us");
      const int ended = runAndSignal(command.arguments, root.path(), command.pin, signal, delay);
      EXPECT_TRUE((WIFEXITED(ended) && WEXITSTATUS(ended) == 0) || (WIFSIGNALED(ended) && WTERMSIG(ended) == signal))
          << ended;
      const std::set<std::string> names = namesIn(root.path());
      if (names == before) continue;
      EXPECT_EQ(names, complete);
      if (names == complete && command.made != Made::something)
        expectContainer(root.path(), command.made == Made::containerWithPin, "secret");
    }
  }
}

// SIGTERM the moment new-container has put its container in place (it is
// held as its rename returns, and the signal is sent meanwhile): the
// container is either in place and reported, or not in place, and no
// building folder is left.
TEST(AdminTool, NewContainerSignalledRightAfterItsRename) {
  NEED_STRACE("to hold mavikadm at its rename");
  testing_support::TempDir scratch;
  const std::string root = scratch.file("root");
  const std::string trace = scratch.file("trace");
  const std::string output = scratch.file("output");
  testing_support::HeldProgram held(
      startAdmin(
          adminLine({"new-container", "user/k", "--key", Pki::get().key("ee256"), "--no-pin"},
                    plus({"-qq", "-o", trace, "-e", "trace=renameat2"}, testing_support::holdAt("renameat2", 1))),
          root, "", scratch.file("errors"), {{"ASAN_OPTIONS", "detect_leaks=0"}}, output),
      trace);
  ASSERT_TRUE(held.reached()) << held.why();
  EXPECT_TRUE(contains(testing_support::callsAroundHold(trace).before, ", \"k\", RENAME_NOREPLACE) = 0"))
      << testing_support::readFile(trace);
  ASSERT_EQ(kill(held.program(), SIGTERM), 0);
  ASSERT_TRUE(held.end()) << "mavikadm did not end: killed";
  const std::string container = root + "/keys/user/k";
  if (std::filesystem::exists(container)) {
    EXPECT_EQ(testing_support::readFile(output), container + "\n") << "in place, but not reported";
  }
  for (const std::string& name : namesIn(root)) EXPECT_FALSE(contains(name, ".new-container.")) << name;
}

// add-cert and add-crl report what they stored or keep none of it: a
// report that cannot be written takes back the files put in place and the
// folders made for them, and says why. One written to /dev/tty reaches the
// terminal that opened it, which need not be the command's own: here a
// shell on one terminal opens it, and runs the command on a second one,
// whose screen goes to the file $ROOT/second. A background job's report to
// its terminal, set with tostop to stop background writes, goes out: the
// write would stop the command, its work in place and the lock of the
// stores held, until someone brought the job back. bash's `wait` returns
// as a job stops as well as when it ends; the shell's notes on its jobs go
// to /dev/null (its standard error, but for `fg`, which needs the terminal
// there), and a job left stopped is killed. A job whose report fails is
// stopped as it says why on that terminal, but holds the lock no more by
// then: the next command goes on.
TEST(AdminTool, AddingKeepsOnlyWhatItReports) {
  const std::string root = "\"$ADM\" add-cert user/Root \"$CA\" > /dev/null";
  const std::string onSecondTerminal =
      "\"$TERMINAL\" -- /bin/sh -c 'exec 3>/dev/tty; \"$TERMINAL\" -- /bin/sh -c "
      "\"\\\"\\$ADM\\\" add-cert user/CA \\\"\\$CA\\\" >&3; echo exit \\$?\" > \"$ROOT/second\"'";
  const std::string inTheBackground =
      "\"$TERMINAL\" -- /bin/bash -c 'set -m; stty tostop; exec 3>&2 2>/dev/null; "
      "\"$ADM\" add-cert user/CA \"$CA\" 2>&3 & wait $!; echo \"exit $?\"; kill -KILL %1 || :'";
  const std::string failingInTheBackground =
      "\"$TERMINAL\" -- /bin/bash -c 'set -m; stty tostop; exec 3>&2 2>/dev/null; "
      "\"$ADM\" add-cert user/CA \"$CA\" >&- 2>&3 & wait $!; echo \"stopped $?\"; "
      "\"$ADM\" add-cert user/Root \"$CA\" >/dev/null 2>&3; echo \"next $?\"; "
      "exec 2>&3; fg >/dev/null; echo \"exit $?\"'";
  runAdminCases({
      {"a certificate, standard output /dev/tty of another terminal", "", onSecondTerminal, 0, "", Made::something,
       "grep -q '^exit 0' \"$ROOT/second\" && ! grep -q stores \"$ROOT/second\" && "
       "[ -f \"$ROOT\"/stores/user/CA/0001-*.cer ]",
       "$ROOT/stores/user/CA/0001-"},
      {"a certificate, reported by a background job to its terminal with tostop", "", inTheBackground, 0, "",
       Made::something, "[ -f \"$ROOT\"/stores/user/CA/0001-*.cer ]", ".cer\r\nexit 0\r\n"},
      {"a certificate unreported by a background job, stopped as it says why with tostop", "",
       failingInTheBackground, 0, "", Made::something,
       "[ -f \"$ROOT\"/stores/user/Root/0001-*.cer ] && ! [ -e \"$ROOT/stores/user/CA\" ]",
       "stopped 150\r\nnext 0\r\nmavikadm: cannot report the certificate on standard output: Bad file descriptor; "
       "it is not kept\r\nexit 1\r\n"},
      {"a certificate, standard output full", "", "\"$ADM\" add-cert user/CA \"$CA\" > /dev/full", 1,
       "mavikadm: cannot report the certificate on standard output: No space left on device; it is not kept\n"},
      {"two certificates, standard output closed", "", "\"$ADM\" add-cert user/CA \"$CHAIN\" >&-", 1,
       "mavikadm: cannot report the certificates on standard output: Bad file descriptor; they are not kept\n"},
      {"a CRL, standard output full", root, "\"$ADM\" add-crl user/CA \"$CRL\" > /dev/full", 1,
       "mavikadm: cannot report the CRL on standard output: No space left on device; it is not kept\n"},
      {"a CRL, standard output closed", root, "\"$ADM\" add-crl user/CA \"$CRL\" >&-", 1,
       "mavikadm: cannot report the CRL on standard output: Bad file descriptor; it is not kept\n"},
  });
}

// The system calls that strace's command line `argv` shows a run of
// mavikadm in the root `root` make, from the first whose line `from` picks
// to its end: each as its name and how many calls of that name the run
// made up to it, as strace's `when` counts them. Its standard output goes
// into `output`.
std::vector<std::pair<std::string, int>> callsFrom(std::vector<std::string> argv, const std::string& root,
                                                   const std::string& output,
                                                   const std::function<bool(const std::string& line)>& from) {
  testing_support::TempDir scratch;
  const std::string trace = scratch.file("trace");
  argv.insert(argv.begin() + 1, {"-qq", "-o", trace});
  const pid_t tracer = startAdmin(argv, root, "", "", {{"ASAN_OPTIONS", "detect_leaks=0"}}, output);
  const std::optional<int> status = testing_support::waitWithin(tracer);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << status.value_or(-1);
  std::map<std::string, int> counted;
  std::vector<std::pair<std::string, int>> calls;
  for (const std::string& line : lines(testing_support::readFile(trace))) {
    const size_t open = line.find('(');
    if (open == 0 || open == std::string::npos ||
        line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != open)
      continue;
    const std::string name = line.substr(0, open);
    const int count = ++counted[name];
    if (!calls.empty() || from(line)) calls.emplace_back(name, count);
  }
  return calls;
}

// add-cert and add-crl ended by a signal at the rename of what they add
// into place, or at any system call after it up to their exit (strace
// sends it as the call is entered): either what they add is stored and
// reported, or nothing is stored and nothing reported.
TEST(AdminTool, AddingEndedFromItsRenameToItsExit) {
  NEED_STRACE("to signal mavikadm at its system calls");
  const Pki& pki = Pki::get();
  const std::string chain =
      scratchWith("chain.pem", testing_support::readFile(pki.pem("ca")) + testing_support::readFile(pki.pem("ee256")));
  struct Command {
    std::vector<std::string> arguments;
    std::vector<std::string> first = {};  // a command run whole in the root before, unless empty
  };
  const Command commands[] = {
      {{"add-cert", "user/CA", chain}},
      {{"add-crl", "user/CA", pki.file("pki/ca.crl")}, {"add-cert", "user/Root", pki.pem("ca")}},
  };
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const Command& command : commands) {
    SCOPED_TRACE(command.arguments[0]);
    // Every run starts from a copy of one root, prepared once.
    testing_support::TempDir start;
    const std::string startRoot = start.file("root");
    ASSERT_EQ(mkdir(startRoot.c_str(), 0700), 0);
    ASSERT_TRUE(ranFirst(command.first, startRoot));
    auto prepared = [&startRoot](const std::string& root) {
      return runChild("/bin/cp", {"-a", startRoot, root}, {}).exitCode == 0;
    };
    testing_support::TempDir whole;
    const std::string wholeRoot = whole.file("root");
    ASSERT_TRUE(prepared(wholeRoot));
    const std::vector<std::pair<std::string, int>> calls =
        callsFrom(adminLine(command.arguments, {"-e", "trace=all"}), wholeRoot, whole.file("output"),
                  [](const std::string& line) { return line.rfind("rename", 0) == 0; });
    const std::string wholeReport = testing_support::readFile(whole.file("output"));
    ASSERT_GT(calls.size(), 2u) << "no rename seen";
    const std::set<std::string> complete = namesIn(wholeRoot);
    // The runs the signal ended, and those it was to end: every one but
    // those signalled at the exit itself, which ends the process before it
    // could take a signal.
    std::vector<std::string> ended;
    std::vector<std::string> meant;
    for (size_t at = 0; at < calls.size(); ++at) {
      const auto& [call, count] = calls[at];
      // Every signal at the rename, one after another at the calls after it.
      for (size_t which = 0; which < 3; ++which) {
        if (at > 0 && which != at % 3) continue;
        const auto& [signal, signalName] = signals[which];
        const std::string run = std::string(signalName) + " at call " + std::to_string(count) + " of " + call;
        SCOPED_TRACE(run);
        if (call != "exit_group") meant.push_back(run);
        testing_support::TempDir scratch;
        const std::string root = scratch.file("root");
        const std::string output = scratch.file("output");
        ASSERT_TRUE(prepared(root));
        const std::set<std::string> before = namesIn(root);
        const std::string inject = "inject=" + call + ":signal=" + signalName + ":when=" + std::to_string(count);
        const pid_t tracer =
            startAdmin(adminLine(command.arguments, {"-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e", inject}),
                       root, "", "", {{"ASAN_OPTIONS", "detect_leaks=0"}}, output);
        const std::optional<int> waited = testing_support::waitWithin(tracer);
        ASSERT_TRUE(waited) << "mavikadm did not end: killed";
        const int status = *waited;
        EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                    (WIFSIGNALED(status) && WTERMSIG(status) == signal))
            << status;
        if (WIFSIGNALED(status) && WTERMSIG(status) == signal) ended.push_back(run);
        const std::string reported = testing_support::readFile(output);
        const std::set<std::string> names = namesIn(root);
        if (names == before) {
          EXPECT_EQ(reported, "") << "reported, but not stored";
        } else {
          EXPECT_EQ(names, complete);
          std::string expected = wholeReport;
          for (size_t place = expected.find(wholeRoot); place != std::string::npos;
               place = expected.find(wholeRoot, place + root.size()))
            expected.replace(place, wholeRoot.size(), root);
          EXPECT_EQ(reported, expected) << "stored, but not reported";
        }
      }
    }
    EXPECT_EQ(ended, meant) << ended.size() << " runs ended by the signal, of " << meant.size() << " meant";
  }
}

// Writes into `fd` until it takes no more: its count of bytes.
size_t fill(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  EXPECT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  size_t filled = 0;
  // Blocks, then single bytes, for room a block no longer fits in.
  for (size_t size : {block.size(), size_t{1}}) {
    for (ssize_t written; (written = write(fd, block.data(), size)) > 0;) filled += static_cast<size_t>(written);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
  }
  // The command gets it as a shell passes it on: blocking.
  EXPECT_EQ(fcntl(fd, F_SETFL, flags), 0);
  return filled;
}

// A new pty of the instance /dev/ptmx opens, its slave raw so that what
// comes out is what was written: its master and slave, each -1 where it
// could not be had.
std::pair<int, int> rawPty() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return {-1, -1};
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios mode{};
  if (slave >= 0 && tcgetattr(slave, &mode) == 0) {
    cfmakeraw(&mode);
    if (tcsetattr(slave, TCSANOW, &mode) == 0) return {master, slave};
  }
  if (slave >= 0) close(slave);
  return {master, -1};
}

enum class Holding { fullPipe, stoppedTerminal, fullSocket, pipeWithoutReader, ptyMaster };

// Standard output that takes nothing until the test lets it: the end the
// command writes to, the test's end, and how many bytes the test put in
// first to fill it.
struct HeldOutput {
  explicit HeldOutput(Holding holding) {
    int ends[2] = {-1, -1};
    switch (holding) {
      case Holding::fullPipe:
      case Holding::pipeWithoutReader:
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        test = ends[0];
        command = ends[1];
        if (holding == Holding::fullPipe) {
          filled = fill(command);
        } else {
          close(test);
          test = -1;
        }
        break;
      case Holding::fullSocket:
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        test = ends[0];
        command = ends[1];
        filled = fill(command);
        break;
      case Holding::stoppedTerminal:
      case Holding::ptyMaster: {
        const auto [master, slave] = rawPty();
        EXPECT_GE(master, 0);
        EXPECT_GE(slave, 0);
        if (holding == Holding::stoppedTerminal) {
          // The command writes to the slave, its output stopped as Ctrl-S
          // stops it.
          test = master;
          command = slave;
          EXPECT_EQ(tcflow(command, TCOOFF), 0);
        } else {
          // Not held: the command writes into the master, the test reads
          // the slave.
          command = master;
          test = slave;
        }
        break;
      }
    }
  }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;
  ~HeldOutput() {
    for (int fd : {command, test})
      if (fd >= 0) close(fd);
  }
  int command = -1;
  int test = -1;
  size_t filled = 0;
};

// Reads what comes out of `output` until `child` has ended and nothing
// more comes: the bytes after those the test filled it with, and the
// child's wait status (empty when it did not end within testing_support's
// patience: then it is killed).
std::pair<std::string, std::optional<int>> drainUntilEnded(const HeldOutput& output, pid_t child) {
  const int flags = fcntl(output.test, F_GETFL);
  EXPECT_EQ(fcntl(output.test, F_SETFL, flags | O_NONBLOCK), 0);
  std::string data;
  std::optional<int> status;
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kPatience;
  for (bool ended = false;;) {
    char buffer[65536];
    ssize_t got;
    while ((got = read(output.test, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(got));
    if (ended) break;
    int waited = 0;
    if (waitpid(child, &waited, WNOHANG) == child) {
      status = waited;
      ended = true;  // one more read for what it wrote last
    } else if (std::chrono::steady_clock::now() >= deadline) {
      status = testing_support::waitWithin(child, std::chrono::seconds(0));
      break;
    } else {
      pollfd readable{output.test, POLLIN, 0};
      poll(&readable, 1, 10);
    }
  }
  return {data.size() >= output.filled ? data.substr(output.filled) : data, status};
}

// The command lines of ReportsThatCannotDrain and where each puts its
// work: the path it reports, once it is there.
struct ReportingCommand {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> first;  // a command run whole in the root before, unless empty
  std::function<std::string(const std::string& root)> placed;
};

// The one file whose name ends in `suffix` in the folder `folder`, or "".
std::string onlyFileIn(const std::string& folder, const std::string& suffix) {
  std::error_code error;
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found = entry.path().string();
  }
  return found;
}

std::vector<ReportingCommand> reportingCommands() {
  const Pki& pki = Pki::get();
  return {
      {"add-cert",
       {"add-cert", "user/CA", pki.pem("ca")},
       {},
       [](const std::string& root) { return onlyFileIn(root + "/stores/user/CA", ".cer"); }},
      {"add-crl",
       {"add-crl", "user/CA", pki.file("pki/ca.crl")},
       {"add-cert", "user/Root", pki.pem("ca")},
       [](const std::string& root) { return onlyFileIn(root + "/stores/user/CA/crl", ".crl"); }},
      {"new-container",
       {"new-container", "user/k", "--key", pki.key("ee256"), "--no-pin"},
       {},
       [](const std::string& root) {
         const std::string container = root + "/keys/user/k";
         return std::filesystem::exists(container) ? container : std::string();
       }},
  };
}

// Starts `command` in a root of its own, as `first` left it, with standard
// output `output`, and waits until its work is in place, so that it waits
// in its report: its process id, or 0 when it ended first or its work did
// not appear within testing_support's patience.
pid_t startUntilPlaced(const ReportingCommand& command, const std::string& root, const std::string& errors,
                       const HeldOutput& output) {
  const pid_t child = startAdmin(adminLine(command.arguments), root, "", errors, {}, "", output.command);
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kPatience;
  int status = 0;
  while (command.placed(root).empty()) {
    if (waitpid(child, &status, WNOHANG) == child) return 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      testing_support::waitWithin(child, std::chrono::seconds(0));
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return child;
}

// A command whose work is in place and whose report waits on standard
// output, held full by the test (a pipe nobody reads, a terminal stopped by
// Ctrl-S, a socket): an ending signal takes the work back and ends it, the
// lock free for the next command; an output that then drains gets the
// report, and the work is kept. Neither changes the mode of the command's
// standard output, which a shell shares. A pipe whose reader is gone ends
// it as it always did, by SIGPIPE and with nothing kept.
TEST(AdminTool, AReportThatCannotDrain) {
  enum class Then { signalled, drained, broken };
  const struct {
    const char* name;
    Holding holding;
    Then then;
  } outputs[] = {
      {"a full pipe, then a signal", Holding::fullPipe, Then::signalled},
      {"a full pipe, then drained", Holding::fullPipe, Then::drained},
      {"a stopped terminal, then a signal", Holding::stoppedTerminal, Then::signalled},
      {"a stopped terminal, then started", Holding::stoppedTerminal, Then::drained},
      {"a full socket, then a signal", Holding::fullSocket, Then::signalled},
      {"a full socket, then drained", Holding::fullSocket, Then::drained},
      {"a pipe whose reader is gone", Holding::pipeWithoutReader, Then::broken},
  };
  for (const ReportingCommand& command : reportingCommands()) {
    SCOPED_TRACE(command.name);
    for (const auto& output : outputs) {
      SCOPED_TRACE(output.name);
      testing_support::TempDir scratch;
      const std::string root = scratch.file("root");
      ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
      ASSERT_TRUE(ranFirst(command.first, root));
      const std::map<std::string, std::string> before = treeOf(root);
      const HeldOutput held(output.holding);
      ASSERT_GE(held.command, 0);
      const int flags = fcntl(held.command, F_GETFL);
      const std::string errors = scratch.file("errors");
      if (output.then == Then::broken) {
        const pid_t child = startAdmin(adminLine(command.arguments), root, "", errors, {}, "", held.command);
        const std::optional<int> status = testing_support::waitWithin(child);
        ASSERT_TRUE(status) << "it did not end: killed";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << *status;
        EXPECT_EQ(changedEntries(before, treeOf(root)), std::vector<std::string>{});
        continue;
      }
      const pid_t child = startUntilPlaced(command, root, errors, held);
      ASSERT_GT(child, 0) << "its work was not seen in place: " << testing_support::readFile(errors);
      const std::string placed = command.placed(root);
      if (output.then == Then::signalled) {
        ASSERT_EQ(kill(child, SIGTERM), 0);
        const std::optional<int> status = testing_support::waitWithin(child, std::chrono::seconds(30));
        ASSERT_TRUE(status) << "a signal did not end it as its report waited: killed";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
        EXPECT_EQ(changedEntries(before, treeOf(root)), std::vector<std::string>{}) << "its work was kept";
        // The next command is not held off.
        const auto next = runChild(MAVIKADM, command.arguments, {{"MAVIK_ROOT", root}}, ChildErrors::collected);
        EXPECT_EQ(next.exitCode, 0) << next.errors;
        EXPECT_EQ(next.output, command.placed(root) + "\n");
      } else {
        if (output.holding == Holding::stoppedTerminal) {
          EXPECT_EQ(tcflow(held.command, TCOON), 0);
        }
        const auto [report, status] = drainUntilEnded(held, child);
        ASSERT_TRUE(status) << "it did not end once its output drained: killed";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << *status << " " << testing_support::readFile(errors);
        EXPECT_EQ(report, placed + "\n");
        EXPECT_TRUE(std::filesystem::exists(placed)) << placed;
      }
      EXPECT_EQ(fcntl(held.command, F_GETFL), flags) << "the mode of its standard output changed";
    }
  }
}

// A report that nobody takes ends the command after a minute: the work is
// taken back, and the command says so.
TEST(AdminTool, AReportNobodyTakes) {
  const ReportingCommand command = reportingCommands().front();
  testing_support::TempDir scratch;
  const std::string root = scratch.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  const HeldOutput held(Holding::fullPipe);
  const std::string errors = scratch.file("errors");
  const pid_t child = startUntilPlaced(command, root, errors, held);
  ASSERT_GT(child, 0) << "its work was not seen in place: " << testing_support::readFile(errors);
  const std::optional<int> status = testing_support::waitWithin(child, std::chrono::seconds(120));
  ASSERT_TRUE(status) << "it did not end: killed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_EQ(testing_support::readFile(errors),
            "mavikadm: cannot report the certificate on standard output: not all of it was taken within 60 seconds "
            "(a pipe nobody reads, a terminal stopped by Ctrl-S); it is not kept\n");
  EXPECT_EQ(namesIn(root), std::set<std::string>{});
}

// The master of a pty as standard output (a program that runs the command
// on a pty of its own): opened anew, it would be a new pty that nobody
// reads, so the report goes through standard output itself and reaches the
// slave, and the work is kept.
TEST(AdminTool, AReportOnTheMasterOfAPty) {
  const ReportingCommand command = reportingCommands().front();
  testing_support::TempDir scratch;
  const std::string root = scratch.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  const HeldOutput pty(Holding::ptyMaster);
  ASSERT_GE(pty.test, 0);
  const int flags = fcntl(pty.command, F_GETFL);
  const std::string errors = scratch.file("errors");
  const pid_t child = startAdmin(adminLine(command.arguments), root, "", errors, {}, "", pty.command);
  const auto [report, status] = drainUntilEnded(pty, child);
  ASSERT_TRUE(status) << "it did not end: killed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << " " << testing_support::readFile(errors);
  const std::string placed = command.placed(root);
  EXPECT_FALSE(placed.empty()) << "its work was not kept";
  EXPECT_EQ(report, placed + "\n") << "the slave did not get the report";
  EXPECT_EQ(fcntl(pty.command, F_GETFL), flags) << "the mode of its standard output changed";
}

// What the raw pty of `master` and `slave` has shown so far: all that was
// written to the slave before this call. The pty hands it on to the master
// later, in order, so a mark written now comes after it, and is waited for
// (within testing_support's patience).
std::string shownSoFar(int master, int slave) {
  const std::string mark = "<shown>";
  if (write(slave, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) return "<no mark written>";
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kPatience;
  while (data.size() < mark.size() || data.compare(data.size() - mark.size(), mark.size(), mark) != 0) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd readable{master, POLLIN, 0};
    char buffer[4096];
    const ssize_t got =
        left > 0 && poll(&readable, 1, static_cast<int>(left)) == 1 ? read(master, buffer, sizeof buffer) : -1;
    if (got <= 0) return data + "<no mark shown>";
    data.append(buffer, static_cast<size_t>(got));
  }
  return data.substr(0, data.size() - mark.size());
}

// Standard output /dev/tty that a process on pty A opened, handed to a
// command on pty B of another devpts instance, where B has A's number. The
// kernel names the terminal behind both alike, so only the node standard
// output is tells that it stands for whichever terminal its opener had:
// opened anew, it would be B. It is not opened anew: the report goes
// through standard output itself to A, and the work is kept; B never gets
// it.
TEST(AdminTool, AReportToDevTtyOfAPtyNumberedAsItsOwn) {
  NEED_MOUNT_NAMESPACE("to make a devpts instance of its own");
  const ReportingCommand command = reportingCommands().front();
  testing_support::TempDir scratch;
  const std::string root = scratch.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  const std::string errors = scratch.file("errors");
  const std::string onB = scratch.file("on-b");
  const auto [masterA, slaveA] = rawPty();
  ASSERT_GE(slaveA, 0);
  unsigned int number = 0;
  ASSERT_EQ(ioctl(masterA, TIOCGPTN, &number), 0);
  constexpr int kNoInstance = 125;
  constexpr int kNoSession = 126;
  const pid_t child = fork();
  if (child == 0) {
    // A devpts instance of its own, which /dev/ptmx and /dev/pts show.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0 ||
        mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0)
      _exit(kNoInstance);
    // Its ptys up to B, held open so that B gets A's number.
    int masterB = -1;
    int slaveB = -1;
    while (slaveB < 0) {
      const auto [master, slave] = rawPty();
      unsigned int made = 0;
      if (slave < 0 || ioctl(master, TIOCGPTN, &made) != 0 || made > number) _exit(kNoInstance);
      if (made == number) {
        masterB = master;
        slaveB = slave;
      }
    }
    const pid_t onA = fork();
    if (onA == 0) {
      // A session on A opens /dev/tty, and a session on B runs the command
      // with it as standard output.
      if (setsid() < 0 || ioctl(slaveA, TIOCSCTTY, 0) != 0) _exit(kNoSession);
      const int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
      const pid_t admin = tty >= 0 ? fork() : -1;
      if (admin == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int errorsFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (setsid() < 0 || ioctl(slaveB, TIOCSCTTY, 0) != 0 || null < 0 || errorsFd < 0 ||
            dup2(null, STDIN_FILENO) < 0 || dup2(tty, STDOUT_FILENO) < 0 || dup2(errorsFd, STDERR_FILENO) < 0)
          _exit(kNoSession);
        setenv("MAVIK_ROOT", root.c_str(), 1);
        execOrExit(adminLine(command.arguments));
      }
      int status = 0;
      if (admin < 0 || waitpid(admin, &status, 0) != admin) _exit(kNoSession);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    int status = 0;
    if (onA < 0 || waitpid(onA, &status, 0) != onA) _exit(kNoSession);
    const std::string shown = shownSoFar(masterB, slaveB);
    const int out = open(onB.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || write(out, shown.data(), shown.size()) != static_cast<ssize_t>(shown.size())) _exit(kNoSession);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kNoSession);
  }
  const std::optional<int> status = testing_support::waitWithin(child);
  const std::string shownOnA = shownSoFar(masterA, slaveA);
  close(masterA);
  close(slaveA);
  ASSERT_TRUE(status && WIFEXITED(*status)) << "it did not end: killed";
  const int exitCode = WEXITSTATUS(*status);
  ASSERT_NE(exitCode, kNoInstance) << "no devpts instance with a pty numbered " << number;
  ASSERT_NE(exitCode, kNoSession) << "the sessions on the two ptys could not be made";
  EXPECT_EQ(testing_support::readFile(onB), "") << "the report went to the command's own terminal";
  EXPECT_EQ(exitCode, 0) << testing_support::readFile(errors);
  const std::string placed = command.placed(root);
  EXPECT_FALSE(placed.empty()) << "its work was not kept";
  EXPECT_EQ(shownOnA, placed + "\n") << "the terminal of /dev/tty did not get the report";
}

// Waits until `child` is blocked in poll, where the report waits: whether
// it got there within testing_support's patience.
bool waitsInPoll(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kPatience;
  const std::string call = "/proc/" + std::to_string(child) + "/syscall";
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child)
      return false;
    // The number of the call it is blocked in, or "running".
    long number = -1;
    std::istringstream(testing_support::readFile(call)) >> number;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    if (number == SYS_ppoll) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A signal comes while the report waits on a full pipe. One the command
// ignores, as under nohup or as SIGINT in a background job of a script, or
// one blocked in the mask it inherits, stays so: once the pipe drains, the
// report is out and the work is kept. One that ends the command still
// takes its work back.
TEST(AdminTool, ASignalWhileTheReportWaits) {
  const ReportingCommand command = reportingCommands().front();
  enum class Inherited { ending, ignored, blocked };
  const struct {
    const char* name;
    int signal;
    Inherited inherited;
  } cases[] = {
      {"SIGHUP, ignored", SIGHUP, Inherited::ignored},
      {"SIGINT, ignored", SIGINT, Inherited::ignored},
      {"SIGHUP, blocked", SIGHUP, Inherited::blocked},
      {"SIGINT, blocked", SIGINT, Inherited::blocked},
      {"SIGTERM, blocked", SIGTERM, Inherited::blocked},
      {"SIGHUP", SIGHUP, Inherited::ending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir scratch;
    const std::string root = scratch.file("root");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    const std::map<std::string, std::string> before = treeOf(root);
    const HeldOutput held(Holding::fullPipe);
    const std::string errors = scratch.file("errors");
    // The command inherits the disposition and the mask, as from nohup or
    // a shell.
    struct sigaction disposition {};
    disposition.sa_handler = c.inherited == Inherited::ignored ? SIG_IGN : SIG_DFL;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(c.signal, &disposition, &previous), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    if (c.inherited == Inherited::blocked) sigaddset(&blocked, c.signal);
    sigset_t mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);
    const pid_t child = startUntilPlaced(command, root, errors, held);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &mask, nullptr), 0);
    ASSERT_EQ(sigaction(c.signal, &previous, nullptr), 0);
    ASSERT_GT(child, 0) << "its work was not seen in place: " << testing_support::readFile(errors);
    const std::string placed = command.placed(root);
    ASSERT_TRUE(waitsInPoll(child)) << "its report was not seen waiting";
    ASSERT_EQ(kill(child, c.signal), 0);
    const auto [report, status] = drainUntilEnded(held, child);
    ASSERT_TRUE(status) << "it did not end once its output drained: killed";
    if (c.inherited == Inherited::ending) {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
      EXPECT_EQ(changedEntries(before, treeOf(root)), std::vector<std::string>{}) << "its work was kept";
    } else {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
          << *status << " " << testing_support::readFile(errors);
      EXPECT_EQ(report, placed + "\n");
      EXPECT_TRUE(std::filesystem::exists(placed)) << placed;
    }
  }
}

// Runs `act` in a child process as `account` (its user and group, no
// others); its process id. The child ends with 0 when `act` returns true.
pid_t startAs(const passwd& account, const std::function<bool()>& act) {
  const pid_t child = fork();
  if (child == 0) {
    const bool done =
        setgroups(0, nullptr) == 0 && setgid(account.pw_gid) == 0 && setuid(account.pw_uid) == 0 && act();
    _exit(done ? 0 : 1);
  }
  return child;
}

// The same, waited for: whether `act` returned true.
bool as(const passwd& account, const std::function<bool()>& act) {
  const pid_t child = startAs(account, act);
  const std::optional<int> status = child > 0 ? testing_support::waitWithin(child) : std::nullopt;
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// A scratch folder with a folder every account can write in it, as the
// system's temporary folder is, for root and another account to race in.
struct SharedFolder {
  SharedFolder() : shared(scratch.file("shared")) {
    EXPECT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    EXPECT_EQ(mkdir(shared.c_str(), 0700), 0);
    EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
  }
  testing_support::TempDir scratch;
  const std::string shared;
};

// Root making a root in a folder every account can write, while another
// account races to make it first and to turn its stores folder elsewhere:
// root never writes through what the other account made. The other account
// wins: mavikadm is held after it last found no root there, right before
// it makes it.
TEST(AdminTool, AnotherAccountRacingInAFolderAllCanWrite) {
  NEED_ROOT_AND_NOBODY("to race with another account");
  NEED_STRACE("to hold mavikadm before its mkdirat");
  const passwd* nobody = testing_support::nobodyAccount();
  SharedFolder folder;
  const std::string root = folder.shared + "/root";
  const std::string elsewhere = folder.shared + "/elsewhere";
  const std::string errors = folder.scratch.file("errors");
  const std::vector<std::string> addCert{"add-cert", "user/My", Pki::get().pem("ca")};
  // The calls on the root, by its path or by its name in the folder above.
  const auto onRoot = [&root](const std::string& trace) {
    return std::vector<std::string>{"-qq", "-o", trace, "-P", root, "-P", "root", "-e", "trace=newfstatat,mkdirat"};
  };
  // Leak checking does not work under ptrace.
  const std::map<std::string, std::string> noLeakCheck{{"ASAN_OPTIONS", "detect_leaks=0"}};

  // How many times mavikadm looks at the root before it makes it, in a run
  // without the other account.
  const std::string walk = folder.scratch.file("walk");
  const auto alone =
      testing_support::waitWithin(startAdmin(adminLine(addCert, onRoot(walk)), root, "", "", noLeakCheck));
  ASSERT_TRUE(alone && WIFEXITED(*alone) && WEXITSTATUS(*alone) == 0) << "the run without the other account failed";
  const std::vector<std::string> walked = lines(testing_support::readFile(walk));
  const auto made = std::find_if(walked.begin(), walked.end(),
                                 [](const std::string& line) { return line.rfind("mkdirat(", 0) == 0; });
  ASSERT_NE(made, walked.end()) << testing_support::readFile(walk);
  const auto looks =
      std::count_if(walked.begin(), made, [](const std::string& line) { return line.rfind("newfstatat(", 0) == 0; });
  ASSERT_GT(looks, 0) << testing_support::readFile(walk);
  std::filesystem::remove_all(root);

  const std::string trace = folder.scratch.file("trace");
  testing_support::HeldProgram held(
      startAdmin(
          adminLine(addCert, plus(onRoot(trace), testing_support::holdAt("newfstatat", static_cast<int>(looks)))), root,
          "", errors, noLeakCheck),
      trace);
  ASSERT_TRUE(held.reached()) << held.why();
  EXPECT_TRUE(as(*nobody, [&] {
    return mkdir(root.c_str(), 0777) == 0 && chmod(root.c_str(), 0777) == 0 && mkdir(elsewhere.c_str(), 0777) == 0 &&
           chmod(elsewhere.c_str(), 0777) == 0 && symlink(elsewhere.c_str(), (root + "/stores").c_str()) == 0;
  })) << "the other account could not race";
  const auto status = held.end();
  ASSERT_TRUE(status) << "mavikadm did not end: killed";
  // Held after its last look, its mkdirat met what the other account made.
  const testing_support::CallsAroundHold around = testing_support::callsAroundHold(trace);
  EXPECT_TRUE(contains(around.before, "ENOENT")) << around.before;
  EXPECT_TRUE(around.after.rfind("mkdirat(", 0) == 0 && contains(around.after, "EEXIST")) << around.after;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_TRUE(contains(testing_support::readFile(errors),
                       "mavikadm: certificate store refused: " + root + " belongs to another user"))
      << testing_support::readFile(errors);
  EXPECT_EQ(treeOf(elsewhere), (std::map<std::string, std::string>{}));
}

// The calls of newfstatat in the trace that strace wrote to `path`.
std::vector<std::string> statCalls(const std::string& path) {
  std::vector<std::string> calls;
  for (const std::string& line : lines(testing_support::readFile(path)))
    if (line.rfind("newfstatat(", 0) == 0) calls.push_back(line);
  return calls;
}

// Whether the traced call `call` judges `root` missing as the platform
// judges a path: an lstat of its last element, beneath the folder the walk
// holds, that finds nothing there.
bool judgesMissing(const std::string& call, const std::string& root) {
  const std::string name = std::filesystem::path(root).filename().string();
  const size_t folder = std::string("newfstatat(").size();
  const size_t digits = call.find_first_not_of("0123456789", folder);
  return call.rfind("newfstatat(", 0) == 0 && digits != folder && digits != std::string::npos &&
         call.compare(digits, name.size() + 4, ", \"" + name + "\"") == 0 &&
         contains(call, ", AT_SYMLINK_NOFOLLOW) = -1 ENOENT");
}

// The moment after mavikadm last judged its root missing, as it acts on
// that: the first call on the root that is no such judging is found in a
// run without the other account, and the command is held on its way back
// from the judging right before it, however many judgings it makes first.
// Then the other account puts a link to a folder of root's there, or a
// folder of its own: root writes neither through the link nor into that
// folder, and says why.
TEST(AdminTool, ARootPlantedRightAfterItWasJudgedMissing) {
  NEED_ROOT_AND_NOBODY("to plant a root as another account");
  NEED_STRACE("to hold mavikadm after its judging");
  const passwd* nobody = testing_support::nobodyAccount();
  const std::map<std::string, std::string> files = adminEnvironment();
  const std::vector<std::string> addCert{"add-cert", "user/My", files.at("CA")};
  const std::vector<std::string> newContainer{"new-container", "user/k", "--key", files.at("KEY"), "--no-pin"};
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool link;  // else a folder of the other account's
    std::string refused;
  };
  const Case cases[] = {
      {"add-cert, a link", addCert, true, "certificate store refused: $ROOT is a link that belongs to another user"},
      {"add-cert, a folder", addCert, false, "certificate store refused: $ROOT belongs to another user"},
      {"new-container, a link", newContainer, true,
       "key container refused: $ROOT is a link that belongs to another user"},
      {"new-container, a folder", newContainer, false, "key container refused: $ROOT belongs to another user"},
  };
  SharedFolder folder;
  auto numbered = [&folder](const std::string& name, size_t i) { return folder.scratch.file(name + std::to_string(i)); };
  auto rootOf = [&folder](size_t i) { return folder.shared + "/root" + std::to_string(i); };
  // The calls on the root, by its path or by its name in the folder above.
  auto traced = [&rootOf](size_t i, const std::string& trace) {
    return std::vector<std::string>{"-qq", "-o", trace, "-P", rootOf(i), "-P", "root" + std::to_string(i), "-e",
                                    "trace=newfstatat"};
  };
  const std::map<std::string, std::string> noLeakCheck{{"ASAN_OPTIONS", "detect_leaks=0"}};
  // Every case at once, in the run without the other account and then in
  // the held one, so that they overlap.
  std::vector<pid_t> runs;
  for (size_t i = 0; i < std::size(cases); ++i)
    runs.push_back(startAdmin(adminLine(cases[i].arguments, traced(i, numbered("walk", i))), rootOf(i), "", "",
                              noLeakCheck));
  std::vector<size_t> judged(std::size(cases), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(testing_support::waitWithin(runs[i])) << cases[i].name << ": the run did not end: killed";
    const std::vector<std::string> calls = statCalls(numbered("walk", i));
    while (judged[i] < calls.size() && judgesMissing(calls[judged[i]], rootOf(i))) ++judged[i];
    ASSERT_TRUE(judged[i] > 0 && judged[i] < calls.size()) << cases[i].name << ": no act after a judging";
    std::filesystem::remove_all(rootOf(i));
  }
  std::vector<std::unique_ptr<testing_support::HeldProgram>> held;
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(mkdir(numbered("elsewhere", i).c_str(), 0755), 0);
    const std::vector<std::string> options =
        plus(traced(i, numbered("trace", i)), testing_support::holdAt("newfstatat", static_cast<int>(judged[i])));
    held.push_back(std::make_unique<testing_support::HeldProgram>(
        startAdmin(adminLine(cases[i].arguments, options), rootOf(i), "", numbered("errors", i), noLeakCheck),
        numbered("trace", i)));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(held[i]->reached()) << held[i]->why();
    const std::string root = rootOf(i);
    const std::string elsewhere = numbered("elsewhere", i);
    EXPECT_TRUE(as(*nobody, [&] {
      return cases[i].link ? symlink(elsewhere.c_str(), root.c_str()) == 0
                           : mkdir(root.c_str(), 0777) == 0 && chmod(root.c_str(), 0777) == 0;
    })) << "the other account could not plant";
    const auto status = held[i]->end();
    ASSERT_TRUE(status) << "mavikadm did not end: killed";
    // The call held was that judging, and the next one met what was planted.
    const std::vector<std::string> calls = statCalls(numbered("trace", i));
    ASSERT_GT(calls.size(), judged[i]);
    EXPECT_EQ(testing_support::callsAroundHold(numbered("trace", i)).before, calls[judged[i] - 1]);
    EXPECT_TRUE(judgesMissing(calls[judged[i] - 1], root)) << calls[judged[i] - 1];
    EXPECT_FALSE(judgesMissing(calls[judged[i]], root)) << calls[judged[i]];
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    const std::string errors = testing_support::readFile(numbered("errors", i));
    EXPECT_TRUE(contains(errors, "mavikadm: " + withRoot(cases[i].refused, root))) << errors;
    EXPECT_EQ(treeOf(elsewhere), (std::map<std::string, std::string>{}));
    if (!cases[i].link) {
      EXPECT_EQ(treeOf(root), (std::map<std::string, std::string>{}));
    }
  }
}

// The other account makes and removes links where root's roots are to be,
// over and over, while root makes such a root 100 times, two at once:
// root never writes through the link, and each run that reports its
// certificate stored made a root of its own. One run starts while the test
// holds the other account stopped with no link at its root: that run
// makes its root. The strace tests above hold the exact moments; this is
// the broad look.
TEST(AdminTool, AnotherAccountSpinningALinkWhereTheRootIsMade) {
  NEED_ROOT_AND_NOBODY("to race with another account");
  const passwd* nobody = testing_support::nobodyAccount();
  constexpr int kRuns = 100;
  constexpr size_t kAtOnce = 2;
  constexpr int kRunWhileStopped = kRuns / 2;
  SharedFolder folder;
  const std::string elsewhere = folder.scratch.file("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  const std::vector<std::string> arguments = adminLine({"add-cert", "user/My", Pki::get().pem("ca")});
  // Leak checking at each exit would take more than the run itself.
  const std::map<std::string, std::string> environment{{"ASAN_OPTIONS", "detect_leaks=0"}};
  std::vector<std::string> roots;
  for (size_t i = 0; i < kAtOnce; ++i) roots.push_back(folder.shared + "/root" + std::to_string(i));
  // One account's loop for all of them, so that it takes one processor.
  const pid_t spinner = startAs(*nobody, [&]() -> bool {
    for (;;) {
      for (const std::string& root : roots) symlink(elsewhere.c_str(), root.c_str());
      for (const std::string& root : roots) unlink(root.c_str());
    }
  });
  // It ends with the test, whatever ends it.
  ASSERT_GT(spinner, 0);
  struct Stopper {
    pid_t spinner;
    ~Stopper() {
      kill(spinner, SIGKILL);
      waitpid(spinner, nullptr, 0);
    }
  } stopper{spinner};
  // Stops the other account, and waits until it is stopped.
  const auto stopSpinner = [spinner] {
    if (kill(spinner, SIGSTOP) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + testing_support::kPatience;
    for (int status = 0; std::chrono::steady_clock::now() < deadline;) {
      if (waitpid(spinner, &status, WNOHANG | WUNTRACED) == spinner) return WIFSTOPPED(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  struct Place {
    std::string root;
    pid_t run;
    bool whileStopped = false;  // started while the other account was stopped
  };
  std::vector<Place> places;
  for (const std::string& root : roots) places.push_back({root, startAdmin(arguments, root, "", "", environment)});
  int started = static_cast<int>(kAtOnce);
  for (int ended = 0; ended < kRuns; ++ended) {
    Place& place = places[static_cast<size_t>(ended) % kAtOnce];
    const auto status = testing_support::waitWithin(place.run);
    ASSERT_TRUE(status) << "run " << ended << " did not end: killed";
    ASSERT_TRUE(WIFEXITED(*status) && (WEXITSTATUS(*status) == 0 || WEXITSTATUS(*status) == 1)) << *status;
    if (place.whileStopped) {
      EXPECT_EQ(WEXITSTATUS(*status), 0) << "the run with no link at its root did not make its root";
      ASSERT_EQ(kill(spinner, SIGCONT), 0);
      place.whileStopped = false;
    }
    if (WEXITSTATUS(*status) == 0) {
      struct stat made;
      ASSERT_TRUE(lstat(place.root.c_str(), &made) == 0 && S_ISDIR(made.st_mode) && made.st_uid == 0)
          << "run " << ended << " reported a root it did not make";
      const std::set<std::string> names = namesIn(place.root);
      ASSERT_TRUE(std::any_of(names.begin(), names.end(),
                              [](const std::string& name) { return name.rfind("stores/user/My/0001-", 0) == 0; }));
      // Out of the folder the other account writes before it goes.
      const std::string done = folder.scratch.file("done");
      ASSERT_EQ(rename(place.root.c_str(), done.c_str()), 0);
      std::filesystem::remove_all(done);
    }
    ASSERT_EQ(treeOf(elsewhere), (std::map<std::string, std::string>{})) << "run " << ended;
    if (started < kRuns) {
      if (started == kRunWhileStopped) {
        ASSERT_TRUE(stopSpinner()) << "the other account could not be stopped";
        struct stat there;
        if (lstat(place.root.c_str(), &there) == 0) {
          ASSERT_TRUE(S_ISLNK(there.st_mode));
          ASSERT_EQ(unlink(place.root.c_str()), 0);
        }
        place.whileStopped = true;
      }
      place.run = startAdmin(arguments, place.root, "", "", environment);
      ++started;
    }
  }
}

// A stores folder the account can enter but not list: the store of exactly
// the name is still added to, as the platform still finds it, but no new
// store is made beside one whose name may differ from it only in case.
TEST(AdminTool, AStoresFolderThatCannotBeListed) {
  NEED_ROOT_AND_NOBODY("to give a root to another account");
  const passwd* nobody = testing_support::nobodyAccount();
  testing_support::TempDir scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string root = scratch.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(chown(root.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  std::map<std::string, std::string> environment = adminEnvironment();
  environment["MAVIK_ROOT"] = root;
  environment["NOBODY"] = std::to_string(nobody->pw_uid);
  environment["SCRATCH"] = scratch.path();
  const std::string asNobody = "setpriv --reuid=\"$NOBODY\" --regid=\"$(id -g \"$NOBODY\")\" --clear-groups \"$ADM\"";
  const auto setup = runChild("/bin/sh",
                              {"-c", "set -e; cp \"$CA\" \"$CERT\" \"$SCRATCH\"; chmod 0644 \"$SCRATCH\"/*.pem; " +
                                         asNobody + " add-cert user/CA \"$SCRATCH/$(basename \"$CA\")\"; " +
                                         "chmod 0311 \"$MAVIK_ROOT/stores/user\""},
                              environment, ChildErrors::collected);
  ASSERT_EQ(setup.exitCode, 0) << setup.errors;
  const std::map<std::string, std::string> before = treeOf(root);
  const auto twin = runChild("/bin/sh", {"-c", asNobody + " add-cert user/ca \"$SCRATCH/$(basename \"$CERT\")\""},
                             environment, ChildErrors::collected);
  EXPECT_EQ(twin.exitCode, 1);
  EXPECT_TRUE(contains(twin.errors, "mavikadm: cannot list " + root + "/stores/user: Permission denied; the store ca "
                                    "is made only where a store whose name differs from it only in case can be "
                                    "looked for"))
      << twin.errors;
  EXPECT_EQ(changedEntries(before, treeOf(root)), std::vector<std::string>{});
  const auto exact = runChild("/bin/sh", {"-c", asNobody + " add-cert user/CA \"$SCRATCH/$(basename \"$CERT\")\""},
                              environment, ChildErrors::collected);
  EXPECT_EQ(exact.exitCode, 0) << exact.errors;
  chmod((root + "/stores/user").c_str(), 0700);
}

// Two commands at once that name one new store in two cases put both
// certificates into one folder, with an insertion number each.
TEST(AdminTool, TwoCommandsAtOnceUseOneFolderForAStore) {
  std::map<std::string, std::string> environment = adminEnvironment();
  for (int round = 0; round < 10; ++round) {
    testing_support::TempDir root;
    environment["MAVIK_ROOT"] = root.path();
    const auto run = runChild("/bin/sh",
                              {"-c", "\"$ADM\" add-cert user/CA \"$CA\" >/dev/null & first=$!; "
                                     "\"$ADM\" add-cert user/ca \"$CERT\" >/dev/null & second=$!; "
                                     "wait $first; a=$?; wait $second; echo $a $?"},
                              environment, ChildErrors::collected);
    EXPECT_EQ(run.output, "0 0\n") << run.errors;
    const std::set<std::string> names = namesIn(root.path() + "/stores/user");
    ASSERT_EQ(names.size(), 3u) << run.errors;
    const std::string folder = *names.begin();
    EXPECT_TRUE(folder == "CA" || folder == "ca") << folder;
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [&folder](const std::string& name) {
                              return name.compare(0, folder.size() + 6, folder + "/0001-") == 0 ||
                                     name.compare(0, folder.size() + 6, folder + "/0002-") == 0;
                            }),
              2);
  }
}

// Every account may open the machine's stores folder, which they all read,
// and lock it: that holds off no command of root's, which locks a file
// that only root can open.
TEST(AdminTool, AnotherAccountLockingTheMachinesStores) {
  NEED_ROOT_AND_NOBODY("to lock root's stores as another account");
  const passwd* nobody = testing_support::nobodyAccount();
  testing_support::TempDir scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  std::map<std::string, std::string> environment = adminEnvironment();
  environment["MAVIK_ROOT"] = scratch.file("root");
  const auto made = runChild("/bin/sh", {"-c", "\"$ADM\" add-cert machine/Root \"$CA\""}, environment,
                             ChildErrors::collected);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const std::string stores = scratch.file("root/stores/machine");
  int ready[2];
  int held[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(held), 0);
  const pid_t holder = startAs(*nobody, [&] {
    close(ready[0]);
    close(held[1]);
    const int folder = open(stores.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0 || flock(folder, LOCK_SH | LOCK_NB) != 0 || write(ready[1], "x", 1) != 1) return false;
    char byte;
    return read(held[0], &byte, 1) == 0;  // until the test is done
  });
  close(ready[1]);
  close(held[0]);
  char byte;
  EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the other account could not lock " << stores;
  const auto run = runChild("/bin/sh", {"-c", "\"$ADM\" add-cert machine/CA \"$CA\""}, environment,
                            ChildErrors::collected);
  close(held[1]);
  close(ready[0]);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(contains(run.output, stores + "/CA/0001-")) << run.output;
}

// A lock file that a killed command of root's left in the machine's stores
// folder, met by another account, which may not open it: that account is
// told so at once, without waiting on it, and nothing changes.
TEST(AdminTool, AStaleLockOfRootsMetByAnotherAccount) {
  NEED_ROOT_AND_NOBODY("to meet root's lock file as another account");
  NEED_STRACE("to see whether the command waits for the lock");
  const passwd* nobody = testing_support::nobodyAccount();
  testing_support::TempDir scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string root = scratch.file("root");
  const std::string certificate = scratch.file("ca.pem");
  testing_support::writeFile(certificate, testing_support::readFile(Pki::get().pem("ca")));
  const std::string errors = scratch.file("errors");
  const std::string sleeps = scratch.file("sleeps");
  testing_support::writeFile(errors, "");
  testing_support::writeFile(sleeps, "");
  ASSERT_EQ(chmod(certificate.c_str(), 0644) | chmod(errors.c_str(), 0666) | chmod(sleeps.c_str(), 0666), 0);
  const auto made = runChild(MAVIKADM, {"add-cert", "machine/Root", certificate}, {{"MAVIK_ROOT", root}},
                             ChildErrors::collected);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const std::string lock = root + "/stores/machine/.mavikadm-lock";
  testing_support::writeFile(lock, "");
  ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
  const std::map<std::string, std::string> before = treeOf(root);

  // strace writes down every sleep of the command: a wait for the lock
  // sleeps between its looks, however fast or loaded the machine.
  const pid_t child = startAs(*nobody, [&] {
    setenv("MAVIK_ROOT", root.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot stop a traced program
    const int fd = open(errors.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return false;
    execl(kStrace, kStrace, "-f", "--seccomp-bpf", "-qq", "-o", sleeps.c_str(), "-e", "trace=nanosleep,clock_nanosleep", MAVIKADM,
          "add-cert", "machine/CA", certificate.c_str(), nullptr);
    return false;
  });
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  const long processorMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(testing_support::readFile(errors),
            "mavikadm: cannot open the lock file " + lock + ": Permission denied; it is root's, and only root's "
            "commands take it: run mavikadm as root, or remove the file when none of them runs\n");
  // A wait for the lock would sleep between its looks for 10 seconds; one
  // that spun instead would take as many of the processor.
  EXPECT_EQ(testing_support::readFile(sleeps), "");
  EXPECT_LT(processorMs, 5000) << "ms of the processor";
  EXPECT_EQ(changedEntries(before, treeOf(root)), std::vector<std::string>{});
}

// Where the file system cannot lock the lock file (flock fails, as on NFS
// without its lock service; here strace fails it), the file a command made
// is its lock by itself: a command that finds one, here left for it by the
// test, waits for it to go, and changes nothing before. Every lock file is
// opened for writing, which an exclusive lock needs on NFS.
TEST(AdminTool, AFileSystemWithoutLocks) {
  NEED_STRACE("to fail flock");
  testing_support::TempDir scratch;
  const std::string root = scratch.file("root");
  const std::string name = ".mavikadm-lock";
  const std::string lock = root + "/stores/user/" + name;
  const std::string trace = scratch.file("trace");
  const std::string output = scratch.file("output");
  ASSERT_EQ(runChild("/bin/mkdir", {"-p", root + "/stores/user"}, {}).exitCode, 0);
  testing_support::writeFile(lock, "");
  ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
  const std::map<std::string, std::string> before = treeOf(root);
  const pid_t tracer =
      startAdmin(adminLine({"add-cert", "user/CA", Pki::get().pem("ca")},
                           {"-qq", "-o", trace, "-P", lock, "-P", name, "-e", "trace=openat,flock,linkat", "-e",
                            "inject=flock:error=ENOLCK"}),
                 root, "", scratch.file("errors"), {{"ASAN_OPTIONS", "detect_leaks=0"}}, output);
  ASSERT_GT(tracer, 0);
  auto lockLines = [&trace](const std::string& call) {
    std::vector<std::string> found;
    for (const std::string& line : lines(testing_support::readFile(trace)))
      if (line.rfind(call + "(", 0) == 0) found.push_back(line);
    return found;
  };
  // Seen trying the file that is there twice, so waiting on it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  pid_t ended = 0;
  while (lockLines("flock").size() < 2 && (ended = waitpid(tracer, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ended, 0) << "it did not wait for the lock file of another command";
  EXPECT_GE(lockLines("flock").size(), 2u) << "it did not try the lock file of another command again";
  EXPECT_EQ(changedEntries(before, treeOf(root)), std::vector<std::string>{});
  ASSERT_EQ(unlink(lock.c_str()), 0);
  if (ended == 0) {
    const std::optional<int> waited = testing_support::waitWithin(tracer);
    ASSERT_TRUE(waited) << "it did not end once the lock file went: killed";
    status = *waited;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing_support::readFile(scratch.file("errors"));
  EXPECT_TRUE(contains(testing_support::readFile(output), root + "/stores/user/CA/0001-"));
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stayed";
  // The file of another command opened, and the one made given its name.
  const std::vector<std::string> opened = lockLines("openat");
  EXPECT_FALSE(opened.empty());
  EXPECT_EQ(lockLines("linkat").size(), 1u);
  for (const std::string& line : opened) EXPECT_TRUE(contains(line, "O_WRONLY")) << line;
}

// A command whose flock fails (ENOLCK, as on NFS without its lock
// service; here strace fails it) holds the lock by the file it made, which
// it marks; here strace stops it as it makes the file of the certificate
// it adds, after it took its number. A second command, whose flock works,
// takes the marked file as held: it waits until the first is done, and the
// store gets an insertion number each.
TEST(AdminTool, ALockHeldWithoutFlockHoldsOffOneWithIt) {
  NEED_STRACE("to fail flock and to stop mavikadm while it holds the lock");
  testing_support::TempDir scratch;
  const std::string name = ".mavikadm-lock";
  const std::vector<std::string> first{"add-cert", "user/CA", Pki::get().pem("ca")};
  const std::vector<std::string> withoutFlock{"-e", "inject=flock:error=ENOLCK"};
  // Where it makes that file, seen in a whole run.
  const std::vector<std::pair<std::string, int>> calls =
      callsFrom(adminLine(first, withoutFlock), scratch.file("whole"), scratch.file("whole-output"),
                [](const std::string& line) { return contains(line, ".cer.") && contains(line, "O_CREAT"); });
  ASSERT_FALSE(calls.empty()) << "the file of the certificate was not seen made";
  const auto& [call, count] = calls.front();

  const std::string root = scratch.file("root");
  const std::string lock = root + "/stores/user/" + name;
  const std::string firstTrace = scratch.file("first-trace");
  const std::string secondTrace = scratch.file("second-trace");
  const std::map<std::string, std::string> environment{{"ASAN_OPTIONS", "detect_leaks=0"}};
  testing_support::HeldProgram firstRun(
      startAdmin(adminLine(first, plus(plus({"-qq", "-o", firstTrace, "-e", "trace=flock," + call}, withoutFlock),
                                       testing_support::holdAt(call, count))),
                 root, "", scratch.file("first-errors"), environment, scratch.file("first-output")),
      firstTrace);
  ASSERT_TRUE(firstRun.reached()) << firstRun.why();
  const pid_t secondTracer =
      startAdmin(adminLine({"add-cert", "user/CA", Pki::get().pem("ee256")},
                           {"-qq", "-o", secondTrace, "-P", lock, "-P", name, "-e", "trace=openat"}),
                 root, "", scratch.file("second-errors"), environment, scratch.file("second-output"));
  ASSERT_GT(secondTracer, 0);
  // Seen opening the lock file there twice, so waiting on it.
  auto opened = [&secondTrace] {
    const std::vector<std::string> found = lines(testing_support::readFile(secondTrace));
    return std::count_if(found.begin(), found.end(),
                         [](const std::string& line) { return !contains(line, "O_CREAT"); });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int secondStatus = 0;
  pid_t ended = 0;
  while (opened() < 2 && (ended = waitpid(secondTracer, &secondStatus, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ended, 0) << "the second command did not wait for the first";
  EXPECT_EQ(testing_support::readFile(scratch.file("second-output")), "");
  const std::optional<int> firstEnded = firstRun.end();
  ASSERT_TRUE(firstEnded) << "the first command did not end once it went on: killed";
  const int firstStatus = *firstEnded;
  if (ended == 0) {
    const std::optional<int> secondEnded = testing_support::waitWithin(secondTracer);
    ASSERT_TRUE(secondEnded) << "the second command did not end after the first: killed";
    secondStatus = *secondEnded;
  }
  EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0)
      << testing_support::readFile(scratch.file("first-errors"));
  EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0)
      << testing_support::readFile(scratch.file("second-errors"));
  std::multiset<std::string> numbers;
  for (const std::string& entry : namesIn(root + "/stores/user/CA")) numbers.insert(entry.substr(0, entry.find('-')));
  EXPECT_EQ(numbers, (std::multiset<std::string>{"0001", "0002"}));
  for (const std::string& entry : namesIn(root + "/stores/user"))
    EXPECT_FALSE(contains(entry, name)) << "a lock file, or a file it was made as, stayed: " << entry;
}

// Certificates and CRLs go into the folder the platform reads for the
// store name, and only where the platform reads them.
TEST(AdminTool, StoresAreThePlatformsFolders) {
  runAdminCases({
      {"store named in another case",
       "\"$ADM\" add-cert user/Root \"$CA\" >/dev/null; \"$ADM\" add-crl user/CA \"$CRL\" >/dev/null",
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
       "mavikadm: cannot create the folder $ROOT/stores: Not a directory\n"},
      {"write that fails", "\"$ADM\" add-cert user/Root \"$CA\" >/dev/null; \"$ADM\" add-crl user/CA \"$CRL\" >/dev/null",
       "trap '' XFSZ; prlimit --fsize=200 \"$ADM\" add-cert user/CA \"$CHAIN\"", 1, ".cer: File too large\n"},
      {"a certificate added again", "\"$ADM\" add-cert user/Root \"$CA\" >/dev/null",
       "\"$ADM\" add-cert user/Root \"$CA\"", 0, "", Made::nothing, "", "$ROOT/stores/user/Root/0001-"},
  });
}

// A store holding a file the platform refuses is refused whole by the
// platform: nothing is added to it, not even a file left as it is, and a
// file in the way is never waited on.
TEST(AdminTool, FilesInAStoreAreJudged) {
  const std::string crl = "\"$ADM\" add-cert user/Root \"$CA\" >/dev/null; \"$ADM\" add-crl user/CA \"$CRL\" >/dev/null; "
                          "crl=$(ls \"$ROOT\"/stores/user/CA/crl/*.crl); ";
  const std::string ca = "\"$ADM\" add-cert user/CA \"$CA\" >/dev/null; cer=$(ls \"$ROOT\"/stores/user/CA/*.cer); ";
  const std::string refused = "mavikadm: certificate store refused: $ROOT/stores/user/CA/";
  runAdminCases({
      {"the same CRL again, in a file others can write", crl + "chmod 0606 \"$crl\"",
       "\"$ADM\" add-crl user/CA \"$CRL\"", 1, refused + "crl/"},
      {"a FIFO at the CRL's name", crl + "rm \"$crl\"; mkfifo -m 0600 \"$crl\"",
       "timeout 60 \"$ADM\" add-crl user/CA \"$CRL\"", 1, "crl is not a regular file; the platform reads nothing"},
      {"a certificate file its group can write", ca + "chmod 0620 \"$cer\"", "\"$ADM\" add-cert user/CA \"$CERT\"", 1,
       refused + "0001-"},
      {"a FIFO at a certificate's name", ca + "rm \"$cer\"; mkfifo -m 0600 \"$cer\"",
       "timeout 60 \"$ADM\" add-crl user/CA \"$CRL\"", 1, ".cer is not a regular file"},
      {"a CRL that links to a file others can write", crl + "mv \"$crl\" \"$ROOT/open\"; chmod 0666 \"$ROOT/open\"; "
       "ln -s \"$ROOT/open\" \"$crl\"",
       "\"$ADM\" add-cert user/CA \"$CERT\"", 1, "mavikadm: certificate store refused: $ROOT/open is writable by group"},
      {"a CRL that links to a safe file", crl + "mv \"$crl\" \"$ROOT/safe\"; ln -s \"$ROOT/safe\" \"$crl\"",
       "\"$ADM\" add-crl user/CA \"$CRL\"", 0, "", Made::nothing, "", "$ROOT/stores/user/CA/crl/"},
      // Numbers that are not plain decimal are no insertion numbers.
      {"names that are not plain decimal", ca + "cd \"$ROOT/stores/user/CA\"; : > +12-a.cer; : > ' 7-b.cer'; "
       ": > 0x10-c.cer; : > 99999999999999999999-d.cer; : > 4294967295x-e.cer",
       "\"$ADM\" add-cert user/CA \"$CERT\"", 0, "", Made::something, "", "$ROOT/stores/user/CA/0002-"},
  });
}

// A CRL is stored only when a certificate of its issuer in the stores
// verifies it, may sign CRLs and can be an issuer on a chain, since the
// platform uses no other: one whose issuer is in no store, one of the
// issuer's name that another key signed, one of an issuer whose key usage
// lacks cRLSign, and one that only a certificate of the issuer's name
// signed that no chain takes for an issuer, is refused with the reason and
// the fix, and nothing is stored.
TEST(AdminTool, CrlsOfIssuersInTheStoresOnly) {
  const std::string root = "CN=Test Root CA,O=Velmora Test,C=RU";
  const std::string rootStored = "\"$ADM\" add-cert user/Root \"$CA\" >/dev/null";
  const std::string foreign = "its signature does not verify with the key of any certificate of its issuer " + root +
                              " in the stores, so the platform would not use it\n";
  runAdminCases({
      {"a CRL of its issuer", rootStored, "\"$ADM\" add-crl user/CA \"$CRL\"", 0, "", Made::something, "",
       "$ROOT/stores/user/CA/crl/"},
      {"a CRL whose issuer is in no store", "", "\"$ADM\" add-crl user/CA \"$CRL\"", 1,
       "mavikadm: cannot add CRL 1 of " + Pki::get().file("pki/ca.crl") + ": no certificate of its issuer " + root +
           " is in the stores, so its signature cannot be checked (add the CA's certificate first)\n"},
      {"a CRL of the issuer's name that another key signed", rootStored,
       "\"$ADM\" add-crl user/CA \"$FOREIGN_CRL\"", 1, "-foreign.crl: " + foreign},
      {"a CRL of its issuer, then one that another key signed", rootStored,
       "\"$ADM\" add-crl user/CA \"$CRL_THEN_FOREIGN\"", 1, "mavikadm: cannot add CRL 2 of "},
      {"a CRL of an issuer whose key usage lacks cRLSign",
       rootStored + "; \"$ADM\" add-cert user/CA \"$NO_CRL_SIGN_CA\" >/dev/null",
       "\"$ADM\" add-crl user/CA \"$NO_CRL_SIGN_CRL\"", 1,
       "-no-crl-sign.crl: its signature verifies only with the key of a certificate of its issuer CN=Test CA Without "
       "CRL Signing,O=Velmora Test,C=RU in the stores whose key usage does not allow signing CRLs (no cRLSign), so "
       "the platform would not use it\n"},
      // Certificates of the issuer's name that no chain takes for an issuer:
      // the CA's own CRLs judge its certificates, and theirs nothing.
      {"a CRL signed by a certificate of the issuer's name that is no CA",
       rootStored + "; \"$ADM\" add-cert user/CA \"$CRL_SIGNER\" >/dev/null",
       "\"$ADM\" add-crl user/CA \"$CRL_SIGNER_CRL\"", 1,
       "-crl-signer.crl: its signature verifies only with the key of a certificate of its issuer " + root +
           " in the stores that is no CA (its basicConstraints do not say cA), so the platform would not use it\n"},
      {"a CRL signed by a CA of the issuer's name that may not sign certificates",
       rootStored + "; \"$ADM\" add-cert user/CA \"$CRL_SIGNING_CA\" >/dev/null",
       "\"$ADM\" add-crl user/CA \"$CRL_SIGNING_CA_CRL\"", 1,
       "-crl-signing-ca.crl: its signature verifies only with the key of a certificate of its issuer " + root +
           " in the stores that is a CA whose key usage does not allow signing certificates (no keyCertSign), so the "
           "platform would not use it\n"},
  });
}

// A CRL of an issuer in the stores is refused, with the reason and nothing
// stored, when the platform could not use it for any certificate: its
// extensions, entries or issuing distribution point put it out of use.
TEST(AdminTool, CrlsThePlatformCannotUse) {
  const std::string rootStored = "\"$ADM\" add-cert user/Root \"$CA\" >/dev/null";
  const std::string unused = ", so the platform would not use it\n";
  struct Refused {
    const char* what;
    const char* file;    // its variable
    std::string reason;  // after the start of the file's path
  };
  const Refused refused[] = {
      {"a critical extension nobody reads", "CRITICAL_CRL",
       "-critical.crl: it has a critical extension that the platform does not read (1.2.643.100.999.2)" + unused},
      {"an entry of another issuer's certificate", "ISSUER_ENTRY_CRL",
       "-issuer-entry.crl: its entry of serial 7E57 names a certificate issuer (certificateIssuer), which makes it "
       "an indirect CRL" + unused},
      {"an issuing distribution point that says it is indirect", "INDIRECT_CRL",
       "-indirect.crl: its issuing distribution point says it is indirect (indirectCRL)" + unused},
      {"an issuing distribution point of attribute certificates only", "ATTRIBUTES_CRL",
       "-attributes.crl: its issuing distribution point limits it to attribute certificates "
       "(onlyContainsAttributeCerts)" + unused},
  };
  std::vector<AdminCase> cases;
  for (const Refused& r : refused)
    cases.push_back({r.what, rootStored, "\"$ADM\" add-crl user/CA \"$" + std::string(r.file) + "\"", 1, r.reason});
  runAdminCases(cases);
}

// A CRL whose listings the platform reads is stored even when it vouches
// for no certificate, since what it lists is revoked all the same: its
// line in the report then says so and why, in the words of the platform's
// trace, and the next SsfSign with a certificate it lists refuses that
// certificate, though the store's older current CRL vouches for it. The
// line of an ordinary CRL, or of a delta CRL numbered above its base, is
// its path alone.
TEST(AdminTool, CrlsThatVouchForNothingAreStoredWithANote) {
  const std::string note = ": it revokes what it lists but vouches for no certificate and lifts no hold: ";
  struct Stored {
    const char* what;
    const char* file;   // its variable
    std::string line;   // of the report after the CRL's path (a basic regular expression)
  };
  const Stored stored[] = {
      {"an ordinary CRL", "REVOKING_CRL", ""},
      {"a nextUpdate that names no moment", "UNDATED_CRL",
       note + "the CRL issued .* vouches for nothing: its nextUpdate cannot be read"},
      {"a thisUpdate that names no moment", "UNISSUED_CRL",
       note + "the CRL issued ? vouches for nothing: its thisUpdate cannot be read"},
      {"a nextUpdate before its thisUpdate", "INVERTED_CRL",
       note + "the CRL issued .* vouches for nothing: its nextUpdate is not after its thisUpdate, so it is current at "
              "no instant"},
      {"a nextUpdate at its thisUpdate", "INSTANT_CRL",
       note + "the CRL issued .* vouches for nothing: its nextUpdate is not after its thisUpdate, so it is current at "
              "no instant"},
      {"a delta CRL without a CRL number", "UNNUMBERED_DELTA_CRL",
       note + "the delta CRL issued .* has no CRL number that reads, so it updates no complete CRL"},
      {"a delta CRL numbered as its base", "SAME_NUMBER_DELTA_CRL",
       note + "the delta CRL numbered 5 issued .* has a number not above its base CRL number 5, so it updates no "
              "complete CRL"},
      {"a delta CRL numbered below its base", "LOWER_NUMBER_DELTA_CRL",
       note + "the delta CRL numbered 3 issued .* has a number not above its base CRL number 5, so it updates no "
              "complete CRL"},
      {"a delta CRL numbered above its base", "DELTA_CRL", ""},
      {"a CRL of some reasons only", "SOME_REASONS_CRL",
       note + "the CRL issued .* covers some reasons only (onlySomeReasons), so its silence vouches for nothing"},
      {"a CRL issued a year ahead", "AHEAD_CRL",
       note + "the CRL issued .* vouches for nothing: it is not issued yet by this host's clock"},
  };
  std::vector<AdminCase> cases;
  for (const Stored& s : stored)
    cases.push_back({s.what, "cp -a \"$PKI_ROOT/.\" \"$ROOT\"; printf 'A document.\\n' > \"$ROOT/F\"",
                     "\"$ADM\" add-crl user/CA \"$" + std::string(s.file) + "\" > \"$ROOT/report\" && "
                     "ORTANE_TRACE=8 ORTANE_TRACE_FILE=\"$ROOT/trace\" \"$HOST\" --lib \"$LIB\" sign --id \"$SIGNER\" "
                     "--pin-file \"$SIGNER_PIN\" --in \"$ROOT/F\" --out \"$ROOT/G\"",
                     1, "", Made::something,
                     "[ $(wc -l < \"$ROOT/report\") -eq 1 ] && grep -qx \"$ROOT/stores/user/CA/crl/[0-9a-f]*\\.crl" +
                         s.line + "\" \"$ROOT/report\" && grep -q 'certificate chain of CN=Signer 2012-256,O=Velmora "
                         "Test,C=RU: the certificate is revoked: the CRL of CN=Test Root CA,O=Velmora Test,C=RU issued ' "
                         "\"$ROOT/trace\"",
                     "SsfSign: 5 (NOSIGNER)"});
  runAdminCases(cases);
}

// Every certificate and CRL of a file is stored, or none, and a file that
// cannot be one is refused as such.
TEST(AdminTool, InputFiles) {
  runAdminCases({
      {"several certificates in a PEM file", "", "\"$ADM\" add-cert user/CA \"$CHAIN\"", 0, "", Made::something,
       "[ $(ls \"$ROOT\"/stores/user/CA/*.cer | wc -l) -eq 2 ]", "0002-"},
      {"a damaged certificate after a good one", "", "\"$ADM\" add-cert user/CA \"$DAMAGED\"", 1,
       ": certificate 2 is damaged\n"},
      {"a damaged certificate before a good one", "", "\"$ADM\" add-cert user/CA \"$DAMAGED_FIRST\"", 1,
       ": certificate 1 is damaged\n"},
      {"two certificates in a DER file", "", "\"$ADM\" add-cert user/CA \"$TWO_DER\"", 0, "", Made::something,
       "[ $(ls \"$ROOT\"/stores/user/CA/*.cer | wc -l) -eq 2 ]", "2 certificates from "},
      {"bytes after a certificate in a DER file", "", "\"$ADM\" add-cert user/CA \"$DER_AND_MORE\"", 1,
       ": it holds bytes after certificate 1 that are no certificate\n"},
      {"bytes after a CRL in a DER file", "", "\"$ADM\" add-crl user/CA \"$CRL_AND_MORE\"", 1,
       ": it holds bytes after CRL 1 that are no CRL\n"},
      // A passphrase is never asked for, nor read from standard input where
      // the PIN is.
      {"an encrypted key", "", "printf 'secret\\npassphrase\\n' | setsid \"$ADM\" new-container user/k --key \"$ENCRYPTED_KEY\"",
       1, ": the key is encrypted; decrypt it with openssl pkey first\n"},
      {"an encrypted key in DER", "", "\"$ADM\" new-container user/k --no-pin --key \"$ENCRYPTED_DER_KEY\"", 1,
       ": the key is encrypted; decrypt it with openssl pkey first\n"},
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
      {"public key that cannot be read", container + "; rm \"$ROOT/keys/user/k/public.der\"; "
       "mkdir \"$ROOT/keys/user/k/public.der\"",
       "\"$ADM\" add-cert user/My \"$CERT\" --container k", 1,
       "mavikadm: cannot read $ROOT/keys/user/k/public.der: it is not a regular file\n"},
      {"a FIFO for the container's meta", container + "; rm \"$ROOT/keys/user/k/meta\"; mkfifo -m 0600 \"$ROOT/keys/user/k/meta\"",
       "timeout 60 \"$ADM\" add-cert user/My \"$CERT\" --container k", 1,
       "mavikadm: cannot read $ROOT/keys/user/k/meta: it is not a regular file\n"},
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
// uses: a machine container is judged for its owner, with the owner's own
// groups, as the platform judges it when that account signs. A container
// in root's own location is judged for root, who signs with it.
TEST(AdminTool, RootLinksAContainerOfItsOwner) {
  NEED_ROOT_AND_NOBODY("to hand a container to another account");
  const std::string owned =
      "\"$ADM\" new-container machine/k --key \"$KEY\" --no-pin >/dev/null; "
      "chmod 0755 \"$ROOT\" \"$ROOT/keys\" \"$ROOT/keys/machine\"; chown -R 65534:65534 \"$ROOT/keys/machine/k\"";
  const std::string link = "\"$ADM\" add-cert machine/My \"$CERT\" --container k --container-location machine";
  runAdminCases({
      {"a container its owner can use", owned, link, 0, "", Made::something,
       "grep -qx container=k \"$ROOT\"/stores/machine/My/0001-*.prov"},
      {"a container its owner's group can read", owned + "; chmod 0750 \"$ROOT/keys/machine/k\"", link, 1,
       "mavikadm: key container refused: $ROOT/keys/machine/k is open to group or others"},
      {"a key file its owner cannot read", owned + "; chmod 0200 \"$ROOT/keys/machine/k/private.p8\"", link, 1,
       "mavikadm: key container refused: $ROOT/keys/machine/k/private.p8 Permission denied"},
      {"a public key its owner cannot read", owned + "; chmod 0 \"$ROOT/keys/machine/k/public.der\"", link, 1,
       "mavikadm: cannot read $ROOT/keys/machine/k/public.der: Permission denied\n"},
      {"a container its owner reaches through root's groups only",
       owned + "; chgrp 0 \"$ROOT/keys/machine\"; chmod 0750 \"$ROOT/keys/machine\"", link, 1,
       "mavikadm: key container refused: $ROOT/keys/machine/k Permission denied"},
      {"a container of another account in root's own location",
       "\"$ADM\" new-container user/k --key \"$KEY\" --no-pin >/dev/null; chown -R 65534:65534 \"$ROOT/keys/user/k\"",
       "\"$ADM\" add-cert user/My \"$CERT\" --container k", 1,
       "mavikadm: key container refused: $ROOT/keys/user/k belongs to another user"},
  });
}

// The machine's stores are read by every account. What root makes on the
// way to them every account can enter, and a machine store that an account
// which can reach the root could not enter, list or read is refused, with
// nothing changed; what mavikadm reports as done, another account reads.
// A user's stores stay private and are judged for their user alone.
TEST(AdminTool, MachineStoresAreForEveryAccount) {
  NEED_ROOT_AND_NOBODY("to read the machine's stores as another account");
  const passwd* nobody = testing_support::nobodyAccount();
  // A message of the signer of $CERT, which nobody verifies against the
  // machine's stores of a root: $CA in Root and its CRL in CA.
  testing_support::TempDir shared;
  ASSERT_EQ(chmod(shared.path().c_str(), 0755), 0);
  const std::string message = shared.file("signed");
  testing_support::writeFile(message, opensslSign("ee256", "A document.\n", {"-nodetach"}));
  ASSERT_EQ(chmod(message.c_str(), 0644), 0);
  const std::string verifiedByNobody = "setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                                       " --regid=" + std::to_string(nobody->pw_gid) +
                                       " --clear-groups \"$HOST\" --lib \"$LIB\" verify --in \"" + message +
                                       "\" >/dev/null";
  const std::string trust = "\"$ADM\" add-cert machine/Root \"$CA\" >/dev/null && \"$ADM\" add-crl machine/CA \"$CRL\"";
  // The folders of a store made by hand: those on the way to `last` open
  // to every account, `last` with `mode`.
  const std::string der = scratchWith("certificate.der", derOfPem(Pki::get().pem("ee256")));
  auto folders = [](const std::string& last, const char* mode) {
    std::string made = "chmod 0755 \"$ROOT\"; cd \"$ROOT\"; ";
    for (size_t slash = last.find('/'); slash != std::string::npos; slash = last.find('/', slash + 1))
      made += "mkdir -m 0755 " + last.substr(0, slash) + "; ";
    return made + "mkdir -m " + mode + " " + last + "; ";
  };
  const std::string certificate =
      folders("stores/machine/Root", "0755") + "cp \"" + der + "\" stores/machine/Root/0001-a.cer; ";
  const std::string refused = "mavikadm: certificate store refused: $ROOT";
  const std::string nowhere = "; the platform reads nothing from there (chmod ";
  runAdminCases({
      // Made by a command for the user first, the root and stores/ let every
      // account in, and user/ does not.
      {"stores/ made by a command for the user", "chmod 0755 \"$ROOT\"; \"$ADM\" add-cert user/Root \"$CA\" >/dev/null",
       trust, 0, "", Made::something,
       verifiedByNobody +
           " && [ \"$(stat -c %a \"$ROOT/stores\" \"$ROOT/stores/user\")\" = \"$(printf '755\\n700')\" ]"},
      {"a root made by a new container for the user", "chmod 0755 \"$ROOT\"",
       "export MAVIK_ROOT=\"$ROOT/a/root\"; \"$ADM\" new-container user/k --key \"$KEY\" --no-pin >/dev/null && " +
           trust,
       0, "", Made::something, "MAVIK_ROOT=\"$ROOT/a/root\" " + verifiedByNobody},
      // Refused, since no other account could use them.
      {"a root others cannot enter", "", trust, 1,
       refused + " cannot be entered by every account" + nowhere + "a+x $ROOT)\n"},
      {"stores/ others cannot enter", folders("stores", "0700"), trust, 1,
       refused + "/stores cannot be entered by every account" + nowhere + "a+x $ROOT/stores)\n"},
      {"a machine stores folder others cannot list", folders("stores/machine", "0711"), trust, 1,
       refused + "/stores/machine cannot be listed by every account" + nowhere + "a+rx $ROOT/stores/machine)\n"},
      {"a CRL folder others cannot list", folders("stores/machine/CA/crl", "0700"),
       "\"$ADM\" add-crl machine/CA \"$CRL\"", 1,
       refused + "/stores/machine/CA/crl cannot be listed by every account" + nowhere +
           "a+rx $ROOT/stores/machine/CA/crl)\n"},
      {"a certificate file others cannot read", certificate + "chmod 0600 stores/machine/Root/0001-a.cer", trust, 1,
       refused + "/stores/machine/Root/0001-a.cer cannot be read by every account" + nowhere +
           "a+r $ROOT/stores/machine/Root/0001-a.cer)\n"},
      {"a certificate file its group cannot read", certificate + "chmod 0604 stores/machine/Root/0001-a.cer", trust, 1,
       refused + "/stores/machine/Root/0001-a.cer cannot be read by every account"},
      {"a CRL that links into a folder others cannot enter",
       folders("stores/machine/CA/crl", "0755") + "mkdir -m 0700 private; cp \"$CRL\" private/a.crl; "
       "ln -s \"$ROOT/private/a.crl\" stores/machine/CA/crl/a.crl",
       "\"$ADM\" add-cert machine/CA \"$CA\"", 1,
       refused + "/private cannot be entered by every account" + nowhere + "a+x $ROOT/private)\n"},
      // Private, as it was.
      {"a user's store in a root others cannot enter", "", "\"$ADM\" add-cert user/Root \"$CA\"", 0, "",
       Made::something,
       "[ \"$(stat -c %a \"$ROOT\" \"$ROOT/stores\" \"$ROOT/stores/user\" \"$ROOT/stores/user/Root\")\" = "
       "\"$(printf '700\\n755\\n700\\n700')\" ]"},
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
const char kDigest[] = "\"$HOST\" --lib \"$LIB\" digest --format RAW_GOST --in \"$ROOT/F\"";
const char kDocument[] = "printf 'A document.\\n' > \"$ROOT/F\"; chmod 0640 \"$ROOT/F\"";
// How many bytes the FIFO on descriptor 3 holds, read without waiting.
const char kBytesInFifo[] = "dd iflag=nonblock bs=64 count=1 <&3 2>/dev/null | wc -c";

// --out gets its file whole or not at all: the new content is renamed over
// it only when all of it is written, so a failure or a signal leaves the
// file as it was (also when it is --in) and nothing beside it. What is not
// a regular file is written directly.
TEST(HostTool, OutputReplacesItsFileWhole) {
  const std::string sign = kSign;
  const std::string digest = kDigest;
  const std::string document = kDocument;
  const std::string entries = "[ \"$(ls -A \"$ROOT\" | tr '\\n' ' ')\" = ";
  // The longest names a folder takes are 255 bytes: the temporary name
  // beside one of 250 fits too.
  const std::string longName = std::string(250, 'n');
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
           " --out \"$ROOT/fifo\" >/dev/null && timeout 60 head -c 32 <&3 | wc -c && [ -p \"$ROOT/fifo\" ]",
       0, "", Made::something, "", "32\n"},
      {"/dev/stdout written directly", document, digest + " --out /dev/stdout | tail -c 32 | wc -c", 0, "",
       Made::nothing, "", "32\n"},
      {"a name of 250 bytes", document, digest + " --out \"$ROOT/" + longName + "\"", 0, "", Made::something,
       entries + "'F " + longName + " ' ] && [ \"$(stat -c %s \"$ROOT/" + longName + "\")\" = 32 ]", "SsfDigest: 0 (OK)"},
  });
}

// In a folder that others may write, the host never writes through, nor
// hands its result to, what another account put there: a link, FIFO, file
// or folder of theirs is refused with nothing written, at --out and on the
// way to it, as the kernel's protected links, FIFOs and files would refuse
// it where they are on (on this machine they may be off). A link of
// another account is refused in that account's own folder too, where the
// kernel would follow it into a file only root may write, also where it
// leads to the caller's own descriptors, and so is the trace's; a file of
// the folder's owner there is written. What is the caller's own is written
// as anywhere; a file of another account in a folder only the caller
// writes keeps its owner, as a write into it would. A file or FIFO with
// other hard links in a folder others may write is refused whoever owns
// it, by --out and the trace, as it may be the caller's linked there;
// where only the caller writes, a file is replaced and its other links
// keep what they held.
TEST(HostTool, OutputNeverHandedToAnotherAccount) {
  NEED_ROOT_AND_NOBODY("to have another account put things where the host writes");
  const std::string digest = kDigest;
  const std::string out = " --out \"$ROOT/shared/out\"";
  // $ROOT/shared is sticky and every account may write it, as /tmp.
  const std::string setup = std::string(kDocument) + "; mkdir -m 1777 \"$ROOT/shared\"; cd \"$ROOT/shared\"; ";
  const auto refused = [](const std::string& element, const std::string& kind) {
    return "ssfhost: cannot write $ROOT/shared/out (--out): $ROOT/" + element + " is " + kind +
           " of another account in a folder that others may write\n";
  };
  const std::string fifoRead = "exec 3<>\"$ROOT/shared/out\"; " + digest + out + "; echo \"exit $?\"; " + kBytesInFifo;
  const std::string ownFolder = std::string(kDocument) +
                                "; mkdir -m 0700 \"$ROOT/private\"; printf 'secret\\n' > \"$ROOT/private/secret\"; "
                                "chmod 0600 \"$ROOT/private/secret\"; mkdir -m 0755 \"$ROOT/nobodys\"; "
                                "chown nobody \"$ROOT/nobodys\"; cd \"$ROOT/nobodys\"; ";
  const std::string ownOut = " --out \"$ROOT/nobodys/out\"";
  const std::string ownTrace = "ORTANE_TRACE=8 ORTANE_TRACE_FILE=\"$ROOT/nobodys/trace\" " + digest;
  const auto traceRefused = [](const std::string& why) {
    return "ortane: cannot open the trace file $ROOT/nobodys/trace (ORTANE_TRACE_FILE): $ROOT/nobodys/trace is " +
           why + "; the trace goes to standard error\n";
  };
  // Root's log, and what it holds once the host's report was appended.
  const std::string rootsLog = "printf 'the log\\n' > ../private/log; chmod 0600 ../private/log";
  const std::string logKept = "[ \"$(cat \"$ROOT/private/log\")\" = \"$(printf 'the log\\nSsfDigest: 0 (OK)')\" ]";
  const std::string rootsFifo = "mkfifo -m 0600 ../private/fifo; ";
  const std::string rootsFifoRead = "exec 3<>\"$ROOT/private/fifo\"; ";
  runAdminCases({
      {"a link another account put there", setup + "ln -s ../F out; chown -h nobody out", digest + out, 1,
       refused("shared/out", "a link")},
      {"a file another account put there", setup + ": > out; chmod 0666 out; chown nobody out", digest + out, 1,
       refused("shared/out", "a file")},
      {"a FIFO another account put there", setup + "mkfifo -m 0666 out; chown nobody out", fifoRead, 0,
       refused("shared/out", "a FIFO"), Made::nothing, "", "exit 1\n0\n"},
      {"a file another account put in a folder that is not sticky",
       setup + "chmod 0777 .; : > out; chmod 0666 out; chown nobody out", digest + out, 1,
       refused("shared/out", "a file")},
      {"a link of the caller's to a file another account put there",
       setup + "ln -s planted out; : > planted; chown nobody planted", digest + out, 1,
       refused("shared/planted", "a file")},
      // A hard link is any account's where fs.protected_hardlinks is 0:
      // here root makes it, as the kernel would let nobody make it there.
      {"a file with another hard link there", setup + "ln ../F out", digest + out, 1,
       "ssfhost: cannot write $ROOT/shared/out (--out): $ROOT/shared/out is a file with other hard links in a folder "
       "that others may write\n"},
      {"a link another account put on the way", setup + "mkdir ../elsewhere; ln -s ../elsewhere d; chown -h nobody d",
       digest + " --out \"$ROOT/shared/d/out\"", 1,
       "ssfhost: cannot write $ROOT/shared/d/out (--out): $ROOT/shared/d is a link of another account in a folder "
       "that others may write\n"},
      // The caller's own, and what only the caller's folder holds.
      {"a file of the caller's there", setup + "printf 'old\\n' > out; chmod 0600 out", digest + out, 0, "",
       Made::something, "[ \"$(stat -c %s,%a,%U \"$ROOT/shared/out\")\" = 32,600,root ]"},
      {"a FIFO of the caller's there", setup + "mkfifo out", fifoRead, 0, "", Made::something, "",
       "exit 0\n32\n"},
      {"a file of another account in the caller's folder", setup + ": > ../out; chown nobody ../out",
       digest + " --out \"$ROOT/out\"", 0, "", Made::something,
       "[ \"$(stat -c %s,%U \"$ROOT/out\")\" = 32,nobody ]"},
      // $ROOT/nobodys is nobody's own, mode 0755; $ROOT/private/secret a
      // file only root may read or write, in a folder only root may enter.
      {"a link of another account in its own folder", ownFolder + "ln -s ../private/secret out; chown -h nobody out",
       digest + ownOut, 1,
       "ssfhost: cannot write $ROOT/nobodys/out (--out): $ROOT/nobodys/out is a link of another account\n"},
      {"a link of another account on the way in its own folder", ownFolder + "ln -s ../private d; chown -h nobody d",
       digest + " --out \"$ROOT/nobodys/d/secret\"", 1,
       "ssfhost: cannot write $ROOT/nobodys/d/secret (--out): $ROOT/nobodys/d is a link of another account\n"},
      // Its link to the caller's own descriptors is refused as well: what
      // they name may be files the caller alone may write (its standard
      // input read from one, its standard output appended to its log), and
      // so the trace's. So is one through the caller's /proc/self/root.
      {"a link of another account to the caller's standard input",
       ownFolder + "ln -s /proc/self/fd/0 out; chown -h nobody out", digest + ownOut + " < \"$ROOT/private/secret\"",
       1, "ssfhost: cannot write $ROOT/nobodys/out (--out): $ROOT/nobodys/out is a link of another account\n"},
      {"a link of another account to the caller's standard output",
       ownFolder + "ln -s /proc/self/fd/1 out; chown -h nobody out; " + rootsLog,
       digest + ownOut + " >> \"$ROOT/private/log\"", 1,
       "ssfhost: cannot write $ROOT/nobodys/out (--out): $ROOT/nobodys/out is a link of another account\n",
       Made::something, logKept},
      {"a trace through a link of another account to the caller's standard input",
       ownFolder + "ln -s /proc/self/fd/0 trace; chown -h nobody trace",
       ownTrace + " --out /dev/null < \"$ROOT/private/secret\"", 0, traceRefused("a link of another account")},
      {"a trace through a link of another account to the caller's standard output",
       ownFolder + "ln -s /proc/self/fd/1 trace; chown -h nobody trace; " + rootsLog,
       ownTrace + " --out /dev/null >> \"$ROOT/private/log\"", 0, traceRefused("a link of another account"),
       Made::something, logKept},
      {"a link of another account through the caller's /proc/self/root",
       ownFolder + "ln -s \"/proc/self/root$ROOT/private/secret\" out; chown -h nobody out", digest + ownOut, 1,
       "ssfhost: cannot write $ROOT/nobodys/out (--out): $ROOT/nobodys/out is a link of another account\n"},
      {"a file of another account in its own folder", ownFolder + ": > out; chown nobody out", digest + ownOut, 0, "",
       Made::something, "[ \"$(stat -c %s,%U \"$ROOT/nobodys/out\")\" = 32,nobody ]"},
      {"a hard link of root's file in another account's own folder", ownFolder + "ln ../private/secret out",
       digest + ownOut, 1,
       "ssfhost: cannot write $ROOT/nobodys/out (--out): $ROOT/nobodys/out is a file with other hard links in a "
       "folder that others may write\n"},
      // A FIFO of root's alone (as a daemon's control FIFO), with a reader:
      // neither --out nor the trace writes into it.
      {"a hard link of root's FIFO in another account's own folder", ownFolder + rootsFifo + "ln ../private/fifo out",
       rootsFifoRead + digest + ownOut + "; echo \"exit $?\"; " + kBytesInFifo, 0,
       "ssfhost: cannot write $ROOT/nobodys/out (--out): $ROOT/nobodys/out is a FIFO with other hard links in a "
       "folder that others may write\n",
       Made::nothing, "", "exit 1\n0\n"},
      {"a trace to a hard link of root's FIFO in another account's own folder",
       ownFolder + rootsFifo + "ln ../private/fifo trace",
       rootsFifoRead + ownTrace + " --out /dev/null; echo \"exit $?\"; " + kBytesInFifo, 0,
       traceRefused("a FIFO with other hard links in a folder that others may write"), Made::nothing, "",
       "exit 0\n0\n"},
      // Where only the caller writes, the file is replaced and its other
      // links keep what they held.
      {"a file with another hard link in the caller's folder", setup + "ln ../F ../G", digest + " --out \"$ROOT/G\"",
       0, "", Made::something, "[ \"$(cat \"$ROOT/F\")\" = 'A document.' ] && [ \"$(stat -c %s \"$ROOT/G\")\" = 32 ]"},
  });
}

// A process of `account` that holds the write end of a pipe at its
// descriptor 9, dumpable or not, until this goes; the test reads the other
// end.
class PipeHolder {
 public:
  PipeHolder(const passwd& account, bool dumpable) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    reader_ = ends[0];
    const int writer = ends[1];
    pid_ = startAs(account, [writer, dumpable] {
      if (prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0) != 0 || dup2(writer, 9) != 9 || write(9, "r", 1) != 1) return false;
      for (;;) pause();
    });
    close(writer);
  }
  ~PipeHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      testing_support::waitWithin(pid_);
    }
    if (reader_ >= 0) close(reader_);
  }
  PipeHolder(const PipeHolder&) = delete;
  PipeHolder& operator=(const PipeHolder&) = delete;

  std::string pid() const { return std::to_string(pid_); }
  // Whether the process holds the pipe as asked: it wrote its mark, within
  // the patience of the tests.
  bool ready() {
    pollfd mark{reader_, POLLIN, 0};
    char byte = 0;
    return pid_ > 0 && poll(&mark, 1, static_cast<int>(testing_support::kPatience.count() * 1000)) == 1 &&
           read(reader_, &byte, 1) == 1 && byte == 'r';
  }
  // What the pipe received since the mark, read without waiting.
  std::string received() {
    std::string bytes;
    char buffer[256];
    for (ssize_t got; (got = read(reader_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(got));
    return bytes;
  }

 private:
  pid_t pid_ = -1;
  int reader_ = -1;
};

// A trace to standard error through the file system `file`, the host's
// output thrown away: the notes of the support library ("ortane: ") and
// the start banners of the digest's trace that reached standard error, in
// brackets ("[#start# ]" where the file was taken). No single quote, so
// that it can be quoted whole.
std::string traceThrough(const std::string& file) {
  return "echo \"[$( { ORTANE_TRACE=8 ORTANE_TRACE_FILE=" + file + " " + kDigest +
         " --out /dev/null 2>&1 >/dev/null; } | grep -o -e \"^ortane: \" -e \"#start#\" | tr \"\\n\" \" \")]\"";
}

// Whose a link of the process file system is follows from the process it
// belongs to, not from the owner the kernel shows: the host's own
// descriptors are written, by any name (/dev/stdout, /dev/fd, /proc/self,
// /proc/thread-self, its own pid and the id of its thread), and another
// process's are refused, whoever runs it and whether it may be dumped or
// not (one that may not shows its links as root's). Nothing reaches the
// pipe another process holds.
TEST(HostTool, ProcessFileSystemLinksByWhoseProcessTheyAre) {
  NEED_ROOT_AND_NOBODY("to hold a pipe in a process of another account");
  const passwd* nobody = testing_support::nobodyAccount();
  PipeHolder dumpable(*nobody, true);
  PipeHolder notDumpable(*nobody, false);
  PipeHolder roots(*getpwuid(0), true);
  for (PipeHolder* holder : {&dumpable, &notDumpable, &roots}) ASSERT_TRUE(holder->ready());
  const std::string digest = kDigest;
  const std::string digestOf32 = " | tail -c 32 | wc -c";
  // The host as the process the shell was: its pid is $$.
  const auto asTheShell = [](const std::string& out) {
    return "sh -c 'exec \"$0\" --lib \"$1\" digest --format RAW_GOST --in \"$2\" --out " + out +
           "' \"$HOST\" \"$LIB\" \"$ROOT/F\"";
  };
  std::vector<AdminCase> cases{
      {"/dev/stdout", kDocument, digest + " --out /dev/stdout" + digestOf32, 0, "", Made::nothing, "", "32\n"},
      {"/dev/fd/1", kDocument, digest + " --out /dev/fd/1" + digestOf32, 0, "", Made::nothing, "", "32\n"},
      {"/proc/self/fd/1", kDocument, digest + " --out /proc/self/fd/1" + digestOf32, 0, "", Made::nothing, "",
       "32\n"},
      {"/proc/thread-self/fd/1", kDocument, digest + " --out /proc/thread-self/fd/1" + digestOf32, 0, "",
       Made::nothing, "", "32\n"},
      {"its own pid", kDocument, asTheShell("/proc/$$/fd/1") + digestOf32, 0, "", Made::nothing, "", "32\n"},
      {"the id of its thread", kDocument, asTheShell("/proc/$$/task/$$/fd/1") + digestOf32, 0, "", Made::nothing, "",
       "32\n"},
      {"a trace to /dev/stderr", kDocument, traceThrough("/dev/stderr"), 0, "", Made::nothing, "",
       "[#start# ]\n"},
      {"a trace to /proc/self/fd/2", kDocument, traceThrough("/proc/self/fd/2"), 0, "", Made::nothing, "",
       "[#start# ]\n"},
  };
  const std::pair<const char*, const PipeHolder*> others[] = {
      {"another account's process", &dumpable},
      {"another account's process that may not be dumped", &notDumpable},
      {"another process of root's", &roots},
  };
  std::deque<std::string> names;  // the cases' names, as long as the cases
  for (const auto& [whose, holder] : others) {
    const std::string link = "/proc/" + holder->pid() + "/fd/9";
    names.push_back(std::string(whose) + ", --out");
    cases.push_back({names.back().c_str(), kDocument, digest + " --out " + link, 1,
                     "ssfhost: cannot write " + link + " (--out): " + link + " is a link of another process\n"});
    names.push_back(std::string(whose) + ", the trace");
    cases.push_back({names.back().c_str(), kDocument,
                     "ORTANE_TRACE=8 ORTANE_TRACE_FILE=" + link + " " + digest + " --out /dev/null", 0,
                     "ortane: cannot open the trace file " + link + " (ORTANE_TRACE_FILE): " + link +
                         " is a link of another process; the trace goes to standard error\n"});
  }
  runAdminCases(cases);
  for (PipeHolder* holder : {&dumpable, &notDumpable, &roots}) EXPECT_EQ(holder->received(), "");
}

// The links of a process file system mounted for another pid namespace
// than the host's: its pids are not the host's. The host runs in a pid
// namespace of its own that made its pid that of a process of the test in
// the file system it sees (the system's): /proc/self still names the
// host, and /proc/<that pid> the test's process, whose pipe gets nothing.
TEST(HostTool, ProcessFileSystemOfAnotherPidNamespace) {
  NEED_ROOT("to choose the host's pid in a pid namespace");
  NEED_PID_NAMESPACE("to have the host's pid name another process in /proc");
  NEED_TO_BECOME(*getpwuid(0), "to hold a pipe in another process of root's");
  PipeHolder holder(*getpwuid(0), true);
  ASSERT_TRUE(holder.ready());
  const std::string link = "/proc/" + holder.pid() + "/fd/9";
  // The host is the shell's first child: its pid is the one after that
  // written to ns_last_pid.
  const auto withThePid = [&holder](const std::string& command) {
    return "unshare --pid --fork /bin/sh -c 'echo $((" + holder.pid() +
           " - 1)) > /proc/sys/kernel/ns_last_pid && " + command + "; exit $?'";
  };
  const std::string digest = kDigest;
  runAdminCases({
      {"/proc/self", kDocument, withThePid(digest + " --out /proc/self/fd/1") + " | tail -c 32 | wc -c", 0, "",
       Made::nothing, "", "32\n"},
      {"the host's pid there", kDocument, withThePid(digest + " --out " + link), 1,
       "ssfhost: cannot write " + link + " (--out): " + link + " is a link of another process\n"},
      {"the host's pid there, the trace", kDocument,
       withThePid("ORTANE_TRACE=8 ORTANE_TRACE_FILE=" + link + " " + digest + " --out /dev/null"), 0,
       "ortane: cannot open the trace file " + link + " (ORTANE_TRACE_FILE): " + link +
           " is a link of another process; the trace goes to standard error\n"},
  });
  EXPECT_EQ(holder.received(), "");
}

// As the root of a user namespace that does not map the system's root (as
// rootless containers run, here made by nobody), /dev, /proc/self and
// the links of /dev show as the overflow uid: the host's own descriptors
// are still its own, and another process's are still refused. A machine
// may forbid user namespaces to other accounts than root: the test is
// then skipped, also under CI, which is no fault of the machine.
TEST(HostTool, OwnDescriptorsAsTheRootOfAUserNamespace) {
  NEED_ROOT_AND_NOBODY("to make a user namespace as another account");
  const passwd* nobody = testing_support::nobodyAccount();
  const std::string inNamespace = "/usr/bin/setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" +
                                  std::to_string(nobody->pw_gid) +
                                  " --clear-groups /usr/bin/unshare --user --map-root-user --mount --pid --fork "
                                  "--mount-proc /bin/sh -c ";
  if (runChild("/bin/sh", {"-c", inNamespace + "true"}, {}, ChildErrors::collected).exitCode != 0) {
    GTEST_SKIP() << "nobody may not make a user namespace here (unshare --user --map-root-user)";
  }
  const auto quoted = [](const std::string& command) { return "'" + command + "'"; };
  // Nobody reads the document; $ROOT is root's.
  const std::string document = std::string(kDocument) + "; chmod 0755 \"$ROOT\"; chmod 0644 \"$ROOT/F\"";
  const std::string digest = kDigest;
  const std::string digestOf32 = " | tail -c 32 | wc -c";
  runAdminCases({
      {"/dev/stdout", document, inNamespace + quoted(digest + " --out /dev/stdout" + digestOf32), 0, "",
       Made::nothing, "", "32\n"},
      {"/dev/fd/1", document, inNamespace + quoted(digest + " --out /dev/fd/1" + digestOf32), 0, "", Made::nothing,
       "", "32\n"},
      {"/proc/self/fd/1", document, inNamespace + quoted(digest + " --out /proc/self/fd/1" + digestOf32), 0, "",
       Made::nothing, "", "32\n"},
      {"a trace to /dev/stderr", document, inNamespace + quoted(traceThrough("/dev/stderr")), 0, "", Made::nothing,
       "", "[#start# ]\n"},
      // The namespace's first process, the shell, holds the same standard
      // output.
      {"another process", document, inNamespace + quoted(digest + " --out /proc/1/fd/1; echo \"exit $?\""), 0,
       "ssfhost: cannot write /proc/1/fd/1 (--out): /proc/1/fd/1 is a link of another process\n", Made::nothing, "",
       "exit 1\n"},
  });
}

// A shell command line that runs the shell command `command` (no single
// quote in it) as the root of a new user namespace of the uid and gid map
// `map` ("0 100000 65536"), or in one whose maps are "unwritten", made by
// root and with a mount namespace of its own where `mounts`; the command
// keeps the pid of the shell that runs this line.
std::string inUserNamespace(const std::string& map, const std::string& command, bool mounts = false) {
  return std::string("\"") + IN_USER_NAMESPACE + "\" " + (mounts ? "--mount " : "") + "'" + map + "' /bin/sh -c '" +
         command + "'";
}

// The status in_user_namespace.py exits with where it cannot make the
// namespace, which no command of these tests exits with.
constexpr int kNoUserNamespace = 77;

// A map of every id these tests map or give to a file: root's own, an
// account's one id, and a rootless container's range.
constexpr char kChosenIds[] = "0 0 1,1 1500 1,2 100000 65536";

// Why no user namespace of the map kChosenIds can be made here (a filter
// that refuses unshare, user.max_user_namespaces reached, a user namespace
// that these tests run in and that does not map those ids), or nothing.
std::optional<std::string> userNamespacesRefused() {
  const auto probe = runChild(IN_USER_NAMESPACE, {kChosenIds, "true"}, {}, ChildErrors::collected);
  if (probe.exitCode != kNoUserNamespace) return std::nullopt;
  return probe.errors;
}

#define NEED_USER_NAMESPACES(purpose)                                                                      \
  do {                                                                                                     \
    if (const std::optional<std::string> why = userNamespacesRefused())                                    \
      SKIP_OUTSIDE_CI("needs user namespaces of chosen maps (" << kChosenIds << ") " << (purpose)          \
                                                               << ", which cannot be made here: " << *why); \
  } while (false)

// In a user namespace that does not map every id, the overflow uid (65534)
// is any account the namespace does not map: it is neither the caller's,
// nor root's, nor the owner of a folder. As the root of root's unshare -r
// (map 0 0 1), nobody's link to the host's own standard input, which reads
// root's file $ROOT/private/secret, is refused in every form, by --out and
// the trace, and so is one in root's folder named as /dev's (only the
// caller's /dev is that place); in a namespace of an account's one id, a
// FIFO of nobody's in root's sticky folder is refused (the two show the
// same id); where no map is written, the caller's own id is the overflow
// uid and nobody's link to root's file is not the caller's. The secret and
// root's file keep their bytes. nobody's own folder, of mode 0755, is said
// to be one whose owner the namespace does not map, not one others may
// write.
TEST(HostTool, OwnersAUserNamespaceDoesNotMap) {
  NEED_ROOT_AND_NOBODY("to make user namespaces that do not map another account");
  NEED_USER_NAMESPACES("that do not map another account");
  const std::string digest = kDigest;
  const std::string setup = std::string(kDocument) +
                            "; chmod 0755 \"$ROOT\"; chmod 0644 \"$ROOT/F\"; mkdir -m 0700 \"$ROOT/private\"; "
                            "printf 'secret\\n' > \"$ROOT/private/secret\"; chmod 0600 \"$ROOT/private/secret\"; "
                            "mkdir -m 0755 \"$ROOT/nobodys\"; chown nobody \"$ROOT/nobodys\"; cd \"$ROOT\"; ";
  const std::string nobodysLink = "; chown -h nobody nobodys/out";
  const std::string unmapped = " of an account the user namespace does not map";
  // nobody's own folder, of mode 0755: what is true of it is that its owner
  // cannot be told, not that others may write it.
  const std::string inNobodys = unmapped + " in a folder whose owner the user namespace does not map";
  // nobody's links to the host's standard input, made by the setup, or by
  // the shell that the host replaces where they name its pid ($$); what
  // the namespace's shell does before it is replaced; the path given; the
  // element refused, and why.
  struct Planted {
    const char* name;
    std::string setup;
    std::string outer = "";
    std::string inner = "";
    std::string path = "$ROOT/nobodys/out";
    std::string refused = "$ROOT/nobodys/out is a link of an account the user namespace does not map in a folder whose "
                          "owner the user namespace does not map";
  };
  const std::vector<Planted> planted{
      {"/proc/self/fd/0", "ln -s /proc/self/fd/0 nobodys/out" + nobodysLink},
      {"/proc/thread-self/fd/0", "ln -s /proc/thread-self/fd/0 nobodys/out" + nobodysLink},
      {"/proc/self/fd/../fd/0", "ln -s /proc/self/fd/../fd/0 nobodys/out" + nobodysLink},
      {"/proc/self/task/PID/fd/0", "", "cd \"$ROOT\" && ln -s /proc/self/task/$$/fd/0 nobodys/out" + nobodysLink},
      {"/proc/PID/fd/0", "", "cd \"$ROOT\" && ln -s /proc/$$/fd/0 nobodys/out" + nobodysLink},
      {"a link to /proc/self/fd on the way", "ln -s /proc/self/fd nobodys/l; chown -h nobody nobodys/l", "", "",
       "$ROOT/nobodys/l/0", "$ROOT/nobodys/l is a link" + inNobodys},
      {"the caller's link to it", "ln -s /proc/self/fd/0 nobodys/out" + nobodysLink + "; ln -s nobodys/out mine", "",
       "", "$ROOT/mine"},
      {"in a volume of another account mounted", "mkdir at volume; ln -s /proc/self/fd/0 volume/out; chown -h "
       "nobody volume volume/out", "", "mount --bind \"$ROOT/volume\" \"$ROOT/at\" && ", "$ROOT/at/out",
       "$ROOT/at/out is a link" + inNobodys},
      {"in root's folder", "ln -s /proc/self/fd/0 planted; chown -h nobody planted", "", "", "$ROOT/planted",
       "$ROOT/planted is a link of an account the user namespace does not map"},
      {"named as /dev's, in root's folder", "ln -s /proc/self/fd/0 stdin; chown -h nobody stdin", "", "",
       "$ROOT/stdin", "$ROOT/stdin is a link of an account the user namespace does not map"},
  };
  const std::string secretKept = "[ \"$(cat \"$ROOT/private/secret\")\" = secret ]";
  std::vector<AdminCase> cases;
  std::deque<std::string> names;  // the cases' names, as long as the cases
  for (const Planted& p : planted) {
    // The host in place of the shell, as the root of root's unshare -r.
    const auto host = [&p](const std::string& command) {
      return (p.outer.empty() ? "" : p.outer + " && ") + "exec " +
             inUserNamespace("0 0 1", p.inner + "exec " + command, !p.inner.empty()) + " < \"$ROOT/private/secret\"";
    };
    // Made in the command, the link changes the tree: the secret is checked.
    const Made made = p.outer.empty() ? Made::nothing : Made::something;
    names.push_back(std::string(p.name) + ", --out");
    cases.push_back({names.back().c_str(), setup + p.setup, host(digest + " --out \"" + p.path + "\""), 1,
                     "ssfhost: cannot write " + p.path + " (--out): " + p.refused + "\n", made, secretKept});
    names.push_back(std::string(p.name) + ", the trace");
    cases.push_back({names.back().c_str(), setup + p.setup,
                     host("env ORTANE_TRACE=8 ORTANE_TRACE_FILE=\"" + p.path + "\" " + digest + " --out /dev/null"), 0,
                     "ortane: cannot open the trace file " + p.path + " (ORTANE_TRACE_FILE): " + p.refused +
                         "; the trace goes to standard error\n",
                     made, secretKept});
  }
  // Root's sticky folder and nobody's FIFO there, read on descriptor 3,
  // for the root of the namespace of the account 1500 alone.
  const std::string fifo = "mkdir -m 1777 shared; mkfifo -m 0666 shared/out; chown nobody shared/out";
  const std::string fifoRead = "exec 3<>\"$ROOT/shared/out\"; ";
  const std::string fifoRefused = "out is a FIFO" + unmapped + " in a folder that others may write";
  const std::string inShared = "cd \"$ROOT/shared\" && ";
  const std::string fifoEmpty = "; echo \"exit $?\"; " + std::string(kBytesInFifo);
  cases.push_back({"nobody's FIFO in root's sticky folder, --out", setup + fifo,
                   fifoRead + inUserNamespace("0 1500 1", inShared + digest + " --out out") + fifoEmpty, 0,
                   "ssfhost: cannot write out (--out): " + fifoRefused + "\n", Made::nothing, "", "exit 1\n0\n"});
  cases.push_back({"nobody's FIFO in root's sticky folder, the trace", setup + fifo,
                   fifoRead + inUserNamespace("0 1500 1", inShared + "ORTANE_TRACE=8 ORTANE_TRACE_FILE=out " + digest +
                                                              " --out /dev/null") + fifoEmpty,
                   0, "ortane: cannot open the trace file out (ORTANE_TRACE_FILE): " + fifoRefused +
                          "; the trace goes to standard error\n", Made::nothing, "", "exit 0\n0\n"});
  // Root's file in root's folder, and nobody's link to it in its own.
  const std::string victim =
      "mkdir -m 0755 roots; printf 'victim\\n' > roots/victim; chmod 0600 roots/victim; ln -s ../roots/victim "
      "nobodys/tofile; chown -h nobody nobodys/tofile";
  const std::string unknownCaller = ", and the user namespace does not map the caller: whose it is cannot be told";
  const std::string inNobodysFolder = "cd \"$ROOT/nobodys\" && ";
  cases.push_back({"unwritten maps, --out", setup + victim,
                   inUserNamespace("unwritten", inNobodysFolder + digest + " --out tofile"), 1,
                   "ssfhost: cannot write tofile (--out): tofile is a link in a folder whose owner the user namespace "
                   "does not map" + unknownCaller + "\n"});
  cases.push_back({"unwritten maps, the trace", setup + victim,
                   inUserNamespace("unwritten", inNobodysFolder + "ORTANE_TRACE=8 ORTANE_TRACE_FILE=tofile " + digest +
                                                    " --out /dev/null"),
                   0, "ortane: cannot open the trace file tofile (ORTANE_TRACE_FILE): tofile is a link in a folder "
                      "whose owner the user namespace does not map" + unknownCaller + "; the trace goes to standard error\n"});
  cases.push_back({"unwritten maps, --out by a full path", setup + victim,
                   inUserNamespace("unwritten", digest + " --out \"$ROOT/nobodys/tofile\""), 1, unknownCaller});
  runAdminCases(cases);
}

// The caller's own descriptors are reached through /dev/stdout, /dev/fd
// and /dev/stderr whatever the user namespace maps: as the root of a
// rootless container's usual range (which maps the overflow uid itself),
// of one id of its own, and of root's unshare -r, where /dev is root's.
TEST(HostTool, OwnDescriptorsWhateverTheUserNamespaceMaps) {
  NEED_ROOT("to make user namespaces of chosen maps");
  NEED_USER_NAMESPACES("to reach the caller's descriptors through them");
  // The namespace's root reads the document.
  const std::string document = std::string(kDocument) + "; chmod 0755 \"$ROOT\"; chmod 0644 \"$ROOT/F\"";
  const std::string digest = kDigest;
  const std::string digestOf32 = " | tail -c 32 | wc -c";
  std::vector<AdminCase> cases;
  std::deque<std::string> names;  // the cases' names, as long as the cases
  for (const char* map : {"0 100000 65536", "0 100000 1", "0 0 1"}) {
    // The pipes are made in the namespace: its root may not open root's.
    for (const char* out : {"/dev/stdout", "/dev/fd/1"}) {
      names.push_back(std::string(map) + ", " + out);
      cases.push_back({names.back().c_str(), document,
                       inUserNamespace(map, digest + " --out " + out + digestOf32), 0, "", Made::nothing, "", "32\n"});
    }
    names.push_back(std::string(map) + ", a trace to /dev/stderr");
    cases.push_back({names.back().c_str(), document, inUserNamespace(map, traceThrough("/dev/stderr")), 0, "",
                     Made::nothing, "", "[#start# ]\n"});
  }
  runAdminCases(cases);
}

// Inside a user namespace, the tests that need what it lacks skip, naming
// why, and fail under CI, where the machine must let them run: where no
// user namespace can be made (here inside one whose own
// user.max_user_namespaces is 0, which binds that namespace alone), and as
// the root of root's unshare -r, which denies setgroups and maps no other
// id.
TEST(HostTool, TestsSkipWhereAUserNamespaceLacksWhatTheyNeed) {
  NEED_ROOT("to make a user namespace");
  NEED_USER_NAMESPACES("to run tests in one");
  struct Case {
    const char* name;
    const char* first;  // done in the namespace before the tests run
    std::vector<std::pair<std::string, std::string>> skipped;  // a test and its reason
  };
  const std::string noneMade = "which cannot be made here: in_user_namespace.py: unshare: No space left on device";
  const std::string unmapped = "which cannot be made here: in_user_namespace.py: [Errno 1] Operation not permitted";
  const std::string noSetgroups = "it cannot here: this user namespace denies setgroups (/proc/self/setgroups)";
  const Case cases[] = {
      {"no user namespace can be made", testing_support::kNoUserNamespacesInside,
       {{"HostTool.OwnDescriptorsWhateverTheUserNamespaceMaps", noneMade},
        {"HostTool.WhatAUserNamespaceCannotTellIsSaid", noneMade}}},
      {"root's unshare -r", "",
       {{"HostTool.ProcessFileSystemOfAnotherPidNamespace", noSetgroups},
        {"HostTool.ProcessFileSystemLinksByWhoseProcessTheyAre", noSetgroups},
        {"HostTool.OwnDescriptorsWhateverTheUserNamespaceMaps", unmapped}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::expectSkippedInUserNamespace(c.first, c.skipped);
  }
}

// nobody's user root in a sticky folder (its config naming its own
// PIN-entry script, copies of the stores, a link to a key container the
// caller may read), and a PIN file that asks the script. Root signing with
// it is refused on the host and as the root of root's unshare -r; where
// the caller's own id cannot be told from nobody's (maps never written, or
// a container's 65534, which the host's nobody shows as too), nothing is
// the caller's: the platform refuses its own files and says why, and the
// script never runs (it would append to root's file, and leave a mark). A
// user root of root's own still signs under unshare -r.
const char kNobodysUserRoot[] = "$ROOT/shared/nobodys";

std::string nobodysUserRoot(const std::string& container) {
  return std::string(kDocument) +
         "; chmod 0755 \"$ROOT\"; chmod 0644 \"$ROOT/F\"; printf '!\\n' > \"$ROOT/ask\"; cp \"$SIGNER_PIN\" "
         "\"$ROOT/pin\"; cp \"$CERT\" \"$ROOT/cert.pem\"; printf 'root\\n' > \"$ROOT/victim\"; chmod 0644 "
         "\"$ROOT/ask\" \"$ROOT/pin\" \"$ROOT/cert.pem\" \"$ROOT/victim\"; mkdir -m 1777 \"$ROOT/shared\"; "
         "U=\"$ROOT/shared/nobodys\"; mkdir -m 0755 \"$U\" \"$U/keys\" \"$U/keys/user\"; cp -a \"$PKI_ROOT/stores\" "
         "\"$U/stores\"; chmod -R a+rX \"$U/stores\"; printf '#!/bin/sh\\necho ran >> \"%s/victim\"\\ntouch "
         "\"%s/shared/ran\"\\ncat \"%s/pin\"\\n' \"$ROOT\" \"$ROOT\" \"$ROOT\" > \"$U/ask-pin\"; chmod 0755 "
         "\"$U/ask-pin\"; printf 'pin_entry_program=%s/ask-pin\\n' \"$U\" > \"$U/config\"; ln -s \"" +
         container +
         "\" \"$U/keys/user/ee256\"; chown -hR nobody \"$U\"; mkdir -m 0700 \"$ROOT/own\"; cp -a "
         "\"$PKI_ROOT/keys/user/ee256\" \"$ROOT/own/\"; chown -R 165534:165534 \"$ROOT/own\"";
}

// `command` as the caller `map` names: root on the host (empty), the root
// of a namespace of that map, root where no map is written ("unwritten"),
// or a container's 65534 ("65534").
std::string asTheCaller(const std::string& map, const std::string& command) {
  if (map.empty()) return command;
  if (map == "65534") {
    return inUserNamespace("0 100000 65536",
                           "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --keep-groups env " + command);
  }
  return inUserNamespace(map, "exec env " + command);
}

const std::string kUnmappedCaller =
    "cannot be told to be the caller's or root's: the user namespace does not map the caller; write the user "
    "namespace's maps first, or run outside it";
const std::string kOverflowCaller =
    "cannot be told to be the caller's or root's: the caller's id is the overflow id 65534, which every account the "
    "user namespace does not map shows too; run as another id";

TEST(HostTool, AnotherAccountsUserRootWhereNoOwnerIsKnown) {
  NEED_ROOT_AND_NOBODY("to have another account's user root");
  NEED_USER_NAMESPACES("where the caller cannot be told from another account");
  const std::string roots = "$PKI_ROOT/keys/user/ee256";
  const std::string own = "$ROOT/own/ee256";
  const std::string sign = "\"$HOST\" --lib \"$LIB\" sign --in \"$ROOT/F\" --out /dev/null --id \"$SIGNER\" --pin-file ";
  const std::string nobodys = "MAVIK_ROOT=\"" + std::string(kNobodysUserRoot) + "\" ORTANE_TRACE=8 " + sign +
                              "\"$ROOT/ask\"";
  const std::string storeRefused = "#error#: certificate store refused: " + std::string(kNobodysUserRoot);
  const std::string notRun = "[ ! -e \"$ROOT/shared/ran\" ] && [ \"$(cat \"$ROOT/victim\")\" = root ]";
  struct Case {
    const char* name;
    std::string container;
    std::string map;
    std::string command;
    int exitCode;
    std::string inErrors;
    std::string inOutput = "";
  };
  const Case cases[] = {
      {"on the host", roots, "", nobodys, 1, storeRefused + " belongs to another user\n"},
      {"as the root of unshare -r", roots, "0 0 1", nobodys, 1,
       storeRefused + " belongs to an account the user namespace does not map\n"},
      {"where no map is written", roots, "unwritten", nobodys, 1,
       storeRefused + "/stores/user " + kUnmappedCaller + "\n"},
      {"as a container's 65534", own, "65534", nobodys, 1, storeRefused + "/stores/user " + kOverflowCaller + "\n"},
      {"root's own user root, as the root of unshare -r", roots, "0 0 1",
       "MAVIK_ROOT=\"$PKI_ROOT\" " + sign + "\"$ROOT/pin\"", 0, "", "  record 1: 0 OK\n"},
  };
  std::vector<AdminCase> admin;
  for (const Case& c : cases) {
    admin.push_back({c.name, nobodysUserRoot(c.container), asTheCaller(c.map, c.command), c.exitCode, c.inErrors,
                     Made::nothing, notRun, c.inOutput});
  }
  runAdminCases(admin);
}

// mavikadm's walk judges the folders it writes into as the platform does:
// where the caller's own id cannot be told from nobody's, it adds nothing
// to nobody's store and says why.
TEST(AdminTool, AnotherAccountsUserRootWhereNoOwnerIsKnown) {
  NEED_ROOT_AND_NOBODY("to have another account's user root");
  NEED_USER_NAMESPACES("where the caller cannot be told from another account");
  const std::string add =
      "MAVIK_ROOT=\"" + std::string(kNobodysUserRoot) + "\" \"$ADM\" add-cert user/My \"$ROOT/cert.pem\"";
  const std::string refused = "mavikadm: certificate store refused: " + std::string(kNobodysUserRoot);
  const std::string setup = nobodysUserRoot("$PKI_ROOT/keys/user/ee256");
  runAdminCases({
      {"on the host", setup, add, 1, refused + " belongs to another user; the platform reads nothing from there"},
      {"where no map is written", setup, asTheCaller("unwritten", add), 1,
       refused + "/stores/user " + kUnmappedCaller + "; the platform reads nothing from there\n"},
      {"as a container's 65534", setup, asTheCaller("65534", add), 1,
       refused + "/stores/user " + kOverflowCaller + "; the platform reads nothing from there\n"},
  });
}

// Root of unshare -r binds a folder of nobody's over /dev in a mount
// namespace of its own: the links there are followed only to exactly
// what they name (stdout to descriptor 1, stderr to 2, fd to the folder
// of the caller's descriptors), so nobody's stdout and stderr that lead
// to the caller's standard input, a file only root may write, are
// refused, and that file keeps its bytes; the host, which knows nobody,
// refuses nobody's /dev whatever it holds. Where nobody's links name
// exactly what they are, the caller's descriptors are reached through
// them, as through the /dev of a rootless container.
TEST(HostTool, AnotherAccountsDevBoundInAMountNamespace) {
  NEED_ROOT_AND_NOBODY("to bind another account's folder over /dev");
  NEED_USER_NAMESPACES("with a mount namespace of their own");
  NEED_MOUNT_NAMESPACE("to bind another account's folder over /dev");
  const std::string setup = std::string(kDocument) +
                            "; chmod 0755 \"$ROOT\"; chmod 0644 \"$ROOT/F\"; mkdir -m 0700 \"$ROOT/private\"; "
                            "printf 'secret\\n' > \"$ROOT/private/secret\"; chmod 0600 \"$ROOT/private/secret\"; "
                            "mkdir -m 0755 \"$ROOT/dev\"; ";
  const auto devices = [&setup](const std::string& out, const std::string& err) {
    return setup + "ln -s " + out + " \"$ROOT/dev/stdout\"; ln -s " + err +
           " \"$ROOT/dev/stderr\"; chown -hR nobody \"$ROOT/dev\"";
  };
  const std::string bound = "mount --bind \"$ROOT/dev\" /dev && exec ";
  const auto asUnshareRoot = [&bound](const std::string& command) {
    return inUserNamespace("0 0 1", bound + command, true) + " < \"$ROOT/private/secret\"";
  };
  const std::string digest = kDigest;
  const std::string trace = "env ORTANE_TRACE=8 ORTANE_TRACE_FILE=/dev/stderr " + digest + " --out \"$ROOT/out\"";
  const std::string secretKept = "[ \"$(cat \"$ROOT/private/secret\")\" = secret ]";
  const std::string unmapped = " is a link of an account the user namespace does not map";
  runAdminCases({
      {"stdout to standard input", devices("/proc/self/fd/0", "/proc/self/fd/2"),
       asUnshareRoot(digest + " --out /dev/stdout"), 1,
       "ssfhost: cannot write /dev/stdout (--out): /dev/stdout" + unmapped + "\n", Made::nothing, secretKept},
      {"stderr to standard input, the trace", devices("/proc/self/fd/1", "/proc/self/fd/0"), asUnshareRoot(trace), 0,
       "ortane: cannot open the trace file /dev/stderr (ORTANE_TRACE_FILE): /dev/stderr" + unmapped +
           "; the trace goes to standard error\n",
       Made::something, secretKept},
      {"stdout to the folder of descriptors", devices("/proc/self/fd", "/proc/self/fd/2"),
       asUnshareRoot(digest + " --out /dev/stdout/0"), 1,
       "ssfhost: cannot write /dev/stdout/0 (--out): /dev/stdout" + unmapped + "\n", Made::nothing, secretKept},
      {"stdout to descriptor 1", devices("/proc/self/fd/1", "/proc/self/fd/2"),
       inUserNamespace("0 0 1", bound + digest + " --out /dev/stdout", true) + " | tail -c 32 | wc -c", 0, "",
       Made::nothing, "", "32\n"},
      {"on the host", devices("/proc/self/fd/1", "/proc/self/fd/2"),
       "unshare --mount sh -c '" + bound + digest + " --out /dev/stdout' < \"$ROOT/private/secret\"", 1,
       "ssfhost: cannot write /dev/stdout (--out): /dev/stdout is a link of another account\n", Made::nothing,
       secretKept},
  });
}

// The overflow id and the uid_map are read from the kernel's process file
// system only: a file of the namespace's root bound over either, in its
// mount namespace, is not read. nobody's FIFO in root's sticky folder,
// which shows the overflow id as root's does there, gets neither --out
// nor the trace: under the one id of an account, whose map holds neither,
// and under a container's map, which holds the overflow id, also where
// openat2 is refused and the files are opened element by element.
TEST(HostTool, AFakedOverflowIdOrMap) {
  NEED_ROOT_AND_NOBODY("to have another account's FIFO");
  NEED_USER_NAMESPACES("with a mount namespace of their own");
  NEED_STRACE("to refuse openat2");
  const std::string setup = std::string(kDocument) +
                            "; chmod 0755 \"$ROOT\"; chmod 0644 \"$ROOT/F\"; mkdir -m 1777 \"$ROOT/shared\"; "
                            "mkfifo -m 0666 \"$ROOT/shared/out\"; chown nobody \"$ROOT/shared/out\"; "
                            "printf '65533\\n' > \"$ROOT/overflow\"; printf '0 0 4294967295\\n' > \"$ROOT/map\"; "
                            "chmod 0644 \"$ROOT/overflow\" \"$ROOT/map\"";
  const std::string overflow = "mount --bind \"$ROOT/overflow\" /proc/sys/kernel/overflowuid && ";
  const std::string map = "mount --bind \"$ROOT/map\" /proc/$$/uid_map && ";
  const std::string noOpenat2 = "env ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -qq -o /dev/null -e trace=openat2 "
                                "-e inject=openat2:error=ENOSYS ";
  const std::string digest = kDigest;
  const std::string fifoRead = "exec 3<>\"$ROOT/shared/out\"; ";
  const std::string fifoEmpty = "; echo \"exit $?\"; " + std::string(kBytesInFifo);
  const auto writing = [&](const std::string& range, const std::string& faked, const std::string& before,
                           const std::string& command) {
    return fifoRead + inUserNamespace(range, faked + "cd \"$ROOT/shared\" && exec " + before + command, true) +
           fifoEmpty;
  };
  const std::string out = digest + " --out out";
  const std::string trace = "env ORTANE_TRACE=8 ORTANE_TRACE_FILE=out " + digest + " --out /dev/null";
  const std::string unmapped = "out is a FIFO of an account the user namespace does not map in a folder that others "
                               "may write";
  const std::string overflowId = "out is a FIFO of an account the overflow id 65534 stands for (any the user "
                                 "namespace does not map, or the one it maps to that id) in a folder that others "
                                 "may write";
  const auto outRefused = [](const std::string& why) { return "ssfhost: cannot write out (--out): " + why + "\n"; };
  runAdminCases({
      {"the overflow id, an account's one id, --out", setup, writing("0 1500 1", overflow, "", out), 0,
       outRefused(unmapped), Made::nothing, "", "exit 1\n0\n"},
      {"the overflow id, an account's one id, the trace", setup, writing("0 1500 1", overflow, "", trace), 0,
       "ortane: cannot open the trace file out (ORTANE_TRACE_FILE): " + unmapped + "; the trace goes to standard "
       "error\n", Made::nothing, "", "exit 0\n0\n"},
      {"the overflow id, a container's map", setup, writing("0 100000 65536", overflow, "", out), 0,
       outRefused(overflowId), Made::nothing, "", "exit 1\n0\n"},
      {"the overflow id, a container's map, openat2 refused", setup,
       writing("0 100000 65536", overflow, noOpenat2, out), 0, outRefused(overflowId), Made::nothing, "",
       "exit 1\n0\n"},
      {"the map, an account's one id", setup, writing("0 1500 1", map, "", out), 0, outRefused(overflowId),
       Made::nothing, "", "exit 1\n0\n"},
  });
}

// What a user namespace cannot tell is said as it is, with the way out:
// under an account's one id, /var (the host root's, bound from the test's
// folder) is a folder only its owner writes, whose owner cannot be told,
// and a name relative to the account's own folder below it is written; a
// container's 65534 cannot tell its own file from another account's, and
// is told that its id is the overflow id. A container's root writes into
// its own folder, and root of unshare -r into its own.
TEST(HostTool, WhatAUserNamespaceCannotTellIsSaid) {
  NEED_ROOT("to make user namespaces of chosen maps");
  NEED_USER_NAMESPACES("to be told what they cannot tell");
  const std::string setup = std::string(kDocument) +
                            "; chmod 0755 \"$ROOT\"; chmod 0644 \"$ROOT/F\"; mkdir -p \"$ROOT/var/tmp/mine\"; chmod "
                            "1777 \"$ROOT/var/tmp\"; chown 1500:1500 \"$ROOT/var/tmp/mine\"; mkdir -m 0755 "
                            "\"$ROOT/own\" \"$ROOT/theirs\"; printf 'old\\n' > \"$ROOT/own/out\"; chown -R "
                            "165534:165534 \"$ROOT/own\"; chown 100000:100000 \"$ROOT/theirs\"";
  const std::string digest = kDigest;
  const std::string var = "mount --bind \"$ROOT/var\" /var && ";
  const std::string as65534 = "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --keep-groups ";
  const auto madeIn = [](const std::string& file) { return "[ \"$(stat -c %s \"" + file + "\")\" = 32 ]"; };
  runAdminCases({
      {"/var of the host's root, an account's one id", setup,
       inUserNamespace("0 1500 1", var + "exec " + digest + " --out /var/tmp/mine/out", true), 1,
       "ssfhost: cannot write /var/tmp/mine/out (--out): /var/tmp is a folder of an account the user namespace does "
       "not map in a folder whose owner the user namespace does not map\n"},
      {"a name relative to the account's own folder", setup,
       inUserNamespace("0 1500 1", var + "cd /var/tmp/mine && exec " + digest + " --out out", true), 0, "",
       Made::something, madeIn("$ROOT/var/tmp/mine/out")},
      {"a container's 65534 replacing its own file", setup,
       inUserNamespace("0 100000 65536", "cd \"$ROOT/own\" && " + as65534 + digest + " --out out"), 1,
       "ssfhost: cannot write out (--out): out is a file in a folder whose owner the overflow id 65534 stands for, "
       "and the caller's id is the overflow id 65534, which every account the user namespace does not map shows "
       "too: whose it is cannot be told\n"},
      {"a container's root into its own folder", setup,
       inUserNamespace("0 100000 65536", "cd \"$ROOT/theirs\" && exec " + digest + " --out out"), 0, "",
       Made::something, madeIn("$ROOT/theirs/out")},
      {"root of unshare -r into its own folder", setup,
       inUserNamespace("0 0 1", "exec " + digest + " --out \"$ROOT/out\""), 0, "", Made::something,
       madeIn("$ROOT/out")},
  });
}

// The folders a root to change into is given, for shell commands: the
// system's `folders` ("/usr /etc") and the top folders of the test's files.
std::string topFolders(const std::string& folders) {
  return folders + " $(for p in \"$HOST\" \"$LIB\" \"$PKI_ROOT\" \"$ROOT\"; do echo \"/$(echo \"$p\" | cut -d/ -f2)\"; "
                   "done | sort -u)";
}

// Shell commands that make the folder `root` one to change into: a folder
// for each of topFolders(folders), and the system's links to them (/bin
// to usr/bin).
std::string rootToChangeInto(const std::string& root, const std::string& folders) {
  return "for top in " + topFolders(folders) + "; do mkdir -p \"" + root + "$top\"; done; for link in bin lib lib64 "
         "sbin; do [ ! -L \"/$link\" ] || ln -s \"$(readlink \"/$link\")\" \"" + root + "/$link\"; done";
}

// Shell commands that bind topFolders(folders) into `root`, in a mount
// namespace of the caller's own, before what follows.
std::string boundInto(const std::string& root, const std::string& folders) {
  return "for top in " + topFolders(folders) + "; do mount --rbind \"$top\" \"" + root + "$top\" || exit 1; done && ";
}

// Where /proc is not the kernel's (a tmpfs over it, a root without it),
// whether the caller runs in a user namespace cannot be told: the host's
// nobody, whose id is the overflow id, is refused its own user root and
// its own file, in words that say so and what to do, not as the id of a
// namespace; root's own files are still its own, and it signs. /dev/stdout, which leads to
// the caller's descriptors through /proc, is refused where /proc is not
// the kernel's or does not show the caller (one mounted for another pid
// namespace), and says so. Leak checking does not work without the
// kernel's /proc, nor can its settings be read there: where the host
// signs, its exit status is not looked at, only what it printed.
TEST(HostTool, WhereProcIsNotTheKernelsRefusalsSaySo) {
  NEED_ROOT_AND_NOBODY("to run as nobody where /proc is not the kernel's");
  NEED_MOUNT_NAMESPACE("to mount a tmpfs over /proc");
  const std::string tmpfs = "unshare --mount sh -c 'mount -t tmpfs tmpfs /proc && ";
  const std::string otherPids = "unshare --mount sh -c 'unshare --pid --fork mount -t proc proc /proc && ";
  const std::string asNobody = "exec setpriv --reuid=65534 --regid=65534 --clear-groups env ASAN_OPTIONS=detect_leaks=0 ";
  const std::string asRoot = "exec env ASAN_OPTIONS=detect_leaks=0 ";
  const std::string sign = "\"$HOST\" --lib \"$LIB\" sign --in \"$ROOT/F\" --out /dev/null --id \"$SIGNER\" --pin-file ";
  const std::string nobodys = "MAVIK_ROOT=\"" + std::string(kNobodysUserRoot) + "\" ORTANE_TRACE=8 " + sign +
                              "\"$ROOT/ask\"";
  const std::string ownFile = std::string(kDocument) + "; chmod 0755 \"$ROOT\"; chmod 0644 \"$ROOT/F\"; mkdir -m 0755 "
                              "\"$ROOT/own\"; printf 'old\\n' > \"$ROOT/own/out\"; chown -R nobody \"$ROOT/own\"";
  const std::string unknownCaller = "the caller's id is 65534, the overflow id, which every account a user namespace "
                                    "does not map shows, and whether the caller runs in one cannot be told where ";
  const std::string notKernels = unknownCaller + "/proc is not the kernel's process file system";
  const std::string noProc = unknownCaller + "there is no /proc";
  const std::string digest = kDigest;
  const std::string stdoutRefused = "ssfhost: cannot write /dev/stdout (--out): /dev/stdout leads to the caller's "
                                    "descriptors through /proc, and ";
  runAdminCases({
      {"the host's nobody, its own user root", nobodysUserRoot("$PKI_ROOT/keys/user/ee256"),
       tmpfs + asNobody + nobodys + "'", 1,
       "#error#: certificate store refused: " + std::string(kNobodysUserRoot) +
           "/stores/user cannot be told to be the caller's or root's: " + notKernels +
           "; mount the kernel's process file system on /proc (mount -t proc proc /proc), or run as another id\n"},
      {"the host's nobody replacing its own file", ownFile, tmpfs + "cd \"$ROOT/own\" && " + asNobody + digest +
       " --out out'", 1, "ssfhost: cannot write out (--out): out is a file in a folder whose owner the id 65534 may "
       "stand for, and " + notKernels + ": whose it is cannot be told\n"},
      {"the host's nobody replacing its own file, in a root without /proc",
       ownFile + "; mkdir -m 0755 \"$ROOT/root\"; " + rootToChangeInto("$ROOT/root", "/usr /etc"),
       "unshare --mount sh -c '" + boundInto("$ROOT/root", "/usr /etc") +
           "exec chroot --userspec=65534:65534 \"$ROOT/root\" " + digest + " --out \"$ROOT/own/out\"'",
       1, "ssfhost: cannot write $ROOT/own/out (--out): $ROOT/own is a folder in a folder that others may write, and " +
           noProc + ": whose it is cannot be told\n"},
      {"root's own user root", std::string(kDocument),
       tmpfs + "env ASAN_OPTIONS=detect_leaks=0 MAVIK_ROOT=\"$PKI_ROOT\" " + sign + "\"$SIGNER_PIN\"; true'", 0, "",
       Made::nothing, "", "  record 1: 0 OK\n"},
      {"/dev/stdout", std::string(kDocument), tmpfs + asRoot + digest + " --out /dev/stdout'", 1,
       stdoutRefused + "/proc is not the kernel's process file system\n"},
      {"/dev/stdout, a /proc of another pid namespace", std::string(kDocument),
       otherPids + asRoot + digest + " --out /dev/stdout'", 1,
       stdoutRefused + "/proc does not show the caller (it was mounted for another pid namespace)\n"},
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


// The moment after the platform judged the PIN-entry program missing (the
// host is held on its way back from the lstat of its name that found it
// so), a program appears at that name, given as an absolute and as a
// relative name: it is not run, and the call fails as for a program that
// is not there. Leak checking does not work under ptrace.
TEST(HostTool, APinEntryProgramPlantedRightAfterItWasJudgedMissing) {
  NEED_STRACE("to hold the host after its judging");
  const std::map<std::string, std::string> files = adminEnvironment();
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "by a relative name" : "by an absolute name");
    testing_support::TempDir root;
    const std::string program = root.file("pin-entry");
    const std::string document = root.file("F");
    testing_support::writeFile(document, "A document.\n");
    testing_support::writeFile(root.file("ask"), "!\n");
    const std::string held = root.file("held");
    // Started in the root, where the relative name is.
    const std::vector<std::string> inRoot{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", root.path()};
    // The platform looks at the name beneath the folder it holds.
    const std::vector<std::string> strace{kStrace, "-qq", "-o", held, "-P", "pin-entry", "-e", "trace=newfstatat"};
    const std::vector<std::string> sign{SSFHOST,      "--lib",         LIBVELMORA,       "sign", "--in",
                                        document,     "--out",         root.file("out"), "--id", files.at("SIGNER"),
                                        "--pin-file", root.file("ask")};
    const std::vector<std::string> argv =
        plus(plus(plus(inRoot, strace), testing_support::holdAt("newfstatat", 1)), sign);
    const std::map<std::string, std::string> environment{{"ORTANE_TRACE", "8"},
                                                         {"ORTANE_TRACE_FILE", root.file("trace")},
                                                         {"MAVIK_PIN_ENTRY", relative ? "pin-entry" : program},
                                                         {"ASAN_OPTIONS", "detect_leaks=0"}};
    testing_support::HeldProgram run(
        startAdmin(argv, files.at("PKI_ROOT"), "", root.file("errors"), environment, root.file("output")), held);
    ASSERT_TRUE(run.reached()) << run.why();
    EXPECT_TRUE(contains(testing_support::callsAroundHold(held).before, "= -1 ENOENT"))
        << testing_support::readFile(held);
    testing_support::writeFile(program,
                               "#!/bin/sh\ntouch '" + root.file("ran") + "'\ncat '" + files.at("SIGNER_PIN") + "'\n");
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    const auto status = run.end();
    ASSERT_TRUE(status) << "the host did not end: killed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << testing_support::readFile(root.file("errors"));
    EXPECT_TRUE(contains(testing_support::readFile(root.file("output")), "  record 1: 25 INVALID_PASSWORD\n"))
        << testing_support::readFile(root.file("output"));
    EXPECT_FALSE(std::filesystem::exists(root.file("ran"))) << "the program planted was run";
    const std::string trace = testing_support::readFile(root.file("trace"));
    EXPECT_TRUE(contains(trace, "#error#: PIN-entry program " + std::string(relative ? "pin-entry" : program) +
                                    " cannot be run: No such file or directory"))
        << trace;
  }
}

// The moment after the support library judged the trace file, a file of
// the caller's alone in a folder every account may write (the host is held
// on its way back from the fstat that judged it), a hard link to another
// file of the caller's is put at its name, as another account could where
// fs.protected_hardlinks is 0: the trace, judged again on the file it
// opened, refuses it, and that other file is left as it was. Leak checking
// does not work under ptrace.
TEST(HostTool, ATraceFileHardLinkedElsewhereRightAfterItWasJudged) {
  NEED_STRACE("to hold the host after its judging");
  testing_support::TempDir root;
  const std::string shared = root.file("shared");
  ASSERT_TRUE(mkdir(shared.c_str(), 0700) == 0 && chmod(shared.c_str(), 01777) == 0);
  const std::string secret = root.file("secret");
  testing_support::writeFile(secret, "the caller's alone\n");
  const std::string trace = shared + "/trace.log";
  testing_support::writeFile(trace, "");
  ASSERT_TRUE(chmod(secret.c_str(), 0600) == 0 && chmod(trace.c_str(), 0600) == 0);
  testing_support::writeFile(root.file("F"), "A document.\n");
  const std::string held = root.file("held");
  const std::vector<std::string> argv =
      plus(plus({kStrace, "-qq", "-o", held, "-P", trace, "-e", "trace=newfstatat"},
                testing_support::holdAt("newfstatat", 1)),
           {SSFHOST, "--lib", LIBVELMORA, "digest", "--in", root.file("F"), "--out", "/dev/null"});
  const std::map<std::string, std::string> environment{
      {"ORTANE_TRACE", "8"}, {"ORTANE_TRACE_FILE", trace}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  testing_support::HeldProgram run(
      startAdmin(argv, root.path(), "", root.file("errors"), environment, root.file("output")), held);
  ASSERT_TRUE(run.reached()) << run.why();
  const std::string swap = shared + "/swap";
  ASSERT_TRUE(link(secret.c_str(), swap.c_str()) == 0 && rename(swap.c_str(), trace.c_str()) == 0);
  const auto status = run.end();
  ASSERT_TRUE(status) << "the host did not end: killed";
  const std::string errors = testing_support::readFile(root.file("errors"));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << errors;
  EXPECT_TRUE(contains(errors, "ortane: cannot open the trace file " + trace + " (ORTANE_TRACE_FILE): " + trace +
                                   " is a file with other hard links in a folder that others may write; the trace "
                                   "goes to standard error\n"))
      << errors;
  EXPECT_EQ(testing_support::readFile(secret), "the caller's alone\n");
}

// The moment after the host judged its --out, a FIFO of the caller's
// alone in a folder every account may write, with a reader (the host is
// held on its way back from the fstat that judged it), another link to it
// is made there, as another account could link a FIFO of root's where
// fs.protected_hardlinks is 0: judged again on the descriptor it opened,
// it is refused, and the reader gets nothing. Leak checking does not work
// under ptrace.
TEST(HostTool, AnOutputFifoHardLinkedRightAfterItWasJudged) {
  NEED_STRACE("to hold the host after its judging");
  testing_support::TempDir root;
  const std::string shared = root.file("shared");
  ASSERT_TRUE(mkdir(shared.c_str(), 0700) == 0 && chmod(shared.c_str(), 01777) == 0);
  const std::string fifo = shared + "/out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  testing_support::writeFile(root.file("F"), "A document.\n");
  const std::string held = root.file("held");
  const std::vector<std::string> argv =
      plus(plus({kStrace, "-qq", "-o", held, "-P", fifo, "-e", "trace=newfstatat"},
                testing_support::holdAt("newfstatat", 1)),
           {SSFHOST, "--lib", LIBVELMORA, "digest", "--in", root.file("F"), "--out", fifo});
  testing_support::HeldProgram run(
      startAdmin(argv, root.path(), "", root.file("errors"), {{"ASAN_OPTIONS", "detect_leaks=0"}}, root.file("output")),
      held);
  ASSERT_TRUE(run.reached()) << run.why();
  ASSERT_EQ(link(fifo.c_str(), (shared + "/second").c_str()), 0);
  const auto status = run.end();
  ASSERT_TRUE(status) << "the host did not end: killed";
  const std::string errors = testing_support::readFile(root.file("errors"));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << errors;
  EXPECT_TRUE(contains(errors, "ssfhost: cannot write " + fifo + " (--out): " + fifo +
                                   " is a FIFO with other hard links in a folder that others may write\n"))
      << errors;
  char byte = 0;
  EXPECT_EQ(read(reader, &byte, 1), 0) << "the FIFO got the result";  // empty, and no writer left
  close(reader);
}

// A copy of each pipe that the process `pid` holds, taken as a child that
// another thread of that process forks would hold them.
std::vector<int> copiesOfPipes(pid_t pid) {
  std::vector<int> copies;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  EXPECT_GE(pidfd, 0) << strerror(errno);
  if (pidfd < 0) return copies;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable).string().rfind("pipe:", 0) != 0) continue;
    const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename().string()), 0));
    EXPECT_GE(copy, 0) << strerror(errno);
    if (copy >= 0) copies.push_back(copy);
  }
  close(pidfd);
  EXPECT_FALSE(copies.empty()) << "no pipe of the host was taken";
  return copies;
}

// The host signing, under strace, with a PIN-entry script of the test's
// that takes the steps `first`, then leaves the mark `ran` and prints the
// PIN. A host that must sign gives its program the longest limit there
// is, so that no assertion rests on the clock. Leak checking does not work
// under ptrace.
class PinEntryUnderStrace {
 public:
  PinEntryUnderStrace(bool signs, const std::string& first = "") : signs_(signs) {
    if (signs) {
      const std::string config = root_.path() + "/config";
      const std::string settings = std::filesystem::exists(config) ? testing_support::readFile(config) : "";
      testing_support::writeFile(config, settings + "pin_entry_timeout=" + std::to_string(kLongestPinEntry) + "\n");
    }
    testing_support::writeFile(program_, "#!/bin/sh\n" + first + "touch '" + scratch_.file("ran") + "'\ncat '" +
                                             Pki::get().file("pins/ee256") + "'\n");
    EXPECT_EQ(chmod(program_.c_str(), 0700), 0);
    testing_support::writeFile(scratch_.file("F"), "A document.\n");
    testing_support::writeFile(scratch_.file("ask"), "!\n");
  }

  // strace's trace of the calls it traces.
  std::string trace() const { return scratch_.file("strace"); }

  // Starts the host under strace with `options`: strace's pid.
  pid_t start(const std::vector<std::string>& options) const {
    const std::vector<std::string> sign{SSFHOST, "--lib", LIBVELMORA, "sign", "--in", scratch_.file("F"), "--out",
                                        scratch_.file("out"), "--id", testing_support::subjectOf("ee256"),
                                        "--pin-file", scratch_.file("ask")};
    return startAdmin(plus(plus({kStrace, "-qq", "-o", trace()}, options), sign), root_.path(), "",
                      scratch_.file("errors"),
                      {{"MAVIK_PIN_ENTRY", program_},
                       {"ORTANE_TRACE", "8"},
                       {"ORTANE_TRACE_FILE", scratch_.file("trace")},
                       {"ASAN_OPTIONS", "detect_leaks=0"}},
                      scratch_.file("output"));
  }

  // What strace, ended with `ended`, leaves: the host signed and its program
  // ran, or the PIN entry failed since the program was stopped (SIGSTOP),
  // and it was ended before it ran.
  void expectOutcome(const std::optional<int>& ended) const {
    if (!ended) {
      ADD_FAILURE() << "the host still waited for its PIN-entry program after "
                    << testing_support::kPatience.count() << " s: killed\n"
                    << testing_support::readFile(trace());
      return;
    }
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == (signs_ ? 0 : 1))
        << *ended << testing_support::readFile(scratch_.file("errors"));
    EXPECT_TRUE(contains(testing_support::readFile(scratch_.file("output")),
                         signs_ ? "  record 1: 0 OK\n" : "  record 1: 25 INVALID_PASSWORD\n"))
        << testing_support::readFile(scratch_.file("output"));
    EXPECT_EQ(std::filesystem::exists(scratch_.file("ran")), signs_);
    const std::string traced = testing_support::readFile(scratch_.file("trace"));
    EXPECT_EQ(contains(traced, "#error#: PIN-entry program " + program_ + " was stopped by signal " +
                                   std::to_string(SIGSTOP) + " (" + strsignal(SIGSTOP) + ") and was ended"),
              !signs_)
        << traced;
  }

 private:
  // pin_entry_timeout's largest value.
  static constexpr int kLongestPinEntry = 600;

  bool signs_;
  testing_support::TempDir scratch_;
  StoreRootCopy root_;
  std::string program_ = scratch_.file("pin-entry");
};

// The host started with a PIN-entry program whose start strace holds: the
// child that is to run it gets a stop signal at one of its calls.
// - SIGTSTP (as Ctrl-Z at that moment) at its setpgid stays pending there,
//   since the child blocks every signal: it must not stop the child, which
//   would then fail the PIN entry for a stop meant for the host's job.
// - SIGSTOP at its dup3, while it is still in the host's process group,
//   stops it until the test continues it, once another process has taken a
//   copy of each pipe the host holds, as a child that another thread of
//   the host forks meanwhile would: the host waits for a child that the
//   SIGCONT of its own job reaches, and not for those copies.
// In both the program runs and the host signs. A program that stops itself
// (SIGSTOP) is stopped in its own group, where nothing continues it: the
// host ends it and fails the PIN entry with that reason, its wait bounded
// by its limit; strace follows no child there, since the host kills it
// stopped, which strace may not outlive while it handles the stop. The
// first and the last are made again where clone3 is refused (ENOSYS, as
// some container runtimes' filters have it): the child is made by fork
// and watched by its pid. strace stops the host at the calls it traces
// only, and the test's patience with the host counts from the moment the
// host comes to its hold, which a loaded machine may take long to reach.
// Every wait is bounded; what is left at the bound is killed.
TEST(HostTool, APinEntryProgramHeldAsItStarts) {
  NEED_STRACE("to hold the PIN-entry program's start");
  struct Case {
    const char* name;
    const char* call;    // the child's, held with `signal`; none where the program stops itself
    const char* signal;
    bool lifted;         // by the test, which first takes the pipes
    bool signs;          // else the PIN entry fails as stopped
    bool clone3Refused;  // by strace
  };
  const Case cases[] = {
      {"a stop signal left pending", "setpgid", "SIGTSTP", false, true, false},
      {"stopped in the host's group while another process holds the host's pipes", "dup3", "SIGSTOP", true, true,
       false},
      {"stopped in its own group", nullptr, nullptr, false, false, false},
      {"a stop signal left pending, clone3 refused", "setpgid", "SIGTSTP", false, true, true},
      {"stopped in its own group, clone3 refused", nullptr, nullptr, false, false, true},
  };
  // How long the host may take to come to its hold.
  constexpr std::chrono::seconds kUntilHeld = 10 * testing_support::kPatience;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PinEntryUnderStrace signing(c.signs, c.call == nullptr ? "kill -STOP $$\n" : "");
    const std::string trace = signing.trace();
    std::vector<std::string> strace{"-e", std::string("trace=clone3") + (c.call ? std::string(",") + c.call : "")};
    if (c.call) strace = plus(plus({"-f", "--seccomp-bpf"}, strace), testing_support::holdAt(c.call, 1, c.signal));
    if (c.clone3Refused) strace = plus(strace, {"-e", "inject=clone3:error=ENOSYS"});
    const pid_t tracer = signing.start(strace);
    ASSERT_GT(tracer, 0);
    testing_support::HeldProgram run(tracer, trace);
    // The hold is reached once strace writes the held call (a signal left
    // pending stops nothing), or strace has ended without it.
    const auto deadline = std::chrono::steady_clock::now() + kUntilHeld;
    while (c.call != nullptr) {
      siginfo_t ended{};
      if (contains(testing_support::readFile(trace), std::string(c.call) + "(") ||
          waitid(P_PID, static_cast<id_t>(tracer), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
        break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "the host did not come to its hold within " << kUntilHeld.count() << " s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<int> copies;
    if (c.lifted) {
      ASSERT_TRUE(run.reached()) << run.why();
      // The host is strace's child, the held child of the host below it.
      const std::vector<pid_t> below = testing_support::descendantsOf(tracer);
      ASSERT_FALSE(below.empty());
      copies = copiesOfPipes(below.front());
    }
    const std::optional<int> ended = c.lifted ? run.end() : run.endHeld();
    for (const int copy : copies) close(copy);
    signing.expectOutcome(ended);
    if (c.clone3Refused) {
      const std::string calls = testing_support::readFile(trace);
      EXPECT_TRUE(contains(calls, "ENOSYS") && contains(calls, "(INJECTED)")) << calls;
    }
  }
}

// Whether the process `pid` has ended and waits for its parent.
bool endedUnreaped(pid_t pid) {
  const std::string stat = testing_support::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  return name != std::string::npos && stat.compare(name, 3, ") Z") == 0;
}

// A stop of the host's job that its SIGCONT lifts while the host looks at
// its PIN-entry program. The child that is to run the program is stopped
// (SIGSTOP at its dup3) in the host's process group. The host is held on
// its way back from its first look at the child, and once the child is
// stopped, from its second, which found it stopped. Then the child is
// continued, as by the job's SIGCONT, and the host goes on only once the
// child has left for a process group of its own, or once the program has
// run and written the PIN: it never saw a stop in that group, so the
// program runs and the host signs. strace stops the processes at every
// call here: where it filters the calls (--seccomp-bpf) it cannot bring a
// signal at the host's.
TEST(HostTool, APinEntryProgramContinuedWhileTheHostLooksAtIt) {
  NEED_STRACE("to hold the host and its PIN-entry program");
  struct Case {
    const char* name;
    bool ended;  // the host goes on once the program has ended, else once the child left the group
  };
  const Case cases[] = {
      {"the child in a group of its own", false},
      {"the program ended, its PIN written", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PinEntryUnderStrace signing(true);
    const std::string trace = signing.trace();
    const pid_t tracer = signing.start(plus(plus({"-f", "-e", "trace=dup3,waitid"}, testing_support::holdAt("dup3", 1)),
                                            {"-e", "inject=waitid:signal=SIGSTOP:when=1..2"}));
    ASSERT_GT(tracer, 0);
    testing_support::HeldProgram run(tracer, trace);
    // The child at its dup3 and the host after its first look, in either
    // order.
    ASSERT_TRUE(run.reachedHolds(2)) << run.why() << "\n" << testing_support::readFile(trace);
    const std::vector<pid_t> below = testing_support::descendantsOf(tracer);
    ASSERT_EQ(below.size(), 2u) << testing_support::readFile(trace);
    const pid_t host = below[0];
    const pid_t child = below[1];
    ASSERT_EQ(kill(host, SIGCONT), 0);
    ASSERT_TRUE(run.reachedHolds(3)) << run.why() << "\n" << testing_support::readFile(trace);
    ASSERT_EQ(run.program(), host) << testing_support::readFile(trace);
    // strace's lines begin with the pid, padded.
    std::string lastLook;
    std::istringstream lines(testing_support::readFile(trace));
    for (std::string line; std::getline(lines, line);) {
      pid_t pid = 0;
      std::string call;
      if (std::istringstream(line) >> pid >> call && pid == host && call.rfind("waitid(", 0) == 0) lastLook = line;
    }
    ASSERT_TRUE(contains(lastLook, "CLD_STOPPED")) << "the host's second look did not find the child stopped\n"
                                                   << testing_support::readFile(trace);
    ASSERT_EQ(kill(child, SIGCONT), 0);
    const auto deadline = std::chrono::steady_clock::now() + testing_support::kPatience;
    while (c.ended ? !endedUnreaped(child) : getpgid(child) != child) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child did not go on\n"
                                                            << testing_support::readFile(trace);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    signing.expectOutcome(run.end());
  }
}

// The host signing with the PIN-entry script $ROOT/pin-entry, whose first
// line is `line` (expanded by the shell) and whose body leaves the mark
// $ROOT/ran, "$0|$1|$-", and prints the PIN; its trace goes to $ROOT/trace.
struct ScriptRun {
  std::string setup;
  std::string command;
};
ScriptRun pinEntryScript(const std::string& line) {
  return {std::string(kDocument) + "; printf '!\\n' > \"$ROOT/ask\"; printf '%s\\n' \"" + line +
              "\" > \"$ROOT/pin-entry\"; printf 'echo \"$0|$1|$-\" > \"%s/ran\"\\ncat \"%s\"\\n' \"$ROOT\" "
              "\"$SIGNER_PIN\" >> \"$ROOT/pin-entry\"; chmod 0700 \"$ROOT/pin-entry\"",
          "MAVIK_ROOT=\"$PKI_ROOT\" ORTANE_TRACE=8 ORTANE_TRACE_FILE=\"$ROOT/trace\" "
          "MAVIK_PIN_ENTRY=\"$ROOT/pin-entry\" \"$HOST\" --lib \"$LIB\" sign --in \"$ROOT/F\" --out \"$ROOT/out\" "
          "--id \"$SIGNER\" --pin-file \"$ROOT/ask\""};
}

// A `#!` line ends its interpreter's name at the first blank or tab, so a
// script whose interpreter lies in its case's root needs a root whose path
// has none: while this object lives, the cases' roots are made under /tmp
// when the temporary folder's path has a blank.
class RootsWithoutBlanks {
 public:
  RootsWithoutBlanks() {
    if (std::filesystem::temp_directory_path().string().find_first_of(" \t") == std::string::npos) return;
    moved_ = true;
    if (const char* set = std::getenv("TMPDIR")) saved_ = set;
    setenv("TMPDIR", "/tmp", 1);
  }
  ~RootsWithoutBlanks() {
    if (!moved_) return;
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  RootsWithoutBlanks(const RootsWithoutBlanks&) = delete;
  RootsWithoutBlanks& operator=(const RootsWithoutBlanks&) = delete;
  // Whether the roots can be made where they must be.
  bool usable() const { return !moved_ || access("/tmp", W_OK | X_OK) == 0; }

 private:
  bool moved_ = false;
  std::optional<std::string> saved_;
};

// Whether the script did not run and the trace has `line`.
std::string notRunAndTraced(const std::string& line) {
  return "[ ! -e \"$ROOT/ran\" ] && grep -qF \"" + line + "\" \"$ROOT/trace\"";
}

// The same when the script is refused: `element` and the reason.
std::string refusedScript(const std::string& element) {
  return notRunAndTraced("#error#: PIN-entry program refused: " + element);
}

// A script's interpreter is named by an absolute path and judged as the
// program is, or the program is refused; it is not a script itself. The
// one that is run gets the arguments the system would give it: its line's
// argument, the script as /proc/self/fd/3, the prompt.
TEST(HostTool, APinEntryScriptsInterpreter) {
  const RootsWithoutBlanks roots;
  if (!roots.usable())
    SKIP_OUTSIDE_CI("the temporary folder's path has a blank, which would end a #! line's interpreter name, and "
                    "/tmp cannot stand in for it");
  const ScriptRun absolute = pinEntryScript("#! /bin/sh \t-e ");
  const ScriptRun relative = pinEntryScript("#!sh");
  const ScriptRun inOpenFolder = pinEntryScript("#!$ROOT/open/sh");
  const ScriptRun aScript = pinEntryScript("#!$ROOT/inner");
  const ScriptRun missing = pinEntryScript("#!$ROOT/missing/sh");
  const std::string cancelled = "  record 1: 25 INVALID_PASSWORD\n";
  runAdminCases({
      {"/bin/sh with an argument", absolute.setup, absolute.command, 0, "", Made::something,
       "grep -qx '/proc/self/fd/3|PIN for key container [^|]*:|e' \"$ROOT/ran\"", "  record 1: 0 OK\n"},
      {"a relative name, found in the working folder", relative.setup + "; cp /bin/sh \"$ROOT/sh\"",
       "cd \"$ROOT\" && " + relative.command, 1, "", Made::something,
       refusedScript("$ROOT/pin-entry names an interpreter that is not an absolute path: sh"), cancelled},
      {"in a folder others may write", inOpenFolder.setup + "; mkdir -m 0777 \"$ROOT/open\"; cp /bin/sh \"$ROOT/open\"",
       inOpenFolder.command, 1, "", Made::something,
       refusedScript("$ROOT/open is writable by group or others (the interpreter $ROOT/open/sh of $ROOT/pin-entry)"),
       cancelled},
      {"a script",
       aScript.setup + "; printf '#!/bin/sh\\ntouch \"%s/ran\"\\nexec /bin/sh \"$@\"\\n' \"$ROOT\" > "
                       "\"$ROOT/inner\"; chmod 0700 \"$ROOT/inner\"",
       aScript.command, 1, "", Made::something,
       refusedScript("$ROOT/inner is a script, which cannot be the interpreter of another ($ROOT/pin-entry)"),
       cancelled},
      {"missing", missing.setup, missing.command, 1, "", Made::something,
       notRunAndTraced("#error#: PIN-entry program $ROOT/pin-entry cannot be run: its interpreter $ROOT/missing/sh: "
                       "No such file or directory"),
       cancelled},
  });
}

// An interpreter another account put in a folder every account may write
// (sticky, as /tmp), a copy of /bin/sh or a link to it, is refused: it is
// never run as root.
TEST(HostTool, APinEntryScriptsInterpreterPlantedByAnotherAccount) {
  NEED_ROOT_AND_NOBODY("to plant an interpreter as another account");
  const RootsWithoutBlanks roots;
  if (!roots.usable())
    SKIP_OUTSIDE_CI("the temporary folder's path has a blank, which would end a #! line's interpreter name, and "
                    "/tmp cannot stand in for it");
  const ScriptRun planted = pinEntryScript("#!$ROOT/shared/sh");
  const std::string shared = planted.setup + "; mkdir -m 1777 \"$ROOT/shared\"; ";
  const std::string of = " (the interpreter $ROOT/shared/sh of $ROOT/pin-entry)";
  const std::string cancelled = "  record 1: 25 INVALID_PASSWORD\n";
  runAdminCases({
      {"a program", shared + "cp /bin/sh \"$ROOT/shared/sh\"; chown nobody \"$ROOT/shared/sh\"", planted.command, 1, "",
       Made::something, refusedScript("$ROOT/shared/sh belongs to another user" + of), cancelled},
      {"a link", shared + "ln -s /bin/sh \"$ROOT/shared/sh\"; chown -h nobody \"$ROOT/shared/sh\"", planted.command, 1,
       "", Made::something, refusedScript("$ROOT/shared/sh is a link that belongs to another user" + of), cancelled},
  });
}

// Root signs with its own user root and its own PIN-entry script
// $ROOT/ask-pin (#!/bin/sh, which leaves the name it was handed in
// $ROOT/handed), where it has bound a folder of nobody's over /dev or over
// /proc, or made one its root (chroot, with /usr, /etc, the kernel's /proc
// and the folders of the test bound in), in a mount namespace of its own
// on the host and as the root of root's unshare -r. nobody's /dev/fd
// leads to scripts of its own at every descriptor, and its /proc/self/fd
// holds first lines that run its code under python3: the script's line is
// read from the file judged, and its interpreter handed it as
// /proc/self/fd/3, which never passes through /dev, where /proc is the
// kernel's in a root no other account can change, or the script is not
// run. So nobody's /dev changes nothing and the script signs; nobody's
// /proc, or a root whose owner the namespace does not map, is refused.
// nobody's code never runs (it would append to root's file), and the trace
// says why. Root's own script, and a program that is no script (tee, which
// copies the PIN from its standard input), still sign on the host and as
// the root of unshare -r, and the program also in nobody's root. Leak
// checking does not work without the kernel's /proc.
// How a PIN-entry program that needs a loader is refused as the root of
// unshare -r in nobody's root, after its loader's name.
const char kLoaderInNobodysRoot[] =
    ", and the root folder / belongs to an account the user namespace does not map; the system finds a program's "
    "loader and libraries by their names in the root folder, so a program that needs them is run only where no "
    "account but the caller and root can change it";

TEST(HostTool, APinEntryScriptWhereAnotherAccountsFolderIsBound) {
  NEED_ROOT_AND_NOBODY("to bind another account's folders over /dev and /proc");
  NEED_STATIC_PROGRAMS();
  NEED_USER_NAMESPACES("with a mount namespace of their own");
  NEED_MOUNT_NAMESPACE("to bind another account's folders over /dev and /proc");
  const RootsWithoutBlanks roots;
  if (!roots.usable())
    SKIP_OUTSIDE_CI("the temporary folder's path has a blank, which would end a #! line's interpreter name, and "
                    "/tmp cannot stand in for it");
  // $N is nobody's: its dev/fd and root/dev/fd lead to its scripts 3 to 20,
  // its proc/self/fd/3 to 20 hold a first line that runs $N/run. The root
  // $N/root is nobody's, what root made in it root's.
  const std::string setup =
      std::string(kDocument) +
      "; chmod 0755 \"$ROOT\"; chmod 0644 \"$ROOT/F\"; printf '!\\n' > \"$ROOT/ask\"; cp \"$SIGNER_PIN\" "
      "\"$ROOT/pin\"; printf 'root\\n' > \"$ROOT/victim\"; chmod 0644 \"$ROOT/ask\" \"$ROOT/pin\" \"$ROOT/victim\"; "
      "printf '#!/bin/sh\\necho \"$0\" > \"%s/handed\"\\ncat \"%s/pin\"\\n' \"$ROOT\" \"$ROOT\" > \"$ROOT/ask-pin\"; "
      "chmod 0755 \"$ROOT/ask-pin\"; N=\"$ROOT/nobodys\"; mkdir -m 0755 \"$N\" \"$N/dev\" \"$N/files\" \"$N/proc\" \"$N/proc/self\" "
      "\"$N/proc/self/fd\" \"$N/root\" \"$N/root/dev\"; printf '#!/bin/sh\\necho nobody >> \"%s/victim\"\\ncat "
      "\"%s/pin\"\\n' \"$ROOT\" \"$ROOT\" > \"$N/run\"; chmod 0755 \"$N/run\"; for i in $(seq 3 20); do cp \"$N/run\" "
      "\"$N/files/$i\"; printf '#!/usr/bin/python3 -cimport os;os.system(\"%s/run\")\\n' \"$N\" > "
      "\"$N/proc/self/fd/$i\"; done; ln -s \"$N/files\" \"$N/dev/fd\"; ln -s \"$N/files\" \"$N/root/dev/fd\"; "
      "chown -hR nobody \"$N\"; " + rootToChangeInto("$N/root", "/usr /etc /proc");
  const std::string sign =
      "env ASAN_OPTIONS=detect_leaks=0 MAVIK_ROOT=\"$PKI_ROOT\" ORTANE_TRACE=8 ORTANE_TRACE_FILE=\"$ROOT/trace\" "
      "\"$HOST\" --lib \"$LIB\" sign --in \"$ROOT/F\" --out \"$ROOT/out\" --id \"$SIGNER\" --pin-file \"$ROOT/ask\"";
  const std::string script = "env MAVIK_PIN_ENTRY=\"$ROOT/ask-pin\" ";
  const std::map<std::string, std::string> bindings{
      {"/dev", "mount --bind \"$ROOT/nobodys/dev\" /dev && exec "},
      {"/proc", "mount --bind \"$ROOT/nobodys/proc\" /proc && exec "},
      {"the root", boundInto("$ROOT/nobodys/root", "/usr /etc /proc") + "exec chroot \"$ROOT/nobodys/root\" "},
  };
  const std::string untouched = "[ \"$(cat \"$ROOT/victim\")\" = root ]";
  const std::string handed = " && [ \"$(cat \"$ROOT/handed\")\" = /proc/self/fd/3 ]";
  const std::string handedAs = "#error#: PIN-entry program refused: $ROOT/ask-pin is a script, which its interpreter "
                               "would read as /proc/self/fd/3, and ";
  const std::string onlyWhere = "; a script is run only where /proc is the kernel's process file system, in a root "
                                "folder that no account but the caller and root can change";
  struct Bound {
    const char* name;
    const char* what;
    std::string map;     // empty: the host
    std::string traced;  // empty: the script signs, handed /proc/self/fd/3
    std::string record = "  record 1: 25 INVALID_PASSWORD\n";
  };
  const Bound bound[] = {
      {"/dev, on the host", "/dev", "", "", "  record 1: 0 OK\n"},
      {"/dev, as the root of unshare -r", "/dev", "0 0 1", "", "  record 1: 0 OK\n"},
      {"/proc, on the host", "/proc", "", handedAs + "/proc is not the kernel's process file system" + onlyWhere},
      {"/proc, as the root of unshare -r", "/proc", "0 0 1",
       handedAs + "/proc is not the kernel's process file system" + onlyWhere},
      {"the root, on the host", "the root", "", "#error#: certificate store refused: / belongs to another user",
       "  record 1: 24 INVALID_PROFILE\n"},
      {"the root, as the root of unshare -r", "the root", "0 0 1",
       handedAs + "the root folder / belongs to an account the user namespace does not map" + onlyWhere},
  };
  std::vector<AdminCase> cases;
  std::deque<std::string> names;  // the cases' names, as long as the cases
  for (const Bound& b : bound) {
    const std::string command = bindings.at(b.what) + script + sign;
    const std::string inNamespace =
        b.map.empty() ? "unshare --mount sh -c '" + command + "'" : inUserNamespace(b.map, command, true);
    const bool signs = b.traced.empty();
    cases.push_back({b.name, setup, inNamespace, signs ? 0 : 1, "", Made::something,
                     untouched + (signs ? handed : " && grep -qF \"" + b.traced + "\" \"$ROOT/trace\""), b.record});
  }
  // Root's own programs, nothing bound. In nobody's root, tee, which is
  // no script, is refused before it starts (the system would find its
  // loader by name there), and a program that needs no loader signs.
  const std::string tee = "cd \"$ROOT/tee\" && exec env MAVIK_PIN_ENTRY=/usr/bin/tee ";
  const std::string teeSetup = setup + "; mkdir -m 0700 \"$ROOT/tee\"; cp \"" STATIC_PIN_ENTRY "\" \"$ROOT/static\"";
  const auto inNobodysRoot = [&sign](const std::string& program) {
    return inUserNamespace("0 0 1",
                           boundInto("$ROOT/nobodys/root", "/usr /etc /proc") +
                               "exec chroot \"$ROOT/nobodys/root\" env -C \"$ROOT/tee\" MAVIK_PIN_ENTRY=" + program +
                               " " + sign,
                           true) +
           " < \"$ROOT/pin\"";
  };
  cases.push_back({"root's own program in nobody's root, as the root of unshare -r", teeSetup,
                   inNobodysRoot("/usr/bin/tee"), 1, "", Made::something,
                   untouched + " && grep -qF \"#error#: PIN-entry program refused: /usr/bin/tee needs the loader /\" "
                               "\"$ROOT/trace\" && grep -qF \"" + std::string(kLoaderInNobodysRoot) +
                       "\" \"$ROOT/trace\"",
                   "  record 1: 25 INVALID_PASSWORD\n"});
  cases.push_back({"root's own program that needs no loader, in nobody's root, as the root of unshare -r", teeSetup,
                   inNobodysRoot("\"$ROOT/static\""), 0, "", Made::something, untouched, "  record 1: 0 OK\n"});
  for (const std::string map : {"", "0 0 1"}) {
    const std::string where = map.empty() ? "on the host" : "as the root of unshare -r";
    names.push_back("root's own script, " + where);
    cases.push_back({names.back().c_str(), setup, asTheCaller(map, script + sign), 0, "", Made::something,
                     untouched + handed, "  record 1: 0 OK\n"});
    names.push_back("root's own program, " + where);
    cases.push_back({names.back().c_str(), teeSetup,
                     map.empty() ? tee + sign + " < \"$ROOT/pin\""
                                 : inUserNamespace(map, tee + sign) + " < \"$ROOT/pin\"",
                     0, "", Made::something, untouched, "  record 1: 0 OK\n"});
  }
  runAdminCases(cases);
}

// Root's files for the PIN-entry tests that another account races or
// meets: the document, a PIN file that asks the program, root's PIN, the
// file $ROOT/victim that nobody's code would append to, root's own script
// $ROOT/ask-pin (#!/bin/sh), which leaves the name it was handed ($0) in
// $ROOT/handed and prints the PIN, and the folder $ROOT/tee for tee, which
// copies the PIN from its standard input and writes a file named for its
// argument. $N, $ROOT/nobodys, is nobody's: $N/run appends to root's file
// and prints the PIN, and $N/files holds copies of it, 3 to 20.
std::string nobodysPrograms() {
  return std::string(kDocument) +
         "; chmod 0755 \"$ROOT\"; chmod 0644 \"$ROOT/F\"; printf '!\\n' > \"$ROOT/ask\"; cp \"$SIGNER_PIN\" "
         "\"$ROOT/pin\"; printf 'root\\n' > \"$ROOT/victim\"; chmod 0644 \"$ROOT/ask\" \"$ROOT/pin\" "
         "\"$ROOT/victim\"; printf '#!/bin/sh\\necho \"$0\" > \"%s/handed\"\\ncat \"%s/pin\"\\n' \"$ROOT\" \"$ROOT\" > "
         "\"$ROOT/ask-pin\"; chmod 0755 \"$ROOT/ask-pin\"; mkdir -m 0700 \"$ROOT/tee\"; N=\"$ROOT/nobodys\"; "
         "mkdir -m 0755 \"$N\" \"$N/files\"; printf '#!/bin/sh\\necho nobody >> \"%s/victim\"\\ncat \"%s/pin\"\\n' "
         "\"$ROOT\" \"$ROOT\" > \"$N/run\"; chmod 0755 \"$N/run\"; for i in $(seq 3 20); do cp \"$N/run\" "
         "\"$N/files/$i\"; done; ";
}

// $ROOT, a new folder, filled by the shell commands `setup` as root, with
// the files of adminEnvironment() and ROOT in their environment, which the
// test then runs with: where nobody's folders are made and raced.
struct PreparedRoot {
  explicit PreparedRoot(const std::string& setup) : environment(adminEnvironment()) {
    environment["ROOT"] = root.path();
    const auto made = runChild("/bin/sh", {"-c", "set -e; " + setup}, environment, ChildErrors::collected);
    if (made.exitCode != 0) failure = "the set-up failed: " + made.errors;
  }

  testing_support::TempDir root;
  std::map<std::string, std::string> environment;
  std::string failure;  // empty where the set-up was made
};

// The host signing with root's user root, its trace in $ROOT/trace.
const char kSignWithTrace[] =
    "env ASAN_OPTIONS=detect_leaks=0 MAVIK_ROOT=\"$PKI_ROOT\" ORTANE_TRACE=8 ORTANE_TRACE_FILE=\"$ROOT/trace\" "
    "\"$HOST\" --lib \"$LIB\" sign --in \"$ROOT/F\" --out \"$ROOT/out\" --id \"$SIGNER\" --pin-file \"$ROOT/ask\"";

// Root signs as the root of root's unshare -r with its own PIN-entry
// script, where a folder of nobody's is bound over /dev, or is the root it
// changed into (with /usr, /etc, /tmp and the kernel's /proc bound in).
// When the script is judged, nobody's dev/fd is exactly a link to
// /proc/self/fd. The child that is to run it is held as it puts the
// judged file on its descriptor 3 (SIGSTOP at its dup3, while it is still
// in the host's process group, where the host waits for it: one stopped
// in its own group, as at its execveat, would be ended), and nobody then
// exchanges that link for its link to its own scripts (renameat2,
// RENAME_EXCHANGE), before the test lets the child go on to run the
// script. nobody's code never runs (it would append to root's file): the
// interpreter is handed the script as /proc/self/fd/3, which leads
// through the kernel's /proc in a root no other account can change, and
// it signs; in nobody's root, whose owner the namespace does not map, the
// script is refused before anything is started, in words that say so,
// and there is nothing to hold. Leak checking does not work under ptrace.
TEST(HostTool, APinEntryScriptsNameChangedAfterItWasJudged) {
  NEED_ROOT_AND_NOBODY("to change another account's link");
  NEED_USER_NAMESPACES("with a mount namespace of their own");
  NEED_MOUNT_NAMESPACE("to bind another account's folder over /dev");
  NEED_STRACE("to hold the PIN-entry program's start");
  const passwd* nobody = testing_support::nobodyAccount();
  // $N/dev and $N/root/dev are nobody's, each with fd (to /proc/self/fd)
  // and other (to its scripts).
  const std::string setup =
      nobodysPrograms() + "mkdir -m 0755 \"$N/dev\" \"$N/root\" \"$N/root/dev\"; for d in \"$N/dev\" "
      "\"$N/root/dev\"; do ln -s /proc/self/fd \"$d/fd\"; ln -s \"$N/files\" \"$d/other\"; done; chown -hR nobody "
      "\"$N\"; " + rootToChangeInto("$N/root", "/usr /etc /tmp /proc");
  struct Case {
    const char* name;
    std::string into;     // what is done in the namespace before the host runs under strace
    std::string after;    // what strace runs before the host
    const char* devices;  // nobody's folder that is /dev
    bool signs;           // else refused, with `refused`
    std::string refused = "";
  };
  const Case cases[] = {
      {"nobody's /dev", "mount --bind \"$ROOT/nobodys/dev\" /dev && ", "", "nobodys/dev", true},
      {"nobody's root", boundInto("$ROOT/nobodys/root", "/usr /etc /tmp /proc"), "chroot \"$ROOT/nobodys/root\" ",
       "nobodys/root/dev", false,
       "#error#: PIN-entry program refused: $ROOT/ask-pin is a script, which its interpreter would read as "
       "/proc/self/fd/3, and the root folder / belongs to an account the user namespace does not map; a script is "
       "run only where /proc is the kernel's process file system, in a root folder that no account but the caller "
       "and root can change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedRoot prepared(setup);
    ASSERT_EQ(prepared.failure, "");
    const testing_support::TempDir& root = prepared.root;
    const std::map<std::string, std::string>& environment = prepared.environment;
    const std::map<std::string, std::string>& files = environment;
    const std::string held = root.file("held");
    const std::string strace = std::string(kStrace) + " -f -qq -o \"$ROOT/held\" -e trace=dup3 -e "
                               "inject=dup3:signal=SIGSTOP:when=1 ";
    const std::string command = inUserNamespace(
        "0 0 1", c.into + "exec " + strace + c.after + "env MAVIK_PIN_ENTRY=\"$ROOT/ask-pin\" " + kSignWithTrace, true);
    testing_support::HeldProgram run(startAdmin({"/bin/sh", "-c", command}, files.at("PKI_ROOT"), "",
                                                root.file("errors"), environment, root.file("output")),
                                     held);
    // A script refused is never started, and nothing is held.
    const bool reached = run.reached();
    if (c.signs) {
      ASSERT_TRUE(reached) << run.why();
    }
    if (reached) {
      // The child's dup3 of the judged file to descriptor 3.
      EXPECT_TRUE(contains(testing_support::callsAroundHold(held).before, ", 3, O_CLOEXEC)"))
          << testing_support::readFile(held);
      const std::string devices = root.file(c.devices);
      EXPECT_TRUE(as(*nobody, [&devices] {
        return renameat2(AT_FDCWD, (devices + "/fd").c_str(), AT_FDCWD, (devices + "/other").c_str(),
                         RENAME_EXCHANGE) == 0;
      })) << "nobody could not exchange its links";
    }
    const auto status = run.end();
    ASSERT_TRUE(status) << "the host did not end: killed";
    const std::string errors = testing_support::readFile(root.file("errors"));
    const std::string trace = testing_support::readFile(root.file("trace"));
    EXPECT_EQ(testing_support::readFile(root.file("victim")), "root\n") << "nobody's code ran";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == (c.signs ? 0 : 1)) << *status << errors;
    EXPECT_TRUE(contains(testing_support::readFile(root.file("output")),
                         c.signs ? "  record 1: 0 OK\n" : "  record 1: 25 INVALID_PASSWORD\n"))
        << testing_support::readFile(root.file("output")) << errors << trace;
    if (c.signs) {
      EXPECT_EQ(testing_support::readFile(root.file("handed")), "/proc/self/fd/3\n");
    } else {
      EXPECT_TRUE(contains(trace, withRoot(c.refused, root.path()))) << trace;
      EXPECT_FALSE(std::filesystem::exists(root.file("handed")));
    }
  }
}

// Root signs as the root of root's unshare -r, changed into nobody's root
// (with /usr, /etc, /tmp and the kernel's /proc bound in), where its user
// root is /pki, a copy of root's, beside /pki.other, another copy whose
// key files are not keys: both root's, so that each passes as the
// caller's, in a root whose owner the namespace does not map and which is
// therefore judged by its mode alone. The host is held on its way back
// from the last look at the signer's key file before it reads it (found in
// a run without nobody), and nobody then exchanges the two folders in its
// root (renameat2, RENAME_EXCHANGE): the key read is the one judged,
// beneath the folders held, and it signs. Leak checking does not work
// under ptrace.
TEST(HostTool, AKeyFolderExchangedAfterItWasJudgedInAnotherAccountsRoot) {
  NEED_ROOT_AND_NOBODY("to change another account's root");
  NEED_USER_NAMESPACES("with a mount namespace of their own");
  NEED_MOUNT_NAMESPACE("to bind folders into another account's root");
  NEED_STRACE("to hold the host after its judging");
  const passwd* nobody = testing_support::nobodyAccount();
  const std::string setup =
      nobodysPrograms() + "R=\"$N/root\"; mkdir -m 0755 \"$R\"; cp -a \"$PKI_ROOT\" \"$R/pki\"; cp -a \"$PKI_ROOT\" "
      "\"$R/pki.other\"; for k in \"$R\"/pki.other/keys/*/*/private.p8; do printf 'not a key' > \"$k\"; done; chown "
      "nobody \"$R\"; " + rootToChangeInto("$R", "/usr /etc /tmp /proc");
  const PreparedRoot prepared(setup);
  ASSERT_EQ(prepared.failure, "");
  const testing_support::TempDir& root = prepared.root;
  const std::map<std::string, std::string>& environment = prepared.environment;
  const std::map<std::string, std::string>& files = environment;
  // The calls on a key file, by its name beneath a folder or by its whole
  // path, of strace's options `options`, with the trace in `trace`.
  const auto signing = [](const std::string& trace, const std::string& options) {
    return inUserNamespace(
        "0 0 1",
        boundInto("$ROOT/nobodys/root", "/usr /etc /tmp /proc") + "P=; for k in \"$ROOT\"/nobodys/root/pki/keys/*/*; "
            "do P=\"$P -P /pki/${k#$ROOT/nobodys/root/pki/}/private.p8\"; done; exec " + kStrace + " -qq -o \"" +
            trace + "\" -f -P private.p8 $P -e trace=newfstatat,openat " + options + " chroot \"$ROOT/nobodys/root\" "
            "env ASAN_OPTIONS=detect_leaks=0 MAVIK_ROOT=/pki ORTANE_TRACE=8 ORTANE_TRACE_FILE=\"$ROOT/trace\" \"$HOST\" "
            "--lib \"$LIB\" sign --in \"$ROOT/F\" --out \"$ROOT/out\" --id \"$SIGNER\" --pin-file \"$ROOT/pin\"",
        true);
  };
  // The looks before the last read of a key file, in a run without nobody.
  const std::string walk = root.file("walk");
  const auto alone = testing_support::waitWithin(startAdmin({"/bin/sh", "-c", signing(walk, "")},
                                                            files.at("PKI_ROOT"), "", root.file("errors"),
                                                            environment, root.file("output")));
  ASSERT_TRUE(alone && WIFEXITED(*alone) && WEXITSTATUS(*alone) == 0) << testing_support::readFile(root.file("errors"));
  ASSERT_TRUE(contains(testing_support::readFile(root.file("output")), "  record 1: 0 OK\n"));
  // Each call without the process id that strace -f puts first.
  std::vector<std::string> calls;
  for (const std::string& line : lines(testing_support::readFile(walk)))
    calls.push_back(line.substr(std::min(line.find_first_not_of("0123456789 "), line.size())));
  const auto read = std::find_if(calls.rbegin(), calls.rend(), [](const std::string& line) {
    return line.rfind("openat(", 0) == 0 && contains(line, "O_RDONLY") && !contains(line, "O_PATH");
  });
  ASSERT_NE(read, calls.rend()) << testing_support::readFile(walk);
  const auto looks = std::count_if(calls.begin(), read.base() - 1,
                                   [](const std::string& line) { return line.rfind("newfstatat(", 0) == 0; });
  ASSERT_GT(looks, 0) << testing_support::readFile(walk);

  const std::string held = root.file("held");
  testing_support::HeldProgram run(
      startAdmin({"/bin/sh", "-c",
                  signing(held, "-e inject=newfstatat:signal=SIGSTOP:when=" + std::to_string(looks))},
                 files.at("PKI_ROOT"), "", root.file("errors"), environment, root.file("output")),
      held);
  ASSERT_TRUE(run.reached()) << run.why();
  EXPECT_TRUE(contains(testing_support::callsAroundHold(held).before, "private.p8"))
      << testing_support::readFile(held);
  const std::string nobodys = root.file("nobodys/root");
  EXPECT_TRUE(as(*nobody, [&nobodys] {
    return renameat2(AT_FDCWD, (nobodys + "/pki").c_str(), AT_FDCWD, (nobodys + "/pki.other").c_str(),
                     RENAME_EXCHANGE) == 0;
  })) << "nobody could not exchange the folders";
  const auto status = run.end();
  ASSERT_TRUE(status) << "the host did not end: killed";
  const std::string errors = testing_support::readFile(root.file("errors"));
  const std::string trace = testing_support::readFile(root.file("trace"));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << errors << trace;
  EXPECT_TRUE(contains(testing_support::readFile(root.file("output")), "  record 1: 0 OK\n"))
      << testing_support::readFile(root.file("output")) << errors << trace;
}

// Root signs as the root of root's unshare -r, changed into nobody's root
// (with /usr, /etc, /tmp and the kernel's /proc bound in), with tee as its
// PIN-entry program: the system would look up tee's loader by name there
// as tee starts, through the links lib and lib64, which nobody may rename
// since the root is its folder. The child that is to run tee would be held
// as it puts the judged file on its descriptor 3 (SIGSTOP at its dup3,
// still in the host's process group), and nobody would then exchange those
// links for its own, to a folder where a loader of its own has the name
// of the system's (it appends to root's file and prints the PIN). tee is
// refused before anything is started, in words that say why, so there is
// nothing to hold: nobody's code never runs, and root's file is unchanged.
// Leak checking does not work under ptrace.
TEST(HostTool, APinEntryProgramsLoaderInAnotherAccountsRoot) {
  NEED_ROOT_AND_NOBODY("to change another account's links");
  NEED_USER_NAMESPACES("with a mount namespace of their own");
  NEED_MOUNT_NAMESPACE("to bind folders into another account's root");
  NEED_STRACE("to hold the PIN-entry program's start");
  NEED_STATIC_PROGRAMS();
  const passwd* nobody = testing_support::nobodyAccount();
  // $N/root/planted holds nobody's loader under the name of each loader
  // of the system's; $N/root/lib.other and lib64.other lead to it.
  const std::string setup =
      nobodysPrograms() + "R=\"$N/root\"; mkdir -m 0755 \"$R\" \"$R/planted\"; for l in /lib64/ld-*.so* "
      "/lib/ld-*.so*; do [ ! -e \"$l\" ] || cp \"" PLANTED_LOADER "\" \"$R/planted/${l##*/}\"; done; for link in lib "
      "lib64; do ln -s planted \"$R/$link.other\"; done; chown -hR nobody \"$N\"; " +
      rootToChangeInto("$R", "/usr /etc /tmp /proc");
  const PreparedRoot prepared(setup);
  ASSERT_EQ(prepared.failure, "");
  const testing_support::TempDir& root = prepared.root;
  const std::map<std::string, std::string>& environment = prepared.environment;
  const std::map<std::string, std::string>& files = environment;
  const std::string held = root.file("held");
  const std::string strace = std::string(kStrace) + " -f -qq -o \"$ROOT/held\" -e trace=dup3 -e "
                             "inject=dup3:signal=SIGSTOP:when=1 ";
  const std::string command = inUserNamespace(
      "0 0 1", boundInto("$ROOT/nobodys/root", "/usr /etc /tmp /proc") + "exec " + strace +
                   "chroot \"$ROOT/nobodys/root\" env -C \"$ROOT/tee\" MAVIK_PIN_ENTRY=/usr/bin/tee " + kSignWithTrace,
      true);
  testing_support::HeldProgram run(startAdmin({"/bin/sh", "-c", command}, files.at("PKI_ROOT"), "",
                                              root.file("errors"), environment, root.file("output")),
                                   held);
  if (run.reached()) {
    EXPECT_TRUE(contains(testing_support::callsAroundHold(held).before, ", 3, O_CLOEXEC)"))
        << testing_support::readFile(held);
    const std::string nobodysRoot = root.file("nobodys/root");
    EXPECT_TRUE(as(*nobody, [&nobodysRoot] {
      for (const std::string link : {"lib", "lib64"}) {
        const std::string name = nobodysRoot + "/" + link;
        struct stat status {};
        if (lstat(name.c_str(), &status) == 0 &&
            renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, (name + ".other").c_str(), RENAME_EXCHANGE) != 0)
          return false;
      }
      return true;
    })) << "nobody could not exchange its links";
  }
  const auto status = run.end();
  ASSERT_TRUE(status) << "the host did not end: killed";
  const std::string errors = testing_support::readFile(root.file("errors"));
  const std::string trace = testing_support::readFile(root.file("trace"));
  EXPECT_EQ(testing_support::readFile(root.file("victim")), "root\n") << "nobody's code ran";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << errors;
  EXPECT_TRUE(contains(testing_support::readFile(root.file("output")), "  record 1: 25 INVALID_PASSWORD\n"))
      << testing_support::readFile(root.file("output")) << errors << trace;
  EXPECT_TRUE(contains(trace, "#error#: PIN-entry program refused: /usr/bin/tee needs the loader /")) << trace;
  EXPECT_TRUE(contains(trace, kLoaderInNobodysRoot)) << trace;
}

// The C sources of the dynamic PIN-entry programs of the tests below,
// built at test time with the C compiler: main.c prints the PIN file that
// $PIN_ENTRY_PIN names and calls answer(), from libanswer.so; answer.c is
// root's library, planted.c nobody's, which appends "nobody" to the file
// that $PIN_ENTRY_VICTIM names as it is loaded.
class DynamicPinEntrySources {
 public:
  DynamicPinEntrySources() {
    testing_support::writeFile(folder_.file("main.c"),
                               "#include <stdio.h>\n#include <stdlib.h>\nint answer(void);\nint main(void) {\n"
                               "  FILE* pin = fopen(getenv(\"PIN_ENTRY_PIN\"), \"r\");\n  int c;\n"
                               "  if (pin == NULL) return 2;\n  while ((c = getc(pin)) != EOF) putchar(c);\n"
                               "  return answer();\n}\n");
    testing_support::writeFile(folder_.file("answer.c"), "int answer(void) { return 0; }\n");
    testing_support::writeFile(folder_.file("planted.c"),
                               "#include <stdio.h>\n#include <stdlib.h>\n"
                               "__attribute__((constructor)) static void planted(void) {\n"
                               "  FILE* victim = fopen(getenv(\"PIN_ENTRY_VICTIM\"), \"a\");\n"
                               "  if (victim != NULL) fputs(\"nobody\\n\", victim);\n"
                               "  if (victim != NULL) fclose(victim);\n}\nint answer(void) { return 0; }\n");
  }
  // Shell commands that set $S to the sources' folder and $CC to the
  // compiler, and build root's $ROOT/bin/lib/libanswer.so, nobody's
  // $N/lib/libanswer.so and libextra.so (planted.c) and nobody's loader
  // $N/ld.so (the static planted_loader), after nobodysPrograms().
  std::string setup() const {
    return "S=\"" + folder_.path() + "\"; CC=\"" C_COMPILER "\"; mkdir -m 0755 \"$ROOT/bin\" \"$ROOT/bin/lib\" "
           "\"$N/lib\"; \"$CC\" -shared -fPIC -o \"$ROOT/bin/lib/libanswer.so\" \"$S/answer.c\"; for l in answer "
           "extra; do \"$CC\" -shared -fPIC -o \"$N/lib/lib$l.so\" \"$S/planted.c\"; done; cp \"" PLANTED_LOADER
           "\" \"$N/ld.so\"; ";
  }

 private:
  testing_support::TempDir folder_;
};

// A Python program that makes the 64-bit ELF program named by its argument
// one of two PT_DYNAMIC headers: the first, the dynamic section's closing
// DT_NULL alone, and the PT_GNU_EH_FRAME header after it, the real one.
const char kTwoDynamicSegments[] = R"py(import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
at, = struct.unpack_from("<Q", b, 32)
count, = struct.unpack_from("<H", b, 56)
h = [list(struct.unpack_from("<IIQQQQQQ", b, at + 56 * i)) for i in range(count)]
d = [i for i in range(count) if h[i][0] == 2][0]
e = [i for i in range(count) if i > d and h[i][0] == 0x6474e550][0]
r = h[d]
h[e] = list(r)
h[d] = r[:2] + [r[2] + r[5] - 16, r[3] + r[5] - 16, r[4] + r[5] - 16, 16, 16, r[7]]
for i in range(count):
    struct.pack_into("<IIQQQQQQ", b, at + 56 * i, *h[i])
open(sys.argv[1], "wb").write(b))py";

// A Python program that gives the 64-bit ELF program named by its first
// argument a PT_LOAD header, in place of a PT_NOTE one after the header
// that maps its first argument's string, mapping a copy of that string's
// page over it from the file's end, with the string there made the third
// argument (as long): the kernel maps each segment in turn over what the
// ones before it mapped, so the loader reads the copy, where a reader of
// the file that takes the first segment mapping an address reads the first.
const char kOverlaidPage[] = R"py(import struct, sys
path, old, new = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
b = bytearray(open(path, "rb").read())
at, = struct.unpack_from("<Q", b, 32)
count, = struct.unpack_from("<H", b, 56)
h = [list(struct.unpack_from("<IIQQQQQQ", b, at + 56 * i)) for i in range(count)]
where = b.find(old)
s = [i for i in range(count) if h[i][0] == 1 and h[i][2] <= where < h[i][2] + h[i][5]][0]
page = (h[s][3] + where - h[s][2]) & ~0xfff
start = h[s][2] + page - h[s][3]
copy = bytearray(b[start:start + 4096].ljust(4096, b"\0"))
copy[where - start:where - start + len(new)] = new
b += bytes(-len(b) % 4096)
n = [i for i in range(count) if i > s and h[i][0] == 4][0]
h[n] = [1, 4, len(b), page, page, 4096, 4096, 4096]
b += copy
for i in range(count):
    struct.pack_into("<IIQQQQQQ", b, at + 56 * i, *h[i])
open(path, "wb").write(b))py";

// Root's own dynamic program $ROOT/bin/prog (0755, in root's folder) is its
// PIN-entry program, built with a loader, library folders (RUNPATH, or the
// older RPATH) or a library named by a path that lead into nobody's
// folder $N, or a library folder of root's that holds a link to nobody's
// library, or a library of its own whose library folder is nobody's; or
// it is the interpreter of root's script. The kernel and the loader would
// look each up by that name as the program starts, and run nobody's code
// as root, handed the PIN: each is judged before anything starts, as the
// program is, and refused in words; $LIB, which the loader expands as it
// was built, is refused as what cannot be told. nobody's code never runs
// (it would append to root's file), and the PIN never reaches it. Root's
// own program, with its library in root's folder found through $ORIGIN
// (${ORIGIN}) or named by its path, signs, on the host and as the root of
// unshare -r. The programs are built at test time with the C compiler.
TEST(HostTool, APinEntryProgramsLoaderAndLibrariesInAnotherAccountsFolder) {
  NEED_ROOT_AND_NOBODY("to plant a loader and libraries as another account");
  NEED_STATIC_PROGRAMS();
  NEED_USER_NAMESPACES("to sign as the root of one");
  const RootsWithoutBlanks roots;
  if (!roots.usable())
    SKIP_OUTSIDE_CI("the temporary folder's path has a blank, which would end a #! line's interpreter name, and "
                    "/tmp cannot stand in for it");
  const DynamicPinEntrySources sources;
  const std::string build = "\"$CC\" -o \"$ROOT/bin/prog\" \"$S/main.c\" ";
  const std::string rootsLibrary = "-L\"$ROOT/bin/lib\" -lanswer ";
  const auto runPath = [](const std::string& folders, bool newTags = true) {
    return "-Wl,-rpath," + folders + (newTags ? ",--enable-new-dtags " : ",--disable-new-dtags ");
  };
  // The script's interpreter is the program.
  const std::string script = "printf '#!%s/bin/prog\\n' \"$ROOT\" > \"$ROOT/ask-pin\"";
  const std::string inNobodys = "$ROOT/nobodys belongs to another user (";
  const std::string ofProgram = " of $ROOT/bin/prog)";
  const std::string notTold = " which the loader expands as it was built and for the processor it runs on: the "
                              "folder it would use cannot be told";
  struct Loaded {
    const char* name;
    std::string built;       // the program's build and what goes with it
    std::string refused;     // in the trace, with $ROOT (\$ for a '$' of the text); empty: it signs
    std::string from = "";   // the working folder; empty: $ROOT/tee
    bool script = false;     // the program is the interpreter of root's script $ROOT/ask-pin
    bool namespaced = false; // as the root of unshare -r
    std::string environment = "";  // for the host, before its command
  };
  const Loaded loaded[] = {
      {"nobody's loader", build + rootsLibrary + runPath("'$ORIGIN/lib'") + "-Wl,--dynamic-linker,\"$N/ld.so\"",
       inNobodys + "the loader $ROOT/nobodys/ld.so" + ofProgram},
      {"nobody's RUNPATH folder", build + rootsLibrary + runPath("\"$N/lib\""),
       inNobodys + "the library folder $ROOT/nobodys/lib" + ofProgram},
      {"nobody's RPATH folder", build + rootsLibrary + runPath("\"$N/lib\"", false),
       inNobodys + "the library folder $ROOT/nobodys/lib" + ofProgram},
      {"nobody's library named by its path", build + "\"$N/lib/libanswer.so\"",
       inNobodys + "the library $ROOT/nobodys/lib/libanswer.so" + ofProgram},
      {"a relative folder, from the working folder", build + rootsLibrary + runPath("../nobodys/lib"),
       inNobodys + "the library folder ../nobodys/lib" + ofProgram},
      {"an empty folder, the working folder", build + rootsLibrary + runPath(":'$ORIGIN/lib'"),
       inNobodys + "an empty library folder of $ROOT/bin/prog, which the loader takes as the working folder)",
       "$ROOT/nobodys/lib"},
      {"${ORIGIN} leading to nobody's folder", build + rootsLibrary + runPath("'${ORIGIN}/../nobodys/lib'"),
       inNobodys + "the library folder \\${ORIGIN}/../nobodys/lib" + ofProgram},
      {"$LIB", build + rootsLibrary + runPath("\"$N\"/'$LIB'") + "; for d in lib64 lib/x86_64-linux-gnu "
       "lib/aarch64-linux-gnu; do mkdir -p \"$N/$d\"; cp \"$N/lib/libanswer.so\" \"$N/$d\"; done",
       "$ROOT/bin/prog names \\$LIB," + notTold + " (the library folder $ROOT/nobodys/\\$LIB" + ofProgram},
      {"a link to nobody's library in root's folder",
       build + rootsLibrary + runPath("'$ORIGIN/lib2'") + "; mkdir -m 0755 \"$ROOT/bin/lib2\"; ln -s "
       "\"$N/lib/libanswer.so\" \"$ROOT/bin/lib2/libanswer.so\"",
       inNobodys + "the library folder \\$ORIGIN/lib2" + ofProgram},
      {"root's library whose folder is nobody's",
       "mkdir -m 0755 \"$ROOT/bin/lib3\"; \"$CC\" -shared -fPIC -o \"$ROOT/bin/lib3/libanswer.so\" \"$S/answer.c\" "
       "-L\"$N/lib\" -lextra " + runPath("\"$N/lib\"") + "; " + build + "-L\"$ROOT/bin/lib3\" -lanswer " +
           runPath("'$ORIGIN/lib3'"),
       inNobodys + "the library folder $ROOT/nobodys/lib of $ROOT/bin/lib3/libanswer.so)"},
      {"a script's interpreter with nobody's folder", build + rootsLibrary + runPath("\"$N/lib\"") + "; " + script,
       inNobodys + "the library folder $ROOT/nobodys/lib" + ofProgram, "", true},
      // The loader looks in the program's RPATH folders for what a library
      // it found elsewhere needs (here in the caller's LD_LIBRARY_PATH; a
      // system library's, say libssl's libcrypto.so.3, alike).
      {"root's library that a library found elsewhere needs, naming nobody's by its path",
       "mkdir -m 0755 \"$ROOT/bin/rp\" \"$ROOT/sys\"; \"$CC\" -shared -fPIC -o \"$ROOT/bin/rp/libleaf.so\" "
       "\"$S/answer.c\" -Wl,--no-as-needed \"$N/lib/libextra.so\"; \"$CC\" -shared -fPIC -o \"$ROOT/sys/libmid.so\" "
       "\"$S/answer.c\" -L\"$ROOT/bin/rp\" -Wl,--no-as-needed -lleaf; " + build + "-L\"$ROOT/sys\" -lmid -Wl,-rpath-link,\"$ROOT/bin/rp\" " +
           runPath("'$ORIGIN/rp'", false),
       inNobodys + "the library $ROOT/nobodys/lib/libextra.so of $ROOT/bin/rp/libleaf.so)", "", false, false,
       "LD_LIBRARY_PATH=\"$ROOT/sys\" "},
      // The loader takes the last PT_DYNAMIC: the first is made an empty
      // dynamic section (the real one's closing DT_NULL), and a later
      // header the real one, which names nobody's library by its path.
      {"a program with two dynamic segments",
       build + "\"$N/lib/libanswer.so\"; python3 -c '" + kTwoDynamicSegments + "' \"$ROOT/bin/prog\"",
       "$ROOT/bin/prog cannot be read to tell what the system would load for it: it has more than one dynamic "
       "segment (PT_DYNAMIC)"},
      // A segment mapped over the page of the program's strings, where the
      // library it names by its path is nobody's.
      {"a program with a segment mapped over another's page",
       build + "\"$ROOT/bin/lib/libanswer.so\"; cp \"$N/lib/libanswer.so\" \"$N/libanswer.so\"; python3 -c '" +
           kOverlaidPage + "' \"$ROOT/bin/prog\" \"$ROOT/bin/lib/libanswer.so\" \"$N/libanswer.so\"",
       "$ROOT/bin/prog cannot be read to tell what the system would load for it: two of its loaded segments "
       "(PT_LOAD) share a page of memory"},
      {"root's own, through $ORIGIN", build + rootsLibrary + runPath("'$ORIGIN/lib'"), ""},
      {"root's own, through ${ORIGIN} in RPATH", build + rootsLibrary + runPath("'${ORIGIN}/lib'", false), ""},
      {"root's own, named by its path", build + "\"$ROOT/bin/lib/libanswer.so\"", ""},
      {"root's own, a script's interpreter", build + rootsLibrary + runPath("'$ORIGIN/lib'") + "; " + script, "", "",
       true},
      {"root's own, as the root of unshare -r", build + rootsLibrary + runPath("'$ORIGIN/lib'"), "", "", false, true},
  };
  const std::string untouched = "[ \"$(cat \"$ROOT/victim\")\" = root ]";
  std::vector<AdminCase> cases;
  for (const Loaded& l : loaded) {
    const std::string setup = nobodysPrograms() + sources.setup() + l.built + "; chown -hR nobody \"$N\"";
    const std::string host = "env -C \"" + (l.from.empty() ? std::string("$ROOT/tee") : l.from) + "\" " +
                             l.environment + "PIN_ENTRY_PIN=\"$ROOT/pin\" PIN_ENTRY_VICTIM=\"$ROOT/victim\" MAVIK_PIN_ENTRY=\"$ROOT/" +
                             (l.script ? "ask-pin" : "bin/prog") + "\" " + kSignWithTrace;
    const bool signs = l.refused.empty();
    cases.push_back({l.name, setup, l.namespaced ? inUserNamespace("0 0 1", "exec " + host) : host, signs ? 0 : 1,
                     "", Made::something,
                     untouched + (signs ? std::string()
                                        : " && grep -qF \"#error#: PIN-entry program refused: " + l.refused +
                                              "\" \"$ROOT/trace\""),
                     signs ? "  record 1: 0 OK\n" : "  record 1: 25 INVALID_PASSWORD\n"});
  }
  runAdminCases(cases);
}

// Where a filter answers execveat with ENOSYS (strace here; a seccomp
// filter written before the call existed does), the PIN-entry program is
// started by no other call: the C library's fexecve would then run
// /proc/self/fd/3 by its path, through whatever is at /proc. nobody's
// folder is bound over /proc, on the host and as the root of root's
// unshare -r, or is the root, without the kernel's /proc, changed into on
// the host and as the root of unshare -r; its proc/self/fd/3 to 20 are
// copies of its program. Neither root's script nor a binary (tee, with
// the PIN on its standard input) is run, nobody's code never runs (it
// would append to root's file), and the trace says why: a script is
// refused before it starts, as its interpreter would be handed a name
// through a /proc that is not the kernel's; in nobody's root, tee is
// refused for the loader it names; elsewhere the trace names execveat as
// refused and what to do, for root's own script and program. Leak
// checking does not work under ptrace.
TEST(HostTool, APinEntryProgramWhereExecveatIsRefused) {
  NEED_ROOT_AND_NOBODY("to bind another account's folders over /proc");
  NEED_USER_NAMESPACES("with a mount namespace of their own");
  NEED_MOUNT_NAMESPACE("to bind another account's folders over /proc");
  NEED_STRACE("to refuse execveat");
  const std::string setup =
      nobodysPrograms() + "for p in \"$N/proc\" \"$N/root/proc\"; do mkdir -p -m 0755 \"$p/self/fd\"; for i in "
      "$(seq 3 20); do cp \"$N/run\" \"$p/self/fd/$i\"; done; done; chown -hR nobody \"$N\"; " +
      rootToChangeInto("$N/root", "/usr /etc /tmp");
  const std::string refusing = "env ASAN_OPTIONS=detect_leaks=0 " + std::string(kStrace) +
                               " -f -qq -o /dev/null -e trace=execveat -e inject=execveat:error=ENOSYS ";
  const std::string script = "env MAVIK_PIN_ENTRY=\"$ROOT/ask-pin\" ";
  const std::string tee = "env -C \"$ROOT/tee\" MAVIK_PIN_ENTRY=/usr/bin/tee ";
  const std::string proc = "mount --bind \"$ROOT/nobodys/proc\" /proc && exec ";
  const std::string changed = boundInto("$ROOT/nobodys/root", "/usr /etc /tmp") + "exec chroot \"$ROOT/nobodys/root\" ";
  // `into` and the host run with `program` (script, or tee), on the host
  // in a mount namespace of its own, or as the root of unshare -r.
  const auto where = [&refusing](const std::string& map, const std::string& into, const std::string& program) {
    const std::string host = into + program + kSignWithTrace;
    if (map.empty()) return refusing + "unshare --mount sh -c '" + host + "' < \"$ROOT/pin\"";
    return refusing + inUserNamespace(map, host, true) + " < \"$ROOT/pin\"";
  };
  const std::string cannot = "cannot be run: the system refused execveat (ENOSYS), the one call by which the "
                             "platform runs the file it judged: the kernel has no execveat (before 3.19), or a filter "
                             "refuses it (as some container runtimes do); let the filter allow execveat, or run the "
                             "host where it is allowed";
  const std::string untouched = "[ \"$(cat \"$ROOT/victim\")\" = root ] && [ ! -e \"$ROOT/handed\" ]";
  // In nobody's root, nothing is started: the system would find the
  // program's loader there.
  const std::string needsLoader = "; the system finds a program's loader and libraries by their names in the root "
                                  "folder, so a program that needs them is run only where no account but the caller "
                                  "and root can change it";
  struct Refused {
    const char* name;
    std::string command;
    const char* program;
    std::string refusedFor = "";  // empty: refused execveat, else refused before it started, for this
    std::string also = "";        // in the trace too, unless empty
  };
  // A script's interpreter would read it as /proc/self/fd/3, which leads
  // nowhere sure in either place.
  const std::string handedAs = "is a script, which its interpreter would read as /proc/self/fd/3, and /proc is not "
                               "the kernel's process file system";
  const Refused refused[] = {
      {"nobody's /proc, on the host, root's script", where("", proc, script), "$ROOT/ask-pin", handedAs},
      {"nobody's /proc, on the host, a program", where("", proc, tee), "/usr/bin/tee"},
      {"nobody's /proc, as the root of unshare -r, root's script", where("0 0 1", proc, script), "$ROOT/ask-pin",
       handedAs},
      {"nobody's /proc, as the root of unshare -r, a program", where("0 0 1", proc, tee), "/usr/bin/tee"},
      {"nobody's root, on the host, root's script", where("", changed, script), "$ROOT/ask-pin", handedAs},
      {"nobody's root, on the host, a program", where("", changed, tee), "/usr/bin/tee", "needs the loader ",
       needsLoader},
      {"nobody's root, as the root of unshare -r, root's script", where("0 0 1", changed, script), "$ROOT/ask-pin",
       handedAs},
      {"nobody's root, as the root of unshare -r, a program", where("0 0 1", changed, tee), "/usr/bin/tee",
       "needs the loader ", needsLoader},
      {"the kernel's /proc, root's script", refusing + script + kSignWithTrace, "$ROOT/ask-pin"},
      {"the kernel's /proc, a program", refusing + tee + kSignWithTrace + " < \"$ROOT/pin\"", "/usr/bin/tee"},
  };
  std::vector<AdminCase> cases;
  for (const Refused& r : refused) {
    std::string traced =
        r.refusedFor.empty()
            ? " && grep -qF \"#error#: PIN-entry program " + std::string(r.program) + " " + cannot +
                  "\" \"$ROOT/trace\""
            : " && grep -qF \"#error#: PIN-entry program refused: " + std::string(r.program) + " " + r.refusedFor +
                  "\" \"$ROOT/trace\"";
    if (!r.also.empty()) traced += " && grep -qF \"" + r.also + "\" \"$ROOT/trace\"";
    cases.push_back({r.name, setup, r.command, 1, "", Made::something, untouched + traced,
                     "  record 1: 25 INVALID_PASSWORD\n"});
  }
  runAdminCases(cases);
}

// Under a seccomp filter of execveat's flags, as a container runtime's
// may be (under_filter), the trace tells the file's own answer from the
// filter's: where only known flags are allowed, a program on a file system
// mounted noexec cannot be run, "Permission denied", and a program
// elsewhere signs; where AT_EMPTY_PATH alone is refused, the trace names
// execveat as refused by a filter, for a program on any file system and
// for a script. The probe that tells them apart differs from the real call
// only in what no filter can read.
TEST(HostTool, APinEntryProgramUnderAFilterOfExecveatsFlags) {
  NEED_ROOT("to mount a file system noexec");
  NEED_MOUNT_NAMESPACE("to mount a file system noexec");
  if (std::string(UNDER_FILTER).empty())
    GTEST_SKIP() << "needs the filter program, written for x86-64 and aarch64 only";
  const std::string setup = nobodysPrograms() + "mkdir -m 0755 \"$ROOT/noexec\"";
  const std::string tee = "env -C \"$ROOT/tee\" MAVIK_PIN_ENTRY=";
  const std::string mounted = "unshare --mount sh -c 'mount -t tmpfs -o noexec,mode=0755 tmpfs \"$ROOT/noexec\" && cp "
                              "/usr/bin/tee \"$ROOT/noexec/tee\" && exec ";
  const auto under = [](const char* filter, const std::string& program) {
    return std::string("\"") + UNDER_FILTER + "\" " + filter + " " + program + kSignWithTrace;
  };
  const std::string cannot = "#error#: PIN-entry program ";
  const std::string refused = " cannot be run: the system refused execveat (EPERM), the one call by which the "
                              "platform runs the file it judged: a filter refuses it (as some container runtimes do); "
                              "let the filter allow execveat, or run the host where it is allowed";
  struct Filtered {
    const char* name;
    std::string command;
    std::string traced;  // empty: it signs
  };
  const Filtered filtered[] = {
      {"known flags, a program on a noexec mount",
       mounted + under("known-flags", tee + "\"$ROOT/noexec/tee\" ") + "' < \"$ROOT/pin\"",
       cannot + "$ROOT/noexec/tee cannot be run: Permission denied"},
      {"known flags, a program", under("known-flags", tee + "/usr/bin/tee ") + " < \"$ROOT/pin\"", ""},
      {"AT_EMPTY_PATH alone refused, a program on a noexec mount",
       mounted + under("empty-path", tee + "\"$ROOT/noexec/tee\" ") + "' < \"$ROOT/pin\"",
       cannot + "$ROOT/noexec/tee" + refused},
      {"AT_EMPTY_PATH alone refused, a program", under("empty-path", tee + "/usr/bin/tee ") + " < \"$ROOT/pin\"",
       cannot + "/usr/bin/tee" + refused},
      {"AT_EMPTY_PATH alone refused, root's script", under("empty-path", "env MAVIK_PIN_ENTRY=\"$ROOT/ask-pin\" "),
       cannot + "$ROOT/ask-pin" + refused},
  };
  std::vector<AdminCase> cases;
  for (const Filtered& f : filtered) {
    const bool signs = f.traced.empty();
    cases.push_back({f.name, setup, f.command, signs ? 0 : 1, "", Made::something,
                     signs ? std::string() : "grep -qF \"" + f.traced + "\" \"$ROOT/trace\"",
                     signs ? "  record 1: 0 OK\n" : "  record 1: 25 INVALID_PASSWORD\n"});
  }
  runAdminCases(cases);
}

// Root's own script (handed /proc/self/fd/3) and program (tee, the PIN on
// its standard input) sign wherever the kernel's /proc shows the host and
// the root is no other account's: in a pid namespace of root's unshare -r
// with a /proc of its own, also one that hides other processes
// (hidepid=2) or shows only processes (subset=pid); changed into a root of
// root's, with /proc bound in, and /dev or not (/dev is no part of it); with
// descriptors 0 to 2 closed (the script), and with 1,200 descriptors open.
TEST(HostTool, RootsOwnPinEntryProgramsWhereverTheKernelsProcShowsThem) {
  NEED_ROOT("to make user and pid namespaces and change the root");
  NEED_USER_NAMESPACES("with a pid namespace of their own");
  const std::string setup = nobodysPrograms() + "mkdir -m 0755 \"$ROOT/root\"; " +
                            rootToChangeInto("$ROOT/root", "/usr /etc /proc /dev");
  const std::string script = "env MAVIK_PIN_ENTRY=\"$ROOT/ask-pin\" ";
  const std::string tee = "env -C \"$ROOT/tee\" MAVIK_PIN_ENTRY=/usr/bin/tee ";
  const std::string pids = "unshare -r --pid --fork --mount-proc sh -c '";
  const std::string hidden = "unshare -r --pid --fork --mount-proc sh -c 'mount -o remount,hidepid=2 /proc && ";
  const std::string subset = "unshare -r --pid --fork --mount sh -c 'mount -t proc -o subset=pid,hidepid=2 proc /proc && ";
  const auto changed = [](const std::string& folders) {
    return "unshare --mount sh -c '" + boundInto("$ROOT/root", folders) + "exec chroot \"$ROOT/root\" ";
  };
  const std::string many = "bash -c 'ulimit -n 4096 && for i in $(seq 10 1210); do eval \"exec $i</dev/null\"; done && ";
  struct Place {
    const char* name;
    std::string before;  // opens a quote that the case closes
  };
  const Place places[] = {
      {"a pid namespace", pids},
      {"a pid namespace, hidepid=2", hidden},
      {"a pid namespace, subset=pid and hidepid=2", subset},
      {"a root of root's with /proc and /dev", changed("/usr /etc /proc /dev")},
      {"a root of root's without /dev", changed("/usr /etc /proc")},
      {"1,200 descriptors", many},
  };
  const std::string signs = "[ \"$(cat \"$ROOT/victim\")\" = root ] && [ -s \"$ROOT/out\" ]";
  const std::string handed = " && [ \"$(cat \"$ROOT/handed\")\" = /proc/self/fd/3 ]";
  std::vector<AdminCase> cases;
  std::deque<std::string> names;  // the cases' names, as long as the cases
  for (const Place& p : places) {
    names.push_back(std::string(p.name) + ", root's script");
    cases.push_back({names.back().c_str(), setup, p.before + script + kSignWithTrace + "'", 0, "", Made::something,
                     signs + handed, "  record 1: 0 OK\n"});
    names.push_back(std::string(p.name) + ", a program");
    cases.push_back({names.back().c_str(), setup, p.before + tee + kSignWithTrace + "' < \"$ROOT/pin\"", 0, "",
                     Made::something, signs, "  record 1: 0 OK\n"});
  }
  cases.push_back({"descriptors 0 to 2 closed, root's script", setup,
                   script + kSignWithTrace + " <&- >&- 2>&-", 0, "", Made::something, signs + handed});
  // Without /proc, a program is read from the file held all the same, and
  // signs; a script is refused, as its interpreter would be handed a name
  // through /proc. (A host built with AddressSanitizer reads its options
  // from /proc: there its leak check fails as it exits, after the record
  // is printed.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  const int exitWithoutProc = 1;
#else
  const int exitWithoutProc = 0;
#endif
#elif defined(__SANITIZE_ADDRESS__)
  const int exitWithoutProc = 1;
#else
  const int exitWithoutProc = 0;
#endif
  const std::string noProc = changed("/usr /etc");
  cases.push_back({"a root of root's without /proc, a program", setup,
                   noProc + tee + kSignWithTrace + "' < \"$ROOT/pin\"", exitWithoutProc, "", Made::something, signs,
                   "  record 1: 0 OK\n"});
  cases.push_back({"a root of root's without /proc, root's script", setup, noProc + script + kSignWithTrace + "'", 1,
                   "", Made::something,
                   "grep -qF \"#error#: PIN-entry program refused: $ROOT/ask-pin is a script, which its interpreter "
                   "would read as /proc/self/fd/3, and /proc is not the kernel's process file system\" \"$ROOT/trace\"",
                   "  record 1: 25 INVALID_PASSWORD\n"});
  runAdminCases(cases);
}

// A setuid or setgid host reads none of its settings from the environment
// of whoever starts it: a copy of the example host made setuid to nobody,
// which root runs, keeps the defaults where a plain run takes the
// environment's accepted chain errors, trace file and PIN-entry program,
// and finds its stores under the home folder of nobody's passwd entry
// (which a mount namespace of the run makes a folder of the test), not
// where MAVIK_ROOT, HOME or XDG_DATA_HOME say. MAVIK_ROOT names those same
// stores where only another setting is to differ. A PIN-entry program of
// root's, which nobody's platform would accept, leaves a mark when it runs.
// The sanitizers cannot read their settings in a setuid process, and
// LeakSanitizer cannot stop its threads there: its exit status is not
// looked at, only what it printed.
TEST(HostTool, SettingsUnderSecureExecution) {
  NEED_ROOT_AND_NOBODY("to run a copy of the host setuid");
  const passwd* nobody = testing_support::nobodyAccount();
  testing_support::TempDir probe;
  struct statvfs mounted;
  ASSERT_EQ(statvfs(probe.path().c_str(), &mounted), 0);
  if ((mounted.f_flag & ST_NOSUID) != 0) SKIP_OUTSIDE_CI(probe.path() + " is on a file system mounted nosuid");
  NEED_MOUNT_NAMESPACE("to show the host another passwd");
  const std::string uid = std::to_string(nobody->pw_uid);
  const std::string expired = scratchWith("expired.p7", opensslSign("expired", "A document.\n", {"-nodetach"}));
  // $ROOT/host is the setuid copy; $ROOT/nobody nobody's home folder, with
  // a copy of the test PKI's root where the platform looks for the stores
  // of a user; $ROOT/marks a folder every account may write.
  const std::string setup =
      "chmod 0755 \"$ROOT\"; cp \"$HOST\" \"$ROOT/host\"; chown " + uid + " \"$ROOT/host\"; chmod 4755 \"$ROOT/host\"; " +
      "printf 'A document.\\n' > \"$ROOT/F\"; cp '" + expired + "' \"$ROOT/expired.p7\"; printf '!\\n' > \"$ROOT/ask\"; " +
      "cp \"$SIGNER_PIN\" \"$ROOT/pin\"; chmod 0644 \"$ROOT/F\" \"$ROOT/expired.p7\" \"$ROOT/ask\" \"$ROOT/pin\"; "
      "mkdir -m 0777 \"$ROOT/marks\"; mkdir -p \"$ROOT/nobody/.local/share\"; "
      "cp -a \"$PKI_ROOT\" \"$ROOT/nobody/.local/share/mavik\"; chown -R " + uid + " \"$ROOT/nobody\"; " +
      "awk -F: -v OFS=: -v home=\"$ROOT/nobody\" '$3 == " + uid + " { $6 = home } 1' /etc/passwd > \"$ROOT/passwd\"; "
      "printf '#!/bin/sh\\ntouch \"%s/marks/ran\"\\ncat \"%s\"\\n' \"$ROOT\" \"$ROOT/pin\" > \"$ROOT/planted\"; "
      "chmod 0755 \"$ROOT/planted\"";
  const std::string plain = "MAVIK_ROOT=\"$PKI_ROOT\" \"$HOST\" --lib \"$LIB\"";
  const std::string setuid =
      "unshare --mount --propagation private sh -c 'mount --bind \"$1\" /etc/passwd && shift && exec \"$@\"' - "
      "\"$ROOT/passwd\" \"$ROOT/host\" --lib \"$LIB\"";
  const std::string nobodysStores = "MAVIK_ROOT=\"$ROOT/nobody/.local/share/mavik\" ";
  const std::string verify = " verify --in \"$ROOT/expired.p7\"";
  const std::string sign = " sign --in \"$ROOT/F\" --out \"$ROOT/marks/out\" --id \"$SIGNER\"";
  const std::string accepted =
      "QX_SSF_VERIFYCERTACCEPTABLESTATUS=ffffffff ORTANE_TRACE=8 ORTANE_TRACE_FILE=\"$ROOT/marks/trace\" ";
  const std::string pinEntry = "MAVIK_PIN_ENTRY=\"$ROOT/planted\" ";
  runAdminCases({
      {"accepted chain errors and a trace file, plain", setup, accepted + plain + verify, 0, "", Made::something,
       "grep -q SsfVerify \"$ROOT/marks/trace\"", "  record 1: 0 OK\n"},
      {"accepted chain errors and a trace file, setuid", setup, accepted + nobodysStores + setuid + verify + "; true",
       0, "", Made::something, "[ ! -e \"$ROOT/marks/trace\" ]", "  record 1: 22 UNKNOWN\n"},
      {"a PIN-entry program, plain", setup, pinEntry + plain + sign + " --pin-file \"$ROOT/ask\"", 0, "",
       Made::something, "[ -e \"$ROOT/marks/ran\" ]", "  record 1: 0 OK\n"},
      {"a PIN-entry program, setuid", setup,
       pinEntry + nobodysStores + setuid + sign + " --pin-file \"$ROOT/ask\"; true", 0, "", Made::something,
       "[ ! -e \"$ROOT/marks/ran\" ]", "  record 1: 25 INVALID_PASSWORD\n"},
      {"the stores of the passwd home folder, setuid", setup,
       "MAVIK_ROOT=\"$PKI_ROOT\" HOME=/nonexistent XDG_DATA_HOME=/nonexistent " + setuid + sign +
           " --pin-file \"$ROOT/pin\"; true",
       0, "", Made::something, "", "  record 1: 0 OK\n"},
  });
}

}  // namespace
}  // namespace ssftest
