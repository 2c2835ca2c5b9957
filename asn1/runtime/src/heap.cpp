// Arena heap of one context. Blocks are carved from large chunks by bumping a
// cursor; a side bitmap per chunk marks which granules start a live block, so
// the ownership test is exact and a block carries no header. Freeing clears
// the mark only: the memory is never handed out again while the heap lives,
// and everything goes at once with the heap.
//
// Chunks come zero-filled from the system and the cursor only moves forward,
// so every block is carved from octets nobody has written yet: a zero-filled
// request needs no clearing of its own. Decoders ask for many large, mostly
// untouched structures; clearing them wrote every page a second time.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "asn1rt/context.h"
#include "heap.h"

namespace {

constexpr size_t kGranule = ASN1MemHeap::kGranule;
constexpr size_t kFirstChunk = 16 * 1024;
// Chunks keep doubling up to kMaxChunk; kSmallChunk is the size a heap falls
// back to when a limit leaves no room for a larger one.
constexpr size_t kSmallChunk = 1024 * 1024;
constexpr size_t kMaxChunk = 4 * 1024 * 1024;
// Chunks of this size or more are mapped on their own, aligned to huge pages
// where the system offers them: a large decode touches hundreds of megabytes
// of fresh memory, and faulting it in 4 KiB pages costs more than the decoding.
constexpr size_t kHugePage = 2 * 1024 * 1024;
// Requests above this get a chunk of their own: the shared chunks stay for
// small blocks, and a large block is cleared only when it must be.
constexpr size_t kDedicated = 8 * 1024;
// The largest single request a heap accepts.
constexpr size_t kMaxRequest = 2147483599u;

size_t roundUp(size_t n) { return (n + kGranule - 1) & ~(kGranule - 1); }

// Memory for a chunk of `bytes`, zero-filled unless `cleared` is false (then
// only the last `clearedTail` octets are); `mapped` tells how to give it back.
uint8_t* systemAlloc(size_t bytes, bool* mapped, bool cleared, size_t clearedTail) {
  *mapped = bytes >= kHugePage;
  if (!*mapped && cleared) return static_cast<uint8_t*>(std::calloc(1, bytes));
  if (!*mapped) {
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (block != nullptr) std::fill(block + bytes - clearedTail, block + bytes, uint8_t{0});
    return block;
  }
  size_t span = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* raw = mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  // Trim to a huge-page-aligned span, so every page of it can be a huge one.
  auto* start = static_cast<uint8_t*>(raw);
  auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
  if (aligned != start) munmap(start, static_cast<size_t>(aligned - start));
  size_t tail = static_cast<size_t>(start + span + kHugePage - (aligned + span));
  if (tail != 0) munmap(aligned + span, tail);
#ifdef MADV_HUGEPAGE
  madvise(aligned, span, MADV_HUGEPAGE);  // advice only: plain pages work too
#endif
  return aligned;
}

void systemFree(uint8_t* base, size_t bytes, bool mapped) {
  if (!mapped) {
    std::free(base);
    return;
  }
  munmap(base, (bytes + kHugePage - 1) / kHugePage * kHugePage);
}

size_t bitmapBytes(size_t dataSize) { return (dataSize / kGranule + 63) / 64 * sizeof(uint64_t); }

}  // namespace

ASN1MemHeap::~ASN1MemHeap() {
  for (Chunk& chunk : chunks_) systemFree(chunk.base, chunk.size + bitmapBytes(chunk.size), chunk.mapped);
}

void* ASN1MemHeap::allocSlow(size_t nbytes, bool cleared) {
  if (nbytes > kMaxRequest) return nullptr;
  size_t need = roundUp(nbytes == 0 ? 1 : nbytes);
  if (need > static_cast<size_t>(end_ - cursor_)) {
    // Large requests get a chunk of their own, so the shared chunk keeps
    // serving small blocks.
    if (need > kDedicated) return allocDedicated(need, cleared);
    if (!refill(need)) return nullptr;
  }
  uint8_t* block = cursor_;
  cursor_ += need;
  markStart(current_, block);
  return block;
}

void* ASN1MemHeap::allocDedicated(size_t need, bool cleared) {
  Chunk* chunk = addChunk(need, cleared);
  if (chunk == nullptr) return nullptr;
  markStart(*chunk, chunk->base);
  return chunk->base;
}

bool ASN1MemHeap::refill(size_t need) {
  // Chunks double up to a cap, and always hold several blocks of this size.
  size_t grown = std::max({kFirstChunk, std::min(nextChunkSize_, kMaxChunk), need * 4});
  // A mapped chunk leaves room for its bitmap within the same huge pages.
  size_t chunkSize = grown >= kHugePage ? grown - grown / 64 : grown;
  Chunk* chunk = addChunk(chunkSize);
  if (chunk == nullptr && chunkSize > kSmallChunk && need * 4 <= kSmallChunk) {
    chunkSize = kSmallChunk;  // a limit may still leave room for this much
    chunk = addChunk(chunkSize);
  }
  if (chunk == nullptr) return false;
  current_ = *chunk;
  cursor_ = chunk->base;
  end_ = chunk->base + chunk->size;
  nextChunkSize_ = std::min(grown * 2, kMaxChunk);
  return true;
}

