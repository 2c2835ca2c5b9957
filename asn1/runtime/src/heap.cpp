// Arena heap of one context. Blocks are carved from large chunks by bumping a
// cursor; a side bitmap per chunk marks which granules start a live block, so
// the ownership test is exact and a block carries no header. Freeing clears
// the mark only: the memory is never handed out again while the heap lives,
// and everything goes at once with the heap.
//
// Zero-filled blocks are not cleared where nobody wrote: chunks come
// zero-filled from the system and the cursor only moves forward. Decoders ask
// for many large, mostly untouched structures (an object identifier holds 128
// arcs and uses a few); clearing them whole wrote every page a second time.
//
// Large chunks outlive their heap: a heap that goes leaves them to the next
// one (see SpareChunks). A large decode needs a hundred megabytes or more, and
// pages that the system hands out afresh cost a fault and a clearing of the
// whole page each, more than the decoding itself. Such a chunk remembers how
// far the last heap wrote into it, and only blocks carved below that mark are
// cleared, one by one, as they are handed out.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "asn1rt/context.h"
#include "heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ASN1RT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ASN1RT_ASAN)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

using Chunk = ASN1MemHeap::Chunk;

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
// Mapped chunks kept for later heaps, at most.
constexpr size_t kSpareLimit = 256 * 1024 * 1024;

size_t roundUp(size_t n) { return (n + kGranule - 1) & ~(kGranule - 1); }
size_t hugePages(size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }
size_t bitmapBytes(size_t dataSize) { return (dataSize / kGranule + 63) / 64 * sizeof(uint64_t); }

// A mapping of span octets aligned to a huge page, zero-filled, or null.
uint8_t* mapAligned(size_t span) {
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

// Mapped chunks that heaps left behind, for the heaps that come next, shared
// by every thread. What a chunk holds is the last heap's: it is given to the
// system to reclaim at leisure (a reclaimed page comes back zero-filled), and
// the octets below its `written` mark are treated as written all the same.
class SpareChunks {
 public:
  struct Spare {
    uint8_t* base;
    size_t span;
    size_t written;
  };

  static SpareChunks& instance() {
    // Never destroyed: heaps may go during the exit of the process.
    static SpareChunks* spares = new SpareChunks();
    return *spares;
  }

  // The smallest spare of at least span octets.
  bool take(size_t span, Spare* spare) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto best = spares_.end();
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
      if (it->span >= span && (best == spares_.end() || it->span < best->span)) best = it;
    }
    if (best == spares_.end()) return false;
    ASAN_UNPOISON_MEMORY_REGION(best->base, best->span);
    *spare = *best;
    *best = spares_.back();
    spares_.pop_back();
    kept_ -= spare->span;
    return true;
  }

  void give(const Spare& spare) {
    // Before the spare is seen: another heap may take it at once.
#ifdef MADV_FREE
    madvise(spare.base, std::min(hugePages(spare.written), spare.span), MADV_FREE);
#endif
    // Under the address sanitizer a block of the heap that went stays as
    // unusable as it was when its chunk was unmapped.
    ASAN_POISON_MEMORY_REGION(spare.base, spare.span);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (kept_ + spare.span <= kSpareLimit) {
        try {
          spares_.push_back(spare);
          kept_ += spare.span;
          return;
        } catch (const std::bad_alloc&) {
        }
      }
    }
    ASAN_UNPOISON_MEMORY_REGION(spare.base, spare.span);
    munmap(spare.base, spare.span);
  }

 private:
  std::mutex mutex_;
  std::vector<Spare> spares_;
  size_t kept_ = 0;
};

