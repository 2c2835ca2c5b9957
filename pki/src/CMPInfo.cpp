/*
 * Moves three kinds of data between library objects and the generated ASN.1 structures: lists of
 * typed information values, revocation announcements, and 32-bit numbers carried as big-integer
 * text. In the traits classes set fills a generated structure and get goes the other way;
 * CRevAnnContent hands its traits to received_ to encode or decode. Optional parts depend on
 * presence flags, which must agree with the fields they describe. Serial numbers and 32-bit
 * numbers share the text form handled by BigIntegerToString and StringToBigInteger.
 */
#include "norvane/asn1/CMPInfo.h"

#include <cstdlib>
#include <cstring>

#include "norvane/asn1/TypesTraits.h"

namespace Norvane {
namespace ASN1 {

namespace {

constexpr unsigned long kDwordOctets = 4;

}  // namespace

// ---------------------------------------------------------------------------
// Information values
// ---------------------------------------------------------------------------

bool CInfoTypeAndValue::operator==(const CInfoTypeAndValue& other) const {
  return std::strcmp(get_infoType(), other.get_infoType()) == 0 && infoValue_ == other.infoValue_;
}

// Entries are appended to whatever destination already holds; nothing is cleared here, whereas
// ASN1TavList_Parse replaces the content of its target.
void ASN1TavList_Encode(const CInfoTypeAndValueList& source, ASN1TSeqOfList& destination, ASN1BERDecodeBuffer& buffer) {
  ASN1CTXT* ctxt = buffer.getCtxtPtr();
  for (const CInfoTypeAndValue& entry : source) {
    auto* value = static_cast<asn1data::ASN1T_InfoTypeAndValue*>(
        rtDListAllocNodeAndData(ctxt, sizeof(asn1data::ASN1T_InfoTypeAndValue)));
    if (value == nullptr) throwHResult(kHrAsn1NoMemory);
    // The allocation is raw memory, so the constructor has to run before use. The presence flag is
    // only ever set to 1 below, and an absent value relies on the flag's initial state.
    new (value) asn1data::ASN1T_InfoTypeAndValue();
    // An empty value is written as absent, and the parser turns absent back into an empty blob.
    if (entry.get_infoValue().cbData() != 0) {
      value->presence.infoValuePresent = 1;
      Asn1TObject_traits::set(ctxt, value->infoValue, entry.get_infoValue());
    }
    ASN1TObjId_traits::set(ctxt, value->infoType, entry.get_infoType());
    // Takes the finished entry, so type and value are set first; a non-zero result stops before
    // the entry is linked into the list.
    if (asn1data::asn1DTC_InfoTypeAndValue(ctxt, value) != 0) throwHResult(kHrAsn1Error);
    if (rtDListAppendNode(ctxt, &destination, value) == nullptr) throwHResult(kHrAsn1NoMemory);
  }
}

void ASN1TavList_Parse(const ASN1TSeqOfList& source, CInfoTypeAndValueList& destination) {
  destination.clear();
  for (const ASN1TListNode* node = source.head; node != nullptr; node = node->next) {
    const auto& value = *static_cast<const asn1data::ASN1T_InfoTypeAndValue*>(node->data);
    CStringProxy infoType(nullptr);
    ASN1TObjId_traits::get(value.infoType, infoType);
    CBlob infoValue;
    if (value.presence.infoValuePresent) Asn1TObject_traits::get(value.infoValue, infoValue);
    destination.emplace_back(infoType.c_str(), infoValue);
  }
}

// ---------------------------------------------------------------------------
// Revocation announcements
// ---------------------------------------------------------------------------

CRevAnnContent::Record::Record(const Record& other)
    : status(other.status),
      certId(other.certId),
      willBeRevokedAt(other.willBeRevokedAt),
      badSinceDate(other.badSinceDate) {
  // crlDetails is optional and held by pointer, so it goes through copy_to_auto_ptr rather than
  // plain member initialisation.
  copy_to_auto_ptr(crlDetails, other.crlDetails);
}

CRevAnnContent::CRevAnnContent(const PKIStatusEnum& status, const CCertId& certId, const CDateTime& willBeRevokedAt,
                               const CDateTime& badSinceDate) {
  record_->status = status;
  record_->certId = certId;
  record_->willBeRevokedAt = willBeRevokedAt;
  record_->badSinceDate = badSinceDate;
}

void CRevAnnContent::put_certId(const CCertId& certId) {
  record_->certId.issuer = certId.issuer;
  record_->certId.serialNumber = certId.serialNumber;
}

CBlob CRevAnnContent::encode() const { return received_.encode<ASN1T_RevAnnContent_traits>(*this); }

void CRevAnnContent::decode(const CBlob& encoded) { received_.decode<ASN1T_RevAnnContent_traits>(encoded, *this); }

void ASN1T_CertId_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CCertId& source) {
  ASN1T_GeneralName_traits::set(ctxt, destination.issuer, source.issuer);
  // The serial number is written as 0x text allocated through ctxt, so the structure must not be
  // used after that context's memory is released.
  destination.serialNumber = BigIntegerToASN1String(ctxt, source.serialNumber);
}

void ASN1T_CertId_traits::get(const ASN1_T& source, CCertId& destination) {
  ASN1T_GeneralName_traits::get(source.issuer, destination.issuer);
  ASN1StringToBigInteger(source.serialNumber, destination.serialNumber);
}

void ASN1T_CertId_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_CertId, source, destination);
}

