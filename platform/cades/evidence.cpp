/*
 * Gathers the certificates and CRLs that bear on a signer, writes them into DER reference and
 * value attributes, and reads such attributes back. EvidencePool is the shared state: LoadSigner
 * fills it from the stores, the message and the signer's own values, and AddCrl lets each CRL in
 * once. CrlsFor then picks from the pool the CRLs signed by a certificate's issuer, and
 * RevocationRefs and RevocationValues encode that same choice, so hashes and values agree. The
 * Parse functions turn the attributes back into objects or hashes, and RefsMatch compares those
 * hashes with encoded candidates. Time-stamp authorities are judged by TsaRevocation on the same
 * pool.
 */
#include "evidence.h"

#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "mavik_internal.h"
#include "mavik_msg.h"
#include "mavik_openssl.h"
#include "revocation.h"
#include "signer_attributes.h"

namespace sellow {
namespace {

// Expects the path ordered with each issuer right after the certificate it issued, and compares
// pointers, not contents: an equal certificate held in another object is not found. For a path
// {signer, CA, root}, the signer gives the CA and the root gives null.
X509* IssuerInPath(X509* certificate, const std::vector<X509*>& path) {
  auto position = std::find(path.begin(), path.end(), certificate);
  if (position == path.end() || position + 1 == path.end()) return nullptr;
  return *(position + 1);
}

// Empty Bytes mean that the digest failed, since a computed hash has at least one byte.
Bytes DigestOf(const EVP_MD* digest, const Bytes& data) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), value, &size, digest, nullptr) != 1) return Bytes();
  return Bytes(value, value + size);
}

std::string DottedOid(int nid) { return mavik::OidText(OBJ_nid2obj(nid)); }

// OtherHash in its otherHash form: the algorithm travels with the value.
Bytes OtherHash(const EVP_MD* digest, const Bytes& encoded) {
  Bytes algorithm = der::Element(der::kSequence, der::ObjectId(DottedOid(EVP_MD_get_type(digest)).c_str()));
  return der::Element(der::kSequence,
                      der::Concat({algorithm, der::Element(der::kOctetString, DigestOf(digest, encoded))}));
}

// Names the issuer as a directoryName, choice [4] of GeneralName. Name is itself a CHOICE, so the
// tag is explicit: the issuer's complete encoding, its own SEQUENCE included, sits inside [4].
Bytes IssuerSerial(X509* certificate) {
  Bytes issuer = mavik::EncodeDer<X509_NAME>(X509_get_issuer_name(certificate), i2d_X509_NAME);
  Bytes names = der::Element(der::kSequence, der::Element(der::kContext4, issuer));
  Bytes serial = mavik::EncodeDer<ASN1_INTEGER>(X509_get0_serialNumber(certificate), i2d_ASN1_INTEGER);
  return der::Element(der::kSequence, der::Concat({names, serial}));
}

Bytes CrlIdentifier(X509_CRL* crl) {
  std::vector<Bytes> parts{mavik::EncodeDer<X509_NAME>(X509_CRL_get_issuer(crl), i2d_X509_NAME),
                           mavik::EncodeDer<ASN1_TIME>(X509_CRL_get0_lastUpdate(crl), i2d_ASN1_TIME)};
  // The CRL number is an optional extension, and the identifier is complete without it. The call
  // returns a decoded copy that belongs to the caller, hence the free below, which accepts null.
  auto* number = static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, nullptr, nullptr));
  if (number != nullptr) parts.push_back(mavik::EncodeDer<ASN1_INTEGER>(number, i2d_ASN1_INTEGER));
  ASN1_INTEGER_free(number);
  return der::Element(der::kSequence, der::Concat(parts));
}

