// Elements of distinguished names: the registry of name attributes (short
// names, string types and length limits), the codec between wide text and
// ASN.1 character strings, attribute values, and attribute type-and-value
// pairs with their text form ("CN=Test"; "1.2.3.4=#0C0141" for a type the
// registry does not know).
#ifndef NORVANE_ASN1_NAMEATTRIBUTE_H
#define NORVANE_ASN1_NAMEATTRIBUTE_H

#include <cstdint>
#include <list>
#include <string>

#include "PKIX1Explicit88.h"
#include "norvane/asn1/Framework.h"

namespace Norvane {
namespace ASN1 {

// The ASN.1 character-string type a value is written in.
enum StringType : uint32_t {
  stDefault = 0,  // the registry's type for the attribute
  stUTF8String = 1,
  stPrintableString = 2,
  stTeletexString = 3,
  stBMPString = 4,
  stIA5String = 5,
  stUniversalString = 6,
};

// One encoded character-string element of the given type (universal tag,
// primitive form). Texts of the 8-bit types are written in the process's
// code set unchecked against the type's alphabet; a BMPString refuses a
// character above U+FFFF. Type 0 or an unknown one throws 0x80093101.
CBlob encodeCharString(const wchar_t* text, StringType type);
// The text of one UTF8String, NumericString, PrintableString, TeletexString,
// IA5String, UniversalString or BMPString element, up to its first zero
// character; anything else throws 0x80093101.
CWStringProxy decodeCharString(const CBlob& value);

// An attribute type (dotted identifier) and one encoded value element.
class CAttrValue {
 public:
  CAttrValue();
  explicit CAttrValue(const char* oid);
  CAttrValue(const char* oid, const CBlob& value);
  CAttrValue(const CAttrValue& other) = default;
  CAttrValue& operator=(const CAttrValue& other) = default;

  const char* get_oid() const { return oid_.c_str(); }
  const CBlob& get_value() const { return value_; }
  CBlob& value() { return value_; }

 private:
  std::string oid_;
  CBlob value_;
};

bool operator==(const CAttrValue& a, const CAttrValue& b);
bool operator!=(const CAttrValue& a, const CAttrValue& b);

// A value written from text by the registry's rules for its attribute.
class CAttrStringValue : public CAttrValue {
 public:
  CAttrStringValue(const char* oid, const wchar_t* text);
  CAttrStringValue(const char* oid, const char* text);
};

// The value of one common directory-string attribute, from narrow text.
template <const char* Oid>
class CAttrNamedValue : public CAttrStringValue {
 public:
  explicit CAttrNamedValue(const char* text) : CAttrStringValue(Oid, text) {}
};

inline constexpr char kCommonNameOid[] = "2.5.4.3";
inline constexpr char kSurnameOid[] = "2.5.4.4";
inline constexpr char kSerialNumberOid[] = "2.5.4.5";
inline constexpr char kCountryOid[] = "2.5.4.6";
inline constexpr char kLocalityOid[] = "2.5.4.7";
inline constexpr char kStateOrProvinceNameOid[] = "2.5.4.8";
inline constexpr char kOrganizationNameOid[] = "2.5.4.10";
inline constexpr char kOrganizationalUnitNameOid[] = "2.5.4.11";
inline constexpr char kTitleOid[] = "2.5.4.12";
inline constexpr char kGivenNameOid[] = "2.5.4.42";
inline constexpr char kInitialsOid[] = "2.5.4.43";
inline constexpr char kPseudonymOid[] = "2.5.4.65";
inline constexpr char kEmailAddressOid[] = "1.2.840.113549.1.9.1";

using CAttrCommonName = CAttrNamedValue<kCommonNameOid>;
using CAttrSurname = CAttrNamedValue<kSurnameOid>;
using CAttrSerialNumber = CAttrNamedValue<kSerialNumberOid>;
using CAttrCountry = CAttrNamedValue<kCountryOid>;
using CAttrLocality = CAttrNamedValue<kLocalityOid>;
using CAttrStateOrProvinceName = CAttrNamedValue<kStateOrProvinceNameOid>;
using CAttrOrganizationName = CAttrNamedValue<kOrganizationNameOid>;
using CAttrOrganizationalUnitName = CAttrNamedValue<kOrganizationalUnitNameOid>;
using CAttrTitle = CAttrNamedValue<kTitleOid>;
using CAttrGivenName = CAttrNamedValue<kGivenNameOid>;
using CAttrInitials = CAttrNamedValue<kInitialsOid>;
using CAttrPseudonym = CAttrNamedValue<kPseudonymOid>;
using CAttrEmailAddress = CAttrNamedValue<kEmailAddressOid>;

// An AttributeTypeAndValue: the type's dotted identifier and the value's
// complete encoded element.
class CAttributeTypeAndValue {
 public:
  CAttributeTypeAndValue();
  explicit CAttributeTypeAndValue(const CAttrValue& value);
  CAttributeTypeAndValue(const char* oid, const CBlob& value);
  // "type=value" (CATAVRegister::makeATAV).
  CAttributeTypeAndValue(const wchar_t* text, StringType type);
  CAttributeTypeAndValue(const wchar_t* typeText, const wchar_t* valueText, StringType type);
  CAttributeTypeAndValue(const CAttributeTypeAndValue& other) = default;
  CAttributeTypeAndValue& operator=(const CAttributeTypeAndValue& other) = default;

