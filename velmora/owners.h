// Small owners of the platform handles and blocks an SSF operation holds.
// Releasing never changes the last error: an operation reports the error of
// the call that failed, after its owners have let go.
#ifndef VELMORA_OWNERS_H
#define VELMORA_OWNERS_H

#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include <cstdlib>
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

  Handle get() const { return handle_; }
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

// A malloc'd block on its way to the host.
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
    return data_ != nullptr;
  }
  // Takes a block the platform or a helper allocated with malloc.
  void adopt(SAP_B8* data) {
    std::free(data_);
    data_ = data;
  }
  SAP_B8* get() const { return data_; }
  SAP_B8* release() { return std::exchange(data_, nullptr); }

 private:
  SAP_B8* data_ = nullptr;
};

// Reads a message parameter of unknown size (content, encoded message) into
// a block for the host; which step failed decides the operation's result.
enum class ReadOut { done, sizeFailed, noMemory, readFailed };
inline ReadOut readMessageParam(HCRYPTMSG message, DWORD param, OutputBlock& block, DWORD& size) {
  if (!CryptMsgGetParam(message, param, 0, nullptr, &size)) return ReadOut::sizeFailed;
  if (!block.allocate(size)) return ReadOut::noMemory;
  if (!CryptMsgGetParam(message, param, 0, block.get(), &size)) return ReadOut::readFailed;
  return ReadOut::done;
}

// An indexed message parameter (signer or recipient information, a carried
// certificate) in a zero-filled buffer of its own; false when a call fails.
inline bool readIndexedParam(HCRYPTMSG message, DWORD param, DWORD index, std::vector<BYTE>& value) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, param, index, nullptr, &size)) return false;
  value.assign(size, 0);
  if (!CryptMsgGetParam(message, param, index, value.data(), &size)) return false;
  value.resize(size);
  return true;
}

}  // namespace velmora

#endif
