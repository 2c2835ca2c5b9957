// The key-container functions of libmavik10 for the libraries and programs
// that link it: each forwards to its call table (mavik_calls.h). Without the
// table they fail as a provider that did not load.
#include "mavik_calls.h"

namespace mavik {
namespace {

const KeyContainerCalls* Calls() {
  static const KeyContainerCalls* calls = FindInternalCalls<KeyContainerCalls>(kKeyContainerLibrary);
  if (calls == nullptr) SetLastError(static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL));
  return calls;
}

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
