// Signed messages: what we make, OpenSSL verifies; what OpenSSL makes, we
// read and verify; signers are added to messages of either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "msg_fixture.h"

namespace msgtest {
namespace {

// Twelve bytes ending in a line feed. The openssl calls pass -binary, so the line end is not
// translated and both sides hash the same bytes.
const Bytes kContent = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'd', 'a', 't', 'a', '\n'};

// The result points into both vectors, so they must outlive it and must not grow while it is in
// use. An empty `certs` gives a message that carries no certificates.
CMSG_SIGNED_ENCODE_INFO SignedInfo(std::vector<CMSG_SIGNER_ENCODE_INFO>& signers,
                                   std::vector<CERT_BLOB>& certs) {
  CMSG_SIGNED_ENCODE_INFO info = {};
  info.cbSize = sizeof info;
  info.cSigners = static_cast<DWORD>(signers.size());
  info.rgSigners = signers.data();
  info.cCertEncoded = static_cast<DWORD>(certs.size());
  info.rgCertEncoded = certs.data();
  return info;
}

// Borrowed, not copied: the blob is valid only as long as the signer's context.
CERT_BLOB BlobOf(const Signer& signer) {
  return CERT_BLOB{signer.context->cbCertEncoded, signer.context->pbCertEncoded};
}

// openssl cms -verify of a DER message; `detached` names the content file.
int OpenSslVerify(const Bytes& message, const std::string& detached = "") {
  // msg.der is overwritten at each call, so a result speaks for the latest message only.
  WriteBytes(FixturePath("msg.der"), message);
  std::string content = detached.empty() ? "" : " -content " + detached;
  // Exit code 0 needs each signature to verify and each signer's certificate to chain to ca.pem.
  // The purpose "any" lifts the S/MIME requirement on the certificates' key usage.
  return OpenSsl(
      "cms -verify -binary -inform DER -in msg.der -CAfile pki/ca.pem -purpose any -out /dev/null" + content);
}

struct SignCase {
  std::vector<std::string> signers;
  bool detached;
};

// The cases cover each key type alone, several signers with different digests in one message, and
// content inside or outside the message.
TEST(SignedMessage, OpenSslVerifiesWhatWeSign) {
  const SignCase cases[] = {
      {{"ee2001"}, false},
      {{"ee256"}, false},
      {{"ee512"}, false},
      {{"ee256"}, true},
      {{"ee2001", "ee256", "ee512"}, false},
      {{"ee2001", "ee512"}, true},
  };
  // The content file that openssl reads for detached messages. Each test that needs it writes it
  // itself, since a process may run a single test.
  WriteBytes(FixturePath("content.bin"), kContent);
  for (const SignCase& c : cases) {
    std::vector<Signer> signers;
    std::vector<CMSG_SIGNER_ENCODE_INFO> infos;
    std::vector<CERT_BLOB> certs;
    // A separate loop, finished before Info is called: the infos point into the signers, which
    // move when this vector grows.
    for (const std::string& name : c.signers) signers.push_back(OpenSigner(name));
    for (const Signer& signer : signers) {
      ASSERT_TRUE(signer.context);
      infos.push_back(signer.Info());
      certs.push_back(BlobOf(signer));
    }
    CMSG_SIGNED_ENCODE_INFO info = SignedInfo(infos, certs);
    // The content is passed in both modes because it has to be hashed; the detached flag only
    // keeps it out of the encoded message.
    Bytes message = EncodeMessage(CMSG_SIGNED, c.detached ? CMSG_DETACHED_FLAG : 0, &info, kContent);
    ASSERT_FALSE(message.empty()) << std::hex << GetLastError();
    EXPECT_EQ(OpenSslVerify(message, c.detached ? "content.bin" : ""), 0) << c.signers.size() << c.detached;

    // Our own reading: content, signers without signed attributes, each verifies.
    Message decoded =
        DecodeMessage(message, c.detached ? CMSG_DETACHED_FLAG : 0, c.detached ? &kContent : nullptr);
    ASSERT_TRUE(decoded);
    // A detached message has no content of its own to give back, even though the decoder was fed
    // the content for the check.
    EXPECT_EQ(ParamBytes(decoded.get(), CMSG_CONTENT_PARAM), c.detached ? Bytes() : kContent);
    // An ASSERT, because the loop below uses one index for the message's signers and for the
    // vector.
    ASSERT_EQ(ParamDword(decoded.get(), CMSG_SIGNER_COUNT_PARAM), signers.size());
    EXPECT_EQ(ParamDword(decoded.get(), CMSG_CERT_COUNT_PARAM), signers.size());
    for (DWORD i = 0; i < signers.size(); ++i) {
      Bytes signerInfo = ParamBytes(decoded.get(), CMSG_SIGNER_INFO_PARAM, i);
      ASSERT_FALSE(signerInfo.empty());
      // With no signed attributes the signature covers the content's digest directly. The messages
      // that openssl makes by default do have them, so both forms are covered in this file.
      EXPECT_EQ(reinterpret_cast<CMSG_SIGNER_INFO*>(signerInfo.data())->AuthAttrs.cAttr, 0u);
      // Signer i is checked with certificate i, so the decoded message must also keep the order in
      // which the signers were encoded.
      CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, i, CMSG_VERIFY_SIGNER_CERT,
                                              const_cast<CERT_CONTEXT*>(signers[i].context.get())};
      EXPECT_TRUE(CryptMsgControl(decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para))
          << std::hex << GetLastError();
    }
  }
}

