// The generic 32-bit ELF targets "elf32-big" and "elf32-little": ELF files of any processor
// that no other ELF vector of the list claims, copied and written with the generic ELF code.

#include <array>

#include "mox/descriptor.h"
#include "mox/elf/elf32_generic.h"
#include "mox/architecture.h"
#include "mox/elf/elf32_vector.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_copy.h"
#include "mox/elf/link/elf_link.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_segments.h"
#include "mox/error.h"
#include "mox/targets.h"

namespace {

// Relocations of an unknown processor cannot be computed, but their types must survive a
// copy: each type gets its own otherwise empty description.
constexpr std::array<mox_reloc_howto, 256> make_generic_howtos() {
  // Lets ELF files of unknown processors be read and copied with their relocation types kept,
  // while refusing to link those that have relocations. A table built at compile time gives each
  // type value an empty description, and the two setters attach these to relocations as they are
  // read. When a file enters a link, elf32_generic_collect_symbols first checks its sections
  // through elf32_generic_refuse_relocs and then adds its symbols by the way that suits the link
  // table. Both vectors share one back-end record, whose address also serves to tell generic files
  // from others.
  std::array<mox_reloc_howto, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    // The type equals the index, so a copied relocation can get its number back from the
    // description. Zero masks and sizes mean that the description selects no bits to change.
    table[i] = mox_reloc_howto{
        .type = i,
        .right_shift = 0,
        .size_code = 0,
        .bit_size = 0,
        .pc_relative = false,
        .bit_position = 0,
        .overflow_kind = MOX_OVERFLOW_NONE,
        .special_fn = nullptr,
        .name = "UNKNOWN",
        .partial_inplace = false,
        .source_mask = 0,
        .dest_mask = 0,
        .pcrel_offset = false,
    };
  }
  return table;
}

// Lives as long as the program, so relocations can keep plain pointers to its entries and nobody
// frees them.
constexpr std::array<mox_reloc_howto, 256> generic_howtos = make_generic_howtos();

}  // namespace

// Compares the address of the record, not its contents, so a vector with an equal copy would not
// count as generic. The ELF test must come first, because elf_backend_of is meant for ELF
// descriptors only.
bool elf_is_generic_file(const mox_descriptor& d) {
  return elf_is_elf_file(d) && elf_backend_of(d) == &elf32_generic_backend;
}

// The mask keeps the index within the 256 entries for whatever the caller passes: 0x102 gives
// entry 2, and the result is never null.
const mox_reloc_howto* elf32_generic_howto(uint32_t type) { return &generic_howtos[type & 0xff]; }

void elf32_generic_set_rela_howto(mox_descriptor&, mox_reloc* reloc,
                                  const elf_internal_reloc* internal) {
  // In 32-bit ELF the low byte of info is the relocation type and the upper 24 bits are the symbol
  // index: 0x503 means symbol 5, type 3. Only the type matters here.
  reloc->howto = elf32_generic_howto(internal->info & 0xff);
}

void elf32_generic_set_rel_howto(mox_descriptor&, mox_reloc* reloc,
                                 const elf_internal_reloc* internal) {
  // REL and RELA entries pack info in the same way, so both setters reach the same description;
  // the addend plays no part in the choice.
  reloc->howto = elf32_generic_howto(internal->info & 0xff);
}

// Sets *failed when the section has relocations and otherwise leaves it as it was. The caller must
// start it at false and can then pass the same flag for section after section.
void elf32_generic_refuse_relocs(mox_descriptor& d, mox_section& s, bool* failed) {
  if (!(s.flags & SEC_RELOC)) return;
  mox_error_handler("%B: Relocations in generic ELF (EM: %d)", &d,
                    static_cast<int>(elf_data(d)->header.machine));
  mox_set_error(MOX_ERROR_WRONG_FORMAT);
  *failed = true;
}

bool elf32_generic_collect_symbols(mox_descriptor& d, mox_link_info* info) {
  bool failed = false;
  // Does not stop at the first refusal, so one run reports every section that has relocations.
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    elf32_generic_refuse_relocs(d, *s, &failed);
  }
  // Comes before any symbol is added, so a refused file leaves nothing of itself in the link
  // table.
  if (failed) return false;
  // The generic vectors make the generic link table, whose entries only the generic
  // addition understands; an ELF table made by another vector gets the ELF addition.
  if (elf_link_table_of(info) == nullptr) return _mox_generic_link_add_symbols(d, info);
  return elf_link_add_file_symbols(d, info);
}

