// Symbol versions of a dynamic link: matching names against a version script, exporting and
// versioning regular definitions, ".gnu.version_d" with the versions the output defines,
// ".gnu.version_r" with the versions of shared objects its dynamic symbols need, and the
// names of both turned from string indexes into ".dynstr" offsets once that table is final.

#include <fnmatch.h>

#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_string_table.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_dynamic_tags.h"
#include "mox/elf/link/elf_link_dynamic_internal.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Gives dynamic symbols their versions and writes the two sections that describe them. Assigning
// versions can append new ones to the caller's list, so it has to run before the definitions are
// built from that list. Building definitions and collecting needs both size a section first, fill
// it record by record, and store names as indexes into the shared dynamic string table. Once that
// table is final, a last pass walks both sections and replaces those indexes with offsets. Output
// version 1 is the base definition, so a version numbered n in the list is written as n + 1.
struct version_match {
  elf_version_tree* tree;
  bool global;
};

// A hit also marks the expression as matched, so a lookup changes the script's data. The wildcard
// argument picks which kind of pattern is tried; the other kind is refused without a comparison.
bool expression_matches(elf_version_expression* e, const char* name, bool wildcard) {
  if (e->pattern == nullptr || e->wildcard != wildcard) return false;
  bool hit = wildcard ? fnmatch(e->pattern, name, 0) == 0 : strcmp(e->pattern, name) == 0;
  if (hit) e->matched = true;
  return hit;
}

// The version a script gives a name: exact names before patterns, and within each kind a
// global entry of any version before a local one.
version_match find_version(elf_version_tree* versions, const char* name) {
  // With a global foo* in one version and a local foobar in another, the name foobar becomes
  // local, because exact names are tried in all versions first. A local * therefore takes just
  // what no global entry matched.
  for (bool wildcard : {false, true}) {
    for (elf_version_tree* t = versions; t != nullptr; t = t->next) {
      for (elf_version_expression* e = t->globals; e != nullptr; e = e->next) {
        if (expression_matches(e, name, wildcard)) return {t, true};
      }
    }
    for (elf_version_tree* t = versions; t != nullptr; t = t->next) {
      for (elf_version_expression* e = t->locals; e != nullptr; e = e->next) {
        if (expression_matches(e, name, wildcard)) return {t, false};
      }
    }
  }
  return {nullptr, false};
}

// Returns an index into the string table, not an offset; the 64-bit result leaves room for a
// negative value on failure, which callers test before narrowing it to 32 bits.
int64_t add_string(elf_link_table* table, const char* text) {
  return elf_string_table_add(table->dynstr, text, true);
}

void put_16(mox_descriptor& d, uint8_t* p, uint32_t v) { d.target->header.put_16(v, p); }
void put_32(mox_descriptor& d, uint8_t* p, uint32_t v) { d.target->header.put_32(v, p); }
uint32_t get_16(mox_descriptor& d, const uint8_t* p) {
  return static_cast<uint32_t>(d.target->header.get_16(p));
}
uint32_t get_32(mox_descriptor& d, const uint8_t* p) {
  return static_cast<uint32_t>(d.target->header.get_32(p));
}

// A shared object whose versions the output needs, with the versions in the order first met.
struct needed_file {
  mox_descriptor* owner;
  std::vector<const elf_version_definition*> versions;
};

// Converts the name index at `p` into its offset in the final ".dynstr".
void fix_name(mox_descriptor& d, elf_string_table* strings, uint8_t* p) {
  // Index and offset share the same four bytes, so this must run once per field: a second run
  // would take the offset for an index.
  uint32_t index = get_32(d, p);
  put_32(d, p, elf_string_table_offset(strings, index));
}

// Gives an entry the output version `tree` (its extra record made when missing).
bool set_version_tree(mox_link_info* info, elf_link_entry* h, elf_version_tree* tree) {
  elf_link_entry_extra* extra = elf_link_make_extra(info, h);
  if (extra == nullptr) return false;
  extra->version.tree = tree;
  return true;
}

}  // namespace

bool _mox_elf_link_export_by_script(elf_link_entry* h, mox_link_info* info,
                                    elf_version_tree* versions) {
  if (h->root.type == MOX_LINK_HASH_INDIRECT) return true;
  h = elf_link_follow(h);
  if (h == nullptr || h->dynamic_index != -1 || !(h->def_regular || h->ref_regular)) return true;
  if (versions != nullptr) {
    // Only a local match holds the symbol back; a name that no entry matches is exported like a
    // global one.
    version_match m = find_version(versions, h->root.root.key);
    if (m.tree != nullptr && !m.global) return true;
  }
  return mox_elf_link_make_dynamic(info, h);
}

