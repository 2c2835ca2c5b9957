/*
 * Prepares a private fixture directory for the test process and wraps the CryptoAPI, CAdES and
 * openssl calls that the message tests share. A global test environment, registered before main,
 * fills the directory, points the platform at it and sets `fixture`, from which the path helpers
 * build their results, so they are usable only once SetUp has run. OpenSigner yields a signer with
 * an opened key, its Info feeds an encoder, and DecodeMessage and ParamBytes read messages back.
 * The CryptoAPI helpers report failure by empty bytes, a null handle or an error code, so callers
 * must check what they get.
 */
#include "msg_fixture.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "child_process.h"

namespace msgtest {
namespace {

// Empty until SetUp assigns it: a path built earlier, say FixturePath("root"), would be "/root" on
// the real file system.
std::string fixture;

// For the shell command in OpenSsl. The text must hold no single quote of its own, which would end
// the quoting.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    directory_ = std::make_unique<testing_support::TempDir>();
    fixture = directory_->path();
    // Under CTest the fixture is made once per run and each process works
    // on a copy of it; a process run alone makes its own.
    const char* made = std::getenv("MSG_TEST_FIXTURE_COPY");
    // A variable that is set but empty counts as not set.
    if (made != nullptr && *made != '\0') {
      // The "/." makes cp copy the contents into the directory that already exists, not a
      // subdirectory beside them. A failed ASSERT returns from SetUp, so the steps below are
      // skipped.
      ASSERT_EQ(testing_support::runChild("/bin/cp", {"-a", std::string(made) + "/.", fixture}, {}).exitCode, 0)
          << "the fixture " << made << " could not be copied";
    } else {
      ASSERT_EQ(testing_support::runChild("/bin/bash", {MAKE_FIXTURE, fixture, MAVIKADM}, {}).exitCode, 0)
          << "fixture generation failed";
      ASSERT_EQ(testing_support::runChild("/bin/bash", {MAKE_TSA, fixture}, {}).exitCode, 0)
          << "fixture generation failed";
    }
    // The last argument 1 replaces inherited values, so settings of the caller's shell do not
    // reach the tests. This precedes the store opening below, the first platform call here.
    setenv("MAVIK_ROOT", FixturePath("root").c_str(), 1);
    unsetenv("MAVIK_PIN_ENTRY");
    setenv("ORTANE_TRACE", "8", 1);
    setenv("ORTANE_TRACE_FILE", FixturePath("trace.log").c_str(), 1);
    WritePlatformConfig("");
    // The platform loads the GOST engine at its first store: the certificates
    // and CRLs a case makes with OpenSSL on the fixture's GOST keys need it,
    // whichever case a process runs first.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"Root");
    // The handle is not needed further; opening the store was the point, and a failure shows later
    // in the cases that need the engine.
    if (store != nullptr) CertCloseStore(store, 0);
  }
  void TearDown() override { directory_.reset(); }

 private:
  std::unique_ptr<testing_support::TempDir> directory_;
};

::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new Environment);

std::string Pin(const std::string& name) { return testing_support::readPin(FixturePath("pins/" + name)); }

// The digest must fit the signer's key: GOST R 34.11-94 for ee2001, the 512-bit GOST R 34.11-2012
// for ee512, and the 256-bit one for any other name.
std::string HashOidOf(const std::string& name) {
  if (name == "ee2001") return "1.2.643.2.2.9";
  if (name == "ee512") return "1.2.643.7.1.1.2.3";
  return "1.2.643.7.1.1.2.2";
}

// The caller's side of key selection: the PIN goes with the key-provider
// information, in memory only.
bool LinkPin(const CERT_CONTEXT* context, const std::string& pin) {
  DWORD size = 0;
  // Without key-provider information the certificate has no key to open, and the signer counts as
  // failed.
  if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return false;
  std::vector<BYTE> buffer(size);
  if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
    return false;
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
  // The PIN goes with its terminating zero, hence the + 1: a PIN of 8 characters gives 9 bytes.
  std::vector<BYTE> pinData(pin.c_str(), pin.c_str() + pin.size() + 1);
  CRYPT_KEY_PROV_PARAM param{PP_KEYEXCHANGE_PIN, pinData.data(), static_cast<DWORD>(pinData.size()), 0};
  // `info` lies in `buffer` and now points to `param`, which points to `pinData`; the three must
  // live until the property is set.
  info->cProvParam = 1;
  info->rgProvParam = &param;
  return CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID,
                                           CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG, info) != FALSE;
}

