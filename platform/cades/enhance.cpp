// Making CAdES messages: the CAdES-BES encode handle, the enhancement of
// signers to CAdES-X Long Type 1, and co-signing.
#include <cstddef>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "mavik_internal.h"
#include "mavik_msg.h"
#include "revocation.h"
#include "sellow/cades.h"
#include "signer_attributes.h"
#include "signer_judgement.h"
#include "tsp_client.h"

static_assert(sizeof(CADES_SIGN_PARA) == 56 && offsetof(CADES_SIGN_PARA, pTspService) == 32,
              "signing record layout");
static_assert(sizeof(CADES_ENCODE_INFO) == 48 && offsetof(CADES_ENCODE_INFO, pSignedEncodeInfo) == 8,
              "encode record layout");
static_assert(sizeof(CADES_SERVICE_PARA) == 24 && offsetof(CADES_SERVICE_PARA, wszAddress) == 8,
              "service record layout");
static_assert(sizeof(CADES_COSIGN_PARA) == 24 && offsetof(CADES_COSIGN_PARA, pCadesSignPara) == 16,
              "co-signing record layout");

namespace sellow {
namespace {

using mavik::Fail;

using Attribute = std::pair<const char*, Bytes>;

// The six attributes of one signer, in the order they are added. Nothing
// touches the message here, so a failure leaves it as it was.
DWORD BuildXLongType1(HCRYPTMSG message, DWORD index, CMS_SignerInfo* signer, const std::string& address,
                      std::vector<Attribute>& attributes) {
  const EVP_MD* digest = SignerDigest(signer);
  if (digest == nullptr) return CRYPT_E_UNKNOWN_ALGO;
  Bytes signature = SignatureValue(signer);
  // The evidence its verification will read, loaded as verification loads
  // it, of the message as it is now (a co-signer being added is in it). The
  // time stamps are asked for and checked on it too, so that a token whose
  // authority the message's CRLs show revoked is not used, and one whose
  // chain leans on the message's certificates is.
  EvidencePool pool;
  pool.LoadSigner(message, signer);
  TimeStamp signatureStamp;
  if (DWORD error = RequestTimeStamp(address, digest, signature, pool, signatureStamp)) return error;

  // A signer made on this handle knows its certificate; a decoded one is
  // looked up as verification looks it up. The signature of a detached
  // message decoded without its content cannot be verified here: the first
  // certificate named is taken then.
  X509* attached = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, &attached, nullptr, nullptr);
  std::vector<X509*> candidates;
  if (attached != nullptr) {
    candidates.push_back(attached);
  } else {
    const SignerCertificate found = LookUpSignerCertificate(message, index, signer, pool);
    candidates = found.candidates;
    if (candidates.empty() && found.named != nullptr) candidates.push_back(found.named);
  }
  if (candidates.empty()) return CADES_E_NO_SIGNER_CERT;
  // The signer as its verification will judge it at the time of the
  // signature time stamp, by the same judgement on the same certificates and
  // CRLs: a token at whose time the signer fails (not valid yet, revoked, no
  // CRL that vouches for it then) is not used, so that the next service,
  // whose clock may read otherwise, can be tried. The evidence describes the
  // chain validated then.
  const SignerJudgement judged = JudgeCandidates(candidates, index, pool, signatureStamp.genTime);
  if (judged.status != CADES_VERIFY_SUCCESS) {
    MAVIK_TRACE("#error#: time-stamp service %s: its token is not used: at its time %s, %s; verification would "
                "give the signer status %u",
                mavik::Printable(address).c_str(), mavik::TimeText(signatureStamp.genTime).c_str(), judged.why.c_str(),
                judged.status);
    return CADES_E_VERIFY_STATUS + judged.status;
  }
  const std::vector<X509*> path = mavik::Borrowed(judged.chain);

  Bytes certificateRefs = CertificateRefs(path, digest);
  Bytes revocationRefs = RevocationRefs(path, pool, digest);
  // RFC 5126 6.3.5: the CAdES-C time stamp covers the signature value and
  // the encoded time-stamp and reference attributes.
  Bytes covered = der::Concat({signature, AttributeElement(kSignatureTimeStampOid, signatureStamp.token),
                               AttributeElement(kCertificateRefsOid, certificateRefs),
                               AttributeElement(kRevocationRefsOid, revocationRefs)});
  TimeStamp evidenceStamp;
  if (DWORD error = RequestTimeStamp(address, digest, covered, pool, evidenceStamp)) return error;

