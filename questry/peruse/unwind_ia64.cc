// The IA-64 unwind tables: each table with its info section, the segment-relative
// relocations of a relocatable object applied, and every entry's descriptors decoded.
#include <cstring>
#include <string>
#include <vector>

#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/report.h"
#include "questry/peruse/unwind_tables.h"
#include "questry/peruse/value_print.h"

namespace {

// Prints the IA-64 unwind tables, which are found by section type. Each table is paired with the
// info section that holds its descriptors, then its entries are read as three addresses, biased by
// the segment base and corrected by relocations. Only then is each entry shown: its info address
// is turned into an offset within the info section, the 8-byte header there is split up, and the
// descriptors after it are decoded one by one. The region kind and length pass from one descriptor
// to the next within an entry and start afresh for the next entry.
constexpr uint32_t SHT_IA_64_UNWIND = 0x70000001;
constexpr uint64_t SHF_GROUP = 0x200;

struct ia64_entry {
  relocated_address start, end, info;
};

void print_section_label(const elf_section_header& section) {
  // Without section names the number in the name field stands in for the name.
  if (string_table != nullptr)
    printf("'%s'", section_name(section));
  else
    printf("%lld", field_decimal(section.name));
}

// The member named ".IA_64.unwind_info" of the group that holds the table at `position`.
const elf_section_header* group_info_section(FILE* file, size_t position) {
  for (const elf_section_header& group : section_headers) {
    // The first 4-byte word of a group holds its flags and the members follow, so the scans start
    // at 4 and a group shorter than one word is skipped.
    if (group.type != SHT_GROUP || group.size < 4) continue;
    file_block words = read_block(file, group.offset, group.size, 1, nullptr);
    if (words == nullptr) continue;
    // Membership is settled in a pass of its own because the info section may be listed before the
    // table.
    bool member = false;
    for (uint64_t at = 4; at + 4 <= group.size; at += 4)
      if (fetch_value(words.get() + at, 4) == position) member = true;
    if (!member) continue;
    for (uint64_t at = 4; at + 4 <= group.size; at += 4) {
      int64_t index = section_at(fetch_value(words.get() + at, 4));
      if (index >= 0 && strcmp(section_name(section_headers[index]), ".IA_64.unwind_info") == 0)
        return &section_headers[index];
    }
    // The first group that contains the table decides the result; later groups are not tried.
    return nullptr;
  }
  return nullptr;
}

const elf_section_header* find_info_section(FILE* file, size_t position) {
  const elf_section_header& table = section_headers[position];
  const char* name = section_name(table);
  // Group membership comes first, since several groups can each hold an info section of the same
  // name and a lookup by name could not tell them apart.
  if (table.flags & SHF_GROUP) return group_info_section(file, position);
  std::string wanted;
  // The suffix after the 22-character prefix is kept: ".gnu.linkonce.ia64unw.foo" leads to
  // ".gnu.linkonce.ia64unwi.foo".
  if (strncmp(name, ".gnu.linkonce.ia64unw.", 22) == 0) {
    wanted = std::string(".gnu.linkonce.ia64unwi.") + (name + 22);
  } else {
    // ".IA_64.unwind.text" leads to ".IA_64.unwind_info.text"; a name without the prefix falls
    // back to plain ".IA_64.unwind_info".
    const char* rest = strncmp(name, ".IA_64.unwind", 13) == 0 ? name + 13 : "";
    wanted = std::string(".IA_64.unwind_info") + rest;
  }
  return section_by_name(wanted.c_str());
}

void display_entry(const ia64_entry& entry, uint64_t segment_base,
                   const elf_section_header& info_section, const file_block& info,
                   const unwind_symbols& symbols) {
  print_unwind_range(symbols, entry.start, entry.end);
  // The segment base was added when the entry was read, so it is taken off again to show the
  // segment-relative value.
  printf(", info at +0x%x\n", lo32(entry.info.offset - segment_base));
  uint64_t at = entry.info.offset;
  // A relocated info address is relative to its symbol's section, so that section's address is
  // added before the info section's own address is subtracted. Without a relocation the value is
  // already a virtual address.
  if (entry.info.section != 0) {
    int64_t position = section_at(entry.info.section);
    if (position >= 0) at += section_headers[position].addr;
  }
  at -= info_section.addr;
  // An address below the info section wraps to a huge unsigned offset and fails the size test.
  // That test must precede the subtraction, which could otherwise wrap too. With a size of 0x40,
  // offset 0x3c leaves 4 bytes, too few for the header.
  if (info == nullptr || at >= info_section.size || info_section.size - at < 8) {
    printf("\tThe info block lies outside the unwind info section.\n");
    return;
  }
  const unsigned char* head = info.get() + at;
  // The header packs the version in the top 16 bits, flags in the next 16 and the length, in
  // address-sized words, in the low 32. 0x0001000300000002 is version 1 with both handlers and,
  // with 8-byte addresses, 16 bytes of descriptors.
  uint64_t stamp = fetch_value(head, 8);
  unsigned version = static_cast<unsigned>(stamp >> 48);
  unsigned flags = static_cast<unsigned>((stamp >> 32) & 0xffff);
  uint64_t length = stamp & 0xffffffff;
  printf("  v%u, flags=0x%x (%s%s), len=%u bytes\n", version, flags, flags & 1 ? " ehandler" : "",
         flags & 2 ? " uhandler" : "", lo32(length * eh_address_size));
  if (version != 1) {
    printf("\tUnknown version.\n");
    return;
  }
  // The decoder's limit is the end of the block, or the end of the section when the stated length
  // runs past it.
  const unsigned char* end = info.get() + info_section.size;
  uint64_t block = 8 + length * eh_address_size;
  if (block < info_section.size - at) end = head + block;
  int region = 0;
  uint64_t region_length = 0;
  // Each call consumes at least one byte or returns end, so the loop finishes even on unknown
  // codes.
  for (const unsigned char* p = head + 8; p < end;)
    p = ia64_unwind_decode_one(p, end, &region, &region_length);
}

}  // namespace

