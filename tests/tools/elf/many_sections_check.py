#!/usr/bin/env python3
"""Checks, with an independent ELF parser, a file made from objects of many_sections.py, and
prints what it found, so that a test can compare it with what the generator made.

  many_sections_check.py object FILE PREFIX:COUNT...
      A relocatable object holding the sections of each PREFIX: the section count (and
      whether the file header escapes it into header 0, as it must from 0xff00 headers on),
      the .data.PREFIXi and .rel.data.PREFIXi sections and the names of the others; every
      relocation section's sh_info names its target and sh_link the symbol table, and its one
      relocation names PREFIX(i-1) at offset 0; every symbol PREFIXi lies in .data.PREFIXi,
      and every section symbol names a section of its own, through .symtab_shndx when the
      section is numbered 0xff00 or more.

  many_sections_check.py program FILE PREFIX:COUNT...
      A linked program: the word at each symbol PREFIXi holds the address of PREFIX(i-1).

A failed check prints what failed on standard error and exits with status 1.

The parser reads the file header's escapes (the section count and the name table's number);
the tens of thousands of section headers, symbols and relocations are read in bulk from the
format's record layouts, which takes a fraction of a second where the parser takes seconds per
file, and the parser reads the headers around each numbering boundary again to show that both
readings agree.
"""

import collections
import io
import struct
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile

LORESERVE = 0xFF00
XINDEX = 0xFFFF
R_ARM_ABS32 = 2


def fail(message):
    sys.stderr.write("many_sections_check: %s\n" % message)
    sys.exit(1)


def groups(arguments):
    """(prefix, count) of each PREFIX:COUNT argument."""
    out = []
    for argument in arguments:
        prefix, count = argument.rsplit(":", 1)
        out.append((prefix, int(count)))
    return out


def previous(prefix, i, count):
    return "%s%d" % (prefix, (i - 1) % count)


def raw_header(data):
    """e_shoff, e_shnum and e_shstrndx as the file header holds them (big-endian 32-bit)."""
    shoff, = struct.unpack_from(">I", data, 32)
    shnum, shstrndx = struct.unpack_from(">HH", data, 48)
    return shoff, shnum, shstrndx


SHT_SYMTAB, SHT_STRTAB, SHT_REL, SHT_SYMTAB_SHNDX = 2, 3, 9, 18
SECTION_FIELDS = ("sh_name", "sh_type", "sh_flags", "sh_addr", "sh_offset", "sh_size",
                  "sh_link", "sh_info", "sh_addralign", "sh_entsize")


# One section header as an ELF32 file holds it (ten big-endian words), with its name.
Section = collections.namedtuple("Section", SECTION_FIELDS + ("name",))


def string_at(table, offset):
    end = table.find(b"\0", offset)
    if offset >= len(table) or end < 0:
        fail("a name at %d past its string table" % offset)
    return table[offset:end].decode("latin-1")


def read_sections(elf, data, count):
    """Every section header, named from the table that e_shstrndx (or its escape) names."""
    shoff, = struct.unpack_from(">I", data, 32)
    if shoff + 40 * count > len(data):
        fail("%d section headers at %d pass the end of the file" % (count, shoff))
    words = list(struct.iter_unpack(">10I", data[shoff:shoff + 40 * count]))
    names = words[elf.get_shstrndx()]
    table = data[names[4]:names[4] + names[5]]
    return [Section(*w, string_at(table, w[0])) for w in words]


def contents(data, section):
    return data[section.sh_offset:section.sh_offset + section.sh_size]


def agree(elf, sections, indices):
    """The parser reads the headers numbered `indices` as the bulk reading did."""
    types = {SHT_SYMTAB: "SHT_SYMTAB", SHT_STRTAB: "SHT_STRTAB", SHT_REL: "SHT_REL",
             SHT_SYMTAB_SHNDX: "SHT_SYMTAB_SHNDX"}
    for i in sorted(set(i for i in indices if 0 < i < len(sections))):
        theirs, mine = elf.get_section(i), sections[i]
        fields = [f for f in SECTION_FIELDS if f != "sh_type"]
        if (theirs.name != mine.name or
                theirs["sh_type"] != types.get(mine.sh_type, theirs["sh_type"]) or
                any(theirs[f] != getattr(mine, f) for f in fields)):
            fail("the parser reads header %d as %s, not %s" % (i, theirs.name, mine.name))


