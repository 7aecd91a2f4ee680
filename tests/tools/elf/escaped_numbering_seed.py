#!/usr/bin/env python3
"""Writes small big-endian ELF objects that use every escape of extended section numbering
although they have ten headers: e_shnum 0 with the count in header 0's sh_size, e_shstrndx
0xffff with the name table's number in header 0's sh_link, and symbols whose st_shndx is
SHN_XINDEX with their section's number in .symtab_shndx. They seed the fuzz corpora of the
harnesses that read ELF files, which reach the escapes' code from there.

The object: .text, .data with its .rel.data, a COMDAT group holding .text.g, .symtab,
.strtab, .symtab_shndx, .shstrtab. Symbols: .data's section symbol and the globals PREFIXt
(.text) and PREFIXg (.text.g, the group's signature) through the escape, PREFIXd (.data)
and a local directly, PREFIXa absolute.

Usage: escaped_numbering_seed.py object MACHINE PREFIX OUT
       escaped_numbering_seed.py archive MACHINE OUT          (an ar archive of two objects)
       escaped_numbering_seed.py link OPTIONS OUT             (the link harnesses' layout:
                                                                an option byte, the first
                                                                object's length, two objects)
MACHINE is the e_machine number (40 for ARM, which gets the EABI 5 flags).
"""
import struct
import sys

SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_REL = 1, 2, 3, 9
SHT_GROUP, SHT_SYMTAB_SHNDX = 17, 18
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR, SHF_INFO_LINK, SHF_GROUP = 1, 2, 4, 0x40, 0x200
SHN_ABS, SHN_XINDEX = 0xFFF1, 0xFFFF


def strings(names):
    """A string table holding the names, and each name's offset."""
    table, offsets = b"\0", {}
    for name in names:
        offsets[name] = len(table)
        table += name.encode() + b"\0"
    return table, offsets


def make_object(machine, prefix):
    text = struct.pack(">II", 0xE12FFF1E, 0xE1A00000)  # bx lr; nop
    data = struct.pack(">I", 0)
    text_g = struct.pack(">I", 0xE12FFF1E)
    names = [prefix + n for n in ("l", "t", "d", "g", "a")]
    symbol_strings, at = strings(names)
    # (name, value, size, info, st_shndx, extended index)
    symbols = [
        (0, 0, 0, 0, 0, 0),
        (0, 0, 0, 0x03, SHN_XINDEX, 2),              # section symbol of .data
        (at[prefix + "l"], 4, 0, 0x00, 1, 0),        # local in .text
        (at[prefix + "t"], 0, 8, 0x12, SHN_XINDEX, 1),
        (at[prefix + "d"], 0, 4, 0x11, 2, 0),
        (at[prefix + "g"], 0, 4, 0x12, SHN_XINDEX, 5),
        (at[prefix + "a"], 0x1234, 0, 0x10, SHN_ABS, 0),
    ]
    first_global = 3
    symtab = b"".join(struct.pack(">IIIBBH", n, v, s, i, 0, x) for n, v, s, i, x, _ in symbols)
    shndx = b"".join(struct.pack(">I", e) for *_, e in symbols)
    rel = struct.pack(">II", 0, (3 << 8) | 2)        # .data+0: ABS32 against PREFIXt
    group = struct.pack(">II", 1, 5)                 # COMDAT: .text.g

    section_names = [".text", ".data", ".rel.data", ".group", ".text.g", ".symtab", ".strtab",
                     ".symtab_shndx", ".shstrtab"]
    shstrtab, name_at = strings(section_names)
    # (name, type, flags, link, info, align, entsize, contents)
    sections = [
        (".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 4, 0, text),
        (".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 4, 0, data),
        (".rel.data", SHT_REL, SHF_INFO_LINK, 6, 2, 4, 8, rel),
        (".group", SHT_GROUP, 0, 6, 5, 4, 4, group),
        (".text.g", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, 0, 0, 4, 0, text_g),
        (".symtab", SHT_SYMTAB, 0, 7, first_global, 4, 16, symtab),
        (".strtab", SHT_STRTAB, 0, 0, 0, 1, 0, symbol_strings),
        (".symtab_shndx", SHT_SYMTAB_SHNDX, 0, 6, 0, 4, 4, shndx),
        (".shstrtab", SHT_STRTAB, 0, 0, 0, 1, 0, shstrtab),
    ]
    count = len(sections) + 1
    body, offsets = b"", []
    for section in sections:
        body += b"\0" * (-(52 + len(body)) % 4)
        offsets.append(52 + len(body))
        body += section[7]
    body += b"\0" * (-(52 + len(body)) % 4)
    shoff = 52 + len(body)
    headers = struct.pack(">IIIIIIIIII", 0, 0, 0, 0, 0, count, count - 1, 0, 0, 0)
    for (name, kind, flags, link, info, align, entsize, contents), offset in zip(sections,
                                                                               offsets):
        headers += struct.pack(">IIIIIIIIII", name_at[name], kind, flags, 0, offset,
                               len(contents), link, info, align, entsize)
    flags = 0x05000000 if machine == 40 else 0
    header = b"\x7fELF\x01\x02\x01" + b"\0" * 9 + struct.pack(
        ">HHIIIIIHHHHHH", 1, machine, 1, 0, 0, shoff, flags, 52, 0, 0, 40, 0, SHN_XINDEX)
    return header + body + headers


def ar_member(name, contents):
    header = "%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name + "/", 0, 0, 0, "100644", len(contents))
    return header.encode() + contents + (b"\n" if len(contents) % 2 else b"")


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else ""
    if kind == "object" and len(sys.argv) == 5:
        out = make_object(int(sys.argv[2]), sys.argv[3])
    elif kind == "archive" and len(sys.argv) == 4:
        machine = int(sys.argv[2])
        out = b"!<arch>\n" + ar_member("a.o", make_object(machine, "a")) + ar_member(
            "b.o", make_object(machine, "b"))
    elif kind == "link" and len(sys.argv) == 4:
        first, second = make_object(40, "a"), make_object(40, "b")
        out = struct.pack(">BH", int(sys.argv[2], 0), len(first)) + first + second
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)
    with open(sys.argv[-1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
