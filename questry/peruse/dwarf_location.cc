// DWARF location expressions and raw data blocks as the displays print them. Every operand is
// read within the expression's own bytes; an operand cut short ends the expression.
#include <cinttypes>
#include <cstdio>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"

// Raw blocks are dumped as hex without zero padding, so 0x05 prints as 5, and the caller must make
// sure that length bytes are there to read. Expressions go through a dwarf_cursor: each pass of
// the loop takes one operation byte, finds its name in a table, a numbered range or a switch, then
// reads and prints its operands. A failed read clears the cursor's ok flag, which ends the loop
// and keeps the text printed so far.
void print_data_block(const unsigned char* data, uint64_t length) {
  printf(" %" PRIu64 " byte block: ", length);
  for (uint64_t i = 0; i < length; ++i) printf("%x ", data[i]);
}

// Operations printed by name alone, indexed by code - 0x12 (null where the code has operands).
static const char* const plain_operations[] = {
    "DW_OP_dup", "DW_OP_drop", "DW_OP_over", nullptr, "DW_OP_swap", "DW_OP_rot",
    "DW_OP_xderef", "DW_OP_abs", "DW_OP_and", "DW_OP_div", "DW_OP_minus", "DW_OP_mod",
    "DW_OP_mul", "DW_OP_neg", "DW_OP_not", "DW_OP_or", "DW_OP_plus", nullptr, "DW_OP_shl",
    "DW_OP_shr", "DW_OP_shra", "DW_OP_xor", nullptr, "DW_OP_eq", "DW_OP_ge", "DW_OP_gt",
    "DW_OP_le", "DW_OP_lt", "DW_OP_ne",
};
// Holds the table to 29 entries, one for each code from 0x12 to 0x2e. With one missing, later
// names would shift and code 0x2e would index past the end.
static_assert(sizeof plain_operations / sizeof plain_operations[0] == 0x2e - 0x12 + 1);

