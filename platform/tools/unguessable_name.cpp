#include "unguessable_name.h"

#include <sys/random.h>

#include <chrono>

namespace names {

std::string UnguessableSuffix() {
  unsigned char bytes[kSuffixSize] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kSuffixLetters[byte % (sizeof kSuffixLetters - 1)];
  return suffix;
}

}  // namespace names
