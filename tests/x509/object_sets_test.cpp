// The X.509 object sets: each member identifier finds its own object, a
// prefix or an unknown identifier finds none, and each set is built once
// even when threads ask for it at the same moment.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "CertificateExtensionsTable.h"
#include "CodecTestSupport.h"
#include "Gost-Qualified-CertificateTable.h"
#include "PKIX1Explicit88Table.h"

using namespace asn1data;
using asn1test::objId;

TEST(ObjectSets, MembersAreFoundByTheirExactIdentifier) {
  SupportedAttributes* attributes = SupportedAttributes::instance(nullptr);
  EXPECT_NE(dynamic_cast<ogrn*>(attributes->lookupObject(objId({1, 2, 643, 100, 1}))), nullptr);
  EXPECT_NE(dynamic_cast<inn*>(attributes->lookupObject(objId({1, 2, 643, 3, 131, 1, 1}))), nullptr);
  EXPECT_NE(dynamic_cast<postalAddress*>(attributes->lookupObject(objId({2, 5, 4, 16}))), nullptr);
  EXPECT_EQ(attributes->lookupObject(objId({2, 5, 4, 5})), nullptr);               // serialNumber
  EXPECT_EQ(attributes->lookupObject(objId({1, 2, 840, 113549, 1, 9})), nullptr);  // a prefix
  EXPECT_EQ(attributes->lookupObject(ASN1TObjId()), nullptr);

  SupportedAlgorithms* algorithms = SupportedAlgorithms::instance(nullptr);
  EXPECT_NE(dynamic_cast<pbeGost28147And3411*>(
                algorithms->lookupObject(objId({1, 2, 643, 2, 2, 1, 1, 969, 1}))), nullptr);
  EXPECT_NE(dynamic_cast<dsaSHA_1*>(algorithms->lookupObject(objId({1, 2, 840, 10040, 4, 3}))), nullptr);
  // Defined, but in no set: their parameters stay raw.
  EXPECT_EQ(algorithms->lookupObject(objId({1, 2, 643, 7, 1, 1, 6, 1})), nullptr);

  ExtensionSet* extensions = ExtensionSet::instance(nullptr);
  EXPECT_NE(dynamic_cast<nameConstraints*>(extensions->lookupObject(objId({2, 5, 29, 30, 1}))), nullptr);
  EXPECT_EQ(extensions->lookupObject(objId({2, 5, 29, 30})), nullptr);
  EXPECT_EQ(extensions->lookupObject(objId({2, 5, 29, 54})), nullptr);                // inhibitAnyPolicy
  EXPECT_EQ(extensions->lookupObject(objId({1, 3, 6, 1, 5, 5, 7, 48, 1, 5})), nullptr);  // ocspNoCheck
  EXPECT_NE(dynamic_cast<issuerSignTool*>(extensions->lookupObject(objId({1, 2, 643, 100, 112}))), nullptr);

  SupportedPolicyQualifiers* qualifiers = SupportedPolicyQualifiers::instance(nullptr);
  EXPECT_NE(dynamic_cast<qtUnoticeQualifier*>(qualifiers->lookupObject(objId({1, 3, 6, 1, 5, 5, 7, 2, 2}))),
            nullptr);
}

TEST(ObjectSets, BuiltOnceUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<ExtensionSet*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = ExtensionSet::instance(nullptr); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<ExtensionSet*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0], ExtensionSet::mpInstance);
}

// The matching rules: objects of no set, each defining only its assertion
// type (bit 1 of three), with the unique-match indicator left empty.
TEST(ObjectSets, MatchingRulesStandAlone) {
  certificateExactMatch exact;
  certificateMatch match;
  certificatePairExactMatch pairExact;
  certificatePairMatch pair;
  certificateListExactMatch listExact;
  certificateListMatch list;
  algorithmIdentifierMatch algorithm;
  struct Case {
    MATCHING_RULE& rule;
    const ASN1OBJID& id;
  } cases[] = {
      {exact, id_mr_certificateExactMatch},         {match, id_mr_certificateMatch},
      {pairExact, id_mr_certificatePairExactMatch}, {pair, id_mr_certificatePairMatch},
      {listExact, id_mr_certificateListExactMatch}, {list, id_mr_certificateListMatch},
      {algorithm, id_mr_algorithmIdentifierMatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.arcs[c.id.count - 1]);
    EXPECT_EQ(c.rule.presence, 0x02);
    EXPECT_EQ(c.rule.uniqueMatchIndicator.count, 0u);
    EXPECT_TRUE(c.rule.id == ASN1TObjId(c.id));
    EXPECT_EQ(c.rule.id.count, 4u);  // 2.5.13.n
    // Presence bits, then the empty identifier, then id.
    auto* presence = reinterpret_cast<const char*>(&c.rule.presence);
    auto* indicator = reinterpret_cast<const char*>(&c.rule.uniqueMatchIndicator);
    EXPECT_LT(presence, indicator);
    EXPECT_LT(indicator, reinterpret_cast<const char*>(&c.rule.id));
    // In no set: no set answers their identifiers.
    EXPECT_EQ(SupportedAttributes::instance(nullptr)->lookupObject(c.rule.id), nullptr);
    EXPECT_EQ(SupportedAlgorithms::instance(nullptr)->lookupObject(c.rule.id), nullptr);
    EXPECT_EQ(ExtensionSet::instance(nullptr)->lookupObject(c.rule.id), nullptr);
    EXPECT_EQ(SupportedPolicyQualifiers::instance(nullptr)->lookupObject(c.rule.id), nullptr);
  }
  // Each types its assertion with its generated type.
  ASN1BEREncodeBuffer buffer;
  void* assertion = algorithm.constructASN1TAssertionType(buffer.getCtxtPtr());
  ASSERT_NE(assertion, nullptr);
  EXPECT_EQ(static_cast<ASN1T_AlgorithmIdentifier*>(assertion)->algorithm.count, 0u);
}
