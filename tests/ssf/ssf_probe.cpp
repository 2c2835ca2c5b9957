// A host that links libvelmora.so and runs one scenario named on its command
// line, printing what it saw; the tests start it with the environment of
// each case, since the provider reads its configuration when it loads.
#include <velmora/ssf.h>

#include <mavik/wincompat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velmora.h"

namespace {

unsigned long hexArgument(const char* text) { return std::strtoul(text, nullptr, 16); }

int printConfig() {
  std::printf("verifyCertFlags=%08x\n", gConfig.verifyCertFlags);
  std::printf("verifyCertFlagsOnSelect=%08x\n", gConfig.verifyCertFlagsOnSelect);
  std::printf("verifyCertOnSign=%d\n", gConfig.verifyCertOnSign);
  std::printf("verifyCertAcceptableStatus=%08x\n", gConfig.verifyCertAcceptableStatus);
  std::printf("userIdIsCertHash=%d\n", gConfig.userIdIsCertHash);
  std::printf("askPinWhenEmpty=%d\n", gConfig.askPinWhenEmpty);
  std::printf("tspServices=%zu", gConfig.tspServices.size());
  for (const std::string& service : gConfig.tspServices) std::printf("[%s]", service.c_str());
  std::printf("\n");
  return 0;
}

// Calls SsfEncode with a format name of the given length: the name's text
// padded with 'A' (or cut) to that length.
int encodeWithFormat(const char* name, const char* lengthText) {
  std::string format(name);
  if (lengthText != nullptr) format.resize(std::strtoul(lengthText, nullptr, 10), 'A');
  const SAP_B8 data[] = {1, 2, 3};
  SAP_B8* output = nullptr;
  SsfOctetlen outputL = 0;
  const SAPRETURN result = SsfEncode(reinterpret_cast<const SAP_B8*>(format.data()),
                                     static_cast<SsfOctetlen>(format.size()), data, 3, &output, &outputL);
  std::printf("result=%d length=%d\n", result, outputL);
  SsfDELSsfOctetstring(&output, &outputL);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string scenario = argv[1];
  const char* first = argc > 2 ? argv[2] : nullptr;
  const char* second = argc > 3 ? argv[3] : nullptr;

  if (scenario == "config") return printConfig();
  if (scenario == "error" && first != nullptr) {
    SetLastError(second != nullptr ? static_cast<DWORD>(hexArgument(second)) : 0);
    const int code = ErrorHandleEx(__FILE__, __LINE__, static_cast<int>(hexArgument(first)), static_cast<const char*>(nullptr));
    std::printf("result=%08x\n", static_cast<unsigned>(code));
    return 0;
  }
  if (scenario == "error-number" && second != nullptr) {
    const int code = ErrorHandleEx(__FILE__, __LINE__, static_cast<int>(hexArgument(first)), std::atoi(second));
    std::printf("result=%08x\n", static_cast<unsigned>(code));
    return 0;
  }
  if (scenario == "cades" && first != nullptr) {
    PrintCadesErrorMessage(std::atoi(first));
    return 0;
  }
  if (scenario == "message" && first != nullptr) {
    PrintMessage(std::atoi(first));
    return 0;
  }
  if (scenario == "print" && first != nullptr) {
    PrintString(first, nullptr);
    return 0;
  }
  if (scenario == "russian") {
    // A terminal in UTF-8 receives the Russian text converted from CP1251.
    std::setlocale(LC_ALL, "C.UTF-8");
    RusCodePage = 1;
    ErrorHandleEx(__FILE__, __LINE__, 0x200001F6, static_cast<const char*>(nullptr));
    return 0;
  }
  if (scenario == "check-rus" && first != nullptr) {
    if (std::setlocale(LC_MESSAGES, first) == nullptr) return 3;
    check_rus();
    std::printf("RusCodePage=%d\n", RusCodePage);
    return 0;
  }
  if (scenario == "encode" && first != nullptr) return encodeWithFormat(first, second);
  if (scenario == "query" && first != nullptr) {
    SAP_B8* output = nullptr;
    SsfOctetlen outputL = 0;
    const SAPRETURN result = SsfQueryProperties(reinterpret_cast<const SAP_B8*>(first),
                                                static_cast<SsfOctetlen>(std::strlen(first)), nullptr, 0, &output,
                                                &outputL);
    std::printf("result=%d\n", result);
    SsfDELSsfOctetstring(&output, &outputL);
    return 0;
  }
  return 2;
}
