// MIPS-specific displays reached through the dynamic section: the library list, the options
// and the conflict list.
#include <cstdio>
#include <vector>

#include "questry/peruse/arch_display.h"
#include "questry/peruse/dynamic_state.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"

namespace {

// Prints the MIPS tables that the dynamic section points to. One pass over the dynamic entries
// collects file offsets and counts, and the tables are printed only after it, because a table's
// place and its count come from separate entries. The library and conflict lists are arrays of
// fixed-size entries, while the options are records that each carry their own size and are split
// before printing. Names are looked up in the shared dynamic string table, and conflicts also
// index the shared dynamic symbols, so both must be loaded before these displays run.
constexpr uint64_t DT_MIPS_CONFLICT = 0x70000008, DT_MIPS_LIBLIST = 0x70000009,
                   DT_MIPS_CONFLICTNO = 0x7000000b, DT_MIPS_LIBLISTNO = 0x70000010,
                   DT_MIPS_OPTIONS = 0x70000029;
constexpr uint32_t SHT_MIPS_OPTIONS = 0x7000000d;

// An entry is five 4-byte fields: name offset, time stamp, checksum, version and flags. Entry 2
// starts at byte 40, and its version is at byte 52.
void print_library_list(FILE* file, uint64_t offset, uint64_t count) {
  file_block list = read_block(file, offset, 20, count, "liblist");
  if (list == nullptr) return;
  printf("\nSection '.liblist' contains %u entries:\n", lo32(count));
  printf("     Library              Time Stamp          Checksum   Version Flags\n");
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned char* e = list.get() + 20 * i;
    uint32_t name = lo32(fetch_value(e, 4));
    uint32_t stamp = lo32(fetch_value(e + 4, 4));
    uint32_t checksum = lo32(fetch_value(e + 8, 4));
    uint32_t version = lo32(fetch_value(e + 12, 4));
    uint32_t flags = lo32(fetch_value(e + 16, 4));
    printf("%3u: ", lo32(i));
    const char* text = string_at(dynamic_strings, dynamic_strings_length, name);
    if (text != nullptr)
      print_name_in_width(20, text);
    else
      printf("<corrupt: %9lld>", field_decimal(name));
    printf(" %s %#10x %-7lld", utc_time_text(stamp), checksum, field_decimal(version));
    if (flags == 0) {
      printf(" NONE");
    } else {
      static const char* const names[] = {" EXACT_MATCH", " IGNORE_INT_VER", " REQUIRE_MINOR",
                                          " EXPORTS", " DELAY_LOAD", " DELTA"};
      for (int bit = 0; bit < 6; ++bit)
        if (flags & (1u << bit)) printf("%s", names[bit]);
      // The six named flags fill bits 0 to 5, and whatever is left is shown in hexadecimal. Flags
      // of 0x41 print EXACT_MATCH and then 0x40.
      uint32_t rest = flags & ~0x3fu;
      if (rest != 0) printf(" %#x", rest);
    }
    printf("\n");
  }
}

// Bytes 32 to 126 are printed as characters and others as three octal digits, so a tab appears as
// \011.
void print_option_data(const unsigned char* p, const unsigned char* end) {
  for (; p < end; ++p) {
    if (*p >= 32 && *p < 127)
      printf("%c", *p);
    else
      printf("\\%03o", *p);
  }
}

// Bits at or above count are dropped without a message, and a null name leaves its bit unprinted.
void print_flag_names(uint32_t value, const char* const* names, int count) {
  for (int bit = 0; bit < count; ++bit)
    if (value & (1u << bit) && names[bit] != nullptr) printf("%s", names[bit]);
}

