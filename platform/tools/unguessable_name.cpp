/*
 * Builds a random suffix and creates a new file under that name, drawing another suffix only while
 * the name turns out to be taken.
 */
#include "unguessable_name.h"

#include <fcntl.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace names {

std::string UnguessableSuffix() {
  unsigned char bytes[kSuffixSize] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
  }
  std::string suffix;
  // The terminating zero is not a letter, so the modulus is 62: byte 130 gives index 6, 'G'.
  for (unsigned char byte : bytes) suffix += kSuffixLetters[byte % (sizeof kSuffixLetters - 1)];
  return suffix;
}

int MakeUnguessableFile(int folder, const std::string& stem, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    name = stem + "." + UnguessableSuffix();
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // Every try met EEXIST, which errno still holds.
  return -1;
}

}  // namespace names
