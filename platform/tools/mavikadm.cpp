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
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "building_folder.h"
#include "command_line.h"
#include "ending_signals.h"
#include "file_changes.h"
#include "input_objects.h"
#include "key_link.h"
#include "mavik_internal.h"
#include "mavik_openssl.h"
#include "pin_line.h"
#include "report_output.h"
#include "revocation.h"
#include "store_folder.h"
#include "terminal_prompt.h"

using namespace mavikadm;

namespace {

using mavik::Location;
using mavik::SecretBytes;

const int kPinIterations = 100000;

int Failure(const std::string& message) {
  std::fprintf(stderr, "mavikadm: %s\n", message.c_str());
  return 1;
}

// ---- Putting work in place -------------------------------------------------

// What a command puts in place and reports.
struct Placing {
  // Puts the work in place: what failed, or an empty text. A failure
  // leaves nothing in place.
  std::function<std::string()> place;
  // Takes back what was put in place, and what was made for it: an empty
  // text, or "; " and what could not be taken back.
  std::function<std::string()> takeBack;
  // Keeps what was put in place.
  std::function<void()> keep;
};

// How long a report waits for standard output to take it (a pipe nobody
// reads, a terminal stopped by Ctrl-S), most often for a person: as long as
// a PIN-entry program gets by default. The stores lock stays held meanwhile.
constexpr std::chrono::seconds kReportLimit(60);

// Puts `work` in place and writes its report, `report`, on standard
// output. From the moment the work may be in place until the report is
// out, a signal that would end the command is held back, so that the
// command never ends with its work in place and unreported; while the
// report waits on standard output, such a signal takes the work back and
// then ends the command. A signal the command ignores (SIGHUP under nohup,
// SIGINT and SIGQUIT in a background job of a shell that is not
// interactive), or one blocked in the mask it inherits, would not end it,
// so it stays ignored or blocked: it neither ends the wait nor takes the
// work back. Work whose report cannot be written, or is not taken within
// kReportLimit, is taken back, and the failure names it as `what` ("the
// container") and says `unkept` ("it is not kept"). What failed, or an
// empty text when the work is in place and reported.
std::string PlaceAndReport(const Placing& work, const std::string& report, const std::string& what,
                           const char* unkept) {
  endings::Hold hold;
  std::string fault = work.place();
  if (fault.empty()) {
    const std::string cannot = "cannot report " + what + " on standard output";
    const ReportWrite written = WriteReport(report, kReportLimit, hold);
    switch (written.end) {
      case ReportWrite::End::written:
        break;
      case ReportWrite::End::failed:
        fault = cannot + ": " + std::strerror(written.error) + "; " + unkept;
        break;
      case ReportWrite::End::signalled:
        // Not seen: the hold held the signal back, so it ends the command
        // once the hold goes.
        fault = cannot + ": a signal came while it waited; " + unkept;
        break;
      case ReportWrite::End::late:
        fault = cannot + ": not all of it was taken within " + std::to_string(kReportLimit.count()) +
                " seconds (a pipe nobody reads, a terminal stopped by Ctrl-S); " + unkept;
        break;
    }
  }
  if (!fault.empty()) return fault + work.takeBack();
  work.keep();
  return std::string();
}

// ---- Adding to a store -----------------------------------------------------

std::string Hex(const unsigned char* bytes, size_t size) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// Insertion numbers are plain decimal, short enough never to wrap.
constexpr size_t kLongestNumber = 18;

// The file stem "NNNN-<sha1>" of a certificate: its old number when it is
// already in the store, else the next insertion number after `highest`
// (the highest in the store, or given to the certificates before it).
// Names whose number is not plain decimal are passed over.
std::string CertificateStem(const Folder& store, const std::string& sha1, unsigned long long& highest) {
  const int fd = openat(store.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* handle = fd >= 0 ? fdopendir(fd) : nullptr;
  if (handle == nullptr && fd >= 0) close(fd);
  std::string stem;
  while (handle != nullptr) {
    dirent* entry = readdir(handle);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    const size_t dash = name.find('-');
    if (dash == 0 || dash > kLongestNumber || name.find_first_not_of("0123456789") != dash) continue;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".cer") != 0) continue;
    if (stem.empty() && name.compare(dash + 1, std::string::npos, sha1 + ".cer") == 0)
      stem = name.substr(0, name.size() - 4);
    highest = std::max(highest, std::stoull(name.substr(0, dash)));
  }
  if (handle != nullptr) closedir(handle);
  if (!stem.empty()) return stem;
  char number[32];
  std::snprintf(number, sizeof number, "%04llu", ++highest);
  return std::string(number) + "-" + sha1;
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

// What add-cert and add-crl each do within their one skeleton.
template <typename T>
struct StoreObjects {
  const ObjectKind<T>& kind;
  const char* singular;   // in messages
  const char* plural;     // in the report and messages
  const char* subfolder;  // of the store's folder that holds them; null for none
  // Checks before anything is written: what is wrong, or an empty text.
  std::function<std::string(const Objects<T>&)> check;
  // Writes the objects into `folder`, with the report's line of each file
  // stored in `stored` (its path, and what the platform will not take it
  // for): what is wrong, or an empty text.
  std::function<std::string(const Objects<T>&, Changes&, const Folder&, std::vector<std::string>&)> write;
};

// Reads the objects of `file`, judges the store as the platform reads it,
// writes each object into its folder, and puts them all in place at once;
// then the line of each file stored, and how many came from `file` when
// there were several.
template <typename T>
int AddToStore(const Target& target, const std::string& file, const StoreObjects<T>& what) {
  std::string fault;
  Objects<T> objects(what.kind);
  if (!ReadObjects(file, SIZE_MAX, objects, fault)) return Failure(fault);
  fault = JudgeStore(target);
  if (fault.empty() && what.check) fault = what.check(objects);
  if (!fault.empty()) return Failure(fault);

  Changes changes;
  const Folder* folder = OpenStoreFolder(changes, target, fault);
  if (folder != nullptr && what.subfolder != nullptr)
    folder = changes.OpenFolder(*folder, what.subfolder, StoreModes(target.location).folder, fault);
  if (folder != nullptr) fault = Unlisted(*folder);
  std::vector<std::string> stored;
  if (fault.empty()) fault = what.write(objects, changes, *folder, stored);
  if (!fault.empty()) return Failure(fault + changes.Undo());
  std::string report;
  for (const std::string& line : stored) report += line + "\n";
  if (stored.size() > 1) report += std::to_string(stored.size()) + " " + what.plural + " from " + file + "\n";
  const bool one = stored.size() == 1;
  fault = PlaceAndReport({[&] { return changes.Place(); }, [&] { return changes.Undo(); }, [&] { changes.Keep(); }},
                         report, std::string("the ") + (one ? what.singular : what.plural),
                         one ? "it is not kept" : "they are not kept");
  return fault.empty() ? 0 : Failure(fault);
}

int AddCertificates(const Target& target, const std::string& file, const Options& options) {
  const mode_t mode = StoreModes(target.location).file;
  std::string link;
  std::vector<bool> linked;
  StoreObjects<X509> certificates{
      kCertificate, "certificate", "certificates", nullptr,
      [&](const Objects<X509>& read) { return KeyLink(options, read, file, link, linked); },
      [&](const Objects<X509>& read, Changes& changes, const Folder& store, std::vector<std::string>& stored) {
        std::set<std::string> seen;
        unsigned long long highest = 0;
        for (size_t i = 0; i < read.items.size(); ++i) {
          const std::vector<uint8_t> der = mavik::EncodeDer<X509>(read.items[i], i2d_X509);
          unsigned char digest[20];
          unsigned int digestSize = 0;
          if (der.empty() || X509_digest(read.items[i], EVP_sha1(), digest, &digestSize) != 1)
            return std::string("cannot encode the certificate");
          const std::string sha1 = Hex(digest, digestSize);
          if (!seen.insert(sha1).second) continue;  // the same certificate twice in the file
          const std::string stem = CertificateStem(store, sha1, highest);
          // The key link goes first, so that no reader sees the certificate
          // without it.
          std::string fault;
          if (linked[i]) fault = changes.Write(store, stem + ".prov", link, mode);
          if (fault.empty()) fault = changes.Write(store, stem + ".cer", der.data(), der.size(), mode);
          if (!fault.empty()) return fault;
          stored.push_back(store.path + "/" + stem + ".cer");
        }
        return std::string();
      }};
  return AddToStore(target, file, certificates);
}

// Why the platform would never read what `crl` lists, judged by the rule's
// own tests (revocation.h): the CRL cannot be used for any certificate, or
// no certificate of the stores it takes issuers from signed it as a CRL
// issuer, one that may sign CRLs and can be the issuer of a certificate on
// a chain, so it could only pass for its issuer's newest CRL; empty when
// one did.
std::string CrlFault(X509_CRL* crl, const mavik::TrustMaterial& trust) {
  const std::string fault = mavik::CrlUnusable(crl);
  if (!fault.empty()) return fault + ", so the platform would not use it";
  const X509_NAME* issuer = X509_CRL_get_issuer(crl);
  bool named = false;
  std::string verifierFault;  // what the first certificate whose key verifies it cannot do
  for (const mavik::CertificateIndex* index : {&trust.anchorIndex, &trust.intermediateIndex}) {
    for (size_t position : index->WithSubject(issuer)) {
      X509* candidate = index->at(position);
      if (X509_NAME_cmp(X509_get_subject_name(candidate), issuer) != 0) continue;
      named = true;
      if (!mavik::CrlVerifiesWith(crl, candidate)) continue;
      std::string candidateFault = mavik::IssuerFault(candidate, index == &trust.anchorIndex);
      if (!mavik::MaySignCrls(candidate))
        candidateFault = "whose key usage does not allow signing CRLs (no cRLSign)";
      else if (!candidateFault.empty())
        candidateFault = "that is " + candidateFault;
      else
        return std::string();
      if (verifierFault.empty()) verifierFault = candidateFault;
    }
  }
  const std::string name = mavik::NameText(issuer);
  if (!verifierFault.empty())
    return "its signature verifies only with the key of a certificate of its issuer " + name + " in the stores " +
           verifierFault + ", so the platform would not use it";
  return named ? "its signature does not verify with the key of any certificate of its issuer " + name +
                     " in the stores, so the platform would not use it"
               : "no certificate of its issuer " + name +
                     " is in the stores, so its signature cannot be checked (add the CA's certificate first)";
}

std::string CrlsSignedByStoredIssuers(const Objects<X509_CRL>& read, const std::string& file) {
  const std::shared_ptr<const mavik::TrustMaterial> trust = mavik::CurrentTrustMaterial();
  if (!trust)
    return "cannot judge the CRLs of " + file +
           ": the platform refuses a store it takes issuers from (its trace, ORTANE_TRACE=8, names it)";
  for (size_t i = 0; i < read.items.size(); ++i) {
    const std::string fault = CrlFault(read.items[i], *trust);
    if (!fault.empty()) return "cannot add CRL " + std::to_string(i + 1) + " of " + file + ": " + fault;
  }
  return std::string();
}

int AddCrls(const Target& target, const std::string& file) {
  const mode_t mode = StoreModes(target.location).file;
  StoreObjects<X509_CRL> crls{
      kCrl, "CRL", "CRLs", "crl", [&](const Objects<X509_CRL>& read) { return CrlsSignedByStoredIssuers(read, file); },
      [&](const Objects<X509_CRL>& read, Changes& changes, const Folder& folder, std::vector<std::string>& stored) {
        std::set<std::string> seen;
        for (X509_CRL* crl : read.items) {
          const std::vector<uint8_t> der = mavik::EncodeDer<X509_CRL>(crl, i2d_X509_CRL);
          unsigned char digest[20];
          unsigned int digestSize = 0;
          if (der.empty() || EVP_Digest(der.data(), der.size(), digest, &digestSize, EVP_sha1(), nullptr) != 1)
            return std::string("cannot encode the CRL");
          const std::string name = Hex(digest, digestSize) + ".crl";
          if (!seen.insert(name).second) continue;  // the same CRL twice in the file
          const std::string fault = changes.Write(folder, name, der.data(), der.size(), mode);
          if (!fault.empty()) return fault;
          // A CRL the rule reads revokes what it lists even when its silence
          // vouches for nothing, which its line then says, as the trace does.
          const std::string barren = mavik::CrlVouchesForNothing(crl, time(nullptr));
          stored.push_back(folder.path + "/" + name +
                           (barren.empty() ? ""
                                           : ": it revokes what it lists but vouches for no certificate and lifts "
                                             "no hold: " +
                                                 mavik::CrlText(crl) + " " + barren));
        }
        return std::string();
      }};
  return AddToStore(target, file, crls);
}

// ---- New containers ---------------------------------------------------------

std::string PinSourceName(int fd) {
  return fd == STDIN_FILENO ? std::string("standard input") : "descriptor " + std::to_string(fd);
}

// The PIN of a new container, read by the one PIN-line rule, which the
// provider must be able to pass as a password: what is wrong, or an empty
// text. A container is never marked as protected by a PIN it did not get,
// and on a terminal the PIN is asked twice, since the key it protects is
// often deleted right after.
std::string ReadNewPin(int fd, pinline::PinLine& pin) {
  const std::string source = PinSourceName(fd);
  const std::string withoutPin = "; a key without a PIN is made with --no-pin";
  pinline::QuietTerminal quiet(fd);
  const pinline::Reading reading = quiet.Ask("PIN: ", pin);
  if (reading.fault == pinline::Fault::noInput) return pinline::Describe(reading, source) + withoutPin;
  if (reading.fault != pinline::Fault::none) return pinline::Describe(reading, source);
  if (pin.empty()) return "the PIN on " + source + " is empty" + withoutPin;
  if (pin.size() <= 3 && pin.data()[0] == '!')
    return "the PIN on " + source + " is \"!\" with up to two more bytes, which as a password leaves the PIN to " +
           "the PIN-entry program: such a PIN can never be given";
  if (quiet.terminal()) {
    pinline::PinLine again;
    const pinline::Reading second = quiet.Ask("PIN again: ", again);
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
  const Folder* keysFolder = OpenRoot(changes, "key container", target.location, fault);
  if (keysFolder != nullptr) keysFolder = changes.OpenFolders("key container", parent, kPrivate.folder, fault);
  BuildingFolder building;
  if (keysFolder != nullptr) fault = building.Make(*keysFolder);
  const std::string meta = std::string("alg=") + AlgorithmName(providerType) + "\nprovtype=" +
                           std::to_string(providerType) + "\nkeyspec=1\npin=" + (withPin ? "yes" : "no") + "\n";
  if (fault.empty()) fault = building.Write("public.der", publicDer.data(), publicDer.size());
  if (fault.empty()) fault = building.Write("private.p8", privateDer.data(), privateDer.size());
  if (fault.empty()) fault = building.Write("meta", reinterpret_cast<const unsigned char*>(meta.data()), meta.size());
  if (fault.empty()) {
    fault = OpensWithPin({building.name(), target.location}, providerType, withPin ? &pin : nullptr, key);
  }
  // The building folder, or the container it became, goes before the
  // folders made for it.
  const auto takeBack = [&] {
    const std::string failures = building.Undo();
    return failures + changes.Undo();
  };
  if (!fault.empty()) return Failure(fault + takeBack());
  // The changes hold no file, only the folders made for the container,
  // which stay with it.
  fault = PlaceAndReport({[&] { return building.MoveTo(target.name); }, takeBack,
                          [&] {
                            building.Keep();
                            changes.Keep();
                          }},
                         directory + "\n", "the container", "it is not kept");
  if (!fault.empty()) return Failure(fault);
  // What killed commands left in the folder goes with this change of it.
  for (const std::string& left : BuildingFolder::RemoveLeftovers(*keysFolder))
    std::fprintf(stderr, "mavikadm: %s\n", left.c_str());
  return 0;
}

// A command line mavikadm cannot use: what is wrong, then the usage.
int Refuse(const std::string& message) { return Failure(message + "\n" + kUsage); }

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output or error stays closed to writes, so that no
  // file the command opens takes its place and gets its report.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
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
