// The records SsfVerify hands back, one per signer of a verified message.
#ifndef VELMORA_VERIFYRESULT_H
#define VELMORA_VERIFYRESULT_H

#include <mavik/wincrypt.h>
#include <velmora/ssf.h>

#include <cstdint>
#include <string>

#include "velmora.h"

// The id a record gets when no id can be made from the signer certificate.
constexpr char kDefaultSignerId[] = "issuer-name/Noserialnumber:CN=CA, OU=SSF-TEST, O=VIV-OV, C=DE/No-2";

// Builds one result record for a signer and appends it to the list: the
// signer id, the signing and time-stamp times as text in the profile, the
// certificate's encoding in the password. Returns the record (owned by the
// list), or null when it was not appended. `certificateInfoMissing` tells
// that the caller could not read the signer's certificate information.
VELMORA_VISIBLE SigRcpSsfInformation* addToSignerResultList(SigRcpSsfInformationListStruct** list, PCCERT_CONTEXT certificate,
                                            bool certificateInfoMissing, const FILETIME* signingTime,
                                            const FILETIME* timeStampTime, uint32_t result);

namespace velmora {

// The signer id of a certificate as the configuration asks for it; empty
// when none can be made.
VELMORA_VISIBLE std::string signerIdOf(PCCERT_CONTEXT certificate, bool certHashMode);

// The profile bytes of a result record: the signing-time text, a zero byte
// and the time-stamp text, either alone, or nothing.
VELMORA_VISIBLE std::string signerTimeTexts(const FILETIME* signingTime, const FILETIME* timeStampTime);

}  // namespace velmora

#endif
