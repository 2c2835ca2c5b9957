// SsfAddSign: adds one signer to a signed message, the PKCS#7 way or as a
// CAdES co-signature with its own time stamp.
#include <mavik/wincrypt.h>
#include <velmora/ssf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cadescalls.h"
#include "formats.h"
#include "operation.h"
#include "owners.h"
#include "selection.h"
#include "signing.h"
#include "velmora.h"

namespace {

using velmora::MessageHandle;
using velmora::OutputBlock;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

#define TRACE(...) ::velmora::traceLine(__LINE__, "SsfAddSign", __VA_ARGS__)
#define REPORT() ::velmora::reportLastError(__LINE__, "SsfAddSign")

struct AddSignArguments {
  const SAP_B8* format;
  SsfOctetlen formatLength;
  SAP_B8 includeCertificate;
  const SAP_B8* signedData;
  SsfOctetlen signedDataLength;
  const SAP_B8* input;
  SsfOctetlen inputLength;
  SigRcpSsfInformation* signer;
  SAP_B8** output;
  SsfOctetlen* outputLength;
};

class AddSignCall {
 public:
  explicit AddSignCall(const AddSignArguments& arguments) : a_(arguments) {}
  SAPRETURN run();

 private:
  SAPRETURN checkArguments();
  SAPRETURN inspectMessage();
  SAPRETURN selectSigner();
  SAPRETURN decodeAgain();
  SAPRETURN addPkcs7Signer();
  SAPRETURN addCadesSigner();
  SAPRETURN readNewMessage();

  const AddSignArguments& a_;
  unsigned char cades_ = 0;
  DWORD decodeFlags_ = 0;
  velmora::SelectedCertificates certificates_;
  CMSG_SIGNER_ENCODE_INFO signer_{};
  MessageHandle message_;
  OutputBlock block_;
  DWORD size_ = 0;
};

SAPRETURN AddSignCall::checkArguments() {
  if (a_.formatLength > 0) TRACE("#info# SSFformat name ('%.*s').\n", a_.formatLength, a_.format);
  if (velmora::check_ssf_format(reinterpret_cast<const char*>(a_.format), a_.formatLength, &cades_) != 0) {
    return SSF_API_UNKNOWN_FORMAT;
  }
  TRACE("#info#: accept isCades='%d' \n", cades_);
  if (a_.signer == nullptr) {
    TRACE("%s", "#error#: Empty signer structure\n");
    return SSF_API_NOSIGNER;
  }
  if (a_.signedDataLength <= 0 || a_.signedData == nullptr) {
    TRACE("%s", "#error#: ostrSignedDataL <= 0\n");
    return SSF_API_INVALID_INPUT;
  }
  if (a_.inputLength < 0) {
    TRACE("%s", "#error#: ostrInputDataL < 0\n");
    return SSF_API_INVALID_INPUT;
  }
  SigRcpSsfInformation& record = *a_.signer;
  if (record.strSigRcpIdL <= 0) {
    TRACE("%s", "#error#: strSigRcpIdL <= 0\n");
    record.sigRcpResult = SSF_API_SIGRCP_UNKNOWN;
    return SSF_API_NOSIGNER;
  }
  if (velmora::isAllBlanks(record.strSigRcpId, record.strSigRcpIdL)) {
    TRACE("%s", "#error#: Empty strSigRcpId\n");
    record.sigRcpResult = SSF_API_SIGRCP_UNKNOWN;
    return SSF_API_NOSIGNER;
  }
  return SSF_API_OK;
}

// The first decoding only learns whether the message is detached and
// checks its content against the given data.
SAPRETURN AddSignCall::inspectMessage() {
  MessageHandle message(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!message) {
    REPORT();
    return SSF_API_ERROR;
  }
  if (!CryptMsgUpdate(message.get(), a_.signedData, static_cast<DWORD>(a_.signedDataLength), TRUE)) {
    REPORT();
    return SSF_API_DECODE_FAILED;
  }
  DWORD size = 0;
  CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size);
  if (size == 0) {
    decodeFlags_ = CMSG_DETACHED_FLAG;
    if (a_.inputLength == 0 || a_.input == nullptr) {
      TRACE("%s", "#error#: No Input data\n");
      return SSF_API_INVALID_INPUT;
    }
    return SSF_API_OK;
  }
  std::vector<BYTE> content;
  try {
    content.resize(size);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    REPORT();
    return SSF_API_NOMEMORY;
  }
  if (!CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, content.data(), &size)) {
    REPORT();
    return SSF_API_DECODE_FAILED;
  }
  if (a_.inputLength != 0 && (static_cast<SsfOctetlen>(size) != a_.inputLength ||
                              std::memcmp(content.data(), a_.input, size) != 0)) {
    TRACE("%s", "#error#: Input data is different from content data\n");
    return SSF_API_INVALID_INPUT;
  }
  return SSF_API_OK;
}

SAPRETURN AddSignCall::selectSigner() {
  velmora::SignerSelector selector("SsfAddSign", certificates_, velmora::SelectionFor::coSigning);
  if (!selector.select(*a_.signer, 0, signer_)) return SSF_API_NOSIGNER;
  return SSF_API_OK;
}

SAPRETURN AddSignCall::decodeAgain() {
  message_.reset(CryptMsgOpenToDecode(kEncoding, decodeFlags_, 0, 0, nullptr, nullptr));
  if (!message_) {
    REPORT();
    return SSF_API_ERROR;
  }
  if (!CryptMsgUpdate(message_.get(), a_.signedData, static_cast<DWORD>(a_.signedDataLength), TRUE)) {
    REPORT();
    return SSF_API_INVALID_INPUT;
  }
  if (decodeFlags_ == CMSG_DETACHED_FLAG &&
      !CryptMsgUpdate(message_.get(), a_.input, static_cast<DWORD>(a_.inputLength), TRUE)) {
    REPORT();
    return SSF_API_INVALID_INPUT;
  }
  return SSF_API_OK;
}

