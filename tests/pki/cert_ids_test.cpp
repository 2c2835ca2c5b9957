// Algorithm identifiers, hashes, certificate identifiers and the
// signing-certificate attributes, held against OpenSSL's ESS structures.
#include <gtest/gtest.h>

#include <openssl/ess.h>
#include <openssl/sha.h>

#include <clocale>
#include <string>

#include "OpenSslMade.h"
#include "PkiTestSupport.h"
#include "norvane/asn1/Name.h"
#include "norvane/asn1/SigningCertificate.h"

using namespace Norvane;
using namespace Norvane::ASN1;
using pkitest::blob;
using pkitest::hex;
using pkitest::kAsn1Error;
using pkitest::kInvalidArg;
using pkitest::Owned;
using pkitest::thrownBy;

namespace {

// Builds identifiers, hashes and attributes in memory, encodes them and compares the bytes as hex
// text with fixed strings, with OpenSSL's output, or with both. Encodings are then decoded into a
// second object, often one that already holds other data, so that a value left over from before
// shows up as an inequality. Expected failures go through thrownBy, whose result is compared with
// an HRESULT constant. The tests on real signing certificates share a fixture that holds one
// certificate and its DER form, from which they compute the expected digests. Copying,
// self-assignment and optional parts passed by pointer are checked next to the encodings because
// the attributes are built from these smaller values.
constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";

// An empty string stands for absent parameters, while "05 00" is an explicit NULL; the two give
// different encodings and unequal identifiers. The text is hex for one whole element, tag and
// length included.
CAlgorithmIdentifier algorithm(const char* oid, const char* parameters = "") {
  CAlgorithmIdentifier identifier(oid);
  identifier.put_parameters(blob(parameters));
  return identifier;
}

// OpenSSL's encoding of an algorithm identifier with absent (V_ASN1_UNDEF)
// or NULL parameters.
CBlob opensslAlgorithm(const char* oid, int parameterType) {
  // X509_ALGOR_set0 takes over the object from OBJ_txt2obj, so freeing the X509_ALGOR frees both.
  // The flag 1 makes OBJ_txt2obj accept dotted numbers and no names.
  Owned<X509_ALGOR> identifier(X509_ALGOR_new());
  X509_ALGOR_set0(identifier.get(), OBJ_txt2obj(oid, 1), parameterType, nullptr);
  return pkitest::der(identifier.get(), i2d_X509_ALGOR);
}

// The issuer becomes a single directoryName, and the serial is given as hex bytes with the most
// significant first, so "01 23 45 67" is the number 0x01234567.
CIssuerSerial issuerSerial(const wchar_t* issuer, const char* serial) {
  CGeneralNames names;
  names.emplace_back();
  names.back().put_directoryName(CName(issuer).encode());
  const CBlob serialBytes = blob(serial);
  return CIssuerSerial(names, CBigInteger(serialBytes.pbData(), serialBytes.cbData()));
}

TEST(AlgorithmIdentifiers, EncodeAsOpenSslDoes) {
  // The fixed text and OpenSSL's output are both kept, so a mismatch tells whether our encoding or
  // the expectation about OpenSSL is off. The lengths follow from the parts: a SHA-256 identifier
  // takes 2 + 9 = 11 bytes (0B), and a NULL adds two more (0D).
  struct Case {
    CAlgorithmIdentifier identifier;
    const char* encoded;
    CBlob theirs;
  };
  const Case cases[] = {
      {algorithm(kSha256), "30 0B 06 09 60 86 48 01 65 03 04 02 01", opensslAlgorithm(kSha256, V_ASN1_UNDEF)},
      {algorithm(kSha256, "05 00"), "30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00",
       opensslAlgorithm(kSha256, V_ASN1_NULL)},
      {algorithm("1.3.14.3.2.26", "05 00"), "30 09 06 05 2B 0E 03 02 1A 05 00",
       opensslAlgorithm("1.3.14.3.2.26", V_ASN1_NULL)},
      {algorithm("1.2.840.10045.4.3.2"), "30 0A 06 08 2A 86 48 CE 3D 04 03 02",
       opensslAlgorithm("1.2.840.10045.4.3.2", V_ASN1_UNDEF)},
  };
  for (const Case& c : cases) {
    const CBlob encoded = c.identifier.encode();
    EXPECT_EQ(hex(encoded), c.encoded);
    EXPECT_EQ(hex(encoded), hex(c.theirs));
    // Starting from another algorithm means that a decode which failed to replace it would break
    // the equality below.
    CAlgorithmIdentifier read("9.9");
    read.decode(encoded);
    EXPECT_EQ(read, c.identifier);
  }
  // Absent and NULL parameters count as different values, although both name the same algorithm.
  EXPECT_NE(cases[0].identifier, cases[1].identifier);
  EXPECT_EQ(algorithm(kSha256, "05 00"), cases[1].identifier);

  // Parameters must be exactly one complete element (bytes after it are not
  // dropped silently) of the algorithm's type.
  EXPECT_EQ(thrownBy([] { algorithm(kSha256, "05 00 05 00").encode(); }), kAsn1Error);
  // This NULL announces one content byte that is not there, so the element is incomplete.
  EXPECT_EQ(thrownBy([] { algorithm(kSha256, "05 01").encode(); }), kAsn1Error);
  // An INTEGER is one complete element, so it is the type belonging to this algorithm that rules
  // it out, not its form.
  EXPECT_EQ(thrownBy([] { algorithm("1.3.14.3.2.26", "02 01 00").encode(); }), kAsn1Error);
  // The four cases are no text at all, an empty arc, a trailing dot and a name in place of
  // numbers.
  for (const char* bad : {"", "1..2", "1.2.", "sha256"}) {
    EXPECT_EQ(thrownBy([&] { algorithm(bad).encode(); }), kAsn1Error) << bad;
  }
}

TEST(AlgorithmIdentifiers, ReadFromAnOpenSslCertificate) {
  const Owned<X509> certificate = pkitest::makeCertificate("/CN=Test");
  const X509_ALGOR* signature = nullptr;
  // The pointer returned here belongs to the certificate, which therefore has to outlive every use
  // of it. Passing nullptr first skips the signature bits.
  X509_get0_signature(nullptr, &signature, certificate.get());
  CAlgorithmIdentifier read;
  read.decode(pkitest::der(signature, i2d_X509_ALGOR));
  EXPECT_STREQ(read.get_algorithm(), "1.2.840.10045.4.3.2");  // ecdsa-with-SHA256
  EXPECT_EQ(read.get_parameters().cbData(), 0u);

  // The parameters come back as they stood in the input.
  CAlgorithmIdentifier sha1;
  // The length 09 covers the seven bytes of the OID and the two of the NULL. The FF after them
  // lies outside the element: it causes no error and does not end up in the parameters.
  sha1.decode(blob("30 09 06 05 2B 0E 03 02 1A 05 00 FF"));
  EXPECT_EQ(hex(sha1.get_parameters()), "05 00");
  // The check of parameters against the algorithm holds for reading as well as for writing, and
  // the object still gives its algorithm after the failure.
  EXPECT_EQ(thrownBy([&] { sha1.decode(blob("30 0B 06 05 2B 0E 03 02 1A 02 02 00 01")); }), kAsn1Error);
  EXPECT_STREQ(sha1.get_algorithm(), "1.3.14.3.2.26");
}

TEST(AlgorithmIdentifiers, CopiesAndAssignment) {
  CAlgorithmIdentifier a = algorithm("1.2.3", "05 00");
  CAlgorithmIdentifier b("4.5");
  b = a;
  EXPECT_EQ(b, a);
  // Changing the source after the assignment shows that b has its own copy of the text.
  a.put_algorithm("1.2.4");
  EXPECT_STREQ(b.get_algorithm(), "1.2.3");
  // After the swap b holds 1.2.4 and a holds 1.2.3, which is the value c takes over further down.
  b.swap(a);
  EXPECT_STREQ(b.get_algorithm(), "1.2.4");
  b = b;
  EXPECT_STREQ(b.get_algorithm(), "1.2.4");
  CAlgorithmIdentifier c;
  c.assign(a);
  EXPECT_EQ(c, a);
  // A default identifier gives an empty string rather than a null pointer, so callers can compare
  // it directly.
  EXPECT_STREQ(CAlgorithmIdentifier().get_algorithm(), "");
}

// The constructor picks the alternative: a bare blob becomes type 1, the plain SHA-1 hash, and a
// pair of hash and algorithm becomes the other one. The getter of the alternative not chosen
// returns null. Four bytes pass as a SHA-1 hash, so the length is not checked here.
TEST(Hashes, OtherHash) {
  const CBlob hash = blob("01 02 03 04");
  const COtherHash sha1(hash);
  EXPECT_EQ(sha1.get_type(), 1u);
  EXPECT_NE(sha1.get_sha1Hash(), nullptr);
  EXPECT_EQ(sha1.get_otherHash(), nullptr);
  EXPECT_EQ(hex(sha1.encode()), "04 04 01 02 03 04");

  const COtherHash gost(COtherHashAlgAndValue(hash, algorithm("1.2.643.7.1.1.2.2")));
  const COtherHash sha256(COtherHashAlgAndValue(hash, algorithm(kSha256)));
  // The outer length 12 is 18 bytes: 12 for the algorithm identifier with its header and 6 for the
  // OCTET STRING.
  EXPECT_EQ(hex(gost.encode()), "30 12 30 0A 06 08 2A 85 03 07 01 01 02 02 04 04 01 02 03 04");
  EXPECT_NE(gost, sha256);
  // compare_hashValue ignores the algorithm but not the alternative: equal bytes match between two
  // algorithm-and-value hashes, yet not between a plain SHA-1 hash and one of those. Two empty
  // hashes match.
  EXPECT_TRUE(gost.compare_hashValue(sha256));
  EXPECT_NE(sha1, sha256);
  EXPECT_FALSE(sha1.compare_hashValue(sha256));
  EXPECT_TRUE(COtherHash().compare_hashValue(COtherHash()));
  EXPECT_EQ(COtherHash(), COtherHash());

  for (const COtherHash* value : {&sha1, &gost}) {
    COtherHash read;
    read.decode(value->encode());
    EXPECT_EQ(read, *value);
  }
  // With no alternative chosen there is nothing to write, so encoding fails even though comparing
  // such hashes works.
  EXPECT_EQ(thrownBy([] { COtherHash().encode(); }), kAsn1Error);

  COtherHashAlgAndValue pair(hash, algorithm(kSha256));
  COtherHashAlgAndValue read;
  read.decode(pair.encode());
  EXPECT_EQ(read, pair);
  pair.put_hashValue(blob("FF"));
  EXPECT_FALSE(pair.compare_hashValue(read));
}

TEST(CertificateIdentifiers, EssCertIdV2) {
  const CBlob hash(32ul);
  const CESSCertIDv2 plain(hash);
  EXPECT_STREQ(plain.get_hashAlgorithm().get_algorithm(), kSha256);
  EXPECT_EQ(plain.get_hashAlgorithm().get_parameters().cbData(), 0u);
  // The default algorithm is omitted, so the 34 bytes (22) are just the OCTET STRING header and
  // the 32 hash bytes.
  EXPECT_EQ(hex(plain.encode()), "30 22 04 20 " + hex(hash));

  // SHA-256 is left out whatever its parameters, so they do not come back.
  const CESSCertIDv2 withNull(hash, algorithm(kSha256, "05 00"));
  EXPECT_EQ(hex(withNull.encode()), hex(plain.encode()));
  CESSCertIDv2 read;
  read.decode(withNull.encode());
  EXPECT_EQ(read, plain);
  EXPECT_NE(read, withNull);

  const CESSCertIDv2 gost(hash, algorithm("1.2.643.7.1.1.2.2"));
  // Fourteen bytes print as 14 * 3 - 1 = 41 characters. The length 2E is 46: 12 for the algorithm,
  // now written because it is not the default, and 34 for the hash.
  EXPECT_EQ(hex(gost.encode()).substr(0, 41), "30 2E 30 0A 06 08 2A 85 03 07 01 01 02 02");
  read.decode(gost.encode());
  EXPECT_EQ(read, gost);

  // An identifier decoded without issuer-serial loses the one it held.
  CESSCertIDv2 holder(hash);
  const CIssuerSerial serial = issuerSerial(L"CN=CA", "05");
  holder.put_issuerSerial(&serial);
  holder.decode(plain.encode());
  EXPECT_EQ(holder.get_issuerSerial(), nullptr);
}

TEST(CertificateIdentifiers, IssuerSerialAndEquality) {
  // Serial numbers compare as numbers, so a leading zero byte makes no difference.
  EXPECT_EQ(issuerSerial(L"CN=CA", "00 05"), issuerSerial(L"CN=CA", "05"));
  CIssuerSerial longer = issuerSerial(L"CN=CA", "05");
  CGeneralNames names = longer.get_issuer();
  names.emplace_back();
  names.back().put_dNSName(L"ca.example");
  longer.put_issuer(names);
  EXPECT_NE(longer, issuerSerial(L"CN=CA", "05"));

  CIssuerSerial read;
  read.decode(longer.encode());
  EXPECT_EQ(read, longer);
  EXPECT_EQ(thrownBy([] { CIssuerSerial().encode(); }), kAsn1Error);  // no serial number
  // An issuerUID in the encoding is not held: it is written again only while
  // the value read is unchanged.
  read.decode(blob("30 0D 30 04 A4 02 30 00 02 01 07 03 02 00 AA"));
  EXPECT_EQ(hex(read.encode()), "30 0D 30 04 A4 02 30 00 02 01 07 03 02 00 AA");
  // Putting back an equal serial number does not count as a change, so the BIT STRING stays in the
  // output.
  read.put_serialNumber(read.get_serialNumber());
  EXPECT_EQ(hex(read.encode()), "30 0D 30 04 A4 02 30 00 02 01 07 03 02 00 AA");
  // CBigInteger(1ul) comes out as zero, as the final 02 01 00 shows. With the serial changed, the
  // four bytes of the BIT STRING go and the length falls from 0D to 09.
  read.put_serialNumber(CBigInteger(1ul));
  EXPECT_EQ(hex(read.encode()), "30 09 30 04 A4 02 30 00 02 01 00");

  CESSCertID bare(blob("AA"));
  CESSCertID withSerial(blob("AA"));
  const CIssuerSerial serial = issuerSerial(L"CN=CA", "07");
  withSerial.put_issuerSerial(&serial);
  EXPECT_NE(bare, withSerial);
  CESSCertID copy = withSerial;
  // A null pointer removes the optional part. The copy made before keeps its own issuer and
  // serial, so copies do not share it.
  withSerial.put_issuerSerial(nullptr);
  EXPECT_NE(copy.get_issuerSerial(), nullptr);
  copy = copy;
  EXPECT_EQ(*copy.get_issuerSerial(), serial);
  copy.put_issuerSerial(copy.get_issuerSerial());  // its own part: copied first
  EXPECT_EQ(*copy.get_issuerSerial(), serial);
  // An empty hash is not refused; it is written as an OCTET STRING of length zero.
  EXPECT_EQ(hex(CESSCertID(CBlob()).encode()), "30 02 04 00");

  // The same SHA-1 hash can be held in two forms: without an algorithm it is type 1, and with the
  // SHA-1 OID it is type 2. Neither comparison treats the two forms as equal.
  const COtherCertID sha1(blob("AA BB"));
  const COtherCertID sha1ByName(blob("AA BB"), algorithm("1.3.14.3.2.26"));
  EXPECT_EQ(sha1.get_otherCertHash().get_type(), 1u);
  EXPECT_EQ(sha1ByName.get_otherCertHash().get_type(), 2u);
  EXPECT_NE(sha1, sha1ByName);
  EXPECT_FALSE(sha1.compare_noHashParam(sha1ByName));
  const COtherCertID withParameters(blob("AA BB"), algorithm("1.3.14.3.2.26", "05 00"));
  const COtherCertID gost(blob("AA BB"), algorithm("1.2.643.7.1.1.2.2"));
  EXPECT_NE(sha1ByName, withParameters);
  EXPECT_TRUE(sha1ByName.compare_noHashParam(withParameters));
  // Despite its name, compare_noHashParam passes over the whole algorithm and not just its
  // parameters: two different algorithms with equal hash bytes match.
  EXPECT_TRUE(gost.compare_noHashParam(withParameters));
  EXPECT_EQ(thrownBy([] { COtherCertID().encode(); }), kAsn1Error);
  COtherCertID readBack;
  readBack.decode(withParameters.encode());
  EXPECT_EQ(readBack, withParameters);
}

// The signing-certificate attributes OpenSSL makes for a certificate, read
// and written back; the ones we make, read by OpenSSL.
class SigningCertificates : public ::testing::Test {
 protected:
  SigningCertificates()
      : certificate_(pkitest::makeCertificate("/C=RU/O=Org/CN=Signer")),
        der_(pkitest::der(certificate_.get(), i2d_X509)) {}

