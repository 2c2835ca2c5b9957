// The private key of a certificate: its key-provider information names a
// container whose public key must be the certificate's. The PIN is not
// checked here; it is checked when the key is first used (or when the
// container-open parameter is read), so a missing key and a wrong PIN stay
// distinct failures.
#include "certificate.h"

namespace mavik {
namespace {

bool ContainerOf(const KeyProvInfo& info, ContainerRef& container) {
  if (!WideToUtf8(info.containerName.c_str(), info.containerName.size(), container.name)) return false;
  container.location = (info.flags & CRYPT_MACHINE_KEYSET) ? Location::machine : Location::user;
  return IsSafeName(container.name);
}

PinSource PinOf(const KeyProvInfo& info, DWORD acquireFlags) {
  PinSource source;
  source.silent = (acquireFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0;
  for (const KeyProvInfo::Param& param : info.params) {
    if ((param.id != PP_KEYEXCHANGE_PIN && param.id != PP_SIGNATURE_PIN) || !param.present) continue;
    // The PIN is handed over as text with its terminating zero.
    size_t size = 0;
    while (size < param.data.size() && param.data.data()[size] != 0) ++size;
    source.explicitPin = true;
    source.pin.Assign(param.data.data(), size);
  }
  return source;
}

bool KeyMatchesCertificate(const ContainerRef& container, X509* certificate) {
  EVP_PKEY* containerKey = ReadContainerPublicKey(container);
  if (containerKey == nullptr) return false;
  bool equal = EVP_PKEY_eq(X509_get0_pubkey(certificate), containerKey) == 1;
  EVP_PKEY_free(containerKey);
  return equal || Fail(NTE_BAD_PUBLIC_KEY);
}

}  // namespace
}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                                 HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProv, DWORD* pdwKeySpec,
                                                 BOOL* pfCallerFreeProv) {
  (void)pvParameters;
  CertElement* element = LookupCertElement(pCert);
  if (element == nullptr || phCryptProv == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  *phCryptProv = 0;
  std::lock_guard<std::mutex> lock(element->mutex);
  if (!element->keyProvInfo) return Fail(CRYPT_E_NO_KEY_PROPERTY);
  const KeyProvInfo& info = *element->keyProvInfo;
  bool cache = (dwFlags & CRYPT_ACQUIRE_CACHE_FLAG) != 0;
  if (!cache || element->cachedProvider == 0) {
    ContainerRef container;
    if (!ContainerOf(info, container)) return Fail(NTE_BAD_KEYSET);
    if ((dwFlags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) && !KeyMatchesCertificate(container, element->x509)) return FALSE;
    HCRYPTPROV provider = OpenContainerProvider(container, info.providerType, info.keySpec, PinOf(info, dwFlags));
    if (provider == 0) return FALSE;
    if (!cache) {
      *phCryptProv = provider;
      if (pdwKeySpec != nullptr) *pdwKeySpec = info.keySpec;
      if (pfCallerFreeProv != nullptr) *pfCallerFreeProv = TRUE;
      return TRUE;
    }
    element->cachedProvider = provider;
  }
  *phCryptProv = element->cachedProvider;
  if (pdwKeySpec != nullptr) *pdwKeySpec = info.keySpec;
  if (pfCallerFreeProv != nullptr) *pfCallerFreeProv = FALSE;
  return TRUE;
}

}  // extern "C"