SAPRETURN AddSignCall::addPkcs7Signer() {
  if (!CryptMsgControl(message_.get(), 0, CMSG_CTRL_ADD_SIGNER, &signer_)) {
    TRACE("%s", "#error#: Failed to add signer to message.\n");
    REPORT();
    return SSF_API_CRYPTO_FAILED;
  }
  if (a_.includeCertificate != 0) {
    const CERT_CONTEXT* certificate = certificates_.contexts().front();
    CERT_BLOB encoded{certificate->cbCertEncoded, certificate->pbCertEncoded};
    if (!CryptMsgControl(message_.get(), 0, CMSG_CTRL_ADD_CERT, &encoded)) {
      TRACE("%s", "#error#: Failed to add certificate to message.\n");
      REPORT();
      return SSF_API_CRYPTO_FAILED;
    }
  }
  TRACE("%s", "#info#: Signature is added to message.\n");
  return SSF_API_OK;
}

// The default time-stamp service first; when it fails, each configured
// service in turn on a freshly decoded message.
SAPRETURN AddSignCall::addCadesSigner() {
  TRACE("%s", "#trace#: trying to add cades enhanced signature with default TSP...\n");
  if (velmora::cades::addEnhancedSignature(message_.get(), &signer_)) return SSF_API_OK;
  if (gConfig.tspServices.empty()) {
    TRACE("%s", "#error#: Failed to add enhanced signature to cades message.\n");
    REPORT();
    return SSF_API_CRYPTO_FAILED;
  }
  for (const std::string& service : gConfig.tspServices) {
    TRACE("#info#: Trying to enhance cades message with additional TSP = %s...\n", service.c_str());
    const std::unique_ptr<wchar_t[]> address = velmora::wideServiceAddress(service.c_str());
    CADES_SERVICE_PARA servicePara{};
    servicePara.dwSize = sizeof servicePara;
    servicePara.wszAddress = address.get();
    const SAPRETURN decoded = decodeAgain();
    if (decoded != SSF_API_OK) return decoded;
    if (velmora::cades::addEnhancedSignature(message_.get(), &signer_, &servicePara)) return SSF_API_OK;
    TRACE("#error#: Failed to add enhanced signature to cades message. res1 = 0x%x\n", 0u);
    REPORT();
  }
  return SSF_API_CRYPTO_FAILED;
}

SAPRETURN AddSignCall::readNewMessage() {
  const velmora::ReadOut read = velmora::readMessageParam(message_.get(), CMSG_ENCODED_MESSAGE, block_, size_);
  if (read != velmora::ReadOut::done) {
    if (read == velmora::ReadOut::sizeFailed) TRACE("%s", "#error#: Failed to extract encoded message size.\n");
    if (read == velmora::ReadOut::readFailed) TRACE("%s", "#error#: Failed to extract encoded message.\n");
    REPORT();
    return read == velmora::ReadOut::noMemory ? SSF_API_NOMEMORY : SSF_API_CRYPTO_FAILED;
  }
  if (!message_.close()) {
    REPORT();
    return SSF_API_CRYPTO_FAILED;
  }
  return SSF_API_OK;
}

SAPRETURN AddSignCall::run() {
  *a_.output = nullptr;
  *a_.outputLength = 0;
  SAPRETURN result = checkArguments();
  if (result == SSF_API_OK) result = inspectMessage();
  if (result == SSF_API_OK) result = selectSigner();
  if (result != SSF_API_OK) return result;

  // From here on the signer's record says it was selected, whatever follows.
  a_.signer->sigRcpResult = SSF_API_SIGRCP_OK;
  TRACE("%s", "#trace#: trying to add signature to message.\n");
  result = decodeAgain();
  if (result == SSF_API_OK) result = cades_ != 0 ? addCadesSigner() : addPkcs7Signer();
  if (result == SSF_API_OK && cades_ != 0) TRACE("%s", "#info#: Enhanced signature is added to cades message.\n");
  if (result == SSF_API_OK) result = readNewMessage();
  if (result != SSF_API_OK) return result;
  *a_.output = block_.release();
  *a_.outputLength = static_cast<SsfOctetlen>(size_);
  return SSF_API_OK;
}

}  // namespace

extern "C" SAPRETURN SsfAddSign(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* strHashAlg,
                                SsfOctetlen strHashAlgL, SAP_B8 bIncCerts, const SAP_B8* ostrSignedData,
                                SsfOctetlen ostrSignedDataL, const SAP_B8* ostrInputData, SsfOctetlen ostrInputDataL,
                                SigRcpSsfInformation* signerInfo, SAP_B8** ostrOutputData,
                                SsfOctetlen* ostrOutputDataL) {
  (void)strHashAlg;
  (void)strHashAlgL;
  TRACE("%s", kStartBanner);
  const AddSignArguments arguments{strFormat,       strFormatL,    bIncCerts,  ostrSignedData, ostrSignedDataL,
                                    ostrInputData,  ostrInputDataL, signerInfo, ostrOutputData, ostrOutputDataL};
  return velmora::runGuarded(
      "SsfAddSign",
      [&] {
        const SAPRETURN result = AddSignCall(arguments).run();
        TRACE("%s", result == SSF_API_OK ? kSuccessBanner : kErrorBanner);
        return result;
      },
      "#exception#:\n");
}
