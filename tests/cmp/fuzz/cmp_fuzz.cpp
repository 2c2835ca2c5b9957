// Fuzz target: arbitrary octets as a CMP message, as a list of certificate
// request messages and as a PKCS #10 request. Whatever decodes is
// deep-copied, encoded and freed; the copy must encode to the same octets as
// the value it was made from.
#include "FuzzTarget.h"
#include "PKIXCMP.h"
#include "PKIXCRMF.h"

using namespace asn1data;
using asn1fuzz::exercise;

size_t fuzzInputsDecoded = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exercise<ASN1T_PKIMessage>(data, size, asn1D_PKIMessage, asn1E_PKIMessage, asn1Copy_PKIMessage, asn1Free_PKIMessage);
  exercise<ASN1T_CertReqMessages>(data, size, asn1D_CertReqMessages, asn1E_CertReqMessages, asn1Copy_CertReqMessages,
                                  asn1Free_CertReqMessages);
  exercise<ASN1T_CertificationRequest>(data, size, asn1D_CertificationRequest, asn1E_CertificationRequest,
                                       asn1Copy_CertificationRequest, asn1Free_CertificationRequest);
  return 0;
}