void print_options(FILE* file, uint64_t offset) {
  const elf_section_header* section = nullptr;
  // The dynamic entry gives only an address, so the size of the data is taken from the first
  // section of the options type.
  for (const elf_section_header& s : section_headers)
    if (s.type == SHT_MIPS_OPTIONS) {
      section = &s;
      break;
    }
  if (section == nullptr) {
    warn("No MIPS options section to give the size of the options\n");
    return;
  }
  file_block data = read_block(file, offset, section->size, 1, "options");
  if (data == nullptr) return;
  const unsigned char* start = data.get();
  const unsigned char* end = start + section->size;
  // These records point into the block that was read, so data has to outlive the vector.
  struct option { const unsigned char* at; unsigned size; };
  std::vector<option> options;
  for (const unsigned char* p = start; p < end;) {
    // The second byte of a record is its whole size, header included. When a single byte is left
    // there is no size to read, and the 0 used in its place ends the split below.
    unsigned size = p + 1 < end ? p[1] : 0;
    // A size below the header's, or beyond what is left, cannot be split further.
    if (size < 8 || size > static_cast<uint64_t>(end - p)) {
      warn("A MIPS option of size %u at offset 0x%x cannot be read\n", size,
           static_cast<uint32_t>(p - start));
      break;
    }
    options.push_back({p, size});
    p += size;
  }
  // Splitting comes before printing because this heading needs the number of records.
  printf("\nSection '%s' contains %d entries:\n", section_name(*section),
         static_cast<int>(options.size()));
  for (const option& o : options) {
    const unsigned char* p = o.at;
    unsigned kind = p[0];
    // The 8-byte header is the kind, the size, a 2-byte section index and a 4-byte info word; the
    // option's own data follows it.
    unsigned section_index = lo32(fetch_value(p + 2, 2));
    uint32_t info = lo32(fetch_value(p + 4, 4));
    const unsigned char* data_start = p + 8;
    const unsigned char* data_end = p + o.size;
    switch (kind) {
      case 0: printf(" NULL       %d %x", section_index, info); break;
      case 1: {
        printf(" REGINFO    ");
        // The machine selects between two register layouts. This one takes 24 bytes: the general
        // mask, four coprocessor masks and a 4-byte GP value at offset 20. The other takes 32
        // bytes, leaves out the 4 bytes after the general mask and has an 8-byte GP value at
        // offset 24.
        if (elf_header.machine == EM_MIPS && o.size >= 8 + 24) {
          printf("GPR %08x  GP 0x%x\n", lo32(fetch_value(data_start, 4)),
                 lo32(fetch_value(data_start + 20, 4)));
          printf("            CPR0 %08x  CPR1 %08x  CPR2 %08x  CPR3 %08x\n",
                 lo32(fetch_value(data_start + 4, 4)), lo32(fetch_value(data_start + 8, 4)),
                 lo32(fetch_value(data_start + 12, 4)), lo32(fetch_value(data_start + 16, 4)));
        } else if (elf_header.machine != EM_MIPS && o.size >= 8 + 32) {
          uint64_t gp = fetch_value(data_start + 24, 8);
          printf("GPR %08x  GP 0x", lo32(fetch_value(data_start, 4)));
          printf("%08x%08x", lo32(gp >> 32), lo32(gp));
          printf("\n");
          printf("            CPR0 %08x  CPR1 %08x  CPR2 %08x  CPR3 %08x\n",
                 lo32(fetch_value(data_start + 8, 4)), lo32(fetch_value(data_start + 12, 4)),
                 lo32(fetch_value(data_start + 16, 4)), lo32(fetch_value(data_start + 20, 4)));
        } else {
          printf("\n");
        }
        // This kind ends its own lines, so it skips the raw data dump and the newline shared by
        // the other kinds.
        continue;
      }
      case 2: {
        printf(" EXCEPTIONS fpe_min(");
        // The minimum mask is in bits 0 to 4 and the maximum in bits 8 to 12. An info word of
        // 0x10410 prints fpe_min(INVAL) fpe_max(OFLO) PAGE0.
        print_mips_fpe_mask(info & 0x1f);
        printf(") fpe_max(");
        print_mips_fpe_mask((info >> 8) & 0x1f);
        printf(")");
        if (info & 0x10000) printf(" PAGE0");
        if (info & 0x20000) printf(" SMM");
        if (info & 0x40000) printf(" FPDBUG");
        if (info & 0x80000) printf(" DISMISS");
        break;
      }
      case 3: {
        static const char* const names[] = {" PREFIX", " POSTFIX", " SYMBOL"};
        printf(" PAD       ");
        print_flag_names(info, names, 3);
        break;
      }
      case 4: {
        static const char* const names[] = {" R4KEOP", " R8KPFETCH", " R5KEOP", " R5KCVTL"};
        printf(" HWPATCH   ");
        print_flag_names(info, names, 4);
        break;
      }
      case 5: printf(" FILL       "); break;
      case 6: printf(" TAGS       "); break;
      case 7: case 8: {
        static const char* const names[] = {" R4KEOP_CHECKED", " R4KEOP_CLEAN"};
        printf(kind == 7 ? " HWAND     " : " HWOR      ");
        print_flag_names(info, names, 2);
        break;
      }
      // The info word holds two 16-bit halves: 0x00020001 prints group 0x0001 and self-contained
      // 0x0002.
      case 9: printf(" GP_GROUP  %#06x  self-contained %#06x", info & 0xffff, info >> 16); break;
      case 10: printf(" IDENT     %#06x  self-contained %#06x", info & 0xffff, info >> 16); break;
      default: printf(" %3d ???     %d %x", kind, section_index, info); break;
    }
    print_option_data(data_start, data_end);
    printf("\n");
  }
}

