// Class layer: message buffers, the base of the generated control classes and
// the list, bit-string and time bases.
#ifndef ASN1RT_CLASSES_H
#define ASN1RT_CLASSES_H

#include <exception>

#include "asn1rt/ber.h"
#include "asn1rt/util.h"

// ---------------------------------------------------------------------------
// Message buffers.
// ---------------------------------------------------------------------------
constexpr int ASN1RT_BER_ENCODE_BUFFER = 1;
constexpr int ASN1RT_BER_DECODE_BUFFER = 2;

class ASN1MessageBufferIF {
 public:
  virtual ~ASN1MessageBufferIF() = default;
  virtual ASN1Context* getContext() = 0;
  virtual ASN1CTXT* getCtxtPtr() = 0;
  // Copy of the message in the buffer context's heap (null when empty).
  virtual uint8_t* getMsgCopy() = 0;
  virtual const uint8_t* getMsgPtr() = 0;
  virtual int init() = 0;
  // Decode input; for an encode buffer: ASN1RT_INVALID_ARG.
  virtual int initBuffer(const uint8_t* data, size_t size) = 0;
  // Encode: a fixed buffer written from its end. Decode: input.
  virtual int initBuffer(uint8_t* data, size_t size) = 0;
  // Decode input held as an octet string.
  virtual int initBuffer(const ASN1TDynOctStr& data) = 0;
  virtual bool isA(int bufferType) = 0;
};

// Holds one context reference for its whole life.
class ASN1MessageBuffer : public ASN1MessageBufferIF {
 public:
  // Thrown by the class layer with the failing status.
  class RTLError : public std::exception {
   public:
    explicit RTLError(int status) : status_(status) {}
    int getStatus() const { return status_; }
    const char* what() const noexcept override;

   private:
    int status_;
  };

  ~ASN1MessageBuffer() override;
  ASN1MessageBuffer(const ASN1MessageBuffer&) = delete;
  ASN1MessageBuffer& operator=(const ASN1MessageBuffer&) = delete;

  ASN1Context* getContext() override { return context_; }
  ASN1CTXT* getCtxtPtr() override { return context_->getPtr(); }

 protected:
  ASN1MessageBuffer();  // new context; throws RTLError when it cannot be set up

 private:
  ASN1Context* context_;
};

// Growable (16384 octets to start, growing by at least 16384) or fixed.
class ASN1BEREncodeBuffer : public ASN1MessageBuffer {
 public:
  ASN1BEREncodeBuffer();
  ASN1BEREncodeBuffer(uint8_t* buf, size_t size);

  uint8_t* getMsgCopy() override;
  const uint8_t* getMsgPtr() override;
  size_t getMsgLen();
  // Restarts the encoding (the buffer is kept).
  int init() override;
  int initBuffer(const uint8_t* data, size_t size) override;
  int initBuffer(uint8_t* data, size_t size) override;
  int initBuffer(const ASN1TDynOctStr& data) override;
  bool isA(int bufferType) override { return bufferType == ASN1RT_BER_ENCODE_BUFFER; }

 private:
  uint8_t* fixedBuf_ = nullptr;
  size_t fixedSize_ = 0;
};

// Reads the caller's octets without copying them (the caller keeps them alive).
class ASN1BERDecodeBuffer : public ASN1MessageBuffer {
 public:
  ASN1BERDecodeBuffer();
  ASN1BERDecodeBuffer(const uint8_t* data, size_t size);

  uint8_t* getMsgCopy() override;
  const uint8_t* getMsgPtr() override { return data_; }
  // The first init after setting the input starts at its beginning; further
  // ones continue where decoding stopped.
  int init() override;
  int initBuffer(const uint8_t* data, size_t size) override;
  int initBuffer(uint8_t* data, size_t size) override;
  int initBuffer(const ASN1TDynOctStr& data) override;
  bool isA(int bufferType) override { return bufferType == ASN1RT_BER_DECODE_BUFFER; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool started_ = false;
};

// ---------------------------------------------------------------------------
// Base of the generated control classes. Holds one reference to its context
// and remembers the message buffer it was last bound to.
// ---------------------------------------------------------------------------
class ASN1CType {
 public:
  virtual ~ASN1CType();
  // EncodeTo / DecodeFrom on the buffer last bound; ASN1RT_INVALID_ARG when
  // none is bound.
  virtual int Encode();
  virtual int Decode();
  // Overridden by every generated class; the base has nothing to code.
  virtual int EncodeTo(ASN1MessageBufferIF& buffer);
  virtual int DecodeFrom(ASN1MessageBufferIF& buffer);

