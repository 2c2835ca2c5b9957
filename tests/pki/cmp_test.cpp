// CMP status, failure bits and free text with language tags, information
// values and revocation announcements, held against the messages that
// `openssl cmp` and its mock server exchanged (the CMP fixtures).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "PkiTestSupport.h"
#include "norvane/asn1/CMPInfo.h"
#include "norvane/asn1/Name.h"

using namespace Norvane;
using namespace Norvane::ASN1;
using pkitest::blob;
using pkitest::element;
using pkitest::hex;
using pkitest::kAsn1Error;
using pkitest::kInvalidArg;
using pkitest::thrownBy;

namespace {

// Checks CMP values in two ways: against fixed hex strings, and against elements cut out of
// recorded messages, which are decoded, rebuilt from their parts and compared byte for byte. The
// helpers wrap the conversions between the library's lists and the generated ASN.1 structures, so
// that a test can go from a list to bytes and back in one call. Tests that need recorded messages
// use a fixture that skips them when none were made; the others run without it. Many decodes start
// from an object filled with other data, since replacing old contents is part of what is checked.
constexpr HRESULT kBadUtf8 = static_cast<HRESULT>(0x8009310Eu);
constexpr char kImplicitConfirm[] = "1.3.6.1.5.5.7.4.13";
constexpr char kSignKeyPairTypes[] = "1.3.6.1.5.5.7.4.2";

// A message of the CMP fixtures; the test skips when OpenSSL made none.
class CmpFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing list and an empty one both fail to give a first word, so either leads to a skip
    // instead of a failure. Skipping in SetUp keeps the test body from running.
    std::ifstream list(std::string(CMP_FIXTURE_DIR) + "/fixtures.txt");
    std::string first;
    if (!(list >> first)) GTEST_SKIP() << "no CMP fixtures (no openssl command)";
  }
  static CBlob message(const std::string& name) {
    return pkitest::fileBlob(std::string(CMP_FIXTURE_DIR) + "/" + name + ".der");
  }
};

// The free text through the generated PKIFreeText codec.
struct FreeTextTraits {
  using ASN1_T = asn1data::ASN1T_PKIFreeText;
  using ASN1_C = asn1data::ASN1C_PKIFreeText;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CPKIFreeText& source) {
    CPKIFreeText_Encode(ctxt, destination, source);
  }
  // The list is cleared first, so the result holds nothing but the strings of this source. The
  // decode buffer serves just to supply the context that the parse function asks for.
  static void get(const ASN1_T& source, CPKIFreeText& destination) {
    ASN1BERDecodeBuffer context;
    destination.clear();
    CPKIFreeText_Parse(context.getCtxtPtr(), destination, source);
  }
};

CBlob encodeText(const CPKIFreeText& text) { return asn1Encode<FreeTextTraits>(text); }

CPKIFreeText decodeText(const CBlob& encoded) {
  CPKIFreeText text;
  asn1Decode<FreeTextTraits>(encoded, text);
  return text;
}

// A SEQUENCE OF InfoTypeAndValue through the generated codec of `Control`.
template <class Control, class Value>
CBlob encodeInfos(const CInfoTypeAndValueList& list) {
  ASN1BEREncodeBuffer output;
  ASN1BERDecodeBuffer values;
  Value value;
  ASN1TavList_Encode(list, value, values);
  return encodeGenerated<Control>(output, value);
}

// The codec and the value type are separate parameters because the same list appears under several
// generated types, such as the header's general information and the general message content.
template <class Control, class Value>
CInfoTypeAndValueList decodeInfos(const CBlob& encoded) {
  ASN1BERDecodeBuffer input(encoded.pbData(), encoded.cbData());
  Value value;
  decodeGenerated<Control>(input, value);
  CInfoTypeAndValueList list;
  ASN1TavList_Parse(value, list);
  return list;
}

