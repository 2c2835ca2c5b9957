/*
 * Converts certificate identifiers to and from their generated ASN.1 structures. CESSCertID,
 * CESSCertIDv2 and COtherCertID each pair a certificate hash with an optional CIssuerSerial, and
 * differ in how they express the hash algorithm. In the traits classes set writes presence flags
 * and fields, while get reads the fields into local objects and hands those to the put_ methods.
 * The optional issuer and serial number go through two shared helpers, where a null pointer means
 * absent.
 */
#include "norvane/asn1/CertID.h"

#include <cstring>

#include "norvane/asn1/TypesTraits.h"

namespace Norvane {
namespace ASN1 {

namespace {

// Compared as text when writing and used as the starting value when reading, so both directions
// agree on what an absent algorithm means.
constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";

// The optional issuer-serial of a generated identifier: written when present
// (the presence bit is the caller's), read back or made absent.
void setIssuerSerial(ASN1CTXT* ctxt, asn1data::ASN1T_IssuerSerial& destination, const CIssuerSerial* source) {
  // With a null source the structure is left untouched, so the caller's presence flag must say
  // that the field is absent.
  if (source != nullptr) ASN1T_IssuerSerial_traits::set(ctxt, destination, *source);
}

template <class Identifier>
void getIssuerSerial(bool present, const asn1data::ASN1T_IssuerSerial& source, Identifier& destination) {
  if (!present) {
    // Storing null removes an issuer and serial number left from earlier use of destination.
    destination.put_issuerSerial(nullptr);
    return;
  }
  CIssuerSerial issuerSerial;
  ASN1T_IssuerSerial_traits::get(source, issuerSerial);
  destination.put_issuerSerial(&issuerSerial);
}

}  // namespace

// ---------------------------------------------------------------------------
// CIssuerSerial
// ---------------------------------------------------------------------------

CIssuerSerial::CIssuerSerial(const CGeneralNames& issuer, const CBigInteger& serialNumber)
    : issuer_(issuer), serialNumber_(serialNumber) {}

CBlob CIssuerSerial::encode() const { return received_.encode<ASN1T_IssuerSerial_traits>(*this); }

void CIssuerSerial::decode(const CBlob& encoded) { received_.decode<ASN1T_IssuerSerial_traits>(encoded, *this); }

bool operator==(const CIssuerSerial& a, const CIssuerSerial& b) {
  // Serial numbers are compared by value, so 00 05 and 05 are equal although their octets differ.
  return a.get_issuer() == b.get_issuer() && a.get_serialNumber().compare(b.get_serialNumber()) == 0;
}

bool operator!=(const CIssuerSerial& a, const CIssuerSerial& b) { return !(a == b); }

void ASN1T_IssuerSerial_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CIssuerSerial& source) {
  // The source supplies an issuer and a serial number only, so this optional field is marked
  // absent.
  destination.presence.issuerUIDPresent = 0;
  ASN1T_GeneralNames_traits::set(ctxt, destination.issuer, source.get_issuer());
  destination.serialNumber = BigIntegerToASN1String(ctxt, source.get_serialNumber());
}

void ASN1T_IssuerSerial_traits::get(const ASN1_T& source, CIssuerSerial& destination) {
  CGeneralNames issuer;
  ASN1T_GeneralNames_traits::get(source.issuer, issuer);
  CBigInteger serialNumber;
  // Both parts are converted before either is stored: a serial number that is refused leaves
  // destination unchanged.
  ASN1StringToBigInteger(source.serialNumber, serialNumber);
  destination.put_issuer(issuer);
  destination.put_serialNumber(serialNumber);
}

void ASN1T_IssuerSerial_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  // Copies the generated structure directly, without a detour through CIssuerSerial; the other
  // copy methods here work the same way.
  copyChecked(ctxt, asn1data::asn1Copy_IssuerSerial, source, destination);
}

// ---------------------------------------------------------------------------
// CESSCertID
// ---------------------------------------------------------------------------

bool operator==(const CESSCertID& a, const CESSCertID& b) {
  // The issuer and serial number are reached by a pointer that may be null, and a plain == on it
  // would compare addresses, hence is_equal_ptr.
  return a.get_certHash() == b.get_certHash() && is_equal_ptr(a.get_issuerSerial(), b.get_issuerSerial());
}

bool operator!=(const CESSCertID& a, const CESSCertID& b) { return !(a == b); }

void ASN1T_ESSCertID_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CESSCertID& source) {
  // The flag and setIssuerSerial test the same pointer, so the field is filled exactly when it is
  // announced.
  destination.presence.issuerSerialPresent = source.get_issuerSerial() != nullptr;
  ASN1TDynOctStr_traits::set(ctxt, destination.certHash, source.get_certHash());
  setIssuerSerial(ctxt, destination.issuerSerial, source.get_issuerSerial());
}

