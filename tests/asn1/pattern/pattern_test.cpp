// The generated code of the generator's test module: the shapes of the
// pattern that the GOST modules do not exercise.
#include <gtest/gtest.h>

#include <cstring>

#include "Asn1GenPattern.h"
#include "CodecTestSupport.h"

using namespace asn1data;
using namespace asn1test;

namespace {

const Bytes kUtc = tlv(0x17, {'2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});

ASN1T_Pair pair(int32_t a, int32_t b) {
  ASN1T_Pair p;
  p.a = a;
  p.b = b;
  return p;
}

Bytes pairEncoding(uint8_t a, uint8_t b) { return tlv(0x30, concat({tlv(0x02, {a}), tlv(0x02, {b})})); }

TEST(PatternSequence, ComponentsAndDefaults) {
  static const uint8_t extraOctets[] = {1, 2};
  static const uint8_t blobOctets[] = {9};
  const char* utc = "260101000000Z";

  ASN1T_Item full;
  full.number = 5;
  full.label = "ab";
  full.flag = 1;
  full.when.alternative = 1;
  full.when.u.utc = utc;
  full.extra = {2, extraOctets};
  full.blob = {1, blobOctets};
  full.presence.labelPresent = 1;
  full.presence.whenPresent = 1;
  full.presence.extraPresent = 1;
  full.presence.blobPresent = 1;

  ASN1T_Item minimal;
  minimal.number = 5;

  struct Case {
    const char* what;
    ASN1T_Item& value;
    Bytes encoding;
  } cases[] = {
      {"every component", full,
       tlv(0x30, concat({hex("02 01 05"), tlv(0x13, {'a', 'b'}), hex("01 01 FF"), kUtc,
                         tlv(0xA0, tlv(0x04, {1, 2})), hex("81 01 09")}))},
      {"mandatory only, FALSE default left out", minimal, hex("30 03 02 01 05")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome encoded = encodeValue<ASN1C_Item>(c.value);
    ASSERT_EQ(encoded.status, 0);
    EXPECT_EQ(encoded.bytes, c.encoding);

    ASN1T_Item decoded;
    DecodeSession session(c.encoding);
    ASSERT_EQ(session.decode<ASN1C_Item>(decoded).status, 0);
    EXPECT_EQ(std::memcmp(&decoded.presence, &c.value.presence, sizeof decoded.presence), 0);
    EXPECT_EQ(decoded.flag != 0, c.value.flag != 0);
    EXPECT_EQ(encodeValue<ASN1C_Item>(decoded).bytes, c.encoding);
  }
}

TEST(PatternSequence, ConstraintTexts) {
  struct Case {
    const char* what;
    int32_t number;
    const char* label;
    const char* text;
    const char* offending;
  } cases[] = {
      {"number above its range", 101, nullptr, "pvalue->number", "101"},
      {"number far above its range", 1000, nullptr, "pvalue->number", "1000"},
      {"empty label", 1, "", "pvalue->label", "0"},
      {"label too long", 1, "ABCDEFGHI", "pvalue->label", "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Item item;
    item.number = static_cast<uint16_t>(c.number);
    item.label = c.label;
    item.presence.labelPresent = c.label != nullptr;
    Outcome encoded = encodeValue<ASN1C_Item>(item);
    EXPECT_EQ(encoded.status, ASN1RT_CONSTRAINT);
    EXPECT_EQ(encoded.text, c.text);
    EXPECT_EQ(encoded.number, c.offending);
  }
  ASN1T_Item item;
  Outcome decoded = decodeValue<ASN1C_Item>(hex("30 03 02 01 65"), item);
  EXPECT_EQ(decoded.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(decoded.text, "pvalue->number");
  EXPECT_EQ(item.number, 101);  // the value read stays
}

TEST(PatternSequence, UntaggedOptionalChoice) {
  const Bytes number = hex("02 01 05");
  struct Case {
    const char* what;
    Bytes content;
    int status;
    uint32_t alternative;  // 0: absent
    bool extra;
  } cases[] = {
      {"UTCTime alternative", concat({number, kUtc}), 0, 1, false},
      {"[0] IMPLICIT identifier alternative", concat({number, hex("80 02 2A 03")}), 0, 3, false},
      {"[1] structured alternative", concat({number, tlv(0xA1, hex("02 01 01 02 01 02"))}), 0, 4, false},
      {"an element no alternative takes is left to the next component",
       concat({number, tlv(0xA0, hex("04 00"))}), 0, 0, true},
      {"a failure inside the alternative is not absence", concat({number, tlv(0xA1, hex("02 01 01"))}),
       ASN1RT_MISSING_ELEMENT, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Item item;
    DecodeSession session(tlv(0x30, c.content));
    EXPECT_EQ(session.decode<ASN1C_Item>(item).status, c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(item.presence.whenPresent, c.alternative != 0 ? 1u : 0u);
    if (c.alternative != 0) {
      EXPECT_EQ(item.when.alternative, c.alternative);
    }
    EXPECT_EQ(item.presence.extraPresent, c.extra ? 1u : 0u);
  }
}

TEST(PatternChoice, FailedDecodeLeavesTheChoiceConsistent) {
  ASN1T_Moment moment;
  moment.alternative = 1;
  moment.u.utc = "old";
  DecodeSession session(tlv(0xA1, hex("02 01 01")));
  EXPECT_EQ(session.decode<ASN1C_Moment>(moment).status, ASN1RT_MISSING_ELEMENT);
  EXPECT_EQ(moment.alternative, 1u);
  EXPECT_STREQ(moment.u.utc, "old");

  moment.alternative = 7;
  EXPECT_EQ(encodeValue<ASN1C_Moment>(moment).status, ASN1RT_NO_ALTERNATIVE);
  ASN1T_Moment other;
  EXPECT_EQ(decodeValue<ASN1C_Moment>(hex("04 00"), other).status, ASN1RT_NO_ALTERNATIVE);
  EXPECT_EQ(other.alternative, 0u);
}

TEST(PatternLists, SizeBoundsOnBothSides) {
  const Bytes item = hex("30 03 02 01 01");
  struct Case {
    int count;
    int encodeStatus;
    int decodeStatus;
  } cases[] = {
      {0, ASN1RT_CONSTRAINT, ASN1RT_CONSTRAINT},
      {1, 0, 0},
      {3, 0, 0},
      {4, ASN1RT_CONSTRAINT, ASN1RT_EXTRA_ELEMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Bytes content;
    for (int i = 0; i < c.count; ++i) content = concat({content, item});

    DecodeSession session(tlv(0x30, content));
    ASN1T_Items items;
    Outcome decoded = session.decode<ASN1C_Items>(items);
    EXPECT_EQ(decoded.status, c.decodeStatus);
    if (c.decodeStatus == ASN1RT_CONSTRAINT) {
      EXPECT_EQ(decoded.text, "pvalue->count");
    }

    // Build the list by hand for the encoder, elements in the session's heap.
    ASN1T_Items built;
    for (int i = 0; i < c.count; ++i) {
      auto* element = asn1HeapNew<ASN1T_Item>(session.ctxt());
      element->number = 1;
      rtDListAppend(session.ctxt(), &built, element);
    }
    Outcome encoded = encodeValue<ASN1C_Items>(built);
    EXPECT_EQ(encoded.status, c.encodeStatus);
    if (c.encodeStatus == 0) {
      EXPECT_EQ(encoded.bytes, tlv(0x30, content));
    } else {
      EXPECT_EQ(encoded.text, "pvalue->count");
      EXPECT_EQ(encoded.number, std::to_string(c.count));
    }
  }
}

TEST(PatternLists, SetOfIsWrittenInDerOrderAndReadAsGiven) {
  ASN1T_Pair pairs[] = {pair(2, 1), pair(1, 2), pair(1, 1)};
  ASN1T_PairSet set;
  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  for (ASN1T_Pair& p : pairs) rtDListAppend(heap->getPtr(), &set, &p);
  Bytes sorted = tlv(0x31, concat({pairEncoding(1, 1), pairEncoding(1, 2), pairEncoding(2, 1)}));
  EXPECT_EQ(encodeValue<ASN1C_PairSet>(set).bytes, sorted);
  rtDListFreeNodes(heap->getPtr(), &set);
  heap->_unref();

  Bytes given = tlv(0x31, concat({pairEncoding(2, 1), pairEncoding(1, 1)}));
  DecodeSession session(given);
  ASN1T_PairSet decoded;
  ASSERT_EQ(session.decode<ASN1C_PairSet>(decoded).status, 0);
  EXPECT_EQ(static_cast<ASN1T_Pair*>(decoded.head->data)->a, 2);
}

TEST(PatternTypes, OwnTagsIntegersAndEnumerations) {
  ASN1T_Pair value = pair(1, 2);
  Bytes tagged = concat({hex("63 06"), hex("02 01 01 02 01 02")});
  EXPECT_EQ(encodeValue<ASN1C_Tagged>(value).bytes, tagged);
  ASN1T_Pair decoded;
  EXPECT_EQ(decodeValue<ASN1C_Tagged>(tagged, decoded).status, 0);
  EXPECT_EQ(decoded.b, 2);
  EXPECT_EQ(decodeValue<ASN1C_Tagged>(pairEncoding(1, 2), decoded).status, ASN1RT_NOT_FOUND);

  struct PortCase {
    Bytes input;
    int status;
  } ports[] = {
      {hex("02 03 00 FF FF"), 0},
      {hex("02 03 01 00 00"), ASN1RT_INT_OVERFLOW},
  };
  for (const PortCase& c : ports) {
    uint16_t port = 0;
    EXPECT_EQ(decodeValue<ASN1C_Port>(c.input, port).status, c.status);
  }
  uint16_t port = 65535;
  EXPECT_EQ(encodeValue<ASN1C_Port>(port).bytes, hex("02 03 00 FF FF"));

  uint32_t level = 1;  // not one of the values
  EXPECT_EQ(encodeValue<ASN1C_Level>(level).status, ASN1RT_BAD_ENUM);
  level = Level::high;
  EXPECT_EQ(encodeValue<ASN1C_Level>(level).bytes, hex("0A 01 02"));
}

TEST(PatternValues, IdentifierDefinedAsAnotherIsFilledAtLoad) {
  EXPECT_TRUE(id_pattern_same == id_pattern);
  EXPECT_EQ(id_pattern_item.count, 5u);
  EXPECT_EQ(id_pattern_item.arcs[4], 5u);
}

TEST(PatternCopyAndFree, DeepCopyOfEveryKindOfPart) {
  const Bytes encoding =
      tlv(0x30, concat({hex("02 01 05"), tlv(0x13, {'a', 'b'}), tlv(0xA1, hex("02 01 01 02 01 02")),
                        tlv(0xA0, tlv(0x04, {1, 2})), hex("81 01 09")}));
  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  ASN1T_Item copy;
  {
    DecodeSession session(encoding);
    ASN1T_Item source;
    ASSERT_EQ(session.decode<ASN1C_Item>(source).status, 0);
    asn1Copy_Item(heap->getPtr(), &source, &copy);
  }
  EXPECT_STREQ(copy.label, "ab");
  ASSERT_NE(copy.when.u.pair, nullptr);
  EXPECT_EQ(copy.when.u.pair->b, 2);
  EXPECT_EQ(encodeValue<ASN1C_Item>(copy).bytes, encoding);

  asn1Free_Item(heap->getPtr(), &copy);
  EXPECT_EQ(copy.label, nullptr);
  EXPECT_EQ(copy.when.u.pair, nullptr);
  EXPECT_EQ(copy.blob.data, nullptr);
  asn1Free_Item(heap->getPtr(), &copy);  // a second free does nothing
  heap->_unref();
}

TEST(PatternCopyAndFree, ListControlAssignmentUsesItsOwnHeap) {
  const Bytes encoding = tlv(0x30, concat({hex("30 03 02 01 01"), hex("30 03 02 01 02")}));
  DecodeSession session(encoding);
  ASN1T_Items source;
  ASN1C_Items sourceControl(source);
  ASSERT_EQ(session.decode<ASN1C_Items>(source).status, 0);

  ASN1T_Items target;
  ASN1C_Items targetControl(target);
  targetControl = sourceControl;
  ASSERT_EQ(target.count, 2u);
  EXPECT_TRUE(rtMemHeapCheckPtr(targetControl.getCtxtPtr(), target.head->data) ||
              rtMemHeapCheckPtr(targetControl.getCtxtPtr(), target.head));
  targetControl = targetControl;  // self-assignment keeps the list
  EXPECT_EQ(target.count, 2u);

  ASN1C_Items copied(sourceControl);
  EXPECT_EQ(copied.size(), 2u);
  EXPECT_EQ(static_cast<ASN1T_Item*>(copied.getList().tail->data)->number, 2);
}

}  // namespace