testing_support::TsaOptions TsaOptionsOf(const std::string& mode, const std::string& certificate, int delaySeconds,
                                         int clockOffsetSeconds, const std::string& withCertificates) {
  // Gives each authority a count file of its own (tsa-count-1, tsa-count-2 and so on), so that
  // requests to one are not counted for another.
  static std::atomic<int> next{0};
  testing_support::TsaOptions options;
  options.certificate = Pki(certificate + ".pem");
  options.key = Pki(certificate + ".key");
  options.countFile = FixturePath("tsa-count-" + std::to_string(++next));
  options.mode = mode;
  options.digest = certificate == "tsa2001" ? "md_gost94" : "md_gost12_256";
  options.delaySeconds = delaySeconds;
  options.clockOffsetSeconds = clockOffsetSeconds;
  options.withCertificates = withCertificates;
  return options;
}

}  // namespace

std::string FixturePath(const std::string& relative) { return fixture + "/" + relative; }
std::string Pki(const std::string& file) { return FixturePath("pki/" + file); }

Bytes ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that is missing or cannot be read gives empty bytes, not an error.
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  testing_support::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes CertificateDer(const std::string& name) {
  FILE* file = std::fopen(Pki(name + ".pem").c_str(), "r");
  if (file == nullptr) return Bytes();
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  // A null pointer makes i2d_X509 allocate the buffer itself, which is why OPENSSL_free releases
  // it.
  unsigned char* der = nullptr;
  int size = i2d_X509(certificate, &der);
  Bytes bytes(der, der + (size > 0 ? size : 0));
  OPENSSL_free(der);
  X509_free(certificate);
  return bytes;
}

int OpenSsl(const std::string& arguments, std::string* output) {
  // The cd lets callers use names relative to the fixture, such as pki/ca.pem. The arguments reach
  // the shell as they are, so callers quote what needs it.
  std::string command = "cd " + Quoted(fixture) + " && OPENSSL_CONF=" + Quoted(FixturePath("openssl.cnf")) +
                        " openssl " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  // Only after reading to the end: a child with output left could otherwise be cut off, and its
  // exit code would be wrong.
  int status = pclose(pipe);
  if (output != nullptr) *output = text;
  // -1 stands for a pipe that did not open or a child ended by a signal; it cannot be mistaken for
  // an exit code, which is 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WritePlatformConfig(const std::string& defaultTsp, int tspTimeoutSeconds) {
  testing_support::writePlatformConfig(FixturePath("root/config"), tspTimeoutSeconds, defaultTsp);
}

std::string TraceSince(size_t& seen) {
  const Bytes bytes = ReadBytes(FixturePath("trace.log"));
  // With 100 bytes seen and 150 in the file, the last 50 are returned and `seen` becomes 150. The
  // min keeps the start within a trace shorter than `seen`.
  const std::string lines(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(seen, bytes.size())), bytes.end());
  seen = bytes.size();
  return lines;
}

// The result borrows the certificate info and the OID text from this Signer, which must stay alive
// and in place while the result is used.
CMSG_SIGNER_ENCODE_INFO Signer::Info() const {
  CMSG_SIGNER_ENCODE_INFO info = {};
  info.cbSize = sizeof info;
  info.pCertInfo = context->pCertInfo;
  info.hCryptProv = provider;
  info.dwKeySpec = keySpec;
  info.HashAlgorithm.pszObjId = const_cast<char*>(hashOid.c_str());
  return info;
}

Signer OpenSigner(const std::string& name) {
  Signer signer;
  signer.hashOid = HashOidOf(name);
  void* store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0,
                              CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"My");
  if (store == nullptr) return signer;
  Bytes der = CertificateDer(name);
  BYTE hash[20];
  // The SHA-1 of the whole DER certificate is its thumbprint, so the search below finds exactly
  // this certificate and not another with the same subject.
  EVP_Digest(der.data(), der.size(), hash, nullptr, EVP_sha1(), nullptr);
  CRYPT_HASH_BLOB blob{sizeof hash, hash};
  signer.context.reset(CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr));
  CertCloseStore(store, 0);
  BOOL callerFree = FALSE;
  // The order matters: the PIN must be linked before the key is acquired. Any failure clears the
  // context, and a null context is how callers see it.
  if (!signer.context || !LinkPin(signer.context.get(), Pin(name)) ||
      !CryptAcquireCertificatePrivateKey(signer.context.get(), 0x45, nullptr, &signer.provider,
                                         &signer.keySpec, &callerFree))
    signer.context.reset();
  return signer;
}

