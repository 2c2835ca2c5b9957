// Minimal two's complement form, shared by the integer encoders.
#ifndef ASN1RT_SRC_TWOS_COMPLEMENT_H
#define ASN1RT_SRC_TWOS_COMPLEMENT_H

#include <cstddef>
#include <cstdint>

namespace asn1rt {

// How many leading octets of a two's complement number repeat the sign of
// the octet after them and so may be dropped (DER keeps at least one).
inline size_t redundantSignOctets(const uint8_t* octets, size_t n) {
  size_t first = 0;
  while (first + 1 < n && ((octets[first] == 0x00 && !(octets[first + 1] & 0x80u)) ||
                           (octets[first] == 0xFF && (octets[first + 1] & 0x80u))))
    ++first;
  return first;
}

}  // namespace asn1rt

#endif
