// Reading a SignerInfo the way the CAdES functions need it.
#ifndef SELLOW_SIGNER_ATTRIBUTES_H
#define SELLOW_SIGNER_ATTRIBUTES_H

#include <openssl/cms.h>

#include <ctime>
#include <string>
#include <vector>

#include "evidence.h"
#include "mavik/wincrypt.h"

namespace sellow {

// The signer at `index`, or null + CRYPT_E_SIGNER_NOT_FOUND.
CMS_SignerInfo* SignerAt(CMS_ContentInfo* cms, DWORD index);

// The signature octets (the content of SignerInfo.signature).
Bytes SignatureValue(CMS_SignerInfo* signer);
const EVP_MD* SignerDigest(CMS_SignerInfo* signer);

// A signer's unsigned attributes are a set, and so are the values of each:
// a DER encoder sorts them, and anyone may add one. So they are read whole,
// never by which comes first.

// The value (DER) of an unsigned attribute that CAdES allows once (the
// references and the values of evidence), and optionally the whole encoded
// attribute. False when the signer has no such attribute, or has it more
// than once or with other than one value (UnsignedFormFault): then it has
// no one value to read.
bool UnsignedValue(CMS_SignerInfo* signer, const char* oid, Bytes& value, Bytes* attribute = nullptr);
// Every value (DER) of every attribute of that type the signer carries.
std::vector<Bytes> UnsignedValues(CMS_SignerInfo* signer, const char* oid);
// Every attribute of that type, encoded whole, in the order a DER encoding
// of the signer holds them (sorted by their encodings), whatever the order
// the message carries them in.
std::vector<Bytes> UnsignedAttributesInDerOrder(CMS_SignerInfo* signer, const char* oid);
bool HasUnsigned(CMS_SignerInfo* signer, const char* oid);
bool AddUnsigned(CMS_SignerInfo* signer, const char* oid, const Bytes& value);

// Why the signer's CAdES attributes are of no CAdES form, in a few words
// ("it carries revocation values more than once (CAdES allows one
// attribute of one value)"); empty when they are of one. An attribute that
// CAdES allows once (the references and the values) in two attributes, or
// in one with two values, is of none whichever comes first; so is an
// attribute of any CAdES kind without a value.
std::string UnsignedFormFault(CMS_SignerInfo* signer);

// The evidence attributes that rest on a signature time stamp (the
// references, the values, the CAdES-C time stamp) that the signer carries,
// named in a list such as "certificate values, revocation values"; empty
// when it carries none.
std::string CarriedEvidence(CMS_SignerInfo* signer);

// The certificates of every value of the signer's certificate-values
// attributes; false when one of them does not parse.
bool CarriedCertificates(CMS_SignerInfo* signer, std::vector<X509Ptr>& certificates);

// The signingTime attribute; false when absent or unreadable.
bool SigningTime(CMS_SignerInfo* signer, time_t& when);

// The certificates of the signer at `index` of `message`, borrowed from
// `pool` (the signer's evidence: EvidencePool::LoadSigner): those that match the signer
// identifier and, when the signer has one, its signing-certificate
// attribute, among the certificates of the message, then the signer's
// certificate values, then the stores. So a stored certificate stands in
// for a carried one only when the signing-certificate attribute names it by
// its hash: a look-alike the message carries is never exchanged for a
// stored certificate that merely has the same issuer and serial number:
// the first of these sources that names any is the only one taken from.
// Where the attribute names the certificate, it is looked up by the hash
// the attribute gives, among all the certificates of each source; else by
// the signer identifier. Of a source, the 16 distinct certificates named
// that DER puts first are taken (CertificateIndex::kMostCarried), in that
// order, whatever order the message carries them in; each whose key
// verifies the signature is a candidate, so that a twin with another key
// changes nothing, and which of the candidates is the signer's certificate
// is for the judgement of its chain to say (JudgeCandidates).
struct SignerCertificate {
  X509* named = nullptr;          // the first named; null when none is
  std::vector<X509*> candidates;  // every one named whose key verifies the signature, in that order

  // The first named whose key verifies the signature; null when none does.
  X509* signing() const { return candidates.empty() ? nullptr : candidates.front(); }
};
SignerCertificate LookUpSignerCertificate(HCRYPTMSG message, DWORD index, CMS_SignerInfo* signer,
                                          const EvidencePool& pool);

}  // namespace sellow

#endif
