// The CAdES paths of SsfVerify and SsfAddSign, with loopback time-stamp
// authorities. The platform's default service is a setting of the store
// root, so these cases run in one process with a PKI of their own.
#include <gtest/gtest.h>

#include <string>

#include "helpers.h"

namespace ssftest {
namespace {

using testing_support::runChild;
using testing_support::subjectOf;
using testing_support::writeFile;
using namespace std::string_literals;

// The s suffix builds the string with its full length of 28 bytes, so the zero byte and the text
// after it are part of the content. BadSignatureIsNotOk searches for the first ten characters, so
// the two have to change together.
const std::string kData = "CAdES data\0with a zero byte."s;
// Type 93 asks two time stamps of its service: over the signature and over
// the complete references (CAdES-C).
constexpr int kStampsPerEnhancement = 2;
// The lengths of the signing time text, one separating zero byte and the time stamp text, 140 in
// total. ResultRecordTimes.Texts checks the 57 and the 82, so a change of either text must be
// carried over to this sum.
constexpr size_t kBothTimeTexts = 57 + 1 + 82;

class Cades : public CadesTest {
 protected:
  // Hides the base fixture's two-argument function and fixes the content to kData, which the cases
  // below compare with or search for.
  std::string cadesMessage(const std::string& signer) { return CadesTest::cadesMessage(signer, kData); }
};

TEST_F(Cades, VerifiedEachWay) {
  const std::string message = cadesMessage("ee256");
  struct Case {
    const char* format;
    size_t profileLength;  // the CAdES way also shows the time stamp's time
  };
  // One message goes through four format names. The three that look at the CAdES data give a
  // 140-byte profile, while plain PKCS7 accepts the same signature but shows just the 57-byte
  // signing time.
  const Case cases[] = {{"CADES", kBothTimeTexts}, {"PKCS7_CADES", kBothTimeTexts}, {"PKCS7_ANY", kBothTimeTexts},
                        {"PKCS7", 57}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const VerifyOutcome outcome = verify(message, "", c.format);
    EXPECT_EQ(outcome.result, SSF_API_OK);
    EXPECT_EQ(outcome.content, kData);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_OK);
    EXPECT_EQ(outcome.records[0].id, "CN=Signer 2012-256, O=Velmora Test, C=RU");
    EXPECT_EQ(outcome.records[0].profile.size(), c.profileLength);
  }
}

TEST_F(Cades, BadSignatureIsNotOk) {
  std::string message = cadesMessage("ee512");
  // The content lies unencoded inside the message, so it can be found as text. Turning 'C' into
  // 'c' keeps the length and thus the structure intact: the message still decodes and yields a
  // record, and just the signature check fails.
  const size_t at = message.find("CAdES data");
  ASSERT_NE(at, std::string::npos);
  message[at] = 'c';
  const VerifyOutcome outcome = verify(message, "", "CADES");
  EXPECT_EQ(outcome.result, SSF_API_NOSIGNER);
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_NOT_OK);
}

TEST_F(Cades, CoSignatureGetsItsOwnTimeStamp) {
  const std::string message = cadesMessage("ee256");
  // Read after the first message exists, so that the difference taken below covers the requests of
  // the co-signing alone.
  const int stampsBefore = tsa_.requests();
  Record signer(subjectOf("ee2001"), "", pinOf("ee2001"));
  const Produced cosigned = addSign(message, signer.get(), "", true, "CADES");
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  EXPECT_EQ(tsa_.requests(), stampsBefore + kStampsPerEnhancement);
  const VerifyOutcome outcome = verify(cosigned.bytes, "", "CADES");
  EXPECT_EQ(outcome.result, SSF_API_OK);
  ASSERT_EQ(outcome.records.size(), 2u);
  // Both signers must show the two time texts: the first keeps its time stamp when another signer
  // is added, and the new one has its own.
  for (const SignerRecord& record : outcome.records) {
    EXPECT_EQ(record.result, SSF_API_SIGRCP_OK);
    EXPECT_EQ(record.profile.size(), kBothTimeTexts);
  }
  // OpenSSL serves as a second opinion that the message with the added signer is still well formed
  // and verifies.
  EXPECT_TRUE(opensslVerify(cosigned.bytes).ok);
}

