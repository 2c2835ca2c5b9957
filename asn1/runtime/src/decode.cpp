// Decoders: read forwards through the checked cursor.
#include <cstring>
#include <vector>

#include "asn1rt/util.h"
#include "cursor.h"

using asn1rt::fail;
using asn1rt::here;
using asn1rt::remaining;

// ---------------------------------------------------------------------------
// Input, position and tags.
// ---------------------------------------------------------------------------

void xd_setInput(ASN1CTXT* ctxt, const uint8_t* data, size_t numocts) {
  // Decoding only reads through the buffer; the cast lets one buffer serve both directions.
  ctxt->buffer.data = const_cast<uint8_t*>(data);
  ctxt->buffer.byteIndex = 0;
  // A null pointer gives an empty input whatever the count, so the remaining-octets checks stop
  // every read.
  ctxt->buffer.size = data != nullptr ? numocts : 0;
  ctxt->buffer.growable = false;
  ctxt->flags &= ~(ASN1RT_FLAG_CONSTRUCTED | ASN1RT_FLAG_INDEFINITE);
}

// Limits the input to its first complete element and leaves the position at that element's tag,
// ready to be read again. With 02 01 05 FF the size becomes 3 and the last octet is out of reach.
// The tag and length are stored only on success.
int xd_setp(ASN1CTXT* ctxt, const uint8_t* data, int numocts, ASN1TAG* tag, int* length) {
  xd_setInput(ctxt, data, numocts > 0 ? static_cast<size_t>(numocts) : 0);
  if (remaining(ctxt) == 0) return fail(ctxt, ASN1RT_END_OF_INPUT);
  ASN1TAG firstTag;
  int firstLength;
  int stat = asn1rt::readTagAndLength(ctxt, &firstTag, &firstLength);
  if (stat == ASN1RT_OK && firstLength != ASN1RT_INDEFINITE_LEN) {
    ctxt->buffer.byteIndex += static_cast<size_t>(firstLength);  // the length was checked to fit
  } else if (stat == ASN1RT_OK) {
    // The end of an indefinite element is known only by walking it, so the skip starts again from
    // the outer header.
    ctxt->buffer.byteIndex = 0;
    stat = asn1rt::skipElement(ctxt);
  }
  // Input was present but ended too early. END_OF_INPUT is reported only for an empty input.
  if (stat == ASN1RT_END_OF_INPUT) stat = ASN1RT_BAD_LENGTH;
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  ctxt->buffer.size = ctxt->buffer.byteIndex;
  ctxt->buffer.byteIndex = 0;
  // Reading the header set these flags, but the position is back in front of it.
  ctxt->flags &= ~(ASN1RT_FLAG_CONSTRUCTED | ASN1RT_FLAG_INDEFINITE);
  if (tag != nullptr) *tag = firstTag;
  if (length != nullptr) *length = firstLength;
  return ASN1RT_OK;
}

// The base is constructed before status_, so it sees the context before xd_setp replaces the
// buffer. A count above the int range turns negative in the cast and is then treated as empty
// input.
ASN1ChildInput::ASN1ChildInput(ASN1CTXT* ctxt, const uint8_t* data, uint32_t numocts)
    : ASN1BufferState(ctxt), status_(xd_setp(ctxt, data, static_cast<int>(numocts), nullptr, nullptr)) {}

// Restores only the position and flags, so the buffer must still be the one in use when the mark
// was set.
void xd_rewindToMark(ASN1CTXT* ctxt) {
  ctxt->buffer.byteIndex = ctxt->mark.byteIndex;
  ctxt->flags = ctxt->mark.flags;
}

// Compares a one-octet identifier without its constructed bit, so 30 and 10 match. On a mismatch
// nothing is consumed, but the status is recorded in the context and stays there until the record
// is reset.
int xd_match1(ASN1CTXT* ctxt, uint8_t id, int* length) {
  if (remaining(ctxt) == 0) return fail(ctxt, ASN1RT_END_OF_INPUT);
  if ((here(ctxt)[0] & ~0x20u) != (id & ~0x20u)) return fail(ctxt, ASN1RT_NOT_FOUND);
  ASN1TAG tag;
  int stat = asn1rt::readTagAndLength(ctxt, &tag, length);
  return stat == ASN1RT_OK ? stat : fail(ctxt, stat);
}

