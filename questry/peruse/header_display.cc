// The file header, section header and program header displays, with the section-to-segment
// mapping. The section-header pass also notes the tables later displays need.
#include <cstring>
#include <vector>

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/segment_sections.h"
#include "questry/peruse/value_print.h"

// The file header's section-name table index is a reserved value other than the escape.
static bool names_index_reserved;

// Checks the magic bytes, prints the header fields as stored, then replaces the escape values with
// the real counts from section zero. It has to run before the section and program header passes,
// which use the replaced counts. The replacement happens whether or not the header is printed.
bool display_file_header() {
  const unsigned char* ident = elf_header.ident;
  if (ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') {
    error("Not an ELF file - it has the wrong magic bytes at the start\n");
    return false;
  }
  if (want_file_header) {
    printf("ELF Header:\n");
    printf("  Magic:   ");
    for (int i = 0; i < 16; ++i) printf("%2.2x ", ident[i]);
    printf("\n");
    printf("  Class:                             %s\n", elf_class_name(ident[4]));
    printf("  Data:                              %s\n", data_encoding_name(ident[5]));
    printf("  Version:                           %d %s\n", ident[6],
           ident[6] == 1 ? "(current)" : ident[6] == 0 ? "" : "<unknown: %lx>");
    printf("  OS/ABI:                            %s\n", osabi_name(ident[7]));
    printf("  ABI Version:                       %d\n", ident[8]);
    printf("  Type:                              %s\n", file_type_name(elf_header.type));
    printf("  Machine:                           %s\n", machine_name(elf_header.machine));
    printf("  Version:                           0x%x\n", elf_header.version);
    printf("  Entry point address:               ");
    print_address_value(elf_header.entry, PRINT_PREFIX_HEX);
    printf("\n  Start of program headers:          ");
    print_address_value(elf_header.phoff, PRINT_DEC);
    printf(" (bytes into file)\n  Start of section headers:          ");
    print_address_value(elf_header.shoff, PRINT_DEC);
    printf(" (bytes into file)\n");
    printf("  Flags:                             0x%x%s\n", elf_header.flags,
           machine_flags_text(elf_header.flags, elf_header.machine));
    printf("  Size of this header:               %d (bytes)\n", elf_header.ehsize);
    printf("  Size of program headers:           %d (bytes)\n", elf_header.phentsize);
    printf("  Number of program headers:         %d", elf_header.phnum);
    // A count of 0xffff means the real one did not fit the 16-bit field and is kept in section
    // zero's info. The stored value is printed first and the real one follows in parentheses.
    if (have_section_zero && elf_header.phnum == 0xffff)
      printf(" (%lld)", field_decimal(section_zero.info));
    printf("\n");
    printf("  Size of section headers:           %d (bytes)\n", elf_header.shentsize);
    printf("  Number of section headers:         %d", static_cast<int32_t>(elf_header.shnum));
    if (have_section_zero && elf_header.shnum == 0)
      printf(" (%lld)", field_decimal(section_zero.size));
    printf("\n");
    printf("  Section header string table index: %d", elf_header.shstrndx);
    if (have_section_zero && elf_header.shstrndx == 0xffff)
      printf(" (%lld)", field_decimal(section_zero.link));
    printf("\n");
  }
  // The other reserved values of the 16-bit field name no section.
  names_index_reserved = elf_header.shstrndx >= 0xff00 && elf_header.shstrndx < 0xffff;
  // This follows the reserved-value test because an index taken from section zero is a real
  // position even when it lies in the reserved range: 65300 is 0xff14, yet it names a section.
  if (have_section_zero) {
    // The whole counts are kept: one that does not fit the file fails the headers' read.
    if (elf_header.shnum == 0) elf_header.shnum = section_zero.size;
    if (elf_header.phnum == 0xffff) elf_header.phnum = section_zero.info;
    if (elf_header.shstrndx == 0xffff) elf_header.shstrndx = section_zero.link;
    // Marks section zero as used up, so the escapes are resolved once.
    have_section_zero = false;
  }
  return true;
}

