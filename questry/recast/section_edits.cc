// What the copy does to sections on their way from the input to the output.
#include "questry/recast/section_edits.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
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
#include "questry/recast/section_options.h"
#include "questry/recast/symbol_lists.h"
#include "support/alloc.h"

namespace {

void section_failure(mox_descriptor* input, mox_section* section, const char* what) {
  nonfatal_message("%s: section `%s': error in %s: %s", input->file_name, section->name, what,
                   mox_error_message(mox_get_error()));
  exit_status = 1;
}

// Old names are unique among renames (only identical repeats are accepted), so the first
// rename of a name is the only one.
const section_rename* find_rename(const char* name) {
  static std::unordered_map<std::string_view, const section_rename*> index;
  static const section_rename* indexed_head = nullptr;
  if (section_rename_list == nullptr) return nullptr;
  if (indexed_head != section_rename_list) {
    index.clear();
    for (const section_rename* r = section_rename_list; r; r = r->next)
      index.emplace(r->old_name, r);
    indexed_head = section_rename_list;
  }
  auto found = index.find(name);
  return found == index.end() ? nullptr : found->second;
}

// An added value keeps the address modulo 2^32; `wrapped` is set when the distance it was
// asked as (downwards when `down`) carried the address past either end of the address space,
// which the output may refuse.
mox_vma added_address(mox_vma original, mox_vma value, bool down, bool* wrapped) {
  const mox_vma result = original + value;
  if (down ? result > original : result < original) *wrapped = true;
  return result;
}

mox_vma changed_address(address_change kind, mox_vma value, bool down, mox_vma original,
                        bool* wrapped) {
  switch (kind) {
    case ADDRESS_CHANGE_ADD: return added_address(original, value, down, wrapped);
    case ADDRESS_CHANGE_SET: return value;
    case ADDRESS_CHANGE_NONE:
      return added_address(original, section_address_delta, section_address_delta_down, wrapped);
  }
  _mox_internal_error("recast", __LINE__, "setup_section");
}

// One buffer serves every section of a copy: allocating and first touching fresh memory for
// each section costs more than reading it. Sizes that the input file cannot hold go through
// the library's own checked allocation instead, so a corrupt header cannot make the buffer
// grow beyond the file.
uint8_t* read_section_contents(mox_descriptor* input, mox_section* section) {
  static uint8_t* buffer = nullptr;
  static size_t capacity = 0;
  static uint8_t* checked = nullptr;
  std::free(checked);
  checked = nullptr;
  mox_size size = section->size;
  int64_t file_size = mox_get_file_size(input);
  if (file_size >= 0 && static_cast<int64_t>(size) <= file_size) {
    if (size > capacity) {
      auto* grown = static_cast<uint8_t*>(mox_realloc(buffer, size));
      if (grown == nullptr) return nullptr;
      buffer = grown;
      capacity = size;
    }
    if (size == 0) return buffer ? buffer : reinterpret_cast<uint8_t*>(&capacity);
    return mox_get_section_contents(input, section, buffer, 0, size) ? buffer : nullptr;
  }
  if (!mox_malloc_and_get_section(input, section, &checked)) {
    std::free(checked);
    checked = nullptr;
    return nullptr;
  }
  return checked;
}

// Contents larger than this go from the input to an ELF output in pieces of this size: the
// buffer stays in the processor's cache and few of its pages are ever faulted in.
constexpr mox_size copy_piece_size = 1u << 20;

// Whether the section's bytes can be copied piece by piece: a plain file range that lies
// wholly inside the input, so that no read can fail once the first piece has been written,
// and an ELF output, which writes each piece at its place in the file as it comes.
bool copy_in_pieces(mox_descriptor* input, const mox_section* section, mox_descriptor* output) {
  if (interleave_byte >= 0 || section->size <= copy_piece_size ||
      output->target->flavour != MOX_FLAVOUR_ELF ||
      input->target->get_section_contents != _mox_generic_get_section_contents ||
      (section->flags & SEC_IN_MEMORY))
    return false;
  int64_t file_size = mox_get_file_size(input);
  if (file_size < 0) return false;
  if (input->containing_archive != nullptr) file_size -= input->origin;
  return section->file_position >= 0 && section->file_position <= file_size &&
         static_cast<int64_t>(section->size) <= file_size - section->file_position;
}

// Copies the contents piece by piece; false (the library's error code set) on failure, with
// `input_failed` telling whose error it is.
bool copy_contents_in_pieces(mox_descriptor* input, mox_section* section, mox_descriptor* output,
                             mox_section* out, bool* input_failed) {
  static uint8_t* buffer = nullptr;
  if (buffer == nullptr) buffer = static_cast<uint8_t*>(mox_malloc(copy_piece_size));
  if (buffer == nullptr) {
    *input_failed = true;
    return false;
  }
  for (mox_size done = 0; done < section->size;) {
    mox_size piece = section->size - done < copy_piece_size ? section->size - done
                                                            : copy_piece_size;
    if (!mox_get_section_contents(input, section, buffer, done, piece)) {
      *input_failed = true;
      return false;
    }
    if (!mox_set_section_contents(output, out, buffer, done, piece)) {
      *input_failed = false;
      return false;
    }
    done += piece;
  }
  return true;
}

}  // namespace

