// Helpers for tests that take DER apart or rewrite it: one element's place,
// the children of a constructed element, the same encoding in BER with every
// constructed element of indefinite length, and back.
#ifndef TESTS_ASN1_BERTESTSUPPORT_H
#define TESTS_ASN1_BERTESTSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CodecTestSupport.h"

namespace asn1test {

// A TLV read from DER (one-octet tag, definite length): tag octet, start of
// the element, start of its contents and its end.
struct Element {
  uint8_t tag;
  size_t start, contents, end;
};

inline Element readElement(const Bytes& in, size_t at) {
  size_t start = at;
  uint8_t tag = in[at++];
  size_t len = in[at++];
  if (len & 0x80) {
    size_t k = len & 0x7F;
    len = 0;
    while (k--) len = len << 8 | in[at++];
  }
  return {tag, start, at, at + len};
}

// The elements inside a constructed element.
inline std::vector<Element> children(const Bytes& in, const Element& parent) {
  std::vector<Element> out;
  for (size_t at = parent.contents; at < parent.end; at = out.back().end) out.push_back(readElement(in, at));
  return out;
}

// The complete encoding of an element.
inline Bytes bytesOf(const Bytes& in, const Element& e) {
  return Bytes(in.begin() + static_cast<long>(e.start), in.begin() + static_cast<long>(e.end));
}

// A DER element under another tag, implicitly: its contents kept.
inline Bytes retagged(uint8_t tag, const Bytes& der) {
  Element e = readElement(der, 0);
  return tlv(tag, Bytes(der.begin() + static_cast<long>(e.contents), der.end()));
}

namespace detail {

inline void rewriteIndefinite(const Bytes& in, size_t from, size_t to, Bytes& out, int& counter, int dropEndOf) {
  for (size_t at = from; at < to;) {
    Element e = readElement(in, at);
    if (e.tag & 0x20) {
      int index = counter++;
      out.insert(out.end(), {e.tag, 0x80});
      rewriteIndefinite(in, e.contents, e.end, out, counter, dropEndOf);
      if (index != dropEndOf) out.insert(out.end(), {0x00, 0x00});
    } else {
      Bytes primitive =
          tlv(e.tag, Bytes(in.begin() + static_cast<long>(e.contents), in.begin() + static_cast<long>(e.end)));
      out.insert(out.end(), primitive.begin(), primitive.end());
    }
    at = e.end;
  }
}

// One element of BER (one-octet tag) rewritten with definite lengths, its
// constructed contents element by element; `at` moves past it.
inline Bytes definiteElement(const Bytes& in, size_t& at) {
  uint8_t tag = in[at++];
  size_t first = in[at++];
  Bytes contents;
  if (first == 0x80) {
    while (in[at] != 0 || in[at + 1] != 0) {
      Bytes child = definiteElement(in, at);
      contents.insert(contents.end(), child.begin(), child.end());
    }
    at += 2;
    return tlv(tag, contents);
  }
  size_t len = first;
  if (first & 0x80) {
    len = 0;
    for (size_t k = first & 0x7F; k != 0; --k) len = len << 8 | in[at++];
  }
  size_t end = at + len;
  if (tag & 0x20) {
    while (at < end) {
      Bytes child = definiteElement(in, at);
      contents.insert(contents.end(), child.begin(), child.end());
    }
  } else {
    contents.assign(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(end));
    at = end;
  }
  return tlv(tag, contents);
}

}  // namespace detail

// DER rewritten in BER with every constructed element of indefinite length
// (the contents of primitive elements, OCTET STRINGs holding DER among them,
// stay as they are). `dropEndOf` names the constructed element (in order of
// appearance, from 0) whose end-of-contents is left out; -1 keeps them all.
inline Bytes indefinite(const Bytes& der, int dropEndOf = -1) {
  Bytes out;
  int counter = 0;
  detail::rewriteIndefinite(der, 0, der.size(), out, counter, dropEndOf);
  return out;
}

// The inverse for well-formed input: every indefinite length made definite,
// so that an encoding that keeps received BER parts compares with the DER it
// was made from.
inline Bytes definite(const Bytes& ber) {
  Bytes out;
  for (size_t at = 0; at < ber.size();) {
    Bytes e = detail::definiteElement(ber, at);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

}  // namespace asn1test

#endif  // TESTS_ASN1_BERTESTSUPPORT_H
