#!/usr/bin/env python3
"""Prints what `locus -f` should answer for each hexadecimal address read from standard input
(in that order, one lookup after another), worked out from an independent parser's reading
(pyelftools) of the program's DWARF 2 units, by walking the units the lazy way, with no index:

- the units already read are asked newest first, each that covers the address (one of its
  ranges holds it) and is usable; the first that answers gives the answer;
- else the units not yet read are read in their order, each kept; a unit is asked when it
  has no ranges yet or covers the address, and the first that answers gives the answer;
- a unit's ranges are its DW_AT_low_pc and DW_AT_high_pc (a high address of 0 gives none)
  and its DW_AT_ranges list; once it has been asked, also the [first, last row) of each of
  its line sequences. A unit without a line program is unusable once asked;
- a unit answers when a row lies at or below the address and another above it (the row at
  the greatest address not above it answers; at one address an end of sequence lies below
  an ordinary row), or when one of its functions holds the address (then without such rows
  the lowest row answers). Of several functions the one whose stretch of contiguous code
  around the address is the shortest is named, the later entry of equal ones. When that
  function's lowest address lies strictly between the answering row and the next one, and
  not above the address, the next row answers instead.

Prints the function name (or ??), then FILE:LINE (or ??:0 when no unit answers).
The programs of many_units.py hold no other kind of debugging entry that names code.

Usage: lazy_walk.py FILE < ADDRESSES > ANSWERS
"""

import bisect
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


def range_list(dwarf, offset, base):
    out = []
    for r in dwarf.range_lists().get_range_list_at_offset(offset):
        if hasattr(r, "base_address"):
            base = r.base_address
        else:
            out.append((base + r.begin_offset, base + r.end_offset))
    return out


def entry_ranges(entry, dwarf, base):
    out = []
    if "DW_AT_ranges" in entry.attributes:
        out += range_list(dwarf, entry.attributes["DW_AT_ranges"].value, base)
    low = entry.attributes.get("DW_AT_low_pc")
    high = entry.attributes.get("DW_AT_high_pc")
    if high is not None and high.value != 0:
        out.append((low.value if low is not None else 0, high.value))
    return out


def stretches(pieces):
    """The union of the pieces as disjoint intervals."""
    out = []
    for low, high in sorted(p for p in pieces if p[0] < p[1]):
        if out and low <= out[-1][1]:
            out[-1] = (out[-1][0], max(out[-1][1], high))
        else:
            out.append((low, high))
    return out


class Unit:
    def __init__(self, dwarf, cu):
        top = cu.get_top_DIE()
        base = top.attributes["DW_AT_low_pc"].value if "DW_AT_low_pc" in top.attributes else 0
        self.ranges = entry_ranges(top, dwarf, base)
        self.asked = False
        self.usable = "DW_AT_stmt_list" in top.attributes
        self.functions = []  # (name, stretches), in the order of the entries
        for entry in top.iter_children():
            if entry.tag == "DW_TAG_subprogram":
                name = entry.attributes["DW_AT_name"].value.decode()
                self.functions.append((name, stretches(entry_ranges(entry, dwarf, base))))
        self.rows, self.sequences = [], []
        if self.usable:
            program = dwarf.line_program_for_CU(cu)
            files = [f.name.decode() for f in program["file_entry"]]
            rows = []
            for entry in program.get_entries():
                s = entry.state
                if s is None:
                    continue
                rows.append((s.address, 0 if s.end_sequence else 1, files[s.file - 1], s.line))
                if s.end_sequence:
                    self.sequences.append((min(r[0] for r in rows), s.address))
                    self.rows += rows
                    rows = []
            # Python's sort is stable: of equal rows the first keeps its place, and the last
            # row at or below an address is the one to take, so equal rows go in reverse.
            self.rows.reverse()
            self.rows.sort(key=lambda r: (r[0], r[1]))
        self.addresses = [r[0] for r in self.rows]
        self.keys = [(r[0], r[1]) for r in self.rows]

    def covers(self, address):
        return any(low <= address < high for low, high in self.ranges)

    def ask(self, address):
        if not self.asked:
            self.asked = True
            if self.usable:
                self.ranges += self.sequences
        if not self.usable:
            return None
        function, size = None, None
        for name, pieces in self.functions:
            for low, high in pieces:
                if low <= address < high and (size is None or high - low <= size):
                    function, size, start = name, high - low, pieces[0][0]
        above = bisect.bisect_right(self.keys, (address, 1))
        if 0 < above < len(self.rows):
            row, after = self.rows[above - 1], self.rows[above]
            if function is not None and row[0] < start < after[0] and start <= address:
                row = after
        elif function is not None and self.rows:
            row = self.rows[0]
        elif function is not None:
            return function, "??:0"
        else:
            return None
        return function or "??", "%s:%d" % (row[2], row[3])


def main(path):
    dwarf = ELFFile(open(path, "rb")).get_dwarf_info()
    units = [Unit(dwarf, cu) for cu in dwarf.iter_CUs()]
    read = 0
    out = []
    for line in sys.stdin:
        address = int(line, 16)
        answer = None
        for unit in reversed(units[:read]):
            if unit.covers(address):
                answer = unit.ask(address)
                if answer is not None:
                    break
        while answer is None and read < len(units):
            unit = units[read]
            read += 1
            if not unit.ranges or unit.covers(address):
                answer = unit.ask(address)
        out += answer or ("??", "??:0")
    sys.stdout.write("".join(a + "\n" for a in out))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
