#!/usr/bin/env python3
"""Checks that a program starts at a symbol: its e_entry must be the symbol's value in
.symtab, as pyelftools reads them (the value of a Thumb function carries bit 0, which a
loader's BX needs at the entry too).

Usage: check_entry.py SYMBOL PROGRAM...   (one line per program: "PROGRAM: entry is SYMBOL,
odd" or "..., even", or the two values when they differ; status 1 when any differs)
"""
import sys

from elftools.elf.elffile import ELFFile


def check(path, name):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        entry = elf.header.e_entry
        table = elf.get_section_by_name(".symtab")
        symbols = table.get_symbol_by_name(name) if table is not None else None
        if not symbols:
            print("%s: entry 0x%x, no symbol %s" % (path, entry, name))
            return False
        value = symbols[0]["st_value"]
        if entry != value:
            print("%s: entry 0x%x, %s 0x%x" % (path, entry, name, value))
            return False
        print("%s: entry is %s, %s" % (path, name, "odd" if entry & 1 else "even"))
        return True


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    results = [check(path, sys.argv[1]) for path in sys.argv[2:]]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
