// UTCTime and GeneralizedTime texts bound to a value's text pointer.
#include <cstdio>
#include <cstring>

#include "asn1rt/classes.h"

namespace {

// n decimal digits at text; -1 when any is not a digit.
int digits(const char* text, int n) {
  int value = 0;
  for (int i = 0; i < n; ++i) {
    // The terminating zero is not a digit, so a text that ends early gives -1 before anything past
    // its end is read.
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The zone after the fields: none (a local time, taken as it stands), "Z", or
// a differential given as minutes east of UTC: +hhmm / -hhmm, and for
// GeneralizedTime also the hours alone, +hh / -hh.
bool readZone(const char* rest, bool utc, int* offset) {
  *offset = 0;
  if (*rest == '\0' || std::strcmp(rest, "Z") == 0) return true;
  if (*rest != '+' && *rest != '-') return false;
  size_t length = std::strlen(rest);
  // The length is settled before any digits are read, which keeps both digits calls inside the
  // text. "+0530" gives 5 * 60 + 30 = 330, and "-0330" gives -210.
  if (length != 5 && (utc || length != 3)) return false;
  int hours = digits(rest + 1, 2);
  int minutes = length == 5 ? digits(rest + 3, 2) : 0;
  // The tests below zero catch the -1 that digits returns for a character that is not a digit.
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return false;
  *offset = (*rest == '-' ? -1 : 1) * (hours * 60 + minutes);
  return true;
}

// The copy starts as null, and compose takes a null result as lack of memory.
const char* heapText(ASN1CTXT* ctxt, const char* text) {
  const char* copy = nullptr;
  rtCopyCharStr(ctxt, text, &copy);
  return copy;
}

}  // namespace

// Keeps the address of the caller's pointer variable, not the text it points to. The variable must
// therefore outlive this object, and a new text assigned to it is seen here.
ASN1CTime::ASN1CTime(const char*& text, bool compose, bool utc) : text_(&text), utc_(utc), compose_(compose) {}

ASN1CTime::ASN1CTime(ASN1MessageBufferIF& buffer, const char*& text, bool compose, bool utc)
    : ASN1CType(buffer), text_(&text), utc_(utc), compose_(compose) {}

ASN1CTime::ASN1CTime(ASN1Context* ctxt, const char*& text, bool compose, bool utc)
    : ASN1CType(ctxt), text_(&text), utc_(utc), compose_(compose) {}

// The copy is bound to its own ownText_, not to the source's variable, so later changes to either
// object do not reach the other's text.
ASN1CTime::ASN1CTime(const ASN1CTime& other)
    : ASN1CType(other),
      text_(&ownText_),
      fields_(other.fields_),
      utc_(other.utc_),
      compose_(other.compose_),
      dirty_(other.dirty_) {
  ownText_ = heapText(getCtxtPtr(), *other.text_);
  // The result is dropped, but a failed compose leaves dirty_ set, so getTimeStringPtr tries again
  // and reports the failure.
  if (dirty_) compose();
}

// The binding stays as it was: the copied text is stored through text_ into the variable this
// object was already bound to.
ASN1CTime& ASN1CTime::operator=(const ASN1CTime& other) {
  if (this == &other) return *this;
  fields_ = other.fields_;
  utc_ = other.utc_;
  compose_ = other.compose_;
  dirty_ = other.dirty_;
  *text_ = heapText(getCtxtPtr(), *other.text_);
  // Fields set on the source but not yet composed become this text now.
  if (dirty_) compose();
  return *this;
}

// Reads the fields from the bound text.
int ASN1CTime::load() {
  const char* text = *text_;
  if (text == nullptr) return ASN1RT_INVALID_ARG;
  // Parsing fills a local, so a text refused halfway leaves fields_ as they were.
  Fields f{};
  size_t yearDigits = utc_ ? 2 : 4;
  size_t len = std::strlen(text);
  // Year, month, day and hour are required: 8 characters for UTCTime, 10 for GeneralizedTime.
  // Without this check the fixed offsets below could read past the end.
  if (len < yearDigits + 6) return ASN1RT_INVALID_ARG;
  f.year = digits(text, static_cast<int>(yearDigits));
  const char* p = text + yearDigits;
  f.month = digits(p, 2);
  f.day = digits(p + 2, 2);
  f.hour = digits(p + 4, 2);
  p += 6;
  if (f.year < 0 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour < 0 || f.hour > 23)
    return ASN1RT_INVALID_ARG;
  // The two-digit year turns at 50: 49 becomes 2049 and 50 becomes 1950.
  if (utc_) f.year += f.year < 50 ? 2000 : 1900;
  f.minute = 0;
  f.second = 0;
  // Minutes and seconds are optional but nested, so seconds need minutes before them and a
  // fraction needs seconds. A lone digit makes digits return -1 and is refused.
  if (p[0] >= '0' && p[0] <= '9') {
    f.minute = digits(p, 2);
    if (f.minute < 0 || f.minute > 59) return ASN1RT_INVALID_ARG;
    p += 2;
    if (p[0] >= '0' && p[0] <= '9') {
      f.second = digits(p, 2);
      // 60 admits a leap second in a text that is read; setSecond stops at 59.
      if (f.second < 0 || f.second > 60) return ASN1RT_INVALID_ARG;
      p += 2;
      if (!utc_ && (*p == '.' || *p == ',')) {
        ++p;
        // A separator needs at least one digit after it. ".5" adds 5 * 100000 = 500000; after six
        // digits place is 0, so further digits are passed over and add nothing.
        if (*p < '0' || *p > '9') return ASN1RT_INVALID_ARG;
        // Microseconds: the first six digits count, later ones are dropped.
        for (int place = 100000; *p >= '0' && *p <= '9'; ++p, place /= 10) f.fraction += (*p - '0') * place;
      }
    }
  }
  // readZone must match all that is left, so trailing characters are refused. A GeneralizedTime
  // may end here without a zone, a UTCTime may not.
  if (!readZone(p, utc_, &f.offset) || (utc_ && *p == '\0')) return ASN1RT_INVALID_ARG;
  fields_ = f;
  return ASN1RT_OK;
}

// Pending changes are newer than the text, so reading it now would overwrite them.
int ASN1CTime::parse() { return dirty_ ? ASN1RT_OK : load(); }

// With no pending change and compose_ unset, the text is parsed anew on each call, so a text
// replaced through the bound variable is noticed. Otherwise fields_ answer directly. An error code
// comes back in place of the value.
int ASN1CTime::field(int Fields::*member) {
  if (!dirty_ && !compose_) {
    int stat = load();
    if (stat != ASN1RT_OK) return stat;
  }
  return fields_.*member;
}

int ASN1CTime::getYear() { return field(&Fields::year); }
int ASN1CTime::getMonth() { return field(&Fields::month); }
int ASN1CTime::getDay() { return field(&Fields::day); }
int ASN1CTime::getHour() { return field(&Fields::hour); }
int ASN1CTime::getMinute() { return field(&Fields::minute); }
int ASN1CTime::getSecond() { return field(&Fields::second); }
int ASN1CTime::getFraction() { return field(&Fields::fraction); }

// The offset may itself be negative, -330 for "-0530", so it is returned apart from the status.
int ASN1CTime::getUTCOffset(int& minutes) {
  if (!dirty_ && !compose_) {
    int stat = load();
    if (stat != ASN1RT_OK) return stat;
  }
  minutes = fields_.offset;
  return ASN1RT_OK;
}

// The first change starts from the fields of the bound text, when it has one.
int ASN1CTime::setField(int Fields::*member, int value, int low, int high) {
  // Checked first, so a refused value changes neither the fields nor dirty_.
  if (value < low || value > high) return ASN1RT_INVALID_ARG;
  // Loads only before the first change; with dirty_ set, another load would discard the earlier
  // ones. A text that cannot be read gives default fields to start from.
  if (!dirty_ && !compose_ && load() != ASN1RT_OK) fields_ = Fields{};
  fields_.*member = value;
  // The bound text stays out of date until getTimeStringPtr composes it.
  dirty_ = true;
  return ASN1RT_OK;
}

int ASN1CTime::setYear(int year) { return setField(&Fields::year, year, 0, 9999); }
int ASN1CTime::setMonth(int month) { return setField(&Fields::month, month, 1, 12); }
int ASN1CTime::setDay(int day) { return setField(&Fields::day, day, 1, 31); }
int ASN1CTime::setHour(int hour) { return setField(&Fields::hour, hour, 0, 23); }
int ASN1CTime::setMinute(int minute) { return setField(&Fields::minute, minute, 0, 59); }
int ASN1CTime::setSecond(int second) { return setField(&Fields::second, second, 0, 59); }

void ASN1CTime::clear() {
  fields_ = Fields{};
  // Drops pending changes, so they cannot come back as text. With compose_ set, the next
  // getTimeStringPtr builds a text from the default fields, because the pointer is null.
  dirty_ = false;
  *text_ = nullptr;
}

// Writes the fields as text and binds a heap copy of it. If that copy fails, the old text and
// dirty_ stay, so the call can be repeated.
int ASN1CTime::compose() {
  char text[40];
  const Fields& f = fields_;
  if (utc_) {
    // Only the years 1950 to 2049 survive the two digits and are read back by load unchanged.
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", f.year % 100, f.month, f.day, f.hour, f.minute,
                  f.second);
  } else {
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
  }
  // Fields read from a text with a differential are that zone's: changing
  // one of them keeps the differential, so the others keep their instant.
  size_t n = std::strlen(text);
  if (f.offset == 0) {
    std::snprintf(text + n, sizeof text - n, "Z");
  } else {
    // The sign is printed separately, so the division needs a positive number: -330 becomes 330
    // and is written as "-0530".
    int magnitude = f.offset < 0 ? -f.offset : f.offset;
    std::snprintf(text + n, sizeof text - n, "%c%02d%02d", f.offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  const char* composed = heapText(getCtxtPtr(), text);
  if (composed == nullptr) return ASN1RT_NO_MEMORY;
  *text_ = composed;
  dirty_ = false;
  return ASN1RT_OK;
}

// Composes first when changes are pending, or when compose_ is set and there is no text yet. The
// result is a reference to the bound pointer, so callers can also assign through it; that leaves
// no room for a status, and a failure is thrown.
const char*& ASN1CTime::getTimeStringPtr() {
  if (dirty_ || (compose_ && *text_ == nullptr)) {
    int stat = compose();
    if (stat != ASN1RT_OK) throw ASN1MessageBuffer::RTLError(stat);
  }
  return *text_;
}

size_t ASN1CTime::getTimeStringLen() {
  const char* text = getTimeStringPtr();
  return text != nullptr ? std::strlen(text) : 0;
}

char* ASN1CTime::getTimeString(char* buf, size_t capacity) {
  const char* text = getTimeStringPtr();
  // The capacity must cover the terminating zero: "240101120000Z" has 13 characters and needs 14.
  // If it does not fit, nothing is copied.
  if (buf == nullptr || text == nullptr || std::strlen(text) + 1 > capacity) return nullptr;
  std::memcpy(buf, text, std::strlen(text) + 1);
  return buf;
}

// ---------------------------------------------------------------------------

ASN1CGeneralizedTime::ASN1CGeneralizedTime(const char*& text, bool compose) : ASN1CTime(text, compose, false) {}

ASN1CGeneralizedTime::ASN1CGeneralizedTime(ASN1MessageBufferIF& buffer, const char*& text, bool compose)
    : ASN1CTime(buffer, text, compose, false) {}

ASN1CGeneralizedTime::ASN1CGeneralizedTime(ASN1Context* ctxt, const char*& text, bool compose)
    : ASN1CTime(ctxt, text, compose, false) {}

// The last argument selects the UTCTime rules in the base: a two-digit year, a required zone and
// no fraction.
ASN1CUTCTime::ASN1CUTCTime(const char*& text, bool compose) : ASN1CTime(text, compose, true) {}

ASN1CUTCTime::ASN1CUTCTime(ASN1MessageBufferIF& buffer, const char*& text, bool compose)
    : ASN1CTime(buffer, text, compose, true) {}

ASN1CUTCTime::ASN1CUTCTime(ASN1Context* ctxt, const char*& text, bool compose) : ASN1CTime(ctxt, text, compose, true) {}

namespace {

// Composing pending fields may throw from getTimeStringPtr, so a failure can leave here as an
// exception as well as a status.
int encodeTime(ASN1CTime& time, ASN1MessageBufferIF& buffer, ASN1TAG tag) {
  time.setMsgBuf(buffer);
  int stat = buffer.init();
  if (stat != ASN1RT_OK) return stat;
  return xe_charstr(buffer.getCtxtPtr(), time.getTimeStringPtr(), ASN1Explicit, tag);
}

int decodeTime(ASN1CTime& time, ASN1MessageBufferIF& buffer, ASN1TAG tag) {
  time.setMsgBuf(buffer);
  int stat = buffer.init();
  if (stat != ASN1RT_OK) return stat;
  // Decoded into a local first, so a failed decode leaves the bound text alone.
  const char* text = nullptr;
  stat = xd_charstr(buffer.getCtxtPtr(), &text, ASN1Explicit, tag, 0);
  if (stat != ASN1RT_OK) return stat;
  // The call composes any pending fields and so clears dirty_ before the decoded text replaces the
  // result. Older changes therefore cannot overwrite it later.
  time.getTimeStringPtr() = text;
  return ASN1RT_OK;
}

}  // namespace

// Both time types share the same helpers and differ here only in the tag they pass.
int ASN1CGeneralizedTime::EncodeTo(ASN1MessageBufferIF& buffer) {
  return encodeTime(*this, buffer, ASN1RT_ID_GENERALIZED_TIME);
}

int ASN1CGeneralizedTime::DecodeFrom(ASN1MessageBufferIF& buffer) {
  return decodeTime(*this, buffer, ASN1RT_ID_GENERALIZED_TIME);
}

int ASN1CUTCTime::EncodeTo(ASN1MessageBufferIF& buffer) { return encodeTime(*this, buffer, ASN1RT_ID_UTC_TIME); }

int ASN1CUTCTime::DecodeFrom(ASN1MessageBufferIF& buffer) { return decodeTime(*this, buffer, ASN1RT_ID_UTC_TIME); }
