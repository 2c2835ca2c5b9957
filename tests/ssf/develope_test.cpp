// SsfDevelope seen from a host: what SsfEnvelope and OpenSSL encrypt is
// decrypted with the recipient's key and PIN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ssf_helpers.h"

namespace ssftest {
namespace {

using testing_support::subjectOf;
using namespace std::string_literals;

// Builds messages with openssl and hands them to develope together with a Record that carries the
// recipient's name, store and password. Most checks look at three things: the result of the call,
// the bytes it returned and the result left in the record. The calls run in this process, so
// environment changes act on it directly and have to be undone. The plain text needs the s suffix:
// without it the string would end at the zero byte, with 14 of its 32 bytes.
const std::string kPlain = "Secret payload\0with a zero byte."s;

TEST(Develope, OpensslMessagesForEveryKeyType) {
  // One message goes to all three recipients, so each key has to find its own entry among the
  // others in the same bytes.
  const std::string enveloped = opensslEncrypt({"ee2001", "ee256", "ee512"}, kPlain);
  ASSERT_FALSE(enveloped.empty());
  for (const char* name : {"ee2001", "ee256", "ee512"}) {
    SCOPED_TRACE(name);
    Record recipient(subjectOf(name), "uMy", pinOf(name));
    const Produced developed = develope(enveloped, recipient.get());
    EXPECT_EQ(developed.result, SSF_API_OK);
    EXPECT_EQ(developed.bytes, kPlain);
    EXPECT_EQ(recipient.result(), SSF_API_SIGRCP_OK);
  }
}

TEST(Develope, RecordAndMessageErrors) {
  const std::string forOthers = opensslEncrypt({"ee2001"}, kPlain);
  const std::string forUs = opensslEncrypt({"ee256"}, kPlain);
  const std::string signedMessage = opensslSign("ee256", kPlain, {"-nodetach"});
  struct Case {
    const char* name;
    std::string message;
    std::string id;
    std::string profile;
    std::string password;
    SAPRETURN result;
    SAPRETURN record;
  };
  const std::string pin = pinOf("ee256");
  const std::string subject = subjectOf("ee256");
  // The last but one pair of rows shows the order of the checks. An empty name alone gives
  // UNKNOWN_PROFILE, but with a missing store as well it gives INVALID_PROFILE, so the store
  // decides first. Garbage leaves the record at OK, while a signed message leaves it UNDEFINED,
  // although both calls fail.
  const Case cases[] = {
      {"wrong PIN", forUs, subject, "", pin + "x", SSF_API_NORECIPIENT, SSF_API_SIGRCP_INVALID_PASSWORD},
      {"not a recipient", forOthers, subject, "", pin, SSF_API_NORECIPIENT, SSF_API_SIGRCP_NOT_OK},
      {"signed message", signedMessage, subject, "", pin, SSF_API_UNKNOWN_FORMAT, SSF_API_SIGRCP_UNDEFINED},
      {"garbage", "no message at all", subject, "", pin, SSF_API_INVALID_INPUT, SSF_API_SIGRCP_OK},
      {"empty id", forUs, "", "", pin, SSF_API_NORECIPIENT, SSF_API_SIGRCP_UNKNOWN_PROFILE},
      {"missing store", forUs, subject, "uNoSuchStore", pin, SSF_API_NORECIPIENT, SSF_API_SIGRCP_INVALID_PROFILE},
      {"missing store and empty id", forUs, "", "uNoSuchStore", pin, SSF_API_NORECIPIENT,
       SSF_API_SIGRCP_INVALID_PROFILE},
      {"unknown name", forUs, "CN=Nobody", "", pin, SSF_API_NORECIPIENT, SSF_API_SIGRCP_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case keeps a result left by the case before from satisfying the check.
    Record recipient(c.id, c.profile, c.password);
    const Produced developed = develope(c.message, recipient.get());
    EXPECT_EQ(developed.result, c.result);
    EXPECT_TRUE(developed.bytes.empty());
    EXPECT_EQ(recipient.result(), c.record);
  }
}

TEST(Develope, ArgumentErrors) {
  const std::string forUs = opensslEncrypt({"ee256"}, kPlain);
  Record recipient(subjectOf("ee256"), "", pinOf("ee256"));
  // A null record must be answered with an error code. The two calls after it use a valid record,
  // so their errors come from the empty message and from the format name.
  EXPECT_EQ(develope(forUs, nullptr).result, SSF_API_NORECIPIENT);
  EXPECT_EQ(develope("", recipient.get()).result, SSF_API_INVALID_INPUT);
  EXPECT_EQ(develope(forUs, recipient.get(), "RAW_GOST").result, SSF_API_UNKNOWN_FORMAT);
}

// A password of '!' leaves the PIN to the key provider, which asks the
// platform's PIN-entry program.
TEST(Develope, PinFromTheProvidersPrompt) {
  const std::string script = pinEntryProgram("ee256");
  // Has to be set before the call, since the prompt is started from within this process.
  setenv("MAVIK_PIN_ENTRY", script.c_str(), 1);
  const std::string forUs = opensslEncrypt({"ee256"}, kPlain);
  Record recipient(subjectOf("ee256"), "", "!");
  const Produced developed = develope(forUs, recipient.get());
  // Removed right after the call and ahead of the checks, so that later tests in this process do
  // not find the prompt program.
  unsetenv("MAVIK_PIN_ENTRY");
  EXPECT_EQ(developed.result, SSF_API_OK);
  EXPECT_EQ(developed.bytes, kPlain);
}

// Two certificates with the same name, the first not a recipient of the
// message: the second is tried before the record fails.
TEST(Develope, NextCandidateWithTheSameName) {
  const Pki& pki = Pki::get();
  // The twin's container and store go into a root of this case's own.
  StoreRootCopy root;
  // Comes before any container or store is made, so that the twin stays out of the root the other
  // tests use.
  root.use();
  const std::string twinKey = scratchFile("twin.key");
  const std::string twinPem = scratchFile("twin.pem");
  ASSERT_EQ(testing_support::openssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out",
                                      twinKey})
                .exitCode,
            0);
  // The subject repeats that of ee256 while the key is new, so a search by name finds two
  // certificates but only one can open the message.
  ASSERT_EQ(testing_support::openssl({"req", "-new", "-x509", "-key", twinKey, "-subj",
                                      "/C=RU/O=Velmora Test/CN=Signer 2012-256", "-days", "30", "-out", twinPem})
                .exitCode,
            0);
  // Both containers open with the same PIN, so only the recipient test
  // tells them apart.
  const std::string adm = MAVIKADM;
  // The shell is needed only to feed the PIN file to standard input. The values after the script
  // become $0, $1 and $2, that is the tool, the key and the PIN file, so no path has to be quoted
  // into the script.
  ASSERT_EQ(testing_support::runChild("/bin/sh",
                                      {"-c", "\"$0\" new-container user/twin --key \"$1\" < \"$2\"", adm, twinKey,
                                       pki.file("pins/ee256")},
                                      {{"MAVIK_ROOT", root.path()}})
                .exitCode,
            0);
  // The twin goes in ahead of the real certificate. In the other order the first candidate would
  // already succeed and the test would show nothing.
  ASSERT_EQ(root.admin({"add-cert", "user/Twins", twinPem, "--container", "twin"}), 0);
  ASSERT_EQ(root.admin({"add-cert", "user/Twins", pki.pem("ee256"), "--container", "ee256"}), 0);

  const std::string forUs = opensslEncrypt({"ee256"}, kPlain);
  // The leading u of the profile selects the user's stores, so uTwins is the store filled above as
  // user/Twins.
  Record recipient(subjectOf("ee256"), "uTwins", pinOf("ee256"));
  const Produced developed = develope(forUs, recipient.get());
  EXPECT_EQ(developed.result, SSF_API_OK);
  EXPECT_EQ(developed.bytes, kPlain);
  EXPECT_EQ(recipient.result(), SSF_API_SIGRCP_OK);
}

}  // namespace
}  // namespace ssftest
