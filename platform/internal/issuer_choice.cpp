#include "issuer_choice.h"

#include <openssl/err.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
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

// A value for each name: by the hash of the name, then compared whole.
template <typename Value>
class ByName {
 public:
  ByName() = default;
  ByName(const ByName&) = delete;
  ByName& operator=(const ByName&) = delete;
  ~ByName() {
    for (auto& [hash, values] : byHash_)
      for (auto& [name, value] : values) X509_NAME_free(name);
  }

  Value* Find(const X509_NAME* name) {
    const auto found = byHash_.find(NameHash(name));
    if (found == byHash_.end()) return nullptr;
    for (auto& [known, value] : found->second)
      if (X509_NAME_cmp(known, name) == 0) return &value;
    return nullptr;
  }
  Value& Add(const X509_NAME* name, Value value) {
    auto& values = byHash_[NameHash(name)];
    values.emplace_back(X509_NAME_dup(name), std::move(value));
    return values.back().second;
  }

 private:
  std::unordered_map<unsigned long, std::deque<std::pair<X509_NAME*, Value>>> byHash_;
};

// Of a certificate asked about: whether more than one certificate at hand
// may issue it (else OpenSSL's check decides alone), whether it is
// self-issued and not at hand itself (then among its own candidates), and
// the candidates whose key verifies its signature and that lead to an
// anchor, nearest first, then stored, then in DER order.
struct Contest {
  bool contested = false;
  bool selfIssued = false;
  std::vector<X509*> viable;
};

// What the chain buildings over one layer of certificates have learnt,
// each thing once: the candidates of each subject name asked about, of each
// certificate asked about whether its issuer is contested and which
// candidates may stand in for it, whose key verifies which certificate's
// signature, the certificates above those asked about (of their issuers'
// names, and of those's issuers' names, up to the anchors), how far each of
// those that leads to an anchor is from one, the encodings compared, the
// copies of each signed part and the hash of each issuer's key weighed. The
// lowest layer holds the stores' certificates and those of its sources (a
// message's); a layer above it, what its sources add (a signer's own) and
// how that changes which lead to an anchor. Nothing of it depends on the
// time a chain is judged at. The certificates live as long as the layer.
struct Learnt {
  std::vector<std::shared_ptr<const CertificateIndex>> sources;
  // Of each name, the distinct candidates this layer adds: in the lowest,
  // the anchors, the stores' and the sources'; above, those of the sources
  // that no layer below holds. Then the same in rank but for distance.
  ByName<std::vector<X509*>> named;
  ByName<std::vector<X509*>> ordered;
  std::unordered_map<const X509*, Contest> contests;
  std::map<std::pair<const X509*, std::string>, bool> signs;  // by the hash of the issuer's public key
  std::unordered_map<const X509*, std::string> encodings;
  std::unordered_map<const X509*, std::string> keyHashes;  // SHA-256 of the public key, as encoded
  // The candidates of this layer by what their issuer signed (a view into
  // their encodings).
  std::unordered_map<std::string_view, std::vector<X509*>> copies;
  NameSet above;  // the names of the certificates above
  // Those certificates, anchors included, by the hash of their issuer's
  // name (above the lowest layer: the certificates it adds).
  std::unordered_map<unsigned long, std::vector<X509*>> aboveByIssuer;
  // How far each of those that leads to an anchor is from one, and those
  // of them by subject, as found (above the lowest layer: where it leads
  // nearer, and those that lead through it alone).
  std::unordered_map<const X509*, size_t> distance;
  std::unordered_map<unsigned long, std::vector<X509*>> leadingBySubject;
  // Of the lowest layer, how many names it looked at above, which only
  // grows; of one above it, that count when its leads were last found, and
  // its candidates of every name.
  size_t explored = 0;
  std::optional<size_t> settled;
  std::optional<std::vector<X509*>> additions;
  // Of the lowest layer: which of its certificates above (aboveByIssuer)
  // each certificate that a layer above found to lead issues, by that
  // certificate's encoding, with how many of its issuer's name's list
  // were weighed; what depends on the issuer and this layer alone, found
  // once for every layer above that adds the issuer.
  struct Issued {
    size_t weighed = 0;
    std::vector<X509*> children;
  };
  std::unordered_map<std::string, Issued> issuedBy;
  // A reference to each certificate asked about: what is learnt of one is
  // named by its address, which no other may take while it is kept.
  std::vector<X509*> held;

