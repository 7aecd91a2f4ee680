// Which symbols of an ELF link are dynamic and how they bind: giving an entry (or a local
// symbol of an input) a place in the dynamic symbol table, symbols a link script assigns,
// symbols the link defines at the start of its own sections, the binding tests the
// relocation code asks, and DT_NEEDED entries.

#include <cstring>
#include <string>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_string_table.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace {

// Made on the first request and kept in the link table, so global entries, local entries and
// DT_NEEDED names share one table and its indices. Null means creation failed; the table pointer
// then stays null and the next call tries again.
elf_string_table* dynamic_strings(elf_link_table* table) {
  if (table->dynstr == nullptr) table->dynstr = elf_string_table_create();
  return table->dynstr;
}

// The name up to any version, into the dynamic string table.
int64_t add_dynamic_name(elf_link_table* table, const char* name) {
  elf_string_table* strings = dynamic_strings(table);
  if (strings == nullptr) return -1;
  const char* at = strchr(name, '@');
  if (at == nullptr) return elf_string_table_add(strings, name, false);
  // Everything from the first '@' is dropped, so `read@V1` and `read@@V1` both give the four
  // characters `read`.
  std::string plain(name, static_cast<size_t>(at - name));
  return elf_string_table_add(strings, plain.c_str(), true);
}

}  // namespace

// Success does not promise an index: a link without an ELF table and a defined hidden entry also
// return true. A caller that needs the index must look at dynamic_index afterwards.
bool mox_elf_link_make_dynamic(mox_link_info* info, elf_link_entry* h) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || h->dynamic_index != -1) return true;
  uint8_t visibility = elf_visibility(h->other);
  // Undefined entries pass this test whatever their visibility and go on to get an index; a hidden
  // or internal entry in another state becomes forced local.
  if ((visibility == STV_INTERNAL || visibility == STV_HIDDEN) &&
      h->root.type != MOX_LINK_HASH_UNDEFINED && h->root.type != MOX_LINK_HASH_UNDEFINED_WEAK) {
    h->forced_local = 1;
    if (!table->settings.relocatable_executable) return true;
  }
  // The name goes in first, so a failure here leaves dynamic_index at -1 and the symbol count as
  // it was.
  int64_t index = add_dynamic_name(table, h->root.root.key);
  if (index == -1) return false;
  h->dynamic_index = table->dynamic_symbol_count++;
  h->dynstr_index = index;
  return true;
}

bool mox_elf_link_note_assignment(mox_descriptor*, mox_link_info* info, const char* name,
                                  bool provided, bool hidden) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) return true;
  auto* h = reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(info->hash, name, !provided, true, false));
  // A provided symbol is looked up without being created, so no entry means that nothing names it
  // and there is nothing to do. A plain assignment asks for creation, so null is a failure there.
  if (h == nullptr) return provided;
  if (h->root.type == MOX_LINK_HASH_UNDEFINED) {
    // The assignment defines it; it no longer waits on the undefined list.
    h->root.type = MOX_LINK_HASH_NEW;
    mox_link_tidy_undefined_list(info->hash);
  }
  h->def_regular = 1;
  if (provided && hidden) {
    // Visibility is the low two bits; the rest of the byte is kept, so 0x41 becomes 0x42.
    h->other = static_cast<uint8_t>((h->other & ~3) | STV_HIDDEN);
    const elf_backend_record* back_end = info->output != nullptr && info->output->target != nullptr
                                             ? info->output->target->back_end
                                             : nullptr;
    if (back_end != nullptr && back_end->force_local_hook != nullptr) {
      back_end->force_local_hook(info, h, true);
    }
  }
  if ((h->def_dynamic || h->ref_dynamic || elf_link_is_shared(info) ||
       (table->settings.relocatable_executable && !info->relocatable)) &&
      h->dynamic_index == -1) {
    if (!mox_elf_link_make_dynamic(info, h)) return false;
    // A weak alias gets a dynamic entry along with the symbol; one that already has an index is
    // left alone.
    elf_link_entry* weak_alias = elf_link_extra(h).weak_alias;
    if (weak_alias != nullptr && weak_alias->dynamic_index == -1 &&
        !mox_elf_link_make_dynamic(info, weak_alias)) {
      return false;
    }
  }
  return true;
}

