// The style table, style lookup by name, run-time loading of a replacement demangler and the
// dispatch of a name to the built-in engines.
#include "support/demangle/demangle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/demangle/classic_demangle.h"
#include "support/demangle/v3_demangle.h"

// Maps a style name to a row index and sends a mangled name through the function pointer held in
// that row. The selected style and the options of a row are process-wide state, changed by
// init_demangler or set_demangle_style and read by later calls. The usual path runs from
// demangle_symbol_name through demangle_with_style to demangle_by_style, which loads a function
// for the compaq row on first use. The built-in function then picks an engine from the option
// bits. The position of a row is its style index, because lookup returns the loop counter, so rows
// cannot be reordered on their own.
demangle_style_entry demangle_style_table[demangle_style_count] = {
    {"none", 0, 0, "Demangling disabled", builtin_demangle_string},
    {"auto", DEMANGLE_STYLE_AUTO, 0xb, "Automatic selection based on executable",
     builtin_demangle_string},
    {"oxa", DEMANGLE_STYLE_OXA, 0xb, "Oxa (kpl++) style demangling", builtin_demangle_string},
    {"lucid", DEMANGLE_STYLE_LUCID, 0xb, "Lucid (lcc) style demangling", builtin_demangle_string},
    {"arm", DEMANGLE_STYLE_ARM, 0xb, "ANSI style demangling", builtin_demangle_string},
    {"hp", DEMANGLE_STYLE_HP, 0xb, "HP (aCC) style demangling", builtin_demangle_string},
    {"edg", DEMANGLE_STYLE_EDG, 0xb, "EDG style demangling", builtin_demangle_string},
    {"oxa-v3", DEMANGLE_STYLE_OXA_V3, 0xb, "Oxa (kpl++) V3 ABI-style demangling",
     builtin_demangle_string},
    {"java", DEMANGLE_JAVA, 0xb, "Java style demangling", builtin_demangle_string},
    {"adaq", DEMANGLE_STYLE_ADAQ, 0xb, "ADAQ (ada) style demangling", builtin_demangle_string},
    {"compaq", DEMANGLE_STYLE_COMPAQ, 0xb, "Compaq (cxx) style demangling", nullptr},
};

demangle_style_index selected_demangle_style = STYLE_AUTO;

namespace {

// Holds the text built by the first demangle_style_list call; a zero first byte means it is not
// built yet.
char style_list_buffer[128];

// Case is folded through the library's own table so that no locale can change a match.
bool equal_ignoring_case(const char* a, size_t a_length, const char* b) {
  size_t b_length = std::strlen(b);
  // Lengths are compared first because the first text need not end at its length: an option token
  // is followed by a colon or more text.
  if (a_length != b_length) return false;
  for (size_t i = 0; i < a_length; ++i) {
    if (char_lower_table[static_cast<unsigned char>(a[i])] !=
        char_lower_table[static_cast<unsigned char>(b[i])])
      return false;
  }
  return true;
}

// Splits the text at colons and joins the style bits of the tokens that name a table row. A token
// that begins with PARAMS, in either case, sets DEMANGLE_PARAMS, and an unknown token adds
// nothing. So "java:params" gives DEMANGLE_JAVA | DEMANGLE_PARAMS.
demangle_options options_from_text(const char* text) {
  demangle_options result = 0;
  const char* p = text;
  for (;;) {
    const char* end = std::strchr(p, ':');
    // The last token has no colon after it, so its end is the terminator, which stops the loop
    // below.
    if (!end) end = p + std::strlen(p);
    const char* token = p;
    if (*token == ';') ++token;
    size_t length = static_cast<size_t>(end - token);
    bool named = false;
    for (int i = 0; i < demangle_style_count; ++i) {
      if (equal_ignoring_case(token, length, demangle_style_table[i].name)) {
        result |= demangle_style_table[i].style_bits;
        named = true;
        break;
      }
    }
    if (!named && length >= 6 && equal_ignoring_case(token, 6, "PARAMS")) result |= DEMANGLE_PARAMS;
    if (*end == '\0') break;
    p = end + 1;
  }
  return result;
}

}  // namespace

const char* demangle_style_list() {
  if (style_list_buffer[0] == '\0') {
    size_t used = 0;
    style_list_buffer[used++] = '{';
    for (int i = 0; i < demangle_style_count; ++i) {
      const char* name = demangle_style_table[i].name;
      size_t length = std::strlen(name);
      // Keeps room for the name, its comma and the terminator; a name that does not fit ends the
      // list early.
      if (used + length + 1 > sizeof style_list_buffer - 1) break;
      std::memcpy(style_list_buffer + used, name, length);
      used += length;
      style_list_buffer[used++] = ',';
    }
    // The comma after the last name becomes the closing brace, so the length stays the same.
    style_list_buffer[used - 1] = '}';
    style_list_buffer[used] = '\0';
  }
  return style_list_buffer;
}

demangle_style_index demangle_style_from_name(const char* name) {
  if (!name) return STYLE_UNKNOWN;
  size_t length = std::strlen(name);
  for (int i = 0; i < demangle_style_count; ++i) {
    if (equal_ignoring_case(name, length, demangle_style_table[i].name))
      return static_cast<demangle_style_index>(i);
  }
  return STYLE_UNKNOWN;
}

