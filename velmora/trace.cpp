// The provider's trace channel: lines of module "velmora" at level 8.
#include "velmora.h"

#include <mavik/wincompat.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace velmora {

// Formats a trace line completely in memory before the support library sees it, and turns outside
// text into printable ASCII for use in such lines. Callers pass untrusted values through printable
// first, since traceLine does not escape its arguments.
bool traceEnabled() { return velmora_db_ctx != nullptr && support_print_is(velmora_db_ctx, kVelmoraTraceLevel); }

void traceLine(int line, const char* function, const char* format, ...) {
  if (!traceEnabled()) return;
  va_list args;
  va_start(args, format);
  // The sizing pass uses up its argument list, so it works on a copy and leaves args for the real
  // formatting.
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length < 0) {
    va_end(args);
    return;
  }
  // One byte more than the text, for the zero that vsnprintf writes; the resize below removes it.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(length));
  support_dprint_print_(velmora_db_ctx, "%s", "", line, function, text.c_str());
}

namespace {

// The limit counts input bytes, not output: 1024 escaped bytes become 4096 characters, plus the
// dots.
std::string escaped(const unsigned char* text, size_t size, size_t longest) {
  std::string shown;
  for (size_t i = 0; i < size && i < longest; ++i) {
    if (text[i] >= 0x20 && text[i] < 0x7F && text[i] != '\\') {
      shown += static_cast<char>(text[i]);
    } else {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", text[i]);
      shown += code;
    }
  }
  if (size > longest) shown += "...";
  return shown;
}

}  // namespace

std::string printable(const std::string& text, size_t longest) {
  return escaped(reinterpret_cast<const unsigned char*>(text.data()), text.size(), longest);
}

std::string printable(const unsigned char* text, int length, size_t longest) {
  if (text == nullptr || length < 1) return std::string();
  return escaped(text, static_cast<size_t>(length), longest);
}

void reportLastError(int line, const char* function) {
  traceLine(line, function, "#error#: %08x\n", GetLastError());
  ErrorHandleEx(__FILE__, line, -1, static_cast<const char*>(nullptr));
}

}  // namespace velmora


