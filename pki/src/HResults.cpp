/*
 * Raises failures as ATL exceptions, turning the calling thread's last Win32 error into an HRESULT
 * where that is the cause.
 */
#include "norvane/HResults.h"

namespace Norvane {

void throwHResult(HRESULT hr) { ATL::AtlThrow(hr); }

HRESULT hresultFromLastError() {
  const auto error = static_cast<HRESULT>(GetLastError());
  // Zero would read as success, so a generic failure takes its place.
  if (error == 0) return kHrFail;
  // A negative value is already a failing HRESULT and passes unchanged.
  if (error < 0) return error;
  // Puts the low 16 bits under the Win32 facility: error 5 becomes 0x80070005.
  return static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}

void throwLastError() { throwHResult(hresultFromLastError()); }

}  // namespace Norvane
