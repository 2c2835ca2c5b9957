// Finding certificates by what signer identifiers and issuer names say:
// collections indexed for those look-ups, so that a search costs what it
// finds rather than what the collection holds, and the name CryptoAPI gives
// a signer identified by its subject key identifier.
#ifndef MAVIK_CERTIFICATE_INDEX_H
#define MAVIK_CERTIFICATE_INDEX_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mavik {

// The keys the indexes use: the hash OpenSSL gives a name (0 when it gives
// none), and a certificate's SHA-1 hash (empty when it cannot be had).
unsigned long NameHash(const X509_NAME* name);
std::string Sha1Key(X509* certificate);
// The SHA-1 hashes of `certificates`, each once, in ascending order, after
// their count: which certificates they are, whatever objects hold them;
// `shared` is cleared where one has none.
std::string HashesOf(const std::vector<X509*>& certificates, bool& shared);

// A signer named by subject key identifier is handed out with this name in
// place of an issuer: one attribute szOID_KEYID_RDN whose value is the
// identifier as an OCTET STRING (and the identifier as serial number).
std::vector<uint8_t> KeyIdName(const uint8_t* keyId, size_t size);
// The identifier such a name carries; false for any other name.
bool KeyIdOfName(const uint8_t* name, size_t size, std::string& keyId);

// Whether DER puts the encoding `a` before `b` among the elements of a SET
// OF (X.690 11.6): compared octet by octet, the shorter first where one
// begins the other. A message's certificates are such a set: whoever
// encodes it again may give them in this order, whatever order they came
// in, so what is decided among several certificates is decided in it.
bool DerComesFirst(const std::string& a, const std::string& b);
// A certificate's DER encoding; empty when it cannot be encoded.
std::string DerOf(X509* certificate);
// `certificates` in DER order, a copy (the same encoding) of one kept left
// out; one that cannot be encoded comes last, in the order given.
std::vector<X509*> DistinctInDerOrder(const std::vector<X509*>& certificates);
// What the issuer of the certificate encoded as `encoding` (DerOf) signed:
// its tbsCertificate, a view into `encoding`; empty where it does not
// parse. Encodings that differ only outside it (how the signature is
// written: an ECDSA signature (r, s) verifies as (r, n - s) too) are one
// certificate wherever the issuer's key verifies both; which of them count
// as one is the issuer choice's to say (issuer_choice.h), since only the
// key can tell a copy from a damaged one. Everywhere else a certificate is
// its encoding: the indexes, DistinctInDerOrder, the hashes and
// fingerprints of a set, and the signature verdicts kept (of a pair of an
// encoding and a key, which a changed signature changes).
std::string_view SignedPartOf(const std::string& encoding);

// Names are indexed by the hash of their canonical form, the form OpenSSL
// compares them in: a look-up answers candidates, in the order they were
// added, and the caller checks each with the comparison it needs. An index
// of what a message carries keeps kMostCarried certificates of a signer
// identifier (issuer and serial number, subject key identifier) or hash
// only, those DER puts first (DerComesFirst), so that which ones it keeps
// does not depend on the order they came in: a genuine message has a
// handful with one identifier, and more would serve only to make every
// search that names it slow. By subject name it keeps every distinct
// certificate, since a chain chooses an issuer among all those of its name
// (issuer_choice.h) at a cost that grows as their number. Those are
// distinct certificates: a copy of one already held is held again but found
// by no look-up, so that copies of a forged twin cannot push the genuine
// certificate out; a copy is a certificate of the same encoding, byte for
// byte (the same SHA-1 hash), and one that differs in any byte, even of its
// signature value, is another certificate here (which of those are one by
// what their issuer signed, the issuer choice tells: SignedPartOf). The
// stores' trust material is
// the administrator's and is indexed whole. Look-ups may come from several
// threads at once.
class CertificateIndex {
 public:
  static constexpr size_t kMostCarried = 16;

  explicit CertificateIndex(size_t mostCandidates = SIZE_MAX) : mostCandidates_(mostCandidates) {}
  CertificateIndex(const CertificateIndex&) = delete;
  CertificateIndex& operator=(const CertificateIndex&) = delete;
  ~CertificateIndex();

  // Takes a reference; an equal certificate added again is held again (in a
  // capped index, where no look-up finds it).
  void Add(X509* certificate);
  // Whether an equal certificate is held.
  bool Contains(X509* certificate) const;
  size_t size() const { return certificates_.size(); }
  X509* at(size_t position) const { return certificates_[position]; }

