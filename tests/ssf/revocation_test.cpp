// Revocation as a host sees it: SsfSign and SsfAddSign take no signer that
// verification would refuse for revocation, and SsfVerify judges revocation
// on the chain it validated, whatever the order of the certificates at hand
// and by what each CRL's scope covers. Each case works on a copy of the
// test PKI's store root with CRLs made for it.
#include <gtest/gtest.h>
#include <mavik/wincrypt.h>
#include <sys/stat.h>
#include <openssl/x509v3.h>
#include <sellow/cades.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
       {"ca", "ca", now - 60, now + kDay, "ee256", now - 3600, -1, 1},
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

// The CRL of `terms` numbered `number`: a delta CRL of base `deltaOf`, or
// when that is 0 a complete CRL that says its issuer publishes delta CRLs
// (freshestCRL), without which OpenSSL reads no delta CRL.
CrlTerms numbered(CrlTerms terms, long number, long deltaOf = 0) {
  terms.number = number;
  terms.deltaOf = deltaOf;
  terms.freshest = deltaOf == 0;
  return terms;
}

// Whether `openssl verify` with `options` takes the certificate in the PEM
// file `signer`, the fixture's root its anchor.
bool opensslVerifies(std::vector<std::string> options, const std::string& signer) {
  const Pki& pki = Pki::get();
  options.insert(options.begin(), {"verify", "-CAfile", pki.pem("ca")});
  options.push_back(signer);
  return testing_support::runChild("/usr/bin/openssl", options, {{"OPENSSL_CONF", pki.file("openssl.cnf")}},
                                   testing_support::ChildErrors::collected)
             .exitCode == 0;
}

// Whether `openssl verify -crl_check -use_deltas` takes the fixture
// certificate `signer` (its CA `ca` untrusted, unless null) with `crls`.
bool opensslTakes(const std::string& signer, const char* ca, const std::vector<std::string>& crls) {
  const Pki& pki = Pki::get();
  std::vector<std::string> options{"-crl_check", "-use_deltas"};
  if (ca != nullptr) options.insert(options.end(), {"-untrusted", pki.pem(ca)});
  for (const std::string& crl : crls) {
    const std::string pem = scratchFile("crl.pem");
    opensslOutput({"crl", "-inform", "DER", "-in", scratchWith("crl.der", crl), "-out", pem});
    options.insert(options.end(), {"-CRLfile", pem});
  }
  return opensslVerifies(options, pki.pem(signer));
}

// The trace line of the chain engine that says why the revocation status
// of the end certificate of `subject`'s chain could not be checked; empty
// when there is none.
std::string unknownStatusLine(const std::string& trace, const std::string& subject) {
  const std::string start = "#error#: certificate chain of " + subject +
                            ": the certificate's revocation status at the time judged ";
  for (const std::string& line : lines(trace))
    if (contains(line, start) && contains(line, " could not be checked: ")) return line;
  return std::string();
}

// What the CRLs at hand say, and no more, at signing and at verification
// alike: a delta CRL vouches for a certificate, and its removeFromCRL
// lifts a hold, only beside a complete CRL of the same scope that it
// updates (numbered its base number or later and below its own number,
// issued) and only with a number of its own; a CRL
// with an entry of another issuer's certificate (certificateIssuer) is not
// used at all; a CRL dated ahead of this host's clock lifts no hold; a CRL
// whose dates cannot be read, or whose nextUpdate comes before its
// thisUpdate, vouches for nothing, lifts no hold and is no delta CRL's
// base; a CRL counts only when its CA may sign CRLs. Each case
// has only its own CRLs in the stores (the fixture's CRL of the root is
// taken away), and a certificate without a CRL that vouches for it is
// refused, with why no CRL vouched in the trace of SsfSign. OpenSSL judges
// alike, except where a case says why it does not.
TEST(RevocationEvidence, CrlsSayWhatTheyListAndNoMore) {
  StoreRootCopy root;
  root.use();
  const Pki& pki = Pki::get();
  const time_t now = time(nullptr);
  const time_t aYear = 365 * kDay;
  ASSERT_EQ(root.run("rm \"$R\"/stores/user/CA/crl/*.crl && for n in nocrlsign nokeyusage; do \"$ADM\" new-container "
                     "user/${n}signer --key \"$P/${n}signer.key\" --no-pin && \"$ADM\" add-cert user/My "
                     "\"$P/${n}signer.pem\" --container ${n}signer; done >/dev/null",
                     {{"ADM", MAVIKADM}, {"P", pki.file("pki")}, {"MAVIK_ROOT", root.path()}}),
            0);
  const CrlTerms current{"ca", "ca", now - 60, now + kDay, nullptr, 0};
  const CrlTerms dueAgain{"ca", "ca", now - 3 * kDay, now - kDay, nullptr, 0};
  const CrlTerms held{"ca", "ca", now - 120, now + kDay, "ee256", now - 3600, CRL_REASON_CERTIFICATE_HOLD};
  CrlTerms removing = current;
  removing.listed = "ee256";
  removing.revokedAt = now - 3600;
  removing.reason = CRL_REASON_REMOVE_FROM_CRL;
  CrlTerms otherIssuerFirst{"ca", "ca", now - 60, now + kDay, "ee256", now - 3600, CRL_REASON_KEY_COMPROMISE};
  otherIssuerFirst.otherIssuerFirst = true;
  const CrlTerms aYearAhead{"ca", "ca", now + aYear, now + aYear + kDay, nullptr, 0};
  const CrlTerms aMinuteAhead{"ca", "ca", now + 60, now + kDay, nullptr, 0};
  CrlTerms undated{"ca", "ca", now - 3 * kDay, 0, nullptr, 0};
  undated.nextUpdateText = "991399999999Z";  // month 13
  CrlTerms undatedNewer = undated;
  undatedNewer.thisUpdate = now - 60;
  const CrlTerms inverted{"ca", "ca", now - 60, now - 3600, nullptr, 0};
  const std::string byRoot = "no CRL of " + kRoot + " vouches for it: ";
  struct Case {
    const char* what;
    const char* signer;  // under the root, or under `ca`
    const char* ca;      // in the user's "CA" store, unless null
    std::vector<CrlTerms> crls;
    bool taken;
    const char* opensslDiffers = nullptr;  // why OpenSSL's verdict is another; null: it is the same
    // Parts of the trace line of a signer not taken for want of a CRL that
    // vouches: whose CRLs, and why each of them did not.
    std::vector<std::string> why = {};
  };
  const std::string currentDelta6 = "the delta CRL numbered 6 issued " + iso8601(now - 60);
  const Case cases[] = {
      {"a current delta CRL alone (its base, not at hand, may list the signer)", "ee256", nullptr,
       {numbered(current, 6, 5)}, false, nullptr,
       {byRoot + currentDelta6 + " updates a complete CRL numbered 5 or later and below 6, and none is at hand"}},
      {"a current delta CRL of base 9 beside complete CRL 5, due again", "ee256", nullptr,
       {numbered(dueAgain, 5), numbered(current, 10, 9)}, false, nullptr,
       {byRoot, "the CRL numbered 5 issued " + iso8601(now - 3 * kDay) + " was due again " + iso8601(now - kDay),
        "the delta CRL numbered 10 issued " + iso8601(now - 60) +
            " updates a complete CRL numbered 9 or later and below 10, and none is at hand"}},
      {"a current delta CRL of base 9 beside complete CRL 9, issued a year ahead", "ee256", nullptr,
       {numbered(aYearAhead, 9), numbered(current, 10, 9)}, false, nullptr,
       {byRoot, "the CRL numbered 9 issued " + iso8601(now + aYear) +
                    " vouches for nothing: it is not issued yet by this host's clock"}},
      {"a current delta CRL 6 of base 5 beside complete CRL 7, due again", "ee256", nullptr,
       {numbered(dueAgain, 7), numbered(current, 6, 5)}, false},
      {"a current delta CRL 6 of base 5 beside complete CRL 20, issued a minute ahead", "ee256", nullptr,
       {numbered(aMinuteAhead, 20), numbered(current, 6, 5)}, false, nullptr,
       {byRoot, "the CRL numbered 20 issued " + iso8601(now + 60) + " was not issued yet then",
        currentDelta6 + " updates a complete CRL numbered 5 or later and below 6, and none is at hand"}},
      {"a current delta CRL of base 5 without a number of its own beside complete CRL 5, due again", "ee256", nullptr,
       {numbered(dueAgain, 5), numbered(current, 0, 5)}, false, nullptr,
       {byRoot, "the delta CRL issued " + iso8601(now - 60) +
                    " has no CRL number that reads, so it updates no complete CRL"}},
      {"a current delta CRL 5 of base 5 beside complete CRL 5, due again", "ee256", nullptr,
       {numbered(dueAgain, 5), numbered(current, 5, 5)}, false, nullptr,
       {byRoot, "the delta CRL numbered 5 issued " + iso8601(now - 60) +
                    " has a number not above its base CRL number 5, so it updates no complete CRL"}},
      {"a current complete CRL 5 and its current delta CRL 6", "ee256", nullptr,
       {numbered(current, 5), numbered(current, 6, 5)}, true},
      {"complete CRL 5, due again, and its current delta CRL 6", "ee256", nullptr,
       {numbered(dueAgain, 5), numbered(current, 6, 5)}, true},
      {"a CRL whose entry of another issuer's certificate comes before the signer's", "ee256", nullptr,
       {otherIssuerFirst}, false,
       "openssl gives the signer's entry, after the other issuer's, to that issuer and finds it in no entry",
       {byRoot + "the CRL issued " + iso8601(now - 60) +
        " is left unused: its entry of serial 7E57 names a certificate issuer (certificateIssuer), which makes it an "
        "indirect CRL"}},
      {"a CRL issued three days ago whose nextUpdate names no moment", "ee256", nullptr, {undated}, false, nullptr,
       {byRoot + "the CRL issued " + iso8601(now - 3 * kDay) + " vouches for nothing: its nextUpdate cannot be read"}},
      {"complete CRL 5 whose nextUpdate names no moment and its current delta CRL 6", "ee256", nullptr,
       {numbered(undated, 5), numbered(current, 6, 5)}, false},
      {"on hold, then a newer complete CRL whose nextUpdate names no moment", "ee256", nullptr,
       {held, undatedNewer}, false},
      {"a CRL whose nextUpdate comes before its thisUpdate", "ee256", nullptr, {inverted}, false, nullptr,
       {byRoot + "the CRL issued " + iso8601(now - 60) +
        " vouches for nothing: its nextUpdate is not after its thisUpdate, so it is current at no instant"}},
      {"complete CRL 5 whose nextUpdate comes before its thisUpdate and its current delta CRL 6", "ee256", nullptr,
       {numbered(inverted, 5), numbered(current, 6, 5)}, false,
       "openssl reads no order in a CRL's dates and takes the base as one whose next update has passed"},
      {"on hold, then a newer complete CRL whose nextUpdate comes before its thisUpdate", "ee256", nullptr,
       {held, inverted}, false},
      {"on hold, then a CRL issued a year ahead without entries", "ee256", nullptr, {held, aYearAhead}, false},
      {"on hold, then a newer complete CRL without entries", "ee256", nullptr, {held, current}, true},
      {"on hold in CRL 5, then its delta CRL 6 removes it", "ee256", nullptr,
       {numbered(held, 5), numbered(removing, 6, 5)}, true},
      {"on hold in CRL 5, then a delta CRL 5 of base 5 removes it", "ee256", nullptr,
       {numbered(held, 5), numbered(removing, 5, 5)}, false},
      {"on hold in CRL 5, then a delta CRL 7 of base 6, whose base is not at hand, removes it", "ee256", nullptr,
       {numbered(held, 5), numbered(removing, 7, 6)}, false},
      {"under a CA whose key usage lacks cRLSign, with that CA's CRL", "nocrlsignsigner", "nocrlsignca",
       {current, {"nocrlsignca", "nocrlsignca", now - 60, now + kDay, nullptr, 0}}, false, nullptr,
       {"no CRL of CN=Test CA Without CRL Signing,O=Velmora Test,C=RU vouches for it: the CRL issued " +
        iso8601(now - 60) + " is left unused: its issuer's key usage does not allow signing CRLs (no cRLSign)"}},
      {"under a CA without key usage, with that CA's CRL", "nokeyusagesigner", "nokeyusageca",
       {current, {"nokeyusageca", "nokeyusageca", now - 60, now + kDay, nullptr, 0}}, true},
  };
  const std::string dataFile = scratchWith("evidence.data", kData);
  const std::string outFile = scratchFile("evidence.out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> crls;
    for (const CrlTerms& terms : c.crls) {
      crls.push_back(crlOn(terms));
      ASSERT_FALSE(crls.back().empty());
    }
    const CaStoreFiles files(root, c.ca != nullptr ? std::vector<std::string>{c.ca} : std::vector<std::string>{}, crls);
    const bool ownSigner = std::string(c.signer) != "ee256";
    const ProbeRun run =
        probe({"sign", "PKCS7", "", dataFile, outFile,
               ownSigner ? "CN=Signer Under " + std::string(c.ca) : testing_support::subjectOf("ee256"),
               ownSigner ? "-" : pki.file("pins/ee256")},
              {{"MAVIK_ROOT", root.path()}});
    EXPECT_EQ(run.output, c.taken ? "result=0 record=0\n" : "result=5 record=22\n") << run.trace;
    const std::string subject = ownSigner ? "CN=Signer Under " + std::string(c.ca) + ",O=Velmora Test,C=RU"
                                          : "CN=Signer 2012-256,O=Velmora Test,C=RU";
    for (const std::string& part : c.why)
      EXPECT_TRUE(contains(unknownStatusLine(run.trace, subject), part)) << part << "\n" << run.trace;
    const std::string message = opensslSignWith(pki.pem(c.signer), pki.key(c.signer), kData, {"-nodetach"});
    for (const char* format : {"PKCS7", "CADES"}) {
      SCOPED_TRACE(format);
      const VerifyOutcome outcome = verify(message, "", format);
      ASSERT_EQ(outcome.records.size(), 1u);
      EXPECT_EQ(outcome.records[0].result, c.taken ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNKNOWN);
    }
    EXPECT_EQ(opensslTakes(c.signer, c.ca, crls), c.opensslDiffers == nullptr ? c.taken : !c.taken) << c.opensslDiffers;
  }
}

