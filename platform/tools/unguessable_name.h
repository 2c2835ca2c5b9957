// Names of files and folders the tools make anew beside what they replace
// or build (mavikadm's temporary files and building folders, the example
// host's new version of its output): a suffix nobody can guess, so that
// another account cannot put something of its own there first. Only the
// O_EXCL or mkdir of the caller keeps a name apart; a taken one is tried
// again.
#ifndef TOOLS_UNGUESSABLE_NAME_H
#define TOOLS_UNGUESSABLE_NAME_H

#include <cstddef>
#include <string>

namespace names {

// The characters of a suffix, and its length.
inline constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr size_t kSuffixSize = 6;

// kSuffixSize letters or digits from the system's random bytes (from the
// clock, should the system give none).
std::string UnguessableSuffix();

}  // namespace names

#endif
