// SsfSign: signs data for a list of signers as a PKCS#7 or CAdES signed
// message, or as the bare GOST signature of one signer.
#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "formats.h"
#include "message.h"
#include "operation.h"
#include "handle_owners.h"
#include "selection.h"
#include "signing.h"
#include "velmora.h"

namespace {

using velmora::OutputBlock;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr char kName[] = "SsfSign";

// The numeric values reach the trace as isRawGost, so 1 means the plain raw signature and 2 the
// byte-reversed one. The value none sends the call down the message path.
enum class RawKind { none = 0, gost = 1, gostInverted = 2 };

// The name must match one of the two raw names exactly. checkArguments asks only after
// check_ssf_format has refused the name, so a name that function accepts never counts as raw.
RawKind rawKindOf(const SAP_B8* format, SsfOctetlen length) {
  if (velmora::equalsExactly(format, length, velmora::kRawGost)) return RawKind::gost;
  if (velmora::equalsExactly(format, length, velmora::kRawGostInverted)) return RawKind::gostInverted;
  return RawKind::none;
}

// A null list gives 0. Nodes are counted without a look at their info, so a node with a null info
// still counts here and is refused later, in selectSigners.
int countSigners(const SigRcpSsfInformationListStruct* list) {
  int count = 0;
  for (; list != nullptr; list = list->next) ++count;
  return count;
}

// The host's arguments as they came: pointers are kept and nothing is copied, so the host's
// buffers must stay valid until the call ends.
struct SignArguments {
  const SAP_B8* format;
  SsfOctetlen formatLength;
  SAP_B8 includeCertificates;
  SAP_B8 detached;
  const SAP_B8* input;
  SsfOctetlen inputLength;
  SigRcpSsfInformationListStruct* signers;
  SAP_B8** output;
  SsfOctetlen* outputLength;
};

// One signing operation, whose steps talk through members. checkArguments sets cades_, raw_ and
// signerCount_, selectSigners fills signers_ and certificates_, and the signing step leaves its
// bytes in block_. Each step relies on the ones before it having returned SSF_API_OK.
class SignCall : public velmora::OperationCall {
 public:
  explicit SignCall(const SignArguments& arguments) : OperationCall(kName), a_(arguments) {}
  SAPRETURN run() override;

 private:
  SAPRETURN checkArguments();
  SAPRETURN selectSigners();
  SAPRETURN signMessage();
  SAPRETURN enhance();
  SAPRETURN signRaw();

