// Writes DWARF 2 and DWARF 1 debugging sections byte by byte for the reader tests, including
// the damaged forms compilers never make (zero line_range, cut units, reference cycles,
// other versions), and puts sections into an in-memory descriptor of either byte order.
// It also reads the section table of a real ELF32 file, so that bytes of the committed
// fixtures can be looked at through a descriptor before their target vectors exist.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mox/mox.h"

namespace dwarf_test {

// Big- or little-endian byte writer.
struct bytes {
  bool big = true;
  std::string data;

  size_t size() const { return data.size(); }
  bytes& u8(uint32_t v) {
    data.push_back(static_cast<char>(v & 0xff));
    return *this;
  }
  bytes& u16(uint32_t v) {
    if (big) return u8(v >> 8).u8(v);
    return u8(v).u8(v >> 8);
  }
  bytes& u32(uint32_t v) {
    if (big) return u16(v >> 16).u16(v);
    return u16(v).u16(v >> 16);
  }
  bytes& u64(uint64_t v) {
    if (big) return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v));
    return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32));
  }
  bytes& uleb(uint64_t v) {
    do {
      uint8_t b = v & 0x7f;
      v >>= 7;
      if (v != 0) b |= 0x80;
      u8(b);
    } while (v != 0);
    return *this;
  }
  bytes& sleb(int64_t v) {
    for (;;) {
      uint8_t b = v & 0x7f;
      v >>= 7;
      bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
      if (!done) b |= 0x80;
      u8(b);
      if (done) return *this;
    }
  }
  bytes& str(const std::string& s) {
    data += s;
    data.push_back('\0');
    return *this;
  }
  bytes& raw(const std::string& s) {
    data += s;
    return *this;
  }
  void put32_at(size_t at, uint32_t v) {
    bytes b;
    b.big = big;
    b.u32(v);
    data.replace(at, 4, b.data);
  }
};

// ---- DWARF 2 ----

struct abbrev_decl {
  uint32_t number;
  uint32_t tag;
  bool children;
  std::vector<std::pair<uint32_t, uint32_t>> attributes;  // name, form
};

inline std::string abbrev_section(const std::vector<abbrev_decl>& decls, bool big = true) {
  bytes b;
  b.big = big;
  for (const abbrev_decl& d : decls) {
    b.uleb(d.number).uleb(d.tag).u8(d.children ? 1 : 0);
    for (auto [name, form] : d.attributes) b.uleb(name).uleb(form);
    b.u8(0).u8(0);
  }
  b.u8(0);
  return b.data;
}

// A unit: 32-bit length, version, abbreviation offset, address size, then `body`.
inline std::string info_unit(const std::string& body, uint32_t version = 2,
                             uint32_t abbrev_offset = 0, uint32_t address_size = 4,
                             bool big = true) {
  bytes b;
  b.big = big;
  b.u32(static_cast<uint32_t>(2 + 4 + 1 + body.size())).u16(version).u32(abbrev_offset)
      .u8(address_size).raw(body);
  return b.data;
}

struct line_file {
  std::string name;
  uint32_t directory;
};

// A line program: header with the given parameters, then `program`.
struct line_header {
  uint32_t min_inst_length = 1;
  int32_t line_base = -5;
  uint32_t line_range = 14;
  uint32_t opcode_base = 10;
  std::vector<std::string> directories;
  std::vector<line_file> files;
};

