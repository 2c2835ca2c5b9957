/* The platform's support library, libortane.so.4: trace contexts and
 * conversion between named code sets and UTF-16LE.
 *
 * Trace configuration (read by support_print_init):
 *   ORTANE_TRACE       levels to enable: "all", or a comma-separated list of
 *                      level numbers 1..31 and ranges such as "1-4,8".
 *                      Unset or empty: no trace context at all. A value that
 *                      names no level opens a context with no level enabled.
 *   ORTANE_TRACE_FILE  file the lines are appended to: a regular file
 *                      (made when missing; where the caller's standard
 *                      output or error, or the descriptor the name leads
 *                      to, writes to that file, through that descriptor's
 *                      open file, so that the caller's output and the
 *                      lines never write over each other), or a FIFO
 *                      that a reader holds open; /dev/null (the device
 *                      1:3, by any name) drops
 *                      them; unset or "-" means standard error, and so does
 *                      a file that cannot be opened or is of another kind
 *                      (a FIFO nobody reads, another device, a socket, a
 *                      folder). When a write to the file fails later (its
 *                      reader left, a full disk, the file-size limit, a
 *                      FIFO whose reader kept the trace waiting 1 s in
 *                      all), this line and the ones after it, of every
 *                      context writing to that file, go to standard error.
 * The trace waits for a place that takes no lines 1 s in all for the
 * process, and 1 s at most in one call; standard error is given up,
 * silently, after a write there failed or waited its second.
 * A value that names no level, a file that is not taken and a write that
 * failed are said once per process on standard error, with the value, or
 * with the file and the reason; outside text in these notes is shown with
 * \xNN for each byte that is not printable ASCII. No write raises SIGPIPE
 * or SIGXFSZ in the process.
 * A line reads
 *   2026-12-14T08:59:01.123456Z velmora[8] SsfVersion:123 text
 * (UTC time, module, level, function, source line, then the text). */
#ifndef ORTANE_SUPPORT_H
#define ORTANE_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORTANE_API __attribute__((visibility("default")))

typedef struct TSupportDbContext_ TSupportDbContext_;

/* Answer of a conversion size query: the size was returned in *count. */
#define SUPPORT_SIZE_RETURNED 0x8009000Eu
/* The given buffer is too small; *count holds the size needed. */
#define SUPPORT_MORE_DATA 234u
/* The code set is unknown or the text does not convert. */
#define SUPPORT_BAD_TEXT 0x80070459u

/* Opens a trace context for `module`, or returns null when trace is not
 * configured. `reserved`, `config` and `flags` are accepted for
 * compatibility; the environment decides. */
ORTANE_API TSupportDbContext_* support_print_init(const char* reserved, const char* module,
                                                   const char* config, unsigned flags);
/* Closes a context; null is accepted. */
ORTANE_API void support_print_done(TSupportDbContext_* context);
/* Nonzero when `level` is enabled in the context. */
ORTANE_API int support_print_is(const TSupportDbContext_* context, unsigned level);
/* The file the context's lines are appended to, as ORTANE_TRACE_FILE named
 * it; null when they go to standard error (from the start, or since a write
 * to the file failed), and for a null context. Valid until the context is
 * closed. */
ORTANE_API const char* support_print_file(const TSupportDbContext_* context);
/* Writes one line from a printf-style format. `file` is accepted and not
 * written; `line` and `function` locate the caller. The level of the line is
 * the context's trace level 8. */
ORTANE_API void support_dprint_print_(const TSupportDbContext_* context, const char* format,
                                      const char* file, int line, const char* function, ...)
    __attribute__((format(printf, 2, 6)));

/* Converts `length` bytes of `text` in code set `codeSet` (an iconv name such
 * as "CP1251" or "UTF-8") to UTF-16LE units. With a null buffer the units
 * needed go to *count and the answer is SUPPORT_SIZE_RETURNED; otherwise
 * *count is the capacity in units on entry and the units written on return. */
ORTANE_API unsigned support_to_utf16le(const char* codeSet, uint16_t* buffer, size_t* count,
                                       const char* text, size_t length);
/* The reverse: `units` UTF-16LE units to bytes of `codeSet`; counts are in
 * bytes. */
ORTANE_API unsigned support_from_utf16le(const char* codeSet, char* buffer, size_t* count,
                                         const uint16_t* text, size_t units);

#ifdef __cplusplus
}
#endif
#endif
