/*
 * Converts GeneralName and Time choices between C++ objects and ASN.1 structures, and wraps bytes
 * as OCTET STRING elements. Both classes keep their value in a Choice, whose alternative number
 * decides which union member the traits read or write. Text is wide in the objects and narrow in
 * the structures, and what a structure points to is allocated in the context's heap so that it
 * outlives the helper that made it. A directory name is held as an encoded blob and becomes a
 * CName only when its text is wanted.
 */
#include "norvane/asn1/GeneralName.h"

#include <cstring>
#include <vector>

#include "norvane/asn1/Name.h"
#include "norvane/asn1/TypesTraits.h"
#include "norvane/asn1/Util.h"

namespace Norvane {
namespace ASN1 {

namespace {

// An IA5String alternative's text, narrow in ctxt's heap.
const char* narrowText(ASN1CTXT* ctxt, const wchar_t* text) {
  std::string narrow;
  // Text that has no narrow form is the caller's mistake, hence kHrInvalidArg; wideText() reports
  // kHrAsn1Error because its input comes from a decoded structure.
  if (!toNarrow(text, narrow)) throwHResult(kHrInvalidArg);
  const char* copy = nullptr;
  // narrow dies on return, so the structure needs a copy owned by ctxt.
  ASN1IA5String_traits::set(ctxt, copy, narrow.c_str());
  return copy;
}

std::wstring wideText(const char* text) {
  std::wstring wide;
  // The null test must come first, as it keeps toWide() from being given a null pointer.
  if (text == nullptr || !toWide(text, wide)) throwHResult(kHrAsn1Error);
  return wide;
}

// Turns a pointer from a decoded structure into a reference, throwing if the selected member was
// never filled.
template <class T>
const T& present(const T* value) {
  if (value == nullptr) throwHResult(kHrAsn1Error);
  return *value;
}

// A time object's text for a date, copied into ctxt's heap.
template <class TimeObject>
const char* composeTime(ASN1CTXT* ctxt, const CDateTime& date) {
  ASN1BEREncodeBuffer scratch;
  const char* text = nullptr;
  TimeObject time(scratch, text, true);
  // The composed text is taken as a std::string because the time object and its scratch buffer end
  // with this function; ctxt then gets its own copy.
  const std::string composed = GetASN1CTimeString(date, time);
  const char* copy = nullptr;
  ASN1IA5String_traits::set(ctxt, copy, composed.c_str());
  return copy;
}

// UTCTime has a two-digit year, which certificates read as 1950 to 2049. So 1950 and 2049 give
// false, while 1949 and 2050 give true.
bool yearTakesGeneralizedTime(unsigned int year) { return year >= 2050 || year < 1950; }

}  // namespace

// ---------------------------------------------------------------------------
// CGeneralName
// ---------------------------------------------------------------------------

void CGeneralName::putText(uint32_t alternative, const wchar_t* text) {
  // Null is stored as empty text. The traits are handed a pointer to this local, so they must copy
  // the string and not keep the address.
  const std::wstring value(text != nullptr ? text : L"");
  impl().put_value(alternative, &value);
}

const wchar_t* CGeneralName::text(uint32_t alternative) const {
  // Asking for an alternative other than the one held gives null, which callers must expect.
  const std::wstring* value = impl().valueAs<std::wstring>(alternative);
  return value != nullptr ? value->c_str() : nullptr;
}

CBlob CGeneralName::encode() const { return received_.encode<ASN1T_GeneralName_traits>(*this); }

void CGeneralName::decode(const CBlob& encoded) { received_.decode<ASN1T_GeneralName_traits>(encoded, *this); }

CWStringProxy CGeneralName::toString() const {
  std::wstring text;
  // The numbers run one above the context tags of the X.509 GeneralName: rfc822Name has tag 1
  // there and is 2 here. Alternatives without a case give empty text.
  switch (get_type()) {
    case 2:
      text = std::wstring(L"rfc822Name: ") + get_rfc822Name();
      break;
    case 3:
      text = std::wstring(L"dNSName: ") + get_dNSName();
      break;
    case 5: {
      CName name;
      // The blob holds a complete encoded Name, so it is parsed here to get at its attributes.
      asn1Decode<ASN1T_Name_traits>(*get_directoryName(), name);
      text = std::wstring(L"directoryName: ") + name.toString().c_str();
      break;
    }
    case 7:
      text = std::wstring(L"uniformResourceIdentifier: ") + get_uniformResourceIdentifier();
      break;
    case 8:
      text = L"iPAddress: (to string is not implemented)";
      break;
    case 9:
      text = std::wstring(L"registeredID: ") + get_registeredID();
      break;
    default:
      break;
  }
  return CWStringProxy(text.c_str());
}

// Types must match first. The texts are then compared character by character, case included, so
// two dNSName values that differ only in case are unequal.
bool operator==(const CGeneralName& a, const CGeneralName& b) {
  return a.get_type() == b.get_type() && is_equal_ptr(a.get_directoryName(), b.get_directoryName()) &&
         is_equal_ptr(a.get_iPAddress(), b.get_iPAddress()) && is_equal_ptr(a.get_rfc822Name(), b.get_rfc822Name()) &&
         is_equal_ptr(a.get_dNSName(), b.get_dNSName()) &&
         is_equal_ptr(a.get_uniformResourceIdentifier(), b.get_uniformResourceIdentifier()) &&
         is_equal_ptr(a.get_registeredID(), b.get_registeredID());
}

bool operator!=(const CGeneralName& a, const CGeneralName& b) { return !(a == b); }

void ASN1T_GeneralName_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CGeneralName& source) {
  switch (source.get_type()) {
    case 2:
      destination.u.rfc822Name = narrowText(ctxt, source.get_rfc822Name());
      break;
    case 3:
      destination.u.dNSName = narrowText(ctxt, source.get_dNSName());
      break;
    case 5:
      destination.u.directoryName = asn1New<asn1data::ASN1T_Name>(ctxt);
      // This overload takes the stored blob and decodes it into the new structure, with ctxt
      // owning what it allocates.
      ASN1T_Name_traits::set(ctxt, *destination.u.directoryName, *source.get_directoryName());
      break;
    case 7:
      destination.u.uniformResourceIdentifier = narrowText(ctxt, source.get_uniformResourceIdentifier());
      break;
    case 8:
      destination.u.iPAddress = asn1New<ASN1TDynOctStr>(ctxt);
      ASN1TDynOctStr_traits::set(ctxt, *destination.u.iPAddress, *source.get_iPAddress());
      break;
    case 9: {
      std::string dotted;
      // Narrowed before the structure is allocated, so text that cannot be an OID stops here.
      if (!toNarrow(source.get_registeredID(), dotted)) throwHResult(kHrInvalidArg);
      destination.u.registeredID = asn1New<ASN1TObjId>(ctxt);
      ASN1TObjId_traits::set(ctxt, *destination.u.registeredID, dotted.c_str());
      break;
    }
    default:
      throwHResult(kHrInvalidArg);
  }
  // Set last, after the matching union member has been filled; a throw above leaves the
  // alternative as it was.
  destination.alternative = source.get_type();
}

void ASN1T_GeneralName_traits::get(const ASN1_T& source, CGeneralName& destination) {
  switch (source.alternative) {
    case 2:
      destination.put_rfc822Name(wideText(source.u.rfc822Name).c_str());
      break;
    case 3:
      destination.put_dNSName(wideText(source.u.dNSName).c_str());
      break;
    case 5: {
      CBlob encoded;
      // Encodes the parsed name back into a blob, the form in which CGeneralName keeps a directory
      // name.
      ASN1T_Name_traits::get(present(source.u.directoryName), encoded);
      destination.put_directoryName(encoded);
      break;
    }
    case 7:
      destination.put_uniformResourceIdentifier(wideText(source.u.uniformResourceIdentifier).c_str());
      break;
    case 8: {
      CBlob address;
      ASN1TDynOctStr_traits::get(present(source.u.iPAddress), address);
      destination.put_iPAddress(address);
      break;
    }
    case 9: {
      CStringProxy dotted(nullptr);
      ASN1TObjId_traits::get(present(source.u.registeredID), dotted);
      destination.put_registeredID(towstring(dotted.c_str()).c_str());
      break;
    }
    default:
      throwHResult(kHrInvalidArg);
  }
}

void ASN1T_GeneralName_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_GeneralName, source, destination);
}

