// Compile-time conversion of the Russian message texts: the sources stay
// UTF-8, the library's constant data holds CP1251 bytes.
#ifndef VELMORA_CP1251_H
#define VELMORA_CP1251_H

#include <cstddef>

namespace velmora {

// CP1251 holds no more bytes than the UTF-8 text it comes from, so a buffer
// of the literal's size always suffices; the rest stays zero.
template <std::size_t N>
struct Cp1251Text {
  char bytes[N] = {};

  constexpr explicit Cp1251Text(const char (&utf8)[N]) {
    std::size_t out = 0;
    for (std::size_t in = 0; in + 1 < N;) {
      const unsigned char lead = static_cast<unsigned char>(utf8[in]);
      if (lead < 0x80) {
        bytes[out++] = static_cast<char>(lead);
        in += 1;
        continue;
      }
      // Only two-byte sequences occur in the texts: the Cyrillic block.
      if ((lead & 0xE0) != 0xC0 || in + 2 >= N) throw "not a two-byte UTF-8 sequence";
      const unsigned code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[in + 1]) & 0x3Fu);
      bytes[out++] = static_cast<char>(toCp1251(code));
      in += 2;
    }
  }

  static constexpr unsigned char toCp1251(unsigned code) {
    if (code >= 0x410 && code <= 0x44F) return static_cast<unsigned char>(code - 0x410 + 0xC0);
    if (code == 0x401) return 0xA8;  // Ё
    if (code == 0x451) return 0xB8;  // ё
    if (code == 0xAB) return 0xAB;   // «
    if (code == 0xBB) return 0xBB;   // »
    throw "character outside CP1251 message texts";
  }
};

}  // namespace velmora

#endif
