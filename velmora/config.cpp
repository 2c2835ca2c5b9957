// The provider's configuration, read from the environment once, when the
// library loads, and the text copies of the start-up helpers.
#include "velmora.h"

#include <mavik/wincompat.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  if (const char* value = std::getenv("QX_SSF_VERIFYCERTFLAGS")) readHex(value, verifyCertFlags);
  if (const char* value = std::getenv("QX_SSF_VERIFYCERTACCEPTABLESTATUS")) readHex(value, verifyCertAcceptableStatus);
  if (const char* value = std::getenv("QX_SSF_VERIFYCERTFLAGS_ONSELECT")) readHex(value, verifyCertFlagsOnSelect);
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
