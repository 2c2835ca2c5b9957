// The chain of one certificate beside many certificates of its issuer's
// name in the caller's additional store, which no signature covers and
// whose order is anyone's: CertGetCertificateChain per call, printed with
// the ratio of the largest set to the smallest, and beside it OpenSSL's own
// X509_verify_cert over the same certificates.
//
//   chain_bench [iterations]
//
// - look-alikes: certificates of the issuer's name, each with a key of its
//   own, the issuer itself absent;
// - twins: certificates of the issuer's name and key that a stranger
//   signed, each beside a look-alike of the stranger with a key of its own:
//   every twin verifies the certificate, and none leads to an anchor;
// - look-alikes, then the issuer, which an anchor of the stores signed,
//   carried by a message (its store is the additional one), or stored in
//   the user's "CA" store before it: the chain is whole.
//
// 16, 160 and 1,600 of them. Each call judges the chain at a time of its
// own, so that no result kept from an earlier call answers it; the first
// call of each set, which checks each pair of a certificate and a key
// among them once for the process, has a row of its own ("first"). The chain
// weighs every certificate of the issuer's name at hand, each key's
// signature check once, so its time grows as their number does, as
// OpenSSL's does, and not as its square.
#include <mavik/wincrypt.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gost_keys.h"

namespace {

namespace fs = std::filesystem;

using bench::derOf;
using bench::newGostKey;

X509_NAME* nameOf(const char* commonName) {
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velmora Bench"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return name;
}

// A certificate of `subject`'s key `key`, issued under the name `issuer`
// and signed with `signer`, a CA's unless it is a `leaf`'s; null when it
// cannot be made.
X509* certificate(const char* subject, const char* issuer, EVP_PKEY* key, EVP_PKEY* signer, long serial,
                  bool leaf = false) {
  X509* made = X509_new();
  X509_NAME* subjectName = nameOf(subject);
  X509_NAME* issuerName = nameOf(issuer);
  X509_set_version(made, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(made), serial);
  X509_set_subject_name(made, subjectName);
  X509_set_issuer_name(made, issuerName);
  X509_NAME_free(subjectName);
  X509_NAME_free(issuerName);
  X509_gmtime_adj(X509_getm_notBefore(made), -86400);
  X509_gmtime_adj(X509_getm_notAfter(made), 30L * 86400);
  X509_set_pubkey(made, key);
  X509_EXTENSION* authority = leaf ? nullptr : X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
  if (authority != nullptr) X509_add_ext(made, authority, -1);
  X509_EXTENSION_free(authority);
  if (key == nullptr || signer == nullptr || X509_sign(made, signer, EVP_get_digestbyname("md_gost12_256")) <= 0) {
    X509_free(made);
    return nullptr;
  }
  return made;
}

// Where the certificates besides the leaf are: in an additional store of
// their own, in a message whose store is the additional one, or in the
// user's "CA" store of the platform root.
enum class Place { additional, message, stored };

// The platform root of the run, with an anchor of its own in the user's
// "Root" store and the certificates of the shape in its "CA" store, each
// file named by its number in the store's order.
struct Root {
  fs::path folder;
  void put(const char* store, const std::string& name, X509* certificate) const {
    const fs::path directory = folder / "stores" / "user" / store;
    fs::create_directories(directory);
    const std::string der = derOf(certificate);
    FILE* file = std::fopen((directory / (name + ".cer")).c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(der.data(), 1, der.size(), file);
    std::fclose(file);
  }
  void clearCa() const { fs::remove_all(folder / "stores" / "user" / "CA"); }
};

struct Shape {
  X509* leaf = nullptr;
  std::vector<X509*> others;
  Place place = Place::additional;
  // The same, as the platform takes them.
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  PCCERT_CONTEXT leafContext = nullptr;
  mutable long calls = 0;

  Shape() = default;
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;
  ~Shape() {
    if (leafContext != nullptr) CertFreeCertificateContext(leafContext);
    if (store != nullptr) CertCloseStore(store, 0);
    if (message != nullptr) CryptMsgClose(message);
    X509_free(leaf);
    for (X509* other : others) X509_free(other);
  }
  bool made(size_t count, const Root& root);

 private:
  bool additionalStore();
  bool messageStore();
};

bool Shape::additionalStore() {
  store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  if (store == nullptr) return false;
  for (X509* other : others) {
    const std::string der = derOf(other);
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr))
      return false;
  }
  return true;
}

