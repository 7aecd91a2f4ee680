// The ARM relocation descriptions by type and the map from generic relocation codes to ARM
// relocation types.

#include "mox/elf/arm/arm_relocs.h"

#include "mox/elf/elf_segments.h"

namespace {

// The data here is constant and built at compile time through two small helpers, so nothing has to
// run before a lookup can read it. Three arrays cover the relocation numbers 0 to 56, 84 to 111
// and 252 to 255, and numbers between those ranges have no row at all. Within an array the
// position stands for the number, so a reader subtracts the first number of the range to find its
// row. The last array leads from a generic code to a relocation number, which then picks a row in
// one of the first two arrays. The one-letter constants only keep each row on one line.
constexpr auto N = MOX_OVERFLOW_NONE;
// Used for full words such as R_ARM_ABS32 as well as narrow fields such as R_ARM_ABS8, and also
// for the MOVT rows, while their MOVW counterparts ending in NC take N.
constexpr auto B = MOX_OVERFLOW_BITFIELD;
// Used mostly for branches, whose distance can go either way. R_ARM_CALL keeps 24 signed bits
// after a shift of 2, so it spans byte offsets from -0x2000000 to 0x1fffffc.
constexpr auto S = MOX_OVERFLOW_SIGNED;
// Only R_ARM_THM_JUMP6 uses this, since that Thumb compare-and-branch can only jump forward: 6
// bits after a shift of 1 reach offsets 0 to 126.
constexpr auto U = MOX_OVERFLOW_UNSIGNED;
// Named rows carry this handler except types 100, 101, 104 and 107, so a new row should take it
// unless the type needs something else.
constexpr auto D = _mox_elf_default_reloc_function;
// Only R_ARM_GNU_VTENTRY has this handler; its partner R_ARM_GNU_VTINHERIT has a null one instead.
constexpr auto V = _mox_elf_ignore_vtable_reloc;

// Arguments are positional, and several neighbours are plain integers or convert to them silently,
// so a swapped shift, size and bit count still compiles. Read a row against this list: R_ARM_PC24
// is shift 2, size code 2, 24 bits, pc-relative, bit position 0, so a byte distance of 0x100 is
// stored as 0x40 under the mask 0xffffff. The size code is not a byte count: the rows for ABS8,
// ABS16 and ABS32 carry 0, 1 and 2.
constexpr mox_reloc_howto row(uint32_t type, uint32_t shift, int32_t size, uint32_t bits,
                              bool pc_relative, uint32_t bit_position, mox_overflow_kind overflow,
                              mox_reloc_special_fn special, const char* name, bool partial,
                              mox_vma source_mask, mox_vma dest_mask, bool pcrel_offset) {
  // Fields are set by name, and C++ wants the names in the order the struct declares them, so a
  // change to the struct's field order has to be followed here and nowhere in the rows.
  return mox_reloc_howto{
      .type = type,
      .right_shift = shift,
      .size_code = size,
      .bit_size = bits,
      .pc_relative = pc_relative,
      .bit_position = bit_position,
      .overflow_kind = overflow,
      .special_fn = special,
      .name = name,
      .partial_inplace = partial,
      .source_mask = source_mask,
      .dest_mask = dest_mask,
      .pcrel_offset = pcrel_offset,
  };
}

// Reserved types inside a table: the type number and nothing else.
constexpr mox_reloc_howto empty(uint32_t type) {
  // The null name is what tells a reserved row from a real one. Zero masks do not, as R_ARM_NONE
  // has them too, and neither does a null handler, as R_ARM_TLS_GD32 has one. Code that compares
  // names across the table must therefore check for null first.
  return row(type, 0, 0, 0, false, 0, N, nullptr, nullptr, false, 0, 0, false);
}

}  // namespace

