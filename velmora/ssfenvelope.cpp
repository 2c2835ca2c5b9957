// SsfEnvelope and SsfDevelope: GOST 28147-89 enveloped messages for
// recipients of an address book, and their decryption with a recipient's key.
#include <mavik/wincrypt.h>
#include <velmora/ssf.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats.h"
#include "message.h"
#include "names.h"
#include "operation.h"
#include "handle_owners.h"
#include "profilestore.h"
#include "selection.h"
#include "velmora.h"

namespace {

using velmora::Decoding;
using velmora::MessageHandle;
using velmora::OutputBlock;
using velmora::StoreHandle;

// Encrypts data into an enveloped message for a list of recipients, and decrypts such a message
// with the key of one recipient. Each entry point packs its arguments and passes a call object to
// runOperation, whose run goes through its steps in a fixed order and stops at the first failure.
// Enveloping resolves every record to a certificate before anything is encrypted. Developing picks
// a certificate with a usable key, opens the message, finds that certificate among the recipients
// and decrypts. Besides the return code, both write a result into the recipient records, and the
// output block is handed over only after full success.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr char kGost28147Oid[] = "1.2.643.2.2.21";
// Both names stand for the same cipher: the name is only checked, and encode uses kGost28147Oid
// whichever was given.
constexpr const char* kEncryptionNames[] = {"GOST28147", "GOST-28147-89"};
constexpr char kEnvelope[] = "SsfEnvelope";
constexpr char kDevelope[] = "SsfDevelope";

bool knownEncryptionName(const SAP_B8* name, SsfOctetlen length) {
  if (length < 1) return false;
  return std::any_of(std::begin(kEncryptionNames), std::end(kEncryptionNames),
                     [&](const char* table) { return velmora::matchesBounded(name, length, table); });
}

// Counts a node even when its info is null, so the count matches the positions findRecipients
// walks through. A null list gives 0.
size_t countNodes(const SigRcpSsfInformationListStruct* list) {
  size_t count = 0;
  for (; list != nullptr; list = list->next) ++count;
  return count;
}

// ---- SsfEnvelope ------------------------------------------------------------

struct EnvelopeArguments {
  const SAP_B8* format;
  SsfOctetlen formatLength;
  const SAP_B8* encryption;
  SsfOctetlen encryptionLength;
  const SAP_B8* input;
  SsfOctetlen inputLength;
  const SAP_B8* pab;
  SsfOctetlen pabLength;
  // Read for the names and written to: each record looked up gets its own sigRcpResult.
  SigRcpSsfInformationListStruct* recipients;
  SAP_B8** output;
  SsfOctetlen* outputLength;
};

// Finds one recipient's certificate, a new reference; the record gets its
// result.
const CERT_CONTEXT* findRecipient(HCERTSTORE store, SigRcpSsfInformation& record) {
  // Holds for the early exits below, where the name cannot be used; a finished lookup replaces it
  // with NOCERTIFICATE or OK.
  record.sigRcpResult = SSF_API_SIGRCP_UNKNOWN;
  if (record.strSigRcpIdL < 1) {
    VTRACE(kEnvelope, "%s", "#error#: strSigRcpIdL <= 0\n");
    return nullptr;
  }
  if (velmora::isAllBlanks(record.strSigRcpId, record.strSigRcpIdL)) {
    VTRACE(kEnvelope, "%s", "#error#: empty strSigRcpId\n");
    return nullptr;
  }
  velmora::CertificateQuery query(kEnvelope);
  if (!query.read(record)) {
    VTRACE(kEnvelope, "#error#: Invalid user's ID (%s)\n",
           velmora::printable(record.strSigRcpId, record.strSigRcpIdL).c_str());
    return nullptr;
  }
  // A null previous certificate starts the search from the beginning. The first match is taken,
  // and further certificates that fit the same record are not considered.
  const CERT_CONTEXT* found = query.next(store, record, nullptr);
  if (found == nullptr) {
    VTRACE(kEnvelope, "%s", "Certificate not found\n");
    record.sigRcpResult = SSF_API_SIGRCP_NOCERTIFICATE;
    return nullptr;
  }
  record.sigRcpResult = SSF_API_SIGRCP_OK;
  return found;
}

// The address book is taken as it stands (no chain, validity, revocation
// or key-usage check), so the trace names what each record resolved to.
void traceRecipient(size_t index, const SigRcpSsfInformation& record, const CERT_CONTEXT* certificate) {
  // The name conversions and the hash below serve the trace alone, so they are skipped when
  // nothing would be written.
  if (!velmora::traceEnabled()) return;
  const CERT_INFO& info = *certificate->pCertInfo;
  VTRACE(kEnvelope, "#info#: Recipient # %d (%s) is the certificate of issuer '%s', serial %s, SHA-1 hash '%s'\n",
         static_cast<int>(index), velmora::printable(record.strSigRcpId, record.strSigRcpIdL).c_str(),
         velmora::printable(velmora::certificateNameText(&info.Issuer, CERT_X500_NAME_STR)).c_str(),
         BlobToHex(info.SerialNumber).c_str(), velmora::certificateHashText(certificate).c_str());
}

class EnvelopeCall : public velmora::OperationCall {
 public:
  explicit EnvelopeCall(const EnvelopeArguments& arguments) : OperationCall(kEnvelope), a_(arguments) {}
  SAPRETURN run() override;

