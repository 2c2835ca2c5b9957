// What the kernel and the loader look up by name to start an ELF program,
// read from files made here: a small program of this machine's kind, and
// the same with each of its offsets, sizes and strings bent as a hostile
// file would bend them. What cannot be told is said, never guessed.
#include "loader_names.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>  // ElfW
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using mavik::ExpandTokens;
using mavik::LoaderNames;
using mavik::ProgramFormat;
using mavik::ReadLoaderNames;

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#else
constexpr int kMachine = EM_NONE;
#endif

// Where the one PT_LOAD segment maps the file.
constexpr ElfW(Addr) kBase = 0x400000;

// A dynamic program laid out as: its header, three program headers
// (PT_INTERP, PT_LOAD of the whole file at kBase, PT_DYNAMIC), the
// loader's name, the dynamic entries, the strings.
struct Program {
  ElfW(Ehdr) header{};
  ElfW(Phdr) interpreter{};
  ElfW(Phdr) load{};
  ElfW(Phdr) dynamicHeader{};
  std::string loader = std::string("/lib/ld.so") + '\0';
  std::vector<ElfW(Dyn)> dynamic;
  std::string strings;

  Program() {
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = kMachine;
    header.e_phoff = sizeof header;
    header.e_phentsize = sizeof(ElfW(Phdr));
    header.e_phnum = 3;
    interpreter.p_type = PT_INTERP;
    load.p_type = PT_LOAD;
    dynamicHeader.p_type = PT_DYNAMIC;
    strings = std::string(1, '\0');
  }

  // The offset of `text` in the strings, added.
  ElfW(Xword) String(const std::string& text) {
    const size_t at = strings.size();
    strings += text + '\0';
    return at;
  }
  void Entry(ElfW(Sxword) tag, ElfW(Xword) value) {
    ElfW(Dyn) entry{};
    entry.d_tag = tag;
    entry.d_un.d_val = value;
    dynamic.push_back(entry);
  }

  // The program's bytes, its offsets filled in unless `laid` is false.
  std::string Bytes(bool laid = true) {
    const size_t headers = sizeof header + 3 * sizeof(ElfW(Phdr));
    const size_t dynamicAt = headers + loader.size();
    const size_t stringsAt = dynamicAt + dynamic.size() * sizeof(ElfW(Dyn));
    if (laid) {
      interpreter.p_offset = headers;
      interpreter.p_filesz = loader.size();
      dynamicHeader.p_offset = dynamicAt;
      dynamicHeader.p_vaddr = kBase + dynamicAt;
      load.p_vaddr = kBase;
      load.p_filesz = load.p_memsz = stringsAt + strings.size();
      for (ElfW(Dyn)& entry : dynamic)
        if (entry.d_tag == DT_STRTAB && entry.d_un.d_ptr == 0) entry.d_un.d_ptr = kBase + stringsAt;
    }
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    for (const ElfW(Phdr)* entry : {&interpreter, &load, &dynamicHeader})
      bytes.append(reinterpret_cast<const char*>(entry), sizeof *entry);
    bytes += loader;
    bytes.append(reinterpret_cast<const char*>(dynamic.data()), dynamic.size() * sizeof(ElfW(Dyn)));
    return bytes + strings;
  }
};

// A program that needs libx.so and /opt/liby.so, with the library folders
// "a", "$ORIGIN/b", "" and "c", and audit libraries "p" and "q"; its
// DT_STRTAB is filled in by Program::Bytes.
Program Named() {
  Program program;
  program.Entry(DT_NEEDED, program.String("libx.so"));
  program.Entry(DT_NEEDED, program.String("/opt/liby.so"));
  program.Entry(DT_RUNPATH, program.String("a:$ORIGIN/b::c"));
  program.Entry(DT_AUDIT, program.String("p:q"));
  program.Entry(DT_STRTAB, 0);
  program.Entry(DT_NULL, 0);
  return program;
}

// The names read from `bytes`, as a file, with why they could not be.
std::string Read(const std::string& bytes, LoaderNames& names) {
  FILE* file = tmpfile();
  if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fflush(file) != 0) {
    ADD_FAILURE() << "cannot write a file";
    if (file != nullptr) fclose(file);
    return "unwritten";
  }
  const std::string why = ReadLoaderNames(fileno(file), names);
  fclose(file);
  return why;
}

