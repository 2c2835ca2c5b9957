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

// Makes every chain built over `store` take, for each certificate, the
// best issuer at hand (an anchor of `anchors`, which must hold the store's
// anchors and outlive it, or an untrusted certificate of the chain's),
// wherever it stands among the certificates of that name: one whose key
// verifies the certificate's signature and from which verified signatures
// lead on to an anchor; where none does, one whose key verifies the
// signature; where none does either, OpenSSL's own choice stands and the
// chain fails on that signature, as it did. So neither a look-alike (the
// name and key identifier, another key) nor a certificate with the
// issuer's name and key that a stranger signed, nor a copy of the issuer's
// certificate with a damaged signature, decides a chain while the issuer is
// at hand. Signatures are checked only where more than one certificate at
// hand may be the issuer, each once per chain built; of the untrusted
// certificates of one name, the first 16 in the order given are weighed
// (as many as a message's index keeps of a name), so that a chain costs
// no more for thousands of them, and one beyond them is taken only where
// none weighed verifies the signature. Among several
// issuers equally good, OpenSSL's order decides: a valid one before an
// expired one, then the anchors, then the untrusted certificates in the
// order given, which the caller makes independent of any message's order.
void PreferIssuersThatSign(X509_STORE* store, const CertificateIndex* anchors);

}  // namespace mavik

#endif
