// The per-object driver: reads the ELF header, runs every display in its fixed order and
// releases what was read before the next object.
#include <cassert>
#include <cstring>

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/version_lookup.h"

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

namespace {

// What one object changes for itself only, put back on every way out of it, an unwinding one
// included: the name its failures are reported under, the selection a damaged object
// narrows (the next object gets the displays the command line asked for), and everything
// read for it.
class object_scope {
 public:
  explicit object_scope(const char* name)
      : saved_name_(input_name), unwind_(want_unwind), version_info_(want_version_info),
        dump_(want_dump), arch_specific_(want_arch_specific), symbols_(want_symbols),
        relocs_(want_relocs) {
    input_name = name;
  }
  ~object_scope() {
    want_unwind = unwind_;
    want_version_info = version_info_;
    want_dump = dump_;
    want_arch_specific = arch_specific_;
    want_symbols = symbols_;
    want_relocs = relocs_;
    input_name = saved_name_;
    release_object_memory();
  }
  object_scope(const object_scope&) = delete;
  object_scope& operator=(const object_scope&) = delete;

 private:
  const char* saved_name_;
  const int unwind_, version_info_, dump_, arch_specific_, symbols_, relocs_;
};

}  // namespace

int process_object(const char* file_name, FILE* file) {
  object_scope scope(file_name);
  if (!read_file_header(file)) {
    error("%s: Failed to read file header\n", file_name);
    if (ferror(file)) input_failed(true);
    return 1;
  }
  memset(dynamic_info, 0, sizeof dynamic_info);
  memset(version_info, 0, sizeof version_info);
  if (show_file_names) printf("\nFile: %s\n", file_name);
  restore_dump_requests();
  if (!display_file_header()) return 1;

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
  return 0;
}

void release_object_memory() {
  free_object_state();
  free_dynamic_state();
  free_section_groups();
  free_dwarf_memory();
  free_version_lookup();
}
