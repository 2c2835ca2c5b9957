// SsfVerify seen from a host: messages that OpenSSL and SsfSign make, the
// result records per signer (their ids, time texts and certificates), bad
// input, CAdES messages with loopback time stamps, and the configurations
// read at load time (in processes started with them, see CMakeLists.txt;
// those suites skip themselves anywhere else).
#include <gtest/gtest.h>

#include <mavik/wincrypt.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ssf_helpers.h"
#include "velmora.h"
#include "verifyresult.h"

namespace ssftest {
namespace {

using testing_support::openssl;
using testing_support::readFile;
using testing_support::subjectOf;
using namespace std::string_literals;

// The s suffix builds the string from the literal's full length, so the zero byte and the text
// after it are part of the data. Made from a plain char pointer it would end after "byte", and
// nothing here would show that content survives a zero byte.
const std::string kData = "Data to be signed, with a zero byte\0 inside."s;

// Converts the signer's PEM file with the openssl command, so the result can be compared byte for
// byte with a record's password field, in which these tests expect the signer's certificate in DER
// form.
std::string certificateDer(const std::string& name) {
  const auto result = testing_support::openssl({"x509", "-in", Pki::get().pem(name), "-outform", "DER"});
  return result.output;
}

// Flips the lowest bit of the first byte of the first match, so "Data to be" becomes "Eata to be".
// The length stays the same, which keeps the DER structure readable and leaves only the signed
// bytes wrong. If the part does not occur, the message comes back unchanged.
std::string withByteFlipped(std::string message, const std::string& part) {
  const size_t at = message.find(part);
  if (at != std::string::npos) message[at] = static_cast<char>(message[at] ^ 0x01);
  return message;
}

// Signs the same data once per key type with OpenSSL and checks the whole record: result, name,
// time text and certificate. An ASSERT that fails leaves the whole test, so the key types after it
// are not tried.
TEST(Verify, SignedByOpensslPerKeyType) {
  struct Case {
    const char* signer;
    const char* commonName;
  };
  const Case cases[] = {{"ee2001", "Signer 2001"}, {"ee256", "Signer 2012-256"}, {"ee512", "Signer 2012-512"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    const VerifyOutcome outcome = verify(opensslSign(c.signer, kData, {"-nodetach"}));
    EXPECT_EQ(outcome.result, SSF_API_OK);
    EXPECT_EQ(outcome.content, kData);
    ASSERT_EQ(outcome.records.size(), 1u);
    const SignerRecord& record = outcome.records[0];
    EXPECT_EQ(record.result, SSF_API_SIGRCP_OK);
    // Issued under a GOST R 34.10-2012 signature: the name reads most
    // specific part first.
    EXPECT_EQ(record.id, std::string("CN=") + c.commonName + ", O=Velmora Test, C=RU");
    // The text has a fixed length: 13 characters for "SigningTime= ", 19 for the local date and
    // time, 11 for " (UTCTime: ", 13 for a value such as 240305070809Z and 1 for the closing
    // bracket, 57 in all. The time itself is that of the signing, so only length and prefix can be
    // checked.
    EXPECT_EQ(record.profile.size(), 57u);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(record.profile.rfind("SigningTime= ", 0), 0u);
    EXPECT_EQ(record.password, certificateDer(c.signer));
  }
}

// Shows how the host's input and the message's own content work together. For an attached message
// the input is optional but must equal the content if given; for a detached one it is required and
// becomes the returned content.
TEST(Verify, ContentAndDetachedData) {
  const std::string attached = opensslSign("ee256", kData, {"-nodetach"});
  const std::string detached = opensslSign("ee256", kData, {});
  // Same length as kData with only the first letter changed, "D" to "d", so a comparison of
  // lengths alone could not tell the two apart.
  const std::string oneByteOff = std::string(kData).replace(0, 1, "d");
  struct Case {
    const char* name;
    const std::string& message;
    std::string input;
    SAPRETURN result;
    std::string content;
    size_t records;
  };
  // A mismatch is reported in two ways. Input that differs from attached content gives
  // SSF_API_INVALID_INPUT, yet the message's own content and its record are still returned. Wrong
  // data for a detached message is not bad input but a signature that does not fit, so
  // SSF_API_NOSIGNER comes with the wrong data as content. Without data a detached message yields
  // no record at all.
  const Case cases[] = {
      {"attached, no input", attached, "", SSF_API_OK, kData, 1},
      {"attached, same input", attached, kData, SSF_API_OK, kData, 1},
      {"attached, one byte differs", attached, oneByteOff, SSF_API_INVALID_INPUT, kData, 1},
      {"attached, one byte longer", attached, kData + "!", SSF_API_INVALID_INPUT, kData, 1},
      {"detached with data", detached, kData, SSF_API_OK, kData, 1},
      {"detached without data", detached, "", SSF_API_INVALID_INPUT, "", 0},
      {"detached, other data", detached, oneByteOff, SSF_API_NOSIGNER, oneByteOff, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VerifyOutcome outcome = verify(c.message, c.input);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.content, c.content);
    EXPECT_EQ(outcome.records.size(), c.records);
  }
}

// Compares two levels of result: that of the call and that of the single record. Here the call
// gives SSF_API_OK only where the record is OK, while the record tells a broken signature, a
// missing certificate and a rejected certificate apart.
TEST(Verify, SignerResults) {
  const std::string good = opensslSign("ee256", kData, {"-nodetach"});
  struct Case {
    const char* name;
    std::string message;
    std::string pab;
    SAPRETURN callResult;
    SAPRETURN recordResult;
    bool defaultId;
  };
  // The signer matters as much as the options. With "-nocerts" the message carries no signer
  // certificate, so ee256 has to be found in an address book, whether the default one or one named
  // by the pab column, while revoked is in neither. With its certificate carried, revoked gets as
  // far as the check of the certificate and ends as SSF_API_SIGRCP_UNKNOWN instead.
  const Case cases[] = {
      {"tampered content", withByteFlipped(good, "Data to be"), "", SSF_API_NOSIGNER, SSF_API_SIGRCP_NOT_OK, false},
      {"no signing attributes", opensslSign("ee2001", kData, {"-nodetach", "-noattr"}), "", SSF_API_OK,
       SSF_API_SIGRCP_OK, false},
      {"certificate only in the address book", opensslSign("ee256", kData, {"-nodetach", "-nocerts"}), "",
       SSF_API_OK, SSF_API_SIGRCP_OK, false},
      {"certificate in a named address book", opensslSign("ee256", kData, {"-nodetach", "-nocerts"}),
       "uAddressbook", SSF_API_OK, SSF_API_SIGRCP_OK, false},
      {"certificate nowhere", opensslSign("revoked", kData, {"-nodetach", "-nocerts"}), "", SSF_API_NOSIGNER,
       SSF_API_SIGRCP_NOCERTIFICATE, true},
      {"expired signer", opensslSign("expired", kData, {"-nodetach"}), "", SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN,
       false},
      {"revoked signer", opensslSign("revoked", kData, {"-nodetach"}), "", SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN,
       false},
      {"untrusted signer", opensslSign("orphan", kData, {"-nodetach"}), "", SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty message would make verify fail for another reason than the one the case names, so a
    // failed signing step stops the test here.
    ASSERT_FALSE(c.message.empty());
    const VerifyOutcome outcome = verify(c.message, "", "PKCS7", c.pab);
    EXPECT_EQ(outcome.result, c.callResult);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, c.recordResult);
    // Compares two booleans, so it checks both directions: the fixed default id must appear where
    // no certificate was found, and must not appear where one was, even if that certificate was
    // rejected.
    EXPECT_EQ(outcome.records[0].id == "issuer-name/Noserialnumber:CN=CA, OU=SSF-TEST, O=VIV-OV, C=DE/No-2",
              c.defaultId);
  }
}

// A signer named by its subject key identifier (CMS version 3), its
// certificate carried or only in the address book, the content attached or
// detached: every format finds the certificate and reports it by its name.
TEST(Verify, SignerNamedBySubjectKeyIdentifier) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
  };
  const Case cases[] = {{"carried, attached", {"-nodetach", "-keyid"}, ""},
                        {"carried, detached", {"-keyid"}, kData},
                        {"in the address book, attached", {"-nodetach", "-keyid", "-nocerts"}, ""},
                        {"in the address book, detached", {"-keyid", "-nocerts"}, kData}};
  for (const Case& c : cases) {
    // The message is made once per case and then read under four formats, so a difference between
    // formats cannot come from a different signing time or signature.
    const std::string message = opensslSign("ee256", kData, c.options);
    ASSERT_FALSE(message.empty());
    for (const char* format : {"PKCS7", "PKCS7_ANY", "CADES", "PKCS7_CADES"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + format);
      const VerifyOutcome outcome = verify(message, c.input, format);
      EXPECT_EQ(outcome.result, SSF_API_OK);
      EXPECT_EQ(outcome.content, kData);
      ASSERT_EQ(outcome.records.size(), 1u);
      EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_OK);
      EXPECT_EQ(outcome.records[0].id, "CN=Signer 2012-256, O=Velmora Test, C=RU");
      EXPECT_EQ(outcome.records[0].password, certificateDer("ee256"));
    }
  }
}

