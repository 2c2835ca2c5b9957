// The CAdES steps of signing: the CAdES signed message and its enhancement
// with a time stamp to the CAdES-X Long Type 1 message.
#include <sellow/cades.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "message.h"
#include "handle_owners.h"
#include "signing.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Keeps the count, which includes the zero byte, within int for the cast in wideServiceAddress.
constexpr size_t kLongestAddress = 0x3FFFFFFF;

// A failure whose last error reads as success is reported as unexpected.
int lastFailure() {
  const DWORD error = GetLastError();
  return static_cast<int>(error != 0 ? error : static_cast<DWORD>(E_UNEXPECTED));
}

}  // namespace

namespace velmora {

// Gives null when the address is too long, memory runs out or the conversion fails; `address`
// itself must not be null, since its length is taken first.
std::unique_ptr<wchar_t[]> wideServiceAddress(const char* address) {
  const size_t count = std::strlen(address) + 1;
  if (count > kLongestAddress) return nullptr;
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[count]());
  if (!wide) return nullptr;
  if (MultiByteToWideChar(CP_ACP, 0, address, -1, wide.get(), static_cast<int>(count)) == 0) return nullptr;
  return wide;
}

// The null address goes first, then the configured ones in order, and only kNextService moves on
// to the next. With two services there are at most three attempts; if the last also gives
// kNextService, the caller gets that value back.
SAPRETURN eachTimeStampService(const std::function<SAPRETURN(const char* address)>& attempt) {
  SAPRETURN result = attempt(nullptr);
  for (auto service = gConfig.tspServices.begin(); result == kNextService && service != gConfig.tspServices.end();
       ++service) {
    result = attempt(service->c_str());
  }
  return result;
}

HCRYPTMSG openCadesMessage(DWORD flags, CMSG_SIGNED_ENCODE_INFO& encodeInfo) {
  CADES_ENCODE_INFO cadesInfo{};
  cadesInfo.dwSize = sizeof cadesInfo;
  cadesInfo.pSignedEncodeInfo = &encodeInfo;
  return CadesMsgOpenToEncode(kEncoding, flags, &cadesInfo, nullptr, nullptr);
}

}  // namespace velmora

// Returns 0 or an error code. `message` must be a block that std::free can release; it and
// `length` change only on success, so after a failure the caller still owns the old message.
int EnhancePKCS7(unsigned char*& message, unsigned int& length, const char* address, int signerIndex) {
  velmora::MessageHandle handle;
  if (velmora::decodeMessage(handle, 0, message, static_cast<SsfOctetlen>(length)) != velmora::Decoding::done) {
    return lastFailure();
  }

  CADES_SIGN_PARA enhance{};
  enhance.dwSize = sizeof enhance;
  enhance.dwCadesType = CADES_X_LONG_TYPE_1;
  // Both outlive the block that fills them because `enhance` points to them until the enhancement
  // call returns.
  CADES_SERVICE_PARA service{};
  std::unique_ptr<wchar_t[]> serviceAddress;
  if (address != nullptr) {
    serviceAddress = velmora::wideServiceAddress(address);
    service.dwSize = sizeof service;
    service.wszAddress = serviceAddress.get();
    enhance.pTspService = &service;
  }
  // A negative index enhances the signatures of all signers, any other only that signer's.
  const BOOL enhanced = signerIndex < 0
                            ? CadesMsgEnhanceSignatureAll(handle.get(), &enhance)
                            : CadesMsgEnhanceSignature(handle.get(), static_cast<DWORD>(signerIndex), &enhance);
  if (!enhanced) return lastFailure();

  velmora::OutputBlock result;
  if (velmora::readMessageParam(handle.get(), CMSG_ENCODED_MESSAGE, result) != velmora::ReadOut::done) {
    return lastFailure();
  }
  // The old block goes only once the new message has been read out in full; release() then passes
  // the new one to the caller.
  std::free(message);
  length = static_cast<unsigned int>(result.size());
  message = result.release();
  return 0;
}