class Symbols:
    """A symbol table read in bulk: each entry as (name, value, size, info, other, shndx)."""

    def __init__(self, data, sections, table):
        self.entries = list(struct.iter_unpack(">IIIBBH", contents(data, table)))
        self.strings = contents(data, sections[table.sh_link])
        self.names = {}

    def name(self, k):
        if k not in self.names:
            self.names[k] = string_at(self.strings, self.entries[k][0])
        return self.names[k]


def check_numbering(elf, data, count):
    """The count and the name table's number escape into header 0 exactly when they must."""
    shoff, shnum, shstrndx = raw_header(data)
    size0, link0 = struct.unpack_from(">II", data, shoff + 20)
    if count >= LORESERVE:
        if shnum != 0 or size0 != count:
            fail("a count of %d is not given in header 0 (e_shnum %d, size %d)"
                 % (count, shnum, size0))
    elif shnum != count or size0 != 0:
        fail("a count of %d is not in e_shnum (%d; header 0 size %d)" % (count, shnum, size0))
    index = elf.get_shstrndx()
    if (index >= LORESERVE) != (shstrndx == XINDEX) or (shstrndx == XINDEX and link0 != index):
        fail("the name table %d is named wrongly (e_shstrndx %#x, header 0 link %d)"
             % (index, shstrndx, link0))
    if elf.get_section(index)["sh_type"] != "SHT_STRTAB":
        fail("e_shstrndx names no string table")


def check_object(path, wanted):
    data = open(path, "rb").read()
    elf = ELFFile(io.BytesIO(data))
    count = elf.num_sections()
    check_numbering(elf, data, count)
    sections = read_sections(elf, data, count)
    agree(elf, sections, [1, LORESERVE - 1, LORESERVE, XINDEX, count - 1])
    names = [s.name for s in sections]
    number = {}
    for i, name in enumerate(names):
        if i != 0 and name in number:
            fail("two sections named %s" % name)
        number[name] = i
    symtabs = [i for i, s in enumerate(sections) if s.sh_type == SHT_SYMTAB]
    if len(symtabs) != 1:
        fail("%d symbol tables" % len(symtabs))
    symtab_number = symtabs[0]
    symtab = sections[symtab_number]
    symbols = Symbols(data, sections, symtab)
    symbol_count = len(symbols.entries)
    if symbol_count != elf.get_section(symtab_number).num_symbols():
        fail("the parser counts another number of symbols than %d" % symbol_count)
    # The generator's symbols are global: only the globals are named, the locals (a linker's
    # section symbols, one per header) only when a relocation names one.
    by_name = {symbols.name(k): k for k in range(symtab.sh_info, symbol_count)}
    extended = None
    for i, s in enumerate(sections):
        if s.sh_type == SHT_SYMTAB_SHNDX:
            if extended is not None or s.sh_link != symtab_number:
                fail("an extended-index table that is not the symbol table's one")
            if s.sh_size != 4 * symbol_count:
                fail("the extended-index table has %d bytes for %d symbols"
                     % (s.sh_size, symbol_count))
            extended = struct.unpack(">%dI" % symbol_count, contents(data, s))

    generated = set()
    relocations = 0
    lines = ["%d sections%s" % (count, ", counted in header 0" if count >= LORESERVE else "")]
    for prefix, total in wanted:
        for i in range(total):
            data_name, rel_name = ".data.%s%d" % (prefix, i), ".rel.data.%s%d" % (prefix, i)
            for name in (data_name, rel_name):
                if name not in number:
                    fail("no section %s" % name)
                generated.add(name)
            rel = sections[number[rel_name]]
            if rel.sh_type != SHT_REL:
                fail("%s is no REL section" % rel_name)
            if rel.sh_info != number[data_name]:
                fail("%s: sh_info %d, not %s's %d" % (rel_name, rel.sh_info, data_name,
                                                      number[data_name]))
            if rel.sh_link != symtab_number:
                fail("%s: sh_link %d, not the symbol table's %d"
                     % (rel_name, rel.sh_link, symtab_number))
            if rel.sh_entsize != 8 or rel.sh_size != 8:
                fail("%s holds %d bytes of relocations of %d" % (rel_name, rel.sh_size,
                                                                  rel.sh_entsize))
            offset, info = struct.unpack(">II", contents(data, rel))
            k = info >> 8
            target = symbols.name(k) if k < symbol_count else None
            if offset != 0 or info & 0xFF != R_ARM_ABS32 or target != previous(prefix, i, total):
                fail("%s: offset %d type %d against %s" % (rel_name, offset, info & 0xFF,
                                                           target))
            relocations += 1
        lines.append(".data.%s*: %d sections, each with its .rel section" % (prefix, total))
    others = sorted(set(n for n in names[1:]) - generated)
    lines.append("others: %s" % " ".join(others))
    lines.append("%d relocation sections name their target and .symtab; each relocation names "
                 "the symbol before" % relocations)

    through_table = 0
    placed = 0
    for prefix, total in wanted:
        for i in range(total):
            name = "%s%d" % (prefix, i)
            if name not in by_name:
                fail("no symbol %s" % name)
            k = by_name[name]
            _, value, _, _, _, shndx = symbols.entries[k]
            escaped = shndx == XINDEX
            if escaped:
                if extended is None:
                    fail("%s: escaped without an extended-index table" % name)
                shndx = extended[k]
                if shndx < LORESERVE:
                    fail("%s: escaped for section %d" % (name, shndx))
                through_table += 1
            # 0 and the reserved numbers name no header (undefined, absolute, common).
            if shndx == 0 or shndx >= count:
                fail("%s: section index %#x" % (name, shndx))
            if shndx >= LORESERVE and not escaped:
                fail("%s: section %d not escaped" % (name, shndx))
            if names[shndx] != ".data." + name or value != 0:
                fail("%s: in %s at %d" % (name, names[shndx], value))
            placed += 1
    lines.append("%d symbols in their sections, %d through .symtab_shndx" % (placed,
                                                                          through_table))

    # The local section symbols: each names a header of its own, through the escape exactly
    # when that header is numbered 0xff00 or more.
    named = set()
    through_table = 0
    for k in range(1, symtab.sh_info):
        _, _, _, info, _, shndx = symbols.entries[k]
        if info & 0xF != 3:
            continue
        if shndx == XINDEX:
            if extended is None or extended[k] < LORESERVE:
                fail("section symbol %d: escaped for %s" % (k, extended and extended[k]))
            shndx = extended[k]
            through_table += 1
        elif shndx >= LORESERVE:
            fail("section symbol %d: section index %#x" % (k, shndx))
        if shndx == 0 or shndx >= count or shndx in named:
            fail("section symbol %d: section %d" % (k, shndx))
        named.add(shndx)
    lines.append("%d section symbols, each naming a section of its own, %d through "
                 ".symtab_shndx" % (len(named), through_table))
    return lines