// One message whose signers' certificates lie each somewhere else: carried
// by the message, only in another signer's CAdES certificate values, only
// in the address book, nowhere. Each record reports what its source held.
TEST(Verify, SignerCertificatesFromEverySource) {
  const Pki& pki = Pki::get();
  // "-nocerts" leaves out the signers' own certificates, but those of "-certfile" are still added,
  // so ee2001's is the only one the message carries. The loop below adds three more signers, which
  // makes four with ee2001.
  std::vector<std::string> options{"-nodetach", "-nocerts", "-certfile", pki.pem("ee2001")};
  for (const char* other : {"nopin", "ee512", "revoked"})
    options.insert(options.end(), {"-signer", pki.pem(other), "-inkey", pki.key(other)});
  const std::string plain = opensslSign("ee2001", kData, options);
  ASSERT_FALSE(plain.empty());
  // Puts nopin's certificate into the certificate values of ee2001's signer entry, found by its
  // index. That leaves ee512 to the address book and revoked without any source.
  const std::string message =
      withCertificateValues(plain, signerIndexOf(plain, certificateDer("ee2001")), {certificateDer("nopin")});
  const VerifyOutcome outcome = verify(message);
  // One signer without a certificate is enough for this result, although the three others are OK.
  EXPECT_EQ(outcome.result, SSF_API_NOSIGNER);
  // Signer entries form a set in CMS, and their encoded order need not be the order in which the
  // signers were given. A multiset of certificate and result pairs therefore compares the records
  // without regard to order, and still counts duplicates.
  std::multiset<std::pair<std::string, SAPRETURN>> reported;
  for (const SignerRecord& record : outcome.records) reported.emplace(record.password, record.result);
  const std::multiset<std::pair<std::string, SAPRETURN>> expected = {
      {certificateDer("ee2001"), SSF_API_SIGRCP_OK},
      {certificateDer("nopin"), SSF_API_SIGRCP_OK},
      {certificateDer("ee512"), SSF_API_SIGRCP_OK},
      {"", SSF_API_SIGRCP_NOCERTIFICATE}};
  // Compares inside EXPECT_TRUE, so a failure prints no DER bytes.
  EXPECT_TRUE(reported == expected);
}

