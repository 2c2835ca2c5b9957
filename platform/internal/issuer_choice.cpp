#include "issuer_choice.h"

#include <openssl/err.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mavik {
namespace {

// Issuer names, each once: by the hash of the name, then compared whole,
// since a hash of 32 bits is no proof that two names are the same.
class NameSet {
 public:
  // False where `name` is in already.
  bool Add(const X509_NAME* name) {
    std::vector<const X509_NAME*>& same = byHash_[NameHash(name)];
    for (const X509_NAME* known : same)
      if (X509_NAME_cmp(known, name) == 0) return false;
    same.push_back(name);
    return true;
  }

 private:
  std::unordered_map<unsigned long, std::vector<const X509_NAME*>> byHash_;
};

// What one chain building has learnt, each thing once: the untrusted
// certificates by the hash of their subject, the issuer chosen for each
// certificate asked about, whose key verifies which certificate's
// signature, the certificates above those asked about (of their issuers'
// names, and of those's issuers' names, up to the anchors), how far each
// of those that leads to an anchor is from one, the encodings compared,
// the hash of each issuer's key weighed, and the issuers that may stand in
// for the one chosen (IssuerSearch). The certificates live as long as the
// chain building, or the search.
struct Learnt {
  bool indexed = false;
  std::unordered_map<unsigned long, std::vector<X509*>> untrustedBySubject;  // one of each encoding
  std::unordered_map<const X509*, X509*> chosen;  // null: not contested, OpenSSL's check decides
  // Of a certificate, the candidates whose key verifies its signature and
  // that lead to an anchor, in rank order: the chosen one first.
  std::unordered_map<const X509*, std::vector<X509*>> viable;
  std::map<std::pair<const X509*, std::string>, bool> signs;  // by the hash of the issuer's public key
  NameSet above;  // the names of the certificates above
  // Those certificates, anchors included, by the hash of their issuer's
  // name.
  std::unordered_map<unsigned long, std::vector<X509*>> aboveByIssuer;
  std::unordered_map<const X509*, size_t> distance;  // to an anchor, of those above that lead to one
  std::unordered_map<unsigned long, std::vector<X509*>> leadingBySubject;  // those of them, as found
  // The distinct certificates at hand of each subject name asked about, as
  // found, and in the order of the last rank (stored first, then DER).
  std::unordered_map<unsigned long, std::deque<std::pair<X509_NAME*, std::vector<X509*>>>> named;
  std::unordered_map<unsigned long, std::deque<std::pair<X509_NAME*, std::vector<X509*>>>> ordered;
  std::unordered_map<const X509*, std::string> encodings;
  std::unordered_map<const X509*, std::string> keyHashes;  // SHA-256 of the public key, as encoded
  // A reference to each certificate asked about: what is learnt of one is
  // named by its address, which no other may take while it is kept.
  std::vector<X509*> held;

  Learnt() = default;
  Learnt(const Learnt&) = delete;
  Learnt& operator=(const Learnt&) = delete;
  ~Learnt() {
    for (auto* lists : {&named, &ordered})
      for (auto& [hash, byName] : *lists)
        for (auto& [name, certificates] : byName) X509_NAME_free(name);
    for (X509* certificate : held) X509_free(certificate);
  }
};

void ForgetLearnt(void*, void* learnt, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Learnt*>(learnt); }

struct Slots {
  int anchors = -1;      // of a store: its anchors' index
  int stored = -1;       // of a store: the index of the stores' other certificates
  int learnt = -1;       // of a chain building
  int search = -1;       // of a chain building: the IssuerSearch it follows
  int storeSearch = -1;  // of a store: likewise, for every chain building over it
  X509_STORE_CTX_check_issued_fn plain = nullptr;  // OpenSSL's own check
};

const Slots& TheSlots() {
  static const Slots slots = [] {
    Slots made;
    made.anchors = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    made.stored = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    made.learnt = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, ForgetLearnt);
    made.search = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    made.storeSearch = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    // A context of a store without a check of its own has OpenSSL's.
    X509_STORE* bare = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (bare != nullptr && context != nullptr && X509_STORE_CTX_init(context, bare, nullptr, nullptr) == 1)
      made.plain = X509_STORE_CTX_get_check_issued(context);
    X509_STORE_CTX_free(context);
    X509_STORE_free(bare);
    ERR_clear_error();
    return made;
  }();
  return slots;
}

