// The version sections (definitions, needs and the version symbol table) and the dynamic
// syminfo table.
#include <cstring>
#include <vector>

#include "questry/peruse/displays.h"
#include "questry/peruse/dynamic_state.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"
#include "questry/peruse/version_lookup.h"

// Prints the symbol-version sections and the dynamic syminfo table. display_version_sections goes
// through section_headers and hands each version section to the display for its type. The
// definition and need displays load their section as one block and follow the byte links inside
// it, checking each step with record_fits before reading. The version symbol display prints four
// entries to a row and gets names from the indexed lookups of version_lookup. Names elsewhere come
// from dynamic_strings, so the dynamic tables and version_info must be filled before these
// displays run.
static const char* dynamic_string(uint64_t offset) {
  return string_at(dynamic_strings, dynamic_strings_length, offset);
}

static void print_section_address_line(const char* label, const elf_section_header& s) {
  printf("%s", label);
  printf("%08x%08x", lo32(s.addr >> 32), lo32(s.addr));
}

// Does the record of `size` bytes at `offset` lie inside the section data?
static bool record_fits(uint64_t offset, uint64_t size, uint64_t total) {
  // The offset is tested first so that the subtraction cannot wrap, as a sum of offset and size
  // could. With total 100, offset 90 and size 20, only 10 bytes remain and the record is refused.
  return offset <= total && size <= total - offset;
}

static void display_version_definitions(FILE* file, const elf_section_header& s) {
  printf("\nVersion definition section '%s' contains %lld entries:\n", section_name(s),
         field_decimal(s.info));
  print_section_address_line("  Addr: 0x", s);
  int64_t link = section_at(s.link);
  printf("  Offset: %#08x  Link: %x (%s)\n", lo32(s.offset), s.link,
         link >= 0 ? section_name(section_headers[link]) : "<corrupt>");
  file_block data = read_block(file, s.offset, s.size, 1, "version definition section");
  if (data == nullptr) return;
  uint64_t offset = 0;
  // The links are unsigned and only added, so the walk moves forward and cannot loop. It ends at a
  // zero link, after s.info records, or at the first record that does not fit.
  for (uint32_t count = 0; count < s.info; ++count) {
    if (!record_fits(offset, 20, s.size)) break;
    const unsigned char* d = data.get() + offset;
    unsigned version = fetch_value(d, 2);
    unsigned flags = fetch_value(d + 2, 2);
    unsigned index = fetch_value(d + 4, 2);
    unsigned cnt = fetch_value(d + 6, 2);
    uint32_t aux = fetch_value(d + 12, 4);
    uint32_t next = fetch_value(d + 16, 4);
    printf("  %#06x: Rev: %d  Flags: %s", lo32(offset), version, version_flags_text(flags));
    printf("  Index: %d  Cnt: %d  ", index, cnt);
    uint64_t aux_offset = offset + aux;
    // A first aux record outside the section ends the whole display, and the newline closes the
    // line already begun. A later aux that does not fit ends just this record's parents.
    if (!record_fits(aux_offset, 8, s.size)) {
      printf("\n");
      break;
    }
    uint32_t name = fetch_value(data.get() + aux_offset, 4);
    uint32_t aux_next = fetch_value(data.get() + aux_offset + 4, 4);
    if (const char* text = dynamic_string(name))
      printf("Name: %s\n", text);
    else
      printf("Name index: %lld\n", field_decimal(name));
    // A zero link ends a chain; repeating the record it points back to would only print
    // the same line again, as often as a damaged count says.
    for (unsigned j = 1; j < cnt && aux_next != 0; ++j) {
      // An aux link counts from its own aux record, while the first aux offset counts from the
      // definition. A definition at 0x1c with aux 20 has its first aux at 0x30, and a link of 8
      // then leads to the parent at 0x38.
      aux_offset += aux_next;
      if (!record_fits(aux_offset, 8, s.size)) break;
      name = fetch_value(data.get() + aux_offset, 4);
      aux_next = fetch_value(data.get() + aux_offset + 4, 4);
      if (const char* text = dynamic_string(name))
        printf("  %#06x: Parent %d: %s\n", lo32(aux_offset), j, text);
      else
        printf("  %#06x: Parent %d, name index: %lld\n", lo32(aux_offset), j,
               field_decimal(name));
    }
    if (next == 0) break;
    offset += next;
  }
}

