// Encoders: write backwards, so a constructed value is produced last part
// first and its tag and length follow its contents.
#include <algorithm>
#include <cstring>
#include <vector>

#include "asn1rt/util.h"
#include "cursor.h"
#include "twos_complement.h"

using asn1rt::fail;

namespace {

// Turns C++ values into BER/DER octets held at the end of the context's buffer, with byteIndex
// marking the first octet written so far. The typed encoders build their contents locally or take
// them from the caller, put them in front of what is already there, and under explicit tagging add
// the universal identifier and length before them. They return the number of octets added or a
// negative status, so a caller sums the results of the parts, last part first, and passes the sum
// to xe_tag_len. For a SET OF, the position of an element is recorded after it is written, and the
// recorded elements are then sorted in place.
constexpr size_t kGrowStep = 16384;

// Moves the encoding to a larger heap block and keeps it flush with the end, so the new room
// appears in front. With size 16384, byteIndex 100 and need 300, extra is 16384, the new size
// 32768, and the 16284 used octets start at byteIndex 16484.
int grow(ASN1CTXT* ctxt, size_t need) {
  ASN1Buffer& buf = ctxt->buffer;
  size_t used = buf.size - buf.byteIndex;
  // Doubles at least: a buffer from xe_setp starts at kGrowStep, so it still
  // grows by that much or more; a short one reaches the size it needs in a
  // few steps without each short encoding paying for a large block.
  size_t extra = std::max(need, buf.size);
  if (buf.size > SIZE_MAX / 2 - extra) return ASN1RT_NO_MEMORY;
  size_t newSize = buf.size + extra;
  auto* block = static_cast<uint8_t*>(rtMemHeapAlloc(ctxt, newSize));
  if (block == nullptr) return ASN1RT_NO_MEMORY;
  if (used != 0) std::memcpy(block + newSize - used, buf.data + buf.byteIndex, used);
  // The old block is released after the copy, so pointers into the encoding taken before this call
  // no longer refer to the current buffer. Distances from the end stay valid.
  rtMemHeapFreePtr(ctxt, buf.data);
  buf.data = block;
  buf.size = newSize;
  buf.byteIndex = newSize - used;
  return ASN1RT_OK;
}

// Room for n more octets in front of the encoding.
int reserve(ASN1CTXT* ctxt, size_t n) {
  ASN1Buffer& buf = ctxt->buffer;
  // A context that was given no buffer gets a growable one on its first write.
  if (buf.data == nullptr && !buf.growable) {
    int stat = xe_setp(ctxt, nullptr, 0);
    if (stat != ASN1RT_OK) return stat;
  }
  if (n <= buf.byteIndex) return ASN1RT_OK;
  // Memory supplied by the caller through xe_setp has a fixed size, so running out of room there
  // is an error.
  if (!buf.growable) return ASN1RT_BUFFER_FULL;
  return grow(ctxt, n);
}

// Copies n octets in front of the encoding and returns n. Failures come back as a bare status; the
// callers record it in the context through fail.
int put(ASN1CTXT* ctxt, const uint8_t* data, size_t n) {
  // The count is returned as an int, where negative values mean errors, so larger lengths are
  // refused.
  if (n > 0x7FFFFFFFu) return ASN1RT_BAD_LENGTH;
  int stat = reserve(ctxt, n);
  if (stat != ASN1RT_OK) return stat;
  ctxt->buffer.byteIndex -= n;
  if (n != 0) std::memcpy(ctxt->buffer.data + ctxt->buffer.byteIndex, data, n);
  return static_cast<int>(n);
}

int putOctet(ASN1CTXT* ctxt, uint8_t octet) { return put(ctxt, &octet, 1); }

// Base-128 digits, most significant first, the continuation bit on all but
// the last (tag numbers above 30, object identifier arcs).
size_t base128(uint64_t value, uint8_t* out) {
  // Ten groups of seven bits are enough for a 64-bit value. They are collected lowest first and
  // then written out in reverse: 840 is 6 * 128 + 72 and becomes 86 48. Zero still yields one
  // octet, because the loop runs at least once.
  uint8_t groups[10];
  size_t g = 0;
  do {
    groups[g++] = value & 0x7Fu;
    value >>= 7;
  } while (value != 0);
  size_t n = 0;
  while (g > 0) {
    --g;
    out[n++] = static_cast<uint8_t>(groups[g] | (g != 0 ? 0x80u : 0u));
  }
  return n;
}

// Identifier and length octets of one element, in order.
size_t headerOctets(ASN1TAG tag, int length, uint8_t* out) {
  size_t n = 0;
  // The top three bits of the tag go straight into the identifier: the class and the constructed
  // flag.
  uint8_t first = static_cast<uint8_t>((tag >> 24) & 0xE0u);
  uint32_t number = tag & ASN1RT_TAG_NUMBER_MASK;
  if (number < 31) {
    out[n++] = static_cast<uint8_t>(first | number);
  } else {
    // Number bits of 31 announce that the tag number follows in base 128.
    out[n++] = static_cast<uint8_t>(first | 0x1Fu);
    n += base128(number, out + n);
  }
  if (length == ASN1RT_INDEFINITE_LEN) {
    out[n++] = 0x80;
  } else if (length < 0x80) {
    out[n++] = static_cast<uint8_t>(length);
  } else {
    uint8_t digits[4];
    size_t d = 0;
    // Collects the length octets lowest first, to be emitted in reverse after their count. A
    // length of 300 is 0x012C and gives 82 01 2C.
    for (uint32_t v = static_cast<uint32_t>(length); v != 0; v >>= 8) digits[d++] = static_cast<uint8_t>(v);
    out[n++] = static_cast<uint8_t>(0x80u | d);
    while (d > 0) out[n++] = digits[--d];
  }
  return n;
}

// Universal tag and length around contents just written, under explicit tagging.
int wrap(ASN1CTXT* ctxt, ASN1TAG tag, ASN1TagType tagging, int contentLength) {
  // A negative length is the status of the write before it, so the result of put can be passed in
  // unchecked and is recorded here.
  if (contentLength < 0) return fail(ctxt, contentLength);
  // Without explicit tagging just the contents are written, and the caller puts its own tag and
  // length in front of them.
  if (tagging != ASN1Explicit) return contentLength;
  return xe_tag_len(ctxt, tag, contentLength);
}

int putContents(ASN1CTXT* ctxt, ASN1TAG tag, ASN1TagType tagging, const uint8_t* data, size_t n) {
  return wrap(ctxt, tag, tagging, put(ctxt, data, n));
}

// Minimal two's complement octets of value; returns the count.
size_t signedOctets(int64_t value, uint8_t* out) {
  uint8_t all[9];
  size_t n = 0;
  // Spreads the value over eight octets, most significant first, before the redundant leading ones
  // are dropped. 128 keeps a zero octet and becomes 00 80, since a lone 80 would read as -128.
  for (int shift = 56; shift >= 0; shift -= 8) all[n++] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> shift);
  size_t first = asn1rt::redundantSignOctets(all, n);
  std::memcpy(out, all + first, n - first);
  return n - first;
}

}  // namespace

