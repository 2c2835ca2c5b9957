// The CAdES module on values built here: signature policies and their
// qualifiers, display texts and notices, certificate and revocation
// references and values, commitment types, signer locations and attributes;
// then its attribute objects, which type the CAdES attributes wherever an
// attribute is decoded (time-stamp tokens down to their information).
#include <gtest/gtest.h>

#include <string>

#include "ETS-ElectronicSignatureFormats-97SyntaxTable.h"
#include "PKIX1Explicit88Table.h"
#include "ValidationTestSupport.h"

using namespace asn1data;
using namespace asn1test;
using namespace validationtest;

namespace {

// Assembles encodings from the small complete elements below and runs them through tables that
// compare the decoding status and, on success, the octets written back. What a table cannot show,
// such as presence flags, the alternative chosen or an encoder's refusal, is checked afterwards on
// a value decoded in a session or filled in by hand. Copies go to a separate heap, and encoding
// them again shows whether they are complete. The last tests enter through the general attribute
// type, where the attribute's identifier decides whether an object decodes the value or it stays
// as octets.
const Bytes kPolicyOid = hex("06 03 2A 03 04");
// The outer length 0x21 is 33: 11 octets of SHA-1 algorithm identifier, 2 of OCTET STRING header
// and 20 of hash. A hash of another size needs both written lengths changed along with the repeat
// count.
const Bytes kPolicyHash = concat({hex("30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14"), repeat(0x33, 20)});
const Bytes kName = hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 54 65 73 74");  // CN=Test
// UTCTime has a two-digit year and serves the CRL identifiers below; the GeneralizedTime after it
// has four digits and serves the OCSP identifiers.
const Bytes kUtcTime = text(0x17, "260101000000Z");
const Bytes kGenTime = text(0x18, "20260101000000Z");
// A bare OCTET STRING names no algorithm, unlike the policy hash above; the references below take
// it in this short form.
const Bytes kSha1Hash = tlv(0x04, repeat(0x44, 20));

}  // namespace

// -- signature policies ---------------------------------------------------------

TEST(SignaturePolicy, ImpliedOrIdentified) {
  // The choice adds no tag of its own, so the same octets are valid both as a policy and as a
  // policy identifier, and the table uses them for both.
  const Bytes identified = seq({kPolicyOid, kPolicyHash});
  // Naming an instantiation yields a plain function pointer, which lets one table mix types: the
  // last field of a row picks the type that decodes it.
  auto policy = writtenBack<ASN1C_SignaturePolicy, ASN1T_SignaturePolicy>;
  auto policyId = writtenBack<ASN1C_SignaturePolicyId, ASN1T_SignaturePolicyId>;
  // The tag chooses the alternative before the contents are looked at. So 05 01 00 is taken as
  // NULL and fails on its length of 1, while 25 00 has the constructed bit set and matches no
  // alternative. Qualifiers may be left out, but a list that is present needs at least one.
  expectDecodes({
      {"implied", hex("05 00"), 0, policy},
      {"identified", identified, 0, policy},
      {"a NULL with contents", hex("05 01 00"), ASN1RT_BAD_LENGTH, policy},
      {"a constructed NULL", hex("25 00"), ASN1RT_NO_ALTERNATIVE, policy},
      {"an identifier", kPolicyOid, ASN1RT_NO_ALTERNATIVE, policy},
      {"no qualifiers", identified, 0, policyId},
      {"an empty qualifier list", seq({kPolicyOid, kPolicyHash, hex("30 00")}), ASN1RT_CONSTRAINT, policyId},
  });
  DecodeSession session(identified);
  ASN1T_SignaturePolicy decoded;
  ASSERT_EQ(session.decode<ASN1C_SignaturePolicy>(decoded).status, 0);
  EXPECT_EQ(decoded.alternative, 2u);
  // The union member may be followed only because the alternative is 2; for an implied policy
  // there is no identifier behind it.
  EXPECT_FALSE(decoded.u.signaturePolicyId->presence.sigPolicyQualifiersPresent);
  ASN1T_SignaturePolicy implied;
  implied.alternative = 1;
  EXPECT_EQ(encodeValue<ASN1C_SignaturePolicy>(implied).bytes, hex("05 00"));
  // With two alternatives, 3 is out of range, and the encoder reports it with the status the
  // decoder gives for an unknown tag.
  implied.alternative = 3;
  EXPECT_EQ(encodeValue<ASN1C_SignaturePolicy>(implied).status, ASN1RT_NO_ALTERNATIVE);
}

