// CMP messages made by OpenSSL's command line against its mock server, under
// a password-based MAC and under signatures, and PKCS #10 requests made by
// `openssl req`: each decodes, deep-copies and re-encodes byte for byte, its
// indefinite-length twin decodes to the same value, and OpenSSL still accepts
// the protection or self-signature of the copy's encoding. The bodies that
// only later revisions of the protocol have are refused, and so is a message
// nested deeper than the decoder's limit.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CmpTestSupport.h"
#include "PKIXCMP.h"
#include "PKIXCMPTable.h"
#include "child_process.h"

using namespace asn1data;
using namespace asn1test;
using namespace cmptest;

namespace {

CopyOutcome roundTrip(const std::string& type, const Bytes& input) {
  if (type == "PKIMessage") {
    return decodeCopyEncode<ASN1C_PKIMessage, ASN1T_PKIMessage>(input, asn1Copy_PKIMessage, asn1Free_PKIMessage);
  }
  if (type == "CertificationRequest") {
    return decodeCopyEncode<ASN1C_CertificationRequest, ASN1T_CertificationRequest>(
        input, asn1Copy_CertificationRequest, asn1Free_CertificationRequest);
  }
  return decodeCopyEncode<ASN1C_CertReqMessages, ASN1T_CertReqMessages>(input, asn1Copy_CertReqMessages,
                                                                        asn1Free_CertReqMessages);
}

// OpenSSL's verdicts on copies standing in for the fixtures they are named
// by, asked of one process: the names of those whose protection or
// self-signature holds.
std::set<std::string> opensslAccepts(const std::vector<std::pair<std::string, Bytes>>& copies) {
  if (copies.empty()) return {};
  testing_support::TempDir dir;
  std::vector<std::string> arguments{CMP_FIXTURE_SCRIPT, "--check", CMP_FIXTURE_DIR};
  for (const auto& [name, bytes] : copies) {
    const std::string path = dir.file(name + ".der");
    testing_support::writeFile(path, std::string(bytes.begin(), bytes.end()));
    arguments.insert(arguments.end(), {name, path});
  }
  std::istringstream lines(testing_support::runChild(PYTHON_EXECUTABLE, arguments, {}).output);
  std::set<std::string> accepted;
  for (std::string name, verdict; lines >> name >> verdict;) {
    if (verdict == "holds") accepted.insert(name);
  }
  return accepted;
}

std::vector<Fixture> fixturesExpecting(const std::string& expectation) {
  std::vector<Fixture> out;
  for (const Fixture& f : listedFixtures()) {
    if (f.expectation == expectation) out.push_back(f);
  }
  return out;
}

// A decoded fixture message whose parts live as long as the object.
class Message {
 public:
  explicit Message(const std::string& name) : session_(readFixture(name + ".der")) {
    status_ = session_.decode<ASN1C_PKIMessage>(value_).status;
  }
  int status() const { return status_; }
  ASN1T_PKIMessage& operator*() { return value_; }
  ASN1T_PKIMessage* operator->() { return &value_; }
  ASN1CTXT* ctxt() { return session_.ctxt(); }

 private:
  DecodeSession session_;
  ASN1T_PKIMessage value_;
  int status_ = 0;
};

template <class T>
T* first(const ASN1TSeqOfList& list) {
  return list.count > 0 ? static_cast<T*>(list.head->data) : nullptr;
}



}  // namespace

TEST(Fixtures, EveryMessageCopiesByteForByteAndKeepsItsProtection) {
  const std::vector<Fixture> fixtures = fixturesExpecting("roundtrip");
  if (fixtures.empty()) GTEST_SKIP() << "no openssl command: no fixtures were made";
  std::vector<std::pair<std::string, Bytes>> copies;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const Bytes input = readFixture(f.name + ".der");
    ASSERT_FALSE(input.empty());
    CopyOutcome read = roundTrip(f.type, input);
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(read.consumed, input.size());
    ASSERT_EQ(read.copy.status, 0);
    EXPECT_EQ(read.copy.bytes, input);

    // Open types that no set resolves keep the octets they arrived in.
    CopyOutcome ber = roundTrip(f.type, indefinite(input));
    EXPECT_EQ(ber.status, 0);
    EXPECT_EQ(definite(ber.copy.bytes), input);

    if (f.type != "CertReqMessages") copies.emplace_back(f.name, read.copy.bytes);
  }
  const std::set<std::string> accepted = opensslAccepts(copies);
  for (const auto& copy : copies) {
    EXPECT_EQ(accepted.count(copy.first), 1u) << copy.first << ": OpenSSL refuses the copy";
  }
}

