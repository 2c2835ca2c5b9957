// Certificate selection: a signer or recipient record becomes a certificate
// context and, where a key is needed, a key opened with the record's PIN.
#ifndef VELMORA_SELECTION_H
#define VELMORA_SELECTION_H

#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include <list>
#include <string>
#include <vector>

#include "velmora.h"

// Releases every non-null context of the list; the list keeps its entries.
VELMORA_VISIBLE void freeCertContexts(std::list<const CERT_CONTEXT*>& list);

// Builds the chain of a certificate, with the certificates and CRLs of
// `additional` (a message's store) besides those of the stores when it is
// given. Returns 0 with the chain's error status, or the error of the
// failed build with the status 0x40.
VELMORA_VISIBLE int VerifyCertificate(void* certificate, unsigned int flags, unsigned int* status,
                                      HCERTSTORE additional = nullptr);

// A certificate name as narrow text in the process's code page: the byte
// count written (with its zero), the size needed when `buffer` is null, 0
// on failure.
VELMORA_VISIBLE unsigned int localCertNameToStr(unsigned int encoding, CRYPTOAPI_BLOB* name, unsigned int stringType,
                                                char* buffer, unsigned int size);

// Closes every store it holds, forcibly, when it goes.
class VELMORA_VISIBLE StoreCloser {
 public:
  StoreCloser() = default;
  ~StoreCloser();
  StoreCloser(const StoreCloser&) = delete;
  StoreCloser& operator=(const StoreCloser&) = delete;
  void add(HCERTSTORE store) { stores_.push_back(store); }

 private:
  std::vector<HCERTSTORE> stores_;
};

namespace velmora {

// The contexts an operation selected, released together when it ends.
class SelectedCertificates {
 public:
  SelectedCertificates() = default;
  ~SelectedCertificates() { clear(); }
  SelectedCertificates(const SelectedCertificates&) = delete;
  SelectedCertificates& operator=(const SelectedCertificates&) = delete;

  void add(const CERT_CONTEXT* context) { contexts_.push_back(context); }
  void clear();
  const std::list<const CERT_CONTEXT*>& contexts() const { return contexts_; }

 private:
  std::list<const CERT_CONTEXT*> contexts_;
};

// A certificate name as narrow text in the process's code page (false when
// the name cannot be formatted), and the same text empty on failure.
bool formatCertificateName(unsigned int encoding, const CRYPTOAPI_BLOB* name, unsigned int stringType,
                           std::string& text);
std::string certificateNameText(const CRYPTOAPI_BLOB* name, unsigned int stringType);

// A certificate's SHA-1 hash as 20 hexadecimal pairs separated by blanks,
// an id that selection accepts; empty when the hash cannot be read.
std::string certificateHashText(const CERT_CONTEXT* certificate);

// Whether every byte of a record's id is a blank.
bool isAllBlanks(const SAP_B8* text, SsfOctetlen length);

// Whether a chain error status passes: no error, or only accepted bits.
bool chainStatusAccepted(unsigned int status);

// Whether a certificate lets its key sign data (RFC 5280 4.2.1.3 and
// 4.2.1.12): keyUsage, when present, allows digitalSignature or
// nonRepudiation, and extendedKeyUsage, when present, some purpose besides
// server authentication, code signing, time stamping and OCSP signing. A
// usage that cannot be read allows nothing.
bool validForSigningData(const CERT_CONTEXT* certificate);

// Whether a signer certificate's chain, built with `flags`, is accepted: a
// certificate that keeps its key from signing data fails as one not valid
// for the use, whatever chain errors the configuration accepts, so that no
// configuration turns a key-encipherment or server key into a signer. The
// chain is built with what `message` (a message's store, or null) carries
// besides the stores: its certificates, and its CRLs, which count where the
// issuer on the chain signed them. `status` is the chain's error status.
bool chainAccepted(const CERT_CONTEXT* certificate, unsigned int flags, HCERTSTORE message, unsigned int& status);

// Opens the store a profile text names by the profile rule ('m' local
// machine, 'u', "<TIME>" or 14 leading digits current user), with the
// location and `openFlags`. Null when it does not open or its name does not
// convert whole.
HCERTSTORE openStoreOfProfile(const std::string& profile, DWORD openFlags);

// A record's id as a certificate query: id -> search key -> the candidates
// of a store, in store order. The key is a certificate hash, or a parsed
// name that the store looks up by those of its parts it can match as
// subject attributes, every candidate then compared by name as the name
// text reads. Trace lines carry the operation's name.
class CertificateQuery {
 public:
  explicit CertificateQuery(const char* operation) : operation_(operation) {}
  CertificateQuery(const CertificateQuery&) = delete;
  CertificateQuery& operator=(const CertificateQuery&) = delete;

