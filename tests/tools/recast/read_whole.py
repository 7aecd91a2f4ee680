#!/usr/bin/env python3
"""Reads ELF files completely with an independent parser and checks that their tables hold
together, the way a linker or a loader relies on them.

For each file, every section's bytes are read (all but SHT_NOBITS), every symbol table with
the names of its symbols, every relocation with its symbol, every dynamic entry (through the
section and through the dynamic segment, names of needed libraries included), the hash tables,
the version tables, the notes and the ARM attributes. A table must link to a section of the
type it needs (a symbol table to strings, a relocation section to a symbol table, ...), and
its size must be whole entries of its entry size. In a symbol table every local symbol comes
before sh_info and every other symbol at or after it.

Prints one line per file: its name, then the number of sections, of symbols (all tables), of
relocations and of dynamic entries; with --links, then one line per section whose sh_link or
sh_info is not 0: its name and the names of the sections they number (the number itself for a
sh_info that numbers symbols). Fails naming each fault.

Usage: read_whole.py [--links] FILE...
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile
from elftools.elf.dynamic import DynamicSection, DynamicSegment
from elftools.elf.gnuversions import (GNUVerDefSection, GNUVerNeedSection,
                                      GNUVerSymSection)
from elftools.elf.hash import ELFHashSection, GNUHashSection
from elftools.elf.relocation import RelocationSection
from elftools.elf.sections import (ARMAttributesSection, NoteSection,
                                   StringTableSection, SymbolTableSection)

# The section type each table type links to, and the entry size of the table in ELF32.
LINKS = {
    "SHT_SYMTAB": ({"SHT_STRTAB"}, 16),
    "SHT_DYNSYM": ({"SHT_STRTAB"}, 16),
    "SHT_REL": ({"SHT_SYMTAB", "SHT_DYNSYM"}, 8),
    "SHT_RELA": ({"SHT_SYMTAB", "SHT_DYNSYM"}, 12),
    "SHT_HASH": ({"SHT_DYNSYM", "SHT_SYMTAB"}, 4),
    "SHT_GNU_HASH": ({"SHT_DYNSYM", "SHT_SYMTAB"}, None),
    "SHT_DYNAMIC": ({"SHT_STRTAB"}, 8),
    "SHT_GNU_versym": ({"SHT_DYNSYM"}, 2),
    "SHT_GNU_verdef": ({"SHT_STRTAB"}, None),
    "SHT_GNU_verneed": ({"SHT_STRTAB"}, None),
}
STRING_TAGS = ("DT_NEEDED", "DT_SONAME", "DT_RPATH", "DT_RUNPATH")


def check_links(elf, index, section, faults):
    kind = section["sh_type"]
    if kind not in LINKS:
        return
    wanted, entry = LINKS[kind]
    link = section["sh_link"]
    linked = elf.get_section(link) if 0 < link < elf.num_sections() else None
    if linked is None or linked["sh_type"] not in wanted:
        faults.append("section %d (%s, %s) links to section %d (%s)" % (
            index, section.name, kind, link,
            linked["sh_type"] if linked is not None else "none"))
    if entry is not None and (section["sh_entsize"] != entry or section["sh_size"] % entry):
        faults.append("section %d (%s) has entry size %d and size %d" % (
            index, section.name, section["sh_entsize"], section["sh_size"]))


def read_symbols(section, faults):
    count = 0
    first_global = section["sh_info"]
    for number, symbol in enumerate(section.iter_symbols()):
        symbol.name  # the name, through the linked string table
        local = symbol["st_info"]["bind"] == "STB_LOCAL"
        if number > 0 and local != (number < first_global):
            faults.append("%s: symbol %d (%s) is %s, sh_info %d" % (
                section.name, number, symbol.name, symbol["st_info"]["bind"], first_global))
        count += 1
    return count


def read_relocations(elf, section, faults):
    symbols = elf.get_section(section["sh_link"])
    limit = symbols.num_symbols() if isinstance(symbols, SymbolTableSection) else 0
    count = 0
    for number, relocation in enumerate(section.iter_relocations()):
        index = relocation["r_info_sym"]
        if index >= limit:
            faults.append("%s: relocation %d names symbol %d of %d" % (
                section.name, number, index, limit))
        elif index:
            symbols.get_symbol(index).name
        count += 1
    return count


def read_dynamic(tags):
    count = 0
    for tag in tags:
        if tag.entry.d_tag in STRING_TAGS:
            getattr(tag, tag.entry.d_tag[3:].lower())  # the string, from the string table
        count += 1
    return count


def links(elf):
    """The lines that tell which sections the links and infos of the file's sections name."""
    def name(index):
        return elf.get_section(index).name if 0 < index < elf.num_sections() else str(index)
    lines = []
    for index in range(1, elf.num_sections()):
        section = elf.get_section(index)
        link, info = section["sh_link"], section["sh_info"]
        if link == 0 and info == 0:
            continue
        # The info of a symbol table counts symbols; that of relocations names a section.
        names_section = section["sh_type"] in ("SHT_REL", "SHT_RELA") or section["sh_flags"] & 0x40
        lines.append("  %s: link %s, info %s" % (section.name, name(link) if link else "0",
                                                  name(info) if names_section and info else info))
    return lines


