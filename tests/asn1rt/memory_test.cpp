// Heap, error record, lists, copies, bits and UTF-8.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "rt_fixture.h"

namespace {

using Memory = RtTest;

TEST_F(Memory, CheckPtrAcceptsOnlyStartsOfLiveBlocks) {
  auto* small = static_cast<uint8_t*>(rtMemHeapAlloc(ctxt, 40));
  auto* large = static_cast<uint8_t*>(rtMemHeapAlloc(ctxt, 1 << 20));
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  ASN1Context other;
  void* foreign = rtMemHeapAlloc(other.getPtr(), 16);
  static const char kLiteral[] = "literal";

  // small + 16 and large + 4096 are evenly aligned addresses inside live blocks, so alignment
  // alone must not pass for a block start. foreign is a live block too, but of another heap.
  const struct {
    const void* ptr;
    int owned;
  } cases[] = {
      {small, 1},      {large, 1},      {small + 1, 0},  {small + 16, 0}, {large + 4096, 0},
      {kLiteral, 0},   {foreign, 0},    {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rtMemHeapCheckPtr(ctxt, c.ptr), c.owned) << c.ptr;

  // Freeing what is not a live block start does nothing.
  rtMemHeapFreePtr(ctxt, small + 16);
  rtMemHeapFreePtr(ctxt, kLiteral);
  rtMemHeapFreePtr(ctxt, foreign);
  // The three calls above must have left both this block and the other heap's block in place.
  EXPECT_TRUE(rtMemHeapCheckPtr(ctxt, small));
  EXPECT_TRUE(rtMemHeapCheckPtr(other.getPtr(), foreign));

  rtMemHeapFreePtr(ctxt, small);
  EXPECT_FALSE(rtMemHeapCheckPtr(ctxt, small));
  rtMemHeapFreePtr(ctxt, small);  // a second free is harmless
  // A freed block is never handed out again while its heap lives.
  for (int i = 0; i < 1000; ++i) ASSERT_NE(rtMemHeapAlloc(ctxt, 40), small);
  EXPECT_FALSE(rtMemHeapCheckPtr(ctxt, small));
}

TEST_F(Memory, ManyBlocksAcrossChunksStayKnown) {
  std::vector<void*> blocks;
  // Sizes run from 0 to 299. A request for zero octets must also return a block the heap knows,
  // because a null pointer would fail the check below.
  for (size_t i = 0; i < 20000; ++i) blocks.push_back(rtMemHeapAlloc(ctxt, i % 300));
  for (void* block : blocks) ASSERT_TRUE(rtMemHeapCheckPtr(ctxt, block));
  auto* zeroed = static_cast<uint8_t*>(rtMemHeapAllocZ(ctxt, 64));
  EXPECT_EQ(std::count(zeroed, zeroed + 64, 0), 64);
}

// Zero-filled blocks are not cleared one by one: they rely on every block
// being carved from chunk memory nobody wrote yet, in small chunks, in the
// large mapped ones and in blocks of their own.
TEST_F(Memory, ZeroFilledBlocksStayZeroBesideWrittenOnes) {
  {
    // Leaves written memory behind for the system to hand out again.
    ASN1Context scratch;
    // About 2 MB is filled and given back when scratch goes out of scope, before the blocks under
    // test are requested.
    for (int i = 0; i < 2000; ++i) std::memset(rtMemHeapAlloc(scratch.getPtr(), 1000), 0xC3, 1000);
  }
  const size_t sizes[] = {24, 700, 40000, 3u << 20};
  size_t total = 0;
  // Each round adds twice the sum of the sizes, about 6.4 million octets, so the 24 MB are passed
  // after four rounds.
  while (total < (24u << 20)) {
    for (size_t size : sizes) {
      auto* dirty = static_cast<uint8_t*>(rtMemHeapAlloc(ctxt, size));
      ASSERT_NE(dirty, nullptr);
      std::memset(dirty, 0xA5, size);
      // Freed just before a zero-filled block of the same size is requested: if freed room were
      // handed out again, the 0xA5 would show in it.
      rtMemHeapFreePtr(ctxt, dirty);
      auto* zeroed = static_cast<uint8_t*>(rtMemHeapAllocZ(ctxt, size));
      ASSERT_NE(zeroed, nullptr);
      ASSERT_EQ(static_cast<size_t>(std::count(zeroed, zeroed + size, 0)), size) << size;
      ASSERT_TRUE(rtMemHeapCheckPtr(ctxt, zeroed));
      // Overwritten as well, so that later zero-filled blocks are cut next to memory that is not
      // zero.
      std::memset(zeroed, 0x5A, size);
      total += 2 * size;
    }
  }
}

// Large chunks of a heap that went serve the heaps after it. What the first
// heap wrote never shows through: zero-filled blocks are zero, ownership
// follows the new heap's blocks only; plain blocks may hold anything.
TEST(MemorySpares, ChunksOfAGoneHeapComeBackClearAndUnowned) {
  // A run of octets the first heap wrote. The addresses outlive that heap and are only compared,
  // not read.
  struct Region {
    const uint8_t* start;
    size_t size;
  };
  std::vector<Region> written;
  std::vector<const uint8_t*> oldStarts;
  {
    ASN1Context gone;
    // Past the small chunks into the large mapped ones, and blocks of their own.
    for (size_t total = 0; total < (24u << 20); total += 48) {
      auto* block = static_cast<uint8_t*>(rtMemHeapAlloc(gone.getPtr(), 48));
      ASSERT_NE(block, nullptr);
      std::memset(block, 0xC3, 48);
      // Keeps a sample of block starts. total grows in steps of 48, so it is a multiple of 4096
      // once every 12288 octets, which is every 256th block.
      if (total % 4096 == 0) oldStarts.push_back(block);
      // A block that begins where the last region ends extends it, and any other opens a new
      // region. This keeps the list short for the half million blocks written here.
      if (written.empty() || written.back().start + written.back().size != block) {
        written.push_back({block, 0});
      }
      written.back().size += 48;
    }
    for (int i = 0; i < 4; ++i) {
      auto* block = static_cast<uint8_t*>(rtMemHeapAlloc(gone.getPtr(), 3u << 20));
      ASSERT_NE(block, nullptr);
      std::memset(block, 0xC3, 3u << 20);
      written.push_back({block, 3u << 20});
    }
  }
  // Tells whether an address falls in memory the first heap wrote; the end of a region is not part
  // of it.
  auto inWritten = [&](const uint8_t* p) {
    return std::any_of(written.begin(), written.end(),
                       [p](const Region& r) { return p >= r.start && p < r.start + r.size; });
  };

  ASN1Context next;
  ASN1CTXT* p = next.getPtr();
  std::vector<const uint8_t*> newStarts;
  bool reused = false;
  const size_t sizes[] = {80, 700, 40000, 3u << 20};
  // One round over the sizes takes about 3.2 million octets, so this runs eight rounds.
  for (size_t total = 0; total < (24u << 20);) {
    for (size_t size : sizes) {
      auto* zeroed = static_cast<uint8_t*>(rtMemHeapAllocZ(p, size));
      ASSERT_NE(zeroed, nullptr);
      ASSERT_EQ(static_cast<size_t>(std::count(zeroed, zeroed + size, 0)), size) << size;
      // Once one block has been found in old memory the search is skipped for the rest.
      reused = reused || inWritten(zeroed);
      newStarts.push_back(zeroed);
      total += size;
    }
  }
  // Without this the test could pass on fresh memory and say nothing about chunks that were used
  // before.
  EXPECT_TRUE(reused);  // the chunks did come back
  // binary_search below needs the starts in order.
  std::sort(newStarts.begin(), newStarts.end());
  for (const uint8_t* old : oldStarts) {
    // An old start may happen to be the start of a new block as well. Then the new heap does own
    // it, so the expected answer depends on the new blocks and is not simply 0.
    bool alsoNew = std::binary_search(newStarts.begin(), newStarts.end(), old);
    ASSERT_EQ(rtMemHeapCheckPtr(p, old), alsoNew ? 1 : 0);
  }
}

// Heaps on several threads take and give back the shared chunks at once.
TEST(MemorySpares, ThreadsShareChunksSafely) {
  std::vector<std::thread> threads;
  // The threads count bad blocks here instead of asserting, and the total is checked once they
  // have been joined.
  std::atomic<int> dirty{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&dirty, t] {
      for (int round = 0; round < 3; ++round) {
        // Made and destroyed in each round, so chunks go back while other threads are still taking
        // them: 12 heaps of 12 MB in all.
        ASN1Context context;
        for (size_t total = 0; total < (12u << 20); total += 700) {
          auto* block = static_cast<uint8_t*>(rtMemHeapAllocZ(context.getPtr(), 700));
          if (block == nullptr || std::count(block, block + 700, 0) != 700) ++dirty;
          // The marks 0x40 to 0x43 are not zero, so a block still holding what some thread wrote
          // is counted as dirty by whoever gets it next.
          if (block != nullptr) std::memset(block, 0x40 + t, 700);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(dirty.load(), 0);
}

// Near a limit the heap takes a smaller chunk rather than give up early.
TEST_F(Memory, LimitLeavesRoomForSmallerChunks) {
  rtMemHeapSetLimit(ctxt, 3584 * 1024);
  size_t got = 0;
  while (rtMemHeapAlloc(ctxt, 1024) != nullptr) got += 1024;
  EXPECT_GT(got, 2816u * 1024);  // past what the chunks before the first large one hold
  // The limit covers all the heap takes, so the usable octets can reach it at most.
  EXPECT_LE(got, 3584u * 1024);
}

TEST_F(Memory, HeapExhaustionGivesNullAndMinus12) {
  EXPECT_EQ(rtMemHeapAlloc(ctxt, 2147483600u), nullptr);
  // The product of count and size does not fit in size_t, so it has to be checked before anything
  // is allocated.
  EXPECT_EQ(rtMemHeapAllocArrayZ(ctxt, SIZE_MAX / 2, 4), nullptr);  // size overflow
  rtMemHeapSetLimit(ctxt, 64 * 1024);
  size_t got = 0;
  while (rtMemHeapAlloc(ctxt, 1000) != nullptr) got += 1000;
  // The blocks handed out may fall short of the limit, as the heap needs room for itself; a
  // quarter of it is the least accepted.
  EXPECT_GT(got, 16u * 1024);
  EXPECT_LE(got, 64u * 1024);

  ASN1Context fresh;
  ASN1CTXT* p = fresh.getPtr();
  rtMemHeapSetLimit(p, 32 * 1024);
  Bytes der{0x04, 0x82, 0x9C, 0x40};  // 40000 octets
  // All 40000 octets are really there, so the decoder cannot fail for lack of input; only the 32
  // KB limit can stop it.
  der.resize(4 + 40000, 0x11);
  xd_setInput(p, der.data(), der.size());
  ASN1TDynOctStr octets;
  EXPECT_EQ(xd_octstr(p, &octets, ASN1Explicit, 0), ASN1RT_NO_MEMORY);
  EXPECT_EQ(rtErrGetStatus(p), ASN1RT_NO_MEMORY);
}

TEST_F(Memory, ErrorRecordKeepsTheFirstStatusAndItsParameters) {
  const int statuses[] = {-2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -17, -18, -23, -26, -33};
  for (int status : statuses) {
    rtErrReset(ctxt);
    EXPECT_EQ(rtErrSetData(ctxt, status), status);
    // A later status is returned to its caller as usual, but the record keeps the first, which
    // lies nearest to the cause.
    EXPECT_EQ(rtErrSetData(ctxt, ASN1RT_NO_MEMORY), ASN1RT_NO_MEMORY);
    EXPECT_EQ(rtErrGetStatus(ctxt), status);
  }
  // Added to the record left by the last round of the loop; each call returns 1 when there was
  // room.
  EXPECT_EQ(rtErrAddStrParm(ctxt, "pvalue->numocts"), 1);
  EXPECT_EQ(rtErrAddIntParm(ctxt, -42), 1);
  ASSERT_EQ(rtErrGetParmCount(ctxt), 2u);
  EXPECT_STREQ(rtErrGetParm(ctxt, 0), "pvalue->numocts");
  EXPECT_STREQ(rtErrGetParm(ctxt, 1), "-42");
  EXPECT_EQ(rtErrGetParm(ctxt, 2), nullptr);
  // Starts at 2 because two places are taken, and fills the rest up to ASN1RT_ERR_MAX_PARMS so
  // that the next call finds no room.
  for (unsigned i = 2; i < ASN1RT_ERR_MAX_PARMS; ++i) EXPECT_EQ(rtErrAddIntParm(ctxt, 1), 1);
  EXPECT_EQ(rtErrAddIntParm(ctxt, 1), 0);  // full
  EXPECT_EQ(rtErrReset(ctxt), 0);
  EXPECT_EQ(rtErrGetStatus(ctxt), 0);
  EXPECT_EQ(rtErrGetParmCount(ctxt), 0u);
}

struct Element {
  int32_t value;
  const char* text;
};

TEST_F(Memory, ListsFreeCombinedAndSeparateBlocksOnce) {
  ASN1TSeqOfList decoded;  // node and element in one block, as a decoder builds it
  std::vector<Element*> combined;
  for (int i = 0; i < 3; ++i) {
    // Returns the element, not the node in front of it. Such an element goes in through
    // rtDListAppendNode, which uses the node already there, while rtDListAppend makes a separate
    // one.
    auto* e = static_cast<Element*>(rtDListAllocNodeAndData(ctxt, sizeof(Element)));
    ASSERT_NE(e, nullptr);
    // The element follows the node inside one block, so its alignment depends on how the node part
    // is padded.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(Element), 0u);
    e->value = i;
    ASSERT_NE(rtDListAppendNode(ctxt, &decoded, e), nullptr);
    combined.push_back(e);
  }
  ASN1TSeqOfList copied;  // separate blocks, as a copy builds it
  // Not a heap block. Freeing the list must pass it over, just as rtMemHeapFreePtr ignores
  // pointers the heap does not own.
  Element onStack{9, nullptr};
  auto* separate = static_cast<Element*>(rtMemHeapAllocZ(ctxt, sizeof(Element)));
  ASSERT_NE(rtDListAppend(ctxt, &copied, separate), nullptr);
  ASSERT_NE(rtDListAppend(ctxt, &copied, &onStack), nullptr);

  ASN1CSeqOfListIterator it(decoded);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<Element*>(it.next())->value, i);
  EXPECT_EQ(it.next(), nullptr);

  // Collected first, because the links can no longer be followed once the list is freed.
  std::vector<ASN1TListNode*> nodes;
  for (ASN1TListNode* n = decoded.head; n != nullptr; n = n->next) nodes.push_back(n);
  rtDListFreeAll(ctxt, &decoded);
  EXPECT_EQ(decoded.count, 0u);
  EXPECT_EQ(decoded.head, nullptr);
  for (ASN1TListNode* n : nodes) EXPECT_FALSE(rtMemHeapCheckPtr(ctxt, n));

  rtDListFreeAll(ctxt, &copied);
  // Freeing the list takes a separately allocated element along with its node.
  EXPECT_FALSE(rtMemHeapCheckPtr(ctxt, separate));
  EXPECT_EQ(onStack.value, 9);
}

TEST_F(Memory, CopiesComeFromTheHeapAndRespectCapacity) {
  const uint8_t octets[] = {1, 2, 3, 4, 5, 6};
  ASN1TDynOctStr srcOct{6, octets};
  ASN1TDynOctStr dstOct{};
  rtCopyDynOctStr(ctxt, &srcOct, &dstOct);
  EXPECT_EQ(dstOct.numocts, 6u);
  EXPECT_TRUE(rtMemHeapCheckPtr(ctxt, dstOct.data));
  EXPECT_EQ(std::memcmp(dstOct.data, octets, 6), 0);

  // A count of 0 with a non-null pointer: the copy gets a null pointer instead of an empty block.
  ASN1TDynOctStr empty{0, octets};
  rtCopyDynOctStr(ctxt, &empty, &dstOct);
  EXPECT_EQ(dstOct.data, nullptr);
  rtCopyDynOctStr(ctxt, nullptr, &dstOct);  // writes nothing
  rtCopyDynOctStr(ctxt, &srcOct, nullptr);

  ASN1TDynBitStr srcBits{12, octets};
  ASN1TDynBitStr dstBits{};
  rtCopyDynBitStr(ctxt, &srcBits, &dstBits);
  EXPECT_EQ(dstBits.numbits, 12u);
  // Twelve bits take two octets. The set bit of the 2 lies behind the twelfth bit, so whole octets
  // are copied without masking the unused ones.
  EXPECT_EQ(dstBits.data[1], 2);

  struct {
    uint32_t numocts;
    uint8_t data[4];
    // Sits directly behind data, so a copy that runs one octet past the capacity changes it.
    uint8_t guard;
  } fixed{0, {}, 0xEE};
  rtCopyOctStr(ctxt, 6, octets, &fixed.numocts, fixed.data, sizeof fixed.data);
  // Six octets are cut to the four that fit, and the count says what was stored and not what was
  // asked for.
  EXPECT_EQ(fixed.numocts, 4u);
  EXPECT_EQ(fixed.guard, 0xEE);
  struct {
    uint32_t numbits;
    uint8_t data[1];
    uint8_t guard;
  } fixedBits{0, {}, 0xEE};
  rtCopyBitStr(ctxt, 12, octets, &fixedBits.numbits, fixedBits.data, sizeof fixedBits.data);
  // The capacity is given in octets but the count is in bits, so 12 bits cut to one octet become
  // 8.
  EXPECT_EQ(fixedBits.numbits, 8u);
  EXPECT_EQ(fixedBits.guard, 0xEE);

  const char* text = nullptr;
  rtCopyCharStr(ctxt, "hello", &text);
  EXPECT_STREQ(text, "hello");
  EXPECT_TRUE(rtMemHeapCheckPtr(ctxt, text));
  const char* untouched = "keep";
  // A null source leaves the destination pointer as it was and does not clear it.
  rtCopyCharStr(ctxt, nullptr, &untouched);
  EXPECT_STREQ(untouched, "keep");

  uint16_t units[] = {0x41, 0x42};
  ASN1T16BitCharStr src16{2, units};
  ASN1T16BitCharStr dst16{};
  rtCopy16BitCharStr(ctxt, &src16, &dst16);
  EXPECT_EQ(dst16.nchars, 2u);
  EXPECT_EQ(dst16.data[1], 0x42);
  uint32_t wide[] = {0x1F600};
  ASN1T32BitCharStr src32{1, wide};
  ASN1T32BitCharStr dst32{};
  rtCopy32BitCharStr(ctxt, &src32, &dst32);
  // A value beyond 16 bits shows that the units are copied at full width.
  EXPECT_EQ(dst32.data[0], 0x1F600u);

  // The array is a temporary that ends with this statement, so the constructor has to copy the
  // arcs and not keep the pointer.
  ASN1TObjId oid(3, std::array<uint32_t, 3>{1, 2, 3}.data());
  ASN1OBJID copy{};
  rtCopyOID(ctxt, &oid, &copy);
  EXPECT_TRUE(copy == oid);
  ASN1TObjId assigned;
  assigned = oid;
  ASN1TObjId constructed(assigned);
  EXPECT_TRUE(constructed == oid);
  constructed.arcs[2] = 4;
  EXPECT_FALSE(constructed == oid);
}

TEST(Bits, SetTestAndLengths) {
  uint8_t bits[2] = {0, 0};
  EXPECT_EQ(rtSetBit(bits, 12, 0), 0);
  // rtSetBit returns the bit's former value: 0 here and 1 on the second call. The second argument
  // is the number of bits, so index 12 of 12 is out of range.
  EXPECT_EQ(rtSetBit(bits, 12, 9), 0);
  EXPECT_EQ(rtSetBit(bits, 12, 9), 1);
  EXPECT_EQ(rtSetBit(bits, 12, 12), ASN1RT_BIT_RANGE);
  EXPECT_EQ(bits[0], 0x80);
  // Bit 9 is the second bit of the second octet, counted from the top: 0x80 >> 1.
  EXPECT_EQ(bits[1], 0x40);
  EXPECT_TRUE(rtTestBit(bits, 12, 9));
  // The bit is set in memory, but with a count of 9 the last valid index is 8, so it reads as
  // clear.
  EXPECT_FALSE(rtTestBit(bits, 9, 9));
  const struct {
    uint8_t octet;
    unsigned len;
  } lens[] = {{0x00, 0}, {0x80, 1}, {0x01, 8}, {0x50, 4}};
  // The length runs from the top bit to the last set one: 0x50 is 01010000, whose last set bit is
  // the fourth.
  for (const auto& c : lens) EXPECT_EQ(rtOctetBitLen(c.octet), c.len);
}

TEST(Utf8, LengthsAndConversions) {
  const struct {
    const char* text;
    int len;
  } cases[] = {
      {"", 0},          {"abc", 3},     {"\xD0\x96x", 2}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 1},
      {"a\x80", -26},   {"\xFE", -26},  {"\xFF", -26},
  };
  // Counts characters and not octets. The failing texts hold a continuation octet without a lead,
  // and FE and FF, which do not occur in UTF-8.
  for (const auto& c : cases) EXPECT_EQ(rtUTF8Len(c.text), c.len) << c.text;

  wchar_t wide[8];
  // Seven octets (1 + 2 + 4) give three characters. The last exceeds 16 bits, so the test expects
  // a wchar_t wide enough to hold it whole.
  EXPECT_EQ(rtUTF8ToWCS(nullptr, "a\xD0\x96\xF0\x9F\x98\x80", wide, 8), 3);
  EXPECT_EQ(wide[1], 0x416);
  EXPECT_EQ(wide[2], 0x1F600);
  uint8_t utf8[16];
  EXPECT_EQ(rtWCSToUTF8(nullptr, wide, 3, utf8, sizeof utf8), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(utf8), 7), "a\xD0\x96\xF0\x9F\x98\x80");
  EXPECT_EQ(rtWCSToUTF8(nullptr, wide, 3, utf8, 4), ASN1RT_BUFFER_FULL);
  const wchar_t negative[] = {static_cast<wchar_t>(-5)};
  EXPECT_EQ(rtWCSToUTF8(nullptr, negative, 1, utf8, sizeof utf8), ASN1RT_BAD_UTF8);
  EXPECT_EQ(rtUTF8ToWCS(nullptr, "abc", wide, 2), ASN1RT_BUFFER_FULL);
  // D0 announces a two-octet character, but the letter after it is not a continuation octet.
  EXPECT_EQ(rtUTF8ToWCS(nullptr, "\xD0x", wide, 8), ASN1RT_BAD_UTF8);
}

TEST(Utf8, WideTextAsUcsUnits) {
  ASN1CTXT raw;  // a bare context, as the wrappers use it
  ASSERT_EQ(rtInitContext(&raw), ASN1RT_OK);
  ASN1T32BitCharStr ucs{};
  const wchar_t text[] = {L'A', 0x416, 0x1F600, 0};
  ASSERT_EQ(rtWCSToUCSString(&raw, text, &ucs), &ucs);
  // The closing zero ends the text and is not counted.
  ASSERT_EQ(ucs.nchars, 3u);
  // 0x1F600 & 0xFFFF is 0xF600, so a character above 0xFFFF does not survive this conversion.
  EXPECT_EQ(ucs.data[2], 0xF600u);  // low 16 bits only
  EXPECT_TRUE(rtMemHeapCheckPtr(&raw, ucs.data));

  uint32_t units[] = {0x41, 0x1F600, 0x416};
  ASN1T32BitCharStr mixed{3, units};
  wchar_t out[4];
  // Two of the three units are written, followed by a closing zero in out[2] that the result does
  // not count.
  EXPECT_EQ(rtUCSToWCSString(&mixed, out, 4), 2);  // units above 0xFFFF skipped
  EXPECT_EQ(out[1], 0x416);
  EXPECT_EQ(out[2], 0);
  // A bare context has to be freed by hand, and ucs.data must not be used after this.
  rtFreeContext(&raw);  // the heap goes with it (the leak checker watches)
  EXPECT_EQ(raw.heap, nullptr);
}

}  // namespace
