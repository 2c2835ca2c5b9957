/*
 * Builds one CRL in memory from the terms of a case and returns it as DER. The header fields are
 * set first, then the entries, then the extensions asked for, and the signature is made over the
 * finished content. The helpers return false or null on failure, which stops the chain in madeCrl
 * and yields an empty string. Many OpenSSL calls here take ownership of what they are given, so
 * values are held as raw pointers until they are handed over and are freed by hand if that does
 * not happen.
 */
#include "made_crl.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "openssl_values.h"

namespace testing_support {
namespace {

// The entry of `terms.listed`, with its reason when it has one.
bool addEntry(X509_CRL* crl, const std::string& pki, const CrlTerms& terms) {
  // Only the serial number of the listed certificate goes into the entry; its issuer is not
  // compared with that of the CRL.
  Owned<X509> listed = readPem<X509>(pki + "/" + terms.listed + ".pem", PEM_read_X509, X509_free);
  Owned<ASN1_TIME> revokedAt(ASN1_TIME_set(nullptr, terms.revokedAt), ASN1_TIME_free);
  Owned<ASN1_ENUMERATED> reason(ASN1_ENUMERATED_new(), ASN1_ENUMERATED_free);
  // Held raw because X509_CRL_add0_revoked takes the entry over on success. That call stands last
  // in the chain, so a false `made` means that the entry still belongs to this function.
  X509_REVOKED* entry = X509_REVOKED_new();
  // A negative reason skips the extension, while 0 still writes one: with -1 the entry has only a
  // serial and a date, with 1 it also carries the reason code 1.
  const bool made = listed && revokedAt && reason && entry &&
                    X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(listed.get())) == 1 &&
                    X509_REVOKED_set_revocationDate(entry, revokedAt.get()) == 1 &&
                    (terms.reason < 0 || (ASN1_ENUMERATED_set(reason.get(), terms.reason) == 1 &&
                                          X509_REVOKED_add1_ext_i2d(entry, NID_crl_reason, reason.get(), 0, 0) == 1)) &&
                    X509_CRL_add0_revoked(crl, entry) == 1;
  if (!made) X509_REVOKED_free(entry);
  return made;
}

// An entry of serial 0x7E57 that a certificateIssuer extension gives to the
// subject of `<pki>/other.pem`, revoked at `revokedAt`.
bool addOtherIssuerEntry(X509_CRL* crl, const std::string& pki, time_t revokedAt) {
  Owned<X509> other = readPem<X509>(pki + "/other.pem", PEM_read_X509, X509_free);
  Owned<ASN1_TIME> date(ASN1_TIME_set(nullptr, revokedAt), ASN1_TIME_free);
  Owned<ASN1_INTEGER> serial(ASN1_INTEGER_new(), ASN1_INTEGER_free);
  Owned<GENERAL_NAMES> issuers(GENERAL_NAMES_new(), GENERAL_NAMES_free);
  // Ownership moves in two steps: `name` takes `directoryName`, then `issuers` takes `name`. Until
  // the first step both must be freed separately; after it, freeing `name` frees the directory
  // name too.
  GENERAL_NAME* name = GENERAL_NAME_new();
  X509_NAME* directoryName = other ? X509_NAME_dup(X509_get_subject_name(other.get())) : nullptr;
  if (name == nullptr || directoryName == nullptr || !issuers) {
    GENERAL_NAME_free(name);
    X509_NAME_free(directoryName);
    return false;
  }
  GENERAL_NAME_set0_value(name, GEN_DIRNAME, directoryName);
  if (sk_GENERAL_NAME_push(issuers.get(), name) <= 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  // As in addEntry, the entry is the CRL's only once the last call succeeds. The extension is
  // encoded from `issuers`, which therefore remains owned here.
  X509_REVOKED* entry = X509_REVOKED_new();
  const bool made = date && serial && entry && ASN1_INTEGER_set(serial.get(), 0x7E57) == 1 &&
                    X509_REVOKED_set_serialNumber(entry, serial.get()) == 1 &&
                    X509_REVOKED_set_revocationDate(entry, date.get()) == 1 &&
                    X509_REVOKED_add1_ext_i2d(entry, NID_certificate_issuer, issuers.get(), 0, 0) == 1 &&
                    X509_CRL_add0_revoked(crl, entry) == 1;
  if (!made) X509_REVOKED_free(entry);
  return made;
}

// A CRL number extension (`nid` NID_crl_number, or NID_delta_crl for a
// delta CRL's base number).
bool addNumber(X509_CRL* crl, int nid, long value) {
  // The delta CRL indicator is marked critical, so that a reader that does not know it cannot take
  // the delta for a complete CRL; the plain CRL number is not.
  Owned<ASN1_INTEGER> number(ASN1_INTEGER_new(), ASN1_INTEGER_free);
  return number && ASN1_INTEGER_set(number.get(), value) == 1 &&
         X509_CRL_add1_ext_i2d(crl, nid, number.get(), nid == NID_delta_crl ? 1 : 0, 0) == 1;
}

// A GENERAL_NAME of kind URI holding `uri`; null when it cannot be made.
GENERAL_NAME* uriName(const char* uri) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  // The two parts are still separate here, so both are freed on failure; GENERAL_NAME_set0_value
  // then gives the text to the name.
  if (name == nullptr || text == nullptr || ASN1_STRING_set(text, uri, -1) != 1) {
    GENERAL_NAME_free(name);
    ASN1_IA5STRING_free(text);
    return nullptr;
  }
  GENERAL_NAME_set0_value(name, GEN_URI, text);
  return name;
}

// The distribution point name of a full name `uri`; null when it cannot be
// made.
DIST_POINT_NAME* pointNamed(const char* uri) {
  DIST_POINT_NAME* point = DIST_POINT_NAME_new();
  GENERAL_NAME* name = uriName(uri);
  if (point != nullptr && name != nullptr) {
    // Type 0 selects the full name in the union, and it also tells DIST_POINT_NAME_free which
    // member to release.
    point->type = 0;
    point->name.fullname = sk_GENERAL_NAME_new_null();
    if (point->name.fullname != nullptr && sk_GENERAL_NAME_push(point->name.fullname, name) > 0) return point;
  }
  // Reached only when the name was not pushed, so freeing it apart from the point does not free it
  // twice.
  GENERAL_NAME_free(name);
  DIST_POINT_NAME_free(point);
  return nullptr;
}

bool addFreshest(X509_CRL* crl) {
  Owned<CRL_DIST_POINTS> points(sk_DIST_POINT_new_null(), CRL_DIST_POINTS_free);
  DIST_POINT* point = DIST_POINT_new();
  // The name belongs to `point` as soon as it is assigned, and `point` to the stack once pushed.
  // Freeing `point` on failure thus releases both.
  if (!points || point == nullptr || (point->distpoint = pointNamed("http://crl.example/delta.crl")) == nullptr ||
      sk_DIST_POINT_push(points.get(), point) <= 0) {
    DIST_POINT_free(point);
    return false;
  }
  return X509_CRL_add1_ext_i2d(crl, NID_freshest_crl, points.get(), 0, 0) == 1;
}

bool addDistributionPoint(X509_CRL* crl, unsigned limits) {
  Owned<ISSUING_DIST_POINT> point(ISSUING_DIST_POINT_new(), ISSUING_DIST_POINT_free);
  if (!point) return false;
  const int kTrue = 0xFF;  // DER's TRUE
  // Each bit of `limits` sets one field: 34 is kOnlyCa and kIndirect (2 + 32), so onlyCA and
  // indirectCRL become TRUE and the other two flags stay 0.
  point->onlyuser = (limits & kOnlyUser) != 0 ? kTrue : 0;
  point->onlyCA = (limits & kOnlyCa) != 0 ? kTrue : 0;
  point->onlyattr = (limits & kOnlyAttributes) != 0 ? kTrue : 0;
  point->indirectCRL = (limits & kIndirect) != 0 ? kTrue : 0;
  if ((limits & kSomeReasons) != 0) {
    // The bit string belongs to `point` from here on, so the early return below leaks nothing.
    point->onlysomereasons = ASN1_BIT_STRING_new();
    if (point->onlysomereasons == nullptr ||
        ASN1_BIT_STRING_set_bit(point->onlysomereasons, CRL_REASON_KEY_COMPROMISE, 1) != 1)
      return false;
  }
  if ((limits & kNamedPoint) != 0 && (point->distpoint = pointNamed("http://crl.example/ca.crl")) == nullptr)
    return false;
  return X509_CRL_add1_ext_i2d(crl, NID_issuing_distribution_point, point.get(), 1, 0) == 1;
}

bool addForeignCritical(X509_CRL* crl) {
  Owned<ASN1_OBJECT> kind(OBJ_txt2obj("1.2.643.100.999.2", 1), ASN1_OBJECT_free);
  Owned<ASN1_OCTET_STRING> value(ASN1_OCTET_STRING_new(), ASN1_OCTET_STRING_free);
  const unsigned char null[] = {0x05, 0x00};
  if (!kind || !value || ASN1_OCTET_STRING_set(value.get(), null, sizeof null) != 1) return false;
  // The object and the value are copied into the extension, and the extension into the CRL, so all
  // three owners here still free their own. The 1 marks it critical.
  Owned<X509_EXTENSION> extension(X509_EXTENSION_create_by_OBJ(nullptr, kind.get(), 1, value.get()),
                                  X509_EXTENSION_free);
  return extension && X509_CRL_add_ext(crl, extension.get(), -1) == 1;
}

// The time `when`, or the UTCTime written as `text` when that is not null,
// whether it names a moment or not.
Owned<ASN1_TIME> timeOf(time_t when, const char* text) {
  if (text == nullptr) return Owned<ASN1_TIME>(ASN1_TIME_set(nullptr, when), ASN1_TIME_free);
  Owned<ASN1_TIME> written(ASN1_UTCTIME_new(), ASN1_TIME_free);
  // ASN1_STRING_set stores the characters without checking them as a date, which lets a text such
  // as month 13 through.
  if (written && ASN1_STRING_set(written.get(), text, -1) != 1) written.reset();
  return written;
}

}  // namespace

