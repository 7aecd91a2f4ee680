// Abbreviation tables: parsing one table into entries indexed by code, and the display of
// the whole abbreviation section.
#include <cinttypes>
#include <cstdio>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"

// Decodes abbreviation tables and prints them one after another. parse_abbreviations fills one
// table and returns where the next begins, which display_abbrev_section passes back in until it
// gets null. The index by_code stores positions in entries rather than pointers, so it stays right
// while entries grows, and find returns null for a code the table lacks.
const abbreviation* abbrev_table::find(uint64_t code) const {
  auto found = by_code.find(code);
  return found == by_code.end() ? nullptr : &entries[found->second];
}

const unsigned char* parse_abbreviations(const unsigned char* start, const unsigned char* end,
                                         abbrev_table* table) {
  dwarf_cursor in(start, end);
  while (in.left() != 0) {
    uint64_t code = in.uleb();
    if (!in.ok) break;
    // A code of 0 closes the table. When nothing follows it the result is null, the same as for a
    // table cut short, so the display loop ends either way.
    if (code == 0) return in.p == end ? nullptr : in.p;
    abbreviation entry;
    entry.code = code;
    entry.tag = in.uleb();
    entry.children = static_cast<unsigned char>(in.fixed(1));
    for (;;) {
      uint64_t attribute = in.uleb();
      uint64_t form = in.uleb();
      if (!in.ok || attribute == 0) break;
      entry.attrs.push_back({attribute, form});
    }
    if (!in.ok) break;
    // The position is taken before the push, so it is the index the entry is about to get.
    table->by_code.emplace(code, table->entries.size());
    table->entries.push_back(std::move(entry));
  }
  return nullptr;
}

int display_abbrev_section(debug_section_row* row, FILE*) {
  const unsigned char* start = row->start;
  const unsigned char* end = row->start + row->size;
  printf("Contents of the %s section:\n\n", row->name);
  while (start != nullptr) {
    abbrev_table table;
    start = parse_abbreviations(start, end, &table);
    if (table.entries.empty()) continue;
    printf("  Number TAG\n");
    for (const abbreviation& entry : table.entries) {
      printf("   %" PRIu64 "      %s    [%s]\n", entry.code,
             dwarf_tag_name(entry.tag), entry.children ? "has children" : "no children");
      for (const abbrev_attr& attr : entry.attrs)
        printf("    %-18s %s\n", dwarf_attribute_name(attr.attribute),
               dwarf_form_name(attr.form));
    }
  }
  printf("\n");
  return 1;
}
