// Verification of CAdES signers under the library's default policy: what a
// signer carries is checked, and the first failing check names the status.
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "mavik_internal.h"
#include "mavik_msg.h"
#include "revocation.h"
#include "sellow/cades.h"
#include "signed_attributes.h"
#include "signer_attributes.h"
#include "signer_judgement.h"
#include "tsp_client.h"

namespace sellow {
namespace {

using mavik::Fail;

struct VerificationRecord {
  CADES_VERIFICATION_INFO info;
  FILETIME signingTime;
  FILETIME stampTime;
};

FILETIME FileTimeOf(time_t when) {
  constexpr uint64_t kEpochDifference = 11644473600ull;  // 1601-01-01 to 1970-01-01
  uint64_t ticks = (static_cast<uint64_t>(when) + kEpochDifference) * 10000000ull;
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(ticks);
  out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return out;
}

struct Findings {
  DWORD status = CADES_VERIFY_SUCCESS;
  X509* signer = nullptr;  // borrowed from the pool
  bool hasSigningTime = false;
  time_t signingTime = 0;
  bool hasStampTime = false;
  time_t stampTime = 0;
};

// The X-Long Type 1 attributes of a signer, as encoded and as read.
struct Evidence {
  std::vector<Bytes> stampAttributes;  // in DER order
  Bytes certificateRefsAttribute, revocationRefsAttribute;
  std::vector<X509Ptr> certificates;
  std::vector<CrlPtr> crls;
  HashRefs certificateRefs;
  HashRefs revocationRefs;
};

// False when an attribute is missing or does not parse.
bool ReadEvidence(CMS_SignerInfo* signer, Evidence& out) {
  Bytes certificateRefs, revocationRefs, certificateValues, revocationValues;
  out.stampAttributes = UnsignedAttributesInDerOrder(signer, kSignatureTimeStampOid);
  return !out.stampAttributes.empty() &&
         UnsignedValue(signer, kCertificateRefsOid, certificateRefs, &out.certificateRefsAttribute) &&
         UnsignedValue(signer, kRevocationRefsOid, revocationRefs, &out.revocationRefsAttribute) &&
         UnsignedValue(signer, kCertificateValuesOid, certificateValues) &&
         UnsignedValue(signer, kRevocationValuesOid, revocationValues) &&
         ParseCertificateValues(certificateValues, out.certificates) &&
         ParseRevocationValues(revocationValues, out.crls) &&
         ParseCertificateRefs(certificateRefs, out.certificateRefs) &&
         ParseRevocationRefs(revocationRefs, out.revocationRefs);
}

// Every reference names a value the signer carries.
bool RefsMatchValues(const Evidence& evidence) {
  std::vector<Bytes> certificates;
  for (const X509Ptr& certificate : evidence.certificates)
    certificates.push_back(EncodeCertificate(certificate.get()));
  std::vector<Bytes> crls;
  for (const CrlPtr& crl : evidence.crls) crls.push_back(EncodeCrl(crl.get()));
  return RefsMatch(evidence.certificateRefs, certificates) && RefsMatch(evidence.revocationRefs, crls);
}

// RFC 5126 6.3.5: a CAdES-C time stamp covers the signature value, every
// signature time stamp attribute and the reference attributes, encoded.
// The time stamps are taken in DER order, the order of a DER encoding of
// the signer, so that what they cover does not change with the order a
// message carries them in. Every CAdES-C time stamp the signer carries
// must cover them; what they cover is hashed once per digest their
// imprints name, however many there are.
bool CadesCStampsCover(CMS_SignerInfo* signer, const Evidence& evidence, const EvidencePool& pool) {
  std::vector<Bytes> parts = {SignatureValue(signer)};
  parts.insert(parts.end(), evidence.stampAttributes.begin(), evidence.stampAttributes.end());
  parts.push_back(evidence.certificateRefsAttribute);
  parts.push_back(evidence.revocationRefsAttribute);
  StampedData covered(der::Concat(parts));
  const std::vector<Bytes> stamps = UnsignedValues(signer, kCadesCTimeStampOid);
  bool covers = !stamps.empty();
  // Each one is checked, so that each one refused is traced.
  for (const Bytes& stamp : stamps) covers = VerifyTimeStampToken(stamp, covered, pool, nullptr) == 0 && covers;
  return covers;
}

// Status 1 for CAdES attributes of no CAdES form, traced with why: before
// anything they hold is read, since what such a signer carries means
// nothing, whichever of its attributes comes first.
DWORD CheckForm(CMS_SignerInfo* signer, DWORD index) {
  const std::string fault = UnsignedFormFault(signer);
  if (fault.empty()) return CADES_VERIFY_SUCCESS;
  MAVIK_TRACE("#error#: signer %u of the message has no CAdES form: %s", index, fault.c_str());
  return CADES_VERIFY_INVALID_REFS_AND_VALUES;
}

// Status 1 for incomplete or unreadable attributes, 4 when references and
// values differ, 9 when the CAdES-C time stamp does not cover them.
DWORD CheckEvidence(CMS_SignerInfo* signer, const EvidencePool& pool) {
  if (CarriedEvidence(signer).empty()) return CADES_VERIFY_SUCCESS;
  Evidence evidence;
  if (!ReadEvidence(signer, evidence)) return CADES_VERIFY_INVALID_REFS_AND_VALUES;
  if (!RefsMatchValues(evidence)) return CADES_VERIFY_REFS_AND_VALUES_NO_MATCH;
  if (!CadesCStampsCover(signer, evidence, pool)) return CADES_VERIFY_INVALID_CADES_C_TIMESTAMP;
  return CADES_VERIFY_SUCCESS;
}

// The revocation of a signer's chain as its verification judges it, on
// each chain the search for one tries: every certificate of a chain that
// OpenSSL's checks passed, below its anchor, needs a CRL of its issuer from
// the signer's evidence current at the time judged, and none of its
// issuer's CRLs may show it revoked by then (a missing CRL fails the
// signer, where a time-stamp authority is taken). The first that fails
// refuses the chain at its depth, traced as the signer's at `index`: a
// revocation with the CRL that shows it, an unknown status with why no CRL
// vouched.
class SignerRevocation : public mavik::ChainRevocationJudgement {
 public:
  SignerRevocation(DWORD index, const EvidencePool& pool) : index_(index), pool_(pool) {}

