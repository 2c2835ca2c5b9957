// SsfSign: signs data for a list of signers as a PKCS#7 or CAdES signed
// message, or as the bare GOST signature of one signer.
#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "formats.h"
#include "operation.h"
#include "owners.h"
#include "selection.h"
#include "signing.h"
#include "velmora.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

enum class RawKind { none = 0, gost = 1, gostInverted = 2 };

RawKind rawKindOf(const SAP_B8* format, SsfOctetlen length) {
  if (velmora::equalsExactly(format, length, velmora::kRawGost)) return RawKind::gost;
  if (velmora::equalsExactly(format, length, velmora::kRawGostInverted)) return RawKind::gostInverted;
  return RawKind::none;
}

int countSigners(const SigRcpSsfInformationListStruct* list) {
  int count = 0;
  for (; list != nullptr; list = list->next) ++count;
  return count;
}

#define SIGN_TRACE(...) ::velmora::traceLine(__LINE__, "SsfSign", __VA_ARGS__)

SAPRETURN fail(SAPRETURN result) {
  SIGN_TRACE("%s", kErrorBanner);
  return result;
}

SAPRETURN failReported(SAPRETURN result) {
  velmora::reportLastError(__LINE__, "SsfSign");
  return fail(result);
}

// Reads the encoded message out of an open message handle.
SAPRETURN readMessage(HCRYPTMSG message, velmora::OutputBlock& output, DWORD& length) {
  length = 0;
  if (!CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, nullptr, &length)) return SSF_API_CRYPTO_FAILED;
  if (!output.allocate(length)) return SSF_API_NOMEMORY;
  if (!CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, output.get(), &length)) return SSF_API_CRYPTO_FAILED;
  return SSF_API_OK;
}

struct SignRequest {
  bool cades;
  bool includeCertificates;
  bool detached;
  const SAP_B8* data;
  SsfOctetlen length;
};

// Encodes the signed message over all signers and, for CAdES, adds the
// time stamp: the default service first, then each configured one in turn.
SAPRETURN signMessage(const SignRequest& request, std::vector<CMSG_SIGNER_ENCODE_INFO>& signers,
                      velmora::SelectedCertificates& certificates, SAP_B8** output, SsfOctetlen* outputLength) {
  std::vector<CERT_BLOB> encodedCertificates;
  if (request.includeCertificates) {
    for (const CERT_CONTEXT* certificate : certificates.contexts()) {
      encodedCertificates.push_back(CERT_BLOB{certificate->cbCertEncoded, certificate->pbCertEncoded});
    }
  }
  CMSG_SIGNED_ENCODE_INFO encodeInfo{};
  encodeInfo.cbSize = sizeof encodeInfo;
  encodeInfo.cSigners = static_cast<DWORD>(signers.size());
  encodeInfo.rgSigners = signers.data();
  encodeInfo.cCertEncoded = static_cast<DWORD>(encodedCertificates.size());
  encodeInfo.rgCertEncoded = encodedCertificates.data();
  const DWORD flags = request.detached ? CMSG_DETACHED_FLAG : 0;
  SIGN_TRACE("%s", "#trace#: trying to sign message...\n");

  velmora::MessageHandle message(request.cades ? velmora::openCadesMessage(flags, encodeInfo)
                                               : CryptMsgOpenToEncode(kEncoding, flags, CMSG_SIGNED, &encodeInfo,
                                                                      nullptr, nullptr));
  if (!message) return failReported(SSF_API_ERROR);
  if (!CryptMsgUpdate(message.get(), request.data, static_cast<DWORD>(request.length), TRUE)) {
    return failReported(SSF_API_ERROR);
  }
  velmora::OutputBlock signedMessage;
  DWORD length = 0;
  const SAPRETURN read = readMessage(message.get(), signedMessage, length);
  if (read != SSF_API_OK) return failReported(read);
  if (!message.close()) return failReported(SSF_API_CRYPTO_FAILED);
  certificates.clear();

  if (request.cades) {
    SIGN_TRACE("%s", "#trace#: trying to enhance cades message with default TSP\n");
    SAP_B8* enhanced = signedMessage.release();
    int result = EnhancePKCS7(enhanced, length, nullptr, -1);
    for (auto service = gConfig.tspServices.begin(); result != 0 && service != gConfig.tspServices.end(); ++service) {
      SIGN_TRACE("#info#: Trying to enhance cades message with additional TSP = %s\n", service->c_str());
      result = EnhancePKCS7(enhanced, length, service->c_str(), -1);
    }
    signedMessage.adopt(enhanced);
    if (result != 0) {
      SIGN_TRACE("#error#: Failed to enhance cades message. res = 0x%x\n", static_cast<unsigned>(result));
      return failReported(SSF_API_CRYPTO_FAILED);
    }
  }

  *outputLength = static_cast<SsfOctetlen>(length);
  *output = signedMessage.release();
  SIGN_TRACE("%s", kSuccessBanner);
  return SSF_API_OK;
}

