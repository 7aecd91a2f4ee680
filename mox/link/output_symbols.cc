// The symbol table of a generic link's output: what each input contributes (its locals as
// the strip and discard settings allow, with global symbols taking their final values from
// the link table), the global symbols no input wrote, and the array that collects them.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/link/final_link.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace {

constexpr size_t first_room = 124;

bool in_common_section(const mox_section* s) { return s != nullptr && (s->flags & SEC_COMMON); }

bool kept_by_strip(const mox_link_info* info, const char* name) {
  if (info->strip == MOX_STRIP_ALL) return false;
  if (info->strip == MOX_STRIP_SOME)
    return info->keep_hash != nullptr && name != nullptr &&
           mox_hash_lookup(info->keep_hash, name, false, false) != nullptr;
  return true;
}

mox_generic_link_hash_entry* as_generic(mox_link_info* info, mox_link_hash_entry* h) {
  if (h == nullptr || info->hash->kind != MOX_LINK_GENERIC_HASH_TABLE) return nullptr;
  return reinterpret_cast<mox_generic_link_hash_entry*>(h);
}

// The link entry of a global-like input symbol, or null.
mox_link_hash_entry* entry_of(mox_link_info* info, mox_descriptor* input, const mox_symbol* p) {
  if (p->user_data.p != nullptr) return static_cast<mox_link_hash_entry*>(p->user_data.p);
  if (p->flags & SYM_CONSTRUCTOR) return nullptr;
  const char* name = p->name != nullptr ? p->name : "";
  if (mox_is_undefined_section(p->section))
    return mox_wrapped_link_hash_lookup(input, info, name, false, false, true);
  return mox_link_hash_lookup(info->hash, name, false, false, true);
}

// The entry an indirect entry finally stands for, or null when the chain loops.
mox_link_hash_entry* final_target(mox_link_info* info, mox_link_hash_entry* h) {
  uint64_t steps = uint64_t{info->hash->table.entry_count} + 1;
  while (h != nullptr &&
         (h->type == MOX_LINK_HASH_INDIRECT || h->type == MOX_LINK_HASH_WARNING)) {
    if (steps-- == 0) return nullptr;
    h = h->type == MOX_LINK_HASH_INDIRECT ? h->u.indirect.target : h->u.warning.real;
  }
  return h;
}

// A defined name's place, with the binding it gets.
void take_definition(mox_symbol* p, const mox_link_hash_entry* h, mox_flags binding) {
  p->flags |= binding;
  p->flags &= ~SYM_CONSTRUCTOR;
  p->section = h->u.defined.section;
  p->value = h->u.defined.value;
}

// Gives an input's global-like symbol what the link decided about its name.
void take_link_values(mox_link_info* info, mox_symbol* p, mox_link_hash_entry* h) {
  switch (h->type) {
    case MOX_LINK_HASH_UNDEFINED:
      break;
    case MOX_LINK_HASH_UNDEFINED_WEAK:
      p->flags |= SYM_WEAK;
      break;
    case MOX_LINK_HASH_INDIRECT: {
      // Takes the values of the name it stands for, once that name is defined; an alias of a
      // name still undefined has no values to take.
      mox_link_hash_entry* target = final_target(info, h);
      if (target != nullptr && (target->type == MOX_LINK_HASH_DEFINED ||
                                target->type == MOX_LINK_HASH_DEFINED_WEAK))
        take_definition(p, target, SYM_GLOBAL);
      break;
    }
    case MOX_LINK_HASH_DEFINED:
      take_definition(p, h, SYM_GLOBAL);
      break;
    case MOX_LINK_HASH_DEFINED_WEAK:
      take_definition(p, h, SYM_WEAK);
      break;
    case MOX_LINK_HASH_COMMON:
      p->value = h->u.common.size;
      p->flags |= SYM_GLOBAL;
      if (mox_is_undefined_section(p->section))
        p->section = mox_common_section();
      else
        MOX_ASSERT(in_common_section(p->section));
      break;
    default:
      _mox_internal_error(__FILE__, __LINE__, "_mox_generic_link_output_symbols");
  }
}

