// What the message and CAdES tests share: a GOST PKI and platform root, the
// process's own, signers with their opened keys, the openssl command
// under the engine configuration, and loopback time-stamp authorities.
#ifndef VELMORA_TESTS_MSG_FIXTURE_H
#define VELMORA_TESTS_MSG_FIXTURE_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "loopback_tsa.h"
#include "mavik/wincrypt.h"
#include "sellow/cades.h"

namespace msgtest {

using Bytes = std::vector<BYTE>;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::string FixturePath(const std::string& relative);  // inside the fixture directory
std::string Pki(const std::string& file);              // fixture/pki/<file>
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes CertificateDer(const std::string& name);  // pki/<name>.pem as DER

// Runs `openssl <arguments>` with the engine configuration; its exit code,
// and its output (standard output and error) when asked.
int OpenSsl(const std::string& arguments, std::string* output = nullptr);

// The platform setting file: default time-stamp service (empty: none) and the
// client's timeout, by default the one for services that answer.
void WritePlatformConfig(const std::string& defaultTsp,
                         int tspTimeoutSeconds = testing_support::kAnsweredTspSeconds);

// The platform's trace lines (level 8, on for the whole process) written
// after the first `seen` bytes of the trace; `seen` becomes the trace's size.
std::string TraceSince(size_t& seen);

struct ContextFree {
  void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFree>;
struct MessageClose {
  void operator()(void* message) const { CryptMsgClose(message); }
};
using Message = std::unique_ptr<void, MessageClose>;

// A certificate of the user's My store with its key opened by its PIN.
struct Signer {
  Context context;
  HCRYPTPROV provider = 0;  // owned by the context
  DWORD keySpec = 0;
  std::string hashOid;
  CMSG_SIGNER_ENCODE_INFO Info() const;
};
Signer OpenSigner(const std::string& name);  // ee2001, ee256, ee512

// Whole-message helpers over the CryptoAPI functions.
Bytes EncodeMessage(DWORD type, DWORD flags, const void* info, const Bytes& content);
Message DecodeMessage(const Bytes& encoded, DWORD flags = 0, const Bytes* detached = nullptr);
Bytes ParamBytes(void* message, DWORD param, DWORD index = 0);
DWORD ParamDword(void* message, DWORD param);

// CAdES messages over kCadesContent, as the signing operation makes them: a
// CAdES-BES message of the named signers (empty on failure), and its
// enhancement of every signer to CAdES-X Long Type 1 with the service of
// `service` (the default service when null), the message decoded without its
// content and read back encoded; the error, or 0.
extern const Bytes kCadesContent;
Bytes MakeBes(const std::vector<std::string>& names, DWORD flags);

// The service record of `address`; null address text when `address` is null.
struct Service {
  std::wstring text;
  CADES_SERVICE_PARA record{sizeof(CADES_SERVICE_PARA), nullptr, nullptr};
  explicit Service(const std::string* address);
};
CADES_SIGN_PARA SignPara(Service* service);
DWORD Enhance(Bytes& message, Service* service = nullptr);

// A loopback time-stamp authority (tsa_server) for one test: its tokens'
// time is `clockOffsetSeconds` from the present, and they carry the
// certificates of the PEM file `withCertificates` (when not empty) after the
// authority's own.
class Tsa {
 public:
  Tsa(const std::string& mode, const std::string& certificate = "tsa", int delaySeconds = 0,
      int clockOffsetSeconds = 0, const std::string& withCertificates = "");
  std::string Url() const { return server_.url(); }
  int Requests() const { return server_.requests(); }

 private:
  testing_support::LoopbackTsa server_;
};

}  // namespace msgtest

#endif
