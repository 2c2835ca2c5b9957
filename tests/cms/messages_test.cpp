// CMS messages that OpenSSL made at test time (signed with RSA, EC and GOST
// keys, attached, detached, with several signers and without attributes;
// enveloped for every recipient kind; digested, encrypted and data content;
// a time-stamp token; certificate bags; streamed BER) and a few put together
// from them: decoded through the content-type sets, deep-copied, written back
// byte for byte (written afresh, to their DER twin), and the signed ones accepted by
// OpenSSL again. Then what the decoded values hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "AuthenticationFramework.h"
#include "BerTestSupport.h"
#include "CmsTestSupport.h"
#include "CodecTestSupport.h"
#include "CryptographicMessageSyntax.h"
#include "CryptographicMessageSyntaxTable.h"
#include "Gost28147-89-EncryptionSyntax.h"
#include "PKIX1Explicit88.h"
#include "SecureMimeMessageV3.h"

using namespace asn1data;
using namespace asn1test;
using namespace cmstest;

namespace {

// How OpenSSL is to check a signed fixture after our round trip.
enum class Kind { kMessage, kSigned, kSignedDetached, kSignedNoCerts };

struct Fixture {
  const char* file;
  Kind kind;
  const char* twin = nullptr;  // the DER a BER or unsorted form re-encodes to
};

// The message fixtures the script makes, as its list names them.
const std::vector<Fixture> kMessages = {
    {"sd_att.der", Kind::kSigned},
    {"sd_det.der", Kind::kSignedDetached},
    {"sd_keyid.der", Kind::kSigned},
    {"sd_noattr.der", Kind::kSignedNoCerts},
    {"sd_2signers.der", Kind::kSigned},
    {"sd_ec.der", Kind::kSigned},
    {"sd_stream.der", Kind::kSigned},
    {"sd_stream.ber", Kind::kSigned, "sd_stream.der"},
    {"ed_stream.der", Kind::kMessage},
    {"ed_stream.ber", Kind::kMessage, "ed_stream.der"},
    {"dd_stream.der", Kind::kMessage},
    {"dd_stream.ber", Kind::kMessage, "dd_stream.der"},
    {"sd_nested.der", Kind::kSigned},
    {"ed_ktri.der", Kind::kMessage},
    {"ed_ktri_keyid.der", Kind::kMessage},
    {"ed_kari.der", Kind::kMessage},
    {"ed_kari_keyid.der", Kind::kMessage},
    {"ed_kekri.der", Kind::kMessage},
    {"ed_pwri.der", Kind::kMessage},
    {"ed_multi.der", Kind::kMessage},
    {"encd.der", Kind::kMessage},
    {"dd.der", Kind::kMessage},
    {"data.der", Kind::kMessage},
    {"authenv.der", Kind::kMessage},
    {"ed_rc2.der", Kind::kMessage},
    {"gsd256.der", Kind::kSigned},
    {"gsd01.der", Kind::kSigned},
    {"gsd_both.der", Kind::kSigned},
    {"ged256.der", Kind::kMessage},
    {"ged01.der", Kind::kMessage},
    {"tst_sorted.der", Kind::kSigned},
    {"tst.der", Kind::kSigned, "tst_sorted.der"},
    {"p7_sorted.der", Kind::kMessage},
    {"p7_unsorted.der", Kind::kMessage, "p7_sorted.der"},
    {"sd_ac.der", Kind::kSigned},
    {"compressed.der", Kind::kMessage},
};

// Named by their file in the test list.
void PrintTo(const Fixture& f, std::ostream* out) { *out << f.file; }

// The fixtures that are DER as they stand.
std::vector<Fixture> derMessages() {
  std::vector<Fixture> out;
  for (const Fixture& f : kMessages) {
    if (f.twin == nullptr) out.push_back(f);
  }
  return out;
}

// The other fixtures of the script's list (their own tests read them).
const std::vector<std::string> kOthers = {"ac.der", "ac_full.der", "p8_aes.der", "p8_des3.der",
                                         "sd_unsorted_attrs.der"};

bool isGost(const std::string& file) { return file[0] == 'g'; }

std::vector<std::string> listedFixtures() {
  std::ifstream list(fixturePath("fixtures.txt"));
  std::vector<std::string> names;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) names.push_back(line.substr(0, line.find(' ')));
  }
  return names;
}

