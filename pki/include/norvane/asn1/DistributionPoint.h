// CRL distribution points (full names only), reason flags, authority
// information access and policy information (identifiers only, qualifiers
// dropped).
#ifndef NORVANE_ASN1_DISTRIBUTIONPOINT_H
#define NORVANE_ASN1_DISTRIBUTIONPOINT_H

#include <list>
#include <memory>
#include <string>

#include "norvane/asn1/GeneralName.h"

namespace Norvane {
namespace ASN1 {

// DistributionPointName: 1 fullName; a nameRelativeToCRLIssuer has no form
// here (decoding one leaves the object as it was).
using CDistributionPointNameImpl = ChoiceOf<ChoiceValueTraitsT<CGeneralNames, 1>>;

// Number 1 is the one alternative registered in CDistributionPointNameImpl, so the alias,
// get_fullName() and put_fullName() must agree on both that number and CGeneralNames. A change to
// either has to be made in all three places.
class CDistributionPointName : public ChoiceHolder<CDistributionPointNameImpl> {
 public:
  CDistributionPointName() = default;
  // Goes through put_fullName(), so an object built from names and one filled later hold the same
  // alternative.
  explicit CDistributionPointName(const CGeneralNames& fullName) { put_fullName(fullName); }

  const CGeneralNames* get_fullName() const { return impl().valueAs<CGeneralNames>(1); }
  void put_fullName(const CGeneralNames& names) { impl().put_value(1, &names); }

  CBlob encode() const;
  // After a nameRelativeToCRLIssuer, a fullName held earlier is still there. Decode into a fresh
  // object when the two cases must be told apart.
  void decode(const CBlob& encoded);

 private:
  ReceivedEncoding received_;
};

bool operator==(const CDistributionPointName& a, const CDistributionPointName& b);
bool operator!=(const CDistributionPointName& a, const CDistributionPointName& b);

// The ReasonFlags bits; bit n is the mask 1 << n (bit numbers taken modulo 32).
class CReasonFlags {
 public:
  // These are masks, not bit numbers: add_flag(), remove_flag() and get_flag() take them, while
  // get_bit() and put_bit() take the number. Mixing them compiles but hits another bit:
  // get_bit(keyCompromise) passes 2 and so tests 0x4, which is cACompromise.
  enum Flag : unsigned int {
    unused = 0x1,
    keyCompromise = 0x2,
    cACompromise = 0x4,
    affiliationChanged = 0x8,
    superseded = 0x10,
    cessationOfOperation = 0x20,
    certificateHold = 0x40,
    privilegeWithdrawn = 0x80,
    aACompromise = 0x100,
  };
  // The masks in bit order.
  static const unsigned int sequence[9];

  // There is no default, so a caller with no reasons passes 0. The value is kept as given,
  // including bits that have no named flag.
  explicit CReasonFlags(unsigned int value) : value_(value) {}

  unsigned int get_value() const { return value_; }
  void put_value(unsigned int value) { value_ = value; }
  bool get_bit(unsigned int bit) const { return (value_ & mask(bit)) != 0; }
  // Leaves the other bits alone: on 0x2, put_bit(6, true) gives 0x42, and put_bit(1, false) then
  // gives 0x40.
  void put_bit(unsigned int bit, bool on) { value_ = on ? value_ | mask(bit) : value_ & ~mask(bit); }
  void add_flag(Flag flag) { value_ |= flag; }
  // Clearing a flag that is not set changes nothing; removing certificateHold from 0x42 leaves
  // 0x2.
  void remove_flag(Flag flag) { value_ &= ~static_cast<unsigned int>(flag); }
  // Whether any bit of the mask is set.
  bool get_flag(Flag flag) const { return (value_ & flag) != 0; }

 private:
  // A shift by 32 or more is undefined for a 32-bit unsigned int, so the modulo keeps it in range.
  // Bit 33 therefore means bit 1, keyCompromise, and raises no error. The unsigned 1u keeps the
  // shift to bit 31 well defined.
  static unsigned int mask(unsigned int bit) { return 1u << (bit % 32); }
  unsigned int value_;
};

bool operator==(const CReasonFlags& a, const CReasonFlags& b);
bool operator!=(const CReasonFlags& a, const CReasonFlags& b);

// A distribution point whose three parts are each optional (null when
// absent; the put_ operations store copies).
class CDistributionPoint {
 public:
  // The constructors, assignment and destructor are only declared here because Record is
  // incomplete in this header, and creating, copying or destroying one needs its full definition.
  // Defaulting them inline would require that definition here.
  CDistributionPoint();
  CDistributionPoint(const CDistributionPoint& other);
  CDistributionPoint& operator=(const CDistributionPoint& other);
  ~CDistributionPoint();
  // Makes every part absent.
  void clear();

