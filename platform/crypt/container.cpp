// Key containers on disk:
//   <root>/keys/<user|machine>/<name>/meta        alg, provtype, keyspec, pin=yes|no
//   <root>/keys/<user|machine>/<name>/public.der  SubjectPublicKeyInfo
//   <root>/keys/<user|machine>/<name>/private.p8  PKCS#8, PBES2-encrypted with the PIN
// The public key is kept in the clear so that a certificate's key can be
// found and compared without the PIN.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "provider.h"

extern char** environ;

namespace mavik {
namespace {

// A SecretBytes-backed copy of a file's bytes (the private key file).
bool ReadSecretFile(const std::string& path, SecretBytes& bytes) {
  std::vector<unsigned char> raw;
  bool ok = ReadFileBytes(path, raw);
  bytes.Assign(raw.data(), raw.size());
  if (!raw.empty()) OPENSSL_cleanse(raw.data(), raw.size());
  return ok;
}

EVP_PKEY* DecodePrivateKey(const SecretBytes& file, const SecretBytes* pin) {
  const unsigned char* cursor = file.data();
  long size = static_cast<long>(file.size());
  PKCS8_PRIV_KEY_INFO* info = nullptr;
  if (pin == nullptr) {
    info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, size);
  } else {
    X509_SIG* encrypted = d2i_X509_SIG(nullptr, &cursor, size);
    if (encrypted == nullptr) return nullptr;
    info = PKCS8_decrypt(encrypted, reinterpret_cast<const char*>(pin->data()),
                         static_cast<int>(pin->size()));
    X509_SIG_free(encrypted);
  }
  if (info == nullptr) return nullptr;
  std::unique_lock<std::mutex> lock = KeyDecodingLock();
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

std::string PinEntryProgram() {
  const char* fromEnvironment = std::getenv("MAVIK_PIN_ENTRY");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return ConfigValue("pin_entry_program");
}

// Runs the program without a shell; its standard output is the answer.
bool RunPinEntry(const std::string& program, const std::string& prompt, SecretBytes& answer) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  std::string programCopy = program;
  std::string promptCopy = prompt;
  char* argv[] = {&programCopy[0], &promptCopy[0], nullptr};
  pid_t child = 0;
  int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    return false;
  }
  unsigned char buffer[1024];
  size_t used = 0;
  while (used < sizeof buffer) {
    ssize_t got = read(pipeEnds[0], buffer + used, sizeof buffer - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  close(pipeEnds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  bool answered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (used > 0 && buffer[used - 1] == '\n') --used;
  if (used > 0 && buffer[used - 1] == '\r') --used;
  if (answered) answer.Assign(buffer, used);
  OPENSSL_cleanse(buffer, sizeof buffer);
  return answered;
}

std::string MetaValue(const ContainerRef& container, const std::string& key) {
  std::ifstream meta(ContainerDirectory(container) + "/meta");
  std::string line;
  while (std::getline(meta, line))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return std::string();
}

}  // namespace

std::unique_lock<std::mutex> KeyDecodingLock() {
  static std::mutex decoding;
  return std::unique_lock<std::mutex>(decoding);
}

bool ContainerHasPin(const ContainerRef& container, bool& hasPin) {
  if (ContainerDirectory(container).empty()) return false;
  std::string pin = MetaValue(container, "pin");
  if (pin != "yes" && pin != "no") return false;
  hasPin = pin == "yes";
  return true;
}

EVP_PKEY* ReadContainerPublicKey(const ContainerRef& container) {
  std::string directory = ContainerDirectory(container);
  std::vector<unsigned char> der;
  if (directory.empty() || !ReadFileBytes(directory + "/public.der", der) || der.empty())
    return FailNull<EVP_PKEY>(NTE_BAD_KEYSET);
  EnsureEngine();
  const unsigned char* cursor = der.data();
  std::unique_lock<std::mutex> lock = KeyDecodingLock();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
  if (key == nullptr) return FailNull<EVP_PKEY>(NTE_KEYSET_ENTRY_BAD);
  return key;
}

EVP_PKEY* OpenContainerPrivateKey(const ContainerRef& container, const SecretBytes* pin) {
  EVP_PKEY* publicKey = ReadContainerPublicKey(container);
  if (publicKey == nullptr) return nullptr;
  SecretBytes file;
  if (!ReadSecretFile(ContainerDirectory(container) + "/private.p8", file) || file.empty()) {
    EVP_PKEY_free(publicKey);
    return FailNull<EVP_PKEY>(NTE_BAD_KEYSET);
  }
  EVP_PKEY* key = DecodePrivateKey(file, pin);
  ERR_clear_error();
  // A wrong PIN nearly always breaks the padding; comparing with the public
  // key settles the rare case where garbage decrypts.
  bool matches = key != nullptr && EVP_PKEY_eq(key, publicKey) == 1;
  EVP_PKEY_free(publicKey);
  if (!matches) {
    EVP_PKEY_free(key);
    return FailNull<EVP_PKEY>(pin != nullptr ? SCARD_W_WRONG_CHV : NTE_KEYSET_ENTRY_BAD);
  }
  return key;
}

bool AskPin(const ContainerRef& container, SecretBytes& pin) {
  std::string program = PinEntryProgram();
  if (program.empty()) return Fail(SCARD_W_CANCELLED_BY_USER);
  if (!RunPinEntry(program, "PIN for key container " + container.name + ":", pin))
    return Fail(SCARD_W_CANCELLED_BY_USER);
  return true;
}

}  // namespace mavik
