// Reading ELF symbol tables into library symbols, and the symbol slots of the ELF vectors.

#include "mox/elf/elf_symbols.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_sections.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/section.h"
#include "mox/target.h"

// Turns ELF symbol table entries into the symbol records that library callers see. A caller asks a
// bound function for the bytes a pointer array needs, allocates it, and calls the matching read
// function, which goes through the class's table reader. The 32-bit reader loads version records
// for dynamic tables, converts entries in batches with _mox_elf_read_symbols, then names each
// symbol, finds its section and sets its flags. Each record keeps the converted entry beside the
// library symbol, and printing depends on that, because the library value may have been rewritten.
elf_internal_symbol* _mox_elf_read_symbols(mox_descriptor& d,
                                           const elf_internal_section_header* table,
                                           uint32_t count, uint32_t first,
                                           elf_internal_symbol* out) {
  // Null also means failure, so a caller that tests for null must not ask for zero symbols; the
  // callers here always pass at least one.
  if (count == 0) return nullptr;
  elf_file_data* ed = elf_data(d);
  const elf_class_info* cls = elf_backend_of(d)->class_info;
  // Widened before multiplying: 0x10000000 entries of 16 bytes would wrap to 0 in 32 bits and slip
  // through the range check.
  uint64_t size = static_cast<uint64_t>(count) * cls->symbol_size;
  mox_file_offset position = table->offset + static_cast<mox_file_offset>(first) * cls->symbol_size;
  // Checked before the buffer is made, so a corrupt count cannot ask for more memory than the file
  // has bytes.
  if (!elf_range_in_file(d, position, size)) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return nullptr;
  }
  std::vector<uint8_t> external(size);
  if (!elf_read_at(d, position, external.data(), size, MOX_ERROR_FILE_TRUNCATED)) return nullptr;

  std::vector<uint8_t> shndx;
  // Only the static table uses the extended index section, and it is recognised by address:
  // callers must pass &ed->symtab_header itself, as a copy would never count as extended.
  bool extended = table == &ed->symtab_header && ed->symtab_shndx_index != 0 &&
                  ed->symtab_shndx_header.size != 0;
  if (extended) {
    uint64_t shndx_size = static_cast<uint64_t>(count) * 4;
    mox_file_offset shndx_position =
        ed->symtab_shndx_header.offset + static_cast<mox_file_offset>(first) * 4;
    // The request must fit the index section as well as the file. Entries 2048 to 4095 need 8192 +
    // 8192 = 16384 bytes of 4-byte indexes.
    if (static_cast<uint64_t>(first) * 4 + shndx_size > ed->symtab_shndx_header.size ||
        !elf_range_in_file(d, shndx_position, shndx_size)) {
      mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      return nullptr;
    }
    shndx.resize(shndx_size);
    if (!elf_read_at(d, shndx_position, shndx.data(), shndx_size, MOX_ERROR_FILE_TRUNCATED)) {
      return nullptr;
    }
  }
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* x = external.data() + static_cast<size_t>(i) * cls->symbol_size;
    cls->swap_symbol_in(d, x, extended ? shndx.data() + 4 * static_cast<size_t>(i) : nullptr,
                        &out[i]);
    // An escape (0xffff in either byte order) without a table to resolve it, or resolved
    // to a header the file does not have, names no section; refuse rather than invent.
    if (x[14] == 0xff && x[15] == 0xff &&
        (!extended || out[i].section_index >= ed->section_slot_count)) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return nullptr;
    }
  }
  return out;
}

const char elf_unreadable_symbol_name[] = "(null)";

// An unnamed section symbol takes its section header's name; any other symbol takes the string
// from the table that `table` links to. An empty string gives way to the name of `section` when
// one is passed. An unreadable name yields the shared constant array, never null, and
// elf_known_name recognises it by address.
const char* _mox_elf_symbol_name(mox_descriptor& d, const elf_internal_section_header* table,
                                 const elf_internal_symbol* symbol, mox_section* section) {
  elf_file_data* ed = elf_data(d);
  // Both index tests guard the section_headers lookup. A file with more than 0xff00 slots has a
  // slot count above some reserved indexes, so the bound alone would let those through.
  if (symbol->name == 0 && elf_st_type(symbol->info) == STT_SECTION &&
      symbol->section_index < ed->section_slot_count &&
      !elf_index_is_reserved(symbol->section_index)) {
    const char* name = _mox_elf_string_at(d, ed->header.section_name_index,
                                          ed->section_headers[symbol->section_index]->name);
    return name != nullptr ? name : elf_unreadable_symbol_name;
  }
  const char* name = _mox_elf_string_at(d, table->link, symbol->name);
  if (name == nullptr) return elf_unreadable_symbol_name;
  if (*name == '\0' && section != nullptr) return section->name;
  return name;
}

