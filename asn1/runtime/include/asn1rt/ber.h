// X.690 BER/DER primitives. Encoders (xe_) write backwards into the context's
// buffer and return the length written or a negative status; decoders (xd_)
// read forwards and return 0 or a negative status. Every failure is also
// recorded in the context (the first one stays).
//
// Tagging: ASN1Explicit writes or matches the universal tag and length;
// ASN1Implicit handles the contents only, with the length the caller read
// (decoders) or nothing around them (encoders).
#ifndef ASN1RT_BER_H
#define ASN1RT_BER_H

#include "asn1rt/context.h"

// ---------------------------------------------------------------------------
// Encode buffer.
// ---------------------------------------------------------------------------
// buf == null and size == 0: a fresh growable buffer of 16384 octets from the
// context heap (the previous buffer is left alone). Otherwise a fixed buffer,
// written from its end; ASN1RT_BUFFER_FULL when it runs out.
int xe_setp(ASN1CTXT* ctxt, uint8_t* buf, size_t size);
// A fresh growable buffer of `size` octets (at least one) from the context
// heap, doubling as it fills: for many short encodings, such as the typed
// values of table constraints, where 16384 octets each would be waste.
int xe_setpGrowable(ASN1CTXT* ctxt, size_t size);
// First size for those: most typed values (reason codes, dates, key usages,
// key identifiers) fit; the rest grow in a few steps.
constexpr size_t ASN1RT_SHORT_BUFFER = 128;
// First octet of what was encoded (the element written last).
uint8_t* xe_getp(ASN1CTXT* ctxt);
// Octets encoded so far.
size_t xe_getLength(const ASN1CTXT* ctxt);

// ---------------------------------------------------------------------------
// Encoders.
// ---------------------------------------------------------------------------
// Writes length then tag in front of `length` content octets already written
// and returns the total. ASN1RT_INDEFINITE_LEN writes the 0x80 form (the
// caller wrote the end-of-contents first) and returns the octets of tag and
// length only; any other negative length is returned unchanged.
int xe_tag_len(ASN1CTXT* ctxt, ASN1TAG tag, int length);
// Writes raw octets (no tag).
int xe_memcpy(ASN1CTXT* ctxt, const uint8_t* data, size_t numocts);

int xe_boolean(ASN1CTXT* ctxt, uint8_t value, ASN1TagType tagging);  // TRUE as FF
int xe_integer(ASN1CTXT* ctxt, int32_t value, ASN1TagType tagging);
int xe_unsigned(ASN1CTXT* ctxt, uint32_t value, ASN1TagType tagging);
int xe_enum(ASN1CTXT* ctxt, uint32_t value, ASN1TagType tagging);
int xe_null(ASN1CTXT* ctxt, ASN1TagType tagging);
// Text "0x..." (two's complement hex), "0b..." (two's complement binary) or
// decimal with optional '-'. Null, empty or digitless text: ASN1RT_INVALID_ARG.
int xe_bigint(ASN1CTXT* ctxt, const char* text, ASN1TagType tagging);
int xe_octstr(ASN1CTXT* ctxt, const uint8_t* data, uint32_t numocts, ASN1TagType tagging);
// Exactly numbits bits, trailing zero bits kept.
int xe_bitstr(ASN1CTXT* ctxt, const uint8_t* data, uint32_t numbits, ASN1TagType tagging);
// Fewer than 2 arcs, first arc > 2, second arc >= 40 under 0 and 1: ASN1RT_BAD_IDENTIFIER.
int xe_objid(ASN1CTXT* ctxt, const ASN1OBJID* oid, ASN1TagType tagging);
// 8-bit text under the universal tag number `tag` (e.g. ASN1RT_ID_PRINTABLE_STRING).
int xe_charstr(ASN1CTXT* ctxt, const char* text, ASN1TagType tagging, ASN1TAG tag);
int xe_16BitCharStr(ASN1CTXT* ctxt, const ASN1T16BitCharStr* str, ASN1TagType tagging, ASN1TAG tag);
int xe_32BitCharStr(ASN1CTXT* ctxt, const ASN1T32BitCharStr* str, ASN1TagType tagging, ASN1TAG tag);
// The first complete element of data: 0 octets write nothing; null data with
// numocts > 0 or bytes that do not begin with a complete element fail.
int xe_OpenType(ASN1CTXT* ctxt, const uint8_t* data, uint32_t numocts);
// Every element of a list of ASN1TOpenType*, in list order.
int xe_OpenTypeExt(ASN1CTXT* ctxt, const ASN1TSeqOfList* list);

// DER SET OF: after each element is written, record it (descr from the heap),
// then sort. Encodings end up ascending by octets, a shorter one first on a
// common prefix, equal ones kept; returns their total length.
void xe_getBufLocDescr(ASN1CTXT* ctxt, size_t numocts, ASN1BufLocDescr* descr);
int xe_derCanonicalSort(ASN1CTXT* ctxt, ASN1SList* list);

