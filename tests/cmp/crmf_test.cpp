// The certificate request message types on DER built here: templates,
// requests and their lists, proofs of possession, controls and publication
// information, encrypted values and archive options. Each table row decodes,
// deep-copies and re-encodes (and its indefinite-length twin does), or fails
// with the status beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CmpTestSupport.h"
#include "PKIXCRMF.h"

using namespace asn1data;
using namespace asn1test;
using namespace cmptest;

namespace {

// The contents of a SubjectPublicKeyInfo without its outer SEQUENCE header, so that they can stand
// directly under an implicit tag or be wrapped by seq() where the plain type is wanted. The bit
// string 03 02 00 AA has two content octets: zero unused bits, then AA.
const Bytes kKeyContents = concat({someAlgorithm(), hex("03 02 00 AA")});
// A name is a choice, so [5] wraps it whole, while [6] takes the place of the key's own SEQUENCE
// tag and holds just its contents.
const Bytes kTemplate = seq({tlv(0xA5, name("Subject")), tlv(0xA6, kKeyContents)});
const Bytes kBits = hex("03 02 00 AA");
// The identifier 1.3.6.1.5.5.7.5.1.1 as a complete element, tag and length included.
const Bytes kRegToken = hex("06 09 2B 06 01 05 05 07 05 01 01");
const Bytes kCertId = seq({tlv(0xA4, name("CA")), hex("02 02 10 03")});

}  // namespace

// Since each component is optional, a wrong order does not show up as a missing element. Once [5]
// has been read, a following [3] matches none of the components still to come and is reported as
// left over, just like the unknown [10].
TEST(CertTemplate, ComponentsByTheirTagsInOrder) {
  const Bytes keyUsage = seq({hex("06 03 55 1D 0F"), hex("04 04 03 02 07 80")});
  checkRoundTrips<ASN1C_CertTemplate, ASN1T_CertTemplate>(
      {
          {"nothing", seq({}), 0},
          {"subject and key", kTemplate, 0},
          {"every component",
           seq({hex("80 01 02"), hex("81 01 05"), tlv(0xA2, hex("06 03 2A 03 04")), tlv(0xA3, name("CA")),
                tlv(0xA4, concat({tlv(0xA0, utcTime()), tlv(0xA1, generalizedTime())})), tlv(0xA5, name("Subject")),
                tlv(0xA6, kKeyContents), hex("87 02 00 AA"), hex("88 02 00 BB"), tlv(0xA9, keyUsage)}),
           0},
          {"an empty validity", seq({hex("A4 00")}), 0},
          {"subject before issuer", seq({tlv(0xA5, name("Subject")), tlv(0xA3, name("CA"))}), ASN1RT_EXTRA_ELEMENT},
          {"a [10]", seq({hex("8A 01 00")}), ASN1RT_EXTRA_ELEMENT},
      },
      asn1Copy_CertTemplate, asn1Free_CertTemplate);

  // The row "nothing" checks the octets; this checks that decoding an empty sequence leaves no
  // presence flag set, since readers rely on the flags before they touch a component.
  ASN1T_CertTemplate empty;
  ASSERT_EQ(decodeValue<ASN1C_CertTemplate>(seq({}), empty).status, 0);
  const auto& p = empty.presence;
  EXPECT_FALSE(p.versionPresent || p.serialNumberPresent || p.signingAlgPresent || p.issuerPresent ||
               p.validityPresent || p.subjectPresent || p.publicKeyPresent || p.issuerUIDPresent ||
               p.subjectUIDPresent || p.extensionsPresent);
}