// Reads either form of OtherHash. A bare OCTET STRING leaves `algorithm` null, which stands for
// SHA-1; otherwise a SEQUENCE gives the algorithm and then the value. Whatever follows the hash in
// `reader`, such as the issuer and serial, is left unread. The decoded algorithm is owned by the
// HashRefs that holds `ref`.
bool ReadOtherHash(der::Reader& reader, HashRef& ref) {
  der::Reader content;
  if (reader.Optional(der::kOctetString, content)) {
    ref.hash = content.Remaining();
    return true;
  }
  der::Reader algorithmAndValue;
  der::Reader value;
  Bytes algorithm;
  if (!reader.Expect(der::kSequence, algorithmAndValue) ||
      !algorithmAndValue.Expect(der::kSequence, content, &algorithm) ||
      !algorithmAndValue.Expect(der::kOctetString, value))
    return false;
  // d2i advances the pointer it is given, so it works on a separate cursor.
  const unsigned char* cursor = algorithm.data();
  ref.algorithm = d2i_X509_ALGOR(nullptr, &cursor, static_cast<long>(algorithm.size()));
  ref.hash = value.Remaining();
  return ref.algorithm != nullptr;
}

}  // namespace

void EvidencePool::AddCrl(X509_CRL* crl) {
  if (crl == nullptr) return;
  // OpenSSL keeps the SHA-1 hash of a decoded CRL, as it keeps its
  // certificates': the same identity it compares CRLs by.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_CRL_digest(crl, EVP_sha1(), digest, &size) != 1 || !crlDigests.emplace(digest, digest + size).second)
    return;
  // Taken only after the digest proved new, so that a duplicate or a CRL that cannot be hashed
  // leaves no reference behind.
  X509_CRL_up_ref(crl);
  crls.emplace_back(crl);
  // The remembered positions would stay valid but lack the new CRL, so each issuer has to be
  // worked out again.
  crlsSignedBy.clear();
}

void EvidencePool::AddMessageCrls(const std::vector<X509*>& chain, std::vector<X509_CRL*>& list) const {
  if (!messageCrls) return;
  // One CRL can come back for two issuer certificates, for instance two that share a name and key;
  // this set keeps it from being listed twice.
  std::set<Bytes> taken;
  for (X509* issuer : chain) {
    for (X509_CRL* crl : messageCrls->SignedBy(issuer)) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      if (X509_CRL_digest(crl, EVP_sha1(), digest, &size) != 1) continue;
      Bytes identity(digest, digest + size);
      if (crlDigests.count(identity) == 0 && taken.insert(std::move(identity)).second) list.push_back(crl);
    }
  }
}

std::vector<X509_CRL*> EvidencePool::Crls(const std::vector<X509*>& chain) const {
  std::vector<X509_CRL*> list;
  for (const CrlPtr& crl : crls) list.push_back(crl.get());
  AddMessageCrls(chain, list);
  return list;
}

std::string EvidencePool::CrlsFingerprint() const {
  // Their number first, so that the message's fingerprint (none without a
  // message) cannot be taken for the hash of one of them.
  const uint64_t count = crls.size();
  // The count goes in as raw bytes in the machine's own order. With three CRLs, the buffer holds 8
  // + 3 × 20 = 68 bytes before the message's fingerprint is added.
  std::string hashes(reinterpret_cast<const char*>(&count), sizeof count);
  for (const CrlPtr& crl : crls) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_CRL_digest(crl.get(), EVP_sha1(), digest, &size) == 1)
      hashes.append(reinterpret_cast<const char*>(digest), size);
  }
  if (messageCrls) hashes += messageCrls->Fingerprint();
  unsigned char fingerprint[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(hashes.data()), hashes.size(), fingerprint);
  return std::string(reinterpret_cast<const char*>(fingerprint), sizeof fingerprint);
}

std::vector<X509_CRL*> EvidencePool::CrlsSignedOnChain(const std::vector<X509*>& chain) const {
  // An ordered set merges the issuers' lists without repeats and restores the order of `crls`:
  // positions {0, 2} from one issuer and {1, 2} from another give 0, 1, 2.
  std::set<size_t> positions;
  for (X509* issuer : chain) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(issuer, EVP_sha1(), digest, &size) != 1) continue;
    auto known = crlsSignedBy.find(Bytes(digest, digest + size));
    // Although the method is const, a miss writes to the mutable map, so threads that share a pool
    // must not call this at the same time without a lock.
    if (known == crlsSignedBy.end()) {
      std::vector<size_t> signedByIssuer;
      for (size_t at = 0; at < crls.size(); ++at)
        if (mavik::CrlSignedBy(crls[at].get(), issuer)) signedByIssuer.push_back(at);
      // An empty result is stored too, so an issuer that signed none of the CRLs is not checked
      // against all of them again.
      known = crlsSignedBy.emplace(Bytes(digest, digest + size), std::move(signedByIssuer)).first;
    }
    positions.insert(known->second.begin(), known->second.end());
  }
  std::vector<X509_CRL*> list;
  for (size_t at : positions) list.push_back(crls[at].get());
  AddMessageCrls(chain, list);
  return list;
}

