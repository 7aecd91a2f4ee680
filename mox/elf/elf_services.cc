// Small services of the generic ELF code: printing private data, architecture setting,
// closing, address formatting, relocation classes and functions, and the dynamic-library and
// core-note queries of the library interface.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/dwarf/dwarf2.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_recognize.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_segments.h"
#include "mox/elf/elf_string_table.h"
#include "mox/elf/elf_symbols.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/number.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Prints an ELF descriptor's segments, dynamic entries and version tables as text, and supplies
// small defaults and library calls that work on the per-file ELF data. The printer and the
// needed-list reader both load ".dynamic" through one helper, decode it with the class's swap
// routine up to DT_NULL, and resolve names in the section's linked string table. The needed-name
// and library-class calls first check that the descriptor is an ELF object, then keep their values
// in its ELF data for later queries. Core notes are instead appended to a heap buffer that the
// caller carries from one call to the next.
struct tag_name {
  uint32_t tag;
  const char* name;
};

// Searched by value, so the order of the rows carries no meaning. A tag without a row is printed
// as a number: 31 comes out as 0x1f.
constexpr tag_name dynamic_tag_names[] = {
    {1, "NEEDED"}, {2, "PLTRELSZ"}, {3, "PLTGOT"}, {4, "HASH"}, {5, "STRTAB"},
    {6, "SYMTAB"}, {7, "RELA"}, {8, "RELASZ"}, {9, "RELAENT"}, {10, "STRSZ"},
    {11, "SYMENT"}, {12, "INIT"}, {13, "FINI"}, {14, "SONAME"}, {15, "RPATH"},
    {16, "SYMBOLIC"}, {17, "REL"}, {18, "RELSZ"}, {19, "RELENT"}, {20, "PLTREL"},
    {21, "DEBUG"}, {22, "TEXTREL"}, {23, "JMPREL"}, {24, "BIND_NOW"}, {25, "INIT_ARRAY"},
    {26, "FINI_ARRAY"}, {27, "INIT_ARRAYSZ"}, {28, "FINI_ARRAYSZ"}, {29, "RUNPATH"},
    {30, "FLAGS"}, {32, "PREINIT_ARRAY"}, {33, "PREINIT_ARRAYSZ"},
    {0x6ffffdf8, "CHECKSUM"}, {0x6ffffdf9, "PLTPADSZ"}, {0x6ffffdfa, "MOVEENT"},
    {0x6ffffdfb, "MOVESZ"}, {0x6ffffdfc, "FEATURE"}, {0x6ffffdfd, "POSFLAG_1"},
    {0x6ffffdfe, "SYMINSZ"}, {0x6ffffdff, "SYMINENT"}, {0x6ffffefa, "CONFIG"},
    {0x6ffffefb, "DEPAUDIT"}, {0x6ffffefc, "AUDIT"}, {0x6ffffefd, "PLTPAD"},
    {0x6ffffefe, "MOVETAB"}, {0x6ffffeff, "SYMINFO"}, {0x6ffffff0, "VERSYM"},
    {0x6ffffff9, "RELACOUNT"}, {0x6ffffffa, "RELCOUNT"}, {0x6ffffffb, "FLAGS_1"},
    {0x6ffffffc, "VERDEF"}, {0x6ffffffd, "VERDEFNUM"}, {0x6ffffffe, "VERNEED"},
    {0x6fffffff, "VERNEEDNUM"}, {0x7ffffffd, "AUXILIARY"}, {0x7ffffffe, "USED"},
    {0x7fffffff, "FILTER"},
};

// Tags whose value is an offset into the linked string table.
bool tag_is_string(uint32_t tag) {
  // Each number here also has a row in dynamic_tag_names. A tag left out of this list has its
  // value printed in hex instead of being looked up as a name.
  switch (tag) {
    case 1: case 14: case 15: case 29: case 0x6ffffefa: case 0x6ffffefb: case 0x6ffffefc:
    case 0x7ffffffd: case 0x7fffffff:
      return true;
    default:
      return false;
  }
}

// Lets the back end choose the address format; without a hook the plain hex form is used.
void print_address(mox_descriptor& d, FILE* stream, mox_vma address) {
  const elf_backend_record* back_end = elf_backend_of(d);
  if (back_end->print_address_hook != nullptr) {
    back_end->print_address_hook(d, stream, address);
  } else {
    _mox_elf_print_address(d, stream, address);
  }
}

