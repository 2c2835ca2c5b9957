// X.509 and CMS attributes (a type with a set of encoded values), the signed
// attributes of a CMS signer, the signing-time, content-type and
// message-digest values kept both typed and encoded, and the certificates
// of a CAdES certificate-values attribute.
//
// A value of a type the attribute set knows is checked against that type
// whenever the attribute is encoded or decoded.
#ifndef NORVANE_ASN1_ATTRIBUTE_H
#define NORVANE_ASN1_ATTRIBUTE_H

#include <list>
#include <memory>
#include <string>

#include "CryptographicMessageSyntax.h"
#include "ETS-ElectronicSignatureFormats-97Syntax.h"
#include "PKIX1Explicit88.h"
#include "norvane/DateTime.h"
#include "norvane/StringProxy.h"
#include "norvane/asn1/Framework.h"
#include "norvane/asn1/GeneralName.h"
#include "norvane/asn1/NameAttribute.h"
#include "norvane/asn1/TypesTraits.h"

namespace Norvane {

// Encoded values in order.
class CBlobList : public std::list<CBlob> {};

namespace ASN1 {

class CAttrValueList : public std::list<CAttrValue> {};

// Same count, pairwise equal in order (identifier text and bytes).
bool operator==(const CAttrValueList& a, const CAttrValueList& b);
bool operator!=(const CAttrValueList& a, const CAttrValueList& b);

// A type and its values. Each value keeps the identifier it was added with,
// but only its bytes are encoded, under the attribute's type; a decoded
// attribute's values carry the attribute's type.
class CAttribute {
 public:
  using iterator = CAttrValueList::iterator;
  using const_iterator = CAttrValueList::const_iterator;

  CAttribute();
  explicit CAttribute(const char* oid);
  CAttribute(const CAttribute& other) = default;
  CAttribute& operator=(const CAttribute& other) = default;
  ~CAttribute();

  const char* get_oid() const { return body_->oid.c_str(); }
  iterator begin() { return body_->values.begin(); }
  iterator end() { return body_->values.end(); }
  const_iterator begin() const { return body_->values.begin(); }
  const_iterator end() const { return body_->values.end(); }
  unsigned long size() const { return body_->values.size(); }
  iterator erase(iterator value) { return body_->values.erase(value); }
  const CAttrValueList& values() const { return body_->values; }

  void add(const CAttrValue& value) { body_->values.push_back(value); }
  // A value of the attribute's own type.
  void add(const CBlob& encoded) { body_->values.emplace_back(get_oid(), encoded); }

  // At least one value both ways (0x80093101 otherwise).
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  struct Body {
    CAttrValueList values;
    std::string oid;
  };
  DeepPtr<Body> body_;
  ReceivedEncoding received_;
};

bool operator==(const CAttribute& a, const CAttribute& b);
bool operator!=(const CAttribute& a, const CAttribute& b);

// Attributes in order, keyed by type; encoded as a CMS SignedAttributes SET
// (sorted as DER requires; decoded ones, unchanged, as they were read), at
// least one attribute both ways.
class CAttributes : public KeyedList<CAttribute, &CAttribute::get_oid> {
 public:
  // Removes the first attribute of the type; end() when there is none.
  iterator erase(const char* oid) { return eraseFirst(oid); }
  using std::list<CAttribute>::erase;

  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  ReceivedEncoding received_;
};

// The typed values. Each constructor from a member and each put_ encodes the
// member into the value (a put_ whose encoding fails keeps the new member
// and the old value); the constructor from an encoded value keeps it as
// given and decodes the member from it. encode() and decode() bring value
// and member in line after either was changed directly.

// 1.2.840.113549.1.9.5: Time, UTCTime for 1950 to 2049, whole seconds.
class CAttrSigningTime : public CAttrValue {
 public:
  explicit CAttrSigningTime(const CDateTime& time);
  explicit CAttrSigningTime(const CBlob& encoded);
  CAttrSigningTime(const CAttrSigningTime&) = delete;
  CAttrSigningTime& operator=(const CAttrSigningTime&) = delete;
  ~CAttrSigningTime();

  CDateTime get_time() const { return *time_->get_time(); }
  void put_time(const CDateTime& time);
  void encode();
  void decode();

 private:
  std::unique_ptr<CTimeChoice> time_;
};

// 1.2.840.113549.1.9.3: OBJECT IDENTIFIER (0x80070057 for a text that is
// not dotted decimal).
class CAttrContentType : public CAttrValue {
 public:
  explicit CAttrContentType(const char* contentType);
  explicit CAttrContentType(const CBlob& encoded);

  const char* get_contentType() const { return contentType_.c_str(); }
  void put_contentType(const char* contentType);
  void encode();
  void decode();

 private:
  CStringProxy contentType_;
};

// 1.2.840.113549.1.9.4: OCTET STRING holding the digest.
class CAttrMessageDigest : public CAttrValue {
 public:
  // No digest and no value: an attribute holding it does not encode until
  // encode() or put_messageDigest has made the value.
  CAttrMessageDigest();
  // From the encoded OCTET STRING, not the bare digest.
  explicit CAttrMessageDigest(const CBlob& encoded);

  const CBlob& get_messageDigest() const { return digest_; }
  void put_messageDigest(const CBlob& digest);
  void encode();
  void decode();

 private:
  CBlob digest_;
};

// One certificate's encoding. Both ways it passes through the certificate
// codec: what is held is the codec's encoding of it, and what is written too
// unless it was decoded and stands for the bytes it was decoded from.
class CCertificateValue : public CBlob {
 public:
  CCertificateValue() = default;
  explicit CCertificateValue(const CBlob& encoded) : CBlob(encoded) {}

  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  ReceivedEncoding received_;
};

// The certificates of a CAdES CertificateValues value, in order, each passed
// through the certificate codec as CCertificateValue is.
class CCertificateValues : public CBlobList {
 public:
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  ReceivedEncoding received_;
};

struct ASN1T_Attribute_traits {
  using ASN1_T = asn1data::ASN1T_Attribute;
  using ASN1_C = asn1data::ASN1C_Attribute;
  // An identifier text that does not parse throws 0x80070057; values of a
  // known type that are not of it 0x80093101.
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CAttribute& source);
  static void get(const ASN1_T& source, CAttribute& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

// The values of an attribute as their encodings.
using ASN1T_AttributeValues_traits = ASN1TSeqOfList_traits<Asn1TObject, Asn1TObject_traits, CBlob, CBlobList>;

struct ASN1T_Attributes_traits
    : ASN1TSeqOfList_traits<asn1data::ASN1T_Attribute, ASN1T_Attribute_traits, CAttribute, CAttributes> {
  using ASN1_T = asn1data::ASN1T_SignedAttributes;
  using ASN1_C = asn1data::ASN1C_SignedAttributes;
};

struct ASN1T_CertificateValues_traits
    : ASN1TSeqOfList_traits<asn1data::ASN1T_Certificate, ASN1T_Certificate_traits, CBlob, CBlobList> {
  using ASN1_T = asn1data::ASN1T_CertificateValues;
  using ASN1_C = asn1data::ASN1C_CertificateValues;
};

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_ATTRIBUTE_H
