#!/usr/bin/env python3
"""Prints the relocations of one section of a big-endian ARM ELF file as an independent parser
reads them, with the addend each one carries, so that a test can tell where a branch goes.

For each relocation section whose sh_info names the section, in file order, a line with its
name and form (REL or RELA), then one line per relocation: its offset, type number, symbol
name (a section symbol's section name) and addend. A RELA entry's addend is its own. A REL
entry's addend is held in place: for a branch or call (R_ARM_CALL 28, R_ARM_JUMP24 29) the
instruction's 24-bit field, sign-extended and times 4; for any other type the word at its
offset, in hex.

Usage: relocations_of.py FILE SECTION
"""

import struct
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection

BRANCHES = (28, 29)


def in_place(contents, relocation):
    word = struct.unpack_from(">I", contents, relocation["r_offset"])[0]
    if relocation["r_info_type"] not in BRANCHES:
        return "word 0x%08x" % word
    field = word & 0xffffff
    if field & 0x800000:
        field -= 0x1000000
    return "in place %d" % (field * 4)


def main(path, name):
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        target = next(i for i, s in enumerate(elf.iter_sections()) if s.name == name)
        contents = elf.get_section(target).data()
        for section in elf.iter_sections():
            if not isinstance(section, RelocationSection) or section["sh_info"] != target:
                continue
            rela = section.is_RELA()
            print("%s %s" % (section.name, "RELA" if rela else "REL"))
            symbols = elf.get_section(section["sh_link"])
            for relocation in section.iter_relocations():
                symbol = symbols.get_symbol(relocation["r_info_sym"])
                name = symbol.name
                if not name and isinstance(symbol["st_shndx"], int):
                    name = elf.get_section(symbol["st_shndx"]).name
                addend = ("addend %d" % relocation["r_addend"] if rela
                          else in_place(contents, relocation))
                print("  0x%x type %d %s %s" % (relocation["r_offset"],
                                                relocation["r_info_type"], name, addend))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
