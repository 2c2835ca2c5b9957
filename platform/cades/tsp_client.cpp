#include "tsp_client.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chain_checks.h"
#include "gost_structures.h"
#include "http_reply.h"
#include "issuer_choice.h"
#include "mavik_internal.h"
#include "mavik_openssl.h"
#include "revocation.h"
#include "signed_attributes.h"

namespace sellow {
namespace {

constexpr size_t kMaxReplySize = 1 << 20;
constexpr int kDefaultTimeoutSeconds = 10;
constexpr int kLongestTimeoutSeconds = 300;
constexpr char kReplyType[] = "application/timestamp-reply";

using mavik::BioPtr;
using mavik::kClockAllowanceSeconds;
using TsReqPtr = std::unique_ptr<TS_REQ, mavik::OpenSslFree<TS_REQ, TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, mavik::OpenSslFree<TS_RESP, TS_RESP_free>>;
using TsVerifyPtr = std::unique_ptr<TS_VERIFY_CTX, mavik::OpenSslFree<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;
using TsTstInfoPtr = std::unique_ptr<TS_TST_INFO, mavik::OpenSslFree<TS_TST_INFO, TS_TST_INFO_free>>;
using StorePtr = std::unique_ptr<X509_STORE, mavik::OpenSslFree<X509_STORE, X509_STORE_free>>;
using mavik::Pkcs7Ptr;
using mavik::X509Ptr;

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
  return mavik::ConfigSeconds("tsp_timeout", 1, kLongestTimeoutSeconds, kDefaultTimeoutSeconds, seconds);
}

// The first error of OpenSSL's queue, or the first from `library` when
// one is named and queued; the queue is emptied.
struct OpenSslError {
  unsigned long code = 0;
  std::string data;  // printable
  int library() const { return ERR_GET_LIB(code); }
  int reason() const { return ERR_GET_REASON(code); }
  std::string Text() const {
    const char* text = code != 0 ? ERR_reason_error_string(code) : nullptr;
    std::string shown = text != nullptr ? text : "no reason given";
    return data.empty() ? shown : shown + " (" + data + ")";
  }
};

OpenSslError TakeError(int library = 0) {
  OpenSslError first;
  OpenSslError chosen;
  const char* data = nullptr;
  int flags = 0;
  for (unsigned long code = 0; (code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0;) {
    const OpenSslError error{code, (flags & ERR_TXT_STRING) != 0 && data != nullptr ? mavik::Printable(data) : ""};
    if (first.code == 0) first = error;
    if (chosen.code == 0 && library != 0 && ERR_GET_LIB(code) == library) chosen = error;
  }
  return chosen.code != 0 ? chosen : first;
}

// What OpenSSL's check of a token holds it to besides its signature and
// its signer: the request of the reply that brings it, at signing, or the
// data it stamps, at verification.
struct CheckedAgainst {
  const char* what;
  const char* imprintFault;
};
constexpr CheckedAgainst kRequest{"the reply", "the reply's message imprint is not the request's"};
constexpr CheckedAgainst kStampedData{"the token", "the token's message imprint is not that of the data it stamps"};

constexpr char kSignatureFault[] = "the token's signature does not verify";
constexpr char kLengthFault[] = "a signature of the token does not have its key's length";
constexpr char kSignerNotFound[] = "the token's signer certificate cannot be found (signer certificate not found)";

// Why a token is refused, empty when it is not; and whether the refusal is
// one of the token's own or of its authority's certificate's own, which
// every chain of that certificate meets whichever issuers it takes.
struct Fault {
  std::string why;
  bool everyChain = false;
};

// Why TS_RESP_verify_response refused a reply, or TS_RESP_verify_token a
// token, from the time-stamp library's error.
Fault VerificationFault(const CheckedAgainst& checked) {
  const OpenSslError error = TakeError(ERR_LIB_TS);
  if (error.library() == ERR_LIB_TS) {
    switch (error.reason()) {
      case TS_R_NONCE_MISMATCH:
      case TS_R_NONCE_NOT_RETURNED:
        return {"the reply's nonce is not the request's", true};
      case TS_R_MESSAGE_IMPRINT_MISMATCH:
        return {checked.imprintFault, true};
      case TS_R_SIGNATURE_FAILURE:
        return {kSignatureFault, true};
      case TS_R_CERTIFICATE_VERIFY_ERROR:
        return {"the TSA certificate does not verify (" + error.data + ")"};
      case TS_R_INVALID_SIGNER_CERTIFICATE_PURPOSE:
        return {"the TSA certificate is not a time-stamping certificate", true};
      default:
        break;
    }
  }
  return {std::string(checked.what) + " does not verify: " + error.Text()};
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

// The digest of `data` under `algorithm` as OpenSSL's check of a token
// finds it for the token's imprint: fetched by the algorithm's name as that
// check reads it (at most 49 characters), else the digest of that name an
// engine adds; empty when there is none, or it has no size.
Bytes ImprintDigest(const ASN1_OBJECT* algorithm, const Bytes& data) {
  char name[50];
  OBJ_obj2txt(name, sizeof name, algorithm, 0);
  ERR_set_mark();
  EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
  const EVP_MD* digest = fetched != nullptr ? fetched : EVP_get_digestbyname(name);
  ERR_pop_to_mark();
  const int length = digest != nullptr ? EVP_MD_get_size(digest) : 0;
  Bytes value(static_cast<size_t>(std::max(length, 0)));
  unsigned int size = 0;
  const bool made =
      length > 0 && EVP_Digest(data.data(), data.size(), value.data(), &size, digest, nullptr) == 1 &&
      size == value.size();
  EVP_MD_free(fetched);
  ERR_clear_error();
  return made ? value : Bytes();
}

// A request of the imprint `hash` under `algorithm`, nothing else asked.
TsReqPtr ImprintRequest(X509_ALGOR* algorithm, const Bytes& hash) {
  TsReqPtr request(TS_REQ_new());
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  const bool made = request && imprint && TS_MSG_IMPRINT_set_algo(imprint, algorithm) == 1 &&
                    TS_MSG_IMPRINT_set_msg(imprint, const_cast<unsigned char*>(hash.data()),
                                           static_cast<int>(hash.size())) == 1 &&
                    TS_REQ_set_version(request.get(), 1) == 1 && TS_REQ_set_msg_imprint(request.get(), imprint) == 1;
  TS_MSG_IMPRINT_free(imprint);
  return made ? std::move(request) : nullptr;
}

TsReqPtr MakeRequest(const EVP_MD* digest, const Bytes& data) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hashSize = 0;
  if (EVP_Digest(data.data(), data.size(), hash, &hashSize, digest, nullptr) != 1) return nullptr;
  X509_ALGOR* algorithm = X509_ALGOR_new();
  ASN1_INTEGER* nonce = RandomNonce();
  TsReqPtr request;
  if (algorithm != nullptr &&
      X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(digest)), V_ASN1_NULL, nullptr) == 1)
    request = ImprintRequest(algorithm, Bytes(hash, hash + hashSize));
  const bool made = request && nonce && TS_REQ_set_nonce(request.get(), nonce) == 1 &&
                    TS_REQ_set_cert_req(request.get(), 1) == 1;
  X509_ALGOR_free(algorithm);
  ASN1_INTEGER_free(nonce);
  return made ? std::move(request) : nullptr;
}

