// The machinery every wrapper class of Norvane::ASN1 shares.
//
// A wrapper owns its value as library types (CBlob, wide text, CDateTime,
// other wrappers) and moves it to and from a generated value structure
// through a traits class with static members:
//   set(ctxt, generated&, const wrapper&)   fills the generated value; every
//                                           part comes from ctxt's heap;
//   get(const generated&, wrapper&)         fills the wrapper;
//   copy(ctxt, const generated&, generated&) deep copy into ctxt's heap.
// Traits used by asn1Encode/asn1Decode also name the generated value
// (ASN1_T) and its control class (ASN1_C).
//
// Every encode and decode works in contexts of its own, released before it
// returns. Failures are ATL::CAtlException with the HRESULTs of HResults.h.
#ifndef NORVANE_ASN1_FRAMEWORK_H
#define NORVANE_ASN1_FRAMEWORK_H

#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <new>

#include "asn1rt/asn1rt.h"
#include "norvane/Blob.h"
#include "norvane/HResults.h"
#include "norvane/Visibility.h"

namespace Norvane {
namespace ASN1 {

// ---------------------------------------------------------------------------
// Allocation from a context heap.
// ---------------------------------------------------------------------------

// One default-built T (zero-filled first) in ctxt's heap; nothing attached.
template <class T>
T* asn1New(ASN1CTXT* ctxt) {
  void* block = rtMemHeapAllocZ(ctxt, sizeof(T));
  if (block == nullptr) throwHResult(kHrAsn1NoMemory);
  return new (block) T();
}

// `count` elements (not cleared) in ctxt's heap; a size the heap cannot
// hold, overflowing ones included, is refused as an exhausted heap.
template <class T>
T* asn1NewArray(ASN1CTXT* ctxt, unsigned long count) {
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throwHResult(kHrAsn1NoMemory);
  void* block = rtMemHeapAlloc(ctxt, count * sizeof(T));
  if (block == nullptr) throwHResult(kHrAsn1NoMemory);
  return static_cast<T*>(block);
}

// The narrowing of a 64-bit size to the integer an ASN.1 count or a platform
// call takes; callers check the range first.
template <class To, class From>
NORVANE_API To x64_cast(From value) {
  return static_cast<To>(value);
}

// A byte count as the signed 32-bit length a decode buffer takes: an empty
// encoding holds no element and a longer one than 2^31 - 1 cannot be read.
int decodeLength(const CBlob& encoded);

// A byte count as the 32-bit count of an ASN.1 octet or bit string.
uint32_t asn1Count(unsigned long count);

// Copies of the bytes of a blob in ctxt's heap (a valid block also for none).
const uint8_t* asn1CopyBytes(ASN1CTXT* ctxt, const CBlob& bytes);

// After a generated copy: an exhausted heap leaves its status in the context.
void checkCopy(ASN1CTXT* ctxt);

// A generated copy function (which takes its source by non-constant pointer)
// run on a constant source, checked for an exhausted heap.
template <class Value>
void copyChecked(ASN1CTXT* ctxt, void (*copy)(ASN1CTXT*, Value*, Value*), const Value& source, Value& destination) {
  copy(ctxt, const_cast<Value*>(&source), &destination);
  checkCopy(ctxt);
}

// A context of a conversion's own.
class ctxt_handle {
 public:
  ctxt_handle() = default;
  ~ctxt_handle() { release(); }
  ctxt_handle(const ctxt_handle&) = delete;
  ctxt_handle& operator=(const ctxt_handle&) = delete;

  bool init();
  void release();
  ASN1CTXT* get() { return &ctxt_; }

 private:
  ASN1CTXT ctxt_{};
  bool ready_ = false;
};

// A context of a conversion's own, set up for encoding one element into a
// growable buffer: a negative length throws 0x80093101, else the element.
class EncodeContext {
 public:
  EncodeContext();
  ASN1CTXT* get() { return context_.get(); }
  CBlob result(int length);

