// SsfVerify against signer certificates that a store cannot vouch for: a
// look-alike CA's certificate with the issuer name and serial number (and
// subject key identifier) of a genuine one, and a genuine certificate whose
// signature was damaged. The signer holds the key of the genuine
// certificate, so every signature is good; only the certificate the message
// carries is false. Each must fail in every verifying format, whether the
// genuine certificate sits in the stores or not and whether the signer is
// named by issuer and serial number or by subject key identifier, and the
// record must name the certificate that was checked. A certificate of the
// genuine CA with the signer's subject key identifier but another key must
// fail its signature check wherever it is found: only where the genuine
// certificate is also at hand, the CAdES way takes that one.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "der_tree.h"
#include "openssl_values.h"
#include "ssf_helpers.h"

namespace ssftest {
namespace {

using testing_support::openssl;
using testing_support::readFile;
using testing_support::writeFile;

const std::string kData = "Pay the bearer one thousand roubles.";
const char* const kFormats[] = {"PKCS7", "PKCS7_ANY", "CADES", "PKCS7_CADES"};

// A PEM file of `der` with one octet of its signature value changed: the
// last octets of a certificate are its signature.
std::string damagedCopy(const std::string& pem) {
  std::string der = derOfPem(pem);
  der[der.size() - 3] = static_cast<char>(der[der.size() - 3] ^ 0x5A);
  const std::string in = scratchFile("damaged.der");
  const std::string out = scratchFile("damaged.pem");
  writeFile(in, der);
  opensslOutput({"x509", "-inform", "DER", "-in", in, "-out", out});
  return out;
}

struct Signer {
  std::string certificate;  // PEM file
  std::string key;
};

// The material of the attack, made once per process with the fixture CA's
// own name and a key of the attacker's.
class Forgery {
 public:
  static const Forgery& get() {
    static const Forgery forgery;
    return forgery;
  }

  Signer genuineInStores;   // the fixture's "Signer 2012-256", in My and the address book
  Signer genuineNowhere;    // issued by the fixture CA, in no store
  Signer forgedOfStored;    // look-alike twin of the first
  Signer forgedOfUnstored;  // look-alike twin of the second
  Signer damagedStored;
  Signer damagedUnstored;
  // Twins with the issuer name and serial number of the first two and keys
  // of their own, signed by the look-alike's key; and one of the second
  // without extensions, whose encoding DER puts before the genuine one's.
  Signer twinOfStored;
  Signer twinOfUnstored;
  Signer shortTwinOfUnstored;
  // Issued by the fixture CA with the subject key identifier of the first
  // and a key of its own: the key of `genuineInStores` goes with it.
  Signer keyIdTwin;

 private:
  Forgery() {
    const Pki& pki = Pki::get();
    const std::string lookAlikeKey = newGostKey("lookalike");
    const std::string lookAlike = scratchFile("lookalike.pem");
    opensslOutput({"req", "-new", "-x509", "-key", lookAlikeKey, "-subj", "/C=RU/O=Velmora Test/CN=Test Root CA",
                   "-days", "30", "-out", lookAlike});

    genuineInStores = {pki.pem("ee256"), pki.key("ee256")};
    const std::string storedSerial = serialOf(genuineInStores.certificate);
    forgedOfStored = {issue(pki.key("ee256"), "/C=RU/O=Velmora Test/CN=Chief Accountant", lookAlike, lookAlikeKey,
                            storedSerial),
                      pki.key("ee256")};

    const std::string unstoredKey = newGostKey("unstored");
    genuineNowhere = {issue(unstoredKey, "/C=RU/O=Velmora Test/CN=Not In Any Store", pki.pem("ca"), pki.key("ca"),
                            "0x7A11"),
                      unstoredKey};
    forgedOfUnstored = {issue(unstoredKey, "/C=RU/O=Velmora Test/CN=Director", lookAlike, lookAlikeKey, "0x7A11"),
                        unstoredKey};
    const std::string twinKey = newGostKey("otherkey");
    twinOfStored = {issue(twinKey, "/C=RU/O=Velmora Test/CN=Signer 2012-256", lookAlike, lookAlikeKey, storedSerial),
                    twinKey};
    twinOfUnstored = {issue(twinKey, "/C=RU/O=Velmora Test/CN=Not In Any Store", lookAlike, lookAlikeKey, "0x7A11"),
                      twinKey};
    shortTwinOfUnstored = {
        issueCertificate(twinKey, "/C=RU/O=Velmora Test/CN=Not In Any Store", lookAlike, lookAlikeKey, "0x7A11"),
        twinKey};
    damagedStored = {damagedCopy(genuineInStores.certificate), genuineInStores.key};
    damagedUnstored = {damagedCopy(genuineNowhere.certificate), genuineNowhere.key};
    std::string keyId = opensslOutput({"x509", "-in", genuineInStores.certificate, "-noout", "-ext", "subjectKeyIdentifier"});
    keyId = keyId.substr(keyId.find('\n') + 1);
    keyId = keyId.substr(keyId.find_first_not_of(' '));
    keyIdTwin = {issue(newGostKey("twin"), "/C=RU/O=Velmora Test/CN=Key Id Twin", pki.pem("ca"), pki.key("ca"), "0x7A12",
                       keyId.substr(0, keyId.find('\n'))),
                 genuineInStores.key};
  }