// What signing as ee256 gave with the CRLs `crlsFor(moment)` in the user's
// "CA" store (kept in `files`), `moment` a few seconds ahead; signed again
// with a later moment while the signing ends at or after its moment, as it
// may on a loaded machine. `moment` is 0 when none ended before it with a
// minute's lead.
struct SignedBefore {
  time_t moment = 0;
  SAPRETURN result = -1;
};
SignedBefore signBefore(const StoreRootCopy& root, std::optional<CaStoreFiles>& files,
                        const std::function<std::vector<std::string>(time_t moment)>& crlsFor) {
  SignedBefore signedBefore;
  for (const time_t lead : {3, 15, 60}) {
    const time_t moment = time(nullptr) + lead;
    files.reset();
    files.emplace(root, std::vector<std::string>{}, crlsFor(moment));
    RecordList signer;
    signer.add(testing_support::subjectOf("ee256"), "", pinOf("ee256"));
    signedBefore.result = sign(signer.get(), kData).result;
    if (time(nullptr) < moment) {
      signedBefore.moment = moment;
      break;
    }
  }
  return signedBefore;
}

// A host that keeps running sees a revocation from its date: the chain
// result kept for the signer lasts only until then.
TEST(RevocationAtSigning, ARevocationCountsFromItsDateInARunningHost) {
  StoreRootCopy root;
  root.use();
  std::optional<CaStoreFiles> files;
  const SignedBefore before = signBefore(root, files, [](time_t moment) {
    return std::vector<std::string>{crlOn({"ca", "ca", moment - 60, moment + kDay, "ee256", moment})};
  });
  ASSERT_NE(before.moment, 0) << "no signing ended before its revocation date";
  EXPECT_EQ(before.result, SSF_API_OK);
  while (time(nullptr) <= before.moment) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RecordList after;
  after.add(testing_support::subjectOf("ee256"), "", pinOf("ee256"));
  EXPECT_EQ(sign(after.get(), kData).result, SSF_API_NOSIGNER);
  EXPECT_EQ(after.result(0), SSF_API_SIGRCP_UNKNOWN);
}

// A CRL dated ahead of this host's clock by more than 5 minutes is not
// issued yet, and lifts no hold; a host that keeps running sees it lift the
// hold as soon as its clock reaches 5 minutes before that date: the chain
// result kept for the signer lasts only until then.
TEST(RevocationAtSigning, ACrlDatedAheadCountsOnceTheClockReachesIt) {
  StoreRootCopy root;
  root.use();
  std::optional<CaStoreFiles> files;
  const SignedBefore before = signBefore(root, files, [](time_t moment) {
    const time_t now = time(nullptr);
    const time_t dated = moment + 5 * 60;
    // The hold is newer than the fixture's CRL.
    return std::vector<std::string>{
        crlOn({"ca", "ca", now, dated + kDay, "ee256", now - 3600, CRL_REASON_CERTIFICATE_HOLD}),
        crlOn({"ca", "ca", dated, dated + kDay, nullptr, 0})};
  });
  ASSERT_NE(before.moment, 0) << "no signing ended before the CRL dated ahead was issued";
  EXPECT_EQ(before.result, SSF_API_NOSIGNER);
  while (time(nullptr) < before.moment) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RecordList after;
  after.add(testing_support::subjectOf("ee256"), "", pinOf("ee256"));
  EXPECT_EQ(sign(after.get(), kData).result, SSF_API_OK);
}

