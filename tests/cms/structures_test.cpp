// The message-syntax and S/MIME types on encodings built here: the shapes
// OpenSSL cannot be told to make (authenticated data, extended certificates,
// countersignatures, unprotected attributes, other recipients, user keying
// material, key identifiers with a date and other attributes), and the
// decoding positions, constraints and failures of every type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BerTestSupport.h"
#include "CmsTestSupport.h"
#include "CodecTestSupport.h"
#include "CryptographicMessageSyntax.h"
#include "CryptographicMessageSyntaxTable.h"
#include "PKIX1Explicit88.h"
#include "SecureMimeMessageV3.h"

using namespace asn1data;
using namespace asn1test;

namespace {

// Identifiers and small elements, as complete TLVs.
const Bytes kData = hex("06 09 2A 86 48 86 F7 0D 01 07 01");
// With this type the content is decoded as signed data, so content of another shape fails; it does
// not stay encoded as it does under kTstInfo.
const Bytes kSignedData = hex("06 09 2A 86 48 86 F7 0D 01 07 02");
const Bytes kAuthData = hex("06 0B 2A 86 48 86 F7 0D 01 09 10 01 02");
// Serves as the content type that has no typed decoding: whatever stands under it is carried as
// encoded octets.
const Bytes kTstInfo = hex("06 0B 2A 86 48 86 F7 0D 01 09 10 01 04");
const Bytes kContentType = hex("06 09 2A 86 48 86 F7 0D 01 09 03");
const Bytes kCountersignature = hex("06 09 2A 86 48 86 F7 0D 01 09 06");
// An AlgorithmIdentifier with explicit NULL parameters: 11 octets of identifier and 2 of NULL make
// the length 0D. kHmacSha256 and kAesWrap leave the parameters out, so both forms pass through the
// tests.
const Bytes kSha256 = hex("30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00");
const Bytes kHmacSha256 = hex("30 0A 06 08 2A 86 48 86 F7 0D 02 09");
const Bytes kAesWrap = hex("30 0B 06 09 60 86 48 01 65 03 04 01 05");
const Bytes kRsa = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00");
// The arc 99999 takes three base-128 octets, 86 8D 1F: 6 * 16384 + 13 * 128 + 31 = 99999.
const Bytes kOtherOid = hex("06 09 2B 06 01 04 01 86 8D 1F 05");  // 1.3.6.1.4.1.99999.5
const Bytes kNull = hex("05 00");

// A context-specific tag with the constructed bit clear, where ctx gives the constructed form. The
// content is taken as it is, so prim(0, octetString({7})) yields 80 03 04 01 07. The number must
// stay below 31, because a larger one needs the multi-octet tag form.
Bytes prim(uint8_t n, const Bytes& content) { return tlv(static_cast<uint8_t>(0x80 | n), content); }
Bytes octetString(const Bytes& content) { return tlv(0x04, content); }
// One content octet only, so n must be below 0x80 to read as a positive number; 128 has to be
// spelled out as 02 02 00 80, as the version tests do.
Bytes integer(uint8_t n) { return tlv(0x02, {n}); }
Bytes generalizedTime(const char* text) { return tlv(0x18, Bytes(text, text + std::char_traits<char>::length(text))); }

// Strips the outer tag and length, so that the contents can be put under another tag or an
// indefinite length. It copies up to the end of the input, so der must be exactly one element of
// definite length. For kHmacSha256 the leading 30 0A goes and the result starts with 06 08.
Bytes contentsOf(const Bytes& der) {
  Element e = readElement(der, 0);
  return Bytes(der.begin() + static_cast<long>(e.contents), der.end());
}

// Name "CN=Test", an issuer and serial number with it.
const Bytes kName = seq({set({seq({hex("06 03 55 04 03"), tlv(0x0C, {'T', 'e', 's', 't'})})})});
// Contents of 17 + 3 octets. The serial number is small enough for one octet and reads back as the
// text 0x05.
const Bytes kIssuerAndSerial = seq({kName, integer(5)});
// An attribute is a type and a SET of values; here the content-type attribute with the identifier
// of plain data as its single value.
const Bytes kAttribute = seq({kContentType, set({kData})});

// Control and Value are separate parameters because several control classes work on one plain
// type: ASN1C_IV takes ASN1TDynOctStr, and ASN1C_RC2wrapParameter takes int32_t.
template <class Control, class Value>
Outcome decodeAndEncode(const Bytes& input) {
  Value value;
  DecodeSession session(input);
  // The session goes along with the value, so it is still alive while the decoded value is encoded
  // again.
  return readBack<Control>(session, value);
}

// One row of a test table. The members are filled by position, so every table keeps the order
// name, function, input, status.
struct Case {
  const char* what;
  // A plain function pointer hides the type under test, so rows for different types can share one
  // table.
  Outcome (*run)(const Bytes&);
  Bytes input;
  // Either 0, which also demands that the value is written back, or the exact error code. The code
  // matters, since tests tell a missing element from an extra one.
  int status;
};

// A case that decodes writes back its input, byte for byte (with definite
// lengths where the input had indefinite ones).
void check(const Case& c) {
  // The rows of a table share the same checking lines, so only this name tells which row failed.
  SCOPED_TRACE(c.what);
  Outcome r = c.run(c.input);
  // An expectation and not an assertion: a row with the wrong status is reported and the remaining
  // rows still run.
  EXPECT_EQ(r.status, c.status);
  if (c.status == 0) {
    EXPECT_EQ(r.bytes, definite(c.input));
  }
}

// A function without parameters that returns a pointer to a function from Bytes to Outcome. The
// tables therefore need the call parentheses after the template arguments.
template <class Control, class Value>
Outcome (*with())(const Bytes&) {
  return &decodeAndEncode<Control, Value>;
}

}  // namespace

// -- content information -------------------------------------------------------

TEST(ContentInfo, PositionsOfItsTwoElements) {
  // Position is judged by tag, not by count: [1] in the place of [0] is an extra element, not a
  // missing one. ContentInfo requires its content, while the encapsulated form may end after the
  // type. In the signed data row an octet string, tag 04, stands where a SEQUENCE is required,
  // hence the not-found status.
  const Case cases[] = {
      {"data", with<ASN1C_ContentInfo, ASN1T_ContentInfo>(), seq({kData, ctx(0, {octetString({1, 2})})}), 0},
      {"an unlisted type stays encoded", with<ASN1C_ContentInfo, ASN1T_ContentInfo>(),
       seq({kTstInfo, ctx(0, {integer(5)})}), 0},
      {"only the content type", with<ASN1C_ContentInfo, ASN1T_ContentInfo>(), seq({kSignedData}),
       ASN1RT_MISSING_ELEMENT},
      {"content under [1]", with<ASN1C_ContentInfo, ASN1T_ContentInfo>(), seq({kData, ctx(1, {octetString({})})}),
       ASN1RT_EXTRA_ELEMENT},
      {"a third element", with<ASN1C_ContentInfo, ASN1T_ContentInfo>(),
       seq({kData, ctx(0, {octetString({})}), kNull}), ASN1RT_EXTRA_ELEMENT},
      {"a signed data that is not one", with<ASN1C_ContentInfo, ASN1T_ContentInfo>(),
       seq({kSignedData, ctx(0, {octetString({})})}), ASN1RT_NOT_FOUND},
      {"encapsulated without content", with<ASN1C_EncapsulatedContentInfo, ASN1T_EncapsulatedContentInfo>(),
       seq({kData}), 0},
      {"encapsulated without a type", with<ASN1C_EncapsulatedContentInfo, ASN1T_EncapsulatedContentInfo>(),
       tlv(0x30, {}), ASN1RT_MISSING_ELEMENT},
      {"encapsulated with a third element", with<ASN1C_EncapsulatedContentInfo, ASN1T_EncapsulatedContentInfo>(),
       seq({kData, ctx(0, {octetString({})}), kNull}), ASN1RT_EXTRA_ELEMENT},
  };
  for (const Case& c : cases) check(c);
}