  const char* get_type() const { return type_.c_str(); }
  // A null identifier stores the empty text.
  void put_type(const char* oid);
  CBlob get_value() const { return value_; }
  void put_value(const CBlob& value) { value_ = value; }

  // The short name of a registered type, else the dotted identifier.
  CWStringProxy get_type_str() const;
  void put_type_str(const wchar_t* text);
  // The value's text: a registered type's string, else "#" and hexadecimal.
  CWStringProxy get_value_str() const;
  void put_value_str(const wchar_t* text, StringType type);

  // "type=value", nothing quoted or escaped.
  CWStringProxy toString() const;
  void fromString(const wchar_t* text, StringType type);

  // Encoding checks the value of a type the attribute set knows against
  // that type.
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  std::string type_;
  CBlob value_;
  ReceivedEncoding received_;
};

bool operator==(const CAttributeTypeAndValue& a, const CAttributeTypeAndValue& b);
bool operator!=(const CAttributeTypeAndValue& a, const CAttributeTypeAndValue& b);

// The elements of a relative distinguished name, compared in list order.
class CAttributeTypeAndValueSet : public std::list<CAttributeTypeAndValue> {};

bool operator==(const CAttributeTypeAndValueSet& a, const CAttributeTypeAndValueSet& b);
bool operator!=(const CAttributeTypeAndValueSet& a, const CAttributeTypeAndValueSet& b);

// One registered name attribute. The registry holds 21 attributes from its
// first use on, whatever the order in which the library's static objects
// are built; a program may register more.
class CATAVRegister {
 public:
  using Registry = std::list<CATAVRegister>;

  // Appends a copy of the new entry to the registry.
  CATAVRegister(const char* oid, const wchar_t* name, StringType type, unsigned long maxLength);

  std::string oid;
  std::wstring name;
  StringType type;
  unsigned long maxLength;  // in characters

  static const Registry& registered();
  // The first entry with this identifier (or short name, case counting), or
  // registered().end().
  static Registry::const_iterator find(const char* oid);
  static Registry::const_iterator find(const wchar_t* name);

  // A registered short name's identifier, else the text taken as one.
  static std::string typeFromStr(const wchar_t* text);
  static std::wstring typeToStr(const char* oid);
  // The encoded value of a text: for a registered type written in `type`
  // (0: the registry's type); for another type the text is "#" and the
  // hexadecimal bytes of a complete element.
  static CBlob valueFromStr(const char* oid, const wchar_t* text, StringType type);
  static std::wstring valueToStr(const char* oid, const CBlob& value);
  static CAttributeTypeAndValue makeATAV(const wchar_t* text, StringType type);
  static CAttributeTypeAndValue makeATAV(const wchar_t* typeText, const wchar_t* valueText, StringType type);

 private:
  struct Unregistered {};
  CATAVRegister(Unregistered, const char* oid, const wchar_t* name, StringType type, unsigned long maxLength);
  static Registry& registry();
};

struct ASN1T_AttributeTypeAndValue_traits {
  using ASN1_T = asn1data::ASN1T_AttributeTypeAndValue;
  using ASN1_C = asn1data::ASN1C_AttributeTypeAndValue;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CAttributeTypeAndValue& source);
  static void get(const ASN1_T& source, CAttributeTypeAndValue& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_NAMEATTRIBUTE_H
