// Loading of the GOST engine (once per library that asks: every load makes
// the same engine the default) with the curves of its parameter sets, and
// the digests of the hash ids.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <mutex>

#include "gost_structures.h"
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

// The engine makes the curve of a parameter set at the first use of that
// set and keeps it for the process, with nothing to stop two threads that
// first use one at once from both making it. Its parameter generation
// makes the curve as a key's use does; a set the engine does not know is
// passed over, as the engine refuses its keys.
void MakeCurve(int keyType, const char* curve) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(keyType, nullptr);
  EVP_PKEY* parameters = nullptr;
  if (context != nullptr && EVP_PKEY_paramgen_init(context) == 1 &&
      EVP_PKEY_CTX_ctrl_str(context, "paramset", curve) > 0)
    EVP_PKEY_paramgen(context, &parameters);
  EVP_PKEY_free(parameters);
  EVP_PKEY_CTX_free(context);
}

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
  // Made before the load lets any caller of this library on, and under the
  // lock that every platform library's decoding of GOST keys takes, since
  // each library loads the engine for itself and two may load it at once.
  if (!engineLoaded) return;
  std::unique_lock<std::mutex> lock = KeyDecodingLock();
  for (const char* curve : kGostCurves256) MakeCurve(NID_id_GostR3410_2012_256, curve);
  for (const char* curve : kGostCurves512) MakeCurve(NID_id_GostR3410_2012_512, curve);
  ERR_clear_error();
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
