// A CMS signed message with several signers (two RSA signers, three
// certificates, signed attributes) decoded, copied and encoded next to
// OpenSSL's d2i_CMS_ContentInfo and i2d_CMS_ContentInfo on the same octets,
// in one run. The message is made at start-up by the test fixture script.
//
//   build/bin/cms_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <openssl/cms.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CryptographicMessageSyntax.h"

using namespace asn1data;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes& message() {
  static const Bytes made = [] {
    char folder[] = "/tmp/cms_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    std::string command = std::string("python3 ") + CMS_FIXTURE_SCRIPT + " " + folder + " > /dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    std::ifstream in(std::string(folder) + "/sd_2signers.der", std::ios::binary);
    Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::system((std::string("rm -rf ") + folder).c_str());
    if (der.empty()) std::abort();
    return der;
  }();
  return made;
}

void BM_ContentInfoDecode(benchmark::State& state) {
  const Bytes& der = message();
  for (auto _ : state) {
    ASN1BERDecodeBuffer buffer(der.data(), der.size());
    ASN1T_ContentInfo value;
    ASN1C_ContentInfo control(buffer, value);
    if (control.Decode() != 0 || value.content.decoded == nullptr) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

void BM_OpenSSL_d2i_CMS_ContentInfo(benchmark::State& state) {
  const Bytes& der = message();
  for (auto _ : state) {
    const unsigned char* p = der.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    if (cms == nullptr) state.SkipWithError("d2i_CMS_ContentInfo failed");
    CMS_ContentInfo_free(cms);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

// The message decoded once, for the loops that copy or encode it.
struct Decoded {
  Decoded() : buffer(message().data(), message().size()), control(buffer, value) { ok = control.Decode() == 0; }
  ASN1BERDecodeBuffer buffer;
  ASN1T_ContentInfo value;
  ASN1C_ContentInfo control;
  bool ok;
};

// Each copy goes into a context of its own, released with everything in it.
void BM_ContentInfoCopy(benchmark::State& state) {
  Decoded decoded;
  if (!decoded.ok) state.SkipWithError("decode failed");
  ASN1T_ContentInfo& value = decoded.value;
  for (auto _ : state) {
    ASN1Context* context = new ASN1Context();
    context->_ref();
    {
      ASN1T_ContentInfo target;
      asn1Copy_ContentInfo(context->getPtr(), &value, &target);
      benchmark::DoNotOptimize(target);
    }
    context->_unref();
  }
}

void BM_ContentInfoEncode(benchmark::State& state) {
  const Bytes& der = message();
  Decoded decoded;
  if (!decoded.ok) state.SkipWithError("decode failed");
  for (auto _ : state) {
    ASN1BEREncodeBuffer out;
    ASN1C_ContentInfo writer(out, decoded.value);
    if (writer.Encode() != static_cast<int>(der.size())) state.SkipWithError("encode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

void BM_OpenSSL_i2d_CMS_ContentInfo(benchmark::State& state) {
  const Bytes& der = message();
  const unsigned char* p = der.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  for (auto _ : state) {
    unsigned char* out = nullptr;
    int len = i2d_CMS_ContentInfo(cms, &out);
    if (len != static_cast<int>(der.size())) state.SkipWithError("i2d_CMS_ContentInfo failed");
    OPENSSL_free(out);
  }
  CMS_ContentInfo_free(cms);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

}  // namespace

BENCHMARK(BM_ContentInfoDecode);
BENCHMARK(BM_OpenSSL_d2i_CMS_ContentInfo);
BENCHMARK(BM_ContentInfoCopy);
BENCHMARK(BM_ContentInfoEncode);
BENCHMARK(BM_OpenSSL_i2d_CMS_ContentInfo);

BENCHMARK_MAIN();
