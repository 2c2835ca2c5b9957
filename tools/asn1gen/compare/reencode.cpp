// Reads DER certificates, CRLs and names, and writes for each the encoding of
// what was decoded and of a deep copy of it, so that the output of two builds
// of the generated modules can be compared octet for octet.
//
// Usage: reencode OUT_DIR FILE...  (FILE: a certificate, a CRL or a Name)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PKIX1Explicit88.h"

using namespace asn1data;

namespace {

using Bytes = std::vector<uint8_t>;

bool write(const std::string& path, const uint8_t* data, int len) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), len);
  return static_cast<bool>(out);
}

// Encodes a name of a decoded value on its own.
bool writeName(ASN1T_Name& name, const std::string& path) {
  ASN1BEREncodeBuffer out;
  ASN1C_Name encoder(out, name);
  int len = encoder.Encode();
  return len >= 0 && write(path, out.getMsgPtr(), len);
}

bool writeNames(ASN1T_Certificate& value, const std::string& base) {
  return writeName(value.tbsCertificate.issuer, base + ".issuer.der") &&
         writeName(value.tbsCertificate.subject, base + ".subject.der");
}
bool writeNames(ASN1T_CertificateList& value, const std::string& base) {
  return writeName(value.tbsCertList.issuer, base + ".issuer.der");
}
bool writeNames(ASN1T_Name&, const std::string&) { return true; }

// Decodes with Control, encodes the value and a copy of it into base.der and
// base.copy.der (and the names inside it); false when the input is not of
// this type.
template <class Control, class Value>
bool reencode(const Bytes& input, const std::string& base) {
  ASN1BERDecodeBuffer in(input.data(), input.size());
  Value value;
  Control decoder(in, value);
  if (decoder.Decode() != 0 || xd_getPosition(in.getCtxtPtr()) != input.size()) return false;
  ASN1BEREncodeBuffer out;
  Control encoder(out, value);
  int len = encoder.Encode();
  if (len < 0 || !write(base + ".der", out.getMsgPtr(), len) || !writeNames(value, base)) return false;
  Value* copy = decoder.getCopy();
  ASN1BEREncodeBuffer copyOut;
  Control copyEncoder(copyOut, *copy);
  len = copyEncoder.Encode();
  return len >= 0 && write(base + ".copy.der", copyOut.getMsgPtr(), len);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR FILE...\n", argv[0]);
    return 2;
  }
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    Bytes input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    std::string base = std::string(argv[1]) + "/" + name;
    bool done = reencode<ASN1C_Certificate, ASN1T_Certificate>(input, base + ".certificate") ||
                reencode<ASN1C_CertificateList, ASN1T_CertificateList>(input, base + ".crl") ||
                reencode<ASN1C_Name, ASN1T_Name>(input, base + ".name");
    if (!done) {
      std::fprintf(stderr, "%s: neither a certificate, a CRL nor a name\n", argv[i]);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
