// The annotated departures from the pattern that the later modules need,
// on the generator's test module: holders over tagged open types, octet-only
// copies, tags owned by inline types, bit strings, big-integer defaults,
// tag-ordered alternatives, ENUMERATED ranges and components held encoded;
// and the copies' use of the heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "Asn1GenPattern.h"
#include "Asn1GenPatternTable.h"
#include "CodecTestSupport.h"
#include "PatternFixtures.h"

using namespace asn1data;
using namespace asn1test;

namespace {

// Decodes small hand-built encodings with the generated classes, checks the typed view, and
// encodes again to compare bytes. Where a value is used after decoding, its DecodeSession is a
// local that stays in scope for as long. The copy tests bring their own heap contexts, some with a
// limit, and read failures from the context's status. The cast here is unchecked: it holds only
// where the identifier selected a Pair, and a null pointer stays null.
ASN1T_Pair* typedPair(const Asn1TObject& object) { return static_cast<ASN1T_Pair*>(object.decoded); }

TEST(PatternDepartures, HolderOverAnExplicitlyTaggedOpenType) {
  const Bytes known = tlv(0x30, concat({kKindPair, tlv(0xA0, pairEncoding(1, 2))}));
  // A well-formed element that is no Pair, so nothing but the unknown identifier lets it through.
  const Bytes unknown = tlv(0x30, concat({kKindUnknown, tlv(0xA0, hex("04 01 07"))}));
  struct Case {
    const char* what;
    Bytes input;
    int status;
    bool typed;
  } cases[] = {
      {"a known identifier decodes the element inside [0]", known, 0, true},
      {"an unknown identifier keeps the element's octets", unknown, 0, false},
      {"the element inside [0] must be complete", tlv(0x30, concat({kKindPair, hex("A0 03 30 06 02")})),
       ASN1RT_BAD_LENGTH, false},
      {"a missing [0] is a missing component", tlv(0x30, kKindPair), ASN1RT_MISSING_ELEMENT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Content value;
    ASN1BEREncodeBuffer out;
    DecodeSession session(c.input);
    ASSERT_EQ(session.decode<ASN1C_Content>(value).status, c.status);
    // Checked before the status is looked at, so a refused input must leave no typed value behind
    // either.
    EXPECT_EQ(value.content.decoded != nullptr, c.typed);
    if (c.status != 0) continue;
    EXPECT_EQ(encodeWith<ASN1C_Content>(out, value).bytes, c.input);
  }

  ASN1T_Content value;
  ASN1BEREncodeBuffer out;
  DecodeSession session(known);
  ASSERT_EQ(session.decode<ASN1C_Content>(value).status, 0);
  EXPECT_EQ(Bytes(value.content.encoded.data, value.content.encoded.data + value.content.encoded.numocts),
            pairEncoding(1, 2));
  // The octets kept in encoded still end in 2, so the 9 written below can come only from the typed
  // value.
  typedPair(value.content)->b = 9;  // a changed typed value is written afresh
  EXPECT_EQ(encodeWith<ASN1C_Content>(out, value).bytes,
            tlv(0x30, concat({kKindPair, tlv(0xA0, pairEncoding(1, 9))})));
}

TEST(PatternDepartures, WrappedHolderWithANamedTypedMemberCopiesOctetsOnly) {
  // The Pair is wrapped twice, in an OCTET STRING and then in [0]; the typed member looks through
  // both.
  const Bytes input = tlv(0x30, concat({kKindPair, tlv(0xA0, tlv(0x04, pairEncoding(3, 4)))}));
  ASN1T_Encapsulated value;
  DecodeSession session(input);
  ASSERT_EQ(session.decode<ASN1C_Encapsulated>(value).status, 0);
  ASSERT_TRUE(value.presence.octetsPresent);
  ASSERT_NE(typedPair(value.octetsObject), nullptr);
  EXPECT_EQ(typedPair(value.octetsObject)->a, 3);
  EXPECT_EQ(value.octetsObject.encoded.data, value.octets.data);  // shared, not copied

  // A copy holds the octets alone, also over a destination that held a typed value.
  ASN1Context* heap = new ASN1Context();
  // Paired with the _unref that follows the last use of the copy, so the heap outlives the octets
  // placed on it.
  heap->_ref();
  ASN1T_Encapsulated copy;
  // Gives the destination an old typed value; on a fresh one the null check below would pass even
  // if the copy left the member alone.
  copy.octetsObject = value.octetsObject;
  asn1Copy_Encapsulated(heap->getPtr(), &value, &copy);
  EXPECT_TRUE(copy.presence.octetsPresent);
  EXPECT_EQ(copy.octetsObject.decoded, nullptr);
  EXPECT_EQ(copy.octetsObject.encoded.numocts, 0u);
  EXPECT_NE(copy.octets.data, value.octets.data);
  ASN1BEREncodeBuffer out;
  // The octets already contain the encoded Pair, which is why the full input comes back without a
  // typed value.
  EXPECT_EQ(encodeWith<ASN1C_Encapsulated>(out, copy).bytes, input);

  asn1Free_Encapsulated(heap->getPtr(), &copy);
  EXPECT_EQ(copy.octets.data, nullptr);
  heap->_unref();

  // Without the OPTIONAL octets there is nothing to type.
  ASN1T_Encapsulated bare;
  EXPECT_EQ(decodeValue<ASN1C_Encapsulated>(tlv(0x30, kKindPair), bare).status, 0);
  EXPECT_FALSE(bare.presence.octetsPresent);
  EXPECT_EQ(bare.octetsObject.decoded, nullptr);
}

TEST(PatternDepartures, InlineTypesOwnTheirComponentsExplicitTags) {
  // Three levels: [1], the list's own SEQUENCE, then one Pair, as in A1 0A 30 08 30 06 and so on.
  const Bytes pairs = tlv(0xA1, tlv(0x30, pairEncoding(1, 2)));
  const Bytes where = tlv(0xA2, hex("02 01 07"));
  struct Case {
    const char* what;
    Bytes input;
    bool pairsPresent;
    bool wherePresent;
  } cases[] = {
      {"both", tlv(0x30, concat({pairs, where})), true, true},
      {"only the CHOICE", tlv(0x30, where), false, true},
      {"only the list", tlv(0x30, pairs), true, false},
      {"none", hex("30 00"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Envelope value;
    DecodeSession session(c.input);
    ASSERT_EQ(session.decode<ASN1C_Envelope>(value).status, 0);
    EXPECT_EQ(value.presence.pairsPresent != 0, c.pairsPresent);
    EXPECT_EQ(value.presence.wherePresent != 0, c.wherePresent);
    EXPECT_EQ(encodeValue<ASN1C_Envelope>(value).bytes, c.input);
  }

  // Standalone, each writes and matches the tag, then its own identifier.
  ASN1T_Envelope value;
  DecodeSession session(tlv(0x30, concat({pairs, where})));
  ASSERT_EQ(session.decode<ASN1C_Envelope>(value).status, 0);
  // The inline type is encoded without its parent and still yields A1 first, so the enclosing
  // Envelope must not add that tag again.
  EXPECT_EQ(encodeValue<ASN1C_Envelope_pairs>(value.pairs).bytes, pairs);
  EXPECT_EQ(encodeValue<ASN1C_Envelope_where>(value.where).bytes, where);
  ASN1T_Envelope_pairs alone;
  EXPECT_EQ(decodeValue<ASN1C_Envelope_pairs>(pairs, alone).status, 0);
  EXPECT_EQ(alone.count, 1u);
  // The list is intact here and just the [1] around it is absent.
  EXPECT_EQ(decodeValue<ASN1C_Envelope_pairs>(tlv(0x30, pairEncoding(1, 2)), alone).status, ASN1RT_NOT_FOUND);
  // The tag matches, but the Pair's own 30 is then taken for the list, whose first element is an
  // INTEGER where a Pair is due.
  EXPECT_EQ(decodeValue<ASN1C_Envelope_pairs>(tlv(0xA1, pairEncoding(1, 2)), alone).status, ASN1RT_NOT_FOUND);
  // The list's SIZE (1..MAX) holds under its own tag.
  EXPECT_EQ(decodeValue<ASN1C_Envelope_pairs>(hex("A1 02 30 00"), alone).status, ASN1RT_CONSTRAINT);
}

TEST(PatternDepartures, BitStringsOnTheBitStringClass) {
  static_assert(std::is_base_of_v<ASN1CBitStr, ASN1C_Flags>, "an unbounded BIT STRING has the bit-string class");
  static_assert(std::is_base_of_v<ASN1CBitStr, ASN1C_Failures>, "named bits have the bit-string class");

  // Any length decodes; the class works on the bound bits and their copies.
  const Bytes long_bits = tlv(0x03, concat({hex("00"), repeat(0xA5, 300)}));
  ASN1TDynBitStr flags{0, nullptr};
  DecodeSession session(long_bits);
  ASSERT_EQ(session.decode<ASN1C_Flags>(flags).status, 0);
  // 300 octets with no unused bits: 300 * 8 = 2400.
  EXPECT_EQ(flags.numbits, 2400u);
  ASN1C_Flags control(flags);
  // Bit 0 is the highest bit of the first octet; A5 is 1010 0101, so bit 0 is set and bit 1 is
  // clear.
  EXPECT_TRUE(control.get(0));
  EXPECT_FALSE(control.get(1));
  ASN1C_Flags copy(control);
  EXPECT_TRUE(copy.get(0));
  EXPECT_EQ(copy.length(), control.length());
  EXPECT_EQ(encodeValue<ASN1C_Flags>(flags).bytes, long_bits);

  // The failure bits: 26 asked of the decoder, checked in whole octets, so
  // four octets pass and five do not; the class's bit operations reach 32.
  struct Case {
    Bytes input;
    int status;
    // Eight times the octets less the unused bits: 80 00 00 with 6 unused gives 24 - 6 = 18. The 0
    // of the refused row is not compared.
    uint32_t numbits;
  } cases[] = {
      {hex("03 05 00 FF FF FF FF"), 0, 32},
      {hex("03 04 06 80 00 00"), 0, 18},
      {hex("03 06 00 FF FF FF FF FF"), ASN1RT_TOO_LONG, 0},
  };
  for (const Case& c : cases) {
    ASN1T_Failures failures;
    EXPECT_EQ(decodeValue<ASN1C_Failures>(c.input, failures).status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(failures.numbits, c.numbits);
    }
  }
  ASN1T_Failures failures;
  ASN1C_Failures bits(failures);
  // Bits count from 0, so with a capacity of 32 the last valid one is 31.
  EXPECT_EQ(bits.getCapacity(), 32u);
  EXPECT_EQ(bits.set(31), 0);
  EXPECT_EQ(bits.set(32), ASN1RT_BIT_RANGE);
}

TEST(PatternDepartures, BitStringClassesShowOnlyTheBitsSet) {
  // A bit set past the count shows no octets the value held before.
  ASN1T_Failures failures;
  // Leftover ones in the buffer make it visible if set() raises the count without clearing the
  // octets it newly covers.
  std::memset(failures.data, 0xFF, sizeof failures.data);
  ASN1C_Failures bits(failures);
  ASSERT_EQ(bits.set(31), 0);
  EXPECT_EQ(failures.numbits, 32u);
  // Bit 31 is the lowest bit of the fourth octet, hence 01 at the end; the 00 before the four
  // octets is the unused count.
  EXPECT_EQ(encodeValue<ASN1C_Failures>(failures).bytes, hex("03 05 00 00 00 00 01"));

  // Assigning a dynamic bit string moves the class's view to the copied bits.
  const Bytes flagsEncoding = hex("03 03 04 A5 F0");
  ASN1TDynBitStr from{0, nullptr};
  DecodeSession session(flagsEncoding);
  ASSERT_EQ(session.decode<ASN1C_Flags>(from).status, 0);
  ASN1C_Flags source(from);
  ASN1TDynBitStr to{0, nullptr};
  ASN1C_Flags target(to);
  // The class works on the value bound to it, so the assignment must fill `to` as well; the
  // encoding below is made from `to` and not from target.
  target = source;
  EXPECT_TRUE(target.get(0));
  EXPECT_FALSE(target.get(1));
  EXPECT_EQ(target.length(), source.length());
  EXPECT_EQ(encodeValue<ASN1C_Flags>(to).bytes, flagsEncoding);
}

TEST(PatternDepartures, AliasInARecursiveGroup) {
  // Msg holds Body, whose alternative Nested is Msg again (tags implicit).
  const Bytes contents = hex("02 01 02 80 01 07");
  // A1 replaces the 30 of the inner Msg instead of wrapping it, so the contents follow the tag
  // directly.
  const Bytes outer = tlv(0x30, concat({hex("02 01 01"), tlv(0xA1, contents)}));
  ASN1T_Msg value;
  DecodeSession session(outer);
  ASSERT_EQ(session.decode<ASN1C_Msg>(value).status, 0);
  ASSERT_EQ(value.body.alternative, 2u);
  EXPECT_EQ(value.body.u.nested->n, 2);
  // The implicit tag belongs to the alternative and not to the type, so encoded alone the same
  // value starts with 30 again.
  EXPECT_EQ(encodeValue<ASN1C_Nested>(*value.body.u.nested).bytes, tlv(0x30, contents));
  EXPECT_EQ(encodeValue<ASN1C_Msg>(value).bytes, outer);
  static_assert(std::is_base_of_v<ASN1C_Msg, ASN1C_Nested>, "an alias's class derives from its type's");
}

TEST(PatternDepartures, BigIntegerDefaultWithoutABit) {
  ASN1T_Versioned fresh;
  EXPECT_STREQ(fresh.version, "1");
  struct Case {
    const char* what;
    // Compared with the default as a number: "0x01" differs from "1" as text yet is left out as
    // well.
    const char* version;
    Bytes encoding;
  } cases[] = {
      {"the default is left out", "1", hex("30 03 01 01 FF")},
      {"any text of the default's value too", "0x01", hex("30 03 01 01 FF")},
      {"another version is written", "2", hex("30 06 02 01 02 01 01 FF")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Versioned value;
    value.version = c.version;
    // BOOLEAN true goes out as FF, whatever nonzero number the member holds here.
    value.body = 1;
    EXPECT_EQ(encodeValue<ASN1C_Versioned>(value).bytes, c.encoding);
  }
  // Decoding presets the default; a written default decodes and is left out again.
  ASN1T_Versioned decoded;
  // Starts away from the constructor's default, so the "1" found afterwards must have been set by
  // the decoder.
  decoded.version = "7";
  DecodeSession session(hex("30 03 01 01 FF"));
  ASSERT_EQ(session.decode<ASN1C_Versioned>(decoded).status, 0);
  EXPECT_STREQ(decoded.version, "1");
  ASN1T_Versioned written;
  DecodeSession writtenSession(hex("30 06 02 01 01 01 01 FF"));
  ASSERT_EQ(writtenSession.decode<ASN1C_Versioned>(written).status, 0);
  // This one does not round-trip: eight octets come in and five go out, because the explicit 1
  // equals the default.
  EXPECT_EQ(encodeValue<ASN1C_Versioned>(written).bytes, hex("30 03 01 01 FF"));
}

TEST(PatternDepartures, AlternativesNumberedInTagOrder) {
  struct Case {
    Bytes input;
    // The class counts before the number, so [0] comes after universal 16 and 24 although 0 is the
    // smallest of the three.
    uint32_t alternative;
  } cases[] = {
      {pairEncoding(1, 2), 1},                                       // 16
      {tlv(0x18, {'2', '0', '2', '6', '0', '1', '0', '1', '0', '0', '0', '0', 'Z'}), 2},  // 24
      {tlv(0xA0, concat({hex("02 01 01"), hex("02 01 02")})), 3},    // [0]: context after universal
  };
  for (const Case& c : cases) {
    ASN1T_Stamped value;
    DecodeSession session(c.input);
    ASSERT_EQ(session.decode<ASN1C_Stamped>(value).status, 0);
    EXPECT_EQ(value.alternative, c.alternative);
    EXPECT_EQ(encodeValue<ASN1C_Stamped>(value).bytes, c.input);
  }
}

TEST(PatternDepartures, EnumeratedAcceptedAsARange) {
  for (uint32_t n = 0; n <= 9; ++n) {
    SCOPED_TRACE(n);
    // Accepts 0 to 8 without a gap; 9 is the first value refused, and by both directions.
    int expected = n <= 8 ? 0 : ASN1RT_BAD_ENUM;
    uint32_t value = n;
    EXPECT_EQ(encodeValue<ASN1C_Status>(value).status, expected);
    uint32_t decoded = 0;
    const Bytes encoding{0x0A, 0x01, static_cast<uint8_t>(n)};
    EXPECT_EQ(decodeValue<ASN1C_Status>(encoding, decoded).status, expected);
  }
}

TEST(PatternDepartures, ComponentHeldInItsReceivedForm) {
  // Not DER inside: the octets are kept and written back as received.
  const Bytes other = hex("30 80 02 01 01 02 01 02 00 00");
  // The inner SEQUENCE has indefinite length, ended by 00 00. Written afresh in DER it would start
  // with 30 06, so equal bytes prove that the octets were kept.
  const Bytes input = tlv(0x30, tlv(0xA2, other));
  ASN1T_Reference value;
  DecodeSession session(input);
  ASSERT_EQ(session.decode<ASN1C_Reference>(value).status, 0);
  EXPECT_TRUE(value.presence.otherPresent);
  EXPECT_EQ(Bytes(value.other.data, value.other.data + value.other.numocts), other);
  EXPECT_EQ(encodeValue<ASN1C_Reference>(value).bytes, input);

  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  ASN1T_Reference copy;
  asn1Copy_Reference(heap->getPtr(), &value, &copy);
  EXPECT_EQ(encodeValue<ASN1C_Reference>(copy).bytes, input);
  // Must come before the _unref, because it releases parts that lie on this heap.
  asn1Free_Reference(heap->getPtr(), &copy);
  heap->_unref();
}

TEST(PatternDepartures, NullPointerIsAMissingComponentBeforeAnythingIsWritten) {
  static const uint8_t digest[] = {1, 2, 3};
  ASN1T_Boxed value;
  value.digest = {3, digest};
  ASN1BEREncodeBuffer buffer;
  // Uses the control class directly, since the test has to look into the buffer after the failed
  // Encode.
  ASN1C_Boxed control(buffer, value);
  EXPECT_EQ(control.Encode(), ASN1RT_MISSING_ELEMENT);
  // The buffer is filled from its end towards the front, so an index still equal to the size means
  // that no octet was stored, not even the digest, which is valid.
  EXPECT_EQ(buffer.getCtxtPtr()->buffer.byteIndex, buffer.getCtxtPtr()->buffer.size);  // nothing written

  ASN1T_Pair inner;
  inner.a = 1;
  inner.b = 2;
  // A borrowed pointer to a local that is declared after value and therefore destroyed before it.
  value.inner = &inner;
  EXPECT_EQ(encodeValue<ASN1C_Boxed>(value).bytes, tlv(0x30, concat({hex("04 03 01 02 03"), pairEncoding(1, 2)})));
  value.inner = nullptr;  // not the value's own block
}

TEST(PatternDepartures, ReceivedSetOfKeepsItsOrderThroughCopies) {
  // Both elements start 30 06 02 01, and the next octet, 02 or 01, decides their DER order.
  const Bytes received = tlv(0x31, concat({pairEncoding(2, 2), pairEncoding(1, 1)}));  // not in DER order
  const Bytes der = tlv(0x31, concat({pairEncoding(1, 1), pairEncoding(2, 2)}));
  ASN1T_Received value;
  DecodeSession session(received);
  ASSERT_EQ(session.decode<ASN1C_Received>(value).status, 0);
  EXPECT_EQ(encodeValue<ASN1C_Received>(value).bytes, received);
  ASN1C_Received control(value);
  ASN1T_Received* copy = control.getCopy();
  // Writing the elements in received order shows that the copy carries over this property of the
  // list and not just its elements.
  EXPECT_EQ(encodeValue<ASN1C_Received>(*copy).bytes, received);

  // A list built here is written in DER order, whatever order it was built in.
  ASN1T_Received built;
  ASN1C_Received builder(built);
  ASN1T_Pair second;
  second.a = second.b = 2;
  ASN1T_Pair first;
  first.a = first.b = 1;
  // The larger element goes in first, so the expected bytes come out only if the encoder sorts.
  builder.append(&second);
  builder.append(&first);
  EXPECT_EQ(encodeValue<ASN1C_Received>(built).bytes, der);
}

TEST(PatternDepartures, BuiltInNullObjectHasNoValueNorControlClass) {
  const Bytes kind = hex("06 04 2A 03 04 0A");  // id-pattern-null
  ASN1T_Holder holder;
  ASN1BEREncodeBuffer out;
  DecodeSession session(tlv(0x30, concat({kind, hex("05 00")})));
  ASSERT_EQ(session.decode<ASN1C_Holder>(holder).status, 0);
  // Null despite a known identifier, so code using such a holder cannot take a null pointer as a
  // sign of an unknown kind.
  EXPECT_EQ(holder.value.decoded, nullptr);
  EXPECT_EQ(encodeWith<ASN1C_Holder>(out, holder).bytes, tlv(0x30, concat({kind, hex("05 00")})));
  ASN1T_Holder bad;
  // A NULL must be empty. The refusal shows that the content is checked by type, as an element of
  // unknown kind would be kept as octets.
  EXPECT_EQ(decodeValue<ASN1C_Holder>(tlv(0x30, concat({kind, hex("05 01 00")})), bad).status, ASN1RT_BAD_LENGTH);

  THING* object = Things::instance(nullptr)->lookupObject(ASN1TObjId(id_pattern_null));
  ASSERT_NE(object, nullptr);
  // Found in the set, the object still constructs nothing, so a caller must handle null after a
  // successful lookup as well.
  EXPECT_EQ(object->constructASN1TType(out.getCtxtPtr()), nullptr);
  EXPECT_EQ(object->constructASN1CType(out, nullptr), nullptr);
}

TEST(PatternCopies, ACopyIntoAValueWithAContextTakesItsPartsFromThatHeap) {
  const Bytes input = tlv(0x30, concat({kKindPair, tlv(0xA0, tlv(0x04, pairEncoding(3, 4)))}));
  ASN1T_Encapsulated value;
  DecodeSession session(input);
  ASSERT_EQ(session.decode<ASN1C_Encapsulated>(value).status, 0);
  ASN1C_Encapsulated control(value);

  ASN1Context* target = new ASN1Context();
  ASN1T_Encapsulated copy;
  copy.setContext(target);
  control.getCopy(&copy);
  // Asks both heaps about the same pointer: the octets must lie on the destination's heap and not
  // on the one of the object being copied.
  EXPECT_TRUE(rtMemHeapCheckPtr(target->getPtr(), copy.octets.data));
  EXPECT_FALSE(rtMemHeapCheckPtr(control.getCtxtPtr(), copy.octets.data));
  EXPECT_EQ(copy.getCtxtPtr(), target->getPtr());

  // Without a context the copy takes the object's, as before.
  ASN1T_Encapsulated plain;
  control.getCopy(&plain);
  EXPECT_TRUE(rtMemHeapCheckPtr(control.getCtxtPtr(), plain.octets.data));
}

TEST(PatternCopies, AnExhaustedHeapStopsTheCopyAndLeavesItsStatus) {
  ASN1T_Envelope value;
  DecodeSession session(tlv(0x30, tlv(0xA1, tlv(0x30, concat({pairEncoding(1, 2), pairEncoding(3, 4)})))));
  ASSERT_EQ(session.decode<ASN1C_Envelope>(value).status, 0);
  ASN1Context* heap = new ASN1Context();
  heap->_ref();
  // A limit this small makes the first allocation fail, so nothing of the list can be completed.
  rtMemHeapSetLimit(heap->getPtr(), 1);
  ASN1T_Envelope copy;
  asn1Copy_Envelope(heap->getPtr(), &value, &copy);
  // The copy function's failure is read from the context, so a caller has to look there before
  // using the copy.
  EXPECT_EQ(heap->getPtr()->errInfo.status, ASN1RT_NO_MEMORY);
  // Leaves open how many elements were linked before the failure, and demands only that the count
  // does not claim both.
  EXPECT_LT(copy.pairs.count, 2u);
  heap->_unref();

  // A string copy reports it the same way.
  ASN1Context* small = new ASN1Context();
  small->_ref();
  rtMemHeapSetLimit(small->getPtr(), 1);
  ASN1TDynOctStr source{3, reinterpret_cast<const uint8_t*>("abc")};
  ASN1TDynOctStr target{0, nullptr};
  rtCopyDynOctStr(small->getPtr(), &source, &target);
  EXPECT_EQ(small->getPtr()->errInfo.status, ASN1RT_NO_MEMORY);
  // The length must stay 0 as well; a 3 without data would send a later reader through a null
  // pointer.
  EXPECT_EQ(target.numocts, 0u);
  small->_unref();
}

// A part whose copy runs out of heap ends the copy of everything around it:
// the enclosing values attempt none of their later parts, which would
// otherwise take what the heap still has.
TEST(PatternCopies, AnExhaustedPartStopsTheCopyOfTheValuesAroundIt) {
  // 60000 octets against a limit of 48 * 1024 = 49152, so this allocation alone cannot succeed.
  const Bytes large = tlv(0x81, Bytes(60000, 0x5A));  // its own chunk, beyond the limit below
  const Bytes first = tlv(0x30, concat({hex("02 01 01"), tlv(0x13, {'a'}), large}));
  const Bytes second = tlv(0x30, concat({hex("02 01 02"), tlv(0x13, {'b'})}));
  // The first item goes into the list tagged [0], the second into the untagged spare list, which
  // is copied after it.
  const Bytes input = tlv(0x30, concat({tlv(0xA0, first), tlv(0x30, second)}));
  ASN1T_Roster value;
  DecodeSession session(input);
  ASSERT_EQ(session.decode<ASN1C_Roster>(value).status, 0);

  const struct {
    const char* what;
    size_t limit;  // 0: none
    int status;
    // In the limited row items is 1, because the item is already linked when its octets fail. The
    // 0 for spare shows that the roster stopped, as the second item is small.
    uint32_t items, spare;
  } cases[] = {
      {"the large octets run out: the list and the roster stop there", 48 * 1024, ASN1RT_NO_MEMORY, 1, 0},
      {"with room, everything is copied", 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1Context* heap = new ASN1Context();
    heap->_ref();
    if (c.limit != 0) rtMemHeapSetLimit(heap->getPtr(), c.limit);
    ASN1T_Roster copy;
    asn1Copy_Roster(heap->getPtr(), &value, &copy);
    EXPECT_EQ(rtErrGetStatus(heap->getPtr()), c.status);
    EXPECT_EQ(copy.items.count, c.items);
    EXPECT_EQ(copy.spare.count, c.spare);
    // Guards against an empty list, so that a copy without items fails the assertion below instead
    // of crashing.
    auto* item = copy.items.head != nullptr ? static_cast<ASN1T_Item*>(copy.items.head->data) : nullptr;
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->label, "a");
    // The label was copied before the octets ran out and survives, while the blob keeps length 0
    // and not the 60000 it could not store.
    EXPECT_EQ(item->blob.numocts, c.status == 0 ? 60000u : 0u);
    heap->_unref();
  }
}

}  // namespace
