// Context life, error record, the reference-counted owner and value bases.
#include <cstdio>
#include <cstring>

#include "asn1rt/context.h"
#include "heap.h"

// Prepares and clears a context, keeps its error record, and implements the counted owner and the
// value classes built around it. The record keeps the first failing status until it is reset,
// while text parameters are appended up to a fixed count. Message objects share one context: each
// copy takes a reference and each destruction drops one. Dropping the last reference deletes the
// owner, whose destructor destroys the heap, so values allocated there do not outlive it.
int rtInitContext(ASN1CTXT* ctxt) {
  if (ctxt == nullptr) return ASN1RT_INVALID_ARG;
  std::memset(ctxt, 0, sizeof *ctxt);
  return ASN1RT_OK;
}

void rtFreeContext(ASN1CTXT* ctxt) {
  if (ctxt == nullptr) return;
  rtMemHeapDestroy(ctxt->heap);
  // Must follow the heap destruction, because zeroing erases the heap pointer.
  std::memset(ctxt, 0, sizeof *ctxt);
}

// Copies only the buffer descriptor, flags and mark. The heap stays with src, so the two contexts
// never both destroy it, and dst keeps its own error record.
void rtCopyContext(ASN1CTXT* dst, const ASN1CTXT* src) {
  if (dst == nullptr || src == nullptr || dst == src) return;
  dst->buffer = src->buffer;
  dst->flags = src->flags;
  dst->mark = src->mark;
}

// ---------------------------------------------------------------------------

int rtErrSetData(ASN1CTXT* ctxt, int status) {
  // The first failure wins, so outer callers that report the same problem again do not hide its
  // cause.
  if (ctxt != nullptr && ctxt->errInfo.status == ASN1RT_OK) ctxt->errInfo.status = status;
  return status;
}

int rtErrReset(ASN1CTXT* ctxt) {
  // Parameters beyond the count are never read, so their text may stay.
  if (ctxt != nullptr) {
    ctxt->errInfo.status = ASN1RT_OK;
    ctxt->errInfo.parmCount = 0;
  }
  return ASN1RT_OK;
}

int rtErrAddStrParm(ASN1CTXT* ctxt, const char* text) {
  if (ctxt == nullptr || text == nullptr) return 0;
  ASN1ErrInfo& info = ctxt->errInfo;
  if (info.parmCount >= ASN1RT_ERR_MAX_PARMS) return 0;
  // Longer text is cut to fit and is still terminated.
  std::snprintf(info.parms[info.parmCount], ASN1RT_ERR_PARM_LEN, "%s", text);
  ++info.parmCount;
  return 1;
}

int rtErrAddIntParm(ASN1CTXT* ctxt, int value) {
  // The longest int, -2147483648, needs 11 characters and a terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return rtErrAddStrParm(ctxt, text);
}

int rtErrGetStatus(const ASN1CTXT* ctxt) { return ctxt != nullptr ? ctxt->errInfo.status : ASN1RT_OK; }

uint32_t rtErrGetParmCount(const ASN1CTXT* ctxt) { return ctxt != nullptr ? ctxt->errInfo.parmCount : 0; }

const char* rtErrGetParm(const ASN1CTXT* ctxt, uint32_t index) {
  if (ctxt == nullptr || index >= ctxt->errInfo.parmCount) return nullptr;
  return ctxt->errInfo.parms[index];
}

// ---------------------------------------------------------------------------

ASN1Context::ASN1Context() : initStatus_(rtInitContext(&ctxt_)) {}

ASN1Context::~ASN1Context() { rtFreeContext(&ctxt_); }

// A count already at zero is left alone, so an owner that was never referenced is not deleted
// here. A counted owner must come from new.
void ASN1Context::_unref() {
  if (refCount_ > 0 && --refCount_ == 0) delete this;
}

// ---------------------------------------------------------------------------

ASN1TPDU::ASN1TPDU(const ASN1TPDU& other) : context_(other.context_) {
  if (context_ != nullptr) context_->_ref();
}

ASN1TPDU& ASN1TPDU::operator=(const ASN1TPDU& other) {
  // Referencing before releasing keeps self-assignment alive: a count of 1 goes to 2 and back,
  // where the reverse order would delete the context.
  if (other.context_ != nullptr) other.context_->_ref();
  if (context_ != nullptr) context_->_unref();
  context_ = other.context_;
  return *this;
}

ASN1TPDU::~ASN1TPDU() {
  if (context_ != nullptr) context_->_unref();
}

// The first context sticks; later calls change nothing.
void ASN1TPDU::setContext(ASN1Context* ctx) {
  if (context_ != nullptr || ctx == nullptr) return;
  context_ = ctx;
  context_->_ref();
}

// ---------------------------------------------------------------------------

ASN1TObjId::ASN1TObjId(uint32_t numArcs, const uint32_t* arcValues) {
  count = 0;
  // Bad input leaves an empty identifier, whereas assign cuts an overlong one to the maximum.
  if (arcValues == nullptr || numArcs > ASN1RT_MAX_ARCS) return;
  count = numArcs;
  std::memcpy(arcs, arcValues, numArcs * sizeof arcs[0]);
}

void ASN1TObjId::assign(const ASN1OBJID& other) {
  if (&other == this) return;
  count = other.count > ASN1RT_MAX_ARCS ? ASN1RT_MAX_ARCS : other.count;
  std::memcpy(arcs, other.arcs, count * sizeof arcs[0]);
}
