// mavikadm: puts certificates, CRLs and key containers into the platform's
// stores. PINs are read from standard input or a file descriptor, never from
// the command line or the environment.
//
// What it reports as done is what the platform reads and uses: it writes
// into the folder the platform reads for a store name, refuses what the
// platform would refuse before it writes anything, and opens a new
// container through the platform before it puts it in place. Whatever it
// refuses or fails, the root is left as it was: every file is made under a
// temporary name and renamed into place only when all of them are written.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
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
#include "mavik_openssl.h"
#include "pin_line.h"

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
    "add-cert stores every certificate of a PEM file, add-crl every CRL. The\n"
    "PIN of new-container is the first line of standard input (asked twice on\n"
    "a terminal), or of file descriptor <n> with --pin-fd: 1 to 1024 bytes\n"
    "without the line end, no zero byte, and not \"!\" with up to two more bytes.\n";

int Failure(const std::string& message) {
  std::fprintf(stderr, "mavikadm: %s\n", message.c_str());
  return 1;
}

// What a store name, a container name and a key link carry: UTF-8 text
// without line ends or other control characters, since a key link is a
// file of lines and the platform drops a value it cannot convert.
bool IsPlainText(const std::string& text) {
  std::wstring wide;
  if (!mavik::Utf8ToWide(text, wide)) return false;
  return std::none_of(wide.begin(), wide.end(), [](wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); });
}

bool IsUsableName(const std::string& name) { return mavik::IsSafeName(name) && IsPlainText(name); }

struct Target {
  Location location = Location::user;
  std::string name;
};

bool ParseLocation(const std::string& text, Location& location) {
  if (text != "user" && text != "machine") return false;
  location = text == "machine" ? Location::machine : Location::user;
  return true;
}

bool ParseTarget(const std::string& text, Target& target) {
  size_t slash = text.find('/');
  if (slash == std::string::npos || !ParseLocation(text.substr(0, slash), target.location)) return false;
  target.name = text.substr(slash + 1);
  return IsUsableName(target.name);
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

using Options = std::map<std::string, std::string>;

// "--name value" options after the positional arguments; what is wrong with
// them, or an empty text.
std::string ParseOptions(int argc, char** argv, int first, const Command& command, Options& options) {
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

std::string OptionValue(const Options& options, const char* name, const std::string& fallback = std::string()) {
  auto found = options.find(name);
  return found == options.end() ? fallback : found->second;
}

bool ParseDescriptor(const std::string& text, int& fd) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || number < 0 || number > INT_MAX) return false;
  fd = static_cast<int>(number);
  return true;
}