// A protection is computed over ProtectedPart: made of a received message's
// header and body, it writes exactly their octets in the message.
TEST(Fixtures, ProtectedPartIsTheHeaderAndBodyAsReceived) {
  const std::vector<Fixture> fixtures = fixturesExpecting("roundtrip");
  if (fixtures.empty()) GTEST_SKIP() << "no openssl command: no fixtures were made";
  for (const Fixture& f : fixtures) {
    if (f.type != "PKIMessage") continue;
    SCOPED_TRACE(f.name);
    const Bytes input = readFixture(f.name + ".der");
    const std::vector<Element> parts = children(input, readElement(input, 0));
    ASSERT_GE(parts.size(), 3u);  // protected: header, body, protection
    Message message(f.name);
    ASSERT_EQ(message.status(), 0);
    Heap heap;
    ASN1T_ProtectedPart protectedPart;
    asn1Copy_PKIHeader(heap.ctxt(), &message->header, &protectedPart.header);
    asn1Copy_PKIBody(heap.ctxt(), &message->body, &protectedPart.body);
    EXPECT_EQ(encodeValue<ASN1C_ProtectedPart>(protectedPart).bytes,
              seq({bytesOf(input, parts[0]), bytesOf(input, parts[1])}));
  }
}

TEST(Fixtures, BodiesOfLaterProtocolRevisionsAreRefused) {
  const std::vector<Fixture> fixtures = fixturesExpecting("unsupported");
  if (fixtures.empty()) GTEST_SKIP() << "no openssl command: no fixtures were made";
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);  // certConf [24], pollReq [25], pollRep [26]
    EXPECT_EQ(roundTrip(f.type, readFixture(f.name + ".der")).status, ASN1RT_NO_ALTERNATIVE);
  }
}

TEST(Fixtures, MessagesCarryTheirBodiesAndHeaders) {
  if (listedFixtures().empty()) GTEST_SKIP() << "no openssl command: no fixtures were made";
  struct Case {
    const char* stem;
    uint32_t alternative;
  };
  const Case cases[] = {{"ir", 1},   {"ip", 2},    {"cr", 3},    {"cp", 4},     {"p10cr", 5},
                        {"kur", 8},  {"kup", 9},   {"rr", 12},   {"rp", 13},    {"pkiconf", 20},
                        {"genm", 22}, {"genp", 23}, {"error", 24}};
  for (const char* protection : {"_pbm", "_sig"}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.stem) + protection;
      SCOPED_TRACE(name);
      Message message(name);
      ASSERT_EQ(message.status(), 0);
      EXPECT_EQ(message->body.alternative, c.alternative);
      EXPECT_EQ(message->header.pvno, 2u);
      EXPECT_TRUE(message->presence.protectionPresent);
      EXPECT_TRUE(message->header.presence.transactionIDPresent);
      EXPECT_TRUE(message->header.presence.senderNoncePresent);
      // Signed messages carry the CA certificate beside them.
      EXPECT_EQ(bool(message->presence.extraCertsPresent), std::string(protection) == "_sig");
    }
  }

  // The mock server answers from an empty name: [4] holding an empty sequence.
  Message ip("ip_pbm");
  ASSERT_EQ(ip->header.sender.alternative, 5u);
  EXPECT_EQ(ip->header.sender.u.directoryName->u.rdnSequence->count, 0u);

  // A general-information identifier the set does not know stays raw.
  Message ir("ir_pbm");
  ASSERT_TRUE(ir->header.presence.generalInfoPresent);
  auto* info = first<ASN1T_InfoTypeAndValue>(ir->header.generalInfo);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->infoType, objId({1, 3, 6, 1, 5, 5, 7, 4, 13}));  // implicitConfirm
  EXPECT_EQ(info->infoValue.decoded, nullptr);
  EXPECT_EQ(octets(info->infoValue.encoded), hex("05 00"));
}

