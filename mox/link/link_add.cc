// Adding symbols to a link: the rule table that says what each incoming symbol does to the
// entry of its name, the actions themselves, and the generic addition of an object's symbol
// list.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/link/link.h"
#include "mox/number.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace {

constexpr const char add_one_symbol_name[] = "_mox_generic_link_add_one_symbol";

// Incoming class of a symbol (rows of the rule table).
enum mox_link_class : int {
  UNDEF_ROW = 0,
  UNDEFW_ROW = 1,
  DEF_ROW = 2,
  DEFW_ROW = 3,
  COMMON_ROW = 4,
  INDR_ROW = 5,
  WARN_ROW = 6,
  SET_ROW = 7,
};

enum mox_link_rule_action : int {
  ABORT = 0,
  MAKE_UNDEF,
  MAKE_UNDEF_WEAK,
  MAKE_DEF,
  MAKE_DEF_WEAK,
  MAKE_COMMON,
  MARK_REF,
  COMMON_VS_DEF,
  DEF_OVER_COMMON,
  NONE,
  GROW_COMMON,
  MULTI_DEF,
  MULTI_INDIRECT,
  MAKE_INDIRECT,
  INDIRECT_OVER_COMMON,
  SET_ENTRY,
  MAKE_WARNING,
  GIVE_WARNING,
  WARN_OR_MAKE,
  FOLLOW,
  MARK_REF_FOLLOW,
  WARN_FOLLOW,
};

// Rows: incoming class; columns: the entry's type (new, undefined, undefined weak, defined,
// defined weak, common, indirect, warning).
constexpr mox_link_rule_action link_action[8][8] = {
    /* UNDEF */ {MAKE_UNDEF, NONE, MAKE_UNDEF, MARK_REF, MARK_REF, NONE, MARK_REF_FOLLOW,
                 WARN_FOLLOW},
    /* UNDEFW */ {MAKE_UNDEF_WEAK, NONE, NONE, MARK_REF, MARK_REF, NONE, MARK_REF_FOLLOW,
                  WARN_FOLLOW},
    /* DEF */ {MAKE_DEF, MAKE_DEF, MAKE_DEF, MULTI_DEF, MAKE_DEF, DEF_OVER_COMMON, MULTI_DEF,
               FOLLOW},
    /* DEFW */ {MAKE_DEF_WEAK, MAKE_DEF_WEAK, MAKE_DEF_WEAK, NONE, NONE, NONE, NONE, FOLLOW},
    /* COMMON */ {MAKE_COMMON, MAKE_COMMON, MAKE_COMMON, COMMON_VS_DEF, MAKE_COMMON, GROW_COMMON,
                  MARK_REF_FOLLOW, WARN_FOLLOW},
    /* INDR */ {MAKE_INDIRECT, MAKE_INDIRECT, MAKE_INDIRECT, MULTI_DEF, MAKE_INDIRECT,
                INDIRECT_OVER_COMMON, MULTI_INDIRECT, FOLLOW},
    /* WARN */ {MAKE_WARNING, GIVE_WARNING, GIVE_WARNING, WARN_OR_MAKE, WARN_OR_MAKE,
                GIVE_WARNING, WARN_OR_MAKE, NONE},
    /* SET */ {SET_ENTRY, SET_ENTRY, SET_ENTRY, SET_ENTRY, SET_ENTRY, SET_ENTRY, FOLLOW, FOLLOW},
};

bool in_common_section(const mox_section* section) {
  return section != nullptr && (section->flags & SEC_COMMON) != 0;
}

mox_link_class link_class_of(mox_flags flags, const mox_section* section) {
  if (mox_is_indirect_section(section) || (flags & SYM_INDIRECT) != 0) return INDR_ROW;
  if ((flags & SYM_WARNING) != 0) return WARN_ROW;
  if ((flags & SYM_CONSTRUCTOR) != 0) return SET_ROW;
  if (mox_is_undefined_section(section)) return (flags & SYM_WEAK) != 0 ? UNDEFW_ROW : UNDEF_ROW;
  if ((flags & SYM_WEAK) != 0) return DEFW_ROW;
  if (in_common_section(section)) return COMMON_ROW;
  return DEF_ROW;
}

