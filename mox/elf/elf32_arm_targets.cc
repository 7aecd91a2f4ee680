// The six ARM ELF vectors. They start from the generic ELF vector; the ARM back end fills
// the slots where ARM differs and gives each its back-end record. Until it does, ARM files
// are not recognised by them (but a provisional record claims machine 40, so that the
// generic vectors leave ARM files alone).

#include "mox/architecture.h"
#include "mox/elf/elf32_vector.h"
#include "mox/elf/elf_class.h"
#include "mox/targets.h"

namespace {

// Defines the six ARM vectors for a library that has no ARM back end. All six share one
// provisional record, so the VxWorks and Symbian vectors differ from the plain ones just in name,
// byte order and opposite. make_elf32_arm_vector starts from the generic ELF vector, makes object
// and core recognition refuse, and puts failing stubs in slots that need ARM knowledge. The same
// six names are defined in mox/elf/arm/elf32_arm_targets.cc, so a program can link only one of the
// two files.
constinit const elf_backend_record elf32_arm_provisional_backend = {
    .architecture = MOX_ARCH_ARM,
    .elf_machine = 40,
    .max_page_size = 0x8000,
    .min_page_size = 0x1000,
    .dynamic_section_flags = 0x204103,
    .rela_howto_setter = nullptr,
    .rel_howto_setter = nullptr,
    .symbol_is_global_hook = nullptr,
    .recognise_hook = nullptr,
    .symbol_read_hook = nullptr,
    .symbol_table_read_hook = nullptr,
    .symbol_type_hook = nullptr,
    .archive_map_lookup_hook = nullptr,
    .label_section_symbols_hook = nullptr,
    .section_write_hook = nullptr,
    .section_from_header_hook = _mox_elf_make_section_from_header,
    .header_flags_hook = nullptr,
    .special_section_attributes_hook = _mox_elf_special_section_attributes,
    .section_from_segment_hook = _mox_elf_make_section_from_segment,
    .section_header_hook = nullptr,
    .section_index_hook = nullptr,
    .new_link_symbol_hook = nullptr,
    .written_symbol_hook = nullptr,
    .make_dynamic_sections_hook = nullptr,
    .skip_section_dynsym_hook = nullptr,
    .scan_relocs_hook = nullptr,
    .directives_hook = nullptr,
    .place_dynamic_symbol_hook = nullptr,
    .early_size_sections_hook = nullptr,
    .layout_dynamic_sections_hook = nullptr,
    .apply_relocs_hook = nullptr,
    .complete_dynamic_symbol_hook = nullptr,
    .complete_dynamic_sections_hook = nullptr,
    .begin_write_hook = nullptr,
    .end_write_hook = nullptr,
    .extra_segments_hook = nullptr,
    .segment_map_hook = nullptr,
    .gc_keep_dynamic_hook = nullptr,
    .gc_mark_target_hook = nullptr,
    .gc_sweep_relocs_hook = nullptr,
    .file_header_hook = nullptr,
    .symbol_name_print_hook = nullptr,
    .output_extra_symbols_hook = nullptr,
    .copy_indirect_hook = nullptr,
    .force_local_hook = nullptr,
    .fix_symbol_hook = nullptr,
    .merge_visibility_hook = nullptr,
    .ignore_undefined_hook = nullptr,
    .write_input_relocs_hook = nullptr,
    .output_reloc_count_hook = nullptr,
    .prstatus_note_hook = nullptr,
    .psinfo_note_hook = nullptr,
    .format_address_hook = _mox_elf_format_address,
    .print_address_hook = _mox_elf_print_address,
    .reloc_class_hook = _mox_elf_default_reloc_class,
    .drop_edit_info_hook = nullptr,
    .keep_discarded_relocs_hook = nullptr,
    .discarded_action_hook = nullptr,
    .eh_address_width_hook = nullptr,
    .eh_frame_relative_hook = nullptr,
    .eh_frame_lsda_relative_hook = nullptr,
    .eh_frame_encode_address_hook = nullptr,
    .final_contents_hook = nullptr,
    .file_from_memory_hook = nullptr,
    .plt_symbol_value_hook = nullptr,
    .is_common_hook = nullptr,
    .common_index_hook = nullptr,
    .common_symbols_section_hook = nullptr,
    .combine_definitions_hook = nullptr,
    .sh_link_error_reporter = nullptr,
    .plt_reloc_section_name = nullptr,
    .extra_machine_1 = 0,
    .extra_machine_2 = 0,
    .class_info = &elf32_class_info,
    .section_type_table = nullptr,
    .got_reserved_bytes = 0,
    .flags = 0x61018,
};

// The generic ELF vector with the slots the ARM back end replaces, which until then fail in
// the orderly way of their kind; recognition too, since reading ARM files needs ARM
// relocation descriptions.
constexpr mox_target_vector make_elf32_arm_vector(const char* name, mox_byte_order order,
                                                  const mox_target_vector* opposite) {
  // One constant fills slots of many kinds, so it has to convert to the function-pointer type of
  // each slot it is assigned to.
  constexpr auto F = mox_fail_invalid_operation;
  constexpr auto N = mox_null_invalid_operation;
  constexpr auto W = _mox_wrong_format_target;
  // The record's relocation setters and its scan_relocs_hook and apply_relocs_hook are null, so
  // the generic ELF code gets no ARM relocation handling from it.
  mox_target_vector v = make_elf32_vector(name, order, opposite, &elf32_arm_provisional_backend);
  // Only the object and core entries are overridden. The archive entry keeps
  // _mox_archive_recognize, because reading an archive's own structure takes no knowledge of the
  // processor.
  v.recognize.object = W;
  v.recognize.core = W;
  // Setting up an ARM object file is refused as well as recognising one; the archive and core
  // initialisers keep their generic functions.
  v.init_format.object = F;
  v.copy_private_file_data = F;
  // The generic vector holds mox_succeed here and in set_private_file_flags. Failing instead keeps
  // a caller from believing that ARM flags were merged or set.
  v.merge_private_file_data = F;
  v.set_private_file_flags = F;
  v.print_private_file_data = F;
  v.is_special_symbol = F;
  v.nearest_line = F;
  v.inlined_caller = F;
  // This slot yields a pointer to a relocation description, so its failure is a null result and it
  // takes the null stub, not F.
  v.howto_for_code = N;
  return v;
}

}  // namespace

