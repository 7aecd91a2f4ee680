// The symbol table of a linked ELF output: symbols are buffered and written in blocks at the
// table's place in the file, their names going into .strtab; the global symbols come from
// the link table, with their dynamic symbol, .hash and version entries when the link has
// dynamic sections.

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_layout_internal.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/section.h"
#include "mox/string_table.h"
#include "mox/target.h"

namespace {

// Symbols per write of the buffer.
constexpr uint32_t symbols_per_block = 4096;

// Only the internal and hidden visibilities have a word of their own. Default and protected
// symbols get the caller's fallback, so a caller that wants "protected" printed has to test for it
// first, as the "isn't defined" message does.
const char* visibility_word(uint8_t other, const char* fallback) {
  switch (elf_visibility(other)) {
    case STV_INTERNAL: return "internal";
    case STV_HIDDEN: return "hidden";
    default: return fallback;
  }
}

// The word size comes from the class's hash_entry_size. Sizes other than 2 and 8 are written as 32
// bits, and get_hash_word falls back the same way, so the two must be changed together or chains
// would be read back wrongly.
void put_hash_word(mox_descriptor& output, uint8_t* place, uint32_t size, mox_vma value) {
  const mox_swap_set& swaps = output.target->data;
  switch (size) {
    case 2: swaps.put_16(value, place); break;
    case 4: swaps.put_32(value, place); break;
    case 8: swaps.put_64(value, place); break;
    default: swaps.put_32(value, place); break;
  }
}

mox_vma get_hash_word(mox_descriptor& output, const uint8_t* place, uint32_t size) {
  const mox_swap_set& swaps = output.target->data;
  switch (size) {
    case 2: return static_cast<mox_vma>(swaps.get_16(place));
    case 8: return static_cast<mox_vma>(swaps.get_64(place));
    default: return static_cast<mox_vma>(swaps.get_32(place));
  }
}

// Enters a dynamic symbol into .dynsym, .hash and .gnu.version.
void output_dynamic_symbol(elf_final_link_state& state, elf_link_entry* h,
                           elf_internal_symbol symbol) {
  // The symbol arrives by value, so giving it a .dynstr name here leaves the caller's copy free to
  // take its .strtab name later.
  mox_descriptor& output = *state.output;
  const elf_class_info* cls = state.cls;
  mox_section* dynsym = state.dynsym;
  if (dynsym == nullptr || dynsym->contents == nullptr) return;
  uint64_t at = static_cast<uint64_t>(h->dynamic_index) * cls->symbol_size;
  // The slot is fixed by dynamic_index, not by the order of calls, so an index outside the size
  // laid out for .dynsym has nowhere to go. A negative index would turn into a huge offset in the
  // cast above, hence its own test.
  if (h->dynamic_index < 0 || at + cls->symbol_size > dynsym->size) {
    MOX_ASSERT(false);
    return;
  }
  symbol.name = static_cast<uint32_t>(h->dynstr_index);
  cls->swap_symbol_out(output, &symbol, dynsym->contents + at, nullptr);

  mox_section* hash = state.hash;
  uint32_t buckets = state.table->bucket_count;
  if (hash != nullptr && hash->contents != nullptr && buckets != 0) {
    const uint32_t entry = cls->hash_entry_size;
    // The table starts with two count words, then the buckets, then one chain word for each
    // dynamic symbol. With 3 buckets, a name hash of 7 and dynamic index 5, the bucket is 7 % 3 =
    // 1 at word 3 and the chain is at word 3 + 2 + 5 = 10.
    uint32_t bucket = mox_elf_unversioned_name_hash(h->root.root.key) % buckets;
    uint64_t bucket_at = (static_cast<uint64_t>(bucket) + 2) * entry;
    uint64_t chain_at = (static_cast<uint64_t>(buckets) + 2 + h->dynamic_index) * entry;
    if (bucket_at + entry <= hash->size && chain_at + entry <= hash->size) {
      // The symbol goes in at the head of its bucket: the old head moves to this symbol's chain
      // word and the bucket then names this symbol. The first one in a bucket inherits the
      // bucket's initial word, which has to be zero to end the chain. Entering a symbol twice
      // while it is the head would make its chain point at itself.
      mox_vma chain = get_hash_word(output, hash->contents + bucket_at, entry);
      put_hash_word(output, hash->contents + bucket_at, entry,
                    static_cast<mox_vma>(h->dynamic_index));
      put_hash_word(output, hash->contents + chain_at, entry, chain);
    }
  }

  mox_section* versym = state.versym;
  if (versym != nullptr && versym->contents != nullptr) {
    uint32_t version;
    const elf_link_entry_extra& extra = elf_link_extra(h);
    // Without a regular definition the version is taken from the shared object's definition, or is
    // 0 when there is none. A regular definition uses its version tree node, or 1 when it has no
    // node. A node with index 1 gives 2, or 3 when default_version_for_unversioned is set.
    if (!h->def_regular) {
      const elf_version_definition* definition = extra.version.definition;
      version = definition == nullptr ? 0 : definition->output_reference + 1u;
    } else {
      version = extra.version.tree == nullptr ? 1 : extra.version.tree->index + 1;
      if (state.table->settings.default_version_for_unversioned) version++;
    }
    // The top bit of a version entry marks it hidden and the low 15 bits hold the index, so hidden
    // version 2 is stored as 0x8002.
    if (h->hidden_version) version |= 0x8000;
    uint64_t place = static_cast<uint64_t>(h->dynamic_index) * 2;
    if (place + 2 <= versym->size) output.target->data.put_16(version, versym->contents + place);
  }
}

}  // namespace

