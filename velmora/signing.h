// Inner steps of the signing and digest operations: the bare GOST signature
// and hash, the CAdES message and its time-stamp enhancement.
#ifndef VELMORA_SIGNING_H
#define VELMORA_SIGNING_H

#include <mavik/wincrypt.h>
#include <velmora/ssf.h>

#include <functional>
#include <memory>

#include "handle_owners.h"
#include "velmora.h"

// Hashes the data with the signer's key and signs the hash. On success the
// malloc'd signature (in the order the platform gives it) and its length.
VELMORA_VISIBLE bool calc_simple_sign(unsigned long long provider, char* hashOid, unsigned int keySpec, char* data,
                                      int length, char** signature, int* signatureLength);

// Hashes the data in the provider context. On success the malloc'd hash
// value and its length.
VELMORA_VISIBLE bool calc_simple_hash(HCRYPTPROV provider, const char* hashOid, const unsigned char* data, int length,
                                      unsigned char** hashValue, int* hashLength);

// Adds a time stamp from `address` (null: the default service) to every
// signer of the CAdES message (signerIndex < 0) or to one. 0 on success with
// the message replaced by the enhanced one; otherwise the error, the message
// left as it was.
VELMORA_VISIBLE int EnhancePKCS7(unsigned char*& message, unsigned int& length, const char* address, int signerIndex);

namespace velmora {

// Hashes the data with the hash algorithm of `hashOid` in the provider's
// context; its failures are traced under the caller's name and leave the
// failing call's last error.
bool hashWithProvider(const char* caller, HCRYPTPROV provider, const char* hashOid, const unsigned char* data,
                      int length, HCRYPTHASH& hash);

// A message handle that encodes a CAdES signed message; null with the last
// error set when the CAdES library refuses.
HCRYPTMSG openCadesMessage(DWORD flags, CMSG_SIGNED_ENCODE_INFO& encodeInfo);

// A time-stamp service address as wide text; null when it does not convert,
// which leaves the enhancement to the default service.
std::unique_ptr<wchar_t[]> wideServiceAddress(const char* address);

// The time-stamp services in the order they are tried: the library's
// default one (a null address), then each of QX_SSF_ADD_TSP. `attempt`
// answers kNextService to go on with the next; any other answer ends the
// loop and is its answer. kNextService when every service was tried.
constexpr SAPRETURN kNextService = -1;
SAPRETURN eachTimeStampService(const std::function<SAPRETURN(const char* address)>& attempt);

}  // namespace velmora

#endif
