// Value kinds, statuses and tag words shared by the ASN.1 run-time and the
// generated modules.
#ifndef ASN1RT_TYPES_H
#define ASN1RT_TYPES_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Statuses. Every encoder returns the length written or one of these; every
// decoder returns 0 or one of these.
// ---------------------------------------------------------------------------
constexpr int ASN1RT_OK = 0;
constexpr int ASN1RT_BUFFER_FULL = -1;      // fixed encode buffer full; UTF conversion overflow
constexpr int ASN1RT_END_OF_INPUT = -2;     // no more octets to decode
constexpr int ASN1RT_NOT_FOUND = -3;        // expected tag not at the position (absent element)
constexpr int ASN1RT_BAD_IDENTIFIER = -4;   // invalid object identifier or identifier octets
constexpr int ASN1RT_BAD_LENGTH = -5;       // bad length, indefinite primitive, missing end-of-contents
constexpr int ASN1RT_BAD_ENUM = -6;         // ENUMERATED value outside its list
constexpr int ASN1RT_SET_DUPLICATE = -7;    // SET component seen twice
constexpr int ASN1RT_MISSING_ELEMENT = -8;  // mandatory component missing
constexpr int ASN1RT_UNKNOWN_SET_TAG = -9;  // tag of no SET component
constexpr int ASN1RT_EXTRA_ELEMENT = -10;   // element beyond the last, list too long
constexpr int ASN1RT_NO_ALTERNATIVE = -11;  // no such CHOICE alternative
constexpr int ASN1RT_NO_MEMORY = -12;       // heap exhausted or size overflow
constexpr int ASN1RT_TOO_LONG = -17;        // content too long for a fixed buffer
constexpr int ASN1RT_INVALID_ARG = -18;     // null argument, bad unused-bits octet, bad open type
constexpr int ASN1RT_CONSTRAINT = -23;      // constraint violated (or fixed capacity exceeded)
constexpr int ASN1RT_BAD_UTF8 = -26;        // malformed UTF-8 or negative wide character
constexpr int ASN1RT_BIT_RANGE = -29;       // bit index beyond a bit string's capacity
constexpr int ASN1RT_INT_OVERFLOW = -33;    // integer too large for its holder
constexpr int ASN1RT_TOO_DEEP = -35;        // constructed elements nested beyond the decode limit

// Length value standing for an indefinite length, in and out of every codec.
constexpr int ASN1RT_INDEFINITE_LEN = -9999;

// Nesting of constructed elements that a decode accepts; real data stays far below.
constexpr unsigned ASN1RT_MAX_DEPTH = 64;

// Bit capacity that admits a bit string of any length: the count a caller of
// xd_bitstr presets when the string has no bound.
constexpr uint32_t ASN1RT_ANY_BITS = 2147483647u;

// Arcs an object identifier holds at most.
constexpr unsigned ASN1RT_MAX_ARCS = 128;

// ---------------------------------------------------------------------------
// Tagging and tag words. A tag word holds the class in bits 31-30, the
// constructed flag in bit 29 and the tag number below.
// ---------------------------------------------------------------------------
typedef int ASN1TagType;
constexpr ASN1TagType ASN1Implicit = 0;  // contents only; the caller handles the tag
constexpr ASN1TagType ASN1Explicit = 1;  // the function writes or matches its own tag

typedef uint32_t ASN1TAG;

constexpr ASN1TAG ASN1RT_CLASS_UNIVERSAL = 0x00000000u;
constexpr ASN1TAG ASN1RT_CLASS_APPLICATION = 0x40000000u;
constexpr ASN1TAG ASN1RT_CLASS_CONTEXT = 0x80000000u;
constexpr ASN1TAG ASN1RT_CLASS_PRIVATE = 0xC0000000u;
constexpr ASN1TAG ASN1RT_CLASS_MASK = 0xC0000000u;
constexpr ASN1TAG ASN1RT_CONSTRUCTED = 0x20000000u;
constexpr ASN1TAG ASN1RT_TAG_NUMBER_MASK = 0x1FFFFFFFu;

// Universal tag numbers.
constexpr ASN1TAG ASN1RT_ID_EOC = 0;
constexpr ASN1TAG ASN1RT_ID_BOOLEAN = 1;
constexpr ASN1TAG ASN1RT_ID_INTEGER = 2;
constexpr ASN1TAG ASN1RT_ID_BIT_STRING = 3;
constexpr ASN1TAG ASN1RT_ID_OCTET_STRING = 4;
constexpr ASN1TAG ASN1RT_ID_NULL = 5;
constexpr ASN1TAG ASN1RT_ID_OBJECT_ID = 6;
constexpr ASN1TAG ASN1RT_ID_ENUMERATED = 10;
constexpr ASN1TAG ASN1RT_ID_UTF8_STRING = 12;
constexpr ASN1TAG ASN1RT_ID_SEQUENCE = 16;
constexpr ASN1TAG ASN1RT_ID_SET = 17;
constexpr ASN1TAG ASN1RT_ID_NUMERIC_STRING = 18;
constexpr ASN1TAG ASN1RT_ID_PRINTABLE_STRING = 19;
constexpr ASN1TAG ASN1RT_ID_TELETEX_STRING = 20;
constexpr ASN1TAG ASN1RT_ID_VIDEOTEX_STRING = 21;
constexpr ASN1TAG ASN1RT_ID_IA5_STRING = 22;
constexpr ASN1TAG ASN1RT_ID_UTC_TIME = 23;
constexpr ASN1TAG ASN1RT_ID_GENERALIZED_TIME = 24;
constexpr ASN1TAG ASN1RT_ID_GRAPHIC_STRING = 25;
constexpr ASN1TAG ASN1RT_ID_VISIBLE_STRING = 26;
constexpr ASN1TAG ASN1RT_ID_GENERAL_STRING = 27;
constexpr ASN1TAG ASN1RT_ID_UNIVERSAL_STRING = 28;
constexpr ASN1TAG ASN1RT_ID_BMP_STRING = 30;

