#!/usr/bin/env python3
"""Prints addresses of named functions, as an independent parser reads them from the symbol
table, one hexadecimal address a line: the addresses to ask the address-to-line tool about,
without guessing where a linker put the code. By default the first and the last word of each
function; with --every, every instruction address: every 2 bytes in a Thumb function (odd
symbol value), every 4 in an ARM one.

Usage: function_bounds.py [--every] FILE NAME...
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


def main(path, names, every):
    with open(path, "rb") as stream:
        table = ELFFile(stream).get_section_by_name(".symtab")
        for name in names:
            found = [s for s in table.iter_symbols()
                     if s.name == name and s["st_info"]["type"] == "STT_FUNC"]
            if len(found) != 1:
                sys.exit(f"{path}: {len(found)} functions named {name}")
            value = found[0]["st_value"]
            start = value & ~1  # a Thumb function's value is odd
            size = found[0]["st_size"]
            step = 2 if every and value & 1 else 4
            if size < step:
                sys.exit(f"{path}: {name} has size {size}")
            addresses = range(start, start + size, step) if every else [start, start + size - 4]
            for address in addresses:
                print(f"{address:#x}")


if __name__ == "__main__":
    every = sys.argv[1:2] == ["--every"]
    arguments = sys.argv[2:] if every else sys.argv[1:]
    main(arguments[0], arguments[1:], every)
