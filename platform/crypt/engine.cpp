// Loading of the GOST engine (once per library that asks: every load makes
// the same engine the default) and the digests of the hash ids.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <mutex>

#include "mavik_internal.h"

namespace mavik {
namespace {

struct HashAlgorithm {
  ALG_ID algId;
  const char* opensslName;  // null: computed by the platform itself
};

const HashAlgorithm kHashAlgorithms[] = {
    {CALG_MD2, nullptr},
    {CALG_MD5, "md5"},
    {CALG_SHA1, "sha1"},
    {CALG_GOST_R3411_94, "md_gost94"},
    {CALG_GOST_R3411_2012_256, "md_gost12_256"},
    {CALG_GOST_R3411_2012_512, "md_gost12_512"},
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

std::string OidText(const ASN1_OBJECT* object) {
  char text[128];
  int size = OBJ_obj2txt(text, sizeof text, object, 1);
  if (size <= 0 || static_cast<size_t>(size) >= sizeof text) return std::string();
  return std::string(text, static_cast<size_t>(size));
}

}  // namespace mavik
