// Target vectors: the per-format record of names, byte orders, swap routines and the fixed
// table of format operations; the generic operations that fill slots a format lacks; the
// target lists and the ways a target is chosen by name.
//
// Every operation slot is a `mox_slot<F>`, which has no default constructor: a vector is
// written with designated initializers in slot order, so the compiler rejects both a missing
// and a misplaced slot. Generic fillers are tag objects that turn into the function of the
// slot's exact type, and a filler that does not fit the slot's result kind does not compile.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "mox/byte_order.h"
#include "mox/error.h"
#include "mox/symbol.h"
#include "mox/types.h"

// ---- slot call forms ----
using mox_recognize_fn = const mox_target_vector* (*)(mox_descriptor& d);
using mox_descriptor_bool_fn = bool (*)(mox_descriptor& d);
using mox_section_bool_fn = bool (*)(mox_descriptor& d, mox_section& s);
using mox_get_section_contents_fn = bool (*)(mox_descriptor& d, mox_section& s,
                                             void* destination, mox_file_offset offset,
                                             mox_size count);
using mox_get_section_contents_in_window_fn = bool (*)(mox_descriptor& d, mox_section& s,
                                                       mox_window* window,
                                                       mox_file_offset offset, mox_size count);
using mox_copy_file_fn = bool (*)(mox_descriptor& input, mox_descriptor& output);
using mox_prepare_section_private_data_fn = bool (*)(mox_descriptor& input, mox_section& in_s,
                                                     mox_descriptor& output,
                                                     mox_section& out_s, mox_link_info* info);
using mox_copy_section_private_data_fn = bool (*)(mox_descriptor& input, mox_section& in_s,
                                                  mox_descriptor& output, mox_section& out_s);
using mox_copy_symbol_private_data_fn = bool (*)(mox_descriptor& input, mox_symbol* in_sym,
                                                 mox_descriptor& output, mox_symbol* out_sym);
using mox_set_private_file_flags_fn = bool (*)(mox_descriptor& d, mox_flags flags);
using mox_print_private_file_data_fn = bool (*)(mox_descriptor& d, FILE* stream);
using mox_core_command_name_fn = const char* (*)(mox_descriptor& core);
using mox_core_signal_number_fn = int (*)(mox_descriptor& core);
using mox_core_matches_program_fn = bool (*)(mox_descriptor& core, mox_descriptor& program);
using mox_build_long_names_fn = bool (*)(mox_descriptor& archive, char** out_table,
                                         mox_size* out_size, const char** out_name);
using mox_put_member_name_fn = void (*)(mox_descriptor& archive, const char* path,
                                        char* header);
using mox_write_archive_index_fn = bool (*)(mox_descriptor& archive, uint32_t long_name_size,
                                            mox_index_symbol* map, uint32_t map_count,
                                            int32_t string_size);
using mox_read_member_header_fn = mox_member_info* (*)(mox_descriptor& archive);
using mox_open_next_member_fn = mox_descriptor* (*)(mox_descriptor& archive,
                                                    mox_descriptor* previous);
using mox_member_at_index_fn = mox_descriptor* (*)(mox_descriptor& archive, uint32_t index);
using mox_stat_member_fn = int (*)(mox_descriptor& member, struct stat* buffer);
// Byte counts of pointer arrays: 64-bit so that nothing is lost on this host.
using mox_table_bound_fn = int64_t (*)(mox_descriptor& d);
using mox_read_symbols_fn = int32_t (*)(mox_descriptor& d, mox_symbol** array);
using mox_new_symbol_fn = mox_symbol* (*)(mox_descriptor& d);
using mox_print_symbol_fn = void (*)(mox_descriptor& d, FILE* stream, mox_symbol* symbol,
                                     mox_print_symbol_kind kind);
using mox_symbol_info_fn = void (*)(mox_descriptor& d, mox_symbol* symbol,
                                    mox_symbol_info* info);
using mox_is_local_label_fn = bool (*)(mox_descriptor& d, const char* name);
using mox_is_special_symbol_fn = bool (*)(mox_descriptor& d, mox_symbol* symbol);
using mox_line_numbers_fn = mox_line_number* (*)(mox_descriptor& d, mox_symbol* symbol);
using mox_nearest_line_fn = bool (*)(mox_descriptor& d, mox_section& s, mox_symbol** symbols,
                                     mox_vma offset, const char** out_file,
                                     const char** out_function, unsigned* out_line);
