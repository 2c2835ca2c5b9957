// Interoperability with OpenSSL over every format, key type and
// attachment: what the provider makes OpenSSL accepts, and what OpenSSL makes
// the provider accepts. Also several signers and recipients, a 10 MB input,
// and calls from several threads giving the serial results.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ssf_helpers.h"

namespace ssftest {
namespace {

using testing_support::openssl;
using testing_support::readFile;
using testing_support::subjectOf;
using testing_support::writeFile;
using namespace std::string_literals;

const std::string kData = "Interoperable data\0with a zero byte and\nlines."s;
const char* const kKeys[] = {"ee2001", "ee256", "ee512"};

std::string reversed(std::string bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

bool isCades(const std::string& format) { return format == "CADES" || format == "PKCS7_CADES"; }

// Every case works on its own copy of the run's PKI, so CAdES cases can point
// the platform at their own time-stamp authority.
class Interop : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
 protected:
  void SetUp() override {
    if (!isCades(format())) return;
    tsa_ = std::make_unique<TimeStampAuthority>();
    setDefaultTimeStampService(tsa_->url());
  }
  const std::string& format() const { return std::get<0>(GetParam()); }
  const std::string& key() const { return std::get<1>(GetParam()); }

  Produced signWith(const std::string& name, bool detached) {
    RecordList signers;
    signers.add(subjectOf(name), "", pinOf(name));
    return sign(signers.get(), kData, detached, format());
  }

  std::unique_ptr<TimeStampAuthority> tsa_;
};

std::string caseName(const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& info) {
  return std::get<0>(info.param) + "_" + std::get<1>(info.param);
}

// What SsfSign and SsfAddSign make, OpenSSL verifies (and the time stamps of
// CAdES signers with openssl ts -verify); the provider verifies it too, the
// CAdES way for CAdES messages.
TEST_P(Interop, SignedMessagesVerifyWithOpenssl) {
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    const Produced made = signWith(key(), detached);
    ASSERT_EQ(made.result, SSF_API_OK);
    const Checked byOpenssl = opensslVerify(made.bytes, detached ? kData : "");
    EXPECT_TRUE(byOpenssl.ok);
    EXPECT_EQ(byOpenssl.output, kData);
    const VerifyOutcome ours = verify(made.bytes, detached ? kData : "", format());
    EXPECT_EQ(ours.result, SSF_API_OK);
    EXPECT_EQ(ours.content, kData);

    Record cosigner(subjectOf("ee256"), "", pinOf("ee256"));
    const Produced cosigned = addSign(made.bytes, cosigner.get(), detached ? kData : "", true, format());
    ASSERT_EQ(cosigned.result, SSF_API_OK);
    EXPECT_TRUE(opensslVerify(cosigned.bytes, detached ? kData : "").ok);
    const VerifyOutcome both = verify(cosigned.bytes, detached ? kData : "", format());
    EXPECT_EQ(both.result, SSF_API_OK);
    EXPECT_EQ(both.records.size(), 2u);
    if (isCades(format())) {
      EXPECT_TRUE(timeStampsVerifyWithOpenssl(cosigned.bytes));
    }
  }
}

// What OpenSSL signs, with and without signed attributes, attached and
// detached, the provider verifies and co-signs.
TEST_P(Interop, OpensslSignaturesAcceptedByTheProvider) {
  struct Variant {
    const char* name;
    std::vector<std::string> options;
    bool detached;
  };
  // Signed attributes and attachment vary together: each shows up once.
  const Variant variants[] = {{"attached", {"-nodetach"}, false}, {"detached, no attributes", {"-noattr"}, true}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string message = opensslSign(key(), kData, v.options);
    ASSERT_FALSE(message.empty());
    const std::string data = v.detached ? kData : "";
    const VerifyOutcome outcome = verify(message, data, format());
    // The CAdES way asks for what a CAdES signer carries; a plain CMS signer
    // is verified the PKCS#7 way.
    if (!isCades(format())) {
      EXPECT_EQ(outcome.result, SSF_API_OK);
      ASSERT_EQ(outcome.records.size(), 1u);
      EXPECT_EQ(outcome.records[0].result, SSF_API_SIGRCP_OK);
    }
    EXPECT_EQ(outcome.content, kData);

    Record cosigner(subjectOf("ee512"), "", pinOf("ee512"));
    const Produced cosigned = addSign(message, cosigner.get(), data, true, format());
    ASSERT_EQ(cosigned.result, SSF_API_OK);
    EXPECT_TRUE(opensslVerify(cosigned.bytes, data).ok);
  }
}

// The enveloping and digest formats ignore the CAdES flag: every format gives
// messages OpenSSL reads.
TEST_P(Interop, EnvelopedAndDigestedMessages) {
  RecordList recipients;
  recipients.add(subjectOf(key()));
  const Produced enveloped = envelope(recipients.get(), kData, "", "GOST28147", format());
  ASSERT_EQ(enveloped.result, SSF_API_OK);
  const Checked decrypted = opensslDecrypt(enveloped.bytes, key());
  EXPECT_TRUE(decrypted.ok);
  EXPECT_EQ(decrypted.output, kData);

  const std::string byOpenssl = opensslEncrypt({key()}, kData);
  Record recipient(subjectOf(key()), "", pinOf(key()));
  const Produced developed = develope(byOpenssl, recipient.get(), format());
  EXPECT_EQ(developed.result, SSF_API_OK);
  EXPECT_EQ(developed.bytes, kData);

  testing_support::Output digested;
  const std::string hash = "GOST2012-256";
  ASSERT_EQ(SsfDigest(testing_support::bytes(format()), testing_support::length(format()), 0,
                      testing_support::bytes(kData), testing_support::length(kData), testing_support::bytes(hash),
                      testing_support::length(hash), &digested.data, &digested.length),
            SSF_API_OK);
  const std::string in = scratchFile("digested.der");
  writeFile(in, digested.bytes());
  EXPECT_EQ(openssl({"cms", "-digest_verify", "-binary", "-inform", "DER", "-in", in, "-out", scratchFile("d")})
                .exitCode,
            0);
}

INSTANTIATE_TEST_SUITE_P(Formats, Interop,
                         ::testing::Combine(::testing::Values("PKCS7"s, "PKCS7_ANY"s, "CADES"s, "PKCS7_CADES"s),
                                            ::testing::Values("ee2001"s, "ee256"s, "ee512"s)),
                         caseName);

// Raw signatures: "RAW_GOST_INVERTED" is the RFC 4491 order that OpenSSL
// verifies, "RAW_GOST" its byte reverse.
TEST(InteropRaw, SignaturesVerifyWithOpensslDgst) {
  const std::string dataFile = scratchFile("raw-data");
  writeFile(dataFile, kData);
  for (const char* name : kKeys) {
    SCOPED_TRACE(name);
    RecordList signers;
    signers.add(subjectOf(name), "", pinOf(name));
    const Produced inverted = sign(signers.get(), kData, false, "RAW_GOST_INVERTED");
    const Produced plain = sign(signers.get(), kData, false, "RAW_GOST");
    ASSERT_EQ(inverted.result, SSF_API_OK);
    ASSERT_EQ(plain.result, SSF_API_OK);
    const std::string signature = scratchFile("raw.sig");
    const std::string publicKey = scratchFile("raw.pub");
    writeFile(signature, inverted.bytes);
    writeFile(publicKey, openssl({"x509", "-in", Pki::get().pem(name), "-pubkey", "-noout"}).output);
    const char* digest = std::string(name) == "ee2001" ? "-md_gost94"
                         : std::string(name) == "ee256" ? "-md_gost12_256"
                                                        : "-md_gost12_512";
    EXPECT_EQ(openssl({"dgst", digest, "-verify", publicKey, "-signature", signature, dataFile}).exitCode, 0);
    // Signatures are randomised: only the form of the other order is known.
    EXPECT_EQ(plain.bytes.size(), inverted.bytes.size());
    writeFile(signature, reversed(plain.bytes));
    EXPECT_EQ(openssl({"dgst", digest, "-verify", publicKey, "-signature", signature, dataFile}).exitCode, 0);
  }
}

TEST(InteropMany, SeveralSignersAndRecipients) {
  // OpenSSL signs with two keys of different hash algorithms at once.
  const std::string both = opensslSign(
      "ee2001", kData, {"-nodetach", "-signer", Pki::get().pem("ee512"), "-inkey", Pki::get().key("ee512")});
  ASSERT_FALSE(both.empty());
  const VerifyOutcome outcome = verify(both);
  EXPECT_EQ(outcome.result, SSF_API_OK);
  EXPECT_EQ(outcome.records.size(), 2u);

  RecordList recipients;
  for (const char* name : kKeys) recipients.add(subjectOf(name));
  const Produced enveloped = envelope(recipients.get(), kData);
  ASSERT_EQ(enveloped.result, SSF_API_OK);
  for (const char* name : kKeys) {
    SCOPED_TRACE(name);
    EXPECT_EQ(opensslDecrypt(enveloped.bytes, name).output, kData);
  }
}

TEST(InteropLarge, TenMegabytes) {
  std::string large(10 * 1024 * 1024, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) >> 3);
  RecordList signers;
  signers.add(subjectOf("ee256"), "", pinOf("ee256"));
  const Produced made = sign(signers.get(), large, true);
  ASSERT_EQ(made.result, SSF_API_OK);
  EXPECT_TRUE(opensslVerify(made.bytes, large).ok);
  EXPECT_EQ(verify(made.bytes, large).result, SSF_API_OK);