int xd_Tag1AndLen(ASN1CTXT* ctxt, int* length) {
  ASN1TAG tag;
  int stat = asn1rt::readTagAndLength(ctxt, &tag, length);
  return stat == ASN1RT_OK ? stat : fail(ctxt, stat);
}

// Without ASN1RT_XD_ADVANCE this is a peek: tag and length are returned and the position is put
// back. With it, the mark is set to the place before the tag, so xd_rewindToMark can return there.
int xd_tag_len(ASN1CTXT* ctxt, ASN1TAG* tag, int* length, unsigned flags) {
  ASN1Mark before{ctxt->buffer.byteIndex, ctxt->flags};
  if (flags & ASN1RT_XD_ADVANCE) ctxt->mark = before;
  int stat = asn1rt::readTagAndLength(ctxt, tag, length);
  // A failed read may already have passed the tag, so failure restores the position even when
  // advancing.
  if (!(flags & ASN1RT_XD_ADVANCE) || stat != ASN1RT_OK) {
    ctxt->buffer.byteIndex = before.byteIndex;
    ctxt->flags = before.flags;
  }
  return stat == ASN1RT_OK ? stat : fail(ctxt, stat);
}

// Walks the sibling elements to count them, then restores buffer and flags so that they can be
// decoded from the start. Elements nested inside them are not counted.
int xd_count(ASN1CTXT* ctxt, int length, int* count) {
  ASN1Buffer saved = ctxt->buffer;
  uint32_t savedFlags = ctxt->flags;
  bool definite = length != ASN1RT_INDEFINITE_LEN;
  int stat = ASN1RT_OK;
  if (definite && (length < 0 || static_cast<size_t>(length) > remaining(ctxt))) stat = ASN1RT_BAD_LENGTH;
  // Keeps the walk within these contents; an element that would cross their end fails instead of
  // being counted.
  if (definite && stat == ASN1RT_OK) ctxt->buffer.size = ctxt->buffer.byteIndex + static_cast<size_t>(length);
  int n = 0;
  while (stat == ASN1RT_OK) {
    if (definite ? remaining(ctxt) == 0 : asn1rt::atEoc(ctxt)) break;
    stat = asn1rt::skipElement(ctxt);
    // The loop has already seen that contents remain, so running out means a truncated element.
    if (stat == ASN1RT_END_OF_INPUT) stat = ASN1RT_BAD_LENGTH;
    ++n;
  }
  ctxt->buffer = saved;
  ctxt->flags = savedFlags;
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  *count = n;
  return ASN1RT_OK;
}

int xd_eoc(ASN1CTXT* ctxt) {
  if (!asn1rt::atEoc(ctxt)) return fail(ctxt, ASN1RT_BAD_LENGTH);
  ctxt->buffer.byteIndex += 2;
  return ASN1RT_OK;
}

// ---------------------------------------------------------------------------
// Scope of one constructed element.
// ---------------------------------------------------------------------------

bool ASN1DecodeScope::atEndOfContents() const { return remaining(ctxt_) < 2 || asn1rt::atEoc(ctxt_); }

// Closes the element after its members are read. An indefinite one must be followed by
// end-of-contents, which is consumed; a definite one must have used up the buffer, or the leftover
// is reported as an extra element.
int ASN1DecodeScope::finish() {
  if (status_ != ASN1RT_OK) return status_;
  if (indefinite()) return xd_eoc(ctxt_);
  if (remaining(ctxt_) != 0) return fail(ctxt_, ASN1RT_EXTRA_ELEMENT);
  return ASN1RT_OK;
}

// ---------------------------------------------------------------------------
// Primitive decoders.
// ---------------------------------------------------------------------------

