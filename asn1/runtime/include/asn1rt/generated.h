// The behaviour every generated type shares, written once: constraint and
// absence helpers, heap construction, lists (codec, copy, free), the members
// of the control classes, the operations of information objects and the
// typed-value steps of holders. Generated functions are thin forwards to
// these (see README.md, "Conventions for generated code").
#ifndef ASN1RT_GENERATED_H
#define ASN1RT_GENERATED_H

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "asn1rt/asn1rt.h"

namespace asn1data {

template <class V>
using Asn1Encoder = int (*)(ASN1CTXT*, V*, ASN1TagType);
template <class V>
using Asn1Decoder = int (*)(ASN1CTXT*, V*, ASN1TagType, int);
template <class V>
using Asn1Copier = void (*)(ASN1CTXT*, V*, V*);
template <class V>
using Asn1Freer = void (*)(ASN1CTXT*, V*);

// ---------------------------------------------------------------------------
// Constraints, absence, small values.
// ---------------------------------------------------------------------------

// Records a SIZE or value-range violation with the place it was found and the
// offending number (as a signed 32-bit number), so that callers can tell
// which constraint failed.
template <class Number>
int asn1ConstraintViolation(ASN1CTXT* pctxt, const char* where, Number number) {
  rtErrAddStrParm(pctxt, where);
  rtErrAddIntParm(pctxt, static_cast<int>(number));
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

// Adds the length of a component just written to len; a failure (a negative
// length) is recorded and left in len instead, for the encoder to return.
inline bool asn1AddLength(ASN1CTXT* pctxt, int& len, int written) {
  if (written < 0) {
    len = rtErrSetData(pctxt, written);
    return false;
  }
  len += written;
  return true;
}

// A length or status just produced, a failure recorded: what an encoder or
// decoder that ends in one run-time call returns.
inline int asn1Recorded(ASN1CTXT* pctxt, int result) { return result < 0 ? rtErrSetData(pctxt, result) : result; }

// The identifier and length of a constructed type under explicit tagging
// (the caller's length stands under implicit tagging).
inline int asn1OpenContents(ASN1CTXT* pctxt, ASN1TagType tagging, uint8_t ident, int* length) {
  if (tagging != ASN1Explicit) return 0;
  int stat = xd_match1(pctxt, ident, length);
  return stat != 0 ? rtErrSetData(pctxt, stat) : 0;
}

// The end of a constructed type's contents (see ASN1DecodeScope::finish).
inline int asn1FinishContents(ASN1CTXT* pctxt, ASN1DecodeScope& scope) {
  int stat = scope.finish();
  return stat != 0 ? rtErrSetData(pctxt, stat) : 0;
}

// The identifier and length before contents of len octets under explicit
// tagging; a failure, of the contents or of the tag, is recorded.
inline int asn1CloseContents(ASN1CTXT* pctxt, ASN1TagType tagging, ASN1TAG tag, int len) {
  if (len < 0) return rtErrSetData(pctxt, len);
  if (tagging != ASN1Explicit) return len;
  len = xe_tag_len(pctxt, tag, len);
  return len < 0 ? rtErrSetData(pctxt, len) : len;
}

// An untagged OPTIONAL component found absent: its status is cleared and
// the next position is tried on the same octets.
inline bool asn1SkipAbsent(ASN1CTXT* pctxt, int stat, size_t start, bool isChoice) {
  if (!asn1IsAbsent(pctxt, stat, start, isChoice)) return false;
  rtErrReset(pctxt);
  return true;
}

// A complete element of the inner type inside an [n] EXPLICIT wrapper of
// the given length: decodeInner() reads it with explicit tagging; the
// wrapper's end-of-contents is consumed. Failures are recorded.
template <class DecodeInner>
int asn1DecodeWrapped(ASN1CTXT* pctxt, int length, DecodeInner decodeInner) {
  ASN1DecodeScope wrapper(pctxt, length);
  if (wrapper.status() != 0) return rtErrSetData(pctxt, wrapper.status());
  int stat = decodeInner();
  if (stat != 0) return rtErrSetData(pctxt, stat);
  stat = wrapper.finish();
  return stat != 0 ? rtErrSetData(pctxt, stat) : 0;
}

// A component whose context tag was recognised: reads the tag and length,
// then decodeComponent(length) reads its contents (IMPLICIT) or, with
// length 0, the complete element inside the wrapper (EXPLICIT). Failures
// are recorded.
template <class DecodeComponent>
int asn1DecodeTagged(ASN1CTXT* pctxt, bool explicitTag, DecodeComponent decodeComponent) {
  int length;
  int stat = xd_Tag1AndLen(pctxt, &length);
  if (stat != 0) return rtErrSetData(pctxt, stat);
  if (explicitTag) return asn1DecodeWrapped(pctxt, length, [&] { return decodeComponent(0); });
  stat = decodeComponent(length);
  return stat != 0 ? rtErrSetData(pctxt, stat) : 0;
}

// A parameter whose type is taken from the other arguments (as a value that
// converts to what the decoder takes).
template <class T>
struct Asn1Same {
  using Type = T;
};

// The same for a component whose decoder is a function of the usual shape.
template <class V>
int asn1DecodeTagged(ASN1CTXT* pctxt, bool explicitTag, Asn1Decoder<V> decode, typename Asn1Same<V>::Type* value) {
  return asn1DecodeTagged(pctxt, explicitTag, [&](int length) {
    return decode(pctxt, value, explicitTag ? ASN1Explicit : ASN1Implicit, length);
  });
}

// What a position of a SEQUENCE gives besides 0 (its component read) and a
// failure: the OPTIONAL component there is absent, or the mandatory one
// there is counted as found by its position though another element lies
// there (either way the next position is tried on the same octets); or the
// type has no component there.
constexpr int kAsn1Absent = 1;
constexpr int kAsn1FoundByPosition = 2;
constexpr int kAsn1NoPosition = 3;

// The components of a SEQUENCE whose identifier and length were read, one
// position per pass: step(position, start) reads the component at that
// position (start: where the pass began, for the absence test of an untagged
// OPTIONAL component). `mandatory` has a bit per mandatory position, counted
// as read when its step gives 0 or kAsn1FoundByPosition; fewer than all of
// them fail with -8. An element
// after the last position fails with -10, or is kept in `extensions` when
// the type ends in an extension marker. Then, still inside the element (its
// nesting level counted), after() gives the result: a holder decodes its
// typed value there. Failures are recorded.
template <class Step, class After>
int asn1DecodeComponents(ASN1CTXT* pctxt, int length, uint64_t mandatory, ASN1TSeqOfList* extensions, Step step,
                         After after) {
  ASN1DecodeScope scope(pctxt, length);
  if (scope.status() != 0) return rtErrSetData(pctxt, scope.status());
  uint64_t found = 0;
  for (unsigned position = 0; !scope.atEnd(); ++position) {
    int stat = step(position, xd_getPosition(pctxt));
    if (stat == kAsn1NoPosition) {
      if (extensions == nullptr) return rtErrSetData(pctxt, ASN1RT_EXTRA_ELEMENT);
      stat = xd_OpenTypeExt(pctxt, scope, extensions);
    }
    if (stat < 0) return rtErrSetData(pctxt, stat);
    if (stat != kAsn1Absent && position < 64) found |= mandatory & (uint64_t{1} << position);
  }
  if (found != mandatory) return rtErrSetData(pctxt, ASN1RT_MISSING_ELEMENT);
  int stat = asn1FinishContents(pctxt, scope);
  return stat != 0 ? stat : after();
}
template <class Step>
int asn1DecodeComponents(ASN1CTXT* pctxt, int length, uint64_t mandatory, ASN1TSeqOfList* extensions, Step step) {
  return asn1DecodeComponents(pctxt, length, mandatory, extensions, step, [] { return 0; });
}

// A CHOICE: the element's tag and length are read, then step(tag, length)
// decodes the alternative of that tag. A tag of no alternative (the step gives
// kAsn1NoPosition) fails with -11, the position put back before the tag.
// Failures are recorded.
template <class Step>
int asn1DecodeChoice(ASN1CTXT* pctxt, Step step) {
  ASN1TAG tag;
  int length;
  int stat = xd_tag_len(pctxt, &tag, &length);
  if (stat != 0) return rtErrSetData(pctxt, stat);
  stat = step(tag, length);
  if (stat == kAsn1NoPosition) {
    xd_rewindToMark(pctxt);
    return rtErrSetData(pctxt, ASN1RT_NO_ALTERNATIVE);
  }
  return asn1Recorded(pctxt, stat);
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

// An 8-bit character string of the universal tag number Tag, as a decoder
// of the usual shape.
template <ASN1TAG Tag>
int asn1DecodeText(ASN1CTXT* pctxt, const char** text, ASN1TagType tagging, int length) {
  return xd_charstr(pctxt, text, tagging, Tag, length);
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

// One alternative of a CHOICE, whose tag was read: decode(value) reads it
// into a fresh value; the selector and the member change together, only
// after success, so that a failed decode leaves the CHOICE as it was.
template <class T, class Decode>
int asn1DecodeHeldAlternative(ASN1CTXT* pctxt, uint32_t& selector, uint32_t number, T& member, Decode decode) {
  T held{};
  int stat = decode(held);
  if (stat != 0) return rtErrSetData(pctxt, stat);
  member = held;
  selector = number;
  return 0;
}

// The same for an alternative held by pointer: its value is a zero-filled
// block of the context heap.
template <class T, class Decode>
int asn1DecodePointerAlternative(ASN1CTXT* pctxt, uint32_t& selector, uint32_t number, T*& member, Decode decode);

// What follows a tag and length just read: the contents of that length
// (ASN1Implicit), or a complete element inside the [n] EXPLICIT wrapper of
// that length (ASN1Explicit).
template <class V>
int asn1DecodeAfterTag(ASN1CTXT* pctxt, Asn1Decoder<V> decode, V* value, ASN1TagType tagging, int length) {
  if (tagging != ASN1Explicit) return decode(pctxt, value, ASN1Implicit, length);
  return asn1DecodeWrapped(pctxt, length, [&] { return decode(pctxt, value, ASN1Explicit, 0); });
}

// The two forms for an alternative whose decoder is a function of the usual
// shape (taking the member's type, or a base of it).
template <class T, class U>
int asn1DecodeHeldAlternative(ASN1CTXT* pctxt, uint32_t& selector, uint32_t number, T& member,
                              Asn1Decoder<U> decode, ASN1TagType tagging, int length) {
  return asn1DecodeHeldAlternative(pctxt, selector, number, member, [&](T& held) {
    U* target = &held;
    return asn1DecodeAfterTag(pctxt, decode, target, tagging, length);
  });
}
template <class T, class U>
int asn1DecodePointerAlternative(ASN1CTXT* pctxt, uint32_t& selector, uint32_t number, T*& member,
                                 Asn1Decoder<U> decode, ASN1TagType tagging, int length) {
  return asn1DecodePointerAlternative(pctxt, selector, number, member, [&](T& value) {
    U* target = &value;
    return asn1DecodeAfterTag(pctxt, decode, target, tagging, length);
  });
}

// ---------------------------------------------------------------------------
// Heap blocks.
// ---------------------------------------------------------------------------

// A copy stops at the first block the heap refuses and leaves the status in
// the context, where the caller of the copy looks; the copy of an enclosing
// value stops after the part whose copy ran out, before its next part. (A
// copy begun in a context that holds -12 already stops after its first part.)
inline void asn1CopyExhausted(ASN1CTXT* pctxt) { rtErrSetData(pctxt, ASN1RT_NO_MEMORY); }
inline bool asn1CopyStopped(const ASN1CTXT* pctxt) { return rtErrGetStatus(pctxt) == ASN1RT_NO_MEMORY; }

// A text copied into the heap; a null text gives null.
inline void asn1CopyText(ASN1CTXT* pctxt, const char* const& source, const char*& destination) {
  if (&source == &destination) return;
  const char* copy = nullptr;
  rtCopyCharStr(pctxt, source, &copy);
  destination = copy;
}

// The destructor of a value with heap parts: they go through the context
// attached to it; a value without one leaves them to whoever made them.
template <class V>
void asn1FreeAttached(V* value, Asn1Freer<V> free) {
  if (ASN1CTXT* pctxt = value->getCtxtPtr()) free(pctxt, value);
}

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

template <class T, class Decode>
int asn1DecodePointerAlternative(ASN1CTXT* pctxt, uint32_t& selector, uint32_t number, T*& member, Decode decode) {
  T* value = asn1HeapNew<T>(pctxt);
  if (value == nullptr) return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);
  int stat = decode(*value);
  if (stat != 0) return rtErrSetData(pctxt, stat);
  member = value;
  selector = number;
  return 0;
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

// One element with its parts, from its node up to the node of its neighbour
// in reading order: a decoded or copied value lies in its heap in the order it
// was read, so that span holds the element and everything it points to.
// Asked for as a whole (a few kilobytes at most; otherwise the element
// alone), it arrives while the element before it is coded instead of one
// dependent miss after another.
template <class E>
inline void asn1PrefetchElement(const ASN1TListNode* node, const ASN1TListNode* neighbour) {
#if defined(__GNUC__)
  auto* from = reinterpret_cast<const char*>(node);
  auto* to = reinterpret_cast<const char*>(neighbour);
  if (neighbour == nullptr || from >= to || to - from > 4096) to = from + sizeof(ASN1TListNode) + sizeof(E);
  for (const char* line = from; line < to; line += 64) __builtin_prefetch(line);
#else
  (void)node;
  (void)neighbour;
#endif
}

// Only a list this long outgrows the caches, so that its elements are asked
// for whole; the nodes of a shorter one are asked for alone.
constexpr uint32_t kAsn1LongList = 256;

// Encoders go last element first: the one before this.
template <class E>
inline void asn1PrefetchBefore(const ASN1TSeqOfList& list, const ASN1TListNode* node) {
  if (node->prev == nullptr) return;
  if (list.count < kAsn1LongList) return asn1PrefetchNode(node->prev);
  asn1PrefetchElement<E>(node->prev, node);
}

// Copies go first element first: the one after this.
template <class E>
inline void asn1PrefetchAfter(const ASN1TSeqOfList& list, const ASN1TListNode* node) {
  if (node->next == nullptr) return;
  if (list.count < kAsn1LongList) return asn1PrefetchNode(node->next);
  asn1PrefetchElement<E>(node->next, node->next->next);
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

// ---------------------------------------------------------------------------
// Lists of structures, open types or fixed strings (linked lists).
// ---------------------------------------------------------------------------

// What a list type's codec checks: its identifier octet (0x10 or 0x11), the
// element count its decoder stops at (-10 beyond), and its SIZE bounds (-23
// with "pvalue->count" outside them).
struct Asn1ListRules {
  uint8_t ident;
  uint32_t limit;
  uint32_t minSize;
  uint32_t maxSize;
};
constexpr uint32_t kAsn1NoLimit = 0xFFFFFFFFu;

inline int asn1ListSizeCheck(ASN1CTXT* pctxt, const ASN1TSeqOfList& list, const Asn1ListRules& rules) {
  if (list.count < rules.minSize || list.count > rules.maxSize) {
    return asn1ConstraintViolation(pctxt, "pvalue->count", static_cast<int>(list.count));
  }
  return 0;
}

// decodeElement(pctxt, E&) reads one element with explicit tagging.
template <class E, class DecodeElement>
int asn1DecodeList(ASN1CTXT* pctxt, ASN1TSeqOfList* list, ASN1TagType tagging, int length,
                   const Asn1ListRules& rules, DecodeElement decodeElement) {
  int stat = asn1OpenContents(pctxt, tagging, rules.ident, &length);
  if (stat != 0) return stat;
  ASN1DecodeScope scope(pctxt, length);
  if (scope.status() != 0) return rtErrSetData(pctxt, scope.status());
  rtDListInit(list);
  while (!scope.atEnd()) {
    if (list->count >= rules.limit) return rtErrSetData(pctxt, ASN1RT_EXTRA_ELEMENT);
    E* element = asn1ListElementNew<E>(pctxt);
    if (element == nullptr) return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);
    stat = decodeElement(pctxt, *element);
    if (stat != 0) return rtErrSetData(pctxt, stat);
    rtDListAppendNode(pctxt, list, element);
  }
  stat = asn1ListSizeCheck(pctxt, *list, rules);
  if (stat != 0) return stat;
  return asn1FinishContents(pctxt, scope);
}

// encodeElement(pctxt, E&) writes one element with explicit tagging. A SET OF
// in DER order has its element encodings sorted before its tag is added.
template <class E, class EncodeElement>
int asn1EncodeList(ASN1CTXT* pctxt, ASN1TSeqOfList* list, ASN1TagType tagging, const Asn1ListRules& rules,
                   bool derOrder, EncodeElement encodeElement) {
  int stat = asn1ListSizeCheck(pctxt, *list, rules);
  if (stat != 0) return stat;
  int len = 0;
  ASN1SList locations;
  if (derOrder) rtSListInitEx(pctxt, &locations);
  for (ASN1TListNode* node = list->tail; node != nullptr; node = node->prev) {
    asn1PrefetchBefore<E>(*list, node);
    int ll = encodeElement(pctxt, *static_cast<E*>(node->data));
    if (ll < 0) return rtErrSetData(pctxt, ll);
    if (derOrder) {
      auto* where = static_cast<ASN1BufLocDescr*>(rtMemHeapAlloc(pctxt, sizeof(ASN1BufLocDescr)));
      if (where == nullptr || rtSListAppend(&locations, where) == nullptr) {
        return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);
      }
      xe_getBufLocDescr(pctxt, static_cast<size_t>(ll), where);
    }
    len += ll;
  }
  if (derOrder) len = xe_derCanonicalSort(pctxt, &locations);
  return asn1CloseContents(pctxt, tagging, rules.ident == 0x11 ? ASN1RT_TAG_SET : ASN1RT_TAG_SEQUENCE, len);
}

// copyElement(pctxt, E& source, E& copy); the destination is emptied first
// (its old nodes left to the heap). Stops at an exhausted heap (-12 recorded).
template <class E, class CopyElement>
void asn1CopyList(ASN1CTXT* pctxt, ASN1TSeqOfList* source, ASN1TSeqOfList* destination, CopyElement copyElement) {
  if (source == destination) return;
  rtDListInit(destination);
  for (ASN1TListNode* node = source->head; node != nullptr; node = node->next) {
    asn1PrefetchAfter<E>(*source, node);
    E* copy = asn1ListElementNew<E>(pctxt);
    if (copy == nullptr) return asn1CopyExhausted(pctxt);
    rtDListAppendNode(pctxt, destination, copy);
    copyElement(pctxt, *static_cast<E*>(node->data), *copy);
    if (asn1CopyStopped(pctxt)) return;
  }
}

// freeElement(pctxt, E&) releases an element's parts; then the nodes go.
template <class E, class FreeElement>
void asn1FreeList(ASN1CTXT* pctxt, ASN1TSeqOfList* list, FreeElement freeElement) {
  for (ASN1TListNode* node = list->head; node != nullptr; node = node->next) {
    freeElement(pctxt, *static_cast<E*>(node->data));
  }
  rtDListFreeAll(pctxt, list);
}
template <class E>
void asn1FreeList(ASN1CTXT* pctxt, ASN1TSeqOfList* list) {
  rtDListFreeAll(pctxt, list);
}

// ---------------------------------------------------------------------------
// Members of the control classes.
// ---------------------------------------------------------------------------

template <class V>
int asn1EncodeTo(ASN1CType& control, ASN1MessageBufferIF& buffer, V* value, Asn1Encoder<V> encode) {
  control.setMsgBuf(buffer);
  buffer.init();
  if (value == nullptr) return rtErrSetData(control.getCtxtPtr(), ASN1RT_INVALID_ARG);
  return encode(control.getCtxtPtr(), value, ASN1Explicit);
}

template <class V>
int asn1DecodeFrom(ASN1CType& control, ASN1MessageBufferIF& buffer, V* value, Asn1Decoder<V> decode) {
  control.setMsgBuf(buffer);
  buffer.init();
  if (value == nullptr) return rtErrSetData(control.getCtxtPtr(), ASN1RT_INVALID_ARG);
  return decode(control.getCtxtPtr(), value, ASN1Explicit, 0);
}

// A NULL type binds no value.
inline int asn1EncodeTo(ASN1CType& control, ASN1MessageBufferIF& buffer, Asn1Encoder<void> encode) {
  control.setMsgBuf(buffer);
  buffer.init();
  return encode(control.getCtxtPtr(), nullptr, ASN1Explicit);
}
inline int asn1DecodeFrom(ASN1CType& control, ASN1MessageBufferIF& buffer, Asn1Decoder<void> decode) {
  control.setMsgBuf(buffer);
  buffer.init();
  return decode(control.getCtxtPtr(), nullptr, ASN1Explicit, 0);
}

// getCopy: the bound value itself is returned untouched. A target with a
// context of its own takes the parts from that heap, so that they live as
// long as the target does; a copy made in the heap (no target) is not tied
// to the context: it lives as long as the heap does, and a reference held
// from inside the heap would keep the context alive for ever.
template <class V>
V* asn1GetCopy(ASN1CType& control, V* bound, V* target, Asn1Copier<V> copy) {
  if (target == bound) return target;
  ASN1CTXT* pctxt = control.getCtxtPtr();
  if constexpr (std::is_base_of_v<ASN1TPDU, V>) {
    if (target != nullptr && target->getCtxtPtr() != nullptr) pctxt = target->getCtxtPtr();
  }
  bool inHeap = target == nullptr;
  if (inHeap) {
    target = asn1HeapNew<V>(pctxt);
    if (target == nullptr) throw ASN1MessageBuffer::RTLError(ASN1RT_NO_MEMORY);
  }
  if (bound != nullptr) copy(pctxt, bound, target);
  if constexpr (std::is_base_of_v<ASN1TPDU, V>) {
    if (!inHeap) target->setContext(control.getContext());
  }
  return target;
}

// newCopy: a value of its own (plain new) with its parts in the object's heap.
template <class V>
V* asn1NewCopy(ASN1CType& control, V* bound, Asn1Copier<V> copy) {
  auto* value = new V();
  if (bound != nullptr) copy(control.getCtxtPtr(), bound, value);
  if constexpr (std::is_base_of_v<ASN1TPDU, V>) value->setContext(control.getContext());
  return value;
}

// operator= of list and bit-string classes: the parts come from this
// object's own heap; a list is emptied first.
template <class V>
void asn1Assign(ASN1CType& control, V* bound, V* source, Asn1Copier<V> copy) {
  if (bound == nullptr || source == nullptr || source == bound) return;
  copy(control.getCtxtPtr(), source, bound);
}
template <class V>
void asn1AssignList(ASN1CSeqOfList& control, V* bound, V* source, Asn1Copier<V> copy) {
  if (source == bound) return;
  control.clear();
  copy(control.getCtxtPtr(), source, bound);
}

// What every control class holds and does: the bound value, and the members
// that code and copy it. Base is the run-time class it builds on (ASN1CType,
// ASN1CSeqOfList or ASN1CBitStr), constructed from baseArgs. It adds no
// virtual member (EncodeTo and DecodeFrom are overridden in the base's order)
// and one data member, the bound value.
template <class Base, class V, Asn1Encoder<V> EncodeFn, Asn1Decoder<V> DecodeFn, Asn1Copier<V> CopyFn>
class Asn1ControlOf : public Base {
 protected:
  V* msgData;  // the bound value, null when none

  template <class... BaseArgs>
  explicit Asn1ControlOf(V* data, BaseArgs&&... baseArgs) : Base(std::forward<BaseArgs>(baseArgs)...), msgData(data) {}

 public:
  int EncodeTo(ASN1MessageBufferIF& msgBuf) override { return asn1EncodeTo(*this, msgBuf, msgData, EncodeFn); }
  int DecodeFrom(ASN1MessageBufferIF& msgBuf) override { return asn1DecodeFrom(*this, msgBuf, msgData, DecodeFn); }
  V* getCopy(V* pDstData = nullptr) { return asn1GetCopy(*this, msgData, pDstData, CopyFn); }
  V* newCopy() { return asn1NewCopy(*this, msgData, CopyFn); }
};

// The control class of a type whose value is held as V: a generated class
// derives from it and takes its constructors; the copy constructor
// ASN1C_T(ASN1C_T&) follows from this one.
template <class V, Asn1Encoder<V> EncodeFn, Asn1Decoder<V> DecodeFn, Asn1Copier<V> CopyFn>
class Asn1Control : public Asn1ControlOf<ASN1CType, V, EncodeFn, DecodeFn, CopyFn> {
  using Members = Asn1ControlOf<ASN1CType, V, EncodeFn, DecodeFn, CopyFn>;

 public:
  explicit Asn1Control(V& data) : Members(&data) {}
  Asn1Control(ASN1MessageBufferIF& msgBuf, V& data) : Members(&data, msgBuf) {}
  // Shares the original's context and buffer; binds a copy of its value made in that heap.
  Asn1Control(Asn1Control& original)
      : Members(original.msgData != nullptr ? original.getCopy() : nullptr, original) {}
};

// The same for a list type held as a list (V derives from ASN1TPDUSeqOfList),
// with operator=.
template <class V, Asn1Encoder<V> EncodeFn, Asn1Decoder<V> DecodeFn, Asn1Copier<V> CopyFn>
class Asn1ListControl : public Asn1ControlOf<ASN1CSeqOfList, V, EncodeFn, DecodeFn, CopyFn> {
  using Members = Asn1ControlOf<ASN1CSeqOfList, V, EncodeFn, DecodeFn, CopyFn>;

 public:
  explicit Asn1ListControl(V& data) : Members(&data, data) {}
  Asn1ListControl(ASN1MessageBufferIF& msgBuf, V& data) : Members(&data, msgBuf, data) {}
  // Shares the original's context; binds a copy of its list made in that heap.
  Asn1ListControl(Asn1ListControl& original) : Members(nullptr, *original.getContext(), *original.getCopy()) {
    this->msgData = static_cast<V*>(&this->getList());
  }
  // Empties the bound list and copies the other's into it, from this object's heap.
  Asn1ListControl& operator=(const Asn1ListControl& original) {
    asn1AssignList(*this, this->msgData, original.msgData, CopyFn);
    return *this;
  }
};

// The same for a list type held as an array, with its operator=: the
// other's elements copied into the bound value from this object's heap.
template <class V, Asn1Encoder<V> EncodeFn, Asn1Decoder<V> DecodeFn, Asn1Copier<V> CopyFn>
class Asn1ArrayControl : public Asn1Control<V, EncodeFn, DecodeFn, CopyFn> {
  using Base = Asn1Control<V, EncodeFn, DecodeFn, CopyFn>;

 public:
  using Base::Base;
  Asn1ArrayControl(Asn1ArrayControl& original) : Base(original) {}
  Asn1ArrayControl& operator=(const Asn1ArrayControl& original) {
    asn1Assign(*this, this->msgData, original.msgData, CopyFn);
    return *this;
  }
};

// The control class of a BIT STRING type: its bit-string base bound to the
// value's bits, a dynamic ASN1TDynBitStr or (Capacity bits) an inline array;
// a copy binds the base to the copy's bits, operator= copies the other's
// bits into the bound value.
template <class V, uint32_t Capacity, Asn1Encoder<V> EncodeFn, Asn1Decoder<V> DecodeFn, Asn1Copier<V> CopyFn>
class Asn1BitsControl : public Asn1ControlOf<ASN1CBitStr, V, EncodeFn, DecodeFn, CopyFn> {
  using Members = Asn1ControlOf<ASN1CBitStr, V, EncodeFn, DecodeFn, CopyFn>;

 public:
  explicit Asn1BitsControl(V& data) : Members(&data, data.data, data.numbits, Capacity) {}
  Asn1BitsControl(ASN1MessageBufferIF& msgBuf, V& data) : Members(&data, msgBuf, data.data, data.numbits, Capacity) {}
  Asn1BitsControl(Asn1BitsControl& original) : Members(nullptr, original) {
    if (original.msgData == nullptr) return;
    this->msgData = original.getCopy();
    this->init(this->msgData->data, this->msgData->numbits, Capacity);
  }
  Asn1BitsControl& operator=(const Asn1BitsControl& original) {
    asn1Assign(*this, this->msgData, original.msgData, CopyFn);
    return *this;
  }
};

template <Asn1Encoder<ASN1TDynBitStr> EncodeFn, Asn1Decoder<ASN1TDynBitStr> DecodeFn,
          Asn1Copier<ASN1TDynBitStr> CopyFn>
class Asn1DynBitsControl : public Asn1ControlOf<ASN1CBitStr, ASN1TDynBitStr, EncodeFn, DecodeFn, CopyFn> {
  using Members = Asn1ControlOf<ASN1CBitStr, ASN1TDynBitStr, EncodeFn, DecodeFn, CopyFn>;

 public:
  explicit Asn1DynBitsControl(ASN1TDynBitStr& data) : Members(&data, data) {}
  Asn1DynBitsControl(ASN1MessageBufferIF& msgBuf, ASN1TDynBitStr& data) : Members(&data, msgBuf, data) {}
  Asn1DynBitsControl(Asn1DynBitsControl& original) : Members(nullptr, original) {
    if (original.msgData == nullptr) return;
    this->msgData = original.getCopy();
    this->init(*this->msgData);
  }
  // The view follows the copied bits.
  Asn1DynBitsControl& operator=(const Asn1DynBitsControl& original) {
    asn1Assign(*this, this->msgData, original.msgData, CopyFn);
    if (this->msgData != nullptr) this->init(*this->msgData);
    return *this;
  }
};

// The control class of a type defined as another type: the other type's
// class (Base, bound to a V) with this type's own codec functions.
template <class Base, class V, Asn1Encoder<V> EncodeFn, Asn1Decoder<V> DecodeFn>
class Asn1AliasControl : public Base {
 public:
  using Base::Base;
  Asn1AliasControl(Asn1AliasControl& original) : Base(original) {}

  int EncodeTo(ASN1MessageBufferIF& msgBuf) override { return asn1EncodeTo(*this, msgBuf, this->msgData, EncodeFn); }
  int DecodeFrom(ASN1MessageBufferIF& msgBuf) override {
    return asn1DecodeFrom(*this, msgBuf, this->msgData, DecodeFn);
  }
};

// ---------------------------------------------------------------------------
// Information objects: the operations of an object whose field has a
// generated type V (control class C; Free may be null).
// ---------------------------------------------------------------------------
template <class V, class C, Asn1Encoder<V> Encode, Asn1Decoder<V> Decode, Asn1Copier<V> Copy,
          Asn1Freer<V> Free = nullptr>
struct Asn1TypedObject {
  static void* construct(ASN1CTXT* pctxt) { return asn1HeapNew<V>(pctxt); }

  static ASN1CType* constructControl(ASN1MessageBufferIF& buffer, void* value) {
    void* block = rtMemHeapAllocZ(buffer.getCtxtPtr(), sizeof(C));
    if (block == nullptr) return nullptr;
    return new (block) C(buffer, *static_cast<V*>(value));
  }

  // The memory stays in the heap it came from.
  static void destructControl(ASN1CType* control) {
    if (control != nullptr) control->~ASN1CType();
  }

  // Without a typed value the held octets are written unchanged.
  static int encode(ASN1CTXT* pctxt, Asn1TObject& object) {
    if (object.decoded == nullptr) return xe_OpenType(pctxt, object.encoded.data, object.encoded.numocts);
    return Encode(pctxt, static_cast<V*>(object.decoded), ASN1Explicit);
  }

  // The value is kept whatever the outcome.
  static int decode(ASN1CTXT* pctxt, Asn1TObject& object) {
    auto* value = asn1HeapNew<V>(pctxt);
    object.decoded = value;
    if (value == nullptr) return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);
    return Decode(pctxt, value, ASN1Explicit, 0);
  }

  static void copy(ASN1CTXT* pctxt, Asn1TObject& source, Asn1TObject& destination) {
    destination.decoded = nullptr;
    if (source.decoded == nullptr) return;
    auto* value = asn1HeapNew<V>(pctxt);
    if (value == nullptr) return asn1CopyExhausted(pctxt);
    Copy(pctxt, static_cast<V*>(source.decoded), value);
    destination.decoded = value;
  }

  // A type without heap parts has no free function.
  static void free(ASN1CTXT* pctxt, Asn1TObject& object) {
    Asn1Freer<V> release = Free;
    if (release != nullptr && object.decoded != nullptr) release(pctxt, static_cast<V*>(object.decoded));
    object.decoded = nullptr;
  }
};

// An object whose field is the NULL type T (control class C, functions with
// a trailing underscore): writes a NULL whatever is held, decodes no value.
template <class C, Asn1Encoder<void> Encode, Asn1Decoder<void> Decode>
struct Asn1NullObject {
  static void* construct(ASN1CTXT*) { return nullptr; }
  static ASN1CType* constructControl(ASN1MessageBufferIF& buffer, void*) {
    void* block = rtMemHeapAllocZ(buffer.getCtxtPtr(), sizeof(C));
    if (block == nullptr) return nullptr;
    return new (block) C(buffer);
  }
  static void destructControl(ASN1CType* control) {
    if (control != nullptr) control->~ASN1CType();
  }
  static int encode(ASN1CTXT* pctxt, Asn1TObject&) { return Encode(pctxt, nullptr, ASN1Explicit); }
  static int decode(ASN1CTXT* pctxt, Asn1TObject& object) {
    object.decoded = nullptr;
    return Decode(pctxt, nullptr, ASN1Explicit, 0);
  }
  static void copy(ASN1CTXT*, Asn1TObject&, Asn1TObject& destination) { destination.decoded = nullptr; }
  static void free(ASN1CTXT*, Asn1TObject& object) { object.decoded = nullptr; }
};

// An object whose field is the built-in NULL: no value and no control class.
struct Asn1BareNullObject {
  static void* construct(ASN1CTXT*) { return nullptr; }
  static ASN1CType* constructControl(ASN1MessageBufferIF&, void*) { return nullptr; }
  static void destructControl(ASN1CType*) {}
  static int encode(ASN1CTXT* pctxt, Asn1TObject&) {
    int len = xe_null(pctxt, ASN1Explicit);
    return len < 0 ? rtErrSetData(pctxt, len) : len;
  }
  static int decode(ASN1CTXT* pctxt, Asn1TObject& object) {
    object.decoded = nullptr;
    int stat = xd_null(pctxt, ASN1Explicit, 0);
    return stat != 0 ? rtErrSetData(pctxt, stat) : 0;
  }
  static void copy(ASN1CTXT*, Asn1TObject&, Asn1TObject& destination) { destination.decoded = nullptr; }
  static void free(ASN1CTXT*, Asn1TObject& object) { object.decoded = nullptr; }
};

// An object whose field is a built-in 8-bit string with no generated type
// (universal tag number Tag): the value is a heap cell holding a text, with
// no control class and no size check.
template <int Tag>
struct Asn1TextObject {
  static void* construct(ASN1CTXT* pctxt) { return asn1HeapNew<const char*>(pctxt); }
  static ASN1CType* constructControl(ASN1MessageBufferIF&, void*) { return nullptr; }
  static void destructControl(ASN1CType*) {}
  // Without a typed value the held octets are written unchanged.
  static int encode(ASN1CTXT* pctxt, Asn1TObject& object) {
    if (object.decoded == nullptr) return xe_OpenType(pctxt, object.encoded.data, object.encoded.numocts);
    return xe_charstr(pctxt, *static_cast<const char**>(object.decoded), ASN1Explicit, Tag);
  }
  static int decode(ASN1CTXT* pctxt, Asn1TObject& object) {
    auto* text = asn1HeapNew<const char*>(pctxt);
    object.decoded = text;
    if (text == nullptr) return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);
    return xd_charstr(pctxt, text, ASN1Explicit, Tag, 0);
  }
  static void copy(ASN1CTXT* pctxt, Asn1TObject& source, Asn1TObject& destination) {
    destination.decoded = nullptr;
    if (source.decoded == nullptr) return;
    auto* text = asn1HeapNew<const char*>(pctxt);
    if (text == nullptr) return asn1CopyExhausted(pctxt);
    rtCopyCharStr(pctxt, *static_cast<const char**>(source.decoded), text);
    destination.decoded = text;
  }
  // A text set by hand may lie outside the heap.
  static void free(ASN1CTXT* pctxt, Asn1TObject& object) {
    if (object.decoded != nullptr) {
      const char*& text = *static_cast<const char**>(object.decoded);
      if (text != nullptr && rtMemHeapCheckPtr(pctxt, text)) rtMemHeapFreePtr(pctxt, text);
      text = nullptr;
    }
    object.decoded = nullptr;
  }
};

// ---------------------------------------------------------------------------
// Holders: the typed value of an open type, through the object found for
// the holder's identifier (none: the octets are left as they are).
// ---------------------------------------------------------------------------

// Whether octets a value holds (received, or set by an earlier encode)
// stand for the typed value whose fresh encoding is fresh[0, len): they do
// when they are those octets, or when what they decode to encodes to them.
// The check decodes and encodes in a context of its own, so nothing of it
// stays in the value's heap.
template <class Object>
bool asn1HeldOctetsStandFor(Object* object, const Asn1TObject& value, const uint8_t* fresh, int len,
                            int (Object::*encode)(ASN1CTXT*, Asn1TObject&),
                            int (Object::*decode)(ASN1CTXT*, Asn1TObject&)) {
  const ASN1TOpenType& held = value.encoded;
  if (held.numocts == 0 || held.data == nullptr) return false;
  if (held.numocts == static_cast<uint32_t>(len) && std::memcmp(held.data, fresh, held.numocts) == 0) return true;
  ASN1CTXT scratch;
  if (rtInitContext(&scratch) != 0) return false;
  bool same = false;
  Asn1TObject received{held, nullptr, 0};
  if (xd_setp(&scratch, held.data, static_cast<int>(held.numocts), nullptr, nullptr) == 0 &&
      (object->*decode)(&scratch, received) == 0 && xe_setpGrowable(&scratch, ASN1RT_SHORT_BUFFER) == 0) {
    int again = (object->*encode)(&scratch, received);
    same = again == len && std::memcmp(xe_getp(&scratch), fresh, static_cast<size_t>(len)) == 0;
  }
  rtFreeContext(&scratch);
  return same;
}

// Encodes the typed value afresh. When the value's octets stand for the same
// value (see above), they stay and are what the holder writes: a received
// encoding, BER inside DER included, survives a round trip unchanged, so that
// a signature over it stays valid. Otherwise the octets are pointed at the
// fresh encoding, which stays in the context heap. Gives its length.
template <class Object>
int asn1EncodeTypedValue(ASN1CTXT* pctxt, Object* object, Asn1TObject& value,
                         int (Object::*encode)(ASN1CTXT*, Asn1TObject&),
                         int (Object::*decode)(ASN1CTXT*, Asn1TObject&)) {
  if (object == nullptr) return 0;
  ASN1ChildOutput out(pctxt);
  if (out.status() != 0) return rtErrSetData(pctxt, out.status());
  int len = (object->*encode)(pctxt, value);
  if (len < 0) return rtErrSetData(pctxt, len);
  if (asn1HeldOctetsStandFor(object, value, out.data(), len, encode, decode)) {
    return static_cast<int>(value.encoded.numocts);
  }
  value.encoded.numocts = static_cast<uint32_t>(len);
  value.encoded.data = len > 0 ? out.data() : nullptr;
  return len;
}

// Decodes the value's octets into its typed value.
template <class Object>
int asn1DecodeTypedValue(ASN1CTXT* pctxt, Object* object, Asn1TObject& value,
                         int (Object::*decode)(ASN1CTXT*, Asn1TObject&)) {
  if (object == nullptr) return 0;
  ASN1ChildInput in(pctxt, value.encoded.data, value.encoded.numocts);
  if (in.status() != 0) return rtErrSetData(pctxt, in.status());
  int stat = (object->*decode)(pctxt, value);
  return stat != 0 ? rtErrSetData(pctxt, stat) : 0;
}

// The typed value through the object, then the octets.
template <class Object>
void asn1CopyTypedValue(ASN1CTXT* pctxt, Object* object, Asn1TObject& source, Asn1TObject& destination,
                        void (Object::*copy)(ASN1CTXT*, Asn1TObject&, Asn1TObject&)) {
  if (object != nullptr && source.decoded != nullptr) {
    (object->*copy)(pctxt, source, destination);
    if (asn1CopyStopped(pctxt)) return;
  } else {
    destination.decoded = nullptr;
  }
  rtCopyOpenType(pctxt, &source.encoded, &destination.encoded);
}

// The typed value through the object, then the octets.
template <class Object>
void asn1FreeTypedValue(ASN1CTXT* pctxt, Object* object, Asn1TObject& value,
                        void (Object::*free)(ASN1CTXT*, Asn1TObject&)) {
  if (object != nullptr && value.decoded != nullptr) (object->*free)(pctxt, value);
  value.decoded = nullptr;
  asn1FreeOctets(pctxt, value.encoded);
}

// A wrapped holder: the typed value's octets are also the OCTET STRING's.
template <class Object>
int asn1EncodeWrappedValue(ASN1CTXT* pctxt, Object* object, ASN1TDynOctStr& octets, Asn1TObject& value,
                           int (Object::*encode)(ASN1CTXT*, Asn1TObject&),
                           int (Object::*decode)(ASN1CTXT*, Asn1TObject&)) {
  // Without an object or a typed value the octet string is written as it stands.
  if (object == nullptr || value.decoded == nullptr) return 0;
  int len = asn1EncodeTypedValue(pctxt, object, value, encode, decode);
  if (len < 0) return len;
  octets.numocts = value.encoded.numocts;
  octets.data = value.encoded.data;
  return len;
}

template <class Object>
int asn1DecodeWrappedValue(ASN1CTXT* pctxt, Object* object, ASN1TDynOctStr& octets, Asn1TObject& value,
                           int (Object::*decode)(ASN1CTXT*, Asn1TObject&)) {
  value.encoded.numocts = octets.numocts;
  value.encoded.data = octets.data;
  value.decoded = nullptr;
  if (octets.numocts == 0) return 0;
  return asn1DecodeTypedValue(pctxt, object, value, decode);
}

// A list of values typed by one identifier (as the values of an attribute).
template <class Object>
int asn1EncodeTypedValues(ASN1CTXT* pctxt, Object* object, ASN1TSeqOfList& values,
                          int (Object::*encode)(ASN1CTXT*, Asn1TObject&),
                          int (Object::*decode)(ASN1CTXT*, Asn1TObject&)) {
  int len = 0;
  if (object == nullptr) return 0;
  for (ASN1TListNode* node = values.head; node != nullptr; node = node->next) {
    len = asn1EncodeTypedValue(pctxt, object, *static_cast<Asn1TObject*>(node->data), encode, decode);
    if (len < 0) return len;
  }
  return len;
}

// The first failure stops here; the later values stay raw.
template <class Object>
int asn1DecodeTypedValues(ASN1CTXT* pctxt, Object* object, ASN1TSeqOfList& values,
                          int (Object::*decode)(ASN1CTXT*, Asn1TObject&)) {
  for (ASN1TListNode* node = values.head; node != nullptr && object != nullptr; node = node->next) {
    int stat = asn1DecodeTypedValue(pctxt, object, *static_cast<Asn1TObject*>(node->data), decode);
    if (stat != 0) return stat;
  }
  return 0;
}

template <class Object>
void asn1CopyTypedValues(ASN1CTXT* pctxt, Object* object, ASN1TSeqOfList& source, ASN1TSeqOfList& destination,
                         void (Object::*copy)(ASN1CTXT*, Asn1TObject&, Asn1TObject&)) {
  asn1CopyList<Asn1TObject>(pctxt, &source, &destination,
                            [object, copy](ASN1CTXT* p, Asn1TObject& from, Asn1TObject& to) {
                              asn1CopyTypedValue(p, object, from, to, copy);
                            });
}

template <class Object>
void asn1FreeTypedValues(ASN1CTXT* pctxt, Object* object, ASN1TSeqOfList& values,
                         void (Object::*free)(ASN1CTXT*, Asn1TObject&)) {
  asn1FreeList<Asn1TObject>(pctxt, &values, [object, free](ASN1CTXT* p, Asn1TObject& value) {
    asn1FreeTypedValue(p, object, value, free);
  });
}

// ---------------------------------------------------------------------------
// Object sets.
// ---------------------------------------------------------------------------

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

#endif  // ASN1RT_GENERATED_H
