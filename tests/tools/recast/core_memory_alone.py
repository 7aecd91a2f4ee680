#!/usr/bin/env python3
"""Writes a small big-endian ARM core file (ELF32, ET_CORE, program headers only) whose load
segment of memory alone is listed where a copy that kept the program headers' order in the
file would place it before bytes that lie after its own offset:
  - a note segment (a status note, 148 bytes of descriptor, of process 4242);
  - load segment "wide": 0x80 bytes (0x80, 0x81, ...) and 0x100 of memory, asking for
    alignment ALIGN, at the address ALIGN_BASE + its offset (0x80000000 for ALIGN 0x80000000,
    0x40000000 otherwise), so that its offset is congruent to its address;
  - load segment "low": 0x100 bytes (0, 1, ...) and 0x200 of memory at 0x10000, asking for
    alignment 4, listed after "wide" but with its bytes before those of "wide";
  - load segment "alone": 0x100 bytes of memory at 0x12000 without bytes, asking for
    alignment 0x1000, listed last (SHAPE last) or right after the notes (SHAPE first).
The file holds the notes right after the program headers, then the bytes of "low", then
those of "wide", each at the first offset its alignment allows, as a copy places them. The
offset of "alone" is the first one past the bytes congruent to its address, and the file is
padded with zeros up to it; with --odd it is instead the offset where the bytes end, which is
not congruent to its address.

Every offset but an odd one is where a copy places it: a copy has no reason to move a
segment, nor to pad the file past the offset of "alone", let alone up to the next offset of
"wide" congruent to its address, 2 GiB on for ALIGN 0x80000000.

Usage: core_memory_alone.py [--odd] OUTPUT SHAPE ALIGN
"""
import struct
import sys

from core_header import ELF_HEADER_SIZE, PROGRAM_HEADER_SIZE, file_header

PT_LOAD, PT_NOTE = 1, 4
PF_W, PF_R = 2, 4
NT_PRSTATUS = 1
WIDE_SIZE, LOW_SIZE = 0x80, 0x100
ALONE_ADDRESS, ALONE_ALIGN = 0x12000, 0x1000


def main():
    arguments = sys.argv[1:]
    odd = arguments[:1] == ["--odd"]
    if odd:
        arguments = arguments[1:]
    output, shape, align = arguments[0], arguments[1], int(arguments[2], 0)
    if shape not in ("first", "last"):
        raise SystemExit("core_memory_alone.py: SHAPE is first or last")
    status = bytearray(148)
    struct.pack_into(">H", status, 12, 11)    # the signal
    struct.pack_into(">I", status, 24, 4242)  # the process
    notes = struct.pack(">III", 5, len(status), NT_PRSTATUS) + b"CORE\0\0\0\0" + bytes(status)
    notes_offset = ELF_HEADER_SIZE + 4 * PROGRAM_HEADER_SIZE
    low_offset = notes_offset + len(notes)  # a multiple of 4
    wide_offset = low_offset + LOW_SIZE
    wide_address = (0x80000000 if align == 0x80000000 else 0x40000000) + wide_offset
    end = wide_offset + WIDE_SIZE
    alone_offset = end if odd else -(-end // ALONE_ALIGN) * ALONE_ALIGN
    note = struct.pack(">8I", PT_NOTE, notes_offset, 0, 0, len(notes), 0, 0, 1)
    wide = struct.pack(">8I", PT_LOAD, wide_offset, wide_address, 0, WIDE_SIZE, 0x100, PF_R,
                       align)
    low = struct.pack(">8I", PT_LOAD, low_offset, 0x10000, 0, LOW_SIZE, 0x200, PF_R | PF_W, 4)
    alone = struct.pack(">8I", PT_LOAD, alone_offset, ALONE_ADDRESS, 0, 0, 0x100, PF_R | PF_W,
                        ALONE_ALIGN)
    headers = note + alone + wide + low if shape == "first" else note + wide + low + alone
    contents = notes + bytes(range(LOW_SIZE)) + bytes(range(0x80, 0x80 + WIDE_SIZE))
    contents += bytes(alone_offset - end)
    with open(output, "wb") as f:
        f.write(file_header(4) + headers + contents)


main()
