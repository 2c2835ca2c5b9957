/*
 * Converts status information to and from its generated ASN.1 form: a status code, a set of 32
 * failure bits and a list of texts, each with a language tag. A tag other than the default travels
 * inside its string, as a prefix of special characters that tagPrefix writes and parseString takes
 * off again. Tags are lower-cased when built, so lookups and comparisons ignore case.
 * ASN1T_PKIStatusInfo_traits joins the parts, leaving out a zero failure value and an empty text
 * list, and turns an absent part back into an empty one.
 */
#include "norvane/asn1/CMPStatus.h"

#include <cctype>
#include <cstring>

#include "norvane/asn1/Util.h"

namespace Norvane {
namespace ASN1 {

namespace {

constexpr unsigned int kFailureBits = 32;

// The characters that open and close a language tag inside a free-text
// string, and the block the tag's bytes are written in.
constexpr wchar_t kTagStart = 0x0E01;
constexpr wchar_t kTagEnd = 0x0E7E;
constexpr uint32_t kTagBlock = 0x0E00;

void checkBit(unsigned int bit) {
  // Larger bit numbers would shift a 32-bit value by its width or more, which is undefined.
  if (bit >= kFailureBits) throwHResult(kHrInvalidArg);
}

// The prefix that carries a tag; none for "*".
std::wstring tagPrefix(const CLanguageTag& language) {
  if (language == CLanguageTagDefaultRead()) return std::wstring();
  // The tag en becomes the four characters 0E01 0E65 0E6E 0E7E.
  std::wstring prefix(1, kTagStart);
  // A byte above 0x7F is sign-extended, as a char is: the character is then
  // negative and has no UTF-8 form, so the string cannot be written.
  for (const char* p = language.c_str(); *p != '\0'; ++p) {
    prefix.push_back(static_cast<wchar_t>(static_cast<signed char>(*p) | static_cast<int32_t>(kTagBlock)));
  }
  prefix.push_back(kTagEnd);
  return prefix;
}

// One decoded string: its tag, from the prefix when it has one, and the
// text after it.
CPKIFreeTextString parseString(const std::wstring& whole) {
  // Without the start character the whole string is text, under the default tag.
  if (whole.empty() || whole[0] != kTagStart) return CPKIFreeTextString(whole.c_str(), CLanguageTagDefaultRead());
  std::string tag;
  size_t at = 1;
  for (;; ++at) {
    if (at == whole.size()) throwHResult(kHrInvalidArg);
    const auto c = static_cast<uint32_t>(whole[at]);
    // Tested before the block check, since the end character lies in the same block and would be
    // taken for a tag byte.
    if (c == static_cast<uint32_t>(kTagEnd)) break;
    // For 0x0E65 the upper byte is 0x0E, so 0x65 is kept as the letter e; a plain e, 0x0065, has
    // 0x00 there and is refused.
    if ((c >> 8 & 0xFF) != kTagBlock >> 8) throwHResult(kHrInvalidArg);
    tag.push_back(static_cast<char>(c & 0xFF));
  }
  // The index is on the end character, so the text starts one further on and may be empty.
  return CPKIFreeTextString(whole.substr(at + 1).c_str(), CLanguageTag(tag.c_str()));
}

}  // namespace

// ---------------------------------------------------------------------------
// CPKIFailureInfo
// ---------------------------------------------------------------------------

bool CPKIFailureInfo::get_bit(unsigned int bit) const {
  checkBit(bit);
  return (value_ >> bit & 1u) != 0;
}

void CPKIFailureInfo::put_bit(unsigned int bit, bool set) {
  checkBit(bit);
  if (set) {
    value_ |= 1u << bit;
  } else {
    value_ &= ~(1u << bit);
  }
}

CBlob CPKIFailureInfo::encode() const { return received_.encode<ASN1T_PKIFailureInfo_traits>(*this); }

// If decoding throws, this object keeps its old value, since the result is assigned only at the
// end.
void CPKIFailureInfo::decode(const CBlob& encoded) {
  CPKIFailureInfo decoded;  // the traits only set bits
  decoded.received_.decode<ASN1T_PKIFailureInfo_traits>(encoded, decoded);
  *this = decoded;
}

bool operator==(const CPKIFailureInfo& a, const CPKIFailureInfo& b) { return a.get_value() == b.get_value(); }

bool operator!=(const CPKIFailureInfo& a, const CPKIFailureInfo& b) { return !(a == b); }

void ASN1T_PKIFailureInfo_traits::set(ASN1CTXT* /*ctxt*/, ASN1_T& destination, const CPKIFailureInfo& source) {
  // The full width is needed while bits are written, as rtSetBit is given numbits; it is cut down
  // at the end.
  destination.numbits = kFailureBits;
  std::memset(destination.data, 0, sizeof destination.data);
  for (unsigned int bit = 0; bit < kFailureBits; ++bit) {
    if (source.get_bit(bit)) rtSetBit(destination.data, destination.numbits, bit);
  }
  // Named bits end at the highest one set.
  unsigned int last = sizeof destination.data - 1;
  while (last > 0 && destination.data[last] == 0) --last;
  // With bit 9 as the highest one set, the last non-zero octet has index 1 and its second bit is
  // the final one, which gives 8 + 2 = 10 bits.
  destination.numbits = 8 * last + rtOctetBitLen(destination.data[last]);
}

void ASN1T_PKIFailureInfo_traits::get(const ASN1_T& source, CPKIFailureInfo& destination) {
  // Bits beyond the first 32 are ignored. Bits that are clear or missing in the source stay as
  // they were in destination, so callers pass a new object.
  const uint32_t numbits = source.numbits < kFailureBits ? source.numbits : kFailureBits;
  for (uint32_t bit = 0; bit < numbits; ++bit) {
    if (rtTestBit(source.data, numbits, bit)) destination.put_bit(bit, true);
  }
}

void ASN1T_PKIFailureInfo_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_PKIFailureInfo, source, destination);
}

