// CAdES signing: the message with its signature time stamp from the default
// service, then from the configured further services in turn.
#include <gtest/gtest.h>

#include <sellow/cades.h>

#include <string>
#include <vector>

#include "pki.h"

namespace {

using ssf_test::bytesOf;
using ssf_test::CallResult;
using ssf_test::contains;
using ssf_test::openssl;
using ssf_test::Output;
using ssf_test::Pki;
using ssf_test::probe;
using ssf_test::Signers;
using ssf_test::Tsa;

// Signs one fixed text with CAdES formats while small time stamp services, started by each test,
// answer, refuse or fail. signCades calls SsfSign in this process, whereas probe runs a signing
// host whose environment names the further services. A finished message is judged by openssl, by
// the CAdES library through cadesVerdict, or by both. The default service set through Pki is
// shared state, so each test sets its own and ends by clearing it.
const std::string kData = "Signed with a time stamp.\n";
constexpr char kSignatureTimeStampOid[] = "(1.2.840.113549.1.9.16.2.14)";

// The CAdES library's own verdict on a signer: its status and whether it saw
// the signature time stamp.
struct CadesVerdict {
  // Starts at a value that no test expects, so a message that cannot be opened or yields no
  // verification info never passes for status 0.
  DWORD status = 0xFFFFFFFF;
  bool timeStamped = false;
};

CadesVerdict cadesVerdict(const std::string& message, const std::string& detachedData) {
  CadesVerdict verdict;
  // Empty detached data means the content lies inside the message. Otherwise the decoder must be
  // told at opening that the content will follow separately.
  const DWORD flags = detachedData.empty() ? 0 : CMSG_DETACHED_FLAG;
  HCRYPTMSG handle = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, flags, 0, 0, nullptr, nullptr);
  if (handle == nullptr) return verdict;
  CryptMsgUpdate(handle, bytesOf(message), DWORD(message.size()), TRUE);
  // For a detached message the order is fixed: the first final update ends the signature message,
  // the second one feeds the content it covers. Verification has to wait for both.
  if (!detachedData.empty()) CryptMsgUpdate(handle, bytesOf(detachedData), DWORD(detachedData.size()), TRUE);
  PCADES_VERIFICATION_INFO info = nullptr;
  CadesMsgVerifySignature(handle, 0, nullptr, &info);
  if (info != nullptr) {
    verdict.status = info->dwStatus;
    // The pointer belongs to info, so it is turned into a bool before the info is freed.
    verdict.timeStamped = info->pSignatureTimeStampTime != nullptr;
    CadesFreeVerificationInfo(info);
  }
  CryptMsgClose(handle);
  return verdict;
}

// Signs kData with one signer and its PIN. The signer's own record must be 0 even where the call
// as a whole fails: when no service answers, the result is 11 and this check still has to hold.
CallResult signCades(const std::string& format, SAP_B8 detached) {
  Pki& pki = Pki::instance();
  Signers signers;
  signers.add("CN=Signer 2012-512", "", pki.pin("ee512"));
  Output out;
  CallResult done;
  done.result = SsfSign(bytesOf(format), SsfOctetlen(format.size()), nullptr, 0, 1, detached, bytesOf(kData),
                        SsfOctetlen(kData.size()), signers.list(), &out.data, &out.length);
  done.output = out.bytes();
  EXPECT_EQ(signers.result(0), 0);
  return done;
}

