// A co-signing judged by verification's own judgement of every signer, on
// the message as it came and on the message as co-signing leaves it.
#include "cosigned.h"

#include <optional>
#include <utility>
#include <vector>

#include "message.h"
#include "handle_owners.h"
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

CoSignedJudgement::Said CoSignedJudgement::Said::of(const SignerVerdict& verdict) {
  return Said{verdict.result, encodingOf(verdict.certificate.get())};
}

bool CoSignedJudgement::judgeAsItCame(HCRYPTMSG message) {
  DWORD count = 0;
  if (!signerCount(message, count)) return false;
  for (Format& format : formats_) {
    format.cadesWayAsItCame = checkedTheCadesWay(format.cadesFormat, format.pkcs7Any, message);
    std::optional<Verdicts>& inThatWay = asItCame_[format.cadesWayAsItCame];
    if (inThatWay) continue;
    inThatWay.emplace();
    SignerVerification signers(operation_, message, format.cadesWayAsItCame, defaultAddressBook);
    for (DWORD index = 0; index < count; ++index) {
      std::string signature;
      if (!signatureOf(message, index, signature)) return false;
      inThatWay->emplace(std::move(signature), Said::of(signers.judge(index)));
    }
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
  const Verdicts& signersThere = *asItCame_[formats_[0].cadesWayAsItCame];
  std::vector<DWORD> others;
  std::vector<std::string> signatures;
  DWORD added = count;
  for (DWORD index = 0; index < count; ++index) {
    std::string signature;
    if (!signatureOf(message.get(), index, signature)) return Outcome::unjudged;
    if (signersThere.count(signature) != 0) {
      others.push_back(index);
      signatures.push_back(std::move(signature));
    } else if (added == count) {
      added = index;
    } else {
      return Outcome::unjudged;
    }
  }
  if (added == count || others.size() != signersThere.size()) return Outcome::unjudged;

  if (judgeCoSigner) {
    const Format& own = formats_[0];
    SignerVerification newcomer(operation_, message.get(),
                                checkedTheCadesWay(own.cadesFormat, own.pkcs7Any, message.get()),
                                [coSigner] { return storeOf(coSigner); });
    const SignerVerdict verdict = newcomer.judge(added);
    if (verdict.result != SSF_API_SIGRCP_OK) {
      VTRACE(operation_,
             "#trace# Verification of the co-signed message does not accept the new signer # %d: result %d\n", added,
             verdict.result);
      return Outcome::coSignerRefused;
    }
  }
  bool compared[2][2] = {};  // by the way as it came, and the way now
  for (const Format& format : formats_) {
    const bool cadesWay = checkedTheCadesWay(format.cadesFormat, format.pkcs7Any, message.get());
    // Formats that take the same ways, as it came and now, judge alike.
    if (compared[format.cadesWayAsItCame][cadesWay]) continue;
    compared[format.cadesWayAsItCame][cadesWay] = true;
    SignerVerification signers(operation_, message.get(), cadesWay, defaultAddressBook);
    Verdicts unpaired = *asItCame_[format.cadesWayAsItCame];
    for (size_t other = 0; other < others.size(); ++other) {
      const Said said = Said::of(signers.judge(others[other]));
      // Copies of one signer hold one signature: any of them that had this
      // verdict pairs with it.
      auto [from, to] = unpaired.equal_range(signatures[other]);
      if (from == to) return Outcome::unjudged;
      const SAPRETURN was = from->second.result;
      while (from != to && !(from->second == said)) ++from;
      if (from == to) {
        VTRACE(operation_,
               "#error#: Signer # %d of the message would get another verdict %s once co-signed (result %d, was "
               "%d); the message is left as it was\n",
               others[other], format.named, said.result, was);
        return Outcome::verdictChanged;
      }
      unpaired.erase(from);
    }
  }
  return Outcome::accepted;
}

}  // namespace velmora