TEST(SignaturePolicy, QualifiersStayAsTheyCame) {
  // The qualifier set has no member: any qualifier is kept as its octets.
  const Bytes uri = seq({hex("06 0B 2A 86 48 86 F7 0D 01 09 10 05 01"), text(0x16, "http://policy.test/")});
  // The first qualifier has an identifier and a value, the second an identifier alone, so both
  // states of the presence flag are covered.
  const Bytes withQualifiers = seq({kPolicyOid, kPolicyHash, seq({uri, seq({hex("06 03 2A 03 05")})})});
  // Declared outside the inner block because the copy is read after the session and the decoded
  // value have gone; it must not lean on their memory.
  Heap heap;
  ASN1T_SignaturePolicyId copy;
  {
    DecodeSession session(withQualifiers);
    ASN1T_SignaturePolicyId id;
    ASSERT_EQ(session.decode<ASN1C_SignaturePolicyId>(id).status, 0);
    ASSERT_EQ(id.sigPolicyQualifiers.count, 2u);
    auto* first = static_cast<ASN1T_SigPolicyQualifierInfo*>(id.sigPolicyQualifiers.head->data);
    EXPECT_TRUE(first->presence.qualifierPresent);
    EXPECT_EQ(first->qualifier.decoded, nullptr);
    // The octets kept include the header: 19 characters of address plus tag and length make 21.
    EXPECT_EQ(first->qualifier.encoded.numocts, 21u);
    auto* second = static_cast<ASN1T_SigPolicyQualifierInfo*>(id.sigPolicyQualifiers.tail->data);
    EXPECT_FALSE(second->presence.qualifierPresent);
    asn1Copy_SignaturePolicyId(heap.ctxt(), &id, &copy);
  }
  auto* copied = static_cast<ASN1T_SigPolicyQualifierInfo*>(copy.sigPolicyQualifiers.head->data);
  EXPECT_EQ(copied->qualifier.decoded, nullptr);
  EXPECT_EQ(encodeValue<ASN1C_SignaturePolicyId>(copy).bytes, withQualifiers);

  // Repeated calls must give the same set. Its lookup finds nothing for this identifier, which is
  // why `decoded` stayed null above.
  SupportedSigPolicyQualifiers* set = SupportedSigPolicyQualifiers::instance(nullptr);
  EXPECT_EQ(set, SupportedSigPolicyQualifiers::instance(nullptr));
  EXPECT_EQ(set->lookupObject(copied->sigPolicyQualifierId), nullptr);
  // Marked present with no octets, a qualifier is the identifier alone.
  ASN1T_SigPolicyQualifierInfo bare;
  bare.sigPolicyQualifierId = objId({1, 2, 3, 5});
  bare.presence.qualifierPresent = 1;
  EXPECT_EQ(encodeValue<ASN1C_SigPolicyQualifierInfo>(bare).bytes, seq({hex("06 03 2A 03 05")}));
}

TEST(SignaturePolicy, DisplayTextsAndNotices) {
  auto display = writtenBack<ASN1C_DisplayText, ASN1T_DisplayText>;
  auto notice = writtenBack<ASN1C_SPUserNotice, ASN1T_SPUserNotice>;
  auto reference = writtenBack<ASN1C_NoticeReference, ASN1T_NoticeReference>;
  Bytes twoOctetCharacters;
  // D0 96 is one Cyrillic letter in UTF-8, so this text has 200 characters in 400 octets. It is
  // accepted below because the limit counts characters, not octets.
  for (int i = 0; i < 200; ++i) twoOctetCharacters.insert(twoOctetCharacters.end(), {0xD0, 0x96});
  // Both parts of a notice are optional, so an empty one decodes, while an INTEGER fits neither
  // and is left over as an extra element. The five-octet notice number 01 00 00 00 00 is 2 to the
  // power 32, one more than 32 bits can hold.
  expectDecodes({
      {"200 visible characters", tlv(0x1A, repeat('v', 200)), 0, display},
      {"201 visible characters", tlv(0x1A, repeat('v', 201)), ASN1RT_CONSTRAINT, display},
      {"an empty UTF-8 text", hex("0C 00"), ASN1RT_CONSTRAINT, display},
      {"a stray continuation octet", hex("0C 02 41 80"), ASN1RT_CONSTRAINT, display},
      {"200 two-octet characters", tlv(0x0C, twoOctetCharacters), 0, display},
      {"a BMP text", hex("1E 04 04 16 00 41"), 0, display},
      {"a PrintableString", text(0x13, "abc"), ASN1RT_NO_ALTERNATIVE, display},
      {"explicit text alone", seq({text(0x0C, "Notice")}), 0, notice},
      {"nothing at all", hex("30 00"), 0, notice},
      {"an INTEGER", hex("30 03 02 01 00"), ASN1RT_EXTRA_ELEMENT, notice},
      {"reference and text", seq({seq({text(0x0C, "Org"), hex("30 06 02 01 01 02 01 02")}), text(0x1A, "See")}), 0,
       notice},
      {"no notice numbers", seq({text(0x0C, "Org"), hex("30 00")}), 0, reference},
      {"a number of five octets", seq({text(0x0C, "Org"), hex("30 07 02 05 01 00 00 00 00")}), ASN1RT_INT_OVERFLOW,
       reference},
  });
  DecodeSession session(seq({text(0x0C, "Notice")}));
  ASN1T_SPUserNotice textOnly;
  ASSERT_EQ(session.decode<ASN1C_SPUserNotice>(textOnly).status, 0);
  // The decoder finds a UTF8String where the reference could stand, skips the reference and takes
  // the text; only the flags tell which part was there.
  EXPECT_FALSE(textOnly.presence.noticeRefPresent);
  EXPECT_TRUE(textOnly.presence.explicitTextPresent);
  ASN1T_DisplayText none;
  none.alternative = 4;
  EXPECT_EQ(encodeValue<ASN1C_DisplayText>(none).status, ASN1RT_NO_ALTERNATIVE);
}

