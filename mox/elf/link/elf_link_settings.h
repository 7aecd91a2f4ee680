// The settings of one ELF link run that the generic link record (mox_link_info) does not
// hold: what kind of output is made, how unresolved symbols are treated, which dynamic tags
// and tables are wanted. The ELF and ARM link code read them from the ELF link table; a
// caller changes them through mox_elf_link_settings_of() after creating the table and before
// adding the first input. The defaults are those of an ordinary executable link (static or
// dynamic, depending only on whether a shared object is among the inputs). LINKING.md in this
// folder tells the whole protocol.
#pragma once

#include <cstdint>

struct elf_version_tree;
struct mox_link_info;

enum elf_link_output_kind : int {
  ELF_LINK_OUTPUT_EXECUTABLE = 0,  // a program; static unless a shared object is linked in
  ELF_LINK_OUTPUT_SHARED = 1,      // a shared object
};

// How references that nothing defines are treated. BY_OUTPUT reports them in executables and
// accepts them in shared objects, as an ordinary link does.
enum elf_link_unresolved_policy : int {
  ELF_LINK_UNRESOLVED_BY_OUTPUT = 0,
  ELF_LINK_UNRESOLVED_REPORT = 1,
  ELF_LINK_UNRESOLVED_IGNORE = 2,
};

// The executable-stack mark of the output's PT_GNU_STACK segment.
enum elf_link_stack_policy : int {
  ELF_LINK_STACK_FROM_INPUTS = 0,  // from the inputs' ".note.GNU-stack" sections
  ELF_LINK_STACK_EXECUTABLE = 1,
  ELF_LINK_STACK_NOT_EXECUTABLE = 2,
};

struct elf_link_settings {
  // Output kind; a relocatable link is mox_link_info::relocatable and ignores this.
  elf_link_output_kind output = ELF_LINK_OUTPUT_EXECUTABLE;
  // An executable that is relocated at load time as a whole (relocations stay dynamic).
  bool relocatable_executable = false;
  // A shared object binds its own definitions to itself (DT_SYMBOLIC).
  bool symbolic = false;
  // Every defined regular symbol goes into the dynamic symbol table.
  bool export_dynamic = false;
  // Version script: the versions an output defines, with their patterns (null: none).
  elf_version_tree* version_script = nullptr;
  // A global pattern of the version script that names no symbol is not an error.
  bool allow_undefined_version = true;
  // DT_RUNPATH beside DT_RPATH, and DT_FLAGS for any dynamic flag.
  bool new_dtags = false;
  // The .hash bucket count is chosen by cost rather than from the fixed size list.
  bool optimize_hash = false;
  // Functions named by DT_INIT and DT_FINI when a regular object defines or refers to them.
  const char* init_function = "_init";
  const char* fini_function = "_fini";
  // Undefined references from regular objects, and references from shared objects that
  // nothing defines.
  elf_link_unresolved_policy unresolved_in_objects = ELF_LINK_UNRESOLVED_BY_OUTPUT;
  elf_link_unresolved_policy unresolved_in_shared_libraries = ELF_LINK_UNRESOLVED_BY_OUTPUT;
  // A reported unresolved symbol fails the link (otherwise it is a warning).
  bool unresolved_as_errors = true;
  // Dynamic relocations go into one sorted ".rel.dyn" with DT_RELCOUNT.
  bool combine_dynamic_relocs = true;
  // ".gnu.warning.NAME" sections become warnings given when NAME is referenced.
  bool warning_sections = true;
  // The traditional format makes no ".eh_frame_hdr".
  bool traditional_format = false;
  // A ".eh_frame_hdr" lookup table is wanted (made in dynamic links when frames are kept).
  bool eh_frame_header = true;
  // A final link also writes the input relocations out (adjusted) with the result.
  bool emit_relocs = false;
  elf_link_stack_policy stack = ELF_LINK_STACK_FROM_INPUTS;
  // Warn when a shared object gets DT_TEXTREL.
  bool warn_shared_textrel = false;
  // DT_NULL entries appended beyond the one that ends ".dynamic", for later editing.
  uint32_t spare_dynamic_tags = 5;
  // Undefined weak symbols of an executable get dynamic symbols (so a shared object loaded
  // later can define them).
  bool dynamic_undefined_weak = true;
  // Regular definitions without a version get version index 2 rather than 1 (their own
  // version named after the output).
  bool default_version_for_unversioned = false;
  // DT_FLAGS and DT_FLAGS_1 bits the caller wants besides those the link decides.
  uint32_t dynamic_flags = 0;
  uint32_t dynamic_flags_1 = 0;
};

// The settings of an ELF link run, for the caller to change; null when the info's table is
// not an ELF link table.
elf_link_settings* mox_elf_link_settings_of(mox_link_info* info);
// The settings the ELF link code reads: those of the table, or the defaults for a table that
// is not an ELF one.
const elf_link_settings& elf_link_settings_in(const mox_link_info* info);

// Convenience questions the link code asks of the settings together with the generic record.
bool elf_link_is_relocatable(const mox_link_info* info);
bool elf_link_is_shared(const mox_link_info* info);
// A program (neither relocatable nor shared).
bool elf_link_is_executable(const mox_link_info* info);
// Shared or relocatable executable: outputs whose absolute addresses move at load time.
bool elf_link_is_position_independent(const mox_link_info* info);
// Whether references of this kind left unresolved are reported (true) or ignored.
bool elf_link_reports_unresolved_in_objects(const mox_link_info* info);
bool elf_link_reports_unresolved_in_shared_libraries(const mox_link_info* info);
