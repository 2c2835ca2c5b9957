// Messages whose GOST structures were re-encoded wrongly: content-encryption
// parameters, each recipient's key transport, the keys and signature lengths
// of certificates and signers. Each is a bad message for the operation that
// reads it (never a crash of the host), and a signature with trailing octets
// is a bad signature.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "der_tree.h"
#include "ssf_helpers.h"

namespace ssftest {
namespace {

namespace der = testing_support::der;
using testing_support::subjectOf;

const std::string kPlain = "Payload of the malformed envelopes.";

// Filler of a chosen size; where it replaces a field, only the length is meant to be wrong.
std::string octets(size_t size) { return std::string(size, '\x5A'); }

// OBJECT IDENTIFIER and NULL elements.
der::Node oid(const std::string& content) { return der::Node{0x06, content, {}}; }
const der::Node kNull{0x05, "", {}};
// Both identifiers are well-formed DER, so a refusal has to come from looking them up and not from
// parsing them.
const der::Node kUnknownCipherSet = oid("\x2A\x85\x03\x02\x02\x1F\x63");  // 1.2.643.2.2.31.99
const der::Node kUnknownCurve = oid("\x2A\x85\x03\x02\x02\x23\x63");      // 1.2.643.2.2.35.99
const der::Node kRsaEncryption{0x30, "", {oid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01"), kNull}};

using Edit = std::function<void(der::Node&)>;

// Swaps the content for filler. The node carries no length of its own, so der::encode works out
// the lengths again and the message around the field stays well formed.
Edit sized(size_t size) {
  return [size](der::Node& node) { node.content = octets(size); };
}
Edit content(const std::string& bytes) {
  return [bytes](der::Node& node) { node.content = bytes; };
}
// Keeps the content, so an IV tagged NULL still has its octets and differs from the genuine one in
// the tag alone.
Edit tagged(uint8_t tag) {
  return [tag](der::Node& node) { node.tag = tag; };
}
Edit replacedBy(const der::Node& replacement) {
  return [replacement](der::Node& node) { node = replacement; };
}
// Cuts the tail of a structure. The count must not exceed the children present, since resize would
// then add empty nodes. With 1, an algorithm identifier keeps its OID and loses its parameters.
Edit firstChildren(size_t count) {
  return [count](der::Node& node) { node.children.resize(count); };
}
// The index must name an existing child, because erasing at the end position is undefined.
Edit withoutChild(size_t index) {
  return [index](der::Node& node) { node.children.erase(node.children.begin() + static_cast<long>(index)); };
}
// The index may equal the number of children, which appends. The mask key case uses 1 to put the
// new element between the encrypted key and its MAC.
Edit withChild(size_t index, const der::Node& child) {
  return [index, child](der::Node& node) {
    node.children.insert(node.children.begin() + static_cast<long>(index), child);
  };
}

// Edits of an enveloped message (ContentInfo, EnvelopedData) at a path below
// one of its parts.
Edit below(std::vector<size_t> part, std::initializer_list<size_t> path, const Edit& edit) {
  // Joins the two paths into one vector that the returned edit owns; the initializer_list itself
  // could not be captured, as its elements die with the calling expression. For example {1, 0, 2,
  // 1} with {1, 0} gives {1, 0, 2, 1, 1, 0}: [0] content, EnvelopedData, encrypted content info,
  // algorithm, parameters, IV.
  part.insert(part.end(), path);
  return [part, edit](der::Node& message) {
    der::Node* node = &message;
    // Goes down one child at a time by pointer, so the edit changes the caller's tree and not a
    // copy. An empty path leaves the pointer on the root.
    for (size_t index : part) node = &node->at({index});
    edit(*node);
  };
}
// Starts at the content-encryption algorithm: child 0 is its OID and child 1 its parameters. Index
// 2 for the encrypted content info holds as long as EnvelopedData has no originator info before
// the recipients.
Edit inContentEncryption(std::initializer_list<size_t> path, const Edit& edit) {
  return below({1, 0, 2, 1}, path, edit);
}
// Starts at the first recipient, whose children are version, recipient identifier, key-encryption
// algorithm (2) and encrypted key (3).
Edit inRecipient(std::initializer_list<size_t> path, const Edit& edit) { return below({1, 0, 1, 0}, path, edit); }
// The recipient's encrypted key holds a DER structure of its own.
Edit inKeyTransport(std::initializer_list<size_t> path, const Edit& edit) {
  // Starts from an empty prefix, because the path counts from the root of the inner structure and
  // not from the message.
  const Edit inner = below({}, path, edit);
  return inRecipient({3}, [inner](der::Node& encryptedKey) {
    // To the outer tree the encrypted key is an OCTET STRING with plain bytes, so its inner
    // structure is parsed, edited and written back as new content. The outer lengths then follow
    // when the whole message is encoded.
    der::Node transport = der::parse(encryptedKey.content);
    inner(transport);
    encryptedKey.content = der::encode(transport);
  });
}

struct Case {
  const char* name;
  const char* cipher;  // of the genuine message the case changes
  Edit change;
  // Either 3, for a message that cannot be read, or 9, for one that reads well but cannot be
  // opened. The test derives the expected recipient record and the verification result from this
  // value.
  SAPRETURN developResult;
};

// GOST 28147-89 content encryption: { iv, parameter set }; Magma and
// Kuznyechik: { ukm }.
// GostR3410-KeyTransport: { { encrypted key, MAC }, [0] { parameter set,
// [0] ephemeral key, UKM } }; key export with Magma and Kuznyechik:
// { exported key, ephemeral key, UKM }.
const std::vector<Case>& cases() {
  // Content of a BIT STRING: one octet for zero unused bits, then an OCTET STRING with the key. A
  // public key on a 256-bit curve has two coordinates of 32 octets, so 32 octets are half a key.
  const std::string ephemeral32 = std::string(1, '\0') + der::element(0x04, octets(32));
  // Many sizes sit right beside the valid one: 7 and 9 around the IV of 8 octets, 31 and 33 around
  // the key of 32, 3 and 5 around the MAC of 4. An exported key is 32 octets plus a MAC of one
  // cipher block, so 40 for Magma and 48 for Kuznyechik; 39 is one short, and 40 is wrong for
  // Kuznyechik. An IV of 0x81 (129) octets also needs the long form of a DER length.
  static const std::vector<Case> table = {
      {"IV of 7 octets", "-gost89", inContentEncryption({1, 0}, sized(7)), 3},
      {"IV of 9 octets", "-gost89", inContentEncryption({1, 0}, sized(9)), 3},
      {"IV empty", "-gost89", inContentEncryption({1, 0}, sized(0)), 3},
      {"IV of 0x81 octets", "-gost89", inContentEncryption({1, 0}, sized(0x81)), 3},
      {"IV tagged NULL", "-gost89", inContentEncryption({1, 0}, tagged(0x05)), 3},
      {"parameter set tagged OCTET STRING", "-gost89", inContentEncryption({1, 1}, tagged(0x04)), 3},
      {"unknown parameter set", "-gost89", inContentEncryption({1, 1}, replacedBy(kUnknownCipherSet)), 3},
      {"parameters absent", "-gost89", inContentEncryption({}, firstChildren(1)), 3},
      {"parameters NULL", "-gost89", inContentEncryption({1}, replacedBy(kNull)), 3},
      {"IV without parameter set", "-gost89", inContentEncryption({1}, firstChildren(1)), 3},

      {"encrypted key of 31 octets", "-gost89", inKeyTransport({0, 0}, sized(31)), 3},
      {"encrypted key of 33 octets", "-gost89", inKeyTransport({0, 0}, sized(33)), 3},
      {"encrypted key empty", "-gost89", inKeyTransport({0, 0}, sized(0)), 3},
      {"MAC empty", "-gost89", inKeyTransport({0, 1}, sized(0)), 3},
      {"MAC of 3 octets", "-gost89", inKeyTransport({0, 1}, sized(3)), 3},
      {"MAC of 5 octets", "-gost89", inKeyTransport({0, 1}, sized(5)), 3},
      {"UKM of 7 octets", "-gost89", inKeyTransport({1, 2}, sized(7)), 3},
      {"UKM of 9 octets", "-gost89", inKeyTransport({1, 2}, sized(9)), 3},
      {"UKM empty", "-gost89", inKeyTransport({1, 2}, sized(0)), 3},
      {"mask key present", "-gost89", inKeyTransport({0}, withChild(1, der::Node{0x80, octets(32), {}})), 3},
      {"transport parameters absent", "-gost89", inKeyTransport({}, firstChildren(1)), 3},
      {"ephemeral key absent", "-gost89", inKeyTransport({1}, withoutChild(1)), 3},
      {"ephemeral key of 32 octets", "-gost89", inKeyTransport({1, 1, 1}, content(ephemeral32)), 3},
      {"ephemeral key on an unknown curve", "-gost89", inKeyTransport({1, 1, 0, 1, 0}, replacedBy(kUnknownCurve)), 3},
      {"ephemeral key without parameters", "-gost89", inKeyTransport({1, 1, 0}, firstChildren(1)), 3},
      {"unknown transport parameter set", "-gost89", inKeyTransport({1, 0}, replacedBy(kUnknownCipherSet)), 3},
      {"encrypted key not a structure", "-gost89", inRecipient({3}, content("not DER")), 3},

      {"Magma: exported key of 39 octets", "-magma-ctr-acpkm", inKeyTransport({0}, sized(39)), 3},
      {"Kuznyechik: exported key of Magma's length", "-kuznyechik-ctr-acpkm", inKeyTransport({0}, sized(40)), 3},
      {"Magma: UKM of 31 octets", "-magma-ctr-acpkm", inKeyTransport({2}, sized(31)), 3},
      {"Magma: ephemeral key absent", "-magma-ctr-acpkm", inKeyTransport({}, withoutChild(1)), 3},
      {"Magma: key-export parameters absent", "-magma-ctr-acpkm", inRecipient({2}, firstChildren(1)), 3},
      {"Magma: content UKM of 11 octets", "-magma-ctr-acpkm", inContentEncryption({1, 0}, sized(11)), 3},
      {"Kuznyechik: content parameters absent", "-kuznyechik-ctr-acpkm", inContentEncryption({}, firstChildren(1)),
       3},
      // Well formed, but no key transport a GOST key can open: refused at
      // decryption, the recipient's record 27.
      {"recipient algorithm RSA", "-gost89", inRecipient({2}, replacedBy(kRsaEncryption)), 9},
  };
  return table;
}

TEST(MalformedGost, EnvelopedMessagesAreBadInput) {
  std::map<std::string, std::string> genuine;
  for (const char* cipher : {"-gost89", "-magma-ctr-acpkm", "-kuznyechik-ctr-acpkm"}) {
    SCOPED_TRACE(cipher);
    // Each genuine message must open before it is changed; otherwise the failures below could come
    // from the setup and not from the edit.
    genuine[cipher] = opensslEncrypt({"ee256"}, kPlain, cipher);
    ASSERT_FALSE(genuine[cipher].empty());
    Record recipient(subjectOf("ee256"), "", pinOf("ee256"));
    const Produced developed = develope(genuine[cipher], recipient.get());
    EXPECT_EQ(developed.result, SSF_API_OK);
    EXPECT_EQ(developed.bytes, kPlain);
  }
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Parsed again from the genuine bytes for each case, so that edits do not pile up.
    der::Node message = der::parse(genuine.at(c.cipher));
    c.change(message);
    const std::string malformed = der::encode(message);

    Record recipient(subjectOf("ee256"), "", pinOf("ee256"));
    const Produced developed = develope(malformed, recipient.get());
    EXPECT_EQ(developed.result, c.developResult);
    EXPECT_TRUE(developed.bytes.empty());
    // A message that fails to decode leaves the recipient's record OK, as the fault is not tied to
    // that recipient. In the RSA case decoding succeeds and the failure belongs to the recipient,
    // so the record says so.
    EXPECT_EQ(recipient.result(), c.developResult == 9 ? SSF_API_SIGRCP_NOT_OK : SSF_API_SIGRCP_OK);

    // Verification decodes the message before it finds no signer in it.
    const VerifyOutcome verified = verify(malformed, kPlain);
    // The RSA case is still a readable enveloped message, just not a signed one, hence the unknown
    // format; the others already fail in decoding.
    EXPECT_EQ(verified.result, c.developResult == 9 ? SSF_API_UNKNOWN_FORMAT : SSF_API_DECODE_FAILED);
    EXPECT_TRUE(verified.records.empty());
  }
}

// ContentInfo { signedData, [0] SignedData { version, digests, content,
// [0] certificates, signers } }; the signature value is the last OCTET STRING
// of the first SignerInfo.
Edit inSignatureValue(const Edit& edit) {
  return [edit](der::Node& message) {
    // Takes the signers as the last child of SignedData, because the optional certificates and
    // crls fields before them shift the index. The signer's fields are then searched from the end,
    // past unsigned attributes if there are some.
    std::vector<der::Node>& parts = message.at({1, 0}).children.back().at({0}).children;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      if (part->tag == 0x04) return edit(*part);
    }
    // Without this a message with no such field would pass through unchanged and the case would
    // test nothing.
    throw std::out_of_range("no signature value");
  };
}
// Starts at the first embedded certificate: child 0 is the signed part, child 1 the algorithm,
// child 2 the signature. In the signed part the key is child 6 only because the explicit [0]
// version counts as child 0.
Edit inCertificate(std::initializer_list<size_t> path, const Edit& edit) { return below({1, 0, 3, 0}, path, edit); }
// The first CRL of the crls field, after the certificates.
Edit inCrl(std::initializer_list<size_t> path, const Edit& edit) { return below({1, 0, 4, 0}, path, edit); }
// A negative count cuts octets from the end and must not exceed the content size; a positive one
// appends octets of value 1.
Edit lengthenedBy(int octets) {
  return [octets](der::Node& node) {
    if (octets < 0) node.content.resize(node.content.size() - static_cast<size_t>(-octets));
    else node.content.append(static_cast<size_t>(octets), '\x01');
  };
}

TEST(MalformedGost, SignedMessages) {
  // One octet short of the 64 that a key on a 256-bit curve has, wrapped as BIT STRING content
  // like the ephemeral key above.
  const std::string key63 = std::string(1, '\0') + der::element(0x04, octets(63));
  struct SignedCase {
    const char* name;
    bool attributes;
    Edit change;
    SAPRETURN callResult;
    SAPRETURN recordResult;  // -1: no record
    bool carriesCrl = false;  // the CA's CRL in the crls field
  };
  // The expected results follow from where the damage lies. A wrong signature value concerns one
  // signer: the message decodes, that signer gets a record marked not OK, and the call reports no
  // signer. A damaged certificate or CRL stops the decoding itself, so there is no record at all.
  // The signature is tried with and without signed attributes, since it covers the attributes in
  // one case and the content in the other.
  const SignedCase signedCases[] = {
      {"signature with a trailing octet", false, inSignatureValue(lengthenedBy(1)), SSF_API_NOSIGNER,
       SSF_API_SIGRCP_NOT_OK},
      {"signature with a trailing octet, signed attributes", true, inSignatureValue(lengthenedBy(1)),
       SSF_API_NOSIGNER, SSF_API_SIGRCP_NOT_OK},
      {"signature one octet short", false, inSignatureValue(lengthenedBy(-1)), SSF_API_NOSIGNER,
       SSF_API_SIGRCP_NOT_OK},
      // tbsCertificate { [0] version, serial, algorithm, issuer, validity, subject, key }
      {"certificate key on an unknown curve", false, inCertificate({0, 6, 0, 1, 0}, replacedBy(kUnknownCurve)),
       SSF_API_DECODE_FAILED, -1},
      {"certificate key of 63 octets", false, inCertificate({0, 6, 1}, content(key63)), SSF_API_DECODE_FAILED, -1},
      {"certificate signature with a trailing octet", false, inCertificate({2}, lengthenedBy(1)),
       SSF_API_DECODE_FAILED, -1},
      // CertificateList { tbsCertList, algorithm, signature }
      {"CRL signature with a trailing octet", false, inCrl({2}, lengthenedBy(1)), SSF_API_DECODE_FAILED, -1, true},
  };
  for (const SignedCase& c : signedCases) {
    // The content travels inside the message, which is why verify gets an empty text below.
    std::vector<std::string> options{"-nodetach"};
    if (!c.attributes) options.push_back("-noattr");
    std::string genuine = opensslSign("ee256", kPlain, options);
    // Must come before parsing: the CRL path goes through child 4 of SignedData, and without a
    // crls field that child would be the signers.
    if (c.carriesCrl) genuine = withCrls(genuine, {testing_support::readFile(crlFile("ca"))});
    der::Node message = der::parse(genuine);
    c.change(message);
    const std::string malformed = der::encode(message);
    for (const char* format : {"PKCS7", "CADES"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + format);
      const VerifyOutcome outcome = verify(malformed, "", format);
      EXPECT_EQ(outcome.result, c.callResult);
      // Has to be an ASSERT, because the next check indexes the first record.
      ASSERT_EQ(outcome.records.size(), c.recordResult < 0 ? 0u : 1u);
      if (c.recordResult >= 0) {
        EXPECT_EQ(outcome.records[0].result, c.recordResult);
      }
    }
  }
}

}  // namespace
}  // namespace ssftest
