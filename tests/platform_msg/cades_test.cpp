// CAdES-X Long Type 1 messages: made with the loopback time-stamp
// authorities, checked by openssl cms and openssl ts, and verified with the
// status each kind of damage must give.
#include "sellow/cades.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "child_process.h"
#include "der_tree.h"
#include "made_certificate.h"
#include "made_crl.h"
#include "sub_ca_orders.h"
#include "test_needs.h"
#include "msg_fixture.h"

namespace msgtest {
namespace {

const Bytes& kContent = kCadesContent;
const char* const kXLongAttributes[] = {"1.2.840.113549.1.9.16.2.14", "1.2.840.113549.1.9.16.2.21",
                                        "1.2.840.113549.1.9.16.2.22", "1.2.840.113549.1.9.16.2.23",
                                        "1.2.840.113549.1.9.16.2.24", "1.2.840.113549.1.9.16.2.25"};

struct VerificationFree {
  void operator()(CADES_VERIFICATION_INFO* info) const { CadesFreeVerificationInfo(info); }
};
using Verification = std::unique_ptr<CADES_VERIFICATION_INFO, VerificationFree>;

Verification Verify(const Bytes& message, DWORD index, bool detached = false) {
  Message decoded = detached ? DecodeMessage(message, CMSG_DETACHED_FLAG, &kContent) : DecodeMessage(message);
  CADES_VERIFICATION_INFO* info = nullptr;
  if (decoded) CadesMsgVerifySignature(decoded.get(), index, nullptr, &info);
  return Verification(info);
}

DWORD StatusOf(const Bytes& message, DWORD index = 0, bool detached = false) {
  Verification info = Verify(message, index, detached);
  return info ? info->dwStatus : 0xFFFFFFFF;
}

std::vector<std::string> UnsignedAttributeOids(const Bytes& message, DWORD index) {
  Message decoded = DecodeMessage(message);
  Bytes buffer = ParamBytes(decoded.get(), CMSG_SIGNER_INFO_PARAM, index);
  std::vector<std::string> oids;
  if (buffer.empty()) return oids;
  const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
  for (DWORD i = 0; i < info->UnauthAttrs.cAttr; ++i) oids.emplace_back(info->UnauthAttrs.rgAttr[i].pszObjId);
  return oids;
}

// The signature value and the first value of an unsigned attribute.
Bytes SignerField(const Bytes& message, DWORD index, const char* attributeOid) {
  Message decoded = DecodeMessage(message);
  Bytes buffer = ParamBytes(decoded.get(), CMSG_SIGNER_INFO_PARAM, index);
  if (buffer.empty()) return Bytes();
  const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
  if (attributeOid == nullptr)
    return Bytes(info->EncryptedHash.pbData, info->EncryptedHash.pbData + info->EncryptedHash.cbData);
  for (DWORD i = 0; i < info->UnauthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = info->UnauthAttrs.rgAttr[i];
    if (std::strcmp(attribute.pszObjId, attributeOid) == 0)
      return Bytes(attribute.rgValue[0].pbData, attribute.rgValue[0].pbData + attribute.rgValue[0].cbData);
  }
  return Bytes();
}

// Flips one byte at `offset` from the start of the first occurrence of
// `part` in `message`.
Bytes Flipped(Bytes message, const Bytes& part, size_t offset) {
  auto found = std::search(message.begin(), message.end(), part.begin(), part.end());
  if (found == message.end() || part.empty()) return Bytes();
  found[static_cast<std::ptrdiff_t>(offset)] ^= 0x01;
  return message;
}

// A minimal DER walk over a signed message, enough to find its first
// SignerInfo (definite lengths only, as our messages have).
class DerWalk {
 public:
  explicit DerWalk(const Bytes& bytes) : bytes_(bytes) {}
  BYTE Tag() const { return bytes_[position_]; }
  void Enter() { position_ = ContentStart(); }
  void Skip() { position_ = ContentStart() + Length(); }
  Bytes Element() const {
    return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(ContentStart() + Length()));
  }

 private:
  size_t LengthBytes() const { return bytes_[position_ + 1] & 0x80 ? bytes_[position_ + 1] & 0x7F : 0; }
  size_t ContentStart() const { return position_ + 2 + LengthBytes(); }
  size_t Length() const {
    if (LengthBytes() == 0) return bytes_[position_ + 1];
    size_t length = 0;
    for (size_t i = 0; i < LengthBytes(); ++i) length = (length << 8) | bytes_[position_ + 2 + i];
    return length;
  }
  const Bytes& bytes_;
  size_t position_ = 0;
};

Bytes FirstSignerInfo(const Bytes& message) {
  DerWalk walk(message);
  walk.Enter();                                                  // ContentInfo
  walk.Skip();                                                   // contentType
  walk.Enter();                                                  // [0]
  walk.Enter();                                                  // SignedData
  walk.Skip();                                                   // version
  walk.Skip();                                                   // digestAlgorithms
  walk.Skip();                                                   // encapContentInfo
  while (walk.Tag() == 0xA0 || walk.Tag() == 0xA1) walk.Skip();  // certificates, crls
  walk.Enter();                                                  // signerInfos
  return walk.Element();
}

class CadesTest : public ::testing::Test {
 protected:
  void SetUp() override { WritePlatformConfig(tsa_.Url()); }
  void TearDown() override { WritePlatformConfig(""); }
  Tsa tsa_{"ok"};
};

TEST_F(CadesTest, XLongType1CarriesSixAttributesAndVerifies) {
  WriteBytes(FixturePath("content.bin"), kContent);
  const struct {
    const char* name;
    DWORD flags;
  } cases[] = {{"ee256", 0}, {"ee256", CMSG_DETACHED_FLAG}, {"ee2001", 0}, {"ee512", CMSG_DETACHED_FLAG}};
  for (const auto& c : cases) {
    const char* name = c.name;
    bool detached = c.flags != 0;
    Bytes message = MakeBes({name}, c.flags);
    ASSERT_FALSE(message.empty()) << name;
    int before = tsa_.Requests();
    ASSERT_EQ(Enhance(message), 0u) << name;
    EXPECT_EQ(tsa_.Requests() - before, 2) << "signature and CAdES-C time stamps";
    std::vector<std::string> oids = UnsignedAttributeOids(message, 0);
    std::sort(oids.begin(), oids.end());  // a SET OF keeps DER order
    EXPECT_EQ(oids, std::vector<std::string>(std::begin(kXLongAttributes), std::end(kXLongAttributes)));

    WriteBytes(FixturePath("cades.der"), message);
    std::string verifyOutput;
    // The message carries its signer's certificate only in the certificate values.
    EXPECT_EQ(OpenSsl("cms -verify -binary -inform DER -in cades.der -CAfile pki/ca.pem -purpose any "
                      "-out /dev/null -certfile pki/" +
                          std::string(name) + ".pem" + (detached ? " -content content.bin" : ""),
                      &verifyOutput),
              0)
        << name << verifyOutput;
    WriteBytes(FixturePath("token.der"), SignerField(message, 0, kXLongAttributes[0]));
    WriteBytes(FixturePath("signature.bin"), SignerField(message, 0, nullptr));
    std::string output;
    EXPECT_EQ(OpenSsl("ts -verify -token_in -in token.der -data signature.bin -CAfile pki/ca.pem", &output),
              0)
        << output;

    Verification info = Verify(message, 0, detached);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dwStatus, 0u) << name << " detached " << detached;
    ASSERT_NE(info->pSignerCert, nullptr);
    EXPECT_EQ(Bytes(info->pSignerCert->pbCertEncoded,
                    info->pSignerCert->pbCertEncoded + info->pSignerCert->cbCertEncoded),
              CertificateDer(name));
    EXPECT_NE(info->pSigningTime, nullptr);
    EXPECT_NE(info->pSignatureTimeStampTime, nullptr);

    Message decoded = DecodeMessage(message);
    BOOL isXLong = FALSE;
    EXPECT_TRUE(CadesMsgIsType(decoded.get(), 0, CADES_X_LONG_TYPE_1, &isXLong));
    EXPECT_TRUE(isXLong);
    CADES_BLOB_ARRAY* values = nullptr;
    ASSERT_TRUE(CadesMsgGetCertificateValues(decoded.get(), 0, &values));
    ASSERT_EQ(values->cBlob, 2u);
    EXPECT_EQ(Bytes(values->rgBlob[0].pbData, values->rgBlob[0].pbData + values->rgBlob[0].cbData),
              CertificateDer(name));
    EXPECT_EQ(Bytes(values->rgBlob[1].pbData, values->rgBlob[1].pbData + values->rgBlob[1].cbData),
              CertificateDer("ca"));
    CadesFreeBlobArray(values);
  }
}

// A message whose content-type attribute names another type than its
// eContentType: signed over id-digestedData, then relabelled.
Bytes ContentTypeMismatch() {
  FILE* file = std::fopen(Pki("ee256.pem").c_str(), "r");
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  file = std::fopen(Pki("ee256.key").c_str(), "r");
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY);
  CMS_set1_eContentType(cms, OBJ_nid2obj(NID_pkcs7_digest));
  CMS_add1_signer(cms, certificate, key, EVP_get_digestbyname("md_gost12_256"), CMS_PARTIAL | CMS_BINARY);
  BIO* input = BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size()));
  CMS_final(cms, input, nullptr, CMS_BINARY);
  CMS_set1_eContentType(cms, OBJ_nid2obj(NID_pkcs7_data));
  unsigned char* der = nullptr;
  int size = i2d_CMS_ContentInfo(cms, &der);
  Bytes out(der, der + std::max(size, 0));
  OPENSSL_free(der);
  BIO_free(input);
  CMS_ContentInfo_free(cms);
  EVP_PKEY_free(key);
  X509_free(certificate);
  return out;
}

namespace der = testing_support::der;

// The first value of the first signer's unsigned attribute of `type` (its
// object identifier's content octets) in a message parsed into `root`;
// null when the signer has none.
der::Node* FirstSignerAttribute(der::Node& root, const std::string& type) {
  der::Node& signer = root.at({1, 0}).children.back().at({0});
  for (der::Node& attribute : signer.children.back().children)
    if (attribute.at({0}).content == type) return &attribute.at({1, 0});
  return nullptr;
}

Bytes Encoded(const der::Node& root) {
  const std::string encoded = der::encode(root);
  return Bytes(encoded.begin(), encoded.end());
}

// The signature time stamp with one octet appended to its own signature: a
// GOST signature longer than its key's must not pass for the signature.
Bytes TokenSignatureLengthened(const Bytes& message) {
  der::Node root = der::parse(std::string(message.begin(), message.end()));
  der::Node* token = FirstSignerAttribute(root, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0E");
  if (token == nullptr) return Bytes();
  der::Node& tokenSigner = token->at({1, 0}).children.back().at({0});
  for (auto part = tokenSigner.children.rbegin(); part != tokenSigner.children.rend(); ++part) {
    if (part->tag != 0x04) continue;
    part->content += '\x01';
    return Encoded(root);
  }
  return Bytes();
}

TEST_F(CadesTest, EachDamageGivesItsStatus) {
  Bytes good = MakeBes({"ee256"}, 0);
  ASSERT_EQ(Enhance(good), 0u);
  Bytes signature = SignerField(good, 0, nullptr);
  Bytes token = SignerField(good, 0, kXLongAttributes[0]);
  Bytes evidenceToken = SignerField(good, 0, kXLongAttributes[5]);
  Bytes caCertificate = CertificateDer("ca");
  WriteBytes(FixturePath("content.bin"), kContent);
  ASSERT_EQ(
      OpenSsl("cms -sign -binary -nodetach -nocerts -outform DER -in content.bin -signer pki/stranger.pem "
              "-inkey pki/stranger.key -out stranger.der"),
      0);

  struct Case {
    const char* what;
    Bytes message;
    DWORD status;
  } cases[] = {
      {"intact", good, CADES_VERIFY_SUCCESS},
      {"signature value", Flipped(good, signature, signature.size() / 2), CADES_VERIFY_INVALID_SIGNATURE},
      {"time-stamp token signature", Flipped(good, token, token.size() - 10),
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP},
      {"time-stamp token signature one octet longer", TokenSignatureLengthened(good),
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP},
      {"CAdES-C time-stamp token signature", Flipped(good, evidenceToken, evidenceToken.size() - 10),
       CADES_VERIFY_INVALID_CADES_C_TIMESTAMP},
      {"CA certificate among the values", Flipped(good, caCertificate, caCertificate.size() - 10),
       CADES_VERIFY_REFS_AND_VALUES_NO_MATCH},
      {"signer certificate nowhere", ReadBytes(FixturePath("stranger.der")), CADES_VERIFY_SIGNER_NOT_FOUND},
      {"content-type attribute", ContentTypeMismatch(), CADES_VERIFY_INVALID_CONTENT_TYPE},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.message.empty()) << c.what;
    Message decoded = DecodeMessage(c.message);
    ASSERT_TRUE(decoded) << c.what;
    CADES_VERIFICATION_INFO* raw = nullptr;
    BOOL verified = CadesMsgVerifySignature(decoded.get(), 0, nullptr, &raw);
    Verification info(raw);
    ASSERT_TRUE(info) << c.what << ": a record also on failure";
    EXPECT_EQ(info->dwStatus, c.status) << c.what;
    EXPECT_EQ(verified != FALSE, c.status == 0) << c.what;
    if (!verified) {
      EXPECT_EQ(GetLastError(), CADES_E_VERIFY_STATUS + c.status) << c.what;
    }
  }
}


TEST_F(CadesTest, CosigningAddsOneEnhancedSignerAndKeepsTheFirst) {
  WriteBytes(FixturePath("content.bin"), kContent);
  for (DWORD flags : {0u, CMSG_DETACHED_FLAG}) {
    bool detached = flags != 0;
    Bytes message = MakeBes({"ee256"}, flags);
    ASSERT_EQ(Enhance(message), 0u);
    Bytes firstBefore = FirstSignerInfo(message);

    Message decoded =
        detached ? DecodeMessage(message, CMSG_DETACHED_FLAG, &kContent) : DecodeMessage(message);
    Signer cosigner = OpenSigner("ee512");
    CMSG_SIGNER_ENCODE_INFO signerInfo = cosigner.Info();
    CADES_SIGN_PARA para = SignPara(nullptr);
    CADES_COSIGN_PARA cosign{sizeof cosign, &signerInfo, &para};
    // A service that fails leaves the message as it was, without the
    // co-signer or its certificate.
    const Bytes before = ParamBytes(decoded.get(), CMSG_ENCODED_MESSAGE);
    Tsa reject("reject");
    const std::string rejecting = reject.Url();
    Service service(&rejecting);
    CADES_SIGN_PARA failing = SignPara(&service);
    CADES_COSIGN_PARA refused{sizeof refused, &signerInfo, &failing};
    EXPECT_FALSE(CadesMsgAddEnhancedSignature(decoded.get(), &refused));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CADES_E_TSP_REJECTED));
    EXPECT_EQ(ParamBytes(decoded.get(), CMSG_ENCODED_MESSAGE), before);
    EXPECT_EQ(ParamDword(decoded.get(), CMSG_SIGNER_COUNT_PARAM), 1u);

    ASSERT_TRUE(CadesMsgAddEnhancedSignature(decoded.get(), &cosign)) << std::hex << GetLastError();
    Bytes cosigned = ParamBytes(decoded.get(), CMSG_ENCODED_MESSAGE);

    EXPECT_EQ(FirstSignerInfo(cosigned), firstBefore) << "the first signer is kept byte for byte";
    Message again = DecodeMessage(cosigned);
    EXPECT_EQ(ParamDword(again.get(), CMSG_SIGNER_COUNT_PARAM), 2u);
    EXPECT_EQ(ParamBytes(again.get(), CMSG_CERT_PARAM, 0), CertificateDer("ee512"));
    EXPECT_EQ(UnsignedAttributeOids(cosigned, 1).size(), 6u);
    EXPECT_EQ(StatusOf(cosigned, 0, detached), 0u);
    EXPECT_EQ(StatusOf(cosigned, 1, detached), 0u);
    WriteBytes(FixturePath("cosigned.der"), cosigned);
    EXPECT_EQ(OpenSsl(std::string(
                          "cms -verify -binary -inform DER -in cosigned.der -CAfile pki/ca.pem -purpose any "
                          "-out /dev/null -certfile pki/ee256.pem") +
                      (detached ? " -content content.bin" : "")),
              0);
  }
}