CBlob encodeCertId(const CCertId& certId) { return asn1Encode<ASN1T_CertId_traits>(certId); }

// Takes bit numbers rather than a mask, so bits({0, 2}) has the value 0x5.
CPKIFailureInfo bits(std::initializer_list<unsigned> set) {
  CPKIFailureInfo info;
  for (unsigned bit : set) info.put_bit(bit, true);
  return info;
}

// Bit 0 is the highest bit of the first octet, and the leading content octet counts the unused
// bits at the end. Bits 0 and 2 give 1010 0000, which is A0 with 5 unused. Bit 25 is the second
// bit of the fourth octet, so {0, 1, 25} ends in 40 with 6 unused. No bits at all leave just the
// count.
TEST(PKIFailureInfo, BitsUpToTheHighestSet) {
  struct Case {
    std::initializer_list<unsigned> bits;
    const char* encoded;
  };
  const Case cases[] = {
      {{}, "03 01 00"},
      {{0}, "03 02 07 80"},
      {{0, 2}, "03 02 05 A0"},
      {{7}, "03 02 00 01"},
      {{8}, "03 03 07 00 80"},
      {{0, 1, 25}, "03 05 06 C0 00 00 40"},
      {{31}, "03 05 00 00 00 00 01"},
  };
  for (const Case& c : cases) {
    const CPKIFailureInfo info = bits(c.bits);
    EXPECT_EQ(hex(info.encode()), c.encoded);
    // All bits start set, so any bit that decoding failed to clear would show.
    CPKIFailureInfo read(0xFFFFFFFFu);
    read.decode(info.encode());
    EXPECT_EQ(read, info) << c.encoded;
  }
  // Decoding replaces the bits held before.
  CPKIFailureInfo held = bits({7});
  held.decode(blob("03 02 05 A0"));
  // In the number, bit n has the weight 2 to the power n, the reverse of its place in the
  // encoding: A0 holds bits 0 and 2, which gives 1 + 4 = 5.
  EXPECT_EQ(held.get_value(), 0x5u);

  // Trailing zero bits in the input are read as clear bits.
  held.decode(blob("03 03 00 80 00"));
  EXPECT_EQ(held.get_value(), 0x1u);

  // Bits 0 to 31 exist; 32 is refused for reading as well as for setting.
  EXPECT_EQ(thrownBy([] { CPKIFailureInfo().get_bit(32); }), kInvalidArg);
  EXPECT_EQ(thrownBy([] { CPKIFailureInfo().put_bit(32, true); }), kInvalidArg);
  CPKIFailureInfo info(0x5u);
  info.put_bit(0, false);
  EXPECT_FALSE(info.get_bit(0));
  EXPECT_TRUE(info.get_bit(2));
  // More than four octets of bits, and no BIT STRING at all.
  EXPECT_EQ(thrownBy([&] { info.decode(blob("03 06 00 00 00 00 00 80")); }), kAsn1Error);
  EXPECT_EQ(thrownBy([&] { info.decode(blob("04 01 00")); }), kAsn1Error);
  // Clearing bit 0 of 0x5 left 0x4, and the two failed decodes have not touched it.
  EXPECT_EQ(info.get_value(), 0x4u);
}

TEST(LanguageTags, NormalisedToLowerCase) {
  EXPECT_EQ(CLanguageTag("EN-US"), CLanguageTagEnUs());
  EXPECT_EQ(CLanguageTag(L"Ru-RU"), CLanguageTagRuRu());
  // An empty tag and the default tag "*" are different values, and they are also written
  // differently in a text.
  EXPECT_NE(CLanguageTag(), CLanguageTagDefaultRead());
  EXPECT_STREQ(CLanguageTag().tostring().c_str(), "");
  EXPECT_STREQ(CLanguageTagDefaultRead().tostring().c_str(), "*");
  // The byte above 0x7F passes through unchanged; the letters around it are lowered.
  EXPECT_EQ(CLanguageTag::normalize("De-AT\xC4"), "de-at\xC4");
  CLanguageTag tag;
  tag.assign(CLanguageTagEnUs());
  EXPECT_EQ(tag, CLanguageTagEnUs());
}

