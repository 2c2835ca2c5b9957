// Distinguished names: relative distinguished names (sets of attribute
// type-and-value pairs, kept in the order they were read or added) and names
// (their sequence), with the text form "C=RU,O=Org,CN=Test" ("+" between the
// elements of one RDN; no escaping, so values cannot hold "," or "+").
#ifndef NORVANE_ASN1_NAME_H
#define NORVANE_ASN1_NAME_H

#include <list>

#include "norvane/asn1/NameAttribute.h"

namespace Norvane {
namespace ASN1 {

class CRelativeDistinguishedName : public std::list<CAttributeTypeAndValue> {
 public:
  CRelativeDistinguishedName() = default;
  explicit CRelativeDistinguishedName(const wchar_t* text);

  CWStringProxy toString() const;
  // Appends the elements of "type=value+type=value" (each written in its
  // attribute's default string type); a part without "=" throws 0x80070057,
  // keeping the elements appended before it.
  void fromString(const wchar_t* text);
  // The encoder writes the elements in DER order (a decoded RDN, unchanged,
  // as it was read); an empty RDN fails.
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  ReceivedEncoding received_;
};

// Equal when the same elements stand in the same order.
bool operator==(const CRelativeDistinguishedName& a, const CRelativeDistinguishedName& b);
bool operator!=(const CRelativeDistinguishedName& a, const CRelativeDistinguishedName& b);

class CRDNSequence : public std::list<CRelativeDistinguishedName> {};

// A Name: its RDNs in the order of the encoding.
class CName : public CRDNSequence {
 public:
  CName() = default;
  explicit CName(const wchar_t* text);

  CWStringProxy toString() const;
  // Appends the RDNs of "rdn,rdn"; a part that is no RDN throws 0x80070057,
  // keeping the RDNs appended before it.
  void fromString(const wchar_t* text);
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  ReceivedEncoding received_;
};

void fromString(CRelativeDistinguishedName& rdn, const wchar_t* text);
void fromString(CName& name, const wchar_t* text);

struct ASN1T_RelativeDistinguishedName_traits
    : ASN1TSeqOfList_traits<asn1data::ASN1T_AttributeTypeAndValue, ASN1T_AttributeTypeAndValue_traits,
                            CAttributeTypeAndValue, CRelativeDistinguishedName> {
  using ASN1_T = asn1data::ASN1T_RelativeDistinguishedName;
  using ASN1_C = asn1data::ASN1C_RelativeDistinguishedName;
};

using ASN1T_RDNSequence_traits =
    ASN1TSeqOfList_traits<asn1data::ASN1T_RelativeDistinguishedName, ASN1T_RelativeDistinguishedName_traits,
                          CRelativeDistinguishedName, CRDNSequence>;

// A Name as its RDNs (CName), or as its complete encoding (CBlob), the form
// a general name's directory name is held in.
struct ASN1T_Name_traits {
  using ASN1_T = asn1data::ASN1T_Name;
  using ASN1_C = asn1data::ASN1C_Name;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CName& name);
  static void get(const ASN1_T& source, CName& name);
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CBlob& encoded);
  static void get(const ASN1_T& source, CBlob& encoded);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_NAME_H