// The cast holds only while the library symbol sits at the very start of elf_symbol_record; a
// member placed before it would break every caller. The owner's flavour is what shows that the
// symbol is embedded in such a record.
elf_symbol_record* elf_symbol_of(mox_symbol* symbol) {
  if (symbol == nullptr || symbol->owner == nullptr || symbol->owner->target == nullptr) {
    return nullptr;
  }
  if (symbol->owner->target->flavour != MOX_FLAVOUR_ELF ||
      symbol->owner->private_data == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<elf_symbol_record*>(symbol);
}

namespace {

// Symbols are converted this many at a time, so that reading a table needs no copy of it
// besides the records it becomes.
constexpr uint32_t symbols_per_step = 2048;

// The name of a symbol read from `table`: the string at its offset once the table's strings
// are held and when the offset lies inside them; every other case as _mox_elf_symbol_name
// says. The strings are loaded when the first named symbol needs them, as that function
// would load them.
class symbol_names {
 public:
  symbol_names(mox_descriptor& d, const elf_internal_section_header* table)
      : d_(d), table_(table) {}

  // The fast path answers for a non-empty string inside the loaded table. Offset 0, an offset past
  // the end, an empty string and a failed load all take the slow path, so its special cases stay
  // in one place.
  const char* name(const elf_internal_symbol& symbol) {
    if (symbol.name != 0 && !loaded_) load();
    if (symbol.name != 0 && symbol.name < size_ && strings_[symbol.name] != '\0') {
      return strings_ + symbol.name;
    }
    return _mox_elf_symbol_name(d_, table_, &symbol, nullptr);
  }

 private:
  void load() {
    // Set before any step that can fail, so a bad link is not tried again here for each symbol.
    loaded_ = true;
    elf_file_data* ed = elf_data(d_);
    uint32_t link = table_->link;
    if (link >= ed->section_slot_count) return;
    strings_ = _mox_elf_load_string_section(d_, link);
    // On failure the size stays 0, so the offset test in name() fails and the null pointer is
    // never read.
    if (strings_ != nullptr) size_ = ed->section_headers[link]->size;
  }

  mox_descriptor& d_;
  const elf_internal_section_header* table_;
  bool loaded_ = false;
  const char* strings_ = nullptr;
  uint32_t size_ = 0;
};

// Whether every symbol of the table converts; the same test as the conversion itself makes,
// for a caller that must know before it does anything else.
bool symbols_convert(mox_descriptor& d, const elf_internal_section_header* table,
                     uint32_t count) {
  // One batch buffer is reused and its contents are dropped; only success or failure matters.
  std::vector<elf_internal_symbol> step(std::min(count, symbols_per_step));
  for (uint32_t first = 0; first < count; first += symbols_per_step) {
    uint32_t n = std::min(symbols_per_step, count - first);
    if (_mox_elf_read_symbols(d, table, n, first, step.data()) == nullptr) return false;
  }
  return true;
}

}  // namespace

// Pointers and the descriptor's symbol count are written only once nothing can fail any more, so
// an error return leaves both as they were. `pointers` needs room for one entry per table entry,
// and for at least one when the table is empty or absent.
int32_t mox_elf32_read_symbol_table(mox_descriptor& d, mox_symbol** pointers, bool dynamic) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  const elf_class_info* cls = back_end->class_info;
  // A file without a static table simply has no symbols. A missing dynamic table is instead
  // refused by the slot function before it gets here.
  if (!dynamic && ed->symtab_index == 0) {
    pointers[0] = nullptr;
    d.symbol_count = 0;
    return 0;
  }
  elf_internal_section_header* table = dynamic ? &ed->dynsym_header : &ed->symtab_header;
  const elf_internal_section_header* versym = nullptr;
  if (dynamic) {
    if (ed->versym_index != 0) versym = &ed->versym_header;
    // Loads only a table that exists and has no records yet. Printing later turns version numbers
    // into names through these records.
    if (((ed->verdef_index != 0 && ed->verdefs == nullptr) ||
         (ed->verneed_index != 0 && ed->verneeds == nullptr)) &&
        !_mox_elf_read_version_tables(d, false)) {
      return -1;
    }
  }
  // The division drops a partial entry at the end: 40 bytes of 16-byte entries count as 2.
  uint32_t count = table->size / cls->symbol_size;
  if (count == 0) {
    pointers[0] = nullptr;
    if (dynamic) d.dynamic_symbol_count = 0; else d.symbol_count = 0;
    return 0;
  }
  // The version table is looked at only once the symbols are known to convert, and the
  // records are made only then, as when the symbols were read whole first.
  if (versym != nullptr && !symbols_convert(d, table, count)) return -1;
  // The null symbol needs no record, so 10 entries take 9 records. A table holding only the null
  // symbol still asks for one, which keeps the request from being for zero elements.
  auto* records = static_cast<elf_symbol_record*>(
      mox_alloc_array(&d, count - 1u == 0 ? 1 : count - 1u, sizeof(elf_symbol_record)));
  if (records == nullptr) return -1;

  std::vector<uint8_t> versions;
  if (versym != nullptr) {
    uint32_t version_count = versym->size / 2;
    if (version_count != count) {
      mox_error_handler("%s: version count (%ld) does not match symbol count (%ld)",
                        d.file_name, static_cast<long>(version_count), static_cast<long>(count));
      // A mismatch is reported but not fatal: clearing the pointer leaves every record's version
      // at 0 and the symbols are still read.
      versym = nullptr;
    } else if (!elf_range_in_file(d, versym->offset, versym->size)) {
      mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      return -1;
    } else {
      versions.resize(versym->size);
      if (!elf_read_at(d, versym->offset, versions.data(), versym->size,
                       MOX_ERROR_FILE_TRUNCATED)) {
        return -1;
      }
    }
  }

  bool relative = mox_is_linked_file(d.flags);
  symbol_names names(d, table);
  std::vector<elf_internal_symbol> step(std::min(count, symbols_per_step));
  // With 5000 entries the batches hold 2048, 2048 and 904 symbols, starting at entries 0, 2048 and
  // 4096.
  for (uint32_t first = 0; first < count; first += symbols_per_step) {
    uint32_t n = std::min(symbols_per_step, count - first);
    if (_mox_elf_read_symbols(d, table, n, first, step.data()) == nullptr) return -1;
    // Entry 0 of the table is the null symbol, which becomes no record.
    for (uint32_t k = first == 0 ? 1 : 0; k < n; k++) {
      uint32_t i = first + k;
      const elf_internal_symbol& isym = step[k];
      elf_symbol_record* rec = &records[i - 1];
      *rec = elf_symbol_record{};
      mox_symbol* sym = &rec->symbol;
      // Keeps the entry as read, since the value in the library symbol may change below.
      rec->internal = isym;
      sym->owner = &d;
      sym->name = names.name(isym);
      sym->value = isym.value;
      uint32_t index = isym.section_index;
      if (index == SHN_UNDEF) {
        sym->section = mox_undefined_section();
      } else if (index == SHN_COMMON) {
        sym->section = mox_common_section();
        // A common symbol has no place yet, so its library value is its size. The entry's own
        // value stays in rec->internal, where printing picks it up.
        sym->value = isym.size;
      } else if (elf_index_is_reserved(index)) {
        sym->section = mox_absolute_section();
      } else {
        mox_section* s = _mox_elf_section_for_index(d, index);
        // A valid header may have no library section behind it; falling back to the absolute
        // section keeps the section pointer usable by the subtraction below.
        sym->section = s != nullptr ? s : mox_absolute_section();
      }
      // Linked files store addresses while library values count from the section start: 0x1040 in
      // a section at 0x1000 becomes 0x40.
      if (relative) sym->value -= sym->section->vma;
      switch (elf_st_bind(isym.info)) {
        case STB_LOCAL: sym->flags |= SYM_LOCAL; break;
        case STB_GLOBAL:
          // Undefined and common symbols get no global flag; their section already tells what they
          // are.
          if (index != SHN_UNDEF && index != SHN_COMMON) sym->flags |= SYM_GLOBAL;
          break;
        case STB_WEAK: sym->flags |= SYM_WEAK; break;
        default: break;
      }
      switch (elf_st_type(isym.info)) {
        case STT_OBJECT: sym->flags |= SYM_OBJECT; break;
        case STT_FUNC: sym->flags |= SYM_FUNCTION; break;
        case STT_SECTION: sym->flags |= SYM_SECTION | SYM_DEBUGGING; break;
        case STT_FILE: sym->flags |= SYM_FILE | SYM_DEBUGGING; break;
        case STT_TLS: sym->flags |= SYM_THREAD_LOCAL; break;
        default: break;
      }
      if (dynamic) sym->flags |= SYM_DYNAMIC;
      if (versym != nullptr) {
        // Indexed by table entry, not by record, because the version table has a slot for the null
        // symbol too: entry 5 uses bytes 10 and 11 and fills record 4.
        rec->version = static_cast<uint16_t>(d.target->header.get_16(versions.data() + 2 * i));
      }
      // Runs after the generic fields are set, so the back end sees them filled in and can replace
      // them.
      if (back_end->symbol_read_hook != nullptr) back_end->symbol_read_hook(d, rec);
    }
  }
  if (back_end->symbol_table_read_hook != nullptr &&
      !back_end->symbol_table_read_hook(d, records, count - 1)) {
    return -1;
  }
  for (uint32_t i = 1; i < count; i++) pointers[i - 1] = &records[i - 1].symbol;
  // The terminator takes the slot the null symbol would have used: 4 entries give three pointers
  // and a null at index 3.
  pointers[count - 1] = nullptr;
  if (dynamic) d.dynamic_symbol_count = count - 1; else d.symbol_count = count - 1;
  return static_cast<int32_t>(count - 1);
}

