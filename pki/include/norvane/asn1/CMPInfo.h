// General information values of certificate-management messages (the
// generalInfo of a header, the content of general messages and replies),
// revocation announcements with the certificate they name, and the 32-bit
// numbers of the generated code's big-integer text.
#ifndef NORVANE_ASN1_CMPINFO_H
#define NORVANE_ASN1_CMPINFO_H

#include <list>
#include <memory>

#include "PKIXCMP.h"
#include "norvane/DateTime.h"
#include "norvane/StringProxy.h"
#include "norvane/asn1/BigInteger.h"
#include "norvane/asn1/CMPStatus.h"
#include "norvane/asn1/Extension.h"
#include "norvane/asn1/Framework.h"
#include "norvane/asn1/GeneralName.h"

namespace Norvane {
namespace ASN1 {

// An infoType and the complete encoded infoValue; empty bytes stand for an
// absent infoValue.
class CInfoTypeAndValue {
 public:
  CInfoTypeAndValue() : infoType_(nullptr) {}
  explicit CInfoTypeAndValue(const char* infoType) : infoType_(infoType) {}
  CInfoTypeAndValue(const char* infoType, const CBlob& infoValue) : infoType_(infoType), infoValue_(infoValue) {}
  CInfoTypeAndValue(const CInfoTypeAndValue& other) = default;
  CInfoTypeAndValue& operator=(const CInfoTypeAndValue& other) = default;
  ~CInfoTypeAndValue() = default;

  const char* get_infoType() const { return infoType_.c_str(); }
  const CBlob& get_infoValue() const { return infoValue_; }

  bool operator==(const CInfoTypeAndValue& other) const;
  bool operator!=(const CInfoTypeAndValue& other) const { return !(*this == other); }

 private:
  CStringProxy infoType_;
  CBlob infoValue_;
};

// In order, keyed by infoType.
class CInfoTypeAndValueList : public KeyedList<CInfoTypeAndValue, &CInfoTypeAndValue::get_infoType> {
 public:
  // Replaces the first entry of the infoType in place, or appends.
  void insert(const CInfoTypeAndValue& value) { replaceFirst(value); }
  // Removes the first entry of the infoType; end() when there is none.
  iterator remove(const char* infoType) { return eraseFirst(infoType); }
};

// Appends the values to an initialised generated list, every part in the
// buffer's context. A value of an infoType the information set knows is
// decoded into its typed value: bytes not of its type throw 0x80093101, an
// infoType text that does not parse 0x80070057.
void ASN1TavList_Encode(const CInfoTypeAndValueList& source, ASN1TSeqOfList& destination, ASN1BERDecodeBuffer& buffer);
// Replaces the list's entries with the values of a generated list.
void ASN1TavList_Parse(const ASN1TSeqOfList& source, CInfoTypeAndValueList& destination);

// CRMF CertId.
struct CCertId {
  CGeneralName issuer;
  CBigInteger serialNumber;
};

// A revocation announcement. A default one holds status 0, an issuer
// without a name, an empty serial number, both dates at 1970-01-01 and no
// CRL details.
class CRevAnnContent {
 public:
  CRevAnnContent() = default;
  CRevAnnContent(const PKIStatusEnum& status, const CCertId& certId, const CDateTime& willBeRevokedAt,
                 const CDateTime& badSinceDate);
  CRevAnnContent(const CRevAnnContent& other) = default;
  CRevAnnContent& operator=(const CRevAnnContent& other) = default;
  ~CRevAnnContent() = default;

  const PKIStatusEnum& get_status() const { return record_->status; }
  const CCertId& get_certId() const { return record_->certId; }
  const CDateTime& get_willBeRevokedAt() const { return record_->willBeRevokedAt; }
  const CDateTime& get_badSinceDate() const { return record_->badSinceDate; }
  const CExtensions* get_crlDetails() const { return record_->crlDetails.get(); }

  void put_status(const PKIStatusEnum& status) { record_->status = status; }
  void put_certId(const CCertId& certId);
  void put_willBeRevokedAt(const CDateTime& date) { record_->willBeRevokedAt = date; }
  void put_badSinceDate(const CDateTime& date) { record_->badSinceDate = date; }
  // A copy of the list, or absent for null. An empty list is written as
  // absent.
  void put_crlDetails(const CExtensions* crlDetails) { copy_to_auto_ptr(record_->crlDetails, crlDetails); }

  CBlob encode() const;
  // Stores the fields one by one: a failure in a later one leaves the
  // earlier ones stored.
  void decode(const CBlob& encoded);

 private:
  struct Record {
    Record() = default;
    Record(const Record& other);
    Record& operator=(const Record&) = delete;

    PKIStatusEnum status = psGranted;
    CCertId certId;
    CDateTime willBeRevokedAt{0L, 0u};
    CDateTime badSinceDate{0L, 0u};
    std::unique_ptr<CExtensions> crlDetails;
  };
  DeepPtr<Record> record_;
  ReceivedEncoding received_;
};

// The big-integer text ("0x" and eight upper-case digits) of a number, in
// ctxt's heap (0x8007000E when it has no room).
char* DWORDToASN1BigInteger(ASN1CTXT* ctxt, unsigned int number);
// The number of a big-integer text of at most four octets (0x80070057 for
// more); a text that is not "0x" and digits throws 0x80093101.
unsigned int ASN1BigIntegerToDWORD(const char* text);

struct ASN1T_CertId_traits {
  using ASN1_T = asn1data::ASN1T_CertId;
  using ASN1_C = asn1data::ASN1C_CertId;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CCertId& source);
  static void get(const ASN1_T& source, CCertId& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_RevAnnContent_traits {
  using ASN1_T = asn1data::ASN1T_RevAnnContent;
  using ASN1_C = asn1data::ASN1C_RevAnnContent;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CRevAnnContent& source);
  static void get(const ASN1_T& source, CRevAnnContent& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_CMPINFO_H
