#include "issuer_choice.h"

#include <openssl/err.h>

#include <algorithm>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mavik {
namespace {

// What one chain building has learnt, each thing once: whose key verifies
// which certificate's signature, which certificates lead to an anchor, the
// untrusted certificates by the hash of their subject. The certificates
// live as long as the chain building.
struct Learnt {
  std::map<std::pair<const X509*, const X509*>, bool> signs;
  std::map<const X509*, bool> leads;  // false too while it is being found out
  std::map<const X509*, bool> contested;
  std::map<const X509*, int> best;
  std::unordered_map<unsigned long, std::vector<X509*>> untrustedBySubject;
  bool untrustedIndexed = false;
};

void ForgetLearnt(void*, void* learnt, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Learnt*>(learnt); }

struct Slots {
  int anchors = -1;  // of a store: its anchors' index
  int learnt = -1;   // of a chain building
  X509_STORE_CTX_check_issued_fn plain = nullptr;  // OpenSSL's own check
};

const Slots& TheSlots() {
  static const Slots slots = [] {
    Slots made;
    made.anchors = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    made.learnt = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, ForgetLearnt);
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

// One chain building: OpenSSL's context, what it learnt, the store's
// anchors.
class Choice {
 public:
  Choice(X509_STORE_CTX* context, Learnt& learnt, const CertificateIndex* anchors)
      : context_(context), learnt_(learnt), anchors_(anchors) {}

  // How good an issuer `candidate` is for `certificate`: 2 where its key
  // verifies the signature and it leads to an anchor, 1 where its key
  // verifies the signature only, 0 where OpenSSL's check refuses it or its
  // key does not verify.
  int Rank(X509* certificate, X509* candidate) {
    if (TheSlots().plain(context_, certificate, candidate) != 1 || !Signs(certificate, candidate)) return 0;
    return Leads(candidate) ? 2 : 1;
  }

  // Whether more than one certificate at hand may be the issuer of
  // `certificate` by OpenSSL's check: only then is there a choice, and a
  // signature to check for it.
  bool Contested(X509* certificate) {
    const auto [known, first] = learnt_.contested.try_emplace(certificate, false);
    if (!first) return known->second;
    int count = 0;
    ForEachNamed(X509_get_issuer_name(certificate), [&](X509* candidate) {
      if (TheSlots().plain(context_, certificate, candidate) == 1) ++count;
      return count > 1;
    });
    known->second = count > 1;
    return known->second;
  }

  // The best rank of the certificates of the issuer's name weighed.
  // OpenSSL asks of every certificate of that name in turn, so it is found
  // once.
  int BestRank(X509* certificate) {
    const auto [known, first] = learnt_.best.try_emplace(certificate, 0);
    if (!first) return known->second;
    int best = 0;
    ForEachNamed(X509_get_issuer_name(certificate), [&](X509* candidate) {
      best = std::max(best, Rank(certificate, candidate));
      return best == 2;
    });
    known->second = best;
    return best;
  }

  // Whether `candidate` is one of the certificates of its name weighed.
  bool Weighed(X509* candidate) {
    bool weighed = false;
    ForEachNamed(X509_get_subject_name(candidate), [&](X509* named) {
      weighed = named == candidate;
      return weighed;
    });
    return weighed;
  }

 private:
  bool Signs(X509* certificate, X509* issuer) {
    const auto [known, first] = learnt_.signs.try_emplace({certificate, issuer}, false);
    if (first) {
      EVP_PKEY* key = X509_get0_pubkey(issuer);
      // The chain building reads OpenSSL's errors afterwards: a candidate
      // that fails here leaves none.
      ERR_set_mark();
      known->second = key != nullptr && X509_verify(certificate, key) == 1;
      ERR_pop_to_mark();
    }
    return known->second;
  }

  // Whether a path of verified signatures leads from `certificate` to an
  // anchor through the certificates at hand. A path that comes back to a
  // certificate on it leads nowhere, and no path is longer than the longest
  // followed.
  bool Leads(X509* certificate, size_t depth = 0) {
    if (anchors_ != nullptr && anchors_->Contains(certificate)) return true;
    if (depth >= kLongestPath) return false;
    const auto [known, first] = learnt_.leads.try_emplace(certificate, false);
    if (!first) return known->second;
    bool leads = false;
    ForEachNamed(X509_get_issuer_name(certificate), [&](X509* candidate) {
      leads = candidate != certificate && TheSlots().plain(context_, certificate, candidate) == 1 &&
              Signs(certificate, candidate) && Leads(candidate, depth + 1);
      return leads;
    });
    known->second = leads;
    return leads;
  }

  // Calls `visit` with each anchor, and each of the first kMostWeighed
  // untrusted certificates, whose subject is `name`, until it answers true.
  // The anchors are the administrator's; the untrusted ones may come by
  // the thousand with a message or a token, and each weighed may cost a
  // signature check for every certificate of the names below it: a name
  // weighs as many of them as a message's index keeps of one name.
  template <typename Visit>
  void ForEachNamed(const X509_NAME* name, Visit visit) {
    if (anchors_ != nullptr)
      for (size_t position : anchors_->WithSubject(name))
        if (X509_NAME_cmp(X509_get_subject_name(anchors_->at(position)), name) == 0 && visit(anchors_->at(position)))
          return;
    if (!learnt_.untrustedIndexed) {
      learnt_.untrustedIndexed = true;
      STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(context_);
      for (int i = 0; i < sk_X509_num(untrusted); ++i) {
        X509* certificate = sk_X509_value(untrusted, i);
        learnt_.untrustedBySubject[NameHash(X509_get_subject_name(certificate))].push_back(certificate);
      }
    }
    const auto found = learnt_.untrustedBySubject.find(NameHash(name));
    if (found == learnt_.untrustedBySubject.end()) return;
    size_t weighed = 0;
    for (X509* candidate : found->second) {
      if (X509_NAME_cmp(X509_get_subject_name(candidate), name) != 0) continue;
      if (++weighed > kMostWeighed || visit(candidate)) return;
    }
  }

  static constexpr size_t kMostWeighed = CertificateIndex::kMostCarried;

  X509_STORE_CTX* context_;
  Learnt& learnt_;
  const CertificateIndex* anchors_;
};

// OpenSSL calls it while it holds the store's lock: it reads nothing of
// the store but what was given beside it.
int CheckIssued(X509_STORE_CTX* context, X509* certificate, X509* issuer) {
  const Slots& slots = TheSlots();
  if (slots.plain == nullptr || slots.plain(context, certificate, issuer) != 1) return 0;
  if (certificate == issuer) return 1;
  try {
    auto* learnt = static_cast<Learnt*>(X509_STORE_CTX_get_ex_data(context, slots.learnt));
    if (learnt == nullptr) {
      learnt = new Learnt;
      if (X509_STORE_CTX_set_ex_data(context, slots.learnt, learnt) != 1) {
        delete learnt;
        return 1;
      }
    }
    const auto* anchors =
        static_cast<const CertificateIndex*>(X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(context), slots.anchors));
    Choice choice(context, *learnt, anchors);
    if (!choice.Contested(certificate)) return 1;
    // One beyond those weighed is not at hand: it is taken only where none
    // weighed verifies the signature, as OpenSSL would take it.
    const int best = choice.BestRank(certificate);
    if (!choice.Weighed(issuer)) return best == 0 ? 1 : 0;
    return choice.Rank(certificate, issuer) == best ? 1 : 0;
  } catch (const std::bad_alloc&) {
    // No exception may cross OpenSSL's frames; OpenSSL's own choice stands.
    return 1;
  }
}

}  // namespace

void PreferIssuersThatSign(X509_STORE* store, const CertificateIndex* anchors) {
  const Slots& slots = TheSlots();
  if (store == nullptr || slots.plain == nullptr || slots.anchors < 0 || slots.learnt < 0) return;
  X509_STORE_set_ex_data(store, slots.anchors, const_cast<CertificateIndex*>(anchors));
  X509_STORE_set_check_issued(store, CheckIssued);
}

}  // namespace mavik
