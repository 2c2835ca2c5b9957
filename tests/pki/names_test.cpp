// Name attributes, their registry and distinguished names, held against the
// names OpenSSL writes into certificates and requests.
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>

#include "OpenSslMade.h"
#include "PkiTestSupport.h"
#include "norvane/asn1/Name.h"

using namespace Norvane;
using namespace Norvane::ASN1;
using pkitest::blob;
using pkitest::hex;
using pkitest::kAsn1Error;
using pkitest::kInvalidArg;
using pkitest::thrownBy;
using pkitest::Utf8Locale;

namespace {

// The registry as a static object of another translation unit finds it,
// whatever the order in which static objects are built.
const bool commonNameKnownAtStartUp = CATAVRegister::find(L"CN") != CATAVRegister::registered().end();

using NameAttributes = Utf8Locale;
using DistinguishedNames = Utf8Locale;

std::wstring text(const CWStringProxy& proxy) { return proxy.c_str(); }

// The temporary returned by makeName lives until the end of the full expression, so the raw
// pointer stays valid while der() encodes it.
CBlob opensslName(const std::string& text) { return pkitest::der(pkitest::makeName(text).get(), i2d_X509_NAME); }

TEST_F(NameAttributes, Registry) {
  EXPECT_TRUE(commonNameKnownAtStartUp);
  const auto& registry = CATAVRegister::registered();
  // A lower bound rather than an exact count, because programs can add entries, as this test does
  // at its end. The built-in entries come first, which is what makes the positions 0 and 20 below
  // dependable.
  ASSERT_GE(registry.size(), 21u);
  EXPECT_EQ(registry.front().name, L"CN");
  EXPECT_EQ(std::next(registry.begin(), 20)->oid, "2.5.4.5");
  EXPECT_EQ(std::next(registry.begin(), 20)->type, stPrintableString);
  // This loop has to stay ahead of the registration at the end of the test, which adds an entry
  // with a limit of 4.
  for (const CATAVRegister& entry : registry) EXPECT_EQ(entry.maxLength, 32768u);

  EXPECT_EQ(CATAVRegister::find("1.2.643.3.131.1.1")->name, L"INN");
  EXPECT_EQ(CATAVRegister::find(L"PostalCode")->oid, "2.5.4.17");
  EXPECT_EQ(CATAVRegister::find(L"cn"), registry.end());  // case counts
  EXPECT_EQ(CATAVRegister::find("2.5.4.03"), registry.end());
  EXPECT_EQ(CATAVRegister::typeFromStr(L"E"), "1.2.840.113549.1.9.1");
  // A text that is not registered comes back unchanged in both directions. This is how dotted
  // identifiers pass through, and also why a misspelt name is not noticed at this point.
  EXPECT_EQ(CATAVRegister::typeFromStr(L"1.2.3"), "1.2.3");
  EXPECT_EQ(CATAVRegister::typeToStr("0.9.2342.19200300.100.1.25"), L"DC");
  EXPECT_EQ(CATAVRegister::typeToStr("1.2.3"), L"1.2.3");

  // A program may register attributes of its own.
  CATAVRegister("1.3.6.1.4.1.99999.1", L"Dept", stPrintableString, 4);
  // The entry outlives the temporary that registered it. stDefault takes the string type from the
  // registry, here PrintableString (tag 13), and the limit of 4 rejects the five letters on the
  // next line.
  EXPECT_EQ(hex(CAttributeTypeAndValue(L"Dept=ABC", stDefault).get_value()), "13 03 41 42 43");
  EXPECT_EQ(thrownBy([] { CAttributeTypeAndValue(L"Dept=ABCDE", stDefault); }), kInvalidArg);
}

TEST_F(NameAttributes, StringTypes) {
  struct Case {
    const wchar_t* text;
    StringType type;
    const char* encoded;
  };
  // The last two wide forms are big-endian with fixed width: "Ab" takes two octets per character
  // as a BMPString and four as a UniversalString. In UTF-8 the Cyrillic letter takes two octets
  // and the emoji four, giving length 6.
  const Case cases[] = {
      {L"Test", stUTF8String, "0C 04 54 65 73 74"},
      {L"RU", stPrintableString, "13 02 52 55"},
      {L"a@b", stIA5String, "16 03 61 40 62"},
      {L"T61", stTeletexString, "14 03 54 36 31"},
      {L"Ab", stBMPString, "1E 04 00 41 00 62"},
      {L"Ab", stUniversalString, "1C 08 00 00 00 41 00 00 00 62"},
      {L"Ж\U0001F600", stUTF8String, "0C 06 D0 96 F0 9F 98 80"},
      {L"\U0001F600", stUniversalString, "1C 04 00 01 F6 00"},  // whole code points both ways
      {L"", stUTF8String, "0C 00"},
      {L"", stBMPString, "1E 00"},
  };
  for (const Case& c : cases) {
    const CBlob encoded = encodeCharString(c.text, c.type);
    EXPECT_EQ(hex(encoded), c.encoded);
    EXPECT_EQ(text(decodeCharString(encoded)), c.text) << c.encoded;
  }
  // stDefault only has a meaning together with an attribute type, whose registry entry resolves
  // it. With a bare string there is nothing to resolve it from, so it is refused like an unknown
  // type.
  EXPECT_EQ(thrownBy([] { encodeCharString(L"Ab", stDefault); }), kAsn1Error);
  EXPECT_EQ(thrownBy([] { encodeCharString(L"Ab", StringType(7)); }), kAsn1Error);
  // A BMPString has no unit for a character beyond the Basic Multilingual Plane.
  EXPECT_EQ(thrownBy([] { encodeCharString(L"a\U0001F600", stBMPString); }), kAsn1Error);

  EXPECT_EQ(text(decodeCharString(blob("12 03 31 32 33"))), L"123");
  EXPECT_EQ(text(decodeCharString(blob("0C 03 61 00 62"))), L"a");  // up to the first zero character
  // A lone surrogate is passed through as one character instead of being rejected, so decoded text
  // is not guaranteed to be valid Unicode.
  EXPECT_EQ(text(decodeCharString(blob("1E 02 D8 3D"))), std::wstring(1, static_cast<wchar_t>(0xD83D)));
  // In order: a tag that is no string, a constructed string, no input, a length past the end, a
  // stray UTF-8 continuation octet, another length past the end, and a context-specific tag.
  for (const char* bad : {"04 01 41", "2C 03 0C 01 41", "", "0C 02 C3", "0C 01 80", "13 05 41", "80 01 41"}) {
    EXPECT_EQ(thrownBy([&] { decodeCharString(blob(bad)); }), kAsn1Error) << bad;
  }
}

TEST_F(NameAttributes, TypeAndValueText) {
  struct Case {
    const wchar_t* text;
    const char* type;
    const char* value;
    const wchar_t* printed;
  };
  // The text splits at the first "=", so later ones belong to the value. A value after "#" is read
  // as hex pairs, with spaces skipped and either case accepted, and reading stops at the first bad
  // digit: 0C01Z1 gives 0C 01. Types without a registry entry print their value in hex again,
  // while a registered identifier prints as its name.
  const Case cases[] = {
      {L"CN=Test", "2.5.4.3", "0C 04 54 65 73 74", L"CN=Test"},
      {L"C=RU", "2.5.4.6", "13 02 52 55", L"C=RU"},
      {L"2.5.4.3=Test", "2.5.4.3", "0C 04 54 65 73 74", L"CN=Test"},
      {L"E=user@example.org", "1.2.840.113549.1.9.1", "16 10 75 73 65 72 40 65 78 61 6D 70 6C 65 2E 6F 72 67",
       L"E=user@example.org"},
      {L"1.2.3.4=#0C0141", "1.2.3.4", "0C 01 41", L"1.2.3.4=#0C0141"},
      {L"1.2.3.4=#0c 01 41", "1.2.3.4", "0C 01 41", L"1.2.3.4=#0C0141"},
      {L"1.2.3.4=#0C01Z1", "1.2.3.4", "0C 01", L"1.2.3.4=#0C01"},
      {L"CN=a=b", "2.5.4.3", "0C 03 61 3D 62", L"CN=a=b"},
      {L"CN=a, b+c", "2.5.4.3", "0C 06 61 2C 20 62 2B 63", L"CN=a, b+c"},  // nothing escaped
      {L"SERIALNUMBER=12", "2.5.4.5", "13 02 31 32", L"SERIALNUMBER=12"},
      {L"INN=007707083893", "1.2.643.3.131.1.1", "0C 0C 30 30 37 37 30 37 30 38 33 38 39 33", L"INN=007707083893"},
  };
  for (const Case& c : cases) {
    const CAttributeTypeAndValue atav(c.text, stDefault);
    EXPECT_STREQ(atav.get_type(), c.type);
    EXPECT_EQ(hex(atav.get_value()), c.value);
    EXPECT_EQ(text(atav.toString()), c.printed);
    if (atav.get_value().cbData() == 2) continue;  // 0C 01 is no complete element
    CAttributeTypeAndValue decoded;
    decoded.decode(atav.encode());
    EXPECT_EQ(decoded, atav);
  }
  EXPECT_EQ(thrownBy([] { CAttributeTypeAndValue(L"1.2.3.4=#0C01", stDefault).encode(); }), kAsn1Error);
  // An explicit string type overrides the registry's choice; by default CN would be a UTF8String.
  // Values are compared with their tag, so the same text in two string types makes two unequal
  // attributes, as the next line shows.
  EXPECT_EQ(hex(CAttributeTypeAndValue(L"CN", L"x", stPrintableString).get_value()), "13 01 78");
  EXPECT_NE(CAttributeTypeAndValue(L"CN=x", stPrintableString), CAttributeTypeAndValue(L"CN=x", stUTF8String));

  // Type texts are taken as they stand: "cn" and " CN" are identifier texts
  // that fail when encoded.
  for (const wchar_t* text : {L"cn=Test", L" CN=Test"}) {
    const CAttributeTypeAndValue atav(text, stDefault);
    EXPECT_EQ(atav.get_value().cbData(), 0u);
    EXPECT_EQ(thrownBy([&] { atav.encode(); }), kInvalidArg);
  }
  EXPECT_EQ(thrownBy([] { CAttributeTypeAndValue(L"CN", stDefault); }), kInvalidArg);
  EXPECT_THROW(CAttributeTypeAndValue(L"1.2.3.4=", stDefault), std::out_of_range);

  // The limit is inclusive: 32768 characters are accepted and one more is refused.
  const std::wstring longest(32768, L'x');
  EXPECT_EQ(thrownBy([&] { CAttributeTypeAndValue(L"CN", longest.c_str(), stDefault); }), 0);
  EXPECT_EQ(thrownBy([&] { CAttributeTypeAndValue(L"CN", (longest + L"x").c_str(), stDefault); }), kInvalidArg);

  // Each of these types brings its own identifier and string type, so the caller passes only the
  // value: PrintableString for the country, UTF8String for the common name, IA5String for the
  // e-mail address.
  EXPECT_EQ(hex(CAttrCountry("RU").get_value()), "13 02 52 55");
  EXPECT_STREQ(CAttrCountry("RU").get_oid(), "2.5.4.6");
  EXPECT_EQ(hex(CAttrCommonName("Test").get_value()), "0C 04 54 65 73 74");
  EXPECT_EQ(hex(CAttrEmailAddress("a@b").get_value()), "16 03 61 40 62");
  EXPECT_EQ(CAttributeTypeAndValue(CAttrSurname("Иванов")), CAttributeTypeAndValue(L"SN=Иванов", stDefault));
}

TEST_F(NameAttributes, FailuresChangeNothing) {
  CAttributeTypeAndValue atav(L"CN=Test", stDefault);
  // Taken before three different failures, in parsing, setting and decoding, and compared once
  // after all of them. Each call has to finish its checks before it changes the object.
  const CAttributeTypeAndValue before = atav;
  EXPECT_EQ(thrownBy([&] { atav.fromString(L"no separator", stDefault); }), kInvalidArg);
  EXPECT_EQ(thrownBy([&] { atav.put_value_str(L"Test", StringType(9)); }), kAsn1Error);
  EXPECT_EQ(thrownBy([&] { atav.decode(blob("30 03 06 01")); }), kAsn1Error);
  EXPECT_EQ(atav, before);

  // A registered type's value that is no string neither prints nor encodes.
  const CAttributeTypeAndValue empty("2.5.4.3", CBlob());
  EXPECT_EQ(thrownBy([&] { empty.toString(); }), kAsn1Error);
  EXPECT_EQ(thrownBy([&] { empty.encode(); }), kAsn1Error);
  // A complete INTEGER, so the element itself is well formed. It is refused because the registered
  // type calls for a string.
  const CAttributeTypeAndValue number("2.5.4.3", blob("02 01 05"));
  EXPECT_EQ(thrownBy([&] { number.get_value_str(); }), kAsn1Error);
  EXPECT_EQ(thrownBy([&] { number.encode(); }), kAsn1Error);

  // Changing the type leaves the encoded value as it is: "Test" keeps its string type from CN and
  // is not converted to suit the new attribute.
  atav.put_type_str(L"O");
  EXPECT_EQ(text(atav.toString()), L"O=Test");
  atav.put_value_str(L"Org", stPrintableString);
  EXPECT_EQ(hex(atav.get_value()), "13 03 4F 72 67");
  atav.put_type(nullptr);
  EXPECT_STREQ(atav.get_type(), "");
}

TEST_F(NameAttributes, EncodeAsOpenSslDoes) {
  const pkitest::Owned<X509_NAME> name = pkitest::makeName("/CN=Тест/C=RU/emailAddress=a@b.example/DC=example");
  for (int i = 0; i < X509_NAME_entry_count(name.get()); ++i) {
    // An entry encodes as the type and value alone, without the SET around it, which is exactly
    // what CAttributeTypeAndValue reads. The entry pointer belongs to the name.
    const CBlob theirs = pkitest::der(X509_NAME_get_entry(name.get(), i), i2d_X509_NAME_ENTRY);
    CAttributeTypeAndValue atav;
    atav.decode(theirs);
    // Goes from octets to text and back with the default string type. The text does not carry the
    // string type, so the octets match only if the registry's default is the type OpenSSL chose
    // for that attribute.
    EXPECT_EQ(hex(CAttributeTypeAndValue(atav.toString().c_str(), stDefault).encode()), hex(theirs));
  }
}

TEST_F(DistinguishedNames, TextInAndOut) {
  struct Case {
    const wchar_t* text;
    size_t rdns;
    const char* openssl;               // the same name as OpenSSL writes it
    const wchar_t* decoded = nullptr;  // when DER order differs from the text's
  };
  // DER sorts the attributes within a set by their encodings. In the second row the SN attribute
  // has 19 content octets (30 13) and the CN attribute 28 (30 1C), so SN comes first after
  // decoding although the text began with CN.
  const Case cases[] = {
      {L"C=RU,O=Org,CN=Test", 3, "/C=RU/O=Org/CN=Test"},
      {L"CN=Иванов Иван+SN=Иванов,O=ООО Ромашка,C=RU", 3, "/CN=Иванов Иван+SN=Иванов/O=ООО Ромашка/C=RU",
       L"SN=Иванов+CN=Иванов Иван,O=ООО Ромашка,C=RU"},
      {L"E=user@example.org,DC=example,DC=org", 3, "/emailAddress=user@example.org/DC=example/DC=org"},
      {L"SERIALNUMBER=42,L=Москва,ST=77,STREET=ул. Тверская,PostalCode=125009", 5,
       "/serialNumber=42/L=Москва/ST=77/street=ул. Тверская/postalCode=125009"},
      {L"T=Director,GN=Ivan,I=I.I.,PS=Boss,UnstructuredName=host", 5,
       "/title=Director/GN=Ivan/initials=I.I./pseudonym=Boss/unstructuredName=host"},
      {L"CN=a=b", 1, "/CN=a=b"},
  };
  for (const Case& c : cases) {
    const CName name(c.text);
    // The size counts relative names, not attributes: the second row has four attributes but a
    // size of 3.
    EXPECT_EQ(name.size(), c.rdns);
    EXPECT_EQ(text(name.toString()), c.text);
    const CBlob encoded = name.encode();
    EXPECT_EQ(hex(encoded), hex(opensslName(c.openssl))) << c.openssl;
    CName decoded;
    decoded.decode(encoded);
    EXPECT_EQ(text(decoded.toString()), c.decoded != nullptr ? c.decoded : c.text);
  }
}

TEST_F(DistinguishedNames, Refusals) {
  // Separators must have a complete type and value on both sides. In "CN=a+b" the plus splits
  // first, leaving "b" without an "=". A single attribute parsed on its own keeps commas and
  // pluses in its value instead.
  for (const wchar_t* bad : {L"", L"CN=Test,", L",CN=Test", L"CN=Test,,O=Org", L"CN=a+b", L"CN=a+"}) {
    CName name;
    EXPECT_EQ(thrownBy([&] { name.fromString(bad); }), kInvalidArg)
        << '"' << std::string(bad, bad + wcslen(bad)) << '"';
  }
  CRelativeDistinguishedName rdn;
  EXPECT_EQ(thrownBy([&] { rdn.fromString(L"+"); }), kInvalidArg);
  EXPECT_EQ(thrownBy([&] { rdn.fromString(L"CN=x+O=y+z"); }), kInvalidArg);
  EXPECT_EQ(rdn.size(), 2u);  // the parts before the failing one stay

  // A space after the separator belongs to the next type text.
  const CName spaced(L"CN=Test, O=Org");
  EXPECT_EQ(spaced.size(), 2u);
  EXPECT_EQ(thrownBy([&] { spaced.encode(); }), kInvalidArg);

  EXPECT_EQ(hex(CName().encode()), "30 00");
  CName holdsEmpty;
  // An empty name is valid, but an empty relative name inside it is not, because the SET needs at
  // least one member. Adding one is allowed and fails only on encoding.
  holdsEmpty.push_back(CRelativeDistinguishedName());
  EXPECT_EQ(thrownBy([&] { holdsEmpty.encode(); }), kAsn1Error);
  EXPECT_EQ(thrownBy([&] { CRelativeDistinguishedName().encode(); }), kAsn1Error);
  // Decoding replaces the content only on success, so the two parts left by the failed parse above
  // are still there. Parsing text gives no such guarantee.
  EXPECT_EQ(thrownBy([&] { rdn.decode(blob("31 00")); }), kAsn1Error);
  EXPECT_EQ(rdn.size(), 2u);
}

TEST_F(DistinguishedNames, ParsingAppendsAndOrderCounts) {
  CName name(L"C=RU");
  name.fromString(L"O=Org,CN=Test");
  EXPECT_EQ(text(name.toString()), L"C=RU,O=Org,CN=Test");

  const CRelativeDistinguishedName snFirst(L"SN=Test+CN=Test");
  const CRelativeDistinguishedName cnFirst(L"CN=Test+SN=Test");
  // Equality follows the order in memory, so two objects with the same encoding can be unequal.
  // Compare encodings where the order within the set must not count.
  EXPECT_NE(snFirst, cnFirst);
  EXPECT_EQ(snFirst, CRelativeDistinguishedName(L"SN=Test+CN=Test"));
  // The encoding sorts the set; decoding keeps the encoded order.
  EXPECT_EQ(hex(snFirst.encode()), hex(cnFirst.encode()));
  // Starts with an old value to show that decode() replaces the content where fromString()
  // appends. Both attributes have the same length here, so the identifiers decide the order: 55 04
  // 03 (CN) sorts before 55 04 04 (SN).
  CRelativeDistinguishedName decoded(L"O=old");
  decoded.decode(snFirst.encode());
  EXPECT_EQ(text(decoded.toString()), L"CN=Test+SN=Test");
  EXPECT_EQ(text(CRelativeDistinguishedName().toString()), L"");
  EXPECT_EQ(text(CName().toString()), L"");
}

TEST_F(DistinguishedNames, ReadFromOpenSslCertificatesAndRequests) {
  // Every kind of name attribute, in the string types OpenSSL chooses (a
  // NumericString INN among them): decoding keeps each value's bytes, so the
  // names encode back exactly.
  const std::string subject =
      "/C=RU/ST=77 Москва/L=Москва/street=ул. Тверская, д. 1/O=ООО \"Ромашка\"/OU=ИТ/title=Инженер"
      "/SN=Иванов/GN=Иван Иванович/initials=И.И./pseudonym=ii/CN=Иванов Иван/emailAddress=ii@example.org"
      "/INN=007707083893/OGRN=1027700132195/SNILS=12345678901/OGRNIP=304500116000157/serialNumber=77"
      "/DC=example/postalCode=125009/unstructuredName=host.example+1.2.3.4=sample";
  const pkitest::Owned<X509> certificate = pkitest::makeCertificate(subject);
  const pkitest::Owned<X509_REQ> request = pkitest::makeRequest(subject);
  for (const X509_NAME* theirs : {X509_get_subject_name(certificate.get()), X509_REQ_get_subject_name(request.get())}) {
    const CBlob encoded = pkitest::der(theirs, i2d_X509_NAME);
    CName name;
    name.decode(encoded);
    // There are 22 attributes but 21 relative names, since the last two are joined by a plus.
    EXPECT_EQ(name.size(), 21u);
    EXPECT_EQ(hex(name.encode()), hex(encoded));
    EXPECT_EQ(text(name.toString()),
              L"C=RU,ST=77 Москва,L=Москва,STREET=ул. Тверская, д. 1,O=ООО \"Ромашка\",OU=ИТ,T=Инженер,SN=Иванов,"
              L"GN=Иван Иванович,I=И.И.,PS=ii,CN=Иванов Иван,E=ii@example.org,INN=007707083893,"
              L"OGRN=1027700132195,SNILS=12345678901,OGRNIP=304500116000157,SERIALNUMBER=77,DC=example,"
              L"PostalCode=125009,1.2.3.4=#0C0673616D706C65+UnstructuredName=host.example");
  }
}

}  // namespace
