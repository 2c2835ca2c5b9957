#include "made_crl.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace testing_support {
namespace {

template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

template <typename T>
Owned<T> readPem(const std::string& path, T* (*reader)(FILE*, T**, pem_password_cb*, void*), void (*free)(T*)) {
  FILE* file = std::fopen(path.c_str(), "r");
  Owned<T> value(file != nullptr ? reader(file, nullptr, nullptr, nullptr) : nullptr, free);
  if (file != nullptr) std::fclose(file);
  return value;
}

// The entry of `terms.listed`, with its reason when it has one.
bool addEntry(X509_CRL* crl, const std::string& pki, const CrlTerms& terms) {
  Owned<X509> listed = readPem<X509>(pki + "/" + terms.listed + ".pem", PEM_read_X509, X509_free);
  Owned<ASN1_TIME> revokedAt(ASN1_TIME_set(nullptr, terms.revokedAt), ASN1_TIME_free);
  Owned<ASN1_ENUMERATED> reason(ASN1_ENUMERATED_new(), ASN1_ENUMERATED_free);
  X509_REVOKED* entry = X509_REVOKED_new();
  const bool made = listed && revokedAt && reason && entry &&
                    X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(listed.get())) == 1 &&
                    X509_REVOKED_set_revocationDate(entry, revokedAt.get()) == 1 &&
                    (terms.reason < 0 || (ASN1_ENUMERATED_set(reason.get(), terms.reason) == 1 &&
                                          X509_REVOKED_add1_ext_i2d(entry, NID_crl_reason, reason.get(), 0, 0) == 1)) &&
                    X509_CRL_add0_revoked(crl, entry) == 1;
  if (!made) X509_REVOKED_free(entry);
  return made;
}

bool addDistributionPoint(X509_CRL* crl, unsigned limits) {
  Owned<ISSUING_DIST_POINT> point(ISSUING_DIST_POINT_new(), ISSUING_DIST_POINT_free);
  if (!point) return false;
  const int kTrue = 0xFF;  // DER's TRUE
  point->onlyuser = (limits & kOnlyUser) != 0 ? kTrue : 0;
  point->onlyCA = (limits & kOnlyCa) != 0 ? kTrue : 0;
  point->onlyattr = (limits & kOnlyAttributes) != 0 ? kTrue : 0;
  point->indirectCRL = (limits & kIndirect) != 0 ? kTrue : 0;
  if ((limits & kSomeReasons) != 0) {
    point->onlysomereasons = ASN1_BIT_STRING_new();
    if (point->onlysomereasons == nullptr ||
        ASN1_BIT_STRING_set_bit(point->onlysomereasons, CRL_REASON_KEY_COMPROMISE, 1) != 1)
      return false;
  }
  if ((limits & kNamedPoint) != 0) {
    point->distpoint = DIST_POINT_NAME_new();
    GENERAL_NAME* uri = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (point->distpoint == nullptr || uri == nullptr || text == nullptr ||
        ASN1_STRING_set(text, "http://crl.example/ca.crl", -1) != 1) {
      GENERAL_NAME_free(uri);
      ASN1_IA5STRING_free(text);
      return false;
    }
    GENERAL_NAME_set0_value(uri, GEN_URI, text);
    point->distpoint->type = 0;
    point->distpoint->name.fullname = sk_GENERAL_NAME_new_null();
    if (point->distpoint->name.fullname == nullptr || sk_GENERAL_NAME_push(point->distpoint->name.fullname, uri) <= 0) {
      GENERAL_NAME_free(uri);
      return false;
    }
  }
  return X509_CRL_add1_ext_i2d(crl, NID_issuing_distribution_point, point.get(), 1, 0) == 1;
}

bool addForeignCritical(X509_CRL* crl) {
  Owned<ASN1_OBJECT> kind(OBJ_txt2obj("1.2.643.100.999.2", 1), ASN1_OBJECT_free);
  Owned<ASN1_OCTET_STRING> value(ASN1_OCTET_STRING_new(), ASN1_OCTET_STRING_free);
  const unsigned char null[] = {0x05, 0x00};
  if (!kind || !value || ASN1_OCTET_STRING_set(value.get(), null, sizeof null) != 1) return false;
  Owned<X509_EXTENSION> extension(X509_EXTENSION_create_by_OBJ(nullptr, kind.get(), 1, value.get()),
                                  X509_EXTENSION_free);
  return extension && X509_CRL_add_ext(crl, extension.get(), -1) == 1;
}

}  // namespace

std::string madeCrl(const std::string& pki, const CrlTerms& terms) {
  Owned<X509> issuer = readPem<X509>(pki + "/" + terms.issuer + ".pem", PEM_read_X509, X509_free);
  Owned<EVP_PKEY> key = readPem<EVP_PKEY>(pki + "/" + terms.signer + ".key", PEM_read_PrivateKey, EVP_PKEY_free);
  Owned<X509_CRL> crl(X509_CRL_new(), X509_CRL_free);
  Owned<ASN1_TIME> thisUpdate(ASN1_TIME_set(nullptr, terms.thisUpdate), ASN1_TIME_free);
  Owned<ASN1_TIME> nextUpdate(ASN1_TIME_set(nullptr, terms.nextUpdate), ASN1_TIME_free);
  Owned<ASN1_INTEGER> baseNumber(ASN1_INTEGER_new(), ASN1_INTEGER_free);
  const bool made = issuer && key && crl && thisUpdate && nextUpdate && baseNumber &&
                    X509_CRL_set_version(crl.get(), 1) == 1 &&
                    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.get())) == 1 &&
                    X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) == 1 &&
                    X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()) == 1 &&
                    (terms.listed == nullptr || addEntry(crl.get(), pki, terms)) &&
                    (!terms.delta || (ASN1_INTEGER_set(baseNumber.get(), 1) == 1 &&
                                      X509_CRL_add1_ext_i2d(crl.get(), NID_delta_crl, baseNumber.get(), 1, 0) == 1)) &&
                    (terms.limits == 0 || addDistributionPoint(crl.get(), terms.limits)) &&
                    (!terms.foreignCritical || addForeignCritical(crl.get()));
  if (!made || X509_CRL_sign(crl.get(), key.get(), EVP_get_digestbyname("md_gost12_256")) <= 0) return std::string();
  unsigned char* der = nullptr;
  const int size = i2d_X509_CRL(crl.get(), &der);
  const std::string out = size > 0 ? std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(size)) : "";
  OPENSSL_free(der);
  return out;
}

std::string iso8601(time_t when) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", std::gmtime(&when));
  return text;
}

}  // namespace testing_support
