// The orders in which the cases of a revoked sub-CA put that CA's
// certificate ("subca", made by tests/platform_msg/make_tsa.sh) beside the
// certificates that look like it: "subold", an earlier one of its name and
// key that expired in 2021 and was never revoked, and forged ones, expired
// too, under a look-alike of the root's name ("subforged") or signed with
// the key of the sub-CA's signer ("subselfsigned"), and certificates valid
// now that a stranger signed, of its name and key identifier with a key of
// their own ("sublookalike", and 16 distinct ones or one 16 times before
// it) or of its name and key ("substranger"), and a copy of it with a
// damaged signature ("subdamaged"). The root's CRL
// revokes the sub-CA in the cases of `subCaRevoked`, else only the expired
// one.
#ifndef VELMORA_TESTS_SUB_CA_ORDERS_H
#define VELMORA_TESTS_SUB_CA_ORDERS_H

#include <string>
#include <vector>

namespace testing_support {

struct SubCaOrder {
  const char* what;
  std::vector<std::string> stored;   // in the user's "CA" store, in this order
  std::vector<std::string> carried;  // by a message or a token, before the certificate the sub-CA issued
  bool subCaRevoked;                 // else only the expired one is
};

// The 16 look-alikes valid now that are distinct certificates
// ("sublookalike1" to "sublookalike16": the name, key identifier and key of
// "sublookalike", other serial numbers).
inline std::vector<std::string> lookAlikes() {
  std::vector<std::string> names;
  for (int i = 1; i <= 16; ++i) names.push_back("sublookalike" + std::to_string(i));
  return names;
}

inline std::vector<std::string> withSubCaLast(std::vector<std::string> names) {
  names.push_back("subca");
  return names;
}

inline const std::vector<SubCaOrder>& subCaOrders() {
  static const std::vector<SubCaOrder> orders = {
      {"stored, the expired one first", {"subold", "subca"}, {}, true},
      {"stored, the expired one last", {"subca", "subold"}, {}, true},
      {"carried, the expired one first", {}, {"subold", "subca"}, true},
      {"carried, the expired one last", {}, {"subca", "subold"}, true},
      {"carried after a forged one under the root's name", {}, {"subforged", "subca"}, true},
      {"carried after a forged one signed by a signer's key", {}, {"subselfsigned", "subca"}, true},
      {"only the expired one revoked, stored first", {"subold", "subca"}, {}, false},
      {"only the expired one revoked, carried first", {}, {"subold", "subca"}, false},
      {"carried after a look-alike valid now", {}, {"sublookalike", "subca"}, true},
      {"carried after a look-alike valid now, only the expired one revoked", {}, {"sublookalike", "subca"}, false},
      {"carried before a look-alike valid now, only the expired one revoked", {}, {"subca", "sublookalike"}, false},
      {"carried after one of its name and key a stranger signed, the expired one revoked", {}, {"substranger", "subca"},
       false},
      {"carried after a copy with a damaged signature, the expired one revoked", {}, {"subdamaged", "subca"}, false},
      {"carried before a copy with a damaged signature, the expired one revoked", {}, {"subca", "subdamaged"}, false},
      {"carried after 16 look-alikes valid now, the expired one revoked", {}, withSubCaLast(lookAlikes()), false},
      {"carried after one look-alike 16 times, the expired one revoked", {},
       withSubCaLast(std::vector<std::string>(16, "sublookalike")), false},
      {"stored after 16 look-alikes valid now, the expired one revoked", withSubCaLast(lookAlikes()), {}, false},
  };
  return orders;
}

}  // namespace testing_support

#endif