// Reads ".dynamic" whole; false when it cannot be read.
bool read_dynamic(mox_descriptor& d, mox_section* s, std::vector<uint8_t>& bytes) {
  // The fit check comes before the resize, so a section that fails it never causes an allocation
  // of its stated size.
  if (!_mox_section_read_fits_file(&d, s)) return false;
  bytes.resize(s->size);
  // An empty section is a success with no bytes; the vector's data pointer may be null then, so no
  // read is attempted.
  if (s->size == 0) return true;
  return mox_get_section_contents(&d, s, bytes.data(), 0, s->size);
}

}  // namespace

// Returns a string literal, or null for a type it does not know, which leaves the caller to format
// the number.
const char* elf_segment_type_name(uint32_t type) {
  switch (type) {
    case PT_NULL: return "NULL";
    case PT_LOAD: return "LOAD";
    case PT_DYNAMIC: return "DYNAMIC";
    case PT_INTERP: return "INTERP";
    case PT_NOTE: return "NOTE";
    case PT_SHLIB: return "SHLIB";
    case PT_PHDR: return "PHDR";
    case PT_TLS: return "TLS";
    case PT_GNU_EH_FRAME: return "EH_FRAME";
    case PT_GNU_STACK: return "STACK";
    case PT_GNU_RELRO: return "RELRO";
    default: return nullptr;
  }
}

// Returns false as soon as the dynamic section, one of its strings or the version tables cannot be
// read; what was printed by then stays in the stream. A descriptor without ELF data prints nothing
// and succeeds.
bool _mox_elf_print_file_details(mox_descriptor& d, FILE* stream) {
  elf_file_data* ed = elf_data(d);
  if (ed == nullptr) return true;
  if (ed->segment_headers != nullptr && ed->header.segment_header_count != 0) {
    fprintf(stream, "\nProgram Header:\n");
    for (uint32_t i = 0; i < ed->header.segment_header_count; i++) {
      const elf_internal_segment_header& p = ed->segment_headers[i];
      const char* name = elf_segment_type_name(p.type);
      // Declared outside the test below because name may point into it until the end of this pass.
      // Even a 64-bit value needs only 2 + 16 + 1 = 19 bytes.
      char unknown[24];
      if (name == nullptr) {
        snprintf(unknown, sizeof unknown, "0x%lx", static_cast<unsigned long>(p.type));
        name = unknown;
      }
      fprintf(stream, "%8s off    0x", name);
      print_address(d, stream, p.offset);
      fprintf(stream, " vaddr 0x");
      print_address(d, stream, p.vaddr);
      fprintf(stream, " paddr 0x");
      print_address(d, stream, p.paddr);
      // The alignment is shown as a power of two, so 0x1000 prints as 2**12.
      fprintf(stream, " align 2**%u\n", mox_floor_log2(p.align));
      fprintf(stream, "         filesz 0x");
      print_address(d, stream, p.filesz);
      fprintf(stream, " memsz 0x");
      print_address(d, stream, p.memsz);
      fprintf(stream, " flags %c%c%c", (p.flags & PF_R) ? 'r' : '-', (p.flags & PF_W) ? 'w' : '-',
              (p.flags & PF_X) ? 'x' : '-');
      // Bits beyond read, write and execute would be lost in the three letters, so they follow in
      // hex: flags 0x100005 print as "r-x 100000".
      uint32_t others = p.flags & ~(PF_R | PF_W | PF_X);
      if (others != 0) fprintf(stream, " %lx", static_cast<unsigned long>(others));
      fprintf(stream, "\n");
    }
  }
  mox_section* dynamic = mox_get_section_by_name(&d, ".dynamic");
  if (dynamic != nullptr && dynamic->private_data != nullptr) {
    fprintf(stream, "\nDynamic Section:\n");
    std::vector<uint8_t> bytes;
    if (!read_dynamic(d, dynamic, bytes)) return false;
    const elf_class_info* cls = elf_backend_of(d)->class_info;
    // The section header's link is the index of the string table that string-valued entries point
    // into.
    uint32_t link = elf_section_data(dynamic)->this_header.link;
    // Stops before a partial entry at the end: with 8-byte entries and 20 bytes, entries at 0 and
    // 8 are read, and 16 is refused because 24 exceeds 20.
    for (size_t at = 0; at + cls->dynamic_entry_size <= bytes.size(); at += cls->dynamic_entry_size) {
      elf_internal_dynamic_entry e;
      cls->swap_dynamic_in(d, bytes.data() + at, &e);
      // DT_NULL ends the table even when the section has more bytes after it.
      if (e.tag == DT_NULL) break;
      const char* name = nullptr;
      for (const tag_name& row : dynamic_tag_names) {
        if (row.tag == e.tag) name = row.name;
      }
      char unknown[24];
      if (name == nullptr) {
        snprintf(unknown, sizeof unknown, "0x%lx", static_cast<unsigned long>(e.tag));
        name = unknown;
      }
      fprintf(stream, "  %-11s ", name);
      if (tag_is_string(e.tag)) {
        const char* text = _mox_elf_string_at(d, link, e.value);
        if (text == nullptr) return false;
        fprintf(stream, "%s", text);
      } else {
        fprintf(stream, "0x%lx", static_cast<unsigned long>(e.value));
      }
      fprintf(stream, "\n");
    }
  }
  // The version tables are read on demand: a nonzero section index with no table in memory means
  // that the file has one which has not been loaded yet.
  if ((ed->verdef_index != 0 && ed->verdefs == nullptr) ||
      (ed->verneed_index != 0 && ed->verneeds == nullptr)) {
    if (!_mox_elf_read_version_tables(d, false)) return false;
  }
  if (ed->verdefs != nullptr) {
    fprintf(stream, "\nVersion definitions:\n");
    for (uint32_t i = 0; i < ed->verdef_count; i++) {
      const elf_version_definition& def = ed->verdefs[i];
      // The definitions are an array, and a slot without an owner holds no definition to print.
      if (def.owner == nullptr) continue;
      fprintf(stream, "%d 0x%2.2x 0x%8.8lx %s\n", def.index, def.flags,
              static_cast<unsigned long>(def.hash),
              def.node_name != nullptr ? def.node_name : "<corrupt>");
      // The first auxiliary entry names the version itself, already printed above, so the list of
      // parent versions starts at the second.
      if (def.aux != nullptr && def.aux->next != nullptr) {
        fprintf(stream, "\t");
        for (const elf_version_def_aux* a = def.aux->next; a != nullptr; a = a->next) {
          fprintf(stream, "%s ", a->name != nullptr ? a->name : "<corrupt>");
        }
        fprintf(stream, "\n");
      }
    }
  }
  if (ed->verneeds != nullptr) {
    fprintf(stream, "\nVersion References:\n");
    for (const elf_version_need* need = ed->verneeds; need != nullptr; need = need->next) {
      fprintf(stream, "  required from %s:\n",
              need->file_name != nullptr ? need->file_name : "<corrupt>");
      // One line per version wanted from this file: hash, flags, then the index by which the
      // symbol version table refers to it.
      for (const elf_version_need_aux* a = need->aux; a != nullptr; a = a->next) {
        fprintf(stream, "    0x%8.8lx 0x%2.2x %2.2d %s\n", static_cast<unsigned long>(a->hash),
                a->flags, a->other, a->name != nullptr ? a->name : "<corrupt>");
      }
    }
  }
  return true;
}