TEST(CertReqMessages, RequestsProofsAndRegistrationInformation) {
  const Bytes request = seq({hex("02 01 00"), kTemplate});
  const Bytes regInfo = seq({seq({hex("06 09 2B 06 01 05 05 07 05 02 01"), utf8("name?value")})});
  // From the outside in, the nested seq() calls are the list, one message and its request. The
  // lists may be absent where they are optional but not empty, hence the constraint status for
  // seq({}). The five-octet number 01 00 00 00 00 is 2^32, one more than 32 bits can hold. A proof
  // has context tags, so a universal SEQUENCE right after the request is taken as registration
  // information.
  checkRoundTrips<ASN1C_CertReqMessages, ASN1T_CertReqMessages>(
      {
          {"a bare request", seq({seq({request})}), 0},
          {"three requests", seq({seq({request, hex("80 00")}), seq({request}), seq({request, hex("80 00"), regInfo})}),
           0},
          {"registration information without a proof", seq({seq({request, regInfo})}), 0},
          {"a negative request number", seq({seq({seq({hex("02 01 FE"), kTemplate})})}), 0},
          {"a control", seq({seq({seq({hex("02 01 00"), kTemplate, seq({seq({kRegToken, utf8("token")})})})})}), 0},
          {"no request", seq({}), ASN1RT_CONSTRAINT},
          {"no control", seq({seq({seq({hex("02 01 00"), kTemplate, seq({})})})}), ASN1RT_CONSTRAINT},
          {"no registration information", seq({seq({request, seq({})})}), ASN1RT_CONSTRAINT},
          {"a request number alone", seq({seq({seq({hex("02 01 00")})})}), ASN1RT_MISSING_ELEMENT},
          {"a request number of five octets", seq({seq({seq({hex("02 05 01 00 00 00 00"), kTemplate})})}),
           ASN1RT_INT_OVERFLOW},
          {"two registration lists", seq({seq({request, regInfo, regInfo})}), ASN1RT_EXTRA_ELEMENT},
      },
      asn1Copy_CertReqMessages, asn1Free_CertReqMessages);

  ASN1T_CertReqMessages messages;
  // The session has to outlive the reads below, because the decoded list nodes and their data
  // belong to it.
  DecodeSession session(seq({seq({request, regInfo}), seq({seq({hex("02 01 FE"), kTemplate})})}));
  ASSERT_EQ(session.decode<ASN1C_CertReqMessages>(messages).status, 0);
  auto* first = static_cast<ASN1T_CertReqMsg*>(messages.head->data);
  EXPECT_FALSE(first->presence.popPresent);
  EXPECT_TRUE(first->presence.regInfoPresent);
  // The content octet FE is two's complement, so the request number comes back as -2 and not as
  // 254.
  EXPECT_EQ(static_cast<ASN1T_CertReqMsg*>(messages.tail->data)->certReq.certReqId, -2);

  // The size constraint holds when writing too: a default-constructed list has no elements and is
  // refused.
  ASN1T_CertReqMessages none;
  EXPECT_EQ(encodeValue<ASN1C_CertReqMessages>(none).status, ASN1RT_CONSTRAINT);
}

TEST(Controls, ValuesStayEncodedForTheirOwnTypes) {
  ASN1T_Controls controls;
  // The first control carries a UTF-8 string and the second a certificate identifier. Both are
  // read in two steps: the list first, then the octets of each value with the type its identifier
  // calls for.
  DecodeSession session(seq({seq({kRegToken, utf8("token")}), seq({hex("06 09 2B 06 01 05 05 07 05 01 05"), kCertId})}));
  ASSERT_EQ(session.decode<ASN1C_Controls>(controls).status, 0);
  auto* token = static_cast<ASN1T_AttributeTypeAndValue*>(controls.head->data);
  EXPECT_EQ(token->type, id_regCtrl_regToken);
  // A null decoded pointer means that no type was bound to the identifier, so the caller must
  // decode the encoded octets itself, as the next session does.
  EXPECT_EQ(token->value.decoded, nullptr);
  const char* text = nullptr;
  DecodeSession tokenSession(octets(token->value.encoded));
  ASSERT_EQ(tokenSession.decode<ASN1C_RegToken>(text).status, 0);
  EXPECT_STREQ(text, "token");

  auto* oldCert = static_cast<ASN1T_AttributeTypeAndValue*>(controls.tail->data);
  ASN1T_CertId id;
  DecodeSession idSession(octets(oldCert->value.encoded));
  ASSERT_EQ(idSession.decode<ASN1C_OldCertId>(id).status, 0);
  // Alternatives are numbered from 1 in the order of their tags, so the directory name under [4]
  // is number 5.
  EXPECT_EQ(id.issuer.alternative, 5u);
  // The alias writes exactly what CertId writes.
  EXPECT_EQ(encodeValue<ASN1C_OldCertId>(id).bytes, kCertId);
  EXPECT_EQ(encodeValue<ASN1C_CertId>(id).bytes, kCertId);
  // So do the other aliases and texts of the request and its controls.
  const Bytes request = seq({hex("02 01 00"), kTemplate});
  EXPECT_EQ((throughControl<ASN1C_CertReq, ASN1T_CertRequest>(request)), request);
  // seq() restores the SEQUENCE header that kKeyContents lacks, because here the key stands on its
  // own and not under [6].
  EXPECT_EQ((throughControl<ASN1C_ProtocolEncrKey, ASN1T_SubjectPublicKeyInfo>(seq({kKeyContents}))),
            seq({kKeyContents}));
  EXPECT_EQ((throughControl<ASN1C_Authenticator, const char*>(utf8("mother's name"))), utf8("mother's name"));
  EXPECT_EQ((throughControl<ASN1C_UTF8Pairs, const char*>(utf8("name?value"))), utf8("name?value"));
}

