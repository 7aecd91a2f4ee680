// The bounded cursor every DWARF display reads through.
#include "questry/peruse/dwarf_reader.h"

#include <cstring>

#include "questry/peruse/elf_read.h"
#include "questry/peruse/report.h"

// Takes values from p and moves it on, comparing with end before a result is accepted. Failure is
// sticky: fail clears ok and moves p to end, so later reads fail too and one test of ok covers a
// whole group. Numbers of fixed size go through fetch_value, and the LEB128 readers decode first
// and then check that the number was complete.
uint64_t dwarf_cursor::fixed(int size) {
  if (size < 0 || !has(static_cast<uint64_t>(size))) {
    fail();
    return 0;
  }
  // fetch_value reports sizes other than 1, 2, 4 and 8 and stops the tool.
  uint64_t value = fetch_value(p, size);
  p += size;
  return value;
}

int64_t dwarf_cursor::fixed_signed(int size) {
  if (size < 0 || !has(static_cast<uint64_t>(size))) {
    fail();
    return 0;
  }
  int64_t value = read_signed_value(p, size);
  p += size;
  return value;
}

// A last byte with its high bit still set means the number was cut off: 0xe5 0x8e alone is
// incomplete, while 0xe5 0x8e 0x26 is 624485 unsigned.
static bool leb128_complete(const unsigned char* p, unsigned length) {
  return length != 0 && (p[length - 1] & 0x80) == 0;
}

uint64_t dwarf_cursor::uleb() {
  if (!ok) return 0;
  unsigned length = 0;
  uint64_t value = decode_leb128(p, end, &length, false);
  if (!leb128_complete(p, length)) {
    fail();
    return 0;
  }
  p += length;
  return value;
}

int64_t dwarf_cursor::sleb() {
  if (!ok) return 0;
  unsigned length = 0;
  uint64_t value = decode_leb128(p, end, &length, true);
  if (!leb128_complete(p, length)) {
    fail();
    return 0;
  }
  p += length;
  return static_cast<int64_t>(value);
}

const char* dwarf_cursor::string() {
  if (!ok || p >= end) {
    fail();
    return "";
  }
  const void* nul = memchr(p, 0, static_cast<size_t>(end - p));
  if (nul == nullptr) {
    fail();
    return "";
  }
  const char* text = reinterpret_cast<const char*>(p);
  // Steps over the NUL too; text points into the section's bytes and lives only as long as they
  // do.
  p = static_cast<const unsigned char*>(nul) + 1;
  return text;
}

void dwarf_cursor::skip(uint64_t size) {
  if (!has(size)) {
    fail();
    return;
  }
  p += size;
}

dwarf_initial_length dwarf_cursor::initial_length() {
  uint64_t length = fixed(4);
  // A cut-short field gives length 0 with ok cleared, so test ok before using it.
  if (length != 0xffffffff) return {length, 4, 4};
  return {fixed(8), 8, 12};
}

int64_t read_signed_value(const unsigned char* bytes, int size) {
  uint64_t value = fetch_value(bytes, size);
  // The narrowing cast carries the sign: 0xfe in one byte becomes -2.
  switch (size) {
    case 1: return static_cast<int8_t>(value);
    case 2: return static_cast<int16_t>(value);
    case 4: return static_cast<int32_t>(value);
    default: return static_cast<int64_t>(value);
  }
}

debug_section_row* find_debug_row(const char* name) {
  for (debug_section_row& row : debug_displays)
    if (strcmp(row.name, name) == 0) return &row;
  return nullptr;
}
