// Call-frame tables of the debugging frame section and the exception-frame section: the
// entries with their instructions, or the instructions interpreted into a table of rows.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"

namespace {

// Steps through the entries of a call-frame section and either lists their instructions or runs
// them into a table of register rules. Each CIE is decoded, run and kept by its section offset; an
// FDE finds its CIE there and starts from a copy of the rules the CIE ended with. Instructions are
// passed over twice: note_frame_registers gives each named register a column, then
// run_frame_instructions applies the rules, relying on those columns. In the interpreted mode a
// row is printed before each change of location, and one more when the entry ends.
enum : int16_t {
  RULE_UNREFERENCED = -1, RULE_UNDEFINED = 0x07, RULE_SAME_VALUE = 0x08, RULE_REGISTER = 0x09,
  RULE_EXPRESSION = 0x10, RULE_VAL_OFFSET = 0x14, RULE_VAL_EXPRESSION = 0x16, RULE_OFFSET = 0x80,
};

// Real register files are far smaller; a larger number is taken as damage, not as a reason
// to set aside that many columns.
constexpr uint32_t max_frame_register = 1023;

// Each remembered state copies every column; compilers nest a few. A deeper stack is taken
// as damage, so that an entry's memory stays bounded whatever its length.
constexpr size_t max_remembered_states = 1024;

// Factors, offsets and register numbers are held whole, as the entries give them; code
// addresses wrap at the object's address width.
struct frame_record {
  // Section offset of the CIE, which an FDE copies and prints after "cie="; an FDE whose CIE was
  // not found has its own offset here.
  uint64_t chunk_start = 0;
  // Indexed by register number and always as long as col_offset; grow_frame_columns resizes the
  // two together.
  std::vector<int16_t> col_type;
  std::vector<int64_t> col_offset;
  // Not owned: it points at the string the entry's cursor returned, and an FDE shares its CIE's
  // pointer.
  const char* augmentation = "";
  uint64_t code_factor = 0;
  int64_t data_factor = 0;
  // Doubles as the running location: the advance instructions move it, so after they have run it
  // no longer holds the entry's first address.
  uint64_t pc_begin = 0;
  uint64_t pc_range = 0;
  uint64_t cfa_reg = 0;
  int64_t cfa_offset = 0;
  uint64_t ra = 0;
  // How an FDE's addresses are stored. 0, the default, means plain values of the object's address
  // size.
  unsigned char fde_encoding = 0;
  // While set, the CFA comes from an expression, and a row prints "exp" in place of cfa_reg and
  // cfa_offset.
  bool cfa_exp = false;
  // A CIE of a version or address layout this display does not read: its FDEs are passed
  // over, since where their fields lie depends on it.
  bool layout_unread = false;
};

// What DW_CFA_remember_state saves and DW_CFA_restore_state puts back: the CFA rule with the
// register rules, as an unwinder restores them.
struct remembered_state {
  std::vector<int16_t> col_type;
  std::vector<int64_t> col_offset;
  uint64_t cfa_reg;
  int64_t cfa_offset;
  bool cfa_exp;
};

unsigned ncols(const frame_record& fc) { return static_cast<unsigned>(fc.col_type.size()); }

// With 4-byte addresses, 0xfffffff0 advanced by 0x20 comes out as 0x10.
uint64_t code_address(uint64_t value) { return address_in_width(value, eh_address_size); }

// An operand times the data alignment factor, wrapping as 64-bit arithmetic does.
int64_t factored(uint64_t operand, int64_t factor) {
  // Multiplying unsigned keeps overflow defined, where a signed product would not be. An operand
  // of 2 with a factor of -8 still gives -16.
  return static_cast<int64_t>(operand * static_cast<uint64_t>(factor));
}

// False when the register is beyond what any register file has.
bool grow_frame_columns(frame_record* fc, uint64_t reg) {
  // Tested before the resize, so a damaged number neither allocates a huge table nor wraps reg + 1
  // to 0.
  if (reg > max_frame_register) return false;
  if (reg >= fc->col_type.size()) {
    fc->col_type.resize(reg + 1, RULE_UNREFERENCED);
    fc->col_offset.resize(reg + 1, 0);
  }
  return true;
}

// The low three bits give the width: 0x1b & 7 is 3, hence 4 bytes. An encoding of 0 takes the
// object's address size.
int encoded_value_size(unsigned encoding) {
  switch (encoding & 7) {
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: return static_cast<int>(eh_address_size);
  }
}

uint64_t read_encoded_value(dwarf_cursor* in, unsigned encoding) {
  int size = encoded_value_size(encoding);
  // Bit 3 marks a signed value. Extending its sign matters for pc-relative fields, where a
  // negative distance must wrap correctly when the 64-bit base is added.
  if (encoding & 0x08) return static_cast<uint64_t>(in->fixed_signed(size));
  return in->fixed(size);
}

// Prints the rules in force from fc.pc_begin on, so callers print before they move the location.
// The heading comes out with an entry's first row, while `max_regs` keeps the widest column count
// of the section so far and never shrinks.
void print_frame_row(const frame_record& fc, unsigned* max_regs, bool* need_header) {
  if (*max_regs < ncols(fc)) *max_regs = ncols(fc);
  if (*need_header) {
    *need_header = false;
    printf("   LOC   CFA      ");
    for (unsigned r = 0; r < *max_regs; ++r) {
      // Columns the entry does not have count as unreferenced.
      if (r >= ncols(fc) || fc.col_type[r] == RULE_UNREFERENCED) continue;
      if (r == fc.ra)
        printf("ra   ");
      else
        printf("r%-4d", r);
    }
    printf("\n");
  }
  printf("%08" PRIx64 " ", fc.pc_begin);
  char text[100];
  if (fc.cfa_exp)
    strcpy(text, "exp");
  else
    snprintf(text, sizeof text, "r%" PRIu64 "%+" PRId64, fc.cfa_reg, fc.cfa_offset);
  printf("%-8s ", text);
  for (unsigned r = 0; r < ncols(fc); ++r) {
    // Skips the same columns as the heading does, which keeps the cells under their titles.
    if (fc.col_type[r] == RULE_UNREFERENCED) continue;
    // "c" marks a register saved at an offset from the CFA, "v" one whose value is the CFA plus
    // that offset.
    switch (fc.col_type[r]) {
      case RULE_UNDEFINED: strcpy(text, "u"); break;
      case RULE_SAME_VALUE: strcpy(text, "s"); break;
      case RULE_REGISTER:
        snprintf(text, sizeof text, "r%" PRIu64, static_cast<uint64_t>(fc.col_offset[r]));
        break;
      case RULE_EXPRESSION: strcpy(text, "exp"); break;
      case RULE_VAL_OFFSET: snprintf(text, sizeof text, "v%+" PRId64, fc.col_offset[r]); break;
      case RULE_VAL_EXPRESSION: strcpy(text, "vexp"); break;
      case RULE_OFFSET: snprintf(text, sizeof text, "c%+" PRId64, fc.col_offset[r]); break;
      default: strcpy(text, "n/a"); break;
    }
    printf("%-5s", text);
  }
  printf("\n");
}

// The first pass: every register an instruction names gets a column, marked undefined.
// False when a register number is out of range.
bool note_frame_registers(frame_record* fc, dwarf_cursor in) {
  // `in` is a copy, so the caller's cursor still stands at the first instruction for the second
  // pass.
  while (in.left() != 0) {
    unsigned op = static_cast<unsigned>(in.fixed(1));
    unsigned opa = op & 0x3f;
    uint64_t reg = UINT64_MAX;
    bool names_register = false;
    // Opcodes with either of the top two bits set carry an operand in the low six. 0x8e splits
    // into op 0x80 and opa 14, an offset rule for r14.
    if (op & 0xc0) op &= 0xc0;
    switch (op) {
      case 0x40: break;
      case 0x80: in.uleb(); reg = opa; names_register = true; break;
      case 0xc0: reg = opa; names_register = true; break;
      // The operand's width depends on the FDE encoding, so that has to be known before this pass
      // runs.
      case 0x01: in.skip(static_cast<uint64_t>(encoded_value_size(fc->fde_encoding))); break;
      case 0x02: in.skip(1); break;
      case 0x03: in.skip(2); break;
      case 0x04: in.skip(4); break;
      case 0x05: case 0x14: case 0x11: case 0x15: case 0x2f:
        reg = in.uleb(); in.uleb(); names_register = true; break;
      case 0x06: case 0x07: case 0x08: reg = in.uleb(); names_register = true; break;
      case 0x09: reg = in.uleb(); in.uleb(); names_register = true; break;
      case 0x0c: case 0x12: in.uleb(); in.uleb(); break;
      case 0x0d: case 0x0e: case 0x13: case 0x2e: in.uleb(); break;
      case 0x0f: in.skip(in.uleb()); break;
      case 0x10: case 0x16: {
        reg = in.uleb();
        names_register = true;
        in.skip(in.uleb());
        break;
      }
      case 0x1d: in.skip(8); break;
      default: break;
    }
    // Instructions cut short still count as success here; the warning is left to the second pass.
    if (!in.ok) break;
    if (names_register) {
      if (!grow_frame_columns(fc, reg)) return false;
      fc->col_type[reg] = RULE_UNDEFINED;
    }
  }
  return true;
}

struct frame_display {
  debug_section_row* row;
  bool is_eh;
  bool interp;
  // Grows only in print_frame_row, so it stays 0 in the raw listing.
  unsigned max_regs = 0;
  // Keyed by the section offset of the CIE. It fills as the section is read, so an FDE finds only
  // a CIE that stands before it.
  std::unordered_map<uint64_t, frame_record> cies;
};

// Address of the encoded field itself: a field 0x20 bytes into a section at 0x4000 gives 0x4020.
uint64_t pc_relative_base(const frame_display& d, const unsigned char* at) {
  return d.row->address + static_cast<uint64_t>(at - d.row->start);
}

// No unit is involved, so the unit offset is 0, and the note about a frame base is dropped.
void print_expression_operand(const unsigned char* data, uint64_t length) {
  print_location_expression(data, eh_address_size, length, 0);
}

// DW_CFA_restore and DW_CFA_restore_extended. A register the CIE gives no rule keeps its
// column, undefined as before the entry's first rule for it: the table's heading, printed
// with the first row, has a column for it that every later row must fill.
void restore_cie_rule(frame_record* fc, const frame_record& cie, uint64_t reg) {
  const int16_t rule = cie.col_type[reg];
  fc->col_type[reg] = rule == RULE_UNREFERENCED ? RULE_UNDEFINED : rule;
  fc->col_offset[reg] = cie.col_offset[reg];
}

// The second pass over one entry's instructions. `cie` holds the rules DW_CFA_restore goes
// back to.
void run_frame_instructions(frame_display& d, frame_record* fc, const frame_record& cie,
                            dwarf_cursor in, uint64_t entry_offset, bool* need_header) {
  std::vector<remembered_state> stack;
  const bool raw = !d.interp;
  while (in.left() != 0) {
    unsigned op = static_cast<unsigned>(in.fixed(1));
    unsigned opa = op & 0x3f;
    if (op & 0xc0) op &= 0xc0;
    uint64_t reg = 0;
    bool bad_register = false;
    switch (op) {
      case 0x40: {
        // The operand counts code units: byte 0x44 has an opa of 4, which moves the location by 16
        // when the code factor is 4.
        uint64_t advance = opa * fc->code_factor;
        if (raw)
          printf("  DW_CFA_advance_loc: %" PRIu64 " to %08" PRIx64 "\n", advance,
                 code_address(fc->pc_begin + advance));
        else
          print_frame_row(*fc, &d.max_regs, need_header);
        fc->pc_begin = code_address(fc->pc_begin + advance);
        break;
      }
      case 0x80: {
        uint64_t offset = in.uleb();
        if (!in.ok) break;
        int64_t roffs = factored(offset, fc->data_factor);
        if (raw) printf("  DW_CFA_offset: r%d at cfa%+" PRId64 "\n", opa, roffs);
        // No bounds test is needed: the first pass gave this register a column, and a restored
        // state cannot take it away, since states are saved after that pass. An offset operand of
        // 2 with a factor of -8 is stored as -16.
        fc->col_type[opa] = RULE_OFFSET;
        fc->col_offset[opa] = roffs;
        break;
      }
      case 0xc0:
        if (raw) printf("  DW_CFA_restore: r%d\n", opa);
        // The first pass widened this entry's columns but not the CIE's, which may have fewer.
        if (opa >= cie.col_type.size()) {
          bad_register = true;
          reg = opa;
          break;
        }
        restore_cie_rule(fc, cie, opa);
        break;
      case 0x00:
        if (raw) printf("  DW_CFA_nop\n");
        break;
      case 0x01: {
        // Kept before the read, since a pc-relative value counts from the start of its own field.
        const unsigned char* at = in.p;
        uint64_t vma = read_encoded_value(&in, fc->fde_encoding);
        if (!in.ok) break;
        // In a relocatable object the value stays as it was read, without the section's address.
        if ((fc->fde_encoding & 0x70) == 0x10 && !is_relocatable) vma += pc_relative_base(d, at);
        vma = code_address(vma);
        if (raw)
          printf("  DW_CFA_set_loc: %08" PRIx64 "\n", vma);
        else
          print_frame_row(*fc, &d.max_regs, need_header);
        fc->pc_begin = vma;
        break;
      }
      case 0x02: case 0x03: case 0x04: case 0x1d: {
        int size = op == 0x02 ? 1 : op == 0x03 ? 2 : op == 0x04 ? 4 : 8;
        uint64_t advance = in.fixed(size) * fc->code_factor;
        if (!in.ok) break;
        if (raw) {
          if (op == 0x1d)
            printf("  DW_CFA_MIPS_advance_loc8: %" PRIu64 " to %08" PRIx64 "\n", advance,
                   code_address(fc->pc_begin + advance));
          else
            printf("  DW_CFA_advance_loc%d: %" PRIu64 " to %08" PRIx64 "\n", size, advance,
                   code_address(fc->pc_begin + advance));
        } else {
          // The row shows the rules that held up to the new location, so it has to come before the
          // move.
          print_frame_row(*fc, &d.max_regs, need_header);
        }
        fc->pc_begin = code_address(fc->pc_begin + advance);
        break;
      }
      case 0x05: case 0x11: case 0x14: case 0x15: case 0x2f: {
        reg = in.uleb();
        uint64_t offset = 0;
        if (op == 0x11 || op == 0x15)
          offset = static_cast<uint64_t>(in.sleb());
        else
          offset = in.uleb();
        if (!in.ok) break;
        int64_t roffs = factored(offset, fc->data_factor);
        // This opcode stores the offset's magnitude with the sign reversed: an operand of 2 with a
        // factor of -4 gives +8 rather than -8.
        if (op == 0x2f) roffs = factored(0 - offset, fc->data_factor);
        const char* name = op == 0x05   ? "DW_CFA_offset_extended"
                           : op == 0x11 ? "DW_CFA_offset_extended_sf"
                           : op == 0x14 ? "DW_CFA_val_offset"
                           : op == 0x15 ? "DW_CFA_val_offset_sf"
                                        : "DW_CFA_GNU_negative_offset_extended";
        if (raw) printf("  %s: r%" PRIu64 " at cfa%+" PRId64 "\n", name, reg, roffs);
        if (reg >= ncols(*fc)) {
          bad_register = true;
          break;
        }
        fc->col_type[reg] = (op == 0x14 || op == 0x15) ? RULE_VAL_OFFSET : RULE_OFFSET;
        fc->col_offset[reg] = roffs;
        break;
      }
      case 0x06: case 0x07: case 0x08: {
        reg = in.uleb();
        if (!in.ok) break;
        const char* name = op == 0x06   ? "DW_CFA_restore_extended"
                           : op == 0x07 ? "DW_CFA_undefined"
                                        : "DW_CFA_same_value";
        if (raw) printf("  %s: r%" PRIu64 "\n", name, reg);
        // A restore also reads the CIE's column, so the register must exist in both records.
        if (reg >= ncols(*fc) || (op == 0x06 && reg >= cie.col_type.size())) {
          bad_register = true;
          break;
        }
        if (op == 0x06) {
          restore_cie_rule(fc, cie, reg);
        } else {
          fc->col_type[reg] = op == 0x07 ? RULE_UNDEFINED : RULE_SAME_VALUE;
          fc->col_offset[reg] = 0;
        }
        break;
      }
      case 0x09: {
        reg = in.uleb();
        uint64_t reg2 = in.uleb();
        if (!in.ok) break;
        if (raw) printf("  DW_CFA_register: r%" PRIu64 " in r%" PRIu64 "\n", reg, reg2);
        if (reg >= ncols(*fc)) {
          bad_register = true;
          break;
        }
        fc->col_type[reg] = RULE_REGISTER;
        fc->col_offset[reg] = static_cast<int64_t>(reg2);
        break;
      }
      case 0x0a:
        if (raw) printf("  DW_CFA_remember_state\n");
        // Tested before the push, so at most 1024 states are held at once.
        if (stack.size() == max_remembered_states) {
          warn("The entry at offset 0x%x remembers more than %u states at once\n",
               lo32(entry_offset), static_cast<unsigned>(max_remembered_states));
          return;
        }
        stack.push_back(
            {fc->col_type, fc->col_offset, fc->cfa_reg, fc->cfa_offset, fc->cfa_exp});
        break;
      case 0x0b:
        if (raw) printf("  DW_CFA_restore_state\n");
        if (stack.empty()) {
          // Part of the interpreted table, where it stands between the rows it falls among;
          // the raw listing shows the instruction alone.
          if (!raw) printf("Mismatched DW_CFA_restore_state\n");
          break;
        }
        // The location is not part of a state, so pc_begin stays where the advances have put it.
        // Moving the vectors out is fine because the element is popped right after.
        fc->col_type = std::move(stack.back().col_type);
        fc->col_offset = std::move(stack.back().col_offset);
        fc->cfa_reg = stack.back().cfa_reg;
        fc->cfa_offset = stack.back().cfa_offset;
        fc->cfa_exp = stack.back().cfa_exp;
        stack.pop_back();
        break;
      case 0x0c: case 0x12: {
        uint64_t cfa_reg = in.uleb();
        // def_cfa's offset is unsigned and unfactored; def_cfa_sf's signed and factored.
        uint64_t offset = op == 0x0c ? in.uleb() : static_cast<uint64_t>(in.sleb());
        // The record changes only once both operands have been read, so a cut-short instruction
        // leaves the earlier CFA rule whole.
        if (!in.ok) break;
        fc->cfa_reg = cfa_reg;
        fc->cfa_offset = op == 0x0c ? static_cast<int64_t>(offset)
                                    : factored(offset, fc->data_factor);
        fc->cfa_exp = false;
        if (raw && op == 0x0c)
          printf("  DW_CFA_def_cfa: r%" PRIu64 " ofs %" PRIu64 "\n", cfa_reg, offset);
        else if (raw)
          printf("  DW_CFA_def_cfa_sf: r%" PRIu64 " ofs %" PRId64 "\n", cfa_reg, fc->cfa_offset);
        break;
      }
      case 0x0d: {
        uint64_t cfa_reg = in.uleb();
        if (!in.ok) break;
        // Only the register changes and the offset stays in force. The rule is register plus
        // offset again, so an earlier expression no longer applies.
        fc->cfa_reg = cfa_reg;
        fc->cfa_exp = false;
        if (raw) printf("  DW_CFA_def_cfa_reg: r%" PRIu64 "\n", cfa_reg);
        break;
      }
      case 0x0e: case 0x13: {
        uint64_t offset = op == 0x0e ? in.uleb() : static_cast<uint64_t>(in.sleb());
        if (!in.ok) break;
        fc->cfa_offset = op == 0x0e ? static_cast<int64_t>(offset)
                                    : factored(offset, fc->data_factor);
        if (raw && op == 0x0e)
          printf("  DW_CFA_def_cfa_offset: %" PRIu64 "\n", offset);
        else if (raw)
          printf("  DW_CFA_def_cfa_offset_sf: %" PRId64 "\n", fc->cfa_offset);
        break;
      }
      case 0x0f: case 0x10: case 0x16: {
        if (op != 0x0f) reg = in.uleb();
        uint64_t length = in.uleb();
        // The expression is printed from a bare pointer and a length, so it must be known to lie
        // inside the entry first.
        if (!in.ok || !in.has(length)) {
          in.fail();
          break;
        }
        if (raw) {
          if (op == 0x0f)
            printf("  DW_CFA_def_cfa_expression (");
          else
            printf(op == 0x10 ? "  DW_CFA_expression: r%" PRIu64 " ("
                              : "  DW_CFA_val_expression: r%" PRIu64 " (",
                   reg);
          print_expression_operand(in.p, length);
          printf(")\n");
        }
        in.skip(length);
        // This opcode defines the CFA and names no register, so it leaves before the column test.
        if (op == 0x0f) {
          fc->cfa_exp = true;
          break;
        }
        if (reg >= ncols(*fc)) {
          bad_register = true;
          break;
        }
        fc->col_type[reg] = op == 0x10 ? RULE_EXPRESSION : RULE_VAL_EXPRESSION;
        break;
      }
      case 0x2d:
        if (raw) printf("  DW_CFA_GNU_window_save\n");
        break;
      case 0x2e: {
        uint64_t size = in.uleb();
        if (in.ok && raw) printf("  DW_CFA_GNU_args_size: %" PRIu64 "\n", size);
        break;
      }
      // The operands of an unknown opcode have an unknown length, so the next instruction cannot
      // be found and the entry stops here.
      default:
        warn("unsupported or unknown DW_CFA_%d\n", op);
        return;
    }
    // Cases that fail a read just leave the switch, so this is the one place that reports it. The
    // caller has already moved on to the next entry, so returning gives up only the rest of this
    // one.
    if (!in.ok) {
      warn("The instructions of the entry at offset 0x%x run past its end\n",
           lo32(entry_offset));
      return;
    }
    if (bad_register) {
      warn("The entry at offset 0x%x names register %" PRIu64 ", beyond the columns it has\n",
           lo32(entry_offset), reg);
      return;
    }
  }
}

// A CIE's fields before its instructions.
struct cie_header {
  unsigned version = 0;
  // Stays null with a length of 0 unless the augmentation string starts with 'z'.
  const unsigned char* augmentation_data = nullptr;
  uint64_t augmentation_length = 0;
};

// Each version has its own layout: 3 widens the return-address column of 1 to a LEB128, and 4
// adds the address size and segment selector size after the augmentation. The FDEs of a
// CIE read here take their addresses at `eh_address_size`, so a version-4 CIE must say that
// size and have no segment selectors. Any other version is not read by any of these layouts.
// False, after a warning, when the entry is cut short or not read; `fc` is then marked for
// its FDEs when its layout was the reason.
bool read_cie_header(dwarf_cursor* entry, uint64_t entry_offset, frame_record* fc,
                     cie_header* out) {
  out->version = static_cast<unsigned>(entry->fixed(1));
  // The test of `ok` keeps a failed read from being reported as an odd version; it falls through
  // to the cut-short warning at the end instead.
  if (entry->ok && out->version != 1 && out->version != 3 && out->version != 4) {
    warn("The CIE at offset 0x%x is of version %u, which this display does not read\n",
         lo32(entry_offset), out->version);
    fc->layout_unread = true;
    return false;
  }
  fc->augmentation = entry->string();
  if (out->version == 4) {
    unsigned address_size = static_cast<unsigned>(entry->fixed(1));
    unsigned segment_size = static_cast<unsigned>(entry->fixed(1));
    if (entry->ok && address_size != eh_address_size) {
      warn("The CIE at offset 0x%x has addresses of %u bytes, which this display does not "
           "read\n", lo32(entry_offset), address_size);
      fc->layout_unread = true;
      return false;
    }
    if (entry->ok && segment_size != 0) {
      warn("The CIE at offset 0x%x has segment selectors of %u bytes, which this display does "
           "not read\n", lo32(entry_offset), segment_size);
      fc->layout_unread = true;
      return false;
    }
  }
  // This augmentation puts an address-sized field ahead of the factors, which would otherwise be
  // read from its bytes.
  if (strcmp(fc->augmentation, "eh") == 0) entry->skip(eh_address_size);
  fc->code_factor = entry->uleb();
  fc->data_factor = entry->sleb();
  fc->ra = out->version == 1 ? entry->fixed(1) : entry->uleb();
  if (fc->augmentation[0] == 'z') {
    // The stored length leads straight to the instructions, even when the string has letters whose
    // data cannot be decoded.
    out->augmentation_length = entry->uleb();
    out->augmentation_data = entry->p;
    entry->skip(out->augmentation_length);
  }
  if (!entry->ok) {
    warn("The CIE at offset 0x%x is cut short\n", lo32(entry_offset));
    return false;
  }
  return true;
}

void print_augmentation_data(const unsigned char* data, uint64_t length) {
  printf("  Augmentation data:    ");
  for (uint64_t i = 0; i < length; ++i) printf(" %02x", data[i]);
  printf("\n");
}

}  // namespace