namespace {

// Big-endian two's complement contents of at most four octets.
int32_t readSigned(const uint8_t* p, int n) {
  // Starting from all ones extends the sign of short values: FF 7F becomes FFFFFF7F, which is
  // -129. The first octet is read at once, so n must be at least 1.
  uint32_t value = (p[0] & 0x80u) ? 0xFFFFFFFFu : 0u;
  for (int i = 0; i < n; ++i) value = (value << 8) | p[i];
  return static_cast<int32_t>(value);
}

// Non-negative contents of at most four significant octets (five with a leading 00).
int readUnsigned(ASN1CTXT* ctxt, int n, uint32_t* value) {
  const uint8_t* p = here(ctxt);
  // A fifth octet is allowed only as a leading zero, which values with the top bit set need: 00 FF
  // FF FF FF is 4294967295.
  if (n > 5 || (n == 5 && p[0] != 0)) return ASN1RT_INT_OVERFLOW;
  if (n > 0 && (p[0] & 0x80u)) return ASN1RT_INT_OVERFLOW;  // negative: no unsigned value
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  ctxt->buffer.byteIndex += static_cast<size_t>(n);
  *value = v;
  return ASN1RT_OK;
}

// A primitive whose contents may not be empty.
int openNonEmpty(ASN1CTXT* ctxt, ASN1TAG number, ASN1TagType tagging, int length, int* n) {
  int stat = asn1rt::openPrimitive(ctxt, number, tagging, length, n);
  if (stat == ASN1RT_OK && *n == 0) stat = ASN1RT_BAD_LENGTH;
  return stat;
}

}  // namespace

// The contents octet is stored as read, so a true value need not be 1.
int xd_boolean(ASN1CTXT* ctxt, uint8_t* value, ASN1TagType tagging, int length) {
  int n;
  int stat = asn1rt::openPrimitive(ctxt, ASN1RT_ID_BOOLEAN, tagging, length, &n);
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  if (n != 1) return fail(ctxt, ASN1RT_BAD_LENGTH);
  *value = here(ctxt)[0];
  ctxt->buffer.byteIndex += 1;
  return ASN1RT_OK;
}

int xd_integer(ASN1CTXT* ctxt, int32_t* value, ASN1TagType tagging, int length) {
  int n;
  int stat = openNonEmpty(ctxt, ASN1RT_ID_INTEGER, tagging, length, &n);
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  // The limit is on octets, not on the value, so a small number padded to five octets is refused
  // too.
  if (n > 4) return fail(ctxt, ASN1RT_INT_OVERFLOW);
  *value = readSigned(here(ctxt), n);
  ctxt->buffer.byteIndex += static_cast<size_t>(n);
  return ASN1RT_OK;
}

int xd_unsigned(ASN1CTXT* ctxt, uint32_t* value, ASN1TagType tagging, int length) {
  int n;
  int stat = asn1rt::openPrimitive(ctxt, ASN1RT_ID_INTEGER, tagging, length, &n);
  if (stat == ASN1RT_OK) stat = readUnsigned(ctxt, n, value);
  return stat == ASN1RT_OK ? stat : fail(ctxt, stat);
}

// Values are read as unsigned, so a negative enumeration value fails with an overflow status.
int xd_enum(ASN1CTXT* ctxt, uint32_t* value, ASN1TagType tagging, int length) {
  int n;
  int stat = openNonEmpty(ctxt, ASN1RT_ID_ENUMERATED, tagging, length, &n);
  if (stat == ASN1RT_OK) stat = readUnsigned(ctxt, n, value);
  return stat == ASN1RT_OK ? stat : fail(ctxt, stat);
}

int xd_null(ASN1CTXT* ctxt, ASN1TagType tagging, int length) {
  int n;
  int stat = asn1rt::openPrimitive(ctxt, ASN1RT_ID_NULL, tagging, length, &n);
  if (stat == ASN1RT_OK && n != 0) stat = ASN1RT_BAD_LENGTH;
  return stat == ASN1RT_OK ? stat : fail(ctxt, stat);
}

