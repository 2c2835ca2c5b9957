/*
 * Converts certificate extension values, namely distribution points, reason flags, access
 * descriptions and policy information, between the program's classes and the generated ASN.1
 * structures. The encode and decode methods here hand the object to its received_ member along
 * with a traits type. In the traits, set fills a generated structure from an object, get does the
 * reverse, and copy duplicates a generated structure. Traits of outer types call those of the
 * types they contain, so a distribution point passes through the name, flag and general-name
 * traits.
 */
#include "norvane/asn1/DistributionPoint.h"

#include "norvane/asn1/TypesTraits.h"

namespace Norvane {
namespace ASN1 {

namespace {

// The names of a generated fullName alternative, or null for another one.
const asn1data::ASN1T_GeneralNames* fullNameOf(const asn1data::ASN1T_DistributionPointName& name) {
  // The number is tested before the pointer is read, so another alternative gives null and not a
  // pointer of the wrong kind.
  return name.alternative == 1 ? name.u.fullName : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// CDistributionPointName
// ---------------------------------------------------------------------------

CBlob CDistributionPointName::encode() const { return received_.encode<ASN1T_DistributionPointName_traits>(*this); }

void CDistributionPointName::decode(const CBlob& encoded) {
  received_.decode<ASN1T_DistributionPointName_traits>(encoded, *this);
}

// Compares only the kind and the names; the received_ member takes no part.
bool operator==(const CDistributionPointName& a, const CDistributionPointName& b) {
  return a.get_type() == b.get_type() && is_equal_ptr(a.get_fullName(), b.get_fullName());
}

bool operator!=(const CDistributionPointName& a, const CDistributionPointName& b) { return !(a == b); }

void ASN1T_DistributionPointName_traits::set(ASN1CTXT* ctxt, ASN1_T& destination,
                                             const CDistributionPointName& source) {
  // A name without an alternative stays number 0, which the encoder refuses.
  destination.alternative = 0;
  destination.u.fullName = nullptr;
  if (const CGeneralNames* names = source.get_fullName()) {
    destination.u.fullName = asn1New<asn1data::ASN1T_GeneralNames>(ctxt);
    ASN1T_GeneralNames_traits::set(ctxt, *destination.u.fullName, *names);
    // Set last, so that the number 1 is never seen with names that are only partly filled. The
    // memory comes from asn1New with the context, and nothing here releases it.
    destination.alternative = 1;
  }
}

// Leaves the destination untouched for another alternative, so callers should pass a fresh object,
// as the distribution point's get does. Otherwise an old name would remain.
void ASN1T_DistributionPointName_traits::get(const ASN1_T& source, CDistributionPointName& destination) {
  if (const asn1data::ASN1T_GeneralNames* generated = fullNameOf(source)) {
    CGeneralNames names;
    ASN1T_GeneralNames_traits::get(*generated, names);
    destination.put_fullName(names);
  }
}

void ASN1T_DistributionPointName_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_DistributionPointName, source, destination);
}

// ---------------------------------------------------------------------------
// CReasonFlags
// ---------------------------------------------------------------------------

const unsigned int CReasonFlags::sequence[9] = {unused,      keyCompromise,        cACompromise,    affiliationChanged,
                                                superseded,  cessationOfOperation, certificateHold, privilegeWithdrawn,
                                                aACompromise};

bool operator==(const CReasonFlags& a, const CReasonFlags& b) { return a.get_value() == b.get_value(); }

bool operator!=(const CReasonFlags& a, const CReasonFlags& b) { return !(a == b); }

// Writes a fixed 16 bits, although the sequence above lists nine flags. Bits of the value that
// belong to no listed flag are therefore carried along too.
void ASN1T_ReasonFlags_traits::set(ASN1CTXT* /*ctxt*/, ASN1_T& destination, const CReasonFlags& source) {
  destination.numbits = 16;
  destination.data[0] = destination.data[1] = 0;
  // The wrapper works directly on the destination, so the length and the data bytes are set before
  // it is built.
  asn1data::ASN1C_ReasonFlags bits(destination);
  bits.clear();
  for (unsigned int bit = 0; bit < 16; ++bit) {
    if (source.get_bit(bit)) bits.set(bit);
  }
}

void ASN1T_ReasonFlags_traits::get(const ASN1_T& source, CReasonFlags& destination) {
  // The loop below only switches bits on, so old bits must be cleared first.
  destination.put_value(0);
  // The wrapper takes a reference that is not const. Only its reading calls are used here; do not
  // add writing ones, as the source is const to callers.
  asn1data::ASN1C_ReasonFlags bits(const_cast<ASN1_T&>(source));
  // Runs to the received length, not to 16, so the bits missing from a shorter string stay off.
  for (uint32_t bit = 0; bit < bits.length(); ++bit) {
    if (bits.get(bit)) destination.put_bit(bit, true);
  }
}

void ASN1T_ReasonFlags_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_ReasonFlags, source, destination);
}

