// BER variants of DER test input: every constructed element rewritten with
// an indefinite length, for the tests that show an indefinite-length element
// decodes to the value of its definite twin.
#ifndef TESTS_ASN1_INDEFINITELENGTH_H
#define TESTS_ASN1_INDEFINITELENGTH_H

#include <cstddef>
#include <cstdint>

#include "CodecTestSupport.h"

namespace asn1test {

// A TLV read from DER (one-octet tags): tag octet, contents and the end of
// the element.
struct Element {
  uint8_t tag;
  size_t contents, end;
};

inline Element readElement(const Bytes& in, size_t at) {
  uint8_t tag = in[at++];
  size_t len = in[at++];
  if (len & 0x80) {
    size_t k = len & 0x7F;
    len = 0;
    while (k--) len = len << 8 | in[at++];
  }
  return {tag, at, at + len};
}

inline void rewriteIndefinite(const Bytes& in, size_t from, size_t to, Bytes& out, int& counter,
                              int dropEndOf) {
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

// DER rewritten in BER with every constructed element of indefinite length.
// `dropEndOf` names the constructed element (in order of appearance, from 0)
// whose end-of-contents is left out; -1 keeps them all.
inline Bytes indefinite(const Bytes& der, int dropEndOf = -1) {
  Bytes out;
  int counter = 0;
  rewriteIndefinite(der, 0, der.size(), out, counter, dropEndOf);
  return out;
}

// The inverse: BER whose constructed elements may have indefinite lengths,
// rewritten with definite ones. A decoder keeps the octets of an open type
// it does not resolve as received, so a re-encoded BER twin is compared with
// its DER original through this.
inline size_t definiteElement(const Bytes& in, size_t at, Bytes& out) {
  uint8_t tag = in[at++];
  if (in[at] != 0x80) {
    Element e = readElement(in, at - 1);
    if (!(tag & 0x20)) {
      out.insert(out.end(), in.begin() + static_cast<long>(at - 1), in.begin() + static_cast<long>(e.end));
      return e.end;
    }
    Bytes content;
    for (size_t inner = e.contents; inner < e.end;) inner = definiteElement(in, inner, content);
    Bytes element = tlv(tag, content);
    out.insert(out.end(), element.begin(), element.end());
    return e.end;
  }
  ++at;
  Bytes content;
  while (!(in[at] == 0x00 && in[at + 1] == 0x00)) at = definiteElement(in, at, content);
  Bytes element = tlv(tag, content);
  out.insert(out.end(), element.begin(), element.end());
  return at + 2;
}

inline Bytes definite(const Bytes& ber) {
  Bytes out;
  for (size_t at = 0; at < ber.size();) at = definiteElement(ber, at, out);
  return out;
}

}  // namespace asn1test

#endif  // TESTS_ASN1_INDEFINITELENGTH_H