namespace {

// What the options remove: sections named by -R (or not named by -j), and debugging sections
// under the strip levels that drop them.
bool removed_by_options(mox_descriptor*, mox_section* section) {
  if (sections_removed || sections_copied) {
    const section_option* p = find_section_option(section->name, false);
    if (sections_removed && p && p->remove) return true;
    if (sections_copied && (p == nullptr || !p->copy)) return true;
  }
  if (section->flags & SEC_DEBUG) {
    if (strip_level == STRIP_LEVEL_DEBUG || strip_level == STRIP_LEVEL_UNNEEDED ||
        strip_level == STRIP_LEVEL_ALL || local_discard_level == LOCALS_DISCARD_ALL ||
        convert_debugging)
      return true;
  }
  return false;
}

bool kept_by_options(mox_descriptor* input, mox_section* section) {
  return !removed_by_options(input, section);
}

}  // namespace

bool section_is_removed(mox_descriptor* input, mox_section* section) {
  if (removed_by_options(input, section)) return true;
  // A group lists the members the copy keeps; one without any is left out, and with it the
  // symbols defined in it (a type unit's signature).
  return (section->flags & SEC_GROUP) && !elf_group_keeps_a_member(input, section, kept_by_options);
}

bool kept_groups_keep_signatures(mox_descriptor* input, mox_symbol** symbols, int32_t count) {
  for (mox_section* s = input->first_section; s != nullptr; s = s->next) {
    if (!(s->flags & SEC_GROUP) || s->output_section == nullptr) continue;
    mox_symbol* signature = elf_group_signature(input, s, symbols, count);
    mox_section* home = signature != nullptr ? signature->section : nullptr;
    // Symbols of the standard sections (undefined, absolute, common) are no section's to take.
    if (home == nullptr || home->owner != input || !section_is_removed(input, home)) continue;
    nonfatal_message("%s: can't remove section `%s': it defines the signature of group `%s', "
                     "which keeps other members",
                     mox_get_archive_filename(input), home->name, s->name);
    return false;
  }
  return true;
}

namespace {

// The bytes an interleaved copy keeps of contents of `size` bytes: one in every `interleave`
// from `interleave_byte` on.
mox_size interleaved_contents_size(mox_size size) {
  const auto byte = static_cast<uint64_t>(interleave_byte);
  if (size <= byte) return 0;
  return static_cast<mox_size>((size - byte - 1) / static_cast<uint64_t>(interleave) + 1);
}

// Whether copy_section_data copies anything of the section: its relocations, its bytes.
bool section_copied(mox_descriptor* input, mox_section* section) {
  // A group's words are the writer's; testing for one first spares the walk of its members.
  return exit_status == 0 && !(section->flags & SEC_GROUP) &&
         !section_is_removed(input, section) && section->size != 0 &&
         section->output_section != nullptr;
}

// Whether it copies the section's bytes, of a section it copies.
bool contents_copied(const mox_section* section) {
  return (section->flags & SEC_CONTENTS) && (section->output_section->flags & SEC_CONTENTS);
}

}  // namespace

