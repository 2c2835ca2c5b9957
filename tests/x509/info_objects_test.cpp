// Information objects and object sets: the generated objects of the
// qualified-certificate module in each operation, the class defaults, the
// PrintableString variant, and a set's look-up and once-only creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "CodecTestSupport.h"
#include "X509TestSupport.h"
#include "Gost-Qualified-CertificateTable.h"

using namespace asn1data;
using namespace asn1test;
using namespace x509test;

namespace {

// Takes the arcs as a braced list, so oid({2, 5, 4, 5}) hands the constructor a count of 4 and a
// pointer into a vector that ends with the call.
ASN1TObjId oid(std::initializer_list<uint32_t> arcs) {
  std::vector<uint32_t> v(arcs);
  return ASN1TObjId(static_cast<uint32_t>(v.size()), v.data());
}

// Runs an object's decode on `input` as a holder does: the context reads the
// value's own octets.
template <class Decode>
int decodeWith(ASN1CTXT* ctxt, const Bytes& input, Asn1TObject& object, Decode decode) {
  // The context is pointed at the caller's octets. A temporary such as hex("...") is enough as
  // input, because it lives until the whole calling expression, decode included, has finished.
  xd_setp(ctxt, input.data(), static_cast<int>(input.size()), nullptr, nullptr);
  return decode(ctxt, object);
}

// Runs an object's encode into a fresh buffer and gives what it wrote.
template <class Encode>
Bytes encodeWith(ASN1CTXT* ctxt, Asn1TObject& object, Encode encode) {
  // Every call sets the encoder up again, so the octets of an earlier encode cannot be taken for
  // this one's. A failure here or in the encode gives an empty result, which matches none of the
  // expected encodings.
  if (xe_setp(ctxt, nullptr, 0) != 0) return {};
  int len = encode(ctxt, object);
  if (len < 0) return {};
  // The start of the message is asked for only after the encode has run, and the length is the
  // encode's own return value.
  return Bytes(xe_getp(ctxt), xe_getp(ctxt) + len);
}

// The four registration-number attributes in the qualified module's order.
class QualifiedAttributes : public ObjectSet<ATTRIBUTE, 4> {
 public:
  // The context is ignored and the members come from plain new, so the set does not depend on
  // which caller's context happened to be there when it was built.
  explicit QualifiedAttributes(ASN1CTXT*) {
    mMembers[0] = new ogrn();
    mMembers[1] = new ogrnip();
    mMembers[2] = new inn();
    mMembers[3] = new snils();
  }
  // Supplies instance() and mpInstance, which give the one shared set in its own type.
  ASN1_OBJECT_SET_INSTANCE(QualifiedAttributes)
};

}  // namespace

// Takes one attribute value through decode, encode, copy and free using a single object. The typed
// value hangs on held.decoded as an untyped pointer, so each cast must name the type that belongs
// to the object.
TEST(GeneratedTypeObject, DecodesEncodesCopiesAndFreesItsValue) {
  Heap heap;
  inn object;
  // 12 is the NumericString tag, 0C the length 12, and the rest are ASCII digits: 007712345678.
  const Bytes value = hex("12 0C 30 30 37 37 31 32 33 34 35 36 37 38");
  Asn1TObject held{};
  ASSERT_EQ(decodeWith(heap.ctxt(), value, held,
                       [&](ASN1CTXT* c, Asn1TObject& o) { return object.decodeBERType(c, o); }),
            0);
  auto* typed = static_cast<ASN1T_INN*>(held.decoded);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->alternative, 2u);
  EXPECT_STREQ(typed->u.numericString, "007712345678");

  // A changed typed value is what encoding writes.
  typed->u.numericString = "7712345678";
  // The selector is still 2, so the tag stays 12, while the length falls from 0C to 0A for the ten
  // digits that are left.
  EXPECT_EQ(encodeWith(heap.ctxt(), held, [&](ASN1CTXT* c, Asn1TObject& o) { return object.encodeBERType(c, o); }),
            hex("12 0A 37 37 31 32 33 34 35 36 37 38"));

  Asn1TObject copy{};
  object.copyType(heap.ctxt(), held, copy);
  ASSERT_NE(copy.decoded, nullptr);
  // The copy must be a separate typed value: both are freed below, and a shared pointer would be
  // released twice.
  ASSERT_NE(copy.decoded, held.decoded);
  EXPECT_STREQ(static_cast<ASN1T_INN*>(copy.decoded)->u.numericString, "7712345678");

  object.freeType(heap.ctxt(), copy);
  // The text in this value is now a literal and not what the decode stored, so the free must cope
  // with a pointer that the heap did not give out.
  object.freeType(heap.ctxt(), held);
  EXPECT_EQ(copy.decoded, nullptr);
  EXPECT_EQ(held.decoded, nullptr);
}