void EvidencePool::LoadStores() {
  trust = mavik::CurrentTrustMaterial();
  if (!trust) return;
  for (X509_CRL* crl : trust->crls) AddCrl(crl);
}

void EvidencePool::LoadMessage(HCRYPTMSG handle) {
  message = mavik::MessageCertificates(handle);
  messageCrls = mavik::MessageCrls(handle);
  // Leaves no OpenSSL errors from reading the message in the thread's queue, where a later caller
  // could take them for its own.
  ERR_clear_error();
}

void EvidencePool::LoadSigner(HCRYPTMSG handle, CMS_SignerInfo* signer) {
  LoadStores();
  LoadMessage(handle);
  std::vector<X509Ptr> certificates;
  if (CarriedCertificates(signer, certificates))
    for (const X509Ptr& certificate : certificates) own.Add(certificate.get());
  Bytes values;
  std::vector<CrlPtr> carriedCrls;
  // ParseRevocationValues may have filled part of `carriedCrls` before it fails, so nothing is
  // added unless the whole value parsed.
  if (UnsignedValue(signer, kRevocationValuesOid, values) && ParseRevocationValues(values, carriedCrls))
    for (const CrlPtr& crl : carriedCrls) AddCrl(crl.get());
}

// The pointers are borrowed from the pool: they hold while it lives and is not loaded again. `own`
// is listed even when it is empty, so the result has at least one entry.
std::vector<const mavik::CertificateIndex*> EvidencePool::Sources() const {
  std::vector<const mavik::CertificateIndex*> sources;
  if (trust) sources = {&trust->anchorIndex, &trust->intermediateIndex};
  if (message) sources.push_back(message.get());
  sources.push_back(&own);
  return sources;
}

std::vector<X509_CRL*> CrlsFor(X509* certificate, const std::vector<X509*>& path, const EvidencePool& pool) {
  X509* issuer = IssuerInPath(certificate, path);
  // Passing the issuer alone limits the message's CRLs to those it signed, but Crls still returns
  // all of the pool's own, so CrlsSignedBy has to filter the list. The last certificate of the
  // path has no issuer on it and gets no CRLs.
  return issuer != nullptr ? mavik::CrlsSignedBy(issuer, pool.Crls({issuer})) : std::vector<X509_CRL*>();
}

// The anchor at the top of the chain is judged by no CRL: nothing states
// its revocation but its removal from the stores. Only a CRL that a
// certificate of the chain signed can revoke one on it, so only those are
// judged, found once for every token of the chain.
std::string TsaRevocation(const std::vector<X509*>& chain, const EvidencePool& pool, time_t genTime) {
  // The size is unsigned, so an empty chain must not reach the subtraction. A chain of three gives
  // 2: depths 0 and 1 are judged and the anchor at depth 2 is not.
  const size_t belowAnchor = chain.empty() ? 0 : chain.size() - 1;
  const std::vector<mavik::RevocationFinding> findings =
      mavik::ChainRevocation(chain, belowAnchor, pool.CrlsSignedOnChain(chain), genTime,
                             mavik::RevocationRule::timeStampAuthority);
  // Goes up from the authority, so when several certificates are revoked, the one nearest to it is
  // reported.
  for (size_t depth = 0; depth < findings.size(); ++depth) {
    if (findings[depth].status == mavik::Revocation::revoked)
      return mavik::RevocationRefusal(chain, depth, findings[depth], "the TSA certificate", "the token's time",
                                      genTime);
  }
  return std::string();
}

// Covers the whole path, the signer's certificate included, whereas CertificateRefs starts one
// further up.
Bytes CertificateValues(const std::vector<X509*>& path) {
  std::vector<Bytes> values;
  for (X509* certificate : path) values.push_back(EncodeCertificate(certificate));
  return der::Element(der::kSequence, der::Concat(values));
}

