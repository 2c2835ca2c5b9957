// SsfAddSign seen from a host: a second signer on messages that OpenSSL and
// SsfSign made, checked by OpenSSL and by SsfVerify; CAdES co-signatures
// with their own time stamps from loopback authorities.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "der_tree.h"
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

// `message` of one signer co-signed by the fixture signer ee512 in
// `format`, with its certificate, as verification in that format reads it;
// each step must succeed, and every signer verify.
VerifyOutcome coSignedByEe512(const std::string& message, const char* format) {
  Record cosigner(subjectOf("ee512"), "", pinOf("ee512"));
  const Produced cosigned = addSign(message, cosigner.get(), "", true, format);
  EXPECT_EQ(cosigned.result, SSF_API_OK);
  if (cosigned.result != SSF_API_OK) return {};
  VerifyOutcome outcome = verify(cosigned.bytes, "", format);
  EXPECT_EQ(outcome.result, SSF_API_OK);
  EXPECT_EQ(outcome.records.size(), 2u);
  for (const SignerRecord& record : outcome.records) EXPECT_EQ(record.result, SSF_API_SIGRCP_OK);
  return outcome;
}

// A plain co-signature verifies in every format, its co-signer's record
// and the first signer's alike.
TEST_F(AddSignTimeStamps, PlainCoSignatureVerifiesInEveryFormat) {
  const std::string message = opensslSign("ee2001", kCadesData, {"-nodetach"});
  ASSERT_FALSE(message.empty());
  for (const char* format : {"PKCS7", "PKCS7_ANY", "CADES", "PKCS7_CADES"}) {
    SCOPED_TRACE(format);
    coSignedByEe512(message, format);
  }
}

// How a twin of a fixture signer's certificate is made: a copy with a
// validity that ended a year ago, signed again by `signer`'s key (the root's
// unless another is named), with a comment extension where `comment` is not
// empty, and its key's parameters encoded without their optional digest
// parameter set where `keyParametersOtherwise`: the same key, encoded
// otherwise.
struct TwinShape {
  std::string comment;
  bool keyParametersOtherwise = false;
  std::string signer = "ca";
};

// GostR3410-2012-PublicKeyParameters ::= SEQUENCE { publicKeyParamSet,
// digestParamSet OPTIONAL }: the same parameters without the second.
bool dropDigestParameters(X509* certificate) {
  X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
  ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* bits = nullptr;
  int length = 0;
  X509_ALGOR* parameters = nullptr;
  if (key == nullptr || X509_PUBKEY_get0_param(&algorithm, &bits, &length, &parameters, key) != 1) return false;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, parameters);
  const auto* sequence = static_cast<const ASN1_STRING*>(value);
  if (type != V_ASN1_SEQUENCE || ASN1_STRING_length(sequence) < 4) return false;
  const std::string encoded(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sequence)),
                            static_cast<size_t>(ASN1_STRING_length(sequence)));
  const std::string paramSet = encoded.substr(2, 2 + static_cast<unsigned char>(encoded[3]));
  const std::string shorter = testing_support::der::element(0x30, paramSet);
  ASN1_STRING* replaced = ASN1_STRING_new();
  auto* keyBits = static_cast<unsigned char*>(OPENSSL_memdup(bits, static_cast<size_t>(length)));
  if (replaced == nullptr || keyBits == nullptr ||
      ASN1_STRING_set(replaced, shorter.data(), static_cast<int>(shorter.size())) != 1 ||
      X509_PUBKEY_set0_param(key, OBJ_dup(algorithm), V_ASN1_SEQUENCE, replaced, keyBits, length) != 1) {
    ASN1_STRING_free(replaced);
    OPENSSL_free(keyBits);
    return false;
  }
  return true;
}

