// Generic symbol operations: the slot fillers for formats without their own symbol code, the
// class letter and flag characters the tools print, and the names of stabs type codes.

#include "mox/symbol.h"

#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Section-name prefixes and their class letters, tried in this order.
struct prefix_class {
  const char* prefix;
  char letter;
};

// No prefix here begins another, so at most one row can match a name.
constexpr prefix_class section_prefix_classes[] = {
    {".bss", 'b'},    {"code", 't'},    {".data", 'd'},    {"*DEBUG*", 'N'},
    {".debug", 'N'},  {".drectve", 'i'}, {".edata", 'e'},  {".fini", 't'},
    {".idata", 'i'},  {".init", 't'},    {".pdata", 'p'},  {".rdata", 'r'},
    {".rodata", 'r'}, {".sbss", 's'},    {".scommon", 'c'}, {".sdata", 'g'},
    {".text", 't'},   {"vars", 'd'},     {"zerovars", 'b'},
};

// The name decides before the flags do, and only its start is compared: ".init_array" matches
// ".init" and gives 't' even if its flags say data. Flags count only when no prefix matches or the
// name is null.
char class_from_section(const mox_section* section) {
  if (section->name != nullptr) {
    for (const prefix_class& row : section_prefix_classes) {
      if (strncmp(section->name, row.prefix, strlen(row.prefix)) == 0) return row.letter;
    }
  }
  mox_flags flags = section->flags;
  if (flags & SEC_CODE) return 't';
  if (flags & SEC_DATA) {
    // Read-only is tested before small data, so a section with both flags gives 'r'.
    if (flags & SEC_READONLY) return 'r';
    if (flags & SEC_SMALL_DATA) return 'g';
    return 'd';
  }
  // This comes before the debug test, so a section without contents gives 's' or 'b' even when
  // SEC_DEBUG is set.
  if (!(flags & SEC_CONTENTS)) return (flags & SEC_SMALL_DATA) ? 's' : 'b';
  if (flags & SEC_DEBUG) return 'N';
  if (flags & SEC_READONLY) return 'n';
  return '?';
}

struct stab_name {
  int code;
  const char* name;
};

constexpr stab_name stab_names[] = {
    {0x0a, "INDR"},   {0x14, "SETA"},  {0x16, "SETT"},   {0x18, "SETD"},  {0x1a, "SETB"},
    {0x1c, "SETV"},   {0x1e, "WARNING"}, {0x20, "GSYM"}, {0x22, "FNAME"}, {0x24, "FUN"},
    {0x26, "STSYM"},  {0x28, "LCSYM"}, {0x2a, "MAIN"},   {0x2c, "ROSYM"}, {0x30, "PC"},
    {0x32, "NSYMS"},  {0x34, "NOMAP"}, {0x38, "OBJ"},    {0x3c, "OPT"},   {0x40, "RSYM"},
    {0x42, "M2C"},    {0x44, "SLINE"}, {0x46, "DSLINE"}, {0x48, "BSLINE"}, {0x4a, "DEFD"},
    {0x4c, "FLINE"},  {0x50, "EHDECL"}, {0x54, "CATCH"}, {0x60, "SSYM"},  {0x62, "ENDM"},
    {0x64, "SO"},     {0x6c, "ALIAS"}, {0x80, "LSYM"},   {0x82, "BINCL"}, {0x84, "SOL"},
    {0xa0, "PSYM"},   {0xa2, "EINCL"}, {0xa4, "ENTRY"},  {0xc0, "LBRAC"}, {0xc2, "EXCL"},
    {0xc4, "SCOPE"},  {0xd0, "PATCH"}, {0xe0, "RBRAC"},  {0xe2, "BCOMM"}, {0xe4, "ECOMM"},
    {0xe8, "ECOML"},  {0xea, "WITH"},  {0xf0, "NBTEXT"}, {0xf2, "NBDATA"}, {0xf4, "NBBSS"},
    {0xf6, "NBSTS"},  {0xf8, "NBLCS"}, {0xfe, "LENG"},
};

}  // namespace

mox_symbol* _mox_generic_new_symbol(mox_descriptor& d) {
  auto* symbol = mox_alloc_object<mox_symbol>(&d);
  if (symbol != nullptr) symbol->owner = &d;
  return symbol;
}

// The compact form here is simply an array of symbol pointers. The caller frees the array with
// free() whenever one is handed over, even if the count is 0. When the bound is 0 or the call
// fails, neither output is written, so callers should preset the array pointer to null.
int32_t _mox_generic_read_compact_symbols(mox_descriptor& d, bool dynamic, void** out_array,
                                          uint32_t* out_element_size) {
  int64_t bound = dynamic ? d.target->dynamic_symbol_table_bound(d)
                          : d.target->symbol_table_bound(d);
  if (bound == 0) return 0;
  if (bound < 0) {
    mox_set_error(MOX_ERROR_NO_SYMBOLS);
    return -1;
  }
  // Room for at least the terminating null the readers store.
  size_t bytes = static_cast<size_t>(bound);
  if (bytes < sizeof(mox_symbol*)) bytes = sizeof(mox_symbol*);
  auto* array = static_cast<mox_symbol**>(mox_malloc(bytes));
  if (array == nullptr) {
    mox_set_error(MOX_ERROR_NO_SYMBOLS);
    return -1;
  }
  int32_t count = dynamic ? d.target->read_dynamic_symbols(d, array)
                          : d.target->read_symbol_table(d, array);
  if (count < 0) {
    free(array);
    // Replaces whatever error the reader set, so callers see the same code for each failure here.
    mox_set_error(MOX_ERROR_NO_SYMBOLS);
    return -1;
  }
  *out_array = array;
  *out_element_size = sizeof(mox_symbol*);
  return count;
}

