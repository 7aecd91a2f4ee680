#!/usr/bin/env python3
"""Cross-checks the section numbers the display tool prints for objects of more than 0xff00
sections against an independent ELF parser.

Two inputs: an object clang assembles from 33,000 data sections with a relocation section
each (66,006 sections: the count lives in section header 0 and the symbols of the sections
from 0xff00 on take their index from .symtab_shndx), and the relocatable link ld.lld-19
makes of it, whose section-name table also lies past 0xff00 (e_shstrndx 0xffff, the number
in section header 0's sh_link). For each, the file header's two escaped fields, every
section header's number, name, link and info, every symbol's section, and every relocation's
symbol are compared with what the parsing library reads from the file.

Usage: numbering_crosscheck.py PERUSE MANY_SECTIONS_GENERATOR
"""

import os
import re
import subprocess
import sys
import tempfile

from parser_check import Mismatch, check
from elftools.elf.elffile import ELFFile

SHN_XINDEX = 0xffff


def run(command, **options):
    result = subprocess.run(command, capture_output=True, env=dict(os.environ, LC_ALL="C"),
                            **options)
    if result.returncode != 0:
        raise Mismatch("%s failed: %s" % (command[0], result.stderr.decode(errors="replace")))
    return result.stdout.decode("utf-8", "replace").split("\n")


class Reference:
    """What the parsing library reads: section names, links and infos by number, symbols and
    relocations."""

    def __init__(self, elf):
        self.elf = elf
        self.sections = list(elf.iter_sections())
        self.names = [s.name for s in self.sections]
        self.index_tables = {s.header.sh_link: s for s in self.sections
                             if s.header.sh_type == "SHT_SYMTAB_SHNDX"}
        self.symbols = {}

    def symbols_of(self, number):
        if number not in self.symbols:
            self.symbols[number] = list(self.sections[number].iter_symbols())
        return self.symbols[number]

    def symbol_section(self, table, index, symbol):
        """The symbol's section number, or its reserved index's name."""
        shndx = symbol["st_shndx"]
        if shndx in ("SHN_XINDEX", SHN_XINDEX):
            return self.index_tables[table].get_section_index(index)
        return {"SHN_UNDEF": 0, "SHN_ABS": "ABS", "SHN_COMMON": "COM"}.get(shndx, shndx)


def check_file_header(ref, lines, escaped_names):
    h = ref.elf.header
    zero = ref.sections[0].header
    check(h.e_shnum == 0 and zero.sh_size == len(ref.sections) > 0xff00,
          "input: the section count is not escaped")
    check((h.e_shstrndx == SHN_XINDEX) == escaped_names,
          "input: the name-table number is %sescaped" % ("not " if escaped_names else ""))
    count = "  Number of section headers:         0 (%d)" % len(ref.sections)
    check(count in lines, "count line")
    names = "  Section header string table index: %d" % h.e_shstrndx
    if escaped_names:
        check(zero.sh_link >= 0xff00, "input: the name table lies below 0xff00")
        names += " (%d)" % zero.sh_link
    check(names in lines, "name-table line")


SECTION_LINE = re.compile(r"^  \[\s*(\d+)\] (.{17}) (.{15}) [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ "
                          r"[0-9a-f]+ .{3} *(\d+) +(\d+) +\d+$")


def check_section_headers(ref, lines):
    rows = [m for m in map(SECTION_LINE.match, lines) if m]
    check([int(m.group(1)) for m in rows] == list(range(len(ref.sections))),
          "section numbers are not 0 to %d in order" % (len(ref.sections) - 1))
    for m, section in zip(rows, ref.sections):
        number = int(m.group(1))
        check(m.group(2).rstrip() == section.name[:17], "section %d name" % number)
        check(int(m.group(4)) == section.header.sh_link, "section %d link" % number)
        check(int(m.group(5)) == section.header.sh_info, "section %d info" % number)


