/*
 * Wraps a call's run step in trace banners and maps what it throws to a result code, setting the
 * last error too unless a standard run-time error was thrown.
 */
#include "operation.h"

#include <stdexcept>

namespace velmora {

SAPRETURN runOperation(OperationCall& call) {
  const char* name = call.name();
  VTRACE(name, "%s", kStartBanner);
  SAPRETURN result = SSF_API_ERROR;
  try {
    result = call.run();
    if (result == SSF_API_OK) {
      VTRACE(name, "%s", kSuccessBanner);
    } else if (call.errorBanner()) {
      VTRACE(name, "%s", kErrorBanner);
    }
    // A failure returned normally leaves here, so VREPORT below is reached after exceptions alone;
    // run reports failed platform calls itself through failReported.
    return result;
  } catch (const ATL::CAtlException& exception) {
    SetLastError(static_cast<DWORD>(exception.m_hr));
    if (call.exceptionLine() != nullptr) VTRACE(name, "%s", call.exceptionLine());
    result = SSF_API_ERROR;
  } catch (const std::runtime_error&) {
    result = SSF_API_NOMEMORY;
  } catch (...) {
    SetLastError(static_cast<DWORD>(E_UNEXPECTED));
    if (call.exceptionLine() != nullptr) VTRACE(name, "%s", call.exceptionLine());
    result = SSF_API_ERROR;
  }
  VREPORT(name);
  VTRACE(name, "%s", kErrorBanner);
  return result;
}

}  // namespace velmora
