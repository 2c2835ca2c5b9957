/*
 * Moves values between plain types (blobs, string proxies, dates) and ASN.1 structures, with a
 * traits class for each ASN.1 type. In these classes set fills the structure from a plain value,
 * get goes the other way, and copy duplicates a structure. Failures found here are thrown as
 * HRESULT exceptions, except in the time type's encode and decode, which return the runtime's
 * status. The specialisations at the end join these steps with a BER buffer, to turn an object
 * identifier or a date into encoded bytes and back.
 */
#include "norvane/asn1/TypesTraits.h"

#include <cstring>

#include "norvane/asn1/Util.h"

namespace Norvane {
namespace ASN1 {

namespace {

// A heap copy of a zero-terminated text.
const char* copyText(ASN1CTXT* ctxt, const char* text) {
  // Null is stored as an empty text, so the result is a terminated string even then.
  if (text == nullptr) text = "";
  // Counts the terminator, which is copied along with the text: "abc" takes 4 octets.
  const size_t size = std::strlen(text) + 1;
  char* copy = asn1NewArray<char>(ctxt, size);
  std::memcpy(copy, text, size);
  return copy;
}

CBlob bytesOf(const uint8_t* data, uint32_t count) { return CBlob(data, count); }

// Octets held as a count and a heap copy: OCTET STRING and open type.
template <class Octets>
void setOctets(ASN1CTXT* ctxt, Octets& destination, const CBlob& bytes) {
  destination.data = asn1CopyBytes(ctxt, bytes);
  destination.numocts = asn1Count(bytes.cbData());
}

// The result of the copy routine shows only in the destination, so null data beside a nonzero
// count is taken as a failed allocation. An empty source may end with null data without error.
template <class Octets>
void copyOctets(ASN1CTXT* ctxt, const Octets& source, Octets& destination,
                void (*copy)(ASN1CTXT*, const Octets*, Octets*)) {
  copy(ctxt, &source, &destination);
  if (source.numocts != 0 && destination.data == nullptr) throwHResult(kHrAsn1NoMemory);
}

}  // namespace

// ---------------------------------------------------------------------------

void ASN1TObjId_traits::set(ASN1CTXT* /*ctxt*/, ASN1OBJID& destination, const char* text) {
  // str2oid resets the destination before it parses, so after the exception it may hold the arcs
  // read before the bad one, not its former value.
  if (str2oid(text, &destination) != 0) throwHResult(kHrInvalidArg);
}

void ASN1TObjId_traits::get(const ASN1OBJID& source, CStringProxy& text) {
  CBlob dotted;
  oid2str(dotted, &source);
  // oid2str ends the text with a zero, which is what lets the blob be read as a C string here.
  text = CStringProxy(reinterpret_cast<const char*>(dotted.pbData()));
}

void ASN1TObjId_traits::copy(ASN1CTXT* /*ctxt*/, const ASN1OBJID& source, ASN1OBJID& destination) {
  // The arcs lie inside the structure, so assignment copies them and no context is needed.
  destination = source;
}

// ---------------------------------------------------------------------------

void ASN1TDynOctStr_traits::set(ASN1CTXT* ctxt, ASN1TDynOctStr& destination, const CBlob& bytes) {
  setOctets(ctxt, destination, bytes);
}

void ASN1TDynOctStr_traits::get(const ASN1TDynOctStr& source, CBlob& bytes) {
  bytes = bytesOf(source.data, source.numocts);
}

void ASN1TDynOctStr_traits::copy(ASN1CTXT* ctxt, const ASN1TDynOctStr& source, ASN1TDynOctStr& destination) {
  copyOctets(ctxt, source, destination, rtCopyDynOctStr);
}

// ---------------------------------------------------------------------------

void ASN1TDynBitStr_traits::set(ASN1CTXT* ctxt, ASN1TDynBitStr& destination, const CBlob& bytes) {
  const uint32_t count = asn1Count(bytes.cbData());
  // The length is kept as a 32-bit count of bits, so at most 536870911 octets fit; one more would
  // make count * 8 wrap to 0.
  if (count > UINT32_MAX / 8) throwHResult(kHrAsn1NoMemory);
  destination.data = asn1CopyBytes(ctxt, bytes);
  // The input is taken as whole octets: 3 octets give 24 bits, none of them marked unused.
  destination.numbits = count * 8;
}

void ASN1TDynBitStr_traits::get(const ASN1TDynBitStr& source, CBlob& bytes) {
  // Rounds up to whole octets: 9 bits give (9 + 7) / 8 = 2. The sum is done in 64 bits because a
  // count near the 32-bit limit would wrap when 7 is added. The caller gets no count of unused
  // bits.
  bytes = bytesOf(source.data, static_cast<uint32_t>((static_cast<uint64_t>(source.numbits) + 7) / 8));
}

void ASN1TDynBitStr_traits::copy(ASN1CTXT* ctxt, const ASN1TDynBitStr& source, ASN1TDynBitStr& destination) {
  rtCopyDynBitStr(ctxt, &source, &destination);
  if (source.numbits != 0 && destination.data == nullptr) throwHResult(kHrAsn1NoMemory);
}

// ---------------------------------------------------------------------------

void ASN1TOpenType_traits::set(ASN1CTXT* ctxt, ASN1TOpenType& destination, const CBlob& element) {
  setOctets(ctxt, destination, element);
}

void ASN1TOpenType_traits::get(const ASN1TOpenType& source, CBlob& element) {
  element = bytesOf(source.data, source.numocts);
}

void ASN1TOpenType_traits::copy(ASN1CTXT* ctxt, const ASN1TOpenType& source, ASN1TOpenType& destination) {
  copyOctets(ctxt, source, destination, rtCopyOpenType);
}

void Asn1TObject_traits::set(ASN1CTXT* ctxt, Asn1TObject& destination, const CBlob& element) {
  // The object is held as its encoded element, so set, get and copy all hand over to the open
  // type.
  ASN1TOpenType_traits::set(ctxt, destination.encoded, element);
}

void Asn1TObject_traits::get(const Asn1TObject& source, CBlob& element) {
  ASN1TOpenType_traits::get(source.encoded, element);
}

void Asn1TObject_traits::copy(ASN1CTXT* ctxt, const Asn1TObject& source, Asn1TObject& destination) {
  ASN1TOpenType_traits::copy(ctxt, source.encoded, destination.encoded);
}

// ---------------------------------------------------------------------------

void ASN1IA5String_traits::set(ASN1CTXT* ctxt, const char*& destination, const char* text) {
  destination = copyText(ctxt, text);
}

void ASN1IA5String_traits::get(const char* source, CStringProxy& text) { text = CStringProxy(source); }

void ASN1IA5String_traits::copy(ASN1CTXT* ctxt, const char* source, const char*& destination) {
  // A null source becomes an empty string here, while the UTF-8 copy accepts a null result for a
  // null source.
  destination = copyText(ctxt, source);
}

void ASN1UTF8String_traits::set(ASN1CTXT* ctxt, const char*& destination, const wchar_t* text) {
  // The result is held apart until it is checked, so a failed conversion leaves the destination as
  // it was.
  const char* utf8 = wideToUTF8(ctxt, text);
  if (utf8 == nullptr) throwHResult(kHrInvalidArg);
  destination = utf8;
}

void ASN1UTF8String_traits::get(const char* source, CWStringProxy& text) {
  std::wstring wide;
  if (!utf8ToWide(source, wide)) throwHResult(kHrAsn1Error);
  text = CWStringProxy(wide.c_str());
}

void ASN1UTF8String_traits::copy(ASN1CTXT* ctxt, const char* source, const char*& destination) {
  // Cleared first, so that a failed copy shows as null below; an old pointer left in place would
  // pass the check.
  destination = nullptr;
  rtCopyCharStr(ctxt, source, &destination);
  if (source != nullptr && destination == nullptr) throwHResult(kHrAsn1NoMemory);
}

// ---------------------------------------------------------------------------

void ASN1GeneralizedTime_traits::set(ASN1CTXT* ctxt, const char*& destination, const CDateTime& date) {
  // The last argument asks for whole seconds: 12:00:00.5 is stored as 12:00:01.
  destination = DateToASN1GeneralizedTime(ctxt, date, true);
}

void ASN1GeneralizedTime_traits::get(const char* source, CDateTime& date) { date = generalizedTimeInstant(source); }

void ASN1GeneralizedTime_traits::copy(ASN1CTXT* ctxt, const char* source, const char*& destination) {
  // Reads the time and writes it anew instead of copying characters, so the differential and the
  // fraction are worked in: 20240101120000.6+0300 is the instant 09:00:00.6 UTC and is written as
  // 09:00:01. Text that cannot be read throws.
  destination = DateToASN1GeneralizedTime(ctxt, generalizedTimeInstant(source), true);
}

int ASN1GeneralizedTime_traits::encode(ASN1BEREncodeBuffer& buffer, const char*& text) {
  const int status = buffer.init();
  if (status != 0) return status;
  return xe_charstr(buffer.getCtxtPtr(), text, ASN1Explicit, ASN1RT_ID_GENERALIZED_TIME);
}

int ASN1GeneralizedTime_traits::decode(ASN1BERDecodeBuffer& buffer, const char*& text) {
  // The buffer is initialised before its context is used; a nonzero status ends the call with text
  // untouched.
  const int status = buffer.init();
  if (status != 0) return status;
  return xd_charstr(buffer.getCtxtPtr(), &text, ASN1Explicit, ASN1RT_ID_GENERALIZED_TIME, 0);
}

// ---------------------------------------------------------------------------

void ASN1T_Certificate_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CBlob& encoded) {
  asn1DecodeT<ASN1T_Certificate_traits>(encoded, ctxt, destination);
}

void ASN1T_Certificate_traits::get(const ASN1_T& source, CBlob& encoded) {
  encoded = asn1EncodeT<ASN1T_Certificate_traits>(source);
}

void ASN1T_Certificate_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_Certificate, source, destination);
}

