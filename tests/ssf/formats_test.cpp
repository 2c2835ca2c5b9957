// Version, properties, encode, decode and the release of output strings.
#include <velmora/ssf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Holds one output string of a call and gives it back to the library at the end of the scope. The
// starting values, null and -1, are ones no successful call leaves, so a test can tell whether a
// failing call wrote to them.
struct Output {
  SAP_B8* data = nullptr;
  SsfOctetlen length = -1;
  ~Output() { SsfDELSsfOctetstring(&data, &length); }
  // Needs a successful call first: with the starting length of -1 the cast to size_t would ask for
  // an impossible size.
  std::string text() const { return std::string(reinterpret_cast<const char*>(data), size_t(length)); }
};

const SAP_B8* bytes(const std::string& text) { return reinterpret_cast<const SAP_B8*>(text.data()); }

TEST(Version, TextWithTerminatingZero) {
  Output out;
  ASSERT_EQ(SsfVersion(&out.data, &out.length), 0);
  EXPECT_EQ(out.text(), "Norvane SSF library for SAP Version 1.01");
  EXPECT_EQ(out.data[out.length], 0);
}

TEST(Properties, LengthBoundedMatch) {
  const std::string properties = "FORMATS;HASHALGS;ENCRALGS;SSF_POPUPS";
  const std::string formats = "PKCS7;CADES;PKCS7_CADES;PKCS7_ANY";
  const std::string hashes =
      "SHA1;GOST3411;GOST-R-34.11-94;GOST-R-34.11-2012-256;GOST-R-34.11-2012-512;GOST2012-256;GOST2012-512;MD2;MD5";
  struct Case {
    std::string name;
    SsfOctetlen length;
    SAPRETURN result;
    std::string answer;
  };
  // The length decides how much of the name counts: 0 asks for the property list whatever the
  // text, and -1 is refused with 3. A zero byte inside the length ends the name, so FORMATS, a
  // zero and "junk" over 12 octets still match FORMATS, while FORMATSX over 8 does not.
  const Case cases[] = {
      {"P", 1, 0, properties},
      {"whatever", 0, 0, properties},
      {"F", 1, 0, formats},
      {"H", 1, 0, hashes},
      {"E", 1, 0, "GOST28147;GOST-28147-89"},
      {"S", 1, 0, "1"},
      {"FORMATS", 7, 0, formats},
      {"FORMATSX", 8, 3, ""},
      {std::string("FORMATS\0junk", 12), 12, 0, formats},
      {std::string("FORMATS\0", 8), 8, 0, formats},
      {"formats", 7, 3, ""},
      {"PROPERTIES", -1, 3, ""},
      {"X", 1, 3, ""},
  };
  for (const Case& c : cases) {
    Output out;
    EXPECT_EQ(SsfQueryProperties(bytes(c.name), c.length, nullptr, 0, &out.data, &out.length), c.result)
        << c.name << "/" << c.length;
    if (c.result == 0) {
      EXPECT_EQ(out.text(), c.answer) << c.name;
    } else {
      EXPECT_EQ(out.data, nullptr);
      EXPECT_EQ(out.length, -1) << "the length is not touched on failure";
    }
  }
  Output out;
  ASSERT_EQ(SsfQueryProperties(bytes("HASHALGS"), 8, nullptr, 0, &out.data, &out.length), 0);
  // The nine names take 99 characters and the eight semicolons 8, so 107 shows that no terminating
  // zero is counted.
  EXPECT_EQ(out.length, 107);
}

TEST(EncodeDecode, FormatsAndData) {
  using Call = SAPRETURN (*)(const SAP_B8*, SsfOctetlen, const SAP_B8*, SsfOctetlen, SAP_B8**, SsfOctetlen*);
  const std::string data("\x30\x03\x02\x01\x05", 5);
  struct Case {
    std::string format;
    SsfOctetlen formatLength;
    SsfOctetlen dataLength;
    SAPRETURN result;
  };
  // Unlike property names, a format must match over its exact length: the literals with \0 become
  // strings without it, and lengths 9 and 6 then take in the string's own terminator, which gives
  // 2. A data length of 0 or below gives 3.
  const Case cases[] = {
      {"PKCS7", 5, 5, 0},          {"CADES", 5, 5, 0},         {"PKCS7_CADES", 11, 5, 0},
      {"PKCS7_ANY", 9, 5, 0},      {"RAW_GOST", 8, 5, 0},      {"RAW_GOST_INVERTED", 17, 5, 0},
      {"RAW_GOST\0", 9, 5, 2},     {"PKCS7\0", 6, 5, 2},       {"pkcs7", 5, 5, 2},
      {"PKCS", 4, 5, 2},           {"PKCS7", 0, 5, 2},         {"PKCS7", 5, 0, 3},
      {"PKCS7", 5, -4, 3},
  };
  // Both calls share one signature and must answer alike, so one table serves both.
  for (Call call : {Call(SsfEncode), Call(SsfDecode)}) {
    for (const Case& c : cases) {
      Output out;
      out.data = reinterpret_cast<SAP_B8*>(0x1);  // must stay untouched on failure
      const SAPRETURN result = call(bytes(c.format), c.formatLength, bytes(data), c.dataLength, &out.data, &out.length);
      EXPECT_EQ(result, c.result) << c.format << "/" << c.formatLength;
      if (result == 0) {
        EXPECT_EQ(out.text(), data) << "every format returns the bytes unchanged";
      } else {
        EXPECT_EQ(out.data, reinterpret_cast<SAP_B8*>(0x1));
        EXPECT_EQ(out.length, 0);
        // Cleared before the destructor runs, which would otherwise hand the marker address 0x1 to
        // the release call.
        out.data = nullptr;
      }
    }
  }
}

TEST(EncodeDecode, EncodeWithoutLengthPointer) {
  SAP_B8* data = nullptr;
  ASSERT_EQ(SsfEncode(bytes("PKCS7"), 5, bytes("abc"), 3, &data, nullptr), 0);
  EXPECT_EQ(std::memcmp(data, "abc", 3), 0);
  // The call reported no length, so the release gets the known size of "abc".
  SsfOctetlen length = 3;
  SsfDELSsfOctetstring(&data, &length);
}

TEST(Release, SecondCallDoesNothing) {
  Output out;
  ASSERT_EQ(SsfVersion(&out.data, &out.length), 0);
  EXPECT_EQ(SsfDELSsfOctetstring(&out.data, &out.length), 0);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.length, 0);
  // The first release set the length to 0; a new value shows whether a call with a null string
  // writes it again.
  out.length = 5;
  EXPECT_EQ(SsfDELSsfOctetstring(&out.data, &out.length), 0);
  EXPECT_EQ(out.length, 5) << "nothing to release: the length is not touched";
  EXPECT_EQ(SsfDELSsfOctetstring(nullptr, &out.length), 0);
}

}  // namespace
