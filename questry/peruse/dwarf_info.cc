// The walk over the compilation units of the debugging-information section: printing every
// entry and attribute, or only collecting the per-unit summaries the location- and
// range-list displays need. Also releases everything the DWARF displays hold per object.
#include <cinttypes>
#include <cstdio>
#include <map>

#include "questry/peruse/displays.h"
#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"

// Steps through the units of the section one after another, decoding each entry through the
// abbreviation table its unit names. One walk serves both the printed display and the silent
// collection, and it fills unit_summaries during whichever of them first needs it.
// num_unit_summaries is set only after the loop over the units ends, so it doubles as the mark
// that the summaries are ready for reuse. free_dwarf_memory must run before another object is
// read, since neither the abbreviation cache nor the summaries are keyed by object.
std::vector<unit_summary> unit_summaries;
unsigned num_unit_summaries;
bool need_base_address;
bool have_frame_base;

// Abbreviation tables by their offset in the section, so that units sharing a table parse it
// once.
static std::map<uint64_t, abbrev_table> abbrev_cache;

// The table is created inside the map and filled in place, and the returned reference stays good
// while other offsets are added, as std::map does not move its elements. The offset is not checked
// here, so the caller must have tested it against the section size.
static const abbrev_table& abbreviations_at(const debug_section_row* abbrev, uint64_t offset) {
  auto found = abbrev_cache.find(offset);
  if (found != abbrev_cache.end()) return found->second;
  abbrev_table& table = abbrev_cache[offset];
  parse_abbreviations(abbrev->start + offset, abbrev->start + abbrev->size, &table);
  return table;
}

// Units counted by their length fields, up to the first one that does not fit.
static unsigned count_units(const debug_section_row* row) {
  unsigned count = 0;
  dwarf_cursor in(row->start, row->start + row->size);
  while (in.left() != 0) {
    uint64_t length = in.initial_length().length;
    if (!in.ok || length > in.left()) {
      // A last unit whose length is readable but too large still counts, while a few stray bytes
      // after earlier units do not. Stray bytes alone count as one, so 0 comes back only for a
      // section with no bytes.
      if (in.ok || count == 0) ++count;
      break;
    }
    in.skip(length);
    ++count;
  }
  return count;
}