  // Hashes the complete DER certificate, which is what a certificate hash in these attributes
  // covers.
  CBlob digest(const EVP_MD* md) const {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der_.pbData(), der_.cbData(), out, &length, md, nullptr);
    return CBlob(out, length);
  }

  // The order of these two members matters: der_ is initialised from certificate_, so it has to be
  // declared after it.
  const Owned<X509> certificate_;
  const CBlob der_;
};

TEST_F(SigningCertificates, EssVersionOne) {
  // The last argument asks OpenSSL to add issuer and serial number; the null one means that no
  // further certificates are listed.
  ESS_SIGNING_CERT* made = OSSL_ESS_signing_cert_new_init(certificate_.get(), nullptr, 1);
  const CBlob theirs = pkitest::der(made, i2d_ESS_SIGNING_CERT);
  ESS_SIGNING_CERT_free(made);

  const CAttrSigningCertificate attribute(theirs);
  EXPECT_STREQ(attribute.get_oid(), "1.2.840.113549.1.9.16.2.12");
  // The assertion has to stop the test here, since front() on an empty list is undefined.
  ASSERT_EQ(attribute.get_certs().size(), 1u);
  const CESSCertID& id = attribute.get_certs().front();
  EXPECT_EQ(hex(id.get_certHash()), hex(digest(EVP_sha1())));
  ASSERT_NE(id.get_issuerSerial(), nullptr);
  const CBlob serial = blob("01 23 45 67");
  EXPECT_EQ(id.get_issuerSerial()->get_serialNumber(), CBigInteger(serial.pbData(), serial.cbData()));
  EXPECT_EQ(std::wstring(id.get_issuerSerial()->get_issuer().front().toString().c_str()),
            L"directoryName: C=RU,O=Org,CN=Signer");
  EXPECT_EQ(attribute.get_policies(), nullptr);
  EXPECT_EQ(hex(attribute.get_value()), hex(theirs));
}

