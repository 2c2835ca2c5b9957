/*
 * Runs the SSF calls the way a host does and makes, alters and checks the same messages by other
 * means: the openssl command line, the platform's message functions and edits of the DER tree. The
 * call wrappers copy results and output into plain strings and structs, so a case can expect a
 * failure as easily as a success. Data passes to and from child programs through numbered scratch
 * files, and certificates, keys and PINs come from the shared fixture behind Pki::get(). Steps
 * that must work report a non-fatal expectation and carry on, while others hand the failure back
 * as an empty string or a false flag.
 */
#include "ssf_helpers.h"

#include "der_tree.h"

#include <gtest/gtest.h>
#include <mavik/wincrypt.h>
#include <sellow/cades.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace ssftest {

namespace {

using testing_support::bytes;
using testing_support::length;
using testing_support::openssl;
using testing_support::Output;
using testing_support::readFile;
using testing_support::writeFile;

// Every test process points the platform at the PKI before its first call.
class PkiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Pki::get(); }
};
// The variable exists only so that its initializer registers the environment before the tests run.
// GoogleTest takes ownership of the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const kPkiEnvironment =
    ::testing::AddGlobalTestEnvironment(new PkiEnvironment);

}  // namespace

// The directory and the counter are made at the first call and shared by all later ones. The
// number in front keeps equal stems apart: two calls with "data" as the first calls give 0-data
// and 1-data.
std::string scratchFile(const std::string& stem) {
  static testing_support::TempDir scratch;
  // Atomic, so calls from several threads still draw different numbers.
  static std::atomic<int> counter{0};
  return scratch.file(std::to_string(counter++) + "-" + stem);
}

std::string scratchWith(const std::string& stem, const std::string& content) {
  const std::string file = scratchFile(stem);
  writeFile(file, content);
  return file;
}

// Bash runs the script MAKE_CRL with the PKI folder, the output path and the issuer as its
// arguments. A failing script is reported as a test failure, but the path is returned all the
// same, so the file behind it may then be absent.
std::string crlFile(const std::string& issuer, const std::string& revoked) {
  const std::string path = scratchFile(issuer + ".crl");
  std::vector<std::string> arguments{MAKE_CRL, Pki::get().file(""), path, issuer};
  // Left out altogether when empty, since an empty string would still reach the script as a
  // further argument.
  if (!revoked.empty()) arguments.push_back(revoked);
  EXPECT_EQ(testing_support::runChild("/bin/bash", arguments, {}).exitCode, 0);
  return path;
}

void loadGostEngine() {
  // Only the side effect of opening is wanted, so the handle is closed at once and a null one is
  // passed over. The open-existing flag keeps the call from creating a store that was not there.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"Root");
  if (store != nullptr) CertCloseStore(store, 0);
}

std::string crlOn(const testing_support::CrlTerms& terms, const std::string& pki) {
  loadGostEngine();
  return testing_support::madeCrl(pki.empty() ? Pki::get().file("pki") : pki, terms);
}

std::string certificateOn(const testing_support::CertificateTerms& terms, const std::string& pki) {
  loadGostEngine();
  const std::string pem = testing_support::madeCertificate(pki.empty() ? Pki::get().file("pki") : pki, terms);
  // An empty PEM means the certificate could not be made. The failure is reported under its common
  // name, and the caller still gets a path, to an empty file.
  EXPECT_FALSE(pem.empty()) << terms.commonName;
  return scratchWith("made.pem", pem);
}

std::string pinEntryProgram(const std::string& name) {
  // The script reads the PIN file when it runs, not now. The single quotes keep a path with spaces
  // in one piece, so the path itself must hold no single quote.
  const std::string file = scratchWith("pin-entry.sh", "#!/bin/sh\ncat '" + Pki::get().file("pins/" + name) + "'\n");
  return chmod(file.c_str(), 0700) == 0 ? file : std::string();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A line end closes a line and opens none: "a\nb\n" gives "a" and "b", "a\n\nb" gives "a", "" and
// "b", and an empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  for (size_t start = 0; start < text.size();) {
    // Without a further line end find gives npos, which min cuts to the text's size, so the last
    // line runs to the end and the loop then stops.
    const size_t end = std::min(text.find('\n', start), text.size());
    found.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return found;
}

