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


def frame_entry(body):
    """A call-frame entry around body (from its id on), padded with DW_CFA_nop to a multiple
    of 4 bytes."""
    body += b"\0" * (-len(body) % 4)
    return u32(len(body)) + body


def cie_versions():
    """The CIE layouts of every version in both frame sections; each CIE has code factor 2,
    data factor -4 and sets the CFA to r13+0. A version-1 CIE takes its return-address column
    (r14) as a byte, a version-3 one as a LEB128 (r130: read as a byte it would leave 0x01, a
    DW_CFA_set_loc), a version-4 one as a LEB128 (r14) after an address size and a segment
    selector size. Each FDE covers 16 bytes from 0x1000 x its CIE's place in the list and,
    after advancing 2, says its return-address column is saved at cfa-4.

    ".debug_frame": CIEs of version 1, 3 and 4, then version 4 with 8-byte addresses
    (with an FDE), version 4 with 4-byte segment selectors, and versions 2 (with an FDE), 5
    and 0, laid out as version 3; a zero terminator.
    ".eh_frame": "zR" CIEs (FDE addresses pc-relative 4-byte, 0x1b, left as they are in a
    relocatable object) of version 1, 3 and 4, each with its FDE; a zero terminator."""
    DW_CFA_advance_loc, DW_CFA_offset, DW_CFA_offset_extended = 0x40, 0x80, 0x05
    DW_CFA_def_cfa = 0x0c

    def cie(version, ra, eh, address_size=4, segment_size=0):
        fields = u8(version) + (b"zR\0" if eh else b"\0")
        if version == 4:
            fields += u8(address_size) + u8(segment_size)
        fields += uleb(2) + sleb(-4) + (u8(ra) if version == 1 else uleb(ra))
        if eh:
            fields += uleb(1) + u8(0x1b)
        return fields + u8(DW_CFA_def_cfa) + uleb(13) + uleb(0)

    def fde(ra, place, eh):
        saved = (u8(DW_CFA_offset | ra) if ra < 64 else u8(DW_CFA_offset_extended) + uleb(ra))
        return (u32(0x1000 * place) + u32(0x10) + (uleb(0) if eh else b"") +
                u8(DW_CFA_advance_loc | 1) + saved + uleb(1))

    def section(cies, eh):
        data = b""
        for place, (version, ra, with_fde, sizes) in enumerate(cies, 1):
            cie_offset = len(data)
            data += frame_entry((u32(0) if eh else u32(0xffffffff)) + cie(version, ra, eh, *sizes))
            if with_fde:
                # An ".eh_frame" FDE counts back to its CIE from its own id field.
                cie_id = len(data) + 4 - cie_offset if eh else cie_offset
                data += frame_entry(u32(cie_id) + fde(ra, place, eh))
        return data + u32(0)

    debug_frame = section([(1, 14, True, ()), (3, 130, True, ()), (4, 14, True, ()),
                           (4, 14, True, (8, 0)), (4, 14, False, (4, 4)), (2, 130, True, ()),
                           (5, 130, False, ()), (0, 130, False, ())], eh=False)
    eh_frame = section([(1, 14, True, ()), (3, 130, True, ()), (4, 14, True, ())], eh=True)
    e = Elf(bits=32, big=True, machine=40, type=1)
    e.add(Section(".debug_frame", 1, debug_frame, align=4))
    e.add(Section(".eh_frame", 1, eh_frame, flags=2, align=4))
    return e.build()


def deep_states():
    """A ".debug_frame" whose first FDE remembers 1,025 states without restoring any, one more
    than the display keeps. The CIE (code factor 2, data factor -4, return address r14) sets
    the CFA to r13+0. The FDE at 0x10 covers 0x1000..0x1020: advance 2, r14 at cfa-4, 1,024
    remembered states, advance 2, CFA offset 8, the 1,025th remembered state, then a restore
    and CFA offset 16 that are never reached. The second FDE covers 0x2000..0x2010: advance
    2, r14 at cfa-8. A zero terminator follows."""
    DW_CFA_advance_loc, DW_CFA_offset, DW_CFA_def_cfa = 0x40, 0x80, 0x0c
    DW_CFA_remember_state, DW_CFA_restore_state, DW_CFA_def_cfa_offset = 0x0a, 0x0b, 0x0e
    cie = u32(0xffffffff) + u8(1) + b"\0" + uleb(2) + sleb(-4) + u8(14)
    cie += u8(DW_CFA_def_cfa) + uleb(13) + uleb(0)
    instructions = u8(DW_CFA_advance_loc | 1) + u8(DW_CFA_offset | 14) + uleb(1)
    instructions += u8(DW_CFA_remember_state) * 1024
    instructions += u8(DW_CFA_advance_loc | 1) + u8(DW_CFA_def_cfa_offset) + uleb(8)
    instructions += u8(DW_CFA_remember_state) + u8(DW_CFA_restore_state)
    instructions += u8(DW_CFA_def_cfa_offset) + uleb(16)
    frames = frame_entry(cie)
    frames += frame_entry(u32(0) + u32(0x1000) + u32(0x20) + instructions)
    frames += frame_entry(u32(0) + u32(0x2000) + u32(0x10) + u8(DW_CFA_advance_loc | 1) +
                          u8(DW_CFA_offset | 14) + uleb(2))
    frames += u32(0)

    e = Elf(bits=32, big=True, machine=40, type=1)
    e.add(Section(".debug_frame", 1, frames, align=4))
    return e.build()


VARIANTS = {
    "list-bases": list_bases,
    "restore-state": restore_state,
    "cie-versions": cie_versions,
    "deep-states": deep_states,
}


if __name__ == "__main__":
    write_variant(VARIANTS, "make_dwarf_inputs.py")