// Whether a key verified a certificate's signature, kept for the process:
// the chains of all the signers of a message, and of every call, weigh the
// same certificates of an issuer's name, and each pair is checked once. A
// pair is named by the SHA-256 hashes of the certificate's encoding and of
// the key's, so that no collision of a weaker hash can give a certificate
// the verdict of another; where too many are kept, all are forgotten.
class SignatureVerdicts {
 public:
  std::optional<bool> Find(const std::string& pair) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = kept_.find(pair);
    if (found == kept_.end()) return std::nullopt;
    return found->second;
  }
  void Keep(const std::string& pair, bool verifies) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() >= kMostKept) kept_.clear();
    kept_[pair] = verifies;
  }

 private:
  static constexpr size_t kMostKept = 1 << 16;
  std::mutex mutex_;
  std::unordered_map<std::string, bool> kept_;
};

SignatureVerdicts& Verdicts() {
  static SignatureVerdicts verdicts;
  return verdicts;
}

// The SHA-256 hash of the public key of `certificate` (its
// SubjectPublicKeyInfo, DER); empty where it cannot be had.
std::string KeyHash(X509* certificate) {
  unsigned char* encoded = nullptr;
  const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &encoded);
  unsigned char hash[SHA256_DIGEST_LENGTH];
  const bool hashed = size > 0 && SHA256(encoded, static_cast<size_t>(size), hash) != nullptr;
  OPENSSL_free(encoded);
  return hashed ? std::string(reinterpret_cast<const char*>(hash), sizeof hash) : std::string();
}

// The name of the pair of `certificate` and a key, by the key's hash;
// empty where the certificate's hash cannot be had.
std::string PairName(X509* certificate, const std::string& keyHash) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha256(), hash, &size) != 1 || size != SHA256_DIGEST_LENGTH) return std::string();
  return std::string(reinterpret_cast<const char*>(hash), sizeof hash) + keyHash;
}

// One chain building: OpenSSL's context, what it learnt, the store's
// anchors and its other certificates.
class Choice {
 public:
  Choice(X509_STORE_CTX* context, Learnt& learnt, const CertificateIndex* anchors, const CertificateIndex* stored)
      : context_(context), learnt_(learnt), anchors_(anchors), stored_(stored) {}

  // The issuer taken for `certificate`, once per chain building; null
  // where at most one certificate at hand may be it by OpenSSL's check,
  // which then decides alone, without a signature checked.
  X509* ChosenFor(X509* certificate) {
    const auto [known, first] = learnt_.chosen.try_emplace(certificate, nullptr);
    if (first) {
      learnt_.held.reserve(learnt_.held.size() + 1);
      X509_up_ref(certificate);
      learnt_.held.push_back(certificate);
      known->second = Choose(certificate);
    }
    return known->second;
  }

  // Where no issuer is chosen for `certificate`, the one certificate at
  // hand that OpenSSL's check may take for it; null where there is none.
  X509* SoleIssuer(X509* certificate) {
    for (X509* candidate : Named(X509_get_issuer_name(certificate)))
      if (TheSlots().plain(context_, certificate, candidate) == 1) return candidate;
    return nullptr;
  }

  bool IsAnchor(X509* certificate) const { return anchors_ != nullptr && anchors_->Contains(certificate); }

