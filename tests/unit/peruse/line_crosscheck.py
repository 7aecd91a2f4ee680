#!/usr/bin/env python3
"""Cross-checks the display tool's line-program listing against an independent DWARF parser.

For every object with a line-number section among the DWARF fixtures, the statements of the
tool's listing are replayed into rows (address, file, line, column, end of sequence), emitted
where a program emits them (copy, special opcodes, end of sequence), and compared with the rows
the parsing library reads from the same unrelocated bytes. Every register is compared whole;
the address wraps at the object's address width, as the tool's does.

Usage: line_crosscheck.py PERUSE FIXTURES_DIR
"""

import glob
import os
import re
import sys

from parser_check import run_peruse
from elftools.elf.elffile import ELFFile


def library_rows(path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        if elf.get_section_by_name(".debug_line") is None:
            return None
        dwarf = elf.get_dwarf_info(relocate_dwarf_sections=False)
        address_mask = (1 << (elf.elfclass)) - 1
        rows = []
        for unit in dwarf.iter_CUs():
            if unit["version"] not in (2, 3):
                continue
            program = dwarf.line_program_for_CU(unit)
            if program is None:
                continue
            for entry in program.get_entries():
                state = entry.state
                if state is not None:
                    rows.append((state.address & address_mask, state.file, state.line,
                                 state.column, bool(state.end_sequence)))
        return rows


def tool_rows(peruse, path):
    rows = []
    address, file, line, column = 0, 1, 1, 0
    for text in run_peruse(peruse, ["-wl"], path):
        m = re.search(r"set Address to 0x([0-9a-f]+)$", text)
        if m:
            address = int(m.group(1), 16)
            continue
        m = re.match(r"  Advance PC by (?:constant |fixed size amount )?\d+ to 0x([0-9a-f]+)$",
                     text)
        if m:
            address = int(m.group(1), 16)
            continue
        m = re.match(r"  Advance Line by -?\d+ to (-?\d+)$", text)
        if m:
            line = int(m.group(1))
            continue
        m = re.match(r"  Set File Name to entry (\d+) ", text)
        if m:
            file = int(m.group(1))
            continue
        m = re.match(r"  Set column to (\d+)$", text)
        if m:
            column = int(m.group(1))
            continue
        m = re.match(r"  Special opcode \d+: advance Address by \d+ to 0x([0-9a-f]+) and Line "
                     r"by -?\d+ to (-?\d+)$", text)
        if m:
            address, line = int(m.group(1), 16), int(m.group(2))
            rows.append((address, file, line, column, False))
            continue
        if text == "  Copy":
            rows.append((address, file, line, column, False))
            continue
        if text.endswith("Extended opcode 1: End of Sequence"):
            rows.append((address, file, line, column, True))
            address, file, line, column = 0, 1, 1, 0
    return rows


def main():
    peruse, fixtures = sys.argv[1], sys.argv[2]
    paths = sorted(glob.glob(os.path.join(fixtures, "dwarf-display", "shapes-*.o")) +
                   glob.glob(os.path.join(fixtures, "*", "*.o")))
    checked = 0
    failures = 0
    for path in paths:
        expected = library_rows(path)
        if not expected:
            continue
        actual = tool_rows(peruse, path)
        checked += 1
        if actual != expected:
            failures += 1
            print("%s: %d rows from the tool, %d from the library" %
                  (path, len(actual), len(expected)))
            for a, b in zip(actual, expected):
                if a != b:
                    print("  first difference: tool %s, library %s" % (a, b))
                    break
    print("%d objects checked, %d differ" % (checked, failures))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
