// Shared by the validation tests: the typed values inside time-stamp tokens
// and attribute lists, the fixtures that the fixture script made in the build
// tree, openssl under the fixtures' engine configuration, and the tables of
// decoding cases.
#ifndef TESTS_VALIDATION_VALIDATIONTESTSUPPORT_H
#define TESTS_VALIDATION_VALIDATIONTESTSUPPORT_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BerTestSupport.h"
#include "CodecTestSupport.h"
#include "CryptographicMessageSyntax.h"
#include "PKIXTSP.h"
#include "child_process.h"

namespace validationtest {

using asn1test::Bytes;

// The typed values inside a decoded time-stamp token (null where a level did
// not resolve): its signed data, the time-stamp information and the first
// signer.
inline const asn1data::ASN1T_SignedData* signedDataOf(const asn1data::ASN1T_ContentInfo& token) {
  return static_cast<const asn1data::ASN1T_SignedData*>(token.content.decoded);
}

inline const asn1data::ASN1T_TSTInfo* tstInfoOf(const asn1data::ASN1T_ContentInfo& token) {
  const asn1data::ASN1T_SignedData* sd = signedDataOf(token);
  return sd ? static_cast<const asn1data::ASN1T_TSTInfo*>(sd->encapContentInfo.eContentObject.decoded) : nullptr;
}

inline const asn1data::ASN1T_SignerInfo* firstSigner(const asn1data::ASN1T_ContentInfo& token) {
  const asn1data::ASN1T_SignedData* sd = signedDataOf(token);
  return sd && sd->signerInfos.head ? static_cast<const asn1data::ASN1T_SignerInfo*>(sd->signerInfos.head->data)
                                    : nullptr;
}

// The first value of the attribute of that type in a list of attributes, as
// the object set typed it (null when absent or not typed).
template <class T>
const T* attributeValue(const ASN1TSeqOfList& attributes, const ASN1TObjId& type) {
  for (const ASN1TListNode* node = attributes.head; node; node = node->next) {
    auto* attribute = static_cast<const asn1data::ASN1T_Attribute*>(node->data);
    if (attribute->type == type && attribute->values.head) {
      return static_cast<const T*>(static_cast<const Asn1TObject*>(attribute->values.head->data)->decoded);
    }
  }
  return nullptr;
}

inline std::string fixturePath(const std::string& name) { return std::string(VALIDATION_FIXTURE_DIR) + "/" + name; }

inline Bytes readFixture(const std::string& name) { return asn1test::readFile(fixturePath(name)); }

// One line of the fixture list: file, ASN.1 type, family (the prefix of its
// PKI's files: "rsa", "gost") and, for a time-stamp reply or token, the
// request it answers ("-" otherwise).
struct Fixture {
  std::string name, type, family, request;
};

// Whether the fixture script made the PKI of that family (GOST needs the
// engine).
inline bool familyMade(const std::string& family) { return !readFixture(family + "_ca.pem").empty(); }

inline std::vector<Fixture> listedFixtures() {
  std::vector<Fixture> out;
  std::ifstream list(fixturePath("fixtures.txt"));
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    Fixture f;
    if (fields >> f.name >> f.type >> f.family >> f.request) out.push_back(f);
  }
  return out;
}

// The twin of a fixture whose certificate SET the producer wrote out of DER
// order, with that SET sorted (empty for the others).
inline Bytes sortedTwin(const Fixture& f) { return readFixture(f.name.substr(0, f.name.size() - 4) + ".sorted.der"); }

// openssl in the fixture directory's configuration (it loads the GOST
// engine): its exit code and standard output. Relative names are fixture
// files: openssl runs in the fixture directory and is given them as they
// are, since it splits some lists of files (ts -untrusted) at spaces, which
// the directory's own path may hold.
inline testing_support::ChildResult openssl(const std::vector<std::string>& arguments) {
  return testing_support::runOpenssl(fixturePath("gost-engine.cnf"), arguments, VALIDATION_FIXTURE_DIR);
}

// The parts of a signed OCSP request: its tbsRequest as encoded, the
// signature algorithm's identifier and the signature's octets.
struct RequestSignature {
  Bytes tbsRequest, algorithm, signature;
};

