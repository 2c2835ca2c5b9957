// The message steps the SSF operations share: decoding a message (and its
// detached content) into a handle, and reading a parameter of unknown size.
#ifndef VELMORA_MESSAGE_H
#define VELMORA_MESSAGE_H

#include <velmora/ssf.h>

#include <mavik/wincrypt.h>

#include <vector>

#include "handle_owners.h"

namespace velmora {

// The step of a decoding that failed; the operation traces and answers it.
enum class Decoding { done, notOpened, messageRefused, contentRefused };

// Opens a decode handle with `flags` (0, or CMSG_DETACHED_FLAG) into
// `message` and gives it the message, then the detached content when there
// is one, each as a final update.
Decoding decodeMessage(MessageHandle& message, DWORD flags, const SAP_B8* encoded, SsfOctetlen encodedLength,
                       const SAP_B8* content = nullptr, SsfOctetlen contentLength = 0);

// Reads a message parameter of unknown size (content, encoded message) into
// a block for the host: the size first, then the bytes; which step failed
// decides the operation's result.
enum class ReadOut { done, sizeFailed, noMemory, readFailed };
ReadOut readMessageParam(HCRYPTMSG message, DWORD param, OutputBlock& block);

// The store of a decoded message's certificates and the CRLs of its crls
// field, the evidence besides the stores that a signer's chain is built
// with; null when it does not open.
HCERTSTORE openMessageStore(HCRYPTMSG message);

// An indexed message parameter (signer or recipient information, a carried
// certificate) in a zero-filled buffer of its own; false when a call fails.
bool readIndexedParam(HCRYPTMSG message, DWORD param, DWORD index, std::vector<BYTE>& value);

}  // namespace velmora

#endif