  attributes = {{kSignatureTimeStampOid, signatureStamp.token},
                {kCertificateRefsOid, certificateRefs},
                {kRevocationRefsOid, revocationRefs},
                {kCertificateValuesOid, CertificateValues(path)},
                {kRevocationValuesOid, RevocationValues(path, pool)},
                {kCadesCTimeStampOid, evidenceStamp.token}};
  return 0;
}

DWORD CheckSignPara(const CADES_SIGN_PARA* para, std::string& address) {
  if (para == nullptr || para->dwSize < sizeof(CADES_SIGN_PARA) || para->dwCadesType != CADES_X_LONG_TYPE_1)
    return static_cast<DWORD>(E_INVALIDARG);
  return ServiceAddress(para->pTspService, address);
}

// Evidence attributes without a signature time stamp are no CAdES form: the
// evidence rests on a time stamp the signer lacks, and its verification
// gives status 1. Enhancement would put a second attribute of a type beside
// the signer's, which is no CAdES form either, or, replacing that one, hide
// what the signer carries; so such a signer is refused with that status.
DWORD RefuseCarriedEvidence(DWORD index, CMS_SignerInfo* signer) {
  const std::string carried = CarriedEvidence(signer);
  if (carried.empty()) return 0;
  MAVIK_TRACE("#error#: signer %u of the message is not enhanced: it carries %s but no signature time stamp, on "
              "which that evidence rests",
              index, carried.c_str());
  return CADES_E_VERIFY_STATUS + CADES_VERIFY_INVALID_REFS_AND_VALUES;
}

// A signer that carries a signature time stamp is left alone: it is
// enhanced already, or holds a time stamp that enhancement would put a
// second one beside. Left alone where its verification refuses its time
// stamps (status 1 or 3), it would be reported enhanced while it fails;
// so it is refused with that status, its time stamps judged by the
// judgement of its verification on the same evidence, its own values
// included: the chain of a token's authority may rest on them alone.
DWORD RefuseRefusedStamps(HCRYPTMSG message, DWORD index, CMS_SignerInfo* signer) {
  EvidencePool pool;
  pool.LoadSigner(message, signer);
  std::optional<time_t> stampTime;
  const DWORD status = JudgeSignatureStamps(signer, index, pool, stampTime);
  if (status == CADES_VERIFY_SUCCESS) return 0;
  MAVIK_TRACE("#error#: signer %u of the message is not enhanced: its verification refuses the signature time "
              "stamps it carries (status %u)",
              index, status);
  return CADES_E_VERIFY_STATUS + status;
}

// Enhances the signers at `indexes` that are not enhanced yet. Each is
// judged before any service is asked, and all their evidence is gathered
// before any is added, so that the refusal or failure of one leaves the
// message as it was.
BOOL EnhanceSigners(HCRYPTMSG message, const std::vector<DWORD>& indexes, const std::string& address) {
  CMS_ContentInfo* cms = mavik::MessageCms(message);
  if (cms == nullptr) return FALSE;
  std::vector<std::pair<DWORD, CMS_SignerInfo*>> unstamped;
  for (DWORD index : indexes) {
    CMS_SignerInfo* signer = SignerAt(cms, index);
    if (signer == nullptr) return FALSE;
    if (HasUnsigned(signer, kSignatureTimeStampOid)) {
      if (DWORD error = RefuseRefusedStamps(message, index, signer)) return Fail(error);
      continue;
    }
    if (DWORD error = RefuseCarriedEvidence(index, signer)) return Fail(error);
    unstamped.emplace_back(index, signer);
  }
  std::vector<std::pair<CMS_SignerInfo*, std::vector<Attribute>>> work;
  for (const auto& [index, signer] : unstamped) {
    std::vector<Attribute> attributes;
    if (DWORD error = BuildXLongType1(message, index, signer, address, attributes)) return Fail(error);
    work.emplace_back(signer, std::move(attributes));
  }
  for (const auto& [signer, attributes] : work) {
    for (const Attribute& attribute : attributes)
      if (!AddUnsigned(signer, attribute.first, attribute.second)) return Fail(CRYPT_E_BAD_ENCODE);
  }
  return TRUE;
}

DWORD SignerCount(HCRYPTMSG message) {
  CMS_ContentInfo* cms = mavik::MessageCms(message);
  STACK_OF(CMS_SignerInfo)* signers = cms == nullptr ? nullptr : CMS_get0_SignerInfos(cms);
  return signers == nullptr ? 0 : static_cast<DWORD>(sk_CMS_SignerInfo_num(signers));
}

}  // namespace
}  // namespace sellow

