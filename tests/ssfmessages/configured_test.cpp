// SsfVerify under configurations read when the library loads: these suites
// run in processes started with their environment (see CMakeLists.txt) and
// skip themselves anywhere else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "helpers.h"
#include "velmora.h"

namespace ssftest {
namespace {

using testing_support::subjectOf;
using namespace std::string_literals;

const std::string kData = "Configured data\0with a zero byte."s;

// QX_SSF_USERID=CERT_HASH: the signer ids are certificate hashes, and such
// an id selects the same certificate when fed back into SsfSign.
TEST(HashIds, FedBackIntoSigning) {
  if (gConfig.userIdIsCertHash == 0) GTEST_SKIP() << "needs QX_SSF_USERID=CERT_HASH";
  const VerifyOutcome first = verify(opensslSign("ee512", kData, {"-nodetach"}));
  ASSERT_EQ(first.result, SSF_API_OK);
  ASSERT_EQ(first.records.size(), 1u);
  const std::string id = first.records[0].id;
  EXPECT_EQ(id.size(), 59u);

  RecordList signers;
  signers.add(id, "", pinOf("ee512"));
  const Produced made = sign(signers.get(), kData);
  ASSERT_EQ(made.result, SSF_API_OK);
  const VerifyOutcome second = verify(made.bytes);
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.records[0].id, id);
  EXPECT_EQ(second.records[0].password, first.records[0].password);
}

// QX_SSF_VERIFYCERTACCEPTABLESTATUS=1000040 accepts a chain whose only
// problem is an unknown (offline) revocation status, and nothing more: an
// untrusted chain whose CRL is missing as well stays rejected.
TEST(AcceptedChainBits, OnlyTheAcceptedBitsPass) {
  if (gConfig.verifyCertAcceptableStatus != 0x1000040) {
    GTEST_SKIP() << "needs QX_SSF_VERIFYCERTACCEPTABLESTATUS=1000040";
  }
  struct Case {
    const char* signer;
    SAPRETURN call;
    SAPRETURN record;
  };
  const Case cases[] = {{"unchecked", SSF_API_OK, SSF_API_SIGRCP_OK},
                        {"orphan", SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
                        {"expired", SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    const VerifyOutcome outcome = verify(opensslSign(c.signer, kData, {"-nodetach"}));
    EXPECT_EQ(outcome.result, c.call);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, c.record);
  }
}

// ORTANE_TRACE=8 with a trace file: the banners and messages of the
// operations are there, and no PIN ever is.
TEST(TraceLines, BannersMessagesAndNoPin) {
  const char* traceFile = std::getenv("ORTANE_TRACE_FILE");
  if (traceFile == nullptr || std::getenv("ORTANE_TRACE") == nullptr) GTEST_SKIP() << "needs ORTANE_TRACE";
  RecordList recipients;
  recipients.add(subjectOf("ee256"));
  const Produced enveloped = envelope(recipients.get(), kData);
  ASSERT_EQ(enveloped.result, SSF_API_OK);
  Record recipient(subjectOf("ee256"), "", pinOf("ee256"));
  EXPECT_EQ(develope(enveloped.bytes, recipient.get()).result, SSF_API_OK);
  Record wrongPin(subjectOf("ee256"), "", pinOf("ee256") + "7");
  EXPECT_EQ(develope(enveloped.bytes, wrongPin.get()).result, SSF_API_NORECIPIENT);
  Record cosigner(subjectOf("ee512"), "", pinOf("ee512"));
  const Produced cosigned = addSign(opensslSign("ee256", kData, {"-nodetach"}), cosigner.get());
  EXPECT_EQ(verify(cosigned.bytes).result, SSF_API_OK);

  const std::string trace = testing_support::readFile(traceFile);
  for (const char* expected :
       {"SsfEnvelope", "SsfDevelope", "SsfAddSign", "SsfVerify", "****************#start#****************",
        "++++++++++++++++#success#++++++++++++++++", "!!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!",
        "Encrypted message is created.", " Signature's verified.", "#info#: Signature is added to message."}) {
    EXPECT_NE(trace.find(expected), std::string::npos) << expected;
  }
  for (const char* name : {"ee256", "ee512"}) EXPECT_EQ(trace.find(pinOf(name)), std::string::npos) << name;
}

}  // namespace
}  // namespace ssftest