  std::string Key() const override {
    std::string key = "signer";
    key.append(reinterpret_cast<const char*>(&index_), sizeof index_);
    key += pool_.CrlsFingerprint();
    return key;
  }

  void Judge(const std::vector<X509*>& built, time_t when, mavik::ErrorsByDepth& errors,
             std::vector<std::string>& refusals, std::vector<X509_CRL*>& read) const override {
    if (!errors.empty()) return;  // no chain, whose revocation would say nothing
    read = pool_.Crls(built);
    const size_t belowAnchor = built.empty() ? 0 : built.size() - 1;
    const std::vector<mavik::RevocationFinding> findings = mavik::ChainRevocation(built, belowAnchor, read, when);
    for (size_t depth = 0; depth < findings.size(); ++depth) {
      if (findings[depth].status == mavik::Revocation::good) continue;
      const bool revoked = findings[depth].status == mavik::Revocation::revoked;
      errors[static_cast<int>(depth)] |= revoked ? kRevoked : kUnknown;
      refusals.push_back(
          "signer " + std::to_string(index_) + " of the message: " +
          (revoked ? mavik::RevocationRefusal(built, depth, findings[depth], kSigner, "the time judged", when)
                   : mavik::RevocationUnknown(built, depth, findings[depth], kSigner, "the time judged", when)));
      return;
    }
  }

  // The verification status and the failure in a few words of a chain
  // refused for its revocation (`errors`, by depth); none for one refused
  // otherwise.
  static std::optional<std::pair<DWORD, std::string>> Refusal(const std::vector<X509*>& chain,
                                                              const mavik::ErrorsByDepth& errors) {
    if (errors.size() != 1) return std::nullopt;
    const auto [depth, bits] = *errors.begin();
    if (bits != kRevoked && bits != kUnknown) return std::nullopt;
    const std::string what = mavik::ChainMemberText(chain, static_cast<size_t>(depth), kSigner);
    return std::make_pair(depth == 0 ? CADES_VERIFY_END_CERT_REVOCATION : CADES_VERIFY_CHAIN_CERT_REVOCATION,
                          bits == kRevoked ? what + " is revoked" : "no CRL at hand vouches for " + what);
  }

