// Helpers of the final-link, stabs and merge tests: a stand-in big-endian target vector whose
// symbols and relocations are what each test prepares per file and per section, descriptors
// with in-memory sections and an in-memory output.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "mox/mox.h"
#include "tests/unit/mox/formats/formats_test_support.h"

namespace link_test {

// A relocation as a test writes it: the symbol is an index into its file's symbol array.
struct planned_reloc {
  mox_vma address;
  uint32_t symbol;
  mox_vma addend;
  mox_reloc_code code;
};

struct file_plan {
  std::vector<mox_symbol*> symbols;
  std::map<const mox_section*, std::vector<planned_reloc>> relocs;
};

inline std::map<const mox_descriptor*, file_plan>& plans() {
  static std::map<const mox_descriptor*, file_plan> p;
  return p;
}

// A 32-bit absolute field whose addend lives in the relocation, and a 16-bit one whose addend
// lives in the contents.
inline constexpr mox_reloc_howto abs32_howto = {
    .type = 1, .right_shift = 0, .size_code = 2, .bit_size = 32, .pc_relative = false,
    .bit_position = 0, .overflow_kind = MOX_OVERFLOW_BITFIELD, .special_fn = nullptr,
    .name = "ABS32", .partial_inplace = false, .source_mask = 0, .dest_mask = 0xffffffff,
    .pcrel_offset = false,
};
inline constexpr mox_reloc_howto abs16_howto = {
    .type = 2, .right_shift = 0, .size_code = 1, .bit_size = 16, .pc_relative = false,
    .bit_position = 0, .overflow_kind = MOX_OVERFLOW_BITFIELD, .special_fn = nullptr,
    .name = "ABS16", .partial_inplace = true, .source_mask = 0xffff, .dest_mask = 0xffff,
    .pcrel_offset = false,
};

inline int64_t symbol_bound(mox_descriptor& d) {
  return static_cast<int64_t>((plans()[&d].symbols.size() + 1) * sizeof(mox_symbol*));
}
inline int32_t read_symbols(mox_descriptor& d, mox_symbol** array) {
  const std::vector<mox_symbol*>& symbols = plans()[&d].symbols;
  for (size_t i = 0; i < symbols.size(); ++i) array[i] = symbols[i];
  array[symbols.size()] = nullptr;
  return static_cast<int32_t>(symbols.size());
}
inline int64_t reloc_bound(mox_descriptor& d, mox_section& s) {
  return static_cast<int64_t>((plans()[&d].relocs[&s].size() + 1) * sizeof(mox_reloc*));
}
inline const mox_reloc_howto* howto_for(mox_descriptor&, mox_reloc_code code) {
  if (code == MOX_RELOC_32) return &abs32_howto;
  if (code == MOX_RELOC_16) return &abs16_howto;
  return nullptr;
}
// Fresh records on every read, as a format that reads them from its file gives: the engine
// edits them in a relocatable link.
inline int32_t read_relocs(mox_descriptor& d, mox_section& s, mox_reloc** array,
                           mox_symbol** symbols) {
  const std::vector<planned_reloc>& planned = plans()[&d].relocs[&s];
  for (size_t i = 0; i < planned.size(); ++i) {
    auto* r = mox_alloc_object<mox_reloc>(&d);
    r->address = planned[i].address;
    r->addend = planned[i].addend;
    r->howto = howto_for(d, planned[i].code);
    r->symbol_ref = symbols + planned[i].symbol;
    array[i] = r;
  }
  array[planned.size()] = nullptr;
  return static_cast<int32_t>(planned.size());
}

inline mox_target_vector make_vector() {
  mox_target_vector v = binary_vec;
  v.name = "stand-in";
  v.flavour = MOX_FLAVOUR_ELF;
  v.byte_order = MOX_BYTE_ORDER_BIG;
  v.data = mox_swap_big;
  v.symbol_table_bound = symbol_bound;
  v.read_symbol_table = read_symbols;
  v.reloc_table_bound = reloc_bound;
  v.read_relocs = read_relocs;
  v.howto_for_code = howto_for;
  return v;
}
inline const mox_target_vector vector = make_vector();

// An input object of the stand-in vector; its sections hold their bytes.
inline mox_descriptor* input(const char* name) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = &vector;
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  d->file_name = name;
  plans()[d] = {};
  return d;
}

inline mox_section* section(mox_descriptor* d, const char* name, const std::string& bytes,
                            mox_flags flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS) {
  mox_section* s = mox_make_section_anyway_with_flags(d, name, flags | SEC_IN_MEMORY);
  s->contents = static_cast<uint8_t*>(mox_alloc(d, bytes.size() + 1));
  memcpy(s->contents, bytes.data(), bytes.size());
  s->size = static_cast<mox_size>(bytes.size());
  if (!(flags & SEC_CONTENTS)) s->flags &= ~SEC_IN_MEMORY;
  return s;
}

inline mox_symbol* symbol(mox_descriptor* owner, const char* name, mox_vma value,
                          mox_flags flags, mox_section* s) {
  static std::deque<mox_symbol> store;
  store.push_back(mox_symbol{owner, name, value, flags, s, {nullptr}});
  plans()[owner].symbols.push_back(&store.back());
  return &store.back();
}

// A writable in-memory output of `target`.
inline mox_descriptor* memory_output(const mox_target_vector* target, const char* name) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = target;
  d->file_name = name;
  mox_make_writable(d);
  d->format = MOX_FORMAT_OBJECT;
  return d;
}

inline std::string memory_bytes(mox_descriptor* d) {
  const mox_memory_buffer* memory = std::get<mox_memory_buffer*>(d->stream);
  return std::string(reinterpret_cast<const char*>(memory->buffer), memory->byte_count);
}

inline std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

inline std::string big32(uint32_t v) {
  return bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xff),
                static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)});
}

}  // namespace link_test