// A slot holds the mixed hash in its upper half and the name's offset plus one in its lower half,
// so zero can mean empty. Growing therefore needs neither the names nor a new hash.
void elf_link_string_pool::rehash(size_t capacity) {
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(capacity, 0);
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    // The hash is scaled to the capacity instead of reduced modulo it: hash 0x80000000 in 1024
    // slots starts at 512. The start must agree with slot_of, or add would miss names already
    // stored and append them again.
    size_t at = (static_cast<uint64_t>(slot >> 32) * capacity) >> 32;
    while (slots_[at] != 0) at = at + 1 == capacity ? 0 : at + 1;
    slots_[at] = slot;
  }
}

void elf_link_string_pool::reserve(uint64_t names, uint64_t bytes) {
  // At most seven slots in ten are used.
  const uint64_t capacity = names + names / 2 + 16;
  // Requests past 32 bits are ignored rather than failed, since this is only a hint and add grows
  // the table by itself. For 1000 names the capacity is 1000 + 500 + 16 = 1516 slots.
  if (capacity > slots_.size() && capacity <= (uint64_t{1} << 32)) rehash(capacity);
  if (bytes > bytes_.capacity() && bytes <= 0xfffffffeu) bytes_.reserve(bytes);
}

// Returns the name's offset, the same one for equal names, or UINT32_MAX when the pool would
// outgrow 32-bit offsets. A length given by the caller must be the exact string length, because
// the terminator is copied from just past it.
uint32_t elf_link_string_pool::add(const char* name, uint32_t library_hash, size_t length) {
  if (*name == '\0') return 0;
  // Growth comes before the probe because rehash moves the slots. It also leaves empty slots,
  // without which the probe for a new name would never end.
  if ((used_ + 1) * 10 > slots_.size() * 7) {
    rehash(slots_.empty() ? 1024 : slots_.size() * 2);
  }
  const uint32_t hash = mixed(library_hash);
  const size_t capacity = slots_.size();
  size_t at = slot_of(library_hash);
  for (; slots_[at] != 0; at = at + 1 == capacity ? 0 : at + 1) {
    // The stored hash weeds out most mismatches before the bytes are compared. An equal hash is
    // not enough, as two different names can share one.
    if (static_cast<uint32_t>(slots_[at] >> 32) != hash) continue;
    uint32_t offset = static_cast<uint32_t>(slots_[at]) - 1;
    if (strcmp(bytes_.data() + offset, name) == 0) return offset;
  }
  if (length == unknown_length) length = strlen(name);
  // The limit keeps offset + 1 within the lower half of a slot and keeps UINT32_MAX free as the
  // failure value.
  if (bytes_.size() + length + 1 > 0xfffffffeu) return UINT32_MAX;
  uint32_t offset = static_cast<uint32_t>(bytes_.size());
  bytes_.insert(bytes_.end(), name, name + length + 1);
  slots_[at] = (static_cast<uint64_t>(hash) << 32) | (offset + 1u);
  used_++;
  return offset;
}

