// A small SSF host: it loads libvelmora.so at run time, as a host
// application does, and calls the provider's exported functions on files.
//
//   ssfhost [--lib PATH] version
//   ssfhost [--lib PATH] properties
//   ssfhost [--lib PATH] sign      --in FILE --out FILE [--format F] [--detached] [--no-certs] RECORD...
//   ssfhost [--lib PATH] add-sign  --in SIGNED --out FILE [--data FILE] [--format F] [--no-certs] RECORD
//   ssfhost [--lib PATH] verify    --in SIGNED [--data FILE] [--out FILE] [--format F] [--pab STORE]
//   ssfhost [--lib PATH] envelope  --in FILE --out FILE [--alg NAME] [--pab STORE] RECORD...
//   ssfhost [--lib PATH] develope  --in FILE --out FILE RECORD
//   ssfhost [--lib PATH] digest    --in FILE --out FILE --hash NAME [--format F] [--detached]
//
// A RECORD is --id TEXT, optionally followed by --profile TEXT and
// --pin-file PATH (the PIN is the file's first line; "-" reads standard
// input). PINs are never taken from the command line.
#include <velmora/ssf.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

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
using InsertRecordFn = decltype(&SsfINSSigRcpSsfInfo);
using DeleteListFn = decltype(&SsfDELSigRcpSsfInfoList);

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

 private:
  void* handle_;
};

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

  bool add(const std::string& id, const std::string& profile, std::string& pin) {
    SigRcpSsfInformation* record = nullptr;
    const SAPRETURN made = provider_.function<NewRecordFn>("SsfNEWSigRcpSsfInfo")(
        bytesOf(id), lengthOf(id), nullptr, 0, bytesOf(profile), lengthOf(profile), bytesOf(pin), lengthOf(pin), 0,
        &record);
    wipe(pin);
    return made == SSF_API_OK && provider_.function<InsertRecordFn>("SsfINSSigRcpSsfInfo")(record, &list_) == 0;
  }
  SigRcpSsfInformationListStruct* get() const { return list_; }
  SigRcpSsfInformationListStruct** address() { return &list_; }

  static void wipe(std::string& secret) {
    volatile char* bytes = secret.empty() ? nullptr : &secret[0];
    for (size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
    secret.clear();
  }

 private:
  const Provider& provider_;
  SigRcpSsfInformationListStruct* list_ = nullptr;
};

struct RecordOption {
  std::string id;
  std::string profile;
  std::string pinFile;
};

struct Options {
  std::string command;
  std::map<std::string, std::string> values;  // --in, --out, --data, --format, --alg, --pab, --hash
  std::map<std::string, bool> flags;          // --detached, --no-certs
  std::vector<RecordOption> records;
};

bool parseOptions(int argc, char** argv, int next, Options& options) {
  static const char* const kValues[] = {"--in", "--out", "--data", "--format", "--alg", "--pab", "--hash"};
  options.command = argv[next++];
  for (; next < argc; ++next) {
    const std::string option = argv[next];
    if (option == "--detached" || option == "--no-certs") {
      options.flags[option] = true;
      continue;
    }
    if (next + 1 >= argc) return false;
    const std::string value = argv[++next];
    if (option == "--id") {
      options.records.push_back({value, "", ""});
    } else if ((option == "--profile" || option == "--pin-file") && !options.records.empty()) {
      (option == "--profile" ? options.records.back().profile : options.records.back().pinFile) = value;
    } else if (std::find(std::begin(kValues), std::end(kValues), option) != std::end(kValues)) {
      options.values[option] = value;
    } else {
      return false;
    }
  }
  return true;
}

std::string value(const Options& options, const char* name, const std::string& fallback = "") {
  const auto found = options.values.find(name);
  return found == options.values.end() ? fallback : found->second;
}

bool flag(const Options& options, const char* name) { return options.flags.count(name) != 0; }

bool readFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The first line of the PIN file, or of standard input for "-".
bool readPin(const std::string& path, std::string& pin) {
  pin.clear();
  if (path.empty()) return true;
  if (path == "-") {
    std::getline(std::cin, pin);
    return true;
  }
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, pin);
  return true;
}