// The null apply_relocs_hook fits the refusal to link relocations. The flags 0x61018 include
// ELF_BACKEND_RELA_ALLOWED and ELF_BACKEND_RELA_BY_DEFAULT but neither ELF_BACKEND_REL_ALLOWED nor
// ELF_BACKEND_SUPPORTS_GC. Both page sizes are 1, which imposes no page alignment.
constinit const elf_backend_record elf32_generic_backend = {
    .architecture = MOX_ARCH_UNKNOWN,
    .elf_machine = 0,
    .max_page_size = 1,
    .min_page_size = 1,
    .dynamic_section_flags = 0x204103,
    .rela_howto_setter = elf32_generic_set_rela_howto,
    .rel_howto_setter = elf32_generic_set_rel_howto,
    .symbol_is_global_hook = nullptr,
    .recognise_hook = nullptr,
    .symbol_read_hook = nullptr,
    .symbol_table_read_hook = nullptr,
    .symbol_type_hook = nullptr,
    .archive_map_lookup_hook = _mox_elf_link_find_archive_symbol,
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
    .skip_section_dynsym_hook = _mox_elf_link_skip_section_dynsym,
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
    .gc_keep_dynamic_hook = _mox_elf_gc_keep_dynamic_symbol,
    .gc_mark_target_hook = nullptr,
    .gc_sweep_relocs_hook = nullptr,
    .file_header_hook = nullptr,
    .symbol_name_print_hook = nullptr,
    .output_extra_symbols_hook = nullptr,
    .copy_indirect_hook = _mox_elf_merge_indirect_entry,
    .force_local_hook = _mox_elf_hide_link_entry,
    .fix_symbol_hook = nullptr,
    .merge_visibility_hook = nullptr,
    .ignore_undefined_hook = nullptr,
    .write_input_relocs_hook = _mox_elf_link_output_relocs,
    .output_reloc_count_hook = nullptr,
    .prstatus_note_hook = nullptr,
    .psinfo_note_hook = nullptr,
    .format_address_hook = _mox_elf_format_address,
    .print_address_hook = _mox_elf_print_address,
    .reloc_class_hook = _mox_elf_default_reloc_class,
    .drop_edit_info_hook = nullptr,
    .keep_discarded_relocs_hook = nullptr,
    .discarded_action_hook = _mox_elf_discarded_reloc_action,
    .eh_address_width_hook = _mox_elf_eh_address_width,
    .eh_frame_relative_hook = _mox_elf_eh_may_be_relative,
    .eh_frame_lsda_relative_hook = _mox_elf_eh_may_be_relative,
    .eh_frame_encode_address_hook = _mox_elf_eh_encode_relative,
    .final_contents_hook = nullptr,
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
    .class_info = &elf32_class_info,
    .section_type_table = nullptr,
    .got_reserved_bytes = 0,
    .flags = 0x61018,
};

namespace {

// The generic ELF vector with the one link slot where the generic targets differ.
constexpr mox_target_vector make_generic_vector(const char* name, mox_byte_order order,
                                                const mox_target_vector* opposite) {
  mox_target_vector v = make_elf32_vector(name, order, opposite, &elf32_generic_backend);
  // Without this the slot would hold elf_link_add_file_symbols, which neither checks for
  // relocations here nor suits the generic link table that new_link_table still makes.
  v.add_link_symbols = elf32_generic_collect_symbols;
  return v;
}

}  // namespace

// Shares its record with elf32_little_vec, so elf_is_generic_file accepts files of both byte
// orders.
constinit const mox_target_vector elf32_big_vec =
    make_generic_vector("elf32-big", MOX_BYTE_ORDER_BIG, &elf32_little_vec);
constinit const mox_target_vector elf32_little_vec =
    make_generic_vector("elf32-little", MOX_BYTE_ORDER_LITTLE, &elf32_big_vec);
