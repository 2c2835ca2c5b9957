// General names, times, distribution points, access descriptions and policy
// information, held against what OpenSSL writes into certificates and CRLs.
#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include <clocale>
#include <string>

#include "OpenSslMade.h"
#include "PkiTestSupport.h"
#include "norvane/asn1/DistributionPoint.h"
#include "norvane/asn1/Name.h"

using namespace Norvane;
using namespace Norvane::ASN1;
using pkitest::blob;
using pkitest::hex;
using pkitest::kAsn1Error;
using pkitest::kInvalidArg;
using pkitest::Owned;
using pkitest::thrownBy;
using pkitest::Utf8Locale;

namespace {

using GeneralNames = Utf8Locale;
using ExtensionValues = Utf8Locale;

// Copies the characters into an owning string while the proxy argument is still alive. A temporary
// returned by toString() can therefore be passed straight in, and EXPECT_EQ compares content
// rather than pointers.
std::wstring text(const CWStringProxy& proxy) { return proxy.c_str(); }

// OpenSSL's encoding of one general name given as its configuration value.
CBlob opensslGeneralName(int type, const char* value) {
  // No configuration context is passed, so this helper suits forms whose value is complete in
  // itself. A directory name needs a section lookup and is built separately in the test below. The
  // final 0 says the value is not a name constraint, so an IP value is a plain address without a
  // mask.
  Owned<GENERAL_NAME> name(a2i_GENERAL_NAME(nullptr, nullptr, nullptr, type, value, 0));
  return pkitest::der(name.get(), i2d_GENERAL_NAME);
}

// An extension's value in a certificate that OpenSSL made with it.
CBlob extensionOf(const X509* certificate, int nid) {
  // The search starts at -1, which means from the first extension. A missing extension would give
  // a negative index that is not checked here, so callers must ask only for an extension they put
  // into the certificate. The octets returned are the content of the extension's OCTET STRING,
  // without its own tag and length.
  const int index = X509_get_ext_by_NID(certificate, nid, -1);
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(certificate, index));
  return CBlob(ASN1_STRING_get0_data(value), static_cast<unsigned long>(ASN1_STRING_length(value)));
}

// Neither template parameter can be deduced from the blob, so callers name both: the traits choose
// the ASN.1 type and the wrapper receives the result. Nothing is caught here, so a failed decode
// surfaces in the calling test.
template <class Traits, class Wrapper>
Wrapper decoded(const CBlob& encoded) {
  Wrapper value;
  asn1Decode<Traits>(encoded, value);
  return value;
}