// Adds a DWARF dump request for a section whose name selects one.
static void request_debug_dump(unsigned index, const char* name) {
  if (!any_debug_selected()) return;
  bool request = false;
  if (strncmp(name, ".debug_", 7) == 0) {
    // The rest is compared whole, so ".debug_info" matches "info" while a longer name such as
    // ".debug_info.x" is requested only when all debug sections are wanted.
    const char* rest = name + 7;
    request = want_all_debug || (dump_debug_info && strcmp(rest, "info") == 0) ||
              (dump_debug_abbrev && strcmp(rest, "abbrev") == 0) ||
              (dump_debug_line && strcmp(rest, "line") == 0) ||
              (dump_debug_pubnames && strcmp(rest, "pubnames") == 0) ||
              (dump_debug_aranges && strcmp(rest, "aranges") == 0) ||
              (dump_debug_ranges && strcmp(rest, "ranges") == 0) ||
              (dump_debug_frames && strcmp(rest, "frame") == 0) ||
              (dump_debug_macinfo && strcmp(rest, "macinfo") == 0) ||
              (dump_debug_str && strcmp(rest, "str") == 0) ||
              (dump_debug_loc && strcmp(rest, "loc") == 0);
  } else if (strncmp(name, ".gnu.linkonce.wi.", 17) == 0) {
    request = want_all_debug || dump_debug_info;
  } else if (strcmp(name, ".eh_frame") == 0) {
    // This name lacks the ".debug_" prefix, so it is tested by itself and depends on the frames
    // option alone.
    request = dump_debug_frames;
  }
  if (request) add_dump_request(index, DEBUG_DUMP_REQUEST);
}

// Reports a wrong entry size and then overwrites it, so that later code can divide by it. A 64-bit
// symbol table with entry size 0 is reported with "expected 18", which is hexadecimal, and goes on
// with 24.
static void check_entry_size(unsigned index, elf_section_header& section, uint64_t expected) {
  if (section.entsize != expected)
    error("Section %d has invalid sh_entsize %x (expected %x)\n", index, lo32(section.entsize),
          lo32(expected));
  section.entsize = expected;
}

