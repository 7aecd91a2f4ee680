// Records shared by the DWARF 2 reader's files: the bounded cursor every value is read with,
// abbreviations, attribute values, range lists, line tables, function and variable records,
// compilation units and the per-file state with its address indexes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mox/dwarf/address_search.h"
#include "mox/dwarf/interval_index.h"
#include "mox/error.h"
#include "mox/types.h"

// ---- constants of the format ----
enum : uint32_t {
  DW_TAG_entry_point = 0x03,
  DW_TAG_compile_unit = 0x11,
  DW_TAG_inlined_subroutine = 0x1d,
  DW_TAG_subprogram = 0x2e,
  DW_TAG_variable = 0x34,
};
enum : uint32_t {
  DW_AT_sibling = 0x01,
  DW_AT_location = 0x02,
  DW_AT_name = 0x03,
  DW_AT_stmt_list = 0x10,
  DW_AT_low_pc = 0x11,
  DW_AT_high_pc = 0x12,
  DW_AT_comp_dir = 0x1b,
  DW_AT_abstract_origin = 0x31,
  DW_AT_decl_file = 0x3a,
  DW_AT_decl_line = 0x3b,
  DW_AT_external = 0x3f,
  DW_AT_specification = 0x47,
  DW_AT_ranges = 0x55,
  DW_AT_call_file = 0x58,
  DW_AT_call_line = 0x59,
  DW_AT_MIPS_linkage_name = 0x2007,
};
enum : uint32_t {
  DW_FORM_addr = 0x01,
  DW_FORM_block2 = 0x03,
  DW_FORM_block4 = 0x04,
  DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08,
  DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0a,
  DW_FORM_data1 = 0x0b,
  DW_FORM_flag = 0x0c,
  DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e,
  DW_FORM_udata = 0x0f,
  DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12,
  DW_FORM_ref4 = 0x13,
  DW_FORM_ref8 = 0x14,
  DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16,
};
enum : uint8_t {
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_const_add_pc = 8,
  DW_LNS_fixed_advance_pc = 9,
  DW_LNE_end_sequence = 1,
  DW_LNE_set_address = 2,
  DW_LNE_define_file = 3,
  DW_OP_addr = 3,
};

struct mox_dwarf2_file_state;
struct mox_dwarf2_unit;

// Reads numbers of the file's byte order from [p, end). Reading past the end yields zeros,
// leaves the cursor at the end and marks it overrun, so a damaged unit is noticed once and
// nothing outside the buffer is touched.
struct dwarf2_cursor {
  const mox_descriptor* file;
  const uint8_t* p;
  const uint8_t* end;
  bool overrun;

  size_t left() const { return static_cast<size_t>(end - p); }
  bool take(size_t n);  // false (and overrun) when fewer than n bytes remain
  uint8_t u8();
  uint32_t u16();
  uint32_t u32();
  uint64_t u64();
  int8_t s8() { return static_cast<int8_t>(u8()); }
  uint32_t uleb();
  int32_t sleb();
  const char* string();  // null (and overrun) without a NUL before the end
  uint64_t offset(unsigned offset_size);
};

dwarf2_cursor dwarf2_make_cursor(const mox_descriptor* file, const uint8_t* start,
                                 const uint8_t* end);

// ---- abbreviations ----
struct dwarf2_attribute_spec {
  uint32_t name;
  uint32_t form;
};
struct dwarf2_abbrev {
  uint32_t number;
  uint32_t tag;
  uint8_t has_children;
  std::vector<dwarf2_attribute_spec> attributes;
};
using dwarf2_abbrev_table = std::unordered_map<uint32_t, dwarf2_abbrev>;

struct dwarf2_attribute {
  uint32_t name;
  uint32_t form;
  uint64_t value;
  const char* string;  // null for none
  uint64_t block_size;
  const uint8_t* block;
};

// ---- address ranges ----
// Records in the order of their chain: the first record, then the others newest first. A new
// range merges with the first record (in chain order) that it touches.
struct dwarf2_range_list {
  struct record {
    mox_vma low;
    mox_vma high;
  };
  std::vector<record> records;  // [0] is the first record; later ones in insertion order
  // Where records start and end, for the merge search of long lists.
  std::unordered_multimap<mox_vma, uint32_t> by_low;
  std::unordered_multimap<mox_vma, uint32_t> by_high;

  bool empty() const { return records.empty(); }
  void add(mox_vma low, mox_vma high);
  bool holds(mox_vma address) const;
  // Records in chain order.
  template <typename F>
  void for_each(F f) const {
    if (records.empty()) return;
    f(records[0]);
    for (size_t i = records.size(); i-- > 1;) f(records[i]);
  }
};