// ---------------------------------------------------------------------------
// Language tags and free text
// ---------------------------------------------------------------------------

char tolower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

CLanguageTag::CLanguageTag(const char* tag) : text_(normalize(tag).c_str()) {}

CLanguageTag::CLanguageTag(const wchar_t* tag) : text_(normalize(ASN1::tostring(tag).c_str()).c_str()) {}

bool CLanguageTag::operator==(const CLanguageTag& other) const {
  return std::strcmp(text_.c_str(), other.text_.c_str()) == 0;
}

std::string CLanguageTag::normalize(const char* tag) {
  std::string normalised(tag != nullptr ? tag : "");
  for (char& c : normalised) c = ASN1::tolower(c);
  return normalised;
}

CPKIFreeTextString::CPKIFreeTextString(const wchar_t* text, CLanguageTag language) : text_(text), language_(language) {}

CPKIFreeTextString::CPKIFreeTextString(CLanguageTag language) : text_(nullptr), language_(language) {}

CPKIFreeTextString::CPKIFreeTextString(const char* text, CLanguageTag language)
    : text_(towstring(text).c_str()), language_(language) {}

bool CPKIFreeTextString::operator==(const CPKIFreeTextString& other) const {
  return language_ == other.language_ && std::wcscmp(text_.c_str(), other.text_.c_str()) == 0;
}

CPKIFreeText::CPKIFreeText(const CPKIFreeTextString& text) { push_back(text); }

CPKIFreeText::CPKIFreeText(const wchar_t* text, CLanguageTag language) { emplace_back(text, language); }

CPKIFreeText::iterator CPKIFreeText::find(CLanguageTag language) {
  // The default tag matches any language, so it yields the first string, or end() when the list is
  // empty.
  if (language == CLanguageTagDefaultRead()) return begin();
  iterator it = begin();
  while (it != end() && it->get_language() != language) ++it;
  return it;
}

CPKIFreeText::const_iterator CPKIFreeText::find(CLanguageTag language) const {
  return const_cast<CPKIFreeText*>(this)->find(language);
}

void CPKIFreeText::insert(const CPKIFreeTextString& text) {
  // Text with the default tag is appended without a search: find would return the first string,
  // and that one would be overwritten whatever its language.
  if (text.get_language() != CLanguageTagDefaultRead()) {
    const iterator found = find(text.get_language());
    if (found != end()) {
      *found = text;
      return;
    }
  }
  push_back(text);
}

