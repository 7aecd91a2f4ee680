#!/usr/bin/env python3
"""Writes one crafted 32-bit input whose offsets or fields pass 2^31, for the display tool's
tests: make_far_inputs.py VARIANT OUTPUT.

A 32-bit file may be 4 GiB long, so every unsigned field of it can hold a number from 2^31 on.
The far variant is laid out compactly by elfgen; then everything after the file header moves
FAR bytes further into the file, which is written sparse: the first 2 GiB are a hole, so the
file takes a few kilobytes of disk and is made in an instant. Addresses stay where they were;
the load segment, moved to FAR with the rest, maps them to the moved bytes. The other variants
are small files whose fields hold such numbers themselves. The values are chosen so that the
expected output can be worked out by hand from the comments beside them.
"""

import struct

from elfgen import Elf, Section, Segment, write_variant
from make_dwarf_inputs import abbreviation, u16, u32, u8, uleb

FAR = 0x80000000
EHSIZE32, PHENTSIZE32, SHENTSIZE32 = 52, 32, 40


def move_past_header(image, distance):
    """Pieces (file offset, bytes) of a 32-bit big-endian image whose bytes after the file
    header lie `distance` further on; every file offset (e_phoff, e_shoff, each sh_offset but
    section 0's, each p_offset) grows by the same distance."""
    image = bytearray(image)

    def move(at):
        struct.pack_into(">I", image, at, struct.unpack_from(">I", image, at)[0] + distance)

    phoff, shoff = struct.unpack_from(">II", image, 28)
    phnum = struct.unpack_from(">H", image, 44)[0]
    shnum = struct.unpack_from(">H", image, 48)[0]
    for i in range(phnum):
        move(phoff + PHENTSIZE32 * i + 4)
    for i in range(1, shnum):
        move(shoff + SHENTSIZE32 * i + 16)
    move(28)
    move(32)
    return [(0, bytes(image[:EHSIZE32])), (distance + EHSIZE32, bytes(image[EHSIZE32:]))]