TEST_F(SigningCertificates, EssVersionTwo) {
  // SHA-256 is the default and is left out of the encoding, while SHA-512 is written, so the loop
  // covers both a filled-in algorithm and one that was read.
  for (const EVP_MD* md : {EVP_sha256(), EVP_sha512()}) {
    ESS_SIGNING_CERT_V2* made = OSSL_ESS_signing_cert_v2_new_init(md, certificate_.get(), nullptr, 1);
    const CBlob theirs = pkitest::der(made, i2d_ESS_SIGNING_CERT_V2);
    ESS_SIGNING_CERT_V2_free(made);

    const CAttrSigningCertificateV2 attribute(theirs);
    ASSERT_EQ(attribute.get_certs().size(), 1u);
    const CESSCertIDv2& id = attribute.get_certs().front();
    char dotted[64];
    OBJ_obj2txt(dotted, sizeof dotted, OBJ_nid2obj(EVP_MD_get_type(md)), 1);
    EXPECT_STREQ(id.get_hashAlgorithm().get_algorithm(), dotted);
    EXPECT_EQ(hex(id.get_certHash()), hex(digest(md)));
    EXPECT_EQ(hex(attribute.get_value()), hex(theirs)) << dotted;
  }
}

// The first identifier carries issuer and serial and the second does not, so the optional part is
// tried both ways in one list.
TEST_F(SigningCertificates, OursReadByOpenSsl) {
  const CIssuerSerial serial = issuerSerial(L"C=RU,O=Org,CN=Signer", "01 23 45 67");
  CESSCertIDList ids;
  ids.push_back(CESSCertID(digest(EVP_sha1())));
  ids.back().put_issuerSerial(&serial);
  ids.push_back(CESSCertID(blob("00 11 22")));
  CAttrSigningCertificate attribute(ids);
  CPolicyInformationList policies;
  policies.push_back(CPolicyInformation("1.2.643.100.113.1"));
  attribute.put_policies(&policies);

  const CBlob ours = attribute.get_value();
  // The d2i functions move the pointer they are given past what they read, so they get a separate
  // cursor and ours stays usable.
  const unsigned char* cursor = ours.pbData();
  ESS_SIGNING_CERT* read = d2i_ESS_SIGNING_CERT(nullptr, &cursor, static_cast<long>(ours.cbData()));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(hex(pkitest::der(read, i2d_ESS_SIGNING_CERT)), hex(ours));
  ESS_SIGNING_CERT_free(read);

  const CAttrSigningCertificate back(ours);
  EXPECT_EQ(back.get_certs().size(), 2u);
  EXPECT_TRUE(back.get_certs() == ids);
  ASSERT_NE(back.get_policies(), nullptr);
  EXPECT_STREQ(back.get_policies()->front().get_policyIdentifier(), "1.2.643.100.113.1");

  CESSCertIDv2List v2;
  v2.push_back(CESSCertIDv2(digest(EVP_sha256())));
  // The first entry relies on the default algorithm and this one names SHA-512, so OpenSSL has to
  // read both forms from one list.
  v2.push_back(CESSCertIDv2(digest(EVP_sha512()), algorithm("2.16.840.1.101.3.4.2.3")));
  v2.back().put_issuerSerial(&serial);
  const CAttrSigningCertificateV2 second(v2);
  const CBlob encoded = second.get_value();
  cursor = encoded.pbData();
  ESS_SIGNING_CERT_V2* readV2 = d2i_ESS_SIGNING_CERT_V2(nullptr, &cursor, static_cast<long>(encoded.cbData()));
  ASSERT_NE(readV2, nullptr);
  EXPECT_EQ(hex(pkitest::der(readV2, i2d_ESS_SIGNING_CERT_V2)), hex(encoded));
  ESS_SIGNING_CERT_V2_free(readV2);
}

