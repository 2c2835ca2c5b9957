// An INTEGER of any length held as its content octets (big-endian two's
// complement, kept as given: redundant leading 00 or FF octets stay, and an
// empty value is not zero). The form of every serial number in the wrappers.
#ifndef NORVANE_ASN1_BIGINTEGER_H
#define NORVANE_ASN1_BIGINTEGER_H

#include "norvane/asn1/Framework.h"

namespace Norvane {
namespace ASN1 {

class CBigInteger {
 public:
  CBigInteger();
  // A null pointer with a nonzero count throws 0x80070057.
  CBigInteger(const unsigned char* bytes, unsigned long count);
  // `size` zero octets.
  explicit CBigInteger(unsigned long size);
  CBigInteger(const CBigInteger& other);
  CBigInteger& operator=(const CBigInteger& other);

  // Adds one to the unsigned number in the octets from `first` to the end;
  // a carry out of them is dropped.
  void increment(int first);
  // Adds a value of the same octet count (else 0x80070057); returns the
  // unsigned carry out of the top octet.
  int add(const CBigInteger& other);
  CBigInteger& operator++();
  CBigInteger operator++(int);

  // Numeric order: -1, 0 or 1. An empty value orders after every negative
  // value and before every other one.
  int compare(const CBigInteger& other) const;
  // A copy with the sign bit cleared (not the negation).
  CBigInteger abs() const;

  // The INTEGER element, in its shortest form; an empty value throws
  // 0x80093101.
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  friend void BigIntegerToString(const CBigInteger& value, CBlob& text);
  friend void StringToBigInteger(const char* text, CBigInteger& value);

  CBlob bytes_;
  ReceivedEncoding received_;
};

bool operator==(const CBigInteger& a, const CBigInteger& b);
bool operator!=(const CBigInteger& a, const CBigInteger& b);
bool operator<(const CBigInteger& a, const CBigInteger& b);
bool operator>(const CBigInteger& a, const CBigInteger& b);
bool operator<=(const CBigInteger& a, const CBigInteger& b);
bool operator>=(const CBigInteger& a, const CBigInteger& b);

// The run-time's big-integer text: "0x" and two upper-case digits per octet,
// zero-terminated in the blob.
void BigIntegerToString(const CBigInteger& value, CBlob& text);
// "0x" and at least one hexadecimal digit (else 0x80093101); an odd number of
// digits is read with a leading 0.
void StringToBigInteger(const char* text, CBigInteger& value);
// The text of BigIntegerToString in ctxt's heap.
char* BigIntegerToASN1String(ASN1CTXT* ctxt, const CBigInteger& value);
void ASN1StringToBigInteger(const char* text, CBigInteger& value);

// Adds one to the unsigned number in bytes[first, count); the octet at
// count - 1 is always the first one looked at.
void ASN1T_BigInt_inc(unsigned char* bytes, int count, int first);

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_BIGINTEGER_H