void setup_section(mox_descriptor* input, mox_section* section, void* argument) {
  auto* output = static_cast<mox_descriptor*>(argument);
  mox_prefetch_section_lookups(&output->sections, section);
  if (section_is_removed(input, section)) return;
  section_option* p = find_section_option(section->name, false);
  if (p) p->used = true;

  // A group section bears its signature's name, which is its member's name when the member's
  // section symbol signs it: a flag request for that name is one for the sections that hold
  // bytes. The group keeps the flags that make it a group and leave it out of memory.
  const bool group = (section->flags & SEC_GROUP) != 0;
  const char* name = section->name;
  mox_flags flags = section->flags;
  if (const section_rename* r = find_rename(name)) {
    name = r->new_name;
    // The flags asked for replace the section's own; that it has relocations is no flag
    // to ask for but a fact of its bytes, which stays as long as the bytes do.
    if (r->flags != -1 && !group) {
      const auto asked = static_cast<mox_flags>(r->flags);
      flags = asked | ((asked & SEC_CONTENTS) ? (flags & SEC_RELOC) : 0);
    }
  }

  const char* prefix = nullptr;
  if (alloc_section_prefix && (section->flags & SEC_ALLOC))
    prefix = alloc_section_prefix;
  else if (section_prefix)
    prefix = section_prefix;
  if (prefix) {
    char* prefixed = concat_strings(prefix, name, static_cast<char*>(nullptr));
    keep_until_next_copy(prefixed);
    name = prefixed;
  }

  bool flags_given = p && p->flags_given && !group;
  if (flags_given)
    flags = (flags & (SEC_RELOC | SEC_CONTENTS)) | p->flags;
  else if (strip_level == STRIP_LEVEL_DEBUG_ONLY && (flags & SEC_ALLOC))
    // Without its bytes a section has nothing to merge or relocate either: a linker would
    // read them to split a mergeable section or to find the addends of its relocations.
    flags &= ~(SEC_LOAD | SEC_CONTENTS | SEC_MERGE | SEC_STRINGS | SEC_RELOC);

  mox_section* out = mox_make_section_anyway_with_flags(output, name, flags);
  if (out == nullptr) {
    section_failure(input, section, "making");
    return;
  }
  if (strip_level == STRIP_LEVEL_DEBUG_ONLY && output->target->flavour == MOX_FLAVOUR_ELF &&
      (flags & SEC_ALLOC) && !flags_given)
    make_elf_section_nobits(out);

  mox_size size = section->size;
  if (interleave_byte >= 0)
    size = (size + static_cast<mox_size>(interleave) - 1) / static_cast<mox_size>(interleave);
  if (!mox_set_section_size(output, out, size)) {
    section_failure(input, section, "size");
    return;
  }

  bool wrapped = false;
  mox_vma vma = p ? changed_address(p->vma_change, p->vma_value, p->vma_down, section->vma,
                                    &wrapped)
                  : changed_address(ADDRESS_CHANGE_NONE, 0, false, section->vma, &wrapped);
  out->vma = vma;
  out->lma = vma;
  out->address_set = 1;
  out->lma = p ? changed_address(p->lma_change, p->lma_value, p->lma_down, section->lma, &wrapped)
               : changed_address(ADDRESS_CHANGE_NONE, 0, false, section->lma, &wrapped);
  out->address_wrapped = wrapped;

  out->alignment_power = section->alignment_power;
  out->entry_size = section->entry_size;
  section->output_section = out;
  section->output_offset = 0;
  // The bytes an interleaved copy keeps of a section form an image whose addresses are the
  // section's divided by the interleave. Every section gets its load address in that image
  // here, before any bytes are written: the first write fixes where a raw image puts each
  // section, and the gap filler and an ELF output's segments are built from these addresses.
  // A section without contents keeps its own; an empty one is divided as its neighbours are,
  // so that the image ends, or the fill stops, where it stands in the divided image.
  if (interleave_byte >= 0 && !(section->flags & SEC_GROUP) && contents_copied(section))
    out->lma /= static_cast<mox_vma>(interleave);

  if (input->target->flavour == MOX_FLAVOUR_ELF && strip_level == STRIP_LEVEL_DEBUG_ONLY) {
    // The other private data is dropped, but a section still belongs to its group and a
    // link-order section still names the section it describes.
    if (!keep_elf_section_links(input, section, output, out))
      section_failure(input, section, "private data");
    return;
  }
  if (!output->target->copy_section_private_data(*input, *section, *output, *out)) {
    section_failure(input, section, "private data");
    return;
  }
  // A section the request leaves without contents takes no room in the output; bytes of
  // zeros in its place would pass for contents of its type.
  if (!(out->flags & SEC_CONTENTS) && !leave_elf_section_without_contents(out)) {
    nonfatal_message("%s: section `%s': cannot be left without contents: its type gives them "
                     "a format",
                     input->file_name, section->name);
    exit_status = 1;
  }
}

mox_size interleaved_tail(mox_descriptor* input, mox_section* section) {
  if (interleave_byte < 0 || !section_copied(input, section) || !contents_copied(section))
    return 0;
  const mox_size size = section->output_section->size;
  const mox_size written = interleaved_contents_size(section->size);
  return size > written ? size - written : 0;
}

