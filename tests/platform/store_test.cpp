// Stores, key containers, raw signing and chains over a GOST PKI that
// make_fixture.sh builds, in a temporary root of this process's own.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "mavik/wincrypt.h"
#include "test_needs.h"

// Every chain OpenSSL builds for the platform in this process, counted: the
// platform's calls reach OpenSSL through this definition.
std::atomic<long> chainBuildings{0};

extern "C" int X509_verify_cert(X509_STORE_CTX* context) {
  using Verify = int (*)(X509_STORE_CTX*);
  static const Verify openssl = reinterpret_cast<Verify>(dlsym(RTLD_NEXT, "X509_verify_cert"));
  ++chainBuildings;
  return openssl != nullptr ? openssl(context) : -1;
}

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const DWORD kUserOpen = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG;
std::string fixture;  // the temporary directory of this run

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

int RunCommand(const std::string& command) {
  std::string line = "OPENSSL_CONF=" + Quoted(fixture + "/openssl.cnf") + " " + command + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell script in the fixture's directory; its exit code.
int RunScript(const std::string& script) {
  if (script.empty()) return 0;
  std::string line = "cd " + Quoted(fixture) + " && (" + script + ") >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<BYTE> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<BYTE>& bytes) {
  testing_support::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

std::string Pin(const std::string& container) {
  std::string pin;
  std::ifstream(fixture + "/pins/" + container) >> pin;
  return pin;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    scratch_ = std::make_unique<testing_support::TempDir>();
    fixture = scratch_->path();
    // Under CTest the fixture is made once per run and each process works
    // on a copy of it; a process run alone makes its own.
    const char* made = std::getenv("PLATFORM_TEST_FIXTURE_COPY");
    if (made != nullptr && *made != '\0') {
      ASSERT_EQ(testing_support::runChild("/bin/cp", {"-a", std::string(made) + "/.", fixture}, {}).exitCode, 0)
          << "the fixture " << made << " could not be copied";
    } else {
      std::string command =
          std::string("bash ") + Quoted(MAKE_FIXTURE) + " " + Quoted(fixture) + " " + Quoted(MAVIKADM);
      ASSERT_EQ(std::system(command.c_str()), 0) << "fixture generation failed";
    }
    setenv("MAVIK_ROOT", (fixture + "/root").c_str(), 1);
    unsetenv("MAVIK_PIN_ENTRY");
    setenv("ORTANE_TRACE", "8", 1);
    setenv("ORTANE_TRACE_FILE", (fixture + "/trace.log").c_str(), 1);
  }
  void TearDown() override { scratch_.reset(); }

 private:
  std::unique_ptr<testing_support::TempDir> scratch_;
};

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
using StoreHandle = std::unique_ptr<void, StoreCloser>;
struct ContextFreer {
  void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFreer>;

StoreHandle OpenStore(const wchar_t* name, DWORD flags = kUserOpen) {
  return StoreHandle(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, flags, name));
}

X509* ReadPem(const std::string& name) {
  FILE* file = std::fopen((fixture + "/pki/" + name + ".pem").c_str(), "r");
  if (file == nullptr) return nullptr;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return certificate;
}

std::vector<BYTE> DerOf(const std::string& name) {
  X509* certificate = ReadPem(name);
  unsigned char* der = nullptr;
  int size = i2d_X509(certificate, &der);
  std::vector<BYTE> bytes(der, der + std::max(size, 0));
  OPENSSL_free(der);
  X509_free(certificate);
  return bytes;
}

std::vector<BYTE> Sha1Of(const std::string& name) {
  std::vector<BYTE> der = DerOf(name);
  std::vector<BYTE> digest(20);
  EVP_Digest(der.data(), der.size(), digest.data(), nullptr, EVP_sha1(), nullptr);
  return digest;
}

Context FindByName(void* store, const std::string& name) {
  std::vector<BYTE> hash = Sha1Of(name);
  CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
  return Context(CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr));
}

// The caller's side of key selection: the stored key-provider information
// with one PIN parameter (or none), set in memory only.
struct KeyLink {
  const wchar_t* container = nullptr;  // null: keep the stored one
  DWORD providerType = 0;              // 0: keep the stored one
};

bool LinkKey(const CERT_CONTEXT* context, const std::string* pin, KeyLink link = {}) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return false;
  std::vector<BYTE> buffer(size);
  if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) return false;
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
  std::vector<BYTE> pinData;
  if (pin != nullptr) pinData.assign(pin->c_str(), pin->c_str() + pin->size() + 1);
  CRYPT_KEY_PROV_PARAM param{PP_KEYEXCHANGE_PIN, pin ? pinData.data() : nullptr,
                             pin ? static_cast<DWORD>(pinData.size()) : 0, 0};
  info->cProvParam = 1;
  info->rgProvParam = &param;
  if (link.container != nullptr) info->pwszContainerName = const_cast<LPWSTR>(link.container);
  if (link.providerType != 0) info->dwProvType = link.providerType;
  return CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID,
                                           CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG, info) != FALSE;
}

DWORD AcquireError(const CERT_CONTEXT* context, DWORD flags, HCRYPTPROV* provider) {
  DWORD keySpec = 0;
  BOOL callerFree = TRUE;
  if (CryptAcquireCertificatePrivateKey(context, flags, nullptr, provider, &keySpec, &callerFree)) {
    EXPECT_EQ(keySpec, AT_KEYEXCHANGE);
    EXPECT_FALSE(callerFree);
    return 0;
  }
  return GetLastError();
}

DWORD OpenError(HCRYPTPROV provider) {
  BYTE value[8];
  DWORD size = sizeof value;
  return CryptGetProvParam(provider, PP_MAVIK_OPEN_CONTAINER, value, &size, 0) ? 0 : GetLastError();
}

TEST(Stores, OpenRules) {
  struct Case {
    const wchar_t* name;
    DWORD flags;
    DWORD error;  // 0: opens
  };
  const Case cases[] = {
      {L"My", kUserOpen, 0},
      {L"mY", kUserOpen, 0},  // system store names ignore case
      {L"Addressbook", kUserOpen | CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG, 0},
      {L"Missing", kUserOpen, MAVIK_E_STORE_NOT_FOUND},
      {L"My", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG, MAVIK_E_STORE_NOT_FOUND},
      {L"root", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG, 0},
      {L"../keys", kUserOpen, static_cast<DWORD>(E_INVALIDARG)},
      {L"..", CERT_SYSTEM_STORE_CURRENT_USER, static_cast<DWORD>(E_INVALIDARG)},
      {L".", kUserOpen, static_cast<DWORD>(E_INVALIDARG)},
      {L"", kUserOpen, static_cast<DWORD>(E_INVALIDARG)},
      {L"My", CERT_STORE_OPEN_EXISTING_FLAG, static_cast<DWORD>(E_INVALIDARG)},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    StoreHandle store = OpenStore(c.name, c.flags);
    EXPECT_EQ(store != nullptr, c.error == 0) << std::string(c.name, c.name + wcslen(c.name));
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  const wchar_t unpaired[] = {L'M', static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(OpenStore(unpaired), nullptr);
}

TEST(Stores, EnumerationKeepsInsertionOrderAndHashFindIsExact) {
  StoreHandle store = OpenStore(L"My");
  ASSERT_TRUE(store);
  const char* expected[] = {"ee2001", "ee256", "ee512", "expired", "revoked", "orphan", "unchecked", "nopin"};
  const CERT_CONTEXT* context = nullptr;
  size_t index = 0;
  while ((context = CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_ANY, nullptr, context)) != nullptr) {
    ASSERT_LT(index, std::size(expected));
    std::vector<BYTE> der = DerOf(expected[index++]);
    EXPECT_EQ(std::vector<BYTE>(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded), der);
  }
  EXPECT_EQ(index, std::size(expected));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

  Context found = FindByName(store.get(), "ee512");
  ASSERT_TRUE(found);
  std::vector<BYTE> hash = Sha1Of("ee512");
  for (DWORD size : {0u, 19u}) {  // a short hash must match nothing
    CRYPT_HASH_BLOB blob{size, hash.data()};
    EXPECT_EQ(CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr), nullptr);
  }
  BYTE property[20];
  DWORD size = sizeof property;
  ASSERT_TRUE(CertGetCertificateContextProperty(found.get(), CERT_HASH_PROP_ID, property, &size));
  EXPECT_EQ(std::vector<BYTE>(property, property + size), hash);
}