using mox_symbol_line_fn = bool (*)(mox_descriptor& d, mox_symbol** symbols,
                                    mox_symbol* symbol, const char** out_file,
                                    unsigned* out_line);
using mox_inlined_caller_fn = bool (*)(mox_descriptor& d, const char** out_file,
                                       const char** out_function, unsigned* out_line);
using mox_new_debug_symbol_fn = mox_symbol* (*)(mox_descriptor& d, void* data, uint32_t size);
using mox_read_compact_symbols_fn = int32_t (*)(mox_descriptor& d, bool dynamic,
                                                void** out_array, uint32_t* out_element_size);
using mox_compact_to_symbol_fn = mox_symbol* (*)(mox_descriptor& d, bool dynamic,
                                                 const void* element, mox_symbol* spare);
using mox_reloc_table_bound_fn = int64_t (*)(mox_descriptor& d, mox_section& s);
using mox_read_relocs_fn = int32_t (*)(mox_descriptor& d, mox_section& s, mox_reloc** array,
                                       mox_symbol** symbols);
using mox_howto_for_code_fn = const mox_reloc_howto* (*)(mox_descriptor& d,
                                                         mox_reloc_code code);
using mox_set_architecture_fn = bool (*)(mox_descriptor& d, int arch_code,
                                         uint32_t machine_code);
using mox_set_section_contents_fn = bool (*)(mox_descriptor& d, mox_section& s,
                                             const void* data, mox_file_offset offset,
                                             mox_size count);
using mox_header_size_fn = int32_t (*)(mox_descriptor& d, bool relocatable);
using mox_get_relocated_section_contents_fn = uint8_t* (*)(mox_descriptor& output,
                                                           mox_link_info* info,
                                                           mox_link_order* order,
                                                           uint8_t* data, bool relocatable,
                                                           mox_symbol** symbols);
using mox_relax_section_pass_fn = bool (*)(mox_descriptor& d, mox_section& s,
                                           mox_link_info* info, bool* out_again);
using mox_new_link_table_fn = mox_link_hash_table* (*)(mox_descriptor& d);
using mox_free_link_table_fn = void (*)(mox_link_hash_table* table);
using mox_link_bool_fn = bool (*)(mox_descriptor& d, mox_link_info* info);
using mox_link_symbols_only_fn = void (*)(mox_section& s, mox_link_info* info);
using mox_check_duplicate_section_fn = void (*)(mox_descriptor& d, mox_section& s);
using mox_synthetic_symbols_fn = int32_t (*)(mox_descriptor& d, int32_t symbol_count,
                                             mox_symbol** symbols, int32_t dynamic_count,
                                             mox_symbol** dynamic_symbols,
                                             mox_symbol** out_array);
using mox_read_dynamic_relocs_fn = int32_t (*)(mox_descriptor& d, mox_reloc** array,
                                               mox_symbol** symbols);

// ---- slots ----
template <typename F>
struct mox_slot;

// A filler tag answers `function<R, A...>()` with a function of that exact type.
template <typename Tag, typename R, typename... A>
concept mox_filler_for = requires { Tag::template function<R, A...>(); };

// This partial specialization takes the function pointer type apart into result R and parameters
// A, which is what lets a filler tag produce a function of the matching type. The primary template
// is only declared, so a slot over anything but a plain function pointer does not compile.
template <typename R, typename... A>
struct mox_slot<R (*)(A...)> {
  using function_type = R (*)(A...);
  // Public, so the raw pointer can be read or compared directly. A slot adds type checks at
  // compile time and holds nothing else.
  function_type fn;

  // Deliberately usable as an implicit conversion, so a vector can name a function directly in its
  // initializer. Being constexpr, it lets a whole vector be built at compile time. A function with
  // any other signature is rejected here.
  constexpr mox_slot(function_type f) : fn(f) {}
  template <typename Tag>
    requires mox_filler_for<Tag, R, A...>
  constexpr mox_slot(Tag) : fn(Tag::template function<R, A...>()) {}

  // Lets a slot be called like a function. Arguments are deduced before they reach fn, so a
  // literal 0 arrives as an int and does not convert to a pointer parameter; pass nullptr instead.
  template <typename... Args>
  R operator()(Args&&... args) const {
    // There is no null test before the call, so a slot must hold a real function; an operation
    // that a format lacks gets a filler rather than a null pointer.
    return fn(std::forward<Args>(args)...);
  }
  // Compares addresses. A filler tag does not convert to a function pointer, so to ask whether a
  // slot holds a filler, compare with the tag type's function<R, A...>() for that slot's
  // signature.
  constexpr bool operator==(function_type f) const { return fn == f; }
};

