// Hashing, provider algorithm lists, the OID table, name texts, integer
// blobs and time decoding of the platform's CryptoAPI.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mavik/wincrypt.h"

namespace {

// The layouts callers compile against (LP64 offsets of the documented ABI).
static_assert(sizeof(CERT_INFO) == 208 && offsetof(CERT_INFO, Subject) == 80, "CERT_INFO");
// The offset and the size check each other: rgExtension is the last member, an 8-byte pointer at
// 200, which ends the structure at 208. A member added, dropped or widened before it breaks the
// build here instead of shifting fields under callers.
static_assert(offsetof(CERT_INFO, SubjectPublicKeyInfo) == 96 && offsetof(CERT_INFO, rgExtension) == 200,
              "CERT_INFO");
static_assert(sizeof(CERT_CONTEXT) == 40 && offsetof(CERT_CONTEXT, pCertInfo) == 24, "CERT_CONTEXT");
static_assert(sizeof(CRYPT_KEY_PROV_INFO) == 48 && offsetof(CRYPT_KEY_PROV_INFO, dwKeySpec) == 40,
              "CRYPT_KEY_PROV_INFO");
// Two DWORDs follow the data pointer, so dwFlags sits at 8 + 8 + 4 = 20 and the structure closes
// at 24 without tail padding.
static_assert(sizeof(CRYPT_KEY_PROV_PARAM) == 24 && offsetof(CRYPT_KEY_PROV_PARAM, dwFlags) == 20, "PARAM");
static_assert(sizeof(CMSG_SIGNER_ENCODE_INFO) == 96 && offsetof(CMSG_SIGNER_ENCODE_INFO, HashAlgorithm) == 32,
              "CMSG_SIGNER_ENCODE_INFO");
static_assert(sizeof(CMSG_SIGNED_ENCODE_INFO) == 48 && sizeof(CMSG_ENVELOPED_ENCODE_INFO) == 64, "encode infos");
static_assert(sizeof(CMSG_HASHED_ENCODE_INFO) == 48 && sizeof(CMSG_CTRL_DECRYPT_PARA) == 24, "encode infos");
static_assert(sizeof(CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA) == 32, "verify para");
// The two attribute lists lie 16 bytes apart, the size of one count, its padding and one pointer.
static_assert(offsetof(CMSG_SIGNER_INFO, AuthAttrs) == 104 && offsetof(CMSG_SIGNER_INFO, UnauthAttrs) == 120,
              "CMSG_SIGNER_INFO");
// TrustStatus holds only DWORDs, so it follows the leading size field directly at 4; a
// pointer-sized member in it would move it to 8.
static_assert(sizeof(CERT_CHAIN_PARA) == 32 && offsetof(CERT_CHAIN_CONTEXT, TrustStatus) == 4, "chains");
static_assert(sizeof(CRYPT_OID_INFO) == 48 && offsetof(CRYPT_OID_INFO, ExtraInfo) == 32, "CRYPT_OID_INFO");
static_assert(sizeof(PROV_ENUMALGS) == 32 && sizeof(CRYPT_ATTRIBUTE) == 24, "small structures");

// Lowercase, high nibble first, with no separators, because the results are compared as text with
// the expected digests: the byte 0x9D becomes "9d".
std::string Hex(const std::vector<BYTE>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (BYTE b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Scoped owner of a provider handle for one test. The destructor releases the handle only when the
// acquire succeeded, so a refused provider type can be constructed and then asked through ok().
// Hashes made from it must be finished with while it is still in scope.
class VerifyContext {
 public:
  // No container is named and CRYPT_VERIFYCONTEXT is set, so the context has no private key: it
  // serves hashing and enumeration, while signing with it fails with NTE_NO_KEY, as a test below
  // expects.
  explicit VerifyContext(DWORD type) { ok_ = CryptAcquireContextA(&handle_, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT); }
  ~VerifyContext() {
    if (ok_) CryptReleaseContext(handle_, 0);
  }
  bool ok() const { return ok_ != FALSE; }
  HCRYPTPROV get() const { return handle_; }

 private:
  HCRYPTPROV handle_ = 0;
  BOOL ok_ = FALSE;
};

// Feeds the input `repeat` times into one hash, so long messages need no long literal:
// "1234567890" with 8 repeats is hashed as a single 80-character message. Failures come back as
// "no hash" or "failed", which can't equal a hex digest, so the caller's comparison reports them
// along with the case.
std::string HashOf(DWORD type, ALG_ID algId, const std::string& data, size_t repeat = 1) {
  VerifyContext provider(type);
  HCRYPTHASH hash = 0;
  if (!provider.ok() || !CryptCreateHash(provider.get(), algId, 0, 0, &hash)) return "no hash";
  for (size_t i = 0; i < repeat; ++i)
    CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0);
  DWORD size = 0;
  // The first call passes no buffer and only learns the length; the second fetches the value.
  // Asking for the length must leave the hash usable, or the second call would fail.
  CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0);
  std::vector<BYTE> value(size);
  BOOL ok = CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0);
  CryptDestroyHash(hash);
  return ok ? Hex(value) : "failed";
}