  // Positions of the certificates with this SHA-1 hash.
  const std::vector<size_t>& WithSha1(const std::string& sha1) const;
  // Positions of the certificates whose hash by `digest` is `hash`; none
  // for a null digest. Distinct certificates do not share a hash (a capped
  // index keeps the kMostCarried that DER puts first), so this finds a
  // certificate however many share its name. Every certificate a
  // look-up can find is hashed once per digest, when a look-up first asks
  // for it, so that the look-ups of all the signers of a message cost its
  // size once per hash algorithm they name.
  std::vector<size_t> WithDigest(const EVP_MD* digest, const std::vector<uint8_t>& hash) const;
  // Positions of the certificates whose subject may be `name`: every
  // distinct one, in a capped index too.
  const std::vector<size_t>& WithSubject(const X509_NAME* name) const;
  // The same, by the name's hash (NameHash).
  const std::vector<size_t>& WithSubjectHash(unsigned long hash) const;
  // Positions of the certificates with this subject key identifier.
  const std::vector<size_t>& WithKeyId(const std::string& keyId) const;
  // Positions of the certificates a signer identifier may name: the
  // subject key identifier when there is one, else issuer and serial.
  const std::vector<size_t>& Named(const ASN1_OCTET_STRING* keyId, const X509_NAME* issuer,
                                   const ASN1_INTEGER* serial) const;

 private:
  using Positions = std::vector<size_t>;
  // Adds `position` to the positions of `key`, which stay in ascending
  // order; where they are full, it takes the place of the one DER puts last
  // if it comes before that one.
  template <typename Map, typename Key>
  void AddPosition(Map& index, const Key& key, size_t position) const;
  // The encoding DER orders the certificate at `position` by, `encodings_`
  // being as long as `certificates_`; one that cannot be encoded comes
  // after every other.
  const std::string& EncodingAt(size_t position) const;

  size_t mostCandidates_;             // per name or identifier
  std::vector<X509*> certificates_;  // one reference each
  // Of the certificates that full positions compare, made when first
  // compared: a message without more than kMostCarried certificates of one
  // name holds none.
  mutable std::vector<std::string> encodings_;
  std::vector<size_t> found_;         // positions look-ups find: copies in a capped index are not
  std::unordered_map<std::string, Positions> bySha1_;
  std::unordered_map<unsigned long, Positions> bySubject_;
  std::unordered_map<std::string, Positions> byIssuerSerial_;
  std::unordered_map<std::string, Positions> byKeyId_;
  mutable std::mutex digestsMutex_;
  mutable std::unordered_map<int, std::unordered_map<std::string, Positions>> byDigest_;  // by the digest's NID
};

// `certificates` indexed whole; null where there are none.
std::shared_ptr<CertificateIndex> IndexOf(const std::vector<X509*>& certificates);

// A certificate named by its hash, as a signing-certificate attribute names
// it: the hash algorithm (null for one the platform does not have, which
// names no certificate) and the value.
struct CertificateHash {
  const EVP_MD* digest = nullptr;
  std::vector<uint8_t> hash;
};

// What a look-up of a signer's certificate goes by: the hash that a
// signing-certificate attribute of the signer gives, where it has one, else
// its identifier (a subject key identifier, else issuer and serial number).
struct CertificateReference {
  const ASN1_OCTET_STRING* keyId = nullptr;
  const X509_NAME* issuer = nullptr;
  const ASN1_INTEGER* serial = nullptr;
  std::optional<CertificateHash> byHash;
};

// The candidates for a signer's certificate in `sources` (null ones are
// passed over): the distinct certificates that `reference` finds and
// `named` takes (the signer names them), at most kMostCarried of them,
// those DER puts first, in that order. Neither the order the certificates
// came in nor copies of any of them change which they are. By hash they
// are looked for among all the certificates of each source, so that no
// number of certificates of the signer's identifier pushes out the one the
// attribute names; by identifier, among those each index keeps of it.
std::vector<X509*> SignerCandidates(const std::vector<const CertificateIndex*>& sources,
                                    const CertificateReference& reference, const std::function<bool(X509*)>& named);

// The longest certification path followed, in certificates.
constexpr size_t kLongestPath = 10;

// Where the certificates that can lie on a path above one of `start` are
// among `sources` (null ones are passed over): those whose subject is the
// issuer of a start or of one of them, as far as a path of kLongestPath
// reaches, as (source, position) pairs in the order of the sources, then of
// the positions. OpenSSL takes as an issuer only a certificate whose
// subject is the name a certificate gives, so it builds the same path with
// these as with every certificate of the sources, and a path costs what
// these cost, not what the sources hold. Each appears once.
std::vector<std::pair<size_t, size_t>> PathCandidates(const std::vector<const CertificateIndex*>& sources,
                                                      const std::vector<X509*>& start);

// The hashes of issuer names (NameHash), each taken once per encoding of
// the name: the certificates of one level, a CA's look-alikes by the
// thousand among them, mostly name the same issuer.
class NameHashes {
 public:
  unsigned long Of(const X509_NAME* name);

