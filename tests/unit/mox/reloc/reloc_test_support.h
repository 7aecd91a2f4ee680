// Helpers shared by the relocation and link tests: stand-in target vectors of either byte
// order whose symbol and relocation slots hand out what a test prepares, descriptors with
// in-memory sections, and symbols made on the spot.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "mox/mox.h"

namespace reloc_test {

// What the stand-in vector's symbol and relocation slots return.
struct prepared_tables {
  std::vector<mox_symbol*> symbols;
  std::vector<mox_reloc> relocs;
  mox_symbol** symbols_seen = nullptr;  // the array read_relocs was given
  int read_relocs_calls = 0;
  bool fail_reloc_bound = false;
};

inline prepared_tables& tables() {
  static prepared_tables t;
  return t;
}

inline int64_t symbol_bound(mox_descriptor&) {
  return static_cast<int64_t>((tables().symbols.size() + 1) * sizeof(mox_symbol*));
}
inline int32_t read_symbols(mox_descriptor&, mox_symbol** array) {
  for (size_t i = 0; i < tables().symbols.size(); ++i) array[i] = tables().symbols[i];
  array[tables().symbols.size()] = nullptr;
  return static_cast<int32_t>(tables().symbols.size());
}
inline int64_t reloc_bound(mox_descriptor&, mox_section&) {
  if (tables().fail_reloc_bound) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return -1;
  }
  return static_cast<int64_t>((tables().relocs.size() + 1) * sizeof(mox_reloc*));
}
inline int32_t read_relocs(mox_descriptor&, mox_section&, mox_reloc** array,
                           mox_symbol** symbols) {
  tables().symbols_seen = symbols;
  tables().read_relocs_calls++;
  for (size_t i = 0; i < tables().relocs.size(); ++i) array[i] = &tables().relocs[i];
  array[tables().relocs.size()] = nullptr;
  return static_cast<int32_t>(tables().relocs.size());
}

// A copy of the raw-binary vector with the prepared tables and the generic link fillers
// plugged in, in the requested data byte order.
inline mox_target_vector stand_in_vector(bool big_endian) {
  mox_target_vector v = binary_vec;
  v.name = big_endian ? "stand-in-big" : "stand-in-little";
  v.flavour = MOX_FLAVOUR_ELF;
  v.byte_order = big_endian ? MOX_BYTE_ORDER_BIG : MOX_BYTE_ORDER_LITTLE;
  v.data = big_endian ? mox_swap_big : mox_swap_little;
  v.symbol_table_bound = symbol_bound;
  v.read_symbol_table = read_symbols;
  v.reloc_table_bound = reloc_bound;
  v.read_relocs = read_relocs;
  v.get_relocated_section_contents = mox_generic_get_relocated_section_contents;
  v.new_link_table = _mox_generic_link_hash_table_create;
  v.free_link_table = _mox_generic_link_hash_table_free;
  v.add_link_symbols = _mox_generic_link_add_symbols;
  return v;
}

inline const mox_target_vector big_vector = stand_in_vector(true);
inline const mox_target_vector little_vector = stand_in_vector(false);

// An object descriptor of `target` with nothing behind it; sections hold their bytes.
inline mox_descriptor* object_descriptor(const mox_target_vector* target) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = target;
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  return d;
}

// A section of `d` holding `bytes`, at `vma`.
inline mox_section* memory_section(mox_descriptor* d, const char* name, const std::string& bytes,
                                   mox_vma vma = 0, mox_flags extra = 0) {
  mox_section* s =
      mox_make_section_anyway_with_flags(d, name, SEC_CONTENTS | SEC_IN_MEMORY | extra);
  s->contents = static_cast<uint8_t*>(mox_alloc(d, bytes.size() + 1));
  memcpy(s->contents, bytes.data(), bytes.size());
  s->size = static_cast<mox_size>(bytes.size());
  s->vma = vma;
  return s;
}

// Symbols that live as long as the test program; their addresses stay put.
inline mox_symbol* make_symbol(mox_descriptor* owner, const char* name, mox_vma value,
                               mox_flags flags, mox_section* section) {
  static std::deque<mox_symbol> store;
  store.push_back(mox_symbol{owner, name, value, flags, section, {nullptr}});
  return &store.back();
}

inline std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Records the format of every message given to the library's error handler.
struct message_capture {
  static std::vector<std::string>& list() {
    static std::vector<std::string> messages;
    return messages;
  }
  static void handler(const char* format, ...) { list().push_back(format); }
  message_capture() : old_(mox_set_error_handler(handler)) { list().clear(); }
  ~message_capture() { mox_set_error_handler(old_); }
  message_capture(const message_capture&) = delete;
  message_capture& operator=(const message_capture&) = delete;

 private:
  mox_error_handler_type old_;
};

}  // namespace reloc_test