// Messages of `openssl cms -sign`: DER and streamed BER, attached and detached.
TEST(SignedMessage, ReadsAndVerifiesOpenSslMessages) {
  struct Case {
    // Added to the openssl command. cms -sign makes a detached message unless told -nodetach,
    // which is why the empty string goes with `detached` true.
    const char* options;
    bool detached;
  } cases[] = {
      {"-nodetach", false},
      {"-nodetach -stream", false},  // indefinite lengths
      {"", true},
      {"-noattr -nodetach", false},
  };
  WriteBytes(FixturePath("content.bin"), kContent);
  // ee512 signs the messages on the openssl side; ee256 is the valid but wrong certificate for the
  // checks below.
  Signer signer = OpenSigner("ee512");
  Signer other = OpenSigner("ee256");
  ASSERT_TRUE(signer.context && other.context);
  for (const Case& c : cases) {
    ASSERT_EQ(
        OpenSsl(std::string("cms -sign -binary -outform DER -in content.bin -signer pki/ee512.pem -inkey "
                            "pki/ee512.key -out os.der ") +
                c.options),
        0);
    Bytes message = ReadBytes(FixturePath("os.der"));
    // The flag and the content go together: with the flag, the decoder expects the content as a
    // second final update.
    Message decoded =
        DecodeMessage(message, c.detached ? CMSG_DETACHED_FLAG : 0, c.detached ? &kContent : nullptr);
    ASSERT_TRUE(decoded) << c.options;
    EXPECT_EQ(ParamDword(decoded.get(), CMSG_TYPE_PARAM), CMSG_SIGNED);
    EXPECT_EQ(ParamBytes(decoded.get(), CMSG_CONTENT_PARAM), c.detached ? Bytes() : kContent);
    // openssl puts the signer's certificate into the message by default; it must come back byte
    // for byte.
    EXPECT_EQ(ParamBytes(decoded.get(), CMSG_CERT_PARAM, 0), CertificateDer("ee512"));

    // The signer's issuer and serial number as a CERT_INFO whose pointers lead into this buffer,
    // so the buffer must outlive the comparison, which looks at these two fields only.
    Bytes certInfo = ParamBytes(decoded.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0);
    ASSERT_FALSE(certInfo.empty());
    EXPECT_TRUE(CertCompareCertificate(kEncoding, reinterpret_cast<CERT_INFO*>(certInfo.data()),
                                       signer.context->pCertInfo));

    // One check succeeds and two fail for different reasons: another signer's certificate is a bad
    // signature, while index 1 in a message with a single signer is a signer not found.
    struct Check {
      const CERT_CONTEXT* certificate;
      DWORD index;
      DWORD error;  // 0: verifies
    } checks[] = {{signer.context.get(), 0, 0},
                  {other.context.get(), 0, NTE_BAD_SIGNATURE},
                  {signer.context.get(), 1, CRYPT_E_SIGNER_NOT_FOUND}};
    for (const Check& check : checks) {
      CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, check.index, CMSG_VERIFY_SIGNER_CERT,
                                              const_cast<CERT_CONTEXT*>(check.certificate)};
      BOOL good = CryptMsgControl(decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para);
      // The last error is read only after a failure; a successful call need not reset it.
      EXPECT_EQ(good ? 0u : GetLastError(), check.error) << c.options << " index " << check.index;
    }
  }
}

