// The table of specially named sections, which gives a section made by name (for an output,
// or by the linker) its ELF type and flags, and the table of debugging-section names.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/elf_sections.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Gives sections their ELF type and flags from their names, and recognises debugging sections by
// name. A new section gets its record and its default relocation style first; then, for output or
// linker-created sections, the back end's hook may supply a table row whose type and flags are
// copied into the header. The generic lookup tries the back end's own table before the shared one,
// which is split by the second character of the name so that only a few rows are compared.
constexpr uint32_t W = SHF_WRITE;
constexpr uint32_t A = SHF_ALLOC;
constexpr uint32_t X = SHF_EXECINSTR;
constexpr uint32_t T = SHF_TLS;

// One group per second character of the name; each ends with an empty row.
constexpr elf_special_section rows_b[] = {{".bss", 4, -2, SHT_NOBITS, W | A}, {}};
constexpr elf_special_section rows_c[] = {{".comment", 8, 0, SHT_PROGBITS, 0}, {}};
// The debug rows match exact names only: ".debug_frame" passes the ".debug" prefix test but goes
// on with '_', so it finds no row here.
constexpr elf_special_section rows_d[] = {
    {".data", 5, -2, SHT_PROGBITS, W | A},
    {".data1", 6, 0, SHT_PROGBITS, W | A},
    {".debug", 6, 0, SHT_PROGBITS, 0},
    {".debug_line", 11, 0, SHT_PROGBITS, 0},
    {".debug_info", 11, 0, SHT_PROGBITS, 0},
    {".debug_abbrev", 13, 0, SHT_PROGBITS, 0},
    {".debug_aranges", 14, 0, SHT_PROGBITS, 0},
    {".dynamic", 8, 0, SHT_DYNAMIC, A},
    {".dynstr", 7, 0, SHT_STRTAB, A},
    {".dynsym", 7, 0, SHT_DYNSYM, A},
    {},
};
constexpr elf_special_section rows_f[] = {
    {".fini", 5, 0, SHT_PROGBITS, A | X},
    {".fini_array", 11, 0, SHT_FINI_ARRAY, W | A},
    {},
};
constexpr elf_special_section rows_g[] = {
    {".gnu.linkonce.b", 15, -2, SHT_NOBITS, W | A},
    {".got", 4, 0, SHT_PROGBITS, W | A},
    {".gnu.version", 12, 0, SHT_GNU_versym, 0},
    {".gnu.version_d", 14, 0, SHT_GNU_verdef, 0},
    {".gnu.version_r", 14, 0, SHT_GNU_verneed, 0},
    {".gnu.liblist", 12, 0, SHT_GNU_LIBLIST, A},
    {".gnu.conflict", 13, 0, SHT_RELA, A},
    {},
};
constexpr elf_special_section rows_h[] = {{".hash", 5, 0, SHT_HASH, A}, {}};
constexpr elf_special_section rows_i[] = {
    {".init", 5, 0, SHT_PROGBITS, A | X},
    {".init_array", 11, 0, SHT_INIT_ARRAY, W | A},
    {".interp", 7, 0, SHT_PROGBITS, 0},
    {},
};
constexpr elf_special_section rows_l[] = {{".line", 5, 0, SHT_PROGBITS, 0}, {}};
// The longer name must come first, because the ".note" row accepts whatever follows its prefix and
// would claim ".note.GNU-stack" as SHT_NOTE.
constexpr elf_special_section rows_n[] = {
    {".note.GNU-stack", 15, 0, SHT_PROGBITS, 0},
    {".note", 5, -1, SHT_NOTE, 0},
    {},
};
constexpr elf_special_section rows_p[] = {
    {".preinit_array", 14, 0, SHT_PREINIT_ARRAY, W | A},
    {".plt", 4, 0, SHT_PROGBITS, A | X},
    {},
};
// ".rela" must precede ".rel", whose prefix also fits ".rela.text" and would give it type SHT_REL.
constexpr elf_special_section rows_r[] = {
    {".rodata", 7, -2, SHT_PROGBITS, A},
    {".rodata1", 8, 0, SHT_PROGBITS, A},
    {".rela", 5, -1, SHT_RELA, 0},
    {".rel", 4, -1, SHT_REL, 0},
    {},
};
constexpr elf_special_section rows_s[] = {
    {".shstrtab", 9, 0, SHT_STRTAB, 0},
    {".strtab", 7, 0, SHT_STRTAB, 0},
    {".symtab", 7, 0, SHT_SYMTAB, 0},
    {".stabstr", 5, 3, SHT_STRTAB, 0},
    {},
};
constexpr elf_special_section rows_t[] = {
    {".text", 5, -2, SHT_PROGBITS, A | X},
    {".tbss", 5, -2, SHT_NOBITS, W | A | T},
    {".tdata", 6, -2, SHT_PROGBITS, W | A | T},
    {},
};

struct debugging_name {
  const char* text;
  size_t length;
};

// Indexed by the second character of the name from 'd' to 's'. The 'g' entry's length is
// one more than its text, so strncmp also compares the text's NUL: only the exact name
// matches.
constexpr debugging_name debugging_names[] = {
    {"debug", 5},  {nullptr, 0}, {nullptr, 0}, {"gnu.linkonce.wi.", 17},
    {nullptr, 0},  {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {"line", 4},   {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0},  {nullptr, 0}, {nullptr, 0}, {"stab", 4},
};

}  // namespace