// Whether the settings keep a symbol of `input` in the output. A symbol that says neither
// local, global, weak, debugging nor constructor cannot be placed: the input is malformed.
bool decide_output(mox_descriptor* input, mox_link_info* info, mox_symbol* p, bool* out) {
  mox_flags f = p->flags;
  if (!kept_by_strip(info, p->name)) {
    *out = false;
  } else if (f & (SYM_GLOBAL | SYM_WEAK)) {
    // Global symbols are written once, from the link table, unless a format keeps one here.
    *out = p->owner == input && (f & SYM_KEEP_IN_PLACE);
  } else if (mox_is_indirect_section(p->section)) {
    *out = false;
  } else if (f & SYM_DEBUGGING) {
    *out = info->strip == MOX_STRIP_NONE;
  } else if (mox_is_undefined_section(p->section) || in_common_section(p->section)) {
    *out = false;
  } else if (f & SYM_LOCAL) {
    if (f & SYM_WARNING) {
      *out = false;
    } else {
      mox_discard_kind discard = info->discard;
      if (discard == MOX_DISCARD_SEC_MERGE)
        discard = !info->relocatable && (p->section->flags & SEC_MERGE)
                      ? MOX_DISCARD_COMPILER_LABELS
                      : MOX_DISCARD_NONE;
      switch (discard) {
        case MOX_DISCARD_ALL: *out = false; break;
        case MOX_DISCARD_COMPILER_LABELS: *out = !mox_is_local_label(input, p); break;
        default: *out = true; break;
      }
    }
  } else if (f & SYM_CONSTRUCTOR) {
    *out = info->strip != MOX_STRIP_ALL;
  } else {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  return true;
}

}  // namespace

bool _mox_generic_link_add_output_symbol(mox_descriptor* output, size_t* room,
                                         mox_symbol* symbol) {
  size_t count = output->symbol_count;
  if (count >= *room) {
    size_t grown = *room == 0 ? first_room : *room * 2;
    auto* array =
        static_cast<mox_symbol**>(mox_alloc_array(output, grown, sizeof(mox_symbol*)));
    if (array == nullptr) return false;
    if (count != 0) memcpy(array, output->output_symbols, count * sizeof(mox_symbol*));
    // The old array stays in the pool; the doubling keeps the total linear.
    output->output_symbols = array;
    *room = grown;
  }
  output->output_symbols[count] = symbol;
  output->symbol_count = static_cast<uint32_t>(count + 1);
  return true;
}

bool _mox_generic_link_output_symbols(mox_descriptor* output, mox_descriptor* input,
                                      mox_link_info* info, size_t* room) {
  if (!_mox_generic_link_read_symbols(input)) return false;

  if (mox_section* receiver = info->create_object_symbols_section) {
    for (mox_section* s = input->first_section; s != nullptr; s = s->next) {
      if (s->output_section != receiver) continue;
      mox_symbol* file_symbol = input->target->new_symbol(*input);
      if (file_symbol == nullptr) return false;
      file_symbol->name = input->file_name;
      file_symbol->value = 0;
      file_symbol->flags = SYM_LOCAL | SYM_FILE;
      file_symbol->section = s;
      if (!_mox_generic_link_add_output_symbol(output, room, file_symbol)) return false;
      break;
    }
  }

  mox_symbol** symbols = input->output_symbols;
  for (uint32_t i = 0; i < input->symbol_count; i++) {
    mox_symbol* p = symbols[i];
    if (p == nullptr || p->section == nullptr) continue;

    mox_link_hash_entry* h = nullptr;
    if (_mox_generic_link_global_like(p)) {
      h = entry_of(info, input, p);
      if (h != nullptr) {
        // The symbol that best describes the name stands for it in every input.
        mox_generic_link_hash_entry* g = as_generic(info, h);
        if (g != nullptr && info->hash->creator == input->target && g->sym != nullptr) {
          symbols[i] = g->sym;
          p = g->sym;
        }
        take_link_values(info, p, h);
      }
    }

    bool output_it;
    if (!decide_output(input, info, p, &output_it)) return false;
    if (output_it && p->section != nullptr && !mox_is_absolute_section(p->section) &&
        p->section->output_section != nullptr &&
        _mox_output_section_removed(output, p->section->output_section))
      output_it = false;
    if (!output_it) continue;

    if (!_mox_generic_link_add_output_symbol(output, room, p)) return false;
    if (mox_generic_link_hash_entry* g = as_generic(info, h)) g->written = true;
  }
  return true;
}

