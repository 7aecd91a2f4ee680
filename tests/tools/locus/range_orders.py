#!/usr/bin/env python3
"""Writes 32-bit big-endian ARM programs whose DWARF 2 inlined functions list the same address
ranges (DW_AT_ranges) in every order, one program per combination of orders, and prints the
programs' names, one a line. Apart from the order of the pairs in .debug_ranges the programs
are the same byte for byte.

One unit "inl.c" (DW_AT_low_pc 0x8100, the base of every range list), one file inl.c; each
inlined entry is named through DW_AT_abstract_origin, and calls from line call_line of inl.c.

  outer  0x8100-0x8140, holds
    mid    [0x8104, 0x8110) [0x8120, 0x8124)                   call line 50, holds
      inner  [0x8104, 0x8110) [0x8120, 0x8124)                 call line 60
  wide   0x8200-0x8240, holds
    split  [0x8204, 0x8206) [0x8208, 0x820c) [0x8206, 0x8208)  call line 70, holds
      core   [0x8204, 0x8208) [0x8208, 0x820c)                 call line 80

Line rows: 0x8100 line 10, 0x8120 line 20, end 0x8140; 0x8200 line 30, 0x8220 line 40,
end 0x8240. So an inlined function starts between two rows, and two of split's ranges touch
each other and core's, so that pieces join or not as the order of the list has them met.

Usage: range_orders.py PREFIX   (writes PREFIX-<orders>, e.g. PREFIX-01-10-210-01: the order
                                 of mid's, inner's, split's and core's ranges as listed above)
"""

import itertools
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peruse"))
from elfgen import Elf, Section, Segment  # noqa: E402
from make_dwarf_inputs import abbreviation, sleb, u8, u16, u32, uleb  # noqa: E402

BASE = 0x8100
DW_TAG_compile_unit, DW_TAG_subprogram, DW_TAG_inlined_subroutine = 0x11, 0x2e, 0x1d
DW_AT_name, DW_AT_stmt_list, DW_AT_low_pc, DW_AT_high_pc = 0x03, 0x10, 0x11, 0x12
DW_AT_inline, DW_AT_abstract_origin, DW_AT_ranges = 0x20, 0x31, 0x55
DW_AT_call_file, DW_AT_call_line = 0x58, 0x59
DW_FORM_addr, DW_FORM_data4, DW_FORM_string, DW_FORM_data1, DW_FORM_ref4 = 1, 6, 8, 0x0b, 0x13

# (outer name, low, high, [(inlined name, ranges, call line)], rows [(address, line)], end)
LAYOUT = [
    ("outer", 0x8100, 0x8140,
     [("mid", [(0x8104, 0x8110), (0x8120, 0x8124)], 50),
      ("inner", [(0x8104, 0x8110), (0x8120, 0x8124)], 60)],
     [(0x8100, 10), (0x8120, 20)], 0x8140),
    ("wide", 0x8200, 0x8240,
     [("split", [(0x8204, 0x8206), (0x8208, 0x820c), (0x8206, 0x8208)], 70),
      ("core", [(0x8204, 0x8208), (0x8208, 0x820c)], 80)],
     [(0x8200, 30), (0x8220, 40)], 0x8240),
]

ABBREVIATIONS = (
    abbreviation(1, DW_TAG_compile_unit, True,
                 [(DW_AT_name, DW_FORM_string), (DW_AT_stmt_list, DW_FORM_data4),
                  (DW_AT_low_pc, DW_FORM_addr), (DW_AT_high_pc, DW_FORM_addr)]) +
    abbreviation(2, DW_TAG_subprogram, False,
                 [(DW_AT_name, DW_FORM_string), (DW_AT_inline, DW_FORM_data1)]) +
    abbreviation(3, DW_TAG_subprogram, True,
                 [(DW_AT_name, DW_FORM_string), (DW_AT_low_pc, DW_FORM_addr),
                  (DW_AT_high_pc, DW_FORM_addr)]) +
    abbreviation(4, DW_TAG_inlined_subroutine, True,
                 [(DW_AT_abstract_origin, DW_FORM_ref4), (DW_AT_ranges, DW_FORM_data4),
                  (DW_AT_call_file, DW_FORM_data1), (DW_AT_call_line, DW_FORM_data1)]) +
    b"\0")


def line_program():
    standard = bytes([0, 1, 1, 1, 1, 0, 0, 0, 1])  # operands of opcodes 1 to 9
    header = u8(1) + u8(1) + u8(256 - 5) + u8(14) + u8(10) + standard + b"\0"
    header += b"inl.c\0" + uleb(0) + uleb(0) + uleb(0) + b"\0"
    program = bytearray()
    for _, _, _, _, rows, end in LAYOUT:
        program += b"\0" + uleb(5) + u8(2) + u32(rows[0][0])  # set_address
        address, line = rows[0][0], 1
        for at, to in rows:
            if at != address:
                program += u8(2) + uleb(at - address)  # advance_pc
            program += u8(3) + sleb(to - line) + u8(1)  # advance_line, copy
            address, line = at, to
        program += u8(2) + uleb(end - address) + b"\0" + uleb(1) + u8(1)  # end_sequence
    rest = u16(2) + u32(len(header)) + header + bytes(program)
    return u32(len(rest)) + rest


def build(orders):
    """orders: per inlined function (in LAYOUT order), the order of its ranges."""
    ranges = bytearray()
    body = bytearray(uleb(1) + b"inl.c\0" + u32(0) + u32(BASE) + u32(0x8240))
    declared = {}
    for _, _, _, inlined, _, _ in LAYOUT:
        for name, _, _ in inlined:
            declared[name] = 11 + len(body)
            body += uleb(2) + name.encode() + b"\0" + u8(1)
    order = iter(orders)
    for name, low, high, inlined, _, _ in LAYOUT:
        body += uleb(3) + name.encode() + b"\0" + u32(low) + u32(high)
        for inlined_name, pieces, call_line in inlined:
            offset = len(ranges)
            for i in next(order):
                ranges += u32(pieces[i][0] - BASE) + u32(pieces[i][1] - BASE)
            ranges += u32(0) + u32(0)
            body += (uleb(4) + u32(declared[inlined_name]) + u32(offset) + u8(1) +
                     u8(call_line))
        body += b"\0" * (len(inlined) + 1)  # the inlined entries' children, the function's
    body += b"\0"
    rest = u16(2) + u32(0) + u8(4) + bytes(body)
    elf = Elf(type=2, entry=BASE)
    text = elf.add(Section(".text", 1, b"\0" * 0x140, flags=6, addr=BASE, align=4))
    elf.segments.append(Segment(1, flags=5, vaddr=BASE, align=4, section=text))
    elf.add(Section(".debug_abbrev", 1, ABBREVIATIONS))
    elf.add(Section(".debug_info", 1, u32(len(rest)) + rest))
    elf.add(Section(".debug_line", 1, line_program()))
    elf.add(Section(".debug_ranges", 1, bytes(ranges)))
    return elf.build()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    counts = [len(pieces) for _, _, _, inlined, _, _ in LAYOUT for _, pieces, _ in inlined]
    for orders in itertools.product(*(itertools.permutations(range(n)) for n in counts)):
        name = sys.argv[1] + "".join("-" + "".join(map(str, o)) for o in orders)
        with open(name, "wb") as out:
            out.write(build(orders))
        print(name)


if __name__ == "__main__":
    main()
