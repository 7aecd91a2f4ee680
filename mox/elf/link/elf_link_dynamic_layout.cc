// Laying out the dynamic part of an ELF link once every input is in and placed: the stack
// mark, the ".dynamic" entries of the output's names and tables, exported and versioned
// symbols, the flags the addition could not settle, the back end's placing of dynamic
// symbols and sizing of its own sections, and the version sections.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/elf_string_table.h"
#include "mox/elf/link/elf_dynamic_tags.h"
#include "mox/elf/link/elf_link_dynamic_internal.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// PT_GNU_STACK flags: asked for, or read from the inputs' ".note.GNU-stack" sections.
uint32_t stack_flags(mox_link_info* info) {
  // An explicit choice in the settings wins, and the inputs are read only when there is none. One
  // input without a note, or with a note marked SEC_CODE, makes the whole stack executable, since
  // it is shared by all the code of the process.
  const elf_link_settings& settings = elf_link_settings_in(info);
  if (settings.stack == ELF_LINK_STACK_EXECUTABLE) return PF_R | PF_W | PF_X;
  if (settings.stack == ELF_LINK_STACK_NOT_EXECUTABLE) return PF_R | PF_W;
  mox_section* note = nullptr;
  bool executable = false;
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d) || mox_is_linked_file(d->flags)) continue;
    mox_section* s = mox_get_section_by_name(d, ".note.GNU-stack");
    if (s == nullptr) {
      // A missing note counts as a wish for an executable stack, but it only matters when some
      // other input has one. With notes in a.o and none in b.o the answer is R, W and X; with none
      // in either it is 0.
      executable = true;
      continue;
    }
    if (s->flags & SEC_CODE) executable = true;
    note = s;
  }
  // Zero means that no input said anything, which differs from a note asking for a plain read and
  // write stack.
  if (note == nullptr) return 0;
  // A relocatable output passes the answer on through its own note: SEC_CODE on the output section
  // lets a later link, reading it by the test above, reach the same result.
  if (executable && info->relocatable && note->output_section != nullptr &&
      !mox_is_absolute_section(note->output_section)) {
    note->output_section->flags |= SEC_CODE;
  }
  return executable ? (PF_R | PF_W | PF_X) : (PF_R | PF_W);
}

bool add_string_entry(elf_link_table* table, mox_link_info* info, uint32_t tag,
                      const char* text) {
  // The value stored is the string's index in the table, not its offset, because offsets exist
  // only once the table is final. fix_dynamic_strings replaces it later, which works only for tags
  // that elf_dynamic_tag_names_string knows. A negative index is a failed addition.
  int64_t index = elf_string_table_add(table->dynstr, text, true);
  return index >= 0 && _mox_elf_link_append_dt_entry(info, tag, static_cast<mox_vma>(index));
}

// Whether the named function is referred to or defined by a regular object.
bool regular_function(mox_link_info* info, const char* name) {
  if (name == nullptr) return false;
  auto* h = reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(info->hash, name, false, false, false));
  return h != nullptr && (h->ref_regular || h->def_regular);
}

bool output_has_input(mox_descriptor& output, const char* name) {
  // An output section can exist and yet receive nothing, so the test is on its link order and not
  // on its presence alone.
  mox_section* s = mox_get_section_by_name(&output, name);
  return s != nullptr && s->first_link_order != nullptr;
}

// Addresses and sizes are not known yet, so the entries go in with the value 0. They must be
// appended now all the same, because the size of ".dynamic" has to be settled before the layout.
bool array_entries(mox_descriptor& output, mox_link_info* info) {
  if (output_has_input(output, ".preinit_array")) {
    if (elf_link_is_shared(info)) {
      // The offending sections are looked for by type, so that each input holding one is named
      // before the link fails.
      for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
        if (!elf_link_is_elf_input(d)) continue;
        for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
          if (elf_section_data(s)->this_header.type == SHT_PREINIT_ARRAY) {
            mox_error_handler("%B: .preinit_array section is not allowed in DSO", d);
          }
        }
      }
      mox_set_error(MOX_ERROR_NONREPRESENTABLE_SECTION);
      return false;
    }
    if (!_mox_elf_link_append_dt_entry(info, DT_PREINIT_ARRAY, 0) ||
        !_mox_elf_link_append_dt_entry(info, DT_PREINIT_ARRAYSZ, 0)) {
      return false;
    }
  }
  if (output_has_input(output, ".init_array") &&
      (!_mox_elf_link_append_dt_entry(info, DT_INIT_ARRAY, 0) ||
       !_mox_elf_link_append_dt_entry(info, DT_INIT_ARRAYSZ, 0))) {
    return false;
  }
  if (output_has_input(output, ".fini_array") &&
      (!_mox_elf_link_append_dt_entry(info, DT_FINI_ARRAY, 0) ||
       !_mox_elf_link_append_dt_entry(info, DT_FINI_ARRAYSZ, 0))) {
    return false;
  }
  return true;
}

