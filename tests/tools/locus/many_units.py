#!/usr/bin/env python3
"""Writes a 32-bit big-endian ARM program of many DWARF 2 compilation units, all naming one
abbreviation table, for the lookups that find the unit of an address.

  plain N OUTPUT   unit K ("uK.c") holds the 16 bytes at 0x10000 + 16 * K (DW_AT_low_pc and
                   DW_AT_high_pc) and one function f_K over them; rows: line 1 at its start,
                   line 2 from its ninth byte
  mixed N OUTPUT   unit K has a slot of 64 bytes at S = 0x10000 + 64 * K and is of one of the
                   kinds below (chosen by a fixed pseudo-random sequence); then prints the
                   addresses to ask, one a line, in an order that reads the units bit by bit
                   and asks again once overlapping units are read (the comment at the end
                   of mixed() says how); .text runs from 0x100 below the first slot to
                   0x800 past the last, so that every address asked reaches the units

Kinds of the mixed program (f_K, file uK.c, rows from line 10 * K + 1):
  plain      [S, S+0x20) from its low and high address; f_K over it; rows S, S+0x10, end
             S+0x20; the rest of the slot is a gap
  rangeless  the same without the unit's low and high address: its line program tells
  widened    the unit's low and high address give [S, S+0x10); f_K over [S, S+0x20); one
             sequence: rows S+0x10, S+0x18, end S+0x20, which widens the unit's range
  split      DW_AT_ranges [S, S+0x10) [S+0x20, S+0x30) for the unit and for f_K; two
             sequences, rows S and S+0x20, so that [S+0x10, S+0x20) is a gap
  overlap    [T, T+0x20) of the slot T of an earlier unit, f_K over [T+0x8, T+0x18), rows
             T and T+0x10
  wide       [T, T+0x400) from an earlier slot T; f_K over it; rows T and T+0x200
  broken     [S, S+0x20) without a line program: unusable
  empty      [S, S+0x20) from its low and high address, no function, and one row at S
             whose sequence ends there: it covers addresses it cannot answer

Usage: many_units.py plain|mixed N OUTPUT
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peruse"))
from elfgen import Elf, Section, Segment  # noqa: E402
from make_dwarf_inputs import abbreviation, sleb, u8, u32, uleb  # noqa: E402
from unit_program import info_unit, line_unit  # noqa: E402

TEXT = 0x10000
DW_TAG_compile_unit, DW_TAG_subprogram = 0x11, 0x2e
DW_AT_name, DW_AT_stmt_list, DW_AT_low_pc, DW_AT_high_pc = 0x03, 0x10, 0x11, 0x12
DW_AT_ranges = 0x55
DW_FORM_addr, DW_FORM_data4, DW_FORM_string = 0x01, 0x06, 0x08

# Abbreviation codes: 1 unit with a range and rows, 2 unit with rows only, 3 unit with a range
# list and rows, 4 unit with a range and no rows; 5 function with a range, 6 with a list.
ABBREVIATIONS = (
    abbreviation(1, DW_TAG_compile_unit, True,
                 [(DW_AT_name, DW_FORM_string), (DW_AT_stmt_list, DW_FORM_data4),
                  (DW_AT_low_pc, DW_FORM_addr), (DW_AT_high_pc, DW_FORM_addr)]) +
    abbreviation(2, DW_TAG_compile_unit, True,
                 [(DW_AT_name, DW_FORM_string), (DW_AT_stmt_list, DW_FORM_data4)]) +
    abbreviation(3, DW_TAG_compile_unit, True,
                 [(DW_AT_name, DW_FORM_string), (DW_AT_stmt_list, DW_FORM_data4),
                  (DW_AT_low_pc, DW_FORM_addr), (DW_AT_ranges, DW_FORM_data4)]) +
    abbreviation(4, DW_TAG_compile_unit, True,
                 [(DW_AT_name, DW_FORM_string), (DW_AT_low_pc, DW_FORM_addr),
                  (DW_AT_high_pc, DW_FORM_addr)]) +
    abbreviation(5, DW_TAG_subprogram, False,
                 [(DW_AT_name, DW_FORM_string), (DW_AT_low_pc, DW_FORM_addr),
                  (DW_AT_high_pc, DW_FORM_addr)]) +
    abbreviation(6, DW_TAG_subprogram, False,
                 [(DW_AT_name, DW_FORM_string), (DW_AT_ranges, DW_FORM_data4)]) +
    b"\0")


def string(s):
    return s.encode() + b"\0"


def sequences(seqs):
    """A line program of the given sequences: each ([(address, line)...], end)."""
    out = bytearray()
    for rows, end in seqs:
        out += b"\0" + uleb(5) + u8(2) + u32(rows[0][0])  # set_address
        address, line = rows[0][0], 1
        for at, to in rows:
            if at != address:
                out += u8(2) + uleb(at - address)  # advance_pc
            if to != line:
                out += u8(3) + sleb(to - line)  # advance_line
            out += u8(1)  # copy
            address, line = at, to
        out += u8(2) + uleb(end - address) + b"\0" + uleb(1) + u8(1)  # end_sequence
    return bytes(out)


class Writer:
    def __init__(self):
        self.info = bytearray()
        self.line = bytearray()
        self.ranges = bytearray()

    def range_list(self, pieces):
        offset = len(self.ranges)
        for low, high in pieces:
            self.ranges += u32(low) + u32(high)  # the unit's base is 0
        self.ranges += u32(0) + u32(0)
        return offset

    def unit(self, name, header, functions, seqs):
        """header: ("range", low, high), ("rows",), ("list", pieces) or ("norows", low, high);
        functions: [(name, [(low, high)...])]; seqs: line sequences (none for "norows")."""
        line_offset = len(self.line)
        if header[0] != "norows":
            self.line += line_unit([name], sequences(seqs))
        kind = header[0]
        if kind == "range":
            body = uleb(1) + string(name) + u32(line_offset) + u32(header[1]) + u32(header[2])
        elif kind == "rows":
            body = uleb(2) + string(name) + u32(line_offset)
        elif kind == "list":
            body = (uleb(3) + string(name) + u32(line_offset) + u32(0) +
                    u32(self.range_list(header[1])))
        else:
            body = uleb(4) + string(name) + u32(header[1]) + u32(header[2])
        for function, pieces in functions:
            if len(pieces) == 1:
                body += uleb(5) + string(function) + u32(pieces[0][0]) + u32(pieces[0][1])
            else:
                body += uleb(6) + string(function) + u32(self.range_list(pieces))
        body += b"\0"
        self.info += info_unit(0, body)

    def build(self, start, end):
        elf = Elf(type=2, entry=start)
        text = elf.add(Section(".text", 1, b"\0" * (end - start), flags=6, addr=start, align=4))
        elf.segments.append(Segment(1, flags=5, vaddr=start, align=4, section=text))
        elf.add(Section(".debug_abbrev", 1, ABBREVIATIONS))
        elf.add(Section(".debug_info", 1, bytes(self.info)))
        elf.add(Section(".debug_line", 1, bytes(self.line)))
        if self.ranges:
            elf.add(Section(".debug_ranges", 1, bytes(self.ranges)))
        return elf.build()


def plain(count):
    w = Writer()
    for k in range(count):
        s = TEXT + 16 * k
        w.unit("u%d.c" % k, ("range", s, s + 16), [("f_%d" % k, [(s, s + 16)])],
               [([(s, 1), (s + 8, 2)], s + 16)])
    return w.build(TEXT, TEXT + 16 * count), []


KINDS = ("plain", "rangeless", "widened", "split", "overlap", "wide", "broken", "empty")
WEIGHTS = (30, 12, 8, 8, 12, 2, 4, 4)


def mixed(count):
    rng = random.Random(77)
    w = Writer()
    own = []  # per unit: addresses in its own slot that it answers once read
    for k in range(count):
        s = TEXT + 64 * k
        name, f, line = "u%d.c" % k, "f_%d" % k, 10 * k + 1
        kind = rng.choices(KINDS, WEIGHTS)[0] if k >= 16 else KINDS[k % 4]
        own.append([])
        if kind == "plain":
            w.unit(name, ("range", s, s + 0x20), [(f, [(s, s + 0x20)])],
                   [([(s, line), (s + 0x10, line + 1)], s + 0x20)])
            own[k] = [s + 0x4, s + 0x14]
        elif kind == "rangeless":
            w.unit(name, ("rows",), [(f, [(s, s + 0x20)])],
                   [([(s, line), (s + 0x10, line + 1)], s + 0x20)])
            own[k] = [s + 0x4, s + 0x14]
        elif kind == "widened":
            w.unit(name, ("range", s, s + 0x10), [(f, [(s, s + 0x20)])],
                   [([(s + 0x10, line), (s + 0x18, line + 1)], s + 0x20)])
            own[k] = [s + 0x4, s + 0x14]  # the second only once the first widened it
        elif kind == "split":
            pieces = [(s, s + 0x10), (s + 0x20, s + 0x30)]
            w.unit(name, ("list", pieces), [(f, pieces)],
                   [([(s, line)], s + 0x10), ([(s + 0x20, line + 2)], s + 0x30)])
            own[k] = [s + 0x4, s + 0x24]
        elif kind == "overlap":
            t = TEXT + 64 * rng.randrange(max(k - 40, 0), k)
            w.unit(name, ("range", t, t + 0x20), [(f, [(t + 0x8, t + 0x18)])],
                   [([(t, line), (t + 0x10, line + 1)], t + 0x20)])
        elif kind == "wide":
            t = TEXT + 64 * rng.randrange(max(k - 40, 0), k)
            w.unit(name, ("range", t, t + 0x400), [(f, [(t, t + 0x400)])],
                   [([(t, line), (t + 0x200, line + 1)], t + 0x400)])
        elif kind == "broken":
            w.unit(name, ("norows", s, s + 0x20), [(f, [(s, s + 0x20)])], [])
        else:
            w.unit(name, ("range", s, s + 0x20), [], [([(s, line)], s)])

    # First only addresses that a unit answers, so that each lookup reads the units only up
    # to the one that answers it: up through the first third, then down from two thirds, each
    # time asking again what an overlapping unit read since may answer instead. Then
    # addresses that no unit may answer (every 8th byte of a slot meets a row, a function's
    # inside, a gap or a piece), which read the rest.
    def slot(k):
        return [TEXT + 64 * k + d for d in (0x4, 0x14, 0x1c, 0x24, 0x38)]

    third = count // 3
    asks = [a for k in range(third) for a in own[k]]
    asks += [a for k in range(2 * third, third, -1) for a in own[k] + own[k - third]]
    everything = [a for k in range(2 * third) for a in slot(k)]
    asks += rng.sample(everything, len(everything) // 2)
    asks.append(TEXT + 64 * count + 0x400)  # past every unit
    asks.append(TEXT - 0x100)  # below every unit
    every = [a for k in range(count) for a in slot(k)]
    asks += rng.sample(every, len(every) // 2)
    return w.build(TEXT - 0x100, TEXT + 64 * count + 0x800), asks


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("plain", "mixed"):
        sys.exit(__doc__)
    data, asks = (plain if sys.argv[1] == "plain" else mixed)(int(sys.argv[2]))
    with open(sys.argv[3], "wb") as out:
        out.write(data)
    sys.stdout.write("".join("%#x\n" % a for a in asks))


if __name__ == "__main__":
    main()
