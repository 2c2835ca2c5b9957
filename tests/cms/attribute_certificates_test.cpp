// The attribute-certificate framework: attribute certificates signed at
// test time (read, copied and written back with the octets their signature
// covers), hash, signature and encryption values, certification paths and
// attribute certification paths over the fixtures' certificates, and the
// attribute-certificate assertion.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <vector>

#include "AuthenticationFramework.h"
#include "BerTestSupport.h"
#include "CertificateExtensions.h"
#include "CmsTestSupport.h"
#include "CodecTestSupport.h"
#include "PKIX1Explicit88.h"

using namespace asn1data;
using namespace asn1test;

namespace {

const Bytes kSha1 = hex("30 09 06 05 2B 0E 03 02 1A 05 00");
const Bytes kNull = hex("05 00");
const Bytes kCommonNameType = hex("06 03 55 04 03");
const Bytes kOrganizationType = hex("06 03 55 04 0A");

Bytes bitString(uint8_t unused, const Bytes& bits) { return tlv(0x03, concat({{unused}, bits})); }

// Whether the CA's key signed `tbs` with SHA-256 to give `signature`.
bool caSigned(const Bytes& tbs, const Bytes& signature) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(cmstest::fixturePath("ca_rsa.pem").c_str(), "r"),
                                               BIO_free);
  if (!in) return false;
  std::unique_ptr<X509, decltype(&X509_free)> ca(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
  if (!ca) return false;
  EVP_PKEY* key = X509_get0_pubkey(ca.get());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(md.get(), signature.data(), signature.size(), tbs.data(), tbs.size()) == 1;
}

// The elements of a DER attribute certificate's to-be-signed part.
std::vector<Bytes> tbsFields(const Bytes& ac) {
  Element tbs = children(ac, readElement(ac, 0))[0];
  std::vector<Bytes> out;
  for (const Element& e : children(ac, tbs)) out.push_back(bytesOf(ac, e));
  return out;
}

// Decodes `input` as the control class's type into `value` and, when it
// decodes, checks what the value writes back.
template <class Control, class Value>
void readsAndWrites(Value& value, const Bytes& input, int status, const Bytes& written) {
  DecodeSession session(input);
  Outcome outcome = readBack<Control>(session, value);
  EXPECT_EQ(outcome.status, status);
  if (status == 0) {
    EXPECT_EQ(outcome.bytes, written);
  }
}

Bytes tbsOf(const std::vector<Bytes>& fields) {
  Bytes contents;
  for (const Bytes& f : fields) contents.insert(contents.end(), f.begin(), f.end());
  return tlv(0x30, contents);
}

}  // namespace

// -- attribute certificates ----------------------------------------------------

class AttributeCertificateRoundTrip : public ::testing::TestWithParam<const char*> {};

// Decode, copy, encode both; the to-be-signed part we write is what the CA
// signed.
TEST_P(AttributeCertificateRoundTrip, DecodeCopyEncodeByteForByte) {
  REQUIRE_FIXTURE(input, GetParam());
  RoundTrip r = roundTrip<ASN1C_AttributeCertificate, ASN1T_AttributeCertificate>(input);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.consumed, input.size());
  EXPECT_EQ(r.original, input);
  ASSERT_EQ(r.copied, input);
  std::vector<Element> parts = children(r.copied, readElement(r.copied, 0));
  const Element& bits = parts[2];  // after its octet of unused bits, the signature
  Bytes signature(r.copied.begin() + static_cast<long>(bits.contents) + 1, r.copied.begin() + static_cast<long>(bits.end));
  EXPECT_TRUE(caSigned(bytesOf(r.copied, parts[0]), signature));
}

