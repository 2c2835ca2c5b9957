// The provider's configuration, read from the environment once, when the
// library loads, and the text copies of the start-up helpers. A setuid or
// setgid host (secure execution) keeps the defaults: secure_getenv gives it
// nothing, since whoever starts such a host must not choose what it
// trusts.
#include "velmora.h"

#include <mavik/wincompat.h>

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// The configuration is filled before the trace context opens (priority
// 2000) and released after it closes.
__attribute__((init_priority(1000))) Config gConfig = [] {
  Config config;
  config.get_configFromEnv();
  return config;
}();

namespace {

// What a hexadecimal setting holds, read as scanf's "%x" reads a number:
// blanks, a sign, an optional 0x, then the digits up to the first other
// character, a minus sign taken modulo 2^32. Two readings of "%x" are not
// taken, since a typo must never turn a check off: digits that, leading
// zeros aside, do not fit 32 bits (where "%x" wraps), and a 0x followed by
// no digit (which glibc's "%x" reads as 0).
enum class HexReading { number, noDigits, noDigitAfterPrefix, beyond32Bits };

int hexDigit(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

HexReading readHex(const char* text, uint32_t& value) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  const bool prefixed = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (prefixed) text += 2;
  if (hexDigit(*text) < 0) return prefixed ? HexReading::noDigitAfterPrefix : HexReading::noDigits;
  while (*text == '0') ++text;
  uint32_t number = 0;
  int digits = 0;
  for (int digit = 0; (digit = hexDigit(*text)) >= 0; ++text) {
    if (++digits > 8) return HexReading::beyond32Bits;
    number = number << 4 | static_cast<uint32_t>(digit);
  }
  value = negative ? 0u - number : number;
  return HexReading::number;
}

// A hexadecimal setting that was not read: its field keeps its default.
struct RefusedSetting {
  const char* variable;
  std::string value;
  const char* why;
  uint32_t kept;
};

void traceRefusal(const RefusedSetting& refusal) {
  VTRACE("get_configFromEnv", "#warn# %s='%s' %s: the default %08x is kept.\n", refusal.variable,
         velmora::printable(refusal.value).c_str(), refusal.why, refusal.kept);
}

// The configuration is read before the trace context opens (see gConfig),
// so its refusals wait here until traceConfigurationWarnings.
struct PendingRefusals {
  std::vector<RefusedSetting> waiting;
  bool traceOpen = false;
};

PendingRefusals& pendingRefusals() {
  static PendingRefusals pending;
  return pending;
}

void refuse(RefusedSetting refusal) {
  PendingRefusals& pending = pendingRefusals();
  if (pending.traceOpen) {
    traceRefusal(refusal);
  } else {
    pending.waiting.push_back(std::move(refusal));
  }
}

void readHexSetting(const char* variable, uint32_t& field) {
  const char* value = secure_getenv(variable);
  if (value == nullptr) return;
  switch (readHex(value, field)) {
    case HexReading::number:
    case HexReading::noDigits:
      break;
    case HexReading::noDigitAfterPrefix:
      refuse({variable, value, "has no hexadecimal digit after its 0x", field});
      break;
    case HexReading::beyond32Bits:
      refuse({variable, value, "does not fit 32 bits", field});
      break;
  }
}

bool isAnyCase(const char* text, const char* word) { return strcasecmp(text, word) == 0; }

}  // namespace

std::unique_ptr<wchar_t[]> snapUnicode(const char* text) {
  const size_t count = std::strlen(text) + 1;
  std::unique_ptr<wchar_t[]> wide(new wchar_t[count]());
  safe_mbsrtowcs(wide.get(), text, count);
  return wide;
}

std::unique_ptr<char[]> snapTCHAR(const char* text) {
  const size_t count = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[count]());
  std::memcpy(copy.get(), text, count);
  return copy;
}

std::unique_ptr<char[]> snapAscii(const char* text) { return snapTCHAR(text); }

void Config::get_configFromEnv() {
  if (const char* value = secure_getenv("QX_SSF_USERID")) {
    if (std::strcmp(value, "CERT_HASH") == 0) userIdIsCertHash = 1;
  }
  readHexSetting("QX_SSF_VERIFYCERTFLAGS", verifyCertFlags);
  readHexSetting("QX_SSF_VERIFYCERTACCEPTABLESTATUS", verifyCertAcceptableStatus);
  readHexSetting("QX_SSF_VERIFYCERTFLAGS_ONSELECT", verifyCertFlagsOnSelect);
  if (const char* value = secure_getenv("QX_SSF_ASK_PIN_WHEN_EMPTY")) {
    if (isAnyCase(value, "YES") || isAnyCase(value, "TRUE") || std::strcmp(value, "1") == 0) askPinWhenEmpty = 1;
  }
  if (const char* value = secure_getenv("QX_SSF_VERIFYCERTFLAGS_ONSIGN")) {
    if (isAnyCase(value, "NO") || isAnyCase(value, "FALSE") || std::strcmp(value, "0") == 0) verifyCertOnSign = 0;
  }
  if (const char* value = secure_getenv("QX_SSF_ADD_TSP")) {
    tspServices.clear();
    const std::string text(value);
    size_t position = 0;
    while (position < text.size()) {
      const size_t separator = text.find(';', position);
      const size_t end = separator == std::string::npos ? text.size() : separator;
      tspServices.push_back(text.substr(position, end - position));
      position = separator == std::string::npos ? text.size() : separator + 1;
    }
  }
}

void velmora::traceConfigurationWarnings() {
  PendingRefusals& pending = pendingRefusals();
  pending.traceOpen = true;
  for (const RefusedSetting& refusal : pending.waiting) traceRefusal(refusal);
  pending.waiting.clear();
}
