// Relocation sections, or with -D the dynamic relocation tables, one line per entry.
#include <cinttypes>
#include <cstring>
#include <vector>

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"

// Prints relocation entries with their type, symbol and addend. display_relocation_sections finds
// the tables, either through dynamic_info or by walking the section headers, and hands each to
// list_relocations with the matching symbols and strings. That function reads the entries in the
// REL or RELA form and splits the info word by ELF class and machine. FORM_UNKNOWN is settled
// there from the machine number before anything is read. The section walk keeps the last symbol
// and string tables, so neighbouring sections that share them avoid another read.
enum reloc_form { FORM_REL, FORM_RELA, FORM_UNKNOWN };

// Picks the entry form when the object does not state it. A false result means REL only if *known
// is true; for an unlisted machine the caller warns and goes on with REL.
static bool machine_uses_rela(unsigned machine, bool* known) {
  *known = true;
  switch (machine) {
    case 2: case 4: case 7: case 18: case 20: case 21: case 22: case 39: case 42: case 43:
    case 46: case 47: case 48: case 50: case 62: case 75: case 76: case 80: case 83: case 84:
    case 86: case 87: case 88: case 89: case 90: case 94: case 101: case 105: case 106:
    case 113: case 114: case 0x1057: case 0x1059: case 0x2530: case 0x3330: case 0x5441:
    case 0x7676: case 0x8217: case 0x9026: case 0x9080: case 0xa390: case 0xabc7: case 0xad45:
    case 0xbeef: case 0xdead: case 0xfeb0: case 0xfeba: case 0xfebb:
      return true;
    case 3: case 6: case 8: case 10: case 19: case 40: case 85: case 92: case 0x5aa5:
    case 0x7650: case 0x8472: case 0x9041:
      return false;
  }
  *known = false;
  return false;
}

// Reads entries of two equal fields, offset then info, of 4 bytes each in a 32-bit object and 8 in
// a 64-bit one. The count is rounded down, so 20 bytes of 8-byte entries give 2 and the tail is
// ignored. The addend keeps its value-initialized state.
static bool read_rel_entries(FILE* file, uint64_t offset, uint64_t size,
                             std::vector<elf_relocation>* out) {
  file_block data = read_block(file, offset, size, 1, "relocs");
  if (data == nullptr) return false;
  unsigned field = is_32bit_elf ? 4 : 8;
  uint64_t count = size / (2 * field);
  out->assign(count, elf_relocation{});
  for (uint64_t i = 0; i < count; ++i) {
    (*out)[i].offset = fetch_value(data.get() + i * 2 * field, field);
    (*out)[i].info = fetch_value(data.get() + i * 2 * field + field, field);
  }
  return true;
}

// Pads or cuts the name to exactly width characters so the next column lines up: at 17,
// R_X86_64_JUMP_SLOT loses its final T. A null name prints the type number in hex instead, and
// width is not used.
static void print_type_name(const char* name, uint32_t type, int width) {
  if (name == nullptr)
    printf("unrecognized: %-7x", type);
  else
    printf("%-*.*s", width, width, name);
}

// Names the section a symbol belongs to, for section symbols that have no name of their own.
// Reserved indexes are handled first because they are not positions in section_headers; two of
// them have a meaning only on one machine. Other reserved values are formatted into a static
// buffer, so the result must be used before the next call.
static const char* section_symbol_name(const elf_symbol& symbol) {
  static char buffer[32];
  if (symbol_index_reserved(symbol)) {
    const uint32_t index = symbol.shndx;
    if (index == 0xfff1) return "ABS";
    if (index == 0xfff2) return "COMMON";
    if (index == 0xff02 && elf_header.machine == EM_X86_64) return "LARGE_COMMON";
    if (index == 0xff00 && elf_header.machine == EM_IA_64 && elf_header.ident[7] == 1)
      return "ANSI_COM";
    snprintf(buffer, sizeof buffer, "<section 0x%x>", index);
    return buffer;
  }
  // A section symbol pointing past the section table cannot be named.
  int64_t position = symbol_section(symbol);
  if (position < 0) return "<corrupt>";
  return section_name(section_headers[position]);
}

