// Section groups: prints each group with its members and builds the section-to-group map.
#include <vector>

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"

// Resolves the group sections of the current object and records which group holds a given section.
// For each group it follows sh_link to a symbol table, takes the signature symbol selected by
// sh_info, then walks the group's words, recording members as it goes. It needs the section
// headers loaded first, and runs for the unwind display as well as the group display, though only
// the latter prints the groups. The map stores indexes into the list of groups, so the two are
// cleared together.
struct section_group {
  uint64_t group_position;
  std::vector<uint64_t> members;  // in the order read; the newest is the list's head
};

static std::vector<section_group> section_groups;
static std::vector<int64_t> section_to_group;  // index into section_groups, -1 for none
static bool section_zero_reported;              // once per run

// The display appends to section_groups and returns early for an object without groups, so without
// this call one object's records would still be there for the next.
void free_section_groups() {
  section_groups.clear();
  section_to_group.clear();
}

// A group that fails a check is skipped and the loop goes on. False is returned only when the file
// header counts sections but their headers are not loaded.
bool display_section_groups(FILE* file) {
  if (!want_unwind && !want_section_groups) return true;
  if (elf_header.shnum == 0) {
    if (want_section_groups) printf("\nThere are no sections in this file.\n");
    return true;
  }
  if (section_headers.empty()) {
    error("Section headers are not available!\n");
    return false;
  }
  const size_t count = section_headers.size();
  size_t group_count = 0;
  for (const elf_section_header& s : section_headers)
    if (s.type == SHT_GROUP) ++group_count;
  if (group_count == 0) {
    if (want_section_groups) printf("\nThere are no section groups in this file.\n");
    return true;
  }
  section_to_group.assign(count, -1);
  section_groups.reserve(group_count);

  // Groups usually share one symbol table and one string table, so the last one loaded of each is
  // kept, keyed by its section position.
  int64_t symtab_position = -1;
  std::vector<elf_symbol> symbols;
  uint64_t symbol_count = 0;
  int64_t strtab_position = -1;
  file_block strings;
  uint64_t strings_length = 0;

  for (size_t i = 0; i < count; ++i) {
    const elf_section_header& group = section_headers[i];
    if (group.type != SHT_GROUP) continue;
    const char* group_name = section_name(group);
    int64_t linked = section_at(group.link);
    if (linked < 0 || section_headers[linked].type != SHT_SYMTAB) {
      error("Bad sh_link in group section `%s'\n", group_name);
      continue;
    }
    // The position is set only after a successful read, so a failed table is never taken for the
    // loaded one and the next group tries again.
    if (linked != symtab_position) {
      symtab_position = -1;
      const elf_section_header& symtab = section_headers[linked];
      if (!read_symbols(file, symtab, &symbols)) continue;
      symtab_position = linked;
      symbol_count = symtab.entsize ? symtab.size / symtab.entsize : 0;
    }
    if (group.info >= symbol_count || group.info >= symbols.size()) {
      error("Bad sh_info in group section `%s'\n", group_name);
      continue;
    }
    const elf_symbol& signature = symbols[group.info];
    const char* signature_name;
    // Type 3 is a section symbol, which is shown under the name of the section it stands for
    // instead of its own name.
    if ((signature.info & 0xf) == 3) {
      int64_t position = symbol_section(signature);
      if (position == 0) {
        error("Bad sh_info in group section `%s'\n", group_name);
        continue;
      }
      signature_name = position > 0 ? section_name(section_headers[position]) : "<corrupt>";
    } else {
      int64_t strings_at = section_at(section_headers[symtab_position].link);
      if (strings_at != strtab_position) {
        strings.reset();
        strings_length = 0;
        strtab_position = strings_at;
        if (strings_at >= 0) {
          const elf_section_header& strtab = section_headers[strings_at];
          strings = read_block(file, strtab.offset, strtab.size, 1, "string table");
          if (strings != nullptr) strings_length = strtab.size;
        }
      }
      const char* text = string_at(strings, strings_length, signature.name);
      signature_name = text != nullptr ? text : "<corrupt>";
    }
    file_block data = read_block(file, group.offset, group.size, 1, "section data");
    if (data == nullptr) continue;
    // The first word holds the flags and the rest are members: size 12 with entry size 4 gives 3
    // entries, shown as 2 sections.
    uint64_t entries = group.entsize ? group.size / group.entsize : 0;
    if (entries == 0 || group.size < 4) continue;
    // Members are 4-byte words whatever the entry size says.
    uint64_t words = group.size / 4;
    if (entries > words) entries = words;
    uint32_t flags = fetch_value(data.get(), 4);
    char flags_text[40];
    if (flags == 1)
      snprintf(flags_text, sizeof flags_text, "COMDAT");
    else
      snprintf(flags_text, sizeof flags_text, "[<unknown>: 0x%x]", flags);
    if (want_section_groups) {
      printf("\n%s group section [%5u] `%s' [%s] contains %u sections:\n", flags_text,
             static_cast<unsigned>(i), group_name, signature_name,
             static_cast<unsigned>(entries - 1));
      printf("   [Index]    Name\n");
    }
    // Skipped groups get no record, so an index here can differ from the section's position;
    // group_position keeps the latter for messages.
    section_groups.push_back(section_group{i, {}});
    const int64_t this_group = static_cast<int64_t>(section_groups.size() - 1);
    for (uint64_t j = 1; j < entries; ++j) {
      uint32_t member = fetch_value(data.get() + 4 * j, 4);
      int64_t position = section_at(member);
      if (position < 0) {
        error("section [%5u] in group section [%5u] > maximum section [%5u]\n", member,
              static_cast<unsigned>(i), static_cast<unsigned>(count - 1));
        continue;
      }
      // The first group to claim a section keeps it. Section 0 is the exception: it is reported
      // once, then moved to the newer group.
      if (section_to_group[position] >= 0) {
        if (member != 0) {
          error("section [%5u] in group section [%5u] already in group section [%5u]\n",
                member, static_cast<unsigned>(i),
                static_cast<unsigned>(section_groups[section_to_group[position]].group_position));
          continue;
        }
        if (!section_zero_reported) {
          error("section 0 in group section [%5u]\n",
                static_cast<unsigned>(section_groups[section_to_group[position]].group_position));
          section_zero_reported = true;
        }
      }
      section_to_group[position] = this_group;
      if (want_section_groups) printf("   [%5u]   %s\n", member, section_name_at(position));
      section_groups[this_group].members.push_back(static_cast<uint64_t>(position));
    }
  }
  return true;
}