// The message with the fixture certificates named as its certificates, in
// that order.
std::string withCertificates(const std::string& message, const std::vector<std::string>& names) {
  std::vector<std::string> certificates;
  for (const std::string& name : names) certificates.push_back(derOfPem(Pki::get().pem(name)));
  return carrying(message, certificates);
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

// The signers of a message share what their chains find among its
// certificates, found by the message and not by what it holds: messages of
// one signer under the sub-CA, which no store holds, verified in turn in one
// process, with the sub-CA carried, without it, and with it again, each get
// the verdict of what they carry, whichever was verified before.
TEST(RevocationAtVerifying, EachMessageIsJudgedOnWhatItCarriesWhateverCameBefore) {
  StoreRootCopy root;
  root.use();
  const Pki& pki = Pki::get();
  const time_t now = time(nullptr);
  const std::string signedBySubSigner =
      opensslSignWith(pki.pem("subsigner"), pki.key("subsigner"), kData, {"-nodetach"});
  ASSERT_FALSE(signedBySubSigner.empty());
  const CaStoreFiles files(root, {}, {crlOn({"subca", "subca", now - 60, now + kDay, nullptr, 0})});
  const std::string withSubCa = withCertificates(signedBySubSigner, {"subca", "subsigner"});
  const std::string withoutSubCa = withCertificates(signedBySubSigner, {"subsigner"});
  for (const char* format : {"PKCS7", "CADES"}) {
    for (const auto& [message, accepted] : {std::pair{&withSubCa, true}, std::pair{&withoutSubCa, false},
                                            std::pair{&withSubCa, true}, std::pair{&withoutSubCa, false}}) {
      SCOPED_TRACE(std::string(format) + (accepted ? ", the sub-CA carried" : ", the sub-CA nowhere"));
      const VerifyOutcome outcome = verify(*message, "", format);
      ASSERT_EQ(outcome.records.size(), 1u);
      EXPECT_EQ(outcome.records[0].result == SSF_API_SIGRCP_OK, accepted);
    }
  }
}

// A signer under the sub-CA in a copy of the PKI: "Sub Look Signer", the
// key of "ee256" that the sub-CA certified, in the user's "My" store, with
// a current CRL of the sub-CA in the "CA" store. No store holds the sub-CA
// itself unless a case puts it there.
class SubCaSigner {
 public:
  explicit SubCaSigner(const StoreRootCopy& root) : SubCaSigner(root, time(nullptr)) {}

  const std::string& pem() const { return pem_; }

  Produced sign(const char* format) const {
    RecordList signers;
    signers.add("CN=Sub Look Signer", "", pinOf("ee256"));
    return ssftest::sign(signers.get(), kData, false, format);
  }

 private:
  SubCaSigner(const StoreRootCopy& root, time_t now)
      : pem_(certificateOn({"subca", "ee256", "Sub Look Signer", 0x5D, now - 3600, now + 30 * kDay,
                            testing_support::CertificateKind::signer})),
        crl_(root.path() + "/stores/user/CA/crl/subca.crl",
             crlOn({"subca", "subca", now - 60, now + kDay, nullptr, 0})) {
    EXPECT_EQ(root.admin({"add-cert", "user/My", pem_, "--container", "ee256"}), 0);
  }

  std::string pem_;
  ScopedFile crl_;
};

class SubCaLookAlikeTimeStamps : public CadesTest {};

// Sixteen look-alikes of the sub-CA (its name and key identifier, another
// key, a stranger's signature), each before it in DER, decide no chain of
// a signer under it, however many stand before it: stored in the "CA"
// store before the sub-CA, they leave the signer taken at signing and its
// message verifying, in the PKCS#7 and CAdES ways; added to the
// certificates of a CAdES-X Long message, which no signature covers, whose
// certificate values carry the sub-CA that no store holds any more, they
// leave it verifying.
TEST_F(SubCaLookAlikeTimeStamps, SixteenLookAlikesOfTheSubCaDecideNothing) {
  const Pki& pki = Pki::get();
  StoreRootCopy root;
  root.use();
  const SubCaSigner signer(root);
  const std::vector<std::string> lookAlikes = testing_support::lookAlikes();
  const std::string subCa = derOfPem(pki.pem("subca"));
  std::vector<std::string> carried = {derOfPem(signer.pem())};
  for (const std::string& name : lookAlikes) {
    carried.push_back(derOfPem(pki.pem(name)));
    // DER orders encodings as std::string orders them.
    ASSERT_LT(carried.back(), subCa) << name;
  }
  auto expectVerifies = [](const std::string& message, const char* format) {
    const VerifyOutcome outcome = verify(message, "", format);
    EXPECT_EQ(outcome.result, SSF_API_OK);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_OK);
  };
  {
    const CaStoreFiles stored(root, testing_support::withSubCaLast(lookAlikes), {});
    for (const char* format : {"PKCS7", "CADES"}) {
      SCOPED_TRACE(std::string("stored after the sub-CA's look-alikes, ") + format);
      const Produced made = signer.sign(format);
      ASSERT_EQ(made.result, SSF_API_OK);
      expectVerifies(made.bytes, format);
    }
  }
  Produced xLong;
  {
    const CaStoreFiles stored(root, {"subca"}, {});
    xLong = signer.sign("CADES");
  }
  ASSERT_EQ(xLong.result, SSF_API_OK);
  for (const char* format : {"CADES", "PKCS7_ANY"}) {
    SCOPED_TRACE(std::string("an X-Long carrying the sub-CA in its values, the look-alikes added, ") + format);
    expectVerifies(carrying(xLong.bytes, carried), format);
  }
}

// `message` with its signers in the reverse order: a signer's verdict may
// not depend on which of them was judged first.
std::string withSignersReversed(const std::string& message) {
  testing_support::der::Node tree = testing_support::der::parse(message);
  std::vector<testing_support::der::Node>& signerInfos = tree.at({1, 0}).children.back().children;
  std::reverse(signerInfos.begin(), signerInfos.end());
  return testing_support::der::encode(tree);
}

// Signers of one message share what their chains find among its
// certificates where what each carries of its own puts the same
// certificates on the path, and only there. Beside look-alikes of the
// sub-CA, which neither the stores nor the message hold, two X-Long signers
// under it, whose certificate values carry it, verify, and a plain
// co-signer under it, which carries nothing of its own, does not, whichever
// of them comes first.
TEST_F(SubCaLookAlikeTimeStamps, EachSignerIsJudgedOnWhatItCarriesBesideTheMessage) {
  const Pki& pki = Pki::get();
  StoreRootCopy root;
  root.use();
  const SubCaSigner first(root);
  const time_t now = time(nullptr);
  const std::string secondPem = certificateOn({"subca", "ee256", "Sub Second Signer", 0x5E, now - 3600,
                                               now + 30 * kDay, testing_support::CertificateKind::signer});
  const std::string plainPem = certificateOn({"subca", "ee256", "Sub Plain Signer", 0x5F, now - 3600, now + 30 * kDay,
                                              testing_support::CertificateKind::signer});
  ASSERT_EQ(root.admin({"add-cert", "user/My", secondPem, "--container", "ee256"}), 0);
  ASSERT_EQ(root.admin({"add-cert", "user/My", plainPem, "--container", "ee256"}), 0);
  Produced cosigned;
  {
    const CaStoreFiles stored(root, {"subca"}, {});
    const Produced xLong = first.sign("CADES");
    ASSERT_EQ(xLong.result, SSF_API_OK);
    Record second("CN=Sub Second Signer", "", pinOf("ee256"));
    const Produced twoXLongs = addSign(xLong.bytes, second.get(), "", true, "CADES");
    ASSERT_EQ(twoXLongs.result, SSF_API_OK);
    Record plain("CN=Sub Plain Signer", "", pinOf("ee256"));
    cosigned = addSign(twoXLongs.bytes, plain.get(), "", true, "PKCS7");
  }
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  std::vector<std::string> carried = {derOfPem(first.pem()), derOfPem(secondPem), derOfPem(plainPem)};
  for (const std::string& name : testing_support::lookAlikes()) carried.push_back(derOfPem(pki.pem(name)));
  const std::string message = carrying(cosigned.bytes, carried);
  for (const std::string& order : {message, withSignersReversed(message)}) {
    SCOPED_TRACE(order == message ? "the signers as co-signing left them" : "the signers in reverse");
    const VerifyOutcome outcome = verify(order, "", "CADES");
    ASSERT_EQ(outcome.records.size(), 3u);
    for (const SignerRecord& record : outcome.records) {
      const bool carriesTheSubCa = !contains(record.id, "Sub Plain Signer");
      EXPECT_EQ(record.result == SSF_API_SIGRCP_OK, carriesTheSubCa) << record.id;
    }
  }
}

