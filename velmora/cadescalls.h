// The CAdES library calls of verification and co-signing, with the
// library's records held by owners that release them.
#ifndef VELMORA_CADESCALLS_H
#define VELMORA_CADESCALLS_H

#include <mavik/wincrypt.h>
#include <sellow/cades.h>

#include <cstddef>

namespace velmora {
namespace cades {

// Whether the library takes the message for one of type 93.
inline bool isEnhancedMessage(HCRYPTMSG message) {
  BOOL isType = FALSE;
  return CadesMsgIsType(message, 0, CADES_X_LONG_TYPE_1, &isType) && isType;
}

// The library's verification of one signer, its record released when the
// object goes. The call's own result and its record are separate: the
// record may come with either outcome.
class Verification {
 public:
  Verification(HCRYPTMSG message, DWORD signerIndex)
      : called_(CadesMsgVerifySignature(message, signerIndex, nullptr, &info_) != FALSE),
        lastError_(GetLastError()) {}
  ~Verification() {
    if (info_ != nullptr) CadesFreeVerificationInfo(info_);
  }
  Verification(const Verification&) = delete;
  Verification& operator=(const Verification&) = delete;

  bool called() const { return called_; }
  DWORD lastError() const { return lastError_; }
  bool hasRecord() const { return info_ != nullptr; }
  DWORD status() const { return info_->dwStatus; }
  PCCERT_CONTEXT certificate() const { return info_ != nullptr ? info_->pSignerCert : nullptr; }
  const FILETIME* signingTime() const { return info_ != nullptr ? info_->pSigningTime : nullptr; }
  const FILETIME* timeStampTime() const { return info_ != nullptr ? info_->pSignatureTimeStampTime : nullptr; }

 private:
  PCADES_VERIFICATION_INFO info_ = nullptr;
  bool called_;
  DWORD lastError_;
};

// The encoded certificates of one signer's certificate values.
class CertificateValues {
 public:
  CertificateValues(HCRYPTMSG message, DWORD signerIndex) {
    if (!CadesMsgGetCertificateValues(message, signerIndex, &array_)) array_ = nullptr;
  }
  ~CertificateValues() {
    if (array_ != nullptr) CadesFreeBlobArray(array_);
  }
  CertificateValues(const CertificateValues&) = delete;
  CertificateValues& operator=(const CertificateValues&) = delete;

  bool available() const { return array_ != nullptr; }
  size_t count() const { return array_->cBlob; }
  const BYTE* bytes(size_t index) const { return array_->rgBlob[index].pbData; }
  DWORD length(size_t index) const { return array_->rgBlob[index].cbData; }

 private:
  PCADES_BLOB_ARRAY array_ = nullptr;
};

// Adds one enhanced co-signature for the signer, time-stamped by the
// library's default service or, with `service`, by that one.
inline bool addEnhancedSignature(HCRYPTMSG message, CMSG_SIGNER_ENCODE_INFO* signer,
                                 const CADES_SERVICE_PARA* service = nullptr) {
  CADES_SIGN_PARA signing{};
  signing.dwSize = sizeof signing;
  signing.dwCadesType = CADES_X_LONG_TYPE_1;
  signing.pTspService = const_cast<CADES_SERVICE_PARA*>(service);
  CADES_COSIGN_PARA cosigning{};
  cosigning.dwSize = sizeof cosigning;
  cosigning.pSigner = signer;
  cosigning.pCadesSignPara = &signing;
  return CadesMsgAddEnhancedSignature(message, &cosigning) != FALSE;
}

}  // namespace cades
}  // namespace velmora

#endif