int xd_bigint(ASN1CTXT* ctxt, const char** text, ASN1TagType tagging, int length) {
  int n;
  int stat = asn1rt::openPrimitive(ctxt, ASN1RT_ID_INTEGER, tagging, length, &n);
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  const uint8_t* p = here(ctxt);
  int first = 0;
  while (first < n && p[first] == 0) ++first;
  // A spare 0 digit marks a non-negative number whose leading zero octets were dropped but whose
  // next octet has the top bit set. Contents 00 80 give 0x080, while 80 alone, which is negative,
  // gives 0x80. For zero it supplies the only digit, giving 0x0. Testing first == n before
  // p[first] keeps the read inside the contents.
  bool padDigit = first == n || (first > 0 && (p[first] & 0x80u));
  size_t textLen = 2 + (padDigit ? 1 : 0) + 2 * static_cast<size_t>(n - first);
  auto* out = static_cast<char*>(rtMemHeapAlloc(ctxt, textLen + 1));
  if (out == nullptr) return fail(ctxt, ASN1RT_NO_MEMORY);
  static const char kHex[] = "0123456789abcdef";
  char* w = out;
  *w++ = '0';
  *w++ = 'x';
  if (padDigit) *w++ = '0';
  for (int i = first; i < n; ++i) {
    *w++ = kHex[p[i] >> 4];
    *w++ = kHex[p[i] & 0x0Fu];
  }
  *w = '\0';
  ctxt->buffer.byteIndex += static_cast<size_t>(n);
  *text = out;
  return ASN1RT_OK;
}

// The data is a heap block or, for a primitive string under FASTCOPY, a pointer into the input.
// The caller's value is changed only on success.
int xd_octstr(ASN1CTXT* ctxt, ASN1TDynOctStr* value, ASN1TagType tagging, int length) {
  asn1rt::Contents contents;
  int stat = asn1rt::openContents(ctxt, ASN1RT_ID_OCTET_STRING, tagging, length, &contents);
  const uint8_t* data = nullptr;
  size_t n = 0;
  if (stat == ASN1RT_OK) stat = asn1rt::readStringOctets(ctxt, contents, ASN1RT_ID_OCTET_STRING, false, &data, &n);
  if (stat == ASN1RT_OK && n > 0xFFFFFFFFu) stat = ASN1RT_BAD_LENGTH;
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  value->numocts = static_cast<uint32_t>(n);
  value->data = data;
  return ASN1RT_OK;
}

// On entry *numocts is the capacity of buf, on success the number of octets copied. The string is
// first decoded by xd_octstr, so buf is untouched if it does not fit.
int xd_octstr_s(ASN1CTXT* ctxt, uint8_t* buf, uint32_t* numocts, ASN1TagType tagging, int length) {
  ASN1TDynOctStr value;
  int stat = xd_octstr(ctxt, &value, tagging, length);
  if (stat != ASN1RT_OK) return stat;
  if (value.numocts > *numocts) return fail(ctxt, ASN1RT_TOO_LONG);
  if (value.numocts != 0) std::memcpy(buf, value.data, value.numocts);
  if (!(ctxt->flags & ASN1RT_FLAG_FASTCOPY)) rtMemHeapFreePtr(ctxt, value.data);
  *numocts = value.numocts;
  return ASN1RT_OK;
}

