// SsfVerify: checks a signed message, hands its content back and reports
// every signer in a result record.
#include <mavik/wincrypt.h>
#include <velmora/ssf.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "formats.h"
#include "message.h"
#include "operation.h"
#include "handle_owners.h"
#include "profilestore.h"
#include "signerverdict.h"
#include "velmora.h"
#include "verifyresult.h"

namespace {

using velmora::Decoding;
using velmora::MessageHandle;
using velmora::OutputBlock;

// The format name that lets the message itself decide whether it is checked as CAdES; see
// openMessage.
constexpr char kPkcs7Any[] = "PKCS7_ANY";
constexpr char kName[] = "SsfVerify";

// Borrowed pointers to the host's arguments. inputData is required when the message is detached;
// otherwise it is optional and is only compared with the content found in the message.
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

// Both a positive length and a pointer are needed. takeDetachedContent asks this, since a detached
// signature cannot be checked without the data it covers.
bool givenInput(const VerifyArguments& a) { return a.inputDataLength > 0 && a.inputData != nullptr; }

// The record's id (a name from the signer's certificate) as the trace shows
// it; empty when it has none.
std::string recordId(const SigRcpSsfInformation* record) {
  // The empty string also keeps report from writing its closing trace line.
  if (record == nullptr) return {};
  return velmora::printable(record->strSigRcpId, record->strSigRcpIdL);
}

// One verification. openMessage fills message_, which takeDetachedContent may decode anew, and
// countSigners and the signer loop then read it. Results reach the host step by step, first the
// content and then one record after another, so an error late in the run leaves the earlier ones
// in place.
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
  // False only when a signer without certificate information got no record.
  bool report(DWORD index, const velmora::SignerVerdict& verdict);
  bool contentDiffersFromInput() const;
  // Records go at the tail of the host's list; the end of the list is
  // kept, so that the last signer's record costs no more than the first's.
  SigRcpSsfInformation* append(PCCERT_CONTEXT certificate, bool infoMissing, const FILETIME* signingTime,
                               const FILETIME* timeStampTime, SAPRETURN result) {
    // The first record starts from the host's own list head, which may already lead to records.
    // Later ones start where the last search ended: with two records present, the first call steps
    // over two and the next over just the one added since.
    if (listEnd_ == nullptr) listEnd_ = a_.resultList;
    while (*listEnd_ != nullptr) listEnd_ = &(*listEnd_)->next;
    return addToSignerResultList(listEnd_, certificate, infoMissing, signingTime, timeStampTime,
                                 static_cast<uint32_t>(result));
  }

  const VerifyArguments& a_;
  MessageHandle message_;
  // Set from the format name by check_ssf_format; openMessage may still turn it on for PKCS7_ANY.
  unsigned char cades_ = 0;
  // Set when the message carried no content. The output is then a copy of the input, so comparing
  // the two would prove nothing.
  bool detached_ = false;
  SigRcpSsfInformationListStruct** listEnd_ = nullptr;
};

// Checks what can be judged before decoding. An input length of 0 passes while a negative one
// fails, because only a detached message needs the input, and that is not known yet.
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
  // A missing address book is no error; it is merely traced.
  if (a_.pabLength > 0 && a_.pab != nullptr) {
    VTRACE(kName, "#info#: Pab = '%s' \n", velmora::printable(a_.pab, a_.pabLength).c_str());
  } else {
    VTRACE(kName, "#info#: Pab undefined!!!\n");
  }
  return SSF_API_OK;
}

// Decodes with flags 0 even if the signature turns out to be detached, because the content size
// read in takeContent is what tells the two apart. A message that could not be opened and one that
// could not be decoded get different result codes.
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
  // The message is consulted only for PKCS7_ANY, and only when the name has not already chosen
  // CAdES. Other formats keep the way their name gave them.
  if (cades_ == 0 && pkcs7Any) {
    cades_ = velmora::checkedTheCadesWay(false, true, message_.get()) ? 1 : 0;
    VTRACE(kName, "#info#: Checking for PKCS7_ANY format. isCades = %d\n", cades_);
  }
  return SSF_API_OK;
}

