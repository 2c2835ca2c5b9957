// Certificates and CRLs that OpenSSL made at test time (GOST, RSA, DSA, EC,
// every extension, qualified attributes, CRL entry extensions): decoded,
// deep-copied, written back byte for byte, and read by OpenSSL again; with
// the decoding positions and failures of the certificate and CRL types.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "CertificateExtensions.h"
#include "CodecTestSupport.h"
#include "child_process.h"
#include "Gost-Qualified-Certificate.h"
#include "X509TestSupport.h"
#include "PKIX1Explicit88.h"

using namespace asn1data;
using namespace asn1test;
using namespace x509test;

namespace {

// The fixtures the script makes; the list it writes must name the same.
const std::vector<std::string> kFixtures = {
    "selfsigned_rsa.der",          "selfsigned_dsa.der",          "selfsigned_ec.der",
    "selfsigned_gost2001.der",     "selfsigned_gost2012_256.der", "selfsigned_gost2012_512.der",
    "full_extensions_rsa.der",     "full_extensions_gost2012_256.der",
    "version1.der",                "ca_ber_boolean_gost2012_256.der",
    "crl_rsa_entries.der",         "crl_gost2012_256.der",        "crl_large.der"};

// Reads fixtures.txt from the fixture directory, one name a line, in the order of the lines. A
// file that cannot be opened yields an empty list, which differs from kFixtures and so fails the
// comparison instead of passing unnoticed.
std::vector<std::string> listedFixtures() {
  std::ifstream list(std::string(X509_FIXTURE_DIR) + "/fixtures.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(list, line);) {
    // A blank line must not become an entry, since the two lists are later compared element by
    // element.
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// With position 0, rfind can match at the start only, so this is a prefix test: crl_large.der is
// taken as a CRL, ca_ber_boolean_gost2012_256.der as a certificate. FixtureRoundTrip picks the
// codec by this answer, so a new CRL fixture needs the prefix.
bool isCrl(const std::string& name) { return name.rfind("crl_", 0) == 0; }

// OpenSSL's own reading and writing of the same bytes.
Bytes opensslRewrite(const Bytes& der, bool crl) {
  // The d2i functions move the pointer they are given past what they have read, so they get this
  // local one.
  const unsigned char* p = der.data();
  // Given a null output pointer, the i2d functions allocate the buffer themselves; it belongs to
  // this function until OPENSSL_free.
  unsigned char* out = nullptr;
  // Stays at -1 when OpenSSL cannot parse the input. Nothing is then copied, and the empty result
  // differs from the non-empty input, so the caller sees a failed parse as a mismatch.
  int len = -1;
  if (crl) {
    X509_CRL* c = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    if (c) len = i2d_X509_CRL(c, &out);
    // Freeing a null pointer does nothing, so a failed parse needs no branch of its own.
    X509_CRL_free(c);
  } else {
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (x) len = i2d_X509(x, &out);
    X509_free(x);
  }
  Bytes result;
  // The octets must be copied out before the OpenSSL buffer is released.
  if (len > 0) result.assign(out, out + len);
  OPENSSL_free(out);
  return result;
}

// Decode, copy, encode both: every encoding gives the input's octets, and
// what we write OpenSSL reads and writes back the same.
template <class Control, class Value>
void roundTripsWithOpenssl(const Bytes& input, bool crl) {
  RoundTrip r = roundTrip<Control, Value>(input);
  // A fatal assertion leaves this helper, not the test that called it. It stops here because the
  // encodings mean nothing after a failed decode.
  ASSERT_EQ(r.status, 0);
  // A short count points at the decoder, where a difference in the encodings alone would leave the
  // cause open.
  EXPECT_EQ(r.consumed, input.size());
  EXPECT_EQ(r.original, input);
  EXPECT_EQ(r.copied, input);
  // OpenSSL gets the encoding of the copy, so this one comparison depends on the decoder, the deep
  // copy and the encoder together.
  EXPECT_EQ(opensslRewrite(r.copied, crl), input);
}

}  // namespace

// The parameter is the file name of a fixture; the instantiation below makes one test for each
// name in kFixtures.
class FixtureRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureRoundTrip, DecodeCopyEncodeByteForByte) {
  const std::string& name = GetParam();
  Bytes input = readFixture(name);
  // Two empty byte strings would compare equal further on, so an empty input has to stop the test
  // here, with the name of the file.
  ASSERT_FALSE(input.empty()) << name;
  if (isCrl(name)) {
    roundTripsWithOpenssl<ASN1C_CertificateList, ASN1T_CertificateList>(input, true);
  } else {
    roundTripsWithOpenssl<ASN1C_Certificate, ASN1T_Certificate>(input, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRoundTrip, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Cuts the name at its first dot: selfsigned_gost2012_256.der becomes
                           // selfsigned_gost2012_256. Names that differ only after the dot would
                           // collide, and GoogleTest refuses duplicate test names.
                           std::string id = info.param.substr(0, info.param.find('.'));
                           for (char& ch : id) {
                             // GoogleTest accepts letters, digits and underscores in a parameter
                             // name, so other characters are replaced. The cast matters because
                             // isalnum is undefined for negative values, which a plain char can
                             // have.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return id;
                         });

// Comparing vectors checks order and repetition too, so a fixture added to the script has to be
// added at the same place in kFixtures.
TEST(Fixtures, TheScriptMadeEveryFixtureTested) { EXPECT_EQ(listedFixtures(), kFixtures); }

TEST(Certificates, FieldsOfTheCertificateWithEveryExtension) {
  Bytes input = readFixture("full_extensions_gost2012_256.der");
  DecodeSession session(input);
  ASN1T_Certificate cert;
  ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
  const ASN1T_TBSCertificate& tbs = cert.tbsCertificate;
  EXPECT_TRUE(tbs.presence.versionPresent);
  // X.509 numbers versions from zero, so the value 2 means version 3, the version that has
  // extensions.
  EXPECT_EQ(tbs.version, 2u);
  // The serial number is held as text, here hexadecimal with a 0x prefix, hence the string
  // comparison.
  EXPECT_STREQ(tbs.serialNumber, "0x7fedcba987654321");
  ASSERT_TRUE(tbs.presence.extensionsPresent);
  EXPECT_EQ(tbs.extensions.count, 22u);
  // keyUsage comes first and is critical; the private extension last, critical too.
  auto* first = static_cast<ASN1T_Extension*>(tbs.extensions.head->data);
  // The temporary vector lives until the end of the full expression, long enough for the
  // comparison to read its arcs.
  EXPECT_TRUE(first->extnID == ASN1TObjId(4, std::vector<uint32_t>{2, 5, 29, 15}.data()));
  EXPECT_NE(first->critical, 0);
  auto* last = static_cast<ASN1T_Extension*>(tbs.extensions.tail->data);
  EXPECT_NE(last->critical, 0);
  // extnValue holds the contents of the extension's OCTET STRING without its header. The private
  // value is itself an OCTET STRING, which is why 04 03 still stands before the three octets.
  EXPECT_EQ(Bytes(last->extnValue.data, last->extnValue.data + last->extnValue.numocts), hex("04 03 01 02 03"));
  // The subject: 26 relative names, the last one multi-valued.
  ASSERT_EQ(tbs.subject.alternative, 1u);
  EXPECT_EQ(tbs.subject.u.rdnSequence->count, 26u);
  // The list nodes carry untyped pointers, so the cast has to name the element type of the list
  // being walked.
  auto* multi = static_cast<ASN1T_RelativeDistinguishedName*>(tbs.subject.u.rdnSequence->tail->data);
  EXPECT_EQ(multi->count, 2u);
}

TEST(Certificates, VersionOneHasNoVersionElement) {
  Bytes input = readFixture("version1.der");
  DecodeSession session(input);
  ASN1T_Certificate cert;
  ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
  // An absent version is told by its presence bit, not by a value in the version field.
  EXPECT_FALSE(cert.tbsCertificate.presence.versionPresent);
  EXPECT_FALSE(cert.tbsCertificate.presence.extensionsPresent);

  // A version element of 0, when its bit is set, is written all the same.
  cert.tbsCertificate.presence.versionPresent = 1;
  cert.tbsCertificate.version = 0;
  // Encoding the inner TBSCertificate alone puts the version element right behind a single
  // SEQUENCE header.
  Outcome written = encodeValue<ASN1C_TBSCertificate>(cert.tbsCertificate);
  ASSERT_EQ(written.status, 0);
  // Skips four octets of header, the tag 30 and a long-form length 82 hh ll, so the check relies
  // on contents of 256 to 65535 octets. The five octets that follow are the [0] wrapper of length
  // 3 around the INTEGER 0.
  EXPECT_EQ(Bytes(written.bytes.begin() + 4, written.bytes.begin() + 9), hex("A0 03 02 01 00"));
}

TEST(Certificates, EmptyExtensionListIsRefused) {
  Bytes input = readFixture("full_extensions_rsa.der");
  DecodeSession session(input);
  ASN1T_Certificate cert;
  ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
  // Empties the list but leaves extensionsPresent set, so the encoder still visits the list and
  // meets a count of 0. With the bit cleared the list would count as absent.
  rtDListInit(&cert.tbsCertificate.extensions);
  Outcome refused = encodeValue<ASN1C_Certificate>(cert);
  EXPECT_EQ(refused.status, ASN1RT_CONSTRAINT);
  // Besides the status, a broken constraint reports the expression that was checked and the value
  // it had, here the count of 0.
  EXPECT_EQ(refused.text, "pvalue->count");
  EXPECT_EQ(refused.number, "0");
}

TEST(Crls, EntriesAndTheirExtensions) {
  Bytes input = readFixture("crl_gost2012_256.der");
  DecodeSession session(input);
  ASN1T_CertificateList crl;
  ASSERT_EQ(session.decode<ASN1C_CertificateList>(crl).status, 0);
  const ASN1T_TBSCertList& tbs = crl.tbsCertList;
  EXPECT_TRUE(tbs.presence.versionPresent);
  EXPECT_TRUE(tbs.presence.nextUpdatePresent);
  EXPECT_TRUE(tbs.presence.crlExtensionsPresent);
  ASSERT_TRUE(tbs.presence.revokedCertificatesPresent);
  // Asserted before the walk, since the share of entries with extensions below is worked out from
  // these 12.
  ASSERT_EQ(tbs.revokedCertificates.count, 12u);
  size_t withExtensions = 0;
  for (ASN1TListNode* node = tbs.revokedCertificates.head; node; node = node->next) {
    auto* entry = static_cast<ASN1T_TBSCertList_revokedCertificates_element*>(node->data);
    // The entry extensions are optional in each entry, so the presence bit is counted and the list
    // itself is left alone.
    if (entry->presence.crlEntryExtensionsPresent) ++withExtensions;
  }
  EXPECT_EQ(withExtensions, 9u);  // three of every four
  EXPECT_EQ(tbs.crlExtensions.count, 4u);
}

TEST(Crls, OptionalPartsMayBeMissing) {
  const Bytes algorithm = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00");
  const Bytes issuer = hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 54 65 73 74");
  const Bytes thisUpdate = hex("17 0D 32 36 30 31 30 31 30 30 30 30 30 30 5A");
  // A revoked entry is a serial number and a date. The octets of thisUpdate serve as that date, as
  // both are Time values.
  const Bytes entry = tlv(0x30, concat({hex("02 01 05"), thisUpdate}));
  // The layers from the outside are the [0] tag of crlExtensions, the list of extensions and a
  // single extension, whose OCTET STRING wraps an INTEGER.
  const Bytes crlNumber = tlv(0xA0, tlv(0x30, tlv(0x30, hex("06 03 55 1D 14 04 03 02 01 2A"))));
  // The three flags are the expected presence bits of nextUpdate, revokedCertificates and
  // crlExtensions. In the last case thisUpdate is given twice, and the second one is read as
  // nextUpdate.
  struct Case {
    const char* what;
    Bytes tbs;
    bool next, revoked, extensions;
  };
  const Case cases[] = {
      {"revoked list right after thisUpdate",
       tlv(0x30, concat({algorithm, issuer, thisUpdate, tlv(0x30, entry)})), false, true, false},
      {"only CRL extensions", tlv(0x30, concat({algorithm, issuer, thisUpdate, crlNumber})), false, false, true},
      {"an empty revoked list", tlv(0x30, concat({algorithm, issuer, thisUpdate, thisUpdate, hex("30 00")})), true,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeSession session(c.tbs);
    ASN1T_TBSCertList tbs;
    ASSERT_EQ(session.decode<ASN1C_TBSCertList>(tbs).status, 0);
    EXPECT_FALSE(tbs.presence.versionPresent);
    // The presence member is converted to bool so that both sides of the comparison have the same
    // type.
    EXPECT_EQ(bool(tbs.presence.nextUpdatePresent), c.next);
    EXPECT_EQ(bool(tbs.presence.revokedCertificatesPresent), c.revoked);
    EXPECT_EQ(bool(tbs.presence.crlExtensionsPresent), c.extensions);
    // Writing follows the presence bits set by decoding. The empty revoked list must therefore
    // come back as 30 00 and not vanish, unlike an empty extension list, which is refused.
    EXPECT_EQ(encodeValue<ASN1C_TBSCertList>(tbs).bytes, c.tbs);
  }
}

TEST(Extensions, CriticalIsWrittenOnlyWhenTrue) {
  // An explicit FALSE decodes and is left out when written again.
  const Bytes explicitFalse = hex("30 0C 06 03 55 1D 13 01 01 00 04 02 30 00");
  DecodeSession session(explicitFalse);
  ASN1T_Extension ext;
  ASSERT_EQ(session.decode<ASN1C_Extension>(ext).status, 0);
  EXPECT_EQ(ext.critical, 0);
  // Dropping the three octets 01 01 00 shortens the contents from 12 to 9, so the length octet
  // goes from 0C to 09.
  EXPECT_EQ(encodeValue<ASN1C_Extension>(ext).bytes, hex("30 09 06 03 55 1D 13 04 02 30 00"));
  ext.critical = 1;
  // TRUE is written as FF, the one form DER allows, although the field was set to 1.
  EXPECT_EQ(encodeValue<ASN1C_Extension>(ext).bytes, hex("30 0C 06 03 55 1D 13 01 01 FF 04 02 30 00"));
}

TEST(Times, OnlyPrimitiveUtcOrGeneralizedTime) {
  ASN1T_Time time;
  // Preset to a value that selects nothing, so that a selector touched by a failed decode would be
  // noticed.
  time.alternative = 0;
  // The first input has tag 37, which is UTCTime's 17 with the constructed bit 20 added; the
  // second is an OCTET STRING. Neither matches a primitive time.
  for (const Bytes& input : {hex("37 0F 17 0D 32 36 30 31 30 31 30 30 30 30 30 30 5A"), hex("04 01 00")}) {
    EXPECT_EQ(decodeValue<ASN1C_Time>(input, time).status, ASN1RT_NO_ALTERNATIVE);
    EXPECT_EQ(time.alternative, 0u);  // the selector is set only after success
  }
  // No alternative has the number 3, so the encoder must refuse by the selector before it reads
  // the union.
  time.alternative = 3;
  EXPECT_EQ(encodeValue<ASN1C_Time>(time).status, ASN1RT_NO_ALTERNATIVE);
}

TEST(Names, EmptyNameAndDerOrderOfRelativeNames) {
  DecodeSession session(hex("30 00"));
  ASN1T_Name name;
  ASSERT_EQ(session.decode<ASN1C_Name>(name).status, 0);
  // An empty sequence still selects rdnSequence and gives a list with count 0, so callers can
  // follow the pointer without a special case.
  EXPECT_EQ(name.alternative, 1u);
  EXPECT_EQ(name.u.rdnSequence->count, 0u);
  EXPECT_EQ(encodeValue<ASN1C_Name>(name).bytes, hex("30 00"));

  // Two pairs out of DER order are kept as received and written sorted.
  const Bytes o = hex("30 08 06 03 55 04 0A 0C 01 4F");
  const Bytes cn = hex("30 08 06 03 55 04 03 0C 01 43");
  Bytes unsorted = tlv(0x30, tlv(0x31, concat({o, cn})));
  DecodeSession second(unsorted);
  ASN1T_Name pair;
  ASSERT_EQ(second.decode<ASN1C_Name>(pair).status, 0);
  // These pointers lead into the decoded name, which has to stay alive while they are used.
  auto* rdn = static_cast<ASN1T_RelativeDistinguishedName*>(pair.u.rdnSequence->head->data);
  auto* firstPair = static_cast<ASN1T_AttributeTypeAndValue*>(rdn->head->data);
  EXPECT_EQ(firstPair->type.arcs[3], 10u);  // the order received
  // DER sorts the members of a SET OF by their encodings. The two pairs agree up to the last arc,
  // where 03 comes before 0A, so cn is written first.
  EXPECT_EQ(encodeValue<ASN1C_Name>(pair).bytes, tlv(0x30, tlv(0x31, concat({cn, o}))));

  // An empty relative name is refused both ways.
  EXPECT_EQ(decodeValue<ASN1C_Name>(hex("30 02 31 00"), name).status, ASN1RT_CONSTRAINT);
}

TEST(GeneralNames, PointerComponentsStartNull) {
  ASN1T_AccessDescription access;
  EXPECT_EQ(access.accessLocation, nullptr);
  ASN1T_GeneralSubtree subtree;
  EXPECT_EQ(subtree.base, nullptr);
  // The free functions take a context even when, as here, nothing was allocated from it.
  Heap heap;
  asn1Free_AccessDescription(heap.ctxt(), &access);  // nothing to free, nothing to crash on
  asn1Free_GeneralSubtree(heap.ctxt(), &subtree);
}

// -- typed values through the object sets ------------------------------------

namespace {

// Walks the list in order and returns the first extension whose identifier equals the arcs, or
// null if there is none. The pointer leads into the certificate, so it lasts no longer than the
// certificate does. Tests that use the result at once rely on the fixture having that extension.
const ASN1T_Extension* findExtension(const ASN1T_TBSCertificate& tbs, std::initializer_list<uint32_t> arcs) {
  // A named copy of the arcs, since the identifier built from its pointer is used throughout the
  // loop.
  std::vector<uint32_t> v(arcs);
  ASN1TObjId id(static_cast<uint32_t>(v.size()), v.data());
  for (ASN1TListNode* node = tbs.extensions.head; node; node = node->next) {
    auto* ext = static_cast<ASN1T_Extension*>(node->data);
    if (ext->extnID == id) return ext;
  }
  return nullptr;
}

}  // namespace

TEST(TypedValues, ExtensionsAttributesAndParametersResolveThroughTheirSets) {
  Bytes input = readFixture("full_extensions_gost2012_256.der");
  DecodeSession session(input);
  ASN1T_Certificate cert;
  ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
  ASN1T_TBSCertificate& tbs = cert.tbsCertificate;

  // Extension values, their octets shared with the open type.
  const ASN1T_Extension* bc = findExtension(tbs, {2, 5, 29, 19});
  ASSERT_NE(bc, nullptr);
  // Equal pointers, not just equal octets: the open type refers to the same memory as extnValue,
  // and no second copy is made.
  EXPECT_EQ(bc->extnValueOpenType.encoded.data, bc->extnValue.data);
  // decoded is an untyped pointer and the cast is unchecked; the identifier used in the lookup
  // decides which type is right.
  auto* constraints = static_cast<ASN1T_BasicConstraintsSyntax*>(bc->extnValueOpenType.decoded);
  ASSERT_NE(constraints, nullptr);
  EXPECT_NE(constraints->cA, 0);
  EXPECT_EQ(constraints->pathLenConstraint, 3u);
  auto* tool = static_cast<ASN1T_IssuerSignTool*>(findExtension(tbs, {1, 2, 643, 100, 112})->extnValueOpenType.decoded);
  ASSERT_NE(tool, nullptr);
  EXPECT_STREQ(tool->signTool, "Signing tool");
  // Name constraints are known under the five-arc identifier only.
  EXPECT_EQ(findExtension(tbs, {2, 5, 29, 30})->extnValueOpenType.decoded, nullptr);
  EXPECT_NE(findExtension(tbs, {2, 5, 29, 30, 1})->extnValueOpenType.decoded, nullptr);
  // An extension no object knows stays octets.
  EXPECT_EQ(findExtension(tbs, {1, 3, 6, 1, 4, 1, 99999, 1})->extnValueOpenType.decoded, nullptr);

  // Key parameters of the GOST R 34.10-2012 key.
  const ASN1T_AlgorithmIdentifier& issuerKey = cert.signatureAlgorithm;
  EXPECT_TRUE(issuerKey.parameters.decoded == nullptr);  // no parameters at all
  // Name attributes: commonName typed, serialNumber (no member) raw.
  size_t typed = 0, raw = 0;
  for (ASN1TListNode* n = tbs.subject.u.rdnSequence->head; n; n = n->next) {
    auto* rdn = static_cast<ASN1T_RelativeDistinguishedName*>(n->data);
    for (ASN1TListNode* p = rdn->head; p; p = p->next) {
      (static_cast<ASN1T_AttributeTypeAndValue*>(p->data)->value.decoded ? typed : raw) += 1;
    }
  }
  EXPECT_EQ(raw, 1u);  // serialNumber
  // The subject has 26 relative names and the last holds two pairs, which makes 27 pairs: 26 typed
  // and 1 raw.
  EXPECT_EQ(typed, 26u);

  // A changed typed value is what encoding writes.
  constraints->pathLenConstraint = 7;
  Outcome written = encodeValue<ASN1C_Certificate>(cert);
  ASSERT_EQ(written.status, 0);
  EXPECT_NE(written.bytes, input);
  // The new octets are decoded separately, so the checks below see what was written and not the
  // structure changed in memory.
  DecodeSession again(written.bytes);
  ASN1T_Certificate changed;
  ASSERT_EQ(again.decode<ASN1C_Certificate>(changed).status, 0);
  auto* changedConstraints = static_cast<ASN1T_BasicConstraintsSyntax*>(
      findExtension(changed.tbsCertificate, {2, 5, 29, 19})->extnValueOpenType.decoded);
  EXPECT_EQ(changedConstraints->pathLenConstraint, 7u);
}

TEST(TypedValues, GostKeyParametersAreTyped) {
  Bytes input = readFixture("selfsigned_gost2012_256.der");
  DecodeSession session(input);
  ASN1T_Certificate cert;
  ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
  const ASN1T_AlgorithmIdentifier& key = cert.tbsCertificate.subjectPublicKeyInfo.algorithm;
  // The parameters are optional in an AlgorithmIdentifier, so their presence is settled before the
  // typed value is used.
  ASSERT_TRUE(key.presence.parametersPresent);
  auto* params = static_cast<ASN1T__gost2012_256_PubKey_Type*>(key.parameters.decoded);
  ASSERT_NE(params, nullptr);
  // Alternative 2 is the params member; the union is read through it next.
  ASSERT_EQ(params->alternative, 2u);
  // Parameter set A of a 256-bit key: 1.2.643.2.2.35.1.
  const ASN1OBJID& set = params->u.params->publicKeyParamSet;
  // With seven arcs, the indexes 5 and 6 are the last two, the ones checked below.
  ASSERT_EQ(set.count, 7u);
  EXPECT_EQ(set.arcs[5], 35u);
  EXPECT_EQ(set.arcs[6], 1u);
}

// countryName and dnQualifier values are bare PrintableString texts.
TEST(TypedValues, CountryAndQualifierAreBareTexts) {
  Bytes input = readFixture("full_extensions_rsa.der");
  DecodeSession session(input);
  ASN1T_Certificate cert;
  ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
  std::map<std::string, std::string> texts;
  for (ASN1TListNode* n = cert.tbsCertificate.subject.u.rdnSequence->head; n; n = n->next) {
    auto* rdn = static_cast<ASN1T_RelativeDistinguishedName*>(n->data);
    for (ASN1TListNode* p = rdn->head; p; p = p->next) {
      auto* pair = static_cast<ASN1T_AttributeTypeAndValue*>(p->data);
      // The attribute types here have four arcs, and the last one tells them apart: 6 for
      // countryName, 46 for dnQualifier.
      if (pair->type.count == 4 && pair->type.arcs[3] == 6) {
        // decoded points to a text pointer rather than to a structure, so one dereference gives
        // the characters, and std::string copies them.
        texts["C"] = *static_cast<const char**>(pair->value.decoded);
      } else if (pair->type.count == 4 && pair->type.arcs[3] == 46) {
        texts["dnQualifier"] = *static_cast<const char**>(pair->value.decoded);
      }
    }
  }
  // Comparing whole maps also fails when one of the two attributes was not met at all.
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{"C", "RU"}, {"dnQualifier", "qualifier"}}));
  ASN1BEREncodeBuffer out;  // holds the fresh encodings the attributes then point to
  EXPECT_EQ(encodeWith<ASN1C_Certificate>(out, cert).bytes, input);

