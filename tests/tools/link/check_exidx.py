#!/usr/bin/env python3
"""Reads the exception index of a linked program with an independent ELF parser and prints
one line per row: the function the row's PREL31 offset leads to, then what the second word
says: "cantunwind", "inline WORD" (compact unwinding in the row itself) or "table,
personality NAME" (a table entry whose first word leads to the personality routine NAME).

Checks on the way: the PT_ARM_EXIDX segment covers exactly ".ARM.exidx", every row leads
to the start of a function, and the rows are sorted by the address they lead to.

Usage: check_exidx.py PROGRAM
"""
import struct
import sys

from elftools.elf.elffile import ELFFile

from elf_image import Image

PT_ARM_EXIDX = 0x70000001
EXIDX_CANTUNWIND = 1


def fail(message):
    print("check_exidx: " + message, file=sys.stderr)
    sys.exit(1)


def prel31(place, word):
    """The address a PREL31 word at `place` leads to."""
    offset = word & 0x7FFFFFFF
    if offset & 0x40000000:
        offset -= 0x80000000
    return (place + offset) & 0xFFFFFFFF


def word_at(image, address):
    word = image.word(address)
    if word is None:
        fail("address 0x%x lies in no section" % address)
    return word


def main(path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        index = elf.get_section_by_name(".ARM.exidx")
        if index is None:
            fail("no .ARM.exidx")
        segments = [p for p in elf.iter_segments()
                    if p["p_type"] in (PT_ARM_EXIDX, "PT_ARM_EXIDX")]
        if len(segments) != 1:
            fail("%d PT_ARM_EXIDX segments" % len(segments))
        if (segments[0]["p_vaddr"], segments[0]["p_memsz"]) != (index["sh_addr"], index["sh_size"]):
            fail("PT_ARM_EXIDX does not cover .ARM.exidx")
        functions = {}
        for symbol in elf.get_section_by_name(".symtab").iter_symbols():
            if symbol["st_info"]["type"] == "STT_FUNC":
                functions.setdefault(symbol["st_value"] & ~1, symbol.name)
        image = Image(elf)
        data = index.data()
        if len(data) % 8 != 0:
            fail(".ARM.exidx holds %d bytes, not whole rows" % len(data))
        previous = None
        for at in range(0, len(data), 8):
            place = index["sh_addr"] + at
            first, second = struct.unpack(">II", data[at:at + 8])
            if first & 0x80000000:
                fail("row at 0x%x: bit 31 of the first word is set" % place)
            target = prel31(place, first)
            if target not in functions:
                fail("row at 0x%x leads to 0x%x, where no function starts" % (place, target))
            if previous is not None and target <= previous:
                fail("row at 0x%x is out of order" % place)
            previous = target
            if second == EXIDX_CANTUNWIND:
                what = "cantunwind"
            elif second & 0x80000000:
                what = "inline %08x" % second
            else:
                table = prel31(place + 4, second)
                head = word_at(image, table)
                if head & 0x80000000:
                    what = "table, compact %08x" % head
                else:
                    routine = prel31(table, head)
                    what = "table, personality %s" % functions.get(routine, "0x%x" % routine)
            print("%s %s" % (functions[target], what))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1])
