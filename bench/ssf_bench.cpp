// The SSF operations beside the same work done directly with OpenSSL on the
// same data and keys in the same process, printed with their ratios:
//
//   ssf_bench [iterations] [small] [ordinary] [stores] [large] [signers]
//             [lookalikes] [cosign] [cadesc]   (all by default)
//
// - 1 KB and 1 MB: SsfSign, SsfVerify, SsfEnvelope, SsfDevelope and
//   SsfDigest; ratio = provider time / OpenSSL time. The provider opens the
//   key container with its PIN on every call that needs the private key, as
//   a host's call demands, so the OpenSSL rows of signing and decryption open
//   a PIN-encrypted PKCS#8 copy of the same key on every call too (a second
//   ratio shows the bare cryptography). Both verifications check the
//   signer's certificate against the CA and its CRL.
// - ordinary: SsfVerify and SsfEnvelope of a 1 KB message alone (one
//   signer, one certificate of each name, one CRL), the rows of "small"
//   that open no key, beside OpenSSL: quick to run again and again, as a
//   comparison of two builds needs.
// - Stores of 10, 1,000 and 10,000 certificates ("My" and "Addressbook",
//   the wanted certificate last): SsfVerify of a message without
//   certificates, SsfEnvelope and SsfSign by name, per call after the first
//   call of the process; ratio = time / time with 10 certificates.
// - 100 MB: peak memory of one call above what the process held before it
//   (the input included there), as a multiple of the input, and throughput,
//   beside OpenSSL.
// - Many certificates and signers, each verified as "PKCS7" and as "CADES":
//   10,000 certificates with 300 signers whose certificates are nowhere;
//   one valid signer behind 10,000 and 30,000 other certificates; 3,000 and
//   10,000 signers without certificate; 10,000 valid signers; 3,000 and
//   10,000 signers, each with its certificate, whose content was changed
//   after signing, so that every certificate a signer names is tried; 1,000
//   and 3,000 valid signers with as many CRLs of their CA's name that its
//   key did not sign; 1,000 and 3,000 valid signers and one look-alike of
//   their CA (its name, another key), so that each signer's chain chooses
//   its issuer. Time and peak memory as for 100 MB; the ratios show how the
//   cost grows with the message.
// - Signers beside look-alikes of their CA (its name, a key of their own,
//   no key identifiers), "PKCS7" and "CADES": 100 signers beside 1,000
//   look-alikes and 400 beside 4,000, with the CA carried (every signer
//   valid), with the CA at hand nowhere (every signer refused), and with
//   the CA at hand nowhere beside as many expired look-alikes; and
//   ("CADES") the same signers enhanced to CAdES-X Long, each carrying its
//   own certificate values, with the CA among the message's certificates
//   too and in the signers' values alone, and with the CA carried beside as
//   many look-alikes of the root, which lie on the path of every time
//   stamp's authority too (every signer valid), and with the CA in the
//   signers' values alone, each signer's values adding a look-alike of it
//   of their own, and so beside look-alikes that name the CA as their
//   issuer. Time and peak memory; the ratios show the cost linear in
//   signers and look-alikes together.
// - Co-signing ("PKCS7"), which judges every signer of the message as it
//   came and as it leaves: 1,000 and 3,000 valid signers, each with its
//   certificate, co-signed by the fixture signer, beside the verification of
//   the same message. Time and peak memory; the ratios show how the cost
//   grows with the message and what it costs beside one verification.
// - CAdES-C time stamps ("CADES"): an X-Long given 200 and 800 copies of
//   its signature time stamp and of its CAdES-C time stamp, each checked,
//   without and with as many CRLs of the CA's name that its key did not
//   sign added to its revocation values. Time and peak memory; the ratios
//   show the cost linear in the copies.
//
// Every figure is the median of five runs. A verification or co-signing
// of a hostile message (signers, look-alikes, co-signing, CAdES-C) is timed
// as the first call of a child process of its own each run, since what the
// platform keeps of a message spares the calls after the first its work.
// The test PKI is made in a
// temporary directory first (make_pki.sh), or taken from $SSF_TEST_PKI.
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <mavik/wincrypt.h>
#include <sellow/cades.h>
#include <velmora/ssf.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "der_tree.h"
#include "gost_keys.h"
#include "loopback_tsa.h"
#include "pki_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Output;
using testing_support::Pki;
using testing_support::Record;
using testing_support::RecordList;
using testing_support::TempDir;
using testing_support::bytes;
using testing_support::length;
using testing_support::subjectOf;

const char kSigner[] = "ee256";
constexpr int kRuns = 5;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds per call of each callable: the median of kRuns rounds, each
// round making `iterations` calls of every callable, alternated call by
// call and each timed alone, so that both sides of a comparison see the
// same load of the machine however it changes. One call of each first
// warms up and checks that the work succeeds (-1 if not).
std::vector<double> secondsPerCall(int iterations, const std::vector<std::function<bool()>>& calls) {
  std::vector<std::vector<double>> rounds(calls.size());
  std::vector<double> seconds(calls.size(), -1);
  for (size_t c = 0; c < calls.size(); ++c)
    if (!calls[c]()) return seconds;
  for (int round = 0; round < kRuns; ++round) {
    std::vector<std::chrono::duration<double>> spent(calls.size());
    for (int i = 0; i < iterations; ++i) {
      for (size_t c = 0; c < calls.size(); ++c) {
        const auto start = std::chrono::steady_clock::now();
        calls[c]();
        spent[c] += std::chrono::steady_clock::now() - start;
      }
    }
    for (size_t c = 0; c < calls.size(); ++c) rounds[c].push_back(spent[c].count() / iterations);
  }
  for (size_t c = 0; c < calls.size(); ++c) seconds[c] = median(rounds[c]);
  return seconds;
}

double secondsPerCall(int iterations, const std::function<bool()>& call) {
  return secondsPerCall(iterations, std::vector<std::function<bool()>>{call})[0];
}

void printRow(const char* work, size_t size, double provider, double direct, double bare = 0) {
  std::printf("%-10s %8zu B  provider %9.3f ms  openssl %9.3f ms  ratio %6.3f", work, size, provider * 1e3,
              direct * 1e3, direct > 0 ? provider / direct : 0.0);
  if (bare > 0) std::printf("  (bare cryptography %9.3f ms, ratio %7.2f)", bare * 1e3, provider / bare);
  std::printf("\n");
}

// ---- OpenSSL's side ---------------------------------------------------------

// The platform keeps private keys as PIN-encrypted PKCS#8 with this many
// key-derivation iterations.
constexpr int kPinIterations = 100000;

X509* readCertificate(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return certificate;
}

EVP_PKEY* readKey(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return key;
}

struct OpensslKeys {
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  X509* ca = nullptr;
  EVP_PKEY* caKey = nullptr;
  X509_STORE* trust = nullptr;  // the CA with its CRL, checked for the end certificate
  std::string encryptedKey;     // DER of the PIN-encrypted PKCS#8
  ~OpensslKeys() {
    X509_free(certificate);
    EVP_PKEY_free(key);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    X509_STORE_free(trust);
  }
};

bool encryptKey(OpensslKeys& keys, const std::string& pin) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(keys.key);
  X509_SIG* encrypted = PKCS8_encrypt(-1, EVP_aes_256_cbc(), pin.data(), static_cast<int>(pin.size()), nullptr, 16,
                                      kPinIterations, info);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (encrypted == nullptr) return false;
  unsigned char* der = nullptr;
  const int size = i2d_X509_SIG(encrypted, &der);
  X509_SIG_free(encrypted);
  keys.encryptedKey.assign(reinterpret_cast<const char*>(der), size > 0 ? static_cast<size_t>(size) : 0);
  OPENSSL_free(der);
  return size > 0;
}

// The private key opened with its PIN, as the platform opens a container.
EVP_PKEY* openKey(const OpensslKeys& keys, const std::string& pin) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(keys.encryptedKey.data());
  X509_SIG* encrypted = d2i_X509_SIG(nullptr, &cursor, static_cast<long>(keys.encryptedKey.size()));
  PKCS8_PRIV_KEY_INFO* info = PKCS8_decrypt(encrypted, pin.data(), static_cast<int>(pin.size()));
  X509_SIG_free(encrypted);
  EVP_PKEY* key = info != nullptr ? EVP_PKCS82PKEY(info) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