// The slots of one operation for each format kind, indexed by mox_format.
template <typename F>
struct mox_format_slots {
  // Also the slot that operator[] picks for any value it does not recognize, so it needs a filler
  // or function that can cope with such a descriptor.
  mox_slot<F> unknown;
  mox_slot<F> object;
  mox_slot<F> archive;
  mox_slot<F> core;

  // Maps the format to a member by name rather than by position, so the result does not depend on
  // the numeric values of mox_format. The reference points into the vector and stays valid as long
  // as the vector does.
  const mox_slot<F>& operator[](mox_format format) const {
    switch (format) {
      case MOX_FORMAT_OBJECT: return object;
      case MOX_FORMAT_ARCHIVE: return archive;
      case MOX_FORMAT_CORE: return core;
      // Catches the unknown format and any out-of-range value alike, so indexing cannot run past
      // the four slots.
      default: return unknown;
    }
  }
};

// ---- generic fillers ----
namespace mox_filler_detail {
// These three traits sort slot result types so that a filler is refused where its return value
// would convert silently into something with another meaning.
template <typename R>
inline constexpr bool is_bool = std::is_same_v<R, bool>;
template <typename R>
inline constexpr bool is_pointer = std::is_pointer_v<R>;
// bool counts as integral in C++, so it is excluded by hand. Otherwise Z would turn into false in
// a boolean slot, and the -1 of M would turn into true, reporting success.
template <typename R>
inline constexpr bool is_integer = std::is_integral_v<R> && !std::is_same_v<R, bool>;
}  // namespace mox_filler_detail

