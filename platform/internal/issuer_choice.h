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

#include "certificate_index.h"

namespace mavik {

// Makes every chain built over `store` take, for each certificate, one
// issuer chosen among all the certificates of the issuer's name at hand:
// the anchors of `anchors` (which must hold the store's anchors) and the
// untrusted certificates of the chain building, each encoding once. They
// are ranked: first those whose key verifies the certificate's signature
// and from which verified signatures lead on to an anchor, then those
// whose key verifies it, then the rest; within a rank, one valid at the
// time judged before an expired one, the nearest to an anchor among those
// that lead, one of `anchors` or `stored` (the stores' other certificates)
// before one that came with a message or a token, then the one DER puts
// first. OpenSSL is told that the first of these issued the certificate,
// and no other. So no number of look-alikes (the name and key identifier,
// another key), of certificates with the issuer's name and key that a
// stranger signed, or of copies of the issuer's certificate with a damaged
// signature, decides a chain while the issuer is at hand, and no order of
// the certificates does. Signatures are checked only where more than one
// certificate at hand may be the issuer by OpenSSL's check, each key once
// per certificate (the verdicts are kept for the process, so the chains of
// all the signers of a message check a certificate of their issuers' names
// once), and only the certificates a path from the issuer's name may pass
// through are weighed (of that name, of their issuers' names, and so on
// up), so that the cost of a chain grows with the certificates at hand
// and not with their square, nor with the other certificates a CA on the
// way issued. Both indexes
// must outlive the store; either may be null.
void PreferIssuersThatSign(X509_STORE* store, const CertificateIndex* anchors, const CertificateIndex* stored);

}  // namespace mavik

#endif
