// The make-function of every 32-bit ELF target vector: the generic ELF operations in every
// slot, given a name, byte order, opposite vector and back-end record. The ARM vectors start
// from it and replace the slots where ARM differs.
#pragma once

#include "mox/elf/elf_copy.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/link/elf_link.h"
#include "mox/elf/elf_recognize.h"
#include "mox/elf/elf_relocs.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_segments.h"
#include "mox/elf/elf_symbols.h"
#include "mox/archive/archive.h"
#include "mox/link/link.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/target.h"

namespace elf_vector_detail {

// Assembles a complete target vector for 32-bit ELF from generic functions, so that a target
// supplies only its name, byte order, opposite and back-end record. The byte order picks one of
// two accessor sets, which then serves both section data and headers. The result is returned by
// value and the function is constexpr, so callers can overwrite slots in their copy and still
// define the final vector as a compile-time constant.
inline constexpr mox_swap_set big_swaps = {
    mox_get_64_big, mox_get_signed_64_big, mox_put_64_big,
    mox_get_32_big, mox_get_signed_32_big, mox_put_32_big,
    mox_get_16_big, mox_get_signed_16_big, mox_put_16_big,
};
// The entries are positional and must follow the member order of mox_swap_set: 64, 32, then 16
// bits, and within each width the unsigned read, the signed read and the write. Keep the rows
// parallel to big_swaps, since a swapped pair of reads could still compile and would give wrong
// values.
inline constexpr mox_swap_set little_swaps = {
    mox_get_64_little, mox_get_signed_64_little, mox_put_64_little,
    mox_get_32_little, mox_get_signed_32_little, mox_put_32_little,
    mox_get_16_little, mox_get_signed_16_little, mox_put_16_little,
};

}  // namespace elf_vector_detail