// Holds each form against OpenSSL in both directions: our encoding must match its octets, and its
// octets must decode to an equal name with the same alternative and printed text.
TEST_F(GeneralNames, EachFormAsOpenSslWritesIt) {
  CGeneralName email;
  email.put_rfc822Name(L"user@example.org");
  CGeneralName dns;
  dns.put_dNSName(L"host.example.org");
  CGeneralName uri;
  uri.put_uniformResourceIdentifier(L"http://ca.example.org/ca.crl");
  CGeneralName ip;
  // An address is given as raw octets in network order, four for IPv4 and sixteen for IPv6. Its
  // text form is not used, which is why the expected print below is a fixed phrase rather than the
  // address.
  ip.put_iPAddress(blob("C0 A8 00 01"));
  CGeneralName ip6;
  ip6.put_iPAddress(blob("20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01"));
  CGeneralName rid;
  rid.put_registeredID(L"1.2.643.2.2");
  CGeneralName directory;
  // The setter takes an already encoded Name, so the text goes through CName first. An error in
  // CName's parsing or string types would therefore also show up in this test.
  directory.put_directoryName(CName(L"C=RU,O=Org,CN=Тест").encode());

  struct Case {
    // Held by reference, so the names declared above must outlive the table. The entry in theirs
    // is a blob held by value.
    const CGeneralName& name;
    CBlob theirs;
    const wchar_t* printed;
  };
  Owned<GENERAL_NAME> theirDirectory(GENERAL_NAME_new());
  // GENERAL_NAME_set0_value takes ownership of the name, hence release(). Keeping the owner as
  // well would free the X509_NAME twice.
  GENERAL_NAME_set0_value(theirDirectory.get(), GEN_DIRNAME, pkitest::makeName("/C=RU/O=Org/CN=Тест").release());
  const Case cases[] = {
      {email, opensslGeneralName(GEN_EMAIL, "user@example.org"), L"rfc822Name: user@example.org"},
      {dns, opensslGeneralName(GEN_DNS, "host.example.org"), L"dNSName: host.example.org"},
      {uri, opensslGeneralName(GEN_URI, "http://ca.example.org/ca.crl"),
       L"uniformResourceIdentifier: http://ca.example.org/ca.crl"},
      {ip, opensslGeneralName(GEN_IPADD, "192.168.0.1"), L"iPAddress: (to string is not implemented)"},
      {ip6, opensslGeneralName(GEN_IPADD, "2001:db8::1"), L"iPAddress: (to string is not implemented)"},
      {rid, opensslGeneralName(GEN_RID, "1.2.643.2.2"), L"registeredID: 1.2.643.2.2"},
      {directory, pkitest::der(theirDirectory.get(), i2d_GENERAL_NAME), L"directoryName: C=RU,O=Org,CN=Тест"},
  };
  for (const Case& c : cases) {
    // The failure label narrows the first eight wide characters of the printed text. That is plain
    // ASCII in every row and never runs past the end, since the shortest label, "dNSName:", is
    // exactly eight long.
    EXPECT_EQ(hex(c.name.encode()), hex(c.theirs)) << std::string(c.printed, c.printed + 8);
    CGeneralName read;
    read.decode(c.theirs);
    EXPECT_EQ(read, c.name);
    EXPECT_EQ(read.get_type(), c.name.get_type());
    EXPECT_EQ(text(read.toString()), c.printed);
  }
  EXPECT_STREQ(rid.get_registeredID(), L"1.2.643.2.2");
  // A getter for a form the name does not hold returns null instead of throwing, so callers can
  // probe for a form or test get_type() first.
  EXPECT_EQ(rid.get_dNSName(), nullptr);
  EXPECT_EQ(hex(*ip.get_iPAddress()), "C0 A8 00 01");
  EXPECT_EQ(dns.get_iPAddress(), nullptr);
}

TEST_F(GeneralNames, RefusalsAndEquality) {
  // A default-constructed name has alternative 0. It can be copied, compared and printed as empty
  // text, but encoding it is refused because a CHOICE must have one alternative.
  const CGeneralName none;
  EXPECT_EQ(thrownBy([&] { none.encode(); }), kInvalidArg);
  const CGeneralName noneCopy(none);
  EXPECT_EQ(noneCopy.get_type(), 0u);
  EXPECT_EQ(none, noneCopy);
  EXPECT_EQ(text(none.toString()), L"");

  CGeneralName rid;
  // The setter accepts any text. The identifier is checked only when the name is encoded, so a bad
  // value can sit in the object unnoticed until then.
  rid.put_registeredID(L"not.an.oid");
  EXPECT_EQ(thrownBy([&] { rid.encode(); }), kInvalidArg);

  CGeneralName first;
  first.put_dNSName(L"alpha.example");
  CGeneralName second;
  second.put_dNSName(L"also.example");
  EXPECT_NE(first, second);
  // The same text under another alternative makes a different name, so equality has to compare the
  // type as well as the value.
  CGeneralName uri;
  uri.put_uniformResourceIdentifier(L"alpha.example");
  EXPECT_NE(first, uri);

  // Decoding other forms succeeds in the decoder and fails in the wrapper.
  CGeneralName kept = first;
  const CBlob otherName = blob("A0 0E 06 03 2A 03 04 A0 07 0C 05 76 61 6C 75 65");
  EXPECT_EQ(thrownBy([&] { kept.decode(otherName); }), kInvalidArg);
  EXPECT_EQ(thrownBy([&] { kept.decode(blob("A4 02 30 00")); }), 0);  // an empty directory name is a name
  // The length octet promises five octets and only two follow, so this fails in the decoder
  // itself.
  EXPECT_EQ(thrownBy([&] { kept.decode(blob("82 05 61 62")); }), kAsn1Error);

  CGeneralName broken;
  // The stored Name is cut short: 30 03 announces three content octets and one is present. The
  // setter does not look inside, so the damage is reported by whichever of toString() or encode()
  // first has to parse it.
  broken.put_directoryName(blob("30 03 31"));
  EXPECT_EQ(thrownBy([&] { broken.toString(); }), kAsn1Error);
  EXPECT_EQ(thrownBy([&] { broken.encode(); }), kAsn1Error);

  // The IA5String forms take the process's code set.
  std::setlocale(LC_ALL, "C");
  CGeneralName cyrillic;
  cyrillic.put_dNSName(L"пример.рф");
  // The same cause gives two codes. Text that cannot be converted when writing is a bad argument,
  // while octets that cannot be converted when reading are bad ASN.1. The element 82 02 C3 A9 is
  // well formed, so only the conversion of its content can fail.
  EXPECT_EQ(thrownBy([&] { cyrillic.encode(); }), kInvalidArg);
  EXPECT_EQ(thrownBy([&] { cyrillic.decode(blob("82 02 C3 A9")); }), kAsn1Error);
}

