// The exported OID and algorithm look-up functions and the OID enumerators.
#include <velmora/ssf.h>

#include <gtest/gtest.h>

#include <mavik/wincrypt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QXCrypt.h"

namespace {

// Public key algorithm OIDs, the keys that the look-ups below start from. The hash and signature
// OIDs they should lead to are written out in the cases.
const char kGost2001[] = "1.2.643.2.2.19";
const char kGost256[] = "1.2.643.7.1.1.1.1";
const char kGost512[] = "1.2.643.7.1.1.1.2";
const char kRsa[] = "1.2.840.113549.1.1.1";
const char kDsa[] = "1.2.840.10040.4.1";

// A failed look-up becomes the text "(null)", so a table can expect it like any OID; building a
// std::string from a null pointer would be undefined.
std::string oidOf(const CRYPT_OID_INFO* info) { return info != nullptr ? info->pszOID : "(null)"; }

TEST(QXLookups, DefaultGostHashAlgId) {
  struct Case {
    const char* oid;
    uint32_t algId;
  };
  // The OID must match exactly: one trailing space turns 0x801E into 0. A non-zero answer has the
  // hash class in its upper bits, as in 0x801E = ALG_CLASS_HASH (0x8000) + 0x1E.
  const Case cases[] = {
      {kGost2001, 0x801E}, {kGost256, 0x8021}, {kGost512, 0x8022}, {"1.2.643.2.2.19 ", 0}, {kRsa, 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(QXGetDefaultGostHashAlgId(c.oid), c.algId) << "'" << c.oid << "'";
}

TEST(QXLookups, OidInformation) {
  struct Case {
    const char* what;
    const CRYPT_OID_INFO* found;
    const char* oid;
  };
  // The look-ups run while the table is built and are compared only in the loop, so each entry
  // returned has to stay valid through the later calls. Key spec 1 is AT_KEYEXCHANGE and 2 is
  // AT_SIGNATURE; 3 is neither and finds nothing.
  const Case cases[] = {
      {"default hash 2001", QXCryptGetDefaultHashOIDInfo(kGost2001), "1.2.643.2.2.9"},
      {"default hash 2012-256", QXCryptGetDefaultHashOIDInfo(kGost256), "1.2.643.7.1.1.2.2"},
      {"default hash 2012-512", QXCryptGetDefaultHashOIDInfo(kGost512), "1.2.643.7.1.1.2.3"},
      {"default hash RSA (through its default signature)", QXCryptGetDefaultHashOIDInfo(kRsa), "1.3.14.3.2.26"},
      {"default hash DSA", QXCryptGetDefaultHashOIDInfo(kDsa), "1.3.14.3.2.26"},
      {"default hash unknown key", QXCryptGetDefaultHashOIDInfo("1.2.3.4"), "(null)"},
      {"default hash of a hash OID", QXCryptGetDefaultHashOIDInfo("1.2.643.2.2.9"), "(null)"},
      {"default signature 2001", QXCryptGetDefaultSignatureOIDInfo(kGost2001), "1.2.643.2.2.3"},
      {"default signature 2012-512", QXCryptGetDefaultSignatureOIDInfo(kGost512), "1.2.643.7.1.1.3.3"},
      {"default signature RSA", QXCryptGetDefaultSignatureOIDInfo(kRsa), "1.2.840.113549.1.1.5"},
      {"default signature unknown", QXCryptGetDefaultSignatureOIDInfo("1.2.3.4"), "(null)"},
      {"signature 2012-256 + its hash", QXCryptGetSignatureOIDInfo(kGost256, "1.2.643.7.1.1.2.2"), "1.2.643.7.1.1.3.2"},
      {"signature RSA + md5", QXCryptGetSignatureOIDInfo(kRsa, "1.2.840.113549.2.5"), "1.2.840.113549.1.1.4"},
      {"signature 2012-256 + a foreign hash", QXCryptGetSignatureOIDInfo(kGost256, "1.2.643.2.2.9"), "(null)"},
      {"public key 2001 for signing", QXCryptGetPublicKeyOIDInfo(kGost2001, 2), kGost2001},
      {"public key 2001 for key exchange", QXCryptGetPublicKeyOIDInfo(kGost2001, 1), kGost2001},
      {"public key with key spec 3", QXCryptGetPublicKeyOIDInfo(kGost2001, 3), "(null)"},
      {"public key unknown", QXCryptGetPublicKeyOIDInfo("1.2.3.4", 2), "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(oidOf(c.found), c.oid) << c.what;

  // The key-exchange entry of a GOST key is another entry than its signature one.
  const CRYPT_OID_INFO* exchange = QXCryptGetPublicKeyOIDInfo(kGost256, AT_KEYEXCHANGE);
  // Both entries carry the same OID, so the comparison by OID in the table cannot tell them apart;
  // the class bits of Algid can.
  const CRYPT_OID_INFO* signature = QXCryptGetPublicKeyOIDInfo(kGost256, AT_SIGNATURE);
  ASSERT_NE(exchange, nullptr);
  ASSERT_NE(signature, nullptr);
  EXPECT_EQ(GET_ALG_CLASS(exchange->Algid), ALG_CLASS_KEY_EXCHANGE);
  EXPECT_EQ(GET_ALG_CLASS(signature->Algid), ALG_CLASS_SIGNATURE);
}

TEST(QXLookups, ProviderHashAlgorithms) {
  HCRYPTPROV provider = 0;
  // CRYPT_VERIFYCONTEXT opens the provider without a key container, so the test needs no stored
  // key.
  ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT));
  ALG_ID firstHash = 0;
  PROV_ENUMALGS algorithm{};
  // CRYPT_FIRST starts the enumeration and flags of 0 continue it. The call also writes to length,
  // so it is set to the full size again before each round. The loop ends at the first hash or when
  // the call fails.
  for (DWORD flags = CRYPT_FIRST, length = sizeof algorithm;
       firstHash == 0 && CryptGetProvParam(provider, PP_ENUMALGS, reinterpret_cast<BYTE*>(&algorithm), &length, flags);
       flags = 0, length = sizeof algorithm) {
    if (GET_ALG_CLASS(algorithm.aiAlgid) == ALG_CLASS_HASH) firstHash = algorithm.aiAlgid;
  }
  // With no hash found, the next check could pass by comparing 0 with 0.
  ASSERT_NE(firstHash, 0u);
  // Without a key OID the answer is the first hash in the provider's own order; an unknown OID
  // gives 0 and does not fall back to that hash.
  EXPECT_EQ(QXCryptGetProviderHashAlgId(provider, nullptr), firstHash);
  EXPECT_EQ(QXCryptGetProviderHashAlgId(provider, "1.2.3.4"), 0u);
  CryptReleaseContext(provider, 0);
  // A GOST key answers without asking the provider at all.
  EXPECT_EQ(QXCryptGetProviderHashAlgId(0, kGost2001), 0x801Eu);
  EXPECT_EQ(QXCryptGetProviderHashAlgId(0, kGost512), 0x8022u);
}

// Collects hash OIDs until it has seen `stopAfter` of them.
class HashCollector : public ATL2::CHashAlgorithmOidEnum {
 public:
  // The count is compared after an OID is stored, so even a limit of 0 collects one.
  explicit HashCollector(size_t stopAfter) : stopAfter_(stopAfter) {}
  BOOL OnHashAlg(const char* oid, const wchar_t*, ALG_ID algId) override {
    oids.emplace_back(oid);
    EXPECT_EQ(GET_ALG_CLASS(algId), ALG_CLASS_HASH) << oid;
    // FALSE ends the enumeration. With a limit of 2, the first OID gives 1 < 2 and goes on, the
    // second gives 2 < 2 and stops.
    return oids.size() < stopAfter_;
  }
  std::vector<std::string> oids;

 private:
  size_t stopAfter_;
};

TEST(QXLookups, TypedEnumeratorsSeeTheGroupAndStopWhenAsked) {
  HashCollector all(1000);
  // The argument travels as void*, which keeps no type. Converting it to COidInfoEnum* first hands
  // the callback the address of the base part, wherever that lies in the derived object.
  CryptEnumOIDInfo(CRYPT_HASH_ALG_OID_GROUP_ID, 0, static_cast<ATL2::COidInfoEnum*>(&all),
                   &ATL2::COidInfoEnum::EnumOIDInfoCallback);
  for (const char* oid : {"1.2.643.2.2.9", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3", "1.3.14.3.2.26"}) {
    EXPECT_NE(std::find(all.oids.begin(), all.oids.end(), oid), all.oids.end()) << oid;
  }
  HashCollector two(2);
  CryptEnumOIDInfo(CRYPT_HASH_ALG_OID_GROUP_ID, 0, static_cast<ATL2::COidInfoEnum*>(&two),
                   &ATL2::COidInfoEnum::EnumOIDInfoCallback);
  // An enumeration that went on after FALSE would have stored a third OID.
  EXPECT_EQ(two.oids.size(), 2u);

  // The hash OID comes first here and the key OID second, the reverse of
  // QXCryptGetSignatureOIDInfo.
  ATL2::CFindSignatureAlgorithmEnum finder("1.2.643.7.1.1.2.3", kGost512);
  EXPECT_EQ(oidOf(finder.Find()), "1.2.643.7.1.1.3.3");
  EXPECT_EQ(finder.Result(), 0);
}

}  // namespace