// ---------------------------------------------------------------------------
// CDistributionPoint
// ---------------------------------------------------------------------------

struct CDistributionPoint::Record {
  Record() = default;
  // unique_ptr cannot be copied, so each part is duplicated through copy_to_auto_ptr. A new member
  // must be added here too, or copies will silently lack it.
  Record(const Record& other) {
    copy_to_auto_ptr(distributionPoint, other.distributionPoint);
    copy_to_auto_ptr(reasons, other.reasons);
    copy_to_auto_ptr(cRLIssuer, other.cRLIssuer);
  }
  // With assignment deleted, a record can be copied only by constructing a new one, so the list of
  // parts to copy exists in one place.
  Record& operator=(const Record&) = delete;

  // These three parts are optional, and a null pointer means that the part is absent.
  std::unique_ptr<CDistributionPointName> distributionPoint;
  std::unique_ptr<CReasonFlags> reasons;
  std::unique_ptr<CGeneralNames> cRLIssuer;
};

// The special members are defaulted here, after Record is complete, because the class itself only
// declares that type.
CDistributionPoint::CDistributionPoint() = default;
CDistributionPoint::CDistributionPoint(const CDistributionPoint& other) = default;
CDistributionPoint& CDistributionPoint::operator=(const CDistributionPoint& other) = default;
CDistributionPoint::~CDistributionPoint() = default;

// The traits' get calls the put methods right after this, and they dereference record_ without a
// check. So record_ must still provide a record after a reset.
void CDistributionPoint::clear() { record_.reset(); }

// The pointer is null when the part is absent. It refers to an object the record owns, so do not
// keep it beyond a later put or clear. The same holds for the next two getters.
const CDistributionPointName* CDistributionPoint::get_distributionPoint() const {
  return record_->distributionPoint.get();
}

const CReasonFlags* CDistributionPoint::get_reasons() const { return record_->reasons.get(); }

const CGeneralNames* CDistributionPoint::get_cRLIssuer() const { return record_->cRLIssuer.get(); }

// Callers keep ownership of what they pass. The traits hand in the address of a local variable, so
// the record must hold a copy and not the pointer itself.
void CDistributionPoint::put_distributionPoint(const CDistributionPointName* name) {
  copy_to_auto_ptr(record_->distributionPoint, name);
}

void CDistributionPoint::put_reasons(const CReasonFlags* reasons) { copy_to_auto_ptr(record_->reasons, reasons); }

void CDistributionPoint::put_cRLIssuer(const CGeneralNames* issuer) { copy_to_auto_ptr(record_->cRLIssuer, issuer); }

CBlob CDistributionPoint::encode() const { return received_.encode<ASN1T_DistributionPoint_traits>(*this); }

void CDistributionPoint::decode(const CBlob& encoded) {
  received_.decode<ASN1T_DistributionPoint_traits>(encoded, *this);
}

bool operator==(const CDistributionPoint& a, const CDistributionPoint& b) {
  return is_equal_ptr(a.get_cRLIssuer(), b.get_cRLIssuer()) &&
         is_equal_ptr(a.get_distributionPoint(), b.get_distributionPoint()) &&
         is_equal_ptr(a.get_reasons(), b.get_reasons());
}

bool operator!=(const CDistributionPoint& a, const CDistributionPoint& b) { return !(a == b); }

void ASN1T_DistributionPoint_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CDistributionPoint& source) {
  // Clears all presence flags first; the parts skipped below are then marked absent, and their
  // contents are left unset.
  destination.presence = {};
  if (const CDistributionPointName* name = source.get_distributionPoint()) {
    // Presence depends on the pointer alone. A name without an alternative is still marked
    // present, and its own set then gives it number 0.
    destination.presence.distributionPointPresent = 1;
    ASN1T_DistributionPointName_traits::set(ctxt, destination.distributionPoint, *name);
  }
  if (const CReasonFlags* reasons = source.get_reasons()) {
    destination.presence.reasonsPresent = 1;
    ASN1T_ReasonFlags_traits::set(ctxt, destination.reasons, *reasons);
  }
  const CGeneralNames* issuer = source.get_cRLIssuer();
  // An empty issuer list is treated like a missing one, since GeneralNames must hold at least one
  // name. Such a list is thus null after encoding and decoding.
  if (issuer != nullptr && !issuer->empty()) {
    destination.presence.cRLIssuerPresent = 1;
    ASN1T_GeneralNames_traits::set(ctxt, destination.cRLIssuer, *issuer);
  }
}

