#include "loader_names.h"

#include <elf.h>
#include <link.h>  // ElfW
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace mavik {
namespace {

// The kind of ELF program this machine runs as it is.
#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#elif defined(__riscv)
constexpr int kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr int kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr int kMachine = EM_S390;
#else
constexpr int kMachine = EM_NONE;  // none is known: no file is taken for a program of this machine's
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr int kByteOrder = ELFDATA2LSB;
#else
constexpr int kByteOrder = ELFDATA2MSB;
#endif
constexpr int kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
// The most program headers the system reads (64 KiB of them).
constexpr size_t kMostProgramHeaders = 65536 / sizeof(ElfW(Phdr));
// The longest loader name the kernel takes, its zero byte included.
constexpr ElfW(Xword) kLongestLoaderName = 4096;
// The longest name or list of folders read, its zero byte included.
constexpr ElfW(Addr) kLongestString = 65536;
// The most of a string table read, and of the strings taken from it; the
// most dynamic entries taken (a program has tens), and read at once.
constexpr ElfW(Addr) kMostStrings = ElfW(Addr){16} << 20;
constexpr size_t kMostEntries = 65536;
constexpr size_t kEntriesAtOnce = 256;

// Where the file is in memory once the loader has mapped it: its PT_LOAD
// segments, each `p_memsz` bytes at `p_vaddr`, of which the first
// `p_filesz` are the file's from `p_offset` and the rest zero.
class Mapped {
 public:
  Mapped(int file, std::vector<ElfW(Phdr)> loads) : file_(file), loads_(std::move(loads)) {}

  // The bytes at `address`, `size` of them or as many as its segment maps
  // there: false where no segment maps `address`, or the file cannot be
  // read (`why` set).
  bool Read(ElfW(Addr) address, ElfW(Addr) size, std::string& bytes, std::string& why) const {
    const auto segment = std::find_if(loads_.begin(), loads_.end(), [address](const ElfW(Phdr)& load) {
      return address >= load.p_vaddr && address - load.p_vaddr < load.p_memsz;
    });
    if (segment == loads_.end()) return false;
    const ElfW(Addr) into = address - segment->p_vaddr;
    bytes.assign(std::min(size, segment->p_memsz - into), '\0');
    if (into >= segment->p_filesz) return true;
    const size_t inFile = std::min<ElfW(Addr)>(bytes.size(), segment->p_filesz - into);
    if (segment->p_offset > std::numeric_limits<ElfW(Off)>::max() - into) return false;
    if (!ReadFileAt(file_, bytes.data(), inFile, segment->p_offset + into, why)) {
      if (why.empty()) why = "a segment of it ends past the file";
      return false;
    }
    return true;
  }

 private:
  int file_;
  std::vector<ElfW(Phdr)> loads_;
};

// The dynamic entries at `address`, up to DT_NULL, as the loader reads
// them; false with `why` where they run past their segment.
bool ReadDynamic(const Mapped& mapped, ElfW(Addr) address, std::vector<ElfW(Dyn)>& entries, std::string& why) {
  std::string block;
  for (bool first = true;; first = false) {
    if (!mapped.Read(address, kEntriesAtOnce * sizeof(ElfW(Dyn)), block, why) || block.size() < sizeof(ElfW(Dyn))) {
      if (why.empty())
        why = first ? "its dynamic section lies where no segment maps the file"
                    : "its dynamic section has no end (DT_NULL) within its segment";
      return false;
    }
    for (size_t at = 0; at + sizeof(ElfW(Dyn)) <= block.size(); at += sizeof(ElfW(Dyn))) {
      ElfW(Dyn) entry;
      std::memcpy(&entry, block.data() + at, sizeof entry);
      if (entry.d_tag == DT_NULL) return true;
      if (entries.size() == kMostEntries) {
        why = "its dynamic section has more than 65536 entries";
        return false;
      }
      entries.push_back(entry);
    }
    address += block.size() / sizeof(ElfW(Dyn)) * sizeof(ElfW(Dyn));
  }
}

// Splits a list of the loader's at ':', an empty element kept.
void SplitInto(const std::string& list, std::vector<std::string>& elements) {
  for (size_t start = 0;;) {
    const size_t colon = list.find(':', start);
    elements.push_back(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) return;
    start = colon + 1;
  }
}

// The strings of the dynamic entries that name what the loader follows.
std::string ReadStrings(const Mapped& mapped, const std::vector<ElfW(Dyn)>& entries, LoaderNames& names) {
  std::optional<ElfW(Addr)> table;
  ElfW(Addr) farthest = 0;
  bool named = false;
  for (const ElfW(Dyn)& entry : entries) {
    switch (entry.d_tag) {
      case DT_STRTAB:
        table = entry.d_un.d_ptr;
        break;
      case DT_NEEDED: case DT_AUXILIARY: case DT_FILTER: case DT_AUDIT: case DT_DEPAUDIT: case DT_RPATH:
      case DT_RUNPATH:
        named = true;
        farthest = std::max<ElfW(Addr)>(farthest, entry.d_un.d_val);
        break;
      default:
        break;
    }
  }
  if (!named) return std::string();
  if (!table) return "it names libraries but has no string table (DT_STRTAB)";
  if (farthest >= kMostStrings) return "it names a string past the first 16 MiB of its string table";
  // Read as far as the last string can reach; the loader reads the table
  // as it is mapped, past DT_STRSZ as well.
  std::string strings;
  std::string why;
  if (!mapped.Read(*table, farthest + kLongestString, strings, why)) {
    if (why.empty()) why = "its string table lies where no segment maps the file";
    return why;
  }
  size_t taken = 0;
  for (const ElfW(Dyn)& entry : entries) {
    const ElfW(Sxword) tag = entry.d_tag;
    if (tag != DT_NEEDED && tag != DT_AUXILIARY && tag != DT_FILTER && tag != DT_AUDIT && tag != DT_DEPAUDIT &&
        tag != DT_RPATH && tag != DT_RUNPATH)
      continue;
    const ElfW(Addr) start = entry.d_un.d_val;
    const char* begin = strings.data() + std::min<ElfW(Addr)>(start, strings.size());
    const void* end = start < strings.size()
                          ? std::memchr(begin, '\0', std::min<size_t>(kLongestString, strings.size() - start))
                          : nullptr;
    if (end == nullptr) return "a string it names does not end within 64 KiB inside its segment";
    const std::string text(begin, static_cast<const char*>(end));
    // Each is scanned and copied once: what they come to bounds the work.
    taken += text.size() + 1;
    if (taken > kMostStrings) return "the strings it names come to more than 16 MiB";
    if (tag == DT_RPATH || tag == DT_RUNPATH) {
      SplitInto(text, names.folders);
    } else if (tag == DT_AUDIT || tag == DT_DEPAUDIT) {
      SplitInto(text, names.libraries);
    } else {
      names.libraries.push_back(text);
    }
  }
  return std::string();
}

// The length of the dynamic string token `name` at `at` of `text` (just
// past its '$') as the loader takes it: NAME followed by no letter, digit
// or '_', or {NAME}; 0 where there is none.
size_t TokenAt(const std::string& text, size_t at, const char* name) {
  const size_t length = std::strlen(name);
  if (at < text.size() && text[at] == '{')
    return text.compare(at + 1, length, name) == 0 && text.compare(at + 1 + length, 1, "}") == 0 ? length + 2 : 0;
  if (text.compare(at, length, name) != 0) return 0;
  const char next = at + length < text.size() ? text[at + length] : '\0';
  const bool inName = (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || (next >= '0' && next <= '9') ||
                      next == '_';
  return inName ? 0 : length;
}

// Why what the file's segments map cannot be told from the file, or empty.
// The system maps each PT_LOAD segment in whole pages, in turn, over what
// the ones before it mapped: a segment that shares a page with another
// would show the loader there what a reader of the file does not see.
std::string SharedPageFault(std::vector<ElfW(Phdr)> loads) {
  const auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
  std::sort(loads.begin(), loads.end(),
            [](const ElfW(Phdr)& a, const ElfW(Phdr)& b) { return a.p_vaddr < b.p_vaddr; });
  ElfW(Addr) mappedTo = 0;  // where the pages of the segments before end
  for (size_t i = 0; i < loads.size(); ++i) {
    const ElfW(Phdr)& load = loads[i];
    constexpr ElfW(Addr) kLast = std::numeric_limits<ElfW(Addr)>::max();
    if (load.p_vaddr > kLast - page || load.p_memsz > kLast - page - load.p_vaddr)
      return "a segment of it (PT_LOAD) ends past the last address";
    if (i > 0 && load.p_vaddr / page * page < mappedTo)
      return "two of its loaded segments (PT_LOAD) share a page of memory";
    mappedTo = (load.p_vaddr + load.p_memsz + page - 1) / page * page;
  }
  return std::string();
}

// Why the program headers that the loader reads cannot be told from the
// file's, or empty. The loader of a program reads them from memory, where
// the kernel says they are: where the last PT_LOAD segment that holds the
// file's headers maps them (the first, before Linux 5.18); and it takes
// the program's load address from PT_PHDR, which must name that address.
std::string HeadersFault(const ElfW(Ehdr)& header, const std::vector<ElfW(Phdr)>& headers) {
  const ElfW(Phdr)* first = nullptr;
  const ElfW(Phdr)* holding = nullptr;
  for (const ElfW(Phdr)& entry : headers) {
    if (entry.p_type != PT_LOAD) continue;
    if (first == nullptr) first = &entry;
    if (entry.p_offset <= header.e_phoff && header.e_phoff - entry.p_offset < entry.p_filesz) holding = &entry;
  }
  const ElfW(Off) size = headers.size() * sizeof(ElfW(Phdr));
  if (holding == nullptr || holding->p_filesz - (header.e_phoff - holding->p_offset) < size)
    return "its program headers are not all in a segment (PT_LOAD) that maps them where the loader reads them";
  const ElfW(Addr) address = header.e_phoff - holding->p_offset + holding->p_vaddr;
  if (first->p_vaddr - first->p_offset + header.e_phoff != address)
    return "its program headers are mapped at another address than its first segment (PT_LOAD) places them";
  for (const ElfW(Phdr)& entry : headers)
    if (entry.p_type == PT_PHDR && entry.p_vaddr != address)
      return "its PT_PHDR names another address than the one its program headers are mapped at, from which the "
             "loader would take another load address";
  return std::string();
}

}  // namespace

std::string ReadLoaderNames(int file, LoaderNames& names) {
  names = LoaderNames();
  std::string why;
  ElfW(Ehdr) header;
  if (!ReadFileAt(file, &header, sizeof header, 0, why)) return why;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return std::string();
  names.format = ProgramFormat::otherElf;
  if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kByteOrder || header.e_machine != kMachine ||
      (header.e_type != ET_EXEC && header.e_type != ET_DYN) || header.e_phentsize != sizeof(ElfW(Phdr)) ||
      header.e_phnum == 0 || header.e_phnum > kMostProgramHeaders)
    return std::string();
  std::vector<ElfW(Phdr)> programHeaders(header.e_phnum);
  if (!ReadFileAt(file, programHeaders.data(), programHeaders.size() * sizeof(ElfW(Phdr)), header.e_phoff, why))
    return why;
  std::vector<ElfW(Phdr)> loads;
  std::optional<ElfW(Addr)> dynamic;
  std::optional<std::string> loader;
  for (const ElfW(Phdr)& entry : programHeaders) {
    if (entry.p_type == PT_LOAD) {
      if (entry.p_filesz > entry.p_memsz) return std::string();
      loads.push_back(entry);
    } else if (entry.p_type == PT_DYNAMIC) {
      // The loader takes the last one, where a reader of the file may take
      // the first: what it would load is not told by one of them alone.
      if (dynamic) return "it has more than one dynamic segment (PT_DYNAMIC)";
      dynamic = entry.p_vaddr;
    } else if (entry.p_type == PT_INTERP && !loader) {
      // The kernel takes the first, as a name of its own length that ends
      // in a zero byte, up to its first, and runs nothing else.
      if (entry.p_filesz < 2 || entry.p_filesz > kLongestLoaderName) return std::string();
      loader.emplace(entry.p_filesz, '\0');
      if (!ReadFileAt(file, loader->data(), loader->size(), entry.p_offset, why) || loader->back() != '\0') return why;
      loader->resize(std::strlen(loader->c_str()));
    }
  }
  names.format = ProgramFormat::elf;
  names.loader = std::move(loader);
  if (!names.loader && !dynamic) return std::string();
  if (std::string fault = SharedPageFault(loads); !fault.empty()) return fault;
  if (names.loader)
    if (std::string fault = HeadersFault(header, programHeaders); !fault.empty()) return fault;
  if (!dynamic) return std::string();
  const Mapped mapped(file, std::move(loads));
  std::vector<ElfW(Dyn)> entries;
  if (!ReadDynamic(mapped, *dynamic, entries, why)) return why;
  return ReadStrings(mapped, entries, names);
}

bool ReadFileAt(int file, void* into, size_t size, uint64_t offset, std::string& why) {
  constexpr auto kLastOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kLastOffset || size > kLastOffset - offset) return false;
  size_t used = 0;
  while (used < size) {
    const ssize_t got = pread(file, static_cast<char*>(into) + used, size - used, static_cast<off_t>(offset + used));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (got == 0) return false;
    used += static_cast<size_t>(got);
  }
  return true;
}

bool ExpandTokens(const std::string& text, const std::string* origin, std::string& expanded, std::string& why) {
  expanded.clear();
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '$') {
      expanded += text[at];
      continue;
    }
    if (const size_t length = TokenAt(text, at + 1, "ORIGIN"); length != 0) {
      if (origin == nullptr) {
        why = "names $ORIGIN";
        return false;
      }
      expanded += *origin;
      at += length;
      continue;
    }
    for (const char* name : {"PLATFORM", "LIB"}) {
      if (TokenAt(text, at + 1, name) != 0) {
        why = std::string("names $") + name +
              ", which the loader expands as it was built and for the processor it runs on: the folder it would use "
              "cannot be told";
        return false;
      }
    }
    expanded += '$';
  }
  return true;
}

}  // namespace mavik
