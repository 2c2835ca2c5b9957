// The index behind object-set look-ups must name, for any identifier, every
// member that has it, first the earliest in set order: identifiers whose last
// arcs fall into one group, repeated identifiers, and identifiers without arcs.
#include <gtest/gtest.h>

#include <vector>

#include "asn1rt/generated.h"

using namespace asn1data;

namespace {

ASN1OBJID oid(std::initializer_list<uint32_t> arcs) {
  ASN1OBJID id{};
  for (uint32_t arc : arcs) id.arcs[id.count++] = arc;
  return id;
}

// What a generated set does: the first member whose identifier is equal.
template <size_t N>
int lookUp(const ObjectSetIndex<N>& index, const std::vector<ASN1OBJID>& members, const ASN1OBJID& id) {
  for (size_t i = index.first(id); i != index.kEnd; i = index.next(i)) {
    if (members[i] == id) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

TEST(ObjectSetIndex, FindsTheFirstEqualMemberInSetOrder) {
  const std::vector<ASN1OBJID> members = {
      oid({2, 5, 29, 21}),      // 0
      oid({2, 5, 29, 53}),      // 1: last arc in the group of 21
      oid({1, 2, 643, 21}),     // 2: same last arc, other identifier
      oid({2, 5, 29, 21}),      // 3: repeats member 0
      oid({2, 5, 29, 24, 21}),  // 4: longer, same last arc
      oid({}),                  // 5: no arcs
  };
  ObjectSetIndex<6> index;
  for (size_t i = 0; i < members.size(); ++i) index.add(i, members[i]);

  const struct {
    ASN1OBJID id;
    int member;
  } cases[] = {
      {oid({2, 5, 29, 21}), 0},     {oid({2, 5, 29, 53}), 1}, {oid({1, 2, 643, 21}), 2},
      {oid({2, 5, 29, 24, 21}), 4}, {oid({}), 5},             {oid({2, 5, 29, 85}), -1},
      {oid({2, 5, 29}), -1},        {oid({2, 5, 29, 22}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(lookUp(index, members, c.id), c.member);
  }

  ASN1OBJID tooLong = oid({2, 5, 29, 21});
  tooLong.count = ASN1RT_MAX_ARCS + 1;
  EXPECT_EQ(lookUp(index, members, tooLong), -1);
}

TEST(ObjectSetIndex, AnEmptySetFindsNothing) {
  ObjectSetIndex<1> index;
  EXPECT_EQ(index.first(oid({2, 5, 29, 21})), index.kEnd);
  EXPECT_EQ(index.first(oid({})), index.kEnd);
}
