// The six ARM ELF vectors (plain, VxWorks and Symbian, each in both byte orders), the ARM
// class record with its Thumb-aware symbol conversions, and the three ARM back-end records
// with their link-time hooks.

#include "mox/architecture.h"
#include "mox/elf/arm/arm_backend.h"
#include "mox/elf/arm/arm_flags.h"
#include "mox/elf/arm/arm_link.h"
#include "mox/elf/arm/arm_relocs.h"
#include "mox/elf/arm/arm_symbols.h"
#include "mox/elf/elf32_vector.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/link/elf_vxworks.h"
#include "mox/targets.h"

// Builds, at compile time, the constant tables through which the library reads, writes and links
// 32-bit ARM ELF files. make_arm_backend turns a variant into a back-end record, and all three
// records point to the one class record here, whose symbol conversions are ARM's own.
// make_elf32_arm_vector then copies the generic ELF vector, puts ARM operations in some slots and
// ties in a record and a link-table maker. The vectors pair up by byte order and both of a pair
// share one record, so nothing in a record may depend on the byte order.
constinit const elf_class_info elf32_arm_class_info =
    make_elf32_class_info(elf32_arm_read_symbol, elf32_arm_write_symbol);

namespace {

// Chooses among the settings in make_arm_backend. The variant itself is not stored in the record,
// so later code sees just the resulting hooks and numbers.
enum class arm_variant { plain, vxworks, symbian };

// With plain, both booleans below are false and each conditional falls through to its last value:
// 0x8000 for max_page_size, 12 for got_reserved_bytes, 0x79184 for flags. A new variant would
// silently get these plain values until a condition names it.
constexpr elf_backend_record make_arm_backend(arm_variant variant) {
  // VxWorks makes the maximum page size equal to the minimum, 0x1000. Its flags, 0x793b8, contain
  // ELF_BACKEND_RELA_ALLOWED (0x8) and ELF_BACKEND_RELA_BY_DEFAULT (0x10) but not
  // ELF_BACKEND_REL_ALLOWED (0x4); the other two variants have the REL bit and neither RELA bit.
  const bool vxworks = variant == arm_variant::vxworks;
  // Symbian reserves no GOT bytes, and its flags differ from the plain ones by 0x80 alone, the
  // ELF_BACKEND_SEPARATE_GOT_PLT bit. Its segment-map hook takes the slot that otherwise holds
  // elf32_arm_add_exidx_segment, so the two functions exclude each other.
  const bool symbian = variant == arm_variant::symbian;
  // Designated initialisers must follow the declaration order of elf_backend_record, and a field
  // left out would become zero or null without an error, which for a hook means it is not called.
  // Bits 11 to 14 of flags hold a number, the PLT alignment: (0x79184 >> 11) & 15 is 2, and the
  // other two flag values give 2 as well.
  return elf_backend_record{
      .architecture = MOX_ARCH_ARM,
      .elf_machine = 40,
      .max_page_size = vxworks ? 0x1000u : 0x8000u,
      .min_page_size = 0x1000,
      .dynamic_section_flags = symbian ? 0x204100u : 0x204103u,
      .rela_howto_setter = nullptr,
      .rel_howto_setter = elf32_arm_set_reloc_howto,
      .symbol_is_global_hook = nullptr,
      .recognise_hook = elf32_arm_recognise_file,
      .symbol_read_hook = elf32_arm_mark_thumb_symbol,
      .symbol_table_read_hook = nullptr,
      .symbol_type_hook = elf32_arm_symbol_kind,
      .archive_map_lookup_hook = _mox_elf_link_find_archive_symbol,
      .label_section_symbols_hook = nullptr,
      .section_write_hook = nullptr,
      .section_from_header_hook = elf32_arm_section_from_header,
      .header_flags_hook = elf32_arm_note_section_flags,
      .special_section_attributes_hook = _mox_elf_special_section_attributes,
      .section_from_segment_hook = _mox_elf_make_section_from_segment,
      .section_header_hook = elf32_arm_set_section_type,
      .section_index_hook = nullptr,
      .new_link_symbol_hook = vxworks ? elf_vxworks_weaken_gott_symbols : nullptr,
      .written_symbol_hook = elf32_arm_note_output_symbol,
      .make_dynamic_sections_hook = elf32_arm_create_dynamic_sections,
      .skip_section_dynsym_hook = _mox_elf_link_skip_section_dynsym,
      .scan_relocs_hook = elf32_arm_scan_relocs,
      .directives_hook = nullptr,
      .place_dynamic_symbol_hook = elf32_arm_place_dynamic_symbol,
      .early_size_sections_hook = nullptr,
      .layout_dynamic_sections_hook = elf32_arm_layout_dynamic_sections,
      .apply_relocs_hook = elf32_arm_apply_section_relocs,
      .complete_dynamic_symbol_hook = elf32_arm_emit_dynamic_symbol,
      .complete_dynamic_sections_hook = elf32_arm_complete_dynamic_sections,
      .begin_write_hook = symbian ? elf32_arm_symbian_prepare_output_file : nullptr,
      .end_write_hook =
          vxworks ? elf32_arm_vxworks_finish_output_file : elf32_arm_finish_output_file,
      .extra_segments_hook = elf32_arm_extra_segment_count,
      .segment_map_hook =
          symbian ? elf32_arm_symbian_add_dynamic_segment : elf32_arm_add_exidx_segment,
      .gc_keep_dynamic_hook = _mox_elf_gc_keep_dynamic_symbol,
      .gc_mark_target_hook = elf32_arm_gc_keep_target,
      .gc_sweep_relocs_hook = elf32_arm_gc_release_relocs,
      .file_header_hook = elf32_arm_adjust_file_header,
      .symbol_name_print_hook = nullptr,
      .output_extra_symbols_hook = nullptr,
      .copy_indirect_hook = elf32_arm_merge_indirect_entry,
      .force_local_hook = _mox_elf_hide_link_entry,
      .fix_symbol_hook = nullptr,
      .merge_visibility_hook = nullptr,
      .ignore_undefined_hook = nullptr,
      .write_input_relocs_hook = vxworks ? elf_vxworks_write_relocs : _mox_elf_link_output_relocs,
      .output_reloc_count_hook = nullptr,
      .prstatus_note_hook = elf32_arm_read_prstatus_note,
      .psinfo_note_hook = elf32_arm_read_psinfo_note,
      .format_address_hook = _mox_elf_format_address,
      .print_address_hook = _mox_elf_print_address,
      .reloc_class_hook = elf32_arm_dynamic_reloc_class,
      .drop_edit_info_hook = nullptr,
      .keep_discarded_relocs_hook = nullptr,
      .discarded_action_hook = _mox_elf_discarded_reloc_action,
      .eh_address_width_hook = _mox_elf_eh_address_width,
      .eh_frame_relative_hook = _mox_elf_eh_may_be_relative,
      .eh_frame_lsda_relative_hook = _mox_elf_eh_may_be_relative,
      .eh_frame_encode_address_hook = _mox_elf_eh_encode_relative,
      .final_contents_hook = elf32_arm_swap_code_for_be8,
      .file_from_memory_hook = mox_elf32_file_from_target_memory,
      .plt_symbol_value_hook = nullptr,
      .is_common_hook = _mox_elf_is_common_symbol,
      .common_index_hook = _mox_elf_common_index,
      .common_symbols_section_hook = _mox_elf_common_symbols_section,
      .combine_definitions_hook = nullptr,
      .sh_link_error_reporter = nullptr,
      .plt_reloc_section_name = nullptr,
      .extra_machine_1 = 0,
      .extra_machine_2 = 0,
      .class_info = &elf32_arm_class_info,
      .section_type_table = symbian ? elf32_arm_symbian_section_types : nullptr,
      .got_reserved_bytes = symbian ? 0u : 12u,
      .flags = vxworks ? 0x793b8u : symbian ? 0x79104u : 0x79184u,
  };
}

}  // namespace

