#!/usr/bin/env python3
"""Prints the names that the dynamic tables of ELF files give, as an independent parser finds
them through each table's link: for every SHT_DYNSYM section the names of its symbols after the
null one, for every SHT_DYNAMIC section the tags of its entries up to DT_NULL with the names
that DT_NEEDED and DT_SONAME entries give.

One line per table: "FILE SECTION: NAME...". A table whose link names no string table fails.

Usage: dynamic_names.py FILE...
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


def names(section):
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
                if section["sh_type"] not in ("SHT_DYNSYM", "SHT_DYNAMIC"):
                    continue
                linked = elf.get_section(section["sh_link"])
                if linked["sh_type"] != "SHT_STRTAB":
                    sys.exit("%s: %s links to section %d, which holds no strings"
                             % (path, section.name, section["sh_link"]))
                print("%s %s: %s" % (path, section.name, " ".join(names(section))))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
