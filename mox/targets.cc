// The thirteen target vectors and the lists that name them.
//
// Each format family has one constexpr make-function that fills every slot in order. Slots a
// family fills with its own operations hold, until those operations exist, the generic
// failure of the slot's kind, marked `pending_*` below: replacing a `pending_*` filler by the
// family's function is all it takes to complete a vector.

#include "mox/targets.h"

#include "mox/architecture.h"
#include "mox/section.h"
#include "mox/symbol.h"

namespace {

// The filler letters of the vector fill table.
constexpr auto F = mox_fail_invalid_operation;
constexpr auto T = mox_succeed;
constexpr auto N = mox_null_invalid_operation;
constexpr auto Z = mox_return_zero_long;
constexpr auto M = mox_fail_minus_one;
constexpr auto D = mox_do_nothing;
constexpr auto W = _mox_wrong_format_target;

// Operations of a family that are not built yet: they fail in the orderly way of their kind.
constexpr auto pending_recognize = _mox_wrong_format_target;
constexpr auto pending_bool = mox_fail_invalid_operation;
constexpr auto pending_pointer = mox_null_invalid_operation;
constexpr auto pending_count = mox_fail_minus_one;
constexpr auto pending_void = mox_do_nothing;

// The swap sets, spelt out so that the vectors are constant-initialised.
constexpr mox_swap_set big_swaps = {
    mox_get_64_big, mox_get_signed_64_big, mox_put_64_big,
    mox_get_32_big, mox_get_signed_32_big, mox_put_32_big,
    mox_get_16_big, mox_get_signed_16_big, mox_put_16_big,
};
constexpr mox_swap_set little_swaps = {
    mox_get_64_little, mox_get_signed_64_little, mox_put_64_little,
    mox_get_32_little, mox_get_signed_32_little, mox_put_32_little,
    mox_get_16_little, mox_get_signed_16_little, mox_put_16_little,
};

constexpr mox_swap_set swaps_for(mox_byte_order order) {
  return order == MOX_BYTE_ORDER_LITTLE ? little_swaps : big_swaps;
}

// Generic 32-bit ELF in one byte order. "ELF" slots: the ELF back end; "ar": archives;
// "link": the generic link machinery.
constexpr mox_target_vector make_elf32_vector(const char* name, mox_byte_order order,
                                              const mox_target_vector* opposite,
                                              const elf_backend_record* back_end) {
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
      .data = swaps_for(order),
      .header = swaps_for(order),
      .recognize = {.unknown = W,
                    .object = pending_recognize,    // ELF
                    .archive = pending_recognize,   // ar
                    .core = pending_recognize},     // ELF
      .init_format = {.unknown = F,
                      .object = pending_bool,       // ELF
                      .archive = pending_bool,      // ar
                      .core = pending_bool},        // ELF
      .write_contents = {.unknown = F,
                         .object = pending_bool,    // ELF
                         .archive = pending_bool,   // ar
                         .core = pending_bool},     // ELF
      .release_format_data = pending_bool,          // ELF
      .drop_cached_data = T,
      .on_new_section = T,                          // ELF (until then: accepts)
      .get_section_contents = _mox_generic_get_section_contents,
      .get_section_contents_in_window = _mox_generic_get_section_contents_in_window,
      .copy_private_file_data = pending_bool,       // ELF
      .merge_private_file_data = T,
      .prepare_section_private_data = pending_bool, // ELF
      .copy_section_private_data = pending_bool,    // ELF
      .copy_symbol_private_data = pending_bool,     // ELF
      .copy_header_private_data = pending_bool,     // ELF
      .set_private_file_flags = T,
      .print_private_file_data = pending_bool,      // ELF
      .core_command_name = pending_pointer,         // ELF
      .core_signal_number = _mox_no_core_signal_number,  // ELF
      .core_matches_program = pending_bool,         // ELF
      .read_archive_index = pending_bool,           // ar
      .read_long_names = pending_bool,              // ar
      .build_long_names = pending_bool,             // ar
      .put_member_name = pending_void,              // ar
      .write_archive_index = pending_bool,          // ar
      .read_member_header = pending_pointer,        // ar
      .open_next_member = pending_pointer,          // ar
      .member_at_index = pending_pointer,           // ar
      .stat_member = pending_count,                 // ar
      .refresh_index_time = T,
      .symbol_table_bound = pending_count,          // ELF
      .read_symbol_table = pending_count,           // ELF
      .new_symbol = _mox_generic_new_symbol,        // ELF
      .print_symbol = pending_void,                 // ELF
      .symbol_info = pending_void,                  // ELF
      .is_local_label = _mox_generic_is_local_label,  // ELF
      .is_special_symbol = F,
      .line_numbers = pending_pointer,              // ELF
      .nearest_line = pending_bool,                 // ELF
      .symbol_line = _mox_no_symbol_line,           // ELF
      .inlined_caller = pending_bool,               // ELF
      .new_debug_symbol = N,
      .read_compact_symbols = _mox_generic_read_compact_symbols,
      .compact_to_symbol = _mox_generic_compact_to_symbol,
      .reloc_table_bound = pending_count,           // ELF
      .read_relocs = pending_count,                 // ELF
      .howto_for_code = pending_pointer,            // relocation engine default
      .set_architecture = pending_bool,             // ELF
      .set_section_contents = pending_bool,         // ELF
      .header_size = pending_count,                 // ELF
      .get_relocated_section_contents = pending_pointer,  // relocation engine
      .relax_section_pass = pending_bool,           // relocation engine
      .new_link_table = pending_pointer,            // link
      .free_link_table = pending_void,              // link
      .add_link_symbols = pending_bool,             // ELF
      .link_symbols_only = pending_void,            // ELF
      .write_linked_output = pending_bool,          // link
      .split_for_link = pending_bool,               // link
      .drop_unused_sections = pending_bool,         // ELF
      .merge_mergeable_sections = pending_bool,     // ELF
      .is_section_group = _mox_generic_is_group_section,  // ELF
      .discard_section_group = _mox_generic_discard_group,
      .check_duplicate_section = pending_void,      // ELF
      .dynamic_symbol_table_bound = pending_count,  // ELF
      .read_dynamic_symbols = pending_count,        // ELF
      .synthetic_symbols = pending_count,           // ELF
      .dynamic_reloc_table_bound = pending_count,   // ELF
      .read_dynamic_relocs = pending_count,         // ELF
      .opposite_endian = opposite,
      .back_end = back_end,
  };
}