def far_tables():
    """32-bit big-endian ARM shared object (flags 0x05000000, entry .text) whose program
    headers, sections and section headers all lie past FAR. The compact layout (offsets
    before the move; the addresses of the allocated sections equal them):

        0x34  three program headers: LOAD (offset 0, address 0, 0x1e8 bytes, R E, aligned
              0x10000), DYNAMIC (.dynamic, RW, 4) and NOTE (.note.far, R, 4)
        0x94  [1] .dynsym         0x20  null symbol; far_fn, FUNC GLOBAL, .text, 8 bytes
        0xb4  [2] .dynstr         0x2e  "", libfar.so 1, far_fn 11, libc.so.6 18,
                                        FAR_1.0 28, GLIBC_2.4 36
        0xe2  [3] .gnu.version     0x4  0 and 2 (far_fn has FAR_1.0)
        0xe8  [4] .gnu.version_d  0x38  libfar.so (index 1, base), FAR_1.0 (index 2)
        0x120 [5] .gnu.version_r  0x20  libc.so.6 needs GLIBC_2.4 (version 3)
        0x140 [6] .dynamic        0x68  13 entries up to and including the null one; the
                                        prelink time stamp is 0x80000000 (2^31 seconds)
        0x1a8 [7] .text            0x8
        0x1b0 [8] .note.far       0x38  "FAR", type 1 (4 bytes); "GNU", type 3 (20 bytes)
        0x1e8 [9] .huge_align      0x4  not allocated; alignment 0x80000000, link 0x80000001
                                        and info 0x80000002
        0x1ec [10] .shstrtab      0x6b
        0x258 section headers (11)

    After the move every offset is FAR + the one above: program headers at 2147483700
    (0x80000034), section headers at 2147484248 (0x80000258)."""
    e = Elf(bits=32, big=True, machine=40, type=3, flags=0x05000000)
    dynstr, off = e.strtab(["libfar.so", "far_fn", "libc.so.6", "FAR_1.0", "GLIBC_2.4"])
    DYNSYM, DYNSTR, VERSYM, VERDEF, VERNEED, DYNAMIC, TEXT, NOTE = range(1, 9)
    e.add(Section(".dynsym", 11, b"\0" * 32, flags=2, link=DYNSTR, info=1, align=4,
                  entsize=16))
    e.add(Section(".dynstr", 3, dynstr, flags=2))
    e.add(Section(".gnu.version", 0x6fffffff, struct.pack(">HH", 0, 2), flags=2, link=DYNSYM,
                  align=2, entsize=2))
    verdef = struct.pack(">HHHHIII", 1, 1, 1, 1, 0, 20, 28)
    verdef += struct.pack(">II", off["libfar.so"], 0)
    verdef += struct.pack(">HHHHIII", 1, 0, 2, 1, 0, 20, 0)
    verdef += struct.pack(">II", off["FAR_1.0"], 0)
    e.add(Section(".gnu.version_d", 0x6ffffffd, verdef, flags=2, link=DYNSTR, info=2, align=4))
    verneed = struct.pack(">HHIII", 1, 1, off["libc.so.6"], 16, 0)
    verneed += struct.pack(">IHHII", 0, 0, 3, off["GLIBC_2.4"], 0)
    e.add(Section(".gnu.version_r", 0x6ffffffe, verneed, flags=2, link=DYNSTR, info=1, align=4))
    e.add(Section(".dynamic", 6, b"\0" * 8 * 13, flags=3, link=DYNSTR, align=4, entsize=8))
    e.add(Section(".text", 1, bytes.fromhex("e12fff1ee1a00000"), flags=6, align=4))
    notes = struct.pack(">III", 4, 4, 1) + b"FAR\0" + struct.pack(">I", 42)
    notes += struct.pack(">III", 4, 20, 3) + b"GNU\0" + bytes(range(1, 21))
    e.add(Section(".note.far", 7, notes, flags=2, align=4))
    aligned = e.add(Section(".huge_align", 1, b"\0" * 4, link=0x80000001, info=0x80000002))
    e.segments = [Segment(0)] * 3
    e.build()

    # The offsets are fixed now: give the allocated sections their addresses and fill in
    # what refers to them. The second build keeps every offset.
    e.sections.pop()
    for s in e.sections[DYNSYM:NOTE + 1]:
        s.addr = s.offset
    addr = lambda index: e.sections[index].addr
    e.entry = addr(TEXT)
    e.sections[DYNSYM].data = e.symbols([(0, 0, 0, 0, 0, 0),
                                         (off["far_fn"], addr(TEXT), 8, 0x12, 0, TEXT)])
    e.sections[DYNAMIC].data = e.dynamic([
        (14, off["libfar.so"]), (1, off["libc.so.6"]), (5, addr(DYNSTR)), (6, addr(DYNSYM)),
        (10, len(dynstr)), (11, 16), (0x6ffffff0, addr(VERSYM)), (0x6ffffffc, addr(VERDEF)),
        (0x6ffffffd, 2), (0x6ffffffe, addr(VERNEED)), (0x6fffffff, 1),
        (0x6ffffdf5, 0x80000000), (0, 0)])
    e.sections[aligned].align = FAR
    end = e.sections[NOTE].offset + len(e.sections[NOTE].data)
    e.segments = [Segment(1, flags=5, offset=0, vaddr=0, filesz=end, align=0x10000),
                  Segment(2, flags=6, section=DYNAMIC, vaddr=addr(DYNAMIC), align=4),
                  Segment(4, flags=4, section=NOTE, vaddr=addr(NOTE), align=4)]
    return move_past_header(e.build(), FAR)