struct HashCase {
  ALG_ID algId;
  std::string input;
  size_t repeat;
  std::string expected;
};

TEST(Hashing, PublishedTestVectors) {
  // 63 characters, one byte short of the 64-byte block of GOST R 34.11-2012, so the padding has to
  // fit into the single byte that is left.
  const std::string m1 = "012345678901234567890123456789012345678901234567890123456789012";
  const HashCase cases[] = {
      // RFC 1319
      {CALG_MD2, "", 1, "8350e5a3e24c153df2275c9f80692773"},
      {CALG_MD2, "a", 1, "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {CALG_MD2, "abc", 1, "da853b0d3f88d99b30283a69e6ded6bb"},
      {CALG_MD2, "message digest", 1, "ab4f496bfb2a530b219ff33031fe06b0"},
      {CALG_MD2, "abcdefghijklmnopqrstuvwxyz", 1, "4e8ddff3650292ab5a4108c3aa47940b"},
      {CALG_MD2, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
       "da33def2a42df13975352846c30338cd"},
      {CALG_MD2, "1234567890", 8, "d5976f79d83d3a0dc9806c3c66f3efd8"},
      // RFC 6986, example M1
      {CALG_GOST_R3411_2012_256, m1, 1, "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
      {CALG_GOST_R3411_2012_512, m1, 1,
       "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa00ad30f8767b3a82384c6574f024c311e2a48133"
       "2b08ef7f41797891c1646f48"},
      // GOST R 34.11-94 with the RFC 4357 parameter set
      {CALG_GOST_R3411_94, "a", 1, "e74c52dd282183bf37af0079c9f78055715a103f17e3133ceff1aacf2f403011"},
      {CALG_GOST_R3411_94, "The quick brown fox jumps over the lazy dog", 1,
       "9004294a361a508c586fe53d1f1b02746765e71b765472786e4770d565830a76"},
      {CALG_SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {CALG_MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
  };
  // The digests must not depend on the provider type: each case runs under all three types against
  // the same expected text, including the algorithms that are not GOST ones.
  for (DWORD type : {PROV_GOST_2001_DH, PROV_GOST_2012_256, PROV_GOST_2012_512})
    for (const HashCase& c : cases)
      EXPECT_EQ(HashOf(type, c.algId, c.input, c.repeat), c.expected) << "type " << type << " alg " << c.algId;
}

// Follows one hash through its states: open, still open after a refused read, and finished after a
// successful one. The order of the calls is the point of the test, so steps can't be moved around
// freely.
TEST(Hashing, ParametersFollowTheSizeProtocol) {
  VerifyContext provider(PROV_GOST_2012_256);
  ASSERT_TRUE(provider.ok());
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider.get(), CALG_GOST_R3411_2012_512, 0, 0, &hash));
  DWORD hashSize = 0;
  DWORD size = sizeof hashSize;
  // `size` goes in as the buffer's capacity and comes out as the length needed or written, so it
  // has to be set before each call. The answer is in bytes: 512 bits give 64.
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&hashSize), &size, 0));
  EXPECT_EQ(hashSize, 64u);
  BYTE small[10];
  // Ten bytes can't hold 64, so the call must fail with ERROR_MORE_DATA, change `size` from 10 to
  // 64 and leave the hash open.
  size = sizeof small;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, small, &size, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 64u);
  // A short buffer must not finish the hash: data can still be added.
  EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
  std::vector<BYTE> value(64);
  size = 64;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
  // The successful read above closed the hash, so the same call that worked after the short buffer
  // is now refused.
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  EXPECT_TRUE(CryptDestroyHash(hash));
}

