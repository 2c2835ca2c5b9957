// OID and algorithm look-up: the default hash and signature algorithms of a
// public key and the hash algorithms a provider offers, answered from the
// platform's OID information table.
#include "QXCrypt.h"

#include <velmora/ssf.h>

#include <cstring>

namespace {

// Holds the hash twice because the look-ups need both forms: the ALG_ID goes into the hash and key
// pair that finds a signature, the OID finds the hash entry itself.
struct GostKey {
  const char* publicKeyOid;
  ALG_ID hashAlgId;
  const char* hashOid;
};

constexpr GostKey kGostKeys[] = {
    {"1.2.643.2.2.19", CALG_GOST_R3411_94, "1.2.643.2.2.9"},
    {"1.2.643.7.1.1.1.1", CALG_GOST_R3411_2012_256, "1.2.643.7.1.1.2.2"},
    {"1.2.643.7.1.1.1.2", CALG_GOST_R3411_2012_512, "1.2.643.7.1.1.2.3"},
};

// Compares whole strings, so "1.2.643.7.1.1.1.1" gives the second row and a longer OID beginning
// with it gives null. The argument must not be null, since strcmp reads it at once. The result
// points into the static table and is not to be freed.
const GostKey* gostKeyOf(const char* publicKeyOid) {
  for (const GostKey& key : kGostKeys) {
    if (std::strcmp(publicKeyOid, key.publicKeyOid) == 0) return &key;
  }
  return nullptr;
}

// Word `index` of an entry's extra information, 0 when it is shorter.
DWORD extraWord(const CRYPT_OID_INFO* info, size_t index) {
  // The whole word must fit: index 1 needs 8 bytes, so an entry with 4 bytes yields its word 0 but
  // gives 0 for index 1.
  if (info->ExtraInfo.pbData == nullptr || info->ExtraInfo.cbData < (index + 1) * sizeof(DWORD)) return 0;
  DWORD word = 0;
  // Copying the bytes avoids assuming that pbData is aligned for a DWORD.
  std::memcpy(&word, info->ExtraInfo.pbData + index * sizeof(DWORD), sizeof word);
  return word;
}

// CRYPT_OID_INFO_SIGN_KEY expects two ids in this order, hash first and public key second;
// swapped, they would not match. The entry returned belongs to the system and must not be freed.
const CRYPT_OID_INFO* findSignature(ALG_ID hashAlgId, ALG_ID publicKeyAlgId) {
  ALG_ID pair[2] = {hashAlgId, publicKeyAlgId};
  return CryptFindOIDInfo(CRYPT_OID_INFO_SIGN_KEY, pair, CRYPT_SIGN_ALG_OID_GROUP_ID);
}

// The id of a signature-class public-key algorithm, 0 when the table has
// none for the OID.
ALG_ID signaturePublicKeyAlgId(const char* publicKeyOid) {
  CFindPubKeyAlgId finder(publicKeyOid, ALG_CLASS_SIGNATURE);
  finder.Find();
  return finder.algId();
}

void requireOid(const char* oid) {
  if (oid == nullptr) ATL::AtlThrow(E_FAIL);
}

}  // namespace

