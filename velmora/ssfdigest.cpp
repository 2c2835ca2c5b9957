// SsfDigest: the hash of data as a bare value (raw forms) or as a PKCS#7
// digested message (format names).
#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include "formats.h"
#include "message.h"
#include "operation.h"
#include "handle_owners.h"
#include "signing.h"
#include "velmora.h"

namespace {

// Hashes a block of data and returns either the bare hash value or a PKCS#7 digested message, as
// the format name chooses. SsfDigest packs its arguments and passes a DigestCall to runOperation.
// The checks in run come first, because they set the algorithm and the choice of form that the
// later steps read. Then a provider context of the algorithm's type is opened and one of two paths
// fills block_, which is handed to the caller only at the end. The hashing helpers at the bottom
// have external linkage, so other operations can share them through signing.h.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct HashAlgorithm {
  const char* name;
  const char* oid;
  // The type run passes to CryptAcquireContextA. It follows the algorithm: "GOST2012-512", for
  // example, opens a PROV_GOST_2012_512 context.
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

// The result points into the static table, so it stays valid for the whole operation; null means
// that no name matched. Aliases end in the same OID: "GOST3411" and "GOST-R-34.11-94" both give
// 1.2.643.2.2.9.
const HashAlgorithm* findHashAlgorithm(const SAP_B8* name, SsfOctetlen length) {
  for (const HashAlgorithm& algorithm : kHashAlgorithms) {
    if (velmora::matchesBounded(name, length, algorithm.name)) return &algorithm;
  }
  return nullptr;
}

constexpr char kName[] = "SsfDigest";

struct DigestArguments {
  const SAP_B8* format;
  SsfOctetlen formatLength;
  // Nonzero leaves the data out of the digested message; the raw forms ignore it.
  unsigned char detached;
  const SAP_B8* input;
  SsfOctetlen inputLength;
  const SAP_B8* hashName;
  SsfOctetlen hashNameLength;
  SAP_B8** output;
  SsfOctetlen* outputLength;
};

class DigestCall : public velmora::OperationCall {
 public:
  explicit DigestCall(const DigestArguments& arguments) : OperationCall(kName), a_(arguments) {}
  SAPRETURN run() override;

 private:
  SAPRETURN checkArguments();
  SAPRETURN digestMessage(HCRYPTPROV provider);

  // A reference, not a copy: the arguments must outlive the call object.
  const DigestArguments& a_;
  bool bareHash_ = false;
  const HashAlgorithm* algorithm_ = nullptr;
  velmora::OutputBlock block_;
};

// The order decides which error a caller sees when several arguments are bad: format, then input
// length, then hash name. Empty input is refused, so there is no digest of zero bytes.
SAPRETURN DigestCall::checkArguments() {
  if (!velmora::acceptFormatWithRawForms(a_.format, a_.formatLength)) return SSF_API_UNKNOWN_FORMAT;
  bareHash_ = velmora::isRawForm(a_.format, a_.formatLength);
  if (a_.inputLength <= 0) {
    VTRACE(kName, "%s", "#error#: ostrInputDataL <= 0\n");
    return SSF_API_INVALID_INPUT;
  }
  if (a_.hashNameLength <= 0) {
    VTRACE(kName, "%s", "#error#: Invalid HashAlg name length\n");
    return SSF_API_UNKNOWN_HASHALG;
  }
  algorithm_ = findHashAlgorithm(a_.hashName, a_.hashNameLength);
  if (algorithm_ == nullptr) {
    // Hosts rely on this answer coming without the error banner.
    VTRACE(kName, "%s", "#error#: Invalid HashAlg name\n");
    return withoutErrorBanner(SSF_API_UNKNOWN_HASHALG);
  }
  VTRACE(kName, "#trace# Using hash alg = %s.\n", algorithm_->oid);
  return SSF_API_OK;
}

// The digested message over the data, with or without the data itself.
SAPRETURN DigestCall::digestMessage(HCRYPTPROV provider) {
  CMSG_HASHED_ENCODE_INFO parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.hCryptProv = provider;
  parameters.HashAlgorithm.pszObjId = const_cast<LPSTR>(algorithm_->oid);
  // The message borrows the provider context, which run keeps open until this method has returned
  // and the message handle is gone.
  velmora::MessageHandle message(CryptMsgOpenToEncode(kEncoding, a_.detached != 0 ? CMSG_DETACHED_FLAG : 0,
                                                      CMSG_HASHED, &parameters, nullptr, nullptr));
  if (!message) return failReported(SSF_API_CRYPTO_FAILED);
  // TRUE marks the last block. All data goes in with this one call, and the message can be read
  // out only once it is final.
  if (!CryptMsgUpdate(message.get(), a_.input, static_cast<DWORD>(a_.inputLength), TRUE)) {
    return failReported(SSF_API_CRYPTO_FAILED);
  }
  // On a message opened for encoding, this parameter gives the whole encoded message, not just the
  // data inside it.
  const velmora::ReadOut read = velmora::readMessageParam(message.get(), CMSG_CONTENT_PARAM, block_);
  if (read == velmora::ReadOut::done) return SSF_API_OK;
  return failReported(read == velmora::ReadOut::noMemory ? SSF_API_NOMEMORY : SSF_API_CRYPTO_FAILED);
}

SAPRETURN DigestCall::run() {
  *a_.outputLength = 0;
  SAPRETURN result = checkArguments();
  if (result != SSF_API_OK) return result;

  HCRYPTPROV rawProvider = 0;
  // CRYPT_VERIFYCONTEXT asks for a context without a key container: hashing needs no private key.
  if (!CryptAcquireContextA(&rawProvider, nullptr, nullptr, algorithm_->providerType, CRYPT_VERIFYCONTEXT)) {
    return failReported(SSF_API_ERROR);
  }
  velmora::ProviderContext provider(rawProvider);
  if (bareHash_) {
    SAP_B8* hash = nullptr;
    SsfOctetlen hashLength = 0;
    if (!calc_simple_hash(provider.get(), algorithm_->oid, a_.input, a_.inputLength, &hash, &hashLength)) {
      return failReported(SSF_API_CRYPTO_FAILED);
    }
    // block_ takes over the malloc'd buffer, so both forms leave through the same handTo.
    block_.adopt(hash, static_cast<size_t>(hashLength));
  } else {
    result = digestMessage(provider.get());
    if (result != SSF_API_OK) return result;
  }
  provider.reset();
  block_.handTo(a_.output, a_.outputLength);
  return SSF_API_OK;
}

}  // namespace

