// Certificate chains over the stores: anchors from Root, intermediates from
// CA, My and Addressbook, CRLs from every store, and the certificates of
// the caller's additional store, with the CRLs of a message's store, which
// count as the stores' do. Every problem found while
// verifying is recorded as a CERT_TRUST_* bit and verification goes on, so
// the chain's error status is the OR of all of them. Revocation is judged
// by the platform's one rule (revocation.h) on each chain OpenSSL built,
// not by OpenSSL's CRL check, so that a signer is judged at signing as its
// signature is judged at verification; it is judged inside the search for
// a chain that passes, as OpenSSL's checks are, so that a revoked
// certificate of an issuer's name decides no chain while another passes.
//
// The trust material is built once from the store snapshots and kept until
// one of those stores changes (a snapshot is as fresh as the store on disk,
// see snapshot.cpp); chain results are kept per certificate, flags and trust
// material until a time that could change them (a certificate's or a CRL's
// validity bound, a revocation date, the time a CRL dated ahead of this
// host's clock is issued by it) has come.
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <unordered_map>

#include "certificate.h"
#include "chain_checks.h"
#include "issuer_choice.h"
#include "file_owners.h"
#include "revocation.h"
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

// ---- Trust material ------------------------------------------------------

// The trust material with what chain building needs of it: a ready
// X509_STORE of the anchors (shared by concurrent verifications, which only
// read it) and the decoded data of every store certificate for the contexts
// of built chains.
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
  PreferIssuersThatSign(trust->store, &trust->anchorIndex, &trust->intermediateIndex);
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
    for (X509_CRL* crl : source->crls) trust->crls.push_back(crl);
  }
  ERR_clear_error();
  return trust;
}