bool print_conflicts(FILE* file, uint64_t offset, uint64_t count) {
  if (dynamic_symbols.empty()) {
    error("conflict list found without a dynamic symbol table");
    return false;
  }
  const int width = is_32bit_elf ? 4 : 8;
  file_block data = read_block(file, offset, static_cast<uint64_t>(width), count, "conflict");
  if (data == nullptr) return false;
  printf("\nSection '.conflict' contains %u entries:\n", lo32(count));
  printf("  Num:    Index       Value  Name\n");
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t index = fetch_value(data.get() + i * width, width);
    printf("%5u: %8u  ", lo32(i), lo32(index));
    // The index comes from the file, so it is checked before it is used as a subscript. A bad one
    // ends only its own row.
    if (index >= dynamic_symbols.size()) {
      printf("<symbol index beyond the dynamic symbols>\n");
      continue;
    }
    const elf_symbol& symbol = dynamic_symbols[index];
    print_address_value(symbol.value, PRINT_FULL_HEX);
    printf(" ");
    const char* name = string_at(dynamic_strings, dynamic_strings_length, symbol.name);
    if (name != nullptr)
      print_name_in_width(25, name);
    else
      printf("<corrupt: %14lld>", field_decimal(symbol.name));
    printf("\n");
  }
  return true;
}

}  // namespace

// Names are joined with a bar in bit order, so 0x5 prints INEX|OFLO, and an empty mask prints 0.
// Bits above the fifth are ignored.
void print_mips_fpe_mask(unsigned mask) {
  if (mask == 0) {
    printf("0");
    return;
  }
  static const char* const names[] = {"INEX", "UFLO", "OFLO", "DIV0", "INVAL"};
  bool first = true;
  for (int bit = 0; bit < 5; ++bit) {
    if (!(mask & (1u << bit))) continue;
    printf("%s%s", first ? "" : "|", names[bit]);
    first = false;
  }
}

bool display_mips_specific(FILE* file) {
  if (dynamic_entries.empty()) return false;
  uint64_t liblist_offset = 0, liblistno = 0, options_offset = 0, conflicts_offset = 0,
           conflictsno = 0;
  for (const dynamic_entry& entry : dynamic_entries) {
    // A zero tag ends the dynamic entries, and anything stored after it is not looked at.
    if (entry.tag == 0) break;
    switch (entry.tag) {
      case DT_MIPS_LIBLIST:
        liblist_offset = file_offset_of_address(file, entry.value, liblistno * 20);
        break;
      case DT_MIPS_LIBLISTNO: liblistno = entry.value; break;
      case DT_MIPS_OPTIONS: options_offset = file_offset_of_address(file, entry.value, 0); break;
      case DT_MIPS_CONFLICT:
        conflicts_offset = file_offset_of_address(file, entry.value, conflictsno * 4);
        break;
      case DT_MIPS_CONFLICTNO: conflictsno = entry.value; break;
    }
  }
  // An offset or count still at zero means there is nothing to print. Only the library list also
  // depends on the dynamic display being wanted.
  if (liblist_offset != 0 && liblistno != 0 && want_dynamic)
    print_library_list(file, liblist_offset, liblistno);
  if (options_offset != 0) print_options(file, options_offset);
  if (conflicts_offset != 0 && conflictsno != 0)
    return print_conflicts(file, conflicts_offset, conflictsno);
  return true;
}
