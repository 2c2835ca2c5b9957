/*
 * Handles single name attributes: an OID paired with an encoded string value, and the register
 * that maps OIDs to short names and default string types. Text such as CN=AB goes through
 * CATAVRegister, which first resolves the type to an OID and then encodes the value for that OID;
 * toString() takes the same path back. The OID decides how a value's text is read, so it has to be
 * known before the value. Attributes outside the register show their dotted OID and a hexadecimal
 * value.
 */
#include "norvane/asn1/NameAttribute.h"

#include <cstring>
#include <cwchar>

#include "norvane/asn1/TypesTraits.h"
#include "norvane/asn1/Util.h"

namespace Norvane {
namespace ASN1 {

namespace {

// Every registered attribute takes values of up to this many characters.
constexpr unsigned long kMaxValueLength = 32768;

// One row of the starting register; type is the string type used when the caller asks for
// stDefault.
struct BuiltInAttribute {
  const char* oid;
  const wchar_t* name;
  StringType type;
};

constexpr BuiltInAttribute kBuiltInAttributes[] = {
    {"2.5.4.3", L"CN", stUTF8String},
    {"2.5.4.6", L"C", stPrintableString},
    {"2.5.4.7", L"L", stUTF8String},
    {"2.5.4.8", L"ST", stUTF8String},
    {"1.2.840.113549.1.9.1", L"E", stIA5String},
    {"2.5.4.10", L"O", stUTF8String},
    {"2.5.4.11", L"OU", stUTF8String},
    {"2.5.4.12", L"T", stUTF8String},
    {"2.5.4.42", L"GN", stUTF8String},
    {"2.5.4.43", L"I", stUTF8String},
    {"2.5.4.4", L"SN", stUTF8String},
    {"2.5.4.65", L"PS", stUTF8String},
    {"1.2.643.100.1", L"OGRN", stUTF8String},
    {"1.2.643.100.5", L"OGRNIP", stUTF8String},
    {"1.2.643.100.3", L"SNILS", stUTF8String},
    {"1.2.643.3.131.1.1", L"INN", stUTF8String},
    {"2.5.4.9", L"STREET", stUTF8String},
    {"0.9.2342.19200300.100.1.25", L"DC", stIA5String},
    {"1.2.840.113549.1.9.2", L"UnstructuredName", stUTF8String},
    {"2.5.4.17", L"PostalCode", stUTF8String},
    {"2.5.4.5", L"SERIALNUMBER", stPrintableString},
};

int encodeNarrow(ASN1CTXT* ctxt, const wchar_t* text, ASN1TAG tag) {
  const std::string narrow = tostring(text);
  // Returns the encoded length or a negative status, which the caller passes to
  // EncodeContext::result() to be checked.
  return xe_charstr(ctxt, narrow.c_str(), ASN1Explicit, tag);
}

int encodeBMPString(ASN1CTXT* ctxt, const std::wstring& text) {
  // The units live in ctxt's heap and need no release here. L"AB" gives the units 0041 and 0042,
  // encoded as 1E 04 00 41 00 42.
  ASN1T16BitCharStr units{static_cast<uint32_t>(text.size()), asn1NewArray<uint16_t>(ctxt, text.size())};
  for (size_t i = 0; i < text.size(); ++i) {
    // One 16-bit unit a character: one beyond the Basic Multilingual Plane
    // has no such unit and is refused rather than cut.
    if (static_cast<uint32_t>(text[i]) > 0xFFFFu) throwHResult(kHrAsn1Error);
    units.data[i] = static_cast<uint16_t>(text[i]);
  }
  return xe_16BitCharStr(ctxt, &units, ASN1Explicit, ASN1RT_ID_BMP_STRING);
}

int encodeUniversalString(ASN1CTXT* ctxt, const std::wstring& text) {
  ASN1T32BitCharStr units{static_cast<uint32_t>(text.size()), asn1NewArray<uint32_t>(ctxt, text.size())};
  for (size_t i = 0; i < text.size(); ++i) {
    // Matters where wchar_t is signed: a negative value is no character and would turn into a huge
    // unit in the cast below.
    if (text[i] < 0) throwHResult(kHrAsn1Error);
    units.data[i] = static_cast<uint32_t>(text[i]);
  }
  return xe_32BitCharStr(ctxt, &units, ASN1Explicit, ASN1RT_ID_UNIVERSAL_STRING);
}

// Each 16-bit unit becomes one wchar_t, the reverse of encodeBMPString().
std::wstring wideOf(const ASN1T16BitCharStr& units) { return std::wstring(units.data, units.data + units.nchars); }

std::wstring wideOf(const ASN1T32BitCharStr& units) {
  std::wstring text;
  for (uint32_t i = 0; i < units.nchars; ++i) text.push_back(static_cast<wchar_t>(units.data[i]));
  return text;
}

// The character-string contents of `length` octets under a primitive
// universal tag.
std::wstring decodeContents(ASN1CTXT* ctxt, ASN1TAG tag, int length) {
  const char* narrow = nullptr;
  // The caller has already read the tag and length, so the xd_ calls use ASN1Implicit and read
  // contents only. A break from a case means failure and leads to the throw at the end.
  switch (tag) {
    case ASN1RT_ID_UTF8_STRING: {
      std::wstring wide;
      // The order matters: narrow points to text only after xd_charstr() has succeeded, and only
      // then may it be converted.
      if (xd_charstr(ctxt, &narrow, ASN1Implicit, tag, length) != 0 || !utf8ToWide(narrow, wide)) break;
      return wide;
    }
    // These four types share one path, since their characters are stored one octet each.
    case ASN1RT_ID_NUMERIC_STRING:
    case ASN1RT_ID_PRINTABLE_STRING:
    case ASN1RT_ID_TELETEX_STRING:
    case ASN1RT_ID_IA5_STRING:
      if (xd_charstr(ctxt, &narrow, ASN1Implicit, tag, length) != 0) break;
      return towstring(narrow);
    case ASN1RT_ID_UNIVERSAL_STRING: {
      // Zeroed so that the count and pointer have defined values before the runtime fills them.
      ASN1T32BitCharStr units{};
      if (xd_32BitCharStr(ctxt, &units, ASN1Implicit, tag, length) != 0) break;
      return wideOf(units);
    }
    case ASN1RT_ID_BMP_STRING: {
      ASN1T16BitCharStr units{};
      if (xd_16BitCharStr(ctxt, &units, ASN1Implicit, tag, length) != 0) break;
      return wideOf(units);
    }
    default:
      break;
  }
  // Reached for a tag that is not handled as well as for failed decoding. No return follows, so
  // throwHResult() must not come back.
  throwHResult(kHrAsn1Error);
}

}  // namespace

// Gives a complete element with tag and length: L"AB" as stPrintableString becomes 13 02 41 42.
// Null counts as empty text. The type must be a concrete one, because stDefault has no case and
// throws; valueFromStr() replaces it beforehand for registered attributes.
CBlob encodeCharString(const wchar_t* text, StringType type) {
  const std::wstring value(text != nullptr ? text : L"");
  EncodeContext context;
  ASN1CTXT* ctxt = context.get();
  switch (type) {
    case stUTF8String: {
      // The UTF-8 text is allocated in the context, so it has to be encoded before the context
      // goes away.
      const char* utf8 = wideToUTF8(ctxt, value.c_str());
      if (utf8 == nullptr) throwHResult(kHrAsn1Error);
      return context.result(xe_charstr(ctxt, utf8, ASN1Explicit, ASN1RT_ID_UTF8_STRING));
    }
    case stPrintableString:
      return context.result(encodeNarrow(ctxt, value.c_str(), ASN1RT_ID_PRINTABLE_STRING));
    case stTeletexString:
      return context.result(encodeNarrow(ctxt, value.c_str(), ASN1RT_ID_TELETEX_STRING));
    case stIA5String:
      return context.result(encodeNarrow(ctxt, value.c_str(), ASN1RT_ID_IA5_STRING));
    case stBMPString:
      return context.result(encodeBMPString(ctxt, value));
    case stUniversalString:
      return context.result(encodeUniversalString(ctxt, value));
    default:
      throwHResult(kHrAsn1Error);
  }
}

// The tag found in the value decides how it is read, not the type registered for the attribute. A
// registered attribute that arrives in another supported string type is therefore still readable.
CWStringProxy decodeCharString(const CBlob& value) {
  const int available = decodeLength(value);
  ctxt_handle context;
  if (!context.init()) throwHResult(kHrAsn1NoMemory);
  ASN1TAG tag = 0;
  int length = 0;
  // xd_tag_len() moves past the header, leaving the position at the contents that decodeContents()
  // expects. The mask test admits only universal, primitive tags, so a constructed string or a
  // context-specific tag is refused.
  if (xd_setp(context.get(), value.pbData(), available, nullptr, nullptr) != 0 ||
      xd_tag_len(context.get(), &tag, &length) != 0 || (tag & (ASN1RT_CLASS_MASK | ASN1RT_CONSTRUCTED)) != 0) {
    throwHResult(kHrAsn1Error);
  }
  const std::wstring text = decodeContents(context.get(), tag, length);
  return CWStringProxy(text.c_str());
}

// ---------------------------------------------------------------------------

CAttrValue::CAttrValue() = default;

// A null OID is held as an empty one, here and in the constructor below.
CAttrValue::CAttrValue(const char* oid) : oid_(oid != nullptr ? oid : "") {}

CAttrValue::CAttrValue(const char* oid, const CBlob& value) : oid_(oid != nullptr ? oid : ""), value_(value) {}

// Values are compared in encoded form. The text AB as a PrintableString (13 02 41 42) and as a
// UTF8String (0C 02 41 42) is therefore unequal.
bool operator==(const CAttrValue& a, const CAttrValue& b) {
  return std::strcmp(a.get_oid(), b.get_oid()) == 0 && a.get_value() == b.get_value();
}

bool operator!=(const CAttrValue& a, const CAttrValue& b) { return !(a == b); }

// Encodes at once with the type registered for the OID. For an OID outside the register the text
// has to be in the hexadecimal form that valueFromStr() reads.
CAttrStringValue::CAttrStringValue(const char* oid, const wchar_t* text)
    : CAttrValue(oid, CATAVRegister::valueFromStr(oid, text, stDefault)) {}

// The widened temporary lasts until the delegated constructor has finished, so passing its pointer
// on is valid.
CAttrStringValue::CAttrStringValue(const char* oid, const char* text)
    : CAttrStringValue(oid, towstring(text).c_str()) {}

// ---------------------------------------------------------------------------

CAttributeTypeAndValue::CAttributeTypeAndValue() = default;

CAttributeTypeAndValue::CAttributeTypeAndValue(const CAttrValue& value)
    : type_(value.get_oid()), value_(value.get_value()) {}

CAttributeTypeAndValue::CAttributeTypeAndValue(const char* oid, const CBlob& value)
    : type_(oid != nullptr ? oid : ""), value_(value) {}

CAttributeTypeAndValue::CAttributeTypeAndValue(const wchar_t* text, StringType type)
    : CAttributeTypeAndValue(CATAVRegister::makeATAV(text, type)) {}

CAttributeTypeAndValue::CAttributeTypeAndValue(const wchar_t* typeText, const wchar_t* valueText, StringType type)
    : CAttributeTypeAndValue(CATAVRegister::makeATAV(typeText, valueText, type)) {}

// Changes the OID alone; value_ keeps its bytes and is not encoded again for the new type.
void CAttributeTypeAndValue::put_type(const char* oid) { type_ = oid != nullptr ? oid : ""; }

CWStringProxy CAttributeTypeAndValue::get_type_str() const {
  return CWStringProxy(CATAVRegister::typeToStr(type_.c_str()).c_str());
}

// Accepts a registered short name; other text is taken as the OID itself.
void CAttributeTypeAndValue::put_type_str(const wchar_t* text) { type_ = CATAVRegister::typeFromStr(text); }

CWStringProxy CAttributeTypeAndValue::get_value_str() const {
  return CWStringProxy(CATAVRegister::valueToStr(type_.c_str(), value_).c_str());
}

// The encoding depends on type_, so the type has to be set before the value's text.
void CAttributeTypeAndValue::put_value_str(const wchar_t* text, StringType type) {
  value_ = CATAVRegister::valueFromStr(type_.c_str(), text, type);
}

// Gives the form that makeATAV() parses: the short name, or the dotted OID if unregistered, then
// an equals sign and the value.
CWStringProxy CAttributeTypeAndValue::toString() const {
  const std::wstring text =
      CATAVRegister::typeToStr(type_.c_str()) + L"=" + CATAVRegister::valueToStr(type_.c_str(), value_);
  return CWStringProxy(text.c_str());
}

// Parsing finishes before the assignment, so text that is refused leaves this object unchanged.
void CAttributeTypeAndValue::fromString(const wchar_t* text, StringType type) {
  *this = CATAVRegister::makeATAV(text, type);
}

CBlob CAttributeTypeAndValue::encode() const { return received_.encode<ASN1T_AttributeTypeAndValue_traits>(*this); }

void CAttributeTypeAndValue::decode(const CBlob& encoded) {
  received_.decode<ASN1T_AttributeTypeAndValue_traits>(encoded, *this);
}

bool operator==(const CAttributeTypeAndValue& a, const CAttributeTypeAndValue& b) {
  return std::strcmp(a.get_type(), b.get_type()) == 0 && a.get_value() == b.get_value();
}

bool operator!=(const CAttributeTypeAndValue& a, const CAttributeTypeAndValue& b) { return !(a == b); }

// Despite being called a set, it compares as a list: order and repeats count.
bool operator==(const CAttributeTypeAndValueSet& a, const CAttributeTypeAndValueSet& b) {
  return static_cast<const std::list<CAttributeTypeAndValue>&>(a) ==
         static_cast<const std::list<CAttributeTypeAndValue>&>(b);
}

bool operator!=(const CAttributeTypeAndValueSet& a, const CAttributeTypeAndValueSet& b) { return !(a == b); }

// ---------------------------------------------------------------------------

CATAVRegister::CATAVRegister(const char* oid, const wchar_t* name, StringType type, unsigned long maxLength)
    : CATAVRegister(Unregistered{}, oid, name, type, maxLength) {
  // Adds a copy to the shared register, complete because the delegated constructor has already
  // run. The entry goes to the end, so one that repeats an existing OID or name does not replace
  // the earlier entry in lookups.
  registry().push_back(*this);
}

// The Unregistered tag selects this constructor, which only fills the fields and leaves the
// register alone.
CATAVRegister::CATAVRegister(Unregistered, const char* oid, const wchar_t* name, StringType type,
                             unsigned long maxLength)
    : oid(oid != nullptr ? oid : ""), name(name != nullptr ? name : L""), type(type), maxLength(maxLength) {}

// Built on first use, so that no static constructor can find it empty.
CATAVRegister::Registry& CATAVRegister::registry() {
  static Registry entries = [] {
    Registry builtIn;
    for (const BuiltInAttribute& attribute : kBuiltInAttributes) {
      // The tag is essential: the public constructor would call registry() again while entries is
      // still being initialised.
      builtIn.push_back(CATAVRegister(Unregistered{}, attribute.oid, attribute.name, attribute.type, kMaxValueLength));
    }
    return builtIn;
  }();
  return entries;
}

// A read-only view of the same container that find() searches, so its end() can be compared with
// the iterators find() returns.
const CATAVRegister::Registry& CATAVRegister::registered() { return registry(); }

// The argument's character type chooses the lookup: narrow text is an OID, wide text a short name.
// A null or unknown key gives end().
CATAVRegister::Registry::const_iterator CATAVRegister::find(const char* oid) {
  const Registry& entries = registered();
  if (oid == nullptr) return entries.end();
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    if (entry->oid == oid) return entry;
  }
  return entries.end();
}

CATAVRegister::Registry::const_iterator CATAVRegister::find(const wchar_t* name) {
  const Registry& entries = registered();
  if (name == nullptr) return entries.end();
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    // The match is exact, case included: L"cn" does not find L"CN".
    if (entry->name == name) return entry;
  }
  return entries.end();
}

