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
//   every twin verifies the certificate, and none leads to an anchor.
//
// 16, 160 and 1,600 of them. Each call judges the chain at a time of its
// own, so that no result kept from an earlier call answers it. The chain
// reads every certificate at hand once and weighs a bounded number of
// those of one name, so its time grows as their number does, as OpenSSL's
// does, and not as its square.
#include <mavik/wincrypt.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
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
// and signed with `signer`; null when it cannot be made.
X509* certificate(const char* subject, const char* issuer, EVP_PKEY* key, EVP_PKEY* signer, long serial) {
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
  if (key == nullptr || signer == nullptr || X509_sign(made, signer, EVP_get_digestbyname("md_gost12_256")) <= 0) {
    X509_free(made);
    return nullptr;
  }
  return made;
}

struct Shape {
  X509* leaf = nullptr;
  std::vector<X509*> others;
  // The same, as the platform takes them.
  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT leafContext = nullptr;
  mutable long calls = 0;

  Shape() = default;
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;
  ~Shape() {
    if (leafContext != nullptr) CertFreeCertificateContext(leafContext);
    if (store != nullptr) CertCloseStore(store, 0);
    X509_free(leaf);
    for (X509* other : others) X509_free(other);
  }
  bool made(size_t count);
};

bool Shape::made(size_t count) {
  if (leaf == nullptr || others.size() != count) return false;
  store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  if (store == nullptr) return false;
  for (X509* other : others) {
    const std::string der = derOf(other);
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr))
      return false;
  }
  const std::string der = derOf(leaf);
  leafContext = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             static_cast<DWORD>(der.size()));
  return leafContext != nullptr;
}

// The keys every shape has: the issuer's, which signs the leaf, the
// leaf's, and a stranger's.
struct Keys {
  EVP_PKEY* issuer = newGostKey();
  EVP_PKEY* leaf = newGostKey();
  EVP_PKEY* stranger = newGostKey();

  Keys() = default;
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  ~Keys() {
    EVP_PKEY_free(issuer);
    EVP_PKEY_free(leaf);
    EVP_PKEY_free(stranger);
  }
  X509* leafCertificate() const { return certificate("Bench Leaf", "Bench Issuer", leaf, issuer, 1); }
};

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

double secondsPerCall(int iterations, bool (*call)(const Shape&), const Shape& shape) {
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
  const unsigned long long seconds = static_cast<unsigned long long>(time(nullptr)) - 3600 - call + kUnixEpoch;
  const unsigned long long ticks = seconds * kTicksPerSecond;
  FILETIME at;
  at.dwLowDateTime = static_cast<DWORD>(ticks);
  at.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return at;
}

bool platformChain(const Shape& shape) {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  FILETIME at = callTime(++shape.calls);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, shape.leafContext, &at, shape.store, &parameters, 0, nullptr, &chain))
    return false;
  CertFreeCertificateChain(chain);
  return true;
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
  struct {
    const char* name;
    void (*make)(Shape&, size_t);
    size_t perCount;  // certificates made per count
  } shapes[] = {{"look-alikes", lookAlikes, 1}, {"twins", twins, 2}};
  int status = 0;
  for (const auto& shape : shapes) {
    double platform[3] = {};
    double openssl[3] = {};
    for (size_t c = 0; c < 3; ++c) {
      Shape made;
      shape.make(made, counts[c]);
      if (!made.made(counts[c] * shape.perCount)) {
        std::fprintf(stderr, "%s: the certificates could not be made\n", shape.name);
        status = 1;
        break;
      }
      platform[c] = secondsPerCall(iterations, platformChain, made);
      openssl[c] = secondsPerCall(iterations, opensslChain, made);
    }
    for (const auto& [who, seconds] : {std::pair<const char*, double*>{"platform", platform}, {"OpenSSL", openssl}}) {
      std::printf("%-12s %-9s", shape.name, who);
      for (size_t c = 0; c < 3; ++c) std::printf("  %5zu: %9.3f", counts[c], seconds[c] * 1e3);
      std::printf("  ratio 1,600 / 16: %6.2f\n", seconds[0] > 0 ? seconds[2] / seconds[0] : 0.0);
    }
  }
  fs::remove_all(folder);
  return status;
}