// Zero, which is also SHN_UNDEF, stands for no index: a null section, one owned by another
// descriptor, or one without ELF data. Callers have to test for it before they write a defined
// symbol.
uint32_t elf_link_output_section_index(mox_descriptor& output, mox_section* s) {
  if (s == nullptr || s->owner != &output || s->private_data == nullptr) return 0;
  return elf_section_data(s)->this_index;
}

mox_vma elf_link_tls_base(const elf_final_link_state& state) {
  const mox_section* tls = state.table->tls_section;
  return tls != nullptr ? tls->vma : 0;
}

// Writes out what the buffer holds and moves symtab_next past it. elf_link_write_symbol calls this
// only when it meets a full buffer, so the last partial block needs a call of its own once all
// symbols are in. On failure the position and the count stay as they were.
bool elf_link_write_buffered_symbols(elf_final_link_state& state) {
  if (state.buffered == 0) return true;
  uint64_t bytes = static_cast<uint64_t>(state.buffered) * state.cls->symbol_size;
  // The table grows as symbols come; each block is held to what the file can record.
  if (!elf_output_range_fits(*state.output, state.symtab_next, bytes) ||
      mox_seek(state.output, state.symtab_next, SEEK_SET) != 0 ||
      mox_write(state.symbol_buffer.data(), static_cast<int64_t>(bytes), state.output) !=
          static_cast<int64_t>(bytes)) {
    return false;
  }
  state.symtab_next += static_cast<mox_file_offset>(bytes);
  state.buffered = 0;
  return true;
}

// Appends one symbol to the buffer; its index in the table is the value of symbol_count before the
// call. The symbol is changed on the way: its name field is overwritten with the string offset.
bool elf_link_write_symbol(elf_final_link_state& state, const char* name,
                           elf_internal_symbol* symbol, mox_section* section,
                           elf_link_entry* entry) {
  const elf_backend_record* back_end = state.back_end;
  // The hook runs first and gets the symbol by pointer, so what it changes is what gets written,
  // and a false return stops the symbol before any count moves.
  if (back_end->written_symbol_hook != nullptr &&
      !back_end->written_symbol_hook(state.info, name, symbol, section, entry)) {
    return false;
  }
  if (name == nullptr || *name == '\0' || (section != nullptr && (section->flags & SEC_EXCLUDE))) {
    symbol->name = 0;
  } else {
    // A global's name is its entry's key, whose hash the entry keeps.
    uint32_t offset = entry != nullptr && name == entry->root.root.key
                          ? state.strings.add(name, entry->root.root.hash)
                          : state.strings.add(name);
    if (offset == UINT32_MAX) {
      mox_set_error(MOX_ERROR_FILE_TOO_BIG);
      return false;
    }
    symbol->name = offset;
  }
  const uint32_t size = state.cls->symbol_size;
  if (state.symbol_buffer.empty()) state.symbol_buffer.resize(size * symbols_per_block);
  // The flush happens before the swap, since a full buffer has no room for another symbol.
  if (state.buffered == symbols_per_block && !elf_link_write_buffered_symbols(state)) return false;
  uint8_t extended[4] = {0, 0, 0, 0};
  state.cls->swap_symbol_out(*state.output, symbol,
                             state.symbol_buffer.data() + static_cast<size_t>(state.buffered) * size,
                             extended);
  // The extended index is stored for every symbol, zero or not, so that entry i of this table
  // belongs to symbol i.
  if (state.extended_indexes) state.shndx.insert(state.shndx.end(), extended, extended + 4);
  state.buffered++;
  state.symbol_count++;
  return true;
}

// The names a shared object defines in the base or global version or in one that is not
// hidden: what a reference from elsewhere may bind to.
struct elf_versioned_name_cache {
  // Filled on first use, one set per library. A library whose tables cannot be read keeps an empty
  // set, so it is not read again for each symbol. Keys are descriptor addresses, so a descriptor
  // has to outlive its entry.
  std::unordered_map<const mox_descriptor*, std::unordered_set<std::string>> libraries;
};

void elf_link_free_versioned_names(elf_versioned_name_cache* cache) { delete cache; }

