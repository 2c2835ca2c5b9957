// Which issuer a chain takes for a certificate when several certificates
// bear the issuer's name. OpenSSL takes the first one of that name (and
// authority key identifier) that is valid at the time, among the anchors,
// then among the untrusted certificates in the order it is given them,
// without checking its signature first; so a look-alike (the name, another
// key) that comes first would decide the chain, and the order of an
// unsigned set of certificates with it.
#ifndef MAVIK_ISSUER_CHOICE_H
#define MAVIK_ISSUER_CHOICE_H

#include <openssl/x509_vfy.h>

#include <functional>
#include <memory>
#include <vector>

#include "certificate_index.h"

namespace mavik {

// Makes every chain built over `store` that follows an IssuerSearch take,
// for each certificate, one issuer chosen among all the certificates of the
// issuer's name at hand: the anchors of `anchors` (which must hold the
// store's anchors), the stores' other certificates (`stored`) and those the
// search's knowledge was given, each encoding once. They are ranked: first
// those whose key verifies the certificate's signature and from which
// verified signatures lead on to an anchor, then the rest; within a rank,
// one valid at the time the chain building judges before an expired one,
// the nearest to an anchor among those that lead, one of `anchors` or
// `stored` before one that came with a message or a token, then the one DER
// puts first. OpenSSL is told that the first of these issued the
// certificate, and no other. So no number of look-alikes (the name and key
// identifier, another key), of certificates with the issuer's name and key
// that a stranger signed, or of copies of the issuer's certificate with a
// damaged signature, decides a chain while the issuer is at hand, and no
// order of the certificates does. A certificate is one certificate by what
// its issuer signed: of the copies of one (the same tbsCertificate, the
// signature or what else lies outside it written otherwise) that one key
// verifies, the first of that rank alone leads on, so that nobody makes an
// issuer contested by writing a CA's signature again (an ECDSA signature
// (r, s) verifies as (r, n - s) too); a copy whose signature does not
// verify hides none that does. Signatures are checked only where more than
// one certificate at hand bears the issuer's name, and only of those that
// lead to an anchor: where none does, no chain through the name passes,
// and weighing each of them against each certificate that names it would
// cost each signer of a message the message's size. Each key is checked
// once per certificate (the verdicts are kept for the process, up to 65,536
// of them, past which all are forgotten), and only the certificates a path
// from the issuer's name may pass through are weighed (of that name, of
// their issuers' names, and so on up), so that the cost of a chain grows
// with the certificates at hand and not with their square, nor with the
// other certificates a CA on the way issued. Both indexes must outlive the
// store; either may be null.
void PreferIssuersThatSign(X509_STORE* store, const CertificateIndex* anchors, const CertificateIndex* stored);

// The chains at hand through the issuers that may stand in for the one
// chosen, tried where the chain taken is refused. The first of the rank
// above is taken by the order alone, not by what OpenSSL's checks then say
// of the path through it (basic constraints, key usage, name constraints,
// path length, policies, the validity of the certificates above it) nor by
// what the caller's judgement of its revocation says, each of which judges
// every chain tried: a certificate that its CA issued for a name and key
// but that may not act as a CA, one revoked, or one under an anchor that
// has expired, may come first while a twin of it passes. So where several
// certificates of an issuer's name verify a certificate's signature and
// lead to an anchor (the level is contested), each of them is tried in rank order, depth first, the levels
// nearer the leaf first, until a chain passes, or one is refused for a
// fault of the leaf's own, which no issuer lifts. A chain with no contested
// level is built once, and neither a look-alike nor a copy of a certificate
// at hand makes a level contested, since a look-alike's key verifies
// nothing its name's CA signed and a copy is the certificate it copies: the
// attempts are bounded by the certificates the CAs on the path issued for
// their own names and keys, each of which only such a CA can make.
//
// What the chain buildings over a set of certificates learn of them (which
// lead to an anchor, which signs which, how they rank but for the time
// judged): shared by the chains that build over the same certificates, the
// chains of all the signers of a message and its time stamps' among them,
// so that what depends on the message alone is found once. What a signer
// carries of its own (its CAdES certificate values, a token's
// certificates) is learnt in a layer above the message's: the few
// certificates it adds are weighed against what the message's layer found,
// and which of them, or of the message's, then lead on to an anchor is
// worked out from them, without going over the message's certificates
// again. Every chain building ranks by validity at its own time judged, so
// that the cause a refused chain reports is its own, whatever chain first
// used the knowledge.
class IssuerKnowledge;
// Over the certificates of `sources` (kept alive with it), beside the
// stores' that PreferIssuersThatSign was given.
std::shared_ptr<IssuerKnowledge> NewIssuerKnowledge(std::vector<std::shared_ptr<const CertificateIndex>> sources);
// Over those of `below` and the certificates of `added`.
std::shared_ptr<IssuerKnowledge> NewIssuerKnowledge(std::shared_ptr<IssuerKnowledge> below,
                                                    std::shared_ptr<const CertificateIndex> added);

class IssuerSearch {
 public:
  // The chains it builds choose among the certificates of `knowledge` and
  // learn into it.
  explicit IssuerSearch(std::shared_ptr<IssuerKnowledge> knowledge);
  ~IssuerSearch();
  IssuerSearch(const IssuerSearch&) = delete;
  IssuerSearch& operator=(const IssuerSearch&) = delete;

  // Makes the chain building of `context`, or every one over `store` (for
  // the contexts OpenSSL makes itself), follow this search; the store must
  // be one PreferIssuersThatSign was given, and this search's alone while
  // it follows it. Every attempt builds over the same certificates and
  // judges at the same time.
  void Follow(X509_STORE_CTX* context);
  void Follow(X509_STORE* store);
  void Leave(X509_STORE* store);

  // What a chain tried came to: it passes, it is refused, or it is refused
  // for a fault that every chain of its certificate has whichever issuers
  // it takes (chain_checks.h, RefusedWhateverTheIssuers), where no other
  // chain is tried.
  enum class Verdict { passes, refused, refusedThroughEveryIssuer };

  // Calls `attempt` for each chain tried, which builds and judges one
  // under the choices this search forces, sets `built` to its certificates
  // (leaf first, borrowed, alive for the whole search) and gives its
  // verdict. True where one passes, which is then the last one tried; false
  // where none does.
  using Attempt = std::function<Verdict(std::vector<X509*>& built)>;
  bool Run(const Attempt& attempt);

  // The certificates above `certificate` that the chain building of
  // `context` (which follows this search) takes under its choices, up to an
  // anchor or as far as an issuer is at hand: the choice reads the
  // certificates of the knowledge, not those of the context, so OpenSSL is
  // given these as its untrusted certificates and builds that chain without
  // searching all of them at each step.
  std::vector<X509*> Path(X509_STORE_CTX* context, X509* certificate);
  static constexpr size_t kLongestWalk = 32;

  struct State;

 private:
  Verdict Explore(const Attempt& attempt, const std::vector<std::pair<const X509*, X509*>>& fixed);

  std::unique_ptr<State> state_;
};

}  // namespace mavik

#endif