// ---------------------------------------------------------------------------
// Buffer.
// ---------------------------------------------------------------------------

int xe_setp(ASN1CTXT* ctxt, uint8_t* buf, size_t size) {
  if (buf == nullptr) {
    if (size != 0) return fail(ctxt, ASN1RT_INVALID_ARG);
    return xe_setpGrowable(ctxt, kGrowStep);
  }
  // byteIndex starts at size, which means empty: writing proceeds from the end of the caller's
  // memory towards its start.
  ctxt->buffer = ASN1Buffer{buf, size, size, false};
  return ASN1RT_OK;
}

int xe_setpGrowable(ASN1CTXT* ctxt, size_t size) {
  size = std::max<size_t>(size, 1);
  auto* block = static_cast<uint8_t*>(rtMemHeapAlloc(ctxt, size));
  if (block == nullptr) return fail(ctxt, ASN1RT_NO_MEMORY);
  ctxt->buffer = ASN1Buffer{block, size, size, true};
  return ASN1RT_OK;
}

// Points at the first octet of the encoding. A later write moves that start and may replace the
// block, so the pointer is to be fetched after the last write.
uint8_t* xe_getp(ASN1CTXT* ctxt) {
  if (ctxt->buffer.data == nullptr) return nullptr;
  return ctxt->buffer.data + ctxt->buffer.byteIndex;
}

