// Certificate chains over the stores: anchors from Root, intermediates from
// CA, My and Addressbook, CRLs from every store. Every problem found while
// verifying is recorded as a CERT_TRUST_* bit and verification goes on, so
// the chain's error status is the OR of all of them.
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <map>

#include "certificate.h"

namespace mavik {
namespace {

struct ChainRun {
  DWORD flags = 0;
  std::map<int, DWORD> errorsByDepth;
};

int chainRunIndex = -1;

DWORD TrustBitsOfError(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_CERT_REJECTED:
      return CERT_TRUST_IS_EXPLICIT_DISTRUST;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
      return CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
      return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
    case X509_V_ERR_PERMITTED_VIOLATION:
      return CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT;
    case X509_V_ERR_EXCLUDED_VIOLATION:
      return CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT;
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
      return CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT;
    case X509_V_ERR_NO_EXPLICIT_POLICY:
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
      return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    default:
      // Whatever else OpenSSL objects to must still fail the chain.
      return CERT_TRUST_INVALID_EXTENSION;
  }
}

bool IsRevocationError(DWORD bits) { return bits == (CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION); }

int RecordError(int ok, X509_STORE_CTX* context) {
  if (ok == 1) return 1;
  auto* run = static_cast<ChainRun*>(X509_STORE_CTX_get_ex_data(context, chainRunIndex));
  int error = X509_STORE_CTX_get_error(context);
  int depth = X509_STORE_CTX_get_error_depth(context);
  DWORD bits = TrustBitsOfError(error);
  // "Chain excluding root": the self-signed top needs no revocation data.
  if (IsRevocationError(bits) && (run->flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
    int top = chain ? sk_X509_num(chain) - 1 : -1;
    X509* topCertificate = top >= 0 ? sk_X509_value(chain, top) : nullptr;
    if (depth == top && topCertificate != nullptr && X509_self_signed(topCertificate, 0) == 1) return 1;
  }
  run->errorsByDepth[depth] |= bits;
  return 1;
}

unsigned long RevocationFlags(DWORD flags) {
  if (flags & (CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT))
    return X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
  if (flags & CERT_CHAIN_REVOCATION_CHECK_END_CERT) return X509_V_FLAG_CRL_CHECK;
  return 0;
}

struct StoreContextDeleter {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// Verifies and fills `run`; `chainOut` receives the certificates built.
void VerifyWithStores(X509* certificate, const std::vector<X509*>& extra, DWORD flags, time_t when, ChainRun& run,
                      std::vector<X509*>* chainOut) {
  static std::once_flag once;
  std::call_once(once, [] { chainRunIndex = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  TrustMaterial trust;
  LoadTrustMaterial(trust);
  X509_STORE* anchors = X509_STORE_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
  if (anchors == nullptr || untrusted == nullptr || context == nullptr) {
    run.errorsByDepth[0] |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
  } else {
    for (X509* anchor : trust.anchors) X509_STORE_add_cert(anchors, anchor);
    for (X509_CRL* crl : trust.crls) X509_STORE_add_crl(anchors, crl);
    for (X509* intermediate : trust.intermediates) sk_X509_push(untrusted, intermediate);
    for (X509* other : extra) sk_X509_push(untrusted, other);
    X509_STORE_CTX_init(context.get(), anchors, certificate, untrusted);
    X509_STORE_CTX_set_ex_data(context.get(), chainRunIndex, &run);
    X509_STORE_CTX_set_verify_cb(context.get(), RecordError);
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_flags(parameters, RevocationFlags(flags));
    if (when != 0) X509_VERIFY_PARAM_set_time(parameters, when);
    if (X509_verify_cert(context.get()) != 1 && run.errorsByDepth.empty())
      run.errorsByDepth[0] |= TrustBitsOfError(X509_STORE_CTX_get_error(context.get()));
    if (chainOut != nullptr) {
      STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
      for (int i = 0; built != nullptr && i < sk_X509_num(built); ++i) {
        X509* member = sk_X509_value(built, i);
        X509_up_ref(member);
        chainOut->push_back(member);
      }
    }
  }
  ERR_clear_error();
  context.reset();
  sk_X509_free(untrusted);  // the certificates belong to `trust`
  X509_STORE_free(anchors);
}

DWORD Combined(const ChainRun& run) {
  DWORD status = 0;
  for (const auto& entry : run.errorsByDepth) status |= entry.second;
  return status;
}

// The chain context and everything it points to, in one owner.
struct ChainContextBlock {
  CERT_CHAIN_CONTEXT context{};
  CERT_SIMPLE_CHAIN simple{};
  PCERT_SIMPLE_CHAIN simplePointer = nullptr;
  std::vector<CERT_CHAIN_ELEMENT> elements;
  std::vector<PCERT_CHAIN_ELEMENT> elementPointers;
};

// Chain contexts handed out, by the pointer the caller frees them with.
class ChainRegistry {
 public:
  void Add(ChainContextBlock* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_[&block->context] = block;
  }
  ChainContextBlock* Take(const CERT_CHAIN_CONTEXT* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = blocks_.find(context);
    if (found == blocks_.end()) return nullptr;
    ChainContextBlock* block = found->second;
    blocks_.erase(found);
    return block;
  }

 private:
  std::mutex mutex_;
  std::map<const CERT_CHAIN_CONTEXT*, ChainContextBlock*> blocks_;
};

ChainRegistry chains;

time_t TimeOfFileTime(const FILETIME& fileTime) {
  uint64_t ticks = (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
  return static_cast<time_t>(ticks / 10000000ULL) - static_cast<time_t>(11644473600LL);
}

// The certificates of the caller's additional store; the open store keeps
// them alive.
std::vector<X509*> AdditionalCertificates(HCERTSTORE store) {
  std::vector<X509*> certificates;
  if (store == nullptr) return certificates;
  PCCERT_CONTEXT context = nullptr;
  while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) certificates.push_back(CertX509(context));
  return certificates;
}

// The chain context of one simple chain: the certificates as built, leaf
// first, each with the problems found at its depth.
ChainContextBlock* NewChainContext(const ChainRun& run, std::vector<X509*>& built) {
  auto* block = new ChainContextBlock;
  for (size_t depth = 0; depth < built.size(); ++depth) {
    CERT_CHAIN_ELEMENT element{};
    element.cbSize = sizeof element;
    element.pCertContext = CertContextFromX509(built[depth]);
    auto found = run.errorsByDepth.find(static_cast<int>(depth));
    element.TrustStatus.dwErrorStatus = found == run.errorsByDepth.end() ? 0 : found->second;
    if (X509_self_signed(built[depth], 0) == 1) element.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
    block->elements.push_back(element);
    X509_free(built[depth]);
  }
  for (CERT_CHAIN_ELEMENT& element : block->elements) block->elementPointers.push_back(&element);
  block->simple.cbSize = sizeof block->simple;
  block->simple.TrustStatus.dwErrorStatus = Combined(run);
  block->simple.cElement = static_cast<DWORD>(block->elements.size());
  block->simple.rgpElement = block->elementPointers.empty() ? nullptr : block->elementPointers.data();
  block->simplePointer = &block->simple;
  block->context.cbSize = sizeof block->context;
  block->context.TrustStatus = block->simple.TrustStatus;
  block->context.cChain = 1;
  block->context.rgpChain = &block->simplePointer;
  return block;
}

}  // namespace


TrustMaterial::~TrustMaterial() {
  for (X509* certificate : anchors) X509_free(certificate);
  for (X509* certificate : intermediates) X509_free(certificate);
  for (X509_CRL* crl : crls) X509_CRL_free(crl);
}

void LoadTrustMaterial(TrustMaterial& trust) {
  EnsureEngine();
  for (Location location : {Location::user, Location::machine}) {
    std::string root = FindStoreDirectory(location, "Root");
    if (!root.empty()) ReadStoreDirectory(root, trust.anchors, &trust.crls);
    for (const char* name : {"CA", "My", "Addressbook"}) {
      std::string directory = FindStoreDirectory(location, name);
      if (!directory.empty()) ReadStoreDirectory(directory, trust.intermediates, &trust.crls);
    }
  }
}

DWORD ChainErrorStatus(X509* certificate, const std::vector<X509*>& extraCertificates, DWORD flags, time_t when) {
  ChainRun run;
  run.flags = flags;
  VerifyWithStores(certificate, extraCertificates, flags, when, run, nullptr);
  return Combined(run);
}

}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                                       HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                                       LPVOID pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext) {
  if (ppChainContext != nullptr) *ppChainContext = nullptr;
  X509* certificate = CertX509(pCertContext);
  if (hChainEngine != nullptr || pvReserved != nullptr || certificate == nullptr || pChainPara == nullptr ||
      ppChainContext == nullptr)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  ChainRun run;
  run.flags = dwFlags;
  std::vector<X509*> built;
  VerifyWithStores(certificate, AdditionalCertificates(hAdditionalStore), dwFlags,
                   pTime ? TimeOfFileTime(*pTime) : 0, run, &built);
  ChainContextBlock* block = NewChainContext(run, built);
  chains.Add(block);
  *ppChainContext = &block->context;
  return TRUE;
}

MAVIK_API void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  ChainContextBlock* block = chains.Take(pChainContext);
  if (block == nullptr) return;
  for (CERT_CHAIN_ELEMENT& element : block->elements) CertFreeCertificateContext(element.pCertContext);
  delete block;
}

}  // extern "C"