// -- references and values --------------------------------------------------------

TEST(References, CertificateAndRevocationReferences) {
  const Bytes crlIdentifier = seq({kName, kUtcTime});
  // A CRL reference puts the hash first and may end there. The OCSP reference below puts its
  // identifier first and the hash second.
  const Bytes crlRef = seq({kSha1Hash, crlIdentifier});
  // Tag A1 marks the responder as given by name and wraps the whole name element, so the name
  // keeps its own SEQUENCE tag inside.
  const Bytes ocspIdentifier = seq({tlv(0xA1, kName), kGenTime});
  const Bytes ocspRef = seq({ocspIdentifier, kSha1Hash});
  const Bytes otherRevRefs = seq({hex("06 03 2A 03 06"), hex("02 01 05")});
  auto refs = writtenBack<ASN1C_CompleteRevocationRefs, ASN1T_CompleteRevocationRefs>;
  auto ref = writtenBack<ASN1C_CrlOcspRef, ASN1T_CrlOcspRef>;
  // In the row with both kinds, each explicit tag holds a sequence whose only component is the
  // list of references, hence the two nested seq calls around crlRef and ocspRef. An INTEGER where
  // an optional component could stand is reported as extra, whereas the absent time is mandatory
  // and reported as missing.
  expectDecodes({
      {"no certificate references", hex("30 00"), 0, writtenBack<ASN1C_CompleteCertificateRefs, ASN1T_CompleteCertificateRefs>},
      {"no revocation references", hex("30 00"), 0, refs},
      {"CRL and OCSP references",
       seq({seq({tlv(0xA0, seq({seq({crlRef})})), tlv(0xA1, seq({seq({ocspRef})}))})}), 0, refs},
      {"other references only", seq({tlv(0xA2, otherRevRefs)}), 0, ref},
      {"an element after the last", seq({tlv(0xA2, otherRevRefs), hex("02 01 00")}), ASN1RT_EXTRA_ELEMENT, ref},
      {"CRL identifier without a number", crlIdentifier, 0, writtenBack<ASN1C_CrlIdentifier, ASN1T_CrlIdentifier>},
      {"CRL number of five octets", seq({kName, kUtcTime, hex("02 05 01 00 00 00 00")}), ASN1RT_INT_OVERFLOW,
       writtenBack<ASN1C_CrlIdentifier, ASN1T_CrlIdentifier>},
      {"CRL reference with no identifier", seq({kSha1Hash}), 0, writtenBack<ASN1C_CrlValidatedID, ASN1T_CrlValidatedID>},
      {"CRL reference followed by an INTEGER", seq({kSha1Hash, hex("02 01 00")}), ASN1RT_EXTRA_ELEMENT,
       writtenBack<ASN1C_CrlValidatedID, ASN1T_CrlValidatedID>},
      {"OCSP reference followed by an INTEGER", seq({ocspIdentifier, hex("02 01 00")}), ASN1RT_EXTRA_ELEMENT,
       writtenBack<ASN1C_OcspResponsesID, ASN1T_OcspResponsesID>},
      {"OCSP identifier without its time", seq({tlv(0xA1, kName)}), ASN1RT_MISSING_ELEMENT,
       writtenBack<ASN1C_OcspIdentifier, ASN1T_OcspIdentifier>},
  });
  // The other references are kept as the element received, never decoded.
  DecodeSession session(seq({tlv(0xA2, otherRevRefs)}));
  ASN1T_CrlOcspRef other;
  ASSERT_EQ(session.decode<ASN1C_CrlOcspRef>(other).status, 0);
  EXPECT_FALSE(other.presence.crlidsPresent || other.presence.ocspidsPresent);
  EXPECT_TRUE(other.presence.otherRevPresent);
  // The octets kept start inside the [2] tag: the A2 header is not part of them, and the encoder
  // puts it back when the copy is written below.
  EXPECT_EQ(Bytes(other.otherRev.data, other.otherRev.data + other.otherRev.numocts), otherRevRefs);
  Heap heap;
  ASN1T_CrlOcspRef copy;
  asn1Copy_CrlOcspRef(heap.ctxt(), &other, &copy);
  EXPECT_EQ(encodeValue<ASN1C_CrlOcspRef>(copy).bytes, seq({tlv(0xA2, otherRevRefs)}));
}

