// SsfSign as a host sees it: real GOST keys in the platform's stores, every
// signed message checked by OpenSSL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pki.h"

namespace {

using ssf_test::bytesOf;
using ssf_test::CallResult;
using ssf_test::contains;
using ssf_test::openssl;
using ssf_test::Output;
using ssf_test::Pki;
using ssf_test::Signers;

const std::string kData = "Pay 100 roubles to the bearer.\n";

CallResult sign(const std::string& format, Signers& signers, const std::string& data = kData, SAP_B8 includeCertificates = 1,
            SAP_B8 detached = 0, const char* hashAlgorithm = "SHA1") {
  Output out;
  CallResult done;
  done.result = SsfSign(bytesOf(format), SsfOctetlen(format.size()), reinterpret_cast<const SAP_B8*>(hashAlgorithm),
                        hashAlgorithm != nullptr ? SsfOctetlen(std::string(hashAlgorithm).size()) : 0,
                        includeCertificates, detached, bytesOf(data), SsfOctetlen(data.size()), signers.list(),
                        &out.data, &out.length);
  done.output = out.bytes();
  if (done.result != 0) {
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.length, 0);
  }
  return done;
}

// What `openssl cms -cmsout -print` shows of a signed message.
std::string printed(const std::string& message) {
  const std::string file = Pki::instance().writeFile("printed.p7s", message);
  return openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file}).output;
}

// Verifies a signed message against the fixture's root; true when OpenSSL
// accepts it and finds the data in it (or verifies it over the data).
bool opensslVerifies(const std::string& message, const std::string& data, bool detached,
                     const std::vector<std::string>& signerCertificates = {}) {
  const Pki& pki = Pki::instance();
  const std::string messageFile = pki.writeFile("verify.p7s", message);
  const std::string outFile = pki.path("verified.bin");
  std::vector<std::string> arguments = {"cms",    "-verify", "-binary", "-inform", "DER", "-in", messageFile,
                                        "-CAfile", pki.path("pki/ca.pem"), "-out", outFile};
  if (detached) {
    arguments.push_back("-content");
    arguments.push_back(pki.writeFile("verify.data", data));
  }
  for (const std::string& certificate : signerCertificates) {
    arguments.push_back("-certfile");
    arguments.push_back(pki.path("pki/" + certificate + ".pem"));
  }
  if (openssl(arguments).exitCode != 0) return false;
  return testing_support::readFile(outFile) == data;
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
  Pki& pki = Pki::instance();
  for (const KeyType& key : kKeyTypes) {
    // Every key by name and by hash; "PKCS7_ANY" makes the same message.
    const std::pair<std::string, std::string> requests[] = {
        {"PKCS7", key.name}, {"PKCS7", pki.hashId(key.container)}, {"PKCS7_ANY", key.name}};
    for (const auto& [format, id] : requests) {
      {
        SCOPED_TRACE(format + " " + id);
        Signers signers;
        signers.add(id, "", pki.pin(key.container));
        const CallResult done = sign(format, signers);
        ASSERT_EQ(done.result, 0);
        EXPECT_EQ(signers.result(0), 0);
        EXPECT_TRUE(opensslVerifies(done.output, kData, false));
        // The digest follows the key, whatever the host asked for.
        const std::string print = printed(done.output);
        EXPECT_TRUE(contains(print, std::string("(") + key.digestOid + ")") || contains(print, key.opensslDigest))
            << print;
        EXPECT_TRUE(contains(print, "certificates:")) << print;
      }
    }
  }
}

TEST(SsfSign, DetachedAndWithoutCertificates) {
  Pki& pki = Pki::instance();
  struct Case {
    SAP_B8 includeCertificates;
    SAP_B8 detached;
  };
  for (const Case c : {Case{1, 1}, Case{0, 0}, Case{0, 1}}) {
    SCOPED_TRACE(std::to_string(c.includeCertificates) + "/" + std::to_string(c.detached));
    Signers signers;
    signers.add("CN=Signer 2012-256", "My", pki.pin("ee256"));
    const CallResult done = sign("PKCS7", signers, kData, c.includeCertificates, c.detached);
    ASSERT_EQ(done.result, 0);
    const std::string print = printed(done.output);
    EXPECT_EQ(contains(print, "eContent: <ABSENT>"), c.detached != 0) << print;
    EXPECT_EQ(contains(print, "certificates:\n      <ABSENT>"), c.includeCertificates == 0) << print;
    const std::vector<std::string> certificates =
        c.includeCertificates != 0 ? std::vector<std::string>{} : std::vector<std::string>{"ee256"};
    EXPECT_TRUE(opensslVerifies(done.output, kData, c.detached != 0, certificates));
    if (c.includeCertificates == 0) {
      EXPECT_FALSE(opensslVerifies(done.output, kData, c.detached != 0));
    }
  }
}

TEST(SsfSign, TwoSignersInListOrder) {
  Pki& pki = Pki::instance();
  Signers signers;
  signers.add("CN=Signer 2001", "", pki.pin("ee2001")).add(pki.hashId("ee512"), "uMy", pki.pin("ee512"));
  const CallResult done = sign("PKCS7", signers);
  ASSERT_EQ(done.result, 0);
  EXPECT_EQ(signers.result(0), 0);
  EXPECT_EQ(signers.result(1), 0);
  EXPECT_TRUE(opensslVerifies(done.output, kData, false));
  const std::string print = printed(done.output);
  const size_t signerInfos = print.find("signerInfos:");
  ASSERT_NE(signerInfos, std::string::npos) << print;
  const size_t first = print.find("(1.2.643.2.2.9)", signerInfos);
  const size_t second = print.find("(1.2.643.7.1.1.2.3)", signerInfos);
  ASSERT_NE(first, std::string::npos) << print;
  ASSERT_NE(second, std::string::npos) << print;
  EXPECT_LT(first, second);
}