void CPKIFreeText::remove(const CLanguageTag& language) {
  // The tag may be one of the strings removed here (front().get_language()).
  const CLanguageTag key(language);
  // Searching again from the start avoids using the iterator that erase invalidated. For the
  // default tag find returns begin() each time, so the whole list is emptied.
  for (iterator found = find(key); found != end(); found = find(key)) erase(found);
}

CPKIFreeText::operator const CPKIFreeTextString&() const {
  // An empty list has no front(), so a shared static string stands in; otherwise the reference
  // points into the list and is valid only as long as that element.
  static const CPKIFreeTextString kNone{CLanguageTagDefaultRead()};
  return empty() ? kNone : front();
}

CPKIFreeText::operator CPKIFreeTextString() {
  return empty() ? CPKIFreeTextString(CLanguageTagDefaultRead()) : front();
}

void CPKIFreeText_Encode(ASN1CTXT* ctxt, asn1data::ASN1T_PKIFreeText& destination, const CPKIFreeText& source) {
  // These values already describe an empty list; the real count and array are stored only after
  // every string has been converted.
  destination.n = 0;
  destination.elem = nullptr;
  if (source.empty()) return;
  auto** strings = asn1NewArray<const char*>(ctxt, source.size());
  uint32_t count = 0;
  for (const CPKIFreeTextString& text : source) {
    const std::wstring whole = tagPrefix(text.get_language()) + text.get_value();
    const char* utf8 = wideToUTF8(ctxt, whole.c_str());
    if (utf8 == nullptr) throwHResult(kHrAsn1Error);
    strings[count++] = utf8;
  }
  destination.n = count;
  destination.elem = strings;
}

void CPKIFreeText_Parse(ASN1CTXT* /*ctxt*/, CPKIFreeText& destination, const asn1data::ASN1T_PKIFreeText& source) {
  // Strings are added to destination without clearing it; ASN1T_PKIStatusInfo_traits::get passes
  // in a new list.
  for (uint32_t i = 0; i < source.n; ++i) {
    std::wstring whole;
    if (!utf8ToWide(source.elem[i], whole)) throwHResult(kHrBadUtf8);
    destination.push_back(parseString(whole));
  }
}

// ---------------------------------------------------------------------------
// CPKIStatusInfo
// ---------------------------------------------------------------------------

CBlob CPKIStatusInfo::encode() const { return received_.encode<ASN1T_PKIStatusInfo_traits>(*this); }

void CPKIStatusInfo::decode(const CBlob& encoded) { received_.decode<ASN1T_PKIStatusInfo_traits>(encoded, *this); }

void ASN1T_PKIStatusInfo_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CPKIStatusInfo& source) {
  destination.presence.statusStringPresent = 0;
  destination.presence.failInfoPresent = 0;
  destination.status = source.get_pkiStatus();
  if (source.get_failureInfo().get_value() != 0) {
    ASN1T_PKIFailureInfo_traits::set(ctxt, destination.failInfo, source.get_failureInfo());
    destination.presence.failInfoPresent = 1;
  }
  if (!source.get_statusString().empty()) {
    destination.presence.statusStringPresent = 1;
    CPKIFreeText_Encode(ctxt, destination.statusString, source.get_statusString());
  }
}

void ASN1T_PKIStatusInfo_traits::get(const ASN1_T& source, CPKIStatusInfo& destination) {
  destination.put_pkiStatus(static_cast<PKIStatusEnum>(source.status));
  // Starts with no bits and is stored even when the element is absent, so an old value in
  // destination is replaced. The text list below follows the same pattern.
  CPKIFailureInfo failureInfo;
  if (source.presence.failInfoPresent) ASN1T_PKIFailureInfo_traits::get(source.failInfo, failureInfo);
  destination.put_failureInfo(failureInfo);
  CPKIFreeText statusString;
  if (source.presence.statusStringPresent) {
    // Exists only to supply the context argument, which CPKIFreeText_Parse does not use.
    ASN1BERDecodeBuffer context;
    CPKIFreeText_Parse(context.getCtxtPtr(), statusString, source.statusString);
  }
  destination.put_statusString(statusString);
}

void ASN1T_PKIStatusInfo_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_PKIStatusInfo, source, destination);
}

}  // namespace ASN1
}  // namespace Norvane