// ARM ELF: the generic ELF vector with the thirteen slots the ARM back end replaces.
constexpr mox_target_vector make_elf32_arm_vector(const char* name, mox_byte_order order,
                                                  const mox_target_vector* opposite,
                                                  const elf_backend_record* back_end) {
  mox_target_vector v = make_elf32_vector(name, order, opposite, back_end);
  v.init_format.object = pending_bool;           // ARM
  v.release_format_data = pending_bool;          // ARM
  v.on_new_section = T;                          // ARM (until then: accepts)
  v.copy_private_file_data = pending_bool;       // ARM
  v.merge_private_file_data = pending_bool;      // ARM
  v.set_private_file_flags = pending_bool;       // ARM
  v.print_private_file_data = pending_bool;      // ARM
  v.is_special_symbol = pending_bool;            // ARM
  v.nearest_line = pending_bool;                 // ARM
  v.inlined_caller = pending_bool;               // ARM
  v.howto_for_code = pending_pointer;            // ARM
  v.new_link_table = pending_pointer;            // ARM (plain, VxWorks or Symbian)
  v.write_linked_output = pending_bool;          // ARM
  return v;
}

// The text formats and raw binary share one layout; this is the S-record column, and the
// others differ from it in the slots their make-functions change. "own": the format's
// operation; "ar": archives.
constexpr mox_target_vector make_simple_vector(const char* name, mox_flavour flavour,
                                               mox_flags allowed_file_flags,
                                               mox_flags allowed_section_flags) {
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
      .data = big_swaps,
      .header = big_swaps,
      .recognize = {.unknown = W, .object = pending_recognize /* own */, .archive = W,
                    .core = W},
      .init_format = {.unknown = F, .object = pending_bool /* own */,
                      .archive = pending_bool /* ar */, .core = F},
      .write_contents = {.unknown = F, .object = pending_bool /* own */,
                         .archive = pending_bool /* ar */, .core = F},
      .release_format_data = T,
      .drop_cached_data = T,
      .on_new_section = T,
      .get_section_contents = pending_bool,        // own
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
      .stat_member = pending_count,                // ar
      .refresh_index_time = F,
      .symbol_table_bound = pending_count,         // own
      .read_symbol_table = pending_count,          // own
      .new_symbol = _mox_generic_new_symbol,
      .print_symbol = pending_void,                // own
      .symbol_info = pending_void,                 // own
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
      .set_architecture = pending_bool,            // own
      .set_section_contents = pending_bool,        // own
      .header_size = pending_count,                // own
      .get_relocated_section_contents = pending_pointer,  // relocation engine
      .relax_section_pass = pending_bool,          // relocation engine
      .new_link_table = pending_pointer,           // link
      .free_link_table = pending_void,             // link
      .add_link_symbols = pending_bool,            // link
      .link_symbols_only = pending_void,           // link
      .write_linked_output = pending_bool,         // link
      .split_for_link = pending_bool,              // link
      .drop_unused_sections = pending_bool,        // relocation engine
      .merge_mergeable_sections = pending_bool,    // relocation engine
      .is_section_group = _mox_generic_is_group_section,
      .discard_section_group = _mox_generic_discard_group,
      .check_duplicate_section = pending_void,     // link
      .dynamic_symbol_table_bound = M,
      .read_dynamic_symbols = M,
      .synthetic_symbols = M,
      .dynamic_reloc_table_bound = M,
      .read_dynamic_relocs = M,
      .opposite_endian = nullptr,
      .back_end = nullptr,
  };
}

