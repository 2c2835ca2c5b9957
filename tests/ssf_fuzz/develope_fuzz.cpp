// Fuzz target: SsfDevelope over arbitrary message bytes, for the recipient
// whose key has no PIN.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SSF_FUZZ_LEAK_CHECKS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define SSF_FUZZ_LEAK_CHECKS 1
#endif
#ifdef SSF_FUZZ_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

using namespace ssffuzz;

namespace {

// The GOST engine leaks an object identifier each time it decrypts a Magma
// or Kuznyechik message with OMAC (looking up the MAC attribute). OpenSSL
// has no frame pointers, so the leak cannot be told from ours by its stack
// without slowing every allocation: the allocations of such inputs are not
// leak-checked.
bool namesOmacCipher(const uint8_t* data, size_t size) {
  static const uint8_t kMagmaOmac[] = {0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x05, 0x01, 0x02};
  static const uint8_t kKuznyechikOmac[] = {0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x05, 0x02, 0x02};
  const uint8_t* end = data + size;
  return std::search(data, end, std::begin(kMagmaOmac), std::end(kMagmaOmac)) != end ||
         std::search(data, end, std::begin(kKuznyechikOmac), std::end(kKuznyechikOmac)) != end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kFormat = "PKCS7";
#ifdef SSF_FUZZ_LEAK_CHECKS
  const bool unchecked = namesOmacCipher(data, size);
  if (unchecked) __lsan_disable();
#else
  (void)namesOmacCipher;
#endif
  {
    SubjectRecord recipient;
    Output content;
    SsfDevelope(bytes(kFormat), length(kFormat), data,
                static_cast<SsfOctetlen>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), recipient.get(), &content.data,
                &content.length);
  }
#ifdef SSF_FUZZ_LEAK_CHECKS
  if (unchecked) __lsan_enable();
#endif
  return 0;
}