TEST(LoaderNames, OfAProgram) {
  if (kMachine == EM_NONE) GTEST_SKIP() << "the programs are made for x86-64 and aarch64";
  Program named = Named();
  LoaderNames names;
  ASSERT_EQ(Read(named.Bytes(), names), "");
  EXPECT_EQ(names.format, ProgramFormat::elf);
  EXPECT_EQ(names.loader, std::optional<std::string>("/lib/ld.so"));
  EXPECT_EQ(names.folders, (std::vector<std::string>{"a", "$ORIGIN/b", "", "c"}));
  EXPECT_EQ(names.libraries, (std::vector<std::string>{"libx.so", "/opt/liby.so", "p", "q"}));
}

// Each case bends the named program (`bend`, on the program before it is
// laid out, or on its bytes) and expects its format, its loader and either
// the folders and libraries read or the words of what cannot be told.
TEST(LoaderNames, WhatCannotBeToldIsSaid) {
  if (kMachine == EM_NONE) GTEST_SKIP() << "the programs are made for x86-64 and aarch64";
  struct Case {
    const char* name;
    std::function<std::string(Program&)> bend;  // the bytes to read
    ProgramFormat format;
    std::optional<std::string> loader;
    std::string why;  // empty: the names of Named() are read
  };
  const auto laid = [](Program& program) { return program.Bytes(); };
  const std::optional<std::string> none;
  const std::optional<std::string> ld("/lib/ld.so");
  const std::string noEnd = "its dynamic section has no end (DT_NULL) within its segment";
  const std::string unended = "a string it names does not end within 64 KiB inside its segment";
  const Case cases[] = {
      {"as made", laid, ProgramFormat::elf, ld, ""},
      {"a script", [](Program&) { return std::string("#!/bin/sh\n"); }, ProgramFormat::other, none, ""},
      {"three bytes", [](Program&) { return std::string("\x7f" "EL"); }, ProgramFormat::other, none, ""},
      {"an ELF header cut short", [](Program& p) { return p.Bytes().substr(0, 20); }, ProgramFormat::other, none, ""},
      {"another machine's",
       [](Program& p) {
         p.header.e_machine = kMachine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
         return p.Bytes();
       },
       ProgramFormat::otherElf, none, ""},
      {"a relocatable object",
       [](Program& p) {
         p.header.e_type = ET_REL;
         return p.Bytes();
       },
       ProgramFormat::otherElf, none, ""},
      {"no program headers",
       [](Program& p) {
         p.header.e_phnum = 0;
         return p.Bytes();
       },
       ProgramFormat::otherElf, none, ""},
      {"program headers past the file",
       [](Program& p) {
         p.header.e_phoff = ~ElfW(Off){0} - 8;
         return p.Bytes();
       },
       ProgramFormat::otherElf, none, ""},
      {"a loader's name without its zero byte",
       [](Program& p) {
         p.loader = "/lib/ld.so";
         return p.Bytes();
       },
       ProgramFormat::otherElf, none, ""},
      {"a loader's name longer than the kernel takes",
       [](Program& p) {
         p.loader = "/" + std::string(4095, 'l') + '\0';
         return p.Bytes();
       },
       ProgramFormat::otherElf, none, ""},
      {"a loader's name with a zero byte inside",
       [](Program& p) {
         p.loader = std::string("/lib/ld.so\0/tmp/x", 17) + '\0';
         return p.Bytes();
       },
       ProgramFormat::elf, ld, ""},
      {"a second loader, which the kernel passes over",
       [](Program& p) {
         p.dynamicHeader.p_type = PT_INTERP;  // and no dynamic section: no names
         return p.Bytes();
       },
       ProgramFormat::elf, ld, "-"},
      {"a segment whose file part is larger than its memory",
       [](Program& p) {
         p.Bytes();
         p.load.p_filesz = p.load.p_memsz + 1;
         return p.Bytes(false);
       },
       ProgramFormat::otherElf, none, ""},
      {"the dynamic section read where the segment maps it, not at PT_DYNAMIC's offset",
       [](Program& p) {
         p.Bytes();
         p.dynamicHeader.p_offset = 0;
         return p.Bytes(false);
       },
       ProgramFormat::elf, ld, ""},
      {"the dynamic section where no segment maps the file",
       [](Program& p) {
         p.Bytes();
         p.dynamicHeader.p_vaddr = kBase / 2;
         return p.Bytes(false);
       },
       ProgramFormat::elf, ld, "its dynamic section lies where no segment maps the file"},
      {"the dynamic section running to the end of its segment",
       [](Program& p) {
         p.dynamic.pop_back();  // DT_NULL
         p.strings.clear();
         return p.Bytes();
       },
       ProgramFormat::elf, ld, noEnd},
      {"the dynamic section ended by the zeros of its segment past the file",
       [](Program& p) {
         p.dynamic.pop_back();
         const std::string strings = p.strings;
         p.strings.clear();
         p.Bytes();
         // The strings go before the entries, which end the file.
         p.loader += strings;
         p.interpreter.p_filesz = p.loader.size();
         for (ElfW(Dyn)& entry : p.dynamic)
           if (entry.d_tag == DT_STRTAB) entry.d_un.d_ptr = kBase + p.interpreter.p_offset + 11;
         std::string bytes = p.Bytes(false);
         p.dynamicHeader.p_vaddr += strings.size();
         p.load.p_filesz = bytes.size();
         p.load.p_memsz = bytes.size() + 4096;
         return p.Bytes(false);
       },
       ProgramFormat::elf, ld, ""},
      {"a segment that ends past the file",
       [](Program& p) {
         p.Bytes();
         p.load.p_filesz = p.load.p_memsz = 1 << 20;
         return p.Bytes(false);
       },
       ProgramFormat::elf, ld, "a segment of it ends past the file"},
      {"no string table",
       [](Program& p) {
         p.dynamic.erase(p.dynamic.end() - 2);
         return p.Bytes();
       },
       ProgramFormat::elf, ld, "it names libraries but has no string table (DT_STRTAB)"},
      {"a string table where no segment maps the file",
       [](Program& p) {
         p.Bytes();
         p.dynamic[p.dynamic.size() - 2].d_un.d_ptr = 8;
         return p.Bytes(false);
       },
       ProgramFormat::elf, ld, "its string table lies where no segment maps the file"},
      {"a string past its segment",
       [](Program& p) {
         p.dynamic[0].d_un.d_val = 1 << 20;
         return p.Bytes();
       },
       ProgramFormat::elf, ld, unended},
      {"a string past the first 16 MiB",
       [](Program& p) {
         p.dynamic[0].d_un.d_val = ElfW(Xword){1} << 40;
         return p.Bytes();
       },
       ProgramFormat::elf, ld, "it names a string past the first 16 MiB of its string table"},
      // What the loader reads where the system maps a segment over a page
      // of another's, or reads the program headers from, or takes the
      // load address from, is not what the file shows.
      {"a segment that shares a page with another",
       [](Program& p) {
         p.Bytes();
         p.dynamicHeader = p.load;
         p.dynamicHeader.p_vaddr += p.load.p_memsz + 8;
         return p.Bytes(false);
       },
       ProgramFormat::elf, ld, "two of its loaded segments (PT_LOAD) share a page of memory"},
      {"program headers that no segment maps",
       [](Program& p) {
         p.Bytes();
         p.load.p_offset = 4096;
         return p.Bytes(false) + std::string(4096, '\0');
       },
       ProgramFormat::elf, ld,
       "its program headers are not all in a segment (PT_LOAD) that maps them where the loader reads them"},
      {"a PT_PHDR that names another address",
       [](Program& p) {
         p.Bytes();
         p.dynamicHeader.p_type = PT_PHDR;
         p.dynamicHeader.p_vaddr = kBase + 4096 + sizeof p.header;
         return p.Bytes(false);
       },
       ProgramFormat::elf, ld,
       "its PT_PHDR names another address than the one its program headers are mapped at, from which the loader "
       "would take another load address"},
      {"a PT_PHDR that names the address they are mapped at",
       [](Program& p) {
         p.Bytes();
         p.dynamicHeader.p_type = PT_PHDR;
         p.dynamicHeader.p_vaddr = kBase + sizeof p.header;
         return p.Bytes(false);
       },
       ProgramFormat::elf, ld, "-"},
      {"a string that runs to the end of its segment",
       [](Program& p) {
         p.dynamic[0].d_un.d_val = p.strings.size();
         p.strings += "unended";
         return p.Bytes();
       },
       ProgramFormat::elf, ld, unended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program named = Named();
    LoaderNames names;
    const std::string why = Read(c.bend(named), names);
    EXPECT_EQ(names.format, c.format);
    EXPECT_EQ(names.loader, c.loader);
    if (c.why == "-") {
      EXPECT_EQ(why, "");
      EXPECT_TRUE(names.folders.empty() && names.libraries.empty());
    } else if (c.why.empty() && c.format == ProgramFormat::elf) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(names.folders, (std::vector<std::string>{"a", "$ORIGIN/b", "", "c"}));
      EXPECT_EQ(names.libraries, (std::vector<std::string>{"libx.so", "/opt/liby.so", "p", "q"}));
    } else {
      EXPECT_EQ(why, c.why);
    }
  }
}

