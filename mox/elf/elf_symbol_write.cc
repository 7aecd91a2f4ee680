// Writing the symbol table of an output: section symbols, the local-then-global order, the
// string table, and the index a relocation's symbol gets in the written table.

#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_copy.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_symbols.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/number.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

mox_section* effective_output_section(mox_section* s) {
  return s->output_section != nullptr ? s->output_section : s;
}

// Strings of a new symbol string table before any symbol's name: the empty string.
constexpr uint32_t symbol_strings_before_names = 1;

// Whether section symbols get names in the back end's tables.
bool section_symbols_named(mox_descriptor& d) {
  const elf_backend_record* back_end = elf_backend_of(d);
  return back_end->label_section_symbols_hook != nullptr &&
         back_end->label_section_symbols_hook(d);
}

// Whether a symbol's entry names it in the string table.
bool gets_name(const mox_symbol* sym, bool name_sections) {
  bool is_section_symbol = (sym->flags & SYM_SECTION) != 0;
  return !(is_section_symbol && !(sym->flags & SYM_GLOBAL) && !name_sections) &&
         sym->name != nullptr && *sym->name != '\0';
}

bool is_common_entry(const mox_symbol* sym) {
  return (sym->section->flags & SEC_COMMON) && !(sym->flags & SYM_SECTION);
}

// The number here of the relocation section that holds the relocations a relocation
// section of `input` held (header slot `slot` there), or 0 when this output writes none for
// them. The library keeps an input's relocation sections with the sections they relocate,
// so a symbol read from one (a relocatable link writes a section symbol for every section)
// lies in the absolute section and keeps the input's number.
uint32_t relocation_section_index(mox_descriptor& d, mox_descriptor& input, uint32_t slot) {
  const elf_file_data* in = elf_data(input);
  if (slot >= in->section_slot_count || in->section_headers == nullptr) return 0;
  const elf_internal_section_header* h = in->section_headers[slot];
  if (h == nullptr || (h->type != SHT_REL && h->type != SHT_RELA)) return 0;
  mox_section* relocated = _mox_elf_section_for_index(input, h->info);
  const elf_section_record* rec =
      relocated != nullptr && relocated->owner == &input ? elf_section_data(relocated) : nullptr;
  if (rec == nullptr) return 0;
  const bool second = rec->second_reloc_header == h;
  if (rec->reloc_header != h && !second) return 0;
  const mox_section* o = relocated->output_section;
  if (o == nullptr || o->owner != &d || o->private_data == nullptr || !(o->flags & SEC_RELOC)) {
    return 0;
  }
  const elf_section_record* out = elf_section_data(o);
  return second && out->second_reloc_index != 0 ? out->second_reloc_index : out->reloc_index;
}

// The section index of an entry for a symbol in the absolute section, or -1 when it names a
// section this output does not have: a table the output lacks, or a section that the file
// the symbol was read from has and the library holds as no section of its own; of those,
// only a relocation section has a counterpart here, when this output relocates the same
// section. Such a symbol stands for nothing in this file and is not written.
int64_t absolute_entry_index(mox_descriptor& d, mox_symbol* sym, const elf_symbol_record& rec) {
  const elf_file_data* ed = elf_data(d);
  const uint32_t own = rec.internal.section_index;
  uint32_t table;
  switch (own) {
    case ELF_PLACEHOLDER_SYMTAB: table = ed->symtab_index; break;
    case ELF_PLACEHOLDER_DYNSYM: table = ed->dynsym_index; break;
    case ELF_PLACEHOLDER_STRTAB: table = ed->strtab_index; break;
    case ELF_PLACEHOLDER_SHSTRTAB: table = ed->shstrtab_index; break;
    case ELF_PLACEHOLDER_SHNDX: table = ed->symtab_shndx_index; break;
    case 0: return _mox_elf_section_index(d, sym->section);
    default:
      // Reserved numbers mean the same everywhere; a number of this file's own is its own.
      if (elf_index_is_reserved(own) || sym->owner == &d || sym->owner == nullptr ||
          !elf_is_elf_file(*sym->owner)) {
        return own;
      }
      table = relocation_section_index(d, *sym->owner, own);
      break;
  }
  return table != 0 ? static_cast<int64_t>(table) : int64_t{-1};
}