// A received value keeps its bytes (BER here: 30 80 ... 00 00) while its
// parts are unchanged, as the signature over the attribute needs; a part put
// in encodes the value afresh.
template <class Attribute>
void keepsItsBytes(const CBlob& der) {
  const CBlob ber = blob(asn1test::indefinite(asn1test::Bytes(der.pbData(), der.pbData() + der.cbData())));
  // Without this check the test could pass on input that was plain DER all along.
  ASSERT_EQ(hex(ber).substr(0, 5), "30 80");
  Attribute read(ber);
  EXPECT_EQ(hex(read.get_value()), hex(ber));
  EXPECT_TRUE(read.get_certs() == Attribute(der).get_certs());
  // Decoding again from the held value must not replace the received bytes with a fresh encoding.
  read.decode();
  EXPECT_EQ(hex(read.get_value()), hex(ber));
  // Even an equal list counts as a change here, unlike an equal serial number put into a
  // CIssuerSerial, so the output turns from BER into DER.
  read.put_certs(read.get_certs());
  EXPECT_EQ(hex(read.get_value()), hex(der));
}

TEST_F(SigningCertificates, ReceivedBytesKeptWhileUnchanged) {
  ESS_SIGNING_CERT* made = OSSL_ESS_signing_cert_new_init(certificate_.get(), nullptr, 1);
  keepsItsBytes<CAttrSigningCertificate>(pkitest::der(made, i2d_ESS_SIGNING_CERT));
  ESS_SIGNING_CERT_free(made);
  ESS_SIGNING_CERT_V2* madeV2 = OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), certificate_.get(), nullptr, 1);
  keepsItsBytes<CAttrSigningCertificateV2>(pkitest::der(madeV2, i2d_ESS_SIGNING_CERT_V2));
  ESS_SIGNING_CERT_V2_free(madeV2);
  COtherCertIDList ids;
  ids.push_back(COtherCertID(digest(EVP_sha1())));
  CPolicyInformationList policies;
  policies.push_back(CPolicyInformation("1.2.643.100.113.1"));
  // The input for this attribute is our own encoding, with policies added so that the optional
  // part is in the bytes too.
  CAttrOtherSigningCertificate other(ids);
  other.put_policies(&policies);
  keepsItsBytes<CAttrOtherSigningCertificate>(other.get_value());
}