 private:
  std::unordered_map<std::string, unsigned long> byDer_;
};

// The names a path may pass through, found name by name: of each subject
// name asked about (by its hash), the hashes of the issuer names of the
// certificates of the sources that bear it, each once, read once and kept.
// The walks over a message's certificates (its signers' chains, its time
// stamps') share them, so that each walk costs the names it passes, not the
// certificates of those names, which look-alikes of a CA may make
// thousands. Every walk over one NameLinks gives it the same sources, which
// the caller keeps alive. Walks may come from several threads at once.
class NameLinks {
 public:
  std::vector<unsigned long> IssuersOf(const std::vector<const CertificateIndex*>& sources, unsigned long subject);

 private:
  std::mutex mutex_;
  std::unordered_map<unsigned long, std::vector<unsigned long>> issuers_;
  NameHashes hashes_;
};

// A few materials made for chains and kept for those that come next (a
// message's signers and time stamps come one after another): each is found
// by what it was made of, and serves at most `mostUses` finds, since what
// it learns grows with its uses, after which it is made anew. Finds may
// come from several threads at once.
template <typename Material>
class KeptMaterials {
 public:
  KeptMaterials(size_t mostKept, size_t mostUses) : mostKept_(mostKept), mostUses_(mostUses) {}

  // The one kept that `madeOf` takes, or null.
  template <typename MadeOf>
  std::shared_ptr<Material> Find(const MadeOf& madeOf) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
      if (!madeOf(*kept->first)) continue;
      if (kept->second++ < mostUses_) return kept->first;
      kept_.erase(kept);
      break;
    }
    return nullptr;
  }
  // Keeps `made`, the oldest left where too many are kept.
  void Keep(std::shared_ptr<Material> made) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() >= mostKept_) kept_.pop_front();
    kept_.emplace_back(std::move(made), 1);
  }

 private:
  const size_t mostKept_;
  const size_t mostUses_;
  std::mutex mutex_;
  std::deque<std::pair<std::shared_ptr<Material>, size_t>> kept_;  // with the finds each served
};

class IssuerKnowledge;

// What the chains over a message's certificates, its signers' and its
// time stamps', share, over the stores' intermediates and the certificates
// of the message: the names on their paths (NameLinks), what the issuer
// choice learns of the message's certificates (the lowest layer of its
// knowledge, issuer_choice.h), and the fingerprint of those that can lie
// above each issuer's name. Found once for all of them, and kept, with what
// they were read over, for the few messages last asked about
// (MessageNamesOf). Chains may ask from several threads.
class MessageNames {
 public:
  MessageNames(std::shared_ptr<const CertificateIndex> intermediates, std::shared_ptr<const CertificateIndex> message);

  bool Over(const std::shared_ptr<const CertificateIndex>& intermediates,
            const std::shared_ptr<const CertificateIndex>& message) const {
    return intermediates_ == intermediates && message_ == message;
  }
  // Of `own` (the certificates a signer carries of its own, its CAdES
  // certificate values; null: none), those on the path above `start` that
  // the message does not carry, as `own` holds them: what a chain takes
  // besides the message. `messageOnPath`, where not null, tells whether
  // any certificate of the message lies on that path.
  std::vector<X509*> AddedOnPath(const CertificateIndex* own, const std::vector<X509*>& start,
                                 bool* messageOnPath = nullptr);
  const std::shared_ptr<IssuerKnowledge>& Knowledge() const { return knowledge_; }
  // The SHA-256 hash of the SHA-1 hashes, in DER order, of the message's
  // distinct certificates that can lie on the path above `certificate`:
  // which of them a chain of it may take. Found once per issuer name.
  std::string PathFingerprint(X509* certificate);

 private:
  const std::shared_ptr<const CertificateIndex> intermediates_;  // held with what holds them
  const std::shared_ptr<const CertificateIndex> message_;        // null: none
  const std::shared_ptr<IssuerKnowledge> knowledge_;
  NameLinks links_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> fingerprints_;  // by the DER of the issuer's name
};
// Those over `intermediates` and the certificates of `message` (null:
// none), from the few kept (a message's signers and time stamps come one
// after another) or made now.
std::shared_ptr<MessageNames> MessageNamesOf(const std::shared_ptr<const CertificateIndex>& intermediates,
                                             const std::shared_ptr<const CertificateIndex>& message);

// The hashes of the subject names that PathCandidates searches above
// `start` over `sources` and `more` (null: none): the same names, found
// name by name, the links of `sources` from `links`, those of `more` (a few
// certificates) read now.
std::unordered_set<unsigned long> NamesOnPath(NameLinks& links, const std::vector<const CertificateIndex*>& sources,
                                              const CertificateIndex* more, const std::vector<X509*>& start);

}  // namespace mavik

#endif
