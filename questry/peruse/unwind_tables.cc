// Symbols and segments for the unwind displays.
#include "questry/peruse/unwind_tables.h"

#include <algorithm>
#include <cstring>

#include "questry/peruse/names.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"

// Supplies the unwind displays with function names, segment bases and relocated addresses. Loading
// keeps a symbol table together with the string table its names index, then builds value-sorted
// lists of its named functions. The lookup searches those lists by halving, so loading must come
// first. Relocations use the same symbols by index and mark each address with a section key, which
// later limits the lookup to functions of that section. Range printing joins these parts, naming
// the start address and showing both ends.
void load_unwind_symbols(FILE* file, unwind_symbols* out) {
  for (const elf_section_header& section : section_headers) {
    if (section.type != SHT_SYMTAB) continue;
    if (section.link >= section_headers.size()) continue;
    std::vector<elf_symbol> symbols;
    if (!read_symbols(file, section, &symbols)) continue;
    const elf_section_header& strtab = section_headers[section.link];
    file_block strings = read_block(file, strtab.offset, strtab.size, 1, "string table");
    out->symbols = std::move(symbols);
    out->strings = std::move(strings);
    // A zero length makes every name offset out of range, so the lookup answers "<corrupt>" and
    // never touches the null strings.
    out->strings_length = out->strings != nullptr ? strtab.size : 0;
  }
  out->all_functions.clear();
  out->functions_by_section.clear();
  for (uint32_t i = 0; i < out->symbols.size(); ++i) {
    const elf_symbol& symbol = out->symbols[i];
    // Type 2 in the low four bits is a function; a name offset of 0 means it has no name.
    if ((symbol.info & 0xf) != 2 || symbol.name == 0) continue;
    out->all_functions.push_back(i);
  }
  // Equal values keep table order, so the first of them wins as in a plain scan.
  std::stable_sort(out->all_functions.begin(), out->all_functions.end(),
                   [&](uint32_t a, uint32_t b) {
                     return out->symbols[a].value < out->symbols[b].value;
                   });
  // Walking the sorted list leaves each section's list sorted by value too, as the binary searches
  // need.
  for (uint32_t i : out->all_functions)
    out->functions_by_section[unwind_section_key(out->symbols[i])].push_back(i);
}

void nearest_function_symbol(const unwind_symbols& table, relocated_address address,
                             const char** name, uint64_t* offset) {
  *name = nullptr;
  *offset = address.offset;
  // An address without a section is compared with all functions; one with a section only with
  // functions that share its key, since values in different sections of a relocatable object
  // overlap.
  const std::vector<uint32_t>* candidates = &table.all_functions;
  if (address.section != 0) {
    auto found = table.functions_by_section.find(address.section);
    if (found == table.functions_by_section.end()) return;
    candidates = &found->second;
  }
  // The last symbol whose value is not above the address, then back to the first of its
  // value.
  auto above = std::upper_bound(candidates->begin(), candidates->end(), address.offset,
                                [&](uint64_t value, uint32_t i) {
                                  return value < table.symbols[i].value;
                                });
  // Every candidate starts above the address, so none can contain it.
  if (above == candidates->begin()) return;
  uint64_t value = table.symbols[*(above - 1)].value;
  // With values 0x100, 0x200, 0x200, 0x300 and address 0x250, `above` is at 0x300 and the value is
  // 0x200; this search goes back to the first 0x200, and the offset is 0x50.
  auto first = std::lower_bound(candidates->begin(), above, value,
                                [&](uint32_t i, uint64_t v) { return table.symbols[i].value < v; });
  uint64_t distance = address.offset - value;
  if (distance >= 0x100000) return;
  const elf_symbol& symbol = table.symbols[*first];
  *name = symbol.name < table.strings_length
              ? reinterpret_cast<const char*>(table.strings.get()) + symbol.name
              : "<corrupt>";
  *offset = distance;
}

uint64_t unwind_segment_base(FILE* file, const elf_section_header& section) {
  // The program headers are read only when first needed; if that fails the base is 0 and addresses
  // stay as stored.
  if (!have_program_headers && !read_program_headers(file)) return 0;
  for (const elf_program_header& segment : program_headers) {
    if (segment.type != PT_LOAD) continue;
    if (section.addr >= segment.vaddr && section.addr + section.size <= segment.vaddr + segment.memsz)
      return segment.vaddr;
  }
  return 0;
}

void print_unwind_range(const unwind_symbols& table, relocated_address start,
                        relocated_address end) {
  const char* name;
  uint64_t offset;
  nearest_function_symbol(table, start, &name, &offset);
  fputs("\n<", stdout);
  // Only the start address is named. With no function near it the brackets stay empty, and a zero
  // offset is left out.
  if (name != nullptr) {
    fputs(name, stdout);
    if (offset != 0) printf("+%x", lo32(offset));
  }
  fputs(">: [", stdout);
  print_address_value(start.offset, PRINT_PREFIX_HEX);
  fputc('-', stdout);
  print_address_value(end.offset, PRINT_PREFIX_HEX);
  fputc(']', stdout);
}

void apply_unwind_relocations(
    FILE* file, size_t position, const unwind_symbols& symbols, unsigned machine,
    const char* expected_type, uint64_t entry_size, size_t entry_count,
    const std::function<relocated_address*(size_t index, uint64_t offset)>& field_of) {
  const size_t expected_length = strlen(expected_type);
  for (const elf_section_header& rela : section_headers) {
    // A relocation section names the section it modifies in its info field, so the ones for other
    // sections are passed over.
    if (rela.type != SHT_RELA || section_at(rela.info) != static_cast<int64_t>(position)) continue;
    std::vector<elf_relocation> relocs;
    if (!read_rela_entries(file, rela.offset, rela.size, &relocs)) continue;
    for (const elf_relocation& r : relocs) {
      // 32-bit objects keep the type in the low 8 bits and the symbol above it, 64-bit ones split
      // the field in halves: a 32-bit info of 0x521 is type 0x21, symbol 5.
      uint32_t type = is_32bit_elf ? lo32(r.info) & 0xff : lo32(r.info);
      uint64_t symbol_index = is_32bit_elf ? lo32(r.info) >> 8 : r.info >> 32;
      const char* name = relocation_type_name(machine, type);
      char number[16];
      if (name == nullptr) {
        snprintf(number, sizeof number, "0x%x", type);
        name = number;
      }
      // Comparing only the prefix accepts the variants for each width and byte order, such as
      // R_IA64_SEGREL64LSB.
      if (strncmp(name, expected_type, expected_length) != 0) {
        warn("Skipping unexpected relocation type %s\n", name);
        continue;
      }
      // With 24-byte entries, offset 56 is entry 2, byte 8 within it. Both indexes come from the
      // file and must be checked before use.
      uint64_t i = r.offset / entry_size;
      if (i >= entry_count || symbol_index >= symbols.symbols.size()) {
        warn("Skipping relocation at offset 0x%x outside the unwind entries or with a bad "
             "symbol\n", lo32(r.offset));
        continue;
      }
      relocated_address* target = field_of(static_cast<size_t>(i), r.offset % entry_size);
      if (target == nullptr) continue;
      const elf_symbol& symbol = symbols.symbols[symbol_index];
      target->section = unwind_section_key(symbol);
      // The symbol's value and the addend are added to what the table already held, while the
      // section key is replaced.
      target->offset += symbol.value + r.addend;
    }
  }
}
