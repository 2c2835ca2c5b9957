#include "revocation.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "gost_structures.h"
#include "mavik_internal.h"
#include "mavik_openssl.h"

namespace mavik {
namespace {

using IdpPtr = std::unique_ptr<ISSUING_DIST_POINT, OpenSslFree<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free>>;
using PointsPtr = std::unique_ptr<CRL_DIST_POINTS, OpenSslFree<CRL_DIST_POINTS, CRL_DIST_POINTS_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, OpenSslFree<ASN1_INTEGER, ASN1_INTEGER_free>>;

// Of whom a CRL speaks for one certificate (RFC 5280 6.3.3): of none when
// it cannot be used or its issuing distribution point leaves the
// certificate out; in part when it covers some reasons only, so that its
// silence vouches for nothing; else completely.
enum class Scope { none, partial, complete };

// OpenSSL's text of a value (`print` writes it to a memory BIO), shown
// printable; "?" when it cannot be printed.
template <typename Print>
std::string Printed(Print print) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  char* text = nullptr;
  const long size = bio && print(bio.get()) ? BIO_get_mem_data(bio.get(), &text) : 0;
  ERR_clear_error();
  return size > 0 ? Printable(std::string(text, static_cast<size_t>(size))) : "?";
}

std::string SerialText(const ASN1_INTEGER* serial) {
  return Printed([serial](BIO* bio) { return i2a_ASN1_INTEGER(bio, serial) > 0; });
}

std::string DecimalText(const ASN1_INTEGER* number) {
  std::unique_ptr<BIGNUM, OpenSslFree<BIGNUM, BN_free>> value(ASN1_INTEGER_to_BN(number, nullptr));
  char* text = value ? BN_bn2dec(value.get()) : nullptr;
  const std::string decimal = text != nullptr ? text : "?";
  OPENSSL_free(text);
  ERR_clear_error();
  return decimal;
}

std::string ExtensionKind(X509_EXTENSION* extension) {
  char text[80];
  const int size = OBJ_obj2txt(text, sizeof text, X509_EXTENSION_get_object(extension), 1);
  return size > 0 && static_cast<size_t>(size) < sizeof text ? Printable(text) : "?";
}

// The extensions the rule reads. A critical extension of another kind, of
// the CRL or of an entry, means the CRL cannot be understood, so it is not
// used at all (RFC 5280 5.2, 5.3). An entry with a certificate issuer,
// critical or not, makes the CRL indirect (5.3.3): that entry and every one
// after it speak of another issuer's certificates, and OpenSSL's look-up of
// a certificate passes over them, so the CRL is not used at all either, as
// one that says it is indirect.
std::string ExtensionsFault(X509_CRL* crl) {
  for (int i = 0; i < X509_CRL_get_ext_count(crl); ++i) {
    X509_EXTENSION* extension = X509_CRL_get_ext(crl, i);
    if (X509_EXTENSION_get_critical(extension) == 0) continue;
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
    if (nid != NID_crl_number && nid != NID_delta_crl && nid != NID_issuing_distribution_point)
      return "it has a critical extension that the platform does not read (" + ExtensionKind(extension) + ")";
  }
  STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(crl);
  for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i) {
    X509_REVOKED* entry = sk_X509_REVOKED_value(entries, i);
    const STACK_OF(X509_EXTENSION)* extensions = X509_REVOKED_get0_extensions(entry);
    for (int j = 0; j < sk_X509_EXTENSION_num(extensions); ++j) {
      X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions, j);
      const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
      const auto of = [entry] { return "its entry of serial " + SerialText(X509_REVOKED_get0_serialNumber(entry)); };
      if (nid == NID_certificate_issuer)
        return of() + " names a certificate issuer (certificateIssuer), which makes it an indirect CRL";
      if (X509_EXTENSION_get_critical(extension) != 0 && nid != NID_crl_reason)
        return of() + " has a critical extension that the platform does not read (" + ExtensionKind(extension) + ")";
    }
  }
  return std::string();
}