inline RequestSignature requestSignature(const Bytes& der) {
  using asn1test::children;
  const std::vector<asn1test::Element> request = children(der, asn1test::readElement(der, 0));
  const std::vector<asn1test::Element> signature = children(der, children(der, request.at(1)).at(0));
  const asn1test::Element algorithm = children(der, signature.at(0)).at(0);
  const asn1test::Element bits = signature.at(1);
  return {asn1test::bytesOf(der, request[0]), asn1test::bytesOf(der, algorithm),
          Bytes(der.begin() + static_cast<long>(bits.contents) + 1, der.begin() + static_cast<long>(bits.end))};
}

// Whether an OCSP request carries a signature.
inline bool requestIsSigned(const Bytes& der) {
  return asn1test::children(der, asn1test::readElement(der, 0)).size() == 2;
}

// openssl's digest option for a signature algorithm of the fixtures (empty
// for another one).
inline std::string digestOption(const Bytes& algorithm) {
  if (algorithm == asn1test::hex("06 09 2A 86 48 86 F7 0D 01 01 0B")) return "-sha256";
  if (algorithm == asn1test::hex("06 08 2A 85 03 07 01 01 03 02")) return "-md_gost12_256";
  return std::string();
}

// OpenSSL's own check of a time-stamp reply or token, of an OCSP response or
// of a signed OCSP request, held in `file`: 0 when it verifies. No openssl
// command checks a request's signature, so the signer's key checks it over
// the request's tbsRequest as encoded.
inline int opensslVerifies(const Fixture& f, const std::string& file) {
  if (f.type == "OCSPRequest") {
    const RequestSignature parts = requestSignature(asn1test::readFile(file));
    const std::string digest = digestOption(parts.algorithm);
    EXPECT_FALSE(digest.empty()) << "signature algorithm of " << f.name;
    const std::string base = file + ".";
    testing_support::writeFile(base + "tbs", std::string(parts.tbsRequest.begin(), parts.tbsRequest.end()));
    testing_support::writeFile(base + "sig", std::string(parts.signature.begin(), parts.signature.end()));
    if (openssl({"x509", "-in", f.family + "_leaf.pem", "-pubkey", "-noout", "-out", base + "key"}).exitCode != 0)
      return -1;
    return openssl({"dgst", digest, "-verify", base + "key", "-signature", base + "sig", base + "tbs"}).exitCode;
  }
  if (f.type == "OCSPResponse") {
    return openssl({"ocsp", "-respin", file, "-CAfile", f.family + "_ca.pem", "-verify_other",
                    f.family + "_responder.pem", "-no_nonce"})
        .exitCode;
  }
  std::vector<std::string> args = {"ts", "-verify", "-queryfile", f.request, "-in", file, "-CAfile",
                                   f.family + "_ca.pem", "-untrusted", f.family + "_tsa.pem"};
  if (f.type == "TimeStampToken") args.push_back("-token_in");
  return openssl(args).exitCode;
}

// Decodes `input` as Control/Value and, when it decodes, encodes it again:
// the status, and whether the encoding is the input.
template <class Control, class Value>
std::pair<int, bool> writtenBack(const Bytes& input) {
  asn1test::DecodeSession session(input);
  Value value;
  const asn1test::Outcome read = asn1test::readBack<Control>(session, value);
  return {read.status, read.status == 0 && read.bytes == input};
}

// One input of a type: the status its decoding gives; a value that decodes
// must be written back as read.
struct DecodeCase {
  const char* what;
  Bytes input;
  int status;
  std::pair<int, bool> (*check)(const Bytes&);
};

inline void expectDecodes(std::initializer_list<DecodeCase> cases) {
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::pair<int, bool> result = c.check(c.input);
    EXPECT_EQ(result.first, c.status);
    if (c.status == 0) {
      EXPECT_TRUE(result.second) << "not written back as read";
    }
  }
}

// One encoding of a CHOICE: the status its decoding gives and, when it
// decodes, the alternative chosen; it must be written back as read.
struct ChoiceCase {
  const char* what;
  Bytes input;
  int status;
  uint32_t alternative;
};

template <class Control, class Value>
void expectChoices(std::initializer_list<ChoiceCase> cases) {
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    asn1test::DecodeSession session(c.input);
    Value value;
    const asn1test::Outcome read = asn1test::readBack<Control>(session, value);
    ASSERT_EQ(read.status, c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(value.alternative, c.alternative);
    EXPECT_EQ(read.bytes, c.input);
  }
}

}  // namespace validationtest

#endif  // TESTS_VALIDATION_VALIDATIONTESTSUPPORT_H
