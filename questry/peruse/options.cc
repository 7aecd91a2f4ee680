// Storage of the display selections and the dump-request tables.
#include "questry/peruse/options.h"

#include <cstdlib>
#include <cstring>

#include "questry/peruse/report.h"

// Holds the display selections and the tables of per-section dump requests as globals.
// add_dump_request changes dump_requests, whose bytes are indexed by section number; the object
// driver refills that table from command_line_dump_requests before an object's displays run. Type
// 0 therefore grows the table without requesting a dump.
int want_file_header, want_program_headers, want_section_headers, want_section_details,
    want_section_groups, want_symbols, want_relocs, want_unwind, want_dynamic, want_version_info,
    want_arch_specific, want_notes, want_histogram, want_use_dynamic, want_wide, want_dump;

int want_all_debug, dump_debug_info, dump_debug_abbrev, dump_debug_line, dump_debug_pubnames,
    dump_debug_aranges, dump_debug_ranges, dump_debug_frames, dump_debug_frames_interp,
    dump_debug_macinfo, dump_debug_str, dump_debug_loc;

int show_file_names;

dump_request_table dump_requests;
dump_request_table command_line_dump_requests;
named_dump_request* named_dump_requests;

uint64_t member_offset;
uint64_t member_size;

void add_dump_request(unsigned int section, unsigned char type) {
  if (section >= dump_requests.length) {
    size_t needed = static_cast<size_t>(section) + 1;
    if (needed > dump_requests.capacity) {
      size_t capacity = dump_requests.capacity * 2;
      // Doubling may not reach the section: capacity 4 and section 12 need 13 bytes, not 8. With
      // capacity 10 the doubled 20 is kept.
      if (capacity < needed) capacity = needed;
      // calloc keeps the spare bytes zero, which the growth without reallocation below relies on.
      unsigned char* bytes = static_cast<unsigned char*>(calloc(capacity, 1));
      if (bytes == nullptr) {
        error("Out of memory allocating dump request table.\n");
      } else {
        if (dump_requests.length != 0) memcpy(bytes, dump_requests.bytes, dump_requests.length);
        free(dump_requests.bytes);
        dump_requests.bytes = bytes;
        dump_requests.capacity = capacity;
        dump_requests.length = needed;
      }
    } else {
      // Bytes past the logical length are kept zero, so growing is only a new length.
      dump_requests.length = needed;
    }
  }
  // After a failed allocation the length is unchanged, so this test drops the request instead of
  // writing past the table.
  if (section < dump_requests.length) dump_requests.bytes[section] |= type;
}

bool any_debug_selected() {
  return want_all_debug || dump_debug_info || dump_debug_abbrev || dump_debug_line ||
         dump_debug_pubnames || dump_debug_aranges || dump_debug_ranges || dump_debug_frames ||
         dump_debug_macinfo || dump_debug_str || dump_debug_loc;
}

// Leaves the table as freshly constructed, so add_dump_request can fill it again.
void free_dump_request_table(dump_request_table* table) {
  free(table->bytes);
  table->bytes = nullptr;
  table->length = 0;
  table->capacity = 0;
}
