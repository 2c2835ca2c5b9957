// The OCSP module on OpenSSL's requests and responses (responses typed
// through the response-type set: statuses, reasons, responder forms, nonces
// left encoded, certificates), then its rules on values built here: the
// status range, the response octets and their copies, certificate statuses,
// versions, the request-certificate forms, the extension values, and the
// extension objects that join the extension set.
#include <gtest/gtest.h>

#include <string>

#include "CertificateExtensionsTable.h"
#include "PKIXCMP.h"
#include "PKIXOCSPTable.h"
#include "ValidationTestSupport.h"

using namespace asn1data;
using namespace asn1test;
using namespace validationtest;

namespace {

// Checks the OCSP types in two ways: tests on the Fixtures class read messages from files made by
// openssl and are skipped when there are none, while the plain tests build their octets by hand.
// The body of a response is reached through responseObject.decoded, which is set when the
// response-type set knows the type and the octets are not empty. When that pointer is null, the
// encoder falls back on the octets kept beside it; when it is set, changes made through it appear
// in the encoding. Copies of a response keep the octets alone, so they are checked by encoding
// them again.
const ASN1TObjId kBasicResponse = objId({1, 3, 6, 1, 5, 5, 7, 48, 1, 1});
const ASN1TObjId kNonce = objId({1, 3, 6, 1, 5, 5, 7, 48, 1, 2});
// The same identifier as kBasicResponse, as a complete element for building input. The two must be
// kept in step.
const Bytes kBasicResponseOid = hex("06 09 2B 06 01 05 05 07 30 01 01");
const Bytes kName = hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 54 65 73 74");  // CN=Test
const Bytes kGenTime = tlv(0x18, {'2', '0', '2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});


// The cast is right only for a response of the basic type. The result is null when the response
// was left as octets, so callers assert on it before reading through it, and it stays owned by the
// response.
const ASN1T_BasicOCSPResponse* basicOf(const ASN1T_OCSPResponse& response) {
  return static_cast<const ASN1T_BasicOCSPResponse*>(response.responseBytes.responseObject.decoded);
}

// Walks the list from its head and returns the first extension with this identifier, or null for
// an empty list or no match. The pointer leads into the list and is good only as long as the list
// is.
const ASN1T_Extension* findExtension(const ASN1TSeqOfList& list, const ASN1TObjId& id) {
  for (const ASN1TListNode* node = list.head; node; node = node->next) {
    auto* ext = static_cast<const ASN1T_Extension*>(node->data);
    if (ext->extnID == id) return ext;
  }
  return nullptr;
}

// A certificate identifier with SHA-1 hashes of the right length.
Bytes certId(const Bytes& serial) {
  // The serial is passed as a complete INTEGER element, such as 02 01 23, because it is placed in
  // the SEQUENCE as it stands. The name hash is twenty times 0x11 and the key hash twenty times
  // 0x22, so that a mix-up of the two would show in the octets.
  return seq({hex("30 09 06 05 2B 0E 03 02 1A 05 00"), tlv(0x04, repeat(0x11, 20)), tlv(0x04, repeat(0x22, 20)),
              serial});
}

class Fixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the bodies may read their files
    // without asking first whether there are any.
    if (listedFixtures().empty()) GTEST_SKIP() << "no fixtures: openssl is missing";
  }
};

}  // namespace

// -- OpenSSL's responses and requests ----------------------------------------