bool loadKeys(OpensslKeys& keys) {
  const Pki& pki = Pki::get();
  keys.certificate = readCertificate(pki.pem(kSigner));
  keys.key = readKey(pki.key(kSigner));
  keys.ca = readCertificate(pki.pem("ca"));
  keys.caKey = readKey(pki.key("ca"));
  if (keys.certificate == nullptr || keys.key == nullptr || keys.ca == nullptr || keys.caKey == nullptr) return false;
  keys.trust = X509_STORE_new();
  X509_STORE_add_cert(keys.trust, keys.ca);
  BIO* file = BIO_new_file(pki.file("pki/ca.crl").c_str(), "r");
  X509_CRL* crl = file != nullptr ? PEM_read_bio_X509_CRL(file, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(file);
  if (crl == nullptr) return false;
  X509_STORE_add_crl(keys.trust, crl);
  X509_CRL_free(crl);
  X509_STORE_set_flags(keys.trust, X509_V_FLAG_CRL_CHECK);
  return encryptKey(keys, pki.pin(kSigner));
}

std::string derOf(CMS_ContentInfo* cms) {
  unsigned char* der = nullptr;
  const int size = i2d_CMS_ContentInfo(cms, &der);
  std::string bytes(reinterpret_cast<const char*>(der), size > 0 ? static_cast<size_t>(size) : 0);
  OPENSSL_free(der);
  return bytes;
}

CMS_ContentInfo* cmsOf(const std::string& der) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size()));
}

BIO* bioOf(const std::string& data) { return BIO_new_mem_buf(data.data(), static_cast<int>(data.size())); }

std::string patterned(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + (i >> 12));
  return data;
}

// Signs with the PIN-protected key as the provider does, or with the open
// key for the bare cryptography.
std::string opensslSign(const OpensslKeys& keys, const std::string& data, bool openWithPin, bool detached) {
  EVP_PKEY* key = openWithPin ? openKey(keys, Pki::get().pin(kSigner)) : keys.key;
  BIO* in = bioOf(data);
  CMS_ContentInfo* cms = CMS_sign(keys.certificate, key, nullptr, in,
                                  CMS_BINARY | CMS_NOATTR | (detached ? CMS_DETACHED : 0));
  BIO_free(in);
  if (openWithPin) EVP_PKEY_free(key);
  std::string der = cms != nullptr ? derOf(cms) : std::string();
  CMS_ContentInfo_free(cms);
  return der;
}

bool opensslVerify(const OpensslKeys& keys, const std::string& message, const std::string* detachedContent) {
  CMS_ContentInfo* cms = cmsOf(message);
  BIO* content = detachedContent != nullptr ? bioOf(*detachedContent) : nullptr;
  BIO* out = detachedContent != nullptr ? nullptr : BIO_new(BIO_s_mem());
  const bool ok = cms != nullptr && CMS_verify(cms, nullptr, keys.trust, content, out, CMS_BINARY) == 1;
  BIO_free(content);
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  return ok;
}

// ---- The provider's side -----------------------------------------------------

struct Call {
  SAPRETURN result = -1;
  std::string output;
};

Call ssfSign(const std::string& data, SigRcpSsfInformationListStruct* signers, bool detached, bool keepOutput = true) {
  const std::string format = "PKCS7";
  Output out;
  Call call;
  call.result = SsfSign(bytes(format), length(format), nullptr, 0, 1, detached ? 1 : 0, bytes(data), length(data),
                        signers, &out.data, &out.length);
  if (keepOutput) call.output = out.bytes();
  return call;
}

SAPRETURN ssfVerify(const std::string& message, const std::string& detachedContent = "",
                    const std::string& format = "PKCS7") {
  RecordList results;
  Output out;
  return SsfVerify(bytes(format), length(format), 0, bytes(message), length(message), bytes(detachedContent),
                   length(detachedContent), nullptr, 0, 0, 0, results.address(), &out.data, &out.length);
}

SAPRETURN ssfAddSign(const std::string& message, SigRcpSsfInformation* signer, const std::string& format = "PKCS7") {
  Output out;
  return SsfAddSign(bytes(format), length(format), nullptr, 0, 1, bytes(message), length(message), nullptr, 0, signer,
                    &out.data, &out.length);
}

SAPRETURN ssfEnvelope(const std::string& data, SigRcpSsfInformationListStruct* recipients, std::string* output) {
  const std::string format = "PKCS7";
  const std::string algorithm = "GOST28147";
  Output out;
  const SAPRETURN result = SsfEnvelope(bytes(format), length(format), bytes(algorithm), length(algorithm),
                                       bytes(data), length(data), nullptr, 0, 0, 0, recipients, &out.data, &out.length);
  if (output != nullptr) *output = out.bytes();
  return result;
}

// ---- 1 KB and 1 MB -----------------------------------------------------------

// SsfVerify of `ourSigned` beside CMS_verify of `theirSigned`, the same
// data signed by the same key.
void benchVerify(size_t size, int iterations, const OpensslKeys& keys, const std::string& ourSigned,
                 const std::string& theirSigned) {
  const std::vector<double> verify =
      secondsPerCall(iterations, {[&] { return ssfVerify(ourSigned) == SSF_API_OK; },
                                  [&] { return opensslVerify(keys, theirSigned, nullptr); }});
  printRow("verify", size, verify[0], verify[1]);
}

// SsfEnvelope of `data` beside CMS_encrypt for the same recipient; the
// messages made are left in `ourEnveloped` and `theirEnveloped`.
void benchEnvelope(const std::string& data, int iterations, const OpensslKeys& keys, const RecordList& recipients,
                   std::string& ourEnveloped, std::string& theirEnveloped) {
  const size_t size = data.size();
  // GOST key transport needs the content cipher told to the recipient's key
  // context before the message is finished.
  auto directEnvelope = [&] {
    const EVP_CIPHER* cipher = EVP_get_cipherbyname("gost89");
    CMS_ContentInfo* cms = CMS_encrypt(nullptr, nullptr, cipher, CMS_BINARY | CMS_PARTIAL);
    CMS_RecipientInfo* info =
        cms != nullptr ? CMS_add1_recipient_cert(cms, keys.certificate, CMS_KEY_PARAM) : nullptr;
    EVP_PKEY_CTX* context = info != nullptr ? CMS_RecipientInfo_get0_pkey_ctx(info) : nullptr;
    BIO* in = bioOf(data);
    const bool ok = context != nullptr &&
                    EVP_PKEY_CTX_ctrl(context, -1, -1, EVP_PKEY_CTRL_CIPHER, EVP_CIPHER_get_nid(cipher), nullptr) > 0 &&
                    CMS_final(cms, in, nullptr, CMS_BINARY) == 1;
    BIO_free(in);
    theirEnveloped = ok ? derOf(cms) : std::string();
    CMS_ContentInfo_free(cms);
    return ok;
  };
  const std::vector<double> envelope = secondsPerCall(
      iterations, {[&] { return ssfEnvelope(data, recipients.get(), &ourEnveloped) == SSF_API_OK; }, directEnvelope});
  printRow("envelope", size, envelope[0], envelope[1]);
}

