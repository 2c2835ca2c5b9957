// Provider contexts: verify-only contexts for hashing and contexts bound to
// a key container for signing.
#include <cstring>
#include <iterator>

#include "provider.h"

namespace mavik {
namespace {

// Hands out crypto provider contexts as handles and answers questions about them. A handle is the
// address of a Provider held in this registry, and each entry point below that is given one looks
// it up here before using the object. CryptAcquireContextA makes contexts without a key;
// OpenContainerProvider binds one to a container but leaves the private key closed.
// ProviderPrivateKey opens that key on first need and keeps it in the Provider, whose mutex guards
// the key, the PIN and the enumeration position. The object goes when its last reference is
// released.
HandleRegistry<Provider> providers;

struct EnumeratedAlgorithm {
  ALG_ID algId;
  // For a hash this is the digest length; for the signature and DH entries it is the public key
  // length, both coordinates together, so the 256-bit GOST R 34.10-12 is listed with 512.
  DWORD bits;
  const char* name;
};

// Every provider type serves all six hashes; its own hash comes first.
const EnumeratedAlgorithm kAlgorithms2001[] = {
    {CALG_GOST_R3411_94, 256, "GOST R 34.11-94"},    {CALG_GOST_R3411_2012_256, 256, "GOST R 34.11-12 256"},
    {CALG_GOST_R3411_2012_512, 512, "GOST R 34.11-12 512"}, {CALG_SHA1, 160, "SHA-1"},
    {CALG_MD5, 128, "MD5"},                          {CALG_MD2, 128, "MD2"},
    {CALG_GOST_R3410_2001, 512, "GOST R 34.10-2001"}, {CALG_GOST_DH_2001, 512, "GOST DH 2001"},
    {CALG_GOST_28147, 256, "GOST 28147-89"},
};
const EnumeratedAlgorithm kAlgorithms2012_256[] = {
    {CALG_GOST_R3411_2012_256, 256, "GOST R 34.11-12 256"}, {CALG_GOST_R3411_2012_512, 512, "GOST R 34.11-12 512"},
    {CALG_GOST_R3411_94, 256, "GOST R 34.11-94"},    {CALG_SHA1, 160, "SHA-1"},
    {CALG_MD5, 128, "MD5"},                          {CALG_MD2, 128, "MD2"},
    {CALG_GOST_R3410_2012_256, 512, "GOST R 34.10-12 256"}, {CALG_GOST_DH_2012_256, 512, "GOST DH 2012 256"},
    {CALG_GOST_28147, 256, "GOST 28147-89"},
};
const EnumeratedAlgorithm kAlgorithms2012_512[] = {
    {CALG_GOST_R3411_2012_512, 512, "GOST R 34.11-12 512"}, {CALG_GOST_R3411_2012_256, 256, "GOST R 34.11-12 256"},
    {CALG_GOST_R3411_94, 256, "GOST R 34.11-94"},    {CALG_SHA1, 160, "SHA-1"},
    {CALG_MD5, 128, "MD5"},                          {CALG_MD2, 128, "MD2"},
    {CALG_GOST_R3410_2012_512, 1024, "GOST R 34.10-12 512"}, {CALG_GOST_DH_2012_512, 1024, "GOST DH 2012 512"},
    {CALG_GOST_28147, 256, "GOST 28147-89"},
};

// N is deduced from the table, so the bound follows when entries are added. With nine entries,
// index 8 gives the last one and index 9 gives null, which ends the enumeration.
template <size_t N>
const EnumeratedAlgorithm* AlgorithmAt(const EnumeratedAlgorithm (&list)[N], size_t index) {
  return index < N ? &list[index] : nullptr;
}

const EnumeratedAlgorithm* ProviderAlgorithm(DWORD type, size_t index) {
  switch (type) {
    case PROV_GOST_2001_DH:
      return AlgorithmAt(kAlgorithms2001, index);
    case PROV_GOST_2012_256:
      return AlgorithmAt(kAlgorithms2012_256, index);
    // Stands for PROV_GOST_2012_512: both functions here that create a Provider check
    // IsProviderType first. A new provider type needs its own case, or it would silently list this
    // table.
    default:
      return AlgorithmAt(kAlgorithms2012_512, index);
  }
}

BOOL EnumerateAlgorithms(Provider& provider, BYTE* data, DWORD* size, DWORD flags) {
  // A size query, like the short buffer below, returns before the position is touched, so it does
  // not use up an entry.
  if (data == nullptr) return CopyOut(nullptr, sizeof(PROV_ENUMALGS), nullptr, size);
  if (*size < sizeof(PROV_ENUMALGS)) {
    *size = sizeof(PROV_ENUMALGS);
    return Fail(ERROR_MORE_DATA);
  }
  std::lock_guard<std::mutex> lock(provider.mutex);
  if (flags & CRYPT_FIRST) provider.enumPosition = 0;
  const EnumeratedAlgorithm* algorithm = ProviderAlgorithm(provider.type, provider.enumPosition);
  // The position stays past the end, so further calls fail the same way until CRYPT_FIRST sets it
  // back to 0.
  if (algorithm == nullptr) return Fail(ERROR_NO_MORE_ITEMS);
  ++provider.enumPosition;
  PROV_ENUMALGS entry{};
  entry.aiAlgid = algorithm->algId;
  entry.dwBitLen = algorithm->bits;
  // The entry was zeroed and its last byte is not written, so the name stays terminated. dwNameLen
  // counts that terminator: "MD5" gives 4.
  std::strncpy(entry.szName, algorithm->name, sizeof entry.szName - 1);
  entry.dwNameLen = static_cast<DWORD>(std::strlen(entry.szName) + 1);
  return CopyOut(&entry, sizeof entry, data, size);
}

// Called for its side effect: the private key gets opened, with a PIN prompt if need be, and the
// eight bytes returned are fixed. A size query or a short buffer is answered before that, so
// neither prompts. The caller must not hold provider.mutex, which ProviderPrivateKey locks itself.
BOOL OpenWithPin(Provider& provider, BYTE* data, DWORD* size) {
  if (data != nullptr && *size < 8) {
    *size = 8;
    return Fail(ERROR_MORE_DATA);
  }
  if (data != nullptr && ProviderPrivateKey(reinterpret_cast<HCRYPTPROV>(&provider)) == nullptr)
    return FALSE;
  const BYTE opened[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  return CopyOut(opened, sizeof opened, data, size);
}

// Call this once the fields are set: from here on the handle can be looked up.
HCRYPTPROV Register(Provider* provider) {
  providers.Add(provider);
  return reinterpret_cast<HCRYPTPROV>(provider);
}

}  // namespace

bool IsProviderType(DWORD type) {
  return type == PROV_GOST_2001_DH || type == PROV_GOST_2012_256 || type == PROV_GOST_2012_512;
}

// The handle is only compared with registered addresses, not dereferenced, so an unknown value
// yields null.
Provider* LookupProvider(HCRYPTPROV handle) {
  auto* provider = reinterpret_cast<Provider*>(handle);
  return providers.Contains(provider) ? provider : nullptr;
}

void ReleaseProvider(Provider* provider) {
  // fetch_sub returns the count before the decrement: 2 means another holder remains, 1 means this
  // was the last. The address leaves the registry before the delete, so that no lookup finds a
  // freed object.
  if (provider->references.fetch_sub(1) != 1) return;
  providers.Remove(provider);
  delete provider;
}

HCRYPTPROV OpenContainerProvider(const ContainerRef& container, DWORD provType, DWORD keySpec,
                                 const PinSource& pin) {
  if (!IsProviderType(provType)) {
    SetLastError(NTE_PROV_TYPE_NOT_DEF);
    return 0;
  }
  if (!EnsureEngine()) {
    SetLastError(NTE_BAD_PROVIDER);
    return 0;
  }
  bool hasPin = false;
  // With null the key file is judged but its bytes are not handed back. The last error is already
  // set on failure.
  if (!GuardedContainer(container, nullptr)) return 0;
  // Asked here only to fail early on a container that cannot be read; ProviderPrivateKey asks
  // again when it opens the key.
  if (!ContainerHasPin(container, hasPin)) {
    SetLastError(NTE_BAD_KEYSET);
    return 0;
  }
  auto* provider = new Provider;
  provider->type = provType;
  provider->verifyOnly = false;
  provider->container = container;
  provider->keySpec = keySpec;
  provider->pin.explicitPin = pin.explicitPin;
  provider->pin.pin = pin.pin;
  provider->pin.silent = pin.silent;
  return Register(provider);
}

// The key returned belongs to the Provider, whose destructor frees it, so callers must not free it
// themselves.
EVP_PKEY* ProviderPrivateKey(HCRYPTPROV handle) {
  Provider* provider = LookupProvider(handle);
  if (provider == nullptr) return FailNull<EVP_PKEY>(NTE_BAD_UID);
  if (provider->verifyOnly) return FailNull<EVP_PKEY>(NTE_NO_KEY);
  // Held through the PIN prompt and the opening, so that a second thread waits and then finds the
  // stored key instead of prompting again.
  std::lock_guard<std::mutex> lock(provider->mutex);
  if (provider->privateKey != nullptr) return provider->privateKey;
  bool hasPin = false;
  if (!ContainerHasPin(provider->container, hasPin)) return FailNull<EVP_PKEY>(NTE_BAD_KEYSET);
  PinSource& source = provider->pin;
  if (hasPin && !source.explicitPin) {
    // No PIN given: a silent acquisition may only try the empty PIN, any
    // other asks the PIN-entry program.
    if (!source.silent && !AskPin(provider->container, source.pin)) return nullptr;
  }
  // A container without a PIN gets null here, which is not the same as an empty PIN.
  EVP_PKEY* key = OpenContainerPrivateKey(provider->container, hasPin ? &source.pin : nullptr);
  if (key == nullptr) return nullptr;
  // Reached only on success, after which the stored key serves later calls. A failed opening
  // stores no key, so the next call tries again.
  source.pin.Wipe();
  provider->privateKey = key;
  return key;
}

}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                                    DWORD dwProvType, DWORD dwFlags) {
  (void)szProvider;  // one provider serves each type
  (void)szContainer;
  if (phProv == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  *phProv = 0;
  if (!IsProviderType(dwProvType)) return Fail(NTE_PROV_TYPE_NOT_DEF);
  if (!EnsureEngine()) return Fail(NTE_BAD_PROVIDER);
  // Keys are reached through certificates (CryptAcquireCertificatePrivateKey);
  // contexts acquired here only hash.
  if ((dwFlags & CRYPT_VERIFYCONTEXT) != CRYPT_VERIFYCONTEXT) return Fail(NTE_BAD_FLAGS);
  // Besides the verify-context bits, all of which must be set, only CRYPT_SILENT is accepted.
  if ((dwFlags & ~(CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) != 0) return Fail(NTE_BAD_FLAGS);
  auto* provider = new Provider;
  // verifyOnly keeps its default of true, which makes ProviderPrivateKey refuse this context with
  // NTE_NO_KEY.
  provider->type = dwProvType;
  *phProv = Register(provider);
  return TRUE;
}

MAVIK_API BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  Provider* provider = LookupProvider(hProv);
  if (provider == nullptr) return Fail(NTE_BAD_UID);
  // Nonzero flags fail before the release, so the handle stays valid.
  if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
  ReleaseProvider(provider);
  return TRUE;
}

MAVIK_API BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                 DWORD dwFlags) {
  Provider* provider = LookupProvider(hProv);
  if (provider == nullptr) return Fail(NTE_BAD_UID);
  if (pdwDataLen == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  switch (dwParam) {
    case PP_ENUMALGS:
      return EnumerateAlgorithms(*provider, pbData, pdwDataLen, dwFlags);
    case PP_MAVIK_OPEN_CONTAINER:
      // Refused before OpenWithPin, so a context without a container gets this error even for a
      // size query.
      if (provider->verifyOnly) return Fail(NTE_BAD_KEYSET);
      return OpenWithPin(*provider, pbData, pdwDataLen);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

}  // extern "C"
