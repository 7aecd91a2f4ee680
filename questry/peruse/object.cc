// The per-object driver: reads the ELF header, runs every display in its fixed order and
// releases what was read before the next object.
#include <cassert>
#include <cstring>

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/version_lookup.h"

// Size of the whole stream; every read is checked against it before memory is set aside.
static uint64_t stream_size(FILE* file) {
  off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(file);
  fseeko(file, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

static void restore_dump_requests() {
  if (dump_requests.length > command_line_dump_requests.length && dump_requests.bytes != nullptr)
    memset(dump_requests.bytes, 0, dump_requests.length);
  if (command_line_dump_requests.length != 0) {
    if (dump_requests.bytes == nullptr)
      add_dump_request(static_cast<unsigned>(command_line_dump_requests.length), 0);
    assert(dump_requests.length >= command_line_dump_requests.length);
    memcpy(dump_requests.bytes, command_line_dump_requests.bytes,
           command_line_dump_requests.length);
  }
}

int process_object(const char* file_name, FILE* file) {
  object_file_size = stream_size(file);
  if (!read_file_header(file)) {
    error("%s: Failed to read file header\n", file_name);
    return 1;
  }
  memset(dynamic_info, 0, sizeof dynamic_info);
  memset(version_info, 0, sizeof version_info);
  if (show_file_names) printf("\nFile: %s\n", file_name);
  restore_dump_requests();
  if (!display_file_header()) return 1;

  // A damaged object narrows the selection for itself only; the next object gets the
  // displays the command line asked for.
  const int saved_unwind = want_unwind, saved_version_info = want_version_info,
            saved_dump = want_dump, saved_arch_specific = want_arch_specific,
            saved_symbols = want_symbols, saved_relocs = want_relocs;

  if (!process_section_headers(file)) {
    want_unwind = want_version_info = want_dump = want_arch_specific = 0;
    if (!want_use_dynamic) want_symbols = want_relocs = 0;
  }
  if (!display_section_groups(file)) want_unwind = 0;
  if (process_program_headers(file)) process_dynamic_section(file);

  display_relocation_sections(file);
  display_unwind_info(file);
  display_symbol_tables(file);
  display_syminfo();
  display_version_sections(file);
  display_section_contents(file);
  display_all_notes(file);
  display_library_list(file);
  display_arch_specific(file);

  want_unwind = saved_unwind;
  want_version_info = saved_version_info;
  want_dump = saved_dump;
  want_arch_specific = saved_arch_specific;
  want_symbols = saved_symbols;
  want_relocs = saved_relocs;

  release_object_memory();
  return 0;
}

void release_object_memory() {
  free_object_state();
  free_dynamic_state();
  free_section_groups();
  free_dwarf_memory();
  free_version_lookup();
}