// ---------------------------------------------------------------------------
// CTimeChoice
// ---------------------------------------------------------------------------

CTimeChoice::CTimeChoice() { put_time(CDateTime(0L, 0u)); }

CTimeChoice::CTimeChoice(const CDateTime& time) { put_time(time); }

void CTimeChoice::put_time(const CDateTime& time) {
  // The year alone picks the alternative: 2049 gives 1 (UTCTime) and 2050 gives 2
  // (GeneralizedTime).
  impl().put_value(yearTakesGeneralizedTime(time.year()) ? 2 : 1, &time);
}

const CDateTime* CTimeChoice::get_time() const {
  // Both alternatives hold a CDateTime, so the second is tried when the first is not the one in
  // use.
  const CDateTime* time = impl().valueAs<CDateTime>(1);
  return time != nullptr ? time : impl().valueAs<CDateTime>(2);
}

CBlob CTimeChoice::encode() const { return received_.encode<ASN1T_Time_traits>(*this); }

void CTimeChoice::decode(const CBlob& encoded) { received_.decode<ASN1T_Time_traits>(encoded, *this); }

std::string GetASN1CTimeString(const CDateTime& date, ASN1CTime& time) {
  // Clearing first keeps fields from an earlier use out of the text. The setters take whole
  // seconds at the finest, so a fraction in the date is not written.
  time.clear();
  if (time.setYear(static_cast<int>(date.year())) != 0 || time.setMonth(static_cast<int>(date.month())) != 0 ||
      time.setDay(static_cast<int>(date.day())) != 0 || time.setHour(static_cast<int>(date.hour())) != 0 ||
      time.setMinute(static_cast<int>(date.minute())) != 0 || time.setSecond(static_cast<int>(date.second())) != 0) {
    throwHResult(kHrAsn1Error);
  }
  // One extra byte for the terminating null. The return value is built from the C string, so it
  // ends at that null and not at the buffer's size.
  std::vector<char> text(time.getTimeStringLen() + 1, '\0');
  if (time.getTimeString(text.data(), text.size()) == nullptr) throwHResult(kHrAsn1Error);
  return text.data();
}

