// SsfSign, SsfVerify, SsfEnvelope, SsfDevelope and SsfDigest on 1 KB and
// 1 MB inputs beside the same work done directly with OpenSSL on the same
// data and keys in the same run, printed as ratios (provider / OpenSSL).
//
//   ssf_bench [iterations]
//
// The test PKI is made in a temporary directory first (make_pki.sh), or
// taken from $SSF_TEST_PKI. The provider opens the key container with its PIN
// on every call that needs the private key, as a host's call demands; the
// OpenSSL rows of signing and decryption therefore open a PIN-encrypted
// PKCS#8 copy of the same key, made as the platform keeps it, on every call
// too (a second ratio shows the bare cryptography).
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <velmora/ssf.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pki_fixture.h"

namespace {

using testing_support::Output;
using testing_support::Pki;
using testing_support::Record;
using testing_support::RecordList;
using testing_support::bytes;
using testing_support::length;
using testing_support::subjectOf;

const char kSigner[] = "ee256";

double secondsPerCall(int iterations, const std::function<bool()>& call) {
  if (!call()) return -1;  // warm-up, and a check that the work succeeds
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) call();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / iterations;
}

void printRow(const char* work, size_t size, double provider, double direct, double bare = 0) {
  std::printf("%-10s %8zu B  provider %9.3f ms  openssl %9.3f ms  ratio %6.3f", work, size, provider * 1e3,
              direct * 1e3, direct > 0 ? provider / direct : 0.0);
  if (bare > 0) std::printf("  (bare cryptography %9.3f ms, ratio %7.2f)", bare * 1e3, provider / bare);
  std::printf("\n");
}

// The platform keeps private keys as PIN-encrypted PKCS#8 with this many
// key-derivation iterations.
constexpr int kPinIterations = 100000;

struct OpensslKeys {
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  X509_STORE* trust = nullptr;
  std::string encryptedKey;  // DER of the PIN-encrypted PKCS#8
  ~OpensslKeys() {
    X509_free(certificate);
    EVP_PKEY_free(key);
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
  FILE* file = std::fopen(pki.pem(kSigner).c_str(), "r");
  if (file == nullptr) return false;
  keys.certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  file = std::fopen(pki.key(kSigner).c_str(), "r");
  if (file == nullptr) return false;
  keys.key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  keys.trust = X509_STORE_new();
  file = std::fopen(pki.pem("ca").c_str(), "r");
  if (file == nullptr) return false;
  X509* ca = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  X509_STORE_add_cert(keys.trust, ca);
  X509_free(ca);
  return keys.certificate != nullptr && keys.key != nullptr;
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

void benchSize(size_t size, int iterations, OpensslKeys& keys) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7);
  const std::string pin = Pki::get().pin(kSigner);
  RecordList signers;
  signers.add(subjectOf(kSigner), "", pin);
  RecordList recipients;
  recipients.add(subjectOf(kSigner));
  const std::string format = "PKCS7";
  const std::string hash = "GOST2012-256";

  std::string ourSigned;
  const double sign = secondsPerCall(iterations, [&] {
    Output out;
    const bool ok = SsfSign(bytes(format), length(format), nullptr, 0, 1, 0, bytes(data), length(data), signers.get(),
                            &out.data, &out.length) == SSF_API_OK;
    ourSigned = out.bytes();
    return ok;
  });
  std::string theirSigned;
  auto directSignWith = [&](bool openWithPin) {
    EVP_PKEY* key = openWithPin ? openKey(keys, pin) : keys.key;
    BIO* in = bioOf(data);
    CMS_ContentInfo* cms = CMS_sign(keys.certificate, key, nullptr, in, CMS_BINARY | CMS_NOATTR);
    BIO_free(in);
    if (openWithPin) EVP_PKEY_free(key);
    theirSigned = cms != nullptr ? derOf(cms) : std::string();
    CMS_ContentInfo_free(cms);
    return cms != nullptr;
  };
  const double directSign = secondsPerCall(iterations, [&] { return directSignWith(true); });
  const double bareSign = secondsPerCall(iterations, [&] { return directSignWith(false); });
  printRow("sign", size, sign, directSign, bareSign);

