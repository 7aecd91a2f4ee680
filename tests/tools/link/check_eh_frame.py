#!/usr/bin/env python3
"""Checks the exception frames of a linked program with an independent ELF parser: how many
CIEs and FDEs ".eh_frame" holds, that every FDE names a CIE, and that the ".eh_frame_hdr"
lookup table (when present) names ".eh_frame", has one row per FDE sorted by initial
location, points each row at the FDE of that location, and has a row for every function.

Usage: check_eh_frame.py PROGRAM
Prints "CIEs N", "FDEs N" and, with a header, "table N rows: sorted, every FDE and function".
"""
import struct
import sys

from elftools.elf.elffile import ELFFile
from elftools.dwarf.callframe import CIE, FDE


def fail(message):
    print("check_eh_frame: " + message, file=sys.stderr)
    sys.exit(1)


def main(path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        order = ">" if not elf.little_endian else "<"
        frames = elf.get_section_by_name(".eh_frame")
        if frames is None:
            fail("no .eh_frame")
        entries = list(elf.get_dwarf_info().EH_CFI_entries())
        cies = [e for e in entries if isinstance(e, CIE)]
        fdes = [e for e in entries if isinstance(e, FDE)]
        cie_offsets = {c.offset for c in cies}
        for fde in fdes:
            if fde.cie.offset not in cie_offsets:
                fail("FDE at 0x%x names no CIE" % fde.offset)
        print("CIEs %d" % len(cies))
        print("FDEs %d" % len(fdes))

        header = elf.get_section_by_name(".eh_frame_hdr")
        if header is None:
            return
        data = header.data()
        at = header["sh_addr"]
        version, pointer_encoding, count_encoding, table_encoding = data[0:4]
        if (version, pointer_encoding, count_encoding, table_encoding) != (1, 0x1b, 0x03, 0x3b):
            fail("header starts %s" % data[0:4].hex())
        (pointer,) = struct.unpack(order + "i", data[4:8])
        if (at + 4 + pointer) & 0xffffffff != frames["sh_addr"]:
            fail(".eh_frame pointer leads to 0x%x" % ((at + 4 + pointer) & 0xffffffff))
        (count,) = struct.unpack(order + "I", data[8:12])
        if len(data) != 12 + 8 * count:
            fail("header of %d bytes for %d rows" % (len(data), count))
        rows = []
        for i in range(count):
            location, entry = struct.unpack(order + "ii", data[12 + 8 * i:20 + 8 * i])
            rows.append(((at + location) & 0xffffffff, (at + entry) & 0xffffffff))
        locations = [r[0] for r in rows]
        if locations != sorted(locations) or len(set(locations)) != len(locations):
            fail("rows not sorted: %s" % ", ".join("0x%x" % l for l in locations))
        by_address = {frames["sh_addr"] + fde.offset: fde for fde in fdes}
        if sorted(by_address) != sorted(r[1] for r in rows):
            fail("rows do not name every FDE once")
        for location, entry in rows:
            # A signed field reads as a negative number; the address is its low 32 bits.
            initial = by_address[entry].header["initial_location"] & 0xffffffff
            if initial != location:
                fail("row 0x%x points at the FDE of 0x%x" % (location, initial))
        functions = [s for s in elf.get_section_by_name(".symtab").iter_symbols()
                     if s["st_info"]["type"] == "STT_FUNC"]
        for symbol in functions:
            if symbol["st_value"] & ~1 not in locations:
                fail("no row for %s" % symbol.name)
        print("table %d rows: sorted, every FDE and function" % count)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1])