 private:
  ctxt_handle context_;
};

// ---------------------------------------------------------------------------
// Encoding and decoding through the generated control classes.
// ---------------------------------------------------------------------------

// The control class over the value encodes it into the buffer; the result is
// a copy of the encoded bytes.
template <class Control, class Value>
CBlob encodeGenerated(ASN1BEREncodeBuffer& buffer, Value& value) {
  Control control(buffer, value);
  const int length = control.EncodeTo(buffer);
  if (length < 0) throwHResult(kHrAsn1Error);
  return CBlob(buffer.getMsgPtr(), static_cast<unsigned long>(length));
}

// One element from the buffer into the value, its parts in the buffer's heap.
template <class Control, class Value>
void decodeGenerated(ASN1BERDecodeBuffer& buffer, Value& value) {
  Control control(buffer, value);
  if (control.DecodeFrom(buffer) < 0) throwHResult(kHrAsn1Error);
}

// A wrapper's encoding. The generated value is built in a context of its own
// beside the encode buffer's; locals go in reverse order: the value, its
// context, then the buffer.
template <class Traits, class Wrapper>
CBlob asn1Encode(const Wrapper& wrapper) {
  ASN1BEREncodeBuffer encodeBuffer;
  ASN1BERDecodeBuffer valueContext;
  typename Traits::ASN1_T generated;
  Traits::set(valueContext.getCtxtPtr(), generated, wrapper);
  return encodeGenerated<typename Traits::ASN1_C>(encodeBuffer, generated);
}

// The first complete element of the bytes into a wrapper (later bytes are
// ignored); gives the element's length. A decoding failure leaves the wrapper
// untouched.
template <class Traits, class Wrapper>
size_t asn1Decode(const CBlob& encoded, Wrapper& wrapper) {
  ASN1BERDecodeBuffer decodeBuffer(encoded.pbData(), static_cast<size_t>(decodeLength(encoded)));
  typename Traits::ASN1_T generated;
  decodeGenerated<typename Traits::ASN1_C>(decodeBuffer, generated);
  Traits::get(generated, wrapper);
  return xd_getPosition(decodeBuffer.getCtxtPtr());
}

// The bytes a wrapper was decoded from, written again while the wrapper's
// value stands for them: when its fresh encoding is those bytes, or is the
// fresh encoding of what they decode to (as the generated holders judge their
// octets). Received BER (indefinite lengths, a BOOLEAN true written 01, a
// SET in the order it came) is covered by signatures and survives a round
// trip unchanged; a changed value is written afresh. A wrapper holds one of
// these beside its value and encodes and decodes through it.
class ReceivedEncoding {
 public:
  // asn1Decode, keeping the bytes of the element read.
  template <class Traits, class Wrapper>
  void decode(const CBlob& encoded, Wrapper& wrapper) {
    const size_t length = asn1Decode<Traits>(encoded, wrapper);
    bytes_.assign(encoded.pbData(), static_cast<unsigned long>(length));
  }

  // asn1Encode, or the kept bytes when they stand for the same value.
  template <class Traits, class Wrapper>
  CBlob encode(const Wrapper& wrapper) const {
    CBlob fresh = asn1Encode<Traits>(wrapper);
    if (bytes_.cbData() == 0 || bytes_ == fresh) return fresh;
    return freshFromKept<Traits, Wrapper>() == fresh ? bytes_ : fresh;
  }

  void swap(ReceivedEncoding& other) noexcept { bytes_.swap(other.bytes_); }

 private:
  // Empty when the kept bytes no longer read (a text of another code set).
  template <class Traits, class Wrapper>
  CBlob freshFromKept() const {
    try {
      Wrapper kept;
      asn1Decode<Traits>(bytes_, kept);
      return asn1Encode<Traits>(kept);
    } catch (const ATL::CAtlException&) {
      return CBlob();
    }
  }

  CBlob bytes_;
};

// A generated value's encoding, from a deep copy in the buffer's context.
template <class Traits>
CBlob asn1EncodeT(const typename Traits::ASN1_T& value) {
  ASN1BEREncodeBuffer encodeBuffer;
  typename Traits::ASN1_T copy;
  Traits::copy(encodeBuffer.getCtxtPtr(), value, copy);
  return encodeGenerated<typename Traits::ASN1_C>(encodeBuffer, copy);
}

// An encoding decoded and deep-copied into a generated value whose parts come
// from ctxt's heap.
template <class Traits>
void asn1DecodeT(const CBlob& encoded, ASN1CTXT* ctxt, typename Traits::ASN1_T& value) {
  ASN1BERDecodeBuffer decodeBuffer(encoded.pbData(), static_cast<size_t>(decodeLength(encoded)));
  typename Traits::ASN1_T decoded;
  decodeGenerated<typename Traits::ASN1_C>(decodeBuffer, decoded);
  Traits::copy(ctxt, decoded, value);
}

// A value with an open type constrained by an object set: built in a
// scratch context, checked by the generated table-constraint function
// (which decodes a known type's value there; a value not of its type throws
// 0x80093101), then deep-copied into ctxt's heap.
template <class Traits, class Build>
void setChecked(ASN1CTXT* ctxt, typename Traits::ASN1_T& destination, int (*check)(ASN1CTXT*, typename Traits::ASN1_T*),
                Build build) {
  ASN1BERDecodeBuffer scratch;
  typename Traits::ASN1_T value;
  build(scratch.getCtxtPtr(), value);
  if (check(scratch.getCtxtPtr(), &value) != 0) throwHResult(kHrAsn1Error);
  Traits::copy(ctxt, value, destination);
}

// ---------------------------------------------------------------------------
// SEQUENCE OF and SET OF: a std::list of element wrappers, in encoding order.
// ---------------------------------------------------------------------------
template <class ElementT, class ElementTraits, class Element, class List>
struct ASN1TSeqOfList_traits {
  // Each element built in ctxt's heap and linked at the tail.
  static void set(ASN1CTXT* ctxt, ASN1TSeqOfList& destination, const List& source) {
    rtDListInit(&destination);
    for (const Element& element : source) {
      auto* generated = asn1New<ElementT>(ctxt);
      ElementTraits::set(ctxt, *generated, element);
      if (rtDListAppend(ctxt, &destination, generated) == nullptr) throwHResult(kHrAsn1NoMemory);
    }
  }