std::string CATAVRegister::typeFromStr(const wchar_t* text) {
  const auto entry = find(text);
  return entry != registered().end() ? entry->oid : tostring(text);
}

std::wstring CATAVRegister::typeToStr(const char* oid) {
  const auto entry = find(oid);
  return entry != registered().end() ? entry->name : towstring(oid);
}

CBlob CATAVRegister::valueFromStr(const char* oid, const wchar_t* text, StringType type) {
  const std::wstring value(text != nullptr ? text : L"");
  const auto entry = find(oid);
  // Only registered attributes have a length limit and a string type; for the others, type is not
  // used.
  if (entry != registered().end()) {
    // Counts wide characters of the text, not encoded octets. With the built-in limit, 32768
    // characters pass and 32769 are refused.
    if (value.size() > entry->maxLength) throwHResult(kHrInvalidArg);
    // An explicit type overrides the registered one; stDefault gives C, for example, a
    // PrintableString.
    return encodeCharString(value.c_str(), type == stDefault ? entry->type : type);
  }
  // "#" and the element's octets in hexadecimal; the first character is
  // skipped whatever it is (an empty text has none: std::out_of_range).
  CBlob bytes;
  // For L"#0500" the digits 0500 are left, which stand for the octets 05 00. These must form a
  // complete element, as no tag or length is added here.
  bytes.readFromHexString(tostring(value.substr(1).c_str()).c_str());
  return bytes;
}