// The [0] wrapper is matched by its number alone; written back constructed.
TEST(ContentInfo, PrimitiveWrapperIsAccepted) {
  // The input holds 80 03 04 01 07 and the expected output A0 03 04 01 07; only the constructed
  // bit of the wrapper differs.
  Bytes input = seq({kData, prim(0, octetString({7}))});
  ASN1T_ContentInfo value;
  DecodeSession session(input);
  ASSERT_EQ(session.decode<ASN1C_ContentInfo>(value).status, 0);
  // An assertion, because the next line dereferences the pointer.
  ASSERT_NE(value.content.decoded, nullptr);
  // The typed value hangs on an untyped pointer whose real type follows from the content type; for
  // plain data it is an octet string.
  EXPECT_EQ(octets(*static_cast<ASN1TDynOctStr*>(value.content.decoded)), Bytes{7});
  EXPECT_EQ(encodeValue<ASN1C_ContentInfo>(value).bytes, seq({kData, ctx(0, {octetString({7})})}));
}

// The encoder does not refuse a value in which only the type is set: it writes the [0] wrapper
// with nothing inside, A0 00. Decoding needs no part in this, so there is no session.
TEST(ContentInfo, EmptyContentWithoutATypedValue) {
  ASN1T_ContentInfo value;
  value.contentType = ASN1TObjId(id_ct_contentInfo);
  // The identifier is spelled out in octets, so the library's constant is checked together with
  // the empty wrapper.
  EXPECT_EQ(encodeValue<ASN1C_ContentInfo>(value).bytes, seq({hex("06 0B 2A 86 48 86 F7 0D 01 09 10 01 06"),
                                                              hex("A0 00")}));
}

// A content octet string in segments is joined, and the content type read
// from the joined octets; written back as one primitive string.
TEST(ContentInfo, SegmentedEncapsulatedContent) {
  // The inner SEQUENCE has 13 octets, split into 5 and 8. The cut falls inside the object
  // identifier, after 30 0B 06 09 2A, so neither segment can be decoded alone and the octets must
  // be joined first.
  Bytes inner = seq({kData});
  Bytes half1(inner.begin(), inner.begin() + 5), half2(inner.begin() + 5, inner.end());
  Bytes input = seq({kSignedData, ctx(0, {tlv(0x24, concat({octetString(half1), octetString(half2)}))})});
  ASN1T_EncapsulatedContentInfo value;
  DecodeSession session(input);
  // Signed data starts with its version, an INTEGER, and here an object identifier stands in that
  // place. The failure leaves the joined octets in the value, which the next check relies on.
  ASSERT_EQ(session.decode<ASN1C_EncapsulatedContentInfo>(value).status, ASN1RT_NOT_FOUND);
  // (a data content info is no signed data: the typed decode fails after the
  // octets were joined)
  EXPECT_EQ(octets(value.eContent), inner);

  // The text abcdef in two segments of three. It is no valid encoding of anything, so success also
  // shows that the octets of plain data are not decoded further.
  Bytes data = concat({hex("04 03 61 62 63"), hex("04 03 64 65 66")});
  Bytes plain = seq({kData, ctx(0, {tlv(0x24, data)})});
  ASN1T_EncapsulatedContentInfo text;
  DecodeSession again(plain);
  ASSERT_EQ(again.decode<ASN1C_EncapsulatedContentInfo>(text).status, 0);
  EXPECT_EQ(octets(text.eContent), hex("61 62 63 64 65 66"));
  EXPECT_EQ(encodeValue<ASN1C_EncapsulatedContentInfo>(text).bytes, seq({kData, ctx(0, {octetString(hex("61 62 63 64 65 66"))})}));
}

// A listed content type with no octets decodes without a typed value.
TEST(ContentInfo, EmptyEncapsulatedContentOfAListedType) {
  // Zero octets cannot hold a signed data value, yet this is not an error: the typed decoding is
  // left out.
  Bytes input = seq({kSignedData, ctx(0, {octetString({})})});
  ASN1T_EncapsulatedContentInfo value;
  DecodeSession session(input);
  ASSERT_EQ(session.decode<ASN1C_EncapsulatedContentInfo>(value).status, 0);
  // Presence and typed value are independent. Code that reads the content must test the pointer
  // even when the presence bit is set and the type is a listed one.
  EXPECT_TRUE(value.presence.eContentPresent);
  EXPECT_EQ(value.eContentObject.decoded, nullptr);
}

// -- versions, attribute sets ------------------------------------------------------

TEST(BasicTypes, VersionsAreUnsignedAndUnchecked) {
  // A table of its own, because a version row needs the expected number as well as the status.
  struct VersionCase {
    Bytes input;
    int status;
    uint32_t value;
  };
  // The leading 00 keeps the number positive: 00 80 is 128, and 00 FF FF FF FF is the largest
  // value that fits 32 bits. 01 00 00 00 00 is 2^32, one too many. The last row holds only the
  // value 1 but is refused as well, because six octets are too long.
  const VersionCase cases[] = {
      {hex("02 01 03"), 0, 3},
      {hex("02 02 00 80"), 0, 128},
      {hex("02 05 00 FF FF FF FF"), 0, 0xFFFFFFFFu},
      {hex("02 05 01 00 00 00 00"), ASN1RT_INT_OVERFLOW, 0},
      {hex("02 06 00 00 00 00 00 01"), ASN1RT_INT_OVERFLOW, 0},
  };
  for (const VersionCase& c : cases) {
    uint32_t version = 0;
    DecodeSession session(c.input);
    // An assertion here ends the whole test at the first row with a wrong status; the rows after
    // it do not run.
    ASSERT_EQ(session.decode<ASN1C_CMSVersion>(version).status, c.status);
    // After an expected overflow there is no number to compare, so the value column of those rows
    // has no effect.
    if (c.status != 0) continue;
    EXPECT_EQ(version, c.value);
    EXPECT_EQ(encodeValue<ASN1C_CMSVersion>(version).bytes, c.input);
  }
}

// The two kinds of set differ in their lower bound: signed attributes need one member, while
// digest algorithms may be an empty SET, 31 00. The bound holds in both directions, on encoding
// and on decoding.
TEST(BasicTypes, AttributeSetsHoldOneAttributeAtLeast) {
  ASN1T_SignedAttributes empty;
  Outcome encoded = encodeValue<ASN1C_SignedAttributes>(empty);
  EXPECT_EQ(encoded.status, ASN1RT_CONSTRAINT);
  // A constraint failure carries the field expression and the offending value as text, so both are
  // part of what callers see.
  EXPECT_EQ(encoded.text, "pvalue->count");
  EXPECT_EQ(encoded.number, "0");
  ASN1T_SignedAttributes decoded;
  EXPECT_EQ(decodeValue<ASN1C_SignedAttributes>(hex("31 00"), decoded).status, ASN1RT_CONSTRAINT);
  ASN1T_DigestAlgorithmIdentifiers none;
  EXPECT_EQ(encodeValue<ASN1C_DigestAlgorithmIdentifiers>(none).bytes, hex("31 00"));
  EXPECT_EQ(decodeValue<ASN1C_DigestAlgorithmIdentifiers>(hex("31 00"), none).status, 0);
}