// constinit makes the compiler reject the record if it cannot be computed at compile time, so no
// start-up code can see it half built.
constinit const elf_backend_record elf32_arm_backend = make_arm_backend(arm_variant::plain);
constinit const elf_backend_record elf32_arm_vxworks_backend =
    make_arm_backend(arm_variant::vxworks);
constinit const elf_backend_record elf32_arm_symbian_backend =
    make_arm_backend(arm_variant::symbian);

namespace {

// The generic ELF vector with the slots where ARM differs.
constexpr mox_target_vector make_elf32_arm_vector(const char* name, mox_byte_order order,
                                                  const mox_target_vector* opposite,
                                                  const elf_backend_record* back_end,
                                                  mox_new_link_table_fn new_link_table) {
  // The vector is a local copy, so the changes below reach no other target. Slots not named here,
  // such as object recognition and writing, keep the generic functions, and ARM's part in them
  // comes through the hooks of back_end.
  mox_target_vector v = make_elf32_vector(name, order, opposite, back_end);
  v.init_format.object = elf32_arm_new_file_data;
  // Replaced together with the initialiser above, so that files set up by ARM code are also closed
  // by ARM code.
  v.release_format_data = elf32_arm_close_file;
  v.on_new_section = elf32_arm_new_section_record;
  v.copy_private_file_data = elf32_arm_copy_file_flags;
  // The generic vector has mox_succeed here and in set_private_file_flags; left so, the ARM header
  // flags would get no check or handling of their own.
  v.merge_private_file_data = elf32_arm_merge_file_flags;
  v.set_private_file_flags = elf32_arm_set_file_flags;
  v.print_private_file_data = elf32_arm_print_file_flags;
  v.is_special_symbol = elf32_arm_is_special_symbol;
  v.nearest_line = elf32_arm_nearest_line;
  v.inlined_caller = elf32_arm_inliner_info;
  v.howto_for_code = elf32_arm_howto_for_code;
  // Apart from the name, byte order, opposite and record, this is the one slot that varies among
  // the six vectors. It must belong to the same variant as back_end, because the link hooks of
  // that record work on the table made here.
  v.new_link_table = new_link_table;
  v.add_link_symbols = elf_link_add_file_symbols;
  // The generic default, _mox_generic_final_link, goes with the generic link table, so this slot
  // has to change along with new_link_table.
  v.write_linked_output = elf32_arm_final_link_with_attributes;
  return v;
}

}  // namespace