TEST(Fixtures, ResponsesCarryStatusCertificatesAndFailures) {
  if (listedFixtures().empty()) GTEST_SKIP() << "no openssl command: no fixtures were made";
  Message ip("ip_pbm");
  ASSERT_EQ(ip.status(), 0);
  ASN1T_CertRepMessage* rep = ip->body.u.ip;
  EXPECT_TRUE(rep->presence.caPubsPresent);
  auto* response = first<ASN1T_CertResponse>(rep->response);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status.status, 0u);
  ASSERT_TRUE(response->presence.certifiedKeyPairPresent);
  EXPECT_EQ(response->certifiedKeyPair.certOrEncCert.alternative, 1u);

  // -pkistatus 2 -failurebits 33554435: bits 0, 1 and 25 of 26.
  Message rejected("cp_rejected_pbm");
  ASSERT_EQ(rejected.status(), 0);
  ASN1T_PKIStatusInfo& status = first<ASN1T_CertResponse>(rejected->body.u.cp->response)->status;
  EXPECT_EQ(status.status, 2u);
  ASSERT_TRUE(status.presence.failInfoPresent);
  EXPECT_EQ(status.failInfo.numbits, 26u);
  EXPECT_EQ(Bytes(status.failInfo.data, status.failInfo.data + 4), hex("C0 00 00 40"));
  ASSERT_TRUE(status.presence.statusStringPresent);
  ASSERT_EQ(status.statusString.n, 1u);
  EXPECT_STREQ(status.statusString.elem[0], "rejected");

  Message error("error_pbm");
  ASSERT_EQ(error.status(), 0);
  ASN1T_ErrorMsgContent* content = error->body.u.error;
  EXPECT_EQ(content->pKIStatusInfo.status, 2u);
  EXPECT_TRUE(content->presence.errorCodePresent);
  EXPECT_TRUE(content->presence.errorDetailsPresent);

  Message rp("rp_pbm");
  ASSERT_EQ(rp.status(), 0);
  EXPECT_EQ(rp->body.u.rp->status.count, 1u);
  EXPECT_TRUE(rp->body.u.rp->presence.revCertsPresent);
  EXPECT_FALSE(rp->body.u.rp->presence.crlsPresent);
}

TEST(Fixtures, RequestsCarryTemplatesProofsAndControls) {
  if (listedFixtures().empty()) GTEST_SKIP() << "no openssl command: no fixtures were made";
  Message ir("ir_pbm");
  ASSERT_EQ(ir.status(), 0);
  auto* request = first<ASN1T_CertReqMsg>(*ir->body.u.ir);
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(request->certReq.certTemplate.presence.subjectPresent);
  EXPECT_TRUE(request->certReq.certTemplate.presence.publicKeyPresent);
  ASSERT_TRUE(request->presence.popPresent);
  EXPECT_EQ(request->pop.alternative, 2u);  // signature [1]

  Message raVerified("ir_raverified_pbm");
  ASSERT_EQ(raVerified.status(), 0);
  EXPECT_EQ(first<ASN1T_CertReqMsg>(*raVerified->body.u.ir)->pop.alternative, 1u);

  // The old certificate of a key update is named by a control that no set
  // binds: its value stays encoded and decodes as OldCertId.
  Message kur("kur_pbm");
  ASSERT_EQ(kur.status(), 0);
  ASN1T_CertRequest& update = first<ASN1T_CertReqMsg>(*kur->body.u.kur)->certReq;
  ASSERT_TRUE(update.presence.controlsPresent);
  auto* control = first<ASN1T_AttributeTypeAndValue>(update.controls);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->type, id_regCtrl_oldCertID);
  EXPECT_EQ(control->value.decoded, nullptr);
  ASN1T_CertId oldCertId;
  DecodeSession control_session(octets(control->value.encoded));
  ASSERT_EQ(control_session.decode<ASN1C_OldCertId>(oldCertId).status, 0);
  EXPECT_EQ(oldCertId.issuer.alternative, 5u);
  EXPECT_STREQ(oldCertId.serialNumber, "0x1003");  // the entity's certificate

  // Revocation: the template names serial and issuer, with the reason as an
  // entry extension.
  Message rr("rr_pbm");
  ASSERT_EQ(rr.status(), 0);
  auto* details = first<ASN1T_RevDetails>(*rr->body.u.rr);
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->certDetails.presence.serialNumberPresent);
  EXPECT_TRUE(details->certDetails.presence.issuerPresent);
  EXPECT_FALSE(details->presence.revocationReasonPresent);
  EXPECT_FALSE(details->presence.badSinceDatePresent);
  EXPECT_TRUE(details->presence.crlEntryDetailsPresent);

  // The p10cr body is the request itself, octet for octet.
  Message p10cr("p10cr_pbm");
  ASSERT_EQ(p10cr.status(), 0);
  EXPECT_EQ(encodeValue<ASN1C_CertificationRequest>(*p10cr->body.u.p10cr).bytes, readFixture("entity_csr.der"));

  Message genm("genm_pbm");
  ASSERT_EQ(genm.status(), 0);
  auto* asked = first<ASN1T_InfoTypeAndValue>(*genm->body.u.genm);
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->infoType, id_it_SignKeyPairTypes);
  EXPECT_FALSE(asked->presence.infoValuePresent);
}

