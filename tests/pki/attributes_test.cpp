// Attributes, attribute lists, the typed signing-time, content-type and
// message-digest values, and certificate values; times and certificates as
// OpenSSL writes them.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "OpenSslMade.h"
#include "PkiTestSupport.h"
#include "norvane/asn1/Attribute.h"

using namespace Norvane;
using namespace Norvane::ASN1;
using pkitest::blob;
using pkitest::hex;
using pkitest::kAsn1Error;
using pkitest::kInvalidArg;
using pkitest::Owned;
using pkitest::thrownBy;

namespace {

// Attributes are built from hexadecimal DER, encoded and compared octet for octet with literals or
// with what OpenSSL writes, then decoded and compared again. Raw blobs and the typed values
// (content type, message digest, signing time) go into an attribute, and attributes into a list;
// certificates are passed through their own value classes. Encoding sorts the members of a SET OF
// while the objects keep the order in which members were added or received, so both directions are
// checked. Failures are compared as the HRESULT thrown, and some cases also check what the object
// holds afterwards.
constexpr char kContentType[] = "1.2.840.113549.1.9.3";
constexpr char kMessageDigest[] = "1.2.840.113549.1.9.4";
constexpr char kSigningTime[] = "1.2.840.113549.1.9.5";
constexpr char kIdData[] = "1.2.840.113549.1.7.1";

// Values are added in the order given, so a case can start out of DER order; an empty list makes
// an attribute that cannot be encoded.
CAttribute attribute(const char* oid, std::initializer_list<const char*> values) {
  CAttribute a(oid);
  for (const char* value : values) a.add(blob(value));
  return a;
}

std::vector<std::string> oidsOf(const CAttributes& list) {
  std::vector<std::string> oids;
  for (const CAttribute& a : list) oids.emplace_back(a.get_oid());
  return oids;
}

TEST(Attributes, ValuesUnderTheAttributesType) {
  // BB goes in before AA, so the expected octets match only if encoding sorts. The length 0D is
  // 13: 5 octets of identifier and 8 for the SET with its two 3-octet values.
  const CAttribute two = attribute("1.2.3.4", {"04 01 BB", "04 01 AA"});
  // A SET OF: the values in DER order.
  EXPECT_EQ(hex(two.encode()), "30 0D 06 03 2A 03 04 31 06 04 01 AA 04 01 BB");
  // Starts with an unrelated identifier to show that decode replaces it.
  CAttribute read("9.9");
  read.decode(two.encode());
  EXPECT_STREQ(read.get_oid(), "1.2.3.4");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_STREQ(read.begin()->get_oid(), "1.2.3.4");
  EXPECT_EQ(hex(read.begin()->get_value()), "04 01 AA");
  // Order counts for equality.
  EXPECT_NE(read, two);
  // Encoding sorted only its output: `two` still holds BB, AA while `read` holds AA, BB, and so
  // equals an attribute filled in that order.
  EXPECT_EQ(read, attribute("1.2.3.4", {"04 01 AA", "04 01 BB"}));

  // Values added with another identifier are written under the
  // attribute's type and read back with it.
  CAttribute mixed("1.2.3.4");
  mixed.add(CAttrValue("1.2.3.5", blob("05 00")));
  read.decode(mixed.encode());
  EXPECT_EQ(hex(read.begin()->get_value()), "05 00");
  EXPECT_NE(read, mixed);

  read.erase(read.begin());
  EXPECT_EQ(read.size(), 0u);
  // Self-assignment must keep both values, and the third one must reach the copy only, not the
  // attribute it was made from.
  CAttribute copy(two);
  copy = copy;
  copy.add(blob("05 00"));
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(copy.size(), 3u);

  // Two kinds of failure: content that breaks the ASN.1 rules gives kAsn1Error, an unusable
  // identifier text gives kInvalidArg. Signing time and content type are held to their own syntax
  // even when the value was added as a raw blob.
  struct Case {
    const char* what;
    CAttribute attribute;
    HRESULT hr;
  };
  const Case cases[] = {
      {"no values", CAttribute("1.2.3.4"), kAsn1Error},
      {"a signing time that is no Time", attribute(kSigningTime, {"02 01 00"}), kAsn1Error},
      {"a content type that is no identifier", attribute(kContentType, {"04 00"}), kAsn1Error},
      {"no type", attribute("", {"05 00"}), kInvalidArg},
      {"a type that is no dotted text", attribute("signingTime", {"05 00"}), kInvalidArg},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrownBy([&] { c.attribute.encode(); }), c.hr) << c.what;
  }
  // An attribute without values does not decode either.
  EXPECT_EQ(thrownBy([&] { read.decode(blob("30 07 06 03 2A 03 04 31 00")); }), kAsn1Error);
}

