// The provider's configuration, read from the environment once, when the
// library loads, and the text copies of the start-up helpers.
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

// Reads a whole hexadecimal number as scanf's "%x" does.
bool readHex(const char* text, uint32_t& value) {
  unsigned parsed = 0;
  if (std::sscanf(text, "%x", &parsed) != 1) return false;
  value = parsed;
  return true;
}

// Whether the digits "%x" reads from `text` (after blanks, a sign and a 0x),
// leading zeros aside, fit 32 bits; beyond them "%x" wraps, and a typo in a
// flag setting could turn a check off.
bool fitsIn32Bits(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '+' || *text == '-') ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  while (*text == '0') ++text;
  size_t digits = 0;
  while (std::isxdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  return digits <= 8;
}

// A hexadecimal setting too large to be read: its field keeps its default.
struct RefusedSetting {
  const char* variable;
  std::string value;
  uint32_t kept;
};

void traceRefusal(const RefusedSetting& refusal) {
  VTRACE("get_configFromEnv", "#warn# %s='%s' does not fit 32 bits: the default %08x is kept.\n", refusal.variable,
         refusal.value.c_str(), refusal.kept);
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
  const char* value = std::getenv(variable);
  if (value == nullptr) return;
  if (fitsIn32Bits(value)) {
    readHex(value, field);
  } else {
    refuse({variable, value, field});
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
  if (const char* value = std::getenv("QX_SSF_USERID")) {
    if (std::strcmp(value, "CERT_HASH") == 0) userIdIsCertHash = 1;
  }
  readHexSetting("QX_SSF_VERIFYCERTFLAGS", verifyCertFlags);
  readHexSetting("QX_SSF_VERIFYCERTACCEPTABLESTATUS", verifyCertAcceptableStatus);
  readHexSetting("QX_SSF_VERIFYCERTFLAGS_ONSELECT", verifyCertFlagsOnSelect);
  if (const char* value = std::getenv("QX_SSF_ASK_PIN_WHEN_EMPTY")) {
    if (isAnyCase(value, "YES") || isAnyCase(value, "TRUE") || std::strcmp(value, "1") == 0) askPinWhenEmpty = 1;
  }
  if (const char* value = std::getenv("QX_SSF_VERIFYCERTFLAGS_ONSIGN")) {
    if (isAnyCase(value, "NO") || isAnyCase(value, "FALSE") || std::strcmp(value, "0") == 0) verifyCertOnSign = 0;
  }
  if (const char* value = std::getenv("QX_SSF_ADD_TSP")) {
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