// Memory for a chunk of dataSize octets and its bitmap, with `used` set to
// how many octets from its start may be nonzero (an earlier heap's, beyond
// the bitmap too); the bitmap is zero-filled.
bool systemAlloc(size_t dataSize, bool cleared, Chunk* chunk) {
  size_t bitmap = bitmapBytes(dataSize);
  size_t bytes = dataSize + bitmap;
  uint8_t* base = nullptr;
  chunk->span = 0;
  chunk->used = 0;
  if (bytes < kHugePage) {
    if (cleared) {
      base = static_cast<uint8_t*>(std::calloc(1, bytes));
    } else if ((base = static_cast<uint8_t*>(std::malloc(bytes))) != nullptr) {
      std::fill(base + dataSize, base + bytes, uint8_t{0});
      chunk->used = dataSize;
    }
  } else {
    SpareChunks::Spare spare{};
    if (SpareChunks::instance().take(hugePages(bytes), &spare)) {
      base = spare.base;
      chunk->span = spare.span;
      chunk->used = spare.written;
      if (spare.written > dataSize) std::memset(base + dataSize, 0, std::min(bitmap, spare.written - dataSize));
    } else {
      chunk->span = hugePages(bytes);
      base = mapAligned(chunk->span);
    }
  }
  if (base == nullptr) return false;
  chunk->base = base;
  chunk->size = dataSize;
  chunk->starts = reinterpret_cast<uint64_t*>(base + dataSize);
  return true;
}

void systemFree(const Chunk& chunk) {
  if (chunk.span == 0) {
    std::free(chunk.base);
    return;
  }
  // The next heap finds the bitmap clear (its bits mark blocks below `used`)
  // and knows what this heap and the ones before wrote.
  std::memset(chunk.starts, 0, bitmapBytes(std::min(chunk.used, chunk.size)));
  SpareChunks::instance().give({chunk.base, chunk.span, chunk.used});
}

}  // namespace

ASN1MemHeap::~ASN1MemHeap() {
  leaveCurrent();
  for (Chunk& chunk : chunks_) systemFree(chunk);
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
  if (cleared && block < written_) clearWritten(block, need);
  return block;
}

void* ASN1MemHeap::allocDedicated(size_t need, bool cleared) {
  Chunk* chunk = addChunk(need, cleared, false);
  if (chunk == nullptr) return nullptr;
  markStart(*chunk, chunk->base);
  return chunk->base;
}

bool ASN1MemHeap::refill(size_t need) {
  // Chunks double up to a cap, and always hold several blocks of this size.
  size_t grown = std::max({kFirstChunk, std::min(nextChunkSize_, kMaxChunk), need * 4});
  // A mapped chunk leaves room for its bitmap within the same huge pages.
  size_t chunkSize = grown >= kHugePage ? grown - grown / 64 : grown;
  Chunk* chunk = addChunk(chunkSize, true, true);
  if (chunk == nullptr && chunkSize > kSmallChunk && need * 4 <= kSmallChunk) {
    chunkSize = kSmallChunk;  // a limit may still leave room for this much
    chunk = addChunk(chunkSize, true, true);
  }
  if (chunk == nullptr) return false;
  leaveCurrent();
  current_ = *chunk;
  cursor_ = chunk->base;
  end_ = chunk->base + chunk->size;
  written_ = chunk->base + std::min(chunk->used, chunk->size);
  nextChunkSize_ = std::min(grown * 2, kMaxChunk);
  return true;
}

// Records how far the chunk being carved was written.
void ASN1MemHeap::leaveCurrent() {
  if (current_.base == nullptr) return;
  Chunk* chunk = chunkOf(current_.base);
  chunk->used = std::max(chunk->used, static_cast<size_t>(cursor_ - chunk->base));
}

// A new chunk, zero-filled when `cleared` or carved into blocks (which are
// cleared as they are carved where an earlier heap wrote).
ASN1MemHeap::Chunk* ASN1MemHeap::addChunk(size_t dataSize, bool cleared, bool carved) {
  if (limit_ != 0 && (dataSize > limit_ || reserved_ > limit_ - dataSize)) return nullptr;
  Chunk chunk{};
  if (!systemAlloc(dataSize, cleared, &chunk)) return nullptr;
  if (!carved) {
    if (cleared) std::memset(chunk.base, 0, std::min(chunk.used, dataSize));
    chunk.used = std::max(chunk.used, dataSize);  // whoever gets it may write it all
  }

  auto at = std::upper_bound(chunks_.begin(), chunks_.end(), chunk.base,
                             [](const uint8_t* p, const Chunk& c) { return p < c.base; });
  try {
    at = chunks_.insert(at, chunk);
  } catch (const std::bad_alloc&) {
    systemFree(chunk);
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
