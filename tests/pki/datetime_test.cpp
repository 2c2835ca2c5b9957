// Instants, durations and the date functions.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <string>

#include "PkiTestSupport.h"
#include "norvane/DateTime.h"

using Norvane::CDateTime;
using Norvane::CDateTimeSpan;
using Norvane::DateAddA;
using Norvane::DateAddW;
using pkitest::kFail;
using pkitest::kInvalidArg;
using pkitest::thrownBy;

namespace {

// Joins the two halves into a count of 100 ns ticks since 1601. The high half is widened before
// the shift; shifting it by 32 as a 32-bit value would be undefined.
unsigned long long ticksOf(const CDateTime& date) {
  const FILETIME fileTime = date.getFileTime();
  return static_cast<unsigned long long>(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime;
}

unsigned long long ticksOf(const CDateTimeSpan& span) {
  return static_cast<unsigned long long>(span.getHighPart()) << 32 | span.getLowPart();
}

std::string generalized(const CDateTime& date) { return date.getGeneralizedTime().c_str(); }

// The defaults let a test name just the fields it is about. Fields out of range throw from the
// constructor, which the refusal tests below rely on.
CDateTime at(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0, unsigned second = 0,
             unsigned millisecond = 0, unsigned microsecond = 0) {
  return CDateTime(year, month, day, hour, minute, second, millisecond, microsecond);
}

TEST(DateTime, Constructors) {
  const CDateTime epoch(0L, 0u);
  // The 134774 days from 1601 to 1970, in 100 ns ticks.
  EXPECT_EQ(ticksOf(epoch), 116444736000000000ull);
  EXPECT_EQ(generalized(epoch), "19700101000000Z");
  EXPECT_EQ(epoch.getTime(), 0);
  EXPECT_EQ(CDateTime(0LL, 0u), epoch);
  // getTime returns whole seconds, so the 5 us are left out; dates before 1970 come out negative.
  EXPECT_EQ(CDateTime(86400L, 5u).getTime(), 86400);
  EXPECT_EQ(CDateTime(-86400L, 0u).getTime(), -86400);

  // FILETIMEs are cut to whole microseconds.
  const unsigned long long fifteen = 116444736000000015ull;
  // 15 ticks past 1970 are 1.5 us, and the half microsecond is dropped, leaving 10. The casts
  // split the count into its low and high 32 bits.
  EXPECT_EQ(ticksOf(CDateTime(FILETIME{static_cast<DWORD>(fifteen), static_cast<DWORD>(fifteen >> 32)})),
            116444736000000010ull);

  // SYSTEMTIME puts the day of the week before the day, so 4 and 29 stand for Thursday the 29th.
  SYSTEMTIME fields{2024, 2, 4, 29, 23, 59, 59, 999};  // the day of the week is not read
  EXPECT_EQ(generalized(CDateTime(fields)), "20240229235959.999Z");

  // The fraction is held as two fields, milliseconds and the microseconds below them: .999999 is
  // 999 and 999.
  const CDateTime leap = at(2024, 2, 29, 23, 59, 59, 999, 999);
  EXPECT_STREQ(leap.tostring().c_str(), "29.02.2024 23:59:59.999999");
  EXPECT_STREQ(leap.towstring().c_str(), L"29.02.2024 23:59:59.999999");
  EXPECT_EQ(generalized(leap), "20240229235959.999999Z");
  EXPECT_EQ(leap.millisecond(), 999u);
  EXPECT_EQ(leap.microsecond(), 999u);
  EXPECT_EQ(leap.year(), 2024u);
  EXPECT_EQ(leap.month(), 2u);
  EXPECT_EQ(leap.day(), 29u);
  EXPECT_EQ(leap.hour(), 23u);
  EXPECT_EQ(leap.minute(), 59u);
  EXPECT_EQ(leap.second(), 59u);
}

TEST(DateTime, CalendarFieldsThePlatformRefuses) {
  struct Case {
    unsigned year, month, day, hour, minute, second, millisecond;
  };
  const Case cases[] = {
      {2023, 2, 29, 0, 0, 0, 0},  // not a leap year
      {1900, 2, 29, 0, 0, 0, 0},  // divisible by 100
      {2024, 13, 1, 0, 0, 0, 0},        {2024, 0, 1, 0, 0, 0, 0},   {2024, 4, 31, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0},        {2024, 1, 1, 0, 60, 0, 0},  {2024, 1, 1, 0, 0, 60, 0},
      {2024, 1, 1, 0, 0, 0, 1000},      {1600, 12, 31, 0, 0, 0, 0}, {30828, 1, 1, 0, 0, 0, 0},
      {65536 + 2024, 1, 1, 0, 0, 0, 0},  // refused before it is cut to 16 bits
      {2024, 65536 + 1, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrownBy([&] { at(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond); }), kInvalidArg)
        << c.year << '-' << c.month << '-' << c.day;
  }
  // Zero means that nothing was thrown. 2000 is divisible by 400 and so has a 29 February, unlike
  // 1900 above.
  EXPECT_EQ(thrownBy([] { at(2000, 2, 29); }), 0);
  // This line and the next check the ends of the accepted range, the first day of 1601 and the
  // last microsecond of 30827. The table above holds the nearest values outside it.
  EXPECT_EQ(thrownBy([] { at(1601, 1, 1); }), 0);
  EXPECT_EQ(thrownBy([] { at(30827, 12, 31, 23, 59, 59, 999, 999); }), 0);
}

TEST(DateTime, GeneralizedTimeText) {
  struct Case {
    const char* text;
    const char* parsed;  // getGeneralizedTime of the result
  };
  // Fields are taken by position, and zeros at the end of a fraction are not written back: .000120
  // returns as .00012. In the last case the character at position 14 is passed over and 0300 is
  // read as a fraction, .0300, which is 30 ms.
  const Case cases[] = {
      {"20240229235959Z", "20240229235959Z"},
      {"20240229235959.5Z", "20240229235959.5Z"},
      {"20240229235959", "20240229235959Z"},
      {"20240229235959.123456789Z", "20240229235959.123456Z"},  // digits after the sixth are ignored
      {"20240229235959.000120Z", "20240229235959.00012Z"},
      {"2024022923595", "20240229235900Z"},           // the second is cut away
      {"20240229235959+0300", "20240229235959.03Z"},  // no zone: the text after position 14 is the fraction
  };
  for (const Case& c : cases) EXPECT_EQ(generalized(CDateTime(c.text)), c.parsed) << c.text;

  // The fifth character is the letter O, not a zero. Characters that are not digits give this
  // code, in the fields as well as in the fraction.
  EXPECT_EQ(thrownBy([] { CDateTime("2024O2291200Z"); }), HRESULT(0x8007076Du));
  EXPECT_EQ(thrownBy([] { CDateTime("20240229235959.5xZ"); }), HRESULT(0x8007076Du));
  // All digits, but no such day. The text constructor reports this as kFail, while the constructor
  // from fields reports kInvalidArg.
  EXPECT_EQ(thrownBy([] { CDateTime("20240230000000Z"); }), kFail);
  // The cast picks the text overload, since a bare null could match more than one constructor.
  EXPECT_EQ(thrownBy([] { CDateTime(static_cast<const char*>(nullptr)); }), kInvalidArg);

  // The fraction keeps its leading zeros and loses its trailing ones: 120 ms is .12, 5 ms is .005.
  EXPECT_EQ(generalized(at(2026, 5, 13, 12, 0, 0, 120)), "20260513120000.12Z");
  EXPECT_EQ(generalized(at(2026, 5, 13, 12, 0, 0, 5)), "20260513120000.005Z");
  EXPECT_EQ(generalized(at(2026, 5, 13, 12, 0, 0, 0, 1)), "20260513120000.000001Z");
}

TEST(DateTime, DisplayText) {
  // Unlike GeneralizedTime, the display form has a fixed width: no fraction when it is zero, three
  // digits for whole milliseconds, six once there are microseconds.
  EXPECT_STREQ(at(2026, 5, 13, 12).tostring().c_str(), "13.05.2026 12:00:00");
  EXPECT_STREQ(at(2026, 5, 13, 12, 0, 0, 450).tostring().c_str(), "13.05.2026 12:00:00.450");
  EXPECT_STREQ(at(2026, 5, 13, 12, 0, 0, 0, 7).tostring().c_str(), "13.05.2026 12:00:00.000007");
  // The C locale writes the time of day as %H:%M:%S.
  EXPECT_STREQ(at(2026, 5, 13, 12, 3, 4, 999).getGeneralizedTimeTrimMicroseconds().c_str(), "13.05.2026 12:03:04");

  // Past 2^63 ticks the platform has no calendar fields.
  const CDateTime far(FILETIME{0, 0xFFFFFFFFu});
  // Such a date can be built and held; it is the conversion to text that throws.
  EXPECT_EQ(thrownBy([&] { far.tostring(); }), kFail);
  EXPECT_EQ(thrownBy([&] { far.getGeneralizedTime(); }), kFail);
}

TEST(DateTime, LocalOffsetIsTheZoneOfNow) {
  // In a zone without daylight saving the shift is the zone's offset.
  const std::string saved = getenv("TZ") != nullptr ? getenv("TZ") : "";
  // POSIX counts the offset westwards, so "UTC-3" is three hours ahead of UTC and 09:00 becomes
  // 12:00.
  setenv("TZ", "UTC-3", 1);
  // Makes the C library read the changed variable.
  tzset();
  const CDateTime utc = at(2026, 1, 15, 9);
  EXPECT_EQ(generalized(utc.utcToLocal()), "20260115120000Z");
  EXPECT_EQ(utc.utcToLocal().localToUtc(), utc);
  // The environment belongs to the whole process, so the zone is put back for the tests that run
  // after this one.
  saved.empty() ? unsetenv("TZ") : setenv("TZ", saved.c_str(), 1);
  tzset();
}

TEST(DateTimeSpan, ConstantsAndText) {
  EXPECT_EQ(ticksOf(CDateTimeSpan::oneMillisecond), 10000u);
  EXPECT_EQ(ticksOf(CDateTimeSpan::OneSecond()), 10000000u);
  // Compares addresses: the function returns a reference to the constant itself, not a copy.
  EXPECT_EQ(&CDateTimeSpan::OneYear(), &CDateTimeSpan::oneYear);
  // Dividing a span by a span gives a plain count. A year is a fixed 365 days and a month a fixed
  // 30, whatever the calendar says.
  EXPECT_EQ(CDateTimeSpan::OneYear() / CDateTimeSpan::OneDay(), 365u);
  EXPECT_EQ(CDateTimeSpan::oneMonth / CDateTimeSpan::oneDay, 30u);
  EXPECT_EQ(CDateTimeSpan::oneDay / CDateTimeSpan::oneHour, 24u);
  EXPECT_EQ(CDateTimeSpan::oneHour / CDateTimeSpan::oneMinute, 60u);
  EXPECT_EQ(CDateTimeSpan::oneMinute / CDateTimeSpan::oneSecond, 60u);

  struct Case {
    CDateTimeSpan span;
    const char* text;
  };
  // The text counts units from the largest down. A year less a second is 364 days and 23:59:59;
  // twelve months of 30 days take 360 of them, which leaves 4 days and gives 1204235959.
  const Case cases[] = {
      {CDateTimeSpan::oneDay + CDateTimeSpan::oneHour + CDateTimeSpan::oneMinute + CDateTimeSpan::oneSecond,
       "00000001010101Z"},
      {CDateTimeSpan(), "00000000000000Z"},
      {CDateTimeSpan(10, 0), "00000000000010Z"},
      {CDateTimeSpan::oneYear, "00010000000000Z"},
      {CDateTimeSpan::oneYear - CDateTimeSpan::oneSecond, "00001204235959Z"},
      {CDateTimeSpan(1, 250000), "00000000000001.25Z"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.span.getGeneralizedTime().c_str(), c.text);
    EXPECT_STREQ(c.span.tostring().c_str(), c.text);
    EXPECT_EQ(std::wstring(c.span.towstring().c_str()), std::wstring(c.text, c.text + std::strlen(c.text)));
    // Reading the text back must give the same span, so the writer and the text constructor have
    // to use the same lengths for months and years.
    EXPECT_EQ(CDateTimeSpan(c.text), c.span) << c.text;
  }
  // The years keep their full width (the text constructor reads four digits).
  EXPECT_STREQ((CDateTimeSpan::oneYear * 12345).getGeneralizedTime().c_str(), "123450000000000Z");
}

TEST(DateTime, Arithmetic) {
  const CDateTime first = at(1601, 1, 1);
  // The first date of the range is tick zero, so anything subtracted from it would fall below
  // zero.
  EXPECT_EQ(ticksOf(first), 0u);
  EXPECT_EQ(thrownBy([&] { first - CDateTimeSpan::oneSecond; }), kFail);

  CDateTime date = at(2024, 3, 1);
  // A thousand years before 2024 lies before 1601. The subtraction must throw before it stores
  // anything, as the next check shows.
  EXPECT_EQ(thrownBy([&] { date -= CDateTimeSpan::oneYear * 1000; }), kFail);
  EXPECT_EQ(generalized(date), "20240301000000Z");  // unchanged
  date -= CDateTimeSpan::oneDay;
  EXPECT_EQ(generalized(date), "20240229000000Z");
  date += CDateTimeSpan(30, 5);
  EXPECT_EQ(generalized(date), "20240229000030.000005Z");

  const CDateTime later = at(2024, 3, 2, 1);
  EXPECT_EQ(later - at(2024, 3, 1), CDateTimeSpan::oneDay + CDateTimeSpan::oneHour);
  // Spans are unsigned, so an earlier date minus a later one is refused instead of wrapping to a
  // huge span.
  EXPECT_EQ(thrownBy([&] { at(2024, 3, 1) - later; }), kFail);
  EXPECT_TRUE(at(2024, 3, 1) < later);
  EXPECT_TRUE(later >= later);
  EXPECT_TRUE(later != first);

  CDateTimeSpan span = CDateTimeSpan::oneHour;
  EXPECT_EQ(thrownBy([&] { span -= CDateTimeSpan::oneDay; }), kFail);
  EXPECT_EQ(span, CDateTimeSpan::oneHour);
  // 25 hours less a day brings the span back to one hour.
  span *= 25;
  span -= CDateTimeSpan::oneDay;
  EXPECT_EQ(span, CDateTimeSpan::oneHour);
  // 24 hours hold three times 7 hours, with 3 left over.
  EXPECT_EQ(CDateTimeSpan::oneDay % CDateTimeSpan(7 * 3600, 0), CDateTimeSpan(3 * 3600, 0));
  EXPECT_EQ(CDateTimeSpan::oneDay / 24u, CDateTimeSpan::oneHour);
  // The remainder by a number is taken in ticks, not in seconds: 100 s are 1000000000 ticks, which
  // leave 6.
  EXPECT_EQ(ticksOf(CDateTimeSpan(100, 0) % 7u), 1000000000u % 7u);
  // Division by zero is refused, not undefined.
  EXPECT_EQ(thrownBy([&] { span / 0u; }), kInvalidArg);
  // An empty span has zero ticks, so it is refused as a divisor just like the number zero.
  EXPECT_EQ(thrownBy([&] { span / CDateTimeSpan(); }), kInvalidArg);
  EXPECT_EQ(thrownBy([&] { span % CDateTimeSpan(); }), kInvalidArg);
  // Sums wrap silently.
  EXPECT_EQ(ticksOf(CDateTimeSpan::oneYear * 0xFFFFFFFFu * 0xFFFFFFFFu + CDateTimeSpan::oneYear * 0u),
            315360000000000ull * 0xFFFFFFFFull * 0xFFFFFFFFull);
}

TEST(DateAdd, Intervals) {
  struct Case {
    const char* interval;
    int count;
    CDateTime date;
    const char* result;
  };
  // Months and years keep the day where they can and otherwise fall back to the last day of the
  // month: 31 January plus a month is 29 February 2024, and 29 February 2000 less 1200 months is
  // 28 February 1900. An empty interval counts days. INT_MIN has no positive int counterpart, so
  // its size must be taken in a wider or unsigned type.
  const Case cases[] = {
      {"m", 1, at(2024, 1, 31, 10, 20, 30, 400, 5), "20240229102030.400005Z"},
      {"y", 1, at(2024, 2, 29), "20250228000000Z"},
      {"y", 4, at(2024, 2, 29), "20280229000000Z"},
      {"m", -1, at(2023, 3, 31), "20230228000000Z"},
      {"m", -13, at(2024, 1, 15), "20221215000000Z"},
      {"m", 11, at(2024, 1, 31), "20241231000000Z"},
      {"m", 12, at(2099, 12, 31), "21001231000000Z"},
      {"m", -12 * 100, at(2000, 2, 29), "19000228000000Z"},
      {"day", 3, at(2024, 2, 27), "20240301000000Z"},  // only the first character counts
      {"", -2, at(2024, 3, 1), "20240228000000Z"},
      {"h", 25, at(2024, 12, 31), "20250101010000Z"},
      {"n", -61, at(2024, 1, 1), "20231231225900Z"},
      {"s", 86400, at(2024, 1, 1), "20240102000000Z"},
      {"w", 2, at(2024, 2, 20), "20240305000000Z"},
      {"w", 0, at(2024, 2, 20, 1, 2, 3, 4, 5), "20240220010203.004005Z"},
      {"s", INT_MIN, at(2024, 1, 1), "19551213204552Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generalized(DateAddA(c.interval, c.count, c.date)), c.result) << c.interval << ' ' << c.count;
    const std::string narrow(c.interval);
    // Widening character by character is enough because the intervals are plain ASCII.
    const std::wstring wide(narrow.begin(), narrow.end());
    EXPECT_EQ(generalized(DateAddW(wide.c_str(), c.count, c.date)), c.result) << c.interval << ' ' << c.count;
  }
}

TEST(DateAdd, Refusals) {
  const CDateTime date = at(2024, 1, 1);
  // The letters are case-sensitive, so "D" is unknown although "d" means days.
  EXPECT_EQ(thrownBy([&] { DateAddA("D", 1, date); }), kInvalidArg);
  // Null is refused, whereas an empty text is accepted as days.
  EXPECT_EQ(thrownBy([&] { DateAddA(nullptr, 1, date); }), kInvalidArg);
  EXPECT_EQ(thrownBy([&] { DateAddW(L"x", 1, date); }), kInvalidArg);
  EXPECT_EQ(thrownBy([&] { DateAddW(nullptr, 1, date); }), kInvalidArg);
  // Days are a fixed length, so leaving the range fails with kFail, as in plain subtraction;
  // months and years fail with kInvalidArg, as impossible calendar fields do.
  EXPECT_EQ(thrownBy([&] { DateAddA("d", -1, at(1601, 1, 1)); }), kFail);
  // Months and years beyond the platform's range are refused, not wrapped.
  EXPECT_EQ(thrownBy([&] { DateAddA("y", -500, date); }), kInvalidArg);
  // Adding INT_MAX or INT_MIN to a year or month would overflow an int, so the sum has to be
  // range-checked without wrapping.
  EXPECT_EQ(thrownBy([&] { DateAddA("y", INT_MAX, date); }), kInvalidArg);
  EXPECT_EQ(thrownBy([&] { DateAddA("m", INT_MIN, date); }), kInvalidArg);
  // 2024 + 28804 = 30828, one year past the last one accepted.
  EXPECT_EQ(thrownBy([&] { DateAddA("y", 28804, date); }), kInvalidArg);
}

}  // namespace
