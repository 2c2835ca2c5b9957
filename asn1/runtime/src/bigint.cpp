// INTEGERs of any size held as text: "0x" hex or "0b" binary (two's
// complement as written) or signed decimal.
#include <algorithm>
#include <cstring>
#include <vector>

#include "asn1rt/ber.h"
#include "asn1rt/util.h"
#include "twos_complement.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops leading octets that only repeat the sign.
void minimize(std::vector<uint8_t>* octets) {
  size_t first = asn1rt::redundantSignOctets(octets->data(), octets->size());
  octets->erase(octets->begin(), octets->begin() + static_cast<std::ptrdiff_t>(first));
}

// Digits of `bitsPerDigit` bits each; a count that does not fill whole
// octets is padded with zero digits in front, which makes the value positive.
bool parsePowerOfTwo(const char* digits, unsigned bitsPerDigit, std::vector<uint8_t>* out) {
  size_t count = std::strlen(digits);
  if (count == 0) return false;
  unsigned perOctet = 8 / bitsPerDigit;
  size_t pad = (perOctet - count % perOctet) % perOctet;
  out->assign((count + pad) / perOctet, 0);
  for (size_t i = 0; i < count; ++i) {
    int v = bitsPerDigit == 4 ? hexValue(digits[i]) : (digits[i] == '0' || digits[i] == '1' ? digits[i] - '0' : -1);
    if (v < 0) return false;
    size_t pos = i + pad;
    size_t shift = (perOctet - 1 - pos % perOctet) * bitsPerDigit;
    (*out)[pos / perOctet] = static_cast<uint8_t>((*out)[pos / perOctet] | (v << shift));
  }
  return true;
}

bool parseDecimal(const char* text, std::vector<uint8_t>* out) {
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text == '\0') return false;
  std::vector<uint8_t> magnitude{0};  // big-endian
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    unsigned carry = static_cast<unsigned>(*text - '0');
    for (size_t i = magnitude.size(); i-- > 0;) {
      unsigned v = magnitude[i] * 10u + carry;
      magnitude[i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
    if (carry != 0) magnitude.insert(magnitude.begin(), static_cast<uint8_t>(carry));
  }
  magnitude.insert(magnitude.begin(), 0);  // room for the sign
  if (negative) {
    unsigned carry = 1;
    for (size_t i = magnitude.size(); i-- > 0;) {
      unsigned v = static_cast<uint8_t>(~magnitude[i]) + carry;
      magnitude[i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
  }
  *out = std::move(magnitude);
  return true;
}

}  // namespace

// Two's complement octets of a big-integer text, minimal; false when the
// text is not one.
bool rtBigIntParse(const char* text, std::vector<uint8_t>* octets) {
  if (text == nullptr || *text == '\0') return false;
  bool ok;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    ok = parsePowerOfTwo(text + 2, 4, octets);
  } else if (text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    ok = parsePowerOfTwo(text + 2, 1, octets);
  } else {
    ok = parseDecimal(text, octets);
  }
  if (ok) minimize(octets);
  return ok;
}

namespace {

// Serial numbers are short "0x" texts, as the decoder writes them: their
// octets are made on the stack. Longer or other texts take rtBigIntParse.
constexpr size_t kShortHexOctets = 32;

// Minimal octets of a short hex text into out (kShortHexOctets + 1 long);
// 0 when the text is not one.
size_t parseShortHex(const char* text, uint8_t* out) {
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
  const char* digits = text + 2;
  size_t count = std::strlen(digits);
  if (count == 0 || count > 2 * kShortHexOctets) return 0;
  // An odd count gets a zero digit in front, which makes the value positive.
  size_t n = (count + 1) / 2;
  size_t pad = count % 2;
  for (size_t i = 0; i < n; ++i) {
    int high = i == 0 && pad ? 0 : hexValue(digits[2 * i - pad]);
    int low = hexValue(digits[2 * i + 1 - pad]);
    if (high < 0 || low < 0) return 0;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  size_t first = asn1rt::redundantSignOctets(out, n);
  std::memmove(out, out + first, n - first);
  return n - first;
}

}  // namespace

int xe_bigint(ASN1CTXT* ctxt, const char* text, ASN1TagType tagging) {
  uint8_t shortOctets[kShortHexOctets + 1];
  size_t n = text != nullptr ? parseShortHex(text, shortOctets) : 0;
  std::vector<uint8_t> octets;
  const uint8_t* data = shortOctets;
  if (n == 0) {
    if (!rtBigIntParse(text, &octets)) return rtErrSetData(ctxt, ASN1RT_INVALID_ARG);
    data = octets.data();
    n = octets.size();
  }
  int len = xe_memcpy(ctxt, data, n);
  if (len < 0 || tagging != ASN1Explicit) return len;
  return xe_tag_len(ctxt, ASN1RT_ID_INTEGER, len);
}

int rtBigIntStrCompare(ASN1CTXT* /*ctxt*/, const char* lhs, const char* rhs) {
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  if (!rtBigIntParse(lhs, &a)) a.assign(1, 0);
  if (!rtBigIntParse(rhs, &b)) b.assign(1, 0);
  bool aNegative = a[0] & 0x80u;
  bool bNegative = b[0] & 0x80u;
  if (aNegative != bNegative) return aNegative ? -1 : 1;
  // Same sign: widen to one length; then octet order is numeric order.
  size_t width = std::max(a.size(), b.size());
  uint8_t fill = aNegative ? 0xFF : 0x00;
  a.insert(a.begin(), width - a.size(), fill);
  b.insert(b.begin(), width - b.size(), fill);
  int order = std::memcmp(a.data(), b.data(), width);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}
