#!/usr/bin/env python3
"""Writes a copy of a linked ELF program whose debugging entries list two attributes in the
other order: in every abbreviation that holds both, the two attribute entries change places,
and so do their values in every entry of .debug_info made with that abbreviation. Sizes and
offsets stay as they were, so every reference still holds. A compiler emits one order only;
this gives a reader the other. The copy is read back with pyelftools and checked.

Refuses files whose .debug_info or .debug_abbrev are relocated (objects): moved bytes would
no longer match their relocations. Fails when no entry holds both attributes.

Usage: swap_attributes.py INPUT OUTPUT ATTRIBUTE ATTRIBUTE   (e.g. DW_AT_specification)
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile
from elftools.dwarf.enums import ENUM_DW_AT


def uleb(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def swap_spans(data, first, second):
    """Exchanges two non-overlapping byte spans (start, end) of data, keeping what lies
    between them; the total length does not change."""
    (a0, a1), (b0, b1) = sorted([first, second])
    data[a0:b1] = data[b0:b1] + data[a1:b0] + data[a0:a1]


def abbreviation_spans(abbrev, table_offset, code_wanted):
    """The byte span of each (attribute, form) pair of abbreviation code_wanted in the table
    at table_offset, keyed by attribute number."""
    at = table_offset
    while True:
        code, at = uleb(abbrev, at)
        if code == 0:
            return None
        _, at = uleb(abbrev, at)
        at += 1  # the children byte
        spans = {}
        while True:
            start = at
            name, at = uleb(abbrev, at)
            form, at = uleb(abbrev, at)
            if name == 0 and form == 0:
                break
            spans[name] = (start, at)
        if code == code_wanted:
            return spans


def entries_holding(elf, names):
    """(unit, entry) for every entry that holds both attributes."""
    for unit in elf.get_dwarf_info(relocate_dwarf_sections=False).iter_CUs():
        for entry in unit.iter_DIEs():
            if not entry.is_null() and all(n in entry.attributes for n in names):
                yield unit, entry


def value_spans(entry):
    """The byte span in .debug_info of each attribute value of an entry, in order."""
    values = list(entry.attributes.values())
    ends = [v.offset for v in values[1:]] + [entry.offset + entry.size]
    return {v.name: (v.offset, end) for v, end in zip(values, ends)}


def main(source, target, names):
    with open(source, "rb") as stream:
        data = bytearray(stream.read())
        elf = ELFFile(stream)
        info = elf.get_section_by_name(".debug_info")
        abbrev_section = elf.get_section_by_name(".debug_abbrev")
        for section in elf.iter_sections():
            if section["sh_type"] in ("SHT_REL", "SHT_RELA") and elf.get_section(
                    section["sh_info"]).name in (".debug_info", ".debug_abbrev"):
                sys.exit(f"{source}: {section.name} relocates the entries")
        abbrev = bytearray(abbrev_section.data())
        numbers = [ENUM_DW_AT[n] for n in names]
        swapped_abbrevs = set()
        before = []
        for unit, entry in entries_holding(elf, names):
            key = (unit["debug_abbrev_offset"], entry.abbrev_code)
            if key not in swapped_abbrevs:
                spans = abbreviation_spans(abbrev, *key)
                swap_spans(abbrev, spans[numbers[0]], spans[numbers[1]])
                swapped_abbrevs.add(key)
            spans = value_spans(entry)
            base = info["sh_offset"]
            first, second = ((base + s, base + e) for s, e in (spans[n] for n in names))
            swap_spans(data, first, second)
            order = [n for n in entry.attributes if n in names]
            before.append((entry.offset, order, [entry.attributes[n].value for n in names]))
        if not before:
            sys.exit(f"{source}: no entry holds both {names[0]} and {names[1]}")
        start = abbrev_section["sh_offset"]
        data[start:start + len(abbrev)] = abbrev
    with open(target, "wb") as stream:
        stream.write(data)
    check(target, names, before)


def check(target, names, before):
    with open(target, "rb") as stream:
        after = {e.offset: e for _, e in entries_holding(ELFFile(stream), names)}
        for offset, order, values in before:
            entry = after.get(offset)
            if entry is None:
                sys.exit(f"{target}: the entry at {offset:#x} lost an attribute")
            if [n for n in entry.attributes if n in names] != order[::-1]:
                sys.exit(f"{target}: the entry at {offset:#x} keeps its order")
            if [entry.attributes[n].value for n in names] != values:
                sys.exit(f"{target}: the entry at {offset:#x} changed its values")
    print(f"{len(before)} entries swapped")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3:5])