TEST_F(GeneralNames, ListsInOrder) {
  CGeneralNames names;
  for (const wchar_t* host : {L"a.example", L"b.example", L"c.example"}) {
    // An empty name is appended first and then filled in place. Until the setter runs, the list
    // holds a name without an alternative, which could not be encoded.
    names.emplace_back();
    names.back().put_dNSName(host);
  }
  const CBlob encoded = asn1Encode<ASN1T_GeneralNames_traits>(names);
  EXPECT_EQ(hex(encoded), hex(pkitest::extensionValue("subjectAltName", "DNS:a.example,DNS:b.example,DNS:c.example")));
  const auto read = decoded<ASN1T_GeneralNames_traits, CGeneralNames>(encoded);
  EXPECT_TRUE(read == names);
  // An empty list is written as an empty SEQUENCE. The access description list further down
  // differs: it refuses to be encoded or decoded when empty.
  EXPECT_EQ(hex(asn1Encode<ASN1T_GeneralNames_traits>(CGeneralNames())), "30 00");

  CGeneralNames prefix = names;
  prefix.pop_back();
  // The shorter list equals the start of the longer one, so a comparison that stopped at the end
  // of the shorter list would wrongly call them equal.
  EXPECT_FALSE(is_equal_ptr(&prefix, &names));
  EXPECT_TRUE(is_equal_ptr(&names, &names));
}

TEST_F(GeneralNames, AlternativeNamesOfAnOpenSslRequest) {
  const Owned<X509_REQ> request =
      pkitest::makeRequest("/CN=Test",
                           {{"subjectAltName",
                             "email:user@example.org,DNS:host.example.org,URI:https://example.org/a?b=c,IP:10.1.2.3,"
                             "IP:::1,RID:1.2.643.100.113.1,dirName:holder"}},
                           "[holder]\nC = RU\nCN = Holder\n");
  // X509_REQ_get_extensions builds a new stack that the caller owns, unlike the certificate
  // getters, which return pointers into the certificate. It therefore has to be freed here.
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request.get());
  X509_EXTENSION* altNames = X509v3_get_ext(extensions, X509v3_get_ext_by_NID(extensions, NID_subject_alt_name, -1));
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(altNames);
  const CBlob theirs(ASN1_STRING_get0_data(value), static_cast<unsigned long>(ASN1_STRING_length(value)));
  // Freed only after the blob has been built, because altNames and value point into this stack and
  // are dangling from here on.
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);

  const auto names = decoded<ASN1T_GeneralNames_traits, CGeneralNames>(theirs);
  std::wstring printed;
  // One line per name puts the order, the number and the text of the names into a single
  // comparison.
  for (const CGeneralName& name : names) printed += text(name.toString()) + L"\n";
  EXPECT_EQ(printed,
            L"rfc822Name: user@example.org\ndNSName: host.example.org\n"
            L"uniformResourceIdentifier: https://example.org/a?b=c\niPAddress: (to string is not implemented)\n"
            L"iPAddress: (to string is not implemented)\nregisteredID: 1.2.643.100.113.1\n"
            L"directoryName: C=RU,CN=Holder\n");
  EXPECT_EQ(hex(*std::next(names.begin(), 3)->get_iPAddress()), "0A 01 02 03");
  EXPECT_EQ(std::next(names.begin(), 4)->get_iPAddress()->cbData(), 16u);
  EXPECT_EQ(hex(asn1Encode<ASN1T_GeneralNames_traits>(names)), hex(theirs));
}