class SubCaEnhancementTimeStamps : public CadesTest {};

// An X-Long of the signer under the sub-CA, stamped by the sub-CA's own
// authority, whose tokens carry its certificate alone, made while the "CA"
// store held the sub-CA, is handled once it holds it no more: only the
// signer's certificate values carry the sub-CA then, and its verification
// completes the authority's chain with them. An enhancement judges the
// signer's time stamps on that same evidence, so it takes what its
// verification takes: the signer enhanced, or every signer, alone or
// beside a plain co-signer, is left as it is, and the co-signer is
// enhanced (by the root's authority) and verifies. Where a CRL of the
// stores revokes the sub-CA from before the token, verification refuses
// the time stamp (status 3), and so does every enhancement, leaving the
// message as it was.
TEST_F(SubCaEnhancementTimeStamps, AnEnhancementTakesTheTimeStampsItsVerificationTakes) {
  const TimeStampAuthority subCaAuthority("ok", "tsasub");
  // The default service of the root copy, which copies the setting.
  setDefaultTimeStampService(subCaAuthority.url());
  StoreRootCopy root;
  root.use();
  const SubCaSigner signer(root);
  Produced xLong;
  {
    const CaStoreFiles stored(root, {"subca"}, {});
    xLong = signer.sign("CADES");
  }
  ASSERT_EQ(xLong.result, SSF_API_OK);
  Record cosigner(testing_support::subjectOf("ee512"), "", pinOf("ee512"));
  const Produced cosigned = addSign(xLong.bytes, cosigner.get(), "", true, "PKCS7");
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  for (const char* format : {"CADES", "PKCS7_ANY"}) {
    const VerifyOutcome outcome = verify(xLong.bytes, "", format);
    ASSERT_EQ(outcome.records.size(), 1u) << format;
    ASSERT_EQ(outcome.records[0].result, SSF_API_SIGRCP_OK) << format << ": the X-Long verifies";
  }
  const time_t now = time(nullptr);
  const std::string revokingSubCa =
      crlOn({"ca", "ca", now - 60, now + kDay, "subca", now - 7200, CRL_REASON_KEY_COMPROMISE});
  ASSERT_FALSE(revokingSubCa.empty());
  const struct Case {
    const char* what;
    const std::string& message;
    std::optional<DWORD> index;  // every signer without one
    bool subCaRevoked;
  } cases[] = {
      {"the signer enhanced", xLong.bytes, 0, false},
      {"every signer enhanced", xLong.bytes, std::nullopt, false},
      {"every signer enhanced, a plain co-signer beside it", cosigned.bytes, std::nullopt, false},
      {"the signer enhanced, the sub-CA revoked", xLong.bytes, 0, true},
      {"every signer enhanced, the sub-CA revoked", xLong.bytes, std::nullopt, true},
      {"every signer enhanced, a plain co-signer beside it, the sub-CA revoked", cosigned.bytes, std::nullopt, true},
  };
  const std::string stampedSignature = signerSignatures(xLong.bytes).at(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CaStoreFiles crls(root, {}, c.subCaRevoked ? std::vector<std::string>{revokingSubCa}
                                                     : std::vector<std::string>{});
    // The signers' set is in DER order: the X-Long's signer is found by its signature.
    const std::vector<std::string> signatures = signerSignatures(c.message);
    const auto stamped = static_cast<DWORD>(
        std::find(signatures.begin(), signatures.end(), stampedSignature) - signatures.begin());
    ASSERT_LT(stamped, signatures.size());
    EXPECT_EQ(cadesVerificationStatus(c.message, stamped),
              c.subCaRevoked ? CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP : CADES_VERIFY_SUCCESS);
    const Enhancement enhanced =
        cadesEnhancement(c.message, tsa_.url(), c.index ? std::optional<DWORD>(stamped) : std::nullopt);
    if (c.subCaRevoked) {
      EXPECT_EQ(enhanced.error, CADES_E_VERIFY_STATUS + CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP);
      EXPECT_EQ(enhanced.message, c.message);
      continue;
    }
    EXPECT_EQ(enhanced.error, 0u);
    if (signatures.size() == 1) {
      EXPECT_EQ(enhanced.message, c.message) << "the signer is left as it is";
    }
    const VerifyOutcome outcome = verify(enhanced.message, "", "CADES");
    EXPECT_EQ(outcome.result, SSF_API_OK);
    ASSERT_EQ(outcome.records.size(), signatures.size());
    for (const SignerRecord& record : outcome.records) EXPECT_EQ(record.result, SSF_API_SIGRCP_OK) << record.id;
  }
}

// The time stamps of a message's signers share what their authority's
// chain finds among its certificates where the signers' own values put the
// same certificates on that chain, and only there. With the sub-CA in no
// store and not among the message's certificates, the tokens of the
// sub-CA's authority verify for the X-Long signer under the sub-CA, whose
// values carry it, and not for the X-Long co-signer under the root, whose
// values do not, whichever of them is verified first.
TEST_F(SubCaEnhancementTimeStamps, EachTimeStampIsJudgedOnWhatItsSignerCarries) {
  const TimeStampAuthority subCaAuthority("ok", "tsasub");
  setDefaultTimeStampService(subCaAuthority.url());
  StoreRootCopy root;
  root.use();
  const SubCaSigner signer(root);
  Produced cosigned;
  {
    const CaStoreFiles stored(root, {"subca"}, {});
    const Produced xLong = signer.sign("CADES");
    ASSERT_EQ(xLong.result, SSF_API_OK);
    Record cosigner(testing_support::subjectOf("ee512"), "", pinOf("ee512"));
    cosigned = addSign(xLong.bytes, cosigner.get(), "", true, "CADES");
  }
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  const std::string message =
      carrying(cosigned.bytes, {derOfPem(signer.pem()), derOfPem(Pki::get().pem("ee512"))});
  for (const std::string& order : {message, withSignersReversed(message)}) {
    SCOPED_TRACE(order == message ? "the signers as co-signing left them" : "the signers in reverse");
    const VerifyOutcome outcome = verify(order, "", "CADES");
    ASSERT_EQ(outcome.records.size(), 2u);
    for (const SignerRecord& record : outcome.records)
      EXPECT_EQ(record.result == SSF_API_SIGRCP_OK, contains(record.id, "Sub Look Signer")) << record.id;
  }
}

// The path of a file `name` in the user's store `store` of `root`.
std::string storeFile(const StoreRootCopy& root, const std::string& store, const std::string& name) {
  return root.path() + "/stores/user/" + store + "/" + name;
}