static void display_version_needs(FILE* file, const elf_section_header& s) {
  printf("\nVersion needs section '%s' contains %lld entries:\n", section_name(s),
         field_decimal(s.info));
  print_section_address_line(" Addr: 0x", s);
  int64_t link = section_at(s.link);
  printf("  Offset: %#08x  Link to section: %lld (%s)\n", lo32(s.offset),
         field_decimal(s.link),
         link >= 0 ? section_name(section_headers[link]) : "<corrupt>");
  file_block data = read_block(file, s.offset, s.size, 1, "version need section");
  if (data == nullptr) return;
  uint64_t offset = 0;
  for (uint32_t count = 0; count < s.info; ++count) {
    if (!record_fits(offset, 16, s.size)) break;
    const unsigned char* d = data.get() + offset;
    unsigned version = fetch_value(d, 2);
    unsigned cnt = fetch_value(d + 2, 2);
    uint32_t file_name = fetch_value(d + 4, 4);
    uint32_t aux = fetch_value(d + 8, 4);
    uint32_t next = fetch_value(d + 12, 4);
    printf("  %#06x: Version: %d", lo32(offset), version);
    if (const char* text = dynamic_string(file_name))
      printf("  File: %s", text);
    else
      printf("  File: %x", file_name);
    printf("  Cnt: %d\n", cnt);
    uint64_t aux_offset = offset + aux;
    for (unsigned j = 0; j < cnt; ++j) {
      // Stops this record's entries only; the outer loop still goes on to the next need record
      // through its own link.
      if (!record_fits(aux_offset, 16, s.size)) break;
      const unsigned char* a = data.get() + aux_offset;
      unsigned flags = fetch_value(a + 4, 2);
      unsigned other = fetch_value(a + 6, 2);
      uint32_t name = fetch_value(a + 8, 4);
      uint32_t aux_next = fetch_value(a + 12, 4);
      if (const char* text = dynamic_string(name))
        printf("  %#06x:   Name: %s", lo32(aux_offset), text);
      else
        printf("  %#06x:   Name index: %x", lo32(aux_offset), name);
      printf("  Flags: %s  Version: %d\n", version_flags_text(flags), other);
      // Tested after printing, so the last entry of a chain is shown even though its link is zero,
      // and a larger cnt adds nothing.
      if (aux_next == 0) break;
      aux_offset += aux_next;
    }
    if (next == 0) break;
    offset += next;
  }
}

// Returns the characters printed, for the caller's padding. The closing parenthesis is padded so
// that names of up to 11 characters fill 13 columns: a name of 9 gives 1 + 9 + 3. A longer name
// overruns the column.
static int print_version_name(const file_block& strings, uint64_t length, uint32_t name) {
  const char* text = string_at(strings, length, name);
  if (text == nullptr) text = "<corrupt>";
  return printf("(%s%-*s", text, 12 - static_cast<int>(strlen(text)), ")");
}

// Follows two links, from this section to its symbol table and from there to the string table. If
// either is missing or cannot be read, it returns before the heading is printed.
static void display_version_symbols(FILE* file, const elf_section_header& s) {
  int64_t link = section_at(s.link);
  if (link < 0) return;
  const elf_section_header& symtab = section_headers[link];
  int64_t strings_position = section_at(symtab.link);
  if (strings_position < 0) return;
  // Each entry takes two bytes, and an odd last byte is dropped: a size of 7 gives 3 entries.
  uint64_t total = s.size / 2;
  std::vector<elf_symbol> symbols;
  if (!read_symbols(file, symtab, &symbols)) return;
  const elf_section_header& strtab = section_headers[strings_position];
  file_block strings = read_block(file, strtab.offset, strtab.size, 1, "version string table");
  if (strings == nullptr) return;
  uint64_t strings_length = strtab.size;

  printf("\nVersion symbols section '%s' contains %d entries:\n", section_name(s),
         static_cast<int32_t>(lo32(total)));
  print_section_address_line(" Addr: ", s);
  printf("  Offset: %#08x  Link: %x (%s)\n", lo32(s.offset), s.link, section_name(symtab));

  // The entries are read from the address held in version_info, mapped to a file offset, and not
  // from s.offset, which only the heading shows. The count still comes from s.size.
  uint64_t address = version_info[version_tag_slot(0x6ffffff0)];
  file_block data = read_block(file, file_offset_of_address(file, address, 2 * total), 2, total,
                               "version symbol data");
  if (data == nullptr) return;
  for (uint64_t cnt = 0; cnt < total; cnt += 4) {
    printf("  %03x:", lo32(cnt));
    for (uint64_t j = 0; j < 4 && cnt + j < total; ++j) {
      uint16_t entry = fetch_value(data.get() + 2 * (cnt + j), 2);
      if (entry == 0) {
        // This text and the one for entry 1 are 18 characters wide, the width that other entries
        // are padded to below.
        printf("   0 (*local*)    ");
        continue;
      }
      if (entry == 1) {
        printf("   1 (*global*)   ");
        continue;
      }
      // The top bit shows as 'h' and the low 15 bits as the number, so 0x8002 prints as "   2h".
      // That makes five characters, to which a name adds its own count.
      int nn = printf("%4x%c", entry & 0x7fff, (entry & 0x8000) ? 'h' : ' ');
      bool check_def = true, check_need = true;
      // A symbol the version table covers but the symbol table does not is treated as
      // undefined.
      const elf_symbol undefined{};
      const elf_symbol& symbol = cnt + j < symbols.size() ? symbols[cnt + j] : undefined;
      int64_t position = symbol_section(symbol);
      // Outside a SHT_NOBITS section, shndx 0 leaves only the needs to search and any other value
      // only the definitions. A symbol in a SHT_NOBITS section keeps both: needs first, then
      // definitions if no need matched.
      if (position < 0 || section_headers[position].type != SHT_NOBITS) {
        if (symbol.shndx == 0)
          check_def = false;
        else
          check_need = false;
      }
      if (check_need && version_info[version_tag_slot(0x6ffffffe)] != 0) {
        // The entry is compared whole here, top bit included, whereas find_version_def masks that
        // bit off.
        need_match need = find_version_need(file, entry, "version need aux (2)");
        if (need.found) {
          nn += print_version_name(strings, strings_length, need.name);
          check_def = false;
        }
      }
      if (check_def && entry != 0x8001 && version_info[version_tag_slot(0x6ffffffc)] != 0) {
        def_match def = find_version_def(file, entry);
        // Without an exact match find_version_def may return the name of the last record, so
        // matched must be tested as well as read.
        if (def.matched && def.read) nn += print_version_name(strings, strings_length, def.name);
      }
      if (nn < 18) printf("%*c", 18 - nn, ' ');
    }
    printf("\n");
  }
}

