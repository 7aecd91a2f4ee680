// The stabs writer's output: the entries of the stab section and the strings of its string
// section, and the whole conversion of a debugging record into the two.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/target.h"
#include "questry/common/messages.h"
#include "questry/debug/debug_writers.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_write_internal.h"
#include "support/alloc.h"

namespace {

// Output beyond this is refused; it keeps section sizes within 32 bits with room to spare.
constexpr size_t stab_output_limit = size_t{1} << 30;

// debug_write gets this table together with a pointer to the stab_writer_state; the callbacks take
// that pointer as their first argument and recover the state through stab_state. Designated
// initializers in C++ must follow the order in which the members are declared, so a new callback
// goes in at its declared place, not at the end.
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

// Appends one entry to the symbols: string offset at byte 0, type at 4, a zero at 5, desc at 6 and
// value at 8, with the multi-byte fields in the target's byte order. A null string gives offset 0,
// the NUL that write_stabs puts at the start of the strings. False means a size limit was reached
// and the message has been given.
bool stab_emit_symbol(stab_writer_state& info, int type, int desc, mox_vma value,
                      const char* string) {
  uint32_t strx = 0;
  if (string != nullptr) {
    // Each string is placed once; the index finds it in the string section itself.
    size_t length = std::strlen(string);
    // The offset the string gets if it is new. find_or_add hands back this same number only when
    // it added the string, so the comparison below tells new from known. With just the leading NUL
    // present, "a.c" gets offset 1 and the section grows to 5 bytes; a second "a.c" finds 1 while
    // end is 5, and nothing is appended.
    uint32_t end = static_cast<uint32_t>(info.strings.size());
    strx = info.string_offsets.find_or_add(
        stab_text_hash({string, length}), end,
        [&info, string](uint32_t offset) { return std::strcmp(&info.strings[offset], string) == 0; });
    if (strx == end) {
      // The index already holds the new offset here although the string is not stored, so after
      // this failure the state must not be used for more lookups.
      if (info.strings.size() + length + 1 > stab_output_limit) {
        nonfatal_message("%s: stab strings too large", info.abfd->file_name);
        return false;
      }
      // The terminating NUL is copied too; the strcmp in the lookup above depends on it.
      info.strings.append(string, length + 1);
    }
  }
  if (info.symbols.size() + stab_entry_size > stab_output_limit) {
    nonfatal_message("%s: stab section too large", info.abfd->file_name);
    return false;
  }
  const mox_swap_set& swap = info.abfd->target->data;
  size_t at = info.symbols.size();
  info.symbols.resize(at + stab_entry_size);
  // Taken after the resize, which may move the buffer. For the same reason, entries to be patched
  // later are remembered by offset, as so_offset and fun_offset are, and not by pointer.
  uint8_t* sym = info.symbols.data() + at;
  swap.put_32(strx, sym);
  sym[4] = static_cast<uint8_t>(type);
  sym[5] = 0;
  // Only the low 16 bits of desc fit the entry.
  swap.put_16(static_cast<mox_vma>(desc) & 0xffff, sym + 6);
  swap.put_32(value, sym + 8);
  return true;
}

// A string that ends in a backslash goes on in the next stab's string, so a file name ending in
// one cannot be written.
bool stab_emit_file_symbol(stab_writer_state& info, int type, mox_vma value, const char* name) {
  size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '\\') return stab_refuse_name(info, "file name", name);
  // Records each distinct name once, in order of first appearance, for stab_keep_file_order to
  // compare with the order of the walk. The pointer is kept, not the text, so the name has to
  // outlive the state.
  auto named = static_cast<uint32_t>(info.named_files.size());
  if (info.named_file_positions.find_or_add(
          stab_text_hash({name, length}), named,
          [&info, name](uint32_t i) { return std::strcmp(info.named_files[i], name) == 0; }) ==
      named)
    info.named_files.push_back(name);
  return stab_emit_symbol(info, type, 0, value, name);
}

namespace {

// Writes the record's stabs into `symbols` and `strings`. The writer's tables go when it
// returns, before the caller makes the output's copies, which can then take their place.
bool write_stabs(mox_descriptor* abfd, debug_info_handle* handle, std::vector<uint8_t>* symbols,
                 std::string* strings) {
  stab_writer_state info;
  info.abfd = abfd;
  info.record = handle;
  info.symbols.reserve(500);
  info.strings.assign(1, '\0');

  // Room for the header entry, whose value is filled in at the end, once the size of the strings
  // is known.
  bool ok = stab_emit_symbol(info, 0, 0, 0, nullptr);
  // The unit's address is not known yet: the first stab_start_block patches it into the N_SO that
  // starts here. Without any block the value stays 0.
  info.so_offset = info.symbols.size();
  ok = ok && stab_emit_file_symbol(info, N_SO, 0, abfd->file_name);
  ok = ok && debug_write(handle, &stab_writer_ops, &info);
  if (ok) {
    // Each held variable or constant must have been written by the time its block ended; one left
    // here would be missing from the output.
    MOX_ASSERT(!info.lbrac_pending && info.block_variables.empty() &&
               info.block_constants.empty() && info.function_variables.empty());
    // The closing N_SO also ends an open function, at last_text_address. A function from 0x100 to
    // 0x120 needs nothing more if that address is 0x120; if it is 0x140, a nameless N_FUN of value
    // 0x20 goes out first. The N_SO must stay last, after the entries the other steps add.
    ok = stab_end_last_function(info, info.last_text_address) && stab_keep_file_order(info) &&
         stab_define_undefined_tag_numbers(info) &&
         stab_emit_symbol(info, N_SO, 0, info.last_text_address, nullptr);
  }
  if (!ok) return false;
  // Has to come after the last string is added and before the vectors are moved away.
  abfd->target->data.put_32(static_cast<mox_vma>(info.strings.size()), info.symbols.data() + 8);
  *symbols = std::move(info.symbols);
  *strings = std::move(info.strings);
  return true;
}

}  // namespace

// On success both buffers come from malloc_or_exit and pass to the caller; on failure none of the
// four outputs is touched.
bool write_stabs_in_sections_debugging_info(mox_descriptor* abfd, debug_info_handle* handle,
                                            uint8_t** symbols, mox_size* symbols_size,
                                            uint8_t** strings, mox_size* strings_size) {
  std::vector<uint8_t> symbol_bytes;
  std::string string_bytes;
  if (!write_stabs(abfd, handle, &symbol_bytes, &string_bytes)) return false;
  *symbols_size = static_cast<mox_size>(symbol_bytes.size());
  *symbols = static_cast<uint8_t*>(malloc_or_exit(symbol_bytes.size()));
  std::memcpy(*symbols, symbol_bytes.data(), symbol_bytes.size());
  *strings_size = static_cast<mox_size>(string_bytes.size());
  *strings = static_cast<uint8_t*>(malloc_or_exit(string_bytes.size()));
  std::memcpy(*strings, string_bytes.data(), string_bytes.size());
  return true;
}