// A table the file cannot hold would only make the caller allocate for nothing.
static bool table_in_file(mox_descriptor& d, const elf_internal_section_header& table) {
  if (elf_range_in_file(d, table.offset, table.size)) return true;
  mox_set_error(MOX_ERROR_FILE_TRUNCATED);
  return false;
}

// Gives bytes, not a count. A 160-byte table has 10 entries, which is exactly enough for 9 symbols
// and the closing null; an empty or absent table still gets room for that null.
int64_t _mox_elf_symbol_table_bound(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  if (ed->symtab_index != 0 && !table_in_file(d, ed->symtab_header)) return -1;
  uint32_t count = ed->symtab_index != 0 ? ed->symtab_header.size / 16 : 0;
  if (count == 0) count = 1;
  return static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(mox_symbol*));
}

int32_t _mox_elf_read_symbol_table_slot(mox_descriptor& d, mox_symbol** pointers) {
  return elf_backend_of(d)->class_info->read_symbol_table(d, pointers, false);
}

// Unlike the static bound, a file without a dynamic table is an error here, not an empty list.
int64_t _mox_elf_dynamic_symbol_table_bound(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  if (ed->dynsym_index == 0) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return -1;
  }
  if (!table_in_file(d, ed->dynsym_header)) return -1;
  uint32_t count = ed->dynsym_header.size / 16;
  if (count == 0) count = 1;
  return static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(mox_symbol*));
}