// F: sets "Invalid operation", returns false.
struct mox_fail_invalid_operation_filler {
  // The parameters are unnamed because fillers ignore their arguments. One instance of this
  // function exists for each distinct slot signature that uses the filler.
  template <typename R, typename... A>
  static R call(A...) {
    // The check sits in the body, so it fires when a slot instantiates this function and not when
    // mox_filler_for is tested. A misfit is therefore a hard error with this message, instead of a
    // failed overload match. Without it, false would become 0 in an integer slot.
    static_assert(mox_filler_detail::is_bool<R>, "F fills boolean slots only");
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  // Declares a function without parameters that returns a pointer to R(A...). Naming call<R, A...>
  // here gives the exact slot type, so the slot needs no cast.
  template <typename R, typename... A>
  static constexpr R (*function())(A...) { return &call<R, A...>; }
};
// T: returns true.
struct mox_succeed_filler {
  // Suited to steps for which having nothing to do counts as done. No error is touched, so an
  // error code set earlier stays as it was.
  template <typename R, typename... A>
  static R call(A...) {
    static_assert(mox_filler_detail::is_bool<R>, "T fills boolean slots only");
    return true;
  }
  template <typename R, typename... A>
  static constexpr R (*function())(A...) { return &call<R, A...>; }
};
// N: sets "Invalid operation", returns null.
struct mox_null_invalid_operation_filler {
  // For slots whose result is an object or an array. A caller sees null and finds the reason in
  // the error code.
  template <typename R, typename... A>
  static R call(A...) {
    // Accepts any pointer result, including the const char* of core_command_name and the uint8_t*
    // of get_relocated_section_contents.
    static_assert(mox_filler_detail::is_pointer<R>, "N fills pointer slots only");
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return nullptr;
  }
  template <typename R, typename... A>
  static constexpr R (*function())(A...) { return &call<R, A...>; }
};
// Z: returns 0, no error.
struct mox_return_zero_long_filler {
  // For slots where zero is a valid answer, such as a table that holds no entries. Use M where the
  // caller has to learn that the operation is unsupported.
  template <typename R, typename... A>
  static R call(A...) {
    // Takes signed and unsigned results of any width, so the same tag fits the int64_t table
    // bounds and the int32_t read counts.
    static_assert(mox_filler_detail::is_integer<R>, "Z fills integer slots only");
    return 0;
  }
  template <typename R, typename... A>
  static constexpr R (*function())(A...) { return &call<R, A...>; }
};
// M: sets "Invalid operation", returns -1.
struct mox_fail_minus_one_filler {
  // Gives counts and sizes a failure value distinct from zero, which means an empty result.
  template <typename R, typename... A>
  static R call(A...) {
    // An unsigned result is refused because -1 would wrap to the largest value: in a uint32_t slot
    // it would read as 4294967295 entries.
    static_assert(mox_filler_detail::is_integer<R> && std::is_signed_v<R>,
                  "M fills signed integer slots only");
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return -1;
  }
  template <typename R, typename... A>
  static constexpr R (*function())(A...) { return &call<R, A...>; }
};
// D: does nothing.
struct mox_do_nothing_filler {
  // A slot without a result cannot report failure, so nothing tells the caller that the operation
  // was skipped. Use it only where skipping is harmless, as for free_link_table when there is no
  // table to free.
  template <typename R, typename... A>
  static R call(A...) {
    static_assert(std::is_void_v<R>, "D fills slots without a result only");
  }
  template <typename R, typename... A>
  static constexpr R (*function())(A...) { return &call<R, A...>; }
};
// W: sets "File in wrong format", returns null (recognition slots).
struct mox_wrong_format_target_filler {
  // Differs from N only in the error code. Both fit every pointer slot, so the compiler does not
  // notice if one is written in place of the other; recognition slots need this one, so that a
  // mismatch reads as a wrong format and not as an unsupported operation.
  template <typename R, typename... A>
  static R call(A...) {
    static_assert(mox_filler_detail::is_pointer<R>, "W fills pointer slots only");
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  template <typename R, typename... A>
  static constexpr R (*function())(A...) { return &call<R, A...>; }
};

// The tags are empty objects whose type alone matters. Each converts separately in every slot that
// names it, so one tag can fill slots with quite different signatures. As inline constants they
// can live in this header without duplicate definitions.
inline constexpr mox_fail_invalid_operation_filler mox_fail_invalid_operation{};
inline constexpr mox_succeed_filler mox_succeed{};
inline constexpr mox_null_invalid_operation_filler mox_null_invalid_operation{};
inline constexpr mox_return_zero_long_filler mox_return_zero_long{};
inline constexpr mox_fail_minus_one_filler mox_fail_minus_one{};
inline constexpr mox_do_nothing_filler mox_do_nothing{};
inline constexpr mox_wrong_format_target_filler _mox_wrong_format_target{};

// Fillers with their own names.
const char* _mox_no_core_command_name(mox_descriptor& core);
// Neither integer tag gives this result: Z returns 0 without an error, and M sets the error but
// returns -1.
int _mox_no_core_signal_number(mox_descriptor& core);
// Acts like F in this slot: false with "Invalid operation" set, so the error code separates "not
// supported" from a plain mismatch.
bool _mox_no_core_matches_program(mox_descriptor& core, mox_descriptor& program);
// These are ordinary functions, so their signatures have to equal the slot's call form exactly;
// changing a parameter in the call form means changing it here too.
bool _mox_generic_prepare_section_private_data(mox_descriptor& input, mox_section& in_s,
                                               mox_descriptor& output, mox_section& out_s,
                                               mox_link_info* info);
// Pairs with the discard filler below: a format without section groups answers that no section is
// one.
bool _mox_generic_is_group_section(mox_descriptor& d, mox_section& s);
// Returns true without touching the section, so a caller that discards groups unconditionally
// carries on normally.
bool _mox_generic_discard_group(mox_descriptor& d, mox_section& s);

// ---- the vector record ----
struct mox_target_vector {
  // Matched exactly and with case by mox_find_target_by_name, and handed out uncopied by
  // mox_target_name_list, so the string has to outlive every list made from it.
  const char* name;
  mox_flavour flavour;
  // Kept apart from the header byte order, as the data and header swap sets are, so a format may
  // store its headers in one order and its contents in the other.
  mox_byte_order byte_order;
  mox_byte_order header_byte_order;
  mox_flags allowed_file_flags;
  mox_flags allowed_section_flags;  // kept, never consulted
  char symbol_leading_char;
  char archive_pad_char;
  uint16_t archive_name_max;

  // Plain fields lack the guard that slots have: a pointer or number left out of the initializer
  // compiles and becomes null or zero.
  mox_swap_set data;    // swap routines for section data
  mox_swap_set header;  // swap routines for file headers

