// Enveloped and hashed messages, checked against openssl cms both ways.
#include <gtest/gtest.h>

#include "msg_fixture.h"

namespace msgtest {
namespace {

// Each test builds or obtains a message on one side, hands it over as a DER file in the fixture
// directory, and has the other side open it. CryptoAPI work goes through the fixture's encode and
// decode helpers, while openssl runs as a command whose exit status is asserted. Develope and
// RecipientIndex decode the message afresh on each call, so decrypting in one place never changes
// a handle held elsewhere. The failure paths covered are a wrong key, an index out of range and an
// unknown cipher.
const Bytes kSecret = {'s', 'e', 'c', 'r', 'e', 't', ' ', 't', 'e', 'x', 't', '\n'};
const char* const kGost89 = "1.2.643.2.2.21";

// Returns the plaintext, or empty bytes on failure. If the message does not even decode, *error is
// left untouched, so callers set it to 0 first and can tell that case from a refused decryption.
Bytes Develope(const Bytes& message, const Signer& recipient, DWORD index, DWORD* error) {
  Message decoded = DecodeMessage(message);
  if (!decoded) return Bytes();
  CMSG_CTRL_DECRYPT_PARA para{sizeof para, recipient.provider, recipient.keySpec, index};
  // Decryption happens inside the handle: only after this control succeeds does CMSG_CONTENT_PARAM
  // yield plaintext. The error code is saved before the handle is released on return.
  if (!CryptMsgControl(decoded.get(), 0, CMSG_CTRL_DECRYPT, &para)) {
    *error = GetLastError();
    return Bytes();
  }
  *error = 0;
  return ParamBytes(decoded.get(), CMSG_CONTENT_PARAM);
}

// The index of a recipient in a message, as callers find it: by issuer and
// serial number.
DWORD RecipientIndex(const Bytes& message, const Signer& recipient) {
  Message decoded = DecodeMessage(message);
  DWORD count = ParamDword(decoded.get(), CMSG_RECIPIENT_COUNT_PARAM);
  for (DWORD i = 0; i < count; ++i) {
    Bytes info = ParamBytes(decoded.get(), CMSG_RECIPIENT_INFO_PARAM, i);
    // Only issuer and serial number are compared, so the partly filled CERT_INFO of a recipient is
    // enough. Its pointers lead into info, which must stay alive during the call.
    if (CertCompareCertificate(kEncoding, reinterpret_cast<CERT_INFO*>(info.data()),
                               recipient.context->pCertInfo))
      return i;
  }
  // No match gives the count itself, one past the last valid index; callers check for that.
  return count;
}

TEST(EnvelopedMessage, EveryRecipientDecryptsWithOpenSsl) {
  const char* names[] = {"ee2001", "ee256", "ee512"};
  std::vector<Signer> recipients;
  // These pointers borrow from the certificate contexts in recipients, which must outlive the
  // encoding.
  std::vector<CERT_INFO*> infos;
  for (const char* name : names) {
    recipients.push_back(OpenSigner(name));
    ASSERT_TRUE(recipients.back().context);
    infos.push_back(recipients.back().context->pCertInfo);
  }
  CMSG_ENVELOPED_ENCODE_INFO info = {};
  info.cbSize = sizeof info;
  info.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(kGost89);
  info.cRecipients = static_cast<DWORD>(infos.size());
  info.rgpRecipients = infos.data();
  Bytes message = EncodeMessage(CMSG_ENVELOPED, 0, &info, kSecret);
  ASSERT_FALSE(message.empty()) << std::hex << GetLastError();
  WriteBytes(FixturePath("env.der"), message);
  for (const char* name : names) {
    std::string recipient = std::string(name);
    // The command uses bare file names, so it has to run in the directory FixturePath writes to.
    ASSERT_EQ(OpenSsl("cms -decrypt -binary -inform DER -in env.der -recip pki/" + recipient +
                      ".pem -inkey pki/" + recipient + ".key -out plain.bin"),
              0)
        << name;
    EXPECT_EQ(ReadBytes(FixturePath("plain.bin")), kSecret) << name;
  }

  Message decoded = DecodeMessage(message);
  ASSERT_EQ(ParamDword(decoded.get(), CMSG_RECIPIENT_COUNT_PARAM), 3u);
  // Recipients are expected in the order they were passed to the encoder, so index i pairs with
  // recipients[i].
  for (DWORD i = 0; i < 3; ++i) {
    Bytes recipientInfo = ParamBytes(decoded.get(), CMSG_RECIPIENT_INFO_PARAM, i);
    ASSERT_FALSE(recipientInfo.empty());
    EXPECT_TRUE(CertCompareCertificate(kEncoding, reinterpret_cast<CERT_INFO*>(recipientInfo.data()),
                                       recipients[i].context->pCertInfo));
    DWORD error = 0;
    EXPECT_EQ(Develope(message, recipients[i], i, &error), kSecret) << std::hex << error;
  }
  DWORD size = 0;
  // A signer count has no meaning for an enveloped message, so the query must fail.
  EXPECT_FALSE(CryptMsgGetParam(decoded.get(), CMSG_SIGNER_COUNT_PARAM, 0, nullptr, &size));
  EXPECT_FALSE(CryptMsgGetParam(decoded.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size)) << "not decrypted yet";
}

TEST(EnvelopedMessage, ReadsOpenSslMessages) {
  WriteBytes(FixturePath("secret.bin"), kSecret);
  // Without -binary openssl would turn the final newline into CR LF, and the decrypted bytes would
  // differ from kSecret.
  ASSERT_EQ(OpenSsl("cms -encrypt -binary -gost89 -outform DER -in secret.bin -out env.der pki/ee256.pem "
                    "pki/ee2001.pem"),
            0);
  Bytes message = ReadBytes(FixturePath("env.der"));
  Signer ee256 = OpenSigner("ee256");
  Signer ee2001 = OpenSigner("ee2001");
  DWORD index256 = RecipientIndex(message, ee256);
  DWORD index2001 = RecipientIndex(message, ee2001);
  // With two recipients, an index of 2 would mean not found.
  ASSERT_LT(index256, 2u);
  ASSERT_LT(index2001, 2u);
  // The third case offers a key against the other recipient's entry; the fourth uses index 5 where
  // only 0 and 1 exist.
  struct Case {
    const Signer* key;
    DWORD index;
    bool opens;
  } cases[] = {
      {&ee256, index256, true}, {&ee2001, index2001, true}, {&ee2001, index256, false}, {&ee256, 5, false}};
  for (const Case& c : cases) {
    DWORD error = 0;
    Bytes plain = Develope(message, *c.key, c.index, &error);
    // A refused decryption returns empty bytes, which differ from kSecret and so match opens ==
    // false.
    EXPECT_EQ(plain == kSecret, c.opens) << c.index;
    if (!c.opens) {
      EXPECT_NE(error, 0u);
    }
  }
}

TEST(EnvelopedMessage, UnknownCipherIsRefused) {
  Signer recipient = OpenSigner("ee256");
  CERT_INFO* infos[] = {recipient.context->pCertInfo};
  CMSG_ENVELOPED_ENCODE_INFO info = {};
  info.cbSize = sizeof info;
  info.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>("1.2.3.4");
  info.cRecipients = 1;
  info.rgpRecipients = infos;
  // The refusal must come at open, before any content is supplied. The recipient is a real one,
  // leaving the OID as the reason to fail.
  EXPECT_EQ(CryptMsgOpenToEncode(kEncoding, 0, CMSG_ENVELOPED, &info, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_UNKNOWN_ALGO);
}

TEST(HashedMessage, OpenSslVerifiesOurDigestsAndWeReadItsOwn) {
  struct Case {
    const char* oid;
    const char* opensslName;
  } cases[] = {{"1.2.643.2.2.9", "md_gost94"},
               {"1.2.643.7.1.1.2.2", "md_gost12_256"},
               {"1.2.643.7.1.1.2.3", "md_gost12_512"},
               {"1.3.14.3.2.26", "sha1"}};
  WriteBytes(FixturePath("data.bin"), kSecret);
  for (const Case& c : cases) {
    for (DWORD flags : {0u, CMSG_DETACHED_FLAG}) {
      CMSG_HASHED_ENCODE_INFO info = {};
      info.cbSize = sizeof info;
      info.HashAlgorithm.pszObjId = const_cast<char*>(c.oid);
      Bytes message = EncodeMessage(CMSG_HASHED, flags, &info, kSecret);
      ASSERT_FALSE(message.empty()) << c.oid;
      WriteBytes(FixturePath("digest.der"), message);
      // A detached message carries only the digest, so openssl needs the data from a separate
      // file.
      std::string content = flags ? " -content data.bin" : "";
      EXPECT_EQ(OpenSsl("cms -digest_verify -binary -inform DER -in digest.der -out /dev/null" + content), 0)
          << c.oid << " flags " << flags;
    }
    ASSERT_EQ(OpenSsl(std::string("cms -digest_create -binary -outform DER -in data.bin -out od.der -md ") +
                      c.opensslName),
              0);
    Message decoded = DecodeMessage(ReadBytes(FixturePath("od.der")));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(ParamDword(decoded.get(), CMSG_TYPE_PARAM), CMSG_HASHED);
    EXPECT_EQ(ParamBytes(decoded.get(), CMSG_CONTENT_PARAM), kSecret);
  }
}

}  // namespace
}  // namespace msgtest
