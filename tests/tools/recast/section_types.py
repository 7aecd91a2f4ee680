#!/usr/bin/env python3
"""Reads every section of an ELF file with an independent parser as a reader of its type
would, and prints the type, link and entry size of the sections named.

Each section is made by the parser by its type: a symbol table is read symbol by symbol,
each symbol's section index naming a section of the file (or a reserved index), a relocation
section relocation by relocation, a note section note by note, other sections byte by byte.
A section typed as a table whose header does not describe one (a symbol table with an entry
size of 0, a relocation section without its symbol table) stops the parser, and the file is
reported unreadable, naming the section; so is a symbol whose index names no section.

Then one line for each section whose name is given, in file order:
"NAME TYPE link=L entsize=E", the type as the parser names it (a number for a type it does
not know).

Usage: section_types.py FILE [NAME...]
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile
from elftools.common.exceptions import ELFError
from elftools.elf.relocation import RelocationSection
from elftools.elf.sections import NoteSection, SymbolTableSection


def read_whole(elf, section):
    if isinstance(section, SymbolTableSection):
        for number, symbol in enumerate(section.iter_symbols()):
            index = symbol["st_shndx"]
            if isinstance(index, int) and index >= elf.num_sections():
                raise ELFError("symbol %d (%s) has section index %d, past the %d sections"
                               % (number, symbol.name, index, elf.num_sections()))
    elif isinstance(section, RelocationSection):
        for _ in section.iter_relocations():
            pass
    elif isinstance(section, NoteSection):
        for _ in section.iter_notes():
            pass
    elif section["sh_type"] != "SHT_NOBITS":
        section.data()


def main(path, names):
    lines = []
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        for index in range(elf.num_sections()):
            try:
                section = elf.get_section(index)
                read_whole(elf, section)
            except ELFError as error:
                sys.exit("%s: section [%d] is unreadable: %s" % (path, index, error))
            if section.name in names:
                lines.append("%s %s link=%d entsize=%d" % (
                    section.name, section["sh_type"], section["sh_link"],
                    section["sh_entsize"]))
    for line in lines:
        print(line)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1], set(sys.argv[2:]))
