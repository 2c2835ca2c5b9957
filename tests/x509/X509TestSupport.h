// Shared by the X.509 tests: a context of the test's own, and the fixtures
// that the fixture script made in the build tree.
#ifndef TESTS_X509_X509TESTSUPPORT_H
#define TESTS_X509_X509TESTSUPPORT_H

#include <fstream>
#include <iterator>
#include <string>

#include "CodecTestSupport.h"

namespace x509test {

// A context of the test's own, as the copy and free functions take it.
class Heap {
 public:
  Heap() : context_(new ASN1Context()) { context_->_ref(); }
  ~Heap() { context_->_unref(); }
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  ASN1CTXT* ctxt() { return context_->getPtr(); }
  ASN1Context* context() { return context_; }  // to attach values to

 private:
  ASN1Context* context_;
};

#ifdef X509_FIXTURE_DIR
inline asn1test::Bytes readFixture(const std::string& name) {
  std::ifstream in(std::string(X509_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return asn1test::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#endif

}  // namespace x509test

#endif  // TESTS_X509_X509TESTSUPPORT_H