// The pointers are stored, not copied from, so name, opposite and back_end must outlive the
// vector. The opposite may be a vector that is not yet defined, as only its address is used; this
// is how two vectors can point at each other.
constexpr mox_target_vector make_elf32_vector(const char* name, mox_byte_order order,
                                              const mox_target_vector* opposite,
                                              const elf_backend_record* back_end) {
  constexpr auto F = mox_fail_invalid_operation;
  constexpr auto T = mox_succeed;
  constexpr auto N = mox_null_invalid_operation;
  constexpr auto W = _mox_wrong_format_target;
  // Any order other than MOX_BYTE_ORDER_LITTLE gets the big-endian accessors, so an unknown order
  // would not be caught here.
  const mox_swap_set swaps = order == MOX_BYTE_ORDER_LITTLE ? elf_vector_detail::little_swaps
                                                            : elf_vector_detail::big_swaps;
  // A slot left out of this list would become null and not a failing stub, so a new slot in
  // mox_target_vector needs an entry here, in declaration order. The link slots new_link_table and
  // write_linked_output are generic while add_link_symbols is the ELF one, so a target that links
  // has to settle these three together: the ARM back end replaces the first and last, the generic
  // targets the middle one. An archive_name_max of 15 leaves room in the 16-byte ar name field for
  // the closing '/'.
  return mox_target_vector{
      .name = name,
      .flavour = MOX_FLAVOUR_ELF,
      .byte_order = order,
      .header_byte_order = order,
      .allowed_file_flags = 0x1ff,
      .allowed_section_flags = 0x781a13f,
      .symbol_leading_char = 0,
      .archive_pad_char = '/',
      .archive_name_max = 15,
      .data = swaps,
      .header = swaps,
      .recognize = {.unknown = W,
                    .object = mox_elf32_recognise_object,
                    .archive = _mox_archive_recognize,
                    .core = mox_elf32_recognise_core},
      .init_format = {.unknown = F,
                      .object = _mox_elf_new_file_data,
                      .archive = _mox_archive_init_format,
                      .core = _mox_elf_new_core_data},
      .write_contents = {.unknown = F,
                         .object = _mox_elf_write_object_file,
                         .archive = _mox_write_archive_contents,
                         .core = _mox_elf_write_core_file},
      .release_format_data = _mox_elf_close_file,
      .drop_cached_data = T,
      .on_new_section = _mox_elf_new_section_record,
      .get_section_contents = _mox_generic_get_section_contents,
      .get_section_contents_in_window = _mox_generic_get_section_contents_in_window,
      .copy_private_file_data = _mox_elf_copy_file_flags,
      .merge_private_file_data = T,
      .prepare_section_private_data = _mox_elf_prepare_section_copy,
      .copy_section_private_data = _mox_elf_copy_section_details,
      .copy_symbol_private_data = _mox_elf_copy_symbol_details,
      .copy_header_private_data = _mox_elf_copy_program_headers,
      .set_private_file_flags = T,
      .print_private_file_data = _mox_elf_print_file_details,
      .core_command_name = _mox_elf_core_command_name,
      .core_signal_number = _mox_elf_core_signal_number,
      .core_matches_program = _mox_elf_core_matches_program,
      .read_archive_index = _mox_read_archive_index,
      .read_long_names = _mox_read_long_names,
      .build_long_names = _mox_build_long_names,
      .put_member_name = mox_dont_truncate_arname,
      .write_archive_index = _mox_write_counted_archive_index,
      .read_member_header = _mox_read_member_header,
      .open_next_member = _mox_generic_next_member,
      .member_at_index = _mox_archive_member_at_index,
      .stat_member = _mox_stat_member,
      .refresh_index_time = T,
      .symbol_table_bound = _mox_elf_symbol_table_bound,
      .read_symbol_table = _mox_elf_read_symbol_table_slot,
      .new_symbol = _mox_elf_new_symbol,
      .print_symbol = _mox_elf_print_symbol,
      .symbol_info = _mox_elf_symbol_info,
      .is_local_label = _mox_elf_is_local_label,
      .is_special_symbol = F,
      .line_numbers = _mox_elf_line_numbers,
      .nearest_line = _mox_elf_nearest_line,
      .symbol_line = _mox_elf_line_of_symbol,
      .inlined_caller = _mox_elf_inliner_info,
      .new_debug_symbol = N,
      .read_compact_symbols = _mox_generic_read_compact_symbols,
      .compact_to_symbol = _mox_generic_compact_to_symbol,
      .reloc_table_bound = _mox_elf_reloc_table_bound,
      .read_relocs = _mox_elf_read_relocs,
      .howto_for_code = _mox_default_howto_for_code,
      .set_architecture = _mox_elf_set_architecture,
      .set_section_contents = _mox_elf_store_section_contents,
      .header_size = _mox_elf_headers_size,
      .get_relocated_section_contents = mox_generic_get_relocated_section_contents,
      .relax_section_pass = _mox_generic_relax_section,
      .new_link_table = _mox_generic_link_hash_table_create,
      .free_link_table = _mox_elf_free_link_table,
      .add_link_symbols = elf_link_add_file_symbols,
      .link_symbols_only = _mox_elf_link_symbols_only,
      .write_linked_output = _mox_generic_final_link,
      .split_for_link = _mox_generic_link_split_section,
      .drop_unused_sections = _mox_elf_gc_collect_sections,
      .merge_mergeable_sections = _mox_elf_merge_mergeable_sections,
      .is_section_group = _mox_elf_section_is_group,
      .discard_section_group = _mox_generic_discard_group,
      .check_duplicate_section = _mox_elf_section_already_linked,
      .dynamic_symbol_table_bound = _mox_elf_dynamic_symbol_table_bound,
      .read_dynamic_symbols = _mox_elf_read_dynamic_symbols,
      .synthetic_symbols = _mox_elf_synthetic_symbols,
      .dynamic_reloc_table_bound = _mox_elf_dynamic_reloc_table_bound,
      .read_dynamic_relocs = _mox_elf_read_dynamic_relocs,
      .opposite_endian = opposite,
      .back_end = back_end,
  };
}