// A twin of the fixture signer `name` (twinShape): its PEM file. DER sorts a
// message's certificates by their encoding: a twin without comment, whose
// dates come first, or whose key's parameters are shorter, before the
// genuine certificate, and one with a long comment after it.
std::string twinOf(const std::string& name, const TwinShape& shape) {
  using testing_support::Owned;
  loadGostEngine();
  const Pki& pki = Pki::get();
  const Owned<X509> genuine = testing_support::readPem<X509>(pki.pem(name), PEM_read_X509, X509_free);
  const Owned<EVP_PKEY> signerKey =
      testing_support::readPem<EVP_PKEY>(pki.key(shape.signer), PEM_read_PrivateKey, EVP_PKEY_free);
  if (!genuine || !signerKey) return std::string();
  const Owned<X509> twin(X509_dup(genuine.get()), X509_free);
  constexpr time_t kYear = 365 * 86400;
  const time_t now = time(nullptr);
  bool made = twin && ASN1_TIME_set(X509_getm_notBefore(twin.get()), now - 3 * kYear) != nullptr &&
              ASN1_TIME_set(X509_getm_notAfter(twin.get()), now - kYear) != nullptr;
  if (made && !shape.comment.empty()) {
    const Owned<X509_EXTENSION> extension(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_netscape_comment, shape.comment.c_str()), X509_EXTENSION_free);
    made = extension && X509_add_ext(twin.get(), extension.get(), -1) == 1;
  }
  if (made && shape.keyParametersOtherwise) made = dropDigestParameters(twin.get());
  if (!made || X509_sign(twin.get(), signerKey.get(), EVP_get_digestbyname("md_gost12_256")) <= 0) return std::string();
  const Owned<BIO> pem(BIO_new(BIO_s_mem()), BIO_free_all);
  char* written = nullptr;
  const long size = pem && PEM_write_bio_X509(pem.get(), twin.get()) == 1 ? BIO_get_mem_data(pem.get(), &written) : 0;
  return size > 0 ? scratchWith("twin.pem", std::string(written, static_cast<size_t>(size))) : std::string();
}

// `count` distinct look-alikes of the fixture signer `name` (DER each): its
// issuer's name and its serial number, another key, a stranger's signature
// (under a look-alike of the root); with `extensions` (openssl extension
// lines), which make their encoding long.
std::vector<std::string> lookAlikesOf(const std::string& name, const char* algorithm, const std::string& extensions,
                                      size_t count) {
  const Pki& pki = Pki::get();
  std::string serial = opensslOutput({"x509", "-in", pki.pem(name), "-noout", "-serial"});
  serial = "0x" + serial.substr(serial.find('=') + 1, serial.find_last_not_of('\n') - serial.find('='));
  const std::string key = scratchFile("lookalike.key");
  opensslOutput({"genpkey", "-algorithm", algorithm, "-pkeyopt", "paramset:A", "-out", key});
  const std::string lookAlike = issueCertificate(key, "/C=RU/O=Velmora Test/CN=Look-Alike", pki.pem("fakeroot"),
                                                 pki.key("stranger"), serial, extensions);
  return distinctTwins(derOfPem(lookAlike), count);
}

// The result of the co-signer's record, the one that is not the first
// signer's.
SAPRETURN coSignerResult(const VerifyOutcome& outcome, const std::string& firstSigner) {
  for (const SignerRecord& record : outcome.records)
    if (record.id != firstSigner) return record.result;
  return -1;
}

