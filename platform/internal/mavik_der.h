// The one way the platform's libraries turn an OpenSSL object into its DER
// bytes.
#ifndef MAVIK_DER_H
#define MAVIK_DER_H

#include <cstdint>
#include <vector>

namespace mavik {

// `encode` is the object's i2d function; empty when it cannot be encoded.
template <typename T>
std::vector<uint8_t> EncodeDer(const T* value, int (*encode)(const T*, unsigned char**)) {
  std::vector<uint8_t> out;
  int size = value == nullptr ? 0 : encode(value, nullptr);
  if (size <= 0) return out;
  out.resize(static_cast<size_t>(size));
  unsigned char* cursor = out.data();
  if (encode(value, &cursor) != size) out.clear();
  return out;
}

}  // namespace mavik

#endif
