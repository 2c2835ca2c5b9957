// The example host and mavikadm seen from a user: every failure names the
// option, file or name at fault and ends with a non-zero exit; a record is
// printed only when the call reported on it; --help is an answer.
#include <gtest/gtest.h>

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
};

void check(const Case& c, const std::map<std::string, std::string>& environment) {
  SCOPED_TRACE(c.name);
  const auto run = runChild(c.program, c.arguments, environment, ChildErrors::collected);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_TRUE(contains(run.errors, c.inErrors)) << run.errors;
  EXPECT_TRUE(contains(run.output, c.inOutput)) << run.output;
  if (!c.notInOutput.empty()) {
    EXPECT_FALSE(contains(run.output, c.notInOutput)) << run.output;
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
       "cannot write " + unwritable + " (--out): No such file or directory", "SsfDigest: 0 (OK)"},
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
      // mavikadm.
      {"mavikadm help", MAVIKADM, {"--help"}, 0, "", "mavikadm new-container"},
      {"mavikadm short help", MAVIKADM, {"-h"}, 0, "", "usage:"},
      {"mavikadm unknown command", MAVIKADM, {"frob"}, 1, "mavikadm: unknown command: frob"},
      {"mavikadm unknown command with arguments", MAVIKADM, {"frob", "user/My", "a.pem"}, 1,
       "mavikadm: unknown command: frob"},
      {"mavikadm without arguments", MAVIKADM, {}, 1, "mavikadm: missing arguments"},
  };
  for (const Case& c : cases) check(c, environment);
}

}  // namespace
}  // namespace ssftest