// Whether a symbol read from another ELF file has a section index past that file's sections:
// an invalid index, which the reader left on a symbol of the absolute section.
bool index_past_input_sections(mox_descriptor& d, const mox_symbol* sym,
                               const elf_symbol_record& rec) {
  const uint32_t own = rec.internal.section_index;
  if (elf_index_is_reserved(own) || sym->owner == &d || sym->owner == nullptr ||
      !elf_is_elf_file(*sym->owner)) {
    return false;
  }
  return own >= elf_data(*sym->owner)->section_slot_count;
}

// Whether a symbol names a section this output does not have (absolute_entry_index). A
// symbol whose input gave it an invalid section index is reported as it is left out: it
// stood for nothing there either, but the file held it.
bool names_missing_section(mox_descriptor& d, mox_symbol* sym) {
  if (sym->section == nullptr || !mox_is_absolute_section(sym->section)) return false;
  const elf_symbol_record* rec = elf_symbol_of(sym);
  if (rec == nullptr || absolute_entry_index(d, sym, *rec) != -1) return false;
  if (index_past_input_sections(d, sym, *rec)) {
    mox_error_handler("%B: warning: symbol `%s' has invalid section index %u; left out",
                      sym->owner, sym->name != nullptr ? sym->name : "",
                      static_cast<unsigned>(rec->internal.section_index));
  }
  return true;
}

// The section index of a symbol's entry. A section with no equivalent in the output fails
// the symbol, with its message when `report`; so does an index that cannot be had, with the
// assertion report, which the written entry then holds as -1.
bool entry_section_index(mox_descriptor& d, mox_symbol* sym, elf_symbol_record* rec,
                         bool report, uint32_t* out_index) {
  mox_section* s = sym->section;
  if (is_common_entry(sym)) {
    *out_index = static_cast<uint32_t>(_mox_elf_section_index(d, s));
    return true;
  }
  int64_t index = -1;
  if (rec != nullptr && mox_is_absolute_section(s)) {
    index = absolute_entry_index(d, sym, *rec);
  } else {
    mox_section* o = effective_output_section(s);
    index = _mox_elf_section_index(d, o);
    if (index == -1) {
      mox_section* same = o->name != nullptr ? mox_get_section_by_name(&d, o->name) : nullptr;
      if (same == nullptr) {
        if (report) {
          mox_error_handler(
              "Unable to find equivalent output section for symbol '%s' from section '%s'",
              sym->name != nullptr ? sym->name : "<Local sym>", o->name);
          mox_set_error(MOX_ERROR_NONREPRESENTABLE_SECTION);
        }
        return false;
      }
      index = _mox_elf_section_index(d, same);
    }
  }
  if (index == -1 && report) MOX_ASSERT(false);
  *out_index = static_cast<uint32_t>(index);
  return true;
}

// The binding a symbol's entry is written with; a section or file symbol's entry also takes
// its type from here (`type`). The table's order follows the same answer, so that its locals
// come before sh_info and the others after, whatever flags a symbol was left with.
uint8_t entry_binding(const mox_symbol* sym, uint8_t* type) {
  const mox_section* s = sym->section;
  if (sym->flags & SYM_SECTION) {
    *type = STT_SECTION;
    return (sym->flags & SYM_GLOBAL) ? STB_GLOBAL : STB_LOCAL;
  }
  if (s->flags & SEC_COMMON) return STB_GLOBAL;
  if (mox_is_undefined_section(s)) return (sym->flags & SYM_WEAK) ? STB_WEAK : STB_GLOBAL;
  if (sym->flags & SYM_FILE) {
    *type = STT_FILE;
    return STB_LOCAL;
  }
  if (sym->flags & SYM_LOCAL) return STB_LOCAL;
  if (sym->flags & SYM_WEAK) return STB_WEAK;
  if (sym->flags & SYM_GLOBAL) return STB_GLOBAL;
  return STB_LOCAL;
}

