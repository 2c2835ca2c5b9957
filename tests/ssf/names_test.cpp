// Certificate-hash ids, distinguished names and serial-number text.
#include <gtest/gtest.h>

#include <clocale>
#include <list>
#include <string>
#include <vector>

#include "names.h"

namespace {

using Parts = std::list<std::string>;

struct ParsedName {
  int result;
  Parts parts;
};

// Takes a copy because the parser wants a writable buffer. The full size is passed, so a name with
// a zero byte inside reaches the parser whole, and the parser has to stop at that byte itself.
ParsedName parse(std::string text) {
  ParsedName parsed{0, {}};
  parsed.result = parse_dn_string(&text[0], static_cast<int>(text.size()), parsed.parts);
  return parsed;
}

TEST(HexIds, ReadsPairsAroundWhiteSpace) {
  struct Case {
    std::string text;
    int result;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"01 ab CD", 0, {0x01, 0xAB, 0xCD}},
      {"01abCD", 0, {0x01, 0xAB, 0xCD}},
      {"\t01\nab  cd \r", 0, {0x01, 0xAB, 0xCD}},
      {"", 0, {}},
      {"   ", 0, {}},
      // Broken pairs give no count at all.
      {"012", -1, {}},
      {"0 1", -1, {}},
      {"0g", -1, {}},
  };
  for (const Case& c : cases) {
    // A value no case yields, so a failing call that wrote a count would show up.
    unsigned int count = 999;
    // With a null buffer the call only counts, and the count then sizes the buffer for the second
    // call.
    EXPECT_EQ(readFromHexString(c.text.data(), static_cast<int>(c.text.size()), nullptr, &count), c.result) << c.text;
    if (c.result != 0) {
      EXPECT_EQ(count, 999u) << c.text;
      continue;
    }
    ASSERT_EQ(count, c.bytes.size()) << c.text;
    // One octet more than needed: it guards against writing too far, and it gives the empty cases
    // a buffer that is not null.
    std::vector<unsigned char> bytes(count + 1, 0xEE);
    readFromHexString(c.text.data(), static_cast<int>(c.text.size()), bytes.data(), &count);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + count), c.bytes) << c.text;
    EXPECT_EQ(bytes[count], 0xEE) << "wrote past the count: " << c.text;
  }
}