std::string reversed(std::string bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

ProbeRun probe(const std::vector<std::string>& arguments, std::map<std::string, std::string> environment) {
  Pki::get();
  const std::string traceFile = scratchFile("probe-trace.log");
  // emplace leaves an entry that is already there alone, which is how the case's own settings win.
  // A case that names its own trace file has to read it itself, because `trace` is filled from the
  // path made here.
  environment.emplace("ORTANE_TRACE", "8");
  environment.emplace("ORTANE_TRACE_FILE", traceFile);
  const auto result =
      testing_support::runChild(SSF_PROBE, arguments, environment, testing_support::ChildErrors::collected);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return {result.exitCode, result.output, readFile(traceFile), result.errors};
}

namespace {

std::string counted(const SAP_B8* data, SsfOctetlen size) { return testing_support::bytesOf(data, size); }

// Certificate functions look at the X.509 part and message functions at the PKCS #7 part, so one
// constant serves both.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A decoded message of the platform, for looking into what we produced.
class Decoded {
 public:
  // Message type 0 lets the platform take the type from the message itself. The handle is null
  // when the open fails, which the update and the destructor both check.
  explicit Decoded(const std::string& message) : handle_(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr)) {
    if (handle_ != nullptr) {
      // The whole message goes in as one final block, hence TRUE. The result is not kept: a
      // message that does not decode shows itself when a later CryptMsgGetParam gives nothing.
      CryptMsgUpdate(handle_, reinterpret_cast<const BYTE*>(message.data()), static_cast<DWORD>(message.size()),
                     TRUE);
    }
  }
  ~Decoded() {
    if (handle_ != nullptr) CryptMsgClose(handle_);
  }
  // The handle is closed once, by its one owner; a copy would close it a second time.
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  HCRYPTMSG get() const { return handle_; }

 private:
  HCRYPTMSG handle_;
};

}  // namespace

// The lengths are separate from the strings so that a case can claim a length other than the real
// one; verify passes the real ones. Content and records are copied into the outcome while `list`
// and `content` still exist.
VerifyOutcome verifyWithLengths(const std::string& message, SsfOctetlen messageLength, const std::string& input,
                                SsfOctetlen inputLength, const std::string& format, const std::string& pab) {
  VerifyOutcome outcome;
  RecordList list;
  Output content;
  outcome.result = SsfVerify(bytes(format), length(format), 0, bytes(message), messageLength, bytes(input),
                             inputLength, bytes(pab), length(pab), 0, 0, list.address(), &content.data,
                             &content.length);
  outcome.content = content.bytes();
  for (const SigRcpSsfInformation* record : list.records()) {
    // Each text is taken by its own length field, not up to a terminating zero.
    outcome.records.push_back({counted(record->strSigRcpId, record->strSigRcpIdL),
                               counted(record->strSigRcpProfile, record->strSigRcpProfileL),
                               counted(record->strSigRcpPassword, record->strSigRcpPasswordL), record->sigRcpResult});
  }
  return outcome;
}

VerifyOutcome verifyWithLengths(const std::string& message, SsfOctetlen messageLength, const std::string& input,
                                SsfOctetlen inputLength) {
  return verifyWithLengths(message, messageLength, input, inputLength, "PKCS7", "");
}

VerifyOutcome verify(const std::string& message, const std::string& input, const std::string& format,
                     const std::string& pab) {
  return verifyWithLengths(message, length(message), input, length(input), format, pab);
}