static void print_section_table() {
  const size_t count = section_headers.size();
  printf(count > 1 ? "\nSection Headers:\n" : "\nSection Header:\n");
  if (is_32bit_elf) {
    if (want_section_details) {
      printf("  [Nr] Name\n");
      printf("       Type            Addr     Off    Size   ES   Lk Inf Al\n");
    } else {
      printf("  [Nr] Name              Type            Addr     Off    Size   ES Flg Lk Inf Al\n");
    }
  } else if (want_wide) {
    if (want_section_details) {
      printf("  [Nr] Name\n");
      printf("       Type            Address          Off    Size   ES   Lk Inf Al\n");
    } else {
      printf("  [Nr] Name              Type            Address          Off    Size   ES Flg Lk "
             "Inf Al\n");
    }
  } else {
    if (want_section_details) {
      printf("  [Nr] Name\n");
      printf("       Type              Address          Offset            Link\n");
      printf("       Size              EntSize          Info              Align\n");
    } else {
      printf("  [Nr] Name              Type             Address           Offset\n");
      printf("       Size              EntSize          Flags  Link  Info  Align\n");
    }
  }
  if (want_section_details) printf("       Flags\n");

  for (size_t i = 0; i < count; ++i) {
    const elf_section_header& s = section_headers[i];
    unsigned number = static_cast<unsigned>(i);
    const char* name = section_name(s);
    if (want_section_details) {
      printf("  [%2u] %s\n", number, name);
      if (is_32bit_elf || want_wide) printf("       %-15.15s ", section_type_name(s.type));
    } else {
      printf("  [%2u] %-17.17s %-15.15s ", number, name, section_type_name(s.type));
    }
    long long link = field_decimal(s.link);
    long long align = field_decimal(s.addralign);
    if (is_32bit_elf) {
      print_address_value(s.addr, PRINT_LONG_HEX);
      printf(" %6.6x %6.6x %2.2x", lo32(s.offset), lo32(s.size), lo32(s.entsize));
      if (want_section_details)
        printf("  ");
      else
        printf(" %3s ", section_flags_text(s.flags));
      printf("%2lld %3u %2lld\n", link, s.info, align);
    } else if (want_wide) {
      print_address_value(s.addr, PRINT_LONG_HEX);
      // An offset switches to full width above 0x7fffffff, but size and entry size only above
      // 0xffffffff. So 0x80000000 is printed wide as an offset and narrow as a size.
      if (s.offset <= 0x7fffffff) {
        printf(" %6.6x", lo32(s.offset));
      } else {
        printf(" ");
        print_address_value(s.offset, PRINT_LONG_HEX);
      }
      if (s.size <= 0xffffffffu) {
        printf(" %6.6x", lo32(s.size));
      } else {
        printf(" ");
        print_address_value(s.size, PRINT_LONG_HEX);
      }
      if (s.entsize <= 0xffffffffu) {
        printf(" %2.2x", lo32(s.entsize));
      } else {
        printf(" ");
        print_address_value(s.entsize, PRINT_LONG_HEX);
      }
      if (want_section_details)
        printf("  ");
      else
        printf(" %3s ", section_flags_text(s.flags));
      printf("%2lld %3u ", link, s.info);
      printf("%2lld\n", align);
    } else if (want_section_details) {
      printf("       %-15.15s  ", section_type_name(s.type));
      print_address_value(s.addr, PRINT_LONG_HEX);
      // The short form pads the low 32 bits to 16 digits, so both branches fill the same column.
      if (s.offset <= 0x7fffffff) {
        printf("  %16.16x", lo32(s.offset));
      } else {
        printf("  ");
        print_address_value(s.offset, PRINT_LONG_HEX);
      }
      printf("  %lld\n       ", link);
      print_address_value(s.size, PRINT_LONG_HEX);
      printf(" ");
      print_address_value(s.entsize, PRINT_LONG_HEX);
      printf("  %-16u  %lld\n", s.info, align);
    } else {
      printf(" ");
      print_address_value(s.addr, PRINT_LONG_HEX);
      if (s.offset <= 0x7fffffff) {
        printf("  %8.8x", lo32(s.offset));
      } else {
        printf("  ");
        print_address_value(s.offset, PRINT_LONG_HEX);
      }
      printf("\n       ");
      print_address_value(s.size, PRINT_LONG_HEX);
      printf("  ");
      print_address_value(s.entsize, PRINT_LONG_HEX);
      printf(" %3s ", section_flags_text(s.flags));
      printf("     %2lld   %3u     %lld\n", link, s.info, align);
    }
    // Details rows leave the flags out of the columns above and show them here, under the extra
    // "Flags" heading line.
    if (want_section_details) printf("       %s\n", section_flags_text(s.flags));
  }
  if (!want_section_details)
    printf("Key to Flags:\n"
           "  W (write), A (alloc), X (execute), M (merge), S (strings)\n"
           "  I (info), L (link order), G (group), x (unknown)\n"
           "  O (extra OS processing required) o (OS specific), p (processor specific)\n");
}

