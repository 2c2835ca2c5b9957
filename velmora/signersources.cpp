// The sources of signers' certificates: the CAdES certificate values of a
// message's signers, and the look-up by signer identifier.
#include "signersources.h"

#include <algorithm>
#include <cstring>

#include "cadescalls.h"
#include "velmora.h"

namespace velmora {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The name the steps that look for a signer's certificate trace under.
constexpr char kCallbackName[] = "CryptGetSignerCertificateCallback";

// The next certificate of `store` after `previous` (which it releases) that
// `signerId` names.
PCCERT_CONTEXT findNamed(HCERTSTORE store, CERT_INFO* signerId, PCCERT_CONTEXT previous) {
  return CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, signerId, previous);
}

// Whether DER puts `a` before `b` among the elements of a SET OF (X.690
// 11.6): their encodings compared octet by octet, the shorter first where
// one begins the other. A message's certificates are such a set, which any
// encoder may give in this order whatever order they came in: what is
// decided among several certificates of a message is decided in it.
bool comesFirstInDer(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  const int order = std::memcmp(a->pbCertEncoded, b->pbCertEncoded, std::min(a->cbCertEncoded, b->cbCertEncoded));
  return order < 0 || (order == 0 && a->cbCertEncoded < b->cbCertEncoded);
}

}  // namespace

bool sameEncoding(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a != nullptr && b != nullptr && a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

HCERTSTORE openCadesValues(HCRYPTMSG message) {
  DWORD signers = 0;
  DWORD size = sizeof signers;
  if (!CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size)) {
    VREPORT(kCallbackName);
    return nullptr;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr);
  if (store == nullptr) {
    VREPORT(kCallbackName);
    return nullptr;
  }
  for (DWORD k = 0; k < signers; ++k) {
    cades::CertificateValues values(message, k);
    if (!values.available()) continue;
    for (size_t v = 0; v < values.count(); ++v) {
      CertAddEncodedCertificateToStore(store, kEncoding, values.bytes(v), values.length(v),
                                       CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
  }
  return store;
}

std::vector<CertificateRef> SignerCertificateSources::named(CERT_INFO* signerId) {
  std::vector<CertificateRef> candidates;
  for (Source source : {Source::carried, Source::cadesValues, Source::addressBook}) {
    HCERTSTORE store = opened(source);
    if (store == nullptr) continue;
    for (CertificateRef found(findNamed(store, signerId, nullptr)); found;
         found.reset(findNamed(store, signerId, found.release())))
      candidates.emplace_back(CertDuplicateCertificateContext(found.get()));
    if (!candidates.empty()) break;
  }
  const auto inDerOrder = [](const CertificateRef& a, const CertificateRef& b) {
    return comesFirstInDer(a.get(), b.get());
  };
  std::stable_sort(candidates.begin(), candidates.end(), inDerOrder);
  const auto copies = [](const CertificateRef& a, const CertificateRef& b) { return sameEncoding(a.get(), b.get()); };
  candidates.erase(std::unique(candidates.begin(), candidates.end(), copies), candidates.end());
  if (candidates.size() > kMostNamed) candidates.resize(kMostNamed);
  return candidates;
}

}  // namespace velmora
