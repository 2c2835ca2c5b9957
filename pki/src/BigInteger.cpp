/*
 * Holds integers of any length as octets in a CBlob, most significant first, and orders, adds and
 * increments them. Comparison reads the octets as two's complement, so the top bit of the first
 * octet is the sign. Between these objects and the generated ASN.1 code a number travels as text,
 * 0x followed by hex digits: BigIntegerToString writes it, StringToBigInteger reads it, and
 * BigIntegerTraits connects both to encode and decode.
 */
#include "norvane/asn1/BigInteger.h"

#include <cstring>
#include <string>

#include "PKIX1Explicit88.h"

namespace Norvane {
namespace ASN1 {

namespace {

bool isNegative(const CBlob& bytes) { return bytes.cbData() != 0 && (bytes.pbData()[0] & 0x80) != 0; }

// The octets left after dropping redundant sign octets.
std::basic_string<unsigned char> normalised(const CBlob& bytes) {
  // A leading octet is redundant when the next octet's top bit already shows the same sign: 00 00
  // 7F shrinks to 7F, but 00 80 keeps its zero, since 80 alone would read as negative.
  const unsigned char sign = isNegative(bytes) ? 0xFF : 0x00;
  unsigned long start = 0;
  while (bytes.cbData() - start > 1 && bytes.pbData()[start] == sign &&
         ((bytes.pbData()[start + 1] & 0x80) != 0) == (sign == 0xFF)) {
    ++start;
  }
  return std::basic_string<unsigned char>(bytes.pbData() + start, bytes.cbData() - start);
}

int compareOctets(const std::basic_string<unsigned char>& a, const std::basic_string<unsigned char>& b) {
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// An INTEGER element through the generated code's big-integer text.
struct BigIntegerTraits {
  using ASN1_T = const char*;
  using ASN1_C = asn1data::ASN1C_CertificateSerialNumber;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CBigInteger& source) {
    destination = BigIntegerToASN1String(ctxt, source);
  }
  static void get(ASN1_T source, CBigInteger& destination) { StringToBigInteger(source, destination); }
};

}  // namespace

CBigInteger::CBigInteger() = default;

CBigInteger::CBigInteger(const unsigned char* bytes, unsigned long count) : bytes_(bytes, count) {}

// CBlob zero-fills the array, so this is the number zero in size octets, not an empty value.
CBigInteger::CBigInteger(unsigned long size) : bytes_(size) {}

CBigInteger::CBigInteger(const CBigInteger& other) = default;

CBigInteger& CBigInteger::operator=(const CBigInteger& other) = default;

void CBigInteger::increment(int first) {
  if (bytes_.cbData() == 0 || bytes_.cbData() > static_cast<unsigned long>(INT32_MAX)) return;
  ASN1T_BigInt_inc(bytes_.pbData(), static_cast<int>(bytes_.cbData()), first);
}

int CBigInteger::add(const CBigInteger& other) {
  const unsigned long count = bytes_.cbData();
  // Both operands need the same length, because octets are paired by index without sign extension.
  if (other.bytes_.cbData() != count) throwHResult(kHrInvalidArg);
  CBlob sum(count);
  unsigned int carry = 0;
  // Runs from the last octet to the first. For FF and 01 the octet sum is 0x100: 00 is stored and
  // 1 is carried, and the carry out of the first octet becomes the return value.
  for (unsigned long i = count; i-- > 0;) {
    const unsigned int octet = bytes_.pbData()[i] + other.bytes_.pbData()[i] + carry;
    sum.pbData()[i] = static_cast<unsigned char>(octet);
    carry = octet >> 8;
  }
  bytes_.swap(sum);
  return static_cast<int>(carry);
}

CBigInteger& CBigInteger::operator++() {
  increment(0);
  return *this;
}

CBigInteger CBigInteger::operator++(int) {
  CBigInteger before(*this);
  increment(0);
  return before;
}

int CBigInteger::compare(const CBigInteger& other) const {
  const CBlob& a = bytes_;
  const CBlob& b = other.bytes_;
  // An empty value equals another empty one, sorts above every negative number and below every
  // other, zero included.
  if (a.cbData() == 0 || b.cbData() == 0) {
    if (a.cbData() == b.cbData()) return 0;
    return a.cbData() == 0 ? (isNegative(b) ? 1 : -1) : (isNegative(a) ? -1 : 1);
  }
  if (isNegative(a) != isNegative(b)) return isNegative(a) ? -1 : 1;
  const std::basic_string<unsigned char> left =
      a.cbData() == b.cbData() ? std::basic_string<unsigned char>(a.pbData(), a.cbData()) : normalised(a);
  const std::basic_string<unsigned char> right =
      a.cbData() == b.cbData() ? std::basic_string<unsigned char>(b.pbData(), b.cbData()) : normalised(b);
  // With equal sign and length, unsigned octet order is also numeric order: FE (-2) sorts below FF
  // (-1).
  if (left.size() == right.size()) return compareOctets(left, right);
  // After normalising, more octets mean a larger magnitude: 01 00 (256) is above 7F (127), while
  // FF 7F (-129) is below 80 (-128).
  const bool longerIsGreater = !isNegative(a);
  return (left.size() > right.size()) == longerIsGreater ? 1 : -1;
}

CBigInteger CBigInteger::abs() const {
  CBigInteger copy(*this);
  if (copy.bytes_.cbData() != 0) copy.bytes_.pbData()[0] &= 0x7F;
  return copy;
}

CBlob CBigInteger::encode() const { return received_.encode<BigIntegerTraits>(*this); }

void CBigInteger::decode(const CBlob& encoded) { received_.decode<BigIntegerTraits>(encoded, *this); }

bool operator==(const CBigInteger& a, const CBigInteger& b) { return a.compare(b) == 0; }
bool operator!=(const CBigInteger& a, const CBigInteger& b) { return a.compare(b) != 0; }
bool operator<(const CBigInteger& a, const CBigInteger& b) { return a.compare(b) < 0; }
bool operator>(const CBigInteger& a, const CBigInteger& b) { return a.compare(b) > 0; }
bool operator<=(const CBigInteger& a, const CBigInteger& b) { return a.compare(b) <= 0; }
bool operator>=(const CBigInteger& a, const CBigInteger& b) { return a.compare(b) >= 0; }

void BigIntegerToString(const CBigInteger& value, CBlob& text) {
  const std::string digits = std::string("0x") + value.bytes_.writeToHexString(0).c_str();
  // The terminating NUL is counted in the blob, which lets callers copy cbData() octets or use
  // strlen on the result.
  text.assign(reinterpret_cast<const unsigned char*>(digits.c_str()), digits.size() + 1);
}

void StringToBigInteger(const char* text, CBigInteger& value) {
  if (text == nullptr || std::strlen(text) <= 2 || text[0] != '0' || text[1] != 'x') throwHResult(kHrAsn1Error);
  std::string digits(text + 2);
  // Octets are read in pairs; an odd count stands for a leading 0 digit.
  if (digits.size() % 2 != 0) digits.insert(0, 1, '0');
  value.bytes_.readFromHexString(digits.c_str());
}

char* BigIntegerToASN1String(ASN1CTXT* ctxt, const CBigInteger& value) {
  CBlob text;
  BigIntegerToString(value, text);
  char* copy = asn1NewArray<char>(ctxt, text.cbData());
  std::memcpy(copy, text.pbData(), text.cbData());
  return copy;
}

void ASN1StringToBigInteger(const char* text, CBigInteger& value) { StringToBigInteger(text, value); }

void ASN1T_BigInt_inc(unsigned char* bytes, int count, int first) {
  if (bytes == nullptr || count < 1) return;
  // Goes on towards the front only while an octet wraps: 01 FF becomes 02 00. The carry does not
  // pass index first, so with first 1 the same input becomes 01 00.
  for (int i = count - 1;; --i) {
    if (bytes[i] != 0xFF) {
      ++bytes[i];
      return;
    }
    bytes[i] = 0x00;
    if (i - 1 < first || i - 1 < 0) return;
  }
}

}  // namespace ASN1
}  // namespace Norvane
