// Adding the symbols of one ELF input to a link: warning sections, the dynamic information of
// a shared object, its symbol versions, and each global symbol entered into the link table
// with its size, type, visibility and reference flags; weak aliases of shared objects.

#include <algorithm>
#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_segments.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/link/stabs.h"
#include "mox/number.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace {

constexpr char warning_prefix[] = ".gnu.warning.";
constexpr mox_flags tcommon_flags = 0x201401;  // ALLOC, THREAD_LOCAL, COMMON, LINKER_CREATED

// ---- warning sections ----

bool add_warning_sections(mox_descriptor& input, mox_link_info* info, bool dynamic) {
  const size_t prefix_length = sizeof warning_prefix - 1;
  for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
    if (s->name == nullptr || strncmp(s->name, warning_prefix, prefix_length) != 0) continue;
    const char* target = s->name + prefix_length;
    if (dynamic) {
      mox_link_hash_entry* h = mox_link_hash_lookup(info->hash, target, false, false, true);
      if (h != nullptr &&
          (h->type == MOX_LINK_HASH_DEFINED || h->type == MOX_LINK_HASH_DEFINED_WEAK)) {
        // The name is defined already: the warning cannot apply, nor be copied out.
        s->size = 0;
        continue;
      }
    }
    if (!_mox_section_read_fits_file(&input, s)) return false;
    auto* text = static_cast<char*>(mox_alloc(&input, static_cast<size_t>(s->size) + 1));
    if (text == nullptr) return false;
    if (s->size != 0 && !mox_get_section_contents(&input, s, text, 0, s->size)) return false;
    text[s->size] = '\0';
    mox_link_hash_entry* h = nullptr;
    if (!_mox_generic_link_add_one_symbol(info, &input, target, SYM_WARNING, s, 0, text, false,
                                          false, &h)) {
      return false;
    }
    if (!info->relocatable) {
      s->size = 0;
      s->flags |= SEC_EXCLUDE;
    }
  }
  return true;
}

// ---- shared objects ----


bool append_name(mox_descriptor& d, elf_needed_entry** list, const char* name) {
  auto* entry = mox_alloc_object<elf_needed_entry>(&d);
  char* copy = mox_alloc_string(&d, name);
  if (entry == nullptr || copy == nullptr) return false;
  entry->file = d.file_name;
  entry->name = copy;
  elf_needed_entry** tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return true;
}

// Reads ".dynamic" of a shared object: its DT_SONAME, and the needed libraries and run paths
// it names, into the link's lists. Every entry is read within the section, and every string
// offset is checked against the linked string table.
bool read_dynamic_info(mox_descriptor& input, mox_link_info* info, const char** soname) {
  *soname = nullptr;
  elf_link_table* table = elf_link_table_of(info);
  mox_section* s = mox_get_section_by_name(&input, ".dynamic");
  if (s == nullptr) return true;
  const elf_class_info* cls = elf_backend_of(input)->class_info;
  const uint32_t entry_size = cls->dynamic_entry_size;
  if (!_mox_section_read_fits_file(&input, s)) return false;
  std::vector<uint8_t> bytes(s->size);
  if (s->size != 0 && !mox_get_section_contents(&input, s, bytes.data(), 0, s->size)) {
    return false;
  }
  uint32_t strings = elf_section_data(s)->this_header.link;
  elf_file_data* ed = elf_data(input);
  if (strings == 0 || strings >= ed->section_slot_count) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  elf_needed_entry* runpath = nullptr;
  elf_needed_entry* rpath = nullptr;
  for (uint64_t position = 0; position + entry_size <= bytes.size(); position += entry_size) {
    elf_internal_dynamic_entry entry;
    cls->swap_dynamic_in(input, bytes.data() + position, &entry);
    if (entry.tag == DT_NULL) break;
    if (entry.tag != DT_SONAME && entry.tag != DT_NEEDED && entry.tag != DT_RPATH &&
        entry.tag != DT_RUNPATH) {
      continue;
    }
    const char* name = _mox_elf_string_at(input, strings, entry.value);
    if (name == nullptr) return false;
    switch (entry.tag) {
      case DT_SONAME: *soname = name; break;
      case DT_NEEDED:
        if (!append_name(input, &table->needed, name)) return false;
        break;
      case DT_RPATH:
        if (!append_name(input, &rpath, name)) return false;
        break;
      case DT_RUNPATH:
        if (!append_name(input, &runpath, name)) return false;
        break;
    }
  }
  elf_needed_entry* paths = runpath != nullptr ? runpath : rpath;
  elf_needed_entry** tail = &table->runpath;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = paths;
  return true;
}

