// Counts the chain buildings of a program it is preloaded into (LD_PRELOAD):
// it stands for OpenSSL's X509_verify_cert, which every chain the platform
// builds goes through, and after each call writes how many there were to
// the file that CHAIN_BUILDINGS_FILE names. The call itself is OpenSSL's.
#include <dlfcn.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" int X509_verify_cert(X509_STORE_CTX* context) {
  using Verify = int (*)(X509_STORE_CTX*);
  static const auto openssl = reinterpret_cast<Verify>(dlsym(RTLD_NEXT, "X509_verify_cert"));
  static std::mutex mutex;
  static unsigned count = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    ++count;
    if (const char* file = std::getenv("CHAIN_BUILDINGS_FILE")) {
      if (std::FILE* out = std::fopen(file, "w")) {
        std::fprintf(out, "%u\n", count);
        std::fclose(out);
      }
    }
  }
  return openssl != nullptr ? openssl(context) : -1;
}
