// Tag, length and element reading: the checked cursor.
#include <cstring>
#include <vector>

#include "cursor.h"

namespace asn1rt {

namespace {

// Largest tag number a tag word holds.
constexpr uint32_t kMaxTagNumber = ASN1RT_TAG_NUMBER_MASK;

}  // namespace

// Only looks: callers step over the two octets themselves. A single 00 at the end of the input
// does not count as end-of-contents.
bool atEoc(const ASN1CTXT* ctxt) {
  return remaining(ctxt) >= 2 && here(ctxt)[0] == 0 && here(ctxt)[1] == 0;
}

int readLongTag(ASN1CTXT* ctxt, ASN1TAG* tag) {
  if (remaining(ctxt) == 0) return ASN1RT_END_OF_INPUT;
  ASN1Buffer& buf = ctxt->buffer;
  uint8_t first = buf.data[buf.byteIndex++];
  // Class and constructed bits go to the top three bits of the word, the number to the low ones.
  // BF 81 00 gives A0000000 for the first octet and 1, then 128, for the number, so the tag is
  // A0000080.
  ASN1TAG word = (static_cast<ASN1TAG>(first & 0xE0u)) << 24;
  uint32_t number = first & 0x1Fu;
  if (number == 0x1Fu) {
    number = 0;
    uint8_t octet;
    do {
      if (remaining(ctxt) == 0) return ASN1RT_END_OF_INPUT;
      octet = buf.data[buf.byteIndex++];
      // Tested before the shift, so that seven more bits cannot carry the number into the class
      // bits.
      if (number > (kMaxTagNumber >> 7)) return ASN1RT_BAD_IDENTIFIER;
      number = (number << 7) | (octet & 0x7Fu);
    } while (octet & 0x80u);
  }
  *tag = word | number;
  return ASN1RT_OK;
}

int readLongLength(ASN1CTXT* ctxt, bool constructed, int* length) {
  if (remaining(ctxt) == 0) return ASN1RT_END_OF_INPUT;
  ASN1Buffer& buf = ctxt->buffer;
  uint8_t first = buf.data[buf.byteIndex++];
  if (first == 0x80u) {
    // A primitive element has no end-of-contents to search for, so its length must be definite.
    if (!constructed) return ASN1RT_BAD_LENGTH;
    *length = ASN1RT_INDEFINITE_LEN;
    return ASN1RT_OK;
  }
  size_t value = first;
  if (first & 0x80u) {
    unsigned count = first & 0x7Fu;
    // At most four length octets are taken, even if the extra ones would be zero. 82 01 00 has a
    // count of 2 and gives 256.
    if (count > 4 || count > remaining(ctxt)) return ASN1RT_BAD_LENGTH;
    value = 0;
    for (unsigned i = 0; i < count; ++i) value = (value << 8) | buf.data[buf.byteIndex++];
  }
  // The result must fit an int and the input still unread, so callers may add it to the index
  // without another check.
  if (value > 0x7FFFFFFFu || value > remaining(ctxt)) return ASN1RT_BAD_LENGTH;
  *length = static_cast<int>(value);
  return ASN1RT_OK;
}

// Iterative, so that hostile nesting cannot exhaust the stack.
int skipElement(ASN1CTXT* ctxt) {
  // Counts the indefinite elements still open. Definite ones are stepped over whole, without
  // looking at what they contain. For 30 80 02 01 05 00 00 the count rises to 1, the integer is
  // skipped, and the final two octets bring it back to 0, which ends the loop.
  unsigned openIndefinite = 0;
  do {
    if (openIndefinite > 0 && atEoc(ctxt)) {
      ctxt->buffer.byteIndex += 2;
      --openIndefinite;
      // In a do-while this jumps to the condition, so closing the outermost element ends the loop.
      continue;
    }
    ASN1TAG tag;
    int length;
    int stat = readTagAndLength(ctxt, &tag, &length);
    // Running out inside an open element means it was cut short. END_OF_INPUT is kept for the
    // header of the outermost element.
    if (stat == ASN1RT_END_OF_INPUT && openIndefinite > 0) return ASN1RT_BAD_LENGTH;
    if (stat != ASN1RT_OK) return stat;
    if (length == ASN1RT_INDEFINITE_LEN) {
      if (++openIndefinite > ASN1RT_MAX_DEPTH) return ASN1RT_TOO_DEEP;
    } else {
      ctxt->buffer.byteIndex += static_cast<size_t>(length);
    }
  } while (openIndefinite > 0);
  return ASN1RT_OK;
}

namespace {

// Calls take(data, n) for each primitive segment of constructed contents.
// Segments carry the string's own tag number or OCTET STRING's.
template <class Take>
int forEachSegment(ASN1CTXT* ctxt, int length, ASN1TAG number, unsigned depth, Take& take) {
  // Each constructed segment costs a recursive call, so the depth limit also bounds stack use.
  if (depth > ASN1RT_MAX_DEPTH) return ASN1RT_TOO_DEEP;
  bool definite = length != ASN1RT_INDEFINITE_LEN;
  size_t outerSize = ctxt->buffer.size;
  // Narrowing the buffer keeps nested headers and segments from reaching past this string. The old
  // size is put back after the loop, which is why errors inside it break instead of returning.
  if (definite) ctxt->buffer.size = ctxt->buffer.byteIndex + static_cast<size_t>(length);
  int stat = ASN1RT_OK;
  for (;;) {
    if (definite && remaining(ctxt) == 0) break;
    if (!definite && atEoc(ctxt)) {
      ctxt->buffer.byteIndex += 2;
      break;
    }
    ASN1TAG tag;
    int segLength;
    stat = readTagAndLength(ctxt, &tag, &segLength);
    if (stat == ASN1RT_END_OF_INPUT) stat = ASN1RT_BAD_LENGTH;
    if (stat != ASN1RT_OK) break;
    // Only the constructed bit is dropped; the class bits still take part in the comparison.
    ASN1TAG segNumber = tag & ~ASN1RT_CONSTRUCTED;
    if (segNumber != number && segNumber != ASN1RT_ID_OCTET_STRING) {
      stat = ASN1RT_NOT_FOUND;
      break;
    }
    if (tag & ASN1RT_CONSTRUCTED) {
      stat = forEachSegment(ctxt, segLength, number, depth + 1, take);
    } else {
      // The segment is handed over before the index moves, since its start is the current
      // position.
      stat = take(here(ctxt), static_cast<size_t>(segLength));
      ctxt->buffer.byteIndex += static_cast<size_t>(segLength);
    }
    if (stat != ASN1RT_OK) break;
  }
  if (definite) ctxt->buffer.size = outerSize;
  return stat;
}

int copyToHeap(ASN1CTXT* ctxt, const uint8_t* src, size_t n, bool terminate, const uint8_t** data) {
  // An empty string yields a null pointer, unless a terminator is wanted; then a block of one zero
  // octet is made.
  if (n == 0 && !terminate) {
    *data = nullptr;
    return ASN1RT_OK;
  }
  auto* block = static_cast<uint8_t*>(rtMemHeapAlloc(ctxt, n + (terminate ? 1 : 0)));
  if (block == nullptr) return ASN1RT_NO_MEMORY;
  if (n != 0) std::memcpy(block, src, n);
  if (terminate) block[n] = 0;
  *data = block;
  return ASN1RT_OK;
}

}  // namespace

// The collected pointers refer to the input itself, so they last only as long as that buffer does.
int collectSegments(ASN1CTXT* ctxt, int length, ASN1TAG number, std::vector<const uint8_t*>* starts,
                    std::vector<size_t>* sizes) {
  auto take = [&](const uint8_t* p, size_t n) {
    starts->push_back(p);
    sizes->push_back(n);
    return ASN1RT_OK;
  };
  return forEachSegment(ctxt, length, number, 0, take);
}

int readStringOctets(ASN1CTXT* ctxt, const Contents& contents, ASN1TAG segmentNumber, bool terminate,
                     const uint8_t** data, size_t* numocts) {
  if (!contents.constructed) {
    size_t n = static_cast<size_t>(contents.length);
    const uint8_t* src = here(ctxt);
    ctxt->buffer.byteIndex += n;
    *numocts = n;
    // A borrowed pointer is valid only while the input lives. Terminated text must be copied, as
    // the input has no place for the extra zero.
    if ((ctxt->flags & ASN1RT_FLAG_FASTCOPY) && !terminate) {
      *data = n != 0 ? src : nullptr;
      return ASN1RT_OK;
    }
    return copyToHeap(ctxt, src, n, terminate, data);
  }
  // Segments are separated by their headers, so they are gathered here first and the result goes
  // to the heap even under FASTCOPY.
  std::vector<uint8_t> joined;
  auto take = [&](const uint8_t* p, size_t n) {
    joined.insert(joined.end(), p, p + n);
    return ASN1RT_OK;
  };
  int stat = forEachSegment(ctxt, contents.length, segmentNumber, 0, take);
  if (stat != ASN1RT_OK) return stat;
  *numocts = joined.size();
  return copyToHeap(ctxt, joined.data(), joined.size(), terminate, data);
}

}  // namespace asn1rt