bool display_version_sections(FILE* file) {
  if (!want_version_info) return true;
  bool found = false;
  for (const elf_section_header& s : section_headers) {
    switch (s.type) {
      case SHT_GNU_VERDEF:
        // Set before the display runs, so a section that cannot be read still keeps the closing
        // "No version information" message away.
        found = true;
        display_version_definitions(file, s);
        break;
      case SHT_GNU_VERNEED:
        found = true;
        display_version_needs(file, s);
        break;
      case SHT_GNU_VERSYM:
        found = true;
        display_version_symbols(file, s);
        break;
    }
  }
  if (!found) printf("\nNo version information found in this file.\n");
  return true;
}

bool display_syminfo() {
  if (!have_dynamic_syminfo || !want_dynamic) return true;
  // False means the table was wanted but the symbols or strings needed to name its entries are
  // absent; a table that is absent or not asked for returns true above.
  if (dynamic_symbols.empty() || dynamic_strings == nullptr) return false;
  if (dynamic_offset != 0)
    printf("\nDynamic info segment at offset 0x%x contains %d entries:\n",
           lo32(dynamic_syminfo_offset), static_cast<int>(dynamic_syminfo.size()));
  printf(" Num: Name                           BoundTo     Flags\n");
  for (size_t i = 0; i < dynamic_syminfo.size(); ++i) {
    const syminfo_entry& e = dynamic_syminfo[i];
    printf("%4d: ", static_cast<int>(i));
    if (i < dynamic_symbols.size() && i < num_dynamic_syms) {
      const elf_symbol& s = dynamic_symbols[i];
      if (const char* name = dynamic_string(s.name))
        print_name_in_width(30, name);
      else
        printf("<corrupt: %19lld>", field_decimal(s.name));
    } else {
      printf("<no such dynamic symbol>");
    }
    printf(" ");
    // The two reserved values are tested before boundto is used as an index into dynamic_entries.
    // Zero, an index past the end, or an entry whose value gives no string falls through to the
    // plain number.
    if (e.boundto == 0xfffe) {
      printf("PARENT     ");
    } else if (e.boundto == 0xffff) {
      printf("SELF       ");
    } else if (e.boundto > 0 && e.boundto < dynamic_entries.size() &&
               dynamic_string(dynamic_entries[e.boundto].value) != nullptr) {
      print_name_in_width(10, dynamic_string(dynamic_entries[e.boundto].value));
      printf(" ");
    } else {
      printf("%-10d ", e.boundto);
    }
    // The bits are independent and each adds its own word, so flags of 5 print " DIRECT COPY".
    if (e.flags & 1) printf(" DIRECT");
    if (e.flags & 2) printf(" PASSTHRU");
    if (e.flags & 4) printf(" COPY");
    if (e.flags & 8) printf(" LAZYLOAD");
    printf("\n");
  }
  return true;
}