  Learnt() = default;
  Learnt(const Learnt&) = delete;
  Learnt& operator=(const Learnt&) = delete;
  ~Learnt() {
    for (X509* certificate : held) X509_free(certificate);
  }
};

struct Slots {
  int anchors = -1;      // of a store: its anchors' index
  int stored = -1;       // of a store: the index of the stores' other certificates
  int search = -1;       // of a chain building: the IssuerSearch it follows
  int storeSearch = -1;  // of a store: likewise, for every chain building over it
  X509_STORE_CTX_check_issued_fn plain = nullptr;  // OpenSSL's own check
};

const Slots& TheSlots() {
  static const Slots slots = [] {
    Slots made;
    made.anchors = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    made.stored = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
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

}  // namespace

// What the chain buildings over one layer of certificates learn, shared by
// them (the chains of all the signers of a message, and the attempts of
// each) and by the layers above it: one at a time, under one lock for all
// the layers.
class IssuerKnowledge {
 public:
  std::shared_ptr<std::mutex> mutex;
  std::shared_ptr<IssuerKnowledge> below;  // null for the lowest layer
  Learnt learnt;
};

namespace {

// The anchors of the store of `context`, as PreferIssuersThatSign was
// given them.
const CertificateIndex* AnchorsOf(X509_STORE_CTX* context) {
  return static_cast<const CertificateIndex*>(
      X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(context), TheSlots().anchors));
}

// One chain building over a layer of knowledge: OpenSSL's context, what
// the layer and the one below it learnt, the store's anchors and its other
// certificates. The caller holds the knowledge's lock.
class Choice {
 public:
  Choice(X509_STORE_CTX* context, IssuerKnowledge& knowledge)
      : context_(context),
        knowledge_(knowledge),
        learnt_(knowledge.learnt),
        below_(knowledge.below ? &knowledge.below->learnt : nullptr),
        anchors_(AnchorsOf(context)),
        stored_(static_cast<const CertificateIndex*>(
            X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(context), TheSlots().stored))) {}

  // The issuer taken for `certificate` at the time the chain building
  // judges; null where at most one certificate at hand may be it by
  // OpenSSL's check, which then decides alone, without a signature checked.
  // Where several may stand in, `ranked` receives them in rank, the chosen
  // one first.
  X509* ChosenFor(X509* certificate, std::vector<X509*>& ranked) {
    const Contest& contest = ContestOf(certificate);
    if (!contest.contested) return nullptr;
    if (contest.viable.empty()) return Unverified(certificate, contest.selfIssued);
    ranked = contest.viable;
    std::stable_partition(ranked.begin(), ranked.end(), [this](X509* candidate) { return ValidWhenJudged(candidate); });
    return ranked.front();
  }

  // Where no issuer is chosen for `certificate`, the one certificate at
  // hand that OpenSSL's check may take for it; null where there is none,
  // or where several stand in and none was taken: those were weighed.
  X509* SoleIssuer(X509* certificate) {
    if (ContestOf(certificate).contested) return nullptr;
    X509* sole = nullptr;
    ForEachNamed(X509_get_issuer_name(certificate), [&](X509* candidate) {
      if (sole == nullptr && TheSlots().plain(context_, certificate, candidate) == 1) sole = candidate;
    });
    return sole;
  }

 private:
  bool IsAnchor(X509* certificate) const { return anchors_ != nullptr && anchors_->Contains(certificate); }

  // The candidates are ranked: one whose key verifies the signature and
  // that leads to an anchor, then any; within each, one valid at the time
  // judged, the nearest to an anchor among those that lead, one of the
  // stores, then the one DER puts first. What does not depend on the time
  // is learnt once per certificate. Only the signatures of those that lead
  // are checked: where none of them verifies, no chain through the name
  // passes whichever is taken, and weighing every look-alike of the name
  // against every certificate that names it would cost each signer of a
  // message the message's size.
  const Contest& ContestOf(X509* certificate) {
    const auto [known, first] = learnt_.contests.try_emplace(certificate);
    Contest& contest = known->second;
    if (!first) return contest;
    learnt_.held.reserve(learnt_.held.size() + 1);
    X509_up_ref(certificate);
    learnt_.held.push_back(certificate);
    const X509_NAME* issuerName = X509_get_issuer_name(certificate);
    // A self-issued certificate is among its own candidates: where it
    // verifies itself, a look-alike of its name is no better an issuer.
    contest.selfIssued = TheSlots().plain(context_, certificate, certificate) == 1 && !AtHand(certificate);
    size_t candidates = contest.selfIssued ? 1 : 0;
    ForEachLayer([&](Choice& layer) { candidates += layer.Named(issuerName).size(); });
    if (candidates < 2) return contest;
    contest.contested = true;
    FindLeads(issuerName);
    std::vector<X509*> leading;
    for (X509* candidate : Leading(issuerName))
      if (X509_NAME_cmp(X509_get_subject_name(candidate), issuerName) == 0 &&
          TheSlots().plain(context_, certificate, candidate) == 1)
        leading.push_back(candidate);
    if (contest.selfIssued && Distance(certificate) != kNowhere) leading.push_back(certificate);
    Order(leading);
    // Each of them is weighed, not only the first that verifies: a search
    // tries the others where the chain through that one is refused.
    for (X509* candidate : leading)
      if (Signs(certificate, candidate)) contest.viable.push_back(candidate);
    return contest;
  }

  // Where none that leads verifies `certificate`, no chain through its
  // issuer's name passes whichever is taken, and the one taken only tells
  // what refuses it: the first OpenSSL's check takes among those valid at
  // the time judged, else among all, of the stores first, then in DER
  // order, of the first kMostWeighed of each layer in that order. Look-alikes
  // of a name that none of them stand for (expired, or refused by the
  // check) are not gone over again for every certificate naming it.
  static constexpr size_t kMostWeighed = 64;
  X509* Unverified(X509* certificate, bool selfIssued) {
    X509* valid = nullptr;
    X509* any = nullptr;
    // True once the first valid one of a list in that order is met.
    auto weigh = [&](X509* candidate) {
      if (TheSlots().plain(context_, certificate, candidate) != 1) return false;
      const bool validWhenJudged = ValidWhenJudged(candidate);
      X509*& best = validWhenJudged ? valid : any;
      if (best == nullptr || RanksBefore(candidate, best)) best = candidate;
      return validWhenJudged;
    };
    const X509_NAME* issuerName = X509_get_issuer_name(certificate);
    ForEachLayer([&](Choice& layer) {
      const std::vector<X509*>& ordered = layer.Ordered(issuerName);
      for (size_t at = 0; at < ordered.size() && at < kMostWeighed; ++at)
        if (weigh(ordered[at])) break;
    });
    if (selfIssued) weigh(certificate);
    return valid != nullptr ? valid : any;
  }

  bool ValidWhenJudged(X509* certificate) const {
    return X509_cmp_timeframe(X509_STORE_CTX_get0_param(context_), X509_get0_notBefore(certificate),
                              X509_get0_notAfter(certificate)) == 0;
  }

  // Nearer an anchor, a stored one, then in DER order.
  void Order(std::vector<X509*>& candidates) {
    // Each candidate's rank is found once, not at each comparison.
    using Ranked = std::tuple<size_t, bool, const std::string*, X509*>;
    std::vector<Ranked> ranked;
    ranked.reserve(candidates.size());
    for (X509* candidate : candidates)
      ranked.emplace_back(Distance(candidate), !Stored(candidate), &EncodingOf(candidate), candidate);
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      const auto rankA = std::tie(std::get<0>(a), std::get<1>(a));
      const auto rankB = std::tie(std::get<0>(b), std::get<1>(b));
      if (rankA != rankB) return rankA < rankB;
      return DerComesFirst(*std::get<2>(a), *std::get<2>(b));
    });
    for (size_t i = 0; i < ranked.size(); ++i) candidates[i] = std::get<3>(ranked[i]);
  }

  // A stored one first, then the one DER puts first.
  bool RanksBefore(X509* a, X509* b) {
    const bool storedA = Stored(a);
    if (storedA != Stored(b)) return storedA;
    return DerComesFirst(EncodingOf(a), EncodingOf(b));
  }

  // How many steps of verified signatures `certificate` is from an anchor
  // at the fewest; kNowhere where it leads to none.
  static constexpr size_t kNowhere = SIZE_MAX;
  size_t Distance(X509* certificate) const {
    if (IsAnchor(certificate)) return 0;
    const auto found = learnt_.distance.find(certificate);
    if (found != learnt_.distance.end()) return found->second;
    if (below_ == nullptr) return kNowhere;
    const auto below = below_->distance.find(certificate);
    return below == below_->distance.end() ? kNowhere : below->second;
  }

  // The layer below, where there is one, and this one.
  std::array<const Learnt*, 2> Layers() const { return {below_, &learnt_}; }

  // The certificates of `name` found to lead to an anchor, in every layer.
  std::vector<X509*> Leading(const X509_NAME* name) const {
    std::vector<X509*> leading;
    for (const Learnt* layer : Layers()) {
      if (layer == nullptr) continue;
      const auto found = layer->leadingBySubject.find(NameHash(name));
      if (found != layer->leadingBySubject.end())
        leading.insert(leading.end(), found->second.begin(), found->second.end());
    }
    return leading;
  }

  bool Stored(X509* certificate) const {
    return IsAnchor(certificate) || (stored_ != nullptr && stored_->Contains(certificate));
  }

  // Whether `certificate` itself (this encoding) is at hand, in any layer.
  bool AtHand(X509* certificate) const {
    if (Stored(certificate)) return true;
    for (const Learnt* layer : Layers())
      if (layer != nullptr)
        for (const auto& source : layer->sources)
          if (source->Contains(certificate)) return true;
    return false;
  }

  const std::string& EncodingOf(X509* certificate) { return Kept(&Learnt::encodings, certificate, DerOf); }
  const std::string& KeyHashOf(X509* certificate) { return Kept(&Learnt::keyHashes, certificate, KeyHash); }

  // What `kept` of the layer below holds of `certificate`, else what it
  // holds in this layer, made by `make` the first time.
  template <typename Make>
  const std::string& Kept(std::unordered_map<const X509*, std::string> Learnt::*kept, X509* certificate,
                          const Make& make) {
    if (below_ != nullptr) {
      const auto found = (below_->*kept).find(certificate);
      if (found != (below_->*kept).end()) return found->second;
    }
    const auto [known, first] = (learnt_.*kept).try_emplace(certificate);
    if (first) known->second = make(certificate);
    return known->second;
  }

  // Whether the key of `issuer` verifies the signature of `certificate`:
  // twins of one key cost one check, and so does the same pair in another
  // layer or chain building.
  bool Signs(X509* certificate, X509* issuer) {
    const std::string& keyHash = KeyHashOf(issuer);
    if (keyHash.empty()) return false;
    std::pair<const X509*, std::string> pair(certificate, keyHash);
    if (below_ != nullptr) {
      const auto found = below_->signs.find(pair);
      if (found != below_->signs.end()) return found->second;
    }
    const auto [known, first] = learnt_.signs.try_emplace(std::move(pair), false);
    if (!first) return known->second;
    const std::string name = PairName(certificate, keyHash);
    const std::optional<bool> kept = name.empty() ? std::nullopt : Verdicts().Find(name);
    if (kept) {
      known->second = *kept;
    } else {
      EVP_PKEY* publicKey = X509_get0_pubkey(issuer);
      known->second = publicKey != nullptr && X509_verify(certificate, publicKey) == 1;
      if (!name.empty()) Verdicts().Keep(name, known->second);
    }
    return known->second;
  }

  // Whether `issuer` issued `child` as a step towards an anchor: OpenSSL's
  // check takes it, its key verifies the signature, and no copy of `child`
  // (what its issuer signed, written otherwise) that stands before it is
  // verified by that key too. A certificate is one by what its issuer
  // signed: that copy stands for both, and a copy whose signature the key
  // does not verify stands for none. Of copies in one layer, the one that
  // ranks first stands before the others; a copy of the layer below, before
  // one this layer adds, whose leads were found without them.
  bool Issues(X509* issuer, X509* child) {
    if (X509_NAME_cmp(X509_get_issuer_name(child), X509_get_subject_name(issuer)) != 0 ||
        TheSlots().plain(context_, child, issuer) != 1 || !Signs(child, issuer))
      return false;
    const std::string_view signedPart = SignedPartOf(EncodingOf(child));
    if (signedPart.empty()) return true;
    const std::array<const Learnt*, 2> layers = Layers();
    std::array<const std::vector<X509*>*, 2> copies = {nullptr, nullptr};
    for (size_t at = 0; at < layers.size(); ++at) {
      if (layers[at] == nullptr) continue;
      const auto found = layers[at]->copies.find(signedPart);
      if (found != layers[at]->copies.end()) copies[at] = &found->second;
    }
    const bool added = below_ != nullptr && copies[1] != nullptr &&
                       std::find(copies[1]->begin(), copies[1]->end(), child) != copies[1]->end();
    for (size_t at = 0; at < layers.size(); ++at) {
      if (copies[at] == nullptr || (at == 1 && below_ != nullptr && !added)) continue;
      const bool below = at == 0 && added;
      for (X509* copy : *copies[at])
        if (copy != child && (below || RanksBefore(copy, child)) && Signs(copy, issuer)) return false;
    }
    return true;
  }

  // Which certificates of `name`, and of the names above it, lead to an
  // anchor by verified signatures through the certificates at hand, and in
  // how many steps at the fewest. In the lowest layer they are found name
  // by name (LookAbove); above it, from what the layer adds to what the
  // layer below found (Settle).
  void FindLeads(const X509_NAME* name) {
    if (below_ == nullptr) {
      LookAbove(name);
      return;
    }
    Choice below(context_, *knowledge_.below);
    below.LookAbove(name);
    for (X509* added : Additions()) {
      below.LookAbove(X509_get_subject_name(added));
      below.LookAbove(X509_get_issuer_name(added));
    }
    if (learnt_.settled == below_->explored) return;
    Settle();
    learnt_.settled = below_->explored;
  }

  // Of the lowest layer. Only the certificates a path from one of `name`
  // may pass through are looked at: those of `name`, of their issuers'
  // names, and so on up; not the others that a CA on the way issued, which
  // a message of many signers carries by the thousand and each of their
  // chains would check again. Found from the anchors down, breadth first,
  // each certificate checked against those found to lead, so that the set
  // is the same in any order and a loop leads nowhere: a certificate costs
  // a check per key that leads among the certificates of its issuer's
  // name, not one per certificate of that name. A name met later (one above
  // an issuer that no certificate at hand names, or the issuer of another
  // signer's certificate) adds its certificates, and the leads are carried
  // on from them alone: none of them lies above a name met before, whose
  // leads stay as they were found.
  void LookAbove(const X509_NAME* name) {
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
    learnt_.explored += names.size();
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
    for (X509* certificate : added) {
      if (IsAnchor(certificate)) {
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
        if (distance != learnt_.distance.end() && Issues(issuer, certificate)) lead(certificate, distance->second + 1);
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
        if ((known == learnt_.distance.end() || known->second > distance) && Issues(issuer, child))
          lead(child, distance);
      }
    }
  }

  // Above the lowest layer: which of its additions lead to an anchor, and
  // which certificates of the layer below lead through them, or nearer,
  // found afresh from the additions (a signer's few) each time the layer
  // below has looked at more names. Only the certificates an addition that
  // leads may have issued are weighed again, so a look-alike added costs a
  // check per key that leads among its issuer's name, and none of the
  // message's certificates is gone over again.
  void Settle() {
    learnt_.distance.clear();
    learnt_.leadingBySubject.clear();
    learnt_.aboveByIssuer.clear();
    for (X509* added : Additions()) learnt_.aboveByIssuer[NameHash(X509_get_issuer_name(added))].push_back(added);
    std::deque<X509*> found;
    auto lead = [&](X509* certificate, size_t distance) {
      if (Distance(certificate) <= distance) return;
      const bool ledBelow = below_->distance.count(certificate) != 0;
      if (learnt_.distance.insert_or_assign(certificate, distance).second && !ledBelow)
        learnt_.leadingBySubject[NameHash(X509_get_subject_name(certificate))].push_back(certificate);
      found.push_back(certificate);
    };
    for (X509* added : Additions())
      for (X509* issuer : Leading(X509_get_issuer_name(added)))
        if (Issues(issuer, added)) lead(added, Distance(issuer) + 1);
    while (!found.empty()) {
      X509* issuer = found.front();
      found.pop_front();
      const size_t distance = Distance(issuer) + 1;
      const unsigned long subject = NameHash(X509_get_subject_name(issuer));
      for (X509* child : IssuedBelow(issuer))
        if (Distance(child) > distance) lead(child, distance);
      const auto children = learnt_.aboveByIssuer.find(subject);
      if (children == learnt_.aboveByIssuer.end()) continue;
      for (X509* child : children->second)
        if (Distance(child) > distance && Issues(issuer, child)) lead(child, distance);
    }
  }

  // Above the lowest layer: the certificates of the layer below that
  // `issuer` issues, among those above the names it looked at. The verdict
  // depends on the issuer and that layer alone, so it is kept there: the
  // layers of a message's signers that add one issuer weigh the message's
  // certificates of its subject's name once, not once each.
  const std::vector<X509*>& IssuedBelow(X509* issuer) {
    Learnt& below = knowledge_.below->learnt;
    Learnt::Issued& issued = below.issuedBy[EncodingOf(issuer)];
    const auto children = below.aboveByIssuer.find(NameHash(X509_get_subject_name(issuer)));
    if (children == below.aboveByIssuer.end()) return issued.children;
    // The layer below only adds to the list.
    for (; issued.weighed < children->second.size(); ++issued.weighed) {
      X509* child = children->second[issued.weighed];
      if (Issues(issuer, child)) issued.children.push_back(child);
    }
    return issued.children;
  }

  // Calls `visit` with a choice over each layer, the lowest first.
  template <typename Visit>
  void ForEachLayer(const Visit& visit) {
    if (below_ != nullptr) {
      Choice below(context_, *knowledge_.below);
      visit(below);
    }
    visit(*this);
  }

  template <typename Visit>
  void ForEachNamed(const X509_NAME* name, const Visit& visit) {
    ForEachLayer([&](Choice& layer) {
      for (X509* candidate : layer.Named(name)) visit(candidate);
    });
  }

  // The certificates this layer adds of every name (above the lowest): those
  // of its sources that no layer below holds, each encoding once.
  const std::vector<X509*>& Additions() {
    if (learnt_.additions) return *learnt_.additions;
    std::vector<X509*> additions;
    std::unordered_set<std::string> seen;  // by SHA-1 hash: copies count once
    for (const auto& source : learnt_.sources)
      for (size_t position = 0; position < source->size(); ++position) {
        X509* certificate = source->at(position);
        if (Stored(certificate) ||
            std::any_of(below_->sources.begin(), below_->sources.end(),
                        [certificate](const auto& below) { return below->Contains(certificate); }))
          continue;
        const std::string sha1 = Sha1Key(certificate);
        if (!sha1.empty() && !seen.insert(sha1).second) continue;
        additions.push_back(certificate);
        Copies(certificate);
      }
    return learnt_.additions.emplace(std::move(additions));
  }

  // Notes `certificate` among the copies of what its issuer signed.
  void Copies(X509* certificate) {
    const std::string_view signedPart = SignedPartOf(EncodingOf(certificate));
    if (!signedPart.empty()) learnt_.copies[signedPart].push_back(certificate);
  }

  // The distinct candidates of `name` this layer adds, found once: in the
  // lowest, the anchors, the stores' other certificates and those of its
  // sources, in that order, each encoding once; above it, its additions of
  // that name.
  const std::vector<X509*>& Named(const X509_NAME* name) {
    if (std::vector<X509*>* known = learnt_.named.Find(name)) return *known;
    std::vector<X509*> distinct;
    auto take = [&](X509* candidate) {
      if (X509_NAME_cmp(X509_get_subject_name(candidate), name) == 0) distinct.push_back(candidate);
    };
    if (below_ != nullptr) {
      for (X509* added : Additions()) take(added);
      return learnt_.named.Add(name, std::move(distinct));
    }
    std::vector<const CertificateIndex*> sources = {anchors_, stored_};
    for (const auto& source : learnt_.sources) sources.push_back(source.get());
    std::unordered_set<std::string> seen;  // by SHA-1 hash: copies count once
    for (const CertificateIndex* source : sources) {
      if (source == nullptr) continue;
      for (size_t position : source->WithSubject(name)) {
        X509* candidate = source->at(position);
        const std::string sha1 = Sha1Key(candidate);
        if (!sha1.empty() && !seen.insert(sha1).second) continue;
        take(candidate);
      }
    }
    for (X509* candidate : distinct) Copies(candidate);
    return learnt_.named.Add(name, std::move(distinct));
  }

  // The same, stored ones first, then in DER order.
  const std::vector<X509*>& Ordered(const X509_NAME* name) {
    if (std::vector<X509*>* known = learnt_.ordered.Find(name)) return *known;
    std::vector<X509*> certificates = Named(name);
    std::vector<std::tuple<bool, const std::string*, X509*>> ranked;
    for (X509* candidate : certificates) ranked.emplace_back(!Stored(candidate), &EncodingOf(candidate), candidate);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
      return DerComesFirst(*std::get<1>(a), *std::get<1>(b));
    });
    for (size_t i = 0; i < ranked.size(); ++i) certificates[i] = std::get<2>(ranked[i]);
    return learnt_.ordered.Add(name, std::move(certificates));
  }

  X509_STORE_CTX* context_;
  IssuerKnowledge& knowledge_;
  Learnt& learnt_;
  const Learnt* below_;
  const CertificateIndex* anchors_;
  const CertificateIndex* stored_;
};

}  // namespace

