/*
 * Builds certificates, requests, CRLs and single extension values with OpenSSL from short texts.
 * Names go through makeName, and extensions through makeExtension, which parses the caller's
 * sections into a configuration for OpenSSL to look things up in. The three signed objects are
 * filled in first and signed last, with the key that makeKey returns. A step that check finds
 * failed ends in a std::runtime_error naming it.
 */
#include "OpenSslMade.h"

#include <openssl/asn1.h>
#include <openssl/conf.h>

#include <stdexcept>

namespace pkitest {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// OpenSSL's configuration database, from which extension values read their
// lists and "@section" references.
class Config {
 public:
  // The memory BIO reads the string in place, and is freed before check can throw.
  explicit Config(const std::string& sections) : conf_(NCONF_new(nullptr)) {
    BIO* text = BIO_new_mem_buf(sections.data(), static_cast<int>(sections.size()));
    long errorLine = 0;
    const bool loaded = NCONF_load_bio(conf_, text, &errorLine) == 1;
    BIO_free(text);
    check(loaded, "configuration sections");
  }
  ~Config() { NCONF_free(conf_); }
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  CONF* get() const { return conf_; }

 private:
  CONF* conf_;
};

Owned<X509_EXTENSION> makeExtension(X509V3_CTX* context, const std::string& name, const std::string& value,
                                    const std::string& sections) {
  const Config config(sections);
  // The context keeps only a pointer, good until this function returns, so each extension sets its
  // own configuration.
  X509V3_set_nconf(context, config.get());
  Owned<X509_EXTENSION> extension(X509V3_EXT_nconf(config.get(), context, name.c_str(), value.c_str()));
  check(extension != nullptr, name.c_str());
  return extension;
}

}  // namespace

Owned<X509_NAME> makeName(const std::string& text) {
  Owned<X509_NAME> name(X509_NAME_new());
  // Starts after the leading '/'. "/O=a/CN=b+OU=c" splits into "O=a" and "CN=b+OU=c", and the
  // second is split again at its '+'.
  size_t start = 1;
  while (start < text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    // "type=value+type=value": the elements of one multi-valued RDN.
    int set = 0;
    // A set of 0 starts a new RDN and -1 joins the one before, so the elements after the first go
    // into the same RDN.
    for (size_t part = start; part < end; set = -1) {
      size_t partEnd = text.find('+', part);
      if (partEnd == std::string::npos || partEnd > end) partEnd = end;
      const std::string element = text.substr(part, partEnd - part);
      const size_t equals = element.find('=');
      check(X509_NAME_add_entry_by_txt(name.get(), element.substr(0, equals).c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(element.c_str() + equals + 1), -1, -1,
                                       set) == 1,
            element.c_str());
      part = partEnd + 1;
    }
    start = end + 1;
  }
  return name;
}

Owned<X509> makeCertificate(const std::string& subject, const ExtensionTexts& extensions, const std::string& sections) {
  Owned<EVP_PKEY> key = makeKey();
  Owned<X509> certificate(X509_new());
  // Versions are stored as one less than their number: 2 is v3, which extensions need.
  check(X509_set_version(certificate.get(), 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 0x1234567);
  Owned<X509_NAME> name = makeName(subject);
  X509_set_subject_name(certificate.get(), name.get());
  X509_set_issuer_name(certificate.get(), name.get());
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400L * 365);
  X509_set_pubkey(certificate.get(), key.get());
  X509V3_CTX context;
  // The certificate is its own issuer. Its public key is already set, as a key identifier made by
  // hashing reads it from here.
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  for (const auto& [extensionName, value] : extensions) {
    Owned<X509_EXTENSION> extension = makeExtension(&context, extensionName, value, sections);
    check(X509_add_ext(certificate.get(), extension.get(), -1) == 1, extensionName.c_str());
  }
  // Signing comes last because the signature covers the fields and extensions set above; the call
  // returns the signature's length, hence > 0.
  check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign");
  return certificate;
}

Owned<X509_REQ> makeRequest(const std::string& subject, const ExtensionTexts& extensions, const std::string& sections) {
  Owned<EVP_PKEY> key = makeKey();
  Owned<X509_REQ> request(X509_REQ_new());
  Owned<X509_NAME> name = makeName(subject);
  X509_REQ_set_subject_name(request.get(), name.get());
  X509_REQ_set_pubkey(request.get(), key.get());
  if (!extensions.empty()) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, nullptr, nullptr, request.get(), nullptr, 0);
    STACK_OF(X509_EXTENSION)* stack = sk_X509_EXTENSION_new_null();
    for (const auto& [extensionName, value] : extensions) {
      // The stack stores the pointer itself, so release hands over ownership;
      // sk_X509_EXTENSION_pop_free frees the extensions once the request has encoded them.
      sk_X509_EXTENSION_push(stack, makeExtension(&context, extensionName, value, sections).release());
    }
    check(X509_REQ_add_extensions(request.get(), stack) == 1, "request extensions");
    sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);
  }
  check(X509_REQ_sign(request.get(), key.get(), EVP_sha256()) > 0, "sign request");
  return request;
}

Owned<X509_CRL> makeCrl(const std::string& issuer, const std::vector<long>& revoked) {
  Owned<EVP_PKEY> key = makeKey();
  Owned<X509_CRL> crl(X509_CRL_new());
  X509_CRL_set_version(crl.get(), 1);
  Owned<X509_NAME> name = makeName(issuer);
  X509_CRL_set_issuer_name(crl.get(), name.get());
  ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
  X509_CRL_set1_lastUpdate(crl.get(), now);
  ASN1_TIME_free(now);
  for (long serial : revoked) {
    X509_REVOKED* entry = X509_REVOKED_new();
    Owned<ASN1_INTEGER> number(ASN1_INTEGER_new());
    ASN1_INTEGER_set(number.get(), serial);
    X509_REVOKED_set_serialNumber(entry, number.get());
    ASN1_TIME* when = X509_gmtime_adj(nullptr, -3600);
    X509_REVOKED_set_revocationDate(entry, when);
    ASN1_TIME_free(when);
    // The CRL takes over entry, which must not be freed here; the setters above copied number and
    // when.
    X509_CRL_add0_revoked(crl.get(), entry);
  }
  // Orders the entries by serial number, so {9, 3} comes out as 3, 9. It precedes signing because
  // the signature covers the list.
  X509_CRL_sort(crl.get());
  check(X509_CRL_sign(crl.get(), key.get(), EVP_sha256()) > 0, "sign CRL");
  return crl;
}

Norvane::CBlob extensionValue(const std::string& name, const std::string& value, const std::string& sections) {
  X509V3_CTX context;
  // X509V3_CTX_TEST lets a value be parsed with no certificate or request behind it.
  X509V3_set_ctx(&context, nullptr, nullptr, nullptr, nullptr, X509V3_CTX_TEST);
  Owned<X509_EXTENSION> extension = makeExtension(&context, name, value, sections);
  // These are the contents of the extension's OCTET STRING: the encoded value without the
  // extension's name or critical flag. The pointer belongs to extension, which is freed on return.
  const ASN1_OCTET_STRING* octets = X509_EXTENSION_get_data(extension.get());
  return Norvane::CBlob(ASN1_STRING_get0_data(octets), static_cast<unsigned long>(ASN1_STRING_length(octets)));
}

}  // namespace pkitest
