// Conversion of the 32-bit external ELF records to and from host order, through the byte
// order of the descriptor's target vector, and the writers of the ELF header, the section
// header table and the program header table.
#pragma once

#include <cstdint>

#include "mox/elf/elf_backend.h"
#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_relocs.h"
#include "mox/elf/elf_symbols.h"

void elf_swap_header_in(const mox_descriptor& d, const uint8_t* external,
                        elf_internal_header* internal);
void elf_swap_header_out(const mox_descriptor& d, const elf_internal_header* internal,
                         uint8_t* external);
void elf_swap_section_header_in(const mox_descriptor& d, const uint8_t* external,
                                elf_internal_section_header* internal);
void elf_swap_section_header_out(const mox_descriptor& d,
                                 const elf_internal_section_header* internal,
                                 uint8_t* external);
void elf_swap_segment_header_in(const mox_descriptor& d, const uint8_t* external,
                                elf_internal_segment_header* internal);
void elf_swap_segment_header_out(const mox_descriptor& d,
                                 const elf_internal_segment_header* internal, uint8_t* external);

void elf32_swap_symbol_in(const mox_descriptor& d, const uint8_t* external,
                          const uint8_t* shndx_external, elf_internal_symbol* internal);
void elf32_swap_symbol_out(const mox_descriptor& d, const elf_internal_symbol* internal,
                           uint8_t* external, uint8_t* shndx_external);
void elf32_swap_rel_in(const mox_descriptor& d, const uint8_t* external,
                       elf_internal_reloc* internal);
void elf32_swap_rel_out(const mox_descriptor& d, const elf_internal_reloc* internal,
                        uint8_t* external);
void elf32_swap_rela_in(const mox_descriptor& d, const uint8_t* external,
                        elf_internal_reloc* internal);
void elf32_swap_rela_out(const mox_descriptor& d, const elf_internal_reloc* internal,
                         uint8_t* external);
void elf32_swap_dynamic_in(const mox_descriptor& d, const uint8_t* external,
                           elf_internal_dynamic_entry* internal);
void elf32_swap_dynamic_out(const mox_descriptor& d, const elf_internal_dynamic_entry* internal,
                            uint8_t* external);

// Writes the ELF header at 0 and the section header table at e_shoff.
bool elf32_write_headers(mox_descriptor& d);
// Writes the program headers at the current position: 0, or -1 on a short write.
int elf32_write_segment_headers(mox_descriptor& d, const elf_internal_segment_header* headers,
                                uint32_t count);

// Positioned whole-block read: false (with the library's code) on a failed seek or a short
// read; a short read leaves `short_read_code` unless a system call failed.
bool elf_read_at(mox_descriptor& d, mox_file_offset offset, void* buffer, uint64_t size,
                 mox_error_code short_read_code);
// Whether [offset, offset + size) lies inside the file, so that a buffer sized from a header
// field is only allocated when the file can fill it.
bool elf_range_in_file(mox_descriptor& d, mox_file_offset offset, uint64_t size);

// The 32-bit class information with the given symbol conversions: the generic record uses
// the plain ones, a back end with its own symbol form (ARM) only replaces these two.
constexpr elf_class_info make_elf32_class_info(
    decltype(elf_class_info::swap_symbol_in) swap_symbol_in,
    decltype(elf_class_info::swap_symbol_out) swap_symbol_out) {
  return elf_class_info{
      .file_header_size = 52,
      .segment_header_size = 32,
      .section_header_size = 40,
      .rel_size = 8,
      .rela_size = 12,
      .symbol_size = 16,
      .dynamic_entry_size = 8,
      .note_header_size = 13,
      .hash_entry_size = 4,
      .relocs_per_external = 1,
      .address_bits = 32,
      .file_align_log2 = 2,
      .elf_class = ELFCLASS32,
      .elf_version = EV_CURRENT,
      .write_segment_headers = elf32_write_segment_headers,
      .write_headers = elf32_write_headers,
      .write_relocs = mox_elf32_write_relocs,
      .swap_symbol_in = swap_symbol_in,
      .swap_symbol_out = swap_symbol_out,
      .read_relocs = mox_elf32_read_section_relocs,
      .read_symbol_table = mox_elf32_read_symbol_table,
      .swap_dynamic_in = elf32_swap_dynamic_in,
      .swap_dynamic_out = elf32_swap_dynamic_out,
      .swap_rel_in = elf32_swap_rel_in,
      .swap_rel_out = elf32_swap_rel_out,
      .swap_rela_in = elf32_swap_rela_in,
      .swap_rela_out = elf32_swap_rela_out,
  };
}
