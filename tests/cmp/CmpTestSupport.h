// Shared by the certificate-management tests: a value decoded, deep-copied
// into a heap of its own, the source's heap dropped, and the copy encoded;
// and the fixtures that the fixture script made in the build tree.
#ifndef TESTS_CMP_CMPTESTSUPPORT_H
#define TESTS_CMP_CMPTESTSUPPORT_H

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BerTestSupport.h"
#include "CodecTestSupport.h"

namespace cmptest {

using asn1test::Bytes;
using asn1test::concat;
using asn1test::hex;
using asn1test::objId;
using asn1test::octets;
using asn1test::seq;
using asn1test::tlv;

// -- DER built in the tests ---------------------------------------------------

inline Bytes utf8(const std::string& s) { return tlv(0x0C, Bytes(s.begin(), s.end())); }
inline Bytes name(const std::string& commonName) {
  return seq({tlv(0x31, seq({hex("06 03 55 04 03"), utf8(commonName)}))});
}
inline Bytes utcTime() { return tlv(0x17, Bytes{'2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}); }
inline Bytes generalizedTime() {
  const std::string t = "20260101000000Z";
  return tlv(0x18, Bytes(t.begin(), t.end()));
}
// An algorithm that no set knows, without parameters.
inline Bytes someAlgorithm() { return seq({hex("06 03 2A 03 04")}); }
// Certificates and CRLs with every mandatory part and nothing more.
inline Bytes certificate(const std::string& subject) {
  const Bytes key = seq({someAlgorithm(), hex("03 02 00 AA")});
  const Bytes tbs = seq({hex("02 01 01"), someAlgorithm(), name("CA"), seq({utcTime(), utcTime()}), name(subject), key});
  return seq({tbs, someAlgorithm(), hex("03 02 00 BB")});
}
inline Bytes crl() { return seq({seq({someAlgorithm(), name("CA"), utcTime()}), someAlgorithm(), hex("03 02 00 CC")}); }

// What became of one input: the decoder's status and how much it read, and
// the encoding of the copy (empty unless the decode succeeded).
struct CopyOutcome {
  int status = 0;
  size_t consumed = 0;
  asn1test::Outcome copy;
};

// Decodes `input` as Value, copies the value into a heap of the test's own,
// frees the source and drops its heap, then encodes the copy: any part the
// copy shared with its source would be read after its heap is gone.
template <class Control, class Value>
CopyOutcome decodeCopyEncode(const Bytes& input, void (*copy)(ASN1CTXT*, Value*, Value*),
                             void (*release)(ASN1CTXT*, Value*)) {
  CopyOutcome out;
  asn1test::Heap heap;
  auto copied = std::make_unique<Value>();
  {
    asn1test::DecodeSession session(input);
    Value value;
    out.status = session.decode<Control>(value).status;
    out.consumed = session.consumed();
    if (out.status == 0) copy(heap.ctxt(), &value, copied.get());
    if (release) release(session.ctxt(), &value);
  }
  if (out.status == 0) {
    ASN1BEREncodeBuffer buffer;
    out.copy = asn1test::encodeWith<Control>(buffer, *copied);
  }
  return out;
}

// Every case that decodes re-encodes from its copy to `der` (the input
// itself unless told), and so does its indefinite-length twin but for the
// length forms of the open types it keeps as received; a constructed one
// without its outer end-of-contents fails with -5.
struct CodecCase {
  const char* what;
  Bytes input;
  int status;
  Bytes der = {};
};

template <class Control, class Value>
void checkRoundTrips(const std::vector<CodecCase>& cases, void (*copy)(ASN1CTXT*, Value*, Value*),
                     void (*release)(ASN1CTXT*, Value*)) {
  auto run = [&](const Bytes& input) { return decodeCopyEncode<Control, Value>(input, copy, release); };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.what);
    CopyOutcome read = run(c.input);
    ASSERT_EQ(read.status, c.status);
    if (c.status != 0) continue;
    const Bytes& der = c.der.empty() ? c.input : c.der;
    EXPECT_EQ(read.consumed, c.input.size());
    EXPECT_EQ(read.copy.status, 0);
    EXPECT_EQ(read.copy.bytes, der);
    CopyOutcome ber = run(asn1test::indefinite(c.input));
    EXPECT_EQ(ber.status, 0);
    EXPECT_EQ(asn1test::definite(ber.copy.bytes), der);
    if (c.input[0] & 0x20) {
      EXPECT_EQ(run(asn1test::indefinite(c.input, 0)).status, ASN1RT_BAD_LENGTH);
    }
  }
}

// The encoding of `input` decoded as Value and written again through its
// control class, which tags it as the type owns.
template <class Control, class Value>
Bytes throughControl(const Bytes& input) {
  asn1test::DecodeSession session(input);
  Value value;
  if (session.decode<Control>(value).status != 0) return {};
  return asn1test::encodeValue<Control>(value).bytes;
}

// A CHOICE whose alternative holds no value of its own, or that names none,
// copies as its number alone: true when the copy has that number and no
// alternative block.
template <class Value>
bool copiesAsNumberAlone(void (*copy)(ASN1CTXT*, Value*, Value*), uint32_t alternative) {
  asn1test::Heap heap;
  Value value, copied;
  value.alternative = alternative;
  std::memset(&value.u, 0, sizeof value.u);
  copy(heap.ctxt(), &value, &copied);
  Value empty;
  std::memset(&empty.u, 0, sizeof empty.u);
  return copied.alternative == alternative && std::memcmp(&copied.u, &empty.u, sizeof empty.u) == 0;
}

#ifdef CMP_FIXTURE_DIR
inline std::string fixturePath(const std::string& name) { return std::string(CMP_FIXTURE_DIR) + "/" + name; }

inline Bytes readFixture(const std::string& name) { return asn1test::readFile(fixturePath(name)); }

// One line of the fixture list: name, the type it decodes as, and what the
// tests expect of it.
struct Fixture {
  std::string name, type, expectation;
};

// Empty when the fixture script found no openssl command.
inline std::vector<Fixture> listedFixtures() {
  std::vector<Fixture> out;
  std::ifstream in(fixturePath("fixtures.txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Fixture f;
    if (fields >> f.name >> f.type >> f.expectation) out.push_back(f);
  }
  return out;
}
#endif

}  // namespace cmptest

#endif  // TESTS_CMP_CMPTESTSUPPORT_H
