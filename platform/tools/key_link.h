// Key links: the container a certificate is linked to, checked as the
// platform checks it when the account that signs with it uses it, and the
// platform's provider handles and failures as mavikadm reports them.
#ifndef MAVIKADM_KEY_LINK_H
#define MAVIKADM_KEY_LINK_H

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "input_objects.h"
#include "mavik_internal.h"

namespace mavikadm {

// The provider type of a GOST R 34.10 key; 0 for another key.
DWORD ProviderTypeOfKey(const EVP_PKEY* key);

// A provider handle of the platform, released when it goes.
struct ProviderHandle {
  HCRYPTPROV handle = 0;
  ~ProviderHandle() {
    if (handle != 0) CryptReleaseContext(handle, 0);
  }
};

// "<what> (0x<code>: <the platform's text>)".
std::string PlatformFault(const std::string& what, DWORD error);

// The key link of --container, and which of `certificates` it goes with:
// what is wrong, or an empty text (also with no --container).
std::string KeyLink(const Options& options, const Objects<X509>& certificates, const std::string& file,
                    std::string& link, std::vector<bool>& linked);

}  // namespace mavikadm

#endif
