// The status of a certificate-management request: the status number, the
// failure bits and the free text, whose strings carry a language tag.
//
// The language tag of a free-text string travels inside its UTF-8 text: a
// tagged string starts with U+0E01, then one character U+0E00 + c for each
// byte c of the tag, then U+0E7E. A string that does not start with U+0E01
// has no language, the tag "*".
#ifndef NORVANE_ASN1_CMPSTATUS_H
#define NORVANE_ASN1_CMPSTATUS_H

#include <cstdint>
#include <list>
#include <string>

#include "PKIXCMP.h"
#include "norvane/StringProxy.h"
#include "norvane/asn1/Framework.h"

namespace Norvane {
namespace ASN1 {

// Bit i of the value (weight 2^i) is the named bit i of PKIFailureInfo
// (0 badAlg, 1 badMessageCheck, 2 badRequest, ...); bits 0 to 31.
class CPKIFailureInfo {
 public:
  explicit CPKIFailureInfo(unsigned int value = 0) : value_(value) {}
  CPKIFailureInfo(const CPKIFailureInfo& other) = default;
  CPKIFailureInfo& operator=(const CPKIFailureInfo& other) = default;
  ~CPKIFailureInfo() = default;

  unsigned int get_value() const { return value_; }
  void put_value(unsigned int value) { value_ = value; }
  // A bit of 32 or more throws 0x80070057.
  bool get_bit(unsigned int bit) const;
  void put_bit(unsigned int bit, bool set);

  // The BIT STRING up to the highest set bit (no bits for a value of 0).
  CBlob encode() const;
  // The value becomes exactly the decoded bits.
  void decode(const CBlob& encoded);

 private:
  unsigned int value_;
  ReceivedEncoding received_;
};

bool operator==(const CPKIFailureInfo& a, const CPKIFailureInfo& b);
bool operator!=(const CPKIFailureInfo& a, const CPKIFailureInfo& b);

// PKIStatus; the number is carried whatever its range.
enum PKIStatusEnum : uint32_t {
  psGranted = 0,
  psGrantedWithMods = 1,
  psRejection = 2,
  psWaiting = 3,
  psRevocationWarning = 4,
  psRevocationNotification = 5,
  psKeyUpdateWarning = 6,
};

// The byte-wise tolower of the C library, on the byte's unsigned value.
char tolower(char c);

// A language tag in lower case. "*" is the tag of a string without
// language; the empty tag of the default constructor is a tag of its own.
class CLanguageTag {
 public:
  CLanguageTag() : text_(nullptr) {}
  explicit CLanguageTag(const char* tag);
  // Converted to narrow text in the process's code set first.
  explicit CLanguageTag(const wchar_t* tag);
  CLanguageTag(const CLanguageTag& other) = default;
  CLanguageTag& operator=(const CLanguageTag& other) = default;
  void assign(const CLanguageTag& other) { *this = other; }

  CStringProxy tostring() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  // Byte for byte, with no further normalisation.
  bool operator==(const CLanguageTag& other) const;
  bool operator!=(const CLanguageTag& other) const { return !(*this == other); }

  static std::string normalize(const char* tag);

 private:
  CStringProxy text_;
};

class CLanguageTagDefaultRead : public CLanguageTag {
 public:
  CLanguageTagDefaultRead() : CLanguageTag("*") {}
};

class CLanguageTagEnUs : public CLanguageTag {
 public:
  CLanguageTagEnUs() : CLanguageTag("en-us") {}
};

class CLanguageTagRuRu : public CLanguageTag {
 public:
  CLanguageTagRuRu() : CLanguageTag("ru-ru") {}
};

class CPKIFreeTextString {
 public:
  CPKIFreeTextString(const wchar_t* text, CLanguageTag language);
  explicit CPKIFreeTextString(CLanguageTag language);
  // Converted to wide text from the process's code set.
  CPKIFreeTextString(const char* text, CLanguageTag language);
  CPKIFreeTextString(const CPKIFreeTextString& other) = default;
  CPKIFreeTextString& operator=(const CPKIFreeTextString& other) = default;
  void assign(const CPKIFreeTextString& other) { *this = other; }

