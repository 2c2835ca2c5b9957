/*
 * Provides the test PKI to a process and runs commands on it, and builds SSF records and lists for
 * calls. The first Pki::get() picks or makes the directory and points the environment at its store
 * root; later calls return the same object. Records and lists own C structures allocated with
 * malloc or calloc, which their destructors hand to the SSF delete functions.
 */
#include "pki_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace testing_support {

const Pki& Pki::get() {
  // Constructed on the first call. If the constructor throws, the next call tries again.
  static const Pki pki;
  return pki;
}

Pki::Pki() {
  // A shared directory is used in place and `own_` stays null; otherwise the temporary directory
  // belongs to this object. An empty variable counts as unset.
  const char* shared = std::getenv("SSF_TEST_PKI");
  if (shared != nullptr && *shared != '\0') {
    dir_ = shared;
  } else {
    own_ = std::make_unique<TempDir>();
    dir_ = own_->path();
    // A process that changes the platform's settings works on a copy of the
    // run's PKI when there is one.
    const char* source = std::getenv("SSF_TEST_PKI_COPY");
    // The "/." makes cp put the contents of the source, hidden files included, straight into
    // `dir_` and not into a subdirectory of it.
    const bool made = source != nullptr && *source != '\0'
                          ? runChild("/bin/cp", {"-a", std::string(source) + "/.", dir_}, {}).exitCode == 0
                          : makePki(dir_);
    if (!made) throw std::runtime_error("the test PKI could not be made");
  }
  setenv("MAVIK_ROOT", file("root").c_str(), 1);
  unsetenv("MAVIK_PIN_ENTRY");
}

std::string Pki::pin(const std::string& name) const { return readPin(file("pins/" + name)); }

std::string Pki::hashId(const std::string& name) const {
  const CommandResult print = openssl({"x509", "-in", pem(name), "-noout", "-fingerprint", "-sha1"});
  // The fingerprint follows the '=' as 20 pairs joined by 19 colons, 59 characters in all:
  // "AB:CD:..." becomes "AB CD ...".
  std::string id = print.output.substr(print.output.find('=') + 1, 59);
  std::replace(id.begin(), id.end(), ':', ' ');
  return id;
}

int Pki::admin(const std::vector<std::string>& arguments, const std::string& root) const {
  return runChild(MAVIKADM, arguments, {{"MAVIK_ROOT", root.empty() ? file("root") : root}}).exitCode;
}

bool makePki(const std::string& dir) { return runChild("/bin/bash", {MAKE_PKI, dir, MAVIKADM}, {}).exitCode == 0; }

CommandResult openssl(const std::vector<std::string>& arguments) {
  // May be what first makes the PKI. The Pki constructor must not call this, since it would enter
  // the initialization of the same static object again.
  return runOpenssl(Pki::get().file("openssl.cnf"), arguments);
}

std::string subjectOf(const std::string& name) {
  static const std::map<std::string, std::string> kCommonNames = {
      {"ee2001", "Signer 2001"}, {"ee256", "Signer 2012-256"}, {"ee512", "Signer 2012-512"},
      {"expired", "Expired"},    {"revoked", "Revoked"},       {"orphan", "Orphan"},
      {"unchecked", "No CRL"},   {"nopin", "Without PIN"}};
  // A name outside the table makes at() throw std::out_of_range.
  return "CN=" + kCommonNames.at(name);
}

Record::Record(const std::string& id, const std::string& profile, const std::string& password) {
  // A record with an empty id cannot be made by SsfNEWSigRcpSsfInfo.
  record_ = static_cast<SigRcpSsfInformation*>(std::calloc(1, sizeof(SigRcpSsfInformation)));
  // An empty text leaves the field null with length 0, as calloc set it. Other texts are copied
  // without a terminating null, their length being kept beside them.
  auto copy = [](const std::string& text, SAP_B8*& field, SsfOctetlen& fieldLength) {
    if (text.empty()) return;
    field = static_cast<SAP_B8*>(std::malloc(text.size()));
    std::memcpy(field, text.data(), text.size());
    fieldLength = static_cast<SsfOctetlen>(text.size());
  };
  copy(id, record_->strSigRcpId, record_->strSigRcpIdL);
  copy(profile, record_->strSigRcpProfile, record_->strSigRcpProfileL);
  copy(password, record_->strSigRcpPassword, record_->strSigRcpPasswordL);
  record_->sigRcpResult = -1;
}

Record::~Record() { SsfDELSigRcpSsfInfo(&record_); }

RecordList::~RecordList() {
  if (list_ != nullptr) SsfDELSigRcpSsfInfoList(&list_);
}

RecordList& RecordList::add(const std::string& id, const std::string& profile, const std::string& password,
                            SAPRETURN initialResult) {
  // The fields are allocated by a temporary Record, then its structure is copied bitwise and the
  // source cleared. Without the clearing, the Record's destructor would free the buffers that the
  // list now holds.
  Record record(id, profile, password);
  SigRcpSsfInformation* copy = nullptr;
  SigRcpSsfInformation* source = record.get();
  copy = static_cast<SigRcpSsfInformation*>(std::calloc(1, sizeof(SigRcpSsfInformation)));
  *copy = *source;
  copy->sigRcpResult = initialResult;
  *source = SigRcpSsfInformation{};
  SsfINSSigRcpSsfInfo(copy, &list_);
  return *this;
}

SAPRETURN RecordList::result(size_t index) const {
  const std::vector<const SigRcpSsfInformation*> all = records();
  // An empty node counts as a position but has no record, so asking for its result throws too.
  if (index >= all.size() || all[index] == nullptr) throw std::out_of_range("no such record");
  return all[index]->sigRcpResult;
}

void RecordList::addEmptyNode() {
  auto* node = static_cast<SigRcpSsfInformationListStruct*>(std::calloc(1, sizeof(SigRcpSsfInformationListStruct)));
  // `tail` points at the link to fill, so an empty list needs no case of its own. The new node's
  // `info` stays null.
  SigRcpSsfInformationListStruct** tail = &list_;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

std::vector<const SigRcpSsfInformation*> RecordList::records() const {
  std::vector<const SigRcpSsfInformation*> records;
  for (const SigRcpSsfInformationListStruct* node = list_; node != nullptr; node = node->next) {
    // Empty nodes give null pointers, which keeps indexes equal to list positions. The records
    // still belong to the list.
    records.push_back(node->info);
  }
  return records;
}

}  // namespace testing_support
