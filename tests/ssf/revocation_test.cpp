// Revocation as a host sees it: SsfSign takes no signer that its own
// verification would refuse for revocation, and SsfVerify judges revocation
// on the chain it validated, whatever the order of the certificates at hand
// and by what each CRL's scope covers. Each case works on a copy of the
// test PKI's store root with CRLs made for it.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "der_tree.h"
#include "ssf_helpers.h"
#include "sub_ca_orders.h"

namespace ssftest {
namespace {

using testing_support::CrlTerms;
using testing_support::iso8601;
using testing_support::ScopedFile;

const std::string kData = "Pay 200 roubles to the bearer.\n";
constexpr time_t kDay = 86400;
const std::string kRoot = "CN=Test Root CA,O=Velmora Test,C=RU";

// Files in the "CA" store of a root copy for one case: fixture certificates
// in the order given (the store's order is its files' numbers), and CRLs.
class CaStoreFiles {
 public:
  CaStoreFiles(const StoreRootCopy& root, const std::vector<std::string>& certificates,
               const std::vector<std::string>& crls) {
    const std::string store = root.path() + "/stores/user/CA/";
    for (const std::string& name : certificates)
      files_.push_back(std::make_unique<ScopedFile>(store + std::to_string(9000 + files_.size()) + "-" + name + ".cer",
                                                    derOfPem(Pki::get().pem(name))));
    for (const std::string& crl : crls)
      files_.push_back(std::make_unique<ScopedFile>(store + "crl/case-" + std::to_string(files_.size()) + ".crl", crl));
  }