TEST_F(Fixtures, ResponsesResolveToTheirBasicResponse) {
  for (const char* family : {"rsa", "gost"}) {
    // Having some fixtures does not mean having both families, so each one is asked for before its
    // files are read.
    if (!familyMade(family)) continue;
    SCOPED_TRACE(family);
    std::string prefix = std::string("ocsp_") + family + "_resp_";
    DecodeSession byKeySession(readFixture(prefix + "by_key.der"));
    ASN1T_OCSPResponse byKey;
    ASSERT_EQ(byKeySession.decode<ASN1C_OCSPResponse>(byKey).status, 0);
    EXPECT_EQ(byKey.responseStatus, 0u);
    ASSERT_TRUE(byKey.presence.responseBytesPresent);
    EXPECT_TRUE(byKey.responseBytes.responseType == kBasicResponse);
    const ASN1T_BasicOCSPResponse* basic = basicOf(byKey);
    ASSERT_NE(basic, nullptr);
    // The typed response and the octets are the same response.
    EXPECT_EQ(byKey.responseBytes.responseObject.encoded.numocts, byKey.responseBytes.response.numocts);
    const ASN1T_ResponseData& data = basic->tbsResponseData;
    EXPECT_FALSE(data.presence.versionPresent);
    ASSERT_EQ(data.responderID.alternative, 2u);  // byKey
    // The key hash in a responder identifier is SHA-1 by the standard, hence 20 octets for both
    // families, whatever digest the responder signs with.
    EXPECT_EQ(data.responderID.u.byKey->numocts, 20u);
    // The leaf is good, the other certificate revoked for key compromise,
    // the third serial unknown.
    ASSERT_EQ(data.responses.count, 3u);
    // Alternative numbers, not tags: good is 1 under [0], revoked 2 under [1] and unknown 3 under
    // [2]. The order is that of the serials in the response.
    const uint32_t statuses[] = {1, 2, 3};
    for (size_t i = 0; i < 3; ++i) {
      const ASN1T_SingleResponse& single = elementAt<ASN1T_SingleResponse>(data.responses, i);
      EXPECT_EQ(single.certID.alternative, 1u);
      EXPECT_EQ(single.certStatus.alternative, statuses[i]);
    }
    // The revoked pointer is meaningful only for alternative 2, which the loop above has just
    // checked for this second entry.
    const ASN1T_RevokedInfo& revoked = *elementAt<ASN1T_SingleResponse>(data.responses, 1).certStatus.u.revoked;
    ASSERT_TRUE(revoked.presence.revocationReasonPresent);
    // Reason 1 is keyCompromise. Reason 0 is a value as well, so the presence bit and not the
    // number tells whether a reason was given.
    EXPECT_EQ(revoked.revocationReason, 1u);
    EXPECT_STREQ(revoked.revocationTime, "20240101000000Z");
    // The nonce has no object: it stays encoded.
    ASSERT_TRUE(data.presence.responseExtensionsPresent);
    const ASN1T_Extension* nonce = findExtension(data.responseExtensions, kNonce);
    ASSERT_NE(nonce, nullptr);
    EXPECT_EQ(nonce->extnValueOpenType.decoded, nullptr);
    EXPECT_TRUE(basic->presence.certsPresent);

    DecodeSession byNameSession(readFixture(prefix + "by_name.der"));
    ASN1T_OCSPResponse byName;
    ASSERT_EQ(byNameSession.decode<ASN1C_OCSPResponse>(byName).status, 0);
    ASSERT_NE(basicOf(byName), nullptr);
    EXPECT_EQ(basicOf(byName)->tbsResponseData.responderID.alternative, 1u);
    EXPECT_TRUE(elementAt<ASN1T_SingleResponse>(basicOf(byName)->tbsResponseData.responses, 0).presence.nextUpdatePresent);
    EXPECT_EQ(basicOf(byName)->certs.count, 1u);

    // The responder's own certificate alone was the previous case. These are the two others: none,
    // where the bit must be clear and the list empty, and two.
    const std::pair<const char*, size_t> certificates[] = {{"no_certs.der", 0}, {"other_certs.der", 2}};
    for (const auto& [name, count] : certificates) {
      DecodeSession session(readFixture(prefix + name));
      ASN1T_OCSPResponse response;
      ASSERT_EQ(session.decode<ASN1C_OCSPResponse>(response).status, 0);
      ASSERT_NE(basicOf(response), nullptr);
      EXPECT_EQ(basicOf(response)->presence.certsPresent, count != 0) << name;
      EXPECT_EQ(basicOf(response)->certs.count, count) << name;
    }
  }
  // A GOST R 34.10-2001 responder signs with GOST R 34.11-94: its signature
  // algorithm carries a NULL, typed through the algorithm set.
  if (!familyMade("gost")) return;
  DecodeSession session(readFixture("ocsp_gost_resp_2001.der"));
  ASN1T_OCSPResponse response;
  ASSERT_EQ(session.decode<ASN1C_OCSPResponse>(response).status, 0);
  ASSERT_NE(basicOf(response), nullptr);
  EXPECT_TRUE(basicOf(response)->signatureAlgorithm.algorithm == objId({1, 2, 643, 2, 2, 3}));
  // Here a NULL does leave a decoded pointer that is not null, unlike the extension with a NULL
  // value further down, for which none is kept.
  EXPECT_NE(basicOf(response)->signatureAlgorithm.parameters.decoded, nullptr);
}

