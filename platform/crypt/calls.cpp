// The calls libmavik10 offers the other platform libraries (mavik_calls.h).
#include "mavik_calls.h"

namespace mavik {
namespace {

const void* KeyContainerTable() {
  static const KeyContainerCalls calls{sizeof(KeyContainerCalls), KeyDecodingLock, OpenContainerProvider,
                                       ReadContainerPublicKey, ProviderPrivateKey};
  return &calls;
}

const bool installed = InstallInternalCalls(kKeyContainerLibrary, KeyContainerTable);

}  // namespace
}  // namespace mavik
