/*
 * Keeps points in time and lengths of time as unsigned 64-bit counts of 100-nanosecond ticks,
 * split into a high and a low 32-bit half. Date ticks count from 1601, as in the platform's
 * FILETIME, so calendar fields are obtained by handing the count to the platform. Text comes in
 * through one fixed-position parser that both text constructors share, and goes out through the
 * formatting methods. Operators join the halves with DateTimeAccess, calculate on the whole number
 * and build a new value. Since counts have no sign, subtractions that would fall below zero throw.
 */
#include "norvane/DateTime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>

#include "norvane/HResults.h"

namespace Norvane {

namespace {

// A tick is 100 nanoseconds, the unit of FILETIME, so ten of them make a microsecond. The text
// forms go no finer than that.
constexpr unsigned long long kTicksPerMicrosecond = 10;
constexpr unsigned long long kTicksPerMillisecond = 10000;
constexpr unsigned long long kTicksPerSecond = 10000000;
constexpr unsigned long long kUnixEpochTicks = 116444736000000000ull;  // 1970-01-01 00:00:00
constexpr unsigned long long kSecondsPerMinute = 60;
constexpr unsigned long long kSecondsPerHour = 3600;
constexpr unsigned long long kSecondsPerDay = 86400;
// Spans have no calendar, so a month is a flat 30 days and a year 365. The span constants, the
// span text constructor and the span formatter must share these lengths, or a formatted span would
// read back as a different one.
constexpr unsigned long long kSecondsPerMonth = 30 * kSecondsPerDay;
constexpr unsigned long long kSecondsPerYear = 365 * kSecondsPerDay;

}  // namespace

// The tick counts behind the two halves, for the operators and helpers here.
struct DateTimeAccess {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  static unsigned long long ticks(const CDateTime& date) {
    return static_cast<unsigned long long>(date.high_) << 32 | date.low_;
  }
  static unsigned long long ticks(const CDateTimeSpan& span) {
    return static_cast<unsigned long long>(span.high_) << 32 | span.low_;
  }
  // Takes the count as it is. The FILETIME constructor differs in that it rounds down to whole
  // microseconds.
  static CDateTime date(unsigned long long ticks) { return CDateTime(CDateTime::Ticks{ticks}); }
  static CDateTimeSpan span(unsigned long long ticks) { return CDateTimeSpan(CDateTimeSpan::Ticks{ticks}); }
};

// Internal steps of the date functions and text constructors.
CDateTime DateAddMonth(long long months, const CDateTime& date);
std::tm GeneralizedTimeToTm(const char* text, unsigned int& microseconds, bool rawFields);

namespace {

using Access = DateTimeAccess;

// Ticks of calendar fields through the platform. Fields that do not fit the
// platform's 16-bit fields are refused as the platform refuses bad fields.
unsigned long long calendarTicks(unsigned long long year, unsigned long long month, unsigned long long day,
                                 unsigned long long hour, unsigned long long minute, unsigned long long second,
                                 unsigned long long millisecond) {
  // Checked before the casts below, which keep only 16 bits: a year of 67560 would otherwise turn
  // into 2024 and be accepted.
  for (unsigned long long field : {year, month, day, hour, minute, second, millisecond}) {
    if (field > 0xFFFFu) throwHResult(kHrInvalidArg);
  }
  SYSTEMTIME fields{};
  fields.wYear = static_cast<WORD>(year);
  fields.wMonth = static_cast<WORD>(month);
  fields.wDay = static_cast<WORD>(day);
  fields.wHour = static_cast<WORD>(hour);
  fields.wMinute = static_cast<WORD>(minute);
  fields.wSecond = static_cast<WORD>(second);
  fields.wMilliseconds = static_cast<WORD>(millisecond);
  FILETIME fileTime{};
  // The platform checks the fields against the calendar here, so 30 February or hour 24 ends in an
  // exception. The day of the week stays 0 because this call ignores it.
  if (!SystemTimeToFileTime(&fields, &fileTime)) throwLastError();
  return static_cast<unsigned long long>(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime;
}

// Splits the count into FILETIME halves; the first cast keeps the low 32 bits. The platform
// rejects counts of 2^63 and above, so a date outside its range throws when its fields are read,
// not when it is built.
SYSTEMTIME calendarFields(unsigned long long ticks) {
  FILETIME fileTime{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME fields{};
  if (!FileTimeToSystemTime(&fileTime, &fields)) throwHResult(kHrFail);
  return fields;
}

// struct tm counts years from 1900 and months from 0, so January 2024 becomes 124 and 0. The day
// of the year and the daylight-saving flag stay 0, so format strings used with the result must not
// depend on them.
std::tm toTm(const SYSTEMTIME& fields) {
  std::tm time{};
  time.tm_year = fields.wYear - 1900;
  time.tm_mon = fields.wMonth - 1;
  time.tm_mday = fields.wDay;
  time.tm_hour = fields.wHour;
  time.tm_min = fields.wMinute;
  time.tm_sec = fields.wSecond;
  time.tm_wday = fields.wDayOfWeek;
  return time;
}

// "." and the microseconds as six digits without trailing zeros; nothing for 0.
void appendFraction(std::string& text, unsigned long long microseconds) {
  // Without this return, zero would become six zeros, all of them erased below, and leave a lone
  // "." in the text.
  if (microseconds == 0) return;
  char digits[24];
  std::snprintf(digits, sizeof digits, "%06llu", microseconds);
  std::string fraction(digits);
  // Only trailing zeros go; leading ones carry the place value. 250000 gives "25", while 1500 is
  // padded to "001500" and gives "0015".
  fraction.erase(fraction.find_last_not_of('0') + 1);
  text += '.';
  text += fraction;
}

// The display text's fraction: milliseconds, then microseconds when present.
template <typename Char>
std::basic_string<Char> displayFraction(unsigned int millisecond, unsigned int microsecond) {
  // Keeps trailing zeros, unlike appendFraction: 250 ms gives ".250", and 5 ms with 20
  // microseconds gives ".005020". The characters are plain digits and a point, so one cast per
  // character is enough to widen them.
  std::basic_string<Char> fraction;
  if (millisecond == 0 && microsecond == 0) return fraction;
  char digits[32];
  if (microsecond != 0) {
    std::snprintf(digits, sizeof digits, ".%03u%03u", millisecond, microsecond);
  } else {
    std::snprintf(digits, sizeof digits, ".%03u", millisecond);
  }
  for (const char* p = digits; *p != '\0'; ++p) fraction.push_back(static_cast<Char>(*p));
  return fraction;
}

// Seconds to add to local time to reach UTC, by the daylight-saving state in
// force now.
long localOffsetSeconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Fills the global timezone read below; localtime_r is not required to set it. That global
  // counts seconds west of UTC, so a zone one hour east has -3600, and -7200 while daylight saving
  // is in force.
  tzset();
  return local.tm_isdst > 0 ? timezone - 3600 : timezone;
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly; DateAddMonth brings it into that
// range first.
unsigned int daysInMonth(long long year, long long month) {
  static constexpr unsigned int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Unsigned subtraction would wrap, so 3 minus 5 would become a number near 2^64. Throwing here is
// what keeps dates from going below tick 0 and spans from going negative.
unsigned long long difference(unsigned long long from, unsigned long long subtracted) {
  if (subtracted > from) throwHResult(kHrFail);
  return from - subtracted;
}

unsigned int nonZero(unsigned int divisor) {
  if (divisor == 0) throwHResult(kHrInvalidArg);
  return divisor;
}

}  // namespace

// Reads year, month, day, hour, minute and second from fixed positions 0 to 13, skips the
// separator at 14 and takes the fraction from 15 on. "20240131120000.25Z" gives 2024, 1, 31, 12,
// 0, 0 and 250000 microseconds. No calendar check happens here: a month of 13 passes, and the date
// constructor leaves its refusal to the platform.
std::tm GeneralizedTimeToTm(const char* text, unsigned int& microseconds, bool rawFields) {
  if (text == nullptr) throwHResult(kHrInvalidArg);
  const std::string value(text);
  // A field that the text does not reach is 0; one it reaches is digits only.
  auto readIntField = [](const std::string& field, size_t first, size_t last) {
    // A field cut short counts as not reached: "202401310" has one hour digit, so the hour is 0.
    if (first >= field.size() || last >= field.size()) return 0;
    int number = 0;
    for (size_t i = first; i <= last; ++i) {
      if (field[i] < '0' || field[i] > '9') throwHResult(kHrInvalidTime);
      number = number * 10 + (field[i] - '0');
    }
    return number;
  };
  std::tm fields{};
  fields.tm_year = readIntField(value, 0, 3);
  fields.tm_mon = readIntField(value, 4, 5);
  fields.tm_mday = readIntField(value, 6, 7);
  fields.tm_hour = readIntField(value, 8, 9);
  fields.tm_min = readIntField(value, 10, 11);
  fields.tm_sec = readIntField(value, 12, 13);
  microseconds = 0;
  // Fourteen digits and a closing "Z" make 15 characters, so only longer text has a fraction. This
  // also guarantees that the substring is not empty when back() is called.
  if (value.size() > 15) {
    std::string fraction = value.substr(15);
    if (fraction.back() == 'Z') fraction.pop_back();
    // Right padding turns the digits into microseconds: "25" becomes "250000". Digits beyond the
    // sixth are cut off, not rounded.
    if (fraction.size() < 6) fraction.append(6 - fraction.size(), '0');
    microseconds = static_cast<unsigned int>(readIntField(fraction, 0, 5));
  }
  // Raw fields keep the numbers as written, which both text constructors need: one copies them
  // into SYSTEMTIME, the other multiplies them as amounts. Otherwise they follow the struct tm
  // convention.
  if (!rawFields) {
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
  }
  return fields;
}

// Moves by calendar months and keeps the time of day. Division and remainder both take the sign of
// the count, so one correction by 12 is enough. For January 2024 and -14 months, the month is 1 -
// 2 = -1 and the year 2024 - 1 = 2023; the correction gives month 11 of 2022.
CDateTime DateAddMonth(long long months, const CDateTime& date) {
  long long month = static_cast<long long>(date.month()) + months % 12;
  long long year = static_cast<long long>(date.year()) + months / 12;
  if (month < 1) {
    month += 12;
    --year;
  } else if (month > 12) {
    month -= 12;
    ++year;
  }
  if (year < 0) throwHResult(kHrInvalidArg);
  // A day the target month lacks becomes its last day: 31 January 2024 plus one month is 29
  // February. Going back one month then gives 29 January, so the step cannot always be undone.
  const unsigned int day = std::min(date.day(), daysInMonth(year, month));
  const unsigned long long ticks =
      calendarTicks(static_cast<unsigned long long>(year), static_cast<unsigned long long>(month), day, date.hour(),
                    date.minute(), date.second(), date.millisecond());
  // SYSTEMTIME stops at milliseconds, so the microseconds are added separately. Ticks below a
  // microsecond are dropped.
  return Access::date(ticks + date.microsecond() * kTicksPerMicrosecond);
}

// ---------------------------------------------------------------------------
// CDateTime
// ---------------------------------------------------------------------------

CDateTime::CDateTime(long seconds, unsigned int microseconds)
    : CDateTime(static_cast<long long>(seconds), microseconds) {}

// Negative seconds work because unsigned arithmetic wraps: -1 wraps when multiplied, and adding
// the 1970 offset brings it back to one second before the epoch. Microseconds of a million or more
// carry into the seconds.
CDateTime::CDateTime(long long seconds, unsigned int microseconds)
    : CDateTime(Ticks{static_cast<unsigned long long>(seconds) * kTicksPerSecond + kUnixEpochTicks +
                      static_cast<unsigned long long>(microseconds) * kTicksPerMicrosecond}) {}

// Dividing and multiplying again drops the last decimal digit of the count, so 1234567 ticks
// become 1234560. Now, the SYSTEMTIME constructor and both zone conversions pass through here and
// so give whole microseconds.
CDateTime::CDateTime(_FILETIME fileTime)
    : CDateTime(Ticks{(static_cast<unsigned long long>(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime) /
                      kTicksPerMicrosecond * kTicksPerMicrosecond}) {}

CDateTime::CDateTime(_SYSTEMTIME systemTime) : CDateTime(Ticks{0}) {
  FILETIME fileTime{};
  if (!SystemTimeToFileTime(&systemTime, &fileTime)) throwLastError();
  *this = CDateTime(fileTime);
}

// The platform checks the fields down to the millisecond. Microseconds are simply added, so 1500
// carries one millisecond.
CDateTime::CDateTime(unsigned int year, unsigned int month, unsigned int day, unsigned int hour, unsigned int minute,
                     unsigned int second, unsigned int millisecond, unsigned int microsecond)
    : CDateTime(Ticks{calendarTicks(year, month, day, hour, minute, second, millisecond) +
                      static_cast<unsigned long long>(microsecond) * kTicksPerMicrosecond}) {}

// The text must reach at least the day, because the platform refuses month 0 and day 0; a missing
// time of day means midnight. Thus "20240131" is the start of that day, and "2024" throws.
CDateTime::CDateTime(const char* generalizedTime) : CDateTime(Ticks{0}) {
  unsigned int microseconds = 0;
  const std::tm fields = GeneralizedTimeToTm(generalizedTime, microseconds, true);
  SYSTEMTIME systemTime{};
  // The parser reads at most four digits per field, so the values are at most 9999 and the 16-bit
  // casts lose nothing.
  systemTime.wYear = static_cast<WORD>(fields.tm_year);
  systemTime.wMonth = static_cast<WORD>(fields.tm_mon);
  systemTime.wDay = static_cast<WORD>(fields.tm_mday);
  systemTime.wHour = static_cast<WORD>(fields.tm_hour);
  systemTime.wMinute = static_cast<WORD>(fields.tm_min);
  systemTime.wSecond = static_cast<WORD>(fields.tm_sec);
  FILETIME fileTime{};
  if (!SystemTimeToFileTime(&systemTime, &fileTime)) throwHResult(kHrFail);
  *this = Access::date((static_cast<unsigned long long>(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime) +
                       static_cast<unsigned long long>(microseconds) * kTicksPerMicrosecond);
}

CDateTime::CDateTime(const CDateTime& other) = default;

CDateTime& CDateTime::operator=(const CDateTime& other) = default;

CDateTime CDateTime::Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return CDateTime(now);
}

_FILETIME CDateTime::getFileTime() const { return FILETIME{low_, high_}; }

_SYSTEMTIME CDateTime::getSystemTime() const { return calendarFields(Access::ticks(*this)); }

// The cast to signed comes before the division so that dates before 1970 give negative seconds.
// Division truncates toward zero: half a second before the epoch gives 0, not -1.
long long CDateTime::getTime() const {
  return static_cast<long long>(Access::ticks(*this) - kUnixEpochTicks) / static_cast<long long>(kTicksPerSecond);
}

// Each of these field accessors converts the whole count again and throws if the platform rejects
// it. To read several fields, call getSystemTime once.
unsigned int CDateTime::year() const { return getSystemTime().wYear; }
unsigned int CDateTime::month() const { return getSystemTime().wMonth; }
unsigned int CDateTime::day() const { return getSystemTime().wDay; }
unsigned int CDateTime::hour() const { return getSystemTime().wHour; }
unsigned int CDateTime::minute() const { return getSystemTime().wMinute; }
unsigned int CDateTime::second() const { return getSystemTime().wSecond; }

// Needs no platform call, because the epoch lies on a whole second. With 1234567 ticks past the
// second this gives 123, microsecond() gives 456, and the last 7 ticks appear in neither.
unsigned int CDateTime::millisecond() const {
  return static_cast<unsigned int>(Access::ticks(*this) % kTicksPerSecond / kTicksPerMillisecond);
}

unsigned int CDateTime::microsecond() const {
  return static_cast<unsigned int>(Access::ticks(*this) % kTicksPerSecond / kTicksPerMicrosecond % 1000);
}

// The offset is what must be added to reach UTC, so it is subtracted here and added in localToUtc.
// East of Greenwich it is negative; the cast wraps it, and subtracting the wrapped value adds the
// hours.
CDateTime CDateTime::utcToLocal() const {
  const auto shift = static_cast<unsigned long long>(static_cast<long long>(localOffsetSeconds()) * 10000000LL);
  return CDateTime(Access::date(Access::ticks(*this) - shift).getFileTime());
}

CDateTime CDateTime::localToUtc() const {
  const auto shift = static_cast<unsigned long long>(static_cast<long long>(localOffsetSeconds()) * 10000000LL);
  return CDateTime(Access::date(Access::ticks(*this) + shift).getFileTime());
}

void CDateTime::swap(CDateTime& other) {
  std::swap(high_, other.high_);
  std::swap(low_, other.low_);
}

CStringProxy CDateTime::getGeneralizedTime() const {
  const unsigned long long ticks = Access::ticks(*this);
  const SYSTEMTIME fields = calendarFields(ticks);
  char digits[32];
  // Reducing the year to four digits keeps the later fields at the positions the parser expects.
  std::snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u", fields.wYear % 10000u, fields.wMonth, fields.wDay,
                fields.wHour, fields.wMinute, fields.wSecond);
  std::string text(digits);
  appendFraction(text, ticks % kTicksPerSecond / kTicksPerMicrosecond);
  text += 'Z';
  return CStringProxy(text.c_str());
}

// Returns a display form, not the digits of getGeneralizedTime: day.month.year, then the time as
// the current C locale writes it (%X). The fraction is left out, and the text constructors cannot
// read the result.
CStringProxy CDateTime::getGeneralizedTimeTrimMicroseconds() const {
  const std::tm time = toTm(calendarFields(Access::ticks(*this)));
  char text[256];
  // A return of 0 means the text did not fit, and the buffer contents are then unspecified.
  if (std::strftime(text, sizeof text, "%d.%m.%Y %X", &time) == 0) throwHResult(kHrFail);
  return CStringProxy(text);
}

CStringProxy CDateTime::tostring() const {
  const std::tm time = toTm(calendarFields(Access::ticks(*this)));
  char text[256];
  if (std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &time) == 0) throwHResult(kHrFail);
  return CStringProxy((text + displayFraction<char>(millisecond(), microsecond())).c_str());
}

CWStringProxy CDateTime::towstring() const {
  const std::tm time = toTm(calendarFields(Access::ticks(*this)));
  wchar_t text[256];
  // wcsftime takes its limit in characters, not bytes, hence the division.
  if (std::wcsftime(text, sizeof text / sizeof text[0], L"%d.%m.%Y %H:%M:%S", &time) == 0) throwHResult(kHrFail);
  return CWStringProxy((text + displayFraction<wchar_t>(millisecond(), microsecond())).c_str());
}

// ---------------------------------------------------------------------------
// CDateTimeSpan
// ---------------------------------------------------------------------------

const CDateTimeSpan CDateTimeSpan::oneYear{Ticks{kSecondsPerYear * kTicksPerSecond}};
// Always 30 days: added to 31 January 2024 it gives 1 March, where DateAddMonth gives 29 February.
const CDateTimeSpan CDateTimeSpan::oneMonth{Ticks{kSecondsPerMonth * kTicksPerSecond}};
const CDateTimeSpan CDateTimeSpan::oneDay{Ticks{kSecondsPerDay * kTicksPerSecond}};
const CDateTimeSpan CDateTimeSpan::oneHour{Ticks{kSecondsPerHour * kTicksPerSecond}};
const CDateTimeSpan CDateTimeSpan::oneMinute{Ticks{kSecondsPerMinute * kTicksPerSecond}};
const CDateTimeSpan CDateTimeSpan::oneSecond{Ticks{kTicksPerSecond}};
const CDateTimeSpan CDateTimeSpan::oneMillisecond{Ticks{kTicksPerMillisecond}};

CDateTimeSpan::CDateTimeSpan() : CDateTimeSpan(Ticks{0}) {}

CDateTimeSpan::CDateTimeSpan(unsigned int seconds, unsigned int microseconds)
    : CDateTimeSpan(Ticks{seconds * kTicksPerSecond + microseconds * kTicksPerMicrosecond}) {}

// Reads the date layout as amounts, not as a calendar date, so zero months and days are valid:
// "00010102000000Z" is 365 + 30 + 2 = 397 days. Fields may exceed their usual limits; 99 hours
// count as 99 hours.
CDateTimeSpan::CDateTimeSpan(const char* text) : CDateTimeSpan(Ticks{0}) {
  unsigned int microseconds = 0;
  const std::tm fields = GeneralizedTimeToTm(text, microseconds, true);
  auto field = [](int value) { return static_cast<unsigned long long>(value); };
  const unsigned long long days = field(fields.tm_year) * 365 + field(fields.tm_mon) * 30 + field(fields.tm_mday);
  const unsigned long long seconds = days * kSecondsPerDay + field(fields.tm_hour) * kSecondsPerHour +
                                     field(fields.tm_min) * kSecondsPerMinute + field(fields.tm_sec);
  *this = Access::span(seconds * kTicksPerSecond + microseconds * kTicksPerMicrosecond);
}

CDateTimeSpan::CDateTimeSpan(const CDateTimeSpan& other) = default;

CDateTimeSpan& CDateTimeSpan::operator=(const CDateTimeSpan& other) = default;

void CDateTimeSpan::swap(CDateTimeSpan& other) {
  std::swap(high_, other.high_);
  std::swap(low_, other.low_);
}

unsigned int CDateTimeSpan::getHighPart() const { return high_; }

unsigned int CDateTimeSpan::getLowPart() const { return low_; }

// Undoes the text constructor by taking out years, then 30-day months, then days: 397 days leave
// 32 after the year, giving "00010102000000Z". Because twelve such months are only 360 days, 364
// days come out as 12 months and 4 days.
CStringProxy CDateTimeSpan::getGeneralizedTime() const {
  const unsigned long long ticks = Access::ticks(*this);
  const unsigned long long seconds = ticks / kTicksPerSecond;
  const unsigned long long inYear = seconds % kSecondsPerYear;
  const unsigned long long inDay = inYear % kSecondsPerMonth % kSecondsPerDay;
  char digits[64];
  std::snprintf(digits, sizeof digits, "%04llu%02llu%02llu%02llu%02llu%02llu", seconds / kSecondsPerYear,
                inYear / kSecondsPerMonth, inYear % kSecondsPerMonth / kSecondsPerDay, inDay / kSecondsPerHour,
                inDay % kSecondsPerHour / kSecondsPerMinute, inDay % kSecondsPerMinute);
  std::string text(digits);
  appendFraction(text, ticks % kTicksPerSecond / kTicksPerMicrosecond);
  text += 'Z';
  return CStringProxy(text.c_str());
}

CStringProxy CDateTimeSpan::tostring() const { return getGeneralizedTime(); }

CWStringProxy CDateTimeSpan::towstring() const {
  const CStringProxy text = getGeneralizedTime();
  wchar_t wide[64] = {};
  // The length -1 makes the call convert the terminator as well. If the conversion fails, the
  // result is an empty string, not an exception.
  if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, static_cast<int>(sizeof wide / sizeof wide[0])) == 0) {
    return CWStringProxy(L"");
  }
  return CWStringProxy(wide);
}

const CDateTimeSpan& CDateTimeSpan::OneYear() { return oneYear; }
const CDateTimeSpan& CDateTimeSpan::OneMonth() { return oneMonth; }
const CDateTimeSpan& CDateTimeSpan::OneDay() { return oneDay; }
const CDateTimeSpan& CDateTimeSpan::OneHour() { return oneHour; }
const CDateTimeSpan& CDateTimeSpan::OneMinute() { return oneMinute; }
const CDateTimeSpan& CDateTimeSpan::OneSecond() { return oneSecond; }
const CDateTimeSpan& CDateTimeSpan::OneMillisecond() { return oneMillisecond; }

// ---------------------------------------------------------------------------
// Operators
// ---------------------------------------------------------------------------

bool operator==(const CDateTime& a, const CDateTime& b) { return Access::ticks(a) == Access::ticks(b); }
bool operator!=(const CDateTime& a, const CDateTime& b) { return Access::ticks(a) != Access::ticks(b); }
bool operator<(const CDateTime& a, const CDateTime& b) { return Access::ticks(a) < Access::ticks(b); }
bool operator<=(const CDateTime& a, const CDateTime& b) { return Access::ticks(a) <= Access::ticks(b); }
bool operator>(const CDateTime& a, const CDateTime& b) { return Access::ticks(a) > Access::ticks(b); }
bool operator>=(const CDateTime& a, const CDateTime& b) { return Access::ticks(a) >= Access::ticks(b); }
bool operator==(const CDateTimeSpan& a, const CDateTimeSpan& b) { return Access::ticks(a) == Access::ticks(b); }
bool operator!=(const CDateTimeSpan& a, const CDateTimeSpan& b) { return Access::ticks(a) != Access::ticks(b); }
bool operator<(const CDateTimeSpan& a, const CDateTimeSpan& b) { return Access::ticks(a) < Access::ticks(b); }
bool operator<=(const CDateTimeSpan& a, const CDateTimeSpan& b) { return Access::ticks(a) <= Access::ticks(b); }
bool operator>(const CDateTimeSpan& a, const CDateTimeSpan& b) { return Access::ticks(a) > Access::ticks(b); }
bool operator>=(const CDateTimeSpan& a, const CDateTimeSpan& b) { return Access::ticks(a) >= Access::ticks(b); }

CDateTime& operator+=(CDateTime& date, const CDateTimeSpan& span) { return date = date + span; }

CDateTime operator+(const CDateTime& date, const CDateTimeSpan& span) {
  return Access::date(Access::ticks(date) + Access::ticks(span));
}

// The new value is complete before it is assigned, so when the subtraction throws, the left
// operand keeps its old value. The other compound operators work the same way.
CDateTime& operator-=(CDateTime& date, const CDateTimeSpan& span) { return date = date - span; }

CDateTime operator-(const CDateTime& date, const CDateTimeSpan& span) {
  return Access::date(difference(Access::ticks(date), Access::ticks(span)));
}

// The order of the operands matters: an earlier date on the left throws, and equal dates give a
// zero span.
CDateTimeSpan operator-(const CDateTime& later, const CDateTime& earlier) {
  return Access::span(difference(Access::ticks(later), Access::ticks(earlier)));
}

CDateTimeSpan& operator+=(CDateTimeSpan& a, const CDateTimeSpan& b) { return a = a + b; }

CDateTimeSpan operator+(const CDateTimeSpan& a, const CDateTimeSpan& b) {
  return Access::span(Access::ticks(a) + Access::ticks(b));
}

CDateTimeSpan& operator-=(CDateTimeSpan& a, const CDateTimeSpan& b) { return a = a - b; }

CDateTimeSpan operator-(const CDateTimeSpan& a, const CDateTimeSpan& b) {
  return Access::span(difference(Access::ticks(a), Access::ticks(b)));
}

CDateTimeSpan& operator*=(CDateTimeSpan& span, unsigned int factor) { return span = span * factor; }

CDateTimeSpan operator*(const CDateTimeSpan& span, unsigned int factor) {
  return Access::span(Access::ticks(span) * factor);
}

CDateTimeSpan& operator/=(CDateTimeSpan& span, unsigned int divisor) { return span = span / divisor; }

// Works in whole ticks: one second divided by 3 is 3333333 ticks, and operator% with 3 returns the
// one tick left over.
CDateTimeSpan operator/(const CDateTimeSpan& span, unsigned int divisor) {
  return Access::span(Access::ticks(span) / nonZero(divisor));
}

CDateTimeSpan& operator%=(CDateTimeSpan& span, unsigned int divisor) { return span = span % divisor; }

CDateTimeSpan operator%(const CDateTimeSpan& span, unsigned int divisor) {
  return Access::span(Access::ticks(span) % nonZero(divisor));
}

// Counts how many whole times b fits into a: 90 minutes by one hour is 1, and the matching
// operator% gives the remaining 30 minutes.
unsigned long operator/(const CDateTimeSpan& a, const CDateTimeSpan& b) {
  if (Access::ticks(b) == 0) throwHResult(kHrInvalidArg);
  return Access::ticks(a) / Access::ticks(b);
}

CDateTimeSpan operator%(const CDateTimeSpan& a, const CDateTimeSpan& b) {
  if (Access::ticks(b) == 0) throwHResult(kHrInvalidArg);
  return Access::span(Access::ticks(a) % Access::ticks(b));
}

// ---------------------------------------------------------------------------
// Date functions
// ---------------------------------------------------------------------------

CDateTime DateAddA(const char* interval, int count, const CDateTime& date) {
  if (interval == nullptr) throwHResult(kHrInvalidArg);
  CDateTimeSpan unit;
  // Only the first character counts, and lower case is required. An empty interval means days; "n"
  // is minutes, since "m" stands for months.
  switch (interval[0]) {
    case '\0':
    case 'd':
      unit = CDateTimeSpan::oneDay;
      break;
    case 'h':
      unit = CDateTimeSpan::oneHour;
      break;
    case 'n':
      unit = CDateTimeSpan::oneMinute;
      break;
    case 's':
      unit = CDateTimeSpan::oneSecond;
      break;
    case 'w':
      unit = CDateTimeSpan::oneDay * 7;
      break;
    case 'm':
      return DateAddMonth(count, date);
    case 'y':
      // Years are added as months, so 29 February 2024 plus one year is 28 February 2025. The long
      // long factor keeps large counts from overflowing int.
      return DateAddMonth(12LL * count, date);
    default:
      throwHResult(kHrInvalidArg);
  }
  // Widened before negating, because the smallest int has no positive counterpart in int.
  const unsigned long long magnitude = count < 0 ? static_cast<unsigned long long>(-static_cast<long long>(count))
                                                 : static_cast<unsigned long long>(count);
  const CDateTimeSpan span = Access::span(Access::ticks(unit) * magnitude);
  // A count of 0 takes the subtraction with a zero span and leaves the date unchanged.
  return count > 0 ? date + span : date - span;
}

CDateTime DateAddW(const wchar_t* interval, int count, const CDateTime& date) {
  if (interval == nullptr) throwHResult(kHrInvalidArg);
  static constexpr wchar_t kIntervals[] = L"dhmnswy";
  // Checked before narrowing: U+0164 has the low byte of "d" and would otherwise pass as days.
  if (interval[0] != L'\0' && std::wcschr(kIntervals, interval[0]) == nullptr) throwHResult(kHrInvalidArg);
  const char narrow[2] = {static_cast<char>(interval[0]), '\0'};
  return DateAddA(narrow, count, date);
}

}  // namespace Norvane
