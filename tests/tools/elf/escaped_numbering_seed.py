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
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peruse"))
from elfgen import Elf, Section, archive  # noqa: E402

SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_REL = 1, 2, 3, 9
SHT_GROUP, SHT_SYMTAB_SHNDX = 17, 18
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR, SHF_INFO_LINK, SHF_GROUP = 1, 2, 4, 0x40, 0x200
SHN_ABS, SHN_XINDEX = 0xFFF1, 0xFFFF


def make_object(machine, prefix):
    e = Elf(bits=32, big=True, machine=machine, type=1,
            flags=0x05000000 if machine == 40 else 0)
    code = SHF_ALLOC | SHF_EXECINSTR
    text = e.add(Section(".text", SHT_PROGBITS, struct.pack(">II", 0xE12FFF1E, 0xE1A00000),
                         flags=code, align=4))  # bx lr; nop
    data = e.add(Section(".data", SHT_PROGBITS, struct.pack(">I", 0),
                         flags=SHF_ALLOC | SHF_WRITE, align=4))
    rel = e.add(Section(".rel.data", SHT_REL, flags=SHF_INFO_LINK, info=data, align=4,
                        entsize=8))
    group = e.add(Section(".group", SHT_GROUP, align=4, entsize=4))
    text_g = e.add(Section(".text.g", SHT_PROGBITS, struct.pack(">I", 0xE12FFF1E),
                           flags=code | SHF_GROUP, align=4))
    names, at = e.strtab([prefix + n for n in ("l", "t", "d", "g", "a")])
    # (name, value, size, info, st_shndx, extended index)
    symbols = [
        (0, 0, 0, 0, 0, 0),
        (0, 0, 0, 0x03, SHN_XINDEX, data),              # section symbol of .data
        (at[prefix + "l"], 4, 0, 0x00, text, 0),        # local in .text
        (at[prefix + "t"], 0, 8, 0x12, SHN_XINDEX, text),
        (at[prefix + "d"], 0, 4, 0x11, data, 0),
        (at[prefix + "g"], 0, 4, 0x12, SHN_XINDEX, text_g),
        (at[prefix + "a"], 0x1234, 0, 0x10, SHN_ABS, 0),
    ]
    symtab = e.add(Section(".symtab", SHT_SYMTAB,
                           e.symbols([(n, v, s, i, 0, x) for n, v, s, i, x, _ in symbols]),
                           info=3, align=4, entsize=16))  # the first global is 3
    e.sections[symtab].link = e.add(Section(".strtab", SHT_STRTAB, names))
    e.add(Section(".symtab_shndx", SHT_SYMTAB_SHNDX,
                  b"".join(struct.pack(">I", x) for *_, x in symbols), link=symtab, align=4,
                  entsize=4))
    e.sections[rel].link = symtab
    e.sections[rel].data = struct.pack(">II", 0, (3 << 8) | 2)  # .data+0: ABS32 against PREFIXt
    e.sections[group].link = symtab
    e.sections[group].info = 5                                 # signature PREFIXg
    e.sections[group].data = struct.pack(">II", 1, text_g)     # COMDAT: .text.g
    # Every escape, although the numbers are small: the name table comes last, at build.
    e.sections[0].align = 0
    e.sections[0].size = len(e.sections) + 1
    e.sections[0].link = len(e.sections)
    e.header_overrides = {"shnum": 0, "shstrndx": SHN_XINDEX, "phentsize": 0}  # no segments
    return e.build()


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else ""
    if kind == "object" and len(sys.argv) == 5:
        out = make_object(int(sys.argv[2]), sys.argv[3])
    elif kind == "archive" and len(sys.argv) == 4:
        machine = int(sys.argv[2])
        out = archive([("a.o", make_object(machine, "a")), ("b.o", make_object(machine, "b"))],
                      symbol_table=False)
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
