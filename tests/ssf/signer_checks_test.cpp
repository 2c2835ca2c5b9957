// SsfVerify against signers that are genuine but must not count: a
// certificate that keeps its key from signing data (key usage, extended key
// usage), and signed attributes that lie about the content's type or about
// the signer's certificate. The certificates are issued by the fixture CA
// at test time and carried by the messages; every signature is good.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "der_tree.h"
#include "ssf_helpers.h"

namespace ssftest {
namespace {

namespace der = testing_support::der;

const std::string kData = "Transfer 500 roubles to account 40817.";
const char* const kFormats[] = {"PKCS7", "PKCS7_ANY", "CADES", "PKCS7_CADES"};

// Certificates of the fixture CA for one key of this process.
class Issuer {
 public:
  static const Issuer& get() {
    static const Issuer issuer;
    return issuer;
  }

  std::string issue(const std::string& commonName, const std::string& extensions, const std::string& serial) const {
    const Pki& pki = Pki::get();
    return issueCertificate(key, "/C=RU/O=Velmora Test/CN=" + commonName, pki.pem("ca"), pki.key("ca"), serial,
                            extensions);
  }

  const std::string key = newGostKey("signer");

 private:
  Issuer() = default;
};

// The message with every signer enhanced to CAdES-X Long Type 1 by the
// CAdES library with the time-stamp service at `url`; empty on failure.
std::string timeStamped(const std::string& message, const std::string& url) {
  const Enhancement enhanced = cadesEnhancement(message, url, std::nullopt);
  return enhanced.error == 0 ? enhanced.message : std::string();
}

struct UseCase {
  const char* name;
  const char* extensions;
  bool accepted;
};

// RFC 5280 4.2.1.3 and 4.2.1.12, as the usual qualified certificates need
// them: a key restricted to other uses is refused; any purpose besides
// server authentication, code signing, time stamping and OCSP signing (a
// private one included) lets it sign.
const UseCase kUseCases[] = {
    {"keyUsage keyEncipherment only", "keyUsage = keyEncipherment", false},
    {"keyUsage keyCertSign only", "keyUsage = keyCertSign", false},
    {"extendedKeyUsage serverAuth only", "extendedKeyUsage = serverAuth", false},
    {"extendedKeyUsage timeStamping only, critical", "extendedKeyUsage = critical, timeStamping", false},
    {"extendedKeyUsage codeSigning and OCSPSigning", "extendedKeyUsage = codeSigning, OCSPSigning", false},
    {"no extensions", "", true},
    {"keyUsage nonRepudiation", "keyUsage = nonRepudiation", true},
    {"extendedKeyUsage clientAuth and a private purpose", "extendedKeyUsage = clientAuth, 1.2.643.3.131.1.1", true},
    {"extendedKeyUsage emailProtection", "extendedKeyUsage = emailProtection", true},
    {"extendedKeyUsage anyExtendedKeyUsage", "extendedKeyUsage = anyExtendedKeyUsage", true},
    {"keyUsage digitalSignature, serverAuth and clientAuth",
     "keyUsage = digitalSignature\nextendedKeyUsage = serverAuth, clientAuth", true},
};

struct Certificate {
  std::string pem;  // file
  std::string der;
};

// The signer certificate of each case, in the order of kUseCases.
std::vector<Certificate> useCaseCertificates() {
  std::vector<Certificate> certificates;
  int serial = 0x5A10;
  for (const UseCase& c : kUseCases) {
    const std::string pem = Issuer::get().issue(c.name, c.extensions, std::to_string(serial++));
    certificates.push_back({pem, derOfPem(pem)});
  }
  return certificates;
}

void expectVerified(const std::string& message, const std::vector<const char*>& formats, bool accepted,
                    const Certificate& certificate) {
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    const VerifyOutcome outcome = verify(message, "", format);
    EXPECT_EQ(outcome.result, accepted ? SSF_API_OK : SSF_API_NOSIGNER);
    EXPECT_EQ(outcome.content, kData);
    ASSERT_EQ(outcome.records.size(), 1u);
    // A refused signer is reported as a failed chain check, with the
    // certificate that was checked.
    EXPECT_EQ(outcome.records[0].result, accepted ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNKNOWN);
    EXPECT_TRUE(outcome.records[0].password == certificate.der) << "another certificate reported";
  }
}

// Messages of openssl cms -sign: the PKCS#7 way builds the chain and gives a
// refused signer the CAdES second chance, which must refuse it too; the
// CAdES way refuses it at once.
TEST(SignerCertificateUse, EveryFormatRefusesAKeyNotForSigning) {
  const std::vector<Certificate> certificates = useCaseCertificates();
  for (size_t i = 0; i < std::size(kUseCases); ++i) {
    const UseCase& c = kUseCases[i];
    SCOPED_TRACE(c.name);
    const std::string message = opensslSignWith(certificates[i].pem, Issuer::get().key, kData, {"-nodetach"});
    ASSERT_FALSE(message.empty());
    expectVerified(message, {std::begin(kFormats), std::end(kFormats)}, c.accepted, certificates[i]);
    // OpenSSL's S/MIME signing purpose is stricter (it wants
    // emailProtection); it refuses what is refused here.
    if (!c.accepted) {
      EXPECT_FALSE(opensslVerify(message).ok);
    }
  }
}

// Time-stamped CAdES messages: "PKCS7_ANY" takes the CAdES way with them,
// "PKCS7" gives the CAdES second chance a time-stamped signer. The CAdES
// library enhances to CAdES-X Long Type 1 only a signer that its
// verification takes; the others are given their signature time stamp
// offline.
TEST(SignerCertificateUse, TimeStampedMessagesAreRefusedAlike) {
  const TimeStampAuthority tsa;
  const std::vector<Certificate> certificates = useCaseCertificates();
  for (size_t i = 0; i < std::size(kUseCases); ++i) {
    const UseCase& c = kUseCases[i];
    SCOPED_TRACE(c.name);
    const std::string bes = opensslSignWith(certificates[i].pem, Issuer::get().key, kData, {"-nodetach", "-cades"});
    const std::string enhanced = timeStamped(bes, tsa.url());
    EXPECT_EQ(enhanced.empty(), !c.accepted);
    const std::string message = c.accepted ? enhanced : withSignatureTimeStamp(bes);
    ASSERT_FALSE(message.empty());
    expectVerified(message, {"PKCS7_ANY", "PKCS7"}, c.accepted, certificates[i]);
  }
}

// A certificate with the fixture signer's name and a key of its own that
// may only encipher, whose chain passes and whose container opens with any
// PIN, stored ahead of the signer: SsfSign and SsfAddSign pass over it
// without opening its key and take the signer after it, and selecting it
// alone (by its hash) selects no signer.
TEST(SignerCertificateUse, SigningPassesOverAKeyNotForSigning) {
  const Pki& pki = Pki::get();
  // The container and store go into a root of this case's own.
  StoreRootCopy root;
  root.use();
  const std::string container = "encipher" + std::to_string(getpid());
  const std::string store = "EncipherFirst" + std::to_string(getpid());
  const std::string twin = Issuer::get().issue("Signer 2012-256", "keyUsage = keyEncipherment", "0x5C01");
  ASSERT_EQ(testing_support::runChild(MAVIKADM,
                                      {"new-container", "user/" + container, "--key", Issuer::get().key, "--no-pin"},
                                      {{"MAVIK_ROOT", root.path()}})
                .exitCode,
            0);
  ASSERT_EQ(root.admin({"add-cert", "user/" + store, twin, "--container", container}), 0);
  ASSERT_EQ(root.admin({"add-cert", "user/" + store, pki.pem("ee256"), "--container", "ee256"}), 0);
  std::string twinHash = opensslOutput({"x509", "-in", twin, "-noout", "-fingerprint", "-sha1"});
  twinHash = twinHash.substr(twinHash.find('=') + 1, 59);
  std::replace(twinHash.begin(), twinHash.end(), ':', ' ');

  const std::string original = opensslSignWith(pki.pem("ee512"), pki.key("ee512"), kData, {"-nodetach"});
  struct Case {
    bool coSigning;
    std::string id;
    SAPRETURN record;
  };
  const Case cases[] = {
      {false, "CN=Signer 2012-256", SSF_API_SIGRCP_OK},
      {false, twinHash, SSF_API_SIGRCP_UNKNOWN},
      {true, "CN=Signer 2012-256", SSF_API_SIGRCP_OK},
      {true, twinHash, SSF_API_SIGRCP_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coSigning ? "SsfAddSign " : "SsfSign ") + c.id);
    Produced done;
    SAPRETURN record = -1;
    if (c.coSigning) {
      Record signer(c.id, store, pki.pin("ee256"));
      done = addSign(original, signer.get());
      record = signer.result();
    } else {
      RecordList signers;
      signers.add(c.id, store, pki.pin("ee256"));
      done = sign(signers.get(), kData);
      record = signers.result(0);
    }
    EXPECT_EQ(record, c.record);
    EXPECT_EQ(done.result, c.record == SSF_API_SIGRCP_OK ? SSF_API_OK : SSF_API_NOSIGNER);
    if (c.record != SSF_API_SIGRCP_OK) continue;
    // The signer after the twin signed, and the message verifies.
    const VerifyOutcome outcome = verify(done.bytes);
    EXPECT_EQ(outcome.result, SSF_API_OK);
    ASSERT_EQ(outcome.records.size(), c.coSigning ? 2u : 1u);
    const std::string signerCertificate = derOfPem(pki.pem("ee256"));
    EXPECT_TRUE(std::any_of(outcome.records.begin(), outcome.records.end(),
                            [&](const SignerRecord& r) { return r.password == signerCertificate; }))
        << "signed by another certificate";
  }
}