// A fixture decoded as a content info, its parts alive while the object is.
class Message {
 public:
  explicit Message(const Bytes& input) : session_(input) { status = session_.decode<ASN1C_ContentInfo>(value).status; }
  template <class T>
  const T& content() const {
    return *static_cast<const T*>(value.content.decoded);
  }
  ASN1CTXT* ctxt() { return session_.ctxt(); }

  ASN1T_ContentInfo value;
  int status = 0;

 private:
  DecodeSession session_;
};

bool verifiedAsItsKindAsks(const Fixture& f, const Bytes& message) {
  switch (f.kind) {
    case Kind::kSigned:
      return opensslVerifies(message);
    case Kind::kSignedDetached:
      return opensslVerifies(message, "", readFixture("data.bin"));
    case Kind::kSignedNoCerts:
      return opensslVerifies(message, "signer_rsa.pem");
    case Kind::kMessage:
      break;
  }
  return true;
}

std::string testName(const std::string& file) {
  std::string id = file;
  for (char& ch : id) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return id;
}

}  // namespace

TEST(Fixtures, TheScriptMadeEveryFixtureTested) {
  std::vector<std::string> listed = listedFixtures();
  if (listed.empty()) GTEST_SKIP() << "no fixtures were made";
  std::vector<std::string> expected;
  for (const Fixture& f : kMessages) {
    if (!isGost(f.file) || gostEngine()) expected.push_back(f.file);
  }
  expected.insert(expected.end(), kOthers.begin(), kOthers.end());
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

class MessageRoundTrip : public ::testing::TestWithParam<Fixture> {};

// Decode, copy, encode both: the content's received octets come back as they
// were, unsorted sets and indefinite lengths included (only the outer
// ContentInfo is written afresh, in definite lengths); the signed messages we
// write are checked by OpenSSL. Written afresh (the content's received
// octets dropped), a BER or unsorted form gives its DER twin.
TEST_P(MessageRoundTrip, DecodeCopyEncodeByteForByte) {
  const Fixture& f = GetParam();
  REQUIRE_FIXTURE(input, f.file);
  RoundTrip r = roundTrip<ASN1C_ContentInfo, ASN1T_ContentInfo>(input);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.consumed, input.size());
  const bool ber = std::string(f.file).find(".ber") != std::string::npos;
  EXPECT_EQ(ber ? definite(r.original) : r.original, ber ? definite(input) : input);
  EXPECT_EQ(ber ? definite(r.copied) : r.copied, ber ? definite(input) : input);
  EXPECT_TRUE(verifiedAsItsKindAsks(f, r.copied)) << "OpenSSL refuses what we wrote";
  if (f.twin != nullptr) {
    ASN1T_ContentInfo value;
    DecodeSession session(input);
    ASSERT_EQ(session.decode<ASN1C_ContentInfo>(value).status, 0);
    value.content.encoded.numocts = 0;
    EXPECT_EQ(encodeValue<ASN1C_ContentInfo>(value).bytes, readFixture(f.twin));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MessageRoundTrip, ::testing::ValuesIn(kMessages),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return testName(info.param.file); });

class DerMessage : public ::testing::TestWithParam<Fixture> {};

// The DER fixtures again with every constructed element of indefinite
// length: the same values. Parts held as received (certificates' signed
// parts, content of types no set lists, values no object types) are written
// back as they came, so the output is compared once made definite again.
TEST_P(DerMessage, IndefiniteLengthsDecodeToTheSameValue) {
  const Fixture& f = GetParam();
  REQUIRE_FIXTURE(der, f.file);
  Bytes ber = indefinite(der);
  ASN1T_ContentInfo value;
  DecodeSession session(ber);
  ASSERT_EQ(session.decode<ASN1C_ContentInfo>(value).status, 0);
  EXPECT_EQ(session.consumed(), ber.size());
  Outcome again = encodeValue<ASN1C_ContentInfo>(value);
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(definite(again.bytes), der);
  // Without the outermost end-of-contents octets the input is cut short.
  ASN1T_ContentInfo cut;
  EXPECT_EQ(decodeValue<ASN1C_ContentInfo>(indefinite(der, 0), cut).status, ASN1RT_BAD_LENGTH);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DerMessage, ::testing::ValuesIn(derMessages()),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return testName(info.param.file); });

// -- signed data --------------------------------------------------------------