// The CRL's issuing distribution point; null without one, or when
// `fault` says why it cannot be used.
IdpPtr DistributionPointOf(X509_CRL* crl, std::string& fault) {
  int critical = -1;
  IdpPtr idp(
      static_cast<ISSUING_DIST_POINT*>(X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &critical, nullptr)));
  ERR_clear_error();
  if (!idp) {
    if (critical == -2) fault = "it has more than one issuing distribution point";
    else if (critical != -1) fault = "its issuing distribution point cannot be read";
    return nullptr;
  }
  const int kinds = (idp->onlyuser != 0) + (idp->onlyCA != 0) + (idp->onlyattr != 0);
  if (kinds > 1) fault = "its issuing distribution point limits it to more than one kind of certificate";
  else if (idp->indirectCRL != 0) fault = "its issuing distribution point says it is indirect (indirectCRL)";
  else if (idp->onlyattr != 0)
    fault = "its issuing distribution point limits it to attribute certificates (onlyContainsAttributeCerts)";
  return fault.empty() ? std::move(idp) : nullptr;
}

// Whether two distribution point names share a name: a name relative to
// its CRL issuer counts as the whole directory name it makes (`dpname`,
// filled in by the caller), which a full name may hold among its names.
bool PointNamesMeet(DIST_POINT_NAME* a, DIST_POINT_NAME* b) {
  if (a->type == 1 && b->type == 1)
    return a->dpname != nullptr && b->dpname != nullptr && X509_NAME_cmp(a->dpname, b->dpname) == 0;
  if (a->type == 1 || b->type == 1) {
    const X509_NAME* whole = a->type == 1 ? a->dpname : b->dpname;
    GENERAL_NAMES* full = a->type == 1 ? b->name.fullname : a->name.fullname;
    for (int i = 0; whole != nullptr && i < sk_GENERAL_NAME_num(full); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(full, i);
      if (name->type == GEN_DIRNAME && X509_NAME_cmp(whole, name->d.directoryName) == 0) return true;
    }
    return false;
  }
  for (int i = 0; i < sk_GENERAL_NAME_num(a->name.fullname); ++i)
    for (int j = 0; j < sk_GENERAL_NAME_num(b->name.fullname); ++j)
      if (GENERAL_NAME_cmp(sk_GENERAL_NAME_value(a->name.fullname, i), sk_GENERAL_NAME_value(b->name.fullname, j)) == 0)
        return true;
  return false;
}

// Whether the certificate names the distribution point `point` of `crl`
// among its CRL distribution points. A point of the certificate that names
// CRL issuers is the CRL's only when one of them is the CRL's issuer; one
// without a name is any of that issuer.
bool CertificateNamesPoint(X509* certificate, X509_CRL* crl, DIST_POINT_NAME* point) {
  const X509_NAME* crlIssuer = X509_CRL_get_issuer(crl);
  if (DIST_POINT_set_dpname(point, crlIssuer) != 1) return false;
  PointsPtr points(
      static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
  for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
    DIST_POINT* own = sk_DIST_POINT_value(points.get(), i);
    bool crlIssuerNamed = own->CRLissuer == nullptr;
    for (int j = 0; !crlIssuerNamed && j < sk_GENERAL_NAME_num(own->CRLissuer); ++j) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(own->CRLissuer, j);
      crlIssuerNamed = name->type == GEN_DIRNAME && X509_NAME_cmp(name->d.directoryName, crlIssuer) == 0;
    }
    if (!crlIssuerNamed) continue;
    // The CRL's issuer is the certificate's: a relative name is made whole
    // on either.
    if (own->distpoint == nullptr ||
        (DIST_POINT_set_dpname(own->distpoint, crlIssuer) == 1 && PointNamesMeet(own->distpoint, point)))
      return true;
  }
  return false;
}

// The scope of a usable CRL (CrlUnusable) for `certificate`; `leftOut`
// says what leaves the certificate out when it is none.
Scope ScopeOf(X509_CRL* crl, X509* certificate, std::string& leftOut) {
  std::string fault;
  IdpPtr idp = DistributionPointOf(crl, fault);
  if (!idp) return Scope::complete;
  const bool authority = (X509_get_extension_flags(certificate) & EXFLAG_CA) != 0;
  if (idp->onlyuser != 0 && authority)
    leftOut = "it is a CRL of end entities' certificates only (onlyContainsUserCerts)";
  else if (idp->onlyCA != 0 && !authority)
    leftOut = "it is a CRL of CAs' certificates only (onlyContainsCACerts)";
  else if (idp->distpoint != nullptr && !CertificateNamesPoint(certificate, crl, idp->distpoint))
    leftOut = "it is the CRL of a distribution point that the certificate does not name";
  ERR_clear_error();
  if (!leftOut.empty()) return Scope::none;
  return idp->onlysomereasons != nullptr ? Scope::partial : Scope::complete;
}

