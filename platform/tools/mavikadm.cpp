// mavikadm: puts certificates, CRLs and key containers into the platform's
// stores. PINs are read from standard input or a file descriptor, never from
// the command line or the environment.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mavik_internal.h"

namespace {

using mavik::Location;
using mavik::SecretBytes;

const int kPinIterations = 100000;

const char kUsage[] =
    "usage:\n"
    "  mavikadm add-cert <user|machine>/<store> <certificate.der|pem>\n"
    "           [--container <name>] [--container-location user|machine]\n"
    "           [--provtype 75|80|81] [--keyspec 1|2] [--provname <text>]\n"
    "  mavikadm add-crl <user|machine>/<store> <crl.der|pem>\n"
    "  mavikadm new-container <user|machine>/<name> --key <private-key.pem|der>\n"
    "           [--pin-fd <n>] [--no-pin]\n"
    "The PIN of new-container is the first line of standard input, or of file\n"
    "descriptor <n> with --pin-fd.\n";

int Failure(const std::string& message) {
  std::fprintf(stderr, "mavikadm: %s\n", message.c_str());
  return 1;
}

struct Target {
  Location location = Location::user;
  std::string name;
};

bool ParseTarget(const std::string& text, Target& target) {
  size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  std::string location = text.substr(0, slash);
  target.name = text.substr(slash + 1);
  if (location != "user" && location != "machine") return false;
  target.location = location == "machine" ? Location::machine : Location::user;
  return mavik::IsSafeName(target.name);
}

// A command: the file it takes after its target (named for a command line
// without it; null for none) and its options, of which --no-pin is the one
// without a value.
struct Command {
  const char* name;
  const char* file;
  std::set<std::string> options;
};

const Command* FindCommand(const std::string& name) {
  static const Command kCommands[] = {
      {"add-cert", "a certificate file",
       {"--container", "--container-location", "--provtype", "--keyspec", "--provname"}},
      {"add-crl", "a CRL file", {}},
      {"new-container", nullptr, {"--key", "--pin-fd", "--no-pin"}},
  };
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// "--name value" options after the positional arguments; what is wrong with
// them, or an empty text.
std::string ParseOptions(int argc, char** argv, int first, const Command& command,
                         std::map<std::string, std::string>& options) {
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.compare(0, 2, "--") != 0) return "unexpected argument: " + option;
    if (command.options.count(option) == 0) return std::string(command.name) + " takes no option " + option;
    if (options.count(option) != 0) return option + " is given twice";
    if (option == "--no-pin") {
      options[option] = "";
      continue;
    }
    if (i + 1 >= argc) return option + " needs a value";
    options[option] = argv[++i];
  }
  return std::string();
}

// Modes of what mavikadm creates: private to the account that runs it,
// except the machine's stores, which every account may read. Set
// explicitly, whatever the umask.
struct Modes {
  mode_t folder;
  mode_t file;
};
const Modes kPrivate{0700, 0600};
const Modes kReadable{0755, 0644};

Modes StoreModes(Location location) { return location == Location::machine ? kReadable : kPrivate; }

