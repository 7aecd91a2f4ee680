// Symbol tables (or with -D the dynamic symbols through the hash table), their version
// suffixes, and the histogram of hash-bucket chain lengths.
#include <algorithm>
#include <cstring>
#include <vector>

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"
#include "questry/peruse/version_lookup.h"

// Reads count hash entries at the stream's current position.
static bool read_hash_entries(FILE* file, unsigned entry_size, uint64_t count,
                              std::vector<uint64_t>* out) {
  off_t here = ftello(file);
  if (here < 0) input_failed();
  // Checks count against the bytes left in the file before allocating for it: at position 900 of
  // 1000 bytes, at most 25 entries of 4 bytes pass. Dividing avoids an overflowing product, and
  // the min keeps the subtraction from wrapping when the position is past the end.
  if (count > (object_file_size - std::min<uint64_t>(object_file_size, here)) / entry_size) {
    error("Unable to read in dynamic data\n");
    return false;
  }
  std::vector<unsigned char> bytes(count * entry_size);
  if (count != 0 && fread(bytes.data(), entry_size, count, file) != count) {
    error("Unable to read in dynamic data\n");
    // A short read is either the end of the file or a stream error; only the latter goes to
    // input_failed.
    if (ferror(file)) input_failed(true);
    return false;
  }
  out->assign(count, 0);
  for (uint64_t i = 0; i < count; ++i) (*out)[i] = fetch_value(&bytes[i * entry_size], entry_size);
  return true;
}

// buckets[b] is the index of the first symbol on chain b, and chains[s] the index of the symbol
// after s; 0 ends a chain. present becomes true only once both arrays are read in full.
struct hash_table {
  bool present = false;
  uint64_t nbuckets = 0, nchains = 0;
  std::vector<uint64_t> buckets, chains;
};

// Reads the two counts, then the buckets, then the chains, all in sequence from one seek, so
// nothing may move the stream in between.
static bool read_hash_table(FILE* file, hash_table* table) {
  unsigned entry_size = 4;
  unsigned machine = elf_header.machine;
  // 64-bit S/390 and Alpha files use hash entries of 8 bytes, all others 4.
  if (!is_32bit_elf && (machine == EM_S390 || machine == EM_S390_OLD || machine == EM_ALPHA))
    entry_size = 8;
  uint64_t position = member_offset + file_offset_of_address(file, dynamic_info[4], 16);
  // The range test comes before the cast, since a larger position would turn negative as an off_t.
  if (position > INT64_MAX || fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) {
    error("Unable to seek to start of dynamic information");
    if (position <= object_file_size) input_failed(true);
    return false;
  }
  unsigned char count[8];
  if (fread(count, entry_size, 1, file) != 1) {
    error("Failed to read in number of buckets\n");
    if (ferror(file)) input_failed(true);
    return false;
  }
  table->nbuckets = fetch_value(count, entry_size);
  if (fread(count, entry_size, 1, file) != 1) {
    error("Failed to read in number of chains\n");
    if (ferror(file)) input_failed(true);
    return false;
  }
  table->nchains = fetch_value(count, entry_size);
  if (!read_hash_entries(file, entry_size, table->nbuckets, &table->buckets)) return false;
  if (!read_hash_entries(file, entry_size, table->nchains, &table->chains)) return false;
  table->present = true;
  return true;
}

static const char* symbol_name_text(const file_block& strings, uint64_t length,
                                    uint32_t name) {
  // The fallback keeps a null pointer from reaching the %s and name printing of the callers.
  const char* text = string_at(strings, length, name);
  return text != nullptr ? text : "<corrupt>";
}

static void print_dynamic_symbol(uint64_t index, uint64_t bucket) {
  int n = print_address_value(index, PRINT_DEC5);
  if (n < 5) printf("%*s", 5 - n, "");
  printf(" %3u: ", lo32(bucket));
  // The chain walk limits index only by nchains, which a damaged file can set larger than the
  // symbol table, so it is checked here before use.
  if (index >= num_dynamic_syms || index >= dynamic_symbols.size()) {
    printf("<symbol index beyond the dynamic symbol table>\n");
    return;
  }
  const elf_symbol& s = dynamic_symbols[index];
  print_address_value(s.value, PRINT_LONG_HEX);
  printf(" ");
  print_address_value(s.size, PRINT_DEC5);
  // info packs two values: 0x12 is type 2 in the low four bits and binding 1 above them.
  printf("  %6s", symbol_type_name(s.info & 0xf));
  printf(" %6s", symbol_binding_name(s.info >> 4));
  printf(" %3s", symbol_visibility_name(s.other & 3));
  // The low two bits of other are the visibility, printed just before; the rest appears in
  // brackets only when some bit is set.
  if (s.other & ~3) printf(" [%s] ", symbol_other_name(s.other & ~3));
  printf(" %3.3s ", symbol_index_name(s));
  const char* name = string_at(dynamic_strings, dynamic_strings_length, s.name);
  if (name != nullptr)
    print_name_in_width(25, name);
  else
    printf(" <corrupt: %14lld>", field_decimal(s.name));
  printf("\n");
}

