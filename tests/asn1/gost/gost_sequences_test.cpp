// The GOST SEQUENCE types: component positions, optional and tagged
// components, the narrowed macKey, the extensible blob parameters, and the
// example encodings of the public GOST RFCs.
#include <gtest/gtest.h>

#include <cstring>

#include "CodecTestSupport.h"
#include "Cryptographic-Gost-Useful-Definitions.h"
#include "Gost28147-89-EncryptionSyntax.h"
#include "GostR3410-2001-PKISyntax.h"
#include "GostR3410-2012-PKISyntax.h"

using namespace asn1data;
using namespace asn1test;

namespace {

// Reading the contents: 2A is 1 * 40 + 2, 85 03 is 5 * 128 + 3 = 643, and the arcs after it are
// below 128 and take one octet each, so 24 is 36.
const Bytes kOidXchA = hex("06 07 2A 85 03 02 02 24 00");          // 1.2.643.2.2.36.0
const Bytes kOidSignA = hex("06 07 2A 85 03 02 02 23 01");         // 1.2.643.2.2.35.1
const Bytes kOidHashParams = hex("06 07 2A 85 03 02 02 1E 01");    // 1.2.643.2.2.30.1
const Bytes kOidCipherA = hex("06 07 2A 85 03 02 02 1F 01");       // 1.2.643.2.2.31.1
const Bytes kOidStreebog256 = hex("06 08 2A 85 03 07 01 01 02 02");  // 1.2.643.7.1.1.2.2

// ---------------------------------------------------------------------------
// Gost28147-89-EncryptedKey
// ---------------------------------------------------------------------------

ASN1T_Gost28147_89_EncryptedKey encryptedKey(uint32_t macOctets, bool withMask) {
  // Builds a value that may be invalid on purpose: macOctets goes into numocts unchecked, while
  // the memset fills the whole array whatever the length. The mask is filled in even when withMask
  // is false, so an encoder that overlooked the presence bit would write it and fail the
  // comparison.
  ASN1T_Gost28147_89_EncryptedKey key;
  key.encryptedKey.numocts = 32;
  std::memset(key.encryptedKey.data, 0x11, 32);
  key.maskKey.numocts = 32;
  std::memset(key.maskKey.data, 0x22, 32);
  key.presence.maskKeyPresent = withMask;
  key.macKey.numocts = macOctets;
  std::memset(key.macKey.data, 0x33, sizeof key.macKey.data);
  return key;
}

// Builds the expected octets by hand, apart from the codec. With a mask and a 4-octet MAC the
// contents are 34 + 34 + 6 = 74 octets, without the mask 34 + 6 = 40. The mask carries tag 0x80,
// context tag 0 in primitive form, in place of the OCTET STRING's 0x04.
Bytes encryptedKeyEncoding(uint32_t macOctets, bool withMask, uint8_t maskIdentifier = 0x80) {
  Bytes content = tlv(0x04, repeat(0x11, 32));
  if (withMask) content = concat({content, tlv(maskIdentifier, withMask ? repeat(0x22, 32) : Bytes{})});
  return tlv(0x30, concat({content, tlv(0x04, repeat(0x33, macOctets))}));
}

TEST(GostEncryptedKey, EncodesWithAndWithoutMaskKey) {
  for (bool withMask : {true, false}) {
    SCOPED_TRACE(withMask);
    ASN1T_Gost28147_89_EncryptedKey key = encryptedKey(4, withMask);
    Outcome encoded = encodeValue<ASN1C_Gost28147_89_EncryptedKey>(key);
    ASSERT_EQ(encoded.status, 0);
    EXPECT_EQ(encoded.bytes, encryptedKeyEncoding(4, withMask));

    ASN1T_Gost28147_89_EncryptedKey decoded;
    ASSERT_EQ(decodeValue<ASN1C_Gost28147_89_EncryptedKey>(encoded.bytes, decoded).status, 0);
    EXPECT_EQ(decoded.presence.maskKeyPresent, withMask ? 1u : 0u);
    EXPECT_EQ(decoded.macKey.numocts, 4u);
  }
}

// Two checks guard the MAC length, and the status tells them apart: the component's narrowing
// gives ASN1RT_CONSTRAINT with the path and the value, the type's own upper bound gives
// ASN1RT_TOO_LONG. Both directions must refuse 3 octets in the same words.
TEST(GostEncryptedKey, MacKeyIsNarrowedToFourOctets) {
  // Three octets pass the MAC type's own 1..4 and fail the component's SIZE(4).
  ASN1T_Gost28147_89_EncryptedKey key = encryptedKey(3, true);
  Outcome encoded = encodeValue<ASN1C_Gost28147_89_EncryptedKey>(key);
  EXPECT_EQ(encoded.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(encoded.text, "pvalue->macKey.numocts");
  EXPECT_EQ(encoded.number, "3");

  ASN1T_Gost28147_89_EncryptedKey decoded;
  Outcome d = decodeValue<ASN1C_Gost28147_89_EncryptedKey>(encryptedKeyEncoding(3, true), decoded);
  EXPECT_EQ(d.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(d.text, "pvalue->macKey.numocts");

  // Five octets already fail the MAC type's own check.
  d = decodeValue<ASN1C_Gost28147_89_EncryptedKey>(encryptedKeyEncoding(5, true), decoded);
  EXPECT_EQ(d.status, ASN1RT_TOO_LONG);
}

TEST(GostEncryptedKey, LastBadComponentIsReported) {
  // Encoding runs backwards, so macKey is checked before encryptedKey.
  ASN1T_Gost28147_89_EncryptedKey key = encryptedKey(2, false);
  // Now both components are wrong, 2 octets of MAC and 31 of key, and the text shows which was met
  // first.
  key.encryptedKey.numocts = 31;
  EXPECT_EQ(encodeValue<ASN1C_Gost28147_89_EncryptedKey>(key).text, "pvalue->macKey.numocts");
  key.macKey.numocts = 4;
  // With the MAC put right the key's error comes through. Its path has no component name because
  // the length is checked by the key's own type, where pvalue is the octet string itself.
  EXPECT_EQ(encodeValue<ASN1C_Gost28147_89_EncryptedKey>(key).text, "pvalue->numocts");
}

TEST(GostEncryptedKey, DecodingPositions) {
  // The components have fixed positions, with maskKey optional between the two OCTET STRINGs. In
  // the case with two MACs the mask is skipped, the first mac4 fills macKey and the second is left
  // over. An empty SEQUENCE lacks an element, whereas an identifier in first place is an element
  // of the wrong type, so the two statuses differ.
  const Bytes key32 = tlv(0x04, repeat(0x11, 32));
  const Bytes mac4 = tlv(0x04, repeat(0x33, 4));
  struct Case {
    const char* what;
    Bytes input;
    int status;
  } cases[] = {
      {"constructed [0] maskKey is still recognised",
       tlv(0x30, concat({key32, tlv(0xA0, tlv(0x04, repeat(0x22, 32))), mac4})), 0},
      {"a fourth element", tlv(0x30, concat({key32, mac4, mac4})), ASN1RT_EXTRA_ELEMENT},
      {"macKey missing", tlv(0x30, key32), ASN1RT_MISSING_ELEMENT},
      {"empty", tlv(0x30, {}), ASN1RT_MISSING_ELEMENT},
      {"not a SEQUENCE", key32, ASN1RT_NOT_FOUND},
      {"wrong type at position 0", tlv(0x30, concat({kOidXchA, mac4})), ASN1RT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Gost28147_89_EncryptedKey decoded;
    EXPECT_EQ(decodeValue<ASN1C_Gost28147_89_EncryptedKey>(c.input, decoded).status, c.status);
  }
}

// ---------------------------------------------------------------------------
// Parameter SEQUENCEs
// ---------------------------------------------------------------------------

TEST(GostR3410_2001_Parameters, OptionalEncryptionParamSet) {
  // Only the third component is optional. A NULL there (05 00) does not match the identifier's
  // tag, so it is treated as surplus and not as a bad encryptionParamSet. The encryptionPresent
  // column counts only in rows that decode.
  struct Case {
    const char* what;
    Bytes input;
    int status;
    bool encryptionPresent;
  } cases[] = {
      {"RFC 4491 parameters", tlv(0x30, concat({kOidSignA, kOidHashParams})), 0, false},
      {"with encryptionParamSet", tlv(0x30, concat({kOidSignA, kOidHashParams, kOidCipherA})), 0, true},
      {"a fourth element", tlv(0x30, concat({kOidSignA, kOidHashParams, kOidCipherA, kOidCipherA})),
       ASN1RT_EXTRA_ELEMENT, true},
      {"one identifier only", tlv(0x30, kOidSignA), ASN1RT_MISSING_ELEMENT, false},
      {"a non-identifier third element", tlv(0x30, concat({kOidSignA, kOidHashParams, hex("05 00")})),
       ASN1RT_EXTRA_ELEMENT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_GostR3410_2001_PublicKeyParameters params;
    DecodeSession session(c.input);
    ASSERT_EQ(session.decode<ASN1C_GostR3410_2001_PublicKeyParameters>(params).status, c.status);
    // After a refused decode the contents of params are not examined.
    if (c.status != 0) continue;
    EXPECT_EQ(params.presence.encryptionParamSetPresent, c.encryptionPresent ? 1u : 0u);
    EXPECT_TRUE(params.publicKeyParamSet == id_GostR3410_2001_Norvane_A_ParamSet);
    // Writing the value back must give the input again, which also shows that an absent component
    // leaves no trace in the encoding.
    EXPECT_EQ(encodeValue<ASN1C_GostR3410_2001_PublicKeyParameters>(params).bytes, c.input);
  }
}

// Both optional components are plain identifiers with the same tag, so the decoder can tell them
// apart only by order: the second identifier is the digest set whatever it names. The last row
// puts a cipher set there. It still encodes to the same octets, so a round trip alone would not
// reveal the mix-up, and the presence bits are checked as well.
TEST(GostR3410_2012_Parameters, SecondIdentifierIsTheDigestParamSet) {
  struct Case {
    const char* what;
    Bytes input;
    bool digestPresent;
    bool encryptionPresent;
  } cases[] = {
      {"RFC 9215 parameters", tlv(0x30, concat({kOidXchA, kOidStreebog256})), true, false},
      {"publicKeyParamSet only", tlv(0x30, kOidXchA), false, false},
      {"all three", tlv(0x30, concat({kOidXchA, kOidStreebog256, kOidCipherA})), true, true},
      {"an encryption set alone is read as the digest set", tlv(0x30, concat({kOidXchA, kOidCipherA})), true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_GostR3410_2012_PublicKeyParameters params;
    ASSERT_EQ(decodeValue<ASN1C_GostR3410_2012_PublicKeyParameters>(c.input, params).status, 0);
    EXPECT_EQ(params.presence.digestParamSetPresent, c.digestPresent ? 1u : 0u);
    EXPECT_EQ(params.presence.encryptionParamSetPresent, c.encryptionPresent ? 1u : 0u);
    EXPECT_EQ(encodeValue<ASN1C_GostR3410_2012_PublicKeyParameters>(params).bytes, c.input);
  }
  // publicKeyParamSet is the one mandatory component, so an empty SEQUENCE is refused.
  ASN1T_GostR3410_2012_PublicKeyParameters empty;
  EXPECT_EQ(decodeValue<ASN1C_GostR3410_2012_PublicKeyParameters>(hex("30 00"), empty).status,
            ASN1RT_MISSING_ELEMENT);
}

TEST(Gost28147_89_Parameters, IvThenParamSet) {
  // RFC 4490 content-encryption parameters: an 8-octet IV and a parameter set.
  const Bytes iv = tlv(0x04, hex("01 02 03 04 05 06 07 08"));
  ASN1T_Gost28147_89_Parameters params;
  DecodeSession session(tlv(0x30, concat({iv, kOidCipherA})));
  ASSERT_EQ(session.decode<ASN1C_Gost28147_89_Parameters>(params).status, 0);
  EXPECT_EQ(params.iv.numocts, 8u);
  EXPECT_EQ(encodeValue<ASN1C_Gost28147_89_Parameters>(params).bytes, tlv(0x30, concat({iv, kOidCipherA})));

  // The IV must be exactly 8 octets, yet the two wrong lengths fail differently: 7 breaks the size
  // constraint and names the field, 9 is too long and leaves no text.
  struct Case {
    Bytes input;
    int status;
    const char* text;
  } cases[] = {
      {tlv(0x30, concat({tlv(0x04, repeat(1, 7)), kOidCipherA})), ASN1RT_CONSTRAINT, "pvalue->numocts"},
      {tlv(0x30, concat({tlv(0x04, repeat(1, 9)), kOidCipherA})), ASN1RT_TOO_LONG, ""},
      {tlv(0x30, concat({iv, kOidCipherA, kOidCipherA})), ASN1RT_EXTRA_ELEMENT, ""},
      {tlv(0x30, iv), ASN1RT_MISSING_ELEMENT, ""},
  };
  for (const Case& c : cases) {
    ASN1T_Gost28147_89_Parameters bad;
    Outcome o = decodeValue<ASN1C_Gost28147_89_Parameters>(c.input, bad);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.text, c.text);
  }
}

TEST(GostBlobParameters, TrailingElementsKeptAndWrittenBack) {
  // An element tagged [1] around the INTEGER 5, and a UTF8String "AB". The type defines neither,
  // so both are kept as received, in order, and must be written back after the identifier.
  const Bytes trailing1 = hex("A1 03 02 01 05");
  const Bytes trailing2 = hex("0C 02 41 42");
  struct Case {
    const char* what;
    Bytes input;
    uint32_t extensions;
    int status;
  } cases[] = {
      {"identifier only", tlv(0x30, kOidCipherA), 0, 0},
      {"two trailing elements", tlv(0x30, concat({kOidCipherA, trailing1, trailing2})), 2, 0},
      {"no identifier", tlv(0x30, {}), 0, ASN1RT_MISSING_ELEMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_Gost28147_89_BlobParameters blob;
    // The session stays in scope until the value has been encoded, because the extension list
    // lives in memory of the session's context.
    DecodeSession session(c.input);
    ASSERT_EQ(session.decode<ASN1C_Gost28147_89_BlobParameters>(blob).status, c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(blob.extensionElements.count, c.extensions);
    EXPECT_EQ(encodeValue<ASN1C_Gost28147_89_BlobParameters>(blob).bytes, c.input);
  }
}

TEST(Gost3412Parameters, UkmOfAnyLength) {
  // The lengths cover an empty string, a short one and one that needs long-form lengths: 300
  // octets get the header 04 82 01 2C, and the SEQUENCE around those 304 octets gets 30 82 01 30.
  for (size_t n : {size_t{0}, size_t{8}, size_t{300}}) {
    SCOPED_TRACE(n);
    Bytes input = tlv(0x30, tlv(0x04, repeat(0x5A, n)));
    ASN1T_Gost3412_15_Encryption_Parameters params;
    DecodeSession session(input);
    ASSERT_EQ(session.decode<ASN1C_Gost3412_15_Encryption_Parameters>(params).status, 0);
    EXPECT_EQ(params.ukm.numocts, n);
    EXPECT_EQ(encodeValue<ASN1C_Gost3412_15_Encryption_Parameters>(params).bytes, input);
  }
  // An empty ukm is valid but a missing one is not: 30 02 04 00 decodes in the loop above, 30 00
  // is refused here. Two empty strings are one element too many.
  ASN1T_Gost3412_15_Encryption_Parameters params;
  EXPECT_EQ(decodeValue<ASN1C_Gost3412_15_Encryption_Parameters>(hex("30 00"), params).status,
            ASN1RT_MISSING_ELEMENT);
  EXPECT_EQ(decodeValue<ASN1C_Gost3412_15_Encryption_Parameters>(hex("30 04 04 00 04 00"), params).status,
            ASN1RT_EXTRA_ELEMENT);
}

TEST(GostPbeParameters, IterationCountIsUnchecked) {
  // The counts span INTEGER contents of different widths and both signs: 0 is 00, -1 is FF, 2048
  // is 08 00 and INT32_MIN is 80 00 00 00. A lost sign or a dropped octet would change the decoded
  // count.
  for (int32_t count : {0, -1, 2048, INT32_MIN}) {
    SCOPED_TRACE(count);
    ASN1T_PBENorvaneGostParameters params;
    params.salt.numocts = 16;
    std::memset(params.salt.data, 0x01, 16);
    params.iterationCount = count;
    params.iv.numocts = 8;
    std::memset(params.iv.data, 0x02, 8);
    Outcome encoded = encodeValue<ASN1C_PBENorvaneGostParameters>(params);
    ASSERT_EQ(encoded.status, 0);

    ASN1T_PBENorvaneGostParameters decoded;
    ASSERT_EQ(decodeValue<ASN1C_PBENorvaneGostParameters>(encoded.bytes, decoded).status, 0);
    EXPECT_EQ(decoded.iterationCount, count);
  }
  ASN1T_PBENorvaneGostParameters params;
  // One octet short. The IV has its valid 8 octets, since a bad IV length could produce the same
  // text and hide which of the two was refused.
  params.salt.numocts = 15;
  params.iv.numocts = 8;
  params.iterationCount = 1;
  EXPECT_EQ(encodeValue<ASN1C_PBENorvaneGostParameters>(params).text, "pvalue->numocts");
}

// ---------------------------------------------------------------------------
// Lengths: indefinite forms and nesting.
// ---------------------------------------------------------------------------

TEST(GostIndefiniteLengths, EndOfContentsConsumedOrRefused) {
  // In the first row the header, two 9-octet identifiers and the end-of-contents make 22 octets.
  // The last row announces 32 octets (0x20) but only 9 follow.
  struct Case {
    const char* what;
    Bytes input;
    int status;
  } cases[] = {
      {"indefinite SEQUENCE with its end-of-contents",
       concat({hex("30 80"), kOidSignA, kOidHashParams, hex("00 00")}), 0},
      {"end-of-contents missing", concat({hex("30 80"), kOidSignA, kOidHashParams}), ASN1RT_BAD_LENGTH},
      {"definite length longer than the input", concat({hex("30 20"), kOidSignA}), ASN1RT_BAD_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_GostR3410_2001_PublicKeyParameters params;
    DecodeSession session(c.input);
    EXPECT_EQ(session.decode<ASN1C_GostR3410_2001_PublicKeyParameters>(params).status, c.status);
    if (c.status == 0) {
      // The two closing zero octets belong to the element, so a decoder that stopped in front of
      // them would report 20 octets consumed and not 22.
      EXPECT_EQ(session.consumed(), c.input.size());
    }
  }
}

TEST(GostIndefiniteLengths, InnerEndOfContentsDoesNotEndTheOuterElement) {
  // Blob parameters whose trailing element is itself indefinite: the elements
  // after it are still read (no silent truncation).
  Bytes inner = concat({hex("30 80"), kOidCipherA, hex("00 00")});
  // The inner element ends at octet 24 of 28. Taking its end-of-contents for the outer one would
  // leave a count of 1 and lose the NULL. The NULL's own length octet is also 00 and stands right
  // before the final pair, so the end has to be found element by element, not by searching for two
  // zeros.
  Bytes input = concat({hex("30 80"), kOidCipherA, inner, hex("05 00"), hex("00 00")});
  ASN1T_Gost28147_89_BlobParameters blob;
  DecodeSession session(input);
  ASSERT_EQ(session.decode<ASN1C_Gost28147_89_BlobParameters>(blob).status, 0);
  EXPECT_EQ(blob.extensionElements.count, 2u);
  EXPECT_EQ(session.consumed(), input.size());
}

}  // namespace
