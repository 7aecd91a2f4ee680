// Symbols and segments for the unwind displays.
#include "questry/peruse/unwind_tables.h"

#include <algorithm>

#include "questry/peruse/value_print.h"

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
    out->strings_length = out->strings != nullptr ? strtab.size : 0;
  }
  out->all_functions.clear();
  out->functions_by_section.clear();
  for (uint32_t i = 0; i < out->symbols.size(); ++i) {
    const elf_symbol& symbol = out->symbols[i];
    if ((symbol.info & 0xf) != 2 || symbol.name == 0) continue;
    out->all_functions.push_back(i);
  }
  // Equal values keep table order, so the first of them wins as in a plain scan.
  std::stable_sort(out->all_functions.begin(), out->all_functions.end(),
                   [&](uint32_t a, uint32_t b) {
                     return out->symbols[a].value < out->symbols[b].value;
                   });
  for (uint32_t i : out->all_functions)
    out->functions_by_section[out->symbols[i].shndx].push_back(i);
}

void nearest_function_symbol(const unwind_symbols& table, relocated_address address,
                             const char** name, uint64_t* offset) {
  *name = nullptr;
  *offset = address.offset;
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
  if (above == candidates->begin()) return;
  uint64_t value = table.symbols[*(above - 1)].value;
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