TEST(ProofOfPossession, AlternativesByTheirWholeTag) {
  // The outer [0] replaces the SEQUENCE tag of the signing input. The inner [0] marks the sender
  // and wraps a general name, here the DNS name "a.t" (82 03 61 2E 74), and the public key
  // follows.
  const Bytes signingInput = tlv(0xA0, concat({tlv(0xA0, hex("82 03 61 2E 74")), seq({someAlgorithm(), kBits})}));
  // The constructed bit is part of the match: 80 00 is the first alternative, but A0 00 is none.
  // The same goes one level down, where [2] and [3] wrap a further choice and 80 is a bit string
  // but A0 is not. A signing input starts with either a sender under [0] or a MAC sequence, so [1]
  // fits neither. Unnamed integers such as 7 are accepted.
  checkRoundTrips<ASN1C_ProofOfPossession, ASN1T_ProofOfPossession>(
      {
          {"verified by the RA", hex("80 00"), 0},
          {"a signature", tlv(0xA1, concat({someAlgorithm(), kBits})), 0},
          {"a signature with its input", tlv(0xA1, concat({signingInput, someAlgorithm(), kBits})), 0},
          {"a signature with a MAC input",
           tlv(0xA1, concat({tlv(0xA0, concat({seq({someAlgorithm(), kBits}), seq({someAlgorithm(), kBits})})),
                             someAlgorithm(), kBits})),
           0},
          {"key encipherment in this message", hex("A2 04 80 02 00 AA"), 0},
          {"key agreement in a later message", hex("A3 03 81 01 01"), 0},
          {"an unnamed later message", hex("A3 03 81 01 07"), 0},
          {"a MAC of a key agreement", hex("A3 04 82 02 00 AA"), 0},
          {"a constructed [0]", hex("A0 00"), ASN1RT_NO_ALTERNATIVE},
          {"a constructed bit string", hex("A2 06 A0 04 03 02 00 AA"), ASN1RT_NO_ALTERNATIVE},
          {"a sender under [1]", tlv(0xA1, concat({tlv(0xA0, concat({tlv(0xA1, hex("82 01 61")), seq({someAlgorithm(), kBits})})),
                                                   someAlgorithm(), kBits})),
           ASN1RT_NO_ALTERNATIVE},
          {"a [4]", hex("A4 00"), ASN1RT_NO_ALTERNATIVE},
      },
      asn1Copy_ProofOfPossession, asn1Free_ProofOfPossession);

  ASN1T_ProofOfPossession later;
  DecodeSession laterSession(hex("A3 03 81 01 07"));
  ASSERT_EQ(laterSession.decode<ASN1C_ProofOfPossession>(later).status, 0);
  // The outer [3] gives alternative 4 and the inner [1] gives alternative 2, each one more than
  // its tag number.
  EXPECT_EQ(later.alternative, 4u);
  EXPECT_EQ(later.u.keyAgreement->alternative, 2u);
  EXPECT_EQ(later.u.keyAgreement->u.subsequentMessage, 7u);

  // Number 1 is the null alternative, and 0 and 5 lie outside the range 1 to 4, so for these three
  // there is no value behind the number to copy.
  for (uint32_t alternative : {0u, 1u, 5u}) EXPECT_TRUE(copiesAsNumberAlone(asn1Copy_ProofOfPossession, alternative));
  // Number 1 is left out here because it encodes validly, as 80 00.
  for (uint32_t alternative : {0u, 5u}) {
    ASN1T_ProofOfPossession pop;
    pop.alternative = alternative;
    EXPECT_EQ(encodeValue<ASN1C_ProofOfPossession>(pop).status, ASN1RT_NO_ALTERNATIVE);
  }
}

