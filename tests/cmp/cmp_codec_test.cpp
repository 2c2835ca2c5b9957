// The CMP types on DER built here: the message frame and its bodies, header
// and general information with their objects, status, responses, revocation,
// key recovery, the PKCS #10 request and out-of-band hashes. Each table row
// decodes, deep-copies and re-encodes (and its indefinite-length twin does),
// or fails with the status beside it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CmpTestSupport.h"
#include "PKIXCMP.h"
#include "PKIXCMPTable.h"

using namespace asn1data;
using namespace asn1test;
using namespace cmptest;

namespace {

// pvno 2, sender and recipient empty directory names.
const Bytes kHeader = seq({hex("02 01 02"), hex("A4 02 30 00"), hex("A4 02 30 00")});
// 0xB3 is context class (0x80), constructed (0x20) and number 19, so this is body [19] around a
// NULL.
const Bytes kConfirm = hex("B3 02 05 00");
// An AlgorithmIdentifier with identifier 1.3.14.3.2.26 and explicit NULL parameters. It also
// serves as the element of algorithm lists below.
const Bytes kSha1 = seq({hex("06 05 2B 0E 03 02 1A"), hex("05 00")});
// 1.3.6.1.5.5.7.4.2: the first octet 2B packs the two arcs 1.3 as 1 * 40 + 3 = 43.
const Bytes kSignKeyPairTypes = hex("06 08 2B 06 01 05 05 07 04 02");
// 1.2.643.2.2.41.2: the arc 643 takes two octets, 85 03, since 5 * 128 + 3 = 643. The four
// identifiers after it differ from this one in the last arc alone.
const Bytes kGetMessage = hex("06 07 2A 85 03 02 02 29 02");
const Bytes kGetMessages = hex("06 07 2A 85 03 02 02 29 03");
const Bytes kChangeNameReq = hex("06 07 2A 85 03 02 02 29 05");
const Bytes kDeleteCustomer = hex("06 07 2A 85 03 02 02 29 06");
const Bytes kPKIAudit = hex("06 07 2A 85 03 02 02 29 01");
const Bytes kUnknown = hex("06 09 2B 06 01 04 01 86 8D 1F 05");  // 1.3.6.1.4.1.99999.5
// A status of 0 and neither text nor failure bits, the smallest status the decoder accepts. Many
// tables below use it as the mandatory part.
const Bytes kStatusGranted = seq({hex("02 01 00")});
// An issuer as the general name [4], whose tag is explicit around the name, and the serial number
// 0x1003, which is 4099.
const Bytes kCertId = seq({tlv(0xA4, name("CA")), hex("02 02 10 03")});



// Turns a check of the dynamic type into a plain function, so that a table can hold one pointer
// per expected class. A null object gives false.
template <class Object>
bool isA(INFOTYPEANDVALUE* object) {
  return dynamic_cast<Object*>(object) != nullptr;
}

}  // namespace

// -- message frame -------------------------------------------------------------

TEST(PKIMessage, BodiesProtectionAndExtraCertificates) {
  const Bytes cert = certificate("Extra");
  // Tags drive the body rows. B4 is [20] and wraps a whole message, so the nested row holds three
  // messages, one inside the other. B8 is [24], which names no body. 85 has the number 5 but lacks
  // the constructed bit 0x20, and is refused in the same way. In the [1] row, A1 02 30 00 is a
  // list that is present but empty, which breaks its size constraint rather than its syntax.
  checkRoundTrips<ASN1C_PKIMessage, ASN1T_PKIMessage>(
      {
          {"a confirmation", seq({kHeader, kConfirm}), 0},
          {"protected", seq({kHeader, kConfirm, hex("A0 04 03 02 00 AB")}), 0},
          {"protected with certificates", seq({kHeader, kConfirm, hex("A0 04 03 02 00 AB"), tlv(0xA1, seq({cert}))}),
           0},
          {"certificates alone", seq({kHeader, kConfirm, tlv(0xA1, seq({cert, cert}))}), 0},
          {"a nested message", seq({kHeader, tlv(0xB4, seq({kHeader, tlv(0xB4, seq({kHeader, kConfirm}))}))}), 0},
          {"a body [24]", seq({kHeader, hex("B8 02 05 00")}), ASN1RT_NO_ALTERNATIVE},
          {"a primitive [5]", seq({kHeader, hex("85 00")}), ASN1RT_NO_ALTERNATIVE},
          {"a confirmation with content", seq({kHeader, hex("B3 03 05 01 00")}), ASN1RT_BAD_LENGTH},
          {"no certificate in [1]", seq({kHeader, kConfirm, hex("A1 02 30 00")}), ASN1RT_CONSTRAINT},
          {"a header alone", seq({kHeader}), ASN1RT_MISSING_ELEMENT},
          {"an element after the protection", seq({kHeader, kConfirm, hex("A0 04 03 02 00 AB"), hex("02 01 00")}),
           ASN1RT_EXTRA_ELEMENT},
      },
      asn1Copy_PKIMessage, asn1Free_PKIMessage);

  ASN1T_PKIMessage message;
  // The session has to live as long as the message is read, since the decoded parts are on the
  // session's heap.
  DecodeSession session(seq({kHeader, kConfirm, hex("A0 04 03 02 00 AB")}));
  ASSERT_EQ(session.decode<ASN1C_PKIMessage>(message).status, 0);
  // Alternatives are numbered one above their tags, because 0 stands for no choice: body [19] is
  // alternative 20.
  EXPECT_EQ(message.body.alternative, 20u);
  EXPECT_TRUE(message.presence.protectionPresent);
  EXPECT_FALSE(message.presence.extraCertsPresent);

  // Refused before anything is written.
  message.presence.extraCertsPresent = 1;
  // The flag now claims certificates while the list is still empty, and an empty list may not be
  // written.
  EXPECT_EQ(encodeValue<ASN1C_PKIMessage>(message).status, ASN1RT_CONSTRAINT);
  // Cleared again so that the failures below can come from the body alone.
  message.presence.extraCertsPresent = 0;
  // 0 names no alternative, and 25 would belong to tag [24], which the table above sees refused on
  // input too.
  for (uint32_t alternative : {0u, 25u}) {
    message.body.alternative = alternative;
    EXPECT_EQ(encodeValue<ASN1C_PKIMessage>(message).status, ASN1RT_NO_ALTERNATIVE);
  }
}