void benchSize(size_t size, int iterations, OpensslKeys& keys) {
  const std::string data = patterned(size);
  const std::string pin = Pki::get().pin(kSigner);
  RecordList signers;
  signers.add(subjectOf(kSigner), "", pin);
  RecordList recipients;
  recipients.add(subjectOf(kSigner));
  const std::string format = "PKCS7";

  std::string ourSigned;
  std::string theirSigned;
  const std::vector<double> sign = secondsPerCall(
      iterations, {[&] {
                     Call call = ssfSign(data, signers.get(), false);
                     ourSigned = call.output;
                     return call.result == SSF_API_OK;
                   },
                   [&] {
                     theirSigned = opensslSign(keys, data, true, false);
                     return !theirSigned.empty();
                   },
                   [&] { return !opensslSign(keys, data, false, false).empty(); }});
  printRow("sign", size, sign[0], sign[1], sign[2]);

  benchVerify(size, iterations, keys, ourSigned, theirSigned);
  std::string ourEnveloped;
  std::string theirEnveloped;
  benchEnvelope(data, iterations, keys, recipients, ourEnveloped, theirEnveloped);

  auto directDevelopeWith = [&](bool openWithPin) {
    EVP_PKEY* key = openWithPin ? openKey(keys, pin) : keys.key;
    CMS_ContentInfo* cms = cmsOf(theirEnveloped);
    BIO* out = BIO_new(BIO_s_mem());
    const bool ok = cms != nullptr && CMS_decrypt(cms, key, keys.certificate, nullptr, out, CMS_BINARY) == 1;
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    if (openWithPin) EVP_PKEY_free(key);
    return ok;
  };
  const std::vector<double> develope =
      secondsPerCall(iterations, {[&] {
                                    Record recipient(subjectOf(kSigner), "", pin);
                                    Output out;
                                    return SsfDevelope(bytes(format), length(format), bytes(ourEnveloped),
                                                       length(ourEnveloped), recipient.get(), &out.data,
                                                       &out.length) == SSF_API_OK;
                                  },
                                  [&] { return directDevelopeWith(true); }, [&] { return directDevelopeWith(false); }});
  printRow("develope", size, develope[0], develope[1], develope[2]);

  const std::string raw = "RAW_GOST";
  const std::string hash = "GOST2012-256";
  const std::vector<double> digest = secondsPerCall(
      iterations, {[&] {
                     Output out;
                     return SsfDigest(bytes(raw), length(raw), 0, bytes(data), length(data), bytes(hash), length(hash),
                                      &out.data, &out.length) == SSF_API_OK;
                   },
                   [&] {
                     unsigned char value[EVP_MAX_MD_SIZE];
                     unsigned int valueLength = 0;
                     return EVP_Digest(data.data(), data.size(), value, &valueLength,
                                       EVP_get_digestbyname("md_gost12_256"), nullptr) == 1;
                   }});
  printRow("digest", size, digest[0], digest[1]);
}

// An ordinary 1 KB message, as most hosts verify and envelope: one
// signer, one certificate of each name and one CRL at hand. Signed once
// each way; only verification and enveloping are timed, which open no key.
void benchOrdinary(int iterations, OpensslKeys& keys) {
  const std::string data = patterned(1024);
  RecordList signers;
  signers.add(subjectOf(kSigner), "", Pki::get().pin(kSigner));
  RecordList recipients;
  recipients.add(subjectOf(kSigner));
  const Call ours = ssfSign(data, signers.get(), false);
  const std::string theirs = opensslSign(keys, data, false, false);
  if (ours.result != SSF_API_OK || theirs.empty()) {
    std::fprintf(stderr, "ordinary: the messages could not be signed\n");
    return;
  }
  benchVerify(data.size(), iterations, keys, ours.output, theirs);
  std::string ourEnveloped;
  std::string theirEnveloped;
  benchEnvelope(data, iterations, keys, recipients, ourEnveloped, theirEnveloped);
}

// ---- Stores of many certificates --------------------------------------------

std::string hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

using bench::derOf;
using bench::newGostKey;

// Certificates "CN=Filler n" for one key, issued by the test CA, to fill
// stores and messages with.
std::vector<std::string> fillerCertificates(const OpensslKeys& keys, EVP_PKEY* key, size_t count) {
  std::vector<std::string> certificates;
  if (key == nullptr) return certificates;
  for (size_t i = 0; i < count; ++i) {
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(100000 + i));
    X509_set_issuer_name(certificate, X509_get_subject_name(keys.ca));
    X509_NAME* subject = X509_NAME_new();
    const std::string name = "Filler " + std::to_string(i);
    X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("RU"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velmora Bench"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                               -1, 0);
    X509_set_subject_name(certificate, subject);
    X509_NAME_free(subject);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 365L * 86400);
    X509_set_pubkey(certificate, key);
    if (X509_sign(certificate, keys.caKey, EVP_get_digestbyname("md_gost12_256")) > 0)
      certificates.push_back(derOf(certificate));
    X509_free(certificate);
  }
  return certificates;
}

std::vector<std::string> fillerCertificates(const OpensslKeys& keys, size_t count) {
  EVP_PKEY* key = newGostKey();
  std::vector<std::string> certificates = fillerCertificates(keys, key, count);
  EVP_PKEY_free(key);
  return certificates;
}

// Writes a certificate file and answers its path.
fs::path writeCertificate(const fs::path& store, size_t number, const std::string& der) {
  unsigned char digest[20];
  unsigned int size = 0;
  EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha1(), nullptr);
  char stem[16];
  std::snprintf(stem, sizeof stem, "%04zu-", number);
  const fs::path path = store / (stem + hex(digest, size) + ".cer");
  std::ofstream(path, std::ios::binary) << der;
  return path;
}

// A copy of the fixture's store root whose "My" and "Addressbook" hold
// `count` certificates: fillers, then the signer (with its key link in
// "My"), in the store layout the platform documents.
void makeRoot(const fs::path& root, const std::vector<std::string>& fillers, size_t count) {
  const fs::path fixture = Pki::get().file("root");
  fs::copy(fixture, root, fs::copy_options::recursive);
  const fs::path fixtureMy = fixture / "stores/user/My";
  fs::path link;
  X509* signerCertificate = readCertificate(Pki::get().pem(kSigner));
  const std::string signer = derOf(signerCertificate);
  X509_free(signerCertificate);
  for (const auto& entry : fs::directory_iterator(fixtureMy)) {
    if (entry.path().extension() != ".cer") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (der == signer) link = fs::path(entry.path()).replace_extension(".prov");
  }
  for (const char* name : {"My", "Addressbook"}) {
    const fs::path store = root / "stores/user" / name;
    fs::remove_all(store);
    fs::create_directories(store);
    for (size_t i = 0; i + 1 < count; ++i) writeCertificate(store, i + 1, fillers[i]);
    const fs::path written = writeCertificate(store, count, signer);
    if (std::string(name) == "My") fs::copy_file(link, fs::path(written).replace_extension(".prov"));
  }
}

void benchStores(int iterations, const OpensslKeys& keys) {
  const size_t counts[] = {10, 1000, 10000};
  const std::vector<std::string> fillers = fillerCertificates(keys, 10000);
  if (fillers.size() < 10000) {
    std::printf("stores: the filler certificates could not be made\n");
    return;
  }
  TempDir scratch;
  for (size_t count : counts) makeRoot(fs::path(scratch.path()) / std::to_string(count), fillers, count);
  // A store changed this recently is read again at every open: wait until
  // the snapshots can be kept, as they are for stores of a running system.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));

  const std::string data = patterned(1024);
  const std::string pin = Pki::get().pin(kSigner);
  RecordList signers;
  signers.add(subjectOf(kSigner), "", pin);
  RecordList recipients;
  recipients.add(subjectOf(kSigner));
  const char* works[] = {"verify", "envelope", "sign"};
  double seconds[3][3] = {};
  for (size_t c = 0; c < 3; ++c) {
    setenv("MAVIK_ROOT", (fs::path(scratch.path()) / std::to_string(counts[c])).c_str(), 1);
    std::string withoutCertificates;
    {
      const std::string format = "PKCS7";
      Output out;
      if (SsfSign(bytes(format), length(format), nullptr, 0, 0, 0, bytes(data), length(data), signers.get(),
                  &out.data, &out.length) == SSF_API_OK)
        withoutCertificates = out.bytes();
    }
    seconds[0][c] = secondsPerCall(iterations * 10, [&] { return ssfVerify(withoutCertificates) == SSF_API_OK; });
    seconds[1][c] =
        secondsPerCall(iterations * 10, [&] { return ssfEnvelope(data, recipients.get(), nullptr) == SSF_API_OK; });
    seconds[2][c] = secondsPerCall(std::max(iterations / 4, 1),
                                   [&] { return ssfSign(data, signers.get(), false, false).result == SSF_API_OK; });
  }
  setenv("MAVIK_ROOT", Pki::get().file("root").c_str(), 1);
  for (size_t w = 0; w < 3; ++w) {
    std::printf("%-10s store of", works[w]);
    for (size_t c = 0; c < 3; ++c) std::printf("  %5zu: %8.3f ms", counts[c], seconds[w][c] * 1e3);
    std::printf("  ratio 10,000 / 10: %5.2f\n", seconds[w][0] > 0 ? seconds[w][2] / seconds[w][0] : 0.0);
  }
}

