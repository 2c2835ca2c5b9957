// SsfVerify: checks a signed message, hands its content back and reports
// every signer in a result record.
#include <mavik/wincrypt.h>
#include <velmora/ssf.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cadescalls.h"
#include "formats.h"
#include "message.h"
#include "operation.h"
#include "owners.h"
#include "profilestore.h"
#include "selection.h"
#include "signersources.h"
#include "velmora.h"
#include "verifyresult.h"

namespace {

using velmora::CertificateRef;
using velmora::Decoding;
using velmora::MessageHandle;
using velmora::OutputBlock;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr char kPkcs7Any[] = "PKCS7_ANY";
constexpr char kName[] = "SsfVerify";

struct VerifyArguments {
  const SAP_B8* format;
  SsfOctetlen formatLength;
  const SAP_B8* signedData;
  SsfOctetlen signedDataLength;
  const SAP_B8* inputData;
  SsfOctetlen inputDataLength;
  const SAP_B8* pab;
  SsfOctetlen pabLength;
  SigRcpSsfInformationListStruct** resultList;
  SAP_B8** output;
  SsfOctetlen* outputLength;
};

bool givenInput(const VerifyArguments& a) { return a.inputDataLength > 0 && a.inputData != nullptr; }

// The signingTime attribute of a PKCS#7 signer, when it has one.
bool getSigningTime(HCRYPTMSG message, DWORD signerIndex, FILETIME& signingTime) {
  std::vector<BYTE> buffer;
  if (!velmora::readIndexedParam(message, CMSG_SIGNER_INFO_PARAM, signerIndex, buffer)) {
    VREPORT(__func__);
    return false;
  }
  auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(buffer.data());
  if (info->AuthAttrs.cAttr == 0) return false;
  CRYPT_ATTRIBUTE* attribute = CertFindAttribute(szOID_RSA_signingTime, info->AuthAttrs.cAttr, info->AuthAttrs.rgAttr);
  if (attribute == nullptr) {
    VREPORT(__func__);
    return false;
  }
  if (attribute->cValue == 0 || attribute->rgValue[0].cbData == 0) return false;
  DWORD size = sizeof signingTime;
  if (!CryptDecodeObject(kEncoding, szOID_RSA_signingTime, attribute->rgValue[0].pbData, attribute->rgValue[0].cbData,
                         0, &signingTime, &size)) {
    VREPORT(__func__);
    return false;
  }
  return true;
}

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

SAPRETURN signatureFailureResult(DWORD error) {
  switch (error) {
    case CRYPT_E_NOT_FOUND:
    case CRYPT_E_SIGNER_NOT_FOUND: return SSF_API_SIGRCP_NOCERTIFICATE;
    case NTE_BAD_SIGNATURE:
    case CRYPT_E_HASH_VALUE: return SSF_API_SIGRCP_NOT_OK;
    default: return SSF_API_SIGRCP_UNKNOWN;
  }
}

// The record's id (a name from the signer's certificate) as the trace shows
// it; empty when it has none.
std::string recordId(const SigRcpSsfInformation* record) {
  if (record == nullptr) return {};
  return velmora::printable(record->strSigRcpId, record->strSigRcpIdL);
}

class VerifyCall : public velmora::OperationCall {
 public:
  explicit VerifyCall(const VerifyArguments& arguments) : OperationCall(kName, "#exception#\n"), a_(arguments) {}
  SAPRETURN run() override;