bool _mox_elf_link_assign_version(elf_link_entry* h, mox_link_info* info,
                                  elf_version_tree** versions, mox_descriptor* output) {
  if (h->root.type == MOX_LINK_HASH_INDIRECT) return true;
  h = elf_link_follow(h);
  if (h == nullptr || !h->def_regular) return true;
  const char* name = h->root.root.key;
  const char* at = strchr(name, '@');
  if (at != nullptr) {
    // In foo@V1 the single @ makes the version hidden, while foo@@V1 names the default version, so
    // the version text starts one or two characters after the first @.
    const bool hidden = at[1] != '@';
    const char* version = hidden ? at + 1 : at + 2;
    if (*version == '\0' || elf_link_extra(h).version.tree != nullptr) return true;
    elf_version_tree* found = nullptr;
    elf_version_tree** tail = versions;
    // The loop runs to the end of the list even after a match; when there is none, it leaves tail
    // at the null link where the new version is attached.
    for (; *tail != nullptr; tail = &(*tail)->next) {
      if (found == nullptr && strcmp((*tail)->name, version) == 0) found = *tail;
    }
    if (found == nullptr) {
      if (elf_link_is_shared(info)) {
        mox_error_handler("%B: undefined versioned symbol name %s", output, name);
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
      }
      // A program defines the versions its symbols name; a symbol that is not exported
      // needs none.
      if (h->dynamic_index == -1) return true;
      // Versions with index 0 are not counted: a list with indexes 0, 1 and 2 gives the new one 3.
      uint32_t index = 1;
      for (elf_version_tree* t = *versions; t != nullptr; t = t->next) {
        if (t->index != 0) index++;
      }
      found = mox_alloc_object<elf_version_tree>(output);
      char* copy = mox_alloc_string(output, version);
      if (found == nullptr || copy == nullptr) return false;
      found->name = copy;
      found->index = index;
      found->name_index = -1;
      *tail = found;
    }
    found->used = true;
    if (!set_version_tree(info, h, found)) return false;
    if (hidden) h->hidden_version = 1;
    return true;
  }
  if (*versions == nullptr || elf_link_extra(h).version.tree != nullptr) return true;
  version_match m = find_version(*versions, name);
  if (m.tree == nullptr) return true;
  if (!set_version_tree(info, h, m.tree)) return false;
  // A match on a local entry does not mark the version as used; it makes the symbol local instead.
  if (m.global) {
    m.tree->used = true;
  } else {
    const elf_backend_record* back_end = elf_backend_of(*output);
    if (back_end->force_local_hook != nullptr) {
      back_end->force_local_hook(info, h, true);
    } else {
      _mox_elf_hide_link_entry(info, h, true);
    }
  }
  return true;
}