void ASN1T_RevAnnContent_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CRevAnnContent& source) {
  // Cleared first because the flag is raised only for a non-empty list. A null pointer and an
  // empty list are both encoded as absent and come back as null.
  destination.presence.crlDetailsPresent = 0;
  destination.status = source.get_status();
  ASN1T_CertId_traits::set(ctxt, destination.certId, source.get_certId());
  ASN1GeneralizedTime_traits::set(ctxt, destination.willBeRevokedAt, source.get_willBeRevokedAt());
  ASN1GeneralizedTime_traits::set(ctxt, destination.badSinceDate, source.get_badSinceDate());
  const CExtensions* crlDetails = source.get_crlDetails();
  if (crlDetails != nullptr && !crlDetails->empty()) {
    destination.presence.crlDetailsPresent = 1;
    ASN1T_Extensions_traits::set(ctxt, destination.crlDetails, *crlDetails);
  }
}

void ASN1T_RevAnnContent_traits::get(const ASN1_T& source, CRevAnnContent& destination) {
  destination.put_status(static_cast<PKIStatusEnum>(source.status));
  CCertId certId;
  ASN1T_CertId_traits::get(source.certId, certId);
  destination.put_certId(certId);
  CDateTime date(0L, 0u);
  ASN1GeneralizedTime_traits::get(source.willBeRevokedAt, date);
  destination.put_willBeRevokedAt(date);
  ASN1GeneralizedTime_traits::get(source.badSinceDate, date);
  destination.put_badSinceDate(date);
  if (!source.presence.crlDetailsPresent) {
    // Clears a list left over from earlier use of destination.
    destination.put_crlDetails(nullptr);
    return;
  }
  CExtensions crlDetails;
  ASN1T_Extensions_traits::get(source.crlDetails, crlDetails);
  destination.put_crlDetails(&crlDetails);
}

void ASN1T_RevAnnContent_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_RevAnnContent, source, destination);
}

// ---------------------------------------------------------------------------
// 32-bit numbers and big-integer text
// ---------------------------------------------------------------------------

char* DWORDToASN1BigInteger(ASN1CTXT* ctxt, unsigned int number) {
  // Most significant octet first and always all four, so 5 becomes 0x00000005 and 258 becomes
  // 0x00000102.
  const unsigned char octets[kDwordOctets] = {
      static_cast<unsigned char>(number >> 24), static_cast<unsigned char>(number >> 16),
      static_cast<unsigned char>(number >> 8), static_cast<unsigned char>(number)};
  CBlob text;
  BigIntegerToString(CBigInteger(octets, kDwordOctets), text);
  // The NUL stored by BigIntegerToString makes strlen usable here and is copied along.
  const size_t size = std::strlen(reinterpret_cast<const char*>(text.pbData())) + 1;
  auto* copy = static_cast<char*>(rtMemHeapAlloc(ctxt, size));
  if (copy == nullptr) throwHResult(kHrOutOfMemory);
  std::memcpy(copy, text.pbData(), size);
  return copy;
}

unsigned int ASN1BigIntegerToDWORD(const char* text) {
  CBigInteger value;
  // Parsing and then writing again brings the text into whole pairs of digits: 0x100 becomes
  // 0x0100, and 256 is returned.
  StringToBigInteger(text, value);
  // The octets as given, leading zeros counted: two digits each after "0x".
  CBlob digits;
  BigIntegerToString(value, digits);
  const char* hex = reinterpret_cast<const char*>(digits.pbData()) + 2;
  // Eight digits at most, which fit 32 bits. The text 0x0000000005 has ten and is refused although
  // its value is 5.
  if (std::strlen(hex) > 2 * kDwordOctets) throwHResult(kHrInvalidArg);
  return static_cast<unsigned int>(std::strtoul(hex, nullptr, 16));
}

}  // namespace ASN1
}  // namespace Norvane