// A signed-data message of certificates only, as carried, decoded.
bool Shape::messageStore() {
  STACK_OF(X509)* certificates = sk_X509_new_null();
  for (X509* other : others) sk_X509_push(certificates, other);
  BIO* empty = BIO_new(BIO_s_mem());
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, certificates, empty, CMS_BINARY | CMS_PARTIAL);
  BIO_free(empty);
  sk_X509_free(certificates);
  unsigned char* der = nullptr;
  const int size = cms != nullptr ? i2d_CMS_ContentInfo(cms, &der) : 0;
  CMS_ContentInfo_free(cms);
  message = size > 0 ? CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr)
                     : nullptr;
  const bool decoded = message != nullptr && CryptMsgUpdate(message, der, static_cast<DWORD>(size), TRUE);
  OPENSSL_free(der);
  if (decoded) store = CertOpenStore(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, message);
  return store != nullptr;
}

bool Shape::made(size_t count, const Root& root) {
  if (leaf == nullptr || others.size() != count) return false;
  root.clearCa();
  switch (place) {
    case Place::additional:
      if (!additionalStore()) return false;
      break;
    case Place::message:
      if (!messageStore()) return false;
      break;
    case Place::stored:
      // The stores list them by their numbers: in the order given.
      for (size_t i = 0; i < others.size(); ++i) {
        root.put("CA", std::to_string(i) + "-other", others[i]);
      }
      break;
  }
  const std::string der = derOf(leaf);
  leafContext = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             static_cast<DWORD>(der.size()));
  return leafContext != nullptr;
}

// The keys every shape has: the anchor's, the issuer's, which signs the
// leaf, the leaf's, and a stranger's.
struct Keys {
  EVP_PKEY* anchor = newGostKey();
  EVP_PKEY* issuer = newGostKey();
  EVP_PKEY* leaf = newGostKey();
  EVP_PKEY* stranger = newGostKey();

  Keys() = default;
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  ~Keys() {
    EVP_PKEY_free(anchor);
    EVP_PKEY_free(issuer);
    EVP_PKEY_free(leaf);
    EVP_PKEY_free(stranger);
  }
  X509* leafCertificate() const { return certificate("Bench Leaf", "Bench Issuer", leaf, issuer, 1, true); }
};

// The anchor of the shapes whose chain is whole, in the user's "Root"
// store of the run's root.
const Keys& anchored(const Root& root) {
  static const Keys keys;
  static const bool put = [&] {
    X509* anchor = certificate("Bench Anchor", "Bench Anchor", keys.anchor, keys.anchor, 2);
    if (anchor == nullptr) return false;
    root.put("Root", "0-anchor", anchor);
    X509_free(anchor);
    return true;
  }();
  (void)put;
  return keys;
}

void lookAlikes(Shape& shape, size_t count) {
  const Keys keys;
  shape.leaf = keys.leafCertificate();
  for (size_t i = 0; i < count; ++i) {
    EVP_PKEY* own = newGostKey();
    if (X509* made = certificate("Bench Issuer", "Bench Stranger", own, keys.stranger, static_cast<long>(100 + i)))
      shape.others.push_back(made);
    EVP_PKEY_free(own);
  }
}

void twins(Shape& shape, size_t count) {
  const Keys keys;
  shape.leaf = keys.leafCertificate();
  for (size_t i = 0; i < count; ++i) {
    EVP_PKEY* own = newGostKey();
    X509* twin = certificate("Bench Issuer", "Bench Stranger", keys.issuer, keys.stranger, static_cast<long>(100 + i));
    X509* lookAlike = certificate("Bench Stranger", "Bench Nobody", own, own, static_cast<long>(100000 + i));
    if (twin != nullptr && lookAlike != nullptr) {
      shape.others.push_back(twin);
      shape.others.push_back(lookAlike);
    } else {
      X509_free(twin);
      X509_free(lookAlike);
    }
    EVP_PKEY_free(own);
  }
}

// `count` look-alikes of the issuer, then the issuer, which the anchor
// signed, at `place`.
void lookAlikesThenIssuer(Shape& shape, size_t count, Place place, const Root& root) {
  const Keys& keys = anchored(root);
  shape.place = place;
  shape.leaf = keys.leafCertificate();
  for (size_t i = 0; i + 1 < count; ++i) {
    EVP_PKEY* own = newGostKey();
    if (X509* made = certificate("Bench Issuer", "Bench Stranger", own, keys.stranger, static_cast<long>(100 + i)))
      shape.others.push_back(made);
    EVP_PKEY_free(own);
  }
  if (X509* issuer = certificate("Bench Issuer", "Bench Anchor", keys.issuer, keys.anchor, 3))
    shape.others.push_back(issuer);
}

