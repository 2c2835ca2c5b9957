// The certificate verification will take for a co-signer's record, found
// with verification's own look-up over the message as co-signing leaves it.
#include "cosigned.h"

#include <algorithm>
#include <cstring>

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

// The encodings of the message's certificates once, in DER order, for
// every candidate.
bool CoSignedMessage::readCertificates() {
  if (read_) return true;
  DWORD count = 0;
  DWORD size = sizeof count;
  if (!CryptMsgGetParam(message_, CMSG_CERT_COUNT_PARAM, 0, &count, &size)) return false;
  certificates_.resize(count);
  for (DWORD i = 0; i < count; ++i) {
    if (!readIndexedParam(message_, CMSG_CERT_PARAM, i, certificates_[i])) return false;
  }
  std::stable_sort(certificates_.begin(), certificates_.end(), comesFirstInDer);
  read_ = true;
  return true;
}

// The certificates the co-signed message will carry, in its order: the
// message's, with the candidate in its place among them where co-signing
// adds it. Null when the store cannot be made.
HCERTSTORE CoSignedMessage::certificatesWith(const CERT_CONTEXT* candidate) const {
  StoreHandle store(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr));
  if (!store) return nullptr;
  const Encoding added = encodingOf(candidate);
  bool placed = !addsCertificate_;
  for (const Encoding& certificate : certificates_) {
    if (!placed && !comesFirstInDer(certificate, added)) {
      if (!addTo(store.get(), added)) return nullptr;
      placed = true;
    }
    if (!addTo(store.get(), certificate)) return nullptr;
  }
  if (!placed && !addTo(store.get(), added)) return nullptr;
  return store.release();
}

CertificateRef CoSignedMessage::certificateTakenFor(const CERT_CONTEXT* candidate) {
  if (!readCertificates()) return {};
  StoreHandle carried(certificatesWith(candidate));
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
