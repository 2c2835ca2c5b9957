// Runs an SSF fuzz target without libFuzzer, so that it builds with any
// compiler and runs under CTest: every file of the directories named on the
// command line, whole, cut at and flipped at evenly spread positions. A
// sanitized build turns any memory fault into a failure.
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Each operation verifies, decrypts or signs in full: a few positions per
// seed keep the run short.
constexpr size_t kPositions = 24;

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') files.push_back(directory + "/" + entry->d_name);
    }
    closedir(dir);
  }
  return files;
}

size_t replay(const std::vector<uint8_t>& bytes) {
  size_t runs = 0;
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  ++runs;
  const size_t step = bytes.size() / kPositions + 1;
  for (size_t at = 0; at < bytes.size(); at += step, runs += 2) {
    LLVMFuzzerTestOneInput(bytes.data(), at);
    std::vector<uint8_t> flipped = bytes;
    flipped[at] ^= 0xFF;
    LLVMFuzzerTestOneInput(flipped.data(), flipped.size());
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  size_t seeds = 0;
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    for (const std::string& file : filesIn(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      runs += replay(bytes);
      ++seeds;
    }
  }
  std::printf("%zu seeds, %zu inputs run\n", seeds, runs);
  return seeds > 0 ? 0 : 1;
}