void ASN1T_DistributionPoint_traits::get(const ASN1_T& source, CDistributionPoint& destination) {
  // Parts absent from the source are skipped below, so without this an object used before would
  // keep its old ones.
  destination.clear();
  if (source.presence.distributionPointPresent) {
    // A nameRelativeToCRLIssuer gives a present name without an alternative.
    CDistributionPointName name;
    ASN1T_DistributionPointName_traits::get(source.distributionPoint, name);
    destination.put_distributionPoint(&name);
  }
  if (source.presence.reasonsPresent) {
    CReasonFlags reasons(0);
    ASN1T_ReasonFlags_traits::get(source.reasons, reasons);
    destination.put_reasons(&reasons);
  }
  if (source.presence.cRLIssuerPresent) {
    CGeneralNames issuer;
    ASN1T_GeneralNames_traits::get(source.cRLIssuer, issuer);
    destination.put_cRLIssuer(&issuer);
  }
}

void ASN1T_DistributionPoint_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_DistributionPoint, source, destination);
}

// ---------------------------------------------------------------------------
// CAccessDescription, CAuthorityInfoAccessSyntax
// ---------------------------------------------------------------------------

CAccessDescription::CAccessDescription(const char* accessMethod, const CGeneralName& accessLocation)
    : accessMethod_(accessMethod != nullptr ? accessMethod : ""), accessLocation_(accessLocation) {}

CBlob CAccessDescription::encode() const { return received_.encode<ASN1T_AccessDescription_traits>(*this); }

void CAccessDescription::decode(const CBlob& encoded) {
  received_.decode<ASN1T_AccessDescription_traits>(encoded, *this);
}

bool operator==(const CAccessDescription& a, const CAccessDescription& b) {
  // Making a string of one side compares the characters of the method rather than addresses. It is
  // an exact text match, so two spellings of one identifier would differ.
  return std::string(a.get_accessMethod()) == b.get_accessMethod() && a.get_accessLocation() == b.get_accessLocation();
}

bool operator!=(const CAccessDescription& a, const CAccessDescription& b) { return !(a == b); }

CBlob CAuthorityInfoAccessSyntax::encode() const {
  return received_.encode<ASN1T_AuthorityInfoAccessSyntax_traits>(*this);
}

void CAuthorityInfoAccessSyntax::decode(const CBlob& encoded) {
  received_.decode<ASN1T_AuthorityInfoAccessSyntax_traits>(encoded, *this);
}

void ASN1T_AccessDescription_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CAccessDescription& source) {
  ASN1TObjId_traits::set(ctxt, destination.accessMethod, source.get_accessMethod());
  // The location is a pointer in the generated structure, so its target must be allocated before
  // the nested set can fill it.
  destination.accessLocation = asn1New<asn1data::ASN1T_GeneralName>(ctxt);
  ASN1T_GeneralName_traits::set(ctxt, *destination.accessLocation, source.get_accessLocation());
}

void ASN1T_AccessDescription_traits::get(const ASN1_T& source, CAccessDescription& destination) {
  // The location is dereferenced below, so a structure without one is reported as an ASN.1 error
  // first.
  if (source.accessLocation == nullptr) throwHResult(kHrAsn1Error);
  CStringProxy method(nullptr);
  ASN1TObjId_traits::get(source.accessMethod, method);
  CGeneralName location;
  ASN1T_GeneralName_traits::get(*source.accessLocation, location);
  // Both values are converted before the destination is touched, so a failure in either conversion
  // leaves it as it was.
  destination.put_accessMethod(method.c_str());
  destination.put_accessLocation(location);
}

void ASN1T_AccessDescription_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_AccessDescription, source, destination);
}

// ---------------------------------------------------------------------------
// CPolicyInformation
// ---------------------------------------------------------------------------

CBlob CPolicyInformation::encode() const { return received_.encode<ASN1T_PolicyInformation_traits>(*this); }

void CPolicyInformation::decode(const CBlob& encoded) {
  received_.decode<ASN1T_PolicyInformation_traits>(encoded, *this);
}

void ASN1T_PolicyInformation_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CPolicyInformation& source) {
  // Qualifiers have no form here and are never written.
  destination.presence.policyQualifiersPresent = 0;
  ASN1TObjId_traits::set(ctxt, destination.policyIdentifier, source.get_policyIdentifier());
}

// Reads only the identifier. Qualifiers in the source are ignored, so a get followed by a set
// yields the policy without them.
void ASN1T_PolicyInformation_traits::get(const ASN1_T& source, CPolicyInformation& destination) {
  CStringProxy identifier(nullptr);
  ASN1TObjId_traits::get(source.policyIdentifier, identifier);
  destination.put_policyIdentifier(identifier.c_str());
}

void ASN1T_PolicyInformation_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_PolicyInformation, source, destination);
}

}  // namespace ASN1
}  // namespace Norvane
