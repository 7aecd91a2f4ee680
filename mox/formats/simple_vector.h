// The common layout of the text-format and raw-binary target vectors. Each format's file
// starts from this record and replaces the slots it answers itself, so every vector still
// lists every slot in order.
#pragma once

#include "mox/archive/archive.h"
#include "mox/link/link.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace mox_simple_vector_detail {

// Builds a full table of target operations at compile time for formats that need few operations of
// their own. The function returns the table by value, so a make-function can overwrite slots in
// its copy before storing it as a constant. The remaining slots lead to generic helpers or to
// small fillers that succeed, fail, return zero or do nothing. This swap set serves both the data
// and the header slot, although both byte orders are given as unknown.
inline constexpr mox_swap_set big_swaps = {
    mox_get_64_big, mox_get_signed_64_big, mox_put_64_big,
    mox_get_32_big, mox_get_signed_32_big, mox_put_32_big,
    mox_get_16_big, mox_get_signed_16_big, mox_put_16_big,
};

}  // namespace mox_simple_vector_detail

// Slots marked "own" hold a failing filler here; the format's make-function fills them.
constexpr mox_target_vector mox_make_simple_vector(const char* name, mox_flavour flavour,
                                                   mox_flags allowed_file_flags,
                                                   mox_flags allowed_section_flags) {
  // F goes into slots with different parameter lists, such as `init_format` and
  // `get_section_contents`, so whatever replaces it must convert to each of those types.
  constexpr auto F = mox_fail_invalid_operation;
  // T fills hooks where having nothing to do counts as success. A format with private data that
  // must be copied or merged has to replace those slots, or the caller is told it was done.
  constexpr auto T = mox_succeed;
  // N is for slots that return a pointer, where null is the failure value.
  constexpr auto N = mox_null_invalid_operation;
  // Z differs from M: zero is a valid answer, meaning there are no relocations, whereas -1 reports
  // a failure.
  constexpr auto Z = mox_return_zero_long;
  constexpr auto M = mox_fail_minus_one;
  // D fills slots that return nothing. They cannot report failure, so an "own" slot left with D
  // shows up just as missing output.
  constexpr auto D = mox_do_nothing;
  // With W in all four recognizer slots, the table claims no file until `recognize.object` is
  // replaced.
  constexpr auto W = _mox_wrong_format_target;
  // Designated initializers must follow the order in which the members are declared. A slot
  // omitted here would get its default value instead of a failing filler, so a new slot needs a
  // line here too.
  return mox_target_vector{
      .name = name,
      .flavour = flavour,
      .byte_order = MOX_BYTE_ORDER_UNKNOWN,
      .header_byte_order = MOX_BYTE_ORDER_UNKNOWN,
      .allowed_file_flags = allowed_file_flags,
      .allowed_section_flags = allowed_section_flags,
      .symbol_leading_char = 0,
      .archive_pad_char = ' ',
      .archive_name_max = 16,
      .data = mox_simple_vector_detail::big_swaps,
      .header = mox_simple_vector_detail::big_swaps,
      .recognize = {.unknown = W, .object = W /* own */, .archive = W, .core = W},
      .init_format = {.unknown = F, .object = F /* own */, .archive = _mox_archive_init_format,
                      .core = F},
      .write_contents = {.unknown = F, .object = F /* own */,
                         .archive = _mox_write_archive_contents, .core = F},
      .release_format_data = T,
      .drop_cached_data = T,
      .on_new_section = T,
      .get_section_contents = F,  // own
      .get_section_contents_in_window = _mox_generic_get_section_contents_in_window,
      .copy_private_file_data = T,
      .merge_private_file_data = T,
      .prepare_section_private_data = _mox_generic_prepare_section_private_data,
      .copy_section_private_data = T,
      .copy_symbol_private_data = T,
      .copy_header_private_data = T,
      .set_private_file_flags = T,
      .print_private_file_data = T,
      .core_command_name = _mox_no_core_command_name,
      .core_signal_number = _mox_no_core_signal_number,
      .core_matches_program = _mox_no_core_matches_program,
      .read_archive_index = F,
      .read_long_names = F,
      .build_long_names = F,
      .put_member_name = D,
      .write_archive_index = F,
      .read_member_header = N,
      .open_next_member = N,
      .member_at_index = N,
      .stat_member = _mox_stat_member,
      .refresh_index_time = F,
      .symbol_table_bound = M,  // own
      .read_symbol_table = M,   // own
      .new_symbol = _mox_generic_new_symbol,
      .print_symbol = D,  // own
      .symbol_info = D,   // own
      .is_local_label = _mox_generic_is_local_label,
      .is_special_symbol = F,
      .line_numbers = N,
      .nearest_line = F,
      .symbol_line = _mox_no_symbol_line,
      .inlined_caller = F,
      .new_debug_symbol = N,
      .read_compact_symbols = _mox_generic_read_compact_symbols,
      .compact_to_symbol = _mox_generic_compact_to_symbol,
      .reloc_table_bound = Z,
      .read_relocs = Z,
      .howto_for_code = N,
      .set_architecture = F,     // own
      .set_section_contents = F, // own
      .header_size = M,          // own
      .get_relocated_section_contents = mox_generic_get_relocated_section_contents,
      .relax_section_pass = _mox_generic_relax_section,
      .new_link_table = _mox_generic_link_hash_table_create,
      .free_link_table = _mox_generic_link_hash_table_free,
      .add_link_symbols = _mox_generic_link_add_symbols,
      .link_symbols_only = _mox_generic_link_just_syms,
      .write_linked_output = _mox_generic_final_link,
      .split_for_link = _mox_generic_link_split_section,
      .drop_unused_sections = _mox_generic_gc_sections,
      .merge_mergeable_sections = _mox_generic_merge_sections,
      .is_section_group = _mox_generic_is_group_section,
      .discard_section_group = _mox_generic_discard_group,
      .check_duplicate_section = _mox_generic_section_already_linked,
      .dynamic_symbol_table_bound = M,
      .read_dynamic_symbols = M,
      .synthetic_symbols = M,
      .dynamic_reloc_table_bound = M,
      .read_dynamic_relocs = M,
      .opposite_endian = nullptr,
      .back_end = nullptr,
  };
}
