// The generated code of the generator's test module: the shapes of the
// pattern that the GOST modules do not exercise.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "Asn1GenPattern.h"
#include "Asn1GenPatternTable.h"
#include "CodecTestSupport.h"
#include "PatternFixtures.h"

using namespace asn1data;
using namespace asn1test;

namespace {

// Tag 0x17 is UTCTime; the 13 characters are the same text that ComponentsAndDefaults puts into
// `when`, so a change here must be made there too.
const Bytes kUtc = tlv(0x17, {'2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});

// Gives a pair in one expression. Lists store the address of an element, so a pair meant for a
// list has to be put into a named variable first, as the SET OF test does.
ASN1T_Pair pair(int32_t a, int32_t b) {
  ASN1T_Pair p;
  p.a = a;
  p.b = b;
  return p;
}

// Goes round in a circle: encode, compare with the expected octets, decode those octets, compare
// the presence bits, encode the result again. The second encoding also covers the label text, the
// time and the octet strings, which have no comparison of their own here.
TEST(PatternSequence, ComponentsAndDefaults) {
  static const uint8_t extraOctets[] = {1, 2};
  // The octet strings hold a count and a pointer, not the octets themselves, so these arrays must
  // live as long as the item that refers to them.
  static const uint8_t blobOctets[] = {9};
  const char* utc = "260101000000Z";

  ASN1T_Item full;
  full.number = 5;
  full.label = "ab";
  full.flag = 1;
  // The number selects the union member that is read: 1 goes with u.utc. The two have to be set
  // together.
  full.when.alternative = 1;
  full.when.u.utc = utc;
  full.extra = {2, extraOctets};
  full.blob = {1, blobOctets};
  // An optional component is announced by its bit, so filling the member is not enough. `flag` has
  // no bit here: its FALSE default is recognised from the value.
  full.presence.labelPresent = 1;
  full.presence.whenPresent = 1;
  full.presence.extraPresent = 1;
  full.presence.blobPresent = 1;

  // Relies on a new item having its presence bits clear and `flag` false: its encoding is 30 03 02
  // 01 05, the number alone.
  ASN1T_Item minimal;
  minimal.number = 5;

  struct Case {
    const char* what;
    // A reference, so the cases work on `full` and `minimal` themselves, and those have to be
    // declared before the table.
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
    // Bit by bit: the unused bits of the presence word are nobody's.
    EXPECT_EQ(decoded.presence.labelPresent, c.value.presence.labelPresent);
    EXPECT_EQ(decoded.presence.whenPresent, c.value.presence.whenPresent);
    EXPECT_EQ(decoded.presence.extraPresent, c.value.presence.extraPresent);
    EXPECT_EQ(decoded.presence.blobPresent, c.value.presence.blobPresent);
    // Compared as truth values: the encoder is given 1 but TRUE travels as FF, so the decoded
    // number need not be 1.
    EXPECT_EQ(decoded.flag != 0, c.value.flag != 0);
    EXPECT_EQ(encodeValue<ASN1C_Item>(decoded).bytes, c.encoding);
  }
}

// A broken constraint gives a status, the text of the checked expression and the offending number.
// For a label that number is its length, not its content: "ABCDEFGHI" is reported as 9.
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
    // 101 and 1000 both fit into 16 bits, so the cast keeps them. A case above 65535 would wrap
    // and might fall back into the permitted range, for example 65537 to 1.
    item.number = static_cast<uint16_t>(c.number);
    item.label = c.label;
    // A null label means absent, an empty one means present with length 0. That difference is what
    // makes the third case break the size bound instead of leaving the label out.
    item.presence.labelPresent = c.label != nullptr;
    Outcome encoded = encodeValue<ASN1C_Item>(item);
    EXPECT_EQ(encoded.status, ASN1RT_CONSTRAINT);
    EXPECT_EQ(encoded.text, c.text);
    EXPECT_EQ(encoded.number, c.offending);
  }
  ASN1T_Item item;
  // 0x65 is 101, the value of the first case above, so reading and writing are held to the same
  // bound.
  Outcome decoded = decodeValue<ASN1C_Item>(hex("30 03 02 01 65"), item);
  EXPECT_EQ(decoded.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(decoded.text, "pvalue->number");
  EXPECT_EQ(item.number, 101);  // the value read stays
}

// The choice has no tag of its own, so the decoder can tell whether it is present only from the
// tag of the next element: 17 selects alternative 1, 80 selects 3, A1 selects 4, while A0 belongs
// to `extra`. Once a tag has selected an alternative, an error inside it must be reported; the
// last case has one integer where the pair needs two.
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
    // After an error the status is all that is checked; the row's alternative and extra columns
    // then have no meaning.
    if (c.status != 0) continue;
    EXPECT_EQ(item.presence.whenPresent, c.alternative != 0 ? 1u : 0u);
    if (c.alternative != 0) {
      EXPECT_EQ(item.when.alternative, c.alternative);
    }
    EXPECT_EQ(item.presence.extraPresent, c.extra ? 1u : 0u);
  }
}

// The selector and the union must keep matching after an error. The input selects the pair
// alternative by A1 but carries one integer instead of two. If the selector moved to 4 before the
// content was complete, or the union were overwritten, a later user would read the wrong member.
TEST(PatternChoice, FailedDecodeLeavesTheChoiceConsistent) {
  ASN1T_Moment moment;
  moment.alternative = 1;
  moment.u.utc = "old";
  DecodeSession session(tlv(0xA1, hex("02 01 01")));
  EXPECT_EQ(session.decode<ASN1C_Moment>(moment).status, ASN1RT_MISSING_ELEMENT);
  EXPECT_EQ(moment.alternative, 1u);
  EXPECT_STREQ(moment.u.utc, "old");

  // 7 names no alternative, so there is nothing to write. The decoder gives the same status for a
  // tag that no alternative has, here 04, and leaves a new value at 0, the number for nothing
  // chosen.
  moment.alternative = 7;
  EXPECT_EQ(encodeValue<ASN1C_Moment>(moment).status, ASN1RT_NO_ALTERNATIVE);
  ASN1T_Moment other;
  EXPECT_EQ(decodeValue<ASN1C_Moment>(hex("04 00"), other).status, ASN1RT_NO_ALTERNATIVE);
  EXPECT_EQ(other.alternative, 0u);
}