bool _mox_elf_set_architecture(mox_descriptor& d, int arch_code, uint32_t machine_code) {
  int32_t own = elf_backend_of(d)->architecture;
  // A mismatch is refused only when both sides are known; an unknown code on either side goes on
  // to the default setter, which also receives the machine code unchecked.
  if (arch_code != own && arch_code != MOX_ARCH_UNKNOWN && own != MOX_ARCH_UNKNOWN) return false;
  return mox_default_set_architecture(d, arch_code, machine_code);
}

bool _mox_elf_close_file(mox_descriptor& d) {
  // An archive's private data is the archive record, not ELF data.
  if (d.format != MOX_FORMAT_OBJECT && d.format != MOX_FORMAT_CORE) return true;
  // The section-name table is freed for objects only, while the DWARF state is cleaned up for core
  // files too.
  elf_file_data* ed = elf_data(d);
  if (ed != nullptr && d.format == MOX_FORMAT_OBJECT && ed->section_names != nullptr) {
    elf_string_table_free(ed->section_names);
    // Cleared so that a second close does not free the table again.
    ed->section_names = nullptr;
  }
  if (ed != nullptr) _mox_dwarf2_cleanup(&ed->dwarf2_state);
  return true;
}

void _mox_elf_format_address(mox_descriptor&, char* buffer, mox_vma address) {
  // Eight digits are a minimum, not a limit: 0x1234 gives 00001234, but a 64-bit unsigned long can
  // take 16 digits, so the buffer needs room for 17 characters.
  sprintf(buffer, "%08lx", static_cast<unsigned long>(address));
}

