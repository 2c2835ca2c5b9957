// What the benchmarks of generated ASN.1 types share: the fixture files a
// test script makes at start-up, and the loops that decode, copy and encode
// one value of a type.
#ifndef VELMORA_BENCH_ASN1_LOOPS_H
#define VELMORA_BENCH_ASN1_LOOPS_H

#include <benchmark/benchmark.h>

#include <asn1rt/classes.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// Runs `python3 script <folder> arguments` in a temporary folder named
// after `tag` and reads the named files it made, in order; the folder goes
// afterwards. A script that fails ends the program.
inline std::vector<Bytes> fixtureFiles(const char* tag, const std::string& script, const std::string& arguments,
                                       std::initializer_list<const char*> names) {
  std::string folder = std::string("/tmp/") + tag + ".XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) std::abort();
  const std::string command = "python3 " + script + " " + folder + arguments + " > /dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
  std::vector<Bytes> files;
  for (const char* name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::system(("rm -rf " + folder).c_str());
  return files;
}

// Decodes `der` on every iteration; `complete`, when given, also checks the
// decoded value.
template <class Value, class Control>
void decodeLoop(benchmark::State& state, const Bytes& der, bool (*complete)(const Value&) = nullptr) {
  for (auto _ : state) {
    ASN1BERDecodeBuffer buffer(der.data(), der.size());
    Value value;
    Control control(buffer, value);
    if (control.Decode() != 0 || (complete != nullptr && !complete(value))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

// Each copy goes into a context of its own, released with everything in it.
template <class Value, class Control>
void copyLoop(benchmark::State& state, const Bytes& der, void (*copy)(ASN1CTXT*, Value*, Value*)) {
  ASN1BERDecodeBuffer buffer(der.data(), der.size());
  Value value;
  Control control(buffer, value);
  if (control.Decode() != 0) state.SkipWithError("decode failed");
  for (auto _ : state) {
    ASN1Context* context = new ASN1Context();
    context->_ref();
    {
      Value target;
      copy(context->getPtr(), &value, &target);
      benchmark::DoNotOptimize(target);
    }
    context->_unref();
  }
}

template <class Value, class Control>
void encodeLoop(benchmark::State& state, const Bytes& der) {
  ASN1BERDecodeBuffer buffer(der.data(), der.size());
  Value value;
  Control control(buffer, value);
  if (control.Decode() != 0) state.SkipWithError("decode failed");
  for (auto _ : state) {
    ASN1BEREncodeBuffer out;
    Control writer(out, value);
    if (writer.Encode() != static_cast<int>(der.size())) state.SkipWithError("encode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

}  // namespace bench

#endif