SYMBOL_LINE = re.compile(r"^ *(\d+): [0-9a-f]{8} +\S+ \S+ +\S+ +\S+ +(\S+) ?(.*)$")


def check_symbols(ref, lines):
    tables = [n for n, s in enumerate(ref.sections) if s.header.sh_type == "SHT_SYMTAB"]
    check(tables, "input: no symbol table")
    extended = 0
    for table in tables:
        symbols = ref.symbols_of(table)
        heading = "Symbol table '%s' contains %d entries:" % (ref.names[table], len(symbols))
        check(heading in lines, heading)
        at = lines.index(heading) + 2
        for index, symbol in enumerate(symbols):
            m = SYMBOL_LINE.match(lines[at + index])
            check(m is not None and int(m.group(1)) == index, "symbol %d line" % index)
            section = ref.symbol_section(table, index, symbol)
            expected = {0: "UND"}.get(section, str(section))
            check(m.group(2) == expected,
                  "symbol %d section: %s, expected %s" % (index, m.group(2), expected))
            check(m.group(3) == symbol.name[:25], "symbol %d name" % index)
            extended += symbol["st_shndx"] in ("SHN_XINDEX", SHN_XINDEX)
    check(extended > 0, "input: no symbol takes its index from an extended table")


RELOC_LINE = re.compile(r"^([0-9a-f]{8})  ([0-9a-f]{8}) \S+ +[0-9a-f]{8}   (.*)$")


def check_relocations(ref, lines):
    headings = {line: n for n, line in enumerate(lines) if line.startswith("Relocation section")}
    listed = 0
    for number, section in enumerate(ref.sections):
        if section.header.sh_type != "SHT_REL":
            continue
        heading = "Relocation section '%s' at offset 0x%x contains %d entries:" % (
            section.name, section.header.sh_offset, section.num_relocations())
        check(heading in headings, heading)
        at = headings[heading] + 2
        table = section.header.sh_link
        symbols = ref.symbols_of(table)
        for index, reloc in enumerate(section.iter_relocations()):
            m = RELOC_LINE.match(lines[at + index])
            check(m is not None and int(m.group(1), 16) == reloc["r_offset"] and
                  int(m.group(2), 16) == reloc["r_info"],
                  "relocation %d of section %d" % (index, number))
            symbol_index = reloc["r_info_sym"]
            symbol = symbols[symbol_index]
            name = symbol.name
            if not name and symbol["st_info"]["type"] == "STT_SECTION":
                name = ref.names[ref.symbol_section(table, symbol_index, symbol)]
            check(m.group(3) == name[:22], "relocation %d of section %d: symbol %s, expected %s"
                  % (index, number, m.group(3), name))
        listed += 1
    check(listed > 0xff00 // 2, "input: too few relocation sections")


def check_object(peruse, path, escaped_names):
    with open(path, "rb") as f:
        ref = Reference(ELFFile(f))
        lines = run([peruse, "-h", "-S", "-s", "-r", path])
        check_file_header(ref, lines, escaped_names)
        check_section_headers(ref, lines)
        check_symbols(ref, lines)
        check_relocations(ref, lines)


def main():
    peruse, generator = sys.argv[1], sys.argv[2]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "many.s")
        obj = os.path.join(work, "many.o")
        linked = os.path.join(work, "many-r.o")
        with open(source, "w") as out:
            subprocess.run([sys.executable, generator, "33000", "v"], stdout=out, check=True)
        subprocess.run(["clang", "--target=armeb-linux-gnueabi", "-c", source, "-o", obj],
                       check=True)
        subprocess.run(["ld.lld-19", "-r", obj, "-o", linked], check=True)
        for path, escaped_names in ((obj, False), (linked, True)):
            try:
                check_object(peruse, path, escaped_names)
            except Mismatch as problem:
                failures += 1
                print("%s: %s" % (os.path.basename(path), problem))
    print("2 objects checked, %d failed" % failures)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
