// Fuzz target: SsfDigest over arbitrary data. The first byte chooses the
// form (its three low bits: the four format names and the two raw forms),
// whether a digested message leaves the data out (bit 3) and the hash
// algorithm (its four high bits).
#include "fuzz_support.h"

using namespace ssffuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kForms[] = {"PKCS7", "PKCS7_ANY", "CADES", "PKCS7_CADES", "RAW_GOST", "RAW_GOST_INVERTED"};
  static const char* const kHashes[] = {"SHA1",         "GOST3411",     "GOST-R-34.11-94",
                                        "GOST2012-256", "GOST-R-34.11-2012-256", "GOST2012-512",
                                        "GOST-R-34.11-2012-512",         "MD2",          "MD5"};
  const Input input = split(data, size);
  const std::string form = kForms[(input.selector & 7) % 6];
  const std::string hash = kHashes[(input.selector >> 4) % 9];
  const SAP_B8 detached = (input.selector & 8) != 0 ? 1 : 0;
  Output output;
  SsfDigest(bytes(form), length(form), detached, input.message, input.length, bytes(hash), length(hash), &output.data,
            &output.length);
  return 0;
}