// One POST to the service over a connection made here, so that no proxy of
// the environment can divert a request meant for the given host. The time
// limit covers the host-name lookup, the connection and the whole reply.
DWORD Transfer(const std::string& address, TS_REQ* request, Bytes& reply, std::string& cause) {
  int timeout = 0;
  if (!TimeoutSeconds(timeout)) return static_cast<DWORD>(E_ACCESSDENIED);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
  Endpoint endpoint;
  if (!AddressFault(address, endpoint).empty()) return CADES_E_TSP_ADDRESS;  // ServiceAddress named the fault
  unsigned char* der = nullptr;
  const int size = i2d_TS_REQ(request, &der);
  const Bytes body(der, der + std::max(size, 0));
  OPENSSL_free(der);
  if (size <= 0) {
    cause = "the request cannot be encoded";
    return CADES_E_TSP_TRANSFER;
  }
  const Socket connection(Connect(endpoint, deadline, timeout, cause));
  if (connection.fd() < 0) return CADES_E_TSP_TRANSFER;
  HttpReplyReader reader(kReplyType, kMaxReplySize);
  const std::string post = PostRequest(endpoint, "application/timestamp-query", kReplyType, body);
  if (!Exchange(connection.fd(), post, reader, deadline, timeout, cause)) return CADES_E_TSP_TRANSFER;
  reply = std::move(reader.body());
  return 0;
}