 private:
  // The candidates are ranked: one whose key verifies the signature and
  // that leads to an anchor, then any; within each, one valid at the time
  // judged, the nearest to an anchor among those that lead, one of the
  // stores, then the one DER puts first. Only the signatures of those that
  // lead are checked: where none of them verifies, no chain through the
  // name passes whichever is taken, and weighing every look-alike of the
  // name against every certificate that names it would cost each signer of
  // a message the message's size.
  X509* Choose(X509* certificate) {
    const X509_NAME* issuerName = X509_get_issuer_name(certificate);
    const std::vector<X509*>& named = Named(issuerName);
    // A self-issued certificate is among its own candidates: where it
    // verifies itself, a look-alike of its name is no better an issuer.
    const bool selfIssued = TheSlots().plain(context_, certificate, certificate) == 1 &&
                            std::none_of(named.begin(), named.end(), [certificate](X509* candidate) {
                              return X509_cmp(candidate, certificate) == 0;
                            });
    if (named.size() + (selfIssued ? 1 : 0) < 2) return nullptr;
    FindLeads(issuerName);
    std::vector<X509*> leading;
    const auto found = learnt_.leadingBySubject.find(NameHash(issuerName));
    if (found != learnt_.leadingBySubject.end())
      for (X509* candidate : found->second)
        if (X509_NAME_cmp(X509_get_subject_name(candidate), issuerName) == 0 &&
            TheSlots().plain(context_, certificate, candidate) == 1)
          leading.push_back(candidate);
    if (selfIssued && Distance(certificate) != kNowhere) leading.push_back(certificate);
    Order(leading, true);
    // Each of them is weighed, not only the first that verifies: a search
    // tries the others where the chain through that one is refused.
    std::vector<X509*>& viable = learnt_.viable[certificate];
    for (X509* candidate : leading)
      if (Signs(certificate, candidate)) viable.push_back(candidate);
    if (!viable.empty()) return viable.front();
    std::vector<X509*> own;
    if (selfIssued) {
      own = named;
      own.push_back(certificate);
      Order(own, false);
    }
    const std::vector<X509*>& ranked = selfIssued ? own : Ordered(issuerName);
    const X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context_);
    X509* taken = nullptr;
    for (X509* candidate : ranked) {
      if (TheSlots().plain(context_, certificate, candidate) != 1) continue;
      if (X509_cmp_timeframe(parameters, X509_get0_notBefore(candidate), X509_get0_notAfter(candidate)) == 0)
        return candidate;
      if (taken == nullptr) taken = candidate;
    }
    return taken;
  }

  // Valid at the time judged first, then nearer an anchor (`byDistance`),
  // a stored one, then in DER order.
  void Order(std::vector<X509*>& candidates, bool byDistance) {
    const X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context_);
    // Each candidate's rank is found once, not at each comparison.
    using Ranked = std::tuple<bool, size_t, bool, const std::string*, X509*>;
    std::vector<Ranked> ranked;
    ranked.reserve(candidates.size());
    for (X509* candidate : candidates) {
      const bool expired =
          X509_cmp_timeframe(parameters, X509_get0_notBefore(candidate), X509_get0_notAfter(candidate)) != 0;
      ranked.emplace_back(expired, byDistance ? Distance(candidate) : 0, !Stored(candidate), &EncodingOf(candidate),
                          candidate);
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      const auto rankA = std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a));
      const auto rankB = std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
      if (rankA != rankB) return rankA < rankB;
      return DerComesFirst(*std::get<3>(a), *std::get<3>(b));
    });
    for (size_t i = 0; i < ranked.size(); ++i) candidates[i] = std::get<4>(ranked[i]);
  }

  // How many steps of verified signatures `certificate` is from an anchor
  // at the fewest; kNowhere where it leads to none.
  static constexpr size_t kNowhere = SIZE_MAX;
  size_t Distance(X509* certificate) const {
    if (anchors_ != nullptr && anchors_->Contains(certificate)) return 0;
    const auto found = learnt_.distance.find(certificate);
    return found == learnt_.distance.end() ? kNowhere : found->second;
  }

  bool Stored(X509* certificate) const {
    return (anchors_ != nullptr && anchors_->Contains(certificate)) ||
           (stored_ != nullptr && stored_->Contains(certificate));
  }

  const std::string& EncodingOf(X509* certificate) {
    const auto [known, first] = learnt_.encodings.try_emplace(certificate);
    if (first) known->second = DerOf(certificate);
    return known->second;
  }

  // Whether the key of `issuer` verifies the signature of `certificate`:
  // twins of one key cost one check, and so does the same pair in another
  // chain building.
  bool Signs(X509* certificate, X509* issuer) {
    const auto [keyHash, hashed] = learnt_.keyHashes.try_emplace(issuer);
    if (hashed) keyHash->second = KeyHash(issuer);
    if (keyHash->second.empty()) return false;
    const auto [known, first] = learnt_.signs.try_emplace({certificate, keyHash->second}, false);
    if (!first) return known->second;
    const std::string pair = PairName(certificate, keyHash->second);
    const std::optional<bool> kept = pair.empty() ? std::nullopt : Verdicts().Find(pair);
    if (kept) {
      known->second = *kept;
    } else {
      EVP_PKEY* publicKey = X509_get0_pubkey(issuer);
      known->second = publicKey != nullptr && X509_verify(certificate, publicKey) == 1;
      if (!pair.empty()) Verdicts().Keep(pair, known->second);
    }
    return known->second;
  }

  // Which certificates of `name`, and of the names above it, lead to an
  // anchor by verified signatures through the certificates at hand, and in
  // how many steps at the fewest. Only the certificates a path from one of
  // `name` may pass through are looked at: those of `name`, of their
  // issuers' names, and so on up; not the others that a CA on the way
  // issued, which a message of many signers carries by the thousand and
  // each of their chains would check again. Found from the anchors down,
  // breadth first, each certificate checked against those found to lead,
  // so that the set is the same in any order and a loop leads nowhere: a
  // certificate costs a check per key that leads among the certificates of
  // its issuer's name, not one per certificate of that name. A name met
  // later (one above an issuer that no certificate at hand names, or the
  // issuer of another signer's certificate) adds its certificates, and the
  // leads are carried on from them alone.
  void FindLeads(const X509_NAME* name) {
    if (!learnt_.above.Add(name)) return;
    std::vector<const X509_NAME*> names{name};
    std::vector<X509*> added;
    for (size_t next = 0; next < names.size(); ++next)
      for (X509* certificate : Named(names[next])) {
        added.push_back(certificate);
        learnt_.aboveByIssuer[NameHash(X509_get_issuer_name(certificate))].push_back(certificate);
        const X509_NAME* issuer = X509_get_issuer_name(certificate);
        if (learnt_.above.Add(issuer)) names.push_back(issuer);
      }
    std::deque<X509*> found;
    auto lead = [&](X509* certificate, size_t distance) {
      const auto [known, first] = learnt_.distance.try_emplace(certificate, distance);
      if (first) {
        learnt_.leadingBySubject[NameHash(X509_get_subject_name(certificate))].push_back(certificate);
      } else if (known->second > distance) {
        known->second = distance;
      } else {
        return;
      }
      found.push_back(certificate);
    };
    auto issues = [this](X509* issuer, X509* child) {
      return X509_NAME_cmp(X509_get_issuer_name(child), X509_get_subject_name(issuer)) == 0 &&
             TheSlots().plain(context_, child, issuer) == 1 && Signs(child, issuer);
    };
    for (X509* certificate : added) {
      if (anchors_ != nullptr && anchors_->Contains(certificate)) {
        lead(certificate, 0);
        continue;
      }
      // One of them under a certificate already found to lead. Of the
      // issuer's name only those that lead are weighed, not every
      // certificate of the name: look-alikes of a self-issued name (a
      // root's) would cost the square of their number. One that leads
      // through a certificate found later is found from the anchors down,
      // below.
      const auto issuers = learnt_.leadingBySubject.find(NameHash(X509_get_issuer_name(certificate)));
      if (issuers == learnt_.leadingBySubject.end()) continue;
      const std::vector<X509*>& leading = issuers->second;  // which lead() may add to
      for (size_t at = 0, known = leading.size(); at < known; ++at) {
        X509* issuer = leading[at];
        const auto distance = learnt_.distance.find(issuer);
        if (distance != learnt_.distance.end() && issues(issuer, certificate)) lead(certificate, distance->second + 1);
      }
    }
    while (!found.empty()) {
      X509* issuer = found.front();
      found.pop_front();
      const size_t distance = learnt_.distance.at(issuer) + 1;
      const auto children = learnt_.aboveByIssuer.find(NameHash(X509_get_subject_name(issuer)));
      if (children == learnt_.aboveByIssuer.end()) continue;
      for (X509* child : children->second) {
        const auto known = learnt_.distance.find(child);
        if ((known == learnt_.distance.end() || known->second > distance) && issues(issuer, child))
          lead(child, distance);
      }
    }
  }

  // Each anchor and each untrusted certificate whose subject is `name`,
  // each encoding once, found once.
  const std::vector<X509*>& Named(const X509_NAME* name) {
    auto& byName = learnt_.named[NameHash(name)];
    for (const auto& [known, certificates] : byName)
      if (X509_NAME_cmp(known, name) == 0) return certificates;
    IndexUntrusted();
    std::vector<X509*> candidates;
    if (anchors_ != nullptr)
      for (size_t position : anchors_->WithSubject(name)) candidates.push_back(anchors_->at(position));
    const auto found = learnt_.untrustedBySubject.find(NameHash(name));
    if (found != learnt_.untrustedBySubject.end())
      candidates.insert(candidates.end(), found->second.begin(), found->second.end());
    std::vector<X509*> distinct;
    std::unordered_set<std::string> seen;  // by SHA-1 hash
    for (X509* candidate : candidates) {
      if (X509_NAME_cmp(X509_get_subject_name(candidate), name) != 0) continue;
      const std::string sha1 = Sha1Key(candidate);
      if (!sha1.empty() && !seen.insert(sha1).second) continue;
      distinct.push_back(candidate);
    }
    byName.emplace_back(X509_NAME_dup(name), std::move(distinct));
    return byName.back().second;
  }

  // The same, stored ones first, then in DER order.
  const std::vector<X509*>& Ordered(const X509_NAME* name) {
    auto& byName = learnt_.ordered[NameHash(name)];
    for (const auto& [known, certificates] : byName)
      if (X509_NAME_cmp(known, name) == 0) return certificates;
    std::vector<X509*> certificates = Named(name);
    std::vector<std::tuple<bool, const std::string*, X509*>> ranked;
    for (X509* candidate : certificates) ranked.emplace_back(!Stored(candidate), &EncodingOf(candidate), candidate);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
      return DerComesFirst(*std::get<1>(a), *std::get<1>(b));
    });
    for (size_t i = 0; i < ranked.size(); ++i) certificates[i] = std::get<2>(ranked[i]);
    byName.emplace_back(X509_NAME_dup(name), std::move(certificates));
    return byName.back().second;
  }

  void IndexUntrusted() {
    if (learnt_.indexed) return;
    learnt_.indexed = true;
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(context_);
    std::unordered_map<std::string, X509*> seen;  // by SHA-1 hash: copies count once
    for (int i = 0; i < sk_X509_num(untrusted); ++i) {
      X509* certificate = sk_X509_value(untrusted, i);
      const std::string sha1 = Sha1Key(certificate);
      if (!sha1.empty() && !seen.emplace(sha1, certificate).second) continue;
      learnt_.untrustedBySubject[NameHash(X509_get_subject_name(certificate))].push_back(certificate);
    }
  }

  X509_STORE_CTX* context_;
  Learnt& learnt_;
  const CertificateIndex* anchors_;
  const CertificateIndex* stored_;
};

}  // namespace

