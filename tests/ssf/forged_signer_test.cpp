// SsfVerify against signer certificates that a store cannot vouch for: a
// look-alike CA's certificate with the issuer name and serial number of a
// genuine one, and a genuine certificate whose signature was damaged. The
// signer holds the key of the genuine certificate, so every signature is
// good; only the certificate the message carries is false. Each must fail in
// every verifying format, whether the genuine certificate sits in the stores
// or not, and the record must name the certificate that was checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "der_tree.h"
#include "ssf_helpers.h"

namespace ssftest {
namespace {

using testing_support::openssl;
using testing_support::readFile;
using testing_support::writeFile;

const std::string kData = "Pay the bearer one thousand roubles.";
const char* const kFormats[] = {"PKCS7", "PKCS7_ANY", "CADES", "PKCS7_CADES"};

// A PEM file of `der` with one octet of its signature value changed: the
// last octets of a certificate are its signature.
std::string damagedCopy(const std::string& pem) {
  std::string der = derOfPem(pem);
  der[der.size() - 3] = static_cast<char>(der[der.size() - 3] ^ 0x5A);
  const std::string in = scratchFile("damaged.der");
  const std::string out = scratchFile("damaged.pem");
  writeFile(in, der);
  opensslOutput({"x509", "-inform", "DER", "-in", in, "-out", out});
  return out;
}

struct Signer {
  std::string certificate;  // PEM file
  std::string key;
};

// The material of the attack, made once per process with the fixture CA's
// own name and a key of the attacker's.
class Forgery {
 public:
  static const Forgery& get() {
    static const Forgery forgery;
    return forgery;
  }

  Signer genuineInStores;   // the fixture's "Signer 2012-256", in My and the address book
  Signer genuineNowhere;    // issued by the fixture CA, in no store
  Signer forgedOfStored;    // look-alike twin of the first
  Signer forgedOfUnstored;  // look-alike twin of the second
  Signer damagedStored;
  Signer damagedUnstored;

 private:
  Forgery() {
    const Pki& pki = Pki::get();
    const std::string lookAlikeKey = newGostKey("lookalike");
    const std::string lookAlike = scratchFile("lookalike.pem");
    opensslOutput({"req", "-new", "-x509", "-key", lookAlikeKey, "-subj", "/C=RU/O=Velmora Test/CN=Test Root CA",
                   "-days", "30", "-out", lookAlike});

    genuineInStores = {pki.pem("ee256"), pki.key("ee256")};
    const std::string storedSerial = serialOf(genuineInStores.certificate);
    forgedOfStored = {issueCertificate(pki.key("ee256"), "/C=RU/O=Velmora Test/CN=Chief Accountant", lookAlike,
                                       lookAlikeKey, storedSerial),
                      pki.key("ee256")};

    const std::string unstoredKey = newGostKey("unstored");
    genuineNowhere = {issueCertificate(unstoredKey, "/C=RU/O=Velmora Test/CN=Not In Any Store", pki.pem("ca"),
                                       pki.key("ca"), "0x7A11"),
                      unstoredKey};
    forgedOfUnstored = {
        issueCertificate(unstoredKey, "/C=RU/O=Velmora Test/CN=Director", lookAlike, lookAlikeKey, "0x7A11"),
        unstoredKey};
    damagedStored = {damagedCopy(genuineInStores.certificate), genuineInStores.key};
    damagedUnstored = {damagedCopy(genuineNowhere.certificate), genuineNowhere.key};
  }

