// The dynamic section: finds the dynamic symbols, strings and syminfo table through it,
// fills the tag and version tables, and prints one line per entry.
#include <cstring>
#include <vector>

#include "questry/peruse/displays.h"
#include "questry/peruse/dynamic_state.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"

// Reads the raw entries of an object's dynamic section, uses them to find the symbol, string and
// syminfo tables not yet loaded, then prints and stores the entries one at a time.
// process_dynamic_section drives this: it fills dynamic_entries, runs the finders that are needed,
// and passes each entry to print_entry_value and store_entry_value. The finders must come before
// the printing, which resolves names through dynamic_strings. Tags without a common format go on
// to a printer chosen by machine. dynamic_offset and dynamic_size must be set before the call;
// dynamic_entries and dynamic_syminfo stay until free_dynamic_state clears them.
uint64_t dynamic_info[24];
// Values of tags from 0x6ffffff0 to 0x6fffffff, in the slot that version_tag_slot gives;
// store_entry_value leaves out some tags of that range.
uint64_t version_info[16];
// Relative to the archive member when one is shown, as read_block adds member_offset itself.
uint64_t dynamic_offset;
uint64_t dynamic_size;
// Compared with the name of each needed library, so that the one equal to it is marked in the
// listing.
char program_interpreter[64];
std::vector<dynamic_entry> dynamic_entries;
std::vector<syminfo_entry> dynamic_syminfo;
// Kept apart from the vector's size, so that a table too short for one entry still counts as found
// and is not searched for again.
bool have_dynamic_syminfo;
uint64_t dynamic_syminfo_offset;

void free_dynamic_state() {
  dynamic_entries.clear();
  dynamic_entries.shrink_to_fit();
  dynamic_syminfo.clear();
  // Must be cleared with the vector, or process_dynamic_section would skip find_syminfo for the
  // next object.
  have_dynamic_syminfo = false;
  dynamic_syminfo_offset = 0;
  program_interpreter[0] = 0;
}

// Bytes from a file offset to the end of the member or file; 0 when it lies beyond.
static uint64_t bytes_to_end(uint64_t offset) {
  // Offsets are relative to the member, so its own size is the limit: offset 0x3f0 in a member of
  // 0x400 bytes leaves 0x10. The comparison comes first because the unsigned subtraction would
  // wrap for an offset beyond the end.
  if (member_offset != 0) return offset < member_size ? member_size - offset : 0;
  return offset < object_file_size ? object_file_size - offset : 0;
}

// Loads the symbols that tag 6 points to. The entry gives only an address, so the count is an
// upper bound taken from the bytes left in the file: 0xf00 bytes give 240 symbols of 16 bytes or
// 160 of 24. What follows the real table is decoded as symbols too.
static void find_dynamic_symbols(FILE* file) {
  for (const dynamic_entry& entry : dynamic_entries) {
    if (entry.tag != 6) continue;
    dynamic_info[6] = entry.value;
    uint64_t offset = file_offset_of_address(file, entry.value, 0);
    uint64_t bytes = bytes_to_end(offset);
    uint64_t entry_size = is_32bit_elf ? 16 : 24;
    uint64_t count = bytes / entry_size;
    if (count == 0) {
      error("Unable to determine the number of symbols to load\n");
      continue;
    }
    // read_symbols works from a section header, so one is made up with just the three fields it
    // reads. Rounding the size down to whole entries makes its count equal to the one computed
    // here.
    elf_section_header table{};
    table.offset = offset;
    table.size = count * entry_size;
    table.entsize = entry_size;
    // The range is not a section of the object, so no extended index table applies to it.
    int saved_shndx = symtab_shndx_position;
    symtab_shndx_position = -1;
    if (read_symbols(file, table, &dynamic_symbols))
      num_dynamic_syms = count;
    else
      num_dynamic_syms = 0;
    // The position describes the object's own section headers, so later symbol reads need it back.
    symtab_shndx_position = saved_shndx;
  }
}

