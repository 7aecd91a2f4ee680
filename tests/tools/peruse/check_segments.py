#!/usr/bin/env python3
"""Checks what `peruse -l` (with -W for a 64-bit file) shows of a file's program headers
against the independent ELF parser: the count it announces and, header by header, the type,
offset, virtual and physical address, file and memory size, flags and alignment.

Usage: check_segments.py FILE PERUSE_OUTPUT

Prints one summary line; exits 1 at the first disagreement.
"""
import re
import sys

from elftools.elf.elffile import ELFFile

COUNT_LINE = re.compile(r"^There are (\d+) program headers, starting at offset (\d+)$")
HEADER_LINE = re.compile(r"^  (\S+) +(0x[0-9a-f]+) (0x[0-9a-f]+) (0x[0-9a-f]+) (0x[0-9a-f]+) "
                         r"(0x[0-9a-f]+) (.{3}) (0x[0-9a-f]+|0)$")
# The type names of the headers the tests make.
TYPE_NAMES = {"LOAD": "PT_LOAD", "NOTE": "PT_NOTE", "DYNAMIC": "PT_DYNAMIC", "PHDR": "PT_PHDR"}


def fail(message):
    print(message)
    sys.exit(1)


def shown_headers(text):
    """The announced count and the rows of the program-header table."""
    count = None
    rows = []
    in_table = False
    for line in text.splitlines():
        match = COUNT_LINE.match(line)
        if match:
            count = int(match.group(1))
        elif line == "Program Headers:":
            in_table = True
        elif in_table and line.startswith("  Type "):
            continue
        elif in_table and line == "":
            in_table = False
        elif in_table:
            match = HEADER_LINE.match(line)
            if not match:
                fail("unreadable program header line: %r" % line)
            rows.append(match.groups())
    return count, rows


def flags_text(flags):
    return (("R" if flags & 4 else " ") + ("W" if flags & 2 else " ") +
            ("E" if flags & 1 else " "))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_segments.py FILE PERUSE_OUTPUT")
    with open(sys.argv[2]) as f:
        count, rows = shown_headers(f.read())
    with open(sys.argv[1], "rb") as f:
        elf = ELFFile(f)
        expected = elf.num_segments()
        if count != expected:
            fail("peruse announces %s program headers, the parser finds %d" % (count, expected))
        if len(rows) != expected:
            fail("peruse shows %d program headers, the parser finds %d" % (len(rows), expected))
        for number, (segment, row) in enumerate(zip(elf.iter_segments(), rows)):
            h = segment.header
            name, offset, vaddr, paddr, filesz, memsz, flags, align = row
            got = (TYPE_NAMES.get(name, name), int(offset, 16), int(vaddr, 16), int(paddr, 16),
                   int(filesz, 16), int(memsz, 16), flags, int(align, 16))
            want = (h.p_type, h.p_offset, h.p_vaddr, h.p_paddr, h.p_filesz, h.p_memsz,
                    flags_text(h.p_flags), h.p_align)
            if got != want:
                fail("program header %d: peruse shows %r, the parser reads %r" %
                     (number, got, want))
    print("%s: peruse agrees on %d program headers" % (sys.argv[1], expected))


if __name__ == "__main__":
    main()
