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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "pin_line.h"
#include "provider.h"

extern char** environ;

namespace mavik {
namespace {

// How long the PIN-entry program has to answer: someone types at it.
constexpr int kPinEntrySeconds = 60;
constexpr int kLongestPinEntrySeconds = 600;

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

using Clock = std::chrono::steady_clock;

enum class Exit { exited, running, unknown };

// Waits until `child` has exited or the deadline passes. The child is not
// reaped, so its pid, and with it its process group, cannot be taken by
// another process before the group is ended. `error` is the errno of
// Exit::unknown.
Exit AwaitExit(pid_t child, Clock::time_point deadline, int& error) {
  for (auto nap = std::chrono::milliseconds(1);; nap = std::min(nap * 2, std::chrono::milliseconds(20))) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      error = errno;
      return Exit::unknown;  // ECHILD: the host ignores SIGCHLD, or another thread reaped it
    }
    if (info.si_pid == child) return Exit::exited;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Exit::running;
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline - now));
  }
}

// Starts the program without a shell, in a process group of its own, its
// standard output the write end of a pipe; the child's pid and the read
// end, or -1 with the system's text in `fault`.
pid_t StartPinEntry(const std::string& program, const std::string& path, const std::string& prompt, int& output,
                    std::string& fault) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    fault = std::strerror(errno);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string programCopy = program;
  std::string promptCopy = prompt;
  char* argv[] = {&programCopy[0], &promptCopy[0], nullptr};
  pid_t child = -1;
  // glibc reports a failed exec here, with its errno.
  const int spawned = posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    fault = std::strerror(spawned);
    return -1;
  }
  output = pipeEnds[0];
  return child;
}

// Ends the program's process group, with whatever the program left running
// there, and reaps the program; its wait status. The group is ended while
// the program is not yet reaped, so that its id cannot be another's.
int EndPinEntry(pid_t child, Exit exit) {
  int status = 0;
  if (exit == Exit::unknown) return status;
  kill(-child, SIGKILL);
  if (exit == Exit::running) kill(child, SIGKILL);  // in case it left its group
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs the PIN-entry program: the first line of its standard output is the
// answer, given within `seconds`, with an exit status of 0. False (traced)
// when it gave no PIN.
bool RunPinEntry(const std::string& program, const std::string& path, const std::string& prompt, int seconds,
                 SecretBytes& answer) {
  const std::string shown = "PIN-entry program " + Printable(program);
  const std::string limit = " within " + std::to_string(seconds) + " s (pin_entry_timeout) and was ended";
  std::string fault;
  int output = -1;
  const pid_t child = StartPinEntry(program, path, prompt, output, fault);
  if (child < 0) {
    MAVIK_TRACE("#error#: %s cannot be run: %s", shown.c_str(), fault.c_str());
    return false;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  pinline::PinLine line;
  const pinline::Reading reading = pinline::ReadPinLine(output, line, deadline);
  // An output that ends before any byte is the empty PIN, as an empty line is.
  const bool lineRead = reading.fault == pinline::Fault::none || reading.fault == pinline::Fault::noInput;
  // Nothing after the first line is read, so a child left holding the pipe
  // holds nobody; the pipe stays open until the program is done, so that
  // what it writes after the line does not end it with SIGPIPE. A program
  // whose answer is unusable is not waited for.
  int waitError = 0;
  const Exit exit = AwaitExit(child, lineRead ? deadline : Clock::now(), waitError);
  const int status = EndPinEntry(child, exit);
  close(output);
  if (reading.fault == pinline::Fault::timedOut) {
    fault = shown + " gave no PIN" + limit;
  } else if (!lineRead) {
    fault = pinline::Describe(reading, "the output of " + shown);
  } else if (exit == Exit::running) {
    fault = shown + " did not exit" + limit;
  } else if (exit == Exit::unknown) {
    fault = shown + ": its exit status cannot be had: " + std::strerror(waitError);
  } else if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    fault = shown + " was ended by signal " + std::to_string(number) + " (" + strsignal(number) + ")";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fault = shown + " exited with status " + std::to_string(WEXITSTATUS(status));
  } else {
    answer.Assign(line.data(), line.size());
    return true;
  }
  MAVIK_TRACE("#error#: %s", fault.c_str());
  return false;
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
  int seconds = 0;
  if (!ConfigSeconds("pin_entry_timeout", 1, kLongestPinEntrySeconds, kPinEntrySeconds, seconds)) return false;
  if (!RunPinEntry(program, path, "PIN for key container " + container.name + ":", seconds, pin))
    return Fail(SCARD_W_CANCELLED_BY_USER);
  return true;
}

}  // namespace mavik
