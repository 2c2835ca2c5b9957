// SsfSign as a host sees it: real GOST keys in the platform's stores, every
// signed message checked by OpenSSL; CAdES messages time-stamped by loopback
// authorities; the configurations read at load time in host processes of
// their own, and what the trace shows.
#include <gtest/gtest.h>

#include <openssl/x509v3.h>
#include <sellow/cades.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ssf_helpers.h"

namespace ssftest {
namespace {

using testing_support::bytes;
using testing_support::length;
using testing_support::openssl;
using testing_support::Output;

const std::string kData = "Pay 100 roubles to the bearer.\n";
const std::string kConfigData = "Configuration matters.\n";

// What `openssl cms -cmsout -print` shows of a signed message.
std::string printed(const std::string& message) { return opensslPrint(message).output; }

// True when OpenSSL accepts a signed message against the fixture's root and
// finds the data in it (or verifies it over the data).
bool opensslVerifies(const std::string& message, const std::string& data, bool detached,
                     const std::vector<std::string>& signerCertificates = {}) {
  const Checked checked = opensslVerify(message, detached ? data : "", signerCertificates);
  return checked.ok && checked.output == data;
}

struct KeyType {
  const char* container;
  const char* name;
  const char* digestOid;
  const char* opensslDigest;
  size_t signatureSize;
};

const KeyType kKeyTypes[] = {
    {"ee2001", "CN=Signer 2001", "1.2.643.2.2.9", "md_gost94", 64},
    {"ee256", "CN=Signer 2012-256", "1.2.643.7.1.1.2.2", "md_gost12_256", 64},
    {"ee512", "CN=Signer 2012-512", "1.2.643.7.1.1.2.3", "md_gost12_512", 128},
};

TEST(SsfSign, EachKeyTypeByNameAndByHash) {
  const Pki& pki = Pki::get();
  for (const KeyType& key : kKeyTypes) {
    // Every key by name and by hash; "PKCS7_ANY" makes the same message.
    const std::pair<std::string, std::string> requests[] = {
        {"PKCS7", key.name}, {"PKCS7", pki.hashId(key.container)}, {"PKCS7_ANY", key.name}};
    for (const auto& [format, id] : requests) {
      {
        SCOPED_TRACE(format + " " + id);
        RecordList signers;
        signers.add(id, "", pki.pin(key.container));
        const Produced done = sign(signers.get(), kData, false, format);
        ASSERT_EQ(done.result, 0);
        EXPECT_EQ(signers.result(0), 0);
        EXPECT_TRUE(opensslVerifies(done.bytes, kData, false));
        // The digest follows the key, whatever the host asked for.
        const std::string print = printed(done.bytes);
        EXPECT_TRUE(contains(print, std::string("(") + key.digestOid + ")") || contains(print, key.opensslDigest))
            << print;
        EXPECT_TRUE(contains(print, "certificates:")) << print;
      }
    }
  }
}

TEST(SsfSign, DetachedAndWithoutCertificates) {
  const Pki& pki = Pki::get();
  struct Case {
    SAP_B8 includeCertificates;
    SAP_B8 detached;
  };
  for (const Case c : {Case{1, 1}, Case{0, 0}, Case{0, 1}}) {
    SCOPED_TRACE(std::to_string(c.includeCertificates) + "/" + std::to_string(c.detached));
    RecordList signers;
    signers.add("CN=Signer 2012-256", "My", pki.pin("ee256"));
    const Produced done = sign(signers.get(), kData, c.detached != 0, "PKCS7", c.includeCertificates != 0);
    ASSERT_EQ(done.result, 0);
    const std::string print = printed(done.bytes);
    EXPECT_EQ(contains(print, "eContent: <ABSENT>"), c.detached != 0) << print;
    EXPECT_EQ(contains(print, "certificates:\n      <ABSENT>"), c.includeCertificates == 0) << print;
    const std::vector<std::string> certificates =
        c.includeCertificates != 0 ? std::vector<std::string>{} : std::vector<std::string>{"ee256"};
    EXPECT_TRUE(opensslVerifies(done.bytes, kData, c.detached != 0, certificates));
    if (c.includeCertificates == 0) {
      EXPECT_FALSE(opensslVerifies(done.bytes, kData, c.detached != 0));
    }
  }
}

TEST(SsfSign, TwoSignersInListOrder) {
  const Pki& pki = Pki::get();
  RecordList signers;
  signers.add("CN=Signer 2001", "", pki.pin("ee2001")).add(pki.hashId("ee512"), "uMy", pki.pin("ee512"));
  const Produced done = sign(signers.get(), kData);
  ASSERT_EQ(done.result, 0);
  EXPECT_EQ(signers.result(0), 0);
  EXPECT_EQ(signers.result(1), 0);
  EXPECT_TRUE(opensslVerifies(done.bytes, kData, false));
  const std::string print = printed(done.bytes);
  const size_t signerInfos = print.find("signerInfos:");
  ASSERT_NE(signerInfos, std::string::npos) << print;
  const size_t first = print.find("(1.2.643.2.2.9)", signerInfos);
  const size_t second = print.find("(1.2.643.7.1.1.2.3)", signerInfos);
  ASSERT_NE(first, std::string::npos) << print;
  ASSERT_NE(second, std::string::npos) << print;
  EXPECT_LT(first, second);
}

TEST(SsfSign, SecondSignerNotSelectable) {
  const Pki& pki = Pki::get();
  RecordList signers;
  signers.add("CN=Signer 2012-256", "", pki.pin("ee256")).add("CN=Somebody Else", "", "1234");
  EXPECT_EQ(sign(signers.get(), kData).result, 5);
  EXPECT_EQ(signers.result(0), 0);
  EXPECT_EQ(signers.result(1), 22);
}

// One signer per row: which record result and call result its selection gives.
TEST(SsfSign, SelectionTable) {
  const Pki& pki = Pki::get();
  const std::string pin256 = pki.pin("ee256");
  std::string hashOf256 = pki.hashId("ee256");
  std::string compactUpper;
  for (char c : hashOf256) {
    if (c != ' ') compactUpper += char(std::toupper(static_cast<unsigned char>(c)));
  }
  struct Case {
    std::string id;
    std::string profile;
    std::string password;
    SAPRETURN record;
  };
  const Case cases[] = {
      {"CN=Signer 2012-256", "", pin256, 0},
      {"CN=Signer 2012-256, O=Velmora Test, C=RU", "My", pin256, 0},
      {"O = Velmora Test , CN = Signer 2012-256", "uMy", pin256, 0},
      {"CN=Signer 2012-256", "<TIME>My", pin256, 0},
      {"CN=Signer 2012-256", "20261214093000My", pin256, 0},
      {compactUpper, "", pin256, 0},
      {"\t" + hashOf256 + "\n", "", pin256, 0},
      {"CN=Signer 2012-256", "", pin256 + "x", 25},
      {"CN=Signer 2012-256", "", "!abc", 25},
      {"CN=Signer 2012-256", "", "", 25},
      {"CN=Signer 2012-256", "mNoSuch", pin256, 24},
      {"CN=Signer 2012-256", "NoSuch", pin256, 24},
      {"CN=Signer 2012-256", "../My", pin256, 24},
      // A name that does not convert whole opens no store, not even "My".
      {"CN=Signer 2012-256", "My\xff", pin256, 24},
      {"CN=Lost Key", "", "", 24},
      {"CN=Somebody Else", "", pin256, 22},
      {"cn=Signer 2012-256", "", pin256, 22},
      {"CN=Signer 2012-256, O=Other", "", pin256, 22},
      // Invalid ids never select anything, not even "any certificate".
      {",", "", pin256, 22},
      {"CN=", "", pin256, 22},
      {"   ", "", pin256, 22},
      {"\t\t", "", pin256, 22},
      {hashOf256.substr(0, 58), "", pin256, 22},
      {"0" + hashOf256, "", pin256, 22},
      // The first candidate of that name opens with another PIN; the second is taken.
      {"CN=Signer 2012-256", "Dup", pin256, 0},
      // Certificates whose chain does not pass are skipped.
      {"CN=Expired", "", pki.pin("expired"), 22},
      {"CN=Revoked", "", pki.pin("revoked"), 22},
      {"CN=Orphan", "", pki.pin("orphan"), 22},
      {"CN=No CRL", "", pki.pin("unchecked"), 22},
      {"CN=Without PIN", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id '" + c.id + "' profile '" + c.profile + "'");
    RecordList signers;
    signers.add(c.id, c.profile, c.password, 99);
    const Produced done = sign(signers.get(), kData);
    EXPECT_EQ(signers.result(0), c.record);
    EXPECT_EQ(done.result, c.record == 0 ? 0 : 5);
    if (c.record == 0) {
      EXPECT_TRUE(opensslVerifies(done.bytes, kData, false));
    }
  }
}

TEST(SsfSign, PinLeftToTheProviderPrompt) {
  const std::string script = pinEntryProgram("ee256");
  ASSERT_FALSE(script.empty());
  struct Case {
    const char* password;
    bool withProgram;
    SAPRETURN record;
  };
  const Case cases[] = {{"!", true, 0}, {"!ab", true, 0}, {"!", false, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + (c.withProgram ? " with" : " without") + " a PIN-entry program");
    if (c.withProgram) {
      setenv("MAVIK_PIN_ENTRY", script.c_str(), 1);
    } else {
      unsetenv("MAVIK_PIN_ENTRY");
    }
    RecordList signers;
    signers.add("CN=Signer 2012-256", "", c.password);
    EXPECT_EQ(sign(signers.get(), kData).result, c.record == 0 ? 0 : 5);
    EXPECT_EQ(signers.result(0), c.record);
  }
  unsetenv("MAVIK_PIN_ENTRY");
}

TEST(SsfSign, ParallelCallsWithSeparateLists) {
  const Pki& pki = Pki::get();
  constexpr int kRounds = 3;
  std::vector<Produced> results(std::size(kKeyTypes) * kRounds);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < std::size(kKeyTypes); ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < kRounds; ++round) {
        RecordList signers;
        signers.add(kKeyTypes[k].name, "", pki.pin(kKeyTypes[k].container));
        results[k * kRounds + size_t(round)] = sign(signers.get(), kData, false, round == 0 ? "PKCS7" : "RAW_GOST_INVERTED");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t k = 0; k < std::size(kKeyTypes); ++k) {
    SCOPED_TRACE(kKeyTypes[k].container);
    EXPECT_EQ(results[k * kRounds].result, 0);
    EXPECT_TRUE(opensslVerifies(results[k * kRounds].bytes, kData, false));
    for (int round = 1; round < kRounds; ++round) {
      EXPECT_EQ(results[k * kRounds + size_t(round)].result, 0);
      EXPECT_EQ(results[k * kRounds + size_t(round)].bytes.size(), kKeyTypes[k].signatureSize);
    }
  }
}

TEST(SsfSign, RawGostSignaturesVerifyWithOpenSsl) {
  const Pki& pki = Pki::get();
  const std::string dataFile = scratchWith("raw.data", kData);
  for (const KeyType& key : kKeyTypes) {
    SCOPED_TRACE(key.container);
    RecordList signers;
    signers.add(key.name, "", pki.pin(key.container));
    const Produced raw = sign(signers.get(), kData, false, "RAW_GOST");
    const Produced inverted = sign(signers.get(), kData, false, "RAW_GOST_INVERTED");
    ASSERT_EQ(raw.result, 0);
    ASSERT_EQ(inverted.result, 0);
    EXPECT_EQ(raw.bytes.size(), key.signatureSize);
    EXPECT_EQ(inverted.bytes.size(), key.signatureSize);
    // GOST signatures are randomised: each form verifies on its own.
    const auto verify = [&](const std::string& signature) {
      const std::string signatureFile = scratchWith("raw.sig", signature);
      return openssl({"dgst", std::string("-") + key.opensslDigest, "-verify",
                      pki.file(std::string("pki/") + key.container + ".pub"), "-signature", signatureFile, dataFile});
    };
    EXPECT_EQ(verify(inverted.bytes).exitCode, 0) << "RFC 4491 order";
    EXPECT_EQ(verify(reversed(raw.bytes)).exitCode, 0) << "little-endian order";
    EXPECT_NE(verify(raw.bytes).exitCode, 0);
  }
}

TEST(SsfSign, ArgumentErrors) {
  const Pki& pki = Pki::get();
  RecordList one;
  one.add("CN=Signer 2012-256", "", pki.pin("ee256"), 99);
  RecordList two;
  two.add("CN=Signer 2012-256", "", pki.pin("ee256"), 99).add("CN=Signer 2001", "", pki.pin("ee2001"), 99);

  struct Case {
    std::string format;
    RecordList* signers;
    std::string data;
    SAPRETURN result;
  };
  const Case cases[] = {
      {"raw_gost", &one, kData, 2},
      {"RAW_GOST ", &one, kData, 2},
      {"PKCS7 ", &one, kData, 2},
      {"", &one, kData, 2},
      {"PKCS7", &one, "", 3},
      {"PKCS7", nullptr, "", 5},
      {"RAW_GOST", &two, kData, 13},
      {"RAW_GOST_INVERTED", &two, kData, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.format + "'");
    EXPECT_EQ(sign(c.signers != nullptr ? c.signers->get() : nullptr, c.data, false, c.format).result, c.result);
  }
  // Nothing was searched for these records.
  EXPECT_EQ(one.result(0), 99);
  EXPECT_EQ(two.result(0), 99);
  EXPECT_EQ(two.result(1), 99);

  Output out;
  EXPECT_EQ(SsfSign(bytes(std::string("PKCS7")), 5, nullptr, 0, 1, 0, bytes(kData), -1, one.get(), &out.data, &out.length), 3);

  SigRcpSsfInformationListStruct missingRecord{nullptr, nullptr};
  SigRcpSsfInformationListStruct first{&missingRecord, one.get()->info};
  EXPECT_EQ(SsfSign(bytes(std::string("PKCS7")), 5, nullptr, 0, 1, 0, bytes(kData), length(kData), &first,
                    &out.data, &out.length),
            13);
  EXPECT_EQ(out.data, nullptr);
}

// ---- CAdES messages and their time stamps ---------------------------------

const std::string kCadesData = "Signed with a time stamp.\n";
constexpr char kSignatureTimeStampOid[] = "(1.2.840.113549.1.9.16.2.14)";

// The CAdES library's own verdict on a signer: its status and whether it saw
// the signature time stamp.
struct CadesVerdict {
  DWORD status = 0xFFFFFFFF;
  bool timeStamped = false;
};

CadesVerdict cadesVerdict(const std::string& message, const std::string& detachedData) {
  CadesVerdict verdict;
  const DWORD flags = detachedData.empty() ? 0 : CMSG_DETACHED_FLAG;
  HCRYPTMSG handle = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, flags, 0, 0, nullptr, nullptr);
  if (handle == nullptr) return verdict;
  CryptMsgUpdate(handle, bytes(message), DWORD(message.size()), TRUE);
  if (!detachedData.empty()) CryptMsgUpdate(handle, bytes(detachedData), DWORD(detachedData.size()), TRUE);
  PCADES_VERIFICATION_INFO info = nullptr;
  CadesMsgVerifySignature(handle, 0, nullptr, &info);
  if (info != nullptr) {
    verdict.status = info->dwStatus;
    verdict.timeStamped = info->pSignatureTimeStampTime != nullptr;
    CadesFreeVerificationInfo(info);
  }
  CryptMsgClose(handle);
  return verdict;
}

Produced signCades(const std::string& format, SAP_B8 detached) {
  RecordList signers;
  signers.add("CN=Signer 2012-512", "", pinOf("ee512"));
  const Produced done = sign(signers.get(), kCadesData, detached != 0, format);
  EXPECT_EQ(signers.result(0), 0);
  return done;
}

TEST(SignTimeStamps, TimeStampFromTheDefaultService) {
  TimeStampAuthority tsa("ok");
  const DefaultTimeStampService service(tsa.url());
  struct Case {
    const char* format;
    SAP_B8 detached;
  };
  int requests = 0;
  for (const Case c : {Case{"CADES", 0}, Case{"PKCS7_CADES", 0}, Case{"CADES", 1}}) {
    SCOPED_TRACE(std::string(c.format) + (c.detached ? " detached" : ""));
    const Produced done = signCades(c.format, c.detached);
    ASSERT_EQ(done.result, 0);
    // The signature time stamp and the CAdES-C time stamp each ask once.
    EXPECT_GT(tsa.requests(), requests);
    requests = tsa.requests();

    const Checked verified = opensslVerify(done.bytes, c.detached != 0 ? kCadesData : "");
    EXPECT_TRUE(verified.ok);
    EXPECT_EQ(verified.output, kCadesData);
    const std::string print = printed(done.bytes);
    EXPECT_TRUE(contains(print, kSignatureTimeStampOid)) << print;

    const CadesVerdict verdict = cadesVerdict(done.bytes, c.detached != 0 ? kCadesData : std::string());
    EXPECT_EQ(verdict.status, 0u);
    EXPECT_TRUE(verdict.timeStamped);
  }
}

TEST(SignTimeStamps, NoServiceAnswersMeansNoMessage) {
  TimeStampAuthority refusing("http500");
  {
    const DefaultTimeStampService service(refusing.url());
    EXPECT_EQ(signCades("CADES", 0).result, 11);
    EXPECT_GE(refusing.requests(), 1);
  }
  EXPECT_EQ(signCades("PKCS7_CADES", 0).result, 11);
}

TEST(SignTimeStamps, FurtherServicesInTurnUntilOneAnswers) {
  const Pki& pki = Pki::get();
  const std::string dataFile = scratchWith("tsp.data", kCadesData);
  const std::string outFile = scratchFile("tsp.out");
  const std::string pinFile = pki.file("pins/ee256");

  TimeStampAuthority failingDefault("http500");
  TimeStampAuthority rejecting("reject");
  TimeStampAuthority good("ok");
  TimeStampAuthority spare("ok");
  const DefaultTimeStampService service(failingDefault.url());
  const std::string services = rejecting.url() + ";" + good.url() + ";" + spare.url();
  const ProbeRun run =
      probe({"sign", "CADES", "", dataFile, outFile, "CN=Signer 2012-256", pinFile}, {{"QX_SSF_ADD_TSP", services}});
  EXPECT_EQ(run.output, "result=0 record=0\n") << run.trace;
  EXPECT_GE(failingDefault.requests(), 1);
  EXPECT_EQ(rejecting.requests(), 1);
  EXPECT_GE(good.requests(), 1);
  EXPECT_EQ(spare.requests(), 0);
  EXPECT_TRUE(contains(run.trace, "#info#: Trying to enhance cades message with additional TSP = " + good.url()));
  EXPECT_FALSE(contains(run.trace, spare.url()));
  // The platform's trace names each service that failed, and why.
  EXPECT_TRUE(contains(run.trace, "#error#: time-stamp service " + failingDefault.url() +
                                      ": HTTP status code=500, reason=Internal Server Error"))
      << run.trace;
  EXPECT_TRUE(contains(run.trace, "#error#: time-stamp service " + rejecting.url() +
                                      ": the service refused the request: status 2 (rejection)"))
      << run.trace;
  EXPECT_EQ(cadesVerdict(testing_support::readFile(outFile), "").status, 0u);

  // Every service fails: 11 and no output at all.
  const ProbeRun failed = probe({"sign", "CADES", "", dataFile, outFile, "CN=Signer 2012-256", pinFile},
                                          {{"QX_SSF_ADD_TSP", rejecting.url() + ";;http://127.0.0.1:1/tsa"}});
  EXPECT_EQ(failed.output, "result=11 record=0\n") << failed.trace;
  EXPECT_TRUE(contains(failed.trace, "#error#: Failed to enhance cades message.")) << failed.trace;
  EXPECT_TRUE(contains(failed.trace, "#error#: time-stamp service address '' refused: it is empty")) << failed.trace;
  EXPECT_TRUE(contains(failed.trace, "#error#: time-stamp service http://127.0.0.1:1/tsa: cannot connect: "))
      << failed.trace;
  EXPECT_EQ(testing_support::readFile(outFile), "");
}

// A service whose TSA certificate, or a CA above it, a CRL of the user's
// "CA" store revokes fails like any other, with its cause traced, and the
// next one serves: so does one revoked an hour from now without a reason
// given, or whose CA is revoked then for key compromise, which voids every
// token of the chain.
TEST(SignTimeStamps, RevokedAuthorityIsPassedOver) {
  const Pki& pki = Pki::get();
  const time_t now = time(nullptr);
  const testing_support::ScopedFile subCa = storedSubCa();
  const std::string byTheRoot = "is revoked: the CRL of CN=Test Root CA,O=Velmora Test,C=RU issued ";
  const struct {
    const char* what;
    const char* authority;
    std::string crl;
    std::string refused;  // after the service's address
    std::string traced;   // after the CRL's time of issue
  } cases[] = {
      {"revoked now", "tsarevoked", testing_support::readFile(crlFile("ca", "tsarevoked")),
       "the TSA certificate " + byTheRoot, " as revoked since "},
      {"revoked an hour from now without a reason", "tsarevoked",
       crlOn({"ca", "ca", now, now + 86400, "tsarevoked", now + 3600}), "the TSA certificate " + byTheRoot,
       " without a reason, which voids all its key signed, and the token's time is "},
      {"its CA revoked an hour from now for key compromise", "tsasub",
       crlOn({"ca", "ca", now, now + 86400, "subca", now + 3600, CRL_REASON_KEY_COMPROMISE}),
       "the TSA certificate's CA CN=Test Sub CA,O=Velmora Test,C=RU " + byTheRoot,
       " for key compromise, which voids all its key signed, and the token's time is "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.crl.empty());
    const testing_support::ScopedFile revoking(pki.file("root/stores/user/CA/crl/revoked-tsa.crl"), c.crl);
    const std::string dataFile = scratchWith("tsp.data", kCadesData);
    const std::string outFile = scratchFile("tsp.out");
    TimeStampAuthority revoked("ok", c.authority);
    TimeStampAuthority good("ok");
    const DefaultTimeStampService service(revoked.url());
    const ProbeRun run = probe({"sign", "CADES", "", dataFile, outFile, "CN=Signer 2012-256", pki.file("pins/ee256")},
                               {{"QX_SSF_ADD_TSP", good.url()}});
    EXPECT_EQ(run.output, "result=0 record=0\n") << run.trace;
    EXPECT_EQ(revoked.requests(), 1);
    EXPECT_GE(good.requests(), 1);
    const size_t at = run.trace.find("#error#: time-stamp service " + revoked.url() + ": " + c.refused);
    ASSERT_NE(at, std::string::npos) << run.trace;
    EXPECT_NE(run.trace.find(c.traced, at), std::string::npos) << run.trace;
    EXPECT_EQ(cadesVerdict(testing_support::readFile(outFile), "").status, 0u);
  }
}

// Whoever holds a compromised CA key can certify a time-stamp authority of
// their own after the CA's revocation and have it date its tokens before
// that, and before its own certificate: the CA listed for key compromise
// voids every token of its chain, so SsfSign makes no message with that
// service alone, and passes it over for the next one.
TEST(SignTimeStamps, AnAuthorityACompromisedCaCertifiedIsPassedOver) {
  const Pki& pki = Pki::get();
  const time_t now = time(nullptr);
  const testing_support::ScopedFile subCa = storedSubCa();
  const testing_support::ScopedFile revoking(
      pki.file("root/stores/user/CA/crl/revoked-subca.crl"),
      crlOn({"ca", "ca", now - 30, now + 86400, "subca", now - 60, CRL_REASON_KEY_COMPROMISE}));
  const std::string minted = certificateOn(
      {"subca", "tsasub", "TSA Minted", 0x4D, now, now + 30 * 86400, testing_support::CertificateKind::timeStamping});
  TimeStampAuthority datingBack("ok", "tsasub", -120, minted);
  TimeStampAuthority good("ok");
  const DefaultTimeStampService service(datingBack.url());
  const std::string dataFile = scratchWith("minted.data", kCadesData);
  const std::string outFile = scratchFile("minted.out");
  const std::vector<std::string> signing{"sign", "CADES", "", dataFile, outFile, "CN=Signer 2012-256",
                                         pki.file("pins/ee256")};

  const ProbeRun alone = probe(signing);
  EXPECT_EQ(alone.output, "result=11 record=0\n") << alone.trace;
  EXPECT_TRUE(testing_support::readFile(outFile).empty());
  const size_t at = alone.trace.find("#error#: time-stamp service " + datingBack.url() +
                                     ": the TSA certificate's CA CN=Test Sub CA,O=Velmora Test,C=RU is revoked: ");
  ASSERT_NE(at, std::string::npos) << alone.trace;
  EXPECT_NE(alone.trace.find(" for key compromise, which voids all its key signed, and the token's time is ", at),
            std::string::npos)
      << alone.trace;

  const ProbeRun passedOver = probe(signing, {{"QX_SSF_ADD_TSP", good.url()}});
  EXPECT_EQ(passedOver.output, "result=0 record=0\n") << passedOver.trace;
  EXPECT_EQ(cadesVerdict(testing_support::readFile(outFile), "").status, 0u);
}

// A folder laid out as the test PKI's pki/ for the cases whose service's
// clock runs minutes behind, which the fixture's root, made as the test run
// began, may not cover: a root of a month ago ("oldroot", on the fixture
// root's key), put in the user's "Root" store of `root`, and the fixture's
// keys of "ee256" and "tsa" for certificates under it. Empty when it cannot
// be made.
std::string pkiOfOld(const StoreRootCopy& root, time_t now) {
  const Pki& pki = Pki::get();
  const std::string folder = scratchFile("old-pki");
  if (mkdir(folder.c_str(), 0700) != 0) return std::string();
  testing_support::writeFile(folder + "/oldroot.key", testing_support::readFile(pki.key("ca")));
  for (const std::string name : {"ee256", "tsa"})
    testing_support::writeFile(folder + "/" + name + ".key", testing_support::readFile(pki.key(name)));
  const std::string anchor = certificateOn({nullptr, "oldroot", "Test Root Of Old", 1, now - 30 * 86400,
                                            now + 365 * 86400, testing_support::CertificateKind::root},
                                           folder);
  testing_support::writeFile(folder + "/oldroot.pem", testing_support::readFile(anchor));
  const int added = root.run("\"$ADM\" add-cert user/Root \"$C\" >/dev/null",
                             {{"ADM", MAVIKADM}, {"C", anchor}, {"MAVIK_ROOT", root.path()}});
  return added == 0 ? folder : std::string();
}

// SsfSign makes no CAdES message that its verification then refuses: the
// signer is judged at its token's time as verification will judge it, and
// a token at whose time the signer fails is not used. With the only CRL at
// hand issued 60 s before signing, a service whose clock runs 120 s behind
// gives a token at whose time no CRL vouches for the signer (status 6);
// with a signer certificate 6 minutes old, one 10 minutes behind a token at
// whose time the signer was not valid yet (status 5). Alone, such a service
// leaves SsfSign failing with that cause and no message; a second service
// whose clock is right serves. A service 30 s behind, with a CRL of the day
// before, serves. (The authority's certificate is a day old.)
TEST(SignTimeStamps, ATokenAtWhoseTimeVerificationRefusesTheSignerIsNotUsed) {
  using testing_support::CertificateKind;
  const Pki& pki = Pki::get();
  const time_t now = time(nullptr);
  constexpr time_t kDay = 86400;
  struct Case {
    const char* what;
    time_t crlIssued;
    time_t signerValidFrom;
    int lagSeconds;
    DWORD status;     // verification's at the lagging service's token; 0: it serves
    const char* why;  // in the trace, after "its token is not used: at its time <time>, "
  } cases[] = {
      {"the only CRL issued 60 s ago, a service 120 s behind", now - 60, now - kDay, 120,
       CADES_VERIFY_END_CERT_REVOCATION, "no CRL at hand vouches for the signer certificate; "},
      {"a signer certificate 6 minutes old, a service 10 minutes behind", now - kDay, now - 360, 600,
       CADES_VERIFY_NO_CHAIN, "the signer certificate is not valid yet (valid from "},
      {"a CRL of the day before, a service 30 s behind", now - kDay, now - kDay, 30, CADES_VERIFY_SUCCESS, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreRootCopy root;
    const std::string old = pkiOfOld(root, now);
    ASSERT_FALSE(old.empty());
    const std::string authority = certificateOn(
        {"oldroot", "tsa", "TSA Of Old", 2, now - kDay, now + 30 * kDay, CertificateKind::timeStamping}, old);
    const std::string signer = certificateOn(
        {"oldroot", "ee256", "Dated Signer", 3, c.signerValidFrom, now + 30 * kDay, CertificateKind::signer}, old);
    ASSERT_EQ(root.run("\"$ADM\" add-cert user/My \"$C\" --container ee256 >/dev/null",
                       {{"ADM", MAVIKADM}, {"C", signer}, {"MAVIK_ROOT", root.path()}}),
              0);
    const testing_support::ScopedFile crl(root.path() + "/stores/user/CA/crl/old.crl",
                                          crlOn({"oldroot", "oldroot", c.crlIssued, now + kDay, nullptr, 0}, old));
    TimeStampAuthority lagging("ok", "tsa", -c.lagSeconds, authority);
    TimeStampAuthority right("ok", "tsa", 0, authority);
    testing_support::writePlatformConfig(root.path() + "/config", 5, lagging.url());
    const std::string dataFile = scratchWith("lag.data", kCadesData);
    const std::string outFile = scratchFile("lag.out");
    const std::vector<std::string> signing{"sign", "CADES", "", dataFile, outFile, "CN=Dated Signer",
                                           pki.file("pins/ee256")};

    const ProbeRun alone = probe(signing, {{"MAVIK_ROOT", root.path()}});
    if (c.status != CADES_VERIFY_SUCCESS) {
      EXPECT_EQ(alone.output, "result=11 record=0\n") << alone.trace;
      EXPECT_TRUE(testing_support::readFile(outFile).empty());
      const size_t at =
          alone.trace.find("#error#: time-stamp service " + lagging.url() + ": its token is not used: at its time ");
      ASSERT_NE(at, std::string::npos) << alone.trace;
      EXPECT_NE(alone.trace.find(std::string("Z, ") + c.why, at), std::string::npos) << alone.trace;
      EXPECT_NE(alone.trace.find("verification would give the signer status " + std::to_string(c.status), at),
                std::string::npos)
          << alone.trace;
      char cause[32];
      std::snprintf(cause, sizeof cause, "res = 0x%x", CADES_E_VERIFY_STATUS + c.status);
      EXPECT_TRUE(contains(alone.trace, "#error#: Failed to enhance cades message. " + std::string(cause)))
          << alone.trace;

      const ProbeRun passedOver = probe(signing, {{"MAVIK_ROOT", root.path()}, {"QX_SSF_ADD_TSP", right.url()}});
      EXPECT_EQ(passedOver.output, "result=0 record=0\n") << passedOver.trace;
      EXPECT_EQ(right.requests(), 2) << "the signature's and the CAdES-C time stamps";
    } else {
      EXPECT_EQ(alone.output, "result=0 record=0\n") << alone.trace;
    }
    root.use();
    const VerifyOutcome outcome = verify(testing_support::readFile(outFile), "", "CADES");
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_OK);
  }
}

// ---- Configurations and the trace, one host process each ------------------

struct SignRun {
  std::string output;  // the probe's result lines
  std::string trace;
  std::string message;
};

struct Signer {
  std::string id;
  std::string container;  // whose PIN file is the password; empty: none
  std::string result;     // the probe's line for it
};

// Signs once per signer, in one host process with the given environment.
SignRun signInChild(const std::string& format, const std::vector<Signer>& signers,
                    const std::map<std::string, std::string>& environment) {
  const Pki& pki = Pki::get();
  const std::string outFile = scratchFile("config.out");
  std::vector<std::string> arguments = {"sign", format, "", scratchWith("config.data", kConfigData), outFile};
  for (const Signer& signer : signers) {
    arguments.push_back(signer.id);
    arguments.push_back(signer.container.empty() ? "-" : pki.file("pins/" + signer.container));
  }
  const ProbeRun run = probe(arguments, environment);
  EXPECT_EQ(run.exitCode, 0);
  return {run.output, run.trace, testing_support::readFile(outFile)};
}

std::string expectedLines(const std::vector<Signer>& signers) {
  std::string lines;
  for (const Signer& signer : signers) lines += signer.result + "\n";
  return lines;
}

TEST(SigningConfiguration, ChainCheckOnSelection) {
  const std::string selected = "result=0 record=0";
  const std::string skipped = "result=5 record=22";
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<Signer> signers;
  };
  const Case cases[] = {
      {{{"QX_SSF_VERIFYCERTFLAGS_ONSIGN", "NO"}},
       {{"CN=Expired", "expired", selected},
        {"CN=Revoked", "revoked", selected},
        {"CN=Orphan", "orphan", selected},
        {"CN=No CRL", "unchecked", selected},
        {"CN=Expired No CRL", "expnocrl", selected}}},
      // The certificate without CRL shows exactly these bits; the expired one
      // under the same root shows them and 0x1 besides. Sharing one accepted
      // bit is not enough: every bit must be accepted.
      {{{"QX_SSF_VERIFYCERTACCEPTABLESTATUS", "1000040"}},
       {{"CN=No CRL", "unchecked", selected}, {"CN=Expired No CRL", "expnocrl", skipped}}},
      // Revocation checking switched off: neither CRL nor revocation matters, validity still does.
      {{{"QX_SSF_VERIFYCERTFLAGS_ONSELECT", "0"}},
       {{"CN=No CRL", "unchecked", selected},
        {"CN=Revoked", "revoked", selected},
        {"CN=Expired", "expired", skipped}}},
      // A 0x with no digit is no number: the default check stays.
      {{{"QX_SSF_VERIFYCERTFLAGS_ONSELECT", "0x"}},
       {{"CN=Revoked", "revoked", skipped}, {"CN=Signer 2012-256", "ee256", selected}}},
  };
  for (const Case& c : cases) {
    const auto& [name, value] = *c.environment.begin();
    SCOPED_TRACE(name + "=" + value);
    const SignRun run = signInChild("PKCS7", c.signers, c.environment);
    EXPECT_EQ(run.output, expectedLines(c.signers)) << run.trace;
    if (name == "QX_SSF_VERIFYCERTFLAGS_ONSIGN") {
      EXPECT_FALSE(contains(run.trace, "Not verified")) << run.trace;
    }
  }
}

