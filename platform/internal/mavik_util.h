// Small helpers shared by the platform's libraries: failure reporting,
// wiped byte buffers, live-handle registries and UTF-32 text.
#ifndef MAVIK_UTIL_H
#define MAVIK_UTIL_H

#include <openssl/crypto.h>

#include <climits>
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
  if (size != 0 && source != nullptr) std::memcpy(buffer, source, size);
  *bufferSize = size;
  return TRUE;
}

// UTF-8 <-> UTF-32 (wchar_t) through the platform's code-page functions;
// false on an invalid sequence or code point.
inline bool Utf8ToWide(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  int size = static_cast<int>(text.size());
  int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (count <= 0) return false;
  wide.resize(static_cast<size_t>(count));
  return MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], count) == count;
}

inline bool WideToUtf8(const wchar_t* wide, size_t count, std::string& text) {
  text.clear();
  if (count == 0) return true;
  if (count > static_cast<size_t>(INT_MAX)) return false;
  int size = static_cast<int>(count);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  text.resize(static_cast<size_t>(bytes));
  return WideCharToMultiByte(CP_UTF8, 0, wide, size, &text[0], bytes, nullptr, nullptr) == bytes;
}

}  // namespace mavik

#endif
