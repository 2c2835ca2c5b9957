// Provider and hash objects behind HCRYPTPROV and HCRYPTHASH.
#ifndef MAVIK_PROVIDER_H
#define MAVIK_PROVIDER_H

#include <atomic>
#include <mutex>

#include "mavik_internal.h"

namespace mavik {

struct Provider {
  std::atomic<int> references{1};
  DWORD type = 0;
  bool verifyOnly = true;
  ContainerRef container;
  DWORD keySpec = 0;
  std::mutex mutex;  // guards the fields below
  PinSource pin;     // wiped once the private key is open
  EVP_PKEY* privateKey = nullptr;
  size_t enumPosition = 0;

  Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() { EVP_PKEY_free(privateKey); }
};

bool IsProviderType(DWORD type);
// The live provider of a handle, or null.
Provider* LookupProvider(HCRYPTPROV handle);
void ReleaseProvider(Provider* provider);

// Opens the private key of a container with a PIN (null PIN: the container
// has none). Sets the last error and returns null on failure.
EVP_PKEY* OpenContainerPrivateKey(const ContainerRef& container, const SecretBytes* pin);
// Judges the container's folder and private key file (see JudgePath:
// nobody but their owner may reach them) and, with `privateKeyFile`, reads
// the latter. False with the last error: NTE_BAD_KEYSET when there is no
// such container, E_ACCESSDENIED (traced) when it is refused.
bool GuardedContainer(const ContainerRef& container, SecretBytes* privateKeyFile);
// True when the container's private key is stored under a PIN.
bool ContainerHasPin(const ContainerRef& container, bool& hasPin);
// Asks the configured PIN-entry program; false (last error set) when none
// is configured or it does not answer.
bool AskPin(const ContainerRef& container, SecretBytes& pin);

}  // namespace mavik

#endif
