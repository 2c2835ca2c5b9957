/*
 * Runs the shared message steps over caller-owned handles and blocks. A decode opens one handle
 * and feeds it the message first and the detached content second, stopping at the first refusal.
 * Parameter reads ask for the size, allocate, then read, so the caller never guesses a length.
 */
#include "message.h"

namespace velmora {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

}  // namespace

Decoding decodeMessage(MessageHandle& message, DWORD flags, const SAP_B8* encoded, SsfOctetlen encodedLength,
                       const SAP_B8* content, SsfOctetlen contentLength) {
  // The new handle is opened before the owner lets go of its old one. After a refused update it
  // stays open in the caller's owner.
  message.reset(CryptMsgOpenToDecode(kEncoding, flags, 0, 0, nullptr, nullptr));
  if (!message) return Decoding::notOpened;
  if (!CryptMsgUpdate(message.get(), encoded, static_cast<DWORD>(encodedLength), TRUE)) return Decoding::messageRefused;
  if (content != nullptr && !CryptMsgUpdate(message.get(), content, static_cast<DWORD>(contentLength), TRUE)) {
    return Decoding::contentRefused;
  }
  return Decoding::done;
}

ReadOut readMessageParam(HCRYPTMSG message, DWORD param, OutputBlock& block) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, param, 0, nullptr, &size)) return ReadOut::sizeFailed;
  if (!block.allocate(size)) return ReadOut::noMemory;
  if (!CryptMsgGetParam(message, param, 0, block.get(), &size)) return ReadOut::readFailed;
  // The second call rewrites size with the bytes it wrote, so the block reports that length.
  block.resize(size);
  return ReadOut::done;
}

HCERTSTORE openMessageStore(HCRYPTMSG message) {
  return CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message);
}

bool readIndexedParam(HCRYPTMSG message, DWORD param, DWORD index, std::vector<BYTE>& value) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, param, index, nullptr, &size)) return false;
  value.assign(size, 0);
  if (!CryptMsgGetParam(message, param, index, value.data(), &size)) return false;
  value.resize(size);
  return true;
}

}  // namespace velmora