// Setting collect silences the printing but not the decoding. Returns 0 when nothing can be walked
// or an entry has an unknown code, and 1 otherwise, even after a damaged unit has ended the loop
// early.
int walk_compilation_units(debug_section_row* row, FILE* file, bool collect) {
  const unsigned char* section_begin = row->start;
  const unsigned char* section_end = row->start + row->size;
  unsigned num_units = 0;
  const bool building = (collect || dump_debug_loc || dump_debug_ranges) &&
                        num_unit_summaries == 0;

  if (building) {
    num_units = count_units(row);
    if (num_units == 0) {
      error("No comp units in %s section ?", row->name);
      return 0;
    }
    unit_summaries.clear();
    unit_summaries.resize(num_units);
  }

  if (!collect) {
    printf("The section %s contains:\n\n", row->name);
    if (debug_section_row* str = find_debug_row(".debug_str")) load_debug_slot(str, file);
  }
  debug_section_row* abbrev = find_debug_row(".debug_abbrev");
  load_debug_slot(abbrev, file);
  if (abbrev->start == nullptr) {
    warn("Unable to locate %s section!\n", abbrev->name);
    return 0;
  }

  dwarf_cursor in(section_begin, section_end);
  for (unsigned unit = 0; in.left() != 0; ++unit) {
    const unsigned char* unit_start = in.p;
    const uint32_t unit_offset = static_cast<uint32_t>(unit_start - section_begin);
    const auto [length, offset_size, length_size] = in.initial_length();
    unsigned version = static_cast<unsigned>(in.fixed(2));
    uint64_t abbrev_offset = in.fixed(static_cast<int>(offset_size));
    unsigned pointer_size = static_cast<unsigned>(in.fixed(1));
    if (!in.ok) {
      warn("The compilation unit at offset 0x%x is cut short\n", unit_offset);
      break;
    }
    uint64_t available = static_cast<uint64_t>(section_end - unit_start) - length_size;
    const bool unit_fits = length <= available;

    unit_summary* summary = nullptr;
    if (building && unit < unit_summaries.size()) {
      summary = &unit_summaries[unit];
      summary->pointer_size = pointer_size;
      summary->unit_offset = unit_offset;
    }
    if (!collect) {
      printf("  Compilation Unit @ offset 0x%x:\n", unit_offset);
      printf("   Length:        %lld\n", field_decimal(length));
      printf("   Version:       %d\n", version);
      printf("   Abbrev Offset: %lld\n", field_decimal(abbrev_offset));
      printf("   Pointer Size:  %d\n", pointer_size);
    }
    if (!unit_fits) {
      warn("The compilation unit at offset 0x%x runs past the end of the %s section\n",
           unit_offset, row->name);
      break;
    }
    const unsigned char* unit_end = unit_start + length_size + length;
    if (version != 2 && version != 3) {
      warn("Only version 2 and 3 DWARF debug information is currently supported.\n");
      // A skipped unit still uses up its index, so the summaries stay in section order.
      in.p = unit_end;
      continue;
    }
    uint64_t table_offset = abbrev_offset - abbrev->address;
    // The first test catches a subtraction that wrapped below zero. With the section at address
    // 0x100, a unit offset of 0x120 gives table offset 0x20, while 0xf0 is refused.
    if (abbrev_offset < abbrev->address || table_offset >= abbrev->size) {
      warn("The abbreviation offset 0x%x of the unit at offset 0x%x lies outside the %s "
           "section\n", lo32(abbrev_offset), unit_offset, abbrev->name);
      in.p = unit_end;
      continue;
    }
    const abbrev_table& table = abbreviations_at(abbrev, table_offset);

    dwarf_cursor entries(in.p, unit_end);
    int level = 0;
    while (entries.left() != 0) {
      const uint32_t entry_offset = static_cast<uint32_t>(entries.p - section_begin);
      uint64_t code = entries.uleb();
      if (!entries.ok) break;
      if (code == 0) {
        --level;
        continue;
      }
      const abbreviation* entry = table.find(code);
      // Without its abbreviation the entry's size is unknown, so no later entry of the unit can be
      // found.
      if (entry == nullptr) {
        warn("Unable to locate entry %" PRIu64 " in the abbreviation table\n", code);
        return 0;
      }
      if (!collect)
        printf(" <%d><%x>: Abbrev Number: %" PRIu64 " (%s)\n", level, entry_offset, code,
               dwarf_tag_name(entry->tag));
      // Both flags are globals set before the attributes are read. Tags outside the group of three
      // leave have_frame_base alone, so its value carries over to the entries that follow until
      // one of that group clears it.
      switch (entry->tag) {
        case 0x11: need_base_address = true; break;
        case 0x03: case 0x1d: case 0x2e: need_base_address = false; have_frame_base = false;
          break;
        default: need_base_address = false; break;
      }
      for (const abbrev_attr& attr : entry->attrs) {
        if (!collect) printf("     %-18s:", dwarf_attribute_name(attr.attribute));
        // Called even when nothing is printed, because this is what moves the cursor past each
        // value.
        if (!print_attribute_value(attr.attribute, attr.form, &entries, unit_offset,
                                   pointer_size, offset_size, version, summary, collect,
                                   building)) {
          if (!collect) printf("\n");
          break;
        }
        if (!collect) printf("\n");
      }
      // Ends this unit only; the cursor is then set to unit_end and the walk goes on with the next
      // unit.
      if (!entries.ok) {
        warn("The entry at offset 0x%x runs past the end of its compilation unit\n",
             entry_offset);
        break;
      }
      if (entry->children) ++level;
    }
    in.p = unit_end;
  }

  if (!collect && !dump_debug_loc && !dump_debug_ranges) {
    printf("\n");
    return 1;
  }
  // The early returns above never get here, so a collecting walk that failed leaves the count at 0
  // and the next one collects afresh.
  if (num_unit_summaries == 0) num_unit_summaries = static_cast<unsigned>(unit_summaries.size());
  if (!collect) printf("\n");
  return 1;
}

int display_info_section(debug_section_row* row, FILE* file) {
  return walk_compilation_units(row, file, false);
}

unsigned load_unit_summaries(FILE* file) {
  if (num_unit_summaries != 0) return num_unit_summaries;
  debug_section_row* info = find_debug_row(".debug_info");
  if (!load_debug_slot(info, file) || info->size == 0) return 0;
  if (walk_compilation_units(info, file, true) == 0) return 0;
  return num_unit_summaries;
}

void free_dwarf_memory() {
  abbrev_cache.clear();
  for (debug_section_row& row : debug_displays) free_debug_slot(&row);
  unit_summaries.clear();
  unit_summaries.shrink_to_fit();
  num_unit_summaries = 0;
  need_base_address = false;
  have_frame_base = false;
}