TEST(SignedMessage, DetachedContentThatDiffersIsAHashMismatch) {
  WriteBytes(FixturePath("content.bin"), kContent);
  // Without -nodetach the message is detached, so the content to compare comes entirely from the
  // caller.
  ASSERT_EQ(
      OpenSsl("cms -sign -binary -outform DER -in content.bin -signer pki/ee256.pem -inkey pki/ee256.key "
              "-out os.der"),
      0);
  Signer signer = OpenSigner("ee256");
  Bytes other = kContent;
  // Flips one bit, turning the final 0x0A into 0x0B. The length stays the same, so only the hash
  // can tell the two apart.
  other.back() ^= 1;
  // Decoding is expected to succeed: the difference is reported when a signature is checked, not
  // when the content is fed.
  Message decoded = DecodeMessage(ReadBytes(FixturePath("os.der")), CMSG_DETACHED_FLAG, &other);
  ASSERT_TRUE(decoded);
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, 0, CMSG_VERIFY_SIGNER_CERT,
                                          const_cast<CERT_CONTEXT*>(signer.context.get())};
  EXPECT_FALSE(CryptMsgControl(decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
  // openssl signs attributes that hold the content's digest, so a changed content is told apart
  // from a bad signature, which would be NTE_BAD_SIGNATURE.
  EXPECT_EQ(GetLastError(), CRYPT_E_HASH_VALUE);
}

// Starts from a message of openssl with one signer, adds ours in place, and lets openssl judge the
// result, so the first signature must survive the re-encoding.
TEST(SignedMessage, AddedSignerAndCertificateVerifyWithOpenSsl) {
  WriteBytes(FixturePath("content.bin"), kContent);
  for (bool detached : {false, true}) {
    ASSERT_EQ(
        OpenSsl(std::string("cms -sign -binary -outform DER -in content.bin -signer pki/ee512.pem -inkey "
                            "pki/ee512.key -out os.der") +
                (detached ? "" : " -nodetach")),
        0);
    // A signer with another key type and digest than the ee512 already there, so the message must
    // come to carry both digest algorithms.
    Signer signer = OpenSigner("ee2001");
    Message decoded = DecodeMessage(ReadBytes(FixturePath("os.der")), detached ? CMSG_DETACHED_FLAG : 0,
                                    detached ? &kContent : nullptr);
    ASSERT_TRUE(decoded);
    CMSG_SIGNER_ENCODE_INFO info = signer.Info();
    // `info` borrows from `signer`, which therefore stays in scope for the whole round.
    ASSERT_TRUE(CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_SIGNER, &info)) << std::hex << GetLastError();
    CERT_BLOB blob = BlobOf(signer);
    ASSERT_TRUE(CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_CERT, &blob));
    ASSERT_TRUE(CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_CERT, &blob));  // already there: kept once
    Bytes message = ParamBytes(decoded.get(), CMSG_ENCODED_MESSAGE);
    // Decoded without the detached flag or any content even when it is detached: the counts need
    // the structure only, and openssl checks the signatures below.
    Message again = DecodeMessage(message);
    EXPECT_EQ(ParamDword(again.get(), CMSG_SIGNER_COUNT_PARAM), 2u);
    // Two certificates, not three: ee512 from openssl and ee2001, which was added twice.
    EXPECT_EQ(ParamDword(again.get(), CMSG_CERT_COUNT_PARAM), 2u);
    EXPECT_EQ(OpenSslVerify(message, detached ? "content.bin" : ""), 0) << detached;
  }
}

