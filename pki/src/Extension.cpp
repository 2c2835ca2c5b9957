/*
 * Moves certificate and CRL extensions between C++ objects and their ASN.1 encodings. A CExtension
 * joins an OID, a criticality flag and an extnValue blob, and the traits carry these to and from
 * the runtime's structures. The typed values keep a parsed form beside the encoded bytes. Their
 * put_ methods change the parsed form and then call encode(), which rewrites value(), while the
 * constructors taking a blob keep the bytes and call decode(), which fills the parsed form.
 * Changing a member without calling encode() would leave the two in disagreement.
 */
#include "norvane/asn1/Extension.h"

#include <cstring>

#include "norvane/asn1/TypesTraits.h"

namespace Norvane {
namespace ASN1 {

namespace {

constexpr char kCRLReasonOid[] = "2.5.29.21";
constexpr char kHoldInstructionCodeOid[] = "2.5.29.23";
constexpr char kInvalidityDateOid[] = "2.5.29.24";
constexpr char kPrivateKeyUsagePeriodOid[] = "2.5.29.16";
constexpr char kCertificateIssuerOid[] = "2.5.29.29";

// Null stands for an absent date and stays null. Otherwise the result owns its own copy, so the
// caller's date may go away afterwards.
std::unique_ptr<CDateTime> copyOf(const CDateTime* date) {
  return std::unique_ptr<CDateTime>(date != nullptr ? new CDateTime(*date) : nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// CExtension, CExtensions
// ---------------------------------------------------------------------------

CBlob CExtension::encode() const { return received_.encode<ASN1T_Extension_traits>(*this); }

void CExtension::decode(const CBlob& encoded) { received_.decode<ASN1T_Extension_traits>(encoded, *this); }

// Equality rests on the three fields alone. received_ is not compared, so how an extension was
// encoded when it arrived makes no difference.
bool operator==(const CExtension& a, const CExtension& b) {
  return a.get_critical() == b.get_critical() && std::strcmp(a.get_extnID(), b.get_extnID()) == 0 &&
         a.get_extnValue() == b.get_extnValue();
}

bool operator!=(const CExtension& a, const CExtension& b) { return !(a == b); }

CBlob CExtensions::encode() const { return received_.encode<ASN1T_Extensions_traits>(*this); }

void CExtensions::decode(const CBlob& encoded) { received_.decode<ASN1T_Extensions_traits>(encoded, *this); }

// The casts select std::list's comparison; without them this operator would call itself without
// end. Order counts: the same extensions in another sequence are unequal.
bool operator==(const CExtensions& a, const CExtensions& b) {
  return static_cast<const std::list<CExtension>&>(a) == static_cast<const std::list<CExtension>&>(b);
}

bool operator!=(const CExtensions& a, const CExtensions& b) { return !(a == b); }

void ASN1T_Extension_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CExtension& source) {
  setChecked<ASN1T_Extension_traits>(ctxt, destination, asn1data::asn1DTC_Extension,
                                     [&source](ASN1CTXT* scratch, ASN1_T& value) {
                                       // The fields are filled through the context handed to the
                                       // lambda, not through the outer ctxt.
                                       ASN1TObjId_traits::set(scratch, value.extnID, source.get_extnID());
                                       // Written as exactly 1 or 0, whereas get() takes any
                                       // nonzero value as true.
                                       value.critical = source.get_critical() ? 1 : 0;
                                       ASN1TDynOctStr_traits::set(scratch, value.extnValue, source.get_extnValue());
                                     });
}

void ASN1T_Extension_traits::get(const ASN1_T& source, CExtension& destination) {
  // Both parts are read into locals before destination is assigned, so a throw while reading
  // leaves it as it was.
  CStringProxy extnID(nullptr);
  ASN1TObjId_traits::get(source.extnID, extnID);
  CBlob extnValue;
  ASN1TDynOctStr_traits::get(source.extnValue, extnValue);
  destination = CExtension(CExtValue(extnID.c_str(), extnValue), source.critical != 0);
}

void ASN1T_Extension_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_Extension, source, destination);
}

void ASN1T_CRLReason_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_CRLReason, source, destination);
}

// ---------------------------------------------------------------------------
// Typed values
// ---------------------------------------------------------------------------

CExtCRLReason::CExtCRLReason() : CExtValue(kCRLReasonOid) {}