  // 1-12
  mox_format_slots<mox_recognize_fn> recognize;
  // The three per-format operations take four slots each, which accounts for numbers 1 to 12.
  // Index with the descriptor's format, as in write_contents[format](d).
  mox_format_slots<mox_descriptor_bool_fn> init_format;
  mox_format_slots<mox_descriptor_bool_fn> write_contents;
  // 13-17
  mox_slot<mox_descriptor_bool_fn> release_format_data;
  mox_slot<mox_descriptor_bool_fn> drop_cached_data;
  mox_slot<mox_section_bool_fn> on_new_section;
  mox_slot<mox_get_section_contents_fn> get_section_contents;
  // Takes the same section, offset and count as get_section_contents, but delivers through a
  // mox_window instead of a caller's buffer.
  mox_slot<mox_get_section_contents_in_window_fn> get_section_contents_in_window;
  // 18-25
  mox_slot<mox_copy_file_fn> copy_private_file_data;
  mox_slot<mox_copy_file_fn> merge_private_file_data;
  // Unlike copy_section_private_data it also receives the link info; the generic filler ignores
  // all its arguments and succeeds.
  mox_slot<mox_prepare_section_private_data_fn> prepare_section_private_data;
  mox_slot<mox_copy_section_private_data_fn> copy_section_private_data;
  mox_slot<mox_copy_symbol_private_data_fn> copy_symbol_private_data;
  // Shares its call form with the copy and merge slots for file data, so only the designator in
  // the initializer keeps the three apart.
  mox_slot<mox_copy_file_fn> copy_header_private_data;
  mox_slot<mox_set_private_file_flags_fn> set_private_file_flags;
  mox_slot<mox_print_private_file_data_fn> print_private_file_data;
  // 26-28
  mox_slot<mox_core_command_name_fn> core_command_name;
  // An int slot, so F and N do not fit; the named filler returns 0 and sets the error.
  mox_slot<mox_core_signal_number_fn> core_signal_number;
  mox_slot<mox_core_matches_program_fn> core_matches_program;
  // 29-38
  mox_slot<mox_descriptor_bool_fn> read_archive_index;
  mox_slot<mox_descriptor_bool_fn> read_long_names;
  // Has three results besides its success flag: the table, its size and a name, each written
  // through an out pointer.
  mox_slot<mox_build_long_names_fn> build_long_names;
  mox_slot<mox_put_member_name_fn> put_member_name;
  mox_slot<mox_write_archive_index_fn> write_archive_index;
  mox_slot<mox_read_member_header_fn> read_member_header;
  // Receives the member opened before, so a walk over the archive hands each result back in to get
  // the next one.
  mox_slot<mox_open_next_member_fn> open_next_member;
  mox_slot<mox_member_at_index_fn> member_at_index;
  // Returns int, so a format without archives needs an integer filler here; M reports the failure
  // as -1.
  mox_slot<mox_stat_member_fn> stat_member;
  mox_slot<mox_descriptor_bool_fn> refresh_index_time;
  // 39-52
  mox_slot<mox_table_bound_fn> symbol_table_bound;
  // The array belongs to the caller and no capacity is passed, so size it first with
  // symbol_table_bound. That bound is in bytes, not entries: three pointers of 8 bytes take 24.
  mox_slot<mox_read_symbols_fn> read_symbol_table;
  mox_slot<mox_new_symbol_fn> new_symbol;
  mox_slot<mox_print_symbol_fn> print_symbol;
  mox_slot<mox_symbol_info_fn> symbol_info;
  mox_slot<mox_is_local_label_fn> is_local_label;
  mox_slot<mox_is_special_symbol_fn> is_special_symbol;
  mox_slot<mox_line_numbers_fn> line_numbers;
  mox_slot<mox_nearest_line_fn> nearest_line;
  // _mox_no_symbol_line has this exact call form and can be named here directly.
  mox_slot<mox_symbol_line_fn> symbol_line;
  mox_slot<mox_inlined_caller_fn> inlined_caller;
  mox_slot<mox_new_debug_symbol_fn> new_debug_symbol;
  // The element size comes back through an out pointer because the compact form is the format's
  // own: step through the array by that size, not by sizeof(mox_symbol).
  mox_slot<mox_read_compact_symbols_fn> read_compact_symbols;
  // Takes one element of the array from read_compact_symbols; pass the same dynamic flag to both
  // calls so that the element is read as the kind it came from.
  mox_slot<mox_compact_to_symbol_fn> compact_to_symbol;
  // 53-58
  mox_slot<mox_reloc_table_bound_fn> reloc_table_bound;
  // As with symbols, the caller supplies the array and sizes it through the bound slot, here for
  // one section at a time.
  mox_slot<mox_read_relocs_fn> read_relocs;
  mox_slot<mox_howto_for_code_fn> howto_for_code;
  mox_slot<mox_set_architecture_fn> set_architecture;
  mox_slot<mox_set_section_contents_fn> set_section_contents;
  mox_slot<mox_header_size_fn> header_size;
  // 59-71
  mox_slot<mox_get_relocated_section_contents_fn> get_relocated_section_contents;
  // One call makes one pass; out_again tells the caller whether to run another, separately from
  // the success result.
  mox_slot<mox_relax_section_pass_fn> relax_section_pass;
  mox_slot<mox_new_link_table_fn> new_link_table;
  // The only link slot that gets the table without a descriptor, so whatever is needed for freeing
  // must be reachable from the table itself.
  mox_slot<mox_free_link_table_fn> free_link_table;
  // Four slots share this call form: adding symbols, writing the output, dropping sections and
  // merging them. The compiler cannot catch a function of one placed in another, so check the
  // designators when editing a vector.
  mox_slot<mox_link_bool_fn> add_link_symbols;
  mox_slot<mox_link_symbols_only_fn> link_symbols_only;
  mox_slot<mox_link_bool_fn> write_linked_output;
  mox_slot<mox_section_bool_fn> split_for_link;
  mox_slot<mox_link_bool_fn> drop_unused_sections;
  mox_slot<mox_link_bool_fn> merge_mergeable_sections;
  // Has the same call form as discard_section_group, yet false here is an answer, while false
  // there is a failure.
  mox_slot<mox_section_bool_fn> is_section_group;
  mox_slot<mox_section_bool_fn> discard_section_group;
  mox_slot<mox_check_duplicate_section_fn> check_duplicate_section;
  // 72-76
  mox_slot<mox_table_bound_fn> dynamic_symbol_table_bound;
  // Same call form as read_symbol_table, but sized by its own bound, dynamic_symbol_table_bound.
  mox_slot<mox_read_symbols_fn> read_dynamic_symbols;
  mox_slot<mox_synthetic_symbols_fn> synthetic_symbols;
  // Covers the whole descriptor, unlike reloc_table_bound, which asks about a single section.
  mox_slot<mox_table_bound_fn> dynamic_reloc_table_bound;
  mox_slot<mox_read_dynamic_relocs_fn> read_dynamic_relocs;

