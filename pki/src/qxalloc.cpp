/*
 * Forwards the QX_ allocation calls to the C heap, so a block from QX_malloc, QX_calloc or
 * QX_realloc is released with QX_free.
 */
#include "norvane/qxalloc.h"

#include <cstdlib>

extern "C" {

void* QX_malloc(size_t size) { return std::malloc(size); }

void* QX_calloc(size_t count, size_t size) { return std::calloc(count, size); }

void* QX_realloc(void* block, size_t size) { return std::realloc(block, size); }

void QX_free(void* block) { std::free(block); }
}