// ---- 100 MB ----------------------------------------------------------------

size_t statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t fieldLength = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, fieldLength, field) == 0) return std::strtoul(line.c_str() + fieldLength + 1, nullptr, 10);
  return 0;
}

struct Measured {
  double seconds = -1;
  double peak = 0;  // bytes above what the process held before the call
};

// One call, its time and its peak memory: the peak resident size is reset
// to the current one first (Linux's clear_refs).
Measured measure(const std::function<bool()>& call) {
  // What earlier work freed is given back first, so that it neither hides
  // the call's growth nor counts as what the process held.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const size_t before = statusKilobytes("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  const bool ok = call();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Measured measured;
  if (!ok) return measured;
  measured.seconds = elapsed.count();
  measured.peak = static_cast<double>(statusKilobytes("VmHWM:") - std::min(before, statusKilobytes("VmHWM:"))) * 1024;
  return measured;
}

// The median of kRuns runs of `run`; a failed run fails it.
Measured medianOfRuns(const std::function<Measured()>& run) {
  std::vector<double> seconds;
  std::vector<double> peaks;
  for (int round = 0; round < kRuns; ++round) {
    const Measured one = run();
    if (one.seconds < 0) return one;
    seconds.push_back(one.seconds);
    peaks.push_back(one.peak);
  }
  return {median(seconds), median(peaks)};
}

Measured medianOf(const std::function<bool()>& call) {
  return medianOfRuns([&] { return measure(call); });
}

void printLarge(const char* work, size_t size, const Measured& provider, const Measured& direct) {
  const double megabytes = static_cast<double>(size) / 1e6;
  std::printf("%-16s peak %5.2f x input (openssl %5.2f x)  %7.1f MB/s (openssl %7.1f MB/s, ratio %5.2f)\n", work,
              provider.peak / static_cast<double>(size), direct.peak / static_cast<double>(size),
              megabytes / provider.seconds, megabytes / direct.seconds, direct.seconds / provider.seconds);
}

void benchLarge(const OpensslKeys& keys) {
  const size_t size = 100 * 1000 * 1000;
  const std::string data = patterned(size);
  const std::string pin = Pki::get().pin(kSigner);
  RecordList signers;
  signers.add(subjectOf(kSigner), "", pin);

  std::string attached;
  std::string detached;
  for (bool isDetached : {false, true}) {
    const Measured ours = medianOf([&] { return ssfSign(data, signers.get(), isDetached, false).result == SSF_API_OK; });
    const Measured theirs = medianOf([&] { return !opensslSign(keys, data, true, isDetached).empty(); });
    (isDetached ? detached : attached) = ssfSign(data, signers.get(), isDetached).output;
    printLarge(isDetached ? "sign detached" : "sign attached", size, ours, theirs);
  }
  const std::string theirAttached = opensslSign(keys, data, false, false);
  const std::string theirDetached = opensslSign(keys, data, false, true);
  const Measured oursAttached = medianOf([&] { return ssfVerify(attached) == SSF_API_OK; });
  const Measured theirsAttached = medianOf([&] { return opensslVerify(keys, theirAttached, nullptr); });
  printLarge("verify attached", size, oursAttached, theirsAttached);
  const Measured oursDetached = medianOf([&] { return ssfVerify(detached, data) == SSF_API_OK; });
  const Measured theirsDetached = medianOf([&] { return opensslVerify(keys, theirDetached, &data); });
  printLarge("verify detached", size, oursDetached, theirsDetached);
}

// ---- Messages of many certificates and signers ------------------------------

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Owner = std::unique_ptr<X509, X509Free>;

X509Owner certificateOf(const std::string& der) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  return X509Owner(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

struct SignerKey {
  X509* certificate;
  EVP_PKEY* key;
};

// A message over `data` with one SignerInfo (signed attributes) per entry of
// `signers`, carrying `carried` as its certificates and `crls` as its CRLs,
// in that order.
std::string messageOf(const std::string& data, const std::vector<SignerKey>& signers,
                      const std::vector<std::string>& carried, const std::vector<std::string>& crls = {}) {
  namespace der = testing_support::der;
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_PARTIAL);
  bool ok = cms != nullptr;
  const unsigned int flags = CMS_BINARY | CMS_NOCERTS | CMS_NOSMIMECAP;
  for (const SignerKey& signer : signers)
    ok = ok && CMS_add1_signer(cms, signer.certificate, signer.key, nullptr, flags) != nullptr;
  BIO* in = bioOf(data);
  ok = ok && CMS_final(cms, in, nullptr, CMS_BINARY) == 1;
  BIO_free(in);
  const std::string message = ok ? derOf(cms) : std::string();
  CMS_ContentInfo_free(cms);
  if (message.empty()) return message;
  // OpenSSL compares every certificate it adds with those it holds: the
  // certificates [0] and CRLs [1] go in after signing, between the content
  // and the signers.
  std::string certificates;
  for (const std::string& certificate : carried) certificates += certificate;
  std::string revocations;
  for (const std::string& crl : crls) revocations += crl;
  const der::Node contentInfo = der::parse(message);
  const der::Node& signedData = contentInfo.children.at(1).children.at(0);
  std::string fields;
  for (size_t i = 0; i < signedData.children.size(); ++i) {
    if (i + 1 == signedData.children.size() && !carried.empty()) fields += der::element(0xA0, certificates);
    if (i + 1 == signedData.children.size() && !crls.empty()) fields += der::element(0xA1, revocations);
    fields += der::encode(signedData.children[i]);
  }
  const std::string wrapped = der::element(0xA0, der::element(0x30, fields));
  return der::element(0x30, der::encode(contentInfo.children[0]) + wrapped);
}

// `message` with the first octet of its content changed: no certificate
// verifies a signature of it any more.
std::string withContentChanged(const std::string& message) {
  namespace der = testing_support::der;
  der::Node contentInfo = der::parse(message);
  // SignedData, encapContentInfo, [0], OCTET STRING
  std::string& content = contentInfo.at({1, 0, 2, 1, 0}).content;
  content[0] = static_cast<char>(content[0] ^ 0x01);
  return der::encode(contentInfo);
}

// A CRL of `issuer` that `key` signs and that lists nothing.
std::string emptyCrlOf(X509* issuer, EVP_PKEY* key) {
  X509_CRL* crl = X509_CRL_new();
  ASN1_TIME* thisUpdate = X509_gmtime_adj(nullptr, -60);
  ASN1_TIME* nextUpdate = X509_gmtime_adj(nullptr, 86400);
  std::string der;
  if (crl != nullptr && thisUpdate != nullptr && nextUpdate != nullptr && X509_CRL_set_version(crl, 1) == 1 &&
      X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer)) == 1 &&
      X509_CRL_set1_lastUpdate(crl, thisUpdate) == 1 && X509_CRL_set1_nextUpdate(crl, nextUpdate) == 1 &&
      X509_CRL_sign(crl, key, EVP_get_digestbyname("md_gost12_256")) > 0) {
    unsigned char* bytes = nullptr;
    const int size = i2d_X509_CRL(crl, &bytes);
    if (size > 0) der.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    OPENSSL_free(bytes);
  }
  ASN1_TIME_free(thisUpdate);
  ASN1_TIME_free(nextUpdate);
  X509_CRL_free(crl);
  return der;
}

// `count` distinct CRLs of the CA's name that `key`, not the CA's, signed:
// one, and copies of it with another octet of its signature value each.
std::vector<std::string> crlsNoCaSigned(const OpensslKeys& keys, EVP_PKEY* key, size_t count) {
  std::vector<std::string> crls;
  const std::string der = emptyCrlOf(keys.ca, key);
  // The last 64 octets are the signature value.
  for (size_t i = 0; der.size() > 64 && i < count && i < 64 * 255; ++i) {
    std::string other = der;
    other[other.size() - 1 - i % 64] = static_cast<char>(other[other.size() - 1 - i % 64] ^ (1 + i / 64));
    crls.push_back(other);
  }
  return crls;
}

