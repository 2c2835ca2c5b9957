// The evidence a CAdES-X Long Type 1 signer carries: its certificate path,
// the CRLs that cover it, and the reference and value attributes built from
// them (RFC 5126, sections 6.2 and 6.3).
#ifndef SELLOW_EVIDENCE_H
#define SELLOW_EVIDENCE_H

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "certificate_index.h"
#include "crl_index.h"
#include "der.h"
#include "mavik_internal.h"
#include "mavik_openssl.h"

namespace sellow {

namespace der = mavik::der;
using der::Bytes;

// Attribute types of the signer's unsigned attributes.
constexpr const char* kSignatureTimeStampOid = "1.2.840.113549.1.9.16.2.14";
constexpr const char* kCertificateRefsOid = "1.2.840.113549.1.9.16.2.21";
constexpr const char* kRevocationRefsOid = "1.2.840.113549.1.9.16.2.22";
constexpr const char* kCertificateValuesOid = "1.2.840.113549.1.9.16.2.23";
constexpr const char* kRevocationValuesOid = "1.2.840.113549.1.9.16.2.24";
constexpr const char* kCadesCTimeStampOid = "1.2.840.113549.1.9.16.2.25";

using mavik::CrlPtr;
using mavik::X509Ptr;

// Certificates and CRLs from wherever a signer's evidence may come: the
// stores, the message (its certificates and its CRLs) and the signer's own
// values. The certificates of the stores and the certificates and CRLs of
// the message are shared indexes, made once and kept while they stay the
// same: a signer's look-ups cost what they find, not what the message and
// the stores hold. Owns references.
struct EvidencePool {
  std::shared_ptr<const mavik::TrustMaterial> trust;       // null without stores
  std::shared_ptr<const mavik::CertificateIndex> message;  // null before LoadMessage
  std::shared_ptr<const mavik::CrlIndex> messageCrls;      // likewise
  mavik::CertificateIndex own{mavik::CertificateIndex::kMostCarried};  // what the signer carries
  std::vector<CrlPtr> crls;    // of the stores and the signer's values
  std::set<Bytes> crlDigests;  // of `crls`: each CRL is held once
  // The positions in `crls` of those each issuer signed, by the SHA-1 hash
  // of the issuer's certificate.
  mutable std::map<Bytes, std::vector<size_t>> crlsSignedBy;

  void AddCrl(X509_CRL* crl);  // takes a new reference
  // The CRLs at hand for judging the certificates of `chain` (borrowed):
  // those of the stores and of the signer's values, and those of the
  // message that a certificate of the chain signed as a CRL issuer. The
  // message's CRLs count as the others do, since the rule takes only those
  // the issuer on the chain signed; they are picked so, once per issuer,
  // because one message may carry any number that nobody signed.
  std::vector<X509_CRL*> Crls(const std::vector<X509*>& chain) const;
  // Those of them that a certificate of `chain` signed as a CRL issuer, in
  // the same order: the only ones that can show one of the chain revoked.
  // What an issuer signed among the stores' and the signer's values is
  // worked out once per issuer certificate and kept until a CRL joins, as
  // the message's CRLs are (mavik::CrlIndex): every time stamp of a signer
  // asks for its authority's chain, and so its tokens cost the checks of
  // those CRLs once, however many tokens and CRLs the signer carries.
  std::vector<X509_CRL*> CrlsSignedOnChain(const std::vector<X509*>& chain) const;
  // What tells the CRLs at hand from those of another pool, which
  // Crls(chain) and CrlsSignedOnChain(chain) give of them for any chain: a
  // hash of the SHA-1 hashes of the pool's own in their order and of the
  // message's CRLs (mavik::CrlIndex::Fingerprint).
  std::string CrlsFingerprint() const;
  // The message's CRLs that a certificate of `chain` signed, added to
  // `list` in chain order, those the pool holds as its own left out.
  void AddMessageCrls(const std::vector<X509*>& chain, std::vector<X509_CRL*>& list) const;
  void LoadStores();
  void LoadMessage(HCRYPTMSG handle);
  // Everything the verification of `signer` of the message `handle` reads,
  // as it is now: the stores, the message's certificates and CRLs, and the
  // signer's certificate and revocation values. Verification and
  // enhancement both load a signer's evidence here and nowhere else, so
  // that an enhancement judges the time stamps a signer carries, and those
  // it asks for, on exactly what the signer's verification will judge them
  // on. A CRL among the values counts only where its issuer's signature
  // verifies, and values that do not read are the verification's status 1
  // later.
  void LoadSigner(HCRYPTMSG handle, CMS_SignerInfo* signer);

  // The indexes in the order they are searched: anchors, the stores' other
  // certificates, the message's, the signer's own; those not loaded are
  // left out.
  std::vector<const mavik::CertificateIndex*> Sources() const;
};

// The CRLs of the pool that the issuer of `certificate` on `path` signed.
std::vector<X509_CRL*> CrlsFor(X509* certificate, const std::vector<X509*>& path, const EvidencePool& pool);

// Why the authority of a time-stamp token whose signature verified was
// revoked at its time `genTime`, it or a CA on `chain` (the chain the
// token's verification built and validated, the authority first) up to the
// anchor, by a CRL of the pool (the first words say which: "the TSA
// certificate is revoked", "the TSA certificate's CA <name> is revoked");
// empty when no CRL at hand says so. A certificate of the chain whose issuer
// has no CRL at hand is taken. An entry of any certificate of the chain
// without a reason, or of a reason that leaves its key in doubt before the
// entry's date (mavik::RevocationRule::timeStampAuthority), refuses
// whatever its date.
std::string TsaRevocation(const std::vector<X509*>& chain, const EvidencePool& pool, time_t genTime);

// Attribute values (each one DER element).
Bytes CertificateValues(const std::vector<X509*>& path);
Bytes CertificateRefs(const std::vector<X509*>& path, const EVP_MD* digest);
Bytes RevocationRefs(const std::vector<X509*>& path, const EvidencePool& pool, const EVP_MD* digest);
Bytes RevocationValues(const std::vector<X509*>& path, const EvidencePool& pool);

// A whole Attribute (type and one value), as it is encoded in a SignerInfo.
Bytes AttributeElement(const char* oid, const Bytes& value);

// Reading them back. False when the value does not parse.
bool ParseCertificateValues(const Bytes& value, std::vector<X509Ptr>& certificates);
bool ParseRevocationValues(const Bytes& value, std::vector<CrlPtr>& crls);

struct HashRef {
  X509_ALGOR* algorithm = nullptr;  // null: SHA-1
  Bytes hash;
};
struct HashRefs {
  std::vector<HashRef> refs;
  HashRefs() = default;
  HashRefs(const HashRefs&) = delete;
  HashRefs& operator=(const HashRefs&) = delete;
  ~HashRefs();
};
bool ParseCertificateRefs(const Bytes& value, HashRefs& refs);
bool ParseRevocationRefs(const Bytes& value, HashRefs& refs);
// True when each reference has the hash of some element of `candidates`
// (DER each).
bool RefsMatch(const HashRefs& refs, const std::vector<Bytes>& candidates);

Bytes EncodeCertificate(X509* certificate);
Bytes EncodeCrl(X509_CRL* crl);

}  // namespace sellow

#endif
