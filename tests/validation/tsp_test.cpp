// The time-stamp module on OpenSSL's replies: the token resolves down to the
// time-stamp information and its signer's attributes; rejections carry their
// status, text and failure bit. Then the module's rules on values built here:
// the accuracy's bounds, DEFAULT and OPTIONAL elements, positions, empty
// lists, and the content-type object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "PKIX1Explicit88Table.h"
#include "PKIXTSPTable.h"
#include "ValidationTestSupport.h"

using namespace asn1data;
using namespace asn1test;
using namespace validationtest;

namespace {

// The reply cases hold references to these two objects and are told apart by address, so each must
// stay a single named object; a copy with the same arcs would pick the wrong attribute type.
const ASN1TObjId kSigningCertificate = objId({1, 2, 840, 113549, 1, 9, 16, 2, 12});
const ASN1TObjId kSigningCertificateV2 = objId({1, 2, 840, 113549, 1, 9, 16, 2, 47});
// The outer length 2F is 47: 13 octets of algorithm identifier, which has no parameters, then 2 of
// OCTET STRING header and the 32 of digest. A digest of another size needs both lengths changed.
const Bytes kSha256Imprint = concat({hex("30 2F 30 0B 06 09 60 86 48 01 65 03 04 02 01 04 20"), repeat(0xAB, 32)});
const Bytes kPolicy = hex("06 03 2A 03 04");  // 1.2.3.4
const Bytes kGenTime = tlv(0x18, {'2', '0', '2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
// The INTEGER 256. The typed value holds the same number as the text "0x0100", which the encoding
// tests below assign.
const Bytes kNonce = hex("02 02 01 00");


// The five mandatory elements of a TSTInfo, then `rest`.
Bytes tstInfo(std::initializer_list<Bytes> rest) {
  // The extra elements land inside the same SEQUENCE in the order given, with no check of tag or
  // position, so a caller can build malformed input as well. An empty list gives the shortest
  // complete value.
  return seq({hex("02 01 01"), kPolicy, kSha256Imprint, hex("02 01 07"), kGenTime, concat(rest)});
}

// Bit 0 is the high bit of the first octet: bit 15 is data[1] masked with 0x80 >> 7, which is
// 0x01. A position at or past numbits reads as clear, since the string may be shorter than the
// range a caller asks about, and data is not touched there.
bool failureBit(const ASN1T_PKIFailureInfo& info, uint32_t bit) {
  return bit < info.numbits && (info.data[bit / 8] & (0x80 >> (bit % 8))) != 0;
}

// Only tests that read fixtures belong to this class. Those on values built here use plain TEST
// and so still run when openssl is missing.
class Replies : public ::testing::Test {
 protected:
  void SetUp() override {
    if (listedFixtures().empty()) GTEST_SKIP() << "no fixtures: openssl is missing";
  }
};

}  // namespace

// Each reply is checked against the request it answers, so the expected imprint and nonce come
// from the request and not from the table. An ASSERT that fails leaves the whole test, so later
// cases are then not tried.
TEST_F(Replies, GrantedTokensResolveToTheirTimeStampInformation) {
  struct Case {
    const char* reply;
    const char* request;
    ASN1TObjId policy;
    // With accuracyInFull the reply must state 1 second, 500 millis and 100 micros; without it, 2
    // seconds and no millis.
    bool accuracyInFull, ordering, nonce, tsa;
    // A reference and not a copy, because the branch at the end of the loop compares its address.
    const ASN1TObjId& signingCertificate;
    size_t certificates, essCertIds;
  } cases[] = {
      {"ts_rsa_resp_cert.der", "ts_rsa_req_cert.der", objId({1, 2, 3, 4, 1}), true, true, true, true,
       kSigningCertificate, 1, 1},
      {"ts_rsa_resp_policy.der", "ts_rsa_req_policy.der", objId({1, 2, 3, 4, 5, 7}), true, true, false, true,
       kSigningCertificate, 0, 1},
      {"ts_rsa_resp_chain.der", "ts_rsa_req_cert.der", objId({1, 2, 3, 4, 1}), false, false, true, false,
       kSigningCertificateV2, 2, 2},
      {"ts_gost_resp_cert.der", "ts_gost_req_cert.der", objId({1, 2, 3, 4, 1}), true, true, true, true,
       kSigningCertificateV2, 1, 1},
      {"ts_gost_resp_chain.der", "ts_gost_req_cert.der", objId({1, 2, 3, 4, 1}), false, false, true, false,
       kSigningCertificateV2, 2, 2},
  };
  for (const Case& c : cases) {
    if (readFixture(c.reply).empty()) continue;  // a GOST reply without the engine
    SCOPED_TRACE(c.reply);
    DecodeSession requestSession(readFixture(c.request));
    ASN1T_TimeStampReq request;
    ASSERT_EQ(requestSession.decode<ASN1C_TimeStampReq>(request).status, 0);
    DecodeSession session(readFixture(c.reply));
    ASN1T_TimeStampResp reply;
    ASSERT_EQ(session.decode<ASN1C_TimeStampResp>(reply).status, 0);

    EXPECT_EQ(reply.status.status, 0u);
    // The token is read only after its presence bit is confirmed; a rejection has none.
    ASSERT_TRUE(reply.presence.timeStampTokenPresent);
    const ASN1T_TSTInfo* info = tstInfoOf(reply.timeStampToken);
    ASSERT_NE(info, nullptr);
    // The version is held as hexadecimal text. Making a string of it compares the characters,
    // where two plain pointers would compare addresses.
    EXPECT_EQ(std::string(info->version), "0x01");
    EXPECT_TRUE(info->policy == c.policy);
    EXPECT_EQ(octets(info->messageImprint.hashedMessage), octets(request.messageImprint.hashedMessage));
    EXPECT_TRUE(info->messageImprint.hashAlgorithm.algorithm == request.messageImprint.hashAlgorithm.algorithm);
    ASSERT_TRUE(info->presence.accuracyPresent);
    EXPECT_EQ(info->accuracy.seconds, c.accuracyInFull ? 1 : 2);
    EXPECT_EQ(info->accuracy.presence.millisPresent, c.accuracyInFull);
    if (c.accuracyInFull) {
      EXPECT_EQ(info->accuracy.millis, 500);
    }
    if (c.accuracyInFull) {
      EXPECT_EQ(info->accuracy.micros, 100);
    }
    // Compared with zero first, since any nonzero value counts as TRUE.
    EXPECT_EQ(info->ordering != 0, c.ordering);
    EXPECT_EQ(info->presence.noncePresent, c.nonce);
    // The request is held to the same flag, so a nonce must be in both or in neither before the
    // two texts are compared.
    EXPECT_EQ(request.presence.noncePresent, c.nonce);
    if (c.nonce) {
      EXPECT_STREQ(info->nonce, request.nonce);
    }
    EXPECT_EQ(info->presence.tsaPresent, c.tsa);
    if (c.tsa) {
      EXPECT_EQ(info->tsa.alternative, 5u);  // directoryName
    }

    const ASN1T_SignedData* signedData = signedDataOf(reply.timeStampToken);
    // The count follows what the request asked for and can be 0, as for the policy reply, while
    // the signer's attribute still names one certificate. The two counts are therefore separate
    // columns.
    EXPECT_EQ(signedData->certificates.count, c.certificates);
    const ASN1T_SignerInfo* signer = firstSigner(reply.timeStampToken);
    ASSERT_NE(signer, nullptr);
    ASSERT_TRUE(signer->presence.signedAttrsPresent);
    // The attribute's object identifier decides the type of its value, so the type asked for and
    // the identifier searched must change together.
    if (&c.signingCertificate == &kSigningCertificate) {
      auto* v1 = attributeValue<ASN1T_SigningCertificate>(signer->signedAttrs, kSigningCertificate);
      ASSERT_NE(v1, nullptr);
      EXPECT_EQ(v1->certs.count, c.essCertIds);
    } else {
      auto* v2 = attributeValue<ASN1T_SigningCertificateV2>(signer->signedAttrs, kSigningCertificateV2);
      ASSERT_NE(v2, nullptr);
      EXPECT_EQ(v2->certs.count, c.essCertIds);
    }
  }
}

// The text and the failure bit are both optional in the status, so each presence bit is asserted
// before the element behind it is read.
TEST_F(Replies, RejectionsCarryStatusTextAndFailureBit) {
  struct Case {
    const char* reply;
    const char* text;
    uint32_t bit;
  } cases[] = {
      {"ts_rsa_rejected_policy.der", "Requested policy is not supported.", ASN1T_PKIFailureInfo::unacceptedPolicy},
      {"ts_rsa_rejected_md5.der", "Message digest algorithm is not supported.", ASN1T_PKIFailureInfo::badAlg},
      {"ts_gost_rejected_policy.der", "Requested policy is not supported.", ASN1T_PKIFailureInfo::unacceptedPolicy},
      {"ts_gost_rejected_md5.der", "Message digest algorithm is not supported.", ASN1T_PKIFailureInfo::badAlg},
  };
  for (const Case& c : cases) {
    if (readFixture(c.reply).empty()) continue;  // a GOST reply without the engine
    SCOPED_TRACE(c.reply);
    DecodeSession session(readFixture(c.reply));
    ASN1T_TimeStampResp reply;
    ASSERT_EQ(session.decode<ASN1C_TimeStampResp>(reply).status, 0);
    EXPECT_EQ(reply.status.status, 2u);  // rejection
    EXPECT_FALSE(reply.presence.timeStampTokenPresent);
    ASSERT_TRUE(reply.status.presence.statusStringPresent);
    ASSERT_EQ(reply.status.statusString.n, 1u);
    EXPECT_STREQ(reply.status.statusString.elem[0], c.text);
    ASSERT_TRUE(reply.status.presence.failInfoPresent);
    // Positions 0 to 25 are all looked at, so the expected bit must be set and no other one in
    // that range. Bits past the end of a short string count as clear.
    for (uint32_t bit = 0; bit < 26; ++bit) EXPECT_EQ(failureBit(reply.status.failInfo, bit), bit == c.bit) << bit;
  }
}

TEST_F(Replies, RequestsKeepTheirOptionalElements) {
  DecodeSession session(readFixture("ts_rsa_req_cert.der"));
  ASN1T_TimeStampReq withCert;
  ASSERT_EQ(session.decode<ASN1C_TimeStampReq>(withCert).status, 0);
  EXPECT_EQ(std::string(withCert.version), "0x01");
  EXPECT_NE(withCert.certReq, 0);
  EXPECT_TRUE(withCert.presence.noncePresent);
  EXPECT_FALSE(withCert.presence.reqPolicyPresent);

  // The rest needs a GOST fixture. Without that family the test ends here, having checked the RSA
  // request alone.
  if (!familyMade("gost")) return;
  DecodeSession policySession(readFixture("ts_gost_req_policy.der"));
  ASN1T_TimeStampReq withPolicy;
  ASSERT_EQ(policySession.decode<ASN1C_TimeStampReq>(withPolicy).status, 0);
  // certReq has a default, so its absence shows as the value 0, while the nonce and the policy are
  // judged by their presence bits.
  EXPECT_EQ(withPolicy.certReq, 0);
  EXPECT_FALSE(withPolicy.presence.noncePresent);
  EXPECT_TRUE(withPolicy.presence.reqPolicyPresent);
  EXPECT_TRUE(withPolicy.messageImprint.hashAlgorithm.algorithm == objId({1, 2, 643, 7, 1, 1, 2, 3}));
  // 64 octets are the 512 bits of this digest algorithm.
  EXPECT_EQ(withPolicy.messageImprint.hashedMessage.numocts, 64u);
}

// -- the accuracy ---------------------------------------------------------

TEST(Accuracy, MillisAndMicrosLieWithinOneTo999) {
  // The values lie on both sides of each bound: 0 and 1000 must fail, 1 and 999 must pass.
  struct Case {
    bool millis;
    uint16_t value;
    int status;
  } cases[] = {{true, 0, ASN1RT_CONSTRAINT},  {true, 1000, ASN1RT_CONSTRAINT},  {true, 1, 0},  {true, 999, 0},
               {false, 0, ASN1RT_CONSTRAINT}, {false, 1000, ASN1RT_CONSTRAINT}, {false, 1, 0}, {false, 999, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.millis ? "millis " : "micros ") + std::to_string(c.value));
    ASN1T_Accuracy accuracy;
    // Not one conditional lvalue: clang cannot select between bit-fields.
    if (c.millis) {
      accuracy.millis = c.value;
      // The presence bit has to be set by hand. Without it the element is left out of the encoding
      // and its bound is not tested.
      accuracy.presence.millisPresent = 1;
    } else {
      accuracy.micros = c.value;
      accuracy.presence.microsPresent = 1;
    }
    Outcome o = encodeValue<ASN1C_Accuracy>(accuracy);
    EXPECT_EQ(o.status, c.status);
    if (c.status != 0) {
      // A constraint failure reports the expression that broke the rule and the offending value,
      // so the test also proves that the right field was refused.
      EXPECT_EQ(o.text, c.millis ? "pvalue->millis" : "pvalue->micros");
      EXPECT_EQ(o.number, std::to_string(c.value));
    }
  }
  // The same bound holds on input: 80 01 00 is millis with the value 0.
  ASN1T_Accuracy decoded;
  Outcome zero = decodeValue<ASN1C_Accuracy>(hex("30 03 80 01 00"), decoded);
  EXPECT_EQ(zero.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(zero.text, "pvalue->millis");
}

TEST(Accuracy, EmptyIsAnEmptySequence) {
  ASN1T_Accuracy empty;
  EXPECT_EQ(encodeValue<ASN1C_Accuracy>(empty).bytes, hex("30 00"));
  ASN1T_Accuracy decoded;
  ASSERT_EQ(decodeValue<ASN1C_Accuracy>(hex("30 00"), decoded).status, 0);
  EXPECT_FALSE(decoded.presence.secondsPresent || decoded.presence.millisPresent || decoded.presence.microsPresent);
  // Seconds alone, then all three, read back in place.
  ASN1T_Accuracy full;
  // The length 0A is 3 + 4 + 3 octets: seconds 5, then millis 01 F4 = 500 under [0], then micros
  // 64 = 100 under [1].
  ASSERT_EQ(decodeValue<ASN1C_Accuracy>(hex("30 0A 02 01 05 80 02 01 F4 81 01 64"), full).status, 0);
  EXPECT_EQ(full.seconds, 5);
  EXPECT_EQ(full.millis, 500);
  EXPECT_EQ(full.micros, 100);
}

// -- positions, defaults and options of the time-stamp information ---------

TEST(TimeStampInformation, ElementsByPosition) {
  // The first case stops before the time, the last mandatory element. A nonce may come sixth
  // because the accuracy and the ordering before it can be absent and have other tags. Version 2
  // decodes, so the decoder does not limit the version; an empty extension list breaks the rule on
  // its count.
  struct Case {
    const char* what;
    Bytes input;
    int status;
  } cases[] = {
      {"four elements", seq({hex("02 01 01"), kPolicy, kSha256Imprint, hex("02 01 07")}), ASN1RT_MISSING_ELEMENT},
      {"element after the extensions",
       tstInfo({tlv(0xA1, seq({hex("06 03 55 1D 0E"), tlv(0x04, hex("04 01 01"))})), hex("02 01 00")}),
       ASN1RT_EXTRA_ELEMENT},
      {"nonce as the sixth element", tstInfo({kNonce}), 0},
      {"ordering FALSE written out", tstInfo({hex("01 01 00")}), 0},
      {"version 2", seq({hex("02 01 02"), kPolicy, kSha256Imprint, hex("02 01 07"), kGenTime}), 0},
      {"empty extensions", tstInfo({hex("A1 00")}), ASN1RT_CONSTRAINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeSession session(c.input);
    ASN1T_TSTInfo info;
    Outcome o = session.decode<ASN1C_TSTInfo>(info);
    EXPECT_EQ(o.status, c.status);
    // Only a constraint failure is checked for its text; the missing and extra element cases are
    // judged by status alone.
    if (c.status == ASN1RT_CONSTRAINT) {
      EXPECT_EQ(o.text, "pvalue->count");
    }
  }

  // The serial number and the nonce are both plain INTEGERs, so only position separates them: the
  // one after the time must set the nonce and leave every other option unset.
  DecodeSession session(tstInfo({kNonce}));
  ASN1T_TSTInfo nonceOnly;
  ASSERT_EQ(session.decode<ASN1C_TSTInfo>(nonceOnly).status, 0);
  EXPECT_TRUE(nonceOnly.presence.noncePresent);
  EXPECT_FALSE(nonceOnly.presence.accuracyPresent || nonceOnly.presence.tsaPresent ||
               nonceOnly.presence.extensionsPresent);
  EXPECT_EQ(nonceOnly.ordering, 0);
}

TEST(TimeStampInformation, OrderingIsWrittenOnlyWhenTrue) {
  // Decoding accepts the default written out, but encoding this value on its own omits it, so the
  // output is three octets shorter than the input.
  DecodeSession session(tstInfo({hex("01 01 00")}));
  ASN1T_TSTInfo info;
  ASSERT_EQ(session.decode<ASN1C_TSTInfo>(info).status, 0);
  EXPECT_EQ(info.ordering, 0);
  ASN1BEREncodeBuffer buffer;
  EXPECT_EQ(encodeWith<ASN1C_TSTInfo>(buffer, info).bytes, tstInfo({}));
  // The ordering needs no presence bit, since its value decides whether it is written; the nonce
  // needs both text and bit. The 1 set here comes out as FF, the DER form of TRUE.
  info.ordering = 1;
  info.nonce = "0x0100";
  info.presence.noncePresent = 1;
  ASN1BEREncodeBuffer again;
  EXPECT_EQ(encodeWith<ASN1C_TSTInfo>(again, info).bytes, tstInfo({hex("01 01 FF"), kNonce}));
}

TEST(TimeStampInformation, TsaAndExtensionsCarryTheirTags) {
  const Bytes tsa = tlv(0xA0, tlv(0x86, {'h', 't', 't', 'p', ':', '/', '/', 't'}));  // [0] { [6] URI }
  const Bytes extension = seq({hex("06 03 55 1D 0E"), tlv(0x04, hex("04 01 01"))});
  // The two tags work differently. [0] wraps the whole name, whose own tag [6] is kept, while [1]
  // replaces the tag of the extension list, so the extension follows A1 directly.
  Bytes input = tstInfo({tsa, tlv(0xA1, extension)});
  DecodeSession session(input);
  ASN1T_TSTInfo info;
  ASSERT_EQ(session.decode<ASN1C_TSTInfo>(info).status, 0);
  // Alternatives are numbered from one, so tag [6] is 7, just as directoryName, tag [4], is 5 in
  // the replies.
  EXPECT_EQ(info.tsa.alternative, 7u);
  EXPECT_EQ(info.extensions.count, 1u);
  ASN1BEREncodeBuffer buffer;
  EXPECT_EQ(encodeWith<ASN1C_TSTInfo>(buffer, info).bytes, input);
  // Marked present but empty, the extensions fail to encode.
  DecodeSession plain(tstInfo({}));
  // Decoding the shortest value fills in the mandatory elements, so the empty list is the only
  // thing left for the encoder to refuse.
  ASN1T_TSTInfo empty;
  ASSERT_EQ(plain.decode<ASN1C_TSTInfo>(empty).status, 0);
  empty.presence.extensionsPresent = 1;
  Outcome o = encodeValue<ASN1C_TSTInfo>(empty);
  EXPECT_EQ(o.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(o.text, "pvalue->count");
}

TEST(TimeStampRequest, CertificateRequestFollowsTheNonce) {
  DecodeSession session(seq({hex("02 01 01"), kSha256Imprint}));
  ASN1T_TimeStampReq request;
  ASSERT_EQ(session.decode<ASN1C_TimeStampReq>(request).status, 0);
  EXPECT_EQ(request.certReq, 0);
  // The order of these assignments does not matter: the encoder writes the nonce first and certReq
  // after it.
  request.certReq = 1;
  request.nonce = "0x0100";
  request.presence.noncePresent = 1;
  ASN1BEREncodeBuffer buffer;
  EXPECT_EQ(encodeWith<ASN1C_TimeStampReq>(buffer, request).bytes,
            seq({hex("02 01 01"), kSha256Imprint, kNonce, hex("01 01 FF")}));
}

TEST(TimeStampResponse, StatusAloneOrWithAToken) {
  ASN1T_TimeStampResp statusOnly;
  ASSERT_EQ(decodeValue<ASN1C_TimeStampResp>(hex("30 05 30 03 02 01 00"), statusOnly).status, 0);
  EXPECT_FALSE(statusOnly.presence.timeStampTokenPresent);
  ASN1T_TimeStampResp extra;
  // The second element is an INTEGER where only a token, a SEQUENCE, could stand, so it is
  // reported as extra and not as a bad token.
  EXPECT_EQ(decodeValue<ASN1C_TimeStampResp>(hex("30 08 30 03 02 01 00 02 01 00"), extra).status,
            ASN1RT_EXTRA_ELEMENT);
}

TEST(AuthenticodeRequest, AttributesAreOptionalButNeverEmpty) {
  const Bytes type = hex("06 0A 2B 06 01 04 01 82 37 03 02 01");  // 1.3.6.1.4.1.311.3.2.1
  const Bytes content = seq({hex("06 09 2A 86 48 86 F7 0D 01 07 01"), tlv(0xA0, hex("04 01 AA"))});
  Bytes input = seq({type, content});
  DecodeSession session(input);
  ASN1T_TimeStampAuthenticodeRequest request;
  ASSERT_EQ(session.decode<ASN1C_TimeStampAuthenticodeRequest>(request).status, 0);
  EXPECT_FALSE(request.presence.attributesPresent);
  ASN1BEREncodeBuffer buffer;
  EXPECT_EQ(encodeWith<ASN1C_TimeStampAuthenticodeRequest>(buffer, request).bytes, input);
  // The bit claims a list that still has no entries. The encoder must refuse it rather than write
  // an empty set or silently drop it.
  request.presence.attributesPresent = 1;
  Outcome o = encodeValue<ASN1C_TimeStampAuthenticodeRequest>(request);
  EXPECT_EQ(o.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(o.text, "pvalue->count");
}

// -- the content-type object ------------------------------------------------

TEST(TimeStampContentType, JoinsTheEncapsulatedContentTypes) {
  e_tstInfo object;
  EXPECT_TRUE(object.id == objId({1, 2, 840, 113549, 1, 9, 16, 1, 4}));
  SupportedEContentTypes* set = SupportedEContentTypes::instance(nullptr);
  EXPECT_NE(dynamic_cast<e_tstInfo*>(set->lookupObject(object.id)), nullptr);
  // The same identifier without its last arc finds nothing: the lookup needs a full match, not a
  // common prefix.
  EXPECT_EQ(set->lookupObject(objId({1, 2, 840, 113549, 1, 9, 16, 1})), nullptr);
  // freeType leaves no typed value behind.
  Heap heap;
  Asn1TObject open{};
  // The value is built and released through the same context, and the pointer must be null
  // afterwards so that nothing can reach the released value.
  open.decoded = object.constructASN1TType(heap.ctxt());
  ASSERT_NE(open.decoded, nullptr);
  object.freeType(heap.ctxt(), open);
  EXPECT_EQ(open.decoded, nullptr);
}

// A token whose time-stamp information carries its DEFAULT ordering written
// out (BER, not DER): the signed digest covers those octets, so they are
// written back as received, by the token and by its copy, while the typed
// value reads FALSE.
TEST_F(Replies, TimeStampInformationIsWrittenBackAsReceived) {
  Bytes token = readFixture("ts_rsa_resp_cert_token.der");
  const Bytes orderingTrue = hex("01 01 FF");
  // This takes the first match in the token to be the ordering. The last check of the test
  // confirms it: had another element been changed, the ordering would still read TRUE.
  auto at = std::search(token.begin(), token.end(), orderingTrue.begin(), orderingTrue.end());
  ASSERT_NE(at, token.end());
  // One octet is replaced by one, so every enclosing length stays right. The signature no longer
  // fits the content, but nothing here verifies it.
  at[2] = 0x00;
  RoundTrip r = roundTrip<ASN1C_TimeStampToken, ASN1T_ContentInfo>(token);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.original, token);
  EXPECT_EQ(r.copied, token);
  // The round trip hands back only octets and status, so the token is decoded once more to look at
  // the typed value.
  DecodeSession session(token);
  ASN1T_ContentInfo decoded;
  ASSERT_EQ(session.decode<ASN1C_TimeStampToken>(decoded).status, 0);
  ASSERT_NE(tstInfoOf(decoded), nullptr);
  EXPECT_EQ(tstInfoOf(decoded)->ordering, 0);
}