// Empty when the reply's status grants the request, else the status.
std::string RefusedStatus(TS_RESP* reply) {
  static const char* const kNames[] = {"granted", "grantedWithMods", "rejection", "waiting", "revocationWarning",
                                       "revocationNotification"};
  const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(reply));
  const long value = ASN1_INTEGER_get(status);
  if (value == TS_STATUS_GRANTED || value == TS_STATUS_GRANTED_WITH_MODS) return std::string();
  const bool named = value >= 0 && value < static_cast<long>(std::size(kNames));
  return "the service refused the request: status " + std::to_string(value) +
         (named ? std::string(" (") + kNames[value] + ")" : std::string());
}

// OpenSSL's check of a token, which the platform's judgement of its
// authority follows: what it holds the token to besides its signer (the
// request of the reply that brings it, at signing, or the data it stamps,
// at verification), in a new context for each certificate taken for the
// signer's.
struct TokenCheck {
  const CheckedAgainst& against;
  std::function<TsVerifyPtr()> newContext;    // null when it cannot be made
  std::function<int(TS_VERIFY_CTX*)> verify;  // 1 when the token passes
};

// The certificates that name the token's signer, looked up as a message's
// signer's are: by the hash its signing-certificate attribute gives, which
// a token carries (RFC 3161 2.4.1) and which names the authority's
// certificate whatever twins of its issuer and serial number lie beside
// it, else by issuer and serial number; among the stores', the message's,
// the signer's values and the token's own, one set whatever their source,
// since no signature covers the certificates of a message or of a token.
// Borrowed from `pool` and `token`.
std::vector<X509*> TokenSignerCandidates(PKCS7* token, PKCS7_SIGNER_INFO* info, const EvidencePool& pool) {
  const PKCS7_ISSUER_AND_SERIAL* id = info->issuer_and_serial;
  if (id == nullptr) return {};
  mavik::CertificateIndex carried(mavik::CertificateIndex::kMostCarried);
  STACK_OF(X509)* certificates = token->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certificates); ++i) carried.Add(sk_X509_value(certificates, i));
  std::vector<const mavik::CertificateIndex*> sources = pool.Sources();
  sources.push_back(&carried);
  const mavik::CertificateReference reference{nullptr, id->issuer, id->serial, mavik::SigningCertificateHashOf(info)};
  return mavik::SignerCandidates(sources, reference, [info, id](X509* candidate) {
    const bool named = X509_NAME_cmp(X509_get_issuer_name(candidate), id->issuer) == 0 &&
                       ASN1_INTEGER_cmp(X509_get0_serialNumber(candidate), id->serial) == 0 &&
                       mavik::SigningCertificateAttributesName(info, candidate);
    ERR_clear_error();
    return named;
  });
}

// The token's content read to its end through the digests its signers
// use, for PKCS7_signatureVerify; null when it cannot be read.
BioPtr DigestedContent(PKCS7* token) {
  BioPtr content(PKCS7_dataInit(token, nullptr));
  char buffer[4096];
  while (content && BIO_read(content.get(), buffer, sizeof buffer) > 0) {
  }
  ERR_clear_error();
  return content;
}

// Why the key of `certificate` does not verify the signature of `info`
// over `content` (DigestedContent); empty when it does. A GOST key is
// given only a signature of its length.
std::string KeyFault(PKCS7* token, PKCS7_SIGNER_INFO* info, BIO* content, X509* certificate) {
  if (!mavik::GostSignatureLengthFits(X509_get0_pubkey(certificate), info->enc_digest)) return kLengthFault;
  const bool verifies = content != nullptr && PKCS7_signatureVerify(content, token, info, certificate) == 1;
  ERR_clear_error();
  return verifies ? std::string() : kSignatureFault;
}

// What the check of a token's signer is given besides the certificate
// taken for it: the anchors of the stores, in a store of the token's, and
// the certificates that may lie on its chain (TokenMaterial). The TSA
// certificate must chain to a Root anchor and be a time-stamping
// certificate: OpenSSL's check asks for the critical timeStamping usage.
struct TokenTrust {
  StorePtr store;
};

// False when the stores cannot be read.
bool MakeTokenTrust(const EvidencePool& pool, TokenTrust& out) {
  const mavik::TrustMaterial* trust = pool.trust.get();
  out.store.reset(trust != nullptr ? X509_STORE_new() : nullptr);
  if (!out.store) return false;
  for (X509* anchor : trust->anchors) X509_STORE_add_cert(out.store.get(), anchor);
  mavik::PreferIssuersThatSign(out.store.get(), &trust->anchorIndex, &trust->intermediateIndex);
  return true;
}

