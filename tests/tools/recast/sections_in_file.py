#!/usr/bin/env python3
"""Checks, with an independent ELF parser, that every section of a file that takes room in
it lies inside it: for each section but SHT_NOBITS ones, empty ones included, sh_offset +
sh_size is at most the file's size. A reader that maps or bounds sections by their headers
(a linker, a loader) refuses a file where one does not. Fails naming each section that lies
beyond the end.

For each file it prints one line: the file's name, then, when the file ends with empty
sections at or after the end of its last bytes of data (headers and sections with bytes),
their names, and "(after padding)" when some lie beyond that end, where aligning them put
them: a file that holds them only thanks to padding written after its last data bytes.

Usage: sections_in_file.py FILE...
"""

import os
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


def check(path):
    """Prints the file's line; answers the list of faults found."""
    size = os.path.getsize(path)
    faults = []
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        header = elf.header
        # The end of the last bytes of data: the headers and every section that has some.
        data_end = max(header["e_ehsize"],
                       header["e_phoff"] + header["e_phnum"] * header["e_phentsize"],
                       header["e_shoff"] + elf.num_sections() * header["e_shentsize"])
        empty = []
        for index in range(1, elf.num_sections()):
            section = elf.get_section(index)
            if section["sh_type"] == "SHT_NOBITS":
                continue
            offset, length = section["sh_offset"], section["sh_size"]
            if offset + length > size:
                faults.append("%s [%d] at 0x%x, 0x%x bytes, ends past the file's 0x%x bytes"
                              % (section.name or "(no name)", index, offset, length, size))
            if length == 0:
                empty.append((offset, section.name))
            else:
                data_end = max(data_end, offset + length)
    trailing = [name for offset, name in empty if offset >= data_end]
    line = path
    if trailing:
        padded = any(offset > data_end for offset, name in empty)
        line += ": empty at the end: %s%s" % (" ".join(trailing),
                                              " (after padding)" if padded else "")
    print(line)
    return faults


def main(paths):
    faults = []
    for path in paths:
        faults += ["%s: %s" % (path, fault) for fault in check(path)]
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        sys.exit(1)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