def read_file(path, with_links=False):
    faults = []
    sections = symbols = relocations = dynamic = 0
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        for index in range(elf.num_sections()):
            section = elf.get_section(index)
            sections += 1
            check_links(elf, index, section, faults)
            if section["sh_type"] != "SHT_NOBITS":
                data = section.data()
                if len(data) != section["sh_size"]:
                    faults.append("section %d (%s) holds %d of its %d bytes" % (
                        index, section.name, len(data), section["sh_size"]))
            if faults:
                continue
            if isinstance(section, SymbolTableSection):
                symbols += read_symbols(section, faults)
            elif isinstance(section, RelocationSection):
                relocations += read_relocations(elf, section, faults)
            elif isinstance(section, DynamicSection):
                dynamic += read_dynamic(section.iter_tags())
            elif isinstance(section, (ELFHashSection, GNUHashSection)):
                table = elf.get_section(section["sh_link"])
                for symbol in table.iter_symbols():
                    if symbol.name:
                        section.get_symbol(symbol.name)
            elif isinstance(section, GNUVerSymSection):
                for number in range(section.num_symbols()):
                    section.get_symbol(number)
            elif isinstance(section, (GNUVerDefSection, GNUVerNeedSection)):
                for version, auxiliaries in section.iter_versions():
                    for auxiliary in auxiliaries:
                        auxiliary.name
                    if isinstance(section, GNUVerNeedSection):
                        version.name
            elif isinstance(section, NoteSection):
                for note in section.iter_notes():
                    note["n_type"]
            elif isinstance(section, ARMAttributesSection):
                for subsection in section.iter_subsections():
                    for subsubsection in subsection.iter_subsubsections():
                        list(subsubsection.iter_attributes())
            elif isinstance(section, StringTableSection):
                section.get_string(0)
        if not faults:
            for segment in elf.iter_segments():
                if isinstance(segment, DynamicSegment):
                    read_dynamic(segment.iter_tags())
        link_lines = links(elf) if with_links and not faults else []
    return (sections, symbols, relocations, dynamic), faults, link_lines


def main():
    failed = False
    arguments = sys.argv[1:]
    with_links = arguments[:1] == ["--links"]
    for path in arguments[1:] if with_links else arguments:
        try:
            counts, faults, link_lines = read_file(path, with_links)
        except Exception as error:  # the parser's own refusal is a fault of the file
            counts, faults, link_lines = None, ["%s: %s" % (type(error).__name__, error)], []
        for fault in faults:
            print("%s: %s" % (path, fault), file=sys.stderr)
            failed = True
        if counts is not None and not faults:
            print("%s: %d sections, %d symbols, %d relocations, %d dynamic entries"
                  % ((path,) + counts))
            for line in link_lines:
                print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