 private:
  SAPRETURN checkArguments();
  SAPRETURN findRecipients();
  SAPRETURN encode();

  const EnvelopeArguments& a_;
  // Keeps the found certificates alive. The pointers in recipientInfos_ lead into these contexts,
  // so this must not be cleared before encode is done.
  velmora::SelectedCertificates recipients_;
  // One slot per list node, in list order; null until that node's certificate is found. The
  // platform gets this array as it is.
  std::vector<CERT_INFO*> recipientInfos_;
  OutputBlock block_;
};

// Only whether the format name is known matters here; the CAdES answer is not used, since it makes
// no difference to an envelope.
SAPRETURN EnvelopeCall::checkArguments() {
  unsigned char cades = 0;
  if (velmora::check_ssf_format(reinterpret_cast<const char*>(a_.format), a_.formatLength, &cades) != 0) {
    return SSF_API_UNKNOWN_FORMAT;
  }
  if (a_.inputLength < 1 || a_.input == nullptr) {
    VTRACE(kEnvelope, "%s", "#error#: ostrInputDataL <= 0\n");
    return SSF_API_INVALID_INPUT;
  }
  if (a_.recipients == nullptr) {
    VTRACE(kEnvelope, "%s", "#error#: Empty recipient's list\n");
    return SSF_API_NORECIPIENT;
  }
  if (!knownEncryptionName(a_.encryption, a_.encryptionLength)) {
    VTRACE(kEnvelope, "%s", "#error#: Invalid encryption algorithm name\n");
    return SSF_API_UNKNOWN_ENCRALG;
  }
  return SSF_API_OK;
}

// Goes on after a recipient that is not found, so that the caller learns the result of each record
// in one call. With three recipients and the second unknown, slots 0 and 2 are filled, slot 1
// stays null and the records read OK, NOCERTIFICATE, OK. The method then fails, so encode never
// sees the null slot.
SAPRETURN EnvelopeCall::findRecipients() {
  recipientInfos_.assign(countNodes(a_.recipients), nullptr);
  StoreHandle store(velmora::openAddressBook(a_.pab, a_.pabLength));
  if (!store) {
    VTRACE(kEnvelope, "%s", "#error#: Invalid PAB store\n");
    return SSF_API_NOADDRESSBOOK;
  }
  bool allFound = true;
  size_t j = 0;
  for (SigRcpSsfInformationListStruct* node = a_.recipients; node != nullptr; node = node->next, ++j) {
    // A node without a record ends the walk at once, since there is nowhere to put a result; the
    // records after it are left untouched.
    if (node->info == nullptr) {
      VTRACE(kEnvelope, "%s", "#error#: Unintialized recipient structure\n");
      return SSF_API_ERROR;
    }
    const CERT_CONTEXT* found = findRecipient(store.get(), *node->info);
    if (found == nullptr) {
      allFound = false;
      continue;
    }
    traceRecipient(j, *node->info, found);
    recipients_.add(found);
    // Indexed by j, not appended, so a slot keeps matching its node even after a miss.
    recipientInfos_[j] = found->pCertInfo;
  }
  store.reset();
  if (!allFound) {
    VTRACE(kEnvelope, "%s", "#error#: Some certificates not found\n");
    return SSF_API_NORECIPIENT;
  }
  return SSF_API_OK;
}

// Must run after findRecipients has succeeded, when every slot holds a pointer. The provider
// handle in the zeroed parameters stays 0, which leaves the choice of provider to the platform.
SAPRETURN EnvelopeCall::encode() {
  CMSG_ENVELOPED_ENCODE_INFO parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.ContentEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(kGost28147Oid);
  parameters.cRecipients = static_cast<DWORD>(recipientInfos_.size());
  parameters.rgpRecipients = recipientInfos_.data();
  MessageHandle message(CryptMsgOpenToEncode(kEncoding, 0, CMSG_ENVELOPED, &parameters, nullptr, nullptr));
  if (!message) {
    VREPORT(kEnvelope);
    return SSF_API_ERROR;
  }
  // All the data goes in as one final block; the encoded message can be read only after that.
  if (!CryptMsgUpdate(message.get(), a_.input, static_cast<DWORD>(a_.inputLength), TRUE)) {
    VREPORT(kEnvelope);
    return SSF_API_ERROR;
  }
  const velmora::ReadOut read = velmora::readMessageParam(message.get(), CMSG_CONTENT_PARAM, block_);
  if (read == velmora::ReadOut::done) return SSF_API_OK;
  VREPORT(kEnvelope);
  return read == velmora::ReadOut::noMemory ? SSF_API_NOMEMORY : SSF_API_CRYPTO_FAILED;
}

SAPRETURN EnvelopeCall::run() {
  *a_.outputLength = 0;
  SAPRETURN result = checkArguments();
  if (result == SSF_API_OK) result = findRecipients();
  if (result == SSF_API_OK) result = encode();
  if (result != SSF_API_OK) return result;
  // Comes after encode, because the pointers in recipientInfos_ are not to be used once the
  // certificates are let go.
  recipients_.clear();
  PrintMessage(kMsgEncryptedMessageCreated);
  block_.handTo(a_.output, a_.outputLength);
  return SSF_API_OK;
}

// ---- SsfDevelope ------------------------------------------------------------

struct DevelopeArguments {
  const SAP_B8* format;
  SsfOctetlen formatLength;
  const SAP_B8* enveloped;
  SsfOctetlen envelopedLength;
  // Names the profile, the certificate and the PIN to use, and takes the recipient's result.
  SigRcpSsfInformation* record;
  SAP_B8** output;
  SsfOctetlen* outputLength;
};

class DevelopeCall : public velmora::OperationCall {
 public:
  explicit DevelopeCall(const DevelopeArguments& arguments) : OperationCall(kDevelope), a_(arguments) {}
  // Frees the candidate still held, whichever step ended the operation. It is null when the search
  // never began or ran out of candidates.
  ~DevelopeCall() override {
    if (candidate_ != nullptr) CertFreeCertificateContext(candidate_);
  }
  SAPRETURN run() override;