// A dynamic section of 512 entries (two pages) that 200 segments map one
// after another, with no DT_NULL: what is taken of it is bounded, and the
// file refused.
TEST(LoaderNames, ADynamicSectionMappedOverAndOver) {
  if (kMachine == EM_NONE) GTEST_SKIP() << "the programs are made for x86-64 and aarch64";
  if (sysconf(_SC_PAGESIZE) > 8192) GTEST_SKIP() << "the segments are laid out for pages of 8 KiB or less";
  constexpr size_t kSegments = 200;
  constexpr size_t kEntries = 512;
  Program program;  // its header
  program.header.e_phnum = kSegments + 1;
  const size_t entriesAt = sizeof program.header + (kSegments + 1) * sizeof(ElfW(Phdr));
  std::vector<ElfW(Phdr)> headers(kSegments + 1);
  for (size_t i = 0; i < kSegments; ++i) {
    headers[i].p_type = PT_LOAD;
    headers[i].p_offset = entriesAt;
    headers[i].p_vaddr = kBase + i * kEntries * sizeof(ElfW(Dyn));
    headers[i].p_filesz = headers[i].p_memsz = kEntries * sizeof(ElfW(Dyn));
  }
  headers[kSegments].p_type = PT_DYNAMIC;
  headers[kSegments].p_vaddr = kBase;
  std::vector<ElfW(Dyn)> entries(kEntries);
  for (ElfW(Dyn)& entry : entries) entry.d_tag = DT_DEBUG;
  std::string bytes(reinterpret_cast<const char*>(&program.header), sizeof program.header);
  bytes.append(reinterpret_cast<const char*>(headers.data()), headers.size() * sizeof(ElfW(Phdr)));
  bytes.append(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(ElfW(Dyn)));
  LoaderNames names;
  EXPECT_EQ(Read(bytes, names), "its dynamic section has more than 65536 entries");
}