TEST_P(AttributeCertificateRoundTrip, IndefiniteLengthsDecodeToTheSameValue) {
  REQUIRE_FIXTURE(der, GetParam());
  ASN1T_AttributeCertificate value;
  Bytes ber = indefinite(der);
  DecodeSession session(ber);
  ASSERT_EQ(session.decode<ASN1C_AttributeCertificate>(value).status, 0);
  EXPECT_EQ(session.consumed(), ber.size());
  EXPECT_EQ(definite(encodeValue<ASN1C_AttributeCertificate>(value).bytes), der);
  ASN1T_AttributeCertificate cut;
  DecodeSession cutShort(indefinite(der, 0));
  EXPECT_EQ(cutShort.decode<ASN1C_AttributeCertificate>(cut).status, ASN1RT_BAD_LENGTH);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AttributeCertificateRoundTrip, ::testing::Values("ac.der", "ac_full.der"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

TEST(AttributeCertificates, FieldsOfBothForms) {
  {
    REQUIRE_FIXTURE(input, "ac.der");
    ASN1T_AttributeCertificate ac;
    DecodeSession session(input);
    ASSERT_EQ(session.decode<ASN1C_AttributeCertificate>(ac).status, 0);
    const ASN1T_AttributeCertificateInfo& info = ac.toBeSigned;
    EXPECT_FALSE(info.presence.versionPresent);
    ASSERT_EQ(info.subject.alternative, 1u);  // baseCertificateID
    EXPECT_STREQ(info.subject.u.baseCertificateID->serialNumber, "0x02");
    EXPECT_EQ(info.issuer.count, 1u);
    EXPECT_STREQ(info.serialNumber, "0x0ac1");
    EXPECT_EQ(std::string(info.attCertValidityPeriod.notBeforeTime).size(), 15u);
    ASSERT_EQ(info.attributes.count, 2u);
    // The organization name is typed through the attribute set, the role
    // (which it does not list) stays encoded.
    const auto& organization = elementAt<ASN1T_Attribute>(info.attributes, 0);
    EXPECT_EQ(organization.values.count, 2u);
    EXPECT_NE(elementAt<Asn1TObject>(organization.values, 0).decoded, nullptr);
    EXPECT_EQ(elementAt<Asn1TObject>(elementAt<ASN1T_Attribute>(info.attributes, 1).values, 0).decoded, nullptr);
    EXPECT_FALSE(info.presence.issuerUniqueIDPresent);
    EXPECT_FALSE(info.presence.extensionsPresent);
  }
  {
    REQUIRE_FIXTURE(input, "ac_full.der");
    ASN1T_AttributeCertificate ac;
    DecodeSession session(input);
    ASSERT_EQ(session.decode<ASN1C_AttributeCertificate>(ac).status, 0);
    const ASN1T_AttributeCertificateInfo& info = ac.toBeSigned;
    ASSERT_TRUE(info.presence.versionPresent);
    EXPECT_EQ(info.version, 0u);
    EXPECT_EQ(info.subject.alternative, 2u);  // subjectName
    ASSERT_TRUE(info.presence.issuerUniqueIDPresent);
    EXPECT_EQ(info.issuerUniqueID.numbits, 16u);
    ASSERT_TRUE(info.presence.extensionsPresent);
    ASSERT_EQ(info.extensions.count, 2u);
  }
}

// A subject wrapper of indefinite length has its end-of-contents read with
// it, so the issuer after it is read as it stands.
TEST(AttributeCertificates, IndefiniteSubjectInsideADefiniteInfo) {
  REQUIRE_FIXTURE(ac, "ac.der");
  std::vector<Bytes> fields = tbsFields(ac);
  Bytes definiteInfo = tbsOf(fields);
  fields[0] = concat({hex("A0 80"), Bytes(fields[0].begin() + 2, fields[0].end()), hex("00 00")});
  ASN1T_AttributeCertificateInfo info;
  DecodeSession session(tbsOf(fields));
  ASSERT_EQ(session.decode<ASN1C_AttributeCertificateInfo>(info).status, 0);
  EXPECT_EQ(info.issuer.count, 1u);
  EXPECT_EQ(encodeValue<ASN1C_AttributeCertificateInfo>(info).bytes, definiteInfo);
}

TEST(AttributeCertificates, PositionsAndFailures) {
  REQUIRE_FIXTURE(ac, "ac.der");
  const std::vector<Bytes> fields = tbsFields(ac);  // subject, issuer, signature, serial, validity, attributes
  auto with = [&](size_t at, const Bytes& replacement) {
    std::vector<Bytes> f = fields;
    f[at] = replacement;
    return tbsOf(f);
  };
  auto without = [&](size_t from) { return tbsOf(std::vector<Bytes>(fields.begin(), fields.begin() + static_cast<long>(from))); };
  struct Case {
    const char* what;
    Bytes input;
    int status;
  };
  const Case cases[] = {
      {"subject as a primitive [0]", with(0, retagged(0x80, fields[0])), ASN1RT_NO_ALTERNATIVE},
      {"subject under [2]", with(0, retagged(0xA2, fields[0])), ASN1RT_NO_ALTERNATIVE},
      {"no attributes", with(5, hex("30 00")), 0},
      {"an empty extension list", tbsOf({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], hex("30 00")}),
       ASN1RT_CONSTRAINT},
      {"a [5] element after the attributes", tbsOf({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                                                    hex("A5 02 05 00")}),
       ASN1RT_EXTRA_ELEMENT},
      {"ending after the validity period", without(5), ASN1RT_MISSING_ELEMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_AttributeCertificateInfo info;
    readsAndWrites<ASN1C_AttributeCertificateInfo>(info, c.input, c.status, c.input);
  }
}

TEST(AttributeCertificates, VersionZeroAndEmptyExtensionsWhenEncoding) {
  REQUIRE_FIXTURE(ac, "ac.der");
  ASN1T_AttributeCertificateInfo info;
  DecodeSession session(tbsOf(tbsFields(ac)));
  ASSERT_EQ(session.decode<ASN1C_AttributeCertificateInfo>(info).status, 0);
  info.presence.versionPresent = 1;
  info.version = 0;
  Outcome written = encodeValue<ASN1C_AttributeCertificateInfo>(info);
  ASSERT_EQ(written.status, 0);
  Element first = children(written.bytes, readElement(written.bytes, 0))[0];
  EXPECT_EQ(bytesOf(written.bytes, first), hex("02 01 00"));
  info.presence.extensionsPresent = 1;
  Outcome refused = encodeValue<ASN1C_AttributeCertificateInfo>(info);
  EXPECT_EQ(refused.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(refused.text, "pvalue->count");
}

// A copy shares no block with its source: freeing the source leaves it whole.
TEST(AttributeCertificates, CopyOutlivesItsSource) {
  REQUIRE_FIXTURE(input, "ac_full.der");
  Heap heap;
  ASN1T_AttributeCertificate copy;
  DecodeSession session(input);
  ASN1T_AttributeCertificate value;
  ASSERT_EQ(session.decode<ASN1C_AttributeCertificate>(value).status, 0);
  asn1Copy_AttributeCertificate(heap.ctxt(), &value, &copy);
  asn1Free_AttributeCertificate(session.ctxt(), &value);
  EXPECT_EQ(encodeValue<ASN1C_AttributeCertificate>(copy).bytes, input);
  asn1Free_AttributeCertificate(heap.ctxt(), &copy);
}

// -- hash, signature and encryption values -----------------------------------------

TEST(SignedValues, HashSignatureAndEncrypted) {
  const Bytes hash = seq({kSha1, bitString(0, repeat(0x5A, 20))});
  {
    ASN1T_HASH value;
    DecodeSession session(hash);
    ASSERT_EQ(session.decode<ASN1C_HASH>(value).status, 0);
    EXPECT_EQ(value.hashValue.numbits, 160u);
    EXPECT_EQ(encodeValue<ASN1C_HASH>(value).bytes, hash);
  }
  {
    // The same members in a SIGNATURE give the same octets.
    ASN1T_SIGNATURE value;
    DecodeSession session(hash);
    ASSERT_EQ(session.decode<ASN1C_SIGNATURE>(value).status, 0);
    EXPECT_EQ(value.encrypted.numbits, 160u);
    EXPECT_EQ(encodeValue<ASN1C_SIGNATURE>(value).bytes, hash);
  }
  struct BitCase {
    Bytes input;
    uint32_t numbits;
  };
  for (const BitCase& c : {BitCase{hex("03 01 00"), 0}, BitCase{hex("03 03 04 AB C5"), 12}}) {
    ASN1TDynBitStr bits{};
    DecodeSession session(c.input);
    ASSERT_EQ(session.decode<ASN1C_ENCRYPTED>(bits).status, 0);
    EXPECT_EQ(bits.numbits, c.numbits);
    // The unused bits are written as they stand.
    EXPECT_EQ(encodeValue<ASN1C_ENCRYPTED_HASH>(bits).bytes, c.input);
  }
  ASN1T_HASH shortHash;
  DecodeSession one(seq({kSha1}));
  EXPECT_EQ(one.decode<ASN1C_HASH>(shortHash).status, ASN1RT_MISSING_ELEMENT);
  ASN1T_HASH longHash;
  DecodeSession three(seq({kSha1, bitString(0, {1}), kNull}));
  EXPECT_EQ(three.decode<ASN1C_HASH>(longHash).status, ASN1RT_EXTRA_ELEMENT);
  ASN1TDynBitStr notBits{};
  DecodeSession octets(hex("04 01 00"));
  EXPECT_EQ(octets.decode<ASN1C_ENCRYPTED>(notBits).status, ASN1RT_NOT_FOUND);
}

// The encryption values' control class is the bit-string class: an
// assignment copies the bits into a block of the target's own context.
TEST(SignedValues, EncryptedCopiesOwnTheirBits) {
  Heap heap;
  uint8_t sourceBits[] = {0xF0, 0x0F};
  ASN1TDynBitStr source{12, sourceBits};
  ASN1TDynBitStr target{};
  ASN1C_ENCRYPTED from(source);
  ASN1C_ENCRYPTED to(target);
  to = from;
  ASSERT_EQ(target.numbits, 12u);
  EXPECT_NE(target.data, source.data);
  EXPECT_EQ(Bytes(target.data, target.data + 2), hex("F0 0F"));
  asn1Copy_ENCRYPTED(heap.ctxt(), &source, &source);  // onto itself: nothing changes
  EXPECT_EQ(source.data, sourceBits);
}

// After an assignment the object reads the bits it was given (its
// bit-string base rebinds to the assigned value's capacity).
TEST(SignedValues, AssignedBitsReadThroughTheObject) {
  uint8_t sourceBits[] = {0xF0, 0x0F};
  ASN1TDynBitStr source{12, sourceBits};
  ASN1TDynBitStr target{};
  ASN1C_ENCRYPTED from(source);
  ASN1C_ENCRYPTED to(target);
  to = from;
  EXPECT_TRUE(to.get(0));
  EXPECT_FALSE(to.get(4));
  EXPECT_EQ(to.length(), 4u);  // the last set bit among the twelve is bit 3
}

// -- certification paths -------------------------------------------------------------

TEST(CertificationPaths, SetsPairsAndPaths) {
  REQUIRE_FIXTURE(user, "signer_rsa.cer");
  REQUIRE_FIXTURE(ec, "user_ec.cer");
  REQUIRE_FIXTURE(ca, "ca_rsa.cer");
  REQUIRE_FIXTURE(ac, "ac.der");
  // DER order of the two certificates.
  const Bytes& low = std::min(user, ec);
  const Bytes& high = std::max(user, ec);
  const Bytes pair = seq({ctx(0, {ca}), ctx(1, {user})});
  {
    // Written in DER order; read in the order given.
    ASN1T_CrossCertificates set;
    DecodeSession session(tlv(0x31, concat({high, low})));
    ASSERT_EQ(session.decode<ASN1C_CrossCertificates>(set).status, 0);
    EXPECT_EQ(elementAt<ASN1T_Certificate>(set, 0).tbsCertificate.validity.notBefore.alternative, 1u);
    EXPECT_EQ(encodeValue<ASN1C_CrossCertificates>(set).bytes, tlv(0x31, concat({low, high})));
  }
  ASN1T_ForwardCertificationPath forward;
  const Bytes path = seq({tlv(0x31, concat({low, high})), tlv(0x31, {})});
  readsAndWrites<ASN1C_ForwardCertificationPath>(forward, path, 0, path);
  ASN1T_CertificatePair both, neither, reversed;
  readsAndWrites<ASN1C_CertificatePair>(both, pair, 0, pair);
  readsAndWrites<ASN1C_CertificatePair>(neither, hex("30 00"), 0, hex("30 00"));
  EXPECT_FALSE(neither.presence.forwardPresent || neither.presence.reversePresent);
  readsAndWrites<ASN1C_CertificatePair>(reversed, seq({ctx(1, {user}), ctx(0, {ca})}), ASN1RT_EXTRA_ELEMENT, {});
  ASN1T_CertificationPath withPairs, alone, empty;
  readsAndWrites<ASN1C_CertificationPath>(withPairs, seq({user, seq({pair, hex("30 00")})}), 0,
          seq({user, seq({pair, hex("30 00")})}));
  EXPECT_EQ(withPairs.theCACertificates.count, 2u);
  readsAndWrites<ASN1C_CertificationPath>(alone, seq({user}), 0, seq({user}));
  EXPECT_FALSE(alone.presence.theCACertificatesPresent);
  readsAndWrites<ASN1C_CertificationPath>(empty, hex("30 00"), ASN1RT_MISSING_ELEMENT, {});
  // The attribute-certificate forms.
  ASN1T_ACPathData data, onlyAc;
  readsAndWrites<ASN1C_ACPathData>(data, hex("30 00"), 0, hex("30 00"));
  readsAndWrites<ASN1C_ACPathData>(onlyAc, seq({ctx(1, {ac})}), 0, seq({ctx(1, {ac})}));
  EXPECT_TRUE(onlyAc.presence.attributeCertificatePresent && !onlyAc.presence.certificatePresent);
  ASN1T_AttributeCertificationPath acPath, acAlone, acEmpty;
  const Bytes full = seq({ac, seq({seq({ctx(0, {ca}), ctx(1, {ac})})})});
  readsAndWrites<ASN1C_AttributeCertificationPath>(acPath, full, 0, full);
  readsAndWrites<ASN1C_AttributeCertificationPath>(acAlone, seq({ac}), 0, seq({ac}));
  readsAndWrites<ASN1C_AttributeCertificationPath>(acEmpty, hex("30 00"), ASN1RT_MISSING_ELEMENT, {});
}

// -- attribute-certificate assertions ------------------------------------------------

TEST(Assertions, ElementsAndTheirOrder) {
  const Bytes attTypes = hex("30 0E A3 0C 31 0A 06 03 55 04 03 06 03 55 04 0A");
  const Bytes issuerSerial = seq({seq({ctx(4, {seq({})})}), hex("02 01 07")});
  const Bytes name = seq({});
  struct Case {
    const char* what;
    Bytes input;
    int status;
  };
  const Case cases[] = {
      {"nothing", hex("30 00"), 0},
      {"attribute types", attTypes, 0},
      {"subject by certificate", seq({ctx(0, {ctx(0, {issuerSerial})})}), 0},
      {"subject by name, issuer, validity", seq({ctx(0, {ctx(1, {name})}), ctx(1, {name}),
                                                 ctx(2, {tlv(0x18, {'a', 'n', 'y'})})}),
       0},
      {"attribute types in a SEQUENCE", hex("30 0E A3 0C 30 0A 06 03 55 04 03 06 03 55 04 0A"), ASN1RT_NOT_FOUND},
      {"issuer before subject", seq({ctx(1, {name}), ctx(0, {ctx(1, {name})})}), ASN1RT_EXTRA_ELEMENT},
      {"a subject of neither kind", seq({ctx(0, {ctx(2, {name})})}), ASN1RT_NO_ALTERNATIVE},
      {"an element under [4]", seq({ctx(4, {kNull})}), ASN1RT_EXTRA_ELEMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_AttributeCertificateAssertion value;
    readsAndWrites<ASN1C_AttributeCertificateAssertion>(value, c.input, c.status, c.input);
  }
}

// The attribute types are written in DER order whatever the array's order;
// read back in the order of the encoding.
TEST(Assertions, AttributeTypesInDerOrder) {
  const Bytes expected = hex("30 0E A3 0C 31 0A 06 03 55 04 03 06 03 55 04 0A");
  ASN1TObjId commonName(4, std::vector<uint32_t>{2, 5, 4, 3}.data());
  ASN1TObjId organization(4, std::vector<uint32_t>{2, 5, 4, 10}.data());
  for (bool reversed : {false, true}) {
    ASN1TObjId types[2] = {reversed ? organization : commonName, reversed ? commonName : organization};
    ASN1T_AttributeCertificateAssertion value;
    value.presence.attTypePresent = 1;
    value.attType.n = 2;
    value.attType.elem = types;
    EXPECT_EQ(encodeValue<ASN1C_AttributeCertificateAssertion>(value).bytes, expected);
    value.attType.elem = nullptr;  // not the heap's to free
    value.attType.n = 0;
  }
  ASN1T__SetOfAttributeType empty;
  EXPECT_EQ(encodeValue<ASN1C__SetOfAttributeType>(empty).bytes, hex("31 00"));
}

// The subject carries its component's [0]: written alone it begins A0, A0.
TEST(Assertions, SubjectWrittenAloneCarriesItsTag) {
  const Bytes issuerSerial = seq({seq({ctx(4, {seq({})})}), hex("02 01 07")});
  const Bytes subject = ctx(0, {ctx(0, {issuerSerial})});
  ASN1T_AttributeCertificateAssertion_subject value;
  DecodeSession session(subject);
  ASSERT_EQ(session.decode<ASN1C_AttributeCertificateAssertion_subject>(value).status, 0);
  EXPECT_EQ(value.alternative, 1u);
  EXPECT_EQ(encodeValue<ASN1C_AttributeCertificateAssertion_subject>(value).bytes, subject);
  ASN1T_AttributeCertificateAssertion_subject primitive;
  DecodeSession wrong(ctx(0, {tlv(0x80, {1})}));
  EXPECT_EQ(wrong.decode<ASN1C_AttributeCertificateAssertion_subject>(primitive).status, ASN1RT_NO_ALTERNATIVE);
}