 private:
  SAPRETURN checkArguments();
  SAPRETURN openStore();
  SAPRETURN selectCandidate();
  bool nextUsableCandidate();
  SAPRETURN openMessage();
  SAPRETURN findRecipientIndex();
  SAPRETURN decrypt();

  const DevelopeArguments& a_;
  StoreHandle store_;
  // Needed only to construct selector_, of which this class uses just openKey; the certificate in
  // use is held in candidate_. It has to be declared before selector_, because members are
  // initialised in order of declaration.
  velmora::SelectedCertificates unused_;
  velmora::SignerSelector selector_{kDevelope, unused_, velmora::SelectionFor::developing};
  velmora::CertificateQuery query_{kDevelope};
  const CERT_CONTEXT* candidate_ = nullptr;
  // Together with keySpec_ this is filled by openKey for the current candidate_, so the three
  // belong together and change together when the search moves on.
  HCRYPTPROV provider_ = 0;
  DWORD keySpec_ = 0;
  MessageHandle message_;
  DWORD recipientCount_ = 0;
  // The value -1 stands for "not found yet"; decrypt runs only after findRecipientIndex has set a
  // real index.
  DWORD recipientIndex_ = static_cast<DWORD>(-1);
  OutputBlock block_;
};

SAPRETURN DevelopeCall::checkArguments() {
  unsigned char cades = 0;
  if (velmora::check_ssf_format(reinterpret_cast<const char*>(a_.format), a_.formatLength, &cades) != 0) {
    return SSF_API_UNKNOWN_FORMAT;
  }
  if (a_.record == nullptr) {
    VTRACE(kDevelope, "%s", "#error#: Empty recipient structire\n");
    return SSF_API_NORECIPIENT;
  }
  if (a_.envelopedLength < 1 || a_.enveloped == nullptr) {
    VTRACE(kDevelope, "%s", "#error#: ostrEnvelopedDataL <= 0\n");
    return SSF_API_INVALID_INPUT;
  }
  return SSF_API_OK;
}

// The store is opened before the name is looked at, so a bad profile is reported as
// INVALID_PROFILE even when the name is empty as well.
SAPRETURN DevelopeCall::openStore() {
  SigRcpSsfInformation& record = *a_.record;
  store_.reset(velmora::openRecipientStore(record));
  if (!store_) {
    VTRACE(kDevelope, "%s", "#error#: Invaild Store in user's profile\n");
    record.sigRcpResult = SSF_API_SIGRCP_INVALID_PROFILE;
    return SSF_API_NORECIPIENT;
  }
  if (record.strSigRcpIdL < 1) {
    record.sigRcpResult = SSF_API_SIGRCP_UNKNOWN_PROFILE;
    VTRACE(kDevelope, "%s", "#error#: strSigRcpIdL <= 0\n");
    return SSF_API_NORECIPIENT;
  }
  // Stays in the record if the name cannot be read or no candidate's key opens;
  // nextUsableCandidate replaces it with OK.
  record.sigRcpResult = SSF_API_SIGRCP_UNKNOWN;
  if (!query_.read(record)) {
    VTRACE(kDevelope, "#error#: Invalid user's ID (%s)\n",
           velmora::printable(record.strSigRcpId, record.strSigRcpIdL).c_str());
    return SSF_API_NORECIPIENT;
  }
  return SSF_API_OK;
}

// The next candidate whose key opens with the record's PIN.
bool DevelopeCall::nextUsableCandidate() {
  SigRcpSsfInformation& record = *a_.record;
  while ((candidate_ = query_.next(store_.get(), record, candidate_)) != nullptr) {
    if (selector_.openKey(candidate_, record, provider_, keySpec_)) {
      record.sigRcpResult = SSF_API_SIGRCP_OK;
      return true;
    }
  }
  return false;
}

SAPRETURN DevelopeCall::selectCandidate() {
  if (nextUsableCandidate()) return SSF_API_OK;
  VTRACE(kDevelope, "%s", "#error#: Some certificates not found\n");
  return SSF_API_NORECIPIENT;
}

// Runs after a key has been opened, so a recipient without a usable key is reported before the
// message is even decoded.
SAPRETURN DevelopeCall::openMessage() {
  const Decoding decoded = velmora::decodeMessage(message_, 0, a_.enveloped, a_.envelopedLength);
  if (decoded != Decoding::done) {
    VREPORT(kDevelope);
    return decoded == Decoding::notOpened ? SSF_API_ERROR : SSF_API_INVALID_INPUT;
  }
  DWORD size = sizeof recipientCount_;
  if (!CryptMsgGetParam(message_.get(), CMSG_RECIPIENT_COUNT_PARAM, 0, &recipientCount_, &size)) {
    VREPORT(kDevelope);
    // Takes back the OK set when the key opened: without the recipient count nothing can be said
    // about this recipient.
    a_.record->sigRcpResult = SSF_API_SIGRCP_UNDEFINED;
    return SSF_API_UNKNOWN_FORMAT;
  }
  return SSF_API_OK;
}

// A selected certificate that is not among the message's recipients hands
// over to the next candidate of the same name before the record fails.
SAPRETURN DevelopeCall::findRecipientIndex() {
  // Each round compares one candidate with every recipient. With two recipients and a first
  // candidate that matches neither, indexes 0 and 1 are tried, the next usable candidate is
  // fetched, and the scan starts again at 0. The loop ends with a match, a recipient that cannot
  // be read, or no candidate left.
  for (;;) {
    CERT_INFO* selected = candidate_->pCertInfo;
    for (DWORD i = 0; i < recipientCount_; ++i) {
      std::vector<BYTE> info;
      if (!velmora::readIndexedParam(message_.get(), CMSG_RECIPIENT_INFO_PARAM, i, info)) {
        VREPORT(kDevelope);
        return SSF_API_DECODE_FAILED;
      }
      // Points into `info`, so it is valid only within this pass of the loop.
      auto* recipient = reinterpret_cast<CERT_INFO*>(info.data());
      // Issuer and serial number together identify a certificate; the serial alone is unique only
      // within one issuer.
      if (CertCompareCertificateName(kEncoding, &selected->Issuer, &recipient->Issuer) &&
          CertCompareIntegerBlob(&selected->SerialNumber, &recipient->SerialNumber)) {
        recipientIndex_ = i;
        return SSF_API_OK;
      }
    }
    if (!nextUsableCandidate()) break;
  }
  // A failed search is no failed platform call, so the error is set by hand for the report that
  // follows.
  SetLastError(CRYPT_E_RECIPIENT_NOT_FOUND);
  VREPORT(kDevelope);
  a_.record->sigRcpResult = SSF_API_SIGRCP_NOT_OK;
  return SSF_API_NORECIPIENT;
}

// Uses the provider and key of the candidate that findRecipientIndex matched, and the index it
// stored. With any other pairing, the key would not fit the recipient entry.
SAPRETURN DevelopeCall::decrypt() {
  CMSG_CTRL_DECRYPT_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.hCryptProv = provider_;
  parameters.dwKeySpec = keySpec_;
  parameters.dwRecipientIndex = recipientIndex_;
  if (!CryptMsgControl(message_.get(), 0, CMSG_CTRL_DECRYPT, &parameters)) {
    VREPORT(kDevelope);
    a_.record->sigRcpResult = SSF_API_SIGRCP_NOT_OK;
    return SSF_API_NORECIPIENT;
  }
  // Gives the plain data only because the decryption above succeeded on this same message handle.
  const velmora::ReadOut read = velmora::readMessageParam(message_.get(), CMSG_CONTENT_PARAM, block_);
  if (read == velmora::ReadOut::done) return SSF_API_OK;
  VREPORT(kDevelope);
  return read == velmora::ReadOut::noMemory ? SSF_API_NOMEMORY : SSF_API_DECODE_FAILED;
}

// The outputs are cleared first, so a caller sees null and 0 after any failure. The order of steps
// matters: findRecipientIndex needs both a candidate and the decoded message, and decrypt needs
// the index.
SAPRETURN DevelopeCall::run() {
  *a_.output = nullptr;
  *a_.outputLength = 0;
  SAPRETURN result = checkArguments();
  if (result == SSF_API_OK) result = openStore();
  if (result == SSF_API_OK) result = selectCandidate();
  if (result == SSF_API_OK) result = openMessage();
  if (result == SSF_API_OK) result = findRecipientIndex();
  if (result == SSF_API_OK) result = decrypt();
  if (result != SSF_API_OK) return result;
  // The plain data is already in block_, so the message can be closed before the block goes to the
  // caller.
  message_.reset();
  block_.handTo(a_.output, a_.outputLength);
  return SSF_API_OK;
}

}  // namespace