// An enhancement of a copy of `original` with the service at `address`
// (the default service when null): its error, the message as it was left,
// and the platform's trace lines written meanwhile.
struct Attempt {
  DWORD error = 0;
  Bytes message;
  std::string trace;
};

Attempt EnhanceTraced(const Bytes& original, const std::string* address) {
  size_t seen = 0;
  TraceSince(seen);
  Service service(address);
  Attempt attempt;
  attempt.message = original;
  attempt.error = Enhance(attempt.message, address != nullptr ? &service : nullptr);
  attempt.trace = TraceSince(seen);
  return attempt;
}

// A signer whose certificate its verification refuses at the token's time
// (here now) gets no time stamp: the service's token is not used, the
// enhancement fails with the status verification gives, which the trace
// names with the cause, and the message is left as it was.
TEST_F(CadesTest, SignerCertificateProblemsGiveChainStatuses) {
  struct Case {
    const char* signer;
    DWORD status;
    std::string why;  // in the trace, after "its token is not used: at its time <time>, "
  } cases[] = {
      {"revoked", CADES_VERIFY_END_CERT_REVOCATION, "the signer certificate is revoked"},  // listed in the CA's CRL
      {"unchecked", CADES_VERIFY_END_CERT_REVOCATION,  // its CA publishes no CRL
       "no CRL at hand vouches for the signer certificate"},
      {"orphan", CADES_VERIFY_NO_CHAIN,  // its CA is not trusted
       "the signer certificate's chain does not validate (chain status 0x20)"},
      {"expired", CADES_VERIFY_NO_CHAIN,
       "the signer certificate has expired (valid from 2020-01-01 00:00:00Z to 2021-01-01 00:00:00Z)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    const Bytes bes = MakeBes({c.signer}, 0);
    ASSERT_FALSE(bes.empty());
    EXPECT_EQ(StatusOf(bes), c.status);
    const Attempt attempt = EnhanceTraced(bes, nullptr);
    EXPECT_EQ(attempt.error, CADES_E_VERIFY_STATUS + c.status);
    EXPECT_EQ(attempt.message, bes);
    const size_t at =
        attempt.trace.find("#error#: time-stamp service " + tsa_.Url() + ": its token is not used: at its time ");
    ASSERT_NE(at, std::string::npos) << attempt.trace;
    EXPECT_NE(attempt.trace.find("Z, " + c.why + "; verification would give the signer status " +
                                     std::to_string(c.status) + "\n",
                                 at),
              std::string::npos)
        << attempt.trace;
  }
}

// Each failed service leaves the message as it was, with its error code
// and a trace line that names the service and what went wrong with it.
// Only the services that never answer in time are given the short limit.
TEST_F(CadesTest, FailedServicesLeaveTheMessageUnchangedAndAreTraced) {
  using testing_support::kAnsweredTspSeconds;
  using testing_support::kUnansweredTspSeconds;
  Tsa http500("http500");
  Tsa reject("reject");
  Tsa wrongImprint("wrong-imprint");
  Tsa wrongNonce("wrong-nonce");
  Tsa badSignature("bad-signature");
  Tsa untrusted("ok", "tsaother");
  Tsa slow("slow", "tsa", 4);
  Tsa silent("silent");
  Tsa half("half");
  Tsa hangUp("hang-up");
  Tsa wrongType("wrong-type");
  Tsa oversized("oversized");
  Tsa junk("junk");
  Tsa notResponse("not-response");
  Tsa resetUnread("reset-unread");
  Tsa closeInHead("close-in-head");
  Tsa resetAfterHead("reset-after-head");
  Tsa resetInBody("reset-in-body");
  Tsa closeInBody("close-in-body");
  struct Case {
    std::string address;
    DWORD error;
    std::string traced;  // after "time-stamp service <address>: "
    int limit = kAnsweredTspSeconds;
  } cases[] = {
      {http500.Url(), CADES_E_TSP_TRANSFER, "HTTP status code=500, reason=Internal Server Error"},
      {reject.Url(), CADES_E_TSP_REJECTED, "the service refused the request: status 2 (rejection)"},
      {wrongImprint.Url(), CADES_E_TSP_BAD_REPLY, "the reply's message imprint is not the request's"},
      {wrongNonce.Url(), CADES_E_TSP_BAD_REPLY, "the reply's nonce is not the request's"},
      {badSignature.Url(), CADES_E_TSP_BAD_REPLY, "the token's signature does not verify"},
      {untrusted.Url(), CADES_E_TSP_BAD_REPLY, "the TSA certificate does not verify (Verify error:"},
      {slow.Url(), CADES_E_TSP_TRANSFER, "no reply within 1 s (tsp_timeout)", kUnansweredTspSeconds},
      {silent.Url(), CADES_E_TSP_TRANSFER, "no reply within 1 s (tsp_timeout)", kUnansweredTspSeconds},
      {half.Url(), CADES_E_TSP_TRANSFER, "no reply within 1 s (tsp_timeout)", kUnansweredTspSeconds},
      {hangUp.Url(), CADES_E_TSP_TRANSFER, "the connection ended before a whole reply"},
      {resetUnread.Url(), CADES_E_TSP_TRANSFER, "the connection ended before a whole reply"},
      {closeInHead.Url(), CADES_E_TSP_TRANSFER, "the connection ended before a whole reply"},
      {resetAfterHead.Url(), CADES_E_TSP_TRANSFER, "the connection ended before a whole reply"},
      {resetInBody.Url(), CADES_E_TSP_TRANSFER, "the connection ended before a whole reply"},
      {closeInBody.Url(), CADES_E_TSP_TRANSFER, "the connection ended before a whole reply"},
      {wrongType.Url(), CADES_E_TSP_TRANSFER,
       "wrong content type (expected=application/timestamp-reply, actual=text/html)"},
      {oversized.Url(), CADES_E_TSP_TRANSFER, "reply too large (length=2000000, max=1048576)"},
      {junk.Url(), CADES_E_TSP_TRANSFER, "the reply is not a time-stamp response"},
      {notResponse.Url(), CADES_E_TSP_BAD_REPLY, "the reply is not a time-stamp response"},
      {"http://127.0.0.1:1/tsa", CADES_E_TSP_TRANSFER, "cannot connect: Connection refused"},
  };
  const Bytes original = MakeBes({"ee256"}, 0);
  for (const Case& c : cases) {
    WritePlatformConfig(tsa_.Url(), c.limit);
    const Attempt attempt = EnhanceTraced(original, &c.address);
    EXPECT_EQ(attempt.error, c.error) << c.traced;
    EXPECT_EQ(attempt.message, original) << c.traced;
    EXPECT_NE(attempt.trace.find("#error#: time-stamp service " + c.address + ": " + c.traced), std::string::npos)
        << attempt.trace;
  }
  EXPECT_EQ(tsa_.Requests(), 0) << "a failed service never falls back to the default one";
  EXPECT_EQ(http500.Requests(), 1);
}

// A valid reply is taken however its head and body are cut, at pauses
// within tsp_timeout, and a body without Content-Length ends with its DER
// value even when the service keeps the connection open.
TEST_F(CadesTest, RepliesInPiecesAreTaken) {
  const Bytes original = MakeBes({"ee256"}, 0);
  for (const char* mode : {"split-type", "split-lines", "slow-body", "no-length"}) {
    Tsa tsa(mode);
    const std::string address = tsa.Url();
    const Attempt attempt = EnhanceTraced(original, &address);
    EXPECT_EQ(attempt.error, 0u) << mode << "\n" << attempt.trace;
    EXPECT_EQ(tsa.Requests(), 2) << mode << ": the signature's and the CAdES-C time stamps";
    EXPECT_EQ(StatusOf(attempt.message), 0u) << mode;
  }
}

// The wait status of a child process that runs `body` and exits with what
// it returns.
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// The most a TCP socket's send buffer grows to.
size_t LargestSendBuffer() {
  size_t least = 0, initial = 0, most = 4 << 20;
  std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> least >> initial >> most;
  return most;
}

// A service that ends the connection while the request is sent fails the
// call with its cause (its reply, when it gave one) and never ends the host
// with SIGPIPE, whose default action the host keeps. The request's path is
// longer than the client's socket can hold, so the client still has to
// write after the service has closed (SHUT_WR) and then reset the
// connection: the write that raises SIGPIPE without MSG_NOSIGNAL.
TEST_F(CadesTest, AServiceThatEndsTheConnectionDuringTheRequestNeverEndsTheHost) {
  // Neither service lets the time limit pass: a long one only keeps a busy
  // machine from failing the connection before the request is under way.
  WritePlatformConfig(tsa_.Url(), 20);
  Tsa resetting("reset-partway");
  Tsa refusing("refuse-partway");
  const std::string path = "/" + std::string(LargestSendBuffer() + (1 << 20), 'x');
  const struct {
    std::string address;
    const char* traced;
  } cases[] = {
      {resetting.Url() + path, "the connection ended before the request was sent"},
      {refusing.Url() + path, "HTTP status code=413, reason=Content Too Large"},
  };
  const Bytes original = MakeBes({"ee256"}, 0);
  for (const auto& c : cases) {
    size_t seen = 0;
    TraceSince(seen);
    const int status = InChild([&c, &original] {
      signal(SIGPIPE, SIG_DFL);
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
      Service service(&c.address);
      Bytes message = original;
      return Enhance(message, &service) == CADES_E_TSP_TRANSFER && message == original ? 0 : 1;
    });
    const std::string trace = TraceSince(seen);
    ASSERT_TRUE(WIFEXITED(status)) << c.traced << ": the host was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.traced;
    EXPECT_NE(trace.find("#error#: time-stamp service " + c.address.substr(0, 200)), std::string::npos);
    EXPECT_NE(trace.find("...: " + std::string(c.traced) + "\n"), std::string::npos) << trace;
  }
  EXPECT_EQ(resetting.Requests(), 1);
  EXPECT_EQ(refusing.Requests(), 1);
}

constexpr int kNoNamespace = 77;

// In a child: a network and mount namespace of its own with its loopback up,
// /etc/resolv.conf bound over by the file `resolverSettings` that names
// 127.0.0.1, and there a name server that takes the queries and never
// answers. Its socket, or -1 (the child should exit with kNoNamespace).
int SilentNameServer(const std::string& resolverSettings) {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(resolverSettings.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return -1;
  const int control = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  if (ioctl(control, SIOCGIFFLAGS, &loopback) != 0) return -1;
  loopback.ifr_flags |= IFF_UP;
  if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) return -1;
  close(control);
  const int nameServer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind(nameServer, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 ? nameServer : -1;
}

// The lookup of a host name is within tsp_timeout. A silent name server
// (with a resolver timeout of 5 s) fails the call at the limit with its own
// cause; a numeric address and localhost need no name server. The calls
// that are answered have the long limit, the silent one the short.
TEST_F(CadesTest, HostNameLookupIsWithinTheTimeLimit) {
  const Bytes original = MakeBes({"ee256"}, 0);
  std::string localhost = tsa_.Url();
  localhost.replace(localhost.find("127.0.0.1"), 9, "localhost");
  EXPECT_EQ(EnhanceTraced(original, &localhost).error, 0u);

  NEED_ROOT("for a bind mount over /etc/resolv.conf");
  NEED_NETWORK_NAMESPACE("for a silent name server");
  const std::string resolverSettings = FixturePath("resolv.conf");
  const std::string settings = "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n";
  WriteBytes(resolverSettings, Bytes(settings.begin(), settings.end()));
  const std::string named = "http://tsa.example/tsa";
  size_t seen = 0;
  TraceSince(seen);
  const int status = InChild([&] {
    // Lookups work in a forked host too.
    Service local(&localhost);
    Bytes message = original;
    if (Enhance(message, &local) != 0) return 1;
    const int nameServer = SilentNameServer(resolverSettings);
    if (nameServer < 0) return kNoNamespace;
    WritePlatformConfig(tsa_.Url(), testing_support::kUnansweredTspSeconds);
    Service service(&named);
    message = original;
    if (Enhance(message, &service) != CADES_E_TSP_TRANSFER) return 2;
    char query[512];
    return recv(nameServer, query, sizeof query, MSG_DONTWAIT) > 0 ? 0 : 3;  // the name server was asked
  });
  const std::string trace = TraceSince(seen);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) SKIP_OUTSIDE_CI("the child could not make its network namespace");
  EXPECT_EQ(WEXITSTATUS(status), 0) << trace;
  EXPECT_NE(trace.find("#error#: time-stamp service " + named +
                       ": the host name was not resolved within 1 s (tsp_timeout)"),
            std::string::npos)
      << trace;
}

// The entries of a folder of /proc/self.
size_t EntriesOf(const char* folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.exists() ? 1 : 0;
  return count;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Lookups that outlive their calls are bounded. Under a silent name server
// whose resolver gives up only after 90 s (30 s, then 60 s), three rounds of calls to 20
// services at once, each of its own host name, leave at most 4 lookups
// (the most at once), each with its thread and the resolver's socket: the
// first 4 names are each looked up once and every later call for them
// waits on that lookup until its own limit; the calls for the other names
// fail at once. A child forked meanwhile runs lookups of its own.
TEST_F(CadesTest, HostNameLookupsAreBounded) {
  NEED_ROOT("for a bind mount over /etc/resolv.conf");
  NEED_NETWORK_NAMESPACE("for a silent name server");
  WritePlatformConfig(tsa_.Url(), testing_support::kUnansweredTspSeconds);
  const Bytes original = MakeBes({"ee256"}, 0);
  const std::string resolverSettings = FixturePath("resolv.conf");
  const std::string settings = "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n";
  WriteBytes(resolverSettings, Bytes(settings.begin(), settings.end()));
  constexpr size_t kNames = 20;
  constexpr size_t kRounds = 3;
  constexpr size_t kMostLookups = 4;  // platform/cades/README.md
  const std::string refused = "http://127.0.0.1:1/tsa";
  const std::string unreachable = "http://localhost:1/tsa";
  size_t seen = 0;
  TraceSince(seen);
  const int status = InChild([&] {
    if (SilentNameServer(resolverSettings) < 0) return kNoNamespace;
    // What a failed call keeps open for the next (the trace) is not counted.
    Service refusing(&refused);
    Bytes first = original;
    Enhance(first, &refusing);
    const size_t threads = EntriesOf("/proc/self/task");
    const size_t descriptors = EntriesOf("/proc/self/fd");
    for (size_t round = 0; round < kRounds; ++round) {
      std::vector<std::thread> calls;
      for (size_t name = 0; name < kNames; ++name) {
        calls.emplace_back([&original, name] {
          const std::string address = "http://tsa" + std::to_string(name) + ".example/tsa";
          Service service(&address);
          Bytes message = original;
          Enhance(message, &service);
        });
      }
      for (std::thread& call : calls) call.join();
    }
    const size_t threadsAfter = EntriesOf("/proc/self/task");
    const size_t descriptorsAfter = EntriesOf("/proc/self/fd");
    if (threadsAfter > threads + kMostLookups || descriptorsAfter > descriptors + kMostLookups) {
      std::fprintf(stderr, "threads %zu, then %zu; descriptors %zu, then %zu\n", threads, threadsAfter, descriptors,
                   descriptorsAfter);
      return 1;
    }
    // localhost is in /etc/hosts: looked up, then refused in this network,
    // an answer that has the long limit.
    WritePlatformConfig(tsa_.Url());
    const int forked = InChild([&] {
      Service service(&unreachable);
      Bytes message = original;
      return Enhance(message, &service) == CADES_E_TSP_TRANSFER ? 0 : 1;
    });
    return WIFEXITED(forked) && WEXITSTATUS(forked) == 0 ? 0 : 2;
  });
  const std::string trace = TraceSince(seen);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) SKIP_OUTSIDE_CI("the child could not make its network namespace");
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: threads or descriptors grew, 2: the forked child failed";
  EXPECT_EQ(Occurrences(trace, ": the host name was not resolved within 1 s (tsp_timeout)\n"), kMostLookups * kRounds)
      << trace;
  EXPECT_EQ(Occurrences(trace, ": the host name was not looked up: 4 lookups of other names, the most at once, are "
                               "under way\n"),
            (kNames - kMostLookups) * kRounds);
  EXPECT_NE(trace.find("#error#: time-stamp service " + unreachable + ": cannot connect: Connection refused"),
            std::string::npos)
      << trace;
}

// An address is http://host[:port]/path, the host a name, an IPv4 address
// or a bracketed IPv6 address; anything else is refused before a
// connection is tried, and a record without an address text never falls
// back to the default service.
TEST_F(CadesTest, ServiceAddressesAreJudged) {
  struct Case {
    std::string address;
    const char* refusal;  // null: taken, and so tried (nothing listens there)
  } cases[] = {
      {"", "it is empty"},
      {"127.0.0.1:1/tsa", "the scheme is not http://"},
      {"https://127.0.0.1:1/tsa", "the scheme is not http://"},
      {"http://127.0.0.1:1/time stamp", "the path holds a space, a control character or non-ASCII"},
      {"http://127.0.0.1:1/tsa#part", "it has a fragment (#)"},
      {"http://user@127.0.0.1:1/tsa", "it has user information (@)"},
      {"http:///tsa", "it has no host"},
      {"http://127.0.0.1:0/tsa", "the port is not a decimal number from 1 to 65535"},
      {"http://127.0.0.1:65536/tsa", "the port is not a decimal number from 1 to 65535"},
      {"http://127.0.0.1:/tsa", "the port is not a decimal number from 1 to 65535"},
      {"http://127.0.0.1:+1/tsa", "the port is not a decimal number from 1 to 65535"},
      {"http://127.0.0.1:1:2/tsa", "the port is not a decimal number from 1 to 65535"},
      {"http://999.0.0.1:1/tsa", "not an IPv4 address"},
      {"http://[::1/tsa", "an IPv6 address without its closing bracket"},
      {"http://[127.0.0.1]:1/tsa", "not an IPv6 address in the brackets"},
      {"http://tsa_host:1/tsa", "not a host name, IPv4 address or bracketed IPv6 address"},
      {"http://-tsa.example:1/tsa", "not a host name, IPv4 address or bracketed IPv6 address"},
      {"http://127.0.0.1:1", nullptr},
      {"HTTP://127.0.0.1:00001/tsa?kind=test", nullptr},
      {"http://[::1]:1/tsa", nullptr},
      {"http://localhost:1/tsa", nullptr},
  };
  const Bytes original = MakeBes({"ee256"}, 0);
  for (const Case& c : cases) {
    const Attempt attempt = EnhanceTraced(original, &c.address);
    EXPECT_EQ(attempt.error, c.refusal != nullptr ? CADES_E_TSP_ADDRESS : CADES_E_TSP_TRANSFER) << c.address;
    const std::string expected = c.refusal != nullptr
                                     ? "#error#: time-stamp service address '" + c.address + "' refused: " + c.refusal
                                     : "#error#: time-stamp service " + c.address + ": cannot connect: ";
    EXPECT_NE(attempt.trace.find(expected), std::string::npos) << c.address << "\n" << attempt.trace;
  }
  // The trace shows a control character escaped, so an address cannot
  // write a line of its own.
  const std::string forging = "http://127.0.0.1:1/tsa\n#error#: forged";
  const Attempt forged = EnhanceTraced(original, &forging);
  EXPECT_EQ(forged.error, CADES_E_TSP_ADDRESS);
  EXPECT_NE(forged.trace.find("address 'http://127.0.0.1:1/tsa\\x0A#error#: forged' refused: the path holds"),
            std::string::npos);

  Service withoutText(nullptr);
  Bytes message = original;
  EXPECT_EQ(Enhance(message, &withoutText), static_cast<DWORD>(E_INVALIDARG));
  EXPECT_EQ(tsa_.Requests(), 0);

  // An address without a path asks for "/".
  std::string withoutPath = tsa_.Url();
  withoutPath.erase(withoutPath.rfind('/'));
  EXPECT_EQ(EnhanceTraced(original, &withoutPath).error, 0u);
}

// tsp_timeout is whole seconds from 1 to 300 (the rule of every time limit
// of the settings file); another value keeps 10 seconds and is named.
TEST_F(CadesTest, TimeoutOutsideItsRangeKeepsTheDefault) {
  const Bytes original = MakeBes({"ee256"}, 0);
  for (const std::string value : {"99999999999", "301", "1.9"}) {
    const std::string config = "tsp_timeout=" + value + "\ndefault_tsp=http://127.0.0.1:1/tsa\n";
    WriteBytes(FixturePath("root/config"), Bytes(config.begin(), config.end()));
    const Attempt attempt = EnhanceTraced(original, nullptr);
    EXPECT_EQ(attempt.error, CADES_E_TSP_TRANSFER) << value;
    EXPECT_NE(attempt.trace.find("#error#: settings file: tsp_timeout=" + value +
                                 " is not a whole number of seconds from 1 to 300; 10 is used instead"),
              std::string::npos)
        << value;
  }
}

TEST_F(CadesTest, DefaultServiceIsASetting) {
  Bytes message = MakeBes({"ee256"}, 0);
  WritePlatformConfig("");
  EXPECT_EQ(Enhance(message), CADES_E_NO_DEFAULT_TSP);

  // A byte-order mark before the first line does not hide it.
  Bytes config{0xEF, 0xBB, 0xBF};
  const std::string line = "default_tsp=" + tsa_.Url() + "\n";
  config.insert(config.end(), line.begin(), line.end());
  WriteBytes(FixturePath("root/config"), config);
  Bytes withMark = message;
  EXPECT_EQ(Enhance(withMark), 0u);

  // The environment's proxy must not divert a request for the loopback service.
  WritePlatformConfig(tsa_.Url());
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  DWORD error = Enhance(message);
  unsetenv("http_proxy");
  EXPECT_EQ(error, 0u);
}

// ---- Revocation by the CRLs at hand: the time-stamp authority, its CAs ----

using testing_support::CrlTerms;
using testing_support::iso8601;

std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

Bytes MadeCrl(const CrlTerms& terms) {
  const std::string crl = testing_support::madeCrl(FixturePath("pki"), terms);
  return Bytes(crl.begin(), crl.end());
}

// Files of the user's "CA" store, there while a case needs them: CRLs, and
// fixture certificates in the order given (the store's order is its
// files' numbers).
class StoredCrls {
 public:
  explicit StoredCrls(const std::vector<Bytes>& crls) {
    for (const Bytes& crl : crls)
      files_.push_back(std::make_unique<testing_support::ScopedFile>(
          FixturePath("root/stores/user/CA/crl/case-" + std::to_string(files_.size()) + ".crl"), ToString(crl)));
  }

 private:
  std::vector<std::unique_ptr<testing_support::ScopedFile>> files_;
};

class StoredCertificates {
 public:
  explicit StoredCertificates(const std::vector<std::string>& names) {
    for (const std::string& name : names)
      files_.push_back(std::make_unique<testing_support::ScopedFile>(
          FixturePath("root/stores/user/CA/" + std::to_string(9000 + files_.size()) + "-" + name + ".cer"),
          ToString(CertificateDer(name))));
  }

 private:
  std::vector<std::unique_ptr<testing_support::ScopedFile>> files_;
};

// One PEM file of the fixture certificates named, in that order; its path.
std::string PemFileOf(const std::vector<std::string>& names) {
  Bytes pem;
  std::string file = "certificates";
  for (const std::string& name : names) {
    const Bytes one = ReadBytes(Pki(name + ".pem"));
    pem.insert(pem.end(), one.begin(), one.end());
    file += "-" + name;
  }
  WriteBytes(FixturePath(file + ".pem"), pem);
  return FixturePath(file + ".pem");
}

time_t TimeOfFileTime(const FILETIME& time) {
  const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return static_cast<time_t>(ticks / 10000000 - 11644473600ULL);
}

constexpr time_t kDay = 86400;

// The time of the signature time stamp of a message that verifies; 0 for
// another.
time_t SignatureStampTime(const Bytes& message) {
  Verification verified = Verify(message, 0);
  return verified && verified->dwStatus == 0 && verified->pSignatureTimeStampTime != nullptr
             ? TimeOfFileTime(*verified->pSignatureTimeStampTime)
             : 0;
}

// A service whose TSA certificate, or a CA above it, a CRL of the stores
// shows revoked at the token's time fails, and says why: whether or not the
// CRL was current then, and, for a certificate of the chain revoked for key
// compromise or without a reason, whatever the date. Another service of the
// same CA serves.
TEST_F(CadesTest, RevokedTimeStampAuthorityIsAFailedService) {
  const StoredCertificates subCa({"subca"});
  const Bytes original = MakeBes({"ee256"}, 0);
  const time_t now = time(nullptr);
  const std::string root = "the CRL of CN=Test Root CA,O=Velmora Test,C=RU issued ";
  struct Case {
    const char* what;
    const char* authority;
    CrlTerms terms;
    std::string traced;  // after "time-stamp service <address>: "
  } cases[] = {
      {"the authority, revoked before", "tsarevoked", {"ca", "ca", now - 60, now + kDay, "tsarevoked", now - 120},
       "the TSA certificate is revoked: " + root + iso8601(now - 60) + " lists serial 18 as revoked since " +
           iso8601(now - 120) + ", and the token's time is "},
      {"its CA, revoked before", "tsasub", {"ca", "ca", now - 60, now + kDay, "subca", now - 120},
       "the TSA certificate's CA CN=Test Sub CA,O=Velmora Test,C=RU is revoked: " + root + iso8601(now - 60) +
           " lists serial 1A as revoked since " + iso8601(now - 120) + ", and the token's time is "},
      {"revoked before, by a CRL issued after the token's time", "tsarevoked",
       {"ca", "ca", now + 3600, now + kDay, "tsarevoked", now - 120},
       "the TSA certificate is revoked: " + root + iso8601(now + 3600)},
      {"revoked three days before, by a CRL whose next update has passed", "tsarevoked",
       {"ca", "ca", now - 4 * kDay, now - kDay, "tsarevoked", now - 3 * kDay},
       "the TSA certificate is revoked: " + root + iso8601(now - 4 * kDay)},
      {"revoked for key compromise from an hour later", "tsarevoked",
       {"ca", "ca", now - 60, now + kDay, "tsarevoked", now + 3600, CRL_REASON_KEY_COMPROMISE},
       "the TSA certificate is revoked: " + root + iso8601(now - 60) + " lists serial 18 as revoked since " +
           iso8601(now + 3600) + " for key compromise, which voids all its key signed, and the token's time is "},
      {"revoked without a reason from an hour later", "tsarevoked",
       {"ca", "ca", now - 60, now + kDay, "tsarevoked", now + 3600},
       "the TSA certificate is revoked: " + root + iso8601(now - 60) + " lists serial 18 as revoked since " +
           iso8601(now + 3600) + " without a reason, which voids all its key signed, and the token's time is "},
      {"revoked for CA compromise from an hour later", "tsarevoked",
       {"ca", "ca", now - 60, now + kDay, "tsarevoked", now + 3600, CRL_REASON_CA_COMPROMISE},
       "the TSA certificate is revoked: " + root + iso8601(now - 60) + " lists serial 18 as revoked since " +
           iso8601(now + 3600) + " for CA compromise, which voids all its key signed, and the token's time is "},
      {"its CA revoked for key compromise from an hour later", "tsasub",
       {"ca", "ca", now - 60, now + kDay, "subca", now + 3600, CRL_REASON_KEY_COMPROMISE},
       "the TSA certificate's CA CN=Test Sub CA,O=Velmora Test,C=RU is revoked: " + root + iso8601(now - 60) +
           " lists serial 1A as revoked since " + iso8601(now + 3600) +
           " for key compromise, which voids all its key signed, and the token's time is "},
      {"its CA revoked without a reason from an hour later", "tsasub",
       {"ca", "ca", now - 60, now + kDay, "subca", now + 3600},
       "the TSA certificate's CA CN=Test Sub CA,O=Velmora Test,C=RU is revoked: " + root + iso8601(now - 60) +
           " lists serial 1A as revoked since " + iso8601(now + 3600) +
           " without a reason, which voids all its key signed, and the token's time is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tsa revoked("ok", c.authority);
    const Bytes crl = MadeCrl(c.terms);
    ASSERT_FALSE(crl.empty());
    const StoredCrls stored({crl});
    const std::string address = revoked.Url();
    const Attempt attempt = EnhanceTraced(original, &address);
    EXPECT_EQ(attempt.error, CADES_E_TSP_BAD_REPLY);
    EXPECT_EQ(attempt.message, original);
    EXPECT_NE(attempt.trace.find("#error#: time-stamp service " + address + ": " + c.traced), std::string::npos)
        << attempt.trace;
    Bytes message = original;
    EXPECT_EQ(Enhance(message), 0u);
    EXPECT_EQ(StatusOf(message), 0u);
  }
}

// The message with `crl` added to the revocation values of its first
// signer, which carries some already; its signature and its references
// still hold (a reference must name a value, not the other way round).
Bytes WithCarriedCrl(const Bytes& message, const Bytes& crl) {
  der::Node root = der::parse(std::string(message.begin(), message.end()));
  der::Node* values = FirstSignerAttribute(root, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x18");
  if (values == nullptr) return Bytes();
  values->at({0, 0}).children.push_back(der::parse(ToString(crl)));
  return Encoded(root);
}

// The message with an unsigned attribute of `type` (the content octets of
// its object identifier) and one value, `value`, given to its signer at
// `index`, which has no unsigned attributes yet.
Bytes WithUnsignedAttribute(const Bytes& message, size_t index, const std::string& type, const Bytes& value) {
  der::Node root = der::parse(ToString(message));
  const der::Node attribute{
      0x30, {}, {der::parse(der::element(0x06, type)), der::Node{0x31, {}, {der::parse(ToString(value))}}}};
  root.at({1, 0}).children.back().at({index}).children.push_back(der::Node{0xA1, {}, {attribute}});
  return Encoded(root);
}

// Whether `openssl ts -verify`, checking the revocation of the signature
// time stamp's authority and of its CAs at the token's time against `crls`,
// finds it revoked: OpenSSL's own judgement of the same token and CRLs.
bool OpensslFindsRevoked(const Bytes& message, const std::vector<Bytes>& crls, time_t genTime) {
  WriteBytes(FixturePath("token.der"), SignerField(message, 0, kXLongAttributes[0]));
  WriteBytes(FixturePath("signature.bin"), SignerField(message, 0, nullptr));
  Bytes anchorsAndCrls = ReadBytes(Pki("ca.pem"));
  const Bytes noCrlRoot = ReadBytes(Pki("nocrl.pem"));
  anchorsAndCrls.insert(anchorsAndCrls.end(), noCrlRoot.begin(), noCrlRoot.end());
  for (const Bytes& crl : crls) {
    const unsigned char* cursor = crl.data();
    Owned<X509_CRL> decoded(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(crl.size())), X509_CRL_free);
    Owned<BIO> pem(BIO_new(BIO_s_mem()), BIO_free_all);
    char* text = nullptr;
    const long size = decoded && pem && PEM_write_bio_X509_CRL(pem.get(), decoded.get()) == 1
                          ? BIO_get_mem_data(pem.get(), &text)
                          : 0;
    EXPECT_GT(size, 0);
    anchorsAndCrls.insert(anchorsAndCrls.end(), text, text + std::max(size, 0L));
  }
  WriteBytes(FixturePath("anchors-and-crls.pem"), anchorsAndCrls);
  std::string output;
  OpenSsl("ts -verify -token_in -in token.der -data signature.bin -CAfile anchors-and-crls.pem -untrusted "
          "pki/subca.pem -crl_check_all -attime " + std::to_string(genTime),
          &output);
  return output.find("certificate revoked") != std::string::npos;
}

// A message's time stamp whose authority, or a CA above it, was revoked at
// the token's time by a CRL of the stores or of the signer's revocation
// values fails the time-stamp status, whether or not that CRL was current
// then; a hold counts while the issuer's newest CRL that speaks of the
// certificate still lists it. The authority's own certificate, or a CA
// above it, revoked without a reason, or for a reason that leaves its key
// in doubt before the date given (key compromise, CA compromise, privilege
// withdrawn), fails every token of the chain, whatever its time; one
// revoked as unspecified, affiliation changed, superseded or cessation of
// operation, or on hold, only from the date given. A CRL not the
// issuer's, or not signed by it, says nothing; an authority whose CA has no CRL at hand is taken. (The
// fixture's own CRL of the CA, issued before these tokens, lists none of
// them and is in the store throughout; the holds are issued later, so that
// they are the newest.) OpenSSL, checking the same token against the same
// CRLs at the token's time, finds it revoked in the same cases, except where
// a case says why it does not.
TEST_F(CadesTest, TimeStampOfARevokedAuthorityFailsItsStatus) {
  const StoredCertificates subCa({"subca"});
  Tsa revokedTsa("ok", "tsarevoked");
  Tsa uncheckedTsa("ok", "tsanocrl");
  Tsa subTsa("ok", "tsasub");
  const std::string revokedAddress = revokedTsa.Url();
  const std::string uncheckedAddress = uncheckedTsa.Url();
  const std::string subAddress = subTsa.Url();
  Service revokedService(&revokedAddress);
  Service uncheckedService(&uncheckedAddress);
  Service subService(&subAddress);
  Bytes signedByRevoked = MakeBes({"ee256"}, 0);
  Bytes signedByUnchecked = signedByRevoked;
  Bytes signedBySub = signedByRevoked;
  ASSERT_EQ(Enhance(signedByRevoked, &revokedService), 0u) << "no CRL lists the authority yet";
  ASSERT_EQ(Enhance(signedByUnchecked, &uncheckedService), 0u);
  ASSERT_EQ(Enhance(signedBySub, &subService), 0u);
  // The tokens are a few seconds apart at most: no case's times are closer
  // to the token's than 60 s, but those of the first authority's own. Each
  // message holds two of its tokens, the signature's and the CAdES-C time
  // stamp made after it, which is judged at its own time: a revocation
  // "after the token's time" comes after both, however slowly the machine
  // made them.
  const time_t genTime = SignatureStampTime(signedByRevoked);
  ASSERT_NE(genTime, 0);
  const time_t afterTokens = genTime + 30;
  ASSERT_NE(SignatureStampTime(signedBySub), 0);

  const CrlTerms revoking{"ca", "ca", genTime - 60, genTime + kDay, "tsarevoked", genTime - 120};
  const CrlTerms held{"ca", "ca", genTime, genTime + kDay, "tsarevoked", genTime - 120, CRL_REASON_CERTIFICATE_HOLD};
  const CrlTerms silent{"ca", "ca", genTime + 60, genTime + 2 * kDay, nullptr, 0};
  const CrlTerms removing{"ca", "ca", genTime + 60, genTime + 2 * kDay, "tsarevoked", genTime - 120,
                          CRL_REASON_REMOVE_FROM_CRL};
  const CrlTerms silentDelta{"ca", "ca", genTime + 60, genTime + 2 * kDay, nullptr, 0, -1, 1};
  const CrlTerms subCaEmpty{"subca", "subca", genTime - 60, genTime + kDay, nullptr, 0};
  const char* const oneCrl = "openssl judges by one CRL of an issuer, the one current at -attime, not the newest";
  const char* const notYetValid = "openssl takes no CRL issued after -attime (not yet valid)";
  struct Case {
    const char* what;
    const Bytes* message;
    std::vector<CrlTerms> crls;
    bool carried;  // in the revocation values, else in the store
    DWORD status;
    const char* opensslDiffers;  // why OpenSSL's verdict is another; null: it is the same
  };
  std::vector<Case> cases = {
      {"stored CRL, revoked before the token's time", &signedByRevoked, {revoking}, false,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, nullptr},
      {"carried CRL, revoked before the token's time", &signedByRevoked, {revoking}, true,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, nullptr},
      {"revoked at the token's time", &signedByRevoked,
       {{"ca", "ca", genTime, genTime + kDay, "tsarevoked", genTime}}, false,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, nullptr},
      {"CRL issued and revocation dated after the token's time, without a reason", &signedByRevoked,
       {{"ca", "ca", genTime + 60, genTime + kDay, "tsarevoked", afterTokens}}, false,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, notYetValid},
      {"CRL issued after the token's time, revocation dated before", &signedByRevoked,
       {{"ca", "ca", genTime + 60, genTime + kDay, "tsarevoked", genTime - 120}}, true,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, notYetValid},
      {"CRL due again before the token's time, revocation dated before", &signedByRevoked,
       {{"ca", "ca", genTime - 4 * kDay, genTime - kDay, "tsarevoked", genTime - 3 * kDay}}, false,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, "openssl takes no CRL whose next update passed before -attime"},
      {"revoked, then not listed by a newer CRL", &signedByRevoked, {revoking, silent}, false,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, nullptr},
      {"on hold in the newest CRL", &signedByRevoked, {held}, false, CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP,
       nullptr},
      {"on hold, a newer CRL lists it no more", &signedByRevoked, {held, silent}, false, CADES_VERIFY_SUCCESS,
       oneCrl},
      {"on hold, a newer CRL removes it", &signedByRevoked, {held, removing}, true, CADES_VERIFY_SUCCESS, oneCrl},
      {"on hold, a newer delta CRL does not name it", &signedByRevoked, {held, silentDelta}, false,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, nullptr},
      {"the CA's name signed by another key", &signedByRevoked,
       {{"ca", "other", genTime - 60, genTime + kDay, "tsarevoked", genTime - 120}}, true, CADES_VERIFY_SUCCESS,
       nullptr},
      {"another CA's CRL", &signedByRevoked,
       {{"other", "other", genTime - 60, genTime + kDay, "tsarevoked", genTime - 120}}, false,
       CADES_VERIFY_SUCCESS, nullptr},
      {"authority whose CA has no CRL at hand", &signedByUnchecked, {revoking}, false, CADES_VERIFY_SUCCESS,
       nullptr},
      {"its CA revoked before the token's time", &signedBySub,
       {{"ca", "ca", genTime - 60, genTime + kDay, "subca", genTime - 120}, subCaEmpty}, false,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, nullptr},
      {"its CA revoked before, by a CRL issued after the token's time", &signedBySub,
       {{"ca", "ca", genTime + 120, genTime + kDay, "subca", genTime - 120}, subCaEmpty}, true,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, notYetValid},
      {"its CA revoked before, and itself without a CRL", &signedBySub,
       {{"ca", "ca", genTime - 60, genTime + kDay, "subca", genTime - 120}}, false,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP,
       "openssl -crl_check_all wants a CRL of each CA and stops at the authority's, which is missing"},
      {"its CA revoked without a reason after the token's time", &signedBySub,
       {{"ca", "ca", genTime + 120, genTime + kDay, "subca", genTime + 60}, subCaEmpty}, false,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, notYetValid},
      {"its CA superseded after the token's time", &signedBySub,
       {{"ca", "ca", genTime + 120, genTime + kDay, "subca", genTime + 60, CRL_REASON_SUPERSEDED}, subCaEmpty},
       false, CADES_VERIFY_SUCCESS, nullptr},
      {"its CA on hold after the token's time", &signedBySub,
       {{"ca", "ca", genTime + 120, genTime + kDay, "subca", genTime + 60, CRL_REASON_CERTIFICATE_HOLD}, subCaEmpty},
       false, CADES_VERIFY_SUCCESS, nullptr},
      {"revoked for key compromise after the token's time", &signedByRevoked,
       {{"ca", "ca", genTime + 60, genTime + kDay, "tsarevoked", afterTokens, CRL_REASON_KEY_COMPROMISE}}, true,
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, notYetValid},
      {"revoked as superseded after the token's time", &signedByRevoked,
       {{"ca", "ca", genTime + 60, genTime + kDay, "tsarevoked", afterTokens, CRL_REASON_SUPERSEDED}}, false,
       CADES_VERIFY_SUCCESS, nullptr},
      {"its CA revoked for key compromise after the token's time", &signedBySub,
       {{"ca", "ca", genTime + 120, genTime + kDay, "subca", genTime + 60, CRL_REASON_KEY_COMPROMISE}, subCaEmpty},
       false, CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, notYetValid},
  };
  // The authority's own certificate listed after the token's time, for the
  // other reasons: whether the listing voids the tokens its key signed.
  const struct {
    const char* what;
    int reason;
    bool voids;
  } reasons[] = {
      {"revoked for CA compromise after the token's time", CRL_REASON_CA_COMPROMISE, true},
      {"revoked as privilege withdrawn after the token's time", CRL_REASON_PRIVILEGE_WITHDRAWN, true},
      {"revoked as unspecified after the token's time", CRL_REASON_UNSPECIFIED, false},
      {"revoked as affiliation changed after the token's time", CRL_REASON_AFFILIATION_CHANGED, false},
      {"revoked for cessation of operation after the token's time", CRL_REASON_CESSATION_OF_OPERATION, false},
      {"on hold after the token's time", CRL_REASON_CERTIFICATE_HOLD, false},
  };
  for (const auto& r : reasons)
    cases.push_back({r.what, &signedByRevoked,
                     {{"ca", "ca", genTime + 60, genTime + kDay, "tsarevoked", afterTokens, r.reason}}, false,
                     r.voids ? CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP : CADES_VERIFY_SUCCESS,
                     r.voids ? notYetValid : nullptr});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> crls;
    for (const CrlTerms& terms : c.crls) {
      crls.push_back(MadeCrl(terms));
      ASSERT_FALSE(crls.back().empty());
    }
    Bytes message = *c.message;
    for (const Bytes& crl : c.carried ? crls : std::vector<Bytes>()) message = WithCarriedCrl(message, crl);
    ASSERT_FALSE(message.empty());
    {
      const StoredCrls stored(c.carried ? std::vector<Bytes>() : crls);
      EXPECT_EQ(StatusOf(message), c.status);
    }
    const bool opensslRevokes = OpensslFindsRevoked(message, crls, SignatureStampTime(*c.message));
    if (c.opensslDiffers == nullptr) {
      EXPECT_EQ(opensslRevokes, c.status != CADES_VERIFY_SUCCESS);
    } else {
      EXPECT_EQ(opensslRevokes, c.status == CADES_VERIFY_SUCCESS) << c.opensslDiffers;
    }
  }
}

// The signer's certificate is judged by the same rule at its time stamp's
// time: a CRL issued later that dates its revocation before that time fails
// it, and is traced, one that dates it after does not.
TEST_F(CadesTest, SignerRevokedBeforeItsTimeStampFailsByALaterCrl) {
  Bytes message = MakeBes({"ee256"}, 0);
  ASSERT_EQ(Enhance(message), 0u);
  const time_t stampTime = SignatureStampTime(message);
  ASSERT_NE(stampTime, 0);
  struct Case {
    const char* what;
    time_t revokedAt;
    DWORD status;
  } cases[] = {
      {"revocation dated before the time stamp", stampTime - 120, CADES_VERIFY_END_CERT_REVOCATION},
      {"revocation dated after the time stamp", stampTime + 1, CADES_VERIFY_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes crl = MadeCrl({"ca", "ca", stampTime + 60, stampTime + kDay, "ee256", c.revokedAt});
    ASSERT_FALSE(crl.empty());
    const StoredCrls stored({crl});
    size_t seen = 0;
    TraceSince(seen);
    EXPECT_EQ(StatusOf(message), c.status);
    const std::string trace = TraceSince(seen);
    const size_t traced = trace.find(
        "#error#: signer 0 of the message: the signer certificate is revoked: the CRL of CN=Test Root CA,O=Velmora "
        "Test,C=RU issued " +
        iso8601(stampTime + 60) + " lists serial ");
    EXPECT_EQ(traced != std::string::npos, c.status != CADES_VERIFY_SUCCESS) << trace;
    if (traced != std::string::npos) {
      EXPECT_NE(trace.find(" as revoked since " + iso8601(c.revokedAt) + ", and the time judged is " +
                               iso8601(stampTime) + "\n",
                           traced),
                std::string::npos)
          << trace;
    }
  }
}

// A signer whose revocation status could not be checked is traced with why
// no CRL of its issuer vouched for it: none at hand, none current then, a
// delta CRL without a complete CRL it updates, a CRL left unused and why.
TEST_F(CadesTest, AnUnknownStatusIsTracedWithWhyNoCrlVouched) {
  const Bytes message = MakeBes({"unchecked"}, 0);  // under the root without CRL
  ASSERT_FALSE(message.empty());
  const time_t now = time(nullptr);
  const std::string ofRoot = "no CRL of CN=Root Without CRL,O=Velmora Test,C=RU";
  const CrlTerms dueAgain{"nocrl", "nocrl", now - 3 * kDay, now - kDay, nullptr, 0};
  CrlTerms delta{"nocrl", "nocrl", now - 60, now + kDay, nullptr, 0};
  delta.number = 6;
  delta.deltaOf = 5;
  CrlTerms critical{"nocrl", "nocrl", now - 60, now + kDay, nullptr, 0};
  critical.foreignCritical = true;
  const struct Case {
    const char* what;
    std::vector<CrlTerms> stored;
    std::string why;
  } cases[] = {
      {"no CRL of its issuer", {}, ofRoot + " is at hand"},
      {"a CRL of its issuer due again", {dueAgain},
       ofRoot + " vouches for it: the CRL issued " + iso8601(now - 3 * kDay) + " was due again " +
           iso8601(now - kDay)},
      {"a delta CRL alone", {delta},
       ofRoot + " vouches for it: the delta CRL numbered 6 issued " + iso8601(now - 60) +
           " updates a complete CRL numbered 5 or later and below 6, and none is at hand"},
      {"a CRL with a critical extension nobody reads", {critical},
       ofRoot + " vouches for it: the CRL issued " + iso8601(now - 60) +
           " is left unused: it has a critical extension that the platform does not read (1.2.643.100.999.2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> crls;
    for (const CrlTerms& terms : c.stored) crls.push_back(MadeCrl(terms));
    const StoredCrls stored(crls);
    size_t seen = 0;
    TraceSince(seen);
    EXPECT_EQ(StatusOf(message), CADES_VERIFY_END_CERT_REVOCATION);
    const std::string trace = TraceSince(seen);
    const size_t traced =
        trace.find("#error#: signer 0 of the message: the signer certificate's revocation status at the time judged ");
    ASSERT_NE(traced, std::string::npos) << trace;
    const std::string line = trace.substr(traced, trace.find('\n', traced) - traced);
    EXPECT_NE(line.find(" could not be checked: " + c.why), std::string::npos) << line;
  }
}

// The message with `elements` put in its SignedData certificates field
// (`tag` 0xA0) or crls field (0xA1), which it had not.
Bytes WithSignedDataField(const Bytes& message, BYTE tag, const std::vector<Bytes>& elements) {
  der::Node root = der::parse(ToString(message));
  std::vector<der::Node>& signedData = root.at({1, 0}).children;
  der::Node field{tag, {}, {}};
  for (const Bytes& element : elements) field.children.push_back(der::parse(ToString(element)));
  // The certificates follow encapContentInfo; the crls come before signerInfos.
  signedData.insert(tag == 0xA0 ? signedData.begin() + 3 : signedData.end() - 1, field);
  return Encoded(root);
}

Bytes WithCrlsField(const Bytes& message, const std::vector<Bytes>& crls) {
  return WithSignedDataField(message, 0xA1, crls);
}

// The CRLs a message carries in its crls field are evidence at its
// enhancement as at its verification: the revocation values (and so the
// references the CAdES-C time stamp covers) take the one that the issuer on
// the signer's chain signed, and not one of that issuer's name that another
// key signed.
TEST_F(CadesTest, TheCrlsOfTheMessageAreEvidenceOfItsEnhancement) {
  const Bytes bes = MakeBes({"ee256"}, 0);  // the platform loads the engine that makes the CRLs
  const time_t now = time(nullptr);
  const Bytes genuine = MadeCrl({"ca", "ca", now - 30, now + kDay, nullptr, 0});
  const Bytes stranger = MadeCrl({"ca", "other", now - 30, now + kDay, nullptr, 0});
  ASSERT_FALSE(genuine.empty());
  ASSERT_FALSE(stranger.empty());
  Bytes message = WithCrlsField(bes, {stranger, genuine});
  ASSERT_EQ(Enhance(message), 0u);
  const Bytes values = SignerField(message, 0, kXLongAttributes[4]);
  const auto holds = [&values](const Bytes& crl) {
    return std::search(values.begin(), values.end(), crl.begin(), crl.end()) != values.end();
  };
  EXPECT_TRUE(holds(genuine));
  EXPECT_FALSE(holds(stranger));
  EXPECT_EQ(StatusOf(message), CADES_VERIFY_SUCCESS);
}

// `enhance` called on a decoded copy of `original` with the service at
// `address`: its error, the message as it was left, and the trace.
Attempt DecodedEnhancementTraced(const Bytes& original, const std::string& address,
                                 const std::function<BOOL(HCRYPTMSG, CADES_SIGN_PARA*)>& enhance) {
  size_t seen = 0;
  TraceSince(seen);
  Service service(&address);
  CADES_SIGN_PARA para = SignPara(&service);
  Message decoded = DecodeMessage(original);
  const BOOL done = enhance(decoded.get(), &para);
  Attempt attempt;
  attempt.error = done ? 0 : GetLastError();
  attempt.message = ParamBytes(decoded.get(), CMSG_ENCODED_MESSAGE);
  attempt.trace = TraceSince(seen);
  return attempt;
}

// An enhancement of a copy of `original` with the service at `address`:
// of its signer 0 (CadesMsgEnhanceSignature) or, when `cosign`, by a
// co-signer "ee512" added (CadesMsgAddEnhancedSignature) as signer 1.
Attempt EnhanceOrCosignTraced(const Bytes& original, const std::string& address, bool cosign) {
  return DecodedEnhancementTraced(original, address, [cosign](HCRYPTMSG message, CADES_SIGN_PARA* para) {
    if (!cosign) return CadesMsgEnhanceSignature(message, 0, para);
    Signer cosigner = OpenSigner("ee512");
    CMSG_SIGNER_ENCODE_INFO signerInfo = cosigner.Info();
    CADES_COSIGN_PARA cosigning{sizeof cosigning, &signerInfo, para};
    return CadesMsgAddEnhancedSignature(message, &cosigning);
  });
}

// The time stamps of an enhancement, the signature's and the CAdES-C one,
// are asked for and checked on the evidence their verification will read:
// the stores and the message, its certificates and its CRLs, and the
// message as it is when a co-signer is added. A CRL of the message's crls
// field that lists the authority, or its sub-CA, for key compromise refuses
// the service as the same CRL in the stores does; a newer CRL of the
// message that lifts a hold of the stores' lets it serve; a sub-CA that
// only the message's certificates hold completes the authority's chain.
// Whatever serves, verification accepts.
TEST_F(CadesTest, EnhancementJudgesItsTimeStampsOnTheEvidenceOfItsVerification) {
  const Bytes bes = MakeBes({"ee256"}, 0);  // the platform loads the engine that makes the CRLs
  const time_t now = time(nullptr);
  const Bytes subCaCompromised =
      MadeCrl({"ca", "ca", now - 30, now + kDay, "subca", now - 60, CRL_REASON_KEY_COMPROMISE});
  const Bytes authorityCompromised =
      MadeCrl({"ca", "ca", now - 30, now + kDay, "tsarevoked", now - 60, CRL_REASON_KEY_COMPROMISE});
  // The holds are issued after the fixture's own CRL of the root, which
  // lists neither, so that they are the newest until the message's.
  const Bytes subCaHeld = MadeCrl({"ca", "ca", now, now + kDay, "subca", now - 3600, CRL_REASON_CERTIFICATE_HOLD});
  const Bytes authorityHeld =
      MadeCrl({"ca", "ca", now, now + kDay, "tsarevoked", now - 3600, CRL_REASON_CERTIFICATE_HOLD});
  const Bytes newerListingNone = MadeCrl({"ca", "ca", now + 60, now + kDay, nullptr, 0});
  for (const Bytes& crl : {subCaCompromised, authorityCompromised, subCaHeld, authorityHeld, newerListingNone})
    ASSERT_FALSE(crl.empty());
  const Bytes subCa = CertificateDer("subca");
  const std::string caRevoked = "the TSA certificate's CA CN=Test Sub CA,O=Velmora Test,C=RU is revoked: ";
  const std::string authorityRevoked = "the TSA certificate is revoked: ";
  struct Case {
    const char* what;
    const char* authority;
    bool subCaStored;
    std::vector<Bytes> storedCrls;
    std::vector<Bytes> carriedCrls;
    std::vector<Bytes> carriedCertificates;
    DWORD error;
    std::string traced;  // after "time-stamp service <address>: ", when refused
  } cases[] = {
      {"its CA compromised by a CRL of the stores", "tsasub", true, {subCaCompromised}, {}, {},
       CADES_E_TSP_BAD_REPLY, caRevoked},
      {"its CA compromised by a CRL of the message", "tsasub", true, {}, {subCaCompromised}, {},
       CADES_E_TSP_BAD_REPLY, caRevoked},
      {"the authority compromised by a CRL of the stores", "tsarevoked", false, {authorityCompromised}, {}, {},
       CADES_E_TSP_BAD_REPLY, authorityRevoked},
      {"the authority compromised by a CRL of the message", "tsarevoked", false, {}, {authorityCompromised}, {},
       CADES_E_TSP_BAD_REPLY, authorityRevoked},
      {"its CA on hold in the stores", "tsasub", true, {subCaHeld}, {}, {}, CADES_E_TSP_BAD_REPLY, caRevoked},
      {"its CA on hold in the stores, lifted by a newer CRL of the message", "tsasub", true, {subCaHeld},
       {newerListingNone}, {}, 0, ""},
      {"the authority on hold in the stores", "tsarevoked", false, {authorityHeld}, {}, {}, CADES_E_TSP_BAD_REPLY,
       authorityRevoked},
      {"the authority on hold in the stores, lifted by a newer CRL of the message", "tsarevoked", false,
       {authorityHeld}, {newerListingNone}, {}, 0, ""},
      {"its CA nowhere", "tsasub", false, {}, {}, {}, CADES_E_TSP_BAD_REPLY, "the TSA certificate does not verify ("},
      {"its CA only among the message's certificates", "tsasub", false, {}, {}, {subCa}, 0, ""},
  };
  for (const Case& c : cases) {
    Bytes original = bes;
    if (!c.carriedCrls.empty()) original = WithSignedDataField(original, 0xA1, c.carriedCrls);
    if (!c.carriedCertificates.empty()) original = WithSignedDataField(original, 0xA0, c.carriedCertificates);
    std::optional<StoredCertificates> storedSubCa;
    if (c.subCaStored) storedSubCa.emplace(std::vector<std::string>{"subca"});
    const StoredCrls storedCrls(c.storedCrls);
    Tsa authority("ok", c.authority);
    const std::string address = authority.Url();
    for (const bool cosign : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (cosign ? ", a co-signer added" : ", the signer enhanced"));
      const Attempt attempt = EnhanceOrCosignTraced(original, address, cosign);
      EXPECT_EQ(attempt.error, c.error);
      if (c.error != 0) {
        EXPECT_EQ(attempt.message, original);
        EXPECT_NE(attempt.trace.find("#error#: time-stamp service " + address + ": " + c.traced), std::string::npos)
            << attempt.trace;
      } else {
        EXPECT_EQ(StatusOf(attempt.message, cosign ? 1 : 0), CADES_VERIFY_SUCCESS) << attempt.trace;
      }
    }
  }
}

// CadesMsgEnhanceSignature of the signer at `index` of a copy of
// `original` with the service at `address`, or CadesMsgEnhanceSignatureAll
// without an index.
Attempt EnhanceSignersTraced(const Bytes& original, const std::string& address, std::optional<DWORD> index) {
  return DecodedEnhancementTraced(original, address, [index](HCRYPTMSG message, CADES_SIGN_PARA* para) {
    return index ? CadesMsgEnhanceSignature(message, *index, para) : CadesMsgEnhanceSignatureAll(message, para);
  });
}

// A signer that carries evidence attributes but no signature time stamp,
// here revocation values with a CRL of the root that lists the sub-CA of an
// authority for key compromise, holds evidence that rests on a time stamp
// it lacks. Its enhancement, alone or with every signer of the message, is
// refused before any service is asked, whichever is given (the sub-CA's
// authority, which that CRL revokes, or the root's own): with the status
// its verification gives, which stays what it was, a trace line that says
// why, and the message left byte for byte. The other signer, which carries
// nothing, is still enhanced.
TEST_F(CadesTest, ASignerCarryingEvidenceButNoTimeStampIsNotEnhanced) {
  const StoredCertificates subCa({"subca"});
  Tsa subTsa("ok", "tsasub");
  const time_t now = time(nullptr);
  const Bytes crl = MadeCrl({"ca", "ca", now - 30, now + kDay, "subca", now - 60, CRL_REASON_KEY_COMPROMISE});
  ASSERT_FALSE(crl.empty());
  const std::string values =
      der::encode(der::Node{0x30, {}, {der::Node{0xA0, {}, {der::Node{0x30, {}, {der::parse(ToString(crl))}}}}}});
  const std::string revocationValuesType = "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x18";
  const struct Case {
    const char* what;
    const Tsa* authority;
    DWORD flags;
  } cases[] = {
      {"the sub-CA's authority, attached", &subTsa, 0},
      {"the sub-CA's authority, detached", &subTsa, CMSG_DETACHED_FLAG},
      {"the root's authority, attached", &tsa_, 0},
      {"the root's authority, detached", &tsa_, CMSG_DETACHED_FLAG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool detached = c.flags != 0;
    const Bytes bes = MakeBes({"ee512", "ee256"}, c.flags);
    ASSERT_FALSE(bes.empty());
    const Bytes carrying = WithUnsignedAttribute(bes, 1, revocationValuesType, Bytes(values.begin(), values.end()));
    ASSERT_EQ(StatusOf(carrying, 1, detached), CADES_VERIFY_INVALID_REFS_AND_VALUES);
    const std::string address = c.authority->Url();
    const int requests = c.authority->Requests();
    for (const std::optional<DWORD> index : {std::optional<DWORD>(1), std::optional<DWORD>()}) {
      SCOPED_TRACE(index ? "the signer enhanced" : "every signer enhanced");
      const Attempt attempt = EnhanceSignersTraced(carrying, address, index);
      EXPECT_EQ(attempt.error, CADES_E_VERIFY_STATUS + CADES_VERIFY_INVALID_REFS_AND_VALUES);
      EXPECT_EQ(attempt.message, carrying);
      EXPECT_NE(attempt.trace.find("#error#: signer 1 of the message is not enhanced: it carries revocation values "
                                   "but no signature time stamp, on which that evidence rests\n"),
                std::string::npos)
          << attempt.trace;
      EXPECT_EQ(StatusOf(attempt.message, 1, detached), CADES_VERIFY_INVALID_REFS_AND_VALUES);
    }
    EXPECT_EQ(c.authority->Requests(), requests) << "no service is asked";
    // The signers' set is in DER order: the enhanced signer may come second.
    const Attempt plain = EnhanceSignersTraced(carrying, address, 0);
    EXPECT_EQ(plain.error, 0u) << plain.trace;
    std::vector<DWORD> statuses = {StatusOf(plain.message, 0, detached), StatusOf(plain.message, 1, detached)};
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<DWORD>{CADES_VERIFY_SUCCESS, CADES_VERIFY_INVALID_REFS_AND_VALUES}));
  }
}

// An authority under the sub-CA that the root's CRL revokes two hours ago
// is refused, at signing and at verification, however the stores and its
// tokens order that CA's certificate and the certificates that look like
// it (sub_ca_orders.h): its revocation is judged on the chain its token's
// check validated, whose CA is the one valid now. When the CRL revokes only
// the expired one, the authority serves whatever comes first.
TEST_F(CadesTest, AuthorityUnderARevokedCaIsRefusedWhateverTheOrder) {
  const Bytes original = MakeBes({"ee256"}, 0);
  const time_t now = time(nullptr);
  const Bytes revokingSubCa = MadeCrl({"ca", "ca", now - 60, now + kDay, "subca", now - 7200});
  const Bytes revokingExpired = MadeCrl({"ca", "ca", now - 60, now + kDay, "subold", now - 7200});
  ASSERT_FALSE(revokingSubCa.empty());
  ASSERT_FALSE(revokingExpired.empty());
  for (const testing_support::SubCaOrder& order : testing_support::subCaOrders()) {
    SCOPED_TRACE(order.what);
    const StoredCertificates stored(order.stored);
    Tsa authority("ok", "tsasub", 0, 0, order.carried.empty() ? "" : PemFileOf(order.carried));
    const std::string address = authority.Url();
    Service service(&address);
    Bytes stamped = original;
    ASSERT_EQ(Enhance(stamped, &service), 0u) << "no CRL at hand revokes a CA yet";
    const StoredCrls crls({order.subCaRevoked ? revokingSubCa : revokingExpired});
    const Attempt attempt = EnhanceTraced(original, &address);
    EXPECT_EQ(attempt.error, order.subCaRevoked ? CADES_E_TSP_BAD_REPLY : 0u);
    EXPECT_EQ(attempt.trace.find("#error#: time-stamp service " + address +
                                 ": the TSA certificate's CA CN=Test Sub CA,O=Velmora Test,C=RU is revoked: the CRL "
                                 "of CN=Test Root CA,O=Velmora Test,C=RU issued ") != std::string::npos,
              order.subCaRevoked)
        << attempt.trace;
    EXPECT_EQ(StatusOf(stamped),
              order.subCaRevoked ? CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP : CADES_VERIFY_SUCCESS);
  }
}

// A time-stamp token over `data` by the fixture authority `authority`
// working offline with its clock `offsetSeconds` from the present, with the
// authority's certificate unless `certless`, and the server's options
// `serverOptions` besides, its imprint made with the digest `digest` (an
// option of openssl ts); empty when none is made.
Bytes DatedToken(const Bytes& data, int offsetSeconds, const std::string& authority, bool certless = false,
                 const std::vector<std::string>& serverOptions = {}, const std::string& digest = "md_gost12_256") {
  WriteBytes(FixturePath("stamped.bin"), data);
  std::vector<std::string> answer = {"--cert",         Pki(authority + ".pem"),
                                     "--key",          Pki(authority + ".key"),
                                     "--clock-offset", std::to_string(offsetSeconds),
                                     "--request",      FixturePath("dated.tsq"),
                                     "--reply",        FixturePath("dated.tsr")};
  answer.insert(answer.end(), serverOptions.begin(), serverOptions.end());
  if (OpenSsl("ts -query -data stamped.bin -" + digest + (certless ? "" : " -cert") +
              " -out dated.tsq") != 0 ||
      testing_support::runChild(TSA_SERVER, answer, {}).exitCode != 0 ||
      OpenSsl("ts -reply -in dated.tsr -token_out -out dated-token.der") != 0)
    return Bytes();
  return ReadBytes(FixturePath("dated-token.der"));
}

// A CAdES-BES message given `token` as its signature time stamp, and
// nothing else; empty without a token.
Bytes WithSignatureStamp(const Bytes& bes, const Bytes& token) {
  if (token.empty()) return Bytes();
  return WithUnsignedAttribute(bes, 0, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0E", token);
}

// A CAdES-BES message given a signature time stamp, and nothing else, by
// the fixture authority `authority` working offline with its clock
// `offsetSeconds` from the present.
Bytes StampedWithClockAt(const Bytes& bes, int offsetSeconds, const std::string& authority = "tsa") {
  return WithSignatureStamp(bes, DatedToken(SignerField(bes, 0, nullptr), offsetSeconds, authority));
}

// A token dated later than this host's clock allows, 5 minutes, is refused
// with that cause: at signing as a failed service, at verification as the
// status of the time stamp. One 2 minutes ahead is taken.
TEST_F(CadesTest, TimeStampsFromTheFutureAreRefused) {
  Tsa dayAhead("ok", "tsa", 0, kDay);
  Tsa minutesAhead("ok", "tsa", 0, 120);
  const Bytes original = MakeBes({"ee256"}, 0);
  const std::string ahead = dayAhead.Url();
  const Attempt refused = EnhanceTraced(original, &ahead);
  EXPECT_EQ(refused.error, CADES_E_TSP_BAD_REPLY);
  EXPECT_EQ(refused.message, original);
  const std::string cause = "#error#: time-stamp service " + ahead + ": the token's time ";
  const size_t traced = refused.trace.find(cause);
  ASSERT_NE(traced, std::string::npos) << refused.trace;
  EXPECT_NE(refused.trace.find(" is ahead of this host's clock (", traced), std::string::npos) << refused.trace;
  EXPECT_NE(refused.trace.find(") by more than 5 minutes\n", traced), std::string::npos) << refused.trace;
  const std::string near = minutesAhead.Url();
  EXPECT_EQ(EnhanceTraced(original, &near).error, 0u);

  const Bytes dayAheadStamp = StampedWithClockAt(original, kDay);
  const Bytes minutesAheadStamp = StampedWithClockAt(original, 120);
  ASSERT_FALSE(dayAheadStamp.empty());
  ASSERT_FALSE(minutesAheadStamp.empty());
  size_t seen = 0;
  TraceSince(seen);
  EXPECT_EQ(StatusOf(dayAheadStamp), CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP);
  EXPECT_NE(TraceSince(seen).find("#error#: time-stamp token of the message: the token's time "), std::string::npos);
  EXPECT_EQ(StatusOf(minutesAheadStamp), CADES_VERIFY_SUCCESS);
}

// A time-stamp authority of the fixture named `name`: a certificate made on
// `terms` (made_certificate.h) for the key of `terms.key`, both in pki/.
void MakeAuthority(const std::string& name, const testing_support::CertificateTerms& terms) {
  const std::string pem = testing_support::madeCertificate(FixturePath("pki"), terms);
  ASSERT_FALSE(pem.empty()) << name;
  WriteBytes(Pki(name + ".pem"), Bytes(pem.begin(), pem.end()));
  WriteBytes(Pki(name + ".key"), ReadBytes(Pki(std::string(terms.key) + ".key")));
}

// A token proves a time only within its authority's validity: one dated
// before its certificate's notBefore or after its notAfter is refused with
// that cause, at signing as a failed service, at verification as the status
// of the time stamp. Its CAs are held to the present only (the chain is
// validated now), so a token of an authority valid then is taken.
TEST_F(CadesTest, TokensOutsideTheirAuthorityValidityAreRefused) {
  const time_t now = time(nullptr);
  struct Case {
    const char* what;
    time_t notBefore;
    time_t notAfter;
    int clockOffset;
    bool taken;
  } cases[] = {
      {"dated before the certificate's validity", now - 60, now + kDay, -120, false},
      {"dated after the certificate's validity", now - kDay, now + 180, 240, false},
      {"dated within it, ahead of this host's clock", now - 60, now + kDay, 120, true},
  };
  const Bytes original = MakeBes({"ee256"}, 0);
  long serial = 0x60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "tsadated" + std::to_string(serial);
    MakeAuthority(name, {"ca", "tsa", "TSA Dated", serial++, c.notBefore, c.notAfter, testing_support::CertificateKind::timeStamping});
    const std::string fault = " is outside the TSA certificate's validity, from " + iso8601(c.notBefore) + " to " +
                              iso8601(c.notAfter) + "\n";
    Tsa dated("ok", name, 0, c.clockOffset);
    const std::string address = dated.Url();
    const Attempt attempt = EnhanceTraced(original, &address);
    EXPECT_EQ(attempt.error, c.taken ? 0u : CADES_E_TSP_BAD_REPLY);
    const size_t traced = attempt.trace.find("#error#: time-stamp service " + address + ": the token's time ");
    EXPECT_EQ(traced != std::string::npos && attempt.trace.find(fault, traced) != std::string::npos, !c.taken)
        << attempt.trace;

    const Bytes stamped = StampedWithClockAt(original, c.clockOffset, name);
    ASSERT_FALSE(stamped.empty());
    size_t seen = 0;
    TraceSince(seen);
    EXPECT_EQ(StatusOf(stamped), c.taken ? CADES_VERIFY_SUCCESS : CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP);
    const std::string trace = TraceSince(seen);
    const size_t refused = trace.find("#error#: time-stamp token of the message: the token's time ");
    EXPECT_EQ(refused != std::string::npos && trace.find(fault, refused) != std::string::npos, !c.taken) << trace;
  }
}

// Every token refused at verification is traced once with its cause,
// whichever of the message's time stamps it is: in OpenSSL's words where its
// check of the token refuses it (the authority's chain, valid at the present
// time only, among them), in the platform's where it judges.
TEST_F(CadesTest, EachRefusedTokenIsTracedWithItsCause) {
  const Bytes original = MakeBes({"ee256"}, 0);  // the platform loads the engine that makes the authorities
  const time_t now = time(nullptr);
  const auto timeStamping = testing_support::CertificateKind::timeStamping;
  MakeAuthority("tsaexpired", {"ca", "tsa", "TSA Expired", 0x70, now - kDay, now - 3600, timeStamping});
  MakeAuthority("tsalater", {"ca", "tsa", "TSA Later", 0x71, now + 3600, now + kDay, timeStamping});
  Bytes enhanced = original;
  ASSERT_EQ(Enhance(enhanced), 0u);
  const Bytes token = SignerField(enhanced, 0, kXLongAttributes[0]);
  const Bytes evidenceToken = SignerField(enhanced, 0, kXLongAttributes[5]);
  const Bytes signature = SignerField(original, 0, nullptr);
  const Bytes otherSignature = SignerField(MakeBes({"ee256"}, 0), 0, nullptr);
  const Bytes dataContentInfo = {0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                 0x0D, 0x01, 0x07, 0x01, 0xA0, 0x02, 0x04, 0x00};
  const std::string chain = "the TSA certificate does not verify (Verify error:";
  const struct Case {
    const char* what;
    Bytes message;
    DWORD status;
    std::string cause;  // the rest of the line "#error#: time-stamp token of the message: "
  } cases[] = {
      {"made two hours ago, its authority's certificate expired since",
       StampedWithClockAt(original, -7200, "tsaexpired"), CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP,
       chain + "certificate has expired)"},
      {"its authority's certificate not valid yet", StampedWithClockAt(original, 0, "tsalater"),
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, chain + "certificate is not yet valid)"},
      {"its authority's CA in no store", StampedWithClockAt(original, 0, "tsasub"),
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, chain + "unable to get local issuer certificate)"},
      {"stamped over other data", WithSignatureStamp(original, DatedToken(otherSignature, 0, "tsa")),
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, "the token's message imprint is not that of the data it stamps"},
      {"its signature damaged", Flipped(enhanced, token, token.size() - 10),
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, "the token's signature does not verify"},
      {"the CAdES-C time stamp's signature damaged", Flipped(enhanced, evidenceToken, evidenceToken.size() - 10),
       CADES_VERIFY_INVALID_CADES_C_TIMESTAMP, "the token's signature does not verify"},
      {"its signature one octet longer", TokenSignatureLengthened(enhanced),
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, "a signature of the token does not have its key's length"},
      {"without its authority's certificate, which no store holds",
       WithSignatureStamp(original, DatedToken(signature, 0, "tsa", true)), CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP,
       "the token's signer certificate cannot be found (signer certificate not found)"},
      {"DER of another structure", WithSignatureStamp(original, {0x30, 0x03, 0x02, 0x01, 0x05}),
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, "the token does not decode as signed data"},
      {"a ContentInfo of data", WithSignatureStamp(original, dataContentInfo),
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, "the token does not decode as signed data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.message.empty());
    size_t seen = 0;
    TraceSince(seen);
    EXPECT_EQ(StatusOf(c.message), c.status);
    const std::string trace = TraceSince(seen);
    EXPECT_EQ(Occurrences(trace, "#error#: time-stamp token of the message: "), 1u) << trace;
    EXPECT_NE(trace.find("#error#: time-stamp token of the message: " + c.cause + "\n"), std::string::npos) << trace;
  }
}

// A token names its authority by issuer and serial number, and no
// signature covers the certificates it carries, nor those of the stores: a
// twin of the authority's certificate (its issuer and serial number with
// another key, or an expired re-issue for its key) among them, before or
// after it, changes no verdict, at signing and at verification. Where the
// authority's own certificate fails, the token is refused for its cause,
// not for a twin's.
TEST_F(CadesTest, TwinsOfTheAuthorityCertificateChangeNoVerdict) {
  const Bytes original = MakeBes({"ee256"}, 0);  // the platform loads the engine that makes the authorities
  const time_t now = time(nullptr);
  const auto timeStamping = testing_support::CertificateKind::timeStamping;
  std::string tsaSerial;
  ASSERT_EQ(OpenSsl("x509 -in pki/tsa.pem -noout -serial", &tsaSerial), 0);
  ASSERT_EQ(tsaSerial, "serial=15\n");
  MakeAuthority("tsatwinkey", {"ca", "tsaother", "TSA tsa", 0x15, now - 60, now + kDay, timeStamping});
  MakeAuthority("tsatwinexpired", {"ca", "tsa", "TSA tsa", 0x15, now - 2 * kDay, now - kDay, timeStamping});
  MakeAuthority("tsalapsed", {"ca", "tsa", "TSA Lapsed", 0x73, now - kDay, now - 3600, timeStamping});
  MakeAuthority("tsalapsedtwin", {"ca", "tsaother", "TSA Lapsed", 0x73, now - 60, now + kDay, timeStamping});
  const std::string expired = "the TSA certificate does not verify (Verify error:certificate has expired)";
  const struct Case {
    const char* what;
    const char* authority;
    int clockOffset;
    std::vector<std::string> stored;   // in the user's "CA" store
    std::vector<std::string> carried;  // by the token besides the authority's own
    bool carriedFirst;
    std::string cause;  // why the token is refused; empty when it is taken
  } cases[] = {
      {"another key's, carried first", "tsa", 0, {}, {"tsatwinkey"}, true, ""},
      {"another key's, carried last", "tsa", 0, {}, {"tsatwinkey"}, false, ""},
      {"an expired re-issue, carried first", "tsa", 0, {}, {"tsatwinexpired"}, true, ""},
      {"an expired re-issue, carried last", "tsa", 0, {}, {"tsatwinexpired"}, false, ""},
      {"both, carried first", "tsa", 0, {}, {"tsatwinexpired", "tsatwinkey"}, true, ""},
      {"another key's, stored", "tsa", 0, {"tsatwinkey"}, {}, false, ""},
      {"an expired re-issue, stored", "tsa", 0, {"tsatwinexpired"}, {}, false, ""},
      {"the authority expired, another key's valid now carried first", "tsalapsed", -7200, {}, {"tsalapsedtwin"},
       true, expired},
      {"the authority expired, another key's valid now stored", "tsalapsed", -7200, {"tsalapsedtwin"}, {}, false,
       expired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StoredCertificates stored(c.stored);
    const std::string mode = c.carriedFirst ? "certs-first" : "ok";
    const std::string carried = c.carried.empty() ? "" : PemFileOf(c.carried);
    Tsa authority(mode, c.authority, 0, c.clockOffset, carried);
    const std::string address = authority.Url();
    const Attempt attempt = EnhanceTraced(original, &address);
    EXPECT_EQ(attempt.error, c.cause.empty() ? 0u : CADES_E_TSP_BAD_REPLY) << attempt.trace;
    if (!c.cause.empty()) {
      EXPECT_NE(attempt.trace.find("#error#: time-stamp service " + address + ": " + c.cause + "\n"),
                std::string::npos)
          << attempt.trace;
    }

    std::vector<std::string> offline = {"--mode", mode};
    if (!carried.empty()) offline.insert(offline.end(), {"--with-certs", carried});
    const Bytes stamped = WithSignatureStamp(
        original, DatedToken(SignerField(original, 0, nullptr), c.clockOffset, c.authority, false, offline));
    ASSERT_FALSE(stamped.empty());
    size_t seen = 0;
    TraceSince(seen);
    EXPECT_EQ(StatusOf(stamped), c.cause.empty() ? CADES_VERIFY_SUCCESS : CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP);
    const std::string trace = TraceSince(seen);
    if (!c.cause.empty()) {
      EXPECT_NE(trace.find("#error#: time-stamp token of the message: " + c.cause + "\n"), std::string::npos)
          << trace;
    }
  }
}

// Whoever holds a compromised CA key can certify a time-stamp authority of
// their own after the CA's revocation and have it date its tokens before
// that, and before the authority's own certificate: the CA listed for key
// compromise voids every token of its chain, at signing and at
// verification, whatever their time.
TEST_F(CadesTest, AnAuthorityACompromisedCaCertifiedIsRefused) {
  const StoredCertificates subCa({"subca"});
  const time_t now = time(nullptr);
  const StoredCrls revoking({MadeCrl({"ca", "ca", now - 30, now + kDay, "subca", now - 60, CRL_REASON_KEY_COMPROMISE})});
  MakeAuthority("tsaminted", {"subca", "tsasub", "TSA Minted", 0x4D, now, now + 30 * kDay,
                              testing_support::CertificateKind::timeStamping});
  const std::string refusal =
      "the TSA certificate's CA CN=Test Sub CA,O=Velmora Test,C=RU is revoked: the CRL of CN=Test Root CA,O=Velmora "
      "Test,C=RU issued " +
      iso8601(now - 30) + " lists serial 1A as revoked since " + iso8601(now - 60) +
      " for key compromise, which voids all its key signed, and the token's time is ";
  const Bytes original = MakeBes({"ee256"}, 0);
  Tsa minted("ok", "tsaminted", 0, -120);
  const std::string address = minted.Url();
  const Attempt attempt = EnhanceTraced(original, &address);
  EXPECT_EQ(attempt.error, CADES_E_TSP_BAD_REPLY);
  EXPECT_EQ(attempt.message, original);
  EXPECT_NE(attempt.trace.find("#error#: time-stamp service " + address + ": " + refusal), std::string::npos)
      << attempt.trace;

  const Bytes stamped = StampedWithClockAt(original, -120, "tsaminted");
  ASSERT_FALSE(stamped.empty());
  size_t seen = 0;
  TraceSince(seen);
  EXPECT_EQ(StatusOf(stamped), CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP);
  const std::string trace = TraceSince(seen);
  EXPECT_NE(trace.find("#error#: time-stamp token of the message: " + refusal), std::string::npos) << trace;
}

// A CRL says nothing of a certificate that its issuing distribution point
// leaves out, in the stores and in the signer's revocation values alike:
// a CRL of CAs only, of attribute certificates only, or of a distribution
// point the certificate does not name neither refuses the signer's
// certificate (an end entity's, without distribution points) nor lifts its
// hold. A CRL of some reasons only refuses what it lists but lifts no hold;
// an indirect CRL, or one with a critical extension nobody reads, is not
// used at all.
TEST_F(CadesTest, ACrlSaysNothingOfWhatItsScopeLeavesOut) {
  using testing_support::kIndirect;
  using testing_support::kNamedPoint;
  using testing_support::kOnlyAttributes;
  using testing_support::kOnlyCa;
  using testing_support::kOnlyUser;
  using testing_support::kSomeReasons;
  Bytes message = MakeBes({"ee256"}, 0);
  ASSERT_EQ(Enhance(message), 0u);
  const time_t stampTime = SignatureStampTime(message);
  ASSERT_NE(stampTime, 0);
  // Issued after the fixture's own CRL, which lists nothing of the signer's,
  // and then a newer one.
  const CrlTerms held{"ca", "ca", stampTime, stampTime + kDay, "ee256", stampTime - 3600,
                      CRL_REASON_CERTIFICATE_HOLD};
  auto newer = [stampTime](unsigned limits) {
    return CrlTerms{"ca", "ca", stampTime + 60, stampTime + kDay, nullptr, 0, -1, 0, limits};
  };
  auto listing = [stampTime](unsigned limits, bool foreignCritical = false) {
    return CrlTerms{"ca", "ca", stampTime - 60, stampTime + kDay, "ee256", stampTime - 3600, -1, 0, limits,
                    foreignCritical};
  };
  struct Case {
    const char* what;
    std::vector<CrlTerms> stored;
    std::vector<CrlTerms> carried;
    DWORD status;
  } cases[] = {
      {"on hold, then a CRL of CAs only in the stores", {held, newer(kOnlyCa)}, {}, CADES_VERIFY_END_CERT_REVOCATION},
      {"on hold, then a CRL of CAs only among the revocation values", {held}, {newer(kOnlyCa)},
       CADES_VERIFY_END_CERT_REVOCATION},
      {"on hold, then a CRL of some reasons only", {held, newer(kSomeReasons)}, {}, CADES_VERIFY_END_CERT_REVOCATION},
      {"on hold, then a CRL of end entities only", {held, newer(kOnlyUser)}, {}, CADES_VERIFY_SUCCESS},
      {"listed by a CRL of some reasons only", {listing(kSomeReasons)}, {}, CADES_VERIFY_END_CERT_REVOCATION},
      {"listed by a CRL of CAs only", {}, {listing(kOnlyCa)}, CADES_VERIFY_SUCCESS},
      {"listed by a CRL of attribute certificates only", {listing(kOnlyAttributes)}, {}, CADES_VERIFY_SUCCESS},
      {"listed by the CRL of a distribution point the certificate does not name", {listing(kNamedPoint)}, {},
       CADES_VERIFY_SUCCESS},
      {"listed by an indirect CRL", {listing(kIndirect)}, {}, CADES_VERIFY_SUCCESS},
      {"listed by a CRL with a critical extension nobody reads", {listing(0, true)}, {}, CADES_VERIFY_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> stored;
    for (const CrlTerms& terms : c.stored) stored.push_back(MadeCrl(terms));
    Bytes carrying = message;
    for (const CrlTerms& terms : c.carried) carrying = WithCarriedCrl(carrying, MadeCrl(terms));
    ASSERT_FALSE(carrying.empty());
    const StoredCrls crls(stored);
    EXPECT_EQ(StatusOf(carrying), c.status);
  }
}

// A message of "ee256" as CryptoAPI signs data, without signed attributes,
// that carries the signer's certificate.
Bytes PlainSignedMessage() {
  Signer signer = OpenSigner("ee256");
  CMSG_SIGNER_ENCODE_INFO signerInfo = signer.Info();
  CERT_BLOB certificate{signer.context->cbCertEncoded, signer.context->pbCertEncoded};
  CMSG_SIGNED_ENCODE_INFO info = {};
  info.cbSize = sizeof info;
  info.cSigners = 1;
  info.rgSigners = &signerInfo;
  info.cCertEncoded = 1;
  info.rgCertEncoded = &certificate;
  return EncodeMessage(CMSG_SIGNED, 0, &info, kContent);
}

// A certificate of the signer's issuer and serial number but another key,
// put before the signer's own among the message's certificates, changes
// nothing: the certificate taken and reported is the one whose key verifies
// the signature (the message has no signing-certificate attribute that
// would tell them apart).
TEST_F(CadesTest, AForgedTwinOfTheSignerPutFirstChangesNothing) {
  std::string serial;
  ASSERT_EQ(OpenSsl("x509 -in pki/ee256.pem -noout -serial", &serial), 0);
  serial = serial.substr(serial.find('=') + 1);
  serial.erase(serial.find_last_not_of("\r\n") + 1);
  ASSERT_EQ(OpenSsl("x509 -req -in pki/ee512.csr -CA pki/fakeroot.pem -CAkey pki/stranger.key -set_serial 0x" +
                    serial + " -days 30 -outform DER -out twin.der"),
            0);
  der::Node root = der::parse(ToString(PlainSignedMessage()));
  der::Node& certificates = root.at({1, 0, 3});
  ASSERT_EQ(certificates.tag, 0xA0);
  certificates.children.insert(certificates.children.begin(), der::parse(ToString(ReadBytes(FixturePath("twin.der")))));
  Verification verified = Verify(Encoded(root), 0);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->dwStatus, CADES_VERIFY_SUCCESS);
  ASSERT_NE(verified->pSignerCert, nullptr);
  EXPECT_EQ(Bytes(verified->pSignerCert->pbCertEncoded,
                  verified->pSignerCert->pbCertEncoded + verified->pSignerCert->cbCertEncoded),
            CertificateDer("ee256"));
}

TEST_F(CadesTest, PlainSignersAreVerifiedByWhatTheyCarry) {
  Bytes message = PlainSignedMessage();
  Message decoded = DecodeMessage(message);
  BOOL isXLong = TRUE;
  EXPECT_TRUE(CadesMsgIsType(decoded.get(), 0, CADES_X_LONG_TYPE_1, &isXLong));
  EXPECT_FALSE(isXLong);
  CADES_BLOB_ARRAY* values = nullptr;
  EXPECT_FALSE(CadesMsgGetCertificateValues(decoded.get(), 0, &values));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

  Verification verified = Verify(message, 0);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->dwStatus, 0u);
  EXPECT_EQ(verified->pSignatureTimeStampTime, nullptr);

  CADES_VERIFICATION_INFO* none = nullptr;
  EXPECT_FALSE(CadesMsgVerifySignature(decoded.get(), 1, nullptr, &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_SIGNER_NOT_FOUND);
}

// ---- The unsigned attributes, whatever their order ----

// The content octets of the object identifier of a CAdES attribute, id-aa
// `number`: 14 the signature time stamp, 21 and 22 the certificate and
// revocation references, 23 and 24 the values, 25 the CAdES-C time stamp.
std::string CadesType(char number) { return std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02") + number; }

// An attribute of `type` with `values`, in that order, encoded.
Bytes AttributeOf(const std::string& type, const std::vector<Bytes>& values) {
  der::Node set{0x31, {}, {}};
  for (const Bytes& value : values) set.children.push_back(der::parse(ToString(value)));
  return Encoded(der::Node{0x30, {}, {der::parse(der::element(0x06, type)), set}});
}

// The values of an attribute encoded whole.
std::vector<Bytes> ValuesOf(const Bytes& attribute) {
  der::Node parsed = der::parse(ToString(attribute));
  std::vector<Bytes> values;
  for (const der::Node& value : parsed.at({1}).children) values.push_back(Encoded(value));
  return values;
}

// The unsigned attributes of the first signer of `message`, each encoded
// whole, in the order the message carries them.
std::vector<Bytes> UnsignedAttributesOf(const Bytes& message) {
  der::Node root = der::parse(ToString(message));
  der::Node& signer = root.at({1, 0}).children.back().at({0});
  std::vector<Bytes> attributes;
  if (signer.children.back().tag == 0xA1)
    for (const der::Node& attribute : signer.children.back().children) attributes.push_back(Encoded(attribute));
  return attributes;
}

// `message` with `attributes` (each encoded whole) as the unsigned
// attributes of its first signer, in that order.
Bytes WithUnsignedAttributes(const Bytes& message, const std::vector<Bytes>& attributes) {
  der::Node root = der::parse(ToString(message));
  der::Node& signer = root.at({1, 0}).children.back().at({0});
  if (signer.children.back().tag != 0xA1) signer.children.push_back(der::Node{0xA1, {}, {}});
  signer.children.back().children.clear();
  for (const Bytes& attribute : attributes) signer.children.back().children.push_back(der::parse(ToString(attribute)));
  return Encoded(root);
}

// `attributes` with the one of `type` changed into `by`, in its place.
std::vector<Bytes> Replaced(std::vector<Bytes> attributes, const std::string& type, const Bytes& by) {
  for (Bytes& attribute : attributes)
    if (der::parse(ToString(attribute)).at({0}).content == type) attribute = by;
  return attributes;
}

// The one of `attributes` of `type`; empty when none is.
Bytes AttributeOfType(const std::vector<Bytes>& attributes, const std::string& type) {
  for (const Bytes& attribute : attributes)
    if (der::parse(ToString(attribute)).at({0}).content == type) return attribute;
  return Bytes();
}

// `attributes` in the order given and in reverse, each with what a case's
// trace calls it.
std::vector<std::pair<std::string, std::vector<Bytes>>> InBothOrders(const char* what,
                                                                     const std::vector<Bytes>& attributes) {
  return {{what, attributes},
          {what + std::string(", the attributes in reverse"), {attributes.rbegin(), attributes.rend()}}};
}

// `attributes` and, after them, `more`.
std::vector<Bytes> With(std::vector<Bytes> attributes, const Bytes& more) {
  attributes.push_back(more);
  return attributes;
}

// An attribute that CAdES allows once (the references and the values) in a
// second attribute, or as a second value of the one there, makes the signer
// one of no CAdES form (status 1), traced, whichever comes first: here a
// second revocation values that holds the root's CRL listing the sub-CA of
// the signature time stamp's authority for key compromise, which among the
// signer's own values fails that time stamp (3), and copies of the others.
// A co-signing, whose encoding puts the attributes and their values in DER
// order, changes no status.
TEST_F(CadesTest, AnAttributeCadesAllowsOnceIsOfNoCadesFormTwice) {
  const StoredCertificates subCa({"subca"});
  Tsa subTsa("ok", "tsasub");
  const std::string subAddress = subTsa.Url();
  Service subService(&subAddress);
  Bytes xlong = MakeBes({"ee256"}, 0);
  ASSERT_EQ(Enhance(xlong, &subService), 0u);
  const time_t now = time(nullptr);
  const Bytes crl = MadeCrl({"ca", "ca", now - 30, now + kDay, "subca", now - 60, CRL_REASON_KEY_COMPROMISE});
  ASSERT_FALSE(crl.empty());
  const Bytes revoking =  // RevocationValues holding the CRL
      Encoded(der::Node{0x30, {}, {der::Node{0xA0, {}, {der::Node{0x30, {}, {der::parse(ToString(crl))}}}}}});
  const std::vector<Bytes> own = UnsignedAttributesOf(xlong);
  ASSERT_EQ(own.size(), 6u);
  const auto ownAttribute = [&own](char number) { return AttributeOfType(own, CadesType(number)); };
  const auto ownValue = [&ownAttribute](char number) { return ValuesOf(ownAttribute(number)).at(0); };
  const struct Case {
    const char* what;
    std::vector<Bytes> attributes;
    DWORD status;
    const char* twice;  // what the trace names, for status 1
  } cases[] = {
      {"as enhanced", own, CADES_VERIFY_SUCCESS, nullptr},
      {"the CRL among the signer's revocation values", UnsignedAttributesOf(WithCarriedCrl(xlong, crl)),
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP, nullptr},
      {"a second attribute of revocation values that holds the CRL", With(own, AttributeOf(CadesType(24), {revoking})),
       CADES_VERIFY_INVALID_REFS_AND_VALUES, "revocation values"},
      {"a second value of revocation values that holds the CRL, after the signer's own",
       Replaced(own, CadesType(24), AttributeOf(CadesType(24), {ownValue(24), revoking})),
       CADES_VERIFY_INVALID_REFS_AND_VALUES, "revocation values"},
      {"a second value of revocation values that holds the CRL, before the signer's own",
       Replaced(own, CadesType(24), AttributeOf(CadesType(24), {revoking, ownValue(24)})),
       CADES_VERIFY_INVALID_REFS_AND_VALUES, "revocation values"},
      {"certificate references twice", With(own, ownAttribute(21)), CADES_VERIFY_INVALID_REFS_AND_VALUES,
       "certificate references"},
      {"revocation references with a copy of their value",
       Replaced(own, CadesType(22), AttributeOf(CadesType(22), {ownValue(22), ownValue(22)})),
       CADES_VERIFY_INVALID_REFS_AND_VALUES, "revocation references"},
      {"certificate values twice", With(own, ownAttribute(23)), CADES_VERIFY_INVALID_REFS_AND_VALUES,
       "certificate values"},
  };
  const std::string address = tsa_.Url();
  for (const Case& c : cases) {
    for (const auto& [what, attributes] : InBothOrders(c.what, c.attributes)) {
      SCOPED_TRACE(what);
      const Bytes message = WithUnsignedAttributes(xlong, attributes);
      size_t seen = 0;
      TraceSince(seen);
      EXPECT_EQ(StatusOf(message), c.status);
      const std::string trace = TraceSince(seen);
      if (c.twice != nullptr) {
        EXPECT_NE(trace.find("#error#: signer 0 of the message has no CAdES form: it carries " + std::string(c.twice) +
                             " more than once (CAdES allows one attribute of one value)\n"),
                  std::string::npos)
            << trace;
      }
      const Attempt cosigned = EnhanceOrCosignTraced(message, address, true);
      ASSERT_EQ(cosigned.error, 0u) << cosigned.trace;
      // The signers' set is in DER order: the co-signer may come first.
      std::vector<DWORD> statuses = {StatusOf(cosigned.message, 0), StatusOf(cosigned.message, 1)};
      std::sort(statuses.begin(), statuses.end());
      EXPECT_EQ(statuses, (std::vector<DWORD>{CADES_VERIFY_SUCCESS, c.status}));
    }
  }
}

// Signature time stamps of the signer of `bes` by the fixture authority
// working offline: one of now, one two minutes later, and the first with
// its signature damaged; empty when they cannot be made.
struct SignatureStamps {
  Bytes good;
  Bytes later;
  Bytes damaged;
};
SignatureStamps SignatureStampsOf(const Bytes& bes) {
  const Bytes signature = SignerField(bes, 0, nullptr);
  SignatureStamps stamps{DatedToken(signature, 0, "tsa"), DatedToken(signature, 120, "tsa"), Bytes()};
  stamps.damaged = stamps.good;
  if (!stamps.damaged.empty()) stamps.damaged[stamps.damaged.size() - 10] ^= 0x01;  // in its signature
  return stamps;
}

// Every signature time stamp a signer carries must verify, as one alone
// must, and the signer is judged, and its time reported, at the earliest of
// their times, each proving that the signature existed then: whatever the
// order of the attributes and of the values of one, a damaged one beside a
// good one fails the signer (3), traced once, and of two good ones the
// earlier counts.
TEST_F(CadesTest, EverySignatureTimeStampMustVerifyAndTheEarliestCounts) {
  const Bytes bes = MakeBes({"ee256"}, 0);
  const auto [good, later, damaged] = SignatureStampsOf(bes);
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(later.empty());
  const time_t goodTime = SignatureStampTime(WithSignatureStamp(bes, good));
  ASSERT_NE(goodTime, 0);
  ASSERT_GT(SignatureStampTime(WithSignatureStamp(bes, later)), goodTime);
  const std::string stamp = CadesType(14);
  const struct Case {
    const char* what;
    std::vector<Bytes> attributes;
    DWORD status;
  } cases[] = {
      {"a good and a damaged one", {AttributeOf(stamp, {good}), AttributeOf(stamp, {damaged})},
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP},
      {"a good and a damaged value of one attribute", {AttributeOf(stamp, {good, damaged})},
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP},
      {"a damaged and a good value of one attribute", {AttributeOf(stamp, {damaged, good})},
       CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP},
      {"two good ones two minutes apart", {AttributeOf(stamp, {good}), AttributeOf(stamp, {later})},
       CADES_VERIFY_SUCCESS},
      {"two good values of one attribute two minutes apart", {AttributeOf(stamp, {later, good})},
       CADES_VERIFY_SUCCESS},
  };
  for (const Case& c : cases) {
    for (const auto& [what, attributes] : InBothOrders(c.what, c.attributes)) {
      SCOPED_TRACE(what);
      size_t seen = 0;
      TraceSince(seen);
      const Verification verified = Verify(WithUnsignedAttributes(bes, attributes), 0);
      const std::string trace = TraceSince(seen);
      ASSERT_TRUE(verified);
      EXPECT_EQ(verified->dwStatus, c.status);
      if (c.status == CADES_VERIFY_SUCCESS) {
        ASSERT_NE(verified->pSignatureTimeStampTime, nullptr);
        EXPECT_EQ(TimeOfFileTime(*verified->pSignatureTimeStampTime), goodTime);
      } else {
        EXPECT_EQ(verified->pSignatureTimeStampTime, nullptr);
      }
      EXPECT_EQ(Occurrences(trace, "#error#: time-stamp token of the message: "),
                c.status == CADES_VERIFY_SUCCESS ? 0u : 1u)
          << trace;
    }
  }
}

// A signer that carries a signature time stamp is left alone by an
// enhancement, of it or of every signer, where its verification takes its
// time stamps: a CAdES-T, one with two good time stamps, an X-Long. Where
// its verification refuses them, with status 1 (an empty attribute, alone
// or beside a good one) or 3 (a damaged second one), the enhancement fails
// with that status before any service is asked, traced, and the message is
// left byte for byte (its attributes in DER order, as an encoding of it
// holds them).
TEST_F(CadesTest, AnEnhancementRefusesASignerWhoseTimeStampsItsVerificationRefuses) {
  const Bytes bes = MakeBes({"ee256"}, 0);
  Bytes xlong = bes;
  ASSERT_EQ(Enhance(xlong), 0u);
  const auto [good, later, damaged] = SignatureStampsOf(bes);
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(later.empty());
  const std::string stamp = CadesType(14);
  const struct Case {
    const char* what;
    Bytes base;
    std::vector<Bytes> attributes;  // the base's unsigned attributes when empty
    DWORD status;                   // its verification's
  } cases[] = {
      {"a BES with an empty signature time stamp attribute", bes, {AttributeOf(stamp, {})},
       CADES_VERIFY_INVALID_REFS_AND_VALUES},
      {"a CAdES-T with a damaged second signature time stamp", bes,
       {AttributeOf(stamp, {good}), AttributeOf(stamp, {damaged})}, CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP},
      {"a CAdES-T with an empty signature time stamp attribute beside a good one", bes,
       {AttributeOf(stamp, {good}), AttributeOf(stamp, {})}, CADES_VERIFY_INVALID_REFS_AND_VALUES},
      {"a CAdES-T", bes, {AttributeOf(stamp, {good})}, CADES_VERIFY_SUCCESS},
      {"a CAdES-T with two good signature time stamps", bes, {AttributeOf(stamp, {good}), AttributeOf(stamp, {later})},
       CADES_VERIFY_SUCCESS},
      {"an X-Long", xlong, {}, CADES_VERIFY_SUCCESS},
  };
  const std::string address = tsa_.Url();
  const int requests = tsa_.Requests();
  for (const Case& c : cases) {
    std::vector<Bytes> attributes = c.attributes;
    std::sort(attributes.begin(), attributes.end());  // DER order: by their octets
    const Bytes message = attributes.empty() ? c.base : WithUnsignedAttributes(c.base, attributes);
    ASSERT_EQ(StatusOf(message), c.status) << c.what;
    for (const std::optional<DWORD> index : {std::optional<DWORD>(0), std::optional<DWORD>()}) {
      SCOPED_TRACE(c.what + std::string(index ? ", the signer enhanced" : ", every signer enhanced"));
      const Attempt attempt = EnhanceSignersTraced(message, address, index);
      EXPECT_EQ(attempt.message, message);
      if (c.status == CADES_VERIFY_SUCCESS) {
        EXPECT_EQ(attempt.error, 0u) << attempt.trace;
        continue;
      }
      EXPECT_EQ(attempt.error, CADES_E_VERIFY_STATUS + c.status);
      EXPECT_NE(attempt.trace.find("#error#: signer 0 of the message is not enhanced: its verification refuses the "
                                   "signature time stamps it carries (status " +
                                   std::to_string(c.status) + ")\n"),
                std::string::npos)
          << attempt.trace;
    }
  }
  EXPECT_EQ(tsa_.Requests(), requests) << "no service is asked";
}

// A CAdES-C time stamp covers the signature value, every signature time
// stamp attribute in DER order and the references: one made so verifies
// whatever order the message carries the time stamps in, and a signature
// time stamp added once it was made fails it (9), wherever it comes. Each
// is held to what it covers hashed with the digest its own imprint names:
// a second one of SHA-256 beside one of GOST verifies, one of SHA-256 over
// other data fails the signer (9).
TEST_F(CadesTest, ACadesCTimeStampCoversEverySignatureTimeStampInDerOrder) {
  Bytes xlong = MakeBes({"ee256"}, 0);
  ASSERT_EQ(Enhance(xlong), 0u);
  const std::vector<Bytes> own = UnsignedAttributesOf(xlong);
  ASSERT_EQ(own.size(), 6u);
  const Bytes signature = SignerField(xlong, 0, nullptr);
  const Bytes token = DatedToken(signature, 0, "tsa");
  ASSERT_FALSE(token.empty());
  const Bytes added = AttributeOf(CadesType(14), {token});
  std::vector<Bytes> stamps = {AttributeOfType(own, CadesType(14)), added};
  std::sort(stamps.begin(), stamps.end());  // DER order: by their octets
  Bytes covered = signature;
  for (const Bytes& part :
       {stamps[0], stamps[1], AttributeOfType(own, CadesType(21)), AttributeOfType(own, CadesType(22))})
    covered.insert(covered.end(), part.begin(), part.end());
  const Bytes evidenceToken = DatedToken(covered, 0, "tsa");
  ASSERT_FALSE(evidenceToken.empty());
  Bytes ownCovered = signature;
  for (const char type : {14, 21, 22}) {
    const Bytes part = AttributeOfType(own, CadesType(type));
    ownCovered.insert(ownCovered.end(), part.begin(), part.end());
  }
  const Bytes ownSha256 = DatedToken(ownCovered, 0, "tsa", false, {}, "sha256");
  const Bytes coveredSha256 = DatedToken(covered, 0, "tsa", false, {}, "sha256");
  ASSERT_FALSE(ownSha256.empty());
  ASSERT_FALSE(coveredSha256.empty());
  const struct Case {
    const char* what;
    std::vector<Bytes> attributes;
    DWORD status;
  } cases[] = {
      {"a second signature time stamp that the CAdES-C time stamp covers",
       With(Replaced(own, CadesType(25), AttributeOf(CadesType(25), {evidenceToken})), added), CADES_VERIFY_SUCCESS},
      {"a second signature time stamp added after the CAdES-C time stamp", With(own, added),
       CADES_VERIFY_INVALID_CADES_C_TIMESTAMP},
      {"a second CAdES-C time stamp of SHA-256", With(own, AttributeOf(CadesType(25), {ownSha256})),
       CADES_VERIFY_SUCCESS},
      {"a second CAdES-C time stamp of SHA-256 over other data", With(own, AttributeOf(CadesType(25), {coveredSha256})),
       CADES_VERIFY_INVALID_CADES_C_TIMESTAMP},
  };
  for (const Case& c : cases) {
    for (const auto& [what, attributes] : InBothOrders(c.what, c.attributes)) {
      SCOPED_TRACE(what);
      EXPECT_EQ(StatusOf(WithUnsignedAttributes(xlong, attributes)), c.status);
    }
  }
}

}  // namespace
}  // namespace msgtest