bool buildList(const std::vector<RecordOption>& records, RecordList& list) {
  for (const RecordOption& record : records) {
    std::string pin;
    if (!readPin(record.pinFile, pin)) {
      std::fprintf(stderr, "cannot read the PIN file %s\n", record.pinFile.c_str());
      return false;
    }
    if (!list.add(record.id, record.profile, pin)) {
      std::fprintf(stderr, "cannot make the record of %s\n", record.id.c_str());
      return false;
    }
  }
  return true;
}

const char* recordResultName(SAPRETURN result) {
  switch (result) {
    case 0: return "OK";
    case 22: return "UNKNOWN";
    case 23: return "UNKNOWN_PROFILE";
    case 24: return "INVALID_PROFILE";
    case 25: return "INVALID_PASSWORD";
    case 26: return "NOCERTIFICATE";
    case 27: return "NOT_OK";
    case 28: return "UNDEFINED";
    default: return "?";
  }
}

void printRecords(const SigRcpSsfInformationListStruct* list, bool resultRecords) {
  int number = 1;
  for (const SigRcpSsfInformationListStruct* node = list; node != nullptr; node = node->next, ++number) {
    const SigRcpSsfInformation* record = node->info;
    if (record == nullptr) continue;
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

int report(const char* operation, SAPRETURN result) {
  std::printf("%s: %d%s\n", operation, result, result == SSF_API_OK ? " (OK)" : "");
  return result == SSF_API_OK ? 0 : 1;
}

int finish(const char* operation, SAPRETURN result, const Output& output, const std::string& path) {
  if (result == SSF_API_OK && !path.empty() && !writeFile(path, output.bytes())) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  return report(operation, result);
}

int showVersion(const Provider& provider) {
  Output output(provider);
  const SAPRETURN result = provider.function<VersionFn>("SsfVersion")(&output.data, &output.length);
  if (result != SSF_API_OK) return report("SsfVersion", result);
  std::printf("%s\n", output.bytes().c_str());
  return 0;
}

int showProperties(const Provider& provider) {
  static const char* const kNames[] = {"PROPERTIES", "FORMATS", "HASHALGS", "ENCRALGS", "SSF_POPUPS"};
  auto query = provider.function<QueryFn>("SsfQueryProperties");
  for (const char* name : kNames) {
    Output output(provider);
    const SAPRETURN result = query(reinterpret_cast<const SAP_B8*>(name), static_cast<SsfOctetlen>(std::strlen(name)),
                                   nullptr, 0, &output.data, &output.length);
    if (result != SSF_API_OK) return report("SsfQueryProperties", result);
    std::printf("%-10s %s\n", name, output.bytes().c_str());
  }
  return 0;
}

int sign(const Provider& provider, const Options& options) {
  std::string input;
  RecordList signers(provider);
  if (!readFile(value(options, "--in"), input) || !buildList(options.records, signers)) return 2;
  const std::string format = value(options, "--format", "PKCS7");
  Output output(provider);
  const SAPRETURN result = provider.function<SignFn>("SsfSign")(
      bytesOf(format), lengthOf(format), nullptr, 0, flag(options, "--no-certs") ? 0 : 1,
      flag(options, "--detached") ? 1 : 0, bytesOf(input), lengthOf(input), signers.get(), &output.data,
      &output.length);
  printRecords(signers.get(), false);
  return finish("SsfSign", result, output, value(options, "--out"));
}

int addSign(const Provider& provider, const Options& options) {
  std::string message;
  std::string data;
  RecordList signer(provider);
  if (!readFile(value(options, "--in"), message) || options.records.size() != 1 ||
      !buildList(options.records, signer)) {
    return 2;
  }
  if (!value(options, "--data").empty() && !readFile(value(options, "--data"), data)) return 2;
  const std::string format = value(options, "--format", "PKCS7");
  Output output(provider);
  const SAPRETURN result = provider.function<AddSignFn>("SsfAddSign")(
      bytesOf(format), lengthOf(format), nullptr, 0, flag(options, "--no-certs") ? 0 : 1, bytesOf(message),
      lengthOf(message), bytesOf(data), lengthOf(data), signer.get()->info, &output.data, &output.length);
  printRecords(signer.get(), false);
  return finish("SsfAddSign", result, output, value(options, "--out"));
}

int verify(const Provider& provider, const Options& options) {
  std::string message;
  std::string data;
  if (!readFile(value(options, "--in"), message)) return 2;
  if (!value(options, "--data").empty() && !readFile(value(options, "--data"), data)) return 2;
  const std::string format = value(options, "--format", "PKCS7");
  const std::string pab = value(options, "--pab");
  RecordList results(provider);
  Output output(provider);
  const SAPRETURN result = provider.function<VerifyFn>("SsfVerify")(
      bytesOf(format), lengthOf(format), 0, bytesOf(message), lengthOf(message), bytesOf(data), lengthOf(data),
      bytesOf(pab), lengthOf(pab), 0, 0, results.address(), &output.data, &output.length);
  printRecords(results.get(), true);
  return finish("SsfVerify", result, output, value(options, "--out"));
}

int envelope(const Provider& provider, const Options& options) {
  std::string input;
  RecordList recipients(provider);
  if (!readFile(value(options, "--in"), input) || !buildList(options.records, recipients)) return 2;
  const std::string format = value(options, "--format", "PKCS7");
  const std::string algorithm = value(options, "--alg", "GOST28147");
  const std::string pab = value(options, "--pab");
  Output output(provider);
  const SAPRETURN result = provider.function<EnvelopeFn>("SsfEnvelope")(
      bytesOf(format), lengthOf(format), bytesOf(algorithm), lengthOf(algorithm), bytesOf(input), lengthOf(input),
      bytesOf(pab), lengthOf(pab), 0, 0, recipients.get(), &output.data, &output.length);
  printRecords(recipients.get(), false);
  return finish("SsfEnvelope", result, output, value(options, "--out"));
}

int develope(const Provider& provider, const Options& options) {
  std::string message;
  RecordList recipient(provider);
  if (!readFile(value(options, "--in"), message) || options.records.size() != 1 ||
      !buildList(options.records, recipient)) {
    return 2;
  }
  const std::string format = value(options, "--format", "PKCS7");
  Output output(provider);
  const SAPRETURN result = provider.function<DevelopeFn>("SsfDevelope")(
      bytesOf(format), lengthOf(format), bytesOf(message), lengthOf(message), recipient.get()->info, &output.data,
      &output.length);
  printRecords(recipient.get(), false);
  return finish("SsfDevelope", result, output, value(options, "--out"));
}

int digest(const Provider& provider, const Options& options) {
  std::string input;
  if (!readFile(value(options, "--in"), input)) return 2;
  const std::string format = value(options, "--format", "PKCS7");
  const std::string hash = value(options, "--hash", "GOST2012");
  Output output(provider);
  const SAPRETURN result = provider.function<DigestFn>("SsfDigest")(
      bytesOf(format), lengthOf(format), flag(options, "--detached") ? 1 : 0, bytesOf(input), lengthOf(input),
      bytesOf(hash), lengthOf(hash), &output.data, &output.length);
  return finish("SsfDigest", result, output, value(options, "--out"));
}

}  // namespace

int main(int argc, char** argv) {
  const char* library = "libvelmora.so";
  int next = 1;
  if (argc > 2 && std::strcmp(argv[1], "--lib") == 0) {
    library = argv[2];
    next = 3;
  }
  Options options;
  if (next >= argc || !parseOptions(argc, argv, next, options)) {
    std::fprintf(stderr,
                 "usage: %s [--lib PATH] version|properties|sign|add-sign|verify|envelope|develope|digest "
                 "[options]\n",
                 argv[0]);
    return 2;
  }
  Provider provider(library);
  if (!provider.loaded()) {
    std::fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
    return 1;
  }
  const std::string& command = options.command;
  if (command == "version") return showVersion(provider);
  if (command == "properties") return showProperties(provider);
  if (command == "sign") return sign(provider, options);
  if (command == "add-sign") return addSign(provider, options);
  if (command == "verify") return verify(provider, options);
  if (command == "envelope") return envelope(provider, options);
  if (command == "develope") return develope(provider, options);
  if (command == "digest") return digest(provider, options);
  std::fprintf(stderr, "unknown command: %s\n", command.c_str());
  return 2;
}