 private:
  static constexpr DWORD kRevoked = CERT_TRUST_IS_REVOKED;
  static constexpr DWORD kUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  static constexpr const char* kSigner = "the signer certificate";

  DWORD index_;
  const EvidencePool& pool_;
};

// Every signature time stamp the signer carries must verify, and `earliest`
// gets the earliest of their times: each proves the signature existed then, so
// the earliest proves the most, and no order of the time stamps changes
// which one that is. A signer without one passes.
bool SignatureStampsVerify(CMS_SignerInfo* signer, const EvidencePool& pool, std::optional<time_t>& earliest) {
  StampedData signature(SignatureValue(signer));
  bool verified = true;
  // Each one is checked, so that each one refused is traced.
  for (const Bytes& token : UnsignedValues(signer, kSignatureTimeStampOid)) {
    time_t stampTime = 0;
    if (VerifyTimeStampToken(token, signature, pool, &stampTime) != 0) verified = false;
    else if (!earliest || stampTime < *earliest) earliest = stampTime;
  }
  if (!verified) earliest.reset();
  return verified;
}

// RFC 5280 4.2.1.3 and 4.2.1.12: a certificate that restricts its key to
// other uses does not let it sign data. keyUsage, when present, must allow
// digitalSignature or nonRepudiation; extendedKeyUsage, when present, some
// purpose besides server authentication, code signing, time stamping and
// OCSP signing (anyExtendedKeyUsage, emailProtection, clientAuth and the
// purposes of qualified certificates among them).
bool MaySignData(X509* certificate) {
  // Every bit without the extension; none when the extensions do not decode.
  if ((X509_get_key_usage(certificate) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0) return false;
  int critical = -1;
  auto* purposes =
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, &critical, nullptr));
  if (purposes == nullptr) return critical == -1;  // else repeated, or not decodable
  bool allowed = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(purposes) && !allowed; ++i) {
    const int purpose = OBJ_obj2nid(sk_ASN1_OBJECT_value(purposes, i));
    allowed = purpose != NID_server_auth && purpose != NID_code_sign && purpose != NID_time_stamp &&
              purpose != NID_OCSP_sign;
  }
  EXTENDED_KEY_USAGE_free(purposes);
  return allowed;
}

// Why the chain of the signer's certificate did not validate at `when`
// (its error status `errors`), in a few words: the certificate's own
// validity when `when` is outside it, the chain's status otherwise.
std::string ChainFault(X509* certificate, DWORD errors, time_t when) {
  const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
  const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
  const std::string validity =
      " (valid from " + mavik::TimeText(notBefore) + " to " + mavik::TimeText(notAfter) + ")";
  const bool early = ASN1_TIME_cmp_time_t(notBefore, when) == 1;
  const bool late = ASN1_TIME_cmp_time_t(notAfter, when) == -1;
  ERR_clear_error();
  if (early) return "the signer certificate is not valid yet" + validity;
  if (late) return "the signer certificate has expired" + validity;
  char status[16];
  std::snprintf(status, sizeof status, "0x%X", static_cast<unsigned>(errors));
  return std::string("the signer certificate's chain does not validate (chain status ") + status + ")";
}

}  // namespace

