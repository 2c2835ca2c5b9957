// Message buffers, the control-class base, lists and bit strings.
#include <algorithm>
#include <cstring>
#include <new>

#include "asn1rt/classes.h"

namespace {

// Every context made here starts with one reference, which the holder's destructor drops through
// _unref. Allocation failure and a context whose own set-up failed both surface as RTLError, so a
// caller never sees null.
ASN1Context* newContext() {
  auto* ctx = new (std::nothrow) ASN1Context();
  if (ctx == nullptr) throw ASN1MessageBuffer::RTLError(ASN1RT_NO_MEMORY);
  if (ctx->getStatus() != ASN1RT_OK) {
    int status = ctx->getStatus();
    // No reference has been taken yet, so the context is deleted directly; the status was read
    // first because the object is gone afterwards.
    delete ctx;
    throw ASN1MessageBuffer::RTLError(status);
  }
  ctx->_ref();
  return ctx;
}

}  // namespace

// ---------------------------------------------------------------------------
// Message buffers.
// ---------------------------------------------------------------------------

const char* ASN1MessageBuffer::RTLError::what() const noexcept { return "ASN.1 run-time failure"; }

ASN1MessageBuffer::ASN1MessageBuffer() : context_(newContext()) {}

ASN1MessageBuffer::~ASN1MessageBuffer() { context_->_unref(); }

// Throws when the buffer cannot be set up. The base part is already built by then, so its
// destructor still runs and drops the context reference.
ASN1BEREncodeBuffer::ASN1BEREncodeBuffer() {
  int stat = init();
  if (stat != ASN1RT_OK) throw RTLError(stat);
}

ASN1BEREncodeBuffer::ASN1BEREncodeBuffer(uint8_t* buf, size_t size) : fixedBuf_(buf), fixedSize_(size) {
  int stat = init();
  if (stat != ASN1RT_OK) throw RTLError(stat);
}

// Readies the buffer for another message: errors are cleared and the write position restarts, so
// the previous encoding may be overwritten. A null fixedBuf_ selects the growable buffer.
int ASN1BEREncodeBuffer::init() {
  ASN1CTXT* ctxt = getCtxtPtr();
  rtErrReset(ctxt);
  if (fixedBuf_ != nullptr) return xe_setp(ctxt, fixedBuf_, fixedSize_);
  // Keep the growable buffer already there; only the position restarts.
  if (ctxt->buffer.growable && ctxt->buffer.data != nullptr) {
    // Encoding runs from the end towards the front, contents before tag and length, so an index
    // equal to the size means that nothing is written yet.
    ctxt->buffer.byteIndex = ctxt->buffer.size;
    return ASN1RT_OK;
  }
  return xe_setp(ctxt, nullptr, 0);
}

const uint8_t* ASN1BEREncodeBuffer::getMsgPtr() { return xe_getp(getCtxtPtr()); }

size_t ASN1BEREncodeBuffer::getMsgLen() { return xe_getLength(getCtxtPtr()); }

// The copy comes from this buffer's context heap. Null means either an empty message or an
// exhausted heap.
uint8_t* ASN1BEREncodeBuffer::getMsgCopy() {
  size_t n = getMsgLen();
  if (n == 0) return nullptr;
  auto* copy = static_cast<uint8_t*>(rtMemHeapAlloc(getCtxtPtr(), n));
  if (copy != nullptr) std::memcpy(copy, getMsgPtr(), n);
  return copy;
}

// An encoder has to write into its buffer, so the overloads taking read-only octets refuse.
int ASN1BEREncodeBuffer::initBuffer(const uint8_t* /*data*/, size_t /*size*/) { return ASN1RT_INVALID_ARG; }

int ASN1BEREncodeBuffer::initBuffer(uint8_t* data, size_t size) {
  // Refused before the members change, because init would take a null fixedBuf_ as a request for
  // the growable buffer.
  if (data == nullptr) return ASN1RT_INVALID_ARG;
  fixedBuf_ = data;
  fixedSize_ = size;
  return init();
}

int ASN1BEREncodeBuffer::initBuffer(const ASN1TDynOctStr& /*data*/) { return ASN1RT_INVALID_ARG; }

ASN1BERDecodeBuffer::ASN1BERDecodeBuffer() = default;

ASN1BERDecodeBuffer::ASN1BERDecodeBuffer(const uint8_t* data, size_t size) : data_(data), size_(size) {}