// ---- line tables ----
struct dwarf2_file_entry {
  const char* name;
  uint32_t directory;
  uint32_t time;
  uint32_t size;
};
struct dwarf2_line_row {
  mox_vma address;
  const char* file;  // null for none
  uint32_t line;
  uint32_t column;
  bool end_sequence;
};
struct dwarf2_line_table {
  const char* comp_dir;
  std::vector<const char*> directories;
  std::vector<dwarf2_file_entry> files;
  std::vector<const char*> joined;  // joined names of files, made on first use
  // Rows ascending: by address, an end of sequence below an ordinary row at the same address,
  // and equal rows against the order they were added (a later row sorts below an earlier one,
  // so the earliest row at an address is the one a lookup there finds).
  std::vector<dwarf2_line_row> rows;
  sorted_address_search row_search;  // the rows' addresses, built once they are sorted
};

// ---- functions and variables ----
struct dwarf2_function {
  dwarf2_function* caller;  // for an inlined instance: the nearest enclosing function
  const char* call_file;
  uint32_t call_line;
  const char* file;
  uint32_t line;
  uint32_t tag;
  const char* name;
  dwarf2_range_list ranges;
  // The function's code as disjoint stretches, ascending: its ranges joined where they touch
  // or overlap, made when the unit's functions are indexed. Functions are measured against
  // each other at an address by the stretch that holds it, and a function starts at its
  // lowest address, so that neither depends on the order its ranges are listed in.
  std::vector<dwarf2_range_list::record> stretches;
  mox_section* section;
};
struct dwarf2_variable {
  const char* file;
  uint32_t line;
  uint32_t tag;
  const char* name;
  mox_vma address;
  mox_section* section;
  bool on_stack;
};

// ---- compilation units ----
// What reading the entries of one unit takes: where the unit lies in the .debug_info buffer,
// its abbreviations and the sizes of its addresses and offsets. A reference into another
// unit reads the entry there with that unit's header.
struct dwarf2_unit_header {
  mox_dwarf2_file_state* state;
  mox_descriptor* file;
  const uint8_t* start;
  const uint8_t* first_entry;  // after the header
  const uint8_t* end;
  const dwarf2_abbrev_table* abbrevs;  // shared with every unit naming the same offset
  uint8_t address_size;
  uint8_t offset_size;
};

struct mox_dwarf2_unit : dwarf2_unit_header {
  uint32_t sequence;  // parse order: a higher number is newer
  dwarf2_range_list ranges;
  const char* name;
  bool error;
  bool decoded;
  const char* comp_dir;
  bool has_line_program;
  uint64_t line_offset;
  const uint8_t* first_child;
  std::unique_ptr<dwarf2_line_table> lines;
  std::deque<dwarf2_function> functions;  // in creation order; the list runs newest first
  std::vector<dwarf2_variable> variables;
  dwarf2_interval_index function_index;   // keys index `functions`
  mox_vma base_address;
};

// Where one unit lies in the .debug_info buffer, from its length alone.
struct dwarf2_unit_extent {
  size_t start;
  size_t body;  // after the length
  size_t end;
  unsigned offset_size;
};

// A debugging section read once, with relocations applied for relocatable files.
struct dwarf2_loaded_section {
  bool tried;
  bool present;
  size_t size;
  std::vector<uint8_t> bytes;  // size bytes and a NUL, so that every string ends inside
};

struct mox_dwarf2_file_state {
  mox_descriptor* file;
  std::vector<std::unique_ptr<mox_dwarf2_unit>> units;  // parse order; the list runs newest first
  std::vector<uint8_t> info;  // every .debug_info section, one after the other
  std::vector<size_t> info_section_starts;  // where each of them begins in `info`
  size_t info_position;
  bool info_ready;
  bool info_failed;
  mox_symbol** symbols;
  unsigned address_size;
  dwarf2_loaded_section abbrev;
  dwarf2_loaded_section line;
  dwarf2_loaded_section str;
  dwarf2_loaded_section ranges;
  // Abbreviation tables by their .debug_abbrev offset, each read once: many units may name
  // one table.
  std::unordered_map<uint64_t, std::unique_ptr<dwarf2_abbrev_table>> abbrev_tables;
  // For references across units: every unit's place, found on the first such reference,
  // and the headers of the units referred into, by their start in `info`.
  bool extents_ready;
  std::vector<dwarf2_unit_extent> unit_extents;
  std::unordered_map<size_t, std::unique_ptr<dwarf2_unit_header>> referred_headers;
  dwarf2_function* inliner_chain;
  // Relocatable files: the sections given addresses for the lookups, and those addresses.
  bool placement_done;
  bool placing;  // the placed addresses are in force while sections are read
  std::vector<mox_section*> placed_sections;
  std::vector<mox_vma> placed_vmas;
  std::unordered_map<const mox_section*, mox_vma> placed_vma_of;
  // Units by address: every range of the units read so far, added as it becomes known (when
  // a unit is read, and when its line program widens it).
  dwarf2_growing_interval_index unit_index;
  std::vector<uint32_t> lookup_units;  // scratch of one lookup: the units to ask, kept for reuse
  std::deque<std::string> names;  // joined file names and other made texts
};