// Use, chain and revocation. A certificate not valid for signing data fails
// as a chain that is not valid for the use does. Revocation is judged on
// each chain the search for one tries, as OpenSSL's checks are, and the
// chain taken is one that passes both where any at hand does; so no
// certificate of another validity, no revoked twin of a CA, and no order of
// the certificates at hand, decides the signer.
SignerJudgement JudgeSigner(X509* certificate, DWORD index, const EvidencePool& pool, time_t when) {
  SignerJudgement judgement;
  judgement.certificate = certificate;
  if (!MaySignData(certificate)) {
    judgement.status = CADES_VERIFY_NO_CHAIN;
    judgement.why = "the signer certificate does not let its key sign data";
    return judgement;
  }
  // The message's certificates go as the message's, so that its signers
  // share what their chains find among them; the signer's own values, few,
  // go as they are.
  std::vector<X509*> own;
  for (size_t position = 0; position < pool.own.size(); ++position) own.push_back(pool.own.at(position));
  const SignerRevocation revocation(index, pool);
  mavik::ErrorsByDepth byDepth;
  const DWORD errors =
      mavik::ChainErrorStatus(certificate, own, pool.message, revocation, when, &judgement.chain, &byDepth);
  if (errors == 0) return judgement;
  if (when == 0) when = time(nullptr);
  const auto revoked = SignerRevocation::Refusal(mavik::Borrowed(judgement.chain), byDepth);
  if (revoked) {
    std::tie(judgement.status, judgement.why) = *revoked;
  } else {
    judgement.status = CADES_VERIFY_NO_CHAIN;
    judgement.why = ChainFault(certificate, errors, when);
  }
  return judgement;
}

DWORD JudgeSignatureStamps(CMS_SignerInfo* signer, DWORD index, const EvidencePool& pool,
                           std::optional<time_t>& stampTime) {
  stampTime.reset();
  if (DWORD status = CheckForm(signer, index)) return status;
  if (!SignatureStampsVerify(signer, pool, stampTime)) return CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP;
  return CADES_VERIFY_SUCCESS;
}

SignerJudgement JudgeCandidates(const std::vector<X509*>& candidates, DWORD index, const EvidencePool& pool,
                                time_t when) {
  SignerJudgement first;
  first.status = CADES_VERIFY_SIGNER_NOT_FOUND;
  for (X509* candidate : candidates) {
    SignerJudgement judged = JudgeSigner(candidate, index, pool, when);
    if (judged.status == CADES_VERIFY_SUCCESS) return judged;
    if (first.certificate == nullptr) first = std::move(judged);
  }
  return first;
}

namespace {

DWORD CheckSigner(HCRYPTMSG message, CMS_ContentInfo* cms, DWORD index, const EvidencePool& pool, Findings& out) {
  CMS_SignerInfo* signer = SignerAt(cms, index);
  out.hasSigningTime = SigningTime(signer, out.signingTime);
  // Never the certificate an earlier verification call attached to the
  // SignerInfo: only what the message and the stores say counts.
  const SignerCertificate found = LookUpSignerCertificate(message, index, signer, pool);
  out.signer = found.signing() != nullptr ? found.signing() : found.named;
  if (out.signer == nullptr) return CADES_VERIFY_SIGNER_NOT_FOUND;
  if (!mavik::ContentTypeAttributeHolds(cms, signer)) return CADES_VERIFY_INVALID_CONTENT_TYPE;
  if (found.signing() == nullptr) return CADES_VERIFY_INVALID_SIGNATURE;
  std::optional<time_t> stampTime;
  if (DWORD status = JudgeSignatureStamps(signer, index, pool, stampTime)) return status;
  out.hasStampTime = stampTime.has_value();
  out.stampTime = stampTime.value_or(0);
  if (DWORD status = CheckEvidence(signer, pool)) return status;
  // At the time the time stamp proves, if any; else now (0).
  const SignerJudgement judged =
      JudgeCandidates(found.candidates, index, pool, out.hasStampTime ? out.stampTime : 0);
  out.signer = judged.certificate;
  return judged.status;
}

PCADES_VERIFICATION_INFO MakeRecord(const Findings& findings) {
  auto* record = new (std::nothrow) VerificationRecord();
  if (record == nullptr) return nullptr;
  record->info.dwSize = sizeof(CADES_VERIFICATION_INFO);
  record->info.dwStatus = findings.status;
  if (findings.signer != nullptr) record->info.pSignerCert = mavik::CertContextFromX509(findings.signer);
  if (findings.hasSigningTime) {
    record->signingTime = FileTimeOf(findings.signingTime);
    record->info.pSigningTime = &record->signingTime;
  }
  if (findings.hasStampTime) {
    record->stampTime = FileTimeOf(findings.stampTime);
    record->info.pSignatureTimeStampTime = &record->stampTime;
  }
  return &record->info;
}

}  // namespace
}  // namespace sellow

