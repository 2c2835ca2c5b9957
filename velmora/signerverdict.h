// What verification says of each signer of a message: the one judgement
// that SsfVerify reports in its records and that SsfAddSign judges the
// message it makes by.
#ifndef VELMORA_SIGNERVERDICT_H
#define VELMORA_SIGNERVERDICT_H

#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include "handle_owners.h"
#include "signersources.h"

namespace velmora {

// Whether the signers of `message` are checked the CAdES way: in a CAdES
// format (`cadesFormat`), and in "PKCS7_ANY" (`pkcs7Any`) where the
// message's first signer carries a signature time stamp.
bool checkedTheCadesWay(bool cadesFormat, bool pkcs7Any, HCRYPTMSG message);

// One signer's verdict, as its result record gives it.
struct SignerVerdict {
  // Which of the ways that end in a record it took: they differ in what
  // the operation traces beside the record.
  enum class Way {
    cadesUnrecorded,        // the CAdES library gave no record (result 28, no id)
    cadesChecked,           // the CAdES library's record
    noCertificateInfo,      // the signer's certificate information cannot be read
    signatureFailed,        // no candidate's key verifies the signature
    chainAccepted,          // a candidate's chain is accepted
    secondChance            // the CAdES check of a signer whose candidates' chains failed
  };

  Way way = Way::cadesUnrecorded;
  SAPRETURN result = SSF_API_SIGRCP_UNDEFINED;
  DWORD cadesStatus = 0;       // the status of the CAdES library's record that failed the signer; 0: none
  CertificateRef certificate;  // the certificate the record reports; null: none
  FILETIME signingTime{};
  FILETIME timeStampTime{};
  bool hasSigningTime = false;
  bool hasTimeStampTime = false;

  const FILETIME* signingTimeOrNull() const { return hasSigningTime ? &signingTime : nullptr; }
  const FILETIME* timeStampTimeOrNull() const { return hasTimeStampTime ? &timeStampTime : nullptr; }
};

// Judges the signers of one decoded message as SsfVerify does, in the CAdES
// way or the PKCS#7 way. In the PKCS#7 way, the candidates for a signer's
// certificate are those SignerCertificateSources names: every one whose key
// verifies the signature is tried, and the signer counts where the chain of
// any one of them is accepted (that one is reported); where none is, the
// first of them in DER order is reported with its failure, after the CAdES
// library's check, which counts where it checked one of them. So no order
// of the certificates the message carries changes a verdict. Trace lines
// carry the operation's name.
class SignerVerification {
 public:
  // `addressBook` opens the address book the signers' certificates are
  // looked for in last.
  SignerVerification(const char* operation, HCRYPTMSG message, bool cades, SignerCertificateSources::Opener addressBook);
  SignerVerification(const SignerVerification&) = delete;
  SignerVerification& operator=(const SignerVerification&) = delete;

  SignerVerdict judge(DWORD index);

 private:
  SignerVerdict judgeCades(DWORD index);
  SignerVerdict judgePkcs7(DWORD index);
  bool signatureVerifiedBy(DWORD index, PCCERT_CONTEXT certificate, DWORD& error);
  void secondChance(DWORD index, const std::vector<CertificateRef>& verifying, SignerVerdict& verdict);

  const char* operation_;
  HCRYPTMSG message_;
  bool cades_;
  SignerCertificateSources sources_;
};

}  // namespace velmora

#endif