// The types of tagged list components have control classes of their own. Each one must read and
// write both the explicit tag and the SEQUENCE inside it, so the octets come back unchanged. A
// failed decode shows up here as well, because throughControl then returns no octets.
TEST(PKIMessage, ListsUnderAnExplicitTagCarryItOnTheirOwn) {
  const Bytes certs = seq({certificate("One")});
  EXPECT_EQ((throughControl<ASN1C_PKIMessage_extraCerts, ASN1T_PKIMessage_extraCerts>(tlv(0xA1, certs))),
            tlv(0xA1, certs));
  EXPECT_EQ((throughControl<ASN1C_CertRepMessage_caPubs, ASN1T_CertRepMessage_caPubs>(tlv(0xA1, certs))),
            tlv(0xA1, certs));
  EXPECT_EQ((throughControl<ASN1C_KeyRecRepContent_caCerts, ASN1T_KeyRecRepContent_caCerts>(tlv(0xA1, certs))),
            tlv(0xA1, certs));
  const Bytes crls = seq({crl()});
  EXPECT_EQ((throughControl<ASN1C_RevRepContent_crls, ASN1T_RevRepContent_crls>(tlv(0xA1, crls))), tlv(0xA1, crls));
  const Bytes ids = seq({kCertId});
  EXPECT_EQ((throughControl<ASN1C_RevRepContent_revCerts, ASN1T_RevRepContent_revCerts>(tlv(0xA0, ids))),
            tlv(0xA0, ids));
  // One information element with an identifier and no value, which is enough for a list that must
  // not be empty.
  const Bytes info = seq({seq({kUnknown})});
  EXPECT_EQ((throughControl<ASN1C_PKIHeader_generalInfo, ASN1T_PKIHeader_generalInfo>(tlv(0xA8, info))),
            tlv(0xA8, info));
  // Without its tag the list is not there.
  ASN1T_PKIMessage_extraCerts bare;
  EXPECT_EQ(decodeValue<ASN1C_PKIMessage_extraCerts>(certs, bare).status, ASN1RT_NOT_FOUND);
}

// -- header and general information ---------------------------------------------