// The base starts with the OID alone, so encode() has to run here for the value to match reason_
// from the start.
CExtCRLReason::CExtCRLReason(CrlReason reason) : CExtValue(kCRLReasonOid), reason_(reason) { encode(); }

// The bytes stay as given and only reason_ is derived from them. They carry no OID, so the caller
// must already have matched the extension's OID to this class.
CExtCRLReason::CExtCRLReason(const CBlob& encoded) : CExtValue(kCRLReasonOid, encoded) { decode(); }

void CExtCRLReason::put_reason(CrlReason reason) {
  reason_ = reason;
  encode();
}

// Replaces the whole blob. A reason with the value 1, for example, becomes the ENUMERATED element
// 0A 01 01.
void CExtCRLReason::encode() { value() = asn1Encode<ASN1T_CRLReason_traits>(reason_); }

void CExtCRLReason::decode() { asn1Decode<ASN1T_CRLReason_traits>(get_value(), reason_); }

// Nothing is encoded yet, as there is no code to encode; put_code() supplies one.
CExtHoldInstructionCode::CExtHoldInstructionCode() : CExtValue(kHoldInstructionCodeOid), code_(nullptr) {}

CExtHoldInstructionCode::CExtHoldInstructionCode(const char* code) : CExtValue(kHoldInstructionCodeOid), code_(code) {
  encode();
}

CExtHoldInstructionCode::CExtHoldInstructionCode(const CBlob& encoded)
    : CExtValue(kHoldInstructionCodeOid, encoded), code_(nullptr) {
  decode();
}

void CExtHoldInstructionCode::put_code(const char* code) {
  code_ = CStringProxy(code);
  encode();
}

// The code is itself an object identifier in dotted form, so 1.2.3 becomes 06 02 2A 03.
void CExtHoldInstructionCode::encode() { value() = asn1Encode<ASN1TObjId_traits>(code_.c_str()); }

void CExtHoldInstructionCode::decode() { asn1Decode<ASN1TObjId_traits>(get_value(), code_); }

// The zero date only fills the member; it is not encoded until put_invalidityDate() runs.
CExtInvalidityDate::CExtInvalidityDate() : CExtValue(kInvalidityDateOid), date_(0L, 0u) {}

CExtInvalidityDate::CExtInvalidityDate(const CDateTime& date) : CExtValue(kInvalidityDateOid), date_(date) { encode(); }

CExtInvalidityDate::CExtInvalidityDate(const CBlob& encoded) : CExtValue(kInvalidityDateOid, encoded), date_(0L, 0u) {
  decode();
}

void CExtInvalidityDate::put_invalidityDate(const CDateTime& date) {
  date_ = date;
  encode();
}

// Uses GeneralizedTime whatever the year, unlike CTimeChoice, which picks the time type by year.
void CExtInvalidityDate::encode() { value() = asn1Encode<ASN1GeneralizedTime_traits>(date_); }

void CExtInvalidityDate::decode() { asn1Decode<ASN1GeneralizedTime_traits>(get_value(), date_); }

// Either date may be null, which leaves that field out of the sequence; with both null the
// sequence is empty.
CExtPrivateKeyUsagePeriod::CExtPrivateKeyUsagePeriod(const CDateTime* notBefore, const CDateTime* notAfter)
    : CExtValue(kPrivateKeyUsagePeriodOid), notBefore_(copyOf(notBefore)), notAfter_(copyOf(notAfter)) {
  encode();
}

CExtPrivateKeyUsagePeriod::CExtPrivateKeyUsagePeriod(const CBlob& encoded)
    : CExtValue(kPrivateKeyUsagePeriodOid, encoded) {
  decode();
}

// The unique_ptr members cannot be copied by default, so the dates are duplicated. The encoded
// bytes come along with the base and need no new encoding.
CExtPrivateKeyUsagePeriod::CExtPrivateKeyUsagePeriod(const CExtPrivateKeyUsagePeriod& other)
    : CExtValue(other), notBefore_(copyOf(other.get_notBefore())), notAfter_(copyOf(other.get_notAfter())) {}

CExtPrivateKeyUsagePeriod& CExtPrivateKeyUsagePeriod::operator=(const CExtPrivateKeyUsagePeriod& other) {
  if (this != &other) {
    // Both copies are made before anything is changed. If a copy throws, this object keeps its old
    // state, and the swaps at the end cannot throw.
    std::unique_ptr<CDateTime> notBefore = copyOf(other.get_notBefore());
    std::unique_ptr<CDateTime> notAfter = copyOf(other.get_notAfter());
    CExtValue::operator=(other);
    notBefore_.swap(notBefore);
    notAfter_.swap(notAfter);
  }
  return *this;
}

