// Names of DWARF tags, attributes and forms; unknown codes are described in a buffer of
// each table's own.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "questry/peruse/dwarf_reader.h"

namespace {

// Turns numeric codes from debugging data into printable names. Each of the three public functions
// passes its own table to lookup, a binary search, and returns the table's literal on a match. On
// a miss it formats the code in hex into a static buffer and returns that, so the result is never
// null and must not be freed. The search relies on each table being sorted by code in ascending
// order.
struct name_entry {
  uint32_t code;
  const char* name;
};

// Must stay in ascending order of code, or the binary search can miss rows that are present.
// Insert a new tag at its place by value, not at the end. The numbers have gaps: 0x06 has no row,
// so it is reported as an unknown tag.
static const name_entry tag_names[] = {
    {0x00, "DW_TAG_padding"},
    {0x01, "DW_TAG_array_type"},
    {0x02, "DW_TAG_class_type"},
    {0x03, "DW_TAG_entry_point"},
    {0x04, "DW_TAG_enumeration_type"},
    {0x05, "DW_TAG_formal_parameter"},
    {0x08, "DW_TAG_imported_declaration"},
    {0x0a, "DW_TAG_label"},
    {0x0b, "DW_TAG_lexical_block"},
    {0x0d, "DW_TAG_member"},
    {0x0f, "DW_TAG_pointer_type"},
    {0x10, "DW_TAG_reference_type"},
    {0x11, "DW_TAG_compile_unit"},
    {0x12, "DW_TAG_string_type"},
    {0x13, "DW_TAG_structure_type"},
    {0x15, "DW_TAG_subroutine_type"},
    {0x16, "DW_TAG_typedef"},
    {0x17, "DW_TAG_union_type"},
    {0x18, "DW_TAG_unspecified_parameters"},
    {0x19, "DW_TAG_variant"},
    {0x1a, "DW_TAG_common_block"},
    {0x1b, "DW_TAG_common_inclusion"},
    {0x1c, "DW_TAG_inheritance"},
    {0x1d, "DW_TAG_inlined_subroutine"},
    {0x1e, "DW_TAG_module"},
    {0x1f, "DW_TAG_ptr_to_member_type"},
    {0x20, "DW_TAG_set_type"},
    {0x21, "DW_TAG_subrange_type"},
    {0x22, "DW_TAG_with_stmt"},
    {0x23, "DW_TAG_access_declaration"},
    {0x24, "DW_TAG_base_type"},
    {0x25, "DW_TAG_catch_block"},
    {0x26, "DW_TAG_const_type"},
    {0x27, "DW_TAG_constant"},
    {0x28, "DW_TAG_enumerator"},
    {0x29, "DW_TAG_file_type"},
    {0x2a, "DW_TAG_friend"},
    {0x2b, "DW_TAG_namelist"},
    {0x2c, "DW_TAG_namelist_item"},
    {0x2d, "DW_TAG_packed_type"},
    {0x2e, "DW_TAG_subprogram"},
    {0x2f, "DW_TAG_template_type_param"},
    {0x30, "DW_TAG_template_value_param"},
    {0x31, "DW_TAG_thrown_type"},
    {0x32, "DW_TAG_try_block"},
    {0x33, "DW_TAG_variant_part"},
    {0x34, "DW_TAG_variable"},
    {0x35, "DW_TAG_volatile_type"},
    {0x36, "DW_TAG_dwarf_procedure"},
    {0x37, "DW_TAG_restrict_type"},
    {0x38, "DW_TAG_interface_type"},
    {0x39, "DW_TAG_namespace"},
    {0x3a, "DW_TAG_imported_module"},
    {0x3b, "DW_TAG_unspecified_type"},
    {0x3c, "DW_TAG_partial_unit"},
    {0x3d, "DW_TAG_imported_unit"},
    {0x4081, "DW_TAG_MIPS_loop"},
    {0x4101, "DW_TAG_format_label"},
    {0x4102, "DW_TAG_function_template"},
    {0x4103, "DW_TAG_class_template"},
    {0x8765, "DW_TAG_upc_shared_type"},
    {0x8766, "DW_TAG_upc_strict_type"},
    {0x8767, "DW_TAG_upc_relaxed_type"},
};

// Sorted by code, as lookup requires. Code 0x02 has no row, so dwarf_form_name describes it as
// Unknown FORM value: 2.
static const name_entry form_names[] = {
    {0x01, "DW_FORM_addr"},
    {0x03, "DW_FORM_block2"},
    {0x04, "DW_FORM_block4"},
    {0x05, "DW_FORM_data2"},
    {0x06, "DW_FORM_data4"},
    {0x07, "DW_FORM_data8"},
    {0x08, "DW_FORM_string"},
    {0x09, "DW_FORM_block"},
    {0x0a, "DW_FORM_block1"},
    {0x0b, "DW_FORM_data1"},
    {0x0c, "DW_FORM_flag"},
    {0x0d, "DW_FORM_sdata"},
    {0x0e, "DW_FORM_strp"},
    {0x0f, "DW_FORM_udata"},
    {0x10, "DW_FORM_ref_addr"},
    {0x11, "DW_FORM_ref1"},
    {0x12, "DW_FORM_ref2"},
    {0x13, "DW_FORM_ref4"},
    {0x14, "DW_FORM_ref8"},
    {0x15, "DW_FORM_ref_udata"},
    {0x16, "DW_FORM_indirect"},
};

// Sorted by code as well, with the vendor codes from 0x2001 on after the standard ones. They sit
// far from 0x59, the last standard row, which a search handles without the empty slots that an
// array indexed by code would need.
static const name_entry attribute_names[] = {
    {0x01, "DW_AT_sibling"},
    {0x02, "DW_AT_location"},
    {0x03, "DW_AT_name"},
    {0x09, "DW_AT_ordering"},
    {0x0a, "DW_AT_subscr_data"},
    {0x0b, "DW_AT_byte_size"},
    {0x0c, "DW_AT_bit_offset"},
    {0x0d, "DW_AT_bit_size"},
    {0x0f, "DW_AT_element_list"},
    {0x10, "DW_AT_stmt_list"},
    {0x11, "DW_AT_low_pc"},
    {0x12, "DW_AT_high_pc"},
    {0x13, "DW_AT_language"},
    {0x14, "DW_AT_member"},
    {0x15, "DW_AT_discr"},
    {0x16, "DW_AT_discr_value"},
    {0x17, "DW_AT_visibility"},
    {0x18, "DW_AT_import"},
    {0x19, "DW_AT_string_length"},
    {0x1a, "DW_AT_common_reference"},
    {0x1b, "DW_AT_comp_dir"},
    {0x1c, "DW_AT_const_value"},
    {0x1d, "DW_AT_containing_type"},
    {0x1e, "DW_AT_default_value"},
    {0x20, "DW_AT_inline"},
    {0x21, "DW_AT_is_optional"},
    {0x22, "DW_AT_lower_bound"},
    {0x25, "DW_AT_producer"},
    {0x27, "DW_AT_prototyped"},
    {0x2a, "DW_AT_return_addr"},
    {0x2c, "DW_AT_start_scope"},
    {0x2e, "DW_AT_stride_size"},
    {0x2f, "DW_AT_upper_bound"},
    {0x31, "DW_AT_abstract_origin"},
    {0x32, "DW_AT_accessibility"},
    {0x33, "DW_AT_address_class"},
    {0x34, "DW_AT_artificial"},
    {0x35, "DW_AT_base_types"},
    {0x36, "DW_AT_calling_convention"},
    {0x37, "DW_AT_count"},
    {0x38, "DW_AT_data_member_location"},
    {0x39, "DW_AT_decl_column"},
    {0x3a, "DW_AT_decl_file"},
    {0x3b, "DW_AT_decl_line"},
    {0x3c, "DW_AT_declaration"},
    {0x3d, "DW_AT_discr_list"},
    {0x3e, "DW_AT_encoding"},
    {0x3f, "DW_AT_external"},
    {0x40, "DW_AT_frame_base"},
    {0x41, "DW_AT_friend"},
    {0x42, "DW_AT_identifier_case"},
    {0x43, "DW_AT_macro_info"},
    {0x44, "DW_AT_namelist_items"},
    {0x45, "DW_AT_priority"},
    {0x46, "DW_AT_segment"},
    {0x47, "DW_AT_specification"},
    {0x48, "DW_AT_static_link"},
    {0x49, "DW_AT_type"},
    {0x4a, "DW_AT_use_location"},
    {0x4b, "DW_AT_variable_parameter"},
    {0x4c, "DW_AT_virtuality"},
    {0x4d, "DW_AT_vtable_elem_location"},
    {0x4e, "DW_AT_allocated"},
    {0x4f, "DW_AT_associated"},
    {0x50, "DW_AT_data_location"},
    {0x51, "DW_AT_stride"},
    {0x52, "DW_AT_entry_pc"},
    {0x53, "DW_AT_use_UTF8"},
    {0x54, "DW_AT_extension"},
    {0x55, "DW_AT_ranges"},
    {0x56, "DW_AT_trampoline"},
    {0x57, "DW_AT_call_column"},
    {0x58, "DW_AT_call_file"},
    {0x59, "DW_AT_call_line"},
    {0x2001, "DW_AT_MIPS_fde"},
    {0x2002, "DW_AT_MIPS_loop_begin"},
    {0x2003, "DW_AT_MIPS_tail_loop_begin"},
    {0x2004, "DW_AT_MIPS_epilog_begin"},
    {0x2005, "DW_AT_MIPS_loop_unroll_factor"},
    {0x2006, "DW_AT_MIPS_software_pipeline_depth"},
    {0x2007, "DW_AT_MIPS_linkage_name"},
    {0x2008, "DW_AT_MIPS_stride"},
    {0x2009, "DW_AT_MIPS_abstract_name"},
    {0x200a, "DW_AT_MIPS_clone_origin"},
    {0x200b, "DW_AT_MIPS_has_inlines"},
    {0x2101, "DW_AT_sf_names"},
    {0x2102, "DW_AT_src_info"},
    {0x2103, "DW_AT_mac_info"},
    {0x2104, "DW_AT_src_coords"},
    {0x2105, "DW_AT_body_begin"},
    {0x2106, "DW_AT_body_end"},
    {0x2107, "DW_AT_GNU_vector"},
    {0x3210, "DW_AT_upc_threads_scaled"},
};

// N is deduced from the array passed in, so a table can grow without a count to keep in step.
// Returns null when the code has no row, which the callers use to choose the fallback text.
template <size_t N>
const char* lookup(const name_entry (&table)[N], uint64_t code) {
  // Finds the first row whose code is not below the one asked for. The comparison is done in 64
  // bits, so 0x100000011 does not match 0x11 by losing its high half.
  const name_entry* found = std::lower_bound(
      std::begin(table), std::end(table), code,
      [](const name_entry& entry, uint64_t value) { return entry.code < value; });
  // The end test must come first, since a code above the last row gives a pointer past the table.
  // The equality test rejects gaps: 0x06 in tag_names lands on the 0x08 row and yields null.
  return found != std::end(table) && found->code == code ? found->name : nullptr;
}

}  // namespace

const char* dwarf_tag_name(uint64_t tag) {
  if (const char* name = lookup(tag_names, tag)) return name;
  // Static so that the pointer stays valid after the return. The next unknown tag overwrites it,
  // so print or copy the text before asking for another.
  static char buffer[100];
  // The longest text is 19 characters, 16 hex digits and the ending NUL, 36 bytes in all.
  snprintf(buffer, sizeof buffer, "Unknown TAG value: %" PRIx64, tag);
  return buffer;
}

const char* dwarf_form_name(uint64_t form) {
  if (const char* name = lookup(form_names, form)) return name;
  // Separate from the tag and attribute buffers, so one printf can show an unknown form beside an
  // unknown attribute; two unknown forms in one call would both show the same text.
  static char buffer[100];
  snprintf(buffer, sizeof buffer, "Unknown FORM value: %" PRIx64, form);
  return buffer;
}

const char* dwarf_attribute_name(uint64_t attribute) {
  if (const char* name = lookup(attribute_names, attribute)) return name;
  static char buffer[100];
  snprintf(buffer, sizeof buffer, "Unknown AT value: %" PRIx64, attribute);
  return buffer;
}