// Tag words of the universal constructed types.
constexpr ASN1TAG ASN1RT_TAG_SEQUENCE = ASN1RT_CONSTRUCTED | ASN1RT_ID_SEQUENCE;  // 0x20000010
constexpr ASN1TAG ASN1RT_TAG_SET = ASN1RT_CONSTRUCTED | ASN1RT_ID_SET;            // 0x20000011

// Tag word of a context-specific [n]: 0x80000000 + n, or 0xA0000000 + n constructed.
constexpr ASN1TAG asn1ContextTag(unsigned number, bool constructed) {
  return ASN1RT_CLASS_CONTEXT | (constructed ? ASN1RT_CONSTRUCTED : 0u) | number;
}

// ---------------------------------------------------------------------------
// Value kinds.
// ---------------------------------------------------------------------------

// Object identifier record: arc count, then the arcs. OID constants of the
// modules are aggregates of this form: { 4, { 1, 2, 643, 2 } }.
struct ASN1OBJID {
  uint32_t count;
  uint32_t arcs[ASN1RT_MAX_ARCS];
};

// Equal counts and arcs. Identifiers of one family share their leading arcs
// and differ in the last ones, so the arcs are compared from the end.
inline bool operator==(const ASN1OBJID& lhs, const ASN1OBJID& rhs) {
  if (lhs.count != rhs.count || lhs.count > ASN1RT_MAX_ARCS) return false;
  for (uint32_t i = lhs.count; i-- > 0;) {
    if (lhs.arcs[i] != rhs.arcs[i]) return false;
  }
  return true;
}
inline bool operator!=(const ASN1OBJID& lhs, const ASN1OBJID& rhs) { return !(lhs == rhs); }

// Class form of ASN1OBJID. Copies move only the arcs in use. It has
// constructors, so a CHOICE union holds ASN1OBJID (or a pointer) instead.
class ASN1TObjId : public ASN1OBJID {
 public:
  ASN1TObjId() { count = 0; }
  ASN1TObjId(const ASN1OBJID& other) { assign(other); }  // NOLINT: implicit on purpose
  ASN1TObjId(const ASN1TObjId& other) : ASN1OBJID() { assign(other); }
  ASN1TObjId(uint32_t numArcs, const uint32_t* arcValues);
  ASN1TObjId& operator=(const ASN1OBJID& other) {
    assign(other);
    return *this;
  }
  ASN1TObjId& operator=(const ASN1TObjId& other) {
    assign(other);
    return *this;
  }

 private:
  void assign(const ASN1OBJID& other);
};

// OCTET STRING without a size bound; the octets live in a context heap.
struct ASN1TDynOctStr {
  uint32_t numocts;
  const uint8_t* data;
};

// BIT STRING without named bits or bound; the first bit is the top bit of data[0].
struct ASN1TDynBitStr {
  uint32_t numbits;
  const uint8_t* data;
};

// One complete encoded element (identifier, length and contents).
struct ASN1TOpenType {
  uint32_t numocts;
  const uint8_t* data;
};

// Open type constrained by an object set: the encoded element, the value the
// set's object decoded from it (null when no object matched), an index.
struct Asn1TObject {
  ASN1TOpenType encoded;
  void* decoded;
  int32_t index;
};

// BMPString: characters as 16-bit code units.
struct ASN1T16BitCharStr {
  uint32_t nchars;
  uint16_t* data;
};

// UniversalString: characters as 32-bit code points.
struct ASN1T32BitCharStr {
  uint32_t nchars;
  uint32_t* data;
};

// Node of the doubly linked list of SEQUENCE OF / SET OF values. Its size is
// a multiple of 8, so an element allocated right behind it is aligned.
struct ASN1TListNode {
  void* data;
  ASN1TListNode* next;
  ASN1TListNode* prev;
};

// SEQUENCE OF / SET OF of structured elements, held as element pointers.
struct ASN1TSeqOfList {
  uint32_t count = 0;
  ASN1TListNode* head = nullptr;
  ASN1TListNode* tail = nullptr;
};

// Where one element of an encoding lies, for the DER sort of a SET OF. The
// offset counts from the end of the encode buffer, so it survives growth.
struct ASN1BufLocDescr {
  size_t offsetFromEnd;
  size_t numocts;
};

struct ASN1SListNode {
  void* data;
  ASN1SListNode* next;
};

struct ASN1CTXT;

// Singly linked list whose nodes come from one context's heap.
struct ASN1SList {
  ASN1CTXT* ctxt;
  uint32_t count;
  ASN1SListNode* head;
  ASN1SListNode* tail;
};

#endif  // ASN1RT_TYPES_H
