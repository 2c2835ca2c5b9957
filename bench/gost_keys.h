// What the benchmark programs that make keys and certificates of their own
// share: the GOST engine, a new GOST R 34.10-2012 key and a certificate's
// DER encoding.
#ifndef VELMORA_BENCH_GOST_KEYS_H
#define VELMORA_BENCH_GOST_KEYS_H

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

namespace bench {

// The GOST engine, the default for every algorithm for as long as this
// lives; `ready()` is false, with a line on standard error, where it is not
// available.
class GostEngine {
 public:
  GostEngine() {
    ENGINE_load_builtin_engines();
    engine_ = ENGINE_by_id("gost");
    initialised_ = engine_ != nullptr && ENGINE_init(engine_) == 1;
    ready_ = initialised_ && ENGINE_set_default(engine_, ENGINE_METHOD_ALL) == 1 &&
             ENGINE_register_complete(engine_) == 1;
    if (!ready_) std::fprintf(stderr, "the GOST engine is not available\n");
  }
  ~GostEngine() {
    if (initialised_) ENGINE_finish(engine_);
    if (engine_ != nullptr) ENGINE_free(engine_);
  }
  GostEngine(const GostEngine&) = delete;
  GostEngine& operator=(const GostEngine&) = delete;

  bool ready() const { return ready_; }

 private:
  ENGINE* engine_ = nullptr;
  bool initialised_ = false;
  bool ready_ = false;
};

// A 256-bit key of parameter set A; null when the GOST engine cannot make
// one.
inline EVP_PKEY* newGostKey() {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "gost2012_256", nullptr);
  EVP_PKEY* key = nullptr;
  if (context == nullptr || EVP_PKEY_keygen_init(context) <= 0 ||
      EVP_PKEY_CTX_ctrl_str(context, "paramset", "A") <= 0 || EVP_PKEY_keygen(context, &key) <= 0)
    key = nullptr;
  EVP_PKEY_CTX_free(context);
  return key;
}

inline std::string derOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(certificate, &der);
  std::string bytes(reinterpret_cast<const char*>(der), size > 0 ? static_cast<size_t>(size) : 0);
  OPENSSL_free(der);
  return bytes;
}

}  // namespace bench

#endif