TEST_F(Fixtures, RequestsKeepTheirForms) {
  for (const char* family : {"rsa", "gost"}) {
    if (!familyMade(family)) continue;
    SCOPED_TRACE(family);
    std::string prefix = std::string("ocsp_") + family + "_req_";
    DecodeSession threeSession(readFixture(prefix + "three.der"));
    ASN1T_OCSPRequest three;
    ASSERT_EQ(threeSession.decode<ASN1C_OCSPRequest>(three).status, 0);
    EXPECT_FALSE(three.tbsRequest.presence.versionPresent);
    EXPECT_EQ(three.tbsRequest.requestList.count, 3u);
    EXPECT_EQ(elementAt<ASN1T_Request>(three.tbsRequest.requestList, 2).reqCert.alternative, 1u);
    // Serial numbers are held as hexadecimal text, so 4660 reads as "0x1234".
    EXPECT_STREQ(elementAt<ASN1T_Request>(three.tbsRequest.requestList, 2).reqCert.u.certID->serialNumber, "0x1234");
    ASSERT_TRUE(three.tbsRequest.presence.requestExtensionsPresent);
    const ASN1T_Extension* nonce = findExtension(three.tbsRequest.requestExtensions, kNonce);
    ASSERT_NE(nonce, nullptr);
    EXPECT_EQ(nonce->extnValueOpenType.decoded, nullptr);
    EXPECT_FALSE(three.presence.optionalSignaturePresent);

    DecodeSession signedSession(readFixture(prefix + "signed.der"));
    ASN1T_OCSPRequest signedRequest;
    ASSERT_EQ(signedSession.decode<ASN1C_OCSPRequest>(signedRequest).status, 0);
    ASSERT_TRUE(signedRequest.tbsRequest.presence.requestorNamePresent);
    // The alternatives count from 1 while the tags count from 0, so the directory name under [4]
    // is number 5.
    EXPECT_EQ(signedRequest.tbsRequest.requestorName.alternative, 5u);  // directoryName
    ASSERT_TRUE(signedRequest.presence.optionalSignaturePresent);
    EXPECT_EQ(signedRequest.optionalSignature.certs.count, 2u);
  }
  DecodeSession session(readFixture("ocsp_rsa_req_digest.der"));
  ASN1T_OCSPRequest sha256;
  ASSERT_EQ(session.decode<ASN1C_OCSPRequest>(sha256).status, 0);
  const ASN1T_CertID& id = *elementAt<ASN1T_Request>(sha256.tbsRequest.requestList, 0).reqCert.u.certID;
  EXPECT_TRUE(id.hashAlgorithm.algorithm == objId({2, 16, 840, 1, 101, 3, 4, 2, 1}));
  // The length follows the request's hash algorithm: SHA-256 gives 32 octets, where the SHA-1
  // default gives 20.
  EXPECT_EQ(id.issuerNameHash.numocts, 32u);
}

// -- the response status and the response octets -------------------------------

TEST(ResponseStatus, EveryValueFromZeroToEightPasses) {
  // The loop goes one past the last value so that 9 shows the upper bound. Value 4 passes as well,
  // though the standard leaves it unused.
  for (uint32_t status = 0; status <= 9; ++status) {
    SCOPED_TRACE(status);
    ASN1T_OCSPResponse response;
    response.responseStatus = status;
    Bytes wire = hex("30 03 0A 01 00");
    // Index 4 is the value octet: 30 03 is the SEQUENCE, 0A 01 the ENUMERATED with its length.
    // With no response bytes present, these five octets are the whole response.
    wire[4] = static_cast<uint8_t>(status);
    int expected = status <= 8 ? 0 : ASN1RT_BAD_ENUM;
    Outcome encoded = encodeValue<ASN1C_OCSPResponse>(response);
    EXPECT_EQ(encoded.status, expected);
    if (expected == 0) {
      EXPECT_EQ(encoded.bytes, wire);
    }
    ASN1T_OCSPResponse decoded;
    EXPECT_EQ(decodeValue<ASN1C_OCSPResponse>(wire, decoded).status, expected);
  }
}

TEST(ResponseBytes, OctetsWithoutAnObjectStayAsTheyAre) {
  const Bytes cases[] = {
      // a response type the set does not hold
      seq({hex("06 09 2B 06 01 05 05 07 30 01 09"), tlv(0x04, hex("30 03 02 01 05"))}),
      // the basic response type with no octets
      seq({kBasicResponseOid, hex("04 00")}),
  };
  // In both cases the decoded pointer stays null without an error, and the input must come back
  // exactly from the kept octets. An unknown type is thus no reason to refuse a response.
  for (const Bytes& input : cases) {
    DecodeSession session(input);
    ASN1T_ResponseBytes bytes;
    ASSERT_EQ(session.decode<ASN1C_ResponseBytes>(bytes).status, 0);
    EXPECT_EQ(bytes.responseObject.decoded, nullptr);
    ASN1BEREncodeBuffer buffer;
    EXPECT_EQ(encodeWith<ASN1C_ResponseBytes>(buffer, bytes).bytes, input);
  }
}

