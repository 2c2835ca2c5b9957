// What the SSF operation tests share: the calls as a host makes them, the
// same messages made and checked by OpenSSL, time-stamp authorities, and the
// probe host for the cases that need a process of their own.
#ifndef VELMORA_TESTS_SSF_HELPERS_H
#define VELMORA_TESTS_SSF_HELPERS_H

#include <gtest/gtest.h>
#include <velmora/ssf.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "loopback_tsa.h"
#include "made_certificate.h"
#include "made_crl.h"
#include "pki_fixture.h"

namespace ssftest {

using testing_support::Pki;
using testing_support::Record;
using testing_support::RecordList;

// A result record copied out of the host's list.
struct SignerRecord {
  std::string id;
  std::string profile;
  std::string password;
  SAPRETURN result = -1;
};

struct VerifyOutcome {
  SAPRETURN result = -1;
  std::string content;
  std::vector<SignerRecord> records;
};

VerifyOutcome verify(const std::string& message, const std::string& input = "", const std::string& format = "PKCS7",
                     const std::string& pab = "");
VerifyOutcome verifyWithLengths(const std::string& message, SsfOctetlen messageLength, const std::string& input,
                                SsfOctetlen inputLength);

struct Produced {
  SAPRETURN result = -1;
  std::string bytes;
};

Produced addSign(const std::string& message, SigRcpSsfInformation* signer, const std::string& input = "",
                 bool includeCertificate = true, const std::string& format = "PKCS7");
Produced envelope(SigRcpSsfInformationListStruct* recipients, const std::string& data, const std::string& pab = "",
                  const std::string& algorithm = "GOST28147", const std::string& format = "PKCS7");
Produced develope(const std::string& message, SigRcpSsfInformation* recipient, const std::string& format = "PKCS7");
Produced sign(SigRcpSsfInformationListStruct* signers, const std::string& data, bool detached = false,
              const std::string& format = "PKCS7", bool includeCertificates = true);

// The PIN of a fixture key.
std::string pinOf(const std::string& name);
// A fresh path in this process's scratch directory.
std::string scratchFile(const std::string& stem);
// A fresh scratch file holding `content`; its path.
std::string scratchWith(const std::string& stem, const std::string& content);
// A CRL file (DER) of a fixture CA made now with tests/common/make_crl.sh,
// which also revokes the fixture certificate `revoked` when one is named;
// its path.
std::string crlFile(const std::string& issuer, const std::string& revoked = "");
// The platform loads the GOST engine, which OpenSSL needs for the PKI's keys
// and hashes, at its first store: a test's own OpenSSL calls that need it
// come after this.
void loadGostEngine();
// A CRL (DER) made now on `terms` with the certificates and keys of the
// test PKI (made_crl.h), or of the folder `pki` laid out as its pki/.
std::string crlOn(const testing_support::CrlTerms& terms, const std::string& pki = "");
// A certificate made now on `terms` with the certificates and keys of the
// test PKI (made_certificate.h), or of the folder `pki` laid out as its
// pki/, as a scratch PEM file; its path.
std::string certificateOn(const testing_support::CertificateTerms& terms, const std::string& pki = "");
// A PIN-entry program for the platform's key provider that answers with the
// PIN of fixture key `name`: its path, empty when it could not be made
// executable.
std::string pinEntryProgram(const std::string& name);

bool contains(const std::string& text, const std::string& part);
// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string& text);
std::string reversed(std::string bytes);

// The probe host (ssf_probe) run in a child process with the environment
// of the case and, unless the case sets them, trace level 8 to a file: the
// provider reads its configuration when it loads.
struct ProbeRun {
  int exitCode = -1;
  std::string output;
  std::string trace;   // the lines in that file
  std::string errors;  // standard error
};
ProbeRun probe(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment = {});

// Certificates made at test time: openssl with the fixture's configuration,
// expected to succeed (its output); a new GOST R 34.10-2012 256-bit key in
// a scratch file (its path); a certificate for `key` issued by the
// certificate `issuer` with its key, the given serial number and the lines
// of an openssl extension file (none when empty), as a scratch PEM file;
// the DER encoding of a PEM certificate file.
std::string opensslOutput(const std::vector<std::string>& arguments);
std::string newGostKey(const std::string& stem);
std::string issueCertificate(const std::string& key, const std::string& subject, const std::string& issuer,
                             const std::string& issuerKey, const std::string& serial,
                             const std::string& extensions = "");
std::string derOfPem(const std::string& pem);

// OpenSSL's side. `options` are extra command-line options such as
// -nodetach, -noattr or -nocerts.
std::string opensslSign(const std::string& signer, const std::string& data, const std::vector<std::string>& options);
// The same with a certificate and key of any file (PEM or DER certificate).
std::string opensslSignWith(const std::string& certificate, const std::string& key, const std::string& data,
                            const std::vector<std::string>& options);
// `cipher` is an option of openssl cms such as -gost89 or -kuznyechik-ctr-acpkm.
std::string opensslEncrypt(const std::vector<std::string>& recipients, const std::string& data,
                           const std::string& cipher = "-gost89");
// The content when the message verifies against the fixture CA, else
// nullopt-like: ok false. `signerCertificates` name fixture certificates
// given besides those the message carries; `options` are extra options of
// openssl cms -verify such as -cades.
struct Checked {
  bool ok = false;
  std::string output;
};
Checked opensslVerify(const std::string& message, const std::string& detachedContent = "",
                      const std::vector<std::string>& signerCertificates = {},
                      const std::vector<std::string>& options = {});
Checked opensslDecrypt(const std::string& message, const std::string& recipient);
Checked opensslPrint(const std::string& message);

// The message with an unsigned certificate-values attribute (CAdES) of
// `certificates` (DER each) given to the signer at index `signer`, which
// has no unsigned attributes yet, or in place of the values of one that
// carries them; its signature still holds, and so does a CAdES-C time
// stamp, which covers no values.
std::string withCertificateValues(const std::string& message, size_t signer,
                                  const std::vector<std::string>& certificates);

// `message` with its certificates replaced by `certificates` (DER each), in
// that order; openssl itself would sort them.
std::string carrying(const std::string& message, const std::vector<std::string>& certificates);
// `count` certificates, each `certificate` (DER) with another octet of its
// signature value: distinct certificates that anyone can make of one.
std::vector<std::string> distinctTwins(const std::string& certificate, size_t count);

// The message with a signature time stamp (CAdES, and nothing else) given to
// its first signer, which has no unsigned attributes yet, by the fixture's
// time-stamp authority "tsa" answering offline; empty when it cannot be
// made. The CAdES library time-stamps only a signer its verification takes:
// this stamps any.
std::string withSignatureTimeStamp(const std::string& message);
// The message with `crls` (DER each) put in its SignedData crls field,
// which it has not.
std::string withCrls(const std::string& message, const std::vector<std::string>& crls);

// The signature values of a message's signers and its certificate count,
// read with the platform.
std::vector<std::string> signerSignatures(const std::string& message);
// Whether every signer carries a signature time stamp that `openssl ts
// -verify` accepts over its signature value against the fixture CA.
bool timeStampsVerifyWithOpenssl(const std::string& message);
// The index of the signer that `certificate` (DER) is named by, by issuer
// and serial number; the signer count when none is.
size_t signerIndexOf(const std::string& message, const std::string& certificate);
unsigned certificateCount(const std::string& message);

// The CAdES library's enhancement of `message` to CAdES-X Long Type 1 with
// the time-stamp service at `url`: of the signer at `index`
// (CadesMsgEnhanceSignature), or of every signer without one
// (CadesMsgEnhanceSignatureAll). Its error (0 when done) and the message as
// the handle holds it then.
struct Enhancement {
  uint32_t error = 0xFFFFFFFF;
  std::string message;
};
Enhancement cadesEnhancement(const std::string& message, const std::string& url, std::optional<uint32_t> index);
// The status CadesMsgVerifySignature gives the signer at `index` of an
// attached message; 0xFFFFFFFF when it gives none.
uint32_t cadesVerificationStatus(const std::string& message, uint32_t index);

// A copy of the test PKI's store root that the platform works on while the
// object lives (after use()), with a folder of its own beside it.
class StoreRootCopy {
 public:
  StoreRootCopy();
  ~StoreRootCopy();
  StoreRootCopy(const StoreRootCopy&) = delete;
  StoreRootCopy& operator=(const StoreRootCopy&) = delete;
  void use() const;
  const std::string& path() const { return root_; }
  // Runs mavikadm with `arguments` in this root, as Pki::admin does in the
  // shared one; its exit code.
  int admin(const std::vector<std::string>& arguments) const;
  // Runs a shell script with $R naming the root, $O the folder beside it
  // and the other variables of `environment`; its exit code.
  int run(const std::string& script, std::map<std::string, std::string> environment) const;

