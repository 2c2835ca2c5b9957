// Key containers on disk:
//   <root>/keys/<user|machine>/<name>/meta        alg, provtype, keyspec, pin=yes|no
//   <root>/keys/<user|machine>/<name>/public.der  SubjectPublicKeyInfo
//   <root>/keys/<user|machine>/<name>/private.p8  PKCS#8, PBES2-encrypted with the PIN
// The public key is kept in the clear so that a certificate's key can be
// found and compared without the PIN. A container whose folder or private
// key file others can read or write is refused.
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

// The PIN-entry program as named (empty: none) and the file that runs
// (`path`, without links). False (last error set, traced) when the
// settings file or the program is refused: whoever could change it would
// be handed the PIN, and run as the caller.
bool PinEntryProgram(std::string& program, std::string& path) {
  const char* fromEnvironment = std::getenv("MAVIK_PIN_ENTRY");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
    program = fromEnvironment;
  } else if (!ConfigValue("pin_entry_program", program)) {
    return false;
  }
  path = program;
  if (program.empty()) return true;
  Refusal refusal;
  struct stat status;
  switch (JudgePath(program, Guard::shared, refusal, &status, &path)) {
    case PathCheck::missing:
      return true;  // it cannot be started, so nobody answers
    case PathCheck::safe:
      if (S_ISREG(status.st_mode)) return true;
      refusal = {path, "is not a regular file"};
      break;
    case PathCheck::refused:
      break;
  }
  MAVIK_TRACE_REFUSAL("PIN-entry program", refusal);
  return Fail(static_cast<DWORD>(E_ACCESSDENIED));
}

// Runs the program without a shell; its standard output is the answer.
bool RunPinEntry(const std::string& program, const std::string& path, const std::string& prompt,
                 SecretBytes& answer) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  std::string programCopy = program;
  std::string promptCopy = prompt;
  char* argv[] = {&programCopy[0], &promptCopy[0], nullptr};
  pid_t child = 0;
  int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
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

bool GuardedContainer(const ContainerRef& container, SecretBytes* privateKeyFile) {
  std::string directory = ContainerDirectory(container);
  if (directory.empty()) return Fail(NTE_BAD_KEYSET);
  Refusal refusal;
  struct stat status;
  std::string real;
  PathCheck check = JudgePath(directory, Guard::secret, refusal, &status, &real);
  if (check == PathCheck::safe && !S_ISDIR(status.st_mode)) check = PathCheck::missing;
  std::vector<unsigned char> raw;
  if (check == PathCheck::safe && privateKeyFile != nullptr) {
    check = ReadJudgedFile("private.p8", Guard::secret, raw, refusal, nullptr, real);
    privateKeyFile->Assign(raw.data(), raw.size());
    if (!raw.empty()) OPENSSL_cleanse(raw.data(), raw.size());
    if (check == PathCheck::safe && privateKeyFile->empty()) check = PathCheck::missing;
  } else if (check == PathCheck::safe) {
    check = JudgePath("private.p8", Guard::secret, refusal, &status, nullptr, real);
  }
  if (check == PathCheck::refused) {
    MAVIK_TRACE_REFUSAL("key container", refusal);
    return Fail(static_cast<DWORD>(E_ACCESSDENIED));
  }
  return check == PathCheck::safe || Fail(NTE_BAD_KEYSET);
}

EVP_PKEY* OpenContainerPrivateKey(const ContainerRef& container, const SecretBytes* pin) {
  SecretBytes file;
  if (!GuardedContainer(container, &file)) return nullptr;
  EVP_PKEY* publicKey = ReadContainerPublicKey(container);
  if (publicKey == nullptr) return nullptr;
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
  std::string program;
  std::string path;
  if (!PinEntryProgram(program, path)) return false;
  if (program.empty()) return Fail(SCARD_W_CANCELLED_BY_USER);
  if (!RunPinEntry(program, path, "PIN for key container " + container.name + ":", pin))
    return Fail(SCARD_W_CANCELLED_BY_USER);
  return true;
}

}  // namespace mavik