namespace velmora {

// On true the caller owns `hash` and has to destroy it; on false there is nothing to destroy.
bool hashWithProvider(const char* caller, HCRYPTPROV provider, const char* hashOid, const unsigned char* data,
                      int length, HCRYPTHASH& hash) {
  // The search is limited to the hash group, so the OID of a signature or cipher algorithm is not
  // found.
  const CRYPT_OID_INFO* hashInfo =
      CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(hashOid), CRYPT_HASH_ALG_OID_GROUP_ID);
  if (hashInfo == nullptr) {
    // Set by hand so that a caller reporting the last error names the unknown algorithm and not
    // some earlier failure.
    SetLastError(CRYPT_E_UNKNOWN_ALGO);
    VTRACE(caller, "#error# CryptFindOIDInfo %s  FAILED.\n", hashOid);
    return false;
  }
  if (!CryptCreateHash(provider, hashInfo->Algid, 0, 0, &hash)) {
    VTRACE(caller, "#error# CryptCreateHash for algid = %d  FAILED.\n", static_cast<int>(hashInfo->Algid));
    return false;
  }
  if (!CryptHashData(hash, data, static_cast<DWORD>(length), 0)) {
    // Destroying the hash could overwrite the last error, and the caller is to see the one from
    // CryptHashData.
    releaseKeepingError([&hash] { CryptDestroyHash(hash); });
    hash = 0;
    VTRACE(caller, "%s", "#error# CryptHashData.\n");
    return false;
  }
  return true;
}

}  // namespace velmora

// Asks for the size first, then for the value, so no length is fixed here: a 256-bit hash gives a
// size of 32 and a block of 32 bytes. The outputs are written only after every step has succeeded,
// and the caller then owns the block.
bool calc_simple_hash(HCRYPTPROV provider, const char* hashOid, const SAP_B8* data, SsfOctetlen length,
                      SAP_B8** hashValue, SsfOctetlen* hashLength) {
  HCRYPTHASH rawHash = 0;
  if (!velmora::hashWithProvider(__func__, provider, hashOid, data, length, rawHash)) return false;
  velmora::HashHandle hash(rawHash);
  DWORD size = 0;
  DWORD sizeLength = sizeof size;
  if (!CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLength, 0)) {
    VTRACE(__func__, "%s", "#error# CryptGetHashParam(HP_HASHSIZE) FAILED.\n");
    return false;
  }
  velmora::OutputBlock block;
  if (!block.allocate(size)) {
    VTRACE(__func__, "#error# Failed to allocate memory (%d) for hash.\n", static_cast<int>(size));
    return false;
  }
  // `size` goes in as the room in the block and comes back as the number of bytes written, which
  // becomes the reported length.
  if (!CryptGetHashParam(hash.get(), HP_HASHVAL, block.get(), &size, 0)) {
    VTRACE(__func__, "%s", "#error# CryptGetHashParam(HP_HASHVAL) FAILED.\n");
    return false;
  }
  *hashValue = block.release();
  *hashLength = static_cast<SsfOctetlen>(size);
  return true;
}

extern "C" SAPRETURN SsfDigest(const SAP_B8* strFormat, SsfOctetlen strFormatL, unsigned char bDetached,
                               const SAP_B8* ostrInputData, SsfOctetlen ostrInputDataL, const SAP_B8* strHashAlg,
                               SsfOctetlen strHashAlgL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  const DigestArguments arguments{strFormat,  strFormatL,  bDetached,      ostrInputData,  ostrInputDataL,
                                  strHashAlg, strHashAlgL, ostrOutputData, ostrOutputDataL};
  DigestCall call(arguments);
  return velmora::runOperation(call);
}