size_t xe_getLength(const ASN1CTXT* ctxt) { return ctxt->buffer.size - ctxt->buffer.byteIndex; }

// ---------------------------------------------------------------------------
// Encoders.
// ---------------------------------------------------------------------------

int xe_tag_len(ASN1CTXT* ctxt, ASN1TAG tag, int length) {
  // An error from encoding the contents passes through unchanged, so the result of an encoder can
  // be handed in directly. The indefinite length is the one negative value that is not an error.
  if (length < 0 && length != ASN1RT_INDEFINITE_LEN) return length;
  // Nearly every element: a one-octet identifier and a short length.
  ASN1Buffer& buf = ctxt->buffer;
  uint32_t number = tag & ASN1RT_TAG_NUMBER_MASK;
  // Writes the same two octets as headerOctets would. The buffer must exist and have room already,
  // because this path skips reserve; otherwise the general path below creates or grows it.
  if (number < 31 && length >= 0 && length < 0x80 && buf.data != nullptr && buf.byteIndex >= 2) {
    buf.byteIndex -= 2;
    buf.data[buf.byteIndex] = static_cast<uint8_t>(((tag >> 24) & 0xE0u) | number);
    buf.data[buf.byteIndex + 1] = static_cast<uint8_t>(length);
    return length + 2;
  }
  // The identifier takes at most six octets and the length at most five, so sixteen suffice.
  uint8_t header[16];
  size_t n = headerOctets(tag, length, header);
  int stat = put(ctxt, header, n);
  if (stat < 0) return fail(ctxt, stat);
  // An indefinite length says nothing about the size of the contents, so just the header octets
  // are counted and the caller adds the rest.
  if (length == ASN1RT_INDEFINITE_LEN) return stat;
  // The total must still fit the int that is returned.
  if (static_cast<size_t>(length) > 0x7FFFFFFFu - n) return fail(ctxt, ASN1RT_BAD_LENGTH);
  return length + stat;
}

int xe_memcpy(ASN1CTXT* ctxt, const uint8_t* data, size_t numocts) {
  if (data == nullptr && numocts != 0) return fail(ctxt, ASN1RT_INVALID_ARG);
  int stat = put(ctxt, data, numocts);
  return stat < 0 ? fail(ctxt, stat) : stat;
}

int xe_boolean(ASN1CTXT* ctxt, uint8_t value, ASN1TagType tagging) {
  // DER allows a single form of true, so a nonzero value of any kind becomes FF.
  uint8_t octet = value ? 0xFF : 0x00;
  return putContents(ctxt, ASN1RT_ID_BOOLEAN, tagging, &octet, 1);
}

int xe_integer(ASN1CTXT* ctxt, int32_t value, ASN1TagType tagging) {
  uint8_t octets[9];
  size_t n = signedOctets(value, octets);
  return putContents(ctxt, ASN1RT_ID_INTEGER, tagging, octets, n);
}

int xe_unsigned(ASN1CTXT* ctxt, uint32_t value, ASN1TagType tagging) {
  uint8_t octets[9];
  // Widening to 64 bits first keeps large values positive: 0xFFFFFFFF becomes 00 FF FF FF FF and
  // not the single octet of -1.
  size_t n = signedOctets(static_cast<int64_t>(value), octets);
  return putContents(ctxt, ASN1RT_ID_INTEGER, tagging, octets, n);
}

int xe_enum(ASN1CTXT* ctxt, uint32_t value, ASN1TagType tagging) {
  uint8_t octets[9];
  size_t n = signedOctets(static_cast<int64_t>(value), octets);
  return putContents(ctxt, ASN1RT_ID_ENUMERATED, tagging, octets, n);
}

