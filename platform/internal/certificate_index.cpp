/*
 * Indexes X.509 certificates by SHA-1, subject name, issuer with serial number, key identifier
 * and, on demand, other digests, and uses those indexes to find signers and possible issuers.
 * Lookups give positions in an index's certificate list, and names are compared by hash, so a
 * match is a candidate and not a proof. An index is filled with Add before it is shared; after
 * that WithDigest still adds tables, under a mutex. Path searches climb from issuer name to issuer
 * name, one level at a time, across several indexes. MessageNames joins the intermediates with one
 * message's certificates and remembers what such searches found.
 */
#include "certificate_index.h"

#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "der.h"
#include "issuer_choice.h"

namespace mavik {
namespace {

// The shared answer for a miss. It lives as long as the program, so lookups can return a reference
// even when nothing was found.
const std::vector<size_t> kNone;

// The content octets of 1.3.6.1.4.1.311.10.7.1 (szOID_KEYID_RDN).
const der::Bytes kKeyIdRdnOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x07, 0x01};

// Copies by length, since the octets may include zero bytes. A null value gives an empty key.
std::string StringKey(const ASN1_STRING* value) {
  if (value == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

// OpenSSL keeps an integer's sign in its type and the magnitude in its data, so serials 5 and -5
// both hold the byte 05; the sign character keeps their keys apart. Issuers whose hashes collide
// still share keys, so matches need checking against the full name. Neither the key nor this
// function allows for a null serial: Named tests for it first.
std::string IssuerSerialKey(const X509_NAME* issuer, const ASN1_INTEGER* serial) {
  const unsigned long hash = NameHash(issuer);
  std::string key(reinterpret_cast<const char*>(&hash), sizeof hash);
  key += ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER ? '-' : '+';
  return key + StringKey(serial);
}

// Does not insert on a miss. The reference points into the map, so it is good until that entry
// changes.
template <typename Map, typename Key>
const std::vector<size_t>& Find(const Map& index, const Key& key) {
  auto found = index.find(key);
  return found == index.end() ? kNone : found->second;
}

}  // namespace

// Byte order with a prefix first: 30 82 comes before 30 82 01. This gives certificates an order
// that does not depend on where or when they were found.
bool DerComesFirst(const std::string& a, const std::string& b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order < 0 || (order == 0 && a.size() < b.size());
}

// Returns an empty string when the certificate does not encode, and leaves no OpenSSL error
// behind.
std::string DerOf(X509* certificate) {
  const int size = i2d_X509(certificate, nullptr);
  if (size <= 0) {
    ERR_clear_error();
    return std::string();
  }
  std::string encoding(static_cast<size_t>(size), '\0');
  // i2d_X509 moves the pointer it is given past what it wrote, so it gets a separate cursor.
  auto* cursor = reinterpret_cast<unsigned char*>(&encoding[0]);
  if (i2d_X509(certificate, &cursor) != size) encoding.clear();
  ERR_clear_error();
  return encoding;
}

// The result borrows the caller's pointers and takes no references. Certificates that do not
// encode cannot be compared, so they go last, in the order given and with duplicates kept.
std::vector<X509*> DistinctInDerOrder(const std::vector<X509*>& certificates) {
  std::vector<std::pair<std::string, X509*>> encoded;
  std::vector<X509*> unencoded;
  for (X509* certificate : certificates) {
    std::string encoding = DerOf(certificate);
    if (encoding.empty())
      unencoded.push_back(certificate);
    else
      encoded.emplace_back(std::move(encoding), certificate);
  }
  // Sorting puts equal encodings side by side, so comparing with the neighbour finds each
  // duplicate. Being stable, it keeps the first given of several copies.
  std::stable_sort(encoded.begin(), encoded.end(),
                   [](const auto& a, const auto& b) { return DerComesFirst(a.first, b.first); });
  std::vector<X509*> ordered;
  for (size_t i = 0; i < encoded.size(); ++i)
    if (i == 0 || encoded[i].first != encoded[i - 1].first) ordered.push_back(encoded[i].second);
  ordered.insert(ordered.end(), unencoded.begin(), unencoded.end());
  return ordered;
}

// Gives the to-be-signed part with its own tag and length, as the signature covers it. The view
// points into `encoding`, which must outlive it; malformed input gives an empty view.
std::string_view SignedPartOf(const std::string& encoding) {
  der::Reader whole(reinterpret_cast<const uint8_t*>(encoding.data()), encoding.size());
  der::Reader certificate;
  der::Reader signedPart;
  if (!whole.Expect(der::kSequence, certificate)) return std::string_view();
  // Taken before the inner element is read: reading moves `certificate` past it, so the difference
  // of the two positions covers header and content.
  const uint8_t* start = certificate.data();
  if (!certificate.Expect(der::kSequence, signedPart)) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(certificate.data() - start));
}

// OpenSSL hashes the canonical form of the name, so spellings that differ in ASCII case can share
// a hash. A null name or a failure gives 0, which then acts as an ordinary key.
unsigned long NameHash(const X509_NAME* name) {
  int ok = 0;
  const unsigned long hash = name == nullptr ? 0 : X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  ERR_clear_error();
  return ok ? hash : 0;
}

// Gives 20 raw bytes, or an empty string on failure; callers test for empty before treating it as
// an identity.
std::string Sha1Key(X509* certificate) {
  unsigned char sha1[20];
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha1(), sha1, &size) != 1) size = 0;
  return std::string(reinterpret_cast<const char*>(sha1), size);
}

