// A small SSF host: it loads libvelmora.so at run time, as a host
// application does, and calls the provider's exported functions.
//
//   ssfhost [--lib PATH] version
//   ssfhost [--lib PATH] properties
#include <velmora/ssf.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using VersionFn = SAPRETURN (*)(SAP_B8**, SsfOctetlen*);
using QueryFn = SAPRETURN (*)(const SAP_B8*, SsfOctetlen, const SAP_B8*, SsfOctetlen, SAP_B8**, SsfOctetlen*);
using ReleaseFn = SAPRETURN (*)(SAP_B8**, SsfOctetlen*);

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

}  // namespace

int main(int argc, char** argv) {
  const char* library = "libvelmora.so";
  int next = 1;
  if (argc > 2 && std::strcmp(argv[1], "--lib") == 0) {
    library = argv[2];
    next = 3;
  }
  if (next >= argc) {
    std::fprintf(stderr, "usage: %s [--lib PATH] version|properties\n", argv[0]);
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
  std::fprintf(stderr, "unknown command: %s\n", command.c_str());
  return 2;
}
