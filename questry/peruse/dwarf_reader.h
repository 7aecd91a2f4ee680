// A bounded cursor over loaded debugging bytes and the shared state of the DWARF displays:
// the abbreviation tables, the per-unit summaries and the walk's state flags.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "questry/peruse/debug_sections.h"

// Reads fixed-size values, LEB128 numbers and strings from [p, end). A read that would pass
// the end sets `ok` to false, moves to the end and yields 0 (or an empty string), so callers
// test `ok` once after a group of reads.
// A unit's initial length: 4 bytes, or 0xffffffff and 8 more in the 64-bit form, whose
// offsets inside the unit are then 8 bytes wide.
struct dwarf_initial_length {
  uint64_t length;
  unsigned offset_size;  // 4 or 8
  unsigned length_size;  // bytes the length field took: 4 or 12
};

struct dwarf_cursor {
  const unsigned char* p;
  const unsigned char* end;
  bool ok = true;

  dwarf_cursor(const unsigned char* start, const unsigned char* stop) : p(start), end(stop) {}
  uint64_t left() const { return ok && p < end ? static_cast<uint64_t>(end - p) : 0; }
  bool has(uint64_t size) const { return ok && left() >= size; }
  void fail() { ok = false; p = end; }
  uint64_t fixed(int size);       // 1, 2, 4 or 8 bytes in the file's byte order
  int64_t fixed_signed(int size); // the same, sign-extended
  uint64_t uleb();
  int64_t sleb();
  const char* string();           // NUL-terminated text that ends before `end`
  void skip(uint64_t size);
  dwarf_initial_length initial_length();
};

// Sign extension from 8, 16 or 32 bits; 64-bit values are unchanged.
int64_t read_signed_value(const unsigned char* bytes, int size);

// An address as an object whose addresses have `size` bytes holds it: sums wrap at that
// width, so a 32-bit object shows 32-bit addresses and a 64-bit one its whole values.
inline uint64_t address_in_width(uint64_t value, unsigned size) {
  return size >= 8 ? value : value & ((uint64_t{1} << (8 * size)) - 1);
}

struct abbrev_attr {
  uint64_t attribute;
  uint64_t form;
};

struct abbreviation {
  uint64_t code;
  uint64_t tag;
  unsigned char children;
  std::vector<abbrev_attr> attrs;
};

// One table in reading order, indexed by code (the first entry of a code wins).
struct abbrev_table {
  std::vector<abbreviation> entries;
  std::unordered_map<uint64_t, size_t> by_code;
  const abbreviation* find(uint64_t code) const;
};

// Parses one table starting at start. Returns the position after its terminating 0 code, or
// null when the table ended at `end` (exactly or because the bytes ran out).
const unsigned char* parse_abbreviations(const unsigned char* start, const unsigned char* end,
                                         abbrev_table* table);

struct unit_summary {
  unsigned pointer_size = 0;
  uint32_t unit_offset = 0;
  uint64_t base_address = 0;
  std::vector<uint32_t> loc_offsets;
  std::vector<unsigned char> has_frame_base;
  std::vector<uint32_t> range_offsets;
};

extern std::vector<unit_summary> unit_summaries;
extern unsigned num_unit_summaries;  // 0 until the summaries are built

// Walk state shared with the attribute printer.
extern bool need_base_address;
extern bool have_frame_base;

debug_section_row* find_debug_row(const char* name);

int walk_compilation_units(debug_section_row* row, FILE* file, bool collect);
unsigned load_unit_summaries(FILE* file);

// Prints (or, when collecting, only records) one attribute value read at the cursor; false
// when the value could not be read and the unit's walk must end.
bool print_attribute_value(uint64_t attribute, uint64_t form, dwarf_cursor* cursor,
                           uint32_t unit_offset, unsigned pointer_size, unsigned offset_size,
                           unsigned version, unit_summary* summary, bool collect,
                           bool building);

// Prints the operations of a location expression of length bytes; true when it used
// DW_OP_fbreg and so needs a frame base.
bool print_location_expression(const unsigned char* data, unsigned pointer_size,
                               uint64_t length, uint32_t unit_offset);
void print_data_block(const unsigned char* data, uint64_t length);

const char* dwarf_tag_name(uint64_t tag);
const char* dwarf_form_name(uint64_t form);
const char* dwarf_attribute_name(uint64_t attribute);