// -- signed data -------------------------------------------------------------------

namespace {

// A signer without attributes, or with the attribute sets given as complete
// [0] / [1] elements.
Bytes signerInfo(const Bytes& signedAttrs = {}, const Bytes& unsignedAttrs = {}) {
  // An empty argument adds no octets to the SEQUENCE, so signerInfo() has five elements and each
  // attribute set adds one. The order is fixed: signed attributes stand between the digest
  // algorithm and the signature algorithm, unsigned ones at the very end. The signature is two
  // arbitrary octets, which the codec carries without verifying.
  return seq({integer(1), kIssuerAndSerial, kSha256, signedAttrs, kRsa, octetString({0xAA, 0xBB}), unsignedAttrs});
}

}  // namespace

// A countersignature is a signer info inside an unsigned attribute; no
// object of the attribute set types it, so it stays encoded, and reads as a
// countersignature of its own.
TEST(SignedData, CountersignatureInTheUnsignedAttributes) {
  Bytes counter = signerInfo(ctx(0, {kAttribute}));
  // The complete inner signer info becomes the single value of the attribute, and the attribute
  // goes under [1]; the signer therefore nests one signer info in another.
  Bytes signer = signerInfo(ctx(0, {kAttribute}), ctx(1, {seq({kCountersignature, set({counter})})}));
  Bytes input = seq({integer(1), set({kSha256}), seq({kData, ctx(0, {octetString({1})})}), set({signer})});
  ASN1T_SignedData sd;
  DecodeSession session(input);
  ASSERT_EQ(session.decode<ASN1C_SignedData>(sd).status, 0);
  // List nodes hold untyped pointers, so the cast has to name the element type of that list:
  // signer infos here, attributes and then open values below.
  const auto& info = *static_cast<ASN1T_SignerInfo*>(sd.signerInfos.head->data);
  ASSERT_TRUE(info.presence.unsignedAttrsPresent);
  const auto& attribute = *static_cast<ASN1T_Attribute*>(info.unsignedAttrs.head->data);
  const auto& value = *static_cast<Asn1TObject*>(attribute.values.head->data);
  // No typed value was made, so the octets in encoded are the sole form of the countersignature.
  EXPECT_EQ(value.decoded, nullptr);
  // Pointer and length are copied into a Bytes, which can be compared and decoded again. The
  // octets are a complete element with tag and length, hence equal to counter.
  Bytes held(value.encoded.data, value.encoded.data + value.encoded.numocts);
  EXPECT_EQ(held, counter);
  ASN1T_SignerInfo countersignature;
  // A countersignature has the structure of a signer info and is decoded into the same value type
  // by its own control class.
  EXPECT_EQ(decodeValue<ASN1C_Countersignature>(held, countersignature).status, 0);
  // The untyped attribute value is written from its kept octets, so the message comes back
  // unchanged.
  EXPECT_EQ(encodeValue<ASN1C_SignedData>(sd).bytes, input);
}

TEST(SignedData, PositionsAndIdentifiers) {
  const Bytes signature = octetString({0xAA});
  // The tag [0] has two meanings here: primitive after the version it is a key identifier,
  // constructed after the digest algorithm it holds the signed attributes. A constructed one in
  // the first place matches no alternative. After the signature only [1] fits, so [0] there is
  // extra. The row cut short lacks the 00 00 that ends A1 80. The signers may be an empty SET, but
  // the SET itself must be there.
  const Case cases[] = {
      {"signer without attributes", with<ASN1C_SignerInfo, ASN1T_SignerInfo>(), signerInfo(), 0},
      {"key identifier as a primitive [0]", with<ASN1C_SignerInfo, ASN1T_SignerInfo>(),
       seq({integer(3), prim(0, {1, 2, 3}), kSha256, kRsa, signature}), 0},
      {"key identifier as a constructed [0]", with<ASN1C_SignerInfo, ASN1T_SignerInfo>(),
       seq({integer(3), ctx(0, {octetString({1, 2, 3})}), kSha256, kRsa, signature}), ASN1RT_NO_ALTERNATIVE},
      {"signed attributes after the signature", with<ASN1C_SignerInfo, ASN1T_SignerInfo>(),
       seq({integer(1), kIssuerAndSerial, kSha256, kRsa, signature, ctx(0, {kAttribute})}), ASN1RT_EXTRA_ELEMENT},
      {"ending after the signature algorithm", with<ASN1C_SignerInfo, ASN1T_SignerInfo>(),
       seq({integer(1), kIssuerAndSerial, kSha256, kRsa}), ASN1RT_MISSING_ELEMENT},
      {"signed attributes of indefinite length", with<ASN1C_SignerInfo, ASN1T_SignerInfo>(),
       concat({hex("30 80"), integer(1), kIssuerAndSerial, kSha256, hex("A0 80"), kAttribute, hex("00 00"), kRsa,
               signature, hex("00 00")}),
       0},
      {"unsigned attributes of indefinite length, cut short", with<ASN1C_SignerInfo, ASN1T_SignerInfo>(),
       seq({integer(1), kIssuerAndSerial, kSha256, kRsa, signature, hex("A1 80"), kAttribute}), ASN1RT_BAD_LENGTH},
      {"signed data without certificates and CRLs", with<ASN1C_SignedData, ASN1T_SignedData>(),
       seq({integer(1), set({}), seq({kData}), set({})}), 0},
      {"signed data without signers", with<ASN1C_SignedData, ASN1T_SignedData>(),
       seq({integer(1), set({}), seq({kData})}), ASN1RT_MISSING_ELEMENT},
  };
  for (const Case& c : cases) check(c);
}

TEST(SignedData, EmptySignedAttributesAreRefused) {
  ASN1T_SignerInfo signer;
  // A signer without attributes leaves an empty list and a cleared presence bit to start from.
  DecodeSession session(signerInfo());
  ASSERT_EQ(session.decode<ASN1C_SignerInfo>(signer).status, 0);
  // Setting the bit alone claims a set with no members. The encoder has to refuse it, not write an
  // empty [0], because the set needs one attribute at least.
  signer.presence.signedAttrsPresent = 1;
  EXPECT_EQ(encodeValue<ASN1C_SignerInfo>(signer).status, ASN1RT_CONSTRAINT);
}

// Signers built in any order are written in DER order.
TEST(SignedData, SignerInfosWrittenInDerOrder) {
  // Both encodings start with 30, so the length octet decides: the signer without attributes has
  // 59 octets of contents, 3B, and the one with an attribute 87, 57. The shorter one therefore
  // comes first.
  Bytes longer = signerInfo(ctx(0, {kAttribute}));
  Bytes shorter = signerInfo();
  ASN1T_SignerInfos infos;
  // The SET is put together from tag and concatenated elements to keep the wrong order. The
  // decoder accepts it; sorting is left to the encoder.
  DecodeSession session(tlv(0x31, concat({longer, shorter})));
  ASSERT_EQ(session.decode<ASN1C_SignerInfos>(infos).status, 0);
  EXPECT_EQ(encodeValue<ASN1C_SignerInfos>(infos).bytes, set({shorter, longer}));
}

// -- certificate sets and originator information ---------------------------------

