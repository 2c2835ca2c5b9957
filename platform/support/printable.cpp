#include "printable.h"

#include <cstdio>

namespace ortane {

std::string Printable(const std::string& text, size_t longest) {
  std::string shown;
  for (size_t i = 0; i < text.size() && i < longest; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      shown += static_cast<char>(byte);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  if (text.size() > longest) shown += "...";
  return shown;
}

}  // namespace ortane
