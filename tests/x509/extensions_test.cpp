// Every extension and CRL entry extension of the OpenSSL-made fixtures,
// decoded from its octets with the certificate-extensions codecs, written
// back byte for byte and deep-copied: key usages, policies with CPS and
// user-notice qualifiers, general names of every form (O/R address and EDI
// party name too), name constraints, distribution points, key identifiers,
// access descriptions, policy mappings and constraints, the signing tools,
// reasons, invalidity dates, hold instructions and certificate issuers.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "CertificateExtensions.h"
#include "CodecTestSupport.h"
#include "Gost-Qualified-Certificate.h"
#include "PKIX1Explicit88.h"
#include "X509TestSupport.h"

using namespace asn1data;
using namespace asn1test;
using namespace x509test;

namespace {

std::string dotted(const ASN1OBJID& id) {
  std::string out;
  for (uint32_t i = 0; i < id.count; ++i) out += (i ? "." : "") + std::to_string(id.arcs[i]);
  return out;
}

// Decode, encode again, copy into a heap that outlives the decoding, encode the copy.
template <class Control, class Value>
void roundTrip(const Bytes& input, void (*copy)(ASN1CTXT*, Value*, Value*)) {
  // Declared outside the inner block because the copy's memory comes from it and is still read
  // after that block ends.
  Heap heap;
  Value copied{};
  {
    // The value and its session end with this block. A copy that still pointed into either would
    // be left with dead memory when it is encoded afterwards.
    Value value{};
    DecodeSession session(input);
    Outcome read = session.decode<Control>(value);
    // Leaves this function only; checkAll goes on with the next extension, so one bad value does
    // not hide the others.
    ASSERT_EQ(read.status, 0) << read.text;
    // The octets of an extension hold exactly one value, so nothing may be left over.
    EXPECT_EQ(session.consumed(), input.size());
    copy(heap.ctxt(), &value, &copied);  // before encoding repoints the holders' octets
    EXPECT_EQ(encodeValue<Control>(value).bytes, input);
  }
  // Only the copy and its heap are left at this point, which makes this the test that the copy is
  // deep.
  EXPECT_EQ(encodeValue<Control>(copied).bytes, input);
}

using Check = std::function<void(const Bytes&)>;

// Binds one codec to its copy function and hides the value type behind the common Check signature,
// so that different types fit into one map. Control has to be named by the caller; Value is
// deduced from the copy function.
template <class Control, class Value>
Check check(void (*copy)(ASN1CTXT*, Value*, Value*)) {
  return [copy](const Bytes& input) { roundTrip<Control, Value>(input, copy); };
}

const std::map<std::string, Check>& checks() {
  static const std::map<std::string, Check> table = {
      {"2.5.29.15", check<ASN1C_KeyUsage>(asn1Copy_KeyUsage)},
      {"2.5.29.37", check<ASN1C__extKeyUsage_ExtnType>(asn1Copy__extKeyUsage_ExtnType)},
      {"2.5.29.19", check<ASN1C_BasicConstraintsSyntax>(asn1Copy_BasicConstraintsSyntax)},
      {"2.5.29.32", check<ASN1C_CertificatePoliciesSyntax>(asn1Copy_CertificatePoliciesSyntax)},
      {"2.5.29.17", check<ASN1C_GeneralNames>(asn1Copy_GeneralNames)},
      {"2.5.29.18", check<ASN1C_GeneralNames>(asn1Copy_GeneralNames)},
      {"2.5.29.29", check<ASN1C_CertificateIssuer>(asn1Copy_CertificateIssuer)},
      {"2.5.29.30", check<ASN1C_NameConstraintsSyntax>(asn1Copy_NameConstraintsSyntax)},
      {"2.5.29.30.1", check<ASN1C_NameConstraintsSyntax>(asn1Copy_NameConstraintsSyntax)},
      {"2.5.29.31", check<ASN1C_CRLDistPointsSyntax>(asn1Copy_CRLDistPointsSyntax)},
      {"2.5.29.46", check<ASN1C_FreshestCRL>(asn1Copy_FreshestCRL)},
      {"2.5.29.35", check<ASN1C_AuthorityKeyIdentifier>(asn1Copy_AuthorityKeyIdentifier)},
      {"2.5.29.14", check<ASN1C_SubjectKeyIdentifier>(asn1Copy_SubjectKeyIdentifier)},
      {"1.3.6.1.5.5.7.1.1", check<ASN1C_AuthorityInfoAccessSyntax>(asn1Copy_AuthorityInfoAccessSyntax)},
      {"1.3.6.1.5.5.7.1.11", check<ASN1C_SubjectInfoAccessSyntax>(asn1Copy_SubjectInfoAccessSyntax)},
      {"2.5.29.16", check<ASN1C_PrivateKeyUsagePeriod>(asn1Copy_PrivateKeyUsagePeriod)},
      {"2.5.29.9", check<ASN1C_AttributesSyntax>(asn1Copy_AttributesSyntax)},
      {"2.5.29.33", check<ASN1C_PolicyMappingsSyntax>(asn1Copy_PolicyMappingsSyntax)},
      {"2.5.29.36", check<ASN1C_PolicyConstraintsSyntax>(asn1Copy_PolicyConstraintsSyntax)},
      {"2.5.29.54", check<ASN1C_SkipCerts>(asn1Copy_SkipCerts)},
      {"1.2.643.100.111", check<ASN1C_SubjectSignTool>(asn1Copy_SubjectSignTool)},
      {"1.2.643.100.112", check<ASN1C_IssuerSignTool>(asn1Copy_IssuerSignTool)},
      {"2.5.29.20", check<ASN1C_CRLNumber>(asn1Copy_CRLNumber)},
      {"2.5.29.21", check<ASN1C_CRLReason>(asn1Copy_CRLReason)},
      {"2.5.29.23", check<ASN1C_HoldInstruction>(asn1Copy_HoldInstruction)},
      {"2.5.29.24", check<ASN1C_InvalidityDate>(asn1Copy_InvalidityDate)},
      {"2.5.29.28", check<ASN1C_IssuingDistPointSyntax>(asn1Copy_IssuingDistPointSyntax)},
  };
  return table;
}

// Checks each extension of the list; gives the identifiers met.
std::set<std::string> checkAll(const ASN1TSeqOfList& extensions) {
  // Filled for the callers, who compare it with the identifiers they expect; a list without nodes
  // gives an empty set.
  std::set<std::string> seen;
  for (ASN1TListNode* node = extensions.head; node != nullptr; node = node->next) {
    auto* ext = static_cast<ASN1T_Extension*>(node->data);
    std::string id = dotted(ext->extnID);
    // Recorded before the table is consulted, so identifiers without a codec are reported as well.
    seen.insert(id);
    auto found = checks().find(id);
    if (found == checks().end()) continue;  // a private extension of the fixtures
    // Adds the identifier to failures reported from inside the check, which itself sees nothing
    // but octets.
    SCOPED_TRACE(id);
    // The check gets its own copy of the octets and decodes them anew; the typed value already
    // attached to the extension plays no part here.
    found->second(Bytes(ext->extnValue.data, ext->extnValue.data + ext->extnValue.numocts));
  }
  return seen;
}

}  // namespace