// Each refused call is followed at once by its GetLastError check, because any further platform
// call in between could replace the code.
TEST(Hashing, RejectedRequestsSetTheirErrors) {
  HCRYPTPROV provider = 0;
  EXPECT_FALSE(CryptAcquireContextA(&provider, nullptr, nullptr, 1, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
  // The provider type is a valid one here; the refusal comes from naming a container without
  // CRYPT_VERIFYCONTEXT.
  EXPECT_FALSE(CryptAcquireContextA(&provider, "container", nullptr, PROV_GOST_2012_256, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  VerifyContext verify(PROV_GOST_2001_DH);
  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(verify.get(), 0x8005, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  EXPECT_FALSE(CryptCreateHash(0, CALG_SHA1, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
  ASSERT_TRUE(CryptCreateHash(verify.get(), CALG_GOST_R3411_94, 0, 0, &hash));
  DWORD size = 0;
  // The hash itself is valid, but its context has no key pair. Even this call, which passes no
  // buffer and only asks for the signature size, must report the missing key.
  EXPECT_FALSE(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  CryptDestroyHash(hash);
  // The handle value is stale by now. The platform has to recognise that and answer NTE_BAD_HASH
  // instead of touching the released hash.
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
}

TEST(Provider, EnumeratesAlgorithmsUntilNoMoreItems) {
  for (DWORD type : {PROV_GOST_2001_DH, PROV_GOST_2012_256, PROV_GOST_2012_512}) {
    VerifyContext provider(type);
    std::vector<ALG_ID> hashes;
    PROV_ENUMALGS entry;
    // The position of the enumeration is kept by the provider, not by the caller: CRYPT_FIRST sets
    // it to the start, and flags of 0 ask for the next entry. That is why the flag is cleared
    // after the first successful call.
    DWORD flags = CRYPT_FIRST;
    for (;;) {
      DWORD size = sizeof entry;
      if (!CryptGetProvParam(provider.get(), PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &size, flags)) break;
      flags = 0;
      // The stored length counts the terminating null, so a name of 5 characters reports 6.
      EXPECT_EQ(entry.dwNameLen, std::string(entry.szName).size() + 1);
      if (GET_ALG_CLASS(entry.aiAlgid) == ALG_CLASS_HASH) hashes.push_back(entry.aiAlgid);
    }
    // The loop ends on any failure; only this code shows that the list was exhausted and not cut
    // short by another error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(hashes.size(), 6u) << type;
    // CRYPT_FIRST starts over.
    DWORD size = sizeof entry;
    EXPECT_TRUE(CryptGetProvParam(provider.get(), PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &size, CRYPT_FIRST));
    // The restarted list is compared with the first hash collected, so this also requires that a
    // hash algorithm is the first entry of the list.
    EXPECT_EQ(entry.aiAlgid, hashes.front());
  }
}

TEST(OidInfo, LooksUpByEveryKey) {
  char sha1[] = "1.3.14.3.2.26";
  PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, sha1, CRYPT_HASH_ALG_OID_GROUP_ID);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Algid, CALG_SHA1);

  struct AlgCase {
    ALG_ID algId;
    const char* oid;
  };
  // Checks the mapping both ways: from the algorithm identifier to the OID through the table, and
  // from the OID back through CertOIDToAlgId. An entry found in one direction only would fail.
  for (const AlgCase& c : {AlgCase{CALG_GOST_R3411_94, "1.2.643.2.2.9"}, AlgCase{CALG_GOST_R3411_2012_256, "1.2.643.7.1.1.2.2"},
                           AlgCase{CALG_GOST_R3411_2012_512, "1.2.643.7.1.1.2.3"}, AlgCase{CALG_MD2, "1.2.840.113549.2.2"}}) {
    // The lookup takes the key as a pointer to a non-const value, so the identifier is copied out
    // of the const case first.
    ALG_ID algId = c.algId;
    info = CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &algId, CRYPT_HASH_ALG_OID_GROUP_ID);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pszOID, c.oid);
    EXPECT_EQ(CertOIDToAlgId(c.oid), c.algId);
  }

  struct SignCase {
    const char* keyOid;
    const char* signatureOid;
  };
  for (const SignCase& c : {SignCase{"1.2.643.2.2.19", "1.2.643.2.2.3"}, SignCase{"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.3.2"},
                            SignCase{"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.3.3"}}) {
    PCCRYPT_OID_INFO key = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(c.keyOid),
                                            CRYPT_PUBKEY_ALG_OID_GROUP_ID);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(GET_ALG_CLASS(key->Algid), ALG_CLASS_SIGNATURE) << c.keyOid;
    PCCRYPT_OID_INFO signature = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(c.signatureOid),
                                                  CRYPT_SIGN_ALG_OID_GROUP_ID);
    ASSERT_NE(signature, nullptr);
    // For this key kind the lookup expects two identifiers in a fixed order, the hash algorithm
    // and then the public key algorithm. The Algid of a signature entry is its hash algorithm, so
    // the pair built from both entries must lead back to the very same signature entry, compared
    // by address.
    ALG_ID pair[2] = {signature->Algid, key->Algid};
    EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_SIGN_KEY, pair, CRYPT_SIGN_ALG_OID_GROUP_ID), signature);
  }
  // An unknown OID gives 0 here and a null entry below, so callers must check for either before
  // using the result.
  EXPECT_EQ(CertOIDToAlgId("1.2.3.4"), 0u);
  char unknown[] = "1.2.3.4";
  EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, unknown, 0), nullptr);
}

