#!/usr/bin/env python3
"""Prints the first and the last word address of named functions, as an independent parser
reads them from the symbol table, one hexadecimal address a line: the addresses to ask the
address-to-line tool about, without guessing where a linker put the code.

Usage: function_bounds.py FILE NAME...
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
            start = found[0]["st_value"] & ~1  # a Thumb function's value is odd
            size = found[0]["st_size"]
            if size < 4:
                sys.exit(f"{path}: {name} has size {size}")
            print(f"{start:#x}")
            print(f"{start + size - 4:#x}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
