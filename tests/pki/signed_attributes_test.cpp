// The signed attributes of CMS messages that OpenSSL (`openssl cms -sign`)
// and our own provider (SsfSign, CAdES format) made over the SSF test PKI
// with GOST keys, and the certificate values of the provider's CAdES
// messages: read through the attribute wrappers, built again from what was
// read and compared byte for byte. The platform's default time-stamp service
// is a setting of the store root, so this process works on a copy of the PKI.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "PkiTestSupport.h"
#include "ssf_helpers.h"
#include "norvane/asn1/AlgorithmIdentifier.h"
#include "norvane/asn1/Attribute.h"
#include "norvane/asn1/SigningCertificate.h"

using namespace Norvane;
using namespace Norvane::ASN1;
using pkitest::element;
using pkitest::hex;
using pkitest::retagged;
using ssftest::Pki;

namespace {

const std::string kData = "Content of the signed-attribute tests\n";

constexpr char kContentType[] = "1.2.840.113549.1.9.3";
constexpr char kMessageDigest[] = "1.2.840.113549.1.9.4";
constexpr char kSigningTime[] = "1.2.840.113549.1.9.5";
constexpr char kSigningCertificateV2[] = "1.2.840.113549.1.9.16.2.47";
constexpr char kCertificateValues[] = "1.2.840.113549.1.9.16.2.23";
constexpr char kIdData[] = "1.2.840.113549.1.7.1";

CBlob blobOf(const std::string& bytes) {
  return CBlob(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The first signer of a signed message, and one of its elements by tag.
CBlob firstSigner(const CBlob& message) { return element(message, {1, 0, -1, 0}); }

CBlob signerPart(const CBlob& signer, unsigned char tag) {
  const asn1test::Bytes bytes(signer.pbData(), signer.pbData() + signer.cbData());
  for (const asn1test::Element& e : asn1test::children(bytes, asn1test::readElement(bytes, 0))) {
    if (e.tag == tag) return pkitest::blob(asn1test::bytesOf(bytes, e));
  }
  return CBlob();
}

// The digest of the data with the signer's digest algorithm, as OpenSSL's
// `dgst` computes it.
CBlob digestOf(const std::string& data, const CBlob& signer) {
  CAlgorithmIdentifier algorithm;
  algorithm.decode(element(signer, {2}));
  const std::map<std::string, std::string> names = {{"1.2.643.2.2.9", "-md_gost94"},
                                                    {"1.2.643.7.1.1.2.2", "-md_gost12_256"},
                                                    {"1.2.643.7.1.1.2.3", "-md_gost12_512"}};
  const auto name = names.find(algorithm.get_algorithm());
  if (name == names.end()) return CBlob();
  const std::string in = ssftest::scratchFile("digested");
  const std::string out = ssftest::scratchFile("digest");
  testing_support::writeFile(in, data);
  if (testing_support::openssl({"dgst", name->second, "-binary", "-out", out, in}).exitCode != 0) return CBlob();
  return blobOf(testing_support::readFile(out));
}

struct Made {
  const char* what;
  std::string message;
};

// Messages of the provider's CAdES format, time-stamped by a loopback
// time-stamp authority; its PKCS #7 signatures carry no signed attributes.
class ProviderMessages : public ssftest::CadesTest {};

TEST_F(ProviderMessages, SignedAttributesAsOpenSslAndTheProviderWriteThem) {
  std::vector<Made> made;
  for (const char* signer : {"ee2001", "ee256", "ee512"}) {
    made.push_back({signer, ssftest::opensslSign(signer, kData, {"-nodetach"})});
    made.push_back({signer, cadesMessage(signer, kData)});
  }
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(std::string(made[i].what) + (i % 2 == 0 ? " by OpenSSL" : " by the provider"));
    ASSERT_FALSE(made[i].message.empty());
    const CBlob signer = firstSigner(blobOf(made[i].message));
    // The [0] IMPLICIT SET is signed in its SET form.
    const CBlob theirs = retagged(signerPart(signer, 0xA0), 0x31);
    CAttributes read;
    read.decode(theirs);
    EXPECT_EQ(hex(read.encode()), hex(theirs));

    const auto contentType = read.find(kContentType);
    const auto messageDigest = read.find(kMessageDigest);
    const auto signingTime = read.find(kSigningTime);
    ASSERT_NE(contentType, read.end());
    ASSERT_NE(messageDigest, read.end());
    ASSERT_NE(signingTime, read.end());
    ASSERT_EQ(contentType->size(), 1u);
    EXPECT_STREQ(CAttrContentType(contentType->begin()->get_value()).get_contentType(), kIdData);
    const CBlob digest = digestOf(kData, signer);
    EXPECT_EQ(hex(CAttrMessageDigest(messageDigest->begin()->get_value()).get_messageDigest()), hex(digest));
    const CAttrSigningTime time(signingTime->begin()->get_value());
    const CDateTime now = CDateTime::Now();
    EXPECT_LT(now - time.get_time(), CDateTimeSpan::OneHour());

    // The same attributes built from their parts; the S/MIME capabilities
    // that OpenSSL adds as read.
    CAttributes ours;
    for (const CAttribute& attribute : read) {
      CAttribute built(attribute.get_oid());
      if (&attribute == &*contentType) {
        built.add(CAttrContentType(kIdData));
      } else if (&attribute == &*signingTime) {
        built.add(CAttrSigningTime(time.get_time()));
      } else if (&attribute == &*messageDigest) {
        CAttrMessageDigest value;
        value.put_messageDigest(digest);
        built.add(value);
      } else if (std::string(attribute.get_oid()) == kSigningCertificateV2) {
        // The provider names its certificate; built again from the parts.
        const CAttrSigningCertificateV2 parsed(attribute.begin()->get_value());
        CAttrSigningCertificateV2 value(parsed.get_certs());
        value.put_policies(parsed.get_policies());
        built.add(value);
      } else {
        built = attribute;
      }
      ours.push_back(built);
    }
    EXPECT_EQ(ours, read);
    EXPECT_EQ(hex(ours.encode()), hex(theirs));
  }
}

TEST_F(ProviderMessages, CertificateValuesOfCadesMessages) {
  // The certificates as OpenSSL made them for the PKI.
  std::map<std::string, std::string> known;  // hex of the DER by name
  for (const char* name : {"ca", "ee2001", "ee256", "ee512"}) {
    known[hex(pkitest::fileBlob(Pki::get().file(std::string("pki/") + name + ".der")))] = name;
  }
  for (const char* signer : {"ee256", "ee2001"}) {
    SCOPED_TRACE(signer);
    const CBlob message = blobOf(cadesMessage(signer, kData));
    const CBlob unsignedAttributes = retagged(signerPart(firstSigner(message), 0xA1), 0x31);
    CAttributes read;
    read.decode(unsignedAttributes);
    EXPECT_EQ(hex(read.encode()), hex(unsignedAttributes));
    const auto values = read.find(kCertificateValues);
    ASSERT_NE(values, read.end());
    ASSERT_EQ(values->size(), 1u);
    const CBlob theirs = values->begin()->get_value();

    CCertificateValues certificates;
    certificates.decode(theirs);
    std::vector<std::string> names;
    CCertificateValues ours;
    for (const CBlob& certificate : certificates) {
      const auto name = known.find(hex(certificate));
      names.push_back(name != known.end() ? name->second : "?");
      CCertificateValue one;
      one.decode(pkitest::fileBlob(Pki::get().file("pki/" + names.back() + ".der")));
      EXPECT_EQ(hex(one.encode()), hex(certificate));
      ours.push_back(one);
    }
    EXPECT_EQ(names, (std::vector<std::string>{signer, "ca"}));
    EXPECT_EQ(hex(ours.encode()), hex(theirs));

    // The attribute of those values, as the message carries it.
    CAttribute attribute(kCertificateValues);
    attribute.add(ours.encode());
    EXPECT_EQ(hex(attribute.encode()),
              hex(element(unsignedAttributes, {static_cast<int>(std::distance(read.begin(), values))})));
  }
}

}  // namespace