TEST(OidInfo, EnumerationStopsAtTheFirstFalse) {
  struct Count {
    int seen = 0;
    int stopAt = 0;
  };
  auto callback = [](PCCRYPT_OID_INFO info, void* arg) -> BOOL {
    auto* count = static_cast<Count*>(arg);
    EXPECT_EQ(info->dwGroupId, CRYPT_SIGN_ALG_OID_GROUP_ID);
    // The counter is raised before the comparison, so it is at least 1 and a stopAt of 0 never
    // matches: that run goes to the end. With stopAt 2 the first entry returns TRUE, the second
    // FALSE, and `seen` stays at 2.
    return ++count->seen != count->stopAt;
  };
  Count all;
  EXPECT_TRUE(CryptEnumOIDInfo(CRYPT_SIGN_ALG_OID_GROUP_ID, 0, &all, callback));
  // A lower bound, so signature algorithms can be added to the table without changing the test;
  // the three GOST pairs looked up above already need three entries.
  EXPECT_GE(all.seen, 3);
  Count two{0, 2};
  EXPECT_FALSE(CryptEnumOIDInfo(CRYPT_SIGN_ALG_OID_GROUP_ID, 0, &two, callback));
  EXPECT_EQ(two.seen, 2);
}

// A DER name from (OID, UTF-8 value, new-RDN) triples.
std::vector<BYTE> EncodeName(std::initializer_list<std::tuple<const char*, const char*, bool>> parts) {
  X509_NAME* name = X509_NAME_new();
  for (const auto& part : parts) {
    // The 0 lets the text be a short or long name as well as a dotted OID, so "CN" and
    // "1.2.643.100.1" both work in the same list.
    ASN1_OBJECT* object = OBJ_txt2obj(std::get<0>(part), 0);
    // The last argument places the entry: 0 starts a new RDN, -1 joins the RDN of the entry before
    // it. The first part of a name must therefore be marked as new.
    X509_NAME_add_entry_by_OBJ(name, object, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(std::get<1>(part)),
                               -1, -1, std::get<2>(part) ? 0 : -1);
    ASN1_OBJECT_free(object);
  }
  // With a null pointer, i2d allocates the buffer itself, so it is copied into the vector and
  // released with OPENSSL_free. An empty list still encodes to an empty SEQUENCE of two bytes.
  unsigned char* der = nullptr;
  int size = i2d_X509_NAME(name, &der);
  std::vector<BYTE> bytes(der, der + size);
  OPENSSL_free(der);
  X509_NAME_free(name);
  return bytes;
}

// Takes the DER by value because the blob needs a non-const pointer. The size from the first call
// counts the terminating null, and the second call must return the same number. The null is then
// dropped, so an empty name, with size 1, becomes an empty string.
std::wstring NameText(std::vector<BYTE> der, DWORD type) {
  CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
  DWORD size = CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &blob, type, nullptr, 0);
  std::wstring text(size, L'?');
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &blob, type, &text[0], size), size);
  EXPECT_EQ(text.back(), L'\0');
  text.pop_back();
  return text;
}

