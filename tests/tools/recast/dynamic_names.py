#!/usr/bin/env python3
"""Prints the names that the dynamic tables of ELF files give, as an independent parser finds
them through each table's link: for every SHT_DYNSYM section the names of its symbols after the
null one, for every SHT_DYNAMIC section the tags of its entries up to DT_NULL with the names
that DT_NEEDED and DT_SONAME entries give, and for every hash table (SHT_HASH, SHT_GNU_HASH)
the names of the symbols of the table it links to that a lookup through it finds.

One line per table: "FILE SECTION: NAME...". A table whose link names no string table (a hash
table: no dynamic symbol table) fails.

Usage: dynamic_names.py FILE...
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


HASH_TABLES = ("SHT_HASH", "SHT_GNU_HASH")


def names(section, linked):
    if section["sh_type"] in HASH_TABLES:
        return [symbol.name for symbol in list(linked.iter_symbols())[1:]
                if section.get_symbol(symbol.name) is not None]
    if section["sh_type"] == "SHT_DYNSYM":
        return [symbol.name for symbol in list(section.iter_symbols())[1:]]
    words = []
    for tag in section.iter_tags():
        kind = tag.entry.d_tag
        if kind == "DT_NULL":
            break
        words.append(kind)
        if kind in ("DT_NEEDED", "DT_SONAME"):
            words.append(getattr(tag, kind[3:].lower()))
    return words


def main(paths):
    for path in paths:
        with open(path, "rb") as stream:
            elf = ELFFile(stream)
            for section in elf.iter_sections():
                kind = section["sh_type"]
                if kind not in ("SHT_DYNSYM", "SHT_DYNAMIC") + HASH_TABLES:
                    continue
                linked = elf.get_section(section["sh_link"])
                wanted = "SHT_DYNSYM" if kind in HASH_TABLES else "SHT_STRTAB"
                if linked["sh_type"] != wanted:
                    sys.exit("%s: %s links to section %d, which holds no %s"
                             % (path, section.name, section["sh_link"],
                                "dynamic symbols" if kind in HASH_TABLES else "strings"))
                print("%s %s: %s" % (path, section.name, " ".join(names(section, linked))))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