Bytes EncodeMessage(DWORD type, DWORD flags, const void* info, const Bytes& content) {
  Message message(CryptMsgOpenToEncode(kEncoding, flags, type, info, nullptr, nullptr));
  if (!message || !CryptMsgUpdate(message.get(), content.data(), static_cast<DWORD>(content.size()), TRUE))
    return Bytes();
  return ParamBytes(message.get(), CMSG_CONTENT_PARAM);
}

Message DecodeMessage(const Bytes& encoded, DWORD flags, const Bytes* detached) {
  Message message(CryptMsgOpenToDecode(kEncoding, flags, 0, 0, nullptr, nullptr));
  if (!message || !CryptMsgUpdate(message.get(), encoded.data(), static_cast<DWORD>(encoded.size()), TRUE))
    return nullptr;
  // The decoder takes two final updates for a detached message, first the encoded message, then
  // the content it signs.
  if (detached != nullptr &&
      !CryptMsgUpdate(message.get(), detached->data(), static_cast<DWORD>(detached->size()), TRUE))
    return nullptr;
  return message;
}

// Asks for the size, then for the data, and trims to what was written. Structures such as
// CMSG_SIGNER_INFO point into this very buffer: they stay valid when the vector is moved, but not
// in a copy once the original is gone.
Bytes ParamBytes(void* message, DWORD param, DWORD index) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, param, index, nullptr, &size)) return Bytes();
  Bytes out(size);
  if (!CryptMsgGetParam(message, param, index, out.data(), &size)) return Bytes();
  out.resize(size);
  return out;
}

DWORD ParamDword(void* message, DWORD param) {
  // Stays when the query fails, and matches no count or type that a test expects.
  DWORD value = 0xFFFFFFFF;
  DWORD size = sizeof value;
  CryptMsgGetParam(message, param, 0, &value, &size);
  return value;
}

const Bytes kCadesContent = {'C', 'A', 'd', 'E', 'S', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};

Bytes MakeBes(const std::vector<std::string>& names, DWORD flags) {
  std::vector<Signer> signers;
  std::vector<CMSG_SIGNER_ENCODE_INFO> infos;
  // The signers are all opened before the first Info is taken: growing the vector moves its
  // elements, and a short OID text may lie inside the string object, so earlier pointers would
  // dangle.
  for (const std::string& name : names) signers.push_back(OpenSigner(name));
  for (const Signer& signer : signers) {
    if (!signer.context) return Bytes();
    infos.push_back(signer.Info());
  }
  CMSG_SIGNED_ENCODE_INFO signedInfo = {};
  signedInfo.cbSize = sizeof signedInfo;
  signedInfo.cSigners = static_cast<DWORD>(infos.size());
  signedInfo.rgSigners = infos.data();
  CADES_ENCODE_INFO encodeInfo = {};
  encodeInfo.dwSize = sizeof encodeInfo;
  encodeInfo.pSignedEncodeInfo = &signedInfo;
  Message message(CadesMsgOpenToEncode(kEncoding, flags, &encodeInfo, nullptr, nullptr));
  if (!message ||
      !CryptMsgUpdate(message.get(), kCadesContent.data(), static_cast<DWORD>(kCadesContent.size()), TRUE))
    return Bytes();
  return ParamBytes(message.get(), CMSG_CONTENT_PARAM);
}

// `record` points into `text`, so the object must stay where it is. Characters are widened one by
// one, which suits ASCII addresses only.
Service::Service(const std::string* address) {
  if (address == nullptr) return;
  text.assign(address->begin(), address->end());
  record.wszAddress = text.c_str();
}

CADES_SIGN_PARA SignPara(Service* service) {
  CADES_SIGN_PARA para = {};
  para.dwSize = sizeof para;
  para.dwCadesType = CADES_X_LONG_TYPE_1;
  para.pTspService = service == nullptr ? nullptr : &service->record;
  return para;
}

// The caller's message is replaced only after every signer was enhanced; when decoding or
// enhancing fails it keeps its old bytes.
DWORD Enhance(Bytes& message, Service* service) {
  Message decoded = DecodeMessage(message);
  if (!decoded) return GetLastError();
  CADES_SIGN_PARA para = SignPara(service);
  if (!CadesMsgEnhanceSignatureAll(decoded.get(), &para)) return GetLastError();
  message = ParamBytes(decoded.get(), CMSG_ENCODED_MESSAGE);
  return 0;
}

Tsa::Tsa(const std::string& mode, const std::string& certificate, int delaySeconds, int clockOffsetSeconds,
         const std::string& withCertificates)
    : server_(TsaOptionsOf(mode, certificate, delaySeconds, clockOffsetSeconds, withCertificates)) {}

}  // namespace msgtest
