// Display selections chosen on the command line and the per-section dump requests.
#pragma once

#include <cstddef>
#include <cstdint>

// Display-selection counters: a display runs when its counter is not 0.
extern int want_file_header, want_program_headers, want_section_headers, want_section_details,
    want_section_groups, want_symbols, want_relocs, want_unwind, want_dynamic, want_version_info,
    want_arch_specific, want_notes, want_histogram, want_use_dynamic, want_wide, want_dump;

// DWARF selections (0 or 1).
extern int want_all_debug, dump_debug_info, dump_debug_abbrev, dump_debug_line,
    dump_debug_pubnames, dump_debug_aranges, dump_debug_ranges, dump_debug_frames,
    dump_debug_frames_interp, dump_debug_macinfo, dump_debug_str, dump_debug_loc;

// Set when each object is to be introduced by its name.
extern int show_file_names;

inline constexpr unsigned char HEX_DUMP_REQUEST = 1;
inline constexpr unsigned char DEBUG_DUMP_REQUEST = 4;

// Request bytes indexed by section number. `length` is the logical length the displays see;
// the storage grows geometrically so that many requests stay linear.
struct dump_request_table {
  unsigned char* bytes = nullptr;
  size_t length = 0;
  size_t capacity = 0;
};
extern dump_request_table dump_requests;
extern dump_request_table command_line_dump_requests;

struct named_dump_request {
  char* name;
  unsigned char type;
  named_dump_request* next;
};
extern named_dump_request* named_dump_requests;

// Position of the current archive member's data and its size (both 0 for a plain file).
extern uint64_t member_offset;
extern uint64_t member_size;

// ORs `type` into the request byte of `section`, growing the table to section + 1 entries.
void add_dump_request(unsigned int section, unsigned char type);

// True when any DWARF section display is selected.
bool any_debug_selected();

void free_dump_request_table(dump_request_table* table);