// The return code is recorded and not asserted, so cases that expect a refusal use the same
// wrapper. The same goes for envelope and develope.
Produced addSign(const std::string& message, SigRcpSsfInformation* signer, const std::string& input,
                 bool includeCertificate, const std::string& format) {
  Output output;
  Produced produced;
  produced.result = SsfAddSign(bytes(format), length(format), nullptr, 0, includeCertificate ? 1 : 0, bytes(message),
                               length(message), bytes(input), length(input), signer, &output.data, &output.length);
  produced.bytes = output.bytes();
  return produced;
}

Produced envelope(SigRcpSsfInformationListStruct* recipients, const std::string& data, const std::string& pab,
                  const std::string& algorithm, const std::string& format) {
  Output output;
  Produced produced;
  produced.result = SsfEnvelope(bytes(format), length(format), bytes(algorithm), length(algorithm), bytes(data),
                                length(data), bytes(pab), length(pab), 0, 0, recipients, &output.data, &output.length);
  produced.bytes = output.bytes();
  return produced;
}

Produced develope(const std::string& message, SigRcpSsfInformation* recipient, const std::string& format) {
  Output output;
  Produced produced;
  produced.result = SsfDevelope(bytes(format), length(format), bytes(message), length(message), recipient, &output.data,
                                &output.length);
  produced.bytes = output.bytes();
  return produced;
}

Produced sign(SigRcpSsfInformationListStruct* signers, const std::string& data, bool detached,
              const std::string& format, bool includeCertificates) {
  Output output;
  Produced produced;
  // The hash follows each signer's key, whatever the host names.
  const std::string hashName = "SHA1";
  produced.result = SsfSign(bytes(format), length(format), bytes(hashName), length(hashName),
                            includeCertificates ? 1 : 0, detached ? 1 : 0, bytes(data), length(data), signers,
                            &output.data, &output.length);
  produced.bytes = output.bytes();
  // A call that fails must hand the host no buffer. Checking it here covers each case that signs
  // through this wrapper, including those that expect the failure.
  if (produced.result != SSF_API_OK) {
    EXPECT_EQ(output.data, nullptr);
    EXPECT_EQ(output.length, 0);
  }
  return produced;
}

std::string pinOf(const std::string& name) { return Pki::get().pin(name); }

// The first argument, the openssl subcommand, labels a failure, so the list must not be empty.
// Callers get whatever was printed even when the command failed.
std::string opensslOutput(const std::vector<std::string>& arguments) {
  const auto result = openssl(arguments);
  EXPECT_EQ(result.exitCode, 0) << arguments[0];
  return result.output;
}