// Loads the headers and the section name table, resets what belongs to the previous object, then
// goes through the sections to fix entry sizes, load the dynamic tables and queue debug dumps. All
// this happens even when the table itself is not wanted, since other displays use the results. A
// file without sections counts as success; headers that cannot be read return false.
bool process_section_headers(FILE* file) {
  if (elf_header.shnum == 0) {
    if (want_section_headers) printf("\nThere are no sections in this file.\n");
    return true;
  }
  if (want_section_headers && !want_file_header)
    printf("There are %lld section headers, starting at offset 0x%x:\n",
           field_decimal(elf_header.shnum), lo32(elf_header.shoff));
  if (!read_section_headers(file, elf_header.shnum)) return false;

  const size_t count = section_headers.size();
  // A reserved index is turned into -1 without a lookup, so it is reported below like one that is
  // out of range. Index 0 means the file has no name table and draws no message.
  int64_t names = names_index_reserved ? -1 : section_at(elf_header.shstrndx);
  if (names < 0 && elf_header.shstrndx != 0)
    error("Section header string table index %u names no section\n", elf_header.shstrndx);
  if (names >= 0 && section_headers[names].size != 0) {
    const elf_section_header& s = section_headers[names];
    string_table = read_block(file, s.offset, s.size, 1, "string table");
    string_table_length = string_table != nullptr ? s.size : 0;
  }
  reset_section_name_index();

  // The duplicate checks in the loop test dynamic_strings and symtab_shndx_position, so values
  // left from an earlier object would make the first table of this one look like a second.
  dynamic_symbols.clear();
  num_dynamic_syms = 0;
  dynamic_strings.reset();
  dynamic_strings_length = 0;
  symtab_shndx_position = -1;
  // The address size follows the file class, 4 or 8 bytes. A MIPS file with this flags value gets
  // 8 even when it is 32-bit, unless it has a section named .gcc_compiled_long32. That lookup goes
  // by name, so the name table has to be loaded by now.
  eh_address_size = is_32bit_elf ? 4 : 8;
  if ((elf_header.machine == EM_MIPS || elf_header.machine == EM_MIPS_RS3_LE) &&
      (elf_header.flags & 0xf000) == 0x4000 && section_by_name(".gcc_compiled_long32") == nullptr)
    eh_address_size = 8;

  // A separate flag, since a first table that is empty or unreadable leaves dynamic_symbols empty
  // and must still count as the first.
  bool have_dynamic_symbols = false;
  const uint64_t symbol_size = is_32bit_elf ? 16 : 24;
  for (size_t i = 0; i < count; ++i) {
    elf_section_header& s = section_headers[i];
    const char* name = section_name(s);
    unsigned number = static_cast<unsigned>(i);
    // A case that ends in continue is finished with its section; one that breaks, or a type not
    // listed, goes on to the debug dump check after the switch.
    switch (s.type) {
      case SHT_SYMTAB: check_entry_size(number, s, symbol_size); continue;
      case SHT_RELA: check_entry_size(number, s, is_32bit_elf ? 12 : 24); continue;
      case SHT_REL: check_entry_size(number, s, is_32bit_elf ? 8 : 16); continue;
      case SHT_GROUP: check_entry_size(number, s, 4); continue;
      case SHT_DYNSYM:
        if (have_dynamic_symbols) {
          error("File contains multiple dynamic symbol tables\n");
          continue;
        }
        check_entry_size(number, s, symbol_size);
        have_dynamic_symbols = true;
        // The entry size was set to symbol_size two steps earlier, so the divisor is never zero: a
        // 64-bit table of 480 bytes gives 20 symbols. If the read then fails, the count goes back
        // to 0 to agree with the missing symbols.
        num_dynamic_syms = s.size / s.entsize;
        if (!read_symbols(file, s, &dynamic_symbols)) num_dynamic_syms = 0;
        continue;
      case SHT_STRTAB:
        // Only the table called .dynstr is loaded here; other string tables fall through to the
        // name check for debug sections.
        if (strcmp(name, ".dynstr") == 0) {
          // The test is on the loaded block, so after a failed read a later .dynstr is still
          // tried.
          if (dynamic_strings != nullptr) {
            error("File contains multiple dynamic string tables\n");
            continue;
          }
          dynamic_strings = read_block(file, s.offset, s.size, 1, "dynamic strings");
          dynamic_strings_length = dynamic_strings != nullptr ? s.size : 0;
          continue;
        }
        break;
      case SHT_SYMTAB_SHNDX:
        if (symtab_shndx_position >= 0) {
          error("File contains multiple symtab shndx tables\n");
          continue;
        }
        symtab_shndx_position = static_cast<int>(i);
        continue;
    }
    request_debug_dump(number, name);
  }
  // Printing waits until the loop is done, so the table shows the corrected entry sizes, not the
  // ones stored in the file.
  if (!want_section_headers) return true;
  print_section_table();
  return true;
}