  // No check of the length; another string type fails the name.
  const Bytes countryType = hex("06 03 55 04 06");
  // Tag 13 is PrintableString and decodes even with three letters. Tag 0C is UTF8String, which
  // this attribute does not take, and the error ends the decoding of the whole name.
  struct Case {
    const char* what;
    Bytes value;
    int status;
  } cases[] = {
      {"three letters", tlv(0x13, {'R', 'U', 'S'}), 0},
      {"UTF8String", tlv(0x0C, {'R', 'U'}), ASN1RT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds the smallest name from the inside out: the type and value pair, the SET of one
    // relative name, the SEQUENCE of names.
    Bytes name = tlv(0x30, tlv(0x31, tlv(0x30, concat({countryType, c.value}))));
    DecodeSession names(name);
    ASN1T_Name decoded;
    EXPECT_EQ(names.decode<ASN1C_Name>(decoded).status, c.status);
    // The decoded name is looked into only after success; the refused case ends with its status.
    if (c.status == 0) {
      auto* rdn = static_cast<ASN1T_RelativeDistinguishedName*>(decoded.u.rdnSequence->head->data);
      auto* pair = static_cast<ASN1T_AttributeTypeAndValue*>(rdn->head->data);
      EXPECT_STREQ(*static_cast<const char**>(pair->value.decoded), "RUS");
      ASN1BEREncodeBuffer written;
      EXPECT_EQ(encodeWith<ASN1C_Name>(written, decoded).bytes, name);
    }
  }
}

// -- received encodings ------------------------------------------------------

namespace {

// openssl verify on the self-signed certificate, its own signature included.
bool opensslVerifies(const Bytes& certificate, const std::string& name) {
  const std::string dir = X509_FIXTURE_DIR;
  // The name given by the caller picks the files, so the two certificates written by the test
  // below do not overwrite each other.
  const std::string der = dir + "/" + name + ".der";
  const std::string pem = dir + "/" + name + ".pem";
  testing_support::writeFile(der, std::string(certificate.begin(), certificate.end()));
  // Each openssl run uses the engine configuration from the fixture directory and counts as passed
  // on exit code 0 alone.
  const auto succeeds = [&dir](const std::vector<std::string>& arguments) {
    return testing_support::runOpenssl(dir + "/gost-engine.cnf", arguments).exitCode == 0;
  };
  // The order matters: verify reads the PEM file that the conversion writes, and a failed
  // conversion skips it. The certificate serves as its own CA, and -check_ss_sig adds the check of
  // its own signature.
  return succeeds({"x509", "-inform", "DER", "-in", der, "-out", pem}) &&
         succeeds({"verify", "-check_ss_sig", "-CAfile", pem, pem});
}

}  // namespace

// A GOST CA certificate whose basicConstraints carry cA as 01 01 01 (BER
// inside DER, as CAs in the field issue them): decoding, copying and encoding
// give the octets received, so the signature stays valid. A changed value is
// encoded afresh.
TEST(ReceivedEncodings, BerBooleanSurvivesDecodeCopyEncode) {
  const Bytes input = readFixture("ca_ber_boolean_gost2012_256.der");
  const Bytes berConstraints = hex("04 05 30 03 01 01 01");
  // Makes sure the fixture really carries the BER form; otherwise the comparisons below would pass
  // without testing it.
  ASSERT_NE(std::search(input.begin(), input.end(), berConstraints.begin(), berConstraints.end()), input.end());
  DecodeSession session(input);
  ASN1T_Certificate cert;
  ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
  EXPECT_EQ(encodeValue<ASN1C_Certificate>(cert).bytes, input);

  Heap heap;
  ASN1T_Certificate copy;
  asn1Copy_Certificate(heap.ctxt(), &cert, &copy);
  const Bytes written = encodeValue<ASN1C_Certificate>(copy).bytes;
  EXPECT_EQ(written, input);
  // Equal octets already imply a valid signature; this run also shows that the fixture verifies,
  // which gives the refusal at the end its meaning.
  EXPECT_TRUE(opensslVerifies(written, "written_ber_boolean"));

  auto* constraints = static_cast<ASN1T_BasicConstraintsSyntax*>(
      findExtension(copy.tbsCertificate, {2, 5, 29, 19})->extnValueOpenType.decoded);
  ASSERT_NE(constraints, nullptr);
  EXPECT_NE(constraints->cA, 0);
  // The length limit is optional, so the value and its presence bit have to be set together;
  // without the bit the field counts as absent.
  constraints->pathLenConstraint = 1;
  constraints->presence.pathLenConstraintPresent = 1;
  const Bytes changed = encodeValue<ASN1C_Certificate>(copy).bytes;
  // The fresh encoding holds two elements of three octets each, so the SEQUENCE has length 6 and
  // the OCTET STRING around it 8. cA now appears as FF.
  const Bytes freshConstraints = hex("04 08 30 06 01 01 FF 02 01 01");
  EXPECT_NE(std::search(changed.begin(), changed.end(), freshConstraints.begin(), freshConstraints.end()),
            changed.end());
  EXPECT_FALSE(opensslVerifies(changed, "changed_ber_boolean"));  // the signed octets changed
}