// The index is the type itself, so rows must stay in order without gaps; an inserted or dropped
// row would give every later type the wrong description. Masks mark the instruction bits that hold
// the value, which need not be adjacent: 0x40f70ff in the Thumb MOVW and MOVT rows has 1 + 4 + 3 +
// 8 = 16 bits set, matching the bit count of 16. Where the field sits higher in the word, the bit
// position shows it: R_ARM_ALU_SBREL_19_12 has 8 bits at position 12, giving 0xff000. Only types
// 17 to 26 here are marked partial in place.
constinit const mox_reloc_howto elf32_arm_howtos_0_56[57] = {
    row(0, 0, 0, 0, false, 0, N, D, "R_ARM_NONE", false, 0x0, 0x0, false),
    row(1, 2, 2, 24, true, 0, S, D, "R_ARM_PC24", false, 0xffffff, 0xffffff, true),
    row(2, 0, 2, 32, false, 0, B, D, "R_ARM_ABS32", false, 0xffffffff, 0xffffffff, false),
    row(3, 0, 2, 32, true, 0, B, D, "R_ARM_REL32", false, 0xffffffff, 0xffffffff, true),
    row(4, 0, 0, 8, false, 0, B, D, "R_ARM_PC13", false, 0xff, 0xff, false),
    row(5, 0, 1, 16, false, 0, B, D, "R_ARM_ABS16", false, 0xffff, 0xffff, false),
    row(6, 0, 2, 12, false, 0, B, D, "R_ARM_ABS12", false, 0xfff, 0xfff, false),
    row(7, 6, 1, 5, false, 0, B, D, "R_ARM_THM_ABS5", false, 0x7e0, 0x7e0, false),
    row(8, 0, 0, 8, false, 0, B, D, "R_ARM_ABS8", false, 0xff, 0xff, false),
    row(9, 0, 2, 32, false, 0, N, D, "R_ARM_SBREL32", false, 0xffffffff, 0xffffffff, false),
    row(10, 1, 2, 23, true, 0, S, D, "R_ARM_THM_CALL", false, 0x7ff07ff, 0x7ff07ff, true),
    row(11, 1, 1, 8, true, 0, S, D, "R_ARM_THM_PC8", false, 0xff, 0xff, true),
    row(12, 1, 1, 32, false, 0, S, D, "R_ARM_BREL_ADJ", false, 0xffffffff, 0xffffffff, false),
    row(13, 0, 0, 0, false, 0, S, D, "R_ARM_SWI24", false, 0x0, 0x0, false),
    row(14, 0, 0, 0, false, 0, S, D, "R_ARM_SWI8", false, 0x0, 0x0, false),
    row(15, 2, 2, 25, true, 0, S, D, "R_ARM_XPC25", false, 0xffffff, 0xffffff, true),
    row(16, 2, 2, 22, true, 0, S, D, "R_ARM_THM_XPC22", false, 0x7ff07ff, 0x7ff07ff, true),
    row(17, 0, 2, 32, false, 0, B, D, "R_ARM_TLS_DTPMOD32", true, 0xffffffff, 0xffffffff, false),
    row(18, 0, 2, 32, false, 0, B, D, "R_ARM_TLS_DTPOFF32", true, 0xffffffff, 0xffffffff, false),
    row(19, 0, 2, 32, false, 0, B, D, "R_ARM_TLS_TPOFF32", true, 0xffffffff, 0xffffffff, false),
    row(20, 0, 2, 32, false, 0, B, D, "R_ARM_COPY", true, 0xffffffff, 0xffffffff, false),
    row(21, 0, 2, 32, false, 0, B, D, "R_ARM_GLOB_DAT", true, 0xffffffff, 0xffffffff, false),
    row(22, 0, 2, 32, false, 0, B, D, "R_ARM_JUMP_SLOT", true, 0xffffffff, 0xffffffff, false),
    row(23, 0, 2, 32, false, 0, B, D, "R_ARM_RELATIVE", true, 0xffffffff, 0xffffffff, false),
    row(24, 0, 2, 32, false, 0, B, D, "R_ARM_GOTOFF32", true, 0xffffffff, 0xffffffff, false),
    row(25, 0, 2, 32, true, 0, B, D, "R_ARM_GOTPC", true, 0xffffffff, 0xffffffff, true),
    row(26, 0, 2, 32, false, 0, B, D, "R_ARM_GOT32", true, 0xffffffff, 0xffffffff, false),
    row(27, 2, 2, 24, true, 0, B, D, "R_ARM_PLT32", false, 0xffffff, 0xffffff, true),
    row(28, 2, 2, 24, true, 0, S, D, "R_ARM_CALL", false, 0xffffff, 0xffffff, true),
    row(29, 2, 2, 24, true, 0, S, D, "R_ARM_JUMP24", false, 0xffffff, 0xffffff, true),
    row(30, 1, 2, 24, true, 0, S, D, "R_ARM_THM_JUMP24", false, 0x7ff2fff, 0x7ff2fff, true),
    row(31, 0, 2, 32, false, 0, N, D, "R_ARM_BASE_ABS", false, 0xffffffff, 0xffffffff, false),
    row(32, 0, 2, 12, true, 0, N, D, "R_ARM_ALU_PCREL_7_0", false, 0xfff, 0xfff, true),
    row(33, 0, 2, 12, true, 8, N, D, "R_ARM_ALU_PCREL_15_8", false, 0xfff, 0xfff, true),
    row(34, 0, 2, 12, true, 16, N, D, "R_ARM_ALU_PCREL_23_15", false, 0xfff, 0xfff, true),
    row(35, 0, 2, 12, false, 0, N, D, "R_ARM_LDR_SBREL_11_0", false, 0xfff, 0xfff, false),
    row(36, 0, 2, 8, false, 12, N, D, "R_ARM_ALU_SBREL_19_12", false, 0xff000, 0xff000, false),
    row(37, 0, 2, 8, false, 20, N, D, "R_ARM_ALU_SBREL_27_20", false, 0xff00000, 0xff00000, false),
    row(38, 0, 2, 32, false, 0, N, D, "R_ARM_TARGET1", false, 0xffffffff, 0xffffffff, false),
    row(39, 0, 2, 32, false, 0, N, D, "R_ARM_ROSEGREL32", false, 0xffffffff, 0xffffffff, false),
    row(40, 0, 2, 32, false, 0, N, D, "R_ARM_V4BX", false, 0xffffffff, 0xffffffff, false),
    row(41, 0, 2, 32, false, 0, S, D, "R_ARM_TARGET2", false, 0xffffffff, 0xffffffff, true),
    row(42, 0, 2, 31, true, 0, S, D, "R_ARM_PREL31", false, 0x7fffffff, 0x7fffffff, true),
    row(43, 0, 2, 16, false, 0, N, D, "R_ARM_MOVW_ABS_NC", false, 0xffff, 0xffff, false),
    row(44, 0, 2, 16, false, 0, B, D, "R_ARM_MOVT_ABS", false, 0xffff, 0xffff, false),
    row(45, 0, 2, 16, true, 0, N, D, "R_ARM_MOVW_PREL_NC", false, 0xffff, 0xffff, true),
    row(46, 0, 2, 16, true, 0, B, D, "R_ARM_MOVT_PREL", false, 0xffff, 0xffff, true),
    row(47, 0, 2, 16, false, 0, N, D, "R_ARM_THM_MOVW_ABS_NC", false, 0x40f70ff, 0x40f70ff, false),
    row(48, 0, 2, 16, false, 0, B, D, "R_ARM_THM_MOVT_ABS", false, 0x40f70ff, 0x40f70ff, false),
    row(49, 0, 2, 16, true, 0, N, D, "R_ARM_THM_MOVW_PREL_NC", false, 0x40f70ff, 0x40f70ff, true),
    row(50, 0, 2, 16, true, 0, B, D, "R_ARM_THM_MOVT_PREL", false, 0x40f70ff, 0x40f70ff, true),
    row(51, 1, 2, 19, true, 0, S, D, "R_ARM_THM_JUMP19", false, 0x43f2fff, 0x43f2fff, true),
    row(52, 1, 1, 6, true, 0, U, D, "R_ARM_THM_JUMP6", false, 0x2f8, 0x2f8, true),
    row(53, 0, 2, 13, true, 0, S, D, "R_ARM_THM_ALU_PREL_11_0", false, 0x40070ff, 0x40070ff, true),
    row(54, 0, 2, 13, true, 0, S, D, "R_ARM_THM_PC12", false, 0x40070ff, 0x40070ff, true),
    row(55, 0, 2, 32, false, 0, N, D, "R_ARM_ABS32_NOI", false, 0xffffffff, 0xffffffff, false),
    row(56, 0, 2, 32, true, 0, N, D, "R_ARM_REL32_NOI", false, 0xffffffff, 0xffffffff, false),
};

