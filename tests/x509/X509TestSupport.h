// Shared by the X.509 tests: the fixtures that the fixture script made in the
// build tree.
#ifndef TESTS_X509_X509TESTSUPPORT_H
#define TESTS_X509_X509TESTSUPPORT_H

#include <string>

#include "CodecTestSupport.h"

namespace x509test {

using asn1test::Heap;

#ifdef X509_FIXTURE_DIR
inline asn1test::Bytes readFixture(const std::string& name) {
  return asn1test::readFile(std::string(X509_FIXTURE_DIR) + "/" + name);
}
#endif

}  // namespace x509test

#endif  // TESTS_X509_X509TESTSUPPORT_H