std::shared_ptr<IssuerKnowledge> NewIssuerKnowledge(std::vector<std::shared_ptr<const CertificateIndex>> sources) {
  auto made = std::make_shared<IssuerKnowledge>();
  made->mutex = std::make_shared<std::mutex>();
  for (auto& source : sources)
    if (source) made->learnt.sources.push_back(std::move(source));
  return made;
}

std::shared_ptr<IssuerKnowledge> NewIssuerKnowledge(std::shared_ptr<IssuerKnowledge> below,
                                                    std::shared_ptr<const CertificateIndex> added) {
  auto made = std::make_shared<IssuerKnowledge>();
  made->mutex = below->mutex;
  made->below = std::move(below);
  if (added) made->learnt.sources.push_back(std::move(added));
  return made;
}

struct IssuerSearch::State {
  std::shared_ptr<IssuerKnowledge> knowledge;
  std::unordered_map<const X509*, X509*> forced;
  // What its chain buildings, which all judge at one time, were given: the
  // issuer chosen for each certificate asked about (null: OpenSSL's check
  // decides), and where several may stand in, those in rank at that time.
  std::unordered_map<const X509*, X509*> chosen;
  std::unordered_map<const X509*, std::vector<X509*>> ranked;
};

namespace {

struct ErrorMark {
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark&) = delete;
  ErrorMark& operator=(const ErrorMark&) = delete;
};