// The trust material as the stores hold it now; null with the last error
// set when it cannot be built or a store is refused.
std::shared_ptr<const Trust> CurrentTrust() {
  EnsureEngine();
  // The eight stores are judged by one reading of the user namespace.
  const ortane::SharedReading reading;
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

// What a chain building found: the problems by depth, and for the trace
// what OpenSSL said of each, with the certificate it said it of; and
// whether one of them is a fault of the certificate's own, which no chain
// of it escapes.
struct Recorded {
  ErrorsByDepth& errors;
  std::vector<std::string>& refusals;
  bool ownFault = false;
};

int errorsIndex = -1;

int RecordError(int ok, X509_STORE_CTX* context) {
  if (ok == 1) return 1;
  auto* recorded = static_cast<Recorded*>(X509_STORE_CTX_get_ex_data(context, errorsIndex));
  const int depth = X509_STORE_CTX_get_error_depth(context);
  const int error = X509_STORE_CTX_get_error(context);
  recorded->errors[depth] |= TrustBitsOfError(error);
  if (depth == 0 && RefusedWhateverTheIssuers(error)) recorded->ownFault = true;
  const X509* at = X509_STORE_CTX_get_current_cert(context);
  // The names are made only for a refusal: a chain that passes is the
  // common case, and traces nothing.
  std::string refusal = "certificate chain of " + NameText(X509_get_subject_name(X509_STORE_CTX_get0_cert(context))) +
                        ": " +
                        (at != nullptr ? NameText(X509_get_subject_name(at)) : std::string("the certificate")) +
                        " at depth " + std::to_string(depth) + " is refused: " + X509_verify_cert_error_string(error);
  if (std::find(recorded->refusals.begin(), recorded->refusals.end(), refusal) == recorded->refusals.end())
    recorded->refusals.push_back(std::move(refusal));
  return 1;
}

// What the chains over one set of certificates given besides the stores
// share: the fingerprint of those that can lie on the path (what a chain's
// result is kept by, with the leaf) and what the issuer choice learns of
// them. It is made once for all the signers of a message whose
// certificates' issuer bears one name, and once for the chains given the
// same certificates of another store; it serves a bounded number of
// chains, since what the choice learns grows with the certificates asked
// about, and is then made anew.
//
// Chains over a message are given besides it what a signer carries of its
// own (its CAdES certificate values), a few certificates that mostly repeat
// the message's or each other's. What the chain takes of them is told by
// content, not by the objects that were given: the message, and the SHA-1
// hashes of those on the path that the message does not carry. So every
// signer that carries the same path shares one entry; and every entry of a
// message shares what the choice learns of the message's certificates
// (MessageNames), a signer whose values add certificates to the path
// having only what they add learnt on top of it. So the message's
// certificates are read once, however many signers add what.
struct Prepared {
  uint64_t trustVersion = 0;
  std::string issuer;  // DER of the name of the leaves' issuer
  // The message whose certificates were given, found by its identity: held,
  // so that no other message is indexed at its address while this is kept.
  std::shared_ptr<const CertificateIndex> carried;
  std::vector<X509*> given;  // without a message: as given, and held
  std::string added;         // with a message: the hashes told above, ascending
  std::vector<X509Ptr> held;
  std::string fingerprint;  // SHA-256
  std::shared_ptr<IssuerKnowledge> knowledge;
};

std::string NameDer(const X509_NAME* name) {
  const unsigned char* bytes = nullptr;
  size_t size = 0;
  if (X509_NAME_get0_der(name, &bytes, &size) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string Sha256Of(const std::string& bytes) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hash);
  return std::string(reinterpret_cast<const char*>(hash), sizeof hash);
}

// The material prepared for the chain of `certificate` over `given` and
// the certificates of the message `carried` (null: none), from the few kept
// (a message's signers come one after another) or made now. A message's
// material is found by the message, the issuer's name and what is given
// besides on the path that the message does not carry (nothing, for most
// signers), so that its signers share it without each reading the
// certificates of that name again. A message that carries nothing on the
// path (an ordinary one, whose CA the stores hold), and a signer that adds
// nothing to it, add nothing to the stores: their chains share the
// material of every chain given nothing, across messages and calls.
std::shared_ptr<const Prepared> PreparedFor(const std::shared_ptr<const Trust>& held, X509* certificate,
                                            const std::vector<X509*>& given,
                                            const std::shared_ptr<const CertificateIndex>& carried) {
  const Trust& trust = *held;
  static KeptMaterials<const Prepared> kept(4, 4096);
  const std::string issuer = NameDer(X509_get_issuer_name(certificate));
  auto find = [&](const std::shared_ptr<const CertificateIndex>& message, const std::vector<X509*>& as,
                  const std::string& added) {
    return kept.Find([&](const Prepared& prepared) {
      return prepared.trustVersion == trust.version && prepared.issuer == issuer && prepared.carried == message &&
             prepared.given == as && prepared.added == added;
    });
  };
  auto made = std::make_shared<Prepared>();
  made->trustVersion = trust.version;
  made->issuer = issuer;
  bool shared = true;  // false: one of them has no hash, and no other chain finds this
  if (carried) {
    const std::shared_ptr<MessageNames> names = MessageNamesOf(held, carried);
    const std::shared_ptr<CertificateIndex> givenIndex = IndexOf(given);
    bool messageOnPath = false;
    const std::vector<X509*> adds = names->AddedOnPath(givenIndex.get(), {certificate}, &messageOnPath);
    if (messageOnPath || !adds.empty()) {
      made->added = HashesOf(adds, shared);
      if (shared)
        if (std::shared_ptr<const Prepared> found = find(carried, {}, made->added)) return found;
      made->carried = carried;
      made->knowledge = adds.empty() ? names->Knowledge() : NewIssuerKnowledge(names->Knowledge(), IndexOf(adds));
      made->fingerprint = Sha256Of(names->PathFingerprint(certificate) + made->added);
    }
  } else if (!given.empty()) {
    if (std::shared_ptr<const Prepared> found = find(nullptr, given, std::string())) return found;
    made->given = given;
    for (X509* member : given)
      if (X509_up_ref(member) == 1) made->held.emplace_back(member);
    std::string hashes;
    for (X509* member : DistinctInDerOrder(given)) hashes += Sha1Key(member);
    made->fingerprint = Sha256Of(hashes);
    made->knowledge = NewIssuerKnowledge({IndexOf(given)});
  }
  if (!made->knowledge) {
    if (std::shared_ptr<const Prepared> found = find(nullptr, {}, std::string())) return found;
    made->fingerprint = Sha256Of(std::string());
    made->knowledge = NewIssuerKnowledge({});
  }
  if (shared) kept.Keep(made);
  return made;
}

// Verifies at `when`, following `search`, and fills
// `errors` and `refusals`; `built` receives the certificates of the chain
// (new references). True where OpenSSL refused the certificate for a fault
// of its own (RefusedWhateverTheIssuers).
bool VerifyWithTrust(const Trust& trust, X509* certificate, time_t when, IssuerSearch& search, ErrorsByDepth& errors,
                     std::vector<X509*>& built, std::vector<std::string>& refusals) {
  static std::once_flag once;
  std::call_once(once, [] { errorsIndex = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  StoreContextPtr context(X509_STORE_CTX_new());
  if (context == nullptr || X509_STORE_CTX_init(context.get(), trust.store, certificate, nullptr) != 1) {
    errors[0] |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    ERR_clear_error();
    return false;
  }
  Recorded recorded{errors, refusals};
  X509_STORE_CTX_set_ex_data(context.get(), errorsIndex, &recorded);
  X509_STORE_CTX_set_verify_cb(context.get(), RecordError);
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()), when);
  search.Follow(context.get());
  // OpenSSL searches its untrusted certificates one by one at each step:
  // it is given those of the path the choice takes, which it then builds.
  const std::vector<X509*> taken = search.Path(context.get(), certificate);
  BorrowedCertificatesPtr path(sk_X509_new_null());
  for (X509* member : taken)
    if (path != nullptr && sk_X509_push(path.get(), member) <= 0) path.reset();
  if (path == nullptr || !ProcessPoliciesWhereAsked(X509_STORE_CTX_get0_param(context.get()), certificate, taken)) {
    errors[0] |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    ERR_clear_error();
    return false;
  }
  X509_STORE_CTX_set0_untrusted(context.get(), path.get());
  if (X509_verify_cert(context.get()) != 1 && errors.empty())
    errors[0] |= TrustBitsOfError(X509_STORE_CTX_get_error(context.get()));
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    X509* member = sk_X509_value(chain, i);
    X509_up_ref(member);
    built.push_back(member);
  }
  ERR_clear_error();
  return recorded.ownFault;
}