// Wraps the key identifier as a name with one attribute. For a 20-byte identifier the OID takes 12
// bytes and the octet string 22; the three enclosing headers add 2 each, for 40 bytes in all.
std::vector<uint8_t> KeyIdName(const uint8_t* keyId, size_t size) {
  using der::Element;
  const der::Bytes value =
      der::Concat({Element(der::kOid, kKeyIdRdnOid), Element(der::kOctetString, der::Bytes(keyId, keyId + size))});
  return Element(der::kSequence, Element(der::kSet, Element(der::kSequence, value)));
}

// The reverse of KeyIdName. The empty() tests refuse anything beyond one attribute at each level,
// so an ordinary name with an extra part is not taken for a key identifier. `keyId` changes only
// on success.
bool KeyIdOfName(const uint8_t* name, size_t size, std::string& keyId) {
  if (name == nullptr) return false;
  der::Reader whole(name, size);
  der::Reader rdns, rdn, attribute, type, value;
  if (!whole.Expect(der::kSequence, rdns) || !whole.empty() || !rdns.Expect(der::kSet, rdn) || !rdns.empty() ||
      !rdn.Expect(der::kSequence, attribute) || !rdn.empty() || !attribute.Expect(der::kOid, type) ||
      type.Remaining() != kKeyIdRdnOid || !attribute.Expect(der::kOctetString, value) || !attribute.empty())
    return false;
  keyId.assign(reinterpret_cast<const char*>(value.data()), value.size());
  return true;
}

// Gives back the references taken in Add.
CertificateIndex::~CertificateIndex() {
  for (X509* certificate : certificates_) X509_free(certificate);
}

// Makes an encoding at its first use and keeps it. `encodings_` must already reach `position`,
// which AddPosition sees to before comparing.
const std::string& CertificateIndex::EncodingAt(size_t position) const {
  std::string& encoding = encodings_[position];
  if (encoding.empty()) encoding = DerOf(certificates_[position]);
  // A nonempty mark for a certificate that does not encode: it stops further attempts, and as FF
  // sorts after the 30 that starts a certificate, such an entry is the first to give way.
  if (encoding.empty()) encoding = std::string(1, '\xFF');
  return encoding;
}

// Positions only grow: the newest goes last, and the order stays ascending.
// An index is built by one thread before it is shared, and the hashes of
// WithDigest are taken under its mutex, so the encodings are made by one
// thread at a time.
template <typename Map, typename Key>
void CertificateIndex::AddPosition(Map& index, const Key& key, size_t position) const {
  std::vector<size_t>& positions = index[key];
  // Below the cap nothing is compared, so an uncapped index makes no encodings here. At the cap,
  // the entries that come first in DER order are kept, whatever order they arrived in. With a cap
  // of 2 and B and C held, an arriving A replaces C, while an arriving D is dropped.
  if (positions.size() < mostCandidates_) {
    positions.push_back(position);
    return;
  }
  if (encodings_.size() < certificates_.size()) encodings_.resize(certificates_.size());
  const auto last = std::max_element(positions.begin(), positions.end(), [this](size_t a, size_t b) {
    return DerComesFirst(EncodingAt(a), EncodingAt(b));
  });
  // With a cap of 0 there is no last entry and nothing is stored.
  if (last == positions.end() || !DerComesFirst(EncodingAt(position), EncodingAt(*last))) return;
  positions.erase(last);
  positions.push_back(position);
}

