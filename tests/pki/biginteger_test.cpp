// Big integers, held against OpenSSL's BIGNUM on random values.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/bn.h>

#include <random>
#include <string>
#include <vector>

#include "OpenSslMade.h"
#include "PkiTestSupport.h"
#include "norvane/asn1/BigInteger.h"

using namespace Norvane;
using namespace Norvane::ASN1;
using pkitest::blob;
using pkitest::hex;
using pkitest::Owned;
using pkitest::thrownBy;

namespace {

// Big integers are built from big-endian octets, and their order, sums, increments, DER and text
// forms are held against OpenSSL or fixed tables. In the random tests both sides get the same
// octets: as two's-complement numbers for order and encoding, as unsigned ones for sums, where
// only the carry and the low octets count. Results are read back through the text form, which
// keeps redundant leading octets that encode would strip. The generators have constant seeds, so a
// failing case comes up again on the next run.
CBigInteger number(const std::string& hexText) {
  const CBlob bytes = blob(hexText);
  return CBigInteger(bytes.pbData(), bytes.cbData());
}

// The octets, read back through the big-integer text.
std::string octets(const CBigInteger& value) {
  CBlob text;
  BigIntegerToString(value, text);
  // Skips the "0x" in front of the digits: "0x00FF" comes back as "00 FF".
  return hex(blob(reinterpret_cast<const char*>(text.pbData()) + 2));
}

// The two's-complement number the octets spell.
Owned<BIGNUM> signedValue(const std::vector<unsigned char>& bytes) {
  Owned<BIGNUM> value(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  // With the top bit set, the number is the unsigned reading minus 2 to the power 8n. FF 80 is
  // 65408 - 65536 = -128, the same as 80, which is 128 - 256. No octets at all give zero.
  if (!bytes.empty() && (bytes[0] & 0x80) != 0) {
    Owned<BIGNUM> modulus(BN_new());
    BN_set_bit(modulus.get(), static_cast<int>(bytes.size() * 8));
    BN_sub(value.get(), value.get(), modulus.get());
  }
  return value;
}

// Random octets of the given length; a third of them start with redundant
// sign octets.
std::vector<unsigned char> randomOctets(std::mt19937& random, size_t length) {
  std::vector<unsigned char> bytes(length);
  for (unsigned char& octet : bytes) octet = static_cast<unsigned char>(random());
  // Puts 00 or FF in front. Half the time the next octet's top bit is made to agree, so that the
  // first one is redundant (FF 12 becomes FF 92); otherwise that bit stays random and the first
  // octet may be needed for the sign.
  if (length > 1 && random() % 3 == 0) {
    bytes[0] = random() % 2 ? 0x00 : 0xFF;
    if (random() % 2) bytes[1] = static_cast<unsigned char>((bytes[0] & 0x80) | (bytes[1] & 0x7F));
  }
  return bytes;
}

CBigInteger of(const std::vector<unsigned char>& bytes) { return CBigInteger(bytes.data(), bytes.size()); }

TEST(BigInteger, OrderAgreesWithOpenSsl) {
  std::mt19937 random(20261101);
  for (int i = 0; i < 3000; ++i) {
    const auto a = randomOctets(random, 1 + random() % 24);
    // A quarter of the pairs are made equal on purpose, because long random values would hardly
    // ever be.
    const auto b = random() % 4 == 0 ? a : randomOctets(random, 1 + random() % 24);
    const int expected = BN_cmp(signedValue(a).get(), signedValue(b).get());
    const int order = of(a).compare(of(b));
    ASSERT_EQ(order, expected < 0 ? -1 : (expected > 0 ? 1 : 0)) << octets(of(a)) << " vs " << octets(of(b));
    ASSERT_EQ(of(a) == of(b), expected == 0);
    ASSERT_EQ(of(a) < of(b), expected < 0);
  }
}

TEST(BigInteger, EncodingsAgreeWithOpenSsl) {
  std::mt19937 random(4491);
  for (int i = 0; i < 2000; ++i) {
    const auto bytes = randomOctets(random, 1 + random() % 70);
    // Given nullptr, BN_to_ASN1_INTEGER allocates the result, which Owned frees.
    Owned<ASN1_INTEGER> integer(BN_to_ASN1_INTEGER(signedValue(bytes).get(), nullptr));
    const CBlob theirs = pkitest::der(integer.get(), i2d_ASN1_INTEGER);
    ASSERT_EQ(hex(of(bytes).encode()), hex(theirs)) << octets(of(bytes));

    CBigInteger decoded;
    decoded.decode(theirs);
    // The original may start with redundant sign octets that the decoded value lacks, so this
    // holds only if equality goes by number and not by octets.
    ASSERT_TRUE(decoded == of(bytes));
    // Decoded values carry no redundant leading 00 octets.
    ASSERT_EQ(hex(decoded.encode()), hex(theirs));
  }
}

TEST(BigInteger, SumsAgreeWithOpenSsl) {
  std::mt19937 random(3279);
  for (int i = 0; i < 2000; ++i) {
    const size_t length = 1 + random() % 20;
    const auto a = randomOctets(random, length);
    const auto b = randomOctets(random, length);
    // Addition wraps at the operands' length, where the low octets are the same for signed and
    // unsigned readings. FF + 01 is 100 hexadecimal: 9 bits, so the carry is 1 and the octet left
    // is 00.
    Owned<BIGNUM> sum(BN_bin2bn(a.data(), static_cast<int>(length), nullptr));
    Owned<BIGNUM> other(BN_bin2bn(b.data(), static_cast<int>(length), nullptr));
    BN_add(sum.get(), sum.get(), other.get());
    const bool carry = BN_num_bits(sum.get()) > static_cast<int>(length * 8);
    BN_mask_bits(sum.get(), static_cast<int>(length * 8));
    std::vector<unsigned char> expected(length);
    // Pads with leading zeros to the operands' length, since the comparison below is by octets: 00
    // 01 + 00 01 has to give 00 02, not 02.
    BN_bn2binpad(sum.get(), expected.data(), static_cast<int>(length));

    CBigInteger value = of(a);
    ASSERT_EQ(value.add(of(b)), carry ? 1 : 0);
    ASSERT_EQ(octets(value), octets(of(expected)));

    CBigInteger incremented = of(a);
    // Incrementing wraps in the same way, FF to 00, but reports no carry.
    ++incremented;
    Owned<BIGNUM> plusOne(BN_bin2bn(a.data(), static_cast<int>(length), nullptr));
    BN_add_word(plusOne.get(), 1);
    BN_mask_bits(plusOne.get(), static_cast<int>(length * 8));
    BN_bn2binpad(plusOne.get(), expected.data(), static_cast<int>(length));
    ASSERT_EQ(octets(incremented), octets(of(expected)));
  }
}

TEST(BigInteger, Order) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // The order is that of signed numbers: FF 7F is -129 and so below 80, which is -128, while 00 80
  // is +128. The empty integer ranks between -1 and 0, above FF and below 00.
  const Case cases[] = {
      {"00 05", "05", 0},    {"FF 80", "80", 0}, {"FF", "00", -1},   {"FF 7F", "80", -1},
      {"7F", "00 80", -1},   {"", "FF", 1},      {"", "00", -1},     {"", "", 0},
      {"00 00 01", "01", 0}, {"FF FF", "FF", 0}, {"01 00", "FF", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number(c.a).compare(number(c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(number(c.b).compare(number(c.a)), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(BigInteger, Arithmetic) {
  CBigInteger value = number("FF");
  EXPECT_EQ(value.add(number("01")), 1);
  EXPECT_EQ(octets(value), "00");
  value = number("00 FF");
  EXPECT_EQ(value.add(number("00 01")), 0);
  EXPECT_EQ(octets(value), "01 00");
  value = number("01");
  // Both operands need the same number of octets; a shorter one is not extended, and the refused
  // sum leaves the value alone.
  EXPECT_EQ(thrownBy([&] { value.add(number("00 01")); }), pkitest::kInvalidArg);
  EXPECT_EQ(octets(value), "01");

  unsigned char bytes[] = {0x01, 0xFF, 0xFF};
  // The last argument is the lowest index that a carry may reach. With 1, the carry out of the
  // middle octet is dropped and the leading 01 stays.
  ASN1T_BigInt_inc(bytes, 3, 1);
  EXPECT_EQ(hex(CBlob(bytes, 3)), "01 00 00");
  unsigned char other[] = {0x01, 0xFE, 0xFF};
  ASN1T_BigInt_inc(other, 3, 1);
  EXPECT_EQ(hex(CBlob(other, 3)), "01 FF 00");
  unsigned char last[] = {0x00, 0xFF};
  ASN1T_BigInt_inc(last, 2, 5);  // the last octet is looked at whatever the first index
  EXPECT_EQ(hex(CBlob(last, 2)), "00 00");

  value = number("00 FF");
  const CBigInteger before = value++;
  EXPECT_EQ(octets(before), "00 FF");
  EXPECT_EQ(octets(value), "01 00");
  // The length never grows, so 7F FF, which is 32767, becomes 80 00, which reads as -32768.
  value = number("7F FF");
  EXPECT_EQ(octets(++value), "80 00");
  // With no octets there is nothing to increment, and the value stays empty.
  CBigInteger empty;
  ++empty;
  EXPECT_EQ(octets(empty), "");

  // abs clears the top bit and leaves the other bits as they are.
  EXPECT_EQ(octets(number("FF 00").abs()), "7F 00");
  EXPECT_EQ(octets(number("80 01").abs()), "00 01");
  EXPECT_EQ(octets(CBigInteger().abs()), "");
  // A lone number is a count of octets, not a value: 3 gives three zero octets.
  EXPECT_EQ(octets(CBigInteger(3ul)), "00 00 00");
}

TEST(BigInteger, EncodeAndDecode) {
  struct Case {
    const char* value;
    const char* encoded;
  };
  // Leading octets are dropped only while the sign survives. 00 80 keeps its 00, because 80 alone
  // is -128, and FF 7F keeps its FF, because 7F alone is +127.
  const Case encodings[] = {
      {"00 00 05", "02 01 05"}, {"00 80", "02 02 00 80"}, {"FF FF 80", "02 01 80"},
      {"FF 7F", "02 02 FF 7F"}, {"80", "02 01 80"},       {"00", "02 01 00"},
  };
  for (const Case& c : encodings) EXPECT_EQ(hex(number(c.value).encode()), c.encoded) << c.value;
  EXPECT_EQ(thrownBy([] { CBigInteger().encode(); }), pkitest::kAsn1Error);
  EXPECT_EQ(thrownBy([] { CBigInteger(nullptr, 4); }), pkitest::kInvalidArg);

  // The columns change roles here: `value` is the DER read and `encoded` the octets expected.
  // Redundant 00 octets are dropped on reading, but a redundant FF stays, as in FF 80.
  const Case decodings[] = {
      {"02 03 00 00 05", "05"}, {"02 02 00 FF", "00 FF"}, {"02 01 00", "00"},
      {"02 02 FF 80", "FF 80"}, {"02 01 05 FF FF", "05"},  // bytes after the element are ignored
  };
  for (const Case& c : decodings) {
    CBigInteger value;
    value.decode(blob(c.value));
    EXPECT_EQ(octets(value), c.encoded) << c.value;
  }
  // A wrong tag, no input, and a length of two with one octet present: each fails before the old
  // value is touched.
  CBigInteger kept = number("42");
  for (const char* bad : {"04 01 05", "", "02 02 05"}) {
    EXPECT_EQ(thrownBy([&] { kept.decode(blob(bad)); }), pkitest::kAsn1Error) << bad;
    EXPECT_EQ(octets(kept), "42");
  }
}

TEST(BigInteger, Text) {
  CBlob text;
  BigIntegerToString(number("00 FF"), text);
  // Six characters and the terminating zero.
  EXPECT_EQ(text.cbData(), 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(text.pbData()), "0x00FF");
  BigIntegerToString(CBigInteger(), text);
  EXPECT_STREQ(reinterpret_cast<const char*>(text.pbData()), "0x");

  struct Case {
    const char* text;
    const char* octets;
  };
  // An odd number of digits gets a zero in front, so 0x123 is 01 23. No sign octet is added: 0xff
  // gives FF, which counts as -1.
  const Case cases[] = {{"0x0", "00"}, {"0x0ff", "00 FF"}, {"0xff", "FF"}, {"0x123", "01 23"}, {"0xAbCd", "AB CD"}};
  for (const Case& c : cases) {
    CBigInteger value;
    StringToBigInteger(c.text, value);
    EXPECT_EQ(octets(value), c.octets) << c.text;
    ASN1StringToBigInteger(c.text, value);
    EXPECT_EQ(octets(value), c.octets) << c.text;
  }
  CBigInteger value = number("42");
  // The prefix must be exactly 0x in lower case with at least one digit after it; a refused text
  // leaves the value alone.
  for (const char* bad : {"0x", "0y12", "1x12", "0X12", "", "12"}) {
    EXPECT_EQ(thrownBy([&] { StringToBigInteger(bad, value); }), pkitest::kAsn1Error) << bad;
    EXPECT_EQ(octets(value), "42");
  }
  EXPECT_EQ(thrownBy([&] { StringToBigInteger(nullptr, value); }), pkitest::kAsn1Error);

  // The context belongs to this buffer, which is still alive when the text is compared.
  ASN1BERDecodeBuffer owner;
  EXPECT_STREQ(BigIntegerToASN1String(owner.getCtxtPtr(), number("01 02")), "0x0102");
}

}  // namespace
