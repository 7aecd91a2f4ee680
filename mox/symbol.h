// Symbols: the generic symbol record that formats extend, the symbol flags, class letters
// and flag characters the tools print, the generic symbol slot fillers, the names of stabs
// type codes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mox/types.h"

inline constexpr mox_flags SYM_NO_FLAGS = 0;
inline constexpr mox_flags SYM_LOCAL = 0x1;
inline constexpr mox_flags SYM_GLOBAL = 0x2;
inline constexpr mox_flags SYM_DEBUGGING = 0x8;
inline constexpr mox_flags SYM_FUNCTION = 0x10;
inline constexpr mox_flags SYM_KEEP = 0x20;
inline constexpr mox_flags SYM_WEAK = 0x80;
inline constexpr mox_flags SYM_SECTION = 0x100;
inline constexpr mox_flags SYM_CONSTRUCTOR = 0x800;
inline constexpr mox_flags SYM_WARNING = 0x1000;
inline constexpr mox_flags SYM_INDIRECT = 0x2000;
inline constexpr mox_flags SYM_FILE = 0x4000;
inline constexpr mox_flags SYM_DYNAMIC = 0x8000;
inline constexpr mox_flags SYM_OBJECT = 0x10000;
inline constexpr mox_flags SYM_THREAD_LOCAL = 0x40000;

// A pointer-sized word the format or application keeps with a symbol.
union mox_symbol_user_data {
  void* p;
  uintptr_t i;
};

struct mox_symbol {
  mox_descriptor* owner;
  const char* name;
  mox_vma value;  // relative to the section's vma
  mox_flags flags;
  mox_section* section;
  mox_symbol_user_data user_data;
};

struct mox_symbol_info {
  mox_vma value;
  char type;  // the class letter
  const char* name;
  // For a symbol that is a stab (class letter '-'): its stab type, other byte and desc.
  int stab_type = 0;
  int stab_other = 0;
  int stab_desc = 0;
};

// What a print_symbol slot is asked to print.
enum mox_print_symbol_kind : int {
  MOX_PRINT_SYMBOL_NAME = 0,
  MOX_PRINT_SYMBOL_MORE = 1,
  MOX_PRINT_SYMBOL_ALL = 2,
};

// Slot fillers.
mox_symbol* _mox_generic_new_symbol(mox_descriptor& d);
int32_t _mox_generic_read_compact_symbols(mox_descriptor& d, bool dynamic, void** out_array,
                                          uint32_t* out_element_size);
mox_symbol* _mox_generic_compact_to_symbol(mox_descriptor& d, bool dynamic, const void* element,
                                           mox_symbol* spare);
bool _mox_generic_is_local_label(mox_descriptor& d, const char* name);
bool _mox_no_symbol_line(mox_descriptor& d, mox_symbol** symbols, mox_symbol* symbol,
                         const char** out_file, unsigned* out_line);

bool mox_is_local_label(mox_descriptor* d, const mox_symbol* symbol);
bool mox_set_symbol_table(mox_descriptor* d, mox_symbol** array, uint32_t count);
char mox_symbol_class_letter(const mox_symbol* symbol);
void mox_fill_symbol_info(const mox_symbol* symbol, mox_symbol_info* info);
void mox_print_symbol_value_and_flags(const mox_descriptor* d, FILE* stream,
                                      const mox_symbol* symbol);
const char* mox_stab_type_name(int code);