// The index is the type minus 84, so R_ARM_TLS_GD32, type 104, is at index 20. The reserved rows
// 90 to 93 and 99 hold their places for that reason; a newly supported type replaces its reserved
// row rather than being added beside it. The two vtable rows have zero masks because they change
// no section contents: the relocation scan only passes them to the garbage collection bookkeeping.
// A null handler is legitimate in named rows, so callers must expect it for types 101, 104 and
// 107.
constinit const mox_reloc_howto elf32_arm_howtos_84_111[28] = {
    row(84, 0, 2, 16, false, 0, N, D, "R_ARM_MOVW_BREL_NC", false, 0xffff, 0xffff, false),
    row(85, 0, 2, 16, false, 0, B, D, "R_ARM_MOVT_BREL", false, 0xffff, 0xffff, false),
    row(86, 0, 2, 16, false, 0, N, D, "R_ARM_MOVW_BREL", false, 0xffff, 0xffff, false),
    row(87, 0, 2, 16, false, 0, N, D, "R_ARM_THM_MOVW_BREL_NC", false, 0x40f70ff, 0x40f70ff, false),
    row(88, 0, 2, 16, false, 0, B, D, "R_ARM_THM_MOVT_BREL", false, 0x40f70ff, 0x40f70ff, false),
    row(89, 0, 2, 16, false, 0, N, D, "R_ARM_THM_MOVW_BREL", false, 0x40f70ff, 0x40f70ff, false),
    empty(90),
    empty(91),
    empty(92),
    empty(93),
    row(94, 0, 2, 32, false, 0, N, D, "R_ARM_PLT32_ABS", false, 0xffffffff, 0xffffffff, false),
    row(95, 0, 2, 32, false, 0, N, D, "R_ARM_GOT_ABS", false, 0xffffffff, 0xffffffff, false),
    row(96, 0, 2, 32, true, 0, N, D, "R_ARM_GOT_PREL", false, 0xffffffff, 0xffffffff, true),
    row(97, 0, 2, 12, false, 0, B, D, "R_ARM_GOT_BREL12", false, 0xfff, 0xfff, false),
    row(98, 0, 2, 12, false, 0, B, D, "R_ARM_GOTOFF12", false, 0xfff, 0xfff, false),
    empty(99),
    row(100, 0, 2, 0, false, 0, N, V, "R_ARM_GNU_VTENTRY", false, 0x0, 0x0, false),
    row(101, 0, 2, 0, false, 0, N, nullptr, "R_ARM_GNU_VTINHERIT", false, 0x0, 0x0, false),
    row(102, 1, 1, 11, true, 0, S, D, "R_ARM_THM_JUMP11", false, 0x7ff, 0x7ff, true),
    row(103, 1, 1, 8, true, 0, S, D, "R_ARM_THM_JUMP8", false, 0xff, 0xff, true),
    row(104, 0, 2, 32, false, 0, B, nullptr, "R_ARM_TLS_GD32", true, 0xffffffff, 0xffffffff, false),
    row(105, 0, 2, 32, false, 0, B, D, "R_ARM_TLS_LDM32", true, 0xffffffff, 0xffffffff, false),
    row(106, 0, 2, 32, false, 0, B, D, "R_ARM_TLS_LDO32", true, 0xffffffff, 0xffffffff, false),
    row(107, 0, 2, 32, false, 0, B, nullptr, "R_ARM_TLS_IE32", true, 0xffffffff, 0xffffffff, false),
    row(108, 0, 2, 32, false, 0, B, D, "R_ARM_TLS_LE32", true, 0xffffffff, 0xffffffff, false),
    row(109, 0, 2, 12, false, 0, B, D, "R_ARM_TLS_LDO12", false, 0xfff, 0xfff, false),
    row(110, 0, 2, 12, false, 0, B, D, "R_ARM_TLS_LE12", false, 0xfff, 0xfff, false),
    row(111, 0, 2, 12, false, 0, B, D, "R_ARM_TLS_IE12GP", false, 0xfff, 0xfff, false),
};