  const wchar_t* get_value() const { return text_.c_str(); }
  const CLanguageTag& get_language() const { return language_; }
  void set_value(const wchar_t* text) { text_ = CWStringProxy(text); }

  bool operator==(const CPKIFreeTextString& other) const;
  bool operator!=(const CPKIFreeTextString& other) const { return !(*this == other); }

 private:
  CWStringProxy text_;
  CLanguageTag language_;
};

// The strings in order; several of one language may stand side by side.
class CPKIFreeText : public std::list<CPKIFreeTextString> {
 public:
  CPKIFreeText() = default;
  explicit CPKIFreeText(const CPKIFreeTextString& text);
  CPKIFreeText(const wchar_t* text, CLanguageTag language);

  // The first string of the tag; with "*" the first string of all.
  iterator find(CLanguageTag language);
  const_iterator find(CLanguageTag language) const;
  // A string of a tag already present replaces the first of them in place;
  // one of "*" or of a new tag is appended.
  void insert(const CPKIFreeTextString& text);
  // Every string of the tag; with "*" every string.
  void remove(const CLanguageTag& language);

  // The first string; for an empty text an empty one without language.
  operator const CPKIFreeTextString&() const;
  operator CPKIFreeTextString();
};

// The free text into a generated PKIFreeText, its strings in ctxt's heap (a
// tag byte of 0x80 or above has no UTF-8 form: 0x80093101).
void CPKIFreeText_Encode(ASN1CTXT* ctxt, asn1data::ASN1T_PKIFreeText& destination, const CPKIFreeText& source);
// Appends the strings of a generated PKIFreeText: 0x8009310E for a string
// that is not UTF-8, 0x80070057 for a tag that is not closed.
void CPKIFreeText_Parse(ASN1CTXT* ctxt, CPKIFreeText& destination, const asn1data::ASN1T_PKIFreeText& source);

// A failure value of 0 is an absent failInfo; an empty status string an
// absent statusString.
class CPKIStatusInfo {
 public:
  explicit CPKIStatusInfo(PKIStatusEnum status = psGranted) : status_(status) {}
  CPKIStatusInfo(const CPKIStatusInfo& other) = default;
  CPKIStatusInfo& operator=(const CPKIStatusInfo& other) = default;
  ~CPKIStatusInfo() = default;

  PKIStatusEnum get_pkiStatus() const { return status_; }
  const CPKIFailureInfo& get_failureInfo() const { return failureInfo_; }
  const CPKIFreeText& get_statusString() const { return statusString_; }
  void put_pkiStatus(PKIStatusEnum status) { status_ = status; }
  void put_failureInfo(const CPKIFailureInfo& failureInfo) { failureInfo_ = failureInfo; }
  void put_statusString(const CPKIFreeText& statusString) { statusString_ = statusString; }

  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  PKIStatusEnum status_;
  CPKIFailureInfo failureInfo_;
  CPKIFreeText statusString_;
  ReceivedEncoding received_;
};

struct ASN1T_PKIFailureInfo_traits {
  using ASN1_T = asn1data::ASN1T_PKIFailureInfo;
  using ASN1_C = asn1data::ASN1C_PKIFailureInfo;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CPKIFailureInfo& source);
  // Sets the bits of the BIT STRING in the wrapper, clearing none.
  static void get(const ASN1_T& source, CPKIFailureInfo& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_PKIStatusInfo_traits {
  using ASN1_T = asn1data::ASN1T_PKIStatusInfo;
  using ASN1_C = asn1data::ASN1C_PKIStatusInfo;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CPKIStatusInfo& source);
  // Stores the fields one by one: a failure in a later one leaves the
  // earlier ones stored.
  static void get(const ASN1_T& source, CPKIStatusInfo& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_CMPSTATUS_H
