// The body of the generated modules' fuzz targets: arbitrary octets decoded
// as one type; whatever decodes is deep-copied, encoded and freed, and the
// copy must encode to the same value as the one it was made from.
#ifndef TESTS_ASN1_FUZZTARGET_H
#define TESTS_ASN1_FUZZTARGET_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asn1rt/asn1rt.h"

// How many inputs decoded as one of the types: the replay driver
// (fuzz_replay_main.cpp) checks that the target reaches past the first
// octets. Defined by each target.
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

// The octets decoded again and written afresh.
template <class Value>
std::vector<uint8_t> rewritten(const std::vector<uint8_t>& octets, int (*decoder)(ASN1CTXT*, Value*, ASN1TagType, int),
                               int (*encoder)(ASN1CTXT*, Value*, ASN1TagType), void (*freer)(ASN1CTXT*, Value*)) {
  ASN1BERDecodeBuffer input(octets.data(), octets.size());
  if (input.init() != 0) return {};
  Value value;
  std::vector<uint8_t> out;
  if (decoder(input.getCtxtPtr(), &value, ASN1Explicit, 0) == 0) out = encode(encoder, value);
  freer(input.getCtxtPtr(), &value);
  return out;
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
    // The copy is made before anything is encoded: encoding points a
    // holder's octets into the encode buffer.
    Value copy;
    copier(ctxt, &value, &copy);
    std::vector<uint8_t> original = encode(encoder, value);
    std::vector<uint8_t> copied = encode(encoder, copy);
    // A copy that takes a holder's octets without its typed value writes
    // them as received, where the original writes its typed value afresh:
    // then what the copy wrote must read back as the same value.
    if (original != copied && rewritten(copied, decoder, encoder, freer) != original) std::abort();
    freer(ctxt, &copy);
  }
  freer(ctxt, &value);
}

}  // namespace asn1fuzz

#endif  // TESTS_ASN1_FUZZTARGET_H
