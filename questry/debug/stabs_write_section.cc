// The stabs writer's output: the entries of the stab section and the strings of its string
// section, and the whole conversion of a debugging record into the two.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/hash_table.h"
#include "mox/target.h"
#include "questry/common/messages.h"
#include "questry/debug/debug_writers.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_write_internal.h"
#include "support/alloc.h"

namespace {

// Output beyond this is refused; it keeps section sizes within 32 bits with room to spare.
constexpr size_t stab_output_limit = size_t{1} << 30;

mox_hash_entry* new_string_entry(mox_hash_entry* entry, mox_hash_table* table, const char* key) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(stab_string_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, key);
  if (entry != nullptr) reinterpret_cast<stab_string_entry*>(entry)->offset = 0xffffffffu;
  return entry;
}

mox_hash_entry* new_typedef_entry(mox_hash_entry* entry, mox_hash_table* table, const char* key) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(stab_typedef_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, key);
  if (entry != nullptr) {
    reinterpret_cast<stab_typedef_entry*>(entry)->index = 0;
    reinterpret_cast<stab_typedef_entry*>(entry)->size = 0;
    reinterpret_cast<stab_typedef_entry*>(entry)->source = nullptr;
  }
  return entry;
}

const debug_writer_ops stab_writer_ops = {
    .start_compilation_unit = stab_start_compilation_unit,
    .start_source = stab_start_source,
    .empty_type = stab_empty_type,
    .void_type = stab_void_type,
    .int_type = stab_int_type,
    .float_type = stab_float_type,
    .complex_type = stab_complex_type,
    .bool_type = stab_bool_type,
    .enum_type = stab_enum_type,
    .pointer_type = stab_pointer_type,
    .function_type = stab_function_type,
    .reference_type = stab_reference_type,
    .range_type = stab_range_type,
    .array_type = stab_array_type,
    .set_type = stab_set_type,
    .offset_type = stab_offset_type,
    .method_type = stab_method_type,
    .const_type = stab_const_type,
    .volatile_type = stab_volatile_type,
    .start_struct_type = stab_start_struct_type,
    .struct_field = stab_struct_field,
    .end_struct_type = stab_end_struct_type,
    .start_class_type = stab_start_class_type,
    .class_static_member = stab_class_static_member,
    .class_baseclass = stab_class_baseclass,
    .class_start_method = stab_class_start_method,
    .class_method_variant = stab_class_method_variant,
    .class_static_method_variant = stab_class_static_method_variant,
    .class_end_method = stab_class_end_method,
    .end_class_type = stab_end_class_type,
    .typedef_type = stab_typedef_type,
    .tag_type = stab_tag_type,
    .define_typedef = stab_define_typedef,
    .define_tag = stab_define_tag,
    .int_constant = stab_int_constant,
    .float_constant = stab_float_constant,
    .typed_constant = stab_typed_constant,
    .variable = stab_variable,
    .start_function = stab_start_function,
    .function_parameter = stab_function_parameter,
    .start_block = stab_start_block,
    .end_block = stab_end_block,
    .end_function = stab_end_function,
    .lineno = stab_lineno,
};

}  // namespace

bool stab_emit_symbol(stab_writer_state& info, int type, int desc, mox_vma value,
                      const char* string) {
  uint32_t strx = 0;
  if (string != nullptr) {
    mox_hash_entry* h = mox_hash_lookup(&info.strhash, string, true, true);
    if (h == nullptr) {
      nonfatal_message("string_hash_lookup failed: %s", mox_error_message(mox_get_error()));
      return false;
    }
    stab_string_entry* e = reinterpret_cast<stab_string_entry*>(h);
    if (e->offset == 0xffffffffu) {
      size_t length = std::strlen(string);
      if (info.strings.size() + length + 1 > stab_output_limit) {
        nonfatal_message("%s: stab strings too large", info.abfd->file_name);
        return false;
      }
      e->offset = static_cast<uint32_t>(info.strings.size());
      info.strings.append(string, length + 1);
    }
    strx = e->offset;
  }
  if (info.symbols.size() + stab_entry_size > stab_output_limit) {
    nonfatal_message("%s: stab section too large", info.abfd->file_name);
    return false;
  }
  const mox_swap_set& swap = info.abfd->target->data;
  size_t at = info.symbols.size();
  info.symbols.resize(at + stab_entry_size);
  uint8_t* sym = info.symbols.data() + at;
  swap.put_32(strx, sym);
  sym[4] = static_cast<uint8_t>(type);
  sym[5] = 0;
  swap.put_16(static_cast<mox_vma>(desc) & 0xffff, sym + 6);
  swap.put_32(value, sym + 8);
  return true;
}

// A string that ends in a backslash goes on in the next stab's string, so a file name ending in
// one cannot be written.
bool stab_emit_file_symbol(stab_writer_state& info, int type, mox_vma value, const char* name) {
  size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '\\') return stab_refuse_name(info, "file name", name);
  if (info.named_file_names.insert(name).second) info.named_files.emplace_back(name);
  return stab_emit_symbol(info, type, 0, value, name);
}

bool write_stabs_in_sections_debugging_info(mox_descriptor* abfd, debug_info_handle* handle,
                                            uint8_t** symbols, mox_size* symbols_size,
                                            uint8_t** strings, mox_size* strings_size) {
  stab_writer_state info;
  info.abfd = abfd;
  info.record = handle;
  info.symbols.reserve(500);
  info.strings.assign(1, '\0');
  if (!mox_hash_table_init(&info.strhash, new_string_entry, sizeof(stab_string_entry))) {
    nonfatal_message("mox_hash_table_init_failed: %s", mox_error_message(mox_get_error()));
    return false;
  }
  if (!mox_hash_table_init(&info.typedef_hash, new_typedef_entry, sizeof(stab_typedef_entry))) {
    nonfatal_message("mox_hash_table_init_failed: %s", mox_error_message(mox_get_error()));
    mox_hash_table_free(&info.strhash);
    return false;
  }
  mox_hash_table_set_growable(&info.strhash);
  mox_hash_table_set_growable(&info.typedef_hash);

  bool ok = stab_emit_symbol(info, 0, 0, 0, nullptr);
  info.so_offset = info.symbols.size();
  ok = ok && stab_emit_file_symbol(info, N_SO, 0, abfd->file_name);
  ok = ok && debug_write(handle, &stab_writer_ops, &info);
  if (ok) {
    MOX_ASSERT(!info.lbrac_pending && info.block_variables.empty() &&
               info.block_constants.empty() && info.function_variables.empty());
    ok = stab_end_last_function(info, info.last_text_address) && stab_keep_file_order(info) &&
         stab_define_undefined_tag_numbers(info) &&
         stab_emit_symbol(info, N_SO, 0, info.last_text_address, nullptr);
  }
  mox_hash_table_free(&info.strhash);
  mox_hash_table_free(&info.typedef_hash);
  if (!ok) return false;

  abfd->target->data.put_32(static_cast<mox_vma>(info.strings.size()), info.symbols.data() + 8);
  *symbols_size = static_cast<mox_size>(info.symbols.size());
  *symbols = static_cast<uint8_t*>(malloc_or_exit(info.symbols.size()));
  std::memcpy(*symbols, info.symbols.data(), info.symbols.size());
  *strings_size = static_cast<mox_size>(info.strings.size());
  *strings = static_cast<uint8_t*>(malloc_or_exit(info.strings.size()));
  std::memcpy(*strings, info.strings.data(), info.strings.size());
  return true;
}