ASN1MemHeap::Chunk* ASN1MemHeap::addChunk(size_t dataSize, bool cleared) {
  if (limit_ != 0 && (dataSize > limit_ || reserved_ > limit_ - dataSize)) return nullptr;
  size_t bytes = dataSize + bitmapBytes(dataSize);
  bool mapped = false;
  // Zero-filled, which allocZ relies on; the bitmap always is.
  uint8_t* base = systemAlloc(bytes, &mapped, cleared, bitmapBytes(dataSize));
  if (base == nullptr) return nullptr;
  Chunk chunk{base, dataSize, reinterpret_cast<uint64_t*>(base + dataSize), mapped};

  auto at = std::upper_bound(chunks_.begin(), chunks_.end(), base,
                             [](const uint8_t* p, const Chunk& c) { return p < c.base; });
  try {
    at = chunks_.insert(at, chunk);
  } catch (const std::bad_alloc&) {
    systemFree(base, bytes, mapped);
    return nullptr;
  }
  reserved_ += dataSize;
  return &*at;
}

ASN1MemHeap::Chunk* ASN1MemHeap::chunkOf(const void* ptr) {
  auto* p = static_cast<const uint8_t*>(ptr);
  auto after = std::upper_bound(chunks_.begin(), chunks_.end(), p,
                                [](const uint8_t* q, const Chunk& c) { return q < c.base; });
  if (after == chunks_.begin()) return nullptr;
  Chunk& chunk = *(after - 1);
  if (p >= chunk.base + chunk.size) return nullptr;
  return &chunk;
}

bool ASN1MemHeap::isBlockStart(const void* ptr) {
  Chunk* chunk = chunkOf(ptr);
  if (chunk == nullptr) return false;
  size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(ptr) - chunk->base);
  if (offset % kGranule != 0) return false;
  size_t granule = offset / kGranule;
  return (chunk->starts[granule / 64] >> (granule % 64)) & 1u;
}

void ASN1MemHeap::release(const void* ptr) {
  Chunk* chunk = chunkOf(ptr);
  if (chunk == nullptr) return;
  size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(ptr) - chunk->base);
  if (offset % kGranule != 0) return;
  size_t granule = offset / kGranule;
  chunk->starts[granule / 64] &= ~(uint64_t{1} << (granule % 64));
}

// ---------------------------------------------------------------------------

namespace {

ASN1MemHeap* heapOf(ASN1CTXT* ctxt) {
  if (ctxt->heap == nullptr) ctxt->heap = new (std::nothrow) ASN1MemHeap();
  return ctxt->heap;
}

}  // namespace

// Large blocks of this call are not cleared; small ones are fresh chunk
// memory, zero all the same.
void* rtMemHeapAlloc(ASN1CTXT* ctxt, size_t nbytes) {
  if (ctxt == nullptr) return nullptr;
  ASN1MemHeap* heap = heapOf(ctxt);
  return heap != nullptr ? heap->alloc(nbytes, false) : nullptr;
}

// Every block is fresh chunk memory, still zero (see the top of the file).
void* rtMemHeapAllocZ(ASN1CTXT* ctxt, size_t nbytes) {
  if (ctxt == nullptr) return nullptr;
  ASN1MemHeap* heap = heapOf(ctxt);
  return heap != nullptr ? heap->alloc(nbytes) : nullptr;
}

void* rtMemHeapAllocArrayZ(ASN1CTXT* ctxt, size_t count, size_t elemSize) {
  if (elemSize != 0 && count > kMaxRequest / elemSize) return nullptr;
  return rtMemHeapAllocZ(ctxt, count * elemSize);
}

void rtMemHeapFreePtr(ASN1CTXT* ctxt, const void* ptr) {
  if (ctxt == nullptr || ctxt->heap == nullptr || ptr == nullptr) return;
  ctxt->heap->release(ptr);
}

int rtMemHeapCheckPtr(ASN1CTXT* ctxt, const void* ptr) {
  if (ctxt == nullptr || ctxt->heap == nullptr || ptr == nullptr) return 0;
  return ctxt->heap->isBlockStart(ptr) ? 1 : 0;
}

void rtMemHeapSetLimit(ASN1CTXT* ctxt, size_t maxBytes) {
  if (ctxt == nullptr) return;
  ASN1MemHeap* heap = heapOf(ctxt);
  if (heap != nullptr) heap->setLimit(maxBytes);
}

void rtMemHeapDestroy(ASN1MemHeap* heap) { delete heap; }
