// The CAdES-X Long Type 1 messages that our platform's CAdES library makes
// (GOST signers, a loopback time-stamp authority, the platform test PKI):
// decoded whole, every CAdES attribute of the signer typed through the
// attribute set (time stamps down to their information), deep-copied and
// encoded again byte for byte, and still verified by OpenSSL.
#include <gtest/gtest.h>

#include <string>

#include "ETS-ElectronicSignatureFormats-97Syntax.h"
#include "msg_fixture.h"
#include "ValidationTestSupport.h"

using namespace asn1data;
using namespace asn1test;
using validationtest::attributeValue;
using validationtest::firstSigner;
using validationtest::tstInfoOf;

namespace {

// Signs the same content for three signers, enhances each message and examines the resulting
// octets in three steps: a decode, copy and encode round trip, an openssl run over the copy's
// encoding, and a second decode whose attributes are looked up one by one. The time-stamp
// authority of the test class must exist, and its address must be in the platform configuration,
// before a message is enhanced. Lookups go by object identifier; the function here supplies those
// under 1.2.840.113549.1.9.16.2, so arc 14 gives 1.2.840.113549.1.9.16.2.14.
ASN1TObjId cadesAttribute(uint32_t arc) { return objId({1, 2, 840, 113549, 1, 9, 16, 2, arc}); }

class CadesMessages : public ::testing::Test {
 protected:
  // The member tsa_ is constructed before SetUp runs and destroyed after TearDown, so the
  // configuration is written and rewritten while the authority still exists.
  void SetUp() override { msgtest::WritePlatformConfig(tsa_.Url()); }
  void TearDown() override { msgtest::WritePlatformConfig(""); }
  msgtest::Tsa tsa_{"ok"};
};

}  // namespace

TEST_F(CadesMessages, EveryAttributeIsTypedAndWrittenBackByteForByte) {
  // Flags of 0 leave the content inside the message. The detached case carries none, so the same
  // field later decides whether openssl is given content.bin.
  const struct {
    const char* name;
    DWORD flags;
  } cases[] = {{"ee256", 0}, {"ee2001", 0}, {"ee512", CMSG_DETACHED_FLAG}};
  msgtest::WriteBytes(msgtest::FixturePath("content.bin"), msgtest::kCadesContent);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    msgtest::Bytes made = msgtest::MakeBes({c.name}, c.flags);
    ASSERT_FALSE(made.empty());
    // The octets to test are taken from `made` only after this returns 0, so they are those of the
    // enhanced message.
    ASSERT_EQ(msgtest::Enhance(made), 0u);
    const Bytes message(made.begin(), made.end());

    RoundTrip r = roundTrip<ASN1C_ContentInfo, ASN1T_ContentInfo>(message);
    ASSERT_EQ(r.status, 0);
    // Consuming the whole size rules out trailing octets that the decoder left unread.
    EXPECT_EQ(r.consumed, message.size());
    EXPECT_EQ(r.original, message);
    EXPECT_EQ(r.copied, message);
    msgtest::WriteBytes(msgtest::FixturePath("copied.der"), msgtest::Bytes(r.copied.begin(), r.copied.end()));
    std::string output;
    // The copy's encoding is verified, not the input. With -binary openssl does not translate line
    // ends before hashing, and -purpose any lifts the check of the certificate's purpose.
    EXPECT_EQ(msgtest::OpenSsl("cms -verify -binary -inform DER -in copied.der -CAfile pki/ca.pem -purpose any "
                               "-out /dev/null -certfile pki/" +
                                   std::string(c.name) + ".pem" +
                                   (c.flags != 0 ? " -content content.bin" : ""),
                               &output),
              0)
        << output;

    DecodeSession session(message);
    ASN1T_ContentInfo content;
    ASSERT_EQ(session.decode<ASN1C_ContentInfo>(content).status, 0);
    const ASN1T_SignerInfo* signer = firstSigner(content);
    ASSERT_NE(signer, nullptr);
    ASSERT_TRUE(signer->presence.signedAttrsPresent && signer->presence.unsignedAttrsPresent);
    // Six is the number of distinct arcs looked up below (14, 25, 21, 22, 23 and 24), so an
    // additional unsigned attribute fails here.
    EXPECT_EQ(signer->unsignedAttrs.count, 6u);

    // The signed attributes of a CAdES-BES signer.
    EXPECT_NE(attributeValue<ASN1TObjId>(signer->signedAttrs, objId({1, 2, 840, 113549, 1, 9, 3})), nullptr);
    EXPECT_NE(attributeValue<ASN1TDynOctStr>(signer->signedAttrs, objId({1, 2, 840, 113549, 1, 9, 4})), nullptr);
    EXPECT_NE(attributeValue<ASN1T_Time>(signer->signedAttrs, objId({1, 2, 840, 113549, 1, 9, 5})), nullptr);
    auto* signingCertificate = attributeValue<ASN1T_SigningCertificateV2>(signer->signedAttrs, cadesAttribute(47));
    ASSERT_NE(signingCertificate, nullptr);
    EXPECT_EQ(signingCertificate->certs.count, 1u);

    // The six attributes of the enhancement.
    for (uint32_t arc : {14u, 25u}) {
      auto* token = attributeValue<ASN1T_ContentInfo>(signer->unsignedAttrs, cadesAttribute(arc));
      ASSERT_NE(token, nullptr) << arc;
      // Reaching the information needs both the token's content and its encapsulated content to be
      // typed; a null at either level ends here.
      EXPECT_NE(tstInfoOf(*token), nullptr) << arc;
    }
    auto* certificateRefs = attributeValue<ASN1T_CompleteCertificateRefs>(signer->unsignedAttrs, cadesAttribute(21));
    ASSERT_NE(certificateRefs, nullptr);
    EXPECT_EQ(certificateRefs->count, 1u);  // the CA: the signer is referenced by its signed attribute
    auto* revocationRefs = attributeValue<ASN1T_CompleteRevocationRefs>(signer->unsignedAttrs, cadesAttribute(22));
    ASSERT_NE(revocationRefs, nullptr);
    ASSERT_GE(revocationRefs->count, 1u);
    // List nodes hold untyped pointers, so the count is asserted before the head is followed and
    // cast.
    auto* signerRef = static_cast<const ASN1T_CrlOcspRef*>(revocationRefs->head->data);
    ASSERT_TRUE(signerRef->presence.crlidsPresent);
    ASSERT_GE(signerRef->crlids.crls.count, 1u);
    auto* crlRef = static_cast<const ASN1T_CrlValidatedID*>(signerRef->crlids.crls.head->data);
    EXPECT_TRUE(crlRef->presence.crlIdentifierPresent);
    auto* values = attributeValue<ASN1T_CertificateValues>(signer->unsignedAttrs, cadesAttribute(23));
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->count, 2u);  // the signer and the CA
    auto* revocationValues = attributeValue<ASN1T_RevocationValues>(signer->unsignedAttrs, cadesAttribute(24));
    ASSERT_NE(revocationValues, nullptr);
    ASSERT_TRUE(revocationValues->presence.crlValsPresent);
    EXPECT_GE(revocationValues->crlVals.count, 1u);
    // The revocation data must consist of CRLs alone, in agreement with the reference above, which
    // carries CRL identifiers.
    EXPECT_FALSE(revocationValues->presence.ocspValsPresent);
  }
}
