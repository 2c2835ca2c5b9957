/*
 * Supplies what the ASN.1 conversions rest on: length checks, copies into a runtime context's
 * heap, context lifetime and the tagged value behind choice types. An EncodeContext is
 * constructed, written to by an xe_ function, and then asked through result() for the finished
 * bytes. A Choice owns one value at a time and leaves creating and deleting it to the traits found
 * for its alternative number.
 */
#include "norvane/asn1/Framework.h"

#include <cstring>
#include <cwchar>

namespace Norvane {
namespace ASN1 {

// The one instance programs may link to.
template unsigned long x64_cast<unsigned long, unsigned long>(unsigned long);

// The runtime takes lengths as int, so a larger blob is refused rather than turned negative. An
// empty blob is refused too, since an element has at least a tag and a length.
int decodeLength(const CBlob& encoded) {
  if (encoded.cbData() == 0 || encoded.cbData() > static_cast<unsigned long>(INT32_MAX)) {
    throwHResult(kHrAsn1Error);
  }
  return x64_cast<int>(encoded.cbData());
}

// Unlike decodeLength(), zero passes here: an empty string or list is a valid thing to encode.
uint32_t asn1Count(unsigned long count) {
  if (count > static_cast<unsigned long>(INT32_MAX)) throwHResult(kHrAsn1NoMemory);
  return x64_cast<uint32_t>(count);
}

const uint8_t* asn1CopyBytes(ASN1CTXT* ctxt, const CBlob& bytes) {
  auto* copy = asn1NewArray<uint8_t>(ctxt, bytes.cbData());
  // An empty blob may have a null pointer, which memcpy must not be given even for zero bytes.
  if (bytes.cbData() != 0) std::memcpy(copy, bytes.pbData(), bytes.cbData());
  return copy;
}

void checkCopy(ASN1CTXT* ctxt) {
  if (rtErrGetStatus(ctxt) == ASN1RT_NO_MEMORY) throwHResult(kHrAsn1NoMemory);
}

bool ctxt_handle::init() {
  // Releasing first lets init() be called again without leaking the earlier context.
  release();
  ready_ = rtInitContext(&ctxt_) == 0;
  return ready_;
}

void ctxt_handle::release() {
  if (ready_) rtFreeContext(&ctxt_);
  ready_ = false;
}

EncodeContext::EncodeContext() {
  if (!context_.init()) throwHResult(kHrAsn1NoMemory);
  // A null buffer of size zero makes the runtime allocate and grow the buffer itself.
  if (xe_setp(context_.get(), nullptr, 0) != 0) throwHResult(kHrAsn1Error);
}

CBlob EncodeContext::result(int length) {
  // The xe_ functions return the encoded length or a negative status, so callers can pass their
  // result straight in. That call has finished by the time xe_getp() looks for the start of the
  // encoding.
  if (length < 0) throwHResult(kHrAsn1Error);
  return CBlob(xe_getp(context_.get()), static_cast<unsigned long>(length));
}

void Choice::put_value(uint32_t alternative, const void* value) {
  const ChoiceValueTraits* oldTraits = findTraits(alternative_);
  const ChoiceValueTraits* newTraits = findTraits(alternative);
  if (newTraits == nullptr || !newTraits->isType(alternative)) throwHResult(kHrInvalidArg);
  // The new value is made before the old one is deleted. A throw here changes nothing, and the
  // argument may point into the value now held.
  void* copy = newTraits->newValue(value);
  oldTraits->deleteValue(value_);
  alternative_ = alternative;
  value_ = copy;
}

void Choice::releaseValue() {
  // The traits are used unchecked, so findTraits() must have an entry for whatever alternative_
  // holds, including the 0 set here.
  findTraits(alternative_)->deleteValue(value_);
  alternative_ = 0;
  value_ = nullptr;
}

template <>
bool is_equal_ptr<wchar_t>(const wchar_t* a, const wchar_t* b) {
  // Null equals only null, so null and L"" differ; two real pointers are compared by their text.
  if (a == nullptr || b == nullptr) return a == b;
  return std::wcscmp(a, b) == 0;
}

}  // namespace ASN1
}  // namespace Norvane
