/*
 * Builds a GOST key and certificate fixture once per process and wraps the child processes and
 * signer lists that tests use with it. The first call of Pki::instance runs the fixture script and
 * sets the process environment for what runs afterwards. The probe, the openssl command and the
 * time-stamp options take their paths from that instance, so each of them triggers the build if
 * needed. Signers lists are built and released by the library's own calls and do not touch the
 * fixture.
 */
#include "pki.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ssf_test {

using testing_support::readFile;
using testing_support::runChild;

Pki& Pki::instance() {
  // Built on the first call; if the constructor throws, the next call tries again.
  static Pki pki;
  return pki;
}

Pki::Pki() {
  const auto made = runChild("/bin/bash", {MAKE_SIGNER_FIXTURE, dir_.path(), MAVIKADM}, {});
  if (made.exitCode != 0) throw std::runtime_error("the signer fixture could not be made");
  setenv("MAVIK_ROOT", path("root").c_str(), 1);
  setenv("OPENSSL_CONF", path("openssl.cnf").c_str(), 1);
  unsetenv("MAVIK_PIN_ENTRY");
  // Runs inside the constructor, so it may use only the member directory: a call to instance()
  // from here would enter the unfinished initialization again.
  setDefaultTimeStampService("");
}

void Pki::setDefaultTimeStampService(const std::string& address) const {
  testing_support::writePlatformConfig(path("root/config"), 2, address);
}

ProbeRun probe(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment) {
  const Pki& pki = Pki::instance();
  const std::string traceFile = pki.path("probe-trace.log");
  std::remove(traceFile.c_str());
  // A trace level given by the case wins, but the trace file below is always replaced, because
  // that path is read back.
  environment.emplace("ORTANE_TRACE", "8");
  environment["ORTANE_TRACE_FILE"] = traceFile;
  const auto result = runChild(SSF_PROBE, arguments, environment);
  return {result.exitCode, result.output, readFile(traceFile)};
}

namespace {

testing_support::TsaOptions tsaOptions(const std::string& mode) {
  static int next = 0;
  const Pki& pki = Pki::instance();
  testing_support::TsaOptions options;
  options.certificate = pki.path("pki/tsa.pem");
  options.key = pki.path("pki/tsa.key");
  // The counter gives each server its own count file.
  options.countFile = pki.path("tsa-count-" + std::to_string(++next));
  options.mode = mode;
  return options;
}

}  // namespace

Tsa::Tsa(const std::string& mode) : LoopbackTsa(tsaOptions(mode)) {}

std::string Pki::pin(const std::string& container) const {
  return testing_support::readPin(path("pins/" + container));
}

std::string Pki::hashId(const std::string& certificate) const {
  const CommandResult print =
      openssl({"x509", "-in", path("pki/" + certificate + ".pem"), "-noout", "-fingerprint", "-sha1"});
  // Twenty pairs and 19 colons make 59 characters after the equals sign.
  const std::string hex = print.output.substr(print.output.find('=') + 1, 59);
  std::string id = hex;
  std::replace(id.begin(), id.end(), ':', ' ');
  return id;
}

std::string Pki::writeFile(const std::string& name, const std::string& content) const {
  const std::string file = path(name);
  testing_support::writeFile(file, content);
  return file;
}

CommandResult openssl(const std::vector<std::string>& arguments) {
  return testing_support::runOpenssl(Pki::instance().path("openssl.cnf"), arguments);
}

Signers::~Signers() {
  if (list_ != nullptr) SsfDELSigRcpSsfInfoList(&list_);
}

Signers& Signers::add(const std::string& id, const std::string& profile, const std::string& password,
                      SAPRETURN initialResult) {
  SigRcpSsfInformation* record = nullptr;
  const SAPRETURN made = SsfNEWSigRcpSsfInfo(bytesOf(id), SsfOctetlen(id.size()), nullptr, 0, bytesOf(profile),
                                             SsfOctetlen(profile.size()), bytesOf(password),
                                             SsfOctetlen(password.size()), initialResult, &record);
  // The record is inserted only if it was made; from then on the list releases it.
  if (made != 0 || SsfINSSigRcpSsfInfo(record, &list_) != 0) throw std::runtime_error("cannot build a signer list");
  return *this;
}

SAPRETURN Signers::result(int index) const {
  const SigRcpSsfInformationListStruct* node = list_;
  // Counts from 0 in list order and stops at the end, so too high an index throws.
  for (int i = 0; i < index && node != nullptr; ++i) node = node->next;
  if (node == nullptr || node->info == nullptr) throw std::out_of_range("no such signer");
  return node->info->sigRcpResult;
}

// Borrows the string's buffer: the text must outlive the pointer.
const SAP_B8* bytesOf(const std::string& text) { return reinterpret_cast<const SAP_B8*>(text.data()); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string reversed(std::string bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

}  // namespace ssf_test