// The extension objects offer the same operations under the Extn names, and can also build a
// control object that encodes a typed value into a buffer.
TEST(GeneratedTypeObject, ExtensionObjectsAndTheirControlObjects) {
  Heap heap;
  issuerSignTool object;
  EXPECT_TRUE(object.id == id_issuerSignTool_extension);
  // A SEQUENCE of 0C = 12 octets: four UTF8Strings of three octets each, A to D. The last one is
  // cAToolCert, hence the "D" below.
  const Bytes value = hex("30 0C 0C 01 41 0C 01 42 0C 01 43 0C 01 44");
  Asn1TObject held{};
  ASSERT_EQ(decodeWith(heap.ctxt(), value, held,
                       [&](ASN1CTXT* c, Asn1TObject& o) { return object.decodeBERExtnType(c, o); }),
            0);
  EXPECT_STREQ(static_cast<ASN1T_IssuerSignTool*>(held.decoded)->cAToolCert, "D");

  // A control object in the buffer's heap, bound to the value as it stands.
  ASN1BEREncodeBuffer buffer;
  void* fresh = object.constructASN1TExtnType(buffer.getCtxtPtr());
  ASSERT_NE(fresh, nullptr);
  // The control object is given held.decoded itself, so held must stay unfreed until the encoding
  // is done.
  ASN1CType* control = object.constructASN1CExtnType(buffer, held.decoded);
  ASSERT_NE(control, nullptr);
  // Encode returns the full length, header included: 2 + 12 = 14 octets, the size of the input.
  EXPECT_EQ(control->Encode(), static_cast<int>(value.size()));
  EXPECT_EQ(Bytes(buffer.getMsgPtr(), buffer.getMsgPtr() + value.size()), value);
  // Pairs with constructASN1CExtnType and runs while the buffer that the control object was built
  // on still exists.
  object.destructASN1CExtnType(control);

  subjectSignTool tool;
  Asn1TObject text{};
  ASSERT_EQ(decodeWith(heap.ctxt(), hex("0C 02 4F 4B"), text,
                       [&](ASN1CTXT* c, Asn1TObject& o) { return tool.decodeBERExtnType(c, o); }),
            0);
  // The typed value of this extension is a bare text pointer, not a struct. The decoded field
  // therefore points to a const char*, and one more dereference reaches the text.
  EXPECT_STREQ(*static_cast<const char**>(text.decoded), "OK");
  tool.freeExtnType(heap.ctxt(), text);
  EXPECT_EQ(text.decoded, nullptr);
}

// A failed decode leaves its typed value attached, so a caller must run the free after an error as
// well as after success.
TEST(GeneratedTypeObject, FailedDecodeKeepsThePartlyFilledValueForTheFree) {
  Heap heap;
  issuerSignTool object;
  Asn1TObject held{};
  // Three texts where four are required.
  EXPECT_EQ(decodeWith(heap.ctxt(), hex("30 09 0C 01 41 0C 01 42 0C 01 43"), held,
                       [&](ASN1CTXT* c, Asn1TObject& o) { return object.decodeBERExtnType(c, o); }),
            ASN1RT_MISSING_ELEMENT);
  ASSERT_NE(held.decoded, nullptr);
  // The first text was stored before the failure, which shows that the value was attached before
  // its contents were complete.
  EXPECT_STREQ(static_cast<ASN1T_IssuerSignTool*>(held.decoded)->signTool, "A");
  object.freeExtnType(heap.ctxt(), held);
  EXPECT_EQ(held.decoded, nullptr);
}

TEST(GeneratedTypeObject, EncodingWithoutATypedValueFailsInsteadOfCrashing) {
  Heap heap;
  ogrn object;
  Asn1TObject empty{};
  // The encoder is set up properly first, so the error below can only come from the missing typed
  // value.
  ASSERT_EQ(xe_setp(heap.ctxt(), nullptr, 0), 0);
  EXPECT_EQ(object.encodeBERType(heap.ctxt(), empty), ASN1RT_INVALID_ARG);
}