TEST(References, RevocationValuesHoldCrlsThenOcspResponsesOnly) {
  auto values = writtenBack<ASN1C_RevocationValues, ASN1T_RevocationValues>;
  // Components are matched in one forward pass. Once [1] has been read, a following [0] can no
  // longer be placed and counts as extra, just like [2], for which this type has no component.
  expectDecodes({
      {"neither", hex("30 00"), 0, values},
      {"both", hex("30 08 A0 02 30 00 A1 02 30 00"), 0, values},
      {"OCSP responses only", hex("30 04 A1 02 30 00"), 0, values},
      {"other values [2]", hex("30 0C A0 02 30 00 A1 02 30 00 A2 02 30 00"), ASN1RT_EXTRA_ELEMENT, values},
      {"OCSP responses before CRLs", hex("30 08 A1 02 30 00 A0 02 30 00"), ASN1RT_EXTRA_ELEMENT, values},
  });
  DecodeSession session(hex("30 04 A1 02 30 00"));
  ASN1T_RevocationValues ocspOnly;
  ASSERT_EQ(session.decode<ASN1C_RevocationValues>(ocspOnly).status, 0);
  // An absent first component must leave its flag clear and not shift the [1] element into its
  // place.
  EXPECT_FALSE(ocspOnly.presence.crlValsPresent);
  EXPECT_TRUE(ocspOnly.presence.ocspValsPresent);
}

// -- commitment types, signer locations and attributes ----------------------------

TEST(Signer, CommitmentTypes) {
  const Bytes origin = hex("06 0B 2A 86 48 86 F7 0D 01 09 10 06 01");  // proofOfOrigin
  auto indication = writtenBack<ASN1C_CommitmentTypeIndication, ASN1T_CommitmentTypeIndication>;
  // The qualifier's value may be of any type, here an INTEGER under the identifier used for the
  // commitment itself. Leaving the list out is valid; sending it empty breaks its minimum of one.
  expectDecodes({
      {"identifier alone", seq({origin}), 0, indication},
      {"an INTEGER as qualifier", seq({origin, seq({seq({origin, hex("02 01 07")})})}), 0, indication},
      {"an empty qualifier list", seq({origin, hex("30 00")}), ASN1RT_CONSTRAINT, indication},
      {"no identifier", hex("30 00"), ASN1RT_MISSING_ELEMENT, indication},
  });
  ASN1T_CommitmentTypeIndication emptyList;
  emptyList.commitmentTypeId = objId({1, 2, 840, 113549, 1, 9, 16, 6, 1});
  // Only the flag is set, so the list is present with a count of zero. The encoder must refuse it
  // as the decoder refuses 30 00 in the table.
  emptyList.presence.commitmentTypeQualifierPresent = 1;
  EXPECT_EQ(encodeValue<ASN1C_CommitmentTypeIndication>(emptyList).status, ASN1RT_CONSTRAINT);
}