// How many certificates of `built`, from the leaf, the revocation flags ask
// to be judged: the end certificate, the whole chain, or the chain without
// its self-signed top, whose CRL is then not even looked at.
size_t JudgedForRevocation(DWORD flags, const std::vector<X509*>& built) {
  if (flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT) {
    const bool selfSignedTop = !built.empty() && X509_self_signed(built.back(), 0) == 1;
    ERR_clear_error();
    return built.size() - (selfSignedTop ? 1 : 0);
  }
  if (flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN) return built.size();
  if (flags & CERT_CHAIN_REVOCATION_CHECK_END_CERT) return std::min<size_t>(built.size(), 1);
  return 0;
}

// The revocation of the chain as built, by the CRLs at hand at `when`:
// a revoked certificate is refused at its depth, with the CRL that revokes
// it in `refusals`; one without a verdict has an unknown status, with why
// no CRL vouched for it in `refusals`.
void JudgeRevocation(const std::vector<X509_CRL*>& crls, const std::vector<X509*>& built, DWORD flags, time_t when,
                     ErrorsByDepth& errors, std::vector<std::string>& refusals) {
  const std::vector<RevocationFinding> findings =
      ChainRevocation(built, JudgedForRevocation(flags, built), crls, when);
  for (size_t depth = 0; depth < findings.size(); ++depth) {
    if (findings[depth].status == Revocation::revoked) {
      errors[static_cast<int>(depth)] |= CERT_TRUST_IS_REVOKED;
      refusals.push_back("certificate chain of " + NameText(X509_get_subject_name(built[0])) + ": " +
                         RevocationRefusal(built, depth, findings[depth], "the certificate", "the time judged", when));
    } else if (findings[depth].status == Revocation::unknown) {
      errors[static_cast<int>(depth)] |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
      refusals.push_back("certificate chain of " + NameText(X509_get_subject_name(built[0])) + ": " +
                         RevocationUnknown(built, depth, findings[depth], "the certificate", "the time judged", when));
    }
  }
}

DWORD Combined(const std::map<int, DWORD>& errorsByDepth) {
  DWORD status = 0;
  for (const auto& entry : errorsByDepth) status |= entry.second;
  return status;
}

// ---- Results kept ----------------------------------------------------------

