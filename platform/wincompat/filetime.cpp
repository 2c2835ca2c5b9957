// FILETIME (100-nanosecond ticks since 1601-01-01 UTC) and calendar fields.
#include <mavik/wincompat.h>

#include <cstdint>
#include <ctime>

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kTicksPerMillisecond = 10000ull;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDays1601To1970 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so January and February belong to the year before and the leap day
  // comes last, where it shifts no other month. 1970-01-01 is thus day 306 of year 1969.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, by way of the same March-based years. Day 0 becomes 719468: era 4,
// day 135080 of the era, year 369 of the era, day 306 of that year, and so 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that a plain division by 365 gives the year within
  // the 400-year era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool isLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; SystemTimeToFileTime tests it before it calls
// this.
unsigned daysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

extern "C" {

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (fileTime == nullptr || systemTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
  // Times with the top bit set are refused; what remains also fits the signed day arithmetic
  // below.
  if (ticks >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t seconds = ticks / kTicksPerSecond;
  const int64_t days = static_cast<int64_t>(seconds / kSecondsPerDay);
  const uint64_t secondOfDay = seconds % kSecondsPerDay;
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civilFromDays(days - kEpochDays1601To1970, year, month, day);
  systemTime->wYear = static_cast<WORD>(year);
  systemTime->wMonth = static_cast<WORD>(month);
  systemTime->wDay = static_cast<WORD>(day);
  systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  systemTime->wHour = static_cast<WORD>(secondOfDay / 3600);
  systemTime->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
  systemTime->wSecond = static_cast<WORD>(secondOfDay % 60);
  systemTime->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / kTicksPerMillisecond);
  return TRUE;
}

// Each field is checked against its range, the day against its month and year; wDayOfWeek is
// neither checked nor used. The limit of 30827 is the last full year whose ticks stay below 2^63,
// so FileTimeToSystemTime accepts every result.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  if (systemTime == nullptr || fileTime == nullptr || systemTime->wYear < 1601 || systemTime->wYear > 30827 ||
      systemTime->wMonth < 1 || systemTime->wMonth > 12 || systemTime->wDay < 1 ||
      systemTime->wDay > daysInMonth(systemTime->wYear, systemTime->wMonth) || systemTime->wHour > 23 ||
      systemTime->wMinute > 59 || systemTime->wSecond > 59 || systemTime->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t days = daysFromCivil(systemTime->wYear, systemTime->wMonth, systemTime->wDay) + kEpochDays1601To1970;
  // The year is at least 1601, so `days` is never negative and the cast keeps its value.
  // 1970-01-01 gives 134774 days, 11644473600 seconds and 116444736000000000 ticks.
  const uint64_t seconds = static_cast<uint64_t>(days) * kSecondsPerDay + systemTime->wHour * 3600u +
                           systemTime->wMinute * 60u + systemTime->wSecond;
  const uint64_t ticks = seconds * kTicksPerSecond + systemTime->wMilliseconds * kTicksPerMillisecond;
  fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
  fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return TRUE;
}

// A null pointer is ignored and leaves the last error as it was.
void GetSystemTimeAsFileTime(LPFILETIME fileTime) {
  if (fileTime == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Moves the clock's 1970 epoch back to 1601 before scaling; nanoseconds are cut down to whole
  // 100-nanosecond ticks.
  const uint64_t ticks = (static_cast<uint64_t>(now.tv_sec) + kEpochDays1601To1970 * kSecondsPerDay) * kTicksPerSecond +
                         static_cast<uint64_t>(now.tv_nsec) / 100;
  fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
  fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}
}
