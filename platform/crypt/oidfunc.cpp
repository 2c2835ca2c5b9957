// Installable functions: sets of function addresses by OID text, installed
// by a library and found by others. They stay installed while this library
// is loaded; a library loaded again installs its functions before the ones
// it left.
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mavik_internal.h"

namespace mavik {
namespace {

struct Installed {
  DWORD encoding;
  void* address;
};

struct FunctionSet {
  std::map<std::string, std::list<Installed>> byOid;  // first entry wins
};

class FunctionSets {
 public:
  FunctionSet* Set(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<FunctionSet>& set = sets_[name];
    if (!set) set = std::make_unique<FunctionSet>();
    return set.get();
  }
  bool Contains(const void* handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : sets_)
      if (entry.second.get() == handle) return true;
    return false;
  }
  std::mutex& Mutex() const { return mutex_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<FunctionSet>> sets_;
};

FunctionSets& Sets() {
  static FunctionSets sets;
  return sets;
}

// An OID given as a small integer in place of a text names nothing here.
bool IsText(LPCSTR oid) { return oid != nullptr && reinterpret_cast<uintptr_t>(oid) > 0xFFFF; }

// Encoding types match when they share the certificate or the message
// encoding, or when the installer gave none.
bool EncodingMatches(DWORD installed, DWORD asked) { return installed == 0 || asked == 0 || (installed & asked) != 0; }

}  // namespace
}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API HCRYPTOIDFUNCSET CryptInitOIDFunctionSet(LPCSTR pszFuncName, DWORD dwFlags) {
  (void)dwFlags;
  if (!IsText(pszFuncName)) return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  return Sets().Set(pszFuncName);
}

MAVIK_API BOOL CryptInstallOIDFunctionAddress(HMODULE hModule, DWORD dwEncodingType, LPCSTR pszFuncName,
                                              DWORD cFuncEntry, const CRYPT_OID_FUNC_ENTRY rgFuncEntry[],
                                              DWORD dwFlags) {
  (void)hModule;
  if (!IsText(pszFuncName) || (cFuncEntry > 0 && rgFuncEntry == nullptr)) return Fail(static_cast<DWORD>(E_INVALIDARG));
  for (DWORD i = 0; i < cFuncEntry; ++i)
    if (!IsText(rgFuncEntry[i].pszOID) || rgFuncEntry[i].pvFuncAddr == nullptr)
      return Fail(static_cast<DWORD>(E_INVALIDARG));
  FunctionSet* set = Sets().Set(pszFuncName);
  std::lock_guard<std::mutex> lock(Sets().Mutex());
  for (DWORD i = 0; i < cFuncEntry; ++i) {
    std::list<Installed>& entries = set->byOid[rgFuncEntry[i].pszOID];
    Installed installed{dwEncodingType, rgFuncEntry[i].pvFuncAddr};
    if (dwFlags & CRYPT_INSTALL_OID_FUNC_BEFORE_FLAG) {
      entries.push_front(installed);
    } else {
      entries.push_back(installed);
    }
  }
  return TRUE;
}

MAVIK_API BOOL CryptGetOIDFunctionAddress(HCRYPTOIDFUNCSET hFuncSet, DWORD dwEncodingType, LPCSTR pszOID,
                                          DWORD dwFlags, void** ppvFuncAddr, HCRYPTOIDFUNCADDR* phFuncAddr) {
  (void)dwFlags;
  if (ppvFuncAddr != nullptr) *ppvFuncAddr = nullptr;
  if (phFuncAddr != nullptr) *phFuncAddr = nullptr;
  if (ppvFuncAddr == nullptr || phFuncAddr == nullptr || !IsText(pszOID) || !Sets().Contains(hFuncSet))
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  auto* set = static_cast<FunctionSet*>(hFuncSet);
  std::lock_guard<std::mutex> lock(Sets().Mutex());
  auto found = set->byOid.find(pszOID);
  if (found == set->byOid.end()) return Fail(ERROR_FILE_NOT_FOUND);
  for (const Installed& installed : found->second) {
    if (!EncodingMatches(installed.encoding, dwEncodingType)) continue;
    *ppvFuncAddr = installed.address;
    *phFuncAddr = hFuncSet;  // installed functions are never removed: nothing to release
    return TRUE;
  }
  return Fail(ERROR_FILE_NOT_FOUND);
}

MAVIK_API BOOL CryptFreeOIDFunctionAddress(HCRYPTOIDFUNCADDR hFuncAddr, DWORD dwFlags) {
  (void)hFuncAddr;
  (void)dwFlags;
  return TRUE;
}

}  // extern "C"
