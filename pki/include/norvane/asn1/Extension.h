// X.509 extensions: an identifier, the encoding of the value (the contents of
// extnValue, not the OCTET STRING) and the critical flag; lists of them
// searched by identifier; and five well-known values kept both typed and
// encoded: the CRL reason (2.5.29.21), the hold instruction (2.5.29.23), the
// invalidity date (2.5.29.24), the private key usage period (2.5.29.16) and
// the certificate issuer (2.5.29.29).
//
// An extension whose identifier the extension set knows is checked against
// its type whenever it is encoded or decoded.
#ifndef NORVANE_ASN1_EXTENSION_H
#define NORVANE_ASN1_EXTENSION_H

#include <cstdint>
#include <list>
#include <memory>

#include "CertificateExtensions.h"
#include "PKIX1Explicit88.h"
#include "norvane/DateTime.h"
#include "norvane/StringProxy.h"
#include "norvane/asn1/Framework.h"
#include "norvane/asn1/GeneralName.h"

namespace Norvane {
namespace ASN1 {

class CExtValue {
 public:
  CExtValue() : oid_(nullptr) {}
  explicit CExtValue(const char* oid) : oid_(oid) {}
  CExtValue(const char* oid, const CBlob& value) : oid_(oid), value_(value) {}
  CExtValue(const CExtValue& other) = default;
  CExtValue& operator=(const CExtValue& other) = default;
  ~CExtValue() = default;

  const char* get_oid() const { return oid_.c_str(); }
  const CBlob& get_value() const { return value_; }
  // For writing; a typed value's decode() then brings its member in line.
  CBlob& value() { return value_; }

 private:
  CStringProxy oid_;
  CBlob value_;
};

class CExtension {
 public:
  CExtension() : extnID_(nullptr) {}
  CExtension(const CExtValue& value, bool critical)
      : extnID_(value.get_oid()), extnValue_(value.get_value()), critical_(critical) {}
  CExtension(const CExtension& other) = default;
  CExtension& operator=(const CExtension& other) = default;

  const char* get_extnID() const { return extnID_.c_str(); }
  const CBlob& get_extnValue() const { return extnValue_; }
  bool get_critical() const { return critical_; }

  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  CStringProxy extnID_;
  CBlob extnValue_;
  bool critical_ = false;
  ReceivedEncoding received_;
};

bool operator==(const CExtension& a, const CExtension& b);
bool operator!=(const CExtension& a, const CExtension& b);

// In encoding order, keyed by identifier.
class CExtensions : public KeyedList<CExtension, &CExtension::get_extnID> {
 public:
  // Replaces the first entry of the identifier in place, or appends.
  void insert(const CExtension& extension) { replaceFirst(extension); }
  // Removes the first entry of the identifier; end() when there is none.
  iterator erase(const char* oid) { return eraseFirst(oid); }
  using std::list<CExtension>::erase;

  // At least one extension both ways (0x80093101 otherwise).
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  ReceivedEncoding received_;
};

bool operator==(const CExtensions& a, const CExtensions& b);
bool operator!=(const CExtensions& a, const CExtensions& b);

// The CRLReason numbers; 0 to 10 can be encoded.
enum CrlReason : uint32_t {
  crUnspecified = 0,
  crKeyCompromise = 1,
  crCACompromise = 2,
  crAffiliationChanged = 3,
  crSuperseded = 4,
  crCessationOfOperation = 5,
  crCertificateHold = 6,
  crUnassigned = 7,
  crRemoveFromCRL = 8,
  crPrivilegeWithdrawn = 9,
  crAACompromise = 10,
};

// The typed values. Each constructor from a member and each put_ encodes
// the member into the value bytes (a put_ whose encoding fails keeps the new
// member and the old bytes); the constructor from bytes keeps them as given
// and decodes the member from them. encode() and decode() bring bytes and
// member in line after either was changed directly.

class CExtCRLReason : public CExtValue {
 public:
  // Reason 0; no value bytes until encode().
  CExtCRLReason();
  explicit CExtCRLReason(CrlReason reason);
  explicit CExtCRLReason(const CBlob& encoded);
  ~CExtCRLReason() = default;

  CrlReason get_reason() const { return reason_; }
  void put_reason(CrlReason reason);
  void encode();
  void decode();