void ASN1T_Time_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CTimeChoice& source) {
  switch (source.get_type()) {
    case 1:
      destination.u.utcTime = composeTime<ASN1CUTCTime>(ctxt, *source.get_time());
      destination.alternative = 1;
      break;
    case 2:
      destination.u.generalTime = composeTime<ASN1CGeneralizedTime>(ctxt, *source.get_time());
      destination.alternative = 2;
      break;
    default:
      break;
  }
}

void ASN1T_Time_traits::get(const ASN1_T& source, CTimeChoice& destination) {
  // put_time() picks the alternative again from the year, so a generalTime in 2030 is held as
  // alternative 1. Code that needs to know which form arrived cannot learn it from get_type().
  switch (source.alternative) {
    case 1:
      destination.put_time(utcTimeInstant(source.u.utcTime));
      break;
    case 2:
      destination.put_time(generalizedTimeInstant(source.u.generalTime));
      break;
    default:
      throwHResult(kHrAsn1Error);
  }
}

void ASN1T_Time_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_Time, source, destination);
}

// ---------------------------------------------------------------------------

CBlob toOctetString(const CBlob& bytes) {
  EncodeContext context;
  // Writes the tag and length in front of the bytes: 01 02 03 becomes 04 03 01 02 03. Empty input
  // is allowed and gives 04 00.
  return context.result(xe_octstr(context.get(), bytes.pbData(), asn1Count(bytes.cbData()), ASN1Explicit));
}

CBlob fromOctetString(const CBlob& element) {
  const int length = decodeLength(element);
  ctxt_handle context;
  if (!context.init()) throwHResult(kHrAsn1NoMemory);
  // The content is shorter than the element around it, so a buffer of the element's length is
  // large enough.
  CBlob content(static_cast<unsigned long>(length));
  uint32_t count = static_cast<uint32_t>(length);
  if (xd_setp(context.get(), element.pbData(), length, nullptr, nullptr) != 0 ||
      xd_octstr_s(context.get(), content.pbData(), &count, ASN1Explicit, 0) != 0) {
    throwHResult(kHrAsn1Error);
  }
  content.resize_to(count);
  return content;
}

}  // namespace ASN1
}  // namespace Norvane