// A tag is written in front of the text as characters of the Thai block: U+0E01 opens it, each tag
// character is added to 0x0E00, and U+0E7E closes it. So "e" (0x65) becomes U+0E65, or E0 B9 A5 in
// UTF-8. For "en-us" that is 7 characters of 3 bytes plus "OK", 23 bytes or 17 in hex. The default
// tag adds no prefix, and an empty tag leaves the opening and closing characters side by side.
TEST(FreeText, LanguageTagsInsideTheText) {
  struct Case {
    CLanguageTag tag;
    const char* encoded;
  };
  const Case cases[] = {
      {CLanguageTagEnUs(), "30 19 0C 17 E0 B8 81 E0 B9 A5 E0 B9 AE E0 B8 AD E0 B9 B5 E0 B9 B3 E0 B9 BE 4F 4B"},
      {CLanguageTagDefaultRead(), "30 04 0C 02 4F 4B"},
      {CLanguageTag(), "30 0A 0C 08 E0 B8 81 E0 B9 BE 4F 4B"},
  };
  for (const Case& c : cases) {
    const CPKIFreeText text(L"OK", c.tag);
    EXPECT_EQ(hex(encodeText(text)), c.encoded);
    const CPKIFreeText read = decodeText(encodeText(text));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front(), text.front()) << c.encoded;
  }

  // Several strings keep their order; non-ASCII text goes as UTF-8.
  CPKIFreeText two(L"Отказ", CLanguageTagRuRu());
  two.insert(CPKIFreeTextString(L"Rejected", CLanguageTagEnUs()));
  const CPKIFreeText read = decodeText(encodeText(two));
  // The casts select the comparison of std::list, which goes element by element and so also checks
  // the order.
  EXPECT_EQ(static_cast<const std::list<CPKIFreeTextString>&>(read),
            static_cast<const std::list<CPKIFreeTextString>&>(two));

  // "~" is the closing character: the rest of such a tag is read as text.
  const CPKIFreeText tilde = decodeText(encodeText(CPKIFreeText(L"x", CLanguageTag("a~b"))));
  EXPECT_STREQ(tilde.front().get_language().tostring().c_str(), "a");
  // Written out, the tag is a, ~, b and then the real closing character. Reading stops at the
  // first ~, so the shifted "b" and the second closing character stay in front of the "x".
  EXPECT_EQ(std::wstring(tilde.front().get_value()), std::wstring(L"\x0E62\x0E7Ex"));

  // A tag byte above 0x7F has no character to be written as.
  EXPECT_EQ(thrownBy([] { encodeText(CPKIFreeText(L"x", CLanguageTag("\xE9"))); }), kAsn1Error);
  // No strings: PKIFreeText holds at least one.
  EXPECT_EQ(thrownBy([] { encodeText(CPKIFreeText()); }), kAsn1Error);
}

