// Lists and deep copies of run-time values.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "asn1rt/util.h"

// ---------------------------------------------------------------------------
// Doubly linked lists.
// ---------------------------------------------------------------------------

void rtDListInit(ASN1TSeqOfList* list) {
  if (list == nullptr) return;
  // Just resets the fields: nodes still linked are not released, so a list in use goes through one
  // of the free functions instead.
  list->count = 0;
  list->head = nullptr;
  list->tail = nullptr;
}

namespace {

// Sets each field of the node, so its memory need not be cleared beforehand. The list must not be
// null; both callers check that.
void linkAtTail(ASN1TSeqOfList* list, ASN1TListNode* node, void* data) {
  node->data = data;
  node->next = nullptr;
  // Takes the old tail, so this has to happen before list->tail is moved to the new node.
  node->prev = list->tail;
  if (list->tail != nullptr) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
  ++list->count;
}

}  // namespace

// Links data through a node allocated separately; the list stores the pointer and copies nothing.
// A null result leaves the list as it was.
ASN1TListNode* rtDListAppend(ASN1CTXT* ctxt, ASN1TSeqOfList* list, void* data) {
  if (list == nullptr) return nullptr;
  auto* node = static_cast<ASN1TListNode*>(rtMemHeapAlloc(ctxt, sizeof(ASN1TListNode)));
  if (node == nullptr) return nullptr;
  linkAtTail(list, node, data);
  return node;
}

// Allocates one zero-filled block with the node in front and the element behind it, and returns
// the element. The node is not linked until rtDListAppendNode is called with that pointer.
void* rtDListAllocNodeAndData(ASN1CTXT* ctxt, size_t elemSize) {
  if (elemSize > SIZE_MAX - sizeof(ASN1TListNode)) return nullptr;
  auto* block = static_cast<uint8_t*>(rtMemHeapAllocZ(ctxt, sizeof(ASN1TListNode) + elemSize));
  return block != nullptr ? block + sizeof(ASN1TListNode) : nullptr;
}

ASN1TListNode* rtDListAppendNode(ASN1CTXT* /*ctxt*/, ASN1TSeqOfList* list, void* data) {
  if (list == nullptr || data == nullptr) return nullptr;
  // Steps back from the element to the node in front of it. This holds just for pointers from
  // rtDListAllocNodeAndData; for other data it would write list links into unrelated memory.
  auto* node = reinterpret_cast<ASN1TListNode*>(static_cast<uint8_t*>(data) - sizeof(ASN1TListNode));
  linkAtTail(list, node, data);
  return node;
}

// An element that is no block start lies in its node's block and goes with it.
void rtDListFreeAll(ASN1CTXT* ctxt, ASN1TSeqOfList* list) {
  if (list == nullptr) return;
  for (ASN1TListNode* node = list->head; node != nullptr;) {
    // The successor is read before the node is released.
    ASN1TListNode* next = node->next;
    rtMemHeapFreePtr(ctxt, node->data);
    rtMemHeapFreePtr(ctxt, node);
    node = next;
  }
  rtDListInit(list);
}

// Releases the nodes and leaves separately allocated elements alive for whoever still holds them.
// An element that shares its node's block goes with the node.
void rtDListFreeNodes(ASN1CTXT* ctxt, ASN1TSeqOfList* list) {
  if (list == nullptr) return;
  for (ASN1TListNode* node = list->head; node != nullptr;) {
    ASN1TListNode* next = node->next;
    rtMemHeapFreePtr(ctxt, node);
    node = next;
  }
  rtDListInit(list);
}

void rtMemFreeOpenSeqExt(ASN1CTXT* ctxt, ASN1TSeqOfList* list) {
  if (list == nullptr) return;
  for (ASN1TListNode* node = list->head; node != nullptr; node = node->next) {
    auto* element = static_cast<ASN1TOpenType*>(node->data);
    if (element == nullptr) continue;
    // The octets are released first, while the elements that point to them can still be reached;
    // rtDListFreeAll then takes the elements and nodes.
    rtMemHeapFreePtr(ctxt, element->data);
    element->data = nullptr;
    element->numocts = 0;
  }
  rtDListFreeAll(ctxt, list);
}

// ---------------------------------------------------------------------------
// Copies.
// ---------------------------------------------------------------------------

namespace {

// A heap copy of n octets, or null for none; an exhausted heap leaves
// ASN1RT_NO_MEMORY in the context, where the caller of a copy looks.
const uint8_t* heapCopy(ASN1CTXT* ctxt, const void* src, size_t n) {
  // Null is returned both for an empty source and for an exhausted heap; the error recorded in the
  // context tells the two apart.
  if (n == 0 || src == nullptr) return nullptr;
  void* block = rtMemHeapAlloc(ctxt, n);
  if (block == nullptr) {
    rtErrSetData(ctxt, ASN1RT_NO_MEMORY);
    return nullptr;
  }
  std::memcpy(block, src, n);
  return static_cast<const uint8_t*>(block);
}

}  // namespace

void rtCopyOID(ASN1CTXT* /*ctxt*/, const ASN1OBJID* src, ASN1OBJID* dst) {
  if (src == nullptr || dst == nullptr || src == dst) return;
  // The count is capped at the size of the array, so an oversized count cannot carry the copy past
  // it. Arcs beyond the count keep their old values in dst.
  dst->count = std::min<uint32_t>(src->count, ASN1RT_MAX_ARCS);
  std::memcpy(dst->arcs, src->arcs, dst->count * sizeof dst->arcs[0]);
}