// The content goes to the host as soon as its block exists, as the host
// expects: a later failure leaves it there for the host to release.
SAPRETURN VerifyCall::takeContent() {
  DWORD size = 0;
  // The size starts at 0 and stands for "no content" if it is still 0 afterwards, which leads to
  // the detached path.
  CryptMsgGetParam(message_.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size);
  if (size == 0) return takeDetachedContent();
  OutputBlock block;
  const bool allocated = block.allocate(size);
  // Kept because handTo gives the block away before it is filled; the pointer still leads to the
  // same bytes, now the host's.
  SAP_B8* content = block.get();
  // No length is passed yet. The host's length stays at the 0 set by run until the content has
  // really been read.
  block.handTo(a_.output, nullptr);
  if (!allocated) {
    VREPORT(kName);
    return SSF_API_NOMEMORY;
  }
  // size goes in as the room in the block and comes back as the number of bytes written, which
  // becomes the host's length.
  if (!CryptMsgGetParam(message_.get(), CMSG_CONTENT_PARAM, 0, content, &size)) {
    VTRACE(kName, "#error#: failed to extract content from signed message!\n");
    VREPORT(kName);
    return SSF_API_DECODE_FAILED;
  }
  *a_.outputLength = static_cast<SsfOctetlen>(size);
  return SSF_API_OK;
}

// The host's input takes the place of the missing content: a copy becomes the output, and the
// message is decoded a second time together with the input, so that the signers are checked
// against it.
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
  // The length is passed on only if the copy succeeded, so a failed copy leaves it at 0.
  copy.handTo(a_.output, copied ? a_.outputLength : nullptr);
  if (!copied) {
    VREPORT(kName);
    return SSF_API_NOMEMORY;
  }
  // The detached flag counts only when a message is opened, so the one decoded without it cannot
  // be reused and message_ is filled again.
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