// The option values the platform would not take, refused as the command
// line is: what is wrong, or an empty text.
std::string CheckValues(const Command& command, const Options& options) {
  auto given = [&options](const char* name) { return options.count(name) != 0; };
  auto oneOf = [&options](const char* name, std::initializer_list<const char*> values) -> std::string {
    auto found = options.find(name);
    if (found == options.end()) return std::string();
    std::string list;
    for (const char* value : values) {
      if (found->second == value) return std::string();
      list += list.empty() ? value : std::string(", ") + value;
    }
    return std::string(name) + " takes " + list + ", not \"" + found->second + "\"";
  };
  if (std::string(command.name) == "add-cert") {
    for (const char* name : {"--container-location", "--provtype", "--keyspec", "--provname"})
      if (given(name) && !given("--container")) return std::string(name) + " belongs to a key link: it needs --container";
    for (const std::string& fault : {oneOf("--container-location", {"user", "machine"}),
                                     oneOf("--provtype", {"75", "80", "81"}), oneOf("--keyspec", {"1", "2"})})
      if (!fault.empty()) return fault;
    if (given("--container") && !IsUsableName(OptionValue(options, "--container")))
      return "bad container name \"" + OptionValue(options, "--container") + "\"";
    if (given("--provname") && !IsPlainText(OptionValue(options, "--provname")))
      return "--provname takes UTF-8 text without line ends or other control characters";
  }
  if (std::string(command.name) == "new-container") {
    if (!given("--key")) return "new-container needs --key";
    if (given("--no-pin") && given("--pin-fd")) return "--pin-fd and --no-pin exclude each other";
    int fd = 0;
    if (given("--pin-fd") && !ParseDescriptor(OptionValue(options, "--pin-fd"), fd))
      return "--pin-fd needs a descriptor number, not \"" + OptionValue(options, "--pin-fd") + "\"";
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

std::string SystemText(int error) { return std::strerror(error); }

// ---- Reading what it is given -----------------------------------------------

// The bytes of a file, wiped when they go.
struct InputBytes {
  std::vector<unsigned char> bytes;
  ~InputBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// The whole file, or what failed, with the system's text.
bool ReadInput(const std::string& path, InputBytes& input, std::string& fault) {
  int error = 0;
  if (mavik::ReadFileBytes(path, input.bytes, &error)) return true;
  const std::string limit = std::to_string(mavik::kLargestFile >> 30) + " GiB";
  struct stat status;
  if (error == EFBIG && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    fault = "cannot read " + path + ": it has " + std::to_string(status.st_size) +
            " bytes, more than a certificate, CRL or key file may have (" + limit + ")";
  } else if (error == EFBIG) {
    fault = "cannot read " + path + ": it holds more than a certificate, CRL or key file may have (" + limit + ")";
  } else {
    fault = "cannot read " + path + ": " + SystemText(error);
  }
  return false;
}

// How one kind of object is read from DER or PEM.
template <typename T>
struct ObjectKind {
  T* (*fromDer)(T**, const unsigned char**, long);
  T* (*fromPem)(BIO*, T**, pem_password_cb*, void*);
  void (*free)(T*);
  const char* name;
};

const ObjectKind<X509> kCertificate{d2i_X509, PEM_read_bio_X509, X509_free, "certificate"};
const ObjectKind<X509_CRL> kCrl{d2i_X509_CRL, PEM_read_bio_X509_CRL, X509_CRL_free, "CRL"};
const ObjectKind<EVP_PKEY> kPrivateKey{d2i_AutoPrivateKey, PEM_read_bio_PrivateKey, EVP_PKEY_free, "private key"};

template <typename T>
struct Objects {
  const ObjectKind<T>& kind;
  std::vector<T*> items;
  explicit Objects(const ObjectKind<T>& of) : kind(of) {}
  ~Objects() {
    for (T* item : items) kind.free(item);
  }
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
};

// Every object of `path`: the one of a DER file, or each of the PEM blocks
// of its kind (other blocks are passed over), at most `most`. A PEM block
// of its kind that does not decode fails the whole file.
template <typename T>
bool ReadObjects(const std::string& path, size_t most, Objects<T>& objects, std::string& fault) {
  InputBytes input;
  if (!ReadInput(path, input, fault)) return false;
  const std::vector<unsigned char>& bytes = input.bytes;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    fault = "cannot read " + path + ": too large";
    return false;
  }
  const unsigned char* cursor = bytes.data();
  if (T* object = bytes.empty() ? nullptr : objects.kind.fromDer(nullptr, &cursor, static_cast<long>(bytes.size()))) {
    objects.items.push_back(object);
  } else {
    mavik::BioPtr memory(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    ERR_clear_error();
    while (memory && objects.items.size() < most) {
      T* next = objects.kind.fromPem(memory.get(), nullptr, nullptr, nullptr);
      if (next == nullptr) break;
      objects.items.push_back(next);
    }
    const unsigned long error = ERR_peek_last_error();
    const bool clean = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    if (!objects.items.empty() && objects.items.size() < most && !clean) {
      fault = "cannot read " + path + ": " + objects.kind.name + " " + std::to_string(objects.items.size() + 1) +
              " is damaged";
      ERR_clear_error();
      return false;
    }
  }
  ERR_clear_error();
  if (objects.items.empty()) fault = std::string("cannot read a ") + objects.kind.name + " from " + path;
  return !objects.items.empty();
}

// ---- The platform's view ----------------------------------------------------

// The folders the platform would refuse to read from are refused before
// anything is written, with the platform's reason and how to mend it. A
// path that does not exist yet is fine when nothing on the way to it was
// refused: mavikadm makes the rest with its own modes.
// `real`, when given, is the path without links of one that passed, and
// empty for one that does not exist.
std::string Refused(const char* what, const std::string& path, mavik::Guard guard, std::string* real = nullptr) {
  mavik::Refusal refusal;
  if (real != nullptr) real->clear();
  if (mavik::JudgePath(path, guard, refusal, nullptr, real) != mavik::PathCheck::refused) return std::string();
  const std::string fix = mavik::RefusalFix(refusal);
  return std::string(what) + " refused: " + refusal.path + " " + refusal.reason +
         "; the platform reads nothing from there" + (fix.empty() ? std::string() : " (" + fix + ")");
}

// The folder of a store: the one whose name the platform matches with the
// target's, without regard to case, or a new one of the target's name. What
// is wrong, or an empty text.
std::string StoreDirectory(const Target& target, std::string& directory) {
  const std::string stores = mavik::StoresDirectory(target.location);
  if (stores.empty()) return "no root for the stores: set MAVIK_ROOT or HOME";
  std::string real;
  std::string fault = Refused("certificate store", stores, mavik::Guard::shared, &real);
  if (!fault.empty()) return fault;
  std::string name = target.name;
  if (!real.empty()) {
    const std::vector<std::string> folders = mavik::StoreFolders(mavik::StoreFolderNames(real), target.name);
    if (folders.size() > 1)
      return "the store " + target.name + " is both " + stores + "/" + folders[0] + " and " + stores + "/" +
             folders[1] + ", which differ only in case: the platform refuses it until they are merged into one";
    if (folders.size() == 1) name = folders[0];
  }
  directory = stores + "/" + name;
  fault = Refused("certificate store", directory, mavik::Guard::shared);
  if (fault.empty()) fault = Refused("certificate store", directory + "/crl", mavik::Guard::shared);
  return fault;
}

// ---- Writing ----------------------------------------------------------------

// Fills a file just made (`fd`, closed here) with `data` and gives it
// `mode`: 0, or the errno of what failed.
int FillFile(int fd, const unsigned char* data, size_t size, mode_t mode) {
  int error = fchmod(fd, mode) == 0 ? 0 : errno;
  for (size_t written = 0; error == 0 && written < size;) {
    const ssize_t result = write(fd, data + written, size - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      error = result == 0 ? ENOSPC : errno;
    } else {
      written += static_cast<size_t>(result);
    }
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The changes of one command: folders made and files written under
// temporary names, put in place together by Commit. Until then, and when
// anything fails, none of it is left: files Commit replaced get their old
// content back, and the folders made go again.
class Changes {
 public:
  Changes() = default;
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;
  ~Changes() {
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) unlink(file->temporary.c_str());
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) rmdir(folder->c_str());
  }

  // Makes a folder and its missing parents; what failed, or an empty text.
  std::string MakeFolders(const std::string& path, mode_t mode) {
    if (mavik::MakeDirectories(path, mode, &folders_)) return std::string();
    return "cannot create the folder " + path + ": " + SystemText(errno);
  }

  // Writes the content of `path` beside it. A file that already holds
  // exactly these bytes is left alone.
  std::string Write(const std::string& path, const unsigned char* data, size_t size, mode_t mode) {
    std::vector<unsigned char> present;
    const bool exists = access(path.c_str(), F_OK) == 0;
    if (exists && mavik::ReadFileBytes(path, present) &&
        present == std::vector<unsigned char>(data, data + size)) {
      return std::string();
    }
    // mkstemp makes the file anew under an unpredictable name: never
    // through a link or a file someone put there.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return "cannot write " + path + ": " + SystemText(errno);
    files_.push_back({temporary, path, exists, std::string()});
    const int error = FillFile(fd, data, size, mode);
    return error == 0 ? std::string() : "cannot write " + path + ": " + SystemText(error);
  }
  std::string Write(const std::string& path, const std::string& text, mode_t mode) {
    return Write(path, reinterpret_cast<const unsigned char*>(text.data()), text.size(), mode);
  }

  // Puts every file in place, in the order written; what failed, or an
  // empty text. Afterwards nothing is undone.
  std::string Commit() {
    size_t placed = 0;
    std::string fault;
    for (; placed < files_.size() && fault.empty(); ++placed) {
      File& file = files_[placed];
      // The old content stays reachable until all are in place.
      file.backup = file.temporary + ".old";
      if (file.replaces && link(file.path.c_str(), file.backup.c_str()) != 0) {
        fault = "cannot keep " + file.path + " while it is replaced: " + SystemText(errno);
        file.backup.clear();
        break;
      }
      if (!file.replaces) file.backup.clear();
      if (rename(file.temporary.c_str(), file.path.c_str()) != 0) {
        fault = "cannot put " + file.path + " in place: " + SystemText(errno);
        break;
      }
    }
    if (!fault.empty()) {
      for (size_t i = placed; i-- > 0;) {
        const File& file = files_[i];
        if (!file.backup.empty()) {
          rename(file.backup.c_str(), file.path.c_str());
        } else {
          unlink(file.path.c_str());
        }
      }
      if (placed < files_.size() && !files_[placed].backup.empty()) unlink(files_[placed].backup.c_str());
      return fault;
    }
    for (const File& file : files_)
      if (!file.backup.empty()) unlink(file.backup.c_str());
    files_.clear();
    folders_.clear();
    return std::string();
  }

 private:
  struct File {
    std::string temporary;
    std::string path;
    bool replaces = false;
    std::string backup;
  };
  std::vector<File> files_;
  std::vector<std::string> folders_;
};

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
// already in the store, else the next insertion number after `highest`
// (the highest in the store, or given to the certificates before it).
std::string CertificateStem(const std::string& directory, const std::string& sha1, unsigned long& highest) {
  DIR* handle = opendir(directory.c_str());
  std::string stem;
  while (handle != nullptr) {
    dirent* entry = readdir(handle);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name.size() < 6 || name.compare(name.size() - 4, 4, ".cer") != 0) continue;
    char* end = nullptr;
    unsigned long number = std::strtoul(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '-') continue;
    if (name.compare(static_cast<size_t>(end - name.c_str()) + 1, sha1.size(), sha1) == 0 && stem.empty())
      stem = name.substr(0, name.size() - 4);
    highest = std::max(highest, number);
  }
  if (handle != nullptr) closedir(handle);
  if (!stem.empty()) return stem;
  char number[32];
  std::snprintf(number, sizeof number, "%04lu", ++highest);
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

// A provider handle of the platform, released when it goes.
struct ProviderHandle {
  HCRYPTPROV handle = 0;
  ~ProviderHandle() {
    if (handle != 0) CryptReleaseContext(handle, 0);
  }
};

std::string ErrorText(DWORD error) {
  char text[512] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                     sizeof text, nullptr) == 0)
    return std::string();
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

std::string PlatformFault(const std::string& what, DWORD error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(error));
  const std::string text = ErrorText(error);
  return what + " (" + code + (text.empty() ? "" : ": " + text) + ")";
}

// The platform judges a key container for the account that signs with it,
// which is its owner: root linking a machine container that a service
// account owns judges it as that account, for as long as this lives.
class ActingAsOwner {
 public:
  explicit ActingAsOwner(const std::string& directory) {
    struct stat status;
    if (geteuid() != 0 || stat(directory.c_str(), &status) != 0 || status.st_uid == 0) return;
    group_ = getegid();
    if (setegid(status.st_gid) != 0) return;
    acting_ = seteuid(status.st_uid) == 0;
    if (!acting_ && setegid(group_) != 0) std::abort();
  }
  ~ActingAsOwner() {
    if (acting_ && (seteuid(0) != 0 || setegid(group_) != 0)) std::abort();  // never go on as another account
  }
  ActingAsOwner(const ActingAsOwner&) = delete;
  ActingAsOwner& operator=(const ActingAsOwner&) = delete;

 private:
  gid_t group_ = 0;
  bool acting_ = false;
};

// The key container a certificate links to, checked as the platform
// checks it when it signs: its folder and key file judged, its provider
// opened with the type the link gives (else the key's). The container's
// public key and that type, or null with what is wrong in `fault`.
mavik::PkeyPtr LinkedContainerKey(const mavik::ContainerRef& reference, const std::string& givenType,
                                  DWORD keySpec, DWORD& providerType, std::string& fault) {
  const std::string directory = mavik::ContainerDirectory(reference);
  ActingAsOwner owner(directory);
  fault = Refused("key container", directory, mavik::Guard::secret);
  if (fault.empty()) fault = Refused("key container", directory + "/private.p8", mavik::Guard::secret);
  if (!fault.empty()) return nullptr;
  mavik::PkeyPtr key(mavik::ReadContainerPublicKey(reference));
  if (!key) {
    fault = PlatformFault("no key container " + reference.name + " (" + directory + ")", GetLastError());
    return nullptr;
  }
  providerType = givenType.empty() ? ProviderTypeOfKey(key.get()) : static_cast<DWORD>(std::stoul(givenType));
  mavik::PinSource noPin;
  noPin.silent = true;
  ProviderHandle provider;
  provider.handle = mavik::OpenContainerProvider(reference, providerType, keySpec, noPin);
  if (provider.handle == 0) {
    fault = PlatformFault("the platform cannot use the key container " + directory, GetLastError());
    return nullptr;
  }
  return key;
}

// The path of each file stored, and how many came from `file` when there
// were several.
int ReportStored(const std::vector<std::string>& stored, const char* what, const std::string& file) {
  for (const std::string& path : stored) std::printf("%s\n", path.c_str());
  if (stored.size() > 1) std::printf("%zu %s from %s\n", stored.size(), what, file.c_str());
  return 0;
}

int AddCertificates(const Target& target, const std::string& file, const Options& options) {
  std::string fault;
  Objects<X509> certificates(kCertificate);
  if (!ReadObjects(file, SIZE_MAX, certificates, fault)) return Failure(fault);
  std::string directory;
  fault = StoreDirectory(target, directory);
  if (!fault.empty()) return Failure(fault);

  // The key link, and the certificates it belongs to.
  std::string link;
  std::vector<bool> linked(certificates.items.size(), false);
  const std::string container = OptionValue(options, "--container");
  if (!container.empty()) {
    const std::string location = OptionValue(options, "--container-location", "user");
    mavik::ContainerRef reference{container, location == "machine" ? Location::machine : Location::user};
    const std::string keySpec = OptionValue(options, "--keyspec", "1");
    DWORD providerType = 0;
    mavik::PkeyPtr key = LinkedContainerKey(reference, OptionValue(options, "--provtype"),
                                            static_cast<DWORD>(std::stoul(keySpec)), providerType, fault);
    if (!key) return Failure(fault);
    bool any = false;
    for (size_t i = 0; i < certificates.items.size(); ++i) {
      linked[i] = EVP_PKEY_eq(X509_get0_pubkey(certificates.items[i]), key.get()) == 1;
      any = any || linked[i];
    }
    ERR_clear_error();
    if (!any)
      return Failure("the key of container " + container + " is not the key of " +
                     (certificates.items.size() == 1 ? "the certificate" : "any certificate") + " in " + file);
    link = "container=" + container + "\nlocation=" + location + "\nprovtype=" + std::to_string(providerType) +
           "\nkeyspec=" + keySpec + "\nprovname=" + OptionValue(options, "--provname") + "\n";
  }

  const Modes modes = StoreModes(target.location);
  Changes changes;
  fault = changes.MakeFolders(directory, modes.folder);
  std::vector<std::string> stored;
  std::set<std::string> seen;
  unsigned long highest = 0;
  for (size_t i = 0; fault.empty() && i < certificates.items.size(); ++i) {
    const std::vector<uint8_t> der = mavik::EncodeDer<X509>(certificates.items[i], i2d_X509);
    unsigned char digest[20];
    unsigned int digestSize = 0;
    if (der.empty() || X509_digest(certificates.items[i], EVP_sha1(), digest, &digestSize) != 1) {
      fault = "cannot encode the certificate";
      break;
    }
    const std::string sha1 = Hex(digest, digestSize);
    if (!seen.insert(sha1).second) continue;  // the same certificate twice in the file
    const std::string stem = directory + "/" + CertificateStem(directory, sha1, highest);
    // The key link goes first, so that no reader sees the certificate
    // without it.
    if (linked[i]) fault = changes.Write(stem + ".prov", link, modes.file);
    if (fault.empty()) fault = changes.Write(stem + ".cer", der.data(), der.size(), modes.file);
    stored.push_back(stem + ".cer");
  }
  if (fault.empty()) fault = changes.Commit();
  if (!fault.empty()) return Failure(fault);
  return ReportStored(stored, "certificates", file);
}

int AddCrls(const Target& target, const std::string& file) {
  std::string fault;
  Objects<X509_CRL> crls(kCrl);
  if (!ReadObjects(file, SIZE_MAX, crls, fault)) return Failure(fault);
  std::string directory;
  fault = StoreDirectory(target, directory);
  if (!fault.empty()) return Failure(fault);
  directory += "/crl";
  const Modes modes = StoreModes(target.location);
  Changes changes;
  fault = changes.MakeFolders(directory, modes.folder);
  std::vector<std::string> stored;
  for (size_t i = 0; fault.empty() && i < crls.items.size(); ++i) {
    const std::vector<uint8_t> der = mavik::EncodeDer<X509_CRL>(crls.items[i], i2d_X509_CRL);
    unsigned char digest[20];
    unsigned int digestSize = 0;
    if (der.empty() || EVP_Digest(der.data(), der.size(), digest, &digestSize, EVP_sha1(), nullptr) != 1) {
      fault = "cannot encode the CRL";
      break;
    }
    const std::string path = directory + "/" + Hex(digest, digestSize) + ".crl";
    if (std::find(stored.begin(), stored.end(), path) != stored.end()) continue;
    fault = changes.Write(path, der.data(), der.size(), modes.file);
    stored.push_back(path);
  }
  if (fault.empty()) fault = changes.Commit();
  if (!fault.empty()) return Failure(fault);
  return ReportStored(stored, "CRLs", file);
}

// ---- New containers ---------------------------------------------------------

// A key container being made under a temporary name in the folder of its
// location: removed with what was written in it unless it is moved into
// place.
class BuildingFolder {
 public:
  BuildingFolder() = default;
  BuildingFolder(const BuildingFolder&) = delete;
  BuildingFolder& operator=(const BuildingFolder&) = delete;
  ~BuildingFolder() {
    if (path_.empty()) return;
    for (const std::string& file : files_) unlink((path_ + "/" + file).c_str());
    rmdir(path_.c_str());
  }

  std::string Make(const std::string& parent) {
    std::string path = parent + "/.new-container.XXXXXX";
    if (mkdtemp(&path[0]) == nullptr) return "cannot create a folder in " + parent + ": " + SystemText(errno);
    path_ = path;
    if (chmod(path_.c_str(), kPrivate.folder) != 0) return "cannot create " + path_ + ": " + SystemText(errno);
    return std::string();
  }
  // The name the platform knows the container by while it is made.
  std::string name() const { return path_.substr(path_.rfind('/') + 1); }

  std::string Write(const std::string& file, const unsigned char* data, size_t size) {
    const std::string path = path_ + "/" + file;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivate.file);
    if (fd < 0) return "cannot write " + path + ": " + SystemText(errno);
    files_.push_back(file);
    const int error = FillFile(fd, data, size, kPrivate.file);
    return error == 0 ? std::string() : "cannot write " + path + ": " + SystemText(error);
  }

  // Never over a container that came meanwhile.
  std::string MoveTo(const std::string& place) {
    int moved = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: rename would replace an
      // empty folder, so one that appeared is checked for first.
      struct stat status;
      if (lstat(place.c_str(), &status) == 0) {
        errno = EEXIST;
      } else {
        moved = rename(path_.c_str(), place.c_str());
      }
    }
    if (moved != 0 && errno == EEXIST) return "the container exists already: " + place;
    if (moved != 0) return "cannot put the container in place at " + place + ": " + SystemText(errno);
    path_.clear();
    return std::string();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::string PinSourceName(int fd) {
  return fd == STDIN_FILENO ? std::string("standard input") : "descriptor " + std::to_string(fd);
}

// Echo off while a terminal is read, restored when it goes, and also when
// an interrupt or a terminating signal ends mavikadm meanwhile: a prompt
// left behind must not leave the user's terminal without echo. There is
// one prompt at a time.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) {
    terminal_ = isatty(fd) && tcgetattr(fd, &saved_) == 0;
    if (!terminal_) return;
    fd_ = fd;
    struct sigaction restore {};
    restore.sa_handler = Restore;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &restore, &previous_[i]);
    struct termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ~QuietTerminal() {
    if (!terminal_) return;
    tcsetattr(fd_, TCSAFLUSH, &saved_);
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    fd_ = -1;
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  bool terminal() const { return terminal_; }

 private:
  static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  // Async-signal-safe: the terminal as it was, then the signal's own end.
  static void Restore(int signal) {
    if (fd_ >= 0) tcsetattr(fd_, TCSANOW, &saved_);
    ::signal(signal, SIG_DFL);
    raise(signal);
  }

  static inline volatile sig_atomic_t fd_ = -1;
  static inline struct termios saved_ {};
  bool terminal_ = false;
  std::array<struct sigaction, kSignals.size()> previous_{};
};

