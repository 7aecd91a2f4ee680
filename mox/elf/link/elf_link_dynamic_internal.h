// Helpers the files of the dynamic side of ELF linking (and of the ARM back end's dynamic
// side) share: sections of the dynamic-objects file, the walks over the link table, the
// version sections.
#pragma once

#include <cstdint>
#include <vector>

#include "mox/elf/link/elf_link.h"

// A section of the dynamic-objects file by name, or null.
mox_section* elf_link_dynobj_section(mox_link_info* info, const char* name);

// The back end whose shapes and hooks the link's own sections take: that of the vector that
// made the link table, whichever file holds the sections (`holder`'s only for a table no
// ELF vector made). The first regular input may be an ELF file the generic back end read,
// one of another machine with nothing to relocate, whose hooks would make none of the
// sections the link's back end goes on to size and fill.
const elf_backend_record* elf_link_back_end(const elf_link_table& table, mox_descriptor& holder);

// Gives a link-made section `size` zeroed bytes of contents from the file's memory.
bool elf_link_allocate_contents(mox_descriptor& dynobj, mox_section* s, uint64_t size);

// Calls `step` (bool (elf_link_entry*)) for every entry of the link table in its bucket
// order; false as soon as a step answers false.
template <typename Step>
bool elf_link_walk(mox_link_info* info, Step step) {
  struct state {
    Step* step;
    bool ok;
  } s{&step, true};
  mox_link_hash_traverse(
      info->hash,
      [](mox_link_hash_entry* e, void* data) {
        auto* w = static_cast<state*>(data);
        if (!(*w->step)(reinterpret_cast<elf_link_entry*>(e))) {
          w->ok = false;
          return false;
        }
        return true;
      },
      &s);
  return s.ok;
}

// ---- walks over every entry of the link table (each answers false to stop) ----
// Makes dynamic every defined regular symbol a version script does not hide.
bool _mox_elf_link_export_by_script(elf_link_entry* entry, mox_link_info* info,
                                    elf_version_tree* versions);
// Completes the reference and definition flags the addition could not know, hides what
// must not be seen dynamically, and carries the flags of weak aliases over.
bool _mox_elf_link_settle_symbol_flags(elf_link_entry* entry, mox_link_info* info);
// Gives a regular definition its version (from its name or the version script).
bool _mox_elf_link_assign_version(elf_link_entry* entry, mox_link_info* info,
                                  elf_version_tree** versions, mox_descriptor* output);
// Hands a dynamic symbol that needs a place to the back end.
bool _mox_elf_link_place_dynamic_symbol(elf_link_entry* entry, mox_link_info* info);

// ---- sizing ----
// Bucket count of ".hash" for names of these hashes: from the fixed list, or the cheapest
// count when `optimize` is set (`word_size`: the class's address size in bytes).
uint32_t elf_link_bucket_count(const std::vector<uint32_t>& hashes, bool optimize,
                               uint32_t word_size);

// ---- versions ----
// Builds ".gnu.version_d" from the versions the output defines (the first one named
// `base_name`), with DT_VERDEF and DT_VERDEFNUM; the count of definitions is returned
// through *count (0: the section is excluded).
bool elf_link_build_version_definitions(mox_link_info* info, elf_version_tree* versions,
                                        const char* base_name, uint32_t* count);
// Numbers the versions of shared objects that dynamic symbols need and builds
// ".gnu.version_r" with DT_VERNEED and DT_VERNEEDNUM; the count of needed files is returned
// through *count. Needed versions are numbered from `first_reference` (symbols of the first
// get version index first_reference + 1): the number of the output's own definitions, or 1.
bool _mox_elf_link_collect_version_needs(mox_link_info* info, uint32_t first_reference,
                                         uint32_t* count);
// Rewrites the name fields of the version sections from string indexes to offsets.
void elf_link_fix_version_names(mox_link_info* info);
