// The uses a certificate allows its key: the intended key usage and the
// extended key usage, as its extensions state them. The platform keeps no
// usage properties, so the extension is the whole answer.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "certificate.h"

namespace mavik {
namespace {

// The first extension of that type, as CryptoAPI takes it.
const CERT_EXTENSION* FindExtension(const CERT_INFO& info, const char* oid) {
  if (info.rgExtension == nullptr) return nullptr;
  for (DWORD i = 0; i < info.cExtension; ++i) {
    const CERT_EXTENSION& extension = info.rgExtension[i];
    if (extension.pszObjId != nullptr && std::strcmp(extension.pszObjId, oid) == 0) return &extension;
  }
  return nullptr;
}

// The value of an extension decoded by `decode`; null unless it is one
// whole element of that type.
template <typename T>
T* DecodeExtension(const CERT_EXTENSION& extension, T* (*decode)(T**, const unsigned char**, long),
                   void (*release)(T*)) {
  const unsigned char* begin = extension.Value.pbData;
  if (begin == nullptr) return nullptr;
  const unsigned char* cursor = begin;
  T* value = decode(nullptr, &cursor, static_cast<long>(extension.Value.cbData));
  ERR_clear_error();
  if (value != nullptr && cursor != begin + extension.Value.cbData) {
    release(value);
    return nullptr;
  }
  return value;
}

// CERT_ENHKEY_USAGE under CryptoAPI's size protocol, in one block of the
// caller's: the structure, the array of text pointers, the texts.
BOOL WriteEnhancedKeyUsage(const std::vector<std::string>& oids, PCERT_ENHKEY_USAGE usage, DWORD* size) {
  const size_t arrayAt = sizeof(CERT_ENHKEY_USAGE);
  const size_t textAt = arrayAt + oids.size() * sizeof(LPSTR);
  size_t total = textAt;
  for (const std::string& oid : oids) total += oid.size() + 1;
  if (total > 0xFFFFFFFFu) return Fail(CRYPT_E_ASN1_LARGE);
  if (usage == nullptr || *size < total) {
    const bool asked = usage == nullptr;
    *size = static_cast<DWORD>(total);
    return asked ? TRUE : Fail(ERROR_MORE_DATA);
  }
  auto* block = reinterpret_cast<BYTE*>(usage);
  auto* pointers = reinterpret_cast<LPSTR*>(block + arrayAt);
  char* text = reinterpret_cast<char*>(block + textAt);
  for (size_t i = 0; i < oids.size(); ++i) {
    pointers[i] = text;
    std::memcpy(text, oids[i].c_str(), oids[i].size() + 1);
    text += oids[i].size() + 1;
  }
  usage->cUsageIdentifier = static_cast<DWORD>(oids.size());
  usage->rgpszUsageIdentifier = oids.empty() ? nullptr : pointers;
  *size = static_cast<DWORD>(total);
  return TRUE;
}

}  // namespace
}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo, BYTE* pbKeyUsage,
                                       DWORD cbKeyUsage) {
  (void)dwCertEncodingType;
  if (pCertInfo == nullptr || (pbKeyUsage == nullptr && cbKeyUsage != 0))
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (cbKeyUsage != 0) std::memset(pbKeyUsage, 0, cbKeyUsage);
  const CERT_EXTENSION* extension = FindExtension(*pCertInfo, szOID_KEY_USAGE);
  // The documented answer for a certificate without key usage: FALSE with
  // no error.
  if (extension == nullptr) {
    SetLastError(0);
    return FALSE;
  }
  ASN1_BIT_STRING* bits = DecodeExtension<ASN1_BIT_STRING>(*extension, d2i_ASN1_BIT_STRING, ASN1_BIT_STRING_free);
  if (bits == nullptr) return Fail(CRYPT_E_ASN1_BADTAG);
  const size_t length = static_cast<size_t>(ASN1_STRING_length(bits));
  if (length != 0) std::memcpy(pbKeyUsage, ASN1_STRING_get0_data(bits), std::min<size_t>(length, cbKeyUsage));
  ASN1_BIT_STRING_free(bits);
  return TRUE;
}

MAVIK_API BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags, PCERT_ENHKEY_USAGE pUsage,
                                       DWORD* pcbUsage) {
  if (LookupCertElement(pCertContext) == nullptr || pcbUsage == nullptr)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  const CERT_EXTENSION* extension = (dwFlags & CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG) != 0
                                        ? nullptr
                                        : FindExtension(*pCertContext->pCertInfo, szOID_ENHANCED_KEY_USAGE);
  std::vector<std::string> oids;
  if (extension != nullptr) {
    EXTENDED_KEY_USAGE* purposes =
        DecodeExtension<EXTENDED_KEY_USAGE>(*extension, d2i_EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free);
    if (purposes == nullptr) return Fail(CRYPT_E_ASN1_BADTAG);
    for (int i = 0; i < sk_ASN1_OBJECT_num(purposes); ++i) oids.push_back(OidText(sk_ASN1_OBJECT_value(purposes, i)));
    EXTENDED_KEY_USAGE_free(purposes);
    for (const std::string& oid : oids)
      if (oid.empty()) return Fail(CRYPT_E_ASN1_CORRUPT);
  }
  if (!WriteEnhancedKeyUsage(oids, pUsage, pcbUsage)) return FALSE;
  // With no identifier, the last error tells every use (no extension) from
  // none (an extension that lists none).
  SetLastError(extension == nullptr ? CRYPT_E_NOT_FOUND : 0);
  return TRUE;
}

}  // extern "C"