TEST(CertificateSets, ChoicesAndOriginatorInformation) {
  // Both parts of the originator information are optional, so an empty SEQUENCE is valid, but
  // their order is fixed: once [1] was read, [0] is an extra element. In 30 02 A0 80 the outer
  // length leaves no room for the 00 00 that the inner element needs.
  const Case cases[] = {
      {"a primitive [0] choice", with<ASN1C_CertificateChoices, ASN1T_CertificateChoices>(), prim(0, {1}),
       ASN1RT_NO_ALTERNATIVE},
      {"an other-format certificate [3]", with<ASN1C_CertificateChoicesRaw, ASN1T_CertificateChoicesRaw>(),
       ctx(3, {seq({kOtherOid, kNull})}), ASN1RT_NO_ALTERNATIVE},
      {"an empty set", with<ASN1C_CertificateSet, ASN1T_CertificateSet>(), set({}), 0},
      {"no originator information", with<ASN1C_OriginatorInfo, ASN1T_OriginatorInfo>(), seq({}), 0},
      {"CRLs before certificates", with<ASN1C_OriginatorInfo, ASN1T_OriginatorInfo>(),
       seq({ctx(1, {}), ctx(0, {})}), ASN1RT_EXTRA_ELEMENT},
      {"certificates of indefinite length, cut short", with<ASN1C_OriginatorInfo, ASN1T_OriginatorInfo>(),
       hex("30 02 A0 80"), ASN1RT_BAD_LENGTH},
      {"issuer and serial number", with<ASN1C_IssuerAndSerialNumber, ASN1T_IssuerAndSerialNumber>(),
       kIssuerAndSerial, 0},
      {"issuer and serial number and more", with<ASN1C_IssuerAndSerialNumber, ASN1T_IssuerAndSerialNumber>(),
       seq({kName, integer(5), kNull}), ASN1RT_EXTRA_ELEMENT},
  };
  for (const Case& c : cases) check(c);
  ASN1T_IssuerAndSerialNumber isn;
  DecodeSession session(kIssuerAndSerial);
  ASSERT_EQ(session.decode<ASN1C_IssuerAndSerialNumber>(isn).status, 0);
  // The serial number is held as hexadecimal text with a prefix and two digits for the octet, not
  // as a number.
  EXPECT_STREQ(isn.serialNumber, "0x05");
  // Neither 0 nor 4 names an alternative of this choice. The encoder has to report that, because
  // it could not know which member to write.
  for (uint32_t selector : {0u, 4u}) {
    ASN1T_CertificateChoices choice;
    choice.alternative = selector;
    EXPECT_EQ(encodeValue<ASN1C_CertificateChoices>(choice).status, ASN1RT_NO_ALTERNATIVE);
  }
}

// -- extended certificates ---------------------------------------------------------

TEST(ExtendedCertificates, ReadAndWrittenBackWhole) {
  // The certificate is the one part taken from a fixture file; everything around it is built here.
  REQUIRE_FIXTURE(cert, "signer_rsa.cer");
  Bytes info = seq({integer(7), cert, set({kAttribute})});
  // The first content octet of a BIT STRING counts the unused bits: 00 means that all 16 bits of
  // AB CD belong to the signature.
  Bytes extended = seq({info, kRsa, tlv(0x03, {0x00, 0xAB, 0xCD})});
  // As a certificate choice the tag A0 replaces the outer 30 and is not wrapped around it, hence
  // retagged and not ctx. Three elements are required, so two are too few and a NULL after the
  // third is extra.
  const Case cases[] = {
      {"extended certificate", with<ASN1C_ExtendedCertificate, ASN1T_ExtendedCertificate>(), extended, 0},
      {"as a certificate choice", with<ASN1C_CertificateChoices, ASN1T_CertificateChoices>(),
       retagged(0xA0, extended), 0},
      {"two elements", with<ASN1C_ExtendedCertificate, ASN1T_ExtendedCertificate>(), seq({info, kRsa}),
       ASN1RT_MISSING_ELEMENT},
      {"four elements", with<ASN1C_ExtendedCertificate, ASN1T_ExtendedCertificate>(),
       seq({info, kRsa, tlv(0x03, {0}), kNull}), ASN1RT_EXTRA_ELEMENT},
      {"indefinite, cut short", with<ASN1C_ExtendedCertificate, ASN1T_ExtendedCertificate>(),
       indefinite(extended, 0), ASN1RT_BAD_LENGTH},
  };
  for (const Case& c : cases) check(c);
  ASN1T_ExtendedCertificateInfo value;
  ASSERT_EQ(decodeValue<ASN1C_ExtendedCertificateInfo>(info, value).status, 0);
  EXPECT_EQ(value.version, 7u);
  // An empty attribute set does not encode.
  ASN1T_ExtendedCertificateInfo noAttributes;
  DecodeSession session(info);
  ASSERT_EQ(session.decode<ASN1C_ExtendedCertificateInfo>(noAttributes).status, 0);
  // The list is emptied by hand; count, head and tail have to change together to describe an empty
  // list.
  noAttributes.attributes.count = 0;
  noAttributes.attributes.head = noAttributes.attributes.tail = nullptr;
  EXPECT_EQ(encodeValue<ASN1C_ExtendedCertificateInfo>(noAttributes).status, ASN1RT_CONSTRAINT);
}

// -- digested, encrypted and authenticated data -------------------------------------

namespace {

// Builds the message with the five required elements or with the four optional ones added. The
// version is 0 or 3 accordingly, and the content is the text mac, which a later test looks for.
Bytes authenticatedData(bool everything) {
  Bytes recipients = set({seq({integer(0), kIssuerAndSerial, kRsa, octetString({0x11})})});
  Bytes encapsulated = seq({kData, ctx(0, {octetString({'m', 'a', 'c'})})});
  if (!everything) return seq({integer(0), recipients, kHmacSha256, encapsulated, octetString({0x22})});
  // Nine elements in their fixed order. The digest algorithm under [1] has no SEQUENCE header of
  // its own, since the tag replaces it: only the identifier and the NULL of kSha256 stand inside.
  // The originator information holds two empty sets.
  return seq({integer(3), ctx(0, {ctx(0, {}), ctx(1, {})}), recipients, kHmacSha256, ctx(1, {concat({hex("06 09 60 86 48 01 65 03 04 02 01"), kNull})}),
              encapsulated, ctx(2, {kAttribute}), octetString({0x22}), ctx(3, {kAttribute})});
}

}  // namespace