def check_program(path, wanted):
    data = open(path, "rb").read()
    elf = ELFFile(io.BytesIO(data))
    index = elf.get_section_index(".symtab")
    if index is None:
        fail("no symbol table")
    sections = read_sections(elf, data, elf.num_sections())
    symbols = Symbols(data, sections, sections[index])
    if len(symbols.entries) != elf.get_section(index).num_symbols():
        fail("the parser counts another number of symbols than %d" % len(symbols.entries))
    address = {symbols.name(k): entry[1] for k, entry in enumerate(symbols.entries)}
    loaded = [(s["sh_addr"], s.data()) for s in elf.iter_sections()
              if s["sh_flags"] & 2 and s["sh_type"] == "SHT_PROGBITS"]

    def word_at(at):
        for start, contents in loaded:
            if start <= at and at + 4 <= start + len(contents):
                return struct.unpack_from(">I", contents, at - start)[0]
        fail("no loaded word at %#x" % at)

    lines = []
    for prefix, total in wanted:
        for i in range(total):
            name = "%s%d" % (prefix, i)
            if name not in address:
                fail("no symbol %s" % name)
            want = address[previous(prefix, i, total)]
            got = word_at(address[name])
            if got != want:
                fail("%s at %#x holds %#x, not %#x" % (name, address[name], got, want))
        lines.append("%d words of %s* hold the addresses their relocations name" % (total,
                                                                                  prefix))
    return lines


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("object", "program"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    check = check_object if sys.argv[1] == "object" else check_program
    for line in check(sys.argv[2], groups(sys.argv[3:])):
        print(line)


if __name__ == "__main__":
    main()
