/*
 * Holds the constants shared by seeds and targets, splits an input into selector and message, and
 * has libFuzzer's initialize hook select the PKI before the first input runs.
 */
#include "fuzz_support.h"

#include <cstdlib>

#include "pki_fixture.h"

namespace ssffuzz {

const std::string kData = "Data that the seeds of the SSF fuzz targets sign, encrypt and hash.";
const std::string kSubject = "CN=Without PIN";
const char* const kFormats[4] = {"PKCS7", "PKCS7_ANY", "CADES", "PKCS7_CADES"};

void useFixedStore() {
  if (const char* dir = std::getenv("SSF_FUZZ_DIR")) setenv("SSF_TEST_PKI", dir, 1);
  testing_support::Pki::get();
}

Input split(const uint8_t* data, size_t size) {
  Input input;
  // An empty input keeps the defaults: selector 0, null message, length 0. Otherwise message
  // points into the caller's buffer, which must outlive the Input.
  if (size == 0) return input;
  input.selector = data[0];
  input.message = data + 1;
  // No message of the seeds comes near the limit of a length.
  input.length = static_cast<SsfOctetlen>(size - 1 > 0x7FFFFFFF ? 0x7FFFFFFF : size - 1);
  return input;
}

}  // namespace ssffuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ssffuzz::useFixedStore();
  return 0;
}