  // A reference, not a copy: the arguments must outlive this object.
  const SignArguments& a_;
  // Filled in by check_ssf_format. A nonzero value picks the CAdES way of opening the message and
  // adds the enhance step.
  unsigned char cades_ = 0;
  RawKind raw_ = RawKind::none;
  int signerCount_ = 0;
  std::vector<CMSG_SIGNER_ENCODE_INFO> signers_;
  // signMessage points at the encoded bytes of these contexts without copying them, so they are
  // cleared only when the signature is finished.
  velmora::SelectedCertificates certificates_;
  // The result stays here until every step has succeeded, so the host never receives a
  // half-finished signature.
  OutputBlock block_;
};

// The order of the checks decides the code when several arguments are bad: an unknown format with
// an empty signer list returns SSF_API_UNKNOWN_FORMAT, not SSF_API_NOSIGNER.
SAPRETURN SignCall::checkArguments() {
  if (a_.formatLength > 0) {
    VTRACE(kName, "#info# SSFformat name ('%s').\n", velmora::printable(a_.format, a_.formatLength).c_str());
  }
  // A refusal here is not final, because the raw GOST names are tried next. Only a name that fails
  // both tests is unknown.
  if (velmora::check_ssf_format(reinterpret_cast<const char*>(a_.format), a_.formatLength, &cades_) != SSF_API_OK) {
    raw_ = rawKindOf(a_.format, a_.formatLength);
    if (raw_ == RawKind::none) return SSF_API_UNKNOWN_FORMAT;
    VTRACE(kName, "#info#: accept isRawGost='%d' \n", static_cast<int>(raw_));
  }
  VTRACE(kName, "#info#: accept isCades='%d' \n", cades_);
  if (a_.signers == nullptr) {
    VTRACE(kName, "%s", "#error#: Empty signer's list\n");
    return SSF_API_NOSIGNER;
  }
  if (a_.inputLength < 1) {
    VTRACE(kName, "%s", "#error#: ostrInputDataL <= 0\n");
    return SSF_API_INVALID_INPUT;
  }
  signerCount_ = countSigners(a_.signers);
  VTRACE(kName, "#trace# Count of signers=%d.\n", signerCount_);
  // A raw result is one bare signature with no container to hold a second, so a list of two is
  // refused here while a list of one passes. signRaw depends on this when it takes the first entry
  // alone.
  if (raw_ != RawKind::none && signerCount_ > 1) {
    VTRACE(kName, "#error#: Count of signers=%d. But only one signer should be for RAW_GOST signature ()\n",
           signerCount_);
    return SSF_API_ERROR;
  }
  return SSF_API_OK;
}

// Fills signers_ so that entry i belongs to list node i. Missing certificates are counted instead
// of ending the loop, so the trace names each signer checked and then the total: with three
// signers of which two fail, it reports 2 and the result is SSF_API_NOSIGNER.
SAPRETURN SignCall::selectSigners() {
  // The array gets its full size before the loop, so the entries do not move while they are
  // filled. The count comes from the same list, which keeps index within bounds.
  signers_.assign(static_cast<size_t>(signerCount_), CMSG_SIGNER_ENCODE_INFO{});
  velmora::SignerSelector selector(kName, certificates_);
  int notFound = 0;
  int index = 0;
  for (SigRcpSsfInformationListStruct* node = a_.signers; node != nullptr; node = node->next, ++index) {
    VTRACE(kName, "#trace# Check Signer # = %d.\n", index);
    // Unlike a certificate that is not found, a node without a record ends the selection at once.
    if (node->info == nullptr) {
      VTRACE(kName, "%s", "#error#: Unintialized signer structure\n");
      return SSF_API_ERROR;
    }
    if (!selector.select(*node->info, index, signers_[static_cast<size_t>(index)])) ++notFound;
  }
  if (notFound > 0) {
    VTRACE(kName, "#error#: %d certificates not found\n", notFound);
    return SSF_API_NOSIGNER;
  }
  return SSF_API_OK;
}

// Encodes the signed message over all signers.
SAPRETURN SignCall::signMessage() {
  std::vector<CERT_BLOB> encodedCertificates;
  // Each blob borrows the bytes of a context in certificates_. Without the flag the vector stays
  // empty, and the message is given a certificate count of 0.
  if (a_.includeCertificates != 0) {
    for (const CERT_CONTEXT* certificate : certificates_.contexts()) {
      encodedCertificates.push_back(CERT_BLOB{certificate->cbCertEncoded, certificate->pbCertEncoded});
    }
  }
  CMSG_SIGNED_ENCODE_INFO encodeInfo{};
  encodeInfo.cbSize = sizeof encodeInfo;
  encodeInfo.cSigners = static_cast<DWORD>(signers_.size());
  encodeInfo.rgSigners = signers_.data();
  encodeInfo.cCertEncoded = static_cast<DWORD>(encodedCertificates.size());
  encodeInfo.rgCertEncoded = encodedCertificates.data();
  // With the detached flag the content is left out of the encoded message, yet it must still be
  // passed to CryptMsgUpdate to be hashed.
  const DWORD flags = a_.detached != 0 ? CMSG_DETACHED_FLAG : 0;
  VTRACE(kName, "%s", "#trace#: trying to sign message...\n");

  // Both ways of opening take the same flags and signer data and yield a message handle, so the
  // steps below serve PKCS#7 and CAdES alike.
  velmora::MessageHandle message(cades_ != 0 ? velmora::openCadesMessage(flags, encodeInfo)
                                             : CryptMsgOpenToEncode(kEncoding, flags, CMSG_SIGNED, &encodeInfo,
                                                                    nullptr, nullptr));
  if (!message) return failReported(SSF_API_ERROR);
  // TRUE marks this as the last piece. The whole input goes in with one call, and the encoded
  // message can be read only after it.
  if (!CryptMsgUpdate(message.get(), a_.input, static_cast<DWORD>(a_.inputLength), TRUE)) {
    return failReported(SSF_API_ERROR);
  }
  const velmora::ReadOut read = velmora::readMessageParam(message.get(), CMSG_CONTENT_PARAM, block_);
  if (read != velmora::ReadOut::done) {
    return failReported(read == velmora::ReadOut::noMemory ? SSF_API_NOMEMORY : SSF_API_CRYPTO_FAILED);
  }
  // Closed by hand so that a failing close becomes an error result. The certificates go after it,
  // since the encode information refers to their bytes.
  if (!message.close()) return failReported(SSF_API_CRYPTO_FAILED);
  certificates_.clear();
  return SSF_API_OK;
}

// The CAdES message gets its time stamp: the default service first, then
// each configured one in turn.
SAPRETURN SignCall::enhance() {
  // The message leaves block_ as a bare pointer and length for EnhancePKCS7. Whatever the two
  // variables hold after the attempts is adopted again on success and failure alike, so ownership
  // is back in block_ before either return.
  unsigned int length = static_cast<unsigned int>(block_.size());
  SAP_B8* enhanced = block_.release();
  int failure = 0;
  // A null address stands for the default service. Any failure returns kNextService to ask for the
  // next one, and failure keeps the code of the latest attempt, which is the one traced below.
  const SAPRETURN result = velmora::eachTimeStampService([&](const char* address) -> SAPRETURN {
    if (address == nullptr) {
      VTRACE(kName, "%s", "#trace#: trying to enhance cades message with default TSP\n");
    } else {
      VTRACE(kName, "#info#: Trying to enhance cades message with additional TSP = %s\n",
             velmora::printable(address).c_str());
    }
    failure = EnhancePKCS7(enhanced, length, address, -1);
    return failure == 0 ? SSF_API_OK : velmora::kNextService;
  });
  block_.adopt(enhanced, length);
  if (result == SSF_API_OK) return SSF_API_OK;
  VTRACE(kName, "#error#: Failed to enhance cades message. res = 0x%x\n", static_cast<unsigned>(failure));
  // A message that got no time stamp is not delivered: run returns this error before it hands
  // block_ over.
  return failReported(SSF_API_CRYPTO_FAILED);
}

// The bare signature of the one signer, reversed for the inverted form.
SAPRETURN SignCall::signRaw() {
  // Exactly one entry exists here, because checkArguments refuses an empty list and, for raw
  // formats, a list longer than one.
  const CMSG_SIGNER_ENCODE_INFO& signer = signers_.front();
  char* signature = nullptr;
  int signatureLength = 0;
  const bool signedRaw =
      calc_simple_sign(signer.hCryptProv, signer.HashAlgorithm.pszObjId, signer.dwKeySpec,
                       reinterpret_cast<char*>(const_cast<SAP_B8*>(a_.input)), a_.inputLength, &signature,
                       &signatureLength);
  // Reported before the certificates are cleared, so that nothing comes between the failure and
  // its report.
  if (!signedRaw) VREPORT(kName);
  certificates_.clear();
  if (!signedRaw) return SSF_API_CRYPTO_FAILED;
  // calc_simple_sign gave up ownership of this block, and block_ takes it over.
  block_.adopt(reinterpret_cast<SAP_B8*>(signature), static_cast<size_t>(signatureLength));
  // Reversal is done in place and keeps the length: bytes 01 02 03 become 03 02 01.
  if (raw_ == RawKind::gostInverted) std::reverse(block_.get(), block_.get() + block_.size());
  return SSF_API_OK;
}

// Clears the host's outputs, then runs the steps as long as each returns SSF_API_OK. A raw format
// goes from selectSigners to signRaw and skips the message steps; the others go to signMessage,
// and CAdES continues with enhance. An error returns before the hand-over, so the host then sees a
// null pointer and length 0.
SAPRETURN SignCall::run() {
  *a_.output = nullptr;
  *a_.outputLength = 0;
  SAPRETURN result = checkArguments();
  if (result == SSF_API_OK) result = selectSigners();
  if (result == SSF_API_OK && raw_ != RawKind::none) result = signRaw();
  if (result == SSF_API_OK && raw_ == RawKind::none) result = signMessage();
  if (result == SSF_API_OK && raw_ == RawKind::none && cades_ != 0) result = enhance();
  if (result != SSF_API_OK) return result;
  block_.handTo(a_.output, a_.outputLength);
  return SSF_API_OK;
}

}  // namespace

