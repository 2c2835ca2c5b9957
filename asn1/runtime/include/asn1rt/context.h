// The codec context, its memory heap and error record, the reference-counted
// context owner and the base of every constructed value structure.
#ifndef ASN1RT_CONTEXT_H
#define ASN1RT_CONTEXT_H

#include "asn1rt/types.h"

// Arena of one context; opaque outside the run-time.
class ASN1MemHeap;

// Encode or decode buffer. Encoders write backwards: the encoding lies in
// data[byteIndex, size). Decoders read forwards from data[byteIndex] up to
// data[size]; decoding never writes through data.
struct ASN1Buffer {
  uint8_t* data;
  size_t byteIndex;
  size_t size;
  bool growable;  // encode buffer owned by the context heap, grown on demand
};

constexpr unsigned ASN1RT_ERR_MAX_PARMS = 5;
constexpr unsigned ASN1RT_ERR_PARM_LEN = 64;

// The first failure of an operation and the parameters added to it.
struct ASN1ErrInfo {
  int status;
  uint32_t parmCount;
  char parms[ASN1RT_ERR_MAX_PARMS][ASN1RT_ERR_PARM_LEN];
};

// Context flags.
constexpr uint32_t ASN1RT_FLAG_CONSTRUCTED = 0x1u;  // the last tag read was constructed
constexpr uint32_t ASN1RT_FLAG_INDEFINITE = 0x2u;   // the last length read was indefinite
constexpr uint32_t ASN1RT_FLAG_FASTCOPY = 0x4u;     // decoded octets point into the input

// Position and flags before the last tag that xd_tag_len read.
struct ASN1Mark {
  size_t byteIndex;
  uint32_t flags;
};

struct ASN1CTXT {
  ASN1MemHeap* heap;  // created on first allocation
  ASN1Buffer buffer;
  ASN1ErrInfo errInfo;
  uint32_t flags;
  ASN1Mark mark;
  uint32_t depth;  // constructed elements being decoded
};

// ---------------------------------------------------------------------------
// Context life. rtInitContext gives 0 when the context is ready.
// ---------------------------------------------------------------------------
int rtInitContext(ASN1CTXT* ctxt);
void rtFreeContext(ASN1CTXT* ctxt);  // frees the heap and every block in it

// Copies buffer state, flags and mark (not heap, not error record): used to
// save and restore the position around a table-constraint step.
void rtCopyContext(ASN1CTXT* dst, const ASN1CTXT* src);

// ---------------------------------------------------------------------------
// Heap. Blocks live until freed singly or until the context goes. A freed
// block is never handed out again while its heap lives.
// ---------------------------------------------------------------------------
void* rtMemHeapAlloc(ASN1CTXT* ctxt, size_t nbytes);   // not cleared; null when exhausted
void* rtMemHeapAllocZ(ASN1CTXT* ctxt, size_t nbytes);  // zero-filled
// count * elemSize zero-filled octets; null on overflow or exhaustion.
void* rtMemHeapAllocArrayZ(ASN1CTXT* ctxt, size_t count, size_t elemSize);
// Releases a block; anything that is not the start of a live block of this
// heap (interior pointer, literal, another heap's block, freed block) is ignored.
void rtMemHeapFreePtr(ASN1CTXT* ctxt, const void* ptr);
// Non-zero only for the start of a live block of this context's heap.
int rtMemHeapCheckPtr(ASN1CTXT* ctxt, const void* ptr);
// Caps the octets the heap may take from the system (0: no cap).
void rtMemHeapSetLimit(ASN1CTXT* ctxt, size_t maxBytes);

// ---------------------------------------------------------------------------
// Error record.
// ---------------------------------------------------------------------------
int rtErrSetData(ASN1CTXT* ctxt, int status);  // records status unless one is; returns status
int rtErrReset(ASN1CTXT* ctxt);                // forgets status and parameters; returns 0
int rtErrAddStrParm(ASN1CTXT* ctxt, const char* text);  // 1 when stored, 0 when full
int rtErrAddIntParm(ASN1CTXT* ctxt, int value);         // stored as decimal text
int rtErrGetStatus(const ASN1CTXT* ctxt);
uint32_t rtErrGetParmCount(const ASN1CTXT* ctxt);
const char* rtErrGetParm(const ASN1CTXT* ctxt, uint32_t index);  // null beyond the count

// ---------------------------------------------------------------------------
// Reference-counted owner of a context. Created with no reference; every
// holder calls _ref, and the last _unref deletes it with its heap, so a
// context that holders share must come from new. One context serves one
// thread at a time; different contexts run in parallel.
// ---------------------------------------------------------------------------
class ASN1Context {
 public:
  ASN1Context();
  ~ASN1Context();
  ASN1Context(const ASN1Context&) = delete;
  ASN1Context& operator=(const ASN1Context&) = delete;

  ASN1CTXT* getPtr() { return &ctxt_; }
  int getStatus() const { return initStatus_; }
  unsigned getRefCount() const { return refCount_; }

  void _ref() { ++refCount_; }
  void _unref();

 private:
  ASN1CTXT ctxt_;
  unsigned refCount_ = 0;
  int initStatus_;
};

// Base of every constructed value structure: the context whose heap holds the
// value's parts, none until attached. Copies take their own reference.
class ASN1TPDU {
 public:
  ASN1TPDU() = default;
  ASN1TPDU(const ASN1TPDU& other);
  ASN1TPDU& operator=(const ASN1TPDU& other);
  ~ASN1TPDU();

  // Attaches ctx and takes a reference only when no context is attached.
  void setContext(ASN1Context* ctx);
  ASN1Context* getContext() const { return context_; }
  ASN1CTXT* getCtxtPtr() const { return context_ ? context_->getPtr() : nullptr; }

 private:
  ASN1Context* context_ = nullptr;
};

// SEQUENCE OF / SET OF value with its own context reference.
class ASN1TPDUSeqOfList : public ASN1TPDU, public ASN1TSeqOfList {};

#endif  // ASN1RT_CONTEXT_H