TEST(Stores, ContextsOutliveTheStoreHandle) {
  StoreHandle store = OpenStore(L"My", kUserOpen | CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG);
  ASSERT_TRUE(store);
  Context context = FindByName(store.get(), "ee256");
  ASSERT_TRUE(context);
  EXPECT_TRUE(CertCloseStore(store.release(), 0));
  Context copy(CertDuplicateCertificateContext(context.get()));
  context.reset();
  wchar_t name[128];
  CertNameToStrW(kEncoding, &copy->pCertInfo->Subject, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, name, 128);
  EXPECT_EQ(std::wstring(name), L"CN=Signer 2012-256, O=Velmora Test, C=RU");
  EXPECT_STREQ(copy->pCertInfo->SignatureAlgorithm.pszObjId, "1.2.643.7.1.1.3.2");
  EXPECT_STREQ(copy->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.643.7.1.1.1.1");
}

TEST(Stores, SubjectLookupAndComparisonUseIssuerAndSerial) {
  std::vector<BYTE> der = DerOf("revoked");
  Context created(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
  ASSERT_TRUE(created);
  // Serial 0x1004 in CryptoAPI's little-endian order.
  const CRYPT_INTEGER_BLOB& serial = created->pCertInfo->SerialNumber;
  EXPECT_EQ(std::vector<BYTE>(serial.pbData, serial.pbData + serial.cbData), (std::vector<BYTE>{0x04, 0x10}));
  StoreHandle store = OpenStore(L"My");
  Context fromStore(CertGetSubjectCertificateFromStore(store.get(), kEncoding, created->pCertInfo));
  ASSERT_TRUE(fromStore);
  EXPECT_TRUE(CertCompareCertificate(kEncoding, fromStore->pCertInfo, created->pCertInfo));
  Context other = FindByName(store.get(), "ee256");
  EXPECT_FALSE(CertCompareCertificate(kEncoding, other->pCertInfo, created->pCertInfo));
  EXPECT_TRUE(CertCompareCertificateName(kEncoding, &other->pCertInfo->Issuer, &created->pCertInfo->Issuer));
  StoreHandle addressBook = OpenStore(L"Addressbook");
  EXPECT_EQ(CertGetSubjectCertificateFromStore(addressBook.get(), kEncoding, created->pCertInfo), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
}

// The fixture names of the certificates a search hands out, in order.
template <typename Find>
std::vector<std::string> NamesFound(Find find) {
  const char* known[] = {"ee2001", "ee256", "ee512", "expired", "revoked", "orphan", "unchecked", "nopin"};
  std::vector<std::string> names;
  const CERT_CONTEXT* context = nullptr;
  while ((context = find(context)) != nullptr) {
    std::vector<BYTE> der(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
    std::string name = "?";
    for (const char* candidate : known)
      if (DerOf(candidate) == der) name = candidate;
    names.push_back(name);
  }
  return names;
}

// The fixture names of a store's certificates in enumeration order.
std::vector<std::string> EnumeratedNames(void* store) {
  return NamesFound([store](const CERT_CONTEXT* previous) { return CertEnumCertificatesInStore(store, previous); });
}

struct Attribute {
  const char* oid;
  const wchar_t* value;  // null: any value
  DWORD type = CERT_RDN_ANY_TYPE;
};

std::vector<std::string> FindBySubject(void* store, const std::vector<Attribute>& attributes, DWORD flags) {
  std::vector<CERT_RDN_ATTR> rdnAttributes;
  std::vector<std::string> narrow;
  narrow.reserve(attributes.size());
  for (const Attribute& attribute : attributes) {
    CERT_RDN_ATTR rdnAttribute{const_cast<LPSTR>(attribute.oid), attribute.type, {0, nullptr}};
    if (attribute.value != nullptr && (flags & CERT_UNICODE_IS_RDN_ATTRS_FLAG)) {
      rdnAttribute.Value.cbData = static_cast<DWORD>(wcslen(attribute.value) * sizeof(wchar_t));
      rdnAttribute.Value.pbData = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(attribute.value));
    } else if (attribute.value != nullptr) {
      narrow.emplace_back(attribute.value, attribute.value + wcslen(attribute.value));
      rdnAttribute.Value.cbData = static_cast<DWORD>(narrow.back().size());
      rdnAttribute.Value.pbData = reinterpret_cast<BYTE*>(&narrow.back()[0]);
    }
    rdnAttributes.push_back(rdnAttribute);
  }
  CERT_RDN rdn{static_cast<DWORD>(rdnAttributes.size()), rdnAttributes.data()};
  return NamesFound([&](const CERT_CONTEXT* previous) {
    return CertFindCertificateInStore(store, kEncoding, flags, CERT_FIND_SUBJECT_ATTR, &rdn, previous);
  });
}

TEST(Stores, SubjectAttributeSearch) {
  StoreHandle store = OpenStore(L"My");
  ASSERT_TRUE(store);
  const DWORD wide = CERT_UNICODE_IS_RDN_ATTRS_FLAG;
  using Names = std::vector<std::string>;
  const Names velmora{"ee2001", "ee256", "ee512", "expired", "revoked", "nopin"};
  const Names all{"ee2001", "ee256", "ee512", "expired", "revoked", "orphan", "unchecked", "nopin"};
  struct Case {
    const char* name;
    std::vector<Attribute> attributes;
    DWORD flags;
    Names found;
  };
  const Case cases[] = {
      {"common name", {{"2.5.4.3", L"Signer 2012-256"}}, wide, {"ee256"}},
      {"shared organisation, in store order", {{"2.5.4.10", L"Velmora Test"}}, wide, velmora},
      {"every attribute must be there", {{"2.5.4.10", L"Velmora Test"}, {"2.5.4.3", L"Signer 2001"}}, wide, {"ee2001"}},
      {"one attribute missing", {{"2.5.4.10", L"Velmora Test"}, {"2.5.4.3", L"Orphan"}}, wide, {}},
      {"case counts", {{"2.5.4.3", L"signer 2001"}}, wide, {}},
      {"unless told otherwise", {{"2.5.4.3", L"signer 2001"}}, wide | CERT_CASE_INSENSITIVE_IS_RDN_ATTRS_FLAG, {"ee2001"}},
      {"any attribute type", {{nullptr, L"Orphan"}}, wide, {"orphan"}},
      {"any value", {{"2.5.4.3", nullptr}}, wide, all},
      {"value type", {{"2.5.4.6", L"RU", CERT_RDN_PRINTABLE_STRING}}, wide, all},
      {"another value type", {{"2.5.4.6", L"RU", CERT_RDN_UTF8_STRING}}, wide, {}},
      {"8-bit values", {{"2.5.4.3", L"Signer 2012-512"}}, 0, {"ee512"}},
      {"a value is no prefix", {{"2.5.4.3", L"Signer"}}, wide, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindBySubject(store.get(), c.attributes, c.flags), c.found) << c.name;
  EXPECT_EQ(CertFindCertificateInStore(store.get(), kEncoding, wide, CERT_FIND_SUBJECT_ATTR, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

// A self-signed P-256 certificate whose common name is `commonName` as
// given, zero octets included, written as PEM to `path`.
bool WriteCertificateNamed(const std::string& commonName, const std::string& path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_NAME* name = X509_get_subject_name(certificate);
  bool made = key != nullptr && certificate != nullptr && X509_set_version(certificate, 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(certificate), 0) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate), 86400) != nullptr &&
              X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_UTF8STRING,
                                         reinterpret_cast<const unsigned char*>(commonName.data()),
                                         static_cast<int>(commonName.size()), -1, 0) == 1 &&
              X509_set_issuer_name(certificate, name) == 1 && X509_set_pubkey(certificate, key) == 1 &&
              X509_sign(certificate, key, EVP_sha256()) > 0;
  if (made) {
    FILE* file = std::fopen(path.c_str(), "w");
    made = file != nullptr && PEM_write_X509(file, certificate) == 1;
    if (file != nullptr) std::fclose(file);
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  return made;
}

// An 8-bit search without regard to case compares every octet of the value:
// a zero octet inside it does not end the comparison.
TEST(Stores, CaseInsensitiveByteSearchComparesEveryOctet) {
  const std::string pem = fixture + "/zero-octet.pem";
  ASSERT_TRUE(WriteCertificateNamed(std::string("Ab\0cd", 5), pem));
  const std::string adm = "MAVIK_ROOT=" + Quoted(fixture + "/root") + " " + Quoted(MAVIKADM);
  ASSERT_EQ(RunCommand(adm + " add-cert user/ZeroOctet " + Quoted(pem)), 0);
  StoreHandle store = OpenStore(L"ZeroOctet");
  ASSERT_TRUE(store);
  auto found = [&](const std::string& value, DWORD flags) {
    CERT_RDN_ATTR attribute{const_cast<LPSTR>("2.5.4.3"), CERT_RDN_ANY_TYPE,
                            {static_cast<DWORD>(value.size()), reinterpret_cast<BYTE*>(const_cast<char*>(value.data()))}};
    CERT_RDN rdn{1, &attribute};
    Context context(CertFindCertificateInStore(store.get(), kEncoding, flags, CERT_FIND_SUBJECT_ATTR, &rdn, nullptr));
    return context != nullptr;
  };
  const struct {
    const char* name;
    std::string value;
    DWORD flags;
    bool found;
  } cases[] = {
      {"the same octets", std::string("Ab\0cd", 5), 0, true},
      {"other case, told to ignore it", std::string("aB\0CD", 5), CERT_CASE_INSENSITIVE_IS_RDN_ATTRS_FLAG, true},
      {"other case", std::string("aB\0CD", 5), 0, false},
      {"other octets after the zero", std::string("Ab\0xy", 5), CERT_CASE_INSENSITIVE_IS_RDN_ATTRS_FLAG, false},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.value, c.flags), c.found) << c.name;
}

// What mavikadm writes is seen by the next open, however soon; a store that
// is open keeps showing what it held when it was opened.
TEST(Stores, AdministrationChangesShowAtTheNextOpen) {
  const std::string adm = "MAVIK_ROOT=" + Quoted(fixture + "/root") + " " + Quoted(MAVIKADM);
  const char* added[] = {"ee2001", "ee256", "ee512", "expired", "revoked"};
  StoreHandle first;
  for (size_t i = 0; i < std::size(added); ++i) {
    ASSERT_EQ(RunCommand(adm + " add-cert user/Fresh " + Quoted(fixture + "/pki/" + added[i] + ".pem")), 0);
    StoreHandle store = OpenStore(L"Fresh");
    ASSERT_TRUE(store);
    EXPECT_EQ(EnumeratedNames(store.get()), std::vector<std::string>(added, added + i + 1));
    if (!first) first = std::move(store);
  }
  EXPECT_EQ(EnumeratedNames(first.get()), std::vector<std::string>{"ee2001"});

  // Once the store has been still for a while its snapshot is kept as it is
  // (no further reading); a change still shows at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(EnumeratedNames(OpenStore(L"Fresh").get()).size(), std::size(added));
  EXPECT_EQ(EnumeratedNames(OpenStore(L"Fresh").get()).size(), std::size(added));
  ASSERT_EQ(RunCommand(adm + " add-cert user/Fresh " + Quoted(fixture + "/pki/orphan.pem")), 0);
  EXPECT_EQ(EnumeratedNames(OpenStore(L"Fresh").get()).back(), "orphan");
}

// Key links with a caller's PIN stay with the context they were set on: the
// next open of the store hands out the stored link again.
TEST(Stores, PinsStayWithTheirOpen) {
  std::string pin = Pin("ee256");
  StoreHandle store = OpenStore(L"My");
  Context context = FindByName(store.get(), "ee256");
  ASSERT_TRUE(LinkKey(context.get(), &pin));
  StoreHandle again = OpenStore(L"My");
  Context fresh = FindByName(again.get(), "ee256");
  DWORD size = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(fresh.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(CertGetCertificateContextProperty(fresh.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  EXPECT_EQ(reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data())->cProvParam, 0u);
  // Within one open the context is one: a second search finds the PIN set.
  Context same = FindByName(store.get(), "ee256");
  ASSERT_TRUE(CertGetCertificateContextProperty(same.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  buffer.assign(size, 0);
  ASSERT_TRUE(CertGetCertificateContextProperty(same.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  EXPECT_EQ(reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data())->cProvParam, 1u);
}

std::vector<std::string> FilesUnder(const std::string& directory) {
  std::vector<std::string> files;
  std::string list = fixture + "/files.txt";
  std::system(("find " + Quoted(directory) + " -type f > " + Quoted(list)).c_str());
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) files.push_back(line);
  return files;
}

TEST(Properties, KeyProvInfoIsKeptInMemoryAndThePinNeverWritten) {
  StoreHandle store = OpenStore(L"My");
  Context context = FindByName(store.get(), "ee256");
  std::string pin = Pin("ee256");
  ASSERT_TRUE(LinkKey(context.get(), &pin));
  DWORD size = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(CertGetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_EQ(std::wstring(info->pwszContainerName), L"ee256");
  EXPECT_EQ(info->dwProvType, PROV_GOST_2012_256);
  ASSERT_EQ(info->cProvParam, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->rgProvParam[0].pbData)), pin);
  HCRYPTPROV provider = 0;
  ASSERT_EQ(AcquireError(context.get(), 0x45, &provider), 0u);
  ASSERT_EQ(OpenError(provider), 0u);
  for (const std::string& path : FilesUnder(fixture + "/root")) {
    std::vector<BYTE> bytes = ReadBytes(path);
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), pin.begin(), pin.end()), bytes.end()) << path;
  }
  // A context of a fresh open knows only what the store holds: no PIN.
  StoreHandle again = OpenStore(L"My");
  Context fresh = FindByName(again.get(), "ee256");
  ASSERT_TRUE(CertGetCertificateContextProperty(fresh.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  buffer.assign(size, 0);
  ASSERT_TRUE(CertGetCertificateContextProperty(fresh.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  EXPECT_EQ(reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data())->cProvParam, 0u);
}

TEST(Keys, AcquisitionAndPinOutcomesStayDistinct) {
  const std::string wrong = "not-the-pin";
  const std::string empty;
  struct Case {
    const char* certificate;
    const std::string* pin;  // null: none given
    KeyLink link;
    DWORD acquireError;
    DWORD openError;
  };
  const std::string pins[] = {Pin("ee2001"), Pin("ee256"), Pin("ee512")};
  const Case cases[] = {
      {"ee2001", &pins[0], {}, 0, 0},
      {"ee256", &pins[1], {}, 0, 0},
      {"ee512", &pins[2], {}, 0, 0},
      {"ee256", &wrong, {}, 0, SCARD_W_WRONG_CHV},
      {"ee256", &empty, {}, 0, SCARD_W_WRONG_CHV},
      {"nopin", nullptr, {}, 0, 0},
      {"ee256", &pins[1], {L"missing", 0}, NTE_BAD_KEYSET, 0},
      {"ee256", &pins[1], {L"../ee256", 0}, NTE_BAD_KEYSET, 0},
      {"ee256", &pins[2], {L"ee512", 0}, NTE_BAD_PUBLIC_KEY, 0},
      {"ee256", &pins[1], {nullptr, 99}, NTE_PROV_TYPE_NOT_DEF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    StoreHandle store = OpenStore(L"My");
    Context context = FindByName(store.get(), c.certificate);
    ASSERT_TRUE(LinkKey(context.get(), c.pin, c.link));
    HCRYPTPROV provider = 0;
    DWORD flags = c.pin ? 0x45 : 0x05;
    ASSERT_EQ(AcquireError(context.get(), flags, &provider), c.acquireError);
    if (c.acquireError != 0) continue;
    HCRYPTPROV cached = 0;
    EXPECT_EQ(AcquireError(context.get(), flags, &cached), 0u);
    EXPECT_EQ(cached, provider);
    EXPECT_EQ(OpenError(provider), c.openError);
  }
  StoreHandle addressBook = OpenStore(L"Addressbook");
  Context withoutKey(CertEnumCertificatesInStore(addressBook.get(), nullptr));
  HCRYPTPROV provider = 0;
  EXPECT_EQ(AcquireError(withoutKey.get(), 0x45, &provider), CRYPT_E_NO_KEY_PROPERTY);
}

// Key acquisition without a PIN and without the silent flag: the PIN-entry
// program answers, or the acquisition counts as cancelled.
TEST(Keys, PinPromptRunsThePinEntryProgram) {
  std::string answering = fixture + "/pin-entry.sh";
  std::string refusing = fixture + "/pin-refuse.sh";
  testing_support::writeFile(answering, "#!/bin/sh\ncat " + Quoted(fixture + "/pins/ee256") + "\n");
  testing_support::writeFile(refusing, "#!/bin/sh\nexit 1\n");
  chmod(answering.c_str(), 0700);
  chmod(refusing.c_str(), 0700);
  struct Case {
    const char* program;  // null: none configured
    DWORD flags;
    DWORD openError;
  };
  const Case cases[] = {
      {nullptr, 0x05, SCARD_W_CANCELLED_BY_USER},
      {answering.c_str(), 0x05, 0},
      {refusing.c_str(), 0x05, SCARD_W_CANCELLED_BY_USER},
      {answering.c_str(), 0x45, SCARD_W_WRONG_CHV},  // silent: only the empty PIN is tried
  };
  for (const Case& c : cases) {
    if (c.program != nullptr) {
      setenv("MAVIK_PIN_ENTRY", c.program, 1);
    } else {
      unsetenv("MAVIK_PIN_ENTRY");
    }
    StoreHandle store = OpenStore(L"My");
    Context context = FindByName(store.get(), "ee256");
    ASSERT_TRUE(LinkKey(context.get(), nullptr));
    HCRYPTPROV provider = 0;
    ASSERT_EQ(AcquireError(context.get(), c.flags, &provider), 0u);
    EXPECT_EQ(OpenError(provider), c.openError) << (c.program ? c.program : "none") << " flags " << c.flags;
  }
  unsetenv("MAVIK_PIN_ENTRY");
}

std::string HashOf(ALG_ID algId, const std::vector<BYTE>& data) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT)) return "no context";
  std::vector<BYTE> value(64);
  DWORD size = static_cast<DWORD>(value.size());
  bool ok = CryptCreateHash(provider, algId, 0, 0, &hash) &&
            CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0);
  CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  std::string hex;
  char pair[3];
  for (DWORD i = 0; ok && i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", value[i]);
    hex += pair;
  }
  return ok ? hex : "failed";
}

// The hash values are the bytes `openssl dgst` prints (and CMS carries).
TEST(Hashing, ValuesEqualOpenSslDigests) {
  std::vector<BYTE> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>((i * 7919) >> 3);
  const std::string dataFile = fixture + "/digest.bin";
  WriteBytes(dataFile, data);
  struct Case {
    ALG_ID algId;
    const char* option;
  };
  const Case cases[] = {{CALG_GOST_R3411_94, "-md_gost94"}, {CALG_GOST_R3411_2012_256, "-md_gost12_256"},
                        {CALG_GOST_R3411_2012_512, "-md_gost12_512"}, {CALG_SHA1, "-sha1"}, {CALG_MD5, "-md5"}};
  for (const Case& c : cases) {
    std::string output = fixture + "/digest.txt";
    ASSERT_EQ(RunCommand(std::string("openssl dgst -r ") + c.option + " -out " + Quoted(output) + " " + Quoted(dataFile)), 0);
    std::string expected;
    std::ifstream(output) >> expected;
    EXPECT_EQ(HashOf(c.algId, data), expected) << c.option;
  }
}

// OpenSSL's allocations in this process, counted from its start.
std::atomic<long> allocations{0};
void* CountedMalloc(size_t size, const char*, int) {
  ++allocations;
  return std::malloc(size);
}
void* CountedRealloc(void* memory, size_t size, const char*, int) {
  ++allocations;
  return std::realloc(memory, size);
}
void CountedFree(void* memory, const char*, int) { std::free(memory); }

// Once the platform has loaded the GOST engine (here for a hash), the
// first certificate of each curve costs OpenSSL no more allocations than
// the next: it makes no curve, which two threads that meet a curve first at
// once could both make. Counted from the start of a process: in one where
// OpenSSL has allocated already (an earlier case), the case runs again in
// a process of its own.
TEST(Engine, FirstKeyOfACurveMakesNoCurve) {
  if (CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) != 1) {
    ASSERT_TRUE(std::getenv("STORE_TEST_OWN_PROCESS") == nullptr) << "OpenSSL allocated before the case began";
    const testing_support::ChildResult own = testing_support::runChild(
        "/proc/self/exe", {"--gtest_filter=Engine.FirstKeyOfACurveMakesNoCurve"}, {{"STORE_TEST_OWN_PROCESS", "1"}});
    EXPECT_EQ(own.exitCode, 0) << own.output;
    return;
  }
  ASSERT_NE(HashOf(CALG_GOST_R3411_2012_256, {1, 2, 3}), "no context");
  for (const char* name : {"ee2001", "ee256", "ee512"}) {
    const std::vector<BYTE> der = ReadBytes(fixture + "/pki/" + name + ".der");
    long made[2] = {0, 0};
    for (long& count : made) {
      const long before = allocations;
      const unsigned char* cursor = der.data();
      X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
      EXPECT_NE(X509_get0_pubkey(certificate), nullptr) << name;
      X509_free(certificate);
      count = allocations - before;
    }
    EXPECT_EQ(made[0], made[1]) << name << ": the first made what the second found";
  }
}

struct SignCase {
  const char* name;
  ALG_ID hash;
  const char* digestOption;
  DWORD signatureSize;
};

TEST(Signing, RawSignaturesVerifyWithOpenSslWhenReversed) {
  const SignCase cases[] = {
      {"ee2001", CALG_GOST_R3411_94, "-md_gost94", 64},
      {"ee256", CALG_GOST_R3411_2012_256, "-md_gost12_256", 64},
      {"ee512", CALG_GOST_R3411_2012_512, "-md_gost12_512", 128},
  };
  const std::string data = "raw GOST signature test data\n";
  const std::string dataFile = fixture + "/signed.txt";
  WriteBytes(dataFile, std::vector<BYTE>(data.begin(), data.end()));
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHandle store = OpenStore(L"My");
    Context context = FindByName(store.get(), c.name);
    std::string pin = Pin(c.name);
    ASSERT_TRUE(LinkKey(context.get(), &pin));
    HCRYPTPROV provider = 0;
    ASSERT_EQ(AcquireError(context.get(), 0x45, &provider), 0u);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(provider, c.hash, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0));
    DWORD size = 0;
    ASSERT_TRUE(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(size, c.signatureSize);
    std::vector<BYTE> signature(size);
    ASSERT_TRUE(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size));
    CryptDestroyHash(hash);

    std::string base = fixture + "/" + c.name;
    ASSERT_EQ(RunCommand("openssl x509 -in " + Quoted(fixture + "/pki/" + c.name + ".pem") + " -pubkey -noout -out " +
                  Quoted(base + ".pub")), 0);
    std::string verify = std::string("openssl dgst ") + c.digestOption + " -verify " + Quoted(base + ".pub") +
                         " -signature " + Quoted(base + ".sig") + " " + Quoted(dataFile);
    WriteBytes(base + ".sig", signature);
    EXPECT_NE(RunCommand(verify), 0) << "the little-endian form must not verify as RFC 4491";
    std::reverse(signature.begin(), signature.end());
    WriteBytes(base + ".sig", signature);
    EXPECT_EQ(RunCommand(verify), 0) << "the reversed signature must verify";
  }
}

TEST(Signing, WrongPinFailsTheSignature) {
  StoreHandle store = OpenStore(L"My");
  Context context = FindByName(store.get(), "ee256");
  std::string wrong = "0000";
  ASSERT_TRUE(LinkKey(context.get(), &wrong));
  HCRYPTPROV provider = 0;
  ASSERT_EQ(AcquireError(context.get(), 0x45, &provider), 0u);
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider, CALG_GOST_R3411_2012_256, 0, 0, &hash));
  BYTE signature[64];
  DWORD size = sizeof signature;
  EXPECT_FALSE(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, signature, &size));
  EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
  EXPECT_FALSE(CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, signature, &size));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  CryptDestroyHash(hash);
}