bool elf_link_build_version_definitions(mox_link_info* info, elf_version_tree* versions,
                                        const char* base_name, uint32_t* count) {
  *count = 0;
  elf_link_table* table = elf_link_table_of(info);
  mox_section* s = elf_link_dynobj_section(info, ".gnu.version_d");
  if (table == nullptr || s == nullptr) return true;
  std::vector<elf_version_tree*> named;
  // The total must match what the writer below emits. With records of 20 bytes and names of 8, the
  // base takes 28, a version without parents 28 and one with a single parent 36, so 92 in all.
  uint64_t size = ELF_VERDEF_SIZE + ELF_VERDAUX_SIZE;
  for (elf_version_tree* t = versions; t != nullptr; t = t->next) {
    if (t->index == 0 || t->name == nullptr || *t->name == '\0') continue;
    named.push_back(t);
    size += ELF_VERDEF_SIZE + ELF_VERDAUX_SIZE;
    for (elf_version_dependency* d = t->dependencies; d != nullptr; d = d->next) {
      if (d->version != nullptr) size += ELF_VERDAUX_SIZE;
    }
  }
  // The base definition alone does not justify a section, so the section is excluded and the count
  // stays 0.
  if (named.empty()) {
    s->flags |= SEC_EXCLUDE;
    s->size = 0;
    return true;
  }
  mox_descriptor& dynobj = *table->dynobj;
  if (!elf_link_allocate_contents(dynobj, s, size)) return false;
  uint8_t* p = s->contents;
  // One definition: its record, then its names (its own first, then its parents').
  auto write = [&](uint32_t flags, uint32_t index, const char* name,
                   const std::vector<const char*>& parents, bool last) -> bool {
    const uint32_t names = 1 + static_cast<uint32_t>(parents.size());
    put_16(dynobj, p, 1);
    put_16(dynobj, p + 2, flags);
    put_16(dynobj, p + 4, index);
    put_16(dynobj, p + 6, names);
    put_32(dynobj, p + 8, mox_elf_symbol_name_hash(name));
    put_32(dynobj, p + 12, ELF_VERDEF_SIZE);
    // The link is a distance from the start of this record: one with two names has its successor
    // at 20 + 2 * 8 = 36, and 0 ends the chain.
    put_32(dynobj, p + 16, last ? 0 : ELF_VERDEF_SIZE + names * ELF_VERDAUX_SIZE);
    p += ELF_VERDEF_SIZE;
    for (uint32_t i = 0; i < names; i++) {
      int64_t string = add_string(table, i == 0 ? name : parents[i - 1]);
      if (string < 0) return false;
      put_32(dynobj, p, static_cast<uint32_t>(string));
      put_32(dynobj, p + 4, i + 1 < names ? ELF_VERDAUX_SIZE : 0);
      p += ELF_VERDAUX_SIZE;
    }
    return true;
  };
  if (!write(VER_FLG_BASE, 1, base_name, {}, false)) return false;
  for (size_t i = 0; i < named.size(); i++) {
    elf_version_tree* t = named[i];
    std::vector<const char*> parents;
    for (elf_version_dependency* d = t->dependencies; d != nullptr; d = d->next) {
      if (d->version != nullptr) parents.push_back(d->version->name);
    }
    if (!write(0, t->index + 1, t->name, parents, i + 1 == named.size())) return false;
  }
  *count = static_cast<uint32_t>(named.size()) + 1;
  return _mox_elf_link_append_dt_entry(info, DT_VERDEF, 0) &&
         _mox_elf_link_append_dt_entry(info, DT_VERDEFNUM, *count);
}

// Numbers versions across all files in the order met, starting at first_reference. If V1 of A, V1
// of B and V2 of A turn up in that order from 3, they get 3, 4 and 5, so one file's numbers need
// not be consecutive.
bool _mox_elf_link_collect_version_needs(mox_link_info* info, uint32_t first_reference,
                                         uint32_t* count) {
  *count = 0;
  elf_link_table* table = elf_link_table_of(info);
  mox_section* s = elf_link_dynobj_section(info, ".gnu.version_r");
  if (table == nullptr || s == nullptr) return true;
  struct walk_state {
    std::vector<needed_file> files;
    uint32_t next_index;
  } state{{}, first_reference};
  mox_link_hash_traverse(
      info->hash,
      [](mox_link_hash_entry* e, void* data) {
        auto* w = static_cast<walk_state*>(data);
        auto* h = reinterpret_cast<elf_link_entry*>(e);
        if (h->root.type == MOX_LINK_HASH_INDIRECT || h->root.type == MOX_LINK_HASH_WARNING) {
          return true;
        }
        // A version from elsewhere is needed only for a symbol that a shared object defines, the
        // output does not, and the dynamic symbol table holds.
        if (!h->def_dynamic || h->def_regular || h->dynamic_index == -1) return true;
        elf_version_definition* def = elf_link_extra(h).version.definition;
        if (def == nullptr || def->owner == nullptr || def->node_name == nullptr) return true;
        // Numbered once: the number marks a version already listed.
        if (def->output_reference != 0) return true;
        needed_file* file = nullptr;
        for (needed_file& f : w->files) {
          if (f.owner == def->owner) file = &f;
        }
        if (file == nullptr) {
          // Adding a file can move the vector's storage, so the pointer is taken afterwards and
          // not kept between symbols.
          w->files.push_back({def->owner, {}});
          file = &w->files.back();
        }
        file->versions.push_back(def);
        def->output_reference = static_cast<uint16_t>(w->next_index);
        w->next_index++;
        return true;
      },
      &state);
  if (state.files.empty()) {
    s->flags |= SEC_EXCLUDE;
    s->size = 0;
    return true;
  }
  uint64_t size = 0;
  for (const needed_file& f : state.files) {
    size += ELF_VERNEED_SIZE + ELF_VERNAUX_SIZE * f.versions.size();
  }
  // The written index is the reference plus 1, so the highest one equals next_index. It must fit
  // in 15 bits, since the top bit of a symbol's version entry marks it as hidden.
  if (state.next_index > 0x7fff) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return false;
  }
  mox_descriptor& dynobj = *table->dynobj;
  if (!elf_link_allocate_contents(dynobj, s, size)) return false;
  uint8_t* p = s->contents;
  for (size_t i = 0; i < state.files.size(); i++) {
    const needed_file& f = state.files[i];
    const char* file_name = elf_data(*f.owner)->needed_name;
    if (file_name == nullptr) file_name = f.owner->file_name;
    int64_t file_string = add_string(table, file_name);
    if (file_string < 0) return false;
    const uint32_t versions = static_cast<uint32_t>(f.versions.size());
    put_16(dynobj, p, 1);
    put_16(dynobj, p + 2, versions);
    put_32(dynobj, p + 4, static_cast<uint32_t>(file_string));
    put_32(dynobj, p + 8, ELF_VERNEED_SIZE);
    put_32(dynobj, p + 12,
           i + 1 < state.files.size() ? ELF_VERNEED_SIZE + versions * ELF_VERNAUX_SIZE : 0);
    p += ELF_VERNEED_SIZE;
    for (uint32_t j = 0; j < versions; j++) {
      const elf_version_definition* def = f.versions[j];
      int64_t name = add_string(table, def->node_name);
      if (name < 0) return false;
      put_32(dynobj, p, def->hash);
      put_16(dynobj, p + 4, def->flags);
      // Symbols of this version get index output_reference + 1.
      put_16(dynobj, p + 6, def->output_reference + 1u);
      put_32(dynobj, p + 8, static_cast<uint32_t>(name));
      put_32(dynobj, p + 12, j + 1 < versions ? ELF_VERNAUX_SIZE : 0);
      p += ELF_VERNAUX_SIZE;
    }
  }
  *count = static_cast<uint32_t>(state.files.size());
  return _mox_elf_link_append_dt_entry(info, DT_VERNEED, 0) &&
         _mox_elf_link_append_dt_entry(info, DT_VERNEEDNUM, *count);
}

