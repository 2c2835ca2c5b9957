// The strings of SSF calls as the tests hand them in and hold them.
#ifndef VELMORA_TESTS_SSF_OUTPUT_H
#define VELMORA_TESTS_SSF_OUTPUT_H

#include <velmora/ssf.h>

#include <cstddef>
#include <string>

namespace testing_support {

// A string handed to an SSF call: its octets and its length.
inline const SAP_B8* bytes(const std::string& text) { return reinterpret_cast<const SAP_B8*>(text.data()); }
inline SsfOctetlen length(const std::string& text) { return static_cast<SsfOctetlen>(text.size()); }

inline std::string bytesOf(const SAP_B8* data, SsfOctetlen length) {
  if (data == nullptr || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// A malloc'd output of an SSF call, released as a host releases it.
struct Output {
  SAP_B8* data = nullptr;
  SsfOctetlen length = 0;
  Output() = default;
  ~Output() { SsfDELSsfOctetstring(&data, &length); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  std::string bytes() const { return bytesOf(data, length); }
};

}  // namespace testing_support

#endif
