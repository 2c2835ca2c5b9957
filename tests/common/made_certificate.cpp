/*
 * Builds one X.509 certificate in memory and returns it as PEM. The key to certify, and the
 * issuer's certificate and key unless it is a root, are read from the PKI directory; names, dates
 * and public key are filled in, then the extensions, and the signature comes last because it
 * covers all of them. Each step runs only if the ones before it succeeded, and a failure ends in
 * an empty string.
 */
#include "made_certificate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "openssl_values.h"

namespace testing_support {
namespace {

// `value` is in the syntax of an OpenSSL configuration file. The context lends the subject and
// issuer certificates to values computed from them, such as "hash". X509_add_ext stores a copy, so
// the local extension is still freed here.
bool addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value), X509_EXTENSION_free);
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool setTime(ASN1_TIME* field, time_t when) { return ASN1_TIME_set(field, when) != nullptr; }

bool addKindExtensions(X509* certificate, X509* issuer, CertificateKind kind) {
  switch (kind) {
    case CertificateKind::signer:
      return addExtension(certificate, issuer, NID_basic_constraints, "CA:FALSE") &&
             addExtension(certificate, issuer, NID_key_usage, "digitalSignature, keyEncipherment");
    case CertificateKind::timeStamping:
      return addExtension(certificate, issuer, NID_basic_constraints, "CA:FALSE") &&
             addExtension(certificate, issuer, NID_key_usage, "critical, digitalSignature, nonRepudiation") &&
             addExtension(certificate, issuer, NID_ext_key_usage, "critical, timeStamping");
    case CertificateKind::root:
      // "hash" derives the identifier from the certificate's public key, so the key must be set
      // before the extensions are added.
      return addExtension(certificate, issuer, NID_basic_constraints, "critical, CA:TRUE") &&
             addExtension(certificate, issuer, NID_key_usage, "critical, keyCertSign, cRLSign") &&
             addExtension(certificate, issuer, NID_subject_key_identifier, "hash");
  }
  return false;
}

}  // namespace

std::string madeCertificate(const std::string& pki, const CertificateTerms& terms) {
  const bool root = terms.kind == CertificateKind::root;
  Owned<EVP_PKEY> key = readPem<EVP_PKEY>(pki + "/" + terms.key + ".key", PEM_read_PrivateKey, EVP_PKEY_free);
  // A root has no issuer to read: both issuer values stay null, and its own name and key take
  // their place below.
  Owned<X509> issuer = root ? Owned<X509>(nullptr, X509_free)
                            : readPem<X509>(pki + "/" + terms.issuer + ".pem", PEM_read_X509, X509_free);
  Owned<EVP_PKEY> issuerKey =
      root ? Owned<EVP_PKEY>(nullptr, EVP_PKEY_free)
           : readPem<EVP_PKEY>(pki + "/" + terms.issuer + ".key", PEM_read_PrivateKey, EVP_PKEY_free);
  Owned<X509> certificate(X509_new(), X509_free);
  Owned<X509_NAME> subject(X509_NAME_new(), X509_NAME_free);
  const auto text = [](const char* value) { return reinterpret_cast<const unsigned char*>(value); };
  // Version 2 is the encoding of X.509 v3, the version that allows extensions. The checks on the
  // loaded values stand first, so that later calls never receive a null one.
  bool made = key && (root || (issuer && issuerKey)) && certificate && subject &&
              X509_set_version(certificate.get(), 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), terms.serial) == 1 &&
              X509_NAME_add_entry_by_txt(subject.get(), "C", MBSTRING_ASC, text("RU"), -1, -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(subject.get(), "O", MBSTRING_ASC, text("Velmora Test"), -1, -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(subject.get(), "CN", MBSTRING_UTF8, text(terms.commonName), -1, -1, 0) == 1 &&
              X509_set_subject_name(certificate.get(), subject.get()) == 1 &&
              X509_set_issuer_name(certificate.get(),
                                   root ? subject.get() : X509_get_subject_name(issuer.get())) == 1 &&
              setTime(X509_getm_notBefore(certificate.get()), terms.notBefore) &&
              setTime(X509_getm_notAfter(certificate.get()), terms.notAfter) &&
              X509_set_pubkey(certificate.get(), key.get()) == 1;
  made = made && addKindExtensions(certificate.get(), root ? certificate.get() : issuer.get(), terms.kind);
  // This may be null when the issuer's key could not be read; `made` is then false and X509_sign
  // is not reached.
  EVP_PKEY* signing = root ? key.get() : issuerKey.get();
  if (!made || X509_sign(certificate.get(), signing, EVP_get_digestbyname("md_gost12_256")) <= 0) return std::string();
  Owned<BIO> pem(BIO_new(BIO_s_mem()), BIO_free_all);
  char* written = nullptr;
  // `written` points into the BIO's own buffer, so the string must be copied before `pem` is
  // freed.
  const long size =
      pem && PEM_write_bio_X509(pem.get(), certificate.get()) == 1 ? BIO_get_mem_data(pem.get(), &written) : 0;
  return size > 0 ? std::string(written, static_cast<size_t>(size)) : std::string();
}

}  // namespace testing_support