// The issuer chosen for `certificate` in the chain building of `context`
// (forced by the search it follows, or chosen), null where none is.
X509* ChosenIn(X509_STORE_CTX* context, IssuerSearch::State& search, X509* certificate) {
  const auto forced = search.forced.find(certificate);
  if (forced != search.forced.end()) return forced->second;
  const auto known = search.chosen.find(certificate);
  if (known != search.chosen.end()) return known->second;
  // The chain building reads OpenSSL's errors afterwards: the choice
  // leaves none.
  const ErrorMark mark;
  std::vector<X509*> ranked;
  X509* chosen = nullptr;
  {
    const std::lock_guard<std::mutex> lock(*search.knowledge->mutex);
    chosen = Choice(context, *search.knowledge).ChosenFor(certificate, ranked);
  }
  search.chosen.emplace(certificate, chosen);
  if (ranked.size() > 1) search.ranked.emplace(certificate, std::move(ranked));
  return chosen;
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
// comparison with it. A chain building that follows no search is left to
// OpenSSL's own check.
int CheckIssued(X509_STORE_CTX* context, X509* certificate, X509* issuer) {
  const Slots& slots = TheSlots();
  if (slots.plain == nullptr) return 0;
  IssuerSearch::State* search = certificate != issuer ? SearchOf(context) : nullptr;
  if (search != nullptr) {
    try {
      X509* chosen = ChosenIn(context, *search, certificate);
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
  if (store == nullptr || slots.plain == nullptr || slots.anchors < 0 || slots.stored < 0) return;
  X509_STORE_set_ex_data(store, slots.anchors, const_cast<CertificateIndex*>(anchors));
  X509_STORE_set_ex_data(store, slots.stored, const_cast<CertificateIndex*>(stored));
  X509_STORE_set_check_issued(store, CheckIssued);
}

IssuerSearch::IssuerSearch(std::shared_ptr<IssuerKnowledge> knowledge) : state_(new State) {
  state_->knowledge = std::move(knowledge);
}
IssuerSearch::~IssuerSearch() = default;

std::vector<X509*> IssuerSearch::Path(X509_STORE_CTX* context, X509* certificate) {
  std::vector<X509*> path;
  const CertificateIndex* anchors = AnchorsOf(context);
  std::unordered_set<const X509*> met{certificate};
  for (X509* current = certificate;
       path.size() < kLongestWalk && !(anchors != nullptr && anchors->Contains(current));) {
    X509* issuer = ChosenIn(context, *state_, current);
    if (issuer == nullptr) {
      const ErrorMark mark;
      const std::lock_guard<std::mutex> lock(*state_->knowledge->mutex);
      issuer = Choice(context, *state_->knowledge).SoleIssuer(current);
    }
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
  const auto& viables = state_->ranked;
  for (size_t level = 0; level + 1 < built.size(); ++level) {
    X509* certificate = built[level];
    X509* taken = built[level + 1];
    const bool decided = std::any_of(kept.begin(), kept.end(),
                                     [certificate](const auto& choice) { return choice.first == certificate; });
    if (decided) continue;
    const auto viable = viables.find(certificate);
    if (viable != viables.end()) {
      // A copy of the vector: the attempts below add to the map.
      const std::vector<X509*> others = viable->second;
      for (X509* other : others) {
        if (X509_cmp(other, taken) == 0) continue;
        std::vector<std::pair<const X509*, X509*>> tried = kept;
        tried.emplace_back(certificate, other);
        const Verdict found = Explore(attempt, tried);
        if (found != Verdict::refused) return found;
      }
    }
    kept.emplace_back(certificate, taken);
  }
  return Verdict::refused;
}

}  // namespace mavik