// A library whose class defers its needed entry (or forbids one) is recorded only when used.
bool needed_only_when_used(const mox_descriptor& input) {
  const int library_class = elf_data(input)->library_class;
  return (library_class & (MOX_ELF_LIBRARY_NEEDED_WHEN_USED | MOX_ELF_LIBRARY_NEVER_NEEDED)) != 0;
}

// Once a regular object refers to what a deferred library defines, the library becomes
// needed, unless its class forbids that. The reference may come before the library or after
// it; `h` is the entry, followed to its definition.
bool record_used_library(mox_link_info* info, elf_link_entry* h) {
  if (!h->ref_regular || h->def_regular) return true;
  if (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK) {
    return true;
  }
  mox_descriptor* library = elf_link_entry_file(h);
  if (library == nullptr || !(library->flags & FILE_DYNAMIC) || !elf_link_is_elf_input(library)) {
    return true;
  }
  elf_file_data* ed = elf_data(*library);
  if (ed->needed_recorded) return true;
  if (ed->library_class & MOX_ELF_LIBRARY_NEVER_NEEDED) {
    mox_error_handler("%s: invalid DSO for symbol `%s' definition", library->file_name,
                      h->root.root.key);
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  if (elf_link_add_needed_entry(*library, info, ed->needed_name, true) < 0) return false;
  ed->needed_recorded = true;
  return true;
}

// Records a shared object with the link; *skip when a library of that name is in already.
// A deferred library's needed entry waits for its first use.
bool load_shared_object(mox_descriptor& input, mox_link_info* info, bool* skip) {
  *skip = false;
  const char* soname;
  if (!read_dynamic_info(input, info, &soname)) return false;
  elf_file_data* ed = elf_data(input);
  const char* name = soname != nullptr           ? soname
                     : ed->needed_name != nullptr ? ed->needed_name
                                                  : input.file_name;
  ed->needed_name = name;
  // Nothing of a shared object goes into the output; its symbols keep their sections, whose
  // output sections stay null (defined in a dynamic object). The list is cleared first, so
  // that the link's own sections survive when this object has to hold them (no regular
  // input came before it).
  mox_clear_section_list(&input);
  const bool deferred = needed_only_when_used(input);
  int present = elf_link_add_needed_entry(input, info, name, !deferred);
  if (present < 0) return false;
  if (present == 1) {
    *skip = true;
    return true;
  }
  ed->needed_recorded = !deferred;
  elf_link_table* table = elf_link_table_of(info);
  auto* loaded = mox_alloc_object<elf_loaded_object>(&input);
  if (loaded == nullptr) return false;
  loaded->input = &input;
  loaded->next = table->loaded;
  table->loaded = loaded;
  return _mox_elf_read_version_tables(input, false);
}

// ---- versions ----

// The name a symbol is entered under: with "@VER" (hidden or reference) or "@@VER" (the
// default version of a definition) when it carries a version other than the base one.
bool versioned_name(mox_descriptor& input, const char* name, uint16_t versym, bool undefined,
                    const char** out, bool* hidden) {
  *out = name;
  *hidden = (versym & 0x8000) != 0;
  uint32_t index = versym & 0x7fff;
  if (index <= 1) return true;
  elf_file_data* ed = elf_data(input);
  const char* version = nullptr;
  if (!undefined && index <= ed->verdef_count && ed->verdefs != nullptr) {
    const elf_version_definition* def = &ed->verdefs[index - 1];
    // The base version names the file itself; such a symbol is unversioned.
    if (def->flags & 0x1) return true;
    version = def->node_name;
  }
  if (version == nullptr) {
    for (const elf_version_need* need = ed->verneeds; need != nullptr && version == nullptr;
         need = need->next) {
      for (const elf_version_need_aux* aux = need->aux; aux != nullptr; aux = aux->next) {
        if (aux->other == index) {
          version = aux->name;
          break;
        }
      }
    }
  }
  if (version == nullptr) {
    // A definition whose index names only a needed version, or a reference to a definition.
    if (index <= ed->verdef_count && ed->verdefs != nullptr) version = ed->verdefs[index - 1].node_name;
  }
  if (version == nullptr) return true;
  bool default_version = !*hidden && !undefined;
  size_t name_length = strlen(name), version_length = strlen(version);
  auto* text = static_cast<char*>(mox_alloc(&input, name_length + version_length + 3));
  if (text == nullptr) return false;
  memcpy(text, name, name_length);
  size_t at = name_length;
  text[at++] = '@';
  if (default_version) text[at++] = '@';
  memcpy(text + at, version, version_length + 1);
  *out = text;
  return true;
}

// Checks a version index against the file's definitions and needs.
bool check_version_index(mox_descriptor& input, const char* name, uint16_t versym,
                         bool undefined) {
  elf_file_data* ed = elf_data(input);
  uint32_t index = versym & 0x7fff;
  if (index <= 1) return true;
  if (!undefined && ed->verdef_index != 0) {
    if (index > ed->verdef_count) {
      mox_error_handler("%B: %s: invalid version %u (max %d)", &input, name, index,
                        static_cast<int>(ed->verdef_count));
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    return true;
  }
  for (const elf_version_need* need = ed->verneeds; need != nullptr; need = need->next) {
    for (const elf_version_need_aux* aux = need->aux; aux != nullptr; aux = aux->next) {
      if (aux->other == index) return true;
    }
  }
  if (index <= ed->verdef_count) return true;
  mox_error_handler("%B: %s: invalid needed version %d", &input, name, static_cast<int>(index));
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

bool read_versym(mox_descriptor& input, uint32_t first, uint32_t count,
                 std::vector<uint16_t>& out) {
  out.clear();
  elf_file_data* ed = elf_data(input);
  if (ed->versym_index == 0) return true;
  const elf_internal_section_header& h = ed->versym_header;
  uint64_t begin = static_cast<uint64_t>(first) * 2;
  uint64_t length = static_cast<uint64_t>(count) * 2;
  if (begin + length > h.size || !elf_range_in_file(input, h.offset + begin, length)) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return false;
  }
  std::vector<uint8_t> bytes(length);
  if (length != 0 &&
      !elf_read_at(input, h.offset + begin, bytes.data(), length, MOX_ERROR_FILE_TRUNCATED)) {
    return false;
  }
  out.resize(count);
  for (uint32_t i = 0; i < count; i++) {
    out[i] = static_cast<uint16_t>(input.target->header.get_16(bytes.data() + 2 * i));
  }
  return true;
}

// ---- after a symbol is entered ----

void merge_visibility(elf_link_entry* h, const elf_internal_symbol& symbol, bool definition) {
  if (symbol.other == 0) return;
  uint8_t rest = (definition ? symbol.other : h->other) & ~3;
  uint8_t old_visibility = elf_visibility(h->other);
  uint8_t new_visibility = elf_visibility(symbol.other);
  uint8_t merged;
  if (old_visibility == STV_DEFAULT) {
    merged = new_visibility;
  } else if (new_visibility == STV_DEFAULT) {
    merged = old_visibility;
  } else {
    // Internal (1) before hidden (2) before protected (3): the smaller is more constraining.
    merged = std::min(old_visibility, new_visibility);
  }
  h->other = static_cast<uint8_t>(rest | merged);
}

uint32_t alignment_of_value(mox_vma value) {
  // The power of two that the value is a multiple of (its lowest set bit).
  if (value == 0) return 31;
  uint32_t power = 0;
  while ((value & 1) == 0) {
    value >>= 1;
    power++;
  }
  return power;
}

// Warns when a common's alignment outgrows the definition that replaced it (or was kept).
void check_common_alignment(elf_link_entry* h, mox_descriptor& input, const elf_merge_result& r,
                            const elf_internal_symbol& symbol) {
  if (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK) return;
  mox_section* section = h->root.u.defined.section;
  if (section == nullptr) return;
  uint32_t symbol_align = alignment_of_value(h->root.u.defined.value);
  uint32_t normal_align = symbol_align;
  if (section->owner != nullptr && !(section->owner->flags & FILE_DYNAMIC)) {
    normal_align = std::min(section->alignment_power, symbol_align);
  }
  uint32_t common_align;
  mox_descriptor* common_file;
  mox_descriptor* normal_file;
  if (r.old_alignment != 0) {
    common_align = r.old_alignment;
    common_file = r.old_file;
    normal_file = &input;
  } else {
    common_align = mox_floor_log2(symbol.value);
    common_file = &input;
    normal_file = r.old_file;
  }
  if (normal_align < common_align && normal_align < 31) {
    mox_error_handler("Warning: alignment %u of symbol `%s' in %B is smaller than %u in %B",
                      normal_file, common_file, 1u << normal_align, h->root.root.key,
                      1u << common_align);
  }
}

struct added_symbol {
  elf_link_entry* entry;
  mox_vma value;
  int32_t section_id;
  bool weak;
};

// Pairs each weak definition of a shared object with a strong one at the same place, which
// a dynamic executable must then keep in step with it.
bool find_weak_aliases(elf_link_table* table, std::vector<added_symbol>& added) {
  std::stable_sort(added.begin(), added.end(), [](const added_symbol& a, const added_symbol& b) {
    if (a.value != b.value) return a.value < b.value;
    return a.section_id < b.section_id;
  });
  for (size_t i = 0; i < added.size(); i++) {
    const added_symbol& weak = added[i];
    if (!weak.weak || weak.entry->is_weak_alias) continue;
    size_t j = i;
    while (j > 0 && added[j - 1].value == weak.value && added[j - 1].section_id == weak.section_id) {
      j--;
    }
    for (; j < added.size() && added[j].value == weak.value &&
           added[j].section_id == weak.section_id;
         j++) {
      elf_link_entry* strong = added[j].entry;
      if (added[j].weak || strong == weak.entry) continue;
      if (strong->root.type != MOX_LINK_HASH_DEFINED) continue;
      elf_link_entry_extra* extra = elf_link_make_extra(table, weak.entry);
      if (extra == nullptr) return false;
      extra->weak_alias = strong;
      weak.entry->is_weak_alias = 1;
      break;
    }
  }
  return true;
}

// Hands the ".stab" sections of a regular input to the stabs merger of the run.
bool merge_stabs(mox_descriptor& input, mox_link_info* info, elf_link_table* table) {
  if (info->relocatable || info->strip == MOX_STRIP_ALL || info->strip == MOX_STRIP_DEBUGGER) {
    return true;
  }
  mox_section* strings = mox_get_section_by_name(&input, ".stabstr");
  if (strings == nullptr) return true;
  mox_size string_offset = 0;
  for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
    const char* name = s->name;
    if (name == nullptr || strncmp(name, ".stab", 5) != 0) continue;
    if (!(name[5] == '\0' || (name[5] == '.' && name[6] >= '0' && name[6] <= '9'))) continue;
    if ((s->flags & SEC_MERGE) || elf_link_section_discarded(s)) continue;
    if (table->stab_info == nullptr) {
      table->stab_info = static_cast<mox_stab_info*>(mox_malloc_zeroed(sizeof(mox_stab_info)));
      if (table->stab_info == nullptr) return false;
    }
    elf_section_record* rec = elf_section_data(s);
    if (!_mox_link_section_stabs(&input, table->stab_info, s, strings, &rec->editing_info,
                                 &string_offset)) {
      return false;
    }
    if (rec->editing_info != nullptr) s->info_kind = MOX_SECTION_INFO_STABS;
  }
  return true;
}

// Whether every section of `input` was handed to link_symbols_only: the link takes only the
// addresses of its symbols. A program's sections are otherwise refused: its code holds
// addresses its own link fixed, with no relocations left to move them, and moved it would
// run nowhere.
bool symbols_only(const mox_descriptor& input) {
  for (const mox_section* s = input.first_section; s != nullptr; s = s->next) {
    if (s->info_kind != MOX_SECTION_INFO_JUST_SYMS) return false;
  }
  return true;
}

}  // namespace