struct ChainResult {
  ErrorsByDepth errorsByDepth;
  std::vector<X509*> built;            // leaf first; owned
  std::vector<std::string> refusals;  // for revocation, traced at each use
  time_t validUntil = 0;               // 0: no time changes it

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

// The first time after `now` at which a CRL of an issuer on the chain is
// issued by this host's clock (revocation.h), which may change a judgement
// at any time; and for a chain judged now (`judgedNow`), at which a
// certificate of the chain or such a CRL becomes valid or stops being
// valid, or a revocation of it that such a CRL dates takes effect. 0 when
// none.
time_t NextChange(const std::vector<X509_CRL*>& crls, const std::vector<X509*>& built, time_t now, bool judgedNow) {
  time_t next = 0;
  auto consider = [&](time_t at) {
    if (at > now && (next == 0 || at < next)) next = at;
  };
  for (X509* member : built) {
    if (judgedNow) {
      consider(TimeOf(X509_get0_notBefore(member)));
      consider(TimeOf(X509_get0_notAfter(member)));
    }
    for (X509_CRL* crl : crls) {
      if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(member)) != 0) continue;
      // A CRL's dates as the rule reads them: a date that cannot be read
      // never changes a judgement.
      time_t issued = 0;
      time_t due = 0;
      const bool issueRead = ReadTime(X509_CRL_get0_lastUpdate(crl), issued);
      const bool dueRead = ReadTime(X509_CRL_get0_nextUpdate(crl), due);
      if (issueRead) consider(issued - kClockAllowanceSeconds);
      if (!judgedNow) continue;
      if (issueRead) consider(issued);
      if (dueRead) consider(due);
      X509_REVOKED* entry = nullptr;
      if (X509_CRL_get0_by_cert(crl, &entry, member) != 0 && entry != nullptr)
        consider(TimeOf(X509_REVOKED_get0_revocationDate(entry)));
    }
  }
  ERR_clear_error();
  return next;
}