int ASN1BERDecodeBuffer::init() {
  ASN1CTXT* ctxt = getCtxtPtr();
  rtErrReset(ctxt);
  // The input is handed over once per initBuffer. Later calls only clear the errors, so successive
  // decodes go on from the position the last one reached.
  if (!started_) {
    xd_setInput(ctxt, data_, size_);
    started_ = true;
  }
  return ASN1RT_OK;
}

// Copies the whole input, however far decoding has come.
uint8_t* ASN1BERDecodeBuffer::getMsgCopy() {
  if (data_ == nullptr || size_ == 0) return nullptr;
  auto* copy = static_cast<uint8_t*>(rtMemHeapAlloc(getCtxtPtr(), size_));
  if (copy != nullptr) std::memcpy(copy, data_, size_);
  return copy;
}

// Only the pointer is kept, so the octets must stay valid while they are decoded. Clearing
// started_ makes the next init begin at the first octet; a null pointer counts as empty input and
// still returns 0.
int ASN1BERDecodeBuffer::initBuffer(const uint8_t* data, size_t size) {
  data_ = data;
  size_ = data != nullptr ? size : 0;
  started_ = false;
  return ASN1RT_OK;
}

int ASN1BERDecodeBuffer::initBuffer(uint8_t* data, size_t size) {
  // The cast picks the const overload; without it this function would call itself.
  return initBuffer(static_cast<const uint8_t*>(data), size);
}

int ASN1BERDecodeBuffer::initBuffer(const ASN1TDynOctStr& data) { return initBuffer(data.data, data.numocts); }

// ---------------------------------------------------------------------------
// ASN1CType.
// ---------------------------------------------------------------------------

ASN1CType::ASN1CType() : context_(newContext()) {}

ASN1CType::ASN1CType(ASN1Context* ctxt) {
  if (ctxt == nullptr) {
    // Stored directly, since newContext has already counted the reference; adopt would count a
    // second one that nobody drops.
    context_ = newContext();
  } else {
    adopt(ctxt);
  }
}

ASN1CType::ASN1CType(ASN1Context& ctxt) { adopt(&ctxt); }

ASN1CType::ASN1CType(ASN1MessageBufferIF& buffer) : msgBuf_(&buffer) { adopt(buffer.getContext()); }

// The copy shares the context and the message buffer of the original.
ASN1CType::ASN1CType(const ASN1CType& other) : msgBuf_(other.msgBuf_) { adopt(other.context_); }

ASN1CType::~ASN1CType() {
  if (context_ != nullptr) context_->_unref();
}

void ASN1CType::adopt(ASN1Context* ctxt) {
  // The new reference is taken before the old one is dropped: if both are the same context, the
  // reverse order could release the last reference to it.
  ctxt->_ref();
  if (context_ != nullptr) context_->_unref();
  context_ = ctxt;
}

void ASN1CType::setMsgBuf(ASN1MessageBufferIF& buffer) {
  msgBuf_ = &buffer;
  if (buffer.getContext() != context_) adopt(buffer.getContext());
}

int ASN1CType::Encode() { return msgBuf_ != nullptr ? EncodeTo(*msgBuf_) : ASN1RT_INVALID_ARG; }

int ASN1CType::Decode() { return msgBuf_ != nullptr ? DecodeFrom(*msgBuf_) : ASN1RT_INVALID_ARG; }

// The base has no encoding of its own and returns the same status as Encode without a buffer.
int ASN1CType::EncodeTo(ASN1MessageBufferIF& /*buffer*/) { return ASN1RT_INVALID_ARG; }

int ASN1CType::DecodeFrom(ASN1MessageBufferIF& /*buffer*/) { return ASN1RT_INVALID_ARG; }

// ---------------------------------------------------------------------------
// Lists.
// ---------------------------------------------------------------------------

void* ASN1CSeqOfListIterator::next() {
  // Null marks the end, so an element stored as a null pointer looks the same to the caller.
  if (next_ == nullptr) return nullptr;
  void* data = next_->data;
  next_ = next_->next;
  return data;
}

// The object works on the caller's list by address, so the list must outlive it.
ASN1CSeqOfList::ASN1CSeqOfList(ASN1TSeqOfList& list) : list_(&list) {}

ASN1CSeqOfList::ASN1CSeqOfList(ASN1MessageBufferIF& buffer, ASN1TSeqOfList& list)
    : ASN1CType(buffer), list_(&list) {}