// ---------------------------------------------------------------------------
// Decode input and position.
// ---------------------------------------------------------------------------
// Points decoding at data[0, numocts) and reads the first element's tag and
// length (outputs may be null) without consuming them; the input is then
// limited to that element. numocts <= 0 gives an empty input.
// ASN1RT_BAD_LENGTH when the element is longer than the octets given.
int xd_setp(ASN1CTXT* ctxt, const uint8_t* data, int numocts, ASN1TAG* tag, int* length);
// ---------------------------------------------------------------------------
// Coding other octets than the context's own buffer: the typed value of an
// open type or a holder. Each saves the outer buffer, position, flags and
// mark, and puts them back when it goes, on success and failure alike, so
// that the caller carries on where it stood (the nesting depth goes on
// counting through the octets).
// ---------------------------------------------------------------------------

// The buffer, position, flags and mark of a context, put back when this goes.
class ASN1BufferState {
 public:
  explicit ASN1BufferState(ASN1CTXT* ctxt)
      : ctxt_(ctxt), buffer_(ctxt->buffer), flags_(ctxt->flags), mark_(ctxt->mark) {}
  ~ASN1BufferState() {
    ctxt_->buffer = buffer_;
    ctxt_->flags = flags_;
    ctxt_->mark = mark_;
  }
  ASN1BufferState(const ASN1BufferState&) = delete;
  ASN1BufferState& operator=(const ASN1BufferState&) = delete;

 protected:
  ASN1CTXT* ctxt_;

 private:
  ASN1Buffer buffer_;
  uint32_t flags_;
  ASN1Mark mark_;
};

// Decodes the one element that data[0, numocts) begins with (xd_setp).
class ASN1ChildInput : private ASN1BufferState {
 public:
  ASN1ChildInput(ASN1CTXT* ctxt, const uint8_t* data, uint32_t numocts);
  // 0, or xd_setp's status: the octets do not hold a complete element.
  int status() const { return status_; }

 private:
  int status_;
};

// Encodes into a fresh short growable buffer of the context heap, where the
// encoding stays after the outer buffer is back.
class ASN1ChildOutput : private ASN1BufferState {
 public:
  explicit ASN1ChildOutput(ASN1CTXT* ctxt);
  // 0, or the status of the buffer's allocation.
  int status() const { return status_; }
  // First octet of what was encoded so far.
  uint8_t* data() const { return xe_getp(ctxt_); }

 private:
  int status_;
};

// Points decoding at data[0, numocts) without looking at it.
void xd_setInput(ASN1CTXT* ctxt, const uint8_t* data, size_t numocts);
inline size_t xd_getPosition(const ASN1CTXT* ctxt) { return ctxt->buffer.byteIndex; }
inline size_t xd_remaining(const ASN1CTXT* ctxt) { return ctxt->buffer.size - ctxt->buffer.byteIndex; }
// Back to the position and flags saved by the last xd_tag_len.
void xd_rewindToMark(ASN1CTXT* ctxt);

// ---------------------------------------------------------------------------
// Tags and lengths. Every length read is checked against the remaining input
// (ASN1RT_BAD_LENGTH); an indefinite length is ASN1RT_INDEFINITE_LEN and is
// accepted only after a constructed identifier. Each read sets the
// ASN1RT_FLAG_CONSTRUCTED and ASN1RT_FLAG_INDEFINITE flags.
// ---------------------------------------------------------------------------
// Compares the first identifier octet with `id` ignoring the constructed bit;
// ASN1RT_NOT_FOUND (nothing consumed) when different, ASN1RT_END_OF_INPUT
// when no octet is left. On a match reads the length into *length.
int xd_match1(ASN1CTXT* ctxt, uint8_t id, int* length);
// Reads any identifier and the length.
int xd_Tag1AndLen(ASN1CTXT* ctxt, int* length);
constexpr unsigned ASN1RT_XD_ADVANCE = 1u;  // keep the tag and length consumed
// Reads the full tag word and the length. With ASN1RT_XD_ADVANCE the mark is
// saved first and the octets stay consumed; without it nothing is consumed.
int xd_tag_len(ASN1CTXT* ctxt, ASN1TAG* tag, int* length, unsigned flags = ASN1RT_XD_ADVANCE);
// Counts the elements of contents of `length` octets (or up to the
// end-of-contents) without consuming anything.
int xd_count(ASN1CTXT* ctxt, int length, int* count);
// Consumes end-of-contents octets; ASN1RT_BAD_LENGTH when they are not next.
int xd_eoc(ASN1CTXT* ctxt);

