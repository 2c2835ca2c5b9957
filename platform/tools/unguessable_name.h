// Names of files and folders the tools make anew beside what they replace
// or build (mavikadm's temporary files and building folders, the example
// host's new version of its output): a suffix nobody can guess, so that
// another account cannot put something of its own there first. Only the
// O_EXCL or mkdir of the caller keeps a name apart; a taken one is tried
// again.
#ifndef TOOLS_UNGUESSABLE_NAME_H
#define TOOLS_UNGUESSABLE_NAME_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace names {

// The characters of a suffix, and its length.
inline constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr size_t kSuffixSize = 6;

// kSuffixSize letters or digits from the system's random bytes (from the
// clock, should the system give none).
std::string UnguessableSuffix();

// How many suffixes are tried before a name is given up as taken.
inline constexpr int kAttempts = 100;

// Makes a new file `stem` "." suffix in the folder `folder` for writing,
// with `mode`, never through a link or a file someone put there, trying
// another suffix while one is taken: its descriptor (close-on-exec), with
// its name in `name`; or -1 with errno set. A caller that must not leave
// the file behind registers it before it lets a signal end it.
int MakeUnguessableFile(int folder, const std::string& stem, mode_t mode, std::string& name);

}  // namespace names

#endif
