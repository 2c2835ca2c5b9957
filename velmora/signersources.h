// Where a signer's certificate is looked for, and which certificates are
// its candidates: the one look-up of the PKCS#7 way of verification
// (signerverdict.h), which co-signing judges a co-signer by too.
#ifndef VELMORA_SIGNERSOURCES_H
#define VELMORA_SIGNERSOURCES_H

#include <mavik/wincrypt.h>

#include <functional>
#include <utility>
#include <vector>

#include "handle_owners.h"

namespace velmora {

// Whether two certificates have the same encoding, byte for byte.
bool sameEncoding(PCCERT_CONTEXT a, PCCERT_CONTEXT b);

// The certificate values (CAdES) of every signer of a message in one
// memory store: a co-signer may carry the certificate. A value that does
// not decode is passed over. Null when the store does not open.
HCERTSTORE openCadesValues(HCRYPTMSG message);

// Where PKCS#7 signers' certificates are looked for, in this order: the
// message's certificates, the CAdES certificate values of every signer, the
// address book. Each is opened once, when a signer first needs it, and
// searched through the platform's indexes (by issuer and serial number, or
// by subject key identifier), so that a message costs its size once however
// many signers and certificates it holds.
//
// No signature covers the certificates a message carries: anyone may add a
// certificate with a signer's issuer and serial number and another key, or
// a twin of the signer's certificate with its key, and any encoder may
// change their order. So every certificate the signer identifier names in
// a source is a candidate, each once (a copy counts once, so that copies of
// a twin cannot push the genuine one out), at most kMostNamed of them, as
// many as the platform's index of a message keeps: those DER puts first,
// in that order. The first source that names any is the only one taken
// from: a stored certificate never stands in for one the message carries.
class SignerCertificateSources {
 public:
  // Opens a source: a store that the sources then own, or null when it
  // does not open, which passes the source over.
  using Opener = std::function<HCERTSTORE()>;

  SignerCertificateSources(Opener carried, Opener cadesValues, Opener addressBook)
      : openers_{std::move(carried), std::move(cadesValues), std::move(addressBook)} {}

  // The store of the message's certificates and CRLs; null when it does
  // not open.
  HCERTSTORE messageStore() { return opened(carried); }

  // The candidates for the certificate of the signer `signerId` names, in
  // the first source that names any, in DER order; none when no source
  // does.
  std::vector<CertificateRef> named(CERT_INFO* signerId);

 private:
  static constexpr size_t kMostNamed = 16;

  enum Source { carried, cadesValues, addressBook, sourceCount };

  // A source that does not open is passed over, and not tried again.
  HCERTSTORE opened(Source source) {
    if (!tried_[source]) {
      tried_[source] = true;
      stores_[source].reset(openers_[source]());
    }
    return stores_[source].get();
  }

  Opener openers_[sourceCount];
  bool tried_[sourceCount] = {};
  StoreHandle stores_[sourceCount];
};

}  // namespace velmora

#endif