namespace {

// Bit-string contents: unused-bits octet, then the bits. Joins the segments of
// a constructed string; only the last may leave bits unused.
int readBits(ASN1CTXT* ctxt, const asn1rt::Contents& contents, std::vector<uint8_t>* bits, unsigned* unused,
             const uint8_t** direct, size_t* directLen) {
  std::vector<const uint8_t*> starts;
  std::vector<size_t> sizes;
  if (!contents.constructed) {
    starts.push_back(here(ctxt));
    sizes.push_back(static_cast<size_t>(contents.length));
    ctxt->buffer.byteIndex += static_cast<size_t>(contents.length);
  } else {
    int stat = asn1rt::collectSegments(ctxt, contents.length, ASN1RT_ID_BIT_STRING, &starts, &sizes);
    if (stat != ASN1RT_OK) return stat;
  }
  *unused = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    // An empty segment has no unused-bits octet, so this must come before the read of
    // starts[i][0].
    if (sizes[i] == 0) return ASN1RT_BAD_LENGTH;
    unsigned segUnused = starts[i][0];
    if (segUnused > 7) return ASN1RT_INVALID_ARG;
    // With no octets of bits after the count, there is nothing that could be unused.
    if (sizes[i] == 1 && segUnused != 0) return ASN1RT_BAD_LENGTH;
    // Unused bits in an earlier segment would leave a gap in the joined string.
    if (segUnused != 0 && i + 1 != starts.size()) return ASN1RT_INVALID_ARG;
    *unused = segUnused;
  }
  // A single segment, even inside a constructed string, is already contiguous, so it is used where
  // it lies and bits stays empty.
  if (starts.size() == 1) {
    *direct = starts[0] + 1;
    *directLen = sizes[0] - 1;
    return ASN1RT_OK;
  }
  *direct = nullptr;
  for (size_t i = 0; i < starts.size(); ++i) bits->insert(bits->end(), starts[i] + 1, starts[i] + sizes[i]);
  *directLen = bits->size();
  return ASN1RT_OK;
}

// On success data points either into the input or into joined, so the caller must keep joined
// alive while using it.
int openBits(ASN1CTXT* ctxt, ASN1TagType tagging, int length, std::vector<uint8_t>* joined, unsigned* unused,
             const uint8_t** data, size_t* numocts) {
  asn1rt::Contents contents;
  int stat = asn1rt::openContents(ctxt, ASN1RT_ID_BIT_STRING, tagging, length, &contents);
  if (stat != ASN1RT_OK) return stat;
  stat = readBits(ctxt, contents, joined, unused, data, numocts);
  if (stat != ASN1RT_OK) return stat;
  if (*data == nullptr) *data = joined->data();
  if (*numocts > 0x1FFFFFFFu) return ASN1RT_BAD_LENGTH;  // bit count must fit 32 bits
  return ASN1RT_OK;
}

}  // namespace

int xd_bitstr(ASN1CTXT* ctxt, ASN1TDynBitStr* value, ASN1TagType tagging, int length) {
  std::vector<uint8_t> joined;
  unsigned unused;
  const uint8_t* src;
  size_t n;
  int stat = openBits(ctxt, tagging, length, &joined, &unused, &src, &n);
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  // The count on entry is the caller's capacity in bits, checked in whole
  // octets as the fixed form does.
  if (n > (static_cast<size_t>(value->numbits) + 7) / 8) return fail(ctxt, ASN1RT_TOO_LONG);
  const uint8_t* data = nullptr;
  if (n != 0) {
    // A filled joined means src points into that local vector, which dies on return; such bits
    // must be copied even under FASTCOPY.
    if ((ctxt->flags & ASN1RT_FLAG_FASTCOPY) && joined.empty()) {
      data = src;
    } else {
      auto* block = static_cast<uint8_t*>(rtMemHeapAlloc(ctxt, n));
      if (block == nullptr) return fail(ctxt, ASN1RT_NO_MEMORY);
      std::memcpy(block, src, n);
      data = block;
    }
  }
  // For contents 06 6E 5D C0, n is 3 and unused is 6, giving 18 bits.
  value->numbits = static_cast<uint32_t>(n * 8 - unused);
  value->data = data;
  return ASN1RT_OK;
}

int xd_bitstr_s(ASN1CTXT* ctxt, uint8_t* buf, uint32_t* numbits, ASN1TagType tagging, int length) {
  std::vector<uint8_t> joined;
  unsigned unused;
  const uint8_t* src;
  size_t n;
  int stat = openBits(ctxt, tagging, length, &joined, &unused, &src, &n);
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  // Capacity is rounded up to whole octets: 12 bits allow 2 octets, so a 16-bit string is accepted
  // too. The array behind buf must have room for the rounded size.
  size_t capacityOctets = (static_cast<size_t>(*numbits) + 7) / 8;
  if (n > capacityOctets) return fail(ctxt, ASN1RT_TOO_LONG);
  if (n != 0) std::memcpy(buf, src, n);
  *numbits = static_cast<uint32_t>(n * 8 - unused);
  return ASN1RT_OK;
}