TEST_F(Fixtures, AChangedResponseIsEncodedAfresh) {
  Bytes input = readFixture("ocsp_rsa_resp_by_name.der");
  DecodeSession session(input);
  ASN1T_OCSPResponse response;
  ASSERT_EQ(session.decode<ASN1C_OCSPResponse>(response).status, 0);
  auto* basic = static_cast<ASN1T_BasicOCSPResponse*>(response.responseBytes.responseObject.decoded);
  ASSERT_NE(basic, nullptr);
  // The change is made inside the typed response, while the octets decoded from the wire still
  // show the old one. It reaches the output only if the encoder prefers the typed value. The
  // signature is not checked here, so it does not matter that it no longer fits.
  basic->tbsResponseData.presence.versionPresent = 1;
  basic->tbsResponseData.version = 0;
  ASN1BEREncodeBuffer buffer;
  Bytes changed = encodeWith<ASN1C_OCSPResponse>(buffer, response).bytes;
  // The version adds five octets and nothing more as long as no enclosing length grows by an octet
  // of its own. A fixture whose lengths lie just below 128, 256 or 65536 would break this sum.
  EXPECT_EQ(changed.size(), input.size() + 5);  // A0 03 02 01 00
  DecodeSession again(changed);
  ASN1T_OCSPResponse reread;
  ASSERT_EQ(again.decode<ASN1C_OCSPResponse>(reread).status, 0);
  ASSERT_NE(basicOf(reread), nullptr);
  EXPECT_TRUE(basicOf(reread)->tbsResponseData.presence.versionPresent);
  EXPECT_EQ(basicOf(reread)->tbsResponseData.version, 0u);
}

TEST_F(Fixtures, CopiesCarryTheOctetsAndNoDecodedResponse) {
  Bytes input = readFixture("ocsp_rsa_resp_by_key.der");
  Heap heap;
  // The copy and its heap are declared outside the block, so the last check runs after both
  // sessions have ended.
  ASN1T_OCSPResponse copy;
  {
    DecodeSession session(input);
    ASN1T_OCSPResponse response;
    ASSERT_EQ(session.decode<ASN1C_OCSPResponse>(response).status, 0);
    // The destination already holds a decoded response of its own: the copy
    // leaves it none, so that it never encodes a stale response.
    DecodeSession other(readFixture("ocsp_rsa_resp_by_name.der"));
    ASSERT_EQ(other.decode<ASN1C_OCSPResponse>(copy).status, 0);
    ASSERT_NE(copy.responseBytes.responseObject.decoded, nullptr);
    // The copy replaces whatever the destination held. Had the old decoded pointer survived, the
    // encoder would have preferred it to the new octets and written the by_name response.
    asn1Copy_OCSPResponse(heap.ctxt(), &response, &copy);
    EXPECT_EQ(copy.responseBytes.responseObject.decoded, nullptr);
    EXPECT_EQ(copy.responseStatus, response.responseStatus);
    EXPECT_TRUE(copy.responseBytes.responseType == response.responseBytes.responseType);
  }
  ASN1BEREncodeBuffer buffer;
  // With no decoded value, the copy is written from its octets and must equal the file exactly,
  // which also keeps the signed part unchanged.
  EXPECT_EQ(encodeWith<ASN1C_OCSPResponse>(buffer, copy).bytes, input);
}

// -- certificate status, versions, request forms -------------------------------

TEST(CertificateStatus, AlternativesCarryTheirOwnTags) {
  // Good and unknown are NULLs under a primitive tag, so their constructed forms find no
  // alternative. The [1] takes the place of the SEQUENCE of the revocation data: its length 0x11
  // is the 17 octets of the time, and the reason adds 5 to make 0x16.
  expectChoices<ASN1C_CertStatus, ASN1T_CertStatus>({
      {"good", hex("80 00"), 0, 1},
      {"unknown", hex("82 00"), 0, 3},
      {"revoked with a reason", concat({hex("A1 16"), kGenTime, hex("A0 03 0A 01 01")}), 0, 2},
      {"revoked", concat({hex("A1 11"), kGenTime}), 0, 2},
      {"constructed good", hex("A0 00"), ASN1RT_NO_ALTERNATIVE, 0},
      {"constructed unknown", hex("A2 00"), ASN1RT_NO_ALTERNATIVE, 0},
      {"[3]", hex("83 00"), ASN1RT_NO_ALTERNATIVE, 0},
      {"good with contents", hex("80 01 00"), ASN1RT_BAD_LENGTH, 0},  // a NULL has none
  });
  ASN1T_CertStatus none;
  none.alternative = 4;
  EXPECT_EQ(encodeValue<ASN1C_CertStatus>(none).status, ASN1RT_NO_ALTERNATIVE);
}