// The classes used directly, without a generated object, have operations that succeed and change
// nothing. Code that calls them needs no special case for an object that defines no type.
TEST(ConcreteClasses, ObjectsWithoutATypeDoNothing) {
  Heap heap;
  MATCHING_RULE rule;
  CERT_POLICY_QUALIFIER qualifier;
  ALGORITHM_ID algorithm;
  Asn1TObject held{};
  // The holder's own address serves as a marker. Starting from null would not show whether a
  // default had cleared the pointer.
  held.decoded = &held;  // untouched by every default
  EXPECT_EQ(rule.constructASN1TAssertionType(heap.ctxt()), nullptr);
  EXPECT_EQ(rule.encodeBERAssertionType(heap.ctxt(), held), 0);
  EXPECT_EQ(rule.decodeBERAssertionType(heap.ctxt(), held), 0);
  EXPECT_EQ(qualifier.encodeBERQualifier(heap.ctxt(), held), 0);
  EXPECT_EQ(algorithm.decodeBERType(heap.ctxt(), held), 0);
  algorithm.freeType(heap.ctxt(), held);
  EXPECT_EQ(held.decoded, &held);
  // A plain object starts with no presence bit set and an empty parent identifier.
  EXPECT_EQ(rule.presence, 0u);
  EXPECT_EQ(rule.parentMatchingRule.count, 0u);
}

// The variant's typed value is a text pointer, so the checks dereference decoded once more than
// for a struct.
TEST(PrintableStringVariant, CodesATextWithoutAGeneratedType) {
  // The derived class adds nothing, so all that the test sees comes from the base.
  class countryName : public ATTRIBUTE_PrintableString {};
  Heap heap;
  countryName object;
  Asn1TObject held{};
  auto decode = [&](ASN1CTXT* c, Asn1TObject& o) { return object.decodeBERType(c, o); };
  // Three letters are as welcome as two: no size check.
  ASSERT_EQ(decodeWith(heap.ctxt(), hex("13 03 52 55 53"), held, decode), 0);
  EXPECT_STREQ(*static_cast<const char**>(held.decoded), "RUS");
  EXPECT_EQ(encodeWith(heap.ctxt(), held, [&](ASN1CTXT* c, Asn1TObject& o) { return object.encodeBERType(c, o); }),
            hex("13 03 52 55 53"));
  Asn1TObject copy{};
  object.copyType(heap.ctxt(), held, copy);
  EXPECT_STREQ(*static_cast<const char**>(copy.decoded), "RUS");
  object.freeType(heap.ctxt(), copy);
  object.freeType(heap.ctxt(), held);
  ASN1BEREncodeBuffer buffer;
  EXPECT_EQ(object.constructASN1CType(buffer, held.decoded), nullptr);  // no control class

  Asn1TObject other{};
  // The same kind of text under tag 0C instead of 13 must be refused: the variant goes by the tag,
  // not by the characters.
  EXPECT_NE(decodeWith(heap.ctxt(), hex("0C 02 52 55"), other, decode), 0);  // a UTF8String
}

// A look-up needs the same arcs and the same number of them. The dynamic_cast also checks which
// object was found, since a wrong member would turn into null.
TEST(ObjectSets, LookUpExactIdentifiersInOrder) {
  QualifiedAttributes* set = QualifiedAttributes::instance(nullptr);
  ASSERT_EQ(set->count(), 4u);
  EXPECT_NE(dynamic_cast<ogrn*>(set->lookupObject(oid({1, 2, 643, 100, 1}))), nullptr);
  EXPECT_NE(dynamic_cast<inn*>(set->lookupObject(oid({1, 2, 643, 3, 131, 1, 1}))), nullptr);
  EXPECT_NE(dynamic_cast<snils*>(set->lookupObject(oid({1, 2, 643, 100, 3}))), nullptr);
  EXPECT_EQ(set->lookupObject(oid({1, 2, 643, 100})), nullptr);        // a prefix
  EXPECT_EQ(set->lookupObject(oid({1, 2, 643, 100, 1, 0})), nullptr);  // longer
  EXPECT_EQ(set->lookupObject(ASN1TObjId()), nullptr);                 // no arcs
}

TEST(ObjectSets, BuiltOnceUnderConcurrentFirstUse) {
  Heap heap;
  std::vector<std::thread> threads;
  std::vector<QualifiedAttributes*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot, so the vector needs no lock. Odd threads pass a
    // context and even ones null, and both kinds must get the same set.
    threads.emplace_back([&seen, i, &heap] { seen[i] = QualifiedAttributes::instance(i % 2 ? heap.ctxt() : nullptr); });
  }
  // Joining comes before the results are read and before heap, which the threads use by reference,
  // goes out of scope.
  for (auto& t : threads) t.join();
  std::set<QualifiedAttributes*> distinct(seen.begin(), seen.end());
  // One distinct pointer among eight slots means that no thread got a set of its own or kept the
  // initial null beside a real one.
  ASSERT_EQ(distinct.size(), 1u);
  EXPECT_EQ(*distinct.begin(), QualifiedAttributes::mpInstance);
  EXPECT_EQ(QualifiedAttributes::instance(heap.ctxt()), QualifiedAttributes::mpInstance);
}