  // The search key of a record's id; false for an id that names no
  // certificate (digits that do not pair up, a name that does not parse or
  // has no part).
  bool read(const SigRcpSsfInformation& record);
  // The next candidate of the store after `previous` (which the store
  // releases); null when none is left. A candidate whose name does not
  // parse sets the record's result 27 and is passed over.
  const CERT_CONTEXT* next(HCERTSTORE store, SigRcpSsfInformation& record, const CERT_CONTEXT* previous);

 private:
  bool parse_CertHashID(const char* id, int length);
  void addLookupAttributes();
  bool nameMatches(const CERT_CONTEXT* candidate, SigRcpSsfInformation& record);

  const char* operation_;
  DWORD findType_ = CERT_FIND_ANY;
  std::vector<BYTE> hash_;
  CRYPT_HASH_BLOB hashBlob_{};
  std::list<std::string> searchedName_;
  std::vector<std::string> attributeOids_;
  std::vector<std::wstring> attributeValues_;
  std::vector<CERT_RDN_ATTR> attributes_;
  CERT_RDN subject_{};
};

// What a signer selection is for: the texts, store flags and steps differ.
// Signing and co-signing select a signer with chain check and key;
// SsfDevelope opens a recipient's key without chain check.
enum class SelectionFor { signing, coSigning, developing };

// Selects signers: a certificate query over the profile's store, then the
// use rule of verification (validForSigningData), the chain check, the PIN
// and the private key of each candidate. Trace lines carry the operation's
// name. A co-signer's chain is checked with the certificates and CRLs of
// the message it joins, `joined` (that message's store), besides the
// stores, the evidence its verification reads; whether verification takes
// its signature is for the co-signed message to show (cosigned.h), after
// which a candidate it refuses can be passed over.
class SignerSelector {
 public:
  SignerSelector(const char* operation, SelectedCertificates& certificates,
                 SelectionFor purpose = SelectionFor::signing, HCERTSTORE joined = nullptr)
      : operation_(operation), certificates_(certificates), purpose_(purpose), joined_(joined) {}

  // Selects the certificate and key of one record into `entry`; sets the
  // record's result. `index` counts the signers from 0.
  bool select(SigRcpSsfInformation& record, int index, CMSG_SIGNER_ENCODE_INFO& entry);

  // Gives the record's PIN to the candidate's key and opens it; the
  // provider handle stays cached with the candidate.
  bool openKey(const CERT_CONTEXT* candidate, SigRcpSsfInformation& record, HCRYPTPROV& provider, DWORD& keySpec);

  // A later selection passes over `candidate` (a certificate of the same
  // encoding).
  void passOver(const CERT_CONTEXT* candidate);

 private:
  HCERTSTORE openProfileStore(const SigRcpSsfInformation& record, int index);
  bool passedOver(const CERT_CONTEXT* candidate) const;
  const CERT_CONTEXT* searchCandidates(HCERTSTORE store, CertificateQuery& query, SigRcpSsfInformation& record,
                                       CMSG_SIGNER_ENCODE_INFO& entry);
  bool maySign(const CERT_CONTEXT* candidate);
  bool acquireKey(const CERT_CONTEXT* candidate, SigRcpSsfInformation& record, CMSG_SIGNER_ENCODE_INFO& entry);
  bool attachPin(const CERT_CONTEXT* candidate, const SigRcpSsfInformation& record, bool explicitPin);

  const char* operation_;
  SelectedCertificates& certificates_;
  SelectionFor purpose_;
  HCERTSTORE joined_;
  std::vector<std::string> passedOver_;  // encodings
};

}  // namespace velmora

#endif