// What the chain buildings over one set of certificates learn, shared by
// them (the chains of all the signers of a message, and the attempts of
// each): one at a time.
class IssuerKnowledge {
 public:
  std::mutex mutex;
  Learnt learnt;
};

std::shared_ptr<IssuerKnowledge> NewIssuerKnowledge() { return std::make_shared<IssuerKnowledge>(); }

struct IssuerSearch::State {
  std::shared_ptr<IssuerKnowledge> knowledge;
  std::unordered_map<const X509*, X509*> forced;
};

namespace {

struct ErrorMark {
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark&) = delete;
  ErrorMark& operator=(const ErrorMark&) = delete;
};

// The issuer chosen for `certificate` in the chain building of `context`
// (forced by the search it follows, or chosen), null where none is; the
// caller holds the lock of the search's knowledge.
X509* ChosenIn(X509_STORE_CTX* context, Learnt& learnt, IssuerSearch::State* search, X509* certificate) {
  if (search != nullptr) {
    const auto forced = search->forced.find(certificate);
    if (forced != search->forced.end()) return forced->second;
  }
  // The chain building reads OpenSSL's errors afterwards: the choice
  // leaves none.
  const ErrorMark mark;
  const Slots& slots = TheSlots();
  X509_STORE* store = X509_STORE_CTX_get0_store(context);
  Choice choice(context, learnt, static_cast<const CertificateIndex*>(X509_STORE_get_ex_data(store, slots.anchors)),
                static_cast<const CertificateIndex*>(X509_STORE_get_ex_data(store, slots.stored)));
  return choice.ChosenFor(certificate);
}

