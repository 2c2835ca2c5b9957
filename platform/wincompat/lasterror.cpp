// The last-error value of the calling thread, as CryptoAPI callers read it.
#include <mavik/wincompat.h>

#include <cerrno>

namespace {
// In the static TLS block (initial-exec): the library is loaded by dlopen,
// where the dynamic model would allocate a block per thread that unloading
// the library frees behind the back of whatever tracks it (the leak
// checker's scan of thread-local storage reads such a freed block when the
// host has closed the library by the time it exits). Four bytes fit in
// the room glibc keeps for libraries loaded later.
thread_local DWORD tLastError __attribute__((tls_model("initial-exec"))) = ERROR_SUCCESS;
}

extern "C" {

DWORD GetLastError(void) { return tLastError; }

void SetLastError(DWORD error) { tLastError = error; }

DWORD MavikErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case ERANGE:
    case E2BIG: return ERROR_INSUFFICIENT_BUFFER;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_INTERNAL_ERROR;
  }
}
}