TEST(Versions, WrittenWhenTheirBitIsSetWhateverTheirValue) {
  ASN1T_TBSRequest request;
  request.presence.versionPresent = 1;
  request.version = 0;
  // Version 0 is the standard's default and would be left out under DER, but here the presence bit
  // alone decides. The length 7 is 5 for the version under [0] and 2 for the empty request list.
  EXPECT_EQ(encodeValue<ASN1C_TBSRequest>(request).bytes, hex("30 07 A0 03 02 01 00 30 00"));
  request.presence.versionPresent = 0;
  // The value 5 must not show in the output, because the bit is clear.
  request.version = 5;
  EXPECT_EQ(encodeValue<ASN1C_TBSRequest>(request).bytes, hex("30 02 30 00"));
  // Absent on the wire, the member is left as it was.
  ASN1T_TBSRequest decoded;
  // 77 is a marker: finding it again proves that the decoder did not write the member. Callers
  // must look at the presence bit before they use the version, as no default is filled in.
  decoded.version = 77;
  ASSERT_EQ(decodeValue<ASN1C_TBSRequest>(hex("30 02 30 00"), decoded).status, 0);
  EXPECT_FALSE(decoded.presence.versionPresent);
  EXPECT_EQ(decoded.version, 77u);
  EXPECT_EQ(decoded.requestList.count, 0u);
}

