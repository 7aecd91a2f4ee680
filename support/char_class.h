// Locale-independent character classes, case maps and hexadecimal digit values.
// Every parser in the toolchain uses these instead of <cctype>, so that a user's locale
// can never change how a name, an option or a number is read. Bytes 0x80-0xff have no class.
#pragma once

#include <array>
#include <cstdint>

enum : uint16_t {
  CHAR_BLANK = 0x1,         // tab, space
  CHAR_CONTROL = 0x2,       // 0x00-0x1f, 0x7f
  CHAR_DIGIT = 0x4,         // 0-9
  CHAR_LOWER = 0x8,         // a-z
  CHAR_PRINT = 0x10,        // space to '~'
  CHAR_PUNCT = 0x20,        // printable, not space, letter or digit
  CHAR_SPACE = 0x40,        // \t \n \v \f \r space
  CHAR_UPPER = 0x80,        // A-Z
  CHAR_XDIGIT = 0x100,      // 0-9 A-F a-f
  CHAR_IDENT_START = 0x200, // letters and '_'
  CHAR_VSPACE = 0x400,      // \n \r
  CHAR_NVSPACE = 0x800,     // NUL \t \v \f space
};

namespace char_class_detail {

constexpr std::array<uint16_t, 256> make_class_table() {
  std::array<uint16_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint16_t bits = 0;
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (c == '\t' || c == ' ') bits |= CHAR_BLANK;
    if (c < 0x20 || c == 0x7f) bits |= CHAR_CONTROL;
    if (digit) bits |= CHAR_DIGIT;
    if (lower) bits |= CHAR_LOWER;
    if (upper) bits |= CHAR_UPPER;
    if (c >= ' ' && c <= '~') bits |= CHAR_PRINT;
    if (c > ' ' && c <= '~' && !lower && !upper && !digit) bits |= CHAR_PUNCT;
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ')
      bits |= CHAR_SPACE;
    if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= CHAR_XDIGIT;
    if (lower || upper || c == '_') bits |= CHAR_IDENT_START;
    if (c == '\n' || c == '\r') bits |= CHAR_VSPACE;
    if (c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ') bits |= CHAR_NVSPACE;
    t[c] = bits;
  }
  return t;
}

constexpr std::array<unsigned char, 256> make_case_table(bool to_upper) {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int m = c;
    if (to_upper && c >= 'a' && c <= 'z') m = c - 'a' + 'A';
    if (!to_upper && c >= 'A' && c <= 'Z') m = c - 'A' + 'a';
    t[c] = static_cast<unsigned char>(m);
  }
  return t;
}

constexpr std::array<unsigned char, 256> make_hex_table() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int v = 99;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    t[c] = static_cast<unsigned char>(v);
  }
  return t;
}

}  // namespace char_class_detail

// Index all four tables with the byte as an unsigned char.
inline constexpr std::array<uint16_t, 256> char_class_table = char_class_detail::make_class_table();
inline constexpr std::array<unsigned char, 256> char_upper_table =
    char_class_detail::make_case_table(true);
inline constexpr std::array<unsigned char, 256> char_lower_table =
    char_class_detail::make_case_table(false);
// 0-15 for hexadecimal digits, 99 for every other byte.
inline constexpr std::array<unsigned char, 256> hex_digit_values = char_class_detail::make_hex_table();

// True when byte c carries any of the class bits.
inline constexpr bool char_has_class(int c, unsigned bits) {
  return (char_class_table[static_cast<unsigned char>(c)] & bits) != 0;
}

// Kept for the record readers that call it before using hex_digit_values; the table is constant.
void init_hex_digit_values();