IssuerSearch::State* SearchOf(X509_STORE_CTX* context) {
  const Slots& slots = TheSlots();
  auto* search = static_cast<IssuerSearch::State*>(X509_STORE_CTX_get_ex_data(context, slots.search));
  if (search != nullptr) return search;
  return static_cast<IssuerSearch::State*>(X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(context), slots.storeSearch));
}

// OpenSSL calls it while it holds the store's lock: it reads nothing of
// the store but what was given beside it. It is asked of every untrusted
// certificate in turn, so where an issuer is chosen the answer costs a
// comparison with it.
int CheckIssued(X509_STORE_CTX* context, X509* certificate, X509* issuer) {
  const Slots& slots = TheSlots();
  if (slots.plain == nullptr) return 0;
  if (certificate != issuer) {
    try {
      IssuerSearch::State* search = SearchOf(context);
      std::unique_lock<std::mutex> lock;
      Learnt* learnt = nullptr;
      if (search != nullptr) {
        lock = std::unique_lock<std::mutex>(search->knowledge->mutex);
        learnt = &search->knowledge->learnt;
      } else {
        learnt = static_cast<Learnt*>(X509_STORE_CTX_get_ex_data(context, slots.learnt));
        if (learnt == nullptr) {
          auto made = std::make_unique<Learnt>();
          if (X509_STORE_CTX_set_ex_data(context, slots.learnt, made.get()) == 1) learnt = made.release();
        }
      }
      X509* chosen = learnt != nullptr ? ChosenIn(context, *learnt, search, certificate) : nullptr;
      // The chosen one passed OpenSSL's check, and so does a copy of it.
      if (chosen != nullptr) return X509_cmp(chosen, issuer) == 0 ? 1 : 0;
    } catch (const std::bad_alloc&) {
      // No exception may cross OpenSSL's frames; OpenSSL's own choice stands.
    }
  }
  return slots.plain(context, certificate, issuer) == 1 ? 1 : 0;
}

}  // namespace