 private:
  SAPRETURN checkArguments();
  SAPRETURN openMessage();
  SAPRETURN takeContent();
  SAPRETURN takeDetachedContent();
  SAPRETURN countSigners(DWORD& count);
  bool verifyCades(DWORD index);
  // False only when a signer without certificate information got no record.
  bool verifyPkcs7(DWORD index, bool& verified);
  bool findSignerCertificate(DWORD index, CERT_INFO* signerId, DWORD& error);
  bool signatureVerifiedBy(DWORD index, PCCERT_CONTEXT certificate, DWORD& error);
  bool secondChance(DWORD index, PCCERT_CONTEXT certificate, const FILETIME* signingTime);
  bool contentDiffersFromInput() const;
  // Records go at the tail of the host's list; the end of the list is
  // kept, so that the last signer's record costs no more than the first's.
  SigRcpSsfInformation* append(PCCERT_CONTEXT certificate, bool infoMissing, const FILETIME* signingTime,
                               const FILETIME* timeStampTime, SAPRETURN result) {
    if (listEnd_ == nullptr) listEnd_ = a_.resultList;
    while (*listEnd_ != nullptr) listEnd_ = &(*listEnd_)->next;
    return addToSignerResultList(listEnd_, certificate, infoMissing, signingTime, timeStampTime,
                                 static_cast<uint32_t>(result));
  }

