// The DVCS module on vectors built here: the default version, the service
// range, positions of the request information, the CHOICEs numbered by their
// tags, the lists that carry their own tag, the error notice under [0], the
// copies, and requests and responses as the content of signed data through
// the encapsulated-content-type set.
#include <gtest/gtest.h>

#include <string>

#include "PKIXDVCSTable.h"
#include "ValidationTestSupport.h"

using namespace asn1data;
using namespace asn1test;
using namespace validationtest;

namespace {


// Round trips over octets put together from the constants below: a DecodeSession decodes them into
// an ASN1T_ value, the tests look at fields and presence bits, and encodeWith or encodeValue
// writes the value back for comparison with the input. Apart from the truncated indefinite
// request, refusals are pinned to the exact ASN1RT_ status, so a change of code counts as a
// failure too. Several tests decode a value and then alter it in place, so their later
// expectations depend on the earlier steps of the same test. A value that must outlive its session
// is deep-copied into a Heap declared outside the session's block.
const Bytes kServiceCpd = hex("0A 01 01");
const Bytes kMessage = hex("04 03 61 62 63");  // "abc"
const Bytes kPolicy = hex("30 05 06 03 2A 03 04");  // PolicyInformation 1.2.3.4
// A SEQUENCE with the INTEGER 2 alone. The error notice test below reads the same five octets back
// as transactionStatus.status 2.
const Bytes kStatusRejected = hex("30 03 02 01 02");
// GeneralizedTime, universal tag 24 (0x18), with 15 characters of text: 17 octets in all once the
// tag and length are counted.
const Bytes kGenTime = tlv(0x18, {'2', '0', '2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
// The outer length 0x21 is 33: 11 octets for the SHA-1 algorithm with its NULL, 2 for the header
// 04 14, and the 20 octets of the digest. A digest of another size needs both lengths changed.
const Bytes kDigestInfo = concat({hex("30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14"), repeat(0x5A, 20)});

// The request of the smallest form: service cpd, the message "abc".
const Bytes kSmallRequest = hex("30 0A 30 03 0A 01 01 04 03 61 62 63");

}  // namespace

TEST(Request, TheSmallestRequestAndItsDefaultVersion) {
  DecodeSession session(kSmallRequest);
  ASN1T_DVCSRequest request;
  ASSERT_EQ(session.decode<ASN1C_DVCSRequest>(request).status, 0);
  // The wire holds no version at all, so the "1" here comes from the default. The field is text,
  // hence the string comparison.
  EXPECT_STREQ(request.requestInformation.version, "1");
  EXPECT_EQ(request.requestInformation.service, 1u);
  EXPECT_EQ(request.data.alternative, 1u);
  EXPECT_EQ(octets(*request.data.u.message), hex("61 62 63"));
  EXPECT_FALSE(request.presence.transactionIdentifierPresent);
  ASN1BEREncodeBuffer buffer;
  EXPECT_EQ(encodeWith<ASN1C_DVCSRequest>(buffer, request).bytes, kSmallRequest);

  // Built by hand: the constructor presets the version.
  ASN1T_DVCSRequestInformation info;
  EXPECT_STREQ(info.version, "1");
  info.service = 1;
  EXPECT_EQ(encodeValue<ASN1C_DVCSRequestInformation>(info).bytes, hex("30 03 0A 01 01"));
  info.version = "2";
  // A version other than the default appears as 02 01 02 ahead of the service, which takes the
  // content length from 3 to 6.
  EXPECT_EQ(encodeValue<ASN1C_DVCSRequestInformation>(info).bytes, hex("30 06 02 01 02 0A 01 01"));
  info.version = "0x01";  // any text of the value 1 is the default
  EXPECT_EQ(encodeValue<ASN1C_DVCSRequestInformation>(info).bytes, hex("30 03 0A 01 01"));

  // A version 1 written out is read and left out again.
  DecodeSession explicitOne(hex("30 06 02 01 01 0A 01 01"));
  ASN1T_DVCSRequestInformation one;
  // Decoding accepts the default written out, which DER forbids, while encoding leaves it out.
  // Such an input therefore does not come back octet for octet: 30 06 becomes 30 03.
  ASSERT_EQ(explicitOne.decode<ASN1C_DVCSRequestInformation>(one).status, 0);
  ASN1BEREncodeBuffer again;
  EXPECT_EQ(encodeWith<ASN1C_DVCSRequestInformation>(again, one).bytes, hex("30 03 0A 01 01"));
}

TEST(Request, ServiceTypesOneToFour) {
  // The two ends of the range and the neighbour just outside each: 0 and 5 must fail, 1 and 4 must
  // pass, both inside the request information and as a value alone.
  for (uint32_t service : {0u, 1u, 4u, 5u}) {
    SCOPED_TRACE(service);
    int expected = service >= 1 && service <= 4 ? 0 : ASN1RT_BAD_ENUM;
    ASN1T_DVCSRequestInformation info;
    info.service = service;
    Outcome o = encodeValue<ASN1C_DVCSRequestInformation>(info);
    EXPECT_EQ(o.status, expected);
    uint32_t value = service;
    Outcome alone = encodeValue<ASN1C_ServiceType>(value);
    EXPECT_EQ(alone.status, expected);
    // A refused value must leave no octets behind, since a half-written ENUMERATED could otherwise
    // be taken for a result.
    EXPECT_TRUE(expected == 0 || alone.bytes.empty());
    uint32_t decoded = 0;
    // The digit is pasted behind a zero to make one hex octet, so service 4 gives 0A 01 04. This
    // works for values of a single digit.
    EXPECT_EQ(decodeValue<ASN1C_ServiceType>(hex("0A 01 0" + std::to_string(service)), decoded).status, expected);
  }
}

TEST(Request, InformationByPosition) {
  const Bytes requester = tlv(0xA0, tlv(0x82, {'a', '.', 't'}));  // [0] { dNSName }
  const Bytes requestPolicy = tlv(0xA1, hex("06 03 2A 03 04"));
  auto information = writtenBack<ASN1C_DVCSRequestInformation, ASN1T_DVCSRequestInformation>;
  // The status depends on how the mandatory service is missed: content that ends before it gives
  // ASN1RT_MISSING_ELEMENT, another element standing in its place gives ASN1RT_NOT_FOUND. Optional
  // parts are matched in one forward pass, so a requester [0] after the policy [1] has missed its
  // turn and counts as an extra element.
  expectDecodes({
      {"version alone", hex("30 03 02 01 01"), ASN1RT_MISSING_ELEMENT, information},
      {"no service after the version", hex("30 06 02 01 01 02 01 01"), ASN1RT_NOT_FOUND, information},
      {"requester then policy", seq({kServiceCpd, requester, requestPolicy}), 0, information},
      {"policy then requester", seq({kServiceCpd, requestPolicy, requester}), ASN1RT_EXTRA_ELEMENT, information},
      {"requester without a request time", seq({kServiceCpd, requester}), 0, information},
      {"nonce and time stamp time", seq({kServiceCpd, hex("02 01 07"), kGenTime}), 0, information},
  });
  DecodeSession session(seq({kServiceCpd, requester}));
  ASN1T_DVCSRequestInformation info;
  ASSERT_EQ(session.decode<ASN1C_DVCSRequestInformation>(info).status, 0);
  // The requester comes straight after the service. The decoder has to step over the absent
  // optional parts between them without setting their bits.
  EXPECT_FALSE(info.presence.requestTimePresent);
  EXPECT_TRUE(info.presence.requesterPresent);
  EXPECT_STREQ(info.version, "1");

  DecodeSession timed(seq({kServiceCpd, hex("02 01 07"), kGenTime}));
  ASN1T_DVCSRequestInformation withTime;
  ASSERT_EQ(timed.decode<ASN1C_DVCSRequestInformation>(withTime).status, 0);
  EXPECT_EQ(withTime.requestTime.alternative, 2u);  // genTime: universal 24, after the token's 16
  // The union still holds the time, but the encoder goes by the number alone, and 3 names no
  // alternative here.
  withTime.requestTime.alternative = 3;
  EXPECT_EQ(encodeValue<ASN1C_DVCSRequestInformation>(withTime).status, ASN1RT_NO_ALTERNATIVE);
}

TEST(Request, DataAndTheRequestItself) {
  auto request = writtenBack<ASN1C_DVCSRequest, ASN1T_DVCSRequest>;
  // The data is a CHOICE picked by the whole identifier octet. The message must be the primitive
  // 04, so the constructed form 24 finds no alternative, although BER allows it for an OCTET
  // STRING. The optional transaction identifier may follow the data, but an INTEGER there matches
  // nothing and is extra.
  expectDecodes({
      {"request information alone", hex("30 05 30 03 0A 01 01"), ASN1RT_MISSING_ELEMENT, request},
      {"an INTEGER after the data", seq({hex("30 03 0A 01 01"), kMessage, hex("02 01 00")}), ASN1RT_EXTRA_ELEMENT,
       request},
      {"a constructed message", seq({hex("30 03 0A 01 01"), hex("24 05 04 03 61 62 63")}), ASN1RT_NO_ALTERNATIVE,
       request},
      {"a digest", seq({hex("30 03 0A 01 01"), kDigestInfo}), 0, request},
      {"a transaction identifier", seq({hex("30 03 0A 01 01"), kMessage, tlv(0x82, {'t', 'x'})}), 0, request},
  });
  // The certificate list carries its [0]; empty, it fails both ways.
  ASN1T_Data data;
  EXPECT_EQ(decodeValue<ASN1C_Data>(hex("A0 00"), data).status, ASN1RT_CONSTRAINT);
  ASN1T_Data_certs empty;
  ASN1T_Data emptyCerts;
  emptyCerts.alternative = 3;
  // The CHOICE holds a pointer to the list, here a local of the test, so the list has to stay
  // alive until the encoding below is done.
  emptyCerts.u.certs = &empty;
  Outcome o = encodeValue<ASN1C_Data>(emptyCerts);
  EXPECT_EQ(o.status, ASN1RT_CONSTRAINT);
  // The error carries the failing expression and its value as parameters. Renaming the member or
  // variable in the encoder changes this text and breaks the test.
  EXPECT_EQ(o.text, "pvalue->count");
  EXPECT_EQ(o.number, "0");
}

TEST(CertificateTokens, NumberedByTagWithTheExtensionFirst) {
  // Each row gives a name, the octets, the expected status and the expected alternative. The
  // untagged extension is a SEQUENCE, whose universal tag sorts before the context tags, so it is
  // number 1 and a tag [n] becomes n + 2: [2] gives 4 and [5] gives 7. The primitive 80 fails
  // because the constructed bit counts in the match.
  expectChoices<ASN1C_CertEtcToken, ASN1T_CertEtcToken>({
      {"extension", seq({hex("06 03 55 1D 0E"), tlv(0x04, hex("04 01 01"))}), 0, 1},
      {"status of a certificate: good", hex("A5 02 80 00"), 0, 7},
      {"PKI status", tlv(0xA2, hex("02 01 00")), 0, 4},
      {"primitive [0]", hex("80 00"), ASN1RT_NO_ALTERNATIVE, 0},
      {"[9]", hex("A9 00"), ASN1RT_NO_ALTERNATIVE, 0},
  });
  DecodeSession session(hex("A5 02 80 00"));
  ASN1T_CertEtcToken good;
  ASSERT_EQ(session.decode<ASN1C_CertEtcToken>(good).status, 0);
  // Inside the [5] sits a certificate status with a numbering of its own: 80 00 is its alternative
  // 1, good, whatever the number of the token around it.
  EXPECT_EQ(good.u.ocspcertstatus->alternative, 1u);
}

TEST(CertificateTokens, PathProcessingFlagsDefaultToFalse) {
  const Bytes policies = seq({kPolicy});
  ASN1T_PathProcInput input;
  DecodeSession session(seq({policies}));
  ASSERT_EQ(session.decode<ASN1C_PathProcInput>(input).status, 0);
  // The OR is zero only if all three flags are, so one check covers the three defaults.
  EXPECT_EQ(input.inhibitPolicyMapping | input.explicitPolicyReqd | input.inhibitAnyPolicy, 0);
  ASN1BEREncodeBuffer buffer;
  EXPECT_EQ(encodeWith<ASN1C_PathProcInput>(buffer, input).bytes, seq({policies}));
  // A single flag set writes a single element: the two false ones stay off the wire, and TRUE is
  // written as FF under the flag's own tag [1].
  input.inhibitAnyPolicy = 1;
  ASN1BEREncodeBuffer flagged;
  EXPECT_EQ(encodeWith<ASN1C_PathProcInput>(flagged, input).bytes, seq({policies, hex("81 01 FF")}));
  // Copied, the flags travel with the list.
  Heap heap;
  ASN1T_PathProcInput copy;
  // With all three set the order on the wire shows: the policy mapping flag under the plain
  // BOOLEAN tag 01, then [0], then [1].
  input.inhibitPolicyMapping = 1;
  input.explicitPolicyReqd = 1;
  asn1Copy_PathProcInput(heap.ctxt(), &input, &copy);
  EXPECT_EQ(encodeValue<ASN1C_PathProcInput>(copy).bytes,
            seq({policies, hex("01 01 FF 80 01 FF 81 01 FF")}));
}

TEST(Response, CertificationInformationByPosition) {
  const Bytes info = hex("30 03 0A 01 01");
  // The elements are joined without a SEQUENCE around them, so that each row below can append its
  // optional parts before seq closes the whole.
  const Bytes mandatory = concat({info, kDigestInfo, hex("02 01 05"), kGenTime});
  const Bytes chains = tlv(0xA3, seq({hex("A2 03 02 01 00")}));  // [3] { TargetEtcChain { pkistatus } }
  const Bytes extensions = seq({seq({hex("06 03 55 1D 0E"), tlv(0x04, hex("04 01 01"))})});
  auto certInfoOf = writtenBack<ASN1C_DVCSCertInfo, ASN1T_DVCSCertInfo>;
  // The optional parts follow the time in a fixed order. A status [0] behind a policy [1] comes
  // too late and is refused as extra, as is an INTEGER, which fits no remaining place. A
  // certificate list that is present but empty breaks the size rule instead, hence the different
  // status.
  expectDecodes({
      {"mandatory elements", seq({mandatory}), 0, certInfoOf},
      {"ending after the imprint", seq({info, kDigestInfo}), ASN1RT_MISSING_ELEMENT, certInfoOf},
      {"certificates then extensions", seq({mandatory, chains, extensions}), 0, certInfoOf},
      {"an INTEGER after the certificates", seq({mandatory, chains, hex("02 01 00")}), ASN1RT_EXTRA_ELEMENT,
       certInfoOf},
      {"policy before status", seq({mandatory, tlv(0xA1, hex("06 03 2A 03 04")), tlv(0xA0, hex("02 01 00"))}),
       ASN1RT_EXTRA_ELEMENT, certInfoOf},
      {"empty certificates", seq({mandatory, hex("A3 00")}), ASN1RT_CONSTRAINT, certInfoOf},
  });
  DecodeSession session(seq({mandatory}));
  ASN1T_DVCSCertInfo certInfo;
  ASSERT_EQ(session.decode<ASN1C_DVCSCertInfo>(certInfo).status, 0);
  EXPECT_STREQ(certInfo.version, "1");
  // Setting the bit claims a list while its count is still zero, so the encoder must refuse it
  // just as the decoder refuses A3 00.
  certInfo.presence.certsPresent = 1;
  EXPECT_EQ(encodeValue<ASN1C_DVCSCertInfo>(certInfo).status, ASN1RT_CONSTRAINT);
}

TEST(Response, ErrorNoticeUnderItsTag) {
  // The [0] stands in place of the notice's own SEQUENCE tag: the 30 03 inside is already the
  // transaction status, not a wrapper around it. Decoded on its own, as further down, the notice
  // begins with 30.
  const Bytes notice = hex("A0 05 30 03 02 01 02");
  DecodeSession session(notice);
  ASN1T_DVCSResponse response;
  ASSERT_EQ(session.decode<ASN1C_DVCSResponse>(response).status, 0);
  EXPECT_EQ(response.alternative, 2u);
  EXPECT_EQ(response.u.dvErrorNote->transactionStatus.status, 2u);
  EXPECT_FALSE(response.u.dvErrorNote->presence.transactionIdentifierPresent);
  ASN1BEREncodeBuffer buffer;
  EXPECT_EQ(encodeWith<ASN1C_DVCSResponse>(buffer, response).bytes, notice);

  ASN1T_DVCSErrorNotice extra;
  EXPECT_EQ(decodeValue<ASN1C_DVCSErrorNotice>(seq({kStatusRejected, hex("02 01 00")}), extra).status,
            ASN1RT_EXTRA_ELEMENT);
  ASN1T_DVCSResponse wrongTag;
  EXPECT_EQ(decodeValue<ASN1C_DVCSResponse>(hex("A1 05 30 03 02 01 02"), wrongTag).status, ASN1RT_NO_ALTERNATIVE);
  // The notice is still in the union, and the number alone makes the encoding fail.
  response.alternative = 3;
  EXPECT_EQ(encodeValue<ASN1C_DVCSResponse>(response).status, ASN1RT_NO_ALTERNATIVE);
}

TEST(Copies, ChoicesListsAndTexts) {
  // A request with every kind of part, copied into another heap that
  // outlives the decoding one.
  const Bytes token = hex("A5 02 80 00");
  // One chain: the target token [5], then a SEQUENCE with a single further token, a PKI status
  // under [2].
  const Bytes chain = seq({token, seq({tlv(0xA2, hex("02 01 00"))})});
  const Bytes request = seq({seq({hex("02 01 02"), kServiceCpd, hex("02 01 07"), kGenTime}), tlv(0xA0, chain),
                             tlv(0x86, {'u', 'r', 'i'})});
  Heap heap;
  // Declared outside the block, as is the heap, so that everything checked after the block has to
  // come from the copy's own memory.
  ASN1T_DVCSRequest copy;
  {
    DecodeSession session(request);
    ASN1T_DVCSRequest value;
    ASSERT_EQ(session.decode<ASN1C_DVCSRequest>(value).status, 0);
    asn1Copy_DVCSRequest(heap.ctxt(), &value, &copy);
  }
  // A version read from the wire is kept as hexadecimal text, unlike the preset "1". Code that
  // compares versions must therefore compare values, not strings.
  EXPECT_STREQ(copy.requestInformation.version, "0x02");
  EXPECT_EQ(copy.data.alternative, 3u);
  EXPECT_EQ(encodeValue<ASN1C_DVCSRequest>(copy).bytes, request);
  asn1Free_DVCSRequest(heap.ctxt(), &copy);

  // An alternative number outside the CHOICE copies as the number alone.
  ASN1T_CertEtcToken odd, oddCopy;
  // By the count of tag plus two, 11 is what [9] would be, and [9] is no alternative. The union
  // was given no value, so the copy must not follow its pointer.
  odd.alternative = 11;
  asn1Copy_CertEtcToken(heap.ctxt(), &odd, &oddCopy);
  EXPECT_EQ(oddCopy.alternative, 11u);
}

TEST(SignedContent, RequestsAndResponsesAreTypedInsideSignedData) {
  // The content type ending in 7 selects the request and the one ending in 8 the response. The
  // content is an OCTET STRING inside an explicit [0], and the typed value is decoded from the
  // octets of that string.
  const Bytes requestContent = seq({hex("06 0B 2A 86 48 86 F7 0D 01 09 10 01 07"), tlv(0xA0, tlv(0x04, kSmallRequest))});
  const Bytes notice = hex("A0 05 30 03 02 01 02");
  const Bytes responseContent = seq({hex("06 0B 2A 86 48 86 F7 0D 01 09 10 01 08"), tlv(0xA0, tlv(0x04, notice))});
  for (const Bytes& input : {requestContent, responseContent}) {
    DecodeSession session(input);
    ASN1T_EncapsulatedContentInfo content;
    ASSERT_EQ(session.decode<ASN1C_EncapsulatedContentInfo>(content).status, 0);
    ASSERT_NE(content.eContentObject.decoded, nullptr);
    ASN1BEREncodeBuffer buffer;
    EXPECT_EQ(encodeWith<ASN1C_EncapsulatedContentInfo>(buffer, content).bytes, input);
    // A copy takes the octets alone, and encodes them.
    Heap heap;
    ASN1T_EncapsulatedContentInfo copy;
    asn1Copy_EncapsulatedContentInfo(heap.ctxt(), &content, &copy);
    EXPECT_EQ(copy.eContentObject.decoded, nullptr);
    EXPECT_EQ(encodeValue<ASN1C_EncapsulatedContentInfo>(copy).bytes, input);
  }
  DecodeSession session(requestContent);
  ASN1T_EncapsulatedContentInfo content;
  ASSERT_EQ(session.decode<ASN1C_EncapsulatedContentInfo>(content).status, 0);
  // The decoded member has no type of its own. The cast holds because this input carries the
  // request's content type; with the response's it would point to another structure.
  auto* request = static_cast<ASN1T_DVCSRequest*>(content.eContentObject.decoded);
  EXPECT_EQ(request->requestInformation.service, 1u);
  // A typed request changed after decoding is encoded afresh.
  request->requestInformation.service = 2;
  ASN1BEREncodeBuffer buffer;
  Bytes changed = encodeWith<ASN1C_EncapsulatedContentInfo>(buffer, content).bytes;
  // The service is one octet either way, 01 or 02, so the size stays the same. The difference in
  // content shows that the encoder used the typed value and not the octets it was decoded from.
  EXPECT_EQ(changed.size(), requestContent.size());
  EXPECT_NE(changed, requestContent);

  e_dvcsRequest requestType;
  e_dvcsResponse responseType;
  SupportedEContentTypes* set = SupportedEContentTypes::instance(nullptr);
  EXPECT_EQ(set->lookupObject(requestType.id), set->lookupObject(objId({1, 2, 840, 113549, 1, 9, 16, 1, 7})));
  EXPECT_NE(dynamic_cast<e_dvcsResponse*>(set->lookupObject(responseType.id)), nullptr);
}

TEST(EndOfContents, IndefiniteRequests) {
  // The outermost request of indefinite length decodes whole.
  Bytes ber = indefinite(kSmallRequest);
  DecodeSession session(ber);
  ASN1T_DVCSRequest request;
  ASSERT_EQ(session.decode<ASN1C_DVCSRequest>(request).status, 0);
  // The end-of-contents octets belong to the value and must be consumed with it. Encoding then
  // gives definite lengths, which is why the result equals kSmallRequest and not the input.
  EXPECT_EQ(session.consumed(), ber.size());
  ASN1BEREncodeBuffer buffer;
  EXPECT_EQ(encodeWith<ASN1C_DVCSRequest>(buffer, request).bytes, kSmallRequest);
  // Without the inner end-of-contents the request is refused.
  ASN1T_DVCSRequest truncated;
  EXPECT_NE(decodeValue<ASN1C_DVCSRequest>(indefinite(kSmallRequest, 1), truncated).status, 0);
}
