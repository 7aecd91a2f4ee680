#!/usr/bin/env python3
"""Writes a 32-bit big-endian ARM program whose DWARF 2 debugging sections spread N
functions over many compilation units, in the shape a link-time optimising compiler gives:
unit 0 holds only abstract declarations, one DW_TAG_subprogram with DW_AT_name "inl_I" and
DW_AT_inline per function I; every further unit holds ten functions "f_I", each with one
DW_TAG_inlined_subroutine whose DW_AT_abstract_origin is a DW_FORM_ref_addr (an offset from
the start of .debug_info) to declaration I in unit 0.

Function I takes the 16 bytes at 0x10000 + 16 * I; its inlined instance the 8 bytes from
its fifth. Unit K (from 1) is "uK.c" with functions I = 10 * (K - 1) to 10 * K - 1; its
line rows, with J = I mod 10: 0x10000 + 16 * I line 10 * J + 1 of uK.c, then 8 bytes on
line I + 1 of inl.h (the inlined body), then 4 bytes on line 10 * J + 2 of uK.c. The
instance's call site is line 10 * J + 1 of uK.c.

Abbreviations (the second argument):
  own     each unit its own table; unit 0's declarations use code 110, which no other
          table has
  shared  one table at offset 0 for every unit, with a code of its own for each function
          (N + 3 codes), as a tool that merges the tables of many objects may write

Usage: unit_program.py N own|shared OUTPUT
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peruse"))
from elfgen import Elf, Section, Segment  # noqa: E402
from make_dwarf_inputs import abbreviation, sleb, u8, u16, u32, uleb  # noqa: E402

TEXT = 0x10000
PER_UNIT = 10

DW_TAG_compile_unit, DW_TAG_subprogram, DW_TAG_inlined_subroutine = 0x11, 0x2e, 0x1d
DW_AT_name, DW_AT_stmt_list, DW_AT_low_pc, DW_AT_high_pc = 0x03, 0x10, 0x11, 0x12
DW_AT_inline, DW_AT_abstract_origin, DW_AT_call_file, DW_AT_call_line = 0x20, 0x31, 0x58, 0x59
DW_FORM_addr, DW_FORM_data4, DW_FORM_string, DW_FORM_data1 = 0x01, 0x06, 0x08, 0x0b
DW_FORM_data2, DW_FORM_ref_addr = 0x05, 0x10


def string(s):
    return s.encode() + b"\0"


UNIT = [(DW_AT_name, DW_FORM_string), (DW_AT_stmt_list, DW_FORM_data4),
        (DW_AT_low_pc, DW_FORM_addr), (DW_AT_high_pc, DW_FORM_addr)]
DECLARATION = [(DW_AT_name, DW_FORM_string), (DW_AT_inline, DW_FORM_data1)]
FUNCTION = [(DW_AT_name, DW_FORM_string), (DW_AT_low_pc, DW_FORM_addr),
            (DW_AT_high_pc, DW_FORM_addr)]
INLINED = [(DW_AT_abstract_origin, DW_FORM_ref_addr), (DW_AT_low_pc, DW_FORM_addr),
           (DW_AT_high_pc, DW_FORM_addr), (DW_AT_call_file, DW_FORM_data1),
           (DW_AT_call_line, DW_FORM_data2)]


def info_unit(abbrev_offset, body):
    rest = u16(2) + u32(abbrev_offset) + u8(4) + body
    return u32(len(rest)) + rest


def line_unit(files, program):
    standard = bytes([0, 1, 1, 1, 1, 0, 0, 0, 1])  # operands of opcodes 1 to 9
    header = u8(1) + u8(1) + u8(256 - 5) + u8(14) + u8(10) + standard + b"\0"
    for name in files:
        header += string(name) + uleb(0) + uleb(0) + uleb(0)
    header += b"\0"
    rest = u16(2) + u32(len(header)) + header + program
    return u32(len(rest)) + rest


def rows(unit, first, count):
    """The line program of unit `unit`, functions first to first + count - 1."""
    out = bytearray(b"\0" + uleb(5) + u8(2) + u32(TEXT + 16 * first))  # set_address
    address, line, file = TEXT + 16 * first, 1, 1

    def row(at, to_file, to_line):
        nonlocal address, line, file
        if at != address:
            out.extend(u8(2) + uleb(at - address))  # advance_pc
        if to_file != file:
            out.extend(u8(4) + uleb(to_file))  # set_file
        if to_line != line:
            out.extend(u8(3) + sleb(to_line - line))  # advance_line
        out.append(1)  # copy
        address, line, file = at, to_line, to_file

    for i in range(first, first + count):
        j = i % PER_UNIT
        base = TEXT + 16 * i
        row(base, 1, 10 * j + 1)
        row(base + 4, 2, i + 1)
        row(base + 12, 1, 10 * j + 2)
    out.extend(u8(2) + uleb(TEXT + 16 * (first + count) - address))
    out.extend(b"\0" + uleb(1) + u8(1))  # end_sequence
    return line_unit(["u%d.c" % unit, "inl.h"], bytes(out))


def build(count, shared):
    units = (count + PER_UNIT - 1) // PER_UNIT
    # Abbreviation codes: the unit 1, a declaration, an inlined instance, a function.
    if shared:
        codes = dict(unit=1, declaration=2, inlined=3)
        function_code = lambda i: 4 + i  # noqa: E731
        table = (abbreviation(1, DW_TAG_compile_unit, True, UNIT) +
                 abbreviation(2, DW_TAG_subprogram, False, DECLARATION) +
                 abbreviation(3, DW_TAG_inlined_subroutine, False, INLINED) +
                 b"".join(abbreviation(4 + i, DW_TAG_subprogram, True, FUNCTION)
                          for i in range(count)) + b"\0")
        abbrev = table
        offsets = [0] * (units + 1)
    else:
        codes = dict(unit=1, declaration=110, inlined=3)
        function_code = lambda i: 2  # noqa: E731
        first = (abbreviation(1, DW_TAG_compile_unit, True, UNIT) +
                 abbreviation(110, DW_TAG_subprogram, False, DECLARATION) + b"\0")
        other = (abbreviation(1, DW_TAG_compile_unit, True, UNIT) +
                 abbreviation(2, DW_TAG_subprogram, True, FUNCTION) +
                 abbreviation(3, DW_TAG_inlined_subroutine, False, INLINED) + b"\0")
        abbrev = first + other * units
        offsets = [0] + [len(first) + len(other) * k for k in range(units)]

    line = bytearray()
    # Unit 0: the declarations, with a line program of no rows.
    line_offset = len(line)
    line += line_unit(["inl.h"], b"")
    body = bytearray(uleb(codes["unit"]) + string("decls.c") + u32(line_offset) + u32(0) + u32(0))
    declaration_at = []
    for i in range(count):
        declaration_at.append(11 + len(body))
        body += uleb(codes["declaration"]) + string("inl_%d" % i) + u8(1)
    body += b"\0"
    info = bytearray(info_unit(offsets[0], bytes(body)))

    for k in range(1, units + 1):
        first = (k - 1) * PER_UNIT
        last = min(first + PER_UNIT, count)
        line_offset = len(line)
        line += rows(k, first, last - first)
        body = bytearray(uleb(codes["unit"]) + string("u%d.c" % k) + u32(line_offset) +
                         u32(TEXT + 16 * first) + u32(TEXT + 16 * last))
        for i in range(first, last):
            base = TEXT + 16 * i
            body += uleb(function_code(i)) + string("f_%d" % i) + u32(base) + u32(base + 16)
            body += (uleb(codes["inlined"]) + u32(declaration_at[i]) + u32(base + 4) +
                     u32(base + 12) + u8(1) + u16(10 * (i % PER_UNIT) + 1))
            body += b"\0"  # the function's children end
        body += b"\0"
        info += info_unit(offsets[k], bytes(body))

    elf = Elf(type=2, entry=TEXT)
    text = elf.add(Section(".text", 1, b"\0" * (16 * count), flags=6, addr=TEXT, align=4))
    elf.segments.append(Segment(1, flags=5, vaddr=TEXT, align=4, section=text))
    elf.add(Section(".debug_abbrev", 1, abbrev))
    elf.add(Section(".debug_info", 1, bytes(info)))
    elf.add(Section(".debug_line", 1, bytes(line)))
    return elf.build()


def main():
    if len(sys.argv) != 4 or sys.argv[2] not in ("own", "shared"):
        sys.exit(__doc__)
    data = build(int(sys.argv[1]), sys.argv[2] == "shared")
    with open(sys.argv[3], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
