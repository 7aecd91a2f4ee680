#!/usr/bin/env python3
"""Checks what peruse shows of a file's ".debug_frame" against the independent DWARF parser:
from the raw listing (`peruse -wf`) every CIE's offset, length, version, augmentation,
alignment factors and return-address column, every FDE's offset, length, CIE and address
range, and each entry's instructions by name; from the interpreted table (`peruse -wF`)
every row's location, CFA rule and register rules.

The parser knows the version-4 CIE layout (an address size and a segment selector size after
the augmentation) but picks its layouts by the file's DWARF version rather than by the CIE's,
so it would read a version-4 CIE with the layout of version 3: here the CIE's own version
byte chooses.

peruse's table is read by the shape of its rules, which also separates two rules whose
column is full: "u", "s", "rN", "exp", "vexp", "c+N", "v+N"; a CFA "rN+M" or "exp".

Usage: check_frames.py FILE RAW_OUTPUT INTERPRETED_OUTPUT

Prints one summary line; exits 1 at the first disagreement.
"""
import re
import struct
import sys

import elftools.dwarf.callframe as callframe
from elftools.dwarf.callframe import CIE, FDE, ZERO, RegisterRule, instruction_name
from elftools.dwarf.structs import DWARFStructs
from elftools.elf.elffile import ELFFile

ENTRY_LINE = re.compile(r"^([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8,16}) (CIE|FDE)(.*)$")
FDE_TAIL = re.compile(r"^ cie=([0-9a-f]{8}) pc=([0-9a-f]+)\.\.([0-9a-f]+)$")
CIE_TAIL = re.compile(r'^ "(.*)" cf=(\d+) df=(-?\d+) ra=(\d+)$')
CIE_FIELDS = [("  Version:               ", "version"),
              ("  Augmentation:          ", "augmentation"),
              ("  Code alignment factor: ", "code_alignment_factor"),
              ("  Data alignment factor: ", "data_alignment_factor"),
              ("  Return address column: ", "return_address_register")]
INSTRUCTION_LINE = re.compile(r"^  (DW_CFA_\w+)")
# peruse's names where the parser's differ.
INSTRUCTION_NAMES = {"DW_CFA_def_cfa_reg": "DW_CFA_def_cfa_register"}
RULE = re.compile(r"vexp|exp|[cv][+-]\d+|r\d+|u|s|n/a")
CFA_RULE = re.compile(r"^(?:r(\d+)([+-]\d+)|exp)")


def fail(message):
    print(message)
    sys.exit(1)


def use_cie_versions():
    """Has the parser read each ".debug_frame" CIE with the layout of its own version."""
    original = callframe.CallFrameInfo._parse_entry_at
    state = {"version4": False}

    def structs(*args, **kwargs):
        if state["version4"]:
            kwargs["dwarf_version"] = 4
        return DWARFStructs(*args, **kwargs)

    def cie_version(cfi, offset):
        order = "<" if cfi.base_structs.little_endian else ">"
        cfi.stream.seek(offset)
        length, = struct.unpack(order + "I", cfi.stream.read(4))
        if length == 0xffffffff:
            cfi.stream.read(8)  # the 64-bit length
            cie_id, = struct.unpack(order + "Q", cfi.stream.read(8))
            is_cie = cie_id == 0xffffffffffffffff
        else:
            cie_id, = struct.unpack(order + "I", cfi.stream.read(4))
            is_cie = cie_id == 0xffffffff
        return cfi.stream.read(1)[0] if is_cie else None

    def parse_entry_at(cfi, offset):
        saved = state["version4"]
        if not cfi.for_eh_frame and offset not in cfi._entry_cache:
            state["version4"] = cie_version(cfi, offset) == 4
        try:
            return original(cfi, offset)
        finally:
            state["version4"] = saved

    callframe.DWARFStructs = structs
    callframe.CallFrameInfo._parse_entry_at = parse_entry_at


def entry_head(line):
    """(offset, length, kind, fields) of an entry's first line, in either form, or None: an
    FDE's CIE and address range, the interpreted table's CIE fields."""
    match = ENTRY_LINE.match(line)
    if not match:
        return None
    offset, length, _, kind, tail = match.groups()
    fields = {}
    if kind == "FDE":
        fde = FDE_TAIL.match(tail)
        if not fde:
            fail("unreadable FDE line: %r" % line)
        fields = {"cie": int(fde.group(1), 16), "begin": int(fde.group(2), 16),
                  "end": int(fde.group(3), 16)}
    elif tail:
        cie = CIE_TAIL.match(tail)
        if not cie:
            fail("unreadable CIE line: %r" % line)
        fields = {"augmentation": cie.group(1).encode(),
                  "code_alignment_factor": int(cie.group(2)),
                  "data_alignment_factor": int(cie.group(3)),
                  "return_address_register": int(cie.group(4))}
    return int(offset, 16), int(length, 16), kind, fields


def raw_entries(text):
    """(offset, length, kind, fields, instruction names) of each entry of the raw listing."""
    entries = []
    for line in text.splitlines():
        head = entry_head(line)
        if head:
            entries.append(head + ([],))
            continue
        if not entries:
            continue
        for label, key in CIE_FIELDS:
            if line.startswith(label):
                value = line[len(label):]
                entries[-1][3][key] = (value[1:-1].encode() if key == "augmentation"
                                       else int(value))
        match = INSTRUCTION_LINE.match(line)
        if match:
            name = match.group(1)
            entries[-1][4].append(INSTRUCTION_NAMES.get(name, name))
    return entries