TEST(NameToStr, FormatsNamesAsCallersReadThem) {
  const auto plain = EncodeName({{"C", "RU", true}, {"O", "Org", true}, {"CN", "Ivan", true}});
  // Two separate reasons for quoting: the first value contains a comma and quotes, which are
  // doubled inside the quoted text, and the second starts with a space that would otherwise be
  // lost.
  const auto tricky = EncodeName({{"CN", "Ivanov, \"Jr\"", true}, {"O", " lead", true}});
  const auto multi = EncodeName({{"OU", "Unit", true}, {"CN", "Petr", false}, {"emailAddress", "p@x.ru", true}});
  const auto russian = EncodeName({{"1.2.643.100.1", "1027700132195", true}, {"1.2.643.100.3", "12345678901", true},
                                   {"1.2.643.3.131.1.1", "007700000000", true}, {"serialNumber", "42", true},
                                   {"1.2.3.4", "x", true}, {"CN", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", true}});
  struct Case {
    std::vector<BYTE> name;
    DWORD type;
    std::wstring expected;
  };
  const Case cases[] = {
      {plain, CERT_OID_NAME_STR, L"2.5.4.6=RU, 2.5.4.10=Org, 2.5.4.3=Ivan"},
      {plain, CERT_X500_NAME_STR, L"C=RU, O=Org, CN=Ivan"},
      {plain, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, L"CN=Ivan, O=Org, C=RU"},
      {tricky, CERT_X500_NAME_STR, L"CN=\"Ivanov, \"\"Jr\"\"\", O=\" lead\""},
      // The values of one RDN come in their DER (SET OF) order.
      {multi, CERT_X500_NAME_STR, L"CN=Petr + OU=Unit, E=p@x.ru"},
      {multi, CERT_OID_NAME_STR, L"2.5.4.3=Petr + 2.5.4.11=Unit, 1.2.840.113549.1.9.1=p@x.ru"},
      {russian, CERT_X500_NAME_STR,
       L"OGRN=1027700132195, SNILS=12345678901, INN=007700000000, SERIALNUMBER=42, OID.1.2.3.4=x, "
       L"CN=\x0418\x0432\x0430\x043D"},
      {EncodeName({}), CERT_X500_NAME_STR, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(NameText(c.name, c.type), c.expected);
}

TEST(NameToStr, TruncatesAndReportsBadInput) {
  auto der = EncodeName({{"CN", "Ivan", true}});
  CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
  wchar_t small[4];
  // The count includes the terminating null: a buffer of 4 takes the three characters "CN=" and
  // the null, and the call returns 4 instead of failing.
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, small, 4), 4u);
  EXPECT_EQ(std::wstring(small), L"CN=");
  // The header announces 5 content bytes but one follows. The result is 1, the length of an empty
  // string with its null, which is also what an empty name gives; only the last error tells the
  // two apart, so it is cleared first.
  BYTE garbage[] = {0x30, 0x05, 0x01};
  CERT_NAME_BLOB bad{sizeof garbage, garbage};
  SetLastError(0);
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &bad, CERT_X500_NAME_STR, nullptr, 0), 1u);
  EXPECT_NE(GetLastError(), 0u);
}

// The blobs are signed numbers with the least significant byte first, so the sign is in the last
// byte. {34, 12} is 0x1234 and {12, 34} is 0x3412, which must differ, while extra sign bytes at
// the end must not matter.
TEST(IntegerBlob, ComparesLittleEndianValues) {
  struct Case {
    std::vector<BYTE> first, second;
    bool equal;
  };
  const Case cases[] = {
      {{0x01, 0x00}, {0x01}, true},        // redundant positive sign byte
      {{0xFF, 0xFF}, {0xFF}, true},        // -1 either way
      {{0x80, 0x00}, {0x80}, false},       // 128 against -128
      {{}, {0x00}, true},                  // an empty blob is zero
      {{0x34, 0x12}, {0x12, 0x34}, false}, // byte order matters
  };
  for (const Case& c : cases) {
    // The blobs need non-const pointers, hence the copies. For the empty case the data pointer may
    // be null, so the comparison has to go by the length of 0.
    std::vector<BYTE> first = c.first, second = c.second;
    CRYPT_INTEGER_BLOB a{static_cast<DWORD>(first.size()), first.data()};
    CRYPT_INTEGER_BLOB b{static_cast<DWORD>(second.size()), second.data()};
    EXPECT_EQ(CertCompareIntegerBlob(&a, &b) != FALSE, c.equal) << Hex(c.first) << " vs " << Hex(c.second);
  }
}

// Joins the two halves into one count of 100-nanosecond steps since 1601; the cast comes before
// the shift, as shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

TEST(DecodeObject, SigningTimeBecomesFileTime) {
  struct Case {
    std::vector<BYTE> der;
    uint64_t unixSeconds;
  };
  // The same attribute may hold either time type. Tag 0x17 is UTCTime with a two-digit year, 0x18
  // GeneralizedTime with four digits. The second case is the first moment of 2050, where two
  // digits no longer work because 50 to 99 mean 1950 to 1999.
  const Case cases[] = {
      {{0x17, 0x0D, '2', '5', '0', '1', '0', '1', '1', '2', '0', '0', '0', '0', 'Z'}, 1735732800},
      {{0x18, 0x0F, '2', '0', '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}, 2524608000},
  };
  for (const Case& c : cases) {
    DWORD size = 0;
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, szOID_RSA_signingTime, c.der.data(),
                                  static_cast<DWORD>(c.der.size()), 0, nullptr, &size));
    EXPECT_EQ(size, sizeof(FILETIME));
    FILETIME time{};
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, szOID_RSA_signingTime, c.der.data(),
                                  static_cast<DWORD>(c.der.size()), 0, &time, &size));
    // 11644473600 seconds lie between the start of 1601 and that of 1970, and a second has
    // 10000000 steps. The first case gives 1735732800 + 11644473600 = 13380206400 seconds, or
    // 133802064000000000 steps.
    EXPECT_EQ(Ticks(time), (c.unixSeconds + 11644473600ULL) * 10000000ULL);
  }
  const BYTE garbage[] = {0x04, 0x01, 0x00};
  FILETIME time{};
  DWORD size = sizeof time;
  EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, szOID_RSA_signingTime, garbage, sizeof garbage, 0, &time, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