// Writes through a temporary file so a reader never sees half a file. The
// temporary file is made anew under an unpredictable name (mkstemp: never
// through a link or a file someone put there) in the target's folder, and
// renamed into place.
bool WriteFile(const std::string& path, const unsigned char* data, size_t size, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0;
  size_t written = 0;
  while (ok && written < size) {
    ssize_t result = write(fd, data + written, size - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    written += static_cast<size_t>(result);
  }
  ok = ok && written == size && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

bool WriteText(const std::string& path, const std::string& text, mode_t mode) {
  return WriteFile(path, reinterpret_cast<const unsigned char*>(text.data()), text.size(), mode);
}

// Reads an object given as DER or PEM from `path`: the object, or null
// with what failed in `fault` (the system's text for a file that cannot be
// read, `noObject` for one that holds no such object).
template <typename T>
T* ReadObject(const std::string& path, T* (*fromDer)(T**, const unsigned char**, long),
              T* (*fromPem)(BIO*, T**, pem_password_cb*, void*), const std::string& noObject, std::string& fault) {
  std::vector<unsigned char> bytes;
  int error = 0;
  const bool read = mavik::ReadFileBytes(path, bytes, &error);
  T* object = nullptr;
  if (read && !bytes.empty()) {
    const unsigned char* cursor = bytes.data();
    object = fromDer(nullptr, &cursor, static_cast<long>(bytes.size()));
    if (object == nullptr) {
      BIO* memory = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
      object = fromPem(memory, nullptr, nullptr, nullptr);
      BIO_free(memory);
    }
  }
  // A partial read of a key file is as secret as a whole one.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  ERR_clear_error();
  if (!read) {
    fault = "cannot read " + path + ": " + std::strerror(error);
  } else if (object == nullptr) {
    fault = noObject + " from " + path;
  }
  return object;
}

std::string StoreDirectory(const Target& target) {
  std::string root = mavik::LocationRoot(target.location);
  if (root.empty()) return std::string();
  return root + (target.location == Location::machine ? "/stores/machine/" : "/stores/user/") + target.name;
}

std::string Hex(const unsigned char* bytes, size_t size) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// The file stem "NNNN-<sha1>" of a certificate: its old number when it is
// already in the store, else the next insertion number.
std::string CertificateStem(const std::string& directory, const std::string& sha1) {
  unsigned long highest = 0;
  DIR* handle = opendir(directory.c_str());
  while (handle != nullptr) {
    dirent* entry = readdir(handle);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name.size() < 6 || name.compare(name.size() - 4, 4, ".cer") != 0) continue;
    char* end = nullptr;
    unsigned long number = std::strtoul(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '-') continue;
    if (name.compare(static_cast<size_t>(end - name.c_str()) + 1, sha1.size(), sha1) == 0) {
      closedir(handle);
      return name.substr(0, name.size() - 4);
    }
    if (number > highest) highest = number;
  }
  if (handle != nullptr) closedir(handle);
  char number[32];
  std::snprintf(number, sizeof number, "%04lu", highest + 1);
  return std::string(number) + "-" + sha1;
}

DWORD ProviderTypeOfKey(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2001:
      return PROV_GOST_2001_DH;
    case NID_id_GostR3410_2012_256:
      return PROV_GOST_2012_256;
    case NID_id_GostR3410_2012_512:
      return PROV_GOST_2012_512;
    default:
      return 0;
  }
}

const char* AlgorithmName(DWORD providerType) {
  switch (providerType) {
    case PROV_GOST_2001_DH:
      return "gost2001";
    case PROV_GOST_2012_256:
      return "gost2012_256";
    default:
      return "gost2012_512";
  }
}

int AddCertificate(const Target& target, const std::string& file, const std::map<std::string, std::string>& options) {
  std::string fault;
  X509* certificate = ReadObject<X509>(file, d2i_X509, PEM_read_bio_X509, "cannot read a certificate", fault);
  if (certificate == nullptr) return Failure(fault);
  unsigned char* der = nullptr;
  int size = i2d_X509(certificate, &der);
  unsigned char digest[20];
  unsigned int digestSize = 0;
  X509_digest(certificate, EVP_sha1(), digest, &digestSize);

  int result = 0;
  const Modes modes = StoreModes(target.location);
  std::string directory = StoreDirectory(target);
  std::string stem;
  if (directory.empty() || !mavik::MakeDirectories(directory, modes.folder)) {
    result = Failure("cannot create the store " + directory);
  } else {
    stem = CertificateStem(directory, Hex(digest, digestSize));
    if (size <= 0 || !WriteFile(directory + "/" + stem + ".cer", der, static_cast<size_t>(size), modes.file))
      result = Failure("cannot write the certificate into " + directory);
  }
  OPENSSL_free(der);

  auto container = options.find("--container");
  if (result == 0 && container != options.end()) {
    auto value = [&options](const char* key, const char* fallback) {
      auto found = options.find(key);
      return found == options.end() ? std::string(fallback) : found->second;
    };
    std::string location = value("--container-location", "user");
    mavik::ContainerRef reference{container->second, location == "machine" ? Location::machine : Location::user};
    EVP_PKEY* containerKey = mavik::ReadContainerPublicKey(reference);
    if (containerKey == nullptr) {
      result = Failure("no key container " + container->second);
    } else if (EVP_PKEY_eq(X509_get0_pubkey(certificate), containerKey) != 1) {
      result = Failure("the key of container " + container->second + " is not the certificate's");
    } else {
      std::string providerType = value("--provtype", std::to_string(ProviderTypeOfKey(containerKey)).c_str());
      std::string prov = "container=" + container->second + "\nlocation=" + location +
                         "\nprovtype=" + providerType + "\nkeyspec=" + value("--keyspec", "1") +
                         "\nprovname=" + value("--provname", "") + "\n";
      if (!WriteText(directory + "/" + stem + ".prov", prov, modes.file)) result = Failure("cannot write the key link");
    }
    EVP_PKEY_free(containerKey);
  }
  X509_free(certificate);
  if (result == 0) std::printf("%s/%s.cer\n", directory.c_str(), stem.c_str());
  return result;
}