// The less obvious rows are two. Without its MAC algorithm, the content info passes for one, as it
// too is a SEQUENCE starting with an identifier; the failure comes at the octet string after it,
// as not found. In the row cut short, the single 00 00 closes the attributes and leaves the outer
// SEQUENCE open.
TEST(OtherData, DigestedEncryptedAndAuthenticated) {
  const Bytes digested = seq({integer(0), kSha256, seq({kData, ctx(0, {octetString({1})})}), octetString({2})});
  // The encrypted octets stand directly under the primitive [0], without an octet string header
  // inside.
  const Bytes cipher = seq({kData, hex("30 0B 06 09 60 86 48 01 65 03 04 01 02"), prim(0, {3, 4})});
  const Case cases[] = {
      {"digested data", with<ASN1C_DigestedData, ASN1T_DigestedData>(), digested, 0},
      {"digested data of three elements", with<ASN1C_DigestedData, ASN1T_DigestedData>(),
       seq({integer(0), kSha256, seq({kData})}), ASN1RT_MISSING_ELEMENT},
      {"digested data, both lengths indefinite", with<ASN1C_DigestedData, ASN1T_DigestedData>(), indefinite(digested),
       0},
      {"encrypted content info", with<ASN1C_EncryptedContentInfo, ASN1T_EncryptedContentInfo>(), cipher, 0},
      {"encrypted content info, only its type", with<ASN1C_EncryptedContentInfo, ASN1T_EncryptedContentInfo>(),
       seq({kData}), ASN1RT_MISSING_ELEMENT},
      {"encrypted content info, a third element other than [0]",
       with<ASN1C_EncryptedContentInfo, ASN1T_EncryptedContentInfo>(), seq({kData, kAesWrap, octetString({3})}),
       ASN1RT_EXTRA_ELEMENT},
      {"encrypted data with unprotected attributes", with<ASN1C_EncryptedData, ASN1T_EncryptedData>(),
       seq({integer(2), cipher, ctx(1, {kAttribute})}), 0},
      {"unprotected attributes of indefinite length, cut short", with<ASN1C_EncryptedData, ASN1T_EncryptedData>(),
       concat({hex("30 80"), integer(2), cipher, hex("A1 80"), kAttribute, hex("00 00")}), ASN1RT_BAD_LENGTH},
      {"authenticated data", with<ASN1C_AuthenticatedData, ASN1T_AuthenticatedData>(), authenticatedData(false), 0},
      {"authenticated data with every optional part", with<ASN1C_AuthenticatedData, ASN1T_AuthenticatedData>(),
       authenticatedData(true), 0},
      {"authenticated data without its MAC algorithm", with<ASN1C_AuthenticatedData, ASN1T_AuthenticatedData>(),
       seq({integer(0), set({}), seq({kData}), octetString({0x22})}), ASN1RT_NOT_FOUND},
  };
  for (const Case& c : cases) check(c);
}

// The encrypted content is written as a primitive [0]; a constructed one,
// of definite or indefinite length, is read as its joined segments.
TEST(OtherData, EncryptedContentInSegments) {
  const Bytes algorithm = hex("30 0B 06 09 60 86 48 01 65 03 04 01 02");
  const Bytes segments = concat({octetString({1, 2}), octetString({3})});
  // The same segments under a definite [0] and under an indefinite one. In the second input the
  // four zero octets are two end markers, the first for [0] and the second for the SEQUENCE.
  for (const Bytes& input : {seq({kData, algorithm, tlv(0xA0, segments)}),
                             concat({hex("30 80"), kData, algorithm, hex("A0 80"), segments, hex("00 00 00 00")})}) {
    ASN1T_EncryptedContentInfo value;
    DecodeSession session(input);
    ASSERT_EQ(session.decode<ASN1C_EncryptedContentInfo>(value).status, 0);
    // Shows that the end markers were read too; the joined octets alone would be right even if the
    // decoder stopped before them.
    EXPECT_EQ(session.consumed(), input.size());
    EXPECT_EQ(octets(value.encryptedContent), hex("01 02 03"));
    // Both inputs give the same output, 80 03 01 02 03 for the content: the segment borders are
    // not kept.
    EXPECT_EQ(encodeValue<ASN1C_EncryptedContentInfo>(value).bytes, seq({kData, algorithm, prim(0, {1, 2, 3})}));
  }
}

// An authenticated message inside a content info is typed through the set,
// and its encapsulated content is held by pointer.
TEST(OtherData, AuthenticatedDataThroughTheContentTypeSet) {
  // Using the form with every optional part sends all nine elements through the typed decoding of
  // the content info.
  Bytes input = seq({kAuthData, ctx(0, {authenticatedData(true)})});
  ASN1T_ContentInfo value;
  DecodeSession session(input);
  ASSERT_EQ(session.decode<ASN1C_ContentInfo>(value).status, 0);
  ASSERT_NE(value.content.decoded, nullptr);
  // The cast rests on the content type: authenticated data is a listed type, so the untyped
  // pointer leads to this structure.
  const auto& ad = *static_cast<ASN1T_AuthenticatedData*>(value.content.decoded);
  EXPECT_EQ(ad.version, 3u);
  EXPECT_TRUE(ad.presence.originatorInfoPresent && ad.presence.digestAlgorithmPresent &&
              ad.presence.authAttrsPresent && ad.presence.unauthAttrsPresent);
  // The content info is a separate object behind a pointer, which is checked before it is
  // followed.
  ASSERT_NE(ad.encapContentInfo, nullptr);
  EXPECT_EQ(octets(ad.encapContentInfo->eContent), hex("6D 61 63"));
  EXPECT_EQ(encodeValue<ASN1C_ContentInfo>(value).bytes, input);
}

// Without the encapsulated content there is nothing to write.
TEST(OtherData, MissingEncapsulatedContentIsRefusedBeforeAnythingIsWritten) {
  // A complete value is decoded first and only the pointer is cleared afterwards, so the refusal
  // can have no other cause than the absent content. The same is done for authenticated data
  // below.
  ASN1T_DigestedData dd;
  DecodeSession digested(seq({integer(0), kSha256, seq({kData}), octetString({2})}));
  ASSERT_EQ(digested.decode<ASN1C_DigestedData>(dd).status, 0);
  dd.encapContentInfo = nullptr;
  EXPECT_EQ(encodeValue<ASN1C_DigestedData>(dd).status, ASN1RT_MISSING_ELEMENT);
  ASN1T_AuthenticatedData ad;
  DecodeSession authenticated(authenticatedData(false));
  ASSERT_EQ(authenticated.decode<ASN1C_AuthenticatedData>(ad).status, 0);
  ad.encapContentInfo = nullptr;
  EXPECT_EQ(encodeValue<ASN1C_AuthenticatedData>(ad).status, ASN1RT_MISSING_ELEMENT);
}

// -- recipients ---------------------------------------------------------------------

namespace {

// Key transport is the one recipient kind that keeps its plain SEQUENCE tag in a recipient info,
// so these octets serve both as the type itself and as a choice.
const Bytes kKeyTrans = seq({integer(0), kIssuerAndSerial, kRsa, octetString({0x11})});
const Bytes kKekIdentifier = seq({octetString({0xC0, 0xFF, 0xEE})});
// Built with the tag 30 of the type itself. Inside a recipient info the tag becomes A2, by
// retagging or by wrapping the bare contents; kPassword gets A3 in the same way.
const Bytes kKek = seq({integer(4), kKekIdentifier, kAesWrap, octetString({0x33})});
const Bytes kPassword = seq({integer(0), kAesWrap, octetString({0x44})});
// An identifier followed by a value of free type. As a SEQUENCE it cannot be taken for the date
// that may stand before it.
const Bytes kOtherKey = seq({kOtherOid, integer(9)});

}  // namespace