// Takes its own reference, so the caller keeps its own. A null certificate is ignored.
void CertificateIndex::Add(X509* certificate) {
  if (certificate == nullptr) return;
  const std::string sha1 = Sha1Key(certificate);
  // The position is fixed before the copy test below, so a copy in a capped index stays in the
  // list and holds a position, but no table leads to it.
  const size_t position = certificates_.size();
  X509_up_ref(certificate);
  certificates_.push_back(certificate);
  // Copies would fill the places a capped index keeps for a name.
  if (mostCandidates_ != SIZE_MAX && !sha1.empty() && bySha1_.count(sha1) != 0) return;
  // WithDigest hashes these positions alone, which leaves out the skipped copies.
  found_.push_back(position);
  {
    // Hashes taken before leave this one out.
    std::lock_guard<std::mutex> lock(digestsMutex_);
    byDigest_.clear();
  }
  if (!sha1.empty()) AddPosition(bySha1_, sha1, position);
  // Every distinct certificate of a name is a candidate issuer: a chain
  // weighs them all, so none is left out by subject.
  bySubject_[NameHash(X509_get_subject_name(certificate))].push_back(position);
  AddPosition(byIssuerSerial_, IssuerSerialKey(X509_get_issuer_name(certificate), X509_get0_serialNumber(certificate)),
              position);
  // A certificate without a subject key identifier is simply absent from this table.
  if (const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(certificate))
    AddPosition(byKeyId_, StringKey(keyId), position);
  ERR_clear_error();
}

// An empty list gives null rather than an empty index; the searches below skip null sources.
std::shared_ptr<CertificateIndex> IndexOf(const std::vector<X509*>& certificates) {
  if (certificates.empty()) return nullptr;
  auto index = std::make_shared<CertificateIndex>();
  for (X509* certificate : certificates) index->Add(certificate);
  return index;
}

// The set makes the key independent of order and repeats: A, B, A gives a count of 2 and two
// 20-byte hashes. `shared` is cleared when a certificate has no hash and is not set otherwise, so
// the caller must start it as true.
std::string HashesOf(const std::vector<X509*>& certificates, bool& shared) {
  std::set<std::string> hashes;
  for (X509* certificate : certificates) {
    std::string sha1 = Sha1Key(certificate);
    if (sha1.empty()) shared = false;
    hashes.insert(std::move(sha1));
  }
  const size_t count = hashes.size();
  std::string joined(reinterpret_cast<const char*>(&count), sizeof count);
  for (const std::string& hash : hashes) joined += hash;
  return joined;
}

// A certificate that cannot be hashed is reported as not contained.
bool CertificateIndex::Contains(X509* certificate) const {
  const std::string sha1 = Sha1Key(certificate);
  return !sha1.empty() && bySha1_.count(sha1) != 0;
}

const std::vector<size_t>& CertificateIndex::WithSha1(const std::string& sha1) const { return Find(bySha1_, sha1); }

