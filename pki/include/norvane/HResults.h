// Every failure of the value and wrapper classes is an ATL::CAtlException
// carrying one of these HRESULTs (or the platform's last error).
#ifndef NORVANE_HRESULTS_H
#define NORVANE_HRESULTS_H

#include <mavik/wincrypt.h>

namespace Norvane {

constexpr HRESULT kHrAsn1Error = static_cast<HRESULT>(0x80093101u);     // encoding or decoding failed
constexpr HRESULT kHrAsn1NoMemory = static_cast<HRESULT>(0x80093106u);  // ASN.1 heap exhausted
constexpr HRESULT kHrBadUtf8 = static_cast<HRESULT>(0x8009310Eu);       // text is not valid UTF-8
constexpr HRESULT kHrInvalidArg = E_INVALIDARG;
constexpr HRESULT kHrFail = E_FAIL;
constexpr HRESULT kHrOutOfMemory = E_OUTOFMEMORY;
constexpr HRESULT kHrFileNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kHrFileCorrupt = static_cast<HRESULT>(0x80070570u);
constexpr HRESULT kHrInvalidTime = static_cast<HRESULT>(0x8007076Du);

[[noreturn]] void throwHResult(HRESULT hr);

// The calling thread's last platform error as an HRESULT: a value that is
// already one (negative) as it is, a Win32 code in the 0x8007xxxx family.
// A failure that left no error behind is still a failure (E_FAIL).
HRESULT hresultFromLastError();
[[noreturn]] void throwLastError();

}  // namespace Norvane

#endif  // NORVANE_HRESULTS_H