namespace ATL2 {

// The void pointer must have been made from a COidInfoEnum*, which is why each Find casts `this`
// before passing it; a derived pointer could have another address. FALSE from the handler ends the
// enumeration, TRUE asks for the next entry.
BOOL COidInfoEnum::EnumOIDInfoCallback(const CRYPT_OID_INFO* info, void* enumerator) {
  return static_cast<COidInfoEnum*>(enumerator)->OnOidInfo(info) ? TRUE : FALSE;
}

BOOL CHashAlgorithmOidEnum::OnOidInfo(const CRYPT_OID_INFO* info) {
  return OnHashAlg(info->pszOID, info->pwszName, info->Algid);
}

BOOL CEncryptionAlgorithmOidEnum::OnOidInfo(const CRYPT_OID_INFO* info) {
  return OnEncryptionAlg(info->pszOID, info->pwszName, info->Algid);
}

BOOL CPublicKeyAlgorithmOidEnum::OnOidInfo(const CRYPT_OID_INFO* info) {
  return OnPubKeyAlg(info->pszOID, info->pwszName, info->Algid, extraWord(info, 0));
}

BOOL CSignatureAlgorithmOidEnum::OnOidInfo(const CRYPT_OID_INFO* info) {
  return OnSignatureAlg(info->pszOID, info->pwszName, info->Algid, extraWord(info, 0), extraWord(info, 1),
                        extraWord(info, 2));
}

BOOL CRdnAttributeOidEnum::OnOidInfo(const CRYPT_OID_INFO* info) {
  const DWORD words = info->ExtraInfo.pbData != nullptr ? info->ExtraInfo.cbData / sizeof(DWORD) : 0;
  // The last word is left out of the count: 12 bytes are 3 words, and the handler gets the pointer
  // with a count of 2. With one word or none nothing remains, so it gets null and 0.
  if (words < 2) return OnRdnAttribute(info->pszOID, info->pwszName, info->dwValue, nullptr, 0);
  return OnRdnAttribute(info->pszOID, info->pwszName, info->dwValue,
                        reinterpret_cast<const DWORD*>(info->ExtraInfo.pbData), words - 1);
}

BOOL CExtensionOrAttributeOidEnum::OnOidInfo(const CRYPT_OID_INFO* info) {
  return OnExtensionOrAttribute(info->pszOID, info->pwszName);
}

BOOL CEnhancedKeyUsageOidEnum::OnOidInfo(const CRYPT_OID_INFO* info) {
  return OnEnhancedKeyUsage(info->pszOID, info->pwszName);
}

BOOL CPolicyOidEnum::OnOidInfo(const CRYPT_OID_INFO* info) { return OnPolicy(info->pszOID, info->pwszName); }

BOOL CTemplateOidEnum::OnOidInfo(const CRYPT_OID_INFO* info) { return OnTemplate(info->pszOID, info->pwszName); }

CFindSignatureAlgPubKeyEnum::CFindSignatureAlgPubKeyEnum(ALG_ID hashAlgId, const char* publicKeyOid)
    : hashAlgId_(hashAlgId), publicKeyOid_(publicKeyOid) {}

BOOL CFindSignatureAlgPubKeyEnum::OnPubKeyAlg(const char* oid, const wchar_t*, ALG_ID algId, DWORD) {
  requireOid(oid);
  if (publicKeyOid_ != oid) return TRUE;
  found_ = findSignature(hashAlgId_, algId);
  // Goes on when the OID matched but its algorithm id has no signature with this hash, because a
  // later entry may carry the same OID with another id. The first pair that is found stops the
  // search.
  return found_ == nullptr;
}

const CRYPT_OID_INFO* CFindSignatureAlgPubKeyEnum::Find() {
  // Clears the result of an earlier call, which would otherwise be returned when nothing matches
  // this time.
  found_ = nullptr;
  CryptEnumOIDInfo(CRYPT_PUBKEY_ALG_OID_GROUP_ID, 0, static_cast<COidInfoEnum*>(this),
                   &COidInfoEnum::EnumOIDInfoCallback);
  return found_;
}

CFindSignatureAlgorithmEnum::CFindSignatureAlgorithmEnum(const char* hashOid, const char* publicKeyOid)
    : hashOid_(hashOid), publicKeyOid_(publicKeyOid) {}

BOOL CFindSignatureAlgorithmEnum::OnHashAlg(const char* oid, const wchar_t*, ALG_ID algId) {
  requireOid(oid);
  if (hashOid_ != oid) return TRUE;
  // Runs a second enumeration, over public keys, inside the one over hashes: the hash OID has been
  // turned into an ALG_ID here, and the inner search does the same for the key OID.
  CFindSignatureAlgPubKeyEnum byPublicKey(algId, publicKeyOid_.c_str());
  const CRYPT_OID_INFO* signature = byPublicKey.Find();
  if (signature == nullptr) return TRUE;
  found_ = signature;
  result_ = 0;
  return FALSE;
}

const CRYPT_OID_INFO* CFindSignatureAlgorithmEnum::Find() {
  found_ = nullptr;
  CryptEnumOIDInfo(CRYPT_HASH_ALG_OID_GROUP_ID, 0, static_cast<COidInfoEnum*>(this),
                   &COidInfoEnum::EnumOIDInfoCallback);
  return found_;
}

}  // namespace ATL2

CFindPubKeyAlgId::CFindPubKeyAlgId(const char* oid, DWORD algClass) : oid_(oid), algClass_(algClass) {}

BOOL CFindPubKeyAlgId::OnOidInfo(const CRYPT_OID_INFO* info) {
  if (info->pszOID == nullptr || oid_ != info->pszOID) return TRUE;
  // One OID can be listed under both a key-exchange and a signature id, so the class decides which
  // entry is taken.
  if (GET_ALG_CLASS(info->Algid) != algClass_) return TRUE;
  algId_ = info->Algid;
  entry_ = info;
  return FALSE;
}

// Does not reset the members first, so a repeated call that matches nothing would keep the earlier
// result; the callers here make a new finder for each look-up.
void CFindPubKeyAlgId::Find() {
  CryptEnumOIDInfo(CRYPT_PUBKEY_ALG_OID_GROUP_ID, 0, static_cast<ATL2::COidInfoEnum*>(this),
                   &ATL2::COidInfoEnum::EnumOIDInfoCallback);
}

CFindSignatureOidInfo::CFindSignatureOidInfo(ALG_ID publicKeyAlgId) : publicKeyAlgId_(publicKeyAlgId) {}

BOOL CFindSignatureOidInfo::OnOidInfo(const CRYPT_OID_INFO* info) {
  const DWORD publicKeyAlgId = extraWord(info, 0);
  // An entry without extra information gives id 0, whose class is not the signature class, so it
  // is passed over.
  if (GET_ALG_CLASS(publicKeyAlgId) != ALG_CLASS_SIGNATURE || publicKeyAlgId != publicKeyAlgId_) return TRUE;
  entry_ = info;
  return FALSE;
}