inline std::string line_unit(const line_header& h, const std::string& program, bool big = true) {
  bytes header;
  header.big = big;
  header.u8(h.min_inst_length).u8(1).u8(static_cast<uint8_t>(h.line_base)).u8(h.line_range)
      .u8(h.opcode_base);
  static const uint8_t standard[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  for (uint32_t i = 1; i < h.opcode_base; i++) header.u8(i < 13 ? standard[i - 1] : 0);
  for (const std::string& d : h.directories) header.str(d);
  header.u8(0);
  for (const line_file& f : h.files) header.str(f.name).uleb(f.directory).uleb(0).uleb(0);
  header.u8(0);
  bytes b;
  b.big = big;
  b.u32(static_cast<uint32_t>(2 + 4 + header.size() + program.size()))
      .u16(2)
      .u32(static_cast<uint32_t>(header.size()))
      .raw(header.data)
      .raw(program);
  return b.data;
}

// Line program opcodes.
struct line_program : bytes {
  line_program& raw(const std::string& s) {
    bytes::raw(s);
    return *this;
  }
  line_program& set_address(uint32_t a) {
    u8(0).uleb(5).u8(2).u32(a);
    return *this;
  }
  line_program& advance_line(int32_t n) {
    u8(3).sleb(n);
    return *this;
  }
  line_program& advance_pc(uint32_t n) {
    u8(2).uleb(n);
    return *this;
  }
  line_program& set_file(uint32_t f) {
    u8(4).uleb(f);
    return *this;
  }
  line_program& copy() {
    u8(1);
    return *this;
  }
  line_program& end_sequence() {
    u8(0).uleb(1).u8(1);
    return *this;
  }
  // A row at `address` and `line`, from the current state (address and line only rise).
  line_program& row(uint32_t& cur_address, uint32_t& cur_line, uint32_t address, uint32_t line) {
    if (address != cur_address) advance_pc(address - cur_address);
    if (line != cur_line) advance_line(static_cast<int32_t>(line - cur_line));
    cur_address = address;
    cur_line = line;
    return copy();
  }
};

// ---- DWARF 1 ----

// Entries of ".debug": each starts with its own length; sibling references are patched once
// the entry they name is written.
struct dwarf1_writer {
  bytes out;
  std::map<std::string, size_t> sibling_fields;  // label -> where its reference goes

  // Starts an entry; returns its offset. Attributes follow, then end() patches the length.
  size_t begin(uint32_t tag) {
    size_t at = out.size();
    out.u32(0).u16(tag);
    return at;
  }
  void end(size_t at) { out.put32_at(at, static_cast<uint32_t>(out.size() - at)); }
  void sibling(const std::string& label) {
    out.u16(0x0012);
    sibling_fields[label] = out.size();
    out.u32(0);
  }
  void sibling_value(uint32_t value) { out.u16(0x0012).u32(value); }
  void here(const std::string& label) {
    out.put32_at(sibling_fields.at(label), static_cast<uint32_t>(out.size()));
  }
  void name(const std::string& n) { out.u16(0x0038).str(n); }
  void low_high(uint32_t low, uint32_t high) { out.u16(0x0111).u32(low).u16(0x0121).u32(high); }
  void stmt_list(uint32_t offset) { out.u16(0x0106).u32(offset); }
  void padding(uint32_t length) {
    out.u32(length);
    for (uint32_t i = 4; i < length; i++) out.u8(0);
  }
};

// A ".line" table: total length, base address, rows of line, position and address offset.
inline std::string dwarf1_line_table(uint32_t base,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& rows,
                                     bool big = true) {
  bytes b;
  b.big = big;
  b.u32(static_cast<uint32_t>(8 + 10 * rows.size())).u32(base);
  for (auto [line, offset] : rows) b.u32(line).u16(0xffff).u32(offset);
  return b.data;
}

// ---- descriptors ----

inline mox_target_vector stand_in_vector(bool big) {
  mox_target_vector v = binary_vec;
  v.name = big ? "dwarf-test-big" : "dwarf-test-little";
  v.flavour = MOX_FLAVOUR_ELF;
  v.byte_order = big ? MOX_BYTE_ORDER_BIG : MOX_BYTE_ORDER_LITTLE;
  v.data = big ? mox_swap_big : mox_swap_little;
  return v;
}
inline const mox_target_vector big_vector = stand_in_vector(true);
inline const mox_target_vector little_vector = stand_in_vector(false);

inline mox_descriptor* memory_object(bool big = true, mox_flags file_flags = 0) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = big ? &big_vector : &little_vector;
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  d->flags = file_flags;
  return d;
}

inline mox_section* add_section(mox_descriptor* d, const char* name, const std::string& data,
                                mox_flags flags = 0, mox_vma vma = 0, uint32_t align = 0) {
  mox_section* s = mox_make_section_anyway_with_flags(
      d, name, SEC_CONTENTS | SEC_IN_MEMORY | flags);
  s->contents = static_cast<uint8_t*>(mox_alloc(d, data.size() + 1));
  if (!data.empty()) memcpy(s->contents, data.data(), data.size());
  s->size = static_cast<mox_size>(data.size());
  s->vma = vma;
  s->alignment_power = align;
  return s;
}

// ---- sections of a real ELF32 file ----

struct elf_sections {
  bool big = true;
  std::map<std::string, std::string> contents;
  std::map<std::string, uint32_t> flags;  // sh_flags
  std::vector<std::string> order;
};

inline elf_sections read_elf32_sections(const std::string& path) {
  elf_sections out;
  std::ifstream in(path, std::ios::binary);
  std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 52 || f.compare(0, 4, "\x7f" "ELF") != 0 || f[4] != 1) return out;
  out.big = f[5] == 2;
  auto get = [&](size_t at, int n) -> uint32_t {
    if (at + n > f.size()) return 0;
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
      uint8_t b = static_cast<uint8_t>(f[at + (out.big ? i : n - 1 - i)]);
      v = (v << 8) | b;
    }
    return v;
  };
  uint32_t shoff = get(32, 4), shentsize = get(46, 2), shnum = get(48, 2), shstrndx = get(50, 2);
  auto header = [&](uint32_t i, uint32_t field) { return get(shoff + i * shentsize + field, 4); };
  uint32_t names = header(shstrndx, 16);
  for (uint32_t i = 1; i < shnum; i++) {
    std::string name = f.c_str() + names + header(i, 0);
    uint32_t type = header(i, 4);
    uint32_t offset = header(i, 16), size = header(i, 20);
    out.flags[name] = header(i, 8);
    out.contents[name] = type == 8 /* no bits */ ? std::string() : f.substr(offset, size);
    out.order.push_back(name);
  }
  return out;
}

}  // namespace dwarf_test
