// Shared by the message-syntax tests: the fixtures that the fixture script
// made in the build tree, and OpenSSL's verdict on a signed message.
#ifndef TESTS_CMS_CMSTESTSUPPORT_H
#define TESTS_CMS_CMSTESTSUPPORT_H

#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "CodecTestSupport.h"

namespace cmstest {

using asn1test::Bytes;

inline std::string fixturePath(const std::string& name) { return std::string(CMS_FIXTURE_DIR) + "/" + name; }

inline Bytes readFixture(const std::string& name) { return asn1test::readFile(fixturePath(name)); }

// A fixture's octets, or the test skips: the script makes nothing without an
// openssl command, and no GOST message without the GOST engine.
#define REQUIRE_FIXTURE(bytes, name)                                                       \
  ::cmstest::Bytes bytes = ::cmstest::readFixture(name);                                  \
  if (bytes.empty()) GTEST_SKIP() << (name) << " was not made (no openssl, or no GOST " \
                                  << "engine for a GOST one)"

// The GOST engine as the process-wide default for its algorithms, as the
// platform loads it; false when it is not installed.
inline bool gostEngine() {
  static const bool loaded = [] {
    ENGINE_load_builtin_engines();
    ENGINE* engine = ENGINE_by_id("gost");
    if (engine == nullptr) {
      ERR_clear_error();
      return false;
    }
    bool ok = ENGINE_init(engine) == 1 && ENGINE_set_default(engine, ENGINE_METHOD_ALL) == 1;
    ENGINE_finish(engine);
    ENGINE_free(engine);
    return ok;
  }();
  return loaded;
}

// Whether OpenSSL accepts the signatures of a signed message against the
// fixture CAs (signers' certificates taken from the message, or from
// `signerFile` when it carries none; `content` for a detached one). The
// chain is checked for any purpose: what is asked is the signatures over the
// octets given.
inline bool opensslVerifies(const Bytes& message, const std::string& signerFile = "", const Bytes& content = {}) {
  gostEngine();
  const unsigned char* p = message.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size())), CMS_ContentInfo_free);
  if (!cms) return false;
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  if (X509_STORE_load_file(store.get(), fixturePath("cas.pem").c_str()) != 1) return false;
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)>
      certs(sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
  if (!signerFile.empty()) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(fixturePath(signerFile).c_str(), "r"), BIO_free);
    X509* cert = in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr;
    if (cert == nullptr || !sk_X509_push(certs.get(), cert)) return false;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> data(
      content.empty() ? nullptr : BIO_new_mem_buf(content.data(), static_cast<int>(content.size())), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  bool ok = CMS_verify(cms.get(), certs.get(), store.get(), data.get(), out.get(), CMS_BINARY) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace cmstest

#endif  // TESTS_CMS_CMSTESTSUPPORT_H