void rtCopyOctStr(ASN1CTXT* /*ctxt*/, uint32_t srcNumocts, const uint8_t* src, uint32_t* dstNumocts, uint8_t* dst,
                  size_t dstCapacity) {
  if (src == nullptr || dstNumocts == nullptr || dst == nullptr || src == dst) return;
  // A source longer than the destination is cut to its capacity without an error; the count stored
  // in dstNumocts shows how much was copied.
  size_t n = std::min<size_t>(srcNumocts, dstCapacity);
  std::memmove(dst, src, n);
  *dstNumocts = static_cast<uint32_t>(n);
}

void rtCopyBitStr(ASN1CTXT* /*ctxt*/, uint32_t srcNumbits, const uint8_t* src, uint32_t* dstNumbits, uint8_t* dst,
                  size_t dstCapacity) {
  if (src == nullptr || dstNumbits == nullptr || dst == nullptr || src == dst) return;
  // The limit is in bits: 20 bits into two octets are cut to 16, while with three octets of room
  // all 20 fit and three octets are copied.
  size_t bits = std::min<size_t>(srcNumbits, dstCapacity * 8);
  std::memmove(dst, src, (bits + 7) / 8);
  *dstNumbits = static_cast<uint32_t>(bits);
}

namespace {

// Octet strings and open types: a count and octets.
template <class Counted>
void copyCounted(ASN1CTXT* ctxt, const Counted* src, Counted* dst) {
  if (src == nullptr || dst == nullptr || src == dst) return;
  dst->data = heapCopy(ctxt, src->data, src->numocts);
  // The count follows the pointer, so a failed copy reads as an empty value and not as a count
  // without octets. Octets that dst held before are not released.
  dst->numocts = dst->data != nullptr ? src->numocts : 0;
}

}  // namespace

void rtCopyDynOctStr(ASN1CTXT* ctxt, const ASN1TDynOctStr* src, ASN1TDynOctStr* dst) { copyCounted(ctxt, src, dst); }

void rtCopyDynBitStr(ASN1CTXT* ctxt, const ASN1TDynBitStr* src, ASN1TDynBitStr* dst) {
  if (src == nullptr || dst == nullptr || src == dst) return;
  // Rounds up to whole octets, so the unused bits of the last one are copied as stored.
  dst->data = heapCopy(ctxt, src->data, (static_cast<size_t>(src->numbits) + 7) / 8);
  dst->numbits = dst->data != nullptr ? src->numbits : 0;
}

// Copies the terminator too, so even an empty string gets a block of its own. On an exhausted heap
// *dst becomes null, while a null src leaves it untouched.
void rtCopyCharStr(ASN1CTXT* ctxt, const char* src, const char** dst) {
  if (src == nullptr || dst == nullptr) return;
  *dst = reinterpret_cast<const char*>(heapCopy(ctxt, src, std::strlen(src) + 1));
}

namespace {

template <class Str>
void copyWideString(ASN1CTXT* ctxt, const Str* src, Str* dst) {
  if (src == nullptr || dst == nullptr || src == dst) return;
  using Unit = std::remove_pointer_t<decltype(src->data)>;
  // The unit size comes from the type of the data field, so one body serves both widths. The
  // product is formed in size_t to keep a large count from wrapping in 32 bits.
  const uint8_t* units = heapCopy(ctxt, src->data, size_t{src->nchars} * sizeof(Unit));
  // The heap block is the destination's own; the record keeps it writable.
  dst->data = reinterpret_cast<Unit*>(const_cast<uint8_t*>(units));
  dst->nchars = units != nullptr ? src->nchars : 0;
}

}  // namespace

void rtCopy16BitCharStr(ASN1CTXT* ctxt, const ASN1T16BitCharStr* src, ASN1T16BitCharStr* dst) {
  copyWideString(ctxt, src, dst);
}

void rtCopy32BitCharStr(ASN1CTXT* ctxt, const ASN1T32BitCharStr* src, ASN1T32BitCharStr* dst) {
  copyWideString(ctxt, src, dst);
}

void rtCopyOpenType(ASN1CTXT* ctxt, const ASN1TOpenType* src, ASN1TOpenType* dst) { copyCounted(ctxt, src, dst); }

// Builds a new list in dst with its own nodes, elements and octets, in the order of src. Whatever
// dst linked before is dropped without being released.
void rtCopyOpenTypeExt(ASN1CTXT* ctxt, const ASN1TSeqOfList* src, ASN1TSeqOfList* dst) {
  if (src == nullptr || dst == nullptr || src == dst) return;
  rtDListInit(dst);
  for (ASN1TListNode* node = src->head; node != nullptr; node = node->next) {
    // Zero-filled, so an element whose source is null remains a valid empty value when the copy
    // below returns early.
    auto* element = static_cast<ASN1TOpenType*>(rtMemHeapAllocZ(ctxt, sizeof(ASN1TOpenType)));
    // On failure the elements copied so far stay linked in dst, and the error in the context tells
    // the caller that the list is incomplete.
    if (element == nullptr || rtDListAppend(ctxt, dst, element) == nullptr) {
      rtErrSetData(ctxt, ASN1RT_NO_MEMORY);
      return;
    }
    rtCopyOpenType(ctxt, static_cast<const ASN1TOpenType*>(node->data), element);
  }
}