std::string madeCrl(const std::string& pki, const CrlTerms& terms) {
  Owned<X509> issuer = readPem<X509>(pki + "/" + terms.issuer + ".pem", PEM_read_X509, X509_free);
  // The name comes from `issuer` and the key from `signer`, so a case can name one CA and sign
  // with the key of another.
  Owned<EVP_PKEY> key = readPem<EVP_PKEY>(pki + "/" + terms.signer + ".key", PEM_read_PrivateKey, EVP_PKEY_free);
  Owned<X509_CRL> crl(X509_CRL_new(), X509_CRL_free);
  Owned<ASN1_TIME> thisUpdate = timeOf(terms.thisUpdate, terms.thisUpdateText);
  Owned<ASN1_TIME> nextUpdate = timeOf(terms.nextUpdate, terms.nextUpdateText);
  // Version 1 is the encoding of a v2 CRL, which entry and CRL extensions require. The other
  // issuer's entry goes in before the listed one: in an indirect CRL, an entry without a
  // certificateIssuer takes that of the entry before it.
  const bool made = issuer && key && crl && thisUpdate && nextUpdate && X509_CRL_set_version(crl.get(), 1) == 1 &&
                    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.get())) == 1 &&
                    X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) == 1 &&
                    X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()) == 1 &&
                    (!terms.otherIssuerFirst || addOtherIssuerEntry(crl.get(), pki, terms.revokedAt)) &&
                    (terms.listed == nullptr || addEntry(crl.get(), pki, terms)) &&
                    (terms.number == 0 || addNumber(crl.get(), NID_crl_number, terms.number)) &&
                    (terms.deltaOf == 0 || addNumber(crl.get(), NID_delta_crl, terms.deltaOf)) &&
                    (!terms.freshest || addFreshest(crl.get())) &&
                    (terms.limits == 0 || addDistributionPoint(crl.get(), terms.limits)) &&
                    (!terms.foreignCritical || addForeignCritical(crl.get()));
  if (!made || X509_CRL_sign(crl.get(), key.get(), EVP_get_digestbyname("md_gost12_256")) <= 0) return std::string();
  // A null pointer makes i2d_X509_CRL allocate the buffer, which is freed below once copied. The
  // copy goes by length, as DER may contain zero bytes.
  unsigned char* der = nullptr;
  const int size = i2d_X509_CRL(crl.get(), &der);
  const std::string out = size > 0 ? std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(size)) : "";
  OPENSSL_free(der);
  return out;
}

std::string iso8601(time_t when) {
  char text[32];
  // The result takes 20 characters and a terminating null, well within the 32. std::gmtime returns
  // shared static storage, so it is used at once.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", std::gmtime(&when));
  return text;
}

}  // namespace testing_support