// The co-signer is taken exactly where verification of the co-signed
// message, as co-signing leaves it, accepts its record: every candidate
// whose key verifies the signature counts (an expired twin ahead of the
// co-signer's certificate, or one holding its key with the key's
// parameters encoded otherwise, whoever signed it, takes nothing away), as
// the 16 that DER puts first of those that the co-signer's issuer and
// serial number name. Where co-signing refuses, saying why, verification
// refuses the same co-signature made without the chain check: the twin is
// all the message carries of the co-signer when its certificate is left
// out, or it is in the first signer's certificate values; 16 look-alikes
// that DER puts first push the co-signer out in the PKCS#7 way. A CAdES
// co-signature names its own certificate in its signing-certificate
// attribute, which no twin meets and by whose hash it is found.
TEST_F(AddSignTimeStamps, CoSignerJudgedOnTheCertificateVerificationTakes) {
  const Pki& pki = Pki::get();
  const std::string first = "CN=Signer 2012-256, O=Velmora Test, C=RU";
  const std::string own = derOfPem(pki.pem("ee256"));
  const std::string genuine = derOfPem(pki.pem("ee512"));
  const std::string earlyTwin = derOfPem(twinOf("ee512", {}));
  const std::string lateTwin = twinOf("ee512", {std::string(200, 'x')});
  const std::string otherParameters = derOfPem(twinOf("ee512", {"", true}));
  const std::string otherParametersByEe = derOfPem(twinOf("ee512", {"", true, "ee256"}));
  const std::vector<std::string> longLookAlikes =
      lookAlikesOf("ee512", "gost2012_512", "nsComment = " + std::string(300, 'x') + "\n", 16);
  const std::vector<std::string> shortLookAlikes = lookAlikesOf("ee512", "gost2012_256", "", 16);
  ASSERT_FALSE(earlyTwin.empty() || lateTwin.empty() || otherParameters.empty() || otherParametersByEe.empty());
  // DER orders encodings as std::string orders them.
  for (const std::string& twin : {earlyTwin, otherParameters, otherParametersByEe}) ASSERT_LT(twin, genuine);
  for (const std::string& lookAlike : longLookAlikes) ASSERT_GT(lookAlike, genuine);
  for (const std::string& lookAlike : shortLookAlikes) ASSERT_LT(lookAlike, genuine);
  const std::string signedByFirst = opensslSign("ee256", kCadesData, {"-nodetach"});
  const std::string lateCarried = opensslSign("ee256", kCadesData, {"-nodetach", "-certfile", lateTwin});
  const std::string inValues =
      withCertificateValues(opensslSign("ee256", kCadesData, {"-nodetach"}), 0, {earlyTwin});
  ASSERT_FALSE(signedByFirst.empty() || lateCarried.empty() || inValues.empty());
  const auto after = [&](std::vector<std::string> carried, const std::string& last) {
    carried.insert(carried.begin(), own);
    carried.push_back(last);
    return carrying(signedByFirst, carried);
  };
  const std::string earlyCarried = after({}, earlyTwin);
  const std::string otherParametersCarried = after({}, otherParameters);
  const std::string otherParametersByEeCarried = after({}, otherParametersByEe);
  const std::string longLookAlikesFirst = after(longLookAlikes, earlyTwin);
  const std::string shortLookAlikesFirst = after(shortLookAlikes, earlyTwin);
  struct Case {
    const char* what;
    const std::string& message;
    bool withCertificate;
    const char* format;
    SAPRETURN coSignerRecord;  // verification's; taken where it is 0
  };
  const Case cases[] = {
      {"an expired twin sorts first", earlyCarried, true, "PKCS7", SSF_API_SIGRCP_OK},
      {"an expired twin sorts first", earlyCarried, true, "PKCS7_ANY", SSF_API_SIGRCP_OK},
      {"an expired twin sorts first", earlyCarried, true, "CADES", SSF_API_SIGRCP_OK},
      {"the co-signer's certificate sorts first", lateCarried, true, "PKCS7", SSF_API_SIGRCP_OK},
      {"the co-signer's certificate sorts first", lateCarried, true, "PKCS7_ANY", SSF_API_SIGRCP_OK},
      {"a twin of its key, its parameters encoded otherwise, sorts first", otherParametersCarried, true, "PKCS7",
       SSF_API_SIGRCP_OK},
      {"a twin of its key, its parameters encoded otherwise, sorts first", otherParametersCarried, true, "PKCS7_ANY",
       SSF_API_SIGRCP_OK},
      {"a twin of its key that a signer's key signed, its parameters encoded otherwise", otherParametersByEeCarried,
       true, "PKCS7", SSF_API_SIGRCP_OK},
      {"16 look-alikes that DER puts after it, then an expired twin", longLookAlikesFirst, true, "PKCS7",
       SSF_API_SIGRCP_OK},
      {"16 look-alikes that DER puts first, then an expired twin", shortLookAlikesFirst, true, "PKCS7",
       SSF_API_SIGRCP_NOT_OK},
      {"16 look-alikes that DER puts first, then an expired twin", shortLookAlikesFirst, true, "CADES",
       SSF_API_SIGRCP_OK},
      {"the co-signer's certificate left out", lateCarried, false, "PKCS7", SSF_API_SIGRCP_UNKNOWN},
      {"the co-signer's certificate left out", lateCarried, false, "PKCS7_ANY", SSF_API_SIGRCP_UNKNOWN},
      {"the twin in the first signer's certificate values", inValues, false, "PKCS7", SSF_API_SIGRCP_UNKNOWN},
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
    const bool taken = c.coSignerRecord == SSF_API_SIGRCP_OK;
    Record cosigner(subjectOf("ee512"), "", pinOf("ee512"));
    const Produced cosigned = addSign(c.message, cosigner.get(), "", c.withCertificate, c.format);
    EXPECT_EQ(cosigned.result, taken ? SSF_API_OK : SSF_API_NOSIGNER);
    EXPECT_EQ(cosigner.result(), taken ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNKNOWN);
    EXPECT_EQ(cosigned.bytes.empty(), !taken);
    std::string verified = cosigned.bytes;
    if (!taken) {
      const std::string trace = scratchFile("twin.log");
      EXPECT_NE(hostCoSigns(c, true, scratchFile("refused.der"), trace).exitCode, 0);
      EXPECT_TRUE(contains(testing_support::readFile(trace),
                           "verification of the co-signed message does not accept its signature"))
          << testing_support::readFile(trace);
      const std::string unchecked = scratchFile("unchecked.der");
      const auto run = hostCoSigns(c, false, unchecked, scratchFile("unchecked.log"));
      ASSERT_EQ(run.exitCode, 0) << run.output;
      verified = testing_support::readFile(unchecked);
    }
    const VerifyOutcome outcome = verify(verified, "", c.format);
    EXPECT_EQ(outcome.result, taken ? SSF_API_OK : SSF_API_NOSIGNER);
    ASSERT_EQ(outcome.records.size(), 2u);
    EXPECT_EQ(coSignerResult(outcome, first), c.coSignerRecord);
  }
}