  RecordList recipients;
  recipients.add(subjectOf("ee512"));
  const Produced enveloped = envelope(recipients.get(), large);
  ASSERT_EQ(enveloped.result, SSF_API_OK);
  Record recipient(subjectOf("ee512"), "", pinOf("ee512"));
  const Produced developed = develope(enveloped.bytes, recipient.get());
  EXPECT_EQ(developed.result, SSF_API_OK);
  EXPECT_TRUE(developed.bytes == large);
}

// One round of a host: sign, verify, envelope, develope, with lists of its own.
std::string round(const std::string& name, const std::string& data) {
  RecordList signers;
  signers.add(subjectOf(name), "", pinOf(name));
  const Produced made = sign(signers.get(), data);
  const VerifyOutcome verified = verify(made.bytes);
  RecordList recipients;
  recipients.add(subjectOf(name));
  const Produced enveloped = envelope(recipients.get(), data);
  Record recipient(subjectOf(name), "", pinOf(name));
  const Produced developed = develope(enveloped.bytes, recipient.get());
  std::string outcome = std::to_string(made.result) + "/" + std::to_string(verified.result) + "/" +
                        std::to_string(enveloped.result) + "/" + std::to_string(developed.result) + "/" +
                        verified.content + "/" + developed.bytes;
  for (const SignerRecord& record : verified.records) outcome += "/" + record.id + std::to_string(record.result);
  return outcome;
}

TEST(InteropThreads, SameResultsAsSerial) {
  const std::vector<std::string> names(kKeys, kKeys + 3);
  std::vector<std::string> serial;
  for (const std::string& name : names) serial.push_back(round(name, kData + name));
  std::vector<std::string> parallel(names.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < parallel.size(); ++i) {
    threads.emplace_back([&, i] { parallel[i] = round(names[i % names.size()], kData + names[i % names.size()]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < parallel.size(); ++i) EXPECT_EQ(parallel[i], serial[i % names.size()]) << i;
}

}  // namespace
}  // namespace ssftest