// The signer's own certificate is referenced by its signing-certificate
// attribute; the references cover the rest of the path.
Bytes CertificateRefs(const std::vector<X509*>& path, const EVP_MD* digest) {
  std::vector<Bytes> refs;
  // A path of three gives two references; a path of one, or an empty one, gives an empty SEQUENCE.
  for (size_t i = 1; i < path.size(); ++i) {
    refs.push_back(der::Element(
        der::kSequence, der::Concat({OtherHash(digest, EncodeCertificate(path[i])), IssuerSerial(path[i])})));
  }
  return der::Element(der::kSequence, der::Concat(refs));
}

Bytes RevocationRefs(const std::vector<X509*>& path, const EvidencePool& pool, const EVP_MD* digest) {
  std::vector<Bytes> refs;
  for (X509* certificate : path) {
    // The top of the path gets no entry at all, unlike a certificate that merely lacks CRLs.
    if (IssuerInPath(certificate, path) == nullptr) continue;
    std::vector<Bytes> validated;
    for (X509_CRL* crl : CrlsFor(certificate, path, pool))
      validated.push_back(
          der::Element(der::kSequence, der::Concat({OtherHash(digest, EncodeCrl(crl)), CrlIdentifier(crl)})));
    Bytes ref;
    if (!validated.empty()) {
      // The inner SEQUENCE is the list of CRL references, the outer one the structure that holds
      // it; ParseRevocationRefs unwraps the same two levels after the [0] tag.
      Bytes listId = der::Element(der::kSequence, der::Element(der::kSequence, der::Concat(validated)));
      ref = der::Element(der::kContext0, listId);
    }
    // Added even when `ref` is empty, so that entries keep step with the path: for {signer, CA,
    // root} the first entry is the signer's and the second the CA's, whether or not either has a
    // CRL.
    refs.push_back(der::Element(der::kSequence, ref));
  }
  return der::Element(der::kSequence, der::Concat(refs));
}

Bytes RevocationValues(const std::vector<X509*>& path, const EvidencePool& pool) {
  std::vector<Bytes> values;
  for (X509* certificate : path) {
    for (X509_CRL* crl : CrlsFor(certificate, path, pool)) {
      Bytes encoded = EncodeCrl(crl);
      // A CRL found for more than one certificate of the path is written once, compared by its
      // full encoding.
      if (std::find(values.begin(), values.end(), encoded) == values.end()) values.push_back(encoded);
    }
  }
  // Without CRLs the [0] field is omitted rather than written empty, and ParseRevocationValues
  // accepts that form as a list of none.
  if (values.empty()) return der::Element(der::kSequence, Bytes());
  Bytes crlValues = der::Element(der::kContext0, der::Element(der::kSequence, der::Concat(values)));
  return der::Element(der::kSequence, crlValues);
}

Bytes AttributeElement(const char* oid, const Bytes& value) {
  return der::Element(der::kSequence, der::Concat({der::ObjectId(oid), der::Element(der::kSet, value)}));
}

namespace {

// A SEQUENCE OF elements that OpenSSL decodes (certificates, CRLs); false
// when any element does not decode.
template <typename T, typename Owner>
bool ParseEach(der::Reader list, T* (*decode)(T**, const unsigned char**, long), std::vector<Owner>& out) {
  // `list` is a copy, so the caller's reader does not move. Elements decoded before a failing one
  // stay in `out`, which callers must therefore disregard on false.
  while (!list.empty()) {
    der::Reader content;
    Bytes whole;
    if (!list.Expect(der::kSequence, content, &whole)) return false;
    // The decoder needs the element with its tag and length, hence `whole` and not `content`.
    const unsigned char* cursor = whole.data();
    Owner element(decode(nullptr, &cursor, static_cast<long>(whole.size())));
    if (!element) {
      ERR_clear_error();
      return false;
    }
    out.push_back(std::move(element));
  }
  return true;
}

}  // namespace

bool ParseCertificateValues(const Bytes& value, std::vector<X509Ptr>& certificates) {
  der::Reader outer(value);
  der::Reader list;
  // Bytes after the outer SEQUENCE make the value unreadable, as they do in the other parsers
  // here.
  return outer.Expect(der::kSequence, list) && outer.empty() && ParseEach(list, d2i_X509, certificates);
}

