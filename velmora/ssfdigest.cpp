// SsfDigest: the hash of data as a bare value (raw forms) or as a PKCS#7
// digested message (format names).
#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include "formats.h"
#include "operation.h"
#include "owners.h"
#include "signing.h"
#include "velmora.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct HashAlgorithm {
  const char* name;
  const char* oid;
  DWORD providerType;
};

// Tested in this order with the length-bounded name match; the first wins.
constexpr HashAlgorithm kHashAlgorithms[] = {
    {"SHA1", "1.3.14.3.2.26", PROV_GOST_2001_DH},
    {"GOST3411", "1.2.643.2.2.9", PROV_GOST_2001_DH},
    {"GOST-R-34.11-94", "1.2.643.2.2.9", PROV_GOST_2001_DH},
    {"GOST2012-256", "1.2.643.7.1.1.2.2", PROV_GOST_2012_256},
    {"GOST-R-34.11-2012-256", "1.2.643.7.1.1.2.2", PROV_GOST_2012_256},
    {"GOST2012-512", "1.2.643.7.1.1.2.3", PROV_GOST_2012_512},
    {"GOST-R-34.11-2012-512", "1.2.643.7.1.1.2.3", PROV_GOST_2012_512},
    {"MD2", "1.2.840.113549.2.2", PROV_GOST_2001_DH},
    {"MD5", "1.2.840.113549.2.5", PROV_GOST_2001_DH},
};

const HashAlgorithm* findHashAlgorithm(const SAP_B8* name, SsfOctetlen length) {
  for (const HashAlgorithm& algorithm : kHashAlgorithms) {
    if (velmora::matchesBounded(name, length, algorithm.name)) return &algorithm;
  }
  return nullptr;
}

#define DIGEST_TRACE(...) ::velmora::traceLine(__LINE__, "SsfDigest", __VA_ARGS__)

SAPRETURN fail(SAPRETURN result, SsfOctetlen* outputLength) {
  *outputLength = 0;
  DIGEST_TRACE("%s", kErrorBanner);
  return result;
}

SAPRETURN failReported(SAPRETURN result, SsfOctetlen* outputLength) {
  velmora::reportLastError(__LINE__, "SsfDigest");
  return fail(result, outputLength);
}

struct DigestOutput {
  velmora::OutputBlock block;
  DWORD length = 0;
};

// The digested message over the data, with or without the data itself.
SAPRETURN digestMessage(HCRYPTPROV provider, const HashAlgorithm& algorithm, bool detached, const SAP_B8* data,
                        SsfOctetlen length, DigestOutput& output) {
  CMSG_HASHED_ENCODE_INFO parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.hCryptProv = provider;
  parameters.HashAlgorithm.pszObjId = const_cast<LPSTR>(algorithm.oid);
  velmora::MessageHandle message(
      CryptMsgOpenToEncode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, CMSG_HASHED, &parameters, nullptr, nullptr));
  if (!message) return SSF_API_CRYPTO_FAILED;
  if (!CryptMsgUpdate(message.get(), data, static_cast<DWORD>(length), TRUE)) return SSF_API_CRYPTO_FAILED;
  if (!CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, nullptr, &output.length)) return SSF_API_CRYPTO_FAILED;
  if (!output.block.allocate(output.length)) return SSF_API_NOMEMORY;
  if (!CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, output.block.get(), &output.length)) {
    return SSF_API_CRYPTO_FAILED;
  }
  return SSF_API_OK;
}