// What the check of a token's signer over `signer` (one of the candidates
// for it) shares with the checks that come next: the material's own
// reference to the signer, which stands for the token's copy (the same
// encoding), so that what the choice learns of it is learnt once for all
// the tokens that carry a copy; and what the issuer choice learns of the
// certificates at hand, those of the stores, the message, the signer's
// values on the path and the token's own.
//
// The tokens of a message (two for each CAdES-X Long signer) mostly meet the
// same certificates: what they share is found by content, not by the
// objects a token or a signer's values hold: the stores, the message, and
// the SHA-1 hashes of the signer, of the candidates, of the token's
// certificates and of the certificates on the path that the signer's
// values add to the message's. What the choice learns of the message's
// certificates is learnt once for the message (MessageNames), those a token
// or a signer's values add on top of it: so a message's tokens cost its
// certificates once, not once each. It serves a bounded number of checks,
// since what the choice learns grows with the certificates asked about.
struct TokenMaterial {
  std::shared_ptr<const mavik::TrustMaterial> trust;
  std::shared_ptr<const mavik::CertificateIndex> message;
  std::string key;
  X509Ptr signer;
  std::shared_ptr<mavik::IssuerKnowledge> knowledge;
};

// The material of the check of `signer`, one of the `candidates` for the
// signer of `token`, from the few kept or made now; null when it cannot be
// made. The stores must be loaded.
std::shared_ptr<const TokenMaterial> MaterialFor(PKCS7* token, const std::vector<X509*>& candidates, X509* signer,
                                                 const EvidencePool& pool) {
  static mavik::KeptMaterials<const TokenMaterial> kept(4, 4096);
  std::vector<X509*> carried;
  STACK_OF(X509)* ownCertificates = token->d.sign->cert;
  for (int i = 0; i < sk_X509_num(ownCertificates); ++i) carried.push_back(sk_X509_value(ownCertificates, i));
  std::vector<X509*> start = candidates;
  start.insert(start.end(), carried.begin(), carried.end());
  // Of the signer's values, those on the path that the message does not
  // carry: those it does, the message's copies stand for.
  const std::shared_ptr<mavik::MessageNames> names = mavik::MessageNamesOf(pool.trust, pool.message);
  std::vector<X509*> added = names->AddedOnPath(&pool.own, start);
  bool shared = true;
  const std::string key = mavik::Sha1Key(signer) + mavik::HashesOf(candidates, shared) +
                          mavik::HashesOf(carried, shared) + mavik::HashesOf(added, shared);
  if (shared)
    if (std::shared_ptr<const TokenMaterial> found = kept.Find([&](const TokenMaterial& material) {
          return material.trust == pool.trust && material.message == pool.message && material.key == key;
        }))
      return found;
  auto made = std::make_shared<TokenMaterial>();
  made->trust = pool.trust;
  made->message = pool.message;
  made->key = key;
  if (X509_up_ref(signer) != 1) return nullptr;
  made->signer.reset(signer);
  added.insert(added.end(), carried.begin(), carried.end());
  made->knowledge =
      added.empty() ? names->Knowledge() : mavik::NewIssuerKnowledge(names->Knowledge(), mavik::IndexOf(added));
  if (shared) kept.Keep(made);
  return made;
}

// The certificates the check of the token searches for its signer besides
// the token's own: `signer` first, so that it is the one the check takes
// (OpenSSL looks for the signer among those it is given before the token's),
// then the path above it that `search` takes among all those at hand.
// Given these, OpenSSL builds the chain it builds with all of them, without
// searching thousands at each step. Null when they cannot be listed.
mavik::OwnedCertificatesPtr Searched(X509* signer, X509_STORE* store, mavik::IssuerSearch& search) {
  mavik::OwnedCertificatesPtr searched(sk_X509_new_null());
  auto add = [&searched](X509* certificate) {
    if (!searched || X509_up_ref(certificate) != 1) return;
    if (sk_X509_push(searched.get(), certificate) <= 0) {
      X509_free(certificate);
      searched.reset();
    }
  };
  add(signer);
  // The path is taken as the chain building's: over the same store, for
  // the same purpose.
  mavik::StoreContextPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store, signer, nullptr) != 1 ||
      X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN) != 1)
    searched.reset();
  else
    for (X509* member : search.Path(context.get(), signer)) add(member);
  ERR_clear_error();
  return searched;
}