 private:
  testing_support::TempDir dir_;
  std::string root_ = dir_.file("root");
  std::string outside_ = dir_.file("outside");
};

// A loopback time-stamp authority of the test run (tsa_server on
// 127.0.0.1) with the fixture's TSA certificate and key of that name,
// stopped when the object goes: its tokens' time is `clockOffsetSeconds`
// from the present, and `certificateFile` (a PEM file), when given, is its
// certificate instead of the fixture's, for the same key.
class TimeStampAuthority : public testing_support::LoopbackTsa {
 public:
  explicit TimeStampAuthority(const std::string& mode = "ok", const std::string& certificate = "tsa",
                              int clockOffsetSeconds = 0, const std::string& certificateFile = "");
};

// The sub-CA of the authority "tsasub", in the user's "CA" store of the PKI
// while the object lives.
testing_support::ScopedFile storedSubCa();

// Makes the platform's default time-stamp service this address (empty: none).
void setDefaultTimeStampService(const std::string& url);

// The platform's default time-stamp service for one scope: cleared however
// the scope ends, so a case that fails leaves no stopped service behind for
// the cases after it in the same process.
class DefaultTimeStampService {
 public:
  explicit DefaultTimeStampService(const std::string& url) { setDefaultTimeStampService(url); }
  ~DefaultTimeStampService() { setDefaultTimeStampService(""); }
  DefaultTimeStampService(const DefaultTimeStampService&) = delete;
  DefaultTimeStampService& operator=(const DefaultTimeStampService&) = delete;
};

// Cases with a loopback time-stamp authority as the platform's default
// service, and the CAdES messages signed with it.
class CadesTest : public ::testing::Test {
 protected:
  void SetUp() override { setDefaultTimeStampService(tsa_.url()); }
  void TearDown() override { setDefaultTimeStampService(""); }

  // A CAdES message over `data` by the fixture signer of that name.
  std::string cadesMessage(const std::string& signer, const std::string& data);

  TimeStampAuthority tsa_;
};

}  // namespace ssftest

#endif