TEST(Attributes, ListsAreSetsOfAttributes) {
  CAttributes list;
  EXPECT_EQ(list.find(kSigningTime), list.end());
  EXPECT_EQ(list.erase(kSigningTime), list.end());
  // An empty list can be searched, but it has no encoding, and 31 00 is refused on reading as
  // well.
  EXPECT_EQ(thrownBy([&] { list.encode(); }), kAsn1Error);
  EXPECT_EQ(thrownBy([&] { list.decode(blob("31 00")); }), kAsn1Error);

  // Written in DER order, read in the order received.
  list.push_back(attribute("1.2.3.5", {"05 00"}));
  list.push_back(attribute("1.2.3.4", {"05 00"}));
  list.push_back(attribute("1.2.3.5", {"04 00"}));
  // The attribute with 2A 03 04 sorts first; the two with 2A 03 05 are told apart by their values,
  // 04 00 before 05 00. The length 21 is 33, three elements of 11 octets.
  EXPECT_EQ(hex(list.encode()),
            "31 21 30 09 06 03 2A 03 04 31 02 05 00 30 09 06 03 2A 03 05 31 02 04 00 "
            "30 09 06 03 2A 03 05 31 02 05 00");
  CAttributes read;
  read.decode(
      blob("31 21 30 09 06 03 2A 03 05 31 02 05 00 30 09 06 03 2A 03 04 31 02 05 00 "
           "30 09 06 03 2A 03 05 31 02 04 00"));
  EXPECT_EQ(oidsOf(read), (std::vector<std::string>{"1.2.3.5", "1.2.3.4", "1.2.3.5"}));
  EXPECT_EQ(read, list);

  // Look-ups see the first attribute of a type.
  EXPECT_EQ(hex(read.find("1.2.3.5")->begin()->get_value()), "05 00");
  EXPECT_EQ(read.erase("1.2.3.5")->get_oid(), std::string("1.2.3.4"));
  EXPECT_EQ(hex(read.find("1.2.3.5")->begin()->get_value()), "04 00");
  EXPECT_EQ(read.find("1.2.03.5"), read.end());
  EXPECT_EQ(read.erase("1.2.3.9"), read.end());
  EXPECT_EQ(read.size(), 2u);

  // Decoding replaces what the list held.
  read.decode(list.encode());
  EXPECT_EQ(read.size(), 3u);
}

TEST(TypedAttributes, ContentTypeAndMessageDigest) {
  const CAttrContentType data(kIdData);
  EXPECT_STREQ(data.get_oid(), kContentType);
  EXPECT_EQ(hex(data.get_value()), "06 09 2A 86 48 86 F7 0D 01 07 01");
  EXPECT_STREQ(CAttrContentType(data.get_value()).get_contentType(), kIdData);
  EXPECT_EQ(thrownBy([] { CAttrContentType("x"); }), kInvalidArg);
  EXPECT_EQ(thrownBy([] { CAttrContentType(blob("04 01 00")); }), kAsn1Error);
  CAttrContentType changed(data.get_value());
  changed.put_contentType("1.2.840.113549.1.7.2");
  EXPECT_EQ(hex(changed.get_value()), "06 09 2A 86 48 86 F7 0D 01 07 02");
  // The refused text is stored all the same, while the encoded value stays as it was. The two
  // disagree until decode() sets the text from the value again.
  EXPECT_EQ(thrownBy([&] { changed.put_contentType("1..2"); }), kInvalidArg);
  EXPECT_STREQ(changed.get_contentType(), "1..2");
  EXPECT_EQ(hex(changed.get_value()), "06 09 2A 86 48 86 F7 0D 01 07 02");
  changed.decode();
  EXPECT_STREQ(changed.get_contentType(), "1.2.840.113549.1.7.2");

  // A new digest already has its type but an empty value, which is less than any DER element.
  CAttrMessageDigest digest;
  EXPECT_STREQ(digest.get_oid(), kMessageDigest);
  EXPECT_EQ(digest.get_value().cbData(), 0u);
  // Not yet an OCTET STRING: an attribute holding it does not encode.
  CAttribute attribute(kMessageDigest);
  attribute.add(digest);
  EXPECT_EQ(thrownBy([&] { attribute.encode(); }), kAsn1Error);
  digest.put_messageDigest(blob("01 02"));
  EXPECT_EQ(hex(digest.get_value()), "04 02 01 02");
  // The value added while the digest was empty has to go first, since one bad value fails the
  // whole attribute.
  attribute.erase(attribute.begin());
  attribute.add(digest);
  // The length 11 is 17: 11 octets of identifier and 6 for the SET around the OCTET STRING.
  EXPECT_EQ(hex(attribute.encode()), "30 11 06 09 2A 86 48 86 F7 0D 01 09 04 31 04 04 02 01 02");
  EXPECT_EQ(hex(CAttrMessageDigest(blob("04 02 01 02")).get_messageDigest()), "01 02");
  EXPECT_EQ(thrownBy([] { CAttrMessageDigest(blob("01 02")); }), kAsn1Error);
  // Writing through value() changes the encoded octets; decode() is what brings the digest in line
  // with them.
  digest.value() = blob("04 01 FF");
  digest.decode();
  EXPECT_EQ(hex(digest.get_messageDigest()), "FF");
}

