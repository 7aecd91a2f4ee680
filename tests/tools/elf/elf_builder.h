// A small writer of 32-bit ELF files for tests: sections with contents, a symbol table,
// program headers and notes, in either byte order, with every header field open to change
// so that malformed files can be made too. Headers are numbered 0, 1, 2, ... without a gap;
// files of 0xff00 sections or more keep the count (and a name table numbered 0xff00 or more)
// in section header 0, and symbols of such headers use the extended-index table.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace elf_builder {

struct section {
  std::string name;
  uint32_t type = 1;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint32_t addralign = 1;
  uint32_t entsize = 0;
  std::vector<uint8_t> data;
  uint32_t nobits_size = 0;  // size of a NOBITS section
  // Raw overrides applied after layout (for malformed files); ~0 means "leave".
  uint32_t force_name = ~0u;
  uint32_t force_size = ~0u;
  uint32_t force_offset = ~0u;
};

inline section make_section(const std::string& name, uint32_t type, uint32_t flags,
                            std::vector<uint8_t> data, uint32_t addralign = 1) {
  section s;
  s.name = name;
  s.type = type;
  s.flags = flags;
  s.data = std::move(data);
  s.addralign = addralign;
  return s;
}

struct symbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t info = 0;
  uint8_t other = 0;
  uint32_t shndx = 0;   // st_shndx as written
  uint32_t xindex = 0;  // when not 0: st_shndx is the escape and this goes to .symtab_shndx
};

struct segment {
  uint32_t type = 1, flags = 4, offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0,
           align = 1;
};

struct file {
  bool big_endian = true;
  uint16_t type = 1;
  uint16_t machine = 8;
  uint32_t entry = 0;
  uint32_t flags = 0;
  std::vector<section> sections;  // without the null section; index = position + 1
  std::vector<symbol> symbols;    // without the null symbol; locals first
  uint32_t first_global = 0;      // index (from 1) of the first global symbol
  bool with_symtab = true;
  std::vector<segment> segments;
  std::vector<uint8_t> segment_data;  // placed right after the program headers
  bool section_count_in_header_0 = false;  // forced even for small counts
  bool omit_shndx_table = false;           // escaped symbol indexes without their table
  int shstrndx_override = -1;
};

class writer {
 public:
  explicit writer(bool big) : big_(big) {}
  void u8(std::vector<uint8_t>& v, uint8_t x) { v.push_back(x); }
  void u16(std::vector<uint8_t>& v, uint32_t x) {
    if (big_) {
      v.push_back(static_cast<uint8_t>(x >> 8));
      v.push_back(static_cast<uint8_t>(x));
    } else {
      v.push_back(static_cast<uint8_t>(x));
      v.push_back(static_cast<uint8_t>(x >> 8));
    }
  }
  void u32(std::vector<uint8_t>& v, uint32_t x) {
    if (big_) {
      u16(v, x >> 16);
      u16(v, x & 0xffff);
    } else {
      u16(v, x & 0xffff);
      u16(v, x >> 16);
    }
  }
  void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    std::vector<uint8_t> t;
    u32(t, x);
    memcpy(v.data() + at, t.data(), 4);
  }

 private:
  bool big_;
};

inline uint32_t add_string(std::vector<uint8_t>& table, const std::string& s) {
  if (s.empty()) return 0;
  uint32_t at = static_cast<uint32_t>(table.size());
  table.insert(table.end(), s.begin(), s.end());
  table.push_back(0);
  return at;
}

// One note record in the byte order of `w`, padded to 4 bytes.
inline void add_note(writer& w, std::vector<uint8_t>& out, const std::string& name,
                     uint32_t type, const std::vector<uint8_t>& desc) {
  uint32_t namesz = name.empty() ? 0 : static_cast<uint32_t>(name.size() + 1);
  w.u32(out, namesz);
  w.u32(out, static_cast<uint32_t>(desc.size()));
  w.u32(out, type);
  out.insert(out.end(), name.begin(), name.end());
  if (namesz != 0) out.push_back(0);
  while (out.size() % 4 != 0) out.push_back(0);
  out.insert(out.end(), desc.begin(), desc.end());
  while (out.size() % 4 != 0) out.push_back(0);
}