constexpr time_t kUnreadTime = std::numeric_limits<time_t>::max();

// Why `crl` is no evidence at `now`, so that it may not vouch, lift a hold
// or be a base: its dates cannot be read or are out of order
// (CrlDatesFault), or it is not issued yet by this host's clock; empty when
// it is.
std::string EvidenceFault(X509_CRL* crl, time_t now) {
  const std::string fault = CrlDatesFault(crl);
  time_t issuedAt = 0;
  // The allowance cannot overflow: a time that reads is within year 9999.
  if (fault.empty() && ReadTime(X509_CRL_get0_lastUpdate(crl), issuedAt) &&
      issuedAt > now + kClockAllowanceSeconds)
    return "it is not issued yet by this host's clock";
  return fault;
}

bool IsDelta(X509_CRL* crl) { return X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0; }

// The CRL's number (NID_crl_number), or a delta CRL's base number
// (NID_delta_crl); null when it has none that reads.
IntegerPtr NumberOf(X509_CRL* crl, int nid) {
  IntegerPtr number(static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, nid, nullptr, nullptr)));
  ERR_clear_error();
  return number;
}

// A delta CRL's base number and its own number, each null when it does not
// read; why the delta CRL updates no complete CRL, after its name in the
// trace, when one of them does not read or its own number is not above its
// base number: it updates only a complete CRL numbered from its base number
// to below its own, and there is none between.
std::string DeltaNumbers(X509_CRL* delta, IntegerPtr& base, IntegerPtr& own) {
  base = NumberOf(delta, NID_delta_crl);
  own = NumberOf(delta, NID_crl_number);
  if (!base) return "has no base CRL number that reads, so it updates no complete CRL";
  if (!own) return "has no CRL number that reads, so it updates no complete CRL";
  if (ASN1_INTEGER_cmp(own.get(), base.get()) <= 0)
    return "has a number not above its base CRL number " + DecimalText(base.get()) +
           ", so it updates no complete CRL";
  return std::string();
}

// Why a CRL vouches for no certificate (CrlVouchesForNothing), from what
// is judged of it already: whether it covers some reasons only, and why it
// is no evidence (EvidenceFault).
std::string VouchesForNothing(X509_CRL* crl, bool someReasons, const std::string& noEvidence) {
  if (someReasons) return "covers some reasons only (onlySomeReasons), so its silence vouches for nothing";
  if (!noEvidence.empty()) return "vouches for nothing: " + noEvidence;
  if (!IsDelta(crl)) return std::string();
  IntegerPtr base;
  IntegerPtr own;
  return DeltaNumbers(crl, base, own);
}

// A CRL that covers the certificate, as judged once.
struct Covering {
  X509_CRL* crl;
  Scope scope;
  time_t issuedAt;                // its thisUpdate; kUnreadTime when that cannot be read
  std::optional<time_t> dueAt;    // its nextUpdate, when it has one that reads
  std::string noEvidence;         // why it may not vouch, lift a hold or be a base; empty when it may
};

Covering Cover(X509_CRL* crl, Scope scope, time_t now) {
  Covering covering{crl, scope, kUnreadTime, std::nullopt, EvidenceFault(crl, now)};
  time_t at = 0;
  if (ReadTime(X509_CRL_get0_lastUpdate(crl), at)) covering.issuedAt = at;
  if (ReadTime(X509_CRL_get0_nextUpdate(crl), at)) covering.dueAt = at;
  return covering;
}

// The encoded issuing distribution point of a CRL (one at most, as
// CrlUnusable takes it); empty without one.
std::string PointOf(X509_CRL* crl) {
  const int at = X509_CRL_get_ext_by_NID(crl, NID_issuing_distribution_point, -1);
  if (at < 0) return std::string();
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_CRL_get_ext(crl, at));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

// The numbers of the complete CRLs at hand that may be the base of a delta
// CRL (RFC 5280 5.2.4): not delta CRLs themselves, evidence (issued, their
// dates read), covering the certificate completely; by their issuing
// distribution point, since a delta CRL updates only a complete CRL of its
// own scope.
class Bases {
 public:
  explicit Bases(const std::vector<Covering>& covering) {
    for (const Covering& base : covering) {
      if (base.scope != Scope::complete || !base.noEvidence.empty() || IsDelta(base.crl)) continue;
      IntegerPtr number = NumberOf(base.crl, NID_crl_number);
      if (number) numbers_[PointOf(base.crl)].push_back(std::move(number));
    }
    for (auto& point : numbers_) std::sort(point.second.begin(), point.second.end(), Less);
  }

