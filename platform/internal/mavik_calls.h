// How the platform's libraries reach each other's internal functions while
// exporting their documented interface only. A library that serves others
// installs one installable CryptoAPI function in the set kInternalCallSet,
// under the library's name, that answers its table of calls; the other
// libraries find it with CryptGetOIDFunctionAddress and call through it.
// Call sites use the functions of mavik_internal.h and mavik_msg.h as
// before: in a library that does not define them, the definitions forward
// to the table (key_container_calls.cpp, certificate_calls.cpp).
#ifndef MAVIK_CALLS_H
#define MAVIK_CALLS_H

#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "mavik_internal.h"
#include "mavik_msg.h"

namespace mavik {

constexpr char kInternalCallSet[] = "MavikPlatformInternalCalls";
constexpr char kKeyContainerLibrary[] = "libmavik10";
constexpr char kCertificateLibrary[] = "libmavik20";

// libmavik10: key containers and provider handles.
struct KeyContainerCalls {
  size_t size;  // sizeof(KeyContainerCalls) of the library that made the table
  std::unique_lock<std::mutex> (*keyDecodingLock)();
  HCRYPTPROV (*openContainerProvider)(const ContainerRef&, DWORD, DWORD, const PinSource&);
  EVP_PKEY* (*readContainerPublicKey)(const ContainerRef&);
  EVP_PKEY* (*providerPrivateKey)(HCRYPTPROV);
};

// libmavik20: certificate contexts, trust material and chains, messages.
struct CertificateCalls {
  size_t size;
  X509* (*certX509)(PCCERT_CONTEXT);
  PCCERT_CONTEXT (*certContextFromX509)(X509*);
  PCCERT_CONTEXT (*certContextOfInfo)(const CERT_INFO*);
  std::shared_ptr<const TrustMaterial> (*currentTrustMaterial)();
  DWORD (*chainErrorStatus)(X509*, const std::vector<X509*>&, const std::shared_ptr<const CertificateIndex>&,
                            const ChainRevocationJudgement&, time_t, std::vector<X509Ptr>*, ErrorsByDepth*);
  HCRYPTMSG (*openSignedToEncode)(DWORD, const CMSG_SIGNED_ENCODE_INFO*, SignerStyle);
  CMS_ContentInfo* (*messageCms)(HCRYPTMSG);
  std::shared_ptr<const CertificateIndex> (*messageCertificates)(HCRYPTMSG);
  BOOL (*addMessageSigner)(HCRYPTMSG, const CMSG_SIGNER_ENCODE_INFO*, SignerStyle, X509*,
                           const std::function<BOOL(DWORD)>&);
  bool (*storeRefused)(Location, const std::string&, Refusal&);
  bool (*storeRefusedForEveryAccount)(Location, const std::string&, Refusal&);
  std::shared_ptr<const CrlIndex> (*messageCrls)(HCRYPTMSG);
};

// Installs `answer`, which returns a library's table, under the library's
// name, when the library loads. A library unloaded and loaded again comes
// before what it installed the first time.
inline bool InstallInternalCalls(const char* library, const void* (*answer)()) {
  CRYPT_OID_FUNC_ENTRY entry{library, reinterpret_cast<void*>(answer)};
  return CryptInstallOIDFunctionAddress(nullptr, X509_ASN_ENCODING, kInternalCallSet, 1, &entry,
                                        CRYPT_INSTALL_OID_FUNC_BEFORE_FLAG) != FALSE;
}

// The table a library installed, checked for its size; null (with the
// last error set) when it is not there.
template <typename Calls>
const Calls* FindInternalCalls(const char* library) {
  HCRYPTOIDFUNCSET set = CryptInitOIDFunctionSet(kInternalCallSet, 0);
  void* address = nullptr;
  HCRYPTOIDFUNCADDR handle = nullptr;
  if (set == nullptr || !CryptGetOIDFunctionAddress(set, X509_ASN_ENCODING, library, 0, &address, &handle))
    return FailNull<const Calls>(static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL));
  const auto* calls = static_cast<const Calls*>(reinterpret_cast<const void* (*)()>(address)());
  CryptFreeOIDFunctionAddress(handle, 0);
  if (calls == nullptr || calls->size != sizeof(Calls)) return FailNull<const Calls>(static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL));
  return calls;
}

// The table of a library, found once for the library that asks; null (with
// the last error set) when it is not there: the forwarding definitions then
// fail as a provider that did not load.
template <typename Calls>
const Calls* InternalCalls(const char* library) {
  static const Calls* calls = FindInternalCalls<Calls>(library);
  if (calls == nullptr) SetLastError(static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL));
  return calls;
}

}  // namespace mavik

#endif