TEST(SignedData, TypedThroughTheContentTypeSet) {
  REQUIRE_FIXTURE(input, "sd_att.der");
  Message m(input);
  ASSERT_EQ(m.status, 0);
  EXPECT_TRUE(m.value.contentType == id_signedData);
  ASSERT_NE(m.value.content.decoded, nullptr);
  const ASN1T_SignedData& sd = m.content<ASN1T_SignedData>();
  EXPECT_EQ(sd.version, 1u);
  EXPECT_EQ(sd.digestAlgorithms.count, 1u);
  // Data is never typed: its octets are the content.
  EXPECT_TRUE(sd.encapContentInfo.eContentType == id_data);
  ASSERT_TRUE(sd.encapContentInfo.presence.eContentPresent);
  EXPECT_EQ(octets(sd.encapContentInfo.eContent), readFixture("data.bin"));
  EXPECT_EQ(sd.encapContentInfo.eContentObject.decoded, nullptr);
  // The certificate keeps its signed part as it came.
  ASSERT_TRUE(sd.presence.certificatesPresent);
  ASSERT_EQ(sd.certificates.count, 1u);
  const auto& choice = elementAt<ASN1T_CertificateChoicesRaw>(sd.certificates, 0);
  ASSERT_EQ(choice.alternative, 1u);
  EXPECT_EQ(choice.u.certificate->toBeSigned.data[0], 0x30);
  EXPECT_FALSE(sd.presence.crlsPresent);
  // One signer, named by issuer and serial number; its attributes typed
  // through the attribute set, the capabilities left encoded.
  ASSERT_EQ(sd.signerInfos.count, 1u);
  const auto& signer = elementAt<ASN1T_SignerInfo>(sd.signerInfos, 0);
  EXPECT_EQ(signer.version, 1u);
  ASSERT_EQ(signer.sid.alternative, 1u);
  EXPECT_STREQ(signer.sid.u.issuerAndSerialNumber->serialNumber, "0x02");
  ASSERT_TRUE(signer.presence.signedAttrsPresent);
  ASSERT_EQ(signer.signedAttrs.count, 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& attribute = elementAt<ASN1T_Attribute>(signer.signedAttrs, i);
    const auto& value = elementAt<Asn1TObject>(attribute.values, 0);
    bool capabilities = attribute.type == smimeCapabilities;
    EXPECT_EQ(value.decoded == nullptr, capabilities) << "attribute " << i;
  }
  EXPECT_FALSE(signer.presence.unsignedAttrsPresent);
  EXPECT_EQ(signer.signature.numocts, 256u);
}

