// Signer and recipient records and their lists. These functions write no
// trace: hosts call them freely around the SSF operations.
#include <velmora/ssf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "handle_owners.h"
#include "records.h"

namespace {

// A counted copy of `length` bytes in a block of its own; null for an empty
// string. `failed` turns true when a block could not be had.
SAP_B8* copyCounted(const SAP_B8* text, SsfOctetlen length, bool& failed) {
  if (length <= 0) return nullptr;
  velmora::OutputBlock block;
  // The flag is raised here but never lowered, so one variable can gather the outcome of several
  // copies in a row.
  if (!block.copyOf(text, static_cast<size_t>(length))) failed = true;
  return block.release();
}

// The names are string literals and must not be freed. A value outside the list still gets a text,
// so printing a record never fails because of its result.
const char* resultName(SAPRETURN result) {
  switch (result) {
    case SSF_API_SIGRCP_OK: return "OK";
    case SSF_API_SIGRCP_INVALID_NAMESPACE: return "INVALID_NAMESPACE";
    case SSF_API_SIGRCP_UNKNOWN: return "UNKNOWN";
    case SSF_API_SIGRCP_UNKNOWN_PROFILE: return "UNKNOWN_PROFILE";
    case SSF_API_SIGRCP_INVALID_PROFILE: return "INVALID_PROFILE";
    case SSF_API_SIGRCP_INVALID_PASSWORD: return "INVALID_PASSWORD";
    case SSF_API_SIGRCP_NOCERTIFICATE: return "NOCERTIFICATE";
    case SSF_API_SIGRCP_NOT_OK: return "NOT_OK";
    case SSF_API_SIGRCP_UNDEFINED: return "UNDEFINED";
    default: return "UNKNOWN RESULT ???";
  }
}

// Appends a printf-formatted piece; false when memory ran out.
bool appendFormatted(std::string& text, const char* format, int precision, const SAP_B8* bytes, int length) {
  // The first pass only measures. For the Id line with the three bytes ABC the result is 20: 12
  // for the label, 3 for the id, 4 for the length in brackets with its space, and 1 for the
  // newline. The precision bounds the read, so the bytes need no terminating zero.
  const int size = std::snprintf(nullptr, 0, format, precision, reinterpret_cast<const char*>(bytes), length);
  if (size < 0) return false;
  // One byte more than measured, for the zero that snprintf writes; the resize below drops it
  // again. If memory runs out here, std::bad_alloc leaves this function and printRecord turns it
  // into false.
  std::string piece(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(&piece[0], piece.size(), format, precision, reinterpret_cast<const char*>(bytes), length);
  piece.resize(static_cast<size_t>(size));
  text += piece;
  return true;
}

// Hands a text to the host as a malloc'd block with one terminating zero
// that the length does not count.
SAPRETURN handOut(const std::string& text, SAP_B8** output, SsfOctetlen* outputLength) {
  velmora::OutputBlock block;
  if (!block.copyOf(text.c_str(), text.size() + 1)) return SSF_API_INFO_NOMEMORY;
  // The block's own size would count the zero, so the length is set separately: a text of 20
  // characters gives a block of 21 bytes and a length of 20.
  block.handTo(output, nullptr);
  *outputLength = static_cast<SsfOctetlen>(text.size());
  return SSF_API_OK;
}

}  // namespace

namespace velmora {

// The length must be that of the block, since it bounds the wipe. With a length of 0 nothing is
// overwritten, but the block is still freed.
void wipeAndFree(SAP_B8* secret, SsfOctetlen length) {
  if (secret == nullptr) return;
  // The volatile stores keep the compiler from dropping the wipe before free.
  volatile SAP_B8* bytes = secret;
  for (SsfOctetlen i = 0; i < length; ++i) bytes[i] = ' ';
  std::free(secret);
}

// Frees the record with the strings it owns, so the record must not be null. Null strings are
// fine, which lets a half-built record be released. strSigRcpPasswordL must already match the
// password block, because the wipe goes by it.
void releaseRecord(SigRcpSsfInformation* record) {
  std::free(record->strSigRcpId);
  std::free(record->strSigRcpReserved);
  std::free(record->strSigRcpProfile);
  wipeAndFree(record->strSigRcpPassword, record->strSigRcpPasswordL);
  std::free(record);
}

// Adds to the text already there. Fields of length 0 get no line, and the password is left out
// altogether. After a false return the text may hold part of the record, so callers drop it.
bool printRecord(const SigRcpSsfInformation& record, std::string& text) {
  try {
    text += "Signer/Recipient Security Information :\n";
    if (record.strSigRcpIdL > 0 &&
        !appendFormatted(text, "Id        : %.*s (%d)\n", record.strSigRcpIdL, record.strSigRcpId, record.strSigRcpIdL)) {
      return false;
    }
    if (record.strSigRcpReservedL > 0 &&
        !appendFormatted(text, "Reserved  : %.*s (%d)\n", record.strSigRcpReservedL, record.strSigRcpReserved,
                         record.strSigRcpReservedL)) {
      return false;
    }
    if (record.strSigRcpProfileL > 0 &&
        !appendFormatted(text, "Profile   : %.*s (%d)\n", record.strSigRcpProfileL, record.strSigRcpProfile,
                         record.strSigRcpProfileL)) {
      return false;
    }
    text += "\n\nSigner/Recipient Result : ";
    text += resultName(record.sigRcpResult);
    text += "\n\n\n";
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace velmora

extern "C" {

// Builds a record that owns copies of the strings, so the host keeps its own buffers. The id is
// mandatory, while the other three strings may be empty but not negative in length. On every error
// the host's pointer is null.
SAPRETURN SsfNEWSigRcpSsfInfo(const SAP_B8* strSigRcpId, SsfOctetlen strSigRcpIdL, const SAP_B8* strSigRcpReserved,
                              SsfOctetlen strSigRcpReservedL, const SAP_B8* strSigRcpProfile,
                              SsfOctetlen strSigRcpProfileL, const SAP_B8* strSigRcpPassword,
                              SsfOctetlen strSigRcpPasswordL, SAPRETURN sigRcpResult, SigRcpSsfInformation** record) {
  *record = nullptr;
  if (strSigRcpIdL <= 0 || strSigRcpReservedL < 0 || strSigRcpProfileL < 0 || strSigRcpPasswordL < 0) {
    return SSF_API_INFO_INVALID_LENGTH;
  }
  // Zeroed memory makes the string pointers null from the start, as releaseRecord needs if a copy
  // below fails.
  auto* info = static_cast<SigRcpSsfInformation*>(std::calloc(1, sizeof(SigRcpSsfInformation)));
  if (info == nullptr) return SSF_API_INFO_NOMEMORY;

  bool failed = false;
  info->strSigRcpId = copyCounted(strSigRcpId, strSigRcpIdL, failed);
  info->strSigRcpReserved = copyCounted(strSigRcpReserved, strSigRcpReservedL, failed);
  info->strSigRcpProfile = copyCounted(strSigRcpProfile, strSigRcpProfileL, failed);
  info->strSigRcpPassword = copyCounted(strSigRcpPassword, strSigRcpPasswordL, failed);
  // Set ahead of the failure check because releaseRecord wipes the password by this length. If the
  // password was not copied the length is 0. The other lengths play no part in the release and can
  // wait.
  info->strSigRcpPasswordL = info->strSigRcpPassword != nullptr ? strSigRcpPasswordL : 0;
  if (failed) {
    velmora::releaseRecord(info);
    return SSF_API_INFO_NOMEMORY;
  }
  info->strSigRcpIdL = strSigRcpIdL;
  info->strSigRcpReservedL = strSigRcpReservedL;
  info->strSigRcpProfileL = strSigRcpProfileL;
  info->sigRcpResult = sigRcpResult;
  *record = info;
  return SSF_API_OK;
}

// The host's pointer is cleared, so a second call returns SSF_API_INFO_NORECORD instead of freeing
// again. A record that is in a list must not be deleted this way, since its node would keep
// pointing at freed memory.
SAPRETURN SsfDELSigRcpSsfInfo(SigRcpSsfInformation** record) {
  if (*record == nullptr) return SSF_API_INFO_NORECORD;
  velmora::releaseRecord(*record);
  *record = nullptr;
  return SSF_API_OK;
}

// The list takes over the record itself, not a copy: SsfDELSigRcpSsfInfoList will free it, so the
// same record must not be inserted twice. If the insertion fails, the record stays with the
// caller.
SAPRETURN SsfINSSigRcpSsfInfo(SigRcpSsfInformation* record, SigRcpSsfInformationListStruct** list) {
  if (record == nullptr) return SSF_API_INFO_NORECORD;
  auto* node = static_cast<SigRcpSsfInformationListStruct*>(std::malloc(sizeof(SigRcpSsfInformationListStruct)));
  if (node == nullptr) return SSF_API_INFO_NOMEMORY;
  node->next = nullptr;
  node->info = record;
  // Walking the address of each link, not the nodes, lets an empty list need no special case: the
  // new node is then stored in the host's head pointer.
  SigRcpSsfInformationListStruct** tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  return SSF_API_OK;
}

SAPRETURN SsfDELSigRcpSsfInfoList(SigRcpSsfInformationListStruct** list) {
  if (*list == nullptr) return SSF_API_INFO_NOLIST;
  for (SigRcpSsfInformationListStruct* node = *list; node != nullptr;) {
    // Read before the node is freed, because the link is gone afterwards.
    SigRcpSsfInformationListStruct* next = node->next;
    // The records go with their nodes, so pointers to them that the host still holds become
    // invalid. A node without a record is accepted.
    if (node->info != nullptr) velmora::releaseRecord(node->info);
    std::free(node);
    node = next;
  }
  *list = nullptr;
  return SSF_API_OK;
}

// The text is handed out as a block the host must release, and the outputs are written only on
// success.
SAPRETURN SsfPRISigRcpSsfInfo(SigRcpSsfInformation* record, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  if (record == nullptr) return SSF_API_INFO_NORECORD;
  std::string text;
  if (!velmora::printRecord(*record, text)) return SSF_API_INFO_NOMEMORY;
  return handOut(text, ostrOutputData, ostrOutputDataL);
}

SAPRETURN SsfPRISigRcpSsfInfoList(SigRcpSsfInformationListStruct* list, SAP_B8** ostrOutputData,
                                  SsfOctetlen* ostrOutputDataL) {
  if (list == nullptr) return SSF_API_INFO_NOLIST;
  // Covers the string work of this function, so that running out of memory becomes a result code
  // and no exception crosses the C interface.
  try {
    std::string text = "SIGNER/RECIPIENT SECURITY INFORMATION LIST :\n\n";
    int number = 1;
    // Numbers start at 1. The text is handed out only after the last node, so a node without a
    // record fails the whole call and no partial list reaches the host.
    for (const SigRcpSsfInformationListStruct* node = list; node != nullptr; node = node->next, ++number) {
      if (node->info == nullptr) return SSF_API_INFO_NORECORD;
      std::string record;
      if (!velmora::printRecord(*node->info, record)) return SSF_API_INFO_NOMEMORY;
      text += "=============\n";
      text += "Signer/Recipient : " + std::to_string(number) + "\n";
      text += "=============\n";
      text += record;
    }
    return handOut(text, ostrOutputData, ostrOutputDataL);
  } catch (const std::bad_alloc&) {
    return SSF_API_INFO_NOMEMORY;
  }
}
}