TEST(TimeChoice, AlternativeFollowsTheYear) {
  struct Case {
    CDateTime time;
    uint32_t alternative;
    const char* encoded;
  };
  // Alternative 1 is UTCTime (tag 17, two-digit year) and 2 is GeneralizedTime (tag 18, four-digit
  // year). The first four rows sit on both sides of the 1950 to 2049 range: the last second of
  // 2049 gives 491231235959Z in 13 octets, and one second later 20500101000000Z takes 15. The last
  // row has parts below the second, which are not written.
  const Case cases[] = {
      {CDateTime(2049, 12, 31, 23, 59, 59, 0, 0), 1, "17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A"},
      {CDateTime(2050, 1, 1, 0, 0, 0, 0, 0), 2, "18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A"},
      {CDateTime(1950, 1, 1, 0, 0, 0, 0, 0), 1, "17 0D 35 30 30 31 30 31 30 30 30 30 30 30 5A"},
      {CDateTime(1949, 12, 31, 23, 59, 59, 0, 0), 2, "18 0F 31 39 34 39 31 32 33 31 32 33 35 39 35 39 5A"},
      {CDateTime(2026, 5, 13, 12, 0, 0, 500, 7), 1, "17 0D 32 36 30 35 31 33 31 32 30 30 30 30 5A"},
  };
  for (const Case& c : cases) {
    const CTimeChoice choice(c.time);
    EXPECT_EQ(choice.get_type(), c.alternative);
    const CBlob encoded = choice.encode();
    EXPECT_EQ(hex(encoded), c.encoded);
    // OpenSSL picks the same form for the same instant.
    Owned<ASN1_TIME> theirs(ASN1_TIME_set(nullptr, static_cast<time_t>(c.time.getTime())));
    EXPECT_EQ(hex(encoded), hex(pkitest::der(theirs.get(), i2d_ASN1_TIME)));
    // Starts at the epoch, which is alternative 1, so the rows expecting 2 show that decoding
    // replaces the alternative along with the time.
    CTimeChoice read(CDateTime(0L, 0u));
    read.decode(encoded);
    EXPECT_EQ(read.get_type(), c.alternative);
    EXPECT_EQ(read.get_time()->getTime(), c.time.getTime());
  }

  const CTimeChoice epoch;
  EXPECT_EQ(epoch.get_type(), 1u);
  EXPECT_EQ(epoch.get_time()->getTime(), 0);

  // A decoded choice takes the form of its year, not the form it was read in;
  // it writes the bytes it was read from until its time changes.
  CTimeChoice read;
  read.decode(blob("18 0F 32 30 32 30 30 31 30 31 30 30 30 30 30 30 5A"));
  EXPECT_EQ(read.get_type(), 1u);
  EXPECT_EQ(hex(read.encode()), "18 0F 32 30 32 30 30 31 30 31 30 30 30 30 30 30 5A");
  // Setting a new time discards the octets kept from decoding. The year 2020 then selects UTCTime,
  // so the tag changes from 18 to 17 although only one second was added.
  read.put_time(*read.get_time() + CDateTimeSpan::oneSecond);
  EXPECT_EQ(hex(read.encode()), "17 0D 32 30 30 31 30 31 30 30 30 30 30 31 5A");
  read.decode(blob("18 0F 32 30 36 30 30 31 30 31 30 30 30 30 30 30 5A"));
  EXPECT_EQ(read.get_type(), 2u);

  EXPECT_EQ(thrownBy([&] { read.decode(blob("04 01 00")); }), kAsn1Error);
  EXPECT_EQ(thrownBy([&] { read.decode(blob("17 0D 32 30 30 32 33 30 30 30 30 30 30 30 5A")); }),
            kInvalidArg);  // 30 February: the platform refuses the fields
  // Still the alternative of 2060, decoded before the two failures. The refused February date lies
  // in 2020 and would have given 1, so this shows that a failed decode leaves the object alone.
  EXPECT_EQ(read.get_type(), 2u);
}

