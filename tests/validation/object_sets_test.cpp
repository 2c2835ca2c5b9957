// The members that the validation modules give to the sets of the earlier
// modules, found by their identifiers in the sets as built for the whole link
// unit, each an object of its own class; the identifiers they leave out find
// nothing. (Their order is checked on the generated sets, test_object_sets.py.)
#include <gtest/gtest.h>

#include "CertificateExtensionsTable.h"
#include "CryptographicMessageSyntaxTable.h"
#include "ETS-ElectronicSignatureFormats-97SyntaxTable.h"
#include "Gost-Qualified-CertificateTable.h"
#include "PKIX1Explicit88Table.h"
#include "PKIXDVCSTable.h"
#include "PKIXOCSPTable.h"
#include "PKIXTSPTable.h"
#include "ValidationTestSupport.h"

using namespace asn1data;
using asn1test::objId;

namespace {

template <class T, class Base>
bool isA(Base* object) {
  return dynamic_cast<T*>(object) != nullptr;
}

template <class Base>
struct Member {
  ASN1TObjId id;
  bool (*is)(Base*);
};

template <class Set, class Base>
void expectMembers(std::initializer_list<Member<Base>> members) {
  Set* set = Set::instance(nullptr);
  for (const Member<Base>& m : members) {
    SCOPED_TRACE(m.id.arcs[m.id.count - 1]);
    Base* found = set->lookupObject(m.id);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(m.is(found));
    EXPECT_TRUE(found->id == m.id);
  }
}

ASN1TObjId cades(uint32_t arc) { return objId({1, 2, 840, 113549, 1, 9, 16, 2, arc}); }
ASN1TObjId pkixOcsp(uint32_t arc) { return objId({1, 3, 6, 1, 5, 5, 7, 48, 1, arc}); }
ASN1TObjId ownOcsp(uint32_t arc) { return objId({1, 2, 643, 2, 2, 47, arc}); }

}  // namespace

TEST(ContributedMembers, CadesAttributes) {
  expectMembers<SupportedAttributes, ATTRIBUTE>({
      {cades(19), isA<otherSigningCertificate>},
      {cades(21), isA<certificateRefs>},
      {cades(22), isA<revocationRefs>},
      {cades(23), isA<certValues>},
      {cades(24), isA<revocationValues>},
      {cades(15), isA<sigPolicyId>},
      {cades(20), isA<contentTimestamp>},
      {cades(14), isA<signatureTimeStampToken>},
      {cades(25), isA<escTimeStamp>},
      {cades(26), isA<certCRLTimestamp>},
      {cades(27), isA<archiveTimestamp>},
      {cades(47), isA<signingCertificateV2>},  // between them, from the base module
  });
  SupportedAttributes* set = SupportedAttributes::instance(nullptr);
  for (uint32_t arc : {16u, 17u, 18u}) EXPECT_EQ(set->lookupObject(cades(arc)), nullptr) << arc;
}

TEST(ContributedMembers, OcspExtensions) {
  expectMembers<ExtensionSet, EXTENSION>({
      {pkixOcsp(3), isA<ocspCrl>},
      {ownOcsp(5), isA<ocspHistoricalRequest>},
      {pkixOcsp(4), isA<ocspResponse>},
      {pkixOcsp(6), isA<ocspArchiveCutoff>},
      {pkixOcsp(7), isA<ocspServiceLocator>},
      {ownOcsp(2), isA<ocspCRLLocator>},
      {ownOcsp(3), isA<ocspInstantRevocationIndicator>},
      {ownOcsp(4), isA<ocspInstantRevocationAnnouncementReference>},
      {ownOcsp(1), isA<ocspTreatsExpKeyOrExpCertRev>},
      {objId({1, 2, 643, 100, 112}), isA<issuerSignTool>},  // after them, from the qualified module
  });
  ExtensionSet* set = ExtensionSet::instance(nullptr);
  EXPECT_EQ(set->lookupObject(pkixOcsp(5)), nullptr);  // no check: defined, in no set
  EXPECT_EQ(set->lookupObject(pkixOcsp(2)), nullptr);  // the nonce has no object
  ocspNoCheck noCheck;
  EXPECT_TRUE(noCheck.id == pkixOcsp(5));
}

TEST(ContributedMembers, EncapsulatedContentTypes) {
  expectMembers<SupportedEContentTypes, ECONTENT_TYPE>({
      {objId({1, 2, 840, 113549, 1, 9, 16, 1, 4}), isA<e_tstInfo>},
      {objId({1, 2, 840, 113549, 1, 9, 16, 1, 7}), isA<e_dvcsRequest>},
      {objId({1, 2, 840, 113549, 1, 9, 16, 1, 8}), isA<e_dvcsResponse>},
      {objId({1, 2, 840, 113549, 1, 7, 2}), isA<e_signedData>},
  });
}