// The PIN of a new container, read by the one PIN-line rule, which the
// provider must be able to pass as a password: what is wrong, or an empty
// text. A container is never marked as protected by a PIN it did not get,
// and on a terminal the PIN is asked twice, since the key it protects is
// often deleted right after.
std::string ReadNewPin(int fd, pinline::PinLine& pin) {
  const std::string source = PinSourceName(fd);
  const std::string withoutPin = "; a key without a PIN is made with --no-pin";
  QuietTerminal quiet(fd);
  auto ask = [&quiet, fd](const char* prompt, pinline::PinLine& line) {
    if (quiet.terminal()) std::fputs(prompt, stderr);
    const pinline::Reading reading = pinline::ReadPinLine(fd, line);
    if (quiet.terminal()) std::fputs("\n", stderr);
    return reading;
  };
  const pinline::Reading reading = ask("PIN: ", pin);
  if (reading.fault == pinline::Fault::noInput) return pinline::Describe(reading, source) + withoutPin;
  if (reading.fault != pinline::Fault::none) return pinline::Describe(reading, source);
  if (pin.empty()) return "the PIN on " + source + " is empty" + withoutPin;
  if (pin.size() <= 3 && pin.data()[0] == '!')
    return "the PIN on " + source + " is \"!\" with up to two more bytes, which as a password leaves the PIN to " +
           "the PIN-entry program: such a PIN can never be given";
  if (quiet.terminal()) {
    pinline::PinLine again;
    const pinline::Reading second = ask("PIN again: ", again);
    if (second.fault != pinline::Fault::none || !(again == pin)) return "the two PINs differ";
  }
  return std::string();
}

