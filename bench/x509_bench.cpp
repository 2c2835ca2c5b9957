// X.509 decoding, copying and encoding next to OpenSSL on the same octets, in
// one run: a GOST R 34.10-2012 certificate, a GOST CA certificate with every
// extension (policies with qualifiers, authority information access, CRL
// distribution points, the qualified-certificate extensions, 22 in all) and
// a CRL of 100,000 entries, all made at start-up by the test fixture script
// (OpenSSL with the GOST engine).
//
//   build/bin/x509_bench --benchmark_min_time=0.2
#include <openssl/x509.h>

#include <utility>
#include <vector>

#include "PKIX1Explicit88.h"
#include "asn1_loops.h"

using namespace asn1data;

namespace {

using bench::Bytes;
using bench::copyLoop;
using bench::decodeLoop;
using bench::encodeLoop;

struct Inputs {
  Bytes certificate;
  Bytes manyExtensions;
  Bytes crl;
};

const Inputs& inputs() {
  static const Inputs made = [] {
    std::vector<Bytes> files =
        bench::fixtureFiles("x509_bench", X509_FIXTURE_SCRIPT, " --crl-entries 100000",
                            {"selfsigned_gost2012_256.der", "full_extensions_gost2012_256.der", "crl_large.der"});
    return Inputs{std::move(files[0]), std::move(files[1]), std::move(files[2])};
  }();
  return made;
}

void BM_CertificateDecode(benchmark::State& s) { decodeLoop<ASN1T_Certificate, ASN1C_Certificate>(s, inputs().certificate); }
void BM_CertificateCopy(benchmark::State& s) { copyLoop<ASN1T_Certificate, ASN1C_Certificate>(s, inputs().certificate, asn1Copy_Certificate); }
void BM_CertificateEncode(benchmark::State& s) { encodeLoop<ASN1T_Certificate, ASN1C_Certificate>(s, inputs().certificate); }

void d2iLoop(benchmark::State& state, const Bytes& der) {
  for (auto _ : state) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) state.SkipWithError("d2i_X509 failed");
    X509_free(cert);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

void i2dLoop(benchmark::State& state, const Bytes& der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  for (auto _ : state) {
    unsigned char* out = nullptr;
    int len = i2d_X509(cert, &out);
    if (len <= 0) state.SkipWithError("i2d_X509 failed");
    OPENSSL_free(out);
  }
  X509_free(cert);
}

void BM_OpenSSL_d2i_X509(benchmark::State& s) { d2iLoop(s, inputs().certificate); }
void BM_OpenSSL_i2d_X509(benchmark::State& s) { i2dLoop(s, inputs().certificate); }

// The CA certificate with every extension: the typed values of its
// extensions, names and key parameters are decoded, copied and written too.
void BM_ManyExtensionsDecode(benchmark::State& s) {
  decodeLoop<ASN1T_Certificate, ASN1C_Certificate>(s, inputs().manyExtensions);
}
void BM_ManyExtensionsCopy(benchmark::State& s) {
  copyLoop<ASN1T_Certificate, ASN1C_Certificate>(s, inputs().manyExtensions, asn1Copy_Certificate);
}
void BM_ManyExtensionsEncode(benchmark::State& s) {
  encodeLoop<ASN1T_Certificate, ASN1C_Certificate>(s, inputs().manyExtensions);
}
void BM_OpenSSL_d2i_X509_ManyExtensions(benchmark::State& s) { d2iLoop(s, inputs().manyExtensions); }
void BM_OpenSSL_i2d_X509_ManyExtensions(benchmark::State& s) { i2dLoop(s, inputs().manyExtensions); }

void BM_CrlDecode100k(benchmark::State& s) { decodeLoop<ASN1T_CertificateList, ASN1C_CertificateList>(s, inputs().crl); }
void BM_CrlCopy100k(benchmark::State& s) { copyLoop<ASN1T_CertificateList, ASN1C_CertificateList>(s, inputs().crl, asn1Copy_CertificateList); }
void BM_CrlEncode100k(benchmark::State& s) { encodeLoop<ASN1T_CertificateList, ASN1C_CertificateList>(s, inputs().crl); }

void BM_OpenSSL_d2i_X509_CRL100k(benchmark::State& state) {
  const Bytes& der = inputs().crl;
  for (auto _ : state) {
    const unsigned char* p = der.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    if (crl == nullptr) state.SkipWithError("d2i_X509_CRL failed");
    X509_CRL_free(crl);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

}  // namespace

BENCHMARK(BM_CertificateDecode);
BENCHMARK(BM_OpenSSL_d2i_X509);
BENCHMARK(BM_CertificateCopy);
BENCHMARK(BM_CertificateEncode);
BENCHMARK(BM_OpenSSL_i2d_X509);
BENCHMARK(BM_ManyExtensionsDecode);
BENCHMARK(BM_OpenSSL_d2i_X509_ManyExtensions);
BENCHMARK(BM_ManyExtensionsCopy);
BENCHMARK(BM_ManyExtensionsEncode);
BENCHMARK(BM_OpenSSL_i2d_X509_ManyExtensions);
BENCHMARK(BM_CrlDecode100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_d2i_X509_CRL100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrlCopy100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrlEncode100k)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
