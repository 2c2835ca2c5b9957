// Hash objects and raw signatures over them.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "md2.h"
#include "provider.h"

namespace mavik {
namespace {

// Computes message digests behind CryptoAPI handles and signs them with the provider's container
// key. A hash is created against a provider, takes data in any number of pieces, and is closed by
// Finish when its value is first copied out or signed; after that it accepts no more data. A null
// context marks MD2, which goes through the Md2 member, while other algorithms go through OpenSSL.
// Each created hash holds a provider reference until it is destroyed, so the provider outlasts it.
struct Hash {
  Provider* provider = nullptr;  // holds a reference
  ALG_ID algId = 0;
  EVP_MD_CTX* context = nullptr;  // null for MD2
  Md2 md2;
  bool finished = false;
  std::vector<unsigned char> value;

  Hash() = default;
  // A copy would free the same context and release the same provider reference twice.
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash() {
    EVP_MD_CTX_free(context);
    if (provider != nullptr) ReleaseProvider(provider);
  }
};

HandleRegistry<Hash> hashes;

// The handle is a cast pointer, so it is looked up in the registry before anything reads through
// it; an unregistered value gives null.
Hash* LookupHash(HCRYPTHASH handle) {
  auto* hash = reinterpret_cast<Hash*>(handle);
  return hashes.Contains(hash) ? hash : nullptr;
}

// Works before the hash is finished, so size queries need not close it.
DWORD DigestSize(const Hash& hash) {
  if (hash.context == nullptr) return Md2::kDigestSize;
  return static_cast<DWORD>(EVP_MD_CTX_get_size(hash.context));
}

// Closes the digest once and keeps the result in value; later calls return at once, so reading the
// value and then signing use the same bytes.
bool Finish(Hash& hash) {
  if (hash.finished) return true;
  hash.value.resize(DigestSize(hash));
  if (hash.context == nullptr) {
    hash.md2.Final(hash.value.data());
  } else {
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(hash.context, hash.value.data(), &size) != 1) return false;
    hash.value.resize(size);
  }
  hash.finished = true;
  return true;
}

BOOL CopyDword(DWORD value, BYTE* data, DWORD* size) { return CopyOut(&value, sizeof value, data, size); }

// The signature size of a key, asked of the container's public key so that
// the size query needs no PIN.
bool SignatureSize(const Provider& provider, size_t& size) {
  EVP_PKEY* publicKey = ReadContainerPublicKey(provider.container);
  if (publicKey == nullptr) return false;
  int bytes = EVP_PKEY_get_size(publicKey);
  EVP_PKEY_free(publicKey);
  if (bytes <= 0) return Fail(NTE_BAD_KEY);
  size = static_cast<size_t>(bytes);
  return true;
}

// Signs in two calls: the first, without a buffer, yields the size to allocate, and the second
// writes the signature and sets its actual length.
bool SignDigest(EVP_PKEY* key, const std::vector<unsigned char>& digest, std::vector<unsigned char>& signature) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key, nullptr),
                                                                       &EVP_PKEY_CTX_free);
  size_t size = 0;
  bool ok = context != nullptr && EVP_PKEY_sign_init(context.get()) == 1 &&
            EVP_PKEY_sign(context.get(), nullptr, &size, digest.data(), digest.size()) == 1;
  if (ok) {
    signature.resize(size);
    ok = EVP_PKEY_sign(context.get(), signature.data(), &size, digest.data(), digest.size()) == 1;
    signature.resize(size);
  }
  ERR_clear_error();
  return ok;
}

}  // namespace
}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                               HCRYPTHASH* phHash) {
  if (phHash == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  *phHash = 0;
  Provider* provider = LookupProvider(hProv);
  if (provider == nullptr) return Fail(NTE_BAD_UID);
  if (hKey != 0) return Fail(NTE_BAD_KEY);
  if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
  auto hash = std::make_unique<Hash>();
  hash->algId = Algid;
  // MD2 must be caught here, since DigestForAlgId returns null for it just as for an unknown id.
  if (Algid != CALG_MD2) {
    const EVP_MD* digest = DigestForAlgId(Algid);
    if (digest == nullptr) return Fail(NTE_BAD_ALGID);
    hash->context = EVP_MD_CTX_new();
    if (hash->context == nullptr || EVP_DigestInit_ex(hash->context, digest, nullptr) != 1)
      return Fail(NTE_NO_MEMORY);
  }
  // The reference is taken after the last failure return. Until then provider stays null, so the
  // destructor of an abandoned hash releases nothing.
  provider->references.fetch_add(1);
  hash->provider = provider;
  hashes.Add(hash.get());
  *phHash = reinterpret_cast<HCRYPTHASH>(hash.release());
  return TRUE;
}

MAVIK_API BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  Hash* hash = LookupHash(hHash);
  if (hash == nullptr) return Fail(NTE_BAD_HASH);
  if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
  if (hash->finished) return Fail(NTE_BAD_HASH_STATE);
  if (pbData == nullptr && dwDataLen != 0) return Fail(static_cast<DWORD>(E_INVALIDARG));
  // Comes after the state check, so even an empty piece is refused once the hash is finished.
  if (dwDataLen == 0) return TRUE;
  if (hash->context == nullptr) {
    hash->md2.Update(pbData, dwDataLen);
    return TRUE;
  }
  if (EVP_DigestUpdate(hash->context, pbData, dwDataLen) != 1) return Fail(NTE_FAIL);
  return TRUE;
}