  // Why `delta` vouches for nothing for want of a complete CRL that it
  // updates, one of its scope numbered its base number or later and below
  // its own number (RFC 5280 5.2.4 (d)), after the CRL's name in the
  // trace; empty when one is at hand. A delta CRL whose number does not
  // read updates none.
  std::string Missing(X509_CRL* delta) const {
    IntegerPtr base;
    IntegerPtr own;
    const std::string unnumbered = DeltaNumbers(delta, base, own);
    if (!unnumbered.empty()) return unnumbered;
    const auto found = numbers_.find(PointOf(delta));
    if (found != numbers_.end()) {
      const auto at = std::lower_bound(found->second.begin(), found->second.end(), base, Less);
      if (at != found->second.end() && ASN1_INTEGER_cmp(at->get(), own.get()) < 0) return std::string();
    }
    return "updates a complete CRL numbered " + DecimalText(base.get()) + " or later and below " +
           DecimalText(own.get()) + ", and none is at hand";
  }

 private:
  static bool Less(const IntegerPtr& a, const IntegerPtr& b) { return ASN1_INTEGER_cmp(a.get(), b.get()) < 0; }

  std::map<std::string, std::vector<IntegerPtr>> numbers_;
};

bool DatedBy(X509_REVOKED* entry, time_t when) {
  time_t at = when;
  return X509_cmp_time(X509_REVOKED_get0_revocationDate(entry), &at) <= 0;
}

// The entry's reason code; -1 without one.
long ReasonOf(X509_REVOKED* entry) {
  auto* reason = static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr));
  const long code = reason != nullptr ? ASN1_ENUMERATED_get(reason) : -1;
  ASN1_ENUMERATED_free(reason);
  ERR_clear_error();
  return code;
}

// The bases of the delta CRLs among `covering`, made when first asked for.
const Bases& BasesOf(const std::vector<Covering>& covering, std::optional<Bases>& bases) {
  if (!bases) bases.emplace(covering);
  return *bases;
}

// A hold is lifted when the issuer stops listing the certificate, so it
// stands while the newest of `crls` that speaks of the certificate lists
// it. A complete CRL speaks of every certificate of its issuer; a delta CRL
// only of those it names, so one silent about the certificate lifts
// nothing, and its removeFromCRL says what changed since a complete CRL,
// so that it lifts a hold only where it combines with a complete CRL at
// hand that it updates (RFC 5280 5.2.4): one that combines with none
// speaks only of what it lists as revoked. So does a CRL of some reasons
// only, since its silence or a removal there may concern another reason,
// and a CRL not issued yet, since it is no evidence that anything was
// lifted, nor is one whose dates cannot be read (without a thisUpdate that
// reads, it counts as the newest) or are out of order. One of two equally
// new CRLs that lists it keeps the hold.
bool HoldStands(const std::vector<Covering>& crls, X509* certificate, std::optional<Bases>& bases) {
  std::optional<time_t> newest;
  bool listed = false;
  for (const Covering& covering : crls) {
    X509_REVOKED* entry = nullptr;
    const int found = X509_CRL_get0_by_cert(covering.crl, &entry, certificate);  // 2: removeFromCRL
    const bool combinesWithNothing =
        found == 2 && IsDelta(covering.crl) && !BasesOf(crls, bases).Missing(covering.crl).empty();
    const bool speaksByListingOnly =
        covering.scope == Scope::partial || !covering.noEvidence.empty() || combinesWithNothing;
    if (speaksByListingOnly ? found != 1 : found == 0 && IsDelta(covering.crl)) continue;
    if (newest && covering.issuedAt < *newest) continue;
    listed = (newest && covering.issuedAt == *newest && listed) || found == 1;
    newest = covering.issuedAt;
  }
  ERR_clear_error();
  return listed;
}