void set_symbol_from_hash(mox_symbol* symbol, mox_link_hash_entry* h) {
  switch (h->type) {
    case MOX_LINK_HASH_NEW:
      if (symbol->section != nullptr) {
        MOX_ASSERT(symbol->flags & SYM_CONSTRUCTOR);
      } else {
        symbol->flags |= SYM_CONSTRUCTOR;
        symbol->section = mox_absolute_section();
        symbol->value = 0;
      }
      break;
    case MOX_LINK_HASH_UNDEFINED:
      symbol->section = mox_undefined_section();
      symbol->value = 0;
      break;
    case MOX_LINK_HASH_UNDEFINED_WEAK:
      symbol->section = mox_undefined_section();
      symbol->value = 0;
      symbol->flags |= SYM_WEAK;
      break;
    case MOX_LINK_HASH_DEFINED:
      symbol->section = h->u.defined.section;
      symbol->value = h->u.defined.value;
      break;
    case MOX_LINK_HASH_DEFINED_WEAK:
      symbol->section = h->u.defined.section;
      symbol->value = h->u.defined.value;
      symbol->flags |= SYM_WEAK;
      break;
    case MOX_LINK_HASH_COMMON:
      symbol->value = h->u.common.size;
      if (!in_common_section(symbol->section)) {
        MOX_ASSERT(symbol->section == nullptr || mox_is_undefined_section(symbol->section));
        symbol->section = mox_common_section();
      }
      break;
    case MOX_LINK_HASH_INDIRECT:
    case MOX_LINK_HASH_WARNING:
      break;
    default:
      _mox_internal_error(__FILE__, __LINE__, "set_symbol_from_hash");
  }
}

bool _mox_generic_link_write_global_symbol(mox_link_hash_entry* h, void* data) {
  auto* global = static_cast<mox_generic_write_global_symbol_info*>(data);
  mox_link_info* info = global->info;
  if (h->type == MOX_LINK_HASH_WARNING) {
    h = h->u.warning.real;
    if (h == nullptr) return true;
  }
  mox_generic_link_hash_entry* g = as_generic(info, h);
  if (g == nullptr || g->written) return true;
  g->written = true;
  if (!kept_by_strip(info, h->root.key)) return true;

  mox_symbol* sym = g->sym;
  if (sym == nullptr) {
    mox_descriptor* output = global->output;
    sym = output->target->new_symbol(*output);
    // The name is the output's own: the link table may go before the output is written.
    char* name = mox_alloc_string(output, h->root.key);
    if (sym == nullptr || name == nullptr)
      _mox_internal_error(__FILE__, __LINE__, "_mox_generic_link_write_global_symbol");
    sym->name = name;
    sym->flags = 0;
    // Relocations of a relocatable output that name this symbol refer to it through here.
    g->sym = sym;
  }
  set_symbol_from_hash(sym, h);
  sym->flags |= SYM_GLOBAL;
  if (!_mox_generic_link_add_output_symbol(global->output, global->room, sym))
    _mox_internal_error(__FILE__, __LINE__, "_mox_generic_link_write_global_symbol");
  return true;
}
