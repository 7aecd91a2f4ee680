// The PA-RISC unwind tables: each entry's code range and the flags and frame size of its two
// descriptor words.
#include <cstring>
#include <vector>

#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/report.h"
#include "questry/peruse/unwind_tables.h"

namespace {

// Prints the PA-RISC unwind tables, which are found by section name. A first pass counts them, so
// the symbols are loaded once and only when there is a table to show. Each table is then read into
// entries, relocations are applied to the start and end addresses in place, and only after that
// are the entries printed, because naming a range needs the relocated section and offset. The two
// descriptor words are printed from the highest bits down, with numeric fields placed between the
// flag names.
struct hppa_entry {
  relocated_address start, end;
  uint32_t word1, word2;
};

// Flag names of the first word from bit 31 down; null marks a field printed otherwise.
struct flag_bit {
  int bit;
  const char* name;
};
const flag_bit first_word_flags[] = {
    {31, "Cannot_unwind"}, {30, "Millicode"}, {29, "Millicode_save_sr0"}, {25, "Entry_SR"},
};
// The first word's flags are split in two because the Entry_FR and Entry_GR numbers occupy bits 24
// to 16 and print between the halves. Bits 28 to 26 and bit 5 have no row, so they print nothing
// when set.
const flag_bit first_word_rest[] = {
    {15, "Args_stored"}, {14, "Variable_Frame"}, {13, "Separate_Package_Body"},
    {12, "Frame_Extension_Millicode"}, {11, "Stack_Overflow_Check"},
    {10, "Two_Instruction_SP_Increment"}, {9, "Ada_Region"}, {8, "cxx_info"},
    {7, "cxx_try_catch"}, {6, "sched_entry_seq"}, {4, "Save_SP"}, {3, "Save_RP"},
    {2, "Save_MRP_in_frame"}, {1, "extn_ptr_defined"}, {0, "Cleanup_defined"},
};
const flag_bit second_word_flags[] = {
    {31, "MPE_XL_interrupt_marker"}, {30, "HP_UX_interrupt_marker"}, {29, "Large_frame"},
    {28, "Pseudo_SP_Set"},
};

// Names appear in array order, not bit order, so the rows must stay sorted by falling bit. Each
// bit must be below 32 for the shift to be defined.
void print_flags(uint32_t word, const flag_bit* flags, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (word & (1u << flags[i].bit)) printf("%s ", flags[i].name);
}

}  // namespace

bool display_parisc_unwind(FILE* file) {
  // Tables are recognised by name alone, so without section names there is nothing to look for;
  // this is not treated as a failure.
  if (string_table == nullptr) return true;
  size_t tables = 0;
  for (const elf_section_header& s : section_headers)
    if (strcmp(section_name(s), ".PARISC.unwind") == 0) ++tables;
  if (tables == 0) {
    printf("\nThere are no unwind sections in this file.\n");
    return true;
  }
  unwind_symbols symbols;
  load_unwind_symbols(file, &symbols);

  for (size_t position = 0; position < section_headers.size(); ++position) {
    const elf_section_header& table = section_headers[position];
    if (strcmp(section_name(table), ".PARISC.unwind") != 0) continue;
    printf("\nUnwind section '%s' at offset 0x%x contains %u entries:\n", section_name(table),
           lo32(table.offset), lo32(table.size / (2 * eh_address_size + 8)));
    uint64_t segment_base = unwind_segment_base(file, table);
    std::vector<hppa_entry> entries;
    file_block data = read_block(file, table.offset, table.size, 1, "unwind table");
    // After a failed read the entries stay empty, so the relocation and print steps below have
    // nothing to work on.
    if (data != nullptr) {
      uint64_t count = table.size / 16;
      entries.resize(count);
      for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* e = data.get() + i * 16;
        // Section 0 means no relocation has touched the address yet; the symbol lookup then
        // searches the functions of all sections.
        entries[i].start = {0, fetch_value(e, 4) + segment_base};
        entries[i].end = {0, fetch_value(e + 4, 4) + segment_base};
        entries[i].word1 = lo32(fetch_value(e + 8, 4));
        entries[i].word2 = lo32(fetch_value(e + 12, 4));
      }
    }
    // Each 16-byte entry holds the start and end address; the flag words are not relocated.
    apply_unwind_relocations(file, position, symbols, EM_PARISC, "R_PARISC_SEGREL", 16,
                             entries.size(), [&](size_t i, uint64_t offset) {
                               // With 4-byte addresses, offset 0 selects start and offset 4
                               // selects end, while 8 and 12 give null and leave the descriptor
                               // words alone.
                               uint64_t field = offset / eh_address_size;
                               return field == 0   ? &entries[i].start
                                      : field == 1 ? &entries[i].end
                                                   : nullptr;
                             });
    for (const hppa_entry& entry : entries) {
      print_unwind_range(symbols, entry.start, entry.end);
      printf("\n\t");
      print_flags(entry.word1, first_word_flags, 4);
      // For word1 = 0x00430000 this gives Entry_FR=2 (bits 24 to 21) and Entry_GR=3 (bits 20 to
      // 16). A zero field is left out of the line.
      unsigned entry_fr = (entry.word1 >> 21) & 0xf;
      unsigned entry_gr = (entry.word1 >> 16) & 0x1f;
      if (entry_fr != 0) printf("Entry_FR=%d ", entry_fr);
      if (entry_gr != 0) printf("Entry_GR=%d ", entry_gr);
      print_flags(entry.word1, first_word_rest, sizeof first_word_rest / sizeof first_word_rest[0]);
      print_flags(entry.word2, second_word_flags, 4);
      // The low 27 bits are printed as stored, without scaling: word2 = 0x20000010 prints
      // "Large_frame Total_frame_size=16".
      unsigned frame_size = entry.word2 & 0x7ffffff;
      if (frame_size != 0) printf("Total_frame_size=%d ", frame_size);
    }
    printf("\n");
  }
  return true;
}
