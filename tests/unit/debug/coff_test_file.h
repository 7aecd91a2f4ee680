// A COFF-shaped input for the COFF debugging reader's tests: a target vector of flavour
// COFF whose line-number operation answers prepared tables, a descriptor with COFF format
// data, and symbols with native symbol-table entries built from a short description.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "mox/coff_symbols.h"
#include "mox/mox.h"

namespace coff_test {

// Keyed by symbol address, so a table is found only while its symbol stays where it was when
// symbols() ran. As an inline function's static, the map is one object for the whole program,
// shared by all coff_file objects; each takes its own keys out when destroyed.
inline std::map<const mox_symbol*, std::vector<mox_line_number>>& line_tables() {
  static std::map<const mox_symbol*, std::vector<mox_line_number>> tables;
  return tables;
}

// Answers null for a symbol that was given no lines. The pointer leads into the vector kept in the
// map, so it ends with that entry.
inline mox_line_number* test_line_numbers(mox_descriptor&, mox_symbol* symbol) {
  auto found = line_tables().find(symbol);
  return found == line_tables().end() ? nullptr : found->second.data();
}

// The generic big-endian ELF vector made a COFF one.
inline const mox_target_vector* coff_vector() {
  // Built once, on the first call, from a copy, so the ELF vector found by name keeps its own
  // flavour and operations.
  static mox_target_vector vector = [] {
    mox_target_vector v = *mox_find_target_by_name("elf32-big");
    v.name = "coff-test";
    v.flavour = MOX_FLAVOUR_COFF;
    v.line_numbers = test_line_numbers;
    return v;
  }();
  return &vector;
}

// A nonzero function_size takes the place of line and size, and nonempty dimensions take the place
// of end_index; add() ignores the fields that lose.
struct aux {
  int32_t tag_index = 0;
  uint16_t line = 0;
  uint16_t size = 0;
  uint32_t function_size = 0;
  int32_t end_index = 0;
  std::vector<uint16_t> dimensions;
};

struct symbol_row {
  const char* name;
  uint8_t storage_class;
  uint16_t type;
  uint32_t value;
  mox_section* section;  // null: the absolute section
  std::vector<aux> auxes;
};

// Add all symbols first, then call symbols(): it hands out pointers into vectors that a later
// add() may move.
class coff_file {
 public:
  explicit coff_file(mox_coff_type_layout layout = mox_coff_standard_type_layout) {
    d_ = _mox_new_descriptor();
    d_->target = coff_vector();
    d_->direction = MOX_DIRECTION_READ;
    d_->format = MOX_FORMAT_OBJECT;
    d_->file_name = "in.o";
    data_.type_layout = layout;
    d_->private_data = &data_;
  }
  // The tables go first, because a later symbol could be given the same address and would find
  // them. The descriptor is then parted from data_, which is a member here and not the
  // descriptor's to release.
  ~coff_file() {
    for (mox_coff_symbol& s : symbols_) line_tables().erase(&s.symbol);
    d_->private_data = nullptr;
    mox_close_without_writing(d_);
  }
  coff_file(const coff_file&) = delete;
  coff_file& operator=(const coff_file&) = delete;

  mox_descriptor* descriptor() { return d_; }

  mox_section* section(const char* name, mox_vma vma) {
    mox_section* s = mox_make_section_anyway_with_flags(d_, name, SEC_ALLOC | SEC_CODE);
    s->vma = vma;
    return s;
  }

  // Adds a symbol; answers its raw index (auxiliary entries counted).
  uint32_t add(const symbol_row& row) {
    // The index is taken before the entry is stored: a first row with two auxes answers 0 and
    // fills entries 0 to 2, so the next row answers 3.
    uint32_t raw = static_cast<uint32_t>(entries_.size());
    mox_coff_combined_entry e{};
    // A name longer than the field is cut and left without a NUL; the symbol below keeps the
    // caller's pointer to the full name, which must therefore outlive this object.
    std::strncpy(e.u.syment.name, row.name, sizeof e.u.syment.name);
    e.u.syment.value = row.value;
    e.u.syment.type = row.type;
    e.u.syment.storage_class = row.storage_class;
    e.u.syment.aux_count = static_cast<uint8_t>(row.auxes.size());
    entries_.push_back(e);
    for (const aux& a : row.auxes) {
      mox_coff_combined_entry x{};
      x.u.auxent.sym.tag_index = a.tag_index;
      if (a.function_size != 0) {
        x.u.auxent.sym.misc.function_size = a.function_size;
      } else {
        x.u.auxent.sym.misc.line_size.line = a.line;
        x.u.auxent.sym.misc.line_size.size = a.size;
      }
      if (!a.dimensions.empty()) {
        // Dimensions past the limit are dropped, and those not given stay zero.
        for (size_t i = 0; i < a.dimensions.size() && i < MOX_COFF_DIMENSIONS; ++i)
          x.u.auxent.sym.function_array.dimensions[i] = a.dimensions[i];
      } else {
        x.u.auxent.sym.function_array.function.end_index = a.end_index;
      }
      entries_.push_back(x);
    }
    mox_coff_symbol s{};
    s.symbol.owner = d_;
    s.symbol.name = row.name;
    s.symbol.value = row.value;
    s.symbol.section = row.section != nullptr ? row.section : mox_absolute_section();
    symbols_.push_back(s);
    // An index is kept, not a pointer, since entries_ may still move as it grows.
    natives_.push_back(raw);
    return raw;
  }

  // Gives a symbol (by its position among the symbols) line numbers: the function's entry,
  // then (line, offset) pairs, then the end.
  void lines(size_t symbol, std::vector<std::pair<uint32_t, mox_vma>> pairs) {
    // The position counts rows, not raw entries, and is used unchecked when symbols() runs.
    pending_lines_.push_back({symbol, std::move(pairs)});
  }

  // The symbol array, made once every symbol is added.
  mox_symbol** symbols() {
    data_.raw_symbols = entries_.data();
    data_.raw_symbol_count = static_cast<uint32_t>(entries_.size());
    pointers_.clear();
    for (size_t i = 0; i < symbols_.size(); ++i) {
      symbols_[i].native = &entries_[natives_[i]];
      pointers_.push_back(&symbols_[i].symbol);
    }
    for (auto& [index, pairs] : pending_lines_) {
      std::vector<mox_line_number> table;
      mox_line_number first{};
      first.u.symbol = &symbols_[index].symbol;
      table.push_back(first);
      for (auto [line, offset] : pairs) {
        mox_line_number l{};
        l.line = line;
        l.u.offset = offset;
        table.push_back(l);
      }
      table.push_back(mox_line_number{});
      line_tables()[&symbols_[index].symbol] = table;
    }
    // The closing null is not part of count().
    pointers_.push_back(nullptr);
    return pointers_.data();
  }
  long count() const { return static_cast<long>(symbols_.size()); }

 private:
  mox_descriptor* d_;
  mox_coff_file_data data_{};
  std::vector<mox_coff_combined_entry> entries_;
  std::vector<mox_coff_symbol> symbols_;
  std::vector<uint32_t> natives_;
  std::vector<mox_symbol*> pointers_;
  std::vector<std::pair<size_t, std::vector<std::pair<uint32_t, mox_vma>>>> pending_lines_;
};

}  // namespace coff_test