static void print_version_suffix(FILE* file, const elf_symbol& s, uint64_t i,
                                 const file_block& strings, uint64_t strings_length) {
  uint64_t address = version_info[version_tag_slot(0x6ffffff0)];
  // The version table has one two-byte entry per symbol, in symbol order. 2 + 2 * i is the length
  // from its start through entry i: for i = 3 that is 8, the entry being bytes 6 and 7.
  uint64_t offset = file_offset_of_address(file, address, 2 + 2 * i);
  unsigned char data[2];
  if (read_file_block(data, file, offset + 2 * i, 2, 1, "version data") == nullptr) return;
  uint16_t version = fetch_value(data, 2);
  int64_t position = symbol_section(s);
  bool is_nobits = position >= 0 && section_headers[position].type == SHT_NOBITS;
  bool check_def = s.shndx != 0;
  // Versions 0 and 1 name no particular version, so such symbols get no suffix.
  if (version <= 1) return;
  // Undefined symbols are looked up among the needed versions, and symbols in a section without
  // bits try these first and the definitions after. Other defined symbols go straight to the
  // definitions.
  if (version_info[version_tag_slot(0x6ffffffe)] != 0 && (is_nobits || !check_def)) {
    need_match need = find_version_need(file, version, "version need aux (3)");
    if (need.found) {
      printf("@%s (%d)", symbol_name_text(strings, strings_length, need.name), need.other);
      // Clearing check_def keeps a second suffix from being printed from the definitions.
      check_def = false;
    } else if (!is_nobits) {
      error("bad dynamic symbol");
    } else {
      check_def = true;
    }
  }
  if (check_def && version != 0x8001 && version_info[version_tag_slot(0x6ffffffc)] != 0) {
    def_match def = find_version_def(file, version);
    // Both names are string table offsets; when they are equal the symbol is the version's own
    // name and gets no suffix. Bit 15 selects the single @: version 0x8003 prints @, version 3
    // prints @@.
    if (def.read && def.name != s.name)
      printf((version & 0x8000) ? "@%s" : "@@%s",
             symbol_name_text(strings, strings_length, def.name));
  }
}

static void display_section_symbols(FILE* file, const elf_section_header& section) {
  // An entry size of 0 counts as no symbols rather than dividing by zero.
  uint64_t count = section.entsize ? section.size / section.entsize : 0;
  printf("\nSymbol table '%s' contains %u entries:\n", section_name(section), lo32(count));
  if (is_32bit_elf)
    printf("   Num:    Value  Size Type    Bind   Vis      Ndx Name\n");
  else
    printf("   Num:    Value          Size Type    Bind   Vis      Ndx Name\n");
  std::vector<elf_symbol> symbols;
  if (!read_symbols(file, section, &symbols)) return;

  file_block own_strings;
  // strings points at whichever block holds the names, without copying it; own_strings stays empty
  // when the already loaded string_table serves. strings_length stays 0 if the link is bad or the
  // read fails.
  const file_block* strings = &own_strings;
  uint64_t strings_length = 0;
  if (section.link == elf_header.shstrndx) {
    strings = &string_table;
    strings_length = string_table_length;
  } else {
    int64_t linked = section_at(section.link);
    if (linked >= 0) {
      const elf_section_header& strtab = section_headers[linked];
      own_strings = read_block(file, strtab.offset, strtab.size, 1, "string table");
      if (own_strings != nullptr) strings_length = strtab.size;
    }
  }
  // Version entries run parallel to the dynamic symbols, so the index i has no meaning there for
  // another symbol table.
  const bool versioned =
      section.type == SHT_DYNSYM && version_info[version_tag_slot(0x6ffffff0)] != 0;
  for (uint64_t i = 0; i < count; ++i) {
    const elf_symbol& s = symbols[i];
    printf("%6d: ", static_cast<int32_t>(lo32(i)));
    print_address_value(s.value, PRINT_LONG_HEX);
    printf(" ");
    print_address_value(s.size, PRINT_DEC5);
    printf(" %-7s", symbol_type_name(s.info & 0xf));
    printf(" %-6s", symbol_binding_name(s.info >> 4));
    printf(" %-3s", symbol_visibility_name(s.other & 3));
    if (s.other & ~3) printf(" [%s] ", symbol_other_name(s.other & ~3));
    printf(" %4s ", symbol_index_name(s));
    print_name_in_width(25, symbol_name_text(*strings, strings_length, s.name));
    if (versioned) print_version_suffix(file, s, i, *strings, strings_length);
    printf("\n");
  }
}