// Loads the string table that tag 5 points to, taking all bytes up to the end of the member or
// file as its length. Since read_block appends a zero byte, even a string that runs to the very
// end is terminated.
static void find_dynamic_strings(FILE* file) {
  for (const dynamic_entry& entry : dynamic_entries) {
    if (entry.tag != 5) continue;
    dynamic_info[5] = entry.value;
    uint64_t offset = file_offset_of_address(file, entry.value, 0);
    uint64_t length = bytes_to_end(offset);
    if (length == 0) {
      error("Unable to determine the length of the dynamic string table\n");
      continue;
    }
    dynamic_strings = read_block(file, offset, length, 1, "dynamic string table");
    // A failed read leaves a null table with length 0, for which dynamic_string returns null, and
    // the printers then show the number instead.
    dynamic_strings_length = dynamic_strings != nullptr ? length : 0;
    // The first entry with any bytes behind it decides, even if its read failed; only an entry of
    // zero length lets the search go on.
    break;
  }
}

// Collects the entry size, table size and address from their three tags, then decodes the table
// into dynamic_syminfo. A missing address or size means there is no table and is not reported.
static void find_syminfo(FILE* file) {
  uint64_t entry_size = 0, table_size = 0, offset = 0;
  bool have_entry_size = false;
  for (const dynamic_entry& entry : dynamic_entries) {
    if (entry.tag == 0x6ffffdff) {
      entry_size = entry.value;
      have_entry_size = true;
    } else if (entry.tag == 0x6ffffdfe) {
      table_size = entry.value;
    } else if (entry.tag == 0x6ffffeff) {
      // The size is passed along so that the whole table, not only its first byte, has to lie
      // within the segment's file bytes.
      offset = file_offset_of_address(file, entry.value, table_size);
    }
  }
  if (offset == 0 || table_size == 0) return;
  // A syminfo entry of another size than 4 bytes cannot be decoded.
  if (have_entry_size && entry_size != 4) {
    warn("Syminfo entries of %u bytes are not supported\n", lo32(entry_size));
    return;
  }
  file_block data = read_block(file, offset, table_size, 1, "symbol information");
  if (data == nullptr) return;
  // Rounds down, so a table of 10 bytes gives two entries and its last 2 bytes are ignored.
  uint64_t count = table_size / 4;
  dynamic_syminfo.assign(count, syminfo_entry{});
  for (uint64_t i = 0; i < count; ++i) {
    // Each 4-byte entry holds two 16-bit halves, boundto first and flags second, both in the
    // object's byte order.
    dynamic_syminfo[i].boundto = fetch_value(data.get() + 4 * i, 2);
    dynamic_syminfo[i].flags = fetch_value(data.get() + 4 * i + 2, 2);
  }
  have_dynamic_syminfo = true;
  dynamic_syminfo_offset = offset;
}

static const char* dynamic_string(uint64_t value) {
  return string_at(dynamic_strings, dynamic_strings_length, value);
}

// Names are listed from bit 0 upwards, so their order in the list is their meaning. Each named bit
// is cleared once printed, and what remains is shown in hex: value 5 with the names PARINIT and
// CONFEXP prints "Flags: PARINIT 4".
static void print_flag_names(uint64_t value, std::initializer_list<const char*> names) {
  printf("Flags:");
  if (value == 0) {
    printf(" None\n");
    return;
  }
  uint64_t bit = 1;
  for (const char* name : names) {
    if (value & bit) {
      printf(" %s", name);
      value &= ~bit;
    }
    bit <<= 1;
  }
  if (value != 0) printf(" %x", lo32(value));
  printf("\n");
}

