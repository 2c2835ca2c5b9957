// The CAdES steps of signing: the CAdES signed message and its time-stamp
// enhancement. Built without the CAdES library, both refuse.
#include <mavik/wincrypt.h>

#include "signing.h"

namespace velmora {

HCRYPTMSG openCadesMessage(DWORD, CMSG_SIGNED_ENCODE_INFO&) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

}  // namespace velmora

int EnhancePKCS7(unsigned char*&, unsigned int&, const char*, int) { return static_cast<int>(ERROR_NOT_SUPPORTED); }
