// Minimal DER for what OpenSSL has no types for (the CAdES evidence
// attributes) and for the shape of attribute values that is checked before
// OpenSSL reads them: a writer of definite-length elements and a reader
// whose every step goes through one bounds-checked cursor.
#ifndef MAVIK_DER_H
#define MAVIK_DER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mavik::der {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kUtcTime = 0x17;
constexpr uint8_t kGeneralizedTime = 0x18;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kContext0 = 0xA0;  // [0] constructed
constexpr uint8_t kContext4 = 0xA4;  // [4] constructed (directoryName)

// One element with the given tag around `content`.
Bytes Element(uint8_t tag, const Bytes& content);
// The concatenation of already encoded elements.
Bytes Concat(const std::vector<Bytes>& parts);
// An OBJECT IDENTIFIER element from dotted text; empty on a bad OID.
Bytes ObjectId(const char* dotted);

class Reader {
 public:
  Reader() = default;
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit Reader(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}

  bool empty() const { return size_ == 0; }
  // Reads the next element whatever its tag: its tag, its content and the
  // whole element (tag and length included).
  bool Next(uint8_t& tag, Reader& content, Bytes* whole = nullptr);
  // Reads the next element, which must carry `tag`.
  bool Expect(uint8_t tag, Reader& content, Bytes* whole = nullptr);
  // Reads the next element if it carries `tag`; true when it did.
  bool Optional(uint8_t tag, Reader& content);
  Bytes Remaining() const { return Bytes(data_, data_ + size_); }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace mavik::der

#endif
