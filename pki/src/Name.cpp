/*
 * Converts distinguished names between text, lists of attributes and ASN.1. Text is cut at commas
 * into relative names and each of those at plus signs into attributes, whose own text is parsed by
 * CAttributeTypeAndValue; toString() joins them again in list order. The Name traits come in two
 * forms: one works with a CName, the other with a blob holding a complete encoded Name.
 */
#include "norvane/asn1/Name.h"

#include <string>
#include <vector>

namespace Norvane {
namespace ASN1 {

namespace {

// The parts of a text between separators; separators at either end or side
// by side give empty parts.
std::vector<std::wstring> split(const wchar_t* text, wchar_t separator) {
  // Null is treated as empty text, which gives one empty part and not zero parts.
  const std::wstring whole(text != nullptr ? text : L"");
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (size_t end; (end = whole.find(separator, start)) != std::wstring::npos; start = end + 1) {
    parts.push_back(whole.substr(start, end - start));
  }
  // The rest after the last separator, or the whole text if there was none.
  parts.push_back(whole.substr(start));
  return parts;
}

template <class List>
CWStringProxy joined(const List& parts, const wchar_t* separator) {
  std::wstring text;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) text += separator;
    text += part.toString().c_str();
    first = false;
  }
  return CWStringProxy(text.c_str());
}

}  // namespace

void fromString(CRelativeDistinguishedName& rdn, const wchar_t* text) {
  // A part without an equals sign makes the attribute constructor throw kHrInvalidArg. Since empty
  // text still yields one empty part, it is refused as well.
  for (const std::wstring& part : split(text, L'+')) rdn.push_back(CAttributeTypeAndValue(part.c_str(), stDefault));
}

// L"CN=A+OU=B,O=C" gives two relative names, the first with two attributes and the second with
// one. They are appended in the order written, without reversal.
void fromString(CName& name, const wchar_t* text) {
  for (const std::wstring& part : split(text, L',')) {
    CRelativeDistinguishedName rdn;
    fromString(rdn, part.c_str());
    name.push_back(rdn);
  }
}

CRelativeDistinguishedName::CRelativeDistinguishedName(const wchar_t* text) { fromString(text); }

CWStringProxy CRelativeDistinguishedName::toString() const { return joined(*this, L"+"); }

// The ASN1:: qualifier is needed here and in CName: an unqualified call would find only the
// member, which hides the free function.
void CRelativeDistinguishedName::fromString(const wchar_t* text) { ASN1::fromString(*this, text); }

CBlob CRelativeDistinguishedName::encode() const {
  return received_.encode<ASN1T_RelativeDistinguishedName_traits>(*this);
}

void CRelativeDistinguishedName::decode(const CBlob& encoded) {
  received_.decode<ASN1T_RelativeDistinguishedName_traits>(encoded, *this);
}

// Compares the lists in order, so the same attributes in another sequence are unequal. The casts
// keep the operator from calling itself.
bool operator==(const CRelativeDistinguishedName& a, const CRelativeDistinguishedName& b) {
  return static_cast<const std::list<CAttributeTypeAndValue>&>(a) ==
         static_cast<const std::list<CAttributeTypeAndValue>&>(b);
}

bool operator!=(const CRelativeDistinguishedName& a, const CRelativeDistinguishedName& b) { return !(a == b); }

CName::CName(const wchar_t* text) { fromString(text); }

CWStringProxy CName::toString() const { return joined(*this, L","); }

void CName::fromString(const wchar_t* text) { ASN1::fromString(*this, text); }

CBlob CName::encode() const { return received_.encode<ASN1T_Name_traits>(*this); }

void CName::decode(const CBlob& encoded) { received_.decode<ASN1T_Name_traits>(encoded, *this); }

void ASN1T_Name_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CName& name) {
  // Name is a choice with a single alternative, rdnSequence, numbered 1; get() refuses any other
  // number.
  destination.alternative = 1;
  destination.u.rdnSequence = asn1New<asn1data::ASN1T_RDNSequence>(ctxt);
  ASN1T_RDNSequence_traits::set(ctxt, *destination.u.rdnSequence, name);
}

void ASN1T_Name_traits::get(const ASN1_T& source, CName& name) {
  if (source.alternative != 1 || source.u.rdnSequence == nullptr) throwHResult(kHrAsn1Error);
  ASN1T_RDNSequence_traits::get(*source.u.rdnSequence, name);
}

// Decodes the blob straight into destination, with ctxt as the context, so the result lives no
// longer than ctxt does.
void ASN1T_Name_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CBlob& encoded) {
  asn1DecodeT<ASN1T_Name_traits>(encoded, ctxt, destination);
}

void ASN1T_Name_traits::get(const ASN1_T& source, CBlob& encoded) { encoded = asn1EncodeT<ASN1T_Name_traits>(source); }

void ASN1T_Name_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_Name, source, destination);
}

}  // namespace ASN1
}  // namespace Norvane