void PreferIssuersThatSign(X509_STORE* store, const CertificateIndex* anchors, const CertificateIndex* stored) {
  const Slots& slots = TheSlots();
  if (store == nullptr || slots.plain == nullptr || slots.anchors < 0 || slots.stored < 0 || slots.learnt < 0) return;
  X509_STORE_set_ex_data(store, slots.anchors, const_cast<CertificateIndex*>(anchors));
  X509_STORE_set_ex_data(store, slots.stored, const_cast<CertificateIndex*>(stored));
  X509_STORE_set_check_issued(store, CheckIssued);
}

IssuerSearch::IssuerSearch(std::shared_ptr<IssuerKnowledge> knowledge) : state_(new State) {
  state_->knowledge = knowledge ? std::move(knowledge) : NewIssuerKnowledge();
}
IssuerSearch::~IssuerSearch() = default;

std::vector<X509*> IssuerSearch::Path(X509_STORE_CTX* context, X509* certificate) {
  std::vector<X509*> path;
  const std::lock_guard<std::mutex> lock(state_->knowledge->mutex);
  Learnt& learnt = state_->knowledge->learnt;
  const ErrorMark mark;
  const Slots& slots = TheSlots();
  X509_STORE* store = X509_STORE_CTX_get0_store(context);
  Choice choice(context, learnt, static_cast<const CertificateIndex*>(X509_STORE_get_ex_data(store, slots.anchors)),
                static_cast<const CertificateIndex*>(X509_STORE_get_ex_data(store, slots.stored)));
  std::unordered_set<const X509*> met{certificate};
  for (X509* current = certificate; path.size() < kLongestWalk && !choice.IsAnchor(current);) {
    X509* issuer = ChosenIn(context, learnt, state_.get(), current);
    if (issuer == nullptr) issuer = choice.SoleIssuer(current);
    if (issuer == nullptr || !met.insert(issuer).second) break;
    path.push_back(issuer);
    current = issuer;
  }
  return path;
}