// The bytes from data to data + length must be readable, and pointer_size must be a width that
// fixed accepts. The text goes to stdout with no newline after it.
bool print_location_expression(const unsigned char* data, unsigned pointer_size,
                               uint64_t length, uint32_t unit_offset) {
  dwarf_cursor in(data, data + length);
  bool need_frame_base = false;
  while (in.left() != 0) {
    unsigned op = static_cast<unsigned>(in.fixed(1));
    // The null test sends 0x15, 0x23 and 0x28 on to the switch, where their operands are read.
    if (op >= 0x12 && op <= 0x2e && plain_operations[op - 0x12] != nullptr) {
      printf("%s", plain_operations[op - 0x12]);
    } else if (op >= 0x30 && op <= 0x4f) {
      // The number is part of the code itself: 0x35 prints DW_OP_lit5.
      printf("DW_OP_lit%d", op - 0x30);
    } else if (op >= 0x50 && op <= 0x6f) {
      printf("DW_OP_reg%d", op - 0x50);
    } else if (op >= 0x70 && op <= 0x8f) {
      int64_t offset = in.sleb();
      if (!in.ok) break;
      printf("DW_OP_breg%d: %" PRId64, op - 0x70, offset);
    } else {
      switch (op) {
        case 0x03: {
          uint64_t address = in.fixed(static_cast<int>(pointer_size));
          // Leaves only the switch; the ok test after it ends the loop.
          if (!in.ok) break;
          printf("DW_OP_addr: %" PRIx64, address);
          break;
        }
        case 0x06: printf("DW_OP_deref"); break;
        case 0x08: case 0x0a: case 0x0c: {
          int size = op == 0x08 ? 1 : op == 0x0a ? 2 : 4;
          uint32_t value = lo32(in.fixed(size));
          if (in.ok) printf("DW_OP_const%du: %u", size, value);
          break;
        }
        case 0x09: case 0x0b: case 0x0d: {
          int size = op == 0x09 ? 1 : op == 0x0b ? 2 : 4;
          int32_t value = static_cast<int32_t>(in.fixed_signed(size));
          if (in.ok) printf("DW_OP_const%ds: %d", size, value);
          break;
        }
        case 0x0e: case 0x0f: {
          // The eight bytes are shown as two 4-byte halves in file order, so the value 1 prints as
          // 1 0 from a little-endian file and as 0 1 from a big-endian one.
          uint32_t first = lo32(in.fixed(4));
          uint32_t second = lo32(in.fixed(4));
          if (!in.ok) break;
          if (op == 0x0e)
            printf("DW_OP_const8u: %u %u", first, second);
          else
            printf("DW_OP_const8s: %d %d", static_cast<int32_t>(first),
                   static_cast<int32_t>(second));
          break;
        }
        case 0x10: {
          uint64_t value = in.uleb();
          if (in.ok) printf("DW_OP_constu: %" PRIu64, value);
          break;
        }
        case 0x11: {
          int64_t value = in.sleb();
          if (in.ok) printf("DW_OP_consts: %" PRId64, value);
          break;
        }
        case 0x15: {
          int32_t value = static_cast<int32_t>(in.fixed(1));
          if (in.ok) printf("DW_OP_pick: %d", value);
          break;
        }
        case 0x23: {
          uint64_t value = in.uleb();
          if (in.ok) printf("DW_OP_plus_uconst: %" PRIu64, value);
          break;
        }
        case 0x28: case 0x2f: {
          // Signed because a branch can go backwards: 0xfffd prints as -3, the raw distance and
          // not a target.
          int32_t value = static_cast<int32_t>(in.fixed_signed(2));
          if (in.ok) printf(op == 0x28 ? "DW_OP_bra: %d" : "DW_OP_skip: %d", value);
          break;
        }
        case 0x90: {
          uint64_t value = in.uleb();
          if (in.ok) printf("DW_OP_regx: %" PRIu64, value);
          break;
        }
        case 0x91: {
          int64_t value = in.sleb();
          if (!in.ok) break;
          // Set only once the operand was read whole, so a cut-short operation does not ask for a
          // frame base.
          need_frame_base = true;
          printf("DW_OP_fbreg: %" PRId64, value);
          break;
        }
        case 0x92: {
          uint64_t reg = in.uleb();
          int64_t offset = in.sleb();
          if (in.ok) printf("DW_OP_bregx: %" PRIu64 " %" PRId64, reg, offset);
          break;
        }
        case 0x93: {
          uint64_t value = in.uleb();
          if (in.ok) printf("DW_OP_piece: %" PRIu64, value);
          break;
        }
        case 0x94: case 0x95: {
          int32_t value = static_cast<int32_t>(in.fixed(1));
          if (in.ok) printf(op == 0x94 ? "DW_OP_deref_size: %d" : "DW_OP_xderef_size: %d", value);
          break;
        }
        case 0x96: printf("DW_OP_nop"); break;
        case 0x97: printf("DW_OP_push_object_address"); break;
        case 0x98: case 0x99: {
          uint32_t value = lo32(in.fixed(op == 0x98 ? 2 : 4));
          // The operand counts from the start of the unit: unit_offset 0x40 and operand 0x1b print
          // as 5b.
          if (in.ok) printf(op == 0x98 ? "DW_OP_call2: <%x>" : "DW_OP_call4: <%x>", unit_offset + value);
          break;
        }
        case 0x9a: printf("DW_OP_call_ref"); break;
        case 0xe0: printf("DW_OP_GNU_push_tls_address"); break;
        default:
          printf(op < 0xe0 ? "(Unknown location op)" : "(User defined location op)");
          // The operand size of an unlisted code is not known, so the bytes after it cannot be
          // split into operations.
          return need_frame_base;
      }
    }
    if (!in.ok) break;
    if (in.left() != 0) printf("; ");
  }
  return need_frame_base;
}
