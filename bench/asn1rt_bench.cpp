// Decoding cost of the ASN.1 run-time next to OpenSSL on the same certificate.
//
// The certificate is made at start-up with OpenSSL. BM_RuntimeCertificateTree
// walks it the way a generated decoder does (one scope per constructed
// element, one combined list block per component, heap copies of every
// primitive) so that the run-time's share of a decode is measured; a
// whole-certificate generated decoder can be added beside it and compared
// with BM_OpenSSLCertificate in one run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "asn1rt/asn1rt.h"
#include "tree_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Bytes makeCertificate() {
  KeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert) {
    std::fprintf(stderr, "cannot make the benchmark certificate\n");
    std::exit(1);
  }
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1234567);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const char* fields[][2] = {{"C", "RU"}, {"ST", "Moscow"}, {"O", "Example Organisation"},
                             {"OU", "Benchmarks"}, {"CN", "asn1rt benchmark certificate"}};
  for (const auto& field : fields)
    X509_NAME_add_entry_by_txt(name, field[0], MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(field[1]), -1,
                               -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign");
  addExtension(cert.get(), NID_subject_key_identifier, "hash");
  addExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  X509_sign(cert.get(), key.get(), EVP_sha256());
  unsigned char* der = nullptr;
  int len = i2d_X509(cert.get(), &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

const Bytes& certificate() {
  static const Bytes der = makeCertificate();
  return der;
}

void BM_RuntimeCertificateTree(benchmark::State& state) {
  const Bytes& der = certificate();
  for (auto _ : state) {
    ASN1BERDecodeBuffer buffer(der.data(), der.size());
    buffer.init();
    asn1rt_tree::Node root{};
    int stat = asn1rt_tree::decodeNode(buffer.getCtxtPtr(), &root);
    if (stat != ASN1RT_OK) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(root.components.count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}
BENCHMARK(BM_RuntimeCertificateTree);

void BM_OpenSSLCertificate(benchmark::State& state) {
  const Bytes& der = certificate();
  for (auto _ : state) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) state.SkipWithError("d2i_X509 failed");
    benchmark::DoNotOptimize(cert.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}
BENCHMARK(BM_OpenSSLCertificate);

// A stream of small TLVs, each copied into the heap, as list decoders do.
void BM_RuntimeTlvStream(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Bytes stream;
  for (int i = 0; i < count; ++i) stream.insert(stream.end(), {0x04, 0x04, 0xDE, 0xAD, 0xBE, static_cast<uint8_t>(i)});
  for (auto _ : state) {
    ASN1BERDecodeBuffer buffer(stream.data(), stream.size());
    buffer.init();
    ASN1CTXT* ctxt = buffer.getCtxtPtr();
    ASN1TSeqOfList list;
    while (xd_remaining(ctxt) != 0) {
      auto* element = static_cast<ASN1TDynOctStr*>(rtDListAllocNodeAndData(ctxt, sizeof(ASN1TDynOctStr)));
      if (element == nullptr || xd_octstr(ctxt, element, ASN1Explicit, 0) != ASN1RT_OK) {
        state.SkipWithError("decode failed");
        break;
      }
      rtDListAppendNode(ctxt, &list, element);
    }
    benchmark::DoNotOptimize(list.count);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RuntimeTlvStream)->Arg(16)->Arg(1024);

// The heap alone: many small blocks, then everything at once.
void BM_HeapSmallBlocks(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ASN1Context ctx;
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(rtMemHeapAlloc(ctx.getPtr(), 24 + (i & 63)));
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_HeapSmallBlocks)->Arg(1000);

// Encoding a SET OF in DER order.
void BM_DerSortSetOf(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ASN1Context ctx;
    ASN1CTXT* p = ctx.getPtr();
    xe_setp(p, nullptr, 0);
    ASN1SList locs;
    rtSListInitEx(p, &locs);
    for (int i = count; i-- > 0;) {
      int len = xe_integer(p, (i * 7919) % 100003, ASN1Explicit);
      auto* descr = static_cast<ASN1BufLocDescr*>(rtMemHeapAlloc(p, sizeof(ASN1BufLocDescr)));
      xe_getBufLocDescr(p, static_cast<size_t>(len), descr);
      rtSListAppend(&locs, descr);
    }
    benchmark::DoNotOptimize(xe_derCanonicalSort(p, &locs));
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DerSortSetOf)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