  const double verify = secondsPerCall(iterations, [&] {
    RecordList results;
    Output out;
    return SsfVerify(bytes(format), length(format), 0, bytes(ourSigned), length(ourSigned), nullptr, 0, nullptr, 0, 0, 0,
                     results.address(), &out.data, &out.length) == SSF_API_OK;
  });
  const double directVerify = secondsPerCall(iterations, [&] {
    CMS_ContentInfo* cms = cmsOf(theirSigned);
    BIO* out = BIO_new(BIO_s_mem());
    const bool ok = cms != nullptr && CMS_verify(cms, nullptr, keys.trust, nullptr, out, CMS_BINARY) == 1;
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    return ok;
  });
  printRow("verify", size, verify, directVerify);

  std::string ourEnveloped;
  const double envelope = secondsPerCall(iterations, [&] {
    Output out;
    const std::string algorithm = "GOST28147";
    const bool ok = SsfEnvelope(bytes(format), length(format), bytes(algorithm), length(algorithm), bytes(data),
                                length(data), nullptr, 0, 0, 0, recipients.get(), &out.data, &out.length) == SSF_API_OK;
    ourEnveloped = out.bytes();
    return ok;
  });
  std::string theirEnveloped;
  // GOST key transport needs the content cipher told to the recipient's key
  // context before the message is finished.
  const double directEnvelope = secondsPerCall(iterations, [&] {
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
  });
  printRow("envelope", size, envelope, directEnvelope);

  const double develope = secondsPerCall(iterations, [&] {
    Record recipient(subjectOf(kSigner), "", pin);
    Output out;
    return SsfDevelope(bytes(format), length(format), bytes(ourEnveloped), length(ourEnveloped), recipient.get(),
                       &out.data, &out.length) == SSF_API_OK;
  });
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
  const double directDevelope = secondsPerCall(iterations, [&] { return directDevelopeWith(true); });
  const double bareDevelope = secondsPerCall(iterations, [&] { return directDevelopeWith(false); });
  printRow("develope", size, develope, directDevelope, bareDevelope);

  const std::string raw = "RAW_GOST";
  const double digest = secondsPerCall(iterations, [&] {
    Output out;
    return SsfDigest(bytes(raw), length(raw), 0, bytes(data), length(data), bytes(hash), length(hash), &out.data,
                     &out.length) == SSF_API_OK;
  });
  const double directDigest = secondsPerCall(iterations, [&] {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int valueLength = 0;
    return EVP_Digest(data.data(), data.size(), value, &valueLength, EVP_get_digestbyname("md_gost12_256"),
                      nullptr) == 1;
  });
  printRow("digest", size, digest, directDigest);
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 20;
  ENGINE_load_builtin_engines();
  ENGINE* engine = ENGINE_by_id("gost");
  if (engine == nullptr || ENGINE_init(engine) != 1 || ENGINE_set_default(engine, ENGINE_METHOD_ALL) != 1 ||
      ENGINE_register_complete(engine) != 1) {
    std::fprintf(stderr, "the GOST engine is not available\n");
    return 1;
  }
  OpensslKeys keys;
  if (!loadKeys(keys)) {
    std::fprintf(stderr, "the test PKI could not be read\n");
    return 1;
  }
  std::printf("%d calls per row; ratio = provider time / OpenSSL time\n", iterations);
  if (!encryptKey(keys, Pki::get().pin(kSigner))) {
    std::fprintf(stderr, "the key could not be encrypted\n");
    return 1;
  }
  for (size_t size : {size_t{1024}, size_t{1024 * 1024}}) benchSize(size, iterations, keys);
  ENGINE_finish(engine);
  ENGINE_free(engine);
  return 0;
}
