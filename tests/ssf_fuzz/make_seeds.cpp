// Makes the PKI the SSF fuzz targets run against and their seed corpora:
//   ssf_fuzz_seeds <directory>
// makes <directory> anew with the test PKI (pki/, root/: its key without a
// PIN among others) and seeds/{verify,develope,addsign,digest}: messages signed,
// enveloped and digested by OpenSSL and by the provider, the CAdES ones
// time-stamped by a loopback service on 127.0.0.1, each behind the selector
// byte of its target.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "loopback_tsa.h"
#include "pki_fixture.h"

namespace {

using testing_support::Output;
using testing_support::Pki;
using testing_support::Record;
using testing_support::RecordList;
using testing_support::subjectOf;

// Writes each seed to <dir>/<target>/<name>, with the selector in hex added to the name. A missing
// message is reported and remembered instead of ending the run, so one run names every seed that
// could not be made and main still exits with 1.
class Seeds {
 public:
  explicit Seeds(const std::string& dir) : dir_(dir) {
    // mkdir makes one level at a time: dir_ has to come before its target directories, and its own
    // parent must already exist.
    mkdir(dir_.c_str(), 0755);
    for (const char* target : {"verify", "develope", "addsign", "digest"}) mkdir((dir_ + "/" + target).c_str(), 0755);
  }
  // A negative selector means the target takes the whole input as its message, as develope does:
  // no byte is put in front and the name gets no suffix. Otherwise the byte leads the file and the
  // suffix keeps seeds of one message apart: selector 12 writes byte 0x0C and ends the name in
  // "-0c".
  void add(const char* target, const std::string& name, int selector, const std::string& message) {
    // The functions that make messages return an empty string on failure, so emptiness is the
    // error signal here.
    if (message.empty()) {
      std::fprintf(stderr, "no message for the seed %s\n", name.c_str());
      failed_ = true;
      return;
    }
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-%02x", selector & 0xFF);
    const std::string prefix = selector < 0 ? "" : std::string(1, static_cast<char>(selector));
    testing_support::writeFile(dir_ + "/" + target + "/" + name + (selector < 0 ? "" : suffix), prefix + message);
  }
  bool failed() const { return failed_; }