// Prints a heading and then the entries, returning false only when the entries cannot be read.
// symbols and strings may be null: an entry with a nonzero symbol index is then reported as a bad
// index, or its name as a bare string table index. symbol_count and strings_length bound the
// lookups made with numbers from the file.
static bool list_relocations(FILE* file, uint64_t offset, uint64_t size,
                             const std::vector<elf_symbol>* symbols, uint64_t symbol_count,
                             const file_block* strings, uint64_t strings_length,
                             reloc_form form) {
  const unsigned machine = elf_header.machine;
  if (form == FORM_UNKNOWN) {
    bool known;
    form = machine_uses_rela(machine, &known) ? FORM_RELA : FORM_REL;
    if (!known) warn("Don't know about relocations on this machine architecture\n");
  }
  std::vector<elf_relocation> relocs;
  if (form == FORM_RELA) {
    if (!read_rela_entries(file, offset, size, &relocs)) return false;
  } else {
    if (!read_rel_entries(file, offset, size, &relocs)) return false;
  }
  const bool rela = form == FORM_RELA;
  if (is_32bit_elf) {
    if (rela)
      printf(want_wide ? " Offset     Info    Type                Sym. Value  Symbol's Name + "
                         "Addend\n"
                       : " Offset     Info    Type            Sym.Value  Sym. Name + Addend\n");
    else
      printf(want_wide ? " Offset     Info    Type                Sym. Value  Symbol's Name\n"
                       : " Offset     Info    Type            Sym.Value  Sym. Name\n");
  } else {
    if (rela)
      printf(want_wide ? "    Offset             Info             Type               Symbol's "
                         "Value  Symbol's Name + Addend\n"
                       : "  Offset          Info           Type           Sym. Value    Sym. "
                         "Name + Addend\n");
    else
      printf(want_wide ? "    Offset             Info             Type               Symbol's "
                         "Value  Symbol's Name\n"
                       : "  Offset          Info           Type           Sym. Value    Sym. "
                         "Name\n");
  }
  const bool mips = machine == EM_MIPS;
  for (const elf_relocation& r : relocs) {
    uint64_t info = r.info;
    uint32_t type, type2 = 0, type3 = 0;
    uint64_t symbol_index;
    if (is_32bit_elf) {
      type = info & 0xff;
      // In 32-bit objects the low byte is the type and the upper 24 bits the symbol: info
      // 0x00000501 is type 1, symbol 5.
      symbol_index = lo32(info) >> 8;
      printf("%8.8x  %8.8x ", lo32(r.offset), lo32(info));
    } else {
      // MIPS packs three one-byte types into the low half of info. Objects not marked big-endian
      // go through mips64_le_info first, so the shifts below serve both byte orders.
      if (mips && elf_header.ident[5] != 2) info = mips64_le_info(info);
      if (mips) {
        type = info & 0xff;
        type2 = (info >> 8) & 0xff;
        type3 = (info >> 16) & 0xff;
      } else if (machine == EM_SPARCV9) {
        // Only the low byte is the type here; the 24 bits above it can carry extra data, which
        // R_SPARC_OLO10 prints at the end of the line.
        type = info & 0xff;
      } else {
        type = lo32(info);
      }
      symbol_index = info >> 32;
      printf(want_wide ? "%8.8x%8.8x  %8.8x%8.8x " : "%4.4x%8.8x  %4.4x%8.8x ",
             lo32(r.offset >> 32), lo32(r.offset), lo32(info >> 32), lo32(info));
    }
    // The name can be null for an unknown type, which is why the strcmp calls below test it first.
    const char* name = machine == EM_MIPS || machine == EM_MIPS_RS3_LE
                           ? mips_relocation_type_name(type)
                           : relocation_type_name(machine, type);
    print_type_name(name, type, want_wide ? 22 : 17);

    // For this type the addend is a usage code, not a number to add, so it is shown as a word and
    // the symbol is left out.
    if (machine == EM_ALPHA && name != nullptr && strcmp(name, "R_ALPHA_LITUSE") == 0 && rela) {
      static const char* const uses[] = {"ADDR", "BASE", "BYTOFF", "JSR", "TLSGD", "TLSLDM",
                                         "JSRDIRECT"};
      if (r.addend < 7)
        printf(" (%s)", uses[r.addend]);
      else
        printf(" <unknown addend: %" PRIx64 ">", r.addend);
    } else if (symbol_index == 0) {
      // Without a symbol the addend stands alone, moved right by a width that depends on class and
      // wide mode. A REL entry has nothing more to show.
      if (rela) {
        int width = is_32bit_elf ? (want_wide ? 34 : 28) : (want_wide ? 26 : 20);
        printf("%*c", width, ' ');
        print_address_value(r.addend, PRINT_LONG_HEX);
      }
    } else if (symbols == nullptr || symbol_index >= symbol_count ||
               symbol_index >= symbols->size()) {
      printf(" bad symbol index: %08x", lo32(symbol_index));
    } else {
      const elf_symbol& s = (*symbols)[symbol_index];
      printf(" ");
      print_address_value(s.value, PRINT_LONG_HEX);
      printf(is_32bit_elf ? "   " : " ");
      // Name offset 0 means the symbol has no name. A section symbol (type 3) is then shown by its
      // section's name, other symbols as <null>.
      if (s.name != 0) {
        if (strings == nullptr || *strings == nullptr)
          printf("<string table index: %3lld>", field_decimal(s.name));
        else if (s.name >= strings_length)
          printf("<corrupt string table index: %3lld>", field_decimal(s.name));
        else
          print_name_in_width(22, reinterpret_cast<const char*>(strings->get()) + s.name);
      } else if ((s.info & 0xf) == 3) {
        print_name_in_width(22, section_symbol_name(s));
      } else {
        print_name_in_width(22, "<null>");
      }
      // The addend is shown whole: 64 bits in a 64-bit object; a 32-bit object's addend was
      // read without sign extension and keeps its 32-bit form.
      if (rela) printf(" + %" PRIx64, r.addend);
    }
    // With 0x00001021 in the low half of info, the type is 0x21 and the extra value printed is 10
    // in hex.
    if (machine == EM_SPARCV9 && name != nullptr && strcmp(name, "R_SPARC_OLO10") == 0)
      printf(" + %x", lo32(info) >> 8);
    printf("\n");
    // The second and third types get lines of their own, even when they are 0.
    if (!is_32bit_elf && mips) {
      printf("                    Type2: ");
      print_type_name(mips_relocation_type_name(type2), type2, 17);
      printf("\n                    Type3: ");
      print_type_name(mips_relocation_type_name(type3), type3, 17);
      printf("\n");
    }
  }
  return true;
}

