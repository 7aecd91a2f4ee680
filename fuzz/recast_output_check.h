// What the copy harness holds the files the copy tool writes to: a reader of its own, apart
// from the object-file library, checks a written ELF file the way a linker or a loader relies
// on it, and the fault it finds is the harness's finding. Other files (archives, the text
// formats, raw images) pass, as does a 64-bit or non-ELF file.
//
// The checks: the program and section header tables lie in the file; every section that takes
// room in the file, and every segment's file bytes, lie in the file; a load segment asks for
// no fewer bytes of memory than of the file; each section's link names a section; a symbol
// table has 16-byte entries, whole, and links to a string table its names lie in; a
// relocation section with entries has whole entries of its form, links to a symbol table and
// names only its symbols (a full strip leaves empty ones, linked to no table, which nothing
// reads); a group is whole words naming sections.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace recast_output_check {

// The file read where the checks look, a few bytes at a time: a written file can be large
// (sections far apart in memory lie far apart in it), its tables are small.
class elf32_view {
 public:
  elf32_view(int fd, uint64_t size, bool big) : fd_(fd), size_(size), big_(big) {}
  bool has(uint64_t offset, uint64_t size) const {
    return offset <= size_ && size <= size_ - offset;
  }
  uint32_t u32(uint64_t at) const {
    uint8_t p[4] = {};
    read(at, p, 4);
    return big_ ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  }
  uint16_t u16(uint64_t at) const {
    uint8_t p[2] = {};
    read(at, p, 2);
    return static_cast<uint16_t>(big_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
  }

 private:
  void read(uint64_t at, uint8_t* to, size_t count) const {
    if (has(at, count)) (void)pread(fd_, to, count, static_cast<off_t>(at));
  }
  int fd_;
  uint64_t size_;
  bool big_;
};

struct section_header {
  uint32_t type, offset, size, link, info, entry_size;
};

constexpr uint32_t SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_NOBITS = 8, SHT_REL = 9,
                   SHT_DYNSYM = 11, SHT_GROUP = 17;
constexpr uint32_t PT_LOAD = 1;

inline std::string fault(const char* format, uint64_t a = 0, uint64_t b = 0) {
  char text[160];
  snprintf(text, sizeof text, format, static_cast<unsigned long long>(a),
           static_cast<unsigned long long>(b));
  return text;
}

// The first fault of the ELF file open as `fd`, of `size` bytes, or an empty text.
inline std::string elf_fault(int fd, uint64_t size) {
  uint8_t ident[6] = {};
  if (size < 52 || pread(fd, ident, sizeof ident, 0) != sizeof ident || ident[0] != 0x7f ||
      ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F' || ident[4] != 1 ||
      (ident[5] != 1 && ident[5] != 2)) {
    return {};
  }
  const elf32_view f(fd, size, ident[5] == 2);
  const uint32_t phoff = f.u32(28), shoff = f.u32(32);
  const uint16_t phentsize = f.u16(42), shentsize = f.u16(46);
  uint32_t phnum = f.u16(44), shnum = f.u16(48), shstrndx = f.u16(50);
  // A count the file header cannot hold is in section header 0's info.
  if (phnum == 0xffff) {
    if (shoff == 0 || !f.has(shoff, 40)) return fault("a program header count without header 0");
    phnum = f.u32(shoff + 28);
  }
  if (phnum != 0) {
    if (phentsize != 32 || !f.has(phoff, uint64_t{phnum} * 32)) {
      return fault("program headers at 0x%llx past the end of the file", phoff);
    }
    for (uint32_t i = 0; i < phnum; i++) {
      const uint64_t at = phoff + uint64_t{i} * 32;
      const uint32_t type = f.u32(at), offset = f.u32(at + 4), filesz = f.u32(at + 16),
                     memsz = f.u32(at + 20);
      if (filesz != 0 && !f.has(offset, filesz)) {
        return fault("segment %llu: its file bytes at 0x%llx pass the end of the file", i, offset);
      }
      if (type == PT_LOAD && filesz > memsz) {
        return fault("load segment %llu: file size 0x%llx above its memory size", i, filesz);
      }
    }
  }
  if (shoff == 0) return {};
  if (shentsize != 40 || !f.has(shoff, 40)) {
    return fault("section headers at 0x%llx past the end of the file", shoff);
  }
  if (shnum == 0) shnum = f.u32(shoff + 20);
  if (shstrndx == 0xffff) shstrndx = f.u32(shoff + 24);
  if (!f.has(shoff, uint64_t{shnum} * 40)) {
    return fault("%llu section headers at 0x%llx pass the end of the file", shnum, shoff);
  }
  std::vector<section_header> sections(shnum);
  for (uint32_t i = 0; i < shnum; i++) {
    const uint64_t at = shoff + uint64_t{i} * 40;
    sections[i] = {f.u32(at + 4), f.u32(at + 16), f.u32(at + 20), f.u32(at + 24),
                   f.u32(at + 28), f.u32(at + 36)};
  }
  if (shnum != 0 && (shstrndx >= shnum || sections[shstrndx].type != SHT_STRTAB)) {
    return fault("the section-name table is section %llu of %llu", shstrndx, shnum);
  }
  auto in_file = [&](const section_header& s) {
    return s.type == SHT_NOBITS || s.size == 0 || f.has(s.offset, s.size);
  };
  for (uint32_t i = 1; i < shnum; i++) {
    const section_header& s = sections[i];
    if (!in_file(s)) return fault("section %llu passes the end of the file", i);
    if (s.link >= shnum) return fault("section %llu links to section %llu", i, s.link);
    const section_header& linked = sections[s.link];
    if (s.type == SHT_SYMTAB || s.type == SHT_DYNSYM) {
      if (s.entry_size != 16 || s.size % 16 != 0 || linked.type != SHT_STRTAB) {
        return fault("symbol table %llu: entries of %llu bytes, or no string table", i,
                     s.entry_size);
      }
      for (uint64_t at = s.offset; at < uint64_t{s.offset} + s.size; at += 16) {
        const uint32_t name = f.u32(at);
        if (name != 0 && name >= linked.size) {
          return fault("symbol table %llu: a name at 0x%llx past its string table", i, name);
        }
      }
    } else if ((s.type == SHT_REL || s.type == SHT_RELA) && s.size != 0) {
      const uint32_t entry = s.type == SHT_REL ? 8 : 12;
      if (s.entry_size != entry || s.size % entry != 0 ||
          (linked.type != SHT_SYMTAB && linked.type != SHT_DYNSYM)) {
        return fault("relocation section %llu: entries of %llu bytes, or no symbol table", i,
                     s.entry_size);
      }
      if (s.info >= shnum) return fault("relocation section %llu applies to section %llu", i,
                                        s.info);
      const uint32_t symbols = linked.size / 16;
      for (uint64_t at = s.offset; at < uint64_t{s.offset} + s.size; at += entry) {
        const uint32_t index = f.u32(at + 4) >> 8;
        if (index >= symbols) {
          return fault("relocation section %llu names symbol %llu", i, index);
        }
      }
    } else if (s.type == SHT_GROUP) {
      if (s.size % 4 != 0 || s.size < 4) return fault("group %llu is no whole words", i);
      for (uint64_t at = uint64_t{s.offset} + 4; at < uint64_t{s.offset} + s.size; at += 4) {
        const uint32_t member = f.u32(at);
        if (member >= shnum) return fault("group %llu names section %llu", i, member);
      }
    }
  }
  return {};
}

// The first fault of the file at `path`, or an empty text; an unreadable file is one.
inline std::string file_fault(const char* path) {
  const int fd = open(path, O_RDONLY);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    if (fd >= 0) close(fd);
    return "it cannot be read";
  }
  std::string fault = elf_fault(fd, static_cast<uint64_t>(status.st_size));
  close(fd);
  return fault;
}

}  // namespace recast_output_check