// Each arc is a run of seven-bit groups ended by an octet with a clear top bit. 2A 86 48 gives 42,
// split into 1 and 2, then 6 * 128 + 72 = 840, so the arcs are 1, 2, 840.
int xd_objid(ASN1CTXT* ctxt, ASN1OBJID* oid, ASN1TagType tagging, int length) {
  int n;
  int stat = openNonEmpty(ctxt, ASN1RT_ID_OBJECT_ID, tagging, length, &n);
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  const uint8_t* p = here(ctxt);
  uint32_t count = 0;
  uint64_t arc = 0;
  for (int i = 0; i < n; ++i) {
    // Bounds the arc before it is shifted. The extra 80 leaves room for the first subidentifier,
    // which may exceed 32 bits by that much when the first arc is 2.
    if (arc > (0xFFFFFFFFull + 80) >> 7) return fail(ctxt, ASN1RT_BAD_IDENTIFIER);
    arc = (arc << 7) | (p[i] & 0x7Fu);
    if (p[i] & 0x80u) continue;
    if (count == 0) {
      // The first subidentifier packs the first two arcs.
      uint32_t first = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      // The first arc is at most 2, and the second takes whatever remains: 81 34 is 180, which
      // splits into 2 and 100.
      uint64_t second = arc - 40u * first;
      if (second > 0xFFFFFFFFull) return fail(ctxt, ASN1RT_BAD_IDENTIFIER);
      oid->arcs[count++] = first;
      oid->arcs[count++] = static_cast<uint32_t>(second);
    } else {
      if (count >= ASN1RT_MAX_ARCS || arc > 0xFFFFFFFFull) return fail(ctxt, ASN1RT_BAD_IDENTIFIER);
      oid->arcs[count++] = static_cast<uint32_t>(arc);
    }
    arc = 0;
  }
  if (p[n - 1] & 0x80u) return fail(ctxt, ASN1RT_BAD_LENGTH);  // last subidentifier cut short
  // The count is written only after the whole encoding has been accepted.
  oid->count = count;
  ctxt->buffer.byteIndex += static_cast<size_t>(n);
  return ASN1RT_OK;
}

// Asks for a terminator, so the text is a heap copy even under FASTCOPY, and an empty string gives
// an empty text instead of null.
int xd_charstr(ASN1CTXT* ctxt, const char** text, ASN1TagType tagging, ASN1TAG tag, int length) {
  ASN1TAG number = tag & ASN1RT_TAG_NUMBER_MASK;
  asn1rt::Contents contents;
  int stat = asn1rt::openContents(ctxt, number, tagging, length, &contents);
  const uint8_t* data = nullptr;
  size_t n = 0;
  if (stat == ASN1RT_OK) stat = asn1rt::readStringOctets(ctxt, contents, number, true, &data, &n);
  if (stat != ASN1RT_OK) return fail(ctxt, stat);
  *text = reinterpret_cast<const char*>(data);
  return ASN1RT_OK;
}

