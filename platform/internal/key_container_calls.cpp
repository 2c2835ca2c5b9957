// The key-container functions of libmavik10 for the libraries and programs
// that link it: each forwards to its call table (mavik_calls.h).
#include "mavik_calls.h"

namespace mavik {
namespace {

const KeyContainerCalls* Calls() { return InternalCalls<KeyContainerCalls>(kKeyContainerLibrary); }

}  // namespace

std::unique_lock<std::mutex> KeyDecodingLock() {
  if (const KeyContainerCalls* calls = Calls()) return calls->keyDecodingLock();
  static std::mutex fallback;
  return std::unique_lock<std::mutex>(fallback);
}

HCRYPTPROV OpenContainerProvider(const ContainerRef& container, DWORD provType, DWORD keySpec, const PinSource& pin) {
  const KeyContainerCalls* calls = Calls();
  return calls != nullptr ? calls->openContainerProvider(container, provType, keySpec, pin) : 0;
}

EVP_PKEY* ReadContainerPublicKey(const ContainerRef& container) {
  const KeyContainerCalls* calls = Calls();
  return calls != nullptr ? calls->readContainerPublicKey(container) : nullptr;
}

EVP_PKEY* ProviderPrivateKey(HCRYPTPROV provider) {
  const KeyContainerCalls* calls = Calls();
  return calls != nullptr ? calls->providerPrivateKey(provider) : nullptr;
}

}  // namespace mavik