void _mox_elf_print_address(mox_descriptor&, FILE* stream, mox_vma address) {
  fprintf(stream, "%08lx", static_cast<unsigned long>(address));
}

int _mox_elf_default_reloc_class(const elf_internal_reloc*) { return 0; }

mox_reloc_status _mox_elf_default_reloc_function(mox_descriptor*, mox_reloc* reloc,
                                                 mox_symbol* symbol, void*,
                                                 mox_section* input_section,
                                                 mox_descriptor* output, char**) {
  // With an output descriptor the relocation is kept for a later link. One against an ordinary
  // symbol still names that symbol after the move, so only its place changes: address 0x10 in a
  // section placed at 0x200 becomes 0x210. A section symbol, or a nonzero addend stored in the
  // contents, needs more work, and CONTINUE hands it back to the caller.
  if (output != nullptr && !(symbol->flags & SYM_SECTION) &&
      (!reloc->howto->partial_inplace || reloc->addend == 0)) {
    reloc->address += input_section->output_offset;
    return MOX_RELOC_STATUS_OK;
  }
  return MOX_RELOC_STATUS_CONTINUE;
}

mox_reloc_status _mox_elf_ignore_vtable_reloc(mox_descriptor*, mox_reloc*, mox_symbol*, void*,
                                              mox_section*, mox_descriptor*, char**) {
  // Reporting success without touching the contents makes the relocation a marker with no effect
  // on the section's bytes.
  return MOX_RELOC_STATUS_OK;
}

// ---- library interface ----

namespace {

bool is_elf_object(const mox_descriptor* d) {
  // The private data has a different type for other flavours and formats, so all these tests must
  // pass before elf_data may be used on it.
  return d != nullptr && d->target != nullptr && d->target->flavour == MOX_FLAVOUR_ELF &&
         d->format == MOX_FORMAT_OBJECT && d->private_data != nullptr;
}

}  // namespace

bool mox_elf_set_needed_name(mox_descriptor* d, const char* name) {
  if (!is_elf_object(d)) return false;
  // Only the pointer is stored, so the string must live as long as the descriptor may be asked for
  // it. mox_elf_soname returns this same field.
  elf_data(*d)->needed_name = name;
  return true;
}

const char* mox_elf_soname(mox_descriptor* d) {
  return is_elf_object(d) ? elf_data(*d)->needed_name : nullptr;
}

int mox_elf_library_class(mox_descriptor* d) {
  // A descriptor that is not an ELF object also answers 0, so 0 alone does not prove that a class
  // was set.
  return is_elf_object(d) ? elf_data(*d)->library_class : 0;
}

void mox_elf_set_library_class(mox_descriptor* d, int library_class) {
  if (is_elf_object(d)) elf_data(*d)->library_class = library_class;
}

bool mox_elf_read_needed_list(mox_descriptor* d, elf_needed_entry** out) {
  *out = nullptr;
  // Having no dynamic information is not an error: the result is success with an empty list.
  if (!is_elf_object(d)) return true;
  mox_section* dynamic = mox_get_section_by_name(d, ".dynamic");
  if (dynamic == nullptr || dynamic->private_data == nullptr) return true;
  std::vector<uint8_t> bytes;
  if (!read_dynamic(*d, dynamic, bytes)) return false;
  const elf_class_info* cls = elf_backend_of(*d)->class_info;
  uint32_t link = elf_section_data(dynamic)->this_header.link;
  // Points at the link to fill next, which keeps the entries in file order without walking the
  // list.
  elf_needed_entry** tail = out;
  for (size_t at = 0; at + cls->dynamic_entry_size <= bytes.size(); at += cls->dynamic_entry_size) {
    elf_internal_dynamic_entry e;
    cls->swap_dynamic_in(*d, bytes.data() + at, &e);
    if (e.tag == DT_NULL) break;
    if (e.tag != DT_NEEDED) continue;
    const char* name = _mox_elf_string_at(*d, link, e.value);
    // A failure here or below leaves the entries gathered so far linked from the caller's pointer,
    // so the return value must be checked before the list is used.
    if (name == nullptr) return false;
    auto* entry = mox_alloc_object<elf_needed_entry>(d);
    if (entry == nullptr) return false;
    entry->file = d->file_name;
    entry->name = name;
    *tail = entry;
    tail = &entry->next;
  }
  return true;
}

