// SsfAddSign seen from a host: a second signer on messages that OpenSSL and
// SsfSign made, checked by OpenSSL and by SsfVerify; CAdES co-signatures
// with their own time stamps from loopback authorities.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "openssl_values.h"
#include "ssf_helpers.h"

namespace ssftest {
namespace {

using testing_support::runChild;
using testing_support::subjectOf;
using testing_support::writeFile;
using namespace std::string_literals;

const std::string kData = "Co-signed data\0with a zero byte."s;

TEST(AddSign, SecondSignerLeavesTheFirstAsItWas) {
  const std::string original = opensslSign("ee2001", kData, {"-nodetach", "-nocerts"});
  ASSERT_FALSE(original.empty());
  Record signer(subjectOf("ee512"), "", pinOf("ee512"));
  const Produced cosigned = addSign(original, signer.get());
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  EXPECT_EQ(signer.result(), SSF_API_SIGRCP_OK);

  const auto before = signerSignatures(original);
  const auto after = signerSignatures(cosigned.bytes);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 2u);
  ASSERT_FALSE(before[0].empty());
  EXPECT_EQ(std::count(after.begin(), after.end(), before[0]), 1);
  // Only the new signer's certificate was added.
  EXPECT_EQ(certificateCount(cosigned.bytes), 1u);

