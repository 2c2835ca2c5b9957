// The system's CMP additions: free texts, audit records and name-change
// requests as the peers write them, what the codecs refuse, and their
// indefinite-length forms.
#include <gtest/gtest.h>

#include <string>

#include "CmpTestSupport.h"
#include "QXPKIXCMP.h"

using namespace asn1data;
using namespace asn1test;
using namespace cmptest;

namespace {

const Bytes kAuditType = hex("0A 01 05");
const Bytes kNumber1 = hex("02 01 07");
const Bytes kNumber2 = hex("02 02 FF 00");  // -256

}  // namespace

TEST(PKIFreeText, TextsKeepTheirOrderAndAListNeedsOne) {
  checkRoundTrips<ASN1C_PKIFreeText, ASN1T_PKIFreeText>(
      {
          {"three texts", seq({utf8("one"), utf8("two"), utf8("\xD0\xB4\xD0\xB0")}), 0},
          {"an empty text", seq({utf8("")}), 0},
          {"no text", seq({}), ASN1RT_CONSTRAINT},
          {"a text of another type", seq({tlv(0x16, hex("61"))}), ASN1RT_NOT_FOUND},
      },
      asn1Copy_PKIFreeText, asn1Free_PKIFreeText);

  ASN1T_PKIFreeText text;
  DecodeSession session(seq({utf8("one"), utf8("two"), utf8("three")}));
  ASSERT_EQ(session.decode<ASN1C_PKIFreeText>(text).status, 0);
  ASSERT_EQ(text.n, 3u);
  EXPECT_STREQ(text.elem[0], "one");
  EXPECT_STREQ(text.elem[2], "three");

  ASN1T_PKIFreeText empty;
  EXPECT_EQ(encodeValue<ASN1C_PKIFreeText>(empty).status, ASN1RT_CONSTRAINT);
}

TEST(PKIAudit, TheFlagIsWrittenUnlessItHoldsOne) {
  checkRoundTrips<ASN1C_PKIAudit, ASN1T_PKIAudit>(
      {
          {"three elements", seq({kAuditType, kNumber1, kNumber2}), 0},
          // A TRUE that a peer wrote out is kept as received (FF is not 1).
          {"TRUE written out", seq({kAuditType, kNumber1, kNumber2, hex("01 01 FF")}), 0},
          {"FALSE", seq({kAuditType, kNumber1, kNumber2, hex("01 01 00")}), 0},
          {"audit type 31", seq({hex("0A 01 1F"), kNumber1, kNumber2}), 0},
          {"audit type 32", seq({hex("0A 01 20"), kNumber1, kNumber2}), ASN1RT_BAD_ENUM},
          {"an integer in the flag's place", seq({kAuditType, kNumber1, kNumber2, kNumber1}),
           ASN1RT_EXTRA_ELEMENT},
          {"two elements", seq({kAuditType, kNumber1}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_PKIAudit, nullptr);

  ASN1T_PKIAudit audit;
  audit.auditType = 31;
  audit.number1 = 7;
  audit.number2 = -256;
  EXPECT_EQ(encodeValue<ASN1C_PKIAudit>(audit).bytes, seq({hex("0A 01 1F"), kNumber1, kNumber2}));
  audit.flag = 0;
  EXPECT_EQ(encodeValue<ASN1C_PKIAudit>(audit).bytes, seq({hex("0A 01 1F"), kNumber1, kNumber2, hex("01 01 00")}));
  audit.auditType = 32;
  EXPECT_EQ(encodeValue<ASN1C_PKIAudit>(audit).status, ASN1RT_BAD_ENUM);

  ASN1T_PKIAudit decoded;
  ASSERT_EQ(decodeValue<ASN1C_PKIAudit>(seq({kAuditType, kNumber1, kNumber2}), decoded).status, 0);
  EXPECT_EQ(decoded.flag, 1);
  EXPECT_EQ(decoded.number2, -256);
}

TEST(ChangeNameReq, OptionalTextsAndNamesByTheirTags) {
  const Bytes names = concat({name("Old"), name("New")});
  const Bytes generalNames = tlv(0xA0, tlv(0x82, Bytes{'a', '.', 't'}));
  const Bytes freeText1 = tlv(0xA1, utf8("first"));
  const Bytes freeText2 = tlv(0xA2, concat({utf8("second"), utf8("third")}));
  checkRoundTrips<ASN1C_ChangeNameReq, ASN1T_ChangeNameReq>(
      {
          {"names only", seq({names}), 0},
          {"every component", seq({names, generalNames, freeText1, freeText2}), 0},
          {"the first text alone", seq({names, freeText1}), 0},
          // The tags are matched without the constructed bit.
          {"a primitive [1]", seq({names, tlv(0x81, utf8("first"))}), 0, seq({names, freeText1})},
          {"[2] before [1]", seq({names, freeText2, freeText1}), ASN1RT_EXTRA_ELEMENT},
          {"two [0]", seq({names, generalNames, generalNames}), ASN1RT_EXTRA_ELEMENT},
          {"an empty text list", seq({names, hex("A1 00")}), ASN1RT_CONSTRAINT},
          {"one name", seq({name("Old")}), ASN1RT_MISSING_ELEMENT},
      },
      asn1Copy_ChangeNameReq, asn1Free_ChangeNameReq);

  ASN1T_ChangeNameReq request;
  DecodeSession session(seq({names, freeText1}));
  ASSERT_EQ(session.decode<ASN1C_ChangeNameReq>(request).status, 0);
  EXPECT_FALSE(request.presence.generalNamesPresent);
  EXPECT_TRUE(request.presence.freeText1Present);
  EXPECT_FALSE(request.presence.freeText2Present);

  // A text list marked present but empty is refused, not written as A1 00.
  request.presence.freeText2Present = 1;
  EXPECT_EQ(encodeValue<ASN1C_ChangeNameReq>(request).status, ASN1RT_CONSTRAINT);
}
