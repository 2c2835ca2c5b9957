// What every cryptographic SSF operation shares: no exception leaves it, and
// a failed platform call is reported the same way everywhere.
#ifndef VELMORA_OPERATION_H
#define VELMORA_OPERATION_H

#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include <stdexcept>

#include "velmora.h"

namespace velmora {

// Traces the last error and writes the system's text of it.
inline void reportLastError(int line, const char* operation) {
  traceLine(line, operation, "#error#: %08x\n", GetLastError());
  ErrorHandleEx(__FILE__, line, -1, static_cast<const char*>(nullptr));
}

// Runs an operation's body. An HRESULT exception becomes the last error and
// result 13, a standard run-time error result 4, anything else the last
// error 0x8000FFFF and result 13; each is reported before the error banner.
template <typename Body>
SAPRETURN runGuarded(const char* operation, Body body) {
  SAPRETURN result = SSF_API_ERROR;
  try {
    return body();
  } catch (const ATL::CAtlException& exception) {
    SetLastError(static_cast<DWORD>(exception.m_hr));
  } catch (const std::runtime_error&) {
    result = SSF_API_NOMEMORY;
  } catch (...) {
    SetLastError(static_cast<DWORD>(E_UNEXPECTED));
  }
  reportLastError(__LINE__, operation);
  traceLine(__LINE__, operation, "%s", kErrorBanner);
  return result;
}

}  // namespace velmora

#endif