TEST(FreeText, ReadingMalformedStrings) {
  struct Case {
    const char* what;
    const char* encoded;
    HRESULT hr;
  };
  // Two kinds of error are kept apart: a broken tag prefix in valid UTF-8 is an invalid argument,
  // while bytes that are not UTF-8 have a code of their own. C3 28 fails because C3 needs a
  // continuation octet after it.
  const Case cases[] = {
      // A Thai text that starts with U+0E01 is taken as tagged.
      {"U+0E01 then a space", "30 07 0C 05 E0 B8 81 20 41", kInvalidArg},
      {"tag not closed", "30 08 0C 06 E0 B8 81 E0 B9 A5", kInvalidArg},
      {"not UTF-8", "30 04 0C 02 C3 28", kBadUtf8},
      {"a lone continuation octet", "30 03 0C 01 80", kBadUtf8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrownBy([&] { decodeText(blob(c.encoded)); }), c.hr) << c.what;
  }
  // The strings before a bad one stay in the list.
  CPKIFreeText text;
  ASN1BERDecodeBuffer context;
  asn1data::ASN1T_PKIFreeText value;
  const char* strings[] = {"ok", "\xE0\xB8\x81 x"};
  value.n = 2;
  value.elem = strings;
  // The parse function is called directly because decodeText would lose its local list when the
  // exception passes through. The second string opens a tag and goes on with a space, so it fails
  // after "ok" was added.
  EXPECT_EQ(thrownBy([&] { CPKIFreeText_Parse(context.getCtxtPtr(), text, value); }), kInvalidArg);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(std::wstring(text.front().get_value()), L"ok");
  value.n = 0;  // the strings are not the heap's
}

TEST(FreeText, FindInsertRemoveByLanguage) {
  CPKIFreeText text;
  EXPECT_EQ(text.find(CLanguageTagDefaultRead()), text.end());
  // Converting an empty list to a single string gives an empty text with the default tag instead
  // of failing.
  EXPECT_EQ(static_cast<const CPKIFreeTextString&>(text).get_language(), CLanguageTagDefaultRead());
  EXPECT_STREQ(static_cast<CPKIFreeTextString>(text).get_value(), L"");

  text.insert(CPKIFreeTextString(L"one", CLanguageTagDefaultRead()));
  text.insert(CPKIFreeTextString(L"first", CLanguageTagEnUs()));
  text.insert(CPKIFreeTextString(L"два", CLanguageTagRuRu()));
  text.insert(CPKIFreeTextString(L"two", CLanguageTagDefaultRead()));
  // The tag differs from the earlier one just in case, so this replaces "first" in its place at
  // position 1. The second text with the default tag was added instead of replacing "one", which
  // makes four strings from five inserts.
  text.insert(CPKIFreeTextString("second", CLanguageTag("EN-us")));
  ASSERT_EQ(text.size(), 4u);
  EXPECT_STREQ(text.find(CLanguageTagEnUs())->get_value(), L"second");
  EXPECT_EQ(std::distance(text.begin(), text.find(CLanguageTagEnUs())), 1);
  EXPECT_STREQ(text.find(CLanguageTagDefaultRead())->get_value(), L"one");
  EXPECT_EQ(text.find(CLanguageTag("de")), text.end());
  EXPECT_STREQ(static_cast<const CPKIFreeTextString&>(text).get_value(), L"one");

  // Decoded texts may hold one language twice; remove takes every string.
  text.push_back(CPKIFreeTextString(L"third", CLanguageTagEnUs()));
  text.remove(CLanguageTagEnUs());
  EXPECT_EQ(text.size(), 3u);
  EXPECT_EQ(text.find(CLanguageTagEnUs()), text.end());
  // The default tag matches every language in remove: the Russian string goes together with the
  // two untagged ones, and the list ends up empty.
  text.remove(CLanguageTagDefaultRead());
  EXPECT_TRUE(text.empty());

  // The tag may belong to a string that remove itself takes away.
  text.push_back(CPKIFreeTextString(L"a", CLanguageTagEnUs()));
  text.push_back(CPKIFreeTextString(L"b", CLanguageTagEnUs()));
  text.push_back(CPKIFreeTextString(L"c", CLanguageTagRuRu()));
  // The argument refers to the tag inside the first string. If remove went on using it after
  // erasing "a", the comparison with "b" would read freed memory.
  text.remove(text.front().get_language());
  ASSERT_EQ(text.size(), 1u);
  EXPECT_STREQ(text.front().get_value(), L"c");
}

