// The certificate, chain, message and store functions of libmavik20 for the
// CAdES library and mavikadm: each forwards to its call table (mavik_calls.h).
#include "mavik_calls.h"

namespace mavik {
namespace {

// Null means the certificate library did not load. Each function below therefore tests the table
// before using it and answers with its own failure value, so callers need no separate check.
const CertificateCalls* Calls() { return InternalCalls<CertificateCalls>(kCertificateLibrary); }

// True means refused: a store that cannot be judged counts as refused, and the refusal carries the
// store's name with the reason.
bool Unjudged(const std::string& name, Refusal& refusal) {
  refusal = {name, "cannot be judged: the certificate library did not load"};
  return true;
}

}  // namespace

// Null when the library did not load, so the result has to be tested before it reaches OpenSSL.
X509* CertX509(PCCERT_CONTEXT context) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->certX509(context) : nullptr;
}

PCCERT_CONTEXT CertContextFromX509(X509* certificate) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->certContextFromX509(certificate) : nullptr;
}

PCCERT_CONTEXT CertContextOfInfo(const CERT_INFO* info) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->certContextOfInfo(info) : nullptr;
}

// Without the table the result is an empty shared_ptr, which a caller must test before
// dereferencing.
std::shared_ptr<const TrustMaterial> CurrentTrustMaterial() {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->currentTrustMaterial() : nullptr;
}

// Without the table the answer is a nonzero error bit, so a chain that was not built cannot pass
// for one without errors. In that case `chain` and `errors` are left as the caller set them.
DWORD ChainErrorStatus(X509* certificate, const std::vector<X509*>& extraCertificates,
                       const std::shared_ptr<const CertificateIndex>& carried,
                       const ChainRevocationJudgement& revocation, time_t when, std::vector<X509Ptr>* chain,
                       ErrorsByDepth* errors) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr
             ? calls->chainErrorStatus(certificate, extraCertificates, carried, revocation, when, chain, errors)
             : CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
}

// Without the table this returns a null handle, the same value as a failed open.
HCRYPTMSG OpenSignedToEncode(DWORD flags, const CMSG_SIGNED_ENCODE_INFO* info, SignerStyle style) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->openSignedToEncode(flags, info, style) : nullptr;
}

CMS_ContentInfo* MessageCms(HCRYPTMSG message) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->messageCms(message) : nullptr;
}

std::shared_ptr<const CertificateIndex> MessageCertificates(HCRYPTMSG message) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->messageCertificates(message) : nullptr;
}

// Without the table the answer is FALSE and `then` is not run, so work placed in `then` must not
// be assumed done after a failure.
BOOL AddMessageSigner(HCRYPTMSG message, const CMSG_SIGNER_ENCODE_INFO* signer, SignerStyle style,
                      X509* certificate, const std::function<BOOL(DWORD added)>& then) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->addMessageSigner(message, signer, style, certificate, then) : FALSE;
}

std::shared_ptr<const CrlIndex> MessageCrls(HCRYPTMSG message) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->messageCrls(message) : nullptr;
}

// The fallback fills `refusal` too, so a caller can report the reason whenever the answer is true.
bool StoreRefused(Location location, const std::string& name, Refusal& refusal) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->storeRefused(location, name, refusal) : Unjudged(name, refusal);
}

bool StoreRefusedForEveryAccount(Location location, const std::string& name, Refusal& refusal) {
  const CertificateCalls* calls = Calls();
  return calls != nullptr ? calls->storeRefusedForEveryAccount(location, name, refusal) : Unjudged(name, refusal);
}

}  // namespace mavik
