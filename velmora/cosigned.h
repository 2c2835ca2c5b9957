// The message a co-signer joins, as its verification will read it once the
// co-signer's record is in: what a candidate co-signer is judged on.
#ifndef VELMORA_COSIGNED_H
#define VELMORA_COSIGNED_H

#include <mavik/wincrypt.h>

#include "owners.h"

namespace velmora {

// A decoded message that a co-signer will join. The record co-signing makes
// names the co-signer's certificate by issuer and serial number, and the
// message may carry other certificates under them (twins, which no
// signature covers): verification takes the first certificate its look-up
// offers whose key verifies the record's signature, not necessarily the
// one selection found in the stores.
class CoSignedMessage {
 public:
  // `addsCertificate`: co-signing adds the co-signer's certificate to the
  // message's certificates; `namesCertificate`: the co-signer's record
  // names its certificate in a signing-certificate attribute (CAdES).
  CoSignedMessage(HCRYPTMSG message, bool addsCertificate, bool namesCertificate);
  CoSignedMessage(const CoSignedMessage&) = delete;
  CoSignedMessage& operator=(const CoSignedMessage&) = delete;

  // The message's certificates and the CRLs of its crls field, the evidence
  // besides the stores that a co-signer's chain is built with; null when
  // it does not open.
  HCERTSTORE store() const { return store_.get(); }

  // The certificate that verification will take for a record that
  // `candidate`'s key signs: the first certificate verification's look-up
  // offers (the message's certificates as they will be after co-signing,
  // the certificate values of its signers, then the address book, for
  // which the candidate stands) whose key is the candidate's and, where the
  // record names its certificate, that is the candidate. Null when
  // verification would take none, or when the message's certificates
  // cannot be read.
  CertificateRef certificateTakenFor(const CERT_CONTEXT* candidate);

 private:
  HCERTSTORE namedWith(const CERT_CONTEXT* candidate) const;

  HCRYPTMSG message_;
  StoreHandle store_;
  bool addsCertificate_;
  bool namesCertificate_;
};

}  // namespace velmora

#endif