def table_entries(text):
    """(offset, fields, rows) of each entry of the interpreted table; a row is (location,
    CFA register or None for an expression, CFA offset, {column: rule})."""
    entries = []
    columns = []
    for line in text.splitlines():
        head = entry_head(line)
        if head:
            entries.append((head[0], head[3], []))
        elif line.startswith("   LOC   CFA"):
            columns = line[18:].split()
        elif entries and re.match(r"^[0-9a-f]{8} ", line):
            cfa = CFA_RULE.match(line[9:])
            rest = line[9 + len(cfa.group(0)):]
            rules = RULE.findall(rest)
            if len(rules) != len(columns):
                fail("row %r has %d rules for %d columns" % (line, len(rules), len(columns)))
            reg = None if cfa.group(1) is None else int(cfa.group(1))
            offset = 0 if cfa.group(2) is None else int(cfa.group(2))
            entries[-1][2].append((int(line[:8], 16), reg, offset, dict(zip(columns, rules))))
    return entries


def rule_text(rule):
    """The parser's rule as peruse writes it; None for a register without a rule."""
    if rule is None or rule.type == RegisterRule.UNDEFINED:
        return "u"
    return {RegisterRule.SAME_VALUE: lambda: "s",
            RegisterRule.OFFSET: lambda: "c%+d" % rule.arg,
            RegisterRule.VAL_OFFSET: lambda: "v%+d" % rule.arg,
            RegisterRule.REGISTER: lambda: "r%d" % rule.arg,
            RegisterRule.EXPRESSION: lambda: "exp",
            RegisterRule.VAL_EXPRESSION: lambda: "vexp"}[rule.type]()


def compare_rows(entry, shown_rows, ra):
    """The interpreted rows of one entry; ra is its CIE's return-address column, which
    peruse heads "ra"."""
    table = entry.get_decoded().table
    if len(table) != len(shown_rows):
        fail("entry at 0x%x: peruse shows %d rows, the parser decodes %d" %
             (entry.offset, len(shown_rows), len(table)))
    for row, (pc, reg, offset, named) in zip(table, shown_rows):
        cfa = row["cfa"]
        want_cfa = (None, 0) if cfa.expr is not None else (cfa.reg or 0, cfa.offset or 0)
        if pc != row["pc"] or (reg, offset) != want_cfa:
            fail("entry at 0x%x: peruse row at %x CFA %r, the parser's at %x CFA %r" %
                 (entry.offset, pc, (reg, offset), row["pc"], want_cfa))
        registers = [key for key in row if isinstance(key, int)]
        for register in registers:
            column = "ra" if register == ra else "r%d" % register
            if column not in named:
                fail("entry at 0x%x: the parser has a rule for r%d at %x, peruse no column" %
                     (entry.offset, register, pc))
        for column, shown in named.items():
            register = ra if column == "ra" else int(column[1:])
            want = rule_text(row.get(register))
            if shown != want:
                fail("entry at 0x%x, %x: peruse shows %s for %s, the parser %s" %
                     (entry.offset, pc, shown, column, want))


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: check_frames.py FILE RAW_OUTPUT INTERPRETED_OUTPUT")
    use_cie_versions()
    with open(sys.argv[2]) as f:
        raw = raw_entries(f.read())
    with open(sys.argv[3]) as f:
        table = table_entries(f.read())
    with open(sys.argv[1], "rb") as f:
        entries = [e for e in ELFFile(f).get_dwarf_info().CFI_entries()
                   if not isinstance(e, ZERO)]
        if len(raw) != len(entries) or len(table) != len(entries):
            fail("peruse shows %d and %d entries, the parser reads %d" %
                 (len(raw), len(table), len(entries)))
        rows = 0
        for entry, (offset, length, kind, fields, names), shown in zip(entries, raw, table):
            h = entry.header
            if offset != entry.offset or shown[0] != entry.offset or length != h.length:
                fail("peruse shows an entry at 0x%x of length 0x%x, the parser at 0x%x of 0x%x"
                     % (offset, length, entry.offset, h.length))
            if isinstance(entry, CIE):
                want = {key: h[key] for _, key in CIE_FIELDS}
                if kind != "CIE" or fields != want:
                    fail("CIE at 0x%x: peruse shows %r, the parser reads %r" %
                         (offset, fields, want))
                want.pop("version")
                if shown[1] != want:
                    fail("CIE at 0x%x: the table shows %r, the parser reads %r" %
                         (offset, shown[1], want))
                ra = h.return_address_register
            else:
                want = {"cie": entry.cie.offset, "begin": h.initial_location,
                        "end": h.initial_location + h.address_range}
                if kind != "FDE" or fields != want or shown[1] != want:
                    fail("FDE at 0x%x: peruse shows %r and %r, the parser reads %r" %
                         (offset, fields, shown[1], want))
                ra = entry.cie.header.return_address_register
            want_names = [instruction_name(i.opcode) for i in entry.instructions]
            if names != want_names:
                fail("entry at 0x%x: peruse lists %r, the parser reads %r" %
                     (offset, names, want_names))
            compare_rows(entry, shown[2], ra)
            rows += len(shown[2])
    print("%s: peruse agrees on %d frame entries and %d rows" % (sys.argv[1], len(entries),
                                                                 rows))


if __name__ == "__main__":
    main()
