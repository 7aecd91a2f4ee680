// The demangling front: option words, the style table, the selected style and the entries
// that send a mangled name to the new-ABI, Java, Ada or classic engine (or to a demangler
// loaded at run time from a shared object).
#pragma once

#include <cstddef>
#include <cstdint>

using demangle_options = uint32_t;

enum : demangle_options {
  DEMANGLE_PARAMS = 0x1,
  DEMANGLE_ANSI = 0x2,
  DEMANGLE_JAVA = 0x4,
  DEMANGLE_VERBOSE = 0x8,
  DEMANGLE_TYPES = 0x10,
  DEMANGLE_RETURN_AFTER = 0x20,
  DEMANGLE_STYLE_AUTO = 0x100,
  DEMANGLE_STYLE_OXA = 0x200,
  DEMANGLE_STYLE_LUCID = 0x400,
  DEMANGLE_STYLE_ARM = 0x800,
  DEMANGLE_STYLE_HP = 0x1000,
  DEMANGLE_STYLE_EDG = 0x2000,
  DEMANGLE_STYLE_OXA_V3 = 0x4000,
  DEMANGLE_STYLE_ADAQ = 0x8000,
  DEMANGLE_STYLE_COMPAQ = 0x10000,
  DEMANGLE_STYLE_MASK = 0x1ff04,
};

enum demangle_style_index : int {
  STYLE_NONE = 0,
  STYLE_AUTO = 1,
  STYLE_OXA = 2,
  STYLE_LUCID = 3,
  STYLE_ARM = 4,
  STYLE_HP = 5,
  STYLE_EDG = 6,
  STYLE_OXA_V3 = 7,
  STYLE_JAVA = 8,
  STYLE_ADAQ = 9,
  STYLE_COMPAQ = 10,
  STYLE_UNKNOWN = 11,
};

inline constexpr int demangle_style_count = STYLE_UNKNOWN;

// The calling form of every demangling function, built in or loaded: the mangled text, the
// style index and the option word in; a malloc'ed text (released with free) or null out.
// A replacement demangler in a shared object is exported with C linkage in this form.
extern "C" {
typedef char* (*demangle_function)(const char* mangled, demangle_style_index style,
                                   demangle_options options);
}

struct demangle_style_entry {
  const char* name;
  demangle_options style_bits;
  demangle_options options;  // used when the style is asked for without an option word
  const char* description;
  demangle_function function;
};

extern demangle_style_entry demangle_style_table[demangle_style_count];
extern demangle_style_index selected_demangle_style;

// Limits that keep hostile names from exhausting the stack or memory: a name that needs
// deeper nesting or a longer text than these is simply not demangled.
inline constexpr int demangle_depth_limit = 400;
inline constexpr size_t demangle_output_limit = size_t{1} << 20;

const char* demangle_style_list();
demangle_style_index demangle_style_from_name(const char* name);
demangle_style_index set_demangle_style(demangle_style_index index);

// Selects a style, sets its option word and loads a replacement; failures end the process.
int init_demangler(const char* style, const char* options, const char* dso_function);

char* demangle_by_style(const char* mangled, demangle_style_index style, demangle_options options);
char* demangle_with_options(const char* mangled, demangle_options options);
char* demangle_with_style(const char* mangled, demangle_style_index style);
char* demangle_symbol_name(const char* mangled);
extern "C" char* builtin_demangle_string(const char* mangled, demangle_style_index style,
                                         demangle_options options);
char* demangle_builtin(const char* mangled, demangle_options options);

// The small Ada decoder of the adaq style.
char* ada_demangle(const char* mangled);
