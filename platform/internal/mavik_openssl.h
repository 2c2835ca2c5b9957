// OpenSSL objects in the platform's libraries: owners that free them, and
// the one way to turn one into its DER bytes.
#ifndef MAVIK_OPENSSL_H
#define MAVIK_OPENSSL_H

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mavik {

template <typename T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* value) const { Free(value); }
};
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, OpenSslFree<X509_CRL, X509_CRL_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, OpenSslFree<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX, X509_STORE_CTX_free>>;

// A stack of certificates that are borrowed (only the stack is freed) or
// owned (each certificate is freed with it).
struct BorrowedCertificatesFree {
  void operator()(STACK_OF(X509) * certificates) const { sk_X509_free(certificates); }
};
struct OwnedCertificatesFree {
  void operator()(STACK_OF(X509) * certificates) const { sk_X509_pop_free(certificates, X509_free); }
};
using BorrowedCertificatesPtr = std::unique_ptr<STACK_OF(X509), BorrowedCertificatesFree>;
using OwnedCertificatesPtr = std::unique_ptr<STACK_OF(X509), OwnedCertificatesFree>;

// The certificates of `owned`, borrowed, in their order.
inline std::vector<X509*> Borrowed(const std::vector<X509Ptr>& owned) {
  std::vector<X509*> borrowed;
  borrowed.reserve(owned.size());
  for (const X509Ptr& certificate : owned) borrowed.push_back(certificate.get());
  return borrowed;
}

// `encode` is the object's i2d function; empty when it cannot be encoded.
template <typename T>
std::vector<uint8_t> EncodeDer(const T* value, int (*encode)(const T*, unsigned char**)) {
  std::vector<uint8_t> out;
  int size = value == nullptr ? 0 : encode(value, nullptr);
  if (size <= 0) return out;
  out.resize(static_cast<size_t>(size));
  unsigned char* cursor = out.data();
  if (encode(value, &cursor) != size) out.clear();
  return out;
}

}  // namespace mavik

#endif
