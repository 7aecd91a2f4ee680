#!/usr/bin/env python3
"""Prints the address of the last word of every inlined instance (DW_TAG_inlined_subroutine
with a low and a high address) of an ARM program, as an independent parser reads them, one
hexadecimal address a line in the order of the entries: an address inside the inlined code
whose line is the inlined function's own (its first address may still carry the caller's
opening line), found without guessing where the compiler put the code.

Usage: inlined_last_words.py FILE
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


def main(path):
    with open(path, "rb") as stream:
        found = 0
        for unit in ELFFile(stream).get_dwarf_info().iter_CUs():
            for entry in unit.iter_DIEs():
                if entry.tag != "DW_TAG_inlined_subroutine":
                    continue
                bounds = [entry.attributes.get(n) for n in ("DW_AT_low_pc", "DW_AT_high_pc")]
                if None in bounds or bounds[1].value - bounds[0].value < 4:
                    continue
                print(f"{bounds[1].value - 4:#x}")
                found += 1
        if found == 0:
            sys.exit(f"{path}: no inlined instance")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
