#include "pki.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace ssf_test {

using testing_support::readFile;
using testing_support::runChild;

Pki& Pki::instance() {
  static Pki pki;
  return pki;
}

Pki::Pki() {
  const auto made = runChild("/bin/bash", {MAKE_SIGNER_FIXTURE, dir_.path(), MAVIKADM, MAKE_PLATFORM_FIXTURE, MAKE_TSA_FIXTURE}, {});
  if (made.exitCode != 0) throw std::runtime_error("the signer fixture could not be made");
  setenv("MAVIK_ROOT", path("root").c_str(), 1);
  setenv("OPENSSL_CONF", path("openssl.cnf").c_str(), 1);
  unsetenv("MAVIK_PIN_ENTRY");
  setDefaultTimeStampService("");
}

void Pki::setDefaultTimeStampService(const std::string& address) const {
  std::string config = "tsp_timeout=2\n";
  if (!address.empty()) config += "default_tsp=" + address + "\n";
  writeFile("root/config", config);
}

ProbeRun probe(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment) {
  const Pki& pki = Pki::instance();
  const std::string traceFile = pki.path("probe-trace.log");
  std::remove(traceFile.c_str());
  environment.emplace("ORTANE_TRACE", "8");
  environment["ORTANE_TRACE_FILE"] = traceFile;
  const auto result = runChild(SSF_PROBE, arguments, environment);
  return {result.exitCode, result.output, readFile(traceFile)};
}

Tsa::Tsa(const std::string& mode) {
  static int next = 0;
  const Pki& pki = Pki::instance();
  countFile_ = pki.path("tsa-count-" + std::to_string(++next));
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe failed");
  const std::vector<std::string> arguments = {TSA_SERVER, "--cert", pki.path("pki/tsa.pem"), "--key",
                                              pki.path("pki/tsa.key"), "--mode", mode, "--count-file", countFile_,
                                              "--lifetime", "120"};
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  const int spawned = posix_spawn(&pid_, TSA_SERVER, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  FILE* stream = fdopen(output[0], "r");
  if (spawned != 0 || stream == nullptr || std::fscanf(stream, "PORT %d", &port_) != 1) port_ = 0;
  if (stream != nullptr) std::fclose(stream);
}

Tsa::~Tsa() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string Tsa::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tsa"; }

int Tsa::requests() const {
  int count = 0;
  std::ifstream(countFile_) >> count;
  return count;
}

std::string Pki::pin(const std::string& container) const {
  std::string text = readFile(path("pins/" + container));
  text.erase(text.find_last_not_of("\r\n") + 1);
  return text;
}

std::string Pki::hashId(const std::string& certificate) const {
  const CommandResult print =
      openssl({"x509", "-in", path("pki/" + certificate + ".pem"), "-noout", "-fingerprint", "-sha1"});
  const std::string hex = print.output.substr(print.output.find('=') + 1, 59);
  std::string id = hex;
  std::replace(id.begin(), id.end(), ':', ' ');
  return id;
}

std::string Pki::writeFile(const std::string& name, const std::string& content) const {
  const std::string file = path(name);
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

CommandResult openssl(const std::vector<std::string>& arguments) {
  const auto result = runChild("/usr/bin/openssl", arguments, {{"OPENSSL_CONF", Pki::instance().path("openssl.cnf")}});
  return {result.exitCode, result.output};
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
  if (made != 0 || SsfINSSigRcpSsfInfo(record, &list_) != 0) throw std::runtime_error("cannot build a signer list");
  return *this;
}

SAPRETURN Signers::result(int index) const {
  const SigRcpSsfInformationListStruct* node = list_;
  for (int i = 0; i < index && node != nullptr; ++i) node = node->next;
  if (node == nullptr || node->info == nullptr) throw std::out_of_range("no such signer");
  return node->info->sigRcpResult;
}

const SAP_B8* bytesOf(const std::string& text) { return reinterpret_cast<const SAP_B8*>(text.data()); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string reversed(std::string bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

}  // namespace ssf_test