bool ParseRevocationValues(const Bytes& value, std::vector<CrlPtr>& crls) {
  der::Reader outer(value);
  der::Reader values;
  if (!outer.Expect(der::kSequence, values) || !outer.empty()) return false;
  der::Reader tagged;
  // A value without CRLs is well formed and adds none. When [0] is present, whatever follows it in
  // the SEQUENCE is not examined.
  if (!values.Optional(der::kContext0, tagged)) return true;
  der::Reader list;
  return tagged.Expect(der::kSequence, list) && ParseEach(list, d2i_X509_CRL, crls);
}

HashRefs::~HashRefs() {
  // HashRef does not free its algorithm itself, so entries can be moved about as the vector grows.
  // This is also why HashRefs cannot be copied: two copies would free the same pointers.
  for (HashRef& ref : refs) X509_ALGOR_free(ref.algorithm);
}

bool ParseCertificateRefs(const Bytes& value, HashRefs& refs) {
  der::Reader outer(value);
  der::Reader list;
  if (!outer.Expect(der::kSequence, list) || !outer.empty()) return false;
  while (!list.empty()) {
    der::Reader certId;
    if (!list.Expect(der::kSequence, certId)) return false;
    // The entry joins `refs` before it is filled, so that a decoded algorithm has an owner at
    // once. On false, the last entry may be incomplete.
    refs.refs.emplace_back();
    if (!ReadOtherHash(certId, refs.refs.back())) return false;
  }
  return true;
}

bool ParseRevocationRefs(const Bytes& value, HashRefs& refs) {
  der::Reader outer(value);
  der::Reader list;
  if (!outer.Expect(der::kSequence, list) || !outer.empty()) return false;
  while (!list.empty()) {
    der::Reader crlOcspRef;
    der::Reader tagged;
    der::Reader listId;
    der::Reader crls;
    if (!list.Expect(der::kSequence, crlOcspRef)) return false;
    // An entry without [0] is what RevocationRefs writes for a certificate with no CRL. The hashes
    // of all entries end up in one flat list, so which certificate they belonged to is not kept.
    if (!crlOcspRef.Optional(der::kContext0, tagged)) continue;
    if (!tagged.Expect(der::kSequence, listId) || !listId.Expect(der::kSequence, crls)) return false;
    while (!crls.empty()) {
      der::Reader validated;
      if (!crls.Expect(der::kSequence, validated)) return false;
      refs.refs.emplace_back();
      if (!ReadOtherHash(validated, refs.refs.back())) return false;
    }
  }
  return true;
}

// The check runs one way: candidates that no reference names are ignored, and an empty set of
// references matches anything.
bool RefsMatch(const HashRefs& refs, const std::vector<Bytes>& candidates) {
  // The candidates hashed once per digest the references use.
  std::map<const EVP_MD*, std::set<Bytes>> hashes;
  for (const HashRef& ref : refs.refs) {
    const EVP_MD* digest = EVP_sha1();
    if (ref.algorithm != nullptr) {
      const ASN1_OBJECT* object = nullptr;
      X509_ALGOR_get0(&object, nullptr, nullptr, ref.algorithm);
      digest = EVP_get_digestbyobj(object);
    }
    // A reference whose digest OpenSSL does not know cannot be checked, so it counts as a
    // mismatch.
    if (digest == nullptr) return false;
    // Candidates are hashed when a digest first appears: four SHA-256 references against three
    // candidates cost three hashes, not twelve.
    auto [known, added] = hashes.try_emplace(digest);
    if (added)
      for (const Bytes& candidate : candidates) known->second.insert(DigestOf(digest, candidate));
    if (known->second.count(ref.hash) == 0) return false;
  }
  return true;
}

// References hash exactly these encodings and the value attributes carry them, so candidates for
// RefsMatch have to be encoded the same way.
Bytes EncodeCertificate(X509* certificate) { return mavik::EncodeDer<X509>(certificate, i2d_X509); }
Bytes EncodeCrl(X509_CRL* crl) { return mavik::EncodeDer<X509_CRL>(crl, i2d_X509_CRL); }

}  // namespace sellow