// Seconds per call after the first, which reads the stores and checks
// each pair of certificate and key once for the process; the first call's
// own time in `first`.
double secondsPerCall(int iterations, bool (*call)(const Shape&), const Shape& shape, double& first) {
  const auto before = std::chrono::steady_clock::now();
  if (!call(shape)) return -1;
  first = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i)
    if (!call(shape)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / iterations;
}

// A time of its own for each call, a second apart, within the
// certificates' validity.
FILETIME callTime(long call) {
  constexpr unsigned long long kTicksPerSecond = 10000000ULL;
  constexpr unsigned long long kUnixEpoch = 11644473600ULL;  // seconds from 1601 to 1970
  // Counted back from one start for the whole run: a call a second later
  // must not meet the time of the one before.
  static const unsigned long long start = static_cast<unsigned long long>(time(nullptr));
  const unsigned long long seconds = start - 3600 - call + kUnixEpoch;
  const unsigned long long ticks = seconds * kTicksPerSecond;
  FILETIME at;
  at.dwLowDateTime = static_cast<DWORD>(ticks);
  at.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return at;
}

// The chain; where the shape has the issuer, it must be whole.
bool platformChain(const Shape& shape) {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  FILETIME at = callTime(++shape.calls);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, shape.leafContext, &at, shape.store, &parameters, 0, nullptr, &chain))
    return false;
  const bool whole = chain->TrustStatus.dwErrorStatus == 0 && chain->rgpChain[0]->cElement == 3;
  CertFreeCertificateChain(chain);
  return whole || shape.place == Place::additional;
}

bool opensslChain(const Shape& shape) {
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  for (X509* other : shape.others) sk_X509_push(untrusted, other);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  const bool built = store != nullptr && untrusted != nullptr && context != nullptr &&
                     X509_STORE_CTX_init(context, store, shape.leaf, untrusted) == 1;
  if (built) X509_verify_cert(context);  // fails: no anchor; the work is the search
  X509_STORE_CTX_free(context);
  sk_X509_free(untrusted);
  X509_STORE_free(store);
  return built;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 5;
  const bench::GostEngine engine;
  if (!engine.ready()) return 1;
  // An empty platform root of its own: no store holds an anchor.
  char folder[] = "/tmp/chain_bench.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  setenv("MAVIK_ROOT", folder, 1);
  const size_t counts[] = {16, 160, 1600};
  std::printf("%d calls per row; ms per chain\n", iterations);
  const Root root{folder};
  anchored(root);
  struct {
    const char* name;
    std::function<void(Shape&, size_t)> make;
    size_t perCount;  // certificates made per count
  } shapes[] = {
      {"look-alikes", lookAlikes, 1},
      {"twins", twins, 2},
      {"in message", [&](Shape& shape, size_t count) { lookAlikesThenIssuer(shape, count, Place::message, root); },
       1},
      {"stored", [&](Shape& shape, size_t count) { lookAlikesThenIssuer(shape, count, Place::stored, root); }, 1},
  };
  int status = 0;
  for (const auto& shape : shapes) {
    double platform[3] = {};
    double first[3] = {};
    double openssl[3] = {};
    double opensslFirst[3] = {};
    for (size_t c = 0; c < 3; ++c) {
      Shape made;
      shape.make(made, counts[c]);
      if (!made.made(counts[c] * shape.perCount, root)) {
        std::fprintf(stderr, "%s: the certificates could not be made\n", shape.name);
        status = 1;
        break;
      }
      platform[c] = secondsPerCall(iterations, platformChain, made, first[c]);
      openssl[c] = secondsPerCall(iterations, opensslChain, made, opensslFirst[c]);
      if (platform[c] < 0) {
        std::fprintf(stderr, "%s, %zu: the chain is not whole\n", shape.name, counts[c]);
        status = 1;
      }
    }
    for (const auto& [who, seconds] :
         {std::pair<const char*, double*>{"platform", platform}, {"first", first}, {"OpenSSL", openssl}}) {
      std::printf("%-12s %-9s", shape.name, who);
      for (size_t c = 0; c < 3; ++c) std::printf("  %5zu: %9.3f", counts[c], seconds[c] * 1e3);
      std::printf("  ratio 1,600 / 16: %6.2f\n", seconds[0] > 0 ? seconds[2] / seconds[0] : 0.0);
    }
  }
  fs::remove_all(folder);
  return status;
}