TEST(PBMParameter, FourMandatoryComponents) {
  // The count has no range check: 01 F4 is 500, and the single octet 80 is -128 and still
  // round-trips.
  checkRoundTrips<ASN1C_PBMParameter, ASN1T_PBMParameter>(
      {
          {"salt, function, count and MAC", seq({hex("04 02 01 02"), someAlgorithm(), hex("02 02 01 F4"), someAlgorithm()}), 0},
          {"a negative count", seq({hex("04 02 01 02"), someAlgorithm(), hex("02 01 80"), someAlgorithm()}), 0},
          {"no MAC", seq({hex("04 02 01 02"), someAlgorithm(), hex("02 02 01 F4")}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_PBMParameter, asn1Free_PBMParameter);
}

TEST(PKIPublicationInfo, ActionAndPlaces) {
  // The list of places may be left out but not be empty. Within a place the location is optional,
  // as the second one with its bare method 0 shows. Actions without a name, such as 2, pass
  // through unchanged.
  checkRoundTrips<ASN1C_PKIPublicationInfo, ASN1T_PKIPublicationInfo>(
      {
          {"please publish", hex("30 03 02 01 01"), 0},
          {"an unnamed action", hex("30 03 02 01 02"), 0},
          {"places", seq({hex("02 01 01"), seq({seq({hex("02 01 03"), hex("86 01 61")}), seq({hex("02 01 00")})})}), 0},
          {"no place", seq({hex("02 01 01"), seq({})}), ASN1RT_CONSTRAINT},
          {"no action", seq({}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_PKIPublicationInfo, asn1Free_PKIPublicationInfo);
  // An element that is no general name is left over after the method.
  ASN1T_SinglePubInfo single;
  EXPECT_EQ(decodeValue<ASN1C_SinglePubInfo>(seq({hex("02 01 00"), seq({})}), single).status, ASN1RT_EXTRA_ELEMENT);
}

TEST(EncryptedValue, OptionalComponentsInOrder) {
  // Under [0], [1] and [3] the tag replaces the algorithm's SEQUENCE, so the contents are just the
  // identifier 1.2.3.4. The two failures differ in what stands where the mandatory bit string
  // should be: another element gives ASN1RT_NOT_FOUND, the end of the sequence gives
  // ASN1RT_MISSING_ELEMENT.
  checkRoundTrips<ASN1C_EncryptedValue, ASN1T_EncryptedValue>(
      {
          {"the value alone", seq({kBits}), 0},
          {"everything", seq({tlv(0xA0, hex("06 03 2A 03 04")), tlv(0xA1, hex("06 03 2A 03 04")), hex("82 02 00 11"),
                              tlv(0xA3, hex("06 03 2A 03 04")), hex("84 01 22"), kBits}),
           0},
          // The misplaced [0] is offered to the value, whose tag it is not.
          {"the symmetric algorithm first", seq({tlv(0xA1, hex("06 03 2A 03 04")), tlv(0xA0, hex("06 03 2A 03 04")), kBits}),
           ASN1RT_NOT_FOUND},
          {"no value", seq({hex("84 01 22")}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_EncryptedValue, asn1Free_EncryptedValue);
}

TEST(PKIArchiveOptions, EncryptedKeysParametersAndTheFlag) {
  // A fourth field gives the expected encoding where it differs from the input: a boolean read
  // from 01 is written as FF, the DER form of true. The table is a vector so that the fixture row
  // can be added below.
  std::vector<CodecCase> cases = {
      {"an encrypted value", tlv(0xA0, seq({kBits})), 0},
      {"generation parameters", hex("81 02 0A 0B"), 0},
      {"archive the generated key", hex("82 01 FF"), 0},
      {"a true of 01", hex("82 01 01"), 0, hex("82 01 FF")},
      {"false", hex("82 01 00"), 0},
      {"constructed parameters", hex("A1 04 04 02 0A 0B"), ASN1RT_NO_ALTERNATIVE},
      {"a primitive [0]", hex("80 01 00"), ASN1RT_NO_ALTERNATIVE},
      {"a flag of two octets", hex("82 02 00 00"), ASN1RT_BAD_LENGTH},
  };
#ifdef CMP_FIXTURE_DIR
  // An enveloped key from OpenSSL: its EnvelopedData under [0], in [0].
  const Bytes enveloped = readFixture("enveloped.der");
  // Without the fixture the row is simply not added, and the rows above still run.
  if (!enveloped.empty()) {
    // Walks down the ContentInfo: its identifier comes first, the explicit [0] begins where that
    // ends, and the EnvelopedData is the element inside it.
    Element contentInfo = readElement(enveloped, 0);
    Element type = readElement(enveloped, contentInfo.contents);
    Element explicitContent = readElement(enveloped, type.end);
    Element data = readElement(enveloped, explicitContent.contents);
    // The slice starts at the EnvelopedData's own tag, not at its contents, so that the tag can be
    // overwritten in place.
    Bytes implicitData(enveloped.begin() + static_cast<long>(explicitContent.contents),
                       enveloped.begin() + static_cast<long>(data.end));
    // Changing 30 to A0 turns the SEQUENCE into an implicit [0]. Both tags take one octet and are
    // constructed, so the length octets stay right.
    implicitData[0] = 0xA0;
    cases.push_back({"an enveloped key", tlv(0xA0, implicitData), 0});
  }
#endif
  checkRoundTrips<ASN1C_PKIArchiveOptions, ASN1T_PKIArchiveOptions>(cases, asn1Copy_PKIArchiveOptions,
                                                                      asn1Free_PKIArchiveOptions);
}