  static std::string serialOf(const std::string& pem) {
    std::string serial = opensslOutput({"x509", "-in", pem, "-noout", "-serial"});
    serial = serial.substr(serial.find('=') + 1);
    return "0x" + serial.substr(0, serial.find_last_not_of("\n") + 1);
  }

  // With a subject key identifier: the hash of the key unless one is given.
  static std::string issue(const std::string& subjectKey, const std::string& subject, const std::string& issuer,
                           const std::string& issuerKey, const std::string& serial,
                           const std::string& keyId = "hash") {
    return issueCertificate(subjectKey, subject, issuer, issuerKey, serial, "subjectKeyIdentifier = " + keyId + "\n");
  }
};

TEST(ForgedSigner, OnlyGenuineCertificatesVerifyInEveryFormat) {
  const Forgery& f = Forgery::get();
  struct Case {
    const char* name;
    const Signer& signer;
    SAPRETURN callResult;
    SAPRETURN recordResult;
  };
  const Case cases[] = {
      {"genuine, in the stores", f.genuineInStores, SSF_API_OK, SSF_API_SIGRCP_OK},
      {"genuine, in no store", f.genuineNowhere, SSF_API_OK, SSF_API_SIGRCP_OK},
      {"look-alike issuer, genuine twin in the stores", f.forgedOfStored, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
      {"look-alike issuer, genuine twin in no store", f.forgedOfUnstored, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
      {"damaged signature, intact copy in the stores", f.damagedStored, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
      {"damaged signature, intact copy in no store", f.damagedUnstored, SSF_API_NOSIGNER, SSF_API_SIGRCP_UNKNOWN},
  };
  struct Variant {
    const char* name;
    std::vector<std::string> options;
  };
  const Variant variants[] = {{"no attributes", {"-nodetach", "-noattr"}},
                              {"signed attributes", {"-nodetach"}},
                              {"no attributes, key identifier", {"-nodetach", "-noattr", "-keyid"}},
                              {"signed attributes, key identifier", {"-nodetach", "-keyid"}}};
  for (const Case& c : cases) {
    for (const Variant& variant : variants) {
      const std::string message = opensslSignWith(c.signer.certificate, c.signer.key, kData, variant.options);
      ASSERT_FALSE(message.empty());
      for (const char* format : kFormats) {
        SCOPED_TRACE(std::string(c.name) + ", " + variant.name + ", " + format);
        const VerifyOutcome outcome = verify(message, "", format);
        EXPECT_EQ(outcome.result, c.callResult);
        EXPECT_EQ(outcome.content, kData);
        ASSERT_EQ(outcome.records.size(), 1u);
        EXPECT_EQ(outcome.records[0].result, c.recordResult);
        // The record names the certificate the message carries: the one
        // whose signature, chain and revocation were checked.
        EXPECT_TRUE(outcome.records[0].password == derOfPem(c.signer.certificate)) << "another certificate reported";
      }
    }
  }
}

// The signer is named by its subject key identifier; a certificate with
// that identifier and another key is what the message carries, or what the
// address book holds. The look-up finds it by the identifier, and its key
// fails the signature: never does the genuine certificate of the stores
// stand in for one the message carries. Carried ahead of the genuine one,
// the twin is passed over. The CAdES way does not read the address book and
// finds the genuine certificate in the stores.
TEST(ForgedSigner, KeyIdentifierTwinWithAnotherKeyFailsItsSignature) {
  const Forgery& f = Forgery::get();
  // A store of this process's own, in a root of its own: the twin is made
  // anew in each.
  StoreRootCopy root;
  root.use();
  const std::string store = "KeyIdTwin" + std::to_string(getpid());
  ASSERT_EQ(root.admin({"add-cert", "user/" + store, f.keyIdTwin.certificate}), 0);
  const std::string addressBook = "u" + store;
  const std::string carried =
      opensslSignWith(f.genuineInStores.certificate, f.genuineInStores.key, kData,
                      {"-nodetach", "-keyid", "-nocerts", "-certfile", f.keyIdTwin.certificate});
  const std::string bare = opensslSignWith(f.genuineInStores.certificate, f.genuineInStores.key, kData,
                                           {"-nodetach", "-keyid", "-nocerts"});
  ASSERT_FALSE(carried.empty());
  ASSERT_FALSE(bare.empty());
  const std::string twinFirst =
      carrying(bare, {derOfPem(f.keyIdTwin.certificate), derOfPem(f.genuineInStores.certificate)});
  struct Case {
    const char* name;
    const std::string& message;
    std::string addressBook;
    const char* format;
    SAPRETURN recordResult;
    const Signer& reported;
  };
  const Case cases[] = {
      {"carried", carried, "", "PKCS7", SSF_API_SIGRCP_NOT_OK, f.keyIdTwin},
      {"carried", carried, "", "PKCS7_ANY", SSF_API_SIGRCP_NOT_OK, f.keyIdTwin},
      {"carried", carried, "", "CADES", SSF_API_SIGRCP_NOT_OK, f.keyIdTwin},
      {"carried", carried, "", "PKCS7_CADES", SSF_API_SIGRCP_NOT_OK, f.keyIdTwin},
      {"carried ahead of the genuine one", twinFirst, "", "PKCS7", SSF_API_SIGRCP_OK, f.genuineInStores},
      {"carried ahead of the genuine one", twinFirst, "", "PKCS7_ANY", SSF_API_SIGRCP_OK, f.genuineInStores},
      {"carried ahead of the genuine one", twinFirst, "", "CADES", SSF_API_SIGRCP_OK, f.genuineInStores},
      {"carried ahead of the genuine one", twinFirst, "", "PKCS7_CADES", SSF_API_SIGRCP_OK, f.genuineInStores},
      {"in the address book", bare, addressBook, "PKCS7", SSF_API_SIGRCP_NOT_OK, f.keyIdTwin},
      {"in the address book", bare, addressBook, "PKCS7_ANY", SSF_API_SIGRCP_NOT_OK, f.keyIdTwin},
      {"in the address book", bare, addressBook, "CADES", SSF_API_SIGRCP_OK, f.genuineInStores},
      {"in the address book", bare, addressBook, "PKCS7_CADES", SSF_API_SIGRCP_OK, f.genuineInStores},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.format);
    const VerifyOutcome outcome = verify(c.message, "", c.format, c.addressBook);
    EXPECT_EQ(outcome.result, c.recordResult == SSF_API_SIGRCP_OK ? SSF_API_OK : SSF_API_NOSIGNER);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, c.recordResult);
    EXPECT_TRUE(outcome.records[0].password == derOfPem(c.reported.certificate)) << "another certificate reported";
  }
}

// The signing-certificate attribute names the stored certificate by its
// hash while the message carries the look-alike: the PKCS#7 way checks the
// carried certificate, whose signature the attribute disowns (a bad
// signature, never vouched for by the CAdES check of the stored one); the
// CAdES way checks and reports the named one.
TEST(ForgedSigner, SigningCertificateAttributeNamesTheStoredTwin) {
  const Forgery& f = Forgery::get();
  const std::string message =
      opensslSignWith(f.genuineInStores.certificate, f.genuineInStores.key, kData,
                      {"-nodetach", "-nocerts", "-cades", "-certfile", f.forgedOfStored.certificate});
  ASSERT_FALSE(message.empty());
  struct Expected {
    const char* format;
    SAPRETURN callResult;
    SAPRETURN recordResult;
    const Signer& reported;
  };
  for (const Expected& e : {Expected{"PKCS7", SSF_API_NOSIGNER, SSF_API_SIGRCP_NOT_OK, f.forgedOfStored},
                            Expected{"PKCS7_ANY", SSF_API_NOSIGNER, SSF_API_SIGRCP_NOT_OK, f.forgedOfStored},
                            Expected{"CADES", SSF_API_OK, SSF_API_SIGRCP_OK, f.genuineInStores},
                            Expected{"PKCS7_CADES", SSF_API_OK, SSF_API_SIGRCP_OK, f.genuineInStores}}) {
    SCOPED_TRACE(e.format);
    const VerifyOutcome outcome = verify(message, "", e.format);
    EXPECT_EQ(outcome.result, e.callResult);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, e.recordResult);
    EXPECT_TRUE(outcome.records[0].password == derOfPem(e.reported.certificate)) << "another certificate reported";
  }
}

// A twin of the signer with its issuer and serial number and another key,
// put ahead of the genuine certificate, which no signature covers: the
// PKCS#7 way takes the certificate of the message whose key verifies the
// signature, and reports it; without one there it reports the twin's bad
// signature; the genuine certificate of the address book never stands in
// for the twin the message carries.
TEST(ForgedSigner, TwinAheadOfTheSignerIsPassedOver) {
  const Forgery& f = Forgery::get();
  const std::string genuine = derOfPem(f.genuineNowhere.certificate);
  const std::string twin = derOfPem(f.twinOfUnstored.certificate);
  const std::string storedTwin = derOfPem(f.twinOfStored.certificate);
  struct Case {
    const char* name;
    std::vector<std::string> carried;
    const Signer& signer;
    const char* addressBook;
    SAPRETURN recordResult;
    const std::string& reported;
  };
  const auto twinsThenSigner = [&](size_t count) {
    std::vector<std::string> carried(count + 1, twin);
    carried.back() = genuine;
    return carried;
  };
  const Case cases[] = {
      {"twin, then the signer", twinsThenSigner(1), f.genuineNowhere, "", SSF_API_SIGRCP_OK, genuine},
      {"twin alone", {twin}, f.genuineNowhere, "", SSF_API_SIGRCP_NOT_OK, twin},
      {"twin alone, the signer in the address book", {storedTwin}, f.genuineInStores, "", SSF_API_SIGRCP_NOT_OK,
       storedTwin},
      {"15 twins, then the signer", twinsThenSigner(15), f.genuineNowhere, "", SSF_API_SIGRCP_OK, genuine},
  };
  for (const Case& c : cases) {
    for (const char* options : {"-noattr", "-cades"}) {
      const std::string message =
          carrying(opensslSignWith(c.signer.certificate, c.signer.key, kData, {"-nodetach", "-nocerts", options}),
                   c.carried);
      for (const char* format : {"PKCS7", "PKCS7_ANY"}) {
        SCOPED_TRACE(std::string(c.name) + ", " + options + ", " + format);
        const VerifyOutcome outcome = verify(message, "", format, c.addressBook);
        EXPECT_EQ(outcome.result, c.recordResult == SSF_API_SIGRCP_OK ? SSF_API_OK : SSF_API_NOSIGNER);
        EXPECT_EQ(outcome.content, kData);
        ASSERT_EQ(outcome.records.size(), 1u);
        EXPECT_EQ(outcome.records[0].result, c.recordResult);
        EXPECT_TRUE(outcome.records[0].password == c.reported) << "another certificate reported";
      }
    }
  }
}

// A signer's candidates are the 16 distinct certificates of its issuer and
// serial number that DER puts first, whatever order the message carries
// them in, so that each message below gives one verdict with the genuine
// certificate carried first or last. 16 copies of a twin count once and
// leave the genuine certificate found; 16 distinct twins (each differing
// from one forged certificate in one octet of its signature value) that DER
// puts before it push it out, and the bad signature of the first of them
// is reported; as many that DER puts after it push nothing out. A
// signing-certificate attribute changes that in the CAdES way only: the
// certificate it names is looked up by its hash, whatever comes before it.
TEST(ForgedSigner, CopiesOfATwinCountOnceAmongTheCertificatesSearched) {
  const Forgery& f = Forgery::get();
  const std::string genuine = derOfPem(f.genuineNowhere.certificate);
  const std::vector<std::string> sortingFirst = distinctTwins(derOfPem(f.shortTwinOfUnstored.certificate), 16);
  const std::vector<std::string> sortingLast = distinctTwins(derOfPem(f.twinOfUnstored.certificate), 16);
  // DER orders encodings as std::string orders them.
  for (const std::string& twin : sortingFirst) ASSERT_LT(twin, genuine);
  for (const std::string& twin : sortingLast) ASSERT_GT(twin, genuine);
  const std::string& derFirst = *std::min_element(sortingFirst.begin(), sortingFirst.end());
  const std::vector<std::string> copies(16, sortingFirst[0]);
  const std::string bare =
      opensslSignWith(f.genuineNowhere.certificate, f.genuineNowhere.key, kData, {"-nodetach", "-nocerts", "-noattr"});
  const std::string attributed =
      opensslSignWith(f.genuineNowhere.certificate, f.genuineNowhere.key, kData, {"-nodetach", "-nocerts", "-cades"});
  ASSERT_FALSE(bare.empty());
  ASSERT_FALSE(attributed.empty());
  struct Expected {
    SAPRETURN recordResult;
    const std::string& reported;
  };
  struct Case {
    const char* name;
    const std::string& signedMessage;
    const std::vector<std::string>& twins;
    Expected pkcs7;  // and PKCS7_ANY, which takes a message without time stamps the PKCS#7 way
    Expected cades;
  };
  const Case cases[] = {
      {"16 copies of a twin", bare, copies, {SSF_API_SIGRCP_OK, genuine}, {SSF_API_SIGRCP_OK, genuine}},
      {"16 distinct twins DER puts first", bare, sortingFirst, {SSF_API_SIGRCP_NOT_OK, derFirst},
       {SSF_API_SIGRCP_NOT_OK, derFirst}},
      {"16 distinct twins DER puts last", bare, sortingLast, {SSF_API_SIGRCP_OK, genuine},
       {SSF_API_SIGRCP_OK, genuine}},
      {"16 copies of a twin, a signing-certificate attribute", attributed, copies, {SSF_API_SIGRCP_OK, genuine},
       {SSF_API_SIGRCP_OK, genuine}},
      {"16 distinct twins DER puts first, a signing-certificate attribute", attributed, sortingFirst,
       {SSF_API_SIGRCP_NOT_OK, derFirst}, {SSF_API_SIGRCP_OK, genuine}},
  };
  for (const Case& c : cases) {
    for (const bool genuineFirst : {true, false}) {
      std::vector<std::string> carried = c.twins;
      carried.insert(genuineFirst ? carried.begin() : carried.end(), genuine);
      const std::string message = carrying(c.signedMessage, carried);
      for (const char* format : {"PKCS7", "PKCS7_ANY", "CADES"}) {
        SCOPED_TRACE(std::string(c.name) + (genuineFirst ? " after" : " before") + " the signer, " + format);
        const Expected& expected = std::string(format) == "CADES" ? c.cades : c.pkcs7;
        const VerifyOutcome outcome = verify(message, "", format);
        EXPECT_EQ(outcome.result, expected.recordResult == SSF_API_SIGRCP_OK ? SSF_API_OK : SSF_API_NOSIGNER);
        ASSERT_EQ(outcome.records.size(), 1u);
        EXPECT_EQ(outcome.records[0].result, expected.recordResult);
        EXPECT_TRUE(outcome.records[0].password == expected.reported) << "another certificate reported";
      }
    }
  }
}

using testing_support::encoded;
using testing_support::Owned;

// A message of kData by `signer` without certificates, its signed
// attributes those openssl gives (content type, signing time, message
// digest) and a signing-certificate attribute of type `nid`
// (signingCertificate or signingCertificateV2) whose value is `claim`.
std::string signedClaiming(const Signer& signer, int nid, const std::string& claim) {
  loadGostEngine();
  Owned<BIO> certificateFile(BIO_new_file(signer.certificate.c_str(), "r"), BIO_free_all);
  Owned<BIO> keyFile(BIO_new_file(signer.key.c_str(), "r"), BIO_free_all);
  Owned<X509> certificate(certificateFile ? PEM_read_bio_X509(certificateFile.get(), nullptr, nullptr, nullptr)
                                          : nullptr,
                          X509_free);
  Owned<EVP_PKEY> key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr,
                      EVP_PKEY_free);
  Owned<BIO> data(BIO_new_mem_buf(kData.data(), static_cast<int>(kData.size())), BIO_free_all);
  const unsigned int flags = CMS_PARTIAL | CMS_BINARY | CMS_NOCERTS | CMS_NOSMIMECAP;
  Owned<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), CMS_ContentInfo_free);
  CMS_SignerInfo* signerInfo =
      cms && certificate && key
          ? CMS_add1_signer(cms.get(), certificate.get(), key.get(), EVP_get_digestbyname("md_gost12_256"), flags)
          : nullptr;
  if (signerInfo == nullptr ||
      CMS_signed_add1_attr_by_NID(signerInfo, nid, V_ASN1_SEQUENCE, claim.data(), static_cast<int>(claim.size())) !=
          1 ||
      CMS_final(cms.get(), data.get(), nullptr, CMS_BINARY) != 1)
    return std::string();
  return encoded<CMS_ContentInfo>(cms.get(), i2d_CMS_ContentInfo);
}