std::string ResultKey(const Trust& trust, X509* certificate, const Prepared& prepared,
                      const ChainRevocationJudgement& revocation, time_t when) {
  std::string key;
  auto append = [&key](const void* bytes, size_t size) { key.append(static_cast<const char*>(bytes), size); };
  append(&trust.version, sizeof trust.version);
  int64_t at = when;
  append(&at, sizeof at);
  auto appendSha1 = [&append](X509* member) {
    unsigned char digest[20];
    unsigned int size = 0;
    X509_digest(member, EVP_sha1(), digest, &size);
    append(digest, size);
  };
  key += prepared.fingerprint;
  appendSha1(certificate);
  // The same chain judged with other CRLs, or by another rule, is another
  // result. The hashes before are of one size, so what the judgement
  // reads cannot be taken for one of them.
  key += revocation.Key();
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

// The CRLs at hand for the chain `built`: the stores', and those of
// `extraCrls` that a certificate of the chain signed.
std::vector<X509_CRL*> CrlsAtHand(const Trust& trust, const CrlIndex* extraCrls, const std::vector<X509*>& built) {
  std::vector<X509_CRL*> crls = trust.crls;
  if (extraCrls == nullptr) return crls;
  for (X509* issuer : built)
    for (X509_CRL* crl : extraCrls->SignedBy(issuer)) crls.push_back(crl);
  return crls;
}

// The chain engine's judgement of revocation: the certificates that the
// CERT_CHAIN_REVOCATION_* flags of `flags` ask for, by the CRLs at hand.
class RevocationByFlags : public ChainRevocationJudgement {
 public:
  RevocationByFlags(const Trust& trust, const CrlIndex* extraCrls, DWORD flags)
      : trust_(trust), extraCrls_(extraCrls), flags_(flags) {}

  std::string Key() const override {
    std::string key = "flags";
    key.append(reinterpret_cast<const char*>(&flags_), sizeof flags_);
    if (extraCrls_ != nullptr) key += extraCrls_->Fingerprint();
    return key;
  }

  void Judge(const std::vector<X509*>& built, time_t when, ErrorsByDepth& errors, std::vector<std::string>& refusals,
             std::vector<X509_CRL*>& read) const override {
    read = CrlsAtHand(trust_, extraCrls_, built);
    JudgeRevocation(read, built, flags_, when, errors, refusals);
  }

 private:
  const Trust& trust_;
  const CrlIndex* extraCrls_;
  DWORD flags_;
};

// The chain of a certificate, from the results kept or built now. The
// certificates given besides the stores are taken in DER order, each once,
// whatever order they came in (a message's are an unsigned set): the chain
// and the key of its result depend on which they are, never on their order.
ChainResultPtr ChainOf(const std::shared_ptr<const Trust>& held, X509* certificate, const std::vector<X509*>& given,
                       const std::shared_ptr<const CertificateIndex>& carried,
                       const ChainRevocationJudgement& revocation, time_t when) {
  const Trust& trust = *held;
  const std::shared_ptr<const Prepared> prepared = PreparedFor(held, certificate, given, carried);
  const time_t now = time(nullptr);
  const std::string key = ResultKey(trust, certificate, *prepared, revocation, when);
  ChainResultPtr result = Results().Get(key, now);
  if (!result) {
    const time_t at = when != 0 ? when : now;
    // Where the chain taken is refused, by OpenSSL's checks or for its
    // revocation, those through the other issuers that may stand in are
    // tried; where none passes, the first stands.
    IssuerSearch search(prepared->knowledge);
    std::shared_ptr<ChainResult> first;
    std::shared_ptr<ChainResult> passed;
    time_t until = 0;  // the first change of any chain tried, which may change which one passes
    search.Run([&](std::vector<X509*>& built) {
      auto made = std::make_shared<ChainResult>();
      const bool ownFault =
          VerifyWithTrust(trust, certificate, at, search, made->errorsByDepth, made->built, made->refusals);
      std::vector<X509_CRL*> crls;
      revocation.Judge(made->built, at, made->errorsByDepth, made->refusals, crls);
      // A result judged at a given time stays what it is until a CRL at
      // hand is issued by this host's clock; one judged now holds until
      // that, or a validity bound of the chain or a revocation date, passes.
      made->validUntil = NextChange(crls, made->built, now, when == 0);
      if (made->validUntil != 0 && (until == 0 || made->validUntil < until)) until = made->validUntil;
      built = made->built;
      if (!first) first = made;
      if (!made->errorsByDepth.empty())
        return ownFault ? IssuerSearch::Verdict::refusedThroughEveryIssuer : IssuerSearch::Verdict::refused;
      passed = made;
      return IssuerSearch::Verdict::passes;
    });
    std::shared_ptr<ChainResult> taken = passed ? passed : first;
    taken->validUntil = until;
    Results().Put(key, taken);
    result = std::move(taken);
  }
  for (const std::string& refusal : result->refusals) MAVIK_TRACE("#error#: %s", refusal.c_str());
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

// What the caller's additional store adds to a chain; the open store keeps
// it alive. Of a message's store, its certificates as the message indexed
// them (a message may carry very many, and the chain takes those that can
// lie on its path, found once for the message's signers) and its CRLs; of
// another store, its certificates.
struct Additional {
  std::vector<X509*> certificates;
  std::shared_ptr<const CertificateIndex> carried;
  std::shared_ptr<const CrlIndex> crls;
};

Additional AdditionalMaterial(HCERTSTORE store) {
  Additional additional;
  if (store == nullptr) return additional;
  const MessageMaterial carried = MessageStoreMaterial(store);
  if (carried.certificates) {
    additional.carried = carried.certificates;
    additional.crls = carried.crls;
    return additional;
  }
  PCCERT_CONTEXT context = nullptr;
  while ((context = CertEnumCertificatesInStore(store, context)) != nullptr)
    additional.certificates.push_back(CertX509(context));
  return additional;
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

DWORD ChainErrorStatus(X509* certificate, const std::vector<X509*>& extraCertificates,
                       const std::shared_ptr<const CertificateIndex>& carried,
                       const ChainRevocationJudgement& revocation, time_t when, std::vector<X509Ptr>* chain,
                       ErrorsByDepth* errors) {
  std::shared_ptr<const Trust> trust = CurrentTrust();
  if (!trust) return CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
  ChainResultPtr result = ChainOf(trust, certificate, extraCertificates, carried, revocation, when);
  for (size_t i = 0; chain != nullptr && i < result->built.size(); ++i) {
    X509_up_ref(result->built[i]);
    chain->emplace_back(result->built[i]);
  }
  if (errors != nullptr) *errors = result->errorsByDepth;
  return Combined(result->errorsByDepth);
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
  const Additional additional = AdditionalMaterial(hAdditionalStore);
  const RevocationByFlags revocation(*trust, additional.crls.get(), dwFlags);
  ChainResultPtr result = ChainOf(trust, leaf->x509, additional.certificates, additional.carried, revocation,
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