TEST(FindAttribute, ReturnsTheEntryOrNotFound) {
  char signingTime[] = "1.2.840.113549.1.9.5";
  char contentType[] = "1.2.840.113549.1.9.3";
  // The entries have no values, since the search goes by OID alone. The result must point into
  // this array, and with a count of 1 the second entry must stay out of reach.
  CRYPT_ATTRIBUTE attributes[2] = {{contentType, 0, nullptr}, {signingTime, 0, nullptr}};
  EXPECT_EQ(CertFindAttribute(szOID_RSA_signingTime, 2, attributes), &attributes[1]);
  EXPECT_EQ(CertFindAttribute(szOID_RSA_signingTime, 1, attributes), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST(CertificateContext, UndecodableInputGivesNoContext) {
  // Well-formed DER, a SEQUENCE with one INTEGER, so the refusal must come from the certificate
  // structure and not from broken lengths.
  const BYTE garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  SetLastError(0);
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, garbage, sizeof garbage), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

// A self-signed certificate with the given extensions (OID, DER value of
// the extension) as a context of the platform.
struct ContextFree {
  void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

// Builds the certificate with OpenSSL and hands its DER to the platform, so the platform's parser
// reads an encoding it did not make. Returns a null context if encoding or decoding fails, which
// callers must check.
Context CertificateWith(const std::vector<std::pair<const char*, std::string>>& extensions) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  // The field counts from zero: 2 means version 3, which extensions require, and 0 means version 1
  // for a certificate without any.
  X509_set_version(certificate, extensions.empty() ? 0 : 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Usage"), -1, -1, 0);
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  for (const auto& [oid, value] : extensions) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    // The bytes go into the extension unparsed, which is what allows values that don't decode as
    // the extension's type.
    ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, object, 0, octets);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(octets);
    ASN1_OBJECT_free(object);
  }
  // The signature covers all the fields above, so it must come after the last change to the
  // certificate.
  X509_sign(certificate, key, EVP_sha256());
  unsigned char* der = nullptr;
  const int size = i2d_X509(certificate, &der);
  Context context(size > 0 ? CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(size)) : nullptr);
  // The returned context is used long after this, so it must hold its own copy of the DER.
  OPENSSL_free(der);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

// The extension values: keyUsage a BIT STRING, extendedKeyUsage a SEQUENCE
// of OIDs.
const std::string kKeyEncipherment("\x03\x02\x05\x20", 4);
const std::string kSigningBits("\x03\x02\x06\xC0", 4);  // digitalSignature, nonRepudiation
const std::string kServerAndClient("\x30\x14\x06\x08\x2B\x06\x01\x05\x05\x07\x03\x01"
                                   "\x06\x08\x2B\x06\x01\x05\x05\x07\x03\x02", 22);
// The lengths are given explicitly because these values contain zero bytes; without the 2, the
// string would end after its first byte.
const std::string kNoPurpose("\x30\x00", 2);
const std::string kNotABitString("\x04\x01\x00", 3);
const std::string kTrailingOctet("\x30\x00\x00", 3);

struct UsageCase {
  const char* name;
  std::vector<std::pair<const char*, std::string>> extensions;
  BOOL intended;
  DWORD intendedError;  // the last error when `intended` is FALSE
  BYTE firstByte;
  BOOL enhanced;
  DWORD enhancedError;  // the last error, with no identifier or on failure
  std::vector<std::string> purposes;
};

TEST(KeyUsage, ExtensionsAsTheyStandAndWhatTheirAbsenceMeans) {
  const UsageCase cases[] = {
      {"no extension", {}, FALSE, 0, 0, TRUE, CRYPT_E_NOT_FOUND, {}},
      {"key encipherment", {{szOID_KEY_USAGE, kKeyEncipherment}}, TRUE, 0, 0x20, TRUE, CRYPT_E_NOT_FOUND, {}},
      {"signing bits, two purposes",
       {{szOID_KEY_USAGE, kSigningBits}, {szOID_ENHANCED_KEY_USAGE, kServerAndClient}},
       TRUE, 0, 0xC0, TRUE, 0, {szOID_PKIX_KP_SERVER_AUTH, szOID_PKIX_KP_CLIENT_AUTH}},
      {"a purpose list that allows none", {{szOID_ENHANCED_KEY_USAGE, kNoPurpose}}, FALSE, 0, 0, TRUE, 0, {}},
      {"key usage that does not decode", {{szOID_KEY_USAGE, kNotABitString}}, FALSE, CRYPT_E_ASN1_BADTAG, 0, TRUE,
       CRYPT_E_NOT_FOUND, {}},
      {"purposes followed by an octet", {{szOID_ENHANCED_KEY_USAGE, kTrailingOctet}}, FALSE, 0, 0, FALSE,
       CRYPT_E_ASN1_BADTAG, {}},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Context certificate = CertificateWith(c.extensions);
    ASSERT_NE(certificate, nullptr);
    // Filled with ones so that the zero checks below mean something: the call must clear both
    // bytes, also when it returns FALSE.
    BYTE usage[2] = {0xFF, 0xFF};
    // A marker that no case expects. Where the expected error is 0, the call has to set 0 itself,
    // which separates "no such extension" from a failure to decode.
    SetLastError(0x1234);
    EXPECT_EQ(CertGetIntendedKeyUsage(X509_ASN_ENCODING, certificate->pCertInfo, usage, sizeof usage), c.intended);
    if (!c.intended) {
      EXPECT_EQ(GetLastError(), c.intendedError);
    }
    EXPECT_EQ(usage[0], c.firstByte);
    EXPECT_EQ(usage[1], 0);

    DWORD size = 0;
    const BOOL sized = CertGetEnhancedKeyUsage(certificate.get(), 0, nullptr, &size);
    EXPECT_EQ(sized, c.enhanced);
    if (!c.enhanced) {
      EXPECT_EQ(GetLastError(), c.enhancedError);
      continue;
    }
    std::vector<BYTE> buffer(size);
    auto* enhanced = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    // One byte too few must be refused with the full size reported back, as with hash values.
    DWORD shortSize = size - 1;
    EXPECT_FALSE(CertGetEnhancedKeyUsage(certificate.get(), 0, enhanced, &shortSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(shortSize, size);
    ASSERT_TRUE(CertGetEnhancedKeyUsage(certificate.get(), 0, enhanced, &size));
    // Success with no identifiers has two opposite meanings, told apart only by the last error:
    // CRYPT_E_NOT_FOUND means no extension and so no restriction, 0 means a list that allows
    // nothing. The call before this one left ERROR_MORE_DATA, so the 0 must be set actively.
    if (c.purposes.empty()) {
      EXPECT_EQ(GetLastError(), c.enhancedError);
    }
    EXPECT_EQ(std::vector<std::string>(enhanced->rgpszUsageIdentifier,
                                       enhanced->rgpszUsageIdentifier + enhanced->cUsageIdentifier),
              c.purposes);
  }
}

}  // namespace

namespace {

// Callers print the system text of every failure; a code without one would
// read "Unknown error.".
TEST(ErrorTexts, EveryPlatformErrorHasASystemText) {
  const DWORD codes[] = {NTE_BAD_UID,        NTE_BAD_HASH,         NTE_BAD_KEY,          NTE_BAD_SIGNATURE,
                         NTE_BAD_HASH_STATE, NTE_BAD_ALGID,        NTE_BAD_FLAGS,        NTE_BAD_TYPE,
                         NTE_NO_KEY,         NTE_BAD_PROVIDER,     NTE_BAD_PUBLIC_KEY,   NTE_BAD_KEYSET,
                         NTE_PROV_TYPE_NOT_DEF, NTE_KEYSET_ENTRY_BAD, NTE_FAIL,          CRYPT_E_NOT_FOUND,
                         CRYPT_E_NO_KEY_PROPERTY, CRYPT_E_ASN1_BADTAG, CRYPT_E_ASN1_CORRUPT, CRYPT_E_ASN1_BADARGS,
                         SCARD_W_WRONG_CHV,  SCARD_W_CANCELLED_BY_USER, MAVIK_E_STORE_NOT_FOUND,
                         static_cast<DWORD>(E_INVALIDARG), ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS};
  for (DWORD code : codes) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
    // that receives the text, hence the cast; the size argument is then only a minimum.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    EXPECT_GT(length, 0u) << std::hex << code;
    free(text);
  }
}

// Two functions that differ only in their answer, so calling the address found shows which of them
// was chosen.
int FirstAnswer() { return 1; }
int SecondAnswer() { return 2; }

// Installable functions: the first installed wins unless a later one asks
// to come before it; a set of that name and OID must exist.
TEST(InstallableFunctions, InstallAndFind) {
  const char kSet[] = "PlatformTestFunctions";
  HCRYPTOIDFUNCSET set = CryptInitOIDFunctionSet(kSet, 0);
  ASSERT_NE(set, nullptr);
  // Asking for the same name again must return the existing set; otherwise functions installed by
  // name would not be found through a handle obtained earlier.
  EXPECT_EQ(CryptInitOIDFunctionSet(kSet, 0), set);
  void* address = nullptr;
  HCRYPTOIDFUNCADDR handle = nullptr;
  EXPECT_FALSE(CryptGetOIDFunctionAddress(set, X509_ASN_ENCODING, "1.2.3", 0, &address, &handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  CRYPT_OID_FUNC_ENTRY first{"1.2.3", reinterpret_cast<void*>(FirstAnswer)};
  CRYPT_OID_FUNC_ENTRY second{"1.2.3", reinterpret_cast<void*>(SecondAnswer)};
  ASSERT_TRUE(CryptInstallOIDFunctionAddress(nullptr, X509_ASN_ENCODING, kSet, 1, &first, 0));
  ASSERT_TRUE(CryptInstallOIDFunctionAddress(nullptr, X509_ASN_ENCODING, kSet, 1, &second, 0));
  ASSERT_TRUE(CryptGetOIDFunctionAddress(set, X509_ASN_ENCODING, "1.2.3", 0, &address, &handle));
  // The address is stored as void*, so it must be cast back to the exact type of FirstAnswer
  // before the call. The answer 1 shows that the later plain install did not displace the first.
  EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 1);
  EXPECT_TRUE(CryptFreeOIDFunctionAddress(handle, 0));
  ASSERT_TRUE(CryptInstallOIDFunctionAddress(nullptr, X509_ASN_ENCODING, kSet, 1, &second,
                                             CRYPT_INSTALL_OID_FUNC_BEFORE_FLAG));
  ASSERT_TRUE(CryptGetOIDFunctionAddress(set, X509_ASN_ENCODING, "1.2.3", 0, &address, &handle));
  EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 2);

  // The encoding type is part of the key: the same set and OID find nothing under
  // PKCS_7_ASN_ENCODING, because both functions were installed for X509_ASN_ENCODING.
  EXPECT_FALSE(CryptGetOIDFunctionAddress(set, PKCS_7_ASN_ENCODING, "1.2.3", 0, &address, &handle));
  // This handle never came from CryptInitOIDFunctionSet, so it has to be checked against the known
  // sets and not dereferenced.
  EXPECT_FALSE(CryptGetOIDFunctionAddress(reinterpret_cast<void*>(0x10), 0, "1.2.3", 0, &address, &handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  CRYPT_OID_FUNC_ENTRY empty{"1.2.4", nullptr};
  EXPECT_FALSE(CryptInstallOIDFunctionAddress(nullptr, X509_ASN_ENCODING, kSet, 1, &empty, 0));
}

}  // namespace
