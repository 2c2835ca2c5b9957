// System error texts for the codes the platform sets: Win32 codes, the same
// codes wrapped as HRESULTs (0x8007xxxx), and the platform's own HRESULTs.
#include <mavik/wincompat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct ErrorText {
  DWORD code;
  const char* text;
};

#define MAVIK_ERROR_TEXT(code, text) {code, text},

// Searched from the top, the first match winning. The texts carry no line break, since
// FormatMessageA adds it.
constexpr ErrorText kWin32Texts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for the message number."},
    {ERROR_NO_UNICODE_TRANSLATION,
     "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_INTERNAL_ERROR, "An internal error occurred."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

// HRESULTs of the platform's cryptographic functions.
constexpr ErrorText kPlatformTexts[] = {
    {0x8000FFFFu, "Catastrophic failure."},
    {0x80004005u, "Unspecified error."},
    {0x8009000Eu, "Not enough memory is available to complete this operation."},
#if __has_include("platform_errors.inc")
#include "platform_errors.inc"
#endif
};

template <size_t N>
const char* findText(const ErrorText (&table)[N], DWORD code) {
  for (const ErrorText& entry : table) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

// The platform's table is searched first, with the full code, so an entry there goes before the
// Win32 text. Otherwise 0x80070005 is reduced to 5 and finds "Access is denied."; an HRESULT of
// another facility is looked up unreduced. Null means no text is known.
const char* textOf(DWORD code) {
  if (const char* text = findText(kPlatformTexts, code)) return text;
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;  // HRESULT of a Win32 code
  return findText(kWin32Texts, code);
}

}  // namespace

// Only system texts are served, and `arguments` are not inserted. The result counts the line break
// but not the terminator: "Access is denied." has 17 characters, so 18 is returned and a caller's
// buffer needs room for 19. On failure the result is 0 and the buffer stays untouched.
extern "C" DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                                LPSTR buffer, DWORD size, va_list* arguments) {
  (void)source;
  (void)languageId;
  (void)arguments;
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = textOf(messageId);
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // System texts end with a line break, as callers print them as they stand.
  const size_t length = std::strlen(text) + 1;
  char* destination = buffer;
  // With this flag `buffer` is really the address of a char pointer, which receives a block from
  // malloc that the caller then owns. `size` is not consulted in this case. The pointer is stored
  // only once the allocation has succeeded.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    destination = static_cast<char*>(std::malloc(length + 1));
    if (destination == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<char**>(buffer) = destination;
  } else if (size < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // `length` already includes the line break, so one less is copied; the break and the terminator
  // then take the last two places.
  std::memcpy(destination, text, length - 1);
  destination[length - 1] = '\n';
  destination[length] = '\0';
  return static_cast<DWORD>(length);
}
