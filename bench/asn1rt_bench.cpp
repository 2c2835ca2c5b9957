// Decoding cost of the ASN.1 run-time next to OpenSSL on the same certificate.
//
// The certificate is made at start-up with OpenSSL. BM_RuntimeCertificateTree
// walks it the way a generated decoder does (one scope per constructed
// element, one combined list block per component, heap copies of every
// primitive) so that the run-time's share of a decode is measured; a
// whole-certificate generated decoder can be added beside it and compared
// with BM_OpenSSLCertificate in one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "asn1rt/asn1rt.h"
#include "test_certificate.h"
#include "tree_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using X509Ptr = asn1rt_tree::X509Ptr;

const Bytes& certificate() {
  static const Bytes der = asn1rt_tree::makeCertificate();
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
