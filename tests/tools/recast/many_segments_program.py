#!/usr/bin/env python3
"""Writes a big-endian ARM program (ELF32, ET_EXEC) of COUNT allocated sections, each in a
load segment of its own: the shape of a file whose every section has a segment, as a copied
core of a large process is.

Usage: many_segments_program.py OUTPUT COUNT

Section k (from 0, section header k + 1) lies at 0x10000 + k * 0x100 and is, in turn, code
(".text.k", readable and executable) and data (".data.k", readable and writable), except that
every eighth is zeroed data without bytes in the file (".bss.k"). Each holds 0x40 bytes: a
text naming it, then its number repeated. The bytes follow one another in the file, 4-aligned
as the sections and segments ask, so that no file offset is congruent to its address modulo a
page: the file is not demand paged, and a copy keeps it as small. Load segment k holds
section k, with its address as physical address and an alignment of 4. A symbol table names
every 64th section below header 0xff00 (a global symbol at its start) and the entry point.

Past 0xfeff section headers the file header holds 0 and section header 0's sh_size the count,
and the section-name table's number goes in sh_link when it does not fit; from 0xffff program
headers on the file header holds 0xffff and section header 0's sh_info the count.
"""
import struct
import sys

ELF_HEADER_SIZE, PROGRAM_HEADER_SIZE, SECTION_HEADER_SIZE = 52, 32, 40
PN_XNUM, SHN_LORESERVE, SHN_XINDEX = 0xffff, 0xff00, 0xffff
PT_LOAD = 1
PF_X, PF_W, PF_R = 1, 2, 4
SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_NOBITS = 1, 2, 3, 8
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 1, 2, 4
STB_GLOBAL, STT_FUNC, STT_OBJECT = 1, 2, 1
SECTION_SIZE = 0x40
FIRST_ADDRESS, ADDRESS_STEP = 0x10000, 0x100


class Strings:
    def __init__(self):
        self.data = bytearray(b"\0")

    def add(self, text):
        offset = len(self.data)
        self.data += text.encode() + b"\0"
        return offset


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
    names, symbol_names = Strings(), Strings()
    data_start = ELF_HEADER_SIZE + count * PROGRAM_HEADER_SIZE
    offset = data_start
    section_headers = [bytes(SECTION_HEADER_SIZE)]  # header 0, filled in below
    program_headers = []
    blobs = []
    symbols = [bytes(16)]
    for k in range(count):
        prefix, sh_type, sh_flags, p_flags = kind(k)
        name = "%s.%d" % (prefix, k)
        address = FIRST_ADDRESS + k * ADDRESS_STEP
        file_size = 0 if sh_type == SHT_NOBITS else SECTION_SIZE
        section_headers.append(struct.pack(">10I", names.add(name), sh_type, sh_flags, address,
                                           offset, SECTION_SIZE, 0, 0, 4, 0))
        program_headers.append(struct.pack(">8I", PT_LOAD, offset, address, address, file_size,
                                           SECTION_SIZE, p_flags, 4))
        if file_size:
            blobs.append(contents(name, k))
            offset += file_size
        if k % 64 == 0 and k + 1 < SHN_LORESERVE:
            symbol_type = STT_FUNC if sh_flags & SHF_EXECINSTR else STT_OBJECT
            symbols.append(struct.pack(">IIIBBH", symbol_names.add("at_" + name.lstrip(".")),
                                       address, SECTION_SIZE, (STB_GLOBAL << 4) | symbol_type,
                                       0, k + 1))
    symbols.append(struct.pack(">IIIBBH", symbol_names.add("_start"), FIRST_ADDRESS, 0,
                               (STB_GLOBAL << 4) | STT_FUNC, 0, 1))
    symtab_index = count + 1
    tables = [(".symtab", SHT_SYMTAB, b"".join(symbols), symtab_index + 1, 1, 4, 16),
              (".strtab", SHT_STRTAB, bytes(symbol_names.data), 0, 0, 1, 0)]
    shstrtab_name = names.add(".shstrtab")
    for name, sh_type, data, link, info, align, entsize in tables:
        section_headers.append(struct.pack(">10I", names.add(name), sh_type, 0, 0, offset,
                                           len(data), link, info, align, entsize))
        blobs.append(data)
        offset += len(data)
    section_headers.append(struct.pack(">10I", shstrtab_name, SHT_STRTAB, 0, 0, offset,
                                       len(names.data), 0, 0, 1, 0))
    blobs.append(bytes(names.data))
    offset += len(names.data)
    section_header_offset = (offset + 3) // 4 * 4
    padding = bytes(section_header_offset - offset)

    shnum = len(section_headers)
    shstrndx = shnum - 1
    e_shnum = shnum if shnum < SHN_LORESERVE else 0
    e_shstrndx = shstrndx if shstrndx < SHN_LORESERVE else SHN_XINDEX
    e_phnum = count if count < PN_XNUM else PN_XNUM
    section_headers[0] = struct.pack(">10I", 0, 0, 0, 0, 0, 0 if e_shnum else shnum,
                                     shstrndx if e_shstrndx == SHN_XINDEX else 0,
                                     count if e_phnum == PN_XNUM else 0, 0, 0)
    ident = b"\x7fELF" + bytes([1, 2, 1]) + bytes(9)  # ELFCLASS32, big-endian, version 1
    header = ident + struct.pack(">HHIIIIIHHHHHH", 2, 40, 1, FIRST_ADDRESS, ELF_HEADER_SIZE,
                                 section_header_offset, 0x05000000, ELF_HEADER_SIZE,
                                 PROGRAM_HEADER_SIZE, e_phnum, SECTION_HEADER_SIZE, e_shnum,
                                 e_shstrndx)
    with open(output, "wb") as f:
        f.write(header + b"".join(program_headers) + b"".join(blobs) + padding +
                b"".join(section_headers))


main()
