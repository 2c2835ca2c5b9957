// Helpers for tests of generated codecs: hex fixtures, and encoding or
// decoding one value through its control class and a message buffer.
#ifndef TESTS_ASN1_CODECTESTSUPPORT_H
#define TESTS_ASN1_CODECTESTSUPPORT_H

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "asn1rt/asn1rt.h"

namespace asn1test {

using Bytes = std::vector<uint8_t>;

// "30 06 04 01 AA" (spaces optional) to octets.
inline Bytes hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    int nibble = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::toupper(ch) - 'A' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  return out;
}

inline Bytes repeat(uint8_t octet, size_t count) { return Bytes(count, octet); }

// A whole file; empty when it cannot be read.
inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A definite-length TLV with a one-octet tag.
inline Bytes tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes length;
    for (size_t rest = n; rest != 0; rest >>= 8) length.insert(length.begin(), static_cast<uint8_t>(rest));
    out.push_back(static_cast<uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Constructed elements of definite length: SEQUENCE, SET and a context
// tag [n] (constructed), each around its parts.
inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, concat(parts)); }
inline Bytes set(std::initializer_list<Bytes> parts) { return tlv(0x31, concat(parts)); }
inline Bytes ctx(uint8_t n, std::initializer_list<Bytes> parts) {
  return tlv(static_cast<uint8_t>(0xA0 | n), concat(parts));
}

// A string element of that universal tag.
inline Bytes text(uint8_t tag, const std::string& s) { return tlv(tag, Bytes(s.begin(), s.end())); }

// An object identifier from its arcs.
inline ASN1TObjId objId(std::initializer_list<uint32_t> arcs) {
  std::vector<uint32_t> v(arcs);
  return ASN1TObjId(static_cast<uint32_t>(v.size()), v.data());
}

// The octets a decoded OCTET STRING or open type holds.
inline Bytes octets(const ASN1TDynOctStr& s) { return Bytes(s.data, s.data + s.numocts); }
inline Bytes octets(const ASN1TOpenType& s) { return Bytes(s.data, s.data + s.numocts); }

// The element at `index` (from 0) of a list of a decoded value.
template <class T>
const T& elementAt(const ASN1TSeqOfList& list, size_t index) {
  ASN1TListNode* node = list.head;
  while (index-- > 0) node = node->next;
  return *static_cast<const T*>(node->data);
}

// A context of the test's own, as the copy and free functions take it.
class Heap {
 public:
  Heap() : context_(new ASN1Context()) { context_->_ref(); }
  ~Heap() { context_->_unref(); }
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  ASN1CTXT* ctxt() { return context_->getPtr(); }
  ASN1Context* context() { return context_; }  // to attach values to

 private:
  ASN1Context* context_;
};

// What an encode or decode reported: status, output and the error parameters.
struct Outcome {
  int status = 0;
  Bytes bytes;
  std::string text;  // first string parameter of the error, if any
  std::string number;  // the integer parameter, as text

  static Outcome of(ASN1CTXT* ctxt, int status) {
    Outcome o;
    o.status = status;
    if (const char* p = rtErrGetParm(ctxt, 0)) o.text = p;
    if (const char* p = rtErrGetParm(ctxt, 1)) o.number = p;
    return o;
  }
};

// Encodes `value` with control class Control through `buffer`. Encoding may
// leave parts of the value in the buffer's heap (a table constraint stores the
// fresh encoding of its typed value), so such values need a buffer that
// outlives them.
template <class Control, class Value>
Outcome encodeWith(ASN1BEREncodeBuffer& buffer, Value& value) {
  Control control(buffer, value);
  int len = control.Encode();
  Outcome o = Outcome::of(buffer.getCtxtPtr(), len < 0 ? len : 0);
  if (len >= 0) o.bytes.assign(buffer.getMsgPtr(), buffer.getMsgPtr() + len);
  return o;
}

// Encodes `value` with control class Control through a fresh encode buffer.
template <class Control, class Value>
Outcome encodeValue(Value& value) {
  ASN1BEREncodeBuffer buffer;
  return encodeWith<Control>(buffer, value);
}

// Decodes into a value whose heap parts stay valid while the session lives.
class DecodeSession {
 public:
  explicit DecodeSession(const Bytes& input) : input_(input), buffer_(input_.data(), input_.size()) {}

  template <class Control, class Value>
  Outcome decode(Value& value) {
    Control control(buffer_, value);
    int status = control.Decode();
    return Outcome::of(buffer_.getCtxtPtr(), status);
  }

  ASN1CTXT* ctxt() { return buffer_.getCtxtPtr(); }
  ASN1Context* context() { return buffer_.getContext(); }
  size_t consumed() { return xd_getPosition(buffer_.getCtxtPtr()); }

 private:
  Bytes input_;
  ASN1BERDecodeBuffer buffer_;
};

template <class Control, class Value>
Outcome decodeValue(const Bytes& input, Value& value) {
  DecodeSession session(input);
  return session.decode<Control>(value);
}

// Decodes into a value whose parts the session keeps and, when it decodes,
// encodes it again: the outcome's octets are what the value writes back.
template <class Control, class Value>
Outcome readBack(DecodeSession& session, Value& value) {
  Outcome outcome = session.decode<Control>(value);
  if (outcome.status == 0) outcome.bytes = encodeValue<Control>(value).bytes;
  return outcome;
}

// What decoding, deep-copying and encoding both gave. The copy lives in a
// context of its own, taken before the original is encoded (encoding points
// a holder's octets into the encode buffer) and encoded after the decoding
// context and everything in it are gone.
struct RoundTrip {
  int status = -1;
  size_t consumed = 0;
  Bytes original, copied;
};

template <class Control, class Value>
RoundTrip roundTrip(const Bytes& input) {
  RoundTrip result;
  Value copy;
  {
    Value value;
    DecodeSession session(input);
    result.status = session.decode<Control>(value).status;
    result.consumed = session.consumed();
    if (result.status != 0) return result;
    Control control(value);
    control.getCopy(&copy);
    result.original = encodeValue<Control>(value).bytes;
  }
  result.copied = encodeValue<Control>(copy).bytes;
  return result;
}

}  // namespace asn1test

#endif  // TESTS_ASN1_CODECTESTSUPPORT_H
