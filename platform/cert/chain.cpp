// Certificate chains over the stores: anchors from Root, intermediates from
// CA, My and Addressbook, CRLs from every store. Every problem found while
// verifying is recorded as a CERT_TRUST_* bit and verification goes on, so
// the chain's error status is the OR of all of them.
//
// The trust material is built once from the store snapshots and kept until
// one of those stores changes (a snapshot is as fresh as the store on disk,
// see snapshot.cpp); chain results are kept per certificate, flags and trust
// material until a time that could change them (a certificate's or a CRL's
// validity bound) has come.
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "certificate.h"
#include "snapshot.h"

namespace mavik {
namespace {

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

// ---- Trust material ------------------------------------------------------

unsigned long SubjectHash(const X509_NAME* name) {
  int ok = 0;
  unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  return ok ? hash : 0;
}

STACK_OF(X509_CRL) * LookupCrls(const X509_STORE_CTX* context, const X509_NAME* name);

// Certificates with their position by the hash of their subject.
using SubjectIndex = std::unordered_map<unsigned long, std::vector<std::pair<size_t, X509*>>>;

// The trust material with what chain building needs of it: a ready
// X509_STORE of the anchors and CRLs (shared by concurrent verifications,
// which only read it) and the decoded data of every store certificate for
// the contexts of built chains.
struct Trust : TrustMaterial {
  std::vector<SnapshotPtr> sources;
  std::vector<uint64_t> generations;  // of the sources; 0 for a store that does not exist
  uint64_t version = 0;
  X509_STORE* store = nullptr;
  std::unordered_map<const X509*, CertDataPtr> dataOf;