// Closing with 0 does not force the store's contexts to be freed, so a certificate still held
// elsewhere stays usable.
struct StoreClose {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

// One DER element: tag, length, content. A single length byte reaches 127 at most, so longer
// content must not be passed. A 20-byte identifier with tag 0x04 becomes 04 14 and the 20 bytes,
// 22 in all.
Bytes Element(BYTE tag, const Bytes& content) {  // short lengths only
  Bytes element(2 + content.size());
  element[0] = tag;
  element[1] = static_cast<BYTE>(content.size());
  std::copy(content.begin(), content.end(), element.begin() + 2);
  return element;
}

// The value of a certificate's subject key identifier extension.
Bytes KeyIdOf(const CERT_CONTEXT* certificate) {
  const CERT_INFO& info = *certificate->pCertInfo;
  // The extension's value is itself a DER element, so the first two bytes, tag and length, are
  // skipped: 04 14 and 20 bytes give the 20 bytes. The size test keeps the skip within the value.
  // A certificate without the extension gives empty bytes.
  for (DWORD i = 0; i < info.cExtension; ++i) {
    const CERT_EXTENSION& extension = info.rgExtension[i];
    // OCTET STRING { identifier }
    if (std::string(extension.pszObjId) == "2.5.29.14" && extension.Value.cbData > 2)
      return Bytes(extension.Value.pbData + 2, extension.Value.pbData + extension.Value.cbData);
  }
  return Bytes();
}

// The name that stands for a key identifier: one attribute 1.3.6.1.4.1.311.10.7.1 whose value is the identifier.
Bytes KeyIdName(const Bytes& keyId) {
  // The attribute's type as DER: tag 06, length 0A, then ten bytes. The first, 2B, is 1.3 (1 * 40
  // + 3), and 82 37 is 311 (2 * 128 + 55).
  Bytes value{0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x07, 0x01};
  const Bytes octets = Element(0x04, keyId);
  value.insert(value.end(), octets.begin(), octets.end());
  // SEQUENCE, SET, SEQUENCE: a name with one part of one attribute. For a 20-byte identifier the
  // value has 12 + 22 = 34 bytes and the layers bring it to 36, 38 and 40, well within Element's
  // short lengths.
  return Element(0x30, Element(0x31, Element(0x30, value)));
}

// Copies the bytes, so the result does not depend on the structure the blob points into.
Bytes BytesOf(const CRYPTOAPI_BLOB& blob) { return Bytes(blob.pbData, blob.pbData + blob.cbData); }

size_t CountOf(void* store) {
  size_t count = 0;
  // Each call releases the context passed to it, so nothing leaks as long as the loop runs until
  // null; leaving it early would keep one context held.
  for (PCCERT_CONTEXT context = nullptr; (context = CertEnumCertificatesInStore(store, context)) != nullptr;) ++count;
  return count;
}

// A signer named by subject key identifier (openssl cms -sign -keyid) comes
// in CryptoAPI's form, the key-identifier name as issuer and the identifier
// as serial number, and every kind of store finds its certificate by it:
// the store of the message's certificates, a memory store, a system store.
TEST(SignedMessage, KeyIdentifierSignerIsFoundInEveryKindOfStore) {
  WriteBytes(FixturePath("content.bin"), kContent);
  // -keyid names the signer by key identifier, and -certfile adds ee512, so the message carries a
  // second certificate that a search could wrongly return.
  ASSERT_EQ(OpenSsl("cms -sign -keyid -nodetach -binary -outform DER -in content.bin -signer pki/ee256.pem "
                    "-inkey pki/ee256.key -certfile pki/ee512.pem -out keyid.der"),
            0);
  Message decoded = DecodeMessage(ReadBytes(FixturePath("keyid.der")));
  ASSERT_TRUE(decoded);
  const Bytes ee256 = CertificateDer("ee256");
  const Bytes ee512 = CertificateDer("ee512");
  Context genuine(CertCreateCertificateContext(kEncoding, ee256.data(), static_cast<DWORD>(ee256.size())));
  ASSERT_TRUE(genuine);
  // The expected identifier is read from the certificate file and not from the message, so the two
  // sources check each other.
  const Bytes keyId = KeyIdOf(genuine.get());
  // Also stops the test when the extension is missing, since KeyIdOf then returns empty bytes.
  ASSERT_EQ(keyId.size(), 20u);

  Bytes certInfo = ParamBytes(decoded.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0);
  ASSERT_FALSE(certInfo.empty());
  // Points into `certInfo` and serves for the searches in all three stores, so that buffer has to
  // last until the end of the test.
  auto* signerId = reinterpret_cast<CERT_INFO*>(certInfo.data());
  EXPECT_EQ(BytesOf(signerId->Issuer), KeyIdName(keyId));
  EXPECT_EQ(BytesOf(signerId->SerialNumber), keyId);
  Bytes signerInfo = ParamBytes(decoded.get(), CMSG_SIGNER_INFO_PARAM, 0);
  ASSERT_FALSE(signerInfo.empty());
  auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(signerInfo.data());
  // CMS uses version 3 for a signer named by key identifier and version 1 for one named by issuer
  // and serial number.
  EXPECT_EQ(info->dwVersion, 3u);
  EXPECT_EQ(BytesOf(info->Issuer), KeyIdName(keyId));
  EXPECT_EQ(BytesOf(info->SerialNumber), keyId);

  // The store is opened over the decoded message. `decoded` is declared earlier and so is closed
  // after the store.
  Store carried(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, decoded.get()));
  ASSERT_TRUE(carried);
  EXPECT_EQ(CountOf(carried.get()), 2u);
  Context found(CertGetSubjectCertificateFromStore(carried.get(), kEncoding, signerId));
  ASSERT_TRUE(found);
  // The whole certificate is compared, which shows that ee256 was found and not the ee512 carried
  // beside it.
  EXPECT_EQ(Bytes(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), ee256);
  // The other certificate by each kind of search the message store takes.
  Context other(CertCreateCertificateContext(kEncoding, ee512.data(), static_cast<DWORD>(ee512.size())));
  ASSERT_TRUE(other);
  BYTE sha1[20];
  DWORD sha1Size = sizeof sha1;
  // sha1Size goes in as the buffer's capacity and comes back as the size written; the search blob
  // below uses it.
  ASSERT_TRUE(CertGetCertificateContextProperty(other.get(), CERT_SHA1_HASH_PROP_ID, sha1, &sha1Size));
  CRYPT_HASH_BLOB hash{sha1Size, sha1};
  wchar_t commonName[] = L"Signer 2012-512";
  // The length is in bytes and leaves out the terminating zero: 15 characters times the size of
  // wchar_t. The value is wide text, which the search announces with
  // CERT_UNICODE_IS_RDN_ATTRS_FLAG.
  CERT_RDN_ATTR attribute{const_cast<LPSTR>("2.5.4.3"), CERT_RDN_ANY_TYPE,
                          {static_cast<DWORD>(sizeof commonName - sizeof(wchar_t)), reinterpret_cast<BYTE*>(commonName)}};
  CERT_RDN subject{1, &attribute};
  // The same certificate by issuer and serial number, by thumbprint and by a subject attribute.
  const CERT_CONTEXT* searches[] = {
      CertGetSubjectCertificateFromStore(carried.get(), kEncoding, other->pCertInfo),
      CertFindCertificateInStore(carried.get(), kEncoding, 0, CERT_FIND_SHA1_HASH, &hash, nullptr),
      CertFindCertificateInStore(carried.get(), kEncoding, CERT_UNICODE_IS_RDN_ATTRS_FLAG, CERT_FIND_SUBJECT_ATTR,
                                 &subject, nullptr)};
  for (const CERT_CONTEXT* search : searches) {
    // Takes ownership of the search result, so it is freed at the end of each round.
    Context result(search);
    ASSERT_TRUE(result);
    EXPECT_EQ(Bytes(result->pbCertEncoded, result->pbCertEncoded + result->cbCertEncoded), ee512);
  }