 private:
  CrlReason reason_ = crUnspecified;
};

class CExtHoldInstructionCode : public CExtValue {
 public:
  // The empty identifier, which does not encode (0x80070057).
  CExtHoldInstructionCode();
  explicit CExtHoldInstructionCode(const char* code);
  explicit CExtHoldInstructionCode(const CBlob& encoded);
  ~CExtHoldInstructionCode() = default;

  const char* get_code() const { return code_.c_str(); }
  void put_code(const char* code);
  void encode();
  void decode();

 private:
  CStringProxy code_;
};

class CExtInvalidityDate : public CExtValue {
 public:
  // 1970-01-01 00:00:00; no value bytes until encode().
  CExtInvalidityDate();
  explicit CExtInvalidityDate(const CDateTime& date);
  explicit CExtInvalidityDate(const CBlob& encoded);
  ~CExtInvalidityDate() = default;

  const CDateTime& get_invalidityDate() const { return date_; }
  void put_invalidityDate(const CDateTime& date);
  void encode();
  void decode();

 private:
  CDateTime date_;
};

// Either date may be absent (null); the times are written in whole seconds.
class CExtPrivateKeyUsagePeriod : public CExtValue {
 public:
  CExtPrivateKeyUsagePeriod(const CDateTime* notBefore, const CDateTime* notAfter);
  explicit CExtPrivateKeyUsagePeriod(const CBlob& encoded);
  CExtPrivateKeyUsagePeriod(const CExtPrivateKeyUsagePeriod& other);
  CExtPrivateKeyUsagePeriod& operator=(const CExtPrivateKeyUsagePeriod& other);
  ~CExtPrivateKeyUsagePeriod() = default;

  const CDateTime* get_notBefore() const { return notBefore_.get(); }
  const CDateTime* get_notAfter() const { return notAfter_.get(); }
  void put_notBefore(const CDateTime* notBefore);
  void put_notAfter(const CDateTime* notAfter);
  void encode();
  void decode();

 private:
  friend struct ASN1T_PrivateKeyUsagePeriod_traits;
  std::unique_ptr<CDateTime> notBefore_;
  std::unique_ptr<CDateTime> notAfter_;
};

class CExtCertificateIssuer : public CExtValue {
 public:
  // No names; no value bytes until encode().
  CExtCertificateIssuer();
  explicit CExtCertificateIssuer(const CGeneralNames& issuer);
  explicit CExtCertificateIssuer(const CBlob& encoded);
  ~CExtCertificateIssuer() = default;

  const CGeneralNames& get_issuer() const { return issuer_; }
  void put_issuer(const CGeneralNames& issuer);
  void encode();
  void decode();

 private:
  CGeneralNames issuer_;
};

struct ASN1T_Extension_traits {
  using ASN1_T = asn1data::ASN1T_Extension;
  using ASN1_C = asn1data::ASN1C_Extension;
  // The value of a known identifier is decoded into its typed value (bytes
  // that are not of its type: 0x80093101); an identifier text that does not
  // parse throws 0x80070057.
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CExtension& source);
  static void get(const ASN1_T& source, CExtension& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_Extensions_traits
    : ASN1TSeqOfList_traits<asn1data::ASN1T_Extension, ASN1T_Extension_traits, CExtension, CExtensions> {
  using ASN1_T = asn1data::ASN1T_Extensions;
  using ASN1_C = asn1data::ASN1C_Extensions;
};

struct ASN1T_CRLReason_traits {
  using ASN1_T = uint32_t;
  using ASN1_C = asn1data::ASN1C_CRLReason;
  static void set(ASN1CTXT* /*ctxt*/, ASN1_T& destination, CrlReason source) { destination = source; }
  static void get(ASN1_T source, CrlReason& destination) { destination = static_cast<CrlReason>(source); }
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_PrivateKeyUsagePeriod_traits {
  using ASN1_T = asn1data::ASN1T_PrivateKeyUsagePeriod;
  using ASN1_C = asn1data::ASN1C_PrivateKeyUsagePeriod;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CExtPrivateKeyUsagePeriod& source);
  // Sets the dates only; the value bytes are the caller's.
  static void get(const ASN1_T& source, CExtPrivateKeyUsagePeriod& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_EXTENSION_H
