#!/usr/bin/env python3
"""Prints what `locus -f -i -s` should answer for each hexadecimal address read from standard
input, worked out from an independent parser's reading (pyelftools) of the program's
debugging entries and line tables:

- the innermost frame is the innermost function entry (DW_TAG_subprogram or
  DW_TAG_inlined_subroutine) whose address range holds the address, with the line-table row
  for the address: the rows of the sequence that holds it, at the greatest address not above
  it, the first such row in the program (a later row at the same address does not answer);
- while a frame is an inlined instance, the next frame is the function entry it sits in,
  with the instance's DW_AT_call_file and DW_AT_call_line;
- an entry's address ranges are its DW_AT_low_pc and DW_AT_high_pc, or its DW_AT_ranges list
  (from the unit's DW_AT_low_pc, or a base address entry of the list);
- a function's name is the first linkage name (DW_AT_MIPS_linkage_name or DW_AT_linkage_name)
  along its own entry and the entries its abstract origin and declaration links lead to,
  nearest first (pyelftools resolves every reference form, DW_FORM_ref_addr into another
  unit included), and else the first DW_AT_name along them;
- file names are printed from their last "/" on.

With --text, prints instead every word address of the program's .text section, one a line.
An address that no function entry holds ends the script with an error.

Usage: inline_frames.py FILE < ADDRESSES > ANSWERS
       inline_frames.py --text FILE > ADDRESSES
"""

import bisect
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile

FUNCTION_TAGS = ("DW_TAG_subprogram", "DW_TAG_inlined_subroutine")
LINKAGE_NAMES = ("DW_AT_MIPS_linkage_name", "DW_AT_linkage_name")
LINKS = ("DW_AT_abstract_origin", "DW_AT_specification")


def chain(entry):
    """The entry and those its origin and declaration links lead to, nearest first."""
    seen, todo = [], [entry]
    while todo:
        e = todo.pop(0)
        if any(e.offset == s.offset for s in seen):
            continue
        seen.append(e)
        todo += [e.get_DIE_from_attribute(a) for a in LINKS if a in e.attributes]
    return seen


def function_name(entry):
    entries = chain(entry)
    for kind in (LINKAGE_NAMES, ("DW_AT_name",)):
        for e in entries:
            for a in kind:
                if a in e.attributes:
                    return e.attributes[a].value.decode()
    return "??"


def base_name(name):
    return name.rsplit("/", 1)[-1]


class Unit:
    def __init__(self, dwarf, cu):
        program = dwarf.line_program_for_CU(cu)
        self.files = [base_name(f.name.decode()) for f in program["file_entry"]]
        self.sequences = []  # (low, high, [(address, file, line) ascending, first row first])
        rows = []
        for entry in program.get_entries():
            state = entry.state
            if state is None:
                continue
            if state.end_sequence:
                if rows:
                    rows.sort(key=lambda r: r[0])  # stable: the first row at an address leads
                    self.sequences.append((rows[0][0], state.address, rows))
                rows = []
            else:
                rows.append((state.address, state.file, state.line))

    def file(self, number):
        return self.files[number - 1] if 1 <= number <= len(self.files) else "??"

    def line(self, address):
        for low, high, rows in self.sequences:
            if low <= address < high:
                at = bisect.bisect_right([r[0] for r in rows], address) - 1
                while at > 0 and rows[at - 1][0] == rows[at][0]:
                    at -= 1
                return "%s:%d" % (self.file(rows[at][1]), rows[at][2])
        return "??:0"


def ranges_of(entry, dwarf, base):
    """The entry's address ranges: its low and high address, or its range list."""
    if "DW_AT_ranges" in entry.attributes:
        out = []
        for r in dwarf.range_lists().get_range_list_at_offset(entry.attributes["DW_AT_ranges"].value):
            if hasattr(r, "base_address"):
                base = r.base_address
            else:
                out.append((base + r.begin_offset, base + r.end_offset))
        return out
    low, high = entry.attributes.get("DW_AT_low_pc"), entry.attributes.get("DW_AT_high_pc")
    if low is None or high is None:
        return []
    # DWARF 2 gives the high address itself; later versions may give a length.
    end = high.value if high.form == "DW_FORM_addr" else low.value + high.value
    return [(low.value, end)]


def read_functions(path):
    """Every function entry's ranges as (low, high, depth, entry, unit), and the function
    entry each function entry sits in (None for none), by offset."""
    stream = open(path, "rb")
    dwarf = ELFFile(stream).get_dwarf_info()
    functions, enclosing_of = [], {}
    for cu in dwarf.iter_CUs():
        unit = Unit(dwarf, cu)
        top = cu.get_top_DIE()
        base = top.attributes["DW_AT_low_pc"].value if "DW_AT_low_pc" in top.attributes else 0

        def walk(entry, depth, enclosing):
            if entry.tag in FUNCTION_TAGS:
                enclosing_of[entry.offset] = enclosing
                for low, high in ranges_of(entry, dwarf, base):
                    functions.append((low, high, depth, entry, unit))
                enclosing = entry
            for child in entry.iter_children():
                walk(child, depth + 1, enclosing)

        walk(top, 0, None)
    return functions, enclosing_of


def frames(functions, enclosing_of, address):
    holding = [f for f in functions if f[0] <= address < f[1]]
    if not holding:
        sys.exit("%#x: no function entry holds it" % address)
    low, high, depth, entry, unit = max(holding, key=lambda f: f[2])
    out = [function_name(entry), unit.line(address)]
    while entry.tag == "DW_TAG_inlined_subroutine" and enclosing_of[entry.offset] is not None:
        call_file = entry.attributes["DW_AT_call_file"].value
        call_line = entry.attributes["DW_AT_call_line"].value
        entry = enclosing_of[entry.offset]
        out += [function_name(entry), "%s:%d" % (unit.file(call_file), call_line)]
    return out


def text_addresses(path):
    with open(path, "rb") as stream:
        text = ELFFile(stream).get_section_by_name(".text")
        start, size = text["sh_addr"], text["sh_size"]
        for address in range(start, start + size, 4):
            print("%#x" % address)


def main(path):
    functions, enclosing_of = read_functions(path)
    for line in sys.stdin:
        print("\n".join(frames(functions, enclosing_of, int(line, 16))))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--text"] and len(sys.argv) == 3:
        text_addresses(sys.argv[2])
    elif len(sys.argv) == 2:
        main(sys.argv[1])
    else:
        sys.exit(__doc__)
