// Instants and durations. An instant counts 100-nanosecond ticks since
// 1601-01-01 00:00:00 (the platform's FILETIME scale, UTC unless converted
// with utcToLocal) and always holds whole microseconds; a duration counts
// ticks and is never negative. Both are held as the two 32-bit halves of the
// count, high half first: programs hold them by value.
#ifndef NORVANE_DATETIME_H
#define NORVANE_DATETIME_H

#include <mavik/wincompat.h>

#include "norvane/StringProxy.h"
#include "norvane/Visibility.h"

namespace Norvane {

class NORVANE_API CDateTime {
 public:
  // Seconds and microseconds since 1970-01-01 00:00:00.
  CDateTime(long seconds, unsigned int microseconds);
  CDateTime(long long seconds, unsigned int microseconds);
  // Truncated to whole microseconds.
  explicit CDateTime(_FILETIME fileTime);
  explicit CDateTime(_SYSTEMTIME systemTime);
  CDateTime(unsigned int year, unsigned int month, unsigned int day, unsigned int hour, unsigned int minute,
            unsigned int second, unsigned int millisecond, unsigned int microsecond);
  // GeneralizedTime-style text: YYYYMMDDHHMMSS, then optionally any one
  // character (the dot) and up to six digits of fraction, and a final "Z".
  explicit CDateTime(const char* generalizedTime);
  CDateTime(const CDateTime& other);
  CDateTime& operator=(const CDateTime& other);

  static CDateTime Now();

  _FILETIME getFileTime() const;
  _SYSTEMTIME getSystemTime() const;
  // Whole seconds since 1970-01-01 00:00:00.
  long long getTime() const;
  unsigned int year() const;
  unsigned int month() const;
  unsigned int day() const;
  unsigned int hour() const;
  unsigned int minute() const;
  unsigned int second() const;
  unsigned int millisecond() const;
  // Microseconds within the millisecond.
  unsigned int microsecond() const;

  // Shifted by the local offset in force now (not at the instant converted).
  CDateTime utcToLocal() const;
  CDateTime localToUtc() const;
  void swap(CDateTime& other);

  // YYYYMMDDHHMMSS, a fraction without trailing zeros when there is one, "Z".
  CStringProxy getGeneralizedTime() const;
  // dd.mm.yyyy and the locale's time of day.
  CStringProxy getGeneralizedTimeTrimMicroseconds() const;
  // dd.mm.yyyy hh:mm:ss, then .mmm and .mmmuuu when there is a fraction.
  CStringProxy tostring() const;
  CWStringProxy towstring() const;

 private:
  friend struct DateTimeAccess;
  struct Ticks {
    unsigned long long count;
  };
  constexpr explicit CDateTime(Ticks ticks)
      : high_(static_cast<unsigned int>(ticks.count >> 32)), low_(static_cast<unsigned int>(ticks.count)) {}

  unsigned int high_;
  unsigned int low_;
};

class NORVANE_API CDateTimeSpan {
 public:
  CDateTimeSpan();
  CDateTimeSpan(unsigned int seconds, unsigned int microseconds);
  // YYYYMMDDHHMMSS[.ffffff]Z read as a duration: 365-day years, 30-day months.
  explicit CDateTimeSpan(const char* text);
  CDateTimeSpan(const CDateTimeSpan& other);
  CDateTimeSpan& operator=(const CDateTimeSpan& other);

  void swap(CDateTimeSpan& other);
  unsigned int getHighPart() const;
  unsigned int getLowPart() const;

  // The form the text constructor reads back: years (at least four digits),
  // months, days, hours, minutes, seconds, fraction, "Z".
  CStringProxy getGeneralizedTime() const;
  CStringProxy tostring() const;
  CWStringProxy towstring() const;

  static const CDateTimeSpan& OneYear();
  static const CDateTimeSpan& OneMonth();
  static const CDateTimeSpan& OneDay();
  static const CDateTimeSpan& OneHour();
  static const CDateTimeSpan& OneMinute();
  static const CDateTimeSpan& OneSecond();
  static const CDateTimeSpan& OneMillisecond();

  static const CDateTimeSpan oneYear;   // 365 days
  static const CDateTimeSpan oneMonth;  // 30 days
  static const CDateTimeSpan oneDay;
  static const CDateTimeSpan oneHour;
  static const CDateTimeSpan oneMinute;
  static const CDateTimeSpan oneSecond;
  static const CDateTimeSpan oneMillisecond;