void IssuerSearch::Follow(X509_STORE_CTX* context) {
  X509_STORE_CTX_set_ex_data(context, TheSlots().search, state_.get());
}

void IssuerSearch::Follow(X509_STORE* store) { X509_STORE_set_ex_data(store, TheSlots().storeSearch, state_.get()); }

void IssuerSearch::Leave(X509_STORE* store) {
  if (X509_STORE_get_ex_data(store, TheSlots().storeSearch) == state_.get())
    X509_STORE_set_ex_data(store, TheSlots().storeSearch, nullptr);
}

bool IssuerSearch::Run(const Attempt& attempt) { return Explore(attempt, {}) == Verdict::passes; }

// Tries the chain that `fixed` (certificates whose issuer an earlier level
// of the search decided) leads to, then, at each contested level of it
// above those, each other viable issuer with the levels below kept as they
// are: every combination of choices along a path is tried once, until one
// passes or one is refused whatever its issuers.
IssuerSearch::Verdict IssuerSearch::Explore(const Attempt& attempt,
                                            const std::vector<std::pair<const X509*, X509*>>& fixed) {
  state_->forced.clear();
  state_->forced.insert(fixed.begin(), fixed.end());
  std::vector<X509*> built;
  const Verdict verdict = attempt(built);
  if (verdict != Verdict::refused) return verdict;
  std::vector<std::pair<const X509*, X509*>> kept = fixed;
  std::unique_lock<std::mutex> lock(state_->knowledge->mutex);
  const auto& viables = state_->knowledge->learnt.viable;
  for (size_t level = 0; level + 1 < built.size(); ++level) {
    X509* certificate = built[level];
    X509* taken = built[level + 1];
    const bool decided = std::any_of(kept.begin(), kept.end(),
                                     [certificate](const auto& choice) { return choice.first == certificate; });
    if (decided) continue;
    const auto viable = viables.find(certificate);
    if (viable != viables.end() && viable->second.size() > 1) {
      // A copy of the vector: the attempts below add to the map.
      const std::vector<X509*> others = viable->second;
      for (X509* other : others) {
        if (X509_cmp(other, taken) == 0) continue;
        std::vector<std::pair<const X509*, X509*>> tried = kept;
        tried.emplace_back(certificate, other);
        lock.unlock();
        const Verdict found = Explore(attempt, tried);
        if (found != Verdict::refused) return found;
        lock.lock();
      }
    }
    kept.emplace_back(certificate, taken);
  }
  return Verdict::refused;
}

}  // namespace mavik