 private:
  std::vector<std::unique_ptr<ScopedFile>> files_;
};

// A CRL for SsfSign to meet, and whether the signer is taken despite it.
struct SigningCase {
  const char* what;
  CrlTerms crl;
  bool signs;
  std::string traced = "";  // after the signer's subject in the refusal, unless empty
};

// The chain check of SsfSign follows the rule its verification follows: a
// current delta CRL, a CRL issued later, and an expired CRL that each date
// the signer's revocation before now refuse the signer, with the CRL traced;
// a revocation dated later does not, nor does a CRL of the root's name that
// another key signed. What is signed then verifies.
TEST(RevocationAtSigning, SignerTakenOnlyWhereItsVerificationTakesIt) {
  StoreRootCopy root;
  root.use();
  const Pki& pki = Pki::get();
  const time_t now = time(nullptr);
  const std::string dataFile = scratchWith("revocation.data", kData);
  const std::string outFile = scratchFile("revocation.out");
  const std::string refused = "the certificate is revoked: the CRL of " + kRoot + " issued ";
  const SigningCase cases[] = {
      {"a current delta CRL lists it",
       {"ca", "ca", now - 60, now + kDay, "ee256", now - 3600, -1, true},
       false,
       refused + iso8601(now - 60) + " lists serial "},
      {"a CRL issued an hour ahead dates it two hours back",
       {"ca", "ca", now + 3600, now + kDay, "ee256", now - 7200},
       false,
       refused + iso8601(now + 3600) + " lists serial "},
      {"an expired CRL lists it",
       {"ca", "ca", now - 4 * kDay, now - kDay, "ee256", now - 3 * kDay},
       false,
       refused + iso8601(now - 4 * kDay) + " lists serial "},
      {"a current CRL dates it an hour ahead", {"ca", "ca", now - 60, now + kDay, "ee256", now + 3600}, true},
      {"a CRL of the root's name that another key signed", {"ca", "stranger", now - 60, now + kDay, nullptr, 0}, true},
  };
  for (const SigningCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string crl = crlOn(c.crl);
    ASSERT_FALSE(crl.empty());
    const CaStoreFiles files(root, {}, {crl});
    const ProbeRun run =
        probe({"sign", "PKCS7", "", dataFile, outFile, testing_support::subjectOf("ee256"), pki.file("pins/ee256")},
              {{"MAVIK_ROOT", root.path()}});
    EXPECT_EQ(run.output, c.signs ? "result=0 record=0\n" : "result=5 record=22\n") << run.trace;
    if (!c.traced.empty()) {
      const std::string line = "#error#: certificate chain of CN=Signer 2012-256,O=Velmora Test,C=RU: " + c.traced;
      const size_t at = run.trace.find(line);
      ASSERT_NE(at, std::string::npos) << run.trace;
      EXPECT_NE(run.trace.find(" as revoked since " + iso8601(c.crl.revokedAt) + ", and the time judged is ", at),
                std::string::npos)
          << run.trace;
    }
    if (c.signs) {
      const VerifyOutcome outcome = verify(testing_support::readFile(outFile));
      EXPECT_EQ(outcome.result, SSF_API_OK);
    }
  }
}

// A host that keeps running sees a revocation from its date: the chain
// result kept for the signer lasts only until then.
TEST(RevocationAtSigning, ARevocationCountsFromItsDateInARunningHost) {
  StoreRootCopy root;
  root.use();
  const time_t revokedAt = time(nullptr) + 3;  // the first call is well within
  const CaStoreFiles files(root, {}, {crlOn({"ca", "ca", revokedAt - 60, revokedAt + kDay, "ee256", revokedAt})});
  RecordList before;
  before.add(testing_support::subjectOf("ee256"), "", pinOf("ee256"));
  EXPECT_EQ(sign(before.get(), kData).result, SSF_API_OK);
  while (time(nullptr) <= revokedAt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RecordList after;
  after.add(testing_support::subjectOf("ee256"), "", pinOf("ee256"));
  EXPECT_EQ(sign(after.get(), kData).result, SSF_API_NOSIGNER);
  EXPECT_EQ(after.result(0), SSF_API_SIGRCP_UNKNOWN);
}

// The message with the fixture certificates named as its certificates, in
// that order.
std::string withCertificates(const std::string& message, const std::vector<std::string>& names) {
  namespace der = testing_support::der;
  der::Node tree = der::parse(message);
  der::Node& certificates = tree.at({1, 0, 3});  // SignedData.certificates
  certificates.children.clear();
  for (const std::string& name : names) certificates.children.push_back(der::parse(derOfPem(Pki::get().pem(name))));
  return der::encode(tree);
}

// A signer under the sub-CA that the root's CRL revokes two hours ago is
// refused in every format, however the stores and the message order that
// CA's certificate and the certificates that look like it
// (sub_ca_orders.h). When the CRL revokes only the expired one, the
// signature is good whatever comes first.
TEST(RevocationAtVerifying, RevokedSubCaWhateverTheOrder) {
  StoreRootCopy root;
  root.use();
  const Pki& pki = Pki::get();
  const time_t now = time(nullptr);
  const std::string signedBySubSigner =
      opensslSignWith(pki.pem("subsigner"), pki.key("subsigner"), kData, {"-nodetach"});
  ASSERT_FALSE(signedBySubSigner.empty());
  const std::string subCaCrl = crlOn({"subca", "subca", now - 60, now + kDay, nullptr, 0});
  const std::string revokingSubCa = crlOn({"ca", "ca", now - 60, now + kDay, "subca", now - 7200});
  const std::string revokingExpired = crlOn({"ca", "ca", now - 60, now + kDay, "subold", now - 7200});
  for (const testing_support::SubCaOrder& order : testing_support::subCaOrders()) {
    std::vector<std::string> carried = order.carried;
    carried.push_back("subsigner");
    const std::string message = withCertificates(signedBySubSigner, carried);
    const CaStoreFiles files(root, order.stored, {subCaCrl, order.subCaRevoked ? revokingSubCa : revokingExpired});
    for (const char* format : {"PKCS7", "CADES"}) {
      SCOPED_TRACE(std::string(order.what) + ", " + format);
      const VerifyOutcome outcome = verify(message, "", format);
      ASSERT_EQ(outcome.records.size(), 1u);
      EXPECT_EQ(outcome.records[0].result, order.subCaRevoked ? SSF_API_SIGRCP_UNKNOWN : SSF_API_SIGRCP_OK);
    }
  }
}

// A CRL of CA certificates only says nothing of an end entity's: a newer
// one does not lift the hold an older CRL put on the signer, in the chain
// check and in the CAdES check alike.
TEST(RevocationAtVerifying, CaOnlyCrlLeavesTheHoldOfAnEndEntity) {
  StoreRootCopy root;
  root.use();
  const time_t now = time(nullptr);
  const std::string held = crlOn({"ca", "ca", now, now + kDay, "ee256", now - 3600, CRL_REASON_CERTIFICATE_HOLD});
  const std::string caOnly = crlOn({"ca", "ca", now + 60, now + kDay, nullptr, 0, -1, false, testing_support::kOnlyCa});
  const CaStoreFiles files(root, {}, {held, caOnly});
  const std::string message = opensslSign("ee256", kData, {"-nodetach"});
  for (const char* format : {"PKCS7", "CADES"}) {
    SCOPED_TRACE(format);
    const VerifyOutcome outcome = verify(message, "", format);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_UNKNOWN);
  }
}

}  // namespace
}  // namespace ssftest