// Prints the value of a tag that print_entry_value has no common case for, on MIPS. Tags not
// listed here leave the switch and have the low 32 bits of their value printed in hex.
static void print_mips_entry(const dynamic_entry& entry) {
  uint32_t tag = lo32(entry.tag);
  uint64_t v = entry.value;
  switch (tag) {
    case 0x70000001: case 0x7000000a: case 0x7000000b: case 0x70000010: case 0x70000011:
    case 0x70000012: case 0x70000014: case 0x70000018: case 0x7000001a: case 0x7000001c:
    case 0x7000001e: case 0x70000021: case 0x7000002f:
      printf("%lld\n", field_decimal(v));
      return;
    case 0x70000002: printf("Time Stamp: %s\n", utc_time_text(v)); return;
    case 0x70000004: {
      const char* text = dynamic_string(v);
      if (text != nullptr)
        printf("Interface Version: %s\n", text);
      else
        printf("<corrupt: %lld>\n", field_decimal(v));
      return;
    }
    case 0x70000005: {
      static const char* const names[] = {
          "QUICKSTART", "NOTPOT", "NO_LIBRARY_REPLACEMENT", "NO_MOVE", "SGI_ONLY",
          "GUARANTEE_INIT", "DELTA_C_PLUS_PLUS", "GUARANTEE_START_INIT", "PIXIE",
          "DEFAULT_DELAY_LOAD", "REQUICKSTART", "REQUICKSTARTED", "CORD", "NO_UNRES_UNDEF",
          "RLD_ORDER_SAFE"};
      if (v == 0) {
        printf("NONE\n");
        return;
      }
      bool first = true;
      // The limit equals the number of names, so names[bit] stays in range; a new name needs a
      // higher limit. Value 9 prints "QUICKSTART NO_MOVE".
      for (int bit = 0; bit < 15; ++bit)
        if (v & (1u << bit)) {
          printf("%s%s", first ? "" : " ", names[bit]);
          first = false;
        }
      printf("\n");
      return;
    }
  }
  printf("%#x\n", lo32(v));
}

static void print_parisc_entry(const dynamic_entry& entry) {
  uint64_t v = entry.value;
  if (entry.tag != 0x60000001) {
    print_address_value(v, PRINT_PREFIX_HEX);
    printf("\n");
    return;
  }
  // Indexed by bit number, so the order matters and the loop limit of 17 must match the number of
  // names.
  static const char* const names[] = {
      "HP_DEBUG_PRIVATE", "HP_DEBUG_CALLBACK", "HP_DEBUG_CALLBACK_BOR", "HP_NO_ENVVAR",
      "HP_BIND_NOW", "HP_BIND_NONFATAL", "HP_BIND_VERBOSE", "HP_BIND_RESTRICTED",
      "HP_BIND_SYMBOLIC", "HP_RPATH_FIRST", "HP_BIND_DEPTH_FIRST", "HP_GST", "HP_SHLIB_FIXED",
      "HP_MERGE_SHLIB_SEG", "HP_NODELETE", "HP_GROUP", "HP_PROTECT_LINKAGE_TABLE"};
  bool first = true;
  for (int bit = 0; bit < 17; ++bit) {
    uint64_t mask = uint64_t{1} << bit;
    if (v & mask) {
      printf("%s%s", first ? "" : " ", names[bit]);
      first = false;
      // Clearing the named bits leaves only the unknown ones for the hex output below: 0x20001
      // prints HP_DEBUG_PRIVATE and leaves 0x20000.
      v &= ~mask;
    }
  }
  if (v != 0) {
    if (!first) printf(" ");
    print_address_value(v, PRINT_HEX);
  }
  printf("\n");
}

