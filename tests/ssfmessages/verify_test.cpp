// SsfVerify seen from a host: messages that OpenSSL and SsfSign make, the
// result records per signer, and bad input.
#include <gtest/gtest.h>

#include <string>

#include "helpers.h"

namespace ssftest {
namespace {

using testing_support::readFile;
using namespace std::string_literals;

// The first words serve as the search text for the tampered message in SignerResults, so they have
// to stay as they are there.
const std::string kData = "Data to be signed, with a zero byte\0 inside."s;

// Gives the encoding that a result record is expected to carry in its password field.
std::string certificateDer(const std::string& name) {
  const auto result = testing_support::openssl({"x509", "-in", Pki::get().pem(name), "-outform", "DER"});
  return result.output;
}

std::string withByteFlipped(std::string message, const std::string& part) {
  const size_t at = message.find(part);
  // Flips the lowest bit of the first byte of the part, so 'D' (0x44) becomes 'E' (0x45). The
  // length stays the same and the message still decodes. If the part is not found the message
  // comes back unchanged, and a test that expects a failure then reports it.
  if (at != std::string::npos) message[at] = static_cast<char>(message[at] ^ 0x01);
  return message;
}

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
    // These messages carry a signing time but no time stamp, so the profile is the single 57-byte
    // text. Its value changes with each run, which is why just the length and the beginning are
    // compared.
    EXPECT_EQ(record.profile.size(), 57u);
    // A search backwards from position 0 can match at the very beginning only, so this tests for a
    // prefix.
    EXPECT_EQ(record.profile.rfind("SigningTime= ", 0), 0u);
    EXPECT_EQ(record.password, certificateDer(c.signer));
  }
}

TEST(Verify, ContentAndDetachedData) {
  const std::string attached = opensslSign("ee256", kData, {"-nodetach"});
  const std::string detached = opensslSign("ee256", kData, {});
  // Replaces 'D' by 'd' in a copy, which gives data of the same length that differs in one byte.
  const std::string oneByteOff = std::string(kData).replace(0, 1, "d");
  struct Case {
    const char* name;
    // A reference to one of the two messages above, which outlive the table.
    const std::string& message;
    std::string input;
    SAPRETURN result;
    std::string content;
    size_t records;
  };
  // Input given along with an attached message has to equal its content. If it does not, the call
  // fails with SSF_API_INVALID_INPUT but still delivers the content and the signer's record. A
  // detached message without data is refused before there is a record. With other data it is a
  // failed signature, and the content returned is the data that was passed in.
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
  // Three kinds of failure are kept apart. Changed content gives NOT_OK, since the signature
  // itself does not fit. A signer whose certificate is neither in the message nor in the address
  // book gives NOCERTIFICATE and the default id. Expired, revoked and untrusted signers have a
  // fitting signature but an unacceptable certificate, which gives UNKNOWN. With -nocerts the
  // message holds no certificate, so the address book has to supply it.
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
    // Stops when the message could not be made, so that a failed preparation is not mistaken for a
    // wrong answer of SsfVerify.
    ASSERT_FALSE(c.message.empty());
    const VerifyOutcome outcome = verify(c.message, "", "PKCS7", c.pab);
    EXPECT_EQ(outcome.result, c.callResult);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, c.recordResult);
    // Compares the outcome of the test with the expected flag, so the check works both ways: the
    // default id must appear when no certificate was found and must not appear when one was.
    EXPECT_EQ(outcome.records[0].id == "issuer-name/Noserialnumber:CN=CA, OU=SSF-TEST, O=VIV-OV, C=DE/No-2",
              c.defaultId);
  }
}

TEST(Verify, ProfileIsEmptyWithoutSigningTime) {
  // With -noattr the signature has no signed attributes and thus no signing time to show, yet the
  // signer still gets a record.
  const VerifyOutcome outcome = verify(opensslSign("ee2001", kData, {"-nodetach", "-noattr"}));
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_TRUE(outcome.records[0].profile.empty());
}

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
  // The records are expected in the order in which the signers were added to the list.
  EXPECT_EQ(outcome.records[0].id, "CN=Signer 2001, O=Velmora Test, C=RU");
  EXPECT_EQ(outcome.records[1].id, "CN=Signer 2012-512, O=Velmora Test, C=RU");
  for (const SignerRecord& record : outcome.records) EXPECT_EQ(record.result, SSF_API_SIGRCP_OK);
}

TEST(Verify, BadInput) {
  const std::string good = opensslSign("ee256", kData, {"-nodetach"});
  const std::string enveloped = opensslEncrypt({"ee256"}, kData);
  // Wraps a certificate in a PKCS #7 signed-data structure without a signature. It decodes like a
  // signed message but has a signer count of zero.
  const std::string noSigners =
      testing_support::openssl({"crl2pkcs7", "-nocrl", "-certfile", Pki::get().pem("ee256"), "-outform", "DER"}).output;
  struct Case {
    const char* name;
    std::string message;
    SsfOctetlen messageLength;
    std::string input;
    SsfOctetlen inputLength;
    SAPRETURN result;
  };
  // Lengths stand beside the strings so that they can contradict them: the good message with a
  // length of 0 or -5 is refused on the length alone, whatever the buffer holds. Half a message
  // fails in decoding just as plain text does, and a negative input length is refused although the
  // message itself is in order.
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
    // None of these inputs gets as far as a signer, so no record may be left behind, not even one
    // with the default id.
    EXPECT_TRUE(outcome.records.empty());
  }
}

TEST(Verify, FormatNames) {
  const std::string good = opensslSign("ee256", kData, {"-nodetach"});
  struct Case {
    const char* format;
    SAPRETURN result;
  };
  // The message is the same good one each time, so the name alone decides. Names are compared with
  // regard to case, so "pkcs7" is unknown, and an empty name does not fall back to a default
  // format.
  const Case cases[] = {{"PKCS7", SSF_API_OK},         {"PKCS7_ANY", SSF_API_OK},
                        {"RAW_GOST", SSF_API_UNKNOWN_FORMAT}, {"pkcs7", SSF_API_UNKNOWN_FORMAT},
                        {"", SSF_API_UNKNOWN_FORMAT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(verify(good, "", c.format).result, c.result);
  }
}

}  // namespace
}  // namespace ssftest
