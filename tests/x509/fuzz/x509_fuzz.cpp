// Fuzz target: arbitrary octets as a certificate, a CRL, a name and a list
// of extensions. Whatever decodes is deep-copied, encoded and freed; the
// copy must encode to the same octets as the value it was made from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CertificateExtensions.h"
#include "PKIX1Explicit88.h"

using namespace asn1data;

// How many inputs decoded as one of the types: the replay driver checks that
// the target reaches past the first octets.
size_t x509FuzzDecoded = 0;

namespace {

template <class Value>
std::vector<uint8_t> encode(int (*encoder)(ASN1CTXT*, Value*, ASN1TagType), Value& value) {
  ASN1BEREncodeBuffer buffer;
  if (buffer.init() != 0) return {};
  int len = encoder(buffer.getCtxtPtr(), &value, ASN1Explicit);
  if (len < 0) return {};
  return std::vector<uint8_t>(buffer.getMsgPtr(), buffer.getMsgPtr() + len);
}

template <class Value>
void exercise(const uint8_t* data, size_t size, int (*decoder)(ASN1CTXT*, Value*, ASN1TagType, int),
              int (*encoder)(ASN1CTXT*, Value*, ASN1TagType), void (*copier)(ASN1CTXT*, Value*, Value*),
              void (*freer)(ASN1CTXT*, Value*)) {
  ASN1BERDecodeBuffer input(data, size);
  if (input.init() != 0) return;
  ASN1CTXT* ctxt = input.getCtxtPtr();
  Value value;
  int stat = decoder(ctxt, &value, ASN1Explicit, 0);
  if (stat == 0) {
    ++x509FuzzDecoded;
    Value copy;
    copier(ctxt, &value, &copy);
    std::vector<uint8_t> original = encode(encoder, value);
    std::vector<uint8_t> copied = encode(encoder, copy);
    if (original != copied) std::abort();
    freer(ctxt, &copy);
  }
  freer(ctxt, &value);
}

}  // namespace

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