// Walks each chain to get its length, then counts the buckets of each length. Coverage is the
// share of chained symbols on chains up to that length: lengths 0, 1, 1, 2 give 4 symbols, so
// length 1 shows 2 buckets, 50.0% and coverage 50.0%, and length 2 shows 1 bucket, 25.0% and
// 100.0%.
static void display_histogram(const hash_table& table) {
  printf("\nHistogram for bucket list length (total of %u buckets):\n", lo32(table.nbuckets));
  printf(" Length  Number     %% of total  Coverage\n");
  std::vector<uint64_t> lengths(table.nbuckets, 0);
  uint64_t longest = 0, chained = 0;
  uint64_t budget = table.nchains;  // as for the symbol listing
  for (uint64_t b = 0; b < table.nbuckets; ++b) {
    uint64_t steps = 0;
    // Index 0 ends the chain, and the test against nchains keeps chains[s] within the array.
    for (uint64_t s = table.buckets[b]; s != 0 && s < table.nchains && budget != 0;
         s = table.chains[s]) {
      --budget;
      ++steps;
      ++chained;
    }
    lengths[b] = steps;
    if (steps > longest) longest = steps;
  }
  std::vector<uint64_t> counts(longest + 1, 0);
  for (uint64_t b = 0; b < table.nbuckets; ++b) ++counts[lengths[b]];
  // Returns before the percentages, which divide by the number of buckets.
  if (table.nbuckets == 0) return;
  printf("      0  %-10u (%5.1f%%)\n", lo32(counts[0]),
         (counts[0] * 100.0) / table.nbuckets);
  uint64_t running = 0;
  // When this loop runs at all, longest is at least 1, so chained is not 0 in the division.
  for (uint64_t k = 1; k <= longest; ++k) {
    running += k * counts[k];
    printf("%7u  %-10u (%5.1f%%)    %5.1f%%\n", lo32(k), lo32(counts[k]),
           (counts[k] * 100.0) / table.nbuckets, (running * 100.0) / chained);
  }
}

bool display_symbol_tables(FILE* file) {
  if (!want_symbols && !want_histogram) return true;
  hash_table table;
  // The hash table is read only when the dynamic listing or the histogram needs it. A failed read
  // ends the display here, before any symbols are printed.
  if (dynamic_info[4] != 0 &&
      ((want_use_dynamic && dynamic_strings != nullptr) || want_histogram)) {
    if (!read_hash_table(file, &table)) return false;
  }
  if (want_symbols) {
    if (want_use_dynamic) {
      if (!table.present || dynamic_strings == nullptr) {
        printf("\nDynamic symbol information is not available for displaying symbols.\n");
      } else {
        printf("\nSymbol table for image:\n");
        if (is_32bit_elf)
          printf("  Num Buc:    Value  Size   Type   Bind Vis      Ndx Name\n");
        else
          printf("  Num Buc:    Value          Size   Type   Bind Vis      Ndx Name\n");
        // In a sound table every symbol sits on one chain, so all walks together take at
        // most nchains steps; a damaged one that loops or shares chains stops there.
        uint64_t budget = table.nchains;
        for (uint64_t b = 0; b < table.nbuckets; ++b)
          for (uint64_t s = table.buckets[b]; s != 0 && s < table.nchains && budget != 0;
               s = table.chains[s]) {
            --budget;
            print_dynamic_symbol(s, b);
          }
      }
    } else {
      // Without -D the symbols come from the section headers, and the hash table plays no part.
      for (const elf_section_header& section : section_headers)
        if (section.type == SHT_SYMTAB || section.type == SHT_DYNSYM)
          display_section_symbols(file, section);
    }
  }
  // Without a hash table the histogram is left out with no message.
  if (want_histogram && table.present) display_histogram(table);
  return true;
}
