// Tags, element bounds, nesting, open types and the DER sort.
#include <algorithm>
#include <random>

#include "rt_fixture.h"

namespace {

using Structure = RtTest;

// Only class and number decide a match, so 30 matches 10 and 80 matches A0, whichever side has the
// constructed bit. On a mismatch the position stays put, which lets a caller try the next optional
// element on the same octets.
TEST_F(Structure, Match1IgnoresTheConstructedBitAndConsumesNothingOnMismatch) {
  const struct {
    Bytes der;
    uint8_t id;
    int status;
    size_t positionAfter;
  } cases[] = {
      {{0x30, 0x00}, 0x10, ASN1RT_OK, 2},
      {{0x24, 0x00}, 0x04, ASN1RT_OK, 2},
      {{0x80, 0x00}, 0xA0, ASN1RT_OK, 2},
      {{0x31, 0x00}, 0x10, ASN1RT_NOT_FOUND, 0},
      {{}, 0x10, ASN1RT_END_OF_INPUT, 0},
      {{0x04, 0x80}, 0x04, ASN1RT_BAD_LENGTH, 1},                     // indefinite primitive
      {{0x30, 0x05, 0x00}, 0x10, ASN1RT_BAD_LENGTH, 2},               // beyond the input
      {{0x30, 0x85, 0, 0, 0, 0, 1}, 0x10, ASN1RT_BAD_LENGTH, 2},      // five length octets
      {{0x30, 0x84, 0x80, 0, 0, 0}, 0x10, ASN1RT_BAD_LENGTH, 6},      // above 2^31-1
  };
  for (const auto& c : cases) {
    input(c.der);
    int len = -1;
    EXPECT_EQ(xd_match1(ctxt, c.id, &len), c.status);
    // After the other statuses the position is not compared, so nothing may be built on the
    // positions in those rows.
    if (c.status == ASN1RT_OK || c.status == ASN1RT_NOT_FOUND) {
      EXPECT_EQ(xd_getPosition(ctxt), c.positionAfter);
    }
  }
  input({0x30, 0x80, 0x00, 0x00});
  int len;
  ASSERT_EQ(xd_match1(ctxt, 0x10, &len), ASN1RT_OK);
  EXPECT_EQ(len, ASN1RT_INDEFINITE_LEN);
  // Since the match ignores the constructed bit, the context flag is where a caller learns of it.
  EXPECT_TRUE(ctxt->flags & ASN1RT_FLAG_CONSTRUCTED);
}

TEST_F(Structure, TagLenSavesTheMarkForRewinding) {
  input({0x05, 0x00, 0xA3, 0x02, 0x05, 0x00});
  ASSERT_EQ(xd_null(ctxt, ASN1Explicit, 0), ASN1RT_OK);
  ASN1TAG tag;
  int len;
  // The mark is set at 2, after the NULL, and reading the header A3 02 moves the position to 4.
  ASSERT_EQ(xd_tag_len(ctxt, &tag, &len), ASN1RT_OK);
  EXPECT_EQ(tag, asn1ContextTag(3, true));
  EXPECT_EQ(xd_getPosition(ctxt), 4u);
  xd_rewindToMark(ctxt);
  EXPECT_EQ(xd_getPosition(ctxt), 2u);
  EXPECT_FALSE(ctxt->flags & ASN1RT_FLAG_CONSTRUCTED);  // flags of the mark
  // Without the advance flag nothing is consumed.
  ASSERT_EQ(xd_tag_len(ctxt, &tag, &len, 0), ASN1RT_OK);
  EXPECT_EQ(xd_getPosition(ctxt), 2u);
}

// Octets other than the input are coded in a child input or output; the
// outer buffer, position, flags and mark are back whatever happened inside.
TEST_F(Structure, ChildInputAndOutputPutTheOuterBufferBack) {
  input({0x30, 0x80, 0x05, 0x00, 0x00, 0x00});
  int len;
  ASSERT_EQ(xd_match1(ctxt, 0x10, &len), ASN1RT_OK);
  // Taken after the outer header has been read, so that restoring to the start of the buffer would
  // not pass for restoring the position.
  const ASN1Buffer outer = ctxt->buffer;
  const uint32_t flags = ctxt->flags;
  // The element is A1 03 and three contents octets, five in all; the FF after it must stay out of
  // reach.
  const Bytes element{0xA1, 0x03, 0x02, 0x01, 0x07, 0xFF};
  const struct {
    const char* what;
    std::vector<uint8_t> octets;
    int status;
  } cases[] = {
      {"an element and octets after it", element, ASN1RT_OK},
      {"a cut element", {0xA1, 0x03, 0x02}, ASN1RT_BAD_LENGTH},
      {"no octets", {}, ASN1RT_END_OF_INPUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner block ends the child's life before the checks below, since its destructor puts
      // the outer buffer back.
      ASN1ChildInput in(ctxt, c.octets.data(), static_cast<uint32_t>(c.octets.size()));
      EXPECT_EQ(in.status(), c.status);
      if (c.status == ASN1RT_OK) {
        ASN1TAG tag;
        int inner;
        ASSERT_EQ(xd_tag_len(ctxt, &tag, &inner), ASN1RT_OK);
        EXPECT_EQ(ctxt->buffer.size, 5u);  // the one element only
      }
    }
    EXPECT_EQ(ctxt->buffer.data, outer.data);
    EXPECT_EQ(ctxt->buffer.byteIndex, outer.byteIndex);
    EXPECT_EQ(ctxt->buffer.size, outer.size);
    EXPECT_EQ(ctxt->flags, flags);
  }
  // Clears the error left by the failing cases before encoding starts.
  rtErrReset(ctxt);

  ASSERT_EQ(xe_setp(ctxt, nullptr, 0), ASN1RT_OK);
  // Gives the outer output two octets, so there is an encoding in progress to preserve.
  ASSERT_EQ(xe_null(ctxt, ASN1Explicit), 2);
  const ASN1Buffer encoding = ctxt->buffer;
  {
    ASN1ChildOutput out(ctxt);
    ASSERT_EQ(out.status(), ASN1RT_OK);
    ASSERT_EQ(xe_integer(ctxt, 300, ASN1Explicit), 4);
    // The child's octets must be read before the block ends; 300 is 01 2C, four octets with its
    // header.
    EXPECT_EQ(Bytes(out.data(), out.data() + 4), (Bytes{0x02, 0x02, 0x01, 0x2C}));
  }
  EXPECT_EQ(ctxt->buffer.data, encoding.data);
  EXPECT_EQ(ctxt->buffer.byteIndex, encoding.byteIndex);
  // The child's four octets are not added to the outer encoding.
  EXPECT_EQ(xe_getLength(ctxt), 2u);
}

TEST_F(Structure, CountWalksWithoutConsuming) {
  // Eleven octets with three elements of 3, 6 and 2 octets. The NULL inside the indefinite
  // SEQUENCE is not counted, and that SEQUENCE's end-of-contents does not end the count.
  input({0x02, 0x01, 0x01, 0x30, 0x80, 0x05, 0x00, 0x00, 0x00, 0x04, 0x00});
  int count = 0;
  ASSERT_EQ(xd_count(ctxt, 11, &count), ASN1RT_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(xd_getPosition(ctxt), 0u);

  // With an indefinite length the count stops at 00 00, which is not counted as an element.
  input({0x02, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00});
  ASSERT_EQ(xd_count(ctxt, ASN1RT_INDEFINITE_LEN, &count), ASN1RT_OK);
  EXPECT_EQ(count, 2);

  input({0x02, 0x05, 0x01});
  EXPECT_EQ(xd_count(ctxt, 3, &count), ASN1RT_BAD_LENGTH);
}

// A recursive SEQUENCE decoder of the shape the generated code has.
int decodeNested(ASN1CTXT* ctxt) {
  int len;
  int stat = xd_match1(ctxt, 0x10, &len);
  if (stat != ASN1RT_OK) return stat;
  // Bounds the contents to len and counts one nesting level. Its destructor undoes both, so the
  // early returns below need no cleanup.
  ASN1DecodeScope scope(ctxt, len);
  // Has to be checked before recursing: excessive depth is reported here, and this is what keeps
  // the recursion finite.
  if (scope.status() != ASN1RT_OK) return scope.status();
  while (!scope.atEnd()) {
    stat = decodeNested(ctxt);
    if (stat != ASN1RT_OK) return stat;
  }
  // Closes the contents: it consumes the end-of-contents of the indefinite form and reports octets
  // left over in the definite one.
  return scope.finish();
}

// Two levels give 30 80 30 80 00 00 00 00. The indefinite form avoids computing a length for each
// level.
Bytes nestedIndefinite(int levels) {
  Bytes out;
  for (int i = 0; i < levels; ++i) out.insert(out.end(), {0x30, 0x80});
  for (int i = 0; i < levels; ++i) out.insert(out.end(), {0x00, 0x00});
  return out;
}

TEST_F(Structure, NestingHasALimit) {
  input(nestedIndefinite(static_cast<int>(ASN1RT_MAX_DEPTH)));
  EXPECT_EQ(decodeNested(ctxt), ASN1RT_OK);
  // The depth must return to 0 after success and failure alike; a level left behind would lower
  // the limit for the next decode.
  EXPECT_EQ(ctxt->depth, 0u);
  input(nestedIndefinite(static_cast<int>(ASN1RT_MAX_DEPTH) + 1));
  EXPECT_EQ(decodeNested(ctxt), ASN1RT_TOO_DEEP);
  EXPECT_EQ(ctxt->depth, 0u);
  input(nestedIndefinite(100000));  // no stack exhaustion
  EXPECT_EQ(decodeNested(ctxt), ASN1RT_TOO_DEEP);
}

TEST_F(Structure, ScopesConsumeEndOfContentsAndBoundTheirContents) {
  const struct {
    Bytes der;
    int status;
  } cases[] = {
      {{0x30, 0x80, 0x30, 0x80, 0x00, 0x00, 0x00, 0x00}, ASN1RT_OK},
      {{0x30, 0x80, 0x30, 0x80, 0x00, 0x00}, ASN1RT_BAD_LENGTH},  // outer end-of-contents missing
      {{0x30, 0x80, 0x30, 0x00}, ASN1RT_BAD_LENGTH},
      {{0x30, 0x02, 0x30, 0x00, 0x30, 0x00}, ASN1RT_OK},           // sibling after it is not read
  };
  for (const auto& c : cases) {
    input(c.der);
    EXPECT_EQ(decodeNested(ctxt), c.status);
  }
  // An inner length reaching past its parent's contents.
  input({0x30, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00});
  int len;
  ASSERT_EQ(xd_match1(ctxt, 0x10, &len), ASN1RT_OK);
  {
    ASN1DecodeScope scope(ctxt, len);
    ASN1TDynOctStr octets;
    // Five octets do follow in the input, but the parent ends after three, so only the scope's
    // bound can refuse this length.
    EXPECT_EQ(xd_octstr(ctxt, &octets, ASN1Explicit, 0), ASN1RT_BAD_LENGTH);
  }
  EXPECT_EQ(ctxt->buffer.size, 9u);  // the outer bound is back
  // Contents left over when the definite contents close.
  input({0x30, 0x03, 0x05, 0x00, 0x00});
  ASSERT_EQ(xd_match1(ctxt, 0x10, &len), ASN1RT_OK);
  // The NULL uses two of the three contents octets, which leaves one for finish() to report.
  ASN1DecodeScope scope(ctxt, len);
  ASSERT_EQ(xd_null(ctxt, ASN1Explicit, 0), ASN1RT_OK);
  EXPECT_FALSE(scope.atEnd());
  EXPECT_EQ(scope.finish(), ASN1RT_EXTRA_ELEMENT);
}

TEST_F(Structure, OpenTypesAreCapturedWhole) {
  // The captured octets include the header and, for indefinite lengths, each end-of-contents: the
  // second row is 2 + 3 + 2 = 7. The FF after each element must not be taken.
  const struct {
    Bytes der;
    size_t captured;
  } cases[] = {
      {{0x30, 0x03, 0x02, 0x01, 0x05, 0xFF}, 5},
      {{0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00, 0xFF}, 7},
      {{0xA1, 0x80, 0x30, 0x80, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, 10},
  };
  for (const auto& c : cases) {
    input(c.der);
    ASN1TOpenType value{};
    ASSERT_EQ(xd_OpenType(ctxt, &value), ASN1RT_OK);
    EXPECT_EQ(value.numocts, c.captured);
    EXPECT_EQ(Bytes(value.data, value.data + value.numocts), Bytes(c.der.begin(), c.der.begin() + c.captured));
    EXPECT_TRUE(rtMemHeapCheckPtr(ctxt, value.data));
    EXPECT_EQ(xd_getPosition(ctxt), c.captured);
  }
  input({0x30, 0x80, 0x02, 0x01, 0x05});
  ASN1TOpenType value{};
  EXPECT_EQ(xd_OpenType(ctxt, &value), ASN1RT_BAD_LENGTH);

  // With this flag the value points into the input instead of holding a copy, so the input has to
  // outlive it.
  ctxt->flags |= ASN1RT_FLAG_FASTCOPY;
  Bytes der{0x04, 0x01, 0x07};
  // Set directly because input() decodes from its own copy, and the address compared below would
  // differ.
  xd_setInput(ctxt, der.data(), der.size());
  ASSERT_EQ(xd_OpenType(ctxt, &value), ASN1RT_OK);
  EXPECT_EQ(value.data, der.data());
}

TEST_F(Structure, OpenTypeEncoderWritesExactlyOneElement) {
  const Bytes element{0x02, 0x01, 0x05, 0xFF, 0xFF};
  EXPECT_EQ(encode([&](ASN1CTXT* p) { return xe_OpenType(p, element.data(), 3); }), (Bytes{0x02, 0x01, 0x05}));
  EXPECT_EQ(encode([&](ASN1CTXT* p) { return xe_OpenType(p, element.data(), 0); }), Bytes{});
  // An empty result is also what encode() gives on failure, so the status has to be checked as
  // well.
  EXPECT_EQ(lastStatus, 0);
  const Bytes twoElements{0x02, 0x01, 0x05, 0x05, 0x00};
  const struct {
    const uint8_t* data;
    uint32_t n;
    int status;
  } failures[] = {
      {nullptr, 3, ASN1RT_INVALID_ARG},
      {element.data(), 2, ASN1RT_BAD_LENGTH},              // shorter than the element
      {element.data(), 5, ASN1RT_INVALID_ARG},             // octets after the element
      {twoElements.data(), 5, ASN1RT_INVALID_ARG},         // a second complete element
  };
  for (const auto& c : failures) {
    encode([&](ASN1CTXT* p) { return xe_OpenType(p, c.data, c.n); });
    EXPECT_EQ(lastStatus, c.status);
  }
}

TEST_F(Structure, ExtensionElementsRoundTrip) {
  // Three elements of 3, 2 and 3 octets fill the 8 contents octets.
  input({0x30, 0x08, 0x02, 0x01, 0x01, 0x05, 0x00, 0x04, 0x01, 0x09});
  int len;
  ASSERT_EQ(xd_match1(ctxt, 0x10, &len), ASN1RT_OK);
  ASN1TSeqOfList ext;
  {
    ASN1DecodeScope scope(ctxt, len);
    // The scope tells it where the contents end; since it takes all that is left, finish()
    // succeeds.
    ASSERT_EQ(xd_OpenTypeExt(ctxt, scope, &ext), ASN1RT_OK);
    EXPECT_EQ(scope.finish(), ASN1RT_OK);
  }
  ASSERT_EQ(ext.count, 3u);
  EXPECT_EQ(encode([&](ASN1CTXT* p) { return xe_OpenTypeExt(p, &ext); }),
            (Bytes{0x02, 0x01, 0x01, 0x05, 0x00, 0x04, 0x01, 0x09}));
  ASN1TSeqOfList copy;
  rtCopyOpenTypeExt(ctxt, &ext, &copy);
  EXPECT_EQ(copy.count, 3u);
  rtMemFreeOpenSeqExt(ctxt, &ext);
  EXPECT_EQ(ext.count, 0u);
  // Read after the original list was freed, so the copy must own its elements.
  EXPECT_EQ(static_cast<ASN1TOpenType*>(copy.head->data)->numocts, 3u);
}

TEST_F(Structure, SetpLimitsTheInputToTheFirstElement) {
  Bytes der{0x30, 0x03, 0x02, 0x01, 0x05, 0x04, 0x00};
  ASN1TAG tag;
  int len;
  ASSERT_EQ(xd_setp(ctxt, der.data(), static_cast<int>(der.size()), &tag, &len), ASN1RT_OK);
  EXPECT_EQ(tag, ASN1RT_TAG_SEQUENCE);
  EXPECT_EQ(len, 3);
  // The tag and length are reported without moving past them: all five octets of the first element
  // remain, and the two after it are cut off.
  EXPECT_EQ(xd_remaining(ctxt), 5u);
  EXPECT_EQ(xd_setp(ctxt, der.data(), 4, nullptr, nullptr), ASN1RT_BAD_LENGTH);
  EXPECT_EQ(xd_setp(ctxt, der.data(), 0, nullptr, nullptr), ASN1RT_END_OF_INPUT);
  // A failed call must leave no input behind to decode by mistake.
  EXPECT_EQ(xd_remaining(ctxt), 0u);
}

// Writes the elements as a SET OF encoder does (last first), recording each.
Bytes derSet(RtTest& t, const std::vector<Bytes>& elements) {
  return t.encode([&](ASN1CTXT* p) {
    ASN1SList locs;
    rtSListInitEx(p, &locs);
    // Output grows towards the front, so going backwards leaves the elements in their given order
    // before the sort.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      int len = xe_memcpy(p, it->data(), it->size());
      // Allocated from the context because the list keeps the pointer until the sort, long after
      // this iteration.
      auto* descr = static_cast<ASN1BufLocDescr*>(rtMemHeapAlloc(p, sizeof(ASN1BufLocDescr)));
      if (descr == nullptr) return ASN1RT_NO_MEMORY;
      // Must directly follow the copy, as it is given only a length and describes the octets just
      // written.
      xe_getBufLocDescr(p, static_cast<size_t>(len), descr);
      if (rtSListAppend(&locs, descr) == nullptr) return ASN1RT_NO_MEMORY;
    }
    // Returns the total length, which encode() checks against the buffer.
    return xe_derCanonicalSort(p, &locs);
  });
}

TEST_F(Structure, DerSortAscendingShorterFirstEqualsKept) {
  // AA precedes AA 00 because a prefix sorts first, and both copies of 02 01 03 remain.
  Bytes sorted = derSet(*this, {{0x04, 0x00}, {0x02, 0x01, 0x05}, {0xAA, 0x00}, {0x02, 0x01, 0x03}, {0xAA},
                                {0x02, 0x01, 0x03}, {0xA9, 0xFF}});
  EXPECT_EQ(sorted, (Bytes{0x02, 0x01, 0x03, 0x02, 0x01, 0x03, 0x02, 0x01, 0x05, 0x04, 0x00, 0xA9, 0xFF, 0xAA, 0xAA,
                           0x00}));
  EXPECT_EQ(derSet(*this, {}), Bytes{});

  // The fixed seed makes each run the same.
  std::mt19937 rng(7);
  std::vector<Bytes> many;
  for (int i = 0; i < 2000; ++i) {
    // With one to four octets from 0 to 2 there are only 120 different elements, so 2000 draws are
    // full of duplicates and prefixes.
    Bytes e(1 + rng() % 4);
    for (uint8_t& b : e) b = static_cast<uint8_t>(rng() % 3);
    many.push_back(e);
  }
  Bytes got = derSet(*this, many);
  // Vector comparison is by unsigned octet with a prefix first, the same order that the encoder
  // has to produce.
  std::stable_sort(many.begin(), many.end());
  Bytes want;
  for (const Bytes& e : many) want.insert(want.end(), e.begin(), e.end());
  EXPECT_EQ(got, want);
}

}  // namespace
