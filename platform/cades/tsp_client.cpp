#include "tsp_client.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <cstdlib>
#include <memory>

#include "gost_structures.h"
#include "mavik_internal.h"
#include "mavik_openssl.h"

namespace sellow {
namespace {

constexpr size_t kMaxReplySize = 1 << 20;
constexpr int kDefaultTimeoutSeconds = 10;

using mavik::BioPtr;
using TsReqPtr = std::unique_ptr<TS_REQ, mavik::OpenSslFree<TS_REQ, TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, mavik::OpenSslFree<TS_RESP, TS_RESP_free>>;
using TsVerifyPtr = std::unique_ptr<TS_VERIFY_CTX, mavik::OpenSslFree<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;
using mavik::Pkcs7Ptr;

bool AppendUtf8(std::string& out, wchar_t character) {
  auto code = static_cast<uint32_t>(character);
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return true;
}

// False when the settings file is refused.
bool TimeoutSeconds(int& seconds) {
  std::string text;
  if (!mavik::ConfigValue("tsp_timeout", text)) return false;
  seconds = text.empty() ? 0 : std::atoi(text.c_str());
  if (seconds <= 0) seconds = kDefaultTimeoutSeconds;
  return true;
}

ASN1_INTEGER* RandomNonce() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return nullptr;
  bytes[0] &= 0x7F;  // a positive number keeps its encoding stable
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  ASN1_INTEGER* nonce = number == nullptr ? nullptr : BN_to_ASN1_INTEGER(number, nullptr);
  BN_free(number);
  return nonce;
}

TsReqPtr MakeRequest(const EVP_MD* digest, const Bytes& data) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hashSize = 0;
  if (EVP_Digest(data.data(), data.size(), hash, &hashSize, digest, nullptr) != 1) return nullptr;
  TsReqPtr request(TS_REQ_new());
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* algorithm = X509_ALGOR_new();
  ASN1_INTEGER* nonce = RandomNonce();
  bool made = request && imprint && algorithm && nonce &&
              X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(digest)), V_ASN1_NULL, nullptr) == 1 &&
              TS_MSG_IMPRINT_set_algo(imprint, algorithm) == 1 &&
              TS_MSG_IMPRINT_set_msg(imprint, hash, static_cast<int>(hashSize)) == 1 &&
              TS_REQ_set_version(request.get(), 1) == 1 &&
              TS_REQ_set_msg_imprint(request.get(), imprint) == 1 &&
              TS_REQ_set_nonce(request.get(), nonce) == 1 && TS_REQ_set_cert_req(request.get(), 1) == 1;
  TS_MSG_IMPRINT_free(imprint);
  X509_ALGOR_free(algorithm);
  ASN1_INTEGER_free(nonce);
  return made ? std::move(request) : nullptr;
}

// OpenSSL's own HTTP client; the empty proxy keeps http_proxy of the
// environment from redirecting a request meant for the given host.
BioPtr Transfer(const std::string& address, TS_REQ* request, DWORD& error) {
  int timeout = 0;
  if (!TimeoutSeconds(timeout)) {
    error = static_cast<DWORD>(E_ACCESSDENIED);
    return nullptr;
  }
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  int useTls = 0;
  if (OSSL_HTTP_parse_url(address.c_str(), &useTls, nullptr, &host, &port, nullptr, &path, nullptr,
                          nullptr) != 1 ||
      useTls != 0) {
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
    error = CADES_E_TSP_ADDRESS;
    return nullptr;
  }
  BioPtr body(BIO_new(BIO_s_mem()));
  if (body && i2d_TS_REQ_bio(body.get(), request) != 1) body.reset();
  BioPtr reply(body ? OSSL_HTTP_transfer(nullptr, host, port, path, 0, "", nullptr, nullptr, nullptr, nullptr,
                                         nullptr, 0, nullptr, "application/timestamp-query", body.get(),
                                         "application/timestamp-reply", 1, kMaxReplySize, timeout, 0)
                    : nullptr);
  OPENSSL_free(host);
  OPENSSL_free(port);
  OPENSSL_free(path);
  if (!reply) error = CADES_E_TSP_TRANSFER;
  return reply;
}

