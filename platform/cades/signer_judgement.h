// How the CAdES library judges a signer's certificate at a time: at
// verification at the time its signature time stamp proves (now without
// one), at enhancement at the time of the token a service gave, before that
// token is used. One judgement for both, so that a signer is enhanced only
// with a token at whose time its verification takes it. Likewise one
// judgement of the time stamps a signer carries, so that a signer whose
// verification refuses them is not left alone as if enhanced.
#ifndef SELLOW_SIGNER_JUDGEMENT_H
#define SELLOW_SIGNER_JUDGEMENT_H

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "evidence.h"
#include "mavik/wincrypt.h"

namespace sellow {

struct SignerJudgement {
  // CADES_VERIFY_SUCCESS, or the status verification gives:
  // CADES_VERIFY_NO_CHAIN, CADES_VERIFY_END_CERT_REVOCATION or
  // CADES_VERIFY_CHAIN_CERT_REVOCATION.
  DWORD status = 0;
  std::string why;               // the failure in a few words of the trace; empty on success
  std::vector<X509Ptr> chain;    // the chain validated at that time, the certificate first; empty when none was
  X509* certificate = nullptr;   // the certificate judged (borrowed)
};

// The certificate's use (it must let its key sign data), its chain to a
// Root anchor at `when` with the certificates of `pool`, and the revocation
// of that very chain by the CRLs of `pool` at `when`, each certificate below
// the anchor needing a CRL of its issuer that vouches for it. A revocation
// is traced as that of the signer at `index` of the message. `when` 0 is
// now, as the chain engine takes it: a judgement of now is kept for the
// calls to come until a time that could change it comes (a validity bound
// of the chain or of a CRL read, a revocation date), where one of a given
// time is kept for that time alone.
SignerJudgement JudgeSigner(X509* certificate, DWORD index, const EvidencePool& pool, time_t when);

// The signer's CAdES form and its signature time stamps, as its
// verification judges them before its evidence: status 1 when its CAdES
// attributes are of no CAdES form, 3 when any signature time stamp it
// carries does not verify, each traced with why; CADES_VERIFY_SUCCESS
// otherwise, `stampTime` then the earliest of their times (none without
// one). `pool` is the signer's evidence (EvidencePool::LoadSigner), so that
// a certificate among its values can complete an authority's chain and a
// CRL among them show an authority revoked.
DWORD JudgeSignatureStamps(CMS_SignerInfo* signer, DWORD index, const EvidencePool& pool,
                           std::optional<time_t>& stampTime);

// The signer's certificate among `candidates`, the certificates its
// look-up found whose key verifies its signature (LookUpSignerCertificate),
// in the order it gives them: the first that JudgeSigner accepts at `when`,
// so that the signer counts where any of them would; where none is, the
// first, with its failure. Status CADES_VERIFY_SIGNER_NOT_FOUND without
// candidates.
SignerJudgement JudgeCandidates(const std::vector<X509*>& candidates, DWORD index, const EvidencePool& pool,
                                time_t when);

}  // namespace sellow

#endif