  const mox_target_vector* opposite_endian;
  const elf_backend_record* back_end;  // ELF vectors only
};

// ---- lists ----
// Searched by name and by recognition; null-terminated.
extern const mox_target_vector* const mox_target_list[];
// Nine vectors and the null end make 10. A static_assert beside the list ties the two together,
// and mox_target_name_list allocates by this number, so raise it whenever a vector is added.
inline constexpr int mox_target_list_count = 10;  // with the null end
// Entry 0 is the default target.
extern const mox_target_vector* mox_default_target_list[2];
// A vector here wins an ambiguous recognition; null-terminated, empty at start.
extern const mox_target_vector* mox_associated_target_list[];

// Rows are read in order and a null vector borrows from below, so inserting a row with a vector
// after a null one changes what that null row selects.
struct mox_target_pattern {
  const char* pattern;
  const mox_target_vector* vector;  // null: the next row's vector
};
extern const mox_target_pattern mox_target_patterns[];
// The pattern table has no terminator, and its size is unknown where only this declaration is
// seen, so loops need this count.
extern const int mox_target_pattern_count;

// ---- selection ----
const mox_target_vector* mox_find_target_by_name(const char* name);
// Accepts whatever mox_find_target_by_name does, patterns included. The change is global and
// affects every later use of the default.
bool mox_set_default_target(const char* name);
// A null name means the OXATARGET variable, then the default. The descriptor must not be null,
// since the choice is recorded in it.
const mox_target_vector* mox_find_target(const char* name, mox_descriptor* d);
// Heap array (free with free()) of the names, null-terminated; the names are not copied.
const char** mox_target_name_list();
// Returns the first vector, in list order, that the predicate accepts, or null. The data pointer
// is passed through to the predicate untouched.
const mox_target_vector* mox_search_for_target(
    bool (*predicate)(const mox_target_vector* vector, void* data), void* data);

// The default target in force (entry 0 of the default list, or the first listed vector).
const mox_target_vector* mox_default_target();
