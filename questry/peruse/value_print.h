// Number printers shared by every display; 32-bit objects print as the original 32-bit host
// printed, except that their unsigned fields never show a sign; 64-bit objects print their
// full values.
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
// The number a signed decimal conversion ("%ld" on the original host, whose long had 32 bits)
// shows for an unsigned field of the file. A 32-bit object may be 4 GiB long, so its offsets,
// sizes, alignments and string offsets reach past 2^31 and are shown whole, unsigned; a
// 64-bit object keeps what the displays have always shown, the low 32 bits read as signed.
long long field_decimal(uint64_t value);
int print_hex_digits(uint64_t value);
int print_u64_decimal(uint64_t value, bool is_signed);
// The whole text with -W; else at most width characters (width >= 0) or the text
// left-justified in -width characters.
void print_name_in_width(int width, const char* text);
// "%04u-%02u-%02uT%02u:%02u:%02u" of a time stamp: the low 32 bits, unsigned seconds in a
// 32-bit object (a stamp past 2038 stays in the future), the original host's signed time in a
// 64-bit one.
const char* utc_time_text(uint64_t value);