// Prints the part of a row after the tag name and ends the line on every path. Tags with a common
// meaning return from the first switch; the rest reach the switch on the machine, and what that
// does not handle is shown as a plain hex value.
static void print_entry_value(const dynamic_entry& entry) {
  uint64_t tag = entry.tag;
  uint64_t v = entry.value;
  const char* text;
  switch (tag) {
    case 30: {
      static const char* const names[] = {"ORIGIN", "SYMBOLIC", "TEXTREL", "BIND_NOW",
                                          "STATIC_TLS"};
      bool first = true;
      // All 64 bits are tested, not just the five named ones, so each unnamed bit adds its own
      // "unknown": 0x28 prints "BIND_NOW unknown".
      for (int bit = 0; bit < 64; ++bit) {
        if (!(v & (uint64_t{1} << bit))) continue;
        printf("%s%s", first ? "" : " ", bit < 5 ? names[bit] : "unknown");
        first = false;
      }
      printf("\n");
      return;
    }
    case 0x7ffffffd: case 0x7fffffff: case 0x6ffffefa: case 0x6ffffefb: case 0x6ffffefc:
      printf("%s", tag == 0x7ffffffd   ? "Auxiliary library"
                   : tag == 0x7fffffff ? "Filter library"
                   : tag == 0x6ffffefa ? "Configuration file"
                   : tag == 0x6ffffefb ? "Dependency audit library"
                                       : "Audit library");
      // The value is an offset into the dynamic strings. When it is out of range or no strings
      // were loaded, the label is followed by the raw number.
      if ((text = dynamic_string(v)) != nullptr) {
        printf(": [%s]\n", text);
      } else {
        printf(": ");
        print_address_value(v, PRINT_PREFIX_HEX);
        printf("\n");
      }
      return;
    case 0x6ffffdfc: print_flag_names(v, {"PARINIT", "CONFEXP"}); return;
    case 0x6ffffdfd: print_flag_names(v, {"LAZYLOAD", "GROUPPERM"}); return;
    case 0x6ffffffb:
      print_flag_names(v, {"NOW", "GLOBAL", "GROUP", "NODELETE", "LOADFLTR", "INITFIRST",
                           "NOOPEN", "ORIGIN", "DIRECT", "TRANS", "INTERPOSE", "NODEFLIB",
                           "NODUMP", "CONLFAT"});
      return;
    case 20:
      // The value of this tag is itself a tag number, so it is shown by name.
      printf("%s\n", dynamic_tag_name(v));
      return;
    case 0: case 1: case 3: case 4: case 5: case 6: case 7: case 12: case 13: case 14: case 15:
    case 16: case 17: case 21: case 22: case 23: case 29:
      // Only tags 1, 14, 15 and 29 hold string offsets. The other tags of this group hold
      // addresses or plain values that may happen to be valid offsets, so the tag is tested as
      // well as the text.
      if ((text = dynamic_string(v)) != nullptr && (tag == 1 || tag == 14 || tag == 15 ||
                                                    tag == 29)) {
        if (tag == 14) printf("Library soname: [%s]", text);
        if (tag == 1) {
          printf("Shared library: [%s]", text);
          if (strcmp(text, program_interpreter) == 0) printf(" program interpreter");
        }
        if (tag == 15) printf("Library rpath: [%s]", text);
        if (tag == 29) printf("Library runpath: [%s]", text);
      } else {
        print_address_value(v, PRINT_PREFIX_HEX);
      }
      printf("\n");
      return;
    case 2: case 8: case 9: case 10: case 11: case 18: case 19:
      print_address_value(v, PRINT_UNSIGNED);
      printf(" (bytes)\n");
      return;
    case 27: case 28: case 0x6ffffdf6: case 0x6ffffdf7: case 0x6ffffdf9: case 0x6ffffdfa:
    case 0x6ffffdfb:
      print_address_value(v, PRINT_UNSIGNED);
      printf(" (bytes)\n");
      return;
    case 0x6ffffff9: case 0x6ffffffa: case 0x6ffffffd: case 0x6fffffff:
      print_address_value(v, PRINT_UNSIGNED);
      printf("\n");
      return;
    case 25: case 26: case 0x6ffffdfe: case 0x6ffffdff: case 0x6ffffeff: case 0x7ffffffe:
      // An empty name would tell the reader nothing, so it falls back to the hex value as an
      // unresolved one does.
      if (tag == 0x7ffffffe && (text = dynamic_string(v)) != nullptr && text[0] != 0) {
        printf("Not needed object: [%s]\n", text);
      } else {
        print_address_value(v, PRINT_PREFIX_HEX);
        printf("\n");
      }
      return;
    // The tag's name in the row says it all, so its value is not printed.
    case 24: printf("\n"); return;
    case 0x6ffffdf5: printf("%s\n", utc_time_text(v)); return;
  }
  switch (elf_header.machine) {
    case EM_MIPS:
    case EM_MIPS_RS3_LE: print_mips_entry(entry); return;
    case EM_PARISC: print_parisc_entry(entry); return;
    case EM_IA_64:
      if (tag == 0x70000000) {
        print_address_value(v, PRINT_PREFIX_HEX);
        printf(" -- ");
        // Shows a range of 24 bytes by its start and end: 0x1000 is followed by 0x1018.
        print_address_value(v + 24, PRINT_PREFIX_HEX);
        printf("\n");
        return;
      }
      break;
  }
  print_address_value(v, PRINT_PREFIX_HEX);
  printf("\n");
}

