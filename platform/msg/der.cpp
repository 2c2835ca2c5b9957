/*
 * Builds DER elements as byte strings and reads them back one at a time. Building goes from the
 * inside out, since an element's length precedes its content: joined parts become the content of
 * the next Element. Reading consumes a shrinking range and hands out each content as another
 * Reader, through which nested elements are read.
 */
#include "der.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "mavik_openssl.h"

namespace mavik::der {

namespace {

void AppendLength(Bytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t digits[sizeof(size_t)];
  size_t count = 0;
  // Collects the octets lowest first, to be written in reverse: 300 gives 2C, 01 and is encoded as
  // 82 01 2C.
  for (size_t rest = length; rest != 0; rest >>= 8) digits[count++] = static_cast<uint8_t>(rest);
  out.push_back(static_cast<uint8_t>(0x80 | count));
  while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

Bytes Element(uint8_t tag, const Bytes& content) {
  Bytes out;
  out.reserve(content.size() + 6);
  out.push_back(tag);
  AppendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes ObjectId(const char* dotted) {
  ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
  Bytes out = mavik::EncodeDer<ASN1_OBJECT>(object, i2d_ASN1_OBJECT);
  ASN1_OBJECT_free(object);
  return out;
}

// Only the single-byte tags and definite lengths of DER are accepted.
bool Reader::Next(uint8_t& tag, Reader& content, Bytes* whole) {
  if (size_ < 2) return false;
  tag = data_[0];
  if ((tag & 0x1F) == 0x1F) return false;
  size_t header = 2;
  size_t length = data_[1];
  if (length & 0x80) {
    size_t count = length & 0x7F;
    if (count == 0 || count > sizeof(size_t) || size_ < 2 + count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | data_[2 + i];
    header += count;
  }
  // Subtracting from size_, which is at least header here, cannot wrap, whereas adding a huge
  // length to header could.
  if (length > size_ - header) return false;
  content = Reader(data_ + header, length);
  if (whole != nullptr) whole->assign(data_, data_ + header + length);
  data_ += header + length;
  size_ -= header + length;
  return true;
}

// A failure leaves the position unchanged, but a mismatched tag has by then overwritten content
// and any whole.
bool Reader::Expect(uint8_t tag, Reader& content, Bytes* whole) {
  Reader copy = *this;
  uint8_t found = 0;
  if (!copy.Next(found, content, whole) || found != tag) return false;
  *this = copy;
  return true;
}

bool Reader::Optional(uint8_t tag, Reader& content) {
  return !empty() && data_[0] == tag && Expect(tag, content);
}

}  // namespace mavik::der