TEST_F(Cades, AnyFormatAddsAPlainSigner) {
  const std::string message = cadesMessage("ee256");
  const int stampsBefore = tsa_.requests();
  Record signer(subjectOf("ee512"), "", pinOf("ee512"));
  const Produced cosigned = addSign(message, signer.get(), "", true, "PKCS7_ANY");
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  // Under PKCS7_ANY the added signer gets no enhancement, so no service is asked even though the
  // message already holds a CAdES signature.
  EXPECT_EQ(tsa_.requests(), stampsBefore);
  const VerifyOutcome outcome = verify(cosigned.bytes);
  EXPECT_EQ(outcome.result, SSF_API_OK);
  ASSERT_EQ(outcome.records.size(), 2u);
  // Counting the empty profiles makes the check independent of the record order: of the two
  // signers, one shows no time text and the other shows some.
  size_t withoutTimes = 0;
  for (const SignerRecord& record : outcome.records) withoutTimes += record.profile.empty() ? 1 : 0;
  EXPECT_EQ(withoutTimes, 1u);
}

TEST_F(Cades, EveryServiceFailing) {
  // Made before the default service is replaced, so the failing authority is met by addSign and
  // not by the preparation.
  const std::string message = cadesMessage("ee256");
  TimeStampAuthority failing("http500");
  setDefaultTimeStampService(failing.url());
  Record signer(subjectOf("ee2001"), "", pinOf("ee2001"));
  const Produced cosigned = addSign(message, signer.get(), "", true, "CADES");
  EXPECT_EQ(cosigned.result, SSF_API_CRYPTO_FAILED);
  EXPECT_TRUE(cosigned.bytes.empty());
  // The signer was selected before the message work failed.
  EXPECT_EQ(signer.result(), SSF_API_SIGRCP_OK);
  // A single request shows that the failed one is neither repeated nor followed by a request for
  // the second time stamp.
  EXPECT_EQ(failing.requests(), 1);
}

// The further services of QX_SSF_ADD_TSP are read when the library loads:
// the example host runs with them in a process of its own.
TEST_F(Cades, FurtherServicesInTurn) {
  const std::string message = cadesMessage("ee256");
  TimeStampAuthority failing("http500");
  TimeStampAuthority rejecting("reject");
  TimeStampAuthority good;
  TimeStampAuthority spare;
  setDefaultTimeStampService(failing.url());
  const std::string in = scratchFile("cades.der");
  const std::string out = scratchFile("cosigned.der");
  const std::string pinFile = scratchFile("pin");
  writeFile(in, message);
  writeFile(pinFile, pinOf("ee2001") + "\n");
  // The child gets the same store root as this process, so it finds the signer's key and the
  // failing default service that was just set there.
  const auto run = runChild(SSFHOST,
                            {"--lib", LIBVELMORA, "add-sign", "--format", "CADES", "--in", in, "--out", out, "--id",
                             subjectOf("ee2001"), "--pin-file", pinFile},
                            {{"MAVIK_ROOT", Pki::get().file("root")},
                             {"QX_SSF_ADD_TSP", rejecting.url() + ";" + good.url() + ";" + spare.url()}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The default service is asked first, then the listed ones from left to right. The first time
  // stamp costs one request each at failing, rejecting and good. The second goes straight to good,
  // which gives the counts 1, 1 and 2, and spare is not reached.
  EXPECT_EQ(failing.requests(), 1);
  EXPECT_EQ(rejecting.requests(), 1);
  EXPECT_EQ(good.requests(), kStampsPerEnhancement);
  EXPECT_EQ(spare.requests(), 0);
  const VerifyOutcome outcome = verify(testing_support::readFile(out), "", "CADES");
  EXPECT_EQ(outcome.result, SSF_API_OK);
  EXPECT_EQ(outcome.records.size(), 2u);
}

}  // namespace
}  // namespace ssftest
