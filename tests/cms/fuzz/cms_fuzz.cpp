// Fuzz target: arbitrary octets as a CMS content info (every message type
// below it, through the content-type sets) and as an attribute certificate.
// Whatever decodes is deep-copied, encoded and freed; the copy must encode
// to the same octets as the value it was made from.
#include "AuthenticationFramework.h"
#include "CryptographicMessageSyntax.h"
#include "FuzzTarget.h"

using namespace asn1data;
using asn1fuzz::exercise;

size_t fuzzInputsDecoded = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exercise<ASN1T_ContentInfo>(data, size, asn1D_ContentInfo, asn1E_ContentInfo, asn1Copy_ContentInfo,
                              asn1Free_ContentInfo);
  exercise<ASN1T_AttributeCertificate>(data, size, asn1D_AttributeCertificate, asn1E_AttributeCertificate,
                                       asn1Copy_AttributeCertificate, asn1Free_AttributeCertificate);
  return 0;
}
