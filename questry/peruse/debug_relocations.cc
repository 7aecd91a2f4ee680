// The addends of a relocatable object's RELA relocations, stored into a loaded debugging
// section so that its displays show the offsets and addresses the entries stand for. Only
// the addend is stored, not the symbol's value.
#include <cstring>
#include <vector>

#include "questry/peruse/debug_sections.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/report.h"

namespace {

// The 64-bit data relocations that debugging sections of 64-bit objects carry: absolute,
// pc-relative and thread-local offsets, by machine.
bool is_eight_byte_relocation(unsigned machine, uint32_t type) {
  switch (machine) {
    case EM_X86_64:  // 64, DTPOFF64, PC64
      return type == 1 || type == 17 || type == 24;
    case EM_AARCH64:  // ABS64, PREL64, TLS_DTPREL64
      return type == 257 || type == 260 || type == 1029;
    case EM_PPC64:  // ADDR64, UADDR64, REL64, DTPREL64
      return type == 38 || type == 43 || type == 44 || type == 78;
    case EM_SPARCV9:  // 64, DISP64, UA64, TLS_DTPOFF64
      return type == 32 || type == 46 || type == 54 || type == 77;
    case EM_MIPS:  // 64, TLS_DTPREL64
      return type == 18 || type == 41;
    case EM_S390:  // 64, PC64
      return type == 22 || type == 23;
    case EM_ALPHA:  // REFQUAD, SREL64, DTPREL64
      return type == 2 || type == 11 || type == 33;
    case EM_IA_64:  // DIR64, PCREL64, SEGREL64, SECREL64 and DTPREL64, MSB and LSB
      return type == 38 || type == 39 || type == 78 || type == 79 || type == 94 ||
             type == 95 || type == 102 || type == 103 || type == 182 || type == 183;
  }
  return false;
}

// The bytes a relocation's addend fills: the 8-byte field of a 64-bit data relocation of a
// 64-bit object, 4 bytes for every other relocation.
int addend_width(uint64_t info) {
  if (is_32bit_elf) return 4;
  const unsigned machine = elf_header.machine;
  uint32_t type = machine == EM_MIPS || machine == EM_SPARCV9 ? info & 0xff : lo32(info);
  return is_eight_byte_relocation(machine, type) ? 8 : 4;
}

}  // namespace

void apply_debug_relocations(FILE* file, debug_section_row* row, size_t target) {
  for (const elf_section_header& rela : section_headers) {
    if (rela.type != SHT_RELA || rela.size == 0) continue;
    if (section_at(rela.info) != static_cast<int64_t>(target)) continue;
    int64_t linked = section_at(rela.link);
    if (linked < 0) continue;
    std::vector<elf_relocation> relocs;
    if (!read_rela_entries(file, rela.offset, rela.size, &relocs)) return;
    std::vector<elf_symbol> symbols;
    const elf_section_header& symtab = section_headers[linked];
    if (!read_symbols(file, symtab, &symbols)) return;
    for (const elf_relocation& r : relocs) {
      uint64_t info = r.info;
      if (!is_32bit_elf && elf_header.machine == EM_MIPS && elf_header.ident[5] != 2)
        info = mips64_le_info(info);
      const int width = addend_width(info);
      // The test is written so that a huge offset cannot wrap past the check.
      if (row->size < static_cast<uint64_t>(width) || r.offset > row->size - width) {
        warn("skipping invalid relocation offset 0x%x in section %s\n", lo32(r.offset),
             row->name);
        continue;
      }
      uint64_t symbol_index = is_32bit_elf ? lo32(info) >> 8 : info >> 32;
      if (symbol_index != 0) {
        if (symbol_index >= symbols.size()) {
          warn("skipping relocation with bad symbol index %u in section %s\n",
               lo32(symbol_index), row->name);
          continue;
        }
        unsigned type = symbols[symbol_index].info & 0xf;
        if (type != 3 && type != 1) {
          warn("skipping unexpected symbol type %s in relocation in section .rela%s\n",
               symbol_type_name(type), row->name);
          continue;
        }
      }
      store_value(row->start + r.offset, r.addend, width);
    }
    return;
  }
}
