// Primitive encoders and decoders against X.690 encodings.
#include <cstring>
#include <array>
#include <string>

#include "rt_fixture.h"

namespace {

using Primitives = RtTest;

// One value with its exact encoding. The table is used in both directions, so each encoding has to
// be the shortest form: the encoder must produce it octet for octet and the decoder must turn it
// back into the value.
struct IntCase {
  int32_t value;
  Bytes der;
};

TEST_F(Primitives, IntegersAtTheEdgesRoundTrip) {
  // The rows sit on both sides of each change in length. 127 fits in 7F, but 128 needs 00 80
  // because 80 alone reads as -128; likewise -128 fits in one octet and -129 needs FF 7F.
  const IntCase cases[] = {
      {0, {0x02, 0x01, 0x00}},
      {127, {0x02, 0x01, 0x7F}},
      {128, {0x02, 0x02, 0x00, 0x80}},
      {255, {0x02, 0x02, 0x00, 0xFF}},
      {256, {0x02, 0x02, 0x01, 0x00}},
      {-128, {0x02, 0x01, 0x80}},
      {-129, {0x02, 0x02, 0xFF, 0x7F}},
      {2147483647, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
      {INT32_MIN, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encode([&](ASN1CTXT* p) { return xe_integer(p, c.value, ASN1Explicit); }), c.der);
    // Besides loading the octets, input() resets the error state, so no case sees a status left by
    // the one before.
    input(c.der);
    int32_t decoded = 0;
    EXPECT_EQ(xd_integer(ctxt, &decoded, ASN1Explicit, 0), ASN1RT_OK);
    EXPECT_EQ(decoded, c.value);
  }
}

TEST_F(Primitives, IntegerDecodeLimits) {
  // The first row holds 2147483648, one above the largest int32_t; its leading 00 keeps it
  // positive. The third row is a complete element under another tag, which gives a different
  // status from an input with no octets at all.
  const struct {
    Bytes der;
    int status;
  } cases[] = {
      {{0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}, ASN1RT_INT_OVERFLOW},
      {{0x02, 0x00}, ASN1RT_BAD_LENGTH},
      {{0x04, 0x01, 0x00}, ASN1RT_NOT_FOUND},
      {{}, ASN1RT_END_OF_INPUT},
      {{0x02, 0x80, 0x00, 0x00}, ASN1RT_BAD_LENGTH},  // indefinite primitive
      {{0x02, 0x03, 0x01}, ASN1RT_BAD_LENGTH},        // longer than the input
  };
  for (const auto& c : cases) {
    input(c.der);
    // Left unset because each row here fails and the value is never read.
    int32_t value;
    EXPECT_EQ(xd_integer(ctxt, &value, ASN1Explicit, 0), c.status);
    // The status must be recorded in the context as well as returned.
    EXPECT_EQ(rtErrGetStatus(ctxt), c.status);
  }
}

// A value with its top bit set needs a leading 00 to stay positive, so 0x80000000 takes five
// contents octets although it is a 32-bit number.
TEST_F(Primitives, UnsignedLeadingZeroAndOverflow) {
  EXPECT_EQ(encode([](ASN1CTXT* p) { return xe_unsigned(p, 0x80000000u, ASN1Explicit); }),
            (Bytes{0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(encode([](ASN1CTXT* p) { return xe_unsigned(p, 255, ASN1Explicit); }), (Bytes{0x02, 0x02, 0x00, 0xFF}));

  // Five contents octets are accepted when the first is 00, while 01 00 00 00 00 is 2^32 and
  // overflows. The six-octet row has the numeric value 1 and still overflows, so surplus leading
  // zeros are not stripped to make a number fit. Empty contents give 0 here, although xd_integer
  // refuses the same two octets.
  const struct {
    Bytes der;
    int status;
    uint32_t value;
  } cases[] = {
      {{0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, ASN1RT_OK, 0xFFFFFFFFu},
      {{0x02, 0x02, 0x00, 0xFF}, ASN1RT_OK, 255},
      {{0x02, 0x00}, ASN1RT_OK, 0},  // empty contents read as 0
      {{0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, ASN1RT_INT_OVERFLOW, 0},
      {{0x02, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, ASN1RT_INT_OVERFLOW, 0},
      {{0x02, 0x01, 0xFF}, ASN1RT_INT_OVERFLOW, 0},  // negative: no unsigned value
  };
  for (const auto& c : cases) {
    input(c.der);
    // Starts at a value that no row expects, so a successful decode that leaves the output
    // unwritten is noticed, above all where 0 is expected.
    uint32_t value = 7;
    EXPECT_EQ(xd_unsigned(ctxt, &value, ASN1Explicit, 0), c.status);
    // The output is compared only after success; the 0 in the failing rows is a filler.
    if (c.status == ASN1RT_OK) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST_F(Primitives, EnumeratedUsesItsOwnTag) {
  EXPECT_EQ(encode([](ASN1CTXT* p) { return xe_enum(p, 1, ASN1Explicit); }), (Bytes{0x0A, 0x01, 0x01}));
  input({0x0A, 0x01, 0x02});
  uint32_t value;
  EXPECT_EQ(xd_enum(ctxt, &value, ASN1Explicit, 0), ASN1RT_OK);
  EXPECT_EQ(value, 2u);
  // Unlike xd_unsigned, the enumerated decoder does not read empty contents as 0.
  input({0x0A, 0x00});
  EXPECT_EQ(xd_enum(ctxt, &value, ASN1Explicit, 0), ASN1RT_BAD_LENGTH);
}

TEST_F(Primitives, BigIntegerTextsEncode) {
  // A hex or binary text that fills whole octets is read as two's complement, so 0xc5 is -59 and
  // 0b10000000 is -128. A text that leaves an octet partly filled is padded with zero bits and is
  // positive: 0xfff becomes 0F FF. Redundant sign octets are then dropped, which turns 0xffff into
  // a single FF and 0x0000ff into 00 FF. Decimal texts carry their own sign, and the last one is
  // 2^64, wider than any built-in integer used here.
  const struct {
    const char* text;
    Bytes der;
  } cases[] = {
      {"0x0c5", {0x02, 0x02, 0x00, 0xC5}},  // odd digit count: padded, positive
      {"0xfff", {0x02, 0x02, 0x0F, 0xFF}},
      {"0x123", {0x02, 0x02, 0x01, 0x23}},
      {"0xc5", {0x02, 0x01, 0xC5}},         // whole octets: two's complement
      {"0x00ff", {0x02, 0x02, 0x00, 0xFF}},
      {"0x0", {0x02, 0x01, 0x00}},
      {"0x0000ff", {0x02, 0x02, 0x00, 0xFF}},
      {"0xffff", {0x02, 0x01, 0xFF}},
      {"0b10000000", {0x02, 0x01, 0x80}},
      {"0b1", {0x02, 0x01, 0x01}},
      {"255", {0x02, 0x02, 0x00, 0xFF}},
      {"-129", {0x02, 0x02, 0xFF, 0x7F}},
      {"0", {0x02, 0x01, 0x00}},
      {"18446744073709551616", {0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode([&](ASN1CTXT* p) { return xe_bigint(p, c.text, ASN1Explicit); }), c.der);
  }
  // The cast gives the list one element type; a bare nullptr beside string literals would not let
  // it be deduced. The texts cover null, empty, a prefix without digits, and a digit outside the
  // base for hex, decimal and binary.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "0x", "0xzz", "12a", "0b102"}) {
    // The returned octets are ignored because encode() gives an empty result on failure; the
    // status is in lastStatus.
    encode([&](ASN1CTXT* p) { return xe_bigint(p, bad, ASN1Explicit); });
    EXPECT_EQ(lastStatus, ASN1RT_INVALID_ARG) << (bad ? bad : "null");
  }
  // Hex texts around 32 octets, the longest made on the stack, give the same octets.
  for (size_t octets : {size_t{31}, size_t{32}, size_t{33}, size_t{40}}) {
    SCOPED_TRACE(octets);
    // For 31 octets this is a 0 and 61 letters, 62 digits in all, so the digits fill whole octets
    // and the first octet is 0A.
    std::string text = "0x0" + std::string(2 * octets - 1, 'a');  // 0aa..a: positive, no octet to drop
    // One length octet is enough because the largest size, 40, is below 128.
    Bytes der{0x02, static_cast<uint8_t>(octets), 0x0A};
    der.insert(der.end(), octets - 1, 0xAA);
    EXPECT_EQ(encode([&](ASN1CTXT* p) { return xe_bigint(p, text.c_str(), ASN1Explicit); }), der);
  }
}

TEST_F(Primitives, BigIntegerTextsDecode) {
  // Redundant leading octets vanish from the text, but the sign must survive: 00 FF becomes 0x0ff,
  // where the extra 0 digit marks it positive, while C5 becomes 0xc5 and stays negative. These are
  // the same conventions that xe_bigint reads, so a decoded text can be encoded again with the
  // same value.
  const struct {
    Bytes der;
    const char* text;
  } cases[] = {
      {{0x02, 0x01, 0x00}, "0x0"},       {{0x02, 0x02, 0x00, 0x00}, "0x0"},
      {{0x02, 0x00}, "0x0"},             {{0x02, 0x02, 0x00, 0xFF}, "0x0ff"},
      {{0x02, 0x01, 0xC5}, "0xc5"},      {{0x02, 0x03, 0x00, 0x00, 0x7F}, "0x7f"},
      {{0x02, 0x03, 0x00, 0x00, 0x80}, "0x080"},
      {{0x02, 0x03, 0x01, 0xAB, 0xCD}, "0x01abcd"},
  };
  for (const auto& c : cases) {
    input(c.der);
    const char* text = nullptr;
    ASSERT_EQ(xd_bigint(ctxt, &text, ASN1Explicit, 0), ASN1RT_OK);
    EXPECT_STREQ(text, c.text);
    // The text must belong to the context's heap, not point into the input.
    EXPECT_TRUE(rtMemHeapCheckPtr(ctxt, text));
  }
  // The comparison goes by numeric value, not by characters, so hex and decimal texts can be
  // mixed.
  EXPECT_EQ(rtBigIntStrCompare(ctxt, "0x0ff", "255"), 0);
  EXPECT_LT(rtBigIntStrCompare(ctxt, "0xff", "1"), 0);  // 0xff is -1
  EXPECT_GT(rtBigIntStrCompare(ctxt, "256", "0x0ff"), 0);
}

TEST_F(Primitives, BitStringsKeepTheirBitCount) {
  const uint8_t bits[] = {0xAB, 0xCF};
  // The first contents octet counts the unused bits of the last octet: 1 bit leaves 7 unused, 12
  // bits take two octets and leave 4, and 0 bits leave just the count octet. Unused bits are
  // written as they are, which is why the 1-bit row still shows AB.
  const struct {
    uint32_t numbits;
    Bytes der;
  } cases[] = {
      {0, {0x03, 0x01, 0x00}},
      {1, {0x03, 0x02, 0x07, 0xAB}},
      {12, {0x03, 0x03, 0x04, 0xAB, 0xCF}},  // octets as stored
      {16, {0x03, 0x03, 0x00, 0xAB, 0xCF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numbits);
    EXPECT_EQ(encode([&](ASN1CTXT* p) { return xe_bitstr(p, bits, c.numbits, ASN1Explicit); }), c.der);
    input(c.der);
    // The count is read as a capacity before it is overwritten with the decoded length, so it must
    // be preset; this constant sets no limit.
    ASN1TDynBitStr value{ASN1RT_ANY_BITS, nullptr};
    ASSERT_EQ(xd_bitstr(ctxt, &value, ASN1Explicit, 0), ASN1RT_OK);
    EXPECT_EQ(value.numbits, c.numbits);
  }
  // A count without octets is the caller's inconsistency, never written as
  // an empty string.
  encode([&](ASN1CTXT* p) { return xe_bitstr(p, nullptr, 9, ASN1Explicit); });
  EXPECT_EQ(lastStatus, ASN1RT_INVALID_ARG);
  encode([&](ASN1CTXT* p) { return xe_octstr(p, nullptr, 2, ASN1Explicit); });
  EXPECT_EQ(lastStatus, ASN1RT_INVALID_ARG);
}

TEST_F(Primitives, BitStringDecodeFailures) {
  // Capacities are in bits. The row with 16 bits exceeds its capacity of 8, while the last row has
  // two octets less 4 unused bits, 12 in all, and fits its capacity exactly.
  const struct {
    Bytes der;
    uint32_t capacity;
    int status;
  } cases[] = {
      {{0x03, 0x02, 0x08, 0x00}, 16, ASN1RT_INVALID_ARG},  // unused bits above 7
      {{0x03, 0x01, 0x07}, 16, ASN1RT_BAD_LENGTH},         // unused bits without octets
      {{0x03, 0x00}, 16, ASN1RT_BAD_LENGTH},
      {{0x03, 0x03, 0x00, 0xFF, 0xFF}, 8, ASN1RT_TOO_LONG},
      {{0x03, 0x03, 0x04, 0xFF, 0xF0}, 12, ASN1RT_OK},
  };
  for (const auto& c : cases) {
    input(c.der);
    uint8_t buf[2] = {0, 0};
    // Capacity on entry and bit count on return, so it has to be set again before each call.
    uint32_t numbits = c.capacity;
    EXPECT_EQ(xd_bitstr_s(ctxt, buf, &numbits, ASN1Explicit, 0), c.status);
  }
  // The growable form takes the preset count as its capacity in the same way.
  for (const auto& c : cases) {
    input(c.der);
    ASN1TDynBitStr value{c.capacity, nullptr};
    EXPECT_EQ(xd_bitstr(ctxt, &value, ASN1Explicit, 0), c.status);
  }
  input({0x03, 0x03, 0x04, 0xFF, 0xF0});
  uint8_t buf[2];
  // The capacity is larger than the string, so the 12 checked below can only come from the
  // decoder.
  uint32_t numbits = 16;
  ASSERT_EQ(xd_bitstr_s(ctxt, buf, &numbits, ASN1Explicit, 0), ASN1RT_OK);
  EXPECT_EQ(numbits, 12u);
}

TEST_F(Primitives, ConstructedStringsAreJoined) {
  // Segmented OCTET STRING, indefinite and definite; segmented BIT STRING;
  // a constructed PrintableString under its own tag.
  input({0x24, 0x80, 0x04, 0x02, 0xAA, 0xBB, 0x04, 0x01, 0xCC, 0x00, 0x00, 0x05, 0x00});
  ASN1TDynOctStr octets{};
  ASSERT_EQ(xd_octstr(ctxt, &octets, ASN1Explicit, 0), ASN1RT_OK);
  EXPECT_EQ(Bytes(octets.data, octets.data + octets.numocts), (Bytes{0xAA, 0xBB, 0xCC}));
  // The NULL placed after the string decodes only if both the segments and the closing 00 00 have
  // been passed.
  EXPECT_EQ(xd_null(ctxt, ASN1Explicit, 0), ASN1RT_OK);  // end-of-contents consumed

  // The definite form has no closing octets; the length 7 covers the two segments of 4 and 3
  // octets.
  input({0x24, 0x07, 0x04, 0x02, 0xAA, 0xBB, 0x04, 0x01, 0xCC});
  ASSERT_EQ(xd_octstr(ctxt, &octets, ASN1Explicit, 0), ASN1RT_OK);
  EXPECT_EQ(octets.numocts, 3u);

  // Each segment has its own unused-bits octet: the first gives 8 bits, the second 8 less 4, so
  // the joined string has 12. Those leading octets must not end up in the data.
  input({0x23, 0x80, 0x03, 0x02, 0x00, 0xAA, 0x03, 0x02, 0x04, 0xB0, 0x00, 0x00});
  ASN1TDynBitStr bits{ASN1RT_ANY_BITS, nullptr};
  ASSERT_EQ(xd_bitstr(ctxt, &bits, ASN1Explicit, 0), ASN1RT_OK);
  EXPECT_EQ(bits.numbits, 12u);
  EXPECT_EQ(Bytes(bits.data, bits.data + 2), (Bytes{0xAA, 0xB0}));

  // 33 is the PrintableString tag 13 with the constructed bit set, and its segment is tagged as an
  // OCTET STRING.
  input({0x33, 0x05, 0x04, 0x03, 'a', 'b', 'c'});
  const char* text = nullptr;
  ASSERT_EQ(xd_charstr(ctxt, &text, ASN1Explicit, ASN1RT_ID_PRINTABLE_STRING, 0), ASN1RT_OK);
  EXPECT_STREQ(text, "abc");

  // Constructed octet string under implicit tagging: the caller's tag decides.
  input({0xA0, 0x80, 0x04, 0x01, 0x11, 0x00, 0x00});
  int len;
  // With implicit tagging the caller reads the header and hands on the length. Here it is
  // indefinite, so xd_octstr has to find the end itself; nothing remaining afterwards shows that
  // it took the closing octets too.
  ASSERT_EQ(xd_Tag1AndLen(ctxt, &len), ASN1RT_OK);
  ASSERT_EQ(xd_octstr(ctxt, &octets, ASN1Implicit, len), ASN1RT_OK);
  EXPECT_EQ(octets.numocts, 1u);
  EXPECT_EQ(xd_remaining(ctxt), 0u);

  // A segment without its end-of-contents.
  input({0x24, 0x80, 0x04, 0x01, 0x11});
  EXPECT_EQ(xd_octstr(ctxt, &octets, ASN1Explicit, 0), ASN1RT_BAD_LENGTH);
}

TEST_F(Primitives, FixedOctetStrings) {
  uint8_t buf[4];
  input({0x04, 0x05, 1, 2, 3, 4, 5});
  // Capacity on entry, number of octets on return; it is set again before the second call.
  uint32_t n = sizeof buf;
  EXPECT_EQ(xd_octstr_s(ctxt, buf, &n, ASN1Explicit, 0), ASN1RT_TOO_LONG);
  input({0x04, 0x03, 1, 2, 3});
  n = sizeof buf;
  ASSERT_EQ(xd_octstr_s(ctxt, buf, &n, ASN1Explicit, 0), ASN1RT_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(buf[2], 3);
}

// A short first buffer grows while the octets already written move along;
// the result matches the one from the full-size buffer.
TEST_F(Primitives, ShortBuffersGrowToAnySize) {
  // Builds an encoder for a SEQUENCE of an OCTET STRING with n octets and a BOOLEAN. Encoding runs
  // from the last octet to the first, so the contents come before the header and the BOOLEAN,
  // written second, stands in front of the string. n is captured by value because the returned
  // encoder outlives this call.
  auto element = [](size_t n) {
    return [n](ASN1CTXT* p) {
      Bytes contents(n);
      // Neighbouring octets differ, so octets lost or shifted while the buffer grows show up in
      // the comparison.
      for (size_t i = 0; i < n; ++i) contents[i] = static_cast<uint8_t>(i * 7 + 1);
      int len = xe_octstr(p, contents.data(), static_cast<uint32_t>(n), ASN1Explicit);
      // A negative result is a status and must leave at once; added to a length it would be lost.
      if (len < 0) return len;
      int flag = xe_boolean(p, 1, ASN1Explicit);
      if (flag < 0) return flag;
      // The header needs the total of both parts. For n = 70000 they take 70005 and 3 octets, and
      // a 5-octet header makes 70013.
      return xe_tag_len(p, ASN1RT_TAG_SEQUENCE, len + flag);
    };
  };
  for (size_t first : {size_t{0}, size_t{1}, ASN1RT_SHORT_BUFFER}) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{120}, size_t{129}, size_t{5000}, size_t{70000}}) {
      // Encoded first through the fixture's own buffer; xe_setpGrowable then starts a new one in
      // the same context.
      Bytes expected = encode(element(n));
      ASSERT_FALSE(expected.empty());
      ASSERT_EQ(xe_setpGrowable(ctxt, first), ASN1RT_OK);
      // Called directly, since encode() would set up its own buffer and replace the one under
      // test.
      int len = element(n)(ctxt);
      ASSERT_EQ(static_cast<size_t>(len), expected.size()) << first << " " << n;
      EXPECT_EQ(xe_getLength(ctxt), expected.size());
      // The start is fetched after encoding, because growth moves the octets already written.
      EXPECT_EQ(Bytes(xe_getp(ctxt), xe_getp(ctxt) + len), expected) << first << " " << n;
    }
  }
}

TEST_F(Primitives, ObjectIdentifiers) {
  // The first two arcs share one number, 40 times the first plus the second: 1.2 gives 2A, and
  // 2.999 gives 1079, written in groups of seven bits as 88 37. The last row has the largest
  // 32-bit arc, which takes five octets. The temporary arrays are gone before the loop runs, so
  // the table relies on ASN1TObjId holding its own arcs.
  const struct {
    ASN1TObjId oid;
    Bytes der;
  } cases[] = {
      {ASN1TObjId(6, std::array<uint32_t, 6>{1, 2, 643, 2, 2, 3}.data()),
       {0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x03}},
      {ASN1TObjId(3, std::array<uint32_t, 3>{2, 999, 3}.data()), {0x06, 0x03, 0x88, 0x37, 0x03}},
      {ASN1TObjId(2, std::array<uint32_t, 2>{2, 40}.data()), {0x06, 0x01, 0x78}},
      {ASN1TObjId(3, std::array<uint32_t, 3>{1, 2, 4294967295u}.data()),
       {0x06, 0x06, 0x2A, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode([&](ASN1CTXT* p) { return xe_objid(p, &c.oid, ASN1Explicit); }), c.der);
    input(c.der);
    ASN1TObjId decoded;
    ASSERT_EQ(xd_objid(ctxt, &decoded, ASN1Explicit, 0), ASN1RT_OK);
    EXPECT_TRUE(decoded == c.oid);
  }
  // At least two arcs are needed, the first at most 2. Under 0 and 1 the second must stay below
  // 40, since 0.40 would give the same number as 1.0; under 2 it may be larger, as 2.40 above
  // shows.
  for (const ASN1TObjId& bad : {ASN1TObjId(1, std::array<uint32_t, 1>{1}.data()),
                                ASN1TObjId(2, std::array<uint32_t, 2>{3, 1}.data()),
                                ASN1TObjId(2, std::array<uint32_t, 2>{1, 40}.data()),
                                ASN1TObjId(2, std::array<uint32_t, 2>{0, 40}.data())}) {
    encode([&](ASN1CTXT* p) { return xe_objid(p, &bad, ASN1Explicit); });
    EXPECT_EQ(lastStatus, ASN1RT_BAD_IDENTIFIER);
  }
}

TEST_F(Primitives, ObjectIdentifierDecodeFailures) {
  // 81 80 is the length 128. The octet 2A yields two arcs and the 127 that follow one each.
  Bytes tooMany{0x06, 0x81, 128, 0x2A};  // 129 arcs
  tooMany.insert(tooMany.end(), 127, 0x01);
  // After 2A comes a single arc of six octets worth 2^39, too large for 32 bits.
  Bytes arcTooLarge{0x06, 0x07, 0x2A, 0x90, 0x80, 0x80, 0x80, 0x80, 0x00};
  const struct {
    Bytes der;
    int status;
  } cases[] = {
      {tooMany, ASN1RT_BAD_IDENTIFIER},
      {arcTooLarge, ASN1RT_BAD_IDENTIFIER},
      {{0x06, 0x01, 0x85}, ASN1RT_BAD_LENGTH},  // last subidentifier cut short
      {{0x06, 0x00}, ASN1RT_BAD_LENGTH},
  };
  for (const auto& c : cases) {
    input(c.der);
    ASN1TObjId oid;
    EXPECT_EQ(xd_objid(ctxt, &oid, ASN1Explicit, 0), c.status);
  }
}

TEST_F(Primitives, BooleanAndNull) {
  EXPECT_EQ(encode([](ASN1CTXT* p) { return xe_boolean(p, 1, ASN1Explicit); }), (Bytes{0x01, 0x01, 0xFF}));
  EXPECT_EQ(encode([](ASN1CTXT* p) { return xe_boolean(p, 0, ASN1Explicit); }), (Bytes{0x01, 0x01, 0x00}));
  EXPECT_EQ(encode([](ASN1CTXT* p) { return xe_null(p, ASN1Explicit); }), (Bytes{0x05, 0x00}));
  // Under implicit tagging the caller writes the header, and a NULL has no contents to add.
  EXPECT_EQ(encode([](ASN1CTXT* p) { return xe_null(p, ASN1Implicit); }), Bytes{});

  uint8_t flag = 0;
  input({0x01, 0x01, 0x05});
  ASSERT_EQ(xd_boolean(ctxt, &flag, ASN1Explicit, 0), ASN1RT_OK);
  // The encoder writes FF for true but the decoder hands on what it read, so callers must test for
  // nonzero and not compare with 1.
  EXPECT_EQ(flag, 0x05);  // raw octet kept
  input({0x01, 0x02, 0x00, 0x00});
  EXPECT_EQ(xd_boolean(ctxt, &flag, ASN1Explicit, 0), ASN1RT_BAD_LENGTH);
  input({0x01, 0x00});
  EXPECT_EQ(xd_boolean(ctxt, &flag, ASN1Explicit, 0), ASN1RT_BAD_LENGTH);

  // The length counts only for implicit tagging, where the caller has already read the header; the
  // explicit rows read their own.
  const struct {
    Bytes der;
    ASN1TagType tagging;
    int length;
    int status;
  } nulls[] = {
      {{0x05, 0x00}, ASN1Explicit, 0, ASN1RT_OK},
      {{0x05, 0x01, 0x00}, ASN1Explicit, 0, ASN1RT_BAD_LENGTH},
      {{0x04, 0x00}, ASN1Explicit, 0, ASN1RT_NOT_FOUND},
      {{}, ASN1Implicit, 0, ASN1RT_OK},
      {{0x00}, ASN1Implicit, 1, ASN1RT_BAD_LENGTH},
  };
  for (const auto& c : nulls) {
    input(c.der);
    EXPECT_EQ(xd_null(ctxt, c.tagging, c.length), c.status);
  }
}

TEST_F(Primitives, CharacterStrings) {
  EXPECT_EQ(encode([](ASN1CTXT* p) { return xe_charstr(p, "abc", ASN1Explicit, ASN1RT_ID_PRINTABLE_STRING); }),
            (Bytes{0x13, 0x03, 'a', 'b', 'c'}));
  encode([](ASN1CTXT* p) { return xe_charstr(p, nullptr, ASN1Explicit, ASN1RT_ID_IA5_STRING); });
  EXPECT_EQ(lastStatus, ASN1RT_INVALID_ARG);

  input({0x16, 0x00});
  const char* text = nullptr;
  ASSERT_EQ(xd_charstr(ctxt, &text, ASN1Explicit, ASN1RT_ID_IA5_STRING, 0), ASN1RT_OK);
  // An empty string decodes to an empty text, not to null.
  EXPECT_STREQ(text, "");

  // Each character takes two octets, high octet first, so 0x0416 is written 04 16 and the length
  // is twice the character count.
  uint16_t bmp[] = {0x0041, 0x0416};
  ASN1T16BitCharStr bmpStr{2, bmp};
  EXPECT_EQ(encode([&](ASN1CTXT* p) { return xe_16BitCharStr(p, &bmpStr, ASN1Explicit, ASN1RT_ID_BMP_STRING); }),
            (Bytes{0x1E, 0x04, 0x00, 0x41, 0x04, 0x16}));
  // A character above 0xFFFF, which needs the four-octet form.
  uint32_t ucs[] = {0x1F600};
  ASN1T32BitCharStr ucsStr{1, ucs};
  EXPECT_EQ(
      encode([&](ASN1CTXT* p) { return xe_32BitCharStr(p, &ucsStr, ASN1Explicit, ASN1RT_ID_UNIVERSAL_STRING); }),
      (Bytes{0x1C, 0x04, 0x00, 0x01, 0xF6, 0x00}));

  input({0x1E, 0x04, 0x00, 0x41, 0x04, 0x16});
  ASN1T16BitCharStr bmpOut{};
  ASSERT_EQ(xd_16BitCharStr(ctxt, &bmpOut, ASN1Explicit, ASN1RT_ID_BMP_STRING, 0), ASN1RT_OK);
  ASSERT_EQ(bmpOut.nchars, 2u);
  EXPECT_EQ(bmpOut.data[1], 0x0416);
  input({0x1C, 0x04, 0x00, 0x01, 0xF6, 0x00});
  ASN1T32BitCharStr ucsOut{};
  ASSERT_EQ(xd_32BitCharStr(ctxt, &ucsOut, ASN1Explicit, ASN1RT_ID_UNIVERSAL_STRING, 0), ASN1RT_OK);
  EXPECT_EQ(ucsOut.data[0], 0x1F600u);
  // The octet count must be a multiple of the character size: 3 is not one of 2, and in the next
  // input 2 is not one of 4.
  input({0x1E, 0x03, 0x00, 0x41, 0x00});
  EXPECT_EQ(xd_16BitCharStr(ctxt, &bmpOut, ASN1Explicit, ASN1RT_ID_BMP_STRING, 0), ASN1RT_BAD_LENGTH);
  input({0x1C, 0x02, 0x00, 0x41});
  EXPECT_EQ(xd_32BitCharStr(ctxt, &ucsOut, ASN1Explicit, ASN1RT_ID_UNIVERSAL_STRING, 0), ASN1RT_BAD_LENGTH);
}

TEST_F(Primitives, TagWordsAndLengths) {
  // Lengths up to 127 take one octet, 0x80 takes 81 80 and 0x1234 takes 82 12 34. Tag numbers from
  // 31 up no longer fit in the first octet and follow in groups of seven bits: 200 is 1 * 128 +
  // 72, written 81 48.
  const struct {
    ASN1TAG tag;
    int length;
    Bytes header;
  } cases[] = {
      {ASN1RT_TAG_SEQUENCE, 0, {0x30, 0x00}},
      {asn1ContextTag(3, false), 0x80, {0x83, 0x81, 0x80}},
      {asn1ContextTag(0, true), 0x1234, {0xA0, 0x82, 0x12, 0x34}},
      {asn1ContextTag(31, false), 0, {0x9F, 0x1F, 0x00}},
      {ASN1RT_CLASS_APPLICATION | 200, 0, {0x5F, 0x81, 0x48, 0x00}},
  };
  for (const auto& c : cases) {
    Bytes contents(static_cast<size_t>(c.length), 0xEE);
    Bytes out = encode([&](ASN1CTXT* p) {
      // The contents go in first because the header is written in front of them and needs their
      // length.
      int len = xe_memcpy(p, contents.data(), contents.size());
      return xe_tag_len(p, c.tag, len);
    });
    // Must hold before the header is cut out of the result below.
    ASSERT_EQ(out.size(), c.header.size() + contents.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.header.size())), c.header);
    input(out);
    ASN1TAG tag;
    int length;
    ASSERT_EQ(xd_tag_len(ctxt, &tag, &length), ASN1RT_OK);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(length, c.length);
  }
  // A negative length is a status from the contents and passes through unrecorded.
  EXPECT_EQ(xe_tag_len(ctxt, ASN1RT_TAG_SEQUENCE, ASN1RT_CONSTRAINT), ASN1RT_CONSTRAINT);
}

}  // namespace
