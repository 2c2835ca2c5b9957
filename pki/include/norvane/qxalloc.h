// The library's own allocator, for programs that hand memory to the library
// or receive it from it.
#ifndef NORVANE_QXALLOC_H
#define NORVANE_QXALLOC_H

#include <stddef.h>

#include "norvane/Visibility.h"

#ifdef __cplusplus
extern "C" {
#endif

NORVANE_API void* QX_malloc(size_t size);
NORVANE_API void* QX_calloc(size_t count, size_t size);
NORVANE_API void* QX_realloc(void* block, size_t size);
NORVANE_API void QX_free(void* block);

#ifdef __cplusplus
}
#endif

#endif  // NORVANE_QXALLOC_H
