// Arena heap of one context. Blocks are carved from large chunks by bumping a
// cursor; a side bitmap per chunk marks which granules start a live block, so
// the ownership test is exact and a block carries no header. Freeing clears
// the mark only: the memory is never handed out again while the heap lives,
// and everything goes at once with the heap.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "asn1rt/context.h"
#include "heap.h"

namespace {

constexpr size_t kGranule = 16;
constexpr size_t kFirstChunk = 16 * 1024;
constexpr size_t kMaxChunk = 1024 * 1024;
// Requests above this get a chunk of their own.
constexpr size_t kDedicated = 64 * 1024;
// The largest single request a heap accepts.
constexpr size_t kMaxRequest = 2147483599u;

size_t roundUp(size_t n) { return (n + kGranule - 1) & ~(kGranule - 1); }

}  // namespace

ASN1MemHeap::~ASN1MemHeap() {
  for (Chunk& chunk : chunks_) std::free(chunk.base);
}

void ASN1MemHeap::markStart(const Chunk& chunk, const uint8_t* block) {
  size_t granule = static_cast<size_t>(block - chunk.base) / kGranule;
  chunk.starts[granule / 64] |= uint64_t{1} << (granule % 64);
}

void* ASN1MemHeap::alloc(size_t nbytes) {
  if (nbytes > kMaxRequest) return nullptr;
  size_t need = roundUp(nbytes == 0 ? 1 : nbytes);
  if (need > static_cast<size_t>(end_ - cursor_)) {
    // Large requests get a chunk of their own, so the shared chunk keeps
    // serving small blocks.
    if (need > kDedicated) return allocDedicated(need);
    if (!refill(need)) return nullptr;
  }
  uint8_t* block = cursor_;
  cursor_ += need;
  markStart(current_, block);
  return block;
}

void* ASN1MemHeap::allocDedicated(size_t need) {
  Chunk* chunk = addChunk(need);
  if (chunk == nullptr) return nullptr;
  markStart(*chunk, chunk->base);
  return chunk->base;
}

bool ASN1MemHeap::refill(size_t need) {
  // Chunks double up to a cap, and always hold several blocks of this size.
  size_t chunkSize = std::max({kFirstChunk, std::min(nextChunkSize_, kMaxChunk), need * 4});
  Chunk* chunk = addChunk(chunkSize);
  if (chunk == nullptr) return false;
  current_ = *chunk;
  cursor_ = chunk->base;
  end_ = chunk->base + chunk->size;
  nextChunkSize_ = std::min(chunkSize * 2, kMaxChunk);
  return true;
}

ASN1MemHeap::Chunk* ASN1MemHeap::addChunk(size_t dataSize) {
  if (limit_ != 0 && (dataSize > limit_ || reserved_ > limit_ - dataSize)) return nullptr;
  size_t granules = dataSize / kGranule;
  size_t bitmapBytes = (granules + 63) / 64 * sizeof(uint64_t);
  auto* base = static_cast<uint8_t*>(std::malloc(dataSize + bitmapBytes));
  if (base == nullptr) return nullptr;
  Chunk chunk{base, dataSize, reinterpret_cast<uint64_t*>(base + dataSize)};
  std::memset(chunk.starts, 0, bitmapBytes);

  auto at = std::upper_bound(chunks_.begin(), chunks_.end(), base,
                             [](const uint8_t* p, const Chunk& c) { return p < c.base; });
  try {
    at = chunks_.insert(at, chunk);
  } catch (const std::bad_alloc&) {
    std::free(base);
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

void* rtMemHeapAlloc(ASN1CTXT* ctxt, size_t nbytes) {
  if (ctxt == nullptr) return nullptr;
  ASN1MemHeap* heap = heapOf(ctxt);
  return heap != nullptr ? heap->alloc(nbytes) : nullptr;
}

void* rtMemHeapAllocZ(ASN1CTXT* ctxt, size_t nbytes) {
  void* block = rtMemHeapAlloc(ctxt, nbytes);
  if (block != nullptr) std::memset(block, 0, nbytes);
  return block;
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
