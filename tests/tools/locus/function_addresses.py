#!/usr/bin/env python3
"""Prints every instruction address of named functions, as an independent parser reads their
bounds from the symbol table, one hexadecimal address a line: every 2 bytes in a Thumb
function (odd symbol value), every 4 in an ARM one.

Usage: function_addresses.py FILE NAME...
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


def main(path, names):
    with open(path, "rb") as stream:
        table = ELFFile(stream).get_section_by_name(".symtab")
        for name in names:
            found = [s for s in table.iter_symbols()
                     if s.name == name and s["st_info"]["type"] == "STT_FUNC"]
            if len(found) != 1:
                sys.exit(f"{path}: {len(found)} functions named {name}")
            value = found[0]["st_value"]
            step = 2 if value & 1 else 4
            start = value & ~1
            size = found[0]["st_size"]
            if size < step:
                sys.exit(f"{path}: {name} has size {size}")
            for address in range(start, start + size, step):
                print(f"{address:#x}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
