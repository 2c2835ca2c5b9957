// Where a signer's certificate is looked for, and in which order: the one
// look-up that verification takes a signer's certificate by and that
// co-signing judges a co-signer by.
#ifndef VELMORA_SIGNERSOURCES_H
#define VELMORA_SIGNERSOURCES_H

#include <mavik/wincrypt.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "owners.h"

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
// No signature covers the certificates a message carries: anyone may put a
// certificate with a signer's issuer and serial number and another key
// ahead of the genuine one. So every certificate the signer identifier
// names in a source is offered in turn, at most kMostNamed distinct ones
// (a copy of one offered is passed over, so that copies of a twin cannot
// push the genuine one out), as many as the platform's index of a message
// keeps. The first source that names any is the only one offered: a stored
// certificate never stands in for one the message carries.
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

  // The next certificate of `store` after `previous` (which it releases)
  // that `signerId` names.
  static PCCERT_CONTEXT findNamed(HCERTSTORE store, CERT_INFO* signerId, PCCERT_CONTEXT previous);

  // Offers `take` the certificates `signerId` names in the first source
  // that names any, until it takes one: false when it took none.
  template <typename Take>
  bool offer(CERT_INFO* signerId, Take take) {
    for (Source source : {Source::carried, Source::cadesValues, Source::addressBook}) {
      HCERTSTORE store = opened(source);
      if (store == nullptr) continue;
      std::vector<std::string> offered;  // encodings
      for (CertificateRef named(findNamed(store, signerId, nullptr)); named && offered.size() < kMostNamed;
           named.reset(findNamed(store, signerId, named.release()))) {
        std::string encoding(reinterpret_cast<const char*>(named.get()->pbCertEncoded), named.get()->cbCertEncoded);
        if (std::find(offered.begin(), offered.end(), encoding) != offered.end()) continue;
        offered.push_back(std::move(encoding));
        if (take(named.get())) return true;
      }
      if (!offered.empty()) return false;
    }
    return false;
  }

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
