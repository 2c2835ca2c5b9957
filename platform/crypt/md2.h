// MD2 message digest (RFC 1319), which OpenSSL 3 no longer offers.
#ifndef MAVIK_MD2_H
#define MAVIK_MD2_H

#include <cstddef>
#include <cstdint>

namespace mavik {

class Md2 {
 public:
  static constexpr size_t kDigestSize = 16;
  void Update(const uint8_t* data, size_t size);
  void Final(uint8_t digest[kDigestSize]);

 private:
  void Compress(const uint8_t block[16]);

  uint8_t state_[48] = {};
  uint8_t checksum_[16] = {};
  uint8_t buffer_[16] = {};
  size_t buffered_ = 0;
};

}  // namespace mavik

#endif