// Twins of the sub-CA that its root issued for the sub-CA's own name and
// key, each of which DER puts before the genuine certificate, but that may
// not act as a CA above the signer: a chain through the genuine one passes
// wherever the twin stands and whichever comes first. Each twin is carried
// beside the genuine certificate in either order (PKCS7, CADES and
// PKCS7_ANY), stored beside it (SsfSign, then verification), and added to
// an X-Long whose certificate values carry the genuine one, stamped by an
// authority under the sub-CA, whose token's chain meets the twin too.
TEST_F(SubCaLookAlikeTimeStamps, ATwinThatMayNotIssueDecidesNoChain) {
  const Pki& pki = Pki::get();
  StoreRootCopy root;
  root.use();
  const time_t now = time(nullptr);
  const std::string subCa = derOfPem(pki.pem("subca"));
  const std::string subject = "/C=RU/O=Velmora Test/CN=Test Sub CA";
  const std::string ca =
      "basicConstraints = critical, CA:TRUE\nkeyUsage = "
      "critical, keyCertSign, cRLSign\n";
  struct Twin {
    const char* what;
    std::string extensions;
    bool deeper;          // the signer is under a CA the sub-CA issued
    std::string refusal;  // traced of the chain through it
  };
  const Twin twins[] = {
      {"CA:FALSE with keyUsage digitalSignature",
       "basicConstraints = critical, CA:FALSE\nkeyUsage = critical, "
       "digitalSignature\n",
       false,
       "CN=Test Sub CA,O=Velmora Test,C=RU at depth 1 is refused: invalid CA "
       "certificate"},
      {"CA:TRUE without keyCertSign",
       "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, "
       "digitalSignature\n",
       false,
       "CN=Test Sub CA,O=Velmora Test,C=RU at depth 1 is refused: key usage "
       "does not include certificate signing"},
      {"name constraints that exclude the signer",
       // Without key identifiers, so that it is the shorter.
       ca + "subjectKeyIdentifier = none\nauthorityKeyIdentifier = none\n"
            "nameConstraints = critical, excluded;dirName:ours\n[ours]\nC = "
            "RU\nO = Velmora Test\n",
       false,
       "CN=Twin Signer,O=Velmora Test,C=RU at depth 0 is refused: excluded "
       "subtree violation"},
      {"pathLen 0 above a deeper chain",
       "basicConstraints = critical, CA:TRUE, pathlen:0\nkeyUsage = critical, "
       "keyCertSign, cRLSign\n"
       "authorityKeyIdentifier = none\n",
       true,
       "CN=Test Sub CA,O=Velmora Test,C=RU at depth 2 is refused: path length "
       "constraint exceeded"},
  };
  // A CA under the sub-CA, with the keys of its signer and of "ee256".
  const std::string folder = scratchFile("twin-pki");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  testing_support::writeFile(folder + "/subsub.key", testing_support::readFile(pki.key("subsigner")));
  testing_support::writeFile(folder + "/ee256.key", testing_support::readFile(pki.key("ee256")));
  testing_support::writeFile(folder + "/subsub.pem",
                             testing_support::readFile(issueCertificate(
                                 folder + "/subsub.key", "/C=RU/O=Velmora Test/CN=Test Sub Sub CA", pki.pem("subca"),
                                 pki.key("subca"), "97", ca + "subjectKeyIdentifier = hash\n")));
  const std::string subSub = derOfPem(folder + "/subsub.pem");
  ASSERT_FALSE(subSub.empty());
  const std::string signerPem = certificateOn(
      {"subca", "ee256", "Twin Signer", 0x6A, now - 3600, now + 30 * kDay, testing_support::CertificateKind::signer});
  const std::string deepPem = certificateOn({"subsub", "ee256", "Deep Twin Signer", 0x6B, now - 3600, now + 30 * kDay,
                                             testing_support::CertificateKind::signer},
                                            folder);
  ASSERT_EQ(root.admin({"add-cert", "user/My", signerPem, "--container", "ee256"}), 0);
  ASSERT_EQ(root.admin({"add-cert", "user/My", deepPem, "--container", "ee256"}), 0);
  const ScopedFile subCaCrl(storeFile(root, "CA", "crl/subca.crl"),
                            crlOn({"subca", "subca", now - 60, now + kDay, nullptr, 0}));
  const ScopedFile subSubCrl(storeFile(root, "CA", "crl/subsub.crl"),
                             crlOn({"subsub", "subsub", now - 60, now + kDay, nullptr, 0}, folder));
  TimeStampAuthority subTsa("ok", "tsasub");
  setDefaultTimeStampService(subTsa.url());

  for (const Twin& twin : twins) {
    const std::string twinPem =
        issueCertificate(pki.key("subca"), subject, pki.pem("ca"), pki.key("ca"), "7", twin.extensions);
    const std::string twinDer = derOfPem(twinPem);
    // DER orders encodings as std::string orders them.
    ASSERT_LT(twinDer, subCa) << twin.what;
    const std::string signer = twin.deeper ? deepPem : signerPem;
    const std::string signerName = twin.deeper ? "CN=Deep Twin Signer" : "CN=Twin Signer";
    std::vector<std::string> above = {subCa};
    if (twin.deeper) above.push_back(subSub);
    auto signedAs = [&signerName](const char* format) {
      RecordList signers;
      signers.add(signerName, "", pinOf("ee256"));
      return sign(signers.get(), kData, false, format);
    };
    auto expectVerifies = [](const std::string& message, const char* format) {
      const VerifyOutcome outcome = verify(message, "", format);
      EXPECT_EQ(outcome.result, SSF_API_OK);
      ASSERT_EQ(outcome.records.size(), 1u);
      EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_OK);
    };

    const std::string message = opensslSignWith(signer, pki.key("ee256"), kData, {"-nodetach"});
    ASSERT_FALSE(message.empty());
    for (const bool twinFirst : {true, false}) {
      std::vector<std::string> carried = above;
      carried.insert(twinFirst ? carried.begin() : carried.end(), twinDer);
      carried.push_back(derOfPem(signer));
      for (const char* format : {"PKCS7", "CADES", "PKCS7_ANY"}) {
        SCOPED_TRACE(std::string(twin.what) + ", carried " + (twinFirst ? "first, " : "last, ") + format);
        expectVerifies(carrying(message, carried), format);
      }
    }
    {
      // Carried alone, the twin is refused, and the trace says why.
      std::vector<std::string> alone = above;
      alone[0] = twinDer;
      alone.push_back(derOfPem(signer));
      const ProbeRun run =
          probe({"verify", scratchWith("twin-alone", carrying(message, alone))}, {{"MAVIK_ROOT", root.path()}});
      EXPECT_EQ(run.output, "result=5\n") << twin.what;
      EXPECT_TRUE(
          contains(run.trace, "#error#: certificate chain of " + signerName + ",O=Velmora Test,C=RU: " + twin.refusal))
          << twin.what << "\n"
          << run.trace;
    }
    {
      const ScopedFile twinStored(storeFile(root, "CA", "8000-twin.cer"), twinDer);
      const ScopedFile subCaStored(storeFile(root, "CA", "8001-subca.cer"), subCa);
      const ScopedFile subSubStored(storeFile(root, "CA", "8002-subsub.cer"), subSub);
      SCOPED_TRACE(std::string(twin.what) + ", both stored");
      const Produced made = signedAs("PKCS7");
      EXPECT_EQ(made.result, SSF_API_OK);
      if (made.result == SSF_API_OK) expectVerifies(made.bytes, "PKCS7");
    }
    Produced xLong;
    {
      const ScopedFile subCaStored(storeFile(root, "CA", "8001-subca.cer"), subCa);
      const ScopedFile subSubStored(storeFile(root, "CA", "8002-subsub.cer"), subSub);
      xLong = signedAs("CADES");
    }
    ASSERT_EQ(xLong.result, SSF_API_OK) << twin.what;
    std::vector<std::string> carried = {twinDer, derOfPem(signer)};
    for (const char* format : {"CADES", "PKCS7_ANY"}) {
      SCOPED_TRACE(std::string(twin.what) + ", added to an X-Long, " + format);
      expectVerifies(carrying(xLong.bytes, carried), format);
    }
  }
}

// The CA extensions of a twin of the sub-CA, without key identifiers, so
// that DER puts it before the genuine certificate, and those of a signer.
const std::string kTwinCa =
    "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = none\nauthorityKeyIdentifier = none\n";
const std::string kSubCaSubject = "/C=RU/O=Velmora Test/CN=Test Sub CA";

// A folder laid out as the test PKI's pki/ for certificates and CRLs made
// in a case: the fixture's root, its certificate and key, and the keys
// named (each a fixture key under a name of the case's).
std::string caseFolder(const std::string& stem, const std::map<std::string, std::string>& keys) {
  const Pki& pki = Pki::get();
  const std::string folder = scratchFile(stem);
  EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
  testing_support::writeFile(folder + "/ca.pem", testing_support::readFile(pki.pem("ca")));
  testing_support::writeFile(folder + "/ca.key", testing_support::readFile(pki.key("ca")));
  for (const auto& [name, fixture] : keys)
    testing_support::writeFile(folder + "/" + name + ".key", testing_support::readFile(pki.key(fixture)));
  return folder;
}

class SubCaRevokedTwinTimeStamps : public CadesTest {};