// The signers already there keep their verdicts. An expired twin of the
// first signer's certificate, which DER puts first, changes its record
// neither before a co-signer joins nor after, however the message carries
// the two. A co-signing that would change a verdict is refused, the
// message left as it was: a signer whose certificate neither the message
// nor the address book holds would be found once a co-signer of that very
// certificate adds it; left out, it changes nothing.
TEST_F(AddSignTimeStamps, SignersThereKeepTheirVerdicts) {
  const Pki& pki = Pki::get();
  const std::string own = derOfPem(pki.pem("ee256"));
  const std::string twin = derOfPem(twinOf("ee256", {}));
  ASSERT_LT(twin, own);
  const std::string signedByFirst = opensslSign("ee256", kCadesData, {"-nodetach"});
  ASSERT_FALSE(signedByFirst.empty());
  for (const std::vector<std::string>& carried : {std::vector<std::string>{own, twin}, {twin, own}}) {
    const std::string message = carrying(signedByFirst, carried);
    for (const char* format : {"PKCS7", "CADES"}) {
      SCOPED_TRACE(std::string(carried[0] == own ? "the certificate, then its twin, " : "the twin first, ") + format);
      const VerifyOutcome before = verify(message, "", format);
      ASSERT_EQ(before.records.size(), 1u);
      EXPECT_EQ(before.records[0].result, SSF_API_SIGRCP_OK);
      for (const SignerRecord& record : coSignedByEe512(message, format).records)
        if (record.id == before.records[0].id) {
          EXPECT_TRUE(record.password == own) << "another certificate reported";
        }
    }
  }

  const std::string unfound = opensslSignWith(pki.pem("dup"), pki.key("dup"), kCadesData, {"-nodetach", "-nocerts"});
  ASSERT_FALSE(unfound.empty());
  ASSERT_EQ(verify(unfound).records.at(0).result, SSF_API_SIGRCP_NOCERTIFICATE);
  for (const bool withCertificate : {true, false}) {
    SCOPED_TRACE(withCertificate ? "the co-signer's certificate added" : "the co-signer's certificate left out");
    Record cosigner(subjectOf("ee256"), "uDup", pinOf("dup"));
    const Produced cosigned = addSign(unfound, cosigner.get(), "", withCertificate);
    EXPECT_EQ(cosigned.result, withCertificate ? SSF_API_INVALID_INPUT : SSF_API_OK);
    EXPECT_EQ(cosigned.bytes.empty(), withCertificate);
  }
}