// Null removes the date. copyOf() finishes before the old date is released, so the argument may
// even be this object's own date. The sequence is then encoded anew with notAfter_ as it stands.
void CExtPrivateKeyUsagePeriod::put_notBefore(const CDateTime* notBefore) {
  notBefore_ = copyOf(notBefore);
  encode();
}

void CExtPrivateKeyUsagePeriod::put_notAfter(const CDateTime* notAfter) {
  notAfter_ = copyOf(notAfter);
  encode();
}

void CExtPrivateKeyUsagePeriod::encode() { value() = asn1Encode<ASN1T_PrivateKeyUsagePeriod_traits>(*this); }

// The bytes stay as received: a re-encoding could differ from them (a BER
// length, a fraction of a second) while standing for the same period.
void CExtPrivateKeyUsagePeriod::decode() { asn1Decode<ASN1T_PrivateKeyUsagePeriod_traits>(get_value(), *this); }

CExtCertificateIssuer::CExtCertificateIssuer() : CExtValue(kCertificateIssuerOid) {}

CExtCertificateIssuer::CExtCertificateIssuer(const CGeneralNames& issuer)
    : CExtValue(kCertificateIssuerOid), issuer_(issuer) {
  encode();
}

CExtCertificateIssuer::CExtCertificateIssuer(const CBlob& encoded) : CExtValue(kCertificateIssuerOid, encoded) {
  decode();
}

void CExtCertificateIssuer::put_issuer(const CGeneralNames& issuer) {
  issuer_ = issuer;
  encode();
}

void CExtCertificateIssuer::encode() { value() = asn1Encode<ASN1T_GeneralNames_traits>(issuer_); }

// Decodes into a local list and swaps it in afterwards, so issuer_ keeps its old names if decoding
// throws.
void CExtCertificateIssuer::decode() {
  CGeneralNames issuer;
  asn1Decode<ASN1T_GeneralNames_traits>(get_value(), issuer);
  issuer_.swap(issuer);
}

void ASN1T_PrivateKeyUsagePeriod_traits::set(ASN1CTXT* ctxt, ASN1_T& destination,
                                             const CExtPrivateKeyUsagePeriod& source) {
  // The presence bits tell the encoder which optional fields exist. They are cleared first, and
  // one is set only after its text has been written, so a set bit has a field behind it.
  destination.presence.notBeforePresent = 0;
  destination.presence.notAfterPresent = 0;
  if (const CDateTime* notBefore = source.get_notBefore()) {
    ASN1GeneralizedTime_traits::set(ctxt, destination.notBefore, *notBefore);
    destination.presence.notBeforePresent = 1;
  }
  if (const CDateTime* notAfter = source.get_notAfter()) {
    ASN1GeneralizedTime_traits::set(ctxt, destination.notAfter, *notAfter);
    destination.presence.notAfterPresent = 1;
  }
}

// Writes the members directly instead of calling the put_ methods, since those would run encode()
// and replace the received bytes.
void ASN1T_PrivateKeyUsagePeriod_traits::get(const ASN1_T& source, CExtPrivateKeyUsagePeriod& destination) {
  auto parsed = [](unsigned present, const char* text) {
    std::unique_ptr<CDateTime> date;
    // An absent field gives a null pointer, and its text is not looked at.
    if (present) {
      date.reset(new CDateTime(0L, 0u));
      ASN1GeneralizedTime_traits::get(text, *date);
    }
    return date;
  };
  std::unique_ptr<CDateTime> notBefore = parsed(source.presence.notBeforePresent, source.notBefore);
  std::unique_ptr<CDateTime> notAfter = parsed(source.presence.notAfterPresent, source.notAfter);
  // Swapped in only once both dates have been parsed, so a bad notAfter cannot leave a new
  // notBefore beside the old one.
  destination.notBefore_.swap(notBefore);
  destination.notAfter_.swap(notAfter);
}

void ASN1T_PrivateKeyUsagePeriod_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_PrivateKeyUsagePeriod, source, destination);
}

}  // namespace ASN1
}  // namespace Norvane