// The index is the type minus 252. These rows give the types a name but have no bits and zero
// masks, so they describe no field to patch. No entry of the code map leads here; they are reached
// by type number alone.
constinit const mox_reloc_howto elf32_arm_howtos_252_255[4] = {
    row(252, 0, 0, 0, false, 0, N, D, "R_ARM_RREL32", false, 0x0, 0x0, false),
    row(253, 0, 0, 0, false, 0, N, D, "R_ARM_RABS32", false, 0x0, 0x0, false),
    row(254, 0, 0, 0, false, 0, N, D, "R_ARM_RPC24", false, 0x0, 0x0, false),
    row(255, 0, 0, 0, false, 0, N, D, "R_ARM_RBASE", false, 0x0, 0x0, false),
};

// Searched from the first row: the second MOX_RELOC_ARM_PLT32 row is never reached.
constinit const elf32_arm_code_row elf32_arm_code_to_type[41] = {
    {MOX_RELOC_NONE, 0},
    {MOX_RELOC_ARM_PCREL_BRANCH, 1},
    {MOX_RELOC_ARM_PCREL_CALL, 28},
    {MOX_RELOC_ARM_PCREL_JUMP, 29},
    {MOX_RELOC_ARM_PCREL_BLX, 15},
    {MOX_RELOC_THUMB_PCREL_BLX, 16},
    {MOX_RELOC_32, 2},
    {MOX_RELOC_32_PCREL, 3},
    {MOX_RELOC_8, 8},
    {MOX_RELOC_16, 5},
    {MOX_RELOC_ARM_OFFSET_IMM, 6},
    {MOX_RELOC_ARM_THUMB_OFFSET, 7},
    {MOX_RELOC_THUMB_PCREL_BRANCH25, 30},
    {MOX_RELOC_THUMB_PCREL_BRANCH23, 10},
    {MOX_RELOC_THUMB_PCREL_BRANCH12, 102},
    {MOX_RELOC_THUMB_PCREL_BRANCH20, 51},
    {MOX_RELOC_THUMB_PCREL_BRANCH9, 103},
    {MOX_RELOC_THUMB_PCREL_BRANCH7, 52},
    {MOX_RELOC_ARM_GLOB_DAT, 21},
    {MOX_RELOC_ARM_JUMP_SLOT, 22},
    {MOX_RELOC_ARM_RELATIVE, 23},
    {MOX_RELOC_ARM_GOTOFF, 24},
    {MOX_RELOC_ARM_GOTPC, 25},
    {MOX_RELOC_ARM_GOT32, 26},
    {MOX_RELOC_ARM_PLT32, 27},
    {MOX_RELOC_ARM_TARGET1, 38},
    {MOX_RELOC_ARM_ROSEGREL32, 39},
    {MOX_RELOC_ARM_SBREL32, 9},
    {MOX_RELOC_ARM_PREL31, 42},
    {MOX_RELOC_ARM_TARGET2, 41},
    {MOX_RELOC_ARM_PLT32, 27},
    {MOX_RELOC_ARM_TLS_GD32, 104},
    {MOX_RELOC_ARM_TLS_LDO32, 106},
    {MOX_RELOC_ARM_TLS_LDM32, 105},
    {MOX_RELOC_ARM_TLS_DTPMOD32, 17},
    {MOX_RELOC_ARM_TLS_DTPOFF32, 18},
    {MOX_RELOC_ARM_TLS_TPOFF32, 19},
    {MOX_RELOC_ARM_TLS_IE32, 107},
    {MOX_RELOC_ARM_TLS_LE32, 108},
    {MOX_RELOC_VTABLE_INHERIT, 101},
    {MOX_RELOC_VTABLE_ENTRY, 100},
};
