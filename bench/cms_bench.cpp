// A CMS signed message with several signers (two RSA signers, three
// certificates, signed attributes) decoded, copied and encoded next to
// OpenSSL's d2i_CMS_ContentInfo and i2d_CMS_ContentInfo on the same octets,
// in one run. The message is made at start-up by the test fixture script.
//
//   build/bin/cms_bench --benchmark_min_time=0.2
#include <openssl/cms.h>

#include <cstdlib>
#include <utility>

#include "CryptographicMessageSyntax.h"
#include "asn1_loops.h"

using namespace asn1data;

namespace {

using bench::Bytes;

const Bytes& message() {
  static const Bytes made = [] {
    Bytes der = std::move(bench::fixtureFiles("cms_bench", CMS_FIXTURE_SCRIPT, "", {"sd_2signers.der"})[0]);
    if (der.empty()) std::abort();
    return der;
  }();
  return made;
}

bool contentDecoded(const ASN1T_ContentInfo& value) { return value.content.decoded != nullptr; }

void BM_ContentInfoDecode(benchmark::State& state) {
  bench::decodeLoop<ASN1T_ContentInfo, ASN1C_ContentInfo>(state, message(), contentDecoded);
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

void BM_ContentInfoCopy(benchmark::State& state) {
  bench::copyLoop<ASN1T_ContentInfo, ASN1C_ContentInfo>(state, message(), asn1Copy_ContentInfo);
}

void BM_ContentInfoEncode(benchmark::State& state) {
  bench::encodeLoop<ASN1T_ContentInfo, ASN1C_ContentInfo>(state, message());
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