TEST(Recipients, EveryKindAndItsFailures) {
  // Date and other attribute are optional and told apart by their tags, 18 and 30. The recipient
  // key identifier and the KEK identifier share this layout, so one encoding serves both.
  const Bytes keyIdentifierWithEverything =
      seq({octetString({1}), generalizedTime("20250101000000Z"), kOtherKey});
  // A recipient info is chosen by its whole tag: A2 is a KEK recipient and A4 any other kind,
  // while 81 and 31 match nothing. The tags replace the SEQUENCE header, so contentsOf supplies
  // what stands inside A2 80 and the key derivation's A0 80. A UTCTime, tag 17, is neither date
  // nor other attribute and counts as extra. Open values may carry any tag, even [5] or [7].
  const Case cases[] = {
      {"key transport by key identifier", with<ASN1C_KeyTransRecipientInfo, ASN1T_KeyTransRecipientInfo>(),
       seq({integer(2), prim(0, {1, 2}), kRsa, octetString({0x11})}), 0},
      {"key transport of three elements", with<ASN1C_KeyTransRecipientInfo, ASN1T_KeyTransRecipientInfo>(),
       seq({integer(0), kIssuerAndSerial, kRsa}), ASN1RT_MISSING_ELEMENT},
      {"key transport of five elements", with<ASN1C_KeyTransRecipientInfo, ASN1T_KeyTransRecipientInfo>(),
       seq({integer(0), kIssuerAndSerial, kRsa, octetString({0x11}), kNull}), ASN1RT_EXTRA_ELEMENT},
      {"recipient named under [1]", with<ASN1C_KeyTransRecipientInfo, ASN1T_KeyTransRecipientInfo>(),
       seq({integer(0), prim(1, {1}), kRsa, octetString({0x11})}), ASN1RT_NO_ALTERNATIVE},
      {"recipient identifier as a constructed [0]", with<ASN1C_RecipientIdentifier, ASN1T_RecipientIdentifier>(),
       ctx(0, {octetString({1})}), ASN1RT_NO_ALTERNATIVE},
      {"recipient identifier, indefinite, cut short", with<ASN1C_RecipientIdentifier, ASN1T_RecipientIdentifier>(),
       concat({hex("30 80"), kName, integer(5)}), ASN1RT_BAD_LENGTH},
      {"other key attribute of any element", with<ASN1C_OtherKeyAttribute, ASN1T_OtherKeyAttribute>(),
       seq({kOtherOid, ctx(5, {kNull})}), 0},
      {"other key attribute of three elements", with<ASN1C_OtherKeyAttribute, ASN1T_OtherKeyAttribute>(),
       seq({kOtherOid, kNull, kNull}), ASN1RT_EXTRA_ELEMENT},
      {"recipient key identifier with date and other", with<ASN1C_RecipientKeyIdentifier, ASN1T_RecipientKeyIdentifier>(),
       keyIdentifierWithEverything, 0},
      {"recipient key identifier with a UTCTime date", with<ASN1C_RecipientKeyIdentifier, ASN1T_RecipientKeyIdentifier>(),
       seq({octetString({1}), tlv(0x17, {'2', '5'})}), ASN1RT_EXTRA_ELEMENT},
      {"KEK identifier with date and other", with<ASN1C_KEKIdentifier, ASN1T_KEKIdentifier>(),
       keyIdentifierWithEverything, 0},
      {"KEK identifier with a further element", with<ASN1C_KEKIdentifier, ASN1T_KEKIdentifier>(),
       seq({octetString({1}), kOtherKey, kNull}), ASN1RT_EXTRA_ELEMENT},
      {"empty KEK identifier", with<ASN1C_KEKIdentifier, ASN1T_KEKIdentifier>(), seq({}), ASN1RT_MISSING_ELEMENT},
      {"password recipient without key derivation", with<ASN1C_PasswordRecipientInfo, ASN1T_PasswordRecipientInfo>(),
       kPassword, 0},
      {"password recipient, key derivation of indefinite length",
       with<ASN1C_PasswordRecipientInfo, ASN1T_PasswordRecipientInfo>(),
       concat({hex("30 80"), integer(0), hex("A0 80"), contentsOf(kHmacSha256), hex("00 00"), kAesWrap,
               octetString({0x44}), hex("00 00")}),
       0},
      {"other recipient", with<ASN1C_OtherRecipientInfo, ASN1T_OtherRecipientInfo>(),
       seq({kOtherOid, ctx(7, {integer(1)})}), 0},
      {"other recipient without its value", with<ASN1C_OtherRecipientInfo, ASN1T_OtherRecipientInfo>(),
       seq({kOtherOid}), ASN1RT_MISSING_ELEMENT},
      {"recipient info: a primitive [1]", with<ASN1C_RecipientInfo, ASN1T_RecipientInfo>(), prim(1, {1}),
       ASN1RT_NO_ALTERNATIVE},
      {"recipient info: a SET", with<ASN1C_RecipientInfo, ASN1T_RecipientInfo>(), set({}), ASN1RT_NO_ALTERNATIVE},
      {"recipient info: KEK of indefinite length", with<ASN1C_RecipientInfo, ASN1T_RecipientInfo>(),
       concat({hex("A2 80"), contentsOf(kKek), hex("00 00")}), 0},
      {"recipient info: KEK of indefinite length, cut short", with<ASN1C_RecipientInfo, ASN1T_RecipientInfo>(),
       concat({hex("A2 80"), contentsOf(kKek)}), ASN1RT_BAD_LENGTH},
      {"recipient info: other", with<ASN1C_RecipientInfo, ASN1T_RecipientInfo>(),
       tlv(0xA4, concat({kOtherOid, integer(1)})), 0},
      {"no recipients", with<ASN1C_RecipientInfos, ASN1T_RecipientInfos>(), set({}), 0},
  };
  for (const Case& c : cases) check(c);
  ASN1T_RecipientKeyIdentifier rki;
  // The date is left out and the other attribute follows the key identifier at once; it must not
  // be taken for the date.
  ASSERT_EQ(decodeValue<ASN1C_RecipientKeyIdentifier>(seq({octetString({1}), kOtherKey}), rki).status, 0);
  EXPECT_FALSE(rki.presence.datePresent);
  EXPECT_TRUE(rki.presence.otherPresent);
  ASN1T_KEKIdentifier kek;
  DecodeSession session(keyIdentifierWithEverything);
  ASSERT_EQ(session.decode<ASN1C_KEKIdentifier>(kek).status, 0);
  // The date stays the text of the encoding, without conversion to a time value.
  EXPECT_STREQ(kek.date, "20250101000000Z");
  EXPECT_TRUE(kek.presence.otherPresent);
  EXPECT_TRUE(kek.other.presence.keyAttrPresent);
}

// A recipient set is written in DER order whatever the order of its list.
TEST(Recipients, SetWrittenInDerOrder) {
  // The first octets settle the order: 30 for key transport, then A2, then A3.
  const Bytes kekri = retagged(0xA2, kKek);
  const Bytes pwri = retagged(0xA3, kPassword);
  const Bytes sorted = set({kKeyTrans, kekri, pwri});
  // Neither input is sorted, and they start with different kinds, so an encoder that kept the list
  // order would fail on both.
  for (const Bytes& order : {concat({pwri, kKeyTrans, kekri}), concat({kekri, pwri, kKeyTrans})}) {
    ASN1T_RecipientInfos infos;
    DecodeSession session(tlv(0x31, order));
    ASSERT_EQ(session.decode<ASN1C_RecipientInfos>(infos).status, 0);
    EXPECT_EQ(encodeValue<ASN1C_RecipientInfos>(infos).bytes, sorted);
  }
}

