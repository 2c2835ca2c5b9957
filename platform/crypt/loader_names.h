// What the kernel and the loader look up by name to start an ELF program:
// its loader, the folders it names for its libraries and the libraries it
// needs, read from the file itself, which is hostile input: every read is
// bounded and every offset checked, and the cost is linear in the file.
#ifndef MAVIK_LOADER_NAMES_H
#define MAVIK_LOADER_NAMES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mavik {

// How the system runs a file that is no script.
enum class ProgramFormat {
  other,     // no ELF file: the system hands it to a program registered for its format, if any
  otherElf,  // an ELF file the system does not run as a program of this machine's kind as it is
  elf,       // an ELF program (or library) of this machine's kind
};

// The names of an ELF file as written in it.
struct LoaderNames {
  ProgramFormat format = ProgramFormat::other;
  // PT_INTERP, which the kernel opens by that name: none for a program
  // linked with all it uses.
  std::optional<std::string> loader;
  // Each element of DT_RPATH and DT_RUNPATH (split at ':'; an empty one
  // kept), where the loader looks for a library named without a '/'.
  std::vector<std::string> folders;
  // Each library the loader loads for it: DT_NEEDED, DT_AUXILIARY and
  // DT_FILTER, and the elements of DT_AUDIT and DT_DEPAUDIT.
  std::vector<std::string> libraries;
};

// The names of the ELF file read from the descriptor `file` (by pread,
// from its start). The dynamic section is read where the loader reads it,
// at the address of PT_DYNAMIC as a PT_LOAD segment maps the file there,
// up to its DT_NULL; its strings at DT_STRTAB, mapped so too. Empty, or why
// the file could not be read (an errno's words) or why what the loader
// would follow cannot be told from it (a sentence's part: "its dynamic
// section ends past its segment").
std::string ReadLoaderNames(int file, LoaderNames& names);

// `text` (a library folder or a library's name) with the dynamic string
// tokens the loader expands replaced as it replaces them: $ORIGIN and
// ${ORIGIN} by `origin`, the folder of the object that names it (null:
// not known); a '$' that starts no token stays. False with `why` (a
// sentence's part: "names $LIB, …") where the result cannot be told:
// $ORIGIN without `origin`, $LIB and $PLATFORM, which the loader takes
// from how it was built and from the processor.
bool ExpandTokens(const std::string& text, const std::string* origin, std::string& expanded, std::string& why);

// The `size` bytes of `file` at `offset`, read by pread: false where it has
// fewer (`why` left empty) or cannot be read (`why` says why).
bool ReadFileAt(int file, void* into, size_t size, uint64_t offset, std::string& why);

}  // namespace mavik

#endif