constexpr mox_target_vector make_srec_vector(const char* name) {
  return make_simple_vector(name, MOX_FLAVOUR_SREC, 0x1bf, 0x177);
}

constexpr mox_target_vector make_tekhex_vector() {
  mox_target_vector v = make_simple_vector("tekhex", MOX_FLAVOUR_TEKHEX, 0x1bf, 0x177);
  v.new_symbol = pending_pointer;  // own
  v.reloc_table_bound = M;
  v.read_relocs = M;
  return v;
}

constexpr mox_target_vector make_binary_vector() {
  mox_target_vector v = make_simple_vector("binary", MOX_FLAVOUR_UNKNOWN, 0x2, 0x17b);
  v.init_format.archive = F;
  v.write_contents.object = T;
  v.write_contents.archive = F;
  v.print_symbol = D;
  v.set_architecture = mox_default_set_architecture;
  v.set_section_contents = _mox_generic_set_section_contents;
  return v;
}

constexpr mox_target_vector make_ihex_vector() {
  mox_target_vector v = make_simple_vector("ihex", MOX_FLAVOUR_IHEX, 0, 0x103);
  v.symbol_table_bound = Z;
  v.read_symbol_table = Z;
  v.print_symbol = D;
  v.symbol_info = D;
  v.is_local_label = F;
  v.read_compact_symbols = M;
  v.compact_to_symbol = N;
  return v;
}

}  // namespace

// ELF back-end records are attached by the ELF back end; until then the vectors carry none.
constinit const mox_target_vector elf32_bigarm_vec = make_elf32_arm_vector(
    "elf32-bigarm", MOX_BYTE_ORDER_BIG, &elf32_littlearm_vec, nullptr);
