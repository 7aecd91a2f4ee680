// Line-number programs: each program's header, its directory and file tables, and its
// opcodes one per line.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"

namespace {

// The registers hold what the program sets, whole; the address wraps at the object's address
// width and the line at 64 bits.
struct line_state {
  // Kept cut to eh_address_size bytes both by advance_address and by the extended opcode that sets
  // it outright.
  uint64_t address;
  uint64_t file;
  int64_t line;
  uint64_t column;
  int is_stmt;
  int basic_block;
  int end_sequence;
  // Counts file entries as they are printed, first by the header's table and then by extended
  // opcode 3. After a table of two files, a definition in the first sequence is shown as entry 3.
  int last_file_entry;
};

line_state state_machine_regs;

void reset_line_registers(int is_stmt) {
  state_machine_regs = {0, 1, 1, 0, is_stmt, 0, 0, 0};
}

// With 4-byte addresses, 0xfffffff0 advanced by 0x20 becomes 0x10.
void advance_address(uint64_t advance) {
  state_machine_regs.address =
      address_in_width(state_machine_regs.address + advance, eh_address_size);
}

// The sum is done unsigned because signed overflow is undefined in C++, and the advance comes
// straight from the input.
void advance_line(int64_t advance) {
  state_machine_regs.line = static_cast<int64_t>(static_cast<uint64_t>(state_machine_regs.line) +
                                                 static_cast<uint64_t>(advance));
}

// One extended opcode of the given length; false when the program cannot be read further.
bool process_extended_line_op(dwarf_cursor* in, int is_stmt) {
  uint64_t length = in->uleb();
  if (!in->ok) return false;
  // Only the length itself has been consumed here, so reading can go on with the next opcode.
  if (length == 0) {
    warn("badly formed extended line op encountered!\n");
    return true;
  }
  if (!in->has(length)) {
    warn("The extended line op of %" PRIu64 " bytes runs past the end of the line program\n",
         length);
    return false;
  }
  // The opcode gets a cursor over its own bytes, and the outer one moves past all of them first.
  // An unknown opcode, or one that leaves bytes unread, therefore cannot put the following opcodes
  // out of step.
  dwarf_cursor op(in->p, in->p + length);
  in->skip(length);
  unsigned code = static_cast<unsigned>(op.fixed(1));
  printf("  Extended opcode %d: ", code);
  switch (code) {
    case 1:
      printf("End of Sequence\n\n");
      // A program may hold several sequences, and each starts from the same initial registers,
      // with is_stmt as the header gave it.
      reset_line_registers(is_stmt);
      break;
    case 2: {
      // The length includes the opcode byte, so a length of 5 means a 4-byte address and 9 an
      // 8-byte one.
      uint64_t address = address_in_width(op.fixed(static_cast<int>(length - 1)), eh_address_size);
      state_machine_regs.address = address;
      printf("set Address to 0x%" PRIx64 "\n", address);
      break;
    }
    case 3: {
      printf("  define new File Table entry\n");
      printf("  Entry\tDir\tTime\tSize\tName\n");
      printf("   %d\t", ++state_machine_regs.last_file_entry);
      const char* name = op.string();
      uint64_t dir = op.uleb(), time = op.uleb(), size = op.uleb();
      printf("%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%s\n\n", dir, time, size, name);
      break;
    }
    default:
      printf("UNKNOWN: length %" PRIu64 "\n", length - 1);
      break;
  }
  return true;
}

// One program from its length field; false when the section cannot be read further.
bool display_line_program(dwarf_cursor* in) {
  const unsigned char* program_start = in->p;
  const auto [length, offset_size, length_size] = in->initial_length();
  // Checked against the bytes left from this program's start, so that a later program
  // cannot run past the section.
  uint64_t available = static_cast<uint64_t>(in->end - program_start);
  // The test of ok comes first: once the length field has been read in full, available is at least
  // length_size and the subtraction cannot wrap.
  if (!in->ok || length > available - length_size) {
    warn("The line info appears to be corrupt - the section is too small\n");
    return false;
  }
  // The length does not count its own field: a program at section offset 0 with a 4-byte field
  // holding 0x40 ends at 0x44.
  const unsigned char* program_end = program_start + length_size + length;
  dwarf_cursor header(in->p, program_end);
  // Moved before anything is decoded, so that a return of true leaves the section cursor at the
  // next program however far this one was read.
  in->p = program_end;

  unsigned version = static_cast<unsigned>(header.fixed(2));
  if (header.ok && version != 2 && version != 3) {
    warn("Only DWARF version 2 and 3 line info is currently supported.\n");
    return false;
  }
  uint64_t prologue_length = header.fixed(static_cast<int>(offset_size));
  const unsigned char* prologue_start = header.p;
  int min_insn_length = static_cast<int>(header.fixed(1));
  int default_is_stmt = static_cast<int>(header.fixed(1));
  // Read as a signed byte, so 0xfb means -5 and special opcodes can move the line backwards.
  int line_base = static_cast<int8_t>(header.fixed(1));
  int line_range = static_cast<int>(header.fixed(1));
  int opcode_base = static_cast<int>(header.fixed(1));
  // One test covers the whole run of reads above, including a version that was cut off.
  if (!header.ok) {
    warn("The line program header is cut short\n");
    return false;
  }
  printf("  Length:                      %lld\n", field_decimal(length));
  printf("  DWARF Version:               %d\n", version);
  printf("  Prologue Length:             %lld\n", field_decimal(prologue_length));
  printf("  Minimum Instruction Length:  %d\n", min_insn_length);
  printf("  Initial value of 'is_stmt':  %d\n", default_is_stmt);
  printf("  Line Base:                   %d\n", line_base);
  printf("  Line Range:                  %d\n", line_range);
  printf("  Opcode Base:                 %d\n", opcode_base);
  // Must come before the file table is printed, since it also sets last_file_entry back to 0.
  reset_line_registers(default_is_stmt);

  std::vector<unsigned char> argument_counts;
  printf("\n Opcodes:\n");
  // Opcode numbers start at 1, so an opcode base of 10 is followed by nine counts, and the count
  // for opcode n sits at index n - 1.
  for (int i = 1; i < opcode_base; ++i) {
    unsigned count = static_cast<unsigned>(header.fixed(1));
    if (!header.ok) break;
    argument_counts.push_back(static_cast<unsigned char>(count));
    printf("  Opcode %d has %d args\n", i, count);
  }

  const char* name = header.ok ? reinterpret_cast<const char*>(header.p) : "";
  // A zero byte where the first name would start is the table's terminator, so the table has no
  // entries. Otherwise names are read up to an empty one.
  if (header.has(1) && *header.p == 0) {
    printf("\n The Directory Table is empty.\n");
    header.skip(1);
  } else if (header.ok) {
    printf("\n The Directory Table:\n");
    for (;;) {
      name = header.string();
      if (!header.ok || *name == 0) break;
      printf("  %s\n", name);
    }
  }
  if (header.has(1) && *header.p == 0) {
    printf("\n The File Name Table is empty.\n");
    header.skip(1);
  } else if (header.ok) {
    printf("\n The File Name Table:\n");
    printf("  Entry\tDir\tTime\tSize\tName\n");
    for (;;) {
      name = header.string();
      if (!header.ok || *name == 0) break;
      uint64_t dir = header.uleb(), time = header.uleb(), size = header.uleb();
      if (!header.ok) break;
      printf("  %d\t", ++state_machine_regs.last_file_entry);
      printf("%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%s\n", dir, time, size, name);
    }
  }
  // A failure in either table ends up here. Only this program is given up; true lets the caller go
  // on to the next.
  if (!header.ok) {
    warn("The line program header runs past the end of the program\n");
    return true;
  }
  (void)prologue_start;

  printf("\n Line Number Statements:\n");
  // Both the special opcodes and opcode 8 divide by this value.
  if (line_range == 0) {
    warn("The line range of this line program is 0; its statements cannot be shown\n");
    printf("\n");
    return true;
  }
  dwarf_cursor op(header.p, program_end);
  while (op.left() != 0) {
    int opcode = static_cast<int>(op.fixed(1));
    // Tested before the switch, so with an opcode base of 10 the values 10 to 12 are special
    // opcodes and not the cases below. With line base -5, line range 14 and minimum instruction
    // length 1, opcode 75 gives adjusted 65, an address advance of 65 / 14 = 4 and a line advance
    // of 65 % 14 - 5 = 4.
    if (opcode >= opcode_base) {
      int adjusted = opcode - opcode_base;
      uint32_t advance = static_cast<uint32_t>((adjusted / line_range) * min_insn_length);
      advance_address(advance);
      printf("  Special opcode %d: advance Address by %u to 0x%" PRIx64, adjusted, advance,
             state_machine_regs.address);
      int line_advance = adjusted % line_range + line_base;
      advance_line(line_advance);
      printf(" and Line by %d to %" PRId64 "\n", line_advance, state_machine_regs.line);
      continue;
    }
    switch (opcode) {
      case 0:
        // Failing the cursor hands the stop to the shared check after the switch.
        if (!process_extended_line_op(&op, default_is_stmt)) op.fail();
        break;
      case 1: printf("  Copy\n"); break;
      case 2: {
        uint64_t advance = op.uleb() * static_cast<uint64_t>(min_insn_length);
        // This break leaves only the switch. A cut-off operand thus changes no register and prints
        // nothing before the check below ends the program.
        if (!op.ok) break;
        advance_address(advance);
        printf("  Advance PC by %" PRIu64 " to 0x%" PRIx64 "\n", advance,
               state_machine_regs.address);
        break;
      }
      case 3: {
        int64_t advance = op.sleb();
        if (!op.ok) break;
        advance_line(advance);
        printf("  Advance Line by %" PRId64 " to %" PRId64 "\n", advance,
               state_machine_regs.line);
        break;
      }
      case 4: {
        uint64_t file = op.uleb();
        if (!op.ok) break;
        state_machine_regs.file = file;
        printf("  Set File Name to entry %" PRIu64 " in the File Name Table\n", file);
        break;
      }
      case 5: {
        uint64_t column = op.uleb();
        if (!op.ok) break;
        state_machine_regs.column = column;
        printf("  Set column to %" PRIu64 "\n", column);
        break;
      }
      case 6:
        state_machine_regs.is_stmt = !state_machine_regs.is_stmt;
        printf("  Set is_stmt to %d\n", state_machine_regs.is_stmt);
        break;
      case 7:
        state_machine_regs.basic_block = 1;
        printf("  Set basic block\n");
        break;
      // Advances the address as special opcode 255 would, but leaves the line alone: with opcode
      // base 10, line range 14 and minimum instruction length 1, by 245 / 14 = 17.
      case 8: {
        uint32_t advance = static_cast<uint32_t>(((255 - opcode_base) / line_range) *
                                                 min_insn_length);
        advance_address(advance);
        printf("  Advance PC by constant %u to 0x%" PRIx64 "\n", advance,
               state_machine_regs.address);
        break;
      }
      case 9: {
        // A plain 2-byte operand, not scaled by the minimum instruction length as opcode 2 is.
        uint32_t advance = lo32(op.fixed(2));
        if (!op.ok) break;
        advance_address(advance);
        printf("  Advance PC by fixed size amount %u to 0x%" PRIx64 "\n", advance,
               state_machine_regs.address);
        break;
      }
      case 10: printf("  Set prologue_end to true\n"); break;
      case 11: printf("  Set epilogue_begin to true\n"); break;
      case 12: {
        uint64_t isa = op.uleb();
        if (op.ok) printf("  Set ISA to %" PRIu64 "\n", isa);
        break;
      }
      default: {
        printf("  Unknown opcode %d with operands: ", opcode);
        // The counts from the header tell how many operands to step over, which keeps the reading
        // aligned on opcodes this display does not know.
        unsigned count = static_cast<size_t>(opcode - 1) < argument_counts.size()
                             ? argument_counts[opcode - 1] : 0;
        for (unsigned i = 0; i < count; ++i) {
          uint64_t operand = op.uleb();
          if (!op.ok) break;
          printf("0x%" PRIx64 "%s", operand, i + 1 == count ? "" : ", ");
        }
        printf("\n");
        break;
      }
    }
    if (!op.ok) {
      warn("A line-program opcode runs past the end of its program\n");
      break;
    }
  }
  printf("\n");
  return true;
}

}  // namespace

int display_line_section(debug_section_row* row, FILE* file) {
  printf("\nDump of debug contents of section %s:\n\n", row->name);
  // The result is not looked at, so line programs are shown even when no summaries could be
  // collected.
  load_unit_summaries(file);
  dwarf_cursor in(row->start, row->start + row->size);
  // Ends because each program that returns true has moved the cursor past at least its length
  // field.
  while (in.left() != 0)
    if (!display_line_program(&in)) return 0;
  return 1;
}
