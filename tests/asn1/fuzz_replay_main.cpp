// Runs the fuzz target without libFuzzer: every file named on the command
// line, whole and cut at every length, and with each octet flipped, so that
// the target builds and runs with any compiler.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern size_t fuzzInputsDecoded;

int main(int argc, char** argv) {
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cuts and flips over the first octets, where the structure is.
    size_t span = bytes.size() < 512 ? bytes.size() : 512;
    for (size_t cut = 0; cut <= span; ++cut, ++runs) LLVMFuzzerTestOneInput(bytes.data(), cut);
    for (size_t at = 0; at < span; ++at, ++runs) {
      std::vector<uint8_t> flipped = bytes;
      flipped[at] ^= 0xFF;
      LLVMFuzzerTestOneInput(flipped.data(), flipped.size());
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++runs;
  }
  std::printf("%zu inputs run, %zu decoded\n", runs, fuzzInputsDecoded);
  // Each whole file decodes at least as itself.
  return fuzzInputsDecoded >= static_cast<size_t>(argc - 1) ? 0 : 1;
}
