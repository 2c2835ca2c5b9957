// A small SSF host: it loads libvelmora.so at run time, as a host
// application does, and calls the provider's exported functions on files.
// Its command line is kUsage below (`ssfhost --help`). A command line it
// cannot use, or input it cannot read, ends with exit code 2 before the
// provider is called; a failed call or write with 1.
#include <ortane/support.h>
#include <velmora/ssf.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ending_signals.h"
#include "path_walk.h"
#include "pin_line.h"
#include "terminal_prompt.h"
#include "unguessable_name.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  ssfhost [--lib PATH] version\n"
    "  ssfhost [--lib PATH] properties\n"
    "  ssfhost [--lib PATH] sign      --in FILE --out FILE [--format F] [--detached] [--no-certs] RECORD...\n"
    "  ssfhost [--lib PATH] add-sign  --in SIGNED --out FILE [--data FILE] [--format F] [--no-certs] RECORD\n"
    "  ssfhost [--lib PATH] verify    --in SIGNED [--data FILE] [--out FILE] [--format F] [--pab STORE]\n"
    "  ssfhost [--lib PATH] envelope  --in FILE --out FILE [--format F] [--alg NAME] [--pab STORE] RECORD...\n"
    "  ssfhost [--lib PATH] develope  --in FILE --out FILE [--format F] RECORD\n"
    "  ssfhost [--lib PATH] digest    --in FILE --out FILE [--hash NAME] [--format F] [--detached]\n"
    "  ssfhost --help\n"
    "\n"
    "A RECORD is --id TEXT, optionally followed by --profile TEXT and\n"
    "--pin-file PATH (the PIN is the file's first line, at most 1024 bytes;\n"
    "\"-\" reads standard input; on a terminal it is asked for, without echo).\n"
    "PINs are never taken from the command line.\n"
    "Defaults: --format PKCS7, --alg GOST28147, --hash GOST2012. Without\n"
    "--lib, the host loads the libvelmora.so of its own installation.\n"
    "--out FILE is replaced whole: the result is written beside it and\n"
    "renamed over it only when all of it is written, so a failure leaves FILE\n"
    "as it was, and --in and --out may name the same file. A FIFO or a device\n"
    "(/dev/stdout, /dev/null) is written directly. In a folder that others\n"
    "may write, a link, FIFO, file or folder there that belongs to neither the\n"
    "caller nor the folder's owner is refused.\n";

