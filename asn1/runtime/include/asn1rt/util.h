// Lists, deep copies, bit operations, UTF-8 and big-integer helpers.
#ifndef ASN1RT_UTIL_H
#define ASN1RT_UTIL_H

#include <cwchar>

#include "asn1rt/context.h"

// ---------------------------------------------------------------------------
// Doubly linked lists (ASN1TSeqOfList).
// ---------------------------------------------------------------------------
// Empties the list without freeing anything.
void rtDListInit(ASN1TSeqOfList* list);
// Links data at the tail in a node from the heap; null (list unchanged) when
// no node can be had.
ASN1TListNode* rtDListAppend(ASN1CTXT* ctxt, ASN1TSeqOfList* list, void* data);
// One zero-filled heap block holding a node and, right behind it, an element
// of elemSize octets; returns the element (null when exhausted).
void* rtDListAllocNodeAndData(ASN1CTXT* ctxt, size_t elemSize);
// Links data whose node lies just before it (rtDListAllocNodeAndData).
ASN1TListNode* rtDListAppendNode(ASN1CTXT* ctxt, ASN1TSeqOfList* list, void* data);
// Frees every node with its element (a combined node+element block once)
// and empties the list. Elements' own parts are the caller's.
void rtDListFreeAll(ASN1CTXT* ctxt, ASN1TSeqOfList* list);
// Frees the nodes only and empties the list.
void rtDListFreeNodes(ASN1CTXT* ctxt, ASN1TSeqOfList* list);

// Singly linked list of the DER sort.
void rtSListInitEx(ASN1CTXT* ctxt, ASN1SList* list);
ASN1SListNode* rtSListAppend(ASN1SList* list, void* data);  // null when exhausted

// Frees an extension list of ASN1TOpenType* (octets, elements, nodes).
void rtMemFreeOpenSeqExt(ASN1CTXT* ctxt, ASN1TSeqOfList* list);

// ---------------------------------------------------------------------------
// Deep copies. Parts come from ctxt's heap; a count of 0 gives a null
// pointer; a null source or destination writes nothing; heap blocks are not
// zero-filled. Inline destinations are never written past their capacity.
// ---------------------------------------------------------------------------
void rtCopyOID(ASN1CTXT* ctxt, const ASN1OBJID* src, ASN1OBJID* dst);
void rtCopyOctStr(ASN1CTXT* ctxt, uint32_t srcNumocts, const uint8_t* src, uint32_t* dstNumocts,
                  uint8_t* dst, size_t dstCapacity);
// (numbits + 7) / 8 octets into the destination's own array (capacity in octets).
void rtCopyBitStr(ASN1CTXT* ctxt, uint32_t srcNumbits, const uint8_t* src, uint32_t* dstNumbits,
                  uint8_t* dst, size_t dstCapacity);
void rtCopyDynOctStr(ASN1CTXT* ctxt, const ASN1TDynOctStr* src, ASN1TDynOctStr* dst);
void rtCopyDynBitStr(ASN1CTXT* ctxt, const ASN1TDynBitStr* src, ASN1TDynBitStr* dst);
// Stores a heap copy of the zero-terminated text in *dst.
void rtCopyCharStr(ASN1CTXT* ctxt, const char* src, const char** dst);
void rtCopy16BitCharStr(ASN1CTXT* ctxt, const ASN1T16BitCharStr* src, ASN1T16BitCharStr* dst);
void rtCopy32BitCharStr(ASN1CTXT* ctxt, const ASN1T32BitCharStr* src, ASN1T32BitCharStr* dst);
void rtCopyOpenType(ASN1CTXT* ctxt, const ASN1TOpenType* src, ASN1TOpenType* dst);
// Empties dst, then appends a copy of every ASN1TOpenType* element of src.
void rtCopyOpenTypeExt(ASN1CTXT* ctxt, const ASN1TSeqOfList* src, ASN1TSeqOfList* dst);

// ---------------------------------------------------------------------------
// Bits: bit i is 0x80 >> (i % 8) of byte i / 8.
// ---------------------------------------------------------------------------
// Sets bit `index`; returns its previous value, or ASN1RT_BIT_RANGE when
// index >= numbits (bytes untouched).
int rtSetBit(uint8_t* bits, uint32_t numbits, uint32_t index);
// Clears bit `index`; as rtSetBit.
int rtClearBit(uint8_t* bits, uint32_t numbits, uint32_t index);
bool rtTestBit(const uint8_t* bits, uint32_t numbits, uint32_t index);
// Bits of one octet from the top up to and including its last set bit.
unsigned rtOctetBitLen(uint8_t octet);

// ---------------------------------------------------------------------------
// UTF-8 and wide text (wchar_t is 32-bit).
// ---------------------------------------------------------------------------
// Characters of a zero-terminated UTF-8 text, judged by lead octets;
// ASN1RT_BAD_UTF8 for an octet that cannot lead a character.
int rtUTF8Len(const char* text);
// Octets of the character led by `lead`: 1 below 0x80, else 2 to 6 (0 when
// it cannot lead).
int rtUTF8CharSize(uint8_t lead);
// Characters written (terminator not counted, written when room is left);
// ASN1RT_BUFFER_FULL past the capacity, ASN1RT_BAD_UTF8 for a bad sequence.
int rtUTF8ToWCS(ASN1CTXT* ctxt, const char* utf8, wchar_t* buf, size_t capacity);
// Octets written for `count` characters; ASN1RT_BAD_UTF8 for a negative
// character, ASN1RT_BUFFER_FULL past the capacity.
int rtWCSToUTF8(ASN1CTXT* ctxt, const wchar_t* text, size_t count, uint8_t* buf, size_t capacity);
// Zero-terminated wide text into a heap array of 32-bit units holding each
// character's low 16 bits; returns str.
ASN1T32BitCharStr* rtWCSToUCSString(ASN1CTXT* ctxt, const wchar_t* text, ASN1T32BitCharStr* str);
// Units up to 0xFFFF as wide characters (larger ones skipped), terminated
// when room is left; returns the characters written.
int rtUCSToWCSString(const ASN1T32BitCharStr* str, wchar_t* buf, size_t capacity);

// Numeric order of two big-integer texts ("0x", "0b" or decimal): <0, 0, >0.
int rtBigIntStrCompare(ASN1CTXT* ctxt, const char* lhs, const char* rhs);

#endif  // ASN1RT_UTIL_H
