// Reading a SignerInfo the way the CAdES functions need it.
#ifndef SELLOW_SIGNER_ATTRIBUTES_H
#define SELLOW_SIGNER_ATTRIBUTES_H

#include <openssl/cms.h>

#include <ctime>

#include "evidence.h"
#include "mavik/wincrypt.h"

namespace sellow {

// The signer at `index`, or null + CRYPT_E_SIGNER_NOT_FOUND.
CMS_SignerInfo* SignerAt(CMS_ContentInfo* cms, DWORD index);

// The signature octets (the content of SignerInfo.signature).
Bytes SignatureValue(CMS_SignerInfo* signer);
const EVP_MD* SignerDigest(CMS_SignerInfo* signer);

// The first value of an unsigned attribute (DER), and optionally the whole
// encoded attribute. False when the signer has no such attribute.
bool UnsignedValue(CMS_SignerInfo* signer, const char* oid, Bytes& value, Bytes* attribute = nullptr);
bool HasUnsigned(CMS_SignerInfo* signer, const char* oid);
bool AddUnsigned(CMS_SignerInfo* signer, const char* oid, const Bytes& value);

// The signingTime attribute; false when absent or unreadable.
bool SigningTime(CMS_SignerInfo* signer, time_t& when);

// The certificate of the signer among `candidates` that also matches its
// signing-certificate attribute when it has one.
X509* MatchSignerCertificate(CMS_SignerInfo* signer, const std::vector<X509*>& candidates);

}  // namespace sellow

#endif
