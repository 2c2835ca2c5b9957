// SsfEnvelope seen from a host: recipients from the address books, every
// message decrypted by OpenSSL and by SsfDevelope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "ssf_helpers.h"

namespace ssftest {
namespace {

using testing_support::subjectOf;
using namespace std::string_literals;

const std::string kPlain = "Secret payload\0with a zero byte."s;

TEST(Envelope, RecipientsByNameAndHashDecryptEverywhere) {
  RecordList recipients;
  recipients.add(subjectOf("ee256"));
  recipients.add(Pki::get().hashId("ee2001"));
  recipients.add(subjectOf("ee512"));
  const Produced enveloped = envelope(recipients.get(), kPlain);
  ASSERT_EQ(enveloped.result, SSF_API_OK);
  for (const SigRcpSsfInformation* record : recipients.records()) EXPECT_EQ(record->sigRcpResult, SSF_API_SIGRCP_OK);

  const Checked printed = opensslPrint(enveloped.bytes);
  ASSERT_TRUE(printed.ok);
  EXPECT_NE(printed.output.find("1.2.643.2.2.21"), std::string::npos);
  size_t recipientInfos = 0;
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
    RecordList recipients;
    recipients.add(subjectOf(c.recipient));
    const Produced enveloped = envelope(recipients.get(), kPlain, c.pab, c.algorithm, c.format);
    EXPECT_EQ(enveloped.result, c.result);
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
    for (size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ(records[i]->sigRcpResult, c.records[i]) << i;
  }
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The line the trace shows for recipient record `index` resolved to the
// fixture certificate `name`.
std::string recipientLine(int index, const std::string& id, const std::string& name) {
  const Pki& pki = Pki::get();
  std::string serial = opensslOutput({"x509", "-in", pki.pem(name), "-noout", "-serial"});
  serial = serial.substr(serial.find('=') + 1);
  serial = serial.substr(0, serial.find('\n'));
  return "#info#: Recipient # " + std::to_string(index) + " (" + id +
         ") is the certificate of issuer 'C=RU, O=Velmora Test, CN=Test Root CA', serial 0x" + lowerCase(serial) +
         ", SHA-1 hash '" + lowerCase(pki.hashId(name)) + "'\n";
}

// The address book is taken as it stands, so the trace names the
// certificate each recipient record resolved to: in "Dup" the first of two
// with the recipient's name. The case runs with ORTANE_TRACE=8 and a trace
// file (see CMakeLists.txt) and skips itself anywhere else.
TEST(TraceLines, EnvelopeNamesTheCertificateOfEachRecipient) {
  const char* traceFile = std::getenv("ORTANE_TRACE_FILE");
  if (traceFile == nullptr || std::getenv("ORTANE_TRACE") == nullptr) GTEST_SKIP() << "needs ORTANE_TRACE";
  RecordList twoRecipients;
  twoRecipients.add(subjectOf("ee2001")).add(Pki::get().hashId("ee512"));
  ASSERT_EQ(envelope(twoRecipients.get(), kPlain).result, SSF_API_OK);
  RecordList ofTwoOfOneName;
  ofTwoOfOneName.add(subjectOf("ee256"));
  ASSERT_EQ(envelope(ofTwoOfOneName.get(), kPlain, "uDup").result, SSF_API_OK);

  const std::string trace = testing_support::readFile(traceFile);
  for (const std::string& line : {recipientLine(0, subjectOf("ee2001"), "ee2001"),
                                  recipientLine(1, Pki::get().hashId("ee512"), "ee512"),
                                  recipientLine(0, subjectOf("ee256"), "dup")}) {
    EXPECT_TRUE(contains(trace, line)) << line;
  }
}

TEST(Envelope, BadArguments) {
  RecordList recipients;
  recipients.add(subjectOf("ee256"));
  // A null list is answered before the algorithm name is looked at.
  EXPECT_EQ(envelope(nullptr, kPlain, "", "").result, SSF_API_NORECIPIENT);
  EXPECT_EQ(envelope(recipients.get(), "").result, SSF_API_INVALID_INPUT);
}

}  // namespace
}  // namespace ssftest
