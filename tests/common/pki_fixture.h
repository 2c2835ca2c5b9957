// The test PKI of the SSF operation tests (tests/ssf/make_pki.sh: a GOST
// CA with CRL, 2001 / 2012-256 / 2012-512 signers with PIN-protected
// containers, expired, revoked and untrusted certificates, address books and
// the stores the selection cases need), made once per test run or per
// process in a temporary store root, plus helpers that run OpenSSL on the
// same material and hold SSF records.
#ifndef VELMORA_TESTS_PKI_FIXTURE_H
#define VELMORA_TESTS_PKI_FIXTURE_H

#include <velmora/ssf.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "ssf_output.h"

namespace testing_support {

class Pki {
 public:
  // The PKI of $SSF_TEST_PKI (made once per test run), a copy of the one in
  // $SSF_TEST_PKI_COPY, or one made for this process; the platform is
  // pointed at its store root.
  static const Pki& get();

  std::string pem(const std::string& name) const { return file("pki/" + name + ".pem"); }
  std::string key(const std::string& name) const { return file("pki/" + name + ".key"); }
  std::string pin(const std::string& name) const;
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  // The SHA-1 hash of a fixture certificate as an id: 20 pairs of
  // hexadecimal digits separated by blanks.
  std::string hashId(const std::string& name) const;
  // Runs the platform's administration command in this PKI's root, or in
  // `root` when one is given; its exit code.
  int admin(const std::vector<std::string>& arguments, const std::string& root = std::string()) const;

 private:
  Pki();
  std::unique_ptr<TempDir> own_;
  std::string dir_;
};

using CommandResult = ChildResult;

// Makes the test PKI in `dir` with tests/ssf/make_pki.sh: whether it was made.
bool makePki(const std::string& dir);

// Runs openssl with the fixture's configuration (GOST engine loaded).
CommandResult openssl(const std::vector<std::string>& arguments);


// An SSF record owned by the test.
class Record {
 public:
  Record(const std::string& id, const std::string& profile = "", const std::string& password = "");
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  SigRcpSsfInformation* get() const { return record_; }
  SAPRETURN result() const { return record_->sigRcpResult; }

 private:
  SigRcpSsfInformation* record_ = nullptr;
};

// The signer record of a fixture certificate by its distinguished name,
// in the current user's "My" with its PIN.
std::string subjectOf(const std::string& name);

// An SSF list owned by the test; records given to it are the list's.
class RecordList {
 public:
  RecordList() = default;
  ~RecordList();
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;
  // A record with `initialResult` as its result until an operation sets it.
  RecordList& add(const std::string& id, const std::string& profile = "", const std::string& password = "",
                  SAPRETURN initialResult = -1);
  void addEmptyNode();
  SigRcpSsfInformationListStruct* get() const { return list_; }
  SigRcpSsfInformationListStruct** address() { return &list_; }
  std::vector<const SigRcpSsfInformation*> records() const;
  // The result of the record at `index`.
  SAPRETURN result(size_t index) const;

 private:
  SigRcpSsfInformationListStruct* list_ = nullptr;
};

}  // namespace testing_support

#endif
