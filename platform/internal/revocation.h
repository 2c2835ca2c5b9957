// The platform's one rule of revocation: what the CRLs at hand say of a
// certificate at a time T, judged on a chain that was validated. The chain
// engine (libmavik20) judges by it at signing and for PKCS #7 messages, the
// CAdES library for a CAdES signer and for a time-stamp authority, and
// mavikadm keeps out of the stores a CRL that no certificate there signed.
// The rule and where it differs from OpenSSL's CRL check are told in
// platform/cades/README.md, "Revocation".
#ifndef MAVIK_REVOCATION_H
#define MAVIK_REVOCATION_H

#include <openssl/x509.h>

#include <ctime>
#include <string>
#include <vector>

namespace mavik {

enum class Revocation { unknown, good, revoked };

struct RevocationFinding {
  Revocation status = Revocation::unknown;
  // For a revoked certificate, the CRL that revokes it and its entry there
  // (borrowed from the CRLs judged by).
  X509_CRL* crl = nullptr;
  X509_REVOKED* entry = nullptr;
  bool voidsEverything = false;  // revoked by RevocationRule::timeStampAuthority, whatever the entry's date
};

// From when an entry revokes: from its revocation date, as for every
// certificate, or, on a time-stamp authority's chain (the authority's own
// certificate and each CA above it), for every token that chain vouches
// for unless the entry's reason says the key was sound until that date
// (RFC 3161, 4): a key compromised, or revoked without a reason given, may
// have dated tokens as it liked, or, a CA's, certified a key that does. The
// reasons that keep the date are unspecified, affiliationChanged,
// superseded and cessationOfOperation; a hold counts from its date while it
// stands.
enum class RevocationRule { fromItsDate, timeStampAuthority };

// How far a time that a signed object gives may be ahead of this host's
// clock: clocks that are kept by the network differ by far less. A
// time-stamp token dated later comes from a clock that is wrong or a key
// that dates as it likes; a CRL issued later is not issued yet, so it
// vouches for nothing and lifts no hold, though it still revokes what it
// lists.
constexpr time_t kClockAllowanceSeconds = 5 * 60;

// Whether `issuer`'s key verifies `crl`: its subject is the CRL's issuer
// name and the CRL's signature verifies with its key.
bool CrlVerifiesWith(X509_CRL* crl, X509* issuer);
// Whether `issuer` may sign CRLs: it has no key usage, or cRLSign among its
// key usage (RFC 5280 4.2.1.3, 6.3.3 (f)).
bool MaySignCrls(X509* issuer);
// Whether `issuer` signed `crl` as its CRL issuer: its key verifies the CRL
// and it may sign CRLs.
bool CrlSignedBy(X509_CRL* crl, X509* issuer);
// Those of `crls` that `issuer` signed, in their order.
std::vector<X509_CRL*> CrlsSignedBy(X509* issuer, const std::vector<X509_CRL*>& crls);

// What the CRLs of `crls` that `issuer` signed and whose scope covers
// `certificate` say of it at `when`: revoked when one lists it with a
// revocation date not after `when` (a hold only while it stands), good when
// none does and a complete one was current at `when` (a delta CRL only
// beside its base), unknown otherwise. A CRL not issued yet by this host's
// clock vouches for nothing and lifts no hold.
RevocationFinding RevocationAt(X509* certificate, X509* issuer, const std::vector<X509_CRL*>& crls, time_t when,
                               RevocationRule rule = RevocationRule::fromItsDate);

// The findings on the first `count` certificates of `chain` (leaf first,
// each issued by the next, a self-signed top by itself; a top that is not
// self-signed has no issuer and so no verdict), each judged by `rule`.
std::vector<RevocationFinding> ChainRevocation(const std::vector<X509*>& chain, size_t count,
                                               const std::vector<X509_CRL*>& crls, time_t when,
                                               RevocationRule rule = RevocationRule::fromItsDate);

// Why the certificate at `depth` of `chain` was found revoked, in the words
// of the platform's trace: "<leaf> is revoked: the CRL of <issuer> issued
// <time> lists serial <hex> as revoked since <time>, and <timeName> is
// <when>", or "<leaf>'s CA <subject> is revoked: ..." for a CA above it. A
// revocation that voids everything the key signed says why before ", and":
// " for key compromise, which voids all its key signed", " without a
// reason, which ...", " for CA compromise, which ...".
std::string RevocationRefusal(const std::vector<X509*>& chain, size_t depth, const RevocationFinding& finding,
                              const std::string& leaf, const std::string& timeName, time_t when);

// A name (RFC 2253) and a time (ISO 8601, UTC) as the trace shows them:
// printable, "?" when they cannot be printed.
std::string NameText(const X509_NAME* name);
std::string TimeText(const ASN1_TIME* time);
std::string TimeText(time_t when);

}  // namespace mavik

#endif