  ~Trust() override { X509_STORE_free(store); }
};

std::shared_ptr<const Trust> BuildTrust(std::vector<SnapshotPtr> sources, std::vector<uint64_t> generations) {
  static std::atomic<uint64_t> versions{0};
  auto trust = std::make_shared<Trust>();
  trust->sources = std::move(sources);
  trust->generations = std::move(generations);
  trust->version = ++versions;
  trust->store = X509_STORE_new();
  if (trust->store == nullptr) return nullptr;
  X509_STORE_set_lookup_crls(trust->store, LookupCrls);
  for (size_t i = 0; i < trust->sources.size(); ++i) {
    const SnapshotPtr& source = trust->sources[i];
    if (!source) continue;
    const bool anchors = i % 4 == 0;  // Root comes first of each location's four stores
    for (const CertDataPtr& data : source->certificates) {
      trust->dataOf.emplace(data->x509, data);
      if (anchors) {
        trust->anchors.push_back(data->x509);
        trust->anchorIndex.Add(data->x509);
        X509_STORE_add_cert(trust->store, data->x509);
      } else {
        trust->intermediates.push_back(data->x509);
        trust->intermediateIndex.Add(data->x509);
      }
    }
    for (X509_CRL* crl : source->crls) {
      trust->crls.push_back(crl);
      X509_STORE_add_crl(trust->store, crl);
    }
  }
  ERR_clear_error();
  return trust;
}

// The trust material as the stores hold it now; null with the last error
// set when it cannot be built or a store is refused.
std::shared_ptr<const Trust> CurrentTrust() {
  EnsureEngine();
  std::vector<SnapshotPtr> sources;
  std::vector<uint64_t> generations;
  for (Location location : {Location::user, Location::machine}) {
    const StoresFolder stores(location);
    for (const char* name : {"Root", "CA", "My", "Addressbook"}) {
      StoreLookup found = stores.Open(name);
      // Material left out would change the answer (a CRL, an anchor), so a
      // refused store fails the chain rather than being passed over.
      if (found.refused) {
        SetLastError(static_cast<DWORD>(E_ACCESSDENIED));
        return nullptr;
      }
      generations.push_back(found.snapshot ? found.snapshot->generation : 0);
      sources.push_back(std::move(found.snapshot));
    }
  }
  static std::mutex mutex;
  static std::shared_ptr<const Trust> current;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (current && current->generations == generations) return current;
  }
  std::shared_ptr<const Trust> built = BuildTrust(std::move(sources), generations);
  if (!built) {
    SetLastError(NTE_NO_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex);
  current = built;
  return built;
}

// ---- One verification ----------------------------------------------------

struct ChainRun {
  DWORD flags = 0;
  std::map<int, DWORD> errorsByDepth;
};

int chainRunIndex = -1;

// The self-signed top of the chain being built, when `certificate` is it.
bool IsSelfSignedTop(const X509_STORE_CTX* context, const X509* certificate) {
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
  int top = chain != nullptr ? sk_X509_num(chain) - 1 : -1;
  return top >= 0 && sk_X509_value(chain, top) == certificate &&
         X509_self_signed(const_cast<X509*>(certificate), 0) == 1;
}

// "Chain excluding root": the self-signed top is given no CRL to check, so
// its CRL is neither looked for nor verified.
STACK_OF(X509_CRL) * LookupCrls(const X509_STORE_CTX* context, const X509_NAME* name) {
  const auto* run = static_cast<const ChainRun*>(X509_STORE_CTX_get_ex_data(context, chainRunIndex));
  if (run != nullptr && (run->flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT) &&
      IsSelfSignedTop(context, X509_STORE_CTX_get_current_cert(context)))
    return sk_X509_CRL_new_null();
  return X509_STORE_CTX_get1_crls(context, name);
}

int RecordError(int ok, X509_STORE_CTX* context) {
  if (ok == 1) return 1;
  auto* run = static_cast<ChainRun*>(X509_STORE_CTX_get_ex_data(context, chainRunIndex));
  int error = X509_STORE_CTX_get_error(context);
  int depth = X509_STORE_CTX_get_error_depth(context);
  DWORD bits = TrustBitsOfError(error);
  // "Chain excluding root": the self-signed top needs no revocation data.
  if (IsRevocationError(bits) && (run->flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
    X509* atDepth = chain != nullptr && depth < sk_X509_num(chain) ? sk_X509_value(chain, depth) : nullptr;
    if (atDepth != nullptr && IsSelfSignedTop(context, atDepth)) return 1;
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
struct CertStackDeleter {
  void operator()(STACK_OF(X509) * certificates) const { sk_X509_free(certificates); }
};

// The untrusted certificates that can take part in the chain of
// `certificate`: those whose subject is the issuer of the certificate or of
// one of them, in the order of the intermediates, then of `extra`. OpenSSL
// only takes an issuer whose subject equals the issuer name, so it builds
// the same chain as with all of them, without searching thousands.
STACK_OF(X509) * UntrustedFor(const Trust& trust, X509* certificate, const std::vector<X509*>& extra) {
  SubjectIndex extraBySubject;
  for (size_t i = 0; i < extra.size(); ++i) {
    if (trust.dataOf.count(extra[i]) != 0) continue;  // a store certificate: already among them
    extraBySubject[SubjectHash(X509_get_subject_name(extra[i]))].emplace_back(trust.intermediates.size() + i, extra[i]);
  }
  std::vector<std::pair<size_t, X509*>> taken;
  std::unordered_set<unsigned long> searched;
  std::vector<X509*> frontier{certificate};
  while (!frontier.empty()) {
    std::vector<X509*> next;
    for (X509* current : frontier) {
      const X509_NAME* issuerName = X509_get_issuer_name(current);
      const unsigned long issuer = SubjectHash(issuerName);
      if (!searched.insert(issuer).second) continue;
      // The intermediates' positions are those of their index.
      for (size_t position : trust.intermediateIndex.WithSubject(issuerName)) {
        taken.emplace_back(position, trust.intermediateIndex.at(position));
        next.push_back(trust.intermediateIndex.at(position));
      }
      auto found = extraBySubject.find(issuer);
      if (found == extraBySubject.end()) continue;
      for (const auto& entry : found->second) {
        taken.push_back(entry);
        next.push_back(entry.second);
      }
    }
    frontier.swap(next);
  }
  std::sort(taken.begin(), taken.end());
  STACK_OF(X509)* untrusted = sk_X509_new_reserve(nullptr, static_cast<int>(taken.size()));
  for (const auto& entry : taken)
    if (untrusted != nullptr) sk_X509_push(untrusted, entry.second);
  return untrusted;
}

// Verifies and fills `run`; `built` receives the certificates of the chain
// (new references).
void VerifyWithTrust(const Trust& trust, X509* certificate, const std::vector<X509*>& extra, DWORD flags, time_t when,
                     ChainRun& run, std::vector<X509*>& built) {
  static std::once_flag once;
  std::call_once(once, [] { chainRunIndex = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  std::unique_ptr<STACK_OF(X509), CertStackDeleter> untrusted(UntrustedFor(trust, certificate, extra));
  std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
  if (untrusted == nullptr || context == nullptr ||
      X509_STORE_CTX_init(context.get(), trust.store, certificate, untrusted.get()) != 1) {
    run.errorsByDepth[0] |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    ERR_clear_error();
    return;
  }
  X509_STORE_CTX_set_ex_data(context.get(), chainRunIndex, &run);
  X509_STORE_CTX_set_verify_cb(context.get(), RecordError);
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_flags(parameters, RevocationFlags(flags));
  if (when != 0) X509_VERIFY_PARAM_set_time(parameters, when);
  if (X509_verify_cert(context.get()) != 1 && run.errorsByDepth.empty())
    run.errorsByDepth[0] |= TrustBitsOfError(X509_STORE_CTX_get_error(context.get()));
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    X509* member = sk_X509_value(chain, i);
    X509_up_ref(member);
    built.push_back(member);
  }
  ERR_clear_error();
}

DWORD Combined(const std::map<int, DWORD>& errorsByDepth) {
  DWORD status = 0;
  for (const auto& entry : errorsByDepth) status |= entry.second;
  return status;
}

// ---- Results kept ----------------------------------------------------------

struct ChainResult {
  std::map<int, DWORD> errorsByDepth;
  std::vector<X509*> built;  // leaf first; owned
  time_t validUntil = 0;     // 0: no time changes it

  ChainResult() = default;
  ChainResult(const ChainResult&) = delete;
  ChainResult& operator=(const ChainResult&) = delete;
  ~ChainResult() {
    for (X509* certificate : built) X509_free(certificate);
  }
};
using ChainResultPtr = std::shared_ptr<const ChainResult>;

time_t TimeOf(const ASN1_TIME* time) {
  struct tm fields {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) return 0;
  return timegm(&fields);
}

// The first time after `now` at which a certificate of the chain or a CRL
// of one of its issuers becomes valid or stops being valid; 0 when none.
time_t NextChange(const Trust& trust, const std::vector<X509*>& built, time_t now) {
  time_t next = 0;
  auto consider = [&](const ASN1_TIME* bound) {
    time_t at = TimeOf(bound);
    if (at > now && (next == 0 || at < next)) next = at;
  };
  for (X509* member : built) {
    consider(X509_get0_notBefore(member));
    consider(X509_get0_notAfter(member));
    for (X509_CRL* crl : trust.crls) {
      if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(member)) != 0) continue;
      consider(X509_CRL_get0_lastUpdate(crl));
      consider(X509_CRL_get0_nextUpdate(crl));
    }
  }
  return next;
}

std::string ResultKey(const Trust& trust, X509* certificate, const std::vector<X509*>& extra, DWORD flags,
                      time_t when) {
  std::string key;
  auto append = [&key](const void* bytes, size_t size) { key.append(static_cast<const char*>(bytes), size); };
  append(&trust.version, sizeof trust.version);
  append(&flags, sizeof flags);
  int64_t at = when;
  append(&at, sizeof at);
  auto appendSha1 = [&append](X509* member) {
    unsigned char digest[20];
    unsigned int size = 0;
    X509_digest(member, EVP_sha1(), digest, &size);
    append(digest, size);
  };
  for (X509* member : extra) appendSha1(member);
  appendSha1(certificate);
  return key;
}

class ResultCache {
 public:
  ChainResultPtr Get(const std::string& key, time_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = results_.find(key);
    if (found == results_.end()) return nullptr;
    if (found->second->validUntil != 0 && now >= found->second->validUntil) {
      results_.erase(found);
      return nullptr;
    }
    return found->second;
  }
  void Put(const std::string& key, ChainResultPtr result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (results_.size() >= kMostResults) results_.clear();
    results_[key] = std::move(result);
  }

 private:
  static constexpr size_t kMostResults = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, ChainResultPtr> results_;
};

ResultCache& Results() {
  static ResultCache cache;
  return cache;
}

// The chain of a certificate, from the results kept or built now.
ChainResultPtr ChainOf(const Trust& trust, X509* certificate, const std::vector<X509*>& extra, DWORD flags,
                       time_t when) {
  const time_t now = time(nullptr);
  const std::string key = ResultKey(trust, certificate, extra, flags, when);
  if (ChainResultPtr kept = Results().Get(key, now)) return kept;
  ChainRun run;
  run.flags = flags;
  auto result = std::make_shared<ChainResult>();
  VerifyWithTrust(trust, certificate, extra, flags, when, run, result->built);
  result->errorsByDepth = std::move(run.errorsByDepth);
  // A result judged at a given time stays what it is; one judged now holds
  // until a validity bound of the chain passes.
  if (when == 0) result->validUntil = NextChange(trust, result->built, now);
  Results().Put(key, result);
  return result;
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

// The decoded data of a chain member: the leaf's own, a store
// certificate's, or decoded now for one that came from elsewhere.
CertDataPtr DataOfMember(const Trust& trust, X509* member, const CertElement& leaf) {
  if (member == leaf.x509) return leaf.data;
  auto found = trust.dataOf.find(member);
  return found != trust.dataOf.end() ? found->second : NewCertData(member);
}

// The chain context of one simple chain: the certificates as built, leaf
// first, each with the problems found at its depth.
ChainContextBlock* NewChainContext(const Trust& trust, const ChainResult& result, const CertElement& leaf) {
  auto* block = new ChainContextBlock;
  for (size_t depth = 0; depth < result.built.size(); ++depth) {
    X509* member = result.built[depth];
    CERT_CHAIN_ELEMENT element{};
    element.cbSize = sizeof element;
    element.pCertContext = &NewCertElement(DataOfMember(trust, member, leaf), nullptr, 0)->context;
    auto found = result.errorsByDepth.find(static_cast<int>(depth));
    element.TrustStatus.dwErrorStatus = found == result.errorsByDepth.end() ? 0 : found->second;
    if (X509_self_signed(member, 0) == 1) element.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
    block->elements.push_back(element);
  }
  for (CERT_CHAIN_ELEMENT& element : block->elements) block->elementPointers.push_back(&element);
  block->simple.cbSize = sizeof block->simple;
  block->simple.TrustStatus.dwErrorStatus = Combined(result.errorsByDepth);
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

std::shared_ptr<const TrustMaterial> CurrentTrustMaterial() { return CurrentTrust(); }

DWORD ChainErrorStatus(X509* certificate, const std::vector<X509*>& extraCertificates, DWORD flags, time_t when) {
  std::shared_ptr<const Trust> trust = CurrentTrust();
  if (!trust) return CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
  return Combined(ChainOf(*trust, certificate, extraCertificates, flags, when)->errorsByDepth);
}

}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                                       HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                                       LPVOID pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext) {
  if (ppChainContext != nullptr) *ppChainContext = nullptr;
  CertElement* leaf = LookupCertElement(pCertContext);
  if (hChainEngine != nullptr || pvReserved != nullptr || leaf == nullptr || pChainPara == nullptr ||
      ppChainContext == nullptr)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  std::shared_ptr<const Trust> trust = CurrentTrust();
  if (!trust) return FALSE;
  ChainResultPtr result = ChainOf(*trust, leaf->x509, AdditionalCertificates(hAdditionalStore), dwFlags,
                                  pTime ? TimeOfFileTime(*pTime) : 0);
  ChainContextBlock* block = NewChainContext(*trust, *result, *leaf);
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
