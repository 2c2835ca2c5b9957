/* Windows-compatible functions exported by the platform library
 * libmavik10.so.4: the per-thread last error, system error texts,
 * code-page conversion and FILETIME conversion. */
#ifndef MAVIK_WINCOMPAT_H
#define MAVIK_WINCOMPAT_H

#include <stdarg.h>
#include "wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Win32 error codes the platform sets. */
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_MR_MID_NOT_FOUND 317u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_INTERNAL_ERROR 1359u
#define ERROR_TIMEOUT 1460u

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u

#define CP_ACP 0u
#define CP_UTF8 65001u

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

/* The calling thread's last error; every platform function that fails sets a
 * nonzero value here. */
MAVIK_API DWORD GetLastError(void);
MAVIK_API void SetLastError(DWORD error);

/* The Win32 code that stands for a C library errno value. */
MAVIK_API DWORD MavikErrorFromErrno(int err);

/* With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a char** that
 * receives a block the caller releases with free(). Returns the text length,
 * or 0 (and no buffer) when the platform has no text for the code. */
MAVIK_API DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                               LPSTR buffer, DWORD size, va_list* arguments);
#define FormatMessage FormatMessageA

/* Code page 0 is the process's locale code set (LC_CTYPE), 65001 UTF-8.
 * A source length of -1 converts up to and including the terminating zero.
 * With a destination count of 0 the size needed is returned. */
MAVIK_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount,
                                  LPWSTR wide, int wideCount);
MAVIK_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount,
                                  LPSTR multiByte, int multiByteCount, LPCSTR defaultChar,
                                  LPBOOL usedDefaultChar);

/* mbsrtowcs/wcsrtombs of the process locale that never write more than
 * `count` elements and never read past the terminating zero; (size_t)-1 on an
 * invalid sequence. */
MAVIK_API size_t safe_mbsrtowcs(wchar_t* dest, const char* src, size_t count);
MAVIK_API size_t safe_wcsrtombs(char* dest, const wchar_t* src, size_t count);

MAVIK_API BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
MAVIK_API BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
MAVIK_API void GetSystemTimeAsFileTime(LPFILETIME fileTime);

#ifdef __cplusplus
}
#endif
#endif