// A new attribute has no value until encode() or one of the put methods runs; after that, each
// successful put updates the value.
TEST(SigningCertificateValues, KeptInStepWithTheirParts) {
  CAttrOtherSigningCertificate attribute;
  EXPECT_STREQ(attribute.get_oid(), "1.2.840.113549.1.9.16.2.19");
  EXPECT_EQ(attribute.get_value().cbData(), 0u);
  attribute.encode();
  EXPECT_EQ(hex(attribute.get_value()), "30 02 30 00");
  EXPECT_EQ(attribute.get_policies(), nullptr);

  const CPolicyInformationList none;
  // An empty policy list is held by the object but left out of the encoding, so it comes back as
  // null after decoding.
  attribute.put_policies(&none);
  EXPECT_NE(attribute.get_policies(), nullptr);
  EXPECT_EQ(hex(attribute.get_value()), "30 02 30 00");
  const CAttrOtherSigningCertificate decoded(attribute.get_value());
  EXPECT_EQ(decoded.get_policies(), nullptr);

  COtherCertIDList ids;
  ids.push_back(COtherCertID(blob("01 02")));
  ids.push_back(COtherCertID(blob("03 04"), algorithm("1.2.643.7.1.1.2.2")));
  CPolicyInformationList policies;
  policies.push_back(CPolicyInformation("1.2.3.4"));
  attribute.put_certs(ids);
  attribute.put_policies(&policies);
  const CBlob both = attribute.get_value();
  // The length 25 is 37 bytes: 28 for the certificate list with its header and 9 for the policies.
  // Removing the policies later leaves 28, hence 30 1C.
  EXPECT_EQ(hex(both),
            "30 25 30 1A 30 04 04 02 01 02 30 12 30 10 30 0A 06 08 2A 85 03 07 01 01 02 02 04 02 03 04 "
            "30 07 30 05 06 03 2A 03 04");

  const CAttrOtherSigningCertificate read(both);
  EXPECT_TRUE(read.get_certs() == ids);
  ASSERT_NE(read.get_policies(), nullptr);
  EXPECT_EQ(read.get_policies()->size(), 1u);
  EXPECT_EQ(hex(read.get_value()), hex(both));

  attribute.put_policies(nullptr);
  EXPECT_EQ(attribute.get_policies(), nullptr);
  EXPECT_EQ(hex(attribute.get_value()).substr(0, 5), "30 1C");

  // A part that cannot be written is kept; the value keeps its encoding.
  COtherCertIDList bad;
  bad.emplace_back();
  EXPECT_EQ(thrownBy([&] { attribute.put_certs(bad); }), kAsn1Error);
  // The single entry is the empty one from the rejected list, not the two put before, so after a
  // failed put the parts and the value differ.
  EXPECT_EQ(attribute.get_certs().size(), 1u);
  EXPECT_EQ(hex(attribute.get_value()).substr(0, 5), "30 1C");

  // The inputs are no bytes at all, an element of another type, and a list whose content is a tag
  // without a length.
  for (const char* bad : {"", "04 01 00", "30 03 30 01 05"}) {
    EXPECT_EQ(thrownBy([&] { CAttrOtherSigningCertificate{blob(bad)}; }), kAsn1Error) << bad;
  }
  CPolicyInformationList badPolicy;
  badPolicy.push_back(CPolicyInformation("x"));
  // The constructor accepted "x" as a policy identifier; the error comes when the list is put in,
  // and it is the invalid-argument code, unlike the malformed OIDs above.
  EXPECT_EQ(thrownBy([&] { attribute.put_policies(&badPolicy); }), kInvalidArg);
}

}  // namespace
