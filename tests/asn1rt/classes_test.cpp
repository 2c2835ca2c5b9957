// Class layer: context sharing, message buffers, lists, bit strings, times.
#include <cstring>

#include "rt_fixture.h"

namespace {

// A control class of the shape the generated ones have, over one INTEGER.
class IntControl : public ASN1CType {
 public:
  // Bound to a buffer, the control works in that buffer's context; without one it starts with a
  // context of its own.
  IntControl(ASN1MessageBufferIF& buffer, int32_t& value) : ASN1CType(buffer), value_(value) {}
  explicit IntControl(int32_t& value) : value_(value) {}
  // The copy refers to the same int32_t as the original, because value_ is a reference, and shares
  // its context through the base class.
  IntControl(const IntControl& other) = default;
  int EncodeTo(ASN1MessageBufferIF& buffer) override {
    // Binding the buffer first is what lets a later Encode() or Decode() run without naming it
    // again.
    setMsgBuf(buffer);
    int stat = buffer.init();
    return stat != ASN1RT_OK ? stat : xe_integer(buffer.getCtxtPtr(), value_, ASN1Explicit);
  }
  int DecodeFrom(ASN1MessageBufferIF& buffer) override {
    setMsgBuf(buffer);
    int stat = buffer.init();
    // The decoded number goes straight into the caller's variable, which therefore has to outlive
    // the control.
    return stat != ASN1RT_OK ? stat : xd_integer(buffer.getCtxtPtr(), &value_, ASN1Explicit, 0);
  }