 private:
  friend struct DateTimeAccess;
  // Constant initialisation of the span constants: they are set before any
  // code of the library or of a program runs.
  struct Ticks {
    unsigned long long count;
  };
  constexpr explicit CDateTimeSpan(Ticks ticks)
      : high_(static_cast<unsigned int>(ticks.count >> 32)), low_(static_cast<unsigned int>(ticks.count)) {}

  unsigned int high_;
  unsigned int low_;
};

// Comparisons, sums and differences on the tick counts. Sums and products
// wrap modulo 2^64; a difference below 0 ticks throws 0x80004005 and leaves
// the left operand of -= as it was.
NORVANE_API bool operator==(const CDateTime& a, const CDateTime& b);
NORVANE_API bool operator!=(const CDateTime& a, const CDateTime& b);
NORVANE_API bool operator<(const CDateTime& a, const CDateTime& b);
NORVANE_API bool operator<=(const CDateTime& a, const CDateTime& b);
NORVANE_API bool operator>(const CDateTime& a, const CDateTime& b);
NORVANE_API bool operator>=(const CDateTime& a, const CDateTime& b);
NORVANE_API bool operator==(const CDateTimeSpan& a, const CDateTimeSpan& b);
NORVANE_API bool operator!=(const CDateTimeSpan& a, const CDateTimeSpan& b);
NORVANE_API bool operator<(const CDateTimeSpan& a, const CDateTimeSpan& b);
NORVANE_API bool operator<=(const CDateTimeSpan& a, const CDateTimeSpan& b);
NORVANE_API bool operator>(const CDateTimeSpan& a, const CDateTimeSpan& b);
NORVANE_API bool operator>=(const CDateTimeSpan& a, const CDateTimeSpan& b);

NORVANE_API CDateTime& operator+=(CDateTime& date, const CDateTimeSpan& span);
NORVANE_API CDateTime operator+(const CDateTime& date, const CDateTimeSpan& span);
NORVANE_API CDateTime& operator-=(CDateTime& date, const CDateTimeSpan& span);
NORVANE_API CDateTime operator-(const CDateTime& date, const CDateTimeSpan& span);
NORVANE_API CDateTimeSpan operator-(const CDateTime& later, const CDateTime& earlier);

NORVANE_API CDateTimeSpan& operator+=(CDateTimeSpan& a, const CDateTimeSpan& b);
NORVANE_API CDateTimeSpan operator+(const CDateTimeSpan& a, const CDateTimeSpan& b);
NORVANE_API CDateTimeSpan& operator-=(CDateTimeSpan& a, const CDateTimeSpan& b);
NORVANE_API CDateTimeSpan operator-(const CDateTimeSpan& a, const CDateTimeSpan& b);
NORVANE_API CDateTimeSpan& operator*=(CDateTimeSpan& span, unsigned int factor);
NORVANE_API CDateTimeSpan operator*(const CDateTimeSpan& span, unsigned int factor);
NORVANE_API CDateTimeSpan& operator/=(CDateTimeSpan& span, unsigned int divisor);
NORVANE_API CDateTimeSpan operator/(const CDateTimeSpan& span, unsigned int divisor);
NORVANE_API CDateTimeSpan& operator%=(CDateTimeSpan& span, unsigned int divisor);
NORVANE_API CDateTimeSpan operator%(const CDateTimeSpan& span, unsigned int divisor);
NORVANE_API unsigned long operator/(const CDateTimeSpan& a, const CDateTimeSpan& b);
NORVANE_API CDateTimeSpan operator%(const CDateTimeSpan& a, const CDateTimeSpan& b);

// `count` intervals added to a date (subtracted for a negative count). Only
// the interval's first character counts: "d" or empty days, "h" hours, "n"
// minutes, "s" seconds, "w" weeks, "m" months, "y" years; months and years
// keep the day unless the month is shorter. Other names throw 0x80070057.
NORVANE_API CDateTime DateAddA(const char* interval, int count, const CDateTime& date);
NORVANE_API CDateTime DateAddW(const wchar_t* interval, int count, const CDateTime& date);

}  // namespace Norvane

#endif  // NORVANE_DATETIME_H