// Whether a certificate of a time-stamp authority's chain listed for
// `reason` (-1: none given) voids every token the chain vouches for,
// whatever their time.
bool VoidsEverything(long reason) {
  switch (reason) {
    case CRL_REASON_UNSPECIFIED:
    case CRL_REASON_AFFILIATION_CHANGED:
    case CRL_REASON_SUPERSEDED:
    case CRL_REASON_CESSATION_OF_OPERATION:
    case CRL_REASON_CERTIFICATE_HOLD:
      return false;
    default:
      return true;
  }
}

// Why a listing voids all the key signed, in the trace's words.
std::string VoidingReason(long reason) {
  switch (reason) {
    case -1:
      return " without a reason";
    case CRL_REASON_KEY_COMPROMISE:
      return " for key compromise";
    case CRL_REASON_CA_COMPROMISE:
      return " for CA compromise";
    case CRL_REASON_PRIVILEGE_WITHDRAWN:
      return " for privilege withdrawn";
    case CRL_REASON_AA_COMPROMISE:
      return " for AA compromise";
    default:
      return " for reason code " + std::to_string(reason);
  }
}

// Why a covering CRL did not vouch for the certificate at `when`, after
// the CRL's name in the trace; empty when it does. `bases` are made at the
// first delta CRL that could vouch.
std::string NotVouching(const Covering& judged, time_t when, const std::vector<Covering>& covering,
                        std::optional<Bases>& bases) {
  const std::string never = VouchesForNothing(judged.crl, judged.scope == Scope::partial, judged.noEvidence);
  if (!never.empty()) return never;
  if (judged.issuedAt > when) return "was not issued yet then";
  if (judged.dueAt && *judged.dueAt <= when) return "was due again " + TimeText(*judged.dueAt);
  if (!IsDelta(judged.crl)) return std::string();
  return BasesOf(covering, bases).Missing(judged.crl);
}

}  // namespace

std::string ChainMemberText(const std::vector<X509*>& chain, size_t depth, const std::string& leaf) {
  return depth == 0 ? leaf : leaf + "'s CA " + NameText(X509_get_subject_name(chain[depth]));
}

bool ReadTime(const ASN1_TIME* time, time_t& out) {
  if (time == nullptr) return false;
  const int type = ASN1_STRING_type(time);
  const int length = ASN1_STRING_length(time);
  const unsigned char* text = ASN1_STRING_get0_data(time);
  if (length != (type == V_ASN1_UTCTIME ? 13 : type == V_ASN1_GENERALIZEDTIME ? 15 : -1)) return false;
  for (int i = 0; i + 1 < length; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  struct tm fields {};
  const bool read = text[length - 1] == 'Z' && ASN1_TIME_to_tm(time, &fields) == 1;
  ERR_clear_error();
  if (read) out = timegm(&fields);
  return read;
}

std::string CrlUnusable(X509_CRL* crl) {
  std::string fault = ExtensionsFault(crl);
  if (fault.empty()) DistributionPointOf(crl, fault);
  return fault;
}

std::string CrlDatesFault(X509_CRL* crl) {
  time_t issuedAt = 0;
  time_t dueAt = 0;
  const bool issued = ReadTime(X509_CRL_get0_lastUpdate(crl), issuedAt);
  const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
  const bool due = next == nullptr || ReadTime(next, dueAt);
  if (!issued && !due) return "its thisUpdate and nextUpdate cannot be read";
  if (!issued) return "its thisUpdate cannot be read";
  if (!due) return "its nextUpdate cannot be read";
  // The rule takes a CRL as current from its thisUpdate until its
  // nextUpdate comes, so one due again by the time it is issued is current
  // at no instant.
  if (next != nullptr && dueAt <= issuedAt)
    return "its nextUpdate is not after its thisUpdate, so it is current at no instant";
  return std::string();
}

std::string CrlVouchesForNothing(X509_CRL* crl, time_t now) {
  std::string fault;
  const IdpPtr idp = DistributionPointOf(crl, fault);
  return VouchesForNothing(crl, idp && idp->onlysomereasons != nullptr, EvidenceFault(crl, now));
}

std::string CrlText(X509_CRL* crl) {
  const IntegerPtr number = NumberOf(crl, NID_crl_number);
  return std::string(IsDelta(crl) ? "the delta CRL" : "the CRL") +
         (number ? " numbered " + DecimalText(number.get()) : "") + " issued " +
         TimeText(X509_CRL_get0_lastUpdate(crl));
}

std::string IssuerFault(X509* certificate, bool anchor) {
  // Without basicConstraints OpenSSL takes for a CA, at the top of a chain
  // only, a version 1 self-signed certificate and one whose keyUsage or
  // Netscape certificate type says it signs certificates.
  const uint32_t flags = X509_get_extension_flags(certificate);
  const bool ca = (flags & EXFLAG_BCONS) != 0 ? (flags & EXFLAG_CA) != 0 : anchor && X509_check_ca(certificate) != 0;
  const bool signsCertificates = (X509_get_key_usage(certificate) & KU_KEY_CERT_SIGN) != 0;
  // A self-signed anchor is its own issuer, whatever else it may sign.
  const bool ownIssuer = !(ca && signsCertificates) && anchor && X509_self_signed(certificate, 1) == 1;
  ERR_clear_error();
  if ((ca && signsCertificates) || ownIssuer) return std::string();
  return ca ? "a CA whose key usage does not allow signing certificates (no keyCertSign)"
            : "no CA (its basicConstraints do not say cA)";
}

bool CrlVerifiesWith(X509_CRL* crl, X509* issuer) {
  if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0) return false;
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  const ASN1_BIT_STRING* signature = nullptr;
  X509_CRL_get0_signature(crl, &signature, nullptr);
  // The engine would take a longer GOST signature by its first octets.
  const bool verified = key != nullptr && signature != nullptr && GostSignatureLengthFits(key, signature) &&
                        X509_CRL_verify(crl, key) == 1;
  ERR_clear_error();
  return verified;
}

