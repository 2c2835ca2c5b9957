// A self-signed EC certificate made with OpenSSL at run time, for the tests
// and the benchmark of the run-time (no key material is kept anywhere).
#ifndef TESTS_ASN1RT_TEST_CERTIFICATE_H
#define TESTS_ASN1RT_TEST_CERTIFICATE_H

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace asn1rt_tree {

// Builds a self-signed P-256 certificate in memory and returns its DER octets. makeCertificate
// fills an X509 object, has addExtension append each extension, signs once everything is in place
// and then encodes. Key and certificate sit in owning pointers whose deleter calls the OpenSSL
// free function named in the pointer type.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

inline void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate, so the "hash" key identifier comes from the
  // public key that must already be set in cert.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return;
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a duplicate, so this one still has to be freed.
  X509_EXTENSION_free(ext);
}

inline std::vector<uint8_t> makeCertificate() {
  KeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert) {
    std::fprintf(stderr, "cannot make the benchmark certificate\n");
    std::exit(1);
  }
  // Versions count from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1234567);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const char* fields[][2] = {{"C", "RU"}, {"ST", "Moscow"}, {"O", "Example Organisation"},
                             {"OU", "Benchmarks"}, {"CN", "asn1rt benchmark certificate"}};
  for (const auto& field : fields)
    X509_NAME_add_entry_by_txt(name, field[0], MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(field[1]), -1,
                               -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign");
  addExtension(cert.get(), NID_subject_key_identifier, "hash");
  addExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  // Signing comes last because the signature covers all the fields above.
  X509_sign(cert.get(), key.get(), EVP_sha256());
  // A null pointer makes i2d_X509 allocate the buffer itself.
  unsigned char* der = nullptr;
  int len = i2d_X509(cert.get(), &der);
  std::vector<uint8_t> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

}  // namespace asn1rt_tree

#endif  // TESTS_ASN1RT_TEST_CERTIFICATE_H