  const VerifyOutcome outcome = verify(cosigned.bytes);
  EXPECT_EQ(outcome.result, SSF_API_OK);
  std::set<std::string> ids;
  for (const SignerRecord& record : outcome.records) ids.insert(record.id);
  EXPECT_EQ(ids, (std::set<std::string>{"CN=Signer 2001, O=Velmora Test, C=RU", "CN=Signer 2012-512, O=Velmora Test, C=RU"}));
}

TEST(AddSign, OpensslVerifiesBothSignatures) {
  const std::string original = opensslSign("ee256", kData, {"-nodetach"});
  Record signer(subjectOf("ee2001"), "uMy", pinOf("ee2001"));
  const Produced cosigned = addSign(original, signer.get());
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  const Checked checked = opensslVerify(cosigned.bytes);
  EXPECT_TRUE(checked.ok);
  EXPECT_EQ(checked.output, kData);
}

TEST(AddSign, WithoutCertificate) {
  const std::string original = opensslSign("ee256", kData, {"-nodetach"});
  Record signer(subjectOf("ee512"), "", pinOf("ee512"));
  const Produced cosigned = addSign(original, signer.get(), "", false);
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  EXPECT_EQ(certificateCount(cosigned.bytes), 1u);
}

TEST(AddSign, DetachedAndContent) {
  const std::string detached = opensslSign("ee256", kData, {});
  const std::string attached = opensslSign("ee256", kData, {"-nodetach"});
  const std::string oneByteOff = std::string(kData).replace(0, 1, "c");
  struct Case {
    const char* name;
    const std::string& message;
    std::string input;
    SAPRETURN result;
  };
  const Case cases[] = {
      {"detached with its data", detached, kData, SSF_API_OK},
      {"detached without data", detached, "", SSF_API_INVALID_INPUT},
      {"attached, data omitted", attached, "", SSF_API_OK},
      {"attached, same data", attached, kData, SSF_API_OK},
      {"attached, one byte differs", attached, oneByteOff, SSF_API_INVALID_INPUT},
      {"attached, one byte longer", attached, kData + "!", SSF_API_INVALID_INPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record signer(subjectOf("ee512"), "", pinOf("ee512"));
    const Produced cosigned = addSign(c.message, signer.get(), c.input);
    EXPECT_EQ(cosigned.result, c.result);
    if (c.result != SSF_API_OK) {
      EXPECT_TRUE(cosigned.bytes.empty());
      continue;
    }
    const bool isDetached = &c.message == &detached;
    const Checked checked = opensslVerify(cosigned.bytes, isDetached ? kData : "");
    EXPECT_TRUE(checked.ok);
    EXPECT_EQ(verify(cosigned.bytes, isDetached ? kData : "").records.size(), 2u);
  }
}

TEST(AddSign, SignerRecordErrors) {
  const std::string original = opensslSign("ee256", kData, {"-nodetach"});
  const std::string pin = pinOf("ee512");
  struct Case {
    const char* name;
    std::string message;
    std::string id;
    std::string profile;
    std::string password;
    SAPRETURN result;
    SAPRETURN record;
  };
  const Case cases[] = {
      {"blank id", original, "  ", "", pin, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
      {"empty id", original, "", "", pin, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
      {"missing store", original, subjectOf("ee512"), "uNoSuchStore", pin, SSF_API_NOSIGNER,
       SSF_API_SIGRCP_INVALID_PROFILE},
      {"wrong PIN", original, subjectOf("ee512"), "", pin + "0", SSF_API_NOSIGNER, SSF_API_SIGRCP_INVALID_PASSWORD},
      {"unknown signer", original, "CN=Nobody", "", pin, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
      {"expired certificate", original, subjectOf("expired"), "", pinOf("expired"), SSF_API_NOSIGNER,
       SSF_API_SIGRCP_UNKNOWN},
      {"garbage message", "garbage", subjectOf("ee512"), "", pin, SSF_API_DECODE_FAILED, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record signer(c.id, c.profile, c.password);
    const Produced cosigned = addSign(c.message, signer.get());
    EXPECT_EQ(cosigned.result, c.result);
    EXPECT_TRUE(cosigned.bytes.empty());
    EXPECT_EQ(signer.result(), c.record);
  }
}

TEST(AddSign, ArgumentErrors) {
  const std::string original = opensslSign("ee256", kData, {"-nodetach"});
  Record signer(subjectOf("ee512"), "", pinOf("ee512"));
  EXPECT_EQ(addSign(original, nullptr).result, SSF_API_NOSIGNER);
  EXPECT_EQ(addSign("", signer.get()).result, SSF_API_INVALID_INPUT);
  EXPECT_EQ(addSign(original, signer.get(), "", true, "RAW_GOST").result, SSF_API_UNKNOWN_FORMAT);

  const std::string format = "PKCS7";
  testing_support::Output output;
  EXPECT_EQ(SsfAddSign(testing_support::bytes(format), testing_support::length(format), nullptr, 0, 1,
                       testing_support::bytes(original), testing_support::length(original),
                       testing_support::bytes(kData), -1, signer.get(), &output.data, &output.length),
            SSF_API_INVALID_INPUT);
  EXPECT_EQ(SsfAddSign(testing_support::bytes(format), testing_support::length(format), nullptr, 0, 1,
                       testing_support::bytes(original), -1, nullptr, 0, signer.get(), &output.data, &output.length),
            SSF_API_INVALID_INPUT);
  EXPECT_EQ(output.data, nullptr);
}

// ---- CAdES co-signatures with loopback time stamps -------------------------

const std::string kCadesData = "CAdES data\0with a zero byte."s;
// Type 93 asks two time stamps of its service: over the signature and over
// the complete references (CAdES-C).
constexpr int kStampsPerEnhancement = 2;
// The profile of a time-stamped signer: the signing time's text, a zero
// byte and the time stamp's.
constexpr size_t kBothTimeTexts = 57 + 1 + 82;

class AddSignTimeStamps : public CadesTest {
 protected:
  std::string cadesMessage(const std::string& signer) { return CadesTest::cadesMessage(signer, kCadesData); }
};

TEST_F(AddSignTimeStamps, CoSignatureGetsItsOwnTimeStamp) {
  const std::string message = cadesMessage("ee256");
  const int stampsBefore = tsa_.requests();
  Record signer(subjectOf("ee2001"), "", pinOf("ee2001"));
  const Produced cosigned = addSign(message, signer.get(), "", true, "CADES");
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  EXPECT_EQ(tsa_.requests(), stampsBefore + kStampsPerEnhancement);
  const VerifyOutcome outcome = verify(cosigned.bytes, "", "CADES");
  EXPECT_EQ(outcome.result, SSF_API_OK);
  ASSERT_EQ(outcome.records.size(), 2u);
  for (const SignerRecord& record : outcome.records) {
    EXPECT_EQ(record.result, SSF_API_SIGRCP_OK);
    EXPECT_EQ(record.profile.size(), kBothTimeTexts);
  }
  EXPECT_TRUE(opensslVerify(cosigned.bytes).ok);
}

TEST_F(AddSignTimeStamps, AnyFormatAddsAPlainSigner) {
  const std::string message = cadesMessage("ee256");
  const int stampsBefore = tsa_.requests();
  Record signer(subjectOf("ee512"), "", pinOf("ee512"));
  const Produced cosigned = addSign(message, signer.get(), "", true, "PKCS7_ANY");
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  EXPECT_EQ(tsa_.requests(), stampsBefore);
  const VerifyOutcome outcome = verify(cosigned.bytes);
  EXPECT_EQ(outcome.result, SSF_API_OK);
  ASSERT_EQ(outcome.records.size(), 2u);
  size_t withoutTimes = 0;
  for (const SignerRecord& record : outcome.records) withoutTimes += record.profile.empty() ? 1 : 0;
  EXPECT_EQ(withoutTimes, 1u);
}

TEST_F(AddSignTimeStamps, EveryServiceFailing) {
  const std::string message = cadesMessage("ee256");
  TimeStampAuthority failing("http500");
  setDefaultTimeStampService(failing.url());
  Record signer(subjectOf("ee2001"), "", pinOf("ee2001"));
  const Produced cosigned = addSign(message, signer.get(), "", true, "CADES");
  EXPECT_EQ(cosigned.result, SSF_API_CRYPTO_FAILED);
  EXPECT_TRUE(cosigned.bytes.empty());
  // The signer was selected before the message work failed.
  EXPECT_EQ(signer.result(), SSF_API_SIGRCP_OK);
  EXPECT_EQ(failing.requests(), 1);
}

// The further services of QX_SSF_ADD_TSP are read when the library loads:
// the example host runs with them in a process of its own.
TEST_F(AddSignTimeStamps, FurtherServicesInTurn) {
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
  const auto run = runChild(SSFHOST,
                            {"--lib", LIBVELMORA, "add-sign", "--format", "CADES", "--in", in, "--out", out, "--id",
                             subjectOf("ee2001"), "--pin-file", pinFile},
                            {{"MAVIK_ROOT", Pki::get().file("root")},
                             {"QX_SSF_ADD_TSP", rejecting.url() + ";" + good.url() + ";" + spare.url()}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(failing.requests(), 1);
  EXPECT_EQ(rejecting.requests(), 1);
  EXPECT_EQ(good.requests(), kStampsPerEnhancement);
  EXPECT_EQ(spare.requests(), 0);
  const VerifyOutcome outcome = verify(testing_support::readFile(out), "", "CADES");
  EXPECT_EQ(outcome.result, SSF_API_OK);
  EXPECT_EQ(outcome.records.size(), 2u);
}

// The CRLs of the message are evidence at a co-signer's enhancement as at
// its verification: a service whose authority's sub-CA a CRL of the
// message's crls field lists for key compromise is passed over, as one
// whose sub-CA a CRL of the stores lists, and the next one serves; alone,
// it leaves SsfAddSign failing.
TEST_F(AddSignTimeStamps, AnAuthorityTheMessagesCrlsRevokeIsPassedOver) {
  const time_t now = time(nullptr);
  const testing_support::ScopedFile subCa = storedSubCa();
  const std::string crl = crlOn({"ca", "ca", now - 30, now + 86400, "subca", now - 60, CRL_REASON_KEY_COMPROMISE});
  ASSERT_FALSE(crl.empty());
  const std::string message = cadesMessage("ee256");
  const std::string pinFile = scratchFile("pin");
  writeFile(pinFile, pinOf("ee2001") + "\n");
  for (const bool carried : {false, true}) {
    SCOPED_TRACE(carried ? "the CRL in the message's crls field" : "the CRL in the stores");
    const std::string original = carried ? withCrls(message, {crl}) : message;
    std::optional<testing_support::ScopedFile> stored;
    if (!carried) stored.emplace(Pki::get().file("root/stores/user/CA/crl/revoked-subca.crl"), crl);
    TimeStampAuthority revoked("ok", "tsasub");
    TimeStampAuthority good;
    setDefaultTimeStampService(revoked.url());
    Record signer(subjectOf("ee2001"), "", pinOf("ee2001"));
    EXPECT_EQ(addSign(original, signer.get(), "", true, "CADES").result, SSF_API_CRYPTO_FAILED);

    const std::string in = scratchFile("revoking.der");
    const std::string out = scratchFile("passed-over.der");
    const std::string trace = scratchFile("passed-over.log");
    writeFile(in, original);
    const auto run = runChild(SSFHOST,
                              {"--lib", LIBVELMORA, "add-sign", "--format", "CADES", "--in", in, "--out", out,
                               "--id", subjectOf("ee2001"), "--pin-file", pinFile},
                              {{"MAVIK_ROOT", Pki::get().file("root")},
                               {"QX_SSF_ADD_TSP", good.url()},
                               {"ORTANE_TRACE", "8"},
                               {"ORTANE_TRACE_FILE", trace}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(revoked.requests(), 2) << "once alone, once before the next service";
    EXPECT_EQ(good.requests(), kStampsPerEnhancement);
    EXPECT_TRUE(contains(testing_support::readFile(trace),
                         "#error#: time-stamp service " + revoked.url() +
                             ": the TSA certificate's CA CN=Test Sub CA,O=Velmora Test,C=RU is revoked: "))
        << testing_support::readFile(trace);
    const VerifyOutcome outcome = verify(testing_support::readFile(out), "", "CADES");
    EXPECT_EQ(outcome.result, SSF_API_OK);
    ASSERT_EQ(outcome.records.size(), 2u);
    for (const SignerRecord& record : outcome.records) EXPECT_EQ(record.result, SSF_API_SIGRCP_OK);
  }
}

// A twin of a fixture signer's certificate: a copy that the root signed
// again, with a validity that ended a year ago and, where `comment` is not
// empty, a comment extension; its PEM file. DER sorts a message's
// certificates by their encoding: a twin without comment, whose dates come
// first, before the genuine certificate, and one with a long comment after
// it.
std::string twinOf(const std::string& name, const std::string& comment) {
  using testing_support::Owned;
  loadGostEngine();
  const Pki& pki = Pki::get();
  const Owned<X509> genuine = testing_support::readPem<X509>(pki.pem(name), PEM_read_X509, X509_free);
  const Owned<EVP_PKEY> rootKey = testing_support::readPem<EVP_PKEY>(pki.key("ca"), PEM_read_PrivateKey, EVP_PKEY_free);
  if (!genuine || !rootKey) return std::string();
  const Owned<X509> twin(X509_dup(genuine.get()), X509_free);
  constexpr time_t kYear = 365 * 86400;
  const time_t now = time(nullptr);
  bool made = twin && ASN1_TIME_set(X509_getm_notBefore(twin.get()), now - 3 * kYear) != nullptr &&
              ASN1_TIME_set(X509_getm_notAfter(twin.get()), now - kYear) != nullptr;
  if (made && !comment.empty()) {
    const Owned<X509_EXTENSION> extension(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_netscape_comment, comment.c_str()), X509_EXTENSION_free);
    made = extension && X509_add_ext(twin.get(), extension.get(), -1) == 1;
  }
  if (!made || X509_sign(twin.get(), rootKey.get(), EVP_get_digestbyname("md_gost12_256")) <= 0) return std::string();
  const Owned<BIO> pem(BIO_new(BIO_s_mem()), BIO_free_all);
  char* written = nullptr;
  const long size = pem && PEM_write_bio_X509(pem.get(), twin.get()) == 1 ? BIO_get_mem_data(pem.get(), &written) : 0;
  return size > 0 ? scratchWith("twin.pem", std::string(written, static_cast<size_t>(size))) : std::string();
}

// The result of the co-signer's record, the one that is not the first
// signer's.
SAPRETURN coSignerResult(const VerifyOutcome& outcome, const std::string& firstSigner) {
  for (const SignerRecord& record : outcome.records)
    if (record.id != firstSigner) return record.result;
  return -1;
}

// The co-signer is judged on the certificate verification will take for
// its record, in a message that carries an expired twin of its certificate.
// In the PKCS#7 way that is the first certificate its identifier names
// whose key verifies the signature, in the message's certificates (as DER
// sorts them after co-signing), else in its signers' certificate values:
// the twin where it sorts first, or where the co-signer's own certificate
// is left out. Co-signing refuses there, saying why, as verification
// refuses the same co-signature made without the chain check, and takes
// the co-signer where its own certificate comes first. A CAdES
// co-signature names its own certificate in its signing-certificate
// attribute, which no twin meets. What is signed verifies.
TEST_F(AddSignTimeStamps, CoSignerJudgedOnTheCertificateVerificationTakes) {
  const std::string first = "CN=Signer 2012-256, O=Velmora Test, C=RU";
  const std::string earlyTwin = twinOf("ee512", "");
  const std::string lateTwin = twinOf("ee512", std::string(200, 'x'));
  ASSERT_FALSE(earlyTwin.empty() || lateTwin.empty());
  const std::string earlyCarried = opensslSign("ee256", kCadesData, {"-nodetach", "-certfile", earlyTwin});
  const std::string lateCarried = opensslSign("ee256", kCadesData, {"-nodetach", "-certfile", lateTwin});
  const std::string inValues =
      withCertificateValues(opensslSign("ee256", kCadesData, {"-nodetach"}), 0, {derOfPem(earlyTwin)});
  ASSERT_FALSE(earlyCarried.empty() || lateCarried.empty() || inValues.empty());
  struct Case {
    const char* what;
    const std::string& message;
    bool withCertificate;
    const char* format;
    bool taken;
  };
  const Case cases[] = {
      {"the twin sorts first", earlyCarried, true, "PKCS7", false},
      {"the twin sorts first", earlyCarried, true, "PKCS7_ANY", false},
      {"the twin sorts first", earlyCarried, true, "CADES", true},
      {"the co-signer's certificate sorts first", lateCarried, true, "PKCS7", true},
      {"the co-signer's certificate sorts first", lateCarried, true, "PKCS7_ANY", true},
      {"the co-signer's certificate left out", lateCarried, false, "PKCS7", false},
      {"the co-signer's certificate left out", lateCarried, false, "PKCS7_ANY", false},
      {"the twin in the first signer's certificate values", inValues, false, "PKCS7", false},
  };
  const std::string pinFile = scratchWith("pin", pinOf("ee512") + "\n");
  // SsfAddSign in the example host, with the chain check or without it.
  const auto hostCoSigns = [&](const Case& c, bool checked, const std::string& out, const std::string& trace) {
    std::vector<std::string> arguments{"--lib", LIBVELMORA, "add-sign", "--format", c.format};
    arguments.insert(arguments.end(), {"--in", scratchWith("twinned.der", c.message), "--out", out});
    arguments.insert(arguments.end(), {"--id", subjectOf("ee512"), "--pin-file", pinFile});
    if (!c.withCertificate) arguments.push_back("--no-certs");
    return runChild(SSFHOST, arguments,
                    {{"MAVIK_ROOT", Pki::get().file("root")},
                     {"QX_SSF_VERIFYCERTFLAGS_ONSIGN", checked ? "YES" : "NO"},
                     {"ORTANE_TRACE", "8"},
                     {"ORTANE_TRACE_FILE", trace}});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.withCertificate ? "" : " of the message") + ", " + c.format);
    Record cosigner(subjectOf("ee512"), "", pinOf("ee512"));
    const Produced cosigned = addSign(c.message, cosigner.get(), "", c.withCertificate, c.format);
    EXPECT_EQ(cosigned.result, c.taken ? SSF_API_OK : SSF_API_NOSIGNER);
    EXPECT_EQ(cosigner.result(), c.taken ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNKNOWN);
    EXPECT_EQ(cosigned.bytes.empty(), !c.taken);
    std::string verified = cosigned.bytes;
    if (!c.taken) {
      const std::string trace = scratchFile("twin.log");
      EXPECT_NE(hostCoSigns(c, true, scratchFile("refused.der"), trace).exitCode, 0);
      EXPECT_TRUE(contains(testing_support::readFile(trace),
                           "the message carries another certificate of its issuer, serial number and key, which "
                           "verification would take, and it isn't valid"))
          << testing_support::readFile(trace);
      const std::string unchecked = scratchFile("unchecked.der");
      const auto run = hostCoSigns(c, false, unchecked, scratchFile("unchecked.log"));
      ASSERT_EQ(run.exitCode, 0) << run.output;
      verified = testing_support::readFile(unchecked);
    }
    const VerifyOutcome outcome = verify(verified, "", c.format);
    EXPECT_EQ(outcome.result, c.taken ? SSF_API_OK : SSF_API_NOSIGNER);
    ASSERT_EQ(outcome.records.size(), 2u);
    EXPECT_EQ(coSignerResult(outcome, first), c.taken ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNKNOWN);
  }
}

}  // namespace
}  // namespace ssftest
