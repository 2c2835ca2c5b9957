// What every fuzz target of the generated modules does with its input: decode
// it as one type after another; whatever decodes is deep-copied, the value
// and its copy are encoded and must agree, and both are freed.
#ifndef TESTS_ASN1_FUZZ_FUZZTARGET_H
#define TESTS_ASN1_FUZZ_FUZZTARGET_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asn1rt/asn1rt.h"

// How many inputs decoded as one of the types (defined by each target): the
// replay driver checks that the target reaches past the first octets.
extern size_t fuzzInputsDecoded;

namespace asn1fuzz {

template <class Value>
std::vector<uint8_t> encode(int (*encoder)(ASN1CTXT*, Value*, ASN1TagType), Value& value) {
  ASN1BEREncodeBuffer buffer;
  if (buffer.init() != 0) return {};
  int len = encoder(buffer.getCtxtPtr(), &value, ASN1Explicit);
  if (len < 0) return {};
  return std::vector<uint8_t>(buffer.getMsgPtr(), buffer.getMsgPtr() + len);
}

template <class Value>
void exercise(const uint8_t* data, size_t size, int (*decoder)(ASN1CTXT*, Value*, ASN1TagType, int),
              int (*encoder)(ASN1CTXT*, Value*, ASN1TagType), void (*copier)(ASN1CTXT*, Value*, Value*),
              void (*freer)(ASN1CTXT*, Value*)) {
  ASN1BERDecodeBuffer input(data, size);
  if (input.init() != 0) return;
  ASN1CTXT* ctxt = input.getCtxtPtr();
  Value value;
  int stat = decoder(ctxt, &value, ASN1Explicit, 0);
  if (stat == 0) {
    ++fuzzInputsDecoded;
    Value copy;
    copier(ctxt, &value, &copy);
    std::vector<uint8_t> original = encode(encoder, value);
    std::vector<uint8_t> copied = encode(encoder, copy);
    if (original != copied) std::abort();
    freer(ctxt, &copy);
  }
  freer(ctxt, &value);
}

}  // namespace asn1fuzz

#endif  // TESTS_ASN1_FUZZ_FUZZTARGET_H
