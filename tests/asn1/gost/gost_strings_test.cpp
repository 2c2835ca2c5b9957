// Fixed and bounded strings of the GOST modules: SIZE on both sides, the
// capacity of the inline buffer, and the texts a violation reports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "CodecTestSupport.h"
#include "Cryptographic-Gost-Useful-Definitions.h"
#include "Gost28147-89-EncryptionSyntax.h"
#include "GostR3410-2001-PKISyntax.h"
#include "GostR3410-2012-PKISyntax.h"
#include "GostR3411-94-DigestSyntax.h"

using namespace asn1data;
using namespace asn1test;

namespace {

// Drives the generated GOST codecs with values at and just beyond their size limits and compares
// status, bytes and error text. A table hides the generated types behind encode and decode
// callbacks, so one loop covers the sizes that must pass and another those that must fail; the bit
// string, the enumeration and the identifiers have tests of their own. Expected encodings are put
// together from tag and content, independently of the codec being tested.
constexpr uint8_t kFill = 0xA5;

// One row of the table. The callbacks erase the generated value and control types, which lets rows
// for unrelated types share one vector.
struct OctetStringType {
  const char* name;
  // Octets the inline buffer holds; it decides which of two errors an oversized input must give.
  uint32_t capacity;
  std::vector<uint32_t> accepted;
  std::vector<uint32_t> refused;
  std::function<Outcome(uint32_t count)> encode;  // a value of `count` octets
  std::function<Outcome(const Bytes& input, uint32_t* count)> decode;
};

// Builds a row from the type pair alone. The lambdas capture nothing, since Value and Control come
// from the template, so a row stays valid after this function returns.
template <class Value, class Control>
OctetStringType octetType(const char* name, std::vector<uint32_t> accepted, std::vector<uint32_t> refused) {
  OctetStringType t;
  t.name = name;
  // Gives octets only because data is an inline array of one-octet elements; for a pointer member
  // it would give the pointer's size.
  t.capacity = sizeof(Value::data);
  t.accepted = accepted;
  t.refused = refused;
  t.encode = [](uint32_t count) {
    Value value;
    // The fill is bounded by the buffer and not by count, because the refused counts can be larger
    // than the buffer.
    std::memset(value.data, kFill, sizeof value.data);
    value.numocts = count;
    return encodeValue<Control>(value);
  };
  // Stores the count whatever the status, so the pointer must not be null; the decoded octets
  // themselves do not leave the lambda.
  t.decode = [](const Bytes& input, uint32_t* count) {
    Value value;
    Outcome o = decodeValue<Control>(input, value);
    *count = value.numocts;
    return o;
  };
  return t;
}

// A fixed SIZE is probed with its neighbours, a range with its ends and the values just outside.
// GostR3410-PublicKey takes two separate sizes, so 96, which lies between them, must be refused
// too.
std::vector<OctetStringType> octetStringTypes() {
  return {
      octetType<ASN1T_Gost28147_89_UZ, ASN1C_Gost28147_89_UZ>("Gost28147-89-UZ", {64}, {63, 65}),
      octetType<ASN1T_Gost28147_89_IV, ASN1C_Gost28147_89_IV>("Gost28147-89-IV", {8}, {0, 7, 9}),
      octetType<ASN1T_Gost28147_89_Key, ASN1C_Gost28147_89_Key>("Gost28147-89-Key", {32}, {31, 33}),
      octetType<ASN1T_Gost28147_89_MAC, ASN1C_Gost28147_89_MAC>("Gost28147-89-MAC", {1, 4}, {0, 5}),
      octetType<ASN1T_GostR3411_94_Digest, ASN1C_GostR3411_94_Digest>("GostR3411-94-Digest", {32}, {31, 33}),
      octetType<ASN1T_GostR3410_2001_PublicKey, ASN1C_GostR3410_2001_PublicKey>(
          "GostR3410-2001-PublicKey", {64}, {63, 65}),
      octetType<ASN1T_GostR3410_2012_256_PublicKey, ASN1C_GostR3410_2012_256_PublicKey>(
          "GostR3410-2012-256-PublicKey", {64}, {63, 65}),
      octetType<ASN1T_GostR3410_2012_512_PublicKey, ASN1C_GostR3410_2012_512_PublicKey>(
          "GostR3410-2012-512-PublicKey", {128}, {64, 129}),
      octetType<ASN1T_GostR3410_PublicKey, ASN1C_GostR3410_PublicKey>(
          "GostR3410-PublicKey (SIZE(64 | 128))", {64, 128}, {63, 65, 96, 127, 129}),
      octetType<ASN1T_PBENorvaneGostParameters_salt, ASN1C_PBENorvaneGostParameters_salt>(
          "PBENorvaneGostParameters.salt", {16}, {15, 17}),
      octetType<ASN1T_PBENorvaneGostParameters_iv, ASN1C_PBENorvaneGostParameters_iv>(
          "PBENorvaneGostParameters.iv", {8}, {7, 9}),
  };
}

TEST(GostOctetStrings, AcceptedSizesRoundTrip) {
  for (const OctetStringType& t : octetStringTypes()) {
    for (uint32_t count : t.accepted) {
      SCOPED_TRACE(std::string(t.name) + " of " + std::to_string(count));
      // For the IV's 8 octets this is 04 08 followed by eight times A5.
      Bytes expected = tlv(0x04, repeat(kFill, count));
      Outcome encoded = t.encode(count);
      // Ends the whole test, not just this size, as comparing the bytes of a failed encode would
      // say nothing.
      ASSERT_EQ(encoded.status, 0);
      EXPECT_EQ(encoded.bytes, expected);

      // The decoder gets the expected bytes rather than the encoder's output, so an error shared
      // by both directions cannot cancel out.
      uint32_t decodedCount = 0;
      EXPECT_EQ(t.decode(expected, &decodedCount).status, 0);
      EXPECT_EQ(decodedCount, count);
    }
  }
}

TEST(GostOctetStrings, RefusedSizesFailOnBothSides) {
  for (const OctetStringType& t : octetStringTypes()) {
    for (uint32_t count : t.refused) {
      SCOPED_TRACE(std::string(t.name) + " of " + std::to_string(count));
      Outcome encoded = t.encode(count);
      EXPECT_EQ(encoded.status, ASN1RT_CONSTRAINT);
      // The text is the generated expression for the count and the number is the offending count,
      // so 65 octets report "65".
      EXPECT_EQ(encoded.text, "pvalue->numocts");
      EXPECT_EQ(encoded.number, std::to_string(count));

      // More content than the inline buffer holds is refused before the SIZE check.
      uint32_t decodedCount = 0;
      Outcome decoded = t.decode(tlv(0x04, repeat(kFill, count)), &decodedCount);
      // The 96 octets of GostR3410-PublicKey fit a buffer that must hold 128, so they reach the
      // SIZE check and fail as a constraint.
      if (count > t.capacity) {
        EXPECT_EQ(decoded.status, ASN1RT_TOO_LONG);
      } else {
        EXPECT_EQ(decoded.status, ASN1RT_CONSTRAINT);
        EXPECT_EQ(decoded.text, "pvalue->numocts");
      }
    }
  }
}

// A bit string of `numbits` bits whose unused trailing bits are zero.
ASN1T_GostR3410_2001_CertificateSignature signatureOf(uint32_t numbits) {
  ASN1T_GostR3410_2001_CertificateSignature value;
  // The low four bits of 0xF0 are zero, so a count that leaves up to four bits unused, such as
  // 255, needs no masking.
  std::memset(value.data, 0xF0, sizeof value.data);
  value.numbits = numbits;
  return value;
}

// Rounds up to whole octets and clears the unused bits: 513 bits give 65 octets with 7 unused, and
// the mask turns the last F0 into 80. The count must not be zero, because back() needs at least
// one octet.
Bytes signatureEncoding(uint32_t numbits) {
  uint32_t octets = (numbits + 7) / 8;
  uint8_t unused = static_cast<uint8_t>(octets * 8 - numbits);
  Bytes content = repeat(0xF0, octets);
  content.back() = static_cast<uint8_t>(content.back() & (0xFF << unused));
  content.insert(content.begin(), unused);
  return tlv(0x03, content);
}

TEST(GostCertificateSignature, SizeBetween256And512Bits) {
  struct Case {
    uint32_t numbits;
    // The directions differ for 513 bits: the encoder checks numbits, while the decoder meets 65
    // octets that do not fit the buffer. With 255 bits the 32 octets fit, so both report the
    // constraint.
    int encodeStatus;
    int decodeStatus;
  } cases[] = {
      {256, 0, 0},
      {512, 0, 0},
      {255, ASN1RT_CONSTRAINT, ASN1RT_CONSTRAINT},
      {513, ASN1RT_CONSTRAINT, ASN1RT_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbits);
    ASN1T_GostR3410_2001_CertificateSignature value = signatureOf(c.numbits);
    Outcome encoded = encodeValue<ASN1C_GostR3410_2001_CertificateSignature>(value);
    EXPECT_EQ(encoded.status, c.encodeStatus);
    if (c.encodeStatus == 0) { EXPECT_EQ(encoded.bytes, signatureEncoding(c.numbits)); }
    if (c.encodeStatus == ASN1RT_CONSTRAINT) { EXPECT_EQ(encoded.text, "pvalue->numbits"); }

    ASN1T_GostR3410_2001_CertificateSignature decoded;
    Outcome d = decodeValue<ASN1C_GostR3410_2001_CertificateSignature>(signatureEncoding(c.numbits), decoded);
    EXPECT_EQ(d.status, c.decodeStatus);
    if (c.decodeStatus == 0) { EXPECT_EQ(decoded.numbits, c.numbits); }
    if (c.decodeStatus == ASN1RT_CONSTRAINT) { EXPECT_EQ(d.text, "pvalue->numbits"); }
  }
}

TEST(GostMatchingTechnique, OnlyItsTwoValues) {
  struct Case {
    uint32_t value;
    int status;
  } cases[] = {{0, 0}, {1, 0}, {2, ASN1RT_BAD_ENUM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint32_t value = c.value;
    Outcome encoded = encodeValue<ASN1C_CertificateAndCrlMatchingTechnique>(value);
    EXPECT_EQ(encoded.status, c.status);
    if (c.status == 0) { EXPECT_EQ(encoded.bytes, tlv(0x0A, {static_cast<uint8_t>(c.value)})); }

    // 99 is in no case, so finding c.value afterwards shows that the decoder stored it, even for
    // the refused 2.
    uint32_t decoded = 99;
    Outcome d = decodeValue<ASN1C_CertificateAndCrlMatchingTechnique>(tlv(0x0A, {static_cast<uint8_t>(c.value)}),
                                                                      decoded);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(decoded, c.value);  // the value read stays, also when refused
  }
  EXPECT_EQ(CertificateAndCrlMatchingTechnique::matchBySubjectKeyIdentifier, 1u);
}

TEST(GostParamSetIdentifiers, RoundTripAndRefuseBadIdentifiers) {
  ASN1TObjId id(id_Gost28147_89_Norvane_A_ParamSet);
  Outcome encoded = encodeValue<ASN1C_Gost28147_89_ParamSet>(id);
  ASSERT_EQ(encoded.status, 0);
  // The first two arcs share an octet, 1 * 40 + 2 = 2A, and 643 = 5 * 128 + 3 takes two, 85 03.
  EXPECT_EQ(encoded.bytes, hex("06 07 2A 85 03 02 02 1F 01"));

  ASN1TObjId decoded;
  ASSERT_EQ(decodeValue<ASN1C_GostR3411_94_DigestParameters>(hex("06 07 2A 85 03 02 02 1E 01"), decoded).status, 0);
  EXPECT_TRUE(decoded == id_GostR3411_94_NorvaneParamSet);

  // The first two arcs are encoded together, so an identifier with a single arc has no encoding.
  ASN1TObjId oneArc;
  oneArc.count = 1;
  oneArc.arcs[0] = 1;
  EXPECT_EQ(encodeValue<ASN1C_Gost28147_89_ParamSet>(oneArc).status, ASN1RT_BAD_IDENTIFIER);
}

TEST(GostIdentifierConstants, ValuesAndTheOneFilledAtLoad) {
  struct Case {
    const ASN1OBJID& value;
    std::vector<uint32_t> arcs;
  } cases[] = {
      {id_Norvane, {1, 2, 643, 2, 2}},
      {id_Norvane_algorithms, {1, 2, 643, 2, 2}},
      {id_Norvane_modules, {1, 2, 643, 2, 2, 1, 1}},
      {id_Norvane_extensions_certificate_and_crl_matching_technique, {1, 2, 643, 2, 2, 49, 1}},
      {gost_Qualified_Certificate, {1, 2, 643, 2, 2, 1, 1, 24, 1}},
      {id_Gost28147_89_TC26_F_ParamSet, {1, 2, 643, 2, 2, 31, 17}},
      {id_tc26_cipher_gost_3412_2015_K_ctr_acpkm_omac, {1, 2, 643, 7, 1, 1, 5, 2, 2}},
      {id_GostR3410_2001_Norvane_XchB_ParamSet, {1, 2, 643, 2, 2, 36, 1}},
      {id_tc26_gost_3410_2012_512_paramSetC, {1, 2, 643, 7, 1, 2, 1, 2, 3}},
      {id_GostR3411_94_TestParamSet, {1, 2, 643, 2, 2, 30, 0}},
  };
  for (const Case& c : cases) {
    // Copies just the first count arcs, so the comparison checks the count as well as the values.
    std::vector<uint32_t> arcs(c.value.arcs, c.value.arcs + c.value.count);
    EXPECT_EQ(arcs, c.arcs);
  }
}

}  // namespace