TEST(PKIHeader, OptionalComponentsByTheirTags) {
  // The same octet string fills six differently tagged components, so only the tag can tell the
  // decoder which component it has met.
  const Bytes octetsTen = hex("04 02 0A 0B");
  // In the row with every optional, A4 occurs three times: as the general name of the sender, as
  // that of the recipient, and as the header's own [4]. Position separates them. The row with the
  // recipient's key alone jumps from the recipient to [3], so [0] to [2] must be passed over as
  // absent. Too few elements give a missing element, while an empty list in [8] is a constraint
  // failure.
  checkRoundTrips<ASN1C_PKIHeader, ASN1T_PKIHeader>(
      {
          {"the three mandatory", kHeader, 0},
          {"any version", seq({hex("02 01 07"), hex("A4 02 30 00"), hex("A4 02 30 00")}), 0},
          {"every optional",
           seq({hex("02 01 02"), hex("A4 02 30 00"), tlv(0xA4, name("CA")), tlv(0xA0, generalizedTime()),
                tlv(0xA1, kSha1), tlv(0xA2, octetsTen), tlv(0xA3, octetsTen), tlv(0xA4, octetsTen),
                tlv(0xA5, octetsTen), tlv(0xA6, octetsTen), tlv(0xA7, seq({utf8("text")})),
                tlv(0xA8, seq({seq({kUnknown, hex("02 01 05")})}))}),
           0},
          {"the recipient's key alone", seq({hex("02 01 02"), hex("A4 02 30 00"), hex("A4 02 30 00"),
                                             tlv(0xA3, octetsTen)}),
           0},
          // A tagged component that matched is decoded, not skipped.
          {"[2] around an integer", seq({hex("02 01 02"), hex("A4 02 30 00"), hex("A4 02 30 00"),
                                         tlv(0xA2, hex("02 01 05"))}),
           ASN1RT_NOT_FOUND},
          {"no general information in [8]", seq({hex("02 01 02"), hex("A4 02 30 00"), hex("A4 02 30 00"),
                                                 hex("A8 02 30 00")}),
           ASN1RT_CONSTRAINT},
          {"no recipient", seq({hex("02 01 02"), hex("A4 02 30 00")}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_PKIHeader, asn1Free_PKIHeader);

  ASN1T_PKIHeader header;
  DecodeSession session(seq({hex("02 01 02"), hex("A4 02 30 00"), hex("A4 02 30 00"), tlv(0xA3, octetsTen)}));
  ASSERT_EQ(session.decode<ASN1C_PKIHeader>(header).status, 0);
  // [2] and [3] carry the same type, so a decoder that went by content would have set the wrong
  // flag here.
  EXPECT_FALSE(header.presence.senderKIDPresent);
  EXPECT_TRUE(header.presence.recipKIDPresent);
  // The header was read without general information, so the flag now stands over an empty list,
  // which the encoder refuses.
  header.presence.generalInfoPresent = 1;
  EXPECT_EQ(encodeValue<ASN1C_PKIHeader>(header).status, ASN1RT_CONSTRAINT);
}

TEST(InfoTypeAndValue, ValuesResolveThroughSupportedInfos) {
  // A list of one algorithm, the value that belongs to the key pair types identifier.
  const Bytes types = seq({kSha1});
  // Two names in sequence, used as the value of both the name change and the customer deletion.
  const Bytes names = seq({name("Old"), name("New")});
  // An ENUMERATED 5 followed by the INTEGERs 7 and 1. The two integers differ so that a mix-up of
  // the fields would show.
  const Bytes audit = seq({hex("0A 01 05"), hex("02 01 07"), hex("02 01 01")});
  // The identifier decides how strictly the value is read. With an unknown identifier an INTEGER
  // passes through untouched. With one that calls for a NULL, a BOOLEAN fails on its tag and 05 01
  // 00 fails on its length. The value is optional, so an identifier alone decodes, but nothing may
  // follow the first value.
  checkRoundTrips<ASN1C_InfoTypeAndValue, ASN1T_InfoTypeAndValue>(
      {
          {"an identifier the set lacks", seq({kUnknown, hex("02 01 05")}), 0},
          {"key pair types", seq({kSignKeyPairTypes, types}), 0},
          {"an identifier alone", seq({kSignKeyPairTypes}), 0},
          {"a NULL", seq({kGetMessage, hex("05 00")}), 0},
          {"a name change", seq({kChangeNameReq, names}), 0},
          {"a customer deletion", seq({kDeleteCustomer, names}), 0},
          {"an audit record", seq({kPKIAudit, audit}), 0},
          {"a boolean for a NULL", seq({kGetMessage, hex("01 01 FF")}), ASN1RT_NOT_FOUND},
          {"a NULL with content", seq({kGetMessage, hex("05 01 00")}), ASN1RT_BAD_LENGTH},
          {"two values", seq({kUnknown, hex("02 01 05"), hex("02 01 05")}), ASN1RT_EXTRA_ELEMENT},
          {"nothing", seq({}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_InfoTypeAndValue, asn1Free_InfoTypeAndValue);

  // The value's octets are kept either way; a member of the set adds the
  // typed value.
  struct Typed {
    const char* what;
    Bytes identifier, value;
    // Whether a typed value is expected beside the octets. It is false for an identifier outside
    // the set, and also for a member of the set whose value is a NULL, since there is nothing to
    // hold.
    bool typed;
  };
  const Typed cases[] = {
      {"an identifier the set lacks", kUnknown, hex("02 01 05"), false},
      {"key pair types", kSignKeyPairTypes, types, true},
      {"a NULL", kGetMessage, hex("05 00"), false},
      {"a name change", kChangeNameReq, names, true},
      {"a customer deletion", kDeleteCustomer, names, true},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_InfoTypeAndValue info;
    DecodeSession session(seq({c.identifier, c.value}));
    ASSERT_EQ(session.decode<ASN1C_InfoTypeAndValue>(info).status, 0);
    EXPECT_TRUE(info.presence.infoValuePresent);
    EXPECT_EQ(info.infoValue.decoded != nullptr, c.typed);
    // The kept octets are the complete element with tag and length, not its content alone.
    EXPECT_EQ(octets(info.infoValue.encoded), c.value);
  }
}

TEST(InfoTypeAndValue, ObjectsWriteTheirTypedValue) {
  // A value-less object writes a NULL whatever the holder carries.
  ASN1T_InfoTypeAndValue getMessages;
  // The same identifier as kGetMessages, written as arcs.
  getMessages.infoType = objId({1, 2, 643, 2, 2, 41, 3});
  getMessages.presence.infoValuePresent = 1;
  // An INTEGER where the object calls for a NULL, so the output shows which of the two was used.
  // The holder only points at these octets, so they must outlive the encoding.
  Bytes held = hex("02 01 05");
  getMessages.infoValue.encoded.numocts = static_cast<uint32_t>(held.size());
  getMessages.infoValue.encoded.data = held.data();
  ASN1BEREncodeBuffer buffer;
  EXPECT_EQ(encodeWith<ASN1C_InfoTypeAndValue>(buffer, getMessages).bytes, seq({kGetMessages, hex("05 00")}));

  // A changed typed value is written, not the octets it came from.
  ASN1T_InfoTypeAndValue types;
  DecodeSession session(seq({kSignKeyPairTypes, seq({kSha1, kSha1})}));
  ASSERT_EQ(session.decode<ASN1C_InfoTypeAndValue>(types).status, 0);
  // The holder keeps the typed value without its type. The cast is right only because infoType
  // names the key pair types; another identifier would need another type here.
  auto* list = static_cast<ASN1T__itSignKeyPairTypes_Type*>(types.infoValue.decoded);
  ASSERT_EQ(list->count, 2u);
  static_cast<ASN1T_AlgorithmIdentifier*>(list->tail->data)->algorithm = objId({1, 2, 3, 4});
  ASN1BEREncodeBuffer out;
  EXPECT_EQ(encodeWith<ASN1C_InfoTypeAndValue>(out, types).bytes,
            seq({kSignKeyPairTypes, seq({kSha1, seq({hex("06 03 2A 03 04"), hex("05 00")})})}));

  // Octets set by hand are resolved by the table-constraint step alone.
  ASN1T_InfoTypeAndValue byHand;
  byHand.infoType = objId({1, 3, 6, 1, 5, 5, 7, 4, 2});
  byHand.presence.infoValuePresent = 1;
  Bytes handOctets = seq({kSha1});
  byHand.infoValue.encoded.numocts = static_cast<uint32_t>(handOctets.size());
  byHand.infoValue.encoded.data = handOctets.data();
  Heap heap;
  // The step takes infoType to find the object and the encoded octets as its input, and builds the
  // typed list through the given context. The heap must therefore live until the list has been
  // read.
  ASSERT_EQ(asn1DTC_InfoTypeAndValue(heap.ctxt(), &byHand), 0);
  ASSERT_NE(byHand.infoValue.decoded, nullptr);
  EXPECT_EQ(static_cast<ASN1T__itSignKeyPairTypes_Type*>(byHand.infoValue.decoded)->count, 1u);

  // The audit record's object frees nothing and forgets the value.
  ASN1T_InfoTypeAndValue audit;
  DecodeSession auditSession(seq({kPKIAudit, seq({hex("0A 01 05"), hex("02 01 07"), hex("02 01 01")})}));
  ASSERT_EQ(auditSession.decode<ASN1C_InfoTypeAndValue>(audit).status, 0);
  ASSERT_NE(audit.infoValue.decoded, nullptr);
  // number1 is the first INTEGER of the record, after the ENUMERATED 5.
  EXPECT_EQ(static_cast<ASN1T_PKIAudit*>(audit.infoValue.decoded)->number1, 7);
  asn1Free_InfoTypeAndValue(auditSession.ctxt(), &audit);
  EXPECT_EQ(audit.infoValue.decoded, nullptr);

  // A value that fails inside its object is left partly decoded.
  ASN1T_InfoTypeAndValue broken;
  // The first list element is a proper algorithm and the second an INTEGER where a SEQUENCE must
  // stand. The decode fails at the second, after the first has been added to the list.
  DecodeSession brokenSession(seq({kSignKeyPairTypes, seq({kSha1, hex("02 01 05")})}));
  EXPECT_EQ(brokenSession.decode<ASN1C_InfoTypeAndValue>(broken).status, ASN1RT_NOT_FOUND);
  ASSERT_NE(broken.infoValue.decoded, nullptr);
  // The count covers finished elements only, so the one that failed is not in it.
  EXPECT_EQ(static_cast<ASN1T__itSignKeyPairTypes_Type*>(broken.infoValue.decoded)->count, 1u);
  // Freeing has to cope with such a half-built value, because a caller releases it in the same way
  // after a failed decode.
  asn1Free_InfoTypeAndValue(brokenSession.ctxt(), &broken);
}

TEST(SupportedInfos, EachIdentifierFindsItsObjectAndNothingElseMatches) {
  // Repeated calls give the same set, so a pointer from one call stays comparable with that from
  // the next.
  SupportedInfos* set = SupportedInfos::instance(nullptr);
  EXPECT_EQ(SupportedInfos::instance(nullptr), set);
  struct Member {
    ASN1TObjId id;
    // The check for the class that this identifier must lead to, an instance of isA.
    bool (*is)(INFOTYPEANDVALUE*);
  };
  // Two branches of identifiers share the set: the arcs 1 to 6 under 1.3.6.1.5.5.7.4, and those
  // under 1.2.643.2.2.41, where 9 is left out. An object added to the set needs a row here to be
  // covered.
  const Member members[] = {
      {objId({1, 3, 6, 1, 5, 5, 7, 4, 1}), isA<itCAProtEncCert>},
      {objId({1, 3, 6, 1, 5, 5, 7, 4, 2}), isA<itSignKeyPairTypes>},
      {objId({1, 3, 6, 1, 5, 5, 7, 4, 3}), isA<itEncKeyPairTypes>},
      {objId({1, 3, 6, 1, 5, 5, 7, 4, 4}), isA<itPreferredSymmAlg>},
      {objId({1, 3, 6, 1, 5, 5, 7, 4, 5}), isA<itCAKeyUpdateInfo>},
      {objId({1, 3, 6, 1, 5, 5, 7, 4, 6}), isA<itCurrentCRL>},
      {objId({1, 2, 643, 2, 2, 41, 1}), isA<itPKIAudit>},
      {objId({1, 2, 643, 2, 2, 41, 5}), isA<itChangeNameReq>},
      {objId({1, 2, 643, 2, 2, 41, 4}), isA<itResumeCertificate>},
      {objId({1, 2, 643, 2, 2, 41, 2}), isA<itGetMessage>},
      {objId({1, 2, 643, 2, 2, 41, 3}), isA<itGetMessages>},
      {objId({1, 2, 643, 2, 2, 41, 6}), isA<itDeleteCustomer>},
      {objId({1, 2, 643, 2, 2, 41, 7}), isA<itResumeCertificateReply>},
      {objId({1, 2, 643, 2, 2, 41, 8}), isA<itNorvaneOrganization>},
      {objId({1, 2, 643, 2, 2, 41, 10}), isA<itNorvanePolicy>},
      {objId({1, 2, 643, 2, 2, 41, 11}), isA<itNorvaneOfficial>},
      {objId({1, 2, 643, 2, 2, 41, 12}), isA<itNorvaneCertificate>},
  };
  for (const Member& m : members) {
    INFOTYPEANDVALUE* found = set->lookupObject(m.id);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(m.is(found));
    // The object must also carry the identifier it was found by, not just be of the right class.
    EXPECT_EQ(found->id, m.id);
  }
  // Only a whole identifier matches. The first is a member with its last arc cut off and the
  // second a member with one arc more, so neither a prefix nor an extension may be found. The
  // others are an arc past the last, the gap at 9, and an identifier with no arcs.
  for (const ASN1TObjId& id : {objId({1, 3, 6, 1, 5, 5, 7, 4}), objId({1, 3, 6, 1, 5, 5, 7, 4, 1, 0}),
                               objId({1, 2, 643, 2, 2, 41, 13}), objId({1, 2, 643, 2, 2, 41, 9}), objId({})}) {
    EXPECT_EQ(set->lookupObject(id), nullptr);
  }
}

// -- status and errors -----------------------------------------------------------

TEST(PKIStatusInfo, StatusNumbersFailureBitsAndTexts) {
  // Status is an unsigned 32-bit number: 4294967295 needs a leading zero octet to stay positive in
  // DER, and 01 followed by five zero octets, 2^40, overflows. Failure bits are limited to 32. The
  // first octet of a BIT STRING counts the unused bits, so 03 03 07 80 80 has 2 * 8 - 7 = 9 bits,
  // and five full octets make 40, which is too long. A text placed after the bits comes when no
  // component is left to take it.
  checkRoundTrips<ASN1C_PKIStatusInfo, ASN1T_PKIStatusInfo>(
      {
          {"granted", kStatusGranted, 0},
          {"the largest number", seq({hex("02 05 00 FF FF FF FF")}), 0},
          {"an unnamed number", seq({hex("02 01 07")}), 0},
          {"32 failure bits", seq({hex("02 01 02"), hex("03 05 00 FF FF FF FF")}), 0},
          {"9 failure bits", seq({hex("02 01 02"), hex("03 03 07 80 80")}), 0},
          {"a text and bits", seq({hex("02 01 02"), seq({utf8("why")}), hex("03 02 05 20")}), 0},
          {"40 failure bits", seq({hex("02 01 02"), hex("03 06 00 FF FF FF FF FF")}), ASN1RT_TOO_LONG},
          {"the text after the bits", seq({hex("02 01 02"), hex("03 02 05 20"), seq({utf8("why")})}),
           ASN1RT_EXTRA_ELEMENT},
          {"a number too large", seq({hex("02 06 01 00 00 00 00 00")}), ASN1RT_INT_OVERFLOW},
          {"nothing", seq({}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_PKIStatusInfo, asn1Free_PKIStatusInfo);

  ASN1T_PKIStatusInfo info;
  ASSERT_EQ(decodeValue<ASN1C_PKIStatusInfo>(seq({hex("02 01 02"), hex("03 03 07 80 80")}), info).status, 0);
  // Two content octets less 7 unused bits.
  EXPECT_EQ(info.failInfo.numbits, 9u);
  EXPECT_FALSE(info.presence.statusStringPresent);
  EXPECT_TRUE(info.presence.failInfoPresent);
  info.status = 4294967295u;
  // The flag alone decides whether the bits are written: failInfo still holds its 9 bits, yet the
  // expected output has only the status.
  info.presence.failInfoPresent = 0;
  EXPECT_EQ(encodeValue<ASN1C_PKIStatusInfo>(info).bytes, seq({hex("02 05 00 FF FF FF FF")}));

  // The control class works on the 4 octets of the value; the bits it
  // passes over to reach bit 31 are clear, whatever the octets held.
  ASN1T_PKIFailureInfo bits;
  // A pattern with bits set in every octet, so that any bit not cleared by set would appear in the
  // encoding.
  std::memset(bits.data, 0xA5, sizeof bits.data);
  ASN1C_PKIFailureInfo control(bits);
  // Bit 0 is the highest bit of the first octet, so bit 31 is the lowest of the fourth. The
  // encoding ends in 01 with no unused bits.
  control.set(31);
  EXPECT_EQ(bits.numbits, 32u);
  EXPECT_EQ(encodeValue<ASN1C_PKIFailureInfo>(bits).bytes, hex("03 05 00 00 00 00 01"));
}

TEST(ErrorMsgContent, CodeAndDetailsAreOptional) {
  // Code and details have different tags, so details may follow the status directly when the code
  // is absent. The code is a signed 32-bit number, and 01 00 00 00 00 is 2^32, too large for it. A
  // wrong element in the place of the mandatory status gives "not found", whereas content that
  // simply ends gives "missing element".
  checkRoundTrips<ASN1C_ErrorMsgContent, ASN1T_ErrorMsgContent>(
      {
          {"a status alone", seq({kStatusGranted}), 0},
          {"a negative code", seq({kStatusGranted, hex("02 01 80")}), 0},
          {"details without a code", seq({kStatusGranted, seq({utf8("a"), utf8("b")})}), 0},
          {"a code of five octets", seq({kStatusGranted, hex("02 05 01 00 00 00 00")}), ASN1RT_INT_OVERFLOW},
          {"no status", seq({hex("02 01 05")}), ASN1RT_NOT_FOUND},
      },
      asn1Copy_ErrorMsgContent, asn1Free_ErrorMsgContent);

  ASN1T_ErrorMsgContent error;
  ASSERT_EQ(decodeValue<ASN1C_ErrorMsgContent>(seq({kStatusGranted, hex("02 01 80")}), error).status, 0);
  // The single octet 80 is read in two's complement, so the sign must be extended to the full
  // width.
  EXPECT_EQ(error.errorCode, -128);
}

// -- certificate responses -------------------------------------------------------

TEST(CertRepMessage, ResponsesAndCertificates) {
  const Bytes cert = certificate("Issued");
  // A key pair that holds only its mandatory part, the certificate under choice tag [0].
  const Bytes pair = seq({tlv(0xA0, cert)});
  const Bytes publication = seq({hex("02 01 01")});
  // An encrypted value reduced to its one mandatory component, the bit string.
  const Bytes encrypted = seq({hex("03 02 00 EE")});
  // Inside a key pair the tags [0] and [1] are used twice. The first element is the choice between
  // a certificate and an encrypted one; after it, [0] is the private key and [1] the publication
  // information. Position tells them apart, which is why a private key after the publication is an
  // extra element. [2] in the first place matches neither choice. The list of responses may be
  // empty but not absent, while the optional CA list may be absent but not empty.
  checkRoundTrips<ASN1C_CertRepMessage, ASN1T_CertRepMessage>(
      {
          {"no response", seq({seq({})}), 0},
          {"CA certificates and an issued one",
           seq({tlv(0xA1, seq({cert, cert})), seq({seq({hex("02 01 00"), kStatusGranted, pair})})}), 0},
          {"a key pair with everything",
           seq({seq({seq({hex("02 01 00"), kStatusGranted,
                          seq({tlv(0xA1, encrypted), tlv(0xA0, encrypted), tlv(0xA1, publication)}),
                          hex("04 01 AA")})})}),
           0},
          {"information without a key pair", seq({seq({seq({hex("02 01 05"), kStatusGranted, hex("04 01 AA")})})}), 0},
          {"no CA certificate in [1]", seq({hex("A1 02 30 00"), seq({})}), ASN1RT_CONSTRAINT},
          {"a request number alone", seq({seq({seq({hex("02 01 00")})})}), ASN1RT_MISSING_ELEMENT},
          {"a request number of five octets", seq({seq({seq({hex("02 05 01 00 00 00 00"), kStatusGranted})})}),
           ASN1RT_INT_OVERFLOW},
          {"a private key after publication",
           seq({seq({seq({hex("02 01 00"), kStatusGranted, seq({tlv(0xA0, cert), tlv(0xA1, publication),
                                                                 tlv(0xA0, encrypted)})})})}),
           ASN1RT_EXTRA_ELEMENT},
          {"a certificate under [2]", seq({seq({seq({hex("02 01 00"), kStatusGranted, seq({tlv(0xA2, cert)})})})}),
           ASN1RT_NO_ALTERNATIVE},
          {"no response list", seq({tlv(0xA1, seq({cert}))}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_CertRepMessage, asn1Free_CertRepMessage);

  ASN1T_CertRepMessage rep;
  DecodeSession session(
      seq({seq({seq({hex("02 01 00"), kStatusGranted, seq({tlv(0xA0, cert), tlv(0xA1, publication)})})})}));
  ASSERT_EQ(session.decode<ASN1C_CertRepMessage>(rep).status, 0);
  // A list node holds an untyped pointer to its element, here the only response.
  auto* response = static_cast<ASN1T_CertResponse*>(rep.response.head->data);
  EXPECT_TRUE(response->presence.certifiedKeyPairPresent);
  EXPECT_FALSE(response->presence.rspInfoPresent);
  // [1] came directly after the certificate, so the private key had to be recognised as absent
  // instead of taking its place.
  EXPECT_FALSE(response->certifiedKeyPair.presence.privateKeyPresent);
  EXPECT_TRUE(response->certifiedKeyPair.presence.publicationInfoPresent);
  // Tag [0] is alternative 1, as 0 means that no choice was made.
  EXPECT_EQ(response->certifiedKeyPair.certOrEncCert.alternative, 1u);

  // No CA certificates were decoded, so the flag stands over an empty list.
  rep.presence.caPubsPresent = 1;
  EXPECT_EQ(encodeValue<ASN1C_CertRepMessage>(rep).status, ASN1RT_CONSTRAINT);
  // A choice straight from its constructor names no alternative, and the encoder refuses it
  // instead of writing nothing.
  ASN1T_CertOrEncCert none;
  EXPECT_EQ(encodeValue<ASN1C_CertOrEncCert>(none).status, ASN1RT_NO_ALTERNATIVE);
}

TEST(CAKeyUpdAnnContent, ThreeCertificates) {
  const Bytes cert = certificate("CA");
  // All three are mandatory and untagged, so their number is the only thing that can go wrong
  // here: one too few is a missing element, one too many an extra one. The same certificate may
  // fill every place.
  checkRoundTrips<ASN1C_CAKeyUpdAnnContent, ASN1T_CAKeyUpdAnnContent>(
      {
          {"three", seq({cert, cert, cert}), 0},
          {"two", seq({cert, cert}), ASN1RT_MISSING_ELEMENT},
          {"four", seq({cert, cert, cert, cert}), ASN1RT_EXTRA_ELEMENT},
      },
      asn1Copy_CAKeyUpdAnnContent, asn1Free_CAKeyUpdAnnContent);
}

// -- revocation -------------------------------------------------------------------

TEST(Revocation, RequestsResponsesAndAnnouncements) {
  // A template with two of its fields: serial number 5 under the implicit tag [1], hence the
  // primitive 81, and the issuer under [3], constructed because it wraps a whole name.
  const Bytes templateSerial = seq({hex("81 01 05"), tlv(0xA3, name("CA"))});
  checkRoundTrips<ASN1C_RevReqContent, ASN1T_RevReqContent>(
      {
          {"no request", seq({}), 0},
          {"a template and a date", seq({seq({templateSerial, generalizedTime()})}), 0},
          {"everything", seq({seq({templateSerial, hex("03 02 06 40"), generalizedTime(),
                                   seq({seq({hex("06 03 55 1D 15"), hex("04 03 0A 01 01")})})})}),
           0},
          {"no template", seq({seq({generalizedTime()})}), ASN1RT_NOT_FOUND},
      },
      asn1Copy_RevReqContent, asn1Free_RevReqContent);

  // Here all three lists must have at least one element, the mandatory list of statuses included.
  // The identifiers under [0] and the CRLs under [1] may each be left out, but not sent empty.
  checkRoundTrips<ASN1C_RevRepContent, ASN1T_RevRepContent>(
      {
          {"a status", seq({seq({kStatusGranted})}), 0},
          {"status and CRLs", seq({seq({kStatusGranted}), tlv(0xA1, seq({crl()}))}), 0},
          {"everything", seq({seq({kStatusGranted, kStatusGranted}), tlv(0xA0, seq({kCertId})), tlv(0xA1, seq({crl()}))}),
           0},
          {"no status", seq({seq({})}), ASN1RT_CONSTRAINT},
          {"no certificate identifier", seq({seq({kStatusGranted}), hex("A0 02 30 00")}), ASN1RT_CONSTRAINT},
          {"a fourth element", seq({seq({kStatusGranted}), tlv(0xA1, seq({crl()})), hex("A2 00")}),
           ASN1RT_EXTRA_ELEMENT},
      },
      asn1Copy_RevRepContent, asn1Free_RevRepContent);

  ASN1T_RevRepContent rep;
  DecodeSession repSession(seq({seq({kStatusGranted}), tlv(0xA1, seq({crl()}))}));
  ASSERT_EQ(repSession.decode<ASN1C_RevRepContent>(rep).status, 0);
  EXPECT_FALSE(rep.presence.revCertsPresent);
  EXPECT_TRUE(rep.presence.crlsPresent);
  // No certificate identifiers were decoded, so setting the flag asks for an empty list to be
  // written.
  rep.presence.revCertsPresent = 1;
  EXPECT_EQ(encodeValue<ASN1C_RevRepContent>(rep).status, ASN1RT_CONSTRAINT);

  // Two dates side by side with no SEQUENCE around them, since they are separate components of the
  // announcement.
  const Bytes times = concat({generalizedTime(), generalizedTime()});
  // The two dates have the same tag and only their order separates them. With a single date it is
  // therefore the second, the date of compromise, that counts as missing.
  checkRoundTrips<ASN1C_RevAnnContent, ASN1T_RevAnnContent>(
      {
          {"the four mandatory", seq({hex("02 01 04"), kCertId, times}), 0},
          {"the largest status", seq({hex("02 05 00 FF FF FF FF"), kCertId, times}), 0},
          {"CRL details", seq({hex("02 01 04"), kCertId, times, seq({seq({hex("06 03 55 1D 14"), hex("04 03 02 01 05")})})}),
           0},
          {"no date of compromise", seq({hex("02 01 04"), kCertId, generalizedTime()}), ASN1RT_MISSING_ELEMENT},
          {"a sixth element", seq({hex("02 01 04"), kCertId, times, seq({seq({hex("06 03 55 1D 14"), hex("04 03 02 01 05")})}),
                                   hex("05 00")}),
           ASN1RT_EXTRA_ELEMENT},
      },
      asn1Copy_RevAnnContent, asn1Free_RevAnnContent);

  // Built by its constructor, as the announcement wrapper builds it.
  ASN1T_RevAnnContent announcement;
  // The identifier is decoded straight into the announcement. Its parts stay on this session's
  // heap, so the session must outlive the encodings below.
  DecodeSession idSession(kCertId);
  ASSERT_EQ(idSession.decode<ASN1C_CertId>(announcement.certId).status, 0);
  announcement.status = 4294967295u;
  announcement.willBeRevokedAt = "20260101000000Z";
  // A mandatory date without text cannot be written, and the encoder reports an invalid argument
  // for it.
  announcement.badSinceDate = nullptr;
  EXPECT_EQ(encodeValue<ASN1C_RevAnnContent>(announcement).status, ASN1RT_INVALID_ARG);
  announcement.badSinceDate = "20260101000000Z";
  // Once the date is set the same value encodes, so the earlier refusal came from the null pointer
  // alone.
  EXPECT_EQ(encodeValue<ASN1C_RevAnnContent>(announcement).bytes, seq({hex("02 05 00 FF FF FF FF"), kCertId, times}));
  // As with the other optional lists, a flag over an empty list of extensions is refused.
  announcement.presence.crlDetailsPresent = 1;
  EXPECT_EQ(encodeValue<ASN1C_RevAnnContent>(announcement).status, ASN1RT_CONSTRAINT);
  announcement.presence.crlDetailsPresent = 0;

  // Unlike the CRLs in a revocation response, this list has no lower limit and may be empty.
  checkRoundTrips<ASN1C_CRLAnnContent, ASN1T_CRLAnnContent>(
      {{"no CRL", seq({}), 0}, {"two CRLs", seq({crl(), crl()}), 0}}, asn1Copy_CRLAnnContent, asn1Free_CRLAnnContent);
}

// -- key recovery and the decryption challenge ---------------------------------------

TEST(KeyRecovery, ChallengesAnswersAndRecoveredKeys) {
  const Bytes witness = hex("04 02 01 02");
  // The function is optional and the two octet strings are not. The second challenge of the valid
  // row leaves the function out, and its first element, an octet string, must then be taken as the
  // witness. With one string the content ends too early.
  checkRoundTrips<ASN1C_POPODecKeyChallContent, ASN1T_POPODecKeyChallContent>(
      {
          {"no challenge", seq({}), 0},
          {"the first with a function", seq({seq({kSha1, witness, witness}), seq({witness, witness})}), 0},
          {"one octet string", seq({seq({witness})}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_POPODecKeyChallContent, asn1Free_POPODecKeyChallContent);

  // Answers are signed 32-bit numbers: FF is -1, 7F FF FF FF is the largest, 2147483647, and 2^32
  // overflows.
  checkRoundTrips<ASN1C_POPODecKeyRespContent, ASN1T_POPODecKeyRespContent>(
      {
          {"no answer", seq({}), 0},
          {"three answers", seq({hex("02 01 01"), hex("02 01 FF"), hex("02 04 7F FF FF FF")}), 0},
          {"an answer of five octets", seq({hex("02 05 01 00 00 00 00")}), ASN1RT_INT_OVERFLOW},
      },
      asn1Copy_POPODecKeyRespContent, asn1Free_POPODecKeyRespContent);
  ASN1T_POPODecKeyRespContent answers;
  DecodeSession answerSession(seq({hex("02 01 01"), hex("02 01 FF"), hex("02 04 7F FF FF FF")}));
  ASSERT_EQ(answerSession.decode<ASN1C_POPODecKeyRespContent>(answers).status, 0);
  // These numbers are held in an array with a count, not in a linked list like the certificates
  // and responses, so they are read by index.
  ASSERT_EQ(answers.n, 3u);
  EXPECT_EQ(answers.elem[0], 1);
  EXPECT_EQ(answers.elem[1], -1);
  EXPECT_EQ(answers.elem[2], 2147483647);

  const Bytes cert = certificate("Recovered");
  const Bytes pair = seq({tlv(0xA0, cert)});
  // The three components after the status are tagged [0] to [2] and independent of each other, so
  // a history may follow the status directly. An empty CA list in [1] breaks its constraint, and
  // [3] belongs to no component.
  checkRoundTrips<ASN1C_KeyRecRepContent, ASN1T_KeyRecRepContent>(
      {
          {"a status", seq({kStatusGranted}), 0},
          {"a history alone", seq({kStatusGranted, tlv(0xA2, seq({pair, pair}))}), 0},
          {"everything", seq({kStatusGranted, tlv(0xA0, cert), tlv(0xA1, seq({cert})), tlv(0xA2, seq({pair}))}), 0},
          {"no CA certificate in [1]", seq({kStatusGranted, hex("A1 02 30 00")}), ASN1RT_CONSTRAINT},
          {"a [3]", seq({kStatusGranted, tlv(0xA3, seq({}))}), ASN1RT_EXTRA_ELEMENT},
          {"no status", seq({}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_KeyRecRepContent, asn1Free_KeyRecRepContent);
}

// -- PKCS #10 -----------------------------------------------------------------------

TEST(CertificationRequest, AttributesAreASetInDerOrder) {
  const Bytes key = seq({someAlgorithm(), hex("03 02 00 AA")});
  // The attribute 1.2.840.113549.1.9.7. Its content is 21 octets long, so its encoding starts with
  // 30 15.
  const Bytes password = seq({hex("06 09 2A 86 48 86 F7 0D 01 09 07"), tlv(0x31, utf8("secret"))});
  // The attribute 1.2.840.113549.1.9.14 with one extension inside. Its content is 28 octets long,
  // so it starts with 30 1C. DER sorts a SET OF by encoded octets, and 15 is below 1C, so the
  // password goes first.
  const Bytes extensions = seq({hex("06 09 2A 86 48 86 F7 0D 01 09 0E"),
                                tlv(0x31, seq({seq({hex("06 03 55 1D 0F"), hex("04 04 03 02 07 80")})}))});
  // The attributes come in with their tag, so a row can send a wrong one. The version is cut to a
  // single octet, which makes 0xFF the encoding of -1.
  auto request = [&](int version, const Bytes& attributes) {
    return seq({seq({tlv(0x02, Bytes{static_cast<uint8_t>(version)}), name("L1"), key, attributes}), someAlgorithm(),
                hex("03 02 00 BB")});
  };
  // The attributes are mandatory but may be empty: A0 00 is accepted, while leaving them out is a
  // missing element. The row out of order gives a fourth value, the sorted encoding, because what
  // it writes differs from what it reads.
  checkRoundTrips<ASN1C_CertificationRequest, ASN1T_CertificationRequest>(
      {
          {"no attribute", request(0, hex("A0 00")), 0},
          {"version 2", request(2, hex("A0 00")), 0},
          {"version -1", request(0xFF, hex("A0 00")), 0},
          {"attributes in order", request(0, tlv(0xA0, concat({password, extensions}))), 0},
          {"attributes out of order", request(0, tlv(0xA0, concat({extensions, password}))), 0,
           request(0, tlv(0xA0, concat({password, extensions})))},
          {"no attributes", seq({seq({hex("02 01 00"), name("L1"), key}), someAlgorithm(), hex("03 02 00 BB")}),
           ASN1RT_MISSING_ELEMENT},
          {"attributes under [1]", request(0, hex("A1 00")), ASN1RT_EXTRA_ELEMENT},
      },
      asn1Copy_CertificationRequest, asn1Free_CertificationRequest);

  // Decoded in the order received.
  ASN1T_CertificationRequest unsorted;
  DecodeSession session(request(0, tlv(0xA0, concat({extensions, password}))));
  ASSERT_EQ(session.decode<ASN1C_CertificationRequest>(unsorted).status, 0);
  auto* firstAttribute = static_cast<ASN1T_Attribute*>(unsorted.certificationRequestInfo.attributes.head->data);
  // The extension request was sent first and is still at the head, so the sorting seen in the
  // table happens after decoding.
  EXPECT_EQ(firstAttribute->type, pkcs_9_at_extensionRequest);

  // The set coded on its own has the SET tag.
  EXPECT_EQ((throughControl<ASN1C__SetOfAttribute, ASN1T__SetOfAttribute>(tlv(0x31, password))), tlv(0x31, password));
}

TEST(OOBCertHash, HashWithOptionalAlgorithmAndIdentifier) {
  // The algorithm and the identifier are optional under [0] and [1]. The hash is mandatory and
  // comes last, so content that ends after the algorithm is missing it.
  checkRoundTrips<ASN1C_OOBCertHash, ASN1T_OOBCertHash>(
      {
          {"a hash alone", seq({hex("03 02 00 AA")}), 0},
          {"an identifier and a hash", seq({tlv(0xA1, kCertId), hex("03 02 00 AA")}), 0},
          {"everything", seq({tlv(0xA0, kSha1), tlv(0xA1, kCertId), hex("03 02 00 AA")}), 0},
          {"no hash", seq({tlv(0xA0, kSha1)}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_OOBCertHash, asn1Free_OOBCertHash);
  checkRoundTrips<ASN1C_DHBMParameter, ASN1T_DHBMParameter>(
      {{"two algorithms", seq({kSha1, kSha1}), 0}, {"one", seq({kSha1}), ASN1RT_MISSING_ELEMENT}},
      asn1Copy_DHBMParameter, asn1Free_DHBMParameter);

  // The aliases and identifiers beside them write what their types write.
  const Bytes passwordBasedMac = hex("06 09 2A 86 48 86 F6 7D 07 42 0D");  // 1.2.840.113533.7.66.13
  const Bytes dhBasedMac = hex("06 09 2A 86 48 86 F6 7D 07 42 1E");        // 1.2.840.113533.7.66.30
  EXPECT_EQ((throughControl<ASN1C_PasswordBasedMac, ASN1TObjId>(passwordBasedMac)), passwordBasedMac);
  EXPECT_EQ((throughControl<ASN1C_DHBasedMac, ASN1TObjId>(dhBasedMac)), dhBasedMac);
  // The certificate is built afresh on each side; both have the same octets because its dates,
  // keys and signatures are fixed.
  EXPECT_EQ((throughControl<ASN1C_OOBCert, ASN1T_Certificate>(certificate("Root"))), certificate("Root"));
  EXPECT_EQ((throughControl<ASN1C_NestedMessageContent, ASN1T_PKIMessage>(seq({kHeader, kConfirm}))),
            seq({kHeader, kConfirm}));
}

// -- copies -------------------------------------------------------------------------

TEST(Copies, ChoicesWithoutAValueAndValuesKeptInPlace) {
  // 0 makes no choice, 20 is the confirmation, whose NULL leaves nothing to store, and 25 is
  // beyond the known bodies. The copy must carry the number over in all three cases without
  // touching a value.
  for (uint32_t alternative : {0u, 20u, 25u}) EXPECT_TRUE(copiesAsNumberAlone(asn1Copy_PKIBody, alternative));
  Heap heap;

  // Failure bits are copied into the destination's own octets; none leaves
  // those octets as they were.
  ASN1T_PKIStatusInfo none, target;
  // Marked present but with no bits, so the copy goes through the bit string with a length of
  // zero.
  none.presence.failInfoPresent = 1;
  // A mark in the destination that a copy of zero bits must not overwrite.
  target.failInfo.data[0] = 0x5A;
  asn1Copy_PKIStatusInfo(heap.ctxt(), &none, &target);
  EXPECT_EQ(target.failInfo.numbits, 0u);
  EXPECT_EQ(target.failInfo.data[0], 0x5A);

  // A value copied onto itself stays as it is.
  ASN1T_PKIHeader header;
  DecodeSession session(kHeader);
  ASSERT_EQ(session.decode<ASN1C_PKIHeader>(header).status, 0);
  // Source and destination are one object. A copy that cleared its destination first would lose
  // the sender and recipient before reading them, and the encoding below would then differ.
  asn1Copy_PKIHeader(heap.ctxt(), &header, &header);
  EXPECT_EQ(encodeValue<ASN1C_PKIHeader>(header).bytes, kHeader);
}