def wide_fields():
    """32-bit big-endian MIPS shared object whose fields that the displays print in decimal
    hold numbers from 2^31 on. The sections, at these offsets (their addresses too):

        0x74  [1] .dynsym         symbol 1: a FUNC GLOBAL of .text, 4 bytes, its name at
                                  0x80000010, past the strings
        0x94  [2] .dynstr         "", libw.so 1 (9 bytes)
        0xa0  [3] .hash           one bucket holding symbol 1
        0xb4  [4] .rel.dyn        one R_MIPS_32 at 0x18c against symbol 1
        0xbc  [5] .gnu.version_d  info 0x80000000; one definition (index 1, 2 names) whose
                                  names lie at 0x80000003 and 0x80000004
        0xe0  [6] .gnu.version_r  info 0x80000001, link 0x80000002; one need of libw.so
                                  without names
        0xf0  [7] .gnu.liblist    libw.so, time stamp 0x80000000, checksum 0x1234, version
                                  0x80000005, flags 0x80000006
        0x104 [8] .SUNW_syminfo   symbol 1 bound to itself, direct
        0x10c [9] .dynamic        16 entries: RELSZ 0x80000009 (more than the file holds),
                                  RLD_VERSION 0x80000007, TIME_STAMP 0x80000000, IVERSION
                                  0x80000008 (past the strings), PRELINKED 0xffffffff
        0x18c [10] .text"""
    e = Elf(bits=32, big=True, machine=8, type=3, flags=0x50001000)
    dynstr, off = e.strtab(["libw.so"])
    DYNSYM, DYNSTR, HASH, REL, VERDEF, VERNEED, LIBLIST, SYMINFO, DYNAMIC, TEXT = range(1, 11)
    e.add(Section(".dynsym", 11, b"\0" * 32, flags=2, link=DYNSTR, info=1, align=4,
                  entsize=16))
    e.add(Section(".dynstr", 3, dynstr, flags=2))
    e.add(Section(".hash", 5, struct.pack(">IIIII", 1, 2, 1, 0, 0), flags=2, link=DYNSYM,
                  align=4, entsize=4))
    e.add(Section(".rel.dyn", 9, b"\0" * 8, flags=2, link=DYNSYM, align=4, entsize=8))
    verdef = struct.pack(">HHHHIII", 1, 1, 1, 2, 0, 20, 0)
    verdef += struct.pack(">II", 0x80000003, 8) + struct.pack(">II", 0x80000004, 0)
    e.add(Section(".gnu.version_d", 0x6ffffffd, verdef, flags=2, link=DYNSTR, info=0x80000000,
                  align=4))
    e.add(Section(".gnu.version_r", 0x6ffffffe, struct.pack(">HHIII", 1, 0, off["libw.so"], 0,
                                                            0),
                  flags=2, link=0x80000002, info=0x80000001, align=4))
    e.add(Section(".gnu.liblist", 0x6ffffff7,
                  struct.pack(">IIIII", off["libw.so"], 0x80000000, 0x1234, 0x80000005,
                              0x80000006),
                  flags=2, link=DYNSTR, align=4, entsize=20))
    e.add(Section(".SUNW_syminfo", 0x6ffffffc, struct.pack(">HHHH", 0, 0, 0xffff, 1), flags=2,
                  align=4, entsize=4))
    e.add(Section(".dynamic", 6, b"\0" * 8 * 16, flags=3, link=DYNSTR, align=4, entsize=8))
    e.add(Section(".text", 1, b"\0" * 4, flags=6, align=4))
    e.segments = [Segment(0)] * 2
    e.build()

    e.sections.pop()
    for s in e.sections[DYNSYM:TEXT + 1]:
        s.addr = s.offset
    addr = lambda index: e.sections[index].addr
    e.sections[DYNSYM].data = e.symbols([(0, 0, 0, 0, 0, 0),
                                         (0x80000010, addr(TEXT), 4, 0x12, 0, TEXT)])
    e.sections[REL].data = e.rela([(addr(TEXT), 1, 2)], addend=False)
    e.sections[DYNAMIC].data = e.dynamic([
        (4, addr(HASH)), (5, addr(DYNSTR)), (6, addr(DYNSYM)), (10, len(dynstr)), (11, 16),
        (17, addr(REL)), (18, 0x80000009), (19, 8), (0x6ffffeff, addr(SYMINFO)),
        (0x6ffffdfe, 8), (0x6ffffdff, 4), (0x70000001, 0x80000007), (0x70000002, 0x80000000),
        (0x70000004, 0x80000008), (0x6ffffdf5, 0xffffffff), (0, 0)])
    end = e.sections[TEXT].offset + len(e.sections[TEXT].data)
    e.segments = [Segment(1, flags=5, offset=0, vaddr=0, filesz=end, align=0x1000),
                  Segment(2, flags=6, section=DYNAMIC, vaddr=addr(DYNAMIC), align=4)]
    return e.build()