constinit const mox_target_vector elf32_littlearm_vec = make_elf32_arm_vector(
    "elf32-littlearm", MOX_BYTE_ORDER_LITTLE, &elf32_bigarm_vec, nullptr);
constinit const mox_target_vector elf32_bigarm_vxworks_vec = make_elf32_arm_vector(
    "elf32-bigarm-vxworks", MOX_BYTE_ORDER_BIG, &elf32_littlearm_vxworks_vec, nullptr);
constinit const mox_target_vector elf32_littlearm_vxworks_vec = make_elf32_arm_vector(
    "elf32-littlearm-vxworks", MOX_BYTE_ORDER_LITTLE, &elf32_bigarm_vxworks_vec, nullptr);
constinit const mox_target_vector elf32_bigarm_symbian_vec = make_elf32_arm_vector(
    "elf32-bigarm-symbian", MOX_BYTE_ORDER_BIG, &elf32_littlearm_symbian_vec, nullptr);
constinit const mox_target_vector elf32_littlearm_symbian_vec = make_elf32_arm_vector(
    "elf32-littlearm-symbian", MOX_BYTE_ORDER_LITTLE, &elf32_bigarm_symbian_vec, nullptr);
constinit const mox_target_vector elf32_big_vec =
    make_elf32_vector("elf32-big", MOX_BYTE_ORDER_BIG, &elf32_little_vec, nullptr);
constinit const mox_target_vector elf32_little_vec =
    make_elf32_vector("elf32-little", MOX_BYTE_ORDER_LITTLE, &elf32_big_vec, nullptr);
constinit const mox_target_vector srec_vec = make_srec_vector("srec");
constinit const mox_target_vector symbolsrec_vec = make_srec_vector("symbolsrec");
constinit const mox_target_vector tekhex_vec = make_tekhex_vector();
constinit const mox_target_vector binary_vec = make_binary_vector();
constinit const mox_target_vector ihex_vec = make_ihex_vector();

const mox_target_vector* const mox_target_list[] = {
    &elf32_bigarm_vec, &elf32_littlearm_vec, &elf32_little_vec, &elf32_big_vec, &srec_vec,
    &symbolsrec_vec,   &tekhex_vec,          &binary_vec,       &ihex_vec,      nullptr,
};
static_assert(sizeof mox_target_list / sizeof mox_target_list[0] == mox_target_list_count);

const mox_target_vector* mox_default_target_list[2] = {&elf32_bigarm_vec, nullptr};

const mox_target_vector* mox_associated_target_list[] = {nullptr};

const mox_target_pattern mox_target_patterns[] = {
    {"armeb-*-netbsdelf*", &elf32_bigarm_vec},
    {"arm-*-netbsdelf*", &elf32_littlearm_vec},
    {"arm-*-nto*", nullptr},
    {"nto*arm*", &elf32_littlearm_vec},
    {"arm-*-rtems*", &elf32_littlearm_vec},
    {"armeb-*-elf", nullptr},
    {"arm*b-*-linux-*", &elf32_bigarm_vec},
    {"arm-*-kaos*", nullptr},
    {"strongarm-*-kaos*", &elf32_littlearm_vec},
    {"arm-*-elf", nullptr},
    {"arm-*-freebsd*", nullptr},
    {"arm*-*-linux-*", nullptr},
    {"arm*-*-conix*", nullptr},
    {"arm*-*-uclinux*", nullptr},
    {"arm-*-kfreebsd*-gnu", nullptr},
    {"arm*-*-eabi*", &elf32_littlearm_vec},
    {"arm9e-*-elf", &elf32_littlearm_vec},
    {"thumb-*-elf", &elf32_littlearm_vec},
    {"strongarm-*-elf", &elf32_littlearm_vec},
    {"xscale-*-elf", &elf32_littlearm_vec},
};
const int mox_target_pattern_count = sizeof mox_target_patterns / sizeof mox_target_patterns[0];
