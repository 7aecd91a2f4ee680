// Which input symbols reach the output, under which name and binding.
#include "questry/recast/symbol_filter.h"

#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"
#include "questry/common/archive_names.h"
#include "questry/common/messages.h"
#include "questry/recast/copy_state.h"
#include "questry/recast/elf_edits.h"
#include "questry/recast/options.h"
#include "questry/recast/redefinitions.h"
#include "questry/recast/section_edits.h"
#include "questry/recast/symbol_lists.h"
#include "support/alloc.h"

namespace {

bool is_standard_section_symbol(const mox_symbol* symbol) {
  return symbol == mox_absolute_section()->symbol || symbol == mox_undefined_section()->symbol ||
         symbol == mox_common_section()->symbol;
}

// Sections of this build's formats carry no COFF comdat information.
bool section_has_coff_comdat(const mox_section*) { return false; }

// A file that is neither an executable nor a shared object: what a later link reads.
bool is_link_input(const mox_descriptor* input) {
  return !mox_is_linked_file(input->flags);
}

// The target's own special symbols (ARM mapping symbols). A vector without any answers
// through a filler that also sets the error code, which must not reach a later report.
bool is_target_special_symbol(mox_descriptor* input, mox_symbol* symbol) {
  mox_error_code saved = mox_get_error();
  bool special = input->target->is_special_symbol(*input, symbol);
  mox_set_error(saved);
  return special;
}

bool decide_keep(mox_descriptor* input, mox_symbol* symbol, mox_flags flags, bool undefined) {
  // A full strip marks no relocation's symbols, so a mark here is a kept group's signature:
  // the group names it through the symbol table and cannot be written without it.
  if (strip_level == STRIP_LEVEL_ALL) return (flags & SYM_KEEP) != 0;
  if (flags & SYM_KEEP) return true;
  if ((flags & SYM_SECTION) && symbol->section && symbol->section->symbol &&
      (symbol->section->symbol->flags & SYM_KEEP))
    return true;
  bool common = symbol->section && (symbol->section->flags & SEC_COMMON);
  // What other objects link against: the globals of a file that is neither an executable nor
  // a shared object, judged by what the file is and not by whether it has relocations, which
  // a data-only object lacks. A common symbol is a global definition too, though the reader
  // places it in the common section without the global flag.
  if (is_link_input(input) && ((flags & (SYM_GLOBAL | SYM_WEAK)) || common))
    return true;
  if (mox_symbol_class_letter(symbol) == 'I') return true;
  if ((flags & (SYM_GLOBAL | SYM_WEAK)) || undefined || common)
    return strip_level != STRIP_LEVEL_UNNEEDED;
  if (flags & SYM_DEBUGGING)
    return !(strip_level == STRIP_LEVEL_DEBUG || strip_level == STRIP_LEVEL_UNNEEDED ||
             convert_debugging);
  if (section_has_coff_comdat(symbol->section)) return true;
  const bool dropped =
      strip_level == STRIP_LEVEL_UNNEEDED || local_discard_level == LOCALS_DISCARD_ALL ||
      (local_discard_level == LOCALS_DISCARD_GENERATED && mox_is_local_label(input, symbol));
  // Unlike an ordinary local, a special symbol of a link input tells the later link something
  // (where code and data lie, for BE8): only a full strip or a list naming it removes it.
  return !dropped || (is_link_input(input) && is_target_special_symbol(input, symbol));
}

// Redefinition, leading character and prefix: the name every list is searched with.
const char* final_name(mox_descriptor* input, mox_descriptor* output, mox_symbol* symbol,
                       mox_flags flags, bool undefined) {
  const char* name = symbol->name ? symbol->name : "";
  if (const char* renamed = find_symbol_redefinition(name)) name = renamed;

  char c = name[0];
  char in = input->target->symbol_leading_char;
  char out = output->target->symbol_leading_char;
  // An empty name has no leading character to take away.
  bool remove = c != '\0' && c == in &&
                (change_leading_char ||
                 (remove_leading_char &&
                  ((flags & (SYM_GLOBAL | SYM_WEAK)) || undefined ||
                   (symbol->section && (symbol->section->flags & SEC_COMMON)))));
  bool add = change_leading_char && out != '\0' && (in == '\0' || c == in);
  if (remove && add && symbol_prefix == nullptr) {
    char* replaced = strdup_or_exit(name);
    replaced[0] = out;
    keep_until_next_copy(replaced);
    return replaced;
  }
  if (remove) ++name;
  if (!add && symbol_prefix == nullptr) return name;
  char lead[2] = {add ? out : '\0', '\0'};
  char* joined = concat_strings(lead, symbol_prefix ? symbol_prefix : "", name,
                                static_cast<char*>(nullptr));
  keep_until_next_copy(joined);
  return joined;
}

}  // namespace

