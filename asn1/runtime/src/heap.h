// The arena behind rtMemHeap*; private to the run-time.
#ifndef ASN1RT_SRC_HEAP_H
#define ASN1RT_SRC_HEAP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class ASN1MemHeap {
 public:
  ASN1MemHeap() = default;
  ~ASN1MemHeap();
  ASN1MemHeap(const ASN1MemHeap&) = delete;
  ASN1MemHeap& operator=(const ASN1MemHeap&) = delete;

  // Blocks start on, and take whole, granules.
  static constexpr size_t kGranule = 16;

  // Carves from the current chunk; refills, large and refused requests take
  // allocSlow. Blocks are zero-filled unless `cleared` is false, which spares
  // a block that its caller writes whole (an encode buffer, a text) the
  // clearing of memory nobody reads.
  void* alloc(size_t nbytes, bool cleared = true) {
    size_t room = static_cast<size_t>(end_ - cursor_);
    if (nbytes == 0 || nbytes > room) return allocSlow(nbytes, cleared);
    size_t need = (nbytes + kGranule - 1) & ~(kGranule - 1);
    if (need > room) return allocSlow(nbytes, cleared);
    uint8_t* block = cursor_;
    cursor_ += need;
    markStart(current_, block);
    if (cleared && block < written_) clearWritten(block, need);
    return block;
  }
  void release(const void* ptr);
  bool isBlockStart(const void* ptr);
  void setLimit(size_t maxBytes) { limit_ = maxBytes; }

  struct Chunk {
    uint8_t* base;
    size_t size;
    uint64_t* starts;  // one bit per granule: a live block starts here
    size_t span;       // length of the mapping, 0 for a chunk of the C heap
    size_t used;       // octets from base that blocks may have written
  };

 private:
  void* allocSlow(size_t nbytes, bool cleared);
  Chunk* addChunk(size_t dataSize, bool cleared, bool carved);
  void* allocDedicated(size_t need, bool cleared);
  bool refill(size_t need);
  void leaveCurrent();
  Chunk* chunkOf(const void* ptr);
  static void markStart(const Chunk& chunk, const uint8_t* block) {
    size_t granule = static_cast<size_t>(block - chunk.base) / kGranule;
    chunk.starts[granule / 64] |= uint64_t{1} << (granule % 64);
  }
  // A block carved below written_ lies in memory an earlier heap wrote.
  void clearWritten(uint8_t* block, size_t need) {
    size_t dirty = static_cast<size_t>(written_ - block);
#if defined(__GNUC__)
    for (size_t ahead = kClearAhead; ahead < kClearAhead + need; ahead += 64) __builtin_prefetch(block + ahead, 1);
#endif
    std::memset(block, 0, need < dirty ? need : dirty);
  }
  static constexpr size_t kClearAhead = 2048;

  std::vector<Chunk> chunks_;  // sorted by base address
  uint8_t* cursor_ = nullptr;  // next free octet of the chunk being carved
  uint8_t* end_ = nullptr;
  uint8_t* written_ = nullptr;  // octets of the current chunk below this may be nonzero
  Chunk current_{};             // copy of the chunk being carved
  size_t nextChunkSize_ = 0;
  size_t reserved_ = 0;
  size_t limit_ = 0;
};

void rtMemHeapDestroy(ASN1MemHeap* heap);

#endif  // ASN1RT_SRC_HEAP_H