mox_descriptor* elf_link_entry_file(const elf_link_entry* h) {
  switch (h->root.type) {
    case MOX_LINK_HASH_UNDEFINED:
    case MOX_LINK_HASH_UNDEFINED_WEAK: return h->root.u.undefined.referring_file;
    case MOX_LINK_HASH_DEFINED:
    case MOX_LINK_HASH_DEFINED_WEAK:
      return h->root.u.defined.section != nullptr ? h->root.u.defined.section->owner : nullptr;
    case MOX_LINK_HASH_COMMON:
      return h->root.u.common.record != nullptr && h->root.u.common.record->section != nullptr
                 ? h->root.u.common.record->section->owner
                 : nullptr;
    default: return nullptr;
  }
}

bool elf_link_is_elf_input(const mox_descriptor* d) {
  return d != nullptr && d->target != nullptr && d->target->flavour == MOX_FLAVOUR_ELF &&
         d->format == MOX_FORMAT_OBJECT && d->private_data != nullptr &&
         d->target->back_end != nullptr;
}

mox_section* elf_link_section_of_index(mox_descriptor& input, uint32_t index) {
  switch (index) {
    case SHN_UNDEF: return mox_undefined_section();
    case SHN_ABS: return mox_absolute_section();
    case SHN_COMMON: return mox_common_section();
    default: break;
  }
  if (elf_index_is_reserved(index)) return nullptr;
  return _mox_elf_section_for_index(input, index);
}

