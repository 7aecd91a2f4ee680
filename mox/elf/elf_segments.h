// The remaining services of the generic ELF code: sections made from program headers (the
// only sections of a core file) and the core notes read into pseudo sections, the nearest
// line lookup, the printing of private data, and the small slot fillers and library queries.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mox/elf/elf_backend.h"
#include "mox/reloc/reloc.h"

bool _mox_elf_sections_from_segment(mox_descriptor& d, elf_internal_segment_header* header,
                                    int index);
bool _mox_elf_make_section_from_segment(mox_descriptor& d, elf_internal_segment_header* header,
                                        int index, const char* kind);
// A pseudo section for a core note: "kind/id" plus, once per kind, the plain-named copy.
bool _mox_elf_core_pseudo_section(mox_descriptor& d, const char* kind, uint32_t size,
                                  mox_file_offset position);
// Copies at most `limit` characters of a note field, stopping at a NUL, into the pool.
char* _mox_elf_core_copy_string(mox_descriptor& d, const uint8_t* start, size_t limit);
bool elf_read_core_notes(mox_descriptor& d, const uint8_t* notes, uint32_t size,
                         mox_file_offset position);

bool _mox_elf_nearest_line(mox_descriptor& d, mox_section& s, mox_symbol** symbols,
                           mox_vma offset, const char** out_file, const char** out_function,
                           unsigned* out_line);
bool _mox_elf_line_of_symbol(mox_descriptor& d, mox_symbol** symbols, mox_symbol* symbol,
                             const char** out_file, unsigned* out_line);
bool _mox_elf_inliner_info(mox_descriptor& d, const char** out_file, const char** out_function,
                           unsigned* out_line);
bool elf_find_enclosing_function(mox_section& s, mox_symbol** symbols, mox_vma offset,
                                 const char** out_file, const char** out_function);

// Where the DWARF line readers plug in; until they exist these answer "not found".
using elf_dwarf_nearest_line_fn = bool (*)(mox_descriptor& d, mox_section& s,
                                           mox_symbol** symbols, mox_vma offset,
                                           const char** out_file, const char** out_function,
                                           unsigned* out_line);
extern elf_dwarf_nearest_line_fn elf_dwarf1_nearest_line_hook;
extern elf_dwarf_nearest_line_fn elf_dwarf2_nearest_line_hook;

bool _mox_elf_print_file_details(mox_descriptor& d, FILE* stream);
const char* elf_segment_type_name(uint32_t type);
bool _mox_elf_set_architecture(mox_descriptor& d, int arch_code, uint32_t machine_code);
bool _mox_elf_close_file(mox_descriptor& d);
void _mox_elf_format_address(mox_descriptor& d, char* buffer, mox_vma address);
void _mox_elf_print_address(mox_descriptor& d, FILE* stream, mox_vma address);
int _mox_elf_default_reloc_class(const elf_internal_reloc* reloc);
mox_reloc_status _mox_elf_default_reloc_function(mox_descriptor* d, mox_reloc* reloc,
                                                 mox_symbol* symbol, void* contents,
                                                 mox_section* input_section,
                                                 mox_descriptor* output, char** message);
mox_reloc_status _mox_elf_ignore_vtable_reloc(mox_descriptor* d, mox_reloc* reloc,
                                              mox_symbol* symbol, void* contents,
                                              mox_section* input_section,
                                              mox_descriptor* output, char** message);

// ---- library interface ----
struct elf_needed_entry {
  elf_needed_entry* next;
  const char* file;
  const char* name;
};
bool mox_elf_set_needed_name(mox_descriptor* d, const char* name);
const char* mox_elf_soname(mox_descriptor* d);
int mox_elf_library_class(mox_descriptor* d);
void mox_elf_set_library_class(mox_descriptor* d, int library_class);
// Bits of a shared object's library class, which a link reads when the object's symbols are
// added (so the class is set before then). Class 0 records the object in the output's
// ".dynamic" as needed at once.
// Needed only when used: recorded the first time it defines a symbol a regular object
// references; an object nothing uses stays out of the output's needed list.
constexpr int MOX_ELF_LIBRARY_NEEDED_WHEN_USED = 1;
// Never to be recorded: it may resolve what other shared objects need, but a regular
// object's use of one of its definitions fails the link.
constexpr int MOX_ELF_LIBRARY_NEVER_NEEDED = 2;
bool mox_elf_read_needed_list(mox_descriptor* d, elf_needed_entry** out);
// Appends a note to a growing heap buffer (free with free()); null on failure.
uint8_t* mox_elf_write_core_note(mox_descriptor* d, uint8_t* buffer, uint32_t* size,
                                 const char* name, uint32_t type, const void* data,
                                 uint32_t length);
uint8_t* mox_elf_write_fpregs_note(mox_descriptor* d, uint8_t* buffer, uint32_t* size,
                                   const void* data, uint32_t length);
uint8_t* mox_elf_write_xfpregs_note(mox_descriptor* d, uint8_t* buffer, uint32_t* size,
                                    const void* data, uint32_t length);
int64_t mox_elf_program_header_space(mox_descriptor* d);
int64_t mox_elf_copy_out_program_headers(mox_descriptor* d, elf_internal_segment_header* out);
mox_descriptor* mox_elf_file_from_target_memory(mox_descriptor* templ, mox_vma address,
                                                mox_vma* load_bias, elf_remote_read_fn read);
void _mox_elf_no_info_to_howto(mox_descriptor& d, mox_reloc* reloc,
                               const elf_internal_reloc* internal);