DWORD ChainStatus(const CERT_CONTEXT* context, DWORD flags) {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, context, nullptr, nullptr, &parameters, flags, nullptr, &chain))
    return 0xFFFFFFFF;
  DWORD status = chain->TrustStatus.dwErrorStatus;
  CertFreeCertificateChain(chain);
  return status;
}

TEST(Chains, ErrorStatusIsTheOrOfEveryProblem) {
  const DWORD unknownRevocation = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  struct Case {
    const char* name;
    DWORD flags;
    DWORD status;
  };
  const Case cases[] = {
      {"ee256", CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, 0},
      {"ee2001", CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, 0},
      {"ca", CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, 0},  // self-signed in Root
      {"expired", CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, CERT_TRUST_IS_NOT_TIME_VALID},
      {"revoked", CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, CERT_TRUST_IS_REVOKED},
      {"revoked", CERT_CHAIN_REVOCATION_CHECK_END_CERT, CERT_TRUST_IS_REVOKED},
      {"revoked", 0, 0},
      {"unchecked", CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, unknownRevocation},
      {"unchecked", 0, 0},  // its root is in the machine's Root store
      {"orphan", 0, CERT_TRUST_IS_UNTRUSTED_ROOT},
      {"orphan", CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, CERT_TRUST_IS_UNTRUSTED_ROOT | unknownRevocation},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> der = DerOf(c.name);
    Context context(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
    ASSERT_TRUE(context);
    EXPECT_EQ(ChainStatus(context.get(), c.flags), c.status) << c.name << " flags " << std::hex << c.flags;
  }
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  CERT_CHAIN_PARA parameters{sizeof parameters, {}};
  EXPECT_FALSE(CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, &parameters, 0, nullptr, &chain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

TEST(Chains, ExpiredCertificateIsValidAtAnEarlierTime) {
  std::vector<BYTE> der = DerOf("expired");
  Context context(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
  FILETIME inside = context->pCertInfo->NotBefore;
  inside.dwHighDateTime += 100;  // about half a day later
  CERT_CHAIN_PARA parameters{sizeof parameters, {}};
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ASSERT_TRUE(CertGetCertificateChain(nullptr, context.get(), &inside, nullptr, &parameters, 0, nullptr, &chain));
  // Before the root existed the root itself is not yet valid, so the chain
  // still reports a time problem, but only at the root.
  ASSERT_EQ(chain->cChain, 1u);
  ASSERT_GE(chain->rgpChain[0]->cElement, 2u);
  EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID, 0u);
  CertFreeCertificateChain(chain);
}

// A CRL added to (and removed from) a store changes the next chain status:
// results kept for a chain do not outlive the trust material they came from.
TEST(Chains, CrlChangesShowAtTheNextChain) {
  const DWORD unknownRevocation = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  const DWORD excludeRoot = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  std::vector<BYTE> der = DerOf("unchecked");
  Context context(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
  ASSERT_EQ(ChainStatus(context.get(), excludeRoot), unknownRevocation);
  const std::string crl = fixture + "/nocrl.crl";
  ASSERT_EQ(RunCommand("cd " + Quoted(fixture) + " && openssl ca -gencrl -config openssl.cnf -keyfile " +
                       Quoted(fixture + "/pki/nocrl.key") + " -cert " + Quoted(fixture + "/pki/nocrl.pem") +
                       " -out " + Quoted(crl)),
            0);
  const std::string adm = "MAVIK_ROOT=" + Quoted(fixture + "/root") + " " + Quoted(MAVIKADM);
  ASSERT_EQ(RunCommand(adm + " add-crl machine/Root " + Quoted(crl)), 0);
  EXPECT_EQ(ChainStatus(context.get(), excludeRoot), 0u);
  ASSERT_EQ(RunCommand("rm " + Quoted(fixture + "/root/stores/machine/Root/crl") + "/*.crl"), 0);
  EXPECT_EQ(ChainStatus(context.get(), excludeRoot), unknownRevocation);
}

// A copy of the fixture's store root for cases that change stores in place,
// with a folder of its own outside it; Use() points the platform at it.
class ScopedRoot {
 public:
  ScopedRoot() {
    static int count = 0;
    const std::string base = fixture + "/roots/" + std::to_string(++count);
    root_ = base + "/root";
    outside_ = base + "/outside";
    EXPECT_EQ(RunScript("mkdir -p -m 700 " + Quoted(outside_) + " && cp -a root " + Quoted(root_)), 0);
    Use();
  }
  ~ScopedRoot() { setenv("MAVIK_ROOT", (fixture + "/root").c_str(), 1); }
  ScopedRoot(const ScopedRoot&) = delete;
  ScopedRoot& operator=(const ScopedRoot&) = delete;
  void Use() const { setenv("MAVIK_ROOT", root_.c_str(), 1); }
  // `script` with %R standing for the root and %O for the outside folder.
  std::string Expand(std::string script) const {
    for (const auto& [mark, value] : {std::pair{"%R", root_}, std::pair{"%O", outside_}}) {
      for (size_t at = script.find(mark); at != std::string::npos; at = script.find(mark, at + value.size()))
        script.replace(at, 2, value);
    }
    return script;
  }
  int Run(const std::string& script) const { return RunScript(Expand(script)); }

 private:
  std::string root_;
  std::string outside_;
};

// A fixture certificate as a DER file: its path in the fixture.
std::string DerFile(const std::string& name) {
  const std::string path = fixture + "/" + name + ".cer.der";
  WriteBytes(path, DerOf(name));
  return path;
}

// A CRL of `issuer` (a fixture CA) that revokes `revoked` as well as what
// the fixture revoked: its path.
std::string CrlFile(const std::string& issuer, const std::string& revoked) {
  const std::string path = fixture + "/" + issuer + "-" + revoked + ".crl.der";
  EXPECT_EQ(RunScript("bash " + Quoted(MAKE_CRL) + " . " + Quoted(path) + " " + issuer + " " + revoked), 0);
  return path;
}

DWORD ChainStatusOf(const std::string& name, DWORD flags) {
  std::vector<BYTE> der = DerOf(name);
  Context context(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
  return ChainStatus(context.get(), flags);
}

const DWORD kExcludeRoot = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
const DWORD kUnknownRevocation = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
const DWORD kSomeProblem = 0xFFFFFFFE;  // any nonzero status

// Changes made to the stores in place, by whatever means, show at the very
// next chain of a running process. The stores are read, then left for
// longer than the coarse-clock window, read again, and only then changed:
// the snapshot in use is one the platform would keep.
TEST(Freshness, EveryChangeShowsAtTheNextChain) {
  const std::string revoking = CrlFile("ca", "ee256");
  const std::string ca = DerFile("ca");
  const std::string other = DerFile("other");
  const std::string linkRoot =
      "cp " + ca + " %O/anchor.cer && for f in %R/stores/user/Root/*.cer; do ln -sf %O/anchor.cer $f; done";
  const std::string linkRootFolder = "mv %R/stores/user/Root %O/Root && ln -s %O/Root %R/stores/user/Root";
  struct Case {
    const char* name;
    const char* certificate;
    DWORD flags;
    std::string setup;
    std::string change;
    DWORD before;
    DWORD after;
  };
  const Case cases[] = {
      {"CRL copied over", "ee256", kExcludeRoot, "", "cp " + revoking + " %R/stores/user/CA/crl/*.crl", 0,
       CERT_TRUST_IS_REVOKED},
      {"CRL rewritten by dd", "ee256", kExcludeRoot, "",
       "for f in %R/stores/user/CA/crl/*.crl; do dd if=" + revoking + " of=$f status=none; done", 0,
       CERT_TRUST_IS_REVOKED},
      {"CRL truncated, then written", "ee256", kExcludeRoot, "",
       "for f in %R/stores/user/CA/crl/*.crl; do : > $f; cat " + revoking + " >> $f; done", 0, CERT_TRUST_IS_REVOKED},
      {"CRL moved away", "ee256", kExcludeRoot, "", "mv %R/stores/user/CA/crl/*.crl %O/", 0, kUnknownRevocation},
      {"CRL written through another hard link", "ee256", kExcludeRoot, "ln %R/stores/user/CA/crl/*.crl %O/same.crl",
       "dd if=" + revoking + " of=%O/same.crl status=none", 0, CERT_TRUST_IS_REVOKED},
      {"Root certificate overwritten", "ee256", kExcludeRoot, "", "cp " + other + " %R/stores/user/Root/*.cer", 0,
       kSomeProblem},
      {"Root certificate truncated", "ee256", kExcludeRoot, "", "for f in %R/stores/user/Root/*.cer; do : > $f; done",
       0, kSomeProblem},
      {"another CA copied over a Root certificate", "orphan", 0, "", "cp " + other + " %R/stores/machine/Root/*.cer",
       CERT_TRUST_IS_UNTRUSTED_ROOT, 0},
      {"Root certificate a link whose target is overwritten", "ee256", kExcludeRoot, linkRoot,
       "cp " + other + " %O/anchor.cer", 0, kSomeProblem},
      {"Root certificate a link turned elsewhere", "ee256", kExcludeRoot,
       linkRoot + " && cp " + other + " %O/other.cer",
       "for f in %R/stores/user/Root/*.cer; do ln -sf %O/other.cer $f; done", 0, kSomeProblem},
      {"Root folder a link whose target is written", "ee256", kExcludeRoot, linkRootFolder,
       "cp " + other + " %O/Root/*.cer", 0, kSomeProblem},
      {"Root folder a link turned elsewhere", "ee256", kExcludeRoot,
       linkRootFolder + " && cp -a %O/Root %O/Other && cp " + other + " %O/Other/*.cer",
       "ln -sfn %O/Other %R/stores/user/Root", 0, kSomeProblem},
      {"a folder above the stores replaced", "ee256", kExcludeRoot, "",
       "mv %R/stores %O/stores && cp -a %O/stores %R/stores && cp " + other + " %R/stores/user/Root/*.cer", 0,
       kSomeProblem},
  };
  auto expect = [](DWORD status, DWORD expected, const char* name, const char* when) {
    if (expected == kSomeProblem) {
      EXPECT_TRUE(status != 0 && status != 0xFFFFFFFF) << name << ", " << when << ": " << std::hex << status;
    } else {
      EXPECT_EQ(status, expected) << name << ", " << when;
    }
  };
  std::vector<std::unique_ptr<ScopedRoot>> roots;
  for (const Case& c : cases) {
    roots.push_back(std::make_unique<ScopedRoot>());
    ASSERT_EQ(roots.back()->Run(c.setup), 0) << c.name;
    expect(ChainStatusOf(c.certificate, c.flags), c.before, c.name, "before");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    roots[i]->Use();
    expect(ChainStatusOf(c.certificate, c.flags), c.before, c.name, "settled");
    ASSERT_EQ(roots[i]->Run(c.change), 0) << c.name;
    expect(ChainStatusOf(c.certificate, c.flags), c.after, c.name, "after");
  }
}

// The folders on the way to the stores, held from one call to the next,
// are taken again only where their names still lead to them: another
// folder mounted over one of them, or over the root, shows at the next
// chain, as a folder put there by a rename does (above).
TEST(Freshness, AFolderMountedOnTheWayShowsAtTheNextChain) {
  NEED_MOUNT_NAMESPACE("to mount over a folder on the way to the stores");
  const std::string other = DerFile("other");
  for (const char* over : {"%R/stores", "%R"}) {
    ScopedRoot root;
    ASSERT_EQ(root.Run("cp -a %R %O/copy && cp " + other + " %O/copy/stores/user/Root/*.cer"), 0);
    const std::string target = root.Expand(over);
    const std::string source = root.Expand(std::string(over) == "%R" ? "%O/copy" : "%O/copy/stores");
    ASSERT_EQ(ChainStatusOf("ee256", kExcludeRoot), 0u) << over;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(2);
      if (ChainStatusOf("ee256", kExcludeRoot) != 0) _exit(3);
      if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(4);
      const DWORD status = ChainStatusOf("ee256", kExcludeRoot);
      _exit(status != 0 && status != 0xFFFFFFFF ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << over << ": " << status;
  }
}

// Reports of changes lost to a full queue: every store is read again.
TEST(Freshness, LostReportsMeanRereading) {
  ScopedRoot root;
  const std::string revoking = CrlFile("ca", "ee256");
  ASSERT_EQ(root.Run("touch %R/stores/user/Addressbook/a %R/stores/user/Addressbook/b"), 0);
  ASSERT_EQ(ChainStatusOf("ee256", kExcludeRoot), 0u);
  // Reports about another store, until the queue is full; then the change.
  unsigned long queue = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
  const std::string files[] = {root.Expand("%R/stores/user/Addressbook/a"),
                               root.Expand("%R/stores/user/Addressbook/b")};
  for (unsigned long i = 0; i <= queue; ++i) ASSERT_EQ(utimensat(AT_FDCWD, files[i % 2].c_str(), nullptr, 0), 0);
  ASSERT_EQ(root.Run("cp " + revoking + " %R/stores/user/CA/crl/*.crl"), 0);
  EXPECT_EQ(ChainStatusOf("ee256", kExcludeRoot), CERT_TRUST_IS_REVOKED);
}

// A child of fork sees changes, and leaves its parent the reports of them.
TEST(Freshness, ParentAndChildOfForkBothSeeChanges) {
  ScopedRoot root;
  const std::string revoking = CrlFile("ca", "ee256");
  ASSERT_EQ(ChainStatusOf("ee256", kExcludeRoot), 0u);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool before = ChainStatusOf("ee256", kExcludeRoot) == 0;
    const bool changed = root.Run("cp " + revoking + " %R/stores/user/CA/crl/*.crl") == 0;
    _exit(before && changed && ChainStatusOf("ee256", kExcludeRoot) == CERT_TRUST_IS_REVOKED ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ChainStatusOf("ee256", kExcludeRoot), CERT_TRUST_IS_REVOKED);
}

// Key containers and the settings are read at every use: a settings file
// rewritten and a container replaced in place count at once.
TEST(Freshness, KeyContainersAndSettingsAreReadAtEveryUse) {
  ScopedRoot root;
  const std::string pin = Pin("ee256");
  auto outcome = [](DWORD flags, const std::string* withPin) {
    StoreHandle store = OpenStore(L"My");
    Context context = FindByName(store.get(), "ee256");
    HCRYPTPROV provider = 0;
    if (!LinkKey(context.get(), withPin)) return std::pair<DWORD, DWORD>{0xFFFFFFFF, 0};
    DWORD acquire = AcquireError(context.get(), flags, &provider);
    return std::pair<DWORD, DWORD>{acquire, acquire == 0 ? OpenError(provider) : 0};
  };
  const std::string answering = root.Expand("%O/answer.sh");
  testing_support::writeFile(answering, "#!/bin/sh\ncat " + Quoted(fixture + "/pins/ee256") + "\n");
  chmod(answering.c_str(), 0700);
  const std::string config = root.Expand("%R/config");
  testing_support::writeFile(config, "pin_entry_program=" + answering + "\n");
  chmod(config.c_str(), 0600);
  EXPECT_EQ(outcome(0x05, nullptr), (std::pair<DWORD, DWORD>{0, 0}));
  testing_support::writeFile(config, "# no program\n");
  EXPECT_EQ(outcome(0x05, nullptr), (std::pair<DWORD, DWORD>{0, SCARD_W_CANCELLED_BY_USER}));

  EXPECT_EQ(outcome(0x45, &pin), (std::pair<DWORD, DWORD>{0, 0}));
  ASSERT_EQ(root.Run("cp %R/keys/user/ee512/* %R/keys/user/ee256/"), 0);
  EXPECT_EQ(outcome(0x45, &pin).first, NTE_BAD_PUBLIC_KEY);
}

// ---- The issuer search over ECDSA certificates -------------------------------

using X509Owner = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyOwner = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
constexpr long kDay = 86400;

KeyOwner EcKey() { return KeyOwner(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// A certificate of "O=Velmora Test, CN=`subject`" for `key`, under the name
// "CN=`issuer`", signed by `signer`, valid from `from` to `to` days from
// now, with `keyUsage` (a CA's where it allows keyCertSign), without key
// identifiers.
X509Owner EcCertificate(const char* subject, const char* issuer, EVP_PKEY* key, EVP_PKEY* signer, long serial,
                        long from, long to, const char* keyUsage) {
  X509Owner made(X509_new(), X509_free);
  auto name = [](const char* commonName) {
    X509_NAME* built = X509_NAME_new();
    X509_NAME_add_entry_by_txt(built, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velmora Test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(built, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    return built;
  };
  X509_NAME* subjectName = name(subject);
  X509_NAME* issuerName = name(issuer);
  X509_set_version(made.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(made.get()), serial);
  X509_set_subject_name(made.get(), subjectName);
  X509_set_issuer_name(made.get(), issuerName);
  X509_NAME_free(subjectName);
  X509_NAME_free(issuerName);
  X509_gmtime_adj(X509_getm_notBefore(made.get()), from * kDay);
  X509_gmtime_adj(X509_getm_notAfter(made.get()), to * kDay);
  X509_set_pubkey(made.get(), key);
  const bool ca = std::strstr(keyUsage, "keyCertSign") != nullptr || std::strcmp(subject, issuer) == 0;
  for (const auto& [nid, value] :
       {std::pair<int, std::string>{NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE"},
        std::pair<int, std::string>{NID_key_usage, std::string("critical,") + keyUsage}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value.c_str());
    X509_add_ext(made.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(made.get(), signer, EVP_sha256()) <= 0) made.reset();
  return made;
}

std::string EncodingOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(certificate, &der);
  std::string encoding(reinterpret_cast<const char*>(der), static_cast<size_t>(std::max(size, 0)));
  OPENSSL_free(der);
  return encoding;
}

// `certificate` with its ECDSA signature (r, s) written as (r, n - s),
// which the same key verifies: another encoding of what its issuer signed.
std::string OtherSignature(X509* certificate) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  const unsigned char* cursor = signature->data;
  ECDSA_SIG* read = d2i_ECDSA_SIG(nullptr, &cursor, signature->length);
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  if (read != nullptr) ECDSA_SIG_get0(read, &r, &s);
  BIGNUM* other = BN_new();
  ECDSA_SIG* written = ECDSA_SIG_new();
  std::string copy;
  if (read != nullptr && group != nullptr && other != nullptr && written != nullptr &&
      BN_sub(other, EC_GROUP_get0_order(group), s) == 1 && ECDSA_SIG_set0(written, BN_dup(r), other) == 1) {
    other = nullptr;
    unsigned char* encoded = nullptr;
    const int size = i2d_ECDSA_SIG(written, &encoded);
    X509Owner copied(X509_dup(certificate), X509_free);
    const ASN1_BIT_STRING* copiedSignature = nullptr;
    X509_get0_signature(&copiedSignature, nullptr, copied.get());
    if (size > 0 && ASN1_BIT_STRING_set(const_cast<ASN1_BIT_STRING*>(copiedSignature), encoded, size) == 1)
      copy = EncodingOf(copied.get());
    OPENSSL_free(encoded);
  }
  BN_free(other);
  ECDSA_SIG_free(written);
  ECDSA_SIG_free(read);
  EC_GROUP_free(group);
  return copy;
}

// `encoding` with the last byte of its signature lowered: a copy whose
// signature does not verify, which DER puts before the certificate.
std::string Damaged(std::string encoding) {
  size_t at = encoding.size() - 1;
  while (at > 0 && encoding[at] == '\0') --at;
  --encoding[at];
  return encoding;
}

std::string Sha1Hex(const std::string& encoding) {
  unsigned char digest[20];
  EVP_Digest(encoding.data(), encoding.size(), digest, nullptr, EVP_sha1(), nullptr);
  std::ostringstream hex;
  for (unsigned char octet : digest) hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(octet);
  return hex.str();
}

StoreHandle MemoryStoreOf(const std::vector<std::string>& encodings) {
  StoreHandle store(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr));
  for (const std::string& encoding : encodings)
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store.get(), kEncoding, reinterpret_cast<const BYTE*>(encoding.data()),
                                                 static_cast<DWORD>(encoding.size()), CERT_STORE_ADD_ALWAYS, nullptr));
  return store;
}

Context ContextOf(const std::string& encoding) {
  return Context(CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(encoding.data()),
                                              static_cast<DWORD>(encoding.size())));
}

// What the chain of `leaf` over `additional` reports at `when` (null: now):
// the status of each element, and the encoding of each above the leaf.
std::string ChainReport(const Context& leaf, HCERTSTORE additional, DWORD flags, FILETIME* when = nullptr) {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf.get(), when, additional, &parameters, flags, nullptr, &chain))
    return "no chain";
  std::ostringstream report;
  report << std::hex << chain->TrustStatus.dwErrorStatus;
  for (DWORD depth = 0; depth < chain->rgpChain[0]->cElement; ++depth) {
    const CERT_CHAIN_ELEMENT* element = chain->rgpChain[0]->rgpElement[depth];
    report << " | " << element->TrustStatus.dwErrorStatus;
    if (depth > 0)
      report << " "
             << Sha1Hex(std::string(reinterpret_cast<const char*>(element->pCertContext->pbCertEncoded),
                                    element->pCertContext->cbCertEncoded));
  }
  CertFreeCertificateChain(chain);
  return report.str();
}

// An anchor of the platform root in use, from `encoding`.
void AddAnchor(const ScopedRoot& root, const std::string& encoding, const std::string& name) {
  const std::string file = fixture + "/" + name + ".cer";
  testing_support::writeFile(file, encoding);
  ASSERT_EQ(root.Run("cp " + Quoted(file) + " %R/stores/user/Root/" + name + ".cer"), 0);
}

// A CA's certificate written again with its signature as (r, n - s) is
// the same certificate: carried beside the genuine ones, such copies of
// three CAs and of the root make no level of the chain contested, so a
// chain that every issuer refuses (its revocation unknown, no CRL at hand)
// is built as often as with the CAs alone, and one that passes passes. A
// copy whose signature does not verify, which DER puts first, hides none.
TEST(IssuerSearch, CopiesOfACaCertificateCountOnce) {
  ScopedRoot root;
  KeyOwner rootKey = EcKey();
  KeyOwner keys[3] = {EcKey(), EcKey(), EcKey()};
  KeyOwner leafKey = EcKey();
  const char* names[3] = {"EC CA 1", "EC CA 2", "EC CA 3"};
  X509Owner anchor = EcCertificate("EC Root", "EC Root", rootKey.get(), rootKey.get(), 1, -10, 365, "keyCertSign");
  ASSERT_TRUE(anchor);
  AddAnchor(root, EncodingOf(anchor.get()), "9000-ec-root");
  std::vector<std::string> cas;
  std::vector<std::string> copies = {OtherSignature(anchor.get())};
  std::vector<std::string> damaged;
  for (size_t level = 0; level < 3; ++level) {
    X509Owner ca = EcCertificate(names[level], level == 0 ? "EC Root" : names[level - 1], keys[level].get(),
                                 level == 0 ? rootKey.get() : keys[level - 1].get(), static_cast<long>(10 + level), -10,
                                 365, "keyCertSign,cRLSign");
    ASSERT_TRUE(ca);
    cas.push_back(EncodingOf(ca.get()));
    copies.push_back(OtherSignature(ca.get()));
    damaged.push_back(Damaged(cas.back()));
    ASSERT_FALSE(copies.back().empty());
    ASSERT_LT(damaged.back(), cas.back());
  }
  X509Owner leaf = EcCertificate("EC Signer", names[2], leafKey.get(), keys[2].get(), 20, -10, 365, "digitalSignature");
  ASSERT_TRUE(leaf);
  const Context leafContext = ContextOf(EncodingOf(leaf.get()));
  ASSERT_TRUE(leafContext);
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<std::string> carried;
  };
  const Case cases[] = {
      {"the CAs", cas},
      {"the CAs and a copy of each and of the root", plus(cas, copies)},
      {"damaged copies that DER puts first, the CAs and their copies", plus(damaged, plus(cas, copies))},
  };
  long alone = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreHandle refused = MemoryStoreOf(c.carried);
    const long before = chainBuildings;
    const std::string report = ChainReport(leafContext, refused.get(), kExcludeRoot);
    const long built = chainBuildings - before;
    EXPECT_EQ(std::stoul(report, nullptr, 16), kUnknownRevocation) << report;
    if (alone == 0) alone = built;
    EXPECT_EQ(built, alone);
    StoreHandle passing = MemoryStoreOf(c.carried);
    EXPECT_EQ(ChainReport(leafContext, passing.get(), 0).substr(0, 2), "0 ");
  }
  EXPECT_GT(alone, 0);
}

// Two twins of a CA (its name and key, certified by the root): one that
// expired 100 days ago, one that may not sign certificates and is valid
// from 150 days ago on. 200 days ago the first ranks first, now the
// second: a refused chain (no CRL at hand) reports, now and then, what
// refuses the twin that ranks first at its own time, whichever time its
// knowledge was first used at.
TEST(IssuerSearch, TheCauseReportedIsTheChainsOwnWhateverCameFirst) {
  ScopedRoot root;
  KeyOwner rootKey = EcKey();
  KeyOwner caKey = EcKey();
  KeyOwner leafKey = EcKey();
  X509Owner anchor = EcCertificate("EC Root", "EC Root", rootKey.get(), rootKey.get(), 1, -400, 400, "keyCertSign");
  X509Owner expired = EcCertificate("EC CA", "EC Root", caKey.get(), rootKey.get(), 2, -300, -100, "keyCertSign");
  X509Owner mayNotIssue =
      EcCertificate("EC CA", "EC Root", caKey.get(), rootKey.get(), 3, -150, 300, "digitalSignature");
  X509Owner leaves[2] = {
      EcCertificate("EC Signer 1", "EC CA", leafKey.get(), caKey.get(), 4, -250, 300, "digitalSignature"),
      EcCertificate("EC Signer 2", "EC CA", leafKey.get(), caKey.get(), 5, -250, 300, "digitalSignature")};
  ASSERT_TRUE(anchor && expired && mayNotIssue && leaves[0] && leaves[1]);
  AddAnchor(root, EncodingOf(anchor.get()), "9001-ec-root");
  StoreHandle twins = MemoryStoreOf({EncodingOf(expired.get()), EncodingOf(mayNotIssue.get())});
  const Context first = ContextOf(EncodingOf(leaves[0].get()));
  const Context second = ContextOf(EncodingOf(leaves[1].get()));
  const uint64_t ticks = (static_cast<uint64_t>(time(nullptr)) - 200 * kDay + 11644473600ULL) * 10000000ULL;
  FILETIME then{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The first signer's chain is judged 200 days ago first, the second's now.
  const std::string firstThen = ChainReport(first, twins.get(), kExcludeRoot, &then);
  const std::string firstNow = ChainReport(first, twins.get(), kExcludeRoot);
  const std::string secondNow = ChainReport(second, twins.get(), kExcludeRoot);
  const std::string secondThen = ChainReport(second, twins.get(), kExcludeRoot, &then);
  EXPECT_NE(firstThen, firstNow);
  EXPECT_EQ(firstNow, secondNow);
  EXPECT_EQ(firstThen, secondThen);
  EXPECT_NE(firstNow.find(Sha1Hex(EncodingOf(mayNotIssue.get()))), std::string::npos) << firstNow;
}

TEST(Concurrency, ParallelSelectionSigningAndChains) {
  std::string pin = Pin("ee256");
  std::atomic<int> successes{0};
  auto work = [&] {
    for (int round = 0; round < 3; ++round) {
      StoreHandle store = OpenStore(L"My");
      Context context = FindByName(store.get(), "ee256");
      HCRYPTPROV provider = 0;
      HCRYPTHASH hash = 0;
      BYTE signature[64];
      DWORD size = sizeof signature;
      bool ok = context && LinkKey(context.get(), &pin) && AcquireError(context.get(), 0x45, &provider) == 0 &&
                OpenError(provider) == 0 && CryptCreateHash(provider, CALG_GOST_R3411_2012_256, 0, 0, &hash) &&
                CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0) &&
                CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, signature, &size) &&
                ChainStatus(context.get(), CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT) == 0;
      if (hash) CryptDestroyHash(hash);
      if (ok) ++successes;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(successes.load(), 18);
}

// Opens of one store from several threads while mavikadm adds to it: every
// open shows a whole snapshot (a prefix of the final store in store order),
// and no thread sees the store shrink.
TEST(Concurrency, OpensWhileTheStoreChanges) {
  const std::string adm = "MAVIK_ROOT=" + Quoted(fixture + "/root") + " " + Quoted(MAVIKADM);
  const std::vector<std::string> added{"ee2001", "ee256", "ee512", "expired"};
  std::atomic<bool> done{false};
  std::atomic<int> inconsistent{0};
  auto reader = [&] {
    size_t seen = 0;
    while (!done.load()) {
      StoreHandle store = OpenStore(L"Busy");
      if (!store) continue;
      const std::vector<std::string> names = EnumeratedNames(store.get());
      const bool prefix = names.size() <= added.size() && std::equal(names.begin(), names.end(), added.begin());
      if (!prefix || names.size() < seen) ++inconsistent;
      seen = std::max(seen, names.size());
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
  for (const std::string& name : added)
    EXPECT_EQ(RunCommand(adm + " add-cert user/Busy " + Quoted(fixture + "/pki/" + name + ".pem")), 0);
  done = true;
  for (std::thread& thread : readers) thread.join();
  EXPECT_EQ(inconsistent.load(), 0);
  EXPECT_EQ(EnumeratedNames(OpenStore(L"Busy").get()), added);
}

TEST(Admin, ChecksWhatItIsGiven) {
  const std::string adm = Quoted(MAVIKADM);
  const std::string pki = fixture + "/pki/";
  const std::string pinFile = fixture + "/pins/fdpin";
  testing_support::writeFile(pinFile, "pin from a descriptor\n");
  struct Case {
    std::string command;
    int exitCode;
  };
  const Case cases[] = {
      {adm + " new-container user/ee256 --key " + Quoted(pki + "ee256.key") + " --no-pin", 1},  // exists
      {adm + " new-container user/../x --key " + Quoted(pki + "ee256.key") + " --no-pin", 1},
      {adm + " add-cert user/My " + Quoted(pki + "ee256.pem") + " --container ee512", 1},  // another key
      {adm + " add-cert user/My " + Quoted(pki + "ee256.pem") + " --container none", 1},
      {adm + " new-container user/fdpin --key " + Quoted(pki + "ee256.key") + " --pin-fd 3 3<" + Quoted(pinFile), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCommand("MAVIK_ROOT=" + Quoted(fixture + "/root") + " " + c.command), c.exitCode) << c.command;

  // The new container opens with the PIN read from descriptor 3.
  StoreHandle store = OpenStore(L"My");
  Context context = FindByName(store.get(), "ee256");
  std::string pin = "pin from a descriptor";
  ASSERT_TRUE(LinkKey(context.get(), &pin, {L"fdpin", 0}));
  HCRYPTPROV provider = 0;
  ASSERT_EQ(AcquireError(context.get(), 0x45, &provider), 0u);
  EXPECT_EQ(OpenError(provider), 0u);
}

std::string TraceText() {
  std::vector<BYTE> bytes = ReadBytes(fixture + "/trace.log");
  return std::string(bytes.begin(), bytes.end());
}

// The line of `trace` that holds `part`; empty when none does.
std::string LineWith(const std::string& trace, const std::string& part) {
  const size_t at = trace.find(part);
  if (at == std::string::npos) return std::string();
  const size_t start = trace.rfind('\n', at);
  const size_t end = trace.find('\n', at);
  return trace.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start - 1);
}

// Trust material that someone else could have put there or changed fails
// the chain (and the open of its store), with a trace line naming it; a
// link to a safe file, or a sticky folder on the way, is fine.
TEST(Refusals, TrustMaterialOthersCanChange) {
  const std::string ca = DerFile("ca");
  const char* writable = "is writable by group or others";
  const char* foreign = "belongs to another user";
  const std::optional<testing_support::Account> other = testing_support::anotherAccount();
  const std::string theirs = other ? std::to_string(other->uid) : "";
  struct Case {
    const char* name;
    std::string setup;
    std::string refused;  // the path the trace names; empty: accepted
    const char* reason;
    bool byRoot = false;  // set up by root alone, giving files to another account
  };
  const Case cases[] = {
      {"Root folder writable by everyone", "chmod 0777 %R/stores/user/Root", "%R/stores/user/Root", writable},
      {"Root folder sticky and writable by everyone", "chmod 1777 %R/stores/user/Root", "%R/stores/user/Root",
       writable},
      {"Root folder of another user", "chown " + theirs + " %R/stores/user/Root", "%R/stores/user/Root", foreign,
       true},
      {"CRL writable by the group", "chmod 0620 %R/stores/user/CA/crl/*.crl", "%R/stores/user/CA/crl/", writable},
      {"Root certificate of another user", "chown " + theirs + " %R/stores/user/Root/*.cer", "%R/stores/user/Root/",
       foreign, true},
      {"key link writable by others", "chmod 0602 %R/stores/user/My/0001-*.prov", "%R/stores/user/My/0001-", writable},
      {"a folder above the stores writable by the group", "chmod 0770 %R/stores", "%R/stores", writable},
      // Store names are matched without regard to case: reading one folder
      // would hide what the other holds.
      {"a second Root folder in another case", "mkdir -m 0700 %R/stores/user/ROOT", "%R/stores/user/ROOT",
       "and %R/stores/user/Root differ only in case"},
      {"Root certificate a link into a folder everyone can write",
       "mkdir -m 0777 %O/open && cp " + ca + " %O/open/ca.cer && ln -sf %O/open/ca.cer %R/stores/user/Root/0001-*.cer",
       "%O/open", writable},
      {"Root certificate a link to a safe file",
       "mkdir -m 0755 %O/safe && cp " + ca + " %O/safe/ca.cer && ln -sf %O/safe/ca.cer %R/stores/user/Root/0001-*.cer",
       "", nullptr},
      {"Root folder in a sticky folder everyone can write",
       "mkdir -m 1777 %O/sticky && mv %R/stores/user/Root %O/sticky/Root && ln -s %O/sticky/Root %R/stores/user/Root",
       "", nullptr},
  };
  for (const Case& c : cases) {
    if (c.byRoot && !other) continue;
    ScopedRoot root;
    ASSERT_EQ(root.Run(c.setup), 0) << c.name;
    SetLastError(0);
    const DWORD status = ChainStatusOf("ee256", kExcludeRoot);
    if (c.refused.empty()) {
      EXPECT_EQ(status, 0u) << c.name;
      continue;
    }
    EXPECT_EQ(status, 0xFFFFFFFF) << c.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED)) << c.name;
    const std::string line = "#error#: certificate store refused: " + root.Expand(c.refused);
    const std::string trace = TraceText();
    const size_t at = trace.find(line);
    ASSERT_NE(at, std::string::npos) << c.name;
    EXPECT_NE(trace.find(root.Expand(c.reason), at), std::string::npos) << c.name;
  }
  ScopedRoot root;
  ASSERT_EQ(root.Run("chmod 0777 %R/stores/user/Root"), 0);
  EXPECT_EQ(OpenStore(L"Root"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
  EXPECT_TRUE(OpenStore(L"My"));
  NEED_TO_GIVE_FILES_TO_ANOTHER_ACCOUNT("for the cases of trust material of another user");
}

// Runs `work` in a child process and gives back what it returned. The
// child leaves with _exit, so nothing of this process is torn down twice.
std::string InChild(const std::function<std::string()>& work) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const std::string result = work();
    for (size_t written = 0; written < result.size();) {
      const ssize_t done = write(ends[1], result.data() + written, result.size() - written);
      if (done <= 0) break;
      written += static_cast<size_t>(done);
    }
    _exit(0);
  }
  close(ends[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(got));
  close(ends[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "the child failed";
  return result;
}

// Store names ignore the case of ASCII letters, and of nothing else, also
// in a locale whose case rules know other letters.
TEST(Stores, NamesIgnoreTheCaseOfAsciiLettersOnly) {
  ScopedRoot root;
  ASSERT_EQ(root.Run("mkdir -m 0700 %R/stores/user/Ключи-CA"), 0);
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C.UTF-8");
  const struct {
    const char* shown;
    const wchar_t* name;
    bool found;
  } cases[] = {
      {"the folder's name", L"Ключи-CA", true},
      {"other case of ASCII letters", L"Ключи-ca", true},
      {"other case of a Cyrillic letter", L"ключи-CA", false},
      {"other case of every letter", L"КЛЮЧИ-ca", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenStore(c.name) != nullptr, c.found) << c.shown;
  }
  std::setlocale(LC_ALL, locale.c_str());
}

// Without the capabilities that let root read any folder: 0 or errno.
int DropFolderReadingOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return errno;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return syscall(SYS_capset, &header, data) == 0 ? 0 : errno;
}

// A stores folder that can be entered but not listed gives the stores of
// the exact names, for opens and chains, and the trace says that names
// differing in case could not be looked for.
TEST(Stores, AStoresFolderThatCannotBeListedStillGivesExactNames) {
  ScopedRoot root;
  ASSERT_EQ(root.Run("chmod 0311 %R/stores/user"), 0);
  const size_t traceBefore = TraceText().size();
  // Root lists any folder unless it gives up that capability.
  const std::string found = InChild([] {
    if (const int error = DropFolderReadingOverride()) return std::string("capabilities kept: ") + strerror(error);
    const auto open = [](const wchar_t* name) {
      StoreHandle store = OpenStore(name);
      return store ? std::string("opens") : std::to_string(GetLastError());
    };
    return "My " + open(L"My") + ", mY " + open(L"mY") + ", chain " +
           std::to_string(ChainStatusOf("ee256", kExcludeRoot));
  });
  ASSERT_EQ(root.Run("chmod 0700 %R/stores/user"), 0);
  if (found.compare(0, 17, "capabilities kept") == 0) GTEST_SKIP() << "root reads every folder: " << found;
  EXPECT_EQ(found, "My opens, mY " + std::to_string(MAVIK_E_STORE_NOT_FOUND) + ", chain 0");
  const std::string line = LineWith(TraceText().substr(traceBefore), "#warn#: stores folder ");
  EXPECT_NE(line.find(root.Expand("%R/stores/user cannot be listed: Permission denied")), std::string::npos) << line;
  EXPECT_NE(line.find("differ from it in case cannot be looked for"), std::string::npos) << line;
}

// A key container others can reach, and a settings file or PIN-entry
// program others can change, fail the key's use; the program is not run.
TEST(Refusals, KeysSettingsAndThePinEntryProgram) {
  struct Case {
    const char* name;
    std::string setup;
    bool fromEnvironment;  // MAVIK_PIN_ENTRY names the program, else the settings file
    DWORD acquireError;
    DWORD openError;
    const char* traced;  // what the trace line names; null: none
    bool byRoot = false;  // set up by root alone, giving files to another account
  };
  const DWORD denied = static_cast<DWORD>(E_ACCESSDENIED);
  const std::optional<testing_support::Account> other = testing_support::anotherAccount();
  const std::string theirs = other ? std::to_string(other->uid) : "";
  const Case cases[] = {
      {"safe settings file and program", "", false, 0, 0, nullptr},
      {"program through a link", "mv %O/pin.sh %O/real.sh && ln -s %O/real.sh %O/pin.sh", true, 0, 0, nullptr},
      {"container folder readable by the group", "chmod 0750 %R/keys/user/ee256", false, denied, 0, "key container"},
      {"private key readable by others", "chmod 0604 %R/keys/user/ee256/private.p8", false, denied, 0,
       "key container"},
      // A FIFO among a container's files fails its use at once; it never
      // holds the caller.
      {"public key a FIFO", "rm %R/keys/user/ee256/public.der && mkfifo -m 0600 %R/keys/user/ee256/public.der", false,
       static_cast<DWORD>(NTE_BAD_KEYSET), 0, nullptr},
      {"description a FIFO", "rm %R/keys/user/ee256/meta && mkfifo -m 0600 %R/keys/user/ee256/meta", false,
       static_cast<DWORD>(NTE_BAD_KEYSET), 0, nullptr},
      {"settings file writable by others", "chmod 0602 %R/config", false, 0, denied, "settings file"},
      {"program writable by the group", "chmod 0770 %O/pin.sh", true, 0, denied, "PIN-entry program"},
      {"program of another user", "chown " + theirs + " %O/pin.sh", true, 0, denied, "PIN-entry program", true},
      {"program in a folder of another user", "chown " + theirs + " %O", true, 0, denied, "PIN-entry program", true},
  };
  for (const Case& c : cases) {
    if (c.byRoot && !other) continue;
    ScopedRoot root;
    const std::string program = root.Expand("%O/pin.sh");
    const std::string ran = root.Expand("%O/ran");
    testing_support::writeFile(program,
                               "#!/bin/sh\ntouch " + Quoted(ran) + "\ncat " + Quoted(fixture + "/pins/ee256") + "\n");
    chmod(program.c_str(), 0700);
    const std::string config = root.Expand("%R/config");
    testing_support::writeFile(config, "pin_entry_program=" + program + "\n");
    chmod(config.c_str(), 0644);
    ASSERT_EQ(root.Run(c.setup), 0) << c.name;
    if (c.fromEnvironment) setenv("MAVIK_PIN_ENTRY", program.c_str(), 1);

    StoreHandle store = OpenStore(L"My");
    Context context = FindByName(store.get(), "ee256");
    ASSERT_TRUE(LinkKey(context.get(), nullptr));
    HCRYPTPROV provider = 0;
    const size_t traceBefore = TraceText().size();
    const DWORD acquireError = AcquireError(context.get(), 0x05, &provider);
    EXPECT_EQ(acquireError, c.acquireError) << c.name;
    if (acquireError == 0) {
      EXPECT_EQ(OpenError(provider), c.openError) << c.name;
    }
    unsetenv("MAVIK_PIN_ENTRY");
    struct stat status;
    EXPECT_EQ(stat(ran.c_str(), &status) == 0, c.acquireError == 0 && c.openError == 0) << c.name;
    const std::string trace = TraceText().substr(traceBefore);
    if (c.traced != nullptr) {
      EXPECT_NE(trace.find(std::string("#error#: ") + c.traced + " refused: "), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(trace, "") << c.name;
    }
  }
  NEED_TO_GIVE_FILES_TO_ANOTHER_ACCOUNT("for the cases of a PIN-entry program of another user");
}

// As the root of root's unshare -r, which maps no other id, the refusals
// of what another account owns skip those cases, saying so, and fail under
// CI; so also where that namespace lets no user namespace be made.
TEST(Refusals, TestsSkipWhereAUserNamespaceLacksWhatTheyNeed) {
  NEED_ROOT("to make a user namespace");
  NEED_USER_NAMESPACE_MAPPING_ROOT("to run tests in one");
  testing_support::expectSkippedWhereUid65534IsUnmapped(
      {"Refusals.TrustMaterialOthersCanChange", "Refusals.KeysSettingsAndThePinEntryProgram"});
}

// The other account those refusals give files to is never the caller,
// whose own files would be accepted. Run as nobody, which may give no file
// away, there is none, and the tests skip saying why; run as nobody with
// leave to give files away (CAP_CHOWN), it is an account that is neither
// nobody nor root.
TEST(Refusals, AnotherAccountIsNeverTheCaller) {
  NEED_ROOT_AND_NOBODY("to look for another account as nobody");
  const passwd nobody = *testing_support::nobodyAccount();
  for (const bool mayChown : {false, true}) {
    SCOPED_TRACE(mayChown ? "with CAP_CHOWN" : "without capabilities");
    const std::string found = InChild([&] {
      if (prctl(PR_SET_KEEPCAPS, mayChown ? 1 : 0) != 0 || setgroups(0, nullptr) != 0 ||
          setgid(nobody.pw_gid) != 0 || setuid(nobody.pw_uid) != 0)
        return std::string("nobody not become: ") + strerror(errno);
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
      data[0].effective = data[0].permitted = 1u << CAP_CHOWN;
      if (mayChown && syscall(SYS_capset, &header, data) != 0) return std::string("capset: ") + strerror(errno);
      std::string whyNone;
      const std::optional<testing_support::Account> other = testing_support::anotherAccount(&whyNone);
      return other ? std::to_string(other->uid) : "none: " + whyNone;
    });
    if (mayChown) {
      EXPECT_TRUE(!found.empty() && found.find_first_not_of("0123456789") == std::string::npos && found != "0" &&
                  found != std::to_string(nobody.pw_uid))
          << found;
    } else {
      EXPECT_EQ(found.rfind("none: chown to uid ", 0), 0u) << found;
      EXPECT_NE(found.find(": Operation not permitted"), std::string::npos) << found;
    }
  }
}

// The fixture key ee256 linked without a PIN, so that opening it asks the
// PIN-entry program; the provider lives as long as the context.
struct KeyAskingForPin {
  StoreHandle store = OpenStore(L"My");
  Context context = FindByName(store.get(), "ee256");
  HCRYPTPROV provider = 0;
  KeyAskingForPin() {
    if (context && LinkKey(context.get(), nullptr)) AcquireError(context.get(), 0x05, &provider);
  }
};

struct Opened {
  DWORD error;        // 0: the key opened
  std::string trace;  // the lines written meanwhile
  std::chrono::milliseconds took{0};
};

Opened OpenAskingForPin() {
  KeyAskingForPin key;
  if (key.provider == 0) return {0xFFFFFFFF, "the key cannot be acquired"};
  const size_t traceBefore = TraceText().size();
  const auto start = std::chrono::steady_clock::now();
  const DWORD error = OpenError(key.provider);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return {error, TraceText().substr(traceBefore), took};
}

// A program named with a zero byte in the settings file is refused: the
// system would start the file its first part names, unjudged.
// A store's file that leads to a terminal (a link to a pseudo-terminal of
// the caller's, as a stray or hostile link could be) is refused as no
// regular file, and is never opened so that it becomes the controlling
// terminal of a caller that leads a session without one.
TEST(Refusals, ATerminalReachedIsNeverTheCallersTerminal) {
  ScopedRoot root;
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string device = ptsname(terminal);
  // Only the caller may write it, so that the walk opens it.
  ASSERT_EQ(chmod(device.c_str(), 0600), 0) << std::strerror(errno);
  ASSERT_EQ(root.Run("ln -s " + Quoted(device) + " %R/stores/user/My/0999-terminal.cer"), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setsid() < 0) _exit(2);
    StoreHandle store = OpenStore(L"My");
    // Opening /dev/tty succeeds only for a process with a controlling terminal.
    const int controlling = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    _exit(store == nullptr && controlling < 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Refusals, AProgramPathWithAZeroByte) {
  ScopedRoot root;
  const std::string program = root.Expand("%O/pin.sh");
  const std::string ran = root.Expand("%O/ran");
  testing_support::writeFile(program,
                             "#!/bin/sh\ntouch " + Quoted(ran) + "\ncat " + Quoted(fixture + "/pins/ee256") + "\n");
  chmod(program.c_str(), 0770);  // refused when judged
  const std::string config = root.Expand("%R/config");
  testing_support::writeFile(config, "pin_entry_program=" + program + std::string(1, '\0') + "/x\n");
  chmod(config.c_str(), 0600);
  const Opened opened = OpenAskingForPin();
  EXPECT_EQ(opened.error, static_cast<DWORD>(E_ACCESSDENIED));
  struct stat status;
  EXPECT_NE(stat(ran.c_str(), &status), 0) << "the program ran";
  EXPECT_NE(opened.trace.find("#error#: PIN-entry program refused: " + program + " holds a zero byte"),
            std::string::npos);
}

// Whether process `pid` is gone (or only waits to be reaped), allowing it
// a moment to die; a process that is not is killed, so no case leaves one.
bool Ended(pid_t pid) {
  for (int tries = 0; tries < 200; ++tries) {
    std::string state;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::getline(stat, state);
    const size_t close = state.rfind(')');
    if (!stat || close == std::string::npos || state.compare(close, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  return false;
}

// The hosts a PIN-entry program is run from.
enum class Host {
  plain,
  ignoringSigchld,  // the system reaps its children as they end
  holdingAKeyFile,  // with a key file open without close-on-exec
  onATerminal,      // the leader of a session whose terminal is a pseudo-terminal
};

// Makes this process the leader of a new session whose controlling
// terminal is a new pseudo-terminal: 0 or the errno of what failed. The
// terminal's descriptors stay open as long as the process.
int TakeATerminal() {
  if (setsid() < 0) return errno;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return errno;
  const char* name = ptsname(master);
  // The first terminal a session leader opens becomes its controlling terminal.
  return name != nullptr && open(name, O_RDWR) >= 0 ? 0 : errno;
}

// OpenAskingForPin from a host of the given kind.
Opened OpenAskingForPinFrom(Host host) {
  if (host == Host::plain) return OpenAskingForPin();
  if (host == Host::holdingAKeyFile) {
    const int keyFile = open((fixture + "/root/keys/user/ee256/private.p8").c_str(), O_RDONLY);
    Opened opened = OpenAskingForPin();
    close(keyFile);
    return opened;
  }
  std::istringstream result(InChild([host] {
    if (host == Host::ignoringSigchld) signal(SIGCHLD, SIG_IGN);
    if (host == Host::onATerminal) {
      if (const int error = TakeATerminal()) return std::string("no terminal: ") + strerror(error);
    }
    const Opened opened = OpenAskingForPin();
    return std::to_string(opened.error) + " " + std::to_string(opened.took.count()) + "\n" + opened.trace;
  }));
  DWORD error = 0;
  long long took = 0;
  if (!(result >> error >> took)) return {0xFFFFFFFF, result.str()};
  return {error, result.str().substr(static_cast<size_t>(result.tellg()) + 1), std::chrono::milliseconds(took)};
}

// The PIN-entry program has pin_entry_timeout seconds to print its line
// and exit with status 0; then it and what it left in its process group
// are ended, whatever the host does with SIGCHLD. Only its first line is
// read; it gets standard input, output and error and no other descriptor of
// the host. One stopped because it turned to the terminal, from the
// process group of its own, is not waited for. Whatever keeps it from
// giving a PIN fails the open as cancelled, with a trace line that names
// the program (or both settings, when none is set) and the reason, never
// the PIN. A program that answers is given a limit far above any machine's
// delay, and only one that never answers the short one; a case that must
// not wait for its limit ends well within it.
TEST(Keys, PinEntryProgramIsBoundedAndItsFailuresTraced) {
  ScopedRoot root;
  const std::string config = root.Expand("%R/config");
  constexpr int kAnswers = 60;  // pin_entry_timeout, seconds
  constexpr int kNeverAnswers = 1;
  const std::string program = root.Expand("%O/pin.sh");
  const std::string childFile = root.Expand("%O/child");
  const std::string descriptorsFile = root.Expand("%O/descriptors");
  const std::string answer = "cat " + Quoted(fixture + "/pins/ee256");
  const std::string leaveChild = "sleep 100 & echo $! > " + Quoted(childFile);
  const DWORD cancelled = SCARD_W_CANCELLED_BY_USER;
  const mode_t kNotSet = ~mode_t{0};
  struct Case {
    const char* name;
    std::string script;  // the program's shell commands
    mode_t mode;         // 0: there is no such file; kNotSet: no program is set
    Host host;
    DWORD openError;
    std::string traced;  // in the line that names the program; empty: no line
    int limit = kAnswers;
  };
  const Case cases[] = {
      {"answers", answer, 0700, Host::plain, 0, ""},
      {"answers, then prints a second line", answer + "; echo second line", 0700, Host::plain, 0, ""},
      {"answers and leaves a child holding its output", answer + "; " + leaveChild, 0700, Host::plain, 0, ""},
      {"answers with a key file of the host open", "ls -l /proc/$$/fd > " + Quoted(descriptorsFile) + "; " + answer,
       0700, Host::holdingAKeyFile, 0, ""},
      {"never answers", leaveChild + "; wait", 0700, Host::plain, cancelled,
       " gave no PIN within 1 s (pin_entry_timeout)", kNeverAnswers},
      {"answers and keeps running", answer + "; " + leaveChild + "; wait", 0700, Host::plain, cancelled,
       " did not exit within 60 s (pin_entry_timeout) and was ended"},
      {"closes its output and exits", "exec >&-; exit 0", 0700, Host::plain, SCARD_W_WRONG_CHV, ""},  // the empty PIN
      {"closes its output and keeps running", "exec >&-; " + leaveChild + "; wait", 0700, Host::plain, cancelled,
       " did not exit within 60 s (pin_entry_timeout) and was ended"},
      {"exits nonzero", answer + "; exit 3", 0700, Host::plain, cancelled, " exited with status 3"},
      {"is ended by a signal", answer + "; kill -TERM $$", 0700, Host::plain, cancelled, " was ended by signal 15"},
      {"prints a line longer than a PIN", "head -c 2000 /dev/zero | tr '\\0' x", 0700, Host::plain, cancelled,
       " is too long: a PIN has at most 1024 bytes"},
      {"answers and leaves a child, to a host that ignores SIGCHLD", answer + "; " + leaveChild, 0700,
       Host::ignoringSigchld, cancelled, ": its exit status cannot be had: No child processes"},
      {"reads the terminal", "read pin < /dev/tty; echo \"$pin\"", 0700, Host::onATerminal, cancelled,
       " was stopped by signal 21 (Stopped (tty input)) and was ended: it turned to the terminal"},
      {"turns the terminal's echo off", "stty -echo < /dev/tty; " + answer, 0700, Host::onATerminal, cancelled,
       " was stopped by signal 22 (Stopped (tty output)) and was ended: it turned to the terminal"},
      {"is not executable", answer, 0600, Host::plain, cancelled, " cannot be run: Permission denied"},
      {"does not exist", "", 0, Host::plain, cancelled, " cannot be run: No such file or directory"},
      {"none is set", "", kNotSet, Host::plain, cancelled,
       "no PIN-entry program is set (MAVIK_PIN_ENTRY, or pin_entry_program in " + config +
           "), so the PIN for key container ee256 cannot be asked for"},
  };
  for (const Case& c : cases) {
    testing_support::writeFile(config, "pin_entry_timeout=" + std::to_string(c.limit) + "\n");
    chmod(config.c_str(), 0600);
    for (const std::string& file : {program, childFile, descriptorsFile}) std::remove(file.c_str());
    if (c.mode != 0 && c.mode != kNotSet) {
      testing_support::writeFile(program, std::string("#!/bin/sh\n") + c.script + "\n");
      chmod(program.c_str(), c.mode);
    }
    if (c.mode != kNotSet) setenv("MAVIK_PIN_ENTRY", program.c_str(), 1);
    const Opened opened = OpenAskingForPinFrom(c.host);
    unsetenv("MAVIK_PIN_ENTRY");
    const std::string& trace = opened.trace;
    EXPECT_EQ(opened.error, c.openError) << c.name << "\n" << trace;
    if (!c.traced.empty()) {
      const std::string line = LineWith(trace, c.traced);
      EXPECT_NE(line.find("#error#: "), std::string::npos) << c.name << "\n" << trace;
      if (c.mode != kNotSet) {
        EXPECT_NE(line.find("PIN-entry program " + program), std::string::npos) << c.name;
      }
      // Only waiting for the limit takes as long as the limit.
      if (c.traced.find("(pin_entry_timeout)") == std::string::npos) {
        EXPECT_LT(opened.took.count(), c.limit * 1000 / 3) << c.name;
      }
    } else {
      EXPECT_EQ(trace, "") << c.name;
    }
    EXPECT_EQ(trace.find(Pin("ee256")), std::string::npos) << c.name;
    pid_t child = 0;
    if (std::ifstream(childFile) >> child) {
      EXPECT_TRUE(Ended(child)) << c.name << ": a process of its group is left running";
    }
    if (c.host == Host::holdingAKeyFile) {
      std::vector<BYTE> listed = ReadBytes(descriptorsFile);
      const std::string descriptors(listed.begin(), listed.end());
      EXPECT_NE(descriptors.find("-> pipe:"), std::string::npos) << descriptors;  // its output
      EXPECT_EQ(descriptors.find("private.p8"), std::string::npos) << descriptors;
    }
  }
}

// Time limits of the settings file are whole seconds in their range (for
// pin_entry_timeout 1 to 600); any other value keeps the default, and a
// trace line names it. Blanks around a value are not part of it.
TEST(Keys, TimeLimitSettingsTakeWholeSecondsInTheirRange) {
  ScopedRoot root;
  const std::string config = root.Expand("%R/config");
  const std::string program = root.Expand("%O/pin.sh");
  testing_support::writeFile(program, "#!/bin/sh\ncat " + Quoted(fixture + "/pins/ee256") + "\n");
  chmod(program.c_str(), 0700);
  setenv("MAVIK_PIN_ENTRY", program.c_str(), 1);
  struct Case {
    std::string line;
    bool taken;
  };
  const Case cases[] = {
      {"pin_entry_timeout=5", true},         {"pin_entry_timeout = 600 \t", true},
      {"pin_entry_timeout=", true},          {"# pin_entry_timeout=2abc", true},
      {"pin_entry_timeout=99999999999", false}, {"pin_entry_timeout=4294967298", false},
      {"pin_entry_timeout=2abc", false},     {"pin_entry_timeout=1.9", false},
      {"pin_entry_timeout=0", false},        {"pin_entry_timeout=-1", false},
      {"pin_entry_timeout=601", false},      {"pin_entry_timeout=+5", false},
      {"pin_entry_timeout=0x10", false},
  };
  for (const Case& c : cases) {
    testing_support::writeFile(config, c.line + "\n");
    chmod(config.c_str(), 0600);
    const Opened opened = OpenAskingForPin();
    const std::string& trace = opened.trace;
    EXPECT_EQ(opened.error, 0u) << c.line;
    const std::string value = c.line.substr(c.line.find('=') + 1);
    const std::string refused = "#error#: settings file: pin_entry_timeout=" + value +
                                " is not a whole number of seconds from 1 to 600; 60 is used instead";
    EXPECT_EQ(trace.find(refused) != std::string::npos, !c.taken) << c.line << "\n" << trace;
    if (c.taken) {
      EXPECT_EQ(trace, "") << c.line;
    }
  }
  unsetenv("MAVIK_PIN_ENTRY");
}

// mavikadm's temporary files: a link planted under the name the old
// scheme would have used is neither followed nor moved into the store.
TEST(Admin, WritesThroughNoPlantedLink) {
  ScopedRoot root;
  const std::string adm = "MAVIK_ROOT=" + Quoted(root.Expand("%R")) + " " + Quoted(MAVIKADM);
  std::string sha1;
  char pair[3];
  for (BYTE byte : Sha1Of("ee2001")) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    sha1 += pair;
  }
  const std::string store = root.Expand("%R/stores/user/Planted");
  const std::string victim = root.Expand("%O/victim");
  ASSERT_EQ(RunScript("mkdir -m 700 " + Quoted(store) + " && echo untouched > " + Quoted(victim) + " && ln -s " +
                      Quoted(victim) + " " + Quoted(store + "/0001-" + sha1 + ".cer.tmp")),
            0);
  ASSERT_EQ(RunCommand(adm + " add-cert user/Planted " + Quoted(fixture + "/pki/ee2001.pem")), 0);
  EXPECT_EQ(ReadBytes(victim), (std::vector<BYTE>{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd', '\n'}));
  struct stat status;
  ASSERT_EQ(lstat((store + "/0001-" + sha1 + ".cer").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(EnumeratedNames(OpenStore(L"Planted").get()), std::vector<std::string>{"ee2001"});
}

// What mavikadm makes has its modes whatever the umask: the user's stores
// and every key container private, the machine's stores readable by all.
TEST(Admin, ModesDoNotFollowTheUmask) {
  ScopedRoot root;
  const std::string adm = "umask 0 && MAVIK_ROOT=" + Quoted(root.Expand("%R")) + " " + Quoted(MAVIKADM);
  const std::string pki = fixture + "/pki/";
  ASSERT_EQ(RunScript(adm + " add-cert user/Modes " + Quoted(pki + "ee256.pem") + " && " + adm +
                      " add-crl user/Modes " + Quoted(pki + "ca.crl") + " && " + adm + " add-cert machine/Modes " +
                      Quoted(pki + "ee256.pem") + " && " + adm + " add-crl machine/Modes " + Quoted(pki + "ca.crl") +
                      " && " + adm + " new-container user/modes --no-pin --key " + Quoted(pki + "ee256.key")),
            0);
  struct Case {
    std::string path;
    mode_t mode;
  };
  const Case cases[] = {
      {"%R/stores/user/Modes", 0700},          {"%R/stores/user/Modes/0001-*.cer", 0600},
      {"%R/stores/user/Modes/crl", 0700},      {"%R/stores/user/Modes/crl/*.crl", 0600},
      {"%R/stores/machine/Modes", 0755},       {"%R/stores/machine/Modes/0001-*.cer", 0644},
      {"%R/stores/machine/Modes/crl", 0755},   {"%R/stores/machine/Modes/crl/*.crl", 0644},
      {"%R/keys/user/modes", 0700},            {"%R/keys/user/modes/private.p8", 0600},
      {"%R/keys/user/modes/public.der", 0600}, {"%R/keys/user/modes/meta", 0600},
  };
  for (const Case& c : cases) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(root.Run("test \"$(stat -c %a " + c.path + ")\" = " + mode), 0) << c.path;
  }
  EXPECT_TRUE(OpenStore(L"Modes", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Environment);
  return RUN_ALL_TESTS();
}