SAPRETURN digest(const SAP_B8* strFormat, SsfOctetlen strFormatL, unsigned char bDetached, const SAP_B8* ostrInputData,
                 SsfOctetlen ostrInputDataL, const SAP_B8* strHashAlg, SsfOctetlen strHashAlgL,
                 SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  DIGEST_TRACE("%s", kStartBanner);
  *ostrOutputDataL = 0;
  if (!velmora::acceptFormatWithRawForms(strFormat, strFormatL)) return fail(SSF_API_UNKNOWN_FORMAT, ostrOutputDataL);
  const bool bareHash = velmora::isRawForm(strFormat, strFormatL);
  if (ostrInputDataL <= 0) {
    DIGEST_TRACE("%s", "#error#: ostrInputDataL <= 0\n");
    return fail(SSF_API_INVALID_INPUT, ostrOutputDataL);
  }
  if (strHashAlgL <= 0) {
    DIGEST_TRACE("%s", "#error#: Invalid HashAlg name length\n");
    return fail(SSF_API_UNKNOWN_HASHALG, ostrOutputDataL);
  }
  const HashAlgorithm* algorithm = findHashAlgorithm(strHashAlg, strHashAlgL);
  if (algorithm == nullptr) {
    // Hosts rely on this answer coming without the error banner.
    DIGEST_TRACE("%s", "#error#: Invalid HashAlg name\n");
    return SSF_API_UNKNOWN_HASHALG;
  }
  DIGEST_TRACE("#trace# Using hash alg = %s.\n", algorithm->oid);

  HCRYPTPROV rawProvider = 0;
  if (!CryptAcquireContextA(&rawProvider, nullptr, nullptr, algorithm->providerType, CRYPT_VERIFYCONTEXT)) {
    return failReported(SSF_API_ERROR, ostrOutputDataL);
  }
  velmora::ProviderContext provider(rawProvider);

  DigestOutput output;
  if (bareHash) {
    SAP_B8* hash = nullptr;
    SsfOctetlen hashLength = 0;
    if (!calc_simple_hash(provider.get(), algorithm->oid, ostrInputData, ostrInputDataL, &hash, &hashLength)) {
      return failReported(SSF_API_CRYPTO_FAILED, ostrOutputDataL);
    }
    output.block.adopt(hash);
    output.length = static_cast<DWORD>(hashLength);
  } else {
    const SAPRETURN result =
        digestMessage(provider.get(), *algorithm, bDetached != 0, ostrInputData, ostrInputDataL, output);
    if (result != SSF_API_OK) return failReported(result, ostrOutputDataL);
  }
  provider.reset();
  *ostrOutputData = output.block.release();
  *ostrOutputDataL = static_cast<SsfOctetlen>(output.length);
  DIGEST_TRACE("%s", kSuccessBanner);
  return SSF_API_OK;
}

}  // namespace

namespace velmora {

bool hashWithProvider(const char* caller, HCRYPTPROV provider, const char* hashOid, const unsigned char* data,
                      int length, HCRYPTHASH& hash) {
  const CRYPT_OID_INFO* hashInfo =
      CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(hashOid), CRYPT_HASH_ALG_OID_GROUP_ID);
  if (hashInfo == nullptr) {
    SetLastError(CRYPT_E_UNKNOWN_ALGO);
    traceLine(__LINE__, caller, "#error# CryptFindOIDInfo %s  FAILED.\n", hashOid);
    return false;
  }
  if (!CryptCreateHash(provider, hashInfo->Algid, 0, 0, &hash)) {
    traceLine(__LINE__, caller, "#error# CryptCreateHash for algid = %d  FAILED.\n", static_cast<int>(hashInfo->Algid));
    return false;
  }
  if (!CryptHashData(hash, data, static_cast<DWORD>(length), 0)) {
    releaseKeepingError([&hash] { CryptDestroyHash(hash); });
    hash = 0;
    traceLine(__LINE__, caller, "%s", "#error# CryptHashData.\n");
    return false;
  }
  return true;
}

}  // namespace velmora

bool calc_simple_hash(HCRYPTPROV provider, const char* hashOid, const SAP_B8* data, SsfOctetlen length,
                      SAP_B8** hashValue, SsfOctetlen* hashLength) {
  HCRYPTHASH rawHash = 0;
  if (!velmora::hashWithProvider(__func__, provider, hashOid, data, length, rawHash)) return false;
  velmora::HashHandle hash(rawHash);
  DWORD size = 0;
  DWORD sizeLength = sizeof size;
  if (!CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLength, 0)) {
    VTRACE("%s", "#error# CryptGetHashParam(HP_HASHSIZE) FAILED.\n");
    return false;
  }
  velmora::OutputBlock block;
  if (!block.allocate(size)) {
    VTRACE("#error# Failed to allocate memory (%d) for hash.\n", static_cast<int>(size));
    return false;
  }
  if (!CryptGetHashParam(hash.get(), HP_HASHVAL, block.get(), &size, 0)) {
    VTRACE("%s", "#error# CryptGetHashParam(HP_HASHVAL) FAILED.\n");
    return false;
  }
  *hashValue = block.release();
  *hashLength = static_cast<SsfOctetlen>(size);
  return true;
}

extern "C" SAPRETURN SsfDigest(const SAP_B8* strFormat, SsfOctetlen strFormatL, unsigned char bDetached,
                               const SAP_B8* ostrInputData, SsfOctetlen ostrInputDataL, const SAP_B8* strHashAlg,
                               SsfOctetlen strHashAlgL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  return velmora::runGuarded("SsfDigest", [&] {
    return digest(strFormat, strFormatL, bDetached, ostrInputData, ostrInputDataL, strHashAlg, strHashAlgL,
                  ostrOutputData, ostrOutputDataL);
  });
}
