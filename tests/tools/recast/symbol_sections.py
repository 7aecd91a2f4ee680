#!/usr/bin/env python3
"""Checks, with an independent ELF parser, that every symbol of a copy names the section it
named in the original.

Each symbol of .symtab (the null entry aside) is described by its type, binding, name and the
name of the section its index names ("ABS", "UND", "COMMON" for the special indexes). A copy
may leave symbols out but must not change where one lies: every description of the copy must
be one of the original's, as many times at most, and every section index of the copy must
name a section the copy has. Section symbols have no names, so theirs is told by the section
alone: a copy that keeps a symbol's old number after renumbering its sections shows as a
symbol of another section, or of none.

Prints the copy's section symbols, in table order, by the name of their section; fails naming
each fault.

Usage: symbol_sections.py ORIGINAL COPY
"""

import collections
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile

SPECIAL = {"SHN_ABS": "ABS", "SHN_UNDEF": "UND", "SHN_COMMON": "COMMON"}


def descriptions(path, faults):
    """The description of each symbol of the file at `path`, in table order."""
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        table = elf.get_section_by_name(".symtab")
        if table is None:
            return []
        count = elf.num_sections()
        result = []
        for number, symbol in enumerate(table.iter_symbols()):
            if number == 0:
                continue
            index = symbol["st_shndx"]
            if isinstance(index, str):
                where = SPECIAL.get(index, index)
            elif index >= count:
                faults.append("%s: symbol %d names section %d of %d" % (path, number, index, count))
                where = "[%d]" % index
            else:
                where = elf.get_section(index).name
            result.append((symbol["st_info"]["type"], symbol["st_info"]["bind"], symbol.name, where))
        return result


def main(original, copy):
    faults = []
    before = collections.Counter(descriptions(original, faults))
    after = descriptions(copy, faults)
    for description in after:
        if description[0] == "STT_SECTION":
            print(description[3])
    left = before.copy()
    for description in after:
        if left[description] == 0:
            faults.append("%s: %s %s `%s' in %s is no symbol of %s" % ((copy,) + description + (original,)))
        else:
            left[description] -= 1
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        sys.exit(1)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