// Returns 1 when the symbol has an entry, old or new, 2 when its section was discarded and no
// entry is made, and 0 on failure or without an ELF link table. A new entry joins the list and the
// counts after the last step that can fail, so the returns of 0 and 2 leave both unchanged.
int mox_elf_link_make_local_dynamic(mox_link_info* info, mox_descriptor* input,
                                    uint32_t symbol_index) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) return 0;
  for (elf_local_dynamic_symbol* e = table->dynamic_locals; e != nullptr; e = e->next) {
    if (e->input == input && e->input_index == symbol_index) return 1;
  }
  elf_file_data* ed = elf_data(*input);
  auto* entry = mox_alloc_object<elf_local_dynamic_symbol>(input);
  if (entry == nullptr) return 0;
  if (_mox_elf_read_symbols(*input, &ed->symtab_header, 1, symbol_index, &entry->symbol) ==
      nullptr) {
    return 0;
  }
  mox_section* s = elf_link_section_of_index(*input, entry->symbol.section_index);
  if (s != nullptr && elf_link_section_discarded(s)) return 2;
  const char* name = _mox_elf_symbol_name(*input, &ed->symtab_header, &entry->symbol, nullptr);
  if (name == nullptr) return 0;
  int64_t index = add_dynamic_name(table, name);
  if (index == -1) return 0;
  entry->symbol.name = static_cast<uint32_t>(index);
  // Whatever its binding was, a local symbol is local in .dynsym too; its index comes with
  // the numbering of all dynamic symbols.
  entry->symbol.info = elf_st_info(STB_LOCAL, elf_st_type(entry->symbol.info));
  entry->input = input;
  entry->input_index = symbol_index;
  entry->dynamic_index = -1;
  entry->next = table->dynamic_locals;
  table->dynamic_locals = entry;
  table->dynamic_local_count++;
  table->dynamic_symbol_count++;
  return 1;
}

// The result -1 covers both a symbol that was not registered and one that is registered but not
// yet numbered, since new entries start at -1.
int64_t _mox_elf_link_local_dynamic_index(mox_link_info* info, mox_descriptor* input,
                                          uint32_t symbol_index) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) return -1;
  for (elf_local_dynamic_symbol* e = table->dynamic_locals; e != nullptr; e = e->next) {
    if (e->input == input && e->input_index == symbol_index) return e->dynamic_index;
  }
  return -1;
}

bool mox_elf_link_make_undefweak_dynamic(mox_link_info* info, elf_link_entry* h) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || !table->settings.dynamic_undefined_weak) return true;
  if (h->dynamic_index == -1 && h->root.type == MOX_LINK_HASH_UNDEFINED_WEAK) {
    return mox_elf_link_make_dynamic(info, h);
  }
  return true;
}

bool _mox_elf_link_symbol_binds_locally(const elf_link_entry* h, mox_link_info* info,
                                        bool protected_functions_local) {
  if (h == nullptr) return true;
  const elf_link_entry* e = elf_link_follow(const_cast<elf_link_entry*>(h));
  if (e == nullptr) return false;
  bool plain_definition = e->root.type == MOX_LINK_HASH_DEFINED ||
                          e->root.type == MOX_LINK_HASH_DEFINED_WEAK;
  // An entry can be defined without def_regular being set; it still counts as the link's own if no
  // shared object defines or refers to it. Anything else without def_regular does not bind
  // locally.
  if (!e->def_regular && (e->def_dynamic || e->ref_dynamic || !plain_definition)) return false;
  if (e->forced_local || e->dynamic_index == -1) return true;
  if (elf_link_is_executable(info) || elf_link_settings_in(info).symbolic) return true;
  switch (elf_visibility(e->other)) {
    case STV_DEFAULT: return false;
    case STV_PROTECTED:
      // Protected data binds locally, but for functions and type 13 the caller decides, because
      // the address of a protected function may have to equal the one an executable uses for it.
      if (e->type == STT_FUNC || e->type == 13) return protected_functions_local;
      return true;
    default: return true;
  }
}