  // Replaces the wrapper's elements; a failing element keeps those before it.
  static void get(const ASN1TSeqOfList& source, List& destination) {
    destination.clear();
    for (const ASN1TListNode* node = source.head; node != nullptr; node = node->next) {
      Element element;
      ElementTraits::get(*static_cast<const ElementT*>(node->data), element);
      destination.push_back(element);
    }
  }

  static void copy(ASN1CTXT* ctxt, const ASN1TSeqOfList& source, ASN1TSeqOfList& destination) {
    rtDListInit(&destination);
    const ASN1TListNode* node = source.head;
    for (uint32_t i = 0; i < source.count && node != nullptr; ++i, node = node->next) {
      auto* element = asn1New<ElementT>(ctxt);
      if (rtDListAppend(ctxt, &destination, element) == nullptr) throwHResult(kHrAsn1NoMemory);
      ElementTraits::copy(ctxt, *static_cast<const ElementT*>(node->data), *element);
    }
  }
};

// ---------------------------------------------------------------------------
// Lists searched by an identifier text of their elements (extensions,
// attributes, information values). An identifier may stand more than once:
// the look-ups see the first element of it. Texts are compared as written.
// ---------------------------------------------------------------------------
template <class Element, const char* (Element::*Key)() const>
class KeyedList : public std::list<Element> {
 public:
  using iterator = typename std::list<Element>::iterator;
  using const_iterator = typename std::list<Element>::const_iterator;

  // end() when no element has the key.
  iterator find(const char* key) {
    iterator it = this->begin();
    while (it != this->end() && (key == nullptr || std::strcmp(((*it).*Key)(), key) != 0)) ++it;
    return it;
  }
  const_iterator find(const char* key) const { return const_cast<KeyedList*>(this)->find(key); }

 protected:
  // The first element of the key takes the value in its place; a value of a
  // key not present is appended.
  void replaceFirst(const Element& value) {
    const iterator found = find((value.*Key)());
    if (found != this->end()) {
      *found = value;
    } else {
      this->push_back(value);
    }
  }
  // Removes the first element of the key: the position after it, or end()
  // when there is none.
  iterator eraseFirst(const char* key) {
    const iterator found = find(key);
    return found != this->end() ? this->erase(found) : this->end();
  }
};

// ---------------------------------------------------------------------------
// CHOICE wrappers. A wrapper owns one Choice Impl: the alternative number (0
// for none) and a heap value of that alternative's type, typed through the
// process-wide value traits of its alternatives.
// ---------------------------------------------------------------------------
class ChoiceValueTraits {
 public:
  constexpr ChoiceValueTraits() = default;
  virtual ~ChoiceValueTraits() = default;
  ChoiceValueTraits(const ChoiceValueTraits&) = delete;
  ChoiceValueTraits& operator=(const ChoiceValueTraits&) = delete;

  virtual bool isType(uint32_t alternative) const = 0;
  virtual void deleteValue(void* value) const = 0;
  virtual void* newValue(const void* value) const = 0;
  virtual void copyValue(void* destination, const void* source) const = 0;
};

// The traits of alternative N holding a T. ChoiceValueTraitsT<void*, 0> serves
// a choice without an alternative, whose value is null.
template <class T, uint32_t N>
class ChoiceValueTraitsT final : public ChoiceValueTraits {
 public:
  constexpr ChoiceValueTraitsT() = default;