// Twins of the sub-CA (its name and key) that DER puts before it and whose
// chain is refused for its revocation: a predecessor that the root revoked
// as superseded, and one that a second root of the stores issued and whose
// CRL is nowhere. Carried beside the genuine sub-CA, first or last, in the
// message's certificates or in the signer's certificate values, neither
// decides the signer in the CAdES way: SsfVerify CADES and
// CadesMsgVerifySignature take the chain through the genuine one, which
// passes. Stored beside it, neither keeps SsfSign CADES from signing, nor
// CadesMsgEnhanceSignature from enhancing a message, whose X-Long verifies.
// The revoked twin alone refuses the signer as it always has, status 7, the
// CRL that revokes it traced.
TEST_F(SubCaRevokedTwinTimeStamps, ATwinRefusedForItsRevocationDecidesNoChain) {
  const Pki& pki = Pki::get();
  StoreRootCopy root;
  root.use();
  const time_t now = time(nullptr);
  const SubCaSigner signer(root);
  const std::string signerDer = derOfPem(signer.pem());
  const std::string subCa = derOfPem(pki.pem("subca"));
  const std::string folder = caseFolder("revoked-twins", {{"second", "tsasub"}});
  const std::string predecessor =
      issueCertificate(pki.key("subca"), kSubCaSubject, pki.pem("ca"), pki.key("ca"), "71", kTwinCa);
  testing_support::writeFile(folder + "/predecessor.pem", testing_support::readFile(predecessor));
  const std::string secondRoot = certificateOn(
      {nullptr, "second", "Test Second Root", 1, now - kDay, now + 365 * kDay, testing_support::CertificateKind::root},
      folder);
  const std::string underSecond =
      issueCertificate(pki.key("subca"), kSubCaSubject, secondRoot, folder + "/second.key", "72", kTwinCa);
  const ScopedFile revoking(
      storeFile(root, "CA", "crl/predecessor.crl"),
      crlOn({"ca", "ca", now - 60, now + kDay, "predecessor", now - 7200, CRL_REASON_SUPERSEDED}, folder));
  const ScopedFile secondAnchor(storeFile(root, "Root", "8000-second.cer"), derOfPem(secondRoot));
  const struct Twin {
    const char* what;
    std::string der;
  } twins[] = {{"a predecessor its root revoked", derOfPem(predecessor)},
               {"a twin under a second root whose CRL is nowhere", derOfPem(underSecond)}};

  const std::string message = opensslSignWith(signer.pem(), pki.key("ee256"), kData, {"-nodetach"});
  ASSERT_FALSE(message.empty());
  Produced xLong;
  {
    const ScopedFile subCaStored(storeFile(root, "CA", "8001-subca.cer"), subCa);
    xLong = signer.sign("CADES");
  }
  ASSERT_EQ(xLong.result, SSF_API_OK);
  // Its certificate values carry the signer's path, the sub-CA and the root;
  // the message, the signer alone.
  const std::string xLongAlone = carrying(xLong.bytes, {signerDer});
  const std::vector<std::string> path = {signerDer, subCa, derOfPem(pki.pem("ca"))};
  auto expectVerifies = [](const std::string& verified) {
    const VerifyOutcome outcome = verify(verified, "", "CADES");
    EXPECT_EQ(outcome.result, SSF_API_OK);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_OK);
    EXPECT_EQ(cadesVerificationStatus(verified, 0), CADES_VERIFY_SUCCESS);
  };

  for (const Twin& twin : twins) {
    // DER orders encodings as std::string orders them.
    ASSERT_LT(twin.der, subCa) << twin.what;
    for (const bool twinFirst : {true, false}) {
      const std::vector<std::string> beside =
          twinFirst ? std::vector<std::string>{twin.der, subCa} : std::vector<std::string>{subCa, twin.der};
      std::vector<std::string> carried = beside;
      carried.push_back(signerDer);
      std::vector<std::string> values = path;
      values.insert(twinFirst ? values.begin() : values.end(), twin.der);
      const std::string where = std::string(twin.what) + (twinFirst ? ", first" : ", last");
      {
        SCOPED_TRACE(where + " in the message's certificates");
        expectVerifies(carrying(message, carried));
      }
      {
        SCOPED_TRACE(where + " in the signer's certificate values");
        expectVerifies(withCertificateValues(xLongAlone, 0, values));
      }
    }
    SCOPED_TRACE(std::string(twin.what) + ", both stored");
    const ScopedFile twinStored(storeFile(root, "CA", "8000-twin.cer"), twin.der);
    const ScopedFile subCaStored(storeFile(root, "CA", "8001-subca.cer"), subCa);
    const Produced made = signer.sign("CADES");
    EXPECT_EQ(made.result, SSF_API_OK);
    if (made.result == SSF_API_OK) expectVerifies(made.bytes);
    const Enhancement enhanced = cadesEnhancement(message, tsa_.url(), 0);
    EXPECT_EQ(enhanced.error, 0u);
    if (enhanced.error == 0) expectVerifies(enhanced.message);
  }

  const std::string alone = carrying(message, {twins[0].der, signerDer});
  EXPECT_EQ(cadesVerificationStatus(alone, 0), CADES_VERIFY_CHAIN_CERT_REVOCATION);
  const ProbeRun run =
      probe({"verify", scratchWith("revoked-twin-alone", alone), "CADES"}, {{"MAVIK_ROOT", root.path()}});
  EXPECT_EQ(run.output, "result=5\n");
  EXPECT_TRUE(contains(run.trace,
                       "#error#: signer 0 of the message: the signer certificate's CA CN=Test Sub CA,O=Velmora "
                       "Test,C=RU is revoked: the CRL of CN=Test Root CA,O=Velmora Test,C=RU issued " +
                           iso8601(now - 60) + " lists serial 47 as revoked since " + iso8601(now - 7200)))
      << run.trace;
}

// A certificate of the sub-CA's name and key that requires an explicit
// policy on the path below it (policy constraints requireExplicitPolicy 0,
// its own policy 1.2.3.4), above a signer whose certificate names none:
// RFC 5280's policy processing refuses the chain, as `openssl verify
// -policy_check` does, in PKCS7, CADES and PKCS7_ANY and for
// CadesMsgVerifySignature. The genuine sub-CA, which asks for nothing,
// carried beside it in either order, gives a chain that passes in each, and
// stored beside it lets SsfSign sign in both ways.
class SubCaPolicyTimeStamps : public CadesTest {};
TEST_F(SubCaPolicyTimeStamps, ATwinThatRequiresAnExplicitPolicyDecidesNoChain) {
  const Pki& pki = Pki::get();
  StoreRootCopy root;
  root.use();
  const SubCaSigner signer(root);
  const std::string signerDer = derOfPem(signer.pem());
  const std::string subCa = derOfPem(pki.pem("subca"));
  const std::string requiringPem =
      issueCertificate(pki.key("subca"), kSubCaSubject, pki.pem("ca"), pki.key("ca"), "73",
                       kTwinCa + "certificatePolicies = 1.2.3.4\npolicyConstraints = critical, requireExplicitPolicy:0\n");
  const std::string requiring = derOfPem(requiringPem);
  ASSERT_LT(requiring, subCa);
  EXPECT_FALSE(opensslVerifies({"-policy_check", "-untrusted", requiringPem}, signer.pem()));
  EXPECT_TRUE(opensslVerifies({"-policy_check", "-untrusted", pki.pem("subca")}, signer.pem()));
  const std::string message = opensslSignWith(signer.pem(), pki.key("ee256"), kData, {"-nodetach"});
  ASSERT_FALSE(message.empty());
  const struct Case {
    const char* what;
    std::vector<std::string> carried;
    bool passes;
  } cases[] = {
      {"it alone", {requiring, signerDer}, false},
      {"it first, the genuine sub-CA beside it", {requiring, subCa, signerDer}, true},
      {"it last, the genuine sub-CA beside it", {subCa, requiring, signerDer}, true},
  };
  for (const Case& c : cases) {
    const std::string carrying = ssftest::carrying(message, c.carried);
    for (const char* format : {"PKCS7", "CADES", "PKCS7_ANY"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + format);
      const VerifyOutcome outcome = verify(carrying, "", format);
      ASSERT_EQ(outcome.records.size(), 1u);
      EXPECT_EQ(outcome.records[0].result, c.passes ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNKNOWN);
    }
    EXPECT_EQ(cadesVerificationStatus(carrying, 0), c.passes ? CADES_VERIFY_SUCCESS : CADES_VERIFY_NO_CHAIN)
        << c.what;
  }
  const ScopedFile requiringStored(storeFile(root, "CA", "8000-requiring.cer"), requiring);
  const ScopedFile subCaStored(storeFile(root, "CA", "8001-subca.cer"), subCa);
  for (const char* format : {"PKCS7", "CADES"}) {
    SCOPED_TRACE(std::string("both stored, ") + format);
    const Produced made = signer.sign(format);
    EXPECT_EQ(made.result, SSF_API_OK);
  }
}

// A time-stamp authority whose certificate requires an explicit policy
// (requireExplicitPolicy 0) is held to it as a signer's chain is: without a
// policy of its own, its tokens are refused and SsfSign CADES with it
// fails; with one (1.2.3.4), they are taken.
TEST_F(SubCaPolicyTimeStamps, AnAuthorityIsHeldToThePolicyItsCertificateRequires) {
  const Pki& pki = Pki::get();
  const std::string authority =
      "extendedKeyUsage = critical, timeStamping\nkeyUsage = critical, digitalSignature\n"
      "policyConstraints = critical, requireExplicitPolicy:0\n";
  const struct Case {
    const char* what;
    std::string extensions;
    bool signs;
  } cases[] = {
      {"no policy of its own", authority, false},
      {"the policy 1.2.3.4", authority + "certificatePolicies = 1.2.3.4\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string certificate = issueCertificate(pki.key("tsa"), "/C=RU/O=Velmora Test/CN=Test Policy TSA",
                                                     pki.pem("ca"), pki.key("ca"), "76", c.extensions);
    const TimeStampAuthority service("ok", "tsa", 0, certificate);
    const DefaultTimeStampService asDefault(service.url());
    StoreRootCopy root;
    root.use();
    RecordList signers;
    signers.add(testing_support::subjectOf("ee256"), "", pinOf("ee256"));
    EXPECT_EQ(sign(signers.get(), kData, false, "CADES").result == SSF_API_OK, c.signs);
  }
}

