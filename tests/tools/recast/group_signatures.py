#!/usr/bin/env python3
"""Prints the section groups of an ELF file as an independent parser reads them.

One line per SHT_GROUP section, in section order: the signature (the name of the symbol the
group's header names through its link and info), "comdat" when the group's flag word says
so, and the names of its member sections. A group linker reads the signature this way, so a
copy must show the same signatures as its input.

Usage: group_signatures.py FILE
"""

import struct
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


def main(path):
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        order = ">" if elf.little_endian is False else "<"
        for section in elf.iter_sections():
            if section["sh_type"] != "SHT_GROUP":
                continue
            table = elf.get_section(section["sh_link"])
            signature = table.get_symbol(section["sh_info"]).name
            data = section.data()
            words = struct.unpack(order + "%dI" % (len(data) // 4), data)
            kind = "comdat" if words[0] & 1 else "plain"
            members = " ".join(elf.get_section(index).name for index in words[1:])
            print("%s %s: %s" % (signature or "(no name)", kind, members))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