  bool isType(uint32_t alternative) const override { return alternative == N; }
  void deleteValue(void* value) const override { delete static_cast<T*>(value); }
  void* newValue(const void* value) const override {
    return value != nullptr ? new T(*static_cast<const T*>(value)) : nullptr;
  }
  void copyValue(void* destination, const void* source) const override {
    *static_cast<T*>(destination) = *static_cast<const T*>(source);
  }

  // Constant-initialised: ready before any static constructor runs.
  static const ChoiceValueTraitsT instance;
};

template <class T, uint32_t N>
const ChoiceValueTraitsT<T, N> ChoiceValueTraitsT<T, N>::instance;

using NoChoiceTraits = ChoiceValueTraitsT<void*, 0>;

class Choice {
 public:
  Choice() = default;
  virtual ~Choice() = default;
  Choice(const Choice&) = delete;
  Choice& operator=(const Choice&) = delete;

  // The traits of an alternative; those of no alternative for a number the
  // wrapper does not support.
  virtual const ChoiceValueTraits* findTraits(uint32_t alternative) const = 0;

  // Stores a copy of the value as the given alternative. A number the
  // wrapper does not support throws 0x80070057 and changes nothing; the
  // value may be the one this choice holds.
  void put_value(uint32_t alternative, const void* value);

  uint32_t alternative() const { return alternative_; }
  const void* value() const { return value_; }

  // The held value when it is the given alternative, else null.
  template <class T>
  const T* valueAs(uint32_t alternative) const {
    return alternative_ == alternative ? static_cast<const T*>(value_) : nullptr;
  }

 protected:
  void releaseValue();

 private:
  uint32_t alternative_ = 0;
  void* value_ = nullptr;
};

// A choice whose supported alternatives are the given ChoiceValueTraitsT.
template <class... Alternatives>
class ChoiceOf final : public Choice {
 public:
  ChoiceOf() = default;
  ChoiceOf(const ChoiceOf& other) : Choice() { put_value(other.alternative(), other.value()); }
  ~ChoiceOf() override { releaseValue(); }

  const ChoiceValueTraits* findTraits(uint32_t alternative) const override {
    const ChoiceValueTraits* found = &NoChoiceTraits::instance;
    static_cast<void>(
        ((Alternatives::instance.isType(alternative) ? (found = &Alternatives::instance, true) : false) || ...));
    return found;
  }
};

// One owned object, copied deeply: the one field of the CHOICE wrappers and
// of the wrappers that keep their parts in a record. Assigning an object
// builds the copy before the old one goes, so a failure changes nothing.
template <class Impl>
class DeepPtr {
 public:
  DeepPtr() : impl_(new Impl()) {}
  DeepPtr(const DeepPtr& other) : impl_(new Impl(*other.impl_)) {}
  DeepPtr& operator=(const DeepPtr& other) {
    if (impl_ != other.impl_) {
      std::unique_ptr<Impl> copy(new Impl(*other.impl_));
      impl_.swap(copy);
    }
    return *this;
  }
  ~DeepPtr() = default;

  Impl& operator*() const { return *impl_; }
  Impl* operator->() const { return impl_.get(); }
  // A new default object in place of the held one.
  void reset() { impl_.reset(new Impl()); }

 private:
  std::unique_ptr<Impl> impl_;
};

template <class Impl>
class ChoiceHolder {
 public:
  // Releases the alternative with its value; the object holds none afterwards.
  void clear() { impl_.reset(); }
  uint32_t get_type() const { return impl_->alternative(); }

 protected:
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  DeepPtr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Optional members: a null pointer is an absent part.
// ---------------------------------------------------------------------------

// Both absent, or both present and equal.
template <class T>
bool is_equal_ptr(const T* a, const T* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// Whole zero-terminated wide texts.
template <>
bool is_equal_ptr<wchar_t>(const wchar_t* a, const wchar_t* b);

// The destination holds a new copy of the source, or nothing for null. The
// copy is made before the old object goes, so the source may be that object.
template <class T>
void copy_to_auto_ptr(std::unique_ptr<T>& destination, const T* source) {
  std::unique_ptr<T> copy(source != nullptr ? new T(*source) : nullptr);
  destination.swap(copy);
}

template <class T>
void copy_to_auto_ptr(std::unique_ptr<T>& destination, const std::unique_ptr<T>& source) {
  copy_to_auto_ptr(destination, source.get());
}

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_FRAMEWORK_H
