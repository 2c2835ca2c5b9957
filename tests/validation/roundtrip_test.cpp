// Every time-stamp request, reply and token and every OCSP request and
// response that OpenSSL made for the fixtures (RSA and GOST): decoded, deep
// copied into another heap, and encoded again byte for byte (a reply whose
// certificate SET OpenSSL wrote unsorted comes out as its DER-sorted twin);
// OpenSSL still verifies what was encoded; the same input in BER with
// indefinite lengths decodes to the same value.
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
      {"TimeStampReq", roundTrip<ASN1C_TimeStampReq, ASN1T_TimeStampReq, asn1Copy_TimeStampReq,
                                 asn1Free_TimeStampReq>},
      {"TimeStampResp", roundTrip<ASN1C_TimeStampResp, ASN1T_TimeStampResp, asn1Copy_TimeStampResp,
                                  asn1Free_TimeStampResp>},
      {"TimeStampToken", roundTrip<ASN1C_TimeStampToken, ASN1T_ContentInfo, asn1Copy_TimeStampToken,
                                   asn1Free_TimeStampToken>},
      {"OCSPRequest", roundTrip<ASN1C_OCSPRequest, ASN1T_OCSPRequest, asn1Copy_OCSPRequest, asn1Free_OCSPRequest>},
      {"OCSPResponse", roundTrip<ASN1C_OCSPResponse, ASN1T_OCSPResponse, asn1Copy_OCSPResponse,
                                 asn1Free_OCSPResponse>},
  };
  return byType;
}

// The position of the last octet of the signature: the end of a token or
// reply (its signer information ends with it), the end of the BIT STRING of
// an OCSP basic response (its certificates may follow).
size_t lastSignatureOctet(const Fixture& f, const Bytes& der) {
  if (f.type != "OCSPResponse") return der.size() - 1;
  Element response = readElement(der, 0);
  Element bytes = children(der, children(der, response)[1])[0];
  Element octets = children(der, bytes)[1];
  Element basic = readElement(der, octets.contents);
  return children(der, basic)[2].end - 1;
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
  size_t unsorted = 0;
  for (const Fixture& f : fixtures_) {
    SCOPED_TRACE(f.name);
    Bytes input = readFixture(f.name);
    Bytes expected = expectedEncoding(f);
    ASSERT_FALSE(input.empty());
    unsorted += expected != input;
    RoundTrip r = codecs().at(f.type)(input);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.consumed, input.size());
    EXPECT_EQ(r.encoded, expected);
    EXPECT_EQ(r.copied, expected);
  }
  // The replies and tokens with two certificates, in both families.
  EXPECT_EQ(unsorted, 4u);
}

TEST_F(FixtureRoundTrip, OpenSslVerifiesWhatWasEncoded) {
  testing_support::TempDir dir;
  size_t verified = 0;
  for (const Fixture& f : fixtures_) {
    bool signedReply = f.type == "OCSPResponse" || f.request != "-";
    if (!signedReply) continue;
    SCOPED_TRACE(f.name);
    RoundTrip r = codecs().at(f.type)(readFixture(f.name));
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
  }
  EXPECT_GT(verified, 0u);
}

// Written again it is the DER input, except where a part is written back as
// received (the signed part of a certificate in a token): that part stays
// BER, so the comparison is with its lengths made definite.
TEST_F(FixtureRoundTrip, IndefiniteLengthsDecodeToTheSameValue) {
  for (const Fixture& f : fixtures_) {
    SCOPED_TRACE(f.name);
    Bytes ber = indefinite(readFixture(f.name));
    RoundTrip r = codecs().at(f.type)(ber);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.consumed, ber.size());
    EXPECT_EQ(definiteForm(r.encoded), expectedEncoding(f));
    EXPECT_EQ(r.copied, r.encoded);
  }
}
