// Small helpers shared by every generated module. They hold the few steps
// that would otherwise be repeated at each constraint or optional component.
#ifndef ASN1_COMMON_GENERATEDSUPPORT_H
#define ASN1_COMMON_GENERATEDSUPPORT_H

#include <cstring>
#include <new>

#include "asn1rt/asn1rt.h"

namespace asn1data {

// Records a SIZE or value-range violation with the place it was found and the
// offending number, so that callers can tell which constraint failed.
inline int asn1ConstraintViolation(ASN1CTXT* pctxt, const char* where, int number) {
  rtErrAddStrParm(pctxt, where);
  rtErrAddIntParm(pctxt, number);
  return rtErrSetData(pctxt, ASN1RT_CONSTRAINT);
}

// True when the next identifier octet, constructed bit ignored, is `id`: how
// a tagged OPTIONAL component is recognised without consuming anything.
inline bool asn1NextIdIs(const ASN1CTXT* pctxt, uint8_t id) {
  if (xd_remaining(pctxt) == 0) return false;
  return (pctxt->buffer.data[pctxt->buffer.byteIndex] & ~0x20u) == id;
}

// An untagged OPTIONAL component is absent only when its decoder reported
// absence without consuming anything; any other failure is the parent's.
inline bool asn1IsAbsent(const ASN1CTXT* pctxt, int stat, size_t start, bool isChoice) {
  bool absence = stat == ASN1RT_NOT_FOUND ||
                 (isChoice && (stat == ASN1RT_END_OF_INPUT || stat == ASN1RT_NO_ALTERNATIVE));
  return absence && xd_getPosition(pctxt) == start;
}

// Characters of a text as its SIZE constraint counts them; a null text has none.
inline uint32_t asn1TextLength(const char* text) {
  return text ? static_cast<uint32_t>(std::strlen(text)) : 0u;
}
// UTF-8 counts characters; a malformed text gives ASN1RT_BAD_UTF8, which as an
// unsigned count fails every bound.
inline uint32_t asn1UTF8Length(const char* text) {
  return text ? static_cast<uint32_t>(rtUTF8Len(text)) : 0u;
}

// INTEGER held in 16 bits: a value that does not fit is too large for its
// holder, like any integer longer than its holder.
inline int asn1DecodeUInt16(ASN1CTXT* pctxt, uint16_t* value, ASN1TagType tagging, int length) {
  uint32_t number = 0;
  int stat = xd_unsigned(pctxt, &number, tagging, length);
  if (stat != 0) return stat;
  if (number > 0xFFFFu) return rtErrSetData(pctxt, ASN1RT_INT_OVERFLOW);
  *value = static_cast<uint16_t>(number);
  return 0;
}

// A BIT STRING without a bound: any length is accepted, the bits come from
// the heap (or the input under fast copy).
inline int asn1DecodeDynBits(ASN1CTXT* pctxt, ASN1TDynBitStr* value, ASN1TagType tagging, int length) {
  value->numbits = ASN1RT_ANY_BITS;
  return xd_bitstr(pctxt, value, tagging, length);
}

// A copy stops at the first block the heap refuses and leaves the status in
// the context, where the caller of the copy looks.
inline void asn1CopyExhausted(ASN1CTXT* pctxt) { rtErrSetData(pctxt, ASN1RT_NO_MEMORY); }

// A default-constructed T in a zero-filled block of the context heap, or null.
template <class T>
T* asn1HeapNew(ASN1CTXT* pctxt) {
  void* block = rtMemHeapAllocZ(pctxt, sizeof(T));
  return block ? new (block) T() : nullptr;
}

// An array of n default-constructed elements in the context heap; null when
// n is 0, when n times the element size overflows or when the heap is exhausted.
template <class T>
T* asn1HeapNewArray(ASN1CTXT* pctxt, size_t n) {
  if (n == 0) return nullptr;
  void* block = rtMemHeapAllocArrayZ(pctxt, n, sizeof(T));
  if (block == nullptr) return nullptr;
  T* elements = static_cast<T*>(block);
  for (size_t i = 0; i < n; ++i) new (elements + i) T();
  return elements;
}

// A default-constructed list element whose node shares its block.
template <class T>
T* asn1ListElementNew(ASN1CTXT* pctxt) {
  void* block = rtDListAllocNodeAndData(pctxt, sizeof(T));
  return block ? new (block) T() : nullptr;
}

// Encoders write a list last element first, going back through nodes that
// lie far apart in a large value. Asking for the previous node early lets its
// memory arrive while this element is written (a null node asks for nothing).
inline void asn1PrefetchNode(const ASN1TListNode* node) {
#if defined(__GNUC__)
  __builtin_prefetch(node);
#else
  (void)node;
#endif
}

// Releases a heap text and forgets it.
inline void asn1FreeText(ASN1CTXT* pctxt, const char*& text) {
  if (text) rtMemHeapFreePtr(pctxt, text);
  text = nullptr;
}

// Releases the octets of a dynamic string or open type and empties it, so a
// second free or a stale copy of the value can do no harm.
inline void asn1FreeOctets(ASN1CTXT* pctxt, ASN1TDynOctStr& value) {
  if (value.data) rtMemHeapFreePtr(pctxt, value.data);
  value.data = nullptr;
  value.numocts = 0;
}
inline void asn1FreeOctets(ASN1CTXT* pctxt, ASN1TDynBitStr& value) {
  if (value.data) rtMemHeapFreePtr(pctxt, value.data);
  value.data = nullptr;
  value.numbits = 0;
}
inline void asn1FreeOctets(ASN1CTXT* pctxt, ASN1TOpenType& value) {
  if (value.data) rtMemHeapFreePtr(pctxt, value.data);
  value.data = nullptr;
  value.numocts = 0;
}

// Members of an object set grouped by the last arc of their identifiers. A
// look-up walks only the members whose identifier ends in an arc of the same
// group, in set order, so it meets the same first equal member as a walk over
// the whole set, without comparing the identifiers of a few dozen others.
template <size_t Capacity>
class ObjectSetIndex {
 public:
  static constexpr size_t kEnd = Capacity;  // past the last member of a group

  ObjectSetIndex() {
    for (size_t g = 0; g < kGroups; ++g) first_[g] = last_[g] = kEnd;
    for (size_t m = 0; m < Capacity; ++m) next_[m] = kEnd;
  }

  // Members are added in set order.
  void add(size_t member, const ASN1OBJID& id) {
    size_t g = group(id);
    if (last_[g] == kEnd) {
      first_[g] = member;
    } else {
      next_[last_[g]] = member;
    }
    last_[g] = member;
  }

  // The first member that may have this identifier, then the next one.
  size_t first(const ASN1OBJID& id) const { return first_[group(id)]; }
  size_t next(size_t member) const { return next_[member]; }

 private:
  static constexpr size_t kGroups = 32;

  static size_t group(const ASN1OBJID& id) {
    if (id.count == 0 || id.count > ASN1RT_MAX_ARCS) return 0;
    return id.arcs[id.count - 1] % kGroups;
  }

  size_t first_[kGroups];
  size_t last_[kGroups];
  size_t next_[Capacity];
};

}  // namespace asn1data

#endif  // ASN1_COMMON_GENERATEDSUPPORT_H