// Names whose strings overlap, thousands of them, each read once: the
// work is what they come to, and past 16 MiB of them the file is refused.
TEST(LoaderNames, ManyLongNames) {
  if (kMachine == EM_NONE) GTEST_SKIP() << "the programs are made for x86-64 and aarch64";
  Program program;
  const ElfW(Xword) name = program.String(std::string(65000, 'n'));
  for (int i = 0; i < 300; ++i) program.Entry(DT_NEEDED, name + static_cast<ElfW(Xword)>(i));
  program.Entry(DT_STRTAB, 0);
  program.Entry(DT_NULL, 0);
  LoaderNames names;
  EXPECT_EQ(Read(program.Bytes(), names), "the strings it names come to more than 16 MiB");
}

// The loader's dynamic string tokens: $ORIGIN and ${ORIGIN} are the
// folder of the object that names them; a '$' that starts no token is
// kept; $LIB and $PLATFORM, and $ORIGIN where it is not known, cannot be
// told.
TEST(LoaderNames, Tokens) {
  const std::string origin = "/opt/app";
  const std::string notTold =
      ", which the loader expands as it was built and for the processor it runs on: the folder it would use cannot "
      "be told";
  struct Case {
    const char* text;
    const std::string* origin;
    std::string expanded;  // as the loader expands it, or
    std::string why;       // why it cannot be told
  };
  const Case cases[] = {
      {"$ORIGIN/lib", &origin, "/opt/app/lib", ""},
      {"${ORIGIN}/../lib", &origin, "/opt/app/../lib", ""},
      {"a$ORIGIN:b", &origin, "a/opt/app:b", ""},
      {"$ORIGINAL", &origin, "$ORIGINAL", ""},
      {"$ORIGIN_1", &origin, "$ORIGIN_1", ""},
      {"${ORIGIN", &origin, "${ORIGIN", ""},
      {"$", &origin, "$", ""},
      {"/lib/$", &origin, "/lib/$", ""},
      {"$ORIGIN/lib", nullptr, "", "names $ORIGIN"},
      {"/opt/$LIB", &origin, "", "names $LIB" + notTold},
      {"/opt/${LIB}/x", &origin, "", "names $LIB" + notTold},
      {"/opt/$PLATFORM", &origin, "", "names $PLATFORM" + notTold},
      {"/opt/$LIBRARY", &origin, "/opt/$LIBRARY", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string expanded;
    std::string why;
    EXPECT_EQ(ExpandTokens(c.text, c.origin, expanded, why), c.why.empty());
    if (c.why.empty()) {
      EXPECT_EQ(expanded, c.expanded);
    } else {
      EXPECT_EQ(why, c.why);
    }
  }
}

}  // namespace