// The parameter is the file name of a certificate fixture that carries the full set of extensions.
class CertificateExtensionValues : public ::testing::TestWithParam<const char*> {};

TEST_P(CertificateExtensionValues, EveryExtensionRoundTrips) {
  Bytes input = readFixture(GetParam());
  DecodeSession session(input);
  ASN1T_Certificate cert;
  ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
  // Round-trips the extensions that have a codec and keeps their identifiers for the completeness
  // check.
  std::set<std::string> seen = checkAll(cert.tbsCertificate.extensions);
  // checkAll looks at whatever is there, so an extension missing from the fixture would go
  // unnoticed without this list. An entry added to the table for certificates belongs here too.
  for (const char* id : {"2.5.29.15", "2.5.29.37", "2.5.29.19", "2.5.29.32", "2.5.29.17", "2.5.29.18",
                         "2.5.29.30", "2.5.29.30.1", "2.5.29.31", "2.5.29.46", "2.5.29.35", "2.5.29.14",
                         "1.3.6.1.5.5.7.1.1", "1.3.6.1.5.5.7.1.11", "2.5.29.16", "2.5.29.9", "2.5.29.33",
                         "2.5.29.36", "2.5.29.54", "1.2.643.100.111", "1.2.643.100.112"}) {
    // A set holds an identifier at most once, so the count is 1 for present and 0 for missing;
    // repeated extensions do not show.
    EXPECT_EQ(seen.count(id), 1u) << id;
  }
}

