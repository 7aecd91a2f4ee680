// Library lists of prelinked objects.
#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/value_print.h"

// Prints the entries of SHT_GNU_LIBLIST sections when architecture-specific output is wanted.
// Library names come from the string table that the section links to. A section that cannot be
// read, has no usable link or has another entry size is skipped, and the result is true in each
// case.
bool display_library_list(FILE* file) {
  if (!want_arch_specific) return true;
  for (const elf_section_header& s : section_headers) {
    if (s.type != SHT_GNU_LIBLIST) continue;
    int64_t linked = section_at(s.link);
    if (linked < 0) continue;
    file_block list = read_block(file, s.offset, s.size, 1, "liblist");
    if (list == nullptr) continue;
    const elf_section_header& strtab = section_headers[linked];
    file_block strings = read_block(file, strtab.offset, strtab.size, 1, "liblist string table");
    if (strings == nullptr || s.entsize != 20) continue;
    // Division rounds down, so the loop stays inside the block: 50 bytes give two entries and the
    // last 10 bytes are ignored.
    uint64_t count = s.size / 20;
    printf("\nLibrary list section '%s' contains %u entries:\n", section_name(s), lo32(count));
    printf("     Library              Time Stamp          Checksum   Version Flags\n");
    for (uint64_t i = 0; i < count; ++i) {
      const unsigned char* e = list.get() + 20 * i;
      uint32_t name = fetch_value(e, 4);
      uint32_t stamp = fetch_value(e + 4, 4);
      uint32_t checksum = fetch_value(e + 8, 4);
      uint32_t version = fetch_value(e + 12, 4);
      uint32_t flags = fetch_value(e + 16, 4);
      const char* text = string_at(strings, strtab.size, name);
      printf("%3u: ", lo32(i));
      // Without wide output a long name is cut at 20 characters to keep the columns aligned.
      printf(want_wide ? "%-20s" : "%-20.20s", text != nullptr ? text : "<corrupt>");
      printf(" %s %#010x %-7lld %-7lld\n", utc_time_text(stamp), checksum,
             field_decimal(version), field_decimal(flags));
    }
  }
  return true;
}
