// The per-object displays, called by process_object in a fixed order. Each lives in a file
// of its own.
#pragma once

#include <cstdint>
#include <cstdio>

// Per-object driver: 0 for a processed object, 1 when it is not a readable ELF object.
int process_object(const char* file_name, FILE* file);
// Releases everything read for one object; process_object calls it on every way out, an
// unwinding one included.
void release_object_memory();

// File, section and program headers.
bool display_file_header();
bool process_section_headers(FILE* file);
bool process_program_headers(FILE* file);

// Dynamic section; fills the tag and version tables the later displays use.
bool process_dynamic_section(FILE* file);
extern uint64_t dynamic_info[24];
extern uint64_t version_info[16];
extern uint64_t dynamic_offset;
extern uint64_t dynamic_size;
extern char program_interpreter[64];
void free_dynamic_state();

bool display_relocation_sections(FILE* file);
bool display_symbol_tables(FILE* file);
bool display_syminfo();
bool display_version_sections(FILE* file);
bool display_section_groups(FILE* file);
void free_section_groups();
bool display_section_contents(FILE* file);
bool display_all_notes(FILE* file);
bool display_library_list(FILE* file);

// Displays another engineer owns: unwind tables, architecture-specific sections and DWARF.
bool display_unwind_info(FILE* file);
bool display_arch_specific(FILE* file);
void free_dwarf_memory();

// Slot of a version tag (0x6ffffff0 to 0x6fffffff) in version_info.
inline unsigned version_tag_slot(uint64_t tag) { return static_cast<unsigned>(0x6fffffff - tag); }