// Sets count for the signer loop. It is meaningful only with SSF_API_OK, which also guarantees at
// least one signer.
SAPRETURN VerifyCall::countSigners(DWORD& count) {
  DWORD size = sizeof count;
  if (!CryptMsgGetParam(message_.get(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &size)) {
    VTRACE(kName, "#error#: failed to get signer count from message!\n");
    VREPORT(kName);
    return SSF_API_UNKNOWN_FORMAT;
  }
  if (count == 0) {
    VTRACE(kName, "#error#: Signers not found in message!\n");
    // Reading the count succeeded, so the error is named explicitly here instead of going through
    // VREPORT.
    ErrorHandleEx(__FILE__, __LINE__, kErrSignatureNotFound, static_cast<const char*>(nullptr));
    return SSF_API_NOSIGNER;
  }
  return SSF_API_OK;
}

// The record of one signer, and the messages and trace lines that tell it.
bool VerifyCall::report(DWORD index, const velmora::SignerVerdict& verdict) {
  using Way = velmora::SignerVerdict::Way;
  if (verdict.cadesStatus != 0) PrintCadesErrorMessage(static_cast<int>(verdict.cadesStatus));
  // This message is for the one failure where the signer's certificate was not found; other failed
  // signatures do not print it.
  if (verdict.way == Way::signatureFailed && verdict.result == SSF_API_SIGRCP_NOCERTIFICATE) {
    PrintMessage(kMsgSignerCertificateNotFound);
  }
  if (verdict.way == Way::chainAccepted) PrintMessage(kMsgSignatureVerified);
  // Failed signers get a record too, so the host's list follows the order of the signers in the
  // message.
  SigRcpSsfInformation* record =
      append(verdict.certificate.get(), verdict.way == Way::noCertificateInfo, verdict.signingTimeOrNull(),
             verdict.timeStampTimeOrNull(), verdict.result);
  // Only the record changes to undefined. verdict.result stays as it was, and run goes by that
  // when it decides whether all signers were verified.
  if (record != nullptr && verdict.way == Way::cadesUnrecorded) record->sigRcpResult = SSF_API_SIGRCP_UNDEFINED;
  const std::string id = verdict.way == Way::cadesUnrecorded ? std::string() : recordId(record);
  const bool ok = verdict.result == SSF_API_SIGRCP_OK;
  // The order of the branches matters. An accepted chain is traced as a success without a look at
  // the result, and a failed second chance has its own wording ahead of the general failure line.
  // A second chance that succeeds matches no branch and is not traced.
  if (!id.empty()) {
    if (verdict.way == Way::cadesChecked && ok) {
      VTRACE(kName, "#info#: signer's signature # %d - OK with CertID=%s\n", index, id.c_str());
    } else if (verdict.way == Way::chainAccepted) {
      VTRACE(kName, "#info#: Successed to verify Certificate (CertID=%s) for signature # %d\n", id.c_str(), index);
    } else if (verdict.way == Way::secondChance && !ok) {
      VTRACE(kName, "#error#: Failed to verify Certificate (CertID=%s) for signature # %d\n", id.c_str(), index);
    } else if (!ok && verdict.way != Way::noCertificateInfo) {
      VTRACE(kName, "#error#: Failed to verify signature # %d with CertID=%s\n", index, id.c_str());
    }
  }
  // For the other ways a missing record is tolerated and the loop goes on.
  return record != nullptr || verdict.way != Way::noCertificateInfo;
}

// The comparison is made only for content taken from the message and input that was given. Lengths
// are compared first, so 7 bytes of content against 5 of input differ at once, and memcmp runs
// only on equal lengths.
bool VerifyCall::contentDiffersFromInput() const {
  if (detached_ || a_.inputDataLength == 0 || a_.inputData == nullptr) return false;
  return *a_.outputLength != a_.inputDataLength ||
         std::memcmp(*a_.output, a_.inputData, static_cast<size_t>(a_.inputDataLength)) != 0;
}

// The content is taken before the signers are counted because the detached path replaces message_.
// The signers are then judged in turn, and a bad one does not stop the loop, so the host learns
// about the rest as well.
SAPRETURN VerifyCall::run() {
  *a_.outputLength = 0;
  SAPRETURN result = checkArguments();
  if (result == SSF_API_OK) result = openMessage();
  if (result == SSF_API_OK) result = takeContent();
  DWORD count = 0;
  if (result == SSF_API_OK) result = countSigners(count);
  if (result != SSF_API_OK) return result;

  bool allVerified = true;
  {
    // The inner block ends the life of this object, which works on the message handle, before
    // message_ is closed. The address book is passed as a function, so opening it is left to the
    // signer checks.
    velmora::SignerVerification signers(kName, message_.get(), cades_ != 0,
                                        [this] { return velmora::openAddressBook(a_.pab, a_.pabLength); });
    for (DWORD i = 0; i < count; ++i) {
      VTRACE(kName, "#trace#: Check signer # %d\n", i);
      const velmora::SignerVerdict verdict = signers.judge(i);
      if (!report(i, verdict)) return SSF_API_NO_RESULT_RECORD;
      // One bad signer settles the outcome: with results OK, NOT_OK, OK this ends false and the
      // call returns SSF_API_NOSIGNER, though three signers were reported.
      allVerified = allVerified && verdict.result == SSF_API_SIGRCP_OK;
    }
  }
  message_.close();

  // A mismatch outranks the signers' results: even if all were verified, the call returns
  // SSF_API_INVALID_INPUT. The records and the content stay with the host.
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
  // Matched by position with the fields of VerifyArguments, several of which share a type, so a
  // swapped pair would still compile.
  const VerifyArguments arguments{strFormat,     strFormatL, ostrSignedData,   ostrSignedDataL,
                                  ostrInputData, ostrInputDataL, strPab,        strPabL,
                                  signerResultList, ostrOutputData, ostrOutputDataL};
  VerifyCall call(arguments);
  return velmora::runOperation(call);
}