void ASN1T_ESSCertID_traits::get(const ASN1_T& source, CESSCertID& destination) {
  CBlob hash;
  ASN1TDynOctStr_traits::get(source.certHash, hash);
  destination.put_certHash(hash);
  getIssuerSerial(source.presence.issuerSerialPresent, source.issuerSerial, destination);
}

void ASN1T_ESSCertID_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_ESSCertID, source, destination);
}

// ---------------------------------------------------------------------------
// CESSCertIDv2
// ---------------------------------------------------------------------------

CESSCertIDv2::CESSCertIDv2(const CBlob& certHash, const CAlgorithmIdentifier& hashAlgorithm) {
  record_->hashAlgorithm = hashAlgorithm;
  record_->certHash = certHash;
}

bool operator==(const CESSCertIDv2& a, const CESSCertIDv2& b) {
  // Two identifiers with the same hash octets still differ when their algorithms do.
  return a.get_hashAlgorithm() == b.get_hashAlgorithm() && a.get_certHash() == b.get_certHash() &&
         is_equal_ptr(a.get_issuerSerial(), b.get_issuerSerial());
}

bool operator!=(const CESSCertIDv2& a, const CESSCertIDv2& b) { return !(a == b); }

void ASN1T_ESSCertIDv2_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CESSCertIDv2& source) {
  // SHA-256 is the default and is not written, whatever its parameters.
  const bool defaultAlgorithm = std::strcmp(source.get_hashAlgorithm().get_algorithm(), kSha256) == 0;
  // As the parameters go unwritten along with the name, a SHA-256 identifier read back has those
  // of CAlgorithmIdentifier(kSha256), not the ones it was given.
  destination.presence.hashAlgorithmPresent = !defaultAlgorithm;
  destination.presence.issuerSerialPresent = source.get_issuerSerial() != nullptr;
  if (!defaultAlgorithm)
    ASN1T_AlgorithmIdentifier_traits::set(ctxt, destination.hashAlgorithm, source.get_hashAlgorithm());
  ASN1TDynOctStr_traits::set(ctxt, destination.certHash, source.get_certHash());
  setIssuerSerial(ctxt, destination.issuerSerial, source.get_issuerSerial());
}

void ASN1T_ESSCertIDv2_traits::get(const ASN1_T& source, CESSCertIDv2& destination) {
  CAlgorithmIdentifier algorithm(kSha256);
  // This function takes the destination first, the reverse of the traits' get methods.
  if (source.presence.hashAlgorithmPresent) ASN1T_AlgorithmIdentifier_get(algorithm, source.hashAlgorithm);
  destination.put_hashAlgorithm(algorithm);
  CBlob hash;
  ASN1TDynOctStr_traits::get(source.certHash, hash);
  destination.put_certHash(hash);
  getIssuerSerial(source.presence.issuerSerialPresent, source.issuerSerial, destination);
}

void ASN1T_ESSCertIDv2_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_ESSCertIDv2, source, destination);
}

// ---------------------------------------------------------------------------
// COtherCertID
// ---------------------------------------------------------------------------

COtherCertID::COtherCertID(const CBlob& certHash, const CAlgorithmIdentifier& hashAlgorithm) {
  // The hash and its algorithm are stored together as one value inside otherCertHash, not as
  // separate fields as in CESSCertIDv2.
  record_->otherCertHash.put_otherHash(COtherHashAlgAndValue(certHash, hashAlgorithm));
}

bool COtherCertID::compare_noHashParam(const COtherCertID& other) const {
  // Differs from operator== only in the hash part, where compare_hashValue replaces the full
  // comparison; the issuer and serial number must still match.
  return get_otherCertHash().compare_hashValue(other.get_otherCertHash()) &&
         is_equal_ptr(get_issuerSerial(), other.get_issuerSerial());
}

bool operator==(const COtherCertID& a, const COtherCertID& b) {
  return a.get_otherCertHash() == b.get_otherCertHash() && is_equal_ptr(a.get_issuerSerial(), b.get_issuerSerial());
}

bool operator!=(const COtherCertID& a, const COtherCertID& b) { return !(a == b); }

void ASN1T_OtherCertID_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const COtherCertID& source) {
  destination.presence.issuerSerialPresent = source.get_issuerSerial() != nullptr;
  ASN1T_OtherHash_traits::set(ctxt, destination.otherCertHash, source.get_otherCertHash());
  setIssuerSerial(ctxt, destination.issuerSerial, source.get_issuerSerial());
}

void ASN1T_OtherCertID_traits::get(const ASN1_T& source, COtherCertID& destination) {
  // A new COtherHash is filled first, so destination keeps its old hash if the conversion throws.
  COtherHash hash;
  ASN1T_OtherHash_traits::get(source.otherCertHash, hash);
  destination.put_otherCertHash(hash);
  getIssuerSerial(source.presence.issuerSerialPresent, source.issuerSerial, destination);
}

void ASN1T_OtherCertID_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_OtherCertID, source, destination);
}

}  // namespace ASN1
}  // namespace Norvane