// An index outside the table leaves the current selection as it was and is reported as
// STYLE_UNKNOWN.
demangle_style_index set_demangle_style(demangle_style_index index) {
  if (index < 0 || index >= demangle_style_count) return STYLE_UNKNOWN;
  selected_demangle_style = index;
  return index;
}

int init_demangler(const char* style, const char* options, const char* dso_function) {
  demangle_style_list();
  if (style) {
    selected_demangle_style = demangle_style_from_name(style);
    // The selection indexes the table just below, so an unknown name has to end the process here.
    if (selected_demangle_style == STYLE_UNKNOWN) {
      std::fprintf(stderr, "init_demangler: unknown demangling style `%s'\n", style);
      exit_with_hook(1);
    }
  }
  // A reference, not a copy: the options and function set below stay in the table for later calls.
  demangle_style_entry& row = demangle_style_table[selected_demangle_style];
  if (options) row.options = options_from_text(options);

  bool have_object = false, have_function = false;
  std::string object_part, function_part;
  if (dso_function) {
    const char* colon = std::strchr(dso_function, ':');
    if (!colon) {
      std::fprintf(stderr, "init_demangler: invalid `dso:function': `%s'\n", dso_function);
      exit_with_hook(1);
    }
    // The split is at the first colon, so "lib.so:fn" gives the object "lib.so" and the function
    // "fn".
    object_part.assign(dso_function, static_cast<size_t>(colon - dso_function));
    function_part.assign(colon + 1);
    have_object = have_function = true;
  }
  if (selected_demangle_style == STYLE_COMPAQ) {
    // Missing parts fall back to defaults one by one: ":fn" keeps the default library but looks up
    // fn in it.
    if (!have_object || object_part.empty()) object_part = "libcompaq_demangle.so";
    if (!have_function) function_part = "libvanta_demangle_string";
    have_object = have_function = true;
  }
  if (!have_object || !have_function) return 0;

  // The handle stays open for the life of the process: the row keeps pointing into it.
  void* handle = dlopen(object_part.c_str(), RTLD_LAZY);
  void* symbol = handle ? dlsym(handle, function_part.c_str()) : nullptr;
  if (!handle || !symbol) {
    const char* reason = dlerror();
    std::fprintf(stderr, "init_demangler: %s\n", reason ? reason : "");
    exit_with_hook(1);
  }
  row.function = reinterpret_cast<demangle_function>(symbol);
  return 0;
}

char* demangle_by_style(const char* mangled, demangle_style_index style, demangle_options options) {
  if (style < 0 || style >= demangle_style_count) return nullptr;
  // The compaq row starts with a null function, so it must be loaded before the call below goes
  // through it.
  if (style == STYLE_COMPAQ && !demangle_style_table[style].function)
    init_demangler("compaq", nullptr, nullptr);
  return demangle_style_table[style].function(mangled, style, options);
}

char* demangle_with_options(const char* mangled, demangle_options options) {
  return demangle_by_style(mangled, selected_demangle_style, options);
}

char* demangle_with_style(const char* mangled, demangle_style_index style) {
  // The range is tested here as well because the options of the row are read before
  // demangle_by_style makes its own test.
  if (style < 0 || style >= demangle_style_count) return nullptr;
  return demangle_by_style(mangled, style, demangle_style_table[style].options);
}

char* demangle_symbol_name(const char* mangled) {
  return demangle_with_style(mangled, selected_demangle_style);
}

char* builtin_demangle_string(const char* mangled, demangle_style_index style,
                              demangle_options options) {
  if (!mangled || style < 0 || style >= demangle_style_count) return nullptr;
  if (style == STYLE_NONE) return strdup_or_exit(mangled);
  // Style bits passed by the caller win; the bits of the row fill in when there are none. With
  // DEMANGLE_PARAMS alone and the auto row, DEMANGLE_STYLE_AUTO is added and the engines below can
  // be chosen.
  if ((options & DEMANGLE_STYLE_MASK) == 0)
    options |= demangle_style_table[style].style_bits & DEMANGLE_STYLE_MASK;

  if (options & (DEMANGLE_STYLE_OXA_V3 | DEMANGLE_STYLE_AUTO)) {
    char* text = v3_demangle(mangled, options);
    // An explicit V3 request ends here even with a null result, while auto goes on to the older
    // engines.
    if (text || (options & DEMANGLE_STYLE_OXA_V3)) return text;
  }
  if (options & DEMANGLE_JAVA) {
    char* text = v3_demangle_java(mangled);
    if (text) return text;
  }
  if (options & DEMANGLE_STYLE_ADAQ) return ada_demangle(mangled);

  classic_work work{};
  work.options = options;
  char* text = classic_demangle(&work, mangled);
  // The work area is released whether or not a text came back, and the text is returned after
  // that.
  classic_work_release(&work);
  return text;
}

// Does not go through the function pointer in the table, so the built-in engines run even when a
// loaded function has replaced the one in the row.
char* demangle_builtin(const char* mangled, demangle_options options) {
  return builtin_demangle_string(mangled, selected_demangle_style, options);
}