// The verdicts "PKCS7_ANY" gives are kept whatever the format co-signs in.
// The first signer's X-Long, stamped by the authority under the sub-CA,
// carries in its crls field a CRL that lists the sub-CA for key compromise:
// 28 the CAdES way, which "PKCS7_ANY" takes while a time-stamped signer
// sorts first, and 0 the PKCS#7 way. A plain co-signer, being shorter,
// would sort first and turn "PKCS7_ANY" to the PKCS#7 way: co-signing so
// is refused with 3 in either format that adds one, nothing written and the
// trace naming the signer. A CAdES co-signer leaves every verdict as it
// was.
TEST_F(AddSignTimeStamps, CoSigningKeepsTheVerdictsOfAnyFormat) {
  const time_t now = time(nullptr);
  const testing_support::ScopedFile subCa = storedSubCa();
  std::string stamped;
  {
    TimeStampAuthority subTsa("ok", "tsasub");
    const DefaultTimeStampService service(subTsa.url());
    stamped = cadesMessage("ee256");
  }
  setDefaultTimeStampService(tsa_.url());
  const std::string crl = crlOn({"ca", "ca", now - 30, now + 86400, "subca", now - 60, CRL_REASON_KEY_COMPROMISE});
  ASSERT_FALSE(stamped.empty() || crl.empty());
  const std::string message = withCrls(stamped, {crl});
  const std::string first = "CN=Signer 2012-256, O=Velmora Test, C=RU";
  const auto firstResult = [&](const VerifyOutcome& outcome) {
    for (const SignerRecord& record : outcome.records)
      if (record.id == first) return record.result;
    return -1;
  };
  ASSERT_EQ(firstResult(verify(message, "", "CADES")), SSF_API_SIGRCP_UNDEFINED);
  ASSERT_EQ(firstResult(verify(message, "", "PKCS7_ANY")), SSF_API_SIGRCP_UNDEFINED);
  ASSERT_EQ(firstResult(verify(message, "", "PKCS7")), SSF_API_SIGRCP_OK);

  struct Case {
    const char* format;
    const char* refusal;  // the trace line's beginning; null where co-signing is taken
  };
  const Case cases[] = {
      {"PKCS7", "Signer # 1 of the message would get another verdict in PKCS7_ANY once co-signed (result 0, was 28)"},
      {"PKCS7_ANY", "Signer # 1 of the message would get another verdict in this format once co-signed"},
      {"CADES", nullptr},
  };
  const std::string pinFile = scratchWith("pin", pinOf("ee512") + "\n");
  for (const Case& c : cases) {
    const char* format = c.format;
    SCOPED_TRACE(format);
    Record cosigner(subjectOf("ee512"), "", pinOf("ee512"));
    const Produced cosigned = addSign(message, cosigner.get(), "", true, format);
    if (c.refusal != nullptr) {
      EXPECT_EQ(cosigned.result, SSF_API_INVALID_INPUT);
      EXPECT_TRUE(cosigned.bytes.empty());
      const std::string out = scratchFile("changing.der");
      const std::string trace = scratchFile("changing.log");
      const auto run = runChild(SSFHOST,
                                {"--lib", LIBVELMORA, "add-sign", "--format", format, "--in",
                                 scratchWith("revoking.der", message), "--out", out, "--id", subjectOf("ee512"),
                                 "--pin-file", pinFile},
                                {{"MAVIK_ROOT", Pki::get().file("root")},
                                 {"ORTANE_TRACE", "8"},
                                 {"ORTANE_TRACE_FILE", trace}});
      EXPECT_NE(run.exitCode, 0);
      EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_TRUE(contains(testing_support::readFile(trace), c.refusal)) << testing_support::readFile(trace);
      continue;
    }
    ASSERT_EQ(cosigned.result, SSF_API_OK);
    for (const char* verifiedAs : {format, "PKCS7_ANY"}) {
      SCOPED_TRACE(std::string("verified as ") + verifiedAs);
      const VerifyOutcome outcome = verify(cosigned.bytes, "", verifiedAs);
      ASSERT_EQ(outcome.records.size(), 2u);
      EXPECT_EQ(firstResult(outcome), SSF_API_SIGRCP_UNDEFINED);
      EXPECT_EQ(coSignerResult(outcome, first), SSF_API_SIGRCP_OK);
    }
  }
}