// "-noattr" leaves out the signed attributes and the signing time with them. The profile must then
// be empty rather than hold a label without a time.
TEST(Verify, ProfileIsEmptyWithoutSigningTime) {
  const VerifyOutcome outcome = verify(opensslSign("ee2001", kData, {"-nodetach", "-noattr"}));
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_TRUE(outcome.records[0].profile.empty());
}

// Takes a message from SsfSign straight to SsfVerify. Unlike the multiset tests this one relies on
// order: the records are expected in the order in which the signers were added.
TEST(Verify, SsfSignOutputAndTwoSigners) {
  RecordList signers;
  signers.add(testing_support::subjectOf("ee2001"), "", pinOf("ee2001"));
  signers.add(testing_support::subjectOf("ee512"), "", pinOf("ee512"));
  const Produced signedMessage = sign(signers.get(), kData);
  ASSERT_EQ(signedMessage.result, SSF_API_OK);
  const VerifyOutcome outcome = verify(signedMessage.bytes);
  EXPECT_EQ(outcome.result, SSF_API_OK);
  EXPECT_EQ(outcome.content, kData);
  ASSERT_EQ(outcome.records.size(), 2u);
  EXPECT_EQ(outcome.records[0].id, "CN=Signer 2001, O=Velmora Test, C=RU");
  EXPECT_EQ(outcome.records[1].id, "CN=Signer 2012-512, O=Velmora Test, C=RU");
  for (const SignerRecord& record : outcome.records) EXPECT_EQ(record.result, SSF_API_SIGRCP_OK);
}

// The host's list may hold records already: the call's records follow
// them, one per signer.
TEST(Verify, RecordsFollowThoseTheListHolds) {
  // Calls SsfVerify directly, because the verify helper has no parameter for a list that already
  // holds a record.
  const Pki& pki = Pki::get();
  const std::string message = opensslSign(
      "ee2001", kData, {"-nodetach", "-signer", pki.pem("ee512"), "-inkey", pki.key("ee512")});
  ASSERT_FALSE(message.empty());
  const std::string format = "PKCS7";
  RecordList results;
  results.add("CN=Already There");
  testing_support::Output content;
  using testing_support::bytes;
  using testing_support::length;
  EXPECT_EQ(SsfVerify(bytes(format), length(format), 0, bytes(message), length(message), nullptr, 0, nullptr, 0, 0,
                      0, results.address(), &content.data, &content.length),
            SSF_API_OK);
  const std::vector<const SigRcpSsfInformation*> records = results.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(testing_support::bytesOf(records[0]->strSigRcpId, records[0]->strSigRcpIdL), "CN=Already There");
  // The older record still shows -1 and not a verdict: the call must neither judge it nor take it
  // for one of its own signers.
  EXPECT_EQ(records[0]->sigRcpResult, -1);
  std::multiset<std::string> ids;
  // Starts at 1 to pass over the older record. The ids are collected in a multiset, since this
  // message comes from OpenSSL and the order of its signers is not what is tested.
  for (size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i]->sigRcpResult, SSF_API_SIGRCP_OK);
    ids.insert(testing_support::bytesOf(records[i]->strSigRcpId, records[i]->strSigRcpIdL));
  }
  EXPECT_TRUE(ids == std::multiset<std::string>({"CN=Signer 2001, O=Velmora Test, C=RU",
                                                 "CN=Signer 2012-512, O=Velmora Test, C=RU"}));
}

