// The signing-certificate attribute values of CMS and CAdES (ESS
// signingCertificate and signingCertificateV2, ETS otherSigningCertificate):
// certificate identifiers and optional policies, with the attribute value's
// encoding kept in step with them.
#ifndef NORVANE_ASN1_SIGNINGCERTIFICATE_H
#define NORVANE_ASN1_SIGNINGCERTIFICATE_H

#include <memory>

#include "norvane/asn1/CertID.h"
#include "norvane/asn1/DistributionPoint.h"
#include "norvane/asn1/NameAttribute.h"

namespace Norvane {
namespace ASN1 {

using ASN1T_ESSCertIDList_traits =
    ASN1TSeqOfList_traits<asn1data::ASN1T_ESSCertID, ASN1T_ESSCertID_traits, CESSCertID, CESSCertIDList>;
using ASN1T_ESSCertIDv2List_traits =
    ASN1TSeqOfList_traits<asn1data::ASN1T_ESSCertIDv2, ASN1T_ESSCertIDv2_traits, CESSCertIDv2, CESSCertIDv2List>;
using ASN1T_OtherCertIDList_traits =
    ASN1TSeqOfList_traits<asn1data::ASN1T_OtherCertID, ASN1T_OtherCertID_traits, COtherCertID, COtherCertIDList>;
using ASN1T_PolicyInformationList_traits =
    ASN1TSeqOfList_traits<asn1data::ASN1T_PolicyInformation, ASN1T_PolicyInformation_traits, CPolicyInformation,
                          CPolicyInformationList>;

// What one attribute of the family is made of.
struct SigningCertificateFamily {
  static constexpr char oid[] = "1.2.840.113549.1.9.16.2.12";
  using List = CESSCertIDList;
  using ListTraits = ASN1T_ESSCertIDList_traits;
  using ASN1_T = asn1data::ASN1T_SigningCertificate;
  using ASN1_C = asn1data::ASN1C_SigningCertificate;
  static constexpr auto generatedCopy = asn1data::asn1Copy_SigningCertificate;
};

struct SigningCertificateV2Family {
  static constexpr char oid[] = "1.2.840.113549.1.9.16.2.47";
  using List = CESSCertIDv2List;
  using ListTraits = ASN1T_ESSCertIDv2List_traits;
  using ASN1_T = asn1data::ASN1T_SigningCertificateV2;
  using ASN1_C = asn1data::ASN1C_SigningCertificateV2;
  static constexpr auto generatedCopy = asn1data::asn1Copy_SigningCertificateV2;
};

struct OtherSigningCertificateFamily {
  static constexpr char oid[] = "1.2.840.113549.1.9.16.2.19";
  using List = COtherCertIDList;
  using ListTraits = ASN1T_OtherCertIDList_traits;
  using ASN1_T = asn1data::ASN1T_OtherSigningCertificate;
  using ASN1_C = asn1data::ASN1C_OtherSigningCertificate;
  static constexpr auto generatedCopy = asn1data::asn1Copy_OtherSigningCertificate;
};

template <class Family>
class CAttrSigningCertificateT;

template <class Family>
struct SigningCertificateTraits {
  using ASN1_T = typename Family::ASN1_T;
  using ASN1_C = typename Family::ASN1_C;

  // A present but empty policy list is written as absent.
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CAttrSigningCertificateT<Family>& source) {
    destination.presence.policiesPresent = 0;
    Family::ListTraits::set(ctxt, destination.certs, source.get_certs());
    const CPolicyInformationList* policies = source.get_policies();
    if (policies != nullptr && !policies->empty()) {
      destination.presence.policiesPresent = 1;
      ASN1T_PolicyInformationList_traits::set(ctxt, destination.policies, *policies);
    }
  }

  // Sets the identifiers and policies only; the value bytes are the caller's.
  static void get(const ASN1_T& source, CAttrSigningCertificateT<Family>& destination) {
    typename Family::List certs;
    Family::ListTraits::get(source.certs, certs);
    std::unique_ptr<CPolicyInformationList> policies;
    if (source.presence.policiesPresent) {
      policies.reset(new CPolicyInformationList());
      ASN1T_PolicyInformationList_traits::get(source.policies, *policies);
    }
    destination.body_->certs.swap(certs);
    destination.body_->policies.swap(policies);
  }

  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
    copyChecked(ctxt, Family::generatedCopy, source, destination);
  }
};

// The attribute value (identifier and encoding, which is all an attribute's
// value list keeps) with its identifiers and policies. The constructor from
// an encoded value keeps it as given; every put_ encodes the value again,
// and when that fails the new parts are stored and the value keeps its
// previous encoding.
template <class Family>
class CAttrSigningCertificateT : public CAttrValue {
 public:
  using List = typename Family::List;
  using Traits = SigningCertificateTraits<Family>;

  CAttrSigningCertificateT() : CAttrValue(Family::oid), body_(new Body()) {}
  explicit CAttrSigningCertificateT(const List& certs) : CAttrSigningCertificateT() { put_certs(certs); }
  // From an encoded value of the attribute's type (0x80093101 otherwise).
  explicit CAttrSigningCertificateT(const CBlob& encoded) : CAttrValue(Family::oid, encoded), body_(new Body()) {
    decode();
  }
  CAttrSigningCertificateT(const CAttrSigningCertificateT&) = delete;
  CAttrSigningCertificateT& operator=(const CAttrSigningCertificateT&) = delete;

  const List& get_certs() const { return body_->certs; }
  const CPolicyInformationList* get_policies() const { return body_->policies.get(); }

  void put_certs(const List& certs) {
    body_->certs = certs;
    encode();
  }
  void put_policies(const CPolicyInformationList* policies) {
    copy_to_auto_ptr(body_->policies, policies);
    encode();
  }

  // The value becomes the encoding of the identifiers and policies.
  void encode() { value() = asn1Encode<Traits>(*this); }
  // The identifiers and policies become those of the value, which keeps its
  // bytes: a received value may be BER, and the signature covers it as it is.
  void decode() { asn1Decode<Traits>(get_value(), *this); }

 private:
  friend Traits;
  struct Body {
    List certs;
    std::unique_ptr<CPolicyInformationList> policies;
  };
  std::unique_ptr<Body> body_;
};

using CAttrSigningCertificate = CAttrSigningCertificateT<SigningCertificateFamily>;
using CAttrSigningCertificateV2 = CAttrSigningCertificateT<SigningCertificateV2Family>;
using CAttrOtherSigningCertificate = CAttrSigningCertificateT<OtherSigningCertificateFamily>;

using ASN1T_SigningCertificate_traits = SigningCertificateTraits<SigningCertificateFamily>;
using ASN1T_SigningCertificateV2_traits = SigningCertificateTraits<SigningCertificateV2Family>;
using ASN1T_OtherSigningCertificate_traits = SigningCertificateTraits<OtherSigningCertificateFamily>;

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_SIGNINGCERTIFICATE_H