// Global names of the version script that no symbol took.
bool check_undefined_versions(mox_link_info* info, elf_version_tree* versions) {
  // Reads the matched marks, so it must run after the walks that compare symbols with the script.
  // Wildcards are passed over, as a pattern may rightly match nothing. The loop reports every
  // missing name before it fails, and with allow_undefined_version the messages still appear but
  // the link goes on.
  bool all_defined = true;
  for (elf_version_tree* t = versions; t != nullptr; t = t->next) {
    for (elf_version_expression* e = t->globals; e != nullptr; e = e->next) {
      if (e->wildcard || e->matched || e->pattern == nullptr) continue;
      mox_error_handler("%s: undefined version: %s", e->pattern, t->name);
      all_defined = false;
    }
  }
  if (!all_defined && !elf_link_settings_in(info).allow_undefined_version) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  return true;
}

bool dynamic_flag_entries(elf_link_table* table, mox_link_info* info) {
  const elf_link_settings& settings = table->settings;
  uint32_t flags = table->dynamic_flags | settings.dynamic_flags;
  // DT_FLAGS is written when new tags are wanted, or when DF_STATIC_TLS is set, which has no older
  // tag of its own. Otherwise only DF_BIND_NOW is expressed, through DT_BIND_NOW. With DF_SYMBOLIC
  // and DF_BIND_NOW set and no new tags, this adds DT_BIND_NOW alone; DT_SYMBOLIC was appended
  // earlier by the layout.
  if ((settings.new_dtags && flags != 0) || (flags & DF_STATIC_TLS)) {
    if (!_mox_elf_link_append_dt_entry(info, DT_FLAGS, flags)) return false;
  } else if ((flags & DF_BIND_NOW) && !_mox_elf_link_append_dt_entry(info, DT_BIND_NOW, 0)) {
    return false;
  }
  uint32_t flags_1 = table->dynamic_flags_1 | settings.dynamic_flags_1;
  // Flags that only mean something for shared objects (nodelete, initfirst, noopen).
  if (elf_link_is_executable(info)) flags_1 &= ~0x68u;
  // The test comes after the masking, so an executable whose only flags were the masked ones gets
  // no entry at all.
  return flags_1 == 0 || _mox_elf_link_append_dt_entry(info, DT_FLAGS_1, flags_1);
}

}  // namespace

