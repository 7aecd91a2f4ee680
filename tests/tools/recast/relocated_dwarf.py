#!/usr/bin/env python3
"""Checks, with an independent ELF and DWARF parser, that copies of a relocatable object keep
what its relocations mean: the machine number and header flags of the object (which say how
to apply them), each relocation section's type (REL, whose addends lie in the bytes they
relocate, or RELA), and the debugging information read with every relocation applied: each
entry's tag and attribute values (strings through their offsets, references through theirs)
and each row of the line tables.

Prints one line per copy: its name, machine, flags, relocation sections and what it keeps of
the debugging information. Fails naming each fault.

Usage: relocated_dwarf.py OBJECT COPY...
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


def read(path):
    """Machine, flags, {relocation section: type} and the relocated DWARF as lines."""
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        relocations = {s.name: s["sh_type"] for s in elf.iter_sections()
                       if s["sh_type"] in ("SHT_REL", "SHT_RELA")}
        lines = []
        if elf.has_dwarf_info():
            dwarf = elf.get_dwarf_info(relocate_dwarf_sections=True)
            for unit in dwarf.iter_CUs():
                for entry in unit.iter_DIEs():
                    lines.append("%s %s" % (entry.tag, sorted(
                        (name, repr(attribute.value))
                        for name, attribute in entry.attributes.items())))
                program = dwarf.line_program_for_CU(unit)
                for row in program.get_entries() if program else ():
                    if row.state:
                        lines.append("row 0x%x %d %d" % (row.state.address, row.state.file,
                                                         row.state.line))
        return elf["e_machine"], elf["e_flags"], relocations, lines


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    failed = False
    machine, flags, relocations, lines = read(sys.argv[1])
    for copy in sys.argv[2:]:
        faults = []
        try:
            machine_c, flags_c, relocations_c, lines_c = read(copy)
        except Exception as error:  # the parser's own refusal is a fault of the file
            faults.append("%s: %s" % (type(error).__name__, error))
        else:
            if (machine_c, flags_c) != (machine, flags):
                faults.append("machine %s, flags 0x%x, not %s, 0x%x" % (
                    machine_c, flags_c, machine, flags))
            for name, kind in sorted(relocations_c.items()):
                if relocations.get(name) != kind:
                    faults.append("%s is %s, not %s" % (name, kind, relocations.get(name)))
            if lines_c and lines_c != lines:
                differing = next(i for i, (a, b) in enumerate(zip(lines + [""], lines_c + [""]))
                                 if a != b)
                faults.append("debugging entry %d reads %s, not %s" % (
                    differing, lines_c[differing] if differing < len(lines_c) else "nothing",
                    lines[differing] if differing < len(lines) else "nothing"))
        for fault in faults:
            print("%s: %s" % (copy, fault), file=sys.stderr)
        failed |= bool(faults)
        if not faults:
            kinds = sorted(set(relocations_c.values()))
            print("%s: %s, flags 0x%x, %d relocation sections%s, %s" % (
                copy, machine_c, flags_c, len(relocations_c),
                " (%s)" % ", ".join(kinds) if kinds else "",
                "debugging information as in %s" % sys.argv[1] if lines_c
                else "no debugging information"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