std::string thousands(size_t count) {
  std::string text = std::to_string(count);
  for (size_t at = text.size(); at > 3; at -= 3) text.insert(at - 3, ",");
  return text;
}

// The median of kRuns calls, each the first of a child process of its own:
// what the platform keeps of a message (its chains' results, the verdicts
// on its signatures) would spare every call after the first the work a
// host's first call on it does, which is what a hostile message costs. The
// process that forks has not verified the message.
Measured firstCallsOf(const std::function<bool()>& call) {
  return medianOfRuns([&] {
    int ends[2];
    if (pipe(ends) != 0) return Measured{};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      const Measured one = measure(call);
      const bool written = write(ends[1], &one, sizeof one) == static_cast<ssize_t>(sizeof one);
      _exit(written ? 0 : 1);
    }
    close(ends[1]);
    Measured one;
    const bool read = child > 0 && ::read(ends[0], &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    close(ends[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return read ? one : Measured{};
  });
}

// Time and peak memory of verifying `message` in `format`, or nothing
// printed and seconds < 0 when the call does not give `expected`.
Measured verifyMeasured(const std::string& message, const char* format, SAPRETURN expected) {
  return firstCallsOf([&] { return ssfVerify(message, "", format) == expected; });
}

void printHostile(const char* format, const std::string& shape, size_t size, const Measured& measured) {
  if (measured.seconds < 0) {
    std::printf("%-11s %-58s failed\n", format, shape.c_str());
    return;
  }
  std::printf("%-11s %-58s %9.3f s  peak %5.2f x input (%s B)\n", format, shape.c_str(), measured.seconds,
              measured.peak / static_cast<double>(size), thousands(size).c_str());
}

void printRatio(const char* format, const char* shape, const Measured& small, const Measured& large,
                const char* ratioName) {
  if (small.seconds > 0 && large.seconds > 0)
    std::printf("%-11s %-58s ratio %s: %5.2f\n", format, shape, ratioName, large.seconds / small.seconds);
}

// Certificates of the CA for a key of their own, which signs for each: the
// signers of the messages of many signers.
class Fillers {
 public:
  Fillers(const OpensslKeys& keys, size_t count)
      : key_(newGostKey()), certificates_(fillerCertificates(keys, key_, count)), wanted_(count) {}
  ~Fillers() { EVP_PKEY_free(key_); }
  Fillers(const Fillers&) = delete;
  Fillers& operator=(const Fillers&) = delete;

  bool made() const { return certificates_.size() >= wanted_; }
  EVP_PKEY* key() const { return key_; }
  // The signers of `count` fillers from `from` on; the fillers keep their
  // certificates.
  std::vector<SignerKey> signers(size_t from, size_t count) {
    std::vector<SignerKey> signers;
    for (size_t i = from; i < from + count; ++i) {
      owners_.push_back(certificateOf(certificates_[i]));
      signers.push_back({owners_.back().get(), key_});
    }
    return signers;
  }
  std::vector<std::string> first(size_t count) const {
    return std::vector<std::string>(certificates_.begin(), certificates_.begin() + static_cast<long>(count));
  }

 private:
  EVP_PKEY* key_;
  std::vector<std::string> certificates_;
  size_t wanted_;
  std::vector<X509Owner> owners_;
};

// A look-alike of the CA: its certificate with another key, which signs
// it. Carried beside the CA's signers, it gives the issuer of each signer
// two certificates to choose from.
std::string lookAlikeOfTheCa(const OpensslKeys& keys) {
  EVP_PKEY* key = newGostKey();
  X509* certificate = X509_dup(keys.ca);
  std::string der;
  if (key != nullptr && certificate != nullptr && X509_set_pubkey(certificate, key) == 1 &&
      X509_sign(certificate, key, EVP_get_digestbyname("md_gost12_256")) > 0)
    der = derOf(certificate);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return der;
}

// Messages whose cost would grow with the square of their size if each
// signer searched the certificates and evidence of all the others: signers
// whose certificates are nowhere, one signer behind tens of thousands of
// certificates, and ten thousand signers.
void benchManySigners(const OpensslKeys& keys) {
  auto fillers = std::make_unique<Fillers>(keys, 30300);
  if (!fillers->made()) {
    std::printf("many signers: the filler certificates could not be made\n");
    return;
  }
  auto fillerSigners = [&](size_t from, size_t count) { return fillers->signers(from, count); };
  auto firstFillers = [&](size_t count) { return fillers->first(count); };
  const std::string data = patterned(1024);
  const std::string signerCertificate = derOf(keys.certificate);

  // The last 300 fillers sign and are carried nowhere.
  const std::string nowhere = messageOf(data, fillerSigners(30000, 300), firstFillers(10000));
  std::string oneValid[2];
  for (size_t i = 0; i < 2; ++i) {
    std::vector<std::string> carried = firstFillers(i == 0 ? 10000 : 30000);
    carried.push_back(signerCertificate);
    oneValid[i] = messageOf(data, {{keys.certificate, keys.key}}, carried);
  }
  const std::string without3000 = messageOf(data, fillerSigners(0, 3000), {});
  const std::string without10000 = messageOf(data, fillerSigners(0, 10000), {});
  const std::string valid10000 = messageOf(data, fillerSigners(0, 10000), firstFillers(10000));
  const std::string refused3000 = withContentChanged(messageOf(data, fillerSigners(0, 3000), firstFillers(3000)));
  const std::string refused10000 = withContentChanged(valid10000);
  const std::vector<std::string> foreignCrls = crlsNoCaSigned(keys, fillers->key(), 3000);
  const std::string withCrls1000 = messageOf(data, fillerSigners(0, 1000), firstFillers(1000),
                                             std::vector<std::string>(foreignCrls.begin(), foreignCrls.begin() + 1000));
  const std::string withCrls3000 = messageOf(data, fillerSigners(0, 3000), firstFillers(3000), foreignCrls);
  std::string besideLookAlike[2];
  for (size_t i = 0; i < 2; ++i) {
    std::vector<std::string> carried = firstFillers(i == 0 ? 1000 : 3000);
    carried.push_back(lookAlikeOfTheCa(keys));
    besideLookAlike[i] = messageOf(data, fillerSigners(0, i == 0 ? 1000 : 3000), carried);
  }
  fillers.reset();

  for (const char* format : {"PKCS7", "CADES"}) {
    const Measured nowhereRun = verifyMeasured(nowhere, format, SSF_API_NOSIGNER);
    printHostile(format, "10,000 certificates, 300 signers whose certificates are nowhere", nowhere.size(),
                 nowhereRun);
    const Measured one10000 = verifyMeasured(oneValid[0], format, SSF_API_OK);
    const Measured one30000 = verifyMeasured(oneValid[1], format, SSF_API_OK);
    printHostile(format, "one valid signer, its certificate after 10,000 others", oneValid[0].size(), one10000);
    printHostile(format, "one valid signer, its certificate after 30,000 others", oneValid[1].size(), one30000);
    printRatio(format, "one valid signer", one10000, one30000, "30,000 / 10,000 certificates");
    const Measured run3000 = verifyMeasured(without3000, format, SSF_API_NOSIGNER);
    const Measured run10000 = verifyMeasured(without10000, format, SSF_API_NOSIGNER);
    printHostile(format, "3,000 signers without certificate", without3000.size(), run3000);
    printHostile(format, "10,000 signers without certificate", without10000.size(), run10000);
    printRatio(format, "signers without certificate", run3000, run10000, "10,000 / 3,000 signers");
    printHostile(format, "10,000 valid signers, each with its certificate", valid10000.size(),
                 verifyMeasured(valid10000, format, SSF_API_OK));
    const Measured refusedRun3000 = verifyMeasured(refused3000, format, SSF_API_NOSIGNER);
    const Measured refusedRun10000 = verifyMeasured(refused10000, format, SSF_API_NOSIGNER);
    printHostile(format, "3,000 signers, no certificate verifies a signature", refused3000.size(), refusedRun3000);
    printHostile(format, "10,000 signers, no certificate verifies a signature", refused10000.size(),
                 refusedRun10000);
    printRatio(format, "signers no certificate verifies", refusedRun3000, refusedRun10000, "10,000 / 3,000 signers");
    const Measured crlsRun1000 = verifyMeasured(withCrls1000, format, SSF_API_OK);
    const Measured crlsRun3000 = verifyMeasured(withCrls3000, format, SSF_API_OK);
    printHostile(format, "1,000 valid signers, 1,000 CRLs of their CA's name no CA signed", withCrls1000.size(),
                 crlsRun1000);
    printHostile(format, "3,000 valid signers, 3,000 CRLs of their CA's name no CA signed", withCrls3000.size(),
                 crlsRun3000);
    printRatio(format, "signers beside CRLs no CA signed", crlsRun1000, crlsRun3000, "3,000 / 1,000 of each");
    const Measured lookAlikeRun1000 = verifyMeasured(besideLookAlike[0], format, SSF_API_OK);
    const Measured lookAlikeRun3000 = verifyMeasured(besideLookAlike[1], format, SSF_API_OK);
    printHostile(format, "1,000 valid signers and a look-alike of their CA", besideLookAlike[0].size(),
                 lookAlikeRun1000);
    printHostile(format, "3,000 valid signers and a look-alike of their CA", besideLookAlike[1].size(),
                 lookAlikeRun3000);
    printRatio(format, "signers beside a look-alike of their CA", lookAlikeRun1000, lookAlikeRun3000,
               "3,000 / 1,000 signers");
  }
}

// ---- Signers beside look-alikes of their CA -----------------------------------

// A certificate of "C=RU, O=Velmora Bench, CN=`commonName`" (of `named`
// where given) for `subject`, under the name `issuer`, signed by `signing`:
// a CA's (keyCertSign, no key identifiers) or an end entity's.
// Valid from a day ago for a year, unless `validDays` says otherwise (days
// from now, negative before).
X509Owner benchCertificate(const X509_NAME* issuer, const std::string& commonName, long serial, EVP_PKEY* subject,
                           EVP_PKEY* signing, bool ca, const X509_NAME* named = nullptr,
                           std::pair<long, long> validDays = {-1, 365}) {
  X509Owner certificate(X509_new());
  X509_NAME* name = named != nullptr ? X509_NAME_dup(named) : X509_NAME_new();
  bool made = certificate && name && X509_set_version(certificate.get(), 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial) == 1 &&
              (named != nullptr ||
               (X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("RU"), -1,
                                           -1, 0) == 1 &&
                X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                           reinterpret_cast<const unsigned char*>("Velmora Bench"), -1, -1, 0) == 1 &&
                X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                           reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                           0) == 1)) &&
              X509_set_subject_name(certificate.get(), name) == 1 &&
              X509_set_issuer_name(certificate.get(), issuer) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validDays.first * 86400) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validDays.second * 86400) != nullptr &&
              X509_set_pubkey(certificate.get(), subject) == 1;
  X509_NAME_free(name);
  for (const auto& [nid, value] : ca ? std::vector<std::pair<int, const char*>>{{NID_basic_constraints, "critical,CA:TRUE"},
                                                                               {NID_key_usage, "critical,keyCertSign,cRLSign"}}
                                     : std::vector<std::pair<int, const char*>>{{NID_basic_constraints, "CA:FALSE"}}) {
    X509_EXTENSION* extension = made ? X509V3_EXT_conf_nid(nullptr, nullptr, nid, value) : nullptr;
    made = extension != nullptr && X509_add_ext(certificate.get(), extension, -1) == 1;
    X509_EXTENSION_free(extension);
  }
  if (!made || X509_sign(certificate.get(), signing, EVP_get_digestbyname("md_gost12_256")) <= 0) return nullptr;
  return certificate;
}

