// The sources of signers' certificates: the CAdES certificate values of a
// message's signers, and the look-up by signer identifier.
#include "signersources.h"

#include <cstring>

#include "cadescalls.h"
#include "velmora.h"

namespace velmora {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The name the steps that look for a signer's certificate trace under.
constexpr char kCallbackName[] = "CryptGetSignerCertificateCallback";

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

PCCERT_CONTEXT SignerCertificateSources::findNamed(HCERTSTORE store, CERT_INFO* signerId, PCCERT_CONTEXT previous) {
  return CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, signerId, previous);
}

}  // namespace velmora