// Returns a copy, made while the lock is held, because Add may clear the digest tables later. A
// null digest matches nothing.
std::vector<size_t> CertificateIndex::WithDigest(const EVP_MD* digest, const std::vector<uint8_t>& hash) const {
  if (digest == nullptr) return {};
  const std::string key(hash.begin(), hash.end());
  // The SHA-1 hashes are indexed already.
  if (EVP_MD_get_type(digest) == NID_sha1) return WithSha1(key);
  std::lock_guard<std::mutex> lock(digestsMutex_);
  // The first request for an algorithm hashes the indexed certificates once; later ones, hits or
  // misses, just look up.
  auto [byHash, first] = byDigest_.try_emplace(EVP_MD_get_type(digest));
  if (first) {
    for (size_t position : found_) {
      unsigned char value[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      if (X509_digest(certificates_[position], digest, value, &size) == 1)
        AddPosition(byHash->second, std::string(reinterpret_cast<const char*>(value), size), position);
    }
    ERR_clear_error();
  }
  return Find(byHash->second, key);
}

const std::vector<size_t>& CertificateIndex::WithSubject(const X509_NAME* name) const {
  return Find(bySubject_, NameHash(name));
}

const std::vector<size_t>& CertificateIndex::WithSubjectHash(unsigned long hash) const {
  return Find(bySubject_, hash);
}

const std::vector<size_t>& CertificateIndex::WithKeyId(const std::string& keyId) const {
  return Find(byKeyId_, keyId);
}

// A key identifier takes precedence: when it is given, issuer and serial are not consulted, even
// if it finds nothing.
const std::vector<size_t>& CertificateIndex::Named(const ASN1_OCTET_STRING* keyId, const X509_NAME* issuer,
                                                   const ASN1_INTEGER* serial) const {
  if (keyId != nullptr) return WithKeyId(StringKey(keyId));
  if (issuer == nullptr || serial == nullptr) return kNone;
  return Find(byIssuerSerial_, IssuerSerialKey(issuer, serial));
}

// `named` confirms each match, as the index keys hold only a hash of the issuer's name. The
// pointers returned are borrowed from the sources, which must outlive them.
std::vector<X509*> SignerCandidates(const std::vector<const CertificateIndex*>& sources,
                                    const CertificateReference& reference, const std::function<bool(X509*)>& named) {
  std::vector<X509*> found;
  for (const CertificateIndex* source : sources) {
    if (source == nullptr) continue;
    const std::vector<size_t> positions = reference.byHash
                                              ? source->WithDigest(reference.byHash->digest, reference.byHash->hash)
                                              : source->Named(reference.keyId, reference.issuer, reference.serial);
    for (size_t position : positions)
      if (named(source->at(position))) found.push_back(source->at(position));
  }
  // Sorted before cutting, so which candidates survive the limit does not depend on the order of
  // the sources.
  found = DistinctInDerOrder(found);
  if (found.size() > CertificateIndex::kMostCarried) found.resize(CertificateIndex::kMostCarried);
  return found;
}

// Returns pairs of source number and position. If a leaf's issuer is at position 2 of source 1 and
// that one's issuer at position 4 of source 0, the result is (0,4), (1,2). The starting
// certificates are included only if they are found as issuers themselves.
std::vector<std::pair<size_t, size_t>> PathCandidates(const std::vector<const CertificateIndex*>& sources,
                                                      const std::vector<X509*>& start) {
  std::vector<std::pair<size_t, size_t>> taken;
  // Certificates of one issuer's name share their candidates: a name is
  // searched once, however many certificates give it, and a certificate is
  // found under its subject's name alone, so it is taken once.
  std::unordered_set<unsigned long> searched;
  NameHashes hashes;
  std::vector<X509*> frontier = start;
  for (size_t depth = 0; depth < kLongestPath && !frontier.empty(); ++depth) {
    std::vector<X509*> next;
    for (X509* current : frontier) {
      const X509_NAME* issuer = X509_get_issuer_name(current);
      // This also ends loops: a self-signed certificate leads back to a name already searched.
      if (!searched.insert(hashes.Of(issuer)).second) continue;
      for (size_t source = 0; source < sources.size(); ++source) {
        if (sources[source] == nullptr) continue;
        for (size_t position : sources[source]->WithSubject(issuer)) {
          taken.emplace_back(source, position);
          next.push_back(sources[source]->at(position));
        }
      }
    }
    frontier.swap(next);
  }
  std::sort(taken.begin(), taken.end());
  return taken;
}

// Remembers hashes by the name's exact encoding, sparing repeated canonical hashing. It takes no
// lock, so a shared object needs one around it, as NameLinks has.
unsigned long NameHashes::Of(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  size_t size = 0;
  if (X509_NAME_get0_der(name, &der, &size) != 1) return NameHash(name);
  const auto [known, first] = byDer_.try_emplace(std::string(reinterpret_cast<const char*>(der), size), 0);
  if (first) known->second = NameHash(name);
  return known->second;
}

// The answer is remembered by subject alone, so one NameLinks must be used with the same sources
// throughout. The copy returned stays valid after the lock is released.
std::vector<unsigned long> NameLinks::IssuersOf(const std::vector<const CertificateIndex*>& sources,
                                               unsigned long subject) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto emplaced = issuers_.try_emplace(subject);
  std::vector<unsigned long>& issuers = emplaced.first->second;
  if (!emplaced.second) return issuers;
  std::unordered_set<unsigned long> seen;
  for (const CertificateIndex* source : sources) {
    if (source == nullptr) continue;
    for (size_t position : source->WithSubjectHash(subject)) {
      const unsigned long hash = hashes_.Of(X509_get_issuer_name(source->at(position)));
      if (seen.insert(hash).second) issuers.push_back(hash);
    }
  }
  return issuers;
}