// ---------------------------------------------------------------------------
// Decoders. `length` is read only with ASN1Implicit.
// ---------------------------------------------------------------------------
int xd_boolean(ASN1CTXT* ctxt, uint8_t* value, ASN1TagType tagging, int length);  // raw octet
int xd_integer(ASN1CTXT* ctxt, int32_t* value, ASN1TagType tagging, int length);
int xd_unsigned(ASN1CTXT* ctxt, uint32_t* value, ASN1TagType tagging, int length);
int xd_enum(ASN1CTXT* ctxt, uint32_t* value, ASN1TagType tagging, int length);
int xd_null(ASN1CTXT* ctxt, ASN1TagType tagging, int length);
int xd_bigint(ASN1CTXT* ctxt, const char** text, ASN1TagType tagging, int length);
// Primitive or constructed (segments joined into one heap block).
int xd_octstr(ASN1CTXT* ctxt, ASN1TDynOctStr* value, ASN1TagType tagging, int length);
// *numocts: capacity in, count out; ASN1RT_TOO_LONG when the content is longer.
int xd_octstr_s(ASN1CTXT* ctxt, uint8_t* buf, uint32_t* numocts, ASN1TagType tagging, int length);
// value->numbits: capacity in bits in (ASN1RT_ANY_BITS for any length),
// count out; ASN1RT_TOO_LONG for more whole octets than the capacity holds.
int xd_bitstr(ASN1CTXT* ctxt, ASN1TDynBitStr* value, ASN1TagType tagging, int length);
// *numbits: capacity in bits in, bit count out.
int xd_bitstr_s(ASN1CTXT* ctxt, uint8_t* buf, uint32_t* numbits, ASN1TagType tagging, int length);
int xd_objid(ASN1CTXT* ctxt, ASN1OBJID* oid, ASN1TagType tagging, int length);
int xd_charstr(ASN1CTXT* ctxt, const char** text, ASN1TagType tagging, ASN1TAG tag, int length);
int xd_16BitCharStr(ASN1CTXT* ctxt, ASN1T16BitCharStr* str, ASN1TagType tagging, ASN1TAG tag, int length);
int xd_32BitCharStr(ASN1CTXT* ctxt, ASN1T32BitCharStr* str, ASN1TagType tagging, ASN1TAG tag, int length);
// The next complete element, any identifier; an indefinite one with its
// end-of-contents. A heap copy, or a pointer into the input under FASTCOPY.
int xd_OpenType(ASN1CTXT* ctxt, ASN1TOpenType* value);
// Appends every element up to the end of `scope` to a list of ASN1TOpenType*.
class ASN1DecodeScope;
int xd_OpenTypeExt(ASN1CTXT* ctxt, const ASN1DecodeScope& scope, ASN1TSeqOfList* list);

// ---------------------------------------------------------------------------
// Contents of one constructed element while its components are decoded.
// Construct it right after the element's tag and length were read (or with
// the length an implicit-tagging caller passed). It enters one nesting level
// (status() is ASN1RT_TOO_DEEP beyond ASN1RT_MAX_DEPTH) and, for a definite
// length, limits the input to the contents until it is destroyed.
// ---------------------------------------------------------------------------
class ASN1DecodeScope {
 public:
  ASN1DecodeScope(ASN1CTXT* ctxt, int length)
      : ctxt_(ctxt), length_(length), outerSize_(ctxt->buffer.size) {
    if (++ctxt->depth > ASN1RT_MAX_DEPTH) {
      status_ = rtErrSetData(ctxt, ASN1RT_TOO_DEEP);
    } else if (length == ASN1RT_INDEFINITE_LEN) {
      return;
    } else if (length < 0 || static_cast<size_t>(length) > xd_remaining(ctxt)) {
      status_ = rtErrSetData(ctxt, ASN1RT_BAD_LENGTH);
    } else {
      ctxt->buffer.size = ctxt->buffer.byteIndex + static_cast<size_t>(length);
      limited_ = true;
    }
  }
  ~ASN1DecodeScope() {
    if (entered_) --ctxt_->depth;
    if (limited_) ctxt_->buffer.size = outerSize_;
  }
  ASN1DecodeScope(const ASN1DecodeScope&) = delete;
  ASN1DecodeScope& operator=(const ASN1DecodeScope&) = delete;

  int status() const { return status_; }
  bool indefinite() const { return length_ == ASN1RT_INDEFINITE_LEN; }
  // No further component: definite contents used up, or end-of-contents next
  // (or fewer than two octets left) for an indefinite length.
  bool atEnd() const {
    if (status_ != ASN1RT_OK) return true;
    if (indefinite()) return atEndOfContents();
    return xd_remaining(ctxt_) == 0;
  }
  // Closes the contents: an indefinite length consumes its end-of-contents
  // (ASN1RT_BAD_LENGTH when missing); a definite one must be used up exactly.
  int finish();

 private:
  bool atEndOfContents() const;

  ASN1CTXT* ctxt_;
  int length_;
  size_t outerSize_;
  int status_ = ASN1RT_OK;
  bool entered_ = true;
  bool limited_ = false;
};

#endif  // ASN1RT_BER_H
