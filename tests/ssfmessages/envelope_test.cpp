// SsfEnvelope and SsfDevelope seen from a host, with OpenSSL decrypting what
// we encrypt and encrypting what we decrypt.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "helpers.h"

namespace ssftest {
namespace {

using testing_support::subjectOf;
using namespace std::string_literals;

// The zero byte in the middle shows that lengths, not terminators, decide how much is encrypted
// and returned.
const std::string kPlain = "Secret payload\0with a zero byte."s;

// The SHA-1 hash of a fixture certificate as a hash id, pairs separated.
std::string hashIdOf(const std::string& name) {
  // OpenSSL prints a label, an equals sign and the hash as hex pairs with colons. The part after
  // the equals sign is kept, colons become spaces and the line end is dropped. Twenty hash bytes
  // give 40 digits and 19 spaces, 59 characters, with the letters in upper case as printed.
  const auto result =
      testing_support::openssl({"x509", "-in", Pki::get().pem(name), "-noout", "-fingerprint", "-sha1"});
  std::string id;
  for (char c : result.output.substr(result.output.find('=') + 1)) {
    if (c == ':') {
      id += ' ';
    } else if (c != '\n') {
      id += c;
    }
  }
  return id;
}

// The middle recipient is given by its hash and the outer two by name, so one call has to resolve
// both kinds of id. Each recipient then opens the same message on its own, once through OpenSSL
// and once through SsfDevelope.
TEST(Envelope, RecipientsByNameAndHashDecryptEverywhere) {
  RecordList recipients;
  recipients.add(subjectOf("ee256"));
  recipients.add(hashIdOf("ee2001"));
  recipients.add(subjectOf("ee512"));
  const Produced enveloped = envelope(recipients.get(), kPlain);
  ASSERT_EQ(enveloped.result, SSF_API_OK);
  for (const SigRcpSsfInformation* record : recipients.records()) EXPECT_EQ(record->sigRcpResult, SSF_API_SIGRCP_OK);

  const Checked printed = opensslPrint(enveloped.bytes);
  ASSERT_TRUE(printed.ok);
  EXPECT_NE(printed.output.find("1.2.643.2.2.21"), std::string::npos);
  size_t recipientInfos = 0;
  // OpenSSL's printout shows this label once per key transport recipient, so counting it counts
  // the recipients in the message. The search resumes one character after the last hit, as it
  // would otherwise find the same one forever.
  for (size_t at = printed.output.find("d.ktri:"); at != std::string::npos; at = printed.output.find("d.ktri:", at + 1)) {
    ++recipientInfos;
  }
  EXPECT_EQ(recipientInfos, 3u);

  for (const char* name : {"ee256", "ee2001", "ee512"}) {
    SCOPED_TRACE(name);
    const Checked decrypted = opensslDecrypt(enveloped.bytes, name);
    EXPECT_TRUE(decrypted.ok);
    EXPECT_EQ(decrypted.output, kPlain);
    Record recipient(subjectOf(name), "", pinOf(name));
    const Produced developed = develope(enveloped.bytes, recipient.get());
    EXPECT_EQ(developed.result, SSF_API_OK);
    EXPECT_EQ(developed.bytes, kPlain);
    EXPECT_EQ(recipient.result(), SSF_API_SIGRCP_OK);
  }
}

// A name id is matched by the attributes a certificate has: a common name
// that only begins with the wanted one, followed by an escaped quote, does
// not pass for it although its name text reads "CN=Target" up to the quote.
TEST(Envelope, NameIdMatchesTheAttributeNotItsText) {
  // The third argument of envelope names the address book to search. Which certificate was picked
  // cannot be read from the result code, so the two decryptions below settle it: the target's key
  // must open the message and the lookalike's must not.
  RecordList recipients;
  recipients.add("CN=Target");
  const Produced enveloped = envelope(recipients.get(), kPlain, "Lookalike");
  ASSERT_EQ(enveloped.result, SSF_API_OK);
  EXPECT_TRUE(opensslDecrypt(enveloped.bytes, "target").ok);
  EXPECT_FALSE(opensslDecrypt(enveloped.bytes, "lookalike").ok);
}

TEST(Envelope, NamesAndStores) {
  struct Case {
    const char* name;
    std::string format;
    std::string algorithm;
    std::string pab;
    std::string recipient;
    SAPRETURN result;
  };
  // The algorithm must match a known name in full: "G" and "GOST-28147-89" pass, but "GOST28147X"
  // does not pass for its beginning. The address book rows separate two failures: an existing
  // store without the certificate ends in SSF_API_NORECIPIENT, a store that does not exist in
  // SSF_API_NOADDRESSBOOK. The machine store holds ee512 but not ee256, which shows that it is
  // searched instead of the user's store.
  const Case cases[] = {
      {"short algorithm name", "PKCS7", "G", "", "ee256", SSF_API_OK},
      {"second algorithm name", "PKCS7", "GOST-28147-89", "", "ee256", SSF_API_OK},
      {"longer algorithm name", "PKCS7", "GOST28147X", "", "ee256", SSF_API_UNKNOWN_ENCRALG},
      {"empty algorithm name", "PKCS7", "", "", "ee256", SSF_API_UNKNOWN_ENCRALG},
      {"raw format", "RAW_GOST", "GOST28147", "", "ee256", SSF_API_UNKNOWN_FORMAT},
      {"CAdES format", "PKCS7_CADES", "GOST28147", "", "ee256", SSF_API_OK},
      {"named user address book", "PKCS7", "GOST28147", "uAddressbook", "ee256", SSF_API_OK},
      {"machine address book", "PKCS7", "GOST28147", "mAddressbook", "ee512", SSF_API_OK},
      {"not in the machine address book", "PKCS7", "GOST28147", "mAddressbook", "ee256", SSF_API_NORECIPIENT},
      {"missing address book", "PKCS7", "GOST28147", "uNoSuchStore", "ee256", SSF_API_NOADDRESSBOOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list per case, because SsfEnvelope writes its results into the records.
    RecordList recipients;
    recipients.add(subjectOf(c.recipient));
    const Produced enveloped = envelope(recipients.get(), kPlain, c.pab, c.algorithm, c.format);
    EXPECT_EQ(enveloped.result, c.result);
    // Output has to be present exactly when the call succeeds, so a failure that still hands out
    // bytes is caught as well.
    EXPECT_EQ(enveloped.bytes.empty(), c.result != SSF_API_OK);
  }
}

TEST(Envelope, RecipientRecordResults) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;  // "" stands for a node without record
    SAPRETURN result;
    std::vector<SAPRETURN> records;
  };
  // One unusable recipient fails the whole call, but the records still tell which one it was: in
  // the first row ee256 keeps 0 and the missing one gets 26. The id "0a 1" has three hex digits,
  // which do not form whole bytes, and "," leaves no name part after splitting.
  const Case cases[] = {
      {"second not in the store", {subjectOf("ee256"), subjectOf("revoked")}, SSF_API_NORECIPIENT, {0, 26}},
      {"blank id", {"   "}, SSF_API_NORECIPIENT, {22}},
      {"odd hash digits", {"0a 1"}, SSF_API_NORECIPIENT, {22}},
      {"name without parts", {","}, SSF_API_NORECIPIENT, {22}},
      {"node without record", {subjectOf("ee256"), ""}, SSF_API_ERROR, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordList recipients;
    for (const std::string& id : c.ids) {
      // The blank id of the second row is three spaces and not an empty string, so it does get a
      // record. An empty string here adds a list node that has none.
      if (id.empty()) {
        recipients.addEmptyNode();
      } else {
        recipients.add(id);
      }
    }
    const Produced enveloped = envelope(recipients.get(), kPlain);
    EXPECT_EQ(enveloped.result, c.result);
    EXPECT_TRUE(enveloped.bytes.empty());
    const auto records = recipients.records();
    // The loop runs over the expected results and not over the ids. The last case has two nodes
    // but one expected value, so the node without record is not dereferenced.
    for (size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ(records[i]->sigRcpResult, c.records[i]) << i;
  }
}

TEST(Envelope, BadArguments) {
  RecordList recipients;
  recipients.add(subjectOf("ee256"));
  // A null list is answered before the algorithm name is looked at.
  EXPECT_EQ(envelope(nullptr, kPlain, "", "").result, SSF_API_NORECIPIENT);
  // The recipient is valid here, so the refusal is due to the empty data alone.
  EXPECT_EQ(envelope(recipients.get(), "").result, SSF_API_INVALID_INPUT);
}

TEST(Develope, OpensslMessagesForEveryKeyType) {
  // One message for three recipients: each pass below must pick the entry that belongs to its own
  // key and pass over the other two.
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
  // The reader is ee256 throughout. This message names ee2001 alone, so the certificate and PIN of
  // ee256 are in order and the failure comes from the message having no entry for it.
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
  // The call result and the record result are checked separately because they can disagree:
  // garbage fails the call with SSF_API_INVALID_INPUT while its record ends as SSF_API_SIGRCP_OK.
  // The row with two errors fixes the order of the checks: the missing store is reported before
  // the empty id.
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
    // The result is written into the record, so each case starts with a new one and cannot pass on
    // a value left by the case before.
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
  // These calls differ from a working one in a single argument each: no record, no message, and a
  // format that cannot carry an envelope.
  EXPECT_EQ(develope(forUs, nullptr).result, SSF_API_NORECIPIENT);
  EXPECT_EQ(develope("", recipient.get()).result, SSF_API_INVALID_INPUT);
  EXPECT_EQ(develope(forUs, recipient.get(), "RAW_GOST").result, SSF_API_UNKNOWN_FORMAT);
}

// A password of '!' leaves the PIN to the key provider, which asks the
// platform's PIN-entry program.
TEST(Develope, PinFromTheProvidersPrompt) {
  // The script stands in for the PIN-entry program and prints the fixture's PIN file on its
  // standard output.
  const std::string script = scratchFile("pin-entry.sh");
  testing_support::writeFile(script, "#!/bin/sh\ncat '" + Pki::get().file("pins/ee256") + "'\n");
  // The file has to be executable before it can be started as a program.
  chmod(script.c_str(), 0700);
  setenv("MAVIK_PIN_ENTRY", script.c_str(), 1);
  const std::string forUs = opensslEncrypt({"ee256"}, kPlain);
  Record recipient(subjectOf("ee256"), "", "!");
  const Produced developed = develope(forUs, recipient.get());
  // Removed right after the call and before the checks, so that later tests in this process do not
  // get their PIN from the script.
  unsetenv("MAVIK_PIN_ENTRY");
  EXPECT_EQ(developed.result, SSF_API_OK);
  EXPECT_EQ(developed.bytes, kPlain);
}

// Two certificates with the same name, the first not a recipient of the
// message: the second is tried before the record fails.
TEST(Develope, NextCandidateWithTheSameName) {
  const Pki& pki = Pki::get();
  const std::string twinKey = scratchFile("twin.key");
  const std::string twinPem = scratchFile("twin.pem");
  ASSERT_EQ(testing_support::openssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out",
                                      twinKey})
                .exitCode,
            0);
  // The subject repeats the name of ee256 exactly while the key is a different one, so a search by
  // name finds two certificates and the name cannot decide between them.
  ASSERT_EQ(testing_support::openssl({"req", "-new", "-x509", "-key", twinKey, "-subj",
                                      "/C=RU/O=Velmora Test/CN=Signer 2012-256", "-days", "30", "-out", twinPem})
                .exitCode,
            0);
  // Both containers open with the same PIN, so only the recipient test
  // tells them apart.
  const std::string adm = MAVIKADM;
  // A shell is needed for the input redirection that feeds the PIN. The paths are passed as $0, $1
  // and $2 rather than pasted into the command, so special characters in them need no quoting.
  ASSERT_EQ(testing_support::runChild("/bin/sh",
                                      {"-c", "\"$0\" new-container user/twin --key \"$1\" < \"$2\"", adm, twinKey,
                                       pki.file("pins/ee256")},
                                      {{"MAVIK_ROOT", pki.file("root")}})
                .exitCode,
            0);
  // The twin goes in first so that it is met first. With the order reversed the right certificate
  // would be found at once and the test would no longer reach the second candidate.
  ASSERT_EQ(pki.admin({"add-cert", "user/Twins", twinPem, "--container", "twin"}), 0);
  ASSERT_EQ(pki.admin({"add-cert", "user/Twins", pki.pem("ee256"), "--container", "ee256"}), 0);

  const std::string forUs = opensslEncrypt({"ee256"}, kPlain);
  Record recipient(subjectOf("ee256"), "uTwins", pinOf("ee256"));
  const Produced developed = develope(forUs, recipient.get());
  EXPECT_EQ(developed.result, SSF_API_OK);
  EXPECT_EQ(developed.bytes, kPlain);
  // The failed attempt with the first candidate must leave no error behind in the record.
  EXPECT_EQ(recipient.result(), SSF_API_SIGRCP_OK);
}

}  // namespace
}  // namespace ssftest