def escaped_counts():
    """32-bit big-endian ARM relocatable object whose section count and name-table number go
    through section header 0 (e_shnum 0, e_shstrndx 0xffff) and say 0x80000001 sections, the
    names in section 0x80000002; its three real section headers lie at 0x50."""
    e = Elf(bits=32, big=True, machine=40, type=1, flags=0x05000000)
    e.sections[0].size = 0x80000001
    e.sections[0].link = 0x80000002
    e.add(Section(".text", 1, b"\0" * 4, flags=6, align=4))
    e.header_overrides = {"shnum": 0, "shstrndx": 0xffff}
    return e.build()


def wide_debug():
    """32-bit big-endian ARM relocatable object whose debugging and attribute sections hold,
    in the fixed-size fields of their headers, numbers from 2^31 on that no section of it
    reaches:

        .debug_info      a unit of length 0x80000000 (abbreviations at 0x80000001)
        .debug_aranges   a set of length 0x80000002
        .debug_line      a program of 15 bytes whose prologue claims 0x80000003
        .debug_pubnames  a set about 0x80000005 bytes of .debug_info at 0x80000004, naming
                         "far" at 0x80000006
        .ARM.attributes  a vendor section of length 0x80000007 in the 17 bytes after the
                         format byte, its file subsection of length 0x80000008 in the 7
                         bytes after the vendor name"""
    e = Elf(bits=32, big=True, machine=40, type=1, flags=0x05000000)
    DW_TAG_compile_unit = 0x11
    e.add(Section(".debug_abbrev", 1, abbreviation(1, DW_TAG_compile_unit, False, []) +
                  uleb(0)))
    e.add(Section(".debug_info", 1, u32(0x80000000) + u16(2) + u32(0x80000001) + u8(4) +
                  uleb(1)))
    e.add(Section(".debug_aranges", 1, u32(0x80000002) + u16(2) + u32(0) + u8(4) + u8(0) +
                  b"\0" * 4 + u32(0) * 4))
    # Version, prologue length, minimum instruction length, default is_stmt, line base,
    # line range, opcode base: 11 bytes after the length.
    line = u16(2) + u32(0x80000003) + u8(2) + u8(1) + u8(0xfb) + u8(14) + u8(1)
    e.add(Section(".debug_line", 1, u32(len(line)) + line))
    names = u16(2) + u32(0x80000004) + u32(0x80000005) + u32(0x80000006) + b"far\0" + u32(0)
    e.add(Section(".debug_pubnames", 1, u32(len(names)) + names))
    # Tag_CPU_arch (6) v7 (10): the one attribute the cut subsection still holds.
    attributes = b"A" + u32(0x80000007) + b"aeabi\0" + u8(1) + u32(0x80000008) + uleb(6) + \
        uleb(10)
    e.add(Section(".ARM.attributes", 0x70000003, attributes))
    return e.build()


VARIANTS = {
    "far-tables": far_tables,
    "wide-fields": wide_fields,
    "escaped-counts": escaped_counts,
    "wide-debug": wide_debug,
}


if __name__ == "__main__":
    write_variant(VARIANTS, "make_far_inputs.py")