// There are no contents, so the result is 2 (05 00) under explicit tagging and 0 otherwise.
int xe_null(ASN1CTXT* ctxt, ASN1TagType tagging) { return putContents(ctxt, ASN1RT_ID_NULL, tagging, nullptr, 0); }

int xe_octstr(ASN1CTXT* ctxt, const uint8_t* data, uint32_t numocts, ASN1TagType tagging) {
  if (data == nullptr && numocts != 0) return fail(ctxt, ASN1RT_INVALID_ARG);
  return putContents(ctxt, ASN1RT_ID_OCTET_STRING, tagging, data, numocts);
}

int xe_bitstr(ASN1CTXT* ctxt, const uint8_t* data, uint32_t numbits, ASN1TagType tagging) {
  // Widened before the addition, so a bit count near the 32-bit maximum does not wrap.
  size_t n = (static_cast<size_t>(numbits) + 7) / 8;
  if (data == nullptr && n != 0) return fail(ctxt, ASN1RT_INVALID_ARG);
  // The octets go out as stored, so a decoded value encodes back unchanged.
  int len = put(ctxt, data, n);
  if (len >= 0) {
    // The count of unused bits precedes the data in the encoding and is therefore written after
    // it. Twelve bits take two octets and leave 4 unused; zero bits give a lone 00.
    int head = putOctet(ctxt, static_cast<uint8_t>((8 - numbits % 8) % 8));
    len = head < 0 ? head : len + head;
  }
  return wrap(ctxt, ASN1RT_ID_BIT_STRING, tagging, len);
}

int xe_objid(ASN1CTXT* ctxt, const ASN1OBJID* oid, ASN1TagType tagging) {
  if (oid == nullptr) return fail(ctxt, ASN1RT_INVALID_ARG);
  // The first arc is 0, 1 or 2, and below 2 the second must stay under 40. Without that limit the
  // combined first value could not be split again when decoding.
  if (oid->count < 2 || oid->count > ASN1RT_MAX_ARCS || oid->arcs[0] > 2 ||
      (oid->arcs[0] < 2 && oid->arcs[1] >= 40))
    return fail(ctxt, ASN1RT_BAD_IDENTIFIER);
  uint8_t octets[ASN1RT_MAX_ARCS * 5 + 5];
  // The first two arcs share one value: 1.2 gives 42 (2A) and 2.999 gives 1079 (88 37). The sum is
  // taken in 64 bits because a large second arc could exceed 32.
  size_t n = base128(uint64_t{oid->arcs[0]} * 40 + oid->arcs[1], octets);
  for (uint32_t i = 2; i < oid->count; ++i) n += base128(oid->arcs[i], octets + n);
  return putContents(ctxt, ASN1RT_ID_OBJECT_ID, tagging, octets, n);
}

int xe_charstr(ASN1CTXT* ctxt, const char* text, ASN1TagType tagging, ASN1TAG tag) {
  if (text == nullptr) return fail(ctxt, ASN1RT_INVALID_ARG);
  // Masking to the tag number drops the class bits, which leaves a universal tag. The text ends at
  // its first null character, which is not encoded.
  return putContents(ctxt, tag & ASN1RT_TAG_NUMBER_MASK, tagging, reinterpret_cast<const uint8_t*>(text),
                     std::strlen(text));
}