elf_link_symbol_range elf_link_symbols_of(mox_descriptor& input) {
  elf_file_data* ed = elf_data(input);
  const elf_class_info* cls = elf_backend_of(input)->class_info;
  elf_link_symbol_range range{};
  bool dynamic = (input.flags & FILE_DYNAMIC) != 0;
  if (dynamic ? ed->dynsym_index == 0 : ed->symtab_index == 0) return range;
  range.header = dynamic ? &ed->dynsym_header : &ed->symtab_header;
  range.count = range.header->size / cls->symbol_size;
  range.first_global = range.header->info;
  // Nothing the size of a table the file cannot hold is allocated.
  if (!elf_range_in_file(input, range.header->offset, range.header->size)) {
    range.outside_file = true;
    range.count = 0;
  }
  // A table whose first-global index lies outside it is searched whole; local symbols are
  // passed over by their binding anyway.
  if (range.first_global > range.count) range.first_global = 0;
  return range;
}

bool elf_link_add_file_symbols(mox_descriptor& input, mox_link_info* info) {
  switch (input.format) {
    case MOX_FORMAT_OBJECT: return elf_link_add_object_symbols(input, info);
    case MOX_FORMAT_ARCHIVE: return elf_link_add_archive_members(input, info);
    default:
      mox_set_error(MOX_ERROR_WRONG_FORMAT);
      return false;
  }
}