int AddCrl(const Target& target, const std::string& file) {
  std::string fault;
  X509_CRL* crl = ReadObject<X509_CRL>(file, d2i_X509_CRL, PEM_read_bio_X509_CRL, "cannot read a CRL", fault);
  if (crl == nullptr) return Failure(fault);
  unsigned char* der = nullptr;
  int size = i2d_X509_CRL(crl, &der);
  X509_CRL_free(crl);
  unsigned char digest[20];
  unsigned int digestSize = 0;
  EVP_Digest(der, static_cast<size_t>(size > 0 ? size : 0), digest, &digestSize, EVP_sha1(), nullptr);
  const Modes modes = StoreModes(target.location);
  std::string directory = StoreDirectory(target) + "/crl";
  std::string path = directory + "/" + Hex(digest, digestSize) + ".crl";
  bool ok = size > 0 && mavik::MakeDirectories(directory, modes.folder) &&
            WriteFile(path, der, static_cast<size_t>(size), modes.file);
  OPENSSL_free(der);
  if (!ok) return Failure("cannot write the CRL into " + directory);
  std::printf("%s\n", path.c_str());
  return 0;
}

std::string PinSource(int fd) {
  return fd == STDIN_FILENO ? std::string("standard input") : "descriptor " + std::to_string(fd);
}

// The first line of a descriptor, without its line end; echo is off while a
// terminal is read. What failed, or an empty text: a failed read, an input
// that ends before it holds a line, and an empty PIN are all refused, since
// a container must never be marked as protected by a PIN it did not get.
std::string ReadPin(int fd, SecretBytes& pin) {
  struct termios saved;
  bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    struct termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
    std::fputs("PIN: ", stderr);
  }
  // One byte at a time, so that nothing after the line is taken from a
  // descriptor the caller shares.
  unsigned char buffer[1024];
  size_t used = 0;
  int error = 0;
  bool lineEnd = false;
  bool inputEnd = false;
  while (used < sizeof buffer && !lineEnd && !inputEnd && error == 0) {
    const ssize_t got = read(fd, buffer + used, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
    } else if (got == 0) {
      inputEnd = true;
    } else if (buffer[used] == '\n') {
      lineEnd = true;
    } else {
      ++used;
    }
  }
  if (terminal) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  const bool nothing = inputEnd && used == 0;
  if (used > 0 && buffer[used - 1] == '\r') --used;
  pin.Assign(buffer, used);
  OPENSSL_cleanse(buffer, sizeof buffer);
  const std::string withoutPin = "; a key without a PIN is made with --no-pin";
  if (error != 0) return "cannot read the PIN from " + PinSource(fd) + ": " + std::strerror(error);
  if (!lineEnd && !inputEnd)
    return "the PIN on " + PinSource(fd) + " is too long (" + std::to_string(sizeof buffer) + " bytes or more)";
  if (nothing) return "no PIN on " + PinSource(fd) + ": the input is empty" + withoutPin;
  if (pin.size() == 0) return "the PIN on " + PinSource(fd) + " is empty" + withoutPin;
  return std::string();
}

bool EncodePrivateKey(EVP_PKEY* key, const SecretBytes* pin, SecretBytes& der) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (info == nullptr) return false;
  unsigned char* bytes = nullptr;
  int size = -1;
  if (pin == nullptr) {
    size = i2d_PKCS8_PRIV_KEY_INFO(info, &bytes);
  } else {
    X509_SIG* encrypted = PKCS8_encrypt(-1, EVP_aes_256_cbc(), reinterpret_cast<const char*>(pin->data()),
                                        static_cast<int>(pin->size()), nullptr, 16, kPinIterations, info);
    if (encrypted != nullptr) size = i2d_X509_SIG(encrypted, &bytes);
    X509_SIG_free(encrypted);
  }
  PKCS8_PRIV_KEY_INFO_free(info);
  if (size <= 0) return false;
  der.Assign(bytes, static_cast<size_t>(size));
  OPENSSL_clear_free(bytes, static_cast<size_t>(size));
  return true;
}