TEST(Recipients, KeyAgreement) {
  // The tag [1] replaces the SEQUENCE header of the public key, so algorithm and BIT STRING stand
  // directly inside. The key bits 04 01 are no complete curve point; the codec carries them
  // without looking.
  const Bytes originatorKey = ctx(1, {concat({hex("30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07"),
                                              tlv(0x03, {0x00, 0x04, 0x01})})});
  const Bytes keys = seq({seq({kIssuerAndSerial, octetString({0x55})})});
  // Here [0] and [1] are wrappers around complete elements: the originator choice with its own
  // tag, and an octet string with its header.
  const Bytes withUkm = seq({integer(3), ctx(0, {originatorKey}), ctx(1, {octetString({0x66})}), kAesWrap, keys});
  // The row with a sixth element has no keying material, so its NULL is the fifth element written
  // but comes after the last position of the type. An originator key needs a constructed [1]: 81
  // fails, and A0 fails because a key identifier is primitive. For the recipient's identifier it
  // is the other way round, and a primitive [0] is refused there.
  const Case cases[] = {
      {"with user keying material", with<ASN1C_KeyAgreeRecipientInfo, ASN1T_KeyAgreeRecipientInfo>(), withUkm, 0},
      {"without an originator", with<ASN1C_KeyAgreeRecipientInfo, ASN1T_KeyAgreeRecipientInfo>(),
       seq({integer(3), kAesWrap, keys}), ASN1RT_MISSING_ELEMENT},
      {"keying material that is no octet string", with<ASN1C_KeyAgreeRecipientInfo, ASN1T_KeyAgreeRecipientInfo>(),
       seq({integer(3), ctx(0, {originatorKey}), ctx(1, {kNull}), kAesWrap, keys}), ASN1RT_NOT_FOUND},
      {"a sixth element", with<ASN1C_KeyAgreeRecipientInfo, ASN1T_KeyAgreeRecipientInfo>(),
       seq({integer(3), ctx(0, {originatorKey}), kAesWrap, keys, kNull}), ASN1RT_EXTRA_ELEMENT},
      {"originator, [0] and [1] of indefinite length", with<ASN1C_KeyAgreeRecipientInfo, ASN1T_KeyAgreeRecipientInfo>(),
       concat({hex("30 80"), integer(3), hex("A0 80"), originatorKey, hex("00 00 A1 80"), octetString({0x66}),
               hex("00 00"), kAesWrap, keys, hex("00 00")}),
       0},
      {"originator key under a primitive [1]", with<ASN1C_OriginatorIdentifierOrKey, ASN1T_OriginatorIdentifierOrKey>(),
       retagged(0x81, originatorKey), ASN1RT_NO_ALTERNATIVE},
      {"originator key under a constructed [0]", with<ASN1C_OriginatorIdentifierOrKey, ASN1T_OriginatorIdentifierOrKey>(),
       retagged(0xA0, originatorKey), ASN1RT_NO_ALTERNATIVE},
      {"recipient key identifier under a primitive [0]",
       with<ASN1C_KeyAgreeRecipientIdentifier, ASN1T_KeyAgreeRecipientIdentifier>(), prim(0, octetString({1})),
       ASN1RT_NO_ALTERNATIVE},
      {"no encrypted keys", with<ASN1C_RecipientEncryptedKeys, ASN1T_RecipientEncryptedKeys>(), seq({}), 0},
  };
  for (const Case& c : cases) check(c);
  // The originator is always written under a constructed [0].
  ASN1T_KeyAgreeRecipientInfo primitive;
  // The wrapper is matched by its number, as in ContentInfo: 80 is accepted on reading, and A0
  // comes back on writing.
  DecodeSession read(seq({integer(3), prim(0, originatorKey), kAesWrap, keys}));
  ASSERT_EQ(read.decode<ASN1C_KeyAgreeRecipientInfo>(primitive).status, 0);
  EXPECT_EQ(encodeValue<ASN1C_KeyAgreeRecipientInfo>(primitive).bytes,
            seq({integer(3), ctx(0, {originatorKey}), kAesWrap, keys}));
  ASN1T_KeyAgreeRecipientInfo kari;
  DecodeSession session(withUkm);
  ASSERT_EQ(session.decode<ASN1C_KeyAgreeRecipientInfo>(kari).status, 0);
  EXPECT_TRUE(kari.presence.ukmPresent);
  EXPECT_EQ(octets(kari.ukm), Bytes{0x66});
  // Selectors count from 1, and the originator key is the third alternative, after issuer with
  // serial number and key identifier.
  EXPECT_EQ(kari.originator.alternative, 3u);
}

// -- algorithm parameters ----------------------------------------------------------