 private:
  int32_t& value_;
};

TEST(Classes, CopiedControlObjectsShareOneContextUntilBothAreGone) {
  int32_t value = 5;
  auto* first = new IntControl(value);
  ASN1Context* ctx = first->getContext();
  EXPECT_EQ(ctx->getRefCount(), 1u);
  // Taken from the heap of the first control's context, so it lives as long as that context and
  // not as long as the control.
  auto* part = static_cast<char*>(rtMemHeapAlloc(first->getCtxtPtr(), 32));
  std::strcpy(part, "decoded part");

  auto* second = new IntControl(*first);
  EXPECT_EQ(second->getContext(), ctx);
  EXPECT_EQ(ctx->getRefCount(), 2u);
  delete first;
  EXPECT_STREQ(part, "decoded part");  // still in the live heap (ASan watches this)
  EXPECT_TRUE(rtMemHeapCheckPtr(second->getCtxtPtr(), part));
  // Drops the last reference, and the context goes with its heap; ctx and part must not be touched
  // after this.
  delete second;
}

TEST(Classes, ValuesHoldTheirOwnContextReference) {
  auto* ctx = new ASN1Context();
  // The test takes a reference of its own, giving a count of 1; the one value takes makes it 2.
  ctx->_ref();
  ASN1TPDU value;
  value.setContext(ctx);
  EXPECT_EQ(ctx->getRefCount(), 2u);
  // Declared after value and so destroyed before it. Had setContext switched to this context,
  // value would be left with a dangling reference.
  ASN1Context other;
  value.setContext(&other);  // already attached: kept
  EXPECT_EQ(value.getContext(), ctx);
  EXPECT_EQ(other.getRefCount(), 0u);
  {
    // The copy takes a third reference and gives it back at the end of the block, so the _unref
    // below goes from 2 to 1.
    ASN1TPDU copy(value);
    EXPECT_EQ(ctx->getRefCount(), 3u);
  }
  ctx->_unref();
  EXPECT_EQ(ctx->getRefCount(), 1u);
  EXPECT_EQ(value.getCtxtPtr(), ctx->getPtr());
}

TEST(Classes, EncodeBufferGrowsAndFixedBufferFills) {
  ASN1BEREncodeBuffer growable;
  ASN1CTXT* p = growable.getCtxtPtr();
  ASSERT_EQ(growable.init(), ASN1RT_OK);
  EXPECT_EQ(p->buffer.size, 16384u);
  Bytes big(40000, 0x5A);
  int len = xe_octstr(p, big.data(), static_cast<uint32_t>(big.size()), ASN1Explicit);
  // One tag octet, three length octets (82 9C 40, since 40000 is 0x9C40) and 40000 of contents.
  ASSERT_EQ(len, 40004);
  EXPECT_GE(p->buffer.size, 40004u);
  EXPECT_EQ(growable.getMsgLen(), 40004u);
  EXPECT_EQ(growable.getMsgPtr()[0], 0x04);
  uint8_t* copy = growable.getMsgCopy();
  EXPECT_EQ(std::memcmp(copy, growable.getMsgPtr(), 40004), 0);
  ASSERT_EQ(growable.init(), ASN1RT_OK);  // restarts
  EXPECT_EQ(growable.getMsgLen(), 0u);

  uint8_t fixed[4];
  ASN1BEREncodeBuffer small(fixed, sizeof fixed);
  // Ten octets of contents and two of header need 12, and the array holds 4.
  EXPECT_EQ(xe_octstr(small.getCtxtPtr(), big.data(), 10, ASN1Explicit), ASN1RT_BUFFER_FULL);
  ASSERT_EQ(small.init(), ASN1RT_OK);
  EXPECT_EQ(xe_null(small.getCtxtPtr(), ASN1Explicit), 2);
  // Encoding fills the array from its end: the two octets of the NULL lie in fixed[2] and
  // fixed[3], so the message starts at fixed + 2.
  EXPECT_EQ(small.getMsgPtr(), fixed + 2);
  EXPECT_TRUE(small.isA(ASN1RT_BER_ENCODE_BUFFER));
  EXPECT_FALSE(small.isA(ASN1RT_BER_DECODE_BUFFER));
}

TEST(Classes, ControlObjectsEncodeAndDecodeThroughBuffers) {
  int32_t value = -129;
  ASN1BEREncodeBuffer out;
  IntControl encoder(out, value);
  EXPECT_EQ(encoder.getContext(), out.getContext());
  // -129 does not fit one signed octet, so it becomes 02 02 FF 7F; the 7 below needs only 02 01
  // 07.
  ASSERT_EQ(encoder.Encode(), 4);
  // Copied out now, because the next Encode restarts the same buffer and overwrites it.
  Bytes first(out.getMsgPtr(), out.getMsgPtr() + 4);
  value = 7;
  ASSERT_EQ(encoder.Encode(), 3);
  Bytes stream(out.getMsgPtr(), out.getMsgPtr() + 3);
  stream.insert(stream.begin(), first.begin(), first.end());

  // A further init of a decode buffer continues where decoding stopped.
  ASN1BERDecodeBuffer in(stream.data(), stream.size());
  int32_t decoded = 0;
  IntControl decoder(decoded);
  EXPECT_EQ(decoder.Decode(), ASN1RT_INVALID_ARG);  // no buffer bound yet
  ASSERT_EQ(decoder.DecodeFrom(in), ASN1RT_OK);
  EXPECT_EQ(decoded, -129);
  EXPECT_EQ(decoder.getContext(), in.getContext());  // setMsgBuf shares the buffer's context
  ASSERT_EQ(decoder.Decode(), ASN1RT_OK);
  EXPECT_EQ(decoded, 7);
  // The two messages took 4 + 3 octets, the whole stream, so a third decode finds nothing left.
  EXPECT_EQ(decoder.Decode(), ASN1RT_END_OF_INPUT);
}

TEST(Classes, SeqOfListAppendsIteratesAndClears) {
  ASN1TPDUSeqOfList list;
  ASN1Context* ctx = new ASN1Context();
  ctx->_ref();
  {
    // The control holds a second reference to ctx until the block ends, which the count of 1
    // checked after the block confirms.
    ASN1CSeqOfList control(*ctx, list);
    int a = 1, b = 2;
    control.append(&a);
    control.append(&b);
    EXPECT_EQ(control.size(), 2u);
    ASN1CSeqOfListIterator it = control.iterator();
    // The list stores the pointers it was given, not copies, so the iterator returns the very
    // addresses appended.
    EXPECT_EQ(it.next(), &a);
    EXPECT_EQ(it.next(), &b);
    EXPECT_EQ(it.next(), nullptr);
    // Remembered before clear() unlinks it; afterwards the address is only looked up and not
    // followed.
    ASN1TListNode* node = list.head;
    control.clear();
    EXPECT_EQ(list.count, 0u);
    EXPECT_FALSE(rtMemHeapCheckPtr(ctx->getPtr(), node));
    EXPECT_EQ(a, 1);  // the elements stay

    ASN1TSeqOfList other;
    auto* exhausted = new ASN1Context();
    // One octet leaves no room for a list node. Since append has no status to return, the failure
    // has to come out as an exception.
    rtMemHeapSetLimit(exhausted->getPtr(), 1);
    ASN1CSeqOfList full(exhausted, other);
    EXPECT_THROW(full.append(&a), ASN1MessageBuffer::RTLError);
  }
  EXPECT_EQ(ctx->getRefCount(), 1u);
  ctx->_unref();
}

TEST(Classes, BitStringOverFixedArray) {
  struct {
    uint32_t numbits;
    uint8_t data[2];
  } value{0, {0, 0}};
  // Nine bits in two octets: indexes 0 to 8 are valid, although the array itself has room for 16.
  ASN1CBitStr bits(value.data, value.numbits, 9);
  EXPECT_EQ(bits.set(3), ASN1RT_OK);
  EXPECT_EQ(bits.set(8), ASN1RT_OK);
  EXPECT_EQ(value.numbits, 9u);
  EXPECT_EQ(bits.set(9), ASN1RT_BIT_RANGE);
  EXPECT_TRUE(bits.get(8));
  EXPECT_FALSE(bits.get(4));
  EXPECT_EQ(bits.length(), 9u);
  EXPECT_EQ(bits.clear(8), ASN1RT_OK);
  // length() ends at the last set bit. With bit 8 cleared that is bit 3, which gives 4.
  EXPECT_EQ(bits.length(), 4u);

  struct {
    uint32_t numbits;
    uint8_t data[1];
  } small{0, {0}};
  ASN1CBitStr target(small.data, small.numbits, 8);
  target = bits;  // copied up to the target's capacity
  EXPECT_EQ(small.numbits, 8u);
  // Bit 0 is the top bit of the first octet, so bit 3 is 0x80 >> 3 = 0x10. The count copied is 8
  // although length() was 4: numbits does not shrink to the last set bit.
  EXPECT_EQ(small.data[0], 0x10);

  bits.clear();
  EXPECT_EQ(value.numbits, 0u);
  EXPECT_EQ(bits.length(), 0u);
}

TEST(Classes, BitStringOverDynamicValueGrowsInItsHeap) {
  const uint8_t input[] = {0xF0};
  ASN1TDynBitStr value{4, input};
  ASN1CBitStr bits(value);
  EXPECT_TRUE(bits.get(0));
  // Bit 20 needs three octets where the value had one, so the bits move to a new heap block and
  // value.data is pointed at it; the first four come along.
  EXPECT_EQ(bits.set(20), ASN1RT_OK);
  EXPECT_EQ(value.numbits, 21u);
  EXPECT_NE(value.data, input);  // the caller's octets were not written
  EXPECT_EQ(input[0], 0xF0);
  EXPECT_TRUE(rtMemHeapCheckPtr(bits.getCtxtPtr(), value.data));
  EXPECT_TRUE(bits.get(3));
  EXPECT_TRUE(bits.get(20));
  EXPECT_EQ(bits.length(), 21u);

  // Sharing the context keeps the heap block with the bits alive for both objects.
  ASN1CBitStr shared(bits);
  EXPECT_EQ(shared.getContext(), bits.getContext());
  EXPECT_TRUE(shared.get(20));
}

TEST(Classes, TimesReadFieldsAndComposeTexts) {
  const char* text = "20240131235958Z";
  // The object is bound to the pointer itself, not just to the characters, so a setter can make
  // text point to a new string.
  ASN1CGeneralizedTime gt(text);
  EXPECT_EQ(gt.getYear(), 2024);
  EXPECT_EQ(gt.getMonth(), 1);
  EXPECT_EQ(gt.getDay(), 31);
  EXPECT_EQ(gt.getHour(), 23);
  EXPECT_EQ(gt.getMinute(), 59);
  EXPECT_EQ(gt.getSecond(), 58);
  ASSERT_EQ(gt.setYear(2025), ASN1RT_OK);
  EXPECT_STREQ(gt.getTimeStringPtr(), "20250131235958Z");
  EXPECT_STREQ(text, "20250131235958Z");  // the bound pointer follows
  EXPECT_EQ(gt.setMonth(13), ASN1RT_INVALID_ARG);

  // Two-digit years from 50 up belong to 19xx and those below to 20xx, with both sides of the
  // border tested. The last text leaves out the seconds.
  const struct {
    const char* utc;
    int year;
  } utcCases[] = {{"991231235959Z", 1999}, {"490101000000Z", 2049}, {"500101000000Z", 1950},
                  {"0001010000Z", 2000}};
  for (const auto& c : utcCases) {
    const char* t = c.utc;
    ASN1CUTCTime utc(t);
    EXPECT_EQ(utc.getYear(), c.year) << c.utc;
  }
  // Too short, month 13, and a letter in the seconds. The getter reports each as a negative status
  // in place of the year.
  for (const char* bad : {"2024", "20241301000000Z", "2024013123595x"}) {
    const char* t = bad;
    ASN1CGeneralizedTime broken(t);
    EXPECT_LT(broken.getYear(), 0) << bad;
  }

  const char* composed = nullptr;
  // Starts from a null text, so the setters have to build the whole string; 2031 is written with
  // its last two digits.
  ASN1CUTCTime fresh(composed, true);
  fresh.setYear(2031);
  fresh.setMonth(2);
  fresh.setDay(3);
  fresh.setHour(4);
  fresh.setMinute(5);
  fresh.setSecond(6);
  EXPECT_STREQ(fresh.getTimeStringPtr(), "310203040506Z");

  ASN1CGeneralizedTime copy(gt);  // its own text, same context
  EXPECT_EQ(copy.getContext(), gt.getContext());
  EXPECT_STREQ(copy.getTimeStringPtr(), "20250131235958Z");
  EXPECT_NE(copy.getTimeStringPtr(), text);
  copy.setDay(1);
  EXPECT_STREQ(text, "20250131235958Z");
  // Assignment writes through to the pointer gt is bound to, so text changes here, while setDay on
  // the copy left it alone.
  gt = copy;
  EXPECT_STREQ(text, "20250101235958Z");
}

// A differential (BER allows it; DER times end in Z) is read with the fields:
// they are that zone's, and the offset says how far it lies east of UTC.
TEST(Classes, TimesReadTheirDifferential) {
  // Offsets are minutes east of UTC: -0130 gives -(60 + 30) = -90. Fractions are millionths of a
  // second, so .25 gives 250000 and the seventh digit of .1234567 is dropped.
  const struct {
    const char* text;
    bool utc;
    int hour, offset, fraction;
  } cases[] = {
      {"240305100809+0300", true, 10, 180, 0},
      {"240305100809-0130", true, 10, -90, 0},
      {"240305100809Z", true, 10, 0, 0},
      {"2403051008+0000", true, 10, 0, 0},
      {"20240305100809.25+0530", false, 10, 330, 250000},
      {"20240305100809", false, 10, 0, 0},  // local: as it stands
      {"20240305100809+03", false, 10, 180, 0},
      {"20240305100809,5-02", false, 10, -120, 500000},
      {"20240305100809.1234567-0000", false, 10, 0, 123456},
      {"202403051008+00", false, 10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* text = c.text;
    // Both classes are bound to each text, but only the one chosen by c.utc is asked for its
    // fields.
    ASN1CUTCTime utc(text);
    ASN1CGeneralizedTime general(text);
    ASN1CTime& time = c.utc ? static_cast<ASN1CTime&>(utc) : general;
    // Starts at a value no case expects, so a call that reports success without writing the offset
    // is caught even where 0 is right.
    int offset = 12345;
    ASSERT_EQ(time.getUTCOffset(offset), ASN1RT_OK);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(time.getHour(), c.hour);
    EXPECT_EQ(time.getFraction(), c.fraction);
  }
  // UTCTime knows the four-digit differential only.
  for (const char* bad : {"240305100809+2400", "240305100809+0360", "240305100809+03", "240305100809-03000"}) {
    const char* text = bad;
    ASN1CUTCTime utc(text);
    int offset = 0;
    // Refused in turn for hour 24, minute 60, missing minutes and a fifth digit.
    EXPECT_EQ(utc.getUTCOffset(offset), ASN1RT_INVALID_ARG) << bad;
  }
  for (const char* bad : {"20240305100809+24", "20240305100809+3", "20240305100809+030", "20240305100809.+03"}) {
    const char* text = bad;
    ASN1CGeneralizedTime general(text);
    int offset = 0;
    // Refused in turn for hour 24, a single digit, three digits, and a fraction mark with no digit
    // after it.
    EXPECT_EQ(general.getUTCOffset(offset), ASN1RT_INVALID_ARG) << bad;
  }

  // A field changed in such a time keeps the differential, and so its instant.
  const char* text = "240305100809+0300";
  ASN1CUTCTime utc(text);
  ASSERT_EQ(utc.setSecond(10), ASN1RT_OK);
  EXPECT_STREQ(utc.getTimeStringPtr(), "240305100810+0300");
  const char* generalText = "20240305100809-0130";
  ASN1CGeneralizedTime general(generalText);
  ASSERT_EQ(general.setYear(2025), ASN1RT_OK);
  EXPECT_STREQ(general.getTimeStringPtr(), "20250305100809-0130");
}

TEST(Classes, TimeControlsEncodeAndDecode) {
  const char* text = "20240131235958Z";
  ASN1BEREncodeBuffer out;
  ASN1CGeneralizedTime encoder(out, text);
  // One tag octet, one length octet and 15 characters.
  ASSERT_EQ(encoder.Encode(), 17);
  Bytes der(out.getMsgPtr(), out.getMsgPtr() + 17);
  EXPECT_EQ(der[0], 0x18);

  ASN1BERDecodeBuffer in(der.data(), der.size());
  const char* decoded = nullptr;
  ASN1CGeneralizedTime decoder(in, decoded);
  ASSERT_EQ(decoder.Decode(), ASN1RT_OK);
  EXPECT_STREQ(decoded, "20240131235958Z");
  EXPECT_EQ(decoder.getDay(), 31);
}

}  // namespace