// The chain that the check of a token's signature builds for `signer`:
// built from the same store, the same untrusted certificates in the same
// order (those searched, then the token's), the same signer and purpose,
// and under the same choices of the search the store follows, and so the
// same chain, authority first, whether it verifies (`verifies`) or not,
// and if not, whether it was refused for a fault of the authority's
// certificate's own (`ownFault`, mavik::RefusedWhateverTheIssuers). Its
// revocation is judged on that chain, and on no other a certificate's
// order or validity could make.
std::vector<X509Ptr> TokenChain(PKCS7* token, X509* signer, X509_STORE* store, STACK_OF(X509) * searched,
                                bool& verifies, bool& ownFault) {
  std::vector<X509Ptr> chain;
  verifies = false;
  ownFault = false;
  mavik::BorrowedCertificatesPtr untrusted(sk_X509_dup(searched));
  STACK_OF(X509)* carried = token->d.sign->cert;
  for (int i = 0; untrusted && i < sk_X509_num(carried); ++i)
    if (sk_X509_push(untrusted.get(), sk_X509_value(carried, i)) <= 0) untrusted.reset();
  mavik::StoreContextPtr context(X509_STORE_CTX_new());
  if (untrusted && context && X509_STORE_CTX_init(context.get(), store, signer, untrusted.get()) == 1 &&
      X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN) == 1) {
    verifies = X509_verify_cert(context.get()) == 1;
    ownFault = !verifies && X509_STORE_CTX_get_error_depth(context.get()) == 0 &&
               mavik::RefusedWhateverTheIssuers(X509_STORE_CTX_get_error(context.get()));
    mavik::OwnedCertificatesPtr built(X509_STORE_CTX_get1_chain(context.get()));
    for (int i = 0; built && i < sk_X509_num(built.get()); ++i) {
      X509* member = sk_X509_value(built.get(), i);
      if (X509_up_ref(member) == 1) chain.emplace_back(member);
    }
  }
  ERR_clear_error();
  return chain;
}

time_t TimeOf(const ASN1_GENERALIZEDTIME* time) {
  struct tm fields = {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) return 0;
  return timegm(&fields);
}

// Why the authority's certificate did not certify its key at `genTime`:
// the token's time is before its validity or after it (the bounds count as
// within, RFC 5280 4.1.2.5); empty when it is within. The CAs above it are
// not held to `genTime`: the chain is validated at the present time, as
// OpenSSL validates it, so each of them is valid now and vouches for what
// its key signed, the authority's validity among it. A CA certificate
// renewed since with its name and key would not cover `genTime`, though its
// key certified the authority then; a CA key that may have signed for
// someone else is one revoked in doubt, which voids every token of the
// chain whatever its time.
std::string ValidityFault(X509* authority, time_t genTime) {
  const ASN1_TIME* notBefore = X509_get0_notBefore(authority);
  const ASN1_TIME* notAfter = X509_get0_notAfter(authority);
  // -1, 0, 1: the bound is before, at or after genTime; -2: unreadable.
  const int start = ASN1_TIME_cmp_time_t(notBefore, genTime);
  const int end = ASN1_TIME_cmp_time_t(notAfter, genTime);
  ERR_clear_error();
  if ((start == -1 || start == 0) && (end == 0 || end == 1)) return std::string();
  return "the token's time " + mavik::TimeText(genTime) + " is outside the TSA certificate's validity, from " +
         mavik::TimeText(notBefore) + " to " + mavik::TimeText(notAfter);
}

// What refuses a token whose signature verified with the first of
// `validated` (its chain, which OpenSSL's check validated) as its
// authority's certificate: a time later than this host's clock allows, the
// authority or a CA above it revoked at that time, or that time outside the
// authority's validity; none when nothing does.
Fault AuthorityFault(const std::vector<X509Ptr>& validated, const EvidencePool& pool, time_t genTime) {
  const time_t now = time(nullptr);
  if (genTime > now + kClockAllowanceSeconds)
    return {"the token's time " + mavik::TimeText(genTime) + " is ahead of this host's clock (" +
                mavik::TimeText(now) + ") by more than " + std::to_string(kClockAllowanceSeconds / 60) + " minutes",
            true};
  if (validated.empty()) return {"the TSA certificate's chain cannot be built again to judge its revocation"};
  const std::string revoked = TsaRevocation(mavik::Borrowed(validated), pool, genTime);
  if (!revoked.empty()) return {revoked};
  const std::string invalid = ValidityFault(validated.front().get(), genTime);
  return {invalid, !invalid.empty()};
}

