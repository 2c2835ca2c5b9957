// The judgement of a co-signing: what verification says of the signers of
// the message as it came, and of the message co-signing makes, exactly as
// it leaves (encoded again, the co-signer's record and certificate in it),
// by the judgement SsfVerify gives each signer (signerverdict.h) in the
// co-signing's format and in "PKCS7_ANY", never by a forecast of it.
#ifndef VELMORA_COSIGNED_H
#define VELMORA_COSIGNED_H

#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include <map>
#include <optional>
#include <string>

namespace velmora {

struct SignerVerdict;

class CoSignedJudgement {
 public:
  enum class Outcome {
    accepted,         // verification accepts the new signer, and gives every other the verdict it had
    coSignerRefused,  // verification does not accept the new signer
    verdictChanged,   // a signer that was there would get another verdict
    unjudged          // the co-signed message cannot be judged
  };

  // The co-signing's format: a CAdES format, or "PKCS7_ANY", which takes
  // the way each message calls for. The verdicts of "PKCS7_ANY" are kept
  // whatever the format: a host may verify the co-signed message in it, and
  // a new signer that sorts first can turn its way.
  CoSignedJudgement(const char* operation, bool cadesFormat, bool pkcs7Any)
      : operation_(operation), formats_{{cadesFormat, pkcs7Any, "in this format"}, {false, true, "in PKCS7_ANY"}} {}
  CoSignedJudgement(const CoSignedJudgement&) = delete;
  CoSignedJudgement& operator=(const CoSignedJudgement&) = delete;

  // Judges every signer of the message as it came, decoded (a detached one
  // with its content), in each way a kept format takes it; false when a
  // signer cannot be told apart.
  bool judgeAsItCame(HCRYPTMSG message);

  // Judges the co-signed message `encoded`, given with `content` where it
  // is detached, whose new signer signed with the key of `coSigner`: each
  // signer that was there by the address book verification reads by
  // default, the new one with `coSigner` standing for the address book
  // (which co-signing cannot know), where the message names no certificate
  // of it. The new signer is judged only where `judgeCoSigner`, in the
  // co-signing's format; each signer that was there in every kept format,
  // against its verdict in that format as the message came.
  Outcome judgeCoSigned(const SAP_B8* encoded, size_t length, const SAP_B8* content, SsfOctetlen contentLength,
                        const CERT_CONTEXT* coSigner, bool judgeCoSigner);

 private:
  // A verdict as the record gives it: its result and the certificate it
  // reports (the encoding; empty for none).
  struct Said {
    SAPRETURN result;
    std::string certificate;
    bool operator==(const Said& other) const { return result == other.result && certificate == other.certificate; }
    static Said of(const SignerVerdict& verdict);
  };

  using Verdicts = std::multimap<std::string, Said>;  // by the signer's signature value

  // A format whose verdicts co-signing keeps, and the way it took the
  // message as it came.
  struct Format {
    bool cadesFormat;
    bool pkcs7Any;
    const char* named;  // as the trace names it
    bool cadesWayAsItCame = false;
  };

  const char* operation_;
  Format formats_[2];  // the co-signing's own, then "PKCS7_ANY"
  // The verdicts of the message as it came, in each way a format took:
  // [0] the PKCS#7 way, [1] the CAdES way. Formats that take one way share
  // its judgement.
  std::optional<Verdicts> asItCame_[2];
};

}  // namespace velmora

#endif
