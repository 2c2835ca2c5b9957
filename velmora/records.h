// Helpers over signer and recipient records shared by the SSF operations.
#ifndef VELMORA_RECORDS_H
#define VELMORA_RECORDS_H

#include <velmora/ssf.h>

#include <string>

namespace velmora {

// Overwrites a secret with blanks before its block goes back to the heap.
void wipeAndFree(SAP_B8* secret, SsfOctetlen length);

// Releases a record and its strings; the password is wiped first.
void releaseRecord(SigRcpSsfInformation* record);

// The printed text of one record; false when memory ran out.
bool printRecord(const SigRcpSsfInformation& record, std::string& text);

}  // namespace velmora

#endif