namespace {

// Writes 16-bit or 32-bit characters with the most significant octet first, whatever the byte
// order of the machine: the unit 0x20AC goes out as 20 AC.
template <class Unit>
int putWide(ASN1CTXT* ctxt, uint32_t nchars, const Unit* units, ASN1TagType tagging, ASN1TAG tag) {
  if (units == nullptr && nchars != 0) return fail(ctxt, ASN1RT_INVALID_ARG);
  if (nchars > 0x7FFFFFFFu / sizeof(Unit)) return fail(ctxt, ASN1RT_BAD_LENGTH);
  size_t n = static_cast<size_t>(nchars) * sizeof(Unit);
  // Room for the whole string is taken at once, so the units can be filled in front to back
  // despite the backward buffer.
  int stat = reserve(ctxt, n);
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  ctxt->buffer.byteIndex -= n;
  uint8_t* out = ctxt->buffer.data + ctxt->buffer.byteIndex;
  for (uint32_t i = 0; i < nchars; ++i)
    for (size_t b = 0; b < sizeof(Unit); ++b)
      *out++ = static_cast<uint8_t>(units[i] >> (8 * (sizeof(Unit) - 1 - b)));
  return wrap(ctxt, tag & ASN1RT_TAG_NUMBER_MASK, tagging, static_cast<int>(n));
}

}  // namespace

int xe_16BitCharStr(ASN1CTXT* ctxt, const ASN1T16BitCharStr* str, ASN1TagType tagging, ASN1TAG tag) {
  if (str == nullptr) return fail(ctxt, ASN1RT_INVALID_ARG);
  return putWide(ctxt, str->nchars, str->data, tagging, tag);
}

int xe_32BitCharStr(ASN1CTXT* ctxt, const ASN1T32BitCharStr* str, ASN1TagType tagging, ASN1TAG tag) {
  if (str == nullptr) return fail(ctxt, ASN1RT_INVALID_ARG);
  return putWide(ctxt, str->nchars, str->data, tagging, tag);
}

// The base is constructed before status_, so it sees the context's buffer as it was before the
// initialiser of status_ replaces it. A failed allocation is kept in status_, as a constructor
// returns nothing.
ASN1ChildOutput::ASN1ChildOutput(ASN1CTXT* ctxt)
    : ASN1BufferState(ctxt), status_(xe_setpGrowable(ctxt, ASN1RT_SHORT_BUFFER)) {}

// Writes an element that is already encoded, with no tag of its own, after checking that the
// octets hold exactly one element. Zero octets stand for an absent value and write nothing.
int xe_OpenType(ASN1CTXT* ctxt, const uint8_t* data, uint32_t numocts) {
  if (numocts == 0) return 0;
  if (data == nullptr) return fail(ctxt, ASN1RT_INVALID_ARG);
  // Measure the first element with a cursor of its own over the given octets.
  ASN1CTXT probe;
  std::memset(&probe, 0, sizeof probe);
  xd_setInput(&probe, data, numocts);
  ASN1TAG tag;
  int stat = asn1rt::readTag(&probe, &tag);
  if (stat != ASN1RT_OK) return fail(ctxt, ASN1RT_INVALID_ARG);
  // Back to the start, because skipElement has to read the tag again to measure the whole element.
  probe.buffer.byteIndex = 0;
  stat = asn1rt::skipElement(&probe);
  // Running out of input here means that the element claims more octets than were given.
  if (stat == ASN1RT_END_OF_INPUT) stat = ASN1RT_BAD_LENGTH;
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  // Octets after the element would be lost without a word: refused.
  if (probe.buffer.byteIndex != numocts) return fail(ctxt, ASN1RT_INVALID_ARG);
  return xe_memcpy(ctxt, data, numocts);
}

int xe_OpenTypeExt(ASN1CTXT* ctxt, const ASN1TSeqOfList* list) {
  if (list == nullptr) return 0;
  int total = 0;
  // Walks from tail to head because the buffer fills backwards; the first list entry thus ends up
  // first in the encoding.
  for (ASN1TListNode* node = list->tail; node != nullptr; node = node->prev) {
    auto* element = static_cast<const ASN1TOpenType*>(node->data);
    if (element == nullptr) continue;
    int len = xe_OpenType(ctxt, element->data, element->numocts);
    if (len < 0) return len;
    total += len;
  }
  return total;
}

// ---------------------------------------------------------------------------
// DER sort of SET OF.
// ---------------------------------------------------------------------------