// Returns the hashes of the names searched, including those under which no certificate was found.
// `more` is looked up afresh each time because `links` remembers answers for `sources` alone.
std::unordered_set<unsigned long> NamesOnPath(NameLinks& links, const std::vector<const CertificateIndex*>& sources,
                                              const CertificateIndex* more, const std::vector<X509*>& start) {
  std::unordered_set<unsigned long> searched;
  // As PathCandidates goes: the issuers' names of one level, each searched
  // the first time it is met, give the next.
  std::vector<unsigned long> level;
  for (X509* certificate : start) level.push_back(NameHash(X509_get_issuer_name(certificate)));
  for (size_t depth = 0; depth < kLongestPath && !level.empty(); ++depth) {
    std::vector<unsigned long> next;
    for (unsigned long name : level) {
      if (!searched.insert(name).second) continue;
      for (unsigned long issuer : links.IssuersOf(sources, name)) next.push_back(issuer);
      if (more == nullptr) continue;
      for (size_t position : more->WithSubjectHash(name))
        next.push_back(NameHash(X509_get_issuer_name(more->at(position))));
    }
    level.swap(next);
  }
  return searched;
}

// Gives the certificates of `own` that lie on the path and that the message does not already hold,
// in no fixed order. `messageOnPath` may be null; otherwise it tells whether the message has a
// certificate under one of the path's names, even when `own` is null.
std::vector<X509*> MessageNames::AddedOnPath(const CertificateIndex* own, const std::vector<X509*>& start,
                                             bool* messageOnPath) {
  std::vector<X509*> added;
  if (messageOnPath != nullptr) *messageOnPath = false;
  for (unsigned long name : NamesOnPath(links_, {intermediates_.get(), message_.get()}, own, start)) {
    if (messageOnPath != nullptr && message_ && !message_->WithSubjectHash(name).empty()) *messageOnPath = true;
    if (own == nullptr) continue;
    for (size_t position : own->WithSubjectHash(name))
      if (!message_ || !message_->Contains(own->at(position))) added.push_back(own->at(position));
  }
  return added;
}

// The last initializer reads `message_`, since the parameter has been moved from by then;
// `knowledge_` must therefore stay declared after `message_`.
MessageNames::MessageNames(std::shared_ptr<const CertificateIndex> intermediates,
                           std::shared_ptr<const CertificateIndex> message)
    : intermediates_(std::move(intermediates)),
      message_(std::move(message)),
      knowledge_(NewIssuerKnowledge({message_})) {}

// Digests the message's certificates that could lie on this certificate's path. The search starts
// from the issuer's name, so certificates with the same encoded issuer share one result.
std::string MessageNames::PathFingerprint(X509* certificate) {
  const X509_NAME* issuer = X509_get_issuer_name(certificate);
  const unsigned char* der = nullptr;
  size_t size = 0;
  const std::string name =
      X509_NAME_get0_der(issuer, &der, &size) == 1 ? std::string(reinterpret_cast<const char*>(der), size) : "";
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto [known, first] = fingerprints_.try_emplace(name);
  // An unreadable name is computed afresh each time, since different issuers would otherwise share
  // the empty key.
  if (!first && !name.empty()) return known->second;
  const std::vector<const CertificateIndex*> sources = {intermediates_.get(), message_.get()};
  std::vector<X509*> carried;
  // Source 0, the intermediates, takes part in the search because a path may run through it, but
  // only the message's certificates enter the fingerprint.
  for (const auto& [source, position] : PathCandidates(sources, {certificate}))
    if (source > 0) carried.push_back(sources[source]->at(position));
  std::string hashes;
  // DER order makes the fingerprint the same however the message lists its certificates.
  for (X509* member : DistinctInDerOrder(carried)) hashes += Sha1Key(member);
  unsigned char fingerprint[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(hashes.data()), hashes.size(), fingerprint);
  known->second.assign(reinterpret_cast<const char*>(fingerprint), sizeof fingerprint);
  return known->second;
}

// Returns the kept object for the same pair of indexes if there is one, so what earlier chains
// taught it is used again; otherwise it makes one and offers it for keeping.
std::shared_ptr<MessageNames> MessageNamesOf(const std::shared_ptr<const CertificateIndex>& intermediates,
                                             const std::shared_ptr<const CertificateIndex>& message) {
  // What the choice learns grows with the chains asked of a message, which
  // a caller may ask of any certificate.
  static KeptMaterials<MessageNames> kept(4, 1 << 16);
  if (std::shared_ptr<MessageNames> found =
          kept.Find([&](const MessageNames& names) { return names.Over(intermediates, message); }))
    return found;
  auto made = std::make_shared<MessageNames>(intermediates, message);
  kept.Keep(made);
  return made;
}

}  // namespace mavik
