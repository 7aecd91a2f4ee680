// Location lists and range lists, reached through the offsets the debugging-information walk
// recorded per compilation unit.
#include <cinttypes>
#include <cstdio>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/report.h"

namespace {

// The first unit that recorded lists of the kind, or the unit count when none did; reports
// offsets that go down from one list to the next.
unsigned first_unit_with_lists(bool ranges, bool* ascending) {
  unsigned first = num_unit_summaries;
  uint32_t last = 0;
  bool seen = false;
  *ascending = true;
  for (unsigned i = 0; i < num_unit_summaries; ++i) {
    const std::vector<uint32_t>& offsets =
        ranges ? unit_summaries[i].range_offsets : unit_summaries[i].loc_offsets;
    if (offsets.empty()) continue;
    if (first == num_unit_summaries) first = i;
    for (uint32_t offset : offsets) {
      if (seen && offset < last) *ascending = false;
      last = offset;
      seen = true;
    }
  }
  return first;
}

// The checks and headings both list displays start with. Answers false when the display
// stops here; otherwise `first` is the first unit with lists of this kind.
bool start_list_display(debug_section_row* row, FILE* file, bool ranges, const char* columns,
                        unsigned* first) {
  if (row->size == 0) {
    printf("\nThe %s section is empty.\n", row->name);
    return false;
  }
  if (load_unit_summaries(file) == 0) return false;
  const char* kind = ranges ? "Range" : "Location";
  bool ascending;
  *first = first_unit_with_lists(ranges, &ascending);
  if (!ascending) error("%s lists in .debug_info section aren't in ascending order!\n", kind);
  if (*first == num_unit_summaries) {
    error("No %s lists in .debug_info section!\n", ranges ? "range" : "location");
    return false;
  }
  const unit_summary& unit = unit_summaries[*first];
  const uint32_t start = ranges ? unit.range_offsets[0] : unit.loc_offsets[0];
  if (start != lo32(row->address))
    warn("%s lists in %s section start at 0x%x\n", kind, row->name, start);
  printf("Contents of the %s section:\n\n", row->name);
  printf("%s", columns);
  return true;
}

// Where the next list starts against where the previous one ended: holes and overlaps are
// reported. Answers false for a list that starts beyond the section.
bool check_list_start(const debug_section_row* row, uint32_t offset, bool* seen_first,
                      uint32_t previous_end) {
  if (*seen_first) {
    if (previous_end < offset)
      warn("There is a hole [0x%x - 0x%x] in %s section.\n", previous_end, offset, row->name);
    else if (previous_end > offset)
      warn("There is an overlap [0x%x - 0x%x] in %s section.\n", previous_end, offset,
           row->name);
  }
  *seen_first = true;
  if (offset >= row->size) {
    warn("Offset 0x%x is bigger than %s section size.\n", offset, row->name);
    return false;
  }
  return true;
}

enum class list_pair { entry, end_of_list, new_base, cut_short };

// Reads one begin/end pair of a list and prints the end-of-list and base-address lines both
// displays share; an ordinary entry is left to the caller to print. Addresses are shown at
// the unit's pointer width, whole.
list_pair read_list_pair(dwarf_cursor& in, int pointer_size, const unsigned char* section_begin,
                         uint64_t* base, uint32_t* entry_offset, uint64_t* begin, uint64_t* end) {
  *entry_offset = static_cast<uint32_t>(in.p - section_begin);
  *begin = in.fixed(pointer_size);
  *end = in.fixed(pointer_size);
  if (!in.ok) return list_pair::cut_short;
  if (*begin == 0 && *end == 0) {
    printf("    %8.8x <End of list>\n", *entry_offset);
    return list_pair::end_of_list;
  }
  // All ones in the unit's pointer width marks a new base address.
  uint64_t all_ones = address_in_width(UINT64_MAX, static_cast<unsigned>(pointer_size));
  if (*begin == all_ones && *end != all_ones) {
    *base = *end;
    printf("    %8.8x %8.8" PRIx64 " %8.8" PRIx64 " (base address)\n", *entry_offset, *begin,
           *end);
    return list_pair::new_base;
  }
  return list_pair::entry;
}

// The begin and end of an entry moved by the base address, as "%8.8lx %8.8lx".
void print_list_range(uint64_t begin, uint64_t end, uint64_t base, int pointer_size) {
  const unsigned width = static_cast<unsigned>(pointer_size);
  printf("%8.8" PRIx64 " %8.8" PRIx64, address_in_width(begin + base, width),
         address_in_width(end + base, width));
}

// The remark after an entry whose range is empty or reversed, and the end of its line.
void finish_list_entry(uint64_t begin, uint64_t end) {
  if (begin == end)
    printf(" (start == end)");
  else if (begin > end)
    printf(" (start > end)");
  printf("\n");
}

}  // namespace

