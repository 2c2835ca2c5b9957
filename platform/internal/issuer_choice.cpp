#include "issuer_choice.h"

#include <openssl/err.h>

#include <map>
#include <new>
#include <utility>

namespace mavik {
namespace {

// What one chain building has learnt: whose key verifies which
// certificate's signature, and which certificates have an issuer at hand
// whose key does. The certificates live as long as the chain building.
struct Learnt {
  std::map<std::pair<const X509*, const X509*>, bool> signs;
  std::map<const X509*, bool> signedAtHand;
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

bool Signs(Learnt& learnt, X509* certificate, X509* issuer) {
  const auto [known, first] = learnt.signs.try_emplace({certificate, issuer}, false);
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

// Whether a certificate of the issuer's name at hand, an anchor or an
// untrusted certificate of the chain, passes OpenSSL's check and verifies
// the signature of `certificate`.
bool SignedByOneAtHand(X509_STORE_CTX* context, Learnt& learnt, X509* certificate, const CertificateIndex* anchors) {
  const auto [known, first] = learnt.signedAtHand.try_emplace(certificate, false);
  if (!first) return known->second;
  const X509_NAME* name = X509_get_issuer_name(certificate);
  const auto verifies = [&](X509* candidate) {
    return X509_NAME_cmp(X509_get_subject_name(candidate), name) == 0 &&
           TheSlots().plain(context, certificate, candidate) == 1 && Signs(learnt, certificate, candidate);
  };
  bool found = false;
  if (anchors != nullptr)
    for (size_t position : anchors->WithSubject(name))
      if (!found) found = verifies(anchors->at(position));
  STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(context);
  for (int i = 0; !found && i < sk_X509_num(untrusted); ++i) found = verifies(sk_X509_value(untrusted, i));
  known->second = found;
  return found;
}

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
    return Signs(*learnt, certificate, issuer) || !SignedByOneAtHand(context, *learnt, certificate, anchors) ? 1 : 0;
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
