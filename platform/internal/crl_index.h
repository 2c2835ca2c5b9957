// The CRLs a signed message carries (its SignedData crls field), indexed so
// that those an issuer signed are found at the cost of what it signed.
#ifndef MAVIK_CRL_INDEX_H
#define MAVIK_CRL_INDEX_H

#include <openssl/x509.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace mavik {

// Every signer of a message is judged with the same CRLs, and whoever made
// the message chose them: one CRL of a CA's name may be the CA's, a
// thousand others with that name may be signed by nobody. So the CRLs an
// issuer signed (revocation.h, CrlSignedBy) are worked out once per issuer
// certificate, from those of its name, and kept: the signers of a message
// cost the checks of its CRLs once, whatever their number. A copy of a CRL
// held (the same SHA-1 hash of its encoding) is held once. Look-ups may
// come from several threads at once.
class CrlIndex {
 public:
  // Takes a reference to each.
  explicit CrlIndex(const std::vector<X509_CRL*>& crls);
  CrlIndex(const CrlIndex&) = delete;
  CrlIndex& operator=(const CrlIndex&) = delete;
  ~CrlIndex();

  bool empty() const { return crls_.empty(); }
  // What tells these CRLs from another set: the SHA-1 hash of the sorted
  // hashes of the CRLs, equal for two indexes of the same CRLs in any order.
  const std::string& Fingerprint() const { return fingerprint_; }
  // Those that `issuer` signed as their CRL issuer, in the message's order
  // (borrowed).
  std::vector<X509_CRL*> SignedBy(X509* issuer) const;

 private:
  std::vector<X509_CRL*> crls_;  // one reference each
  std::unordered_map<unsigned long, std::vector<size_t>> byIssuer_;  // by the hash of the issuer's name
  std::string fingerprint_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::vector<size_t>> signedBy_;  // by the issuer's SHA-1 hash
};

}  // namespace mavik

#endif