bool _mox_elf_link_settle_symbol_flags(elf_link_entry* h, mox_link_info* info) {
  // An indirect entry only points at another one, which the walk visits in its own right.
  if (h->root.type == MOX_LINK_HASH_INDIRECT) return true;
  h = elf_link_follow(h);
  if (h == nullptr) return true;
  const bool defined =
      h->root.type == MOX_LINK_HASH_DEFINED || h->root.type == MOX_LINK_HASH_DEFINED_WEAK;
  // Stays null for undefined and common entries, so the tests below that need a section also need
  // a definition.
  mox_section* section = defined ? h->root.u.defined.section : nullptr;
  if (h->non_elf) {
    // Entered by a reader that does not set the ELF flags: they follow from the entry.
    if (!defined) {
      h->ref_regular = 1;
      h->ref_regular_nonweak = 1;
    } else if (section != nullptr && section->owner != nullptr &&
               elf_link_is_elf_input(section->owner)) {
      // The definition comes from an ELF input, whose reader records it itself; what the other
      // reader added can then only be a reference.
      h->ref_regular = 1;
    } else {
      h->def_regular = 1;
    }
    // A symbol that a shared object defines or refers to must be visible to the dynamic linker, so
    // it needs a place in ".dynsym" if it has none.
    if (h->dynamic_index == -1 && (h->def_dynamic || h->ref_dynamic) &&
        !mox_elf_link_make_dynamic(info, h)) {
      return false;
    }
  } else if (defined && !h->def_regular && section != nullptr &&
             (section->owner != nullptr ? !elf_link_is_elf_input(section->owner)
                                        : (mox_is_absolute_section(section) && !h->def_dynamic))) {
    // An ELF file may have entered the symbol first, leaving non_elf clear, while the definition
    // came from a file of another format or is an absolute value with no owner. Such a definition
    // counts as regular, unless the absolute one comes from a shared object.
    h->def_regular = 1;
  }
  // A common of a regular object that no shared object defines, now given its place.
  if (h->root.type == MOX_LINK_HASH_DEFINED && !h->def_regular && h->ref_regular &&
      !h->def_dynamic && section != nullptr && section->owner != nullptr &&
      !(section->owner->flags & FILE_DYNAMIC)) {
    h->def_regular = 1;
  }
  const elf_backend_record* back_end =
      info->output != nullptr ? elf_backend_of(*info->output) : nullptr;
  // Symbols are hidden through the back end's hook when it has one, so that its own records for
  // the symbol can follow. The generic routine serves otherwise, also when there is no output yet.
  auto hide = [&](bool force_local) {
    if (back_end != nullptr && back_end->force_local_hook != nullptr) {
      back_end->force_local_hook(info, h, force_local);
    } else {
      _mox_elf_hide_link_entry(info, h, force_local);
    }
  };
  const uint8_t visibility = elf_visibility(h->other);
  // A shared object's own definition that binds to itself needs no PLT entry.
  if (h->needs_plt && elf_link_is_shared(info) &&
      (elf_link_settings_in(info).symbolic || visibility != STV_DEFAULT) && h->def_regular) {
    // Only internal and hidden symbols are made local. A protected one, or a default one under the
    // symbolic setting, loses its PLT need but is still exported.
    hide(visibility == STV_INTERNAL || visibility == STV_HIDDEN);
  }
  // An undefined weak symbol that is not visible outside can never be supplied by another module,
  // so it is forced local and stays out of the dynamic symbols.
  if (visibility != STV_DEFAULT && h->root.type == MOX_LINK_HASH_UNDEFINED_WEAK) hide(true);
  // The strong definition of a weak one stands in for it at run time.
  if (elf_link_entry* strong = elf_link_extra(h).weak_alias; strong != nullptr) {
    const bool strong_defined = strong->root.type == MOX_LINK_HASH_DEFINED ||
                                strong->root.type == MOX_LINK_HASH_DEFINED_WEAK;
    // The tie matters only while the strong symbol's definition comes from a shared object. If a
    // regular object defines it, or it is no longer defined, the weak symbol stands alone and the
    // tie is cut; otherwise the weak symbol's flags are merged into the strong one.
    if (!strong_defined || strong->def_regular) {
      h->extra->weak_alias = nullptr;
      h->is_weak_alias = 0;
    } else if (back_end != nullptr && back_end->copy_indirect_hook != nullptr) {
      return back_end->copy_indirect_hook(info, strong, h);
    } else {
      return _mox_elf_merge_indirect_entry(info, strong, h);
    }
  }
  return true;
}

