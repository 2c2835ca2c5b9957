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
#include "cosigned.h"
#include "formats.h"
#include "message.h"
#include "operation.h"
#include "handle_owners.h"
#include "selection.h"
#include "signing.h"
#include "velmora.h"

namespace {

using velmora::Decoding;
using velmora::MessageHandle;
using velmora::OutputBlock;

constexpr char kName[] = "SsfAddSign";
constexpr char kPkcs7Any[] = "PKCS7_ANY";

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

class AddSignCall : public velmora::OperationCall {
 public:
  explicit AddSignCall(const AddSignArguments& arguments) : OperationCall(kName, "#exception#:\n"), a_(arguments) {}
  SAPRETURN run() override;

 private:
  SAPRETURN checkArguments();
  SAPRETURN inspectMessage();
  SAPRETURN judgeMessageAsItCame();
  SAPRETURN decodeAgain();
  SAPRETURN addPkcs7Signer();
  SAPRETURN addCadesSigner();
  SAPRETURN readNewMessage();
  SAPRETURN coSign(velmora::SignerSelector& selector);

  const AddSignArguments& a_;
  unsigned char cades_ = 0;
  DWORD decodeFlags_ = 0;
  velmora::SelectedCertificates certificates_;
  CMSG_SIGNER_ENCODE_INFO signer_{};
  MessageHandle inspected_;
  // The certificates and CRLs of the message as it came, the evidence a
  // co-signer's chain is checked with besides the stores.
  velmora::StoreHandle joined_;
  std::unique_ptr<velmora::CoSignedJudgement> judgement_;
  MessageHandle message_;
  OutputBlock block_;
};

SAPRETURN AddSignCall::checkArguments() {
  if (a_.formatLength > 0) {
    VTRACE(kName, "#info# SSFformat name ('%s').\n", velmora::printable(a_.format, a_.formatLength).c_str());
  }
  if (velmora::check_ssf_format(reinterpret_cast<const char*>(a_.format), a_.formatLength, &cades_) != 0) {
    return SSF_API_UNKNOWN_FORMAT;
  }
  VTRACE(kName, "#info#: accept isCades='%d' \n", cades_);
  if (a_.signer == nullptr) {
    VTRACE(kName, "%s", "#error#: Empty signer structure\n");
    return SSF_API_NOSIGNER;
  }
  if (a_.signedDataLength <= 0 || a_.signedData == nullptr) {
    VTRACE(kName, "%s", "#error#: ostrSignedDataL <= 0\n");
    return SSF_API_INVALID_INPUT;
  }
  if (a_.inputLength < 0) {
    VTRACE(kName, "%s", "#error#: ostrInputDataL < 0\n");
    return SSF_API_INVALID_INPUT;
  }
  SigRcpSsfInformation& record = *a_.signer;
  if (record.strSigRcpIdL <= 0) {
    VTRACE(kName, "%s", "#error#: strSigRcpIdL <= 0\n");
    record.sigRcpResult = SSF_API_SIGRCP_UNKNOWN;
    return SSF_API_NOSIGNER;
  }
  if (velmora::isAllBlanks(record.strSigRcpId, record.strSigRcpIdL)) {
    VTRACE(kName, "%s", "#error#: Empty strSigRcpId\n");
    record.sigRcpResult = SSF_API_SIGRCP_UNKNOWN;
    return SSF_API_NOSIGNER;
  }
  return SSF_API_OK;
}

// The first decoding learns whether the message is detached and checks its
// content against the given data; the message is kept to judge its signers
// and for the certificates and CRLs it carries.
SAPRETURN AddSignCall::inspectMessage() {
  const Decoding decoded = velmora::decodeMessage(inspected_, 0, a_.signedData, a_.signedDataLength);
  if (decoded != Decoding::done) {
    VREPORT(kName);
    return decoded == Decoding::notOpened ? SSF_API_ERROR : SSF_API_DECODE_FAILED;
  }
  DWORD size = 0;
  CryptMsgGetParam(inspected_.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size);
  if (size == 0) {
    decodeFlags_ = CMSG_DETACHED_FLAG;
    if (a_.inputLength == 0 || a_.input == nullptr) {
      VTRACE(kName, "%s", "#error#: No Input data\n");
      return SSF_API_INVALID_INPUT;
    }
    return SSF_API_OK;
  }
  OutputBlock content;
  if (!content.allocate(size)) {
    VREPORT(kName);
    return SSF_API_NOMEMORY;
  }
  if (!CryptMsgGetParam(inspected_.get(), CMSG_CONTENT_PARAM, 0, content.get(), &size)) {
    VREPORT(kName);
    return SSF_API_DECODE_FAILED;
  }
  if (a_.inputLength != 0 && (static_cast<SsfOctetlen>(size) != a_.inputLength ||
                              std::memcmp(content.get(), a_.input, size) != 0)) {
    VTRACE(kName, "%s", "#error#: Input data is different from content data\n");
    return SSF_API_INVALID_INPUT;
  }
  return SSF_API_OK;
}

// Every signer already there is judged as verification judges it, in this
// format and in "PKCS7_ANY", on the message as it came (a detached one with
// its data), so that co-signing can tell whether it would change a verdict.
// The message as it came is let go then, so that its content is not held
// twice while the co-signed message is made; its certificates and CRLs
// stay.
SAPRETURN AddSignCall::judgeMessageAsItCame() {
  judgement_ = std::make_unique<velmora::CoSignedJudgement>(
      kName, cades_ != 0, velmora::equalsExactly(a_.format, a_.formatLength, kPkcs7Any));
  MessageHandle withContent;
  HCRYPTMSG judged = inspected_.get();
  if (decodeFlags_ == CMSG_DETACHED_FLAG) {
    if (velmora::decodeMessage(withContent, decodeFlags_, a_.signedData, a_.signedDataLength, a_.input,
                               a_.inputLength) != Decoding::done) {
      VREPORT(kName);
      return SSF_API_INVALID_INPUT;
    }
    judged = withContent.get();
  }
  const bool judgedAll = judgement_->judgeAsItCame(judged);
  withContent.reset();
  inspected_.reset();
  if (!judgedAll) {
    VTRACE(kName, "%s", "#error#: The signers of the message cannot be judged\n");
    VREPORT(kName);
    return SSF_API_DECODE_FAILED;
  }
  return SSF_API_OK;
}

SAPRETURN AddSignCall::decodeAgain() {
  const bool detached = decodeFlags_ == CMSG_DETACHED_FLAG;
  const Decoding decoded = velmora::decodeMessage(message_, decodeFlags_, a_.signedData, a_.signedDataLength,
                                                  detached ? a_.input : nullptr, a_.inputLength);
  if (decoded == Decoding::done) return SSF_API_OK;
  VREPORT(kName);
  return decoded == Decoding::notOpened ? SSF_API_ERROR : SSF_API_INVALID_INPUT;
}

SAPRETURN AddSignCall::addPkcs7Signer() {
  if (!CryptMsgControl(message_.get(), 0, CMSG_CTRL_ADD_SIGNER, &signer_)) {
    VTRACE(kName, "%s", "#error#: Failed to add signer to message.\n");
    VREPORT(kName);
    return SSF_API_CRYPTO_FAILED;
  }
  if (a_.includeCertificate != 0) {
    const CERT_CONTEXT* certificate = certificates_.contexts().front();
    CERT_BLOB encoded{certificate->cbCertEncoded, certificate->pbCertEncoded};
    if (!CryptMsgControl(message_.get(), 0, CMSG_CTRL_ADD_CERT, &encoded)) {
      VTRACE(kName, "%s", "#error#: Failed to add certificate to message.\n");
      VREPORT(kName);
      return SSF_API_CRYPTO_FAILED;
    }
  }
  VTRACE(kName, "%s", "#info#: Signature is added to message.\n");
  return SSF_API_OK;
}

// The default time-stamp service first; when it fails, each configured
// service in turn on a freshly decoded message.
SAPRETURN AddSignCall::addCadesSigner() {
  const SAPRETURN result = velmora::eachTimeStampService([this](const char* address) -> SAPRETURN {
    if (address == nullptr) {
      VTRACE(kName, "%s", "#trace#: trying to add cades enhanced signature with default TSP...\n");
      if (velmora::cades::addEnhancedSignature(message_.get(), &signer_)) return SSF_API_OK;
      if (!gConfig.tspServices.empty()) return velmora::kNextService;
      VTRACE(kName, "%s", "#error#: Failed to add enhanced signature to cades message.\n");
      VREPORT(kName);
      return SSF_API_CRYPTO_FAILED;
    }
    VTRACE(kName, "#info#: Trying to enhance cades message with additional TSP = %s...\n",
           velmora::printable(address).c_str());
    const std::unique_ptr<wchar_t[]> wideAddress = velmora::wideServiceAddress(address);
    CADES_SERVICE_PARA service{};
    service.dwSize = sizeof service;
    service.wszAddress = wideAddress.get();
    const SAPRETURN decoded = decodeAgain();
    if (decoded != SSF_API_OK) return decoded;
    if (velmora::cades::addEnhancedSignature(message_.get(), &signer_, &service)) return SSF_API_OK;
    VTRACE(kName, "#error#: Failed to add enhanced signature to cades message. res1 = 0x%x\n", 0u);
    VREPORT(kName);
    return velmora::kNextService;
  });
  return result == velmora::kNextService ? SSF_API_CRYPTO_FAILED : result;
}

SAPRETURN AddSignCall::readNewMessage() {
  const velmora::ReadOut read = velmora::readMessageParam(message_.get(), CMSG_ENCODED_MESSAGE, block_);
  if (read != velmora::ReadOut::done) {
    if (read == velmora::ReadOut::sizeFailed) VTRACE(kName, "%s", "#error#: Failed to extract encoded message size.\n");
    if (read == velmora::ReadOut::readFailed) VTRACE(kName, "%s", "#error#: Failed to extract encoded message.\n");
    VREPORT(kName);
    return read == velmora::ReadOut::noMemory ? SSF_API_NOMEMORY : SSF_API_CRYPTO_FAILED;
  }
  if (!message_.close()) {
    VREPORT(kName);
    return SSF_API_CRYPTO_FAILED;
  }
  return SSF_API_OK;
}

// Co-signs with the candidates selection takes, in turn, until the
// co-signed message is one that verification accepts the new signer of:
// only then does the message leave. A candidate it refuses is passed over,
// and a co-signing that would change the verdict of a signer already there
// is refused whichever candidate signs.
SAPRETURN AddSignCall::coSign(velmora::SignerSelector& selector) {
  for (;;) {
    certificates_.clear();
    if (!selector.select(*a_.signer, 0, signer_)) return SSF_API_NOSIGNER;
    if (inspected_) {
      const SAPRETURN judged = judgeMessageAsItCame();
      if (judged != SSF_API_OK) return judged;
    }
    // From here on the signer's record says it was selected, whatever
    // follows, unless verification of what it signed refuses it.
    a_.signer->sigRcpResult = SSF_API_SIGRCP_OK;
    VTRACE(kName, "%s", "#trace#: trying to add signature to message.\n");
    SAPRETURN result = decodeAgain();
    if (result == SSF_API_OK) result = cades_ != 0 ? addCadesSigner() : addPkcs7Signer();
    if (result == SSF_API_OK && cades_ != 0) {
      VTRACE(kName, "%s", "#info#: Enhanced signature is added to cades message.\n");
    }
    if (result == SSF_API_OK) result = readNewMessage();
    if (result != SSF_API_OK) return result;

    const CERT_CONTEXT* coSigner = certificates_.contexts().front();
    const bool detached = decodeFlags_ == CMSG_DETACHED_FLAG;
    switch (judgement_->judgeCoSigned(block_.get(), block_.size(), detached ? a_.input : nullptr,
                                      detached ? a_.inputLength : 0, coSigner, gConfig.verifyCertOnSign != 0)) {
      case velmora::CoSignedJudgement::Outcome::accepted:
        return SSF_API_OK;
      case velmora::CoSignedJudgement::Outcome::coSignerRefused:
        VTRACE(kName, "%s",
               "#trace# One of Signer's certificate found, but verification of the co-signed message does not accept "
               "its signature. Skipping...\n");
        a_.signer->sigRcpResult = SSF_API_SIGRCP_UNKNOWN;
        selector.passOver(coSigner);
        block_.adopt(nullptr, 0);
        break;
      case velmora::CoSignedJudgement::Outcome::verdictChanged:
        return SSF_API_INVALID_INPUT;
      case velmora::CoSignedJudgement::Outcome::unjudged:
        VTRACE(kName, "%s", "#error#: The co-signed message cannot be judged\n");
        return SSF_API_CRYPTO_FAILED;
    }
  }
}

SAPRETURN AddSignCall::run() {
  *a_.output = nullptr;
  *a_.outputLength = 0;
  SAPRETURN result = checkArguments();
  if (result == SSF_API_OK) result = inspectMessage();
  if (result == SSF_API_OK) {
    joined_.reset(velmora::openMessageStore(inspected_.get()));
    if (!joined_) result = failReported(SSF_API_DECODE_FAILED);
  }
  if (result != SSF_API_OK) return result;

  velmora::SignerSelector selector(kName, certificates_, velmora::SelectionFor::coSigning, joined_.get());
  result = coSign(selector);
  if (result != SSF_API_OK) return result;
  block_.handTo(a_.output, a_.outputLength);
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
  const AddSignArguments arguments{strFormat,       strFormatL,    bIncCerts,  ostrSignedData, ostrSignedDataL,
                                    ostrInputData,  ostrInputDataL, signerInfo, ostrOutputData, ostrOutputDataL};
  AddSignCall call(arguments);
  return velmora::runOperation(call);
}