// The column is always three characters wide, with a blank for a missing permission: flags 5 gives
// "R E".
static void print_flags_column(uint32_t flags) {
  printf("%c%c%c", (flags & 4) ? 'R' : ' ', (flags & 2) ? 'W' : ' ', (flags & 1) ? 'E' : ' ');
}

// In the wide layout an offset or size keeps the narrow six-digit column while it fits in 32
// bits, so that ordinary files line up with the headings; only a larger one gets full width.
static void print_wide_segment_extent(uint64_t value) {
  if (value <= 0xffffffffu)
    printf("0x%6.6x", lo32(value));
  else
    print_address_value(value, PRINT_FULL_HEX);
}

// Reads the program headers, prints them if asked, and notes the dynamic area and the interpreter
// name for later use. False means there are no program headers or they could not be read. The
// section headers should be read first, because the dynamic area and the segment mapping rely on
// them when they exist.
bool process_program_headers(FILE* file) {
  if (elf_header.phnum == 0) {
    if (want_program_headers) printf("\nThere are no program headers in this file.\n");
    return false;
  }
  if (want_program_headers && !want_file_header) {
    printf("\nElf file type is %s\n", file_type_name(elf_header.type));
    printf("Entry point ");
    print_address_value(elf_header.entry, PRINT_PREFIX_HEX);
    printf("\nThere are %lld program headers, starting at offset ",
           field_decimal(elf_header.phnum));
    print_address_value(elf_header.phoff, PRINT_DEC);
    printf("\n");
  }
  if (!read_program_headers(file)) return false;

  if (want_program_headers) {
    printf("\nProgram Headers:\n");
    if (is_32bit_elf)
      printf("  Type           Offset   VirtAddr   PhysAddr   FileSiz MemSiz  Flg Align\n");
    else if (want_wide)
      printf("  Type           Offset   VirtAddr           PhysAddr           FileSiz  MemSiz   "
             "Flg Align\n");
    else {
      printf("  Type           Offset             VirtAddr           PhysAddr\n");
      printf("                 FileSiz            MemSiz              Flags  Align\n");
    }
  }
  // Zero stands for "no dynamic segment seen yet" in the duplicate test below, so both values
  // start afresh for each object.
  dynamic_offset = 0;
  dynamic_size = 0;
  for (const elf_program_header& p : program_headers) {
    if (want_program_headers) {
      printf("  %-14.14s ", segment_type_name(p.type));
      if (is_32bit_elf) {
        printf("0x%6.6x ", lo32(p.offset));
        printf("0x%8.8x ", lo32(p.vaddr));
        printf("0x%8.8x ", lo32(p.paddr));
        printf("0x%5.5x ", lo32(p.filesz));
        printf("0x%5.5x ", lo32(p.memsz));
        print_flags_column(p.flags);
        printf(" %#x", lo32(p.align));
      } else if (want_wide) {
        print_wide_segment_extent(p.offset);
        printf(" ");
        print_address_value(p.vaddr, PRINT_FULL_HEX);
        printf(" ");
        print_address_value(p.paddr, PRINT_FULL_HEX);
        printf(" ");
        print_wide_segment_extent(p.filesz);
        printf(" ");
        print_wide_segment_extent(p.memsz);
        printf(" ");
        print_flags_column(p.flags);
        printf(" ");
        // An alignment above 32 bits would lose its upper half in the short form, so it goes
        // through the 64-bit printer.
        if (p.align <= 0xffffffffu)
          printf("%#x", lo32(p.align));
        else
          print_address_value(p.align, PRINT_PREFIX_HEX);
      } else {
        print_address_value(p.offset, PRINT_FULL_HEX);
        printf(" ");
        print_address_value(p.vaddr, PRINT_FULL_HEX);
        printf(" ");
        print_address_value(p.paddr, PRINT_FULL_HEX);
        printf("\n                 ");
        print_address_value(p.filesz, PRINT_FULL_HEX);
        printf(" ");
        print_address_value(p.memsz, PRINT_FULL_HEX);
        printf("  ");
        print_flags_column(p.flags);
        printf("    ");
        print_address_value(p.align, PRINT_HEX);
      }
    }
    if (p.type == PT_DYNAMIC) {
      if (dynamic_offset != 0) error("more than one dynamic segment\n");
      // With section headers present, the .dynamic section decides the place and size of the
      // dynamic data, and the segment serves only as a cross-check. If that section is missing or
      // empty, the offset and size are left as they were.
      if (!section_headers.empty()) {
        const elf_section_header* dynamic = section_by_name(".dynamic");
        if (dynamic == nullptr || dynamic->size == 0) {
          error("no .dynamic section in the dynamic segment");
        } else {
          dynamic_offset = dynamic->offset;
          dynamic_size = dynamic->size;
          // Only the start of the section is compared, and both outcomes are just warnings. For a
          // segment at 0x1000, a section at 0xff0 is outside, and one at 0x1010 is inside but not
          // first.
          if (dynamic_offset < p.offset || dynamic_offset > p.offset + p.filesz)
            warn("the .dynamic section is not contained within the dynamic segment");
          else if (dynamic_offset > p.offset)
            warn("the .dynamic section is not the first section in the dynamic segment.");
        }
      } else {
        // Without section headers the segment's own extent is the only source.
        dynamic_offset = p.offset;
        dynamic_size = p.filesz;
      }
    } else if (p.type == PT_INTERP) {
      // Offsets in the headers count from the start of the object, so the archive member's offset
      // is added. A sum smaller than p.offset has wrapped around, and one above INT64_MAX does not
      // fit the seek's signed offset.
      uint64_t position = member_offset + p.offset;
      const bool valid = position >= p.offset && position <= INT64_MAX;
      if (!valid || fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) {
        error("Unable to find program interpreter name\n");
        // A failed seek to a place within the file is a failure of the input itself and ends it.
        // With a position outside the file the header is at fault, so the message is enough and
        // the loop goes on.
        if (valid && position <= object_file_size) input_failed(true);
      } else {
        // The 63-character limit leaves room for the null in a 64-byte buffer. The scan stops at
        // white space, not at the null that ends the name, but the buffer read as a C string ends
        // there. When nothing is read the name stays empty.
        program_interpreter[0] = 0;
        if (fscanf(file, "%63s", program_interpreter) != 1) program_interpreter[0] = 0;
        if (ferror(file)) input_failed();
        if (want_program_headers)
          printf("\n      [Requesting program interpreter: %s]", program_interpreter);
      }
    }
    // The row's newline comes last so that the interpreter text, which begins with its own
    // newline, can follow the row.
    if (want_program_headers) printf("\n");
  }

  // The mapping lists sections by name, so it is left out when either the headers or the name
  // table is missing.
  if (want_program_headers && !section_headers.empty() && string_table != nullptr) {
    printf("\n Section to Segment mapping:\n");
    printf("  Segment Sections...\n");
    // Built once from the section headers and then asked about each segment. The results are
    // positions in section_headers, from which the names are looked up.
    const segment_sections mapping(section_headers);
    std::vector<size_t> held;
    for (size_t i = 0; i < program_headers.size(); ++i) {
      printf("   %2.2d     ", static_cast<int>(i));
      mapping.collect(program_headers[i], &held);
      for (size_t position : held) printf("%s ", section_name(section_headers[position]));
      printf("\n");
    }
  }
  return true;
}