// Indexed by the second character from 'b' to 't', with null where no group exists. A new group
// must go in its letter's slot, or the later letters shift.
const elf_special_section* const elf_generic_section_types[] = {
    rows_b,  rows_c,  rows_d,  nullptr, rows_f,  rows_g,  rows_h, rows_i, nullptr, nullptr,
    rows_l,  nullptr, rows_n,  nullptr, rows_p,  nullptr, rows_r, rows_s, rows_t,
};

// The first matching row wins. The suffix length selects the rule: 0 wants the exact name, -1
// takes any continuation, -2 takes the exact name or one continued by a dot, and a positive value
// wants that many characters of the row's text at the end of the name.
const elf_special_section* _mox_elf_special_section_lookup(const char* name,
                                                           const elf_special_section* rows,
                                                           bool rela) {
  size_t length = strlen(name);
  for (const elf_special_section* row = rows; row->prefix != nullptr; row++) {
    size_t prefix = static_cast<size_t>(row->prefix_length);
    if (length < prefix || strncmp(name, row->prefix, prefix) != 0) continue;
    if (row->suffix_length <= 0) {
      if (name[prefix] == '\0') return row;
      if (row->suffix_length == 0) continue;
      // ".data.rel" matches ".data" here, but ".data1" does not and goes on to its own row.
      if (row->suffix_length == -2) {
        if (name[prefix] == '.') return row;
        continue;
      }
      // A REL row does not take a section whose relocations carry addends.
      if (row->type == SHT_REL && rela) continue;
      return row;
    }
    size_t suffix = static_cast<size_t>(row->suffix_length);
    // Keeps prefix and suffix from overlapping: ".stabstr" has exactly the 5 + 3 = 8 characters
    // needed.
    if (length < prefix + suffix) continue;
    if (memcmp(name + length - suffix, row->prefix + prefix, suffix) == 0) return row;
  }
  return nullptr;
}

const elf_special_section* _mox_elf_special_section_attributes(mox_descriptor& d,
                                                               mox_section& s) {
  if (s.name == nullptr) return nullptr;
  bool rela = s.uses_rela;
  const elf_backend_record* back_end = elf_backend_of(d);
  if (back_end != nullptr && back_end->section_type_table != nullptr) {
    const elf_special_section* row =
        _mox_elf_special_section_lookup(s.name, back_end->section_type_table, rela);
    // A back end's row overrides the generic one for the same name.
    if (row != nullptr) return row;
  }
  // The range test guards the table index below; an empty name or a lone dot also fails it before
  // anything past the NUL is read.
  if (s.name[0] != '.' || s.name[1] < 'b' || s.name[1] > 't') return nullptr;
  const elf_special_section* rows = elf_generic_section_types[s.name[1] - 'b'];
  if (rows == nullptr) return nullptr;
  return _mox_elf_special_section_lookup(s.name, rows, rela);
}

bool elf_is_debugging_name(const char* name) {
  if (name[0] != '.' || name[1] < 'd' || name[1] > 's') return false;
  const debugging_name& entry = debugging_names[name[1] - 'd'];
  // Entries compare as prefixes of the name after its dot, so ".debug_info" and ".stabstr" both
  // count as debugging sections.
  return entry.text != nullptr && strncmp(name + 1, entry.text, entry.length) == 0;
}

// Constant initialisation makes the empty header usable even by code that runs during static
// initialisation.
constinit const elf_internal_section_header elf_no_reloc_header{};

// Creates the header on first use and returns the same one afterwards; null means the allocation
// failed, and a later call tries again.
elf_internal_section_header* elf_make_reloc_header(mox_descriptor& d, elf_section_record* rec) {
  if (rec->reloc_header == nullptr) {
    rec->reloc_header = mox_alloc_object<elf_internal_section_header>(&d);
  }
  return rec->reloc_header;
}

bool _mox_elf_new_section_record(mox_descriptor& d, mox_section& s) {
  // A record attached earlier is kept, so calling this twice does not lose its contents.
  if (s.private_data == nullptr) {
    auto* rec = mox_alloc_object<elf_section_record>(&d);
    if (rec == nullptr) return false;
    s.private_data = rec;
  }
  const elf_backend_record* back_end = elf_backend_of(d);
  // Must be set before the hook runs, because the name lookup reads it to decide whether a REL row
  // may apply.
  s.uses_rela = elf_backend_has(back_end, ELF_BACKEND_RELA_BY_DEFAULT);
  // Sections read from a file are left alone, since their type and flags come from the file's own
  // headers; those the linker adds have none and need the table.
  if (d.direction != MOX_DIRECTION_READ || (s.flags & SEC_LINKER_CREATED)) {
    const elf_special_section* row =
        back_end->special_section_attributes_hook != nullptr
            ? back_end->special_section_attributes_hook(d, s)
            : nullptr;
    if (row != nullptr) {
      elf_section_record* rec = elf_section_data(&s);
      rec->this_header.type = row->type;
      rec->this_header.flags = row->flags;
    }
  }
  return true;
}
