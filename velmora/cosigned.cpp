// A co-signing judged by verification's own judgement of every signer, on
// the message as it came and on the message as co-signing leaves it.
#include "cosigned.h"

#include <utility>
#include <vector>

#include "message.h"
#include "owners.h"
#include "profilestore.h"
#include "signerverdict.h"
#include "velmora.h"

namespace velmora {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

bool signerCount(HCRYPTMSG message, DWORD& count) {
  DWORD size = sizeof count;
  return CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size) != FALSE;
}

// The signature value of a signer, which tells the signers of a message
// apart however an encoder orders them.
bool signatureOf(HCRYPTMSG message, DWORD index, std::string& signature) {
  std::vector<BYTE> buffer;
  if (!readIndexedParam(message, CMSG_SIGNER_INFO_PARAM, index, buffer)) return false;
  const CRYPT_DATA_BLOB& value = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data())->EncryptedHash;
  signature.assign(reinterpret_cast<const char*>(value.pbData), value.cbData);
  return true;
}

std::string encodingOf(const CERT_CONTEXT* certificate) {
  if (certificate == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
}

// A memory store that holds `certificate` alone; null when it cannot be
// made.
HCERTSTORE storeOf(const CERT_CONTEXT* certificate) {
  StoreHandle store(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr));
  if (!store || !CertAddEncodedCertificateToStore(store.get(), kEncoding, certificate->pbCertEncoded,
                                                  certificate->cbCertEncoded, CERT_STORE_ADD_USE_EXISTING, nullptr))
    return nullptr;
  return store.release();
}

HCERTSTORE defaultAddressBook() { return openAddressBook(nullptr, 0); }

}  // namespace

bool CoSignedJudgement::judgeAsItCame(HCRYPTMSG message) {
  DWORD count = 0;
  if (!signerCount(message, count)) return false;
  SignerVerification signers(operation_, message, checkedTheCadesWay(cadesFormat_, pkcs7Any_, message),
                             defaultAddressBook);
  for (DWORD index = 0; index < count; ++index) {
    std::string signature;
    if (!signatureOf(message, index, signature)) return false;
    const SignerVerdict verdict = signers.judge(index);
    asItCame_.emplace(std::move(signature), Said{verdict.result, encodingOf(verdict.certificate.get())});
  }
  return true;
}

CoSignedJudgement::Outcome CoSignedJudgement::judgeCoSigned(const SAP_B8* encoded, size_t length, const SAP_B8* content,
                                                            SsfOctetlen contentLength, const CERT_CONTEXT* coSigner,
                                                            bool judgeCoSigner) {
  MessageHandle message;
  const DWORD flags = content != nullptr ? CMSG_DETACHED_FLAG : 0;
  DWORD count = 0;
  if (decodeMessage(message, flags, encoded, static_cast<SsfOctetlen>(length), content, contentLength) !=
          Decoding::done ||
      !signerCount(message.get(), count)) {
    VREPORT(operation_);
    return Outcome::unjudged;
  }
  // The new signer is the one whose signature the message as it came does
  // not hold; each of the others is paired with one it held.
  std::vector<std::pair<DWORD, std::string>> others;
  DWORD added = count;
  for (DWORD index = 0; index < count; ++index) {
    std::string signature;
    if (!signatureOf(message.get(), index, signature)) return Outcome::unjudged;
    if (asItCame_.count(signature) != 0) {
      others.emplace_back(index, std::move(signature));
    } else if (added == count) {
      added = index;
    } else {
      return Outcome::unjudged;
    }
  }
  if (added == count || others.size() != asItCame_.size()) return Outcome::unjudged;

  const bool cades = checkedTheCadesWay(cadesFormat_, pkcs7Any_, message.get());
  if (judgeCoSigner) {
    SignerVerification newcomer(operation_, message.get(), cades, [coSigner] { return storeOf(coSigner); });
    const SignerVerdict verdict = newcomer.judge(added);
    if (verdict.result != SSF_API_SIGRCP_OK) {
      VTRACE(operation_,
             "#trace# Verification of the co-signed message does not accept the new signer # %d: result %d\n", added,
             verdict.result);
      return Outcome::coSignerRefused;
    }
  }
  SignerVerification signers(operation_, message.get(), cades, defaultAddressBook);
  std::multimap<std::string, Said> unpaired = asItCame_;
  for (const auto& [index, signature] : others) {
    const SignerVerdict verdict = signers.judge(index);
    const Said said{verdict.result, encodingOf(verdict.certificate.get())};
    // Copies of one signer hold one signature: any of them that had this
    // verdict pairs with it.
    auto [from, to] = unpaired.equal_range(signature);
    if (from == to) return Outcome::unjudged;
    const SAPRETURN was = from->second.result;
    while (from != to && !(from->second == said)) ++from;
    if (from == to) {
      VTRACE(operation_,
             "#error#: Signer # %d of the message would get another verdict once co-signed (result %d, was %d); "
             "the message is left as it was\n",
             index, said.result, was);
      return Outcome::verdictChanged;
    }
    unpaired.erase(from);
  }
  return Outcome::accepted;
}

}  // namespace velmora