bool _mox_elf_link_place_dynamic_symbol(elf_link_entry* h, mox_link_info* info) {
  if (h->root.type == MOX_LINK_HASH_INDIRECT) return true;
  h = elf_link_follow(h);
  if (h == nullptr) return true;
  elf_link_table* table = elf_link_table_of(info);
  elf_link_entry* weak_alias = elf_link_extra(h).weak_alias;
  // The back end is needed for a symbol with a PLT need, or for one that only a shared object
  // defines and that regular code uses, either by its own name or through a strong alias that is
  // dynamic. Everything else has its PLT field set back to the initial value and is done.
  if (!h->needs_plt &&
      (h->def_regular || !h->def_dynamic ||
       (!h->ref_regular && (weak_alias == nullptr || weak_alias->dynamic_index == -1)))) {
    h->plt = table->init_plt_offset;
    return true;
  }
  // A strong symbol can be reached twice, from the walk and from its weak alias, but must be
  // placed once. The mark is set before the recursion below.
  if (h->dynamic_adjusted) return true;
  h->dynamic_adjusted = 1;
  if (weak_alias != nullptr) {
    // Code may refer only to the weak name. Marking the strong one as referenced makes it pass the
    // test above, and placing it first lets the back end find its place settled when it handles
    // the weak one.
    weak_alias->ref_regular = 1;
    if (!_mox_elf_link_place_dynamic_symbol(weak_alias, info)) return false;
  }
  // Only a warning: the symbol still goes to the back end, which has no size to work with.
  if (h->size == 0 && h->type == STT_NOTYPE && !h->needs_plt) {
    mox_error_handler("warning: type and size of dynamic symbol `%s' are not defined",
                      h->root.root.key);
  }
  const elf_backend_record* back_end = elf_link_back_end(*table, *table->dynobj);
  return back_end->place_dynamic_symbol_hook == nullptr ||
         back_end->place_dynamic_symbol_hook(info, h);
}