// Without a name generator GoogleTest numbers these tests, 0 for the RSA fixture and 1 for the
// GOST one.
INSTANTIATE_TEST_SUITE_P(Fixtures, CertificateExtensionValues,
                         ::testing::Values("full_extensions_rsa.der", "full_extensions_gost2012_256.der"));

TEST(CrlExtensionValues, EntryAndListExtensionsRoundTrip) {
  Bytes input = readFixture("crl_rsa_entries.der");
  DecodeSession session(input);
  ASN1T_CertificateList crl;
  ASSERT_EQ(session.decode<ASN1C_CertificateList>(crl).status, 0);
  // The extensions of the list as a whole come first; those of the single entries are merged into
  // the same set below.
  std::set<std::string> seen = checkAll(crl.tbsCertList.crlExtensions);
  for (ASN1TListNode* node = crl.tbsCertList.revokedCertificates.head; node; node = node->next) {
    auto* entry = static_cast<ASN1T_TBSCertList_revokedCertificates_element*>(node->data);
    // Entry extensions are optional, and the list is meaningful only when its presence bit is set.
    if (entry->presence.crlEntryExtensionsPresent) {
      std::set<std::string> more = checkAll(entry->crlEntryExtensions);
      seen.insert(more.begin(), more.end());
    }
  }
  // The identifiers are looked for in the union, so no single entry has to carry all the entry
  // extensions.
  for (const char* id : {"2.5.29.20", "2.5.29.28", "2.5.29.46", "2.5.29.21", "2.5.29.24", "2.5.29.23",
                         "2.5.29.29"}) {
    EXPECT_EQ(seen.count(id), 1u) << id;
  }
}

// Writing an extension without held octets encodes its typed value afresh
// into a buffer that starts short and grows: values of every size come out
// byte for byte. With the received octets held, those are written.
TEST(ExtensionTypedValues, ReencodedAtEverySize) {
  // The three sizes also cross the forms of the DER length. One name gives a value of 21 octets
  // with a one-octet length, 8 names give 155 with the form 81, and 900 names give 18794 with the
  // form 82.
  for (size_t names : {size_t{1}, size_t{8}, size_t{900}}) {
    Bytes generalNames;
    for (size_t i = 0; i < names; ++i) {
      // The number makes the names differ in content and, from host10 on, in length, so an
      // exchanged or cut name would show.
      std::string host = "host" + std::to_string(i) + ".example.org";
      generalNames = concat({generalNames, tlv(0x82, Bytes(host.begin(), host.end()))});
    }
    Bytes value = tlv(0x30, generalNames);
    // An extension without the critical element, which is how a false value is written, so the
    // encoder can reproduce the input exactly.
    Bytes input = tlv(0x30, concat({tlv(0x06, {0x55, 0x1D, 0x11}), tlv(0x04, value)}));
    SCOPED_TRACE(value.size());

    DecodeSession session(input);
    ASN1T_Extension ext;
    ASSERT_EQ(session.decode<ASN1C_Extension>(ext).status, 0);
    // The second encoding below has nothing to work from but this typed value.
    ASSERT_NE(ext.extnValueOpenType.decoded, nullptr);
    // Remembers where the received octets lie; comparing addresses later tells whether they were
    // reused or replaced.
    const uint8_t* held = ext.extnValue.data;
    // Declared here because the fresh octets are read through ext.extnValue after the encoding
    // call has returned.
    ASN1BEREncodeBuffer buffer;
    EXPECT_EQ(encodeWith<ASN1C_Extension>(buffer, ext).bytes, input);
    EXPECT_EQ(ext.extnValue.data, held);  // the received octets stand for the unchanged value
    // Drops the received octets and leaves the typed value, which makes the encoder take the other
    // path.
    ext.extnValueOpenType.encoded = {0, nullptr};
    EXPECT_EQ(encodeWith<ASN1C_Extension>(buffer, ext).bytes, input);
    EXPECT_NE(ext.extnValue.data, held);  // written from the typed value
    // The encoder has updated extnValue as well, so its pointer and length describe the newly
    // written value.
    EXPECT_EQ(Bytes(ext.extnValue.data, ext.extnValue.data + ext.extnValue.numocts), value);
  }
}