int32_t _mox_elf_read_dynamic_symbols(mox_descriptor& d, mox_symbol** pointers) {
  // Tested again because the class reader does not check for a missing dynamic table itself.
  if (elf_data(d)->dynsym_index == 0) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return -1;
  }
  return elf_backend_of(d)->class_info->read_symbol_table(d, pointers, true);
}

mox_symbol* _mox_elf_new_symbol(mox_descriptor& d) {
  auto* rec = mox_alloc_object<elf_symbol_record>(&d);
  if (rec == nullptr) return nullptr;
  // elf_symbol_of goes through the owner, so without it the new symbol would not be recognised as
  // an ELF one.
  rec->symbol.owner = &d;
  return &rec->symbol;
}

void _mox_elf_symbol_info(mox_descriptor&, mox_symbol* symbol, mox_symbol_info* info) {
  mox_fill_symbol_info(symbol, info);
}

bool _mox_elf_is_local_label(mox_descriptor&, const char* name) {
  return strncmp(name, ".L", 2) == 0 || strncmp(name, "..", 2) == 0 ||
         strncmp(name, "_.L_", 4) == 0;
}

mox_line_number* _mox_elf_line_numbers(mox_descriptor&, mox_symbol*) { MOX_ABORT(); }

int32_t _mox_elf_synthetic_symbols(mox_descriptor& d, int32_t, mox_symbol**, int32_t,
                                   mox_symbol**, mox_symbol** out_array) {
  // No back end of this build gives PLT entry addresses, so there is nothing to make.
  (void)d;
  *out_array = nullptr;
  return 0;
}

