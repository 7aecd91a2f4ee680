#!/usr/bin/env python3
"""Writes a big-endian ARM object of virtual-table inheritance records for the link benchmark,
ELF by hand (no compiler or assembler).

Usage: make_vtable_records.py TABLES RECORDS FILLERS OUTPUT [--distinct] [--one-section]
                              [--type N]

The object has a 4-byte .text defining _start, main and FILLERS global labels; TABLES data
sections .d<k> of 4 bytes, each the place of a global table c<k> of 4 bytes, the parent
`parent` at .d0; and one relocation section per data section holding RECORDS records of type
N (default 101, R_ARM_GNU_VTINHERIT) at offset 0 against `parent`, so that every record
speaks for its section's table. The relocation sections all share one array of records in
the file unless --distinct gives each its own. --one-section puts the tables one after
another in .d0 instead, with one relocation section of RECORDS records for each. --type 0
(R_ARM_NONE) makes the same object without the records.
"""
import argparse
import struct

R_ARM_GNU_VTINHERIT = 101
SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_REL = 1, 2, 3, 9
SHF_WRITE_ALLOC, SHF_ALLOC_EXEC, SHF_INFO_LINK = 3, 6, 0x40
STB_GLOBAL_NOTYPE, STB_GLOBAL_FUNC, STB_GLOBAL_OBJECT = 0x10, 0x12, 0x11
BX_LR = 0xe12fff1e
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"


def short_name(prefix, number):
    text = ""
    while True:
        text = DIGITS[number % 62] + text
        number //= 62
        if number == 0:
            return prefix + text


class Strings:
    def __init__(self):
        self.data = bytearray(b"\0")

    def add(self, text):
        offset = len(self.data)
        self.data += text.encode() + b"\0"
        return offset


def symbol(name, value, size, info, shndx):
    return struct.pack(">IIIBBH", name, value, size, info, 0, shndx)


def section_header(name, kind, flags, offset, size, link=0, info=0, align=4, entsize=0):
    return struct.pack(">10I", name, kind, flags, 0, offset, size, link, info, align, entsize)


def make_object(tables, records, fillers, distinct, one_section, reloc_type):
    # Sections: 0 null, 1 .text, .d0.., .rel.d0.., then .symtab, .strtab, .shstrtab.
    sections = 1 if one_section else tables
    text_index, first_data = 1, 2
    first_rel = first_data + sections
    symtab_index = first_rel + sections
    strtab_index, shstrtab_index = symtab_index + 1, symtab_index + 2
    strings, names = Strings(), Strings()

    def table_place(k):
        return (first_data, 4 * k) if one_section else (first_data + k, 0)

    symbols = [symbol(0, 0, 0, 0, 0)]
    symbols.append(symbol(strings.add("_start"), 0, 4, STB_GLOBAL_FUNC, text_index))
    symbols.append(symbol(strings.add("main"), 0, 4, STB_GLOBAL_FUNC, text_index))
    for i in range(fillers):
        symbols.append(symbol(strings.add(short_name("f", i)), 0, 0, STB_GLOBAL_NOTYPE, text_index))
    parent = len(symbols)
    symbols.append(symbol(strings.add("parent"), 0, 4, STB_GLOBAL_OBJECT, first_data))
    for k in range(tables):
        index, value = table_place(k)
        symbols.append(symbol(strings.add(short_name("c", k)), value, 4, STB_GLOBAL_OBJECT, index))
    symtab = b"".join(symbols)
    if one_section:
        record_array = b"".join(struct.pack(">II", 4 * k, (parent << 8) | reloc_type) * records
                                for k in range(tables))
    else:
        record_array = struct.pack(">II", 0, (parent << 8) | reloc_type) * records
    data_size = 4 * tables if one_section else 4

    body = bytearray()

    def place(data, align=4):
        while (52 + len(body)) % align:
            body.append(0)
        offset = 52 + len(body)
        body.extend(data)
        return offset

    text_offset = place(struct.pack(">I", BX_LR))
    data_offset = place(bytes(data_size))
    if distinct:
        record_offsets = [place(record_array) for _ in range(sections)]
    else:
        record_offsets = [place(record_array)] * sections
    symtab_offset = place(symtab)
    headers = [bytes(40)]
    headers.append(section_header(names.add(".text"), SHT_PROGBITS, SHF_ALLOC_EXEC, text_offset, 4))
    for k in range(sections):
        headers.append(section_header(names.add(".d%d" % k), SHT_PROGBITS, SHF_WRITE_ALLOC,
                                      data_offset, data_size))
    for k in range(sections):
        headers.append(section_header(names.add(".rel.d%d" % k), SHT_REL, SHF_INFO_LINK,
                                      record_offsets[k], len(record_array), symtab_index,
                                      first_data + k, 4, 8))
    headers.append(section_header(names.add(".symtab"), SHT_SYMTAB, 0, symtab_offset, len(symtab),
                                  strtab_index, 1, 4, 16))
    strtab_name, shstrtab_name = names.add(".strtab"), names.add(".shstrtab")
    strtab_offset = place(bytes(strings.data), 1)
    headers.append(section_header(strtab_name, SHT_STRTAB, 0, strtab_offset, len(strings.data),
                                  align=1))
    shstrtab_offset = place(bytes(names.data), 1)
    headers.append(section_header(shstrtab_name, SHT_STRTAB, 0, shstrtab_offset, len(names.data),
                                  align=1))
    header_offset = place(b"")
    assert len(headers) == shstrtab_index + 1
    # ELF32, big-endian, relocatable, ARM, EABI version 5.
    elf_header = b"\x7fELF\x01\x02\x01" + bytes(9) + struct.pack(
        ">HHIIIIIHHHHHH", 1, 40, 1, 0, 0, header_offset, 0x05000000, 52, 0, 0, 40,
        len(headers), shstrtab_index)
    return elf_header + bytes(body) + b"".join(headers)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tables", type=int)
    parser.add_argument("records", type=int)
    parser.add_argument("fillers", type=int)
    parser.add_argument("output")
    parser.add_argument("--distinct", action="store_true")
    parser.add_argument("--one-section", action="store_true")
    parser.add_argument("--type", type=int, default=R_ARM_GNU_VTINHERIT)
    args = parser.parse_args()
    with open(args.output, "wb") as f:
        f.write(make_object(args.tables, args.records, args.fillers, args.distinct,
                            args.one_section, args.type))


main()
