#!/usr/bin/env python3
"""Writes one crafted DWARF input for the display tool's tests: make_dwarf_inputs.py VARIANT
OUTPUT.

Each variant is a 32-bit big-endian ARM relocatable object without relocations, holding only
the debugging sections its display needs; the values are chosen so that the expected output
can be worked out by hand from the comments beside them.
"""

import struct

from elfgen import Elf, Section, write_variant


def u8(value):
    return struct.pack(">B", value)


def u16(value):
    return struct.pack(">H", value)


def u32(value):
    return struct.pack(">I", value)


def uleb(value):
    out = b""
    while True:
        byte = value & 0x7f
        value >>= 7
        if value:
            out += u8(byte | 0x80)
        else:
            return out + u8(byte)


def sleb(value):
    out = b""
    while True:
        byte = value & 0x7f
        value >>= 7
        done = (value == 0 and not byte & 0x40) or (value == -1 and byte & 0x40)
        out += u8(byte if done else byte | 0x80)
        if done:
            return out


def abbreviation(code, tag, children, pairs):
    out = uleb(code) + uleb(tag) + u8(1 if children else 0)
    for attribute, form in pairs:
        out += uleb(attribute) + uleb(form)
    return out + uleb(0) + uleb(0)


def unit(body, pointer_size=4):
    """A version 2 compilation unit at abbreviation offset 0 around the entries in body."""
    rest = u16(2) + u32(0) + u8(pointer_size) + body
    return u32(len(rest)) + rest


def list_pair(begin, end):
    return u32(begin) + u32(end)


def list_bases():
    """One unit with base address 0x1000 (DW_AT_low_pc of the compile unit) that records two
    location lists and two range lists. The first list of each kind selects base 0x5000 and
    then holds 0x10..0x20; the second holds 0x10..0x20 with no base entry, so it is read
    from the unit's base again: 0x1010..0x1020."""
    DW_TAG_compile_unit, DW_TAG_lexical_block, DW_TAG_variable = 0x11, 0x0b, 0x34
    DW_AT_location, DW_AT_name, DW_AT_low_pc, DW_AT_ranges = 0x02, 0x03, 0x11, 0x55
    DW_FORM_addr, DW_FORM_data4, DW_FORM_string = 0x01, 0x06, 0x08
    abbrev = abbreviation(1, DW_TAG_compile_unit, True,
                          [(DW_AT_name, DW_FORM_string), (DW_AT_low_pc, DW_FORM_addr),
                           (DW_AT_ranges, DW_FORM_data4)])
    abbrev += abbreviation(2, DW_TAG_lexical_block, False, [(DW_AT_ranges, DW_FORM_data4)])
    abbrev += abbreviation(3, DW_TAG_variable, False,
                           [(DW_AT_name, DW_FORM_string), (DW_AT_location, DW_FORM_data4)])
    abbrev += uleb(0)

    DW_OP_reg0, DW_OP_reg1 = 0x50, 0x51
    # Location lists: the first at 0 (base entry, one entry, end: 27 bytes), the second at
    # 0x1b (one entry, end).
    loc = list_pair(0xffffffff, 0x5000) + list_pair(0x10, 0x20) + u16(1) + u8(DW_OP_reg0)
    loc += list_pair(0, 0)
    second_loc = len(loc)
    loc += list_pair(0x10, 0x20) + u16(1) + u8(DW_OP_reg1) + list_pair(0, 0)
    # Range lists: the first at 0 (base entry, one entry, end: 24 bytes), the second at 0x18.
    ranges = list_pair(0xffffffff, 0x5000) + list_pair(0x10, 0x20) + list_pair(0, 0)
    second_ranges = len(ranges)
    ranges += list_pair(0x10, 0x20) + list_pair(0, 0)

    body = uleb(1) + b"lists.c\0" + u32(0x1000) + u32(0)
    body += uleb(2) + u32(second_ranges)
    body += uleb(3) + b"a\0" + u32(0)
    body += uleb(3) + b"b\0" + u32(second_loc)
    body += uleb(0)

    e = Elf(bits=32, big=True, machine=40, type=1)
    e.add(Section(".debug_abbrev", 1, abbrev))
    e.add(Section(".debug_info", 1, unit(body)))
    e.add(Section(".debug_loc", 1, loc))
    e.add(Section(".debug_ranges", 1, ranges))
    return e.build()


def restore_state():
    """A ".debug_frame" whose FDE restores a state it never remembered. The CIE (code factor
    2, data factor -4, return address r14) sets the CFA to r13+0; the FDE at 0x10 covers
    0x1000..0x1020: advance 2, r14 at cfa-4, the unmatched restore, advance 2, CFA offset 8,
    one nop of padding. A zero terminator follows at 0x28."""
    DW_CFA_advance_loc, DW_CFA_offset, DW_CFA_nop = 0x40, 0x80, 0x00
    DW_CFA_restore_state, DW_CFA_def_cfa, DW_CFA_def_cfa_offset = 0x0b, 0x0c, 0x0e
    cie = u32(0xffffffff) + u8(1) + b"\0" + uleb(2) + sleb(-4) + u8(14)
    cie += u8(DW_CFA_def_cfa) + uleb(13) + uleb(0)
    instructions = u8(DW_CFA_advance_loc | 1) + u8(DW_CFA_offset | 14) + uleb(1)
    instructions += u8(DW_CFA_restore_state)
    instructions += u8(DW_CFA_advance_loc | 1) + u8(DW_CFA_def_cfa_offset) + uleb(8)
    instructions += u8(DW_CFA_nop)
    fde = u32(0) + u32(0x1000) + u32(0x20) + instructions
    frames = u32(len(cie)) + cie + u32(len(fde)) + fde + u32(0)

    e = Elf(bits=32, big=True, machine=40, type=1)
    e.add(Section(".debug_frame", 1, frames, align=4))
    return e.build()


VARIANTS = {
    "list-bases": list_bases,
    "restore-state": restore_state,
}


if __name__ == "__main__":
    write_variant(VARIANTS, "make_dwarf_inputs.py")
