// Certificates made at test time on the terms a case needs (a validity of
// given bounds; a signer's, a time-stamp authority's or a root's), for a key
// of the test PKI and signed by a CA of it or by that key itself.
#ifndef VELMORA_TESTS_MADE_CERTIFICATE_H
#define VELMORA_TESTS_MADE_CERTIFICATE_H

#include <ctime>
#include <string>

namespace testing_support {

enum class CertificateKind {
  signer,        // keyUsage digitalSignature and keyEncipherment
  timeStamping,  // a time-stamp authority's: critical extendedKeyUsage timeStamping
  root,          // a self-signed CA that signs certificates and CRLs
};

struct CertificateTerms {
  const char* issuer;      // the fixture CA that signs it, with its key; unused for a root
  const char* key;         // the fixture key it certifies
  const char* commonName;  // its subject: C=RU, O=Velmora Test, CN=<commonName>
  long serial;
  time_t notBefore;
  time_t notAfter;
  CertificateKind kind;
};

// The certificate (PEM) on `terms`, the fixture certificate and key of a
// name being `<pki>/<name>.pem` and `<pki>/<name>.key`; empty when it
// cannot be made. The keys are GOST keys: the platform must have loaded the
// engine already, as it does at its first store or message.
std::string madeCertificate(const std::string& pki, const CertificateTerms& terms);

}  // namespace testing_support

#endif