  const VerifyArguments& a_;
  MessageHandle message_;
  velmora::SignerCertificateSources signerSources_{
      [this] { return velmora::openMessageStore(message_.get()); },
      [this] { return velmora::openCadesValues(message_.get()); },
      [this] { return velmora::openAddressBook(a_.pab, a_.pabLength); }};
  unsigned char cades_ = 0;
  bool detached_ = false;
  CertificateRef signerCertificate_;
  SigRcpSsfInformationListStruct** listEnd_ = nullptr;
};

SAPRETURN VerifyCall::checkArguments() {
  if (a_.formatLength > 0) {
    VTRACE(kName, "#info# SSFformat name ('%s').\n", velmora::printable(a_.format, a_.formatLength).c_str());
  }
  if (velmora::check_ssf_format(reinterpret_cast<const char*>(a_.format), a_.formatLength, &cades_) != 0) {
    return SSF_API_UNKNOWN_FORMAT;
  }
  VTRACE(kName, "#info#: accept isCades='%d' \n", cades_);
  if (a_.signedDataLength <= 0 || a_.signedData == nullptr) {
    VTRACE(kName, "#error#: ostrSignedDataL <= 0\n");
    return SSF_API_INVALID_INPUT;
  }
  if (a_.inputDataLength < 0) {
    VTRACE(kName, "#error#: ostrInputDataL < 0\n");
    return SSF_API_INVALID_INPUT;
  }
  if (a_.pabLength > 0 && a_.pab != nullptr) {
    VTRACE(kName, "#info#: Pab = '%s' \n", velmora::printable(a_.pab, a_.pabLength).c_str());
  } else {
    VTRACE(kName, "#info#: Pab undefined!!!\n");
  }
  return SSF_API_OK;
}

SAPRETURN VerifyCall::openMessage() {
  const Decoding decoded = velmora::decodeMessage(message_, 0, a_.signedData, a_.signedDataLength);
  if (decoded == Decoding::notOpened) {
    VREPORT(kName);
    return SSF_API_ERROR;
  }
  if (decoded != Decoding::done) {
    VTRACE(kName, "#error#: Invalid message format?.\n");
    VREPORT(kName);
    return SSF_API_DECODE_FAILED;
  }
  const bool pkcs7Any = velmora::equalsExactly(a_.format, a_.formatLength, kPkcs7Any);
  if (cades_ == 0 && pkcs7Any) {
    if (velmora::cades::isEnhancedMessage(message_.get())) cades_ = 1;
    VTRACE(kName, "#info#: Checking for PKCS7_ANY format. isCades = %d\n", cades_);
  }
  return SSF_API_OK;
}

// The content goes to the host as soon as its block exists, as the host
// expects: a later failure leaves it there for the host to release.
SAPRETURN VerifyCall::takeContent() {
  DWORD size = 0;
  CryptMsgGetParam(message_.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size);
  if (size == 0) return takeDetachedContent();
  OutputBlock block;
  const bool allocated = block.allocate(size);
  SAP_B8* content = block.get();
  block.handTo(a_.output, nullptr);
  if (!allocated) {
    VREPORT(kName);
    return SSF_API_NOMEMORY;
  }
  if (!CryptMsgGetParam(message_.get(), CMSG_CONTENT_PARAM, 0, content, &size)) {
    VTRACE(kName, "#error#: failed to extract content from signed message!\n");
    VREPORT(kName);
    return SSF_API_DECODE_FAILED;
  }
  *a_.outputLength = static_cast<SsfOctetlen>(size);
  return SSF_API_OK;
}

SAPRETURN VerifyCall::takeDetachedContent() {
  detached_ = true;
  VTRACE(kName, "#info#: Detached dignature!\n");
  if (!givenInput(a_)) {
    message_.close();
    VTRACE(kName, "#error#: No input data while verifying detached signature\n");
    return SSF_API_INVALID_INPUT;
  }
  OutputBlock copy;
  const bool copied = copy.copyOf(a_.inputData, static_cast<size_t>(a_.inputDataLength));
  copy.handTo(a_.output, copied ? a_.outputLength : nullptr);
  if (!copied) {
    VREPORT(kName);
    return SSF_API_NOMEMORY;
  }
  const Decoding decoded = velmora::decodeMessage(message_, CMSG_DETACHED_FLAG, a_.signedData, a_.signedDataLength,
                                                  a_.inputData, a_.inputDataLength);
  if (decoded == Decoding::notOpened || decoded == Decoding::messageRefused) {
    VTRACE(kName, "#error#: failed to decode Detached dignature!\n");
    VREPORT(kName);
    return SSF_API_DECODE_FAILED;
  }
  if (decoded == Decoding::contentRefused) {
    VTRACE(kName, "#error#: failed to encode source data for Detached dignature!\n");
    VREPORT(kName);
    return SSF_API_DECODE_FAILED;
  }
  return SSF_API_OK;
}

SAPRETURN VerifyCall::countSigners(DWORD& count) {
  DWORD size = sizeof count;
  if (!CryptMsgGetParam(message_.get(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &size)) {
    VTRACE(kName, "#error#: failed to get signer count from message!\n");
    VREPORT(kName);
    return SSF_API_UNKNOWN_FORMAT;
  }
  if (count == 0) {
    VTRACE(kName, "#error#: Signers not found in message!\n");
    ErrorHandleEx(__FILE__, __LINE__, kErrSignatureNotFound, static_cast<const char*>(nullptr));
    return SSF_API_NOSIGNER;
  }
  return SSF_API_OK;
}

bool VerifyCall::verifyCades(DWORD index) {
  velmora::cades::Verification verification(message_.get(), index);
  if (!verification.hasRecord()) {
    // No record to read: the signer is reported as undefined, never taken
    // for verified, even though no certificate gives it the default id.
    SigRcpSsfInformation* record = append(nullptr, false, nullptr, nullptr, SSF_API_SIGRCP_UNDEFINED);
    if (record != nullptr) record->sigRcpResult = SSF_API_SIGRCP_UNDEFINED;
    if (verification.lastError() != 0) {
      SetLastError(verification.lastError());
      VREPORT(kName);
    }
    return false;
  }
  const DWORD status = verification.status();
  if (verification.called() && status == 0) {
    signerCertificate_.reset(verification.certificate() != nullptr
                                 ? CertDuplicateCertificateContext(verification.certificate())
                                 : nullptr);
    const SigRcpSsfInformation* record = append(signerCertificate_.get(), false, verification.signingTime(),
                                                verification.timeStampTime(), SSF_API_SIGRCP_OK);
    const std::string id = recordId(record);
    if (!id.empty()) VTRACE(kName, "#info#: signer's signature # %d - OK with CertID=%s\n", index, id.c_str());
    return true;
  }
  if (status != 0) PrintCadesErrorMessage(static_cast<int>(status));
  // A failed call is never an "OK" signer, whatever status it left.
  const SAPRETURN result = status == 0 ? SSF_API_SIGRCP_UNKNOWN : cadesStatusResult(status);
  const SigRcpSsfInformation* record = append(verification.certificate(), false, verification.signingTime(),
                                              verification.timeStampTime(), result);
  const std::string id = recordId(record);
  if (!id.empty()) VTRACE(kName, "#error#: Failed to verify signature # %d with CertID=%s\n", index, id.c_str());
  if (verification.lastError() != 0) {
    SetLastError(verification.lastError());
    VREPORT(kName);
  }
  return false;
}

bool VerifyCall::secondChance(DWORD index, PCCERT_CONTEXT certificate, const FILETIME* signingTime) {
  velmora::cades::Verification verification(message_.get(), index);
  const FILETIME* recordSigningTime =
      verification.hasRecord() && verification.signingTime() != nullptr ? verification.signingTime() : signingTime;
  const FILETIME* timeStampTime = verification.hasRecord() ? verification.timeStampTime() : nullptr;
  // The record reports `certificate`: the CAdES check vouches for it only
  // when it checked that very certificate.
  const bool passed = verification.called() && verification.hasRecord() && verification.status() == 0 &&
                      velmora::sameEncoding(verification.certificate(), certificate);
  if (passed) {
    VTRACE(kName, "#info#: VerifyCertificate (%d) as Cades - Success\n", index);
  } else {
    VTRACE(kName, "#error#: VerifyCertificate (%d) failed\n", index);
    if (verification.hasRecord() && verification.status() != 0) {
      PrintCadesErrorMessage(static_cast<int>(verification.status()));
    }
  }
  const SAPRETURN result = passed ? SSF_API_SIGRCP_OK : SSF_API_SIGRCP_UNKNOWN;
  const SigRcpSsfInformation* record = append(certificate, false, recordSigningTime, timeStampTime, result);
  const std::string id = recordId(record);
  if (!passed && !id.empty()) {
    VTRACE(kName, "#error#: Failed to verify Certificate (CertID=%s) for signature # %d\n", id.c_str(), index);
  }
  return passed;
}

bool VerifyCall::verifyPkcs7(DWORD index, bool& verified) {
  verified = false;
  FILETIME signingTimeValue{};
  const FILETIME* signingTime = getSigningTime(message_.get(), index, signingTimeValue) ? &signingTimeValue : nullptr;

  std::vector<BYTE> certInfo;
  if (!velmora::readIndexedParam(message_.get(), CMSG_SIGNER_CERT_INFO_PARAM, index, certInfo)) {
    VTRACE(kName, "#error#: signer's signature # %d - Failed. Can not get Certificate Info from signature\n", index);
    VREPORT(kName);
    return append(nullptr, true, signingTime, nullptr, SSF_API_SIGRCP_NOCERTIFICATE) != nullptr;
  }
  DWORD error = CRYPT_E_NOT_FOUND;
  const bool signatureGood = findSignerCertificate(index, reinterpret_cast<CERT_INFO*>(certInfo.data()), error);
  if (!signatureGood) {
    SetLastError(error);
    VREPORT(kName);
    const SAPRETURN result = signatureFailureResult(error);
    if (result == SSF_API_SIGRCP_NOCERTIFICATE) PrintMessage(kMsgSignerCertificateNotFound);
    const std::string id = recordId(append(signerCertificate_.get(), false, signingTime, nullptr, result));
    if (!id.empty()) VTRACE(kName, "#error#: Failed to verify signature # %d with CertID=%s\n", index, id.c_str());
    return true;
  }

  VTRACE(kName, "#info#: Signer's signature # %d - OK. Verifying Signer's certificate...\n", index);
  unsigned int status = 0;
  if (velmora::chainAccepted(signerCertificate_.get(), gConfig.verifyCertFlags, signerSources_.messageStore(),
                             status)) {
    PrintMessage(kMsgSignatureVerified);
    const std::string id = recordId(append(signerCertificate_.get(), false, signingTime, nullptr, SSF_API_SIGRCP_OK));
    if (!id.empty()) VTRACE(kName, "#info#: Successed to verify Certificate (CertID=%s) for signature # %d\n", id.c_str(), index);
    verified = true;
    return true;
  }
  VTRACE(kName, "#error#: Signer's certificate # %d - Not checked (CheckResult = 0x%x). Trying to check as cades message...\n",
        index, status);
  verified = secondChance(index, signerCertificate_.get(), signingTime);
  return true;
}

bool VerifyCall::signatureVerifiedBy(DWORD index, PCCERT_CONTEXT certificate, DWORD& error) {
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignerIndex = index;
  para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
  para.pvSigner = const_cast<CERT_CONTEXT*>(certificate);
  if (CryptMsgControl(message_.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)) return true;
  error = GetLastError();
  return false;
}

// The signer's certificate is the first one its identifier names whose key
// verifies the signature (and that a signing-certificate attribute, where
// there is one, names); when none does, the first one named is reported
// with its failure.
bool VerifyCall::findSignerCertificate(DWORD index, CERT_INFO* signerId, DWORD& error) {
  CertificateRef firstRefused;
  DWORD firstError = CRYPT_E_NOT_FOUND;
  int offered = 0;
  const bool found = signerSources_.offer(signerId, [&](PCCERT_CONTEXT candidate) {
    ++offered;
    DWORD failure = 0;
    if (signatureVerifiedBy(index, candidate, failure)) {
      signerCertificate_.reset(CertDuplicateCertificateContext(candidate));
      return true;
    }
    if (!firstRefused) {
      firstRefused.reset(CertDuplicateCertificateContext(candidate));
      firstError = failure;
    }
    return false;
  });
  if (found) {
    if (offered > 1) {
      VTRACE(kName, "#info#: Signer's signature # %d - verified by certificate %d of those its identifier names\n",
             index, offered);
    }
    return true;
  }
  if (offered == 0) VTRACE(kName, "Certificate not found\n");
  signerCertificate_ = std::move(firstRefused);
  error = firstError;
  return false;
}

bool VerifyCall::contentDiffersFromInput() const {
  if (detached_ || a_.inputDataLength == 0 || a_.inputData == nullptr) return false;
  return *a_.outputLength != a_.inputDataLength ||
         std::memcmp(*a_.output, a_.inputData, static_cast<size_t>(a_.inputDataLength)) != 0;
}

SAPRETURN VerifyCall::run() {
  *a_.outputLength = 0;
  SAPRETURN result = checkArguments();
  if (result == SSF_API_OK) result = openMessage();
  if (result == SSF_API_OK) result = takeContent();
  DWORD count = 0;
  if (result == SSF_API_OK) result = countSigners(count);
  if (result != SSF_API_OK) return result;

  bool allVerified = true;
  for (DWORD i = 0; i < count; ++i) {
    signerCertificate_.reset();
    VTRACE(kName, "#trace#: Check signer # %d\n", i);
    bool verified = false;
    if (cades_ != 0) {
      verified = verifyCades(i);
    } else if (!verifyPkcs7(i, verified)) {
      return SSF_API_NO_RESULT_RECORD;
    }
    allVerified = allVerified && verified;
  }
  message_.close();
  signerCertificate_.reset();

  if (contentDiffersFromInput()) {
    VTRACE(kName, "#error#: Input data is different from content data\n");
    return SSF_API_INVALID_INPUT;
  }
  return allVerified ? SSF_API_OK : SSF_API_NOSIGNER;
}

}  // namespace

extern "C" SAPRETURN SsfVerify(const SAP_B8* strFormat, SsfOctetlen strFormatL, SAP_B8 bReserved,
                               const SAP_B8* ostrSignedData, SsfOctetlen ostrSignedDataL, const SAP_B8* ostrInputData,
                               SsfOctetlen ostrInputDataL, const SAP_B8* strPab, SsfOctetlen strPabL,
                               SAP_B8 bReserved2, SAP_B8 bReserved3,
                               SigRcpSsfInformationListStruct** signerResultList, SAP_B8** ostrOutputData,
                               SsfOctetlen* ostrOutputDataL) {
  (void)bReserved;
  (void)bReserved2;
  (void)bReserved3;
  const VerifyArguments arguments{strFormat,     strFormatL, ostrSignedData,   ostrSignedDataL,
                                  ostrInputData, ostrInputDataL, strPab,        strPabL,
                                  signerResultList, ostrOutputData, ostrOutputDataL};
  VerifyCall call(arguments);
  return velmora::runOperation(call);
}