Bytes ReadAll(BIO* bio) {
  Bytes bytes;
  unsigned char chunk[4096];
  for (int read = 0; (read = BIO_read(bio, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + read);
  return bytes;
}

// Each signature of a token has its GOST key's length.
bool TokenSignatureLengthsFit(PKCS7* token, const std::vector<X509*>& extraCertificates) {
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(token);
  STACK_OF(X509)* extra = sk_X509_new_null();
  for (X509* certificate : extraCertificates)
    if (extra != nullptr) sk_X509_push(extra, certificate);
  STACK_OF(X509)* signers = infos != nullptr && extra != nullptr ? PKCS7_get0_signers(token, extra, 0) : nullptr;
  bool fit = signers != nullptr && sk_X509_num(signers) == sk_PKCS7_SIGNER_INFO_num(infos);
  for (int i = 0; fit && i < sk_X509_num(signers); ++i)
    fit = mavik::GostSignatureLengthFits(X509_get0_pubkey(sk_X509_value(signers, i)),
                                         sk_PKCS7_SIGNER_INFO_value(infos, i)->enc_digest);
  sk_X509_free(signers);
  sk_X509_free(extra);
  ERR_clear_error();
  return fit;
}

bool StatusGranted(TS_RESP* reply) {
  const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(reply));
  long value = ASN1_INTEGER_get(status);
  return value == TS_STATUS_GRANTED || value == TS_STATUS_GRANTED_WITH_MODS;
}

// The TSA certificate must chain to a Root anchor and be a time-stamping
// certificate; OpenSSL's check asks for the critical timeStamping usage.
bool AddTrust(TS_VERIFY_CTX* context, const std::vector<X509*>& extraCertificates) {
  std::shared_ptr<const mavik::TrustMaterial> trust = mavik::CurrentTrustMaterial();
  X509_STORE* store = trust ? X509_STORE_new() : nullptr;
  if (store == nullptr) return false;
  for (X509* anchor : trust->anchors) X509_STORE_add_cert(store, anchor);
  TS_VERIFY_CTX_set_store(context, store);
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  if (untrusted == nullptr) return false;
  auto add = [untrusted](X509* certificate) {
    if (X509_up_ref(certificate) == 1 && sk_X509_push(untrusted, certificate) <= 0) X509_free(certificate);
  };
  for (X509* certificate : trust->intermediates) add(certificate);
  for (X509* certificate : extraCertificates) add(certificate);
  TS_VERIFY_CTX_set_certs(context, untrusted);
  return true;
}

time_t TimeOf(const ASN1_GENERALIZEDTIME* time) {
  struct tm fields = {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) return 0;
  return timegm(&fields);
}

}  // namespace

DWORD ServiceAddress(const CADES_SERVICE_PARA* service, std::string& address) {
  if (service == nullptr) {
    if (!mavik::ConfigValue("default_tsp", address)) return static_cast<DWORD>(E_ACCESSDENIED);
    return address.empty() ? CADES_E_NO_DEFAULT_TSP : 0;
  }
  // A record without an address is a caller's failed conversion: it must
  // never fall back to the default service.
  if (service->dwSize < sizeof(CADES_SERVICE_PARA) || service->wszAddress == nullptr)
    return static_cast<DWORD>(E_INVALIDARG);
  address.clear();
  for (const wchar_t* cursor = service->wszAddress; *cursor != 0; ++cursor) {
    if (!AppendUtf8(address, *cursor)) return CADES_E_TSP_ADDRESS;
  }
  return address.empty() ? CADES_E_TSP_ADDRESS : 0;
}

DWORD RequestTimeStamp(const std::string& address, const EVP_MD* digest, const Bytes& data,
                       TimeStamp& stamp) {
  TsReqPtr request = MakeRequest(digest, data);
  if (!request) {
    ERR_clear_error();
    return NTE_BAD_HASH;
  }
  DWORD error = 0;
  BioPtr replyBio = Transfer(address, request.get(), error);
  if (!replyBio) return error;
  const Bytes replyBytes = ReadAll(replyBio.get());
  if (!mavik::GostStructuresWellFormed(replyBytes.data(), replyBytes.size())) return CADES_E_TSP_BAD_REPLY;
  const unsigned char* replyCursor = replyBytes.data();
  TsRespPtr reply(d2i_TS_RESP(nullptr, &replyCursor, static_cast<long>(replyBytes.size())));
  ERR_clear_error();
  if (!reply) return CADES_E_TSP_BAD_REPLY;
  if (!StatusGranted(reply.get())) return CADES_E_TSP_REJECTED;

  TsVerifyPtr context(TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr));
  bool verified = context && TokenSignatureLengthsFit(TS_RESP_get_token(reply.get()), {}) &&
                  AddTrust(context.get(), {}) &&
                  TS_VERIFY_CTX_add_flags(context.get(), TS_VFY_SIGNATURE | TS_VFY_SIGNER) != 0 &&
                  TS_RESP_verify_response(context.get(), reply.get()) == 1;
  ERR_clear_error();
  if (!verified) return CADES_E_TSP_BAD_REPLY;

  PKCS7* token = TS_RESP_get_token(reply.get());
  int size = i2d_PKCS7(token, nullptr);
  if (size <= 0) return CADES_E_TSP_BAD_REPLY;
  stamp.token.resize(static_cast<size_t>(size));
  unsigned char* cursor = stamp.token.data();
  i2d_PKCS7(token, &cursor);
  stamp.genTime = TimeOf(TS_TST_INFO_get_time(TS_RESP_get_tst_info(reply.get())));
  return 0;
}

DWORD VerifyTimeStampToken(const Bytes& token, const Bytes& data, const std::vector<X509*>& extraCertificates,
                           time_t* genTime) {
  const unsigned char* cursor = token.data();
  Pkcs7Ptr signedToken(d2i_PKCS7(nullptr, &cursor, static_cast<long>(token.size())));
  TsVerifyPtr context(TS_VERIFY_CTX_new());
  BioPtr dataBio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  bool verified = signedToken && context && dataBio &&
                  TokenSignatureLengthsFit(signedToken.get(), extraCertificates) &&
                  AddTrust(context.get(), extraCertificates);
  if (verified) {
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    TS_VERIFY_CTX_set_data(context.get(), dataBio.release());
    verified = TS_RESP_verify_token(context.get(), signedToken.get()) == 1;
  }
  if (verified && genTime != nullptr) {
    TS_TST_INFO* info = PKCS7_to_TS_TST_INFO(signedToken.get());
    *genTime = info != nullptr ? TimeOf(TS_TST_INFO_get_time(info)) : 0;
    TS_TST_INFO_free(info);
  }
  ERR_clear_error();
  return verified ? 0 : CADES_E_TSP_BAD_REPLY;
}

}  // namespace sellow