bool MaySignCrls(X509* issuer) {
  const bool may = (X509_get_key_usage(issuer) & KU_CRL_SIGN) != 0;  // all bits without a key usage
  ERR_clear_error();
  return may;
}

bool CrlSignedBy(X509_CRL* crl, X509* issuer) { return MaySignCrls(issuer) && CrlVerifiesWith(crl, issuer); }

std::vector<X509_CRL*> CrlsSignedBy(X509* issuer, const std::vector<X509_CRL*>& crls) {
  std::vector<X509_CRL*> found;
  for (X509_CRL* crl : crls)
    if (CrlSignedBy(crl, issuer)) found.push_back(crl);
  return found;
}

// A CRL states when each certificate it lists was revoked; that holds
// whenever the CRL was issued, so every CRL the issuer signed speaks of
// `when`, current then or not: one issued later shows a revocation that a
// signature or token of `when` came after, one whose next update has passed
// still shows one that came before. A revocation dated after `when` did not
// hold then, unless it is one of a time-stamp authority's key that voids
// all it ever signed; a hold counts only while it stands. A complete CRL
// current at `when` that shows no revocation vouches for the certificate,
// when it is evidence (issued by this host's clock, its dates read and in
// order); a delta CRL lists only what changed since its base, so it
// vouches only beside a complete CRL it updates. Each CRL of the issuer's
// name that does not vouch says why in the finding.
RevocationFinding RevocationAt(X509* certificate, X509* issuer, const std::vector<X509_CRL*>& crls, time_t when,
                               RevocationRule rule) {
  const time_t now = time(nullptr);
  // On a chain that was built the issuer passed OpenSSL's stricter test
  // below the top already; this one holds the stores' certificates to it.
  std::string issuerFault = IssuerFault(issuer, true);
  issuerFault = !issuerFault.empty() ? "its issuer's certificate is " + issuerFault
                : MaySignCrls(issuer)  ? std::string()
                                       : "its issuer's key usage does not allow signing CRLs (no cRLSign)";
  // Why each CRL of the issuer's name did not vouch, after its name in the
  // trace, which is written only for a status that stays unknown.
  std::vector<std::pair<X509_CRL*, std::string>> reasons;
  std::vector<Covering> covering;
  for (X509_CRL* crl : crls) {
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0) continue;
    if (!CrlVerifiesWith(crl, issuer)) {
      reasons.emplace_back(crl, "does not verify with the issuer's key");
      continue;
    }
    std::string unused = issuerFault.empty() ? CrlUnusable(crl) : issuerFault;
    const Scope scope = unused.empty() ? ScopeOf(crl, certificate, unused) : Scope::none;
    if (scope == Scope::none)
      reasons.emplace_back(crl, "is left unused: " + unused);
    else
      covering.push_back(Cover(crl, scope, now));
  }
  RevocationFinding finding;
  finding.issuer = issuer;
  std::optional<bool> holdStands;  // worked out once, at the first hold met
  std::optional<Bases> bases;      // likewise, at the first delta CRL that could vouch or lift a hold
  for (const Covering& judged : covering) {
    X509_REVOKED* entry = nullptr;
    if (X509_CRL_get0_by_cert(judged.crl, &entry, certificate) == 1) {
      const long reason = ReasonOf(entry);
      const bool dated = DatedBy(entry, when);
      const bool voided = !dated && rule == RevocationRule::timeStampAuthority && VoidsEverything(reason);
      bool revoked = dated || voided;
      if (dated && reason == CRL_REASON_CERTIFICATE_HOLD) {
        if (!holdStands) holdStands = HoldStands(covering, certificate, bases);
        revoked = *holdStands;
      }
      if (revoked) {
        ERR_clear_error();
        return {Revocation::revoked, judged.crl, entry, voided, issuer, std::string()};
      }
    }
    if (finding.status == Revocation::good) continue;
    std::string why = NotVouching(judged, when, covering, bases);
    if (why.empty())
      finding.status = Revocation::good;
    else
      reasons.emplace_back(judged.crl, std::move(why));
  }
  if (finding.status != Revocation::good) {
    for (const auto& [crl, why] : reasons)
      finding.why += (finding.why.empty() ? "" : "; ") + CrlText(crl) + " " + why;
  }
  ERR_clear_error();
  return finding;
}