// -- holder steps -------------------------------------------------------------

namespace {

// The set for the wrapped-holder test: extension objects, whose values sit inside an OCTET STRING.
class SigningTools : public ObjectSet<EXTENSION, 2> {
 public:
  explicit SigningTools(ASN1CTXT*) {
    mMembers[0] = new subjectSignTool();
    mMembers[1] = new issuerSignTool();
  }
  ASN1_OBJECT_SET_INSTANCE(SigningTools)
};

// A value whose octets are a copy in the context heap, as a decoder leaves them.
Asn1TObject heldOctets(ASN1CTXT* ctxt, const Bytes& octets) {
  // Value-initialised, so decoded starts as null and the holder steps see a value that has octets
  // but no type yet.
  Asn1TObject value{};
  // The octets come from the context's heap, so the value must later be freed with the same
  // context.
  auto* data = static_cast<uint8_t*>(rtMemHeapAlloc(ctxt, octets.size()));
  std::copy(octets.begin(), octets.end(), data);
  value.encoded.data = data;
  value.encoded.numocts = static_cast<uint32_t>(octets.size());
  return value;
}

Bytes octetsOf(const Asn1TObject& value) {
  return Bytes(value.encoded.data, value.encoded.data + value.encoded.numocts);
}

const ASN1TObjId kOgrn = oid({1, 2, 643, 100, 1});
// An identifier that is in neither set, used as the unknown case.
const ASN1TObjId kSerialNumber = oid({2, 5, 4, 5});

}  // namespace

// The holder steps take an identifier, look up its object in the set and run that object's
// operation on the value, keeping the typed value and the octets in step.
TEST(HolderSteps, KnownIdentifierResolvesToATypedValue) {
  Heap heap;
  Asn1TObject value = heldOctets(heap.ctxt(), hex("12 03 31 32 33"));
  ASSERT_EQ(asn1HolderDecodeValue<QualifiedAttributes>(heap.ctxt(), kOgrn, value), 0);
  auto* typed = static_cast<ASN1T_OGRN*>(value.decoded);
  ASSERT_NE(typed, nullptr);
  EXPECT_STREQ(typed->u.numericString, "123");

  // A changed typed value is what is written, and the octets follow it.
  typed->alternative = 3;
  typed->u.printableString = "45";
  // The result is the number of octets written: tag, length and two digits make 4. The tag changes
  // from 12 to 13 because the selector is now 3.
  EXPECT_EQ(asn1HolderEncodeValue<QualifiedAttributes>(heap.ctxt(), kOgrn, value), 4);
  EXPECT_EQ(octetsOf(value), hex("13 02 34 35"));

  Heap other;
  Asn1TObject copy{};
  // The copy is made in another heap, and each value is then freed with its own context.
  asn1HolderCopyValue<QualifiedAttributes>(other.ctxt(), kOgrn, value, copy);
  ASSERT_NE(copy.decoded, nullptr);
  EXPECT_STREQ(static_cast<ASN1T_OGRN*>(copy.decoded)->u.printableString, "45");
  EXPECT_EQ(octetsOf(copy), hex("13 02 34 35"));
  asn1HolderFreeValue<QualifiedAttributes>(other.ctxt(), kOgrn, copy);
  asn1HolderFreeValue<QualifiedAttributes>(heap.ctxt(), kOgrn, value);  // octets inside an encode buffer
  EXPECT_EQ(copy.decoded, nullptr);
  EXPECT_EQ(copy.encoded.numocts, 0u);
}

// With no object for the identifier the steps still succeed: there is no typed value, and the raw
// octets pass through encode and copy unchanged.
TEST(HolderSteps, UnknownIdentifierKeepsTheOctets) {
  Heap heap;
  Asn1TObject value = heldOctets(heap.ctxt(), hex("13 02 31 32"));
  EXPECT_EQ(asn1HolderDecodeValue<QualifiedAttributes>(heap.ctxt(), kSerialNumber, value), 0);
  EXPECT_EQ(value.decoded, nullptr);
  // Zero here means that nothing was encoded, unlike the positive length returned for a typed
  // value.
  EXPECT_EQ(asn1HolderEncodeValue<QualifiedAttributes>(heap.ctxt(), kSerialNumber, value), 0);
  EXPECT_EQ(octetsOf(value), hex("13 02 31 32"));
  Asn1TObject copy{};
  asn1HolderCopyValue<QualifiedAttributes>(heap.ctxt(), kSerialNumber, value, copy);
  EXPECT_EQ(copy.decoded, nullptr);
  EXPECT_EQ(octetsOf(copy), hex("13 02 31 32"));
  asn1HolderFreeValue<QualifiedAttributes>(heap.ctxt(), kSerialNumber, copy);
  asn1HolderFreeValue<QualifiedAttributes>(heap.ctxt(), kSerialNumber, value);
}

