// Conversion between named code sets and UTF-16LE through iconv.
#include <ortane/support.h>

#include <iconv.h>

#include <cerrno>
#include <string>

namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // The whole input converted, or false when it does not convert.
  bool run(const char* input, size_t length, std::string& output) {
    char chunk[1024];
    char* in = const_cast<char*>(input);
    size_t inLeft = length;
    while (true) {
      char* out = chunk;
      size_t outLeft = sizeof chunk;
      const size_t result = inLeft > 0 ? iconv(handle_, &in, &inLeft, &out, &outLeft)
                                       : iconv(handle_, nullptr, nullptr, &out, &outLeft);
      output.append(chunk, sizeof chunk - outLeft);
      if (result != static_cast<size_t>(-1)) {
        if (inLeft == 0 && out == chunk) return true;
        if (inLeft == 0) continue;  // flush what a stateful code set holds back
      } else if (errno != E2BIG) {
        return false;
      }
    }
  }

 private:
  iconv_t handle_;
};

// Hands out a converted text under the size-query rules: a null buffer asks
// for the size; a short buffer gets nothing and learns the size.
template <typename Unit>
unsigned deliver(const std::string& converted, Unit* buffer, size_t* count) {
  const size_t needed = converted.size() / sizeof(Unit);
  if (buffer == nullptr) {
    *count = needed;
    return SUPPORT_SIZE_RETURNED;
  }
  if (*count < needed) {
    *count = needed;
    return SUPPORT_MORE_DATA;
  }
  converted.copy(reinterpret_cast<char*>(buffer), converted.size());
  *count = needed;
  return 0;
}

}  // namespace

extern "C" {

unsigned support_to_utf16le(const char* codeSet, uint16_t* buffer, size_t* count, const char* text, size_t length) {
  if (codeSet == nullptr || count == nullptr || (text == nullptr && length > 0)) return SUPPORT_BAD_TEXT;
  Converter converter("UTF-16LE", codeSet);
  std::string converted;
  if (!converter.valid() || !converter.run(text, length, converted)) return SUPPORT_BAD_TEXT;
  return deliver(converted, buffer, count);
}

unsigned support_from_utf16le(const char* codeSet, char* buffer, size_t* count, const uint16_t* text, size_t units) {
  if (codeSet == nullptr || count == nullptr || (text == nullptr && units > 0)) return SUPPORT_BAD_TEXT;
  Converter converter(codeSet, "UTF-16LE");
  std::string converted;
  if (!converter.valid() || !converter.run(reinterpret_cast<const char*>(text), units * 2, converted)) {
    return SUPPORT_BAD_TEXT;
  }
  return deliver(converted, buffer, count);
}
}