  ASN1Context* getContext() const { return context_; }
  ASN1CTXT* getCtxtPtr() const { return context_->getPtr(); }
  ASN1MessageBufferIF* getMsgBuf() const { return msgBuf_; }
  // Binds the buffer; its context becomes this object's context.
  void setMsgBuf(ASN1MessageBufferIF& buffer);

 protected:
  ASN1CType();                              // a new context of its own
  explicit ASN1CType(ASN1Context* ctxt);    // shares ctxt (null: a new one)
  explicit ASN1CType(ASN1Context& ctxt);    // shares ctxt
  explicit ASN1CType(ASN1MessageBufferIF& buffer);  // shares the buffer's context
  ASN1CType(const ASN1CType& other);        // shares context and buffer
  ASN1CType& operator=(const ASN1CType&) = delete;

 private:
  void adopt(ASN1Context* ctxt);
  ASN1Context* context_ = nullptr;
  ASN1MessageBufferIF* msgBuf_ = nullptr;
};

// ---------------------------------------------------------------------------
// Lists.
// ---------------------------------------------------------------------------
class ASN1CSeqOfListIterator {
 public:
  explicit ASN1CSeqOfListIterator(const ASN1TSeqOfList& list) : next_(list.head) {}
  bool hasNext() const { return next_ != nullptr; }
  void* next();  // element pointers from head to tail, then null

 private:
  ASN1TListNode* next_;
};

class ASN1CSeqOfList : public ASN1CType {
 public:
  explicit ASN1CSeqOfList(ASN1TSeqOfList& list);
  ASN1CSeqOfList(ASN1MessageBufferIF& buffer, ASN1TSeqOfList& list);
  ASN1CSeqOfList(ASN1Context& ctxt, ASN1TSeqOfList& list);
  ASN1CSeqOfList(ASN1Context* ctxt, ASN1TSeqOfList& list);
  ASN1CSeqOfList(const ASN1CSeqOfList& other);  // shares context, buffer and list

  // Node from the context heap at the tail; RTLError(ASN1RT_NO_MEMORY) when exhausted.
  void append(void* data);
  ASN1CSeqOfListIterator iterator() const { return ASN1CSeqOfListIterator(*list_); }
  // Frees the nodes (the elements stay) and empties the list.
  void clear();
  uint32_t size() const { return list_->count; }
  ASN1TSeqOfList& getList() const { return *list_; }
  uint32_t getModCount() const { return modCount_; }

 private:
  ASN1TSeqOfList* list_;
  uint32_t modCount_ = 0;
};

// ---------------------------------------------------------------------------
// Bit strings: bound to an inline array (count and capacity in bits) or to an
// ASN1TDynBitStr, whose octets grow in the context heap on demand.
// ---------------------------------------------------------------------------
class ASN1CBitStr : public ASN1CType {
 public:
  ASN1CBitStr(uint8_t* bits, uint32_t& numbits, uint32_t capacityBits);
  ASN1CBitStr(ASN1MessageBufferIF& buffer, uint8_t* bits, uint32_t& numbits, uint32_t capacityBits);
  explicit ASN1CBitStr(ASN1TDynBitStr& value);
  ASN1CBitStr(ASN1MessageBufferIF& buffer, ASN1TDynBitStr& value);
  ASN1CBitStr(ASN1Context* ctxt, ASN1TDynBitStr& value);
  ASN1CBitStr(const ASN1CBitStr& other);  // shares context, buffer and binding

  // Rebinds to another value.
  void init(uint8_t* bits, uint32_t& numbits, uint32_t capacityBits);
  void init(ASN1TDynBitStr& value);

  // Copies the other's bits into the bound value (up to its capacity).
  ASN1CBitStr& operator=(const ASN1CBitStr& other);

  // Sets bit n, raising the count to n + 1; ASN1RT_BIT_RANGE beyond the capacity.
  int set(uint32_t bit);
  int clear(uint32_t bit);
  void clear();  // zeroes the octets in use, count 0
  bool get(uint32_t bit) const;
  // Bits up to and including the last set bit (0 when none).
  uint32_t length() const;
  uint32_t getCapacity() const;
  bool isBound() const { return numbits_ != nullptr; }

