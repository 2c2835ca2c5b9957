// Code-page conversion between narrow text and 32-bit wide text. Code page 0
// is the code set of the process's current LC_CTYPE locale; 65001 is UTF-8.
#include <mavik/wincompat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

namespace {

// Sorts a first byte by its high bits: `extra` gets the number of continuation bytes to follow,
// `value` the payload bits of this byte. C0 and C1 are refused because they could only begin
// overlong forms of ASCII, and bytes above F4 because they would lead past 0x10FFFF. A refused
// byte may still have set both outputs, so they count only on true.
bool isUtf8Lead(unsigned char c, int& extra, char32_t& value) {
  if (c < 0x80) { extra = 0; value = c; return true; }
  if ((c & 0xE0) == 0xC0) { extra = 1; value = c & 0x1F; return c >= 0xC2; }
  if ((c & 0xF0) == 0xE0) { extra = 2; value = c & 0x0F; return true; }
  if ((c & 0xF8) == 0xF0) { extra = 3; value = c & 0x07; return c <= 0xF4; }
  return false;
}

// Strict decoding: the first malformed sequence fails the whole text, and `out` may then hold the
// characters before it. E2 82 AC starts with value 2, becomes 0x82 after the second byte and
// 0x20AC after the third.
bool decodeUtf8(const char* text, size_t length, std::wstring& out) {
  // Smallest value that needs 0, 1, 2 or 3 continuation bytes, indexed by `extra`. It catches
  // overlong forms the lead byte alone does not show: E0 80 AF decodes to 0x2F, below 0x800.
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < length;) {
    int extra = 0;
    char32_t value = 0;
    if (!isUtf8Lead(static_cast<unsigned char>(text[i]), extra, value)) return false;
    // The remaining length counts the lead byte too, so it must exceed `extra`; this keeps the
    // loop below inside the text when it ends in mid-sequence.
    if (length - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      value = (value << 6) | (c & 0x3F);
    }
    if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    out.push_back(static_cast<wchar_t>(value));
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// Mirrors decodeUtf8: surrogates and values above 0x10FFFF fail, so whatever this writes can be
// read back. 0x20AC falls in the three-byte range and becomes E2 82 AC.
bool encodeUtf8(const wchar_t* text, size_t length, std::string& out) {
  for (size_t i = 0; i < length; ++i) {
    const char32_t c = static_cast<char32_t>(text[i]);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// The unsigned cast matters where Char is signed: byte 0xE9 would be negative there and pass as
// below 0x80.
template <typename Char>
bool isAscii(const Char* text, size_t length) {
  return std::all_of(text, text + length,
                     [](Char c) { return static_cast<std::make_unsigned_t<Char>>(c) < 0x80; });
}

// Every code set a locale can name holds ASCII as itself, one byte each:
// plain ASCII text needs no conversion state.
bool decodeLocale(const char* text, size_t length, std::wstring& out) {
  if (isAscii(text, length)) {
    out.assign(text, text + length);
    return true;
  }
  // One state serves the whole text, since in a stateful code set the meaning of a byte can depend
  // on those before it.
  std::mbstate_t state{};
  for (size_t i = 0; i < length;) {
    wchar_t wc = 0;
    const size_t used = std::mbrtowc(&wc, text + i, length - i, &state);
    // -1 is an invalid sequence, -2 one cut off by the end of the text; no more input follows, so
    // both fail.
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return false;
    out.push_back(wc);
    i += used == 0 ? 1 : used;  // an embedded zero byte is one character
  }
  return true;
}

// A character the locale's code set cannot hold fails the whole text; nothing is put in its place.
bool encodeLocale(const wchar_t* text, size_t length, std::string& out) {
  if (isAscii(text, length)) {
    out.assign(length, '\0');
    std::transform(text, text + length, out.begin(), [](wchar_t c) { return static_cast<char>(c); });
    return true;
  }
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (size_t i = 0; i < length; ++i) {
    const size_t used = std::wcrtomb(bytes, text[i], &state);
    if (used == static_cast<size_t>(-1)) return false;
    out.append(bytes, used);
  }
  return true;
}

// Copies a converted text out under the size-query rules shared by both
// directions: a capacity of 0 asks for the size.
template <typename Char, typename String>
int deliver(const String& converted, Char* out, int capacity) {
  const size_t needed = converted.size();
  if (needed > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Answered before `out` is looked at, so a size query may pass a null buffer.
  if (capacity == 0) return static_cast<int>(needed);
  // A short buffer is left untouched rather than filled with part of the text.
  if (out == nullptr || static_cast<size_t>(capacity) < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, converted.data(), needed * sizeof(Char));
  return static_cast<int>(needed);
}

// A restartable conversion of a whole string from the initial shift state,
// failures reported through the last error.
template <typename To, typename From, typename Convert>
size_t convertFromInitialState(To* dest, const From* src, size_t count, Convert convert) {
  if (src == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<size_t>(-1);
  }
  std::mbstate_t state{};
  const From* cursor = src;
  const size_t converted = convert(dest, &cursor, count, &state);
  // Only an unconvertible character sets the last error. Running out of room is no failure: the
  // result is then `count`, and `dest` has no terminator. With a null `dest` the standard
  // functions return the length needed, without the terminator.
  if (converted == static_cast<size_t>(-1)) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  return converted;
}

}  // namespace

extern "C" {

// A count of -1 takes the text up to and including its terminator, so the result is terminated and
// the terminator counted: "abc" gives 4. An explicit count converts just those bytes and adds no
// terminator: 3 gives 3. Zero is returned only on failure, as empty input is itself refused.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount,
                        LPWSTR wide, int wideCount) {
  if (multiByte == nullptr || multiByteCount < -1 || multiByteCount == 0 || wideCount < 0 || flags != 0 ||
      (codePage != CP_ACP && codePage != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = multiByteCount == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteCount);
  std::wstring converted;
  const bool ok = codePage == CP_UTF8 ? decodeUtf8(multiByte, length, converted)
                                      : decodeLocale(multiByte, length, converted);
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return deliver(converted, wide, wideCount);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  (void)defaultChar;
  // Set before the checks, so it is defined on failures too. It stays FALSE because a character
  // without a counterpart ends in ERROR_NO_UNICODE_TRANSLATION, not in a default character.
  if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;
  if (wide == nullptr || wideCount < -1 || wideCount == 0 || multiByteCount < 0 || flags != 0 ||
      (codePage != CP_ACP && codePage != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = wideCount == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(wideCount);
  std::string converted;
  const bool ok = codePage == CP_UTF8 ? encodeUtf8(wide, length, converted) : encodeLocale(wide, length, converted);
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return deliver(converted, multiByte, multiByteCount);
}

size_t safe_mbsrtowcs(wchar_t* dest, const char* src, size_t count) {
  return convertFromInitialState(dest, src, count, [](wchar_t* to, const char** from, size_t n, std::mbstate_t* state) {
    return std::mbsrtowcs(to, from, n, state);
  });
}

size_t safe_wcsrtombs(char* dest, const wchar_t* src, size_t count) {
  return convertFromInitialState(dest, src, count, [](char* to, const wchar_t** from, size_t n, std::mbstate_t* state) {
    return std::wcsrtombs(to, from, n, state);
  });
}
}