// A time with a differential (BER; DER times end in Z) is read as the instant
// it names, in UTC where a CDateTime lies, as OpenSSL reads the same octets.
TEST(TimeChoice, ADifferentialGivesTheInstantInUtc) {
  struct Case {
    const char* text;
    uint8_t tag;
    CDateTime instant;
  };
  // The differential is subtracted from the written time to reach UTC. 10:08:09+0300 becomes
  // 07:08:09, and 10:08:09-0130 becomes 11:38:09. Two rows carry over a day and a year boundary,
  // where adjusting the hour field alone would go wrong.
  const Case cases[] = {
      {"240305100809+0300", 0x17, CDateTime(2024, 3, 5, 7, 8, 9, 0, 0)},
      {"240305100809-0130", 0x17, CDateTime(2024, 3, 5, 11, 38, 9, 0, 0)},
      {"240305003000+0100", 0x17, CDateTime(2024, 3, 4, 23, 30, 0, 0, 0)},   // the day before
      {"241231233000-0100", 0x17, CDateTime(2025, 1, 1, 0, 30, 0, 0, 0)},    // the year after
      {"20240305100809+0530", 0x18, CDateTime(2024, 3, 5, 4, 38, 9, 0, 0)},
      {"240305100809Z", 0x17, CDateTime(2024, 3, 5, 10, 8, 9, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text(c.text);
    // The element is built by hand with a single length octet. That holds for contents under 128
    // octets; the longest text here has 19.
    asn1test::Bytes element{c.tag, static_cast<uint8_t>(text.size())};
    element.insert(element.end(), text.begin(), text.end());
    const CBlob encoded = blob(element);
    CTimeChoice read;
    read.decode(encoded);
    EXPECT_EQ(read.get_time()->getTime(), c.instant.getTime());

    // d2i_ASN1_TIME advances the pointer it is given, so it gets a copy of the blob's pointer.
    const unsigned char* p = encoded.pbData();
    Owned<ASN1_TIME> theirs(d2i_ASN1_TIME(nullptr, &p, static_cast<long>(encoded.cbData())));
    ASSERT_NE(theirs.get(), nullptr);
    struct tm fields {};
    ASSERT_EQ(ASN1_TIME_to_tm(theirs.get(), &fields), 1);
    // ASN1_TIME_to_tm has already applied the differential, so the fields are in UTC. timegm reads
    // them that way, whereas mktime would apply the machine's time zone and make the result depend
    // on where the test runs.
    EXPECT_EQ(static_cast<long long>(timegm(&fields)), read.get_time()->getTime());
  }
}

TEST(OctetStrings, Conversions) {
  EXPECT_EQ(hex(toOctetString(blob("01 02"))), "04 02 01 02");
  EXPECT_EQ(hex(toOctetString(CBlob())), "04 00");
  EXPECT_EQ(hex(fromOctetString(blob("04 02 01 02"))), "01 02");
  EXPECT_EQ(hex(fromOctetString(blob("04 00"))), "");
  // In order: another tag (INTEGER), no input at all, and a length of three with one octet
  // present. Empty input is an error, while 04 00 is a valid string with no content.
  for (const char* bad : {"02 01 01", "", "04 03 01"}) {
    EXPECT_EQ(thrownBy([&] { fromOctetString(blob(bad)); }), kAsn1Error) << bad;
  }
}

TEST_F(ExtensionValues, DistributionPointsOfOpenSslCertificates) {
  const std::string sections =
      "[dp1]\nfullname = URI:http://crl.example.org/ca.crl,URI:ldap://ldap.example.org/cn=CA\n"
      "reasons = keyCompromise,CACompromise,superseded\nCRLissuer = dirName:issuer\n"
      "[issuer]\nC = RU\nCN = Issuing CA\n"
      "[dp2]\nrelativename = partition\n"
      "[partition]\nCN = Partition 1\n";
  // Three points result: a bare URI, a point with a full name, reasons and an issuer, and a point
  // whose name is relative to the issuer. The assertions below rely on that order.
  const Owned<X509> certificate = pkitest::makeCertificate(
      "/CN=Test", {{"crlDistributionPoints", "URI:http://crl2.example.org/,dp1,dp2"}}, sections);
  const CBlob theirs = extensionOf(certificate.get(), NID_crl_distribution_points);
  const auto points = decoded<ASN1T_CRLDistPointsSyntax_traits, CCRLDistPointsSyntax>(theirs);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_STREQ(points.front().get_distributionPoint()->get_fullName()->front().get_uniformResourceIdentifier(),
               L"http://crl2.example.org/");

  const CDistributionPoint& first = *std::next(points.begin());
  ASSERT_NE(first.get_distributionPoint(), nullptr);
  const CGeneralNames& fullName = *first.get_distributionPoint()->get_fullName();
  ASSERT_EQ(fullName.size(), 2u);
  EXPECT_STREQ(fullName.front().get_uniformResourceIdentifier(), L"http://crl.example.org/ca.crl");
  ASSERT_NE(first.get_reasons(), nullptr);
  // The value keeps ASN.1 bit n at 1 << n, so the flags can be joined with a plain OR. The cast
  // makes the joined constants unsigned like get_value().
  EXPECT_EQ(first.get_reasons()->get_value(),
            unsigned(CReasonFlags::keyCompromise | CReasonFlags::cACompromise | CReasonFlags::superseded));
  ASSERT_NE(first.get_cRLIssuer(), nullptr);
  EXPECT_EQ(text(first.get_cRLIssuer()->front().toString()), L"directoryName: C=RU,CN=Issuing CA");

  // A name relative to the CRL issuer has no form here: the point holds a
  // name without an alternative, which cannot be written again.
  const CDistributionPoint& second = points.back();
  ASSERT_NE(second.get_distributionPoint(), nullptr);
  // The decoder leaves a distribution point name untouched when it meets the relative form, and
  // this one was newly made, so it stays at alternative 0. The caller must test the type or the
  // full name for null before using it.
  EXPECT_EQ(second.get_distributionPoint()->get_type(), 0u);
  EXPECT_EQ(second.get_distributionPoint()->get_fullName(), nullptr);
  EXPECT_EQ(thrownBy([&] { second.encode(); }), kAsn1Error);

  // Written back without the relative name, the rest is OpenSSL's encoding.
  CCRLDistPointsSyntax writable = points;
  writable.pop_back();
  const Owned<X509> expected =
      pkitest::makeCertificate("/CN=Test", {{"crlDistributionPoints", "URI:http://crl2.example.org/,dp1"}}, sections);
  EXPECT_EQ(hex(asn1Encode<ASN1T_CRLDistPointsSyntax_traits>(writable)),
            hex(extensionOf(expected.get(), NID_crl_distribution_points)));
}

TEST(DistributionPoints, PartsAndReasons) {
  const CDistributionPoint none;
  EXPECT_EQ(hex(none.encode()), "30 00");
  CDistributionPoint read;
  read.decode(blob("30 00"));
  EXPECT_EQ(read, none);

  // A list that is present but empty is left out of the encoding. Decoding then yields no issuer
  // at all, so this object does not survive a round trip as an equal one: equality tells an empty
  // list from an absent one.
  CDistributionPoint emptyIssuer;
  const CGeneralNames noNames;
  emptyIssuer.put_cRLIssuer(&noNames);
  EXPECT_EQ(hex(emptyIssuer.encode()), "30 00");
  read.decode(emptyIssuer.encode());
  EXPECT_EQ(read.get_cRLIssuer(), nullptr);
  EXPECT_NE(read, emptyIssuer);

  struct Case {
    unsigned int value;
    const char* encoded;
  };
  // Bit 0 is the highest bit of the first octet, and trailing zero bits are dropped. The value 0x2
  // is bit 1, giving octet 40 with 6 unused bits: 81 02 06 40. Bits 0 and 8 together need two
  // octets, 80 80, with 7 unused. No bits at all leaves only the unused count, 00.
  const Case reasons[] = {
      {0x2, "30 04 81 02 06 40"},
      {0x0, "30 03 81 01 00"},
      {0x1 | 0x100, "30 05 81 03 07 80 80"},
      {0x2 | (1u << 20), "30 04 81 02 06 40"},  // only bits 0 to 15 are written
  };
  for (const Case& c : reasons) {
    CDistributionPoint point;
    const CReasonFlags flags(c.value);
    point.put_reasons(&flags);
    EXPECT_EQ(hex(point.encode()), c.encoded);
    read.decode(point.encode());
    ASSERT_NE(read.get_reasons(), nullptr);
    EXPECT_EQ(read.get_reasons()->get_value(), c.value & 0xFFFFu);
  }

  CReasonFlags flags(0);
  // The bit number wraps at 32: 33 sets bit 1, which is the value 2.
  flags.put_bit(33, true);
  EXPECT_EQ(flags.get_value(), 2u);
  // Only keyCompromise is set, yet the combined mask tests true. get_flag() asks whether at least
  // one of the given bits is set, not whether all are.
  EXPECT_TRUE(flags.get_flag(CReasonFlags::Flag(CReasonFlags::keyCompromise | CReasonFlags::certificateHold)));
  flags.add_flag(CReasonFlags::certificateHold);
  flags.remove_flag(CReasonFlags::keyCompromise);
  EXPECT_EQ(flags.get_value(), 0x40u);
  EXPECT_FALSE(flags.get_bit(1));
  EXPECT_EQ(CReasonFlags::sequence[8], 0x100u);

  CDistributionPoint copy;
  CDistributionPointName name;
  CGeneralNames names;
  names.emplace_back();
  names.front().put_uniformResourceIdentifier(L"http://crl.example/");
  name.put_fullName(names);
  copy.put_distributionPoint(&name);
  // The copy is taken before clear() and must keep its own name afterwards. Sharing the parts
  // between the two objects would empty this one as well.
  const CDistributionPoint original = copy;
  copy.clear();
  EXPECT_EQ(copy, none);
  EXPECT_NE(original, none);
  EXPECT_EQ(*original.get_distributionPoint(), name);

  // A name element relative to the CRL issuer leaves the object as it was.
  CDistributionPointName kept(names);
  // Tag A1 is the relative form, here holding a common name "P1". Decoding it raises no error, so
  // a caller cannot tell from the call alone that the name was not taken over.
  kept.decode(blob("A1 0B 30 09 06 03 55 04 03 0C 02 50 31"));
  EXPECT_EQ(kept, CDistributionPointName(names));
  EXPECT_EQ(thrownBy([] { CDistributionPointName().encode(); }), kAsn1Error);
}

TEST_F(ExtensionValues, AccessDescriptionsOfOpenSslCertificates) {
  const Owned<X509> certificate =
      pkitest::makeCertificate("/CN=Test",
                               {{"authorityInfoAccess",
                                 "OCSP;URI:http://ocsp.example.org,caIssuers;URI:http://ca.example.org/ca.crt,"
                                 "1.3.6.1.5.5.7.48.5;dirName:repository"}},
                               "[repository]\nO = Example Repository\n");
  const CBlob theirs = extensionOf(certificate.get(), NID_info_access);
  CAuthorityInfoAccessSyntax access;
  access.decode(theirs);
  ASSERT_EQ(access.size(), 3u);
  EXPECT_STREQ(access.front().get_accessMethod(), "1.3.6.1.5.5.7.48.1");
  EXPECT_STREQ(access.front().get_accessLocation().get_uniformResourceIdentifier(), L"http://ocsp.example.org");
  EXPECT_EQ(text(access.back().get_accessLocation().toString()), L"directoryName: O=Example Repository");
  EXPECT_EQ(hex(access.encode()), hex(theirs));

  CGeneralName location;
  location.put_uniformResourceIdentifier(L"http://ocsp.example.org");
  const CAccessDescription built("1.3.6.1.5.5.7.48.1", location);
  EXPECT_EQ(built, access.front());
  // The two methods differ only in a final digit, so comparing just the length of the shorter text
  // would take them for equal.
  EXPECT_NE(built, CAccessDescription("1.3.6.1.5.5.7.48.12", location));
  CAccessDescription assigned;
  assigned = built;
  EXPECT_EQ(assigned, built);

  EXPECT_EQ(thrownBy([&] { CAccessDescription("", location).encode(); }), kInvalidArg);
  // At least one description is required in both directions. The refused decode leaves the three
  // entries read earlier in place.
  EXPECT_EQ(thrownBy([] { CAuthorityInfoAccessSyntax().encode(); }), kAsn1Error);
  EXPECT_EQ(thrownBy([&] { access.decode(blob("30 00")); }), kAsn1Error);
  EXPECT_EQ(access.size(), 3u);
}

TEST_F(ExtensionValues, PoliciesHoldNoQualifiers) {
  const Owned<X509> certificate =
      pkitest::makeCertificate("/CN=Test", {{"certificatePolicies", "1.2.643.100.113.1,@cps"}},
                               "[cps]\npolicyIdentifier = 1.2.643.100.113.2\nCPS.1 = http://ca.example.org/cps\n");
  const CBlob theirs = extensionOf(certificate.get(), NID_certificate_policies);
  // The second policy, with its qualifier, read alone.
  const unsigned long start = 2 + 2 + theirs.pbData()[3];
  const CBlob second(theirs.pbData() + start, theirs.cbData() - start);
  CPolicyInformation policy;
  policy.decode(second);
  EXPECT_STREQ(policy.get_policyIdentifier(), "1.2.643.100.113.2");
  // Unchanged, it writes what it read, the qualifier included; a policy made
  // of its identifier has none.
  EXPECT_EQ(hex(policy.encode()), hex(second));
  EXPECT_EQ(hex(CPolicyInformation(policy.get_policyIdentifier()).encode()), "30 08 06 06 2A 85 03 64 71 02");
  EXPECT_EQ(thrownBy([] { CPolicyInformation("1.2.").encode(); }), kInvalidArg);
  CPolicyInformation assigned;
  // Assignment carries over the octets that were read, not just the identifier, so the copy still
  // writes the qualifier.
  assigned = policy;
  EXPECT_STREQ(assigned.get_policyIdentifier(), "1.2.643.100.113.2");
  EXPECT_EQ(hex(assigned.encode()), hex(second));
  // Changing the identifier drops the kept octets, and the qualifier with them. What is written is
  // then built from the identifier alone.
  assigned.put_policyIdentifier("1.2.643.100.113.1");
  EXPECT_EQ(hex(assigned.encode()), "30 08 06 06 2A 85 03 64 71 01");
}

TEST_F(ExtensionValues, NamesOfOpenSslCrls) {
  // The CRL issuer, and an entry's certificate issuer (GeneralNames).
  Owned<X509_CRL> crl = pkitest::makeCrl("/C=RU/O=Org/CN=Корневой УЦ", {5});
  CName issuer;
  issuer.decode(pkitest::der(X509_CRL_get_issuer(crl.get()), i2d_X509_NAME));
  EXPECT_EQ(text(issuer.toString()), L"C=RU,O=Org,CN=Корневой УЦ");

  Owned<GENERAL_NAMES> names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* name = GENERAL_NAME_new();
  GENERAL_NAME_set0_value(name, GEN_DIRNAME, pkitest::makeName("/CN=Indirect CA").release());
  // The stack takes over the name, just as the name took over the X509_NAME above, so names is the
  // single owner and frees all of it. That is why name is a plain pointer.
  sk_GENERAL_NAME_push(names.get(), name);
  X509_REVOKED* entry = sk_X509_REVOKED_value(X509_CRL_get_REVOKED(crl.get()), 0);
  // The names are encoded into the entry, so the stack stays ours to free. The 1 marks the
  // extension critical, and the 0 asks for a plain add, which fails if the entry already has this
  // extension. The entry itself belongs to the CRL.
  ASSERT_EQ(X509_REVOKED_add1_ext_i2d(entry, NID_certificate_issuer, names.get(), 1, 0), 1);
  const int index = X509_REVOKED_get_ext_by_NID(entry, NID_certificate_issuer, -1);
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_REVOKED_get_ext(entry, index));
  const CBlob theirs(ASN1_STRING_get0_data(value), static_cast<unsigned long>(ASN1_STRING_length(value)));
  const auto read = decoded<ASN1T_GeneralNames_traits, CGeneralNames>(theirs);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(text(read.front().toString()), L"directoryName: CN=Indirect CA");
  EXPECT_EQ(hex(asn1Encode<ASN1T_GeneralNames_traits>(read)), hex(theirs));
}

}  // namespace
