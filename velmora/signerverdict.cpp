// The verdicts of a message's signers: the CAdES library's check, or the
// signature, chain and second chance of the PKCS#7 way.
#include "signerverdict.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cadescalls.h"
#include "message.h"
#include "selection.h"
#include "velmora.h"

namespace velmora {
namespace {

// Turns each signer of a message into a verdict: a result code, the certificate behind it, and the
// times found. A judged index goes down one of two ways, fixed at construction. The CAdES way
// translates the status of one library check. The PKCS#7 way narrows the certificates the signer
// identifier names to those whose key verifies the signature, then takes the first whose chain is
// accepted, and falls back on the CAdES check when no chain is. The stores behind the candidates
// are shared by all signers judged through one object.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The signingTime attribute of a PKCS#7 signer, when it has one.
bool getSigningTime(const char* operation, HCRYPTMSG message, DWORD signerIndex, FILETIME& signingTime) {
  std::vector<BYTE> buffer;
  if (!readIndexedParam(message, CMSG_SIGNER_INFO_PARAM, signerIndex, buffer)) {
    VREPORT(operation);
    return false;
  }
  auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(buffer.data());
  // A signer without authenticated attributes has no signing time, which is ordinary and goes
  // unreported; a set of attributes that lacks this one is reported.
  if (info->AuthAttrs.cAttr == 0) return false;
  CRYPT_ATTRIBUTE* attribute = CertFindAttribute(szOID_RSA_signingTime, info->AuthAttrs.cAttr, info->AuthAttrs.rgAttr);
  if (attribute == nullptr) {
    VREPORT(operation);
    return false;
  }
  // An attribute may be present with no value or an empty one; this keeps rgValue[0] from being
  // read when there is none.
  if (attribute->cValue == 0 || attribute->rgValue[0].cbData == 0) return false;
  DWORD size = sizeof signingTime;
  if (!CryptDecodeObject(kEncoding, szOID_RSA_signingTime, attribute->rgValue[0].pbData, attribute->rgValue[0].cbData,
                         0, &signingTime, &size)) {
    VREPORT(operation);
    return false;
  }
  return true;
}

// Statuses outside the listed ones, such as 1, 3 or 9, become undefined. judgeCades handles 0
// itself, so that a call that failed with status 0 does not come out as OK here.
SAPRETURN cadesStatusResult(DWORD status) {
  switch (status) {
    case 0: return SSF_API_SIGRCP_OK;
    case 2: return SSF_API_SIGRCP_NOCERTIFICATE;
    case 5:
    case 6:
    case 7: return SSF_API_SIGRCP_UNKNOWN;
    case 8: return SSF_API_SIGRCP_NOT_OK;
    default: return SSF_API_SIGRCP_UNDEFINED;
  }
}

// Separates a missing certificate from a signature that does not match; any other error, such as
// an unsupported algorithm, says nothing about the signature and gives unknown.
SAPRETURN signatureFailureResult(DWORD error) {
  switch (error) {
    case CRYPT_E_NOT_FOUND:
    case CRYPT_E_SIGNER_NOT_FOUND: return SSF_API_SIGRCP_NOCERTIFICATE;
    case NTE_BAD_SIGNATURE:
    case CRYPT_E_HASH_VALUE: return SSF_API_SIGRCP_NOT_OK;
    default: return SSF_API_SIGRCP_UNKNOWN;
  }
}

// The verdict gets a reference of its own, to be released independently of the verification it
// came from.
PCCERT_CONTEXT duplicated(PCCERT_CONTEXT certificate) {
  return certificate != nullptr ? CertDuplicateCertificateContext(certificate) : nullptr;
}

// Overwrites only the times the record has. After judgePkcs7 has read the signingTime attribute, a
// time from the CAdES record replaces it, while a record without one leaves it standing.
void takeTimes(const cades::Verification& verification, SignerVerdict& verdict) {
  if (!verification.hasRecord()) return;
  if (verification.signingTime() != nullptr) {
    verdict.signingTime = *verification.signingTime();
    verdict.hasSigningTime = true;
  }
  if (verification.timeStampTime() != nullptr) {
    verdict.timeStampTime = *verification.timeStampTime();
    verdict.hasTimeStampTime = true;
  }
}

}  // namespace

// The message itself is examined only when the format does not already decide and pkcs7Any is set.
bool checkedTheCadesWay(bool cadesFormat, bool pkcs7Any, HCRYPTMSG message) {
  return cadesFormat || (pkcs7Any && cades::isEnhancedMessage(message));
}

// Nothing is opened here: the lambdas keep the message handle and run when a signer first needs
// their store, so the handle must stay open as long as this object is used.
SignerVerification::SignerVerification(const char* operation, HCRYPTMSG message, bool cades,
                                       SignerCertificateSources::Opener addressBook)
    : operation_(operation),
      message_(message),
      cades_(cades),
      sources_([message] { return openMessageStore(message); }, [message] { return openCadesValues(message); },
               std::move(addressBook)) {}

SignerVerdict SignerVerification::judge(DWORD index) { return cades_ ? judgeCades(index) : judgePkcs7(index); }

SignerVerdict SignerVerification::judgeCades(DWORD index) {
  const cades::Verification verification(message_, index);
  SignerVerdict verdict;
  if (!verification.hasRecord()) {
    // No record to read: the signer is reported as undefined, never taken
    // for verified, even though no certificate gives it the default id.
    verdict.way = SignerVerdict::Way::cadesUnrecorded;
    verdict.result = SSF_API_SIGRCP_UNDEFINED;
  } else {
    verdict.way = SignerVerdict::Way::cadesChecked;
    takeTimes(verification, verdict);
    verdict.certificate.reset(duplicated(verification.certificate()));
    const DWORD status = verification.status();
    // Both conditions count, since a status of 0 may also be left by a call that failed. Success
    // returns before the error report below.
    if (verification.called() && status == 0) {
      verdict.result = SSF_API_SIGRCP_OK;
      return verdict;
    }
    verdict.cadesStatus = status;
    // A failed call is never an "OK" signer, whatever status it left.
    verdict.result = status == 0 ? SSF_API_SIGRCP_UNKNOWN : cadesStatusResult(status);
  }
  if (verification.lastError() != 0) {
    SetLastError(verification.lastError());
    VREPORT(operation_);
  }
  return verdict;
}

// Tests the signature against this certificate's key alone, not the chain. `error` is written only
// on failure, and read at once, before another call can replace the last error.
bool SignerVerification::signatureVerifiedBy(DWORD index, PCCERT_CONTEXT certificate, DWORD& error) {
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignerIndex = index;
  para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
  para.pvSigner = const_cast<CERT_CONTEXT*>(certificate);
  if (CryptMsgControl(message_, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)) return true;
  error = GetLastError();
  return false;
}

SignerVerdict SignerVerification::judgePkcs7(DWORD index) {
  SignerVerdict verdict;
  // Read before anything can fail, so that a refused signer still reports its signing time.
  verdict.hasSigningTime = getSigningTime(operation_, message_, index, verdict.signingTime);
  std::vector<BYTE> certInfo;
  if (!readIndexedParam(message_, CMSG_SIGNER_CERT_INFO_PARAM, index, certInfo)) {
    VTRACE(operation_, "#error#: signer's signature # %d - Failed. Can not get Certificate Info from signature\n",
           index);
    VREPORT(operation_);
    verdict.way = SignerVerdict::Way::noCertificateInfo;
    verdict.result = SSF_API_SIGRCP_NOCERTIFICATE;
    return verdict;
  }

  // Each candidate's key verifies the signature (and a signing-certificate
  // attribute, where there is one, names it) or not; where none does, the
  // first is reported with its failure.
  std::vector<CertificateRef> candidates = sources_.named(reinterpret_cast<CERT_INFO*>(certInfo.data()));
  if (candidates.empty()) VTRACE(operation_, "Certificate not found\n");
  const size_t named = candidates.size();
  std::vector<CertificateRef> verifying;
  CertificateRef firstRefused;
  // Stands when there are no candidates: the loop is then skipped and the result becomes
  // NOCERTIFICATE.
  DWORD firstError = CRYPT_E_NOT_FOUND;
  // The loop does not stop at the first match, because several certificates may share the key and
  // only one of them may have an acceptable chain. With three candidates where the first fails and
  // the other two verify, `verifying` holds two and the first failure is dropped.
  for (CertificateRef& candidate : candidates) {
    DWORD failure = 0;
    if (signatureVerifiedBy(index, candidate.get(), failure)) {
      verifying.push_back(std::move(candidate));
    } else if (!firstRefused) {
      firstRefused = std::move(candidate);
      firstError = failure;
    }
  }
  if (verifying.empty()) {
    SetLastError(firstError);
    VREPORT(operation_);
    verdict.way = SignerVerdict::Way::signatureFailed;
    verdict.result = signatureFailureResult(firstError);
    verdict.certificate = std::move(firstRefused);
    return verdict;
  }

  if (named > 1) {
    VTRACE(operation_,
           "#info#: Signer's signature # %d - verified by %zu of the %zu certificates its identifier names\n", index,
           verifying.size(), named);
  }
  VTRACE(operation_, "#info#: Signer's signature # %d - OK. Verifying Signer's certificate...\n", index);
  // Candidates keep their DER order, so the choice does not depend on how the message arranged its
  // certificates. One refused chain only moves on to the next candidate.
  for (const CertificateRef& candidate : verifying) {
    unsigned int status = 0;
    if (chainAccepted(candidate.get(), gConfig.verifyCertFlags, sources_.messageStore(), status)) {
      verdict.way = SignerVerdict::Way::chainAccepted;
      verdict.result = SSF_API_SIGRCP_OK;
      verdict.certificate.reset(CertDuplicateCertificateContext(candidate.get()));
      return verdict;
    }
    VTRACE(operation_, "#error#: Signer's certificate # %d - Not checked (CheckResult = 0x%x).\n", index, status);
  }
  VTRACE(operation_, "#trace#: Signer's certificate # %d - Trying to check as cades message...\n", index);
  secondChance(index, verifying, verdict);
  return verdict;
}

// The record reports a certificate whose key verifies the signature: the
// CAdES check vouches for the signer only when the certificate it checked
// is one of those.
void SignerVerification::secondChance(DWORD index, const std::vector<CertificateRef>& verifying,
                                      SignerVerdict& verdict) {
  // The check is run once for the signer, not for each candidate.
  const cades::Verification verification(message_, index);
  takeTimes(verification, verdict);
  // sameEncoding is false for a null certificate, so a check that yields none matches nothing.
  const auto checked = std::find_if(verifying.begin(), verifying.end(), [&](const CertificateRef& candidate) {
    return sameEncoding(verification.certificate(), candidate.get());
  });
  const bool passed = verification.called() && verification.hasRecord() && verification.status() == 0 &&
                      checked != verifying.end();
  if (passed) {
    VTRACE(operation_, "#info#: VerifyCertificate (%d) as Cades - Success\n", index);
  } else {
    VTRACE(operation_, "#error#: VerifyCertificate (%d) failed\n", index);
    // This can store 0: the check succeeded, but on a certificate outside `verifying`, and the
    // signer still fails.
    if (verification.hasRecord()) verdict.cadesStatus = verification.status();
  }
  verdict.way = SignerVerdict::Way::secondChance;
  verdict.result = passed ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNKNOWN;
  // `verifying` must not be empty, which judgePkcs7 ensures by returning earlier. `checked` is
  // dereferenced only when `passed` has shown it is not the end.
  verdict.certificate.reset(CertDuplicateCertificateContext(passed ? checked->get() : verifying.front().get()));
}

}  // namespace velmora
