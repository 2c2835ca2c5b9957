// Certificates, requests and CRLs that OpenSSL makes in the test process:
// the independent implementation our encodings are held against.
#ifndef TESTS_PKI_OPENSSLMADE_H
#define TESTS_PKI_OPENSSLMADE_H

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "norvane/Blob.h"

namespace pkitest {

struct OpenSslFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_REQ* request) const { X509_REQ_free(request); }
  void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
  void operator()(ASN1_STRING* string) const { ASN1_STRING_free(string); }  // integers and times too
  void operator()(BIGNUM* number) const { BN_free(number); }
  void operator()(BN_CTX* context) const { BN_CTX_free(context); }
  void operator()(GENERAL_NAME* name) const { GENERAL_NAME_free(name); }
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
  void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
  void operator()(X509_ALGOR* algorithm) const { X509_ALGOR_free(algorithm); }
};
template <class T>
using Owned = std::unique_ptr<T, OpenSslFree>;

// The DER of any OpenSSL object through its i2d function.
template <class T>
Norvane::CBlob der(const T* object, int (*i2d)(const T*, unsigned char**)) {
  unsigned char* out = nullptr;
  const int length = i2d(object, &out);
  Norvane::CBlob bytes(out, length > 0 ? static_cast<unsigned long>(length) : 0);
  OPENSSL_free(out);
  return bytes;
}

inline Owned<EVP_PKEY> makeKey() { return Owned<EVP_PKEY>(EVP_EC_gen("P-256")); }

// Extensions in OpenSSL's configuration syntax, name and value.
using ExtensionTexts = std::vector<std::pair<std::string, std::string>>;

// A self-signed certificate with the given subject (OpenSSL's
// "/C=RU/O=Org/CN=Test" form, UTF-8) and extensions; `sections` is the
// configuration text that "@section" values refer to.
Owned<X509> makeCertificate(const std::string& subject, const ExtensionTexts& extensions = {},
                            const std::string& sections = "");
// A request with the given subject and requested extensions.
Owned<X509_REQ> makeRequest(const std::string& subject, const ExtensionTexts& extensions = {},
                            const std::string& sections = "");
// A CRL of the given issuer with revoked serial numbers.
Owned<X509_CRL> makeCrl(const std::string& issuer, const std::vector<long>& revoked);
// A name in OpenSSL's "/type=value/..." form ("+" between the elements of
// one RDN), values as UTF-8.
Owned<X509_NAME> makeName(const std::string& text);

// The DER of an extension's value as OpenSSL makes it from its configuration
// text (the contents of extnValue).
Norvane::CBlob extensionValue(const std::string& name, const std::string& value, const std::string& sections = "");

}  // namespace pkitest

#endif  // TESTS_PKI_OPENSSLMADE_H