void elf_link_fix_version_names(mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || table->dynobj == nullptr || table->dynstr == nullptr) return;
  mox_descriptor& dynobj = *table->dynobj;
  // Both sections were written by this link: each record and name lies inside them and the
  // last of each chain has a zero link.
  mox_section* d = mox_get_section_by_name(&dynobj, ".gnu.version_d");
  // An excluded section was never filled, so it has no names to convert.
  if (d != nullptr && d->contents != nullptr && !(d->flags & SEC_EXCLUDE)) {
    uint64_t at = 0;
    while (at + ELF_VERDEF_SIZE <= d->size) {
      uint8_t* def = d->contents + at;
      uint32_t names = get_16(dynobj, def + 6);
      // Links are relative to the record that holds them, so each is added to that record's own
      // position.
      uint64_t name_at = at + get_32(dynobj, def + 12);
      for (uint32_t i = 0; i < names && name_at + ELF_VERDAUX_SIZE <= d->size; i++) {
        fix_name(dynobj, table->dynstr, d->contents + name_at);
        // The conversion touches only the first four bytes of the name record, so the link after
        // them is still intact here.
        name_at += get_32(dynobj, d->contents + name_at + 4);
      }
      uint32_t next = get_32(dynobj, def + 16);
      if (next == 0) break;
      at += next;
    }
  }
  mox_section* r = mox_get_section_by_name(&dynobj, ".gnu.version_r");
  if (r != nullptr && r->contents != nullptr && !(r->flags & SEC_EXCLUDE)) {
    uint64_t at = 0;
    while (at + ELF_VERNEED_SIZE <= r->size) {
      uint8_t* need = r->contents + at;
      fix_name(dynobj, table->dynstr, need + 4);
      uint32_t versions = get_16(dynobj, need + 2);
      uint64_t aux_at = at + get_32(dynobj, need + 8);
      for (uint32_t i = 0; i < versions && aux_at + ELF_VERNAUX_SIZE <= r->size; i++) {
        // Here the name sits at byte 8, after hash, flags and index, and the link at byte 12.
        fix_name(dynobj, table->dynstr, r->contents + aux_at + 8);
        aux_at += get_32(dynobj, r->contents + aux_at + 12);
      }
      uint32_t next = get_32(dynobj, need + 12);
      if (next == 0) break;
      at += next;
    }
  }
}