// The two directions report too many elements differently: the encoder has the complete list and
// checks its count, while the decoder stops at the element for which there is no more room. Too
// few elements can be seen only at the end, so both report the constraint for an empty list.
TEST(PatternLists, SizeBoundsOnBothSides) {
  // Holds the number 1, as do the elements built by hand below; the comparison of the encodings
  // depends on that.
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

    // The session is used for two things: it decodes the content, and its heap then supplies the
    // list built for the encoder, even where the decode has failed. As `built` is declared later
    // it is destroyed first, while that heap still exists.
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
      // For a list the offending number is the element count, for example "4".
      EXPECT_EQ(encoded.number, std::to_string(c.count));
    }
  }
}

// Components held as bare lists (no context reference of their own) are coded
// exactly as their list type: tags, SIZE checks with the same texts, copies.
static_assert(std::is_same_v<decltype(ASN1T_Roster::items), ASN1TSeqOfList>);
static_assert(std::is_same_v<decltype(ASN1T_Roster::spare), ASN1TSeqOfList>);

// Takes a roster with both lists through decode, encode, deep copy and free, then tries the size
// limits.
TEST(PatternLists, PlainListMembersCodeAsTheirListType) {
  const Bytes one = hex("30 03 02 01 01");
  const Bytes two = hex("30 03 02 01 02");
  // `items` stands under A0 directly, without an inner 30, because its tag replaces that of the
  // list. `spare` has no tag of its own and keeps 30.
  const Bytes full = tlv(0x30, concat({tlv(0xA0, concat({one, two})), tlv(0x30, one)}));
  // The copy gets a heap separate from the session's. The test takes its own reference to the
  // context and gives it back at the end, after the last use of the copy.
  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  // Declared outside the block, so that the session and the source are gone when the copy is
  // examined. The copy therefore has to own all it points to.
  ASN1T_Roster copy;
  {
    DecodeSession session(full);
    ASN1T_Roster roster;
    ASSERT_EQ(session.decode<ASN1C_Roster>(roster).status, 0);
    ASSERT_TRUE(roster.presence.itemsPresent && roster.presence.sparePresent);
    ASSERT_EQ(roster.items.count, 2u);
    // The tail is the last element read, which shows that the list keeps the order of the input.
    EXPECT_EQ(static_cast<ASN1T_Item*>(roster.items.tail->data)->number, 2);
    EXPECT_EQ(encodeValue<ASN1C_Roster>(roster).bytes, full);
    asn1Copy_Roster(heap->getPtr(), &roster, &copy);
  }
  EXPECT_EQ(copy.items.count, 2u);
  // The list nodes have to come from the target heap as well, not just the elements they point to.
  EXPECT_TRUE(rtMemHeapCheckPtr(heap->getPtr(), copy.items.head));
  EXPECT_EQ(encodeValue<ASN1C_Roster>(copy).bytes, full);
  asn1Free_Roster(heap->getPtr(), &copy);
  // Free also resets the count and the head, so the list can be taken for an empty one afterwards
  // and holds no pointer to released memory.
  EXPECT_EQ(copy.items.count, 0u);
  EXPECT_EQ(copy.items.head, nullptr);
  heap->_unref();

  // An empty list whose bit is set breaks SIZE (1..3) on both sides; four
  // elements are refused while reading, as in Items.
  struct Case {
    const char* what;
    Bytes encoding;
    int status;
    const char* text;
  } cases[] = {
      {"empty tagged list", hex("30 02 A0 00"), ASN1RT_CONSTRAINT, "pvalue->count"},
      {"empty untagged list", hex("30 02 30 00"), ASN1RT_CONSTRAINT, "pvalue->count"},
      {"four elements", tlv(0x30, tlv(0xA0, concat({one, one, one, one}))), ASN1RT_EXTRA_ELEMENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeSession session(c.encoding);
    ASN1T_Roster roster;
    Outcome decoded = session.decode<ASN1C_Roster>(roster);
    EXPECT_EQ(decoded.status, c.status);
    EXPECT_EQ(decoded.text, c.text);
  }
  ASN1T_Roster empty;
  empty.presence.sparePresent = 1;
  Outcome refused = encodeValue<ASN1C_Roster>(empty);
  EXPECT_EQ(refused.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(refused.text, "pvalue->count");
  EXPECT_EQ(refused.number, "0");
}

TEST(PatternLists, SetOfIsWrittenInDerOrderAndReadAsGiven) {
  // The order is deliberately not sorted. DER compares the encodings octet by octet, so (1,1)
  // comes before (1,2) and (1,2) before (2,1).
  ASN1T_Pair pairs[] = {pair(2, 1), pair(1, 2), pair(1, 1)};
  ASN1T_PairSet set;
  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  // The loop variable must be a reference: the node stores the address it is given, and the
  // address of a loop copy would be the same for all three nodes and dead after the loop.
  for (ASN1T_Pair& p : pairs) rtDListAppend(heap->getPtr(), &set, &p);
  Bytes sorted = tlv(0x31, concat({pairEncoding(1, 1), pairEncoding(1, 2), pairEncoding(2, 1)}));
  EXPECT_EQ(encodeValue<ASN1C_PairSet>(set).bytes, sorted);
  // Frees the nodes but not what they point to. The pairs belong to the array above and did not
  // come from this heap.
  rtDListFreeNodes(heap->getPtr(), &set);
  heap->_unref();

  // (2,1) before (1,1) is not DER order, yet it is accepted, and the head keeps the 2 that came
  // first.
  Bytes given = tlv(0x31, concat({pairEncoding(2, 1), pairEncoding(1, 1)}));
  DecodeSession session(given);
  ASN1T_PairSet decoded;
  ASSERT_EQ(session.decode<ASN1C_PairSet>(decoded).status, 0);
  EXPECT_EQ(static_cast<ASN1T_Pair*>(decoded.head->data)->a, 2);
}

// Tagged has the content of a pair under a tag of its own: 63 is APPLICATION 3, constructed, and
// it replaces the 30. A plain pair is therefore not found where a Tagged is expected.
TEST(PatternTypes, OwnTagsIntegersAndEnumerations) {
  ASN1T_Pair value = pair(1, 2);
  Bytes tagged = concat({hex("63 06"), hex("02 01 01 02 01 02")});
  EXPECT_EQ(encodeValue<ASN1C_Tagged>(value).bytes, tagged);
  ASN1T_Pair decoded;
  EXPECT_EQ(decodeValue<ASN1C_Tagged>(tagged, decoded).status, 0);
  EXPECT_EQ(decoded.b, 2);
  EXPECT_EQ(decodeValue<ASN1C_Tagged>(pairEncoding(1, 2), decoded).status, ASN1RT_NOT_FOUND);

  // 65535 needs a leading 00 because the top bit of FF would make the integer negative. 01 00 00
  // is 65536, one more than a uint16_t holds; it has to be an error, since cutting it to 16 bits
  // would give 0.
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

  // The encoder checks the number against the listed values, so 1 is refused although it would fit
  // into the same single octet as 2.
  uint32_t level = 1;  // not one of the values
  EXPECT_EQ(encodeValue<ASN1C_Level>(level).status, ASN1RT_BAD_ENUM);
  level = Level::high;
  EXPECT_EQ(encodeValue<ASN1C_Level>(level).bytes, hex("0A 01 02"));
}

TEST(PatternValues, IdentifierDefinedAsAnotherIsFilledAtLoad) {
  EXPECT_TRUE(id_pattern_same == id_pattern);
  // The five arcs have the indexes 0 to 4, so arcs[4] is the last one, which tells this identifier
  // from its neighbours.
  EXPECT_EQ(id_pattern_item.count, 5u);
  EXPECT_EQ(id_pattern_item.arcs[4], 5u);
}

// The encoding contains a text, a choice holding a pointer to a pair, and two octet strings, so
// each of these has to be duplicated into the other heap. The copy is examined after the session
// has ended.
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
  // The cleared pointers are what lets the second free below find nothing to release. Both frees
  // come before _unref, because they need the heap.
  EXPECT_EQ(copy.label, nullptr);
  EXPECT_EQ(copy.when.u.pair, nullptr);
  EXPECT_EQ(copy.blob.data, nullptr);
  asn1Free_Item(heap->getPtr(), &copy);  // a second free does nothing
  heap->_unref();
}

// A control object refers to the list it was made with. `sourceControl` is made before the decode
// and still sees the two elements, and assigning to `targetControl` changes `target`.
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
  // Either the element or its node must belong to the target's heap. The test leaves open which of
  // the two is the start of an allocated block.
  EXPECT_TRUE(rtMemHeapCheckPtr(targetControl.getCtxtPtr(), target.head->data) ||
              rtMemHeapCheckPtr(targetControl.getCtxtPtr(), target.head));
  // With the alias, both sides are one object. An assignment that emptied the target before
  // copying would empty its own source too and leave 0 elements.
  ASN1C_Items& sameControl = targetControl;
  targetControl = sameControl;  // self-assignment keeps the list
  EXPECT_EQ(target.count, 2u);

  // No list is passed in here, so the copy has to bring its own, which is reached through
  // getList().
  ASN1C_Items copied(sourceControl);
  EXPECT_EQ(copied.size(), 2u);
  EXPECT_EQ(static_cast<ASN1T_Item*>(copied.getList().tail->data)->number, 2);
}