// Returns 0 only when an entry's length is unreadable or too large, because the start of the next
// entry is then unknown. Damage inside an entry costs that entry alone, and the loop goes on.
int display_frame_section(debug_section_row* row, FILE*) {
  frame_display d;
  d.row = row;
  d.is_eh = strcmp(row->name, ".eh_frame") == 0;
  d.interp = dump_debug_frames_interp != 0;
  const unsigned char* section_start = row->start;
  const unsigned char* section_end = row->start + row->size;

  printf("The section %s contains:\n", row->name);
  dwarf_cursor in(section_start, section_end);
  while (in.left() != 0) {
    const unsigned char* saved_start = in.p;
    const uint64_t entry_offset = static_cast<uint64_t>(saved_start - section_start);
    const dwarf_initial_length initial = in.initial_length();
    const uint64_t length = initial.length;
    const int offset_size = static_cast<int>(initial.offset_size);
    const unsigned length_size = initial.length_size;
    // A length of 0 ends the display, even when more bytes follow in the section.
    if (in.ok && length == 0) {
      printf("\n%08" PRIx64 " ZERO terminator\n\n", entry_offset);
      return 1;
    }
    uint64_t available = static_cast<uint64_t>(section_end - saved_start);
    // Once the read has succeeded, `available` is at least length_size, so the subtraction cannot
    // wrap. Adding the two lengths instead could overflow for a huge 64-bit length.
    if (!in.ok || length > available - length_size) {
      warn("The frame entry at offset 0x%x runs past the end of the section\n",
           lo32(entry_offset));
      return 0;
    }
    const unsigned char* block_end = saved_start + length_size + length;
    dwarf_cursor entry(in.p, block_end);
    // The outer cursor moves past the entry at once, so each `continue` below resumes at the next
    // one whatever was read of this one.
    in.p = block_end;
    const unsigned char* id_position = entry.p;
    uint64_t cie_id = entry.fixed(offset_size);
    if (!entry.ok) {
      warn("The frame entry at offset 0x%x is cut short\n", lo32(entry_offset));
      continue;
    }
    bool need_header = true;
    // A CIE is marked by an id of 0 in the exception-frame section and of all ones in the other.
    // Testing the low 32 bits covers both 4-byte and 8-byte ids.
    const bool is_cie = d.is_eh ? cie_id == 0 : lo32(cie_id) == 0xffffffff;

    if (is_cie) {
      // The record is in the map before its header is read, so a layout that is not read stays
      // marked for the FDEs that refer to it.
      frame_record& fc = d.cies[entry_offset];
      fc = frame_record();
      fc.chunk_start = entry_offset;
      cie_header header;
      if (!read_cie_header(&entry, entry_offset, &fc, &header)) continue;
      const unsigned char* augmentation_data = header.augmentation_data;
      const uint64_t augmentation_length = header.augmentation_length;
      if (!d.interp) {
        printf("\n%08" PRIx64 " %08" PRIx64 " %08" PRIx64 " CIE\n", entry_offset, length, cie_id);
        printf("  Version:               %d\n", header.version);
        printf("  Augmentation:          \"%s\"\n", fc.augmentation);
        printf("  Code alignment factor: %" PRIu64 "\n", fc.code_factor);
        printf("  Data alignment factor: %" PRId64 "\n", fc.data_factor);
        printf("  Return address column: %" PRIu64 "\n", fc.ra);
        if (augmentation_length != 0) print_augmentation_data(augmentation_data, augmentation_length);
        printf("\n");
      } else {
        printf("\n%08" PRIx64 " %08" PRIx64 " %08" PRIx64 " CIE \"%s\" cf=%" PRIu64 " df=%" PRId64
               " ra=%" PRIu64 "\n",
               entry_offset, length, cie_id, fc.augmentation, fc.code_factor, fc.data_factor,
               fc.ra);
      }
      if (augmentation_length != 0) {
        dwarf_cursor aug(augmentation_data, augmentation_data + augmentation_length);
        // The letters after 'z' describe the data in order, so each one must consume its own part.
        // With "zR" and a data byte of 0x1b, the FDE addresses are signed 4-byte pc-relative
        // values. An unknown letter ends the loop, since the size of its data is not known. This
        // comes before the two passes, which need fde_encoding.
        for (const char* letter = fc.augmentation + 1; *letter != 0 && aug.ok; ++letter) {
          if (*letter == 'L') {
            aug.skip(1);
          } else if (*letter == 'P') {
            unsigned encoding = static_cast<unsigned>(aug.fixed(1));
            aug.skip(static_cast<uint64_t>(encoded_value_size(encoding)));
          } else if (*letter == 'R') {
            fc.fde_encoding = static_cast<unsigned char>(aug.fixed(1));
          } else {
            break;
          }
        }
      }
      if (!grow_frame_columns(&fc, fc.ra)) {
        warn("The CIE at offset 0x%x names return-address column %" PRIu64
             ", beyond any register\n",
             lo32(entry_offset), fc.ra);
        continue;
      }
      if (!note_frame_registers(&fc, entry)) {
        warn("The CIE at offset 0x%x names a register number out of range\n",
             lo32(entry_offset));
        continue;
      }
      // The CIE's own restores go back to the rules it has when its instructions start.
      frame_record initial = fc;
      // The instructions change the record inside the map, and their result is what the FDEs of
      // this CIE start from.
      run_frame_instructions(d, &fc, initial, entry, entry_offset, &need_header);
      if (d.interp) print_frame_row(fc, &d.max_regs, &need_header);
      continue;
    }

    // An FDE: its CIE is found by offset.
    uint64_t id_offset = static_cast<uint64_t>(id_position - section_start);
    // The exception-frame section stores the distance back from the id field: an FDE at 0x18 has
    // its id at 0x1c, and an id of 0x1c leads to the CIE at 0. The other section stores the CIE's
    // offset directly.
    uint64_t look_for = d.is_eh ? id_offset - cie_id : cie_id;
    // A distance greater than the field's own offset would point before the section and wrap, so
    // it counts as an unknown CIE.
    bool cie_known = !(d.is_eh && cie_id > id_offset);
    auto found = cie_known ? d.cies.find(look_for) : d.cies.end();
    frame_record fc;
    const frame_record* cie = nullptr;
    if (found != d.cies.end() && found->second.layout_unread) {
      warn("The FDE at offset 0x%x belongs to the CIE at offset 0x%x, which this display does "
           "not read\n", lo32(entry_offset), lo32(look_for));
      continue;
    }
    if (found != d.cies.end()) {
      cie = &found->second;
      // The rules are copied, since running this FDE must not alter those that later FDEs of the
      // same CIE start from.
      fc.col_type = cie->col_type;
      fc.col_offset = cie->col_offset;
      fc.augmentation = cie->augmentation;
      fc.code_factor = cie->code_factor;
      fc.data_factor = cie->data_factor;
      fc.cfa_reg = cie->cfa_reg;
      fc.cfa_offset = cie->cfa_offset;
      fc.cfa_exp = cie->cfa_exp;
      fc.ra = cie->ra;
      fc.fde_encoding = cie->fde_encoding;
      fc.chunk_start = cie->chunk_start;
      // Widens the record to the columns printed so far; the added ones are unreferenced and stay
      // out of the heading until a rule names them.
      if (d.max_regs != 0) grow_frame_columns(&fc, d.max_regs - 1);
    } else {
      // The defaults stay in place here: the addresses below are read at full width, and the
      // instructions are not run, as the factors they need come from the CIE.
      warn("Invalid CIE pointer %08" PRIx64 " in FDE at %08" PRIx64 "\n", cie_id, entry_offset);
      fc.chunk_start = entry_offset;
    }
    const unsigned char* pc_position = entry.p;
    fc.pc_begin = read_encoded_value(&entry, fc.fde_encoding);
    if ((fc.fde_encoding & 0x70) == 0x10 && !is_relocatable)
      fc.pc_begin += pc_relative_base(d, pc_position);
    fc.pc_begin = code_address(fc.pc_begin);
    // A range is a size, not an address, so it shares the encoding's width but takes neither its
    // sign nor its pc-relative base.
    fc.pc_range = entry.fixed(encoded_value_size(fc.fde_encoding));
    const unsigned char* augmentation_data = nullptr;
    uint64_t augmentation_length = 0;
    if (cie != nullptr && fc.augmentation[0] == 'z') {
      augmentation_length = entry.uleb();
      augmentation_data = entry.p;
      entry.skip(augmentation_length);
    }
    if (!entry.ok) {
      warn("The FDE at offset 0x%x is cut short\n", lo32(entry_offset));
      continue;
    }
    // Printed before the instructions run, while pc_begin still holds the first address of the
    // range.
    printf("\n%08" PRIx64 " %08" PRIx64 " %08" PRIx64 " FDE cie=%08" PRIx64 " pc=%08" PRIx64
           "..%08" PRIx64 "\n",
           entry_offset, length, cie_id, fc.chunk_start, fc.pc_begin,
           code_address(fc.pc_begin + fc.pc_range));
    if (!d.interp && augmentation_length != 0) {
      print_augmentation_data(augmentation_data, augmentation_length);
      printf("\n");
    }
    if (cie != nullptr) {
      if (!note_frame_registers(&fc, entry)) {
        warn("The FDE at offset 0x%x names a register number out of range\n",
             lo32(entry_offset));
        continue;
      }
      // The CIE's record holds the rules left by its own instructions, and those are what a
      // restore in this FDE goes back to.
      run_frame_instructions(d, &fc, *cie, entry, entry_offset, &need_header);
    }
    // The instructions print a row only when the location moves, so the rules after the last move
    // still need theirs. An entry without any advance gets its heading and single row here.
    if (d.interp) print_frame_row(fc, &d.max_regs, &need_header);
  }
  printf("\n");
  return 1;
}