int display_loc_section(debug_section_row* row, FILE* file) {
  unsigned first;
  if (!start_list_display(row, file, false, "    Offset   Begin    End      Expression\n", &first))
    return 0;
  const uint32_t section_address = lo32(row->address);

  const unsigned char* section_begin = row->start;
  const unsigned char* section_end = row->start + row->size;
  bool seen_first = false;
  uint32_t previous_end = 0;
  for (unsigned i = first; i < num_unit_summaries; ++i) {
    const unit_summary& unit = unit_summaries[i];
    const int pointer_size = static_cast<int>(unit.pointer_size);
    for (size_t j = 0; j < unit.loc_offsets.size(); ++j) {
      uint32_t offset = unit.loc_offsets[j] - section_address;
      const bool has_frame_base = unit.has_frame_base[j] != 0;
      if (!check_list_start(row, offset, &seen_first, previous_end)) continue;
      // A base-address entry holds for the rest of its own list only.
      uint64_t base = unit.base_address;
      dwarf_cursor in(section_begin + offset, section_end);
      for (;;) {
        uint32_t entry_offset;
        uint64_t begin, end;
        list_pair pair =
            read_list_pair(in, pointer_size, section_begin, &base, &entry_offset, &begin, &end);
        if (pair == list_pair::end_of_list) break;
        if (pair == list_pair::new_base) continue;
        uint32_t length = pair == list_pair::entry ? lo32(in.fixed(2)) : 0;
        if (pair == list_pair::cut_short || !in.ok || !in.has(length)) {
          warn("Location list starting at offset 0x%x is not terminated.\n", offset);
          break;
        }
        printf("    %8.8x ", entry_offset);
        print_list_range(begin, end, base, pointer_size);
        printf(" (");
        bool need_frame_base = print_location_expression(in.p, unit.pointer_size, length,
                                                         unit.unit_offset);
        printf(")");
        if (need_frame_base && !has_frame_base) printf(" [without DW_AT_frame_base]");
        finish_list_entry(begin, end);
        in.skip(length);
      }
      previous_end = static_cast<uint32_t>(in.p - section_begin);
    }
  }
  return 1;
}

int display_ranges_section(debug_section_row* row, FILE* file) {
  unsigned first;
  if (!start_list_display(row, file, true, "    Offset   Begin    End\n", &first)) return 0;
  const uint32_t section_address = lo32(row->address);

  const unsigned char* section_begin = row->start;
  const unsigned char* section_end = row->start + row->size;
  bool seen_first = false;
  uint32_t previous_end = 0;
  for (unsigned i = first; i < num_unit_summaries; ++i) {
    const unit_summary& unit = unit_summaries[i];
    const int pointer_size = static_cast<int>(unit.pointer_size);
    for (uint32_t recorded : unit.range_offsets) {
      uint32_t offset = recorded - section_address;
      if (!check_list_start(row, offset, &seen_first, previous_end)) continue;
      uint64_t base = unit.base_address;
      dwarf_cursor in(section_begin + offset, section_end);
      for (;;) {
        uint32_t entry_offset;
        uint64_t begin, end;
        list_pair pair =
            read_list_pair(in, pointer_size, section_begin, &base, &entry_offset, &begin, &end);
        if (pair == list_pair::end_of_list) break;
        if (pair == list_pair::new_base) continue;
        if (pair == list_pair::cut_short) {
          warn("Range list starting at offset 0x%x is not terminated.\n", offset);
          break;
        }
        printf("    %8.8x ", entry_offset);
        print_list_range(begin, end, base, pointer_size);
        finish_list_entry(begin, end);
      }
      previous_end = static_cast<uint32_t>(in.p - section_begin);
    }
  }
  printf("\n");
  return 1;
}