 private:
  std::string dir_;
  bool failed_ = false;
};

// A message made by openssl cms with the fixture's configuration;
// `operands` (recipient certificates) come last.
std::string openssl(const std::vector<std::string>& arguments, const std::vector<std::string>& operands = {}) {
  const std::string out = Pki::get().file("seed.der");
  std::vector<std::string> all = arguments;
  all.insert(all.end(), {"-binary", "-outform", "DER", "-out", out});
  all.insert(all.end(), operands.begin(), operands.end());
  // Every call reuses the same output path. Without the removal, a command that wrote nothing
  // could pass off the previous message as its own.
  std::remove(out.c_str());
  if (testing_support::openssl(all).exitCode != 0) return {};
  return testing_support::readFile(out);
}

std::string dataFile() {
  const std::string path = Pki::get().file("seed-data");
  testing_support::writeFile(path, ssffuzz::kData);
  return path;
}

// openssl cms -sign leaves the data out unless -nodetach is given. The options follow the first
// signer, so another -signer and -inkey pair among them adds a second signature.
std::string opensslSigned(const std::vector<std::string>& options) {
  const Pki& pki = Pki::get();
  std::vector<std::string> arguments{"cms", "-sign", "-in", dataFile(), "-signer", pki.pem("nopin"),
                                     "-inkey", pki.key("nopin")};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return openssl(arguments);
}

// The certificates are trailing operands of -encrypt, so they are passed apart from the options
// and land behind the output arguments.
std::string opensslEnveloped(const std::string& cipher, const std::vector<std::string>& recipients) {
  std::vector<std::string> certificates;
  for (const std::string& recipient : recipients) certificates.push_back(Pki::get().pem(recipient));
  return openssl({"cms", "-encrypt", cipher, "-in", dataFile()}, certificates);
}

// The second signer needs its PIN to use its key; the first, kSubject, has none. Any nonzero
// result becomes an empty string, which Seeds::add reports.
std::string ssfSigned(const std::string& format, bool detached, bool withSecondSigner) {
  RecordList signers;
  signers.add(ssffuzz::kSubject);
  if (withSecondSigner) signers.add(subjectOf("ee256"), "", Pki::get().pin("ee256"));
  Output out;
  const SAPRETURN result =
      SsfSign(ssffuzz::bytes(format), ssffuzz::length(format), nullptr, 0, 1, detached ? 1 : 0,
              ssffuzz::bytes(ssffuzz::kData), ssffuzz::length(ssffuzz::kData), signers.get(), &out.data, &out.length);
  return result == 0 ? out.bytes() : std::string();
}

// Passes no separate data, so the message has to carry its own. The format is CADES, so this must
// run while cadesMessages has the time-stamp service configured.
std::string ssfCosigned(const std::string& message) {
  Record signer(subjectOf("ee256"), "", Pki::get().pin("ee256"));
  Output out;
  const std::string format = "CADES";
  const SAPRETURN result =
      SsfAddSign(ssffuzz::bytes(format), ssffuzz::length(format), nullptr, 0, 1, ssffuzz::bytes(message),
                 ssffuzz::length(message), nullptr, 0, signer.get(), &out.data, &out.length);
  return result == 0 ? out.bytes() : std::string();
}

// Encrypting takes only the recipients' public keys, so ee256 is added without the PIN that
// ssfSigned gives it.
std::string ssfEnveloped(bool twoRecipients) {
  RecordList recipients;
  recipients.add(ssffuzz::kSubject);
  if (twoRecipients) recipients.add(subjectOf("ee256"));
  const std::string format = "PKCS7";
  const std::string algorithm = "GOST28147";
  const std::string pab = "uMy";  // the store that knows the key without a PIN
  Output out;
  const SAPRETURN result = SsfEnvelope(
      ssffuzz::bytes(format), ssffuzz::length(format), ssffuzz::bytes(algorithm), ssffuzz::length(algorithm),
      ssffuzz::bytes(ssffuzz::kData), ssffuzz::length(ssffuzz::kData), ssffuzz::bytes(pab), ssffuzz::length(pab), 0, 0,
      recipients.get(), &out.data, &out.length);
  return result == 0 ? out.bytes() : std::string();
}

std::string ssfDigested(const std::string& hash, bool detached) {
  const std::string format = "PKCS7";
  Output out;
  const SAPRETURN result =
      SsfDigest(ssffuzz::bytes(format), ssffuzz::length(format), detached ? 1 : 0, ssffuzz::bytes(ssffuzz::kData),
                ssffuzz::length(ssffuzz::kData), ssffuzz::bytes(hash), ssffuzz::length(hash), &out.data, &out.length);
  return result == 0 ? out.bytes() : std::string();
}

// `detached` tells main that the data is not in `bytes`, so the seed's selector must ask the
// target to supply kData.
struct Message {
  std::string name;
  std::string bytes;
  bool detached;
};

// CAdES messages ask the platform's default time-stamp service, a setting
// of the store root: a loopback service for as long as they are made.
std::vector<Message> cadesMessages() {
  const Pki& pki = Pki::get();
  testing_support::TsaOptions options;
  options.certificate = pki.pem("tsa");
  options.key = pki.key("tsa");
  options.countFile = pki.file("seed-tsa-count");
  testing_support::LoopbackTsa tsa(options);
  // The service has to be running first, since its URL goes into the configuration.
  testing_support::writePlatformConfig(pki.file("root/config"), testing_support::kAnsweredTspSeconds, tsa.url());
  std::vector<Message> made{{"ssf-cades", ssfSigned("CADES", false, false), false},
                            {"ssf-cades-detached", ssfSigned("CADES", true, false), true}};
  // made[0] is the message that includes its data, which ssfCosigned relies on; the detached one
  // would not do.
  made.push_back({"ssf-cades-cosigned", ssfCosigned(made[0].bytes), false});
  // Clears the URL while the service still exists. It ends with this function, and later
  // operations must not be sent to it.
  testing_support::writePlatformConfig(pki.file("root/config"), testing_support::kAnsweredTspSeconds, "");
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  if (!testing_support::makePki(dir)) {
    std::fprintf(stderr, "the PKI could not be made in %s\n", dir.c_str());
    return 1;
  }
  // Has to precede useFixedStore, which copies it to SSF_TEST_PKI: the seeds must be made with the
  // keys the targets will later find in this directory.
  setenv("SSF_FUZZ_DIR", dir.c_str(), 1);
  ssffuzz::useFixedStore();

  // The last field must agree with how the message is made: true where -nodetach is absent or
  // ssfSigned is asked for a detached message.
  std::vector<Message> signedMessages = {
      {"openssl-attributes", opensslSigned({"-nodetach"}), false},
      {"openssl-no-attributes", opensslSigned({"-nodetach", "-noattr"}), false},
      {"openssl-detached", opensslSigned({}), true},
      {"openssl-detached-no-attributes", opensslSigned({"-noattr"}), true},
      {"openssl-cades-bes", opensslSigned({"-nodetach", "-cades"}), false},
      {"openssl-no-certificates", opensslSigned({"-nodetach", "-nocerts"}), false},
      {"openssl-two-signers",
       opensslSigned({"-nodetach", "-signer", Pki::get().pem("ee256"), "-inkey", Pki::get().key("ee256")}), false},
      {"ssf-pkcs7", ssfSigned("PKCS7", false, false), false},
      {"ssf-pkcs7-detached", ssfSigned("PKCS7", true, false), true},
      {"ssf-pkcs7-two-signers", ssfSigned("PKCS7", false, true), false},
  };
  for (Message& message : cadesMessages()) signedMessages.push_back(std::move(message));
  // These are neither signed nor enveloped, yet go to verify and develope, giving both a
  // well-formed message of another type.
  const std::vector<Message> otherMessages = {
      {"ssf-digested", ssfDigested("GOST2012-256", false), false},
      {"ssf-digested-md2-detached", ssfDigested("MD2", true), true},
      {"openssl-digested", openssl({"cms", "-digest_create", "-md", "md_gost12_256", "-in", dataFile()}), false},
  };
  const std::vector<Message> envelopedMessages = {
      {"openssl-gost89", opensslEnveloped("-gost89", {"nopin"}), false},
      {"openssl-gost89-two-recipients", opensslEnveloped("-gost89", {"ee256", "nopin"}), false},
      {"openssl-magma", opensslEnveloped("-magma-ctr-acpkm", {"nopin"}), false},
      {"openssl-kuznyechik", opensslEnveloped("-kuznyechik-ctr-acpkm-omac", {"nopin"}), false},
      {"ssf-enveloped", ssfEnveloped(false), false},
      {"ssf-enveloped-two-recipients", ssfEnveloped(true), false},
  };

  Seeds seeds(dir + "/seeds");
  for (const Message& m : signedMessages) {
    // Bit 2 asks for kData. A detached message with format 3 gets selector 3 | 4 = 7, an attached
    // one 3.
    const int data = m.detached ? 4 : 0;
    for (int format : {0, 1, 2, 3}) seeds.add("verify", m.name, format | data, m.bytes);
    seeds.add("verify", m.name, 0 | data | 8, m.bytes);  // the address book too
    // For addsign, bit 3 adds the signer's certificate: a detached message gets 0 | 4 | 8 = 12.
    // The next seed takes CADES without it, 2 | 4 = 6.
    seeds.add("addsign", m.name, 0 | data | 8, m.bytes);
    seeds.add("addsign", m.name, 2 | data, m.bytes);
  }
  for (const Message& m : otherMessages) {
    seeds.add("verify", m.name, m.detached ? 4 : 0, m.bytes);
    seeds.add("develope", m.name, -1, m.bytes);
  }
  for (const Message& m : envelopedMessages) {
    seeds.add("develope", m.name, -1, m.bytes);
    seeds.add("verify", m.name, 4, m.bytes);
  }
  // The digest target's input is data: every hash with a digested message,
  // a raw form and a detached message.
  for (int hash = 0; hash < 9; ++hash) {
    // The hash index fills the high four bits and has to stay within the digest target's list of
    // nine. Hash 8 with form 8 | 3 gives 0x8B, which the target reads as MD5, detached,
    // PKCS7_CADES; form 4 is RAW_GOST.
    for (int form : {0, 4, 8 | 3}) {
      seeds.add("digest", "data-" + std::to_string(hash), (hash << 4) | form, ssffuzz::kData);
    }
  }
  return seeds.failed() ? 1 : 0;
}