// An element is one slot of the array made by _mox_generic_read_compact_symbols, so the pointer is
// copied out of it and the existing symbol returned. The last argument is not used.
mox_symbol* _mox_generic_compact_to_symbol(mox_descriptor&, bool, const void* element,
                                           mox_symbol*) {
  mox_symbol* symbol;
  memcpy(&symbol, element, sizeof symbol);
  return symbol;
}

// With a leading '_' a name such as "L12" is local; with any other leading character ".L3" is, and
// so is every other name starting with a dot. An empty name never matches.
bool _mox_generic_is_local_label(mox_descriptor& d, const char* name) {
  char local_start = d.target->symbol_leading_char == '_' ? 'L' : '.';
  return name[0] == local_start;
}

bool _mox_no_symbol_line(mox_descriptor&, mox_symbol**, mox_symbol*, const char**, unsigned*) {
  return false;
}

// Global, weak, section and file symbols are ruled out by flags before the name is looked at; the
// null test keeps the target's function from being given no name.
bool mox_is_local_label(mox_descriptor* d, const mox_symbol* symbol) {
  if ((symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_SECTION | SYM_FILE)) != 0) return false;
  if (symbol->name == nullptr) return false;
  return d->target->is_local_label(*d, symbol->name);
}

// Only the pointer is stored, so the array must outlive the descriptor's use of it. Descriptors
// opened for reading, or for both directions, are refused.
bool mox_set_symbol_table(mox_descriptor* d, mox_symbol** array, uint32_t count) {
  if (d->format != MOX_FORMAT_OBJECT || d->direction == MOX_DIRECTION_READ ||
      d->direction == MOX_DIRECTION_BOTH) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  d->output_symbols = array;
  d->symbol_count = count;
  return true;
}

// The order of tests matters: common, undefined and indirect sections settle the letter before
// binding is considered, and weak comes before the local/global test, so a weak symbol with
// neither flag still gets a letter. A null section matches none of the standard ones, as those
// tests only compare addresses.
char mox_symbol_class_letter(const mox_symbol* symbol) {
  const mox_section* section = symbol->section;
  if (section != nullptr && (section->flags & SEC_COMMON)) return 'C';
  if (mox_is_undefined_section(section)) {
    if (symbol->flags & SYM_WEAK) return (symbol->flags & SYM_OBJECT) ? 'v' : 'w';
    return 'U';
  }
  if (mox_is_indirect_section(section)) return 'I';
  if (symbol->flags & SYM_WEAK) return (symbol->flags & SYM_OBJECT) ? 'V' : 'W';
  if (!(symbol->flags & (SYM_LOCAL | SYM_GLOBAL))) return '?';

  char letter;
  if (mox_is_absolute_section(section)) {
    letter = 'a';
  } else if (section != nullptr) {
    letter = class_from_section(section);
  } else {
    letter = '?';
  }
  // Upper case marks a global symbol: 't' becomes 'T'. 'N' and '?' lie outside the range and stay
  // as they are.
  if ((symbol->flags & SYM_GLOBAL) && letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
  return letter;
}

void mox_fill_symbol_info(const mox_symbol* symbol, mox_symbol_info* info) {
  info->type = mox_symbol_class_letter(symbol);
  // These three letters are the ones given to undefined symbols, which have no address to report.
  if (info->type == 'U' || info->type == 'v' || info->type == 'w') {
    info->value = 0;
  } else {
    // Symbol values are relative to their section: value 0x10 in a section at 0x1000 gives 0x1010.
    info->value = symbol->value + (symbol->section ? symbol->section->vma : 0);
  }
  info->name = symbol->name;
}

void mox_print_symbol_value_and_flags(const mox_descriptor* d, FILE* stream,
                                      const mox_symbol* symbol) {
  // Unlike mox_fill_symbol_info, this adds value and vma for undefined symbols too.
  mox_vma address = symbol->value;
  if (symbol->section != nullptr) address += symbol->section->vma;
  mox_print_vma(d, stream, address);
  mox_flags flags = symbol->flags;
  char scope = ' ';
  if ((flags & SYM_LOCAL) && (flags & SYM_GLOBAL)) {
    scope = '!';
  } else if (flags & SYM_LOCAL) {
    scope = 'l';
  } else if (flags & SYM_GLOBAL) {
    scope = 'g';
  }
  // One column serves several flags, so the first match wins: debugging hides dynamic here, and
  // function hides file, which hides object, below.
  char debug = (flags & SYM_DEBUGGING) ? 'd' : (flags & SYM_DYNAMIC) ? 'D' : ' ';
  char kind = (flags & SYM_FUNCTION) ? 'F' : (flags & SYM_FILE) ? 'f' : (flags & SYM_OBJECT) ? 'O' : ' ';
  // Seven fixed columns, blank where a flag is absent, keep the output aligned. A plain global
  // function prints 'g', five blanks, then 'F'.
  fprintf(stream, " %c%c%c%c%c%c%c", scope, (flags & SYM_WEAK) ? 'w' : ' ',
          (flags & SYM_CONSTRUCTOR) ? 'C' : ' ', (flags & SYM_WARNING) ? 'W' : ' ',
          (flags & SYM_INDIRECT) ? 'I' : ' ', debug, kind);
}

// Returns static text that must not be freed, or null for a code not in the table, which callers
// have to handle.
const char* mox_stab_type_name(int code) {
  for (const stab_name& row : stab_names) {
    if (row.code == code) return row.name;
  }
  return nullptr;
}