TEST(PKIStatusInfo, OptionalPartsAbsentWhenEmpty) {
  const CPKIStatusInfo rejection(psRejection);
  EXPECT_EQ(hex(rejection.encode()), "30 03 02 01 02");
  CPKIStatusInfo read(psWaiting);
  // Both optional parts are filled before decoding a status that has neither, so the checks below
  // show that absent parts are reset rather than kept.
  read.put_failureInfo(CPKIFailureInfo(4));
  read.put_statusString(CPKIFreeText(L"old", CLanguageTagDefaultRead()));
  read.decode(rejection.encode());
  EXPECT_EQ(read.get_pkiStatus(), psRejection);
  EXPECT_EQ(read.get_failureInfo().get_value(), 0u);
  EXPECT_TRUE(read.get_statusString().empty());

  CPKIStatusInfo full(psRejection);
  full.put_failureInfo(bits({2}));
  full.put_statusString(CPKIFreeText(L"OK", CLanguageTagEnUs()));
  read.decode(full.encode());
  EXPECT_EQ(hex(read.encode()), hex(full.encode()));
  EXPECT_STREQ(read.get_statusString().front().get_language().tostring().c_str(), "en-us");

  // Statuses beyond the named ones are carried.
  const CPKIStatusInfo other(static_cast<PKIStatusEnum>(300));
  read.decode(other.encode());
  EXPECT_EQ(read.get_pkiStatus(), 300u);

  CPKIStatusInfo copy(full);
  copy = copy;
  EXPECT_EQ(hex(copy.encode()), hex(full.encode()));
  // The sequence announces three bytes and has two, which leaves the INTEGER without its content.
  EXPECT_EQ(thrownBy([&] { read.decode(blob("30 03 02 01")); }), kAsn1Error);
}