TEST(SsfSign, SecondSignerNotSelectable) {
  Pki& pki = Pki::instance();
  Signers signers;
  signers.add("CN=Signer 2012-256", "", pki.pin("ee256")).add("CN=Somebody Else", "", "1234");
  EXPECT_EQ(sign("PKCS7", signers).result, 5);
  EXPECT_EQ(signers.result(0), 0);
  EXPECT_EQ(signers.result(1), 22);
}

// One signer per row: which record result and call result its selection gives.
TEST(SsfSign, SelectionTable) {
  Pki& pki = Pki::instance();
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
    Signers signers;
    signers.add(c.id, c.profile, c.password, 99);
    const CallResult done = sign("PKCS7", signers);
    EXPECT_EQ(signers.result(0), c.record);
    EXPECT_EQ(done.result, c.record == 0 ? 0 : 5);
    if (c.record == 0) {
      EXPECT_TRUE(opensslVerifies(done.output, kData, false));
    }
  }
}

TEST(SsfSign, PinLeftToTheProviderPrompt) {
  Pki& pki = Pki::instance();
  const std::string script =
      pki.writeFile("pin-entry.sh", "#!/bin/sh\ncat '" + pki.path("pins/ee256") + "'\n");
  ASSERT_EQ(std::system(("chmod 700 '" + script + "'").c_str()), 0);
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
    Signers signers;
    signers.add("CN=Signer 2012-256", "", c.password);
    EXPECT_EQ(sign("PKCS7", signers).result, c.record == 0 ? 0 : 5);
    EXPECT_EQ(signers.result(0), c.record);
  }
  unsetenv("MAVIK_PIN_ENTRY");
}

TEST(SsfSign, ParallelCallsWithSeparateLists) {
  Pki& pki = Pki::instance();
  constexpr int kRounds = 3;
  std::vector<CallResult> results(std::size(kKeyTypes) * kRounds);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < std::size(kKeyTypes); ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < kRounds; ++round) {
        Signers signers;
        signers.add(kKeyTypes[k].name, "", pki.pin(kKeyTypes[k].container));
        results[k * kRounds + size_t(round)] = sign(round == 0 ? "PKCS7" : "RAW_GOST_INVERTED", signers);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t k = 0; k < std::size(kKeyTypes); ++k) {
    SCOPED_TRACE(kKeyTypes[k].container);
    EXPECT_EQ(results[k * kRounds].result, 0);
    EXPECT_TRUE(opensslVerifies(results[k * kRounds].output, kData, false));
    for (int round = 1; round < kRounds; ++round) {
      EXPECT_EQ(results[k * kRounds + size_t(round)].result, 0);
      EXPECT_EQ(results[k * kRounds + size_t(round)].output.size(), kKeyTypes[k].signatureSize);
    }
  }
}

TEST(SsfSign, RawGostSignaturesVerifyWithOpenSsl) {
  Pki& pki = Pki::instance();
  const std::string dataFile = pki.writeFile("raw.data", kData);
  for (const KeyType& key : kKeyTypes) {
    SCOPED_TRACE(key.container);
    Signers signers;
    signers.add(key.name, "", pki.pin(key.container));
    const CallResult raw = sign("RAW_GOST", signers);
    const CallResult inverted = sign("RAW_GOST_INVERTED", signers);
    ASSERT_EQ(raw.result, 0);
    ASSERT_EQ(inverted.result, 0);
    EXPECT_EQ(raw.output.size(), key.signatureSize);
    EXPECT_EQ(inverted.output.size(), key.signatureSize);
    // GOST signatures are randomised: each form verifies on its own.
    const auto verify = [&](const std::string& signature) {
      const std::string signatureFile = pki.writeFile("raw.sig", signature);
      return openssl({"dgst", std::string("-") + key.opensslDigest, "-verify",
                      pki.path(std::string("pki/") + key.container + ".pub"), "-signature", signatureFile, dataFile});
    };
    EXPECT_EQ(verify(inverted.output).exitCode, 0) << "RFC 4491 order";
    EXPECT_EQ(verify(ssf_test::reversed(raw.output)).exitCode, 0) << "little-endian order";
    EXPECT_NE(verify(raw.output).exitCode, 0);
  }
}

TEST(SsfSign, ArgumentErrors) {
  Pki& pki = Pki::instance();
  Signers one;
  one.add("CN=Signer 2012-256", "", pki.pin("ee256"), 99);
  Signers two;
  two.add("CN=Signer 2012-256", "", pki.pin("ee256"), 99).add("CN=Signer 2001", "", pki.pin("ee2001"), 99);

  struct Case {
    std::string format;
    Signers* signers;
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
    Signers none;
    EXPECT_EQ(sign(c.format, c.signers != nullptr ? *c.signers : none, c.data).result, c.result);
  }
  // Nothing was searched for these records.
  EXPECT_EQ(one.result(0), 99);
  EXPECT_EQ(two.result(0), 99);
  EXPECT_EQ(two.result(1), 99);

  Output out;
  EXPECT_EQ(SsfSign(bytesOf("PKCS7"), 5, nullptr, 0, 1, 0, bytesOf(kData), -1, one.list(), &out.data, &out.length), 3);

  SigRcpSsfInformationListStruct missingRecord{nullptr, nullptr};
  SigRcpSsfInformationListStruct first{&missingRecord, one.list()->info};
  EXPECT_EQ(SsfSign(bytesOf("PKCS7"), 5, nullptr, 0, 1, 0, bytesOf(kData), SsfOctetlen(kData.size()), &first,
                    &out.data, &out.length),
            13);
  EXPECT_EQ(out.data, nullptr);
}

}  // namespace