// Signed attributes that lie, in messages whose signature is good for the
// certificate they carry: the content-type attribute of another type than
// the content's, and a signingCertificateV2 attribute naming another
// certificate of the same key, by its hash alone (the two share issuer and
// serial number) or by hash and issuer and serial number.
class LyingAttributes {
 public:
  static const LyingAttributes& get() {
    static const LyingAttributes messages;
    return messages;
  }

  Certificate named;             // the certificate the attributes name
  Certificate twin;              // same key, issuer and serial number, another subject
  Certificate other;             // same key, another serial number
  std::string honest;            // by `named`, carrying it
  std::string otherContentType;  // `honest` with another content type
  std::string hashNamesNamed;    // by `named`, carrying `twin`
  std::string allNamesNamed;     // by `named`, carrying `other` as its signer

 private:
  LyingAttributes() {
    const Issuer& issuer = Issuer::get();
    named = issued("Named Signer", "0x5B01");
    twin = issued("Carried Twin", "0x5B01");
    other = issued("Carried Other", "0x5B02");
    honest = opensslSignWith(named.pem, issuer.key, kData, {"-nodetach", "-cades"});
    hashNamesNamed =
        opensslSignWith(named.pem, issuer.key, kData, {"-nodetach", "-cades", "-nocerts", "-certfile", twin.pem});

    // eContentType is not signed: only the attribute that names it is.
    der::Node message = der::parse(honest);
    message.at({1, 0, 2, 0}).content = std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x04", 11);  // TSTInfo
    otherContentType = der::encode(message);

    // Neither is the signer identifier: it may name `other`, whose key
    // makes the same signature.
    message = der::parse(
        opensslSignWith(named.pem, issuer.key, kData, {"-nodetach", "-cades", "-nocerts", "-certfile", other.pem}));
    const der::Node tbs = der::parse(other.der).at({0});
    der::Node& signerId = message.at({1, 0}).children.back().at({0, 1});
    signerId.children = {tbs.children.at(3), tbs.children.at(1)};  // issuer, serialNumber
    allNamesNamed = der::encode(message);
  }

