// Every time-stamp request, reply and token and every OCSP request and
// response that OpenSSL made for the fixtures (RSA and GOST): decoded, deep
// copied into another context, and encoded again byte for byte, the replies
// whose certificate SET OpenSSL wrote unsorted included (a received encoding
// is written back as received; written afresh, the signed data sorts its
// set, as the DER-sorted twin shows); OpenSSL still verifies what was
// encoded, a signed request's signature included; the same input in BER
// with indefinite lengths decodes to the same value.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "PKIXOCSP.h"
#include "PKIXTSP.h"
#include "ValidationTestSupport.h"

using namespace asn1data;
using namespace asn1test;
using namespace validationtest;

namespace {

using RoundTripFunction = RoundTrip (*)(const Bytes&);

const std::map<std::string, RoundTripFunction>& codecs() {
  static const std::map<std::string, RoundTripFunction> byType = {
      {"TimeStampReq", roundTrip<ASN1C_TimeStampReq, ASN1T_TimeStampReq>},
      {"TimeStampResp", roundTrip<ASN1C_TimeStampResp, ASN1T_TimeStampResp>},
      {"TimeStampToken", roundTrip<ASN1C_TimeStampToken, ASN1T_ContentInfo>},
      {"OCSPRequest", roundTrip<ASN1C_OCSPRequest, ASN1T_OCSPRequest>},
      {"OCSPResponse", roundTrip<ASN1C_OCSPResponse, ASN1T_OCSPResponse>},
  };
  return byType;
}

// The position of the last octet of the signature: the end of a token or
// reply (its signer information ends with it), the end of the BIT STRING of
// an OCSP basic response or of a signed OCSP request (certificates may
// follow).
size_t lastSignatureOctet(const Fixture& f, const Bytes& der) {
  if (f.type == "OCSPRequest") {
    Element request = readElement(der, 0);
    Element signature = children(der, children(der, request)[1])[0];
    return children(der, signature)[1].end - 1;
  }
  if (f.type != "OCSPResponse") return der.size() - 1;
  Element response = readElement(der, 0);
  Element bytes = children(der, children(der, response)[1])[0];
  Element octets = children(der, bytes)[1];
  Element basic = readElement(der, octets.contents);
  return children(der, basic)[2].end - 1;
}

// The signed data of a token, or of the token of a reply, as an element.
Element signedDataElement(const Fixture& f, const Bytes& der) {
  Element token = readElement(der, 0);
  if (f.type == "TimeStampResp") token = children(der, token)[1];
  Element content = children(der, token)[1];  // [0]
  return children(der, content)[0];
}

class FixtureRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures_ = listedFixtures();
    if (fixtures_.empty()) GTEST_SKIP() << "no fixtures: openssl is missing";
  }
  std::vector<Fixture> fixtures_;
};

}  // namespace

TEST_F(FixtureRoundTrip, DecodesCopiesAndEncodesByteForByte) {
  for (const Fixture& f : fixtures_) {
    SCOPED_TRACE(f.name);
    Bytes input = readFixture(f.name);
    ASSERT_FALSE(input.empty());
    RoundTrip r = codecs().at(f.type)(input);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.consumed, input.size());
    EXPECT_EQ(r.original, input);
    EXPECT_EQ(r.copied, input);
  }
}

TEST_F(FixtureRoundTrip, UnsortedCertificatesAreSortedWhenWrittenAfresh) {
  size_t unsorted = 0;
  for (const Fixture& f : fixtures_) {
    Bytes twin = sortedTwin(f);
    if (twin.empty()) continue;
    SCOPED_TRACE(f.name);
    ++unsorted;
    Bytes input = readFixture(f.name);
    DecodeSession session(input);
    ASN1T_ContentInfo tokenValue;
    ASN1T_TimeStampResp reply;
    const ASN1T_ContentInfo* token = &tokenValue;
    if (f.type == "TimeStampResp") {
      ASSERT_EQ(session.decode<ASN1C_TimeStampResp>(reply).status, 0);
      token = &reply.timeStampToken;
    } else {
      ASSERT_EQ(session.decode<ASN1C_TimeStampToken>(tokenValue).status, 0);
    }
    auto* signedData = const_cast<ASN1T_SignedData*>(signedDataOf(*token));
    ASSERT_NE(signedData, nullptr);
    EXPECT_EQ(signedData->certificates.count, 2u);
    Element expected = signedDataElement(f, twin);
    EXPECT_EQ(encodeValue<ASN1C_SignedData>(*signedData).bytes, bytesOf(twin, expected));
  }
  // The reply and the token with two certificates, in each family.
  EXPECT_EQ(unsorted, familyMade("gost") ? 4u : 2u);
}

TEST_F(FixtureRoundTrip, OpenSslVerifiesWhatWasEncoded) {
  testing_support::TempDir dir;
  size_t verified = 0;
  size_t requests = 0;
  for (const Fixture& f : fixtures_) {
    const Bytes input = readFixture(f.name);
    const bool signedRequest = f.type == "OCSPRequest" && requestIsSigned(input);
    if (f.type != "OCSPResponse" && f.request == "-" && !signedRequest) continue;
    SCOPED_TRACE(f.name);
    RoundTrip r = codecs().at(f.type)(input);
    ASSERT_EQ(r.status, 0);
    std::string file = dir.file("copy.der");
    testing_support::writeFile(file, std::string(r.copied.begin(), r.copied.end()));
    EXPECT_EQ(opensslVerifies(f, file), 0);
    // And the check is no formality: one flipped octet of the signature fails it.
    Bytes damaged = r.copied;
    damaged[lastSignatureOctet(f, damaged)] ^= 0x01;
    testing_support::writeFile(file, std::string(damaged.begin(), damaged.end()));
    EXPECT_NE(opensslVerifies(f, file), 0);
    ++verified;
    requests += signedRequest ? 1 : 0;
  }
  EXPECT_GT(verified, 0u);
  EXPECT_EQ(requests, familyMade("gost") ? 2u : 1u);
}

// Written again it is the DER input, except where a part is written back as
// received (the whole content of a token that is not changed, the signed
// part of a certificate): that part stays BER, so the comparison is with its
// lengths made definite.
TEST_F(FixtureRoundTrip, IndefiniteLengthsDecodeToTheSameValue) {
  for (const Fixture& f : fixtures_) {
    SCOPED_TRACE(f.name);
    Bytes input = readFixture(f.name);
    Bytes ber = indefinite(input);
    RoundTrip r = codecs().at(f.type)(ber);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.consumed, ber.size());
    EXPECT_EQ(definite(r.original), input);
    EXPECT_EQ(r.copied, r.original);
  }
}
