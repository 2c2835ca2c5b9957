// Small helpers shared by the run-time tests: a context that lives for one
// test, encoding into a fresh buffer, and decoding from given octets.
#ifndef TESTS_ASN1RT_RT_FIXTURE_H
#define TESTS_ASN1RT_RT_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "asn1rt/asn1rt.h"

using Bytes = std::vector<uint8_t>;

class RtTest : public ::testing::Test {
 public:
  RtTest() : owner_(new ASN1Context()) {
    owner_->_ref();
    ctxt = owner_->getPtr();
  }
  ~RtTest() override { owner_->_unref(); }

  // Runs an encoder on a fresh growable buffer; the octets, or empty on failure
  // with the status in lastStatus.
  Bytes encode(const std::function<int(ASN1CTXT*)>& encoder) {
    EXPECT_EQ(xe_setp(ctxt, nullptr, 0), ASN1RT_OK);
    lastStatus = encoder(ctxt);
    if (lastStatus < 0) return {};
    EXPECT_EQ(static_cast<size_t>(lastStatus), xe_getLength(ctxt));
    const uint8_t* p = xe_getp(ctxt);
    return Bytes(p, p + lastStatus);
  }

  // Points decoding at the octets (kept alive by the test).
  void input(const Bytes& octets) {
    held_ = octets;
    xd_setInput(ctxt, held_.data(), held_.size());
    rtErrReset(ctxt);
  }

  ASN1Context* owner_;
  ASN1CTXT* ctxt;
  int lastStatus = 0;

 private:
  Bytes held_;
};

#endif  // TESTS_ASN1RT_RT_FIXTURE_H