// Why the token fails OpenSSL's check and the judgement of its authority
// with `signer` taken for the authority's certificate and the chain the
// store's search forces, with the policy processing that chain asks for;
// none when it passes both. `built` receives that chain.
Fault AttemptFault(PKCS7* token, X509* signer, const TokenTrust& trust, mavik::IssuerSearch& search,
                   const TokenCheck& check, const EvidencePool& pool, time_t genTime, std::vector<X509Ptr>& built) {
  TsVerifyPtr context = check.newContext();
  mavik::OwnedCertificatesPtr searched = Searched(signer, trust.store.get(), search);
  std::vector<X509*> path;
  for (int i = 1; searched && i < sk_X509_num(searched.get()); ++i) path.push_back(sk_X509_value(searched.get(), i));
  // OpenSSL's check makes its chain building of the store's parameters.
  if (!context || !searched ||
      !mavik::ProcessPoliciesWhereAsked(X509_STORE_get0_param(trust.store.get()), signer, path) ||
      X509_STORE_up_ref(trust.store.get()) != 1)
    return {std::string(check.against.what) + " cannot be checked"};
  bool verifies = false;
  bool ownFault = false;
  built = TokenChain(token, signer, trust.store.get(), searched.get(), verifies, ownFault);
  // The context owns both from here.
  TS_VERIFY_CTX_set_store(context.get(), trust.store.get());
  TS_VERIFY_CTX_set_certs(context.get(), searched.release());
  ERR_clear_error();
  if (check.verify(context.get()) != 1) {
    Fault fault = VerificationFault(check.against);
    fault.everyChain = fault.everyChain || ownFault;
    return fault;
  }
  if (!verifies) return AuthorityFault({}, pool, genTime);
  return AuthorityFault(built, pool, genTime);
}

// The same, where the chain taken is refused, for each chain through the
// issuers that may stand in for one on it (IssuerSearch); the fault of the
// first chain where none passes.
std::string CandidateFault(PKCS7* token, X509* signer, const TokenTrust& trust, const TokenMaterial& material,
                           const TokenCheck& check, const EvidencePool& pool, time_t genTime) {
  mavik::IssuerSearch search(material.knowledge);
  search.Follow(trust.store.get());
  std::optional<std::string> first;
  // The chains tried stay alive until the search ends.
  std::vector<std::vector<X509Ptr>> tried;
  const bool passed = search.Run([&](std::vector<X509*>& members) {
    tried.emplace_back();
    const Fault fault = AttemptFault(token, signer, trust, search, check, pool, genTime, tried.back());
    members = mavik::Borrowed(tried.back());
    if (!first) first = fault.why;
    if (fault.why.empty()) return mavik::IssuerSearch::Verdict::passes;
    return fault.everyChain ? mavik::IssuerSearch::Verdict::refusedThroughEveryIssuer
                            : mavik::IssuerSearch::Verdict::refused;
  });
  search.Leave(trust.store.get());
  return passed ? std::string() : first.value_or(std::string(check.against.what) + " cannot be checked");
}

// The token's genTime; 0 when it cannot be read.
time_t TokenTime(PKCS7* token) {
  TS_TST_INFO* info = PKCS7_to_TS_TST_INFO(token);
  const time_t genTime = info != nullptr ? TimeOf(TS_TST_INFO_get_time(info)) : 0;
  TS_TST_INFO_free(info);
  ERR_clear_error();
  return genTime;
}

// Why `token` fails `check` on the evidence of `pool`; empty when it
// passes, and `genTime` is then its time. The token asked for at
// enhancement and the token read back at verification are judged so, on
// the same evidence, and so alike. The authority's certificate is chosen
// as a message signer's is: the token passes where any candidate whose key
// verifies its signature passes the whole check, and that one's chain is
// the one judged, so that a twin of the authority's certificate changes no
// verdict wherever it stands; else the fault told is that of a candidate
// DER puts first.
std::string TokenSignerFault(PKCS7* token, const EvidencePool& pool, const TokenCheck& check, time_t& genTime) {
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token), 0);
  const std::vector<X509*> named = info != nullptr ? TokenSignerCandidates(token, info, pool) : std::vector<X509*>();
  if (named.empty()) return kSignerNotFound;
  const BioPtr content = DigestedContent(token);
  std::vector<X509*> signing;
  std::string keyFault;
  for (X509* candidate : named) {
    std::string fault = KeyFault(token, info, content.get(), candidate);
    if (fault.empty())
      signing.push_back(candidate);
    else if (keyFault.empty())
      keyFault = std::move(fault);
  }
  if (signing.empty()) return keyFault;
  TokenTrust trust;
  if (!MakeTokenTrust(pool, trust)) return std::string(check.against.what) + " cannot be checked";
  const time_t stampTime = TokenTime(token);
  std::string firstFault;
  for (X509* candidate : signing) {
    const std::shared_ptr<const TokenMaterial> material = MaterialFor(token, signing, candidate, pool);
    // The material's copy of the candidate stands for it (the same
    // encoding): what the choice learns of it is then learnt once for all
    // the tokens that carry a copy, and holds none of theirs.
    std::string fault = material
                            ? CandidateFault(token, material->signer.get(), trust, *material, check, pool, stampTime)
                            : std::string(check.against.what) + " cannot be checked";
    if (fault.empty()) {
      genTime = stampTime;
      return fault;
    }
    if (firstFault.empty()) firstFault = std::move(fault);
  }
  return firstFault;
}

