// The message side of the platform's internal interface: what the CAdES
// library needs of a CryptoAPI message handle (libmavik20). Host code never
// includes this.
#ifndef MAVIK_MSG_H
#define MAVIK_MSG_H

#include <openssl/cms.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "certificate_index.h"
#include "crl_index.h"
#include "mavik/wincrypt.h"

namespace mavik {

// How a signer added to a signed message is made.
enum class SignerStyle {
  plain,     // no signed attributes, as CryptoAPI signs data
  cadesBes,  // contentType, messageDigest, signingTime, signing-certificate-v2
};

// An encode handle for a signed message whose signers are made in `style`.
HCRYPTMSG OpenSignedToEncode(DWORD flags, const CMSG_SIGNED_ENCODE_INFO* info,
                                                SignerStyle style);

// The CMS structure of a decoded message, or of an encode handle after its
// final update (borrowed). Null + last error otherwise.
CMS_ContentInfo* MessageCms(HCRYPTMSG message);

// The certificates a signed message carries, indexed; null + last error
// when the handle holds no message yet. Kept until the message changes.
std::shared_ptr<const CertificateIndex> MessageCertificates(HCRYPTMSG message);

// The CRLs of a signed message's crls field, indexed; null + last error
// when the handle holds no message yet. Kept until the message changes.
// Other kinds of revocation information there are not read.
std::shared_ptr<const CrlIndex> MessageCrls(HCRYPTMSG message);

// Adds one signer over the message content and its certificate (unless
// the message carries it already), then does `then` with the signer's
// index; when any of them fails, the message is put back as it was, with
// the failure's last error.
BOOL AddMessageSigner(HCRYPTMSG message, const CMSG_SIGNER_ENCODE_INFO* signer, SignerStyle style,
                      X509* certificate, const std::function<BOOL(DWORD added)>& then);

}  // namespace mavik

#endif