TEST(Signer, Locations) {
  auto location = writtenBack<ASN1C_SignerLocation, ASN1T_SignerLocation>;
  const Bytes postal = tlv(0xA2, seq({text(0x0C, "Street 1"), text(0x13, "Moscow")}));
  // Each 'a' takes one octet in UTF-8, so octets and characters agree here: 32768 is the longest
  // name accepted and 32769 the first refused.
  Bytes longest = repeat('a', 32768);
  Bytes tooLong = repeat('a', 32769);
  // Tags A0, A1 and A2 stand for country, locality and postal address, each optional. Inside the
  // first two the string's own tag picks the alternative: IA5String (16) is none of them, and 2C
  // is UTF8String with the constructed bit, which does not match 0C. An empty string has a valid
  // tag but breaks the minimum length.
  expectDecodes({
      {"nothing", hex("30 00"), 0, location},
      {"locality alone", seq({tlv(0xA1, text(0x13, "Moscow"))}), 0, location},
      {"all three", seq({tlv(0xA0, text(0x13, "RU")), tlv(0xA1, hex("1E 04 04 1C 04 3E")), postal}), 0, location},
      {"an IA5String country", seq({tlv(0xA0, text(0x16, "RU"))}), ASN1RT_NO_ALTERNATIVE, location},
      {"a constructed UTF-8 country", seq({tlv(0xA0, hex("2C 04 0C 02 52 55"))}), ASN1RT_NO_ALTERNATIVE, location},
      {"an empty printable country", seq({tlv(0xA0, hex("13 00"))}), ASN1RT_CONSTRAINT, location},
      {"32768 characters", seq({tlv(0xA0, tlv(0x0C, longest))}), 0, location},
      {"32769 characters", seq({tlv(0xA0, tlv(0x0C, tooLong))}), ASN1RT_CONSTRAINT, location},
  });
  DecodeSession session(seq({tlv(0xA1, text(0x13, "Moscow"))}));
  ASN1T_SignerLocation localityOnly;
  ASSERT_EQ(session.decode<ASN1C_SignerLocation>(localityOnly).status, 0);
  EXPECT_FALSE(localityOnly.presence.countryNamePresent || localityOnly.presence.postalAdddressPresent);
  EXPECT_TRUE(localityOnly.presence.localityNamePresent);
  // Alternative 2 is the PrintableString, the same number that is set by hand for the country
  // below.
  EXPECT_EQ(localityOnly.localityName.alternative, 2u);
  // Standalone, a name codes as its component: with its tag.
  ASN1T_SignerLocation_countryName country;
  country.alternative = 2;
  country.u.printableString = "RU";
  EXPECT_EQ(encodeValue<ASN1C_SignerLocation_countryName>(country).bytes, tlv(0xA0, text(0x13, "RU")));
}

TEST(Signer, AttributesClaimedOrCertified) {
  const Bytes claimed = seq({hex("06 03 55 04 0C"), tlv(0x31, text(0x0C, "Director"))});  // title
  auto attributes = writtenBack<ASN1C_SignerAttribute, ASN1T_SignerAttribute>;
  // The elements of this list are choices, so a wrong tag gives no alternative rather than an
  // extra element. An explicit [0] has to be constructed: A0 is accepted, and 80, the same number
  // in primitive form, is not.
  expectDecodes({
      {"no attributes", hex("30 00"), 0, attributes},
      {"claimed attributes", seq({tlv(0xA0, seq({claimed}))}), 0, attributes},
      {"a primitive [0]", hex("30 02 80 00"), ASN1RT_NO_ALTERNATIVE, attributes},
      {"[2]", hex("30 04 A2 02 30 00"), ASN1RT_NO_ALTERNATIVE, attributes},
      {"no claimed attributes", hex("30 00"), 0, writtenBack<ASN1C_ClaimedAttributes, ASN1T_ClaimedAttributes>},
  });
}

// -- the attribute objects ----------------------------------------------------------