// The bare signature of the one signer, reversed for the inverted form.
SAPRETURN signRaw(RawKind kind, const CMSG_SIGNER_ENCODE_INFO& signer, velmora::SelectedCertificates& certificates,
                  const SAP_B8* data, SsfOctetlen length, SAP_B8** output, SsfOctetlen* outputLength) {
  char* signature = nullptr;
  int signatureLength = 0;
  if (!calc_simple_sign(signer.hCryptProv, signer.HashAlgorithm.pszObjId, signer.dwKeySpec,
                        reinterpret_cast<char*>(const_cast<SAP_B8*>(data)), length, &signature, &signatureLength)) {
    velmora::reportLastError(__LINE__, "SsfSign");
    certificates.clear();
    return fail(SSF_API_CRYPTO_FAILED);
  }
  certificates.clear();
  if (kind == RawKind::gostInverted) std::reverse(signature, signature + signatureLength);
  *output = reinterpret_cast<SAP_B8*>(signature);
  *outputLength = signatureLength;
  SIGN_TRACE("%s", kSuccessBanner);
  return SSF_API_OK;
}

SAPRETURN sign(const SAP_B8* strFormat, SsfOctetlen strFormatL, SAP_B8 bIncCerts, SAP_B8 bDetached,
               const SAP_B8* ostrInputData, SsfOctetlen ostrInputDataL, SigRcpSsfInformationListStruct* signerList,
               SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  *ostrOutputData = nullptr;
  *ostrOutputDataL = 0;
  SIGN_TRACE("%s", kStartBanner);
  if (strFormatL > 0) SIGN_TRACE("#info# SSFformat name ('%.*s').\n", strFormatL, strFormat);

  unsigned char cades = 0;
  RawKind raw = RawKind::none;
  if (velmora::check_ssf_format(reinterpret_cast<const char*>(strFormat), strFormatL, &cades) != SSF_API_OK) {
    raw = rawKindOf(strFormat, strFormatL);
    if (raw == RawKind::none) return fail(SSF_API_UNKNOWN_FORMAT);
    SIGN_TRACE("#info#: accept isRawGost='%d' \n", static_cast<int>(raw));
  }
  SIGN_TRACE("#info#: accept isCades='%d' \n", cades);

  if (signerList == nullptr) {
    SIGN_TRACE("%s", "#error#: Empty signer's list\n");
    return fail(SSF_API_NOSIGNER);
  }
  if (ostrInputDataL < 1) {
    SIGN_TRACE("%s", "#error#: ostrInputDataL <= 0\n");
    return fail(SSF_API_INVALID_INPUT);
  }

  const int signerCount = countSigners(signerList);
  SIGN_TRACE("#trace# Count of signers=%d.\n", signerCount);
  if (raw != RawKind::none && signerCount > 1) {
    SIGN_TRACE("#error#: Count of signers=%d. But only one signer should be for RAW_GOST signature ()\n", signerCount);
    return fail(SSF_API_ERROR);
  }

  std::vector<CMSG_SIGNER_ENCODE_INFO> signers(static_cast<size_t>(signerCount));
  velmora::SelectedCertificates certificates;
  velmora::SignerSelector selector("SsfSign", certificates);
  int notFound = 0;
  int index = 0;
  for (SigRcpSsfInformationListStruct* node = signerList; node != nullptr; node = node->next, ++index) {
    SIGN_TRACE("#trace# Check Signer # = %d.\n", index);
    if (node->info == nullptr) {
      SIGN_TRACE("%s", "#error#: Unintialized signer structure\n");
      return fail(SSF_API_ERROR);
    }
    if (!selector.select(*node->info, index, signers[static_cast<size_t>(index)])) ++notFound;
  }
  if (notFound > 0) {
    SIGN_TRACE("#error#: %d certificates not found\n", notFound);
    return fail(SSF_API_NOSIGNER);
  }

  if (raw != RawKind::none) {
    return signRaw(raw, signers.front(), certificates, ostrInputData, ostrInputDataL, ostrOutputData, ostrOutputDataL);
  }
  const SignRequest request{cades != 0, bIncCerts != 0, bDetached != 0, ostrInputData, ostrInputDataL};
  return signMessage(request, signers, certificates, ostrOutputData, ostrOutputDataL);
}

}  // namespace

bool calc_simple_sign(unsigned long long provider, char* hashOid, unsigned int keySpec, char* data, int length,
                      char** signature, int* signatureLength) {
  HCRYPTHASH rawHash = 0;
  if (!velmora::hashWithProvider(__func__, provider, hashOid, reinterpret_cast<const unsigned char*>(data), length,
                                 rawHash)) {
    return false;
  }
  velmora::HashHandle hash(rawHash);
  DWORD size = 0;
  if (!CryptSignHashA(hash.get(), keySpec, nullptr, 0, nullptr, &size)) {
    VTRACE("%s", "#error# CryptSignHash FAILED.\n");
    return false;
  }
  velmora::OutputBlock block;
  if (!block.allocate(size)) {
    VTRACE("#error# Failed to allocate memory (%d) for signature.\n", static_cast<int>(size));
    return false;
  }
  if (!CryptSignHashA(hash.get(), keySpec, nullptr, 0, block.get(), &size)) {
    VTRACE("%s", "#error# CryptSignHash FAILED.\n");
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
  return velmora::runGuarded("SsfSign", [&] {
    return sign(strFormat, strFormatL, bIncCerts, bDetached, ostrInputData, ostrInputDataL, signerList,
                ostrOutputData, ostrOutputDataL);
  });
}