  const CDistributionPointName* get_distributionPoint() const;
  // Null differs from a CReasonFlags of 0: the first is an absent part, the second a present one
  // with no bits set, and the two compare unequal.
  const CReasonFlags* get_reasons() const;
  const CGeneralNames* get_cRLIssuer() const;
  // Since a copy is stored, the caller keeps ownership of the argument, and later changes to it do
  // not reach this object.
  void put_distributionPoint(const CDistributionPointName* name);
  void put_reasons(const CReasonFlags* reasons);
  // An empty CRL issuer is written as an absent one.
  void put_cRLIssuer(const CGeneralNames* issuer);

  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  struct Record;
  DeepPtr<Record> record_;
  ReceivedEncoding received_;
};

// An absent part equals only an absent part.
bool operator==(const CDistributionPoint& a, const CDistributionPoint& b);
bool operator!=(const CDistributionPoint& a, const CDistributionPoint& b);

// Has no encode() of its own; ASN1T_CRLDistPointsSyntax_traits converts it. std::list has no
// virtual destructor, so never delete one through a pointer to the base list.
class CCRLDistPointsSyntax : public std::list<CDistributionPoint> {};

class CAccessDescription {
 public:
  // Leaves the method empty, which encode() rejects until an identifier is put.
  CAccessDescription() = default;
  CAccessDescription(const char* accessMethod, const CGeneralName& accessLocation);

  // The pointer is into accessMethod_, so it is good only until the method changes or the object
  // is destroyed.
  const char* get_accessMethod() const { return accessMethod_.c_str(); }
  // Null becomes the empty text because assigning a null pointer to std::string is undefined. The
  // text is not checked here; a bad identifier shows up only in encode().
  void put_accessMethod(const char* method) { accessMethod_ = method != nullptr ? method : ""; }
  const CGeneralName& get_accessLocation() const { return accessLocation_; }
  void put_accessLocation(const CGeneralName& location) { accessLocation_ = location; }

  // A method that is no identifier throws 0x80070057.
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  std::string accessMethod_;
  CGeneralName accessLocation_;
  ReceivedEncoding received_;
};

bool operator==(const CAccessDescription& a, const CAccessDescription& b);
bool operator!=(const CAccessDescription& a, const CAccessDescription& b);

// At least one access description is required to encode or decode.
class CAuthorityInfoAccessSyntax : public std::list<CAccessDescription> {
 public:
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  ReceivedEncoding received_;
};

class CPolicyInformation {
 public:
  CPolicyInformation() = default;
  // Goes through put_policyIdentifier() so that null gives an empty identifier; constructing the
  // string directly from null would be undefined.
  explicit CPolicyInformation(const char* policyIdentifier) { put_policyIdentifier(policyIdentifier); }

  const char* get_policyIdentifier() const { return policyIdentifier_.c_str(); }
  void put_policyIdentifier(const char* oid) { policyIdentifier_ = oid != nullptr ? oid : ""; }

  // An identifier that does not parse throws 0x80070057.
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  std::string policyIdentifier_;
  ReceivedEncoding received_;
};

class CPolicyInformationList : public std::list<CPolicyInformation> {};

struct ASN1T_DistributionPointName_traits {
  using ASN1_T = asn1data::ASN1T_DistributionPointName;
  using ASN1_C = asn1data::ASN1C_DistributionPointName;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CDistributionPointName& source);
  static void get(const ASN1_T& source, CDistributionPointName& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

// For example, 0x42 has bits 1 and 6 set and is written as seven bits, 0 to 6. A value of 0x10000
// has only bit 16, so none of its set bits is written.
struct ASN1T_ReasonFlags_traits {
  using ASN1_T = asn1data::ASN1T_ReasonFlags;
  using ASN1_C = asn1data::ASN1C_ReasonFlags;
  // The shortest bit string of bits 0 to 15; higher bits are not written.
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CReasonFlags& source);
  static void get(const ASN1_T& source, CReasonFlags& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

// A round trip can change the object: an empty CRL issuer is written as absent and comes back as
// null, and the result then compares unequal to the source.
struct ASN1T_DistributionPoint_traits {
  using ASN1_T = asn1data::ASN1T_DistributionPoint;
  using ASN1_C = asn1data::ASN1C_DistributionPoint;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CDistributionPoint& source);
  static void get(const ASN1_T& source, CDistributionPoint& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

// The base takes the generated element, the element's traits, the wrapper element and the list, in
// that order. The first and third must be the types those element traits convert between.
struct ASN1T_CRLDistPointsSyntax_traits
    : ASN1TSeqOfList_traits<asn1data::ASN1T_DistributionPoint, ASN1T_DistributionPoint_traits, CDistributionPoint,
                            CCRLDistPointsSyntax> {
  using ASN1_T = asn1data::ASN1T_CRLDistPointsSyntax;
  using ASN1_C = asn1data::ASN1C_CRLDistPointsSyntax;
};

struct ASN1T_AccessDescription_traits {
  using ASN1_T = asn1data::ASN1T_AccessDescription;
  using ASN1_C = asn1data::ASN1C_AccessDescription;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CAccessDescription& source);
  static void get(const ASN1_T& source, CAccessDescription& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_AuthorityInfoAccessSyntax_traits
    : ASN1TSeqOfList_traits<asn1data::ASN1T_AccessDescription, ASN1T_AccessDescription_traits, CAccessDescription,
                            CAuthorityInfoAccessSyntax> {
  using ASN1_T = asn1data::ASN1T_AuthorityInfoAccessSyntax;
  using ASN1_C = asn1data::ASN1C_AuthorityInfoAccessSyntax;
};

// The wrapper has a field for the identifier only, so get() followed by set() yields a policy
// without the qualifiers the source had.
struct ASN1T_PolicyInformation_traits {
  using ASN1_T = asn1data::ASN1T_PolicyInformation;
  using ASN1_C = asn1data::ASN1C_PolicyInformation;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CPolicyInformation& source);
  static void get(const ASN1_T& source, CPolicyInformation& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_DISTRIBUTIONPOINT_H
