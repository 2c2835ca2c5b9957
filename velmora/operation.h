// What every SSF operation shares: its call object, and the runner that
// writes its banners and answers every exception the same way.
#ifndef VELMORA_OPERATION_H
#define VELMORA_OPERATION_H

#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include "velmora.h"

namespace velmora {

// One call of an SSF operation: `run` takes the operation's steps in order
// and answers its result. Trace lines carry the operation's name.
class OperationCall {
 public:
  OperationCall(const char* name, const char* exceptionLine = nullptr)
      : name_(name), exceptionLine_(exceptionLine) {}
  virtual ~OperationCall() = default;
  OperationCall(const OperationCall&) = delete;
  OperationCall& operator=(const OperationCall&) = delete;

  virtual SAPRETURN run() = 0;

  const char* name() const { return name_; }
  // Traced for the exceptions that end the call with result 13.
  const char* exceptionLine() const { return exceptionLine_; }
  bool errorBanner() const { return errorBanner_; }

 protected:
  // A failure the host expects without the error banner.
  SAPRETURN withoutErrorBanner(SAPRETURN result) {
    errorBanner_ = false;
    return result;
  }
  // A failed platform call: the last error reported under the operation's
  // name.
  SAPRETURN failReported(SAPRETURN result) {
    VREPORT(name_);
    return result;
  }

 private:
  const char* name_;
  const char* exceptionLine_;
  bool errorBanner_ = true;
};

// Runs a call between the start banner and the success or error banner. No
// exception leaves it: an HRESULT exception becomes the last error and
// result 13, a standard run-time error result 4, anything else the last
// error 0x8000FFFF and result 13; each is reported before the error banner.
SAPRETURN runOperation(OperationCall& call);

}  // namespace velmora

#endif
