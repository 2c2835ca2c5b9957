/*
 * Holds each distinct CRL once and answers which of them an issuer signed. The constructor files
 * positions by issuer name hash and computes the fingerprint. SignedBy checks the CRLs of one name
 * when an issuer certificate is first asked about, then answers from the kept positions. After
 * construction only that map of kept positions changes, under the mutex.
 */
#include "crl_index.h"

#include <openssl/err.h>
#include <openssl/sha.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "certificate_index.h"
#include "revocation.h"

namespace mavik {
namespace {

std::string Sha1Of(X509_CRL* crl) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned int size = 0;
  if (X509_CRL_digest(crl, EVP_sha1(), digest, &size) != 1) size = 0;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

CrlIndex::CrlIndex(const std::vector<X509_CRL*>& crls) {
  std::set<std::string> hashes;  // sorted, for the fingerprint
  for (X509_CRL* crl : crls) {
    const std::string sha1 = crl != nullptr ? Sha1Of(crl) : std::string();
    // A null CRL, one that cannot be hashed and a repeat are skipped: A, B, A leaves A at 0 and B
    // at 1.
    if (sha1.empty() || !hashes.insert(sha1).second) continue;
    X509_CRL_up_ref(crl);
    byIssuer_[NameHash(X509_CRL_get_issuer(crl))].push_back(crls_.size());
    crls_.push_back(crl);
  }
  if (!hashes.empty()) {
    std::string all;
    for (const std::string& sha1 : hashes) all += sha1;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(all.data()), all.size(), digest);
    fingerprint_.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  ERR_clear_error();
}

CrlIndex::~CrlIndex() {
  for (X509_CRL* crl : crls_) X509_CRL_free(crl);
}

std::vector<X509_CRL*> CrlIndex::SignedBy(X509* issuer) const {
  std::vector<X509_CRL*> found;
  if (issuer == nullptr || crls_.empty()) return found;
  const std::string key = Sha1Key(issuer);
  if (key.empty()) return found;
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty result is kept too, so an issuer that signed none is also checked only once.
  auto [positions, first] = signedBy_.try_emplace(key);
  if (first) {
    auto named = byIssuer_.find(NameHash(X509_get_subject_name(issuer)));
    if (named != byIssuer_.end())
      std::copy_if(named->second.begin(), named->second.end(), std::back_inserter(positions->second),
                   [&](size_t position) { return CrlSignedBy(crls_[position], issuer); });
  }
  for (size_t position : positions->second) found.push_back(crls_[position]);
  return found;
}

}  // namespace mavik
