// Small helpers shared by the platform's libraries: failure reporting,
// wiped byte buffers, live-handle registries and UTF-32 text.
#ifndef MAVIK_UTIL_H
#define MAVIK_UTIL_H

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "mavik/wincrypt.h"

namespace mavik {

// Every failing platform call leaves a nonzero last error; these keep the
// setting and the return in one expression.
inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}
template <typename T>
inline T* FailNull(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Bytes that may hold a PIN or key material: overwritten before release.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const void* data, size_t size)
      : bytes_(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      Wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  ~SecretBytes() { Wipe(); }
  void Wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  void Assign(const void* data, size_t size) {
    Wipe();
    auto begin = static_cast<const unsigned char*>(data);
    bytes_.assign(begin, begin + size);
  }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  std::vector<unsigned char> bytes_;
};

// Handles are raw pointers; the registry tells a live handle of ours from a
// stale or foreign value so that misuse fails with an error, not a crash.
template <typename T>
class HandleRegistry {
 public:
  void Add(const T* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(object);
  }
  void Remove(const T* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(object);
  }
  bool Contains(const void* object) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(static_cast<const T*>(object)) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<const T*> live_;
};

// Size-query protocol of CryptoAPI outputs: a null buffer asks for the
// size, a short buffer fails with ERROR_MORE_DATA; both report the size.
inline BOOL CopyOut(const void* source, DWORD size, void* buffer, DWORD* bufferSize) {
  if (bufferSize == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (buffer == nullptr) {
    *bufferSize = size;
    return TRUE;
  }
  if (*bufferSize < size) {
    *bufferSize = size;
    return Fail(ERROR_MORE_DATA);
  }
  if (size != 0) std::memcpy(buffer, source, size);
  *bufferSize = size;
  return TRUE;
}

inline bool IsScalarValue(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// UTF-8 <-> UTF-32 (wchar_t); false on an invalid sequence or code point.
inline bool Utf8ToWide(const std::string& text, std::wstring& wide) {
  wide.clear();
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 4;
    if (extra == 4 || extra >= text.size() - i) return false;
    uint32_t c = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[extra] || !IsScalarValue(c)) return false;
    wide.push_back(static_cast<wchar_t>(c));
    i += extra + 1;
  }
  return true;
}

inline bool WideToUtf8(const wchar_t* wide, size_t count, std::string& text) {
  text.clear();
  for (size_t i = 0; i < count; ++i) {
    auto c = static_cast<uint32_t>(wide[i]);
    if (!IsScalarValue(c)) return false;
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (c >> 12)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (c >> 18)));
      text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace mavik

#endif