// Input that must give no records, whether it is refused before decoding, while decoding or for
// lack of signers.
TEST(Verify, BadInput) {
  const std::string good = opensslSign("ee256", kData, {"-nodetach"});
  const std::string enveloped = opensslEncrypt({"ee256"}, kData);
  // A signed-data structure that holds a certificate but no signer entry, built with "-nocrl" so
  // that it needs no CRL either. It can be decoded, so it reaches the point where signers are
  // counted.
  const std::string noSigners =
      testing_support::openssl({"crl2pkcs7", "-nocrl", "-certfile", Pki::get().pem("ee256"), "-outform", "DER"}).output;
  // The lengths stand apart from the strings so that a case can pass one that does not match, such
  // as 0 or -5 with a good message. Rows that mean the real length have to give it: "this is no
  // message" has 18 characters.
  struct Case {
    const char* name;
    std::string message;
    SsfOctetlen messageLength;
    std::string input;
    SsfOctetlen inputLength;
    SAPRETURN result;
  };
  const Case cases[] = {
      {"garbage", "this is no message", 18, "", 0, SSF_API_DECODE_FAILED},
      {"truncated", good.substr(0, good.size() / 2), static_cast<SsfOctetlen>(good.size() / 2), "", 0,
       SSF_API_DECODE_FAILED},
      {"zero length", good, 0, "", 0, SSF_API_INVALID_INPUT},
      {"negative length", good, -5, "", 0, SSF_API_INVALID_INPUT},
      {"negative input length", good, static_cast<SsfOctetlen>(good.size()), kData, -1, SSF_API_INVALID_INPUT},
      // An enveloped message shows no content, so it is taken for a detached
      // signature: without data it is refused as such, with data its signer
      // count cannot be read.
      {"enveloped message", enveloped, static_cast<SsfOctetlen>(enveloped.size()), "", 0, SSF_API_INVALID_INPUT},
      {"enveloped message with data", enveloped, static_cast<SsfOctetlen>(enveloped.size()), kData,
       static_cast<SsfOctetlen>(kData.size()), SSF_API_UNKNOWN_FORMAT},
      {"signed message without signers", noSigners, static_cast<SsfOctetlen>(noSigners.size()), kData,
       static_cast<SsfOctetlen>(kData.size()), SSF_API_NOSIGNER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VerifyOutcome outcome = verifyWithLengths(c.message, c.messageLength, c.input, c.inputLength);
    EXPECT_EQ(outcome.result, c.result);
    // Holds for the message without signers too: SSF_API_NOSIGNER there comes with an empty list,
    // while in the tests above it comes with a record that says why.
    EXPECT_TRUE(outcome.records.empty());
  }
}

// Format names are matched exactly: "pkcs7" in lower case is as unknown as an empty name, and an
// empty name does not stand for a default. The message is good, so the format alone decides the
// result.
TEST(Verify, FormatNames) {
  const std::string good = opensslSign("ee256", kData, {"-nodetach"});
  struct Case {
    const char* format;
    SAPRETURN result;
  };
  const Case cases[] = {{"PKCS7", SSF_API_OK},         {"PKCS7_ANY", SSF_API_OK},
                        {"RAW_GOST", SSF_API_UNKNOWN_FORMAT}, {"pkcs7", SSF_API_UNKNOWN_FORMAT},
                        {"", SSF_API_UNKNOWN_FORMAT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(verify(good, "", c.format).result, c.result);
  }
}

// ---- Result records ---------------------------------------------------------

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A FILETIME of a UTC calendar time.
FILETIME fileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  // Zero-initialised because the milliseconds and the day of the week are not set below.
  SYSTEMTIME calendar{};
  calendar.wYear = static_cast<WORD>(year);
  calendar.wMonth = static_cast<WORD>(month);
  calendar.wDay = static_cast<WORD>(day);
  calendar.wHour = static_cast<WORD>(hour);
  calendar.wMinute = static_cast<WORD>(minute);
  calendar.wSecond = static_cast<WORD>(second);
  FILETIME time{};
  SystemTimeToFileTime(&calendar, &time);
  return time;
}

// Runs the case in a fixed zone three hours east of UTC, without daylight
// saving, and puts the process's zone back afterwards.
class FixedZone {
 public:
  // The old value is copied before setenv runs, as the pointer from getenv may no longer be valid
  // after it. In POSIX notation the offset counts westwards, so "<+03>-3" is a zone named +03 that
  // is three hours ahead of UTC. tzset makes the C library take up the change.
  FixedZone() {
    const char* zone = std::getenv("TZ");
    if (zone != nullptr) saved_ = zone;
    hadZone_ = zone != nullptr;
    setenv("TZ", "<+03>-3", 1);
    tzset();
  }
  // An unset TZ and an empty one mean different things, so hadZone_ decides between removing the
  // variable and writing the old text back. The zone belongs to the whole process, and without
  // this step later tests would run in the fixed one.
  ~FixedZone() {
    if (hadZone_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadZone_ = false;
};

// The texts show local time first and UTC in brackets, so the case needs a fixed zone: 07:08:09
// UTC must read 10:08:09 whatever the machine's own setting is.
TEST(ResultRecordTimes, Texts) {
  FixedZone zone;
  const FILETIME signing = fileTimeOf(2024, 3, 5, 7, 8, 9);
  const FILETIME in1999 = fileTimeOf(1999, 12, 31, 20, 0, 0);
  const FILETIME in2100 = fileTimeOf(2100, 1, 1, 0, 0, 0);
  const std::string signingText = "SigningTime= 05/03/2024 10:08:09 (UTCTime: 240305070809Z)";
  const std::string stampText = signingText + " extracted from timestamp";
  struct Case {
    const char* name;
    const FILETIME* signing;
    const FILETIME* stamp;
    std::string expected;
  };
  // The bracketed year is the year less 2000, not its last two digits. For 1999 that is -1,
  // followed by 1231200000Z, which gives -11231200000Z; for 2100 it is 100, which gives
  // 1000101000000Z. With both times given, a zero byte separates the two texts.
  const Case cases[] = {
      {"signing time only", &signing, nullptr, signingText},
      {"time stamp only", nullptr, &signing, stampText},
      {"both", &signing, &signing, signingText + '\0' + stampText},
      {"neither", nullptr, nullptr, ""},
      {"year before 2000", &in1999, nullptr, "SigningTime= 31/12/1999 23:00:00 (UTCTime: -11231200000Z)"},
      {"year 2100", &in2100, nullptr, "SigningTime= 01/01/2100 03:00:00 (UTCTime: 1000101000000Z)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(velmora::signerTimeTexts(c.signing, c.stamp), c.expected);
  }
  // Ties the lengths other tests use as bare numbers to real texts: 57 for a signing time, and 82
  // for a time stamp, which adds the 25 characters of " extracted from timestamp". Both with a
  // zero byte between them make 140.
  EXPECT_EQ(signingText.size(), 57u);
  EXPECT_EQ(stampText.size(), 82u);
}

// Owns one certificate context from construction to destruction. Copying is disabled, since two
// owners would free the same context twice. If the certificate cannot be decoded, get() returns
// null, so a test should check it before use.
class Certificate {
 public:
  explicit Certificate(const std::string& pemPath) {
    const std::string der = openssl({"x509", "-in", pemPath, "-outform", "DER"}).output;
    context_ = CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(der.data()),
                                            static_cast<DWORD>(der.size()));
  }
  ~Certificate() {
    if (context_ != nullptr) CertFreeCertificateContext(context_);
  }
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
  PCCERT_CONTEXT get() const { return context_; }

 private:
  PCCERT_CONTEXT context_ = nullptr;
};

// Certificates the fixture lacks: one signed with the GOST R 34.10-2001
// signature algorithm of the system's own arc, one without subject.
std::string selfSigned2001() {
  // Uses the key of ee2001 under another subject and signs with that same key. The signature
  // algorithm of the certificate, not the type of its key, is what the NameForms case is about.
  const std::string out = scratchFile("self2001.pem");
  openssl({"req", "-new", "-x509", "-key", Pki::get().key("ee2001"), "-md_gost94", "-subj",
           "/C=RU/O=Velmora Test/CN=Self 2001", "-days", "3", "-out", out});
  return out;
}

// Makes a request with the empty subject "/" and has the test CA sign it, so the request file must
// be written first. The fixed serial 0x81f2 lets the expected id be written out as text.
std::string withoutSubject() {
  const std::string request = scratchFile("nosubject.csr");
  const std::string out = scratchFile("nosubject.pem");
  openssl({"req", "-new", "-key", Pki::get().key("ee256"), "-subj", "/", "-out", request});
  openssl({"x509", "-req", "-in", request, "-CA", Pki::get().pem("ca"), "-CAkey", Pki::get().key("ca"),
           "-set_serial", "0x81f2", "-days", "3", "-out", out});
  return out;
}

TEST(ResultRecordIds, NameForms) {
  struct Case {
    const char* name;
    std::string pem;
    std::string expected;
  };
  // The same kind of name appears in two orders: under a 2012 signature CN comes first and C last,
  // under a 2001 signature it is the other way round. Without a subject the id is made of the
  // issuer, again with CN first, and the serial, where 0x81f2 is shown as 0x081f2.
  const Case cases[] = {
      {"2012 signature: most specific part first", Pki::get().pem("ee256"),
       "CN=Signer 2012-256, O=Velmora Test, C=RU"},
      {"2001 signature: encoded order", selfSigned2001(), "C=RU, O=Velmora Test, CN=Self 2001"},
      {"no subject: issuer and serial", withoutSubject(),
       "issuer-name/serialnumber:CN=Test Root CA, O=Velmora Test, C=RU/0x081f2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Certificate certificate(c.pem);
    ASSERT_NE(certificate.get(), nullptr);
    // The second argument chooses the form of the id: false gives the name, true gives the hash
    // that the next test checks.
    EXPECT_EQ(velmora::signerIdOf(certificate.get(), false), c.expected);
  }
}

TEST(ResultRecordIds, HashForm) {
  Certificate certificate(Pki::get().pem("ee256"));
  const auto fingerprint = openssl({"x509", "-in", Pki::get().pem("ee256"), "-noout", "-fingerprint", "-sha1"});
  std::string expected;
  // Turns openssl's text after the "=" into the form of the id: "AB:CD" becomes "ab cd". Colons
  // become spaces, hex digits become lower case, and anything else, such as the line end, is
  // dropped.
  for (char c : fingerprint.output.substr(fingerprint.output.find('=') + 1)) {
    if (c == ':') expected += ' ';
    if (std::isxdigit(static_cast<unsigned char>(c))) expected += static_cast<char>(std::tolower(c));
  }
  const std::string id = velmora::signerIdOf(certificate.get(), true);
  // A SHA-1 hash has 20 bytes, so the id has 40 hex digits and 19 spaces between them.
  EXPECT_EQ(id.size(), 59u);
  EXPECT_EQ(id, expected);
}

// Appends two records to one list, first with a certificate and then without. Both calls get the
// same list address, so the count and order checked below show that the second call adds to the
// first one's record and does not replace it.
TEST(ResultRecords, AppendedWithCertificateOrDefaultId) {
  FixedZone zone;
  Certificate certificate(Pki::get().pem("ee512"));
  const FILETIME signing = fileTimeOf(2024, 3, 5, 7, 8, 9);
  RecordList list;
  ASSERT_NE(addToSignerResultList(list.address(), certificate.get(), false, &signing, nullptr, 0), nullptr);
  // Without a certificate the default id goes with result 26, whatever the
  // caller decided.
  ASSERT_NE(addToSignerResultList(list.address(), nullptr, true, nullptr, nullptr, 0), nullptr);
  const auto records = list.records();
  ASSERT_EQ(records.size(), 2u);

  EXPECT_EQ(testing_support::bytesOf(records[0]->strSigRcpId, records[0]->strSigRcpIdL),
            "CN=Signer 2012-512, O=Velmora Test, C=RU");
  // Only the signing time was passed, so the profile is the 57 characters of that text, with no
  // zero byte and no time stamp part.
  EXPECT_EQ(records[0]->strSigRcpProfileL, 57);
  EXPECT_EQ(testing_support::bytesOf(records[0]->strSigRcpPassword, records[0]->strSigRcpPasswordL),
            testing_support::bytesOf(certificate.get()->pbCertEncoded,
                                     static_cast<SsfOctetlen>(certificate.get()->cbCertEncoded)));
  EXPECT_EQ(records[0]->strSigRcpReservedL, 0);
  EXPECT_EQ(records[0]->sigRcpResult, SSF_API_SIGRCP_OK);

  EXPECT_EQ(testing_support::bytesOf(records[1]->strSigRcpId, records[1]->strSigRcpIdL), kDefaultSignerId);
  EXPECT_EQ(records[1]->strSigRcpProfileL, 0);
  EXPECT_EQ(records[1]->strSigRcpPasswordL, 0);
  EXPECT_EQ(records[1]->sigRcpResult, SSF_API_SIGRCP_NOCERTIFICATE);
}

// A null list address gives a null result even though the certificate is good: there is nowhere to
// put a record.
TEST(ResultRecords, NoListNoRecord) {
  Certificate certificate(Pki::get().pem("ee512"));
  EXPECT_EQ(addToSignerResultList(nullptr, certificate.get(), false, nullptr, nullptr, 0), nullptr);
}

// ---- CAdES messages ---------------------------------------------------------

const std::string kCadesData = "CAdES data\0with a zero byte."s;
// The profile of a time-stamped signer: the signing time's text, a zero
// byte and the time stamp's.
constexpr size_t kBothTimeTexts = 57 + 1 + 82;

class VerifyTimeStamps : public CadesTest {
 protected:
  // Hides the fixture's two-argument method of the same name, so the tests below name only the
  // signer and all use the same content. The qualified name is needed to reach that hidden method.
  std::string cadesMessage(const std::string& signer) { return CadesTest::cadesMessage(signer, kCadesData); }
};

TEST_F(VerifyTimeStamps, VerifiedEachWay) {
  const std::string message = cadesMessage("ee256");
  struct Case {
    const char* format;
    size_t profileLength;  // the CAdES way also shows the time stamp's time
  };
  // One message is read in four ways. "PKCS7" verifies the signature but reports only the signing
  // time, 57 characters; the three others also report the time stamp, 57 + 1 + 82 = 140
  // characters. "PKCS7_ANY" thus has to notice by itself that the message is a CAdES one.
  const Case cases[] = {{"CADES", kBothTimeTexts}, {"PKCS7_CADES", kBothTimeTexts}, {"PKCS7_ANY", kBothTimeTexts},
                        {"PKCS7", 57}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const VerifyOutcome outcome = verify(message, "", c.format);
    EXPECT_EQ(outcome.result, SSF_API_OK);
    EXPECT_EQ(outcome.content, kCadesData);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_OK);
    EXPECT_EQ(outcome.records[0].id, "CN=Signer 2012-256, O=Velmora Test, C=RU");
    EXPECT_EQ(outcome.records[0].profile.size(), c.profileLength);
  }
}

TEST_F(VerifyTimeStamps, BadSignatureIsNotOk) {
  std::string message = cadesMessage("ee512");
  const size_t at = message.find("CAdES data");
  // Without a match, at would be npos and the write below would fall outside the string.
  ASSERT_NE(at, std::string::npos);
  // Changes one content byte and no length, so the message still decodes and only the signature no
  // longer fits. The record must then say NOT_OK, the same as for a tampered message without a
  // time stamp.
  message[at] = 'c';
  const VerifyOutcome outcome = verify(message, "", "CADES");
  EXPECT_EQ(outcome.result, SSF_API_NOSIGNER);
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_NOT_OK);
}

// A time stamp whose authority a CRL of the user's "CA" store shows revoked
// at the token's time is not OK, though the token is otherwise good: OpenSSL,
// which does not look for CRLs here, verifies it. So is one whose authority
// is revoked after the token's time without a reason given, which voids
// every token its key signed; revoked as superseded, it keeps the tokens it
// made before.
TEST_F(VerifyTimeStamps, RevokedAuthorityIsNotOk) {
  const std::string revokedBefore = testing_support::readFile(crlFile("ca", "tsarevoked"));  // before the time stamp
  // The authority and its address have to be set up before cadesMessage is called, as the message
  // gets its time stamp from the default service at that moment.
  TimeStampAuthority revoked("ok", "tsarevoked");
  setDefaultTimeStampService(revoked.url());
  const std::string message = cadesMessage("ee256");
  EXPECT_EQ(verify(message, "", "CADES").result, SSF_API_OK) << "no CRL at hand lists the authority yet";
  EXPECT_TRUE(timeStampsVerifyWithOpenssl(message));

  // Taken after the message was made, so a revocation at now + 3600 lies after the token's time.
  // The CRLs built from it are valid for one day, 86400 seconds, from now.
  const time_t now = time(nullptr);
  const struct {
    const char* what;
    std::string crl;
    bool ok;
  } cases[] = {
      {"revoked before the token's time", revokedBefore, false},
      {"revoked an hour after it without a reason", crlOn({"ca", "ca", now, now + 86400, "tsarevoked", now + 3600}),
       false},
      {"revoked an hour after it as superseded",
       crlOn({"ca", "ca", now, now + 86400, "tsarevoked", now + 3600, CRL_REASON_SUPERSEDED}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.crl.empty());
    // Declared inside the loop, so each case has its own CRL in place while verify runs. Every
    // case uses the same path and the same message, so the CRL is the only thing that differs.
    const testing_support::ScopedFile stored(Pki::get().file("root/stores/user/CA/crl/revoked-tsa.crl"), c.crl);
    const VerifyOutcome outcome = verify(message, "", "CADES");
    EXPECT_EQ(outcome.result, c.ok ? SSF_API_OK : SSF_API_NOSIGNER);
    ASSERT_EQ(outcome.records.size(), 1u);
    // A bad time stamp authority gives UNDEFINED, while a rejected signer certificate gives
    // UNKNOWN in the tests above. The signature of the message is good in all three cases.
    EXPECT_EQ(outcome.records[0].result, c.ok ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNDEFINED);
  }
}

// ---- Configurations read at load time ---------------------------------------

const std::string kConfiguredData = "Configured data\0with a zero byte."s;

// QX_SSF_USERID=CERT_HASH: the signer ids are certificate hashes, and such
// an id selects the same certificate when fed back into SsfSign.
TEST(HashIds, FedBackIntoSigning) {
  // The configuration is read at load time, so the test cannot switch it on by itself and has to
  // skip in a process started without it.
  if (gConfig.userIdIsCertHash == 0) GTEST_SKIP() << "needs QX_SSF_USERID=CERT_HASH";
  const VerifyOutcome first = verify(opensslSign("ee512", kConfiguredData, {"-nodetach"}));
  ASSERT_EQ(first.result, SSF_API_OK);
  ASSERT_EQ(first.records.size(), 1u);
  const std::string id = first.records[0].id;
  EXPECT_EQ(id.size(), 59u);

  RecordList signers;
  signers.add(id, "", pinOf("ee512"));
  const Produced made = sign(signers.get(), kConfiguredData);
  ASSERT_EQ(made.result, SSF_API_OK);
  const VerifyOutcome second = verify(made.bytes);
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.records[0].id, id);
  // Equal ids alone would only show that the hash is stable. Equal certificates show that SsfSign
  // picked the very certificate the id was taken from.
  EXPECT_EQ(second.records[0].password, first.records[0].password);
}

// A signer named by its subject key identifier gets the hash of the
// certificate that was found.
TEST(HashIds, KeyIdentifierSignerGetsTheHashOfItsCertificate) {
  if (gConfig.userIdIsCertHash == 0) GTEST_SKIP() << "needs QX_SSF_USERID=CERT_HASH";
  const VerifyOutcome outcome = verify(opensslSign("ee256", kConfiguredData, {"-nodetach", "-keyid"}));
  EXPECT_EQ(outcome.result, SSF_API_OK);
  ASSERT_EQ(outcome.records.size(), 1u);
  std::string hash = Pki::get().hashId("ee256");
  // Ids are reported with lower-case digits, so the helper's hash is brought to lower case before
  // the comparison. The lambda takes unsigned char because tolower is undefined for negative
  // values other than EOF.
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(outcome.records[0].id, hash);
}

// QX_SSF_VERIFYCERTACCEPTABLESTATUS=1000040 accepts a chain whose only
// problem is an unknown (offline) revocation status, and nothing more: an
// untrusted chain whose CRL is missing as well stays rejected.
TEST(AcceptedChainBits, OnlyTheAcceptedBitsPass) {
  // Compares the whole value, as the table below holds only if exactly the two bits 0x1000000 and
  // 0x40 are accepted and no others.
  if (gConfig.verifyCertAcceptableStatus != 0x1000040) {
    GTEST_SKIP() << "needs QX_SSF_VERIFYCERTACCEPTABLESTATUS=1000040";
  }
  struct Case {
    const char* signer;
    SAPRETURN call;
    SAPRETURN record;
  };
  // "unchecked" has no problem beyond the accepted bits and passes. The two others have a further
  // one, an untrusted root or an end date that has passed, and one bit outside the accepted value
  // is enough to reject.
  const Case cases[] = {{"unchecked", SSF_API_OK, SSF_API_SIGRCP_OK},
                        {"orphan", SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
                        {"expired", SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    const VerifyOutcome outcome = verify(opensslSign(c.signer, kConfiguredData, {"-nodetach"}));
    EXPECT_EQ(outcome.result, c.call);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, c.record);
  }
}

// A typo in QX_SSF_VERIFYCERTFLAGS is not read: the default flags stay, so
// a revoked signer, and one whose CRL is missing, are still rejected (flags
// of 0, where "%x" reads these values, would accept both). Each suite runs
// in a process with its value (see CMakeLists.txt).
void expectDefaultCheck(const char* value) {
  // Looks at the variable's raw text, since the parsed value should be the default in both suites
  // and could not tell them apart. GTEST_SKIP returns from this function only, which is enough
  // because the tests that call it do nothing afterwards.
  const char* flags = std::getenv("QX_SSF_VERIFYCERTFLAGS");
  if (flags == nullptr || std::string(flags) != value) GTEST_SKIP() << "needs QX_SSF_VERIFYCERTFLAGS=" << value;
  // Checks the parsed value itself. Hexadecimal 100000000 is 2^32, one more than 32 bits can hold,
  // so cutting it to its low 32 bits would leave 0 in place of this default.
  EXPECT_EQ(gConfig.verifyCertFlags, 0x40000000u);
  // Both signers are needed: one has a CRL that lists it, the other has no CRL at hand. Together
  // they show that revocation is still checked and that an unknown status is still refused.
  for (const char* signer : {"revoked", "unchecked"}) {
    SCOPED_TRACE(signer);
    const VerifyOutcome outcome = verify(opensslSign(signer, kConfiguredData, {"-nodetach"}));
    EXPECT_EQ(outcome.result, SSF_API_NOSIGNER);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_UNKNOWN);
  }
}

// A digit too many, where "%x" wraps.
TEST(OversizedChainFlags, KeepTheDefaultCheck) { expectDefaultCheck("100000000"); }

// A 0x with no digit after it, which glibc's "%x" reads as 0.
TEST(BareHexPrefixChainFlags, KeepTheDefaultCheck) { expectDefaultCheck("0x"); }

}  // namespace
}  // namespace ssftest
