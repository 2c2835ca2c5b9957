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

// Builds the chain of a certificate. Returns 0 with the chain's error status,
// or the error of the failed build with the status 0x40.
VELMORA_VISIBLE int VerifyCertificate(void* certificate, unsigned int flags, unsigned int* status);

// A certificate name as narrow text in the process's code page: the byte
// count written (with its zero), a size bound when `buffer` is null, 0 on
// failure.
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

// Whether a chain error status passes: no error, or only accepted bits.
bool chainStatusAccepted(unsigned int status);

// Runs the selection of signers for one operation. Trace lines carry the
// operation's name.
class SignerSelector {
 public:
  SignerSelector(const char* operation, SelectedCertificates& certificates)
      : operation_(operation), certificates_(certificates) {}

  // Selects the certificate and key of one record into `entry`; sets the
  // record's result. `index` counts the signers from 0.
  bool select(SigRcpSsfInformation& record, int index, CMSG_SIGNER_ENCODE_INFO& entry);

 private:
  struct SearchKey {
    DWORD findType = CERT_FIND_ANY;
    std::vector<BYTE> hash;
    CRYPT_HASH_BLOB hashBlob{};
    std::list<std::string> searchedName;
  };

  HCERTSTORE openProfileStore(const SigRcpSsfInformation& record, int index);
  bool readSearchKey(const SigRcpSsfInformation& record, SearchKey& key);
  bool parse_CertHashID(const char* id, int length, SearchKey& key);
  const CERT_CONTEXT* searchCandidates(HCERTSTORE store, SearchKey& key, SigRcpSsfInformation& record,
                                       CMSG_SIGNER_ENCODE_INFO& entry);
  bool nameMatches(const CERT_CONTEXT* candidate, SearchKey& key, SigRcpSsfInformation& record);
  bool chainPasses(const CERT_CONTEXT* candidate);
  bool acquireKey(const CERT_CONTEXT* candidate, SigRcpSsfInformation& record, CMSG_SIGNER_ENCODE_INFO& entry);
  bool attachPin(const CERT_CONTEXT* candidate, const SigRcpSsfInformation& record, bool explicitPin);

  const char* operation_;
  SelectedCertificates& certificates_;
};

}  // namespace velmora

#endif