std::vector<RevocationFinding> ChainRevocation(const std::vector<X509*>& chain, size_t count,
                                               const std::vector<X509_CRL*>& crls, time_t when, RevocationRule rule) {
  std::vector<RevocationFinding> findings;
  for (size_t depth = 0; depth < count && depth < chain.size(); ++depth) {
    X509* certificate = chain[depth];
    X509* issuer = depth + 1 < chain.size()                ? chain[depth + 1]
                   : X509_self_signed(certificate, 0) == 1 ? certificate
                                                           : nullptr;
    ERR_clear_error();
    findings.push_back(issuer == nullptr ? RevocationFinding()
                                         : RevocationAt(certificate, issuer, crls, when, rule));
  }
  return findings;
}

std::string RevocationRefusal(const std::vector<X509*>& chain, size_t depth, const RevocationFinding& finding,
                              const std::string& leaf, const std::string& timeName, time_t when) {
  const std::string what = ChainMemberText(chain, depth, leaf);
  const std::string serial = SerialText(X509_get0_serialNumber(chain[depth]));
  const long reason = ReasonOf(finding.entry);
  const bool held = reason == CRL_REASON_CERTIFICATE_HOLD;
  return what + " is revoked: the CRL of " + NameText(X509_CRL_get_issuer(finding.crl)) + " issued " +
         TimeText(X509_CRL_get0_lastUpdate(finding.crl)) + " lists serial " + serial +
         (held ? " as on hold since " : " as revoked since ") +
         TimeText(X509_REVOKED_get0_revocationDate(finding.entry)) +
         (finding.voidsEverything ? VoidingReason(reason) + ", which voids all its key signed" : "") + ", and " +
         timeName + " is " + TimeText(when);
}

std::string RevocationUnknown(const std::vector<X509*>& chain, size_t depth, const RevocationFinding& finding,
                              const std::string& leaf, const std::string& timeName, time_t when) {
  const std::string crls =
      finding.issuer == nullptr ? std::string() : "no CRL of " + NameText(X509_get_subject_name(finding.issuer));
  return ChainMemberText(chain, depth, leaf) + "'s revocation status at " + timeName + " " + TimeText(when) +
         " could not be checked: " +
         (finding.issuer == nullptr ? "it has no issuer on the chain"
          : finding.why.empty()     ? crls + " is at hand"
                                    : crls + " vouches for it: " + finding.why);
}

std::string NameText(const X509_NAME* name) {
  return Printed(
      [name](BIO* bio) { return X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0; });
}

std::string TimeText(const ASN1_TIME* time) {
  return Printed([time](BIO* bio) { return ASN1_TIME_print_ex(bio, time, ASN1_DTFLGS_ISO8601) == 1; });
}

std::string TimeText(time_t when) {
  std::unique_ptr<ASN1_TIME, OpenSslFree<ASN1_TIME, ASN1_TIME_free>> time(ASN1_TIME_set(nullptr, when));
  return time ? TimeText(time.get()) : "?";
}

}  // namespace mavik