  Store memory(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr));
  ASSERT_TRUE(memory);
  // Fixes the store and the encoding, so the calls below differ only in the certificate, the
  // disposition and whether the stored context is wanted back.
  auto add = [&memory](const Bytes& der, DWORD disposition, PCCERT_CONTEXT* added) {
    return CertAddEncodedCertificateToStore(memory.get(), kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                            disposition, added);
  };
  EXPECT_TRUE(add(ee512, CERT_STORE_ADD_NEW, nullptr));
  // CERT_STORE_ADD_NEW refuses a certificate that is already there, and the store must stay as it
  // was: the count of 3 below relies on it.
  EXPECT_FALSE(add(ee512, CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  // Well-formed DER, a SEQUENCE with the INTEGER 1, so the refusal must come from reading it as a
  // certificate, even with the disposition that accepts duplicates.
  EXPECT_FALSE(add(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, CERT_STORE_ADD_ALWAYS, nullptr)) << "not a certificate";
  PCCERT_CONTEXT first = nullptr;
  PCCERT_CONTEXT again = nullptr;
  PCCERT_CONTEXT copy = nullptr;
  // The first call finds no ee256 and inserts it; the second must return that same context;
  // CERT_STORE_ADD_ALWAYS then stores a duplicate with a context of its own.
  EXPECT_TRUE(add(ee256, CERT_STORE_ADD_USE_EXISTING, &first));
  EXPECT_TRUE(add(ee256, CERT_STORE_ADD_USE_EXISTING, &again));
  EXPECT_TRUE(add(ee256, CERT_STORE_ADD_ALWAYS, &copy));
  EXPECT_EQ(first, again);
  EXPECT_NE(first, copy);
  // ee512 once and ee256 twice; the refused additions left nothing behind.
  EXPECT_EQ(CountOf(memory.get()), 3u);
  Context fromMemory(CertGetSubjectCertificateFromStore(memory.get(), kEncoding, signerId));
  EXPECT_EQ(fromMemory.get(), first) << "the first with that key identifier";
  // `first` and `again` are the same pointer, but each call handed out a reference, so each is
  // released once.
  for (PCCERT_CONTEXT context : {first, again, copy}) CertFreeCertificateContext(context);

  Bytes otherName = KeyIdName(keyId);
  // The name ends with the identifier, so this changes the identifier's last bit and leaves the
  // lengths intact: a well-formed name that matches no certificate.
  otherName.back() ^= 1;
  CERT_INFO unknown{};
  unknown.Issuer = {static_cast<DWORD>(otherName.size()), otherName.data()};
  EXPECT_EQ(CertGetSubjectCertificateFromStore(memory.get(), kEncoding, &unknown), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

  // A system store kept by the platform, expected to hold ee256 from the fixture.
  Store addressBook(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"Addressbook"));
  ASSERT_TRUE(addressBook);
  Context stored(CertGetSubjectCertificateFromStore(addressBook.get(), kEncoding, signerId));
  ASSERT_TRUE(stored);
  EXPECT_EQ(Bytes(stored->pbCertEncoded, stored->pbCertEncoded + stored->cbCertEncoded), ee256);
  // Reading this store is allowed but adding is not, even with a valid certificate that the memory
  // store accepted.
  EXPECT_FALSE(CertAddEncodedCertificateToStore(addressBook.get(), kEncoding, ee512.data(),
                                                static_cast<DWORD>(ee512.size()), CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED)) << "only the administration command writes stores";
}

// The inputs are a SEQUENCE that begins with an INTEGER where a message has its content type, an
// element that is no SEQUENCE, and no bytes at all. The three must give the same error.
TEST(SignedMessage, RejectsWhatIsNotAMessage) {
  struct Case {
    Bytes input;
    DWORD error;
  } cases[] = {
      {{0x30, 0x03, 0x02, 0x01, 0x01}, CRYPT_E_ASN1_BADTAG},
      {{0x04, 0x02, 'h', 'i'}, CRYPT_E_ASN1_BADTAG},
      {Bytes(), CRYPT_E_ASN1_BADTAG},
  };
  for (const Case& c : cases) {
    // Opening a decoder does not look at any bytes, so the refusal is expected from the final
    // update.
    Message message(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    EXPECT_FALSE(CryptMsgUpdate(message.get(), c.input.data(), static_cast<DWORD>(c.input.size()), TRUE));
    EXPECT_EQ(GetLastError(), c.error);
    // A value that no query would leave by chance, so a size that was not reset shows up.
    DWORD size = 77;
    EXPECT_FALSE(CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size));
    EXPECT_EQ(size, 0u) << "a failed size query leaves no stale size";
  }
  // A value that no open call returned. It must be refused with an error and not used as a
  // pointer.
  EXPECT_FALSE(CryptMsgClose(reinterpret_cast<void*>(0x1234)));
  EXPECT_NE(GetLastError(), 0u);
}

// The two-call protocol that ParamBytes relies on: a null buffer asks for the size, and a buffer
// that is too small fails but reports the size needed.
TEST(SignedMessage, SizeProtocol) {
  Signer signer = OpenSigner("ee256");
  std::vector<CMSG_SIGNER_ENCODE_INFO> infos{signer.Info()};
  // Left empty: the sizes can be tested on a message without certificates.
  std::vector<CERT_BLOB> certs;
  CMSG_SIGNED_ENCODE_INFO info = SignedInfo(infos, certs);
  Message message(CryptMsgOpenToEncode(kEncoding, 0, CMSG_SIGNED, &info, nullptr, nullptr));
  ASSERT_TRUE(CryptMsgUpdate(message.get(), kContent.data(), static_cast<DWORD>(kContent.size()), TRUE));
  DWORD size = 0;
  ASSERT_TRUE(CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size));
  // One byte short, the closest case to a buffer that fits.
  Bytes small(size - 1);
  DWORD smallSize = size - 1;
  EXPECT_FALSE(CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, small.data(), &smallSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // The call replaces the capacity passed in with the full size, so a caller can allocate again
  // and retry without another size query.
  EXPECT_EQ(smallSize, size);
  // The update above was already final, so even one more byte must be refused.
  EXPECT_FALSE(CryptMsgUpdate(message.get(), kContent.data(), 1, TRUE)) << "an encode takes one final update";
}

// Bytes may come in several updates, the last one final; a detached
// content is hashed at its update, so the caller may reuse its buffer
// before the signature is checked.
TEST(SignedMessage, UpdatesInPiecesAndDetachedContentHashedAtItsUpdate) {
  Signer signer = OpenSigner("ee256");
  // One info and one signer serve both rounds, so encoding must leave them usable.
  std::vector<CMSG_SIGNER_ENCODE_INFO> infos{signer.Info()};
  std::vector<CERT_BLOB> certs{BlobOf(signer)};
  CMSG_SIGNED_ENCODE_INFO info = SignedInfo(infos, certs);
  for (bool detached : {false, true}) {
    Message encoder(CryptMsgOpenToEncode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, CMSG_SIGNED, &info, nullptr,
                                         nullptr));
    // Pieces of 5 and 12 - 5 = 7 bytes; only the second is marked final. openssl then verifies
    // against the whole content, so a lost or repeated piece would show.
    ASSERT_TRUE(CryptMsgUpdate(encoder.get(), kContent.data(), 5, FALSE));
    ASSERT_TRUE(CryptMsgUpdate(encoder.get(), kContent.data() + 5, static_cast<DWORD>(kContent.size() - 5), TRUE));
    const Bytes encoded = ParamBytes(encoder.get(), CMSG_CONTENT_PARAM);
    WriteBytes(FixturePath("content.bin"), kContent);
    EXPECT_EQ(OpenSslVerify(encoded, detached ? "content.bin" : ""), 0) << detached;

    Message decoder(CryptMsgOpenToDecode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr));
    // Ten bytes end before the content type is complete: the outer header takes at least two bytes
    // and the identifier eleven. The decoder therefore has to keep the first piece and cannot
    // judge it alone.
    ASSERT_TRUE(CryptMsgUpdate(decoder.get(), encoded.data(), 10, FALSE));
    ASSERT_TRUE(CryptMsgUpdate(decoder.get(), encoded.data() + 10, static_cast<DWORD>(encoded.size() - 10), TRUE));
    Bytes content = kContent;
    if (detached) {
      // Follows the final update of the message itself; only then does a detached decoder take
      // content.
      ASSERT_TRUE(CryptMsgUpdate(decoder.get(), content.data(), static_cast<DWORD>(content.size()), TRUE));
      // Overwrites the caller's buffer before the check. Verification below succeeds only if the
      // hash was taken during the update and the buffer is not read again.
      std::fill(content.begin(), content.end(), 0);
    }
    EXPECT_EQ(ParamBytes(decoder.get(), CMSG_CONTENT_PARAM), detached ? Bytes() : kContent);
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, 0, CMSG_VERIFY_SIGNER_CERT,
                                            const_cast<CERT_CONTEXT*>(signer.context.get())};
    EXPECT_TRUE(CryptMsgControl(decoder.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)) << std::hex << GetLastError();
  }
}

