// Fuzz target: SsfVerify over arbitrary message bytes. The first byte
// chooses the format (its two low bits), whether the seeds' data goes along
// as detached data (bit 2) and whether the current user's "My" store is the
// address book (bit 3).
#include "fuzz_support.h"

using namespace ssffuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input input = split(data, size);
  const std::string format = kFormats[input.selector & 3];
  const bool withData = (input.selector & 4) != 0;
  const std::string pab = (input.selector & 8) != 0 ? "uMy" : "";
  SigRcpSsfInformationListStruct* results = nullptr;
  Output content;
  SsfVerify(bytes(format), length(format), 0, input.message, input.length, withData ? bytes(kData) : nullptr,
            withData ? length(kData) : 0, bytes(pab), length(pab), 0, 0, &results, &content.data, &content.length);
  if (results != nullptr) SsfDELSigRcpSsfInfoList(&results);
  return 0;
}
