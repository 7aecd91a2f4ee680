// Number printers shared by every display.
#include "questry/peruse/value_print.h"

#include <cstdio>
#include <ctime>

#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"

// Writes 64-bit values to standard output in the forms print_mode names, and turns time stamps
// into text. print_address_value and field_decimal consult is_32bit_elf and keep just the low 32
// bits when it is set, so that global must be settled before they are called. The integer printers
// return the number of characters written, which lets a caller pad a column.
int print_hex_digits(uint64_t value) {
  return printf("%llx", static_cast<unsigned long long>(value));
}

int print_u64_decimal(uint64_t value, bool is_signed) {
  if (is_signed && static_cast<int64_t>(value) < 0) {
    // Unsigned negation gives the right magnitude even for the lowest value: 0x8000000000000000
    // prints as -9223372036854775808, where negating it as int64_t would overflow.
    uint64_t magnitude = 0 - value;
    return printf("-%llu", static_cast<unsigned long long>(magnitude));
  }
  return printf("%llu", static_cast<unsigned long long>(value));
}

int print_address_value(uint64_t value, print_mode mode) {
  if (is_32bit_elf) {
    uint32_t low = lo32(value);
    switch (mode) {
      case PRINT_HEX: return printf("%x", low);
      case PRINT_DEC: return printf("%u", low);
      case PRINT_DEC5:
        // Decimal is kept while five columns suffice: 99999 prints as it is, 100000 as 0x186a0.
        if (value <= 99999) return printf("%5d", static_cast<int32_t>(low));
        return printf("0x%x", low);
      case PRINT_UNSIGNED: return printf("%u", low);
      case PRINT_PREFIX_HEX: return printf("0x%x", low);
      case PRINT_FULL_HEX: return printf("0x%8.8x", low);
      case PRINT_LONG_HEX: return printf("%8.8x", low);
    }
    return 0;
  }
  switch (mode) {
    case PRINT_HEX: return print_hex_digits(value);
    case PRINT_DEC: return print_u64_decimal(value, true);
    case PRINT_DEC5:
      if (value <= 99999) return printf("%5d", static_cast<int32_t>(lo32(value)));
      return print_hex_digits(value);
    case PRINT_UNSIGNED: return print_u64_decimal(value, false);
    case PRINT_PREFIX_HEX: return printf("0x") + print_hex_digits(value);
    case PRINT_FULL_HEX:
      printf("0x%08x%08x", lo32(value >> 32), lo32(value));
      return 18;
    case PRINT_LONG_HEX:
      printf("%08x%08x", lo32(value >> 32), lo32(value));
      return 16;
  }
  return 0;
}

long long field_decimal(uint64_t value) {
  // 0xffffffff comes back as 4294967295 from this branch and as -1 from the 64-bit one.
  if (is_32bit_elf) return lo32(value);
  return static_cast<int32_t>(lo32(value));
}

void print_name_in_width(int width, const char* text) {
  if (want_wide)
    printf("%s", text);
  else if (width >= 0)
    printf("%.*s", width, text);
  else
    printf("%-*s", -width, text);
}

// The text lives in a static buffer that the next call overwrites, so use or copy it first.
const char* utc_time_text(uint64_t value) {
  static char buffer[64];
  time_t stamp = static_cast<time_t>(field_decimal(value));
  struct tm parts;
  if (gmtime_r(&stamp, &parts) == nullptr) {
    snprintf(buffer, sizeof buffer, "0x%x", lo32(value));
    return buffer;
  }
  snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u", parts.tm_year + 1900u,
           parts.tm_mon + 1u, static_cast<unsigned>(parts.tm_mday),
           static_cast<unsigned>(parts.tm_hour), static_cast<unsigned>(parts.tm_min),
           static_cast<unsigned>(parts.tm_sec));
  return buffer;
}