TEST(SignedData, SignerIdentifiersAndOptionalParts) {
  struct Case {
    const char* file;
    uint32_t signerVersion;
    uint32_t sid;  // alternative
    bool detached, attributes, certificates;
    size_t signers, certificateCount;
  };
  const Case cases[] = {
      {"sd_keyid.der", 3, 2, false, true, true, 1, 1},
      {"sd_det.der", 1, 1, true, true, true, 1, 1},
      {"sd_noattr.der", 1, 1, false, false, false, 1, 0},
      {"sd_2signers.der", 1, 1, false, true, true, 2, 3},
      {"sd_ac.der", 1, 1, false, true, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    REQUIRE_FIXTURE(input, c.file);
    Message m(input);
    ASSERT_EQ(m.status, 0);
    const auto& sd = m.content<ASN1T_SignedData>();
    EXPECT_EQ(sd.encapContentInfo.presence.eContentPresent, !c.detached);
    EXPECT_EQ(sd.presence.certificatesPresent, c.certificates);
    EXPECT_EQ(sd.certificates.count, c.certificateCount);
    ASSERT_EQ(sd.signerInfos.count, c.signers);
    const auto& signer = elementAt<ASN1T_SignerInfo>(sd.signerInfos, 0);
    EXPECT_EQ(signer.version, c.signerVersion);
    EXPECT_EQ(signer.sid.alternative, c.sid);
    EXPECT_EQ(signer.presence.signedAttrsPresent, c.attributes);
    if (c.sid == 2) {
      EXPECT_EQ(signer.sid.u.subjectKeyIdentifier->numocts, 20u);
    }
  }
}

TEST(SignedData, AttributeCertificateInTheCertificateSet) {
  REQUIRE_FIXTURE(input, "sd_ac.der");
  Message m(input);
  ASSERT_EQ(m.status, 0);
  const auto& sd = m.content<ASN1T_SignedData>();
  const auto& choice = elementAt<ASN1T_CertificateChoicesRaw>(sd.certificates, 1);
  ASSERT_EQ(choice.alternative, 3u);
  const ASN1T_AttributeCertificateInfo& info = choice.u.attrCert->toBeSigned;
  EXPECT_STREQ(info.serialNumber, "0x0ac1");
  EXPECT_EQ(info.subject.alternative, 1u);
  EXPECT_EQ(info.attributes.count, 2u);
}

TEST(SignedData, SignedDataInsideSignedDataIsTypedToo) {
  REQUIRE_FIXTURE(input, "sd_nested.der");
  Message m(input);
  ASSERT_EQ(m.status, 0);
  const auto& outer = m.content<ASN1T_SignedData>();
  EXPECT_TRUE(outer.encapContentInfo.eContentType == id_signedData);
  const Asn1TObject& typed = outer.encapContentInfo.eContentObject;
  ASSERT_NE(typed.decoded, nullptr);
  // The object's octets are the string's own, not a copy.
  EXPECT_EQ(typed.encoded.data, outer.encapContentInfo.eContent.data);
  const auto& inner = *static_cast<const ASN1T_SignedData*>(typed.decoded);
  EXPECT_EQ(inner.signerInfos.count, 1u);
  EXPECT_EQ(octets(inner.encapContentInfo.eContent), readFixture("data.bin"));
}

// A copy of a content info types its content afresh; a copy of an
// encapsulated content takes its octets only, and still writes the same.
TEST(SignedData, CopiesOfEncapsulatedContentCarryTheOctetsOnly) {
  REQUIRE_FIXTURE(input, "sd_nested.der");
  Heap heap;
  ASN1T_ContentInfo copy;
  Message m(input);
  ASSERT_EQ(m.status, 0);
  asn1Copy_ContentInfo(heap.ctxt(), &m.value, &copy);
  ASSERT_NE(copy.content.decoded, nullptr);
  EXPECT_NE(copy.content.decoded, m.value.content.decoded);
  const auto& copied = *static_cast<const ASN1T_SignedData*>(copy.content.decoded);
  EXPECT_EQ(copied.encapContentInfo.eContentObject.decoded, nullptr);
  EXPECT_EQ(octets(copied.encapContentInfo.eContent), octets(m.content<ASN1T_SignedData>().encapContentInfo.eContent));
  ASN1BEREncodeBuffer buffer;
  ASN1C_ContentInfo control(buffer, copy);
  int len = control.Encode();
  ASSERT_GT(len, 0);
  EXPECT_EQ(Bytes(buffer.getMsgPtr(), buffer.getMsgPtr() + len), input);
  asn1Free_ContentInfo(heap.ctxt(), &copy);
  EXPECT_EQ(copy.content.decoded, nullptr);
}

// The signature covers the signed attributes as they came; written back in
// DER order they would no longer verify.
TEST(SignedData, SignedAttributesKeepTheOrderTheyCameIn) {
  REQUIRE_FIXTURE(input, "sd_unsorted_attrs.der");
  ASSERT_TRUE(opensslVerifies(input));
  Message m(input);
  ASSERT_EQ(m.status, 0);
  const auto& signer = elementAt<ASN1T_SignerInfo>(m.content<ASN1T_SignedData>().signerInfos, 0);
  EXPECT_TRUE(elementAt<ASN1T_Attribute>(signer.signedAttrs, 0).type == smimeCapabilities);
  RoundTrip r = roundTrip<ASN1C_ContentInfo, ASN1T_ContentInfo>(input);
  EXPECT_EQ(r.original, input);
  EXPECT_EQ(r.copied, input);
  EXPECT_TRUE(opensslVerifies(r.copied));
  // In BER too.
  Message streamed(indefinite(input));
  ASSERT_EQ(streamed.status, 0);
  EXPECT_EQ(definite(encodeValue<ASN1C_ContentInfo>(streamed.value).bytes), input);
}

TEST(SignedData, GostSignersAndTheirAlgorithmParameters) {
  REQUIRE_FIXTURE(input, "gsd_both.der");
  Message m(input);
  ASSERT_EQ(m.status, 0);
  const auto& sd = m.content<ASN1T_SignedData>();
  ASSERT_EQ(sd.signerInfos.count, 2u);
  const ASN1TObjId gost2012_256 = objId({1, 2, 643, 7, 1, 1, 1, 1});
  const ASN1TObjId gost2001 = objId({1, 2, 643, 2, 2, 19});
  const ASN1TObjId digest2012 = objId({1, 2, 643, 7, 1, 1, 2, 2});
  const ASN1TObjId digest94 = objId({1, 2, 643, 2, 2, 9});
  bool seen2012 = false, seen2001 = false;
  for (size_t i = 0; i < 2; ++i) {
    const auto& signer = elementAt<ASN1T_SignerInfo>(sd.signerInfos, i);
    // The signature algorithm is the key's, with its parameters typed (a NULL
    // or the key parameters), the digest the key's own.
    if (signer.signatureAlgorithm.algorithm == gost2012_256) {
      seen2012 = true;
      EXPECT_TRUE(signer.digestAlgorithm.algorithm == digest2012);
    } else {
      EXPECT_TRUE(signer.signatureAlgorithm.algorithm == gost2001);
      seen2001 = true;
      EXPECT_TRUE(signer.digestAlgorithm.algorithm == digest94);
    }
    if (signer.signatureAlgorithm.presence.parametersPresent) {
      EXPECT_NE(signer.signatureAlgorithm.parameters.decoded, nullptr);
    }
    EXPECT_EQ(signer.signature.numocts, 64u);
  }
  EXPECT_TRUE(seen2012 && seen2001);
}

// Certificate bags: the certificate set as the producer ordered it, written
// in the order received (the value keeps the wire order); the CRL fully decoded.
TEST(SignedData, CertificateBagWithACrl) {
  REQUIRE_FIXTURE(input, "p7_unsorted.der");
  Message m(input);
  ASSERT_EQ(m.status, 0);
  const auto& sd = m.content<ASN1T_SignedData>();
  EXPECT_EQ(sd.digestAlgorithms.count, 0u);
  EXPECT_EQ(sd.signerInfos.count, 0u);
  EXPECT_FALSE(sd.encapContentInfo.presence.eContentPresent);
  ASSERT_EQ(sd.certificates.count, 2u);
  const auto& first = *elementAt<ASN1T_CertificateChoicesRaw>(sd.certificates, 0).u.certificate;
  const auto& second = *elementAt<ASN1T_CertificateChoicesRaw>(sd.certificates, 1).u.certificate;
  EXPECT_GT(first.toBeSigned.numocts, second.toBeSigned.numocts);  // wire order kept in the value
  ASSERT_TRUE(sd.presence.crlsPresent);
  ASSERT_EQ(sd.crls.count, 1u);
  const auto& crl = elementAt<ASN1T_CertificateList>(sd.crls, 0);
  EXPECT_TRUE(crl.tbsCertList.presence.revokedCertificatesPresent);
  EXPECT_EQ(crl.tbsCertList.revokedCertificates.count, 3u);
}

TEST(SignedData, TimeStampTokenInfoStaysEncodedUntilItsModuleTypesIt) {
  REQUIRE_FIXTURE(input, "tst_sorted.der");
  Message m(input);
  ASSERT_EQ(m.status, 0);
  const auto& sd = m.content<ASN1T_SignedData>();
  EXPECT_TRUE(sd.encapContentInfo.eContentType == objId({1, 2, 840, 113549, 1, 9, 16, 1, 4}));
  EXPECT_GT(sd.encapContentInfo.eContent.numocts, 0u);
  EXPECT_EQ(sd.encapContentInfo.eContent.data[0], 0x30);
}

// -- enveloped data -----------------------------------------------------------

TEST(EnvelopedData, EveryRecipientKind) {
  struct Case {
    const char* file;
    uint32_t version;
    uint32_t recipient;      // RecipientInfo alternative of the first recipient
    uint32_t recipientVersion;
    uint32_t identifier;     // rid alternative (kari: of its first encrypted key)
  };
  const Case cases[] = {
      {"ed_ktri.der", 0, 1, 0, 1},  {"ed_ktri_keyid.der", 2, 1, 2, 2}, {"ed_kari.der", 2, 2, 3, 1},
      {"ed_kari_keyid.der", 2, 2, 3, 2}, {"ed_kekri.der", 2, 3, 4, 0},   {"ed_pwri.der", 3, 4, 0, 0},
      {"ged256.der", 0, 1, 0, 1},   {"ged01.der", 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    REQUIRE_FIXTURE(input, c.file);
    Message m(input);
    ASSERT_EQ(m.status, 0);
    ASSERT_TRUE(m.value.contentType == id_envelopedData);
    const auto& ed = m.content<ASN1T_EnvelopedData>();
    EXPECT_EQ(ed.version, c.version);
    EXPECT_FALSE(ed.presence.originatorInfoPresent);
    ASSERT_EQ(ed.recipientInfos.count, 1u);
    const auto& ri = elementAt<ASN1T_RecipientInfo>(ed.recipientInfos, 0);
    ASSERT_EQ(ri.alternative, c.recipient);
    switch (ri.alternative) {
      case 1:
        EXPECT_EQ(ri.u.ktri->version, c.recipientVersion);
        EXPECT_EQ(ri.u.ktri->rid.alternative, c.identifier);
        break;
      case 2: {
        const ASN1T_KeyAgreeRecipientInfo& kari = *ri.u.kari;
        EXPECT_EQ(kari.version, c.recipientVersion);
        // OpenSSL sends its ephemeral key, and no user keying material.
        EXPECT_EQ(kari.originator.alternative, 3u);
        EXPECT_GT(kari.originator.u.originatorKey->publicKey.numbits, 0u);
        EXPECT_FALSE(kari.presence.ukmPresent);
        ASSERT_EQ(kari.recipientEncryptedKeys.count, 1u);
        EXPECT_EQ(elementAt<ASN1T_RecipientEncryptedKey>(kari.recipientEncryptedKeys, 0).rid.alternative,
                  c.identifier);
        break;
      }
      case 3: {
        const ASN1T_KEKRecipientInfo& kekri = *ri.u.kekri;
        EXPECT_EQ(kekri.version, c.recipientVersion);
        EXPECT_EQ(octets(kekri.kekid.keyIdentifier), hex("C0 FF EE"));
        EXPECT_FALSE(kekri.kekid.presence.datePresent);
        EXPECT_FALSE(kekri.kekid.presence.otherPresent);
        break;
      }
      case 4:
        EXPECT_EQ(ri.u.pwri->version, c.recipientVersion);
        EXPECT_TRUE(ri.u.pwri->presence.keyDerivationAlgorithmPresent);
        break;
    }
    EXPECT_TRUE(ed.encryptedContentInfo.presence.encryptedContentPresent);
    EXPECT_TRUE(ed.encryptedContentInfo.contentType == id_data);
  }
}

TEST(EnvelopedData, RecipientsWrittenInDerOrder) {
  REQUIRE_FIXTURE(input, "ed_multi.der");
  Message m(input);
  ASSERT_EQ(m.status, 0);
  const auto& infos = m.content<ASN1T_EnvelopedData>().recipientInfos;
  ASSERT_EQ(infos.count, 2u);
  EXPECT_EQ(elementAt<ASN1T_RecipientInfo>(infos, 0).alternative, 1u);  // 30 ...
  EXPECT_EQ(elementAt<ASN1T_RecipientInfo>(infos, 1).alternative, 2u);  // A1 ...
}

TEST(EnvelopedData, GostContentEncryptionParametersAreTyped) {
  REQUIRE_FIXTURE(input, "ged256.der");
  Message m(input);
  ASSERT_EQ(m.status, 0);
  const ASN1T_AlgorithmIdentifier& cipher = m.content<ASN1T_EnvelopedData>().encryptedContentInfo.contentEncryptionAlgorithm;
  EXPECT_TRUE(cipher.algorithm == objId({1, 2, 643, 2, 2, 21}));
  ASSERT_NE(cipher.parameters.decoded, nullptr);
  EXPECT_EQ(static_cast<const ASN1T_Gost28147_89_Parameters*>(cipher.parameters.decoded)->iv.numocts, 8u);
}

// A streamed message: indefinite lengths everywhere and the encrypted
// content in segments, read into one block.
TEST(EnvelopedData, SegmentedEncryptedContentIsJoined) {
  REQUIRE_FIXTURE(ber, "ed_stream.ber");
  REQUIRE_FIXTURE(der, "ed_stream.der");
  Message streamed(ber);
  Message plain(der);
  ASSERT_EQ(streamed.status, 0);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(octets(streamed.content<ASN1T_EnvelopedData>().encryptedContentInfo.encryptedContent),
            octets(plain.content<ASN1T_EnvelopedData>().encryptedContentInfo.encryptedContent));
}

// -- the other content types --------------------------------------------------

TEST(OtherContent, DigestedEncryptedAndData) {
  {
    REQUIRE_FIXTURE(input, "dd.der");
    Message m(input);
    ASSERT_EQ(m.status, 0);
    const auto& dd = m.content<ASN1T_DigestedData>();
    EXPECT_EQ(dd.version, 0u);
    ASSERT_NE(dd.encapContentInfo, nullptr);
    EXPECT_EQ(octets(dd.encapContentInfo->eContent), readFixture("data.bin"));
    EXPECT_EQ(dd.digest.numocts, 32u);
  }
  {
    REQUIRE_FIXTURE(input, "encd.der");
    Message m(input);
    ASSERT_EQ(m.status, 0);
    const auto& encd = m.content<ASN1T_EncryptedData>();
    EXPECT_EQ(encd.version, 0u);
    EXPECT_FALSE(encd.presence.unprotectedAttrsPresent);
    EXPECT_TRUE(encd.encryptedContentInfo.presence.encryptedContentPresent);
  }
  {
    REQUIRE_FIXTURE(input, "data.der");
    Message m(input);
    ASSERT_EQ(m.status, 0);
    EXPECT_EQ(octets(m.content<ASN1TDynOctStr>()), readFixture("data.bin"));
  }
}

// Content types that no set lists stay encoded; compressed data is one of
// them, and read as any of our types it fails with a status.
TEST(OtherContent, UnknownContentTypesStayEncoded) {
  for (const char* file : {"authenv.der", "compressed.der"}) {
    SCOPED_TRACE(file);
    REQUIRE_FIXTURE(input, file);
    Message m(input);
    ASSERT_EQ(m.status, 0);
    EXPECT_EQ(m.value.content.decoded, nullptr);
    EXPECT_GT(m.value.content.encoded.numocts, 0u);
  }
  REQUIRE_FIXTURE(input, "compressed.der");
  Message m(input);
  Bytes compressed = octets(m.value.content.encoded);
  ASN1T_SignedData sd;
  EXPECT_LT(decodeValue<ASN1C_SignedData>(compressed, sd).status, 0);
  ASN1T_DigestedData dd;
  EXPECT_LT(decodeValue<ASN1C_DigestedData>(compressed, dd).status, 0);
}

// -- algorithm parameters and capabilities ------------------------------------

// Parameters are typed by their callers: each decodes from the octets its
// algorithm identifier holds, and encodes back byte for byte. The session
// keeps the decoded value's parts while the test reads it.
template <class Control, class Value>
void readsBack(DecodeSession& session, const Bytes& der, Value& value) {
  Outcome outcome = readBack<Control>(session, value);
  ASSERT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.bytes, der);
}

TEST(Parameters, PasswordRecipientKeyDerivation) {
  REQUIRE_FIXTURE(input, "ed_pwri.der");
  Message m(input);
  ASSERT_EQ(m.status, 0);
  const auto& pwri = *elementAt<ASN1T_RecipientInfo>(m.content<ASN1T_EnvelopedData>().recipientInfos, 0).u.pwri;
  Bytes params = octets(pwri.keyDerivationAlgorithm.parameters.encoded);
  DecodeSession session(params);
  ASN1T_PBKDF2_params pbkdf2;
  readsBack<ASN1C_PBKDF2_params>(session, params, pbkdf2);
  EXPECT_EQ(pbkdf2.salt.alternative, 1u);
  EXPECT_EQ(pbkdf2.salt.u.specified->numocts, 8u);
  EXPECT_EQ(pbkdf2.iterationCount, 2048u);
  EXPECT_FALSE(pbkdf2.presence.keyLengthPresent);
  EXPECT_FALSE(pbkdf2.presence.prfPresent);
  // 30 0E 04 08 <salt> 02 02 08 00
  EXPECT_EQ(Bytes(params.begin(), params.begin() + 4), hex("30 0E 04 08"));
  EXPECT_EQ(Bytes(params.end() - 4, params.end()), hex("02 02 08 00"));
}

TEST(Parameters, Rc2CbcParameterOfAnEnvelopedMessage) {
  REQUIRE_FIXTURE(input, "ed_rc2.der");
  Message m(input);
  ASSERT_EQ(m.status, 0);
  Bytes params = octets(m.content<ASN1T_EnvelopedData>().encryptedContentInfo.contentEncryptionAlgorithm.parameters.encoded);
  DecodeSession session(params);
  ASN1T_RC2CBCParameter rc2;
  readsBack<ASN1C_RC2CBCParameter>(session, params, rc2);
  EXPECT_EQ(rc2.rc2ParameterVersion, 58);
  EXPECT_EQ(rc2.iv.numocts, 8u);
  EXPECT_EQ(Bytes(params.begin(), params.begin() + 7), hex("30 0D 02 01 3A 04 08"));
  // The S/MIME form of the same parameters reads them alike.
  DecodeSession again(params);
  ASN1T_RC2_CBC_parameter smime;
  readsBack<ASN1C_RC2_CBC_parameter>(again, params, smime);
  EXPECT_EQ(smime.rc2ParameterVersion, 58);
}

// Encrypted private keys (PKCS #8) carry PBES2: the key derivation and the
// cipher with its initialisation vector.
TEST(Parameters, Pbes2OfEncryptedPrivateKeys) {
  struct Case {
    const char* file;
    bool aes;  // AES-IV of 16 octets, else an 8-octet IV
  };
  for (const Case c : {Case{"p8_aes.der", true}, Case{"p8_des3.der", false}}) {
    SCOPED_TRACE(c.file);
    REQUIRE_FIXTURE(key, c.file);
    // EncryptedPrivateKeyInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }
    Element algorithm = children(key, readElement(key, 0))[0];
    Bytes pbes2Bytes = bytesOf(key, children(key, algorithm)[1]);
    DecodeSession session(pbes2Bytes);
    ASN1T_PBES2_params pbes2;
    readsBack<ASN1C_PBES2_params>(session, pbes2Bytes, pbes2);
    EXPECT_TRUE(pbes2.keyDerivationFunc.algorithm == objId({1, 2, 840, 113549, 1, 5, 12}));
    Bytes kdf = octets(pbes2.keyDerivationFunc.parameters.encoded);
    DecodeSession kdfSession(kdf);
    ASN1T_PBKDF2_params pbkdf2;
    readsBack<ASN1C_PBKDF2_params>(kdfSession, kdf, pbkdf2);
    EXPECT_EQ(pbkdf2.salt.alternative, 1u);
    EXPECT_GT(pbkdf2.iterationCount, 0u);
    EXPECT_TRUE(pbkdf2.presence.prfPresent);
    Bytes iv = octets(pbes2.encryptionScheme.parameters.encoded);
    DecodeSession ivSession(iv);
    if (c.aes) {
      ASN1T_AES_IV aesIv;
      readsBack<ASN1C_AES_IV>(ivSession, iv, aesIv);
      EXPECT_EQ(aesIv.numocts, 16u);
    } else {
      ASN1TDynOctStr cbc{};
      readsBack<ASN1C_CBCParameter>(ivSession, iv, cbc);
      EXPECT_EQ(cbc.numocts, 8u);
    }
  }
}

// The capabilities that OpenSSL announces in a signed attribute: RC2 with
// INTEGER parameters; GOST signers announce GOST ciphers.
TEST(Parameters, SmimeCapabilitiesOfSignedMessages) {
  for (const char* file : {"sd_att.der", "gsd256.der"}) {
    SCOPED_TRACE(file);
    REQUIRE_FIXTURE(input, file);
    Message m(input);
    ASSERT_EQ(m.status, 0);
    const auto& signer = elementAt<ASN1T_SignerInfo>(m.content<ASN1T_SignedData>().signerInfos, 0);
    const ASN1T_Attribute* capabilities = nullptr;
    for (size_t i = 0; i < signer.signedAttrs.count; ++i) {
      const auto& attribute = elementAt<ASN1T_Attribute>(signer.signedAttrs, i);
      if (attribute.type == smimeCapabilities) capabilities = &attribute;
    }
    ASSERT_NE(capabilities, nullptr);
    Bytes der = octets(elementAt<Asn1TObject>(capabilities->values, 0).encoded);
    DecodeSession session(der);
    ASN1T_SMIMECapabilities list;
    readsBack<ASN1C_SMIMECapabilities>(session, der, list);
    ASSERT_GT(list.count, 1u);
    bool rc2WithParameters = false;
    for (size_t i = 0; i < list.count; ++i) {
      const auto& capability = elementAt<ASN1T_SMIMECapability>(list, i);
      if (capability.capabilityID == rC2_CBC && capability.presence.parametersPresent) {
        rc2WithParameters = capability.parameters.data[0] == 0x02;  // an INTEGER
      }
    }
    EXPECT_TRUE(rc2WithParameters);
  }
}