using namespace sellow;

extern "C" {

SELLOW_API HCRYPTMSG CadesMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags,
                                          const CADES_ENCODE_INFO* pEncodeInfo, LPSTR pszInnerContentObjID,
                                          PCMSG_STREAM_INFO pStreamInfo) {
  if ((dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0 || pEncodeInfo == nullptr ||
      pEncodeInfo->dwSize < sizeof(CADES_ENCODE_INFO) || pEncodeInfo->pSignedEncodeInfo == nullptr ||
      pszInnerContentObjID != nullptr || pStreamInfo != nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  return mavik::OpenSignedToEncode(dwFlags, pEncodeInfo->pSignedEncodeInfo, mavik::SignerStyle::cadesBes);
}

SELLOW_API BOOL CadesMsgEnhanceSignatureAll(HCRYPTMSG hCryptMsg, const CADES_SIGN_PARA* pSignPara) {
  std::string address;
  if (DWORD error = CheckSignPara(pSignPara, address)) return Fail(error);
  if (mavik::MessageCms(hCryptMsg) == nullptr) return FALSE;
  DWORD count = SignerCount(hCryptMsg);
  if (count == 0) return Fail(CRYPT_E_NO_SIGNER);
  std::vector<DWORD> indexes;
  for (DWORD i = 0; i < count; ++i) indexes.push_back(i);
  return EnhanceSigners(hCryptMsg, indexes, address);
}

SELLOW_API BOOL CadesMsgEnhanceSignature(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex,
                                         const CADES_SIGN_PARA* pSignPara) {
  std::string address;
  if (DWORD error = CheckSignPara(pSignPara, address)) return Fail(error);
  return EnhanceSigners(hCryptMsg, {dwSignerIndex}, address);
}

SELLOW_API BOOL CadesMsgAddEnhancedSignature(HCRYPTMSG hCryptMsg, const CADES_COSIGN_PARA* pCosignPara) {
  if (pCosignPara == nullptr || pCosignPara->dwSize < sizeof(CADES_COSIGN_PARA) ||
      pCosignPara->pSigner == nullptr)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  std::string address;
  if (DWORD error = CheckSignPara(pCosignPara->pCadesSignPara, address)) return Fail(error);
  PCCERT_CONTEXT context = mavik::CertContextOfInfo(pCosignPara->pSigner->pCertInfo);
  X509* certificate = context == nullptr ? nullptr : mavik::CertX509(context);
  if (certificate == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  // A co-signer that cannot be enhanced leaves the message as it was.
  return mavik::AddMessageSigner(hCryptMsg, pCosignPara->pSigner, mavik::SignerStyle::cadesBes, certificate,
                                 [&](DWORD added) { return EnhanceSigners(hCryptMsg, {added}, address); });
}

SELLOW_API BOOL CadesMsgIsType(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex, DWORD dwCadesType, BOOL* pbResult) {
  if (pbResult == nullptr || dwCadesType != CADES_X_LONG_TYPE_1)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  CMS_ContentInfo* cms = mavik::MessageCms(hCryptMsg);
  if (cms == nullptr) return FALSE;
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    *pbResult = FALSE;
    return TRUE;
  }
  CMS_SignerInfo* signer = SignerAt(cms, dwSignerIndex);
  if (signer == nullptr) return FALSE;
  *pbResult = HasUnsigned(signer, kSignatureTimeStampOid) ? TRUE : FALSE;
  return TRUE;
}

}  // extern "C"