 private:
  uint8_t* bytes() const;
  // Makes a bound ASN1TDynBitStr write into a heap block of its own that
  // holds at least numbits bits (decoded octets may lie in the input).
  int grow(uint32_t numbits);

  uint8_t* fixedBits_ = nullptr;
  uint32_t* numbits_ = nullptr;
  uint32_t capacity_ = 0;
  ASN1TDynBitStr* dyn_ = nullptr;
  bool dynOwned_ = false;
};

// ---------------------------------------------------------------------------
// Time texts. A time object is bound to a text pointer of a value. With the
// compose flag set it builds the text from fields (setYear ...); otherwise it
// reads the fields from the bound text.
// ---------------------------------------------------------------------------
class ASN1CTime : public ASN1CType {
 public:
  ASN1CTime(const ASN1CTime& other);  // shares context and buffer; own text
  ASN1CTime& operator=(const ASN1CTime& other);  // fields and text

  void clear();
  int setYear(int year);
  int setMonth(int month);
  int setDay(int day);
  int setHour(int hour);
  int setMinute(int minute);
  int setSecond(int second);
  int getYear();  // full year, also for UTCTime
  int getMonth();
  int getDay();
  int getHour();
  int getMinute();
  int getSecond();
  // The fraction of the second in microseconds (0 without one; digits after
  // the sixth are dropped).
  int getFraction();
  // The text's differential (+hhmm, -hhmm; GeneralizedTime also +hh, -hh) in
  // minutes east of UTC: the fields above are that zone's, and the instant is
  // those fields less the offset. 0 for a text in UTC (Z) and for one without
  // a zone. 0 or ASN1RT_INVALID_ARG.
  int getUTCOffset(int& minutes);
  // Composes the text when fields were set and returns the bound pointer.
  const char*& getTimeStringPtr();
  size_t getTimeStringLen();
  // Copies the text into buf; null when it does not fit.
  char* getTimeString(char* buf, size_t capacity);
  // 0 when the bound text parses, else ASN1RT_INVALID_ARG.
  int parse();

 protected:
  ASN1CTime(const char*& text, bool compose, bool utc);
  ASN1CTime(ASN1MessageBufferIF& buffer, const char*& text, bool compose, bool utc);
  ASN1CTime(ASN1Context* ctxt, const char*& text, bool compose, bool utc);

 private:
  struct Fields {
    int year, month, day, hour, minute, second;
    int fraction;  // microseconds
    int offset;    // minutes east of UTC that the text states
  };
  int setField(int Fields::*field, int value, int low, int high);
  int load();
  int field(int Fields::*member);
  int compose();

  const char** text_;
  const char* ownText_ = nullptr;  // text the copy constructor binds to
  Fields fields_{};
  bool utc_;
  bool compose_;
  bool dirty_ = false;  // fields set since the text was last composed
};

class ASN1CGeneralizedTime : public ASN1CTime {
 public:
  ASN1CGeneralizedTime(const char*& text, bool compose = false);
  ASN1CGeneralizedTime(ASN1MessageBufferIF& buffer, const char*& text, bool compose = false);
  ASN1CGeneralizedTime(ASN1Context* ctxt, const char*& text, bool compose = false);
  ASN1CGeneralizedTime(const ASN1CGeneralizedTime& other) = default;
  ASN1CGeneralizedTime& operator=(const ASN1CGeneralizedTime& other) = default;
  int EncodeTo(ASN1MessageBufferIF& buffer) override;
  int DecodeFrom(ASN1MessageBufferIF& buffer) override;
};

class ASN1CUTCTime : public ASN1CTime {
 public:
  ASN1CUTCTime(const char*& text, bool compose = false);
  ASN1CUTCTime(ASN1MessageBufferIF& buffer, const char*& text, bool compose = false);
  ASN1CUTCTime(ASN1Context* ctxt, const char*& text, bool compose = false);
  ASN1CUTCTime(const ASN1CUTCTime& other) = default;
  ASN1CUTCTime& operator=(const ASN1CUTCTime& other) = default;
  int EncodeTo(ASN1MessageBufferIF& buffer) override;
  int DecodeFrom(ASN1MessageBufferIF& buffer) override;
};

#endif  // ASN1RT_CLASSES_H