TEST(GeneralNameForms, EveryAlternativeOfTheFixtures) {
  Bytes input = readFixture("full_extensions_rsa.der");
  DecodeSession session(input);
  ASN1T_Certificate cert;
  ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
  // Collects the forms over both extensions, since they only have to be complete together.
  std::set<uint32_t> forms;
  for (ASN1TListNode* node = cert.tbsCertificate.extensions.head; node; node = node->next) {
    auto* ext = static_cast<ASN1T_Extension*>(node->data);
    std::string id = dotted(ext->extnID);
    // Limits the walk to the two alternative-name extensions, for subject and issuer, whose values
    // are GeneralNames.
    if (id != "2.5.29.17" && id != "2.5.29.18") continue;
    // The octets are decoded again on their own here, independently of the typed value that the
    // certificate holds.
    Bytes octets(ext->extnValue.data, ext->extnValue.data + ext->extnValue.numocts);
    DecodeSession names(octets);
    ASN1T_GeneralNames list;
    ASSERT_EQ(names.decode<ASN1C_GeneralNames>(list).status, 0);
    for (ASN1TListNode* n = list.head; n; n = n->next) {
      auto* name = static_cast<ASN1T_GeneralName*>(n->data);
      forms.insert(name->alternative);
      // The alternative has to be tested first, because x400Address shares its storage with the
      // other forms.
      if (name->alternative == 4) {  // the O/R address, explicitly tagged throughout
        const ASN1T_BuiltInStandardAttributes& std = name->u.x400Address->built_in_standard_attributes;
        EXPECT_STREQ(std.organization_name, "ACME");
        EXPECT_STREQ(std.personal_name.surname, "Smith");
        EXPECT_EQ(std.organizational_unit_names.n, 2u);
        EXPECT_EQ(name->u.x400Address->extension_attributes.count, 2u);
      }
      if (name->alternative == 6) {
        EXPECT_TRUE(name->u.ediPartyName->presence.nameAssignerPresent);
        EXPECT_STREQ(name->u.ediPartyName->partyName.u.printableString, "EDI party");
      }
    }
  }
  // The alternatives count from 1, one above the context tag: the form with tag [0] is 1 and the
  // one with tag [8] is 9. The whole range must have been met.
  EXPECT_EQ(forms, (std::set<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Issuer names inside a key identifier or a distribution point and the
// extension lists inside a CRL are bare lists; the lists that are values of
// their own keep their context reference.
static_assert(std::is_same_v<decltype(ASN1T_AuthorityKeyIdentifier::authorityCertIssuer), ASN1TSeqOfList>);
// These checks cost nothing at run time; a member given another list type stops the compilation
// here.
static_assert(std::is_same_v<decltype(ASN1T_DistributionPoint::cRLIssuer), ASN1TSeqOfList>);
static_assert(std::is_same_v<decltype(ASN1T_TBSCertList::crlExtensions), ASN1TSeqOfList>);
static_assert(std::is_same_v<decltype(ASN1T_TBSCertList_revokedCertificates_element::crlEntryExtensions),
                             ASN1TSeqOfList>);
// Here begin the members with list types of their own, in contrast to the bare lists before them.
static_assert(std::is_same_v<decltype(ASN1T_IssuerSerial::issuer), ASN1T_GeneralNames>);
static_assert(std::is_same_v<decltype(ASN1T_TBSCertList::revokedCertificates),
                             ASN1T__SeqOfTBSCertList_revokedCertificates_element>);

TEST(PlainListMembers, CrlIssuerOfADistributionPointRoundTrips) {
  Bytes input = readFixture("full_extensions_rsa.der");
  DecodeSession session(input);
  ASN1T_Certificate cert;
  ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
  // Counts the points with an issuer. The checks sit inside two conditions, and without the count
  // they could be skipped with the test still passing.
  size_t issuers = 0;
  for (ASN1TListNode* node = cert.tbsCertificate.extensions.head; node; node = node->next) {
    auto* ext = static_cast<ASN1T_Extension*>(node->data);
    if (dotted(ext->extnID) != "2.5.29.31") continue;
    // Uses the typed value that decoding the certificate attached to the extension, so the list is
    // not decoded a second time.
    auto* points = static_cast<ASN1T_CRLDistPointsSyntax*>(ext->extnValueOpenType.decoded);
    ASSERT_NE(points, nullptr);
    for (ASN1TListNode* p = points->head; p; p = p->next) {
      auto* point = static_cast<ASN1T_DistributionPoint*>(p->data);
      // cRLIssuer is optional, and a point without one is passed over.
      if (!point->presence.cRLIssuerPresent) continue;
      ++issuers;
      ASSERT_EQ(point->cRLIssuer.count, 1u);
      EXPECT_EQ(static_cast<ASN1T_GeneralName*>(point->cRLIssuer.head->data)->alternative, 5u);  // directoryName

      Heap heap;
      ASN1T_DistributionPoint copy;
      asn1Copy_DistributionPoint(heap.ctxt(), point, &copy);  // before encoding repoints the names' octets
      ASSERT_EQ(copy.cRLIssuer.count, 1u);
      // Different first nodes show that the list was duplicated and not merely referred to.
      EXPECT_NE(copy.cRLIssuer.head, point->cRLIssuer.head);
      ASN1BEREncodeBuffer out, outCopy;  // hold the fresh encodings the names then point to
      Bytes encoded = encodeWith<ASN1C_DistributionPoint>(out, *point).bytes;
      // The original is encoded first and sets the expected octets; the copy has to produce the
      // same ones from its own nodes.
      EXPECT_EQ(encodeWith<ASN1C_DistributionPoint>(outCopy, copy).bytes, encoded);
      ASN1T_DistributionPoint again;
      DecodeSession reread(encoded);
      ASSERT_EQ(reread.decode<ASN1C_DistributionPoint>(again).status, 0);
      EXPECT_EQ(again.cRLIssuer.count, 1u);
      asn1Free_DistributionPoint(heap.ctxt(), &copy);
      // Freeing resets the list head, so the structure does not keep a pointer to released nodes.
      EXPECT_EQ(copy.cRLIssuer.head, nullptr);
    }
  }
  EXPECT_EQ(issuers, 1u);
}

TEST(PlainListMembers, EmptyEntryExtensionsBreakTheirSize) {
  // A serial number and a date, followed by 30 00, an extension list that is present but has no
  // members.
  const Bytes entry = tlv(0x30, concat({hex("02 01 05 17 0D 32 36 30 31 30 31 30 30 30 30 30 30 5A"),
                                        hex("30 00")}));
  DecodeSession session(entry);
  ASN1T_TBSCertList_revokedCertificates_element decoded;
  Outcome read = session.decode<ASN1C_TBSCertList_revokedCertificates_element>(decoded);
  EXPECT_EQ(read.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(read.text, "pvalue->count");

  ASN1T_TBSCertList_revokedCertificates_element value;
  // The serial number is held as text and may be written in decimal; this is the same value as 02
  // 01 05 above.
  value.userCertificate = "5";
  value.revocationDate.alternative = 1;
  value.revocationDate.u.utcTime = "260101000000Z";
  // The list itself stays as constructed, with a count of 0. Setting the bit makes the encoder
  // visit it and run into the size constraint; without the bit it would be taken as absent.
  value.presence.crlEntryExtensionsPresent = 1;
  Outcome written = encodeValue<ASN1C_TBSCertList_revokedCertificates_element>(value);
  EXPECT_EQ(written.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(written.text, "pvalue->count");
  EXPECT_EQ(written.number, "0");
}

// The value of an other name counts as found at its place: another element
// there is left over (-10); a name ending after its type-id misses it (-8).
// An indefinite wrapper's end-of-contents is consumed.
TEST(GeneralNameForms, OtherNameValueCountedAsFoundByPosition) {
  const Bytes typeId = hex("06 03 2A 03 04");
  const Bytes value = hex("02 01 05");
  // In the indefinite case the four zero octets are two end marks, the first for the value's
  // wrapper and the second for the name. The last case gives the outer element a definite length,
  // so the inner wrapper reaches its end without a mark.
  struct Case {
    const char* what;
    Bytes input;
    int status;
  } cases[] = {
      {"type-id and value", tlv(0xA0, concat({typeId, tlv(0xA0, value)})), 0},
      {"indefinite lengths", concat({hex("A0 80"), typeId, hex("A0 80"), value, hex("00 00 00 00")}), 0},
      {"another element in the value's place", tlv(0xA0, concat({typeId, hex("81 01 00")})),
       ASN1RT_EXTRA_ELEMENT},
      {"ending after type-id", tlv(0xA0, typeId), ASN1RT_MISSING_ELEMENT},
      {"indefinite wrapper without its end", tlv(0xA0, concat({typeId, hex("A0 80"), value})), ASN1RT_BAD_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeSession session(c.input);
    ASN1T_GeneralName name;
    // Success and failure go through the same comparison; after an expected failure the loop moves
    // on without touching the name.
    ASSERT_EQ(session.decode<ASN1C_GeneralName>(name).status, c.status);
    if (c.status != 0) continue;
    // For the indefinite form this includes the end marks, which belong to the element though they
    // carry no content.
    EXPECT_EQ(session.consumed(), c.input.size());
    ASSERT_EQ(name.alternative, 1u);
    const ASN1TOpenType& held = name.u.otherName->value;
    // The open type keeps the inner element with its own tag and length, but not the [0] wrapper
    // around it.
    EXPECT_EQ(Bytes(held.data, held.data + held.numocts), value);
    // Output has definite lengths whatever the input had: the indefinite case comes in with 16
    // octets and goes out with 12.
    EXPECT_EQ(encodeValue<ASN1C_GeneralName>(name).bytes, tlv(0xA0, concat({typeId, tlv(0xA0, value)})));
  }
}

// The other name and the other name forms are written inline under an
// implicit tag, which they carry as their own identifier: standalone they
// write the octets their outer types write for them, and read them back.
namespace {

const Bytes kTypeId = hex("06 03 2A 03 04");          // 1.2.3.4
// A named constant, since the test below stores a pointer to its octets in an open type.
const Bytes kOtherValue = hex("02 01 05");
// Two identifiers of five octets each, one directly after the other, without a tag of their own
// around them.
const Bytes kFormIds = hex("06 03 55 04 03 06 03 2A 03 04");  // 2.5.4.3, 1.2.3.4 as stored

}  // namespace

TEST(InlineTaggedTypes, StandaloneOtherNameEncodesAsItsGeneralName) {
  const Bytes expected = tlv(0xA0, concat({kTypeId, tlv(0xA0, kOtherValue)}));
  ASN1T_GeneralName_otherName other;
  other.type_id = objId({1, 2, 3, 4});
  other.value.numocts = static_cast<uint32_t>(kOtherValue.size());
  // The open type refers to the constant's memory, so the octets have to outlive the encoding
  // calls.
  other.value.data = kOtherValue.data();
  ASN1T_GeneralName name;
  name.alternative = 1;
  // The name borrows a local object; nothing here frees it, and it has to live as long as the name
  // is used.
  name.u.otherName = &other;
  EXPECT_EQ(encodeValue<ASN1C_GeneralName_otherName>(other).bytes, expected);
  // The general name adds no layer of its own: tag A0 is already the one that the other name
  // writes standing alone.
  EXPECT_EQ(encodeValue<ASN1C_GeneralName>(name).bytes, expected);

  DecodeSession session(expected);
  ASN1T_GeneralName_otherName decoded;
  ASSERT_EQ(session.decode<ASN1C_GeneralName_otherName>(decoded).status, 0);
  EXPECT_EQ(session.consumed(), expected.size());
  EXPECT_EQ(dotted(decoded.type_id), "1.2.3.4");
  EXPECT_EQ(Bytes(decoded.value.data, decoded.value.data + decoded.value.numocts), kOtherValue);
}

TEST(InlineTaggedTypes, StandaloneOtherNameFormsEncodeAsInNameForms) {
  const Bytes expected = tlv(0xA1, kFormIds);
  // One array serves both structures below, which store just a pointer and a count.
  ASN1TObjId ids[] = {objId({2, 5, 4, 3}), objId({1, 2, 3, 4})};
  ASN1T_NameForms_otherNameForms forms;
  forms.n = 2;
  forms.elem = ids;
  ASN1T_NameForms nameForms;
  // The member is optional inside NameForms, so the encoder needs the bit besides the count and
  // the elements.
  nameForms.presence.otherNameFormsPresent = 1;
  nameForms.otherNameForms.n = 2;
  nameForms.otherNameForms.elem = ids;
  EXPECT_EQ(encodeValue<ASN1C_NameForms_otherNameForms>(forms).bytes, expected);
  // The outer type puts a SEQUENCE around the same octets, tag A1 included.
  EXPECT_EQ(encodeValue<ASN1C_NameForms>(nameForms).bytes, tlv(0x30, expected));

  DecodeSession session(expected);
  ASN1T_NameForms_otherNameForms decoded;
  ASSERT_EQ(session.decode<ASN1C_NameForms_otherNameForms>(decoded).status, 0);
  EXPECT_EQ(session.consumed(), expected.size());
  ASSERT_EQ(decoded.n, 2u);
  EXPECT_EQ(dotted(decoded.elem[0]), "2.5.4.3");
  EXPECT_EQ(dotted(decoded.elem[1]), "1.2.3.4");
}

TEST(InlineTaggedTypes, OnlyTheCarriedTagIsMatched) {
  using Decode = std::function<int(const Bytes&)>;
  // Wrapped as a function from octets to status, so that one table can drive decoders of two
  // different types.
  const Decode otherName = [](const Bytes& input) {
    ASN1T_GeneralName_otherName value;
    return decodeValue<ASN1C_GeneralName_otherName>(input, value).status;
  };
  const Decode otherNameForms = [](const Bytes& input) {
    ASN1T_NameForms_otherNameForms value;
    return decodeValue<ASN1C_NameForms_otherNameForms>(input, value).status;
  };
  // The contents stay the same over the other-name cases and only the outer tag varies, so the
  // status depends on that tag alone.
  const Bytes otherContents = concat({kTypeId, tlv(0xA0, kOtherValue)});
  struct Case {
    const char* what;
    // A reference to one of the two decoders above, which are declared before the table and so
    // outlive it.
    const Decode& decode;
    Bytes input;
    int status;
  } cases[] = {
      {"other name under [0]", otherName, tlv(0xA0, otherContents), 0},
      {"other name under SEQUENCE", otherName, tlv(0x30, otherContents), ASN1RT_NOT_FOUND},
      {"other name under [1]", otherName, tlv(0xA1, otherContents), ASN1RT_NOT_FOUND},
      {"name forms under [1]", otherNameForms, tlv(0xA1, kFormIds), 0},
      {"name forms under SET", otherNameForms, tlv(0x31, kFormIds), ASN1RT_NOT_FOUND},
      {"name forms under SEQUENCE", otherNameForms, tlv(0x30, kFormIds), ASN1RT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A wrong tag gives ASN1RT_NOT_FOUND, even for SEQUENCE or SET, the tags such a type would
    // have without the implicit one.
    EXPECT_EQ(c.decode(c.input), c.status);
  }
}