MAVIK_API BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                 DWORD dwFlags) {
  Hash* hash = LookupHash(hHash);
  if (hash == nullptr) return Fail(NTE_BAD_HASH);
  if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
  if (pdwDataLen == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  switch (dwParam) {
    case HP_ALGID:
      return CopyDword(hash->algId, pbData, pdwDataLen);
    case HP_HASHSIZE:
      return CopyDword(DigestSize(*hash), pbData, pdwDataLen);
    case HP_HASHVAL:
      // Size queries and short buffers are answered before Finish, so the caller can still add
      // data afterwards.
      if (pbData == nullptr) return CopyOut(nullptr, DigestSize(*hash), nullptr, pdwDataLen);
      if (*pdwDataLen < DigestSize(*hash)) return CopyOut(nullptr, DigestSize(*hash), pbData, pdwDataLen);
      if (!Finish(*hash)) return Fail(NTE_FAIL);
      return CopyOut(hash->value.data(), static_cast<DWORD>(hash->value.size()), pbData, pdwDataLen);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

MAVIK_API BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                              BYTE* pbSignature, DWORD* pdwSigLen) {
  Hash* hash = LookupHash(hHash);
  if (hash == nullptr) return Fail(NTE_BAD_HASH);
  if (szDescription != nullptr || dwFlags != 0) return Fail(NTE_BAD_FLAGS);
  if (pdwSigLen == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  Provider& provider = *hash->provider;
  if (provider.verifyOnly || dwKeySpec != provider.keySpec) return Fail(NTE_NO_KEY);
  size_t expected = 0;
  // The failing call has already set the last error, so it is passed on as it stands.
  if (!SignatureSize(provider, expected)) return FALSE;
  // With an expected size of 64, a null buffer or one of 40 bytes ends here, before the private
  // key is requested and with the hash still open.
  if (pbSignature == nullptr || *pdwSigLen < expected)
    return CopyOut(nullptr, static_cast<DWORD>(expected), pbSignature, pdwSigLen);
  // Obtained before Finish, so a failure to get the key leaves the hash able to take data.
  EVP_PKEY* key = ProviderPrivateKey(reinterpret_cast<HCRYPTPROV>(&provider));
  if (key == nullptr) return FALSE;
  if (!Finish(*hash)) return Fail(NTE_FAIL);
  std::vector<unsigned char> signature;
  if (!SignDigest(key, hash->value, signature)) return Fail(NTE_BAD_HASH);
  // CryptoAPI hands signatures out least significant byte first.
  std::reverse(signature.begin(), signature.end());
  return CopyOut(signature.data(), static_cast<DWORD>(signature.size()), pbSignature, pdwSigLen);
}

MAVIK_API BOOL CryptDestroyHash(HCRYPTHASH hHash) {
  Hash* hash = LookupHash(hHash);
  if (hash == nullptr) return Fail(NTE_BAD_HASH);
  // Unregistered before deletion, so the registry never lists a freed hash.
  hashes.Remove(hash);
  delete hash;
  return TRUE;
}

}  // extern "C"
