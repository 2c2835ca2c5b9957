// CAdES-X Long Type 1 messages made by our own provider over the test PKI
// (GOST signers, time-stamped by a loopback time-stamp authority, with the
// complete certificate and revocation references and values): decoded as a
// content info, deep-copied and written back byte for byte; what we write
// still verifies with OpenSSL and with the provider. The platform's default
// time-stamp service is a setting of the store root, so these cases run in a
// process with a PKI of their own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "CryptographicMessageSyntax.h"
#include "PKIX1Explicit88.h"
#include "ssf_helpers.h"

using namespace asn1data;
using namespace asn1test;
using namespace ssftest;

namespace {

const std::string kData = "CAdES content for the message syntax";

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The last arc of each unsigned attribute of every signer (id-aa 14, 21 to
// 25 and the like), as held after decoding.
std::set<uint32_t> unsignedAttributeArcs(const ASN1T_SignedData& sd) {
  std::set<uint32_t> arcs;
  for (ASN1TListNode* node = sd.signerInfos.head; node != nullptr; node = node->next) {
    const auto& signer = *static_cast<const ASN1T_SignerInfo*>(node->data);
    if (!signer.presence.unsignedAttrsPresent) continue;
    for (ASN1TListNode* a = signer.unsignedAttrs.head; a != nullptr; a = a->next) {
      const auto& attribute = *static_cast<const ASN1T_Attribute*>(a->data);
      arcs.insert(attribute.type.arcs[attribute.type.count - 1]);
    }
  }
  return arcs;
}

class CadesMessages : public CadesTest {};

}  // namespace

TEST_F(CadesMessages, DecodeCopyEncodeByteForByteAndStillVerify) {
  std::string message = cadesMessage("ee256", kData);
  // A co-signature by a GOST R 34.10-2001 key, enhanced on its own.
  Record cosigner(testing_support::subjectOf("ee2001"), "", pinOf("ee2001"));
  const Produced cosigned = addSign(message, cosigner.get(), "", true, "CADES");
  ASSERT_EQ(cosigned.result, SSF_API_OK);
  for (const std::string& made : {message, cosigned.bytes}) {
    SCOPED_TRACE(made == message ? "one signer" : "co-signed");
    const Bytes input = bytesOf(made);
    RoundTrip r = roundTrip<ASN1C_ContentInfo, ASN1T_ContentInfo>(input);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.original, input);
    ASSERT_EQ(r.copied, input);
    const Bytes& written = r.copied;
    ASN1T_ContentInfo value;
    DecodeSession session(input);
    ASSERT_EQ(session.decode<ASN1C_ContentInfo>(value).status, 0);
    std::set<uint32_t> arcs = unsignedAttributeArcs(*static_cast<const ASN1T_SignedData*>(value.content.decoded));
    // The signature time stamp, the complete references and the values,
    // and the time stamp over them: every signer's unsigned attributes.
    for (uint32_t arc : {14u, 21u, 22u, 23u, 24u, 25u}) {
      EXPECT_EQ(arcs.count(arc), 1u) << "id-aa " << arc;
    }
    EXPECT_TRUE(opensslVerify(textOf(written)).ok);
    const VerifyOutcome outcome = verify(textOf(written), "", "CADES");
    EXPECT_EQ(outcome.result, SSF_API_OK);
    EXPECT_EQ(outcome.content, kData);
  }
}