std::wstring CATAVRegister::valueToStr(const char* oid, const CBlob& value) {
  // A registered attribute must hold a character string; decodeCharString() throws for another
  // kind of element.
  if (find(oid) != registered().end()) return decodeCharString(value).c_str();
  return L"#" + towstring(value.writeToHexString(0).c_str());
}

CAttributeTypeAndValue CATAVRegister::makeATAV(const wchar_t* text, StringType type) {
  const std::wstring whole(text != nullptr ? text : L"");
  // Only the first equals sign separates, so L"CN=a=b" gives the type CN and the value a=b.
  const size_t equals = whole.find(L'=');
  if (equals == std::wstring::npos) throwHResult(kHrInvalidArg);
  return makeATAV(whole.substr(0, equals).c_str(), whole.substr(equals + 1).c_str(), type);
}

CAttributeTypeAndValue CATAVRegister::makeATAV(const wchar_t* typeText, const wchar_t* valueText, StringType type) {
  const std::string oid = typeFromStr(typeText);
  return CAttributeTypeAndValue(oid.c_str(), valueFromStr(oid.c_str(), valueText, type));
}

// ---------------------------------------------------------------------------

void ASN1T_AttributeTypeAndValue_traits::set(ASN1CTXT* ctxt, ASN1_T& destination,
                                             const CAttributeTypeAndValue& source) {
  setChecked<ASN1T_AttributeTypeAndValue_traits>(ctxt, destination, asn1data::asn1DTC_AttributeTypeAndValue,
                                                 [&source](ASN1CTXT* scratch, ASN1_T& value) {
                                                   ASN1TObjId_traits::set(scratch, value.type, source.get_type());
                                                   // The value is already an encoded element, so it
                                                   // goes in as it is and no string type is chosen
                                                   // here.
                                                   Asn1TObject_traits::set(scratch, value.value, source.get_value());
                                                 });
}

// Type and value are both read into locals before destination is touched, so a failure in either
// read leaves the old pair together.
void ASN1T_AttributeTypeAndValue_traits::get(const ASN1_T& source, CAttributeTypeAndValue& destination) {
  CStringProxy type(nullptr);
  ASN1TObjId_traits::get(source.type, type);
  CBlob value;
  Asn1TObject_traits::get(source.value, value);
  destination.put_type(type.c_str());
  destination.put_value(value);
}

void ASN1T_AttributeTypeAndValue_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_AttributeTypeAndValue, source, destination);
}

}  // namespace ASN1
}  // namespace Norvane