ASN1CSeqOfList::ASN1CSeqOfList(ASN1Context& ctxt, ASN1TSeqOfList& list) : ASN1CType(ctxt), list_(&list) {}

ASN1CSeqOfList::ASN1CSeqOfList(ASN1Context* ctxt, ASN1TSeqOfList& list) : ASN1CType(ctxt), list_(&list) {}

ASN1CSeqOfList::ASN1CSeqOfList(const ASN1CSeqOfList& other) : ASN1CType(other), list_(other.list_) {}

// Links the pointer itself, not a copy of the element. modCount_ moves only when the node was
// really added.
void ASN1CSeqOfList::append(void* data) {
  if (rtDListAppend(getCtxtPtr(), list_, data) == nullptr) throw ASN1MessageBuffer::RTLError(ASN1RT_NO_MEMORY);
  ++modCount_;
}

// Frees the nodes only; the elements stay allocated.
void ASN1CSeqOfList::clear() {
  rtDListFreeNodes(getCtxtPtr(), list_);
  ++modCount_;
}

// ---------------------------------------------------------------------------
// Bit strings.
// ---------------------------------------------------------------------------

ASN1CBitStr::ASN1CBitStr(uint8_t* bits, uint32_t& numbits, uint32_t capacityBits) { init(bits, numbits, capacityBits); }

ASN1CBitStr::ASN1CBitStr(ASN1MessageBufferIF& buffer, uint8_t* bits, uint32_t& numbits, uint32_t capacityBits)
    : ASN1CType(buffer) {
  init(bits, numbits, capacityBits);
}

ASN1CBitStr::ASN1CBitStr(ASN1TDynBitStr& value) { init(value); }

ASN1CBitStr::ASN1CBitStr(ASN1MessageBufferIF& buffer, ASN1TDynBitStr& value) : ASN1CType(buffer) { init(value); }

ASN1CBitStr::ASN1CBitStr(ASN1Context* ctxt, ASN1TDynBitStr& value) : ASN1CType(ctxt) { init(value); }

// Copies the references, not the bits: both objects then work on the same value and count.
ASN1CBitStr::ASN1CBitStr(const ASN1CBitStr& other)
    : ASN1CType(other),
      fixedBits_(other.fixedBits_),
      numbits_(other.numbits_),
      capacity_(other.capacity_),
      dyn_(other.dyn_) {}

void ASN1CBitStr::init(uint8_t* bits, uint32_t& numbits, uint32_t capacityBits) {
  fixedBits_ = bits;
  numbits_ = &numbits;
  // With no array the capacity is 0, so every set returns ASN1RT_BIT_RANGE.
  capacity_ = bits != nullptr ? capacityBits : 0;
  dyn_ = nullptr;
}

// The octets of a decoded or copied value hold exactly its bits; growing
// gives it a larger block of its own.
void ASN1CBitStr::init(ASN1TDynBitStr& value) {
  fixedBits_ = nullptr;
  numbits_ = &value.numbits;
  dyn_ = &value;
  capacity_ = value.data != nullptr ? value.numbits : 0;
  // Not owned yet: the first write moves the bits to a new block and leaves the original octets as
  // they were.
  dynOwned_ = false;
}

uint8_t* ASN1CBitStr::bytes() const {
  // Bits set through this object live in a block it allocated (grow).
  return dyn_ != nullptr ? const_cast<uint8_t*>(dyn_->data) : fixedBits_;
}

uint32_t ASN1CBitStr::getCapacity() const { return capacity_; }

// Makes room for numbits bits and, for a dynamic value, makes sure the block is this object's own
// before a write. A fixed array never grows. Example: a 12-bit value and set(12) ask for 13 bits,
// giving 2 octets and a capacity of 16, so bits 13 to 15 later need no new block.
int ASN1CBitStr::grow(uint32_t numbits) {
  if (dyn_ == nullptr) return numbits <= capacity_ ? ASN1RT_OK : ASN1RT_BIT_RANGE;
  if (numbits <= capacity_ && dynOwned_) return ASN1RT_OK;
  size_t octets = (static_cast<size_t>(std::max(numbits, capacity_)) + 7) / 8;
  auto* block = static_cast<uint8_t*>(rtMemHeapAllocZ(getCtxtPtr(), octets));
  if (block == nullptr) return ASN1RT_NO_MEMORY;
  if (dyn_->data != nullptr) std::memcpy(block, dyn_->data, (static_cast<size_t>(dyn_->numbits) + 7) / 8);
  dyn_->data = block;
  capacity_ = static_cast<uint32_t>(octets * 8);
  dynOwned_ = true;
  return ASN1RT_OK;
}

