// What a signer's signed attributes claim about the content and about the
// signer's certificate (RFC 5652 11.1, RFC 2634 5.4, RFC 5035). The
// signature covers these claims, so a false one makes a signature worthless
// even when it verifies: the content would be read as another type, or the
// signature taken for another certificate's. Every attribute value is
// outside bytes: its shape is checked before OpenSSL reads any part of it.
#ifndef MAVIK_SIGNED_ATTRIBUTES_H
#define MAVIK_SIGNED_ATTRIBUTES_H

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <optional>

#include "certificate_index.h"

namespace mavik {

// Every value of every content-type attribute of the signer names the type
// of the message's content. True when the signer has none.
bool ContentTypeAttributeHolds(CMS_ContentInfo* cms, CMS_SignerInfo* signer);

// Every value of every signing-certificate attribute of the signer (ESS
// signingCertificate and signingCertificateV2) names `certificate` as its
// first certificate: by its hash (SHA-1 in the first form; in the second the
// attribute's hash algorithm, SHA-256 when it names none) and, when the
// identifier carries them, by its issuer and serial number. True when the
// signer has none. A message's signer, or a time-stamp token's.
bool SigningCertificateAttributesName(CMS_SignerInfo* signer, X509* certificate);
bool SigningCertificateAttributesName(PKCS7_SIGNER_INFO* signer, X509* certificate);

// The hash by which the signer's signing-certificate attributes name its
// certificate: that of the first identifier of the first value of its
// signingCertificateV2 attribute, else of its signingCertificate attribute,
// with the algorithm it was made by. Every value must name the same
// certificate for SigningCertificateAttributesName to take it, so a
// certificate they name is among those that have this hash. None when the
// signer has neither attribute; the digest is null when that value does
// not read or names a hash algorithm the platform does not have, so that
// the attributes name no certificate at all.
std::optional<CertificateHash> SigningCertificateHashOf(CMS_SignerInfo* signer);
std::optional<CertificateHash> SigningCertificateHashOf(PKCS7_SIGNER_INFO* signer);

}  // namespace mavik

#endif
