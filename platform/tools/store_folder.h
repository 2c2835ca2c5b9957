// The platform's view of the stores and containers mavikadm writes: the
// folders the platform would refuse to read from, and a store it would
// refuse for a file in it, are refused before anything is written, with
// the platform's reason and how to mend it; a store goes into the folder
// the platform reads for its name.
#ifndef MAVIKADM_STORE_FOLDER_H
#define MAVIKADM_STORE_FOLDER_H

#include <string>

#include "command_line.h"
#include "file_changes.h"

namespace mavikadm {

// The modes of a location's stores: the machine's are readable by every
// account, a user's are private.
Modes StoreModes(mavik::Location location);

// The folders the platform would refuse to read from are refused before
// anything is written, with the platform's reason and how to mend it. A
// path that does not exist yet is fine when nothing on the way to it was
// refused: mavikadm makes the rest with its own modes.
// `real`, when given, is the path without links of one that passed, and
// empty for one that does not exist; `held`, when given, a descriptor
// (O_PATH) of the one that passed, for the caller to close, and -1 else.
std::string Refused(const char* what, const std::string& path, mavik::Guard guard, std::string* real = nullptr,
                    int* held = nullptr);

// Whether the platform reads the store of `target` as it is: its folders,
// and every file in it that the platform reads, whose refusal makes it
// refuse the whole store. A machine store that root writes is judged for
// every account that can reach the root, too: what they could not enter,
// list or read would keep it from them. What is wrong, or an empty text.
std::string JudgeStore(const Target& target);

// The root of `location`, made with the folders on the way to it when it
// is missing. Every account may enter a root mavikadm makes, since the
// machine's stores are in it whichever command made it; what is private
// (the user's stores, key containers) is private below it. What exists is
// judged as the platform judges the folders of `what`.
const Folder* OpenRoot(Changes& changes, const char* what, mavik::Location location, std::string& fault);

// The folder of the store of `target`, made with the folders on the way
// when it is missing: the root as OpenRoot makes it, and stores/ alike;
// the folder of the location and the store's with the location's modes.
// Commands that run at once take the lock of the stores folder first and
// hold it with `changes`, so that two that name one store in two cases use
// one folder and insertion numbers are given one command at a time; a
// command that cannot take the lock changes nothing. Null with what is
// wrong in `fault`.
const Folder* OpenStoreFolder(Changes& changes, const Target& target, std::string& fault);

// Whether the platform can list `folder`, as it does to read a store or
// its CRLs: what added there it would never see, or an empty text.
std::string Unlisted(const Folder& folder);

}  // namespace mavikadm

#endif