// On success the old buffer pointer must be dropped for the returned one, and the size is advanced
// past the new note. On failure the size is unchanged.
uint8_t* mox_elf_write_core_note(mox_descriptor* d, uint8_t* buffer, uint32_t* size,
                                 const char* name, uint32_t type, const void* data,
                                 uint32_t length) {
  const mox_swap_set& s = d->target->header;
  uint32_t align = 1u << elf_backend_of(*d)->class_info->file_align_log2;
  // The stored name size counts the NUL but not the padding. With 4-byte alignment "CORE" has size
  // 5 and takes 8 bytes, so a note with 108 bytes of data adds 12 + 8 + 108 = 128.
  uint32_t name_size = name != nullptr ? static_cast<uint32_t>(strlen(name)) + 1 : 0;
  uint32_t padded = (name_size + align - 1) & ~(align - 1);
  // Summed in 64 bits so that a large length cannot wrap around and slip under the limit.
  uint64_t grown = static_cast<uint64_t>(*size) + 12 + padded + length;
  if (grown > 0x7fffffff) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return nullptr;
  }
  auto* bigger = static_cast<uint8_t*>(mox_realloc(buffer, grown));
  if (bigger == nullptr) return nullptr;
  uint8_t* x = bigger + *size;
  s.put_32(name_size, x);
  s.put_32(length, x + 4);
  s.put_32(type, x + 8);
  // Reallocated memory is not cleared, so the padding is zeroed before the name is copied over its
  // start.
  memset(x + 12, 0, padded);
  if (name_size != 0) memcpy(x + 12, name, name_size);
  // The test allows a null data pointer for a note without data.
  if (length != 0) memcpy(x + 12 + padded, data, length);
  *size = static_cast<uint32_t>(grown);
  return bigger;
}

uint8_t* mox_elf_write_fpregs_note(mox_descriptor* d, uint8_t* buffer, uint32_t* size,
                                   const void* data, uint32_t length) {
  return mox_elf_write_core_note(d, buffer, size, "CORE", NT_FPREGSET, data, length);
}

uint8_t* mox_elf_write_xfpregs_note(mox_descriptor* d, uint8_t* buffer, uint32_t* size,
                                    const void* data, uint32_t length) {
  // A note type has meaning only together with its owner name, and Linux files this register set
  // under "LINUX" rather than "CORE".
  return mox_elf_write_core_note(d, buffer, size, "LINUX", NT_PRXFPREG, data, length);
}

int64_t mox_elf_program_header_space(mox_descriptor* d) {
  if (d == nullptr || d->target->flavour != MOX_FLAVOUR_ELF || d->private_data == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    // Minus one tells a wrong kind of descriptor from an ELF file without program headers, which
    // gives 0.
    return -1;
  }
  return static_cast<int64_t>(elf_data(*d)->header.segment_header_count) * 32;
}

int64_t mox_elf_copy_out_program_headers(mox_descriptor* d, elf_internal_segment_header* out) {
  if (d == nullptr || d->target->flavour != MOX_FLAVOUR_ELF || d->private_data == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return -1;
  }
  elf_file_data* ed = elf_data(*d);
  uint32_t count = ed->header.segment_header_count;
  // The output array must have room for every header counted. Nothing is copied when no headers
  // are held, though the count is still returned.
  if (count != 0 && ed->segment_headers != nullptr) {
    memcpy(out, ed->segment_headers, count * sizeof(elf_internal_segment_header));
  }
  return count;
}

mox_descriptor* mox_elf_file_from_target_memory(mox_descriptor* templ, mox_vma address,
                                                mox_vma* load_bias, elf_remote_read_fn read) {
  const elf_backend_record* back_end = elf_backend_of(*templ);
  // The template serves only to find the back end; without a hook there the request is an invalid
  // operation.
  if (back_end == nullptr || back_end->file_from_memory_hook == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return nullptr;
  }
  return back_end->file_from_memory_hook(*templ, address, load_bias, read);
}

void _mox_elf_no_info_to_howto(mox_descriptor&, mox_reloc*, const elf_internal_reloc*) {
  // Placeholder for a back end with no relocation mapping; reaching it is a programming error, so
  // it stops rather than leave the howto unset.
  MOX_ABORT();
}
