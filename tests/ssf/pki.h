// The GOST PKI the signing tests run against, made once per test process in
// a temporary platform root, and the hosts' view of the SSF calls over it.
#ifndef VELMORA_TESTS_SSF_PKI_H
#define VELMORA_TESTS_SSF_PKI_H

#include <velmora/ssf.h>

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "loopback_tsa.h"
#include "ssf_output.h"

namespace ssf_test {

class Pki {
 public:
  // Builds the fixture on first use and points the platform at it.
  static Pki& instance();

  std::string path(const std::string& relative) const { return dir_.file(relative); }
  // The PIN of a key container, as the fixture wrote it.
  std::string pin(const std::string& container) const;
  // The SHA-1 hash of a certificate as an id: 20 pairs of hexadecimal digits
  // separated by blanks (59 characters).
  std::string hashId(const std::string& certificate) const;
  // A fresh file in the fixture directory holding `content`.
  std::string writeFile(const std::string& name, const std::string& content) const;
  // The platform's default time-stamp service; empty: none.
  void setDefaultTimeStampService(const std::string& address) const;

 private:
  Pki();
  testing_support::TempDir dir_;
};

using CommandResult = testing_support::ChildResult;

// A loopback time-stamp authority (the message tests' tsa_server) answering
// in the given mode: ok, http500, reject, ...
class Tsa : public testing_support::LoopbackTsa {
 public:
  explicit Tsa(const std::string& mode);
};

// The probe host run in a child process with trace level 8 to a file and
// the environment of the case.
struct ProbeRun {
  int exitCode = -1;
  std::string output;
  std::string trace;
};
ProbeRun probe(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment = {});

// Runs the openssl command with the GOST engine configured.
CommandResult openssl(const std::vector<std::string>& arguments);

// A signer list owned by the test.
class Signers {
 public:
  Signers() = default;
  ~Signers();
  Signers(const Signers&) = delete;
  Signers& operator=(const Signers&) = delete;

  Signers& add(const std::string& id, const std::string& profile, const std::string& password,
               SAPRETURN initialResult = 0);
  SigRcpSsfInformationListStruct* list() const { return list_; }
  SAPRETURN result(int index) const;

 private:
  SigRcpSsfInformationListStruct* list_ = nullptr;
};

// What an SSF call answered: its result and the bytes it handed out.
struct CallResult {
  SAPRETURN result = -1;
  std::string output;
};

using Output = testing_support::Output;

const SAP_B8* bytesOf(const std::string& text);
bool contains(const std::string& text, const std::string& part);
std::string reversed(std::string bytes);

}  // namespace ssf_test

#endif