bool EncodePrivateKey(EVP_PKEY* key, const pinline::PinLine* pin, SecretBytes& der) {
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

// Opens the container `reference` as the platform does when it signs,
// with the PIN read, and compares its key with `key`: what is wrong, or an
// empty text.
std::string OpensWithPin(const mavik::ContainerRef& reference, DWORD providerType, const pinline::PinLine* pin,
                         EVP_PKEY* key) {
  mavik::PinSource source;
  source.silent = true;
  source.explicitPin = pin != nullptr;
  if (pin != nullptr) source.pin.Assign(pin->data(), pin->size());
  ProviderHandle provider;
  provider.handle = mavik::OpenContainerProvider(reference, providerType, AT_KEYEXCHANGE, source);
  EVP_PKEY* opened = provider.handle != 0 ? mavik::ProviderPrivateKey(provider.handle) : nullptr;
  if (opened == nullptr) return PlatformFault("the platform cannot open the container it was given", GetLastError());
  const bool same = EVP_PKEY_eq(opened, key) == 1;
  ERR_clear_error();
  return same ? std::string() : "the platform opens another key from the container than it was given";
}

int NewContainer(const Target& target, const Options& options) {
  const bool withPin = options.count("--no-pin") == 0;
  int fd = STDIN_FILENO;
  ParseDescriptor(OptionValue(options, "--pin-fd", "0"), fd);
  const mavik::ContainerRef reference{target.name, target.location};
  const std::string directory = mavik::ContainerDirectory(reference);
  if (directory.empty()) return Failure("no root for the key containers: set MAVIK_ROOT or HOME");
  std::string fault = Refused("key container", directory, mavik::Guard::secret);
  if (!fault.empty()) return Failure(fault);
  struct stat existing;
  if (lstat(directory.c_str(), &existing) == 0) return Failure("the container exists already: " + directory);

  pinline::PinLine pin;
  if (withPin) {
    fault = ReadNewPin(fd, pin);
    if (!fault.empty()) return Failure(fault);
  }
  Objects<EVP_PKEY> keys(kPrivateKey);
  if (!ReadObjects(OptionValue(options, "--key"), 1, keys, fault)) return Failure(fault);
  EVP_PKEY* key = keys.items.front();
  const DWORD providerType = ProviderTypeOfKey(key);
  if (providerType == 0) return Failure("the key is no GOST R 34.10 key");
  SecretBytes privateDer;
  const std::vector<uint8_t> publicDer = mavik::EncodeDer<EVP_PKEY>(key, i2d_PUBKEY);
  if (!EncodePrivateKey(key, withPin ? &pin : nullptr, privateDer) || publicDer.empty())
    return Failure("cannot encode the key");

  // The container is made whole under a temporary name beside its place,
  // opened there through the platform, and only then renamed into place.
  Changes changes;
  const std::string parent = directory.substr(0, directory.rfind('/'));
  fault = changes.MakeFolders(parent, kPrivate.folder);
  if (!fault.empty()) return Failure(fault);
  BuildingFolder building;
  fault = building.Make(parent);
  const std::string meta = std::string("alg=") + AlgorithmName(providerType) + "\nprovtype=" +
                           std::to_string(providerType) + "\nkeyspec=1\npin=" + (withPin ? "yes" : "no") + "\n";
  if (fault.empty()) fault = building.Write("public.der", publicDer.data(), publicDer.size());
  if (fault.empty()) fault = building.Write("private.p8", privateDer.data(), privateDer.size());
  if (fault.empty()) fault = building.Write("meta", reinterpret_cast<const unsigned char*>(meta.data()), meta.size());
  if (fault.empty()) {
    fault = OpensWithPin({building.name(), target.location}, providerType, withPin ? &pin : nullptr, key);
  }
  if (fault.empty()) fault = building.MoveTo(directory);
  if (fault.empty()) fault = changes.Commit();
  if (!fault.empty()) return Failure(fault);
  std::printf("%s\n", directory.c_str());
  return 0;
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
  Options options;
  std::string fault = ParseOptions(argc, argv, first, *command, options);
  if (fault.empty()) fault = CheckValues(*command, options);
  if (!fault.empty()) return Refuse(fault);

  if (!mavik::EnsureEngine()) return Failure("the GOST engine is not available");
  umask(077);
  if (name == "add-cert") return AddCertificates(target, file, options);
  if (name == "add-crl") return AddCrls(target, file);
  return NewContainer(target, options);
}
