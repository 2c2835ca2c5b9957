// A small SSF host: it loads libvelmora.so at run time, as a host
// application does, and calls the provider's exported functions.
//
//   ssfhost [--lib PATH] version
//   ssfhost [--lib PATH] properties
//   ssfhost [--lib PATH] sign FORMAT ID PROFILE PIN-FILE INPUT OUTPUT
//
// sign: one signer chosen by ID (distinguished name or certificate hash)
// from the store PROFILE names ("" for "My"); its PIN is the first line of
// PIN-FILE ("-": no PIN), never a command-line argument.
#include <velmora/ssf.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using VersionFn = SAPRETURN (*)(SAP_B8**, SsfOctetlen*);
using QueryFn = SAPRETURN (*)(const SAP_B8*, SsfOctetlen, const SAP_B8*, SsfOctetlen, SAP_B8**, SsfOctetlen*);
using ReleaseFn = SAPRETURN (*)(SAP_B8**, SsfOctetlen*);
using NewRecordFn = SAPRETURN (*)(const SAP_B8*, SsfOctetlen, const SAP_B8*, SsfOctetlen, const SAP_B8*, SsfOctetlen,
                                  const SAP_B8*, SsfOctetlen, SAPRETURN, SigRcpSsfInformation**);
using InsertRecordFn = SAPRETURN (*)(SigRcpSsfInformation*, SigRcpSsfInformationListStruct**);
using DeleteListFn = SAPRETURN (*)(SigRcpSsfInformationListStruct**);
using SignFn = SAPRETURN (*)(const SAP_B8*, SsfOctetlen, const SAP_B8*, SsfOctetlen, SAP_B8, SAP_B8, const SAP_B8*,
                             SsfOctetlen, SigRcpSsfInformationListStruct*, SAP_B8**, SsfOctetlen*);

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

std::string takeOutput(const Provider& provider, SAP_B8*& data, SsfOctetlen& length) {
  std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  provider.function<ReleaseFn>("SsfDELSsfOctetstring")(&data, &length);
  return text;
}

int showVersion(const Provider& provider) {
  SAP_B8* data = nullptr;
  SsfOctetlen length = 0;
  const SAPRETURN result = provider.function<VersionFn>("SsfVersion")(&data, &length);
  if (result != SSF_API_OK) {
    std::fprintf(stderr, "SsfVersion: %d\n", result);
    return 1;
  }
  std::printf("%s\n", takeOutput(provider, data, length).c_str());
  return 0;
}

int showProperties(const Provider& provider) {
  static const char* const kNames[] = {"PROPERTIES", "FORMATS", "HASHALGS", "ENCRALGS", "SSF_POPUPS"};
  auto query = provider.function<QueryFn>("SsfQueryProperties");
  for (const char* name : kNames) {
    SAP_B8* data = nullptr;
    SsfOctetlen length = 0;
    const SAPRETURN result = query(reinterpret_cast<const SAP_B8*>(name), static_cast<SsfOctetlen>(std::strlen(name)),
                                   nullptr, 0, &data, &length);
    if (result != SSF_API_OK) {
      std::fprintf(stderr, "SsfQueryProperties(%s): %d\n", name, result);
      return 1;
    }
    std::printf("%-10s %s\n", name, takeOutput(provider, data, length).c_str());
  }
  return 0;
}

const SAP_B8* bytes(const std::string& text) { return reinterpret_cast<const SAP_B8*>(text.data()); }
SsfOctetlen lengthOf(const std::string& text) { return static_cast<SsfOctetlen>(text.size()); }

bool readFile(const std::string& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// The signer list of one record, released when it goes; the PIN copy is
// overwritten by the provider's release function.
class SignerList {
 public:
  explicit SignerList(const Provider& provider) : provider_(provider) {}
  ~SignerList() {
    if (list_ != nullptr) provider_.function<DeleteListFn>("SsfDELSigRcpSsfInfoList")(&list_);
  }
  SignerList(const SignerList&) = delete;
  SignerList& operator=(const SignerList&) = delete;

  bool add(const std::string& id, const std::string& profile, const std::string& pin) {
    SigRcpSsfInformation* record = nullptr;
    if (provider_.function<NewRecordFn>("SsfNEWSigRcpSsfInfo")(bytes(id), lengthOf(id), nullptr, 0, bytes(profile),
                                                                lengthOf(profile), bytes(pin), lengthOf(pin), 0,
                                                                &record) != SSF_API_OK) {
      return false;
    }
    return provider_.function<InsertRecordFn>("SsfINSSigRcpSsfInfo")(record, &list_) == SSF_API_OK;
  }
  SigRcpSsfInformationListStruct* get() const { return list_; }

 private:
  const Provider& provider_;
  SigRcpSsfInformationListStruct* list_ = nullptr;
};

int signFile(const Provider& provider, char** arguments) {
  const std::string format = arguments[0];
  const std::string id = arguments[1];
  const std::string profile = arguments[2];
  std::string pin;
  if (std::strcmp(arguments[3], "-") != 0) {
    if (!readFile(arguments[3], pin)) {
      std::fprintf(stderr, "cannot read the PIN file\n");
      return 1;
    }
    pin = pin.substr(0, pin.find_first_of("\r\n"));
  }
  std::string input;
  if (!readFile(arguments[4], input)) {
    std::fprintf(stderr, "cannot read %s\n", arguments[4]);
    return 1;
  }
  SignerList signers(provider);
  if (!signers.add(id, profile, pin)) {
    std::fprintf(stderr, "cannot make the signer record\n");
    return 1;
  }
  std::fill(pin.begin(), pin.end(), ' ');

  SAP_B8* data = nullptr;
  SsfOctetlen length = 0;
  const SAPRETURN result = provider.function<SignFn>("SsfSign")(bytes(format), lengthOf(format), nullptr, 0, 1, 0,
                                                                bytes(input), lengthOf(input), signers.get(), &data,
                                                                &length);
  if (result != SSF_API_OK) {
    std::fprintf(stderr, "SsfSign: %d (signer result %d)\n", result, signers.get()->info->sigRcpResult);
    return 1;
  }
  const std::string output = takeOutput(provider, data, length);
  std::ofstream(arguments[5], std::ios::binary).write(output.data(), static_cast<std::streamsize>(output.size()));
  std::printf("signed %zu bytes as %s: %zu bytes in %s\n", input.size(), format.c_str(), output.size(), arguments[5]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* library = "libvelmora.so";
  int next = 1;
  if (argc > 2 && std::strcmp(argv[1], "--lib") == 0) {
    library = argv[2];
    next = 3;
  }
  if (next >= argc) {
    std::fprintf(stderr, "usage: %s [--lib PATH] version|properties|sign FORMAT ID PROFILE PIN-FILE INPUT OUTPUT\n",
                 argv[0]);
    return 2;
  }
  Provider provider(library);
  if (!provider.loaded()) {
    std::fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
    return 1;
  }
  const std::string command = argv[next];
  if (command == "version") return showVersion(provider);
  if (command == "properties") return showProperties(provider);
  if (command == "sign" && argc - next == 7) return signFile(provider, argv + next + 1);
  std::fprintf(stderr, "unknown command: %s\n", command.c_str());
  return 2;
}