// A co-signer under the sub-CA, which no store holds, joins a message that
// carries that CA's certificate and a look-alike of it (its name and key
// identifier, another key, a stranger's signature), in either order: the
// co-signer's chain takes the CA whose key verifies its certificate, at
// co-signing and at the verification of the co-signed message alike,
// whatever order DER gives the two.
TEST_F(AddSignTimeStamps, LookAlikeOfTheCoSignersCaDecidesNothing) {
  const Pki& pki = Pki::get();
  StoreRootCopy root;
  root.use();
  const time_t now = time(nullptr);
  const std::string coSigner = certificateOn({"subca", "ee256", "Sub Co-Signer", 0x5C, now - 3600, now + 30 * 86400,
                                              testing_support::CertificateKind::signer});
  ASSERT_EQ(root.admin({"add-cert", "user/My", coSigner, "--container", "ee256"}), 0);
  const testing_support::ScopedFile subCaCrl(root.path() + "/stores/user/CA/crl/subca.crl",
                                             crlOn({"subca", "subca", now - 60, now + 86400, nullptr, 0}));
  const std::string signedByFirst = opensslSign("ee2001", kCadesData, {"-nodetach"});
  ASSERT_FALSE(signedByFirst.empty());
  const std::string own = derOfPem(pki.pem("ee2001"));
  const std::string subCa = derOfPem(pki.pem("subca"));
  const std::string lookAlike = derOfPem(pki.pem("sublookalike"));
  for (const std::vector<std::string>& carried :
       {std::vector<std::string>{own, subCa, lookAlike}, {own, lookAlike, subCa}}) {
    for (const char* format : {"PKCS7", "CADES"}) {
      SCOPED_TRACE(std::string(carried[1] == subCa ? "the CA first, " : "the look-alike first, ") + format);
      Record cosigner("CN=Sub Co-Signer", "", pinOf("ee256"));
      const Produced cosigned = addSign(carrying(signedByFirst, carried), cosigner.get(), "", true, format);
      ASSERT_EQ(cosigned.result, SSF_API_OK);
      const VerifyOutcome outcome = verify(cosigned.bytes, "", format);
      EXPECT_EQ(outcome.result, SSF_API_OK);
      ASSERT_EQ(outcome.records.size(), 2u);
      for (const SignerRecord& record : outcome.records) EXPECT_EQ(record.result, SSF_API_SIGRCP_OK);
    }
  }
}

}  // namespace
}  // namespace ssftest