// A loopback time-stamp authority of the fixture's TSA, counting its
// answers in `scratch`.
testing_support::TsaOptions FixtureTsa(const TempDir& scratch) {
  const Pki& pki = Pki::get();
  testing_support::TsaOptions options;
  options.certificate = pki.pem("tsa");
  options.key = pki.key("tsa");
  options.countFile = scratch.file("tsa-count");
  options.lifetimeSeconds = 600;
  return options;
}

// `message` with each of its signers enhanced to a CAdES-X Long Type 1 by
// the time-stamp service at `url`: each then carries its own certificate
// values (its path) and revocation values. Empty where it cannot be made.
std::string xLongOf(const std::string& message, const std::string& url) {
  const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  HCRYPTMSG handle = CryptMsgOpenToDecode(encoding, 0, 0, 0, nullptr, nullptr);
  if (handle == nullptr) return std::string();
  const std::wstring address(url.begin(), url.end());
  CADES_SERVICE_PARA service{sizeof(CADES_SERVICE_PARA), address.c_str(), nullptr};
  CADES_SIGN_PARA para{};
  para.dwSize = sizeof para;
  para.dwCadesType = CADES_X_LONG_TYPE_1;
  para.pTspService = &service;
  std::string enhanced;
  DWORD size = 0;
  if (CryptMsgUpdate(handle, reinterpret_cast<const BYTE*>(message.data()), static_cast<DWORD>(message.size()),
                     TRUE) &&
      CadesMsgEnhanceSignatureAll(handle, &para) && CryptMsgGetParam(handle, CMSG_ENCODED_MESSAGE, 0, nullptr, &size)) {
    enhanced.resize(size);
    if (!CryptMsgGetParam(handle, CMSG_ENCODED_MESSAGE, 0, &enhanced[0], &size)) enhanced.clear();
  }
  CryptMsgClose(handle);
  return enhanced;
}

// `message` with `added` among its certificates, and without `dropped`:
// no signature covers a message's certificates.
std::string withCarried(const std::string& message, const std::vector<std::string>& added,
                        const std::string& dropped) {
  namespace der = testing_support::der;
  der::Node contentInfo = der::parse(message);
  der::Node& signedData = contentInfo.at({1, 0});
  for (der::Node& field : signedData.children) {
    if (field.tag != 0xA0) continue;
    std::vector<der::Node> kept;
    for (der::Node& certificate : field.children)
      if (der::encode(certificate) != dropped) kept.push_back(std::move(certificate));
    for (const std::string& certificate : added) kept.push_back(der::parse(certificate));
    field.children = std::move(kept);
    return der::encode(contentInfo);
  }
  return std::string();
}

