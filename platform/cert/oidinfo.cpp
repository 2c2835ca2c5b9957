// The platform's OID information table: hash, encryption, public-key,
// signature and RDN entries with their algorithm ids.
#include <cstring>

#include "mavik_internal.h"

namespace mavik {
namespace {

// Signature entries carry {public-key id, flags, provider type}; RDN entries
// the value types they accept, ending with 0.
DWORD kSign2001[] = {CALG_GOST_R3410_2001, 0, PROV_GOST_2001_DH};
DWORD kSign2012_256[] = {CALG_GOST_R3410_2012_256, 0, PROV_GOST_2012_256};
DWORD kSign2012_512[] = {CALG_GOST_R3410_2012_512, 0, PROV_GOST_2012_512};
// The provider type is 0 here, unlike in the GOST entries. The three RSA signature entries share
// this array, so a change to it shows in all of them.
DWORD kSignRsa[] = {CALG_RSA_SIGN, 0, 0};
// The flag says that the algorithm identifier is written without a NULL parameter, as is the rule
// for DSA signatures.
DWORD kSignDsa[] = {CALG_DSS_SIGN, CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG, 0};
// These arrays are not const because ExtraInfo points to plain BYTE, and reinterpret_cast cannot
// drop const. Callers reach the same memory through the entries, so a write there would change the
// table for the whole process.
DWORD kRdnPrintable[] = {CERT_RDN_PRINTABLE_STRING, CERT_RDN_UTF8_STRING, CERT_RDN_BMP_STRING, 0};
DWORD kRdnIa5[] = {CERT_RDN_IA5_STRING, CERT_RDN_UTF8_STRING, 0};
DWORD kRdnNumeric[] = {CERT_RDN_NUMERIC_STRING, 0};
DWORD kRdnCountry[] = {CERT_RDN_PRINTABLE_STRING, 0};

// The argument must be the array itself: sizeof on a pointer would give the pointer's size. The
// count is in bytes, so the three words of kSignRsa give 12, and the closing 0 of an RDN list is
// counted too.
#define EXTRA(words) {sizeof(words), reinterpret_cast<BYTE*>(words)}
#define NO_EXTRA {0, nullptr}

// Starts from a zeroed structure, so a field not set here reads as zero. The OID and name are kept
// as pointers, so they must live as long as the table, as string literals do. RDN entries pass a
// plain number in algId, such as 64 for CN, not an algorithm id.
CRYPT_OID_INFO Entry(LPCSTR oid, LPCWSTR name, DWORD group, ALG_ID algId, CRYPT_DATA_BLOB extra) {
  CRYPT_OID_INFO info{};
  info.cbSize = sizeof info;
  info.pszOID = oid;
  info.pwszName = name;
  info.dwGroupId = group;
  info.Algid = algId;
  info.ExtraInfo = extra;
  return info;
}

// The order is part of the behaviour, as look-ups scan from the top and return the first match.
// Hash entries stand before signature entries that carry the same hash id, so CALG_SHA1 with no
// group finds "sha1" and not "sha1RSA". Likewise CALG_GOST_DH_2001 finds the entry under
// 1.2.643.2.2.19 before the one under 1.2.643.2.2.98. New entries that share an OID or id belong
// after the one that should be found by default.
const CRYPT_OID_INFO kTable[] = {
    Entry("1.2.840.113549.2.2", L"md2", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_MD2, NO_EXTRA),
    Entry("1.2.840.113549.2.5", L"md5", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_MD5, NO_EXTRA),
    Entry("1.3.14.3.2.26", L"sha1", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA1, NO_EXTRA),
    Entry("1.2.643.2.2.9", L"GOST R 34.11-94", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GOST_R3411_94, NO_EXTRA),
    Entry("1.2.643.7.1.1.2.2", L"GOST R 34.11-2012 256 bit", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GOST_R3411_2012_256,
          NO_EXTRA),
    Entry("1.2.643.7.1.1.2.3", L"GOST R 34.11-2012 512 bit", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GOST_R3411_2012_512,
          NO_EXTRA),

    Entry("1.2.643.2.2.21", L"GOST 28147-89", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_GOST_28147, NO_EXTRA),

    // Each GOST key has a signature entry (found first) and a key-exchange
    // entry under the same OID.
    Entry("1.2.643.2.2.19", L"GOST R 34.10-2001", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GOST_R3410_2001, NO_EXTRA),
    Entry("1.2.643.7.1.1.1.1", L"GOST R 34.10-2012 256 bit", CRYPT_PUBKEY_ALG_OID_GROUP_ID,
          CALG_GOST_R3410_2012_256, NO_EXTRA),
    Entry("1.2.643.7.1.1.1.2", L"GOST R 34.10-2012 512 bit", CRYPT_PUBKEY_ALG_OID_GROUP_ID,
          CALG_GOST_R3410_2012_512, NO_EXTRA),
    Entry("1.2.643.2.2.19", L"GOST R 34.10-2001 DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GOST_DH_2001, NO_EXTRA),
    Entry("1.2.643.7.1.1.1.1", L"GOST R 34.10-2012 256 bit DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID,
          CALG_GOST_DH_2012_256, NO_EXTRA),
    Entry("1.2.643.7.1.1.1.2", L"GOST R 34.10-2012 512 bit DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID,
          CALG_GOST_DH_2012_512, NO_EXTRA),
    Entry("1.2.643.2.2.98", L"GOST R 34.10-2001 DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GOST_DH_2001, NO_EXTRA),
    Entry("1.2.643.7.1.1.6.1", L"GOST R 34.10-2012 256 bit DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID,
          CALG_GOST_DH_2012_256, NO_EXTRA),
    Entry("1.2.643.7.1.1.6.2", L"GOST R 34.10-2012 512 bit DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID,
          CALG_GOST_DH_2012_512, NO_EXTRA),
    Entry("1.2.840.113549.1.1.1", L"RSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_RSA_SIGN, NO_EXTRA),
    Entry("1.2.840.10040.4.1", L"DSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_DSS_SIGN, NO_EXTRA),

    Entry("1.2.643.2.2.3", L"GOST R 34.11-94/34.10-2001", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_GOST_R3411_94,
          EXTRA(kSign2001)),
    Entry("1.2.643.7.1.1.3.2", L"GOST R 34.11-2012/34.10-2012 256 bit", CRYPT_SIGN_ALG_OID_GROUP_ID,
          CALG_GOST_R3411_2012_256, EXTRA(kSign2012_256)),
    Entry("1.2.643.7.1.1.3.3", L"GOST R 34.11-2012/34.10-2012 512 bit", CRYPT_SIGN_ALG_OID_GROUP_ID,
          CALG_GOST_R3411_2012_512, EXTRA(kSign2012_512)),
    Entry("1.2.840.113549.1.1.5", L"sha1RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1, EXTRA(kSignRsa)),
    Entry("1.2.840.113549.1.1.4", L"md5RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_MD5, EXTRA(kSignRsa)),
    Entry("1.2.840.113549.1.1.2", L"md2RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_MD2, EXTRA(kSignRsa)),
    Entry("1.2.840.10040.4.3", L"sha1DSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1, EXTRA(kSignDsa)),

    Entry("2.5.4.3", L"CN", CRYPT_RDN_ATTR_OID_GROUP_ID, 64, EXTRA(kRdnPrintable)),
    Entry("2.5.4.7", L"L", CRYPT_RDN_ATTR_OID_GROUP_ID, 128, EXTRA(kRdnPrintable)),
    Entry("2.5.4.10", L"O", CRYPT_RDN_ATTR_OID_GROUP_ID, 64, EXTRA(kRdnPrintable)),
    Entry("2.5.4.11", L"OU", CRYPT_RDN_ATTR_OID_GROUP_ID, 64, EXTRA(kRdnPrintable)),
    Entry("1.2.840.113549.1.9.1", L"E", CRYPT_RDN_ATTR_OID_GROUP_ID, 128, EXTRA(kRdnIa5)),
    Entry("2.5.4.6", L"C", CRYPT_RDN_ATTR_OID_GROUP_ID, 2, EXTRA(kRdnCountry)),
    Entry("2.5.4.8", L"S", CRYPT_RDN_ATTR_OID_GROUP_ID, 128, EXTRA(kRdnPrintable)),
    Entry("2.5.4.9", L"STREET", CRYPT_RDN_ATTR_OID_GROUP_ID, 128, EXTRA(kRdnPrintable)),
    Entry("2.5.4.12", L"T", CRYPT_RDN_ATTR_OID_GROUP_ID, 64, EXTRA(kRdnPrintable)),
    Entry("2.5.4.42", L"G", CRYPT_RDN_ATTR_OID_GROUP_ID, 64, EXTRA(kRdnPrintable)),
    Entry("2.5.4.43", L"I", CRYPT_RDN_ATTR_OID_GROUP_ID, 64, EXTRA(kRdnPrintable)),
    Entry("2.5.4.4", L"SN", CRYPT_RDN_ATTR_OID_GROUP_ID, 64, EXTRA(kRdnPrintable)),
    Entry("0.9.2342.19200300.100.1.25", L"DC", CRYPT_RDN_ATTR_OID_GROUP_ID, 255, EXTRA(kRdnIa5)),
    Entry("2.5.4.5", L"SERIALNUMBER", CRYPT_RDN_ATTR_OID_GROUP_ID, 64, EXTRA(kRdnPrintable)),
    Entry("1.2.643.100.1", L"OGRN", CRYPT_RDN_ATTR_OID_GROUP_ID, 13, EXTRA(kRdnNumeric)),
    Entry("1.2.643.100.5", L"OGRNIP", CRYPT_RDN_ATTR_OID_GROUP_ID, 15, EXTRA(kRdnNumeric)),
    Entry("1.2.643.100.3", L"SNILS", CRYPT_RDN_ATTR_OID_GROUP_ID, 11, EXTRA(kRdnNumeric)),
    Entry("1.2.643.3.131.1.1", L"INN", CRYPT_RDN_ATTR_OID_GROUP_ID, 12, EXTRA(kRdnNumeric)),
};

// Group 0 stands for every group.
bool InGroup(const CRYPT_OID_INFO& info, DWORD group) { return group == 0 || info.dwGroupId == group; }

// For a signature entry this is the public-key id. An entry with no extra data gives 0. The bytes
// are copied out rather than read through a cast pointer, so the blob needs no particular
// alignment.
DWORD FirstExtraWord(const CRYPT_OID_INFO& info) {
  if (info.ExtraInfo.cbData < sizeof(DWORD) || info.ExtraInfo.pbData == nullptr) return 0;
  DWORD word = 0;
  std::memcpy(&word, info.ExtraInfo.pbData, sizeof word);
  return word;
}

// The key type alone decides how the untyped key is read, so the caller must pass a pointer of the
// matching kind: narrow text, wide text, one ALG_ID or two in a row.
bool Matches(const CRYPT_OID_INFO& info, DWORD keyType, const void* key) {
  switch (keyType) {
    case CRYPT_OID_INFO_OID_KEY:
      return std::strcmp(info.pszOID, static_cast<const char*>(key)) == 0;
    case CRYPT_OID_INFO_NAME_KEY:
      // Names are compared exactly, with case: "sha1" is found and "SHA1" is not.
      return std::wcscmp(info.pwszName, static_cast<const wchar_t*>(key)) == 0;
    case CRYPT_OID_INFO_ALGID_KEY:
      // RDN entries are left out because their number is not an algorithm id, and a key of 64
      // would otherwise match CN.
      return info.dwGroupId != CRYPT_RDN_ATTR_OID_GROUP_ID && info.Algid == *static_cast<const ALG_ID*>(key);
    case CRYPT_OID_INFO_SIGN_KEY: {
      const auto* pair = static_cast<const ALG_ID*>(key);  // {hash id, public-key id}
      // The hash id alone is not enough: CALG_SHA1 with CALG_RSA_SIGN gives "sha1RSA", with
      // CALG_DSS_SIGN "sha1DSA". The group is tested first because the first extra word is a
      // public-key id only in signature entries.
      return info.dwGroupId == CRYPT_SIGN_ALG_OID_GROUP_ID && info.Algid == pair[0] && FirstExtraWord(info) == pair[1];
    }
    default:
      // An unknown key type matches nothing, so the look-up ends in CRYPT_E_NOT_FOUND and the key
      // is not read.
      return false;
  }
}

}  // namespace
}  // namespace mavik

using namespace mavik;

extern "C" {

// The group may carry flag bits above the low 16.
MAVIK_API PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId) {
  if (pvKey == nullptr) return FailNull<const CRYPT_OID_INFO>(static_cast<DWORD>(E_INVALIDARG));
  // With only flag bits given the group becomes 0 and the whole table is searched.
  DWORD group = dwGroupId & 0xFFFF;
  // The loop variable must stay a reference: its address is returned and has to point into the
  // static table. The caller does not own the entry and must not free it.
  for (const CRYPT_OID_INFO& info : kTable)
    if (InGroup(info, group) && Matches(info, dwKeyType, pvKey)) return &info;
  SetLastError(CRYPT_E_NOT_FOUND);
  return nullptr;
}

// Calls back in table order, so an OID listed twice, such as 1.2.643.2.2.19, is reported twice. A
// callback that returns false ends the walk and makes the result FALSE, with no error set here.
MAVIK_API BOOL CryptEnumOIDInfo(DWORD dwGroupId, DWORD dwFlags, void* pvArg, PFN_CRYPT_ENUM_OID_INFO pfnEnumOIDInfo) {
  (void)dwFlags;
  if (pfnEnumOIDInfo == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  DWORD group = dwGroupId & 0xFFFF;
  for (const CRYPT_OID_INFO& info : kTable)
    if (InGroup(info, group) && !pfnEnumOIDInfo(&info, pvArg)) return FALSE;
  // A group without entries also ends here: no callback is made and the call succeeds.
  return TRUE;
}

MAVIK_API ALG_ID CertOIDToAlgId(LPCSTR pszObjId) {
  // A null OID gives 0 like an unknown one, but sets no last error.
  if (pszObjId == nullptr) return 0;
  for (const CRYPT_OID_INFO& info : kTable)
    if (info.dwGroupId != CRYPT_RDN_ATTR_OID_GROUP_ID && std::strcmp(info.pszOID, pszObjId) == 0) return info.Algid;
  SetLastError(CRYPT_E_NOT_FOUND);
  return 0;
}

}  // extern "C"