// Not the opposite of _mox_elf_link_symbol_binds_locally: an undefined entry with dynamic_index -1
// gets false from both, so a caller must ask the question it means.
bool _mox_elf_link_symbol_is_dynamic(const elf_link_entry* h, mox_link_info* info,
                                     bool ignore_protected) {
  if (h == nullptr) return false;
  const elf_link_entry* e = elf_link_follow(const_cast<elf_link_entry*>(h));
  if (e == nullptr || e->dynamic_index == -1 || e->forced_local) return false;
  bool stays_local = elf_link_is_executable(info) || elf_link_settings_in(info).symbolic;
  switch (elf_visibility(e->other)) {
    case STV_INTERNAL:
    case STV_HIDDEN: return false;
    case STV_PROTECTED:
      if (!ignore_protected || (e->type != STT_FUNC && e->type != 13)) stays_local = true;
      break;
    default: break;
  }
  // With no definition in a regular input the symbol has to be found at run time, so even an
  // executable or a symbolic link answers true here.
  if (!e->def_regular) return true;
  return !stays_local;
}

// Returns 1 when .dynamic already has the entry, 0 when it did not (with `add`, the entry has then
// been appended) and -1 on error. With `add` false it does not create the dynamic sections:
// without them there can be no entry to find.
int elf_link_add_needed_entry(mox_descriptor& input, mox_link_info* info, const char* name,
                              bool add) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return -1;
  }
  if (!table->dynamic_sections_created) {
    if (!add) return 0;
    if (!_mox_elf_link_create_dynamic(input, info)) return -1;
  }
  elf_string_table* strings = dynamic_strings(table);
  if (strings == nullptr) return -1;
  // Adding the name yields the index that existing entries can be compared with. The reference
  // taken here is given back when an entry is found or none is wanted; an appended entry keeps it.
  int64_t index = elf_string_table_add(strings, name, false);
  if (index == -1) return -1;
  mox_descriptor* dynobj = table->dynobj;
  mox_section* dynamic = dynobj != nullptr ? mox_get_section_by_name(dynobj, ".dynamic") : nullptr;
  if (dynamic != nullptr && dynamic->contents != nullptr) {
    const elf_class_info* cls = elf_backend_of(*dynobj)->class_info;
    for (uint64_t position = 0; position + cls->dynamic_entry_size <= dynamic->size;
         position += cls->dynamic_entry_size) {
      elf_internal_dynamic_entry entry;
      cls->swap_dynamic_in(*dynobj, dynamic->contents + position, &entry);
      if (entry.tag == DT_NEEDED && entry.value == static_cast<uint32_t>(index)) {
        elf_string_table_delref(strings, index);
        return 1;
      }
    }
  }
  if (add) {
    if (!_mox_elf_link_append_dt_entry(info, DT_NEEDED, static_cast<mox_vma>(index))) return -1;
  } else {
    elf_string_table_delref(strings, index);
  }
  return 0;
}

elf_link_entry* _mox_elf_link_define_section_symbol(mox_descriptor& d, mox_link_info* info,
                                                    mox_section* s, const char* name) {
  auto* h = reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(info->hash, name, false, false, false));
  // A definition from elsewhere (a shared object that was not linked after all) gives way.
  if (h != nullptr) h->root.type = MOX_LINK_HASH_NEW;
  mox_link_hash_entry* generic = h != nullptr ? &h->root : nullptr;
  const elf_backend_record* back_end = elf_backend_of(d);
  if (!_mox_generic_link_add_one_symbol(
          info, &d, name, SYM_GLOBAL, s, 0, nullptr, false,
          elf_backend_has(back_end, ELF_BACKEND_COLLECT_CONSTRUCTORS), &generic)) {
    return nullptr;
  }
  h = reinterpret_cast<elf_link_entry*>(generic);
  h->def_regular = 1;
  h->non_elf = 0;
  h->made_by_link = 1;
  h->type = STT_OBJECT;
  // Internal visibility is stricter than hidden, so it stays; any other value becomes hidden
  // before the back end forces the symbol local.
  if (elf_visibility(h->other) != STV_INTERNAL) {
    h->other = static_cast<uint8_t>((h->other & ~3) | STV_HIDDEN);
  }
  if (back_end->force_local_hook != nullptr) back_end->force_local_hook(info, h, true);
  return h;
}