bool symbol_filter_needed() {
  return strip_level == STRIP_LEVEL_DEBUG || strip_level == STRIP_LEVEL_UNNEEDED ||
         strip_level == STRIP_LEVEL_DEBUG_ONLY || strip_level == STRIP_LEVEL_ALL ||
         local_discard_level != LOCALS_KEEP || !strip_symbol_list.empty() ||
         !keep_symbol_list.empty() || !strip_unneeded_list.empty() || !localize_list.empty() ||
         !globalize_list.empty() || !keep_global_list.empty() || !weaken_list.empty() ||
         redefine_list != nullptr || symbol_prefix != nullptr || sections_removed ||
         sections_copied || convert_debugging || change_leading_char || remove_leading_char ||
         weaken_all;
}

void mark_relocation_symbols(mox_descriptor* input, mox_section* section, void* argument) {
  auto** symbols = static_cast<mox_symbol**>(argument);
  if (section->output_section == nullptr) return;
  int64_t bound = mox_get_reloc_table_bound(input, section);
  if (bound < 0) {
    if (bound == -1 && mox_get_error() == MOX_ERROR_INVALID_OPERATION) return;
    fatal_mox_error(mox_get_archive_filename(input));
  }
  if (bound == 0) return;
  auto** relocs = static_cast<mox_reloc**>(mox_malloc(static_cast<size_t>(bound)));
  int32_t count = relocs ? mox_read_relocs(input, section, relocs, symbols) : -1;
  if (count < 0) {
    std::free(relocs);
    fatal_mox_error(mox_get_archive_filename(input));
  }
  for (int32_t i = 0; i < count; ++i) {
    mox_symbol* symbol = relocs[i]->symbol_ref ? *relocs[i]->symbol_ref : nullptr;
    if (symbol && !is_standard_section_symbol(symbol)) symbol->flags |= SYM_KEEP;
  }
  std::free(relocs);
}

namespace {

// Marks with SYM_KEEP the signature of every group the copy keeps (one with an output
// section), as the symbols that relocations use are kept.
void mark_group_signatures(mox_descriptor* input, mox_symbol** symbols, int32_t count) {
  for (mox_section* s = input->first_section; s != nullptr; s = s->next) {
    if (s->output_section == nullptr) continue;
    mox_symbol* signature = elf_group_signature(input, s, symbols, count);
    if (signature != nullptr) signature->flags |= SYM_KEEP;
  }
}

}  // namespace

int32_t filter_symbols(mox_descriptor* input, mox_descriptor* output, mox_symbol** symbols,
                       int32_t count, mox_symbol** out) {
  if (strip_level != STRIP_LEVEL_ALL) mox_map_over_sections(input, mark_relocation_symbols, symbols);
  mark_group_signatures(input, symbols, count);
  int32_t kept_count = 0;
  for (int32_t i = 0; i < count; ++i) {
    mox_symbol* symbol = symbols[i];
    mox_flags flags = symbol->flags;
    bool undefined = symbol->section && mox_is_undefined_section(symbol->section);

    const char* name = final_name(input, output, symbol, flags, undefined);
    symbol->name = name;

    bool keep = decide_keep(input, symbol, flags, undefined);
    if (keep && (symbol_name_listed(name, strip_symbol_list) ||
                 (!(flags & SYM_KEEP) && symbol_name_listed(name, strip_unneeded_list))))
      keep = false;
    if (!keep && ((keep_file_symbols && (flags & SYM_FILE)) ||
                  symbol_name_listed(name, keep_symbol_list)))
      keep = true;
    if (keep && symbol->section && section_is_removed(input, symbol->section)) keep = false;
    if (!keep) continue;

    mox_flags now = symbol->flags;
    if ((flags & SYM_GLOBAL) && (weaken_all || symbol_name_listed(name, weaken_list))) {
      now &= ~SYM_GLOBAL;
      now |= SYM_WEAK;
    }
    if (!undefined) {
      if ((flags & (SYM_GLOBAL | SYM_WEAK)) &&
          (symbol_name_listed(name, localize_list) ||
           (!keep_global_list.empty() && !symbol_name_listed(name, keep_global_list)))) {
        now &= ~(SYM_GLOBAL | SYM_WEAK);
        now |= SYM_LOCAL;
      }
      if ((flags & SYM_LOCAL) && symbol_name_listed(name, globalize_list)) {
        // A file or section symbol stands for its file or section alone: no other object
        // can refer to it, and a table holds it among the locals whatever its flags say.
        if (flags & (SYM_FILE | SYM_SECTION)) {
          nonfatal_message("%s: cannot make %s symbol `%s' global",
                           mox_get_archive_filename(input),
                           (flags & SYM_FILE) ? "file" : "section", name);
        } else {
          now &= ~SYM_LOCAL;
          now |= SYM_GLOBAL;
        }
      }
    }
    symbol->flags = now;
    out[kept_count++] = symbol;
  }
  out[kept_count] = nullptr;
  return kept_count;
}
