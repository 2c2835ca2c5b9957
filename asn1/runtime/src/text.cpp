// Bit operations, UTF-8 and wide text.
#include <cstring>
#include <cwchar>

#include "asn1rt/util.h"

// Sets, clears and tests single bits in octet arrays, and converts text between UTF-8, wchar_t and
// 32-bit character strings. Bits are numbered from the most significant bit of the first octet.
// Both readers of UTF-8 take the length of each sequence from rtUTF8CharSize. The converters that
// fill a caller's buffer return the number of units written or an error code. Those that write
// wide text end it with a zero only when room is left, so callers must go by the count.
static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");

// Returns the bit's earlier state, 0 or 1. Index 10 falls in octet 1 under the mask 0x80 >> 2 =
// 0x20.
int rtSetBit(uint8_t* bits, uint32_t numbits, uint32_t index) {
  if (bits == nullptr || index >= numbits) return ASN1RT_BIT_RANGE;
  uint8_t mask = static_cast<uint8_t>(0x80u >> (index % 8));
  int previous = (bits[index / 8] & mask) != 0;
  bits[index / 8] = static_cast<uint8_t>(bits[index / 8] | mask);
  return previous;
}

int rtClearBit(uint8_t* bits, uint32_t numbits, uint32_t index) {
  if (bits == nullptr || index >= numbits) return ASN1RT_BIT_RANGE;
  uint8_t mask = static_cast<uint8_t>(0x80u >> (index % 8));
  int previous = (bits[index / 8] & mask) != 0;
  bits[index / 8] = static_cast<uint8_t>(bits[index / 8] & ~mask);
  return previous;
}

// An index out of range reads as false, just like a clear bit.
bool rtTestBit(const uint8_t* bits, uint32_t numbits, uint32_t index) {
  if (bits == nullptr || index >= numbits) return false;
  return (bits[index / 8] & (0x80u >> (index % 8))) != 0;
}

// Counts up to the last set bit from the top: 0xA0 gives 3, and 0 gives 0.
unsigned rtOctetBitLen(uint8_t octet) {
  unsigned len = 0;
  for (unsigned i = 0; i < 8; ++i)
    if (octet & (0x80u >> i)) len = i + 1;
  return len;
}

// ---------------------------------------------------------------------------

int rtUTF8CharSize(uint8_t lead) {
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF only continue a sequence, so none of them can start one.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 0;
}

int rtUTF8Len(const char* text) {
  if (text == nullptr) return 0;
  auto* p = reinterpret_cast<const uint8_t*>(text);
  int count = 0;
  while (*p != 0) {
    int size = rtUTF8CharSize(*p);
    // Only lead octets are judged here, so a text can be counted and still be refused by
    // rtUTF8ToWCS.
    if (size == 0) return ASN1RT_BAD_UTF8;
    // The lead octet decides the step; a text that ends early still ends here.
    for (int i = 0; i < size && *p != 0; ++i) ++p;
    ++count;
  }
  return count;
}

int rtUTF8ToWCS(ASN1CTXT* /*ctxt*/, const char* utf8, wchar_t* buf, size_t capacity) {
  if (utf8 == nullptr || buf == nullptr) return ASN1RT_INVALID_ARG;
  auto* p = reinterpret_cast<const uint8_t*>(utf8);
  size_t written = 0;
  while (*p != 0) {
    int size = rtUTF8CharSize(*p);
    if (size == 0) return ASN1RT_BAD_UTF8;
    // The mask keeps the lead's payload bits: for size 3 it is 0x0F, so E2 82 AC starts at 2 and
    // ends as 0x20AC.
    uint32_t value = size == 1 ? *p : (*p & (0x7Fu >> size));
    for (int i = 1; i < size; ++i) {
      // The terminating zero fails this test too, so a sequence cut short is refused before
      // anything past the end is read.
      if ((p[i] & 0xC0u) != 0x80u) return ASN1RT_BAD_UTF8;
      value = (value << 6) | (p[i] & 0x3Fu);
    }
    if (written >= capacity) return ASN1RT_BUFFER_FULL;
    buf[written++] = static_cast<wchar_t>(value);
    p += size;
  }
  if (written < capacity) buf[written] = 0;
  return static_cast<int>(written);
}

int rtWCSToUTF8(ASN1CTXT* /*ctxt*/, const wchar_t* text, size_t count, uint8_t* buf, size_t capacity) {
  if (text == nullptr || buf == nullptr) return ASN1RT_INVALID_ARG;
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    // Where wchar_t is signed, this refuses values above 0x7FFFFFFF, which need more than the 31
    // bits that six octets carry.
    if (text[i] < 0) return ASN1RT_BAD_UTF8;
    uint32_t c = static_cast<uint32_t>(text[i]);
    uint8_t out[6];
    size_t n;
    if (c < 0x80) {
      out[0] = static_cast<uint8_t>(c);
      n = 1;
    } else {
      // Entry n - 2 is the first value too large for n octets: 0x20AC passes 0x800 but not
      // 0x10000, so n is 3.
      static const uint32_t kLimits[] = {0x800, 0x10000, 0x200000, 0x4000000, 0x80000000};
      n = 2;
      while (n < 6 && c >= kLimits[n - 2]) ++n;
      // Fills from the last octet back, six bits at a time; what remains in c belongs to the lead.
      for (size_t k = n; k-- > 1;) {
        out[k] = static_cast<uint8_t>(0x80u | (c & 0x3Fu));
        c >>= 6;
      }
      // The shift leaves n one bits and a zero in the low octet: n = 3 gives 0xE0.
      out[0] = static_cast<uint8_t>((0xFF00u >> n) | c);
    }
    // A character is written whole or not at all.
    if (written + n > capacity) return ASN1RT_BUFFER_FULL;
    std::memcpy(buf + written, out, n);
    written += n;
  }
  return static_cast<int>(written);
}

ASN1T32BitCharStr* rtWCSToUCSString(ASN1CTXT* ctxt, const wchar_t* text, ASN1T32BitCharStr* str) {
  if (str == nullptr) return nullptr;
  str->nchars = 0;
  str->data = nullptr;
  if (text == nullptr) return str;
  size_t n = std::wcslen(text);
  if (n == 0) return str;
  auto* units = static_cast<uint32_t*>(rtMemHeapAllocArrayZ(ctxt, n, sizeof(uint32_t)));
  // A failed allocation looks the same to the caller as an empty text: no characters and null
  // data.
  if (units == nullptr) return str;
  for (size_t i = 0; i < n; ++i) units[i] = static_cast<uint32_t>(text[i]) & 0xFFFFu;
  str->nchars = static_cast<uint32_t>(n);
  str->data = units;
  return str;
}

int rtUCSToWCSString(const ASN1T32BitCharStr* str, wchar_t* buf, size_t capacity) {
  if (str == nullptr || buf == nullptr) return ASN1RT_INVALID_ARG;
  size_t written = 0;
  for (uint32_t i = 0; i < str->nchars && str->data != nullptr; ++i) {
    if (str->data[i] > 0xFFFFu) continue;
    // A full buffer cuts the text short without an error, unlike in rtUTF8ToWCS.
    if (written >= capacity) break;
    buf[written++] = static_cast<wchar_t>(str->data[i]);
  }
  if (written < capacity) buf[written] = 0;
  return static_cast<int>(written);
}