uint32_t common_alignment_power(mox_vma size) {
  unsigned int power = mox_floor_log2(size);
  return power > 4 ? 4 : power;
}

// The section `name` of `file`, made with SEC_ALLOC when absent. Section names are not
// copied by the section table, so a name that belongs to another file is copied first.
mox_section* allocated_section_in(mox_descriptor* file, const char* name, bool copy_name) {
  mox_section* found = mox_get_section_by_name(file, name);
  if (found != nullptr) return found;
  if (!copy_name) return mox_make_section_with_flags(file, name, SEC_ALLOC);
  char* copy = mox_alloc_string(file, name);
  if (copy == nullptr) return nullptr;
  return mox_make_section_with_flags(file, copy, SEC_ALLOC);
}

// Where a common symbol of `file` is allocated: "COMMON" for the shared common section, a
// section of the same name in `file` for another file's section, else the section itself.
mox_section* common_section_in(mox_descriptor* file, mox_section* section) {
  if (mox_is_common_section(section)) return allocated_section_in(file, "COMMON", false);
  if (section->owner != file) return allocated_section_in(file, section->name, true);
  return section;
}

// Sets the alignment and section of a common entry for a symbol of `size` in `section`.
bool place_common(mox_link_hash_entry* h, mox_descriptor* file, mox_section* section,
                  mox_vma size) {
  h->u.common.size = size;
  h->u.common.record->alignment_power = common_alignment_power(size);
  h->u.common.record->section = common_section_in(file, section);
  return h->u.common.record->section != nullptr;
}

mox_descriptor* common_owner(const mox_link_hash_entry* h) {
  if (h->type != MOX_LINK_HASH_COMMON || h->u.common.record == nullptr ||
      h->u.common.record->section == nullptr)
    return nullptr;
  return h->u.common.record->section->owner;
}

mox_size common_size(const mox_link_hash_entry* h) {
  return h->type == MOX_LINK_HASH_COMMON ? h->u.common.size : 0;
}

// The file an entry is known from, for warnings about it.
mox_descriptor* entry_owner(mox_link_hash_entry* h) {
  while (h != nullptr && h->type == MOX_LINK_HASH_WARNING) h = h->u.warning.real;
  if (h == nullptr) return nullptr;
  switch (h->type) {
    case MOX_LINK_HASH_UNDEFINED:
    case MOX_LINK_HASH_UNDEFINED_WEAK:
      return h->u.undefined.referring_file;
    case MOX_LINK_HASH_DEFINED:
    case MOX_LINK_HASH_DEFINED_WEAK:
      return h->u.defined.section != nullptr ? h->u.defined.section->owner : nullptr;
    case MOX_LINK_HASH_COMMON:
      return common_owner(h);
    default:
      return nullptr;
  }
}

bool is_referenced(const mox_link_hash_table* table, const mox_link_hash_entry* h) {
  return h->next_undefined != nullptr || table->undefined_tail == h;
}

void mark_referenced(mox_link_hash_table* table, mox_link_hash_entry* h) {
  if (h->next_undefined == nullptr && table->undefined_tail != h) h->next_undefined = h;
}

// Names of the form [_]GLOBAL?cIc (or D) mark constructors and destructors of the old
// naming scheme.
bool constructor_check(mox_link_info* info, mox_link_hash_entry* h, mox_descriptor* file,
                       mox_section* section, mox_vma value) {
  const char* s = h->root.key;
  if (*s != '_') return true;
  while (*s == '_') s++;
  if (strncmp(s, "GLOBAL", 6) != 0) return true;
  s += 6;
  if (s[0] == '\0' || s[1] == '\0') return true;
  char c1 = s[1];
  if ((s[2] != 'I' && s[2] != 'D') || s[3] != c1) return true;
  if (h->type == MOX_LINK_HASH_DEFINED_WEAK)
    _mox_internal_error(__FILE__, __LINE__, add_one_symbol_name);
  return info->callbacks->constructor(info, s[2] == 'I', h->root.key, file, section, value);
}

}  // namespace