using namespace sellow;

extern "C" {

SELLOW_API BOOL CadesMsgVerifySignature(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex,
                                        const void* pVerificationPara,
                                        PCADES_VERIFICATION_INFO* ppVerificationInfo) {
  if (ppVerificationInfo == nullptr || pVerificationPara != nullptr)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  *ppVerificationInfo = nullptr;
  CMS_ContentInfo* cms = mavik::MessageCms(hCryptMsg);
  if (cms == nullptr) return FALSE;
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) return Fail(CRYPT_E_INVALID_MSG_TYPE);
  CMS_SignerInfo* signer = SignerAt(cms, dwSignerIndex);
  if (signer == nullptr) return FALSE;

  // The findings borrow the signer's certificate from the pool.
  EvidencePool pool;
  pool.LoadSigner(hCryptMsg, signer);
  Findings findings;
  findings.status = CheckSigner(hCryptMsg, cms, dwSignerIndex, pool, findings);
  ERR_clear_error();
  *ppVerificationInfo = MakeRecord(findings);
  if (*ppVerificationInfo == nullptr) return Fail(NTE_NO_MEMORY);
  if (findings.status != CADES_VERIFY_SUCCESS) return Fail(CADES_E_VERIFY_STATUS + findings.status);
  return TRUE;
}

SELLOW_API BOOL CadesFreeVerificationInfo(PCADES_VERIFICATION_INFO pVerificationInfo) {
  if (pVerificationInfo == nullptr) return TRUE;
  auto* record = reinterpret_cast<VerificationRecord*>(pVerificationInfo);
  if (record->info.pSignerCert != nullptr) CertFreeCertificateContext(record->info.pSignerCert);
  delete record;
  return TRUE;
}

SELLOW_API BOOL CadesMsgGetCertificateValues(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex,
                                             PCADES_BLOB_ARRAY* ppCertValues) {
  if (ppCertValues == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  *ppCertValues = nullptr;
  CMS_ContentInfo* cms = mavik::MessageCms(hCryptMsg);
  if (cms == nullptr) return FALSE;
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) return Fail(CRYPT_E_INVALID_MSG_TYPE);
  CMS_SignerInfo* signer = SignerAt(cms, dwSignerIndex);
  if (signer == nullptr) return FALSE;
  std::vector<X509Ptr> certificates;
  if (!HasUnsigned(signer, kCertificateValuesOid)) return Fail(CRYPT_E_NOT_FOUND);
  if (!CarriedCertificates(signer, certificates)) return Fail(CRYPT_E_ASN1_BADTAG);

  // One block: the array head, the blobs, then the encodings.
  std::vector<Bytes> encoded;
  size_t size = sizeof(CADES_BLOB_ARRAY) + sizeof(CRYPT_DATA_BLOB) * certificates.size();
  for (const X509Ptr& certificate : certificates) {
    encoded.push_back(EncodeCertificate(certificate.get()));
    size += encoded.back().size();
  }
  auto* block = static_cast<uint8_t*>(calloc(1, size));
  if (block == nullptr) return Fail(NTE_NO_MEMORY);
  auto* array = reinterpret_cast<CADES_BLOB_ARRAY*>(block);
  auto* blobs = reinterpret_cast<CRYPT_DATA_BLOB*>(block + sizeof(CADES_BLOB_ARRAY));
  uint8_t* data = block + sizeof(CADES_BLOB_ARRAY) + sizeof(CRYPT_DATA_BLOB) * certificates.size();
  array->cBlob = static_cast<DWORD>(encoded.size());
  array->rgBlob = blobs;
  for (size_t i = 0; i < encoded.size(); ++i) {
    std::memcpy(data, encoded[i].data(), encoded[i].size());
    blobs[i].cbData = static_cast<DWORD>(encoded[i].size());
    blobs[i].pbData = data;
    data += encoded[i].size();
  }
  *ppCertValues = array;
  return TRUE;
}

SELLOW_API BOOL CadesFreeBlobArray(PCADES_BLOB_ARRAY pBlobArray) {
  free(pBlobArray);
  return TRUE;
}

}  // extern "C"
