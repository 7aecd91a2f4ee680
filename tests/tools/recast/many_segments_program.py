#!/usr/bin/env python3
"""Writes a big-endian ARM program (ELF32, ET_EXEC) of COUNT allocated sections, each in a
load segment of its own: the shape of a file whose every section has a segment, as a copied
core of a large process is.

Usage: many_segments_program.py OUTPUT COUNT [--overlapping]

Section k (from 0, section header k + 1) lies at 0x10000 + k * 0x100 and is, in turn, code
(".text.k", readable and executable) and data (".data.k", readable and writable), except that
every eighth is zeroed data without bytes in the file (".bss.k"). Each holds 0x40 bytes: a
text naming it, then its number repeated. The bytes follow one another in the file, 4-aligned
as the sections and segments ask, so that no file offset is congruent to its address modulo a
page: the file is not demand paged, and a copy keeps it as small. Load segment k holds
section k, with its address as physical address and an alignment of 4. A symbol table names
every 64th section below header 0xff00 (a global symbol at its start) and the entry point.
Counts past what the file header holds go to section header 0 (tests/tools/peruse/elfgen.py).

With --overlapping every load segment instead holds the whole file by offset, at addresses
that hold no section (0x80000000, physical address 1): each segment holds each section in
the file, none by address, so that each section's load address is the last segment's.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peruse"))
from elfgen import Elf, Section, Segment  # noqa: E402

PT_LOAD = 1
PF_X, PF_W, PF_R = 1, 2, 4
SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_NOBITS = 1, 2, 3, 8
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 1, 2, 4
STB_GLOBAL, STT_FUNC, STT_OBJECT = 1, 2, 1
SECTION_SIZE = 0x40
FIRST_ADDRESS, ADDRESS_STEP = 0x10000, 0x100


def kind(k):
    """(name prefix, type, flags, segment flags) of section k."""
    if k % 8 == 7:
        return ".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, PF_R | PF_W
    if k % 2 == 0:
        return ".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, PF_R | PF_X
    return ".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, PF_R | PF_W


def contents(name, k):
    text = ("section %s holds these bytes" % name).encode()[:SECTION_SIZE - 8] + b"\0"
    return (text + struct.pack(">I", k) * SECTION_SIZE)[:SECTION_SIZE]


def main():
    output, count = sys.argv[1], int(sys.argv[2], 0)
    overlapping = sys.argv[3:] == ["--overlapping"]
    elf = Elf(type=2, flags=0x05000000, entry=FIRST_ADDRESS)
    symbols = [("", 0, 0, 0, 0, 0)]
    for k in range(count):
        prefix, sh_type, sh_flags, p_flags = kind(k)
        name = "%s.%d" % (prefix, k)
        address = FIRST_ADDRESS + k * ADDRESS_STEP
        nobits = sh_type == SHT_NOBITS
        index = elf.add(Section(name, sh_type, b"" if nobits else contents(name, k), sh_flags,
                                address, align=4, size=SECTION_SIZE if nobits else None))
        elf.segments.append(Segment(PT_LOAD, p_flags, vaddr=address, memsz=SECTION_SIZE,
                                    align=4, section=index))
        if k % 64 == 0 and index < 0xff00:
            symbol_type = STT_FUNC if sh_flags & SHF_EXECINSTR else STT_OBJECT
            symbols.append(("at_" + name.lstrip("."), address, SECTION_SIZE,
                            (STB_GLOBAL << 4) | symbol_type, 0, index))
    symbols.append(("_start", FIRST_ADDRESS, 0, (STB_GLOBAL << 4) | STT_FUNC, 0, 1))
    names, offsets = elf.strtab(name for name, *_ in symbols[1:])
    table = elf.symbols([(offsets.get(name, 0),) + tuple(rest) for name, *rest in symbols])
    symtab = elf.add(Section(".symtab", SHT_SYMTAB, table, align=4, entsize=16, info=1))
    elf.sections[symtab].link = elf.add(Section(".strtab", SHT_STRTAB, names))
    image = elf.build()
    if overlapping:
        image = overlap_segments(bytearray(image))
    with open(output, "wb") as f:
        f.write(image)


def overlap_segments(image):
    phoff, = struct.unpack_from(">I", image, 28)
    count, = struct.unpack_from(">H", image, 44)
    if count == 0xffff:  # the count is section header 0's sh_info
        shoff, = struct.unpack_from(">I", image, 32)
        count, = struct.unpack_from(">I", image, shoff + 28)
    for k in range(count):
        at = phoff + k * 32
        if struct.unpack_from(">I", image, at)[0] == PT_LOAD:
            struct.pack_into(">IIIIII", image, at, PT_LOAD, 0, 0x80000000, 1, len(image),
                             len(image))
    return bytes(image)


main()
