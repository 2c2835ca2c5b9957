// Encodings that the tests of the generator's pattern module share.
#ifndef TESTS_ASN1_PATTERN_PATTERNFIXTURES_H
#define TESTS_ASN1_PATTERN_PATTERNFIXTURES_H

#include <cstdint>

#include "CodecTestSupport.h"

namespace asn1test {

inline const Bytes kKindPair = hex("06 04 2A 03 04 05");     // id-pattern-item: a Pair
inline const Bytes kKindUnknown = hex("06 04 2A 03 04 08");  // in no set

// A Pair of two one-octet INTEGERs.
inline Bytes pairEncoding(uint8_t a, uint8_t b) { return tlv(0x30, concat({tlv(0x02, {a}), tlv(0x02, {b})})); }

}  // namespace asn1test

#endif  // TESTS_ASN1_PATTERN_PATTERNFIXTURES_H