namespace {

// Yields an empty set when the library has no dynamic symbols or versions, or when they cannot be
// read; the caller cannot tell these cases apart.
std::unordered_set<std::string> visible_names(mox_descriptor& library) {
  std::unordered_set<std::string> names;
  elf_file_data* ed = elf_data(library);
  if (ed->dynsym_index == 0 || ed->versym_index == 0) return names;
  const elf_class_info* cls = elf_backend_of(library)->class_info;
  uint32_t count = ed->dynsym_header.size / cls->symbol_size;
  // For a symbol table the header's info field is the index of the first symbol that is not local.
  // Local symbols can satisfy no other file, so reading starts there.
  uint32_t first = ed->dynsym_header.info;
  if (first >= count ||
      !elf_range_in_file(library, ed->dynsym_header.offset, ed->dynsym_header.size)) {
    return names;
  }
  std::vector<elf_internal_symbol> symbols(count - first);
  if (_mox_elf_read_symbols(library, &ed->dynsym_header, count - first, first, symbols.data()) ==
      nullptr) {
    return names;
  }
  std::vector<uint8_t> versions;
  // The version table has a two-byte entry for each dynamic symbol, the local ones included, so
  // its size is checked against the full count.
  if (ed->versym_header.size < static_cast<uint64_t>(count) * 2 ||
      !elf_range_in_file(library, ed->versym_header.offset, static_cast<uint64_t>(count) * 2)) {
    return names;
  }
  versions.resize(static_cast<size_t>(count) * 2);
  if (!elf_read_at(library, ed->versym_header.offset, versions.data(), versions.size(),
                   MOX_ERROR_FILE_TRUNCATED)) {
    return names;
  }
  for (uint32_t i = 0; i < symbols.size(); i++) {
    const elf_internal_symbol& symbol = symbols[i];
    uint8_t bind = elf_st_bind(symbol.info);
    if ((bind != STB_GLOBAL && bind != STB_WEAK) || symbol.section_index == SHN_UNDEF) continue;
    // The symbols were read from first on but the versions from zero: with first = 3 and i = 2 the
    // entry is at byte 10. Of the values that follow, 0x8002 is accepted for its index, 0x0005
    // because it is not hidden, and 0x8005 is passed over.
    uint16_t version = static_cast<uint16_t>(
        library.target->header.get_16(versions.data() + 2 * (first + i)));
    // The base version, the global one, or any version that is not hidden.
    if ((version & 0x7fff) != 1 && (version & 0x7fff) != 2 && (version & 0x8000)) continue;
    const char* name = _mox_elf_symbol_name(library, &ed->dynsym_header, &symbol, nullptr);
    if (name != nullptr) names.insert(name);
  }
  return names;
}

}  // namespace

bool elf_link_check_versioned_symbol(mox_link_info* info, const elf_backend_record*,
                                     elf_link_entry* h) {
  // Only undefined references that some shared object of the link might satisfy through a
  // version the output does not see.
  if (h->root.type != MOX_LINK_HASH_UNDEFINED && h->root.type != MOX_LINK_HASH_UNDEFINED_WEAK) {
    return false;
  }
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) return false;
  // The cache is created by the first query and kept in the link table, to be released through
  // elf_link_free_versioned_names.
  if (table->versioned_names == nullptr) table->versioned_names = new elf_versioned_name_cache;
  auto& libraries = table->versioned_names->libraries;
  mox_descriptor* referrer = h->root.u.undefined.referring_file;
  for (elf_loaded_object* loaded = table->loaded; loaded != nullptr; loaded = loaded->next) {
    mox_descriptor& library = *loaded->input;
    // The file that made the reference cannot be the one that satisfies it.
    if (&library == referrer) continue;
    auto found = libraries.find(&library);
    if (found == libraries.end()) found = libraries.emplace(&library, visible_names(library)).first;
    if (found->second.count(h->root.root.key) != 0) return true;
  }
  return false;
}

