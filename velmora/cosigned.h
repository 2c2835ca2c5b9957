// The judgement of a co-signing: what verification says of the signers of
// the message as it came, and of the message co-signing makes, exactly as
// it leaves (encoded again, the co-signer's record and certificate in it),
// by the judgement SsfVerify gives each signer in the same format
// (signerverdict.h), never by a forecast of it.
#ifndef VELMORA_COSIGNED_H
#define VELMORA_COSIGNED_H

#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include <map>
#include <string>

namespace velmora {

class CoSignedJudgement {
 public:
  enum class Outcome {
    accepted,         // verification accepts the new signer, and gives every other the verdict it had
    coSignerRefused,  // verification does not accept the new signer
    verdictChanged,   // a signer that was there would get another verdict
    unjudged          // the co-signed message cannot be judged
  };

  // The format's way: a CAdES format, or "PKCS7_ANY", which takes the way
  // each message calls for.
  CoSignedJudgement(const char* operation, bool cadesFormat, bool pkcs7Any)
      : operation_(operation), cadesFormat_(cadesFormat), pkcs7Any_(pkcs7Any) {}
  CoSignedJudgement(const CoSignedJudgement&) = delete;
  CoSignedJudgement& operator=(const CoSignedJudgement&) = delete;

  // Judges every signer of the message as it came, decoded (a detached one
  // with its content); false when a signer cannot be told apart.
  bool judgeAsItCame(HCRYPTMSG message);

  // Judges the co-signed message `encoded`, given with `content` where it
  // is detached, whose new signer signed with the key of `coSigner`: each
  // signer that was there by the address book verification reads by
  // default, the new one with `coSigner` standing for the address book
  // (which co-signing cannot know), where the message names no certificate
  // of it. The new signer is judged only where `judgeCoSigner`.
  Outcome judgeCoSigned(const SAP_B8* encoded, size_t length, const SAP_B8* content, SsfOctetlen contentLength,
                        const CERT_CONTEXT* coSigner, bool judgeCoSigner);

 private:
  // A verdict as the record gives it: its result and the certificate it
  // reports (the encoding; empty for none).
  struct Said {
    SAPRETURN result;
    std::string certificate;
    bool operator==(const Said& other) const { return result == other.result && certificate == other.certificate; }
  };

  const char* operation_;
  bool cadesFormat_;
  bool pkcs7Any_;
  std::multimap<std::string, Said> asItCame_;  // by the signer's signature value
};

}  // namespace velmora

#endif
