// Symbols: class letters, flag characters, local labels, stabs type names and the generic
// symbol fillers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/unit/mox/core_test_support.h"
#include "mox/mox.h"

namespace {

// Classifies and prints symbols built by hand on a bare descriptor, then drives the generic
// symbol-table fallbacks. Each class row names either a section to be made with given flags or a
// ready-made standard section, and pairs it with symbol flags and the letter expected. Where other
// target behaviour is needed, a test copies binary_vec, alters the copy and points d->target at
// it, so the shared vector stays unchanged. A test that opens a descriptor closes it without
// writing.
struct class_case {
  const char* label;
  const char* section_name;  // null: a standard section given below
  mox_section* standard;
  mox_flags section_flags;
  mox_flags symbol_flags;
  char expected;
};

TEST(SymbolClass, LetterRules) {
  mox_descriptor* d = core_test::bare_descriptor(&binary_vec, MOX_DIRECTION_WRITE);
  // A recognised section name is tried before the section flags: .sdata gives 'g' although
  // SEC_CODE alone would give 't'. The letter's case normally follows the binding, as in 'a' and
  // 'A', but common stays 'C' even for a local symbol. For weak symbols the case says instead
  // whether the symbol is defined: 'V' and 'W' in a real section, 'v' and 'w' in the undefined
  // one.
  const class_case cases[] = {
      {"global text", ".text", nullptr, SEC_CODE, SYM_GLOBAL, 'T'},
      {"local text", ".text", nullptr, SEC_CODE, SYM_LOCAL, 't'},
      {"prefix match", ".rodata.str1", nullptr, SEC_DATA, SYM_GLOBAL, 'R'},
      {"prefix order: .sdata before flags", ".sdata", nullptr, SEC_CODE, SYM_LOCAL, 'g'},
      {"common stays upper", nullptr, mox_common_section(), 0, SYM_GLOBAL, 'C'},
      {"common local", nullptr, mox_common_section(), 0, SYM_LOCAL, 'C'},
      {"undefined", nullptr, mox_undefined_section(), 0, 0, 'U'},
      {"undefined weak object", nullptr, mox_undefined_section(), 0, SYM_WEAK | SYM_OBJECT, 'v'},
      {"undefined weak", nullptr, mox_undefined_section(), 0, SYM_WEAK, 'w'},
      {"indirect", nullptr, mox_indirect_section(), 0, SYM_GLOBAL, 'I'},
      {"weak object", ".data", nullptr, SEC_DATA, SYM_WEAK | SYM_OBJECT | SYM_GLOBAL, 'V'},
      {"weak", ".text", nullptr, SEC_CODE, SYM_WEAK, 'W'},
      {"neither local nor global", ".text", nullptr, SEC_CODE, 0, '?'},
      {"absolute local", nullptr, mox_absolute_section(), 0, SYM_LOCAL, 'a'},
      {"absolute global", nullptr, mox_absolute_section(), 0, SYM_GLOBAL, 'A'},
      {"read-only data by flags", ".mydata", nullptr, SEC_DATA | SEC_READONLY, SYM_LOCAL, 'r'},
      {"small data by flags", ".mine", nullptr, SEC_DATA | SEC_SMALL_DATA, SYM_GLOBAL, 'G'},
      {"data by flags", ".mine", nullptr, SEC_DATA | SEC_CONTENTS, SYM_LOCAL, 'd'},
      {"small bss by flags", ".mine", nullptr, SEC_SMALL_DATA, SYM_LOCAL, 's'},
      {"bss by flags", ".mine", nullptr, SEC_ALLOC, SYM_GLOBAL, 'B'},
      {"debug by flags", ".mine", nullptr, SEC_CONTENTS | SEC_DEBUG, SYM_LOCAL, 'N'},
      {"read-only by flags", ".mine", nullptr, SEC_CONTENTS | SEC_READONLY, SYM_LOCAL, 'n'},
      {"nothing known", ".mine", nullptr, SEC_CONTENTS, SYM_GLOBAL, '?'},
      {"zerovars", "zerovars", nullptr, SEC_DATA, SYM_LOCAL, 'b'},
  };
  for (const class_case& c : cases) {
    SCOPED_TRACE(c.label);
    mox_section* s = c.standard;
    if (s == nullptr) {
      // The name .mine recurs in the table with different flags, so each row must be judged on a
      // section carrying its own flags, not on one made for an earlier row.
      s = mox_make_section_anyway_with_flags(d, c.section_name, c.section_flags);
    }
    // Name and value are the same in each row, so only the section and the symbol flags can change
    // the letter.
    mox_symbol symbol{d, "x", 0, c.symbol_flags, s, {nullptr}};
    EXPECT_EQ(mox_symbol_class_letter(&symbol), c.expected);
  }
  mox_close_without_writing(d);
}

TEST(SymbolInfo, ValueIsAddressExceptForUndefinedClasses) {
  mox_descriptor* d = core_test::bare_descriptor(&binary_vec, MOX_DIRECTION_WRITE);
  mox_section* text = mox_make_section_with_flags(d, ".text", SEC_CODE);
  // A nonzero section address makes the sum visible: 0x1000 + 0x20 = 0x1020.
  text->vma = 0x1000;
  mox_symbol defined{d, "f", 0x20, SYM_GLOBAL | SYM_FUNCTION, text, {nullptr}};
  mox_symbol_info info;
  mox_fill_symbol_info(&defined, &info);
  EXPECT_EQ(info.type, 'T');
  EXPECT_EQ(info.value, 0x1020u);
  EXPECT_STREQ(info.name, "f");
  // The symbol still holds 0x20, so the 0 expected below shows that the value is dropped for an
  // undefined class, not merely added to a zero address.
  mox_symbol weak{d, "w", 0x20, SYM_WEAK, mox_undefined_section(), {nullptr}};
  mox_fill_symbol_info(&weak, &info);
  EXPECT_EQ(info.type, 'w');
  EXPECT_EQ(info.value, 0u);
  mox_close_without_writing(d);
}

std::string printed(const mox_descriptor* d, const mox_symbol& symbol) {
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  mox_print_symbol_value_and_flags(d, stream, &symbol);
  // The stream must be closed before text and length are read, because open_memstream only
  // guarantees them after a flush or close. The buffer is then the caller's to free, which is why
  // it is first copied into a string.
  fclose(stream);
  std::string result(text, length);
  free(text);
  return result;
}

TEST(SymbolPrinting, AddressAndFlagCharacters) {
  mox_descriptor* d = core_test::bare_descriptor(&binary_vec, MOX_DIRECTION_WRITE);
  mox_section* text = mox_make_section_with_flags(d, ".text", SEC_CODE);
  // Chosen to overflow: 0xfffffff0 + 0x20 = 0x100000010, whose low 32 bits are 0x10.
  text->vma = 0xfffffff0;
  mox_symbol function{d, "f", 0x20, SYM_GLOBAL | SYM_FUNCTION, text, {nullptr}};
  // The address wraps at 32 bits.
  EXPECT_EQ(printed(d, function), "00000010 g     F");
  // Seven flag columns follow the address. Local and global together print '!' in the first one,
  // and the sixth is shared: 'D' here for a dynamic symbol, 'd' for a debugging one below. With a
  // null section the value is printed on its own, hence 00000001.
  mox_symbol all{d, "a", 1, SYM_LOCAL | SYM_GLOBAL | SYM_WEAK | SYM_CONSTRUCTOR | SYM_WARNING |
                                SYM_INDIRECT | SYM_DYNAMIC | SYM_OBJECT,
                 nullptr, {nullptr}};
  EXPECT_EQ(printed(d, all), "00000001 !wCWIDO");
  mox_symbol file{d, "s.c", 0, SYM_LOCAL | SYM_DEBUGGING | SYM_FILE, text, {nullptr}};
  EXPECT_EQ(printed(d, file), "fffffff0 l    df");
  mox_close_without_writing(d);
}

TEST(LocalLabels, MaskAndTargetRule) {
  mox_descriptor* d = core_test::bare_descriptor(&binary_vec, MOX_DIRECTION_WRITE);
  mox_symbol dot{d, ".L1", 0, SYM_LOCAL, nullptr, {nullptr}};
  EXPECT_TRUE(mox_is_local_label(d, &dot));
  mox_symbol letter{d, "L1", 0, SYM_LOCAL, nullptr, {nullptr}};
  EXPECT_FALSE(mox_is_local_label(d, &letter));
  // The name is one that was accepted above, so the flags alone cause the refusal.
  for (mox_flags flag : {SYM_GLOBAL, SYM_WEAK, SYM_SECTION, SYM_FILE}) {
    mox_symbol masked{d, ".L1", 0, flag, nullptr, {nullptr}};
    EXPECT_FALSE(mox_is_local_label(d, &masked));
  }
  mox_symbol unnamed{d, nullptr, 0, SYM_LOCAL, nullptr, {nullptr}};
  EXPECT_FALSE(mox_is_local_label(d, &unnamed));
  // A format whose C names carry a leading underscore marks local labels with 'L'.
  mox_target_vector underscored = binary_vec;
  underscored.symbol_leading_char = '_';
  // The same descriptor and the same two symbols are used again, so the swapped answers come only
  // from the leading character. The copy lives in the test body and so outlasts the descriptor
  // that points to it.
  d->target = &underscored;
  EXPECT_TRUE(mox_is_local_label(d, &letter));
  EXPECT_FALSE(mox_is_local_label(d, &dot));
  mox_close_without_writing(d);
}

TEST(StabNames, KnownAndUnknownCodes) {
  EXPECT_STREQ(mox_stab_type_name(0x64), "SO");
  EXPECT_STREQ(mox_stab_type_name(0x0a), "INDR");
  EXPECT_STREQ(mox_stab_type_name(0xfe), "LENG");
  // A code without a name yields null, not a placeholder text, so callers have to check before
  // printing.
  EXPECT_EQ(mox_stab_type_name(0x65), nullptr);
  EXPECT_EQ(mox_stab_type_name(0), nullptr);
}

// The bound is in bytes and includes the terminating null: two symbols need three pointers, 24
// bytes where a pointer takes 8.
int64_t two_symbols_bound(mox_descriptor&) { return 3 * sizeof(mox_symbol*); }
// Fills the three slots promised by two_symbols_bound but returns 2, since the terminator is not
// counted.
int32_t two_symbols_read(mox_descriptor& d, mox_symbol** array) {
  array[0] = _mox_generic_new_symbol(d);
  array[1] = _mox_generic_new_symbol(d);
  array[2] = nullptr;
  return 2;
}
int64_t no_symbols_bound(mox_descriptor&) { return 0; }

TEST(GenericSymbols, CompactReadAndSymbolTable) {
  mox_descriptor* d = core_test::bare_descriptor(&binary_vec, MOX_DIRECTION_READ);
  mox_target_vector with_symbols = binary_vec;
  with_symbols.symbol_table_bound = two_symbols_bound;
  with_symbols.read_symbol_table = two_symbols_read;
  d->target = &with_symbols;

  void* array = nullptr;
  uint32_t element_size = 0;
  // The bound callback sizes the array and the read callback fills it. The caller owns the result
  // and releases it with free.
  ASSERT_EQ(_mox_generic_read_compact_symbols(*d, false, &array, &element_size), 2);
  EXPECT_EQ(element_size, sizeof(mox_symbol*));
  auto* symbols = static_cast<mox_symbol**>(array);
  EXPECT_EQ(symbols[0]->owner, d);
  // Here a compact symbol is just a pointer to a full one, so converting the second element gives
  // back the pointer stored in it.
  EXPECT_EQ(_mox_generic_compact_to_symbol(*d, false, &symbols[1], nullptr), symbols[1]);
  free(array);

  // The dynamic table of raw binary is unsupported: "No symbols".
  EXPECT_EQ(_mox_generic_read_compact_symbols(*d, true, &array, &element_size), -1);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_NO_SYMBOLS);

  with_symbols.symbol_table_bound = no_symbols_bound;
  // Cleared because the variable may still hold the address freed above; the null check below then
  // shows that an empty table hands out no array.
  array = nullptr;
  EXPECT_EQ(_mox_generic_read_compact_symbols(*d, false, &array, &element_size), 0);
  EXPECT_EQ(array, nullptr);

  mox_symbol* table[1] = {nullptr};
  // Refused because the descriptor is open for reading. The same call succeeds once the direction
  // is switched to writing, which leaves the direction as the only cause.
  EXPECT_FALSE(mox_set_symbol_table(d, table, 0));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  d->direction = MOX_DIRECTION_WRITE;
  EXPECT_TRUE(mox_set_symbol_table(d, table, 0));
  // The descriptor keeps the caller's pointer and not a copy, so the table must stay alive as long
  // as the descriptor uses it.
  EXPECT_EQ(d->output_symbols, table);
  mox_close_without_writing(d);
}

}  // namespace
