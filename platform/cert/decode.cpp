// Object decoding (the signing-time attribute value) and attribute look-up.
#include <openssl/asn1.h>
#include <openssl/err.h>

#include <cstring>

#include "certificate.h"

namespace mavik {
namespace {

// Struct types are either OID texts or small integers cast to a pointer.
bool IsStructType(LPCSTR structType, uintptr_t number, const char* oid) {
  // A small value is compared as a number and not dereferenced: it is an id, not an address, so
  // strcmp on it would read unmapped memory. Type 17 therefore matches by number, while an OID
  // text matches by its characters.
  auto value = reinterpret_cast<uintptr_t>(structType);
  if (value < 0x10000) return value == number;
  return std::strcmp(structType, oid) == 0;
}

// d2i_ASN1_TIME takes both UTCTime and GeneralizedTime and moves the cursor past what it parsed,
// so comparing the cursor with the end rejects input with trailing bytes.
BOOL DecodeTime(const BYTE* encoded, DWORD size, void* output, DWORD* outputSize) {
  const unsigned char* cursor = encoded;
  ASN1_TIME* time = d2i_ASN1_TIME(nullptr, &cursor, static_cast<long>(size));
  // A failed parse leaves entries in the thread's OpenSSL error queue, where a later caller could
  // take them for its own.
  ERR_clear_error();
  FILETIME fileTime{};
  bool ok = time != nullptr && cursor == encoded + size && Asn1TimeToFileTime(time, fileTime);
  ASN1_TIME_free(time);
  if (!ok) return Fail(CRYPT_E_ASN1_BADTAG);
  return CopyOut(&fileTime, sizeof fileTime, output, outputSize);
}

}  // namespace
}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                                 DWORD cbEncoded, DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo) {
  (void)dwCertEncodingType;
  (void)dwFlags;
  if (lpszStructType == nullptr || pbEncoded == nullptr || pcbStructInfo == nullptr)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  // Both ways of asking for a time lead to the same decoder and give a FILETIME.
  if (IsStructType(lpszStructType, 17, szOID_RSA_signingTime) ||
      reinterpret_cast<uintptr_t>(lpszStructType) == reinterpret_cast<uintptr_t>(X509_CHOICE_OF_TIME))
    return DecodeTime(pbEncoded, cbEncoded, pvStructInfo, pcbStructInfo);
  return Fail(CRYPT_E_ASN1_BADARGS);
}

MAVIK_API PCRYPT_ATTRIBUTE CertFindAttribute(LPCSTR pszObjId, DWORD cAttr, CRYPT_ATTRIBUTE rgAttr[]) {
  if (pszObjId == nullptr || (cAttr != 0 && rgAttr == nullptr))
    return FailNull<CRYPT_ATTRIBUTE>(static_cast<DWORD>(E_INVALIDARG));
  // The first match wins, and the result points into the caller's array, so it lives only as long
  // as that array. An empty array ends in CRYPT_E_NOT_FOUND.
  for (DWORD i = 0; i < cAttr; ++i)
    if (rgAttr[i].pszObjId != nullptr && std::strcmp(rgAttr[i].pszObjId, pszObjId) == 0) return &rgAttr[i];
  return FailNull<CRYPT_ATTRIBUTE>(CRYPT_E_NOT_FOUND);
}

}  // extern "C"
