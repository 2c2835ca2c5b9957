// The calls libmavik20 offers the other platform libraries (mavik_calls.h).
#include "mavik_calls.h"

namespace mavik {
namespace {

// Entries are positional, so their order must match the fields of CertificateCalls; the
// structure's own size goes first. The table is static, so the returned pointer stays good after
// the call.
const void* CertificateTable() {
  static const CertificateCalls calls{sizeof(CertificateCalls), CertX509,           CertContextFromX509,
                                      CertContextOfInfo,        CurrentTrustMaterial, ChainErrorStatus,
                                      OpenSignedToEncode,       MessageCms,           MessageCertificates,
                                      AddMessageSigner,         StoreRefused,
                                      StoreRefusedForEveryAccount, MessageCrls};
  return &calls;
}

// The variable exists for its initializer, which hands over the table during static
// initialisation.
const bool installed = InstallInternalCalls(kCertificateLibrary, CertificateTable);

}  // namespace
}  // namespace mavik