  static Certificate issued(const std::string& commonName, const std::string& serial) {
    const std::string pem = Issuer::get().issue(commonName, "keyUsage = digitalSignature", serial);
    return {pem, derOfPem(pem)};
  }
};

TEST(SignedAttributes, ClaimsThatDoNotHoldAreBadSignatures) {
  const LyingAttributes& m = LyingAttributes::get();
  struct Case {
    const char* name;
    const std::string& message;
    const Certificate& carried;
    SAPRETURN recordResult;
    bool opensslRefuses;  // openssl cms -verify -cades; it does not compare the content type
  };
  const Case cases[] = {
      {"honest attributes", m.honest, m.named, SSF_API_SIGRCP_OK, false},
      {"content type of another type", m.otherContentType, m.named, SSF_API_SIGRCP_NOT_OK, false},
      {"signing certificate named by hash", m.hashNamesNamed, m.twin, SSF_API_SIGRCP_NOT_OK, true},
      {"signing certificate named by hash, issuer and serial", m.allNamesNamed, m.other, SSF_API_SIGRCP_NOT_OK,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.message.empty());
    for (const char* format : {"PKCS7", "PKCS7_ANY"}) {
      SCOPED_TRACE(format);
      const VerifyOutcome outcome = verify(c.message, "", format);
      EXPECT_EQ(outcome.result, c.recordResult == SSF_API_SIGRCP_OK ? SSF_API_OK : SSF_API_NOSIGNER);
      EXPECT_EQ(outcome.content, kData);
      ASSERT_EQ(outcome.records.size(), 1u);
      EXPECT_EQ(outcome.records[0].result, c.recordResult);
      EXPECT_TRUE(outcome.records[0].password == c.carried.der) << "another certificate reported";
    }
    if (c.opensslRefuses) {
      EXPECT_FALSE(opensslVerify(c.message, "", {}, {"-cades"}).ok);
    }
  }
}

}  // namespace
}  // namespace ssftest