bool _mox_generic_link_add_one_symbol(mox_link_info* info, mox_descriptor* file,
                                      const char* name, mox_flags flags, mox_section* section,
                                      mox_vma value, const char* string, bool copy,
                                      bool collect, mox_link_hash_entry** entry_inout) {
  mox_link_hash_table* table = info->hash;
  const mox_link_callbacks* callbacks = info->callbacks;
  mox_link_class row = link_class_of(flags, section);

  mox_link_hash_entry* h = entry_inout != nullptr ? *entry_inout : nullptr;
  if (h == nullptr) {
    if (row == UNDEF_ROW || row == UNDEFW_ROW)
      h = mox_wrapped_link_hash_lookup(file, info, name, true, copy, false);
    else
      h = mox_link_hash_lookup(table, name, true, copy, false);
    if (h == nullptr) {
      if (entry_inout != nullptr) *entry_inout = nullptr;
      return false;
    }
  }

  if (info->notice_all ||
      (info->notice_hash != nullptr &&
       mox_hash_lookup(info->notice_hash, name, false, false) != nullptr)) {
    if (!callbacks->notice(info, name, file, section, value)) return false;
  }

  if (entry_inout != nullptr) *entry_inout = h;

  // Following indirections visits each entry once at most unless they form a loop that the
  // loop check could not see; such a chain ends the addition instead of spinning.
  uint64_t steps_left = 2 * uint64_t{table->table.entry_count} + 8;
  bool cycle;
  do {
    cycle = false;
    if (steps_left-- == 0) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    mox_link_rule_action action = link_action[row][h->type & 7];
    switch (action) {
      case ABORT:
        _mox_internal_error(__FILE__, __LINE__, add_one_symbol_name);

      case NONE:
        break;

      case MAKE_UNDEF:
        h->type = MOX_LINK_HASH_UNDEFINED;
        h->u.undefined.referring_file = file;
        _mox_link_add_to_undefined_list(table, h);
        break;

      case MAKE_UNDEF_WEAK:
        h->type = MOX_LINK_HASH_UNDEFINED_WEAK;
        h->u.undefined.referring_file = file;
        h->u.undefined.weak_file = file;
        break;

      case DEF_OVER_COMMON:
        MOX_ASSERT(h->type == MOX_LINK_HASH_COMMON);
        if (!callbacks->multiple_common(info, h->root.key, common_owner(h),
                                        MOX_LINK_HASH_COMMON, common_size(h), file,
                                        MOX_LINK_HASH_DEFINED, 0))
          return false;
        [[fallthrough]];
      case MAKE_DEF:
      case MAKE_DEF_WEAK:
        h->type = action == MAKE_DEF_WEAK ? MOX_LINK_HASH_DEFINED_WEAK : MOX_LINK_HASH_DEFINED;
        h->u.defined.section = section;
        h->u.defined.value = value;
        if (collect && !constructor_check(info, h, file, section, value)) return false;
        break;

      case MAKE_COMMON: {
        if (h->type == MOX_LINK_HASH_NEW) _mox_link_add_to_undefined_list(table, h);
        h->type = MOX_LINK_HASH_COMMON;
        h->u.common.record = static_cast<mox_link_common_record*>(
            mox_hash_allocate(&table->table, sizeof(mox_link_common_record)));
        if (h->u.common.record == nullptr) return false;
        if (!place_common(h, file, section, value)) return false;
        break;
      }

      case MARK_REF:
        mark_referenced(table, h);
        break;

      case COMMON_VS_DEF: {
        mox_descriptor* old_file = nullptr;
        if ((h->type == MOX_LINK_HASH_DEFINED || h->type == MOX_LINK_HASH_DEFINED_WEAK) &&
            h->u.defined.section != nullptr)
          old_file = h->u.defined.section->owner;
        if (!callbacks->multiple_common(info, h->root.key, old_file, h->type, 0, file,
                                        MOX_LINK_HASH_COMMON, value))
          return false;
        break;
      }

      case GROW_COMMON:
        MOX_ASSERT(h->type == MOX_LINK_HASH_COMMON);
        if (!callbacks->multiple_common(info, h->root.key, common_owner(h),
                                        MOX_LINK_HASH_COMMON, common_size(h), file,
                                        MOX_LINK_HASH_COMMON, value))
          return false;
        if (h->type == MOX_LINK_HASH_COMMON && h->u.common.record != nullptr &&
            value > h->u.common.size && !place_common(h, file, section, value))
          return false;
        break;

      case MULTI_INDIRECT:
        if (string != nullptr && h->u.indirect.target != nullptr &&
            strcmp(h->u.indirect.target->root.key, string) == 0)
          break;
        [[fallthrough]];
      case MULTI_DEF: {
        if (info->allow_multiple_definition) break;
        mox_section* old_section;
        mox_vma old_value;
        if (h->type == MOX_LINK_HASH_DEFINED || h->type == MOX_LINK_HASH_DEFINED_WEAK) {
          old_section = h->u.defined.section;
          old_value = h->u.defined.value;
        } else if (h->type == MOX_LINK_HASH_INDIRECT) {
          old_section = mox_indirect_section();
          old_value = 0;
        } else {
          _mox_internal_error(__FILE__, __LINE__, add_one_symbol_name);
        }
        // Redefining an absolute symbol with the same value changes nothing.
        if (mox_is_absolute_section(section) && old_section != nullptr &&
            mox_is_absolute_section(old_section) && old_value == value)
          break;
        if (!callbacks->multiple_definition(info, h->root.key,
                                            old_section != nullptr ? old_section->owner : nullptr,
                                            old_section, old_value, file, section, value))
          return false;
        break;
      }

      case INDIRECT_OVER_COMMON:
        MOX_ASSERT(h->type == MOX_LINK_HASH_COMMON);
        if (!callbacks->multiple_common(info, h->root.key, common_owner(h),
                                        MOX_LINK_HASH_COMMON, common_size(h), file,
                                        MOX_LINK_HASH_INDIRECT, 0))
          return false;
        [[fallthrough]];
      case MAKE_INDIRECT: {
        if (string == nullptr) {
          mox_set_error(MOX_ERROR_BAD_VALUE);
          return false;
        }
        mox_link_hash_entry* target =
            mox_wrapped_link_hash_lookup(file, info, string, true, copy, false);
        if (target == nullptr) return false;
        if (target->type == MOX_LINK_HASH_INDIRECT && target->u.indirect.target == h) {
          mox_error_handler("%B: indirect symbol `%s' to `%s' is a loop", file, name, string);
          mox_set_error(MOX_ERROR_INVALID_OPERATION);
          return false;
        }
        if (target->type == MOX_LINK_HASH_NEW) {
          target->type = MOX_LINK_HASH_UNDEFINED;
          target->u.undefined.referring_file = file;
          _mox_link_add_to_undefined_list(table, target);
        }
        // A reference already made to this name now belongs to the name it stands for.
        if (h->type != MOX_LINK_HASH_NEW) {
          row = UNDEF_ROW;
          cycle = true;
        }
        h->type = MOX_LINK_HASH_INDIRECT;
        h->u.indirect.target = target;
        break;
      }

      case SET_ENTRY:
        if (!callbacks->add_to_set(info, h, MOX_RELOC_CTOR, file, section, value)) return false;
        break;

      case WARN_OR_MAKE:
        if (is_referenced(table, h)) {
          if (!callbacks->warning(info, string, h->root.key, entry_owner(h), nullptr, 0))
            return false;
          break;
        }
        [[fallthrough]];
      case MAKE_WARNING: {
        mox_hash_entry* made = table->table.new_entry_fn(nullptr, &table->table, h->root.key);
        if (made == nullptr) return false;
        auto* sub = reinterpret_cast<mox_link_hash_entry*>(made);
        memcpy(static_cast<void*>(sub), h, table->table.entry_size);
        sub->type = MOX_LINK_HASH_WARNING;
        sub->u.warning.real = h;
        if (!copy || string == nullptr) {
          sub->u.warning.text = string;
        } else {
          size_t length = strlen(string) + 1;
          auto* text = static_cast<char*>(mox_hash_allocate(&table->table, length));
          if (text == nullptr) return false;
          memcpy(text, string, length);
          sub->u.warning.text = text;
        }
        mox_hash_replace(&table->table, &h->root, &sub->root);
        if (entry_inout != nullptr) *entry_inout = sub;
        break;
      }

      case GIVE_WARNING:
        if (!callbacks->warning(info, string, h->root.key, entry_owner(h), nullptr, 0))
          return false;
        break;

      case WARN_FOLLOW:
        if (h->type == MOX_LINK_HASH_WARNING && h->u.warning.text != nullptr) {
          if (!callbacks->warning(info, h->u.warning.text, h->root.key, file, nullptr, 0))
            return false;
          // The warning is given once.
          h->u.warning.text = nullptr;
        }
        [[fallthrough]];
      case MARK_REF_FOLLOW:
        if (action == MARK_REF_FOLLOW) mark_referenced(table, h);
        [[fallthrough]];
      case FOLLOW: {
        mox_link_hash_entry* next =
            h->type == MOX_LINK_HASH_INDIRECT ? h->u.indirect.target : h->u.warning.real;
        if (next == nullptr) MOX_ABORT();
        h = next;
        cycle = true;
        break;
      }
    }
  } while (cycle);
  return true;
}