void ASN1T_CertificateList_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CBlob& encoded) {
  asn1DecodeT<ASN1T_CertificateList_traits>(encoded, ctxt, destination);
}

void ASN1T_CertificateList_traits::get(const ASN1_T& source, CBlob& encoded) {
  encoded = asn1EncodeT<ASN1T_CertificateList_traits>(source);
}

void ASN1T_CertificateList_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_CertificateList, source, destination);
}

// ---------------------------------------------------------------------------

template <>
CBlob asn1Encode<ASN1TObjId_traits, const char*>(const char* const& text) {
  ASN1BEREncodeBuffer buffer;
  ASN1OBJID oid{};
  ASN1TObjId_traits::set(buffer.getCtxtPtr(), oid, text);
  const int length = xe_objid(buffer.getCtxtPtr(), &oid, ASN1Explicit);
  // A negative length is an error status; otherwise it is the size of the encoding that starts at
  // getMsgPtr().
  if (length < 0) throwHResult(kHrAsn1Error);
  return CBlob(buffer.getMsgPtr(), static_cast<unsigned long>(length));
}

template <>
size_t asn1Decode<ASN1TObjId_traits, CStringProxy>(const CBlob& encoded, CStringProxy& text) {
  ASN1BERDecodeBuffer buffer(encoded.pbData(), static_cast<size_t>(decodeLength(encoded)));
  ASN1OBJID oid{};
  if (buffer.init() != 0 || xd_objid(buffer.getCtxtPtr(), &oid, ASN1Explicit, 0) < 0) throwHResult(kHrAsn1Error);
  ASN1TObjId_traits::get(oid, text);
  // Tells the caller how far decoding got in the input.
  return xd_getPosition(buffer.getCtxtPtr());
}