TEST(Fixtures, RequestAttributesAreTyped) {
  if (listedFixtures().empty()) GTEST_SKIP() << "no openssl command: no fixtures were made";
  ASN1T_CertificationRequest plain;
  DecodeSession plainSession(readFixture("p10_rsa.der"));
  ASSERT_EQ(plainSession.decode<ASN1C_CertificationRequest>(plain).status, 0);
  EXPECT_EQ(plain.certificationRequestInfo.attributes.count, 0u);  // A0 00

  ASN1T_CertificationRequest extended;
  DecodeSession session(readFixture("p10_ec_extensions.der"));
  ASSERT_EQ(session.decode<ASN1C_CertificationRequest>(extended).status, 0);
  auto* attribute = first<ASN1T_Attribute>(extended.certificationRequestInfo.attributes);
  ASSERT_NE(attribute, nullptr);
  EXPECT_EQ(attribute->type, pkcs_9_at_extensionRequest);
  auto* value = first<Asn1TObject>(attribute->values);
  ASSERT_NE(value, nullptr);
  ASSERT_NE(value->decoded, nullptr);
  EXPECT_EQ(static_cast<ASN1T_Extensions*>(value->decoded)->count, 2u);
}

// -- nested messages ----------------------------------------------------------

namespace {

// `levels` messages, each the nested body of the next, around `inner`; every
// level takes its header from `inner`.
Bytes nest(const Bytes& inner, size_t levels, bool indefiniteLengths) {
  Element message = readElement(inner, 0);
  Element header = readElement(inner, message.contents);
  const Bytes headerBytes(inner.begin() + static_cast<long>(message.contents),
                          inner.begin() + static_cast<long>(header.end));
  if (indefiniteLengths) {
    Bytes out;
    for (size_t i = 0; i < levels; ++i) {
      out.insert(out.end(), {0x30, 0x80});
      out.insert(out.end(), headerBytes.begin(), headerBytes.end());
      out.insert(out.end(), {0xB4, 0x80});
    }
    out.insert(out.end(), inner.begin(), inner.end());
    for (size_t i = 0; i < levels; ++i) out.insert(out.end(), {0x00, 0x00, 0x00, 0x00});
    return out;
  }
  Bytes out = inner;
  for (size_t i = 0; i < levels; ++i) out = tlv(0x30, concat({headerBytes, tlv(0xB4, out)}));
  return out;
}

}  // namespace

TEST(Nesting, NestedMessagesCopyWholeAndTheDepthIsLimited) {
  if (listedFixtures().empty()) GTEST_SKIP() << "no openssl command: no fixtures were made";
  const Bytes inner = readFixture("genm_pbm.der");

  const Bytes twoLevels = nest(inner, 2, false);
  CopyOutcome read = roundTrip("PKIMessage", twoLevels);
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(read.copy.bytes, twoLevels);
  {
    DecodeSession session(twoLevels);
    ASN1T_PKIMessage message;
    ASSERT_EQ(session.decode<ASN1C_PKIMessage>(message).status, 0);
    ASSERT_EQ(message.body.alternative, 21u);
    ASSERT_EQ(message.body.u.nested->body.alternative, 21u);
    EXPECT_EQ(message.body.u.nested->body.u.nested->body.alternative, 22u);
    asn1Free_PKIMessage(session.ctxt(), &message);
    EXPECT_EQ(message.body.u.nested, nullptr);
  }

  // Each level opens two constructed elements (the message and [20]); far
  // beyond the limit the decoder stops instead of recursing on.
  for (bool indefiniteLengths : {false, true}) {
    for (size_t levels : {40, 100000}) {
      if (!indefiniteLengths && levels > 100) continue;
      SCOPED_TRACE(std::to_string(levels) + (indefiniteLengths ? " indefinite" : " definite"));
      EXPECT_EQ(roundTrip("PKIMessage", nest(inner, levels, indefiniteLengths)).status, ASN1RT_TOO_DEEP);
    }
  }
}
