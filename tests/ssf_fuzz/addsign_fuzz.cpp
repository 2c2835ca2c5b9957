// Fuzz target: SsfAddSign over arbitrary message bytes, signing with the key
// that has no PIN. The first byte chooses the format (its two low bits),
// whether the seeds' data goes along (bit 2) and whether the signer's
// certificate is added (bit 3). No time-stamp service is set, so the CAdES
// formats end after the message was read and the signer selected.
#include "fuzz_support.h"

using namespace ssffuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input input = split(data, size);
  const std::string format = kFormats[input.selector & 3];
  const bool withData = (input.selector & 4) != 0;
  const SAP_B8 includeCertificate = (input.selector & 8) != 0 ? 1 : 0;
  SubjectRecord signer;
  Output message;
  SsfAddSign(bytes(format), length(format), nullptr, 0, includeCertificate, input.message, input.length,
             withData ? bytes(kData) : nullptr, withData ? length(kData) : 0, signer.get(), &message.data,
             &message.length);
  return 0;
}
