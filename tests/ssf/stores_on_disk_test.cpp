// SsfVerify and the stores as they are on disk: in a host that keeps running
// while they change, a change made just before a call counts at that call,
// whatever the means; stores that others could change are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ssf_helpers.h"

namespace ssftest {
namespace {

using testing_support::runChild;

std::string derFile(const std::string& name) {
  const std::string path = scratchFile(name + ".der");
  EXPECT_EQ(testing_support::openssl({"x509", "-in", Pki::get().pem(name), "-outform", "DER", "-out", path}).exitCode,
            0);
  return path;
}

TEST(StoreChanges, SeenByTheNextVerification) {
  const std::map<std::string, std::string> files = {{"REVOKING", crlFile("ca", "ee256")},
                                                     {"OTHERCRL", crlFile("other")},
                                                     {"CA", derFile("ca")},
                                                     {"OTHER", derFile("other")}};
  struct Case {
    const char* name;
    const char* signer;
    const char* setup;
    const char* change;
    SAPRETURN before;
    SAPRETURN after;
  };
  const SAPRETURN ok = SSF_API_SIGRCP_OK;
  const SAPRETURN failed = SSF_API_SIGRCP_UNKNOWN;
  const Case cases[] = {
      {"signer revoked, CRL copied over", "ee256", "", "cp \"$REVOKING\" \"$R\"/stores/user/CA/crl/*.crl", ok, failed},
      {"signer revoked, CRL rewritten by dd", "ee256", "",
       "for f in \"$R\"/stores/user/CA/crl/*.crl; do dd if=\"$REVOKING\" of=\"$f\" status=none; done", ok, failed},
      {"signer revoked, CRL truncated and written", "ee256", "",
       "for f in \"$R\"/stores/user/CA/crl/*.crl; do : > \"$f\"; cat \"$REVOKING\" >> \"$f\"; done", ok, failed},
      {"Root certificate overwritten", "ee256", "", "cp \"$OTHER\" \"$R\"/stores/user/Root/*.cer", ok, failed},
      {"Root certificate truncated", "ee256", "", "for f in \"$R\"/stores/user/Root/*.cer; do : > \"$f\"; done", ok,
       failed},
      {"Root certificate a link whose target changes", "ee256",
       "cp \"$CA\" \"$O\"/anchor.cer && "
       "for f in \"$R\"/stores/user/Root/*.cer; do ln -sf \"$O\"/anchor.cer \"$f\"; done",
       "cp \"$OTHER\" \"$O\"/anchor.cer", ok, failed},
      {"another CA copied over a Root certificate", "orphan", "cp \"$OTHERCRL\" \"$R\"/stores/user/CA/crl/other.crl",
       "cp \"$OTHER\" \"$R\"/stores/machine/Root/*.cer", failed, ok},
  };
  // Each way of verifying keeps what it judged of a signer now for the
  // calls to come: the change shows all the same.
  const char* formats[] = {"PKCS7", "CADES"};
  std::vector<std::unique_ptr<StoreRootCopy>> roots;
  for (const char* format : formats) {
    for (const Case& c : cases) {
      roots.push_back(std::make_unique<StoreRootCopy>());
      ASSERT_EQ(roots.back()->run(c.setup, files), 0) << c.name << ", " << format;
    }
  }
  // A running host's stores have been as they are for a while: longer than
  // file times may take to show a change.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  for (size_t i = 0; i < roots.size(); ++i) {
    const Case& c = cases[i % std::size(cases)];
    const char* format = formats[i / std::size(cases)];
    SCOPED_TRACE(std::string(c.name) + ", " + format);
    roots[i]->use();
    const std::string message = opensslSign(c.signer, "data", {"-nodetach"});
    VerifyOutcome outcome = verify(message, "", format);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, c.before);
    ASSERT_EQ(roots[i]->run(c.change, files), 0);
    outcome = verify(message, "", format);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, c.after);
  }
}

// A host that closes every descriptor it did not open, as a daemon may once
// it has started, closes those of the folders the platform keeps between
// calls: the calls after it verify as the first did, each of them.
TEST(StoreChanges, AHostThatClosedEveryDescriptorVerifiesAsBefore) {
  const std::string message = opensslSign("ee256", "data", {"-nodetach"});
  const ProbeRun run = probe({"verify-closing", scratchWith("closing", message)});
  EXPECT_EQ(run.output, "result=0 signer=0\nresult=0 signer=0\nresult=0 signer=0\n") << run.trace;
}

// A host whose Root store everyone can write: its anchor is not trusted,
// and the platform's trace says why.
TEST(StoreRefusals, RootWritableByOthers) {
  StoreRootCopy root;
  ASSERT_EQ(root.run("chmod 0777 \"$R\"/stores/user/Root", {}), 0);
  const std::string in = scratchWith("signed.der", opensslSign("ee256", "data", {"-nodetach"}));
  const std::string trace = scratchFile("host-trace.log");
  const auto run = runChild(SSFHOST, {"--lib", LIBVELMORA, "verify", "--in", in},
                            {{"MAVIK_ROOT", root.path()}, {"ORTANE_TRACE", "8"}, {"ORTANE_TRACE_FILE", trace}});
  EXPECT_TRUE(contains(run.output, "record 1: 22 ")) << run.output;
  EXPECT_TRUE(contains(testing_support::readFile(trace), "#error#: certificate store refused: " + root.path() +
                                                             "/stores/user/Root is writable by group or others"));
}

}  // namespace
}  // namespace ssftest