TEST_F(CmpFixtures, StatusOfRejectionsAndErrors) {
  struct Case {
    const char* message;
    // Each number selects a child element one level further in, and -1 selects the last. In a
    // certificate response, 1 is the body after the header, and the final 1 is the status that
    // follows the request number.
    std::initializer_list<int> path;  // to the PKIStatusInfo
    const wchar_t* text;
  };
  // The mock server's rejection (-pkistatus 2, -failurebits 33554435,
  // -statusstring rejected) in a certificate response, and its error
  // message.
  const Case cases[] = {
      {"cp_rejected_pbm", {1, 0, -1, 0, 1}, L"rejected"},
      {"cp_rejected_sig", {1, 0, -1, 0, 1}, L"rejected"},
      {"error_pbm", {1, 0, 0}, L"error processing message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CBlob theirs = element(message(c.message), c.path);
    CPKIStatusInfo read;
    read.decode(theirs);
    EXPECT_EQ(read.get_pkiStatus(), psRejection);
    ASSERT_EQ(read.get_statusString().size(), 1u);
    EXPECT_STREQ(read.get_statusString().front().get_value(), c.text);
    EXPECT_EQ(read.get_statusString().front().get_language(), CLanguageTagDefaultRead());

    CPKIStatusInfo ours(psRejection);
    ours.put_failureInfo(read.get_failureInfo());
    // The default tag adds no prefix, so the rebuilt text can match the plain string that OpenSSL
    // wrote.
    ours.put_statusString(CPKIFreeText(c.text, CLanguageTagDefaultRead()));
    EXPECT_EQ(hex(ours.encode()), hex(theirs));
  }
  CPKIStatusInfo rejected;
  rejected.decode(element(message("cp_rejected_pbm"), {1, 0, -1, 0, 1}));
  // The failure bits given to the mock server are 33554435 = 2^25 + 2 + 1, which are bits 25, 1
  // and 0.
  EXPECT_EQ(rejected.get_failureInfo(), bits({0, 1, 25}));
}

TEST_F(CmpFixtures, GeneralInformationOfHeadersAndReplies) {
  // The implicit confirmation of a response header (the [8] element: an
  // infoType the information set does not know, with a NULL value).
  const CBlob header = element(message("ip_pbm"), {0, -1});
  // The value of an infoType outside the information set is kept as the raw element, so its NULL
  // comes back as 05 00 and can be written again unchanged.
  CInfoTypeAndValueList read =
      decodeInfos<asn1data::ASN1C_PKIHeader_generalInfo, asn1data::ASN1T_PKIHeader_generalInfo>(header);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_STREQ(read.front().get_infoType(), kImplicitConfirm);
  EXPECT_EQ(hex(read.front().get_infoValue()), "05 00");
  CInfoTypeAndValueList ours;
  ours.insert(CInfoTypeAndValue(kImplicitConfirm, blob("05 00")));
  EXPECT_EQ(hex(encodeInfos<asn1data::ASN1C_PKIHeader_generalInfo, asn1data::ASN1T_PKIHeader_generalInfo>(ours)),
            hex(header));

  // The general reply to a request for the key pair types: the known
  // infoType without a value.
  for (const char* name : {"genm_pbm", "genp_pbm", "genp_sig"}) {
    SCOPED_TRACE(name);
    const CBlob content = element(message(name), {1, 0});
    read = decodeInfos<asn1data::ASN1C_GenRepContent, asn1data::ASN1T_GenRepContent>(content);
    ASSERT_EQ(read.size(), 1u);
    // An entry without a value equals one built from the infoType alone, and it is also written
    // without one.
    EXPECT_EQ(read.front(), CInfoTypeAndValue(kSignKeyPairTypes));
    EXPECT_EQ(hex(encodeInfos<asn1data::ASN1C_GenRepContent, asn1data::ASN1T_GenRepContent>(read)), hex(content));
  }
}

TEST(InfoTypeAndValues, ResolvedThroughTheInformationSet) {
  using List = asn1data::ASN1T_GenMsgContent;
  using Control = asn1data::ASN1C_GenMsgContent;
  // The key pair types with a value of the type (a SEQUENCE OF algorithm
  // identifiers), an infoType no object stands for with any element, and
  // one without a value.
  const CBlob keyPairTypes = blob("30 0C 30 0A 06 08 2A 86 48 CE 3D 04 03 02");
  CInfoTypeAndValueList list;
  list.insert(CInfoTypeAndValue(kSignKeyPairTypes, keyPairTypes));
  list.insert(CInfoTypeAndValue("1.2.3.4", blob("04 02 AA BB")));
  list.insert(CInfoTypeAndValue("1.2.3.5"));
  const CBlob encoded = encodeInfos<Control, List>(list);
  // The length 2C is 44 bytes: 26 for the known type with its value, 11 for the unknown type with
  // an OCTET STRING, and 7 for the entry without a value.
  EXPECT_EQ(hex(encoded), "30 2C 30 18 06 08 2B 06 01 05 05 07 04 02 " + hex(keyPairTypes) +
                              " 30 09 06 03 2A 03 04 04 02 AA BB 30 05 06 03 2A 03 05");
  CInfoTypeAndValueList read = decodeInfos<Control, List>(encoded);
  EXPECT_EQ(static_cast<const std::list<CInfoTypeAndValue>&>(read),
            static_cast<const std::list<CInfoTypeAndValue>&>(list));

  struct Case {
    const char* what;
    CInfoTypeAndValue value;
    HRESULT hr;
  };
  // The causes give different codes: a value that does not fit its known type is an ASN.1 error,
  // and a malformed infoType is an invalid argument.
  const Case cases[] = {
      {"a value not of the known type", CInfoTypeAndValue(kSignKeyPairTypes, blob("04 01 00")), kAsn1Error},
      {"an infoType that is no identifier", CInfoTypeAndValue("key pair types", keyPairTypes), kInvalidArg},
  };
  for (const Case& c : cases) {
    CInfoTypeAndValueList bad;
    bad.push_back(c.value);
    EXPECT_EQ(thrownBy([&] { encodeInfos<Control, List>(bad); }), c.hr) << c.what;
  }

  // Look-ups see the first entry of an infoType.
  read.push_back(CInfoTypeAndValue("1.2.3.4", blob("05 00")));
  read.insert(CInfoTypeAndValue("1.2.3.4", blob("01 01 FF")));
  EXPECT_EQ(read.size(), 4u);
  EXPECT_EQ(hex(std::next(read.begin())->get_infoValue()), "01 01 FF");
  EXPECT_EQ(hex(read.back().get_infoValue()), "05 00");
  EXPECT_EQ(read.remove("1.2.3.9"), read.end());
  // Here remove takes away the first match alone and returns the entry after it, unlike the free
  // text's remove, which takes every match. The later find then reaches the entry that had been
  // pushed.
  EXPECT_EQ(read.remove("1.2.3.4")->get_infoType(), std::string("1.2.3.5"));
  EXPECT_EQ(read.size(), 3u);
  EXPECT_EQ(hex(read.find("1.2.3.4")->get_infoValue()), "05 00");
  // A leading zero in the last arc is enough for the look-up to miss the entry.
  EXPECT_EQ(read.find("1.2.3.04"), read.end());
}

TEST_F(CmpFixtures, CertIdOfARevocationResponse) {
  // The certificate that the mock server revoked, named by issuer and serial.
  const CBlob theirs = element(message("rp_pbm"), {1, 0, 1, 0, 0});
  CCertId read;
  asn1Decode<ASN1T_CertId_traits>(theirs, read);
  ASSERT_NE(read.issuer.get_directoryName(), nullptr);
  CName issuer;
  issuer.decode(*read.issuer.get_directoryName());
  EXPECT_EQ(std::wstring(issuer.toString().c_str()), L"CN=Test CA");
  // The content 10 03 is the serial number 0x1003, most significant byte first, which the array
  // below repeats.
  EXPECT_EQ(hex(read.serialNumber.encode()), "02 02 10 03");

  CCertId ours;
  ours.issuer.put_directoryName(CName(L"CN=Test CA").encode());
  const unsigned char serial[] = {0x10, 0x03};
  ours.serialNumber = CBigInteger(serial, sizeof serial);
  // An equal encoding shows that issuer and serial number are all there is in the identifier.
  EXPECT_EQ(hex(encodeCertId(ours)), hex(theirs));
}

TEST(RevAnnContent, EncodedWithItsCrlDetails) {
  CCertId certId;
  certId.issuer.put_directoryName(CName(L"CN=Test CA").encode());
  const unsigned char serial[] = {0x10, 0x03};
  certId.serialNumber = CBigInteger(serial, sizeof serial);
  // The arguments run from year to second. The first date becomes the 15 characters
  // 20260102030405Z, which is the first 18 0F element below.
  const CDateTime willBeRevokedAt(2026u, 1u, 2u, 3u, 4u, 5u, 0u, 0u);
  const CDateTime badSinceDate(2025u, 12u, 31u, 23u, 59u, 59u, 0u, 0u);
  CRevAnnContent announcement(psRevocationWarning, certId, willBeRevokedAt, badSinceDate);
  const std::string certIdHex = hex(encodeCertId(certId));
  const std::string times =
      "18 0F 32 30 32 36 30 31 30 32 30 33 30 34 30 35 5A "
      "18 0F 32 30 32 35 31 32 33 31 32 33 35 39 35 39 5A";
  // The length 41 is 65 bytes: 3 for the status, 28 for the certificate identifier and 34 for the
  // two times.
  EXPECT_EQ(hex(announcement.encode()), "30 41 02 01 04 " + certIdHex + " " + times);

  // CRL details: an empty list is left out.
  CExtensions details;
  announcement.put_crlDetails(&details);
  EXPECT_EQ(hex(announcement.encode()).substr(0, 5), "30 41");
  CRevAnnContent read;
  read.decode(announcement.encode());
  EXPECT_EQ(read.get_crlDetails(), nullptr);

  details.insert(CExtension(CExtCRLReason(crKeyCompromise), false));
  // The list is put in again after the insert so that the announcement takes up the new entry. The
  // reason code adds 14 bytes, and the length goes from 41 to 4F. The critical flag is false, the
  // default, so it is left out.
  announcement.put_crlDetails(&details);
  const CBlob encoded = announcement.encode();
  EXPECT_EQ(hex(encoded), "30 4F 02 01 04 " + certIdHex + " " + times + " 30 0C 30 0A 06 03 55 1D 15 04 03 0A 01 01");
  read.decode(encoded);
  EXPECT_EQ(read.get_status(), psRevocationWarning);
  EXPECT_EQ(read.get_certId().issuer, certId.issuer);
  EXPECT_EQ(read.get_certId().serialNumber, certId.serialNumber);
  EXPECT_EQ(read.get_willBeRevokedAt(), willBeRevokedAt);
  EXPECT_EQ(read.get_badSinceDate(), badSinceDate);
  ASSERT_NE(read.get_crlDetails(), nullptr);
  EXPECT_EQ(*read.get_crlDetails(), details);

  // Copies are deep.
  CRevAnnContent copy(read);
  // Changing the source after copying shows that the copy shares neither the CRL details nor the
  // status with it.
  read.put_crlDetails(nullptr);
  read.put_status(psGranted);
  ASSERT_NE(copy.get_crlDetails(), nullptr);
  EXPECT_EQ(hex(copy.encode()), hex(encoded));
  read = copy;
  read = read;
  EXPECT_EQ(hex(read.encode()), hex(encoded));

  // A default announcement can be read; it names no certificate to encode.
  const CRevAnnContent empty;
  EXPECT_EQ(empty.get_status(), psGranted);
  EXPECT_EQ(empty.get_crlDetails(), nullptr);
  EXPECT_EQ(empty.get_willBeRevokedAt(), CDateTime(0L, 0u));
  EXPECT_EQ(empty.get_certId().issuer.get_type(), 0u);
  EXPECT_EQ(thrownBy([&] { empty.encode(); }), kInvalidArg);
  // A status alone is not enough; the certificate identifier and the times after it are required.
  EXPECT_EQ(thrownBy([&] { read.decode(blob("30 03 02 01 04")); }), kAsn1Error);
}

TEST(BigIntegerText, ThirtyTwoBitNumbers) {
  ASN1BERDecodeBuffer context;
  struct Case {
    unsigned int number;
    const char* text;
  };
  // Writing pads to eight hex digits whatever the number is, so 5 and 0 take the same length as
  // the largest 32-bit value.
  const Case cases[] = {{5, "0x00000005"}, {256, "0x00000100"}, {0, "0x00000000"}, {0xFFFFFFFFu, "0xFFFFFFFF"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(DWORDToASN1BigInteger(context.getCtxtPtr(), c.number), c.text);
    EXPECT_EQ(ASN1BigIntegerToDWORD(c.text), c.number);
  }
  // Reading accepts fewer than eight digits and also an odd number of them.
  EXPECT_EQ(ASN1BigIntegerToDWORD("0x0100"), 256u);
  EXPECT_EQ(ASN1BigIntegerToDWORD("0x5"), 5u);
  // Ten digits are refused although the value is 5, so leading zeros count towards the length. A
  // missing prefix or a prefix without digits is an ASN.1 error instead.
  EXPECT_EQ(thrownBy([] { ASN1BigIntegerToDWORD("0x0000000005"); }), kInvalidArg);
  for (const char* bad : {"5", "0x", ""}) {
    EXPECT_EQ(thrownBy([&] { ASN1BigIntegerToDWORD(bad); }), kAsn1Error) << bad;
  }
}

}  // namespace