// A context that holds a reply to its request: its status, and its
// token's imprint and nonce, besides the signer.
TsVerifyPtr RequestContext(TS_REQ* request) {
  TsVerifyPtr context(TS_REQ_to_TS_VERIFY_CTX(request, nullptr));
  if (context && TS_VERIFY_CTX_add_flags(context.get(), TS_VFY_SIGNATURE | TS_VFY_SIGNER) == 0) context.reset();
  return context;
}

// The flags of the check of a token kept in a message: besides its signer,
// its version and what it stamps.
constexpr int kStampedChecks = TS_VFY_VERSION | TS_VFY_SIGNATURE;

// A context that holds a token to `data`, which OpenSSL hashes with the
// digest the token's imprint names.
TsVerifyPtr DataContext(const Bytes& data) {
  TsVerifyPtr context(TS_VERIFY_CTX_new());
  BioPtr stamped(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!context || !stamped) return nullptr;
  TS_VERIFY_CTX_set_flags(context.get(), kStampedChecks | TS_VFY_DATA);
  TS_VERIFY_CTX_set_data(context.get(), stamped.release());
  return context;
}

// A context that holds a token to the imprint `hash` under `algorithm`,
// the token's own: OpenSSL compares the algorithm, its parameters and the
// hash as it does after hashing the data itself.
TsVerifyPtr ImprintContext(X509_ALGOR* algorithm, const Bytes& hash) {
  TsReqPtr request = ImprintRequest(algorithm, hash);
  TsVerifyPtr context(request ? TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr) : nullptr);
  if (context) TS_VERIFY_CTX_set_flags(context.get(), kStampedChecks | TS_VFY_IMPRINT);
  return context;
}

// A context that holds `token` to the data it stamps, besides the signer:
// to the data's digest under the algorithm its imprint names, hashed once
// for every token over that data; to the data itself where that algorithm
// names no digest, which OpenSSL's check then refuses without reading it.
TsVerifyPtr StampedDataContext(PKCS7* token, StampedData& data) {
  TsTstInfoPtr info(PKCS7_to_TS_TST_INFO(token));
  X509_ALGOR* algorithm = info ? TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get())) : nullptr;
  const ASN1_OBJECT* object = nullptr;
  if (algorithm != nullptr) X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  const Bytes* hash = object != nullptr ? data.DigestUnder(object) : nullptr;
  ERR_clear_error();
  return hash != nullptr ? ImprintContext(algorithm, *hash) : DataContext(data.data());
}

// One request to the service and the checks of its reply; `cause` says
// what failed, empty when it has been traced already.
DWORD AskService(const std::string& address, const EVP_MD* digest, const Bytes& data, const EvidencePool& pool,
                 TimeStamp& stamp, std::string& cause) {
  TsReqPtr request = MakeRequest(digest, data);
  if (!request) {
    cause = "the request cannot be made";
    return NTE_BAD_HASH;
  }
  Bytes replyBytes;
  const DWORD error = Transfer(address, request.get(), replyBytes, cause);
  if (error != 0) return error;
  const unsigned char* replyCursor = replyBytes.data();
  TsRespPtr reply(mavik::GostStructuresWellFormed(replyBytes.data(), replyBytes.size())
                      ? d2i_TS_RESP(nullptr, &replyCursor, static_cast<long>(replyBytes.size()))
                      : nullptr);
  if (!reply) {
    cause = kNotAResponse;
    return CADES_E_TSP_BAD_REPLY;
  }
  cause = RefusedStatus(reply.get());
  if (!cause.empty()) return CADES_E_TSP_REJECTED;

  PKCS7* token = TS_RESP_get_token(reply.get());
  if (token == nullptr) {
    cause = "the reply grants the request but holds no token";
    return CADES_E_TSP_BAD_REPLY;
  }
  const int size = i2d_PKCS7(token, nullptr);
  if (size <= 0) {
    cause = "the token cannot be encoded";
    return CADES_E_TSP_BAD_REPLY;
  }
  Bytes encoded(static_cast<size_t>(size));
  unsigned char* cursor = encoded.data();
  i2d_PKCS7(token, &cursor);

  const TokenCheck check{kRequest, [&request] { return RequestContext(request.get()); },
                         [&reply](TS_VERIFY_CTX* context) { return TS_RESP_verify_response(context, reply.get()); }};
  time_t genTime = 0;
  cause = TokenSignerFault(token, pool, check, genTime);
  if (!cause.empty()) return CADES_E_TSP_BAD_REPLY;
  stamp.token = std::move(encoded);
  stamp.genTime = genTime;
  return 0;
}