// `xlong` with the certificate values of its i-th signer carrying
// `added[i]` besides: what a signer carries of its own, which no signature
// covers. Empty where a signer has no such values.
std::string withValuesAdding(const std::string& xlong, const std::vector<std::string>& added) {
  namespace der = testing_support::der;
  const std::string certificateValuesType = der::element(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x17");
  der::Node contentInfo = der::parse(xlong);
  der::Node& signerInfos = contentInfo.at({1, 0}).children.back();
  if (signerInfos.children.size() > added.size()) return std::string();
  for (size_t i = 0; i < signerInfos.children.size(); ++i) {
    bool carried = false;
    // CertificateValues: SEQUENCE OF Certificate, the attribute's one value.
    for (der::Node& attribute : signerInfos.children[i].children.back().children)
      if (der::encode(attribute.children.at(0)) == certificateValuesType) {
        attribute.at({1, 0}).children.push_back(der::parse(added[i]));
        carried = true;
      }
    if (!carried) return std::string();
  }
  return der::encode(contentInfo);
}

// Signers under a CA of the root ("Bench Sub CA") beside look-alikes of
// that CA: its name under the root's, a key of their own each, no key
// identifiers, each signed by its own key. With the CA carried (and its
// CRL), every signer is valid and its chain chooses among all of them; with
// the CA at hand nowhere, every signer is refused, and none of the
// look-alikes leads to an anchor; where they all expired before the time
// judged, none is taken before the others. As CAdES-X Long, the CA is also in the
// signers' values alone, each signer's values adding a look-alike of it of
// their own, so that no two signers carry the same path. Four times the
// signers and the look-alikes together should cost about four times the
// time.
void benchLookAlikes(const OpensslKeys& keys) {
  EVP_PKEY* subKey = newGostKey();
  EVP_PKEY* signerKey = newGostKey();
  const X509_NAME* root = X509_get_subject_name(keys.ca);
  X509Owner subCa = subKey != nullptr ? benchCertificate(root, "Bench Sub CA", 7, subKey, keys.caKey, true) : nullptr;
  std::vector<X509Owner> signerCertificates;
  for (size_t i = 0; subCa && signerKey != nullptr && i < 400; ++i) {
    signerCertificates.push_back(benchCertificate(X509_get_subject_name(subCa.get()),
                                                  "Bench Sub Signer " + std::to_string(i), static_cast<long>(200000 + i),
                                                  signerKey, subKey, false));
    if (!signerCertificates.back()) signerCertificates.clear();
  }
  // `count` look-alikes of a CA of the root named `commonName` (or `named`),
  // each with a key of its own that signs it.
  auto lookAlikesOf = [&](size_t count, long firstSerial, const std::string& commonName, const X509_NAME* named) {
    std::vector<std::string> made;
    for (size_t i = 0; subCa && i < count; ++i) {
      EVP_PKEY* own = newGostKey();
      X509Owner lookAlike =
          own != nullptr ? benchCertificate(root, commonName, firstSerial + static_cast<long>(i), own, own, true, named)
                         : nullptr;
      EVP_PKEY_free(own);
      if (!lookAlike) break;
      made.push_back(derOf(lookAlike.get()));
    }
    return made;
  };
  const std::vector<std::string> lookAlikes = lookAlikesOf(4000, 300000, "Bench Sub CA", nullptr);
  // Look-alikes of the root, on the path of the CA and of the time-stamp
  // authority; and of the CA for the signers' values, one each.
  const std::vector<std::string> rootLookAlikes = lookAlikesOf(4000, 400000, "", root);
  const std::vector<std::string> ownLookAlikes = lookAlikesOf(400, 500000, "Bench Sub CA", nullptr);
  // Look-alikes of the CA that name the CA as their issuer, of one key:
  // above the CA, they are weighed against it in every layer that finds it
  // to lead.
  std::vector<std::string> selfIssuedLookAlikes;
  for (size_t i = 0; subCa && i < 4000; ++i) {
    X509Owner selfIssued = benchCertificate(X509_get_subject_name(subCa.get()), "Bench Sub CA",
                                            700000 + static_cast<long>(i), signerKey, signerKey, true);
    if (!selfIssued) break;
    selfIssuedLookAlikes.push_back(derOf(selfIssued.get()));
  }
  // Expired ones, of one key: what they are signed by makes no difference.
  std::vector<std::string> expiredLookAlikes;
  for (size_t i = 0; subCa && i < 4000; ++i) {
    X509Owner expired = benchCertificate(root, "Bench Sub CA", 600000 + static_cast<long>(i), signerKey, signerKey, true,
                                         nullptr, {-400, -30});
    if (!expired) break;
    expiredLookAlikes.push_back(derOf(expired.get()));
  }
  if (signerCertificates.size() < 400 || lookAlikes.size() < 4000 || rootLookAlikes.size() < 4000 ||
      ownLookAlikes.size() < 400 || expiredLookAlikes.size() < 4000 || selfIssuedLookAlikes.size() < 4000) {
    std::printf("look-alikes: the certificates could not be made\n");
    EVP_PKEY_free(subKey);
    EVP_PKEY_free(signerKey);
    return;
  }
  const std::string data = patterned(1024);
  const std::string subCaCrl = emptyCrlOf(subCa.get(), subKey);
  // [with the CA, without, without and the look-alikes expired][100 signers
  // and 1,000 look-alikes, 400 and 4,000]
  std::string messages[3][2];
  for (size_t shape = 0; shape < 3; ++shape) {
    for (size_t size = 0; size < 2; ++size) {
      const size_t signerCount = size == 0 ? 100 : 400;
      const std::vector<std::string>& of = shape == 2 ? expiredLookAlikes : lookAlikes;
      std::vector<std::string> carried(of.begin(), of.begin() + (size == 0 ? 1000 : 4000));
      if (shape == 0) carried.push_back(derOf(subCa.get()));
      std::vector<SignerKey> signers;
      for (size_t i = 0; i < signerCount; ++i) {
        signers.push_back({signerCertificates[i].get(), signerKey});
        carried.push_back(derOf(signerCertificates[i].get()));
      }
      messages[shape][size] =
          messageOf(data, signers, carried, shape == 0 ? std::vector<std::string>{subCaCrl} : std::vector<std::string>{});
    }
  }
  // The same signers as CAdES-X Long Type 1, each carrying its own
  // certificate values (itself, the CA, the root) beside the look-alikes
  // among the message's certificates, which no signature covers: [the CA
  // among the message's certificates too, in the signers' values alone, the
  // CA carried beside look-alikes of the root (on the path of every time
  // stamp's authority too), in the signers' values alone with a look-alike
  // of it added to each signer's][100 signers and 1,000 look-alikes, 400
  // and 4,000].
  std::string xLongs[5][2];
  {
    TempDir scratch;
    const testing_support::LoopbackTsa authority(FixtureTsa(scratch));
    for (size_t size = 0; size < 2; ++size) {
      const size_t signerCount = size == 0 ? 100 : 400;
      std::vector<std::string> carried{derOf(subCa.get())};
      std::vector<SignerKey> signers;
      for (size_t i = 0; i < signerCount; ++i) {
        signers.push_back({signerCertificates[i].get(), signerKey});
        carried.push_back(derOf(signerCertificates[i].get()));
      }
      const std::string enhanced = xLongOf(messageOf(data, signers, carried, {subCaCrl}), authority.url());
      if (enhanced.empty()) break;
      const std::vector<std::string> beside(lookAlikes.begin(), lookAlikes.begin() + (size == 0 ? 1000 : 4000));
      xLongs[0][size] = withCarried(enhanced, beside, std::string());
      xLongs[1][size] = withCarried(enhanced, beside, derOf(subCa.get()));
      xLongs[2][size] = withCarried(
          enhanced, std::vector<std::string>(rootLookAlikes.begin(), rootLookAlikes.begin() + (size == 0 ? 1000 : 4000)),
          std::string());
      xLongs[3][size] = withValuesAdding(xLongs[1][size], ownLookAlikes);
      xLongs[4][size] = withValuesAdding(
          withCarried(enhanced,
                      std::vector<std::string>(selfIssuedLookAlikes.begin(),
                                               selfIssuedLookAlikes.begin() + (size == 0 ? 1000 : 4000)),
                      derOf(subCa.get())),
          ownLookAlikes);
    }
  }
  EVP_PKEY_free(subKey);
  EVP_PKEY_free(signerKey);
  const char* shapes[3] = {"valid signers beside look-alikes of their CA", "signers beside look-alikes, CA at hand nowhere",
                           "signers beside expired look-alikes, CA at hand nowhere"};
  for (const char* format : {"PKCS7", "CADES"}) {
    for (size_t shape = 0; shape < 3; ++shape) {
      const SAPRETURN expected = shape == 0 ? SSF_API_OK : SSF_API_NOSIGNER;
      const Measured small = verifyMeasured(messages[shape][0], format, expected);
      const Measured large = verifyMeasured(messages[shape][1], format, expected);
      const std::string what = shape == 0 ? "valid signers" : "signers, their CA nowhere";
      const std::string whose = shape == 2 ? " expired look-alikes of their CA" : " look-alikes of their CA";
      printHostile(format, "100 " + what + ", 1,000" + whose, messages[shape][0].size(), small);
      printHostile(format, "400 " + what + ", 4,000" + whose, messages[shape][1].size(), large);
      printRatio(format, shapes[shape], small, large, "400 + 4,000 / 100 + 1,000");
    }
  }
  const char* placements[5] = {"X-Long signers with their values, the CA carried too",
                               "X-Long signers, the CA in their values alone",
                               "X-Long signers with their values beside root look-alikes",
                               "X-Long signers, the CA and a look-alike of their own in values",
                               "X-Long, the CA and their own in values, look-alikes under the CA"};
  for (size_t placement = 0; placement < 5; ++placement) {
    if (xLongs[placement][0].empty() || xLongs[placement][1].empty()) {
      std::printf("look-alikes: the X-Long messages could not be made\n");
      break;
    }
    const Measured small = verifyMeasured(xLongs[placement][0], "CADES", SSF_API_OK);
    const Measured large = verifyMeasured(xLongs[placement][1], "CADES", SSF_API_OK);
    const std::string what = placement == 0   ? " X-Long signers, the CA carried"
                             : placement == 1 ? " X-Long signers, the CA in values"
                             : placement == 2 ? " X-Long signers, the CA carried"
                             : placement == 3 ? " X-Long signers, the CA and a look-alike each in values"
                                              : " X-Long, the CA and their own in values";
    const std::string whose = placement == 2   ? " look-alikes of the root"
                              : placement == 4 ? " under the CA"
                                               : " look-alikes";
    printHostile("CADES", "100" + what + ", 1,000" + whose, xLongs[placement][0].size(), small);
    printHostile("CADES", "400" + what + ", 4,000" + whose, xLongs[placement][1].size(), large);
    printRatio("CADES", placements[placement], small, large, "400 + 4,000 / 100 + 1,000");
  }
}

// Co-signing reads the whole message twice, as it came and as it leaves,
// with verification's judgement of every signer: it costs a few
// verifications of the message, however many signers it holds.
void benchCoSigning(const OpensslKeys& keys) {
  auto fillers = std::make_unique<Fillers>(keys, 3000);
  if (!fillers->made()) {
    std::printf("co-signing: the filler certificates could not be made\n");
    return;
  }
  const std::string data = patterned(1024);
  std::string messages[2];
  for (size_t m = 0; m < 2; ++m) {
    const size_t count = m == 0 ? 1000 : 3000;
    messages[m] = messageOf(data, fillers->signers(0, count), fillers->first(count));
  }
  fillers.reset();
  Record cosigner(subjectOf(kSigner), "", Pki::get().pin(kSigner));
  Measured cosigned[2];
  for (size_t m = 0; m < 2; ++m) {
    const std::string shape = thousands(m == 0 ? 1000 : 3000) + " valid signers, each with its certificate";
    cosigned[m] = firstCallsOf([&] { return ssfAddSign(messages[m], cosigner.get()) == SSF_API_OK; });
    printHostile("PKCS7", "co-signing " + shape, messages[m].size(), cosigned[m]);
    const Measured verified = verifyMeasured(messages[m], "PKCS7", SSF_API_OK);
    printHostile("PKCS7", "verifying " + shape, messages[m].size(), verified);
    printRatio("PKCS7", ("co-signing " + shape).c_str(), verified, cosigned[m], "co-signing / verifying");
  }
  printRatio("PKCS7", "co-signing", cosigned[0], cosigned[1], "3,000 / 1,000 signers");
}

// ---- CAdES-C time stamps ----------------------------------------------------

// `xlong` with `copies` more copies of each of its signature time stamp and
// CAdES-C time stamp attributes, each copy an attribute of its own, and
// `crls` added to the CRLs of its revocation values.
std::string withStampCopies(const std::string& xlong, size_t copies, const std::vector<std::string>& crls) {
  namespace der = testing_support::der;
  const std::string cadesType = "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02";
  const std::string signatureStampType = der::element(0x06, cadesType + "\x0E");
  const std::string revocationValuesType = der::element(0x06, cadesType + "\x18");
  const std::string cadesCStampType = der::element(0x06, cadesType + "\x19");
  der::Node contentInfo = der::parse(xlong);
  der::Node& unsignedAttributes = contentInfo.at({1, 0}).children.back().at({0}).children.back();
  std::vector<der::Node> added;
  for (der::Node& attribute : unsignedAttributes.children) {
    const std::string type = der::encode(attribute.children.at(0));
    if (type == signatureStampType || type == cadesCStampType) added.insert(added.end(), copies, attribute);
    // RevocationValues: SEQUENCE { [0] SEQUENCE OF CertificateList }
    if (type == revocationValuesType)
      for (const std::string& crl : crls) attribute.at({1, 0, 0, 0}).children.push_back(der::parse(crl));
  }
  if (added.size() != 2 * copies) return std::string();
  unsignedAttributes.children.insert(unsignedAttributes.children.end(), added.begin(), added.end());
  return der::encode(contentInfo);
}

// An X-Long of the fixture signer, stamped by a loopback authority, given
// copies of its signature time stamp and of its CAdES-C time stamp, which
// verification checks each: the CAdES-C time stamps cover the signature
// time stamps, and each token's authority is judged by the CRLs of the
// signer's revocation values, which no time stamp covers; so the work must
// grow with the copies and the CRLs, not with their product.
void benchCadesCStamps(const OpensslKeys& keys) {
  const Pki& pki = Pki::get();
  TempDir scratch;
  const testing_support::LoopbackTsa authority(FixtureTsa(scratch));
  const std::string config = pki.file("root/config");
  testing_support::writePlatformConfig(config, testing_support::kAnsweredTspSeconds, authority.url());
  RecordList signers;
  signers.add(subjectOf(kSigner), "", pki.pin(kSigner));
  const std::string format = "CADES";
  Output out;
  const std::string data = patterned(1024);
  const SAPRETURN made = SsfSign(bytes(format), length(format), nullptr, 0, 1, 0, bytes(data), length(data),
                                 signers.get(), &out.data, &out.length);
  testing_support::writePlatformConfig(config, testing_support::kAnsweredTspSeconds, "");
  const std::string xlong = made == SSF_API_OK ? out.bytes() : std::string();
  EVP_PKEY* stranger = newGostKey();
  const std::vector<std::string> foreignCrls = crlsNoCaSigned(keys, stranger, 800);
  EVP_PKEY_free(stranger);
  if (xlong.empty() || foreignCrls.size() < 800) {
    std::printf("CAdES-C time stamps: the X-Long could not be made\n");
    return;
  }
  for (const bool withCrls : {false, true}) {
    const size_t counts[] = {200, 800};
    Measured runs[2];
    for (size_t c = 0; c < 2; ++c) {
      const std::vector<std::string> crls(foreignCrls.begin(),
                                          foreignCrls.begin() + static_cast<long>(withCrls ? counts[c] : 0));
      const std::string message = withStampCopies(xlong, counts[c], crls);
      // The copies of the signature time stamp are not among those the
      // CAdES-C time stamps cover: every one is checked all the same.
      const SAPRETURN result = ssfVerify(message, "", format.c_str());
      runs[c] = verifyMeasured(message, format.c_str(), result);
      printHostile(format.c_str(),
                   "X-Long, " + thousands(counts[c]) + " copies of each time stamp" +
                       (withCrls ? ", as many CRLs no CA signed" : "") + " (result " + std::to_string(result) + ")",
                   message.size(), runs[c]);
    }
    printRatio(format.c_str(), withCrls ? "X-Long with copies and CRLs" : "X-Long with copies of its time stamps",
               runs[0], runs[1], "800 / 200 copies");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 20;
  const bench::GostEngine engine;
  if (!engine.ready()) return 1;
  OpensslKeys keys;
  if (!loadKeys(keys)) {
    std::fprintf(stderr, "the test PKI could not be read\n");
    return 1;
  }
  std::vector<std::string> sections(argv + std::min(argc, 2), argv + argc);
  auto wanted = [&sections](const char* name) {
    return sections.empty() || std::find(sections.begin(), sections.end(), name) != sections.end();
  };
  std::printf("%d calls per row, median of %d runs; ratio = provider time / OpenSSL time\n", iterations, kRuns);
  if (wanted("small"))
    for (size_t size : {size_t{1024}, size_t{1024 * 1024}}) benchSize(size, iterations, keys);
  if (wanted("ordinary")) benchOrdinary(iterations, keys);
  if (wanted("stores")) benchStores(iterations, keys);
  if (wanted("large")) benchLarge(keys);
  if (wanted("signers")) benchManySigners(keys);
  if (wanted("lookalikes")) benchLookAlikes(keys);
  if (wanted("cosign")) benchCoSigning(keys);
  if (wanted("cadesc")) benchCadesCStamps(keys);
  return 0;
}
