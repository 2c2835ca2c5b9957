// One-time loading of the GOST engine and the digests of the hash ids.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/evp.h>

#include <cstring>
#include <mutex>

#include "mavik_internal.h"

namespace mavik {
namespace {

struct HashAlgorithm {
  ALG_ID algId;
  const char* oid;
  const char* opensslName;  // null: computed by the platform itself
};

const HashAlgorithm kHashAlgorithms[] = {
    {CALG_MD2, "1.2.840.113549.2.2", nullptr},
    {CALG_MD5, "1.2.840.113549.2.5", "md5"},
    {CALG_SHA1, "1.3.14.3.2.26", "sha1"},
    {CALG_GOST_R3411_94, "1.2.643.2.2.9", "md_gost94"},
    {CALG_GOST_R3411_2012_256, "1.2.643.7.1.1.2.2", "md_gost12_256"},
    {CALG_GOST_R3411_2012_512, "1.2.643.7.1.1.2.3", "md_gost12_512"},
};

bool engineLoaded = false;

// The engine becomes the process-wide default for the GOST algorithms, so
// that certificates, keys and CMS structures with GOST OIDs work through the
// ordinary OpenSSL calls.
void LoadEngine() {
  ENGINE_load_builtin_engines();
  ENGINE* engine = ENGINE_by_id("gost");
  if (engine == nullptr) return;
  if (ENGINE_init(engine) == 1) {
    engineLoaded = ENGINE_set_default(engine, ENGINE_METHOD_ALL) == 1;
    ENGINE_finish(engine);
  }
  ENGINE_free(engine);
}

}  // namespace

bool EnsureEngine() {
  static std::once_flag once;
  std::call_once(once, LoadEngine);
  return engineLoaded;
}

const EVP_MD* DigestForAlgId(ALG_ID algId) {
  if (!EnsureEngine()) return nullptr;
  for (const HashAlgorithm& hash : kHashAlgorithms)
    if (hash.algId == algId && hash.opensslName != nullptr) return EVP_get_digestbyname(hash.opensslName);
  return nullptr;
}

ALG_ID HashAlgIdForOid(const char* oid) {
  if (oid == nullptr) return 0;
  for (const HashAlgorithm& hash : kHashAlgorithms)
    if (std::strcmp(hash.oid, oid) == 0) return hash.algId;
  return 0;
}

}  // namespace mavik
