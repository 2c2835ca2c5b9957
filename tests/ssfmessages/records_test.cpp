// The result records of SsfVerify: signer ids in each form, the time texts
// and the certificate's encoding.
#include <gtest/gtest.h>

#include <mavik/wincrypt.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "helpers.h"
#include "verifyresult.h"

namespace ssftest {
namespace {

using testing_support::openssl;
using testing_support::readFile;
using namespace std::string_literals;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A FILETIME of a UTC calendar time.
FILETIME fileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  // Zero initialisation also covers the milliseconds and the day of the week. The conversion
  // ignores the latter, so callers need not know it, but they have to pass a valid calendar date.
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
  FixedZone() {
    const char* zone = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv
    // below.
    if (zone != nullptr) saved_ = zone;
    // Kept apart from the text, since a TZ that is set but empty is not the same as one that is
    // not set. The destructor has to restore whichever it was.
    hadZone_ = zone != nullptr;
    // POSIX counts the offset as the time to add to local time to reach UTC, so a zone east of
    // Greenwich has a negative number: -3 means three hours ahead.
    setenv("TZ", "<+03>-3", 1);
    // Makes the C library take over the changed variable. The destructor does the same after
    // putting the old value back.
    tzset();
  }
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

TEST(ResultRecordTimes, Texts) {
  // Has to live until the last text is made, because the first part of each text is local time.
  // The zone is a setting of the whole process.
  FixedZone zone;
  const FILETIME signing = fileTimeOf(2024, 3, 5, 7, 8, 9);
  const FILETIME in1999 = fileTimeOf(1999, 12, 31, 20, 0, 0);
  const FILETIME in2100 = fileTimeOf(2100, 1, 1, 0, 0, 0);
  // 07:08:09 UTC reads 10:08:09 in the fixed zone, while the part in brackets stays in UTC and has
  // a two-digit year.
  const std::string signingText = "SigningTime= 05/03/2024 10:08:09 (UTCTime: 240305070809Z)";
  const std::string stampText = signingText + " extracted from timestamp";
  struct Case {
    const char* name;
    const FILETIME* signing;
    const FILETIME* stamp;
    std::string expected;
  };
  // The last two rows pin down the year in the UTCTime part, which is the year minus 2000: 1999
  // gives -1 and thus "-11231200000Z", 2100 gives 100 and thus "1000101000000Z". With both times
  // present a zero byte separates the two texts, and with neither the result is empty.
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
  // Other tests compare profile lengths with these numbers instead of whole texts. The second is
  // the first plus the 25 characters of " extracted from timestamp".
  EXPECT_EQ(signingText.size(), 57u);
  EXPECT_EQ(stampText.size(), 82u);
}

// Owns one certificate context made from a PEM file. Copying is disabled because two owners would
// free the same context twice. If the context cannot be created, get() returns null, which the
// tests have to check where it matters.
class Certificate {
 public:
  explicit Certificate(const std::string& pemPath) {
    // This buffer ends with the constructor, so the context has to hold its own copy of the
    // encoding.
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
  // The certificate is signed with its own GOST R 34.10-2001 key, which gives it a 2001 signature.
  // The fixture's ee2001 has such a key too, but its certificate carries a 2012 signature.
  const std::string out = scratchFile("self2001.pem");
  openssl({"req", "-new", "-x509", "-key", Pki::get().key("ee2001"), "-md_gost94", "-subj",
           "/C=RU/O=Velmora Test/CN=Self 2001", "-days", "3", "-out", out});
  return out;
}

std::string withoutSubject() {
  const std::string request = scratchFile("nosubject.csr");
  const std::string out = scratchFile("nosubject.pem");
  // The subject "/" gives an empty name. The request is then signed by the test CA, as a
  // self-signed certificate would have an empty issuer too and leave nothing for the id to show.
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
  // The order of the name parts depends on the signature algorithm of the certificate, not on the
  // holder's key. Without a subject the id is built from issuer and serial number; the serial
  // 0x81f2 appears there with a leading zero as 0x081f2.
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
    EXPECT_EQ(velmora::signerIdOf(certificate.get(), false), c.expected);
  }
}

TEST(ResultRecordIds, HashForm) {
  Certificate certificate(Pki::get().pem("ee256"));
  const auto fingerprint = openssl({"x509", "-in", Pki::get().pem("ee256"), "-noout", "-fingerprint", "-sha1"});
  std::string expected;
  // Builds the expected id from OpenSSL's fingerprint: colons become spaces, digits are kept in
  // lower case and the line end falls away. The 20 hash bytes give 40 digits and 19 spaces, hence
  // the 59 characters checked below.
  for (char c : fingerprint.output.substr(fingerprint.output.find('=') + 1)) {
    if (c == ':') expected += ' ';
    if (std::isxdigit(static_cast<unsigned char>(c))) expected += static_cast<char>(std::tolower(c));
  }
  const std::string id = velmora::signerIdOf(certificate.get(), true);
  EXPECT_EQ(id.size(), 59u);
  EXPECT_EQ(id, expected);
}

TEST(ResultRecords, AppendedWithCertificateOrDefaultId) {
  FixedZone zone;
  Certificate certificate(Pki::get().pem("ee512"));
  const FILETIME signing = fileTimeOf(2024, 3, 5, 7, 8, 9);
  RecordList list;
  // The list is passed by the address of its head, so the first call can hang a record into an
  // empty list and the second one appends behind it. The checks below rely on that order.
  ASSERT_NE(addToSignerResultList(list.address(), certificate.get(), false, &signing, nullptr, 0), nullptr);
  // Without a certificate the default id goes with result 26, whatever the
  // caller decided.
  ASSERT_NE(addToSignerResultList(list.address(), nullptr, true, nullptr, nullptr, 0), nullptr);
  const auto records = list.records();
  ASSERT_EQ(records.size(), 2u);

  EXPECT_EQ(testing_support::bytesOf(records[0]->strSigRcpId, records[0]->strSigRcpIdL),
            "CN=Signer 2012-512, O=Velmora Test, C=RU");
  // A signing time without a time stamp fills the profile with one text of 57 bytes.
  EXPECT_EQ(records[0]->strSigRcpProfileL, 57);
  // In result records the password field carries the signer's certificate in its DER encoding.
  EXPECT_EQ(testing_support::bytesOf(records[0]->strSigRcpPassword, records[0]->strSigRcpPasswordL),
            testing_support::bytesOf(certificate.get()->pbCertEncoded,
                                     static_cast<SsfOctetlen>(certificate.get()->cbCertEncoded)));
  EXPECT_EQ(records[0]->strSigRcpReservedL, 0);
  EXPECT_EQ(records[0]->sigRcpResult, SSF_API_SIGRCP_OK);

  EXPECT_EQ(testing_support::bytesOf(records[1]->strSigRcpId, records[1]->strSigRcpIdL), kDefaultSignerId);
  EXPECT_EQ(records[1]->strSigRcpProfileL, 0);
  EXPECT_EQ(records[1]->strSigRcpPasswordL, 0);
  // Both calls pass 0 as their last argument, yet this record must report the missing certificate.
  EXPECT_EQ(records[1]->sigRcpResult, SSF_API_SIGRCP_NOCERTIFICATE);
}

TEST(ResultRecords, NoListNoRecord) {
  Certificate certificate(Pki::get().pem("ee512"));
  // Without a list there is nowhere to put a record, so null comes back even though the
  // certificate is valid.
  EXPECT_EQ(addToSignerResultList(nullptr, certificate.get(), false, nullptr, nullptr, 0), nullptr);
}

}  // namespace
}  // namespace ssftest