// Writes the entry of a symbol whose name has offset `name` into `external` (and its
// extended section index into `shndx` when there is one).
void make_entry(mox_descriptor& d, mox_symbol* sym, uint32_t name, uint8_t* external,
                uint8_t* shndx) {
  const elf_backend_record* back_end = elf_backend_of(d);
  elf_symbol_record* rec = elf_symbol_of(sym);
  elf_internal_symbol out = {};
  out.name = name;
  mox_section* s = sym->section;
  entry_section_index(d, sym, rec, false, &out.section_index);
  if (is_common_entry(sym)) {
    out.size = sym->value;
    if (rec != nullptr && rec->internal.value != 0) {
      out.value = rec->internal.value;
    } else {
      out.value = sym->value >= 16 ? 16 : 1u << mox_floor_log2(sym->value);
    }
  } else {
    mox_vma value = sym->value + s->output_offset;
    if (mox_is_linked_file(d.flags)) value += effective_output_section(s)->vma;
    out.value = value;
    out.size = rec != nullptr ? rec->internal.size : 0;
  }
  int type;
  if (sym->flags & SYM_THREAD_LOCAL) {
    type = STT_TLS;
  } else if (sym->flags & SYM_FUNCTION) {
    type = STT_FUNC;
  } else if (sym->flags & SYM_OBJECT) {
    type = STT_OBJECT;
  } else {
    type = STT_NOTYPE;
  }
  if (s->flags & SEC_THREAD_LOCAL) type = STT_TLS;
  if (rec != nullptr && back_end->symbol_type_hook != nullptr) {
    type = back_end->symbol_type_hook(&rec->internal, type);
  }
  uint8_t final_type = static_cast<uint8_t>(type);
  uint8_t bind = entry_binding(sym, &final_type);
  out.info = elf_st_info(bind, final_type);
  out.other = rec != nullptr ? rec->internal.other : 0;
  back_end->class_info->swap_symbol_out(d, &out, external, shndx);
}

}  // namespace

bool elf_symbol_is_global(mox_descriptor& d, mox_symbol* symbol) {
  const elf_backend_record* back_end = elf_backend_of(d);
  if (back_end->symbol_is_global_hook != nullptr) {
    return back_end->symbol_is_global_hook(d, symbol);
  }
  uint8_t type = STT_NOTYPE;
  return entry_binding(symbol, &type) != STB_LOCAL;
}

mox_string_table* _mox_elf_new_symbol_strings() {
  mox_string_table* strings = _mox_string_table_init();
  if (strings == nullptr) return nullptr;
  uint32_t first = _mox_string_table_add(strings, "", true, false);
  if (first == mox_string_table_no_offset) {
    _mox_string_table_free(strings);
    return nullptr;
  }
  MOX_ASSERT(first == 0);
  return strings;
}

int64_t _mox_elf_output_symbol_index(mox_descriptor& d, mox_symbol* symbol) {
  elf_file_data* ed = elf_data(d);
  uintptr_t index = symbol->user_data.i;
  if (index == 0 && (symbol->flags & SYM_SECTION) && symbol->section != nullptr) {
    mox_section* s = effective_output_section(symbol->section);
    if (s->owner == &d && static_cast<uint32_t>(s->index) < ed->section_symbol_count &&
        ed->section_symbols[s->index] != nullptr) {
      index = ed->section_symbols[s->index]->user_data.i;
    }
  }
  if (index == 0 || index > 0xffffffffu) {
    mox_error_handler("%B: symbol `%s' required but not present", &d,
                      symbol->name != nullptr ? symbol->name : "");
    mox_set_error(MOX_ERROR_NO_SYMBOLS);
    return -1;
  }
  return static_cast<int64_t>(index);
}