bool elf_link_add_object_symbols(mox_descriptor& input, mox_link_info* info) {
  if (input.format == MOX_FORMAT_ARCHIVE) return elf_link_add_archive_members(input, info);
  if (input.format != MOX_FORMAT_OBJECT || !elf_link_is_elf_input(&input)) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  elf_link_table* table = elf_link_table_of(info);
  // The link's relocations take the form of the back end that made its table.
  const bool link_uses_rela =
      table != nullptr && table->root.creator->back_end != nullptr &&
      elf_backend_has(table->root.creator->back_end, ELF_BACKEND_RELA_BY_DEFAULT);
  if (!elf_link_input_sound(input, link_uses_rela)) return false;
  if (elf_data(input)->header.type == ET_EXEC && !symbols_only(input)) {
    mox_error_handler("%B: cannot link a linked program", &input);
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  const bool dynamic = (input.flags & FILE_DYNAMIC) != 0;
  if (dynamic && info->relocatable) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  // ELF entries need the ELF table; a shared object moreover the table of its own vector.
  if (table == nullptr || (dynamic && table->root.creator != input.target)) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  const elf_backend_record* back_end = elf_backend_of(input);
  const elf_link_settings& settings = table->settings;
  const bool collect = elf_backend_has(back_end, ELF_BACKEND_COLLECT_CONSTRUCTORS);

  if (settings.warning_sections && !add_warning_sections(input, info, dynamic)) return false;

  if (dynamic) {
    bool skip;
    if (!load_shared_object(input, info, &skip)) return false;
    if (skip) return true;
  } else if (elf_link_is_shared(info) && !table->dynamic_sections_created) {
    if (!_mox_elf_link_create_dynamic(input, info)) return false;
  }

  // The global symbols (for a shared object, its dynamic ones).
  elf_link_symbol_range range = elf_link_symbols_of(input);
  elf_data(input)->link_symbol_hashes = nullptr;
  if (range.outside_file) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return false;
  }
  if (range.header == nullptr || range.count <= range.first_global) return true;
  const uint32_t global_count = range.count - range.first_global;
  std::vector<elf_internal_symbol> symbols(global_count);
  if (_mox_elf_read_symbols(input, range.header, global_count, range.first_global,
                            symbols.data()) == nullptr) {
    return false;
  }
  std::vector<uint16_t> versions;
  if (dynamic && !read_versym(input, range.first_global, global_count, versions)) return false;
  auto** hashes = static_cast<elf_link_entry**>(
      mox_alloc_zeroed_array(&input, global_count, sizeof(elf_link_entry*)));
  if (hashes == nullptr) return false;
  elf_data(input)->link_symbol_hashes = hashes;

  // Lookups of a big link's table wait on memory: the bucket of the name `ahead` symbols on
  // is fetched, and the chain of the name half as far on, whose bucket came in meanwhile. The
  // names and hashes found for that serve the lookups themselves.
  constexpr uint32_t ahead = 8;
  const char* ahead_names[ahead] = {};
  uint32_t ahead_hashes[ahead] = {};
  mox_hash_table* lookups = &info->hash->table;
  auto prefetch_name = [&](uint32_t j) {
    ahead_names[j % ahead] = nullptr;
    if (j >= global_count || elf_st_bind(symbols[j].info) == STB_LOCAL) return;
    const char* name = _mox_elf_symbol_name(input, range.header, &symbols[j], nullptr);
    if (name == nullptr) return;
    ahead_names[j % ahead] = name;
    ahead_hashes[j % ahead] = mox_hash_string(name, nullptr);
    mox_hash_prefetch(lookups, ahead_hashes[j % ahead], false);
  };
  for (uint32_t j = 0; j < ahead; j++) prefetch_name(j);

  std::vector<added_symbol> added;
  for (uint32_t i = 0; i < global_count; i++) {
    if (i + ahead / 2 < global_count) {
      mox_hash_prefetch(lookups, ahead_hashes[(i + ahead / 2) % ahead], true);
    }
    elf_internal_symbol symbol = symbols[i];
    // This symbol's name and hash as fetched ahead, before the slot takes a later one's.
    const char* fetched_name = ahead_names[i % ahead];
    const uint32_t fetched_hash = ahead_hashes[i % ahead];
    prefetch_name(i + ahead);
    const uint8_t bind = elf_st_bind(symbol.info);
    const uint8_t type = elf_st_type(symbol.info);
    mox_flags flags;
    if (bind == STB_LOCAL) continue;
    if (bind == STB_GLOBAL) {
      flags = SYM_GLOBAL;
    } else if (bind == STB_WEAK) {
      flags = SYM_WEAK;
    } else if (bind >= 10 && bind <= 12) {  // the OS-specific bindings act as global
      flags = SYM_GLOBAL;
    } else {
      continue;
    }

    mox_section* section;
    mox_vma value = symbol.value;
    bool common = false;
    if (back_end->is_common_hook != nullptr && back_end->is_common_hook(&symbol)) {
      common = true;
      value = symbol.size;
      if (type == STT_TLS) {
        section = mox_get_section_by_name(&input, ".tcommon");
        if (section == nullptr) {
          section = mox_make_section_with_flags(&input, ".tcommon", tcommon_flags);
          if (section == nullptr) return false;
        }
      } else {
        section = mox_common_section();
      }
    } else {
      section = elf_link_section_of_index(input, symbol.section_index);
      if (section == nullptr) section = mox_absolute_section();
      if (elf_link_section_discarded(section)) {
        // The kept copy of a dropped link-once or group section defines the symbol; this
        // input only refers to it, with default visibility.
        section = mox_undefined_section();
        symbol.section_index = SHN_UNDEF;
        symbol.other = static_cast<uint8_t>(symbol.other & ~3);
      } else if (!mox_is_undefined_section(section) && !mox_is_absolute_section(section) &&
                 mox_is_linked_file(input.flags)) {
        value -= section->vma;
      }
    }
    const bool undefined = mox_is_undefined_section(section);
    if (type == STT_FUNC || type == 13) flags |= SYM_FUNCTION;
    const char* name = fetched_name != nullptr
                           ? fetched_name
                           : _mox_elf_symbol_name(input, range.header, &symbol, nullptr);
    if (name == nullptr) return false;

    if (back_end->new_link_symbol_hook != nullptr) {
      if (!back_end->new_link_symbol_hook(input, info, &symbol, &name, &flags, &section,
                                          &value)) {
        return false;
      }
      if (name == nullptr) continue;
    }

    bool hidden_version = false;
    if (!versions.empty()) {
      if (!check_version_index(input, name, versions[i], undefined)) return false;
      if (!versioned_name(input, name, versions[i], undefined, &name, &hidden_version)) {
        return false;
      }
    }

    elf_merge_result merged{};
    // A hook or the version may have given another name.
    const uint32_t name_hash =
        name == fetched_name ? fetched_hash : mox_hash_string(name, nullptr);
    if (!_mox_elf_link_merge_definition(input, info, name, name_hash, &symbol, &section, &value,
                                        &merged)) {
      return false;
    }
    if (merged.skip) {
      hashes[i] = merged.entry;
      continue;
    }
    // What the entry was before this symbol: the generic addition sets a default alignment
    // for commons that must not lower an earlier one.
    if (elf_link_entry* before = elf_link_follow(merged.entry); before != nullptr) {
      switch (before->root.type) {
        case MOX_LINK_HASH_DEFINED:
        case MOX_LINK_HASH_DEFINED_WEAK:
          merged.old_file = elf_link_entry_file(before);
          break;
        case MOX_LINK_HASH_COMMON:
          merged.old_file = elf_link_entry_file(before);
          merged.old_alignment = before->root.u.common.record->alignment_power;
          break;
        default: break;
      }
    }
    const bool definition = !mox_is_undefined_section(section) && !mox_is_common_section(section) &&
                            !(section->flags & SEC_COMMON);
    mox_link_hash_entry* generic = &merged.entry->root;
    if (!_mox_generic_link_add_one_symbol(info, &input, name, flags, section, value, nullptr,
                                          false, collect, &generic)) {
      return false;
    }
    elf_link_entry* h = elf_link_follow(reinterpret_cast<elf_link_entry*>(generic));
    if (h == nullptr) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    hashes[i] = h;
    h->non_elf = 0;
    if (hidden_version) h->hidden_version = 1;
    if (!versions.empty() && (versions[i] & 0x7fff) > 1) h->versioned = 1;

    // Alignment of a common.
    if (h->root.type == MOX_LINK_HASH_COMMON && (common || (section->flags & SEC_COMMON))) {
      uint32_t align = common ? mox_floor_log2(symbol.value) : section->alignment_power;
      if (symbol.value == 0 && common) align = 0;
      h->root.u.common.record->alignment_power =
          (align > merged.old_alignment || info->relocatable) ? align : merged.old_alignment;
    }
    if ((merged.old_alignment != 0 || common) && h->root.type != MOX_LINK_HASH_COMMON) {
      check_common_alignment(h, input, merged, symbol);
    }

    // Size and type.
    if (symbol.size != 0 && (definition || h->size == 0)) {
      if (h->size != 0 && h->size != symbol.size && !merged.size_change_ok) {
        mox_error_handler("Warning: size of symbol `%s' changed from %lu in %B to %lu in %B",
                          merged.old_file, &input, name, static_cast<unsigned long>(h->size),
                          static_cast<unsigned long>(symbol.size));
      }
      h->size = symbol.size;
    }
    if (h->root.type == MOX_LINK_HASH_COMMON) h->size = h->root.u.common.size;
    if (type != STT_NOTYPE && (definition || h->type == STT_NOTYPE)) {
      if (h->type != STT_NOTYPE && h->type != type && !merged.type_change_ok) {
        mox_error_handler("Warning: type of symbol `%s' changed from %d to %d in %B", &input,
                          name, static_cast<int>(h->type), static_cast<int>(type));
      }
      h->type = type;
    }
    if (back_end->merge_visibility_hook != nullptr) {
      back_end->merge_visibility_hook(h, &symbol, definition, dynamic);
    }
    // A shared object's visibility is not the output's business.
    if (!dynamic) merge_visibility(h, symbol, definition);

    // Reference and definition flags; what becomes dynamic.
    bool dynsym = false;
    if (!dynamic) {
      if (!definition) {
        h->ref_regular = 1;
        if (bind != STB_WEAK) h->ref_regular_nonweak = 1;
      } else {
        h->def_regular = 1;
      }
      if (!info->relocatable &&
          (!elf_link_is_executable(info) || h->def_dynamic || h->ref_dynamic)) {
        dynsym = true;
      }
    } else {
      if (!definition) {
        h->ref_dynamic = 1;
      } else {
        h->def_dynamic = 1;
        // The version the shared object defines it in, which the output then needs.
        elf_file_data* ed = elf_data(input);
        uint32_t version = versions.empty() ? 0 : versions[i] & 0x7fff;
        if (!h->def_regular && version > 1 && version <= ed->verdef_count &&
            ed->verdefs != nullptr) {
          elf_link_entry_extra* extra = elf_link_make_extra(table, h);
          if (extra == nullptr) return false;
          extra->version.definition = &ed->verdefs[version - 1];
        }
      }
      const elf_link_entry* weak_alias = elf_link_extra(h).weak_alias;
      if (h->def_regular || h->ref_regular ||
          (weak_alias != nullptr && weak_alias->dynamic_index != -1)) {
        dynsym = true;
      }
    }

    if ((definition || h->root.type == MOX_LINK_HASH_COMMON) && merged.entry != nullptr) {
      if (!_mox_elf_link_add_default_version(input, info, h, name, &symbol, &section, &value,
                                             &dynsym, merged.override)) {
        return false;
      }
    }

    // This follows the default-version step, which moves the references of the unversioned
    // name onto a versioned definition.
    if (!record_used_library(info, h)) return false;

    if (dynsym && h->dynamic_index == -1) {
      if (!mox_elf_link_make_dynamic(info, h)) return false;
      elf_link_entry* weak_alias = elf_link_extra(h).weak_alias;
      if (weak_alias != nullptr && weak_alias->dynamic_index == -1 &&
          !mox_elf_link_make_dynamic(info, weak_alias)) {
        return false;
      }
    } else if (dynsym && h->dynamic_index != -1) {
      uint8_t visibility = elf_visibility(h->other);
      if (visibility == STV_INTERNAL || visibility == STV_HIDDEN) {
        if (back_end->force_local_hook != nullptr) back_end->force_local_hook(info, h, true);
      }
    }

    if (dynamic && definition) {
      added.push_back(added_symbol{h, value, section->id, bind == STB_WEAK});
    }
  }

  if (dynamic && !added.empty() && !find_weak_aliases(table, added)) return false;
  if (!dynamic && !merge_stabs(input, info, table)) return false;
  return true;
}

bool mox_elf_link_add_reference(mox_link_info* info, const char* name) {
  if (elf_link_table_of(info) == nullptr || info->output == nullptr || name == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  // The output stands for the file that refers to it, as no input does.
  mox_link_hash_entry* generic = nullptr;
  if (!_mox_generic_link_add_one_symbol(info, info->output, name, SYM_GLOBAL,
                                        mox_undefined_section(), 0, nullptr, true, false,
                                        &generic)) {
    return false;
  }
  elf_link_entry* h = elf_link_follow(reinterpret_cast<elf_link_entry*>(generic));
  if (h == nullptr) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  h->ref_regular = 1;
  h->ref_regular_nonweak = 1;
  return true;
}