bool copied_contents_in_input(mox_descriptor* input) {
  for (mox_section* s = input->first_section; s != nullptr; s = s->next) {
    if (!section_copied(input, s) || !contents_copied(s)) continue;
    const int64_t held = _mox_section_bytes_in_file(input, s);
    if (held >= 0 && s->size > static_cast<uint64_t>(held)) {
      mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      return false;
    }
  }
  return true;
}

void copy_section_data(mox_descriptor* input, mox_section* section, void* argument) {
  auto* output = static_cast<mox_descriptor*>(argument);
  if (!section_copied(input, section)) return;
  mox_section* out = section->output_section;

  // A section whose bytes the copy drops (the allocated sections of a copy that keeps only
  // debugging information) has nothing left to relocate: a linker would read the addends of
  // its relocations from bytes that are not there.
  const bool bytes_dropped = (section->flags & SEC_CONTENTS) && !(out->flags & SEC_CONTENTS);
  if (output->format == MOX_FORMAT_CORE || bytes_dropped) {
    mox_set_output_relocs(output, out, nullptr, 0);
  } else {
    int64_t bound = mox_get_reloc_table_bound(input, section);
    if (bound < 0) {
      if (!(bound == -1 && mox_get_error() == MOX_ERROR_INVALID_OPERATION)) {
        report_mox_error(mox_get_archive_filename(input));
        exit_status = 1;
        return;
      }
      bound = 0;
    }
    if (bound == 0) {
      mox_set_output_relocs(output, out, nullptr, 0);
    } else {
      // Sized from the file: a failed allocation is the file's fault, reported like one.
      auto** relocs = static_cast<mox_reloc**>(mox_malloc(static_cast<size_t>(bound)));
      int32_t count = relocs ? mox_read_relocs(input, section, relocs, input_symbols) : -1;
      if (count < 0) {
        std::free(relocs);
        report_mox_error(mox_get_archive_filename(input));
        exit_status = 1;
        return;
      }
      if (strip_level == STRIP_LEVEL_ALL) {
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
          mox_reloc* r = relocs[i];
          mox_symbol* symbol = r->symbol_ref ? *r->symbol_ref : nullptr;
          if (symbol && symbol->name && symbol_name_listed(symbol->name, keep_symbol_list))
            relocs[kept++] = r;
        }
        count = kept;
      }
      if (count == 0) {
        std::free(relocs);
        mox_set_output_relocs(output, out, nullptr, 0);
      } else {
        keep_until_next_copy(relocs);
        mox_set_output_relocs(output, out, relocs, static_cast<uint32_t>(count));
      }
    }
  }

  mox_size size = section->size;
  if (contents_copied(section)) {
    if (copy_in_pieces(input, section, output)) {
      bool input_failed = false;
      if (!copy_contents_in_pieces(input, section, output, out, &input_failed)) {
        report_mox_error(input_failed ? mox_get_archive_filename(input) : output->file_name);
        exit_status = 1;
      }
      return;
    }
    uint8_t* bytes = read_section_contents(input, section);
    if (bytes == nullptr) {
      report_mox_error(mox_get_archive_filename(input));
      exit_status = 1;
      return;
    }
    if (interleave_byte >= 0) {
      uint64_t step = static_cast<uint64_t>(interleave);
      uint64_t to = 0;
      for (uint64_t from = static_cast<uint64_t>(interleave_byte); from < size; from += step)
        bytes[to++] = bytes[from];
      size = interleaved_contents_size(size);
    }
    if (!mox_set_section_contents(output, out, bytes, 0, size)) {
      report_mox_error(output->file_name);
      exit_status = 1;
    }
    return;
  }
  const section_option* p = find_section_option(section->name, false);
  if (p && p->flags_given && (p->flags & SEC_CONTENTS)) {
    auto* zeros = static_cast<uint8_t*>(calloc_or_exit(size, 1));
    if (!mox_set_section_contents(output, out, zeros, 0, size)) {
      report_mox_error(output->file_name);
      exit_status = 1;
    }
    std::free(zeros);
  }
}

void collect_output_section(mox_descriptor*, mox_section* section, void* argument) {
  auto** cursor = static_cast<mox_section***>(argument);
  **cursor = section;
  ++*cursor;
}

int compare_sections_by_lma(const mox_section* a, const mox_section* b) {
  constexpr mox_flags loaded = SEC_LOAD | SEC_CONTENTS;
  bool a_loaded = (a->flags & loaded) == loaded;
  bool b_loaded = (b->flags & loaded) == loaded;
  if (a_loaded != b_loaded) return a_loaded ? 1 : -1;
  if (a->lma != b->lma) return a->lma < b->lma ? -1 : 1;
  if (a->size != b->size) return a->size < b->size ? -1 : 1;
  return 0;
}
