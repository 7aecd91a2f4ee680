// Deciding between an existing link entry and a new ELF symbol of the same name before the
// generic rules enter it: TLS against non-TLS, regular definitions against those of shared
// objects, commons against definitions, weak against strong; and entering the plain name of
// a default-versioned definition as an indirect symbol to it.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/symbol.h"

namespace {

bool is_dynamic_file(const mox_descriptor* d) {
  return d != nullptr && (d->flags & FILE_DYNAMIC) != 0;
}

mox_section* entry_section(const elf_link_entry* h) {
  switch (h->root.type) {
    case MOX_LINK_HASH_DEFINED:
    case MOX_LINK_HASH_DEFINED_WEAK: return h->root.u.defined.section;
    case MOX_LINK_HASH_COMMON: return h->root.u.common.record->section;
    default: return nullptr;
  }
}

bool report_tls_mismatch(const char* name, mox_descriptor* tls_file, mox_section* tls_section,
                         bool tls_defined, mox_descriptor* other_file,
                         mox_section* other_section, bool other_defined) {
  if (tls_defined && other_defined) {
    mox_error_handler("%s: TLS definition in %B section %A mismatches non-TLS definition in %B "
                      "section %A",
                      tls_file, tls_section, other_file, other_section, name);
  } else if (!tls_defined && !other_defined) {
    mox_error_handler("%s: TLS reference in %B mismatches non-TLS reference in %B", tls_file,
                      other_file, name);
  } else if (tls_defined) {
    mox_error_handler("%s: TLS definition in %B section %A mismatches non-TLS reference in %B",
                      tls_file, tls_section, other_file, name);
  } else {
    mox_error_handler("%s: TLS reference in %B mismatches non-TLS definition in %B section %A",
                      tls_file, other_file, other_section, name);
  }
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

}  // namespace

bool _mox_elf_link_merge_definition(mox_descriptor& input, mox_link_info* info,
                                    const char* name, uint32_t name_hash,
                                    const elf_internal_symbol* symbol,
                                    mox_section** section_inout, mox_vma* value_inout,
                                    elf_merge_result* result) {
  *result = elf_merge_result{};
  mox_section* section = *section_inout;
  const uint8_t bind = elf_st_bind(symbol->info);
  const uint8_t type = elf_st_type(symbol->info);
  const bool is_common_symbol = (section->flags & SEC_COMMON) != 0;

  auto* looked_up = reinterpret_cast<elf_link_entry*>(
      mox_hash_lookup_hashed(&info->hash->table, name, name_hash, true, false));
  if (looked_up == nullptr) return false;
  result->entry = looked_up;
  elf_link_entry* h = elf_link_follow(looked_up);
  if (h == nullptr) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  // A new entry takes the definition with nothing to decide.
  if (h->root.type == MOX_LINK_HASH_NEW) {
    h->other = 0;
    return true;
  }

  mox_descriptor* old_file = elf_link_entry_file(h);
  mox_section* old_section = entry_section(h);
  result->old_file = old_file;
  const bool new_dynamic = (input.flags & FILE_DYNAMIC) != 0;
  bool old_dynamic = is_dynamic_file(old_file);
  bool new_definition = !mox_is_undefined_section(section);
  bool old_definition = h->root.type != MOX_LINK_HASH_UNDEFINED &&
                        h->root.type != MOX_LINK_HASH_UNDEFINED_WEAK &&
                        h->root.type != MOX_LINK_HASH_COMMON;

  // TLS symbols meet only TLS symbols.
  if ((type == STT_TLS || h->type == STT_TLS) && type != h->type && old_file != nullptr) {
    if (h->type == STT_TLS) {
      return report_tls_mismatch(name, old_file, old_section, old_definition, &input, section,
                                 new_definition);
    }
    return report_tls_mismatch(name, &input, section, new_definition, old_file, old_section,
                               old_definition);
  }

  // Whether the symbol has a definition in a shared object, or is weak in all of them.
  if (new_dynamic && !h->dynamic_def) {
    if (new_definition) {
      h->dynamic_def = 1;
    } else if (!h->ref_dynamic) {
      if (bind == STB_WEAK) h->dynamic_weak = 1;
    } else if (bind != STB_WEAK) {
      h->dynamic_weak = 0;
    }
  }

  // A definition in a shared object does not replace a symbol whose visibility is not
  // default; the symbol still has to be dynamic when protected.
  if (new_dynamic && elf_visibility(h->other) != STV_DEFAULT && new_definition) {
    result->skip = true;
    h->ref_dynamic = 1;
    if (elf_visibility(h->other) == STV_PROTECTED) return mox_elf_link_make_dynamic(info, h);
    return true;
  }
  if (!new_dynamic && elf_visibility(symbol->other) != STV_DEFAULT && h->def_dynamic) {
    // A regular symbol of restricted visibility drops the shared object's definition.
    if ((h->root.next_undefined != nullptr || info->hash->undefined_tail == &h->root) &&
        !new_definition) {
      h->root.type = MOX_LINK_HASH_UNDEFINED;
      h->root.u.undefined.referring_file = &input;
    } else {
      h->root.type = MOX_LINK_HASH_NEW;
      h->root.u.undefined.referring_file = nullptr;
    }
    h->def_dynamic = 0;
    h->ref_dynamic = 1;
    h->dynamic_def = 1;
    h->size = 0;
    h->type = STT_NOTYPE;
    return true;
  }

  bool new_weak = bind == STB_WEAK;
  bool old_weak = h->root.type == MOX_LINK_HASH_DEFINED_WEAK ||
                  h->root.type == MOX_LINK_HASH_UNDEFINED_WEAK;
  // A regular definition is strong against a shared object's, and an old definition against
  // a new shared object's, whatever their binding.
  if (new_definition && !new_dynamic && old_dynamic) new_weak = false;
  if (old_definition && new_dynamic) old_weak = false;

  if (old_weak || new_weak || (new_definition && h->root.type == MOX_LINK_HASH_UNDEFINED)) {
    result->type_change_ok = true;
  }
  if (result->type_change_ok || h->root.type == MOX_LINK_HASH_UNDEFINED) {
    result->size_change_ok = true;
  }

  // Data in an uninitialised section of a shared object may be a common resolved when the
  // object was made.
  bool new_dynamic_common = new_dynamic && new_definition && !new_weak &&
                            (section->flags & SEC_ALLOC) && !(section->flags & SEC_LOAD) &&
                            symbol->size > 0 && type != STT_FUNC;
  bool old_dynamic_common = old_dynamic && old_definition &&
                            h->root.type == MOX_LINK_HASH_DEFINED && h->def_dynamic &&
                            old_section != nullptr && (old_section->flags & SEC_ALLOC) &&
                            !(old_section->flags & SEC_LOAD) && h->size > 0 &&
                            h->type != STT_FUNC;

  if (old_dynamic_common && new_dynamic_common && symbol->size != h->size) {
    if (!info->callbacks->multiple_common(info, name, old_file, MOX_LINK_HASH_COMMON, h->size,
                                          &input, MOX_LINK_HASH_COMMON, symbol->size)) {
      return false;
    }
    if (symbol->size > h->size) h->size = symbol->size;
    result->size_change_ok = true;
  }

  // A shared object's definition of a symbol already defined (or common, when the shared
  // one is weak or a function) is dropped: the symbol becomes a mere reference.
  if (new_dynamic && new_definition &&
      (old_definition || (h->root.type == MOX_LINK_HASH_COMMON && (new_weak || type == STT_FUNC)))) {
    result->override = true;
    new_definition = false;
    new_dynamic_common = false;
    *section_inout = section = mox_undefined_section();
    result->size_change_ok = true;
    if (h->root.type == MOX_LINK_HASH_COMMON) result->type_change_ok = true;
  }

  // A regular common meets data of a shared object that looks common: treat the new one as
  // common too, with its size.
  if (new_dynamic_common && h->root.type == MOX_LINK_HASH_COMMON) {
    result->override = true;
    new_definition = false;
    *value_inout = symbol->size;
    *section_inout = section = mox_common_section();
    result->size_change_ok = true;
  }

  // A weak definition of a symbol already defined adds nothing.
  if (new_definition && old_definition && new_weak) {
    result->skip = true;
    return true;
  }

  // A regular definition (or a common against a weak or function definition) replaces a
  // shared object's definition: the entry goes back to undefined for the generic rules.
  if (!new_dynamic &&
      (new_definition || (is_common_symbol && (old_weak || h->type == STT_FUNC))) &&
      old_dynamic && old_definition && h->def_dynamic) {
    h->root.type = MOX_LINK_HASH_UNDEFINED;
    h->root.u.undefined.referring_file = old_file;
    result->size_change_ok = true;
    if (is_common_symbol) result->type_change_ok = true;
    if (h->extra != nullptr) h->extra->version.tree = nullptr;
    old_definition = false;
  }

  // A regular common meets what looks like a common of a shared object: the entry becomes
  // a reference, and the common takes the larger size and the shared object's alignment.
  if (!new_dynamic && is_common_symbol && old_dynamic_common) {
    if (!info->callbacks->multiple_common(info, name, old_file, MOX_LINK_HASH_COMMON, h->size,
                                          &input, MOX_LINK_HASH_COMMON, symbol->size)) {
      return false;
    }
    if (h->size > *value_inout) *value_inout = h->size;
    result->old_alignment = old_section != nullptr ? old_section->alignment_power : 0;
    h->root.type = MOX_LINK_HASH_UNDEFINED;
    h->root.u.undefined.referring_file = old_file;
    result->size_change_ok = true;
    result->type_change_ok = true;
    if (h->extra != nullptr) h->extra->version.tree = nullptr;
  }

  // A weak definition in a regular object keeps its place against a later strong definition
  // of a shared object.
  if (new_dynamic && new_definition && h->root.type == MOX_LINK_HASH_DEFINED_WEAK &&
      !old_dynamic) {
    result->skip = true;
  }
  return true;
}

bool _mox_elf_link_add_default_version(mox_descriptor& input, mox_link_info* info,
                                       elf_link_entry* entry, const char* name,
                                       const elf_internal_symbol* symbol, mox_section** section,
                                       mox_vma* value, bool* dynsym, bool override) {
  const char* at = strchr(name, '@');
  if (at == nullptr || at[1] != '@') return true;
  // Only a definition of the default version (name@@VER) stands for the plain name too.
  size_t length = static_cast<size_t>(at - name);
  auto* plain = static_cast<char*>(mox_alloc(&input, length + 1));
  if (plain == nullptr) return false;
  memcpy(plain, name, length);
  plain[length] = '\0';

  if (override) {
    // An older definition keeps the plain name; only a plain name that is itself the
    // versioned entry needs nothing more.
    mox_link_hash_entry* existing = mox_link_hash_lookup(info->hash, plain, false, false, true);
    if (existing == &entry->root) return true;
  }

  mox_section* plain_section = *section;
  mox_vma plain_value = *value;
  elf_merge_result merged{};
  if (!_mox_elf_link_merge_definition(input, info, plain, mox_hash_string(plain, nullptr),
                                      symbol, &plain_section, &plain_value, &merged)) {
    return false;
  }
  if (merged.skip) return true;
  elf_link_entry* hi = merged.entry;
  if (elf_link_follow(hi) == entry) return true;

  if (!merged.override) {
    mox_link_hash_entry* generic = &hi->root;
    if (!_mox_generic_link_add_one_symbol(info, &input, plain, SYM_INDIRECT,
                                          mox_indirect_section(), 0, name, false, false,
                                          &generic)) {
      return false;
    }
    hi = reinterpret_cast<elf_link_entry*>(generic);
  } else {
    // The plain name was defined by an older definition: a redefinition through it is an
    // error unless it merely refers.
    hi = elf_link_follow(hi);
    if (hi->root.type == MOX_LINK_HASH_DEFINED || hi->root.type == MOX_LINK_HASH_DEFINED_WEAK) {
      if (hi->def_regular && !(input.flags & FILE_DYNAMIC)) {
        mox_error_handler("%B: unexpected redefinition of indirect versioned symbol `%s'",
                          &input, plain);
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
      }
    }
    return true;
  }

  if (hi->root.type == MOX_LINK_HASH_INDIRECT) {
    // What the plain name collected so far moves to the versioned entry.
    const elf_backend_record* back_end = elf_backend_of(input);
    if (back_end->copy_indirect_hook != nullptr &&
        !back_end->copy_indirect_hook(info, entry, hi)) {
      return false;
    }
    if ((input.flags & FILE_DYNAMIC) == 0) {
      if (!info->relocatable && (!elf_link_is_executable(info) || hi->ref_dynamic)) {
        *dynsym = true;
      }
    } else if (hi->ref_regular) {
      *dynsym = true;
    }
  }
  return true;
}