TEST(SigningConfiguration, EmptyPasswordPromptsOnlyWhenConfigured) {
  const std::string script = pinEntryProgram("ee256");
  ASSERT_FALSE(script.empty());
  struct Case {
    std::map<std::string, std::string> environment;
    const char* result;
    const char* explicitPin;
  };
  const Case cases[] = {
      {{{"MAVIK_PIN_ENTRY", script}}, "result=5 record=25", "IsPinExplicit = 1."},
      {{{"MAVIK_PIN_ENTRY", script}, {"QX_SSF_ASK_PIN_WHEN_EMPTY", "yes"}}, "result=0 record=0", "IsPinExplicit = 0."},
  };
  for (const Case& c : cases) {
    const std::vector<Signer> signers = {{"CN=Signer 2012-256", "", c.result}};
    const SignRun run = signInChild("PKCS7", signers, c.environment);
    EXPECT_EQ(run.output, expectedLines(signers)) << run.trace;
    EXPECT_TRUE(contains(run.trace, c.explicitPin)) << run.trace;
  }
}

TEST(SigningTrace, BannersStepsAndNeverThePin) {
  const Pki& pki = Pki::get();
  struct Case {
    const char* format;
    std::vector<Signer> signers;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"PKCS7",
       {{"CN=Signer 2012-256", "ee256", "result=0 record=0"}, {"CN=Signer 2001", "ee2001", "result=0 record=0"}},
       {"****************#start#****************", "#info# SSFformat name ('PKCS7').",
        "#info#: Searched userID (CN=Signer 2012-256)", "#trace# Private Key successfully acquired.",
        "#trace# Using hash alg = 1.2.643.7.1.1.2.2.", "#trace# Using hash alg = 1.2.643.2.2.9.",
        "++++++++++++++++#success#++++++++++++++++"}},
      {"RAW_GOST",
       {{"CN=Signer 2012-256", "ee256", "result=0 record=0"}},
       {"#warn# Unknown format name ('RAW_GOST').", "#info#: accept isRawGost='1'",
        "++++++++++++++++#success#++++++++++++++++"}},
      {"PKCS7",
       {{"CN=Signer 2012-256", "ee2001", "result=5 record=25"}},
       {"#trace# Can not Acquire Private Key with supplied pin code.",
        "#error# Signer's (0) Certificate with supplied pin code NOT FOUND.", "#error#: 1 certificates not found",
        "!!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!"}},
      // Texts of the host are written as they stand, never used as formats.
      {"PKCS7%s%n", {{"CN=%s%n", "ee256", "result=2 record=0"}}, {"#warn# Unknown format name ('PKCS7%s%n')."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const SignRun run = signInChild(c.format, c.signers, {});
    EXPECT_EQ(run.output, expectedLines(c.signers));
    for (const std::string& line : c.lines) EXPECT_TRUE(contains(run.trace, line)) << line << "\n" << run.trace;
    for (const char* container : {"ee256", "ee2001"}) {
      EXPECT_FALSE(contains(run.trace, pki.pin(container)));
    }
  }

  // Level 8 off: not one line.
  const std::vector<Signer> quiet = {{"CN=Signer 2012-256", "ee256", "result=0 record=0"}};
  const SignRun run = signInChild("PKCS7", quiet, {{"ORTANE_TRACE", "3"}});
  EXPECT_EQ(run.output, expectedLines(quiet));
  EXPECT_EQ(run.trace, "");
}

}  // namespace
}  // namespace ssftest
