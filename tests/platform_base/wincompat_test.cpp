// The Windows-compatible functions and the support library's conversions.
#include <mavik/wincompat.h>
#include <ortane/support.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

TEST(LastError, IsPerThread) {
  SetLastError(5);
  // Starts at 1 so that the 0 expected below can only come from the new thread's own initial
  // value. Its later 7 must not replace the 5 set here.
  DWORD seenByOther = 1;
  std::thread other([&] { seenByOther = GetLastError(); SetLastError(7); });
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), 5u);
}

// The callee allocates the text: it gets the address of the pointer cast to LPSTR, with size 0.
// This function frees it with std::free. On failure the pointer must still be null, so the early
// return leaks nothing.
std::string systemText(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(0x1300, nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (length == 0) {
    EXPECT_EQ(text, nullptr);
    return "";
  }
  std::string result(text, length);
  std::free(text);
  return result;
}

TEST(FormatMessage, KnownAndUnknownCodes) {
  const std::pair<DWORD, const char*> cases[] = {
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\n"},
      {0x80070002u, "The system cannot find the file specified.\n"},
      {MavikErrorFromErrno(ENOMEM), "Not enough memory resources are available to process this command.\n"},
      {0x8000FFFFu, "Catastrophic failure.\n"},
      {0x12345678u, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(systemText(code), text) << std::hex << code;
  // Cleared so that the code checked next can only come from the failed lookup.
  SetLastError(0);
  systemText(0x12345678u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(CodePages, Utf8RoundTripAndSizeQuery) {
  const char* text = "Проверка, ok";
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  ASSERT_EQ(needed, 13);  // twelve characters and the terminating zero
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), needed), needed);
  EXPECT_EQ(wide[0], L'\x041F');
  std::string back(32, '\0');
  const int written = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, back.data(), 32, nullptr, nullptr);
  // The buffer of 32 is longer than the text, so c_str() cuts at the terminating zero. Eight
  // Cyrillic letters of two bytes and four ASCII characters make 20 bytes, and 21 are written.
  EXPECT_EQ(std::string(back.c_str()), text);
  EXPECT_EQ(written, static_cast<int>(std::strlen(text)) + 1);

  wchar_t small[3];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, small, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, so even a size query fails.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\x28", -1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePages, ProcessCodePage) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  wchar_t wide[8] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "Яa", -1, wide, 8), 3);
  EXPECT_EQ(wide[0], L'\x042F');
  wchar_t buffer[4] = {1, 1, 1, 1};
  // Unlike the 3 above, this count leaves out the terminating zero.
  EXPECT_EQ(safe_mbsrtowcs(buffer, "Яb", 4), 2u);
  EXPECT_EQ(buffer[1], L'b');
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_CTYPE, "C");
}

TEST(FileTimes, CalendarConversions) {
  struct Case {
    SYSTEMTIME time;
    uint64_t ticks;
  };
  // Fields run year, month, weekday (Sunday is 0), day, then the time. Ticks are 100 ns since
  // 1601: 1970 is 11644473600 s later, times 10000000.
  const Case cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
      {{2026, 12, 1, 14, 8, 0, 0, 0}, 134417088000000000ull},
  };
  for (const Case& c : cases) {
    FILETIME fileTime{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &fileTime));
    EXPECT_EQ((uint64_t(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime, c.ticks) << c.time.wYear;
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &back));
    // Eight WORDs leave no padding, so memcmp compares exactly the fields, the computed weekday
    // included.
    EXPECT_EQ(std::memcmp(&back, &c.time, sizeof back), 0) << c.time.wYear;
  }
  // 2023 is not a leap year, so 29 February does not exist.
  SYSTEMTIME invalid{2023, 2, 0, 29, 0, 0, 0, 0};
  FILETIME ignored{};
  EXPECT_FALSE(SystemTimeToFileTime(&invalid, &ignored));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SupportConversion, SizeQueryThenConvert) {
  const char cp1251[] = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет"
  size_t units = 0;
  EXPECT_EQ(support_to_utf16le("CP1251", nullptr, &units, cp1251, 6), SUPPORT_SIZE_RETURNED);
  EXPECT_EQ(units, 6u);
  uint16_t utf16[7] = {};
  // The size argument goes in as capacity in units, and a null output turns the call into a size
  // query.
  size_t capacity = 7;
  ASSERT_EQ(support_to_utf16le("CP1251", utf16, &capacity, cp1251, 6), 0u);
  EXPECT_EQ(utf16[0], 0x041F);

  size_t bytes = 0;
  EXPECT_EQ(support_from_utf16le("UTF-8", nullptr, &bytes, utf16, 6), SUPPORT_SIZE_RETURNED);
  // Six Cyrillic letters take two UTF-8 bytes each.
  EXPECT_EQ(bytes, 12u);
  char utf8[13] = {};
  size_t small = 4;
  EXPECT_EQ(support_from_utf16le("UTF-8", utf8, &small, utf16, 6), SUPPORT_MORE_DATA);
  // Twelve bytes of text leave the zeroed thirteenth as the terminator EXPECT_STREQ needs.
  size_t enough = 13;
  ASSERT_EQ(support_from_utf16le("UTF-8", utf8, &enough, utf16, 6), 0u);
  EXPECT_STREQ(utf8, "Привет");
  EXPECT_EQ(support_to_utf16le("NO-SUCH-CODESET", nullptr, &units, cp1251, 6), SUPPORT_BAD_TEXT);
}

}  // namespace
