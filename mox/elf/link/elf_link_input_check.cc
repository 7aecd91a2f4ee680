// What a link holds an input to before it takes anything from it. Every section the file
// claims must lie in the file: a link reads groups, relocations, symbols, notes, attributes
// and frames, and sizes its output from them, so a header claiming more than the file holds
// would cost memory no input justifies, or fail late under the output's name. An object's
// relocation sections must be ones the reader took as relocations, and its notes whole: the
// link writes every other section as its input gave it, and such a section would come out a
// table or notes no reader can use, in an output that looks whole; so would a table of
// dynamic linking in an object, or symbols named from a section that holds no strings. And
// relocations must apply to a section with contents, in one form, the link's own: the output
// carries one relocation section of each output section, and the back end takes the addends
// of every input where its form keeps them (in the place, or in the entries), so entries of
// the other form would be applied with addends they do not hold.

#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_relocs.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

bool sections_in_file(mox_descriptor& input) {
  elf_file_data* ed = elf_data(input);
  for (uint32_t i = 1; i < ed->section_slot_count; i++) {
    if (elf_index_is_reserved(i)) continue;
    const elf_internal_section_header* h = ed->section_headers[i];
    if (h->type == SHT_NULL || h->type == SHT_NOBITS) continue;
    if (!elf_range_in_file(input, h->offset, h->size)) {
      mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      return false;
    }
  }
  return true;
}

// Whether notes (a 12-byte header giving the sizes of a name and a descriptor, each padded to
// 4 bytes, the name ending in its NUL) fill the bytes exactly.
bool whole_notes(const mox_descriptor& input, const std::vector<uint8_t>& bytes) {
  const uint64_t size = bytes.size();
  uint64_t at = 0;
  while (at < size) {
    if (size - at < 12) return false;
    const uint64_t name = input.target->header.get_32(bytes.data() + at);
    const uint64_t descriptor = input.target->header.get_32(bytes.data() + at + 4);
    const uint64_t name_start = at + 12;
    at = name_start + ((name + 3) & ~uint64_t{3}) + ((descriptor + 3) & ~uint64_t{3});
    if (at > size || (name != 0 && bytes[name_start + name - 1] != 0)) return false;
  }
  return true;
}

bool note_section_whole(mox_descriptor& input, mox_section* s) {
  std::vector<uint8_t> bytes(s->size);
  if (s->size != 0 && !mox_get_section_contents(&input, s, bytes.data(), 0, s->size)) {
    return false;
  }
  if (whole_notes(input, bytes)) return true;
  mox_error_handler("%B: note section `%A' does not hold whole notes", &input, s);
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

// The symbol table the link reads (an object's, or a shared object's dynamic one) must take
// its names from a string table: from a section of another type, the reader would give the
// output names out of bytes that hold something else, and the section itself would go into
// the output beside the string table the link writes.
bool symbol_names_in_string_table(mox_descriptor& input) {
  const elf_file_data* ed = elf_data(input);
  const bool dynamic = (input.flags & FILE_DYNAMIC) != 0;
  if ((dynamic ? ed->dynsym_index : ed->symtab_index) == 0) return true;
  const uint32_t link = (dynamic ? ed->dynsym_header : ed->symtab_header).link;
  if (link != 0 && link < ed->section_slot_count && !elf_index_is_reserved(link) &&
      ed->section_headers[link]->type == SHT_STRTAB) {
    return true;
  }
  mox_error_handler("%B: the symbol table's names are in section %lu, which is no string table",
                    &input, static_cast<unsigned long>(link));
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

// Whether the relocation sections of `s` that hold entries are of the link's form.
bool relocs_in_link_form(mox_descriptor& input, mox_section& s, bool link_uses_rela) {
  const elf_section_record* rec = elf_section_data(&s);
  const elf_internal_section_header* headers[] = {rec->reloc_header, rec->second_reloc_header};
  for (const elf_internal_section_header* h : headers) {
    if (h == nullptr || h->size == 0 || (h->type != SHT_REL && h->type != SHT_RELA)) continue;
    if ((h->type == SHT_RELA) == link_uses_rela) continue;
    mox_error_handler(h->type == SHT_RELA
                          ? "%B: section `%A' has relocations with explicit addends, which this "
                            "link does not read"
                          : "%B: section `%A' has relocations without explicit addends, which "
                            "this link does not read",
                      &input, &s);
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  return true;
}

}  // namespace

bool elf_link_input_sound(mox_descriptor& input, bool link_uses_rela) {
  if (!sections_in_file(input) || !symbol_names_in_string_table(input)) return false;
  // An object's sections go into the output, as do those of a file of no type or of a type
  // the link does not know, which it takes as an object; a shared object's never do, and a
  // program's only for their symbols.
  const auto type = elf_data(input)->header.type;
  if (type == ET_DYN || type == ET_EXEC) return true;
  for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
    const elf_section_record* rec = elf_section_data(s);
    if (rec == nullptr) continue;
    if ((s->flags & SEC_RELOC) && s->reloc_count != 0 && !(s->flags & SEC_CONTENTS)) {
      // Relocations change bytes: a section without any (room the file does not hold) has
      // none for them, and the link would ask for what they need (GOT slots, dynamic
      // relocations) and then never fill it.
      mox_error_handler("%B: section `%A' has relocations but no contents", &input, s);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    if (!elf_relocs_of_one_form(input, *s) || !relocs_in_link_form(input, *s, link_uses_rela))
      return false;
    switch (rec->this_header.type) {
      case SHT_REL:
      case SHT_RELA:
        // The reader attaches relocations to the section they apply to, with the symbol table
        // they name; these it could not, and written as they stand they would relocate
        // whatever their name names with symbols the output does not have.
        mox_error_handler("%B: relocation section `%A' has no symbol table or no section to "
                          "apply to",
                          &input, s);
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
      case SHT_NOTE:
        if (!note_section_whole(input, s)) return false;
        break;
      default:
        if (elf_type_is_dynamic_table(rec->this_header.type)) {
          // A linked file's dynamic symbols and the tables over them and their strings: an
          // object has no dynamic symbols, and written as they stand these would name tables
          // the output lacks (or the link's own dynamic symbols and strings, which they do not
          // describe).
          mox_error_handler(
              "%B: section `%A' is a table of dynamic linking, which no object has", &input, s);
          mox_set_error(MOX_ERROR_BAD_VALUE);
          return false;
        }
        break;
    }
  }
  return true;
}