extern "C" SAPRETURN SsfEnvelope(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* strEncrAlg,
                                 SsfOctetlen strEncrAlgL, const SAP_B8* ostrInputData, SsfOctetlen ostrInputDataL,
                                 const SAP_B8* strPab, SsfOctetlen strPabL, SAP_B8 bReserved, SAP_B8 bReserved2,
                                 SigRcpSsfInformationListStruct* recipientList, SAP_B8** ostrOutputData,
                                 SsfOctetlen* ostrOutputDataL) {
  (void)bReserved;
  (void)bReserved2;
  // Has to live until runOperation returns, since the call object keeps only a reference to it.
  const EnvelopeArguments arguments{strFormat, strFormatL, strEncrAlg,    strEncrAlgL,    ostrInputData,  ostrInputDataL,
                                    strPab,    strPabL,    recipientList, ostrOutputData, ostrOutputDataL};
  EnvelopeCall call(arguments);
  return velmora::runOperation(call);
}

extern "C" SAPRETURN SsfDevelope(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* ostrEnvelopedData,
                                 SsfOctetlen ostrEnvelopedDataL, SigRcpSsfInformation* recipientInfo,
                                 SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  const DevelopeArguments arguments{strFormat,     strFormatL,     ostrEnvelopedData, ostrEnvelopedDataL,
                                    recipientInfo, ostrOutputData, ostrOutputDataL};
  DevelopeCall call(arguments);
  return velmora::runOperation(call);
}
