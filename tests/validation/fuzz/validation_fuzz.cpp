// Fuzz target: arbitrary octets as a time-stamp reply, an OCSP request and
// response, a DVCS request and response, and as the value of each CAdES
// attribute. Whatever decodes is deep-copied, encoded and freed; the copy
// must encode to the same octets as the value it was made from.
#include <cstddef>
#include <cstdint>

#include "ETS-ElectronicSignatureFormats-97Syntax.h"
#include "FuzzTarget.h"
#include "PKIXDVCS.h"
#include "PKIXOCSP.h"
#include "PKIXTSP.h"

using namespace asn1data;
using asn1fuzz::exercise;

// Runs one input through fourteen sets of decode, encode, copy and free functions, one call of
// exercise for each. Every call gets the same octets from the start, and no value passes from one
// call to the next. There is no selector octet, so adding or moving a call does not change what a
// saved corpus input means to the others.
size_t fuzzInputsDecoded = 0;

// The libFuzzer entry point. It needs C linkage and exactly this name for the driver to find it,
// and the input must not be written to or kept after the return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The template argument is the value type, and the four functions must all work on that type.
  // The names need not match: the time-stamp token functions below go with ASN1T_ContentInfo.
  exercise<ASN1T_TimeStampResp>(data, size, asn1D_TimeStampResp, asn1E_TimeStampResp, asn1Copy_TimeStampResp,
                                asn1Free_TimeStampResp);
  exercise<ASN1T_OCSPResponse>(data, size, asn1D_OCSPResponse, asn1E_OCSPResponse, asn1Copy_OCSPResponse,
                               asn1Free_OCSPResponse);
  exercise<ASN1T_OCSPRequest>(data, size, asn1D_OCSPRequest, asn1E_OCSPRequest, asn1Copy_OCSPRequest,
                              asn1Free_OCSPRequest);
  exercise<ASN1T_DVCSRequest>(data, size, asn1D_DVCSRequest, asn1E_DVCSRequest, asn1Copy_DVCSRequest,
                              asn1Free_DVCSRequest);
  exercise<ASN1T_DVCSResponse>(data, size, asn1D_DVCSResponse, asn1E_DVCSResponse, asn1Copy_DVCSResponse,
                               asn1Free_DVCSResponse);
  // The CAdES attribute values, the time-stamp tokens among them.
  exercise<ASN1T_ContentInfo>(data, size, asn1D_TimeStampToken, asn1E_TimeStampToken, asn1Copy_TimeStampToken,
                              asn1Free_TimeStampToken);
  exercise<ASN1T_SignaturePolicy>(data, size, asn1D_SignaturePolicy, asn1E_SignaturePolicy,
                                  asn1Copy_SignaturePolicy, asn1Free_SignaturePolicy);
  exercise<ASN1T_CompleteCertificateRefs>(data, size, asn1D_CompleteCertificateRefs,
                                          asn1E_CompleteCertificateRefs, asn1Copy_CompleteCertificateRefs,
                                          asn1Free_CompleteCertificateRefs);
  exercise<ASN1T_CompleteRevocationRefs>(data, size, asn1D_CompleteRevocationRefs, asn1E_CompleteRevocationRefs,
                                         asn1Copy_CompleteRevocationRefs, asn1Free_CompleteRevocationRefs);
  exercise<ASN1T_CertificateValues>(data, size, asn1D_CertificateValues, asn1E_CertificateValues,
                                    asn1Copy_CertificateValues, asn1Free_CertificateValues);
  exercise<ASN1T_RevocationValues>(data, size, asn1D_RevocationValues, asn1E_RevocationValues,
                                   asn1Copy_RevocationValues, asn1Free_RevocationValues);
  exercise<ASN1T_CommitmentTypeIndication>(data, size, asn1D_CommitmentTypeIndication,
                                           asn1E_CommitmentTypeIndication, asn1Copy_CommitmentTypeIndication,
                                           asn1Free_CommitmentTypeIndication);
  exercise<ASN1T_SignerLocation>(data, size, asn1D_SignerLocation, asn1E_SignerLocation, asn1Copy_SignerLocation,
                                 asn1Free_SignerLocation);
  exercise<ASN1T_SignerAttribute>(data, size, asn1D_SignerAttribute, asn1E_SignerAttribute,
                                  asn1Copy_SignerAttribute, asn1Free_SignerAttribute);
  // Zero is returned whether or not anything decoded: malformed input is the normal case here and
  // not an error of the target.
  return 0;
}
