// The arena behind rtMemHeap*; private to the run-time.
#ifndef ASN1RT_SRC_HEAP_H
#define ASN1RT_SRC_HEAP_H

#include <cstddef>
#include <cstdint>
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
  // a large block (an encode buffer) the clearing of memory nobody reads.
  void* alloc(size_t nbytes, bool cleared = true) {
    size_t room = static_cast<size_t>(end_ - cursor_);
    if (nbytes == 0 || nbytes > room) return allocSlow(nbytes, cleared);
    size_t need = (nbytes + kGranule - 1) & ~(kGranule - 1);
    if (need > room) return allocSlow(nbytes, cleared);
    uint8_t* block = cursor_;
    cursor_ += need;
    markStart(current_, block);
    return block;
  }
  void release(const void* ptr);
  bool isBlockStart(const void* ptr);
  void setLimit(size_t maxBytes) { limit_ = maxBytes; }

 private:
  struct Chunk {
    uint8_t* base;
    size_t size;
    uint64_t* starts;  // one bit per granule: a live block starts here
    bool mapped;       // from mmap rather than the C heap
  };
  void* allocSlow(size_t nbytes, bool cleared);
  Chunk* addChunk(size_t dataSize, bool cleared = true);
  void* allocDedicated(size_t need, bool cleared);
  bool refill(size_t need);
  Chunk* chunkOf(const void* ptr);
  static void markStart(const Chunk& chunk, const uint8_t* block) {
    size_t granule = static_cast<size_t>(block - chunk.base) / kGranule;
    chunk.starts[granule / 64] |= uint64_t{1} << (granule % 64);
  }

  std::vector<Chunk> chunks_;  // sorted by base address
  uint8_t* cursor_ = nullptr;  // next free octet of the chunk being carved
  uint8_t* end_ = nullptr;
  Chunk current_{};            // copy of the chunk being carved
  size_t nextChunkSize_ = 0;
  size_t reserved_ = 0;
  size_t limit_ = 0;
};

void rtMemHeapDestroy(ASN1MemHeap* heap);

#endif  // ASN1RT_SRC_HEAP_H