// Handles one link table entry: reports it if it cannot be resolved, then enters it in .dynsym and
// .symtab as needed. It is meant for two walks over the table, and local_walk says which entries
// are taken. ELF puts local symbols ahead of global ones, so the walk for forced-local entries has
// to come first. False means the link must fail; skipped entries return true.
bool elf_link_output_extsym(elf_final_link_state& state, elf_link_entry* h, bool local_walk) {
  mox_link_info* info = state.info;
  const elf_backend_record* back_end = state.back_end;
  mox_descriptor& output = *state.output;
  // A warning entry only wraps the real symbol, so everything below works on the real one.
  if (h->root.type == MOX_LINK_HASH_WARNING) {
    h = reinterpret_cast<elf_link_entry*>(h->root.u.warning.real);
    if (h == nullptr || h->root.type == MOX_LINK_HASH_NEW) return true;
  }
  if (h->root.type == MOX_LINK_HASH_NEW) return true;
  if (local_walk != static_cast<bool>(h->forced_local)) return true;

  // An undefined symbol only shared objects refer to: nothing else will complain of it.
  if (h->root.type == MOX_LINK_HASH_UNDEFINED && h->ref_dynamic && !h->ref_regular &&
      !elf_link_check_versioned_symbol(info, back_end, h) &&
      elf_link_reports_unresolved_in_shared_libraries(info)) {
    if (!info->callbacks->undefined_symbol(info, h->root.root.key,
                                           h->root.u.undefined.referring_file, nullptr, 0,
                                           elf_link_settings_in(info).unresolved_as_errors)) {
      return false;
    }
  }
  // A shared object needs this symbol at run time, but the executable has made it local, so the
  // dynamic linker could not find it there. That fails the link instead of leaving it to the
  // program's start.
  if (!info->relocatable && !elf_link_is_shared(info) && h->forced_local && h->ref_dynamic &&
      !h->dynamic_def && !h->dynamic_weak && !elf_link_check_versioned_symbol(info, back_end, h)) {
    mox_descriptor* owner = elf_link_entry_file(h);
    mox_error_handler("%B: %s symbol `%s' in %B is referenced by DSO", &output,
                      owner != nullptr ? owner : &output, visibility_word(h->other, "local"),
                      h->root.root.key);
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }

  bool strip;
  // The strip flag concerns .symtab alone; a stripped symbol may still need its dynamic entry. An
  // index of -2 overrides the strip settings, which is why it is tested first. Symbols known only
  // from shared objects are left out even when nothing is stripped.
  if (h->symbol_index == -2) {
    strip = false;
  } else if ((h->def_dynamic || h->ref_dynamic || h->root.type == MOX_LINK_HASH_NEW) &&
             !h->def_regular && !h->ref_regular) {
    strip = true;
  } else if (info->strip == MOX_STRIP_ALL) {
    strip = true;
  } else if (info->strip == MOX_STRIP_SOME &&
             (info->keep_hash == nullptr ||
              mox_hash_lookup(info->keep_hash, h->root.root.key, false, false) == nullptr)) {
    strip = true;
  } else {
    strip = false;
  }
  // Forced-local symbols go on even when stripped and without a dynamic index, because the back
  // end's hook below may still have to see them.
  if (strip && h->dynamic_index == -1 && !h->forced_local) return true;

  elf_internal_symbol symbol{};
  symbol.size = h->size;
  symbol.other = h->other;
  uint8_t bind = h->forced_local ? STB_LOCAL
                 : (h->root.type == MOX_LINK_HASH_UNDEFINED_WEAK ||
                    h->root.type == MOX_LINK_HASH_DEFINED_WEAK)
                     ? STB_WEAK
                     : STB_GLOBAL;
  symbol.info = elf_st_info(bind, h->type);
  mox_section* input_section;
  switch (h->root.type) {
    case MOX_LINK_HASH_UNDEFINED:
    case MOX_LINK_HASH_UNDEFINED_WEAK:
      input_section = mox_undefined_section();
      symbol.section_index = SHN_UNDEF;
      break;
    case MOX_LINK_HASH_DEFINED:
    case MOX_LINK_HASH_DEFINED_WEAK: {
      input_section = h->root.u.defined.section;
      if (input_section->output_section != nullptr) {
        mox_section* o = input_section->output_section;
        // Sections discarded as duplicates also have the absolute section as their output, so
        // symbols in them come out as SHN_ABS.
        if (mox_is_absolute_section(o)) {
          symbol.section_index = SHN_ABS;
        } else {
          symbol.section_index = elf_link_output_section_index(output, o);
          // Index 0 would turn a defined symbol into an undefined one without notice, so it is an
          // error.
          if (symbol.section_index == 0) {
            mox_error_handler("%B: could not find output section %A for input section %A",
                              &output, o, input_section);
            mox_set_error(MOX_ERROR_BAD_VALUE);
            return false;
          }
        }
        // In a relocatable output the value stays an offset in the output section: 0x10 in an
        // input placed at 0x200 gives 0x210. A final link adds the address, so with a section at
        // 0x401000 it becomes 0x401210. Thread-local values are then made relative to the TLS
        // base.
        symbol.value = h->root.u.defined.value + input_section->output_offset;
        if (!info->relocatable) {
          if (!mox_is_absolute_section(o)) symbol.value += o->vma;
          if (h->type == STT_TLS) symbol.value -= elf_link_tls_base(state);
        }
      } else {
        // Defined in a shared object: undefined in the output.
        MOX_ASSERT(input_section->owner == nullptr || (input_section->owner->flags & FILE_DYNAMIC));
        symbol.section_index = SHN_UNDEF;
        input_section = mox_undefined_section();
      }
      break;
    }
    case MOX_LINK_HASH_COMMON:
      input_section = h->root.u.common.record->section;
      symbol.section_index = back_end->common_index_hook != nullptr
                                 ? back_end->common_index_hook(input_section)
                                 : SHN_COMMON;
      // A common symbol has no address yet, and ELF keeps its alignment in the value field: an
      // alignment power of 4 gives 16.
      symbol.value = 1u << h->root.u.common.record->alignment_power;
      break;
    case MOX_LINK_HASH_INDIRECT:
      // The name stands for a versioned one, which has its own entry.
      return true;
    default:
      _mox_internal_error(__FILE__, __LINE__, "elf_link_output_extsym");
  }

  // Symbols that are not forced local pass when they have a dynamic index. Forced-local ones pass
  // only in a shared output, and not if they are undefined weak with a visibility other than
  // default. The hook may alter the symbol, so it runs before the binding is settled and before
  // either table is written.
  if ((h->dynamic_index != -1 || h->forced_local) &&
      ((elf_link_is_shared(info) &&
        (elf_visibility(h->other) == STV_DEFAULT || h->root.type != MOX_LINK_HASH_UNDEFINED_WEAK)) ||
       !h->forced_local) &&
      state.table->dynamic_sections_created && back_end->complete_dynamic_symbol_hook != nullptr) {
    if (!back_end->complete_dynamic_symbol_hook(output, info, h, &symbol)) return false;
  }

  // An undefined symbol is weak unless a regular object refers to it non-weakly.
  if (symbol.section_index == SHN_UNDEF && h->ref_regular &&
      (elf_st_bind(symbol.info) == STB_GLOBAL || elf_st_bind(symbol.info) == STB_WEAK)) {
    symbol.info = elf_st_info(h->ref_regular_nonweak ? STB_GLOBAL : STB_WEAK,
                              elf_st_type(symbol.info));
  }
  // A symbol with restricted visibility cannot be supplied by another module, so a final link has
  // to define it. The test follows the binding change above, so a symbol that regular objects
  // refer to only weakly is let through.
  if (!info->relocatable && elf_visibility(symbol.other) != STV_DEFAULT &&
      elf_st_bind(symbol.info) != STB_WEAK && h->root.type == MOX_LINK_HASH_UNDEFINED &&
      !h->def_regular) {
    mox_error_handler("%B: %s symbol `%s' isn't defined", &output,
                      elf_visibility(symbol.other) == STV_PROTECTED
                          ? "protected"
                          : visibility_word(symbol.other, "hidden"),
                      h->root.root.key);
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }

  // The dynamic entry is made before the strip test, since stripping .symtab must not remove what
  // the dynamic linker needs.
  if (h->dynamic_index != -1 && state.table->dynamic_sections_created) {
    output_dynamic_symbol(state, h, symbol);
  }
  if (strip || (input_section->flags & SEC_EXCLUDE)) return true;
  // The index is recorded before the write because elf_link_write_symbol advances symbol_count;
  // taken afterwards it would be one too high.
  h->symbol_index = state.symbol_count;
  return elf_link_write_symbol(state, h->root.root.key, &symbol, input_section, h);
}