// Tags 0 to 23 (but BIND_NOW) fill the tag table; version tags fill the version table only
// when no row of their own prints them.
static void store_entry_value(uint64_t tag, uint64_t value) {
  // The limit is the size of dynamic_info. When a tag is repeated, the last entry's value stays.
  if (tag < 24) {
    dynamic_info[tag] = value;
    return;
  }
  switch (tag) {
    case 0x6ffffff9: case 0x6ffffffa: case 0x6ffffffb: case 0x6ffffffd: case 0x6fffffff:
      return;
  }
  if (tag >= 0x6ffffff0 && tag <= 0x6fffffff) version_info[version_tag_slot(tag)] = value;
}

// Returns false only when the section's bytes cannot be read; an object without a dynamic section
// counts as success. The tables are filled whether or not the listing was asked for.
bool process_dynamic_section(FILE* file) {
  if (dynamic_size == 0) {
    if (want_dynamic) printf("\nThere is no dynamic section in this file.\n");
    return true;
  }
  file_block data = read_block(file, dynamic_offset, dynamic_size, 1, "dynamic section");
  if (data == nullptr) return false;
  const unsigned field = is_32bit_elf ? 4 : 8;
  // An entry is a tag and a value of one field each, so 8 or 16 bytes; a partial entry at the end
  // is dropped.
  const uint64_t available = dynamic_size / (2 * field);
  uint64_t count = 0;
  while (count < available) {
    uint64_t tag = fetch_value(data.get() + count * 2 * field, field);
    // Counted before the test, so the terminating entry with tag 0 is kept and printed. Tags 1, 5,
    // 6, 0 give a count of 4, and padding after the terminator is left out. Without a terminator
    // the scan ends at the section's size.
    ++count;
    if (tag == 0) break;
  }
  dynamic_entries.assign(count, dynamic_entry{});
  for (uint64_t i = 0; i < count; ++i) {
    dynamic_entries[i].tag = fetch_value(data.get() + i * 2 * field, field);
    dynamic_entries[i].value = fetch_value(data.get() + i * 2 * field + field, field);
  }

  // Tables already loaded are kept, since the finders can only estimate a table's length. They
  // search dynamic_entries, which therefore has to be filled first.
  if (dynamic_symbols.empty() && num_dynamic_syms == 0) find_dynamic_symbols(file);
  if (dynamic_strings == nullptr) find_dynamic_strings(file);
  if (!have_dynamic_syminfo) find_syminfo(file);

  if (want_dynamic)
    printf("\nDynamic section at offset 0x%x contains %u entries:\n", lo32(dynamic_offset),
           lo32(count));
  if (want_dynamic) printf("  Tag        Type                         Name/Value\n");
  for (const dynamic_entry& entry : dynamic_entries) {
    if (want_dynamic) {
      const char* name = dynamic_tag_name(entry.tag);
      printf(" ");
      print_address_value(entry.tag, PRINT_FULL_HEX);
      // Pads after the name so the values line up: in a 64-bit object a name of 4 characters is
      // followed by 15 spaces.
      printf(" (%s)%*s", name, (is_32bit_elf ? 27 : 19) - static_cast<int>(strlen(name)), " ");
      print_entry_value(entry);
    }
    // Runs outside the test of want_dynamic because the stored values are needed even when no
    // listing is printed.
    store_entry_value(entry.tag, entry.value);
  }
  return true;
}