std::string newGostKey(const std::string& stem) {
  const std::string key = scratchFile(stem + ".key");
  opensslOutput({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", key});
  return key;
}

// Works in two steps: `key` signs a request that carries the subject, then the issuer's key signs
// the certificate made from it, valid for 30 days. `key`, `issuer` and `issuerKey` are file paths,
// not names of fixture entries.
std::string issueCertificate(const std::string& key, const std::string& subject, const std::string& issuer,
                             const std::string& issuerKey, const std::string& serial, const std::string& extensions) {
  const std::string request = scratchFile("request.csr");
  const std::string out = scratchFile("issued.pem");
  opensslOutput({"req", "-new", "-key", key, "-subj", subject, "-out", request});
  std::vector<std::string> arguments{"x509", "-req",       "-in",  request, "-CA",  issuer, "-CAkey", issuerKey,
                                     "-set_serial", serial, "-days", "30",  "-out", out};
  // openssl x509 does not copy extensions from a request unless told to, so this file is where the
  // certificate's extensions come from.
  if (!extensions.empty()) arguments.insert(arguments.end(), {"-extfile", scratchWith("extensions", extensions)});
  opensslOutput(arguments);
  return out;
}

std::string derOfPem(const std::string& pem) { return opensslOutput({"x509", "-in", pem, "-outform", "DER"}); }

std::string opensslSign(const std::string& signer, const std::string& data, const std::vector<std::string>& options) {
  return opensslSignWith(Pki::get().pem(signer), Pki::get().key(signer), data, options);
}

// Gives an empty string when openssl refuses, without failing the test. Unless the options include
// -nodetach, the message is detached and does not hold `data`.
std::string opensslSignWith(const std::string& certificate, const std::string& key, const std::string& data,
                            const std::vector<std::string>& options) {
  const std::string in = scratchFile("data");
  const std::string out = scratchFile("signed.der");
  writeFile(in, data);
  // -binary stops openssl from turning line ends into CRLF, which would sign other octets than
  // those in `data`.
  std::vector<std::string> arguments{"cms",    "-sign", "-binary",  "-in",  in,  "-signer", certificate,
                                     "-inkey", key,     "-outform", "DER", "-out", out};
  arguments.insert(arguments.end(), options.begin(), options.end());
  if (openssl(arguments).exitCode != 0) return {};
  return readFile(out);
}

std::string opensslEncrypt(const std::vector<std::string>& recipients, const std::string& data,
                           const std::string& cipher) {
  const std::string in = scratchFile("plain");
  const std::string out = scratchFile("enveloped.der");
  writeFile(in, data);
  std::vector<std::string> arguments{"cms", "-encrypt", "-binary", cipher, "-in", in, "-outform", "DER", "-out", out};
  // openssl cms takes the recipients' certificates as bare arguments after the options, so they
  // have to come last.
  for (const std::string& recipient : recipients) arguments.push_back(Pki::get().pem(recipient));
  if (openssl(arguments).exitCode != 0) return {};
  return readFile(out);
}

// The output file is read only after success, since a failed run need not leave one.
Checked opensslVerify(const std::string& message, const std::string& detachedContent,
                      const std::vector<std::string>& signerCertificates, const std::vector<std::string>& options) {
  const std::string in = scratchFile("verify.der");
  const std::string out = scratchFile("verified");
  writeFile(in, message);
  std::vector<std::string> arguments{"cms",     "-verify", "-binary", "-inform", "DER",
                                     "-in",     in,        "-CAfile", Pki::get().pem("ca"), "-out", out};
  // Empty stands for "the message carries its content", so a detached signature over empty content
  // cannot be asked for here.
  if (!detachedContent.empty()) {
    const std::string content = scratchFile("content");
    writeFile(content, detachedContent);
    arguments.insert(arguments.end(), {"-content", content});
  }
  for (const std::string& certificate : signerCertificates) {
    arguments.insert(arguments.end(), {"-certfile", Pki::get().pem(certificate)});
  }
  arguments.insert(arguments.end(), options.begin(), options.end());
  const bool ok = openssl(arguments).exitCode == 0;
  return {ok, ok ? readFile(out) : std::string()};
}

Checked opensslDecrypt(const std::string& message, const std::string& recipient) {
  const std::string in = scratchFile("decrypt.der");
  const std::string out = scratchFile("decrypted");
  writeFile(in, message);
  const bool ok = openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", in, "-recip", Pki::get().pem(recipient),
                           "-inkey", Pki::get().key(recipient), "-out", out})
                      .exitCode == 0;
  return {ok, ok ? readFile(out) : std::string()};
}

// Only parses and prints the structure; no signature is checked, so ok says that the message
// decodes and nothing more.
Checked opensslPrint(const std::string& message) {
  const std::string in = scratchFile("print.der");
  writeFile(in, message);
  const auto result = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", in});
  return {result.exitCode == 0, result.output};
}

namespace {

// The decoded CMSG_SIGNER_INFO of signer `index`; empty when the platform
// does not give it.
std::vector<BYTE> signerInfoOf(const Decoded& decoded, DWORD index) {
  // The first call asks for the size and the second fills the buffer. The structure at its start
  // holds pointers into the rest of that buffer, so the vector must outlive each use of the
  // CMSG_SIGNER_INFO read from it.
  DWORD size = 0;
  if (!CryptMsgGetParam(decoded.get(), CMSG_SIGNER_INFO_PARAM, index, nullptr, &size)) return {};
  std::vector<BYTE> info(size);
  if (!CryptMsgGetParam(decoded.get(), CMSG_SIGNER_INFO_PARAM, index, info.data(), &size)) return {};
  return info;
}

// Returns a copy, which stays valid after the buffer that `signer` points into is gone.
std::string signatureOf(const CMSG_SIGNER_INFO& signer) {
  return counted(signer.EncryptedHash.pbData, static_cast<SsfOctetlen>(signer.EncryptedHash.cbData));
}

}  // namespace