// Hosts call from several threads at once, each with its own handles.
TEST(SignedMessage, ThreadsSignAndVerifyAtOnce) {
  // Atomic, since the threads below add to it without a lock.
  std::atomic<int> verified{0};
  std::vector<std::thread> threads;
  // ee256 comes twice, so two threads work with the same certificate and key at once, each through
  // its own handles.
  for (const char* name : {"ee2001", "ee256", "ee512", "ee256"}) {
    // `name` is captured by value because the loop variable changes while threads run; `verified`
    // goes by reference and outlives them, as they are joined below.
    threads.emplace_back([name, &verified] {
      Signer signer = OpenSigner(name);
      // No assertion here: a thread that cannot open its signer adds nothing, and the total falls
      // short by its three rounds, 9 instead of 12.
      if (!signer.context) return;
      std::vector<CMSG_SIGNER_ENCODE_INFO> infos{signer.Info()};
      std::vector<CERT_BLOB> certs;
      CMSG_SIGNED_ENCODE_INFO info = SignedInfo(infos, certs);
      for (int round = 0; round < 3; ++round) {
        // `info` is reused in each round while new message handles are opened, so repeated signing
        // with one open key is covered too.
        Message decoded = DecodeMessage(EncodeMessage(CMSG_SIGNED, 0, &info, kContent));
        CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{sizeof para, 0, 0, CMSG_VERIFY_SIGNER_CERT,
                                                const_cast<CERT_CONTEXT*>(signer.context.get())};
        if (decoded && CryptMsgControl(decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)) ++verified;
      }
    });
  }
  // The joins come before the count is read, so the sum is final: 4 threads times 3 rounds is 12.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(verified.load(), 12);
}

}  // namespace
}  // namespace msgtest