mox_string_table* elf_write_symbol_table(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  const elf_class_info* cls = back_end->class_info;

  // 1. Section symbols standing for each section of this output. The same walk classifies
  // every symbol as local or global for step 2, so that the symbols are gone through once.
  uint32_t slots = d.section_count + 1;
  auto** section_symbols =
      static_cast<mox_symbol**>(mox_alloc_zeroed_array(&d, slots, sizeof(mox_symbol*)));
  if (section_symbols == nullptr) return nullptr;
  ed->section_symbols = section_symbols;
  ed->section_symbol_count = slots;
  mox_symbol** symbols = d.output_symbols;
  uint32_t count = symbols != nullptr ? d.symbol_count : 0;
  enum : uint8_t { local_symbol, global_symbol, left_out };
  std::vector<uint8_t> kind(count);
  size_t global_count = 0;
  size_t left_out_count = 0;
  for (uint32_t i = 0; i < count; i++) {
    mox_symbol* sym = symbols[i];
    if (names_missing_section(d, sym)) {
      kind[i] = left_out;
      left_out_count++;
      continue;
    }
    kind[i] = elf_symbol_is_global(d, sym) ? global_symbol : local_symbol;
    global_count += kind[i] == global_symbol;
    if (!(sym->flags & SYM_SECTION) || sym->value != 0 || sym->section == nullptr) continue;
    mox_section* s = sym->section;
    if (s->owner == &d) {
      if (static_cast<uint32_t>(s->index) < slots) section_symbols[s->index] = sym;
    } else if (s->owner != nullptr && s->output_offset == 0 && s->output_section != nullptr) {
      mox_section* o = s->output_section;
      MOX_ASSERT(o->owner == &d);
      if (o->owner == &d && static_cast<uint32_t>(o->index) < slots) {
        section_symbols[o->index] = sym;
      }
    }
  }

  // 2-3. Locals, section symbols of unfilled sections, globals. The symbols are placed
  // straight into the new array, locals from its start and globals behind the locals and the
  // unfilled sections' local symbols.
  std::vector<mox_symbol*> unfilled_locals, unfilled_globals;
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if (static_cast<uint32_t>(s->index) < slots && section_symbols[s->index] != nullptr) continue;
    if (s->symbol == nullptr) continue;
    (elf_symbol_is_global(d, s->symbol) ? unfilled_globals : unfilled_locals).push_back(s->symbol);
  }
  size_t total = count - left_out_count + unfilled_locals.size() + unfilled_globals.size();
  if (total >= 0xfffffff0u) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return nullptr;
  }
  auto** ordered =
      static_cast<mox_symbol**>(mox_alloc_array(&d, total + 1, sizeof(mox_symbol*)));
  if (ordered == nullptr) return nullptr;
  size_t next_local = 0;
  size_t next_global = count - left_out_count - global_count + unfilled_locals.size();
  for (uint32_t i = 0; i < count; i++) {
    if (kind[i] != left_out) {
      ordered[kind[i] == global_symbol ? next_global++ : next_local++] = symbols[i];
    }
  }
  for (mox_symbol* s : unfilled_locals) ordered[next_local++] = s;
  uint32_t local_count = static_cast<uint32_t>(next_local);
  for (mox_symbol* s : unfilled_globals) ordered[next_global++] = s;
  size_t n = total;
  ordered[n] = nullptr;
  // Section symbols of unfilled sections now stand for their sections.
  for (mox_symbol* s : unfilled_locals) section_symbols[s->section->index] = s;
  for (mox_symbol* s : unfilled_globals) section_symbols[s->section->index] = s;
  d.output_symbols = ordered;
  d.symbol_count = static_cast<uint32_t>(n);
  ed->local_symbol_count = local_count;
  ed->global_symbol_count = static_cast<uint32_t>(n) - local_count;

  // 4-5. The string table and the table headers. The entries themselves are written once
  // the table has its place in the file (elf_write_symbol_entries), each made then from its
  // symbol; what can fail is decided here, symbol by symbol, as the entries are planned.
  mox_string_table* strings = _mox_elf_new_symbol_strings();
  if (strings == nullptr) return nullptr;
  uint32_t entries = static_cast<uint32_t>(n) + 1;
  elf_internal_section_header& symtab = ed->symtab_header;
  symtab.type = SHT_SYMTAB;
  symtab.entry_size = cls->symbol_size;
  symtab.size = cls->symbol_size * entries;
  symtab.info = local_count + 1;
  symtab.addralign = 1u << cls->file_align_log2;
  symtab.contents = nullptr;
  ed->strtab_header.type = SHT_STRTAB;
  // Most symbols have a name of their own: room for them all up front spares the rehashing.
  _mox_string_table_reserve(strings, n);
  if (ed->symtab_shndx_index != 0) {
    auto* shndx = static_cast<uint8_t*>(mox_alloc_zeroed_array(&d, entries, 4));
    if (shndx == nullptr) {
      _mox_string_table_free(strings);
      return nullptr;
    }
    elf_internal_section_header& h = ed->symtab_shndx_header;
    h.contents = shndx;
    h.type = SHT_SYMTAB_SHNDX;
    h.size = 4 * entries;
    h.entry_size = 4;
    h.addralign = 4;
  }

  // 6-7. Each symbol's user data becomes its index in the written table, its name goes to
  // the string table, and its section index is checked. The key of a name is made sixteen
  // symbols ahead, so that its place in the string table's index is at hand when it is added.
  bool name_sections = section_symbols_named(d);
  constexpr size_t lookahead = 16;
  mox_string_key keys[lookahead];
  auto make_key = [&](size_t i) {
    if (i < n && gets_name(ordered[i], name_sections)) {
      keys[i % lookahead] = _mox_string_table_key(strings, ordered[i]->name);
    }
  };
  for (size_t i = 0; i < lookahead; i++) make_key(i);
  for (size_t i = 0; i < n; i++) {
    mox_symbol* sym = ordered[i];
    sym->user_data.i = i + 1;
    if (gets_name(sym, name_sections) &&
        _mox_string_table_add_key(strings, keys[i % lookahead], false) ==
            mox_string_table_no_offset) {
      _mox_string_table_free(strings);
      return nullptr;
    }
    make_key(i + lookahead);
    uint32_t index;
    if (!entry_section_index(d, sym, elf_symbol_of(sym), true, &index)) {
      _mox_string_table_free(strings);
      return nullptr;
    }
  }

  // 8. The string table header; its bytes are written after layout.
  elf_internal_section_header& strtab = ed->strtab_header;
  strtab.size = _mox_string_table_size(strings);
  strtab.type = SHT_STRTAB;
  strtab.flags = strtab.addr = strtab.entry_size = strtab.link = strtab.info = 0;
  strtab.addralign = 1;
  return strings;
}