// A line on standard error, marked as the host's among those of a script.
__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
  std::fputs("ssfhost: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

// Exit codes: a command line or input the host cannot use, and a failed
// provider call or write.
constexpr int kUnusable = 2;
constexpr int kFailed = 1;

// The result a record is made with. The provider never writes it, so a
// record that still holds it is one the call did not report on.
constexpr SAPRETURN kNotReported = -1;

using VersionFn = SAPRETURN (*)(SAP_B8**, SsfOctetlen*);
using QueryFn = SAPRETURN (*)(const SAP_B8*, SsfOctetlen, const SAP_B8*, SsfOctetlen, SAP_B8**, SsfOctetlen*);
using ReleaseFn = SAPRETURN (*)(SAP_B8**, SsfOctetlen*);
using SignFn = decltype(&SsfSign);
using AddSignFn = decltype(&SsfAddSign);
using VerifyFn = decltype(&SsfVerify);
using EnvelopeFn = decltype(&SsfEnvelope);
using DevelopeFn = decltype(&SsfDevelope);
using DigestFn = decltype(&SsfDigest);
using NewRecordFn = decltype(&SsfNEWSigRcpSsfInfo);
using DeleteRecordFn = decltype(&SsfDELSigRcpSsfInfo);
using InsertRecordFn = decltype(&SsfINSSigRcpSsfInfo);
using DeleteListFn = decltype(&SsfDELSigRcpSsfInfoList);
// The support library's, found through the provider's dependencies.
using TraceLevelFn = decltype(&support_print_is);
using TraceFileFn = decltype(&support_print_file);

// Every function the host calls; a library without one of them is refused
// when it is loaded rather than at the call.
const char* const kProviderFunctions[] = {
    "SsfVersion",          "SsfQueryProperties",  "SsfDELSsfOctetstring", "SsfSign",
    "SsfAddSign",          "SsfVerify",           "SsfEnvelope",          "SsfDevelope",
    "SsfDigest",           "SsfNEWSigRcpSsfInfo", "SsfDELSigRcpSsfInfo",  "SsfINSSigRcpSsfInfo",
    "SsfDELSigRcpSsfInfoList"};

class Provider {
 public:
  explicit Provider(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Provider() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  bool loaded() const { return handle_ != nullptr; }

  template <typename Fn>
  Fn function(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }
  template <typename T>
  const T* data(const char* name) const {
    return static_cast<const T*>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

const char* resultName(SAPRETURN result) {
  switch (result) {
    case SSF_API_OK: return "OK";
    case SSF_API_UNKNOWN_FORMAT: return "UNKNOWN_FORMAT";
    case SSF_API_INVALID_INPUT: return "INVALID_INPUT";
    case SSF_API_NOMEMORY: return "NOMEMORY";
    case SSF_API_NOSIGNER: return "NOSIGNER";
    case SSF_API_NO_RESULT_RECORD: return "NO_RESULT_RECORD";
    case SSF_API_NOADDRESSBOOK: return "NOADDRESSBOOK";
    case SSF_API_NORECIPIENT: return "NORECIPIENT";
    case SSF_API_UNKNOWN_HASHALG: return "UNKNOWN_HASHALG";
    case SSF_API_CRYPTO_FAILED: return "CRYPTO_FAILED";
    case SSF_API_DECODE_FAILED: return "DECODE_FAILED";
    case SSF_API_ERROR: return "ERROR";
    case SSF_API_UNKNOWN_ENCRALG: return "UNKNOWN_ENCRALG";
    case SSF_API_INFO_NOMEMORY: return "INFO_NOMEMORY";
    case SSF_API_INFO_INVALID_LENGTH: return "INFO_INVALID_LENGTH";
    case SSF_API_INFO_NORECORD: return "INFO_NORECORD";
    case SSF_API_INFO_NOLIST: return "INFO_NOLIST";
    default: return "unknown code";
  }
}

const char* recordResultName(SAPRETURN result) {
  switch (result) {
    case SSF_API_SIGRCP_OK: return "OK";
    case SSF_API_SIGRCP_INVALID_NAMESPACE: return "INVALID_NAMESPACE";
    case SSF_API_SIGRCP_UNKNOWN: return "UNKNOWN";
    case SSF_API_SIGRCP_UNKNOWN_PROFILE: return "UNKNOWN_PROFILE";
    case SSF_API_SIGRCP_INVALID_PROFILE: return "INVALID_PROFILE";
    case SSF_API_SIGRCP_INVALID_PASSWORD: return "INVALID_PASSWORD";
    case SSF_API_SIGRCP_NOCERTIFICATE: return "NOCERTIFICATE";
    case SSF_API_SIGRCP_NOT_OK: return "NOT_OK";
    case SSF_API_SIGRCP_UNDEFINED: return "UNDEFINED";
    default: return "unknown code";
  }
}

bool providerUsable(const Provider& provider, const char* library) {
  if (!provider.loaded()) {
    say("cannot load %s: %s\n", library, dlerror());
    return false;
  }
  for (const char* name : kProviderFunctions) {
    if (provider.function<void*>(name) == nullptr) {
      say("cannot use %s: %s\n", library, dlerror());
      return false;
    }
  }
  return true;
}

const SAP_B8* bytesOf(const std::string& text) { return reinterpret_cast<const SAP_B8*>(text.data()); }
SsfOctetlen lengthOf(const std::string& text) { return static_cast<SsfOctetlen>(text.size()); }

// An output block of the provider, released through the provider.
class Output {
 public:
  explicit Output(const Provider& provider) : provider_(provider) {}
  ~Output() {
    if (data != nullptr) provider_.function<ReleaseFn>("SsfDELSsfOctetstring")(&data, &length);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  std::string bytes() const {
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size_t(length));
  }

  SAP_B8* data = nullptr;
  SsfOctetlen length = 0;

 private:
  const Provider& provider_;
};

// A signer/recipient list made and released through the provider.
class RecordList {
 public:
  explicit RecordList(const Provider& provider) : provider_(provider) {}
  ~RecordList() {
    if (list_ != nullptr) provider_.function<DeleteListFn>("SsfDELSigRcpSsfInfoList")(&list_);
  }
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;

  // Adds a record that reads as not reported on; false after saying why not.
  bool add(const std::string& id, const std::string& profile, const pinline::PinLine& pin) {
    SigRcpSsfInformation* record = nullptr;
    SAPRETURN result = provider_.function<NewRecordFn>("SsfNEWSigRcpSsfInfo")(
        bytesOf(id), lengthOf(id), nullptr, 0, bytesOf(profile), lengthOf(profile), pin.data(),
        static_cast<SsfOctetlen>(pin.size()), kNotReported, &record);
    if (result == SSF_API_OK) {
      result = provider_.function<InsertRecordFn>("SsfINSSigRcpSsfInfo")(record, &list_);
      if (result != SSF_API_OK) provider_.function<DeleteRecordFn>("SsfDELSigRcpSsfInfo")(&record);
    }
    if (result == SSF_API_OK) return true;
    say("cannot make the record of \"%s\" (--id): %d (%s)\n", id.c_str(), result, resultName(result));
    return false;
  }
  SigRcpSsfInformationListStruct* get() const { return list_; }
  SigRcpSsfInformationListStruct** address() { return &list_; }

 private:
  const Provider& provider_;
  SigRcpSsfInformationListStruct* list_ = nullptr;
};

// ---- The command line -------------------------------------------------------

struct RecordOption {
  std::string id;
  std::string profile;
  std::string pinFile;
};

struct Command;

struct Options {
  const Command* command = nullptr;
  std::map<std::string, std::string> values;  // --in, --out, --data, --format, --alg, --pab, --hash
  std::set<std::string> flags;                // --detached, --no-certs
  std::vector<RecordOption> records;
};

using Runner = int (*)(const Provider&, const Options&);

enum class Records { none, one, oneOrMore };

struct Command {
  const char* name;
  Runner run;
  std::vector<std::string> options;  // besides the record options
  Records records;
  // What --out keeps; null when the command needs no --out.
  const char* result;
  // What --in holds, named when the provider accepts the format but not the
  // message; null for plain data.
  const char* message;
};

const std::set<std::string> kFlags = {"--detached", "--no-certs"};
const std::set<std::string> kRecordOptions = {"--id", "--profile", "--pin-file"};

bool isHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

bool takes(const Command& command, const std::string& option) {
  if (kRecordOptions.count(option) != 0) return command.records != Records::none;
  return std::find(command.options.begin(), command.options.end(), option) != command.options.end();
}

bool complain(const std::string& message) {
  say("%s\n", message.c_str());
  return false;
}

const std::vector<Command>& commands();

bool anyCommandTakes(const std::string& option) {
  return std::any_of(commands().begin(), commands().end(),
                     [&option](const Command& command) { return takes(command, option); });
}

void refuseOption(const Command& command, const std::string& option) {
  if (option == "--lib") {
    complain("--lib goes before the command");
  } else if (anyCommandTakes(option)) {
    complain(std::string(command.name) + " takes no " + option);
  } else if (option.compare(0, 1, "-") != 0) {
    complain("unexpected argument \"" + option + "\"");
  } else {
    complain("unknown option " + option);
  }
}

bool addValue(const std::string& option, const std::string& value, Options& options) {
  if (option == "--id") {
    options.records.push_back({value, "", ""});
    return true;
  }
  if (option == "--profile" || option == "--pin-file") {
    if (options.records.empty()) return complain(option + " belongs to a record: give --id first");
    std::string& part = option == "--profile" ? options.records.back().profile : options.records.back().pinFile;
    if (!part.empty()) return complain(option + " given twice for the record of \"" + options.records.back().id + "\"");
    part = value;
    return true;
  }
  if (!options.values.emplace(option, value).second) return complain(option + " given twice");
  return true;
}

enum class Parsed { ok, help, refused };

// The options after the command, each checked against what the command takes.
Parsed parseOptions(int argc, char** argv, int next, Options& options) {
  const Command& command = *options.command;
  for (; next < argc; ++next) {
    const std::string option = argv[next];
    if (isHelp(option)) return Parsed::help;
    if (!takes(command, option)) {
      refuseOption(command, option);
      return Parsed::refused;
    }
    if (kFlags.count(option) != 0) {
      options.flags.insert(option);
      continue;
    }
    if (next + 1 >= argc) {
      complain(option + " needs a value");
      return Parsed::refused;
    }
    if (!addValue(option, argv[++next], options)) return Parsed::refused;
  }
  return Parsed::ok;
}

// What the command cannot do without: --in, --out for a result that has
// nowhere else to go, and its records. An empty --out (an unset shell
// variable, say) names no file: it is refused as a missing one is, rather
// than losing the result.
bool checkRequired(const Options& options) {
  const Command& command = *options.command;
  const std::string name = command.name;
  if (takes(command, "--in") && options.values.count("--in") == 0) return complain(name + " needs --in FILE");
  const std::string keeps = command.result != nullptr ? std::string(" to keep ") + command.result : "";
  const auto out = options.values.find("--out");
  if (command.result != nullptr && out == options.values.end()) return complain(name + " needs --out FILE" + keeps);
  if (out != options.values.end() && out->second.empty()) {
    return complain(name + " needs --out FILE" + keeps + ", not an empty name");
  }
  const size_t records = options.records.size();
  if (command.records == Records::oneOrMore && records == 0) {
    return complain(name + " needs at least one record: --id TEXT");
  }
  if (command.records == Records::one && records != 1) {
    return complain(records == 0 ? name + " needs a record: --id TEXT"
                                 : name + " takes one record (--id), not " + std::to_string(records));
  }
  return true;
}

std::string value(const Options& options, const char* name, const std::string& fallback = "") {
  const auto found = options.values.find(name);
  return found == options.values.end() ? fallback : found->second;
}

bool flag(const Options& options, const char* name) { return options.flags.count(name) != 0; }

std::string formatOf(const Options& options) { return value(options, "--format", "PKCS7"); }
std::string algorithmOf(const Options& options) { return value(options, "--alg", "GOST28147"); }
std::string hashOf(const Options& options) { return value(options, "--hash", "GOST2012"); }

// ---- Files ------------------------------------------------------------------

// The most bytes one argument of an SSF call can carry: its length is a
// 32-bit count.
constexpr size_t kLargestInput = 0x7FFFFFFF;

// Reads a whole file: 0, or the errno of the failure; EFBIG for more than
// an SSF call can take, which would otherwise reach the provider cut short.
int readWhole(const std::string& path, std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return errno;
  struct stat status;
  int error = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) &&
                      static_cast<uintmax_t>(status.st_size) > kLargestInput
                  ? EFBIG
                  : 0;
  char chunk[65536];
  for (size_t got; error == 0 && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    if (got > kLargestInput - bytes.size()) {
      error = EFBIG;
    } else {
      bytes.append(chunk, got);
    }
  }
  if (error == 0 && std::ferror(file) != 0) error = errno;
  std::fclose(file);
  return error;
}

// The file an option names; an absent optional option reads as empty.
bool readOptionFile(const Options& options, const char* option, std::string& bytes) {
  const auto found = options.values.find(option);
  if (found == options.values.end()) return true;
  const int error = readWhole(found->second, bytes);
  if (error == 0) return true;
  if (error == EFBIG) {
    say("cannot read %s (%s): it has more than %zu bytes, the most an SSF call takes\n", found->second.c_str(),
        option, kLargestInput);
    return false;
  }
  say("cannot read %s (%s): %s\n", found->second.c_str(), option, std::strerror(error));
  return false;
}

// The PIN of a record: the first line of its PIN file, or of standard
// input for "-", read as mavikadm reads the PIN of a new container; on a
// terminal it is asked for, without echo. No PIN file is the empty PIN,
// and so is an empty file.
bool readPin(const RecordOption& record, pinline::PinLine& pin) {
  pin.Wipe();
  const std::string& path = record.pinFile;
  if (path.empty()) return true;
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  pinline::Reading reading;
  if (fd < 0) reading = {pinline::Fault::unreadable, errno};
  if (fd >= 0) {
    const pinline::QuietTerminal quiet(fd);
    reading = quiet.Ask(("PIN for " + record.id + ": ").c_str(), pin);
  }
  if (fd >= 0 && !standardInput) close(fd);
  if (reading.fault == pinline::Fault::none || reading.fault == pinline::Fault::noInput) return true;
  if (reading.fault == pinline::Fault::unreadable) {
    say("cannot read the PIN file %s (--pin-file): %s\n", path.c_str(), std::strerror(reading.error));
  } else {
    say("%s (--pin-file)\n", pinline::Describe(reading, standardInput ? "standard input" : path).c_str());
  }
  return false;
}

bool buildList(const std::vector<RecordOption>& records, RecordList& list) {
  for (const RecordOption& record : records) {
    pinline::PinLine pin;
    if (!readPin(record, pin) || !list.add(record.id, record.profile, pin)) return false;
  }
  return true;
}

// ---- The output file ------------------------------------------------------

// Writes `bytes` to `file` and closes it: 0, or the errno of the failure. A
// full disk may show only when the file is flushed or closed. A file that
// is to replace another is synced too, so that its bytes are on the disk
// before its name is.
int fillAndClose(std::FILE* file, const std::string& bytes, bool sync) {
  int error = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() ? 0 : errno;
  if (error == 0 && std::fflush(file) != 0) error = errno;
  if (error == 0 && sync && fsync(fileno(file)) != 0) error = errno;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  return error;
}

// The permissions fopen gives a file it makes: those the umask leaves.
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The new content of a file, under a temporary name beside it until it is
// renamed over the file. The temporary name goes with this owner, and also
// when a signal ends the host meanwhile.
class NewVersion {
 public:
  NewVersion() = default;
  ~NewVersion() {
    const endings::Hold hold;
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
    removing_.reset();
  }
  NewVersion(const NewVersion&) = delete;
  NewVersion& operator=(const NewVersion&) = delete;

  // Makes the file beside `target` in `folder`, which must stay open as
  // long as this lives: 0, or the errno of the failure. The file is made
  // anew under a name nobody can foretell, never through a link or a file
  // someone put there. Its name is the target's and ".XXXXXX", the
  // target's cut where the two would not fit the folder's longest name.
  int make(int folder, const std::string& target, int& fd) {
    const long longest = fpathconf(folder, _PC_NAME_MAX);
    const size_t room = static_cast<size_t>(longest > 0 ? longest : NAME_MAX) - 1 - names::kSuffixSize;
    size_t kept = std::min(target.size(), room);
    while (kept > 0 && kept < target.size() && (target[kept] & 0xC0) == 0x80) --kept;  // not within a character
    const endings::Hold hold;
    std::string name;
    fd = names::MakeUnguessableFile(folder, target.substr(0, kept), 0600, name);
    if (fd < 0) return errno;
    folder_ = folder;
    name_ = std::move(name);
    removing_.emplace(remove, this);
    return 0;
  }

  // 0, or the errno of the failure.
  int replace(const std::string& target) {
    const endings::Hold hold;
    if (renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return errno;
    removing_.reset();
    name_.clear();
    return 0;
  }

 private:
  static void remove(const void* self) {
    const auto* version = static_cast<const NewVersion*>(self);
    unlinkat(version->folder_, version->name_.c_str(), 0);
  }

  int folder_ = -1;
  std::string name_;
  std::optional<endings::Step> removing_;
};

// Where --out leads: a regular file or a free name in a folder held open,
// or what is written directly.
struct OutputPlace {
  ortane::Descriptor folder;  // of `name`
  std::string name;
  bool exists = false;
  struct stat file {};  // the regular file `name`, when it exists
  ortane::Descriptor direct;    // open for writing: a FIFO, a device, what /dev/stdout names
};

// Opens for writing what is not replaced but written directly, and checks
// that it is still what was judged: the very one, and, unless it is one of
// the caller's own descriptors, still nothing another account may have put
// there for the caller (a link made to it since the walk).
std::string openDirect(const ortane::PathEnd& end, OutputPlace& place) {
  ortane::Descriptor opened(
      openat(end.folder.get(), end.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | end.noFollow()));
  struct stat status {};
  if (opened.get() < 0 || fstat(opened.get(), &status) != 0) return std::strerror(errno);
  if (status.st_dev != end.status.st_dev || status.st_ino != end.status.st_ino) {
    return "it was replaced as it was opened";
  }
  if (!end.namesOpenFile) {
    if (std::string fault = ortane::PlantedFault(end.shown, status, end.folderStatus); !fault.empty()) return fault;
  }
  // As fopen's "wb" truncates it; only now that it is known to be the one.
  if (S_ISREG(status.st_mode) && ftruncate(opened.get(), 0) != 0) return std::strerror(errno);
  place.direct = std::move(opened);
  return std::string();
}

// Follows `path` by descriptors (ortane::FollowPath), so that nothing
// swapped in after it was judged is followed or written: what is wrong, or
// an empty text.
std::string findOutput(const std::string& path, OutputPlace& place) {
  ortane::PathEnd end;
  if (const ortane::PathFault fault = ortane::FollowPath(path, end)) {
    // Short of the folder of the file, no file can be made.
    return (fault.onTheWay ? "cannot create a file in its folder: " : "") + fault.text();
  }
  if (end.exists && (!S_ISREG(end.status.st_mode) || end.namesOpenFile)) return openDirect(end, place);
  place.folder = std::move(end.folder);
  place.name = end.name;
  place.exists = end.exists;
  place.file = end.status;
  return std::string();
}

// Keeps `bytes` in the file of --out: what failed, or an empty text.
//
// A regular file, or a free name, gets its new content under a temporary
// name beside it, renamed over it only when all of it is written and on
// the disk: whatever fails, the file stays as it was, so --in and --out may
// name the same file. The new file keeps the permissions of the one it
// replaces, and its owner and group where the user may give them (the
// judging of findOutput has refused where fopen would not have written
// into that owner's file); a group it cannot keep is given no permissions.
// A free name gets the permissions the umask leaves, as fopen gives them.
// A link stays: the file it leads to is replaced. Anything else (a FIFO, a
// terminal, /dev/null) has no content to keep and is written directly:
// renaming over it would replace it.
std::string writeOutput(const std::string& path, const std::string& bytes) {
  OutputPlace place;
  const std::string fault = findOutput(path, place);
  if (!fault.empty()) return fault;
  if (place.direct.get() >= 0) {
    std::FILE* const file = fdopen(place.direct.get(), "wb");
    if (file == nullptr) return std::strerror(errno);
    place.direct.release();
    const int error = fillAndClose(file, bytes, false);
    return error == 0 ? std::string() : std::strerror(error);
  }
  const int folder = place.folder.get();
  // A rename asks nothing of the file it replaces: one the user may not
  // write is refused, as opening it for writing would be.
  if (place.exists && faccessat(folder, place.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    return std::strerror(errno);
  NewVersion version;
  int fd = -1;
  int error = version.make(folder, place.name, fd);
  if (error != 0) return std::string("cannot create a file in its folder: ") + std::strerror(error);
  const struct stat& present = place.file;
  mode_t mode = place.exists ? present.st_mode & 0777 : newFileMode();
  if (place.exists && fchown(fd, present.st_uid, present.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), present.st_gid) != 0) {
    mode &= static_cast<mode_t>(~S_IRWXG);
  }
  std::FILE* const file = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    error = errno;
    close(fd);
    return std::strerror(error);
  }
  error = fillAndClose(file, bytes, true);
  if (error == 0) error = version.replace(place.name);
  return error == 0 ? std::string() : std::strerror(error);
}

// ---- The provider's answers -------------------------------------------------

// Only the records the call reported on: a call that stops before it comes
// to the records leaves them as they were made.
void printRecords(const SigRcpSsfInformationListStruct* list, bool resultRecords) {
  int number = 1;
  for (const SigRcpSsfInformationListStruct* node = list; node != nullptr; node = node->next, ++number) {
    const SigRcpSsfInformation* record = node->info;
    if (record == nullptr || record->sigRcpResult == kNotReported) continue;
    std::printf("  record %d: %d %s\n", number, record->sigRcpResult, recordResultName(record->sigRcpResult));
    std::printf("    id: %.*s\n", record->strSigRcpIdL, reinterpret_cast<const char*>(record->strSigRcpId));
    if (!resultRecords) continue;
    // The profile holds the time texts, separated by a zero byte.
    const std::string times(reinterpret_cast<const char*>(record->strSigRcpProfile),
                            static_cast<size_t>(record->strSigRcpProfileL));
    for (size_t start = 0; start < times.size();) {
      const size_t end = std::min(times.find('\0', start), times.size());
      std::printf("    %s\n", times.substr(start, end - start).c_str());
      start = end + 1;
    }
    std::printf("    certificate: %d bytes\n", record->strSigRcpPasswordL);
  }
}

// The levels a trace context has on, as "1-7,9", or "none".
std::string levelsOn(TraceLevelFn isOn, const TSupportDbContext_* context) {
  constexpr unsigned kLastLevel = 31;
  std::string list;
  for (unsigned level = 1; level <= kLastLevel; ++level) {
    if (isOn(context, level) == 0) continue;
    unsigned last = level;
    while (last < kLastLevel && isOn(context, last + 1) != 0) ++last;
    if (!list.empty()) list += ',';
    list += std::to_string(level);
    if (last > level) list += "-" + std::to_string(last);
    level = last;
  }
  return list.empty() ? "none" : list;
}

// The provider gives the reason of a failure only to its trace (level 8).
// What the environment asked for is not what the trace does (a level list
// that names no level, a file that could not be opened), so the host asks
// the provider's trace context, and says only what it answers.
void pointAtTrace(const Provider& provider) {
  const auto* context = provider.data<TSupportDbContext_*>("velmora_db_ctx");
  const auto isOn = provider.function<TraceLevelFn>("support_print_is");
  if (context == nullptr || isOn == nullptr) {
    say("the reason is in the provider's trace at level 8 (ORTANE_TRACE=8); this provider does not say whether its "
        "trace is on, nor where it goes\n");
    return;
  }
  if (*context == nullptr) {
    say("the reason is in the provider's trace: run again with ORTANE_TRACE=8 (and ORTANE_TRACE_FILE=PATH to "
        "write it to a file instead of standard error)\n");
    return;
  }
  if (isOn(*context, 8) == 0) {
    say("the reason is in the provider's trace at level 8, which is off (levels on: %s): run again with "
        "ORTANE_TRACE=8\n",
        levelsOn(isOn, *context).c_str());
    return;
  }
  // The context was opened for the ORTANE_TRACE of this environment.
  const char* setting = secure_getenv("ORTANE_TRACE");
  const char* levels = setting != nullptr ? setting : "";
  // A support library older than support_print_file does not tell.
  const auto fileOf = provider.function<TraceFileFn>("support_print_file");
  if (fileOf == nullptr) {
    say("the reason is in the provider's trace (level 8, ORTANE_TRACE=%s), on standard error or in "
        "ORTANE_TRACE_FILE: this support library does not say which\n",
        levels);
  } else if (const char* file = fileOf(*context)) {
    say("the reason is in the provider's trace (level 8, ORTANE_TRACE=%s), in %s\n", levels, file);
  } else {
    say("the reason is in the provider's trace (level 8, ORTANE_TRACE=%s) above, on standard error\n", levels);
  }
}

int report(const char* operation, SAPRETURN result) {
  std::printf("%s: %d (%s)\n", operation, result, resultName(result));
  std::fflush(stdout);
  return result == SSF_API_OK ? 0 : kFailed;
}

// Whether a property of the provider, a list separated by ';', has `name`.
bool providerLists(const Provider& provider, const std::string& property, const std::string& name) {
  Output output(provider);
  const SAPRETURN result = provider.function<QueryFn>("SsfQueryProperties")(
      bytesOf(property), lengthOf(property), nullptr, 0, &output.data, &output.length);
  if (result != SSF_API_OK) return false;
  const std::string list = ";" + output.bytes() + ";";
  return list.find(";" + name + ";") != std::string::npos;
}

// Names the name a refusing code is about. Verify and develope answer
// UNKNOWN_FORMAT also for a message that is not of the kind they read; the
// provider's list of formats tells the two apart.
void nameRefusedName(const Provider& provider, const Options& options, SAPRETURN result) {
  if (result == SSF_API_UNKNOWN_HASHALG) {
    say("unknown hash \"%s\" (--hash)\n", hashOf(options).c_str());
  } else if (result == SSF_API_UNKNOWN_ENCRALG) {
    say("unknown encryption algorithm \"%s\" (--alg)\n", algorithmOf(options).c_str());
  } else if (result == SSF_API_UNKNOWN_FORMAT) {
    const std::string format = formatOf(options);
    const char* message = options.command->message;
    if (message != nullptr && providerLists(provider, "FORMATS", format)) {
      say("%s (--in) is not %s\n", value(options, "--in").c_str(), message);
    } else {
      say("unknown format \"%s\" (--format)\n", format.c_str());
    }
  }
}

// Reports the call, then keeps its output in the file of --out, if any.
int finish(const Provider& provider, const Options& options, const char* operation, SAPRETURN result,
           const Output& output) {
  const int status = report(operation, result);
  if (result != SSF_API_OK) {
    nameRefusedName(provider, options, result);
    pointAtTrace(provider);
    return status;
  }
  const std::string path = value(options, "--out");
  if (path.empty()) return status;
  const std::string fault = writeOutput(path, output.bytes());
  if (fault.empty()) return status;
  say("cannot write %s (--out): %s\n", path.c_str(), fault.c_str());
  return kFailed;
}

// ---- The commands -----------------------------------------------------------

int showVersion(const Provider& provider, const Options&) {
  Output output(provider);
  const SAPRETURN result = provider.function<VersionFn>("SsfVersion")(&output.data, &output.length);
  if (result != SSF_API_OK) {
    const int status = report("SsfVersion", result);
    pointAtTrace(provider);
    return status;
  }
  std::printf("%s\n", output.bytes().c_str());
  return 0;
}

int showProperties(const Provider& provider, const Options&) {
  static const char* const kNames[] = {"PROPERTIES", "FORMATS", "HASHALGS", "ENCRALGS", "SSF_POPUPS"};
  auto query = provider.function<QueryFn>("SsfQueryProperties");
  for (const char* name : kNames) {
    Output output(provider);
    const SAPRETURN result = query(reinterpret_cast<const SAP_B8*>(name), static_cast<SsfOctetlen>(std::strlen(name)),
                                   nullptr, 0, &output.data, &output.length);
    if (result != SSF_API_OK) {
      const int status = report("SsfQueryProperties", result);
      say("the property %s was refused\n", name);
      pointAtTrace(provider);
      return status;
    }
    std::printf("%-10s %s\n", name, output.bytes().c_str());
  }
  return 0;
}

int sign(const Provider& provider, const Options& options) {
  std::string input;
  RecordList signers(provider);
  if (!readOptionFile(options, "--in", input) || !buildList(options.records, signers)) return kUnusable;
  const std::string format = formatOf(options);
  Output output(provider);
  const SAPRETURN result = provider.function<SignFn>("SsfSign")(
      bytesOf(format), lengthOf(format), nullptr, 0, flag(options, "--no-certs") ? 0 : 1,
      flag(options, "--detached") ? 1 : 0, bytesOf(input), lengthOf(input), signers.get(), &output.data,
      &output.length);
  printRecords(signers.get(), false);
  return finish(provider, options, "SsfSign", result, output);
}

int addSign(const Provider& provider, const Options& options) {
  std::string message;
  std::string data;
  RecordList signer(provider);
  if (!readOptionFile(options, "--in", message) || !readOptionFile(options, "--data", data) ||
      !buildList(options.records, signer)) {
    return kUnusable;
  }
  const std::string format = formatOf(options);
  Output output(provider);
  const SAPRETURN result = provider.function<AddSignFn>("SsfAddSign")(
      bytesOf(format), lengthOf(format), nullptr, 0, flag(options, "--no-certs") ? 0 : 1, bytesOf(message),
      lengthOf(message), bytesOf(data), lengthOf(data), signer.get()->info, &output.data, &output.length);
  printRecords(signer.get(), false);
  return finish(provider, options, "SsfAddSign", result, output);
}

int verify(const Provider& provider, const Options& options) {
  std::string message;
  std::string data;
  if (!readOptionFile(options, "--in", message) || !readOptionFile(options, "--data", data)) return kUnusable;
  const std::string format = formatOf(options);
  const std::string pab = value(options, "--pab");
  RecordList results(provider);
  Output output(provider);
  const SAPRETURN result = provider.function<VerifyFn>("SsfVerify")(
      bytesOf(format), lengthOf(format), 0, bytesOf(message), lengthOf(message), bytesOf(data), lengthOf(data),
      bytesOf(pab), lengthOf(pab), 0, 0, results.address(), &output.data, &output.length);
  printRecords(results.get(), true);
  return finish(provider, options, "SsfVerify", result, output);
}

int envelope(const Provider& provider, const Options& options) {
  std::string input;
  RecordList recipients(provider);
  if (!readOptionFile(options, "--in", input) || !buildList(options.records, recipients)) return kUnusable;
  const std::string format = formatOf(options);
  const std::string algorithm = algorithmOf(options);
  const std::string pab = value(options, "--pab");
  Output output(provider);
  const SAPRETURN result = provider.function<EnvelopeFn>("SsfEnvelope")(
      bytesOf(format), lengthOf(format), bytesOf(algorithm), lengthOf(algorithm), bytesOf(input), lengthOf(input),
      bytesOf(pab), lengthOf(pab), 0, 0, recipients.get(), &output.data, &output.length);
  printRecords(recipients.get(), false);
  return finish(provider, options, "SsfEnvelope", result, output);
}

int develope(const Provider& provider, const Options& options) {
  std::string message;
  RecordList recipient(provider);
  if (!readOptionFile(options, "--in", message) || !buildList(options.records, recipient)) return kUnusable;
  const std::string format = formatOf(options);
  Output output(provider);
  const SAPRETURN result = provider.function<DevelopeFn>("SsfDevelope")(
      bytesOf(format), lengthOf(format), bytesOf(message), lengthOf(message), recipient.get()->info, &output.data,
      &output.length);
  printRecords(recipient.get(), false);
  return finish(provider, options, "SsfDevelope", result, output);
}

int digest(const Provider& provider, const Options& options) {
  std::string input;
  if (!readOptionFile(options, "--in", input)) return kUnusable;
  const std::string format = formatOf(options);
  const std::string hash = hashOf(options);
  Output output(provider);
  const SAPRETURN result = provider.function<DigestFn>("SsfDigest")(
      bytesOf(format), lengthOf(format), flag(options, "--detached") ? 1 : 0, bytesOf(input), lengthOf(input),
      bytesOf(hash), lengthOf(hash), &output.data, &output.length);
  return finish(provider, options, "SsfDigest", result, output);
}

const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
      {"version", showVersion, {}, Records::none, nullptr, nullptr},
      {"properties", showProperties, {}, Records::none, nullptr, nullptr},
      {"sign", sign, {"--in", "--out", "--format", "--detached", "--no-certs"}, Records::oneOrMore,
       "the signed message", nullptr},
      {"add-sign", addSign, {"--in", "--out", "--data", "--format", "--no-certs"}, Records::one,
       "the signed message", "a signed message"},
      {"verify", verify, {"--in", "--out", "--data", "--format", "--pab"}, Records::none, nullptr,
       "a signed message"},
      {"envelope", envelope, {"--in", "--out", "--format", "--alg", "--pab"}, Records::oneOrMore,
       "the enveloped message", nullptr},
      {"develope", develope, {"--in", "--out", "--format"}, Records::one, "the decrypted data",
       "an enveloped message"},
      {"digest", digest, {"--in", "--out", "--hash", "--format", "--detached"}, Records::none, "the digest",
       nullptr},
  };
  return kCommands;
}

const Command* findCommand(const std::string& name) {
  for (const Command& command : commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

int refuseCommandLine(const char* program) {
  say("the usage: %s --help\n", program);
  return kUnusable;
}

}  // namespace

int main(int argc, char** argv) {
  const char* library = "libvelmora.so";
  int next = 1;
  if (argc > 1 && std::strcmp(argv[1], "--lib") == 0) {
    if (argc < 3) {
      complain("--lib needs a value");
      return refuseCommandLine(argv[0]);
    }
    library = argv[2];
    next = 3;
  }
  if (next >= argc) {
    say("missing command\n%s", kUsage);
    return kUnusable;
  }
  Options options;
  options.command = findCommand(argv[next]);
  if (isHelp(argv[next])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.command == nullptr) {
    complain(std::string("unknown command: ") + argv[next]);
    return refuseCommandLine(argv[0]);
  }
  switch (parseOptions(argc, argv, next + 1, options)) {
    case Parsed::help:
      std::fputs(kUsage, stdout);
      return 0;
    case Parsed::refused:
      return refuseCommandLine(argv[0]);
    case Parsed::ok:
      break;
  }
  if (!checkRequired(options)) return refuseCommandLine(argv[0]);
  Provider provider(library);
  if (!providerUsable(provider, library)) return kFailed;
  return options.command->run(provider, options);
}
