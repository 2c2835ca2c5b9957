/*
 * Converts attributes, each an object identifier with a list of encoded values, to and from the
 * generated structures, and keeps typed attribute values in step with their encodings. A typed
 * value holds its content twice, as a parsed member and as the bytes in value(). Setters store the
 * member and then call encode() to rewrite the bytes; constructors from an encoding keep the bytes
 * and call decode() to fill the member. A single certificate is held as its encoded bytes, so a
 * plain blob passes through its traits.
 */
#include "norvane/asn1/Attribute.h"

#include <cstring>

namespace Norvane {
namespace ASN1 {

namespace {

constexpr char kSigningTimeOid[] = "1.2.840.113549.1.9.5";
constexpr char kContentTypeOid[] = "1.2.840.113549.1.9.3";
constexpr char kMessageDigestOid[] = "1.2.840.113549.1.9.4";

}  // namespace

// ---------------------------------------------------------------------------
// CAttribute, CAttributes
// ---------------------------------------------------------------------------

bool operator==(const CAttrValueList& a, const CAttrValueList& b) {
  // The casts select std::list's own comparison; without them this operator would call itself
  // without end. Order and count matter, so the same values in another order are unequal.
  return static_cast<const std::list<CAttrValue>&>(a) == static_cast<const std::list<CAttrValue>&>(b);
}

bool operator!=(const CAttrValueList& a, const CAttrValueList& b) { return !(a == b); }

CAttribute::CAttribute() = default;

CAttribute::CAttribute(const char* oid) { body_->oid = oid != nullptr ? oid : ""; }

CAttribute::~CAttribute() = default;

CBlob CAttribute::encode() const { return received_.encode<ASN1T_Attribute_traits>(*this); }

void CAttribute::decode(const CBlob& encoded) { received_.decode<ASN1T_Attribute_traits>(encoded, *this); }

bool operator==(const CAttribute& a, const CAttribute& b) {
  // Identifiers are compared as text, not as arcs: "1.2 .3" and "1.2.3" differ here, although
  // str2oid accepts both as the same identifier.
  return std::strcmp(a.get_oid(), b.get_oid()) == 0 && a.values() == b.values();
}

bool operator!=(const CAttribute& a, const CAttribute& b) { return !(a == b); }

CBlob CAttributes::encode() const { return received_.encode<ASN1T_Attributes_traits>(*this); }

void CAttributes::decode(const CBlob& encoded) { received_.decode<ASN1T_Attributes_traits>(encoded, *this); }

void ASN1T_Attribute_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CAttribute& source) {
  CBlobList encoded;
  // Only the encodings are taken. The type written below is the attribute's own identifier, not
  // one carried by a CAttrValue.
  for (const CAttrValue& v : source) encoded.push_back(v.get_value());
  setChecked<ASN1T_Attribute_traits>(ctxt, destination, asn1data::asn1DTC_Attribute,
                                     [&](ASN1CTXT* scratch, ASN1_T& value) {
                                       ASN1TObjId_traits::set(scratch, value.type, source.get_oid());
                                       ASN1T_AttributeValues_traits::set(scratch, value.values, encoded);
                                     });
}

void ASN1T_Attribute_traits::get(const ASN1_T& source, CAttribute& destination) {
  CStringProxy oid(nullptr);
  ASN1TObjId_traits::get(source.type, oid);
  CBlobList encoded;
  ASN1T_AttributeValues_traits::get(source.values, encoded);
  // The values are gathered in a fresh attribute, so destination's old ones do not mix in, and it
  // changes only after everything has been read.
  CAttribute attribute(oid.c_str());
  for (const CBlob& value : encoded) attribute.add(value);
  destination = attribute;
}

void ASN1T_Attribute_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_Attribute, source, destination);
}

// ---------------------------------------------------------------------------
// Typed values
// ---------------------------------------------------------------------------

CAttrSigningTime::CAttrSigningTime(const CDateTime& time) : CAttrValue(kSigningTimeOid), time_(new CTimeChoice(time)) {
  encode();
}

CAttrSigningTime::CAttrSigningTime(const CBlob& encoded)
    : CAttrValue(kSigningTimeOid, encoded), time_(new CTimeChoice()) {
  decode();
}

CAttrSigningTime::~CAttrSigningTime() = default;

void CAttrSigningTime::put_time(const CDateTime& time) {
  time_->put_time(time);
  // If encoding throws, time_ already holds the new time while value() keeps its previous bytes.
  encode();
}

void CAttrSigningTime::encode() { value() = time_->encode(); }

void CAttrSigningTime::decode() { time_->decode(get_value()); }

CAttrContentType::CAttrContentType(const char* contentType) : CAttrValue(kContentTypeOid), contentType_(contentType) {
  // The text is parsed as a dotted identifier here, so one that does not parse throws out of the
  // constructor and no object results.
  encode();
}

CAttrContentType::CAttrContentType(const CBlob& encoded) : CAttrValue(kContentTypeOid, encoded), contentType_(nullptr) {
  decode();
}

void CAttrContentType::put_contentType(const char* contentType) {
  contentType_ = CStringProxy(contentType);
  encode();
}

void CAttrContentType::encode() { value() = asn1Encode<ASN1TObjId_traits>(contentType_.c_str()); }

void CAttrContentType::decode() { asn1Decode<ASN1TObjId_traits>(get_value(), contentType_); }

// Nothing is encoded yet: encoding the empty digest would produce a zero-length OCTET STRING (04
// 00) rather than a value still to be set.
CAttrMessageDigest::CAttrMessageDigest() : CAttrValue(kMessageDigestOid) {}

CAttrMessageDigest::CAttrMessageDigest(const CBlob& encoded) : CAttrValue(kMessageDigestOid, encoded) { decode(); }

void CAttrMessageDigest::put_messageDigest(const CBlob& digest) {
  digest_ = digest;
  encode();
}

// digest_ holds the bare hash and value() the OCTET STRING around it: a 32-byte digest becomes 34
// bytes, 04 20 and then the hash.
void CAttrMessageDigest::encode() { value() = toOctetString(digest_); }

void CAttrMessageDigest::decode() { digest_ = fromOctetString(get_value()); }

// ---------------------------------------------------------------------------
// Certificates
// ---------------------------------------------------------------------------

CBlob CCertificateValue::encode() const {
  // The cast makes the template see a plain CBlob, the type the certificate traits take, instead
  // of this derived class.
  return received_.encode<ASN1T_Certificate_traits>(static_cast<const CBlob&>(*this));
}

void CCertificateValue::decode(const CBlob& encoded) {
  CBlob written;
  received_.decode<ASN1T_Certificate_traits>(encoded, written);
  // The qualified call replaces only the blob part and leaves received_ as the decode above set
  // it. If that decode throws, the old certificate bytes remain.
  CBlob::operator=(written);
}

CBlob CCertificateValues::encode() const { return received_.encode<ASN1T_CertificateValues_traits>(*this); }

void CCertificateValues::decode(const CBlob& encoded) {
  received_.decode<ASN1T_CertificateValues_traits>(encoded, *this);
}

}  // namespace ASN1
}  // namespace Norvane
