// The one checked cursor every decoder reads through. Nothing here reads an
// octet without first checking it lies below the buffer's size.
#ifndef ASN1RT_SRC_CURSOR_H
#define ASN1RT_SRC_CURSOR_H

#include <vector>

#include "asn1rt/ber.h"

namespace asn1rt {

inline size_t remaining(const ASN1CTXT* ctxt) { return ctxt->buffer.size - ctxt->buffer.byteIndex; }
inline const uint8_t* here(const ASN1CTXT* ctxt) { return ctxt->buffer.data + ctxt->buffer.byteIndex; }

// The forms that take more than one octet; readTag and readLength handle
// the one-octet forms of nearly every element themselves.
int readLongTag(ASN1CTXT* ctxt, ASN1TAG* tag);
int readLongLength(ASN1CTXT* ctxt, bool constructed, int* length);

// Reads the identifier octets into a tag word.
inline int readTag(ASN1CTXT* ctxt, ASN1TAG* tag) {
  if (remaining(ctxt) == 0) return ASN1RT_END_OF_INPUT;
  uint8_t first = *here(ctxt);
  if ((first & 0x1Fu) == 0x1Fu) return readLongTag(ctxt, tag);
  ++ctxt->buffer.byteIndex;
  *tag = (static_cast<ASN1TAG>(first & 0xE0u) << 24) | (first & 0x1Fu);
  return ASN1RT_OK;
}

// Reads length octets; an indefinite length is accepted only when
// `constructed`; a definite length must fit the remaining input.
inline int readLength(ASN1CTXT* ctxt, bool constructed, int* length) {
  if (remaining(ctxt) == 0) return ASN1RT_END_OF_INPUT;
  uint8_t first = *here(ctxt);
  if (first & 0x80u) return readLongLength(ctxt, constructed, length);
  ++ctxt->buffer.byteIndex;
  if (first > remaining(ctxt)) return ASN1RT_BAD_LENGTH;
  *length = first;
  return ASN1RT_OK;
}

// Both, setting the constructed and indefinite flags of the context.
inline int readTagAndLength(ASN1CTXT* ctxt, ASN1TAG* tag, int* length) {
  int stat = readTag(ctxt, tag);
  if (stat != ASN1RT_OK) return stat;
  bool constructed = (*tag & ASN1RT_CONSTRUCTED) != 0;
  stat = readLength(ctxt, constructed, length);
  if (stat != ASN1RT_OK) return stat;
  ctxt->flags &= ~(ASN1RT_FLAG_CONSTRUCTED | ASN1RT_FLAG_INDEFINITE);
  if (constructed) ctxt->flags |= ASN1RT_FLAG_CONSTRUCTED;
  if (*length == ASN1RT_INDEFINITE_LEN) ctxt->flags |= ASN1RT_FLAG_INDEFINITE;
  return ASN1RT_OK;
}
// Skips one complete element, an indefinite one with its end-of-contents.
int skipElement(ASN1CTXT* ctxt);
// End-of-contents octets next.
bool atEoc(const ASN1CTXT* ctxt);

// The contents of a primitive-or-constructed element about to be decoded:
// matches the universal tag number under explicit tagging, or takes the
// caller's length and the constructed flag of the caller's tag.
struct Contents {
  int length;
  bool constructed;
};
inline int openContents(ASN1CTXT* ctxt, ASN1TAG number, ASN1TagType tagging, int length, Contents* out) {
  if (tagging == ASN1Explicit) {
    if (remaining(ctxt) == 0) return ASN1RT_END_OF_INPUT;
    uint8_t first = here(ctxt)[0];
    if ((first & ~0x20u) != number) return ASN1RT_NOT_FOUND;
    ASN1TAG tag;
    int stat = readTagAndLength(ctxt, &tag, &length);
    if (stat != ASN1RT_OK) return stat;
    out->length = length;
    out->constructed = (tag & ASN1RT_CONSTRUCTED) != 0;
    return ASN1RT_OK;
  }
  bool constructed = (ctxt->flags & ASN1RT_FLAG_CONSTRUCTED) != 0;
  if (length == ASN1RT_INDEFINITE_LEN) {
    if (!constructed) return ASN1RT_BAD_LENGTH;
  } else if (length < 0 || static_cast<size_t>(length) > remaining(ctxt)) {
    return ASN1RT_BAD_LENGTH;
  }
  out->length = length;
  out->constructed = constructed;
  return ASN1RT_OK;
}

// As openContents, for types that have no constructed form.
inline int openPrimitive(ASN1CTXT* ctxt, ASN1TAG number, ASN1TagType tagging, int length, int* contentLength) {
  Contents contents;
  int stat = openContents(ctxt, number, tagging, length, &contents);
  if (stat != ASN1RT_OK) return stat;
  if (contents.length == ASN1RT_INDEFINITE_LEN) return ASN1RT_BAD_LENGTH;
  *contentLength = contents.length;
  return ASN1RT_OK;
}

// Octets of a string element, segments of a constructed one joined, as a heap
// block (or a pointer into the input under FASTCOPY for a primitive one).
// Bit strings keep their unused-bits octets per segment, as read.
int readStringOctets(ASN1CTXT* ctxt, const Contents& contents, ASN1TAG segmentNumber, bool terminate,
                     const uint8_t** data, size_t* numocts);

// Start and size of every primitive segment of constructed contents.
int collectSegments(ASN1CTXT* ctxt, int length, ASN1TAG number, std::vector<const uint8_t*>* starts,
                    std::vector<size_t>* sizes);

inline int fail(ASN1CTXT* ctxt, int status) { return rtErrSetData(ctxt, status); }

}  // namespace asn1rt

#endif  // ASN1RT_SRC_CURSOR_H