void CFindSignatureOidInfo::Find() {
  CryptEnumOIDInfo(CRYPT_SIGN_ALG_OID_GROUP_ID, 0, static_cast<ATL2::COidInfoEnum*>(this),
                   &ATL2::COidInfoEnum::EnumOIDInfoCallback);
}

extern "C" {

uint32_t QXGetDefaultGostHashAlgId(const char* publicKeyOid) {
  const GostKey* key = gostKeyOf(publicKeyOid);
  return key != nullptr ? key->hashAlgId : 0;
}

const CRYPT_OID_INFO* QXCryptGetPublicKeyOIDInfo(const char* publicKeyOid, int32_t keySpec) {
  DWORD algClass = 0;
  if (keySpec == AT_KEYEXCHANGE) {
    algClass = ALG_CLASS_KEY_EXCHANGE;
  } else if (keySpec == AT_SIGNATURE) {
    algClass = ALG_CLASS_SIGNATURE;
  } else {
    return nullptr;
  }
  CFindPubKeyAlgId finder(publicKeyOid, algClass);
  finder.Find();
  return finder.entry();
}

const CRYPT_OID_INFO* QXCryptGetSignatureOIDInfo(const char* publicKeyOid, const char* hashOid) {
  const ALG_ID publicKeyAlgId = signaturePublicKeyAlgId(publicKeyOid);
  if (publicKeyAlgId == 0) return nullptr;
  return findSignature(CertOIDToAlgId(hashOid), publicKeyAlgId);
}

const CRYPT_OID_INFO* QXCryptGetDefaultSignatureOIDInfo(const char* publicKeyOid) {
  const ALG_ID publicKeyAlgId = signaturePublicKeyAlgId(publicKeyOid);
  if (publicKeyAlgId == 0) return nullptr;
  // The preferred hash is the table's for a GOST key and SHA-1 for others: "1.2.643.2.2.19" is
  // tried with CALG_GOST_R3411_94.
  ALG_ID hashAlgId = QXGetDefaultGostHashAlgId(publicKeyOid);
  if (hashAlgId == 0) hashAlgId = CALG_SHA1;
  if (const CRYPT_OID_INFO* signature = findSignature(hashAlgId, publicKeyAlgId)) return signature;
  // Reached when the preferred pair is not registered: takes the first signature entry listed for
  // this key, whatever its hash.
  CFindSignatureOidInfo byPublicKey(publicKeyAlgId);
  byPublicKey.Find();
  return byPublicKey.entry();
}

const CRYPT_OID_INFO* QXCryptGetDefaultHashOIDInfo(const char* publicKeyOid) {
  if (const GostKey* key = gostKeyOf(publicKeyOid)) {
    const CRYPT_OID_INFO* hash = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(key->hashOid),
                                                  CRYPT_HASH_ALG_OID_GROUP_ID);
    // When the system has no entry for the GOST hash OID, the search continues through the default
    // signature below.
    if (hash != nullptr) return hash;
  }
  const CRYPT_OID_INFO* signature = QXCryptGetDefaultSignatureOIDInfo(publicKeyOid);
  if (signature == nullptr) return nullptr;
  // In a signature entry Algid is the id of the hash, so it can serve as the key for the hash
  // group.
  ALG_ID hashAlgId = signature->Algid;
  return CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &hashAlgId, CRYPT_HASH_ALG_OID_GROUP_ID);
}

uint32_t QXCryptGetProviderHashAlgId(uintptr_t provider, const char* publicKeyOid) {
  ALG_ID publicKeyAlgId = 0;
  if (publicKeyOid != nullptr) {
    // A GOST key is answered from the table without asking whether the provider offers that hash.
    if (const ALG_ID gostHash = QXGetDefaultGostHashAlgId(publicKeyOid)) return gostHash;
    publicKeyAlgId = signaturePublicKeyAlgId(publicKeyOid);
    if (publicKeyAlgId == 0) return 0;
  }
  PROV_ENUMALGS algorithm{};
  // CRYPT_FIRST starts the provider's list and 0 moves on; `continue` also passes through this
  // step, so skipped algorithms do not restart the list.
  for (DWORD flags = CRYPT_FIRST;; flags = 0) {
    // The call overwrites the length with the size it returned, so it is set again each round.
    DWORD length = sizeof algorithm;
    // The end of the list is also reported as a failure, so 0 means that no suitable hash was
    // found or that the query failed.
    if (!CryptGetProvParam(provider, PP_ENUMALGS, reinterpret_cast<BYTE*>(&algorithm), &length, flags)) return 0;
    if (GET_ALG_CLASS(algorithm.aiAlgid) != ALG_CLASS_HASH) continue;
    // Without a key OID the first hash listed is taken, and the key id, still 0, is not used.
    if (publicKeyOid == nullptr || findSignature(algorithm.aiAlgid, publicKeyAlgId) != nullptr) {
      return algorithm.aiAlgid;
    }
  }
}
}