TEST(AttributeObjects, TimeStampAttributesHoldTokensDownToTheirInformation) {
  const Bytes token = readFixture("ts_rsa_resp_cert_token.der");
  // A missing file reads as empty octets, so the test is skipped instead of failing on an empty
  // token.
  if (token.empty()) GTEST_SKIP() << "no fixtures: openssl is missing";
  for (uint32_t arc : {14u, 20u, 25u, 26u, 27u}) {
    SCOPED_TRACE(arc);
    Bytes type = hex("06 0B 2A 86 48 86 F7 0D 01 09 10 02 00");
    // The last octet of the identifier is a placeholder for the arc. Arcs below 128 take a single
    // octet, so the length 0B stays right; a larger arc would need more octets and a new length.
    type.back() = static_cast<uint8_t>(arc);
    const Bytes attribute = seq({type, tlv(0x31, token)});
    DecodeSession session(attribute);
    ASN1T_Attribute value;
    ASSERT_EQ(session.decode<ASN1C_Attribute>(value).status, 0);
    // An attribute value is held as an open type: its `decoded` pointer is set when an object
    // typed it, and the cast is right only for attributes whose object decodes a ContentInfo.
    auto* decodedToken = static_cast<ASN1T_ContentInfo*>(static_cast<Asn1TObject*>(value.values.head->data)->decoded);
    ASSERT_NE(decodedToken, nullptr);
    EXPECT_NE(tstInfoOf(*decodedToken), nullptr);
    // Two buffers keep the encodings apart: one for the whole attribute, the other for the token
    // alone.
    ASN1BEREncodeBuffer buffer, alias;
    EXPECT_EQ(encodeWith<ASN1C_Attribute>(buffer, value).bytes, attribute);
    // The attribute's own type codes the same octets.
    EXPECT_EQ(encodeWith<ASN1C_SignatureTimeStampToken>(alias, *decodedToken).bytes, token);
  }
}

TEST(AttributeObjects, PolicyOtherCertificateAndUntypedAttributes) {
  const Bytes otherCertificate = seq({seq({seq({kSha1Hash})})});  // certs: one OtherCertID by SHA-1 hash
  struct Case {
    const char* what;
    uint32_t arc;
    Bytes value;
    // Says whether the attribute set has an object for the arc. Rows with false must still decode,
    // with the value kept as octets.
    bool typed;
  } cases[] = {
      {"implied signature policy", 15, hex("05 00"), true},
      {"identified signature policy", 15, seq({kPolicyOid, kPolicyHash}), true},
      {"other signing certificate", 19, otherCertificate, true},
      {"certificate references", 21, hex("30 00"), true},
      {"revocation references", 22, hex("30 00"), true},
      {"certificate values", 23, hex("30 00"), true},
      {"revocation values", 24, hex("30 00"), true},
      // No object for the commitment type, signer location and attributes.
      {"commitment type", 16, seq({hex("06 0B 2A 86 48 86 F7 0D 01 09 10 06 01")}), false},
      {"signer location", 17, hex("30 00"), false},
      {"signer attributes", 18, hex("30 00"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes type = hex("06 0B 2A 86 48 86 F7 0D 01 09 10 02 00");
    type.back() = static_cast<uint8_t>(c.arc);
    const Bytes attribute = seq({type, tlv(0x31, c.value)});
    DecodeSession session(attribute);
    ASN1T_Attribute value;
    ASSERT_EQ(session.decode<ASN1C_Attribute>(value).status, 0);
    auto* open = static_cast<Asn1TObject*>(value.values.head->data);
    EXPECT_EQ(open->decoded != nullptr, c.typed);
    // The lookup has to agree with what decoding did: an object found exactly when the value was
    // typed.
    EXPECT_EQ(SupportedAttributes::instance(nullptr)->lookupObject(value.type) != nullptr, c.typed);
    Heap heap;
    ASN1T_Attribute copy;
    // Copying must work in both states, carrying over the typed value or the plain octets; the two
    // encodings below compare each result with the input.
    asn1Copy_Attribute(heap.ctxt(), &value, &copy);
    ASN1BEREncodeBuffer buffer, copyBuffer;
    EXPECT_EQ(encodeWith<ASN1C_Attribute>(buffer, value).bytes, attribute);
    EXPECT_EQ(encodeWith<ASN1C_Attribute>(copyBuffer, copy).bytes, attribute);
    // Freed through the context that the copy was allocated from, not through that of the session.
    asn1Free_Attribute(heap.ctxt(), &copy);
  }
  // A value its object cannot decode fails the attribute, leaving the
  // partly typed value to be freed.
  const Bytes bad = seq({hex("06 0B 2A 86 48 86 F7 0D 01 09 10 02 0F"), tlv(0x31, hex("02 01 00"))});
  DecodeSession session(bad);
  ASN1T_Attribute failed;
  // The identifier ends in 0F, arc 15, so the policy object is chosen. The INTEGER is neither NULL
  // nor a SEQUENCE, and the status of that inner failure becomes the status of the whole
  // attribute.
  EXPECT_EQ(session.decode<ASN1C_Attribute>(failed).status, ASN1RT_NO_ALTERNATIVE);
  // The value came from the session's decoder, so its context frees it, while the session is still
  // alive.
  asn1Free_Attribute(session.ctxt(), &failed);
}