// Where a signing-certificate attribute names the signer's certificate,
// sixteen distinct twins of its issuer and serial number ahead of it push
// it out of no look-up in the CAdES way, whichever hash algorithm the
// attribute names; a twin that the attribute names is the certificate
// checked, and its key fails the signature. An attribute that names no
// certificate there (a hash algorithm the platform does not know, a hash of
// the wrong length, an issuer and serial number that are not the
// certificate's) leaves the signer without a certificate.
TEST(ForgedSigner, SigningCertificateAttributeNamesTheSignerBehindAnyTwins) {
  namespace der = testing_support::der;
  const Forgery& f = Forgery::get();
  const std::string genuine = derOfPem(f.genuineNowhere.certificate);
  std::vector<std::string> carried = distinctTwins(derOfPem(f.twinOfUnstored.certificate), 16);
  carried.push_back(genuine);
  loadGostEngine();  // for the GOST hash
  const auto hashOf = [](const std::string& certificate, const char* digest) {
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(certificate.data());
    Owned<X509> decoded(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())), X509_free);
    const EVP_MD* algorithm = EVP_get_digestbyname(digest);
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_TRUE(decoded && algorithm != nullptr && X509_digest(decoded.get(), algorithm, value, &size) == 1);
    return std::string(reinterpret_cast<const char*>(value), size);
  };
  const auto sequence = [](const std::string& content) { return der::element(0x30, content); };
  const auto octets = [](const std::string& content) { return der::element(0x04, content); };
  const auto algorithm = [&](const char* digest) {
    return sequence(encoded<ASN1_OBJECT>(OBJ_nid2obj(EVP_MD_get_type(EVP_get_digestbyname(digest))), i2d_ASN1_OBJECT));
  };
  // SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ESSCertID(v2) }
  const auto claiming = [&](const std::string& certId) { return sequence(sequence(sequence(certId))); };
  const auto issuerSerial = [&](const std::string& certificate, long serial) {
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(certificate.data());
    Owned<X509> decoded(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())), X509_free);
    Owned<ASN1_INTEGER> number(serial != 0 ? ASN1_INTEGER_new() : nullptr, ASN1_INTEGER_free);
    if (number) ASN1_INTEGER_set(number.get(), serial);
    const std::string issuer = encoded<X509_NAME>(X509_get_issuer_name(decoded.get()), i2d_X509_NAME);
    return sequence(sequence(der::element(0xA4, issuer)) +
                    encoded<ASN1_INTEGER>(number ? number.get() : X509_get0_serialNumber(decoded.get()),
                                          i2d_ASN1_INTEGER));
  };
  const std::string sha256 = hashOf(genuine, "SHA256");
  const std::string unknownAlgorithm = sequence(der::element(0x06, "\x2A\x03\x04"));
  constexpr int kV1 = NID_id_smime_aa_signingCertificate;
  constexpr int kV2 = NID_id_smime_aa_signingCertificateV2;
  struct Case {
    const char* name;
    int nid;
    std::string claim;
    SAPRETURN recordResult;
    std::string reported;  // empty: none
  };
  const Case cases[] = {
      {"v2, SHA-256 by default", kV2, claiming(octets(sha256)), SSF_API_SIGRCP_OK, genuine},
      {"v2, GOST R 34.11-2012 named", kV2,
       claiming(algorithm("md_gost12_256") + octets(hashOf(genuine, "md_gost12_256"))), SSF_API_SIGRCP_OK, genuine},
      {"v2, SHA-512 named", kV2, claiming(algorithm("SHA512") + octets(hashOf(genuine, "SHA512"))),
       SSF_API_SIGRCP_OK, genuine},
      {"v1, SHA-1", kV1, claiming(octets(hashOf(genuine, "SHA1"))), SSF_API_SIGRCP_OK, genuine},
      {"v2 with the issuer and serial number", kV2, claiming(octets(sha256) + issuerSerial(genuine, 0)),
       SSF_API_SIGRCP_OK, genuine},
      {"v2 naming a twin", kV2, claiming(octets(hashOf(carried[3], "SHA256"))), SSF_API_SIGRCP_NOT_OK, carried[3]},
      {"v2, another serial number", kV2, claiming(octets(sha256) + issuerSerial(genuine, 0x7A12)),
       SSF_API_SIGRCP_NOCERTIFICATE, ""},
      {"v2, a hash algorithm the platform does not know", kV2, claiming(unknownAlgorithm + octets(sha256)),
       SSF_API_SIGRCP_NOCERTIFICATE, ""},
      {"v2, the hash one octet short", kV2, claiming(octets(sha256.substr(1))), SSF_API_SIGRCP_NOCERTIFICATE, ""},
      {"v1 with a SHA-256 hash", kV1, claiming(octets(sha256)), SSF_API_SIGRCP_NOCERTIFICATE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signedMessage = signedClaiming(f.genuineNowhere, c.nid, c.claim);
    ASSERT_FALSE(signedMessage.empty());
    const VerifyOutcome outcome = verify(carrying(signedMessage, carried), "", "CADES");
    EXPECT_EQ(outcome.result, c.recordResult == SSF_API_SIGRCP_OK ? SSF_API_OK : SSF_API_NOSIGNER);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, c.recordResult);
    EXPECT_TRUE(outcome.records[0].password == c.reported) << "another certificate reported";
  }
}

