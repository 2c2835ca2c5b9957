/*
 * Opens an existing system store for a counted text, or a default store of the current user when
 * the text is missing; the two public functions differ in the text and default name they pass.
 */
#include "profilestore.h"

#include <string>

#include "selection.h"

namespace velmora {

namespace {

// Without this flag CertOpenStore would create an empty store under an unknown name instead of
// failing.
constexpr DWORD kOpenFlags = CERT_STORE_OPEN_EXISTING_FLAG;

HCERTSTORE openNamedOrDefault(const SAP_B8* text, SsfOctetlen length, const wchar_t* defaultName) {
  if (length <= 0 || text == nullptr) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | kOpenFlags, defaultName);
  }
  // The text ends at its first zero byte, as a C string would.
  const std::string profile = std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)).c_str();
  return openStoreOfProfile(profile, kOpenFlags);
}

}  // namespace

HCERTSTORE openAddressBook(const SAP_B8* text, SsfOctetlen length) {
  return openNamedOrDefault(text, length, L"Addressbook");
}

HCERTSTORE openRecipientStore(const SigRcpSsfInformation& record) {
  return openNamedOrDefault(record.strSigRcpProfile, record.strSigRcpProfileL, L"My");
}

}  // namespace velmora