bool mox_elf_link_layout_dynamic(mox_descriptor* output, const char* soname, const char* rpath,
                                 const char* filter, const char* const* auxiliary_filters,
                                 mox_link_info* info, mox_section** interp,
                                 elf_version_tree* versions) {
  // Cleared first, so that every early return, and a link that makes no ".interp", leaves the
  // caller with null.
  if (interp != nullptr) *interp = nullptr;
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || output == nullptr || !elf_link_is_elf_input(output)) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  const elf_link_settings& settings = table->settings;
  // A version tree passed by the caller comes before the one in the settings.
  if (versions == nullptr) versions = settings.version_script;

  // 1.
  elf_data(*output)->stack_flags = stack_flags(info);
  // The TLS segment's first section takes the segment's alignment before addresses are given.
  if (!info->relocatable) _mox_elf_link_pick_output_section(*output, info);

  // 2. Entries made from now on start without GOT or PLT references.
  table->init_got_refcount = table->init_got_offset;
  table->init_plt_refcount = table->init_plt_offset;
  // This hook belongs to the output's own back end and runs before the dynobj test, so static
  // links reach it too.
  const elf_backend_record* back_end = elf_backend_of(*output);
  if (back_end->early_size_sections_hook != nullptr &&
      !back_end->early_size_sections_hook(*output, info)) {
    return false;
  }

  // 3.
  mox_descriptor* dynobj = table->dynobj;
  // With no file holding link-made sections there is nothing to lay out, and that is a success.
  if (dynobj == nullptr) return true;
  _mox_elf_eh_frame_header_needed(info);
  // The holder can exist although no dynamic sections were made. The tags, walks and versions are
  // then skipped, but the back end's layout hook at step 11 still runs.
  const bool dynamic = table->dynamic_sections_created;
  if (dynamic) {
    if (elf_link_is_executable(info)) {
      mox_section* s = mox_get_section_by_name(dynobj, ".interp");
      MOX_ASSERT(s != nullptr);
      if (interp != nullptr) *interp = s;
    }
    if (soname != nullptr && !add_string_entry(table, info, DT_SONAME, soname)) return false;
    if (settings.symbolic) {
      if (!_mox_elf_link_append_dt_entry(info, DT_SYMBOLIC, 0)) return false;
      // Recorded as a flag as well, so that DT_FLAGS carries it if dynamic_flag_entries writes
      // that entry.
      table->dynamic_flags |= DF_SYMBOLIC;
    }
    if (rpath != nullptr) {
      if (!add_string_entry(table, info, DT_RPATH, rpath)) return false;
      // With new tags the path is written under both names, DT_RPATH staying beside DT_RUNPATH.
      if (settings.new_dtags && !add_string_entry(table, info, DT_RUNPATH, rpath)) return false;
    }
    if (filter != nullptr && !add_string_entry(table, info, DT_FILTER, filter)) return false;
    // The list ends with a null pointer and may itself be null; each name gets its own entry, in
    // the order given.
    for (const char* const* a = auxiliary_filters; a != nullptr && *a != nullptr; a++) {
      if (!add_string_entry(table, info, DT_AUXILIARY, *a)) return false;
    }

    // 4-6.
    if (settings.export_dynamic &&
        !elf_link_walk(info, [&](elf_link_entry* h) {
          return _mox_elf_link_export_by_script(h, info, versions);
        })) {
      return false;
    }
    // Flags come before versions for each symbol, because a version goes to regular definitions
    // and the first step may only now set def_regular. The tree is passed by address, so a list
    // head changed during the walk is the one that the check and the version sections below use.
    if (!elf_link_walk(info, [&](elf_link_entry* h) {
          return _mox_elf_link_settle_symbol_flags(h, info) &&
                 _mox_elf_link_assign_version(h, info, &versions, output);
        })) {
      return false;
    }
    if (!check_undefined_versions(info, versions)) return false;

    // 7-9.
    if (regular_function(info, settings.init_function) &&
        !_mox_elf_link_append_dt_entry(info, DT_INIT, 0)) {
      return false;
    }
    if (regular_function(info, settings.fini_function) &&
        !_mox_elf_link_append_dt_entry(info, DT_FINI, 0)) {
      return false;
    }
    if (!array_entries(*output, info)) return false;
    mox_section* dynstr = mox_get_section_by_name(dynobj, ".dynstr");
    if (dynstr != nullptr && !(dynstr->flags & SEC_EXCLUDE)) {
      const elf_class_info* cls = elf_backend_of(*dynobj)->class_info;
      // Only DT_SYMENT has its value already. The rest are placeholders, and DT_STRSZ gets its
      // value in fix_dynamic_strings once the string table is final.
      if (!_mox_elf_link_append_dt_entry(info, DT_HASH, 0) ||
          !_mox_elf_link_append_dt_entry(info, DT_STRTAB, 0) ||
          !_mox_elf_link_append_dt_entry(info, DT_SYMTAB, 0) ||
          !_mox_elf_link_append_dt_entry(info, DT_STRSZ, 0) ||
          !_mox_elf_link_append_dt_entry(info, DT_SYMENT, cls->symbol_size)) {
        return false;
      }
    }

    // 10.
    if (!elf_link_walk(info, [&](elf_link_entry* h) { return _mox_elf_link_place_dynamic_symbol(h, info); })) {
      return false;
    }
  }

  // 11.
  const elf_backend_record* link_back_end = elf_link_back_end(*table, *dynobj);
  if (link_back_end->layout_dynamic_sections_hook != nullptr &&
      !link_back_end->layout_dynamic_sections_hook(*output, info)) {
    return false;
  }

  // 12.
  if (dynamic) {
    const char* base_name = soname;
    // Without a soname the base version takes the output's file name with its directories removed:
    // "out/libx.so" gives "libx.so", and a path with no slash is used whole.
    if (base_name == nullptr) {
      const char* path = output->file_name != nullptr ? output->file_name : "";
      const char* slash = strrchr(path, '/');
      base_name = slash != nullptr ? slash + 1 : path;
    }
    uint32_t definitions = 0;
    if (!elf_link_build_version_definitions(info, versions, base_name, &definitions)) {
      return false;
    }
    // Comes after the back end's layout hook, so flags that the hook added to the table are
    // included.
    if (!dynamic_flag_entries(table, info)) return false;
    uint32_t needs = 0;
    // Version indexes 0 and 1 are reserved for local and for unversioned global symbols. With no
    // definitions the first needed version gets 2; with three definitions, which take 1 to 3, it
    // gets 4.
    if (!_mox_elf_link_collect_version_needs(info, definitions == 0 ? 1 : definitions, &needs)) {
      return false;
    }
    // The output's header gives the record counts of its version sections.
    elf_data(*output)->verdef_count = definitions;
    elf_data(*output)->verneed_count = needs;
    if (definitions == 0 && needs == 0) {
      mox_section* versym = mox_get_section_by_name(dynobj, ".gnu.version");
      // With no versions at all the per-symbol table would say nothing. The exclusion also makes
      // mox_elf_size_dynsym_hash_dynstr skip its contents and its DT_VERSYM entry.
      if (versym != nullptr) versym->flags |= SEC_EXCLUDE;
    }
  }
  return true;
}