std::vector<std::string> signerSignatures(const std::string& message) {
  Decoded decoded(message);
  DWORD count = 0;
  DWORD size = sizeof count;
  std::vector<std::string> signatures;
  if (!CryptMsgGetParam(decoded.get(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &size)) return signatures;
  for (DWORD i = 0; i < count; ++i) {
    const std::vector<BYTE> info = signerInfoOf(decoded, i);
    // A signer the platform does not give is left out, so from there on positions in the result no
    // longer equal signer indexes.
    if (info.empty()) continue;
    signatures.push_back(signatureOf(*reinterpret_cast<const CMSG_SIGNER_INFO*>(info.data())));
  }
  return signatures;
}

// With three signers, a match on the second gives 1 and no match gives 3. An unreadable message or
// certificate counts as having no signers and gives 0, so a caller has to compare the result with
// the signer count before using it as an index.
size_t signerIndexOf(const std::string& message, const std::string& certificate) {
  PCCERT_CONTEXT context = CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(certificate.data()),
                                                        static_cast<DWORD>(certificate.size()));
  Decoded decoded(message);
  DWORD count = 0;
  DWORD size = sizeof count;
  // A count of 0 also keeps the loop below from running, and so from reading through a null
  // context.
  if (context == nullptr || !CryptMsgGetParam(decoded.get(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &size)) count = 0;
  DWORD index = 0;
  for (; index < count; ++index) {
    std::vector<BYTE> info = signerInfoOf(decoded, index);
    auto* signer = reinterpret_cast<CMSG_SIGNER_INFO*>(info.data());
    // The emptiness test comes first because `signer` may not be read when there is no buffer.
    // Issuer and serial number together are what CMS names a signer by; the serial number alone is
    // unique only within one issuer.
    if (!info.empty() && CertCompareCertificateName(kEncoding, &signer->Issuer, &context->pCertInfo->Issuer) &&
        CertCompareIntegerBlob(&signer->SerialNumber, &context->pCertInfo->SerialNumber))
      break;
  }
  CertFreeCertificateContext(context);
  return index;
}

bool timeStampsVerifyWithOpenssl(const std::string& message) {
  static const char kSignatureTimeStamp[] = "1.2.840.113549.1.9.16.2.14";
  Decoded decoded(message);
  DWORD count = 0;
  DWORD size = sizeof count;
  // A message without signers is refused, since the loop would otherwise accept it without having
  // checked anything.
  if (!CryptMsgGetParam(decoded.get(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &size) || count == 0) return false;
  for (DWORD i = 0; i < count; ++i) {
    const std::vector<BYTE> info = signerInfoOf(decoded, i);
    if (info.empty()) return false;
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(info.data());
    CRYPT_ATTRIBUTE* stamp =
        CertFindAttribute(kSignatureTimeStamp, signer->UnauthAttrs.cAttr, signer->UnauthAttrs.rgAttr);
    if (stamp == nullptr || stamp->cValue == 0) return false;
    const std::string token = scratchFile("token.der");
    const std::string signature = scratchFile("signature.bin");
    // Only the attribute's first value is checked. It is a bare token and not a whole time-stamp
    // reply, which is why -token_in is given below.
    writeFile(token, counted(stamp->rgValue[0].pbData, static_cast<SsfOctetlen>(stamp->rgValue[0].cbData)));
    // The stamp covers the signature value, not the signed content, so these octets are the data
    // that openssl hashes and compares.
    writeFile(signature, signatureOf(*signer));
    if (openssl({"ts", "-verify", "-in", token, "-token_in", "-data", signature, "-CAfile", Pki::get().pem("ca")})
            .exitCode != 0) {
      return false;
    }
  }
  return true;
}

std::string withCertificateValues(const std::string& message, size_t signer,
                                  const std::vector<std::string>& certificates) {
  namespace der = testing_support::der;
  der::Node tree = der::parse(message);
  // The path {1, 0} goes from ContentInfo through its [0] wrapper to SignedData. The last child
  // there is signerInfos, whichever optional fields come before it.
  der::Node& signerInfo = tree.at({1, 0}).children.back().at({signer});
  // unsignedAttrs [1] { Attribute { certificateValues, SET { SEQUENCE { certificates } } } }
  const der::Node valuesType = der::parse(der::element(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x17"));
  // The tags used here are 0x30 for a SEQUENCE, 0x31 for a SET and 0xA1 for the constructed
  // context tag [1].
  der::Node values{0x30, {}, {}};
  for (const std::string& certificate : certificates) values.children.push_back(der::parse(certificate));
  const der::Node attribute{0x30, {}, {valuesType, der::Node{0x31, {}, {values}}}};
  // unsignedAttrs is the last field of a SignerInfo and optional, so the tag of the last child
  // tells whether it is there. If not, the whole field is added.
  if (signerInfo.children.back().tag != 0xA1) {
    signerInfo.children.push_back(der::Node{0xA1, {}, {attribute}});
    return der::encode(tree);
  }
  // Attributes are matched by the encoding of their type. Those of other types stay as they are,
  // and a field without a certificate-values attribute gets none added.
  for (der::Node& carried : signerInfo.children.back().children)
    if (der::encode(carried.children.at(0)) == der::encode(valuesType)) carried = attribute;
  return der::encode(tree);
}

// The certificates field is not covered by the signers' signatures, so they still hold after the
// exchange.
std::string carrying(const std::string& message, const std::vector<std::string>& certificates) {
  namespace der = testing_support::der;
  der::Node tree = der::parse(message);
  std::vector<der::Node>& signedData = tree.at({1, 0}).children;
  // version, digestAlgorithms, encapContentInfo, then [0] certificates when present
  if (signedData.size() > 3 && signedData[3].tag == 0xA0) signedData.erase(signedData.begin() + 3);
  der::Node set{0xA0, {}, {}};
  for (const std::string& certificate : certificates) set.children.push_back(der::parse(certificate));
  // Index 3 is right in both cases, as any earlier field has just been removed: 0 to 2 are the
  // version, the digest algorithms and the content. An empty list still leaves an empty [0] field.
  signedData.insert(signedData.begin() + 3, set);
  return der::encode(tree);
}

// The signature value is the last part of a certificate, so twin i differs from the original in
// the lowest bit of the octet i places before the end. For 500 octets, twin 0 changes octet 499
// and twin 1 octet 498. The length stays the same, so the DER still parses, but `count` must not
// exceed the length of the signature value.
std::vector<std::string> distinctTwins(const std::string& certificate, size_t count) {
  std::vector<std::string> twins;
  for (size_t i = 0; i < count; ++i) {
    std::string other = certificate;
    other[other.size() - 1 - i] = static_cast<char>(other[other.size() - 1 - i] ^ 0x01);
    twins.push_back(other);
  }
  return twins;
}

// Takes the first signer's signature value through a query, a reply and a token, each in its own
// file, and then hangs the token on that signer. No network is involved: the server program reads
// the request from a file and writes its reply to another.
std::string withSignatureTimeStamp(const std::string& message) {
  namespace der = testing_support::der;
  const Pki& pki = Pki::get();
  const std::vector<std::string> signatures = signerSignatures(message);
  if (signatures.empty()) return std::string();
  const std::string request = scratchFile("stamp.tsq");
  const std::string reply = scratchFile("stamp.tsr");
  const std::string token = scratchFile("stamp.der");
  // -cert asks the authority to put its certificate into the token, so the token can be checked
  // without getting that certificate elsewhere.
  opensslOutput({"ts", "-query", "-data", scratchWith("signature.bin", signatures[0]), "-md_gost12_256", "-cert",
                 "-out", request});
  if (testing_support::runChild(TSA_SERVER, {"--cert", pki.pem("tsa"), "--key", pki.key("tsa"), "--request", request,
                                             "--reply", reply},
                                {})
          .exitCode != 0)
    return std::string();
  // A reply wraps the token together with a status; the attribute takes the token alone.
  opensslOutput({"ts", "-reply", "-in", reply, "-token_out", "-out", token});
  der::Node tree = der::parse(message);
  der::Node& signerInfo = tree.at({1, 0}).children.back().at({0});
  // unsignedAttrs [1] { Attribute { signatureTimeStampToken, SET { token } } }
  const der::Node stampType = der::parse(der::element(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0E"));
  const der::Node attribute{0x30, {}, {stampType, der::Node{0x31, {}, {der::parse(testing_support::readFile(token))}}}};
  // Adds a new field without looking for one, which is why the signer must have no unsigned
  // attributes yet.
  signerInfo.children.push_back(der::Node{0xA1, {}, {attribute}});
  return der::encode(tree);
}

std::string withCrls(const std::string& message, const std::vector<std::string>& crls) {
  namespace der = testing_support::der;
  der::Node tree = der::parse(message);
  std::vector<der::Node>& signedData = tree.at({1, 0}).children;
  // In SignedData the context tag [1] means crls; the same 0xA1 inside a SignerInfo means
  // unsignedAttrs.
  der::Node field{0xA1, {}, {}};
  for (const std::string& crl : crls) field.children.push_back(der::parse(crl));
  // Counting from the end gives the right place with or without a certificates field.
  signedData.insert(signedData.end() - 1, field);  // before signerInfos
  return der::encode(tree);
}

// Gives 0 both for a message without certificates and for one that cannot be read.
unsigned certificateCount(const std::string& message) {
  Decoded decoded(message);
  DWORD count = 0;
  DWORD size = sizeof count;
  if (!CryptMsgGetParam(decoded.get(), CMSG_CERT_COUNT_PARAM, 0, &count, &size)) return 0;
  return count;
}

StoreRootCopy::StoreRootCopy() {
  // -a keeps modes, times and links as in the original. The target must not exist yet, or cp would
  // put the copy inside it.
  EXPECT_EQ(testing_support::runChild("/bin/cp", {"-a", Pki::get().file("root"), root_}, {}).exitCode, 0);
  EXPECT_EQ(testing_support::runChild("/bin/mkdir", {"-m", "700", outside_}, {}).exitCode, 0);
}

// Sets the fixture's root whether or not use() was called. It runs before the members are
// destroyed, so the environment no longer names the copy when its directory object goes.
StoreRootCopy::~StoreRootCopy() { setenv("MAVIK_ROOT", Pki::get().file("root").c_str(), 1); }

void StoreRootCopy::use() const { setenv("MAVIK_ROOT", root_.c_str(), 1); }

int StoreRootCopy::admin(const std::vector<std::string>& arguments) const {
  return Pki::get().admin(arguments, root_);
}

int StoreRootCopy::run(const std::string& script, std::map<std::string, std::string> environment) const {
  // Assigned over the caller's entries, so a case cannot give R or O another meaning.
  environment["R"] = root_;
  environment["O"] = outside_;
  return testing_support::runChild("/bin/sh", {"-c", script}, environment).exitCode;
}

namespace {

testing_support::TsaOptions tsaOptions(const std::string& mode, const std::string& certificate,
                                       int clockOffsetSeconds, const std::string& certificateFile) {
  const Pki& pki = Pki::get();
  testing_support::TsaOptions options;
  options.certificate = certificateFile.empty() ? pki.pem(certificate) : certificateFile;
  // The key goes by the fixture name even when `certificateFile` supplies the certificate, so that
  // file has to be made for this key.
  options.key = pki.key(certificate);
  // A fresh file for each authority, so two of them in one process do not share a count.
  options.countFile = scratchFile("tsa-count");
  options.mode = mode;
  options.lifetimeSeconds = 300;
  options.clockOffsetSeconds = clockOffsetSeconds;
  return options;
}

}  // namespace

TimeStampAuthority::TimeStampAuthority(const std::string& mode, const std::string& certificate,
                                       int clockOffsetSeconds, const std::string& certificateFile)
    : LoopbackTsa(tsaOptions(mode, certificate, clockOffsetSeconds, certificateFile)) {}

// The caller has to keep the returned object in a variable; a discarded one ends with the
// statement, and the stored certificate with it.
testing_support::ScopedFile storedSubCa() {
  const Pki& pki = Pki::get();
  return testing_support::ScopedFile(pki.file("root/stores/user/CA/9000-subca.cer"), derOfPem(pki.pem("subca")));
}

Enhancement cadesEnhancement(const std::string& message, const std::string& url, std::optional<uint32_t> index) {
  Decoded decoded(message);
  // Widens octet by octet, which suits an ASCII address. `service` and `para` only point at their
  // data, so `address` has to live until the enhancement is done.
  const std::wstring address(url.begin(), url.end());
  CADES_SERVICE_PARA service{sizeof(CADES_SERVICE_PARA), address.c_str(), nullptr};
  CADES_SIGN_PARA para{};
  para.dwSize = sizeof para;
  para.dwCadesType = CADES_X_LONG_TYPE_1;
  para.pTspService = &service;
  const BOOL done = index ? CadesMsgEnhanceSignature(decoded.get(), *index, &para)
                          : CadesMsgEnhanceSignatureAll(decoded.get(), &para);
  Enhancement enhancement;
  // Read straight after the call, since a later platform call may set another error.
  enhancement.error = done ? 0 : GetLastError();
  DWORD size = 0;
  // The message is read back after a failure too, so a case can see what a refused enhancement
  // left in the handle.
  if (CryptMsgGetParam(decoded.get(), CMSG_ENCODED_MESSAGE, 0, nullptr, &size)) {
    enhancement.message.resize(size);
    // If the second read fails, the buffer is emptied so that its zero octets do not pass for a
    // message.
    if (!CryptMsgGetParam(decoded.get(), CMSG_ENCODED_MESSAGE, 0, &enhancement.message[0], &size))
      enhancement.message.clear();
  }
  return enhancement;
}

uint32_t cadesVerificationStatus(const std::string& message, uint32_t index) {
  Decoded decoded(message);
  PCADES_VERIFICATION_INFO info = nullptr;
  CadesMsgVerifySignature(decoded.get(), index, nullptr, &info);
  // The status comes from the information structure and not from the call's return value, and it
  // is copied before the structure is freed.
  const DWORD status = info != nullptr ? info->dwStatus : 0xFFFFFFFF;
  CadesFreeVerificationInfo(info);
  return status;
}

// Writes the configuration of the fixture's own root, so a StoreRootCopy made earlier keeps the
// one it was copied with.
void setDefaultTimeStampService(const std::string& url) {
  testing_support::writePlatformConfig(Pki::get().file("root/config"), testing_support::kAnsweredTspSeconds, url);
}

std::string CadesTest::cadesMessage(const std::string& signer, const std::string& data) {
  RecordList signers;
  signers.add(testing_support::subjectOf(signer), "", pinOf(signer));
  // Attached, because `false` stands for `detached`, and with the signers' certificates by
  // default. SetUp must have named the time-stamp service before this call. A failed signing is
  // reported, and the case goes on with whatever bytes came back.
  const Produced made = sign(signers.get(), data, false, "CADES");
  EXPECT_EQ(made.result, SSF_API_OK);
  return made.bytes;
}

}  // namespace ssftest