TEST(CertificateLists, PresentMeansAtLeastOne) {
  ASN1T_OCSPSignature signature;
  signature.signatureAlgorithm.algorithm = objId({1, 2, 840, 113549, 1, 1, 11});
  // The bit is set with nothing in the list. The encoder must refuse this rather than write an
  // empty SEQUENCE that its own decoder would not accept.
  signature.presence.certsPresent = 1;
  Outcome o = encodeValue<ASN1C_OCSPSignature>(signature);
  EXPECT_EQ(o.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(o.text, "pvalue->count");
  ASN1T_OCSPSignature decoded;
  // The algorithm and the empty BIT STRING are well formed, so the only thing left to object to is
  // the certificate list, the empty 30 00 under [0].
  const Bytes emptyCerts = seq({hex("30 09 06 05 2B 0E 03 02 1D 05 00"), hex("03 01 00"), hex("A0 02 30 00")});
  EXPECT_EQ(decodeValue<ASN1C_OCSPSignature>(emptyCerts, decoded).status, ASN1RT_CONSTRAINT);
}

TEST_F(Fixtures, RequestCertificateForms) {
  const Bytes certificate = readFixture("rsa_leaf.der");
  ASSERT_FALSE(certificate.empty());
  const Bytes issuerAndSerial = seq({kName, hex("02 01 23")});
  const Bytes signature = seq({hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00"), hex("03 03 00 AB CD")});
  // The whole certificate sits under two [0] tags: the outer one picks alternative 2 of this
  // CHOICE, and the inner one belongs to the value beneath it. The identifier has no tag of its
  // own and is known by its SEQUENCE, which makes it number 1. Under [2] the same identifier is
  // refused.
  expectChoices<ASN1C_ReqCert, ASN1T_ReqCert>({
      {"identifier", certId(hex("02 01 23")), 0, 1},
      {"whole certificate", tlv(0xA0, tlv(0xA0, certificate)), 0, 2},
      {"issuer, serial, hash and signature", tlv(0xA1, seq({issuerAndSerial, hex("03 03 00 12 34"), signature})), 0,
       3},
      {"[2]", tlv(0xA2, certId(hex("02 01 23"))), ASN1RT_NO_ALTERNATIVE, 0},
      {"primitive [0]", hex("80 00"), ASN1RT_NO_ALTERNATIVE, 0},
  });
  // A request ends after its extensions; anything else after the identifier
  // lies beyond its last component.
  ASN1T_Request request;
  EXPECT_EQ(decodeValue<ASN1C_Request>(seq({certId(hex("02 01 23")), hex("02 01 00")}), request).status,
            ASN1RT_EXTRA_ELEMENT);
}

// -- the extension values --------------------------------------------------------

TEST(ExtensionValues, CrlIdentifiers) {
  const Bytes timeOnly = seq({tlv(0xA2, kGenTime)});
  DecodeSession timeSession(timeOnly);
  ASN1T_CrlID crlId;
  ASSERT_EQ(timeSession.decode<ASN1C_CrlID>(crlId).status, 0);
  // Each component is optional by itself, so a time alone must leave the other two bits clear.
  EXPECT_FALSE(crlId.presence.crlUrlPresent || crlId.presence.crlNumPresent);
  EXPECT_TRUE(crlId.presence.crlTimePresent);
  EXPECT_EQ(encodeValue<ASN1C_CrlID>(crlId).bytes, timeOnly);

  const Bytes full = seq({tlv(0xA0, text(0x16, "http://crl.test/")), tlv(0xA1, hex("02 01 2A")), tlv(0xA2, kGenTime)});
  DecodeSession fullSession(full);
  ASN1T_CrlID all;
  ASSERT_EQ(fullSession.decode<ASN1C_CrlID>(all).status, 0);
  EXPECT_STREQ(all.crlUrl, "http://crl.test/");
  EXPECT_EQ(all.crlNum, 42);
  EXPECT_EQ(encodeValue<ASN1C_CrlID>(all).bytes, full);

  ASN1T_CrlID empty, tooLong, outOfOrder;
  // With every component optional, an empty SEQUENCE is a valid identifier.
  EXPECT_EQ(decodeValue<ASN1C_CrlID>(hex("30 00"), empty).status, 0);
  // The five octets 01 00 00 00 00 are 2 to the power of 32, one more than 32 bits can hold. The
  // number must be refused and not cut down to 0.
  EXPECT_EQ(decodeValue<ASN1C_CrlID>(seq({tlv(0xA1, hex("02 05 01 00 00 00 00"))}), tooLong).status,
            ASN1RT_INT_OVERFLOW);
  // The components have to come in the order of their tags: once [2] is read, a [1] is beyond the
  // end.
  EXPECT_EQ(decodeValue<ASN1C_CrlID>(seq({tlv(0xA2, kGenTime), tlv(0xA1, hex("02 01 2A"))}), outOfOrder).status,
            ASN1RT_EXTRA_ELEMENT);
}

TEST(ExtensionValues, AcceptableResponsesAreAnArray) {
  ASN1T_AcceptableResponses none;
  // No elements is a valid value, unlike the certificate lists above, and gives an empty SEQUENCE
  // in both directions.
  EXPECT_EQ(encodeValue<ASN1C_AcceptableResponses>(none).bytes, hex("30 00"));
  ASN1T_AcceptableResponses decodedNone;
  ASSERT_EQ(decodeValue<ASN1C_AcceptableResponses>(hex("30 00"), decodedNone).status, 0);
  EXPECT_EQ(decodedNone.n, 0u);

  // The second entry is the identifier of the nonce, which is no response type. The list takes
  // identifiers as they come, without looking them up in a set.
  const Bytes two = seq({kBasicResponseOid, hex("06 09 2B 06 01 05 05 07 30 01 02")});
  DecodeSession session(two);
  ASN1T_AcceptableResponses types;
  ASSERT_EQ(session.decode<ASN1C_AcceptableResponses>(types).status, 0);
  ASSERT_EQ(types.n, 2u);
  EXPECT_TRUE(types.elem[0] == kBasicResponse);
  EXPECT_TRUE(types.elem[1] == kNonce);
  Heap heap;
  ASN1T_AcceptableResponses copy;
  asn1Copy_AcceptableResponses(heap.ctxt(), &types, &copy);
  EXPECT_EQ(encodeValue<ASN1C_AcceptableResponses>(copy).bytes, two);
}

TEST(ExtensionValues, ServiceLocatorWithAndWithoutLocator) {
  const Bytes locator =
      seq({seq({hex("06 08 2B 06 01 05 05 07 30 01"), text(0x86, "http://ocsp.test/")})});  // one access description
  auto serviceLocator = writtenBack<ASN1C_ServiceLocator, ASN1T_ServiceLocator>;
  // The issuer is mandatory and the locator optional. An INTEGER behind the issuer is not taken
  // for a bad locator but for an element too many.
  expectDecodes({
      {"issuer alone", seq({kName}), 0, serviceLocator},
      {"issuer and locator", seq({kName, locator}), 0, serviceLocator},
      {"an INTEGER after the issuer", seq({kName, hex("02 01 00")}), ASN1RT_EXTRA_ELEMENT, serviceLocator},
      {"no issuer", hex("30 00"), ASN1RT_MISSING_ELEMENT, serviceLocator},
  });
  DecodeSession session(seq({kName}));
  ASN1T_ServiceLocator issuerOnly;
  ASSERT_EQ(session.decode<ASN1C_ServiceLocator>(issuerOnly).status, 0);
  EXPECT_FALSE(issuerOnly.presence.locatorPresent);
}

TEST(ExtensionValues, CrlLocatorCodesAsDistributionPoints) {
  // From the outside in: the list, one distribution point, its name under [0], the full name under
  // [0] again, and the URI as [6].
  const Bytes points = seq({seq({tlv(0xA0, tlv(0xA0, text(0x86, "http://crl.test/ca.crl")))})});
  DecodeSession session(points);
  ASN1T_CRLDistPointsSyntax asLocator;
  ASSERT_EQ(session.decode<ASN1C_CrlLocator>(asLocator).status, 0);
  ASN1BEREncodeBuffer one, two;
  // Both control classes work on the same value type, so one decoded value can be written through
  // either and must give the same octets.
  EXPECT_EQ(encodeWith<ASN1C_CrlLocator>(one, asLocator).bytes, points);
  EXPECT_EQ(encodeWith<ASN1C_CRLDistPointsSyntax>(two, asLocator).bytes, points);
}

// -- the extension objects and the response-type set ----------------------------

namespace {

// Both arguments are octets already encoded: the identifier is a complete element, and the value
// is wrapped in the OCTET STRING here. The critical flag is left out, which means false.
Bytes extension(const Bytes& id, const Bytes& value) { return seq({id, tlv(0x04, value)}); }

}  // namespace

TEST_F(Fixtures, OcspExtensionsResolveThroughTheExtensionSet) {
  // The two revocation extensions have a whole CMP message as their value, so the test needs this
  // file and belongs to the fixtures.
  const Bytes message = readFixture("cmp_genm.der");
  ASSERT_FALSE(message.empty());
  const Bytes crlId = seq({tlv(0xA1, hex("02 01 2A"))});
  const Bytes points = seq({seq({tlv(0xA0, tlv(0xA0, text(0x86, "http://crl.test/ca.crl")))})});
  // The last member says whether a decoded pointer is expected. False does not mean failure: such
  // an extension must still decode, copy and encode to the same octets.
  struct Case {
    const char* what;
    Bytes id, value;
    bool typed;
  } cases[] = {
      {"crl", hex("06 09 2B 06 01 05 05 07 30 01 03"), crlId, true},
      {"historical request", hex("06 07 2A 85 03 02 02 2F 05"), crlId, true},
      {"acceptable responses", hex("06 09 2B 06 01 05 05 07 30 01 04"), seq({kBasicResponseOid}), true},
      {"archive cutoff", hex("06 09 2B 06 01 05 05 07 30 01 06"), kGenTime, true},
      {"service locator", hex("06 09 2B 06 01 05 05 07 30 01 07"), seq({kName}), true},
      {"CRL locator", hex("06 07 2A 85 03 02 02 2F 02"), points, true},
      {"instant revocation indicator", hex("06 07 2A 85 03 02 02 2F 03"), message, true},
      {"revocation announcement reference", hex("06 07 2A 85 03 02 02 2F 04"), message, true},
      // A NULL value: decoded, but no typed value is kept.
      {"expired keys treated as revoked", hex("06 07 2A 85 03 02 02 2F 01"), hex("05 00"), false},
      // In no set, or no object at all: left encoded.
      {"no check", hex("06 09 2B 06 01 05 05 07 30 01 05"), hex("05 00"), false},
      {"nonce", hex("06 09 2B 06 01 05 05 07 30 01 02"), hex("04 08 01 02 03 04 05 06 07 08"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes input = extension(c.id, c.value);
    DecodeSession session(input);
    ASN1T_Extension ext;
    ASSERT_EQ(session.decode<ASN1C_Extension>(ext).status, 0);
    EXPECT_EQ(ext.extnValueOpenType.decoded != nullptr, c.typed);
    Heap heap;
    ASN1T_Extension copy;
    asn1Copy_Extension(heap.ctxt(), &ext, &copy);
    // Unlike a copied response, which drops its typed value, a copied extension has one exactly
    // when its source does.
    EXPECT_EQ(copy.extnValueOpenType.decoded != nullptr, c.typed);
    ASN1BEREncodeBuffer buffer, copyBuffer;
    EXPECT_EQ(encodeWith<ASN1C_Extension>(buffer, ext).bytes, input);
    EXPECT_EQ(encodeWith<ASN1C_Extension>(copyBuffer, copy).bytes, input);
    // The copy is freed through the context it was made in. What ext points to belongs to the
    // session and is not freed here.
    asn1Free_Extension(heap.ctxt(), &copy);
  }
  // The two CRL identifiers and the two CMP messages share a type.
  DecodeSession session(extension(hex("06 07 2A 85 03 02 02 2F 04"), message));
  ASN1T_Extension announcement;
  ASSERT_EQ(session.decode<ASN1C_Extension>(announcement).status, 0);
  auto* decoded = static_cast<ASN1T_PKIMessage*>(announcement.extnValueOpenType.decoded);
  ASSERT_NE(decoded, nullptr);
  // The number is again one above the tag: the general message is [21] in CMP.
  EXPECT_EQ(decoded->body.alternative, 22u);  // genm
  // A value that is no NULL fails where a NULL is expected.
  ASN1T_Extension notNull;
  EXPECT_NE(decodeValue<ASN1C_Extension>(extension(hex("06 07 2A 85 03 02 02 2F 01"), hex("02 01 00")), notNull)
                .status,
            0);
}

TEST(ResponseTypes, OnlyTheBasicResponse) {
  SupportedOCSPResponseTypes* set = SupportedOCSPResponseTypes::instance(nullptr);
  // The set is built once and shared, so repeated calls must return the same pointer.
  EXPECT_EQ(set, SupportedOCSPResponseTypes::instance(nullptr));
  EXPECT_NE(dynamic_cast<ocspBasicResponse*>(set->lookupObject(kBasicResponse)), nullptr);
  EXPECT_EQ(set->lookupObject(kNonce), nullptr);
  // This identifier is the basic response's without its last arc. Finding nothing shows that whole
  // identifiers are compared and a common beginning is not enough.
  EXPECT_EQ(set->lookupObject(objId({1, 3, 6, 1, 5, 5, 7, 48, 1})), nullptr);
  EXPECT_EQ(set->lookupObject(ASN1TObjId()), nullptr);
  // The object writes what it holds and frees to no value.
  ocspTreatsExpKeyOrExpCertRev treats;
  ASN1BEREncodeBuffer buffer;
  Asn1TObject open{};
  // The return value is the number of octets written: 2 for the NULL, 05 00. The open value passed
  // in is empty, so the object needs nothing from it.
  EXPECT_EQ(treats.encodeBERExtnType(buffer.getCtxtPtr(), open), 2);
  EXPECT_EQ(treats.constructASN1CExtnType(buffer, nullptr), nullptr);
}

// -- copies that outlive their source ------------------------------------------------

TEST(Copies, AssignedIdentifiersOutliveTheirSource) {
  ASN1T_AcceptableResponses target;
  ASN1C_AcceptableResponses targetControl(target);
  const Bytes two = seq({kBasicResponseOid, hex("06 09 2B 06 01 05 05 07 30 01 02")});
  {
    DecodeSession session(two);
    ASN1T_AcceptableResponses source;
    ASN1C_AcceptableResponses sourceControl(source);
    ASSERT_EQ(session.decode<ASN1C_AcceptableResponses>(source).status, 0);
    // The assignment goes through the control objects but has to fill the target value, with its
    // array of identifiers in memory that does not depend on the source.
    targetControl = sourceControl;
  }
  // The source, its control object and the decoding heap are gone.
  ASSERT_EQ(target.n, 2u);
  EXPECT_TRUE(target.elem[1] == kNonce);
  // Encoding reads the count and both identifiers, so a leftover pointer into the freed heap would
  // be likely to show here.
  EXPECT_EQ(encodeValue<ASN1C_AcceptableResponses>(target).bytes, two);

  // A copied archive cutoff keeps a text of its own.
  const char* text = "20260101000000Z";
  ASN1C_ArchiveCutoff original(text);
  ASN1C_ArchiveCutoff copy(original);
  // The variable handed to the first object now points to another text. The copy must still give
  // the old one, so it may not depend on that variable.
  text = "20270101000000Z";
  const char* copied = nullptr;
  copy.getCopy(&copied);
  ASSERT_NE(copied, nullptr);
  EXPECT_STREQ(copied, "20260101000000Z");
}