// ---- symbol lists of whole files ----

bool _mox_generic_link_read_symbols(mox_descriptor* d) {
  if (d->output_symbols != nullptr) return true;
  int64_t bound = d->target->symbol_table_bound(*d);
  if (bound < 0) return false;
  size_t size = bound > 0 ? static_cast<size_t>(bound) : sizeof(mox_symbol*);
  auto* array = static_cast<mox_symbol**>(mox_alloc(d, size));
  if (array == nullptr) return false;
  int32_t count = d->target->read_symbol_table(*d, array);
  if (count < 0) return false;
  d->output_symbols = array;
  d->symbol_count = static_cast<uint32_t>(count);
  return true;
}

bool _mox_generic_link_global_like(const mox_symbol* p) {
  constexpr mox_flags interesting =
      SYM_INDIRECT | SYM_WARNING | SYM_GLOBAL | SYM_CONSTRUCTOR | SYM_WEAK;
  return (p->flags & interesting) != 0 || mox_is_undefined_section(p->section) ||
         in_common_section(p->section) || mox_is_indirect_section(p->section);
}

namespace {

bool add_symbol_list(mox_descriptor* d, mox_link_info* info, uint32_t count,
                     mox_symbol** symbols, bool collect) {
  for (uint32_t i = 0; i < count; i++) {
    mox_symbol* p = symbols[i];
    if (p == nullptr || p->section == nullptr || !_mox_generic_link_global_like(p)) continue;

    const char* name = p->name;
    const char* string = nullptr;
    if ((p->flags & SYM_INDIRECT) != 0 || mox_is_indirect_section(p->section) ||
        (p->flags & SYM_WARNING) != 0) {
      // The partner symbol carries the other name; without one the list is malformed.
      if (i + 1 >= count || symbols[i + 1] == nullptr || symbols[i + 1]->name == nullptr) {
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
      }
      if ((p->flags & SYM_WARNING) != 0 && (p->flags & SYM_INDIRECT) == 0 &&
          !mox_is_indirect_section(p->section)) {
        string = name;
        name = symbols[i + 1]->name;
      } else {
        string = symbols[i + 1]->name;
      }
      i++;
    }
    if (name == nullptr) name = "";

    mox_link_hash_entry* h = nullptr;
    if (!_mox_generic_link_add_one_symbol(info, d, name, p->flags, p->section, p->value, string,
                                          false, collect, &h))
      return false;

    if ((p->flags & SYM_CONSTRUCTOR) != 0 && (h == nullptr || h->type == MOX_LINK_HASH_NEW)) {
      p->user_data.p = nullptr;
      continue;
    }
    if (h != nullptr && info->hash->creator == d->target) {
      auto* g = reinterpret_cast<mox_generic_link_hash_entry*>(h);
      bool p_undefined = mox_is_undefined_section(p->section);
      bool p_common = in_common_section(p->section);
      if (g->sym == nullptr || (!p_undefined && !p_common) ||
          (p_common && g->sym->section != nullptr &&
           mox_is_undefined_section(g->sym->section))) {
        g->sym = p;
        if (p_common) p->flags |= SYM_OLD_COMMON;
      }
    }
    p->user_data.p = h;
  }
  return true;
}

bool member_needed(mox_descriptor* member, mox_link_info* info, bool* out_needed,
                   bool collect) {
  *out_needed = false;
  if (!_mox_generic_link_read_symbols(member)) return false;
  uint32_t count = member->symbol_count;
  mox_symbol** symbols = member->output_symbols;
  for (uint32_t i = 0; i < count; i++) {
    mox_symbol* p = symbols[i];
    if (p == nullptr || p->section == nullptr || p->name == nullptr) continue;
    bool p_common = in_common_section(p->section);
    if (!p_common && (p->flags & (SYM_GLOBAL | SYM_INDIRECT | SYM_WEAK)) == 0) continue;

    mox_link_hash_entry* h = mox_link_hash_lookup(info->hash, p->name, false, false, true);
    if (h == nullptr ||
        (h->type != MOX_LINK_HASH_UNDEFINED && h->type != MOX_LINK_HASH_COMMON))
      continue;

    if (!p_common) {
      // A definition of a name the link still needs: the member comes in whole.
      if (!info->callbacks->add_archive_element(info, member, p->name)) return false;
      *out_needed = true;
      return add_symbol_list(member, info, count, symbols, collect);
    }

    mox_vma size = p->value + p->section->vma;
    if (h->type == MOX_LINK_HASH_UNDEFINED) {
      mox_descriptor* referring = h->u.undefined.referring_file;
      if (referring == nullptr) {
        if (!info->callbacks->add_archive_element(info, member, p->name)) return false;
        *out_needed = true;
        return true;
      }
      // Only the size of the common symbol is needed, not the member: the entry turns
      // common in the file that referred to it.
      auto* record = static_cast<mox_link_common_record*>(
          mox_hash_allocate(&info->hash->table, sizeof(mox_link_common_record)));
      if (record == nullptr) return false;
      h->type = MOX_LINK_HASH_COMMON;
      h->u.common.record = record;
      h->u.common.size = size;
      record->alignment_power = common_alignment_power(size);
      record->section =
          mox_is_common_section(p->section)
              ? allocated_section_in(referring, "COMMON", false)
              : allocated_section_in(referring, p->section->name, true);
      if (record->section == nullptr) return false;
    } else if (size > h->u.common.size) {
      h->u.common.size = size;
    }
  }
  return true;
}

bool add_symbols(mox_descriptor& d, mox_link_info* info, bool collect) {
  switch (d.format) {
    case MOX_FORMAT_OBJECT:
      if (!_mox_generic_link_read_symbols(&d)) return false;
      return add_symbol_list(&d, info, d.symbol_count, d.output_symbols, collect);
    case MOX_FORMAT_ARCHIVE:
      return _mox_generic_link_scan_archive(
          &d, info,
          collect ? _mox_generic_link_member_needed_collect : _mox_generic_link_member_needed);
    default:
      mox_set_error(MOX_ERROR_WRONG_FORMAT);
      return false;
  }
}

}  // namespace

bool _mox_generic_link_member_needed(mox_descriptor* member, mox_link_info* info,
                                     bool* out_needed) {
  return member_needed(member, info, out_needed, false);
}

bool _mox_generic_link_member_needed_collect(mox_descriptor* member, mox_link_info* info,
                                             bool* out_needed) {
  return member_needed(member, info, out_needed, true);
}

bool _mox_generic_link_add_symbols(mox_descriptor& d, mox_link_info* info) {
  return add_symbols(d, info, false);
}

bool _mox_generic_link_add_symbols_collect(mox_descriptor& d, mox_link_info* info) {
  return add_symbols(d, info, true);
}

void _mox_generic_link_just_syms(mox_section& s, mox_link_info*) {
  s.output_section = mox_absolute_section();
  s.output_offset = s.vma;
}

bool _mox_generic_link_split_section(mox_descriptor&, mox_section&) { return false; }