bool display_ia64_unwind(FILE* file) {
  size_t tables = 0;
  for (const elf_section_header& s : section_headers)
    if (s.type == SHT_IA_64_UNWIND) ++tables;
  if (tables == 0) {
    printf("\nThere are no unwind sections in this file.\n");
    return true;
  }
  unwind_symbols symbols;
  load_unwind_symbols(file, &symbols);
  const uint64_t entry_size = 3 * static_cast<uint64_t>(eh_address_size);

  for (size_t position = 0; position < section_headers.size(); ++position) {
    const elf_section_header& table = section_headers[position];
    if (table.type != SHT_IA_64_UNWIND) continue;
    const elf_section_header* info_section = find_info_section(file, position);
    if (info_section == nullptr) {
      printf("\nCould not find unwind info section for ");
      print_section_label(table);
      continue;
    }
    // If this read fails the ranges are still listed, and display_entry reports each info block as
    // outside the section.
    file_block info = read_block(file, info_section->offset, info_section->size, 1,
                                 "unwind info");
    printf("\nUnwind section ");
    print_section_label(table);
    printf(" at offset 0x%x contains %u entries:\n", lo32(table.offset),
           lo32(table.size / entry_size));

    std::vector<ia64_entry> entries;
    uint64_t segment_base = unwind_segment_base(file, table);
    file_block data = read_block(file, table.offset, table.size, 1, "unwind table");
    if (data != nullptr) {
      uint64_t count = table.size / entry_size;
      entries.resize(count);
      for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* e = data.get() + i * entry_size;
        entries[i].start = {0, fetch_value(e, eh_address_size) + segment_base};
        entries[i].end = {0, fetch_value(e + eh_address_size, eh_address_size) + segment_base};
        entries[i].info = {0, fetch_value(e + 2 * eh_address_size, eh_address_size) +
                                  segment_base};
      }
    }
    // Each entry is three addresses: start, end and the unwind information.
    const uint64_t field_size = eh_address_size;
    apply_unwind_relocations(file, position, symbols, EM_IA_64, "R_IA64_SEGREL",
                             3 * field_size, entries.size(), [&](size_t i, uint64_t offset) {
                               // The offset is below three fields, so the default case is the
                               // third address, the info one.
                               switch (offset / field_size) {
                                 case 0: return &entries[i].start;
                                 case 1: return &entries[i].end;
                                 default: return &entries[i].info;
                               }
                             });
    for (const ia64_entry& entry : entries)
      display_entry(entry, segment_base, *info_section, info, symbols);
  }
  return true;
}
