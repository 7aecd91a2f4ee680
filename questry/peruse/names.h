// Texts for ELF numbers. Each lookup that formats owns its own static buffer, so one line
// may combine the results of several lookups.
#pragma once

#include <cstdint>

struct elf_symbol;

const char* elf_class_name(unsigned value);
const char* data_encoding_name(unsigned value);
const char* osabi_name(unsigned value);
const char* file_type_name(unsigned value);
const char* dynamic_tag_name(uint64_t tag);
const char* parisc_segment_type_name(uint32_t type);
const char* ia64_segment_type_name(uint32_t type);
const char* section_type_name(uint32_t type);
const char* symbol_binding_name(unsigned binding);
const char* symbol_type_name(unsigned type);
const char* symbol_visibility_name(unsigned visibility);
const char* symbol_other_name(unsigned other);
// The text of a symbol's 16-bit section index field; the symbol form shows an index taken
// from the extended table as the plain section number it is.
const char* symbol_index_name(uint32_t index);
const char* symbol_index_name(const elf_symbol& symbol);
const char* version_flags_text(unsigned flags);
const char* note_type_name(uint32_t type);

// Header texts: machine names, the e_flags text, segment types and section flags.
const char* machine_name(unsigned machine);
const char* machine_flags_text(uint32_t flags, unsigned machine);
const char* segment_type_name(uint32_t type);
const char* section_flags_text(uint64_t flags);

// Relocation type names of the object's machine; null when unknown.
const char* relocation_type_name(unsigned machine, uint32_t type);
const char* mips_relocation_type_name(uint32_t type);