int ASN1CBitStr::set(uint32_t bit) {
  if (numbits_ == nullptr) return ASN1RT_INVALID_ARG;
  // bit + 1 would wrap to 0 here and pass the capacity check.
  if (bit == UINT32_MAX) return ASN1RT_BIT_RANGE;
  int stat = grow(bit + 1);
  if (stat != ASN1RT_OK) return stat;
  // Bits between the old count and this one were never set: whatever the
  // octets held there (a value's buffer is not cleared) must not show.
  for (uint32_t unset = *numbits_; unset < bit; ++unset) rtClearBit(bytes(), capacity_, unset);
  rtSetBit(bytes(), capacity_, bit);
  // The count only rises. With 3 bits in use, set(9) clears bits 3 to 8, sets bit 9 and makes the
  // count 10; setting a bit below the count leaves it alone.
  if (*numbits_ < bit + 1) *numbits_ = bit + 1;
  return ASN1RT_OK;
}

// The count stays as it is, even when the last bit is cleared.
int ASN1CBitStr::clear(uint32_t bit) {
  if (numbits_ == nullptr) return ASN1RT_INVALID_ARG;
  if (bit >= capacity_) return ASN1RT_BIT_RANGE;
  // Asks for no more room than there is; the call serves to give a dynamic value its own block
  // before the write.
  int stat = grow(capacity_);
  if (stat != ASN1RT_OK) return stat;
  rtClearBit(bytes(), capacity_, bit);
  return ASN1RT_OK;
}

void ASN1CBitStr::clear() {
  if (numbits_ == nullptr) return;
  // Without a block of its own the value's octets must not be written, so only the count drops to
  // 0.
  if (grow(capacity_) != ASN1RT_OK) {
    *numbits_ = 0;
    return;
  }
  uint8_t* data = bytes();
  if (data != nullptr) std::memset(data, 0, (static_cast<size_t>(std::min(*numbits_, capacity_)) + 7) / 8);
  *numbits_ = 0;
}

bool ASN1CBitStr::get(uint32_t bit) const {
  if (numbits_ == nullptr) return false;
  // The count is the caller's variable and may exceed the capacity, so the smaller of the two
  // limits the read.
  return rtTestBit(bytes(), std::min(*numbits_, capacity_), bit);
}

// Position after the last set bit, so trailing zero bits do not count and the result can be below
// the stored count. Scans back from the last octet in use.
uint32_t ASN1CBitStr::length() const {
  if (numbits_ == nullptr) return 0;
  const uint8_t* data = bytes();
  uint32_t inUse = std::min(*numbits_, capacity_);
  for (uint32_t octet = (inUse + 7) / 8; octet-- > 0;) {
    uint8_t value = data[octet];
    // Masks off bits past the count in a partly used last octet. With 12 bits in use, octet 1
    // keeps its top 4 bits; if it then holds 0x20, the result is 8 + 3 = 11. With 16 bits, inUse /
    // 8 is 2, no octet matches and none is masked.
    if (octet == inUse / 8) value = static_cast<uint8_t>(value & (0xFF00u >> (inUse % 8)));
    if (value != 0) return octet * 8 + rtOctetBitLen(value);
  }
  return 0;
}

ASN1CBitStr& ASN1CBitStr::operator=(const ASN1CBitStr& other) {
  if (this == &other || numbits_ == nullptr) return *this;
  uint32_t bits = other.numbits_ != nullptr ? std::min(*other.numbits_, other.capacity_) : 0;
  const uint8_t* src = other.bytes();
  // When room is short the copy is cut to what fits: 12 bits into a fixed array of 8 leave 8. A
  // dynamic value that got no block of its own ends with 0 bits, as its octets must not be
  // written.
  if (grow(bits) != ASN1RT_OK) bits = std::min(bits, dyn_ != nullptr && !dynOwned_ ? 0u : capacity_);
  uint8_t* dst = bytes();
  // Both objects may refer to the same octets, hence memmove. Whole octets are copied; the count
  // set next decides which bits are valid.
  if (bits != 0 && src != nullptr && dst != nullptr) std::memmove(dst, src, (static_cast<size_t>(bits) + 7) / 8);
  *numbits_ = bits;
  return *this;
}