// How many chains the probe builds verifying `message` in `format`, with
// the platform on `root`.
unsigned chainBuildings(const StoreRootCopy& root, const std::string& message, const std::string& format) {
  const std::string count = scratchFile("chain-buildings");
  probe({"verify", scratchWith("counted", message), format},
        {{"MAVIK_ROOT", root.path()},
         {"LD_PRELOAD", CHAIN_BUILDINGS_COUNTER},
         {"CHAIN_BUILDINGS_FILE", count},
         // A build with the sanitizers would have their run-time come first.
         {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
  return static_cast<unsigned>(std::stoul(testing_support::readFile(count)));
}

// A chain refused for a fault of the signer's certificate's own (it has
// expired) is refused through every issuer: no other chain is built for
// it, though a twin of its sub-CA (the name and key, its root's signature)
// stands beside the sub-CA, so verification builds as many chains with the
// twin as without it, in the PKCS#7 and CAdES ways.
TEST(ChainSearch, NoOtherIssuerIsTriedForAFaultOfTheCertificatesOwn) {
  const Pki& pki = Pki::get();
  StoreRootCopy root;
  root.use();
  const time_t now = time(nullptr);
  const ScopedFile subCaCrl(storeFile(root, "CA", "crl/subca.crl"),
                            crlOn({"subca", "subca", now - 60, now + kDay, nullptr, 0}));
  const std::string expired = certificateOn({"subca", "ee256", "Expired Sub Signer", 0x74, now - 30 * kDay,
                                             now - kDay, testing_support::CertificateKind::signer});
  const std::string twin =
      derOfPem(issueCertificate(pki.key("subca"), kSubCaSubject, pki.pem("ca"), pki.key("ca"), "75", kTwinCa));
  const std::string subCa = derOfPem(pki.pem("subca"));
  const std::string message = opensslSignWith(expired, pki.key("ee256"), kData, {"-nodetach"});
  ASSERT_FALSE(message.empty());
  for (const char* format : {"PKCS7", "CADES"}) {
    SCOPED_TRACE(format);
    const unsigned alone = chainBuildings(root, carrying(message, {subCa, derOfPem(expired)}), format);
    EXPECT_GT(alone, 0u);
    EXPECT_EQ(chainBuildings(root, carrying(message, {twin, subCa, derOfPem(expired)}), format), alone);
  }
}

// A CA certified again under a new root keeps its name and key: where the
// certificate under the old root, which DER puts first, leads to an anchor
// that has expired or may have no CA below it, the chain through the new
// root passes, in either order the message carries the two.
TEST(RevocationAtVerifying, ACaCertifiedUnderTwoRootsTakesTheRootThatPasses) {
  const Pki& pki = Pki::get();
  const time_t now = time(nullptr);
  const std::string folder = scratchFile("two-roots");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Keys of the fixture, each for a certificate of another name here.
  const std::map<std::string, std::string> keys = {
      {"oldroot", "ca"}, {"newroot", "tsasub"}, {"renewed", "subca"}, {"ee256", "ee256"}};
  for (const auto& [name, fixture] : keys)
    testing_support::writeFile(folder + "/" + name + ".key", testing_support::readFile(pki.key(fixture)));
  const std::string newRoot = certificateOn(
      {nullptr, "newroot", "Test New Root", 1, now - kDay, now + 365 * kDay, testing_support::CertificateKind::root},
      folder);
  testing_support::writeFile(folder + "/newroot.pem", testing_support::readFile(newRoot));
  const std::string renewedSubject = "/C=RU/O=Velmora Test/CN=Test Renewed CA";
  const std::string caExtensions =
      "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, "
      "cRLSign\nsubjectKeyIdentifier = hash\n";
  struct Case {
    const char* what;
    std::function<std::string()> oldRoot;  // its PEM file
  };
  const Case cases[] = {
      {"the old root has expired",
       [&] {
         return certificateOn({nullptr, "oldroot", "Test Old Root", 1, now - 60 * kDay, now - 30 * kDay,
                               testing_support::CertificateKind::root},
                              folder);
       }},
      {"the old root allows no CA below it",
       [&] {
         const std::string out = scratchFile("oldroot.pem");
         opensslOutput({"req", "-new", "-x509", "-key", folder + "/oldroot.key", "-subj",
                        "/C=RU/O=Velmora Test/CN=Test Old Root", "-days", "30", "-set_serial", "1", "-addext",
                        "basicConstraints = critical, CA:TRUE, pathlen:0", "-addext",
                        "keyUsage = critical, keyCertSign, cRLSign", "-out", out});
         return out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreRootCopy root;
    root.use();
    const std::string oldRoot = c.oldRoot();
    testing_support::writeFile(folder + "/oldroot.pem", testing_support::readFile(oldRoot));
    const std::string underOld =
        issueCertificate(folder + "/renewed.key", renewedSubject, oldRoot, folder + "/oldroot.key", "5", caExtensions);
    const std::string underNew =
        issueCertificate(folder + "/renewed.key", renewedSubject, newRoot, folder + "/newroot.key", "6", caExtensions);
    testing_support::writeFile(folder + "/renewed.pem", testing_support::readFile(underNew));
    const std::string oldDer = derOfPem(underOld);
    const std::string newDer = derOfPem(underNew);
    ASSERT_LT(oldDer, newDer);
    const std::string signer = certificateOn({"renewed", "ee256", "Renewed Signer", 0x70, now - 3600, now + 30 * kDay,
                                              testing_support::CertificateKind::signer},
                                             folder);
    const ScopedFile oldAnchor(storeFile(root, "Root", "8000-oldroot.cer"), derOfPem(oldRoot));
    const ScopedFile newAnchor(storeFile(root, "Root", "8001-newroot.cer"), derOfPem(newRoot));
    const ScopedFile rootCrl(storeFile(root, "CA", "crl/newroot.crl"),
                             crlOn({"newroot", "newroot", now - 60, now + kDay, nullptr, 0}, folder));
    const ScopedFile renewedCrl(storeFile(root, "CA", "crl/renewed.crl"),
                                crlOn({"renewed", "renewed", now - 60, now + kDay, nullptr, 0}, folder));
    const std::string message = opensslSignWith(signer, folder + "/ee256.key", kData, {"-nodetach"});
    ASSERT_FALSE(message.empty());
    for (const bool oldFirst : {true, false}) {
      const std::vector<std::string> carried = oldFirst ? std::vector<std::string>{oldDer, newDer, derOfPem(signer)}
                                                        : std::vector<std::string>{newDer, oldDer, derOfPem(signer)};
      for (const char* format : {"PKCS7", "CADES", "PKCS7_ANY"}) {
        SCOPED_TRACE(std::string(oldFirst ? "the old one carried first, " : "the new one carried first, ") + format);
        const VerifyOutcome outcome = verify(carrying(message, carried), "", format);
        ASSERT_EQ(outcome.records.size(), 1u);
        EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_OK);
      }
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
  const std::string caOnly = crlOn({"ca", "ca", now + 60, now + kDay, nullptr, 0, -1, 0, testing_support::kOnlyCa});
  const CaStoreFiles files(root, {}, {held, caOnly});
  const std::string message = opensslSign("ee256", kData, {"-nodetach"});
  for (const char* format : {"PKCS7", "CADES"}) {
    SCOPED_TRACE(format);
    const VerifyOutcome outcome = verify(message, "", format);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_UNKNOWN);
  }
}

// What `openssl cms -verify -crl_check_all` says of `message` (its exit
// code and standard error): it reads the CRLs the message carries, with the
// fixture CA, and no others.
testing_support::ChildResult opensslCrlCheck(const std::string& message) {
  const std::string in = scratchWith("crl-check.der", message);
  return testing_support::runChild("/usr/bin/openssl",
                                   {"cms", "-verify", "-binary", "-inform", "DER", "-in", in, "-CAfile",
                                    Pki::get().pem("ca"), "-crl_check_all", "-out", "/dev/null"},
                                   {{"OPENSSL_CONF", Pki::get().file("openssl.cnf")}},
                                   testing_support::ChildErrors::collected);
}

// The CRLs a message carries in its crls field are evidence as the stores'
// are, in the chain check of the PKCS#7 way and in the CAdES check alike:
// one of the root that lists the signer revokes it (after a verification
// of the same signer without it in the same process, whose chain result is
// kept), one of the root's name that another key signed says nothing, and
// one of the root that lists nothing vouches for the signer where the
// stores have no CRL of the root. OpenSSL judges alike, except where a
// case says why it does not.
TEST(RevocationAtVerifying, CrlsTheMessageCarriesAreEvidence) {
  StoreRootCopy root;
  root.use();
  const time_t now = time(nullptr);
  const std::string message = opensslSign("ee256", kData, {"-nodetach"});
  ASSERT_FALSE(message.empty());
  const std::string revoking =
      crlOn({"ca", "ca", now - 60, now + kDay, "ee256", now - 3600, CRL_REASON_KEY_COMPROMISE});
  const std::string stranger = crlOn({"ca", "stranger", now - 60, now + kDay, "ee256", now - 3600});
  const std::string silent = crlOn({"ca", "ca", now - 60, now + kDay, nullptr, 0});
  ASSERT_FALSE(revoking.empty() || stranger.empty() || silent.empty());
  struct Case {
    const char* what;
    std::vector<std::string> crls;
    bool storesHaveTheRootsCrl;
    bool taken;
    const char* opensslRefusal;            // what openssl says when it refuses; null: it verifies
    const char* opensslDiffers = nullptr;  // why its verdict is not ours; null: it is the same
  };
  const Case cases[] = {
      {"none", {}, true, true, "unable to get certificate CRL",
       "openssl -crl_check_all reads no CRL of the stores, and the message carries none"},
      {"the root's, listing the signer for key compromise", {revoking}, true, false, "certificate revoked"},
      {"of the root's name, signed by another key, listing the signer", {stranger}, true, true,
       "CRL signature failure", "openssl makes the status unknown for a CRL of the issuer's name that fails"},
      {"the root's, listing nothing, the stores holding none of the root", {silent}, false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.storesHaveTheRootsCrl) {
      ASSERT_EQ(root.run("rm \"$R\"/stores/user/CA/crl/*.crl", {}), 0);
    }
    const std::string carrying = c.crls.empty() ? message : withCrls(message, c.crls);
    for (const char* format : {"PKCS7", "PKCS7_ANY", "CADES"}) {
      SCOPED_TRACE(format);
      const VerifyOutcome outcome = verify(carrying, "", format);
      EXPECT_EQ(outcome.result, c.taken ? SSF_API_OK : SSF_API_NOSIGNER);
      ASSERT_EQ(outcome.records.size(), 1u);
      EXPECT_EQ(outcome.records[0].result, c.taken ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNKNOWN);
    }
    const testing_support::ChildResult openssl = opensslCrlCheck(carrying);
    EXPECT_EQ(openssl.exitCode == 0, c.opensslRefusal == nullptr) << openssl.errors;
    if (c.opensslRefusal != nullptr) {
      EXPECT_TRUE(contains(openssl.errors, c.opensslRefusal)) << openssl.errors;
    }
    EXPECT_EQ((openssl.exitCode == 0) == c.taken, c.opensslDiffers == nullptr) << c.opensslDiffers;
  }
}

class CadesRevocationTimeStamps : public CadesTest {};

// A CAdES message whose crls field carries a genuine CRL of the signer's CA
// that lists it for key compromise from before its time stamp is refused,
// in every format, as OpenSSL refuses it; one that dates the revocation
// after the time stamp leaves it verifying in the CAdES way, which judges
// at the time stamp's time, and in the PKCS#7 way, which judges now, where
// OpenSSL, which takes a listing as a revocation whatever its date, still
// refuses it.
TEST_F(CadesRevocationTimeStamps, ACrlInTheCrlsFieldRevokesFromItsDate) {
  const time_t signedAt = time(nullptr);
  const std::string message = cadesMessage("ee256", kData);
  ASSERT_FALSE(message.empty());
  struct Case {
    const char* what;
    time_t revokedAt;
    SAPRETURN cades;  // and PKCS7_ANY, which takes a time-stamped message the CAdES way
    SAPRETURN pkcs7;
  };
  const Case cases[] = {
      {"revoked an hour before the time stamp", signedAt - 3600, SSF_API_SIGRCP_UNKNOWN, SSF_API_SIGRCP_UNKNOWN},
      {"revoked an hour after the time stamp", signedAt + 3600, SSF_API_SIGRCP_OK, SSF_API_SIGRCP_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string crl =
        crlOn({"ca", "ca", signedAt - 60, signedAt + kDay, "ee256", c.revokedAt, CRL_REASON_KEY_COMPROMISE});
    ASSERT_FALSE(crl.empty());
    const std::string carrying = withCrls(message, {crl});
    for (const char* format : {"CADES", "PKCS7_ANY", "PKCS7"}) {
      SCOPED_TRACE(format);
      const SAPRETURN expected = std::string(format) == "PKCS7" ? c.pkcs7 : c.cades;
      const VerifyOutcome outcome = verify(carrying, "", format);
      ASSERT_EQ(outcome.records.size(), 1u);
      EXPECT_EQ(outcome.records[0].result, expected);
    }
    const testing_support::ChildResult openssl = opensslCrlCheck(carrying);
    EXPECT_TRUE(contains(openssl.errors, "certificate revoked")) << openssl.errors;
  }
}

// Its cases set the default time-stamp service, a setting of the store
// root: as a *TimeStamps suite each runs on a copy of the PKI.
class CoSignerRevocationTimeStamps : public CadesTest {};

// SsfAddSign takes a co-signer, the PKCS#7 way and as a CAdES co-signature,
// only where the verification of the message it joins takes it: by the
// stores and by the CRLs the message carries in its crls field. A CRL there
// that lists the co-signer for key compromise refuses it, as SsfVerify
// refuses the same co-signature made before the CRL was put in; one there,
// newer than the stores' CRL that holds the co-signer, lifts the hold, and
// so does nothing where the stores' CRL lists nothing: what is signed then
// verifies. Only the case's CRLs of the root are in the stores.
TEST_F(CoSignerRevocationTimeStamps, CoSignerTakenOnlyWhereVerificationTakesIt) {
  const std::string pkcs7 = opensslSign("ee256", kData, {"-nodetach"});
  const std::string cades = cadesMessage("ee256", kData);
  ASSERT_FALSE(pkcs7.empty() || cades.empty());
  StoreRootCopy root;
  root.use();
  ASSERT_EQ(root.run("rm \"$R\"/stores/user/CA/crl/*.crl", {}), 0);
  const time_t now = time(nullptr);
  const std::string storedSilent = crlOn({"ca", "ca", now - 120, now + kDay, nullptr, 0});
  const std::string storedHold =
      crlOn({"ca", "ca", now - 120, now + kDay, "ee512", now - 3600, CRL_REASON_CERTIFICATE_HOLD});
  const std::string carriedRevoking =
      crlOn({"ca", "ca", now - 60, now + kDay, "ee512", now - 3600, CRL_REASON_KEY_COMPROMISE});
  const std::string carriedSilent = crlOn({"ca", "ca", now - 60, now + kDay, nullptr, 0});
  ASSERT_FALSE(storedSilent.empty() || storedHold.empty() || carriedRevoking.empty() || carriedSilent.empty());
  struct Case {
    const char* what;
    const std::string& stored;
    const std::string& carried;
    bool taken;
  };
  const Case cases[] = {
      {"the message's CRL lists the co-signer for key compromise", storedSilent, carriedRevoking, false},
      {"the stores hold the co-signer, the message's newer CRL lists nothing", storedHold, carriedSilent, true},
      {"neither the stores' CRL nor the message's lists anything", storedSilent, carriedSilent, true},
  };
  for (const char* format : {"PKCS7", "CADES"}) {
    const std::string& message = std::string(format) == "CADES" ? cades : pkcs7;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + format);
      const CaStoreFiles files(root, {}, {c.stored});
      Record cosigner(testing_support::subjectOf("ee512"), "", pinOf("ee512"));
      const Produced cosigned = addSign(withCrls(message, {c.carried}), cosigner.get(), "", true, format);
      EXPECT_EQ(cosigned.result, c.taken ? SSF_API_OK : SSF_API_NOSIGNER);
      EXPECT_EQ(cosigner.result(), c.taken ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNKNOWN);
      if (c.taken && cosigned.result != SSF_API_OK) continue;  // nothing to verify
      std::string verified = cosigned.bytes;
      if (!c.taken) {
        // The co-signature made before the CRL was put in the message.
        Record beforeTheCrl(testing_support::subjectOf("ee512"), "", pinOf("ee512"));
        const Produced made = addSign(message, beforeTheCrl.get(), "", true, format);
        ASSERT_EQ(made.result, SSF_API_OK);
        verified = withCrls(made.bytes, {c.carried});
      }
      const VerifyOutcome outcome = verify(verified, "", format);
      EXPECT_EQ(outcome.result, c.taken ? SSF_API_OK : SSF_API_NOSIGNER);
      ASSERT_EQ(outcome.records.size(), 2u);
      // DER orders the signers of a set, so the co-signer's record is found by its id.
      size_t cosigners = 0;
      for (const SignerRecord& record : outcome.records) {
        const bool isCosigner = contains(record.id, "CN=Signer 2012-512");
        cosigners += isCosigner ? 1 : 0;
        EXPECT_EQ(record.result, isCosigner && !c.taken ? SSF_API_SIGRCP_UNKNOWN : SSF_API_SIGRCP_OK) << record.id;
      }
      EXPECT_EQ(cosigners, 1u);
    }
  }
}

}  // namespace
}  // namespace ssftest
