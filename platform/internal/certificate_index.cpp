#include "certificate_index.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace mavik {
namespace {

const std::vector<size_t> kNone;

// The content octets of 1.3.6.1.4.1.311.10.7.1 (szOID_KEYID_RDN).
const uint8_t kKeyIdRdnOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x07, 0x01};

void AppendElement(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& content) {
  out.push_back(tag);
  const size_t size = content.size();
  if (size < 0x80) {
    out.push_back(static_cast<uint8_t>(size));
  } else {
    std::vector<uint8_t> octets;
    for (size_t rest = size; rest != 0; rest >>= 8) octets.insert(octets.begin(), static_cast<uint8_t>(rest));
    out.push_back(static_cast<uint8_t>(0x80 | octets.size()));
    out.insert(out.end(), octets.begin(), octets.end());
  }
  out.insert(out.end(), content.begin(), content.end());
}

// Reads the element at `at` that must carry `tag` and end at `end`; its
// content is [at, end) afterwards.
bool EnterOnly(const uint8_t* data, size_t& at, size_t end, uint8_t tag) {
  if (end - at < 2 || data[at] != tag) return false;
  size_t length = data[at + 1];
  at += 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > sizeof(size_t) || end - at < count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | data[at++];
  }
  return end - at == length;
}

unsigned long NameHash(const X509_NAME* name) {
  int ok = 0;
  const unsigned long hash = name == nullptr ? 0 : X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  ERR_clear_error();
  return ok ? hash : 0;
}

std::string Sha1Key(X509* certificate) {
  unsigned char sha1[20];
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha1(), sha1, &size) != 1) size = 0;
  return std::string(reinterpret_cast<const char*>(sha1), size);
}

std::string StringKey(const ASN1_STRING* value) {
  if (value == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

std::string IssuerSerialKey(const X509_NAME* issuer, const ASN1_INTEGER* serial) {
  const unsigned long hash = NameHash(issuer);
  std::string key(reinterpret_cast<const char*>(&hash), sizeof hash);
  key += ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER ? '-' : '+';
  return key + StringKey(serial);
}

template <typename Map, typename Key>
void AddPosition(Map& index, const Key& key, size_t position, size_t most) {
  std::vector<size_t>& positions = index[key];
  if (positions.size() < most) positions.push_back(position);
}

template <typename Map, typename Key>
const std::vector<size_t>& Find(const Map& index, const Key& key) {
  auto found = index.find(key);
  return found == index.end() ? kNone : found->second;
}

}  // namespace

std::vector<uint8_t> DerElement(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out;
  AppendElement(out, tag, content);
  return out;
}

std::vector<uint8_t> KeyIdName(const uint8_t* keyId, size_t size) {
  std::vector<uint8_t> value = DerElement(0x06, std::vector<uint8_t>(kKeyIdRdnOid, kKeyIdRdnOid + sizeof kKeyIdRdnOid));
  AppendElement(value, 0x04, std::vector<uint8_t>(keyId, keyId + size));
  return DerElement(0x30, DerElement(0x31, DerElement(0x30, value)));
}

bool KeyIdOfName(const uint8_t* name, size_t size, std::string& keyId) {
  if (name == nullptr) return false;
  size_t at = 0;
  if (!EnterOnly(name, at, size, 0x30) || !EnterOnly(name, at, size, 0x31) || !EnterOnly(name, at, size, 0x30))
    return false;
  const size_t oidEnd = at + 2 + sizeof kKeyIdRdnOid;
  if (size < oidEnd || !EnterOnly(name, at, oidEnd, 0x06) ||
      std::memcmp(name + at, kKeyIdRdnOid, sizeof kKeyIdRdnOid) != 0)
    return false;
  at = oidEnd;
  if (!EnterOnly(name, at, size, 0x04)) return false;
  keyId.assign(reinterpret_cast<const char*>(name + at), size - at);
  return true;
}

CertificateIndex::~CertificateIndex() {
  for (X509* certificate : certificates_) X509_free(certificate);
}

void CertificateIndex::Add(X509* certificate) {
  if (certificate == nullptr) return;
  const std::string sha1 = Sha1Key(certificate);
  const size_t position = certificates_.size();
  X509_up_ref(certificate);
  certificates_.push_back(certificate);
  if (!sha1.empty()) AddPosition(bySha1_, sha1, position, mostCandidates_);
  AddPosition(bySubject_, NameHash(X509_get_subject_name(certificate)), position, mostCandidates_);
  AddPosition(byIssuerSerial_, IssuerSerialKey(X509_get_issuer_name(certificate), X509_get0_serialNumber(certificate)),
              position, mostCandidates_);
  if (const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(certificate))
    AddPosition(byKeyId_, StringKey(keyId), position, mostCandidates_);
  ERR_clear_error();
}

bool CertificateIndex::Contains(X509* certificate) const {
  const std::string sha1 = Sha1Key(certificate);
  return !sha1.empty() && bySha1_.count(sha1) != 0;
}

const std::vector<size_t>& CertificateIndex::WithSha1(const std::string& sha1) const { return Find(bySha1_, sha1); }

const std::vector<size_t>& CertificateIndex::WithSubject(const X509_NAME* name) const {
  return Find(bySubject_, NameHash(name));
}

const std::vector<size_t>& CertificateIndex::WithKeyId(const std::string& keyId) const {
  return Find(byKeyId_, keyId);
}

const std::vector<size_t>& CertificateIndex::Named(const ASN1_OCTET_STRING* keyId, const X509_NAME* issuer,
                                                   const ASN1_INTEGER* serial) const {
  if (keyId != nullptr) return WithKeyId(StringKey(keyId));
  if (issuer == nullptr || serial == nullptr) return kNone;
  return Find(byIssuerSerial_, IssuerSerialKey(issuer, serial));
}

}  // namespace mavik
