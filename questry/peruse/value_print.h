// Number printers shared by every display; 32-bit objects print as the original 32-bit host
// printed, 64-bit objects print their full values.
#pragma once

#include <cstdint>

enum print_mode {
  PRINT_HEX,
  PRINT_DEC,
  PRINT_DEC5,
  PRINT_UNSIGNED,
  PRINT_PREFIX_HEX,
  PRINT_FULL_HEX,
  PRINT_LONG_HEX,
};

int print_address_value(uint64_t value, print_mode mode);
int print_hex_digits(uint64_t value);
int print_u64_decimal(uint64_t value, bool is_signed);
// The whole text with -W; else at most width characters (width >= 0) or the text
// left-justified in -width characters.
void print_name_in_width(int width, const char* text);
// "%04u-%02u-%02uT%02u:%02u:%02u" of a time stamp, taken as the original host's signed
// 32-bit time.
const char* utc_time_text(uint64_t value);