namespace {

// The size of Unit sets how many octets form one character. The octets are first fetched as an
// ordinary string, so a character may be split across two segments.
template <class Unit>
int readWideString(ASN1CTXT* ctxt, ASN1TagType tagging, ASN1TAG tag, int length, uint32_t* nchars, Unit** units) {
  ASN1TAG number = tag & ASN1RT_TAG_NUMBER_MASK;
  asn1rt::Contents contents;
  int stat = asn1rt::openContents(ctxt, number, tagging, length, &contents);
  const uint8_t* data = nullptr;
  size_t n = 0;
  uint32_t savedFlags = ctxt->flags;
  // With the flag off, readStringOctets returns a heap block even for a primitive string, so the
  // free at the end never receives a pointer into the input.
  ctxt->flags &= ~ASN1RT_FLAG_FASTCOPY;  // the units are converted in place
  if (stat == ASN1RT_OK) stat = asn1rt::readStringOctets(ctxt, contents, number, false, &data, &n);
  // Only FASTCOPY is put back; the constructed and indefinite flags keep what the segment reads
  // made of them.
  ctxt->flags = (ctxt->flags & ~ASN1RT_FLAG_FASTCOPY) | (savedFlags & ASN1RT_FLAG_FASTCOPY);
  if (stat == ASN1RT_OK && n % sizeof(Unit) != 0) stat = ASN1RT_BAD_LENGTH;
  if (stat != ASN1RT_OK) return stat;
  size_t count = n / sizeof(Unit);
  Unit* out = nullptr;
  if (count != 0) {
    out = static_cast<Unit*>(rtMemHeapAllocArrayZ(ctxt, count, sizeof(Unit)));
    if (out == nullptr) return ASN1RT_NO_MEMORY;
    for (size_t i = 0; i < count; ++i) {
      Unit unit = 0;
      // Built by shifting, so the result does not depend on the byte order of the machine: 00 41
      // becomes 0041 hex.
      for (size_t b = 0; b < sizeof(Unit); ++b) unit = static_cast<Unit>((unit << 8) | data[i * sizeof(Unit) + b]);
      out[i] = unit;
    }
  }
  rtMemHeapFreePtr(ctxt, data);
  *nchars = static_cast<uint32_t>(count);
  *units = out;
  return ASN1RT_OK;
}

}  // namespace

int xd_16BitCharStr(ASN1CTXT* ctxt, ASN1T16BitCharStr* str, ASN1TagType tagging, ASN1TAG tag, int length) {
  int stat = readWideString(ctxt, tagging, tag, length, &str->nchars, &str->data);
  return stat == ASN1RT_OK ? stat : fail(ctxt, stat);
}

int xd_32BitCharStr(ASN1CTXT* ctxt, ASN1T32BitCharStr* str, ASN1TagType tagging, ASN1TAG tag, int length) {
  int stat = readWideString(ctxt, tagging, tag, length, &str->nchars, &str->data);
  return stat == ASN1RT_OK ? stat : fail(ctxt, stat);
}

// ---------------------------------------------------------------------------
// Open types.
// ---------------------------------------------------------------------------

int xd_OpenType(ASN1CTXT* ctxt, ASN1TOpenType* value) {
  // The start is kept because the stored value covers the whole element with its tag and length,
  // and because a failed skip returns to it.
  size_t start = ctxt->buffer.byteIndex;
  int stat = asn1rt::skipElement(ctxt);
  if (stat != ASN1RT_OK) {
    ctxt->buffer.byteIndex = start;
    return fail(ctxt, stat);
  }
  size_t n = ctxt->buffer.byteIndex - start;
  const uint8_t* src = ctxt->buffer.data + start;
  if (ctxt->flags & ASN1RT_FLAG_FASTCOPY) {
    value->data = src;
  } else {
    auto* block = static_cast<uint8_t*>(rtMemHeapAlloc(ctxt, n));
    if (block == nullptr) return fail(ctxt, ASN1RT_NO_MEMORY);
    std::memcpy(block, src, n);
    value->data = block;
  }
  value->numocts = static_cast<uint32_t>(n);
  return ASN1RT_OK;
}

// Gathers the remaining elements of the scope, each kept undecoded, in their input order. Every
// pass consumes at least a tag and a length octet, so the loop moves towards the end. Elements
// appended before a failure stay in the list.
int xd_OpenTypeExt(ASN1CTXT* ctxt, const ASN1DecodeScope& scope, ASN1TSeqOfList* list) {
  while (!scope.atEnd()) {
    auto* element = static_cast<ASN1TOpenType*>(rtDListAllocNodeAndData(ctxt, sizeof(ASN1TOpenType)));
    if (element == nullptr) return fail(ctxt, ASN1RT_NO_MEMORY);
    int stat = xd_OpenType(ctxt, element);
    if (stat != ASN1RT_OK) return stat;
    // Appended only after decoding succeeds, so the list never holds a half-filled element.
    rtDListAppendNode(ctxt, list, element);
  }
  return ASN1RT_OK;
}