// Why `token` does not stamp `data` on the evidence of `pool`; empty when
// it does, and `genTime` is then its time.
std::string TokenFault(const Bytes& token, StampedData& data, const EvidencePool& pool, time_t& genTime) {
  const unsigned char* cursor = token.data();
  Pkcs7Ptr signedToken(d2i_PKCS7(nullptr, &cursor, static_cast<long>(token.size())));
  if (!signedToken || !PKCS7_type_is_signed(signedToken.get())) return "the token does not decode as signed data";
  const TokenCheck check{
      kStampedData, [&data, &signedToken] { return StampedDataContext(signedToken.get(), data); },
      [&signedToken](TS_VERIFY_CTX* context) { return TS_RESP_verify_token(context, signedToken.get()); }};
  return TokenSignerFault(signedToken.get(), pool, check, genTime);
}

}  // namespace

DWORD ServiceAddress(const CADES_SERVICE_PARA* service, std::string& address) {
  if (service == nullptr) {
    if (!mavik::ConfigValue("default_tsp", address)) return static_cast<DWORD>(E_ACCESSDENIED);
    if (address.empty()) return CADES_E_NO_DEFAULT_TSP;
  } else {
    // A record without an address is a caller's failed conversion: it must
    // never fall back to the default service.
    if (service->dwSize < sizeof(CADES_SERVICE_PARA) || service->wszAddress == nullptr)
      return static_cast<DWORD>(E_INVALIDARG);
    address.clear();
    for (const wchar_t* cursor = service->wszAddress; *cursor != 0; ++cursor) {
      if (!AppendUtf8(address, *cursor)) {
        MAVIK_TRACE("#error#: time-stamp service address refused: it is not valid text");
        return CADES_E_TSP_ADDRESS;
      }
    }
  }
  Endpoint endpoint;
  const std::string fault = AddressFault(address, endpoint);
  if (fault.empty()) return 0;
  MAVIK_TRACE("#error#: time-stamp service address '%s' refused: %s; the form is http://host[:port]/path",
              mavik::Printable(address).c_str(), fault.c_str());
  return CADES_E_TSP_ADDRESS;
}

DWORD RequestTimeStamp(const std::string& address, const EVP_MD* digest, const Bytes& data,
                       const EvidencePool& pool, TimeStamp& stamp) {
  std::string cause;
  const DWORD error = AskService(address, digest, data, pool, stamp, cause);
  ERR_clear_error();
  if (error != 0 && !cause.empty())
    MAVIK_TRACE("#error#: time-stamp service %s: %s", mavik::Printable(address).c_str(), cause.c_str());
  return error;
}

const Bytes* StampedData::DigestUnder(const ASN1_OBJECT* algorithm) {
  const std::string oid = mavik::OidText(algorithm);
  auto known = digests_.find(oid);
  if (known == digests_.end()) known = digests_.emplace(oid, ImprintDigest(algorithm, data_)).first;
  return known->second.empty() ? nullptr : &known->second;
}

DWORD VerifyTimeStampToken(const Bytes& token, StampedData& data, const EvidencePool& pool, time_t* genTime) {
  time_t stampTime = 0;
  const std::string fault = TokenFault(token, data, pool, stampTime);
  ERR_clear_error();
  if (!fault.empty()) {
    MAVIK_TRACE("#error#: time-stamp token of the message: %s", fault.c_str());
    return CADES_E_TSP_BAD_REPLY;
  }
  if (genTime != nullptr) *genTime = stampTime;
  return 0;
}

}  // namespace sellow