// Builds the file's bytes: header, program headers, segment data, section contents,
// .symtab/.strtab/.symtab_shndx/.shstrtab, section header table.
inline std::vector<uint8_t> build(const file& f) {
  writer w(f.big_endian);
  std::vector<section> all = f.sections;
  std::vector<uint8_t> shstrtab(1, 0);
  size_t user_count = all.size();
  uint32_t total = static_cast<uint32_t>(user_count) + 2 + (f.with_symtab ? 2 : 0);
  bool need_shndx = false;
  for (const symbol& s : f.symbols) {
    if (s.xindex != 0) need_shndx = true;
  }
  if (f.omit_shndx_table) need_shndx = false;
  if (f.with_symtab && need_shndx) total++;
  // Table sections: .symtab, .strtab, [.symtab_shndx], .shstrtab.
  uint32_t symtab_index = 0, strtab_index = 0, shndx_index = 0;
  if (f.with_symtab) {
    symtab_index = static_cast<uint32_t>(all.size()) + 1;
    strtab_index = static_cast<uint32_t>(all.size()) + 2;
    section symtab;
    symtab.name = ".symtab";
    symtab.type = 2;
    symtab.link = strtab_index;
    symtab.info = f.first_global;
    symtab.addralign = 4;
    symtab.entsize = 16;
    std::vector<uint8_t> strtab(1, 0);
    std::vector<uint8_t> shndx;
    for (int k = 0; k < 16; k++) symtab.data.push_back(0);
    w.u32(shndx, 0);
    for (const symbol& s : f.symbols) {
      w.u32(symtab.data, add_string(strtab, s.name));
      w.u32(symtab.data, s.value);
      w.u32(symtab.data, s.size);
      w.u8(symtab.data, s.info);
      w.u8(symtab.data, s.other);
      w.u16(symtab.data, s.xindex != 0 ? 0xffff : s.shndx);
      w.u32(shndx, s.xindex);
    }
    all.push_back(symtab);
    section strtab_section;
    strtab_section.name = ".strtab";
    strtab_section.type = 3;
    strtab_section.data = strtab;
    all.push_back(strtab_section);
    if (need_shndx) {
      shndx_index = static_cast<uint32_t>(all.size()) + 1;
      section shndx_section;
      shndx_section.name = ".symtab_shndx";
      shndx_section.type = 18;
      shndx_section.link = symtab_index;
      shndx_section.addralign = 4;
      shndx_section.entsize = 4;
      shndx_section.data = shndx;
      all.push_back(shndx_section);
    }
  }
  uint32_t shstrtab_index = static_cast<uint32_t>(all.size()) + 1;
  section shstrtab_section;
  shstrtab_section.name = ".shstrtab";
  shstrtab_section.type = 3;
  all.push_back(shstrtab_section);
  std::vector<uint32_t> names;
  for (const section& s : all) names.push_back(add_string(shstrtab, s.name));
  all.back().data = shstrtab;
  (void)total;

  uint32_t count = static_cast<uint32_t>(all.size()) + 1;
  std::vector<uint8_t> out(52, 0);
  uint32_t phoff = f.segments.empty() ? 0 : 52;
  uint32_t phnum = static_cast<uint32_t>(f.segments.size());
  // Program headers and segment data.
  std::vector<uint8_t> ph;
  for (const segment& s : f.segments) {
    w.u32(ph, s.type);
    w.u32(ph, s.offset);
    w.u32(ph, s.vaddr);
    w.u32(ph, s.paddr);
    w.u32(ph, s.filesz);
    w.u32(ph, s.memsz);
    w.u32(ph, s.flags);
    w.u32(ph, s.align);
  }
  out.insert(out.end(), ph.begin(), ph.end());
  out.insert(out.end(), f.segment_data.begin(), f.segment_data.end());
  std::vector<uint32_t> offsets;
  for (const section& s : all) {
    uint32_t align = s.addralign == 0 ? 1 : s.addralign;
    while (out.size() % align != 0) out.push_back(0);
    offsets.push_back(static_cast<uint32_t>(out.size()));
    if (s.type != 8) out.insert(out.end(), s.data.begin(), s.data.end());
  }
  while (out.size() % 4 != 0) out.push_back(0);
  uint32_t shoff = static_cast<uint32_t>(out.size());
  bool big_count = count >= 0xff00 || f.section_count_in_header_0;
  // Section header 0.
  std::vector<uint8_t> sh;
  for (int k = 0; k < 5; k++) w.u32(sh, 0);
  w.u32(sh, big_count ? count : 0);  // size
  w.u32(sh, shstrtab_index >= 0xff00 ? shstrtab_index : 0);  // link
  for (int k = 0; k < 3; k++) w.u32(sh, 0);
  for (size_t i = 0; i < all.size(); i++) {
    const section& s = all[i];
    w.u32(sh, s.force_name != ~0u ? s.force_name : names[i]);
    w.u32(sh, s.type);
    w.u32(sh, s.flags);
    w.u32(sh, s.addr);
    w.u32(sh, s.force_offset != ~0u ? s.force_offset : offsets[i]);
    uint32_t size = s.type == 8 ? s.nobits_size : static_cast<uint32_t>(s.data.size());
    w.u32(sh, s.force_size != ~0u ? s.force_size : size);
    w.u32(sh, s.link);
    w.u32(sh, s.info);
    w.u32(sh, s.addralign);
    w.u32(sh, s.entsize);
  }
  out.insert(out.end(), sh.begin(), sh.end());

  // The file header.
  std::vector<uint8_t> h = {0x7f, 'E', 'L', 'F', 1, static_cast<uint8_t>(f.big_endian ? 2 : 1),
                            1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  w.u16(h, f.type);
  w.u16(h, f.machine);
  w.u32(h, 1);
  w.u32(h, f.entry);
  w.u32(h, phoff);
  w.u32(h, shoff);
  w.u32(h, f.flags);
  w.u16(h, 52);
  w.u16(h, phnum ? 32 : 0);
  w.u16(h, phnum);
  w.u16(h, 40);
  w.u16(h, big_count ? 0 : count);
  uint32_t shstrndx = f.shstrndx_override >= 0 ? static_cast<uint32_t>(f.shstrndx_override)
                                               : shstrtab_index;
  w.u16(h, shstrndx >= 0xff00 ? 0xffff : shstrndx);
  memcpy(out.data(), h.data(), 52);
  (void)shndx_index;
  return out;
}

}  // namespace elf_builder