bool elf_write_symbol_entries(mox_descriptor& d, mox_string_table* strings) {
  elf_file_data* ed = elf_data(d);
  const elf_class_info* cls = elf_backend_of(d)->class_info;
  const elf_internal_section_header& symtab = ed->symtab_header;
  uint8_t* shndx = ed->symtab_shndx_index != 0 ? ed->symtab_shndx_header.contents : nullptr;
  uint32_t size = cls->symbol_size;
  // Entries are gathered in a piece of this many bytes before each write.
  constexpr size_t piece_size = 65536;
  std::vector<uint8_t> piece(piece_size / size * size);
  size_t held = 0;
  auto flush = [&]() {
    bool ok = held == 0 || mox_write(piece.data(), static_cast<int64_t>(held), &d) ==
                               static_cast<int64_t>(held);
    held = 0;
    return ok;
  };
  if (mox_seek(&d, symtab.offset, SEEK_SET) != 0) return false;
  // Entry 0 is all zero.
  memset(piece.data(), 0, size);
  held = size;

  // The names were added in symbol order: a symbol whose name is the table's next string
  // added it, and its offset is that string's; any other named symbol shares an earlier
  // string, found again through the table's index.
  bool name_sections = section_symbols_named(d);
  uint32_t next_string = symbol_strings_before_names;
  uint32_t total = d.symbol_count;
  for (uint32_t i = 0; i < total; i++) {
    mox_symbol* sym = d.output_symbols[i];
    uint32_t name = 0;
    if (gets_name(sym, name_sections)) {
      if (next_string < strings->count && strings->texts[next_string] == sym->name) {
        name = strings->offsets[next_string++];
      } else {
        name = _mox_string_table_add(strings, sym->name, true, false);
        if (name == mox_string_table_no_offset) return false;
      }
    }
    if (held + size > piece.size() && !flush()) return false;
    make_entry(d, sym, name, piece.data() + held,
               shndx != nullptr ? shndx + 4 * (static_cast<size_t>(i) + 1) : nullptr);
    held += size;
  }
  return flush();
}
