// Fuzz target: arbitrary octets as a certificate, a CRL, a name and a list
// of extensions. Whatever decodes is deep-copied, encoded and freed; the
// copy must encode to the same octets as the value it was made from.
#include "CertificateExtensions.h"
#include "FuzzTarget.h"
#include "PKIX1Explicit88.h"

using namespace asn1data;
using asn1fuzz::exercise;

size_t fuzzInputsDecoded = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exercise<ASN1T_Certificate>(data, size, asn1D_Certificate, asn1E_Certificate, asn1Copy_Certificate,
                              asn1Free_Certificate);
  exercise<ASN1T_CertificateList>(data, size, asn1D_CertificateList, asn1E_CertificateList,
                                  asn1Copy_CertificateList, asn1Free_CertificateList);
  exercise<ASN1T_Name>(data, size, asn1D_Name, asn1E_Name, asn1Copy_Name, asn1Free_Name);
  exercise<ASN1T_Extensions>(data, size, asn1D_Extensions, asn1E_Extensions, asn1Copy_Extensions,
                             asn1Free_Extensions);
  return 0;
}