// Each vector of a pair names the other as its opposite, which works in a constant initialiser
// because only the address is needed. Both ends must be kept in step when a vector is added or
// renamed.
constinit const mox_target_vector elf32_bigarm_vec =
    make_elf32_arm_vector("elf32-bigarm", MOX_BYTE_ORDER_BIG, &elf32_littlearm_vec);
constinit const mox_target_vector elf32_littlearm_vec =
    make_elf32_arm_vector("elf32-littlearm", MOX_BYTE_ORDER_LITTLE, &elf32_bigarm_vec);
// Takes no VxWorks setting: the shared record gives it the 0x8000 maximum page size, where the
// full back end uses 0x1000.
constinit const mox_target_vector elf32_bigarm_vxworks_vec = make_elf32_arm_vector(
    "elf32-bigarm-vxworks", MOX_BYTE_ORDER_BIG, &elf32_littlearm_vxworks_vec);
constinit const mox_target_vector elf32_littlearm_vxworks_vec = make_elf32_arm_vector(
    "elf32-littlearm-vxworks", MOX_BYTE_ORDER_LITTLE, &elf32_bigarm_vxworks_vec);
constinit const mox_target_vector elf32_bigarm_symbian_vec = make_elf32_arm_vector(
    "elf32-bigarm-symbian", MOX_BYTE_ORDER_BIG, &elf32_littlearm_symbian_vec);
constinit const mox_target_vector elf32_littlearm_symbian_vec = make_elf32_arm_vector(
    "elf32-littlearm-symbian", MOX_BYTE_ORDER_LITTLE, &elf32_bigarm_symbian_vec);