TEST(Parameters, SizesRangesAndChoices) {
  const Bytes salt = octetString(repeat(0x5A, 8));
  // An IV of 15 octets breaks the size constraint, while 17 are reported as too long. In PBKDF2
  // the key length, tag 02, and the PRF, tag 30, are told apart by tag, so the PRF may follow the
  // count directly. The count 00 80 00 00 00 is 2^31 and needs an unsigned field. The salt is
  // chosen by its exact tag, 04 or 30, so a segmented one, 24, matches nothing. In the shared
  // information [2] is required and [0] is not.
  const Case cases[] = {
      {"AES-IV of 16 octets", with<ASN1C_AES_IV, ASN1T_AES_IV>(), octetString(repeat(1, 16)), 0},
      {"AES-IV of 15 octets", with<ASN1C_AES_IV, ASN1T_AES_IV>(), octetString(repeat(1, 15)), ASN1RT_CONSTRAINT},
      {"AES-IV of 17 octets", with<ASN1C_AES_IV, ASN1T_AES_IV>(), octetString(repeat(1, 17)), ASN1RT_TOO_LONG},
      {"IV of no octets", with<ASN1C_IV, ASN1TDynOctStr>(), octetString({}), 0},
      {"PBKDF2 with salt and count", with<ASN1C_PBKDF2_params, ASN1T_PBKDF2_params>(),
       seq({salt, hex("02 02 08 00")}), 0},
      {"PBKDF2 with key length and PRF", with<ASN1C_PBKDF2_params, ASN1T_PBKDF2_params>(),
       seq({salt, hex("02 05 00 80 00 00 00"), integer(16), kHmacSha256}), 0},
      {"PBKDF2 with PRF alone", with<ASN1C_PBKDF2_params, ASN1T_PBKDF2_params>(),
       seq({salt, hex("02 02 08 00"), kHmacSha256}), 0},
      {"PBKDF2 with a salt from elsewhere", with<ASN1C_PBKDF2_params, ASN1T_PBKDF2_params>(),
       seq({kHmacSha256, hex("02 02 08 00")}), 0},
      {"PBKDF2 with a count of 0", with<ASN1C_PBKDF2_params, ASN1T_PBKDF2_params>(),
       seq({salt, hex("02 01 00")}), ASN1RT_CONSTRAINT},
      {"PBKDF2 with a key length of 0", with<ASN1C_PBKDF2_params, ASN1T_PBKDF2_params>(),
       seq({salt, hex("02 02 08 00 02 01 00")}), ASN1RT_CONSTRAINT},
      {"PBKDF2 with a third element of neither kind", with<ASN1C_PBKDF2_params, ASN1T_PBKDF2_params>(),
       seq({salt, hex("02 02 08 00"), kNull}), ASN1RT_EXTRA_ELEMENT},
      {"PBKDF2 with a salt in segments", with<ASN1C_PBKDF2_params, ASN1T_PBKDF2_params>(),
       seq({tlv(0x24, salt), hex("02 02 08 00")}), ASN1RT_NO_ALTERNATIVE},
      {"PBES2", with<ASN1C_PBES2_params, ASN1T_PBES2_params>(), seq({kHmacSha256, kAesWrap}), 0},
      {"PBES2 with a third element", with<ASN1C_PBES2_params, ASN1T_PBES2_params>(),
       seq({kHmacSha256, kAesWrap, kNull}), ASN1RT_EXTRA_ELEMENT},
      {"RC2-CBC of one element", with<ASN1C_RC2CBCParameter, ASN1T_RC2CBCParameter>(), seq({integer(58)}),
       ASN1RT_MISSING_ELEMENT},
      {"RC2 parameter version", with<ASN1C_RC2ParameterVersion, int32_t>(), integer(58), 0},
      {"RC2 key-wrap parameter", with<ASN1C_RC2wrapParameter, int32_t>(), integer(58), 0},
      {"key-wrap algorithm", with<ASN1C_KeyWrapAlgorithm, ASN1T_AlgorithmIdentifier>(), kAesWrap, 0},
      {"shared information", with<ASN1C_SharedInfo, ASN1T_SharedInfo>(),
       seq({kAesWrap, ctx(0, {octetString({1})}), ctx(2, {octetString({0, 0, 0, 128})})}), 0},
      {"shared information without the entity's", with<ASN1C_SharedInfo, ASN1T_SharedInfo>(),
       seq({kAesWrap, ctx(2, {octetString({0, 0, 0, 128})})}), 0},
      {"shared information, ending after the key", with<ASN1C_SharedInfo, ASN1T_SharedInfo>(), seq({kAesWrap}),
       ASN1RT_MISSING_ELEMENT},
      {"shared information, an octet string for [2]", with<ASN1C_SharedInfo, ASN1T_SharedInfo>(),
       seq({kAesWrap, octetString({1})}), ASN1RT_EXTRA_ELEMENT},
  };
  for (const Case& c : cases) check(c);
  // An IV in segments (BER) is read whole and written primitive.
  ASN1T_AES_IV segmented;
  // Two segments of 8 octets: the size of 16 has to be checked on the joined string, since either
  // segment alone would be too short.
  const Bytes halves = tlv(0x24, concat({octetString(repeat(1, 8)), octetString(repeat(1, 8))}));
  ASSERT_EQ(decodeValue<ASN1C_AES_IV>(halves, segmented).status, 0);
  EXPECT_EQ(encodeValue<ASN1C_AES_IV>(segmented).bytes, octetString(repeat(1, 16)));

  ASN1T_PBKDF2_params zero;
  // Decoded again outside the table, because check compares the status only and not the field
  // named in the error.
  Outcome refused = decodeValue<ASN1C_PBKDF2_params>(seq({salt, hex("02 01 00")}), zero);
  EXPECT_EQ(refused.text, "pvalue->iterationCount");
  ASN1T_AES_IV shortIv;
  Outcome tooShort = decodeValue<ASN1C_AES_IV>(octetString(repeat(1, 15)), shortIv);
  EXPECT_EQ(tooShort.text, "pvalue->numocts");
  EXPECT_EQ(tooShort.number, "15");

  ASN1T_AES_IV iv;
  // Only the length is set, so the encoder must reject 17 from the count alone. On this side the
  // status is the constraint error, not the too-long one of decoding.
  iv.numocts = 17;
  Outcome written = encodeValue<ASN1C_AES_IV>(iv);
  EXPECT_EQ(written.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(written.text, "pvalue->numocts");
  // Starts from a valid value and spoils one field at a time, so that each refusal has a single
  // cause.
  ASN1T_PBKDF2_params noCount;
  DecodeSession session(seq({salt, hex("02 02 08 00")}));
  ASSERT_EQ(session.decode<ASN1C_PBKDF2_params>(noCount).status, 0);
  noCount.iterationCount = 0;
  EXPECT_EQ(encodeValue<ASN1C_PBKDF2_params>(noCount).status, ASN1RT_CONSTRAINT);
  // The count is made valid again; otherwise it would be refused before the salt is reached.
  noCount.iterationCount = 1;
  // The salt has two alternatives, an octet string and an algorithm, so 3 names none.
  noCount.salt.alternative = 3;
  EXPECT_EQ(encodeValue<ASN1C_PBKDF2_params>(noCount).status, ASN1RT_NO_ALTERNATIVE);
}

// -- S/MIME -------------------------------------------------------------------------

TEST(Smime, CapabilitiesAndKeyPreferences) {
  // The parameter is the INTEGER 128, whose leading 00 keeps it positive.
  const Bytes rc2 = seq({hex("06 08 2A 86 48 86 F7 0D 03 02"), hex("02 02 00 80")});
  // Capabilities form a SEQUENCE, so their order is kept: the first has 14 octets of contents and
  // the second 10, and sorting as for a SET would swap them. The key preference tags replace the
  // header of what they hold: A0 and A1 for the two structures, and the primitive 82 for the bare
  // key identifier, which is why a constructed [2] is refused.
  const Case cases[] = {
      {"capability without parameters", with<ASN1C_SMIMECapability, ASN1T_SMIMECapability>(),
       seq({hex("06 08 2A 86 48 86 F7 0D 03 07")}), 0},
      {"capability with any element as parameters", with<ASN1C_SMIMECapability, ASN1T_SMIMECapability>(),
       seq({kOtherOid, seq({kNull, integer(1)})}), 0},
      {"capability with two elements after its identifier", with<ASN1C_SMIMECapability, ASN1T_SMIMECapability>(),
       seq({kOtherOid, kNull, kNull}), ASN1RT_EXTRA_ELEMENT},
      {"capabilities in the order given", with<ASN1C_SMIMECapabilities, ASN1T_SMIMECapabilities>(),
       seq({rc2, seq({hex("06 08 2A 86 48 86 F7 0D 03 07")})}), 0},
      {"key preference by key identifier", with<ASN1C_SMIMEEncryptionKeyPreference, ASN1T_SMIMEEncryptionKeyPreference>(),
       prim(2, {1, 2}), 0},
      {"key preference by a constructed [2]",
       with<ASN1C_SMIMEEncryptionKeyPreference, ASN1T_SMIMEEncryptionKeyPreference>(), ctx(2, {octetString({1})}),
       ASN1RT_NO_ALTERNATIVE},
      {"key preference by issuer and serial number",
       with<ASN1C_SMIMEEncryptionKeyPreference, ASN1T_SMIMEEncryptionKeyPreference>(),
       retagged(0xA0, kIssuerAndSerial), 0},
      {"key preference by recipient key identifier",
       with<ASN1C_SMIMEEncryptionKeyPreference, ASN1T_SMIMEEncryptionKeyPreference>(),
       ctx(1, {octetString({1}), generalizedTime("20250101000000Z")}), 0},
      {"RC2-CBC parameter with a negative version", with<ASN1C_RC2_CBC_parameter, ASN1T_RC2_CBC_parameter>(),
       seq({hex("02 01 FE"), octetString(repeat(7, 8))}), 0},
      {"RC2-CBC parameter of its version alone", with<ASN1C_RC2_CBC_parameter, ASN1T_RC2_CBC_parameter>(),
       seq({integer(58)}), ASN1RT_MISSING_ELEMENT},
  };
  for (const Case& c : cases) check(c);
  ASN1T_RC2_CBC_parameter negative;
  // The IV may be empty here, as this type puts no size limit on it, unlike AES-IV.
  ASSERT_EQ(decodeValue<ASN1C_RC2_CBC_parameter>(seq({hex("02 01 FE"), octetString({})}), negative).status, 0);
  // The octet FE is read as signed, -2, whereas the version of a CMS message is an unsigned
  // number.
  EXPECT_EQ(negative.rc2ParameterVersion, -2);
}