void _mox_elf_print_symbol(mox_descriptor& d, FILE* stream, mox_symbol* symbol,
                           mox_print_symbol_kind kind) {
  const elf_backend_record* back_end = elf_backend_of(d);
  switch (kind) {
    case MOX_PRINT_SYMBOL_NAME:
      fprintf(stream, "%s", symbol->name);
      return;
    case MOX_PRINT_SYMBOL_MORE:
      fprintf(stream, "elf ");
      if (back_end->print_address_hook != nullptr) {
        back_end->print_address_hook(d, stream, symbol->value);
      }
      fprintf(stream, " %lx", static_cast<unsigned long>(symbol->flags));
      return;
    case MOX_PRINT_SYMBOL_ALL: {
      const char* name = nullptr;
      if (back_end->symbol_name_print_hook != nullptr) {
        // A hook that returns a name replaces the generic value and flags output as well; null
        // asks for the generic form.
        name = back_end->symbol_name_print_hook(d, stream, symbol);
      }
      if (name == nullptr) {
        name = symbol->name;
        mox_print_symbol_value_and_flags(&d, stream, symbol);
      }
      fprintf(stream, " %s\t",
              symbol->section != nullptr ? symbol->section->name : "(*none*)");
      elf_symbol_record* rec = elf_symbol_of(symbol);
      mox_vma shown = 0;
      if (rec != nullptr) {
        // The library value of a common symbol is already its size, so the entry's original value
        // is shown here; other symbols show their size.
        shown = (symbol->section != nullptr && (symbol->section->flags & SEC_COMMON))
                    ? rec->internal.value
                    : rec->internal.size;
      }
      if (back_end->print_address_hook != nullptr) back_end->print_address_hook(d, stream, shown);
      elf_file_data* ed = elf_data(d);
      if (rec != nullptr && ed->versym_index != 0 &&
          (ed->verdef_count != 0 || ed->verneed_count != 0)) {
        // The low 15 bits are the version number; the top bit marks a hidden version, shown in
        // parentheses below.
        uint32_t index = rec->version & 0x7fff;
        const char* version_name = "";
        if (index == 1) {
          version_name = "Base";
        } else if (index != 0 && index <= ed->verdef_count && ed->verdefs != nullptr) {
          // Slots are numbered from 1, so version 2 is verdefs[1]. A slot no definition filled has
          // a null name and prints as <corrupt>.
          version_name = ed->verdefs[index - 1].node_name;
        } else if (index > ed->verdef_count) {
          // The break leaves only the inner loop; the test on the name is what stops the outer one
          // after a match.
          for (elf_version_need* need = ed->verneeds; need != nullptr && *version_name == '\0';
               need = need->next) {
            for (elf_version_need_aux* aux = need->aux; aux != nullptr; aux = aux->next) {
              if (aux->other == index) {
                version_name = aux->name;
                break;
              }
            }
          }
        }
        if (version_name == nullptr) version_name = "<corrupt>";
        if (rec->version & 0x8000) {
          size_t length = strlen(version_name);
          fprintf(stream, " (%s)", version_name);
          // Pads to the width of the other form: for "V1" both come to 13 characters, 1 + 4 + 8
          // here and 2 + 11 there.
          for (size_t k = length; k < 10; k++) fputc(' ', stream);
        } else {
          fprintf(stream, "  %-11s", version_name);
        }
      }
      if (rec != nullptr) {
        // Compares the whole byte, so a visibility value combined with other bits, such as 0x82,
        // prints in hex.
        switch (rec->internal.other) {
          case 0: break;
          case 1: fprintf(stream, " .internal"); break;
          case 2: fprintf(stream, " .hidden"); break;
          case 3: fprintf(stream, " .protected"); break;
          default: fprintf(stream, " 0x%02x", static_cast<unsigned>(rec->internal.other)); break;
        }
      }
      fprintf(stream, " %s", name);
      return;
    }
  }
}