bool ParseDescriptor(const std::string& text, int& fd) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || number < 0 || number > INT_MAX) return false;
  fd = static_cast<int>(number);
  return true;
}

int NewContainer(const Target& target, const std::map<std::string, std::string>& options) {
  auto keyFile = options.find("--key");
  if (keyFile == options.end()) return Failure("new-container needs --key");
  bool withPin = options.count("--no-pin") == 0;
  auto pinFd = options.find("--pin-fd");
  if (!withPin && pinFd != options.end()) return Failure("--pin-fd and --no-pin exclude each other");
  int fd = STDIN_FILENO;
  if (pinFd != options.end() && !ParseDescriptor(pinFd->second, fd))
    return Failure("--pin-fd needs a descriptor number, not \"" + pinFd->second + "\"");
  SecretBytes pin;
  if (withPin) {
    const std::string fault = ReadPin(fd, pin);
    if (!fault.empty()) return Failure(fault);
  }
  std::string fault;
  EVP_PKEY* key = ReadObject<EVP_PKEY>(keyFile->second, d2i_AutoPrivateKey, PEM_read_bio_PrivateKey,
                                       "cannot read a private key", fault);
  if (key == nullptr) return Failure(fault);
  DWORD providerType = ProviderTypeOfKey(key);
  mavik::ContainerRef reference{target.name, target.location};
  std::string directory = mavik::ContainerDirectory(reference);
  int result = 0;
  SecretBytes privateDer;
  unsigned char* publicDer = nullptr;
  int publicSize = i2d_PUBKEY(key, &publicDer);
  struct stat existing;
  if (providerType == 0) {
    result = Failure("the key is no GOST R 34.10 key");
  } else if (directory.empty() || stat(directory.c_str(), &existing) == 0) {
    result = Failure("the container exists already or its name is unusable: " + target.name);
  } else if (!EncodePrivateKey(key, withPin ? &pin : nullptr, privateDer) || publicSize <= 0) {
    result = Failure("cannot encode the key");
  } else if (!mavik::MakeDirectories(directory, kPrivate.folder) ||
             !WriteFile(directory + "/public.der", publicDer, static_cast<size_t>(publicSize), kPrivate.file) ||
             !WriteFile(directory + "/private.p8", privateDer.data(), privateDer.size(), kPrivate.file) ||
             !WriteText(directory + "/meta",
                        std::string("alg=") + AlgorithmName(providerType) + "\nprovtype=" +
                            std::to_string(providerType) + "\nkeyspec=1\npin=" + (withPin ? "yes" : "no") + "\n",
                        kPrivate.file)) {
    result = Failure("cannot write the container " + directory);
  }
  OPENSSL_free(publicDer);
  EVP_PKEY_free(key);
  if (result == 0) std::printf("%s\n", directory.c_str());
  return result;
}

// A command line mavikadm cannot use: what is wrong, then the usage.
int Refuse(const std::string& message) { return Failure(message + "\n" + kUsage); }

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return Refuse("missing arguments");
  // An unknown command is named whatever follows it.
  const Command* command = FindCommand(argv[1]);
  if (command == nullptr) return Refuse(std::string("unknown command: ") + argv[1]);
  const std::string name = command->name;
  if (argc < 3) return Refuse(name + " needs a target, <user|machine>/<name>");
  Target target;
  if (!ParseTarget(argv[2], target)) return Refuse(std::string("bad target ") + argv[2]);
  int first = 3;
  std::string file;
  if (command->file != nullptr) {
    if (argc < 4 || std::strncmp(argv[3], "--", 2) == 0) return Refuse(name + " needs " + command->file);
    file = argv[3];
    first = 4;
  }
  std::map<std::string, std::string> options;
  const std::string fault = ParseOptions(argc, argv, first, *command, options);
  if (!fault.empty()) return Refuse(fault);

  if (!mavik::EnsureEngine()) return Failure("the GOST engine is not available");
  umask(077);
  if (name == "add-cert") return AddCertificate(target, file, options);
  if (name == "add-crl") return AddCrl(target, file);
  return NewContainer(target, options);
}