TEST(CadesSigning, TimeStampFromTheDefaultService) {
  Pki& pki = Pki::instance();
  Tsa tsa("ok");
  pki.setDefaultTimeStampService(tsa.url());
  struct Case {
    const char* format;
    SAP_B8 detached;
  };
  int requests = 0;
  for (const Case c : {Case{"CADES", 0}, Case{"PKCS7_CADES", 0}, Case{"CADES", 1}}) {
    SCOPED_TRACE(std::string(c.format) + (c.detached ? " detached" : ""));
    const CallResult done = signCades(c.format, c.detached);
    ASSERT_EQ(done.result, 0);
    // The signature time stamp and the CAdES-C time stamp each ask once.
    EXPECT_GT(tsa.requests(), requests);
    // The count runs over the whole life of tsa, so the total is carried into the next case. A
    // check against 0 would let the second and third case pass without a single request.
    requests = tsa.requests();

    const std::string messageFile = pki.writeFile("cades.p7s", done.output);
    std::vector<std::string> verify = {"cms",     "-verify", "-binary", "-inform", "DER", "-in", messageFile,
                                       "-CAfile", pki.path("pki/ca.pem"), "-out", pki.path("cades.out")};
    // A detached message lacks the content, so openssl gets it from a file. It still writes the
    // verified content to cades.out, which lets the comparison below serve both forms.
    if (c.detached != 0) {
      verify.push_back("-content");
      verify.push_back(pki.writeFile("cades.data", kData));
    }
    EXPECT_EQ(openssl(verify).exitCode, 0);
    EXPECT_EQ(testing_support::readFile(pki.path("cades.out")), kData);
    const std::string print = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", messageFile}).output;
    EXPECT_TRUE(contains(print, kSignatureTimeStampOid)) << print;

    const CadesVerdict verdict = cadesVerdict(done.output, c.detached != 0 ? kData : std::string());
    EXPECT_EQ(verdict.status, 0u);
    EXPECT_TRUE(verdict.timeStamped);
  }
  pki.setDefaultTimeStampService("");
}

TEST(CadesSigning, NoServiceAnswersMeansNoMessage) {
  Pki& pki = Pki::instance();
  Tsa refusing("http500");
  pki.setDefaultTimeStampService(refusing.url());
  EXPECT_EQ(signCades("CADES", 0).result, 11);
  // Shows that the 11 came after asking the service and not from an earlier refusal. With no
  // service set at all, the second call must end in the same 11.
  EXPECT_GE(refusing.requests(), 1);
  pki.setDefaultTimeStampService("");
  EXPECT_EQ(signCades("PKCS7_CADES", 0).result, 11);
}

TEST(CadesSigning, FurtherServicesInTurnUntilOneAnswers) {
  Pki& pki = Pki::instance();
  const std::string dataFile = pki.writeFile("tsp.data", kData);
  const std::string outFile = pki.path("tsp.out");
  const std::string pinFile = pki.path("pins/ee256");

  Tsa failingDefault("http500");
  Tsa rejecting("reject");
  Tsa good("ok");
  Tsa spare("ok");
  pki.setDefaultTimeStampService(failingDefault.url());
  // The order of the list is the order of the attempts: the first rejects, the second answers, and
  // the third must stay untouched.
  const std::string services = rejecting.url() + ";" + good.url() + ";" + spare.url();
  const ssf_test::ProbeRun run =
      probe({"sign", "CADES", "", dataFile, outFile, "CN=Signer 2012-256", pinFile}, {{"QX_SSF_ADD_TSP", services}});
  EXPECT_EQ(run.output, "result=0 record=0\n") << run.trace;
  EXPECT_GE(failingDefault.requests(), 1);
  // Checked before the second run, which puts the same service in its list again and would raise
  // the count.
  EXPECT_EQ(rejecting.requests(), 1);
  EXPECT_GE(good.requests(), 1);
  EXPECT_EQ(spare.requests(), 0);
  EXPECT_TRUE(contains(run.trace, "#info#: Trying to enhance cades message with additional TSP = " + good.url()));
  EXPECT_FALSE(contains(run.trace, spare.url()));
  EXPECT_EQ(cadesVerdict(testing_support::readFile(outFile), "").status, 0u);

  // Every service fails: 11 and no output at all.
  const ssf_test::ProbeRun failed = probe({"sign", "CADES", "", dataFile, outFile, "CN=Signer 2012-256", pinFile},
                                          {{"QX_SSF_ADD_TSP", rejecting.url() + ";;http://127.0.0.1:1/tsa"}});
  EXPECT_EQ(failed.output, "result=11 record=0\n") << failed.trace;
  EXPECT_TRUE(contains(failed.trace, "#error#: Failed to enhance cades message.")) << failed.trace;
  // The first run left a message in this same file, so an empty read proves that the failed run
  // did not leave the old one behind.
  EXPECT_EQ(testing_support::readFile(outFile), "");
  pki.setDefaultTimeStampService("");
}

}  // namespace
