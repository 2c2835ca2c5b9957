// The certificate verification will take for a co-signer's record, found
// with verification's own look-up over the message as co-signing leaves it.
#include "cosigned.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "message.h"
#include "signersources.h"

namespace velmora {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

using Encoding = std::vector<BYTE>;

Encoding encodingOf(const CERT_CONTEXT* certificate) {
  return Encoding(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded);
}

// Whether DER puts `a` before `b` among the elements of a SET OF (X.690
// 11.6): their encodings compared octet by octet, the shorter first where
// one begins the other. Co-signing encodes the whole message again, so its
// certificates come out in this order, whatever order they came in.
bool comesFirstInDer(const Encoding& a, const Encoding& b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order < 0 || (order == 0 && a.size() < b.size());
}

bool sameBlob(const CRYPTOAPI_BLOB& a, const CRYPTOAPI_BLOB& b) {
  return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

// Whether two certificates hold the same public key: the same whole
// SubjectPublicKeyInfo, algorithm, parameters and key, so that a signature
// one verifies the other verifies too.
bool sameKey(const CERT_CONTEXT* a, const CERT_CONTEXT* b) {
  const CERT_PUBLIC_KEY_INFO& first = a->pCertInfo->SubjectPublicKeyInfo;
  const CERT_PUBLIC_KEY_INFO& second = b->pCertInfo->SubjectPublicKeyInfo;
  const char* firstOid = first.Algorithm.pszObjId;
  const char* secondOid = second.Algorithm.pszObjId;
  return firstOid != nullptr && secondOid != nullptr && std::strcmp(firstOid, secondOid) == 0 &&
         sameBlob(first.Algorithm.Parameters, second.Algorithm.Parameters) &&
         first.PublicKey.cUnusedBits == second.PublicKey.cUnusedBits &&
         sameBlob({first.PublicKey.cbData, first.PublicKey.pbData}, {second.PublicKey.cbData, second.PublicKey.pbData});
}

bool addTo(HCERTSTORE store, const Encoding& certificate) {
  return CertAddEncodedCertificateToStore(store, kEncoding, certificate.data(), static_cast<DWORD>(certificate.size()),
                                          CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
}

// A memory store that holds `certificate` alone; null when it cannot be
// made.
HCERTSTORE storeOf(const CERT_CONTEXT* certificate) {
  StoreHandle store(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr));
  if (!store || !addTo(store.get(), encodingOf(certificate))) return nullptr;
  return store.release();
}

}  // namespace

CoSignedMessage::CoSignedMessage(HCRYPTMSG message, bool addsCertificate, bool namesCertificate)
    : message_(message),
      store_(openMessageStore(message)),
      addsCertificate_(addsCertificate),
      namesCertificate_(namesCertificate) {}

// The certificates of the co-signed message that the candidate's issuer
// and serial number name, in its order: those the message carries (as
// verification reads them, from the store of the message, which passes
// over one that does not decode), with the candidate among them where
// co-signing adds it. DER orders the whole set as it orders these, so the
// look-up, which offers only the certificates named, offers them as it
// will in the co-signed message. Null when the store cannot be made.
HCERTSTORE CoSignedMessage::namedWith(const CERT_CONTEXT* candidate) const {
  std::vector<Encoding> named;
  if (addsCertificate_) named.push_back(encodingOf(candidate));
  for (CertificateRef found(SignerCertificateSources::findNamed(store_.get(), candidate->pCertInfo, nullptr)); found;
       found.reset(SignerCertificateSources::findNamed(store_.get(), candidate->pCertInfo, found.release()))) {
    named.push_back(encodingOf(found.get()));
  }
  std::stable_sort(named.begin(), named.end(), comesFirstInDer);
  StoreHandle store(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr));
  if (!store) return nullptr;
  for (const Encoding& certificate : named)
    if (!addTo(store.get(), certificate)) return nullptr;
  return store.release();
}

CertificateRef CoSignedMessage::certificateTakenFor(const CERT_CONTEXT* candidate) {
  if (!store_) return {};
  StoreHandle carried(namedWith(candidate));
  if (!carried) return {};
  SignerCertificateSources sources([&carried] { return carried.release(); },
                                   [this] { return openCadesValues(message_); },
                                   [candidate] { return storeOf(candidate); });
  CertificateRef taken;
  sources.offer(candidate->pCertInfo, [&](PCCERT_CONTEXT named) {
    if (!sameKey(named, candidate) || (namesCertificate_ && !sameEncoding(named, candidate))) return false;
    taken.reset(CertDuplicateCertificateContext(named));
    return true;
  });
  return taken;
}

}  // namespace velmora
