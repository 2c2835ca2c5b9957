// Small owners of the platform handles and blocks an SSF operation holds.
// Releasing never changes the last error: an operation reports the error of
// the call that failed, after its owners have let go.
#ifndef VELMORA_HANDLE_OWNERS_H
#define VELMORA_HANDLE_OWNERS_H

#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

namespace velmora {

// Keeps the last error across a release.
template <typename Release>
void releaseKeepingError(Release release) {
  const DWORD saved = GetLastError();
  release();
  SetLastError(saved);
}

template <typename Handle, typename Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Handle get() const { return handle_; }
  Handle release() { return std::exchange(handle_, Handle()); }
  explicit operator bool() const { return handle_ != Handle(); }
  void reset(Handle handle = Handle()) {
    if (handle_ != Handle()) releaseKeepingError([this] { Traits::release(handle_); });
    handle_ = handle;
  }
  // Releases the handle and answers the release call, for callers that check it.
  BOOL close() {
    const BOOL closed = Traits::release(handle_);
    handle_ = Handle();
    return closed;
  }

 private:
  Handle handle_ = Handle();
};

struct StoreTraits {
  static BOOL release(HCERTSTORE store) { return CertCloseStore(store, 0); }
};
struct MessageTraits {
  static BOOL release(HCRYPTMSG message) { return CryptMsgClose(message); }
};
struct ProviderTraits {
  static BOOL release(HCRYPTPROV provider) { return CryptReleaseContext(provider, 0); }
};
struct CertificateTraits {
  static BOOL release(PCCERT_CONTEXT certificate) { return CertFreeCertificateContext(certificate); }
};
struct HashTraits {
  static BOOL release(HCRYPTHASH hash) { return CryptDestroyHash(hash); }
};

using StoreHandle = UniqueHandle<HCERTSTORE, StoreTraits>;
using MessageHandle = UniqueHandle<HCRYPTMSG, MessageTraits>;
using ProviderContext = UniqueHandle<HCRYPTPROV, ProviderTraits>;
using HashHandle = UniqueHandle<HCRYPTHASH, HashTraits>;
using CertificateRef = UniqueHandle<PCCERT_CONTEXT, CertificateTraits>;

// A malloc'd block on its way to the host: every output, copy and record
// string the provider hands over is made here and released by the host
// with the SSF release functions.
class OutputBlock {
 public:
  OutputBlock() = default;
  ~OutputBlock() { std::free(data_); }
  OutputBlock(const OutputBlock&) = delete;
  OutputBlock& operator=(const OutputBlock&) = delete;

  bool allocate(size_t size) {
    std::free(data_);
    data_ = static_cast<SAP_B8*>(std::malloc(size > 0 ? size : 1));
    if (data_ == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    size_ = data_ != nullptr ? size : 0;
    return data_ != nullptr;
  }
  // A block holding a copy of `size` bytes.
  bool copyOf(const void* bytes, size_t size) {
    if (!allocate(size)) return false;
    if (size > 0) std::memcpy(data_, bytes, size);
    return true;
  }
  // Takes a block the platform or a helper allocated with malloc.
  void adopt(SAP_B8* data, size_t size) {
    std::free(data_);
    data_ = data;
    size_ = size;
  }
  SAP_B8* get() const { return data_; }
  size_t size() const { return size_; }
  // The bytes handed to the host may be fewer than the block holds.
  void resize(size_t size) { size_ = size; }
  SAP_B8* release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }
  // Hands the block over: its pointer and length through the host's
  // output arguments (the length only where one is given).
  void handTo(SAP_B8** output, SsfOctetlen* outputLength) {
    if (outputLength != nullptr) *outputLength = static_cast<SsfOctetlen>(size_);
    *output = release();
  }

 private:
  SAP_B8* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace velmora

#endif