TEST(HexIds, NeverReadsBeyondTheLength) {
  const char text[] = "0102zz";
  unsigned int count = 0;
  // Four characters end right before "zz", which would be refused if it were read. Three
  // characters cut the second pair in half and fail like "012".
  EXPECT_EQ(readFromHexString(text, 4, nullptr, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(readFromHexString(text, 3, nullptr, &count), -1);
}

TEST(DistinguishedNames, KeywordsAndValues) {
  struct Case {
    std::string name;
    int result;
    Parts parts;
  };
  // A missing keyword or equals sign gives -1 and an empty value 24, and parts read before the
  // error stay in the list, as "CN=a, O" shows. Blanks before a comma are dropped, but those at
  // the end of the whole name are kept. Quotes protect a comma and are removed themselves, even
  // when escaped. Keywords are case-sensitive: "cn" is passed on untranslated.
  const Case cases[] = {
      {" CN = Ivanov ,O=Org , C=RU", 0, {"2.5.4.3=Ivanov", "2.5.4.10=Org", "2.5.4.6=RU"}},
      {"CN=\"Ivanov, Ivan\", O=Org", 0, {"2.5.4.3=Ivanov, Ivan", "2.5.4.10=Org"}},
      {"CN=\"say \\\"hi\\\"\"", 0, {"2.5.4.3=say hi"}},
      {"CN=\"a\"\"b\",C=RU", 0, {"2.5.4.3=ab", "2.5.4.6=RU"}},
      {"CN=trailing  ", 0, {"2.5.4.3=trailing  "}},
      {"2.5.4.3=Ivan", 0, {"2.5.4.3=Ivan"}},
      {"cn=Ivan", 0, {"cn=Ivan"}},
      {"E=a@b.ru, EMAIL=c@d.ru", 0, {"1.2.840.113549.1.9.1=a@b.ru", "1.2.840.113549.1.9.1=c@d.ru"}},
      {"S=Moscow,ST=Moscow,STREET=Main", 0, {"2.5.4.8=Moscow", "2.5.4.8=Moscow", "2.5.4.9=Main"}},
      {"L=Msk,OU=IT,T=Boss,TITLE=Boss", 0, {"2.5.4.7=Msk", "2.5.4.11=IT", "2.5.4.12=Boss", "2.5.4.12=Boss"}},
      {"G=Ivan,GIVENNAME=Ivan,I=I,INITIALS=II", 0, {"2.5.4.42=Ivan", "2.5.4.42=Ivan", "2.5.4.43=I", "2.5.4.43=II"}},
      {"SN=Ivanov,DC=ru,PS=nick", 0, {"2.5.4.4=Ivanov", "0.9.2342.19200300.100.1.25=ru", "2.5.4.65=nick"}},
      {"OGRN=1,OGRNIP=2,INN=3,SNILS=4", 0,
       {"1.2.643.100.1=1", "1.2.643.100.5=2", "1.2.643.3.131.1.1=3", "1.2.643.100.3=4"}},
      // Whole keywords come before the first-letter rules.
      {"SERIALNUMBER=42,SURNAME=Petrov,POSTALCODE=101000", 0, {"2.5.4.5=42", "2.5.4.4=Petrov", "2.5.4.17=101000"}},
      {"OID.1.2.643.100.4=7701,INNLE=7702", 0, {"1.2.643.100.4=7701", "1.2.643.100.4=7702"}},
      // Keywords that are no whole keyword still follow the first-letter rules.
      {"Organisation=X,Country=RU", 0, {"2.5.4.10=X", "2.5.4.6=RU"}},
      {std::string("CN=Ivan\0junk", 12), 0, {"2.5.4.3=Ivan"}},
      {",", 0, {}},
      {"", 0, {}},
      {"CN=", 24, {}},
      {"CN", -1, {}},
      {"=x", -1, {}},
      {"CN=a, O", -1, {"2.5.4.3=a"}},
  };
  for (const Case& c : cases) {
    const ParsedName parsed = parse(c.name);
    EXPECT_EQ(parsed.result, c.result) << c.name;
    EXPECT_EQ(parsed.parts, c.parts) << c.name;
  }
}

TEST(DistinguishedNames, UnicodeEscapesNeedFourHexDigits) {
  // Copied into a string, since a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Case {
    std::string name;
    std::string part;
  };
  const Case cases[] = {
      {"CN=\\u0416\\u0443k", "2.5.4.3=\xD0\x96\xD1\x83k"},
      {"CN=\\u04", "2.5.4.3=\\u04"},
      {"CN=\\uZZZZ", "2.5.4.3=\\uZZZZ"},
      {"CN=a\\u00", "2.5.4.3=a\\u00"},
      {"CN=\\\\usr", "2.5.4.3=\\\\usr"},
  };
  for (const Case& c : cases) {
    const ParsedName parsed = parse(c.name);
    EXPECT_EQ(parsed.result, 0) << c.name;
    EXPECT_EQ(parsed.parts, Parts{c.part}) << c.name;
  }
  // Reached even when a case fails, because the loop uses EXPECT only; later tests in the process
  // get their locale back.
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(DistinguishedNames, SearchedPartsMustAllBeInTheCertificateName) {
  struct Case {
    Parts searched;
    Parts certificate;
    bool equal;
  };
  const Parts ivan = {"2.5.4.3=Ivan", "2.5.4.10=Org"};
  // The match goes one way: each searched part must occur in the certificate, in any order, while
  // further certificate parts do not matter. A part searched twice is met by one occurrence, "Iva"
  // does not match "Ivan", and an empty search matches.
  const Case cases[] = {
      {{"2.5.4.3=Ivan"}, ivan, true},
      {{"2.5.4.10=Org", "2.5.4.3=Ivan"}, ivan, true},
      {{"2.5.4.3=Ivan", "2.5.4.3=Ivan"}, ivan, true},
      {{"2.5.4.3=Ivan", "2.5.4.10=Other"}, ivan, false},
      {{"2.5.4.3=Iva"}, ivan, false},
      {{"cn=Ivan"}, ivan, false},
      {{}, ivan, true},
  };
  for (Case c : cases) {
    EXPECT_EQ(is_equal_dns(c.searched, c.certificate), c.equal);
  }
}

TEST(SerialNumbers, MostSignificantByteFirst) {
  struct Case {
    std::vector<unsigned char> littleEndian;
    std::string text;
  };
  // Zero bytes at the most significant end are dropped, and the rest is written as two digits a
  // byte: 00 00 01 gives 010000. If the top bit is set, another 0 goes in front, so 01 8F gives
  // 08f01. A number of zero bytes alone gives a single 0.
  const Case cases[] = {
      {{0x01, 0x8F}, "0x08f01"},
      {{0x34, 0x12}, "0x1234"},
      {{0x12, 0x00}, "0x12"},
      {{0x00, 0x00, 0x01}, "0x010000"},
      {{0x00}, "0x0"},
      {{0x00, 0x00}, "0x0"},
      {{0xFF}, "0x0ff"},
  };
  // Copied per case, because the blob needs a pointer to writable bytes and the table is const.
  for (Case c : cases) {
    CRYPTOAPI_BLOB blob{static_cast<DWORD>(c.littleEndian.size()), c.littleEndian.data()};
    EXPECT_EQ(BlobToHex(blob), c.text);
  }
}

}  // namespace