TEST(HolderSteps, KnownIdentifierWithoutATypedValueWritesItsOctetsUnchanged) {
  Heap heap;
  Asn1TObject value = heldOctets(heap.ctxt(), hex("12 01 37"));  // set by hand, never decoded
  // The holder step does not pass a null typed value on to the object, whose own encode would fail
  // with ASN1RT_INVALID_ARG.
  EXPECT_EQ(asn1HolderEncodeValue<QualifiedAttributes>(heap.ctxt(), kOgrn, value), 0);
  EXPECT_EQ(octetsOf(value), hex("12 01 37"));
  asn1HolderFreeValue<QualifiedAttributes>(heap.ctxt(), kOgrn, value);  // only the octets
  EXPECT_EQ(value.encoded.data, nullptr);
}

// Decoding a held value moves the context to that value's octets in the middle of an outer decode,
// so the outer position has to be restored on the error path too.
TEST(HolderSteps, FailedDecodeGivesBackTheEnclosingReadPosition) {
  Heap heap;
  const Bytes outer = hex("30 03 02 01 05");
  xd_setp(heap.ctxt(), outer.data(), static_cast<int>(outer.size()), nullptr, nullptr);
  size_t before = xd_getPosition(heap.ctxt());
  // Tag 04 is an OCTET STRING, which matches none of the text alternatives.
  Asn1TObject value = heldOctets(heap.ctxt(), hex("04 01 00"));  // no OGRN alternative
  EXPECT_EQ(asn1HolderDecodeValue<QualifiedAttributes>(heap.ctxt(), kOgrn, value), ASN1RT_NO_ALTERNATIVE);
  EXPECT_NE(value.decoded, nullptr);  // the partly filled value stays for the free
  EXPECT_EQ(xd_getPosition(heap.ctxt()), before);
  // The position alone would not reveal a changed end of input, so the remaining count, all 5
  // octets, is checked as well.
  EXPECT_EQ(xd_remaining(heap.ctxt()), outer.size());
  asn1HolderFreeValue<QualifiedAttributes>(heap.ctxt(), kOgrn, value);
}

// Here the value lies in an OCTET STRING. The string and the open type describe one block of
// octets, and both must follow when encoding replaces it.
TEST(HolderSteps, WrappedHolderSharesItsOctetsWithTheOpenType) {
  Heap heap;
  const Bytes tool = hex("30 0C 0C 01 41 0C 01 42 0C 01 43 0C 01 44");
  ASN1TDynOctStr octets{static_cast<uint32_t>(tool.size()), nullptr};
  octets.data = heldOctets(heap.ctxt(), tool).encoded.data;
  Asn1TObject value{};
  const ASN1TObjId issuerTool = oid({1, 2, 643, 100, 112});
  ASSERT_EQ(asn1WrappedDecode<SigningTools>(heap.ctxt(), issuerTool, octets, value), 0);
  EXPECT_EQ(value.encoded.data, octets.data);
  auto* typed = static_cast<ASN1T_IssuerSignTool*>(value.decoded);
  ASSERT_NE(typed, nullptr);
  typed->signTool = "Z";
  // Still 14 octets, since one letter replaces another: only 41 becomes 5A.
  EXPECT_EQ(asn1WrappedEncode<SigningTools>(heap.ctxt(), issuerTool, octets, value), 14);
  EXPECT_EQ(Bytes(octets.data, octets.data + octets.numocts), hex("30 0C 0C 01 5A 0C 01 42 0C 01 43 0C 01 44"));
  EXPECT_EQ(value.encoded.data, octets.data);

  // An empty octet string is no value to decode.
  ASN1TDynOctStr empty{0, nullptr};
  Asn1TObject none{};
  // The identifier is known, but zero octets count as success without a typed value and not as a
  // decode error.
  EXPECT_EQ(asn1WrappedDecode<SigningTools>(heap.ctxt(), issuerTool, empty, none), 0);
  EXPECT_EQ(none.decoded, nullptr);
}