  static std::string serialOf(const std::string& pem) {
    std::string serial = opensslOutput({"x509", "-in", pem, "-noout", "-serial"});
    serial = serial.substr(serial.find('=') + 1);
    return "0x" + serial.substr(0, serial.find_last_not_of("\n") + 1);
  }
};

TEST(ForgedSigner, OnlyGenuineCertificatesVerifyInEveryFormat) {
  const Forgery& f = Forgery::get();
  struct Case {
    const char* name;
    const Signer& signer;
    SAPRETURN callResult;
    SAPRETURN recordResult;
  };
  const Case cases[] = {
      {"genuine, in the stores", f.genuineInStores, SSF_API_OK, SSF_API_SIGRCP_OK},
      {"genuine, in no store", f.genuineNowhere, SSF_API_OK, SSF_API_SIGRCP_OK},
      {"look-alike issuer, genuine twin in the stores", f.forgedOfStored, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
      {"look-alike issuer, genuine twin in no store", f.forgedOfUnstored, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
      {"damaged signature, intact copy in the stores", f.damagedStored, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
      {"damaged signature, intact copy in no store", f.damagedUnstored, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
  };
  for (const Case& c : cases) {
    for (const bool attributes : {false, true}) {
      std::vector<std::string> options{"-nodetach"};
      if (!attributes) options.push_back("-noattr");
      const std::string message = opensslSignWith(c.signer.certificate, c.signer.key, kData, options);
      ASSERT_FALSE(message.empty());
      for (const char* format : kFormats) {
        SCOPED_TRACE(std::string(c.name) + (attributes ? ", signed attributes, " : ", no attributes, ") + format);
        const VerifyOutcome outcome = verify(message, "", format);
        EXPECT_EQ(outcome.result, c.callResult);
        EXPECT_EQ(outcome.content, kData);
        ASSERT_EQ(outcome.records.size(), 1u);
        EXPECT_EQ(outcome.records[0].result, c.recordResult);
        // The record names the certificate the message carries: the one
        // whose signature, chain and revocation were checked.
        EXPECT_TRUE(outcome.records[0].password == derOfPem(c.signer.certificate)) << "another certificate reported";
      }
    }
  }
}

// The signing-certificate attribute names the stored certificate by its
// hash while the message carries the look-alike: the PKCS#7 way checks the
// carried certificate, whose signature the attribute disowns (a bad
// signature, never vouched for by the CAdES check of the stored one); the
// CAdES way checks and reports the named one.
TEST(ForgedSigner, SigningCertificateAttributeNamesTheStoredTwin) {
  const Forgery& f = Forgery::get();
  const std::string message =
      opensslSignWith(f.genuineInStores.certificate, f.genuineInStores.key, kData,
                      {"-nodetach", "-cades", "-nocerts", "-certfile", f.forgedOfStored.certificate});
  ASSERT_FALSE(message.empty());
  struct Expected {
    const char* format;
    SAPRETURN callResult;
    SAPRETURN recordResult;
    const Signer& reported;
  };
  for (const Expected& e : {Expected{"PKCS7", SSF_API_NOSIGNER, SSF_API_SIGRCP_NOT_OK, f.forgedOfStored},
                            Expected{"PKCS7_ANY", SSF_API_NOSIGNER, SSF_API_SIGRCP_NOT_OK, f.forgedOfStored},
                            Expected{"CADES", SSF_API_OK, SSF_API_SIGRCP_OK, f.genuineInStores},
                            Expected{"PKCS7_CADES", SSF_API_OK, SSF_API_SIGRCP_OK, f.genuineInStores}}) {
    SCOPED_TRACE(e.format);
    const VerifyOutcome outcome = verify(message, "", e.format);
    EXPECT_EQ(outcome.result, e.callResult);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, e.recordResult);
    EXPECT_TRUE(outcome.records[0].password == derOfPem(e.reported.certificate)) << "another certificate reported";
  }
}

// A message without certificates whose signer carries the look-alike in its
// certificate values, the genuine twin sitting in the address book: the
// carried certificate is the one checked and reported, never the stored one.
TEST(ForgedSigner, CarriedCertificateValuesComeBeforeTheAddressBook) {
  namespace der = testing_support::der;
  const Forgery& f = Forgery::get();
  der::Node message = der::parse(opensslSignWith(f.genuineInStores.certificate, f.genuineInStores.key, kData,
                                                 {"-nodetach", "-noattr", "-nocerts"}));
  der::Node& signerInfo = message.at({1, 0}).children.back().at({0});
  // unsignedAttrs [1] { Attribute { certificateValues, SET { SEQUENCE { look-alike } } } }
  const der::Node valuesType = der::parse(der::element(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x17"));
  const der::Node values{0x30, {}, {der::parse(derOfPem(f.forgedOfStored.certificate))}};
  const der::Node attribute{0x30, {}, {valuesType, der::Node{0x31, {}, {values}}}};
  signerInfo.children.push_back(der::Node{0xA1, {}, {attribute}});
  const std::string forged = der::encode(message);

  struct Expected {
    const char* format;
    SAPRETURN recordResult;
  };
  // The CAdES check finds the evidence attributes incomplete.
  for (const Expected& e : {Expected{"PKCS7", SSF_API_SIGRCP_UNKNOWN}, Expected{"CADES", SSF_API_SIGRCP_UNDEFINED}}) {
    SCOPED_TRACE(e.format);
    const VerifyOutcome outcome = verify(forged, "", e.format);
    EXPECT_EQ(outcome.result, SSF_API_NOSIGNER);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, e.recordResult);
    EXPECT_TRUE(outcome.records[0].password == derOfPem(f.forgedOfStored.certificate))
        << "another certificate reported";
  }
}

}  // namespace
}  // namespace ssftest