// A message without certificates whose signer carries the look-alike in its
// certificate values, the genuine twin sitting in the address book: the
// carried certificate is the one checked and reported, never the stored one.
TEST(ForgedSigner, CarriedCertificateValuesComeBeforeTheAddressBook) {
  const Forgery& f = Forgery::get();
  const std::string forged =
      withCertificateValues(opensslSignWith(f.genuineInStores.certificate, f.genuineInStores.key, kData,
                                            {"-nodetach", "-noattr", "-nocerts"}),
                            0, {derOfPem(f.forgedOfStored.certificate)});

  struct Expected {
    const char* format;
    SAPRETURN recordResult;
  };
  // The CAdES check finds the evidence attributes incomplete.
  for (const Expected& e : {Expected{"PKCS7", SSF_API_SIGRCP_UNKNOWN}, Expected{"CADES", SSF_API_SIGRCP_UNDEFINED}}) {
    SCOPED_TRACE(e.format);
    const VerifyOutcome outcome = verify(forged, "", e.format);
    EXPECT_EQ(outcome.result, SSF_API_NOSIGNER);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, e.recordResult);
    EXPECT_TRUE(outcome.records[0].password == derOfPem(f.forgedOfStored.certificate))
        << "another certificate reported";
  }
}

}  // namespace
}  // namespace ssftest
