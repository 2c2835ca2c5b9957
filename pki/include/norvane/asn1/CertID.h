// Certificates named as the signing-certificate attributes of CMS and CAdES
// name them: the issuer and serial number, and a hash of the certificate
// (ESSCertID, ESSCertIDv2 with its SHA-256 default, OtherCertID).
#ifndef NORVANE_ASN1_CERTID_H
#define NORVANE_ASN1_CERTID_H

#include <list>
#include <memory>

#include "norvane/asn1/AlgorithmIdentifier.h"
#include "norvane/asn1/BigInteger.h"
#include "norvane/asn1/GeneralName.h"

namespace Norvane {
namespace ASN1 {

// The issuer's general names and the serial number; an issuerUID in an
// encoding is dropped.
class CIssuerSerial {
 public:
  CIssuerSerial() = default;
  CIssuerSerial(const CGeneralNames& issuer, const CBigInteger& serialNumber);

  const CGeneralNames& get_issuer() const { return issuer_; }
  void put_issuer(const CGeneralNames& issuer) { issuer_ = issuer; }
  const CBigInteger& get_serialNumber() const { return serialNumber_; }
  void put_serialNumber(const CBigInteger& serialNumber) { serialNumber_ = serialNumber; }

  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  CGeneralNames issuer_;
  CBigInteger serialNumber_;
  ReceivedEncoding received_;
};

// The same names in the same order, and numerically equal serial numbers.
bool operator==(const CIssuerSerial& a, const CIssuerSerial& b);
bool operator!=(const CIssuerSerial& a, const CIssuerSerial& b);

class CESSCertID;
class CESSCertIDv2;
class COtherCertID;

struct ASN1T_IssuerSerial_traits {
  using ASN1_T = asn1data::ASN1T_IssuerSerial;
  using ASN1_C = asn1data::ASN1C_IssuerSerial;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CIssuerSerial& source);
  static void get(const ASN1_T& source, CIssuerSerial& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_ESSCertID_traits {
  using ASN1_T = asn1data::ASN1T_ESSCertID;
  using ASN1_C = asn1data::ASN1C_ESSCertID;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CESSCertID& source);
  static void get(const ASN1_T& source, CESSCertID& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_ESSCertIDv2_traits {
  using ASN1_T = asn1data::ASN1T_ESSCertIDv2;
  using ASN1_C = asn1data::ASN1C_ESSCertIDv2;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CESSCertIDv2& source);
  static void get(const ASN1_T& source, CESSCertIDv2& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_OtherCertID_traits {
  using ASN1_T = asn1data::ASN1T_OtherCertID;
  using ASN1_C = asn1data::ASN1C_OtherCertID;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const COtherCertID& source);
  static void get(const ASN1_T& source, COtherCertID& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

// The records the identifiers keep their parts in. Each holds an optional
// issuer-serial (null when absent), copied deeply with the record.
struct CertIDRecord {
  CertIDRecord() = default;
  CertIDRecord(const CertIDRecord& other) { copy_to_auto_ptr(issuerSerial, other.issuerSerial); }
  CertIDRecord& operator=(const CertIDRecord& other) {
    copy_to_auto_ptr(issuerSerial, other.issuerSerial);
    return *this;
  }
  ~CertIDRecord() = default;

  std::unique_ptr<CIssuerSerial> issuerSerial;
};

struct ESSCertIDRecord : CertIDRecord {
  CBlob certHash;
};

// The hash algorithm defaults to SHA-256 without parameters.
struct ESSCertIDv2Record : CertIDRecord {
  CAlgorithmIdentifier hashAlgorithm{"2.16.840.1.101.3.4.2.1"};
  CBlob certHash;
};

struct OtherCertIDRecord : CertIDRecord {
  COtherHash otherCertHash;
};

// What the identifiers share: their record, owned and copied deeply (an
// assignment between objects holding the same record does nothing), the
// issuer-serial in it and the encoding through their traits.
template <class Identifier, class Record, class Traits>
class CertIDParts {
 public:
  const CIssuerSerial* get_issuerSerial() const { return record_->issuerSerial.get(); }
  // A copy of the pointed-to object, or absent for null.
  void put_issuerSerial(const CIssuerSerial* issuerSerial) { copy_to_auto_ptr(record_->issuerSerial, issuerSerial); }

  CBlob encode() const { return received_.encode<Traits>(static_cast<const Identifier&>(*this)); }
  void decode(const CBlob& encoded) { received_.decode<Traits>(encoded, static_cast<Identifier&>(*this)); }

 protected:
  DeepPtr<Record> record_;

 private:
  ReceivedEncoding received_;
};

class CESSCertID : public CertIDParts<CESSCertID, ESSCertIDRecord, ASN1T_ESSCertID_traits> {
 public:
  CESSCertID() = default;
  explicit CESSCertID(const CBlob& certHash) { record_->certHash = certHash; }

  const CBlob& get_certHash() const { return record_->certHash; }
  void put_certHash(const CBlob& hash) { record_->certHash = hash; }
};

// ESSCertIDv2: the hash algorithm is left out of the encoding when it names
// SHA-256, whatever its parameters.
class CESSCertIDv2 : public CertIDParts<CESSCertIDv2, ESSCertIDv2Record, ASN1T_ESSCertIDv2_traits> {
 public:
  CESSCertIDv2() = default;
  explicit CESSCertIDv2(const CBlob& certHash) { record_->certHash = certHash; }
  CESSCertIDv2(const CBlob& certHash, const CAlgorithmIdentifier& hashAlgorithm);

  const CAlgorithmIdentifier& get_hashAlgorithm() const { return record_->hashAlgorithm; }
  void put_hashAlgorithm(const CAlgorithmIdentifier& algorithm) { record_->hashAlgorithm = algorithm; }
  const CBlob& get_certHash() const { return record_->certHash; }
  void put_certHash(const CBlob& hash) { record_->certHash = hash; }
};

class COtherCertID : public CertIDParts<COtherCertID, OtherCertIDRecord, ASN1T_OtherCertID_traits> {
 public:
  // A hash without an alternative.
  COtherCertID() = default;
  // The sha1Hash alternative.
  explicit COtherCertID(const CBlob& certHash) { record_->otherCertHash.put_sha1Hash(certHash); }
  // The otherHash alternative, whatever the algorithm.
  COtherCertID(const CBlob& certHash, const CAlgorithmIdentifier& hashAlgorithm);

  const COtherHash& get_otherCertHash() const { return record_->otherCertHash; }
  void put_otherCertHash(const COtherHash& hash) { record_->otherCertHash = hash; }
  // The hash bytes and the issuer-serials, not the hash algorithms.
  bool compare_noHashParam(const COtherCertID& other) const;
};

bool operator==(const CESSCertID& a, const CESSCertID& b);
bool operator!=(const CESSCertID& a, const CESSCertID& b);
bool operator==(const CESSCertIDv2& a, const CESSCertIDv2& b);
bool operator!=(const CESSCertIDv2& a, const CESSCertIDv2& b);
bool operator==(const COtherCertID& a, const COtherCertID& b);
bool operator!=(const COtherCertID& a, const COtherCertID& b);

class CESSCertIDList : public std::list<CESSCertID> {};
class CESSCertIDv2List : public std::list<CESSCertIDv2> {};
class COtherCertIDList : public std::list<COtherCertID> {};

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_CERTID_H
