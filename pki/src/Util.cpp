/*
 * Converts between the forms that the ASN.1 code and its callers use: object identifiers and
 * dotted text, narrow, wide and UTF-8 strings, and dates and ASN.1 time strings. The low-level
 * converters report failure by their return value, and wrappers such as toASN1OBJID and tostring
 * turn that into an exception. Results given as const char* are allocated through the caller's
 * context, while the others are returned by value or put into the caller's object.
 */
#include "norvane/asn1/Util.h"

#include <cstring>
#include <cwchar>
#include <string>

#include <mavik/wincompat.h>

#include "norvane/asn1/Framework.h"
#include "norvane/asn1/TypesTraits.h"

namespace Norvane {
namespace ASN1 {

namespace {

// FILETIME ticks are 100 nanoseconds long.
constexpr unsigned long long kTicksPerSecond = 10000000;
constexpr unsigned long long kTicksPerMillisecond = 10000;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* skipBlanks(const char* p) {
  while (isBlank(*p)) ++p;
  return p;
}

}  // namespace

// Returns 0 on success and 1 on failure. Blanks may surround each arc, so " 1 . 2 " gives 1.2, but
// an empty text or a trailing dot fails because a digit must follow. On failure the arcs read so
// far stay in oid.
int str2oid(const char* text, ASN1OBJID* oid) {
  if (oid == nullptr) return 1;
  oid->count = 0;
  if (text == nullptr) return 1;
  const char* p = text;
  for (;;) {
    p = skipBlanks(p);
    if (!isDigit(*p)) return 1;
    unsigned long long arc = 0;
    for (; isDigit(*p); ++p) {
      arc = arc * 10 + static_cast<unsigned long long>(*p - '0');
      // Checked after each digit, so the 64-bit value cannot itself overflow however long the
      // number is.
      if (arc > 0xFFFFFFFFull) return 1;
    }
    p = skipBlanks(p);
    // Tested before the arc is stored, so that a text with too many arcs cannot write past the
    // array.
    if (oid->count == ASN1RT_MAX_ARCS) return 1;
    oid->arcs[oid->count++] = static_cast<uint32_t>(arc);
    if (*p == '.') {
      ++p;
      continue;
    }
    // The last arc: the end of the text, and never the all-ones value that
    // an overflowing conversion would also give.
    return *p == '\0' && arc != 0xFFFFFFFFull ? 0 : 1;
  }
}

// A null or empty identifier gives an empty text. The arc limit also bounds the loop, in case
// count is larger than the array.
bool oid2str(CBlob& text, const ASN1OBJID* oid) {
  std::string dotted;
  for (uint32_t i = 0; oid != nullptr && i < oid->count && i < ASN1RT_MAX_ARCS; ++i) {
    if (i != 0) dotted += '.';
    dotted += std::to_string(oid->arcs[i]);
  }
  // The blob only grows, so a larger one keeps its size and the text ends at the zero, not at
  // cbData().
  if (text.cbData() < dotted.size() + 1) text.resize_to(dotted.size() + 1);
  std::memcpy(text.pbData(), dotted.c_str(), dotted.size() + 1);
  return true;
}

ASN1OBJID toASN1OBJID(const char* text) {
  ASN1OBJID oid{};
  if (str2oid(text, &oid) != 0) throwHResult(kHrInvalidArg);
  return oid;
}

CStringProxy toOID(const ASN1OBJID& oid) {
  CStringProxy text(nullptr);
  ASN1TObjId_traits::get(oid, text);
  return text;
}

bool toNarrow(const wchar_t* text, std::string& narrow) {
  if (text == nullptr) text = L"";
  // A length of -1 makes the call count the terminator too, so even an empty text needs 1 and 0
  // can only mean failure.
  const int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::string converted(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, &converted[0], needed, nullptr, nullptr) == 0) return false;
  // Drops the terminator from the length. The swap comes last, so a failure leaves the caller's
  // string unchanged.
  converted.resize(static_cast<size_t>(needed) - 1);
  narrow.swap(converted);
  return true;
}

bool toWide(const char* text, std::wstring& wide) {
  if (text == nullptr) text = "";
  const int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (needed == 0) return false;
  std::wstring converted(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, &converted[0], needed) == 0) return false;
  converted.resize(static_cast<size_t>(needed) - 1);
  wide.swap(converted);
  return true;
}

std::string tostring(const wchar_t* text) {
  std::string narrow;
  // Nothing may come between the failed conversion and this throw that could change the last
  // error.
  if (!toNarrow(text, narrow)) throwLastError();
  return narrow;
}

std::string tostring(const unsigned short* text) {
  std::wstring wide;
  for (const unsigned short* p = text; p != nullptr && *p != 0; ++p) wide.push_back(static_cast<wchar_t>(*p));
  return tostring(wide.c_str());
}