void xe_getBufLocDescr(ASN1CTXT* ctxt, size_t numocts, ASN1BufLocDescr* descr) {
  if (descr == nullptr) return;
  // To be called right after the element is written, while byteIndex is still at its first octet.
  // The distance from the end is stored, not a pointer, because grow moves the block but keeps
  // this distance.
  descr->offsetFromEnd = ctxt->buffer.size - ctxt->buffer.byteIndex;
  descr->numocts = numocts;
}

void rtSListInitEx(ASN1CTXT* ctxt, ASN1SList* list) { *list = ASN1SList{ctxt, 0, nullptr, nullptr}; }

// Stores the pointer, not a copy, so data has to outlive the list's use. If no node can be
// allocated the list is left unchanged.
ASN1SListNode* rtSListAppend(ASN1SList* list, void* data) {
  auto* node = static_cast<ASN1SListNode*>(rtMemHeapAlloc(list->ctxt, sizeof(ASN1SListNode)));
  if (node == nullptr) return nullptr;
  *node = ASN1SListNode{data, nullptr};
  if (list->tail != nullptr) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
  ++list->count;
  return node;
}

// The recorded elements lie side by side at the front of the encoding; they
// are rewritten there in ascending order.
int xe_derCanonicalSort(ASN1CTXT* ctxt, ASN1SList* list) {
  ASN1Buffer& buf = ctxt->buffer;
  // One element is in order already.
  if (list->head != nullptr && list->head->next == nullptr) {
    auto* descr = static_cast<const ASN1BufLocDescr*>(list->head->data);
    // The element must lie within the octets written so far: it may not start before byteIndex or
    // run past the end of the buffer.
    if (descr == nullptr || descr->offsetFromEnd > buf.size - buf.byteIndex || descr->numocts > descr->offsetFromEnd)
      return fail(ctxt, ASN1RT_INVALID_ARG);
    return static_cast<int>(descr->numocts);
  }
  struct Piece {
    const uint8_t* data;
    size_t size;
  };
  std::vector<Piece> pieces;
  size_t total = 0;
  // Ends up as the lowest start among the elements. In a buffer of 100, three-octet elements at
  // distances 3 and 6 start at 97 and 94, so the region begins at 94 and total is 6.
  size_t regionStart = buf.size;
  for (ASN1SListNode* node = list->head; node != nullptr; node = node->next) {
    auto* descr = static_cast<const ASN1BufLocDescr*>(node->data);
    if (descr == nullptr || descr->offsetFromEnd > buf.size - buf.byteIndex || descr->numocts > descr->offsetFromEnd)
      return fail(ctxt, ASN1RT_INVALID_ARG);
    size_t start = buf.size - descr->offsetFromEnd;
    pieces.push_back(Piece{buf.data + start, descr->numocts});
    total += descr->numocts;
    regionStart = std::min(regionStart, start);
  }
  // Reached with an empty list, which has nothing to sort and a length of 0.
  if (pieces.size() < 2) return static_cast<int>(total);
  if (regionStart + total > buf.size) return fail(ctxt, ASN1RT_INVALID_ARG);

  // The elements are written back over their own region, so they are read from a copy; otherwise
  // an early write could destroy an element not yet moved.
  std::vector<uint8_t> copy(buf.data + regionStart, buf.data + regionStart + total);
  for (Piece& piece : pieces) {
    size_t offset = static_cast<size_t>(piece.data - (buf.data + regionStart));
    if (offset + piece.size > total) return fail(ctxt, ASN1RT_INVALID_ARG);  // not side by side
    piece.data = copy.data() + offset;
  }
  // Compares as unsigned octets, and a piece that is a prefix of another comes first. 02 01 05, 04
  // 00, 02 01 03 become 02 01 03, 02 01 05, 04 00.
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    int order = std::memcmp(a.data, b.data, std::min(a.size, b.size));
    return order != 0 ? order < 0 : a.size < b.size;
  });
  uint8_t* out = buf.data + regionStart;
  for (const Piece& piece : pieces) {
    std::memcpy(out, piece.data, piece.size);
    out += piece.size;
  }
  // Sorting leaves byteIndex alone; the sum is returned as the content length for the enclosing
  // tag.
  return static_cast<int>(total);
}