template <>
CBlob asn1Encode<ASN1GeneralizedTime_traits, CDateTime>(const CDateTime& date) {
  ASN1BEREncodeBuffer buffer;
  // Lends its context to hold the text. The text is made before encode() initialises the other
  // buffer, so it is kept out of that buffer's context.
  ASN1BERDecodeBuffer valueContext;
  const char* text = nullptr;
  ASN1GeneralizedTime_traits::set(valueContext.getCtxtPtr(), text, date);
  const int length = ASN1GeneralizedTime_traits::encode(buffer, text);
  if (length < 0) throwHResult(kHrAsn1Error);
  return CBlob(buffer.getMsgPtr(), static_cast<unsigned long>(length));
}

template <>
size_t asn1Decode<ASN1GeneralizedTime_traits, CDateTime>(const CBlob& encoded, CDateTime& date) {
  ASN1BERDecodeBuffer buffer(encoded.pbData(), static_cast<size_t>(decodeLength(encoded)));
  const char* text = nullptr;
  if (ASN1GeneralizedTime_traits::decode(buffer, text) < 0) throwHResult(kHrAsn1Error);
  // The text was decoded through the buffer's context, so it is turned into a date while the
  // buffer still exists.
  ASN1GeneralizedTime_traits::get(text, date);
  return xd_getPosition(buffer.getCtxtPtr());
}

}  // namespace ASN1
}  // namespace Norvane