std::wstring towstring(const char* text) {
  std::wstring wide;
  if (!toWide(text, wide)) throwLastError();
  return wide;
}

std::string tostring(int number) { return std::to_string(number); }

std::wstring towstring(int number) { return towstring(tostring(number).c_str()); }

namespace {

// Octets rtWCSToUTF8 writes for one character.
size_t utf8Size(wchar_t c) {
  // Made unsigned so that a negative wchar_t is not taken for a one-octet character.
  const auto value = static_cast<uint32_t>(c);
  if (value < 0x80) return 1;
  if (value < 0x800) return 2;
  if (value < 0x10000) return 3;
  if (value < 0x200000) return 4;
  if (value < 0x4000000) return 5;
  return 6;
}

}  // namespace

const char* wideToUTF8(ASN1CTXT* ctxt, const wchar_t* text) {
  if (text == nullptr) text = L"";
  const size_t characters = std::wcslen(text) + 1;  // with the terminator
  size_t size = 0;
  // Adds up the exact size first, terminator included: U+20AC followed by "1" needs 3 + 1 + 1 = 5
  // octets.
  for (size_t i = 0; i < characters; ++i) size += utf8Size(text[i]);
  auto* utf8 = asn1NewArray<uint8_t>(ctxt, size);
  if (rtWCSToUTF8(ctxt, text, characters, utf8, size) < 0) return nullptr;
  return reinterpret_cast<const char*>(utf8);
}

bool utf8ToWide(const char* text, std::wstring& wide) {
  const int characters = rtUTF8Len(text);
  if (characters < 0) return false;
  // One more than the count leaves room for a terminator; the resize below cuts what was not
  // written.
  std::wstring converted(static_cast<size_t>(characters) + 1, L'\0');
  // rtUTF8ToWCS reads no context, so none is made for each text.
  const int written = rtUTF8ToWCS(nullptr, text != nullptr ? text : "", &converted[0], converted.size());
  if (written < 0) return false;
  converted.resize(static_cast<size_t>(written));
  wide.swap(converted);
  return true;
}

const char* DateToASN1GeneralizedTime(ASN1CTXT* ctxt, const CDateTime& date, bool wholeSeconds) {
  CDateTime value(date);
  if (wholeSeconds) {
    const FILETIME fileTime = date.getFileTime();
    unsigned long long ticks = static_cast<unsigned long long>(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime;
    const unsigned long long belowSecond = ticks % kTicksPerSecond;
    ticks -= belowSecond;
    // Rounds on whole milliseconds: 4999999 ticks give 499 and go down, 5000000 give 500 and go
    // up. Since the remainder is already gone, adding a second lands on a whole one.
    if (belowSecond / kTicksPerMillisecond >= 500) ticks += kTicksPerSecond;
    value = CDateTime(FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)});
  }
  const char* copy = nullptr;
  // Copied through ctxt, because value and its text do not outlive this call.
  ASN1IA5String_traits::set(ctxt, copy, value.getGeneralizedTime().c_str());
  return copy;
}

namespace {

// The instant of the fields a time object read, less its differential.
CDateTime instantOf(ASN1CTime& time) {
  const int fields[] = {time.getYear(),   time.getMonth(),  time.getDay(),     time.getHour(),
                        time.getMinute(), time.getSecond(), time.getFraction()};
  for (int field : fields) {
    // A negative field is treated as unreadable text, and must be caught before the casts to
    // unsigned below.
    if (field < 0) throwHResult(kHrAsn1Error);
  }
  int offset = 0;
  if (time.getUTCOffset(offset) != 0) throwHResult(kHrAsn1Error);
  auto field = [&fields](int i) { return static_cast<unsigned int>(fields[i]); };
  // The fraction is split in thousands: 123456 is passed as 123 and 456.
  const CDateTime zoned(field(0), field(1), field(2), field(3), field(4), field(5), field(6) / 1000, field(6) % 1000);
  const CDateTimeSpan shift(static_cast<unsigned int>(offset < 0 ? -offset : offset) * 60u, 0u);
  // Local time is UTC plus the offset, so the offset is taken away: 12:00 at +0300 is 09:00, and
  // 12:00 at -0300 is 15:00.
  return offset < 0 ? zoned + shift : zoned - shift;
}

}  // namespace

CDateTime generalizedTimeInstant(const char* text) {
  ASN1CGeneralizedTime time(text);
  return instantOf(time);
}

CDateTime utcTimeInstant(const char* text) {
  ASN1CUTCTime time(text);
  return instantOf(time);
}

}  // namespace ASN1
}  // namespace Norvane