// ---- shared steps ----
// Reports a "Dwarf Error: " text through the library's handler and sets the bad-value code.
// "%u" takes an unsigned, "%lu" an unsigned long.
template <typename... Args>
void dwarf2_error(const char* format, Args... args) {
  mox_error_handler(format, args...);
  mox_set_error(MOX_ERROR_BAD_VALUE);
}

// Reads a debugging section once, with the placed addresses in force when placing.
const dwarf2_loaded_section& dwarf2_load_section(mox_dwarf2_file_state& state,
                                                 dwarf2_loaded_section& slot, const char* name);

mox_vma dwarf2_read_address(const dwarf2_unit_header& unit, dwarf2_cursor& c);
// The abbreviation table at `offset` of .debug_abbrev, read on first use; null (after its
// message) when there is none.
const dwarf2_abbrev_table* dwarf2_read_abbrevs(mox_dwarf2_file_state& state, uint64_t offset);
// Reads one attribute value of `spec`; false for an unhandled form (the cursor stays).
bool dwarf2_read_attribute(const dwarf2_unit_header& unit, const dwarf2_attribute_spec& spec,
                           dwarf2_cursor& c, dwarf2_attribute& out);
bool dwarf2_read_range_list(mox_dwarf2_unit& unit, dwarf2_range_list& list, uint64_t offset);
// The extent of the unit at `position` of the .debug_info buffer; false when no length can
// be read there. Every unit ends at least after its length, and a length past the buffer
// ends the unit at the buffer's end.
bool dwarf2_read_unit_extent(const mox_dwarf2_file_state& state, size_t position,
                             dwarf2_unit_extent& out);
// Reads the header of the unit at `extent` into `out` and leaves `c` at its first entry;
// false (after its message) when the unit cannot be used.
bool dwarf2_read_unit_header(mox_dwarf2_file_state& state, const dwarf2_unit_extent& extent,
                             dwarf2_unit_header& out, dwarf2_cursor& c);
// Parses a unit's header and first entry; null when it cannot be used.
std::unique_ptr<mox_dwarf2_unit> dwarf2_parse_unit(mox_dwarf2_file_state& state,
                                                   const dwarf2_unit_extent& extent);
// The entry a reference attribute (an abstract origin, a declaration link) names, and the
// header of the unit that holds it, which reads it: a unit-relative form counts from the
// start of `from`, DW_FORM_ref_addr from the start of the .debug_info section that holds
// `from`. False, after a message for a DW_FORM_ref_addr outside its section or not at an
// entry, when the reference leads nowhere.
bool dwarf2_follow_reference(const dwarf2_unit_header& from, const dwarf2_attribute& reference,
                             const dwarf2_unit_header** holder, const uint8_t** entry);

bool dwarf2_decode_line_program(mox_dwarf2_unit& unit);
const char* dwarf2_file_name(mox_dwarf2_unit& unit, uint32_t number);
// Line of `address` in the unit's rows; `function` is the function found there, if any.
bool dwarf2_lookup_line(const mox_dwarf2_unit& unit, mox_vma address,
                        const dwarf2_function* function, const char** out_file,
                        unsigned* out_line);

bool scan_unit_for_symbols(mox_dwarf2_unit& unit);
// Joins each function's ranges into its stretches and indexes them.
void dwarf2_build_function_index(mox_dwarf2_unit& unit);
// The innermost function holding `address`: the one whose stretch holding it is the
// shortest, the newest of equal ones.
const dwarf2_function* dwarf2_lookup_function(const mox_dwarf2_unit& unit, mox_vma address);
// The stretch of `f` holding `address`, or null.
const dwarf2_range_list::record* dwarf2_stretch_holding(const dwarf2_function& f,
                                                        mox_vma address);

// Decodes the unit's lines and functions on first use; false when the unit is unusable.
bool dwarf2_prepare_unit(mox_dwarf2_unit& unit);