// The symbol and string tables of the last relocation section are kept for the next one:
// every relocation section of an object usually names the same symbol table.
struct linked_tables {
  // Section index of the table held in symbols, or -1 when none is usable.
  int64_t symbol_position = -1;
  std::vector<elf_symbol> symbols;
  uint64_t symbol_count = 0;
  // Section index behind strings. A negative value also stands for a link that led to no section,
  // and -2 marks a failed read.
  int64_t string_position = -1;
  file_block strings;
  uint64_t strings_length = 0;
};

// With want_use_dynamic set, only the tables named by the dynamic section are listed; otherwise
// the section headers are walked. It returns true in either case, so a table that cannot be read
// does not show in the result.
bool display_relocation_sections(FILE* file) {
  if (!want_relocs) return true;
  if (want_use_dynamic) {
    // The numbers are dynamic tags used as indexes into dynamic_info: one for a table's address,
    // one for its size in bytes. The PLT table may have either form, so its row leaves the form
    // open.
    static const struct {
      const char* name;
      unsigned address_tag, size_tag;
      reloc_form form;
    } kinds[] = {{"REL", 17, 18, FORM_REL}, {"RELA", 7, 8, FORM_RELA}, {"PLT", 23, 2, FORM_UNKNOWN}};
    bool any = false;
    for (const auto& kind : kinds) {
      uint64_t address = dynamic_info[kind.address_tag];
      uint64_t size = dynamic_info[kind.size_tag];
      // dynamic_info is cleared for each object, so a tag that was not present reads as 0 and its
      // table is skipped.
      if (size == 0) continue;
      reloc_form form = kind.form;
      // Tag 20 holds the tag of the form the PLT table uses, 7 for RELA or 17 for REL. With
      // another value list_relocations decides by machine.
      if (form == FORM_UNKNOWN)
        form = dynamic_info[20] == 7 ? FORM_RELA : dynamic_info[20] == 17 ? FORM_REL : FORM_UNKNOWN;
      any = true;
      printf("\n'%s' relocation section at offset 0x%x contains %lld bytes:\n", kind.name,
             lo32(address), field_decimal(size));
      // The dynamic tags give addresses, so the table has to be located in the file before it can
      // be read.
      list_relocations(file, file_offset_of_address(file, address, size), size,
                       &dynamic_symbols, num_dynamic_syms, &dynamic_strings,
                       dynamic_strings_length, form);
    }
    if (!any) printf("\nThere are no dynamic relocations in this file.\n");
    return true;
  }

  linked_tables cache;
  bool found = false;
  const size_t count = section_headers.size();
  for (size_t i = 0; i < count; ++i) {
    const elf_section_header& s = section_headers[i];
    if ((s.type != SHT_RELA && s.type != SHT_REL) || s.size == 0) continue;
    printf("\nRelocation section ");
    if (string_table != nullptr)
      printf("'%s'", section_name(s));
    else
      printf("%lld", field_decimal(s.name));
    // The count comes from the header alone: size 72 with entsize 24 gives 3. An entsize of 0
    // shows 0 entries and avoids the division.
    printf(" at offset 0x%x contains %u entries:\n", lo32(s.offset),
           lo32(s.entsize ? s.size / s.entsize : 0));
    reloc_form form = s.type == SHT_RELA ? FORM_RELA : FORM_REL;
    // A link of 0 names no symbol table; the entries are then listed without symbols.
    int64_t linked = s.link != 0 ? section_at(s.link) : -1;
    if (linked >= 0) {
      const elf_section_header& symtab = section_headers[linked];
      if (symtab.type != SHT_SYMTAB && symtab.type != SHT_DYNSYM) continue;
      if (cache.symbol_position != linked) {
        // The position is cleared before the read and set only after it succeeds, so a failed read
        // cannot leave the cache claiming a table it does not hold.
        cache.symbol_position = -1;
        if (!read_symbols(file, symtab, &cache.symbols)) continue;
        cache.symbol_position = linked;
        cache.symbol_count = symtab.entsize ? symtab.size / symtab.entsize : 0;
      }
      // The strings are tracked separately from the symbols, as the string table is found through
      // the symbol table's own link.
      int64_t strings = section_at(symtab.link);
      if (strings != cache.string_position) {
        cache.strings.reset();
        cache.strings_length = 0;
        if (strings >= 0) {
          const elf_section_header& strtab = section_headers[strings];
          cache.strings = read_block(file, strtab.offset, strtab.size, 1, "string table");
          if (cache.strings != nullptr) cache.strings_length = strtab.size;
        }
        // A failed read is tried again by the next section, which reports it again.
        cache.string_position = cache.strings != nullptr || strings < 0 ? strings : -2;
      }
      list_relocations(file, s.offset, s.size, &cache.symbols, cache.symbol_count,
                       &cache.strings, cache.strings_length, form);
    } else {
      list_relocations(file, s.offset, s.size, nullptr, 0, nullptr, 0, form);
    }
    found = true;
  }
  if (!found) printf("\nThere are no relocations in this file.\n");
  return true;
}