TEST(TypedAttributes, SigningTimeAsOpenSslWritesIt) {
  struct Case {
    CDateTime when;
    unsigned char tag;  // UTCTime or GeneralizedTime
  };
  // UTCTime has a two-digit year that stands for 1950 to 2049. The cases sit on both edges of that
  // range, and 2050 is the first year that needs GeneralizedTime.
  const Case cases[] = {
      {CDateTime(2026u, 3u, 4u, 5u, 6u, 7u, 0u, 0u), 0x17},
      {CDateTime(1950u, 1u, 1u, 0u, 0u, 0u, 0u, 0u), 0x17},
      {CDateTime(2049u, 12u, 31u, 23u, 59u, 59u, 0u, 0u), 0x17},
      {CDateTime(2050u, 1u, 1u, 0u, 0u, 0u, 0u, 0u), 0x18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when.tostring().c_str());
    const CAttrSigningTime time(c.when);
    EXPECT_STREQ(time.get_oid(), kSigningTime);
    // Given nullptr, ASN1_TIME_set allocates the result, which Owned frees. It picks the time type
    // by the same year rule, so tag and digits are both compared.
    Owned<ASN1_STRING> theirs(ASN1_TIME_set(nullptr, static_cast<time_t>(c.when.getTime())));
    EXPECT_EQ(hex(time.get_value()), hex(pkitest::der(theirs.get(), i2d_ASN1_TIME)));
    EXPECT_EQ(time.get_value().pbData()[0], c.tag);
    EXPECT_EQ(CAttrSigningTime(time.get_value()).get_time(), c.when);
  }
  // Whole seconds.
  CAttrSigningTime time(CDateTime(2026u, 3u, 4u, 5u, 6u, 7u, 250u, 0u));
  // The object keeps the 250 milliseconds, but the encoding has no place for them, so a time read
  // back from the value has 0.
  EXPECT_EQ(time.get_time().millisecond(), 250u);
  EXPECT_EQ(CAttrSigningTime(time.get_value()).get_time(), CDateTime(2026u, 3u, 4u, 5u, 6u, 7u, 0u, 0u));
  time.put_time(CDateTime(2060u, 1u, 1u, 0u, 0u, 0u, 0u, 0u));
  EXPECT_EQ(time.get_value().pbData()[0], 0x18);
  EXPECT_EQ(thrownBy([] { CAttrSigningTime(blob("04 00")); }), kAsn1Error);
}

TEST(CertificateValues, PassedThroughTheCertificateCodec) {
  // The certificate is a temporary that lives to the end of the statement, long enough for der to
  // encode it.
  const CBlob first = pkitest::der(pkitest::makeCertificate("/CN=First").get(), i2d_X509);
  const CBlob second =
      pkitest::der(pkitest::makeCertificate("/CN=Second", {{"basicConstraints", "critical,CA:true"}}).get(), i2d_X509);
  CCertificateValue one;
  one.decode(first);
  EXPECT_EQ(hex(one), hex(first));
  EXPECT_EQ(hex(CCertificateValue(second).encode()), hex(second));
  // A SEQUENCE that is no certificate is refused, and the certificate decoded before stays in
  // place.
  EXPECT_EQ(thrownBy([&] { one.decode(blob("30 03 02 01 00")); }), kAsn1Error);
  EXPECT_EQ(hex(one), hex(first));
  EXPECT_EQ(thrownBy([] { CCertificateValue(blob("04 00")).encode(); }), kAsn1Error);

  CCertificateValues values;
  // Unlike a list of attributes, an empty list of certificates does have an encoding.
  EXPECT_EQ(hex(values.encode()), "30 00");
  values.push_back(first);
  values.push_back(second);
  const CBlob encoded = values.encode();
  CBlob expected = first;
  expected += second;
  // Compares the tail only, which leaves out the SEQUENCE header. n octets print as 3n - 1
  // characters (two as "AA BB", 5), hence the + 1. The order expected is that of insertion, with
  // no sorting.
  EXPECT_EQ(hex(encoded).substr(hex(encoded).size() - 3 * expected.cbData() + 1), hex(expected));
  CCertificateValues read;
  // A leftover that decode must drop; otherwise the size below would be 3.
  read.push_back(blob("05 00"));
  read.decode(encoded);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(hex(read.front()), hex(first));
  EXPECT_EQ(hex(read.back()), hex(second));

  // As the value of a certificate-values attribute.
  CAttribute attribute("1.2.840.113549.1.9.16.2.23");
  attribute.add(encoded);
  CAttribute back;
  back.decode(attribute.encode());
  EXPECT_EQ(back, attribute);
  CCertificateValues bad;
  // push_back takes octets that are no certificate; the refusal comes from encode.
  bad.push_back(blob("30 00"));
  EXPECT_EQ(thrownBy([&] { bad.encode(); }), kAsn1Error);
}

}  // namespace
