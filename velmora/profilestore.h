// Certificate stores named by a record's profile or an address-book text,
// for the operations that open them without a signer selection.
#ifndef VELMORA_PROFILESTORE_H
#define VELMORA_PROFILESTORE_H

#include <mavik/wincrypt.h>
#include <velmora/ssf.h>

namespace velmora {

// The address book of SsfVerify and SsfEnvelope: the current user's
// "Addressbook" for an empty text, else the store the text names by the
// profile rule. Null when it does not open.
HCERTSTORE openAddressBook(const SAP_B8* text, SsfOctetlen length);

// The store of a recipient's profile: the current user's "My" for an empty
// profile, else the store the profile names. Null when it does not open.
HCERTSTORE openRecipientStore(const SigRcpSsfInformation& record);

}  // namespace velmora

#endif