// Uses the address of elf32_littlearm_vec before that vector is defined. This is a valid constant
// because only the address is taken and the contents are not read.
constinit const mox_target_vector elf32_bigarm_vec = make_elf32_arm_vector(
    "elf32-bigarm", MOX_BYTE_ORDER_BIG, &elf32_littlearm_vec, &elf32_arm_backend, elf32_arm_new_link_table);
constinit const mox_target_vector elf32_littlearm_vec = make_elf32_arm_vector(
    "elf32-littlearm", MOX_BYTE_ORDER_LITTLE, &elf32_bigarm_vec, &elf32_arm_backend, elf32_arm_new_link_table);
// The VxWorks record and the VxWorks link-table maker go together in both byte orders; change them
// as a pair.
constinit const mox_target_vector elf32_bigarm_vxworks_vec =
    make_elf32_arm_vector("elf32-bigarm-vxworks", MOX_BYTE_ORDER_BIG,
                          &elf32_littlearm_vxworks_vec, &elf32_arm_vxworks_backend,
                          elf32_arm_vxworks_new_link_table);
constinit const mox_target_vector elf32_littlearm_vxworks_vec =
    make_elf32_arm_vector("elf32-littlearm-vxworks", MOX_BYTE_ORDER_LITTLE,
                          &elf32_bigarm_vxworks_vec, &elf32_arm_vxworks_backend,
                          elf32_arm_vxworks_new_link_table);
constinit const mox_target_vector elf32_bigarm_symbian_vec =
    make_elf32_arm_vector("elf32-bigarm-symbian", MOX_BYTE_ORDER_BIG,
                          &elf32_littlearm_symbian_vec, &elf32_arm_symbian_backend,
                          elf32_arm_symbian_new_link_table);
constinit const mox_target_vector elf32_littlearm_symbian_vec =
    make_elf32_arm_vector("elf32-littlearm-symbian", MOX_BYTE_ORDER_LITTLE,
                          &elf32_bigarm_symbian_vec, &elf32_arm_symbian_backend,
                          elf32_arm_symbian_new_link_table);