// Hashes the data with the signer's provider and signs the hash. The two output parameters are
// written only on success, and the caller then owns the signature block.
bool calc_simple_sign(unsigned long long provider, char* hashOid, unsigned int keySpec, char* data, int length,
                      char** signature, int* signatureLength) {
  HCRYPTHASH rawHash = 0;
  if (!velmora::hashWithProvider(__func__, provider, hashOid, reinterpret_cast<const unsigned char*>(data), length,
                                 rawHash)) {
    return false;
  }
  // Owned from here on, so the early returns below need no cleanup of their own.
  velmora::HashHandle hash(rawHash);
  DWORD size = 0;
  // With a null buffer the call only tells how many bytes the signature needs.
  if (!CryptSignHashA(hash.get(), keySpec, nullptr, 0, nullptr, &size)) {
    VTRACE(__func__, "%s", "#error# CryptSignHash FAILED.\n");
    return false;
  }
  OutputBlock block;
  if (!block.allocate(size)) {
    VTRACE(__func__, "#error# Failed to allocate memory (%d) for signature.\n", static_cast<int>(size));
    return false;
  }
  // On input size is the room in the block, on return the number of bytes written, which is why
  // the length is taken from it afterwards.
  if (!CryptSignHashA(hash.get(), keySpec, nullptr, 0, block.get(), &size)) {
    VTRACE(__func__, "%s", "#error# CryptSignHash FAILED.\n");
    return false;
  }
  *signature = reinterpret_cast<char*>(block.release());
  *signatureLength = static_cast<int>(size);
  return true;
}

extern "C" SAPRETURN SsfSign(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* strHashAlg,
                             SsfOctetlen strHashAlgL, SAP_B8 bIncCerts, SAP_B8 bDetached, const SAP_B8* ostrInputData,
                             SsfOctetlen ostrInputDataL, SigRcpSsfInformationListStruct* signerList,
                             SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  // The hash follows each signer's key; the hash-algorithm arguments are not read.
  (void)strHashAlg;
  (void)strHashAlgL;
  // The values are matched by position, so their order must follow the fields of SignArguments.
  // The structure is declared before the call object, which keeps a reference to it.
  const SignArguments arguments{strFormat,      strFormatL, bIncCerts,      bDetached,      ostrInputData,
                                ostrInputDataL, signerList, ostrOutputData, ostrOutputDataL};
  SignCall call(arguments);
  return velmora::runOperation(call);
}