// Tally.first counts as found at its position whatever lies there, so the
// next position may take the element.
TEST(PatternSequence, ComponentCountedAsFoundByPosition) {
  // `first` has the tag 80 and `second` has 81. With 30 03 81 01 02 the position of `first` is
  // passed without an error and 81 is matched at the next one. With 30 00 nothing is left for
  // `second`, so an element is missing. 82 fits neither position and is left over.
  struct Case {
    const char* what;
    Bytes input;
    int status;
    bool second;
  } cases[] = {
      {"both components", hex("30 06 80 01 01 81 01 02"), 0, true},
      {"first's place taken by second", hex("30 03 81 01 02"), 0, true},
      {"nothing at all", hex("30 00"), ASN1RT_MISSING_ELEMENT, false},
      {"an element no position takes", hex("30 03 82 01 02"), ASN1RT_EXTRA_ELEMENT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Tally tally;
    EXPECT_EQ(decodeValue<ASN1C_Tally>(c.input, tally).status, c.status);
    // The check covers `second` alone: success does not mean that `first` was in the input.
    if (c.status == 0) {
      EXPECT_EQ(bool(tally.presence.secondPresent), c.second);
    }
  }
}

// Elements are matched by tag rather than by position, so the decoder has to keep track of what it
// has seen: a repeated tag, an unknown tag and a missing mandatory component each have their own
// status. `age` may be missing, as the second case shows.
TEST(PatternSet, ComponentsInAnyOrderEachOnce) {
  // Two octets for each character, high octet first, so four octets give nchars 2. The size limit
  // is counted in characters, not in octets.
  const Bytes name = hex("80 04 00 41 00 42");  // "AB" as BMPString
  const Bytes age = hex("81 01 2A");
  const Bytes id = hex("82 03 2A 03 04");
  struct Case {
    const char* what;
    Bytes content;
    int status;
  } cases[] = {
      {"definition order", concat({name, age, id}), 0},
      {"any order", concat({id, name}), 0},
      {"a component twice", concat({name, name, id}), ASN1RT_SET_DUPLICATE},
      {"a tag of no component", concat({name, id, hex("85 00")}), ASN1RT_UNKNOWN_SET_TAG},
      {"a mandatory component missing", concat({name, age}), ASN1RT_MISSING_ELEMENT},
      {"BMP name too short", concat({hex("80 00"), id}), ASN1RT_CONSTRAINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Person person;
    DecodeSession session(tlv(0x31, c.content));
    Outcome decoded = session.decode<ASN1C_Person>(person);
    EXPECT_EQ(decoded.status, c.status);
    if (c.status == ASN1RT_CONSTRAINT) {
      EXPECT_EQ(decoded.text, "pvalue->name.nchars");
    }
    if (c.status != 0) continue;
    EXPECT_EQ(person.name.nchars, 2u);
    EXPECT_EQ(person.name.data[1], u'B');
    // Written back in definition order.
    Bytes expected = person.presence.agePresent ? concat({name, age, id}) : concat({name, id});
    // The input order is not kept: the case that reads id before name has to come back as name
    // before id.
    EXPECT_EQ(encodeValue<ASN1C_Person>(person).bytes, tlv(0x31, expected));
  }
}

// The elements lie in one heap array with a count `n`, not in a linked list, so they are reached
// by index.
TEST(PatternArrays, HeapArraysOfIdentifiersAndNumbers) {
  const Bytes identifiers = tlv(0x30, hex("06 02 2A 03 06 03 2A 03 04"));
  DecodeSession session(identifiers);
  ASN1T_Identifiers ids;
  ASN1C_Identifiers control(ids);
  ASSERT_EQ(session.decode<ASN1C_Identifiers>(ids).status, 0);
  ASSERT_EQ(ids.n, 2u);
  EXPECT_EQ(ids.elem[1].count, 4u);
  EXPECT_EQ(encodeValue<ASN1C_Identifiers>(ids).bytes, identifiers);

  ASN1T_Identifiers copy(control);  // value constructor
  ASSERT_EQ(copy.n, 2u);
  // A different address shows that the constructor copied the array and not just the pointer, so
  // each value has its own elements.
  EXPECT_NE(copy.elem, ids.elem);
  EXPECT_EQ(encodeValue<ASN1C_Identifiers>(copy).bytes, identifiers);

  ASN1T_Identifiers empty;
  Outcome refused = decodeValue<ASN1C_Identifiers>(hex("30 00"), empty);
  EXPECT_EQ(refused.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(refused.text, "pvalue->n");

  int32_t numbers[] = {5, 1, 300};
  ASN1T_Numbers set;
  set.n = 3;
  set.elem = numbers;
  // A SET OF is sorted by its encodings: 5, 1, 300 is written as 1, 5, 300. 300 is 256 + 44, or 01
  // 2C, and its length octet 02 puts it behind the one-octet numbers.
  EXPECT_EQ(encodeValue<ASN1C_Numbers>(set).bytes, tlv(0x31, hex("02 01 01 02 01 05 02 02 01 2C")));
  set.elem = nullptr;  // the numbers are the test's, not a heap's
  set.n = 0;
}

// The texts are kept in an array of fixed size inside the value. A fifth line has no place in it,
// so reading must stop with a status before anything is stored beyond the end.
TEST(PatternArrays, InlineArrayOfBoundedTexts) {
  struct Case {
    const char* what;
    Bytes content;
    int status;
    const char* text;
  } cases[] = {
      {"four lines", concat({hex("13 01 41"), hex("13 01 42"), hex("13 01 43"), hex("13 01 44")}), 0, ""},
      {"a fifth line", concat({hex("13 01 41"), hex("13 01 42"), hex("13 01 43"), hex("13 01 44"), hex("13 01 45")}),
       ASN1RT_EXTRA_ELEMENT, ""},
      {"a line too long", tlv(0x13, Bytes(9, 'x')), ASN1RT_CONSTRAINT, "pvalue->elem[xx1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Lines lines;
    DecodeSession session(tlv(0x30, c.content));
    Outcome decoded = session.decode<ASN1C_Lines>(lines);
    EXPECT_EQ(decoded.status, c.status);
    EXPECT_EQ(decoded.text, c.text);
    if (c.status == 0) {
      // Index 3 is the last place; 0x44 is the letter D.
      EXPECT_STREQ(lines.elem[3], "D");
      EXPECT_EQ(encodeValue<ASN1C_Lines>(lines).bytes, tlv(0x30, c.content));
    }
  }
  ASN1T_Lines tooMany;
  // Just the count is set. The refusal names `n`, so the count itself is checked and not merely
  // the lines.
  tooMany.n = 5;
  EXPECT_EQ(encodeValue<ASN1C_Lines>(tooMany).text, "pvalue->n");
}

TEST(PatternNull, NullTypeAndComponents) {
  ASN1BEREncodeBuffer buffer;
  ASN1C_Nothing nothing(buffer);
  int len = nothing.Encode();
  ASSERT_EQ(len, 2);
  // Encode returns the length and getMsgPtr the first octet of the message; together they mark out
  // the encoding inside the buffer.
  EXPECT_EQ(Bytes(buffer.getMsgPtr(), buffer.getMsgPtr() + len), hex("05 00"));

  // A NULL must have length 0, so 05 01 00 has the right tag but a bad length, while 01 is another
  // tag and counts as not found.
  struct Case {
    Bytes input;
    int status;
  } cases[] = {{hex("05 00"), 0}, {hex("05 01 00"), ASN1RT_BAD_LENGTH}, {hex("01 01 FF"), ASN1RT_NOT_FOUND}};
  for (const Case& c : cases) {
    ASN1BERDecodeBuffer in(c.input.data(), c.input.size());
    ASN1C_Nothing decoder(in);
    EXPECT_EQ(decoder.Decode(), c.status);
  }
  asn1Copy_Nothing_(nullptr, nullptr, nullptr);  // nothing to copy
}

// There are two forms of default. `retries` has no bit: the encoder leaves it out when it equals
// 3. `version` has a bit, and the bit alone decides whether it is written.
TEST(PatternDefaults, FormsOfDefaultsAndUnsignedIntegers) {
  ASN1T_Options options;
  EXPECT_EQ(options.retries, 3);  // a default without a bit is preset
  options.serial = 0xFFFFFFFFu;
  options.signal.alternative = 2;  // the [1] NULL-type alternative
  // `retries` still has its preset 3 and is missing here. 0xFFFFFFFF takes five octets, because
  // the leading 00 keeps the integer positive. The closing 81 00 is the choice, not `retries`.
  Bytes plain = tlv(0x30, concat({hex("02 05 00 FF FF FF FF"), hex("81 00")}));
  EXPECT_EQ(encodeValue<ASN1C_Options>(options).bytes, plain);

  options.retries = 4;
  options.presence.versionPresent = 1;
  options.version = 0;  // with a bit: written even when it equals the default
  options.presence.markerPresent = 1;
  options.signal.alternative = 1;
  // 80 and 81 each stand for two things: `version` and `retries` before the serial number, the
  // alternatives of `signal` after it. The mandatory serial number, with its tag 02, keeps the two
  // uses apart.
  Bytes full = tlv(0x30, concat({hex("80 01 00"), hex("81 01 04"), hex("05 00"), hex("02 05 00 FF FF FF FF"),
                                 hex("80 00")}));
  EXPECT_EQ(encodeValue<ASN1C_Options>(options).bytes, full);

  struct Case {
    const char* what;
    Bytes input;
    int status;
    int32_t retries;
    uint32_t alternative;
  } cases[] = {
      {"defaults absent", plain, 0, 3, 2},
      {"every component", full, 0, 4, 1},
      {"a NULL alternative with content", tlv(0x30, concat({hex("02 01 01"), hex("80 01 00")})), ASN1RT_BAD_LENGTH,
       3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Options decoded;
    EXPECT_EQ(decodeValue<ASN1C_Options>(c.input, decoded).status, c.status);
    // The retries and alternative columns of a failing row are not compared.
    if (c.status != 0) continue;
    EXPECT_EQ(decoded.retries, c.retries);
    EXPECT_EQ(decoded.serial, 0xFFFFFFFFu);
    EXPECT_EQ(decoded.signal.alternative, c.alternative);
  }
}

TEST(PatternTime, TimeTypeUsesTheTimeControlClass) {
  const char* text = "20260101120000Z";
  ASN1C_Stamp stamp(text);
  EXPECT_EQ(stamp.getYear(), 2026);
  EXPECT_EQ(stamp.getHour(), 12);
  ASN1BEREncodeBuffer buffer;
  int len = stamp.EncodeTo(buffer);
  ASSERT_GT(len, 0);
  // 0x18 is GeneralizedTime; the 15 characters are written just as they were given.
  EXPECT_EQ(Bytes(buffer.getMsgPtr(), buffer.getMsgPtr() + len),
            tlv(0x18, Bytes(text, text + std::strlen(text))));

  // The copy has to work out the year from its own text, so the text must have been copied along.
  ASN1C_Stamp copy(stamp);
  EXPECT_EQ(copy.getYear(), 2026);
}

// ---------------------------------------------------------------------------
// Table constraint: Holder's value is typed by the object its kind names.
// ---------------------------------------------------------------------------

Bytes holderEncoding(const Bytes& kind, const Bytes& value) { return tlv(0x30, concat({kind, value})); }

// The four octets 2A 03 04 06 stand for five arcs, 1.2.3.4.6, since the first octet holds two. The
// kinds of the other objects differ from this one in the last arc.
const Bytes kKindNothing = hex("06 04 2A 03 04 06");  // id-pattern-nothing
const Bytes kKindBare = hex("06 04 2A 03 04 07");     // id-pattern-bare

// The kind is looked up in the object set and decides how the value's octets are treated: decoded
// into the object's type, checked to be a NULL, or left as they are when the identifier is unknown
// or the object has no type.
TEST(PatternTable, DecodingResolvesTheTypedValue) {
  struct Case {
    const char* what;
    Bytes input;
    int status;
    bool typed;
  } cases[] = {
      {"a known object decodes its type", holderEncoding(kKindPair, pairEncoding(1, 2)), 0, true},
      {"an unknown identifier leaves the octets raw", holderEncoding(kKindUnknown, hex("04 01 07")), 0, false},
      {"an unknown identifier, indefinite length", concat({hex("30 80"), kKindUnknown, hex("04 01 07 00 00")}), 0,
       false},
      {"the NULL object takes only a NULL", holderEncoding(kKindNothing, hex("05 01 00")), ASN1RT_BAD_LENGTH,
       false},
      {"the typed value must decode", holderEncoding(kKindPair, hex("30 03 02 01 01")), ASN1RT_MISSING_ELEMENT,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Holder holder;
    ASN1BEREncodeBuffer out;  // holds the fresh encoding the holder then points to
    DecodeSession session(c.input);
    EXPECT_EQ(session.decode<ASN1C_Holder>(holder).status, c.status);
    EXPECT_EQ(holder.value.decoded != nullptr, c.typed);  // also set when the decode failed
    // This holds for the failing cases as well: an error in the typed value does not leave the
    // position in the middle of the Holder.
    EXPECT_EQ(session.consumed(), c.input.size());
    if (c.status == 0) {
      // An indefinite length is written back as a definite one. The two closing octets 00 00 fall
      // away, while the 80 is replaced by a single length octet, which makes two octets less.
      EXPECT_EQ(encodeWith<ASN1C_Holder>(out, holder).bytes.size(), c.input.size() - (c.input[1] == 0x80 ? 2 : 0));
    }
  }
  ASN1T_Holder bare;  // an object without a type leaves the octets raw (and writes none)
  EXPECT_EQ(decodeValue<ASN1C_Holder>(holderEncoding(kKindBare, hex("04 01 07")), bare).status, 0);
  EXPECT_EQ(bare.value.decoded, nullptr);
}

TEST(PatternTable, EncodingWritesTheTypedValue) {
  ASN1BEREncodeBuffer out;  // holds the fresh encodings the holders then point to
  ASN1T_Holder holder;
  DecodeSession session(holderEncoding(kKindPair, pairEncoding(1, 2)));
  ASSERT_EQ(session.decode<ASN1C_Holder>(holder).status, 0);
  // Changes the typed value alone; the held octets still say (1,2). The encoding must follow the
  // typed value whenever there is one.
  static_cast<ASN1T_Pair*>(holder.value.decoded)->b = 9;
  EXPECT_EQ(encodeWith<ASN1C_Holder>(out, holder).bytes, holderEncoding(kKindPair, pairEncoding(1, 9)));

  // A known object without a typed value keeps the held octets.
  holder.value.decoded = nullptr;
  // The result is 9 and not the 2 that was received, because the encode before this one has
  // already pointed the held octets at its own output. That output lies in `out`, which therefore
  // has to stay alive.
  EXPECT_EQ(encodeWith<ASN1C_Holder>(out, holder).bytes, holderEncoding(kKindPair, pairEncoding(1, 9)));

  // The NULL object writes a NULL whatever is held. The object without a
  // type writes nothing of its own: octets it received stand for that and
  // are written again; without octets nothing is written.
  ASN1T_Holder other;
  DecodeSession nothingSession(holderEncoding(kKindNothing, hex("05 00")));
  ASSERT_EQ(nothingSession.decode<ASN1C_Holder>(other).status, 0);
  // Takes away the received octets, so the 05 00 in the result can come only from the object.
  other.value.encoded.numocts = 0;
  EXPECT_EQ(encodeWith<ASN1C_Holder>(out, other).bytes, holderEncoding(kKindNothing, hex("05 00")));
  DecodeSession bareSession(holderEncoding(kKindBare, hex("04 01 07")));
  ASSERT_EQ(bareSession.decode<ASN1C_Holder>(other).status, 0);
  EXPECT_EQ(encodeWith<ASN1C_Holder>(out, other).bytes, holderEncoding(kKindBare, hex("04 01 07")));
  other.value.encoded = {0, nullptr};
  EXPECT_EQ(encodeWith<ASN1C_Holder>(out, other).bytes, holderEncoding(kKindBare, {}));
}

// `decoded` is an untyped pointer, so the Holder's own code cannot know how to copy or release
// what is behind it. The object selected by the kind has to do both.
TEST(PatternTable, CopyAndFreeGoThroughTheObject) {
  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  ASN1T_Holder copy;
  {
    ASN1T_Holder holder;
    DecodeSession session(holderEncoding(kKindPair, pairEncoding(3, 4)));
    ASSERT_EQ(session.decode<ASN1C_Holder>(holder).status, 0);
    asn1Copy_Holder(heap->getPtr(), &holder, &copy);
  }
  ASSERT_NE(copy.value.decoded, nullptr);
  EXPECT_EQ(static_cast<ASN1T_Pair*>(copy.value.decoded)->a, 3);
  ASN1BEREncodeBuffer out;  // holds the fresh encoding the copy then points to
  EXPECT_EQ(encodeWith<ASN1C_Holder>(out, copy).bytes, holderEncoding(kKindPair, pairEncoding(3, 4)));

  // After the encode above the held octets point into `out`, not into this heap. Free must clear
  // that pointer all the same, without treating the octets as a block of its own.
  asn1Free_Holder(heap->getPtr(), &copy);
  EXPECT_EQ(copy.value.decoded, nullptr);
  EXPECT_EQ(copy.value.encoded.data, nullptr);
  heap->_unref();
}

const Bytes kKindText = hex("06 04 2A 03 04 09");  // id-pattern-text

// For this object the typed value is a cell that holds a pointer to the text, so `decoded` leads
// to the characters through two pointers. The cell and the text are separate things to copy and to
// free.
TEST(PatternTable, TextObjectHoldsABareText) {
  struct Case {
    const char* what;
    Bytes value;
    int status;
    const char* text;
  } cases[] = {
      {"a PrintableString of any length", tlv(0x13, {'a', 'b', 'c'}), 0, "abc"},
      {"an empty PrintableString", hex("13 00"), 0, ""},
      {"another string type", tlv(0x0C, {'a', 'b'}), ASN1RT_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1BEREncodeBuffer out;  // holds the fresh encoding the holder then points to
    DecodeSession session(holderEncoding(kKindText, c.value));
    ASN1T_Holder holder;
    EXPECT_EQ(session.decode<ASN1C_Holder>(holder).status, c.status);
    ASSERT_NE(holder.value.decoded, nullptr);  // the cell is kept whatever the status
    const char* text = *static_cast<const char**>(holder.value.decoded);
    // The tag 0C does not fit, so no text was read and the cell still contains null. An empty
    // string is different: it gives a pointer to "".
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    EXPECT_STREQ(text, c.text);
    *static_cast<const char**>(holder.value.decoded) = "xyz";  // written from the typed value
    EXPECT_EQ(encodeWith<ASN1C_Holder>(out, holder).bytes, holderEncoding(kKindText, tlv(0x13, {'x', 'y', 'z'})));
  }

  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  ASN1T_Holder copy;
  {
    DecodeSession session(holderEncoding(kKindText, tlv(0x13, {'R', 'U'})));
    ASN1T_Holder holder;
    ASSERT_EQ(session.decode<ASN1C_Holder>(holder).status, 0);
    asn1Copy_Holder(heap->getPtr(), &holder, &copy);
    // Both levels must be duplicated: the cell is compared here, and the text is checked below to
    // lie in the target heap, once the source is gone.
    EXPECT_NE(copy.value.decoded, holder.value.decoded);
  }
  ASSERT_NE(copy.value.decoded, nullptr);
  const char* copied = *static_cast<const char**>(copy.value.decoded);
  EXPECT_STREQ(copied, "RU");
  EXPECT_TRUE(rtMemHeapCheckPtr(heap->getPtr(), copied));
  asn1Free_Holder(heap->getPtr(), &copy);
  EXPECT_EQ(copy.value.decoded, nullptr);

  // A text set by hand outside the heap is left alone by the free.
  THING* textObject = Things::instance(nullptr)->lookupObject(ASN1TObjId(id_pattern_text));
  ASSERT_NE(textObject, nullptr);
  // A new cell starts with a null text, so it can be released before a text has been put into it.
  auto* cell = static_cast<const char**>(textObject->constructASN1TType(heap->getPtr()));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(*cell, nullptr);
  *cell = "set by hand";
  Asn1TObject byHand{{0, nullptr}, cell, 0};
  // The cell came from this heap and is released; the text is a literal and must not be.
  textObject->freeType(heap->getPtr(), byHand);
  EXPECT_EQ(byHand.decoded, nullptr);
  ASN1BEREncodeBuffer buffer;
  // A bare text has no control class, so the result is null. Code that asks an object for a
  // control must be ready for that.
  EXPECT_EQ(textObject->constructASN1CType(buffer, cell), nullptr);
  heap->_unref();
}

// There is one set for all callers: an instance asked for with a context is the same as one asked
// for without, and it outlives the context. Look-ups need the complete identifier, so `id_pattern`
// itself finds nothing although members' identifiers are defined near it.
TEST(PatternTable, ObjectSetLookup) {
  Things* set = Things::instance(nullptr);
  ASN1CTXT ctxt;
  ASSERT_EQ(rtInitContext(&ctxt), 0);
  EXPECT_EQ(Things::instance(&ctxt), set);
  rtFreeContext(&ctxt);
  EXPECT_EQ(Things::mpInstance, set);

  ASN1TObjId prefix(id_pattern);
  ASN1TObjId none;
  struct Case {
    ASN1TObjId id;
    const char* member;
  } cases[] = {
      {ASN1TObjId(id_pattern_item), "pair"},
      {ASN1TObjId(id_pattern_bare), "bare"},
      {ASN1TObjId(id_pattern_unknown), nullptr},
      {prefix, nullptr},
      {none, nullptr},
  };
  for (const Case& c : cases) {
    THING* found = set->lookupObject(c.id);
    // The names in the table serve the reader; what is compared is whether an object was found at
    // all.
    EXPECT_EQ(found != nullptr, c.member != nullptr);
  }
  // An object with a type has presence 1, one without has 0. This tells a known object without a
  // type from an unknown identifier, for which there is no object.
  EXPECT_EQ(set->lookupObject(ASN1TObjId(id_pattern_item))->presence, 1);
  EXPECT_EQ(set->lookupObject(ASN1TObjId(id_pattern_bare))->presence, 0);

  // Control objects made by an object live in the buffer context's heap.
  ASN1BEREncodeBuffer buffer;
  THING* pairObject = set->lookupObject(ASN1TObjId(id_pattern_item));
  void* value = pairObject->constructASN1TType(buffer.getCtxtPtr());
  ASSERT_NE(value, nullptr);
  static_cast<ASN1T_Pair*>(value)->a = 1;
  static_cast<ASN1T_Pair*>(value)->b = 2;
  ASN1CType* control = pairObject->constructASN1CType(buffer, value);
  ASSERT_NE(control, nullptr);
  // Two integers of three octets each and a header of two make 8.
  EXPECT_EQ(control->Encode(), 8);
  // The control goes back to the object that made it, since that object knows its real class.
  pairObject->destructASN1CType(control);
}

// The same octets are seen twice: as the content of the OCTET STRING `value` and as the open type
// beside it. The known identifier with an empty string stays untyped, because there is nothing to
// decode.
TEST(PatternTable, WrappedValueSharesItsOctets) {
  ASN1BEREncodeBuffer out;  // holds the fresh encodings the wrappers then point to
  struct Case {
    const char* what;
    Bytes kind;
    Bytes inner;
    bool typed;
  } cases[] = {
      {"a known object", kKindPair, pairEncoding(5, 6), true},
      {"an unknown identifier", kKindUnknown, hex("02 01 07"), false},
      {"an empty string", kKindPair, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes input = tlv(0x30, concat({c.kind, tlv(0x04, c.inner)}));
    ASN1T_Wrapper wrapper;
    DecodeSession session(input);
    ASSERT_EQ(session.decode<ASN1C_Wrapper>(wrapper).status, 0);
    EXPECT_EQ(wrapper.valueOpenType.decoded != nullptr, c.typed);
    // Both members hold the same pointer rather than two copies. Code that releases one must take
    // the other into account.
    EXPECT_EQ(wrapper.valueOpenType.encoded.data, wrapper.value.data);
    EXPECT_EQ(encodeWith<ASN1C_Wrapper>(out, wrapper).bytes, input);
  }

  ASN1T_Wrapper wrapper;
  DecodeSession session(tlv(0x30, concat({kKindPair, tlv(0x04, pairEncoding(5, 6))})));
  ASSERT_EQ(session.decode<ASN1C_Wrapper>(wrapper).status, 0);
  // Changing the typed value must reach the OCTET STRING too, so the encoder has to renew the
  // shared octets before it writes them.
  static_cast<ASN1T_Pair*>(wrapper.valueOpenType.decoded)->a = 8;
  Bytes changed = tlv(0x30, concat({kKindPair, tlv(0x04, pairEncoding(8, 6))}));
  EXPECT_EQ(encodeWith<ASN1C_Wrapper>(out, wrapper).bytes, changed);

  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  ASN1T_Wrapper copy;
  asn1Copy_Wrapper(heap->getPtr(), &wrapper, &copy);
  ASSERT_NE(copy.valueOpenType.decoded, nullptr);
  EXPECT_NE(copy.valueOpenType.decoded, wrapper.valueOpenType.decoded);
  EXPECT_EQ(encodeWith<ASN1C_Wrapper>(out, copy).bytes, changed);
  asn1Free_Wrapper(heap->getPtr(), &copy);
  // Both views must be cleared, as either of them would otherwise still point to the released
  // octets.
  EXPECT_EQ(copy.value.data, nullptr);
  EXPECT_EQ(copy.valueOpenType.encoded.data, nullptr);
  heap->_unref();
}

TEST(PatternTable, ListOfValuesTypedByOneIdentifier) {
  // A pair with its second integer missing.
  Bytes bad = hex("30 03 02 01 01");
  Bytes input = tlv(0x30, concat({kKindPair, tlv(0x31, concat({pairEncoding(1, 2), bad, pairEncoding(3, 4)}))}));
  ASN1T_Attribute attribute;
  DecodeSession session(input);
  // The second value fails; the first is decoded, the second partly, the third stays raw.
  EXPECT_EQ(session.decode<ASN1C_Attribute>(attribute).status, ASN1RT_MISSING_ELEMENT);
  // All three values are in the list although the second one fails: the list is read completely
  // before the identifier is used to type its elements one after another.
  ASSERT_EQ(attribute.values.count, 3u);
  ASN1TListNode* node = attribute.values.head;
  EXPECT_NE(static_cast<Asn1TObject*>(node->data)->decoded, nullptr);
  EXPECT_NE(static_cast<Asn1TObject*>(node->next->data)->decoded, nullptr);
  EXPECT_EQ(static_cast<Asn1TObject*>(node->next->next->data)->decoded, nullptr);
  // The list now mixes a complete value, a partly decoded one and a raw one, and free has to
  // handle all three.
  asn1Free_Attribute(session.ctxt(), &attribute);
  EXPECT_EQ(attribute.values.count, 0u);

  // Two good values: changed typed values are written, in DER order.
  ASN1BEREncodeBuffer out;
  ASN1T_Attribute good;
  DecodeSession goodSession(tlv(0x30, concat({kKindPair, tlv(0x31, concat({pairEncoding(1, 2), pairEncoding(3, 4)}))})));
  ASSERT_EQ(goodSession.decode<ASN1C_Attribute>(good).status, 0);
  // (1,2) becomes (5,2), which sorts after (3,4). The expected encoding therefore has the two
  // values in exchanged order: sorting uses the new octets, not the received ones.
  static_cast<ASN1T_Pair*>(static_cast<Asn1TObject*>(good.values.head->data)->decoded)->a = 5;
  EXPECT_EQ(encodeWith<ASN1C_Attribute>(out, good).bytes,
            tlv(0x30, concat({kKindPair, tlv(0x31, concat({pairEncoding(3, 4), pairEncoding(5, 2)}))})));

  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  ASN1T_Attribute copy;
  asn1Copy_Attribute(heap->getPtr(), &good, &copy);
  ASSERT_EQ(copy.values.count, 2u);
  EXPECT_NE(static_cast<Asn1TObject*>(copy.values.head->data)->decoded, nullptr);
  asn1Free_Attribute(heap->getPtr(), &copy);
  heap->_unref();

  ASN1T_Attribute empty;  // no values: nothing to type
  EXPECT_EQ(decodeValue<ASN1C_Attribute>(tlv(0x30, concat({kKindPair, hex("31 00")})), empty).status, 0);
}

// A chain of `depth` nodes, the innermost first in the value order 1, 2, ...
Bytes nodeChain(int depth) {
  Bytes inner;
  // Builds from the inside out, so the last value is wrapped first. For depth 2 the first round
  // gives 30 03 02 01 02, and the second puts 02 01 01 in front of it and wraps both: 30 08 02 01
  // 01 30 03 02 01 02. Depth 0 gives no octets.
  for (int value = depth; value >= 1; --value) {
    // One octet is enough for the depths used here. Values from 128 on would be read as negative
    // numbers, which does not matter in the deep case, where the nesting alone counts.
    inner = tlv(0x30, concat({tlv(0x02, {static_cast<uint8_t>(value)}), inner}));
  }
  return inner;
}

// A node cannot contain another node by value, so `next` is a pointer and its presence bit ends
// the chain: the innermost node, with value 3, has it clear.
TEST(PatternRecursion, MembersOfARecursiveTypeAreHeldByPointer) {
  Bytes chain = nodeChain(3);
  DecodeSession session(chain);
  ASN1T_Node node;
  ASSERT_EQ(session.decode<ASN1C_Node>(node).status, 0);
  ASSERT_TRUE(node.presence.nextPresent);
  ASSERT_NE(node.next, nullptr);
  EXPECT_EQ(node.next->next->value, 3);
  EXPECT_FALSE(node.next->next->presence.nextPresent);
  EXPECT_EQ(encodeValue<ASN1C_Node>(node).bytes, chain);

  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  ASN1T_Node copy;
  asn1Copy_Node(heap->getPtr(), &node, &copy);
  // A different address shows that the following node was duplicated too. Copying the pointer
  // alone would leave both chains sharing their nodes, and freeing the copy would release those of
  // the source.
  EXPECT_NE(copy.next, node.next);
  EXPECT_EQ(encodeValue<ASN1C_Node>(copy).bytes, chain);
  asn1Free_Node(heap->getPtr(), &copy);
  EXPECT_EQ(copy.next, nullptr);
  heap->_unref();
}

// Decoding goes one level deeper for each nested node, so the depth must be bounded or the input
// would decide how much stack is used. The test requires 60 levels to pass and 200 to be refused;
// the limit itself lies somewhere between and is not fixed here.
TEST(PatternRecursion, NestingBeyondTheLimitFailsWithAStatus) {
  struct Case {
    int depth;
    int status;
  } cases[] = {{60, 0}, {200, ASN1RT_TOO_DEEP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    ASN1T_Node node;
    EXPECT_EQ(decodeValue<ASN1C_Node>(nodeChain(c.depth), node).status, c.status);
  }
}

}  // namespace
