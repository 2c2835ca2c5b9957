// The platform's one rule of revocation: what the CRLs at hand say of a
// certificate at a time T, judged on a chain that was validated. The chain
// engine (libmavik20) judges by it at signing and for PKCS #7 messages, the
// CAdES library for a CAdES signer and for a time-stamp authority, and
// mavikadm keeps out of the stores a CRL whose listings the rule never
// reads, and says of one it stores when it vouches for nothing.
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
  // The issuer it was judged by (borrowed from the chain); null for a
  // certificate without an issuer on the chain.
  X509* issuer = nullptr;
  // For an unknown status, why no CRL of the issuer vouched, each CRL of
  // its name with its reason ("the CRL issued <time> was due again
  // <time>; the delta CRL ... "); empty when the issuer has no CRL at hand
  // or the certificate has no issuer on the chain.
  std::string why;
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

// A time of a CRL (thisUpdate, nextUpdate) as the rule reads it: false
// when it cannot be read, that is when it is not in a form of RFC 5280
// 4.1.2.5 (YYMMDDHHMMSSZ, YYYYMMDDHHMMSSZ), the only forms OpenSSL's time
// check takes too, or names no moment (a month 13, a 30 February).
bool ReadTime(const ASN1_TIME* time, time_t& out);

// Why no certificate's revocation can be judged by `crl`, whoever signed
// it, in the words of the trace ("it has a critical extension that the
// platform does not read (1.2.3.4)"); empty when it can be. The rule does
// not use such a CRL at all: a critical extension of a kind it does not
// read, of the CRL or of an entry (RFC 5280 5.2, 5.3), an entry that names
// a certificate issuer (which makes the CRL indirect, 5.3.3), an issuing
// distribution point that cannot be read, is repeated, says the CRL is
// indirect, limits it to attribute certificates or to more than one kind.
std::string CrlUnusable(X509_CRL* crl);
// Why `crl` vouches for no certificate, lifts no hold and is the base of
// no delta CRL, though it still revokes what it lists: its thisUpdate or
// nextUpdate cannot be read (ReadTime), or its nextUpdate is not after its
// thisUpdate, so that it says of no instant that it was current. Empty
// when its dates read and are in that order.
std::string CrlDatesFault(X509_CRL* crl);
// Why `crl`, one that can be used (CrlUnusable), vouches for no
// certificate at `now` and lifts no hold, though it still revokes what it
// lists, in the words of the trace after the CRL's name (CrlText): it
// covers some reasons only, its dates cannot be read or are out of order
// (CrlDatesFault), it is not issued yet by this host's clock (which only
// time mends), or it is a delta CRL without a base number or a number of
// its own that reads, or numbered not above its base number, so it updates
// no complete CRL. Empty when it may vouch.
std::string CrlVouchesForNothing(X509_CRL* crl, time_t now);
// How the trace names `crl`: "the CRL issued <time>", "the delta CRL
// numbered <n> issued <time>".
std::string CrlText(X509_CRL* crl);
// Why `certificate` is the issuer of no certificate on a chain as OpenSSL
// builds one, completing "... is": "no CA (...)" or "a CA whose key usage
// does not allow signing certificates (no keyCertSign)"; empty when it may
// be one. A CA is one whose basicConstraints say cA; at the top of a chain
// (`anchor`), also a self-signed certificate, its own issuer, and one
// that OpenSSL takes for a CA there without basicConstraints (a keyUsage
// with keyCertSign).
std::string IssuerFault(X509* certificate, bool anchor);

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

// What the CRLs of `crls` that `issuer` signed as a CRL issuer (one that
// may sign CRLs and be an issuer on a chain, IssuerFault) and that can be
// used and whose scope covers `certificate` say of it at `when`: revoked when one lists it with a
// revocation date not after `when` (a hold only while it stands), good when
// none does and a complete one was current at `when` (a delta CRL only
// beside a complete CRL it updates), unknown otherwise, with why. A CRL
// not issued yet by this host's clock, or whose dates cannot be read or
// are out of order, vouches for nothing and lifts no hold; so does a delta
// CRL that combines with no complete CRL at hand. Each CRL is judged once.
RevocationFinding RevocationAt(X509* certificate, X509* issuer, const std::vector<X509_CRL*>& crls, time_t when,
                               RevocationRule rule = RevocationRule::fromItsDate);

// The findings on the first `count` certificates of `chain` (leaf first,
// each issued by the next, a self-signed top by itself; a top that is not
// self-signed has no issuer and so no verdict), each judged by `rule`.
std::vector<RevocationFinding> ChainRevocation(const std::vector<X509*>& chain, size_t count,
                                               const std::vector<X509_CRL*>& crls, time_t when,
                                               RevocationRule rule = RevocationRule::fromItsDate);

// How the trace names the certificate at `depth` of `chain` whose leaf it
// calls `leaf`: `leaf` itself, or "<leaf>'s CA <subject>" for a CA above it.
std::string ChainMemberText(const std::vector<X509*>& chain, size_t depth, const std::string& leaf);

// Why the certificate at `depth` of `chain` was found revoked, in the words
// of the platform's trace: "<leaf> is revoked: the CRL of <issuer> issued
// <time> lists serial <hex> as revoked since <time>, and <timeName> is
// <when>", or "<leaf>'s CA <subject> is revoked: ..." for a CA above it. A
// revocation that voids everything the key signed says why before ", and":
// " for key compromise, which voids all its key signed", " without a
// reason, which ...", " for CA compromise, which ...".
std::string RevocationRefusal(const std::vector<X509*>& chain, size_t depth, const RevocationFinding& finding,
                              const std::string& leaf, const std::string& timeName, time_t when);

// Why the status of the certificate at `depth` of `chain` is unknown, in
// the words of the platform's trace: "<leaf>'s revocation status at
// <timeName> <when> could not be checked: no CRL of <issuer> vouches for
// it: " and `finding.why`; "...: no CRL of <issuer> is at hand" without
// one, "...: it has no issuer on the chain" for a top that is not
// self-signed. A CA above the leaf is named as RevocationRefusal names it.
std::string RevocationUnknown(const std::vector<X509*>& chain, size_t depth, const RevocationFinding& finding,
                              const std::string& leaf, const std::string& timeName, time_t when);

// A name (RFC 2253) and a time (ISO 8601, UTC) as the trace shows them:
// printable, "?" when they cannot be printed.
std::string NameText(const X509_NAME* name);
std::string TimeText(const ASN1_TIME* time);
std::string TimeText(time_t when);

}  // namespace mavik

#endif
